// Per-thread state of the base layer: the session marks that the conversions read, the error
// flag they set, the scratch string, the long-text list and the small per-thread tables.
//
// All of it is thread_local: a thread sees only its own marks. The session's global structure
// takes these values over when it is built; until then each thread starts with the defaults
// given here (no marks set, function level 0, wide blank 0x0020).
#pragma once

#include <stdint.h>

struct ZMStr;

// Decimal-comma mark: the session writes and accepts "," as its decimal separator. It and the
// error flag are views of the running level's switch bits 103 and 96 (switchbits.h); a thread
// without a running level keeps its own.
bool decimalCommaMode();
void setDecimalCommaMode(bool on);

// SQL-conversion mark: set by the data layer while it converts a record of an SQL file.
bool sqlConversionMark();
void setSqlConversionMark(bool on);

// The session's error flag (switch 96 of the function level): set by a failed conversion,
// tested and cleared by the interpreter.
bool errorFlag();
void setErrorFlag(bool on);

// Current function level (stored in the header of each long-text block).
int currentFunctionLevel();
void setCurrentFunctionLevel(int level);

// The current function's name (at most 32 characters), used to key function record areas.
const char* currentFunctionName();
void setCurrentFunctionName(const char* name);

// Head of the thread's list of long-text blocks (see layout.h); the long-string operations free
// the blocks by level. Null when the list is empty.
void* longTextListHead();
void setLongTextListHead(void* block);

// The thread's scratch string: a short ZMStr of capacity 250 with room for a terminator. Its
// content is valid until the next operation on this thread that returns it.
ZMStr* scratchString();

// The padding unit of wide strings; 0x0020 until a code set sets it.
uint16_t wideBlank();
void setWideBlank(uint16_t unit);

// Set by fsTypeFromName for a name it does not know.
bool unknownTypeMark();
void clearUnknownTypeMark();
void setUnknownTypeMark();

// The session's dynamic data area and the area pointers it replaced (freeDynAreas restores them).
struct DynAreaPointers {
    void* dynamicArea = nullptr;  // owned (base heap)
    void* areaStart = nullptr;
    void* areaEnd = nullptr;
    void* savedAreaStart = nullptr;
    void* savedAreaEnd = nullptr;
};
DynAreaPointers& dynAreaPointers();
