// Message output: the last error, the message system variables, the route of a message to the
// screen, the GUI client, the bus peer or the event log, and the error detail.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/containers.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/msg_internal.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

// Each thread has its own last error. It lives outside MessageSession, so ERRInitSession has to
// reset it separately.
thread_local LastError tLast;

constexpr int kPrefixMax = 29;  // characters of @SYSERR in the "(error code ...)" prefix
// Messages that carry the C runtime's error code for a GUI client.
constexpr int kPrefixed[] = {-1, 11, 12, 17, 18, 19, 48, 49, 50, 54, 97, 98, 140, 161, 162, 172};

bool prefixed(int number) {
    for (int n : kPrefixed) {
        if (n == number) return true;
    }
    return false;
}

// Selecting comes first because it also makes the variable the current operand of the running
// level. The result can be null, which the callers check.
ZMStr* selectStr(int number) {
    sysVarSelect(number);
    return sysVarStr(number);
}

void setNumber(int variable, int value) {
    sysVarSelect(variable);
    if (ZMNum* n = sysVarNum(variable)) ltoN(value, n);
}

// A null text empties the variable whatever length is given.
void setText(int variable, const char* text, int length) {
    if (ZMStr* s = selectStr(variable)) ZMStrAssignN(s, text ? text : "", text ? length : 0);
}

void setValue(int variable, const ZMStr* value) {
    ZMStr* s = selectStr(variable);
    if (!s) return;
    if (value) ZMStrAssign(s, value);
    else ZMStrAssignSz(s, "");
}

// Marks an error detail as being made or written for its lifetime (an error while it is, such
// as the maker's own 900, does not start another).
class DetailBusy {
public:
    // The end sets false and not the former state, so two of these must not nest. ERRSaveDetail
    // tests detailBusy before it makes one.
    DetailBusy() { messageSession().detailBusy = true; }
    ~DetailBusy() { messageSession().detailBusy = false; }
    DetailBusy(const DetailBusy&) = delete;
    DetailBusy& operator=(const DetailBusy&) = delete;
};

}  // namespace

namespace msg_internal {

bool gui() { return baseNeighbours().guiModeOn(); }

void hint(int number, std::initializer_list<GuiHintArg> args) {
    if (!gui()) return;
    // The arguments are passed as a pointer into the caller's list, which lives only as long as
    // the calling statement.
    baseNeighbours().guiHintList(number, args.begin(), int(args.size()));
}

// Returns out itself, so the name is valid as long as the caller's array.
const char* functionName(char (&out)[33]) {
    const fnl* level = currentFnl();
    // An empty @CURFUNCT leads to the fallback name, but one of blanks only does not: it is
    // trimmed to "".
    if (level && level->cfunp && strLength(level->cfunp) > 0) {
        ZMStrToSz(out, sizeof out, level->cfunp);
        // The variable is blank-padded; the name is what comes before the blanks.
        for (int n = int(strlen(out)); n > 0 && out[n - 1] == ' '; --n) out[n - 1] = '\0';
        return out;
    }
    snprintf(out, sizeof out, "%s", currentFunctionName());
    return out;
}

const char* literalText(int number) {
    const char* text = messageLinks().literal(number);
    return text ? text : "";
}

}  // namespace msg_internal

using namespace msg_internal;

// ---- the last error ---------------------------------------------------------------------------

const LastError& ERRLastError() { return tLast; }
// Gives null and not "" when there is no text, so callers must test the result.
const char* ERRLastText() { return tLast.length > 0 ? tLast.text : nullptr; }

void ERRSetLast(int flag, int number, const char* text, int length) {
    tLast.flag = flag;
    tLast.number = number;
    // A null text or a negative length is recorded as an empty text; the flag and number are kept
    // all the same.
    if (!text || length < 0) length = 0;
    if (length > kMessageBuffer - 1) length = kMessageBuffer - 1;
    // memmove allows a text that already lies in tLast, such as the one from ERRLastText.
    if (length > 0) memmove(tLast.text, text, size_t(length));
    tLast.text[length] = '\0';
    tLast.length = length;
}

void ERRClearLastError() { tLast = LastError{}; }

// The Error element is written even without an error, and then stays empty. The return codes are
// combined with |=, so one failing step makes the whole result -1 while the later steps still run.
int ERRWriteLastError(XMLWriter* writer) {
    if (!writer) return -1;
    int rc = XMLWriterBegin(writer, "Error");
    if (tLast.flag) rc |= XMLWriterInt(writer, "Number", tLast.number);
    if (tLast.length > 0) rc |= XMLWriterText(writer, "String", tLast.text, tLast.length);
    rc |= XMLWriterEnd(writer, "Error");
    return rc ? -1 : 0;
}

// ---- the error detail -------------------------------------------------------------------------

void ERRSaveDetail(int number, int length, const char* text) {
    MessageSession& s = messageSession();
    // An error raised while the detail is being written comes back here and must not start a
    // second one.
    if (s.detailBusy) return;
    DetailBusy busy;
    const MessageLinks& links = messageLinks();
    // Made with the first error and used again for later ones until ERRFreeDetail. When creation
    // fails, the next error tries again.
    if (!s.detail) s.detail = links.erdCreate();
    if (!s.detail) return;
    char name[33];
    links.erdSet(s.detail, functionName(name), number, length, text, 0);
    links.erdFlush(s.detail);
}

void ERRFreeDetail() {
    MessageSession& s = messageSession();
    if (!s.detail) return;
    void* detail = s.detail;
    // The session forgets the object before it is freed, so nothing that runs during erdFree can
    // find it there.
    s.detail = nullptr;
    messageLinks().erdFree(detail);
}

void ERRTouchDetail() {
    if (void* detail = messageSession().detail) messageLinks().erdMarkRewrite(detail);
}

// ---- system variables ---------------------------------------------------------------------------

void setsyserr(const ZMStr* value) {
    // A new system error empties the number, text and arguments of the message first. SV_SYSERR is
    // set last and so remains the current operand.
    setmsg(0);
    setmsgtext("", 0);
    setmsgargs("", 0);
    setValue(SV_SYSERR, value);
}
void setsyserrtext(const ZMStr* value) { setValue(SV_SYSERRTEXT, value); }
void setmsgargs(const ZMStr* value) { setValue(SV_MSGARGS, value); }
void setmsgargs(const char* text, int length) { setText(SV_MSGARGS, text, length); }

void addmsgargs(const char* text) {
    ZMStr* s = selectStr(SV_MSGARGS);
    if (!s) return;
    // The blank goes between arguments only: "a" and then "b" give "a b", and the first one gets
    // none in front.
    if (strLength(s) > 0) ZMStrAppendSz(s, " ");
    ZMStrAppendSz(s, text ? text : "");
}

void setmsg(int number) { setNumber(SV_MSG, number); }
void setmsgtext(const ZMStr* value) { setValue(SV_MSGTEXT, value); }
void setmsgtext(const char* text, int length) { setText(SV_MSGTEXT, text, length); }
void seterr(int number) { setNumber(SV_ERR, number); }
void seterrtext(const ZMStr* value) { setValue(SV_ERRTEXT, value); }
void seterrtext(const char* text, int length) { setText(SV_ERRTEXT, text, length); }
void seterrargs(const ZMStr* value) { setValue(SV_ERRARGS, value); }

// ---- output -------------------------------------------------------------------------------------

bool ERRMessagePending() {
    // The same condition makes ERROutputMessage drop a message.
    const MessageSession& s = messageSession();
    return s.messageShown || s.messagesOff;
}

// Returns 1 for a message with text that was let through and 0 for an empty or suppressed one.
// Suppression is decided first, then the variables are set, and a bus session leaves before any
// window is touched. After that come the screen and last the hints for the client.
int ERROutputMessage(int number, int length, const char* text, int flags, int value) {
    // Read before anything else, since the calls below may change errno.
    const int runtimeError = errno;
    MessageSession& s = messageSession();
    const MessageLinks& links = messageLinks();
    if (!text || length < 0) length = 0;
    const std::string plain(text ? text : "", size_t(length));
    // Tested before the variables are set, so a suppressed message does not replace @MSG and its
    // text.
    if (s.messageShown || s.messagesOff) {
        trace(TR_AREA_GUI * 16 + 11,
              "ERROutputMessage: error '%s' suppressed, _l24df %d, _serrf %d\n", plain.c_str(),
              int(s.messageShown), int(s.messagesOff));
        return 0;
    }
    if (flags & MSGOUT_SETMSG) {
        setmsg(number);
        setmsgtext(text, length);
    }
    if (links.busMode()) {
        // Until the request loop is reached any message ends the session, whatever its flags; the
        // event log is used only after that point.
        if (!s.requestLoopReached) {
            links.sendBusStatus(1, 99, number);
            links.endSession(-1);
        } else if ((flags & MSGOUT_ERROR) &&
                   getConfigBool("kalvo.virtualMachine.vm.public.task.msg.log") == 1) {
            evtReport(EVT_ERROR, 0xC0000001u, 1, plain.c_str());
        }
        return length != 0;
    }
    const bool client = gui();
    // Every road from here must restore this window once, either before the hints or after them.
    void* previous = links.msgWinSelect(value);
    std::string shown = plain;
    // errno only decides whether there is a prefix; the code shown in it is the text of SV_SYSERR.
    if ((flags & MSGOUT_ERROR) && !(flags & MSGOUT_PLAIN) && client && runtimeError != 0 &&
        runtimeError != -1 && prefixed(number)) {
        char code[kPrefixMax + 1] = "";
        if (const ZMStr* syserr = sysVarStr(SV_SYSERR)) ZMStrToSz(code, sizeof code, syserr);
        char prefix[kPrefixMax + 24];
        snprintf(prefix, sizeof prefix, "(error code %s) \n", code);
        // Only the shown text gets the prefix. SV_MSGTEXT was set above and stays without it.
        shown = prefix + shown;
    }
    const int shownLength = int(shown.size());
    if (!(flags & MSGOUT_USER)) {
        links.winSetCurAttr((flags & MSGOUT_HELP) ? MessageAttribute::kHelp
                                                  : MessageAttribute::kMessage);
    }
    if (!client) {
        int n = shownLength;
        // A width of 0 means no limit. With width 6, "A long message" is put out as "A long".
        if (s.messageLineWidth > 0 && n > s.messageLineWidth) n = s.messageLineWidth;
        links.crtPut(shown.data(), n);
    }
    // From here on further messages are suppressed until ERRClearMessage. User messages,
    // batch-queue sessions and development sessions do not set the mark.
    if (!(flags & MSGOUT_USER) && !s.batchQueue && !s.development) s.messageShown = true;
    if (!(flags & MSGOUT_KEEP_PENDING)) {
        links.scrMarkPending();
        links.fnkStackClear();
    }
    bool restoreAfterHints = false;
    // The window stays selected only for a user message on a terminal or over a report on the
    // client; its restore then waits until the hints are sent.
    if (!(flags & MSGOUT_USER) || (client && !s.guiReportShown)) {
        links.msgWinRestore(previous);
    } else {
        // A user message stays: the message window goes into the screen image first.
        links.msgWinCopy();
        restoreAfterHints = true;
    }
    if (flags & MSGOUT_REFRESH) {
        if (client && s.guiReportShown) hint(GH_REP_SUSPEND);
        links.crtFlush();
    }
    const GuiHintArg textArgs[] = {hintNumber(shownLength), hintText(shown.data(), shownLength)};
    // The combination has to be tested first, because the plain error test below would also match
    // it.
    if ((flags & (MSGOUT_ERROR | MSGOUT_PLAIN)) == (MSGOUT_ERROR | MSGOUT_PLAIN)) {
        hint(GH_FLUSH, {hintNumber(9)});
        hint(GH_MSG, {textArgs[0], textArgs[1]});
    } else if (flags & MSGOUT_ERROR) {
        hint(GH_FLUSH, {hintNumber(9)});
        hint(GH_EMSG, {textArgs[0], textArgs[1]});
    } else if (flags & MSGOUT_USER) {
        // For a user message the flush follows the text, while for errors it goes ahead of it.
        hint(GH_UMSG, {hintNumber(0), textArgs[0], textArgs[1], hintNumber(value)});
        hint(GH_FLUSH, {hintNumber(10)});
    } else if (flags & MSGOUT_HELP) {
        hint(GH_HMSG, {textArgs[0], textArgs[1]});
    }
    if (restoreAfterHints) links.msgWinRestore(previous);
    if (s.terminalIsOutput) hint(GH_REP_RESUME);
    return length != 0;
}

void ERRClearMessage(int value) {
    MessageSession& s = messageSession();
    const MessageLinks& links = messageLinks();
    if (!links.busMode()) {
        if (gui()) {
            // A length of -1 with an empty text clears the line, through the same hint that shows
            // a user message.
            hint(GH_UMSG, {hintNumber(0), hintNumber(-1), hintText("", 0), hintNumber(value)});
        } else if (s.noWindows) {
            links.crtPut("\n", 1);
        } else {
            void* previous = links.msgWinSelect(value);
            links.clrLine();
            links.msgWinRestore(previous);
        }
    }
    // Reset in bus mode as well. messagesOff is not touched, so messages that are switched off
    // stay off.
    s.messageShown = false;
}

void ERRShowError(const ZMStr* text) {
    const char* bytes = text ? strText(text) : nullptr;
    const int length = bytes ? strLength(text) : 0;
    // hint does nothing without a client and crtPut runs only without one, so the text is shown in
    // one place. The pending mark is neither tested nor set.
    hint(GH_EMSG, {hintNumber(length), hintText(bytes ? bytes : "", length)});
    if (!gui()) messageLinks().crtPut(bytes ? bytes : "", length);
}

void ERRShowUserText(const ZMStr* text, std::initializer_list<const char*> args, int wait) {
    char message[kMessageBuffer] = "";
    if (text) ZMStrToSz(message, sizeof message, text);
    // Arguments without a placeholder are appended: "Press a key for %1" with MAIN and extra gives
    // "Press a key for MAIN extra".
    ERRSubstArgs(0x88, message, sizeof message, args);
    messageLinks().umsgWait(message, wait);
}

void ERRInitSession() {
    // Must come before the session is reset, which would lose the pointer to the detail.
    ERRFreeDetail();
    tLast = LastError{};
    messageSession() = MessageSession{};
}
