// Code generation of one logic block: what the parser's actions build (expression nodes of the
// block's intermediate list, conditions, statements) and how the block becomes compiled logic
// (kernel/srck/logic/lgcformat.h): temporaries for intermediate values, jump threading, the step
// table, the local frame of logic of a logical screen and the patched targets.
//
// Values. The parser's values are 32-bit: a position (a variable or literal of the symbol table,
// below 0x8000), or an entry of the intermediate list with bit 15 set (kLgcEntry | index).
// Entry 0 is never used. Classes of values are the slot types of lgcformat.h: 0 string,
// 2 double-byte string, 3 number; the accumulator of a class is position 51 + class.
//
// State. One LgcGen per thread (lgcGen()), rebuilt for every block by lgcGenBegin. Every fault
// leaves through genRaise (kernel/srck/generator/lgc_compile.h), which throws.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

inline constexpr int32_t kLgcEntry = 0x8000;
inline constexpr int kLgcClsString = 0, kLgcClsWide = 2, kLgcClsNumber = 3;
inline constexpr int32_t kLgcAccumulator = 51;  // + class

// What a block is compiled as.
enum class LgcBlockMode : uint8_t {
    kNumbered,      // ids 001..999 of the logic list
    kDeclaration,   // id 000: declarations only, no code
    kLogicalScreen, // a global logic called by name: locals, PARMS, EXTERN
};

// One local of a logical-screen block, in the order of the frame (opcode 21).
struct LgcLocal {
    uint16_t type = 0;        // type word
    uint16_t count = 0;       // elements of an array, 0 for a simple local
    int32_t descriptor = 0;   // position of the array's descriptor literal (arrays)
};

// What the generator asks of the function's fields and logical screens (FLD's and LSCALL's
// literal first argument). Null entries answer "none".
struct LgcGenLinks {
    int (*fieldNumber)(const std::string& name) = nullptr;   // the field's number, or -1
    int (*screenNumber)(const std::string& name) = nullptr;  // the logical screen's, or -1
};
LgcGenLinks& lgcGenLinks();

// Node of the intermediate list.
struct LgcNode {
    uint16_t op = 0;
    uint8_t cls = 0;
    uint8_t flags = 0;
    int32_t a = 0, b = 0, c = 0;
};

// One instruction of the block before it is laid out.
struct LgcIns {
    uint8_t op = 0;
    int label = -1;          // jump target label, -1 for none
    std::string tail;        // bytes after the opcode (operands), jumps excluded
};

struct LgcIfFrame {
    int lElse = -1, lEnd = -1;
    bool thenStatements = false;
};
struct LgcLoopFrame {
    int lHead = -1, lNext = -1, lExit = -1;
    int32_t variable = 0, step = 0;
    bool down = false;
};
struct LgcCaseFrame {
    std::string selector;   // the selector's operand bytes, held for the whole CASE
    std::vector<int32_t> selectorTemps;
    int cls = 0;
    int lContinue = -1, lBreak = -1, lTest = -1;
};

struct LgcGen {
    LgcBlockMode mode = LgcBlockMode::kNumbered;

    std::vector<LgcNode> nodes;
    std::vector<LgcIns> ins;
    std::vector<int> labels;     // label -> instruction index, -1 unbound
    int stepLabel[100] = {};     // 0 unused, else label + 1
    bool stepDefined[100] = {};
    bool computedStep = false;
    int tempSize = 250;
    // Temporaries: the free ones by (class, type word), and the type of each one taken.
    std::map<std::pair<int, uint16_t>, std::vector<int32_t>> freeTemps;
    std::map<int32_t, std::pair<int, uint16_t>> tempType;
    int tempCount[4] = {};
    std::vector<LgcIfFrame> ifs;
    std::vector<LgcLoopFrame> loops;
    std::vector<LgcCaseFrame> cases;
    int statements = 0;          // statements completed (NEWLINE aside)
    bool lastWasNewline = false;
    size_t areaMark = 0;         // the generation area's top when the block began
    // Argument-type bytes of the routines met, by their token value.
    std::vector<std::pair<int32_t, std::string>> routineTypes;
};

LgcGen& lgcGen();
// Starts a block.
void lgcGenBegin(LgcBlockMode mode);
// Lays the block out (after a successful parse): the code bytes of lgcformat.h; 86 for a step
// referenced and never defined, 912 past 32,767 bytes. Declaration blocks give no bytes.
std::vector<unsigned char> lgcGenFinish();
// Gives the block's intermediate area back.
void lgcGenEnd();
// The argument-type bytes the token reader gave for a routine token's value.
void lgcGenNoteRoutine(int32_t value, const unsigned char* types);

// ---- parser actions -----------------------------------------------------------------------
// Expressions and conditions (nodes only; nothing is emitted).
int32_t genBin(int op, int32_t left, int32_t right, int cls);
int32_t genNeg(int32_t v);
int32_t genSubscript(int32_t array, int32_t subscript);
int32_t genSubstring(int op, int32_t base, int32_t start, int32_t length);
int32_t genTyped(int32_t v, int cls);
int32_t genArg(int32_t v, int cls, bool wholeArray);
int32_t genArgs(int32_t list, int32_t arg);   // append
int32_t genCallValue(int routineToken, int32_t routine, int32_t args, int cls);
int32_t genClientVar(int32_t items);
int32_t genClientItem(int32_t arg, int mode);
int32_t genPropGet(int cls, int32_t object, int32_t property);
int32_t genMethodValue(int cls, int32_t method, int32_t args);
int32_t genObjectMethod(int32_t object, int32_t method);
int32_t genList(int32_t list, int32_t item);  // append a value to a comparison list
int32_t genCompare(int cls, int rel, int32_t left, int32_t right);   // rel: 0 < 1 > 2 <= 3 >= 4 # 5 =
int32_t genCompareList(int cls, int rel, int32_t left, int32_t list);
int32_t genInAlpha(int op, int32_t left, int32_t list);
int32_t genInRange(int cls, int32_t x, int32_t low, int32_t high);
int32_t genLogic(int op, int32_t c1, int32_t c2);  // 'A' and, 'O' or, 'N' not
int32_t genTest(int cls, int32_t v);

// Statements (emitted as they are reduced).
void genBlockEnd();   // the end of the statement list
void genStatementDone();
void genNewline();
void genAssignNum(int32_t target, int op, int32_t source);   // op 132 = or 133..137
void genAssignStr(int cls, int32_t target, int32_t source);
void genAssignSub(int cls, bool nls, int32_t target, int32_t start, int32_t length, int32_t source);
void genIfCondition(int32_t c);
void genIfThen();
void genIfElse();
void genIfEnd(bool thenPart, bool elsePart);
void genWhere(int32_t c);
void genWhileHead(int32_t c);
void genWhileEnd();
void genForHead(int32_t variable, int32_t start, bool down, int32_t limit, int32_t step);
void genForEnd();
void genCaseStart(int32_t selector);
void genWhen(int32_t values);
void genWhenEnd();
void genOtherwise();
void genCaseEnd();
void genLoopJump(bool exit);
void genCaseJump(bool brk);
void genSimple(int op);                       // DSEL, DSELF, LSEXIT, FNEXIT, CHECK-INPUT
void genStepLine(int step);
void genStep(bool call, int32_t v);
void genReturn(int32_t v);                    // RETURN / EXIT, v 0 for none
void genCallexit(int32_t v);
void genMaxstr(int32_t v);
void genCallStatement(int32_t routine, int32_t args, int builtinCode = -1);
void genFld(int32_t first, int32_t rest, int builtinCode);  // first < 0: a literal name
void genPropSet(int32_t object, int32_t property, int32_t value, int cls);
void genPropSetLiteral(int32_t member);
void genMethodStatement(int32_t method, int32_t args);
void genDefineCheck();
void genExternCheck();
void genParmsCheck();
void genParmsBlockCheck();
