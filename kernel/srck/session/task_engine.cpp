// The task engine: loading a task's 'T' chain into its run-time block (regenerating a stale one),
// the task job's state machine, the member-list job of a task of tasks, and the task's end.
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/task_gen.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/session/task.h"
#include "kernel/srck/values/dates.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

// A trace code is the area times 16 plus a level: 1 for failures and turning points, 4 for the
// course of loading and running, 9 for data.
constexpr int kTrace = TR_AREA_TASK * 16 + 1;
constexpr int kTraceDetail = TR_AREA_TASK * 16 + 4;
constexpr int kTraceData = TR_AREA_TASK * 16 + 9;

// The marks that outlive a single step. softErrorMark serves one failed start function and is then
// cleared; endingTask stands from TSKExitTask until taskExitDone.
struct EngineState {
    bool softErrorMark = false;
    bool endingTask = false;
};
// One copy per thread, so that a task ending in one session does not touch the tasks of a session
// in another thread.
thread_local EngineState tEngine;

GlobalStructure& gs() { return *threadContext().pGS; }

void setTaskVariable(const char* name) {
    if (ZMStr* v = sysVarStr(SV_TASK)) ZMStrAssignSz(v, name ? name : "");
}

// The innermost task job on the list (null: none).
TaskBlock* innermostTask() {
    // Jobs are pushed at the head, so the first node of kind 0 is the innermost task. The cast
    // holds because the job node is the first member of TaskBlock.
    for (JobNode* n = jobHead(); n; n = n->next)
        if (n->kind == 0) return reinterpret_cast<TaskBlock*>(n);
    return nullptr;
}

// A piece of `length` + 1 bytes holding the text.
const char* allocText(TaskBlock* task, const char* text, int length) {
    auto* p = static_cast<char*>(TSKallocMem(task, length + 1));
    if (!p) return nullptr;
    memcpy(p, text, size_t(length));
    p[length] = 0;
    return p;
}

// A length byte and its text from the chain into a block piece.
const char* readText(TaskReader& in, TaskBlock* task) {
    const int n = in.byte();
    // A length byte is at most 255, so the text fits. A reader that has gone bad keeps giving
    // zeros, so one test after the loop is enough; null stands for a short chain as well as for a
    // full block.
    char text[256];
    for (int i = 0; i < n; ++i) text[i] = char(in.byte());
    return in.bad ? nullptr : allocText(task, text, n);
}

const char* statusText(int status) { return jobStatusName(status); }

// The member list is read in two ways. With the inclusive flag only listed names are allowed;
// without it every name but the listed ones is. For members A and B, C is refused in the first
// case and allowed in the second. An empty name is refused in both.
bool allowedTarget(const TaskBlock* task, const std::string& name) {
    if (name.empty()) return false;
    bool listed = false;
    for (int i = 0; i < task->memberCount && !listed; ++i) listed = name == task->members[i];
    return (task->flags & TASK_FLAG_INCLUSIVE) ? listed : !listed;
}

// The function the last member linked to: a pending link's name, else its link-to function
// (@LFUNCT, its definition's or the one its logic set). The pending link is taken.
std::string linkedFunctionName() {
    LoadState& ls = loadState();
    if (ls.linkPending) {
        // Taking the link clears it, so the next call falls back to the link-to variable unless a
        // new link has been set.
        ls.linkPending = false;
        return ldf::trimmed(gs().fnl.funp);
    }
    const ZMStr* next = sysVarStr(SV_LFUNCT);
    return next ? ldf::trimmed(next) : std::string();
}

std::string nextFunctionName() { return ldf::trimmed(gs().fnl.funp); }

int writeOutput(TaskBlock* task) {
    // Outside bus mode, or without a request, there is nowhere to write the parameters, and that
    // counts as success.
    if (!isBusMode() || !getSessionRequest()) return 0;
    unsigned char* cursor = nullptr;
    return ZMBTskParamOut(task, &cursor);
}

// The member-list job of a task of tasks: its members load one after the other in list order.
int memberListStep(TaskBlock* task) {
    JobNode& job = task->job;
    ThreadContext& tc = threadContext();
    switch (job.state) {
        // The start state goes straight on into the running state, so the first member is loaded
        // in the same step.
        case 0:
            tc.logicPoint = 132;
            job.state = 1;
            [[fallthrough]];
        case 1:
            while (task->memberIndex < task->memberCount) {
                // The index moves on before the load, so that when the member has finished and
                // this task is at the head again, the next step takes the following member.
                const char* member = task->members[task->memberIndex++];
                const int status = TSKLoad(member);
                if (status == JOB_READY) return JOB_READY;
                trace(kTrace, "tskExecFunc: member task %s not loaded, stat %d (%s)\n", member, status,
                      statusText(status));
                // A member that does not load ends the list: the members after it are not started,
                // and the task goes on to its output and its end.
                break;
            }
            job.state = 2;
            [[fallthrough]];
        case 2: {
            // The output parameters as a comma-separated text.
            std::string out;
            // The size is tested only between parameters, so one long array can pass 10000
            // characters; the cut after the loop sets the final limit.
            for (int i = 0; i < task->paramCount && out.size() < 10000; ++i) {
                const TaskParam& p = task->params[i];
                if (!(p.flags & TASK_PARAM_OUTPUT)) continue;
                const int count = (p.flags & TASK_PARAM_ARRAY) ? taskArrayDimension(task, p) : 1;
                for (int e = 0; e < count; ++e) {
                    // The comma depends on the text so far, not on the count, so empty values at
                    // the start leave no comma: "" and "B" give "B", but "A" and "" give "A,".
                    if (!out.empty()) out += ',';
                    out += taskSlotText(taskElement(task, p.position + uint32_t(e)));
                }
            }
            if (out.size() > 10000) out.resize(10000);
            trace(kTraceData, "tskExecFunc: member list output '%s'\n", out.c_str());
            tc.logicPoint = 133;
            // The pop frees the block that job and task refer to, so neither may be used after it.
            TSKPop();
            return JOB_READY;
        }
        default: return JOB_FATAL_ERR;
    }
}

}  // namespace

// ---- reading the chain -------------------------------------------------------------------------

int GfsTaskReader::byte() {
    // Once a read has failed, no more are tried and each call gives 0, so callers may read several
    // values and test bad once. The session's error flag stays on here; openAndBuild clears it.
    if (bad) return 0;
    const int v = GfsGetByte();
    if (errorFlag()) {
        bad = true;
        return 0;
    }
    return v;
}

int MemoryTaskReader::byte() {
    if (bad || at >= size) {
        bad = true;
        return 0;
    }
    return data[at++];
}

int TaskReader::word() {
    // The first byte is read in a statement of its own, because the operands of | have no fixed
    // order of evaluation and the two bytes could otherwise change places.
    const int a = byte();
    return a << 8 | byte();
}

uint32_t TaskReader::u32() {
    // The high word comes first, read separately for the same reason as in word: 0x0001 and 0x0002
    // give 0x00010002.
    const uint32_t a = uint32_t(word());
    return a << 16 | uint32_t(word());
}

// Expects the reader just behind the four stamps. The block is handed out only when the whole
// chain has been read and checked; until then *out is null, and a failure on the way frees what
// was built.
int TSKLoadStruct(TaskReader& in, TaskBlock** out) {
    *out = nullptr;
    const int size = in.word();
    // A zero size is reported as fatal, not as JOB_REGEN, so TSKLoad does not try to regenerate
    // the chain for it.
    if (in.bad || size == 0) return JOB_FATAL_ERR;
    TaskBlock* task = taskBlockNew(size);
    if (!task) return JOB_FATAL_ERR;
    // The one way out for a damaged chain. All the pieces lie inside the block, so freeing it
    // releases everything read so far.
    auto regen = [&] {
        trace(kTrace, "TSKLoadExit: nStat %d (%s)\n", JOB_REGEN, statusText(JOB_REGEN));
        taskBlockFree(task);
        return JOB_REGEN;
    };
    task->flags = uint8_t(in.byte());
    const char** names[4] = {&task->startFunction, &task->exitFunction, &task->errorFunction, &task->fourthFunction};
    // The names come in the order start, exit, error, fourth. An empty fourth name is replaced by
    // "task", which takes a piece of its own and can fail, hence the second test.
    for (int i = 0; i < 4; ++i) {
        const char* t = readText(in, task);
        if (!t) return regen();
        *names[i] = i == 3 && !*t ? allocText(task, "task", 4) : t;
        if (!*names[i]) return regen();
    }
    // A failed read gives 0 here, which skips the members; the test after the parameter count then
    // catches it.
    task->memberCount = in.byte();
    if (task->memberCount > 0) {
        task->members = static_cast<const char**>(TSKallocMem(task, int(sizeof(char*)) * task->memberCount));
        if (!task->members) return regen();
        for (int i = 0; i < task->memberCount; ++i)
            if (!(task->members[i] = readText(in, task))) return regen();
    }
    task->paramCount = in.word();
    if (in.bad) return regen();
    if (task->paramCount > 0) {
        task->params = static_cast<TaskParam*>(TSKallocMem(task, int(sizeof(TaskParam)) * task->paramCount));
        if (!task->params) return regen();
        for (int i = 0; i < task->paramCount; ++i) {
            // Only position and flags come from the chain. TSKallocMem has zeroed the rest, and
            // the matching of names below relies on name being null until it is set.
            task->params[i].position = in.u32();
            task->params[i].flags = uint16_t(in.word());
        }
        // The data space is read only for a task with parameters, and then it must have at least
        // one element. Without parameters elements stays null and taskElement answers null for any
        // number.
        task->elementCount = in.word();
        if (in.bad || task->elementCount == 0) return regen();
        task->elementCodes = static_cast<uint16_t*>(TSKallocMem(task, 2 * task->elementCount));
        task->elements =
            static_cast<unsigned char**>(TSKallocMem(task, int(sizeof(unsigned char*)) * task->elementCount));
        if (!task->elementCodes || !task->elements) return regen();
        // The codes of all the elements come first in the chain, and only then is a slot cut and
        // laid out for each. The slots take nothing from the chain.
        for (int i = 0; i < task->elementCount; ++i) task->elementCodes[i] = uint16_t(in.word());
        for (int i = 0; i < task->elementCount; ++i) {
            const uint16_t code = task->elementCodes[i];
            if (!(task->elements[i] = static_cast<unsigned char*>(TSKallocMem(task, taskElementSize(code)))))
                return regen();
            taskElementInit(task->elements[i], code);
        }
        // The array headers up to the end mark.
        for (int guard = 0;; ++guard) {
            const uint32_t at = in.u32();
            if (in.bad || guard > task->elementCount) return regen();
            if (at == 0xFFFFFFFFu) break;
            // taskElement checks the number before it is used as an index: 0 or a number past the
            // last element gives null, and the chain counts as damaged.
            unsigned char* slot = taskElement(task, at);
            const uint16_t code = slot ? task->elementCodes[at - 1] : 0;
            if (!slot || (code >> 12) != 0 || (code & 0x7FF) > kShortMax) return regen();
            char header[kShortMax];
            // The header text has no length of its own in the chain; its element code says how
            // many bytes follow. The test above keeps that within the buffer.
            const int n = code & 0x7FF;
            for (int k = 0; k < n; ++k) header[k] = char(in.byte());
            ZMStrAssignN(ZMStrOfSlot(slot), header, n);
        }
        task->names = static_cast<TaskParamName*>(TSKallocMem(task, int(sizeof(TaskParamName)) * task->paramCount));
        if (!task->names) return regen();
        for (int i = 0; i < task->paramCount; ++i) {
            TaskParamName& n = task->names[i];
            n.position = in.u32();
            const int length = in.byte();
            // At most 32 characters, as the name field has 33 bytes and the last one is for the
            // terminator.
            if (in.bad || length > 32) return regen();
            n.length = uint8_t(length);
            for (int k = 0; k < length; ++k) n.name[k] = char(in.byte());
            n.name[length] = 0;
            // The names come in an order of their own, so each finds its parameter by position.
            // Taking only a parameter still unnamed gives two with the same position one name
            // each. One left without a name fails the check below.
            for (int k = 0; k < task->paramCount; ++k)
                if (task->params[k].position == n.position && !task->params[k].name) {
                    task->params[k].name = &n;
                    break;
                }
        }
        if (in.bad) return regen();
        // Every parameter inside the data space, an array behind its header.
        for (int i = 0; i < task->paramCount; ++i) {
            const TaskParam& p = task->params[i];
            if (!p.name || p.position < 1 || p.position > uint32_t(task->elementCount)) return regen();
            if (p.flags & TASK_PARAM_ARRAY) {
                // The header is element position - 1, and elements count from 1, so its index is
                // position - 2. A position below 2 would leave no room for it.
                if (p.position < 2 || (task->elementCodes[p.position - 2] >> 12) != 0) return regen();
                const ZMStr* h = ZMStrOfSlot(task->elements[p.position - 2]);
                if (strLength(h) < 4) return regen();
                const auto* t = reinterpret_cast<const unsigned char*>(strText(h)) + strLength(h) - 2;
                const uint32_t dimension = uint32_t(t[0] << 8 | t[1]);
                // The last value has to lie inside the data space. With 10 elements and position
                // 4, a dimension of 7 ends at 4 - 1 + 7 = 10 and passes; 8 is refused.
                // TSKMoveFunctionParms and other users can then rely on the positions.
                if (dimension < 1 || p.position - 1 + dimension > uint32_t(task->elementCount)) return regen();
            }
        }
    }
    if (in.bad) return regen();
    task->job.kind = 0;
    task->job.state = 0;
    *out = task;
    return JOB_READY;
}

// ---- loading -----------------------------------------------------------------------------------

namespace {

// Reads a length byte and that many characters. A failed read or a length above 64 gives an empty
// text, and in the second case the characters stay unread.
std::string readStamp() {
    const int n = GfsGetByte();
    if (errorFlag() || n > 64) return std::string();
    char text[64];
    GfsGetBytes(text, n);
    return std::string(text, size_t(n));
}

// Opens the task's 'T' chain and builds its block; JOB_REGEN when the chain is damaged.
int openAndBuild(const std::string& name, TaskBlock** task) {
    GfsSetOwner(name.c_str());
    if (GfsOpen('T', ' ', 'r') != 0 || errorFlag()) {
        // A chain that does not open is a reason to regenerate, not an error of the session, so
        // the flag goes off before the return.
        setErrorFlag(false);
        return JOB_REGEN;
    }
    // The four stamps are read only to get past them: TSKLoadStruct starts at the size that
    // follows.
    for (int i = 0; i < 4; ++i) readStamp();
    if (errorFlag()) {
        setErrorFlag(false);
        return JOB_REGEN;
    }
    GfsTaskReader in;
    const int status = TSKLoadStruct(in, task);
    setErrorFlag(false);
    return status;
}

int regenerate(const std::string& name, const char* failTrace, int stat) {
    // On failure it also reports the event and sets the reason, so callers only choose the status.
    // failTrace is a format that may use stat or leave it out.
    if (TSKGen(name.c_str()) == 0) return 0;
    trace(kTrace, failTrace, stat);
    evtReport(EVT_WARNING, 0xC0000214u, 1, name.c_str());
    setFailReason(5, 109);
    return -1;
}

}  // namespace

// Finds the definition, compares its date and time with the chain's stamps, regenerates if they
// differ, and builds the block. The do-while that runs once gives each failure the same way out,
// through the closing and restoring below it. Level, job list and "@TASK" change only after
// success.
int TSKLoad(const char* taskName) {
    GlobalStructure& g = gs();
    fnl& f = g.fnl;
    // At most 32 bytes of the name are used, and null counts as an empty name, which ends as
    // JOB_NOT_FOUND.
    const std::string name = taskName ? std::string(taskName, strnlen(taskName, 32)) : std::string();
    int status = JOB_NOT_FOUND;
    TaskBlock* task = nullptr;
    bool regenerated = false;
    const uint8_t savedCount = f.nfiles;
    // A missing 'T' chain is no failed read of a function's records.
    const auto savedReadFailed = g.genfileReadFailed;
    do {
        ZMStrAssignSz(f.funp, name.c_str());
        LDFwrkspc();
        // TSKDEF is file 1 of the level while the task loads.
        if (!alcfiOpen(1, RF_TSKDEF)) {
            status = JOB_FATAL_ERR;
            break;
        }
        f.curfil = 1;
        setfcb();
        repoSetKey(f.fcbp, name.c_str(), 32);
        // The flag is kept because a failed lookup may raise it. It returns to its earlier value,
        // and only a flag that was on before the lookup leads to the event and the failure reason.
        const bool errorBefore = errorFlag();
        if (name.empty() || !LDFReadTaskDefRecord()) {
            trace(kTrace, "TSKLoad: LDFReadTaskDefRecord() failed\n");
            // A name that is no task is no error of the session: the name may be a function's.
            setErrorFlag(errorBefore);
            if (errorBefore) {
                trace(kTrace, "TSKLoad: _errf is on\n");
                evtReport(EVT_WARNING, 0xC0000213u, 1, name.c_str());
                setFailReason(5, 108);
            }
            status = JOB_NOT_FOUND;
            break;
        }
        // The definition's date as 8 digits and its time.
        std::string defDate, defTime;
        {
            // Field 7 holds the date as a day number, while the chain's stamp is text, so it is
            // converted before the two are compared. Without a positive day the text stays empty,
            // which makes the chain stale.
            int day = 0;
            if (repoFieldNumber(f.fcbp, 7, &day) && day > 0) {
                ZMNumBuffer<12> number;
                itoN(day, number.get());
                ZMStrBuffer<32> ymd;
                DATDayToYMD(number.get(), ymd.get());
                defDate.assign(strText(ymd.get()), size_t(strLength(ymd.get())));
            }
            defTime = ldf::rtrim(repoFieldText(f.fcbp, 8));
        }
        if (GfsInitTask() != 0) {
            status = JOB_FATAL_ERR;
            break;
        }
        GfsSetOwner(name.c_str());
        // Stale until proved current, so a chain that cannot be opened is regenerated just like an
        // old one.
        bool stale = true;
        if (GfsOpen('T', ' ', 'r') != 0 || errorFlag()) {
            trace(kTrace, "TSKLoad: after GfsOpen() _errf is on - setting off\n");
            setErrorFlag(false);
        } else {
            // The declarators of one declaration are initialised from left to right, so the stamps
            // are taken in the order they have in the chain.
            const std::string date = readStamp(), time = readStamp(), revision = readStamp(), fix = readStamp();
            trace(kTraceDetail, "TSKCompTime: TSKDEF '%s' '%s', GENFILEN '%s' '%s'\n", defDate.c_str(), defTime.c_str(),
                  date.c_str(), time.c_str());
            trace(kTraceDetail, "TSKCompVer: '%s' fix '%s'\n", revision.c_str(), fix.c_str());
            // One difference is enough: date, time, revision or fix, a failed read, or a
            // definition without a date.
            stale = errorFlag() || defDate.empty() || defDate != date || defTime != time || revision != "8.0000000" ||
                    fix != "0";
            setErrorFlag(false);
            if (!stale) trace(kTrace, "TSKLoad: date/time/version test Ok - No regen needed\n");
        }
        if (stale) {
            if (regenerate(name, "TSKLoad: TSKRegen failed\n", 0) != 0) {
                status = JOB_FATAL_ERR;
                break;
            }
            regenerated = true;
        }
        // The chain is opened again from its start, since the comparison above has already read
        // the stamps.
        status = openAndBuild(name, &task);
        // There is at most one regeneration per load. A chain that is still damaged after it
        // becomes JOB_NOT_LOADED below, so a generator that keeps producing a bad chain cannot
        // cause a loop.
        if (status == JOB_REGEN && !regenerated) {
            trace(kTrace, "TSKLoad: setting bRegen\n");
            if (regenerate(name, "TSKLoad: TSKRegen() failed - functStat = %d\n", status) != 0) {
                status = JOB_FATAL_ERR;
                break;
            }
            regenerated = true;
            status = openAndBuild(name, &task);
        }
        if (status == JOB_REGEN) status = JOB_NOT_LOADED;
    } while (false);
    if (FILGetpFCB(1)) {
        f.curfil = 1;
        setfcb();
    }
    LDFCloseGenfiles();
    g.genfileReadFailed = savedReadFailed;
    // The stream serves functions (GENFILE) again.
    if (threadContext().gfs.buffer) {
        // The flag is held over GfsInit, so that this clean-up does not alter the error state that
        // the load has arrived at.
        const bool flag = errorFlag();
        GfsInit();
        setErrorFlag(flag);
    }
    f.nfiles = savedCount;
    if (status == JOB_READY && task) {
        size_t n = name.size();
        memcpy(task->job.name, name.data(), n);
        task->job.name[n] = 0;
        // The task enters a new function level, which TSKPop leaves again with 'P'. The two must
        // stay paired.
        task->job.functionLevel = fnLevel('N');
        trace(kTraceDetail, "TSKLoad: incremented fnlevel is %d\n", task->job.functionLevel);
        pushTaskJob(&task->job);
        setTaskVariable(task->job.name);
    } else if (task) {
        taskBlockFree(task);
    }
    trace(status == JOB_READY ? kTraceDetail : kTrace, "TSKLoad: exit, Task '%s' functStat %d (%s)\n", name.c_str(),
          status, statusText(status));
    return status;
}

void TSKPop() {
    JobNode* head = jobHead();
    // Does nothing when a function job is at the head, so a task is not removed from under a
    // function that still runs.
    if (!head || head->kind != 0) return;
    auto* task = reinterpret_cast<TaskBlock*>(head);
    if (task->flags & TASK_FLAG_REST) {
        if (task->restRequest != -1) ZMSSO_ReleaseInstance(task->restRequest);
        if (task->restResponse != -1) ZMSSO_ReleaseInstance(task->restResponse);
    }
    // The ids are reset after the release, so that they cannot be released a second time.
    task->restRequest = task->restResponse = -1;
    fnLevel('P');
    JOBPop();
    // The search comes after the pop; before it, the list would still give the task that is going
    // away.
    const TaskBlock* next = innermostTask();
    setTaskVariable(next ? next->job.name : "");
}

// ---- running -----------------------------------------------------------------------------------

int tskExecFunc(JobNode* job, SessionWorkspace*, std::string*) {
    // The executor hands over the job node, which is the start of its TaskBlock. Each call does
    // one step, and the state it leaves behind decides what the next call does.
    auto* task = reinterpret_cast<TaskBlock*>(job);
    if (!(task->flags & TASK_FLAG_FUNCTIONS)) return memberListStep(task);
    trace(kTraceDetail, "tskExecFunc: Task '%s' state %d\n", job->name, job->state);
    switch (job->state) {
        case 0: {
            // A link is the member's own once it runs.
            loadState().linkPending = false;
            const int status = JOBLoad(task->startFunction, true);
            if (status == JOB_READY) {
                job->state = 1;
            } else if (tEngine.softErrorMark) {
                // The mark serves one failure only, and a later task has to set it again. State 7
                // then leads on to the task's error function.
                tEngine.softErrorMark = false;
                setFailReason(5, 103);
                job->state = 7;
            } else {
                // Without the mark the task ends with its start function. The pop frees job, so
                // only the status is used afterwards.
                TSKPop();
            }
            return status;
        }
        case 1:
        case 7:
            for (;;) {
                const std::string name = linkedFunctionName();
                // The exit and error functions are compared before the member list is asked, so a
                // member may link to them even where the list does not allow them.
                if (!name.empty() && name == task->exitFunction) {
                    job->state = 5;
                    return JOB_EXEC_ERR;
                }
                if (!name.empty() && name == task->errorFunction) {
                    job->state = 6;
                    return JOB_EXEC_ERR;
                }
                if (!allowedTarget(task, name)) {
                    trace(kTrace, "tskExecFunc: link to '%s' not allowed in task '%s'\n", name.c_str(), job->name);
                    // A refused link sends a running task to its exit function, but a task whose
                    // start function failed to load to its error function.
                    job->state = job->state == 7 ? 6 : 5;
                    return JOB_EXEC_ERR;
                }
                loadState().linkPending = false;
                const int status = JOBLoad(name.c_str(), true);
                if (status == JOB_READY) return status;
                // Any status but JOB_READY moves the task to state 6. Only JOB_LOAD_RETRY goes
                // round again, with the link name read afresh; the others return at once.
                job->state = 6;
                if (status != JOB_LOAD_RETRY) return status;
            }
        case 2:
            // The output is written before the pop, as the parameters lie in the block that the
            // pop frees. If the writing fails, the task stays on the list and the step is fatal.
            if (writeOutput(task) != 0) {
                trace(kTrace, "tskExecFunc: TSK_DONE OK, but ZMBTskParamOut failed\n");
                return JOB_FATAL_ERR;
            }
            TSKPop();
            return JOB_READY;
        case 3:
            // The result of the writing is not looked at: the task has failed already and reports
            // JOB_EXEC_ERR either way.
            writeOutput(task);
            TSKPop();
            return JOB_EXEC_ERR;
        case 4:
            // The state is set before the load, so the error function follows whether or not the
            // current function can be loaded again.
            job->state = 6;
            return JOBLoad(nextFunctionName().c_str(), false);
        case 5:
            loadState().linkPending = false;
            // State 2 is set first, so the step after the exit function writes the output. With no
            // exit function the step reports ready at once, and the next one finds state 2.
            job->state = 2;
            return *task->exitFunction ? JOBLoad(task->exitFunction, true) : JOB_READY;
        case 6:
            loadState().linkPending = false;
            // The same for the error function, but with state 3, so that the task ends as failed.
            job->state = 3;
            return *task->errorFunction ? JOBLoad(task->errorFunction, true) : JOB_READY;
        default: return JOB_READY;
    }
}

void setTaskSoftErrorMark(bool on) { tEngine.softErrorMark = on; }

void TSKExitTask(const char* data, int length) {
    // A second call while the task is ending returns to its caller and changes nothing, so the
    // first call's state and text stand.
    if (tEngine.endingTask) return;
    JobNode* active = JOBGetActive();
    if (!active) return;
    auto* task = reinterpret_cast<TaskBlock*>(active);
    const bool withData = data && length > 0;
    if (withData) {
        // At most 255 bytes are kept, leaving one for the terminator: data of 300 bytes loses its
        // last 45.
        const int n = length < int(sizeof task->exitText) - 1 ? length : int(sizeof task->exitText) - 1;
        memcpy(task->exitText, data, size_t(n));
        task->exitText[n] = 0;
        trace(kTrace, "TSKExitTask: Task '%s' data '%s'\n", active->name, task->exitText);
    }
    // Data stands for a failure and leads to the error function; no data leads to the exit
    // function.
    active->state = withData ? 6 : 5;
    // Set before the throw, since nothing after it runs. The exception unwinds the session, so a
    // call that gets this far does not return to its caller.
    tEngine.endingTask = true;
    throw TaskRestartException{0, true};
}

// Has to follow each exit taken at the restart point: while the mark is on, TSKExitTask in this
// thread returns without ending anything.
void taskExitDone() { tEngine.endingTask = false; }
