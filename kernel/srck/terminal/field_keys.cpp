// The function keys of a field (procfky), the moves between fields, the mode keys, the mode
// prompt and the mode handler the cycles ask whether a screen runs once more.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/field_keys_internal.h"
#include "kernel/srck/terminal/field_read_internal.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// Turns the key that ended a field's input into the next step of the screen. procfky reads the
// exit key of the current level and answers in three ways: exit flags for the cycles, keys pushed
// on the key stack to be taken later, and a result number. Cursor keys pick a target field by
// position, or go to the head of the paging row on paging screens. Mode keys only record a request
// in the LSL, which modeRequest checks; modeHandler later takes it out and applyMode puts it into
// force.
constexpr int kFileForbidsMode = 124, kModeRequired = 171, kModeRefused = 31;
constexpr int kModePromptLiteral = 12;

int gui(int level) { return TR_AREA_GUI * 16 + level; }

// Dereferences the current level without a test, so the functions built on it need one to exist;
// currentLsl and pagingScreen do test.
fnl& level() { return *currentFnl(); }
bool bit(int n) { return fnlBit(level(), n); }
void setBit(int n, bool on) { fnlSetBit(level(), n, on); }
bool guiSession() {
    const GlobalStructure* g = threadContext().pGS;
    return g && g->terminal.guiSession;
}

int currentField() { return level().curfld; }

// A candidate of the moves between fields: takes input, and in the paging row only after its
// head with the look flag.
bool candidate(const CrtField& f, int rowFirst) {
    if (f.flags[0] & 0x20) return false;
    // This flag shuts the field out in mode 1 only, whereas 0x20 above does so in every mode.
    if ((f.flags[0] & 0x10) && currentMode() == 1) return false;
    if (f.pagingRow) return f.number > rowFirst && (f.flags[3] & 0x04);
    return true;
}

int windowWidth() {
    const TextWindow* w = winBase();
    // Without a window, or with one of no columns, 80 is used, so that the position arithmetic
    // keeps rows apart.
    return w && w->columns > 0 ? w->columns : 80;
}

}  // namespace

// ---- screen state ----------------------------------------------------------------------------

LSL* currentLsl() { return currentFnl() ? static_cast<LSL*>(currentFnl()->lsl) : nullptr; }

int currentMode() {
    const LSL* l = currentLsl();
    // The byte can also hold the marker 'c', which modeHandler tests for. That and anything else
    // above 4 reads as mode 0 here.
    if (!l || l->mode > 4) return 0;
    return l->mode;
}

int requestedMode() {
    const LSL* l = currentLsl();
    // Stored one higher than the mode so that a zero byte means no request: mode 0 is kept as 1
    // and mode 2 as 3. 99 stands for "none" outside the LSL.
    return l && l->reqmode != 0 ? l->reqmode - 1 : 99;
}

void setRequestedMode(int mode) {
    if (LSL* l = currentLsl()) l->reqmode = mode == 99 ? 0 : uint8_t(mode + 1);
}

bool pagingScreen() { return currentFnl() && bit(SB_PAGING); }

void setExit(int flagBit) { setBit(flagBit, true); }

void markEndByMove() {
    // The move is recorded only for functions with this option; the FK_EOD case in procfky resets
    // the mark under the same option.
    if (!(fieldInput().functionOptions & 0x400)) return;
    if (LSL* l = currentLsl()) l->endmove = 1;
}

// Whether `mode` is allowed by the current screen: its mode bits; error 31 when not.
bool modeAllowed(int mode) {
    const LSL* l = currentLsl();
    if (!l || mode < 0 || mode > 4) return false;
    // No bits at all means no restriction. Otherwise mode n is bit n + 3, so mode 0 tests 0x08 and
    // mode 4 tests 0x80. The callers raise the error.
    if (l->modes == 0) return true;
    if (l->modes & (1u << (mode + 3))) return true;
    return false;
}

// ---- moves between fields --------------------------------------------------------------------

int fieldMoveAcross(int key) {
    int first, last, rowFirst, rowLast;
    fieldRange(&first, &last, &rowFirst, &rowLast);
    CrtField cur;
    if (!fieldOf(currentField(), &cur)) return 0;
    const int width = windowWidth();
    // Row and column become one running position, so that a move can pass from the end of one row
    // to the next. At width 80, row 1 column 70 is 70 and row 2 column 5 is 85, 15 to the right.
    const int here = cur.column + (cur.row - 1) * width;
    int target = 0, best = 0;
    for (int n = first; n <= last; ++n) {
        CrtField f;
        if (n == cur.number || !fieldOf(n, &f) || !candidate(f, rowFirst)) continue;
        const int at = f.column + (f.row - 1) * width;
        const int distance = key == FK_RIGHT ? at - here : here - at;
        // Only fields strictly ahead in the key's direction count. On equal distance the lower
        // field number stays, as the loop climbs and the comparison is strict.
        if (distance > 0 && (target == 0 || distance < best)) target = n, best = distance;
    }
    return target;
}

int fieldMoveVertical(int key) {
    int first, last, rowFirst, rowLast;
    fieldRange(&first, &last, &rowFirst, &rowLast);
    CrtField cur;
    if (!fieldOf(currentField(), &cur)) return 0;
    int target = 0, bestRow = 0, bestColumn = 0;
    for (int n = first; n <= last; ++n) {
        CrtField f;
        // Fields with bit 0x08 in flags[5] are passed over by vertical moves only; fieldMoveAcross
        // can still reach them.
        if (n == cur.number || !fieldOf(n, &f) || !candidate(f, rowFirst) || (f.flags[5] & 0x08)) continue;
        const int rows = key == FK_DOWN ? f.row - cur.row : cur.row - f.row;
        const int columns = abs(f.column - cur.column);
        if (rows <= 0) continue;
        // The nearest row wins and columns only break a tie. From row 5 column 10, a field at row
        // 6 column 40 beats one at row 7 column 10.
        if (target == 0 || rows < bestRow || (rows == bestRow && columns < bestColumn))
            target = n, bestRow = rows, bestColumn = columns;
    }
    return target;
}

int fieldMoveEnd(int key, int dataInput) {
    // Here FK_GOTO_FIELD is pagingMove's marker for "test the page edges", not the key pressed.
    // The direction therefore comes from the level's exit key.
    if (key == FK_GOTO_FIELD) {
        const LSL* l = currentLsl();
        const int k = level().exitkey;
        const bool down = k == FK_DOWN || k == 14 || k == 16;
        const bool up = k == FK_UP || k == 15 || k == 17;
        // The last record must be known; until then, reaching pagcnt does not count as the end.
        const bool atEnd = l && down && bit(SB_LAST_RECORD_KNOWN) && l->pagrec >= l->pagcnt;
        const bool atStart = l && up && l->pagrec <= 1;
        // 0 tells pagingMove that no edge was reached and that it should go on with the move.
        if (!atEnd && !atStart) return 0;
        if (dataInput == 0) return 2;
        if (up) fnkStackPush(17, 0);
    } else if (dataInput == 0) {
        return 2;
    }
    fieldService("dspmode", currentMode(), 0);
    if (ZMNum* n = sysVarNum(SV_XOFSET)) ZMNumSetZero(n);
    setExit(SB_EOD);
    markEndByMove();
    return 1;
}

int fieldMoveResult(int dataInput, int target, int key) {
    fieldSelect(currentField());
    if (target) {
        // The flag follows the field numbers, not the direction of the key: a move down to a field
        // with a lower number still exits as a backtab.
        setExit(target < currentField() ? SB_BACKTAB : SB_FORWTAB);
        fieldService("moveTo", target, 0);
        return 1;
    }
    int first, last, rowFirst, rowLast;
    fieldRange(&first, &last, &rowFirst, &rowLast);
    // With no target, only the highest field of the range ends the screen; from any other field
    // the answer is 2.
    if (currentField() >= last) return fieldMoveEnd(key, dataInput);
    return 2;
}

// The paging moves of procfky: the key goes to the paging row's head with a mode key.
int pagingMove(int key, int dataInput) {
    // Any result but 0 means the edge of the records was reached and already dealt with.
    if (const int r = fieldMoveEnd(FK_GOTO_FIELD, dataInput)) return r;
    int first, last, rowFirst, rowLast;
    fieldRange(&first, &last, &rowFirst, &rowLast);
    CrtField cur;
    fieldOf(currentField(), &cur);
    if (currentField() != rowFirst) {
        // The stack gives keys back in reverse order. From field 7 of the paging row in mode 0, a
        // down key leaves 7, FK_GOTO_FIELD, kKeyLkpm and the key, so the key is taken first and
        // the return to field 7 comes last.
        fnkStackPush(currentField(), 0);
        fnkStackPush(FK_GOTO_FIELD, 0);
        if (currentMode() == 1) fnkStackPush(FK_RIGHT, 0);
        else if (cur.pagingRow) fnkStackPush(kKeyLkpm, 0);
    }
    fnkStackPush(key, 0);
    setExit(SB_EOD);
    markEndByMove();
    return 1;
}

// ---- modes -----------------------------------------------------------------------------------

int modeRequest() {
    FieldInputState& s = fieldInput();
    const int mode = requestedMode();
    // Asking for the mode already in force is no change: the request is dropped and no exit flag
    // is set.
    if (mode == currentMode()) {
        setRequestedMode(99);
        return 4;
    }
    bool withdrawn = false;
    // Tested before the mode bits, so a locked mode reports its own error, 51 or 216, and not 31
    // as well.
    if (s.noModeChange) {
        ERRSysError(s.noModeChange == 1 ? 51 : 216);
        withdrawn = true;
    } else if (!modeAllowed(mode)) {
        ERRSysError(kModeRefused);
        withdrawn = true;
    }
    if (withdrawn) {
        // A refused request must not stay behind, or modeHandler would apply it at its next call.
        setRequestedMode(99);
        return 2;
    }
    if (pagingScreen() && currentMode() != 0) fnkStackPush(FK_CANCEL, 0);
    // The request itself stays in the LSL; ending the screen lets modeHandler pick it up.
    setExit(SB_EOD);
    markEndByMove();
    return 1;
}

// Makes `mode` current: the files are checked and prepared, the mode logic runs and the mode is
// shown. 1, or 0 when a file does not allow the mode.
int applyMode(int mode) {
    LSL* l = currentLsl();
    // Modes 1 to 3 pass through the mask. 4 masks to 0 and so needs its own test, which keeps it
    // apart from a real 0. The mode is already stored when the files are asked below.
    if (l) l->mode = uint8_t(mode & 3 ? mode & 3 : mode == 4 ? 4 : 0), l->dmode = l->mode;
    if (fieldService("fileForbidsMode", mode, 0) != 0) {
        ERRFunctionError(kFileForbidsMode);
        return 0;
    }
    fieldService("lockPrepare", mode, 0);
    fieldService("modeLogic", 74, 0);
    if (guiSession()) {
        fieldService("GH_MODE_CHANGE", mode, 0);
    } else {
        // Mode 2 with a range mark, which procfky sets from the current record, is shown as 7
        // together with the record count.
        const bool range = mode == 2 && l && l->rngmark != 0;
        dspmode(range ? 7 : mode, range && l ? l->reccnt : 0);
    }
    return 1;
}

int modePrompt(int atStart) {
    (void)atStart;
    FieldInputState& s = fieldInput();
    if (!s.modePrompting) {
        if (s.modeRequired) {
            ERRSysError(kModeRequired);
            return 1;
        }
        fieldService("GH_MODE_CHANGE", 99, 0);
        return 0;
    }
    const LSL* l = currentLsl();
    if (l && bit(SB_NO_MODE_PROMPT)) {
        fieldService("GH_MODE_CHANGE", 99, 0);
        return 0;
    }
    fnl& f = level();
    for (;;) {
        // Clears the whole byte that holds the cancel bit, so that a cancel from an earlier round
        // does not end this prompt.
        f.bits[SB_CANCEL / 8] = 0;
        const char* text = sessionLiteral(kModePromptLiteral);
        ZMStrBuffer<80> prompt;
        // The literal is cut to the 80 characters the prompt buffer holds.
        const int n = std::min<int>(int(strlen(text)), 80);
        ZMStrAssignN(prompt.get(), reinterpret_cast<const char*>(text), n);
        inprompt(*prompt.get(), 1, 0);
        if (bit(SB_CANCEL) || level().exitkey == FK_CANCEL) {
            // When a mode is required, cancelling only brings the error and the prompt again.
            if (s.modeRequired) {
                ERRSysError(kModeRequired);
                continue;
            }
            return 0;
        }
        // Empty input is treated like an unknown letter, so it too gets error 31 and a new prompt.
        const int index = f.inplen > 0 ? cmdKeyIndex(f.inptxt[0]) : 99;
        if (index == 99) {
            ERRSysError(kModeRefused);
            continue;
        }
        // Indexes five apart mean the same mode: 2 and 7 both give 2.
        const int mode = index % 5;
        if (!modeAllowed(mode)) {
            ERRSysError(kModeRefused);
            continue;
        }
        return applyMode(mode);
    }
}

int modeHandler(int starting) {
    LSL* l = currentLsl();
    if (!l) return 0;
    const int requested = requestedMode();
    if (requested != 99) {
        // Taken out before it is applied, so one request leads to one mode change. The answer is 1
        // even when a file forbids the mode.
        setRequestedMode(99);
        applyMode(requested);
        return 1;
    }
    if (starting) {
        // The marker 'c' means the mode is not fixed yet and the user has to be asked; any other
        // value is applied directly.
        if (l->mode == 'c') return modePrompt(1) ? 1 : 0;
        applyMode(l->mode);
        return 1;
    }
    // The function's fixed mode is asked for: bit 6 of the allowed modes is mode 3's as well.
    const bool runtimeMode =
        fieldService("modeOption", 0, 0) == 'c' && fieldService("fixedMode", 0, 0) == 0 && !bit(SB_NO_MODE_PROMPT);
    // Without a pending request, a further run needs all the conditions above and a 1 from the
    // prompt.
    return runtimeMode ? modePrompt(0) : 0;
}

// ---- procfky ---------------------------------------------------------------------------------

namespace {

// The result of a click for the field: the exit flags procfky sets for it.
int clickResult(int r) {
    switch (r) {
        case 2:
            fieldService("dspmode", currentMode(), 0);
            if (ZMNum* n = sysVarNum(SV_XOFSET)) ZMNumSetZero(n);
            return 1;
        case 1:
            setExit(SB_EOD);
            markEndByMove();
            return 1;
        case 3: setExit(SB_BACKTAB); return 1;
        case 4: setExit(SB_FORWTAB); return 1;
        case 6: return 1;
        default: return 2;
    }
}

int calledLs(const CrtField& field) {
    FieldInputState& s = fieldInput();
    threadContext().logicPoint = 63;
    // Runs before the called logic and the called function, for these two field types only.
    if (field.type == 'c' || field.type == 'l') fieldService("selectionSetup", field.number, 0);
    if (field.calledLogic) fieldService("calledLsLogic", field.calledLogic, 0);
    // calledLs takes precedence; the linked function runs only when there is none.
    if (field.calledLs) {
        fieldService("lscall", field.calledLs, 1);
    } else if (field.linkedFunction) {
        if (fieldService("fldfncall", field.linkedFunction, 0) == 0) s.calledLsDone = true;
    }
    if (field.type == 'c') fieldService("ecbRefresh", field.number, 0);
    trace(gui(9), "procfky: fld %d CALLEDLS return, sinp/%d:\n", field.number, level().inplen);
    if (guiSession()) fieldService("dspmode", currentMode(), 0);
    // Type 'l', and type 'c' unless the linked function returned 0, stop here without taking the
    // field's text as input.
    if ((field.type == 'c' && !s.calledLsDone) || field.type == 'l') return 2;
    // The automatic exit is skipped while keys are stacked, since they still have to be taken.
    if ((field.flags[5] & 0x01) && fnkStackCount() == 0) {
        setExit(SB_CRT_BIT7);
        return 3;
    }
    fieldService("display", field.number, 0);
    const int length = fieldService("textLength", field.number, 0);
    // A negative length would wrap in 16 bits, -1 becoming 65535, so it is raised to 0 first.
    level().inplen = uint16_t(std::max(0, length));
    if (length != 0) {
        // A length other than 0 is passed on as if the user had typed the text and pressed return,
        // so key and exit key are both set.
        fnkeyInput().keyId = FK_RET;
        level().exitkey = FK_RET;
        return 0;
    }
    return 2;
}

}  // namespace

int procfky(int dataInput) {
    FieldInputState& s = fieldInput();
    fnl& f = level();
    s.calledLsDone = false;
    const int key = level().exitkey;
    CrtField field;
    fieldOf(currentField(), &field);
    const bool takesData = !(field.flags[0] & 0x20);
    int first, last, rowFirst, rowLast;
    fieldRange(&first, &last, &rowFirst, &rowLast);
    // Typed data comes before the key's own effect. With "ab" typed and the up key pressed, the
    // key goes back on the stack and acts once it returns with no input waiting. Help is exempt.
    if (takesData && f.inplen > 0 && key != FK_HELP) {
        fnkStackPush(key, 0);
        if (key == kKeyEdit && !guiSession() && (!pagingScreen() || currentField() == rowFirst)) s.edit = true;
        return key == kKeyCalledLs ? 2 : 1;
    }
    // In mode 1 every field of a paging screen counts; in other modes only the paging row's fields
    // after its head.
    const bool pagingCase =
        pagingScreen() && (currentMode() == 1 || (field.pagingRow && currentField() > rowFirst));
    switch (key) {
        case FK_HELP:
            if (!takesData) return 2;
            fieldService("help", field.number, 0);
            fieldService("display", field.number, 0);
            return 4;
        case FK_RIGHT:
        case FK_LEFT:
            if (!takesData) return 2;
            return fieldMoveResult(dataInput, fieldMoveAcross(key), key);
        case FK_DOWN:
        case FK_UP:
            if (pagingCase) return pagingMove(key, dataInput);
            return fieldMoveResult(dataInput, fieldMoveVertical(key), key);
        case kKeyBacktab:
            if (currentField() <= first) return 2;
            setExit(SB_BACKTAB);
            return 1;
        case kKeyForwtab:
            // On the last field a forward tab needs data input to leave; without it the answer is
            // 2.
            if (currentField() >= last && dataInput == 0) return 2;
            setExit(SB_FORWTAB);
            return 1;
        case FK_CANCEL: setExit(SB_CANCEL); return 1;
        case FK_EOD:
            setExit(SB_EOD);
            if (s.functionOptions & 0x400)
                if (LSL* l = currentLsl()) l->endmove = 0;
            return 1;
        case kKeyRedraw: doWindowMove(); return 4;
        case kKeySelect:
            s.selectState = !s.selectState;
            fieldService(s.selectState ? "selectOn" : "selectOff", 0, 0);
            return 1;
        case kKeyNext: case kKeyPrev: case kKeyBottom: case kKeyTop:
            if (pagingCase) return pagingMove(key, dataInput);
            // Outside the paging case only next and previous set a flag; bottom and top just end
            // the field.
            if (key == kKeyNext) setExit(SB_NEXT);
            if (key == kKeyPrev) setExit(SB_PREV);
            return 1;
        case kKeyExpand: return fieldService("expand", currentField(), 0) ? 1 : 2;
        case kKeyEdit:
            // Without data input the key code itself is the result. Otherwise the key is stacked
            // for later.
            if (dataInput == 0) {
                if (!guiSession() && (!field.pagingRow || currentMode() != 3)) s.edit = true;
                return key;
            }
            fnkStackPush(kKeyEdit, 0);
            return 2;
        case kKeyAddm: case kKeyChgm: case kKeyLkpm:
            // These key codes lie 20 above their modes, so code 21 would ask for mode 1.
            setRequestedMode(key - 20);
            return modeRequest();
        case kKeyDelm:
        case kKeyNsrtm: {
            const int mode = key == kKeyDelm ? 2 : 4;
            LSL* l = currentLsl();
            // On a paging screen the mode has to change first, so the key is stacked to come round
            // again afterwards.
            if (key == kKeyNsrtm && pagingScreen()) {
                setRequestedMode(4);
                fnkStackPush(kKeyNsrtm, 0);
                return modeRequest();
            }
            // Remembers the current record as the range mark that applyMode looks at; with no
            // records the mark stays as it was.
            if (l && l->pagcnt > 0) l->rngmark = int16_t(l->pagrec);
            setRequestedMode(mode);
            return modeRequest();
        }
        case kKeyInterrupt:
            // A typed break that is already flagged is not raised a second time; intchk runs in
            // either case.
            if (s.interruptByKey && !ClientBreakTyped()) setint(2);
            intchk();
            return 1;
        case kKeyCalledLs:
            if (!takesData || (!field.calledLs && !field.calledLogic && !field.linkedFunction)) return 2;
            return calledLs(field);
        case FK_GOTO_FIELD: {
            uint8_t target = 0;
            // The field number lies directly below this key on the stack, so whoever pushes
            // FK_GOTO_FIELD must push the number first.
            fnkStackPop(&target);
            // A jump to the field already current stays put only with option bit 1; otherwise it
            // exits and moves like any other.
            if (!(s.functionOptions & 1) || target != currentField()) {
                setExit(SB_FORWTAB);
                fieldService("moveTo", target, 0);
                return 1;
            }
            return 2;
        }
        case 243: case 244: case 245: case 246: case 247: case 249:
            return clickResult(proc_mouse_click(dataInput));
        case 248: return f.bits[SB_CANCEL / 8] ? 1 : 2;
        case 251:
            setExit(SB_EOD);
            s.parentClick = true;
            return 1;
        case kKeyTabField:
            if (fieldService("visitQuery", 0, 0))
                if (LSL* l = currentLsl()) l->visitsent = 1, l->tabword = 0;
            // Number first, then the key, so that the key comes off first and finds the first
            // field's number beneath it.
            fnkStackPush(first, 0);
            fnkStackPush(FK_GOTO_FIELD, 0);
            return 1;
        case kKeyClientCommand: return 2;
        default: return do_ufkey(key);
    }
}

// ---- the screen cycle's small steps ----------------------------------------------------------

void screenRecordStep() {
    fnl& f = level();
    LSL* l = currentLsl();
    const int arrayCount = fieldService("arrayCount", 0, 0);
    // Array data needs no file access. The end is set once pagrec reaches the count, for instance
    // record 3 of 3.
    if (arrayCount > 0) {
        if (l && l->pagrec >= arrayCount) setBit(SB_END_OF_DATA, true);
        return;
    }
    fieldService("setfcb", 0, 0);
    const int access = fieldService("fileAccess", currentMode(), 0);
    const int type = fieldService("fileType", 0, 0);
    const bool textType = (type >= 8 && type <= 14) || (type >= 32 && type <= 35);
    // Changes are barred at access 3 for any file, and at access 0 only for the file types picked
    // out above.
    fieldInput().mayChange = !(access == 3 || (textType && access == 0));
    if (fieldService("recordStep", 0, 0) != 0 && fnlBit(f, SB_FOUND)) fieldService("dioDblock", 0, 0);
    setBit(SB_PAGE_RESET, false);
}

void winBorderFlags(int copy) {
    LsWindowGeometry g;
    // Without a window geometry the default-initialised one is used, so no values from a failed
    // call get in.
    if (!screenLevelSeams().windowGeometry(&g)) g = LsWindowGeometry{};
    const GlobalStructure* gs = threadContext().pGS;
    const int variant = gs && gs->terminal.def.updateVariant ? 1 : 0;
    int rows = 24, columns = 80;
    screenSize(&rows, &columns);
    // A border is set only where the window leaves room on that side. On 80 columns, left 10 with
    // 60 columns ends at 70 and gets a right border; with 70 columns it reaches 80 and gets none.
    // The variant takes one column off either side.
    const bool left = g.left > variant, top = g.top != 0;
    const bool right = g.left + g.columns < columns - variant, bottom = g.top + g.rows < rows;
    setBit(SB_FRAME_COLUMN, left);
    setBit(SB_FRAME_ROW, top);
    setBit(SB_FRAME_COLUMN_RIGHT, right);
    setBit(SB_FRAME_ROW_RIGHT, bottom);
    // The level's flags are set in any case; only a copying call also hands them to the screen
    // output.
    if (!copy) return;
    ScreenOutput& o = screenOutput();
    o.borderLeft = left, o.borderTop = top, o.borderRight = right, o.borderBottom = bottom;
}
