// The paging cycle: the input over the page, the record loop, the add loop and the delete step
// (paging.h).
#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/ls_clear.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"

using namespace zmlayout;

namespace {

// Runs one level's work on a paged list of records: input picks a record, then records are
// changed, deleted or added according to the mode. pagcyc drives the turn and calls pagSeqInput
// for the record, recordLoop, pagDeleteStep or pagAddRun for the work, and modeHandler to decide
// whether another turn follows. They share the LSL: pagrec is the current record, spseq to spend
// the range shown, pagcnt the last record counted, and shiftcnt a count of free, inserted or
// deleted cells depending on the step. Level bits carry cancel, exit and error between them, so a
// step must read a bit before a later call resets it.
enum : int {
    kErrorBit = 96, kSeqPrompt = 116, kEditorOpen = 184, kFound = 258, kLockRead = 259, kCancel = 280,
    // kCrtFirst is the same bit as kCancel, so clearing the range kCrtFirst to kCrtLast also
    // clears a pending cancel.
    kCrtFirst = 280, kCrtLast = 287, kInserting = 308, kSequential = 309, kPageClear = 313, kKeepPosition = 315,
    kLastKnown = 316, kLsDone = 318, kKeepData = 319, kPassRuns = 328, kPageInput = 330, kResumeInput = 351,
    kHeldByCycle = 354, kKeyRead = 359, kModeFromSpec = 361, kSortKey = 371, kNoModePrompt = 372,
};
constexpr int kModeKey = 23;
constexpr int kTooManyRecords = 111;
constexpr int kLsExitSet = 496;
enum : uint16_t { kKeepFreeCell = 0x0001, kSplitPage = 0x0080, kFillFromLast = 0x0100, kAddedEnds = 0x0400 };

LSL* lsl() {
    fnl* f = currentFnl();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}
// Reads as false when there is no current level, and setBit then does nothing.
bool bit(int n) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, n);
}
void setBit(int n, bool on) {
    if (fnl* f = currentFnl()) fnlSetBit(*f, n, on);
}
const Lscb* spec() {
    const LSL* l = lsl();
    return l ? lsControlBlock(l->curls) : nullptr;
}
uint16_t flagWord() {
    const Lscb* cb = spec();
    return cb ? cb->object.flagWord : 0;
}
// Makes the LS's primary file the current one. Calls such as pagGet and dioKeyToFields take no
// file argument, so this has to come before them. Gives null when the LS has no primary file.
FCB* selectFirst() {
    const Lscb* cb = spec();
    return cb && cb->primaryFile ? cycleSelectFile(cb->primaryFile) : nullptr;
}
void placeCell(int cell) {
    LSL* l = lsl();
    const PagingGeometry g = pagGeometry(l->curls);
    pagCell(cell, g.firstColumn, g.firstRow);
}
// Cells count from 0 and the result is clamped to the page. With spseq 21 and pnrcd 10, record 25
// goes to cell 4, while record 35 gives 14 and is held at cell 9. Needs a current LSL, as
// placeCell does.
void currentCell() {
    LSL* l = lsl();
    placeCell(std::clamp(l->pagrec - l->spseq, 0, std::max(0, int(l->pnrcd) - 1)));
}
// A key already on the stack takes precedence; the mode key is pushed just when the stack is
// empty.
void stackModeKeyWhenAsked() {
    if ((flagWord() & kKeepFreeCell) && fnkStackCount() == 0) fnkStackPush(kModeKey, 2);
}
// The record-added flag: the work byte beside the page's read shortcut.
uint8_t& recordAdded() { return lsl()->pagwork2[1]; }
// The file's access code for the current mode. A missing file or a mode outside the lsmode table
// gives 0, which pagDeleteStep treats as neither 2 nor 3.
int accessCode(FCB* fcb) {
    const LSL* l = lsl();
    return fcb && l && l->dmode < sizeof fcb->lsmode ? fcb->lsmode[l->dmode] : 0;
}

// The file's key buffer, and the key put back into it and into the key fields.
std::vector<unsigned char> keyCopy(FCB* fcb) {
    const ZMStr* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(strText(key));
    return text ? std::vector<unsigned char>(text, text + strLength(key)) : std::vector<unsigned char>{};
}
// Cuts the bytes to the buffer's capacity. An empty copy sets the key's length to 0, and the key
// fields are still refreshed from it.
void keyRestore(FCB* fcb, const std::vector<unsigned char>& bytes) {
    if (!fcb) return;
    ZMStr* key = reinterpret_cast<ZMStr*>(fcb->fkey);
    const int n = std::min<int>(int(bytes.size()), strCapacity(key));
    if (n > 0) memcpy(strText(key), bytes.data(), size_t(n));
    strSetLength(key, std::max(0, n));
    dioKeyToFields();
}

}  // namespace

// ---- the record to work on --------------------------------------------------------------------

int pagSeqInput(int& start) {
    LSL* l = lsl();
    fnl* level = currentFnl();
    const Lscb* cb = spec();
    if (!l || !level || !cb) return 1;
    fnl& f = *level;
    if (bit(kSeqPrompt)) {
        ZMStrBuffer<40> prompt;
        ZMStrAssignN(prompt.get(), "RECORD: ", 8);
        return pagSeqPrompt(*prompt.get(), 0);
    }
    for (int b = kCrtFirst; b <= kCrtLast; ++b) setBit(b, false);
    // The first field of the cell that is shown.
    int field = 0;
    // Header fields lie before the cell's fields, so the search begins behind hdrLast even when
    // layout[0] is lower. If no field qualifies, field stays 0 and the cursor is left at the cell.
    for (int n = std::max<int>(cb->layout[0] ? cb->layout[0] : 1, cb->hdrLast + 1); n <= cb->layout[1]; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (fs && fs->value1 > 0 && !(fs->flags[3] & 0x10)) {
            field = n;
            break;
        }
    }
    while (start == 0) {
        currentCell();
        if (field) {
            fldSelect(field);
            // The cursor at the field in the cell, unless the field stands where it is placed.
            if (const FldSpec* fs = fieldSpec(field)) {
                const bool absolute = (fs->flags[2] & 0x01) != 0;
                crtSetPos((fs->line << 8 | fs->column) + (absolute ? 0 : l->rowoff));
            }
        }
        setBit(kEditorOpen, true);
        setBit(kPageInput, true);
        setBit(kPassRuns, false);
        f.inplen = 0;
        // A resumed input reads no key: it raises the cancel bit itself, so pagCancel handles it
        // like a cancel from the keyboard.
        if (bit(kResumeInput)) {
            setBit(kCancel, true);
        } else {
            FnKeyInput& in = fnkeyInput();
            // The earlier value is put back after the read, so a nested input does not switch the
            // flag off for an outer one.
            const bool was = in.pagingCommand;
            in.pagingCommand = true;
            crtin(1);
            in.pagingCommand = was;
        }
        pagCancel();
        // Tested after pagCancel, so a cancel that pagCancel has settled does not end the input.
        if (bit(kCancel)) return 1;
    }
    if (pagPending(start)) pagCancel();
    l->pagrec = start;
    // The number is used up here. A value left in startrec would make the next call skip the input
    // and pick the same record again.
    start = 0;
    return 0;
}

// Shows the page again after a turn and picks the record to stand on. After a single record the
// position moves on by one, except in mode 2, where the following record has taken the deleted
// one's number. In the other cases -1 leaves pagrec alone.
void pagCellSet(int& gotoRecord) {
    LSL* l = lsl();
    if (!l) return;
    const int remembered = l->pagrec;
    int after = -1;
    if (l->reccnt == -1 || l->reccnt == 1) {
        after = remembered + (l->dmode == 2 ? 0 : 1);
    } else if (l->dmode == 0 && !bit(kInserting)) {
        after = remembered;
    }
    if (after >= 0) {
        l->reccnt = 0;
        l->pagnew = 1;
        // The page is scrolled from its first record, so it stays in place while it is reloaded;
        // the record wanted is set afterwards.
        l->pagrec = std::max(1, l->spseq);
    }
    pagScroll(l->pnrcd);
    // Clamped after the scroll, because spend then tells which records are shown. With spend 10,
    // record 5 moves on to 6, but record 10 stays at 10 instead of going to 11.
    if (after >= 0) l->pagrec = std::max(1, std::min(after, std::max<int>(l->spend, 1)));
    pagGoto(gotoRecord);
}

// ---- the add loop -----------------------------------------------------------------------------

namespace {

// Places the page for the records to add; shiftcnt becomes its free cells.
void placeAddPage(int numbered, int insert, int at, bool fullPage) {
    LSL* l = lsl();
    const int perPage = std::max<int>(1, l->pnrcd);
    // Splitting needs at least two cells, one for old records and one for new, and at least one
    // old record to show.
    const bool split = (flagWord() & kSplitPage) && perPage >= 2 && l->pagcnt > 0;
    if (!split) {
        setBit(kPageClear, false);
        ClearPagingScreen(1);
        placeCell(0);
        setBit(kPageClear, false);
        l->shiftcnt = perPage;
        // spend one below spseq means an empty page. After record 30 with 10 cells, spseq is 31,
        // spend 30 and shiftcnt 10.
        l->spseq = l->pagrec + 1;
        l->spend = l->pagrec;
        return;
    }
    const int half = perPage / 2;
    // The choice of the first record below depends on pagcnt, so the end of the file is looked for
    // first. pagrec is borrowed for that read and put back.
    if (!bit(kLastKnown)) {
        const int saved = l->pagrec;
        l->pagrec = l->pagmax;
        pagGet();
        l->pagrec = saved;
    }
    int first;
    // A full page keeps its last half. With 10 cells and pagrec 30, the page starts at 30 - 5 + 1
    // = 26, so 26 to 30 stay and five cells are free. If the last record is already on the page
    // with a cell free behind it, the page does not move: for spseq 21 that holds for pagcnt 21 to
    // 29.
    if (fullPage) first = l->pagrec - half + 1;
    else if (insert) first = l->spseq;
    else if (bit(kLastKnown) && l->pagcnt >= l->spseq && l->pagcnt < l->spseq + perPage - 1) first = l->spseq;
    else first = l->pagcnt - half + 1;
    first = std::max(1, first);
    const int current = l->pagrec;
    l->spseq = first;
    l->pagnew = 1;
    setBit(kKeepPosition, true);
    l->pagrec = first;
    if (first <= l->pagcnt && pagScroll(perPage) != 2) {
        // The old records from `first` on stay; the cells behind them (or from `at`) are free.
        const int shownTo = insert ? at - 1 : std::min(current, int(l->spend));
        // For an insert, the records from the gap on count as not shown. With first 11 and at 13,
        // spend becomes 12 and shiftcnt 10 - 2 = 8. The lower bound of first - 1 keeps the number
        // of records shown from going negative.
        l->spend = std::max(first - 1, shownTo);
    } else {
        setBit(kPageClear, false);
        ClearPagingScreen(1);
        l->spseq = first;
        l->spend = first - 1;
    }
    (void)numbered;
    // The scroll needed pagrec on the page's first record; pagAdd goes on counting from the record
    // it had reached.
    l->pagrec = current;
    l->shiftcnt = perPage - (l->spend - l->spseq + 1);
}

}  // namespace

// Adds up to reccnt records after pagrec. insert is non-zero when a gap was opened at record at,
// and numbered tells whether records get a key from their number. On return pagrec is the last
// record added, and reccnt what was left, which pagAddRun uses to close the rest of the gap.
void pagAdd(int numbered, int insert, int at) {
    LSL* l = lsl();
    fnl* f = currentFnl();
    const Lscb* cb = spec();
    if (!l || !f || !cb) return;
    placeAddPage(numbered, insert, at, false);
    const int limit = l->pagmax > 0 ? l->pagmax : pagLimit(l->keywid);
    for (;;) {
        // Runs before the count is tested, so a page filled by the last record is still followed
        // by a page with free cells.
        if (l->shiftcnt <= 0) placeAddPage(numbered, insert, at, true);
        if (l->reccnt <= 0) break;
        --l->reccnt;
        ++l->pagrec;
        // The number is taken back before the loop ends, so pagrec stays on the last record that
        // exists.
        if (numbered && l->pagrec > limit) {
            --l->pagrec;
            ERRFunctionError(kTooManyRecords);
            break;
        }
        selectFirst();
        if (numbered) {
            pagSetKey();
        } else if (ZMNum* p = sysVarNum(SV_PSEQ)) {
            itoN(l->pagrec, p);
        }
        currentCell();
        lsClearData();
        // Leaving the LS drops the record just begun. Its number is taken back, and pagcnt too if
        // it already counted that record.
        if (bit(kLsDone)) {
            if (l->pagrec == l->pagcnt) --l->pagcnt;
            --l->pagrec;
            break;
        }
        // Kept in a local because the sort file, the count and the rollback below must agree on
        // one answer.
        const bool cancelled = bit(kCancel);
        // A sorted list keeps its sort file in step with the record added.
        if (bit(kSortKey) && !cancelled) wtsrtk(false);
        if ((flagWord() & kAddedEnds) && recordAdded()) {
            ++l->pagcnt;
            l->spend = l->pagrec;
            break;
        }
        // An insert is left out of this count, and so is a sorted list. A numbered append is also
        // brought up to date by pagAddStart, which raises pagcnt to spend.
        if (bit(kLastKnown) && (!bit(kInserting) || bit(kSequential)) && !cancelled && !insert && !bit(kSortKey))
            ++l->pagcnt;
        // A cancelled entry gives back its number and its count and leaves shiftcnt alone, so the
        // same cell is offered again: from 30, record 31 is cancelled, pagrec returns to 30 and
        // the next pass is 31 once more.
        if (cancelled) {
            clflds(std::max<int>(cb->layout[0] ? cb->layout[0] : 1, cb->hdrLast + 1), l->lastfld, 0);
            --l->pagrec;
            ++l->reccnt;
            setBit(kCancel, false);
            continue;
        }
        l->spend = l->pagrec;
        --l->shiftcnt;
    }
}

// Appends behind the last record, or starts from 0 for a list without numbers. Whatever position
// it leaves in pagrec is what the next turn begins from.
void pagAddStart(int numbered, int insert) {
    LSL* l = lsl();
    fnl* f = currentFnl();
    if (!l || !f) return;
    f->startrec = 0;
    if (!(flagWord() & kAddedEnds)) recordAdded() = 0;
    if (!insert) selectFirst();
    int remembered = l->pagrec;
    if (flagWord() & kSplitPage) {
        if (insert) remembered = l->pagrec;
        // With a split page the old end of the list stays visible, so the add starts from pagcnt;
        // the earlier position is passed on in remembered.
        l->pagrec = l->pagcnt;
    }
    if (numbered) {
        if (!bit(kSequential)) {
            pagFindLast();
            l->pagrec = l->pagcnt;
        }
    } else {
        l->pagrec = 0;
    }
    // A count this large leaves the end to the user: the loop normally stops on the exit bit or on
    // the number limit.
    l->reccnt = 65534;
    pagAdd(numbered, insert, remembered);
    stackModeKeyWhenAsked();
    if (numbered) {
        l->pagcnt = std::max(l->pagcnt, l->spend);
    } else if (f->startrec) {
        l->pagrec = f->startrec;
        f->startrec = 0;
    } else {
        l->spend = 0;
        l->pagrec = 1;
    }
}

// Inserts in front of the current record, or behind it when the record was chosen at the prompt. A
// position at the end of the file, or a list without numbers, goes to pagAddStart instead.
void pagAddRun(int numbered) {
    LSL* l = lsl();
    if (!l) return;
    FCB* fcb = selectFirst();
    l->pagexp = 0;
    if (!bit(kSequential)) {
        // inspos is the record the new ones follow. On record 12 it becomes 11, so the first new
        // record is 12; chosen at the prompt, it stays 12 and the new record is 13.
        if (!bit(kSeqPrompt) && l->pagrec > 0) --l->pagrec;
        l->inspos = l->pagrec;
        pagFindLast();
        if (l->inspos != l->pagcnt) {
            const int count = std::max(1, int(l->reccnt));
            l->shiftcnt = count;
            l->inspos = l->inspos + 1;
            // The later records are moved up before the add, so the new numbers are free when
            // pagAdd writes them.
            pagShiftUp();
            const int gapFrom = l->inspos;
            l->pagrec = gapFrom - 1;
            l->reccnt = count;
            pagAdd(numbered, 1, gapFrom);
            stackModeKeyWhenAsked();
            if (bit(kLsDone) || l->reccnt > 0) {
                // Judged from the bits and from pagrec as pagAdd left them, before the gap is
                // closed: pagrec still at gapFrom - 1 means that no record was added.
                const bool sqlCancel = fcb && isSqlKind(fcb->rcb.ftype) && bit(kCancel) && l->pagrec == gapFrom - 1 &&
                                       l->pagexp;
                // The cells of the gap that were not filled close again.
                const int saved = l->pagrec;
                l->shiftfrom = l->pagrec + 1;
                // With a gap of 3 at record 12 and one record added, pagrec is 12, shiftfrom 13
                // and shiftcnt 12 + 3 - 13 = 2, so 13 and 14 close.
                l->shiftcnt = gapFrom + count - l->shiftfrom;
                if (l->shiftcnt > 0) pagShiftDown();
                l->pagrec = saved;
                if (!sqlCancel) comcheck(1);
            }
            return;
        }
    }
    pagAddStart(numbered, bit(kInserting));
}

// ---- the delete step --------------------------------------------------------------------------

bool pagDeleteStep() {
    LSL* l = lsl();
    fnl* f = currentFnl();
    const Lscb* cb = spec();
    if (!l || !f || !cb) return false;
    if (!pagDeleteConfirmed()) return false;
    l->shiftfrom = l->pagrec;
    // Counts the records really handled; the shift below relies on it.
    l->shiftcnt = 0;
    const int count = std::max(1, int(l->reccnt));
    for (int i = 0; i < count; ++i) {
        FCB* fcb = selectFirst();
        if (!fcb) break;
        // The records' fields are cleared; the list's key before its number stays.
        const std::vector<unsigned char> key = keyCopy(fcb);
        clearAllFiles();
        // Selected again because keyRestore fills the key fields of the current file. Without the
        // restored key, pagGet would look for the row under an empty list key.
        fcb = selectFirst();
        keyRestore(fcb, key);
        setBit(kLockRead, accessCode(fcb) != 3);
        pagGet();
        // Ends the loop early when fewer records exist than were asked for; shiftcnt is then below
        // count.
        if (!bit(kFound)) break;
        if (bit(kSequential)) fcb->rcb.rflags |= 0x20;
        else fcb->rcb.rflags &= uint8_t(~0x20);
        cycleRead(cb->primaryFile, cb->fileByte2, 0);
        // The file's hook at logic point 54 runs in the write (unless the list has no numbers).
        fcb = selectFirst();
        writeAll();
        // The record deleted from a sorted list leaves its sort file too.
        if (bit(kSortKey) && accessCode(fcb) == 2) wtsrtk(true);

        ++l->shiftcnt;
        ++l->pagrec;
    }
    setBit(kLockRead, false);
    FCB* fcb = selectFirst();
    // Code 2 is the case where the records are gone, so just then are the count or the numbers
    // corrected.
    if (accessCode(fcb) == 2) {
        if (bit(kSequential)) {
            l->pagcnt = std::max(0, l->pagcnt - l->shiftcnt);
        } else if (l->shiftcnt == count) {
            pagShiftDown();
        } else {
            pagShiftEnd();
        }
    }
    l->pagrec = std::max(1, l->spseq);
    // The page may have lost its last record: with spseq 31 and 30 records left, the list goes
    // back to 30. With none left, pagrec is 0 and the page is cleared.
    if (l->pagcnt < l->pagrec) {
        l->pagrec = l->pagcnt;
        if (l->pagcnt == 0) {
            setBit(kPageClear, false);
            ClearPagingScreen(1);
        }
    }
    // An empty shown range together with pagnew makes the scroll read the page afresh, as the
    // cells still hold the old records.
    l->spend = 0;
    l->shiftfrom = 0;
    l->pagnew = 1;
    setBit(kKeepPosition, true);
    pagScroll(l->pnrcd);
    comcheck(1);
    stackModeKeyWhenAsked();
    return true;
}

// ---- the cycle ----------------------------------------------------------------------------------

namespace {

// ModeQuestion marks a delete step that was not carried out: the turn then skips the LS exit bit
// and goes to modeHandler.
enum class TurnEnd { Normal, ModeQuestion, Cycle };

// One screen pass over each record from pagrec on, the page moving along.
void recordLoop() {
    LSL* l = lsl();
    for (;;) {
        currentCell();
        pagSetKey();
        lsClearData();
        // A cancel shows the record again and repeats its entry until it ends without one, or
        // until the LS is left or an error is set.
        while (bit(kCancel) && !bit(kLsDone) && !bit(kErrorBit)) {
            setBit(kCancel, false);
            pagRedisplay(0, 1);
            currentCell();
            pagSetKey();
            lsClearData();
        }
        if (fnkStackCount() || bit(kLsDone) || bit(kErrorBit)) break;
        ++l->pagrec;
        // A result of 2 means that the page cannot reach the record, so the pass ends behind the
        // last one.
        if (pagScroll(l->pnrcd) == 2) break;
    }
    stackModeKeyWhenAsked();
}

bool lastLsOfFunction() {
    const LSL* l = lsl();
    return l && l->curls >= fnspec().nls;
}

}  // namespace

// Runs turns until modeHandler returns 0, a key read ends the cycle or the error bit is set.
// reentry is non-zero when the page is shown again without new work: input is then resumed instead
// of read, and no record is changed through the input loop.
void pagcyc(int reentry) {
    LSL* l = lsl();
    fnl* level = currentFnl();
    const Lscb* cb = spec();
    if (!l || !level || !cb) return;
    fnl& f = *level;
    ZMNum* spseqVar = sysVarNum(SV_SPSEQ);
    f.startrec = spseqVar ? Ntoi(spseqVar) : 0;
    // The start record is valid for one cycle, so the variable is zeroed once its value is in
    // startrec.
    if (spseqVar) itoN(0, spseqVar);
    int gotoRecord = 0;
    if (bit(kInserting) || l->dmode != 0) {
        if (ZMNum* p = sysVarNum(SV_PSEQ)) gotoRecord = Ntoi(p);
    }
    if (!bit(kHeldByCycle)) {
        selectFirst();
        threadContext().logicPoint = 8;
        dioConnect();
    }
    // The row-key ring of a list without numbers lives as long as the cycle.
    std::vector<uint16_t> ring;
    uint16_t* const savedRing = l->rowtab;
    // A ring supplied by the caller is kept. Otherwise the local one is lent to the LSL, and
    // savedRing must go back before the function returns, or rowtab would point at freed memory.
    if (bit(kSequential) && !l->rowtab) {
        ring.assign(size_t(std::max(1, pagCells(std::max<int>(1, l->pnrcd)))), 0);
        l->rowtab = ring.data();
    }
    // Fixed for the whole cycle: records get a number as key just when the list is neither
    // sequential, nor held by the cycle, nor sorted.
    const bool numbered = !bit(kSequential) && !bit(kHeldByCycle) && !bit(kSortKey);
    if (flagWord() & kFillFromLast) {
        pagFindLast();
        l->pagrec = 1, l->spseq = 1, l->spend = 0;
    }
    setBit(kPageClear, false);
    ClearPagingScreen(1);

    bool running = true;
    while (running && !bit(kErrorBit)) {
        TurnEnd end = TurnEnd::Normal;
        if (l->dmode == 0 && !bit(kInserting)) {
            pagAddStart(numbered, 0);
        } else {
            if (l->srtchoice & 1) {
                l->pagnew = 1;
                if (bit(kSequential)) l->spend = 0;
            }
            if (f.startrec == 0) {
                if (reentry) l->srtchoice = int16_t(l->srtchoice | 2);
                pagCellSet(gotoRecord);
                // Bit 2 is set for the duration of this one redisplay on reentry.
                l->srtchoice = int16_t(l->srtchoice & ~2);
            }
            // With a single known record there is nothing to choose, so the first pass skips the
            // prompt; later passes ask as usual.
            bool direct = l->dmode == 1 && bit(kLastKnown) && l->pagcnt == 1 && bit(kSeqPrompt);
            if (direct) l->pagrec = 1;
            for (;;) {  // the input loop
                if (!direct) {
                    if (reentry) setBit(kResumeInput, true);
                    // Noted beforehand because pagSeqInput sets startrec back to 0.
                    const bool hadStart = f.startrec != 0;
                    if (pagSeqInput(f.startrec)) break;
                    // A start record behind the end falls back to the last one: 35 in a list of 30
                    // becomes 30. In an empty list the hook runs and the input is asked again.
                    if (pagScroll(l->pnrcd) == 2 && hadStart) {
                        if (l->pagcnt == 0) {
                            l->pagrec = 0;
                            if (!bit(kHeldByCycle)) cycleRunHook(cb->primaryFile, cycle::kHookConditionFailed, 52);
                            continue;
                        }
                        l->pagrec = l->pagcnt;
                        setBit(kKeepPosition, false);
                        pagScroll(l->pnrcd);
                    }
                    pagGoto(gotoRecord);
                }
                direct = false;
                if (l->spseq > 1 && bit(kPageClear)) break;
                bool anyCrtbit = false;
                for (int b = kCrtFirst; b <= kCrtLast; ++b) anyCrtbit = anyCrtbit || bit(b);
                if (bit(kSeqPrompt) && anyCrtbit && !bit(kCancel)) continue;
                const int mode = l->dmode;
                if (mode == 3 || reentry) {
                    // Without changes to make, the input goes on while records follow the page
                    // shown, for example spend 10 of pagcnt 30, or while the last LS has no mode
                    // question to go to.
                    if (((bit(kModeFromSpec) || bit(kNoModePrompt)) && lastLsOfFunction()) ||
                        bit(314) || l->spend < l->pagcnt)
                        continue;
                    break;
                }
                if (mode == 1) {
                    if (l->pagrec == 0) break;
                    recordLoop();
                    if (!bit(kKeyRead) && !bit(kErrorBit)) continue;
                    break;
                }
                if (mode == 2) {
                    if (!pagDeleteStep()) end = TurnEnd::ModeQuestion;
                    break;
                }
                if (bit(kInserting)) pagAddRun(numbered);
                break;
            }
        }
        if (end != TurnEnd::ModeQuestion) {
            setBit(kKeepData, false);
            // Each LS has its own bit, counted from kLsExitSet: LS 1 sets bit 497.
            setBit(kLsExitSet + l->curls, true);
            if (bit(kKeyRead)) break;
            // In this mode the cycle starts its next turn without passing through modeHandler; a
            // cancel or an error still takes the normal way out.
            if (!bit(kSeqPrompt) && l->mode == 'c' && !bit(kCancel) && !bit(kErrorBit)) {
                pagCellSet(gotoRecord);
                continue;
            }
        }
        running = modeHandler(0) != 0;
    }
    if (reentry && baseNeighbours().guiModeOn && baseNeighbours().guiModeOn() && baseNeighbours().guiHints)
        baseNeighbours().guiHints(GH_FLUSH, "", 6);
    l->rowtab = savedRing;
}
