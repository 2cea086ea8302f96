// The compiler's symbol table: every variable name and literal that a function's logic, fields
// and screens mention gets a position (1..10100 ordinary, 10101..10300 locals of logic of a
// logical screen, above 12000 subscripted; lgcformat.h). It lives for one generation, inside
// the thread's compiler context (lgc_compiler.h), and goes with symfree.
//
// Type word (16 bits):
//   | range            | type                          | low 12 bits                     |
//   |------------------|-------------------------------|---------------------------------|
//   | below 0x1000     | string                        | maximum length in characters    |
//   | 0x2000 .. 0x2FFF | double-byte string            | maximum length in characters    |
//   | 0x3000 .. 0x3FFF | number                        | digits                          |
// The class is bits 12-13.
//
// Name classes (varclass), by the first character and, doubled, the second:
//   | written              | class                       | default type word              |
//   |----------------------|-----------------------------|--------------------------------|
//   | $name / $$name       | string variable             | 30 / 80                        |
//   | !name / !!name       | double-byte variable        | 0x200F / 0x2028                |
//   | #name / ##name       | numeric variable            | 0x300C / 0x3014                |
//   | %$ &$ / %! &! / %# &#| the %/& (parameter) kind    | 1 / 0x2001 / 0x3001            |
//   | 'text' "text" A'text'| string literal              | length                         |
//   | W'text'              | double-byte literal (bytes  | 0x2000 + length in characters  |
//   |                      | taken two to a character)   |                                |
//   | digits, sign, point  | numeric literal             | 0x3000 + digits                |
//   | letter or "@" first  | plain name (keyword, routine, object, link name, system        |
//   |                      | variable)                                                      |
//
// Symbol node, carved from 16,000-byte zero-filled blocks (nothing is freed singly):
//   | field      | width   | meaning                                                      |
//   |------------|---------|--------------------------------------------------------------|
//   | position   | 32      | the first position (an array takes `dimension` of them)       |
//   | dimension  | 32      | array elements, 0 for a simple variable                       |
//   | type       | 16      | the type word                                                 |
//   | flags      | 8       | SymFlag                                                       |
//   | context    | 2 x 8   | the declaring block's number (high, low) for the generators   |
//   | length     | 8       | bytes of `text`                                               |
//   | text       | length+1| the name (with the logical-screen suffix), or the literal's   |
//   |            |         | value: a string's bytes, a number's canonical text            |
//
// Errors: inside logic compilation every error ends the block through genRaise with its number
// (the name as insert); outside (references for other generator records) it is reported as a
// kernel error with the name and the routine answers -1. The numbers: 15, 39, 57, 58, 59, 60, 69,
// 70, 71, 72, 73, 74, 75, 85, 88, 89, 92, 174, 185, 208, 900.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct ZMStr;

inline constexpr int kSymMaxName = 32;         // longer names: error 74
inline constexpr int32_t kSymLastPosition = 10100;  // error 174 when the counter reaches it
inline constexpr int32_t kSymFirstLocal = 10101;
inline constexpr int32_t kSymLastLocal = 10300;     // error 208 beyond
inline constexpr int kSymBlockBytes = 16000;

enum SymFlag : uint8_t {
    kSymNumeric = 0x01,      // a number
    kSymTwoByte = 0x02,      // stored two bytes a unit (double-byte or number)
    kSymLiteral = 0x04,
    kSymPlain = 0x08,        // a plain name (no variable)
    kSymParm = 0x10,         // the %/& kind
    kSymArray = 0x20,        // declared with a dimension
    kSymSubscripted = 0x40,  // classification only: the reference carries a subscript
    kSymImplicit = 0x80,     // node only: declared by its first use
};

// Value class of a type word: 0 string, 2 double-byte, 3 number.
constexpr int symTypeClass(uint16_t type) { return (type >> 12) & 3; }
constexpr int symTypeSize(uint16_t type) { return type & 0x0FFF; }

struct SymNode {
    int32_t position;
    int32_t dimension;
    uint16_t type;
    uint8_t flags;
    uint8_t context[2];
    uint8_t length;
    char text[1];  // `length` bytes and a NUL
};

// What classification and the last lookup leave (the compiler state of the symbol table).
struct SymCurrent {
    uint16_t type = 0;      // current type word
    uint8_t flags = 0;      // SymFlag of the classification
    int32_t position = 0;
    int32_t dimension = 0;
    bool longString = false;  // a string whose length passes 250
    int routineKind = -1;     // a plain name that named a global logic: its kind 0..4
    int32_t linkNumber = 0;   // and its place in the logic list
};

// One item of a block's local list (logic of a logical screen), in frame order.
struct SymLocal {
    int32_t position;      // 10101..10300
    uint16_t type;
    int32_t dimension;     // elements of a local array, else 0
    bool descriptor;       // the descriptor literal in front of a local array
    int32_t literal;       // the descriptor's literal position (descriptor items)
};

// ---- classification and lookup --------------------------------------------------------------
// Classifies `name` in place (quotes and the A/W prefix of literals go) and sets the current
// type word and flags. Answers the type word, 0 for a plain name, or -1 after an error (72, 73,
// 39).
int varclass(std::string& name);
// Finds or declares the classified current name or literal. Answers its position (0 for a plain
// name that is no symbol but named a global logic: see SymCurrent) or -1 after an error.
int symvar(std::string& name);
// varclass, then symvar.
int varfind(std::string& name);
// The classification and lookup results.
SymCurrent& symCurrent();

// ---- declarations ---------------------------------------------------------------------------
// While on, every $, ! or # name that symvar meets is being declared (DEFINE, PARMS, EXTERN):
// an existing symbol must agree (75 another type class, 59 another dimension). `parameters`
// (PARMS): in logic of a logical screen the names take the first local positions but stay out
// of the local list (the caller's arguments fill those frame words).
void symSetDeclaring(bool on, bool parameters = false);
// One DEFINE item: the name (as written), the positions of its count literal (0 when none) and
// its size literal. Checks 88, 89, 185, 92, 85; declares the name (or checks it, 75, 59).
// Answers the position, or -1.
int symDefine(const char* name, int32_t countLiteral, int32_t sizeLiteral);
// Marks the variable at `position` as a whole array passed by the caller (a PARMS item written
// NAME()): its uses read as arrays, subscripted, though it has no dimension of its own.
void symMarkArrayParameter(int32_t position);
// Enters `name` (as written) in the block's EXTERN list: in logic of a logical screen it then
// names the function's variable, not a local. Answers 0, or -1 (906: no room).
int symExtern(const char* name);
// Declares a name as given (the generator's system variables, the function's parameters):
// the next position (or positions, for an array) with that type word. An existing name must
// agree (75, 59). Answers the position, or -1.
int symDeclare(const char* name, uint16_t type, int32_t dimension = 0);
// Takes `count` positions that no name reaches (the unnamed system variable 106).
int32_t symReserve(int count);
// The 105 system variables of the session by name, in slot order, with the types of their slots
// (20 digits for numbers), then the unnamed variable 106: the start of every generation.
// Answers the count, 106.
int symDeclareSystemVariables();

// ---- reading the table ----------------------------------------------------------------------
// The node at a position (a variable's first position or a literal's), or null.
const SymNode* symAt(int32_t position);
// The node of a name, exactly as stored (suffix included), or null.
const SymNode* symFindName(const char* name);
// The positions given so far (the next ordinary position is symCount() + 1).
int32_t symCount();
// In-order walks (names by their bytes; literals by class, then value).
void symForEachName(void (*visit)(const SymNode*, void*), void* context);
void symForEachLiteral(void (*visit)(const SymNode*, void*), void* context);
// The numeric value of a numeric literal's node as an integer; false for another node, a
// fraction or a value out of range.
bool symLiteralInt(const SymNode* node, int64_t* value);
// Finds or declares a literal directly: a string literal of these bytes, or a numeric literal
// of this text. Answers its position, or -1.
int32_t symStringLiteral(const char* bytes, int length);
int32_t symNumberLiteral(const char* text);

// ---- logic of a logical screen --------------------------------------------------------------
// Starts a block: `block` its number, `localMode` whether its variables are local (logical-
// screen mode), `declarationMode` for block 0. Empties the local and EXTERN lists.
void symBeginBlock(int block, bool localMode, bool declarationMode);
// The block's local list (opcode 21's items) in frame order: parameters are not in it.
const std::vector<SymLocal>& symLocals();
// Removes every name of a position above 10300 (the block's locals, suffixed) from the name
// tree: genLgcBlock's step 6.
void symEndBlock();

// ---- references for other generator records --------------------------------------------------
// Record kinds that change how references are written.
enum SymRecordKind : int { kSymRecordOther = 0, kSymRecordFldspec = 8, kSymRecordGlfintfs = 12 };
// Sets the record being written and whether subscripts are allowed in it (57 otherwise).
void symSetRecord(int kind, bool subscriptsAllowed);
// Encodes the reference `text` (a name, literal or system variable, optionally subscripted in
// [..] or (..) as its last part) at *cursor and advances it: the big-endian position, or the
// position with bit 31 set followed by the subscript's position. Errors 70 (text after the
// bracket), 71 (a bracket inside the subscript), 57, 58 (a subscript that is not numeric), 15 (a
// literal subscript outside 1..dimension), 60. Answers the position, or -1.
int varrefgen(const char* text, unsigned char** cursor);
// varclass of the base (it fails first), then varrefgen.
int varref(const char* text, unsigned char** cursor);
// varref; a numeric variable is error 69.
int varrefstr(const char* text, unsigned char** cursor);

// ---- utilities -------------------------------------------------------------------------------
// Appends the parameter descriptor of variable `name` to `out`: the name (blank-padded to an
// even length), 0, (length + 9) / 2, the storage size in 16-bit words and the count (1 for a
// simple variable), big-endian. Answers 0, or -1 (the name is no variable; 250 bytes passed).
int addParmDesc(const char* name, ZMStr* out);
int addParmDesc(const char* name, std::string* out);
// The same descriptor for a variable that is not in the symbol table: `name` with values of
// element code `elementCode` (top 4 bits the storage class, low 11 bits the length or digits)
// and `dimension` entries (below 1: a simple variable).
void addParmDesc(const char* name, uint16_t elementCode, int dimension, std::string* out);
// Binary search of a table of n entries sorted by name, each a code byte and the upper-case
// name; the name is compared upper-cased. The entry, or null.
const unsigned char* lookupName(const char* name, const unsigned char* const* table, int n);
// Orders two entries of such a table by their names in byte order (qsort's comparison over
// arrays of entry pointers).
int compareNameEntries(const void* a, const void* b);
// The same with a caller's comparison; leaves the index (or -1) and the last comparison in
// bsearchIndex / bsearchLast.
int bsearchNames(const void* key, const void* table, int n, size_t size,
                 int (*compare)(const void* key, const void* entry));
int bsearchIndex();
int bsearchLast();

// Frees the whole table (the end of a generation; an interrupted session).
void symfree();
