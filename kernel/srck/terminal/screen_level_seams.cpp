// The screen levels' table of this floor and the thread's answers until it is installed.
#include "kernel/srck/terminal/screen_level_seams.h"

#include "kernel/base/fnl.h"

namespace {

// Answers the screen-level callbacks for the terminal code through one table shared by the whole
// process. Each table passes through filled before it is stored, so a null entry is replaced by
// the matching default function and callers can call every entry without testing it. The default
// functions work on the calling thread's ScreenLevelDefaults, so two threads share the table but
// not the answers. Defaults that stand for an action append a line of text to the thread's call
// list instead.
ScreenLevelDefaults& d() { return screenLevelDefaults(); }

void note(const std::string& line) { d().calls.push_back(line); }

// On false, out is left untouched, so the result has to be tested before out is read.
bool defaultGeometry(LsWindowGeometry* out) {
    if (!d().haveScreen) return false;
    *out = d().geometry;
    return true;
}
// The first request for a level creates its slot. Map nodes do not move, so the pointer stays
// valid while slots for other levels are added.
LsWindowSlot* defaultSlotOf(const void* level) { return level ? &d().slots[level] : nullptr; }
LsWindowSlot* defaultSlot() {
    const fnl* level = currentFnl();
    return level && level->lsl ? defaultSlotOf(level->lsl) : &d().slot;
}
int defaultLsNumber() { return d().lsNumber; }
bool defaultFieldHasValue() { return d().fieldHasValue; }
void defaultMonitor(int shown) { note("monitorMessage " + std::to_string(shown)); }
std::vector<FieldMarkSpot> defaultSpots() { return d().spots; }
uint8_t defaultMarkerBits(bool special) { return special ? d().specialMarkerBits : d().markerBits; }
LsModeInfo defaultModeInfo() { return d().mode; }
void defaultStoreModeIndex(int index) { d().storedModeIndex = index; }
bool defaultNoClear() { return d().noClear; }
void defaultClearPaging(int forData, int mode) {
    note("clearPaging " + std::to_string(forData) + " " + std::to_string(mode));
}
bool defaultKeySpec(LsKeySpec* out) {
    if (!d().haveKeys) return false;
    *out = d().keys;
    return true;
}
void defaultCallLogic(int number) {
    note("callLogic " + std::to_string(number));
    // With jumpTargetByLogic 5, any logic number moves the target to 5; with -1 the target set
    // before survives.
    if (d().jumpTargetByLogic >= 0) d().jumpTarget = d().jumpTargetByLogic;
}
int defaultJumpTarget() { return d().jumpTarget; }
void defaultSetJumpTarget(int target) { d().jumpTarget = target; }
int defaultScreenCount() { return d().screenCount; }
void defaultCallScreen(int number) { note("callScreen " + std::to_string(number)); }
void defaultCallFunction(const char* name, int number) {
    note("callFunction " + std::string(name ? name : "") + " " + std::to_string(number));
}
void defaultStackChecked() { note("stackChecked"); }

// F is deduced from both arguments, so a default whose signature differs from its table member
// does not compile.
template <typename F>
void fill(F& member, F fallback) {
    if (!member) member = fallback;
}

// Works on a copy, so the caller's table keeps its null members. A member added to the table needs
// a line here, or it can stay null.
ScreenLevelSeams filled(ScreenLevelSeams t) {
    fill(t.windowGeometry, defaultGeometry);
    fill(t.windowSlot, defaultSlot);
    fill(t.windowSlotOf, defaultSlotOf);
    fill(t.lsNumber, defaultLsNumber);
    fill(t.fieldHasValue, defaultFieldHasValue);
    fill(t.monitorMessage, defaultMonitor);
    fill(t.markSpots, defaultSpots);
    fill(t.markerBits, defaultMarkerBits);
    fill(t.modeInfo, defaultModeInfo);
    fill(t.storeModeIndex, defaultStoreModeIndex);
    fill(t.noClear, defaultNoClear);
    fill(t.clearPaging, defaultClearPaging);
    fill(t.keySpec, defaultKeySpec);
    fill(t.callLogic, defaultCallLogic);
    fill(t.jumpTarget, defaultJumpTarget);
    fill(t.setJumpTarget, defaultSetJumpTarget);
    fill(t.screenCount, defaultScreenCount);
    fill(t.callScreen, defaultCallScreen);
    fill(t.callFunction, defaultCallFunction);
    fill(t.stackChecked, defaultStackChecked);
    return t;
}

ScreenLevelSeams& installed() {
    static ScreenLevelSeams table = filled(ScreenLevelSeams{});
    return table;
}

}  // namespace

// The returned table is already filled, so passing it back later restores exactly the earlier
// state.
ScreenLevelSeams setScreenLevelSeams(const ScreenLevelSeams& seams) {
    const ScreenLevelSeams before = installed();
    installed() = filled(seams);
    return before;
}

const ScreenLevelSeams& screenLevelSeams() { return installed(); }

ScreenLevelDefaults& screenLevelDefaults() {
    thread_local ScreenLevelDefaults defaults;
    return defaults;
}
