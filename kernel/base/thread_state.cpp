/*
 * Keeps the base layer's marks, scratch string and list pointers in one thread-local record behind
 * plain getters and setters. The decimal-comma mark and the error flag differ: with a running
 * level they live in its switch bits, otherwise in the record. Nothing is copied between the two
 * places, so a mark set without a level is not seen while a level is current and shows again once
 * there is none.
 */
#include "kernel/base/thread_state.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"

namespace {

struct BaseThreadState {
    bool decimalComma = false;
    bool sqlConversion = false;
    bool errorFlag = false;
    bool unknownType = false;
    int functionLevel = 0;
    char functionName[33] = {};
    void* longTextHead = nullptr;
    uint16_t wideBlank = 0x0020;
    ZMStrBuffer<zmlayout::kShortMax> scratch;
    DynAreaPointers dynAreas;
};

thread_local BaseThreadState tState;

}  // namespace

// The decimal-comma mark and the error flag are the running level's switch bits 103 and 96;
// without a running level each thread keeps its own.
bool decimalCommaMode() {
    const fnl* level = currentFnl();
    return level ? fnlBit(*level, SB_DECIMAL_COMMA) : tState.decimalComma;
}
void setDecimalCommaMode(bool on) {
    if (fnl* level = currentFnl()) fnlSetBit(*level, SB_DECIMAL_COMMA, on);
    else tState.decimalComma = on;
}
bool sqlConversionMark() { return tState.sqlConversion; }
void setSqlConversionMark(bool on) { tState.sqlConversion = on; }
bool errorFlag() {
    const fnl* level = currentFnl();
    return level ? fnlBit(*level, SB_ERROR) : tState.errorFlag;
}
void setErrorFlag(bool on) {
    if (fnl* level = currentFnl()) fnlSetBit(*level, SB_ERROR, on);
    else tState.errorFlag = on;
}
int currentFunctionLevel() { return tState.functionLevel; }
void setCurrentFunctionLevel(int level) { tState.functionLevel = level; }
// Points at the live buffer, so the next setCurrentFunctionName on this thread changes the text a
// caller still holds.
const char* currentFunctionName() { return tState.functionName; }
void setCurrentFunctionName(const char* name) {
    // At most 32 bytes are copied and the last byte keeps its initial zero, so a 40-character name
    // is cut to its first 32. strncpy fills the rest with zeros, which leaves no tail of a longer
    // earlier name.
    strncpy(tState.functionName, name ? name : "", sizeof tState.functionName - 1);
}
void* longTextListHead() { return tState.longTextHead; }
void setLongTextListHead(void* block) { tState.longTextHead = block; }
ZMStr* scratchString() { return tState.scratch.get(); }
uint16_t wideBlank() { return tState.wideBlank; }
void setWideBlank(uint16_t unit) { tState.wideBlank = unit; }
bool unknownTypeMark() { return tState.unknownType; }
void clearUnknownTypeMark() { tState.unknownType = false; }
void setUnknownTypeMark() { tState.unknownType = true; }
DynAreaPointers& dynAreaPointers() { return tState.dynAreas; }
