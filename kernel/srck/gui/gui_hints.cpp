// The hint frame, its encoders and writer, the per-session hint state and the common steps of
// guiHints. The payloads are built in hint_payloads.cpp.
#include "kernel/srck/gui/gui_hints.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "kernel/config/config.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/screen_hints.h"
#include "kernel/srck/gui/gui_transfer.h"
#include "kernel/srck/gui/tm_import.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"

namespace {

// Turns one hint request into a framed byte sequence and writes it to the session's terminal
// connection. guiHints checks the mode, starts the GUI on first use, lays down the header with
// guiFrameHeader, lets guiBuildPayload append the payload and passes the total length to
// guiHintSend, which fills in the length bytes and calls guiWriteHint. These steps share the
// thread's tState: its buffer holds the frame under construction, and currentHint and frameWritten
// tell the later steps which hint is running and whether bytes have gone out. The encoders work on
// a place and a remaining room, so payload code can chain them by adding up the returned sizes.
thread_local GuiSessionState tState;
// Set per thread, so a capture diverts only the writes of the thread that asked for it; the sink
// must outlive the capture.
thread_local std::string* tCapture = nullptr;

uint8_t gPrefix[3] = {0x1B, 0x7B, 0x21};
std::once_flag gPrefixOnce;

bool dumpsAsText(int hint) {
    switch (hint) {
    case GH_UMSG: case GH_MSG: case GH_HMSG: case GH_EMSG: case GH_PROMPT: case GH_FUNCT_NAME:
    case GH_BITMAP_NAME: case GH_BITMAP_LABEL: case GH_ABOUT_INFO: case GH_FLD_DATA:
    case GH_EXECUTE_DLL: case GH_INVOKE_DLL:
        return true;
    default:
        // Relies on the DDE hint numbers between these two being contiguous in the hint table.
        return hint >= GH_DDE_DEFINE_SRV_TOPIC && hint <= GH_DDE_EXEC_COMMAND;
    }
}

void rawWrite(const uint8_t* bytes, int count) {
    if (count <= 0) return;
    if (tCapture) {
        tCapture->append(reinterpret_cast<const char*>(bytes), size_t(count));
        return;
    }
    sysCRTWrite(bytes, count);
}

}  // namespace

GuiSessionState& guiState() { return tState; }

// Until the visit-order hints exist only the range is reset.
void guiCaptureWrites(std::string* sink) { tCapture = sink; }

const uint8_t* hintPrefix() { return gPrefix; }

void guiSetPrefixOnce(const char* setting) {
    // The first call uses up the flag even when its setting is null or not exactly one character
    // long; the default byte then stays for the life of the process. Only the middle prefix byte
    // can change.
    std::call_once(gPrefixOnce, [setting] {
        if (setting && strlen(setting) == 1) gPrefix[1] = uint8_t(setting[0]);
    });
}

void guiResetState() {
    GuiSessionState& s = tState;
    // Rebuilding the object in the same storage releases its strings and keeps references from
    // guiState() usable. The buffer pointer is lost here, so guiStateEnd has to come first if a
    // buffer is allocated.
    s.~GuiSessionState();
    new (&s) GuiSessionState();
    guiInitRevHintData();
}

int guiStateStart() {
    GuiSessionState& s = tState;
    guiInstallScreenBuilders();
    // A repeated start keeps the buffer it already has.
    if (!s.buffer) {
        s.buffer = static_cast<uint8_t*>(malloc(kHintBufferSize));
        if (!s.buffer) return -1;
    }
    return 0;
}

int guiStateEnd() {
    GuiSessionState& s = tState;
    // The buffer doubles as the mark of a running GUI: without it the stream and import clean-up
    // below is skipped too, which makes a second call harmless.
    if (!s.buffer) return 0;
    free(s.buffer);
    s.buffer = nullptr;
    guiStreamFree();
    tmImportEnd();
    s.largeModel.clear();
    s.largeModel.shrink_to_fit();
    s.ddeCommand.clear();
    return 1;
}

bool guiModeOn() {
    const GlobalStructure* gs = threadContext().pGS;
    // Both switches must be on; a thread without a global structure counts as off.
    return gs && gs->guiMode != 0 && tState.modeOn;
}

void guiSetModeOn(bool on) {
    tState.modeOn = on;
    if (GlobalStructure* gs = threadContext().pGS) gs->guiMode = on ? 1 : 0;
}

bool guiIsInitialised() { return tState.initialised; }
bool guiHintOutput() { return tState.hintOutput; }
int guiRepActive() { return tState.repActive ? 1 : 0; }

int guiFlushPending(int request) {
    GuiSessionState& s = tState;
    // A request of -1 reads and clears the flag, 0 only reads it, and any other value sets it.
    if (request == -1) {
        const int was = s.flushPending ? 1 : 0;
        s.flushPending = false;
        return was;
    }
    if (request != 0) {
        s.flushPending = true;
        return 1;
    }
    return s.flushPending ? 1 : 0;
}

// ---- encoders -------------------------------------------------------------------------------

namespace {

// The text in the client's code set, at most `room` bytes, into out: its length.
int clientText(const char* text, int length, uint8_t* out, int room) {
    if (!text || length <= 0 || room <= 0) return 0;
    const int client = csClientNumber();
    // Conversion needs two different code sets with both tables present; otherwise, or when
    // csConvert answers null, the bytes are copied as they stand.
    if (client != 99 && client != csSessionNumber() && csClient() && csSession()) {
        int converted = 0;
        const unsigned char* result =
            csConvert(reinterpret_cast<const unsigned char*>(text), length, room, csSession(),
                      csClient(), &converted);
        if (result) {
            if (converted > room) converted = room;
            memmove(out, result, size_t(converted));
            return converted;
        }
    }
    const int n = length < room ? length : room;
    memmove(out, text, size_t(n));
    return n;
}

}  // namespace

int guiPutStr1(uint8_t* place, int length, const char* text, int room) {
    if (room <= 0) return 0;
    // One byte of the room goes to the length, which itself can hold at most 255. With length 400
    // and room 300, 255 bytes are stored (if no conversion changes the size) and 256 is returned.
    int limit = room - 1 < 255 ? room - 1 : 255;
    const int n = clientText(text, length, place + 1, limit);
    // The length is stored after the conversion, because the converted text may differ in size
    // from the original.
    place[0] = uint8_t(n);
    return n + 1;
}

int guiPutStr2(uint8_t* place, int length, const char* text, int room) {
    if (room < 2) return 0;
    const int n = clientText(text, length, place + 2, room - 2 < 65535 ? room - 2 : 65535);
    place[0] = uint8_t(n >> 8);
    place[1] = uint8_t(n);
    return n + 2;
}

int guiAttrWord(int colour, int attribute) {
    int word = 0;
    if (colour & 0x01) word |= 1 << 13;
    if (colour & 0x02) word |= 1 << 12;
    if (colour & 0x04) word |= 1 << 11;
    if (colour & 0x10) word |= 1 << 9;
    if (colour & 0x20) word |= 1 << 8;
    if (colour & 0x40) word |= 1 << 7;
    if (attribute & 0x01) word |= 1 << 6;
    if (attribute & 0x02) word |= 1 << 5;
    if (attribute & 0x04) word |= 1 << 4;
    if (attribute & 0x10) word |= 1 << 3;
    if (attribute & 0x20) word |= 1 << 2;
    // Compares the low three bits of each half, so colour 0x11 gives 0x2000 + 0x200 + 0x04 =
    // 0x2204.
    if (tState.equalColourBit && (colour & 0x07) == ((colour >> 4) & 0x07)) word |= 1 << 2;
    if (attribute & 0x100) word |= 1 << 1;
    if (attribute & 0x200) word |= 1;
    return word;
}

void guiAttrBytes(uint8_t* place, int colour, int attribute) {
    const int word = guiAttrWord(colour, attribute);
    place[0] = uint8_t(word >> 8);
    place[1] = uint8_t(word);
}

void map_to_attrs(uint8_t* place, int index) {
    // These defaults serve an invalid index and encode as the bytes 0x38 0x00.
    int colour = 7, attribute = 0;
    if (index < 0 || index >= kAttrEntries) {
        trace(gui(1), "map_to_attrs: invalid index %d\n", index);
    } else {
        getAttrPair(index, &colour, &attribute);
    }
    guiAttrBytes(place, colour, attribute);
}

// ---- the write --------------------------------------------------------------------------------

void guiWriteHint(const void* data, int count) {
    GuiSessionState& s = tState;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const int threshold = hintInfo(s.currentHint).traceLevel;
    const int level = TrLevels()[TR_AREA_GUI];
    if (count > 0 && level > 7 && level >= threshold && !sockGetNoDump()) {
        int shown = count;
        // At exactly the hint's own trace level a long stream frame is dumped by its first 16
        // bytes only; a higher level shows it whole.
        if (s.currentHint == GH_WRITE_STREAM && count > 128 && level <= threshold) shown = 16;
        trace(gui(threshold), "guiWriteHint: %d bytes\n", count);
        TrDump(bytes, shown, dumpsAsText(s.currentHint) ? 1 : 0);
    }
    if (s.hintOutput && count > 0) {
        if (!s.crNullPad) {
            rawWrite(bytes, count);
        } else {
            static const uint8_t kNul = 0;
            int start = 0;
            // Each CR NUL pair gets one more NUL behind it: 41 0D 00 42 goes out as 41 0D 00, 00,
            // 42. The frame's length bytes are set earlier and do not count the added NULs.
            for (int i = 0; i + 1 < count; ++i) {
                if (bytes[i] == 0x0D && bytes[i + 1] == 0x00) {
                    rawWrite(bytes + start, i + 2 - start);
                    rawWrite(&kNul, 1);
                    start = i + 2;
                    ++i;
                }
            }
            rawWrite(bytes + start, count - start);
        }
    }
    // Set even when output is off or count is 0, so guiHintSend then leaves the length bytes
    // alone.
    s.frameWritten = true;
}

void guiHintSend(uint8_t* frame, int length, int hint) {
    GuiSessionState& s = tState;
    const int threshold = hintInfo(hint).traceLevel;
    if (length < 0) trace(gui(threshold), "guiHint: unimplemented hint number %x <<<<<<<<<<\n", hint);
    if (!s.traceClosed && TrLevels()[TR_AREA_GUI] >= threshold) {
        if (length <= 0 || TrLevels()[TR_AREA_GUI] < 8)
            trace(gui(threshold), "\n");
        else
            trace(gui(threshold), length > 20 ? ":\n" : ":");
    }
    // A negative length marks a hint without an implementation and 0 one with nothing to send;
    // neither writes a frame.
    if (length <= 0) return;
    // The length covers the whole frame, prefix included, high byte first: 300 becomes 01 2C. Once
    // part of the frame has been written, its header is gone and must not be altered.
    if (!s.frameWritten) {
        frame[3] = uint8_t(length >> 8);
        frame[4] = uint8_t(length);
    }
    guiWriteHint(frame, length);
}

void guiFrameHeader(int hint) {
    GuiSessionState& s = tState;
    uint8_t* b = s.buffer;
    memcpy(b, gPrefix, 3);
    b[3] = b[4] = 0;
    // Both method hints go out under one number, while currentHint keeps the requested one for
    // tracing.
    b[5] = uint8_t(hint == GH_INVOKE_SUBSCRIBE_METHOD ? GH_INVOKE_METHOD : hint);
    s.traceClosed = false;
    s.frameWritten = false;
    s.currentHint = hint;
}

int guiHints(int hint, const GuiHintArgs& args) {
    if (!guiModeOn()) return 0;
    GuiSessionState& s = tState;
    if (!s.initialised) {
        if (isBusMode()) return 1;
        guiStartFromHints();
    }
    // Checked again because the start above may have changed the mode or left no buffer.
    if (!guiModeOn() || !s.buffer) return 0;
    if (hint == s.lastHint) {
        ++s.repeatCount;
    } else {
        s.repeatCount = 0;
    }
    s.lastHint = hint;
    const HintInfo& info = hintInfo(hint);
    const int level = TrLevels()[TR_AREA_GUI];
    if (hint == GH_FLD_DEFINE || hint == GH_INPUT || hint == GH_LS_END || hint == GH_FUNCT_NAME)
        trace(gui(info.traceLevel), "\n");
    if (info.family == HintFamily::Bad) {
        trace(gui(0), "guiHint: >>>bad hint #%x>>>\n", hint);
        return 0;
    }
    if (level >= info.traceLevel && hint != GH_REP_SCREEN && hint != GH_ABOUT_INFO &&
        (hint != GH_CLEAR_DATA || level > 10))
        trace(gui(info.traceLevel), "guiHint: %02x='%s'", hint, info.name);
    // The count is 0 for the first of a run, so the wait of 10 ms begins with the 10,001st
    // field-data hint in a row and applies to each one after it; any different hint ends the run.
    if (hint == GH_FLD_DATA && s.repeatCount >= 10000) {
        ++s.throttleWaits;
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // Must precede the builder, which may change the number byte in the header or write parts of
    // the frame itself.
    guiFrameHeader(hint);
    const int length = guiBuildPayload(hint, args);
    guiHintSend(s.buffer, length, hint);
    return 0;
}
