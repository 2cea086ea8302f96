// What running a function by its type (procfun.h) and the commit points (commit.h) call of layers
// that are not here yet, each behind the name its owner will carry, with a recording stand-in
// until that owner lands: the tests' stand-ins of the screen, update and report cycles, the
// report device and its page engine's device writes, the screen buffer, the sort file, the file clear, the file access
// check, the profiler, StatsD, the single-sign-on objects, OpenAjax, the field visit of the
// function's end,
// the application monitor, the message line and the error detail.
//
// The stand-ins record one text line per call in the function call's record (fnSeamCalls,
// fncall_seams.h), so that the order of a function's steps shows in one list, and answer what a
// test set through procfunControl(). The cycle stand-ins run the test's action, which may throw
// the level's exits.
//
// Operations whose real form is being built by another layer now go through the links table
// (procfunLinks) instead: the commit and rollback of the system file layer and the job status of
// the session's task. A null member is the recording stand-in; the session host binds the system
// file layer's members at start (linkCommitsToFileLayer, kernel/srck/context/base_links.h).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/srck/function/report_bracket.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/terminal/report_device.h"

struct ZMStr;
struct ReportDevice;
struct ProcfunControl {
    // the cycles (run by sproc, procupd and procrpt; may throw a LevelJump)
    std::function<void()> screenCycle;
    std::function<void()> updateCycle;
    std::function<void()> reportCycle;
    // files and the report device
    bool fileAccessAllowed = true;   // fileAccessCheck
    // The report open and close only recorded ("rptopen", "rptclose"), the device untouched;
    // rptopen then answers rptopenResult (0 opened, else failed).
    bool recordedReportOpen = false;
    int rptopenResult = 0;
    bool reportTopFunction = false;  // repIsTopFunction
    bool xmlReportActive = false;    // XML report output mode 2
    bool recordFormat = false;       // the current LS spec has a record format
    bool screenUnwound = false;      // screenLevelUnwind sent the end hints itself
    // the profiler
    bool profileOpen = false;
    bool profilingEnabled = false;
    bool toolSessionRunning = false;
    bool toolMainMarked = false;
    int dynamicRequest = -2;         // the profiler's dynamic request (-1, 0, 1; -2 none)
    std::vector<std::string> toolFunctions;
    std::vector<std::string> listedFunctions;
    bool statsdEnabled = false;
    bool monitorActive = false;      // the application monitor watches the session
    // the commit layer
    int sysfcmResult = 0;            // 0 committed
    int sysfrbResult = 0;
};
ProcfunControl& procfunControl();

// ---- links ------------------------------------------------------------------------------------
struct ProcfunLinks {
    // The system file layer: commit and roll back the session's unit of work (0: done), and stop
    // the SQL busy-message timer.
    int (*sysfcm)() = nullptr;
    int (*sysfrb)() = nullptr;
    void (*sqlTimerStop)() = nullptr;
    // The session's task: the active job's status, and the reason a task failed.
    void (*JOBSetActiveStatus)(int status) = nullptr;
    void (*setFailReason)(int reason, int subCode) = nullptr;
};
// Process-wide: bind before sessions start.
ProcfunLinks& procfunLinks();
int pfSysfcm();
int pfSysfrb();
void pfSqlTimerStop();
void pfJOBSetActiveStatus(int status);
void pfSetFailReason(int reason, int subCode);

// ---- cycles ----------------------------------------------------------------------------------
// The screen cycle (sproc, screen_cycle.h) of the current LS; a test's screenCycle action stands
// in for it (recorded "sproc").
void pfScreenCycle(int reentry);
// The update cycle (procupd, update_cycle.h) and the report's heading section, cycle and footing
// section (rptsect, procrpt, report_cycle.h); a test's updateCycle or reportCycle action stands in
// for them (recorded "procupd", or "rptsect 1", "procrpt", "rptsect 2").
void pfUpdateCycle();
void pfReportCycle();

// ---- the report device and pagination ----------------------------------------------------------
// The report's open and close, its buffer flush and XML document (rptopen, rptclose, repFlush,
// xmlReportActive, xmlWrite*) are report_bracket.h's.
// The page engine's end (report_pages.h, which also starts it).
int rptend();
bool repIsTopFunction();
bool lsHasRecordFormat();
// The report's line and page counters (@LINE follows the line counter).
int& rptLineCounter();
int& rptPageCounter();
// The report's name (per thread; the report set-up names it).
ZMStr* rptReportName();

// The report device record, repSetup and the device writes (repWrite, repFormFeed and the
// tests' ReportSink) are the terminal floor's (kernel/srck/terminal/report_device.h).
// The end-of-page pause of a report shown on the terminal is the terminal's own
// (kernel/srck/terminal/field_read.h).

// ---- screen buffer, screen and GUI -------------------------------------------------------------
void screenFlush();
void guiSendFieldVisit();
void guiResetFieldVisit();
// The GUI layer's own (gui/call_hints.cpp), recorded as well: GH_FLUSH with a reason, GH_LS_END
// and GH_FLD_END (LS number, end flag: 2 an LS-update end, which sends nothing).
void guiSendFlush(int reason);
void guiSendLsEnd(int ls, int endFlag);
void guiSendFieldEnd(int ls, int endFlag);
void expandGuiObjects();
void freeFormatProps();
// Whether the last screenLevelUnwind sent the levels' end hints itself.
bool screenLevelUnwound();

// ---- files -------------------------------------------------------------------------------------
// Every file of the function allows its access mode for the user.
bool fileAccessCheck();
void dioReleaseLevel();

// ---- profiler, StatsD, SSO, OpenAjax, monitor --------------------------------------------------
bool profIsOpen();
bool profIsToolFunction(const char* name);
bool profIsListedFunction(const char* name);
void profSetHooks(bool on);
void profFunctionStart(const char* name);
void profFunctionEnd(const char* name);
void profExitHook();
// The profiler's hooks of a record cycle: its start (the report-output variant with `report`), the
// exit logic's start and the cycle's end.
void profCycleStart(const char* name, bool report);
void profCycleExit();
void profCycleEnd();
bool profIsEnabled();
void profMarkToolMain();
bool profToolMainMarked();
bool profToolSessionRunning();
int profDynamicRequest();
void profStartProfile();
void profEndProfile();
bool statsdEnabled();
void statsdCount(const char* name, int value, double sampleRate);
void createlocalSSOs();
void releaseLocalSSOs();
void releaseAllSSOs();
void FreeOpenAjaxRuntimeMemory();
bool monitorActive();
void monitorCycleBegin();
void monitorCycleEnd();
void monitorFreeBuffers();

// ---- messages, error detail ---------------------------------------------------
// The kernel's running message (index 2, or 3 without report output).
void showRunningMessage(int index);
void clearMessageLine();
void errorDetailRefresh();
