// The bus road of the session main: the start of a bus session and its request loop.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/message_links.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

// Serves bus requests one after another on the session's thread. The first entry announces the
// session to the daemon and allocates the request's buffers; an entry after a restart skips this
// and reports the request that was cut short. Each turn waits for a function code, reads the
// request's header and passes an EXEC request on, whose parameters are read in wire order before
// the logon, the task and the reply. A refusal must leave the socket at the start of the next
// request, or the session ends. The flag requestOpen in BusState tells whether the daemon is still
// owed a reply.
constexpr int kTrace = TR_AREA_KERNELMGR * 16 + 1;

// Each session thread has one workspace, which is initialised again before every task.
thread_local SessionWorkspace tWorkspace;

BusState& bus() { return busState(); }

// Copies by length and strips trailing blanks, so "AB  " gives "AB". A null string or null text
// gives an empty one.
std::string text(const ZMStr* s) {
    if (!s) return std::string();
    std::string t(strText(s) ? strText(s) : "", size_t(strText(s) ? strLength(s) : 0));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// The secrets of one request, wiped when it is done with.
struct Credentials {
    char operatorId[33] = {};
    char coDiv[4] = {};
    char password[256] = {};
    // Covers the early returns of serveExec; on the normal path the password is already wiped
    // right after the logon.
    ~Credentials() { explicit_bzero(password, sizeof password); }
};

// Reads and drops what is left of a refused request: the task name (when not read yet), the
// input parameters, the system variables and, with more than 6 parameters, the transaction id
// and the sequence number.
void dropRest(int parameters, bool taskNameRead) {
    // From revision 3 on the input parameters carry a four-byte length. Dropping them in the wrong
    // form would lose the place in the stream for all that follows.
    const bool longInput = bus().revision >= 3;
    // When the stream cannot be followed to the request's end, the next function code cannot be
    // found either, so the session ends.
    if (!taskNameRead && ZMBdropParam(false) != 0) zanxit(-1);
    if (ZMBdropParam(longInput) != 0 || ZMBdropParam(false) != 0) zanxit(-1);
    if (parameters > 6 && (ZMBdropParam(false) != 0 || ZMBdropParam(false) != 0)) zanxit(-1);
}

// A status reply that ends the session when it cannot be sent.
void answer(int status, int reason, int subCode) {
    // Cleared before the send, so that a restart from here on does not make busRequestLoop send a
    // second reply for the same request.
    bus().requestOpen = false;
    if (ZMBsendStatus(status, reason, subCode) != 0) zanxit(-1);
}

// Steps 14: the transaction id and the sequence number of the process monitor.
void readTransaction(int parameters) {
    BusState& b = bus();
    b.transactionId[0] = '\0';
    b.sequenceNumber = 0;
    if (parameters <= 6) return;
    // Room for 35 and 32 bytes plus the terminators; a longer value fails the read and ends the
    // session after the reply.
    char transaction[36], sequence[33];
    if (ZMBgetParam(transaction, sizeof transaction) != 0 || ZMBgetParam(sequence, sizeof sequence) != 0) {
        answer(-1, 5, 152);
        zanxit(-1);
    }
    // The two fields are read off the socket first and ignored only then, since an older revision
    // may send them too.
    if (b.revision < 4) return;
    if (sequence[0]) b.sequenceNumber = atoi(sequence);
    // Compares eight characters without regard to case, so "DISABLED" and "disabled-x" both match.
    // The sequence number read just above is dropped again.
    if (strncasecmp(transaction, "disabled", 8) == 0) {
        setupWPXFunctionPointers(0);
        trace(kTrace, "main.c: WPX function pointers set to FALSE\n");
        trace(kTrace, "TransactionId=%s received...\n", transaction);
        b.sequenceNumber = 0;
    } else if (transaction[0]) {
        snprintf(b.transactionId, sizeof b.transactionId, "%s", transaction);
        setupWPXFunctionPointers(1);
        trace(kTrace, "main.c: WPX function pointers set to TRUE\n");
        wpxPostEvent("VM_START");
    }
}

// One EXEC request (steps 10 to 21).
void serveExec(SessionRequest* req, int parameters) {
    ThreadContext& tc = threadContext();
    GlobalStructure& g = *tc.pGS;
    BusState& b = bus();
    ZMStrAssignSz(g.fnl.funp, "");
    if (ZMStr* pfunct = sysVarStr(SV_PFUNCT)) ZMStrAssignSz(pfunct, "");
    if (takeLinkFlag()) trace(kTrace, "main: Soft Error: _linkf is set\n");
    const KernelArgs& args = tc.kernelArgs;
    // The operator and company given at the kernel's start come before the session variables. They
    // are shown in the user table until the request's own logon.
    const std::string ownOperator = args.operatorId ? args.operatorId : text(sysVarStr(SV_OPR));
    const std::string ownCoDiv = args.coDiv ? args.coDiv : text(sysVarStr(SV_COMP));
    UTBSetUserIds(ownCoDiv.c_str(), ownOperator.c_str());
    // From here until a reply is sent, a restart makes busRequestLoop answer the daemon with
    // status 117.
    b.requestOpen = true;

    // Step 11: the operator of the request.
    Credentials who;
    if (ZMBgetSecurity(who.operatorId, who.coDiv, who.password) != 0) {
        trace(kTrace, "main: ZMSecurity failed\n");
        answer(-1, 3, 122);
        dropRest(parameters, false);
        return;
    }

    // Step 12: the task name, in the session's code set.
    char name[kBusTaskNameBuffer];
    // A failed name does not return here: the parameters behind it must still be read, so the
    // refusal follows once the request is off the socket.
    const bool nameRead = ZMBgetParam(name, sizeof name) == 0;
    char taskName[kBusTaskNameBuffer] = {};
    if (nameRead) {
        UTBSetFunctionName(name, 0);
        int n = 0;
        bool cut = false;
        const unsigned char* converted = csConvert(reinterpret_cast<const unsigned char*>(name), int(strlen(name)),
                                                   kBusTaskNameBuffer - 1, csRequest(), csSession(), &n, &cut);
        // A name that was cut in the conversion is refused, because the shortened form could be
        // another task's name.
        if (!converted || cut) {
            trace(kTrace, "main: error performing codeset conversion of task name\n");
            answer(-1, 2, 123);
            dropRest(parameters, true);
            return;
        }
        memcpy(taskName, converted, size_t(n));
        taskName[n] = '\0';
        // From now on the events that the bus readers report carry this task's name, at most 32
        // bytes of it.
        snprintf(b.eventName, sizeof b.eventName, "%.32s", taskName);
    }

    // Step 13: the input parameters and the system variables.
    int inputLength = 0;
    const bool longInput = b.revision >= 3;
    // The long form may grow the request's input buffer, while the short one must fit its present
    // size.
    const int inputRead = longInput ? ZMBgetLongParam(req, &inputLength)
                                    : ZMBgetParam(reinterpret_cast<char*>(req->inputBuffer), req->inputSize, &inputLength);
    if (inputRead != 0 || ZMBgetParam(req->sysVarBuffer, req->sysVarSize) != 0) {
        answer(-1, 5, 152);
        zanxit(-1);
    }
    // This reads the last fields of the request. The refusals below can therefore answer and
    // return without dropRest.
    readTransaction(parameters);
    trace(kTrace, "main: TaskName '%s', OperId %s, CoDiv %s, Seq No %d, Tran Id %s\n", taskName, who.operatorId,
          who.coDiv, b.sequenceNumber, b.transactionId);
    if (!nameRead) {
        // Drained: longer than any task name.
        trace(kTrace, "main: REQInit failed, Task '%s'\n", taskName);
        answer(-1, 4, -1);
        return;
    }

    // Step 16: the operator's logon.
    const bool accepted = doOperatorLogon(who.operatorId, who.coDiv, who.password);
    // Wiped as soon as the logon is decided, so the password is not kept while the task runs.
    explicit_bzero(who.password, sizeof who.password);
    if (!accepted) {
        trace(kTrace, "main: doOperatorLogon failed\n");
        evtReport(EVT_WARNING, 0xC0000106u, 3, taskName, who.operatorId, who.coDiv);
        answer(-1, 3, -1);
        return;
    }

    // Step 17.
    if (ZMStr* funct = sysVarStr(SV_FUNCT)) {
        if (const ZMStr* lfunct = sysVarStr(SV_LFUNCT)) ZMStrAssign(funct, lfunct);
    }
    if (REQInit(req, taskName, reinterpret_cast<const char*>(req->inputBuffer), req->sysVarBuffer, nullptr) != 0) {
        trace(kTrace, "main: REQInit failed, Task '%s'\n", taskName);
        answer(-1, 4, -1);
        return;
    }
    req->inputLength = inputLength;

    // Steps 18 to 20.
    UTBSetStatus(UTB_STATUS_RUNNING, "Servicing Bus Request");
    if (statsEnabled()) statsdCount(taskName, 1, 1.0);
    // Reset for each request, as the test after the task takes a null cursor to mean that the task
    // built no output.
    req->outputCursor = nullptr;
    ZMWspInit(2, &tWorkspace);
    const int result = ZMWspExec(req, &tWorkspace);
    int sent;
    if (result == JOB_READY) {
        trace(kTrace, "main: ZMWspExec success -- task completed OK\n");
        if (!req->outputCursor && ZMBemptyOutput(req) != 0) zanxit(-1);
        // Cleared before the send, as in answer, to avoid a second reply after a restart.
        b.requestOpen = false;
        sent = ZMBsendOutputParms(req->outputCursor, 0, 0, 0);
    } else {
        trace(kTrace, "main: ZMWspExec failed, Task '%s'\n", taskName);
        int reason = 0, subCode = 0;
        getFailReason(&reason, &subCode);
        // A failed task sends the status variables in place of its output, along with the reason
        // and sub code recorded for the failure.
        if (ZMBbuildStatusVars(req) != 0) zanxit(-1);
        b.requestOpen = false;
        sent = ZMBsendOutputParms(req->outputCursor, -1, reason, subCode);
    }
    if (sent != 0) zanxit(-1);

    // Step 21.
    ZMStrAssignSz(g.fnl.funp, "");
    // Reached only after a task ran and its reply was sent; the refusals above return earlier.
    busRequestEnd();
}

// One turn of the request loop.
void turn(SessionRequest* req) {
    BusState& b = bus();
    // Clears the last request's failure, so that it is not reported for the next one.
    setFailReason(0, 0);
    b.eventName[0] = '\0';
    UTBSetFunctionName("", 0);
    UTBSetUserIds("", "");
    ZMBsetIdle();
    b.idle = true;
    b.requestId[0] = '\0';
    b.codeSetName[0] = '\0';

    int code = ZMBgetNextRequest();
    while (code == -2) {
        // With a configured idle limit the first expiry ends the session below. Without one, each
        // expiry gives pending interrupts a chance and the wait starts again.
        if (b.idleTimeoutSet) break;
        intchk();
        code = ZMBgetNextRequest();
    }
    if (code < 0) {
        if (code == -1) trace(kTrace, "main: zmbus socket receive error\n");
        else if (code == -2) trace(kTrace, "main: zmbus idle timeout \n");
        else trace(kTrace, "main: zmbus unexpected error 0x%x\n", unsigned(code));
        zanxit(-1);
    }
    // The header's order is fixed: function code, parameter count, info block, then the extra
    // fields where the revision has them.
    const int parameters = ZMBgetByteCnt();
    if (parameters < 0) zanxit(-1);
    int count = 0;
    if (const int e = ZMBgetRequestInfo(&count)) {
        trace(kTrace, "main: error receive of request info block\n");
        // The info block's error code goes out as the sub code. Header errors end the session,
        // unlike most refusals in serveExec, which let it take the next request.
        ZMBsendStatus(-1, 2, e);
        zanxit(-1);
    }
    if (!csLookupName(b.codeSetName)) {
        trace(kTrace, "main: error task codeset initilization failure\n");
        ZMBsendStatus(-1, 2, 120);
        zanxit(-1);
    }
    // The two extra parameters are expected from revision 2 on, unless the info block already held
    // seven items.
    if (b.revision > 1 && count != 7 && ZMBgetExtraData() != 0) {
        trace(kTrace, "main: error task extra data field in error\n");
        ZMBsendStatus(-1, 2, 127);
        zanxit(-1);
    }
    // Puts back the timeout that ZMBsetIdle replaced, before the request's parameters are read.
    ZMBsetReceiving();
    b.idle = false;
    b.aliveCounter = 0;
    // An abort is a regular end with exit code 0, acted on once its header has been read.
    if (code == 1) {
        trace(kTrace, "main: funCode ZMBKFUN_ABORT => proxit\n");
        zanxit(0);
    }
    if (code != 0) {
        trace(kTrace, "main: invalid funCode %x => proxit\n", unsigned(code));
        zanxit(-1);
    }
    serveExec(req, parameters);
}

}  // namespace

void busRequestLoop(SessionRequest* req) {
    BusState& b = bus();
    // The flag outlives a restart, so a second entry neither announces the session again nor
    // allocates the buffers again.
    if (!b.readySent) {
        ZMWspInit(2, &tWorkspace);
        trace(kTrace, "main: ZMWspInit OK\n");
        if (ZMBsendStatus(2, 0, 0) != 0) zanxit(-1);
        b.readySent = true;
        if (ZMBRequestInit(req, kBusRequestBufferSize) != 0) {
            trace(kTrace, "main: ZMBRequestInit failed\n");
            ZMBsendStatus(1, 4, -1);
            // Without its buffers the session can read no request.
            zanxit(-1);
        }
        b.loopStarted = true;
        messageSession().requestLoopReached = true;
    } else if (b.requestOpen) {
        // A restart cut the request short: the daemon hears of it.
        b.requestOpen = false;
        ZMBsendStatus(-1, 117, 0);
    }
    // The loop has no exit of its own: the session leaves it through zanxit or an exception, such
    // as a restart.
    for (;;) turn(req);
}
