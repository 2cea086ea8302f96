// The byte reader, the pushback buffer, the line input and the interrupt check.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// A trace code packs the area above the low four bits, so a level has to stay below 16 or it would
// run into the area number.
constexpr int io(int level) { return TR_AREA_IO * 16 + level; }
constexpr int gui(int level) { return TR_AREA_GUI * 16 + level; }
constexpr int kInputPoint = 292;

// Input state of one session thread. The pushback buffer is linear, not a ring: unread bytes lie
// from readPos up to writePos, and pushCount equals writePos - readPos. Space in front of readPos
// is reused only after the buffer has run empty or been reset.
struct InputState {
    uint8_t pushback[kPushbackSize] = {};
    int32_t pushCount = 0;
    int32_t readPos = 0;
    int32_t writePos = 0;
    int32_t pushEnabled = 1;
    int32_t saveActive = 0;
    uint8_t save[kIntSaveSize] = {};
    int32_t saveLength = 0;
    int32_t inputTimeout = 0;  // seconds, given to the connection before each line input
    int32_t multibyte = 0;
    int32_t inputAttribute = 0;
};
thread_local InputState tInput;

bool level(int area, int n) { return TrLevels()[area] >= n; }

// Null while the thread has no global structure, which is why callers test the pointer before
// using a field.
TerminalSession* terminal() {
    GlobalStructure* gs = threadContext().pGS;
    return gs ? &gs->terminal : nullptr;
}

bool connectionTerminal() {
    const TerminalSession* t = terminal();
    return (t && t->socketSession) || isBusMode();
}

// A dump of input that obeys the socket layer's no-dump switch.
void dumpInput(int code, const char* header, const void* bytes, int length) {
    // With the switch on, only the byte count reaches the trace, so typed secrets stay out of it.
    if (sockGetNoDump()) {
        trace(code, "%s(%d bytes not shown)\n", header, length);
        return;
    }
    if (trace(code, "%s", header) > 0) TrDump(bytes, length, 0);
}

uint8_t param(int which) { return termDef().params[which]; }

// Erases `count` typed bytes from the screen when echoing.
void eraseTyped(int count, int mode) {
    if ((mode & IM_ECHO) && count > 0) echoErase(count);
}

// Tests whether the INTERRUPT key sequence ends at `position` and answers where it starts, else
// -1. With a 3-byte sequence, position 4 compares bytes 2 to 4 and answers 2, while position 1 is
// too early. An undefined sequence has length 0 and matches nowhere.
int endSequenceAt(const uint8_t* bytes, int position) {
    const uint8_t* seq = nullptr;
    const int length = termSlot(kFnKeyFirstSlot - 1 + kKeyInterrupt, &seq);
    if (length <= 0 || position + 1 < length) return -1;
    const int start = position + 1 - length;
    return memcmp(bytes + start, seq, size_t(length)) == 0 ? start : -1;
}

}  // namespace

int readByte() {
    if (connectionTerminal()) {
        uint8_t byte = 0;
        const int r = ClientRead(&byte, 1);
        return r < 0 ? r : byte;
    }
    return CrtGetCh();
}

// Pushed-back bytes go before new input. While the pushback is disabled its bytes stay where they
// are and are read once it is enabled again.
int getNextByte() {
    int byte;
    if (tInput.pushEnabled && tInput.pushCount > 0) {
        byte = tInput.pushback[tInput.readPos++];
        --tInput.pushCount;
    } else {
        byte = readByte();
    }
    if (level(TR_AREA_IO, 7)) {
        if (sockGetNoDump()) trace(io(7), "getNextByte: (1 bytes not shown)\n");
        else trace(io(7), "getNextByte: 0x%02x\n", byte & 0xFF);
    }
    return byte;
}

// Reads past the pushback buffer, straight from the source, and loops because one read may deliver
// fewer bytes than asked for. After a failure the caller learns only the error, not how many bytes
// were already stored.
int crtReadBytes(void* buffer, int count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int got = 0;
    while (got < count) {
        if (connectionTerminal()) {
            const int r = ClientRead(out + got, count - got);
            if (r < 0) return r;
            got += r;
        } else {
            const ssize_t r = read(0, out + got, size_t(count - got));
            // A signal may break off the read before any data came; that is no failure, so the
            // read is repeated.
            if (r < 0 && errno == EINTR) continue;
            // End of file returns 0 and sets no errno, so it is reported as -EIO.
            if (r <= 0) return r < 0 ? -errno : -EIO;
            got += int(r);
        }
    }
    return got;
}

void pushCharString(const void* bytes, int length) {
    if (!bytes || length <= 0) return;
    if (tInput.pushCount == 0) tInput.readPos = tInput.writePos = 0;
    // Only the room behind writePos counts. After 200 bytes pushed and 199 read, a push of 57 is
    // dropped, since 256 - 200 leaves 56; once the last byte is read, the full 256 are available
    // again.
    if (kPushbackSize - tInput.writePos < length) {
        if (level(TR_AREA_GUI, 1)) {
            trace(gui(1), "pushCharString: buffer full, discarding len %d:\n", length);
            TrDump(bytes, length, 0);
        }
        return;
    }
    memcpy(tInput.pushback + tInput.writePos, bytes, size_t(length));
    tInput.writePos += length;
    tInput.pushCount += length;
}

int pushbackEnable(int on) {
    const int previous = tInput.pushEnabled;
    tInput.pushEnabled = on ? 1 : 0;
    return previous;
}

void pushbackInit() {
    tInput.pushEnabled = 1;
    tInput.pushCount = 0;
    tInput.readPos = tInput.writePos = 0;
}

void pushbackClear() {
    memset(tInput.pushback, 0, sizeof tInput.pushback);
    tInput.pushCount = 0;
    tInput.readPos = tInput.writePos = 0;
}

int pushbackCount() { return tInput.pushCount; }

// Starts a new save and overwrites the previous one. The bytes come through getNextByte, so they
// are taken out of the input until intSaveRestore puts them back.
void intSaveRead(int count) {
    if (count > kIntSaveSize) count = kIntSaveSize;
    tInput.saveActive = 1;
    tInput.saveLength = 0;
    // Only what is waiting: the save never waits for input.
    while (tInput.saveLength < count) {
        const bool waiting = (tInput.pushEnabled && tInput.pushCount > 0) || ClientPendingChars() > 0;
        if (!waiting) break;
        const int byte = getNextByte();
        if (byte < 0) break;
        tInput.save[tInput.saveLength++] = uint8_t(byte);
    }
}

// The saved bytes go behind whatever already waits in the pushback buffer, and are subject to its
// room check. The area is emptied afterwards, so a second call pushes nothing.
void intSaveRestore() {
    if (tInput.saveLength > 0) pushCharString(tInput.save, tInput.saveLength);
    tInput.saveLength = 0;
    tInput.saveActive = 0;
}

void intSaveClear() {
    tInput.saveLength = 0;
    tInput.saveActive = 0;
}

int intSaveLength() { return tInput.saveLength; }

int isCommandChar(int byte) {
    for (int i = 0; i < 8; ++i)
        if (param(TP_COMMANDS + i) == byte) return 1;
    return 0;
}

int sysfinp(int maxLength, uint8_t* buffer, int displayStart, int inputMode, int, int multibyte,
            int displayLength) {
    ThreadContext& tc = threadContext();
    TerminalSession* t = terminal();
    tInput.multibyte = multibyte;
    // backgroundJump throws, so a background session gets no further than this line.
    if (t && t->backgroundSession) backgroundJump(1);
    if (TextWindow* w = winCurrent()) tInput.inputAttribute = w->currentAttr;
    // A start of -5 means five bytes are already in the buffer: typing continues at index 5, and
    // erase and kill can reach those bytes too.
    int pos = displayStart < 0 ? -displayStart : 0;
    // The session's value is multiplied by 60 to give seconds, so 2 becomes 120; a negative value
    // becomes 0.
    tInput.inputTimeout = t && t->functionInputTimeout >= 0 ? t->functionInputTimeout * 60 : 0;
    ClientSetTimeout(tInput.inputTimeout);
    const bool guiSession = t && t->guiSession;
    // A parameter of 0 switches its character off, hence the non-zero tests below; otherwise a
    // zero byte would act as an editing character.
    const uint8_t eoi = param(TP_EOI), erase = param(TP_ERASE), kill = param(TP_KILL);
    int result = 0;
    int ending = -1;  // the CR or end-of-input byte that ended the input
    bool failed = false, raw = false, ended = false;
    int overflow = 0;
    while (!ended) {
        // The first byte tells what came: 255 a failure, 0 nothing, 64 a single byte that is not a
        // character, else the length of the character that follows.
        const uint8_t* ch = termReadChar();
        const int count = ch[0];
        if (count == 255) {
            failed = true;
            break;
        }
        if (count == 0) {
            if (systermActive() || (t && (t->sessionFlags & 2))) {
                failed = true;
                break;
            }
            // Only a background session has the jump point to leave by; an interactive exit
            // function that timed out reads again.
            if (t && (t->sessionFlags & 1) && t->backgroundSession) backgroundJump(10);
            continue;
        }
        const int n = count == 64 ? 1 : count;
        const uint8_t b = ch[1];
        // Tested ahead of the editing characters, so that a raw read gets CR, erase and kill as
        // data.
        if (guiSession && (inputMode & IM_RAW)) {
            memcpy(buffer + pos, ch + 1, size_t(n));
            raw = true;
            result = count == 64 ? ~pos : pos + n;
            break;
        }
        // The ending byte is stored behind the data after the loop, so the buffer needs one byte
        // more than maxLength.
        if (n == 1 && ((eoi && b == eoi) || b == '\r')) {
            ending = b;
            result = pos;
            break;
        }
        if (n == 1 && erase && b == erase) {
            // Here the erase byte is stored and counted in the result, unlike CR, which is stored
            // but not counted.
            if (inputMode & IM_ERASE_ENDS) {
                buffer[pos++] = b;
                result = pos;
                break;
            }
            if (pos > 0) {
                --pos;
                eraseTyped(1, inputMode);
            }
        } else if (n == 1 && kill && b == kill) {
            eraseTyped(pos, inputMode);
            pos = 0;
        } else if (count == 64) {
            buffer[pos] = b;
            // The complement keeps the length and marks the ending: after three typed bytes the
            // odd byte is in buffer[3] and the result is ~3, that is -4.
            result = ~pos;
            break;
        } else {
            // In command mode a one-byte character passes only at position 0 and only if it is a
            // command character; otherwise one-byte characters pass freely and longer ones need
            // IM_MULTIBYTE.
            const bool allowed = (inputMode & IM_COMMAND)
                                     ? count >= 2 || (pos == 0 && isCommandChar(b))
                                     : count == 1 || (inputMode & IM_MULTIBYTE);
            // A character is taken whole or not at all: at position 9 of 10 a two-byte character
            // is refused with the bell.
            if (allowed && ((inputMode & IM_NOLIMIT) || pos + count <= maxLength)) {
                // In a session of width 1 one byte is kept however long the character was, though
                // the limit above is checked with its full length.
                const int stored = csSessionWidth() == 1 ? 1 : count;
                memcpy(buffer + pos, ch + 1, size_t(stored));
                pos += stored;
                if ((inputMode & IM_ECHO) && pos <= displayLength) echoChars(ch);
            } else {
                crtBell();
                if (t && t->overflowCount) overflow += count;
                continue;
            }
        }
        // Tested after a character has been handled, so a buffer already filled to maxLength still
        // waits for one more.
        if ((inputMode & IM_AUTOEND) && pos >= maxLength) {
            result = pos;
            ended = true;
        }
    }
    if (failed) result = kInputFailed;
    if (!raw && !failed && ending >= 0) {
        buffer[pos] = uint8_t(ending);
        if (t) t->lastFunctionKey = 0;
    }
    if (level(TR_AREA_IO, 2) || level(TR_AREA_GUI, 8)) {
        char header[64];
        snprintf(header, sizeof header, "sysfinp: result %d, %d bytes:\n", result, pos);
        dumpInput(level(TR_AREA_IO, 2) ? io(2) : gui(8), header, buffer, pos);
    }
    if (!(inputMode & IM_RAW)) tc.logicPoint = kInputPoint;
    // Refused bytes can replace the result: with 10 bytes accepted and 12 refused it becomes 12,
    // with 3 refused it stays 10. The result may therefore exceed what the buffer holds, and
    // callers must bound their copies.
    if (overflow > 0 && result >= 1 && result <= overflow) result = overflow;
    return result;
}

int systinp(int maxLength, uint8_t* buffer, int displayStart, int inputMode, int multibyte) {
    TerminalSession* t = terminal();
    const int displayLength = maxLength;
    TextWindow* w = winCurrent();
    // Taken before the read, because the echo moves the window's cursor.
    const int startRow = w ? w->cursorRow : 0, startColumn = w ? w->cursorColumn : 0;
    const int r = sysfinp(maxLength, buffer, displayStart, inputMode, 0, multibyte, displayLength);
    // Undoes the complement, so -4 gives 3 typed bytes. The failure value is tested first, as
    // ~(-999) would pass for 998 bytes.
    int typed = r >= 0 ? r : (r == kInputFailed ? 0 : ~r);
    if (r == kInputFailed && t && (t->sessionFlags & 1) &&
        (sockLastErrNo() == -2 || !ClientConnected())) {
        trace(io(1), "systinp: in exit function calling proxit\n");
        zanxit(1);
    }
    if (t && !t->outputSuppressed) {
        if (inputMode & IM_COMMAND) t->commandCharTyped = true;
        if (!t->guiSession && w && typed > 0 && (inputMode & IM_ECHO)) {
            // The echo already showed the text; the window gets it at the input's start. Text
            // read without echo (a secret, a key read) is shown nowhere.
            winSetCursor(w, startRow, startColumn);
            // Clipped to the display length because sysfinp may answer more than the buffer holds.
            crtPut(buffer, typed < displayLength ? typed : displayLength);
        }
    }
    if (t) t->messageLineUsed = false;
    return r;
}

// Looks at the client's unread input by peeking, so normal typing stays in place for the next
// read. Bytes in the pushback buffer are not examined.
void check_int() {
    intSaveClear();
    if (UTBIsKilled()) {
        trace(io(1), "check_int: UTBAmIKilled TRUE\n");
        // The notice is set before zanxit, so a check made while the session is ending returns
        // here instead of starting the exit again.
        if (!UTBKillNoticed()) {
            UTBSetKillNoticed();
            zanxit(1);
        }
        return;
    }
    if (isBusMode() && !ZMCheckStatus()) {
        UTBSetKillNoticed();
        zanxit(1);
    }
    const int pending = ClientPendingChars();
    if (pending == 0) {
        if (level(TR_AREA_IO, 11)) trace(io(11), "check_int: nothing pending\n");
        return;
    }
    if (pending < 0) {
        trace(io(1), "check_int: Telnet Break received\n");
        // Signal 15 stands for a peer that is gone, 2 for a break on a connection that still
        // lives.
        setint(sockLastErrNo() == -2 || !ClientConnected() ? 15 : 2);
        return;
    }
    uint8_t bytes[kIntSaveSize];
    // At most 128 bytes are examined in one call; a sequence that ends beyond them is not seen
    // this time.
    const int look = pending < kIntSaveSize ? pending : kIntSaveSize;
    for (int i = 0; i < look; ++i) bytes[i] = uint8_t(ClientPeekChar(i));
    const TerminalSession* t = terminal();
    const bool guiSession = t && t->guiSession;
    int front = 0;  // bytes at the front already acted on: removed at the end
    for (int p = 0; p < look; ++p) {
        const int start = endSequenceAt(bytes, p);
        if (start >= 0) {
            char header[64];
            snprintf(header, sizeof header, "check_int: INTERRUPT seq detected @+%d; buf:\n", start);
            dumpInput(io(2), header, bytes, look);
            setint(2);
            // Input can be removed only from its front. A 3-byte sequence at offset 0 moves front
            // to 3, and a second one right behind it to 6; one that follows ordinary typing
            // signals the interrupt but stays in the input.
            if (start == front) front = p + 1;
            continue;
        }
        // The hint's letter is its fourth byte, so p must be at least 3 before the three bytes in
        // front of it may be compared.
        if (guiSession && p >= 3 && memcmp(bytes + p - 3, hintPrefix(), 3) == 0 &&
            (bytes[p] == 'C' || bytes[p] == 'S')) {
            trace(io(2), "check_int: reverse hint '%c' detected\n", bytes[p]);
            const int hintStart = p - 3;
            const int used = guiRhint(bytes + hintStart, look - hintStart, -1, 0);
            const bool atFront = hintStart == front;
            trace(io(2), "check_int: %d bytes of hint data @ +%d %sread & discarded\n", used,
                  hintStart, atFront ? "" : "not ");
            if (used > 0) {
                if (atFront) front = hintStart + used;
                // The loop's increment then lands on the first byte after the hint: a 10-byte hint
                // at offset 0 sets p to 9 and the scan goes on at 10, so hint data is not searched
                // for key sequences.
                p = hintStart + used - 1;
            }
        }
    }
    // Done once after the scan, since the offsets used above count from the start of the unread
    // input.
    if (front > 0) ClientDiscard(front);
    if (level(TR_AREA_IO, 2)) {
        char header[48];
        snprintf(header, sizeof header, "check_int: exit: %d bytes:\n", look);
        dumpInput(io(2), header, bytes, look);
    }
}
