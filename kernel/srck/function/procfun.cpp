// Running a loaded function by its type (kernel/srck/function/procfun.h).
#include "kernel/srck/function/procfun.h"

#include <string.h>

#include <string>

#include "kernel/base/containers.h"
#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/execpoint.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/sys_priority.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// The area number sits above the low four bits, and the low bits carry the value 1.
constexpr int kTrace = TR_AREA_MISC * 16 + 1;
constexpr int kTraceGui = TR_AREA_GUI * 16 + 1;
constexpr int kFunctionEventClass = 84;
// The value serves twice: it presets the line counter and SV_LINE before the device is opened, and
// it is the count given to repSkipLines when an update run's report ends.
constexpr int kReportLines = 250;      // the line counter that forces a new page
constexpr int kLslDisplayMode = lsloff::kDmode;    // the LS level record's display-mode byte
constexpr int kErrorFileAccess = 124;  // a file of the function refuses its access
constexpr int kErrorReport = 172;      // the report output failed

// One buffer per thread. A failed report output fills it and procErrorName() hands it out, so the
// name stays until the next failure on the same thread overwrites it.
thread_local ZMStrBuffer<40> tErrorName;

// An option bit of an LS control block (352 + 8k + b: byte k, bit b).
bool lsOption(const Lscb* cb, int n) {
    // Option numbers are counted from SB_LS_OPTIONS. For SB_LS_OPTIONS + 13, i is 13, which reads
    // bit 5 of flags[1]. A null block or a number outside the 48 options reads as not set.
    const int i = n - SB_LS_OPTIONS;
    return cb && i >= 0 && i < 48 && (cb->flags[i / 8] >> (i % 8) & 1) != 0;
}

void heapCheckAt(const char* label) {
    // The check is an optional hook, so a null one is skipped.
    if (LgcHeapCheck check = lgcHeapCheck()) check(label, 2);
}

void setNumber(int variable, int value) {
    // A variable without a numeric field is left alone instead of being written through a null
    // pointer.
    if (ZMNum* n = sysVarNum(variable)) itoN(value, n);
}

// A jump caught by one of the function's phases.
struct Caught {
    // kind and value mean something only when taken is true. Without a jump value stays 0, the
    // same as an exit without a code.
    bool taken = false;
    LevelJump::Kind kind = LevelJump::kFunctionExit;
    int32_t value = 0;
};

// Runs `body` with the function exit and the LS level armed; other jumps pass.
template <class Body>
Caught phase(Body&& body) {
    Caught c;
    try {
        // Both points are locals of the try block, so they are gone before the handler below runs,
        // and code after the phase is no longer covered by them.
        JumpPoint fnexit(LevelJump::kFunctionExit);
        JumpPoint lsLevel(LevelJump::kLsLevel);
        body();
    } catch (const LevelJump& j) {
        // The bare throw passes on the same exception object. An abort or a level exit therefore
        // leaves procfun() through every phase, and statements after the phase do not run for it.
        if (j.kind != LevelJump::kFunctionExit && j.kind != LevelJump::kLsLevel) throw;
        c.taken = true;
        c.kind = j.kind;
        c.value = j.value;
    }
    return c;
}

bool busSession(const GlobalStructure& gs) { return gs.busSession || isBusMode(); }

}  // namespace

ZMStr* procErrorName() { return tErrorName.get(); }

// The result tells the caller whether a message was shown. On false the message line is untouched,
// and procfun() then clears it itself.
bool showCycleBanner() {
    const fnl* f = currentFnl();
    if (!f || fnlBit(*f, SB_OWN_BLOCK) || fnlBit(*f, SB_CLEAR_MESSAGE_LINE)) return false;
    showRunningMessage(fnlBit(*f, SB_NO_PAGE_BREAK) ? 3 : 2);
    return true;
}

// Runs the function held in gs.fnl from entry logic through its cycle to exit logic and cleanup.
// Each part runs in its own phase(), so an exit taken in one still reaches the cleanup below.
// SB_OWN_BLOCK separates a called function, which shares state with its caller, from one started
// on its own. The result is 1 only for a GUI screen function whose LS 1 is a window without
// SB_LSELLS, otherwise 0.
int procfun() {
    ThreadContext& tc = threadContext();
    GlobalStructure& gs = *tc.pGS;
    fnl& f = gs.fnl;

    // 1, 2
    setActiveFnId(0);
    heapCheckAt("procfun() -Entry");
    std::string name;
    // The name is copied because it is needed until the end of the run. It is cut to 32
    // characters.
    if (f.cfunp) name.assign(strText(f.cfunp), size_t(strLength(f.cfunp) < 32 ? strLength(f.cfunp) : 32));
    // Trailing blanks go: for "AB  " the last other character is at 1, so erasing starts at 2. For
    // an empty or all-blank name the search gives npos, npos + 1 wraps to 0, and the whole string
    // is cleared.
    name.erase(name.find_last_not_of(' ') + 1);
    const int length = int(name.size());

    // 3. profiler and StatsD
    if (profIsOpen()) {
        // There are three cases: a tool function turns the hooks off, a function not on the list
        // turns them on, and a listed one leaves them as they were.
        if (profIsToolFunction(name.c_str())) profSetHooks(false);
        else if (!profIsListedFunction(name.c_str())) profSetHooks(true);
    }
    if (statsdEnabled()) statsdCount(name.c_str(), 1, 1.0);
    profFunctionStart(name.c_str());

    // 4
    if (gs.mem.fnlStackMade && gs.mem.fnlStack.elemSize == int32_t(sizeof(fnl))) {
        // Brings the stack's top entry in line with the live fnl. The element size must match
        // exactly, because the copy writes sizeof(fnl) bytes into the entry.
        if (void* top = STKTop(&gs.mem.fnlStack)) memcpy(top, &f, sizeof(fnl));
    }
    memStatEvent(7, 0);
    memStatEvent(13, 0);
    memStatEvent(6, 0);
    if (monitorActive()) zanDbgCheckBreak(kFunctionEventClass, static_cast<const void*>(nullptr));

    // 5
    trace(kTrace, "procfun: entry '%.*s', buflda %lx\n", length, name.c_str(),
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tc.buflda)));
    // The caller's buffer is set aside and the pointer cleared, so a non-null buflda at step 30
    // belongs to this run and freeing it cannot hit the caller's.
    BFLDA* const keptBuflda = tc.buflda;
    tc.buflda = nullptr;
    f.errcode = 0;

    // 6
    const bool called = fnlBit(f, SB_OWN_BLOCK);
    // A called function arrives with its LSL and level counters in place. Only one started on its
    // own has them allocated and zeroed here.
    if (!called) {
        f.lsl = nullptr;
        if (alclcl() < 0) {
            // Pointer and profiler are put right before the error is raised, since the jump leaves
            // without reaching the cleanup at the end.
            tc.buflda = keptBuflda;
            profFunctionEnd(name.c_str());
            baseSysError(902);
            levelJump(LevelJump::kAbort, 1);
        }
        f.lvlcount1 = f.lvlcount2 = 0;
    }
    LSL* const first = static_cast<LSL*>(f.lsl);
    if (first) first->curls = 1;
    fnlSetBit(f, SB_ENTERED_BY_LSCALL, false);
    // The function's logic starts with an empty argument frame; it goes when the function ends.
    char* const keptNextap = f.nextap;
    // These values have to be read before pushEmptyFrame(), because they are what goes back into f
    // when the function ends or is refused.
    unsigned char* const keptArgs = f.lgcargs;
    unsigned char* const keptFrame = f.lgcframe;
    lgc::pushEmptyFrame();
    // Tracks whether the sort is open, so that whichever path ends the work closes it once: a jump
    // in the entry logic, a refused file access, or step 27.
    bool sortOpened = false;
    if (fnHasSortKey()) {
        sortOpen();
        sortOpened = true;
    }

    // 7 to 11: the entry logics
    int32_t exitValue = 0;  // a function exit taken in the entry logics or the cycle
    bool skipExitLogic = false;
    bool unwound = false;
    int endFlag = 0;
    bool ls1Window = false;
    bool ells = false;
    int result = 0;
    const bool screen = !fnlBit(f, SB_NO_SCREEN);
    const bool gui = guiClientActive();

    // A jump anywhere in here skips the remaining entry steps, the cycle and the exit logic, which
    // all sit in the other branch below.
    const Caught entry = phase([&] {
        fnlSetBit(f, SB_NO_FUNCTION_YET, false);
        if (!called) {
            rptLineCounter() = 0;
            setNumber(SV_LINE, 0);
        }
        fnlSetBit(f, SB_FUNCTION_STARTED, true);
        oaeSubscribe();
        // A block of the function's start leaves no field changed behind (unless called).
        auto startLogic = [&](int block, int point) {
            // Block 0 means the function has no such logic, and the logic point then stays
            // unchanged.
            if (block == 0) return;
            tc.logicPoint = point;
            logic(block);
            if (!called) {
                fnlSetBit(f, SB_FIELD_CHANGED, false);
                fnlSetBit(f, SB_FIELD_CHANGED_KEPT, false);
            }
        };
        startLogic(f.initlogic, EP_FunctionInitProperty.code);
        // The init logic above still ran with the counter at 0 when the function was not called.
        // From the entry logic on it is 1.
        f.lvlcount1 = 1;
        f.lvlcount2 = 0;
        startLogic(f.entrylogic, EP_FunctionOnEntry.code);
        createlocalSSOs();
        repSetup();
        tc.logicPoint = EP_CycleLink.code;
        monitorCycleBegin();
    });

    if (entry.taken) {
        trace(kTrace, "procfun: fn/lsxit in entry logic\n");
        // Only a function exit hands its value on. After an LS level jump exitValue stays 0, so
        // step 32 passes nothing to the caller.
        if (entry.kind == LevelJump::kFunctionExit) exitValue = entry.value;
        if (sortOpened) {
            sortClose();
            sortOpened = false;
        }
        // The hook is otherwise run in the exit-logic phase, which this path does not reach.
        profExitHook();
    } else {
        if (screen) {
            // 12 to 16: the screen cycle
            const Caught cycle = phase([&] {
                const Lscb* ls1 = lsControlBlock(1);
                // Without a GUI client or an LS 1 control block both flags stay false, so the
                // buffer is created here and procfun() returns 0.
                if (gui && ls1) {
                    ls1Window = ls1->window != 0 || lsOption(ls1, SB_WINDOW);
                    ells = lsOption(ls1, SB_LSELLS);
                }
                if (!ls1Window) crtbuf(0);
                fnlSetBit(f, SB_CYCLE_201, false);
                pfScreenCycle(0);
            });
            if (cycle.taken) {
                if (cycle.kind == LevelJump::kFunctionExit) exitValue = cycle.value;
                setActiveFnId(0);
                if (gui) {
                    screenFlush();
                    guiSendFieldVisit();
                    trace(kTraceGui, "procfun: GH_FLUSH due to fn/lsxit\n");
                    guiSendFlush(3);
                }
                dioReleaseLevel();
                // The unwinding comes before the query that sets unwound. That flag later
                // suppresses the visit, flush and end messages for this level.
                screenLevelUnwind(fnLevel(0));
                unwound = screenLevelUnwound();
                // The test looks at the value alone, so an LS level jump with 2 skips the exit
                // logic too.
                if (cycle.value == 2) skipExitLogic = true;
            }
            const LSL* lsl = static_cast<const LSL*>(f.lsl);
            const int ls = lsl ? lsl->curls : 0;
            if (!unwound && gui) {
                // Gives 2 when the current LS has SB_LSUPDATE, otherwise bit 1 of head[2] as 0 or
                // 1, and 0 without an LSL. A head[2] of 6 gives 1, and 4 gives 0. The same flag
                // goes out again with the field end at step 31.
                endFlag = lsOption(lsControlBlock(ls), SB_LSUPDATE) ? 2 : lsl ? (lsl->head[2] >> 1) & 1 : 0;
                setActiveFnId(ls);
                screenFlush();
                // A pending visit is sent unless LS 1 is a window of a function that was not
                // called. In that case it is dropped, so it cannot turn up in a later flush.
                if (!ls1Window || called) {
                    if (guiFieldVisitPending()) {
                        guiSendFieldVisit();
                        guiSendFlush(4);
                        guiResetFieldVisit();
                    }
                } else {
                    trace(kTraceGui, "procfun: FLD_VISIT & FLUSH suppressed due to ls 1 being a window\n");
                    guiResetFieldVisit();
                }
                expandGuiObjects();
                guiSendLsEnd(ls, endFlag);
            } else if (unwound) {
                trace(kTraceGui, "procfun: unwound TRUE: skipping %.*s ls %d Visit/Flush/LS_END\n", length,
                      name.c_str(), ls);
            }
        } else {
            // 17: the file access check gates the function before its work.
            if (!fileAccessCheck()) {
                // The function does not run: its caller keeps its screen buffer, the sort file it
                // opened is closed and the profiler's calls stay balanced, also when the error's
                // rollback leaves through the function exit.
                struct Refused {
                    ThreadContext& tc;
                    fnl& f;
                    BFLDA* buflda;
                    char* nextap;
                    unsigned char* args;
                    unsigned char* frame;
                    const std::string& name;
                    // The destructor runs on the plain return as well as when the error leaves by
                    // a jump, so both paths restore the same state. It holds references, which is
                    // fine because name and tc outlive it.
                    ~Refused() {
                        tc.buflda = buflda;
                        f.nextap = nextap;
                        f.lgcargs = args;
                        f.lgcframe = frame;
                        profFunctionEnd(name.c_str());
                    }
                } refused{tc, f, keptBuflda, keptNextap, keptArgs, keptFrame, name};
                // This must happen before the error is raised, because a jump out of it would pass
                // by step 27.
                if (sortOpened) sortClose();
                tc.logicPoint = EP_SystemFileSecurityViolation.code;
                ERRFunctionError(kErrorFileAccess);
                fnlSetBit(f, SB_FUNCTION_ERROR, false);
                // Step 35 is not reached from here, so the top level clears its started flag
                // itself.
                if (fnLevel(0) == 0) fnlSetBit(f, SB_FUNCTION_STARTED, false);
                return 0;
            }
            // 18
            fnlSetBit(f, SB_CYCLE_201, false);
            const bool noReport = fnlBit(f, SB_NO_PAGE_BREAK);
            const bool report = fnlBit(f, SB_REPORT);
            // The banner call is made for its effect as well as its result, and is not made at all
            // for a called function.
            if (!called && !showCycleBanner()) clearMessageLine();
            sysSetPriority(SYS_PRIO_LOWEST);
            // 19: the report device
            bool deviceFailed = false;
            RptLayout layout;  // the report function's layout, kept for the restart of step 24
            if (!noReport) {
                if (repIsTopFunction()) setNumber(SV_PAGE, 0);
                // A called function that finds a report open writes into it: device, line counter
                // and page counter carry on from the caller.
                if (!(called && rptOpenLevel() >= 0)) {
                    fnlSetBit(f, SB_LINE_OUT, false);
                    fnlSetBit(f, SB_DISPLAY_LOGIC, false);
                    // With the counter already at the forcing value, the first line printed starts
                    // a page instead of continuing one.
                    rptLineCounter() = kReportLines;
                    setNumber(SV_LINE, kReportLines);
                    rptPageCounter() = 0;
                    if (rptopen() != 0) {
                        // A device that does not open skips steps 20 to 24, but priority, sort,
                        // exit logic and cleanup still follow, and exitValue stays 0.
                        deviceFailed = true;
                    } else if (report) {
                        layout = rptGatherLayout();
                        rptbegin(layout, rptReportName(), fnlBit(f, SB_REPORT_PAGINATED));
                    }
                }
                if (!deviceFailed && xmlReportActive()) xmlWriteStartTag();
            }
            if (!deviceFailed) {
                // 20
                if (f.lsl) static_cast<unsigned char*>(f.lsl)[kLslDisplayMode] = 0;
                // File numbers start at 1. setfcb() works from curfil, so it has to be set first,
                // and the null test covers a file that yields no control block.
                for (int i = 1; i <= f.nfiles; ++i) {
                    f.curfil = static_cast<uint8_t>(i);
                    setfcb();
                    if (f.fcbp && f.fcbp->lsmode[1] == 'Y') clrfil();
                }
                // 21: the cycle
                fnlSetBit(f, SB_NO_TOTALS, false);
                setActiveFnId(0);
                // A report-output failure: the session's error name takes the report's name, and
                // the top level reports it.
                auto reportFailed = [&] {
                    const ZMStr* reportName = rptReportName();
                    // The length is capped at the buffer's 40 characters.
                    ZMStrAssignN(tErrorName.get(), strText(reportName),
                                 strLength(reportName) < 40 ? strLength(reportName) : 40);
                    if (!called) {
                        const std::string reportText(strText(reportName), size_t(strLength(reportName)));
                        // The phase keeps an exit raised by the error from leaving here, so the
                        // report and the function are still closed down. Its result is dropped on
                        // purpose.
                        phase([&] { baseSysError(kErrorReport, {reportText.c_str()}); });
                    }
                };
                const Caught cycle = phase([&] {
                    if (!report) pfUpdateCycle();
                    else pfReportCycle();
                });
                bool closed = false;
                if (cycle.taken) {
                    // 22
                    if (cycle.kind == LevelJump::kFunctionExit) exitValue = cycle.value;
                    dioReleaseLevel();
                    // A negative value marks failed report output. The report is closed before the
                    // error is raised, and closed then keeps steps 23 and 24 from ending it a
                    // second time.
                    if (cycle.value < 0) {
                        // Only a level at or above the one that holds the report may close it.
                        // With rptOpenLevel() at 1, a function at level 2 leaves the device open
                        // for its caller.
                        if (rptOpenLevel() >= 0 && fnLevel(0) <= rptOpenLevel()) {
                            if (report) rptend();
                            rptclose(0);
                        }
                        reportFailed();
                        closed = true;
                    } else if (cycle.value == 2) {
                        skipExitLogic = true;
                    }
                }
                if (!closed) {
                    // 23
                    if (xmlReportActive() && !noReport) {
                        xmlWriteEndTag();
                        xmlWriteHeaderEnd();
                    }
                    // 24
                    if (!noReport && rptOpenLevel() >= 0 && fnLevel(0) <= rptOpenLevel()) {
                        if (!report) {
                            repSkipLines(kReportLines);
                            if (!fnlBit(f, SB_NO_RECORD_FORMAT) && lsHasRecordFormat()) {
                                // The flag is raised only around this one record-format line and
                                // is lowered again before the device closes.
                                fnlSetBit(f, SB_LINE_OUT, true);
                                repOutFormat(2);
                                repPutLine();
                                fnlSetBit(f, SB_LINE_OUT, false);
                            }
                        } else if (rptend() < 0) {
                            // The last page's writes failed: as a failure in the cycle.
                            rptFreePageBuffer();
                            // For a called function step 32 then sends -1 on, so the caller sees
                            // the same value as from a failure inside the cycle. The flush and
                            // close below still run.
                            exitValue = -1;
                            reportFailed();
                        } else {
                            rptFreePageBuffer();
                            // The pagination starts again for a caller; at the top level no
                            // one would end it, and its start would reach the device after the
                            // report. This level's formats end with it: the caller's pages
                            // keep only the page settings.
                            if (called) {
                                // Works on a copy, blanking heading, footing and both sections
                                // while the other settings carry over.
                                RptLayout settings = layout;
                                settings.heading = settings.footing = RptFormatRef{};
                                settings.sections[0] = settings.sections[1] = RptFormatRef{};
                                rptbegin(settings, rptReportName(), fnlBit(f, SB_REPORT_PAGINATED));
                            }
                        }
                        repFlush();
                        rptclose(0);
                    }
                }
            }
            // 26
            sysSetPriority(SYS_PRIO_NORMAL);
            if (!called && !fnlBit(f, SB_QUIET_LOCK_WAIT)) clearMessageLine();
        }

        // 27
        if (sortOpened) {
            // Reached after either kind of cycle, with or without a jump, and before the exit
            // logic starts.
            sortClose();
            sortOpened = false;
        }
        tc.logicPoint = EP_CycleExit.code;
        monitorCycleEnd();

        // 28: the exit logic; an exit out of it only ends it.
        if (f.exitlogic != 0 && !skipExitLogic && !fnlBit(f, SB_LINKED_FUNCTION)) {
            setActiveFnId(0);
            // The result is ignored, so an exit value from the cycle survives whatever the exit
            // logic does.
            phase([&] {
                profExitHook();
                tc.logicPoint = EP_FunctionOnExit.code;
                logic(f.exitlogic);
            });
        }
    }

    // 29: formats this level registered for the page tops of a caller's report end with it.
    if (called && rptActive()) rptDropLevel(fnLevel(0));
    // The releases from here on also run after a jump in the entry logic, when only part of the
    // setup may have happened.
    releaseLocalSSOs();
    FreeOpenAjaxRuntimeMemory();
    expandGuiObjects();
    freeFormatProps();
    memStatEvent(6, 0);
    memStatEvent(9, 0);

    // 30, 31
    if (tc.buflda) {
        trace(kTrace, "procfun: >prcxit: freeing buflda %lx\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tc.buflda)));
        free_buflda();
        const LSL* lsl = static_cast<const LSL*>(f.lsl);
        const int ls = lsl ? lsl->curls : 0;
        if (!unwound) {
            // endFlag is still 0 if the entry logic was left by a jump, as no LS end was sent
            // then.
            if (gui) guiSendFieldEnd(ls, endFlag);
        } else {
            trace(kTraceGui, "procfun: unwound TRUE: skipping GH_FLD_END %.*s ls %d\n", length, name.c_str(), ls);
        }
    }
    trace(kTrace, "procfun: exit, buflda %lx -> %lx\n",
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tc.buflda)),
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(keptBuflda)));
    // Has to come before step 32, because the jump there leaves the function and the caller needs
    // its own buffer back.
    tc.buflda = keptBuflda;
    if (monitorActive()) monitorFreeBuffers();

    // 32: an exit of a level in its own block goes on to the caller.
    if (exitValue != 0 && called && !fnlBit(f, SB_CALLEXIT_PENDING)) {
        heapCheckAt("procfun() - longjmp");
        // phase() does not catch this kind, so a caller running its cycle in one is left by the
        // jump as well.
        levelJump(LevelJump::kLevelExit, exitValue);
    }

    // 33, 34
    if ((screen || !called) && !busSession(gs)) screenFlush();
    comcheck(CP_ENDFUNCT);

    // 35
    if (fnLevel(0) == 0) {
        // Only the outermost function frees these, so they stay available to callers while a
        // called function ends.
        freeRunAllocs();
        releaseAllSSOs();
        FreeOpenAjaxRuntimeMemory();
        fnlSetBit(f, SB_FUNCTION_STARTED, false);
    }

    // 36, 37: the profiler
    errorDetailRefresh();
    profFunctionEnd(name.c_str());
    if (name == "@DXRMAIN") {
        profMarkToolMain();
        profStartProfile();
    }
    if (fnLevel(0) == 0) {
        // A request of 1 starts a profile and 0 ends one. A request of -1 starts one only while
        // the profiler is enabled, and then a running tool session also blocks the start unless
        // the tool's main function was marked. This is decided at level 0, so the end of a called
        // function does not switch it.
        const int request = profDynamicRequest();
        if (!profIsEnabled()) {
            if (request == 1 && !profIsOpen()) profStartProfile();
            else if (request == 0 && profIsOpen()) profEndProfile();
        } else {
            if ((request == -1 || request == 1) && !profIsOpen() &&
                (profToolMainMarked() || !profToolSessionRunning())) {
                profStartProfile();
            } else if (request == 0 && profIsOpen()) {
                profEndProfile();
            }
        }
    }

    // 38
    heapCheckAt("procfun() -Exit ");
    // Drops the empty frame pushed at entry by putting the three saved values back together.
    f.nextap = keptNextap;
    f.lgcargs = keptArgs;
    f.lgcframe = keptFrame;
    if (screen && gui && ls1Window && !ells) result = 1;
    return result;
}
