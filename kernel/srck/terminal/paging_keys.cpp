// The paging command position (pcmdfky), the clicks of a GUI client (proc_mouse_click), the
// window move of the REDRAW key and the end-of-page pause.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/thread_state.h"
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
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// The literal's second and third characters are the answers that pagePausePrompt compares with.
constexpr int kAnswerLiteral = 3;
constexpr int kRelocateMessage = 9;

int gui(int level) { return TR_AREA_GUI * 16 + level; }
// Needs a current level, since the pointer is followed without a test; pagePausePrompt checks for
// one before it calls this.
fnl& level() { return *currentFnl(); }
bool bit(int n) { return fnlBit(level(), n); }
bool guiSession() {
    const GlobalStructure* g = threadContext().pGS;
    return g && g->terminal.guiSession;
}
// The whole flag byte that holds SB_CANCEL. Callers test it against zero for a set flag in that
// byte, or with 0x02 for one of them.
int exitFlags() { return level().bits[SB_CANCEL / 8]; }

ZMStr* literalText(ZMStrBuffer<250>& buffer, int number) {
    const char* text = sessionLiteral(number);
    // A null literal gives an empty string, and a long one is cut to the 250 characters of the
    // buffer.
    const int n = text ? std::min<int>(int(strlen(text)), 250) : 0;
    ZMStrAssignN(buffer.get(), reinterpret_cast<const char*>(text), n);
    return buffer.get();
}

// The typed count of the paging position: 0 when none; false for a bad or negative one.
bool typedCount(int* n) {
    const fnl& f = level();
    *n = 0;
    // With an exit flag set, the typed text isn't read as a count. This gives true with 0, as for
    // empty input, and a typed "0" has the same effect.
    if (f.inplen == 0 || exitFlags() != 0) return true;
    ZMStrBuffer<250> s;
    const int length = std::min<int>(f.inplen, 250);
    ZMStrAssignN(s.get(), reinterpret_cast<const char*>(f.inptxt), length);
    ZMNumBuffer<22> number;
    // Cleared first so that the test below sees just the conversion's own failure, and cleared
    // again afterwards so that a bad count doesn't show up as an error later.
    setErrorFlag(false);
    stoN(s.get(), number.get());
    if (errorFlag() || numNegative(number.get())) {
        setErrorFlag(false);
        return false;
    }
    // No record number passes 65,534: a longer count moves as far (and adds to a record number
    // without overflow).
    *n = std::min(Ntoi(number.get()), 65534);
    return true;
}

// The last record of the paging list (looked up when it is not known yet).
int lastRecord() {
    const LSL* l = currentLsl();
    if (!l) return 0;
    // The search runs while the end of the list isn't known; after that the stored count is the
    // answer.
    if (!bit(SB_LAST_RECORD_KNOWN)) return fieldService("pagFindLast", 0, 0);
    return l->pagcnt;
}

// Places the paging row of `pseq` in the page and makes the first shown field of the screen
// current: 2.
int placePagingRow(int pseq) {
    LSL* l = currentLsl();
    FieldInputState& s = fieldInput();
    fnlSetBit(level(), SB_PAGE_RESET, true);
    const int rows = l && l->pnrcd > 0 ? l->pnrcd : 1;
    // Row of the record within the page, from 0. With the page starting at record 11 and five
    // rows, record 13 gives 2; records outside the page are held to its first or last row.
    s.rowOffset = std::clamp(pseq - (l ? l->spseq : 1), 0, rows - 1);
    int first, last, rowFirst, rowLast;
    fieldRange(&first, &last, &rowFirst, &rowLast);
    // The paging row's cell gives the position of its fields; the input starts again at the
    // first field shown.
    fieldService("pagCellOf", pseq, 0);
    for (int n = first; n <= last; ++n) {
        CrtField f;
        // Passes over fields that are flagged off or have no display length. If none is left, the
        // current field and the cursor stay as they were.
        if (!fieldOf(n, &f) || (f.flags[4] & 0x10) || f.displayLength == 0) continue;
        fieldSelect(n);
        ScreenOutput& o = screenOutput();
        o.cursorRow = f.row;
        o.cursorColumn = f.column;
        crtSetPos();
        break;
    }
    return 2;
}

// After a key that requested a mode.
int afterModeRequest() {
    const int mode = requestedMode();
    // 99 means that no mode is requested. A mode that isn't allowed is reported and turned back
    // into 99, so the test below handles refused and absent requests alike.
    if (mode != 99 && !modeAllowed(mode)) {
        ERRSysError(31);
        setRequestedMode(99);
    }
    if (requestedMode() != 99) {
        // An accepted mode leaves the present one through the cancel flag; the requested mode
        // stays set for the caller.
        setExit(SB_CANCEL);
        return 3;
    }
    // Queued keys were meant for the refused mode and would otherwise run in the present one. The
    // start record set for it is dropped too.
    fnkStackClear();
    level().startrec = 0;
    return 2;
}

}  // namespace

// Works in three steps: a click on a GUI paging row becomes a move plus queued keys, the switch
// turns the key into a target record or a mode request, and the end of the method bounds the
// target and scrolls. Result 2 stays at the paging position; 3 leaves, with an exit flag, a mode
// or a start record set beforehand.
int pcmdfky() {
    FieldInputState& s = fieldInput();
    ClickState& click = clickState();
    fnl& f = level();
    LSL* l = currentLsl();
    if (!l) return 2;
    int key = level().exitkey;
    if (guiSession() && click.pagingRow) {
        // Clicked rows count from 1: row 3 of a page that starts at record 11 is record 13.
        const int requested = click.pagingRow - 1 + l->spseq;
        const bool pointer = key >= 243 && key <= 247;
        const int towards = requested >= l->pagrec ? FK_DOWN : FK_UP;
        trace(gui(9), "pcmdfky: fkeyid %d%s, mode %d%s, iseq %d, reqd_seq %d, pseq %d, spseq %d\n", key,
              pointer ? (towards == FK_DOWN ? " -> DOWN" : " -> UP") : "", currentMode(),
              currentMode() == 1 ? "(CHG)" : "", int(f.inplen), requested, int(l->pagrec), int(l->spseq));
        // typedCount would otherwise take text typed before the click as the distance of the move.
        if (exitFlags() == 0 && f.inplen) {
            trace(gui(2), "pcmdfky: input discarded so iseq isn't overwritten <<<<<<<\n");
            f.inplen = 0;
        }
        const int changeKey = click.rightInChange ? int(FK_RIGHT) : int(kKeyChgm);
        // Handled here just with an empty key stack; with keys queued, the click belongs to a
        // sequence already under way, such as one from proc_mouse_click.
        if (key == kKeyClick && (s.functionOptions & 1) && fnkStackCount() == 0 && !click.scrollPending) {
            // A plain click on another row's field: to that field in the mode that lets it take input.
            int first, last, rowFirst, rowLast;
            fieldRange(&first, &last, &rowFirst, &rowLast);
            CrtField target;
            if (click.targetField && click.targetField != first && currentMode() != 2 &&
                fieldOf(click.targetField, &target)) {
                // This flag lets the click reach the field in look mode when change mode isn't
                // allowed.
                const bool look = (target.flags[3] & 0x04) != 0;
                if (click.chgmAllowed || look) {
                    // Pushed in reverse, as the stack gives back the last id first. For target 7
                    // with change allowed, the pops are CHGM, GOTO_FIELD, 7 and the click.
                    fnkStackPush(kKeyClick, 0);
                    fnkStackPush(click.targetField, 0);
                    fnkStackPush(FK_GOTO_FIELD, 0);
                    fnkStackPush(click.chgmAllowed ? kKeyChgm : kKeyLkpm, 0);
                }
            }
            click.targetField = 0;
            key = towards;
        } else {
            // Kept because key may be replaced by DOWN or UP, while the original click has to be
            // queued.
            const int clicked = key;
            if (pointer) key = towards;
            if (fnkStackCount() == 0 && (clicked == 244 || clicked == 245)) {
                // A double or action click acts on the row once it is reached, in the row's mode.
                const int mode = currentMode();
                // Delete mode gives DELM, change mode the change key and look mode CHGM. In other
                // modes no key is queued and the click is just a move.
                const int then = mode == 2 ? kKeyDelm : mode == 1 ? changeKey : mode == 3 ? kKeyChgm : 0;
                if (then) {
                    fnkStackPush(clicked, 0);
                    fnkStackPush(then, 0);
                }
            } else if (currentMode() == 1 && fnkStackCount() == 0) {
                CrtField cur;
                fieldOf(f.curfld, &cur);
                // No keys are queued for a click on the current field when that field carries the
                // 0x20 flag.
                if (click.targetField != f.curfld || !(cur.flags[0] & 0x20)) {
                    fnkStackPush(clicked, 0);
                    fnkStackPush(changeKey, 0);
                }
            }
        }
        // The clicked row is used up here, so the next key isn't taken for a click on it.
        click.pagingRow = 0;
    }
    int n = 0;
    if (!typedCount(&n)) return 2;
    int pseq = l->pagrec;
    bool moved = false, modeKey = false;
    switch (key) {
        // A count is a record number for RET but a distance for DOWN and UP. At record 10 with 3
        // typed, RET goes to 3, DOWN to 13 and UP to 7; without a count they go to 11, 11 and 9.
        case FK_RET: case kKeyPagret: pseq = n ? n : pseq + 1, moved = true; break;
        case FK_DOWN: pseq += n ? n : 1, moved = true; break;
        case FK_UP: pseq -= n ? n : 1, moved = true; break;
        case kKeyNext: pseq = l->spend + 1, moved = true; break;
        // Goes back by one page height: from a page that starts at 21 with ten rows to record 11.
        // A result below 1 is raised to 1 after the switch.
        case kKeyPrev: pseq = l->spseq - std::max<int>(1, l->pnrcd), moved = true; break;
        case kKeyBottom: pseq = lastRecord(), moved = true; break;
        case kKeyTop: pseq = 1, moved = true; break;
        case FK_RIGHT: case kKeyForwtab:
            if (currentMode() == 1) {
                // In change mode the step into the row leaves with this record as the start. In
                // other modes the step is made by a queued CHGM or LKPM.
                f.startrec = pseq;
                return 3;
            }
            if (!(s.functionOptions & 1)) return 2;
            fnkStackPush(click.chgmAllowed ? kKeyChgm : kKeyLkpm, 0);
            return 2;
        case FK_LEFT: case kKeyBacktab: return 2;
        case FK_HELP: fieldService("help", 0, 0); return 2;
        case FK_CANCEL:
            if (!(exitFlags() & 0x02)) {
                if (s.noLeave) {
                    ERRSysError(s.noLeave == 1 ? 51 : 216);
                    // Leaving is blocked, so queued keys that counted on it are dropped.
                    fnkStackClear();
                    return 2;
                }
            }
            setExit(SB_CANCEL);
            // Gives up the marked range but asks for delete mode again, so that the cancel ends
            // the range and not the mode.
            if (currentMode() == 2 && l->rngmark) l->rngmark = 0, setRequestedMode(2);
            return 3;
        case FK_EOD:
            if (currentMode() == 2 && l->rngmark) {
                // Both ends count, in either direction: mark 5 and record 9, or mark 9 and record
                // 5, give five records starting at 5.
                l->reccnt = std::abs(pseq - l->rngmark) + 1;
                f.startrec = std::min<int>(pseq, l->rngmark);
                setRequestedMode(2);
                return 3;
            }
            setExit(SB_EOD), setExit(SB_CANCEL);
            return 3;
        // The record doesn't change, but moved sends the key through the scroll and the placing of
        // the row below, which sets the cursor again after the window move.
        case kKeyRedraw: doWindowMove(), moved = true; break;
        case kKeySelect:
            s.selectState = !s.selectState;
            fieldService(s.selectState ? "selectOn" : "selectOff", 0, 0);
            return 2;
        case kKeyExpand:
            if (!fieldService("canExpand", currentMode(), 0)) return 2;
            fieldService("pagToggleExpand", 0, 0);
            fieldService("resetGuiAttributes", 0, 0);
            moved = true;
            break;
        case kKeyAddm:
            // The flag swallows one ADDM and is cleared by it, so a second one takes effect.
            if (l->visitsent) {
                l->visitsent = 0;
                return 2;
            }
            // With 3 typed at record 5, three records are added from record 6 on in mode 4.
            // Without a count, or in an empty list, plain add mode 0 is requested.
            if (n && l->pagcnt > 0) f.startrec = pseq + 1, l->reccnt = n, setRequestedMode(4);
            else setRequestedMode(0);
            modeKey = true;
            break;
        case kKeyChgm: case kKeyLkpm: {
            const bool look = key == kKeyLkpm;
            setRequestedMode(look ? 3 : 1);
            // Look mode without a limit moves the paging position itself to the typed record. The
            // other cases leave it and hand the record over as the start of the mode.
            if (look && !s.lookLimit && n && l->pagcnt > 0) {
                pseq = std::min(n, lastRecord());
                l->pagrec = pseq;
            } else if (l->pagcnt > 0 && n) {
                f.startrec = std::min(n, lastRecord());
            } else {
                f.startrec = pseq;
            }
            modeKey = true;
            break;
        }
        case kKeyDelm:
            setRequestedMode(2);
            if (l->pagcnt > 0) {
                if (n) pseq = n, l->pagrec = pseq;
                // One end of the range; the other is the paging record when EOD comes or when the
                // range is shown after a move.
                l->rngmark = int16_t(pseq);
            }
            modeKey = true;
            break;
        case kKeyNsrtm:
            // Starts at the current record itself, where ADDM with a count starts one after it.
            f.startrec = pseq;
            if (l->pagcnt == 0) setRequestedMode(0);
            else l->reccnt = n ? n : 1, setRequestedMode(4);
            modeKey = true;
            break;
        case kKeyInterrupt:
            if (s.interruptByKey && !ClientBreakTyped()) setint(2);
            intchk();
            fieldService("help", 0, 0);
            return 2;
        case kKeyCalledLs: fieldService("pagRedisplay", 0, 0), moved = true; break;
        case kKeyClick:
            if (click.scrollPending) {
                fieldService("pagScrolled", 0, 0);
                // Stored before the jump, which leaves this method, so that the level finds the
                // field to go to.
                l->jumpfld = uint8_t(click.targetField);
                levelJump(LevelJump::kLsLevel, 2);
            }
            return 2;
        case 248: return exitFlags() ? 1 : 2;
        // A menu click has no paging meaning and is handed on as a click outside data input.
        case 249: return proc_mouse_click(0);
        case 251:
            setExit(SB_EOD);
            s.parentClick = true;
            return 3;
        default: return do_ufkey(key);
    }
    // Mode keys leave here, so their target isn't bounded or scrolled to.
    if (modeKey) return afterModeRequest();
    if (!moved) return 2;
    // After a move.
    pseq = std::max(pseq, 1);
    // The last record is looked up just when the target lies past the known count or the end isn't
    // known, which spares a search on moves inside the list.
    if (pseq > l->pagcnt || !bit(SB_LAST_RECORD_KNOWN)) {
        const int last = lastRecord();
        if (pseq > last) {
            // An empty list has no record to stand on, so add mode is requested instead.
            if (last == 0) {
                setRequestedMode(0);
                return afterModeRequest();
            }
            // A step of exactly one past the end queues ADDM: at the last record 12, DOWN gives
            // 13. A DOWN by 3 gives 15 and just stops at 12.
            if (key == FK_DOWN && pseq == last + 1 && (s.functionOptions & 1) && s.addAtEnd) fnkStackPush(kKeyAddm, 0);
            pseq = last;
        }
    }
    l->pagrec = pseq;
    fieldService("pagScroll", pseq, 0);
    if (guiSession()) fieldService("pagingState", 0, 0);
    // Shows how many records the range covers, both ends included: mark 5 and record 8 give 4.
    if (currentMode() == 2 && l->rngmark) dspmode(7, std::abs(pseq - l->rngmark) + 1);
    return placePagingRow(pseq);
}

// ---- clicks ----------------------------------------------------------------------------------

int proc_mouse_click(int dataInput) {
    static const char* const kNames[] = {"NOOP", "EODP", "EODDMP", "BTABP", "FTABP", "CONTIN"};
    static const char* const kKinds[] = {", Mouse-Click", ", Double-Click", ", Action-Click", ", Value-Click",
                                         ", Hotspot", "", ", Menu-click"};
    FieldInputState& s = fieldInput();
    ClickState& click = clickState();
    fnl& f = level();
    const int key = level().exitkey;
    const int current = f.curfld;
    trace(gui(9), "proc_mouse_click: data_inp=%d, fm %d%s%s\n", dataInput, currentMode(),
          currentMode() == 1 ? " (CHG)" : "", key >= 243 && key <= 249 ? kKinds[key - 243] : "");
    // Traces the result on its way out; the return for a pending scroll below doesn't pass through
    // it.
    auto done = [&](int r) {
        trace(gui(8), "proc_mouse_click: retval %d (%s)\n", r, r >= 0 && r <= 5 ? kNames[r] : "??");
        return r;
    };
    if (key == kKeyClick && click.scrollPending) {
        // The click is queued again to be handled with the scroll, by the click case of pcmdfky.
        // The row is cleared so that it isn't taken there for a row move.
        fnkStackPush(kKeyClick, 0);
        click.pagingRow = 0;
        return 0;
    }
    const int target = click.targetField;
    if (target) {
        CrtField t;
        // Unless such targets take clicks, a field with flag 0x20 refuses them in every mode and
        // one with flag 0x10 refuses them in change mode.
        if (fieldOf(target, &t) && !click.doTargetsTakeClicks) {
            if (t.flags[0] & 0x20) {
                trace(gui(8), "proc_mouse_click: ignored as target field is %s\n", "DO");
                return done(0);
            }
            if ((t.flags[0] & 0x10) && currentMode() == 1) {
                trace(gui(8), "proc_mouse_click: ignored as target field is %s\n", "NC & LS mode is CHANGE");
                return done(0);
            }
        }
        if (key == 247 && (t.flags[3] & 0x20)) s.hotspot = true;
    }
    LSL* l = currentLsl();
    const int pseq = l ? l->pagrec : 0;
    // The record clicked on, counted as in pcmdfky, or the start record when no row came with the
    // click.
    const int requested = click.pagingRow && l ? click.pagingRow - 1 + l->spseq : f.startrec;
    if (l && pagingScreen())
        trace(gui(9), "    reqd_pseq %d, p/s/lpseq %d/%d/%d, fstifd %d, lpsqf %d, eols %d\n", requested, pseq,
              int(l->spseq), int(l->pagcnt), click.firstInputField, int(l->pagcnt), int(bit(SB_LAST_RECORD_KNOWN)));
    // Another row of an add-mode page.
    if (l && pagingScreen() && currentMode() == 0 && requested != pseq) {
        if (key == 247) return done(0);
        if (key == kKeyClick && (s.functionOptions & 1)) {
            fnkStackPush(kKeyClick, 0);
            // EOD is pushed last and so comes back first: the input of the present row ends before
            // the click is taken up.
            if (click.firstInputField < current) fnkStackPush(FK_EOD, 0);
            return done(1);
        }
    }
    // A change of paging row in change mode, or from a field of the row after its head.
    CrtField here;
    fieldOf(current, &here);
    int first, last, rowFirst, rowLast;
    fieldRange(&first, &last, &rowFirst, &rowLast);
    // A requested record of 0 means that there is none.
    const bool rowChange = l && pagingScreen() && requested != 0 && requested != pseq;
    if (rowChange && (currentMode() == 1 || (here.pagingRow && current > rowFirst))) {
        // There is no record before the first. During data input the cursor goes to the top
        // instead; otherwise the click is ignored.
        if (requested < pseq && pseq <= 1) {
            if (dataInput == 0) return done(0);
            fnkStackPush(kKeyTop, 0);
            return done(2);
        }
        if (requested > pseq && pseq >= l->pagcnt && bit(SB_LAST_RECORD_KNOWN)) return done(dataInput == 1 ? 2 : 0);
        // Builds the whole way to the field, last step first. For target 7 the pops are the key,
        // RIGHT or LKPM, GOTO_FIELD, 7 and the key again. The first key makes pcmdfky move towards
        // the row, as the clicked row is still set; the last one acts on the field reached.
        if (key) fnkStackPush(key, 0);
        if (target && target != click.firstInputField) {
            fnkStackPush(target, 0);
            fnkStackPush(FK_GOTO_FIELD, 0);
        }
        if (!here.pagingRow) fnkStackPush(FK_RIGHT, 0);
        else if (!((s.functionOptions & 1) && target == click.firstInputField)) fnkStackPush(kKeyLkpm, 0);
        if (key) fnkStackPush(key, 0);
        return done(1);
    }
    if (target && target != current) {
        // The same target twice running means that the move didn't get there, so it isn't tried
        // again; without this the input would go round in a loop.
        if (target == click.lastTarget) {
            trace(gui(8), "proc_mouse_click: curfld loop - tabbing suppressed\n");
            return done(0);
        }
        click.lastTarget = target;
        fieldService("moveTo", target, 0);
        // From field 5, target 8 gives 4 (forward) and target 3 gives 3 (back). Going back to the
        // first input field with this option set ends the row's input instead.
        int r = target > current ? 4 : 3;
        if (r == 3 && (s.functionOptions & 1) && target == click.firstInputField) r = 1;
        // These clicks do something at the field, so they are queued to run after the move. For a
        // plain click the move is all there is.
        if (key >= 244 && key <= 247) fnkStackPush(key, 0);
        trace(gui(8), "proc_mouse_click: non-special, target fld %d != curfld %d: retval=%d%s\n", target, current, r,
              "");
        return done(r);
    }
    // A click on the current field.
    const CrtField& field = here;
    if (current >= last && dataInput == 1) return done(2);
    switch (key) {
        case 244: case 245:
            if (field.calledLs || field.calledLogic || field.linkedFunction) fnkStackPush(kKeyCalledLs, 0);
            return done(0);
        case 246: case 247: {
            if (key == 247 && !click.hasValue) return done(0);
            // Two flag bits form a number from 0 to 3; just 3, with both set, has the value
            // converted to a number.
            const int kind = int(fnlBit(f, 408)) | int(fnlBit(f, 409)) << 1;
            const std::string& value = click.value;
            if (field.type != '~') {
                if (kind == 3) {
                    ZMStrBuffer<250> text;
                    const int n = std::min<int>(int(value.size()), 250);
                    ZMStrAssignN(text.get(), reinterpret_cast<const char*>(value.data()), n);
                    // Emptied before the conversion. If that fails, error 23 is shown and the
                    // value isn't stored in the field.
                    numInit(f.inpnum, kNumMaxDigits);
                    setErrorFlag(false);
                    stoN(text.get(), reinterpret_cast<ZMNum*>(f.inpnum));
                    if (errorFlag()) {
                        setErrorFlag(false);
                        ERRSysError(23);
                        return done(0);
                    }
                }
                fieldServiceText("storeValue", value, field.number);
            }
            trace(gui(9), "proc_mouse_click: > guiMouseValue: inplen %d, elemsp, len %d:\n", int(f.inplen),
                  int(value.size()));
            fieldService("guiFldData", field.number, 0);
            // 999 means no key. It is put back at once so that the hotspot's key runs a single
            // time.
            if (click.hotspotKey != 999) fnkStackPush(click.hotspotKey, 0), click.hotspotKey = 999;
            if (fieldService("listFlag", field.number, 0) &&
                (field.type == 'l' || field.type == '~' || field.type == 'H' || field.type == 'Q')) {
                // A value from a list becomes the typed input of the field, cut to the size of the
                // input area, and the result is 6 instead of 5.
                const int n = std::min<int>(int(value.size()), kFnlInputBytes);
                memcpy(f.inptxt, value.data(), size_t(n));
                f.inplen = uint16_t(n);
                return done(6);
            }
            return done(5);
        }
        case 249:
            if (click.hasValue && !click.value.empty()) {
                trace(gui(9), "proc_mouse_click: MOUSE_MENU_DATA: saccp, len %d:\n", int(click.value.size()));
                fieldServiceText("tmProcessActionControl", click.value, click.digit);
            }
            if (s.menuEndsInput) return done(6);
            return done((exitFlags() & 0x02) ? 1 : 0);
        default:
            // With keys still queued, the field would be left again at once, so it isn't
            // displayed.
            if (fnkStackCount() == 0) fieldService("display", field.number, 0);
            return done(0);
    }
}

// ---- window move -----------------------------------------------------------------------------

int crtMoveWindow(int markBase) {
    TextWindow* w = winCurrent();
    TextWindow* base = winBase();
    if (!w || !base) return 0;
    FnKeyInput& in = fnkeyInput();
    ERRKernelMessage(0, kRelocateMessage);
    // Each round reads an optional count and a key, moves the window and repaints. The loop ends
    // with 0 when the move is finished or the input fails, with -1 for FORWTAB and with -2 for
    // DELM.
    for (;;) {
        uint8_t buffer[1 + 8] = {};
        const bool keyInput = in.keyInput;
        in.keyInput = true;
        const int r = systinp(5, buffer + 1, 0, getInputMode(1), 0);
        in.keyInput = keyInput;
        if (r == kInputFailed) return 0;
        int typed = 0;
        if (r >= 0) {
            const GlobalStructure* g = threadContext().pGS;
            const uint8_t* commands = g ? g->terminal.def.params + TP_COMMANDS : nullptr;
            // A single character equal to one of the terminal's first two command characters ends
            // the move; other text without a key is ignored.
            if (r == 1 && commands && (buffer[1] == commands[0] || buffer[1] == commands[1])) return 0;
            continue;
        }
        typed = ~r;
        buffer[0] = uint8_t(typed + 1);
        in.buffer = buffer;
        // The decoder refuses a lead byte beyond the capacity, so a key is recognised after at
        // most four typed characters.
        in.capacity = 5;
        in.length = int16_t(-(typed + 1));
        const int k = fnkey();
        if (k != 1 && k != 2) continue;
        typed = in.length < 0 ? 0 : in.length;
        int key = in.keyId;
        int count = 1;
        if (typed > 0) {
            ZMStrBuffer<8> text;
            ZMStrAssignN(text.get(), reinterpret_cast<const char*>(buffer + 1), typed);
            ZMNumBuffer<22> number;
            setErrorFlag(false);
            stoN(text.get(), number.get());
            // Text that isn't a number counts as one step.
            count = errorFlag() ? 1 : Ntoi(number.get());
            setErrorFlag(false);
            // A negative count turns the direction round: -3 with RIGHT moves three columns to the
            // left.
            if (count < 0) {
                count = -count;
                key = key == FK_RIGHT ? FK_LEFT : key == FK_LEFT ? FK_RIGHT : key == FK_DOWN ? FK_UP
                      : key == FK_UP ? FK_DOWN : key;
            }
        }
        // Worked out in copies and stored after the bounds are applied, as the window keeps its
        // place in single bytes.
        int row = w->screenRow, column = w->screenColumn;
        switch (key) {
            case FK_HELP: ERRKernelMessage(0, kRelocateMessage); continue;
            // The right edge stays inside the base window: with 80 and 60 columns the limit is 20,
            // so 10 steps from column 15 end at 20. A window wider than the base gives the limit
            // 0, not a negative one.
            case FK_RIGHT: column = std::min(column + count, std::max(0, int(base->columns) - int(w->columns))); break;
            case FK_LEFT: column = std::max(column - count, 1); break;
            case FK_DOWN: row = std::min(row + count, std::max(0, int(base->rows) - int(w->rows))); break;
            case FK_UP: row = std::max(row - count, 0); break;
            case kKeyForwtab: return -1;
            case FK_CANCEL: case FK_EOD: return 0;
            case kKeyRedraw:
                winRedrawAll();
                fieldService("msgClear", 0, 0);
                return 0;
            case kKeyDelm: return -2;
            default: continue;
        }
        w->screenRow = uint8_t(row);
        w->screenColumn = uint8_t(column);
        fieldService("windowEdges", row, column);
        if (markBase) winMarkAllChanged(base);
        winMarkAllChanged(w);
        winRefresh(w);
        // The cursor is put at the window's new corner before the base is refreshed, and the
        // screen is updated once, after both windows.
        winSetCursor(base, row, column);
        winRefresh(base);
        screenUpdate();
    }
}

// The base window has nothing to move within, so REDRAW there just repaints the screen.
int doWindowMove() {
    if (winCurrent() == winBase()) {
        winRedrawAll();
        return 0;
    }
    return crtMoveWindow(0);
}

// ---- the end-of-page pause -------------------------------------------------------------------

void pagePausePrompt() {
    GlobalStructure* g = threadContext().pGS;
    if (!g || !currentFnl()) return;
    FieldInputState& s = fieldInput();
    FnKeyInput& in = fnkeyInput();
    ScreenOutput& o = screenOutput();
    int rows = 24, columns = 80;
    screenSize(&rows, &columns);
    // Rows count from 0, so the prompt goes to the last one: row 23 of 24.
    o.messageRow = rows - 1;
    // Held over the prompt, because a pause can come while a key read is under way and inprompt
    // runs with the flag set.
    const bool keyInput = in.keyInput;
    in.decoding = true;
    in.keyInput = true;
    ZMStrBuffer<250> prompt;
    inprompt(*literalText(prompt, kPausePromptLiteral), 1, 0);
    o.cursorRow = 1, o.cursorColumn = 0;
    crtCursorAddr(1, 0);
    in.decoding = false;
    in.keyInput = keyInput;
    g->terminal.messageLineUsed = false;
    const fnl& f = level();
    // inprompt leaves the answer in the level's input area. Just its first character counts, in
    // either case; an empty answer becomes 0, which the tests below leave to the last branch.
    const int answer = f.inplen > 0 ? toupper(f.inptxt[0]) : 0;
    const char* letters = sessionLiteral(kAnswerLiteral);
    const int length = letters ? int(strlen(letters)) : 0;
    // The third letter goes on without further pauses. The length is tested first, so a short
    // literal isn't read past its end.
    if (answer && length >= 3 && answer == toupper(uint8_t(letters[2]))) {
        s.pagePause = false;
        clrcrt();
        crtFlush();
        g->terminal.messageLineUsed = true;
    } else if (answer && length >= 2 && answer == toupper(uint8_t(letters[1]))) {
        // Cleared before the jump, which leaves this method by the function's exit.
        s.pagePause = false;
        levelJump(LevelJump::kFunctionExit, 1);
    } else {
        // Another answer, or none, clears the screen for the next page and leaves the pause
        // switched on.
        clrcrt();
        crtFlush();
    }
}
