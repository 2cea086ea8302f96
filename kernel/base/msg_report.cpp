// The reporters: kernel, function, global, named and bus-task messages, field help, the built-in
// texts, the record-locked wait and the SQL busy message.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "kernel/base/containers.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/msg_internal.h"
#include "kernel/base/zmstr.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/apc/apc.h"

using namespace zmlayout;
using namespace msg_internal;

namespace {

constexpr char kSystemFile[] = "SYSTEM";
constexpr int kFileWord = 20;       // literal " - FILE: "
constexpr int kInProgress = 11;     // built-in text " IN PROGRESS - PLEASE WAIT"
// Built-in text 11 is literal 11 + 28 = 39.
constexpr int kLiteralBase = 28;    // built-in text b is literal b + 28
constexpr int kLastBuiltIn = 67;    // literal 95
constexpr int kAppNameLength = 45;  // the name text of a kind-A message
constexpr int kUserNameLength = 11;

// Literal number of built-in text `index`, or 0 for none.
int builtInLiteral(int index) {
    // Index 94 lies outside the regular range and shares literal 95 with index 67, since 67 + 28 =
    // 95.
    if (index == 94) return 95;
    return index >= 1 && index <= kLastBuiltIn ? index + kLiteralBase : 0;
}

// Holds the rollback guard while a check runs; no check runs while it is held.
class RollbackGuard {
public:
    RollbackGuard() { messageSession().rollbackGuard = true; }
    // Lowers the flag without restoring an earlier value. That is enough because rollbackCheck
    // creates a guard only after finding the flag down; a nested guard would release the outer one
    // too early.
    ~RollbackGuard() { messageSession().rollbackGuard = false; }
    RollbackGuard(const RollbackGuard&) = delete;
    RollbackGuard& operator=(const RollbackGuard&) = delete;
};

void rollbackCheck(int number) {
    const MessageSession& s = messageSession();
    // An error reported from within rollcheck comes back here through its own reporter; the raised
    // guard stops it from starting a second check.
    if (s.messagesOff || s.rollbackGuard) return;
    RollbackGuard guard;
    messageLinks().rollcheck(number);
}

// The last error, the logic point and the debugger notice every reporter gives an error.
void recordError(int number, const char* text, int length, int logicPoint) {
    // The reporters call this before showing the message, and also when the length is 0 and
    // nothing is shown. The logic point differs by reporter, for example 135 for system errors and
    // 144 for function errors.
    ERRSetLast(1, number, text, length);
    messageLinks().setLogicPoint(logicPoint);
    messageLinks().debuggerNotice();
}

// The text of the current system-variable reference, when it is a 4GL string.
std::string currentReferenceText() {
    const fnl* level = currentFnl();
    // The operand may be read as a ZMStr only when the two low type bits are 0; for other types
    // the cast below would misread the memory.
    if (!level || !level->curopnd || (level->curtype & 3) != 0) return "";
    const ZMStr* s = reinterpret_cast<const ZMStr*>(level->curopnd);
    const char* text = strText(s);
    return text ? std::string(text, size_t(strLength(s))) : std::string();
}

// The file and kind of a global message: the function's name and kind U when the level's global
// file name begins with a digit.
const char* globalFile(char (&name)[33], char* kind) {
    // The caller owns the name buffer and must keep it as long as it uses the returned file name.
    // An empty global file name starts with the terminator, not a digit, and so stays kind G.
    const char* file = messageSession().globalFile;
    if (isdigit(static_cast<unsigned char>(file[0]))) {
        *kind = 'U';
        return functionName(name);
    }
    *kind = 'G';
    return file;
}

// Pauses `milliseconds`, running the thread's queued calls; an interrupt ends it early.
void alertablePause(int milliseconds) {
    // The monotonic clock keeps the pause at its length when the system time is changed meanwhile.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative and then corrects the seconds: from 10.9 s to
        // 12.1 s gives 2000 - 800 = 1200 ms.
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        // The interrupt flag is left set here; ERRLockWait clears it and turns it into its result.
        if (elapsed >= milliseconds || messageSession().interrupted) return;
        // The wait can return early after running a queued call, so the loop waits again for just
        // the remainder.
        platform::apc::alertableWait(int(milliseconds - elapsed));
    }
}

}  // namespace

// Fetches the kernel message, fills in the arguments one at a time, records the error, shows it
// and then runs the rollback check. The variants of ERRSysError end up here.
void ERRSysErrorList(int number, const char* const* args, int count) {
    // The calls that build and record the message may change errno, so it is put back before the
    // message is output.
    const int runtimeError = errno;
    char message[kMessageBuffer];
    setmsgargs("", 0);
    int length = ERRGetMessage(message, number, kSystemFile, 'E', sizeof message);
    std::string listed;
    for (int i = 0; i < count; ++i) {
        // A null argument becomes an empty text and still takes its parameter number, so the
        // arguments after it keep theirs.
        const char* argument = args && args[i] ? args[i] : "";
        addmsgargs(argument);
        // Each substitution can change the length, so the last result counts. Without arguments
        // the length from ERRGetMessage stands.
        length = ERRSubstParam(0x88, message, sizeof message, i + 1, argument);
        listed += ' ';
        listed += argument;
    }
    trace(TR_AREA_MISC * 16 + 1, "ERRSysError: %d%s\n", number, listed.c_str());
    recordError(number, message, length, 135);
    ERRSaveDetail(number, length, message);
    errno = runtimeError;
    if (length > 0) ERROutputMessage(number, length, message, number == 782 ? 0xA2 : 0xB0, 0);
    rollbackCheck(number);
}

void ERRSysError(int number, std::initializer_list<const char*> args) {
    // The vector copies the pointers, not the texts, which must stay valid until the call returns.
    const std::vector<const char*> list(args);
    ERRSysErrorList(number, list.data(), int(list.size()));
}

void ERRSysError(int number, const char* text) {
    // A null or empty text means no argument at all, so parameter 1 is not substituted, not even
    // with an empty text.
    if (text && text[0]) ERRSysErrorList(number, &text, 1);
    else ERRSysErrorList(number, nullptr, 0);
}

// Looks for the number in the function's own messages first and falls back to the kernel message
// of the same number, which then gets the message file's name as parameter 1.
void ERRFunctionError(int number) {
    const int runtimeError = errno;
    MessageSession& s = messageSession();
    const MessageLinks& links = messageLinks();
    // Read up front, because the fallback below resets it to 0 after using it.
    const int fileError = links.pendingFileError();
    // A function whose specification names no message file of its own has its messages under
    // its name.
    char name[33];
    const char* own = s.functionFile[0] ? s.functionFile : functionName(name);
    char message[kMessageBuffer];
    int length = ERRGetMessage(message, number, own, 'F', sizeof message);
    if (length == 0) {
        ZMStrBuffer<32> file;
        ZMStrAssignSz(file.get(), own);
        ERRGetMessage(message, number, kSystemFile, 'E', sizeof message);
        length = ERRSubstParam(0x94, message, sizeof message, 1, file.get());
        // Adds the file error as three arguments, so that error 12 reads "  (12) ". It is left out
        // in GUI mode, when no error is pending and for number 56.
        if (!gui() && fileError != 0 && number != 56) {
            char code[16];
            snprintf(code, sizeof code, "%d", fileError);
            length = ERRSubstArgs(0x54, message, sizeof message, {"  (", code, ") "});
        }
        links.setPendingFileError(0);
    }
    recordError(number, message, length, 144);
    // Unlike ERRSysErrorList, the detail is saved only for numbers set in the error log.
    if (errLogIsSet(number)) ERRSaveDetail(number, length, message);
    errno = runtimeError;
    if (length > 0) ERROutputMessage(number, length, message, 0xB0, 0);
    // From here on the message arguments hold the name of the message file.
    setmsgargs(own, int(strlen(own)));
    rollbackCheck(number);
}

// Unlike the system and function reporters, this one neither preserves errno nor ends with a
// rollback check.
void ERRGlobalMessage(int number, std::initializer_list<const char*> args) {
    char name[33];
    char kind = 'G';
    const char* file = globalFile(name, &kind);
    char message[kMessageBuffer];
    ERRGetMessage(message, number, file, kind, sizeof message);
    const int length = ERRSubstArgs(0x88, message, sizeof message, args);
    recordError(number, message, length, 135);
    if (length > 0) ERROutputMessage(number, length, message, 0x38, 0);
}

void ERRAppMessage(int number, std::initializer_list<const char*> args) {
    char name[1 + kAppNameLength + 1];
    // The name is one blank and the reference text, cut or padded to 45 characters; with the
    // terminator that fills the 47 bytes. Without a usable reference it is all blanks.
    snprintf(name, sizeof name, " %-*.*s", kAppNameLength, kAppNameLength,
             currentReferenceText().c_str());
    char message[kMessageBuffer];
    ERRGetMessage(message, number, name, 'A', sizeof message);
    const int length = ERRSubstArgs(0x88, message, sizeof message, args);
    recordError(number, message, length, 136);
    if (length > 0) ERROutputMessage(number, length, message, 0x30, 0);
}

// Prepares a message without showing it: the text and number are left through seterrtext, seterr
// and the last error. The reference and the first argument decide whether the text comes from a
// named message, from the caller or from the global file.
void ERRUserMessage(const ZMStr* reference, std::initializer_list<const char*> args) {
    const char* text = reference ? strText(reference) : nullptr;
    const std::string ref = text ? std::string(text, size_t(strLength(reference))) : std::string();
    // An empty or null reference counts as digits, so it takes the "U" or the global path, never
    // the named one.
    bool digits = true;
    for (char c : ref) digits = digits && isdigit(static_cast<unsigned char>(c));
    const int n = reference ? ZMStrToInt(reference) : 0;
    const std::vector<const char*> list(args);
    char message[kMessageBuffer] = "";
    int length = 0;
    size_t first = 0;  // the first argument that goes into the text
    if (!digits) {
        char name[1 + kUserNameLength + 1];
        snprintf(name, sizeof name, " %-*.*s", kUserNameLength, kUserNameLength, ref.c_str());
        ERRGetMessage(message, n, name, 'A', sizeof message);
    } else if (!list.empty() && list[0] && strcmp(list[0], "U") == 0) {
        // The caller's own text follows "U", and parameters are numbered from the argument after
        // it: in {"U", text, "A", "B"}, A is parameter 1 and B is parameter 2. A lone "U" gives an
        // empty text.
        snprintf(message, sizeof message, "%s", list.size() > 1 && list[1] ? list[1] : "");
        first = 2;
    } else {
        char name[33];
        char kind = 'G';
        const char* file = globalFile(name, &kind);
        ERRGetMessage(message, n, file, kind, sizeof message);
    }
    // Measured from the buffer since the three paths do not all supply a length, and snprintf may
    // have cut the caller's text.
    length = int(strlen(message));
    for (size_t i = first; i < list.size(); ++i) {
        length = ERRSubstParam(0x88, message, sizeof message, int(i - first + 1), list[i]);
    }
    seterrtext(message, length);
    // User messages are numbered from 1000 up: message 25 sets error 1025.
    seterr(n + 1000);
    recordError(n + 1000, message, length, 143);
}

// Help is kept under the function's name as kind H. Showing it leaves the last error alone, and a
// field without help text shows nothing.
void ERRHelpMessage() {
    char name[33];
    const int number = messageSession().helpNumber;
    char message[kMessageBuffer];
    const int length = ERRGetMessage(message, number, functionName(name), 'H', sizeof message);
    if (length > 0) ERROutputMessage(number, length, message, 0x44, 0);
}

void ERRKernelMessage(int value, int index, std::initializer_list<const ZMStr*> args) {
    if (messageLinks().busMode()) return;
    // Index 8, for example, is literal 36. An index without a literal is dropped silently.
    const int literal = builtInLiteral(index);
    if (literal == 0) return;
    char message[kMessageBuffer];
    // The literal is copied because the substitution works in place in the buffer.
    snprintf(message, sizeof message, "%s", literalText(literal));
    const int length = ERRSubstArgs(0x94, message, sizeof message, args);
    if (length > 0) ERROutputMessage(index, length, message, index == 4 ? 0x70 : 0x62, value);
}

// Tells the user that a record is locked and pauses once. The result is 0 when an interrupt ended
// the wait and 1 when the time ran out.
int ERRLockWait(const ZMStr* fileName, int kind) {
    MessageSession& s = messageSession();
    const MessageLinks& links = messageLinks();
    const int pause = s.run != MessageSession::kNoRun ? 1000 : 2000;
    // With a message already on the screen, or in bus mode, the screen is left untouched and only
    // the pause takes place.
    if (s.messageShown || links.busMode()) {
        alertablePause(pause);
    } else {
        ERRClearMessage(0);
        char name[33] = "";
        if (fileName) ZMStrToSz(name, sizeof name, fileName);
        char message[kMessageBuffer];
        // The function file may hold its own lock text, as message 601 for kind 0. When lockText
        // is set the lookup is skipped, and length 0 leads to the built-in text below.
        const int length =
            s.lockText ? 0 : ERRGetMessage(message, 601 + kind, name, 'F', sizeof message);
        ZMStrBuffer<kShortMax> word;
        if (length > 0) {
            ERROutputMessage(601 + kind, length, message, 0x62, 0);
        } else {
            ZMStrAssignSz(word.get(), literalText(kFileWord));
            ERRKernelMessage(0, kind == 0 ? 5 : 10, {word.get(), fileName});
        }
        alertablePause(pause);
        // The lock message has replaced the progress message of a run, so that is shown again;
        // outside a run the line is just cleared.
        if (s.run != MessageSession::kNoRun) {
            ZMStrAssignSz(word.get(), literalText(builtInLiteral(kInProgress)));
            ERRKernelMessage(0, s.run == MessageSession::kReportRun ? 2 : 3, {word.get()});
        } else {
            ERRClearMessage(0);
        }
        if (!gui()) links.crtFlush();
    }
    if (s.interrupted) {
        // Taking the flag back matters: left set, it would end the next pause at once.
        s.interrupted = false;
        return 0;
    }
    return 1;
}

void setSqlTimer(int functionNumber, int seconds, SqlTimerCallback callback, const char* data,
                 void* argument) {
    const MessageLinks& links = messageLinks();
    trace(TR_AREA_SQL * 16 + 5, "setSqlTimer: function %d, %d seconds\n", functionNumber, seconds);
    // A time of 0 or less, or a missing callback, is the way to cancel. This comes before the
    // alarm-off test, so cancelling works with the alarm off too.
    if (seconds <= 0 || !callback) {
        links.disarmSqlTimer();
        return;
    }
    if (links.sqlAlarmOff()) {
        trace(TR_AREA_SQL * 16 + 5, "setSqlTimer: SQL alarm off -- not armed\n");
        return;
    }
    char name[33];
    links.armSqlTimer(seconds, callback, data, functionName(name), argument);
}

void restoreAfterSqlTimer(bool progress, int index) {
    const MessageLinks& links = messageLinks();
    // If disarming reports false, the screen is left as it is.
    if (!links.disarmSqlTimer()) return;
    if (progress) {
        ZMStrBuffer<kShortMax> word;
        ZMStrAssignSz(word.get(), literalText(builtInLiteral(kInProgress)));
        // The caller's index selects the built-in text that the in-progress word is put into.
        ERRKernelMessage(0, index, {word.get()});
        return;
    }
    ERRClearMessage(0);
    if (!gui()) links.crtFlush();
}

void ERRSqlBusyFile(const char* data, UserBlock*) {
    // Checked when the message is due, not when the timer is set, so a change of either flag in
    // between takes effect.
    if (messageSession().hideBusy || messageSession().sqlConnecting) return;
    ZMStrBuffer<30> file;
    ZMStrAssignSz(file.get(), data ? data : "");
    ZMStrBuffer<kShortMax> word;
    ZMStrAssignSz(word.get(), literalText(kFileWord));
    // Built-in text 8 gets the " - FILE: " word and the name as two arguments; ERRSqlBusyText
    // fills the same text with its data alone.
    ERRKernelMessage(0, 8, {word.get(), file.get()});
}

void ERRSqlBusyText(const char* data, UserBlock*) {
    if (messageSession().hideBusy || messageSession().sqlConnecting) return;
    ZMStrBuffer<kShortMax> text;
    // Null data becomes an empty text, so the busy message can still appear without a detail.
    ZMStrAssignSz(text.get(), data ? data : "");
    ERRKernelMessage(0, 8, {text.get()});
}
