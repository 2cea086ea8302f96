// The session request executor and its job list.
#include "kernel/srck/session/executor.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/runloop.h"
#include "kernel/srck/session/task.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr int kTrace = TR_AREA_MISC * 16 + 1;
constexpr int kTraceDetail = TR_AREA_MISC * 16 + 3;

// A pool block: the link to the previous block, then five nodes.
struct JobBlock {
    JobBlock* previous;
    unsigned char pad[kJobBlockBytes - kJobNodesPerBlock * kJobNodeBytes - sizeof(JobBlock*)];
    unsigned char slots[kJobNodesPerBlock][kJobNodeBytes];
};
static_assert(sizeof(JobBlock) == kJobBlockBytes, "a pool block is 288 bytes");

struct ExecutorState {
    JobBlock* blocks = nullptr;
    JobNode* freeList = nullptr;
    int blockCount = 0;
    int blockLimit = -1;                // test hook: blocks the pool may hold (-1 any)
    SessionWorkspace own;               // the list when no request runs
    SessionWorkspace* current = nullptr;
    bool inRequest = false;
    bool restartFlag = false;
    bool linkFlag = false;
    void (*runLoop)() = nullptr;
};
thread_local ExecutorState tExec;

SessionWorkspace& ws() { return tExec.current ? *tExec.current : tExec.own; }

void copyName(char* out, const char* name) {
    strncpy(out, name ? name : "", 34);
    out[34] = 0;
}

JobNode* allocNode() {
    if (!tExec.freeList) {
        const bool refused = tExec.blockLimit >= 0 && tExec.blockCount >= tExec.blockLimit;
        auto* block = refused ? nullptr : static_cast<JobBlock*>(calloc(1, sizeof(JobBlock)));
        if (!block) {
            ERRSysError(900);
            return nullptr;
        }
        block->previous = tExec.blocks;
        tExec.blocks = block;
        ++tExec.blockCount;
        for (int i = kJobNodesPerBlock - 1; i >= 0; --i) {
            auto* node = reinterpret_cast<JobNode*>(block->slots[i]);
            node->next = tExec.freeList;
            tExec.freeList = node;
        }
    }
    JobNode* node = tExec.freeList;
    tExec.freeList = node->next;
    memset(node, 0, sizeof *node);
    return node;
}

using ldf::trimmed;

void warn(uint32_t event, const std::string& a, const std::string& b = std::string()) {
    if (b.empty()) evtReport(EVT_WARNING, event, 1, a.c_str());
    else evtReport(EVT_WARNING, event, 2, a.c_str(), b.c_str());
}

bool loggedOn() {
    GlobalStructure* g = threadContext().pGS;
    return g && fnlBit(g->fnl, SB_LOGGED_ON);
}

// One load attempt of JOBLoadFunction: 0 loaded, 2 not found, 3 not available, 4 retry, 1 any
// other failure.
int loadAttempt(const char* name, bool forTask, int attempt) {
    GlobalStructure& g = *threadContext().pGS;
    fnl& f = g.fnl;
    const std::string next = trimmed(f.funp);
    if (errorFlag()) {
        warn(0xC000020Au, name);
        setFailReason(5, 101);
        return 1;
    }
    if (LDFOpenFunctDef() < 0) {
        warn(0xC000020Au, name);
        setFailReason(5, 101);
        return 1;
    }
    ZMStrBuffer<34> fname;
    ZMStrAssignSz(fname.get(), name);
    if (!LDFReadFunctDef(fname.get(), 1)) {
        warn(0xC000020Eu, name, next);
        setFailReason(5, 102);
        return 2;
    }
    if (forTask) {
        const int r = LDFvalfun(fname.get(), 1, false);
        if (r != LDF_OK) {
            warn(0xC000020Bu, name);
            setFailReason(5, 103);
            return r == LDF_NOT_FOUND ? 2 : 1;
        }
    } else {
        LDFLoadFDef(1);
    }
    const int gen = LDFLoadOrGen(1);
    if (gen != LDF_OK) {
        warn(0xC000020Du, name);
        setFailReason(5, 104);
        return gen == LDF_NO_SPEC ? 3 : gen == LDF_RETRY ? 4 : 1;
    }
    if (LDFLoadSpec() == LDF_RETRY) {
        if (errorFlag() && attempt == 0) return 4;
        setErrorFlag(false);
        ERRSysError(2, {name});
        warn(0xC000020Cu, name);
        setFailReason(5, 105);
        return 2;
    }
    return 0;
}

// The function a job runs leaves its level's error flag behind it; the pop of the linked
// function's level restores the flags it pushed, so the outermost run records it on the way.
thread_local FnExecHook tJobInner = nullptr;
thread_local int tJobDepth = 0;
thread_local bool tJobEndedInError = false;

int jobExecTrampoline() {
    ++tJobDepth;
    struct Depth {
        ~Depth() { --tJobDepth; }
    } depth;
    const int result = tJobInner ? tJobInner() : 0;
    if (tJobDepth == 1) tJobEndedInError = errorFlag();
    return result;
}

}  // namespace

const char* jobStatusName(int status) {
    static const char* const kNames[] = {"DONE",      "READY",    "NOT_FOUND",  "NOT_LOADED",
                                         "FATAL_ERR", "EXEC_ERR", "LOAD_RETRY", "REGEN"};
    return status >= 0 && status < 8 ? kNames[status] : "Unknown";
}

// ---- request set-up --------------------------------------------------------------------------

int ZMWspInit(int mode, SessionWorkspace* w) {
    w->head = nullptr;
    w->mode = mode;
    return 0;
}

int REQInit(SessionRequest* req, const char* taskName, const char* input, const char* sysVars,
            std::string* output) {
    req->input = input;
    req->inputLength = -1;
    req->sysVars = sysVars;
    req->output = output;
    if (taskName) {
        if (strlen(taskName) > 32) return -1;
        strcpy(req->taskName, taskName);
    }
    return 0;
}

void REQFree(SessionRequest* req) {
    req->input = nullptr;
    req->inputLength = -1;
    req->sysVars = nullptr;
    req->output = nullptr;
    req->taskName[0] = 0;
    free(req->inputBuffer);
    free(req->sysVarBuffer);
    free(req->outputBuffer);
    req->inputBuffer = req->outputBuffer = req->outputCursor = nullptr;
    req->sysVarBuffer = nullptr;
    req->inputSize = req->sysVarSize = req->outputSize = 0;
}

int getExecMode() { return tExec.current ? tExec.current->mode : 0; }
bool inSessionRequest() { return tExec.inRequest; }
JobNode* jobHead() { return ws().head; }
int jobBlockCount() { return tExec.blockCount; }
void setJobBlockLimit(int blocks) { tExec.blockLimit = blocks; }
void setJobRestartFlag(bool on) { tExec.restartFlag = on; }
bool takeLinkFlag() {
    const bool set = tExec.linkFlag;
    tExec.linkFlag = false;
    return set;
}
bool jobRestartFlag() { return tExec.restartFlag; }

// ---- failure reason --------------------------------------------------------------------------

void setFailReason(int reason, int subCode) {
    ThreadContext& tc = threadContext();
    if (reason == 0 && subCode == 0) {
        tc.failReason = 0;
        tc.failSubCode = 0;
        return;
    }
    if (reason != 0 && tc.failReason != 0) return;
    tc.failReason = reason;
    tc.failSubCode = subCode;
}

void getFailReason(int* reason, int* subCode) {
    *reason = threadContext().failReason;
    *subCode = threadContext().failSubCode;
}

// ---- the job list ----------------------------------------------------------------------------

void JOBPoolInit() {
    // A session before this one on the thread may have left its blocks.
    tExec.current = nullptr;
    tExec.inRequest = false;
    tExec.restartFlag = false;
    tExec.blockLimit = -1;
    JOBFreeAll();
    tExec.blocks = nullptr;
    tExec.freeList = nullptr;
    tExec.blockCount = 0;
    tExec.own = SessionWorkspace{};
}

void JOBFreeAll() {
    SessionWorkspace& w = ws();
    // Task jobs are their tasks' own blocks.
    for (JobNode* n = w.head; n;) {
        JobNode* next = n->next;
        if (n->kind == 0) {
            // The task's function level goes with it.
            if (fnLevel(0) > 0) fnLevel('P');
            taskBlockFree(reinterpret_cast<TaskBlock*>(n));
        }
        n = next;
    }
    w.head = nullptr;
    // No task is left to end.
    taskExitDone();
    while (tExec.blocks) {
        JobBlock* previous = tExec.blocks->previous;
        free(tExec.blocks);
        tExec.blocks = previous;
    }
    tExec.freeList = nullptr;
    tExec.blockCount = 0;
}

void JOBPop() {
    SessionWorkspace& w = ws();
    JobNode* head = w.head;
    if (!head) return;
    w.head = head->next;
    if (head->kind == 0) {
        taskBlockFree(reinterpret_cast<TaskBlock*>(head));
        return;
    }
    head->next = tExec.freeList;
    tExec.freeList = head;
}

JobNode* JOBGetActive() {
    JobNode* head = ws().head;
    for (JobNode* n = head ? head->next : nullptr; n; n = n->next)
        if (n->kind == 0) return n;
    return nullptr;
}

void JOBSetActiveStatus(int state) {
    if (JobNode* task = JOBGetActive()) task->state = state;
}

// ---- loading ---------------------------------------------------------------------------------

int JOBLoadFunction(const char* name, bool forTask) {
    GlobalStructure& g = *threadContext().pGS;
    fnl& f = g.fnl;
    LoadState& ls = loadState();
    ZMStrBuffer<34> previous;
    ZMStrAssign(previous.get(), f.funp);
    ZMStrAssignSz(f.funp, name);
    ZMStrAssign(f.cfunp, f.funp);
    LDFwrkspc();
    // A job never runs a refused function's replacement: a refusal of an earlier load must not
    // let this one past its checks.
    ls.replacedPending = false;
    ls.refused = false;
    int attempt = 1;
    for (int i = 0; i < 2; ++i) {
        attempt = loadAttempt(name, forTask, i);
        if (attempt != 4) break;
        // A specification that must be loaded again: once more as a plain function.
        forTask = false;
    }
    int status;
    switch (attempt) {
    case 0: {
        JobNode* node = allocNode();
        if (!node) {
            warn(0xC000020Fu, name);
            setFailReason(5, 106);
            status = JOB_FATAL_ERR;
            break;
        }
        copyName(node->name, name);
        node->kind = 1;
        node->state = 2;
        node->functionLevel = fnLevel(0);
        node->next = ws().head;
        ws().head = node;
        status = JOB_READY;
        break;
    }
    case 2: status = JOB_NOT_FOUND; break;
    case 3: status = JOB_FATAL_ERR; break;
    case 4: status = JOB_LOAD_RETRY; break;
    default: status = JOB_NOT_LOADED; break;
    }
    ls.functionLoaded = status == JOB_READY;
    LDFCloseGenfiles();
    return status;
}

int JOBLoad(const char* name, bool mayBeTask) {
    int status;
    const char* type = "FUNC";
    if (mayBeTask) {
        type = "TASK";
        status = TSKLoad(name);
        if (status == JOB_NOT_FOUND) {
            type = "FUNC";
            status = JOBLoadFunction(name, true);
        }
    } else {
        status = JOBLoadFunction(name, false);
    }
    // Neither a task nor a function; a reason recorded on the way (the function's own 5/102)
    // stays the first.
    if (status == JOB_NOT_FOUND) setFailReason(5, 111);
    trace(status == JOB_READY ? kTraceDetail : kTrace, "JOBLoad: JobName %s type %s, stat %d (%s)\n", name, type,
          status, jobStatusName(status));
    return status;
}

// ---- executing -------------------------------------------------------------------------------

int JOBExecFunction() {
    GlobalStructure& g = *threadContext().pGS;
    if (tExec.restartFlag) {
        tExec.restartFlag = false;
    } else {
        JobNode* task = JOBGetActive();
        if (task && TSKMoveFunctionParms(0) != 0) setErrorFlag(true);
        fnLevel('N');
        struct Level {
            FnExecHook inner, savedInner;
            ~Level() {
                setFnExecHook(inner);
                tJobInner = savedInner;
                fnLevel('P');
            }
        } level{fnExecHook(), tJobInner};
        tJobInner = level.inner;
        tJobEndedInError = false;
        setFnExecHook(jobExecTrampoline);
        LDFProcLinkedFun();
        if (tJobEndedInError) setErrorFlag(true);
        if (task) {
            const int own = g.functionLevel;
            g.functionLevel = task->functionLevel;
            TSKMoveFunctionParms(1);
            g.functionLevel = own;
        }
    }
    JOBPop();
    if (errorFlag()) {
        warn(0xC0000210u, trimmed(g.fnl.funp));
        setFailReason(5, 107);
        return JOB_EXEC_ERR;
    }
    return JOB_READY;
}

int JOBExec(SessionWorkspace* w, std::string* output) {
    SessionWorkspace* saved = tExec.current;
    tExec.current = w;
    struct Restore {
        SessionWorkspace* saved;
        ~Restore() { tExec.current = saved; }
    } restore{saved};
    JobNode* head = w->head;
    if (!head) return JOB_DONE;
    if (head->kind == 1) return JOBExecFunction();
    return tskExecFunc(head, w, output);
}

void pushTaskJob(JobNode* job) {
    job->next = ws().head;
    ws().head = job;
}

// ---- the request -----------------------------------------------------------------------------

namespace {

// A session requires TLS: "secureConnection" of the session's configuration.
bool tlsRequired() { return getConfigBool("kalvo.virtualMachine.vm.public.secureConnection") == 1; }

// The connection carries TLS: the socket table's row type is 1 (0 plain).
bool rowIsTls(int row) {
    const int type = row >= 0 ? sockGetType(row) : -1;
    return type == 1;
}

// Runs jobs while the list is not empty; a 4 ends the loop with `failTrace`.
int runJobs(SessionWorkspace* w, std::string* output, const char* failTrace, const char* nextTrace) {
    int status = JOB_READY;
    while (w->head) {
        status = JOBExec(w, output);
        if (status == JOB_FATAL_ERR) {
            trace(kTrace, failTrace, status, jobStatusName(status));
            break;
        }
        if (w->head) trace(kTrace, nextTrace, w->head->name);
    }
    return status;
}

// The restart point of a request's jobs: a restart inside them runs the restart handling,
// drops the head job and gives the active task job state 6 (its error function runs next).
template <typename Body>
int withTaskRestartPoint(Body body, bool* restarted) {
    for (;;) {
        try {
            return body();
        } catch (const TaskRestartException& restart) {
            if (restart.taskExit) {
                // TSKExitTask set the task's state (5 exit, 6 error): the interrupted function's
                // job goes and the task goes on.
                taskExitDone();
                JOBPop();
                tExec.restartFlag = false;
                continue;
            }
            processInterrupt(restart.status);
            *restarted = true;
            JOBSetActiveStatus(6);
            JOBPop();
            // The interrupted function's job is gone with the pop: the restart flag is not
            // left for the task's error function, which is to run.
            tExec.restartFlag = false;
        }
    }
}

}  // namespace

int ZMWspExec(SessionRequest* req, SessionWorkspace* w) {
    ThreadContext& tc = threadContext();
    GlobalStructure& g = *tc.pGS;
    SessionWorkspace* saved = tExec.current;
    tExec.current = w;
    struct End {
        SessionWorkspace* saved;
        ~End() {
            tExec.inRequest = false;
            JOBFreeAll();
            tExec.current = saved;
        }
    } end{saved};
    // A request that begins after a restart (the session restart point) has no interrupted
    // function of its own: LOGON and the jobs run.
    tExec.restartFlag = false;
    if (req->sysVars && *req->sysVars && TSKMoveSysVars(req->sysVars) != 0) {
        warn(0xC0000211u, req->taskName);
        setFailReason(5, 100);
        return JOB_FATAL_ERR;
    }
    if (tlsRequired()) {
        if (w->mode == 2) {
            // The daemon's own leg to the kernel is plain loopback: what counts is how the
            // client reached the daemon.
            if (!busState().arrivedOverTls) {
                evtReport(EVT_ERROR, 0xC0000212u, 1, req->taskName);
                setFailReason(5, 125);
                return JOB_FATAL_ERR;
            }
        } else if (w->mode == 0 && !rowIsTls(tc.clientSocket)) {
            trace(kTrace, "ZMWspExec: Attempt to execute in clear text mode;\n");
            trace(kTrace, " SSL required\n");
            ERRSysError(714);
            zanxit(-1);
        }
    }
    int result = JOB_READY;
    bool ranLogon = false;
    if (!loggedOn()) {
        ranLogon = true;
        int status = JOBLoadFunction("LOGON", false);
        if (status != JOB_READY) return JOB_FATAL_ERR;
        status = JOBExec(w, req->output);
        if (!loggedOn()) {
            if (status != JOB_READY) return status;
            if (w->mode == 2) {
                // A bus request must not run on a login that nothing has checked.
                trace(kTrace, "ZMWspExec: LOGON did not log the session on\n");
                setFailReason(3, -1);
                return JOB_FATAL_ERR;
            }
        }
    }
    UTBSetUserIds(trimmed(sysVarStr(SV_COMP)).c_str(), trimmed(sysVarStr(SV_OPR)).c_str());
    tExec.linkFlag = !trimmed(g.fnl.funp).empty() && loadState().linkPending;
    if (w->mode < 0) return JOB_READY;
    if (w->mode == 0 || w->mode == 1) {
        // LOGON's link runs next: without it pending the run loop would start with LOGON again.
        if (ranLogon && !loadState().linkPending) nextFunction();
        if (tExec.runLoop) tExec.runLoop();
        else trace(kTrace, "ZMWspExec: no run loop\n");
        return JOB_READY;
    }
    if (tExec.linkFlag) {
        const std::string link = trimmed(g.fnl.funp);
        trace(kTrace, "ZMWspExec: loading logon-link-to function/task %s\n", link.c_str());
        const int status = JOBLoad(link.c_str(), true);
        if (status != JOB_READY) {
            trace(kTrace, "ZMWspExec: JOBLoad failed for logon-link-to function/task %s, stat %d (%s)\n", link.c_str(),
                  status, jobStatusName(status));
            return JOB_FATAL_ERR;
        }
        tExec.inRequest = true;
        bool restarted = false;
        result = withTaskRestartPoint(
            [&] {
                return runJobs(w, req->output, "ZMWspExec: JOBExec (default func) failed, stat %d (%s)\n",
                               "ZMWspExec: loading next function %s in logon-link-to task\n");
            },
            &restarted);
        if (restarted) result = JOB_FATAL_ERR;
    }
    if (result != JOB_READY) return result;
    const int status = TSKLoad(req->taskName);
    if (status != JOB_READY) {
        trace(kTrace, "ZMWspExec: TSKLoad failed for task '%s', stat %d (%s)\n", req->taskName, status,
              jobStatusName(status));
        return JOB_EXEC_ERR;
    }
    trace(kTrace, "ZMWspExec: loaded task %s\n", req->taskName);
    tExec.inRequest = true;
    if (req->input && (req->inputLength > 0 || (req->inputLength < 0 && *req->input))) {
        const int parm = TSKParmIn(req->input, req->inputLength);
        if (parm != 0) {
            trace(kTrace, "ZMWspExec: TSKParmIn failed, stat %d (%s)\n", parm, jobStatusName(parm));
            return parm;
        }
    }
    bool restarted = false;
    return withTaskRestartPoint(
        [&] {
            return runJobs(w, req->output, "ZMWspExec: JOBExec failed, stat %d (%s)\n",
                           "ZMWspExec: loading next function %s in task\n");
        },
        &restarted);
}

// ---- the run loop ---------------------------------------------------------------------------

void setSessionRunLoop(void (*runLoop)()) { tExec.runLoop = runLoop; }
