// Stand-ins of the layers that running a function by its type and the commit points call
// (kernel/srck/function/procfun_seams.h).
#include "kernel/srck/function/procfun_seams.h"

#include "kernel/srck/terminal/report_device.h"

#include <algorithm>
#include <memory>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/report_cycle.h"
#include "kernel/srck/function/screen_cycle.h"
#include "kernel/srck/function/update_cycle.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_files.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// GH_FLD_VISIT: the visit order of the fields at the end of a screen interaction.
constexpr int kGhFieldVisit = 36;

// One set per thread: what a test sets through procfunControl() acts on that thread alone, so it
// must be set on the session's own thread, as the tests do inside the session body.
thread_local ProcfunControl tControl;
thread_local int tLineCounter = 0;
thread_local int tPageCounter = 0;
thread_local ZMStrBuffer<32> tReportName;
// Shared by the process, unlike the per-thread state above. The wrappers read these plain pointers
// without a lock, so a member changed while sessions run would race with them.
ProcfunLinks gLinks;

void record(const std::string& line) { fnRecordSeam(line); }
void record(const std::string& call, int value) { fnRecordSeam(call + " " + std::to_string(value)); }

// Compares exactly: case and trailing blanks count, so "TOP" does not match "TOP ". The name must
// not be null, because a std::string is built from it.
bool listed(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), std::string(name)) != names.end();
}

}  // namespace

ProcfunControl& procfunControl() { return tControl; }
ProcfunLinks& procfunLinks() { return gLinks; }

int pfSysfcm() {
    if (gLinks.sysfcm) return gLinks.sysfcm();
    record("sysfcm");
    return tControl.sysfcmResult;
}
int pfSysfrb() {
    if (gLinks.sysfrb) return gLinks.sysfrb();
    record("sysfrb");
    return tControl.sysfrbResult;
}
void pfSqlTimerStop() {
    if (gLinks.sqlTimerStop) return gLinks.sqlTimerStop();
    record("sqlTimerStop");
}
void pfJOBSetActiveStatus(int status) {
    if (gLinks.JOBSetActiveStatus) return gLinks.JOBSetActiveStatus(status);
    record("JOBSetActiveStatus", status);
}
void pfSetFailReason(int reason, int subCode) {
    if (gLinks.setFailReason) return gLinks.setFailReason(reason, subCode);
    ThreadContext& tc = threadContext();
    tc.failReason = reason;
    tc.failSubCode = subCode;
    record("setFailReason " + std::to_string(reason) + " " + std::to_string(subCode));
}

// The step is recorded before the action runs, because the action may throw a level exit and the
// line would then be lost. The action does not receive reentry.
void pfScreenCycle(int reentry) {
    if (!tControl.screenCycle) return sproc(reentry);
    record("sproc");
    tControl.screenCycle();
}
void pfUpdateCycle() {
    if (!tControl.updateCycle) return procupd();
    record("procupd");
    tControl.updateCycle();
}
// An exit thrown by the cycle skips the footing section on both paths: rptsect(2) is not called,
// or "rptsect 2" is not recorded.
void pfReportCycle() {
    if (!tControl.reportCycle) {
        rptsect(1);
        procrpt();
        rptsect(2);
        return;
    }
    record("rptsect", 1);
    record("procrpt");
    tControl.reportCycle();
    record("rptsect", 2);
}

// The control flag can force a yes but not a no: with it false, the loaded spec still decides.
bool repIsTopFunction() { return tControl.reportTopFunction || specIsReportTop(); }
bool lsHasRecordFormat() { return tControl.recordFormat; }
// Both counters are handed out by reference and callers write through them. Nothing here resets
// them between functions on a thread.
int& rptLineCounter() { return tLineCounter; }
int& rptPageCounter() { return tPageCounter; }
ZMStr* rptReportName() { return tReportName.get(); }

void screenFlush() { record("screenFlush"); }
// The call is recorded even when no hint hook is bound. The hint carries no data, hence the null
// pointer and length 0.
void guiSendFieldVisit() {
    record("GH_FLD_VISIT");
    if (baseNeighbours().guiHintList) baseNeighbours().guiHintList(kGhFieldVisit, nullptr, 0);
}
// Clears the pending flag whether or not the GUI hook is bound, and records nothing.
void guiResetFieldVisit() {
    fnSeamControl().fieldVisitPending = false;
    if (baseNeighbours().guiResetVisitMarks) baseNeighbours().guiResetVisitMarks();
}
void expandGuiObjects() { record("expandGuiObjects"); }
void freeFormatProps() { record("freeFormatProps"); }
bool screenLevelUnwound() { return tControl.screenUnwound || lastScreenLevelUnwind() != 0; }

bool fileAccessCheck() {
    record("fileAccessCheck");
    return tControl.fileAccessAllowed;
}
void dioReleaseLevel() { record("dioReleaseLevel"); }

bool profIsOpen() { return tControl.profileOpen; }
bool profIsToolFunction(const char* name) { return listed(tControl.toolFunctions, name); }
bool profIsListedFunction(const char* name) { return listed(tControl.listedFunctions, name); }
void profSetHooks(bool on) { record(on ? "profHooks on" : "profHooks off"); }
void profFunctionStart(const char* name) { record(std::string("profFunctionStart ") + name); }
void profFunctionEnd(const char* name) { record(std::string("profFunctionEnd ") + name); }
void profExitHook() { record("profExitHook"); }
void profCycleStart(const char* name, bool report) {
    record(std::string("profCycleStart ") + (report ? "R " : "U ") + name);
}
void profCycleExit() { record("profCycleExit"); }
void profCycleEnd() { record("profCycleEnd"); }
bool profIsEnabled() { return tControl.profilingEnabled; }
// The mark stays set until something writes the control again, so later functions on this thread
// see it through profToolMainMarked().
void profMarkToolMain() {
    record("profMarkToolMain");
    tControl.toolMainMarked = true;
}
bool profToolMainMarked() { return tControl.toolMainMarked; }
bool profToolSessionRunning() { return tControl.toolSessionRunning; }
int profDynamicRequest() { return tControl.dynamicRequest; }
// Start and end also switch profileOpen, so a later profIsOpen() on the same thread answers as if
// a real profile had been opened or closed.
void profStartProfile() {
    record("profStartProfile");
    tControl.profileOpen = true;
}
void profEndProfile() {
    record("profEndProfile");
    tControl.profileOpen = false;
}
bool statsdEnabled() { return tControl.statsdEnabled; }
// The sample rate is cut to a whole number in the record: 1.0 shows as "1", but 0.5 would show as
// "0".
void statsdCount(const char* name, int value, double sampleRate) {
    record(std::string("statsdCount ") + name + " " + std::to_string(value) + " " +
           std::to_string(int(sampleRate)));
}
void createlocalSSOs() { record("createlocalSSOs"); }
void releaseLocalSSOs() { record("releaseLocalSSOs"); }
void releaseAllSSOs() { record("releaseAllSSOs"); }
void FreeOpenAjaxRuntimeMemory() { record("FreeOpenAjaxRuntimeMemory"); }
bool monitorActive() { return tControl.monitorActive; }
void monitorCycleBegin() { record("monitorCycleBegin"); }
void monitorCycleEnd() { record("monitorCycleEnd"); }
void monitorFreeBuffers() { record("monitorFreeBuffers"); }

void showRunningMessage(int index) { record("showRunningMessage", index); }
void clearMessageLine() { record("clearMessageLine"); }
void errorDetailRefresh() { record("errorDetailRefresh"); }

