// The payload builders of guiHints, one per family of the hint table.
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "kernel/base/layout.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/screen_hints.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Turns a hint number and its arguments into a frame in the session's buffer, the payload
// following a six-byte header. guiBuildPayload first checks the client's protocol revision, then
// picks the builder by the hint's family. The result is the whole frame's length, header included,
// or 0 when there is nothing left for the caller to send, because the hint was suppressed,
// deferred or already written here. Builders share the GuiSessionState, which remembers what the
// client was last told, so several of them both read and update it: calling one is not free of
// side effects even when it returns 0.
constexpr int kPayload = 6;

// A bounded writer over the frame. `at` counts from the start of the frame, so it is also the
// frame's length so far. What does not fit is dropped or cut without an error, and the builders
// are not told.
struct Cursor {
    uint8_t* frame;
    int at = kPayload;
    int room() const { return kHintBufferSize - at; }
    void byte(int value) {
        // Only the low eight bits go out: -1 becomes 0xFF.
        if (room() > 0) frame[at++] = uint8_t(value);
    }
    void number16(int value) {
        // High byte first, and both bytes or neither: 300 goes out as 01 2C.
        if (room() >= 2) {
            frame[at++] = uint8_t(value >> 8);
            frame[at++] = uint8_t(value);
        }
    }
    void text1(const char* text, int length) { at += guiPutStr1(frame + at, length, text, room()); }
    void text2(const char* text, int length) { at += guiPutStr2(frame + at, length, text, room()); }
    void raw(const void* bytes, int length) {
        const int n = length < room() ? length : room();
        if (n > 0) memcpy(frame + at, bytes, size_t(n));
        if (n > 0) at += n;
    }
};

// Stored payloads belong to the thread that set them, while the builder functions in gBuilders are
// shared by all threads.
thread_local std::map<int, std::string> tBuilderPayloads;
GuiPayloadBuilder gBuilders[kHintCount] = {};

bool belowRevision(int hint) {
    // A negative revision in the hint table means no client qualifies. A revision of 0 means no
    // requirement; guiBuildPayload tests for that before calling this.
    const int needed = hintInfo(hint).revision;
    return needed < 0 || guiState().revision < needed;
}

// Writes the frame now (the message hints, GH_FUNCT_NAME, GH_WRITE_STREAM): length into the
// header, the write, and 0 so that guiHintSend writes nothing more.
int writeNow(Cursor& c) {
    // The length counts the header too and is stored high byte first.
    c.frame[3] = uint8_t(c.at >> 8);
    c.frame[4] = uint8_t(c.at);
    guiHintSend(c.frame, c.at, guiState().currentHint);
    guiState().traceClosed = true;
    return 0;
}

// Keeps a signed value within one byte, so that 300 is sent as 127 instead of wrapping to 44.
int clampByte(int value) { return value < -128 ? -128 : value > 127 ? 127 : value; }

// Sends a message, or clears the one shown when the length is -1; other negative lengths are
// ignored. The frame is written here instead of being returned, because the client must have the
// message before the kernel starts to wait for its reply.
int message(int hint, const GuiHintArgs& a, Cursor& c) {
    GuiSessionState& s = guiState();
    int length = a.length[0];
    const char* text = a.text[0];
    int display = hint == GH_UMSG ? a.n[0] : 0;
    int trailing = hint == GH_UMSG ? a.n[1] : 0;
    const bool clearing = length == -1;
    if (clearing) {
        // With no message on the screen there is nothing to clear, so no frame is sent. Otherwise
        // the clearing goes out as an empty GH_UMSG.
        if (!s.messageShown) return 0;
        s.messageShown = false;
        hint = GH_UMSG;
        length = 0;
        display = 0;
        trailing = 0;
    } else if (length < 0) {
        return 0;
    }
    bool await = false;
    if ((hint == GH_MSG || hint == GH_EMSG) && length > 0) {
        await = true;
        // With replies suppressed the message becomes a GH_UMSG, which is not waited for.
        if (s.messageReplySuppressed) {
            hint = GH_UMSG;
            display = 0;
            await = false;
        } else if (hint == GH_MSG && length > 80) {
            // A GH_MSG of 81 bytes or more changes its hint, but `await` stays set: the reply is
            // still waited for. One of 80 bytes goes out unchanged.
            hint = GH_UMSG;
            display = -1;
        }
    }
    // The hint may have changed above, so the code in the header is set again.
    c.frame[5] = uint8_t(hint);
    trace(gui(4), " '%.*s'", length < 80 ? length : 80, text ? text : "");
    if (hint == GH_UMSG) {
        c.byte(clampByte(display));
        c.text2(text, length);
        if (s.revision >= 66) c.byte(trailing);
    } else {
        c.text2(text, length);
    }
    writeNow(c);
    // An empty message that is not a clear still counts as shown, so a later clear is sent for it.
    s.messageShown = !clearing;
    if (await) {
        trace(gui(4), "guiHint: waiting for MSG/EMSG reply\n");
        guiWaitMessageReply();
    }
    return 0;
}

const char* const kFlushReasons[] = {
    "terminal input", "prompt input", "longjmp restart", "longjmp fnexit", "LS 1 (function) exit",
    "clear lock msg (sysfrd)", "lscall with visit", "lscall exit with visit",
    "lscall exit,clrcrt/dpyfrm", "Error message", "Status message", "User message",
};

// Declared early because flush sends a pending status line through it.
int statusLine(const GuiHintArgs& a, Cursor& c);

int flush(int reason, Cursor& c) {
    GuiSessionState& s = guiState();
    // Reasons 2, 3, 5 and 8, and those outside 0 to 13, are traced but not sent.
    const bool sent = reason >= 0 && reason <= 13 && reason != 2 && reason != 3 && reason != 5 &&
                      reason != 8;
    // A deferred status line goes out first, even when the flush itself is suppressed. It is built
    // in the same buffer, so the flush header has to be written again afterwards; `c` still stands
    // at the start of the payload because the line has its own cursor.
    if (s.statusPending) {
        GuiHintArgs none;
        none.length[0] = -1;
        guiFrameHeader(GH_STATLINE_TEXT);
        Cursor line{c.frame};
        guiHintSend(c.frame, statusLine(none, line), GH_STATLINE_TEXT);
        guiFrameHeader(GH_FLUSH);
    }
    const char* text = reason >= 0 && reason < 12 ? kFlushReasons[reason] : "????";
    trace(gui(5), " [reason: %s]%s", text, sent ? "" : " -- suppressed");
    if (!sent) return 0;
    c.byte(reason == 7 ? 1 : 0);
    s.flushPending = false;
    return c.at;
}

// A length of 0 or more records a new status line; a negative one sends the line recorded earlier.
// Text is only stored and waits for the next flush, so of several lines set between two flushes
// the last one wins. An empty line is not deferred: it falls through and is sent at once.
int statusLine(const GuiHintArgs& a, Cursor& c) {
    GuiSessionState& s = guiState();
    if (a.length[0] >= 0) {
        // Longer text is cut to leave one byte of statusText free.
        const int n = a.length[0] < int(sizeof s.statusText) - 1 ? a.length[0]
                                                                 : int(sizeof s.statusText) - 1;
        s.statusRow = a.n[0];
        s.statusColumn = a.n[1];
        s.statusLength = n;
        if (n > 0 && a.text[0]) memcpy(s.statusText, a.text[0], size_t(n));
        s.statusPending = true;
        trace(gui(8), " (%d,%d,%d,%.*s)%s", s.statusRow, s.statusColumn, n, n, s.statusText,
              n > 0 ? " [Deferred]" : "");
        if (n > 0) return 0;
    } else {
        if (!s.statusPending) return 0;
        trace(gui(8), " Flush (%d,%d,%d %.*s)", s.statusRow, s.statusColumn, s.statusLength,
              s.statusLength > 0 ? s.statusLength : 0, s.statusText);
    }
    // From revision 45 the client gets the text without its position; an older one gets row,
    // column and a zero byte without the text.
    if (s.revision >= 45) {
        c.text1(s.statusText, s.statusLength);
    } else {
        c.byte(s.statusRow);
        c.byte(s.statusColumn);
        c.byte(0);
    }
    s.statusPending = false;
    s.statusLength = -1;
    return c.at;
}

// Writes the data as a run of frames, bypassing the cursor: eight bytes from the buffer, then the
// data straight from the caller's memory. The 8 is the header plus a two-byte count, so a part of
// 10 bytes makes a frame length of 18.
int writeStream(const GuiHintArgs& a, Cursor& c) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(a.text[0]);
    int left = a.length[0] > 0 ? a.length[0] : 0;
    trace(gui(9), " len %ld:", long(left));
    // The test comes last, so an empty write still sends one frame with a count of 0.
    do {
        const int part = left < kMaxWriteStream ? left : kMaxWriteStream;
        const int frameLength = 8 + part;
        guiFrameHeader(GH_WRITE_STREAM);
        c.frame[3] = uint8_t(frameLength >> 8);
        c.frame[4] = uint8_t(frameLength);
        c.frame[6] = uint8_t(part >> 8);
        c.frame[7] = uint8_t(part);
        guiWriteHint(c.frame, 8);
        if (part > 0) guiWriteHint(data, part);
        data += part;
        left -= part;
    } while (left > 0);
    guiState().traceClosed = false;
    return 0;
}

// Sends the function name with a window title. A title given by the caller is used and remembered;
// without one the remembered title is repeated, and the default stands in when there is none or
// the function name is empty. A suppressed title is sent as empty text with a flag, which clients
// below revision 66 do not get, so for them the whole hint is dropped.
int functionName(const GuiHintArgs& a, Cursor& c) {
    GuiSessionState& s = guiState();
    if (s.revision < 66 && s.titleSuppressed) return 0;
    const char* title = nullptr;
    int titleLength = 0;
    if (a.text[1]) {
        if (s.titleSuppressed) {
            title = "";
        } else {
            title = a.text[1];
            titleLength = a.length[1];
            // Just the remembered copy is cut to the size of s.title; the title sent now keeps its
            // given length.
            const int keep = titleLength < int(sizeof s.title) - 1 ? titleLength : int(sizeof s.title) - 1;
            memcpy(s.title, title, size_t(keep > 0 ? keep : 0));
            s.title[keep > 0 ? keep : 0] = 0;
        }
    } else if (a.length[0] <= 0 || !s.title[0]) {
        title = "KAL-VO";
        titleLength = 6;
    } else {
        title = s.title;
        titleLength = int(strlen(s.title));
    }
    c.text1(a.text[0], a.length[0]);
    c.text1(title, titleLength);
    if (s.revision >= 66) c.byte(s.titleSuppressed ? 1 : 0);
    // This frame must leave before guiHints runs, as the next hint is built in the same session
    // buffer.
    writeNow(c);
    guiHints(GH_ABOUT_INFO);
    return 0;
}

// Builds the about text, but only when company, operator or terminal differ from those last sent.
// A change of revision, levels or deployment alone does not send it again.
int about(const GuiHintArgs& a, Cursor& c) {
    GuiSessionState& s = guiState();
    // Room for 3, 32 and 8 characters and the terminator. Longer values are cut by snprintf before
    // the comparison, so operator ids that differ only after the 32nd character count as equal.
    char company[4] = {}, op[33] = {}, term[9] = {};
    // The session's @COMP, @OPR and @TERM unless the caller gives the texts.
    auto variable = [](int number, const std::string& fallback) {
        // The fallback is used when the variable or its text is absent. A variable made up of
        // blanks is trimmed to an empty string and does not fall back.
        const ZMStr* v = sysVarStr(number);
        if (!v || !zmlayout::strText(v)) return fallback;
        std::string t(zmlayout::strText(v), size_t(zmlayout::strLength(v)));
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    snprintf(company, sizeof company, "%s", a.text[0] ? a.text[0] : variable(SV_COMP, s.company).c_str());
    snprintf(op, sizeof op, "%s", a.text[1] ? a.text[1] : variable(SV_OPR, s.operatorId).c_str());
    snprintf(term, sizeof term, "%s", a.text[2] ? a.text[2] : variable(SV_TERM, s.terminalId).c_str());
    if (s.aboutValid && strcmp(company, s.aboutCompany) == 0 && strcmp(op, s.aboutOperator) == 0 &&
        strcmp(term, s.aboutTerminal) == 0)
        return 0;
    // \x01 ends a line of the text, so two in a row leave a blank line.
    std::string text = std::string("Kernel Version ") + kKernelVersionText + " (" +
                       kKernelBuildStamp + ")\x01";
    text += std::string("Kernel Service: ") + s.serviceName + "\x01\x01";
    text += std::string("Company/division code: ") + company + "\x01";
    text += std::string("Operator-id: ") + op + "\x01";
    text += std::string("Terminal-id: ") + term + "\x01";
    text += std::string("Deployment-id: ") + (s.deploymentId.empty() ? std::string("Unknown") : s.deploymentId) +
            "\x01\x01";
    char levels[96];
    snprintf(levels, sizeof levels, "Hint protocol rev %d v7 level %d v8 level %d v9 level %d",
             s.revision, s.levelA, s.levelB, s.levelC);
    text += levels;
    c.text2(text.data(), int(text.size()));
    // The shortened values are remembered, so the next comparison is like with like.
    memcpy(s.aboutCompany, company, sizeof company);
    memcpy(s.aboutOperator, op, sizeof op);
    memcpy(s.aboutTerminal, term, sizeof term);
    s.aboutValid = true;
    return c.at;
}

int dde(int hint, const GuiHintArgs& a, Cursor& c) {
    // A negative count is treated as an empty list.
    const int count = a.itemCount > 0 ? a.itemCount : 0;
    switch (hint) {
    case GH_DDE_DEFINE_SRV_TOPIC:
    case GH_DDE_SET_SRV_TOPIC_DATA:
        c.text1(a.text[0], a.length[0]);
        c.number16(count);
        for (int i = 0; i < count; ++i) {
            // Defining a topic lists names from `items`; setting its data takes `values`, written
            // in the text2 form.
            const GuiText& t = hint == GH_DDE_DEFINE_SRV_TOPIC ? a.items[i] : a.values[i];
            if (hint == GH_DDE_DEFINE_SRV_TOPIC) c.text1(t.text, t.length);
            else c.text2(t.text, t.length);
        }
        return c.at;
    case GH_DDE_REQ_ITEM_DATA:
        c.text1(a.text[0], a.length[0]);
        c.text1(a.text[1], a.length[1]);
        c.number16(a.n[0]);
        c.number16(count);
        for (int i = 0; i < count; ++i) c.text1(a.items[i].text, a.items[i].length);
        return c.at;
    case GH_DDE_POKE_ITEM_DATA:
        c.text1(a.text[0], a.length[0]);
        c.text1(a.text[1], a.length[1]);
        c.number16(count);
        // Names and data alternate, so `items` and `values` must both hold `count` entries.
        for (int i = 0; i < count; ++i) {
            c.text1(a.items[i].text, a.items[i].length);
            c.text2(a.values[i].text, a.values[i].length);
        }
        return c.at;
    default:  // GH_DDE_EXEC_COMMAND
        c.text1(a.text[0], a.length[0]);
        c.text1(a.text[1], a.length[1]);
        c.text2(a.text[2], a.length[2]);
        return c.at;
    }
}

int clientExecute(const GuiHintArgs& a, Cursor& c) {
    c.number16(a.n[0]);
    c.number16(a.n[1]);
    c.text2(a.text[0], a.length[0]);
    // The extra fields go between the first text and the closing zero, which both layouts share;
    // moving them would break what an older or a newer client reads.
    if (guiState().revision >= 52) {
        c.text2(a.text[1], a.length[1]);
        c.text2(a.text[2], a.length[2]);
        c.number16(a.n[2]);
    }
    c.number16(0);
    return c.at;
}

// The caller's array has no count: an entry of kind 0 ends it, and a null array is taken as empty.
// Only kind 1 carries the number and two texts. A single entry of kind 2 gives three 16-bit
// numbers (2, its value, 0) and a frame of 12 bytes.
int aboutEntries(const GuiHintArgs& a, Cursor& c) {
    for (const GuiAboutEntry* e = a.entries; e && e->kind != 0; ++e) {
        c.number16(e->kind);
        c.number16(e->value);
        if (e->kind == 1) {
            c.number16(e->number);
            c.text1(e->label.text, e->label.length);
            c.text1(e->second.text, e->second.length);
        }
    }
    c.number16(0);
    return c.at;
}

// A registered function comes before a stored payload. It is given the space left and returns the
// bytes it wrote: 10 makes a frame of 16, while 0 or less suppresses the hint. With neither
// function nor payload, the bare header is sent.
int builder(int hint, const GuiHintArgs& a, Cursor& c) {
    if (gBuilders[hint]) {
        const int n = gBuilders[hint](hint, a, c.frame + c.at, c.room());
        return n > 0 ? c.at + n : 0;
    }
    const auto found = tBuilderPayloads.find(hint);
    if (found != tBuilderPayloads.end()) c.raw(found->second.data(), int(found->second.size()));
    return c.at;
}

}  // namespace

// A number outside the table is ignored. Passing null removes the function, and stored payloads
// take effect again.
void guiSetPayloadBuilder(int hint, GuiPayloadBuilder b) {
    if (hint >= 0 && hint < kHintCount) gBuilders[hint] = b;
}
// The bytes stay until replaced, so they serve repeated sends of the hint on this thread.
void guiSetBuilderPayload(int hint, const std::string& bytes) { tBuilderPayloads[hint] = bytes; }

int guiBuildPayload(int hint, const GuiHintArgs& a) {
    GuiSessionState& s = guiState();
    Cursor c{s.buffer};
    const HintInfo& info = hintInfo(hint);
    // Hints the client is too old for end here, before a builder can change session state. Some
    // are traced with a closing newline, and traceClosed records that the trace line is finished;
    // the rest are dropped silently.
    if (info.revision != 0 && belowRevision(hint)) {
        if (info.family == HintFamily::Dde) {
            trace(gui(info.traceLevel), " -- discarded due to protocol rev:\n");
            s.traceClosed = true;
        } else if (hint == GH_RADIOGROUP_DATA || hint == GH_LIST_SEL_DATA ||
                   hint == GH_EVENT_DEFINITION) {
            trace(gui(info.traceLevel), " -- suppressed due to protocol rev\n");
            s.traceClosed = true;
        } else if (hint == GH_CLEAR_DATA) {
            trace(gui(10), " -- Ignored\n");
            s.traceClosed = true;
        }
        return 0;
    }
    switch (info.family) {
    case HintFamily::Bad:
    case HintFamily::ClearData:
        return 0;
    case HintFamily::Empty:
        if (hint == GH_CLEAR_SCREEN) guiResetVisitMarks();
        return c.at;
    case HintFamily::Startup:
        // If either dimension is unset, both are replaced, so that the pair stays consistent.
        if (s.screenRows <= 0 || s.screenColumns <= 0) {
            s.screenRows = 24;
            s.screenColumns = 80;
        }
        c.byte(s.screenRows);
        c.byte(s.screenColumns);
        c.byte(s.revision);
        s.displayFlagSS = false;
        trace(gui(1), ": crtwth %d, crtlen %d, hint protocol rev %d", s.screenColumns,
              s.screenRows, s.revision);
        return c.at;
    case HintFamily::Closedown:
        s.closedDown = true;
        return c.at;
    case HintFamily::Message:
        return message(hint, a, c);
    case HintFamily::Flush:
        return flush(a.n[0], c);
    case HintFamily::Byte:
        c.byte(a.n[0]);
        return c.at;
    case HintFamily::Text1:
        c.text1(a.text[0], a.length[0]);
        return c.at;
    case HintFamily::Text2:
        if (hint == GH_REQUEST_LOGIN_INFO && s.revision == 19) return 0;
        c.text2(a.text[0], a.length[0]);
        return c.at;
    case HintFamily::Number16:
        c.number16(a.n[0]);
        return c.at;
    case HintFamily::ScreenEnd:
        // The node is ended before the test below, so the kernel's own bookkeeping happens even
        // when the client is sent nothing.
        if (hint == GH_LS_END) guiLsEndNode(a.n[0], a.n[1]);
        if (a.n[0] == 0 || a.n[1] == 2) return 0;
        c.number16(a.n[0]);
        return c.at;
    case HintFamily::LsUpdate:
        if (s.lsUpdate) return 0;
        c.number16(a.n[0]);
        return c.at;
    case HintFamily::ClearLs:
        for (int i = 0; i < 4; ++i) c.number16(a.n[i]);
        return c.at;
    case HintFamily::LsUpdateGated:
        if (s.lsUpdate) {
            trace(gui(9), " -- _lsupdate: hint suppressed");
            return 0;
        }
        return c.at;
    case HintFamily::ModeChange: {
        // Modes 0 to 4 are recorded as 1 to 5 and other values as 0, without sending. Mode -1
        // sends the recorded one if the client does not have it yet: after mode 2, the first -1
        // sends 3 and a second sends nothing. While lsUpdate is set displayModeSent stays as it
        // is, so a later -1 still sends the change.
        const int mode = a.n[0];
        if (mode >= 0 && mode <= 4)
            s.displayMode = mode + 1;
        else if (mode != -1)
            s.displayMode = 0;
        trace(gui(9), " (%d), curr_mode %d, prev %d%s", mode, s.displayMode, s.displayModeSent,
              s.lsUpdate ? " -- suppressed due to LSupdate" : "");
        if (mode != -1 || s.displayMode == s.displayModeSent || s.lsUpdate) return 0;
        c.byte(s.displayMode);
        s.displayModeSent = s.displayMode;
        return c.at;
    }
    case HintFamily::StatusLine:
        return statusLine(a, c);
    case HintFamily::FunctionName:
        return functionName(a, c);
    case HintFamily::ReportScreen:
        // A report screen is not opened while a report is active; GH_REP_END makes the next one
        // possible.
        if (s.repActive) return 0;
        // A size of zero or less means the screen's own. Later revisions append fields at the end,
        // so the order must stay.
        c.byte(a.n[0] > 0 ? a.n[0] : s.screenRows);
        c.byte(a.n[1] > 0 ? a.n[1] : s.screenColumns);
        c.byte(a.n[2]);
        if (s.revision >= 53) c.byte(a.n[3]);
        if (s.revision >= 69) c.text1(a.text[0], a.length[0]);
        s.repActive = true;
        trace(gui(4), "guiHint: %02x='%s', paglen %d, pagwth %d, wait %d%s", hint, info.name,
              a.n[0], a.n[1], a.n[2] & 1, (a.n[2] & 2) ? " -- Attached Printer" : "");
        return c.at;
    case HintFamily::ReportPrinter:
        c.text1(a.text[0], a.length[0]);
        s.repActive = true;
        return c.at;
    case HintFamily::ReportState:
        // Without an active report these hints have nothing to act on and are dropped.
        if (!s.repActive) return 0;
        if (hint == GH_REP_END) s.repActive = false;
        return c.at;
    case HintFamily::TraceText:
        // Text of more than 10000 bytes is left out and the bare header is sent.
        if (a.length[0] > 10000) return c.at;
        c.number16(a.length[0]);
        c.raw(a.text[0], a.length[0]);
        return c.at;
    case HintFamily::FieldData:
        c.number16(a.n[0]);
        c.number16(a.n[1]);
        c.text2(a.text[0], a.length[0]);
        return c.at;
    case HintFamily::QueryYesNo:
        c.text1(a.text[0], a.length[0]);
        c.byte(a.n[0]);
        return c.at;
    case HintFamily::Prompt:
        c.byte(a.n[0]);
        if (a.length[0] > 0)
            trace(gui(4), " title '%.*s' '%.*s'\n", a.length[0], a.text[0], a.length[1], a.text[1]);
        else
            trace(gui(4), " '%.*s'\n", a.length[1] > 0 ? a.length[1] : 0, a.text[1] ? a.text[1] : "");
        s.traceClosed = true;
        c.text1(a.text[0], a.length[0]);
        c.text1(a.text[1], a.length[1]);
        if (s.revision >= 32) c.number16(a.n[1]);
        return c.at;
    case HintFamily::ResizeWindow:
        c.byte(s.screenRows);
        c.byte(s.screenColumns);
        trace(gui(5), ": crtwth %d, crtlen %d", s.screenColumns, s.screenRows);
        return c.at;
    case HintFamily::LockMessage:
        c.byte(a.n[0]);
        if (a.text[0]) c.text1(a.text[0], a.length[0]);
        return c.at;
    case HintFamily::WidgetManip:
        // The fourth number goes out second, ahead of the two single bytes.
        c.number16(a.n[0]);
        c.number16(a.n[3]);
        c.byte(a.n[1]);
        c.byte(a.n[2]);
        return c.at;
    case HintFamily::StreamOpen:
        c.byte(a.n[0]);
        c.byte(a.length[0]);
        // The length went out as one byte, so the same low eight bits limit the data: for a length
        // of 300 both are 44, and the reader stays in step.
        c.raw(a.text[0], a.length[0] & 0xFF);
        return c.at;
    case HintFamily::StreamName:
        c.byte(a.length[0]);
        c.raw(a.text[0], a.length[0] & 0xFF);
        return c.at;
    case HintFamily::WriteStream:
        return writeStream(a, c);
    case HintFamily::ModelImport:
        c.number16(a.length[0]);
        c.raw(a.text[0], a.length[0]);
        return c.at;
    case HintFamily::Generic:
        c.byte(3);
        c.byte(s.levelA);
        c.byte(s.levelB);
        c.byte(s.levelC);
        s.genericSent = true;
        return c.at;
    // All seven positions are filled so that each word keeps its place; 80 00 stands for one that
    // has not changed. If just the third differs, the frame has six such markers and one new word,
    // 20 bytes in all. With no change, nothing is sent.
    case HintFamily::SystemAttrs: {
        bool changed = false;
        for (int i = 0; i < 7; ++i) {
            const int word = guiAttrWord(s.sysAttrColour[i], s.sysAttrAttribute[i]);
            if (word == s.sysAttrs[i]) {
                c.byte(0x80);
                c.byte(0x00);
            } else {
                c.number16(word);
                s.sysAttrs[i] = uint16_t(word);
                changed = true;
            }
        }
        if (!changed) {
            trace(gui(9), " [no o/p -- sys attrs unchanged]");
            return 0;
        }
        return c.at;
    }
    case HintFamily::FieldAttrs: {
        // The low seven bits choose the attribute word through map_to_attrs. The three flags above
        // them move to its lowest bits in reverse order: 0x80 becomes 4, 0x100 becomes 2 and 0x200
        // becomes 1, so flags of 0x280 add 5.
        const int flags = a.n[2];
        int colour = 7, attribute = 0;
        uint8_t word[2];
        map_to_attrs(word, flags & 0x7F);
        const int base = (word[0] << 8) | word[1];
        (void)colour;
        (void)attribute;
        int extra = 0;
        if (flags & 0x80) extra |= 1 << 2;
        if (flags & 0x100) extra |= 1 << 1;
        if (flags & 0x200) extra |= 1;
        c.number16(a.n[0]);
        c.number16(a.n[1]);
        c.number16(base | extra);
        trace(gui(9), ", fld %d/%d, [%d]%s%s%s", a.n[0], a.n[1], flags & 0x7F,
              (flags & 0x80) ? "+no_echo" : "", (flags & 0x100) ? "+no_cr" : "",
              (flags & 0x200) ? "+no_change" : "");
        return c.at;
    }
    case HintFamily::AboutInfo:
        return about(a, c);
    case HintFamily::WpxComplete:
        // With no text even the length byte is left out, and the number comes first in the
        // payload.
        if (a.length[0] != 0 && a.text[0]) {
            c.byte(a.length[0]);
            c.raw(a.text[0], a.length[0] & 0xFF);
        }
        c.number16(a.n[0]);
        return c.at;
    case HintFamily::Dde:
        return dde(hint, a, c);
    case HintFamily::ClientExecute:
        return clientExecute(a, c);
    case HintFamily::AboutEntries:
        return aboutEntries(a, c);
    case HintFamily::Builder:
        return builder(hint, a, c);
    }
    return 0;
}
