// Stand-ins of the interpreter's seams (kernel/srck/logic/lgc_seams.h).
#include "kernel/srck/logic/lgc_seams.h"

#include <stdio.h>

#include "kernel/base/fnl.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/logic/lgc_files.h"
#include "kernel/srck/logic/lgc_sysf.h"
#include "kernel/srck/logic/lgc_values.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/lstr.h"

namespace {

// Each thread has its own log, so calls made on one thread do not show up on another. It grows
// with each recorded call until lgcClearSeamCalls empties it.
thread_local std::vector<std::string> tCalls;
thread_local LgcSeamControl tControl;
// Gives lgcInputText a writable text to answer with when the thread has no current level, so its
// callers need no null check.
thread_local ZMStrBuffer<250> tInputText;
// The built-ins the interpreter itself serves; later layers install theirs.
struct BuiltinTable {
    // Slots 0 to 137. A code that nobody installs stays null, and lgcBuiltinHandler passes that
    // null on to its caller.
    LgcBuiltinHandler handlers[138] = {};
    BuiltinTable() {
        handlers[3] = lgcSwitchBits;  // DISABLE
        handlers[4] = lgcSwitchBits;  // ENABLE
        handlers[44] = lgcCycleRequest;  // SET_RECORD_FOR_DELETE
        handlers[60] = lgcCycleRequest;  // RETRY_READ
        handlers[61] = lgcCycleRequest;  // SUPPRESS_RETRY
        handlers[21] = lgcSysf;          // SYSF
        // Each code list ends with a negative entry, and a list without one would run past its
        // end. Where two lists name the same code, the later loop wins.
        for (const int16_t* code = lgcValueBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcValueBuiltin;
        for (const int16_t* code = lgcCycleBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcCycleBuiltin;
        for (const int16_t* code = lgcScreenBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcScreenBuiltin;
        for (const int16_t* code = lgcCommandBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcCommandBuiltin;
        for (const int16_t* code = lgcClientBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcClientBuiltin;
        for (const int16_t* code = lgcFileBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcFileBuiltin;
        for (const int16_t* code = lgcAliasBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcAliasBuiltin;
        // For this list, slots 18, 19, 32, 35 and 72 all receive lgcSelectionBuiltin, and -1 stops
        // the loop. The handler is given the code again when called, which is how one function
        // serves several built-ins.
        for (const int16_t* code = lgcSelectionBuiltinCodes; *code >= 0; ++code) handlers[*code] = lgcSelectionBuiltin;
    }
};
BuiltinTable gBuiltinTable;
// A reference to the table's own array, not a copy, so lgcSetBuiltin changes what later lookups
// see. Unlike the log and the control, the table is shared by all threads.
LgcBuiltinHandler (&gBuiltins)[138] = gBuiltinTable.handlers;
LgcHeapCheck gHeapCheck = nullptr;

// Written as number, colon, kind: the default formatOnTop {0, 3} becomes "0:3".
std::string refText(const LgcObjRef& r) {
    return std::to_string(r.number) + ":" + std::to_string(r.kind);
}

// The caller has already built the line by the time the flag is tested, so switching recording off
// saves the storage but not the formatting.
void record(const std::string& line) {
    if (tControl.record) tCalls.push_back(line);
}

}  // namespace

// Answers a copy, so a list already fetched does not change when more calls are recorded or the
// log is cleared.
std::vector<std::string> lgcSeamCalls() { return tCalls; }
void lgcClearSeamCalls() { tCalls.clear(); }
void lgcRecordSeam(const std::string& line) { record(line); }
LgcSeamControl& lgcSeamControl() { return tControl; }

void lgcSetBuiltin(int code, LgcBuiltinHandler handler) {
    // A code outside 0..137 is ignored without a report. A null handler is accepted and empties
    // the slot.
    if (code >= 0 && code < 138) gBuiltins[code] = handler;
}
LgcBuiltinHandler lgcBuiltinHandler(int code) { return code >= 0 && code < 138 ? gBuiltins[code] : nullptr; }

void lgcCallMethod(int opcode, int method, const LgcObjRef& ref) {
    record("method " + std::to_string(opcode) + " " + std::to_string(method) + " " + refText(ref));
}
void prpGetValue(const LgcObjRef& ref, int property, int mode) {
    record("prpGetValue " + refText(ref) + " " + std::to_string(property) + " " + std::to_string(mode));
}
// The value bytes are not recorded, only the reference, the property and the slot header.
void prpSetValue(const LgcObjRef& ref, int property, const unsigned char*, uint16_t header) {
    record("prpSetValue " + refText(ref) + " " + std::to_string(property) + " " + std::to_string(header));
}
void prpVarChanged(const unsigned char* value) {
    // The fixed text takes 14 characters, which leaves 25 for the pointer and its terminator. A
    // longer pointer form would be cut by snprintf, not overrun the buffer.
    char text[40];
    snprintf(text, sizeof text, "prpVarChanged %p", static_cast<const void*>(value));
    record(text);
}
// The arguments only go into the record. The answer is whatever the control holds, whichever
// reference is asked about.
LgcObjRef prpFindFormat(const LgcObjRef& ref, int modalStop) {
    record("prpFindFormat " + refText(ref) + " " + std::to_string(modalStop));
    return tControl.formatOnTop;
}
void ssoGetProperty(const LgcObjRef& ref, int property, int mode) {
    record("ssoGetProperty " + refText(ref) + " " + std::to_string(property) + " " + std::to_string(mode));
}
void ssoSetProperty(const LgcObjRef& ref, int property, const unsigned char*, uint16_t header) {
    record("ssoSetProperty " + refText(ref) + " " + std::to_string(property) + " " + std::to_string(header));
}

bool lgcCurrentFileIsSql() { return tControl.sqlFile; }
int lgcWhere(int end) {
    record("lgcWhere " + std::to_string(end));
    ThreadContext& tc = threadContext();
    // Successful translations add up and a refusal starts the count again: two results of 0
    // followed by -1 leave sqlExprBuilds at 0.
    if (tControl.whereResult == 0) ++tc.sqlExprBuilds;
    else tc.sqlExprBuilds = 0;
    return tControl.whereResult;
}
int lgcAfterInputBlock() { return tControl.afterInputBlock; }
ZMStr* lgcInputText() {
    // The running level's input text (a text of capacity 250 in fnl::inptxt); the thread's own
    // buffer outside a level.
    fnl* f = currentFnl();
    if (!f) return tInputText.get();
    // A first word other than kShortMax means the area is not yet set up as a text, so it gets its
    // capacity and length 0. Once set up, later calls keep the text already entered.
    if (f->inptxt[0] != zmlayout::kShortMax) {
        f->inptxt[0] = zmlayout::kShortMax;
        f->inptxt[1] = 0;
    }
    return reinterpret_cast<ZMStr*>(f->inptxt);
}
int lgcCurrentField() {
    const fnl* f = currentFnl();
    return f ? f->curfld : 0;
}

namespace {
// The recorded line of a step check, out of line: the check itself runs before every
// instruction while the step flag is armed and must stay a test and a return.
[[gnu::noinline]] void recordStepCheck(int block) {
    record("zanDbgStepCheck " + std::to_string(block));
}
}  // namespace

void zanDbgStepCheck(int block) {
    // Tests the flag before the call so that the line is not even formatted while recording is
    // off; record alone would test too late for that.
    if (tControl.record) recordStepCheck(block);
}
void zanDbgLogicEnter(int block, int offset) {
    record("zanDbgLogicEnter " + std::to_string(block) + " " + std::to_string(offset));
}
void zanDbgLogicCheck() {}
void zanDbgLogicExit() {}
void zanDbgCheckBreak(int eventClass, const void*) { record("zanDbgCheckBreak " + std::to_string(eventClass)); }
void profLogicEnter(bool, const char*) {}
void profLogicLeave(bool, const char*) {}
void memStatEvent(int event, int kind) {
    record("memStatEvent " + std::to_string(event) + " " + std::to_string(kind));
}
void lgcSetHeapCheck(LgcHeapCheck check) { gHeapCheck = check; }
LgcHeapCheck lgcHeapCheck() { return gHeapCheck; }

bool lgcClientDateEntry() { return tControl.clientDateEntry; }
int lgcLexicon(const ZMStr* text, const ZMStr*, int, int, ZMStr* out) {
    lstrMove(out, text);
    return 0;
}
void lgcGuiSessionText(ZMStr* out) {
    lstrAssignN(out, tControl.guiSessionText.data(), int(tControl.guiSessionText.size()));
}
void lgcSetGuiSessionText(const ZMStr* text) {
    const char* t = zmlayout::strText(text);
    // The length is taken only when there is a text pointer, so a missing text is recorded as an
    // empty one.
    record("guiSessionText " + std::string(t ? t : "", size_t(t ? zmlayout::strLength(text) : 0)));
}
namespace {
int (*gExecMode)() = nullptr;
}
// Answers 0 until a source is installed. Installing null brings the 0 back.
int lgcExecMode() { return gExecMode ? gExecMode() : 0; }
void lgcSetExecModeSource(int (*source)()) { gExecMode = source; }
