// The screen windows', mode line's, markers' and user keys' view of the running screen level: the
// loaded LS's control block and field specifications, and the LS level record.
#include "kernel/srck/function/screen_seam_links.h"

#include <string.h>

#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/paging_standins.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/traceutil/traceutil.h"

namespace {

LSL* runningLevel() {
    const fnl* f = currentFnl();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}

const Lscb* runningLs() {
    const int ls = currentLs();
    return ls > 0 ? lsControlBlock(ls) : nullptr;
}

// Option bit `n` (352 to 399) of an LS, as its control block holds it.
bool optionBit(const Lscb& cb, int n) {
    const int k = n - SB_LS_OPTIONS;
    return k >= 0 && k < 48 && (cb.flags[k / 8] >> (k % 8) & 1) != 0;
}
// Flag bit `n` (400 to 447) of a field specification.
bool flagBit(const FldSpec& fs, int n) {
    const int k = n - SB_FIELD_FLAGS;
    return k >= 0 && k < 48 && (fs.flags[k / 8] >> (k % 8) & 1) != 0;
}

// A window LS's rectangle (the start 0-based, the end as the loader kept it on the screen) and
// its frame: a row or column of frame on each side the LS's options name.
bool windowGeometry(LsWindowGeometry* out) {
    const Lscb* cb = runningLs();
    if (!cb || !cb->window) return false;
    out->top = cb->wsy;
    out->left = cb->wsx;
    out->rows = cb->wey - cb->wsy;
    out->columns = cb->wex - cb->wsx;
    out->borderTop = optionBit(*cb, SB_FRAME_ROW);
    out->borderLeft = optionBit(*cb, SB_FRAME_COLUMN);
    out->borderBottom = optionBit(*cb, SB_FRAME_ROW_RIGHT);
    out->borderRight = optionBit(*cb, SB_FRAME_COLUMN_RIGHT);
    return true;
}

bool fieldHasValue() { return currentFnl() && fldempty() == 0; }

// The fields of the running LS where their markers go, inside the current window: one spot per
// field, or per occurrence of a field of a paging area, by the area's geometry.
std::vector<FieldMarkSpot> markSpots() {
    std::vector<FieldMarkSpot> spots;
    const int ls = currentLs();
    const Lscb* cb = runningLs();
    if (!cb) return spots;
    const bool paging = optionBit(*cb, SB_PAGING);
    const PagingGeometry g = paging ? pagGeometry(ls) : PagingGeometry{};
    const int lastContracted = g.lastContracted ? g.lastContracted : cb->layout[1];
    for (int n = cb->layout[0] > 0 ? cb->layout[0] : 1; n <= cb->layout[1]; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs) continue;
        FieldMarkSpot spot;
        spot.row = fs->line;
        spot.column = fs->column;
        spot.length = fs->value1;
        spot.fillRow = flagBit(*fs, SB_FIELD_TO_EOL);
        spot.shown = !flagBit(*fs, SB_FIELD_HIDDEN_CRT) && !flagBit(*fs, 446) && !flagBit(*fs, 447);
        if (!paging || flagBit(*fs, SB_FIELD_ABSOLUTE)) {
            spots.push_back(spot);
            continue;
        }
        const bool expanded = n > lastContracted;
        const int down = expanded ? g.downExpanded : g.downContracted;
        const int rowStep = expanded ? g.rowsExpanded : g.rowsContracted;
        const int across = g.across > 0 ? g.across : 1;
        for (int c = 0; c < across; ++c) {
            for (int r = 0; r < (down > 0 ? down : 1); ++r) {
                FieldMarkSpot occurrence = spot;
                occurrence.row = g.firstRow + fs->line + r * rowStep;
                occurrence.column = g.firstColumn + fs->column + c * g.columnStep;
                spots.push_back(occurrence);
            }
        }
    }
    return spots;
}

// The screen's marker bits: the ordinary fields' set is the LS's first window flag byte (LSDEF
// field 77, an "E" per window level), the special kinds' set the second (field 78, a "Y"). The
// generator stores window level i + 1 as bit i, while the markers test 0x80 for the first
// attribute-stack entry, 0x40 for the second: the byte is read with its bits in reverse order.
uint8_t markerBits(bool special) {
    const Lscb* cb = runningLs();
    if (!cb) return 0;
    const uint8_t stored = cb->lsBytes[special ? 1 : 0];
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i)
        if (stored >> i & 1) bits |= uint8_t(0x80 >> i);
    return bits;
}

LsModeInfo modeInfo() {
    LsModeInfo info;
    if (const LSL* l = runningLevel()) {
        info.mode = l->dmode;
        info.allowed = l->modes;
    }
    return info;
}
void storeModeIndex(int index) {
    if (LSL* l = runningLevel()) l->dmode = uint8_t(index);
}

bool noClear() {
    const Lscb* cb = runningLs();
    return cb && (cb->object.flagWord & kPagingNoClearOnAdd) != 0;
}

bool keySpec(LsKeySpec* out) {
    const Lscb* cb = runningLs();
    const FnSpec& s = fnspec();
    if (!cb || !s.lstab) return false;
    const auto* base = reinterpret_cast<const uint8_t*>(s.lstab);
    out->lsNumber = currentLs();
    out->count = cb->nfnkeys;
    out->entries = cb->nfnkeys ? base + 2 * size_t(cb->fnkeyOff) : nullptr;
    out->labels = cb->fnkeyUsageSize ? base + 2 * size_t(cb->fnkeyUsageOff) : nullptr;
    out->labelsSize = cb->fnkeyUsageSize;
    out->names = cb->fnkeyNamesSize ? reinterpret_cast<const char*>(base + 2 * size_t(cb->fnkeyNamesOff)) : nullptr;
    out->namesSize = cb->fnkeyNamesSize;
    return true;
}

void callLogic(int number) { lgcCallLogic(number, 0); }
int jumpTarget() {
    const LSL* l = runningLevel();
    return l ? l->retfld : -1;
}
void setJumpTarget(int target) {
    if (LSL* l = runningLevel()) l->retfld = int16_t(target);
}
int screenCount() { return fnspec().nls; }
void callScreen(int number) { lscall(number, 1); }
void callFunction(const char* name, int number) {
    ZMStrBuffer<32> text;
    const size_t length = name ? strnlen(name, 32) : 0;
    ZMStrAssignN(text.get(), name ? name : "", int(length));
    fncall(text.get(), number, 1);
}
void stackChecked() { memStatEvent(6, 0); }

// A screen level flagged for redisplay clears its paging area.
void clearPaging(int forDataClear, int mode) {
    trace(TR_AREA_USER * 16 + 3, "lsClearPaging: ls %d, data clear %d, mode %d\n", currentLs(), forDataClear, mode);
    const Lscb* cb = runningLs();
    if (cb && optionBit(*cb, SB_PAGING)) ClearPagingScreen(1);
}
void monitorMessage(int) {}

}  // namespace

void linkScreenLevelSeams() {
    linkScreenWindowSlots();
    linkFieldReadSeams();
    linkPagingClearSeams();
    ScreenLevelSeams seams = screenLevelSeams();
    seams.windowGeometry = windowGeometry;
    seams.fieldHasValue = fieldHasValue;
    seams.markSpots = markSpots;
    seams.markerBits = markerBits;
    seams.modeInfo = modeInfo;
    seams.storeModeIndex = storeModeIndex;
    seams.noClear = noClear;
    seams.keySpec = keySpec;
    seams.callLogic = callLogic;
    seams.jumpTarget = jumpTarget;
    seams.setJumpTarget = setJumpTarget;
    seams.screenCount = screenCount;
    seams.callScreen = callScreen;
    seams.callFunction = callFunction;
    seams.stackChecked = stackChecked;
    seams.clearPaging = clearPaging;
    seams.monitorMessage = monitorMessage;
    setScreenLevelSeams(seams);
}
