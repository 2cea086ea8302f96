// Calling a 4GL function by name: the function level it runs on, the exec hook that runs it, the
// LS level records of its stack, its variable slots and the dynamic system variables, and the
// parameters copied in and out.
//
// A call (fncall -> fnexecWrap -> fnexecute) reads the function's FUNCTDEF record, takes one
// memory block for the new level and lays it out (fnSaveFnl):
//   | from                                 | to        | what                                 |
//   |--------------------------------------|-----------|--------------------------------------|
//   | B                                    | B + F     | the caller's fnl (F = sizeof(fnl))   |
//   | workbase = B + F raised to 8         | datap     | the work area                        |
//   | datap = B + F + 2*spcsiz + 6144      | + datalen | the system-variable area, then the   |
//   |   (sized) or B + specSize (default), |           | loaded specification; nextap grows   |
//   |   raised to 8                        |           | up from behind the area              |
//   | sp                                   | B + S     | the function stack, growing down     |
// The block's size S is memsize + stackSize + 2*spcsiz + F + 8192 for a sized definition, else
// specSize + dataSize of the session (481,280 by default). Up to two freed default-size blocks
// are kept per session for the next call.
//
// Levels: the function of level 0 is the session's; fnLevel counts the called ones (1 to 51).
// Jumps (LevelJump, kernel/base/fnl.h): a function exit or level exit out of a level ends its
// call normally (parameters out) and goes on as a function exit in the caller; an abort ends it
// without parameters out and goes on as an abort in the caller. Any other exception that passes
// a level (restart, thread end) cleans the level up too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"

struct LSL;
struct FCB;

// ---- the exec hook and the loader ------------------------------------------------------------
// The exec hook runs the loaded function of the current level and answers its result (bit 0 of
// a non-zero result goes into switch bit 270). Session-wide: set once at session start; a thread
// without one uses the process default; without either a call runs nothing and answers 0.
using FnExecHook = int (*)();
void setFnExecHook(FnExecHook hook);          // the calling session's
void setDefaultFnExecHook(FnExecHook hook);   // the process default
FnExecHook fnExecHook();

// What a call needs of function loading until it lands: the loader proper (gtspecProf for
// every revision but 4, gtspec55 for 4; a failure sets switch bit 96), the validation with
// FUNCTDEF as file 1 (0 runs the function, 4 skips it; a link leaves the other function's name in
// the name slot and sets *linked), the definition's options (2 ends the call), and the table of
// generation codes (the revision of a two-character code, or 0 for none). Null members are the
// stand-ins: no load, validation 0, options 0, codes "04" to "07" for revisions 4 to 7.
struct FnLoader {
    void (*gtspecProf)() = nullptr;
    void (*gtspec55)() = nullptr;
    int (*valfun)(bool* linked) = nullptr;
    int (*setFunctOpts)() = nullptr;
    int (*genCodeRevision)(const char* code, int length) = nullptr;
};
// The calling thread's loader (tests set their own; bindFunctionLoader binds the real one).
FnLoader& fnLoader();
// Binds the function call's loader seam (fnLoader) of the calling thread to function
// loading: gtspecProf and gtspec55 with load type 1, the validation (0 runs the function, 4
// skips it) and the definition's options. The session main calls it at session start.
void bindFunctionLoader();

// ---- calls -----------------------------------------------------------------------------------
// Calls the function `name` (up to 32 characters) with the arguments of the caller's call-table
// entry `gfunid` (0: none). With `softerr` the call's own errors go negated into errcode instead
// of being reported. Answers the exec hook's result, or -3 for a function linked to another
// (which then runs under the other's name).
int fncall(const ZMStr* name, int gfunid, int softerr);
int fnexecWrap(ZMStr* name, int gfunid, int softerr);
int fnexecute(ZMStr* name, int gfunid, int softerr);
// Calls the function the current field links to (the field spec's name and gfunid, seam below).
// Answers 1 when that function reached the exec hook, else 0.
int fldfncall(int softerr);

// Lays out a new block and makes it the current level; 0, or -1 when the first LS record did not
// fit (the caller then reports 902).
int fnSaveFnl(char* block, int size);
// Ends the current level: the caller's fnl comes back with the carried switch bits and the
// callee's errcode.
void fnRestoreFnl();
// The exit code of the level fnRestoreFnl ended last on this thread (0 before any, and from the
// start of each fncall).
int fnLastExitCode();
// Copies bits 0..63 and the carried bits of `from` into `to`.
void fnMergeFlags(const uint8_t* from, uint8_t* to);
// The fnl of level `level`: 0 and fnLevel give the current level's, a level between them is
// found through the saved callers; null outside 0..fnLevel.
fnl* fnlAt(int level);
char* fnlDataAt(int level);

// The block size of a definition (memsize, spcsiz in words, the sized flag) in this session;
// *sized receives whether the sized form applies; -1 for sizes that make no block.
int fnBlockSize(int memsize, int spcsiz, bool sizedFlag, bool* sized);
// The block cache: on (the default) keeps up to two freed default-size blocks per session.
void fnSetBlockCache(bool on);
void fnFreeBlockCache();
// The allocation of blocks (tests make it fail); null: malloc.
void fnSetBlockAlloc(void* (*alloc)(size_t size));

// ---- LS level records ------------------------------------------------------------------------
// Takes a zeroed LS level record from the function stack and makes it the current one (its lslsv
// is the former current); 0, or -1 with the error bit set when the stack is exhausted.
int alclcl();

// ---- variable slots and system variables -----------------------------------------------------
// The value address of reference `ref` of the current level: a system variable through sysvaddr
// (numbers up to nsysvar), else the slot whose header is word `ref` of the data area (the
// displacement the loader's reference lists hold; its header becomes curtype).
unsigned char* varslot(uint32_t ref);
// The slot address (its header) of an operand reference, a frame word or a subscripted element
// with the subscript taken from refptr; a subscript outside 1 to the count reports error 15 and
// yields the array. Allocates nothing.
unsigned char* varaddr(uint32_t ref);
// curopnd and curtype describe dynamic system variable `number` (0 to 14) after refreshing it;
// numbers above 14 select the slot of that system variable; others change nothing.
void sysvaddr(int number);
// The same in the caller's level during parameter passing (0 to 11 refreshed from `caller`).
void sysvaddrCaller(int number, fnl* caller);

// The first FCB of the level (files 1 to nfiles) whose name has exactly these bytes.
FCB* fcbByName(const char* name, int length);
// Copies the text into `buffer` of the string's capacity, blank-padded.
void strpadcpy(const ZMStr* s, char* buffer);
// Copies capacity bytes into the string and sets its length to the capacity.
void zmstrFill(const char* bytes, ZMStr* s);
// Compares min(length, the string's length) bytes blank-padded; 0 when equal.
int zmstrEqualPadded(const char* text, int length, const ZMStr* s);
// Generator temporaries (the generator's symbol table entry): in use, offset, and the level's
// variable count.
struct GenTempSymbol {
    uint8_t inUse;
    int32_t offset;
};
void tmpRelease(GenTempSymbol* symbol);
// Free bytes of a chain of generator blocks (16,000 bytes each).
struct GenBlock {
    GenBlock* next;
    int32_t used;
};
int genFreeSpace(const GenBlock* chain);
// The print-line buffers of an update function with report output: one block of
// 6144 * n + 1 bytes (n the code set's bytes per character, kept in its first byte), three lines
// of 2048 * n bytes; 0, or -1 after error 900.
struct RptLineBuffers {
    unsigned char* block = nullptr;
    unsigned char* lines[3] = {};
    int32_t limit = 0;
    int32_t size = 0;
};
int rptLineBufs(int bytesPerCharacter);
void rptLineBufsFree();
RptLineBuffers& rptLineBuffers();

// ---- parameters ------------------------------------------------------------------------------
// Copies the parameters of call-table entry `gfunid` in (direction 1) or out (0); 0, or -1
// after an error (662, 15 or 836 reported).
int fnparms(int gfunid, int direction, int softerr);
// The value address of a caller-side argument reference, resolved in the caller's level.
unsigned char* fnParmAddr(uint32_t ref);
// The word behind a call-interface entry (`at` just after its reference and subscript): an entry
// whose flags have bit 15 and that is not subscripted by a variable carries its interface name
// there (a 16-bit length in memory order, the bytes, padded to 4).
const uint32_t* fnSkipEntryName(const uint32_t* at, uint32_t flags, bool array, uint32_t sub);
// The running level's value of a call-interface reference (`sub` the subscript word of an array
// entry, kLgcRef alone the whole array): its address, value type (0 text, 2 double-byte text, 3
// number) and, for a whole array, the element count and stride (0 otherwise); null for a
// subscript outside the array (reported).
unsigned char* fnEntryValue(uint32_t ref, uint32_t sub, uint16_t* type, int* count, size_t* stride);
// Copies a value of `type` into the slot value `to` (the property bound to it is told).
void fnMoveValue(unsigned char* to, const unsigned char* from, uint16_t type);
