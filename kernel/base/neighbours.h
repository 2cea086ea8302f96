// The services of other subsystems that the base layer calls, reached through one table.
//
// Every entry defaults to the neighbour's idle behaviour, so the base layer works on its own:
// errors go to the base layer's own reporter (ERRSysError, messages.h, which also answers whether
// a message is pending), no offset table records, texts are not translated, no
// GUI client is attached, no session number is known, the genfile stream is empty and there is
// no function stack (a restart then ends the process: no restart point exists to go to). The
// subsystems that own these services install their functions at start-up; tests install
// recording fakes. The table is process-wide: install it before threads start.
//
// Allocation goes through the same table (default: the checked allocator), so that a test can
// fail the n-th allocation and see the caller's recovery.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

// One argument of a GUI hint: a text of `length` bytes, or the number `number` when `text` is
// null.
struct GuiHintArg {
    const char* text;
    int32_t length;
    int32_t number;
};
inline GuiHintArg hintNumber(int32_t number) { return GuiHintArg{nullptr, 0, number}; }
inline GuiHintArg hintText(const char* text, int32_t length) { return GuiHintArg{text, length, 0}; }

struct BaseNeighbours {
    // Reports kernel error `number` with its text arguments. Default: ERRSysErrorList.
    void (*sysError)(int number, const char* const* args, int argCount) = nullptr;
    // True while an error message is already pending in the session. Default:
    // ERRMessagePending.
    bool (*messagePending)() = nullptr;
    // Records a variable placed at `address` in the function level's offset table.
    void (*alcvoff)(void* address) = nullptr;
    // Selects the current file control block after the record area changed.
    void (*setfcb)() = nullptr;
    // Marks `text` (length bytes) for translation: writes the tagged text to out (room for
    // length + 16 bytes) and returns its length. Idle: copies the text unchanged.
    int (*tagLiteral)(char* out, const char* text, int length) = nullptr;
    // The translation of a tagged literal, or null/empty when there is none (the text is then
    // used as it is).
    const char* (*translateLiteral)(const char* tagged) = nullptr;
    // Releases a single-sign-on (server-side) object by its handle.
    void (*ssoReleaseInstance)(int32_t handle) = nullptr;
    // Whether the session runs with a GUI client; sends one text hint to that client.
    bool (*guiModeOn)() = nullptr;
    void (*guiHints)(int hint, const char* text, int length) = nullptr;
    // Sends one hint with its arguments in order (the general form of guiHints).
    void (*guiHintList)(int hint, const GuiHintArg* args, int count) = nullptr;
    // Clears the visit marks of the fields visited in the current screen interaction.
    void (*guiResetVisitMarks)() = nullptr;
    // The session number, or -1 when it is not available.
    int (*sessionNumber)() = nullptr;
    // The generated-specification record stream.
    void (*gfsPutLong)(int32_t value) = nullptr;
    void (*gfsPutBlock)(const void* bytes, int n) = nullptr;
    int32_t (*gfsGetLong)() = nullptr;   // idle: -1, as past the end of the stream
    int (*gfsGetBytes)(void* buffer, int n) = nullptr;  // bytes taken; idle: 0
    // Frees the session's work strings and its BLOB buffer at session end.
    void (*freeWorkStrings)() = nullptr;
    void (*releaseBlobBuffer)() = nullptr;
    // Re-points the thread-global slots that referred to a buffer that moved.
    void (*relocateThreadSlots)(void* oldData, void* newData) = nullptr;
    // The running function level's function stack: `*sp` moves down from `top` and must stay
    // above `limit` (the work area's next allocation pointer). Idle: all null (no session).
    struct FunctionStack {
        char** sp;
        char* top;
        char* limit;
    };
    FunctionStack (*functionStack)() = nullptr;
    // The session's function-stack check for `bytes` more (checkmem): the stack pointer, or null
    // when they do not fit. With `abortFlag` an exhausted stack reports `errorNumber` and goes to
    // the restart point itself. Idle: null.
    char* (*checkFunctionStack)(int bytes, int abortFlag, int errorNumber) = nullptr;
    // Goes to the session's restart point with restart `status`; never returns.
    void (*restart)(int status) = nullptr;
    // Heap of the base layer; default the checked allocator.
    void* (*alloc)(size_t size) = nullptr;
    void* (*realloc)(void* pointer, size_t size) = nullptr;
    void (*free)(void* pointer) = nullptr;
};

// Installs `table`; null members take the idle default. Returns the table that was installed.
BaseNeighbours setBaseNeighbours(const BaseNeighbours& table);
// The installed table with every member filled.
const BaseNeighbours& baseNeighbours();

// Convenience calls through the table.
void baseSysError(int number, std::initializer_list<const char*> args = {});
// Goes to the restart point through the table; should the entry return, the process ends.
[[noreturn]] void baseRestart(int status);
void* baseAlloc(size_t size);
void* baseRealloc(void* pointer, size_t size);
void baseFree(void* pointer);

// GUI hint numbers: a trace-point text, and the hints of the message output (GH_FLUSH takes a
// reason: 9 before an error or plain message, 10 after a user message, 11 before a waited one).
constexpr int GH_TRACE = 84;
constexpr int GH_UMSG = 3;
constexpr int GH_MSG = 4;
constexpr int GH_HMSG = 5;
constexpr int GH_EMSG = 6;
constexpr int GH_FLUSH = 20;
// ... and those of the character screen's output layer.
constexpr int GH_SYS_ATR = 17;
constexpr int GH_MODE_CHANGE = 30;
constexpr int GH_CLEAR_SCREEN = 31;
constexpr int GH_STATLINE_TEXT = 34;
constexpr int GH_REP_SUSPEND = 25;
constexpr int GH_REP_RESUME = 26;
// The session is still busy (a report or update function's LS is loading); no payload.
constexpr int GH_STILL_BUSY = 83;
