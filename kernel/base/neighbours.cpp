/*
 * Keeps the one process-wide table of function pointers through which the base layer reaches error
 * reporting, the GUI, streams, the heap and the restart point. Each table installed is first
 * completed, null members taking the idle functions below, so calls through it need no null test.
 * The base wrappers at the end look the table up on every call and therefore follow a later
 * installation at once.
 */
#include "kernel/base/neighbours.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kernel/base/messages.h"
#include "kernel/traceutil/traceutil.h"

namespace {

bool idleFalse() { return false; }
void idleAddress(void*) {}
void idleVoid() {}
// Returns the length it was given, even when that is zero or negative and nothing was copied. No
// terminating zero is written.
int idleTag(char* out, const char* text, int length) {
    if (length > 0) memcpy(out, text, static_cast<size_t>(length));
    return length;
}
const char* idleTranslate(const char*) { return nullptr; }
void idleRelease(int32_t) {}
void idleHint(int, const char*, int) {}
void idleHintList(int, const GuiHintArg*, int) {}
int idleSession() { return -1; }
void idlePutLong(int32_t) {}
void idlePutBlock(const void*, int) {}
int32_t idleGetLong() { return -1; }
int idleGetBytes(void*, int) { return 0; }
void idleRelocate(void*, void*) {}
BaseNeighbours::FunctionStack idleStack() { return {nullptr, nullptr, nullptr}; }
char* idleCheckStack(int, int, int) { return nullptr; }
void idleRestart(int) {}
// The file and line handed to the checked allocator are those of this wrapper, not of the code
// that asked for memory.
void* heapAlloc(size_t size) { return xmalloc(size, __FILE__, __LINE__); }
void* heapRealloc(void* p, size_t size) { return xrealloc(p, size, __FILE__, __LINE__); }
void heapFree(void* p) { xfree(p, __FILE__, __LINE__); }

// Works on a copy and leaves the caller's table unchanged. A member added to BaseNeighbours needs
// a line here, or a call through it would jump to null.
BaseNeighbours filled(const BaseNeighbours& in) {
    BaseNeighbours t = in;
    if (!t.sysError) t.sysError = ERRSysErrorList;
    if (!t.messagePending) t.messagePending = ERRMessagePending;
    if (!t.alcvoff) t.alcvoff = idleAddress;
    if (!t.setfcb) t.setfcb = idleVoid;
    if (!t.tagLiteral) t.tagLiteral = idleTag;
    if (!t.translateLiteral) t.translateLiteral = idleTranslate;
    if (!t.ssoReleaseInstance) t.ssoReleaseInstance = idleRelease;
    if (!t.guiModeOn) t.guiModeOn = idleFalse;
    if (!t.guiHints) t.guiHints = idleHint;
    if (!t.guiHintList) t.guiHintList = idleHintList;
    if (!t.guiResetVisitMarks) t.guiResetVisitMarks = idleVoid;
    if (!t.sessionNumber) t.sessionNumber = idleSession;
    if (!t.gfsPutLong) t.gfsPutLong = idlePutLong;
    if (!t.gfsPutBlock) t.gfsPutBlock = idlePutBlock;
    if (!t.gfsGetLong) t.gfsGetLong = idleGetLong;
    if (!t.gfsGetBytes) t.gfsGetBytes = idleGetBytes;
    if (!t.freeWorkStrings) t.freeWorkStrings = idleVoid;
    if (!t.releaseBlobBuffer) t.releaseBlobBuffer = idleVoid;
    if (!t.relocateThreadSlots) t.relocateThreadSlots = idleRelocate;
    if (!t.functionStack) t.functionStack = idleStack;
    if (!t.checkFunctionStack) t.checkFunctionStack = idleCheckStack;
    if (!t.restart) t.restart = idleRestart;
    if (!t.alloc) t.alloc = heapAlloc;
    if (!t.realloc) t.realloc = heapRealloc;
    if (!t.free) t.free = heapFree;
    return t;
}

BaseNeighbours& table() {
    // Built on first use, so the table is ready even for code that runs during static
    // initialisation.
    static BaseNeighbours t = filled(BaseNeighbours{});
    return t;
}

}  // namespace

BaseNeighbours setBaseNeighbours(const BaseNeighbours& t) {
    // Copied before the overwrite, so that passing the result back restores the earlier table.
    BaseNeighbours old = table();
    table() = filled(t);
    return old;
}

const BaseNeighbours& baseNeighbours() { return table(); }

void baseSysError(int number, std::initializer_list<const char*> args) {
    // The entry takes a pointer and a count, and the array behind them lives only until this call
    // returns.
    std::vector<const char*> list(args);
    table().sysError(number, list.data(), static_cast<int>(list.size()));
}

void baseRestart(int status) {
    table().restart(status);
    // Only the idle entry returns: this thread has no restart point to go to.
    trace(TR_AREA_MISC * 16 + 1, "baseRestart: no restart point (status %d): ending\n", status);
    fprintf(stderr, "kernel: restart %d requested without a restart point\n", status);
    // The function is declared noreturn, so it must not run off its end.
    abort();
}

void* baseAlloc(size_t size) { return table().alloc(size); }
void* baseRealloc(void* pointer, size_t size) { return table().realloc(pointer, size); }
void baseFree(void* pointer) {
    // Null is dropped here, so an installed free function is not called with it.
    if (pointer) table().free(pointer);
}
