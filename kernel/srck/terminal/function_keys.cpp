// Function keys: names, the decoder, the key stacks and the character reader.
#include "kernel/srck/terminal/function_keys.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Length limit of a key match. The decoder compares at most seven bytes, and each of the seven
// rounds may read one byte more, so its array needs this number plus one: the lead byte and seven
// others.
constexpr int kMatchBytes = 7;
// A raw key may have ten bytes, shown as 20 hexadecimal digits. rawKey reads up to an eleventh
// byte just to learn that the sequence is too long, which its array has room for.
constexpr int kRawBytesMax = 10;
constexpr int kHintRoom = 512;

int gui(int level) { return TR_AREA_GUI * 16 + level; }
int io(int level) { return TR_AREA_IO * 16 + level; }

// Indexed by the id itself; the table below starts at id 250, so 250 gives DUMMYKEY and 258
// MOUSE_HOTSPOT. Inserting a name shifts the names of the ids after it.
const char* const kCommandNames[33] = {
    "RET", "HELP", "RIGHT", "LEFT", "DOWN", "UP", "PAGRET", "BACKTAB", "FORWTAB", "CANCEL", "EOD",
    "LINEFEED", "REDRAW", "SELECT", "NEXT", "PREV", "BOTTOM", "TOP", "EXPAND", "EDIT", "ADDM",
    "CHGM", "DELM", "LKPM", "NSRTM", "LDELKY", "DELKY", "INTERRUPT", "CALLEDLS", "invalid",
    "invalid", "LINENO", "invalid",
};
const char* const kHighNames[9] = {
    "DUMMYKEY", "invalid", "TABFIELD", "TABCOL", "MOUSE_CLICK", "MOUSE_DCLICK", "MOUSE_ACTION",
    "MOUSE_VALUE", "MOUSE_HOTSPOT",
};

GlobalStructure* gs() { return threadContext().pGS; }

bool guiSession() {
    const GlobalStructure* g = gs();
    return g && g->terminal.guiSession;
}

// The map entry of id j + 1: its length byte, then the bytes.
const uint8_t* mapEntry(int j) {
    // A zero length byte stands for "no sequence", so callers need no null check: the decoder
    // skips entries of length 0.
    static const uint8_t kEmpty[1] = {0};
    const GlobalStructure* g = gs();
    if (!g) return kEmpty;
    const int slot = kFnKeyFirstSlot + j;
    const uint16_t at = g->terminal.def.slotAt[slot];
    if (at >= kTermPoolSize) return kEmpty;
    const uint8_t* e = g->terminal.def.pool + at;
    // The whole entry, length byte included, has to lie inside the pool; otherwise the key counts
    // as unmapped and the comparison can't run past the pool.
    if (at + 1 + e[0] > kTermPoolSize) return kEmpty;
    return e;
}

void traceBytes(int code, const uint8_t* bytes, int count) {
    if (!TrLevelOn(code)) return;
    char line[3 * 16 + 2];
    for (int at = 0; at < count; at += 16) {
        int n = 0;
        for (int i = at; i < count && i < at + 16; ++i) n += snprintf(line + n, sizeof line - size_t(n), " %02X", bytes[i]);
        trace(code, "%s\n", line);
    }
}

// Text of the input buffer and its length byte.
uint8_t* text(FnKeyInput& in) { return in.buffer + 1; }

// Appends to the text up to the capacity; the excess is traced and dropped.
void addText(FnKeyInput& in, const uint8_t* bytes, int count) {
    // With capacity 10, length 8 and 5 bytes to add, two are taken and three dropped.
    int room = in.capacity - in.length;
    if (room < 0) room = 0;
    const int taken = count < room ? count : room;
    if (taken > 0) memcpy(text(in) + in.length, bytes, size_t(taken));
    if (taken < count) trace(gui(1), "fnkey: %d bytes past the input buffer dropped\n", count - taken);
    in.length = int16_t(in.length + taken);
    in.buffer[0] = uint8_t(in.length);
}

// One more byte of a sequence: the byte, or -999 when the input ended, -1 when nothing came.
int readSequenceByte(const FnKeyInput& in) {
    uint8_t b[8] = {};
    // Echo is masked out whatever the read mode says, so the rest of a key sequence doesn't appear
    // on the screen.
    const int r = sysfinp(1, b, 0, IM_AUTOEND | (in.readMode & ~IM_ECHO), 0, 0, 0);
    if (r == kInputFailed) return kInputFailed;
    // A negative result is the complement of the number of characters typed before a possible key
    // byte. Here ~0 means none, and the byte itself is in b[0], as it is after a plain read of one
    // character.
    if (r == 1 || r == ~0) return b[0];
    return -1;
}

void setFnkeyZero() {
    if (!gs()) return;
    if (ZMNum* n = sysVarNum(SV_FNKEY)) ZMNumSetZero(n);
}

int unknownSequence(FnKeyInput& in, const uint8_t* seq, int count) {
    if (TrLevelOn(io(2)) || TrLevelOn(gui(8))) {
        trace(gui(8), "fnkey: not found, input seq:\n");
        traceBytes(gui(8), seq, count);
    }
    // A lead byte of 128 or more is taken as text of the code set, so the whole sequence joins the
    // input. Lower bytes, such as an unmapped escape sequence, are refused with the bell.
    if (seq[0] >= 128) {
        addText(in, seq, count);
        return 2;
    }
    crtBell();
    termOutBuffer(nullptr, 0);
    setFnkeyZero();
    return 0;
}

// A reverse hint of the GUI client among the bytes read: -1 when it was none, else the result.
int reverseHint(FnKeyInput& in, const uint8_t* seq, int count) {
    if (!guiSession()) return -1;
    uint8_t work[kHintRoom] = {};
    const int given = count < 3 ? count : 3;
    memcpy(work, seq, size_t(given));
    const int r = keyReverseHint(work, given, in.readMode, 1);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // The result counts the text bytes plus one id byte behind them. A result of 5 means text in
    // work[0] to work[3] and the id in work[4].
    const int textBytes = r - 1 < kHintRoom - 1 ? r - 1 : kHintRoom - 1;
    addText(in, work, textBytes);
    const uint8_t id = work[textBytes];
    in.keyId = id == 255 ? 0 : id;
    trace(gui(10), "fnkey: guiRhint returned fkeyid %d (%s), inplen %d, i %d, bptr:\n", in.keyId,
          fnkeyName(in.keyId), in.length, count);
    traceBytes(gui(10), work, r < kHintRoom ? r : kHintRoom);
    return 1;
}

// The double-byte pairing of RIGHT, LEFT, LDELKY and DELKY.
void pairDoubleByte(FnKeyInput& in) {
    // Needed just where a character fills two cells and the cursor keys step by byte; single-byte
    // and UTF-8 sessions keep every key as it is.
    if (csSessionWidth() < 2 || csIsUtf8(csSessionNumber())) return;
    FunctionKeyState& st = functionKeys();
    const int id = in.keyId;
    if (id != FK_RIGHT && id != FK_LEFT && id != FK_LDELKY && id != FK_DELKY) {
        st.pairedId = 255;
        return;
    }
    // Second half of a move: the first RIGHT stored its id here, so the next RIGHT becomes
    // DUMMYKEY and the memory is emptied. A third RIGHT starts afresh.
    if (st.pairedId == id) {
        st.pairedId = 255;
        in.keyId = FK_DUMMY;
        return;
    }
    // Emptied before the window is looked at, so that an early return leaves no old id to swallow
    // a later key.
    st.pairedId = 255;
    const TextWindow* w = winCurrent();
    if (!w || w->cursorRow >= w->rows) return;
    // Cell index in row order: row 2, column 5 of an 80-column window is cell 165. The leftward
    // keys look at the cell before it, hence the test for at > 0.
    const int at = w->cursorRow * w->columns + w->cursorColumn;
    if (id == FK_LEFT || id == FK_LDELKY) {
        if (at > 0 && (w->cells[at - 1] & CELL_WIDE_MASK) == CELL_WIDE_FIRST) st.pairedId = uint8_t(id);
    } else if ((w->cells[at] & CELL_WIDE_MASK) == CELL_WIDE_CONT) {
        st.pairedId = uint8_t(id);
    }
}

int bytesWaiting() {
    // A negative count from the client is treated as nothing waiting, so it can't cancel out
    // pushed-back bytes.
    const int client = ClientPendingChars();
    return pushbackCount() + (client > 0 ? client : 0);
}

int rawKey(FnKeyInput& in, uint8_t lead) {
    uint8_t seq[kRawBytesMax + 2] = {lead};
    int count = 1;
    // Takes just the bytes that are already waiting, since a raw key has no map entry that would
    // tell where it ends.
    while (bytesWaiting() > 0 && count <= kRawBytesMax) {
        const int b = readSequenceByte(in);
        if (b == kInputFailed) return 0;
        if (b < 0) break;
        seq[count++] = uint8_t(b);
        // The last three bytes are tested after each read, because a reverse hint may begin behind
        // other bytes. Those earlier bytes don't reach the text if the hint is accepted.
        if (guiSession() && count >= 3 && seq[count - 3] == 0x1B && seq[count - 2] == '{' &&
            seq[count - 1] == '!') {
            const int r = reverseHint(in, seq + count - 3, 3);
            if (r >= 0) return r;
        }
    }
    const int digits = 2 * count;
    // Checked before anything is written, as each byte needs two characters of the buffer.
    if (count > kRawBytesMax || digits > in.capacity) return unknownSequence(in, seq, count);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        // Writing from the start of the text is right because decode calls this method just when
        // no text precedes the key. The bytes 1B 5B 41 become "1B5B41", length 6.
        text(in)[2 * i] = uint8_t(kHex[seq[i] >> 4]);
        text(in)[2 * i + 1] = uint8_t(kHex[seq[i] & 15]);
    }
    in.length = int16_t(digits);
    in.buffer[0] = uint8_t(digits);
    in.rawKeys = false;
    return 1;
}

int decode(FnKeyInput& in) {
    trace(gui(10), "fnkey: entry, inplen %d, len %d%s\n", in.length, in.buffer ? in.buffer[0] : 0,
          in.rawKeys ? ", _fnkinp" : "");
    // A negative length is the decoder's precondition: its size is the place of the lead byte,
    // which must lie within the capacity.
    if (!in.buffer || in.length >= 0 || -in.length > in.capacity) return 0;
    const int position = -in.length;  // the lead byte's place, counted from 1
    const uint8_t lead = text(in)[position - 1];
    // Takes the lead byte out of the text. With "AB" typed before the key, length -3 gives
    // position 3, lead text[2] and a remaining length of 2.
    in.length = int16_t(position - 1);
    in.buffer[0] = uint8_t(in.length);
    if (in.rawKeys) {
        if (in.length == 0) return rawKey(in, lead);
        const int r = reverseHint(in, &lead, 1);
        return r >= 0 ? r : unknownSequence(in, &lead, 1);
    }
    uint8_t seq[kMatchBytes + 1] = {lead};
    int count = 1;
    // The terminal's INTERRUPT key, whose sequence the interrupt check no longer sees once its
    // lead byte has been read here: the session is interrupted.
    const uint8_t* interrupt = nullptr;
    // Id n sits in slot kFnKeyFirstSlot - 1 + n, the same rule as in mapEntry, where j is the id
    // less one.
    const int interruptLength = termSlot(kFnKeyFirstSlot - 1 + kKeyInterrupt, &interrupt);
    for (int round = 0; round < kMatchBytes; ++round) {
        bool partial = false;
        // Compares as many bytes as both have. A three-byte sequence is partial after one and two
        // bytes and complete after three.
        if (interruptLength > 0 && memcmp(interrupt, seq, size_t(std::min(count, interruptLength))) == 0) {
            if (interruptLength <= count) {
                trace(io(2), "fnkey: INTERRUPT seq read\n");
                setint(2);
                intchk();
                return 0;
            }
            partial = true;
        }
        // A complete entry wins at once, even if a longer one begins with the same bytes; between
        // equal entries the lowest id wins. Ids from the map start at 1, so RET (0) can't come
        // from here.
        for (int j = 0; j < kFnKeyCount; ++j) {
            const uint8_t* e = mapEntry(j);
            const int n = e[0];
            if (n == 0) continue;
            if (n <= count) {
                if (memcmp(e + 1, seq, size_t(n)) == 0) {
                    in.keyId = uint8_t(j + 1);
                    if (TrLevelOn(gui(8))) {
                        trace(gui(8), "fnkey: fkeyid = %d (%s), input seq:\n", in.keyId, fnkeyName(in.keyId));
                        traceBytes(gui(8), seq, count);
                    }
                    pairDoubleByte(in);
                    return 1;
                }
            } else if (memcmp(e + 1, seq, size_t(count)) == 0) {
                partial = true;
            }
        }
        // Another byte is read just while some entry could still match; reading on without one
        // would wait for input that belongs to the next key.
        if (!partial) break;
        const int b = readSequenceByte(in);
        // The input ended inside a sequence: result 0 without the bell, as nothing was refused.
        if (b == kInputFailed) return 0;
        if (b < 0) break;
        seq[count++] = uint8_t(b);
    }
    // The map goes first, so a mapped sequence is not offered to the client's hint decoder.
    const int r = reverseHint(in, seq, count);
    if (r >= 0) return r;
    return unknownSequence(in, seq, count);
}

// Fails the session's input: the session ends (a failed read inside a character).
[[noreturn]] void endSessionInput() {
    if (isBusMode()) ZMBsendStatus(-1, 0, 0);
    sysexit(1);
}

}  // namespace

FunctionKeyState& functionKeys() {
    thread_local FunctionKeyState state;
    return state;
}
FnKeyInput& fnkeyInput() { return functionKeys().input; }
UfkeyDef* ufkeyTable() { return functionKeys().ufkeys; }

int fnkey() {
    FnKeyInput& in = fnkeyInput();
    // The flag is restored just if it was clear on entry; a caller such as crtMoveWindow may have
    // set it for itself. During a paging command it stays set.
    const bool setKeyInput = !in.keyInput;
    in.decoding = true;
    if (setKeyInput) in.keyInput = true;
    const int r = decode(in);
    in.decoding = false;
    if (setKeyInput && !in.pagingCommand) in.keyInput = false;
    return r;
}

const char* fnkeyName(int id) {
    thread_local char name[16];
    if (id >= 0 && id <= 32) return kCommandNames[id];
    if (id >= FK_UFKEY1 && id <= FK_UFKEY200) {
        snprintf(name, sizeof name, "UFKEY%d", id - 32);
        return name;
    }
    if (id >= 250 && id <= 258) return kHighNames[id - 250];
    return "invalid";
}

// ---- key stacks -----------------------------------------------------------------------------

void fnkStackPush(int id, int selector) {
    KeyStacks& s = functionKeys().stacks;
    uint8_t* stack = selector == 1 ? s.logic : s.internal;
    int32_t& count = selector == 1 ? s.logicCount : s.internalCount;
    if (count >= kKeyStackSize) return;
    // The count is the next free place, so the top of a stack is at count - 1. Ids are cut to
    // eight bits.
    stack[count++] = uint8_t(id);
}

int fnkStackPop(uint8_t* id) {
    KeyStacks& s = functionKeys().stacks;
    uint8_t value = 0;
    int r = 0;
    // Internal ids go before logic ids, so keys queued by the input code run ahead of those a
    // logic has left.
    if (s.internalCount > 0) {
        value = s.internal[--s.internalCount];
        r = 2;
    } else if (s.logicCount > 0) {
        value = s.logic[--s.logicCount];
        // Popping three logic ids leaves this at 1, 1 and then 0.
        s.logicPending = s.logicCount > 0 ? 1 : 0;
        r = 1;
    } else {
        s.logicPending = 0;
    }
    if (id) *id = value;
    return r;
}

int fnkStackCount() {
    const KeyStacks& s = functionKeys().stacks;
    return uint8_t(s.internalCount + s.logicCount);
}

void fnkStackClear() {
    KeyStacks& s = functionKeys().stacks;
    s.internalCount = s.logicCount = 0;
    s.logicPending = 0;
}

int fnkStackDrained() {
    const KeyStacks& s = functionKeys().stacks;
    // The pending flag changes in pop and clear, not in push, so freshly pushed logic ids don't
    // count here until the first of them is popped.
    return s.logicPending && s.internalCount == 0 ? 1 : 0;
}

// ---- character reader -----------------------------------------------------------------------

const uint8_t* termReadChar() {
    FunctionKeyState& st = functionKeys();
    uint8_t* out = st.readBuffer;
    out[0] = 1;
    const int byte = getNextByte();
    if (byte >= 0) {
        out[1] = uint8_t(byte);
        int count = csCharClass(uint8_t(byte), csClientNumber());
        const GlobalStructure* g = gs();
        // On a console, class 64 bytes from 32 up, and 15 and 21, are taken as one-byte characters
        // instead of control bytes.
        if (count == 64 && g && g->terminal.def.kind == kKindConsole && (byte >= 32 || byte == 15 || byte == 21))
            count = 1;
        // Keeps the count within the three bytes that the four-byte buffer has behind its count
        // byte.
        if (count != 64 && (count < 1 || count > 3)) count = 1;
        if (count != 64 && count > 1) {
            for (int i = 1; i < count; ++i) {
                const int next = getNextByte();
                if (next < 0) endSessionInput();
                out[1 + i] = uint8_t(next);
            }
        }
        if (count != 64 && csClient() != csSession()) {
            int length = 0;
            const unsigned char* converted = csConvert(out + 1, count, 3, csClient(), csSession(), &length);
            // The converted form may differ in length, so the count is taken from it. An empty or
            // overlong result leaves the client's bytes in place.
            if (converted && length > 0 && length <= 3) {
                memcpy(out + 1, converted, size_t(length));
                count = length;
            }
        }
        out[0] = uint8_t(count);
        return out;
    }
    GlobalStructure* g = gs();
    if (byte == -2) {
        if (g) g->terminal.inputTimedOut = 1;
        out[0] = 0;
        intchk();
        return out;
    }
    if (isBusMode()) ZMBsendStatus(-1, 0, 0);
    ThreadContext& tc = threadContext();
    const bool endInput = g && (g->terminal.sessionFlags & 3);
    // The exit road needs the function level's exit point: before it is set up (the log-on) the
    // input just fails. So does the exit function's own input: it runs already, and the line
    // input ends the session when the connection is gone.
    if (g && !systermActive() && !endInput && getExitSig() == 0 && !tc.clientStartup && !st.logonPhase &&
        jumpArmed(LevelJump::kFunctionExit)) {
        // The name has to be in place before the jump, which leaves this method.
        ZMStr* next = sysVarStr(SV_LFUNCT);
        const ZMStr* exitName = sysVarStr(SV_EFUNCT);
        if (next && exitName) ZMStrAssign(next, exitName);
        levelJump(LevelJump::kFunctionExit, 2);
    }
    out[0] = 255;
    return out;
}

bool waitForReturn() {
    for (;;) {
        uint8_t buffer[kHintRoom] = {};
        UTBSetStatus(UTB_STATUS_TERMINAL_INPUT, nullptr);
        intchk();
        const int r = systinp(0, buffer + 1, 0, 0, 0);
        UTBSetStatus(UTB_STATUS_RUNNING, nullptr);
        // A completed read and a failed one both answer true; on a lost connection the caller
        // would otherwise show its message forever.
        if (r >= 0 || r == kInputFailed) return true;
        FnKeyInput& in = fnkeyInput();
        // The message may interrupt a field's input, so the whole input state is saved while the
        // decoder works on the local buffer, and put back before that buffer goes away.
        const FnKeyInput saved = in;
        // With r = -4, three characters were typed and the fourth byte may start a key, so the
        // length handed to the decoder is -4.
        const int typed = ~r;
        buffer[0] = uint8_t(typed + 1);
        in.buffer = buffer;
        in.capacity = kHintRoom - 1;
        in.length = int16_t(-(typed + 1));
        const int k = fnkey();
        // Read before the saved state is put back, which overwrites the id.
        const uint8_t id = in.keyId;
        in = saved;
        // Mapped keys other than RET are ignored and the wait goes on; results 0 and 2 are
        // refused.
        if (k == 1) {
            if (id == FK_RET) return true;
            continue;
        }
        keyRefused();
        return false;
    }
}
