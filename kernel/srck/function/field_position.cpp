// The positioning pass (field_position.h).
#include "kernel/srck/function/field_position.h"

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_pass_state.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"

using namespace fieldpass;

namespace {

// Drives the cursor from stop to stop: posPass waits for a key on each field where posNext halted,
// and posNext runs the display work of the fields it crosses going forward. Logic answers through
// the level's retfld, which is set to -1 before a block runs and read afterwards to see whether it
// redirected the cursor. The key pressed arrives in the byte that holds CANCEL, which this setter
// writes whole. postarget asks for one field, and a curfld beyond lastfld ends the loop.
void setCrtbits(int v) { level().bits[SB_CANCEL / 8] = uint8_t(v); }

// currentLsFiles gives a half-open range, so first 3 and end 3 means no files; a first of 0 also
// counts as none.
bool lsHasFiles() {
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    return first > 0 && end > first;
}

// A stop of the backward walk: word 2 bit 10, neither display only nor never input, and not a
// GUI-only field unless the client asked for a visit.
bool backStop() {
    return flag(2, 10) && !flag(1, 5) && !flag(3, 11) && (!flag(3, 8) || bit(SB_EMPTY_KEYS_ON_RESUME));
}

void inputPlace() {
    fnl& f = level();
    const FldSpec* fs = spec();
    const LSL* l = lsl();
    if (!fs || !l) return;
    f.fldcol = uint16_t((fs->line << 8 | fs->column) + (flag(2, 0) ? 0 : l->rowoff));
    f.fldwidth = fs->value1;
}

}  // namespace

int posCheck() {
    fnl& f = level();
    LSL* l = lsl();
    if (l->retfld <= 0 || l->retfld == f.curfld) {
        l->retfld = f.curfld;
        return 0;
    }
    // A redirect to another field overrides a pending target.
    if (f.postarget && f.postarget != l->retfld) f.postarget = 0;
    return 1;
}

int posShow() {
    fnl& f = level();
    LSL* l = lsl();
    // Cleared first so that posCheck can tell a redirect by the display logic from an old value.
    l->retfld = -1;
    const int fld = f.curfld;
    if (const FldSpec* fs = spec()) {
        setBit(SB_DISPLAY_LOGIC, true);
        runLogic(fs->value2, 68);
        setBit(SB_DISPLAY_LOGIC, false);
    }
    const Lscb* cb = lsControlBlock(l->curls);
    if (lsHasFiles() && !bit(SB_DESELECT) && cb && fld <= int(cb->keyLast)) {
        lookupAll();
        // Selected again in case the file reads moved curfld, against which posCheck compares.
        fldSelect(fld);
    }
    return posCheck();
}

void posLeave() {
    fnl& f = level();
    const LSL* l = lsl();
    if (l && f.posinput == l->curls) f.posinput = 0;
}

void posNext() {
    fnl& f = level();
    LSL* l = lsl();
    if (!l || f.curfld == f.postarget) return;
    if (bit(SB_BACKTAB)) {
        const int saved = f.curfld;
        // A target is tried itself; without one the walk begins one field lower.
        int n = f.postarget ? f.postarget : f.curfld - 1;
        f.postarget = 0;
        while (n > l->lastvis && n > 0) {
            fldSelect(n);
            if (!backStop()) {
                --n;
                continue;
            }
            l->retfld = -1;
            runLogic(fldBeforeInputLogic(*spec()), 10);
            // Going back, logic can only send the cursor further back: at n = 7 a retfld of 4
            // continues at 4, while 9 or an untouched -1 stops at 7.
            if (l->retfld < 0 || l->retfld > l->lastfld || l->retfld >= n) {
                l->retfld = int16_t(n);
                fldSelect(n);
                return;
            }
            n = l->retfld;
        }
        fldSelect(saved);
        return;
    }
    const bool keyPending = fnkStackCount() > 0;
    // With keys still stacked, ordinary stops are passed until a field with word 1 bit 2 arms the
    // walk.
    bool armed = !keyPending;
    int n = (l->retfld > 0 ? l->retfld : f.curfld) + 1;
    while (n <= l->lastfld) {
        fldSelect(n);
        const bool target = f.postarget && n == f.postarget;
        if (!target) {
            if (flag(1, 0) && lsHasEmbedded()) {
                callEmbeddedLs();
                n = f.curfld > n ? f.curfld : n + 1;
                continue;
            }
            if (flag(3, 11)) {
                ++n;
                continue;
            }
            if (flag(1, 2)) armed = true;
            if (!armed || f.postarget || !flag(2, 10) || flag(1, 5)) {
                // A redirect counts only forward, and the walk goes on after the named field: from
                // 5 with retfld 8 the next is 9.
                if (posShow() && l->retfld > n) n = l->retfld;
                ++n;
                continue;
            }
        }
        if (!flag(3, 8) || bit(SB_EMPTY_KEYS_ON_RESUME)) {
            l->retfld = -1;
            runLogic(fldBeforeInputLogic(*spec()), 10);
            if (!posCheck()) {
                fldSelect(n);
                return;
            }
            n = l->retfld > n ? l->retfld + 1 : n + 1;
            continue;
        }
        posShow();
        ++n;
    }
    fldSelect(l->lastfld + 1);
}

void posPass() {
    fnl& f = level();
    LSL* l = lsl();
    if (!l) return;
    const int16_t kept = l->retfld;
    if (f.posls == 0) f.posls = l->curls;
    f.postarget = 0;
    setCrtbits(0);
    posNext();
    const int firstStop = f.curfld;
    setBit(SB_HEADER_PENDING, false);
    bool byKey = false;
    while (f.curfld <= l->lastfld) {
        fldSelect(f.curfld);
        inputPlace();
        f.postarget = 0;
        if (f.posinput == 0) f.posinput = l->curls;
        setInput("", 0);
        setCrtbits(0);
        crtin(1);
        fldSelect(f.curfld);
        if (!bit(SB_FORWTAB) && !bit(SB_BACKTAB)) setBit(SB_EMPTY_KEYS_ON_RESUME, false);
        posLeave();
        if (f.inplen > 0) {
            ERRSysError(214);
            dpfld();
            fnkStackClear();
            continue;
        }
        // No key bit in the low seven: the loop returns to the same field, redrawn unless bit 0x80
        // is set.
        if ((crtbits() & 0x7F) == 0) {
            if (!(crtbits() & 0x80)) dpfld();
            continue;
        }
        if (bit(SB_EOD)) {
            byKey = true;
            break;
        }
        if (bit(SB_CANCEL)) {
            if (!(bit(SB_PAGING) && f.curfld > hdrlast())) {
                const Lscb* cb = lsControlBlock(l->curls);
                const int first = cb && cb->layout[0] ? cb->layout[0] : 1;
                if (hdrlast() < first && f.curfld == firstStop) setBit(SB_HEADER_PENDING, true);
                byKey = true;
                break;
            }
            ERRSysError(216);
            dpfld();
            setCrtbits(0);
            continue;
        }
        if (bit(SB_FORWTAB)) {
            // A target that lies before the current field turns the step round, since the forward
            // walk could not reach it.
            if (f.postarget && f.postarget < f.curfld) {
                setBit(SB_FORWTAB, false);
                setBit(SB_BACKTAB, true);
            } else {
                posShow();
            }
        } else if (!bit(SB_BACKTAB)) {
            setCrtbits(0);
        }
        l->retfld = f.curfld;
        posNext();
    }
    // Running off the last field is no key, so it skips the exit logic and ends as EOD.
    if (byKey) runExitLogic();
    if (!bit(SB_CANCEL)) setBit(SB_EOD, true);
    if (f.posls == l->curls) f.posls = 0;
    l->retfld = kept;
    if (bit(SB_PAGING)) setBit(SB_HEADER_PENDING, true);
}
