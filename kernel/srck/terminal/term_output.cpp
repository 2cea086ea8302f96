// Terminal writes, echo, terminal (re)initialisation and the terminal id.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/config/config.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// A trace code carries the area above the low four bits and the level in them, so a level has to
// stay below 16.
constexpr int io(int level) { return TR_AREA_IO * 16 + level; }
constexpr int kWriteRetries = 10;
constexpr int kExitPoint = 92;
constexpr size_t kTerminalIdSize = 20;

// sysftty hands out a pointer to this buffer, so the next call on the same thread overwrites the
// text an earlier caller still points at.
thread_local char tTerminalId[kTerminalIdSize];

// Null while the thread has no session structure, so every caller tests the result before using
// it.
TerminalSession* terminal() {
    GlobalStructure* gs = threadContext().pGS;
    return gs ? &gs->terminal : nullptr;
}

// Without a session, output goes to descriptor 1, standard output.
int terminalHandle() {
    const TerminalSession* t = terminal();
    return t ? t->terminalHandle : 1;
}

bool exitFunctionRunning() {
    const TerminalSession* t = terminal();
    return t && (t->sessionFlags & 1);
}

// Repeats the call only when a signal interrupted it. A count below `length` is handed back
// unchanged, and sysfwrite traces it.
ssize_t writeAll(int handle, const void* bytes, int length) {
    for (;;) {
        const ssize_t n = write(handle, bytes, size_t(length));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// A slot without bytes writes nothing. The rest goes through sysfwrite and so gets its routing and
// its retries.
void writeSlot(int slot) {
    const uint8_t* bytes = nullptr;
    const int n = termSlot(slot, &bytes);
    if (n > 0) sysfwrite(terminalHandle(), bytes, n);
}

// The character's bytes to the terminal, not through the screen update.
void echoToTerminal(const uint8_t* bytes, int length) {
    const TerminalSession* t = terminal();
    // The console test comes first, so a console definition wins even in a socket session or in
    // bus mode.
    if (termDef().kind == kKindConsole) {
        CrtWriteData(bytes, length);
    } else if ((t && t->socketSession) || isBusMode()) {
        ClientWrite(bytes, length);
    } else {
        writeAll(1, bytes, length);
    }
}

}  // namespace

int sysfwrite(int handle, const void* bytes, int length) {
    const TerminalSession* t = terminal();
    const bool isTerminal = handle == terminalHandle();
    const bool background = t && t->backgroundSession;
    // A background session writes to its descriptor even when the other conditions would choose
    // the client connection.
    if (isTerminal && !background && ((t && t->socketSession) || isBusMode())) {
        const int r = ClientWrite(bytes, length);
        // The write proxy is tried only after a failed write with socket error -3. When it accepts
        // the bytes, the caller sees the full length, as after a normal write.
        if (r < 0 && sockLastErrNo() == -3 && UTBSend(ClientSocket(), bytes, length)) return length;
        return r;
    }
    ssize_t r = writeAll(handle, bytes, length);
    // The first repeat follows at once and the other nine wait a second each, so a lasting failure
    // holds the thread for about nine seconds. A short write is not negative and ends the loop.
    // The exit function is tested before each repeat.
    for (int retry = 0; isTerminal && r < 0 && retry < kWriteRetries && !exitFunctionRunning();
         ++retry) {
        if (retry > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        r = writeAll(handle, bytes, length);
    }
    // A short write is traced like a failed one; the caller still gets the count.
    if (r != length) {
        trace(io(1), "sysfwrite: fid %d, len %d; write failed: returned %d, errno %d\n", handle,
              length, int(r), errno);
        if (TrLevels()[TR_AREA_IO] > 0)
            TrDebugMessage("sysfwrite: fid %d, len %d; write failed: returned %d", handle, length,
                           int(r));
    }
    return int(r);
}

int sysfwt(int handle, const void* bytes, int length) {
    const bool isTerminal = handle == terminalHandle();
    const int code = isTerminal ? io(8) : io(10);
    if (TrLevels()[TR_AREA_IO] >= (isTerminal ? 8 : 10)) {
        // With the no-dump switch on, the trace shows the length but not the bytes.
        if (sockGetNoDump()) {
            trace(code, "sysfwt: fid %d, %d bytes: (%d bytes not shown)\n", handle, length, length);
        } else if (trace(code, "sysfwt: fid %d, %d bytes:\n", handle, length) > 0) {
            TrDump(bytes, length, 0);
        }
    }
    // One code set serves session and client: nothing to convert.
    return sysfwrite(handle, bytes, length);
}

int sysCRTWrite(const void* bytes, int length) {
    if (length <= 0) return 0;
    if (TrLevels()[TR_AREA_IO] >= 8 && trace(io(8), "sysCRTWrite: %d bytes:\n", length) > 0)
        TrDump(bytes, length, 0);
    return sysfwrite(terminalHandle(), bytes, length);
}

void echoChars(const uint8_t* character) {
    // A length byte of 64 stands for one byte: {64, 'A'} echoes just 'A', while {2, x, y} echoes
    // both x and y.
    const int count = character[0] == 64 ? 1 : character[0];
    if (TextWindow* w = winCurrent()) winPutChar(w, character + 1, count);
    echoToTerminal(character + 1, count);
}

void echoErase(int count) {
    const TerminalSession* t = terminal();
    // Leaves before the window is touched too, so window and terminal stay in step.
    if (t && t->outputSuppressed) return;
    static const uint8_t kBackspace = 8, kBlank = ' ';
    TextWindow* w = winCurrent();
    for (int i = 0; i < count; ++i) {
        // A backspace from column 0 goes to the row above in the window, not on the terminal:
        // there the cursor is placed again.
        const bool wraps = w && w->cursorColumn == 0;
        if (w) winPutChar(w, &kBackspace, 1);
        echoToTerminal(&kBackspace, 1);
        // winPutChar has already moved the window's cursor, so the sum gives the new place:
        // screenRow 2 with cursorRow 4 addresses row 6.
        if (wraps) {
            crtCursorAddr(w->screenRow + w->cursorRow, w->screenColumn + w->cursorColumn);
            termOutBuffer(nullptr, 0);
        }
        if (w) winPutChar(w, &kBlank, 1);
        echoToTerminal(&kBlank, 1);
        if (w) winPutChar(w, &kBackspace, 1);
        echoToTerminal(&kBackspace, 1);
        // `wraps` still tells the column at the start of this round and implies that `w` is set.
        // Only the last erasure places the cursor a second time.
        if (wraps && i + 1 == count) {
            crtCursorAddr(w->screenRow + w->cursorRow, w->screenColumn + w->cursorColumn);
            termOutBuffer(nullptr, 0);
        }
    }
}

int sysIoctlAllowed() {
    const TerminalSession* t = terminal();
    return t && !t->backgroundSession && !t->socketSession && !isBusMode() ? 1 : 0;
}

void ttyReinit() {
    if (!sysIoctlAllowed()) return;
    writeSlot(TS_INIT1);
    writeSlot(TS_INIT2);
}

void closeTerminalOutputFile() {
    TerminalSession* t = terminal();
    // The limit keeps descriptors 0 to 2 open and also catches -1, so a second call does nothing.
    if (!t || t->socketSession || t->terminalHandle <= STDERR_FILENO) return;
    const int handle = t->terminalHandle;
    close(handle);
    // A report handle that names another descriptor keeps its value.
    if (t->reportHandle == handle) t->reportHandle = -1;
    t->terminalHandle = -1;
}

void ttyRestore() {
    const TerminalSession* t = terminal();
    // Unlike sysIoctlAllowed, this lets socket sessions through, so their clients get the reset
    // bytes.
    if (!t || t->backgroundSession || isBusMode()) return;
    const uint8_t* first = nullptr;
    // A definition without the first reset string sends neither of the two.
    if (termSlot(TS_RESET1, &first) <= 0) return;
    writeSlot(TS_RESET1);
    // The second string is held back only when all three hold: no GUI session, systermActive()
    // true, and logic point 92.
    if (t->guiSession || !systermActive() || threadContext().logicPoint != kExitPoint)
        writeSlot(TS_RESET2);
}

void sysTtyInit() {
    ttyReinit();
    if (TerminalSession* t = terminal()) snprintf(t->osName, sizeof t->osName, "%s", "MSDOS");
}

const char* sysftty() {
    const char* configured = getConfigString("kalvo.virtualMachine.vm.public.terminal.id");
    std::string id;
    // An empty setting counts as none.
    if (configured && configured[0]) {
        id = configured;
    } else {
        char hex[32];
        snprintf(hex, sizeof hex, "%lx", thThreadId());
        id = hex;
    }
    // The whole text is normalised first; only the result goes into the id buffer.
    if (!id.empty() && id[0] == '/') id.erase(0, 1);
    // Only the first remaining slash cuts. "/dev/pts/3" becomes "dev/pts/3", then "pts/3", and the
    // loop below makes it "PTS_3".
    const size_t slash = id.find('/');
    if (slash != std::string::npos) id.erase(0, slash + 1);
    if (id.size() > 8) id.erase(0, id.size() - 8);
    for (char& c : id) {
        // isalnum and toupper need a non-negative value, and a plain char may be negative. The
        // limit of 128 keeps the id in ASCII under any locale.
        const unsigned char u = static_cast<unsigned char>(c);
        c = isalnum(u) && u < 128 ? char(toupper(u)) : '_';
    }
    snprintf(tTerminalId, sizeof tTerminalId, "%s", id.c_str());
    trace(TR_AREA_ENV * 16 + 4, "sysftty: terminal id '%s'\n", tTerminalId);
    return tTerminalId;
}
