// The screen cycle of one LS (screen_cycle.h).
#include "kernel/srck/function/screen_cycle.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/field_position.h"
#include "kernel/srck/function/format_display.h"
#include "kernel/srck/function/ls_clear.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/paging_standins.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/screen_level_standins.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/selection_list.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceLs = TR_AREA_USER * 16 + 3;
constexpr int kTraceGui = TR_AREA_GUI * 16 + 1;
constexpr int kEntryLogicPoint = 73, kExitLogicPoint = 78;
// The number given to baseSysError when the LS default mode is refused and none of the modes tried
// in its place is allowed either.
constexpr int kNoModeAllowed = 31;
// The value of a LevelJump of kind kLsLevel that makes sproc run the cycle again as a resume; with
// any other value such a jump ends the cycle without its exit part.
constexpr int kResume = 2;
// Counted in the same numbering as the switches, so lineEndWidths subtracts SB_FIELD_FLAGS before
// it picks the byte and bit in a field's own flags.
constexpr int kFieldToLineEnd = 423;   // field flag: the field runs to the end of its line
constexpr int kVisitedLs = 496;        // 496 + n: LS n had a screen pass
// Index of the byte in fnl::bits that holds SB_CANCEL. Step 8 zeroes this byte as a whole, so each
// switch that shares it is cleared along with SB_CANCEL.
constexpr int kCrtBitsByte = SB_CANCEL / 8;
// Mode 3 in LSL::modes, where mode m is bit m + 3; the low three bits are no modes.
constexpr uint8_t kModeFixed = 0x40;
constexpr uint8_t kModeBitsAll = 0xF8;  // modes 0 to 4 (bits 3 to 7)
// Mode 4 in the same layout (bit 7). allowedModes takes it away from an LS that does not page.
constexpr uint8_t kModeInsert = 0x80;

// One table for the whole process, not one per thread. Its entries may be empty until seams() or
// setScreenCycleSeams() has filled them, so the cycle reads it through seams().
ScreenCycleSeams gSeams;

void realLogic(int block) { logic(block); }
void realReadFiles(int first, int end) { cycleRead(first, end, 0); }

// Works on a copy and replaces just the empty entries, so a caller may set one function and leave
// the rest to the real ones. Filling a full table again changes nothing.
ScreenCycleSeams filled(ScreenCycleSeams t) {
    if (!t.runLogic) t.runLogic = realLogic;
    if (!t.showFormat) t.showFormat = dpyfrm;
    if (!t.clearScreen) t.clearScreen = clrcrt;
    if (!t.drawMarks) t.drawMarks = fldMarksDraw;
    if (!t.modeHandler) t.modeHandler = modeHandler;
    if (!t.screenPass) t.screenPass = lsClearData;
    if (!t.recordStep) t.recordStep = screenRecordStep;
    if (!t.pagingCycle) t.pagingCycle = pagcyc;
    if (!t.sortPhase) t.sortPhase = sort;
    if (!t.commitCheck) t.commitCheck = comcheck;
    if (!t.clearFiles) t.clearFiles = clearAllFiles;
    if (!t.readFiles) t.readFiles = realReadFiles;
    if (!t.writeFiles) t.writeFiles = writeAll;
    if (!t.deleteRange) t.deleteRange = dioDeleteRange;
    if (!t.closeWindow) t.closeWindow = winPop;
    return t;
}

const ScreenCycleSeams& seams() {
    // The static's initializer runs once, at the first call, and fills the table in place. Later
    // replacements arrive already filled, so callers need not test an entry before calling it.
    static const bool once = (gSeams = filled(gSeams), true);
    (void)once;
    return gSeams;
}

void note(const std::string& line) { screenCycleCalls().push_back(line); }

// Looked up afresh at each use: bit() and setBit() therefore act on whichever level is current at
// that moment. There must be one, since the pointer is not tested.
fnl& level() { return *currentFnl(); }
LSL* lsl() { return static_cast<LSL*>(level().lsl); }
bool bit(int n) { return fnlBit(level(), n); }
void setBit(int n, bool on = true) { fnlSetBit(level(), n, on); }

std::string cycleName() {
    const fnl& f = level();
    if (!f.cfunp) return "";
    return std::string(zmlayout::strText(f.cfunp), size_t(zmlayout::strLength(f.cfunp)));
}

// The range test comes first because a mode may also be 'c' (99, not chosen), which must not reach
// the shift. Mode 2, for example, is looked up in bit 5 (0x20).
bool modeAllowed(const LSL& l, int mode) { return mode >= 0 && mode <= 4 && (l.modes >> (mode + 3) & 1) != 0; }

// The mode bits 304 to 308 from a mask of modes 0 to 4.
void setModeBits(unsigned mask) {
    // Switches missing from the mask are turned off, so this replaces the whole set: mask 0x0A
    // leaves modes 1 and 3 on and 0, 2 and 4 off.
    for (int m = 0; m < 5; ++m) setBit(SB_DISPLAY_MODE_0 + m, (mask >> m & 1) != 0);
}

int lowestMode(unsigned mask) {
    // Mask 0x0A gives 1; a mask without any of the five bits gives 'c'.
    for (int m = 0; m < 5; ++m)
        if (mask >> m & 1) return m;
    return 'c';
}

std::string sysText(int number) {
    const ZMStr* s = sysVarStr(number);
    if (!s) return "";
    return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
}

// Step 7: the modes the LS allows in this cycle.
void allowedModes(LSL& l, const Lscb* cb) {
    // With the fixed mode set, mode 3 is added to what the LS already allows, and neither
    // SV_VMODES nor the specification's option bits narrow the set.
    if (screenFixMode()) {
        l.modes |= kModeFixed;
        return;
    }
    const std::string vmodes = sysText(SV_VMODES);
    if (!vmodes.empty()) {
        l.modes = 0;
        for (const char c : vmodes) {
            const int index = cmdKeyIndex(static_cast<unsigned char>(c));
            // Key indexes repeat the five modes, so index 7 means mode 2 and sets bit 5. Index 99
            // must be skipped, because 99 % 5 would otherwise allow mode 4.
            if (index != 99) l.modes |= uint8_t(1u << (index % 5 + 3));
        }
    } else {
        l.modes |= kModeBitsAll;
    }
    if (!bit(SB_PAGING)) l.modes &= uint8_t(~kModeInsert);
    const uint8_t defined = cb ? cb->flags[1] : 0;  // option bits 360 to 367
    // Only modes that the specification also defines survive. Without paging, 0x78 is left at this
    // point, and option bits 0xA8 reduce it to 0x28, modes 0 and 2. Without a control block no
    // mode remains.
    l.modes = uint8_t((l.modes & 0x07) | (l.modes & defined & kModeBitsAll));
}

// Step 7: the mode the cycle starts in ('c': chosen by the user).
void startingMode(LSL& l, const Lscb* cb, int reentry) {
    // The first source that applies decides: the LS's own mode option, the fixed mode or a
    // re-entry, the specification's mode set, SV_XMODE, and last the LS default. allowedModes must
    // have run before, as the default is checked against l.modes.
    const int option = lsModeOption(cb);
    if (option != 'c') {
        l.mode = uint8_t(option);
        setModeBits(1u << option);
        // An option also narrows the allowed modes to itself, so modeAllowed refuses every other
        // one: option 2 leaves bit 5 alone of the mode bits.
        l.modes = uint8_t((l.modes & 0x07) | (1u << (option + 3)));
    } else if (screenFixMode() || reentry) {
        l.mode = 3;
        if (bit(SB_NO_MODE_PROMPT)) setModeBits(1u << 3);
        else dspmode(3, 0);
    } else if (bit(SB_MODE_FROM_SPEC) && cb && (cb->flags[1] & kModeBitsAll)) {
        const unsigned mask = unsigned(cb->flags[1]) >> 3;
        // All the specified modes get their switch, while the cycle starts in the lowest: option
        // bits 0x50 turn on modes 1 and 3 and start in 1.
        setModeBits(mask);
        l.mode = uint8_t(lowestMode(mask));
    } else if (const std::string x = sysText(SV_XMODE);
               !x.empty() && cmdKeyIndex(static_cast<unsigned char>(x[0])) != 99) {
        const int mode = cmdKeyIndex(static_cast<unsigned char>(x[0])) % 5;
        l.mode = uint8_t(mode);
        setModeBits(1u << mode);
        dspmode(mode, 0);
    } else if (const int dflt = lsDefaultMode(cb); dflt == 'c') {
        // An LS not entered by lscall has no mode to inherit and starts unchosen. A called one
        // keeps what l.mode already holds.
        if (!bit(SB_ENTERED_BY_LSCALL)) {
            l.mode = 'c';
        } else if (l.mode != 'c') {
            // The inherited mode of a called LS.
            if (bit(SB_NO_MODE_PROMPT)) setModeBits(1u << (l.mode % 5));
            else dspmode(l.mode, 0);
        }
    } else {
        setBit(SB_DISPLAY_MODE_0 + dflt, true);
        if (modeAllowed(l, dflt)) {
            l.mode = uint8_t(dflt);
        } else {
            l.mode = 'c';
            // The order is a preference, not a numeric one: with modes 0 and 1 allowed the cycle
            // starts in 1. Mode 4 is not tried, so an LS that allows nothing else ends in the
            // system error.
            for (const int m : {3, 1, 0, 2}) {
                if (modeAllowed(l, m)) {
                    l.mode = uint8_t(m);
                    break;
                }
            }
            if (l.mode == 'c') baseSysError(kNoModeAllowed);
        }
    }
    // Comes after the choice because setModeBits in the branches above would clear the switch
    // again.
    if (l.mode != 'c' && bit(SB_MODE_0_INSERT)) setBit(SB_DISPLAY_MODE_0, true);
}

// The format, the markers and the GUI's paging request of a cycle's start.
void showScreen(const Lscb* cb, bool cleared) {
    const ScreenCycleSeams& s = seams();
    const int format = cb ? cb->runFormat : 0;
    if (bit(SB_CLEAR_SCREEN)) guiFlushPending(1);
    if (format) guiFlushPending(2);
    // `cleared` says that step 6 has already cleared the screen for the entry logic. The format is
    // told so, and without a format the screen is not cleared a second time, which would wipe what
    // that logic displayed.
    if (format) s.showFormat(format, cleared ? 1 : 0);
    else if (bit(SB_CLEAR_SCREEN) && !cleared) s.clearScreen();
    if (guiClientActive()) note("GH_FORMAT " + std::to_string(format));
    if (bit(SB_PAGING)) {
        if (guiClientActive()) note("GH_PAGING_STATE_REQUEST");
    } else {
        s.drawMarks(0);
    }
}

FCB* selectFirstFile(const Lscb* cb) {
    // Null stands both for an LS without a primary file and for a selection that failed. Callers
    // also use it just to make that file the selected one.
    return cb && cb->primaryFile ? cycleSelectFile(cb->primaryFile) : nullptr;
}

// Step 11: a field flagged to run to the end of its line takes the rest of the format's width.
void lineEndWidths(const LSL& l, const Lscb* cb) {
    fnl& f = level();
    if (!cb) return;
    // These values stand if screenSize leaves them alone.
    int rows = 24, columns = 80;
    screenSize(&rows, &columns);
    for (int n = cb->layout[0]; n && n <= l.lastfld; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs) continue;
        const int k = kFieldToLineEnd - SB_FIELD_FLAGS;
        if (!(fs->flags[k / 8] >> (k % 8) & 1)) continue;
        // The width counts the field's own column: at column 61 of 80, with value1 0 and no frame,
        // it is 20. Each frame switch takes one column off.
        const int width = columns + 1 - int(bit(SB_FRAME_COLUMN)) - int(bit(SB_FRAME_COLUMN_RIGHT)) - fs->column -
                          int(fs->value1);
        // A field that starts beyond the usable width gets 0; a negative number would wrap to a
        // huge value in the unsigned 16-bit width.
        f.fldwid[n] = uint16_t(width > 0 ? width : 0);
    }
}

// Step 12, a paging LS inside an LS update: every record of the range written back.
void updateRecords(LSL& l, const Lscb* cb, char* nextap) {
    const ScreenCycleSeams& s = seams();
    fnl& f = level();
    note("lsMarkUpdated " + std::to_string(l.curls));
    setBit(SB_KEY_READ, false);
    setBit(SB_LSUPD, true);
    setBit(SB_READ_ONCE, true);
    l.pagrec = 0;
    selectFirstFile(cb);
    if (!bit(SB_PAGE_LIMIT)) {
        dioInitRecBuf();
        if (bit(SB_KEY_READ)) dioMakeKey();
        else dioMakeReadKey(false, 0);
        // A result of 1 ends the update here, before the loop has read a single record.
        if (s.deleteRange() == 1) return;
    }
    const bool selection = bit(SB_LSELLS);
    const bool built = selection && selLSBuild() == 0;
    const int first = cb ? cb->primaryFile : 0, end = cb ? cb->fileByte2 : 0;
    for (;;) {
        // Each record starts from the nextap the cycle began with, so space taken for one record
        // does not add up over the whole range.
        f.nextap = nextap;
        s.clearFiles();
        selectFirstFile(cb);
        // Cleared just before the record step, so that finding it set afterwards can only mean
        // this step ran out of records.
        setBit(SB_END_OF_DATA, false);
        s.recordStep();
        if (bit(SB_END_OF_DATA)) {
            if (selection && built) dispSelLS();
            setBit(SB_END_OF_DATA, false);
            return;
        }
        if (selection) {
            ZMNum* pseq = sysVarNum(SV_PSEQ);
            // The number is taken before the files are read and the record may be deselected, so a
            // deselected record uses one up: after 4 the next gets 5, and if that one is dropped
            // the following gets 6.
            const int next = (pseq ? Ntoi(pseq) : 0) + 1;
            if (pseq) itoN(next, pseq);
            l.pagrec = next;
        }
        if (first) s.readFiles(first, end);
        if (bit(SB_DESELECT)) {
            // A deselected record gives up its locks and skips the embedded calls, the selection
            // row, the write and the commit count.
            dioUnlockAll();
            continue;
        }
        if (cb && cb->layout[0]) {
            // The loop moves curfld to each flagged field, because the embedded LS is found and
            // called through the current field; the old value is put back afterwards.
            const int16_t current = f.curfld;
            for (int n = cb->layout[0]; n <= l.lastfld; ++n) {
                const FldSpec* fs = fieldSpec(n);
                if (!fs || !(fs->flags[0] & 0x01)) continue;
                f.curfld = int16_t(n);
                if (lsHasEmbedded()) callEmbeddedLs();
            }
            f.curfld = current;
        }
        if (selection) selLSAddRow();
        s.writeFiles();
        // Raised after the write and before the check, so the commit check already finds this
        // record counted.
        setLslCommitCount(&l, lslCommitCount(&l) + 1);
        s.commitCheck(CP_ITER_LSRU);
        setBit(SB_FIRST_PASS, false);
    }
}

// Step 12, any other LS: screen passes until the LS is done, again while the mode handler
// allows another cycle. Each cycle's first pass is a re-entry, so that it takes input even when
// the last one ended with its header part pending.
void screenPasses(LSL& l, const Lscb* cb) {
    const ScreenCycleSeams& s = seams();
    fnl& f = level();
    const int format = cb ? cb->runFormat : 0;
    // The inner loop runs passes until SB_HEADER_PENDING is set. The mode handler is then asked
    // for another cycle, unless SB_KEY_READ is on and SB_SORTED is off, in which case it is not
    // called at all.
    do {
        lsClearReentry() = true;
        do {
            // Shows the format again only when another one has become current in the meantime, so
            // passes on the same format do not redraw it.
            if (bit(SB_CLEAR_SCREEN) && format && format != f.curfmt) {
                s.showFormat(format, 0);
                if (guiClientActive()) note("GH_FORMAT " + std::to_string(format));
                s.drawMarks(0);
            }
            s.screenPass();
            lsClearReentry() = false;
            setBit(kVisitedLs + l.curls, true);
            // A record given up after its header (a delete not confirmed) leaves the next pass
            // to take the next record; the next pass would otherwise skip its input for good.
            if (bit(SB_CANCEL) && !bit(SB_EOD) && !bit(SB_HEADER_PENDING)) setBit(SB_CANCEL, false);
            // A lookup or delete pass of an LS without files that ended at end of data has no
            // record after this one: another pass would show the same screen again, for ever.
            if (bit(SB_EOD) && !bit(SB_HEADER_PENDING) && (l.dmode == 2 || l.dmode == 3) && !(cb && cb->primaryFile))
                setBit(SB_HEADER_PENDING, true);
        } while (!bit(SB_HEADER_PENDING));
        lsClearReentry() = false;
    } while ((!bit(SB_KEY_READ) || bit(SB_SORTED)) && s.modeHandler(0));
}

// kExit has sproc run cycleExit (exit logic, commit check, window and field clean-up); kEnd goes
// straight to step 15.
enum class Reached { kExit, kEnd };

// Steps 4 to 13 of one run of the cycle (the first, or a resume).
Reached cycleBody(LSL& l, const Lscb* cb, int reentry, bool resumed, char* nextap) {
    const ScreenCycleSeams& s = seams();
    fnl& f = level();
    ThreadContext& tc = threadContext();
    // 4
    if (bit(SB_ERROR)) {
        // The switch is used up here and the exit logic does not run. sproc clears it before
        // setting up the LS on the first run, so one found here was set after that.
        setBit(SB_ERROR, false);
        return Reached::kEnd;
    }
    // 5
    if (ZMNum* pseq = sysVarNum(SV_PSEQ)) itoN(0, pseq);
    setBit(SB_FIRST_PASS, true);
    setBit(SB_RECORD_STATE_317, false);
    l.fmt = uint8_t(cb ? cb->layout[2] : 0);
    l.phase = 1;
    f.resfld = 0;
    fnkStackClear();
    // A resume keeps the dmode the interrupted run was working in.
    if (!resumed) l.dmode = l.mode;
    // The entry logic runs with phase 2; the saved value is put back after step 6.
    const int32_t phase = l.phase;
    l.phase = 2;
    if (!reentry && cb) {
        Lscb* spec = lsControlBlock(l.curls);
        if (ZMNum* spseq = sysVarNum(SV_SPSEQ)) itoN(spec ? spec->object.requestedSequence : 0, spseq);
        // A requested sequence serves one start: 40 is handed to SV_SPSEQ, and the next start gets
        // 0 unless it is requested anew.
        if (spec) spec->object.requestedSequence = 0;
    }
    // 6
    bool cleared = false;
    if (const int entry = cb ? cb->values[1] : 0) {
        // The screen is cleared before the entry logic so that what the logic displays stays
        // visible.
        if (bit(SB_CLEAR_SCREEN) && !resumed) {
            s.clearScreen();
            cleared = true;
        }
        // The entry logic may change fields, but that must not count as input: SB_FIELD_CHANGED is
        // cleared afterwards and the kept switch returns to its earlier state.
        const bool kept = bit(SB_FIELD_CHANGED_KEPT);
        tc.logicPoint = kEntryLogicPoint;
        if (!resumed) s.runLogic(entry);
        setBit(SB_FIELD_CHANGED, false);
        setBit(SB_FIELD_CHANGED_KEPT, kept);
    }
    l.phase = phase;
    // 7
    if (!resumed) {
        if (bit(SB_OWN_BLOCK) && l.curls == 1 && lsDefaultMode(cb) == 'c') note("defaultMode " + std::to_string(l.mode));
        allowedModes(l, cb);
        showScreen(cb, cleared);
        startingMode(l, cb, reentry);
        // Emptied once startingMode has read it, so the request does not carry over into a later
        // cycle.
        if (ZMStr* x = sysVarStr(SV_XMODE)) zmlayout::strSetLength(x, 0);
        // When the mode handler declines, no screen pass takes place, but the LS still goes
        // through its exit part.
        if (!s.modeHandler(1)) return Reached::kExit;
    }
    // 8
    f.bits[kCrtBitsByte] = 0;
    setBit(SB_CYCLE_STARTED, true);
    if (guiClientActive()) lsRecord("mtAPI_KeyChange " + cycleName());
    // 9
    if (bit(SB_SORT_KEY) && (!bit(SB_SORTED) || resumed)) {
        // Reached when nothing is sorted yet, and again on a resume, although step 10 of the
        // earlier run has already set SB_SORTED.
        setBit(SB_KEY_SEQUENCE_READ, true);
        if (!selectFirstFile(cb)) return Reached::kExit;
        dioMakeReadKey(false, 0);
        s.sortPhase();
        // No data in the range: the screen passes are left out and the exit part follows.
        if (bit(SB_END_OF_DATA)) return Reached::kExit;
        setBit(SB_LAST_RECORD_KNOWN, true);
        l.pagcnt = l.srtcnt;
    }
    // 10, 11
    setBit(SB_SORTED, true);
    setBit(SB_READ_ONCE, true);
    lineEndWidths(l, cb);
    // 12
    note("prpRefreshExpanders");
    if (bit(SB_PAGING) && bit(SB_UPDATE_LS)) {
        updateRecords(l, cb, nextap);
    } else if (bit(SB_PAGING)) {
        s.pagingCycle(reentry);
        // An error in the paging cycle skips the exit logic, unlike a normal end of paging.
        if (bit(SB_ERROR)) return Reached::kEnd;
        // The file is selected again first, because the unlock takes no argument and needs the
        // right file to be current.
        if (!bit(SB_PAGE_LIMIT) && selectFirstFile(cb)) dioUnlockTwin();
    } else {
        screenPasses(l, cb);
    }
    return Reached::kExit;
}

// Step 14: the exit logic and the LS's end.
void cycleExit(LSL& l, const Lscb* cb) {
    const ScreenCycleSeams& s = seams();
    ThreadContext& tc = threadContext();
    note("prpSetHintsEnabled 1");
    l.phase = 6;
    if (guiFieldVisitPending()) {
        guiSendFieldVisit();
        trace(kTraceGui, "sproc: exiting screen, GH_FLUSH due to LS exit and FLD visit\n");
        guiSendFlush(7);
    }
    try {
        // sproc calls this function outside its own try block, so a jump to the LS level from the
        // exit logic has to land here; otherwise it would pass step 15 by.
        JumpPoint point(LevelJump::kLsLevel);
        profExitHook();
        tc.logicPoint = kExitLogicPoint;
        const int exitLogic = cb ? cb->values[3] : 0;
        // While a callexit is pending, the exit logic runs only in the level whose number equals
        // winls.
        if (exitLogic && (!bit(SB_CALLEXIT_PENDING) || l.curls == l.winls)) s.runLogic(exitLogic);
    } catch (const LevelJump& j) {
        if (j.kind != LevelJump::kLsLevel) throw;
        return;
    }
    // Placed after the exit logic so that the check also covers what that logic wrote.
    s.commitCheck(CP_EXIT_LSRU);
    if (l.window.winopen) {
        s.closeWindow();
    } else if ((!bit(SB_MODE_FROM_SPEC) && !bit(SB_NO_MODE_PROMPT)) || (bit(SB_PAGING) && !bit(SB_UPDATE_LS))) {
        note("restoreMessageLine");
    }
    if (cb && cb->layout[0]) {
        freeFldLst(cb->layout[0], cb->layout[1]);
        freeFldEcb(cb->layout[0], cb->layout[1]);
    }
    // Takes back the count sproc added in step 3; the test keeps it from falling below zero.
    if (cb && cb->primaryFile)
        if (FCB* p = cycleSelectFile(cb->primaryFile))
            if (p->rcb.lokcnt > 0) --p->rcb.lokcnt;
    posLeave();
}

}  // namespace

ScreenCycleSeams setScreenCycleSeams(const ScreenCycleSeams& table) {
    // Read through seams(), so the table handed back is complete and can be passed in again to
    // restore it.
    const ScreenCycleSeams before = seams();
    gSeams = filled(table);
    return before;
}

std::vector<std::string>& screenCycleCalls() {
    // One list per thread; nothing here empties it, so a reader that wants the notes of a single
    // cycle clears it first.
    thread_local std::vector<std::string> calls;
    return calls;
}

int lsModeOption(const Lscb* cb) {
    const int index = cb ? cb->layout[3] : 99;
    // 99 is tested before the modulo, which would turn it into mode 4. An index of 8 gives mode 3.
    return index == 99 ? 'c' : index % 5;
}
int lsDefaultMode(const Lscb* cb) {
    const int stored = cb ? cb->defaultMode : 0;
    // Stored one higher than the key index, so that 0 can mean unset: 4 is mode 3, and 100 is
    // index 99, no mode.
    return stored == 0 || stored == 100 ? 'c' : (stored - 1) % 5;
}

uint16_t& screenFixMode() {
    thread_local uint16_t fixmode = 0;
    return fixmode;
}

void sproc(int reentry) {
    // Runs one LS from set-up to release. The set-up of step 3 happens once; cycleBody then runs
    // again for each resume jump. A normal end goes through cycleExit, a jump out of the LS does
    // not, and both finish with step 15.
    fnl& f = level();
    LSL* l = lsl();
    if (!l) return;
    // 1
    const std::string name = cycleName();
    profCycleStart(name.c_str(), false);
    note("prpSetHintsEnabled 1");
    char* const sp = f.sp;
    char* const nextap = f.nextap;
    const bool interrupted = bit(SB_INPUT_INTERRUPTED);
    // A jump of another kind (a function exit, an abort, the session's end) passes the cycle by
    // without step 15: the level it lands in puts the stack back, and the session's state may be
    // gone by then.
    const uint8_t* const keys = setpfkeys();

    bool resumed = false, first = true, exitReached = false;
    for (;;) {
        try {
            // Built anew for every round, so a resumed run has a landing place of its own.
            JumpPoint point(LevelJump::kLsLevel);
            const Lscb* cb = nullptr;
            if (first) {
                // 3
                first = false;
                setBit(SB_ERROR, false);
                // Read before setls and used when the LS has no format of its own: with layout[2]
                // 0 and a previous format 12, runFormat becomes 12 while l->fmt becomes 0.
                const int kept = l->fmt;
                setls();
                comLsStart();
                l->pagexp = 0;
                Lscb* spec = lsControlBlock(l->curls);
                if (spec) spec->runFormat = spec->layout[2] ? spec->layout[2] : uint8_t(kept);
                if (spec && spec->primaryFile)
                    if (FCB* p = cycleSelectFile(spec->primaryFile)) ++p->rcb.lokcnt;
                l->fmt = uint8_t(spec ? spec->layout[2] : 0);
            }
            // Fetched again in each round, and after setls on the first.
            cb = lsControlBlock(l->curls);
            exitReached = cycleBody(*l, cb, reentry, resumed, nextap) == Reached::kExit;
        } catch (const LevelJump& j) {
            if (j.kind != LevelJump::kLsLevel) throw;
            if (j.value == kResume) {
                trace(kTraceLs, "sproc: ls %d resumes\n", l->curls);
                // Makes cycleBody leave out the entry logic and the choice of mode, which the
                // interrupted run has been through.
                resumed = true;
                l->spend = 0;
                continue;
            }
            trace(kTraceLs, "sproc: ls %d left by jump %d\n", l->curls, j.value);
            note("PRPRefreshPropertyValues");
            // Input may have been interrupted inside the LS; the caller gets the switch back as it
            // was on entry.
            setBit(SB_INPUT_INTERRUPTED, interrupted);
            profExitHook();
            exitReached = false;
        }
        break;
    }
    if (exitReached) cycleExit(*l, lsControlBlock(l->curls));
    // 15
    note("prpSetHintsEnabled 1");
    if (keys) restorepfkeys(keys);
    if (l->curls == 1 && guiClientActive()) lsRecord("mtAPI_ClearFunctionCycleStates");
    memStatEvent(6, 4);
    // Puts back both pointers saved on entry, whichever way the cycle ended, so the caller
    // continues with the values it had.
    f.sp = sp;
    f.nextap = nextap;
    dioUnlockAll();
    profCycleEnd();
}
