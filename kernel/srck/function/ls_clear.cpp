// Clearing a screen's data for a new record.
#include "kernel/srck/function/ls_clear.h"

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmnum.h"
#include "kernel/fsi/dio.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_input.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/paging_standins.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_windows.h"

namespace {

// A switch bit's number is its byte times eight plus the bit within it, so 319 is byte 39 bit 7
// (39 * 8 + 7) and 358 is byte 44 bit 6.
constexpr int kKeepData = 319, kBit40 = 318, kBit20 = 317;
constexpr int kPages = 358, kArray = 354, kRepeat = 359;
constexpr int kCycleError = 171;
constexpr int kFieldInputPoint = 1;

// Values of `curtype & 3` that emptyFields tells apart; a slot with the remaining value, 1, is
// left as it is.
enum : uint16_t { kSlotString = 0, kSlotWide = 2, kSlotNumber = 3 };

void note(const std::string& line) { lsClearCalls().push_back(line); }

void defaultResetAttributes() { note("resetFieldAttrs"); }
// The paging rows start again: the first cell of a paging LS, the area's origin elsewhere.
void defaultResetRows() {
    fnl* f = currentFnl();
    LSL* l = f ? static_cast<LSL*>(f->lsl) : nullptr;
    // Without a level or a running LS there are no rows to start again.
    if (!l) return;
    if (fnlBit(*f, kPages)) {
        // The geometry belongs to the LS that runs now, so this must come after that LS has become
        // current.
        const PagingGeometry g = pagGeometry(l->curls);
        pagCell(0, g.firstColumn, g.firstRow);
    } else {
        l->rowoff = 0;
    }
}
// The screen's fields drawn again from their variables, so that a new record starts on fields
// that show what they hold (empty ones blank) rather than the last record's input. A paging
// screen redraws its rows itself.
void defaultMarkRedisplay() {
    note("markRedisplay");
    fnl* f = currentFnl();
    const Lscb* cb = f ? lsControlBlock(currentLs()) : nullptr;
    // A first field of 0 means the LS has no fields, so there is no range to draw.
    if (!cb || fnlBit(*f, kPages) || cb->layout[0] == 0) return;
    dpflds(cb->layout[0], cb->layout[1], 1);
}
void defaultClearFile(int file) { note("clearFile " + std::to_string(file)); }
// Access 0 counts as "clear it" in lsClearData, so without a seam of its own each file in the
// screen's range gets its buffer cleared.
int defaultAccess(int, int) { return 0; }
bool defaultReentry() { return lsClearReentry(); }
// 0: the records ran out before the page was full; 1: the last record is known.
bool defaultLimit(int which) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, which == 0 ? SB_PAGE_SHORT : SB_LAST_RECORD_KNOWN);
}
void defaultRefresh() { note("PRPRefreshPropertyValues"); }
void defaultUnlock() {
    note("dioUnlockAll");
    dioUnlockAll();
}

// Replaces a null entry only, so a caller can set a few seams and keep the defaults for the rest.
// It is a template because the entries have different function types.
template <typename F>
void fill(F& member, F fallback) {
    if (!member) member = fallback;
}

// Takes the table by value: the caller's copy keeps its nulls, and the installed one has no null
// entry, which lets lsClearData call through it unchecked.
LsClearSeams filled(LsClearSeams t) {
    fill(t.resetFieldAttributes, defaultResetAttributes);
    fill(t.resetPagingRows, defaultResetRows);
    fill(t.markRedisplay, defaultMarkRedisplay);
    fill(t.clearFileBuffer, defaultClearFile);
    fill(t.fileAccess, defaultAccess);
    fill(t.reentry, defaultReentry);
    fill(t.pagingLimit, defaultLimit);
    fill(t.inputPass, inpfld);
    fill(t.refreshProperties, defaultRefresh);
    fill(t.commitCheck, comcheck);
    fill(t.unlockAll, defaultUnlock);
    return t;
}

// One table for the whole process, built on first use, whereas the re-entry flag and the recorded
// calls are kept per thread.
LsClearSeams& seams() {
    static LsClearSeams table = filled(LsClearSeams{});
    return table;
}

bool bit(const fnl& f, int n) { return fnlBit(f, n); }

// Empties the variables of the current screen's fields (field flag byte 0 bit 6 keeps one).
void emptyFields(fnl& f, const Lscb& cb) {
    void* const current = f.fldspec;
    // Both ends are field numbers and the last is included; a first field of 0 ends the loop at
    // once.
    for (int n = cb.layout[0]; n && n <= cb.layout[1]; ++n) {
        FldSpec* fs = fieldSpec(n);
        if (!fs) continue;
        // The level's field pointer moves along with the loop, which is why it is saved before and
        // put back after.
        f.fldspec = fs;
        if ((fs->flags[0] & 0x40) || fs->pos[0] == 0) continue;
        // The top bit of the slot word is no part of the offset and is masked off. The switch
        // below takes the slot's type from curtype right after this lookup.
        unsigned char* value = varslot(fs->pos[0] & 0x7FFFFFFFu);
        if (!value) continue;
        switch (f.curtype & 3) {
            case kSlotString: zmlayout::strSetLength(reinterpret_cast<ZMStr*>(value), 0); break;
            case kSlotWide: zmlayout::wstrSetLength(reinterpret_cast<ZMWStr*>(value), 0); break;
            case kSlotNumber: ZMNumSetZero(reinterpret_cast<ZMNum*>(value)); break;
            default: break;
        }
    }
    f.fldspec = current;
}

}  // namespace

// Null entries in `table` become defaults, so passing an empty LsClearSeams resets everything. The
// table returned is the one that was active before.
LsClearSeams setLsClearSeams(const LsClearSeams& table) {
    const LsClearSeams before = seams();
    seams() = filled(table);
    return before;
}

bool& lsClearReentry() {
    thread_local bool reentry = false;
    return reentry;
}

std::vector<std::string>& lsClearCalls() {
    thread_local std::vector<std::string> calls;
    return calls;
}

int lsClearData() {
    fnl* level = currentFnl();
    if (!level) return 0;
    fnl& f = *level;
    const LsClearSeams& s = seams();
    // Emptying the fields moves the level's operand and type, so both are kept here and restored
    // just before the return.
    unsigned char* const operand = f.curopnd;
    const auto type = f.curtype;
    const Lscb* cb = lsControlBlock(currentLs());
    const int mode = screenLevelSeams().modeInfo().mode;

    // A paging screen empties its fields in any mode. Other screens do so only in mode 0 and with
    // the keep-data bit off.
    bool clearFields = bit(f, kPages);
    if (!clearFields) {
        s.resetFieldAttributes();
        if (!bit(f, kKeepData)) {
            lsClearPaging(1, mode);
            clearFields = mode == 0;
        }
    }
    if (clearFields && !bit(f, kArray) && cb) emptyFields(f, *cb);

    // The files of the screen that the mode does not keep.
    if (cb && cb->primaryFile) {
        // The end is exclusive: primaryFile 1 and fileByte2 4 cover files 1, 2 and 3.
        for (int file = cb->primaryFile; file < cb->fileByte2; ++file) {
            const int access = s.fileAccess(file, mode);
            if (access == 0 || access == 4) s.clearFileBuffer(file);
        }
    }
    s.resetPagingRows();
    s.markRedisplay();
    // The keep-data request holds for one clearing only; it is dropped after the decisions above
    // have used it.
    fnlSetBit(f, kKeepData, false);

    bool inputPass = true;
    if (bit(f, kBit20)) {
        if (bit(f, kRepeat)) {
            fnlSetBit(f, kBit40, false);
            ERRSysError(kCycleError);
            inputPass = false;
        } else if (s.pagingLimit(0) || s.pagingLimit(1)) {
            // The old value must be read before the bit is cleared, since the error is raised only
            // if bit 318 was set.
            const bool was = bit(f, kBit40);
            fnlSetBit(f, kBit40, false);
            if (was) ERRSysError(kCycleError);
            inputPass = false;
        }
    }
    if (inputPass) {
        // With bit 318 already on, input runs only on a re-entry pass; otherwise the bit stays set
        // for the next call.
        if (bit(f, kBit40) && !s.reentry()) {
            inputPass = false;
        } else if (bit(f, SB_CANCEL) && !bit(f, SB_EOD)) {
            inputPass = false;
        } else {
            // CANCEL together with EOD does not stop the input: CANCEL is dropped and EOD stays
            // for later code to see.
            if (bit(f, SB_CANCEL) && bit(f, SB_EOD)) fnlSetBit(f, SB_CANCEL, false);
            // Set after the test above, so the repeat flag lets this pass through and holds back
            // the next one that is not a re-entry.
            if (bit(f, kRepeat)) fnlSetBit(f, kBit40, true);
        }
    }
    if (inputPass) {
        s.inputPass();
        s.refreshProperties();
    }
    // Unlocking and the commit check also run when the input was skipped, so the caller gets a
    // commit result on each path from here.
    s.unlockAll();
    const int result = s.commitCheck(kFieldInputPoint);
    f.curopnd = operand;
    f.curtype = type;
    return result;
}
