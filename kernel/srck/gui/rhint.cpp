// The reverse-hint reader and the wait for an expected reverse hint.
#include "kernel/srck/gui/rhint.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/zmbus/zmbus.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/gui/gui_transfer.h"
#include "kernel/srck/gui/tm_import.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"

namespace {
// From this session revision the client answers a command with an 'F' text reply; act() empties
// 'F' texts at revision 20 and below, so the two limits belong together.
constexpr int kCmdReplyRevision = 21;
constexpr int kReplyInputMode = 0x408;
}  // namespace

namespace {

// 16 << 20 is 16,777,216 bytes. A packet that would pass it drops everything gathered so far, so
// that 'b' never imports a model with a hole in it.
constexpr int kModelCap = 16 << 20;  // the gathered "a" packets

// The position of one reading. Bytes come from `source` until `remaining` is 0, then from the
// connection, unless `bufferOnly` is set.
struct Reader {
    const uint8_t* source = nullptr;
    int remaining = 0;
    int used = 0;          // bytes taken from the source
    bool bufferOnly = false;
    bool ranOut = false;   // a buffer-only read went past the end
    int inputMode = 0;
};
// The field readers take no reader argument and share this one, so a second rhint_begin on the
// same thread replaces the position of the first.
thread_local Reader tReader;

// Starts a reading. Input mode -1 means that `buffer` is the whole input and the connection is
// left alone; with any other mode the reading goes on from the connection once `count` bytes are
// used.
void rhint_begin(const uint8_t* buffer, int count, int inputMode) {
    Reader& r = tReader;
    r.source = buffer;
    r.remaining = count > 0 ? count : 0;
    r.used = 0;
    r.ranOut = false;
    r.bufferOnly = inputMode == -1;
    if (!r.bufferOnly) {
        // Clears bit 0x004 and sets 0x400 and 0x008: mode 0x005 becomes 0x409, and 0x408 stays as
        // it is.
        r.inputMode = (inputMode & ~0x004) | 0x408;
        ClientSetLfFilter(0);
    }
}

// Undoes the filter change of rhint_begin. It goes by the current `bufferOnly`, which guiRhint
// sets after an early end so that the scope does not repeat the call.
void rhint_end() {
    if (!tReader.bufferOnly) ClientSetLfFilter(1);
}

// RAII: the reading ends on every way out, the unwinds included.
struct ReadScope {
    ReadScope(const uint8_t* buffer, int count, int mode) { rhint_begin(buffer, count, mode); }
    ~ReadScope() { rhint_end(); }
};

// Reads a fixed-width decimal field from `text` or from the reader. -1 stands for end of input, a
// bad digit and overflow, and is also what the field "-1" gives; a width of 0 gives 0.
int64_t decFrom(int digits, bool fromText, const uint8_t* text, int* badChar) {
    int64_t value = 0;
    bool negative = false;
    bool overflow = false;
    for (int i = 0; i < digits; ++i) {
        const int c = fromText ? text[i] : rhint_getch();
        if (c < 0) return -1;
        // The sign uses up one of the `digits` positions: width 3 reads "-12" as -12.
        if (i == 0 && (c == '-' || c == '+')) {
            negative = c == '-';
            continue;
        }
        if (c < '0' || c > '9') {
            trace(gui(1), "get_dec_num: bad digit 0x%02x\n", c);
            if (badChar && !fromText) *badChar = c;
            // Takes the rest of the field so that the next one starts at its own offset: width 5
            // with a bad second character reads three more.
            for (int k = i + 1; k < digits && !fromText; ++k) rhint_getch();
            return -1;
        }
        // Up to 922337203685477579 another digit still fits, since ten times that plus 9 is below
        // INT64_MAX. After an overflow the loop keeps reading, so the field is consumed whole.
        if (value > (INT64_MAX - 9) / 10) overflow = true;
        if (!overflow) value = value * 10 + (c - '0');
    }
    if (overflow) return -1;
    return negative ? -value : value;
}

// A decN field for a 32-bit receiver: beyond 32 bits it is -1, like a bad digit.
int dec32(int digits) {
    const int64_t v = get_dec_num(digits, nullptr, nullptr);
    return v > INT32_MAX || v < INT32_MIN ? -1 : int(v);
}

// Reads `count` bytes, keeping at most `size` in `out` (a string).
bool readText(std::string* out, int size, int count) {
    // All `count` bytes are consumed even when `out` is full or null, which keeps the following
    // field aligned: size 250 and count 300 keep 250 and read 300. At end of input `out` holds the
    // part that came.
    for (int i = 0; i < count; ++i) {
        const int c = rhint_getch();
        if (c < 0) return false;
        if (out && int(out->size()) < size) out->push_back(char(c));
    }
    return true;
}

void settings(GuiSessionState& s) {
    const int icon = rhint_getch();
    s.iconMenuSuppressed = icon == '0';
    if (s.revision >= 30) {
        const int entries = dec32(3);
        for (int e = 0; e < entries; ++e) {
            const int k0 = rhint_getch(), k1 = rhint_getch();
            const int length = dec32(3);
            // Without a valid length the start of the next entry is unknown, so the remaining
            // entries are given up; those already stored stay.
            if (k0 < 0 || k1 < 0 || length < 0) break;
            std::string value;
            if (!readText(&value, 250, length)) break;
            auto store = [&](char* place, size_t room) {
                snprintf(place, room, "%.*s", int(value.size()), value.data());
            };
            // The value has been consumed by now, so an unknown key is simply skipped. The two
            // flags need exactly "Y" and "S"; any other value clears them.
            if (k0 == 'D' && k1 == 'T') s.displayFlagDT = value == "Y";
            else if (k0 == 'S' && k1 == 'S') s.displayFlagSS = value == "S";
            else if (k0 == 'I' && k1 == 'P') store(s.clientAddress, sizeof s.clientAddress);
            else if (k0 == 'U' && k1 == 'N') store(s.clientUser, sizeof s.clientUser);
            else if (k0 == 'M' && k1 == 'N') store(s.clientMachine, sizeof s.clientMachine);
            else if (k0 == 'C' && k1 == 'V') store(s.clientVersion, sizeof s.clientVersion);
            else if (k0 == 'U' && k1 == 'A') store(s.clientAgent, sizeof s.clientAgent);
        }
    }
    // Set even when the entry list broke off. guiShutdownAct restarts only when both this and
    // `taskInfo` are set.
    s.settings = true;
}

// The fields have no separators and must be read in this order: 10, 10, 2 and 3 characters, then 2
// more for the type from revision 31 on.
void taskInfo(GuiSessionState& s) {
    s.instanceHandle = get_dec_num(10, nullptr, nullptr);
    s.windowHandle = get_dec_num(10, nullptr, nullptr);
    int revision = dec32(2);
    s.clientFlags = dec32(3);
    if (revision == 0) revision = 6;
    int type = 0;
    // Decided by the revision the client announced, before the next line can replace it with 74;
    // otherwise a type field could be read that was not sent.
    if (revision >= 31) type = dec32(2);
    if (type == 3 && !(s.clientFlags & 4)) revision = 74;
    s.clientRevision = revision;
    s.clientType = type;
    // Types without a case, 0 included, are traced and leave `clientKind` at its earlier value.
    // Type 0 is also what a client below revision 31 gets.
    switch (type) {
    case 1: s.clientKind = 2; break;
    case 2: s.clientKind = 3; break;
    case 3: s.clientKind = 4; break;
    case 5: s.clientKind = 5; break;
    default: trace(gui(1), "Invalid client type %d\n", type); break;
    }
    if (GlobalStructure* gs = threadContext().pGS) gs->guiClientType = type;
    s.taskInfo = true;
    trace(gui(1), "guiRhint: GUI_task_info: GUI Client hint protocol rev %d, flags %x\n", revision,
          unsigned(s.clientFlags));
    trace(gui(8), "guiRhint: GUI_task_info: instance %lld, window %lld, type %d\n",
          static_cast<long long>(s.instanceHandle), static_cast<long long>(s.windowHandle), type);
}

// Keeps the first three levels and reads past the others: a count of 5 consumes five two-digit
// numbers. Levels not sent are 0, and so are all three when the count is bad.
void genericReply(GuiSessionState& s) {
    const int count = dec32(2);
    int levels[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const int v = dec32(2);
        if (i < 3) levels[i] = v;
    }
    s.clientLevelA = levels[0];
    s.clientLevelB = levels[1];
    s.clientLevelC = levels[2];
    s.genericReply = true;
}

// The import runs before the end-of-export hint goes out, and `model` is set last, when both are
// done.
void modelImport(GuiSessionState& s, const std::string& text) {
    s.lastModelLength = int64_t(text.size());
    tmImport(text.data(), text.size());
    guiHints(GH_TM_CLIENT_END_EXPORT);
    s.model = true;
}

// One handler for all threads, unlike the reader state; null until guiSetReplyHandler installs
// one.
GuiReplyHandler gReplyHandler = nullptr;

// A method reply "O" (sequence dec5, one value, count dec3, the values) or a property reply "P"
// (sequence dec5, one value): kept as the session's last reply and handed to the pending call.
// "O" answers -1 when its values could not be read whole.
int reply(int code, GuiSessionState& s) {
    GuiReplyRecord r;
    r.code = code;
    r.sequence = dec32(5);
    // Allocated at full size because guiRevHintVariant writes raw bytes, then cut to the bytes it
    // reports as used, which also holds when it fails half way.
    std::string value(size_t(kReplyValueSize), '\0');
    int used = 0;
    const bool valueWhole = guiRevHintVariant(reinterpret_cast<uint8_t*>(value.data()), kReplyValueSize, 1, &used) == 0;
    value.resize(size_t(used));
    r.value = std::move(value);
    r.whole = valueWhole && r.sequence >= 0;
    if (code == 'O') {
        r.count = dec32(3);
        std::string values(size_t(kReplyValuesSize), '\0');
        used = 0;
        // A bad count reads no values; `used` is still 0, so `values` ends up empty and the reply
        // is marked not whole.
        const bool valuesWhole = r.count >= 0 &&
            guiRevHintVariant(reinterpret_cast<uint8_t*>(values.data()), kReplyValuesSize, r.count, &used) == 0;
        values.resize(size_t(used));
        r.values = std::move(values);
        r.whole = r.whole && valuesWhole;
    }
    trace(gui(8), "guiRhint: %s reply, sequence %d, %d values%s\n", code == 'O' ? "method" : "property",
          r.sequence, r.count, r.whole ? "" : " (not read whole)");
    s.replySequence = r.sequence;
    // `r` is moved from here on, so the handler and the return value must use the session's
    // record.
    s.lastReply = std::move(r);
    if (gReplyHandler) gReplyHandler(s.lastReply);
    // A property reply returns 0 even when incomplete; the handler has to look at `whole`.
    return code == 'O' && !s.lastReply.whole ? -1 : 0;
}

// Acts on `code`: the result of the code (keys written into `out`).
int act(int code, uint8_t* out, GuiSessionState& s) {
    (void)out;
    // A positive result is the number of key bytes in `out`, 0 means no key and a negative one a
    // refused hint. 'F' fills `out` but returns 0, because guiRhint copies it by its own length
    // byte.
    switch (code) {
    case 'A':
        taskInfo(s);
        return 0;
    case 'C':
        // A bad number gives -1, which guiWindowCloseAct ignores.
        s.closeRequest = dec32(3);
        s.closePending = true;  // acted on once the reading has ended
        return 0;
    case 'E': {
        s.ddeError = dec32(5);
        const int length = dec32(3);
        std::string text;
        readText(&text, 256, length > 0 ? length : 0);
        snprintf(s.ddeErrorText, sizeof s.ddeErrorText, "%s", text.c_str());
        trace(gui(8), "guiRhint: DDE_RET_LAST_ERROR: error_code %d '%s'\n", s.ddeError, s.ddeErrorText);
        return 0;
    }
    case 'F': {
        const int length = dec32(3);
        std::string text;
        // At most 253 characters are kept, so length byte, text and closing zero take up to 255
        // bytes of the caller's 300.
        readText(&text, 253, length > 0 ? length : 0);
        // The text is cleared only after it was read, so its bytes are consumed at old revisions
        // too and the answer is an empty text.
        if (s.revision <= 20) text.clear();
        out[0] = uint8_t(text.size());
        memcpy(out + 1, text.data(), text.size());
        out[1 + text.size()] = 0;
        return 0;
    }
    case 'G': {
        const int field = dec32(3);
        // The row field grew from 3 to 10 digits at client revision 65. It is read only to reach
        // the click character behind it.
        const int row = s.clientRevision < 65 ? dec32(3) : dec32(10);
        const int click = rhint_getch();
        (void)row;
        if (click < 0) return 0;
        int key = -1;
        switch (click) {
        case '1': key = 244; break;
        case '2': key = 245; break;
        case '0': case '6': key = 243; break;
        // Click '8' gives a key only on a numbered field; with field 0 or a bad number nothing is
        // returned.
        case '8': key = field > 0 ? 243 : -1; break;
        default: break;
        }
        if (key < 0) return 0;
        out[0] = uint8_t(key);
        return 1;
    }
    case 'I':
        settings(s);
        return 0;
    case 'K':
    case 'd': {
        // A file-transfer packet. Read for the C-Library link, only its header is taken: the
        // link reads the encoded bytes itself.
        if (s.streamHeaderOnly) {
            s.streamHeaderLength = 0;
            for (int i = 0; i < 6; ++i) {
                const int c = rhint_getch();
                if (c < 0) break;
                s.streamHeader[s.streamHeaderLength++] = char(c);
            }
            return 0;
        }
        guiStreamReverseHint(code);
        return 0;
    }
    case 'c':
    case 'e':
        guiStreamReverseHint(code);
        return 0;
    case 'D': {
        // A DLL call's reply; the waiting call takes the values (none waits: read and dropped).
        const int status = rhint_getch();
        // Provisional: a value below that cannot be read whole turns success into failure again.
        s.dllSuccess = status == 'S';
        s.dllReturn = get_hex_num(8);
        const int count = dec32(2);
        for (int i = 0; i < count; ++i) {
            const int length = dec32(4);
            if (length < 0 || !readText(nullptr, 0, length)) {
                s.dllSuccess = false;
                break;
            }
        }
        return 0;
    }
    case 'V': {
        const int handle = dec32(5);
        dec32(1);
        const int count = dec32(3);
        dec32(5);
        trace(gui(1), "guiRhint: DDE_RET_ITEM_DATA: Unexpected reverse hint handle %d ignored\n", handle);
        for (int i = 0; i < count; ++i) {
            const int length = dec32(5);
            if (length < 0 || !readText(nullptr, 0, length)) break;
        }
        s.ddeItemsRead = count;
        return 0;
    }
    case 'f':
    case 'g': {
        const int field = dec32(4);
        const int click = rhint_getch();
        trace(gui(4), "guiRhint: %s: fld_no = %d click type = %d\n", code == 'f' ? "PARENT_CLICK" : "CHILD_CLICK",
              field, click);
        if (code == 'f') s.parentClick = field;
        else s.childClick = field;
        out[0] = uint8_t(code == 'f' ? 251 : 252);
        return 1;
    }
    case 'h': {
        int64_t values[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; ++i) values[i] = get_dec_num(10, nullptr, nullptr);
        // The fourth number is on the wire only at this level; otherwise it is not read and stays
        // 0.
        if (guiLvlA3()) values[3] = get_dec_num(10, nullptr, nullptr);
        for (int i = 0; i < 4; ++i) s.pagingInfo[i] = values[i];
        return 0;
    }
    case 'j': {
        // An installed reader takes over the whole layout. Without one, only kind 1 is followed by
        // an id, and other kinds set -1.
        if (GuiRhintReader reader = guiRhintReader(code)) return reader(code, out);
        const int kind = dec32(5);
        s.itemClickId = kind == 1 ? dec32(5) : -1;
        return 0;
    }
    case 'l': {
        const int count = dec32(3);
        s.fieldHeight = dec32(3);
        // The count includes the three digits of the height just read: a count of 10 leaves 7
        // bytes to drop.
        if (count > 3) readText(nullptr, 0, count - 3);
        return 0;
    }
    case 'U': {
        const int command = dec32(3);
        s.clientCommand = command;
        if (command == 617) {
            // the item toggle: the reader finds the item with that object id
            if (GuiRhintReader reader = guiRhintReader(code)) reader(code, out);
            else s.expanderKey = dec32(5);
        }
        // Command 209 becomes a key only while field input is pending; otherwise it is just
        // recorded in `clientCommand`.
        if (command == 209 && s.fieldInputPending) {
            out[0] = 209;
            return 1;
        }
        return 0;
    }
    case 'k':
    case 'm':
    case 'n':
    case 'o':
    case 'N':
        // Read by the modules that own their layouts (item values, events, field texts and
        // clicks, control events); until a reader is installed only the code is taken.
        if (GuiRhintReader reader = guiRhintReader(code)) return reader(code, out);
        return 0;
    case 'L':
        return guiReadLoginBlock(0);
    case 'M': {
        // The initialisers run from left to right, which is the wire order; reordering the names
        // would mix up the fields.
        const int x = dec32(3), y = dec32(3), click = rhint_getch();
        trace(gui(4), "Mouse %s click @ (%d,%d) detected\n",
              click == '0' ? "Single" : click == '1' ? "Double" : "Action", x, y);
        return 0;
    }
    case 'O':
    case 'P':
        return reply(code, s);
    case 'R': {
        const int answer = rhint_getch();
        if (answer == '1') s.queryAnswer = 'Y';
        else if (answer == '2') s.queryAnswer = 'N';
        else if (answer == '3') s.queryCancelled = true;
        else {
            trace(gui(1), "guiRhint: Query reply reverse hint ignored\n");
            return -1;
        }
        return 0;
    }
    case 'S':
        // Clients at other levels send no reason byte, so none may be read. The 1 used instead is
        // nonzero, so that `closeSuppressed` can hold the request back in guiShutdownAct.
        s.shutdownReason = (guiK3LvlB4() || guiK5LvlB4()) ? rhint_getch() : 1;
        s.shutdownPending = true;  // acted on once the reading has ended
        return 0;
    case 'T': {
        // Below revision 52 the number has 2 digits and the length 3; from 52 on they have 8 and
        // 5.
        const bool old = s.revision < 52;
        const int number = dec32(old ? 2 : 8);
        const int length = dec32(old ? 3 : 5);
        std::string text;
        readText(&text, 250, length > 0 ? length : 0);
        s.lastStatus = number;
        seterr(number);
        seterrtext(text.data(), int(text.size()));
        return 0;
    }
    case 'X': {
        const int topicLength = dec32(3);
        std::string topic, command;
        readText(&topic, 256, topicLength > 0 ? topicLength : 0);
        const int commandLength = dec32(5);
        readText(&command, commandLength > 0 ? commandLength : 0, commandLength > 0 ? commandLength : 0);
        s.ddeTopic = topic;
        s.ddeCommand = command;
        trace(gui(8), "guiRhint: GH_DDE_SRV_EXEC_COMMAND: topic '%.*s'\n", int(topic.size()), topic.data());
        return 0;
    }
    case 'Y': {
        const int length = dec32(5);
        std::string text;
        if (length > 0 && !readText(&text, length, length)) return 0;
        // A text of 4095 bytes is imported at once, one of 4096 is added to the gathered model and
        // imported when 'b' arrives.
        if (length >= 4096) {
            // too long for one model hint: the whole text goes through the packet buffer
            s.largeModel += text;
            return 0;
        }
        modelImport(s, text);
        return 0;
    }
    case 'Z':
        return 0;
    case 'a': {
        const int length = dec32(5);
        std::string packet;
        if (length > 0 && !readText(&packet, length, length)) return 0;
        // After an overflow the later packets are still read but not kept, until 'b' clears the
        // flag.
        if (int(s.largeModel.size()) + int(packet.size()) > kModelCap) {
            s.largeModelOverflow = true;
            s.largeModel.clear();
            return 0;
        }
        if (!s.largeModelOverflow) s.largeModel += packet;
        return 0;
    }
    case 'b': {
        // Copied and cleared before the import, so the gathering state is already empty when
        // tmImport and guiHints run.
        const std::string text = s.largeModel;
        const bool dropped = s.largeModelOverflow;
        s.largeModel.clear();
        s.largeModelOverflow = false;
        if (!text.empty() && !dropped) modelImport(s, text);
        else {
            // An empty or dropped model is not imported, but the export is still ended and `model`
            // set as after an import.
            guiHints(GH_TM_CLIENT_END_EXPORT);
            s.model = true;
        }
        return 0;
    }
    case 'i':
        genericReply(s);
        return 0;
    case 'q': {
        const int length = dec32(5);
        std::string id;
        readText(&id, 80, length > 0 ? length : 0);
        const int sequence = dec32(5);
        trace(gui(4), "TransactionId=%s received...\n", id.c_str());
        (void)sequence;
        return 0;
    }
    default:
        trace(gui(1), "guiRhint: bad reverse hint number 0x%02x <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n",
              code & 0xFF);
        // A prefix mismatch at offset 1 also gives -3; callers tell the two apart by `lastCode`,
        // which is 255 for the mismatch and the code itself here.
        return -3;
    }
}

}  // namespace

namespace {
// Indexed by the hint's code character; null where no reader is installed.
GuiRhintReader gReaders[128] = {};
}

// Codes outside 0..127 are ignored, and a null reader removes the installed one.
void guiSetRhintReader(int code, GuiRhintReader reader) {
    if (code >= 0 && code < 128) gReaders[code] = reader;
}
GuiRhintReader guiRhintReader(int code) { return code >= 0 && code < 128 ? gReaders[code] : nullptr; }

// Built on first use, so it can be filled during static initialisation in any order of modules.
GuiLinks& guiLinks() {
    static GuiLinks links;
    return links;
}

namespace {

// Does not return: if the restart link is not set, or comes back, the exception unwinds instead.
[[noreturn]] void restartFunction(int status) {
    if (guiLinks().restart) guiLinks().restart(status);
    throw RestartException{status};
}

std::string trimmedText(const ZMStr* s) {
    if (!s) return {};
    std::string t(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

}  // namespace

// Closes logical screen `ls` by unwinding to it. It may leave by an exception or through the
// restart link, so guiRhint ends its reading before the call.
void guiWindowCloseAct(GuiSessionState& s, int ls) {
    ThreadContext& tc = threadContext();
    if (tc.exiting || ls == -1) return;
    GlobalStructure* gs = tc.pGS;
    LSL* current = gs ? static_cast<LSL*>(gs->fnl.lsl) : nullptr;
    trace(gui(1), "guiRhint: WINCLOSE_REQ, LS no %d\n", ls);
    bool found = false;
    // Walks from the current screen along `lslsv` and stops at the first match. After a match
    // `current` is not null, which the code below relies on.
    for (LSL* l = current; l && !found; l = l->lslsv) {
        trace(gui(3), "  LS %d\n", l->curls);
        found = l->curls == ls;
    }
    if (!found) {
        trace(gui(1), "guiRhint: WINCLOSE_REQ, LS no %d is not an active LS -- ignored\n", ls);
        return;
    }
    if (s.closeSuppressed) {
        if (!s.closeSuppressedText.empty())
            guiHints(GH_EMSG, hintargs::text(s.closeSuppressedText.data(), int(s.closeSuppressedText.size())));
        return;
    }
    // A target is noted only when the request is for a screen other than the current one.
    if (current->curls != ls) s.unwindTarget = ls;
    // Drops at most 7 waiting bytes, the length of one close hint: three of prefix, the code and
    // three digits. The bytes are not examined.
    for (int i = 0; i < 7 && ClientPendingChars() > 0; ++i) readByte();
    intSaveRestore();
    const bool marked = current->curls == s.inputLs;
    // Three ways out: an unmarked screen other than 0 jumps to its level, an unmarked screen 0
    // reports the event and restarts, and a marked one, where `inputLs` is the current screen,
    // only reports and returns.
    if (current->curls != 0 && !marked) throw LevelJump{LevelJump::kLsLevel, 9};
    char insert[64];
    snprintf(insert, sizeof insert, "Thread id:- 0x%lx unwind(%d)", static_cast<unsigned long>(gettid()),
             marked ? 1 : 0);
    evtReport(EVT_WARNING, 0x40000000u, 2, "Unexpected WINCLOSE Request", insert);
    if (!marked) restartFunction(2);
}

void guiShutdownAct(GuiSessionState& s) {
    trace(gui(1), "guiRhint: SHUTDOWN_REQ%s\n",
          s.closeSuppressed ? " -- Ignored: Interrupts/CloseWindow suppressed" : "");
    // Reason 0 passes even while closing is suppressed. Other reasons are refused, with the
    // message only if a text is set and the session is initialised.
    if (s.closeSuppressed && s.shutdownReason != 0) {
        if (!s.shutdownRefusedText.empty() && s.initialised)
            guiHints(GH_EMSG, hintargs::text(s.shutdownRefusedText.data(), int(s.shutdownRefusedText.size())));
        return;
    }
    GlobalStructure* gs = threadContext().pGS;
    const std::string exitFunction = trimmedText(sysVarStr(SV_XFUNCT));
    const std::string running = gs ? trimmedText(gs->fnl.cfunp) : std::string();
    // The exit function is already running, so a further request must not restart it.
    if (!exitFunction.empty() && running == exitFunction) return;
    // Recorded before the conditions below, so the request is remembered even when no restart
    // happens now.
    s.shutdownRequested = true;
    if (s.taskInfo && s.settings && !threadContext().exiting) {
        // The length of one shutdown hint, prefix and code, plus the reason byte at the levels
        // that send it; at most that many waiting bytes are dropped.
        const int pending = (guiK3LvlB4() || guiK5LvlB4()) ? 5 : 4;
        for (int i = 0; i < pending && ClientPendingChars() > 0; ++i) readByte();
        intSaveRestore();
        restartFunction(9);
    }
}

// The single source of bytes for all field readers here. -1 means no byte: past the end of a
// buffer-only reading, which also sets `ranOut`, not connected, or end of input.
int rhint_getch() {
    Reader& r = tReader;
    if (r.remaining > 0) {
        --r.remaining;
        return r.source[r.used++];
    }
    if (r.bufferOnly) {
        r.ranOut = true;
        return -1;
    }
    if (!ClientConnected()) return -1;
    const int c = getNextByte();
    if (c < 0) {
        trace(TR_AREA_IO * 16 + 1, "rhint_getch: end of input\n");
        return -1;
    }
    if (!sockGetNoDump()) trace(TR_AREA_IO * 16 + 10, "rhint_getch: %02x\n", c);
    return c;
}

// Returns 1 on end of input and 0 on success, the reverse of readText. Bytes beyond `size` are
// consumed but not stored.
int rhint_read(uint8_t* buffer, int size, int count) {
    for (int i = 0; i < count; ++i) {
        const int c = rhint_getch();
        if (c < 0) return 1;
        if (buffer && i < size) buffer[i] = uint8_t(c);
    }
    return 0;
}

// With `text` the digits come from there and the reader does not move; `badChar` is then left
// untouched.
int64_t get_dec_num(int digits, const uint8_t* text, int* badChar) {
    return decFrom(digits, text != nullptr, text, badChar);
}

// Takes either letter case: "1F" with 2 digits gives 31. Fifteen digits are sure to fit in the
// result; the DLL reply asks for 8.
int64_t get_hex_num(int digits) {
    int64_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const int c = rhint_getch();
        if (c < 0) return -1;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else {
            trace(gui(1), "get_hex_num: bad hex digit 0x%02x\n", c);
            return -1;
        }
        value = value * 16 + d;
    }
    return value;
}

void guiSetReplyHandler(GuiReplyHandler handler) { gReplyHandler = handler; }

// Turns `count` values from the wire into tagged bytes. Kind 065 has a 3-digit length, 066 a
// 5-digit one, and other kinds are a lone tag byte. "065005hello" is stored as 'A', 5 and the
// text, 7 bytes in all. Returns 0 only if every value was read and stored.
int guiRevHintVariant(uint8_t* buffer, int size, int count, int* used) {
    int at = 0;
    bool fits = true;
    for (int i = 0; i < count; ++i) {
        const int64_t kind = get_dec_num(3, nullptr, nullptr);
        if (kind < 0) {
            fits = false;
            break;
        }
        int64_t length = 0;
        int header = 1;
        if (kind == 65) {
            length = get_dec_num(3, nullptr, nullptr);
            header = 2;
        } else if (kind == 66) {
            length = get_dec_num(5, nullptr, nullptr);
            header = 3;
        }
        if (length < 0) {
            fits = false;
            break;
        }
        // An 'A' value has one length byte, so of 300 characters 255 are kept; the read below
        // still consumes all 300.
        const int keep = kind == 65 && length > 255 ? 255 : int(length);
        // a "B" length holds 16 bits
        const bool tooBig = (kind == 66 && length > 65535) || at + header + keep > size;
        if (fits && tooBig) {
            trace(gui(1), "guiRevHintVariant: Buffer is not big enough to hold the reverse hint variant.\n");
            fits = false;
        }
        // After the first value that does not fit, the later ones are only skipped, even if they
        // are small enough, so that the stream stands behind the whole list.
        if (!fits) {
            if (rhint_read(nullptr, 0, int(length))) break;
            continue;
        }
        buffer[at] = uint8_t(kind == 65 ? 'A' : kind == 66 ? 'B' : kind);
        if (kind == 65) buffer[at + 1] = uint8_t(keep);
        if (kind == 66) {
            // High byte first: a length of 300 is stored as 0x01, 0x2C.
            buffer[at + 1] = uint8_t(keep >> 8);
            buffer[at + 2] = uint8_t(keep);
        }
        if (rhint_read(buffer + at + header, keep, int(length))) {
            fits = false;
            break;
        }
        at += header + keep;
    }
    // Counts only values stored completely, and is set on failure as well.
    if (used) *used = at;
    return fits ? 0 : 1;
}

// With no source buffer the reading starts at the connection. On -1 `out` may already hold the
// first bytes.
int guiReadInput(uint8_t* out, int count) {
    ReadScope scope(nullptr, 0, 0x408);
    return rhint_read(out, count, count) ? -1 : 0;
}

// 255 means that the last call saw a wrong prefix or no code byte.
int guiLastRhintCode() { return guiState().lastCode; }

// Reads one hint: prefix, code, then the fields through act(). A buffer-only call returns the
// bytes used, or -1 if the buffer ends too early. Otherwise the result is act()'s, -1 for input
// ending in the prefix, or -2 to -4 for a prefix mismatch.
int guiRhint(uint8_t* buffer, int count, int inputMode, int keyFlag) {
    (void)keyFlag;
    GuiSessionState& s = guiState();
    trace(gui(10), "guiRhint: entry, %sbuf:\n", inputMode == -1 ? "(no_read), " : "");
    ReadScope scope(buffer, count, inputMode);
    Reader& r = tReader;
    const uint8_t* prefix = hintPrefix();
    for (int i = 0; i < 3; ++i) {
        const int c = rhint_getch();
        if (c < 0) return -1;
        // Bytes that came from the connection are added to `buffer` so that the caller can push
        // them back; it needs room for three bytes even when `count` is 0.
        if (i >= count) buffer[i] = uint8_t(c);
        if (c != prefix[i]) {
            trace(gui(8), "guiRhint: prefix mismatch @ off %d\n", i);
            s.lastCode = 255;
            // Tells how many bytes were taken: a mismatch at offset 0 gives -2, at offset 2 it
            // gives -4, and guiHintReply computes 1 and 3 from them.
            return -(i + 2);
        }
    }
    const int code = rhint_getch();
    if (code < 0) {
        s.lastCode = 255;
        if (r.bufferOnly) {
            trace(gui(8), "guiRhint: incomplete hint ignored:\n");
            return -1;
        }
        return -3;
    }
    s.lastCode = code;
    if (code == 'O') {
        ++s.methodReplies;
        trace(gui(8), "guiRhint: rhint_getch() nRhintMethodReplyCount(%d)\n", s.methodReplies);
    }
    trace(gui(8), "guiRhint: hint %c\n", code);
    // Separate from `buffer`, which may still be the source of unread fields while act() writes
    // its answer.
    uint8_t answer[300];
    const int result = act(code, answer, s);
    if (s.closePending) {
        s.closePending = false;
        // Must be worked out before `bufferOnly` is overwritten below.
        const bool used = r.bufferOnly && !r.ranOut;
        const int usedBytes = r.used;
        // The reading ends before the close is acted on, because that call reads waiting bytes
        // itself and may not come back.
        rhint_end();
        r.bufferOnly = true;
        guiWindowCloseAct(s, s.closeRequest);
        if (used) return usedBytes;
        return 0;
    }
    if (s.shutdownPending) {
        s.shutdownPending = false;
        const bool used = r.bufferOnly && !r.ranOut;
        const int usedBytes = r.used;
        rhint_end();
        r.bufferOnly = true;  // the scope's end has nothing more to do
        guiShutdownAct(s);
        if (used) return usedBytes;
        return 0;
    }
    // The length byte plus 2 covers that byte, the text and the closing zero; "abc" copies 5
    // bytes.
    if (code == 'F' && buffer) memcpy(buffer, answer, size_t(answer[0]) + 2);
    if (code != 'F' && result > 0 && buffer) memcpy(buffer, answer, size_t(result));
    if (r.bufferOnly) {
        // Checked after act(), since the field readers just see -1 at the end of the buffer;
        // whatever act() returned is replaced by -1.
        if (r.ranOut) {
            trace(gui(8), "guiRhint: incomplete hint ignored:\n");
            if (count > 0) TrDump(buffer, count, 0);
            return -1;
        }
        return r.used;
    }
    return result;
}

// Reads hints until the expected one arrives, acting on the others on the way. Returns the result
// of guiRhint, or -1 when the input ends.
int guiHintReply(int expected, int inputMode) {
    GuiSessionState& s = guiState();
    const int wasEnabled = pushbackEnable(0);
    struct Restore {
        int was;
        ~Restore() { pushbackEnable(was); }
    } restore{wasEnabled};
    for (;;) {
        uint8_t buffer[512] = {};
        const int result = guiRhint(buffer, 0, inputMode, 0);
        int pushCount = 0;
        if (result == -1) return -1;
        // From a mismatch at offset 2 the result is -4, which gives 3 bytes to push back, the ones
        // guiRhint left in `buffer`.
        if (result < 0) {
            // A prefix mismatch gives back the bytes read; after an unknown code what follows
            // is input already, and the prefix is not fed again.
            pushCount = s.lastCode == 255 ? -result - 1 : 0;
        } else {
            const int code = s.lastCode;
            // A shutdown request ends any wait. 'K' is also answered by the other transfer codes,
            // 'd' by 'e', and 'O' by any code while a counted method reply has not been taken.
            bool answer = code == expected || code == 'S' ||
                          (expected == 'K' && (code == 'c' || code == 'd' || code == 'e')) ||
                          (expected == 'd' && code == 'e') || (expected == 'O' && s.methodReplies > 0);
            if (answer) {
                // Takes one reply off the count that guiRhint raised; otherwise the next wait for
                // 'O' would end on an unrelated hint.
                if (code == 'O' && s.methodReplies > 0) --s.methodReplies;
                return result;
            }
            // A transaction id may precede the reply, so it is passed over without the trace for
            // unexpected hints.
            if (code == 'q') continue;
            // A positive result is a number of key bytes in `buffer`, for example one byte 244
            // after click '1'; they go back as input.
            pushCount = result > 0 ? result : 0;
        }
        if (TrLevels()[TR_AREA_GUI] > 3 || TrLevels()[TR_AREA_IO] > 7) {
            if (s.lastCode == 255)
                trace(gui(4), "guiHintReply: received data len %d (expecting reverse hint %02x)\n",
                      pushCount, expected);
            else
                trace(gui(4), "guiHintReply: received reverse hint %02x (expecting %02x)\n",
                      s.lastCode, expected);
        }
        if (pushCount > 0) {
            trace(gui(4), "guiHintReply: pushing unexpected data len %d back into input buffer:\n",
                  pushCount);
            pushCharString(buffer, pushCount);
        }
    }
}

// Drops input up to and including a carriage return or line feed. A lost connection or end of
// input ends the wait too, and the caller is not told which it was.
void guiWaitMessageReply() {
    for (;;) {
        if (!ClientConnected()) return;
        const int c = getNextByte();
        if (c < 0 || c == '\r' || c == '\n') return;
    }
}

// Returns 0 when the command was answered and -1 when no usable reply came. `exitCode` is written
// only from a text reply, so callers should set it beforehand.
int guiClientCmdWait(int* exitCode) {
    GuiSessionState& s = guiState();
    if (s.revision < kCmdReplyRevision) {
        // Older clients answer with one input event and no exit code; the exit function's flag,
        // which the input may change, is kept.
        GlobalStructure* gs = threadContext().pGS;
        const int32_t kept = gs ? gs->terminal.sessionFlags & 1 : 0;
        uint8_t event[kRhintBufferSize] = {};
        systinp(1, event, 0, kReplyInputMode, 0);
        if (gs) gs->terminal.sessionFlags = (gs->terminal.sessionFlags & ~1) | kept;
        return 0;
    }
    // The client tells the command's exit code as the decimal text of a text reply.
    uint8_t reply[kRhintBufferSize] = {};
    // `reply` holds a length byte and then the text. Any other hint, or an empty text, counts as
    // failure.
    if (guiRhint(reply, 0, kReplyInputMode, 0) < 0 || s.lastCode != 'F' || reply[0] == 0) return -1;
    const std::string text(reinterpret_cast<const char*>(reply + 1), reply[0]);
    char* end = nullptr;
    const long code = strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "12" is accepted, "12x" is not.
    if (end == text.c_str() || *end != '\0') return -1;
    *exitCode = int(code);
    return 0;
}
