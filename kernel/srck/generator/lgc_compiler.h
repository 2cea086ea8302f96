// The logic compiler's context: one per generation of a function, on the generating thread.
// It holds what the token reader (lgc_lex.h), the symbol table (lgc_symtab.h), the parser and
// the code generator share: the block being compiled, its source lines, the function's logic
// list and the generation area, and the neighbours the compiler asks (tags, properties, SQL).
//
// Lifecycle: LgcCompilerScope makes the thread's context and symfree (lgc_symtab.h) releases it
// (the scope's end calls it). Compile errors leave through genRaise, a LevelJump of kind
// kGenerator whose value is the error number; the recovery point catches it.
//
// LOGIC records: key = owner (32, blank-padded), id (3), line (4 digits); field 1 the line type,
// field 2 the text. A numbered block's owner is the function, its id "001".."999" ("000" the
// declaration block); a global logic's owner is its own name with a blank id.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kernel/srck/generator/lgc_lex.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/generator/lgc_tokens.h"

// ---- the line provider ----------------------------------------------------------------------
struct LgcBlockKey {
    std::string owner;  // the function's name, or the global logic's
    std::string id;     // "001".."999", "000", or "" for a global logic
};
class LgcLineSource {
public:
    virtual ~LgcLineSource() = default;
    // Line `line` (1..9999) of the block: true with its type field and text; false when the
    // block has no such line.
    virtual bool readLine(const LgcBlockKey& block, int line, std::string* type, std::string* text) = 0;
};
// Lines from a table (tests): owner + "/" + id -> the lines, each {type, text}, line 1 first.
class LgcTableLines : public LgcLineSource {
public:
    void add(const std::string& owner, const std::string& id,
             std::vector<std::pair<std::string, std::string>> lines);
    bool readLine(const LgcBlockKey& block, int line, std::string* type, std::string* text) override;

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> blocks_;
};

// Lines from the repository's LOGIC file, opened as file `fileNumber` of the running level (9,
// as the generator numbers it) on the first read; the current file stays what it was.
class LgcRepoLines : public LgcLineSource {
public:
    explicit LgcRepoLines(int fileNumber = 9) : file_(fileNumber) {}
    bool readLine(const LgcBlockKey& block, int line, std::string* type, std::string* text) override;

private:
    int file_;
};

// ---- the generator's record utilities -------------------------------------------------------
// The label entry of an object of the function (OBJPROP, file 21: function, object, "LABEL"):
// fields 1, 2 and 11. False when there is none.
struct LgcLabel {
    std::string code;  // two characters
    std::string text;
    int number = 0;
};
bool genLabel(const char* object, LgcLabel* label);
// The text of a literal-text id (LITERAL, file 20, 12 characters, blank-padded). An id of more
// than 12 characters is error 672; an empty text, when `required` (LITERAL_TEXT), 673. Inside
// logic compilation both end the block; elsewhere the answer is -1. 0 otherwise.
int genLiteralText(const char* id, std::string* text, bool required);
// Writes the string-table handle of text field `field` of the current record (0 for an empty
// text) as 32 bits big-endian at *cursor and advances it. -1 without a current record.
int genStringField(int field, unsigned char** cursor);
// Writes `count` numeric fields of the current record from `first`, each as 1 or 2 (`width`)
// bytes big-endian. -1 without a current record or for another width.
int genNumberFields(int first, int count, int width, unsigned char** cursor);

// The screen size check: when LS `ls` of the loaded function (its LS control block, spec_ls.h)
// is a window, the rows from screen row `line` to the window's last row must hold `count`;
// otherwise error 715 with `name`. An LS that is no window, or no LS, passes. Answers 0, or -1
// after the error (inside logic compilation it ends the block).
int genScreenSizeCheck(int ls, int line, int count, const char* name);

// ---- neighbours (stand-ins until their owners land: lgc_standins.cpp) -------------------------
// What the token reader asks of the tag tree, the property catalogue and the SQL generator.
// Every entry may be null: then the stand-in's answer holds (no object: 713; no property or
// method: 786 / token 344; SQL statements through the SQL generator).
struct LgcObjectInfo {
    int32_t objectNumber = 0;  // the tag's item id, a sign-on object's tag id (becomes a numeric literal)
    int type = 0;              // object type (17, 18 single sign-on)
};
// Members of single sign-on objects (types 17, 18) come from the object's member list: a
// property's `id` is the string-table handle of its member descriptor (its name, "|" and two
// further texts), which the run time reads the property by; a method is called through
// @@SSOMETHOD with its name as first argument, so its `id` and `argTypes` are not used, but
// `ssoCall` says how logic may call it.
enum LgcSsoCall : int {
    kLgcSsoPlain = 0,      // any arguments
    kLgcSsoReference = 1,  // its first argument is another single sign-on object (817 otherwise)
    kLgcSsoRefused = 2,    // logic may not call it (818)
};
struct LgcMemberInfo {
    int token = kTokNoMember;  // TOK_NUM_ATTR, TOK_STR_ATTR, TOK_*_METHOD or TOK_OBJ_METHOD_REF
    int32_t id = 0;            // property id, or method id
    const char* argTypes = ""; // a method's argument-type bytes
    int ssoCall = kLgcSsoPlain;
};
struct LgcCompileSeams {
    // The GUI object of that name in the function's tags: true and its info.
    bool (*findObject)(const char* name, LgcObjectInfo* info) = nullptr;
    // A property (call false) or method (call true) of an object of `type`: true and its info.
    bool (*findMember)(int type, const char* name, bool call, LgcMemberInfo* info) = nullptr;
    // Reads the SQL statement at the scanner up to ENDSQL and stores it: 0 with *number its number
    // (1, 2, ...), or the compile error. Null: the SQL generator's qgGnSql.
    int (*sqlStatement)(int32_t* number) = nullptr;
    // Adds a text to the function's string table: its handle.
    int (*stringTableAdd)(const char* text, int length) = nullptr;
    // Enters a single sign-on object that logic names in the session's name/value table
    // (nameValSet) with its tag id: false when there is no room (error 900). Null: the
    // stand-in list ssoObjects, 40 bytes of the generation area per name.
    bool (*ssoRegister)(const char* name, int32_t tagId) = nullptr;
    // A debugger is attached to the generating session ("D" lines compile).
    bool debugger = false;
    // The lexicon's translation mode ('N': none): what the stand-in of lexSourceInfo puts into
    // the translation state.
    char translationMode = 'N';
    // The lexicon source of the current record of kind `kind` (8 FLDSPEC, 12 GLFINTFS): resets
    // the translation state (LgcCompiler::translation) and fills it for the texts stored next. Null: the
    // state is reset to translationMode, without meaning id or display length.
    void (*lexSourceInfo)(int kind) = nullptr;
};

// The translation state that texts are tagged with (the lexicon client's, per generation here).
struct LgcTranslationState {
    char mode = 'N';            // 'N' or 0: no translation
    int32_t meaningId = 0;      // 0..99999, written as decimal text
    int32_t displayLength = 0;  // 0: the text's own length, which then stays in the state
};

// ---- the context ------------------------------------------------------------------------------
struct LgcGlobalCall {
    std::string logic, screen;
    int32_t block = -1;
};
struct LgcCompiler {
    std::string function;         // the function being generated
    LgcLineSource* lines = nullptr;
    LgcCompileSeams seams;

    // The logic list (ids "001".."999" and names of global logics), numbered from 1.
    std::vector<std::string> logicList;
    int logicListLimit = 2000;    // entries; the 2001st is error 104
    bool idsOnStack = false;      // a generation: each new logic id's text goes on the function stack
    // The generation area: a bounded arena that the global-call list, the EXTERN and link-name
    // lists and the intermediate list take from (906 when full).
    size_t areaSize = 256 * 1024;
    size_t areaUsed = 0;
    std::vector<LgcGlobalCall> globalCalls;  // GLOBAL_LSCALL pairs, numbered from 1
    std::vector<std::string> stringTable;    // the stand-in string table (handles from 1)
    std::vector<std::pair<std::string, int32_t>> ssoObjects;  // the stand-in name/value entries
    std::deque<LgcLinkName> links;           // global logics called by name

    // The block being compiled.
    LgcBlockKey block;
    int blockNumber = 0;           // 0 the declaration block
    bool localMode = false;        // logic of a logical screen (named global logic)
    bool declarationMode = false;  // block 0
    bool inLogic = false;          // errors end the block (genRaise) rather than return -1

    // The last error genRaise raised: its number and its insert (tests read them).
    int lastError = 0;
    std::string lastInsert;

    LgcTranslationState translation;

    LgcLexer lex;
    struct SymTable* sym = nullptr;  // lgc_symtab.cpp's
    void* codegen = nullptr;         // the code generator's own state, if it keeps one here
};

// The calling thread's context; aborts when there is none (a compiler call outside a scope).
LgcCompiler& lgcCompiler();
bool lgcHaveCompiler();

// Makes the thread's context for one generation; the scope's end frees it (symfree).
class LgcCompilerScope {
public:
    explicit LgcCompilerScope(const std::string& function = "", LgcLineSource* lines = nullptr);
    ~LgcCompilerScope();
    LgcCompilerScope(const LgcCompilerScope&) = delete;
    LgcCompilerScope& operator=(const LgcCompilerScope&) = delete;
    LgcCompiler& get() { return lgcCompiler(); }
};

// Makes `key` the block being compiled: its number, the mode of its variables (local in logic of
// a logical screen), the declaration mode of block 0; the token reader starts on its line 1 and
// errors end the block (genRaise). The reader's and symbol table's part of genLgcBlock's step 2.
void lgcBeginBlock(const LgcBlockKey& key, int number, bool localMode, bool declarationMode);
// The block is done (or abandoned): its locals leave the name tree (genLgcBlock's step 6) and
// errors are reported as kernel errors again.
void lgcEndBlock();

// Reports compile error `code` (a negative code is 79) with the insert "\n", the logic line's
// reference text, " LGCID: " and the id, then " STEP: nnn" for 86 or " LINE: nnn" otherwise
// (`name`, when given, comes first as its own insert), records it in the context and throws
// LevelJump{kGenerator, code}.
[[noreturn]] void genRaise(int code, const char* name = nullptr);
// The location insert genRaise writes for `code` ("\n" reference " LGCID: 001 LINE: 003").
std::string genErrorInsert(int code);
// The compiler's listing: writes the line being compiled to the terminal (the current window's
// cursor, or the terminal itself without one); when that line is empty, " LGCID: " and the
// block's id (a global logic's name), then `text` and `number` in three digits at least.
void genListLine(const char* text, int number);

// Adds `text` to the function's string table (seams.stringTableAdd, else the stand-in of
// genStringTableStandin): its handle, 0 for an empty text.
int genStringTableAdd(const std::string& text);

// ---- translation tags -------------------------------------------------------------------------
// Sets the lexicon source of the current record of kind `kind` (seams.lexSourceInfo).
void lgcLexSource(int kind);
// `text` as a literal stores it: unchanged when the state's mode is 'N' or 0, the text is empty
// or longer than 241 bytes, or the meaning id is outside 0..99999; otherwise tagged for
// translation (n + 14 bytes):
//   | offset | size | content                                                         |
//   |--------|------|-----------------------------------------------------------------|
//   | 0      | 1    | 0xFF                                                            |
//   | 1      | 1    | n + 2                                                           |
//   | 2      | n    | the text                                                        |
//   | n + 2  | 4    | display length, big-endian (0 in the state: n, kept there)      |
//   | n + 6  | 6    | meaning id as decimal text, NUL-padded (the sixth byte is 0)    |
//   | n + 12 | 1    | the mode                                                        |
//   | n + 13 | 1    | 0                                                               |
std::string lgcTagLiteral(const std::string& text);
// Resets the translation state: mode 'N', no meaning id, no display length.
void lgcTranslationReset();

// ---- logic list and generation area (stand-ins of the function generator's) -------------------
// The number of a logic id (0 for 0): the id as three digits, registered when new.
int genLgcNum(int id);
// The number of an id text, registered when new; the 2001st is error 104 (through genRaise).
int logicListFind(const char* text);
// Takes `bytes` of the generation area: true, or false when it is full (the caller reports 906).
bool genAreaTake(size_t bytes);
// Gives the area back to `mark` (a value of areaUsed).
void genAreaRelease(size_t mark);
// The number of a GLOBAL_LSCALL pair (logic, screen) called from the block being compiled
// (`block` of the entry: the block's number in a global logic, -1 in the function's own logic),
// entered when new (88 bytes of the area, 906 when full).
int genGlobalCall(const std::string& logic, const std::string& screen);
