// The logic interpreter: running compiled logic blocks of the current function level (layout in
// kernel/srck/logic/lgcformat.h), operand references and local variables, the argument frames of
// calls and the accessors built-ins read their arguments with, and the built-in table.
//
// Registers. The level's registers are members of `fnl` (kernel/base/fnl.h, group 18), so every
// function level has its own; `substart`, `sublen` and `rsltwstr` live in the GlobalStructure,
// the string and number results are the session's @SACC (lstrSacc) and @NACC (sysNacc). The jump
// counter, the SYSF cells, the monitor flags, the SQL expression count and the nesting depth are
// ThreadContext fields.
//
// Exits. LSEXIT, FNEXIT and CALLEXIT, lgcAbort and the argument-stack errors throw the level's
// LevelJump (function exit, LS level, abort); the catch sites belong to function execution and
// the cycles. Every `logic` and every call frame puts its registers and the argument stack back
// while a jump passes through it, so a caught exit leaves no dead frame behind.
//
// Argument frames. A call pushes, at `nextap` aligned to 4, the caller's list (word offset of
// `lgcargs` from datap, or 0xFFFFFFFF for none), the count n and n words. A word is a word
// offset from datap, or a system-variable number (1..106) resolved when it is read. `lgcargs`
// points at the count; `lgcframe` points behind the frame's last valid word (arguments, then
// the locals opcode 21 adds).
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/logic/lgcformat.h"

struct GlobalStructure;

// ---- running logic -----------------------------------------------------------------------------
// Runs block n of the current level: nothing for 0 or a block without code. Block n's code is
// lgcbeg + lgcoffs[n - 1]; its name lgcbeg + the name table's entry n.
void logic(int n);
// logic(n) with switch bit 342 (event mode) set while the block runs.
void logicEvent(int n);
// Runs a block from outside the interpreter: an empty frame around logicEvent (event mode) or
// logic, then the memory statistics event of a logic call; the frame goes after.
void lgcCallLogic(int n, int eventMode);
// The loop: runs the current block from `start` until a return. `callerPoint` is the logic point
// put back before an exit. Nested deeper than 256 on the thread: error 902 and abort 1.
void lgcRun(int start, int32_t callerPoint);
// The name of block n of the current level ("" for none): a numbered logic's number as text, or
// a global logic's name.
const char* lgcBlockName(int n);
// Step 16 of initGlobalStructure: the jump counter 100, the SYSF cells bound, the 4-character
// work string emptied, the double-byte result pointed at its fallback.
void lgcInit(GlobalStructure* gs);
// ENABLE (built-in 4) and DISABLE (3): each argument, from the last to the first, is a switch
// bit of the level that is set or cleared; bit 98 is skipped, bit 102 also stores 1 or 0 into
// @DTFMT. A bit number outside 0..447 aborts the logic (lgcAbort).
void lgcSwitchBits(int code);
// The record cycles' requests, each setting one switch bit of the level: SET_RECORD_FOR_DELETE
// (built-in 44) bit 324, the before-write logic's delete in place of the write; RETRY_READ (60)
// bit 336, a lock logic's retry of the locked read; SUPPRESS_RETRY (61) bit 337, a lock logic's
// giving up the wait.
void lgcCycleRequest(int code);
// Error 711, CANCEL (280) set, EOD (281) cleared, function exit with 2. Does not return.
[[noreturn]] void lgcAbort();

// ---- operands --------------------------------------------------------------------------------
// The value addressed by a reference with bit 31 set; subscripted references read their
// subscript operand at lgcpc (which moves past it). System variables go through sysvaddr and
// answer curopnd. A frame word beyond the frame answers the number result register.
unsigned char* lgcRefAddr(uint32_t ref);
// The address of any operand reference (bit 31 clear: datap + 2 * value).
unsigned char* lgcOperandAddr(uint32_t ref);
// Error 15 for a subscript out of range of the array whose element 0 value is `firstValue`:
// the array's name less its last 6 characters (empty for an array without a name link, such as
// a local), and the subscript's text ("0" when it converts to nothing).
void lgcSubscriptError(const unsigned char* firstValue, const ZMNum* subscript, bool hasNameLink);

// ---- the argument frame ------------------------------------------------------------------------
// Argument n of the current frame; curopnd and curtype describe it. 0 or beyond the count: the
// number result register (curopnd set, curtype kept).
unsigned char* lgcGetArg(int n);
// The number of arguments of the current frame (0 without a frame).
int lgcArgCount();
// lgcGetArg, refusing a long-form string with lgcAbort.
unsigned char* lgcShortArg(int n);
// A null-terminated list of texts of arguments first..count on the function stack: numbers and
// double-byte strings converted through rsltstr and copied (length + 2 bytes), strings as they
// are. *list receives the list; answers the function stack pointer to restore with setsp.
char* lgcArgTexts(int first, const ZMStr*** list);
// Takes the next word of the argument list (advancing lgcargs) and stores it minus 1 at `out`;
// a system-variable word with bit 31 is followed by a second word, taken the same way. Answers
// the position behind the stored words.
uint32_t* lgcTakeArgWord(uint32_t* out);
// Takes `bytes` rounded up to even from the function stack (sp moves down, then to a multiple of
// 8) after checkmem's check (902 when there is no room); answers the new sp.
char* lgcStackAlloc(int bytes);

// ---- checking loaded logic ---------------------------------------------------------------------
enum LgcValueType : uint8_t { kLgcAny, kLgcString, kLgcWide, kLgcNumber };
// The loader's view of its operands: whether an in-memory reference (without its subscript) may
// stand where a value of `type` is read or written. Null accepts every bit-31 reference and
// every data-area word from 1 on.
struct LgcOperandCheck {
    bool (*accept)(void* context, uint32_t ref, LgcValueType type) = nullptr;
    void* context = nullptr;
};
enum LgcVerifyResult : int {
    kLgcVerifyOk = 0,
    kLgcVerifyTooLong = -1,     // above 32,767 bytes, or empty
    kLgcVerifyCut = -2,         // an instruction runs past the block's end
    kLgcVerifyTarget = -3,      // a jump or step target that is no instruction start
    kLgcVerifySteps = -4,       // a step table that does not rise from 1..99 to the marker 100
    kLgcVerifyLast = -5,        // the last instruction is no return or jump
    kLgcVerifyOperand = -6,     // an operand the check refused
    kLgcVerifyLocal = -7,       // an aloc item of no known kind or size
};
// Checks one converted block once after loading; a failure fails the load. A block that passes
// runs without reading outside itself.
int lgcVerifyBlock(const unsigned char* code, int length, const LgcOperandCheck* check = nullptr);
const char* lgcVerifyText(int result);

// ---- built-ins -------------------------------------------------------------------------------
// The built-in table: 116 rows in byte order of their names, as the compiler searches them.
enum LgcBuiltinKind : uint8_t { kLgcProcedure, kLgcNumberResult, kLgcStringResult, kLgcWideResult, kLgcConversion };
struct LgcBuiltin {
    int64_t code;        // the code byte a call carries (0..137)
    uint8_t kind;        // LgcBuiltinKind
    const char* name;    // the name in logic
    const char* types;   // one argument-type byte per argument (lgcformat.h), NUL-terminated
};
inline constexpr int kLgcBuiltinRows = 116;
inline constexpr int kLgcBuiltinCodes = 138;
extern const LgcBuiltin lgcBuiltinTable[kLgcBuiltinRows];
// The row of that name, or null.
const LgcBuiltin* lgcFindBuiltin(const char* name);

// True when the text is not empty and its first character, upper-cased, is the first character
// of the kernel message table's affirmative answer.
bool ZMStrIsYes(const ZMStr* text);
