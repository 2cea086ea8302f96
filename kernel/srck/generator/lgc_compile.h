// Compiling a function's logic: the parser (lgc_parse.y) over the token reader, the per-block
// entry genLgcBlock, the compile-all driver that writes the logic section of the generated
// specification (lgcformat.h), and the small operations other generator steps call.
//
// Everything here runs inside the thread's compiler context (lgc_compiler.h). Compile errors
// leave through genRaise; the driver's recovery point catches them and answers the error
// number, so the caller sees a return code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_gen.h"

// ---- the parser ------------------------------------------------------------------------------
// Parses the current block: 0, or 1 after a syntax error that no error alternative took, or
// when the stacks could not grow ("yacc stack overflow").
int lgcParse();
// Where the parser takes its tokens: the token reader (lgcLex) unless a source is set (the
// benchmark's pre-scanned tokens, the fuzzer). Null puts the token reader back.
using LgcTokenSource = int (*)(int32_t* value);
void lgcSetTokenSource(LgcTokenSource source);
// The parser's own entries: the next token; Bison's texts ("memory exhausted" is named "yacc
// stack overflow"); the message routine, which shows nothing and keeps the last text.
int lgcNextToken(int32_t* value);
const char* lgcParserText(const char* text);
void lgcParserMessage(const char* text);
const std::string& lgcLastParserMessage();
// The parser's state and value stacks of the calling thread: a parse starts on 150 entries of
// its own and moves here when they are full; these double when full (at most
// kLgcParserMaxDepth entries, then "yacc stack overflow") and keep their size for the thread's
// later parses. Freed when the thread ends.
inline constexpr long kLgcParserMaxDepth = 10000;
struct LgcParserStacks {
    void* states = nullptr;
    void* values = nullptr;
    long capacity = 0;  // entries of each; 0 until a parse first needed more than 150
    int growths = 0;    // times they were allocated or reallocated
    // Makes room for `entries` of each (contents kept): false when the memory cannot be had.
    bool reserve(long entries, size_t stateBytes, size_t valueBytes);
    ~LgcParserStacks();
};
LgcParserStacks& lgcParserStacks();

// ---- blocks ----------------------------------------------------------------------------------
// Compiles one block of the context's function: `number` its place in the logic list (0 the
// declaration block, which writes nothing), `key` where its lines are, `mode` how it compiles.
// Appends the block (number, length, code) to *section. Errors leave through genRaise.
void genLgcBlock(int number, const LgcBlockKey& key, LgcBlockMode mode, std::vector<unsigned char>* section);

// The declaration block (id "000"): 0, or the compile error's number.
int lgcCompileDeclarations();
// Compiles every block of the function in the context (ids 001..999 of its logic list in
// numeric order, then the global logics called by name in list order, in logical-screen mode),
// and appends the logic section to *section: the blocks, a 16-bit 0, the logic names. 0, or
// the compile error's number (the function's generation stops; *section is then incomplete).
int lgcCompileAll(std::vector<unsigned char>* section);
// While a debugger is attached (seams.debugger), the driver starts and ends the symbolic-debug
// line table of each block through these; null entries do nothing (the debugger's own layer
// installs them).
struct LgcDebugHooks {
    void (*beginLines)(int block) = nullptr;
    void (*endLines)(int block) = nullptr;
};
LgcDebugHooks& lgcDebugHooks();
// lgcCompileAll into the open generated-specification stream (GfsPutBlock).
int lgcCompileAllToStream();

// ---- operations of other generator steps -------------------------------------------------------
// Resolves a global logic called by name: 0 with its link number in *link for a procedure
// without parameters; 87 a logic of another kind; 177 no such logic; 165 one with parameters.
int getPLinkNum(const char* name, int* link);
struct LgcCodeName {
    int code;
    const char* name;
};
// The name of `code` in a table of n rows, or "Unknown".
const char* codeName(const LgcCodeName* table, int n, int code);
// The value kind of a property data type: 0 (none) for 0, 1, 24; 0x33 (number) for 2..6, 10,
// 11, 14, 16..23; 0x62 (string) otherwise.
int typeKind(int type);

// ---- field texts (the field generator's) -------------------------------------------------------
// Reports error `number` of a field: the insert is the field's name, the first three characters
// of its sequence and, with a second text, " - " and that text (errors 729 and 733 take the
// second text as an insert of its own); number 0 writes the text as a message. Answers number.
int genFieldError(int number, const char* field, const char* sequence, const char* text = nullptr);
// Writes the two texts of a field specification at *out, each as the reference of a string
// variable (its flag begins with Y or y) or as the string-table handle of the text (32 bits,
// 0 for an empty text). An empty first text takes `mainText` unless the field is numeric.
// Answers 0, or 248 (a variable reference that fails, or an empty first text flagged variable).
int genFieldTexts(const std::string& text1, const std::string& flag1, const std::string& text2,
                  const std::string& flag2, const std::string& mainText, bool numeric, std::string* out);
// Writes a field's text handle, then the reference of its variable. Answers 0, 247 for an
// empty text, or the reference's failure (-1).
int genFieldTextRef(const std::string& text, const std::string& variable, std::string* out);
// What the string-table stand-in received (while seams.stringTableAdd is null), each text once: handle n is
// entry n - 1.
std::vector<std::string>& genStringTableStandin();
