// The paging area's cells and numbered records (paging.h).
#include "kernel/srck/function/paging.h"

#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/sql.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/paging_records.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/function/field_pass_state.h"

using namespace zmlayout;

namespace {

// Places records in the cells of a page and reads, counts, moves and deletes them by a number held
// in the last part of the file's key. Most routines share the LS level record: pagrec is the
// record wanted and pagcnt the last number. Switch bits choose between records held by the cycle,
// an unnumbered sequential list and numbered reads. Numbered access writes the number into the key
// field, builds the key and then reads, in that order. The prompts at the end turn typed answers
// into pagrec and reccnt, using the same reads to check them.
enum : int { kErrorBit = 96, kEndOfData = 256, kFound = 258, kSequentialList = 309, kLastKnown = 316,
             kKeyRangeScan = 320, kHeldByCycle = 354, kSortKey = 371 };
constexpr int kTooManyRecords = 111;
constexpr int kModeKey = 23;  // stacked when a pass over the page, a delete or an add ends

LSL* lsl() {
    fnl* f = currentFnl();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}

// Selects the LS's first file; its FCB or null.
FCB* firstFile() {
    LSL* l = lsl();
    const Lscb* cb = l ? lsControlBlock(l->curls) : nullptr;
    // Callers rely on the side effect as well as on the answer: the file selected here becomes the
    // current one, on which the key and read calls work.
    if (!cb || !cb->primaryFile) return nullptr;
    return cycleSelectFile(cb->primaryFile);
}

// The number value of the paging key segment: the field of the file's last key part.
ZMNum* segmentValue(const FCB* fcb) {
    if (!fcb || fcb->nkpart == 0 || !fcb->kpart) return nullptr;
    // The first four bytes of a key part give its field, counted in two-byte units from datap.
    const unsigned char* p = fcb->kpart + (fcb->nkpart - 1) * kKeyPartBytes;
    uint32_t field;
    memcpy(&field, p, 4);
    return reinterpret_cast<ZMNum*>(currentFnl()->datap + 2 * size_t(field) + kSlotString);
}

// Record `n` by exact key: 1 found, 0 not.
int readNumber(FCB* fcb, int n) {
    ZMNum* v = segmentValue(fcb);
    if (!v) return 0;
    itoN(n, v);
    dioMakeKey();
    // A failed read also counts as not found, so a caller that must tell the two apart looks at
    // the error bit, as pagSearch does.
    return dioRead(0) >= 0 ? 1 : 0;
}

// An SQL file's numbers from `from` on are moved by `amount` in the database (the current key
// giving the numbered records' other key columns); false when the database did not take the
// move, which the records' reads and writes then make.
bool databaseShift(FCB* fcb, int from, int amount) {
    LSL* l = lsl();
    ZMNum* v = segmentValue(fcb);
    if (!l || !v || !isSqlKind(fcb->rcb.ftype)) return false;
    itoN(from, v);
    dioMakeKey();
    return qgSqlFileShift(fcb, from, fcb->nkpart, l->keywid, amount) != -1;
}

}  // namespace

// ---- geometry ------------------------------------------------------------------------------------

int pagAreaPosition(int byte, int extent) {
    if (byte == 0) return extent;
    // Bytes above the extent count back from it: 254 on an extent of 24 is 22.
    if (byte > extent) return byte + extent - 256;
    return byte;
}

int pagAcrossFor(int width, int step, int windowWidth, int screenWidth) {
    const int recordWidth = step > 0 ? step : windowWidth > 0 ? windowWidth : screenWidth;
    return recordWidth > 0 ? std::max(1, width / recordWidth) : 1;
}

void pagCell(int n, int firstColumn, int firstRow) {
    LSL* l = lsl();
    if (!l || n < 0) return;
    const int down = std::max<int>(1, l->recdown);
    // Records fill a column downwards before the next one starts. With recdown 5, recwidth 40 and
    // recrows 2, record 7 (counted from 0) lies 40 columns right and 4 rows down.
    const int column = l->recwidth * (n / down) + firstColumn;
    const int row = l->recrows * (n % down) + firstRow;
    l->rowoff = uint16_t((row & 0xFF) << 8 | (column & 0xFF));
}

int pagCells(int perPage) {
    const LSL* l = lsl();
    // Halves are rounded up: 5 records of width 3 give 15, thus 8.
    return l ? (perPage * l->keywid + 1) / 2 : 0;
}

// ---- numbered records ------------------------------------------------------------------------------

int pagLimit(int width) {
    static const int kLimits[] = {0, 9, 99, 999, 9999};
    return width >= 5 ? 65534 : kLimits[std::max(0, width)];
}

int pagKeyValue() {
    fnl* f = currentFnl();
    ZMNum* v = f ? segmentValue(f->fcbp) : nullptr;
    if (!v) return 0;
    const int n = Ntoi(v);
    // Kept for pagGet, which compares pagrec with it during a key range scan.
    f->fcbp->pagcount = n;
    return n;
}

void pagSetKey() {
    LSL* l = lsl();
    fnl* f = currentFnl();
    if (!l || !f || !f->fcbp) return;
    if (ZMNum* p = sysVarNum(SV_PSEQ)) itoN(l->pagrec, p);
    if (ZMNum* v = segmentValue(f->fcbp)) itoN(l->pagrec, v);
    dioMakeKey();
}

void pagGet() {
    LSL* l = lsl();
    fnl* f = currentFnl();
    if (!l || !f) return;
    fnlSetBit(*f, kFound, false);
    FCB* fcb = firstFile();
    if (!fcb) return;
    // The number 65535 and those above it are refused, except with a sort key or in a key range
    // scan that has not passed pagcount.
    if (l->pagrec >= 65535 && !fnlBit(*f, kSortKey) && (!fnlBit(*f, kKeyRangeScan) || l->pagrec > fcb->pagcount)) {
        ERRFunctionError(kTooManyRecords);
        return;
    }
    if (fnlBit(*f, kHeldByCycle)) {
        // The cycle holds the records: the first srtcnt exist.
        if (l->pagrec >= 1 && l->pagrec <= l->srtcnt) {
            // A number outside 1 to srtcnt leaves the found bit clear, as it was set on entry.
            fnlSetBit(*f, kFound, true);
            pagRowStore();
        }
        return;
    }
    if (fnlBit(*f, kSequentialList)) {
        pagRead(0);
    } else {
        // Records are numbered without gaps: each is read by its number, also while a page fills.
        pagSetKey();
        if (dioRead(0) >= 0) {
            fnlSetBit(*f, kFound, true);
            pagRowStore();
        }
    }
    if (fnlBit(*f, kFound)) fcb->rcb.rflags |= RFLAGS_FOUND;
}

int pagSearch(int from, int width) {
    fnl* f = currentFnl();
    FCB* fcb = f ? f->fcbp : nullptr;
    // The search needs numbers without gaps and takes `from` as existing without reading it. The
    // last record always lies between lower and upper.
    int lower = std::max(0, from), upper = pagLimit(width);
    while (fcb && lower < upper) {
        // Rounding up makes each step shrink the range, even for two neighbours. With width 1 and
        // 6 records the probes are 5 (found), 8, 7 (both missing) and 6 (found), which ends at 6.
        const int mid = lower + (upper - lower) / 2 + 1;
        if (readNumber(fcb, mid)) lower = mid;
        else upper = mid - 1;
        // After an error a missing answer proves nothing, so the search stops with the highest
        // number found so far.
        if (fnlBit(*f, kErrorBit)) {
            fnlSetBit(*f, kEndOfData, true);
            break;
        }
    }
    return lower;
}

void pagFindLast() {
    LSL* l = lsl();
    fnl* f = currentFnl();
    // The current file must already be selected, as this works on fcbp and not on the LS's first
    // file.
    if (!l || !f || fnlBit(*f, kLastKnown)) return;
    FCB* fcb = f->fcbp;
    if (!fcb) return;
    const int saved = l->pagrec;
    if (fnlBit(*f, kHeldByCycle)) {
        l->pagcnt = l->srtcnt;  // the records the cycle holds
        fnlSetBit(*f, kLastKnown, true);
        return;
    }
    if (fnlBit(*f, kSequentialList)) {
        // Without numbers: read forward through the ring as far as a list can go.
        l->pagrec = 65534;
        pagRead(1);
        l->pagrec = saved;
        fnlSetBit(*f, kLastKnown, true);
        return;
    }
    int last = 0;
    // Record 1 is tried first, so an empty list costs one read instead of a whole search.
    if (readNumber(fcb, 1)) last = pagSearch(0, l->keywid);
    fcb->pagcount = last;
    l->pagcnt = last;
    l->pagrec = saved;
    fnlSetBit(*f, kLastKnown, true);
}

int pagMoveRec(int from, int to) {
    fnl* f = currentFnl();
    FCB* fcb = f ? f->fcbp : nullptr;
    // The read has to come first: it brings in the record and also sets the key field to `from`.
    // The record under the old number is not deleted here.
    if (!fcb || !readNumber(fcb, from)) return -1;
    if (ZMNum* v = segmentValue(fcb)) itoN(to, v);
    dioMakeKey();
    DioState& dio = fileLayer().dio;
    const bool wrtflag = dio.wrtflag;
    dio.wrtflag = true;  // under the new number: added, or replacing the record there
    const int rc = dioWrite();
    dio.wrtflag = wrtflag;
    return rc >= 0 ? 0 : -1;
}

void pagShiftUp() {
    LSL* l = lsl();
    if (!l || !firstFile()) return;
    int gap = std::max(1, int(l->shiftcnt));
    const int limit = l->pagmax > 0 ? l->pagmax : pagLimit(l->keywid);
    if (l->pagcnt + gap > limit) {
        ERRFunctionError(kTooManyRecords);
        gap = limit - l->pagcnt;
        if (gap <= 0) return;
    }
    if (!databaseShift(firstFile(), std::max(1, int(l->inspos)), gap))
        for (int n = l->pagcnt; n >= l->inspos && n >= 1; --n) pagMoveRec(n, n + gap);
    l->pagcnt += gap;
}

void pagShiftDown() {
    LSL* l = lsl();
    if (!l || !firstFile() || l->shiftcnt <= 0) return;
    const int gap = l->shiftcnt;
    const int tail = l->pagcnt - std::max(l->shiftfrom - 1, l->pagcnt - gap);
    if (databaseShift(firstFile(), l->shiftfrom, -gap)) {
        // The database dropped the records in the gap and moved the rest down.
        l->pagcnt = std::max(0, l->pagcnt - std::max(0, tail));
        return;
    }
    for (int n = l->shiftfrom + gap; n <= l->pagcnt; ++n) pagMoveRec(n, n - gap);
    // The numbers at the end keep the copies of the records moved down (or nothing): gone.
    pagDeleteTail(tail);
}

void pagDeleteTail(int n) {
    LSL* l = lsl();
    FCB* fcb = firstFile();
    if (!l || !fcb) return;
    for (; n > 0 && l->pagcnt > 0; --n) {
        // The read makes the record current for the delete. A number without a record is still
        // counted off.
        if (readNumber(fcb, l->pagcnt)) dioDelete(0);
        --l->pagcnt;
    }
}

void pagShiftEnd() {
    LSL* l = lsl();
    fnl* f = currentFnl();
    if (!l || !f) return;
    const int known = l->pagcnt;
    l->pagcnt = std::max(0, l->shiftfrom - 1);
    fnlSetBit(*f, kLastKnown, true);
    const int keep = l->pagcnt;
    // pagDeleteTail counts down from pagcnt, so the old count is put back for it. With 10 records
    // and shiftfrom 4, it deletes 10 down to 4 and 3 remain.
    l->pagcnt = known;
    pagDeleteTail(known - keep);
    l->pagcnt = keep;
}

// ---- the record-number prompt ----------------------------------------------------------------------

namespace {

// kSequential is the same bit as kSequentialList above.
enum : int { kCancelBit = 280, kCrtBit3 = 283, kCrtBit7 = 287, kInserting = 308, kSequential = 309,
             kKeepPosition = 315 };

// The digits of the answer read into inptxt: its number, 0 without digits.
int answerNumber() {
    const fnl& f = *currentFnl();
    // inptxt holds the answer as a string of the input's capacity, inplen its length.
    const ZMStr* answer = reinterpret_cast<const ZMStr*>(f.inptxt);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(strText(answer));
    const int length = std::min<int>(f.inplen, strLength(answer));
    int n = 0;
    bool digits = false;
    for (int i = 0; text && i < length; ++i) {
        const unsigned char c = text[i];
        if (c == ' ') continue;
        // One other character voids the whole answer, while blanks are skipped even between
        // digits.
        if (c < '0' || c > '9') return 0;
        digits = true;
        // The cap keeps a long row of digits from overflowing the int.
        n = std::min(n * 10 + (c - '0'), 999999);
    }
    return digits ? n : 0;
}

void clearCrtbits(fnl& f) {
    for (int b = kCancelBit; b <= kCrtBit7; ++b) fnlSetBit(f, b, false);
}

}  // namespace

int pagAskSeq(const ZMStr& prompt, int length, int column) {
    fnl& f = *currentFnl();
    // Bits left by an earlier input would otherwise be taken for this answer's cancel or key.
    clearCrtbits(f);
    f.inplen = 0;
    inprompt(prompt, std::max(1, length), column);
    if (fnlBit(f, kCancelBit)) return -1;
    fieldpass::takeFieldInput();  // the answer's bytes as the string answerNumber reads
    return answerNumber();
}

int pagAskSeqLoop(int column) {
    fnl& f = *currentFnl();
    ZMStrBuffer<2> none;
    for (;;) {
        const int n = pagAskSeq(*none.get(), 5, column);
        if (n < 0) return -1;
        if (n > 0) return n;
        // An empty answer or bit 287 means 1; a typed zero or text without a number asks again.
        if (f.inplen == 0 || fnlBit(f, kCrtBit7)) return 1;
    }
}

int pagSeqPrompt(const ZMStr& prompt, int column) {
    LSL* l = lsl();
    fnl* level = currentFnl();
    if (!l || !level) return 1;
    fnl& f = *level;
    fnlSetBit(f, kKeepPosition, true);
    const bool inserting = fnlBit(f, kInserting);
    const int answerColumn = column + strLength(&prompt) + 5;
    int n = 0;
    for (;;) {
        n = pagAskSeq(prompt, l->keywid ? l->keywid : 1, column);
        if (n < 0) return 1;
        if (fnlBit(f, kCrtBit7)) n = l->spend + 1;
        // While inserting, 0 is accepted, which is also what an empty answer gives; otherwise the
        // prompt repeats until the number is at least 1.
        if (n >= (inserting ? 0 : 1)) break;
    }
    l->pagrec = n;
    if (n > l->pagcnt) {
        // Unless the last record is known, the record may exist all the same.
        bool exists = false;
        if (!fnlBit(f, kLastKnown)) {
            pagGet();
            exists = fnlBit(f, kFound);
            // pagrec is set again in case the read moved it. pagGet has also selected the file
            // that pagFindLast needs.
            l->pagrec = n;
            if (!exists) pagFindLast();
        }
        if (!exists) {
            // A number past the end falls back to the last record, and bit 283 records that this
            // happened.
            l->pagrec = l->pagcnt;
            fnlSetBit(f, kCrtBit3, true);
            fnlSetBit(f, kKeepPosition, false);
        }
    }
    if (l->dmode == 2 || (inserting && !fnlBit(f, kSequential))) {
        const int count = pagAskSeqLoop(answerColumn);
        if (count < 0) return 1;
        l->reccnt = count;
    }
    return 0;
}

bool pagDeleteConfirmed() {
    LSL* l = lsl();
    const Lscb* cb = l ? lsControlBlock(l->curls) : nullptr;
    constexpr uint16_t kConfirm = 0x0006;
    // Both bits must be set for the question to be asked; one alone deletes without it.
    if (!cb || (cb->object.flagWord & kConfirm) != kConfirm) return true;
    if (fieldpass::confirmDelete()) return true;
    fnkStackPush(kModeKey, 2);
    return false;
}

// ---- the cursor on the page ---------------------------------------------------------------------

namespace {
enum : int { kEditorOpen = 184, kPassRuns = 328, kPageInput = 330 };
}

void pagCancel() {
    fnl* f = currentFnl();
    if (!f) return;
    // Sets each of the three bits against what pagPending tests, so that it answers 0 from here
    // on.
    fnlSetBit(*f, kEditorOpen, false);
    fnlSetBit(*f, kPageInput, false);
    fnlSetBit(*f, kPassRuns, true);
}

int pagPending(int start) {
    const fnl* f = currentFnl();
    return f && start > 0 && fnlBit(*f, kEditorOpen) && fnlBit(*f, kPageInput) && !fnlBit(*f, kPassRuns) ? 1 : 0;
}

void pagGoto(int& gotoRecord) {
    LSL* l = lsl();
    // A request for a record off the current page stays in gotoRecord for a later call; 0 means
    // there is none.
    if (!l || gotoRecord == 0 || gotoRecord < l->spseq || gotoRecord > l->spend) return;
    l->pagrec = gotoRecord;
    gotoRecord = 0;
}
