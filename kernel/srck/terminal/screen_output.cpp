// Output primitives of the character screen, the attribute stack and the message line.
#include "kernel/srck/terminal/screen_output.h"

#include <string.h>
#include <time.h>

#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/text_window_internal.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/apc/apc.h"

namespace {

// Turns cursor positions, texts and prompts into changes of the current text window, or into
// direct terminal writes when there is none. The thread's ScreenOutput carries cursor, borders,
// attribute and flags between calls: callers set these fields, crtSetPos hands them to the window,
// and the crtPut functions write from there. Messages and right-aligned prompts borrow the message
// window through msgWindowEnter and msgWindowLeave, which have to be paired because they stack and
// restore the cursor and borders.
constexpr const char kUmsgLogKey[] = "kalvo.virtualMachine.vm.public.task.umsg.log";
constexpr const char kMsgLogKey[] = "kalvo.virtualMachine.vm.public.task.msg.log";
constexpr uint32_t kUserMessageEvent = 0x40000000;
constexpr int kFlushBeforeWait = 11;

// Null while the thread has no session, which is why the helpers below test the result before
// using it.
GlobalStructure* gs() { return threadContext().pGS; }

bool guiSession() {
    const GlobalStructure* g = gs();
    return g && g->terminal.guiSession;
}

bool backgroundSession() {
    const GlobalStructure* g = gs();
    return g && g->terminal.backgroundSession;
}

bool updateVariant() {
    const GlobalStructure* g = gs();
    return g && g->terminal.def.updateVariant;
}

// clrcrt reads this flag to decide whether the message line needs clearing as well.
void setOutputWritten() {
    if (GlobalStructure* g = gs()) g->terminal.messageLineUsed = true;
}

int terminalHandle() {
    const GlobalStructure* g = gs();
    return g ? g->terminal.terminalHandle : 1;
}

void hint(int number, std::initializer_list<GuiHintArg> args) {
    baseNeighbours().guiHintList(number, args.begin(), int(args.size()));
}

// A slot is a length byte followed by that many bytes, found in the pool by its offset; length 0
// sends nothing. Slots count from 1. Callers may pass handle -1 without a session, since the
// function then returns before writing.
void writeSlot(int handle, int slot) {
    const GlobalStructure* g = gs();
    if (!g || slot < 1 || slot > kTermSlots) return;
    const uint8_t* s = g->terminal.def.pool + g->terminal.def.slotAt[slot];
    if (s[0]) sysfwt(handle, s + 1, s[0]);
}

bool reportsToTerminal() {
    const GlobalStructure* g = gs();
    return g && g->terminal.reportHandle == g->terminal.terminalHandle;
}

// A window of 80 columns with both side borders gives 78. Without a window the 0 makes clrChars
// write nothing.
int windowInnerWidth(const TextWindow* w) {
    const ScreenOutput& so = screenOutput();
    return w ? w->columns - so.borderLeft - so.borderRight : 0;
}

// Waits `seconds`, running the thread's queued calls; a kill or interrupt queued by another
// thread ends the wait at once.
void waitSeconds(int seconds) {
    // The monotonic clock keeps the wait's length independent of changes to the system time.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int64_t end = int64_t(start.tv_sec) * 1000 + start.tv_nsec / 1000000 + int64_t(seconds) * 1000;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = end - (int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        if (left <= 0) return;
        // A wake-up without a kill, interrupt or exit signal goes round again with the time
        // recomputed: a wait of 5 seconds woken after 2 continues for the remaining 3.
        if (platform::apc::alertableWait(int(left)) > 0 &&
            (UTBIsKilled() || interruptRequested() || getExitSig() != 0))
            return;
    }
}

}  // namespace

ScreenOutput& screenOutput() {
    thread_local ScreenOutput state;
    return state;
}

void screenOutputReset() { screenOutput() = ScreenOutput{}; }

// ---- attribute stack ------------------------------------------------------------------------

int attrStackByte(int byte) {
    const GlobalStructure* g = gs();
    if (!g || byte < 1 || byte > 10) return 0;
    // Entries are ten bytes and bytes count from 1, so byte 3 of entry 2 is at index 10 * 2 + 3 -
    // 1 = 22.
    return g->term.attributes[10 * screenOutput().attrEntry + byte - 1];
}

int attrStackTop() { return attrStackByte(AS_NORMAL); }

// Only the entry index moves; no attributes are copied. From entry 3 it wraps to 0, so a fifth
// nested level uses the first entry's attributes again.
void attrStackPush() {
    ScreenOutput& so = screenOutput();
    so.attrEntry = (so.attrEntry + 1) % 4;
    hint(GH_SYS_ATR, {});
}

void attrStackPop() {
    ScreenOutput& so = screenOutput();
    // Adding 3 modulo 4 steps back by one without going negative: 2 becomes 1, and 0 becomes 3.
    so.attrEntry = (so.attrEntry + 3) % 4;
    hint(GH_SYS_ATR, {});
}

bool frameEdgeOption() { return false; }

// ---- primitives -----------------------------------------------------------------------------

void crtSetPos() {
    TextWindow* w = winCurrent();
    ScreenOutput& so = screenOutput();
    if (!w) {
        sysfwt(terminalHandle(), "\n", 1);
        return;
    }
    // Only the low six bits of the attribute reach the window.
    w->currentAttr = uint8_t(so.currentAttr & 63);
    winSetCursor(w, so.cursorRow + so.borderTop, so.cursorColumn + so.borderLeft);
}

void crtPut(const uint8_t* text, int length) {
    if (!text || length < 0) return;
    ScreenOutput& so = screenOutput();
    if (TextWindow* w = winCurrent()) {
        winPutString(w, text, length);
        // The skip flag holds for a single write and is used up here. Otherwise, with the update
        // variant, the cell at the cursor after the text takes the window's attribute.
        if (so.displayFlags & DF_SKIP_CELL_ATTR) so.displayFlags &= uint8_t(~DF_SKIP_CELL_ATTR);
        else if (updateVariant()) winSetCellAttr(w, w->currentAttr);
    } else {
        const bool bells = !backgroundSession();
        if (bells) sysfwt(terminalHandle(), "\a\a", 2);
        so.displayFlags &= uint8_t(~DF_SKIP_CELL_ATTR);
        sysfwt(terminalHandle(), text, length);
        if (bells) sysfwt(terminalHandle(), "\a\a", 2);
    }
    setOutputWritten();
}

void crtPutSz(const char* text) {
    if (text) crtPut(reinterpret_cast<const uint8_t*>(text), int(strlen(text)));
}

void crtPutStr(const ZMStr* text) {
    if (!text) return;
    const char* t = zmlayout::strText(text);
    if (t) crtPut(reinterpret_cast<const uint8_t*>(t), zmlayout::strLength(text));
}

void crtPutSpan(const uint8_t* span) {
    if (span) crtPut(span + 1, span[0]);
}

void crtPutChars(int character, int count) {
    if (count < 1) return;
    const uint8_t c = uint8_t(character);
    if (TextWindow* w = winCurrent()) {
        for (int i = 0; i < count; ++i) winPutString(w, &c, 1);
    } else {
        for (int i = 0; i < count; ++i) sysfwt(terminalHandle(), &c, 1);
    }
    // Blanks do not count as output, so clearing a line does not by itself make clrcrt clear the
    // message line.
    if (c != ' ' && c != 0) setOutputWritten();
}

void crtPutCharsRaw(int character, int count) {
    if (count < 1) return;
    TextWindow* w = winCurrent();
    // The row test keeps the cell index inside the window's character data.
    if (w && updateVariant() && screenLevelSeams().fieldHasValue() && w->cursorRow < w->rows) {
        // In a window of 80 columns, row 2, column 5 is cell 2 * 80 + 5 = 165; with two bytes per
        // cell it starts at byte 330.
        const int index = w->cursorRow * w->columns + w->cursorColumn;
        uint8_t* at = w->chars + size_t(index) * w->charWidth;
        at[0] = uint8_t(character);
        if (w->charWidth > 1) at[1] = 0;
        // The cell was written without winPutString, so the change has to be marked and the cursor
        // advanced by hand.
        markChanged(w, w->cursorRow, w->cursorColumn, w->cursorColumn);
        winSetCursor(w, w->cursorRow, w->cursorColumn + 1);
        if (uint8_t(character) != ' ' && character != 0) setOutputWritten();
        // One character is already placed; crtPutChars writes the rest and does nothing when none
        // are left.
        --count;
    }
    crtPutChars(character, count);
}

void clrcrt() {
    TextWindow* base = winBase();
    GlobalStructure* g = gs();
    if (!base || !g) return;
    ScreenOutput& so = screenOutput();
    if (g->terminal.messageLineUsed) {
        if (so.menuFunction) so.messageRow = g->term.rows - 1;
        // The message line is cleared as the message layer clears it, so that the message shown
        // there no longer holds back the next one.
        ERRClearMessage(0);
        if (TextWindow* line = winMessageLine()) {
            line->currentAttr = uint8_t(attrStackByte(AS_NORMAL));
            winClear(line);
        }
    }
    hint(GH_CLEAR_SCREEN, {});
    // Cleared only after the message line was handled, because the test above depends on it.
    g->terminal.messageLineUsed = false;
    base->currentAttr = uint8_t(attrStackByte(AS_NORMAL));
    winClear(base);
}

// Without a current window the width is 0 and nothing is sent, whereas clrLineFill still calls
// crtSetPos and so sends a newline.
void clrLine() {
    screenOutput().cursorColumn = 0;
    clrChars(windowInnerWidth(winCurrent()));
}

void clrLineFill() {
    ScreenOutput& so = screenOutput();
    so.cursorColumn = 0;
    crtSetPos();
    if (TextWindow* w = winCurrent()) winFill(w, ' ', windowInnerWidth(w), 0);
}

void clrChars(int count) {
    // Tested before crtSetPos, which would move the cursor or, without a window, send a newline
    // even for an empty count.
    if (count <= 0) return;
    crtSetPos();
    crtPutChars(' ', count);
}

void crtFlush() {
    // Bus mode leaves before the interrupt check too; without a window, by contrast, only the
    // check runs.
    if (isBusMode()) return;
    if (TextWindow* w = winCurrent()) {
        winRefresh(w);
        screenUpdate();
    }
    intchk();
}

void keyRefused() {
    if (!winCurrent()) {
        crtBell();
        termOutBuffer(nullptr, 0);
        return;
    }
    // The flag goes on the shown window, which need not be the current one; with no window shown,
    // nothing is flagged.
    if (TextWindow* shown = winShown()) shown->flags |= WF_BELL;
}

void winChainRefresh(TextWindow* const* chain, int count, int all) {
    if (!chain) return;
    for (int i = 0; i < count; ++i) {
        TextWindow* w = chain[i];
        if (!w || (all == 0 && w == winBase())) continue;
        winMarkAllChanged(w);
        winRefresh(w);
    }
}

// ---- message line ---------------------------------------------------------------------------

void msgLogInit() {
    ScreenOutput& so = screenOutput();
    so.umsgLog = getConfigBool(kUmsgLogKey) == 1;
    so.msgLog = getConfigBool(kMsgLogKey) == 1;
    // Remembers that the configuration was read, so msgLogEnabled and msgShow read it once per
    // thread until screenOutputReset clears the mark.
    so.logRead = true;
}

bool msgLogEnabled() {
    if (!screenOutput().logRead) msgLogInit();
    return screenOutput().msgLog;
}

// Output in the message window starts at its row 0, column 0, without the screen window's
// borders; the screen's cursor and borders come back when it is left.
struct MessageWindowUse {
    int cursorRow, cursorColumn;
    uint8_t borders[4];
};
// A stack rather than a single record, so that a message shown while the message window is already
// in use restores the outer use's cursor and borders first.
std::vector<MessageWindowUse>& messageWindowUses() {
    thread_local std::vector<MessageWindowUse> uses;
    return uses;
}

TextWindow* msgWindowEnter(int clearFlag) {
    ScreenOutput& so = screenOutput();
    if (so.messageSequences) writeSlot(gs() ? gs()->terminal.reportHandle : -1, TS_REPORT_BEGIN);
    if (reportsToTerminal()) hint(GH_REP_SUSPEND, {});
    TextWindow* previous = winCurrent();
    // The window being left is refreshed while it is still current, so its pending changes are
    // taken over before output moves to the message line.
    if (previous) winRefresh(previous);
    TextWindow* line = winMessageLine();
    if (line) winSetCurrent(line);
    // Has to precede the zeroing below, which would otherwise lose the screen's cursor and
    // borders.
    messageWindowUses().push_back(MessageWindowUse{
        so.cursorRow, so.cursorColumn, {so.borderTop, so.borderLeft, so.borderRight, so.borderBottom}});
    so.cursorRow = so.cursorColumn = 0;
    so.borderTop = so.borderLeft = so.borderRight = so.borderBottom = 0;
    // The borders are already 0 here, so the whole width of the message line is cleared.
    if (clearFlag) clrLine();
    if (line) winSetCursor(line, 0, 0);
    return previous;
}

void msgWindowLeave(TextWindow* previous) {
    ScreenOutput& so = screenOutput();
    const GlobalStructure* g = gs();
    // A GUI session with suppressed output leaves the message line unrefreshed.
    if (!(guiSession() && g && g->terminal.outputSuppressed))
        if (TextWindow* line = winMessageLine()) winRefresh(line);
    if (previous) winSetCurrent(previous);
    auto& uses = messageWindowUses();
    // Without a matching msgWindowEnter the cursor and borders stay as they are.
    if (!uses.empty()) {
        const MessageWindowUse u = uses.back();
        uses.pop_back();
        so.cursorRow = u.cursorRow;
        so.cursorColumn = u.cursorColumn;
        so.borderTop = u.borders[0];
        so.borderLeft = u.borders[1];
        so.borderRight = u.borders[2];
        so.borderBottom = u.borders[3];
    }
    if (so.messageSequences) writeSlot(g ? g->terminal.reportHandle : -1, TS_SCREEN_RESUME);
    if (reportsToTerminal()) hint(GH_REP_RESUME, {});
}

void* msgWinSelect(int clearFlag) { return msgWindowEnter(clearFlag); }
void msgWinRestore(void* window) { msgWindowLeave(static_cast<TextWindow*>(window)); }

void scrMarkPending() {
    if (TextWindow* w = winCurrent()) winMarkAllChanged(w);
    else winRedrawAll();
}

void msgShow(const ZMStr* message, int wait) {
    ScreenOutput& so = screenOutput();
    if (!so.logRead) msgLogInit();
    const char* text = message ? zmlayout::strText(message) : nullptr;
    const int length = text ? zmlayout::strLength(message) : 0;
    GlobalStructure* g = gs();
    if (isBusMode() || (g && g->busSession)) {
        if (so.umsgLog) {
            char line[512];
            snprintf(line, sizeof line, "%.*s", length, text ? text : "");
            // The length bounds the text, and the buffer cuts it to 511 characters: a message of
            // 600 is logged without its last 89.
            evtReport(3, kUserMessageEvent, 1, line);
        }
        return;
    }
    // A negative wait is not affected by this option, so messages that need RET still wait for it.
    if (wait > 0 && so.noMessageWait) wait = 0;
    // Repeats only when waitForReturn reports no answer. Each round enters the message window
    // afresh and draws the message again.
    for (;;) {
        TextWindow* previous = msgWindowEnter(0);
        if (TextWindow* line = winMessageLine()) winClear(line);
        // Saved here because msgWindowEnter keeps the cursor and borders but not the attribute.
        const int attribute = so.currentAttr;
        so.currentAttr = attrStackByte(AS_MESSAGE);
        if (!guiSession()) {
            crtSetPos();
            if (text) crtPut(reinterpret_cast<const uint8_t*>(text), length);
            if (updateVariant() && wait != 0) {
                const uint8_t flags = so.displayFlags;
                so.displayFlags |= DF_RIGHT_PROMPTS;
                crtPutChars(' ', 1);
                so.displayFlags = flags;
            }
            crtFlush();
        }
        hint(GH_FLUSH, {hintNumber(kFlushBeforeWait)});
        so.currentAttr = attribute;
        // Only the current window goes back at this point. The cursor and borders stay stacked
        // until msgWindowLeave, which each path below calls once per round.
        if (previous) winSetCurrent(previous);
        if (guiSession()) hint(GH_UMSG, {hintNumber(wait), hintText(text ? text : "", length)});
        if (wait == 0) {
            msgWindowLeave(previous);
            break;
        }
        screenLevelSeams().monitorMessage(1);
        if (wait > 0) {
            waitSeconds(wait);
            screenLevelSeams().monitorMessage(0);
            msgWindowLeave(previous);
            // Runs after the message window is left, so interrupt handling finds the screen's own
            // window, cursor and borders in place.
            intchk();
            break;
        }
        const bool answered = waitForReturn();
        msgWindowLeave(previous);
        if (!answered) continue;
        screenLevelSeams().monitorMessage(0);
        break;
    }
}

void umsgShow(const ZMStr* message, int wait) {
    if (!guiSession()) {
        msgShow(message, -1);
        return;
    }
    const char* text = message ? zmlayout::strText(message) : nullptr;
    const int length = text ? zmlayout::strLength(message) : 0;
    // A background session sends wait 0 whatever the caller asked for.
    hint(GH_UMSG, {hintNumber(backgroundSession() ? 0 : wait), hintText(text ? text : "", length)});
    uint8_t answer[4] = {};
    systinp(0, answer, 0, 0, 0);
}

void promptWrite(const ZMStr* prompt, int column) {
    ScreenOutput& so = screenOutput();
    // Done before the GUI return below, since a GUI client is the one that has the old status text
    // to blank.
    if (so.statusPending) {
        hint(GH_STATLINE_TEXT, {hintNumber(so.statusRow), hintNumber(so.statusColumn), hintText("", 0)});
        so.statusPending = false;
    }
    if (guiSession()) return;
    const char* text = prompt ? zmlayout::strText(prompt) : nullptr;
    const int length = text ? zmlayout::strLength(prompt) : 0;
    TextWindow* previous = nullptr;
    bool usedMessageWindow = false;
    TextWindow* w = winCurrent();
    if (!w) return;
    int row = so.messageRow;
    const bool right = (so.displayFlags & DF_RIGHT_PROMPTS) != 0;
    int start = 0;
    int width = w->columns;
    if (!right) {
        // Column 0 is moved to 1 for left-aligned prompts; other columns are taken as given.
        start = column == 0 ? 1 : column;
    } else {
        // Row 0 stands for the window's last row. If that is also the terminal's last row, the
        // prompt goes to the message window, where the row is 0 again.
        if (row == 0) row = w->rows - 1;
        int termRows = 0;
        screenSize(&termRows, nullptr);
        if (w->screenRow + row == termRows - 1 && winMessageLine()) {
            previous = msgWindowEnter(0);
            usedMessageWindow = true;
            w = winCurrent();
            row = 0;
            width = w->columns - 1;
        }
        // In an 80-column screen window, a prompt of 10 starts at 80 - 1 - 10 = 69. In a message
        // window of that width, one column less is counted and it starts at 68. A prompt too long
        // for the width starts at 0.
        start = width - 1 - length;
        if (start < 0) start = 0;
    }
    // Read after a possible msgWindowEnter, which sets the borders to 0, so the message window
    // gets no frame fill.
    const uint8_t top = so.borderTop, bottom = so.borderBottom;
    const bool frameFill = bottom && (so.messageRow == 0 || so.messageRow == w->rows - 1) &&
                           !(so.displayFlags & DF_NO_FRAME_FILL);
    // With the top border at 0, crtSetPos takes the row as a window row, so the prompt can stand
    // on the frame's own row.
    so.borderTop = so.borderBottom = 0;
    so.cursorRow = row;
    so.cursorColumn = start;
    so.statusRow = w->screenRow + row;
    so.statusColumn = w->screenColumn + start + so.borderLeft;
    so.statusLength = length;
    so.currentAttr = attrStackByte(length ? AS_PROMPT : AS_NORMAL);
    crtSetPos();
    if (text && length) crtPut(reinterpret_cast<const uint8_t*>(text), length);
    int area = updateVariant() ? 21 : 20;
    int areaStart;
    if (!right) {
        areaStart = start + length;
        // The answer area follows the prompt. In 80 columns without a left border, a prompt of 60
        // starting at 1 ends at 61, and the limit 80 - 4 - 61 = 15 shortens the area of 20.
        const int limit = w->columns - 4 - so.borderLeft - areaStart;
        if (area > limit) area = limit;
    } else {
        // Right-aligned, the area lies before the prompt. With start 12 and area 20 it would begin
        // at -8, so it shrinks to 12 cells from column 0.
        areaStart = start - area;
        if (areaStart < 0) {
            area += areaStart;
            areaStart = 0;
        }
    }
    if (area > 0) {
        so.currentAttr = attrStackByte(AS_NORMAL);
        so.cursorColumn = areaStart;
        crtSetPos();
        // On a framed row the area is filled with the horizontal line, so the bottom frame is not
        // broken by blanks.
        crtPutCharsRaw(frameFill ? int(LINE_HORIZONTAL) : ' ', area);
        // Filling moved the cursor, so it goes back to just behind the prompt text.
        so.cursorColumn = start + length;
        crtSetPos();
    }
    // Has to come before msgWindowLeave: in the message window these saved values are 0 and would
    // overwrite the screen borders it restores.
    so.borderTop = top;
    so.borderBottom = bottom;
    if (usedMessageWindow) msgWindowLeave(previous);
}

// A missing or empty literal gives 'Y', so the result is never NUL.
char yesAnswer() {
    const char* answers = sessionLiteral(3);
    return answers && answers[0] ? answers[0] : 'Y';
}

void linkScreenSeams() {
    LstrScreenSeams seams;
    seams.setWindowAttribute = [](void* window, int attribute) {
        // The window arrives untyped and has to be a TextWindow; the mask is the one crtSetPos
        // applies.
        static_cast<TextWindow*>(window)->currentAttr = uint8_t(attribute & 63);
    };
    lstrSetScreenSeams(seams);
}
