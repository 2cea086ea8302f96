// Screen windows, the mode line, display modes and field markers.
#include "kernel/srck/terminal/screen_windows.h"

#include <stdio.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/srck/terminal/text_window.h"

namespace {

// Opens a window for a called screen over the caller's, closes it again, and writes mode texts and
// field marks. Opening and closing are a pair: winOpenLs pushes the attribute stack, stores the
// covered window in the level's slot and sets the border flags in ScreenOutput, and popWindow pops
// the stack, empties the slot and zeroes the flags. winDrawBox and fldMarksDraw work on the window
// that is current when they are called. Mode texts go to the message-line window without making it
// current, and the GUI hears of them through hint. What depends on the screen level is asked
// through screenLevelSeams().
constexpr int kRedisplayBase = 496;
constexpr int kModeTextLiteral = 4;    // literals 4 to 11: mode texts 0 to 7
constexpr int kSeparatorLiteral = 95;
constexpr int kCommandLiteral = 2;
constexpr int kModeTextMax = 40;
constexpr int kNoWindow = 900;
constexpr int kModeRefused = 31;

bool guiSession() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->terminal.guiSession;
}

void hint(int number, std::initializer_list<GuiHintArg> args) {
    baseNeighbours().guiHintList(number, args.begin(), int(args.size()));
}

// Turns a missing literal into an empty text, so callers can format or index the result without a
// null test.
const char* literal(int number) {
    const char* t = sessionLiteral(number);
    return t ? t : "";
}

// Each LS number has one bit in the level's fnl, counted from kRedisplayBase: LS 2 uses bit 498.
// Numbers outside 0 to 255 are ignored, which keeps writes within bits 496 to 751. The default
// argument is evaluated at each call, so it names the LS current at that moment.
void setRedisplayBit(bool on, int n = screenLevelSeams().lsNumber()) {
    fnl* level = currentFnl();
    if (level && n >= 0 && n < 256) fnlSetBit(*level, kRedisplayBase + n, on);
}

bool redisplayBit() {
    const fnl* level = currentFnl();
    const int n = screenLevelSeams().lsNumber();
    return level && n >= 0 && n < 256 && fnlBit(*level, kRedisplayBase + n);
}

// Writes `text` on the mode line from column 0 in the normal attribute, blanking what is left of
// the previous mode text; the current window and the message-line-used bit stay as they were.
void showOnModeLine(const char* text, int length) {
    ScreenOutput& so = screenOutput();
    TextWindow* line = winMessageLine();
    GlobalStructure* gs = threadContext().pGS;
    const bool used = gs && gs->terminal.messageLineUsed;
    // modeLength holds the text length plus 2, or 0 after a reset. With 23 characters shown before
    // it is 25, so writing "Change" blanks 17 cells behind it.
    const int previous = so.modeLength > 2 ? so.modeLength - 2 : 0;
    if (line) {
        line->currentAttr = uint8_t(attrStackByte(AS_NORMAL) & 63);
        winSetCursor(line, 0, 0);
        const uint8_t flags = line->flags;
        line->flags |= WF_NOWRAP;
        winPutString(line, reinterpret_cast<const uint8_t*>(text), length);
        if (previous > length) winFill(line, ' ', previous - length, 0);
        line->flags = flags;
    }
    // Recorded even without a message line. The length is at most 40 here, because dspmode builds
    // its text in a buffer of kModeTextMax + 1 bytes.
    memcpy(so.modeText, text, size_t(length));
    so.modeText[length] = '\0';
    so.modeLength = length + 2;
    if (gs) gs->terminal.messageLineUsed = used;
}

// Places the window's cursor and writes one line-drawing code there.
void putCode(TextWindow* w, int row, int column, uint8_t code) {
    winSetCursor(w, row, column);
    winPutChar(w, &code, 1);
}

}  // namespace

void winOpenLs() {
    TextWindow* current = winCurrent();
    if (current) winRefresh(current);
    LsWindowGeometry g;
    if (!screenLevelSeams().windowGeometry(&g)) g = LsWindowGeometry{};
    int screenRows = 0, screenColumns = 0;
    screenSize(&screenRows, &screenColumns);
    int top = g.top, left = g.left, rows = g.rows, columns = g.columns;
    // A border goes where there is room for it; the rectangle stays on the screen.
    if (g.borderTop && top == 0) g.borderTop = false;
    if (g.borderLeft && left == 0) g.borderLeft = false;
    // A top or left border moves the origin outward, so the screen's own area stays where it was
    // asked for. Geometry 5, 20, 5, 30 with all four borders becomes top 4, left 19, 7 rows and 32
    // columns.
    if (g.borderTop) --top, ++rows;
    if (g.borderLeft) --left, ++columns;
    // top + rows is the row just below the rectangle, where the border would go; this must be
    // tested after the top border has been added.
    if (g.borderBottom && top + rows >= screenRows) g.borderBottom = false;
    if (g.borderRight && left + columns >= screenColumns) g.borderRight = false;
    if (g.borderBottom) ++rows;
    if (g.borderRight) ++columns;
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (top + rows > screenRows) rows = screenRows - top;
    if (left + columns > screenColumns) columns = screenColumns - left;

    ScreenOutput& so = screenOutput();
    // Set before winDrawBox, which reads these flags to choose the lines it draws.
    so.borderTop = g.borderTop;
    so.borderLeft = g.borderLeft;
    so.borderBottom = g.borderBottom;
    so.borderRight = g.borderRight;
    attrStackPush();
    LsWindowSlot* slot = screenLevelSeams().windowSlot();
    if (slot) {
        slot->covered = current;
        slot->winopen = 1;
    }
    TextWindow* w = winNew(top, left, rows, columns);
    if (!w) {
        winSetCurrent(current);
        if (slot) {
            slot->covered = nullptr;
            slot->winopen = 0;
        }
        // The entry taken for the window goes back with it.
        attrStackPop();
        ERRSysError(kNoWindow);
        return;
    }
    winSetCurrent(w);
    if (guiSession()) winShowDirect(w);
    winDrawBox(w->rows - 1, w->columns - 1, 0, 0);
}

namespace {

// Frees the current window, not one looked up from the slot, so several levels have to be closed
// from the innermost outwards. The LS number is passed in because the level being closed need not
// be the current one.
void popWindow(LsWindowSlot* slot, int lsNumber) {
    setRedisplayBit(false, lsNumber);
    TextWindow* covered = slot ? slot->covered : nullptr;
    TextWindow* own = winCurrent();
    if (!covered) covered = winBase();
    // The tests keep the base window, and the window about to become current, from being freed
    // when no separate window was opened.
    if (own && own != covered && own != winBase()) winFree(own);
    winSetCurrent(covered);
    if (slot) {
        slot->covered = nullptr;
        slot->winopen = 0;
    }
    ScreenOutput& so = screenOutput();
    so.borderTop = so.borderLeft = so.borderBottom = so.borderRight = 0;
    attrStackPop();
    // The covered cells go to the new image again at the next flush.
    if (covered) winMarkAllChanged(covered);
    // The closed window may have reached beyond the covered one, and there the base window's cells
    // show again.
    if (TextWindow* base = winBase(); base && base != covered) winMarkAllChanged(base);
}

}  // namespace

void winPop() { popWindow(screenLevelSeams().windowSlot(), screenLevelSeams().lsNumber()); }

void winCloseLevel(const void* level, int lsNumber) {
    LsWindowSlot* slot = screenLevelSeams().windowSlotOf(level);
    if (slot && slot->winopen) popWindow(slot, lsNumber);
}

void winDrawBox(int bottom, int right, int columnOffset, int rowOffset) {
    if (guiSession() && guiHintOutput()) return;
    TextWindow* w = winCurrent();
    if (!w) return;
    ScreenOutput& so = screenOutput();
    const uint8_t saved[4] = {so.borderTop, so.borderBottom, so.borderLeft, so.borderRight};
    // The flags are shared state, so the forced borders last only for this call; the saved values
    // go back at the end.
    if (columnOffset || rowOffset) so.borderTop = so.borderBottom = so.borderLeft = so.borderRight = 1;
    w->currentAttr = uint8_t(attrStackTop() & 63);
    if (so.borderTop && so.borderBottom && so.borderLeft && so.borderRight) {
        winBox(w, columnOffset, rowOffset, right + columnOffset, bottom + rowOffset);
    } else {
        const uint8_t flags = w->flags;
        w->flags |= WF_NOWRAP;
        if (so.borderLeft) winSetCursor(w, 0, 0), winVLine(w, bottom + 1, 0);
        if (so.borderRight) winSetCursor(w, 0, right), winVLine(w, bottom + 1, 0);
        if (so.borderTop) winSetCursor(w, 0, 0), winHLine(w, right + 1, 0);
        if (so.borderBottom) winSetCursor(w, bottom, 0), winHLine(w, right + 1, 0);
        // Corners come after the lines because they replace the line cells at the ends. One is
        // written only where two borders meet; elsewhere the single line runs through to the edge.
        const int lastColumn = right < w->columns - 1 ? right : w->columns - 1;
        const int lastRow = bottom < w->rows - 1 ? bottom : w->rows - 1;
        if (so.borderTop && so.borderLeft) putCode(w, 0, 0, LINE_TOP_LEFT);
        if (so.borderTop && so.borderRight) putCode(w, 0, lastColumn, LINE_TOP_RIGHT);
        if (so.borderBottom && so.borderLeft) putCode(w, lastRow, 0, LINE_BOTTOM_LEFT);
        if (so.borderBottom && so.borderRight) putCode(w, lastRow, lastColumn, LINE_BOTTOM_RIGHT);
        w->flags = flags;
    }
    w->currentAttr = uint8_t(attrStackByte(AS_INPUT) & 63);
    so.borderTop = saved[0];
    so.borderBottom = saved[1];
    so.borderLeft = saved[2];
    so.borderRight = saved[3];
}

// Modes 5 and 7 leave the stored mode index alone; the other indexes are stored as given, even
// when out of range, and then show text 0.
void dspmode(int index, int number) {
    ScreenOutput& so = screenOutput();
    char text[kModeTextMax + 1] = {};
    int guiValue = index;
    if (index == 5) {
        snprintf(text, sizeof text, "%s", literal(kModeTextLiteral + (so.altDisplayText ? 6 : 5)));
        guiValue = 5;
    } else if (index == 7) {
        snprintf(text, sizeof text, "%d%s%s", number, literal(kSeparatorLiteral),
                 literal(kModeTextLiteral + 7));
        so.statusLineShown = false;
        guiValue = 2;
    } else {
        screenLevelSeams().storeModeIndex(index);
        so.modeIndex = index;
        int shown = index < 0 || index > 7 ? 0 : index;
        // Only the text and the GUI value change to 4; the stored index stays 0.
        if (index == 0 && so.altMode) shown = guiValue = 4;
        snprintf(text, sizeof text, "%s", literal(kModeTextLiteral + shown));
    }
    hint(GH_MODE_CHANGE, {hintNumber(guiValue)});
    const TextWindow* w = winCurrent();
    const int width = w ? w->columns : 0;
    int length = int(strlen(text));
    // The current window's width sets the limit, not the message line's: 8 columns leave room for
    // 4 characters, 4 columns for none.
    const int room = width > 4 ? width - 4 : 0;
    if (length > room) length = room;
    showOnModeLine(text, length);
    if (index == 7) {
        hint(GH_STATLINE_TEXT, {hintNumber(so.statusValues[0]), hintNumber(so.statusValues[1]),
                                hintNumber(length), hintText(text, length)});
        so.statusLineShown = true;
    }
}

void modeLineClear() {
    ScreenOutput& so = screenOutput();
    hint(GH_MODE_CHANGE, {hintNumber(99)});
    so.statusLineShown = false;
    showOnModeLine("", 0);
}

int modeSelect() {
    const LsModeInfo info = screenLevelSeams().modeInfo();
    if (info.mode == 99) return 99;
    // The second modulo brings negative modes into 0 to 4 as well; mode 7 becomes 2.
    const int mode = ((info.mode % 5) + 5) % 5;
    int bits = 1 << mode;
    // Permission for mode m is bit m + 3 of allowed, so mode 1 needs 0x10. Mode 3 also passes
    // without its bit when lookByProperty is set.
    if (!(info.allowed & (1u << (mode + 3))) && !(mode == 3 && info.lookByProperty)) {
        ERRSysError(kModeRefused);
        return 99;
    }
    // Mode 4 carries the bit of mode 0 too, giving 0x11.
    if (bits & 0x10) bits |= 0x01;
    return bits;
}

int cmdKeyIndex(int character) {
    const char* list = literal(kCommandLiteral);
    for (int i = 0; list[i] && i < 101; ++i)
        if (uint8_t(list[i]) == uint8_t(character)) return i;
    return 99;
}

void fldMarksDraw(int mode) {
    TextWindow* w = winCurrent();
    if (!w) return;
    ScreenOutput& so = screenOutput();
    // Attribute stack entry 0 tests 0x80, entry 1 tests 0x40, so only marks meant for this window
    // depth are drawn.
    const uint8_t levelBit = uint8_t(0x80 >> so.attrEntry);
    const int savedRow = so.cursorRow, savedColumn = so.cursorColumn;
    for (const FieldMarkSpot& f : screenLevelSeams().markSpots()) {
        if (!f.shown || !(screenLevelSeams().markerBits(f.special) & levelBit)) continue;
        int length = f.length;
        if (f.fillRow) length = w->columns - so.borderLeft - so.borderRight - f.column;
        // The marks need a free cell on both sides. Column 75 with length 5 ends at 80 and is
        // skipped in an 80-column window.
        if (length <= 0 || f.column == 0 || f.column + length >= w->columns) continue;
        so.cursorRow = f.row;
        so.cursorColumn = f.column;
        crtSetPos();
        winFrameLine(length, mode == -1);
    }
    so.cursorRow = savedRow;
    so.cursorColumn = savedColumn;
}

void lsClearPaging(int forDataClear, int mode) {
    // When noClear holds, the flag stays set, so a later call can still clear the area.
    if (!redisplayBit() || screenLevelSeams().noClear()) return;
    setRedisplayBit(false);
    screenLevelSeams().clearPaging(forDataClear, mode);
}
