// The GUI side of running functions: the hints that the function call and the function's end send
// (declared where the function floor calls them: function/fncall_seams.h and procfun_seams.h),
// the header groups of the running function and the session's small GUI flags.
//
// The function floor keeps one text line per call in its record of seams (fnRecordSeam) so that
// its tests see the order of a call's steps; the hint itself goes out through guiHints, which sends
// nothing unless the session's GUI runs.
#include <string.h>

#include <string>

#include "kernel/base/layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_hints.h"

// function/fncall_seams.h
void fnRecordSeam(const std::string& line);

namespace {

void record(const std::string& call, int a) { fnRecordSeam(call + " " + std::to_string(a)); }
void record(const std::string& call, int a, int b) {
    fnRecordSeam(call + " " + std::to_string(a) + " " + std::to_string(b));
}

}  // namespace

// ---- the function call (function/fncall_seams.h) ------------------------------------------------

bool guiClientRunning() { return guiModeOn() && guiIsInitialised(); }

void guiSendModeChange(int mode) {
    record("GH_MODE_CHANGE", mode);
    guiHints(GH_MODE_CHANGE, hintargs::number(mode));
}

void guiSendFunctionName(const ZMStr* name) {
    const char* text = name ? zmlayout::strText(name) : "";
    const int length = name ? int(zmlayout::strLength(name)) : 0;
    fnRecordSeam("GH_FUNCT_NAME " + std::string(text, size_t(length)));
    guiHints(GH_FUNCT_NAME, hintargs::functionName(text, length, nullptr, 0));
}

void guiReportSuspend(bool suspend) {
    fnRecordSeam(suspend ? "GH_REP_SUSPEND" : "GH_REP_RESUME");
    guiHints(suspend ? GH_REP_SUSPEND : GH_REP_RESUME);
}

// ---- the function's end (function/procfun_seams.h) ---------------------------------------------

void guiSendFlush(int reason) {
    record("GH_FLUSH", reason);
    guiHints(GH_FLUSH, hintargs::number(reason));
}
void guiSendLsEnd(int ls, int endFlag) {
    record("GH_LS_END", ls, endFlag);
    guiHints(GH_LS_END, hintargs::screenEnd(ls, endFlag));
}
void guiSendFieldEnd(int ls, int endFlag) {
    record("GH_FLD_END", ls, endFlag);
    guiHints(GH_FLD_END, hintargs::screenEnd(ls, endFlag));
}

// ---- flags --------------------------------------------------------------------------------------

bool guiClientFlagSet() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->guiClientFlag != 0;
}
bool guiColumnHeaderFlag() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->columnHeaders != 0;
}

// ---- header groups ------------------------------------------------------------------------------

namespace {

using HeaderGroup = GuiSessionState::HeaderGroup;

HeaderGroup* matching(const char* name) {
    if (!name) return nullptr;
    GuiSessionState& s = guiState();
    const size_t length = strlen(name);
    for (int i = 0; i < s.headerGroupCount; ++i) {
        HeaderGroup& g = s.headerGroups[i];
        if (g.name && g.name->size() <= length && memcmp(g.name->data(), name, g.name->size()) == 0) return &g;
    }
    return nullptr;
}

const char* textOf(const std::string* object, int* length) {
    if (!object) return nullptr;
    if (length) *length = int(object->size());
    return object->c_str();
}

}  // namespace

int guiHeaderGroupStore(std::string* name, std::string* third, std::string* second) {
    if (!name || name->empty()) return 0;
    GuiSessionState& s = guiState();
    HeaderGroup* g = matching(name->c_str());
    if (!g) {
        if (s.headerGroupCount >= int(std::size(s.headerGroups))) return 0;
        g = &s.headerGroups[s.headerGroupCount++];
        g->name = name;
    }
    if (second) g->second = second;
    if (third) g->third = third;
    return 1;
}

const char* guiHeaderGroupText(const char* name, int* length) {
    const HeaderGroup* g = matching(name);
    return g ? textOf(g->third, length) : nullptr;
}

const char* guiHeaderGroupSecondText(const char* name, int* length) {
    const HeaderGroup* g = matching(name);
    return g ? textOf(g->second, length) : nullptr;
}

void guiHeaderGroupSetSecond(const char* name, const char* text) {
    if (HeaderGroup* g = matching(name); g && g->second && text) *g->second = text;
}
void guiHeaderGroupSetThird(const char* name, const char* text) {
    if (HeaderGroup* g = matching(name); g && g->third && text) *g->third = text;
}

void guiHeaderGroupClear() {
    GuiSessionState& s = guiState();
    for (HeaderGroup& g : s.headerGroups) g = HeaderGroup{};
    s.headerGroupCount = 0;
}

int guiHeaderGroupCount() { return guiState().headerGroupCount; }
