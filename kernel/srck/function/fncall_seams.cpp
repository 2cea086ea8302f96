// The function call's seams: the real routines of their neighbours, or stand-ins (kernel/srck/function/fncall_seams.h).
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/field_standins.h"

#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/terminal/report_device.h"

namespace {

// GH_FLD_VISIT: the visit order of the fields at the end of a screen interaction.
constexpr int kGhFieldVisit = 36;

thread_local std::vector<std::string> tCalls;
thread_local FnSeamControl tControl;


void record(const std::string& line) {
    // The tests search this list after a call, so recording has to stay on for them. With it off,
    // a line is dropped but the routine's own result stays the same.
    if (tControl.record) tCalls.push_back(line);
}

}  // namespace

std::vector<std::string> fnSeamCalls() { return tCalls; }
void fnClearSeamCalls() { tCalls.clear(); }
void fnRecordSeam(const std::string& line) { record(line); }
FnSeamControl& fnSeamControl() { return tControl; }

bool guiClientActive() { return tControl.guiClient || guiClientRunning(); }
bool guiFieldVisitPending() {
    // The GUI field layer's visit counter, once it is bound.
    const FieldGuiLinks& links = fieldGuiLinks();
    // The test's flag is looked at first. The bound visit counter is asked only when that flag is
    // off, and an unbound one counts as no pending visit.
    return tControl.fieldVisitPending || (links.fldVisit && links.fldVisit(0, 0, 1) > 0);
}
void guiFlushFieldVisit() {
    // The flag goes down before the neighbour check, so a pending visit set by a test is used up
    // even when no hint list is bound. The next call then records no second flush.
    tControl.fieldVisitPending = false;
    record("GH_FLD_VISIT; GH_FLUSH 12");
    if (!baseNeighbours().guiHintList) return;
    baseNeighbours().guiHintList(kGhFieldVisit, nullptr, 0);
    const GuiHintArg reason = hintNumber(12);
    baseNeighbours().guiHintList(GH_FLUSH, &reason, 1);
}
void oaeUnsubscribe() { record("oaeUnsubscribe"); }
void oaeSubscribe() { record("oaeSubscribe"); }

void prpFreeFunctionProps(int mode) { record("prpFreeFunctionProps " + std::to_string(mode)); }
void POTResetFunctionPCBs() { record("POTResetFunctionPCBs"); }
void freesso(int level) { record("freesso " + std::to_string(level)); }
int passSSOparms(int gfunid) {
    record("passSSOparms " + std::to_string(gfunid));
    const fnl* f = currentFnl();
    // A count of -1 skips the comparison. With 2 set and a level that holds no tags, 2 differs
    // from 0, so 836 is reported and the in copy fails.
    if (tControl.ssoCount >= 0 && f && tControl.ssoCount != f->ssocount) {
        baseSysError(836);
        return -1;
    }
    return 0;
}

namespace {
int (*gUnwinder)() = nullptr;
thread_local int tUnwound = 0;
}  // namespace
void setScreenLevelUnwinder(int (*unwind)()) { gUnwinder = unwind; }
int lastScreenLevelUnwind() { return tUnwound; }
void screenLevelUnwind(int level) {
    if (!gUnwinder) {
        record("screenLevelUnwind " + std::to_string(level));
        tUnwound = 0;
        return;
    }
    tUnwound = gUnwinder();
}
void repClearTopFunction(int level) {
    // At level 0 or below the top function is forgotten without asking whether the running
    // specification is the report's top.
    if (level <= 0 || specIsReportTop()) specClearReportTop();
}
int reportOutputOpener() {
    const ReportDevice& d = sessionReportDevice();
    // Owner level 0 is a real owner, the session's own function, so only a negative level means
    // that no report is open.
    return d.ownerLevel >= 0 ? d.ownerKind : 0;
}
bool reportOverTerminal() { return sessionReportDevice().terminalTouched != 0; }
void clearReportOverTerminal() { sessionReportDevice().terminalTouched = 0; }
void batchQueStart(const char* zandata) { record(std::string("batchQueStart ") + zandata); }

unsigned char* GetFreeDiobuf() {
    int inUse = 0;
    for (const DiobufNode* n = fileLayer().dio.head; n; n = n->next) inUse += n->inUse ? 1 : 0;
    // The limit is compared before a buffer is taken: a pool of 0 refuses at once because 0 >= 0,
    // which is how a test gets the error for a missing buffer.
    if (inUse >= tControl.diobufPool) return nullptr;
    return GetFreeDiobuf(0);
}


void fieldLinkedFunction(char* name, int* length, int* gfunid) {
    // All 32 bytes are copied without a terminating NUL, so the caller has to go by the length.
    memcpy(name, tControl.fieldFunction, 32);
    *length = tControl.fieldNameFull ? 32 : int(strnlen(tControl.fieldFunction, 32));
    *gfunid = tControl.fieldGfunid;
}
