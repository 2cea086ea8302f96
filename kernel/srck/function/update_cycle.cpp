// The record cycle and the update cycle's control breaks (update_cycle.h).
#include "kernel/srck/function/update_cycle.h"

#include <string.h>

#include <algorithm>
#include <string>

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
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/cycle_seams.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/execpoint.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_cycle.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/values/num_arith.h"

using namespace cycle;
using namespace zmlayout;

// Runs one LS as a loop over the records of its primary file: read a record, close the groups it
// ends, unpack it, do its lookups, open new groups, process its fields, then pass a commit point.
// The report and update cycles share this loop and differ only where a flag picks the report
// routines. Steps communicate through switch bits and LSL bytes rather than return values, so the
// order in which these are set and cleared matters. Raw record bytes are saved around a break
// check, because the check loads the previous group's last record into the same buffer and fields.
struct RecordSave {
    RecordSave* next;
    int length;
    // The array runs on past the struct; saveRecord allocates the node with room for length bytes.
    unsigned char bytes[1];
};

namespace {

// Top of this thread's stack of saved records, newest first.
thread_local RecordSave* tSaves = nullptr;

// The primary file's records a running cycle keeps for its control breaks: the last record it
// processed (selected and through its lookups) and the one being processed now. A cycle that an
// embedded LS runs keeps its own, and the caller's come back when it ends.
struct CycleRecords {
    // Only a record that got through its lookups lands here, so a deselected record never stands
    // for a group.
    std::string last;     // the record that ends the current group
    std::string pending;  // the record being processed, until its lookups kept it
    bool any = false;     // a record was processed in this cycle
};
// Points at a local of the running runRecordCycle, and is null while this thread runs no cycle.
thread_local CycleRecords* tCycleRecords = nullptr;

constexpr int kErrorNoMemory = 900;

fnl& lvl() { return *currentFnl(); }
void point(int code) { threadContext().logicPoint = code; }

FCB* selectFile(int index) { return cycleSelectFile(index); }
// The access code depends on the current display mode. Code 3 leads to reads without a lock
// request under kNoScreen and to no twin handling.
int accessCode(const FCB* fcb) { return fcb->lsmode[displayMode()]; }

FCB* runHook(int index, int hook, int code) { return cycleRunHook(index, hook, code); }

void setCount(int n) {
    if (ZMNum* c = sysVarNum(SV_COUNT)) itoN(n, c);
}
void addCount() {
    if (ZMNum* c = sysVarNum(SV_COUNT)) ZMNumIncr(c);
}
void setRetryCount(int n) { cycleSetRetryCount(n); }

// The slot at a displacement + 1 (16-bit words from datap), its value behind the header.
unsigned char* valueAtDisp1(int32_t disp1) {
    if (disp1 <= 0) return nullptr;
    return reinterpret_cast<unsigned char*>(lvl().datap) + 2 * size_t(disp1 - 1) + kSlotString;
}
// The value of a translated field position (16-bit words from datap).
unsigned char* valueAtPos(uint32_t pos) {
    if (pos & 0x80000000u) return nullptr;
    return reinterpret_cast<unsigned char*>(lvl().datap) + 2 * size_t(pos) + kSlotString;
}
// The low two bits give the kind of value: 0 is taken as a string for breaks and 3 as a number for
// totals. No position also yields 0, so callers check the value pointer as well.
uint16_t headerAtPos(uint32_t pos) {
    uint16_t h = 0;
    if (!(pos & 0x80000000u)) memcpy(&h, reinterpret_cast<unsigned char*>(lvl().datap) + 2 * size_t(pos), 2);
    return h;
}

// The length is a 16-bit number at byte 2 of the record buffer, copied with memcpy so that
// alignment does not matter. Without a buffer it is 0.
int16_t recordLength() {
    int16_t n = 0;
    if (fileLayer().rcdbuf) memcpy(&n, fileLayer().rcdbuf + 2, 2);
    return n;
}
void setRecordLength(int n) {
    const int16_t v = int16_t(n);
    if (fileLayer().rcdbuf) memcpy(fileLayer().rcdbuf + 2, &v, 2);
}

// Finding no record counts as a normal end, so readNextRecord does not raise the error bit for it.
bool endOfFile(int filerrno) { return filerrno == FS_EENDOFFILE || filerrno == FS_ENOTFOUND; }

// The part of `text` (length `n`) from 1-based `start` for `length` bytes, cut to the text.
BreakPart cut(const unsigned char* text, int n, int start, int length) {
    BreakPart p;
    if (!text || start < 1 || length < 1 || start > n) return p;
    p.text = text + (start - 1);
    p.length = std::min(length, n - (start - 1));
    return p;
}

// Compares two parts, the shorter padded with blanks.
bool samePart(const BreakPart& a, const unsigned char* b, int bn) {
    const int n = std::max(a.length, bn);
    for (int i = 0; i < n; ++i) {
        const unsigned char x = i < a.length ? a.text[i] : ' ';
        const unsigned char y = i < bn ? b[i] : ' ';
        if (x != y) return false;
    }
    return true;
}

// The level's field start within the value it is compared in: the primary key when the break
// element is one of its parts, else the element's own value (the loader moved the start of an
// element of the sort description to its place there; it is moved back here).
int sortOffset(const RptCtl* e) {
    const Lscb* cb = lsSpec();
    if (!cb || !cb->rcbOff) return 0;
    const auto* rcb = reinterpret_cast<const RptCb*>(reinterpret_cast<const char*>(fnspec().lstab) + 2 * cb->rcbOff);
    const auto* part = reinterpret_cast<const uint32_t*>(rcb + 1);
    for (int p = 0; p < rcb->nparts; ++p) {
        const int words = (part[0] & 0x80000000u) ? 2 : 1;
        if (part[0] == e->pos[0]) return int(part[words] >> 8 & 0xFF) - 1;
        part += words + 1;
    }
    return 0;
}

bool sqlPrimary() {
    const Lscb* cb = lsSpec();
    const FCB* p = cb && cb->primaryFile ? fcbAt(cb->primaryFile) : nullptr;
    return p && isSqlKind(p->rcb.ftype);
}

// The number of total fields of the current LS (fields with the accumulate flag).
int totalFieldCount() {
    const Lscb* cb = lsSpec();
    if (!cb || !cb->cbtotd) return 0;
    int n = 0;
    const int last = std::min<int>(lsLastField(cb), fnspec().nflds);
    for (int i = std::max(1, lsFirstField(cb)); i <= last; ++i)
        if (const FldSpec* fs = fieldSpec(i); fs && (fs->flags[0] & 0x08)) ++n;
    return n;
}

// A row has 3 + levels words of 4 bytes: word 0 is the slot above the highest level, words 1 to
// levels run from the highest level down to level 1, and word 1 + levels is the field number. With
// 2 levels, level 2 is word 1 and level 1 is word 2. Callers must have a nonzero cbtotd, which
// totalFieldCount ensures by returning 0 otherwise.
int32_t tableWord(int entry, int word, int levels) {
    int32_t w = 0;
    const char* at = lvl().datap + 2 * int64_t(lsSpec()->cbtotd) + 4 * int64_t(entry * (3 + levels) + word);
    memcpy(&w, at, 4);
    return w;
}

}  // namespace

// Finds the current level's total for a total field while a break runs, and returns null in all
// other cases. The match is by address, so the caller must pass the field's own value in the data
// area, not a copy. After rollTotals has handled the level, the total found is already zero.
const ZMNum* cycleVerticalTotal(const unsigned char* variable) {
    const Lscb* cb = lsSpec();
    const int level = cycleBreakLevel(), levels = lsBreakLevels(cb);
    // The break code sets the level's own bit 373 (bit() would read the LS option of that number).
    const bool breakRunning = fnlBit(lvl(), kBreakRunning);
    if (!breakRunning || !cb || !cb->cbtotd || level < 1 || level > levels || !variable) return nullptr;
    const int entries = totalFieldCount();
    for (int k = 0; k < entries; ++k) {
        const FldSpec* fs = fieldSpec(tableWord(k, 1 + levels, levels));
        if (fs && valueAtPos(fs->pos[0]) == variable)
            return reinterpret_cast<const ZMNum*>(valueAtDisp1(tableWord(k, 1 + levels - level, levels)));
    }
    return nullptr;
}

namespace {

// The update cycle's print of a break total.
void printTotalLine(int field, const unsigned char* text, int length) {
    repPutTotal(field, std::string(reinterpret_cast<const char*>(text), size_t(length)));
}

// The fields of one record: their logic, their print and their totals.
void processFields(bool report, bool output) {
    fnl& f = lvl();
    const Lscb* cb = lsSpec();
    const bool xml = output && repOutputMode() == 2;
    // A nonzero last-field byte in the LSL overrides the LS's own last field.
    const int last = lslByte(lsl(), kLslLastField) ? lslByte(lsl(), kLslLastField) : lsLastField(cb);
    for (int n = std::max(1, lsFirstField(cb)); n <= last; ++n) {
        f.curfld = int16_t(n);
        const FldSpec* fs = fieldSpec(n);
        if (!fs) continue;
        // The field's three flag words become switch bits 400 to 447.
        memcpy(f.bits + FieldFlagsCurrent::kFieldFlagByte, fs->flags, 6);
        // This comes before the output test, so an embedded LS runs even in a cycle without
        // output. If it moved curfld past the last field, the record is finished.
        if (fs->calledLs) {
            lscall(fs->calledLs);
            if (f.curfld > last) break;
            if (f.curfld > n) n = f.curfld;
            continue;
        }
        if (!output) continue;
        setLslWord(lsl(), kLslFieldNumber, n);
        if (fs->flags[2] & 0x08) continue;
        // The record layout is put out just before the first field that gets this far, not at the
        // start of the record. A set top bit in the field's line keeps the flag on, so the next
        // field puts the layout out again.
        if (!report && bit(kPrintFormat) && lsRecordFormat(cb)) {
            repOutFormat(lsRecordFormat(cb));
            if (!(fs->line & 0x80)) setBit(kPrintFormat, false);
        }
        if (report) setBit(kFieldMoved, false);
        point(EP_FieldLostFocus.code);
        logic(fs->value2);
        if (monitorActive()) zanDbgCheckBreak(kExecFieldEvent, fs);
        if (f.curfld != n) {
            // The field's logic called an embedded LS: the field is not printed.
            if (report) rptFieldMoved(fs);
            if (f.curfld > n) n = f.curfld;
            continue;
        }
        if (!bit(kNoFieldPrint)) {
            if (report) rptRecordField();
            else if (xml) repFieldOut(n);
            else repPutFieldValue(n);
        }
        // Adds after the field's logic, so the total takes the value that logic left. A field
        // hidden by kNoFieldPrint is still added, but the header must mark the slot as a number.
        if ((fs->flags[0] & 0x08) && fs->value32 > 0) {
            ZMNum* total = reinterpret_cast<ZMNum*>(valueAtDisp1(fs->value32));
            const ZMNum* value = reinterpret_cast<const ZMNum*>(valueAtPos(fs->pos[0]));
            if (total && value && (headerAtPos(fs->pos[0]) & 3) == 3) ZMNumAdd(total, value);
        }
    }
}

}  // namespace

// ---- the record save list -----------------------------------------------------------------------

RecordSave* saveRecord(const unsigned char* area, int length) {
    if (length < 0) length = 0;
    auto* node = static_cast<RecordSave*>(baseAlloc(sizeof(RecordSave) + size_t(length)));
    if (!node) return nullptr;
    node->length = length;
    if (length) memcpy(node->bytes, area, size_t(length));
    node->next = tSaves;
    tSaves = node;
    return node;
}

// Also drops each save made after this one: with C, B and A on the stack, restoring B frees C,
// copies B back and leaves A on top. The area must have room for the saved length, which is
// returned so the caller can set the record length again.
int restoreRecord(unsigned char* area, RecordSave* node) {
    bool known = false;
    // The pointer is looked up before it is used, so a node already freed gives -1 instead of
    // being read or emptying the stack.
    for (RecordSave* s = tSaves; s; s = s->next) known = known || s == node;
    if (!node || !known) return -1;
    while (tSaves != node) {
        RecordSave* s = tSaves;
        tSaves = s->next;
        baseFree(s);
    }
    const int length = node->length;
    if (length) memcpy(area, node->bytes, size_t(length));
    tSaves = node->next;
    baseFree(node);
    return length;
}

void releaseRecordSaves() {
    while (tSaves) {
        RecordSave* s = tSaves;
        tSaves = s->next;
        baseFree(s);
    }
}

// ---- control breaks -------------------------------------------------------------------------------

RptCtl* breakSpec(int level) {
    const Lscb* cb = lsSpec();
    if (!cb || level < 1 || level > cb->nrptctl || !cb->rptIndexOff) return nullptr;
    const auto* index = reinterpret_cast<const uint16_t*>(fnspec().lstab) + cb->rptIndexOff;
    return reinterpret_cast<RptCtl*>(reinterpret_cast<char*>(fnspec().lstab) + 2 * int64_t(index[level - 1]));
}

// Copies the level's flags into the switch byte at kBreakFlags, or clears it when the level has no
// spec. The byte holds one level at a time, and findBreakLevel leaves there whichever level it
// tried last, so a caller working on a level must make it current again.
RptCtl* makeBreakCurrent(int level) {
    RptCtl* e = breakSpec(level);
    if (fnl* f = currentFnl()) f->bits[kBreakFlags / 8] = e ? e->flags : 0;
    return e;
}

// The part points into the live key or data area and is good only until that changes. With flag
// 0x40 and a key offset the text comes from the primary file's key, otherwise from the element's
// value. Positions 3 to 7 make a length of 5.
BreakPart cbFieldAddr(int level) {
    const RptCtl* e = breakSpec(level);
    if (!e) return {};
    const int length = int(e->epos) - int(e->spos) + 1;
    if (e->flags & 0x40 && e->keyOffset > 0) {
        const Lscb* cb = lsSpec();
        const FCB* p = cb && cb->primaryFile ? fcbAt(cb->primaryFile) : nullptr;
        if (!p) return {};
        const auto* key = reinterpret_cast<const ZMStr*>(p->fkey);
        return cut(reinterpret_cast<const unsigned char*>(strText(key)), strLength(key), e->spos, length);
    }
    const unsigned char* value = valueAtPos(e->pos[0]);
    if (!value) return {};
    const int start = int(e->spos) - sortOffset(e);
    if ((headerAtPos(e->pos[0]) & 3) != 0) return {};  // only string elements break by their text
    const auto* s = reinterpret_cast<const ZMStr*>(value);
    return cut(reinterpret_cast<const unsigned char*>(strText(s)), strLength(s), start, length);
}

// Compares from the highest level down, because a change in an outer group also ends the groups
// inside it. If levels 2 and 1 both differ, the answer is 2 and the caller closes 1 and 2. A level
// without a slot for its kept value is passed over, and 0 means no break.
int findBreakLevel() {
    const int levels = lsBreakLevels(lsSpec());
    for (int level = levels; level >= 1; --level) {
        const RptCtl* e = makeBreakCurrent(level);
        if (!e) continue;
        const BreakPart part = cbFieldAddr(level);
        const auto* kept = reinterpret_cast<const ZMStr*>(valueAtDisp1(e->prevDisp));
        if (!kept) continue;
        if (!samePart(part, reinterpret_cast<const unsigned char*>(strText(kept)), strLength(kept))) return level;
    }
    return 0;
}

// Must run after the break check, which compares against these values. Levels above upTo did not
// change and need no store; upTo 0 stores nothing, and a level without text keeps an empty string.
void keepBreakValues(int upTo) {
    for (int level = std::min(upTo, lsBreakLevels(lsSpec())); level >= 1; --level) {
        const RptCtl* e = breakSpec(level);
        if (!e) continue;
        auto* kept = reinterpret_cast<ZMStr*>(valueAtDisp1(e->prevDisp));
        if (!kept) continue;
        const BreakPart part = cbFieldAddr(level);
        ZMStrAssignN(kept, reinterpret_cast<const char*>(part.text), part.text ? part.length : 0);
    }
}

// A total formatted as its field: by the field's edit attributes when it has them (its mask, or the
// implicit mask of its digits and decimals), else in its display form, a zero total as "0".
std::string totalText(const FldSpec* fs, const ZMNum* total) {
    if (fs->flags[1] & 0x04) {
        fnl& f = lvl();
        // Puts the caller's field spec back on each way out, including an exception thrown while
        // editing.
        struct Restore {
            fnl& f;
            void* spec;
            ~Restore() { f.fldspec = spec; }
        } restore{f, f.fldspec};
        FieldFlagsCurrent flags(f, fs);
        f.fldspec = const_cast<FldSpec*>(fs);
        // The edited text is copied into a string before the field spec and flags go back. Without
        // an edited text the plain number form below is used.
        if (const ZMStr* edited = fldEditText(reinterpret_cast<const unsigned char*>(total), 3))
            return std::string(strText(edited), size_t(strLength(edited)));
    }
    ZMStrBuffer<40> text;
    Ntos(total, text.get());
    if (strLength(text.get()) == 0) return "0";
    return std::string(strText(text.get()), size_t(strLength(text.get())));
}

// Must be called from the lowest level upward: each level's total is added to the next one before
// it is cleared. If level 1 holds 30, level 2 gains 30, 30 is printed and level 1 goes back to 0.
// The passing up and clearing also happen when nothing is printed.
void rollTotals(int level, bool print, void (*printTotal)(int field, const unsigned char* text, int length)) {
    const int levels = lsBreakLevels(lsSpec());
    const int entries = totalFieldCount();
    for (int k = 0; k < entries; ++k) {
        ZMNum* mine = reinterpret_cast<ZMNum*>(valueAtDisp1(tableWord(k, 1 + levels - level, levels)));
        if (!mine) continue;
        // With 2 levels, level 1 passes its total to word 1, the slot of level 2, and level 2
        // passes its own to word 0.
        const int32_t next = level < levels ? tableWord(k, levels - level, levels) : tableWord(k, 0, levels);
        if (ZMNum* up = reinterpret_cast<ZMNum*>(valueAtDisp1(next))) ZMNumAdd(up, mine);
        const int field = tableWord(k, 1 + levels, levels);
        const FldSpec* fs = fieldSpec(field);
        if (print && fs && !(fs->flags[0] & 0x02) && printTotal) {
            const std::string text = totalText(fs, mine);
            printTotal(field, reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
        }
        // Comes last, since the text above is made from this same slot; the next group then starts
        // from zero.
        itoN(0, mine);
    }
}

namespace {
// Copies whatever the buffer holds now, so it must be called before a lookup or a swap overwrites
// it. The length is limited to the buffer's capacity.
std::string primaryRecord() {
    const unsigned char* area = rcdbufRecord();
    const int n = recordLength();
    if (!area || n <= 0) return {};
    return std::string(reinterpret_cast<const char*>(area), size_t(std::min(n, rcdbufCapacity())));
}

// Puts `bytes` into the record buffer as the primary file's record and unpacks it into its fields.
void unpackPrimary(const std::string& bytes) {
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    if (!first || !selectFile(first)) return;
    unsigned char* area = rcdbufRecord();
    if (!area) return;
    const size_t n = std::min(bytes.size(), size_t(rcdbufCapacity()));
    if (n) memcpy(area, bytes.data(), n);
    setRecordLength(int(n));
    dioDblock();
}
}  // namespace

// Keeps a group from being closed twice when no record was processed in between. If level 1 was
// closed, the following records were all deselected and level 2 now breaks, only level 2 runs; if
// level 1 breaks again, the range starts at 2 and is empty. End of data in a cycle that processed
// no record still runs from level 1.
int breakRangeStart(int found) {
    LSL* l = lsl();
    const int closed = lslByte(l, kLslBreakFirst);
    const bool processed = bit(kRecordProcessed);
    const bool none = !tCycleRecords || !tCycleRecords->any;
    const int from = (processed || (bit(kEndOfData) && none)) ? 1 : closed + 1;
    // After a processed record the mark starts afresh at found; otherwise it only rises, so a low
    // break cannot reopen a higher level already closed.
    setLslByte(l, kLslBreakFirst, processed ? found : std::max(closed, found));
    setBit(kRecordProcessed, false);
    return from;
}

// Break logic, lookups and layouts must see the group that ends, while the buffer already holds
// the record that starts the next one. The new record is therefore copied out before the last
// processed record is unpacked over it. At end of data there is no new record to keep.
EndingGroup::EndingGroup(bool closing) {
    const CycleRecords* r = tCycleRecords;
    if (!closing || !r || !r->any) return;
    keepRead_ = !bit(kEndOfData);
    if (keepRead_) read_ = primaryRecord();
    unpackPrimary(r->last);
    swapped_ = true;
}

// Does nothing if no swap was made or if it was called before. At end of data the last processed
// record stays in the fields.
void EndingGroup::back() {
    if (swapped_ && keepRead_) unpackPrimary(read_);
    swapped_ = false;
}

// The bus check runs only when comcheck returns zero for this point.
void cycleCommitPoint(int commitPoint) {
    if (!comcheck(commitPoint)) cycleBusCheck();
}

// Returns the highest level that broke, or 0. The levels from breakRangeStart up to it are closed
// from the inside out, so that totals have rolled up before an outer level prints its own.
int cbCheck() {
    fnl& f = lvl();
    const Lscb* cb = lsSpec();
    const int levels = lsBreakLevels(cb);
    char* const nextap = f.nextap;
    int found = levels;
    // At end of data there is nothing to compare and all levels count as broken.
    if (!bit(kEndOfData)) {
        if (sqlPrimary()) sqlCompareMode(fcbAt(cb->primaryFile));
        found = findBreakLevel();
        if (!found) {
            setBit(kBreakRunning, false);
            setBit(kDeselect, false);
            f.nextap = nextap;
            return 0;
        }
    }
    setBit(kBreakRunning);
    const int from = breakRangeStart(found);
    // The lookups made for the ending group can change this bit, so it is put back for the new
    // record afterwards.
    const bool kept = bit(kFound);
    const bool output = !bit(kNoReport);
    int highestHeading = 0;
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    EndingGroup group(from <= found);
    for (int level = from; level <= found; ++level) {
        const RptCtl* e = makeBreakCurrent(level);
        if (!e) continue;
        cycleBreakLevel() = level;
        f.curfld = 0;
        // Headings are only noted here. They wait for cbNextAll, because the record just read may
        // still be deselected and must not open a group.
        if (e->byte1) highestHeading = level;
        monitorBreak(true, level);
        setBit(kDeselect, false);
        point(79);
        logic(e->value);
        // A plain deselect skips the level's lookups, layouts and closing logic. A file deselect
        // skips only the lookups, and the level is still put out.
        bool deselected = bit(kDeselect) && !bit(kFileDeselect);
        bool afterDone = false;
        if (!deselected) {
            if (bit(kFileDeselect)) {
                point(93);
                monitorFileEvent(1);
            } else {
                cycleRead(first, end, 0);
                deselected = bit(kDeselect);
            }
        }
        if (!deselected) {
            if (!output) {
                point(80);
                logic(e->values[0]);
                writeAll();
                afterDone = true;
            } else {
                if (repOutputMode() == 1) cycleMarkRecord();
                if (e->bytes[0]) repSkipLines(e->bytes[0]);
                if (e->format) repOutFormat(e->format);
            }
        }
        if (!afterDone) {
            // With kTotalsOfDeselected on, a deselected level still passes its totals up, but does
            // not print them.
            if (!deselected || bit(kTotalsOfDeselected))
                rollTotals(level, output && !deselected && bit(kBreakTotals), printTotalLine);
            if (!deselected) {
                if (e->bytes[1]) repSkipLines(e->bytes[1]);
                point(80);
                logic(e->values[0]);
                writeAll();
            }
        }
        setBit(kDeselect, false);
        cycleCommitPoint(CP_ITER_LSRU);
        monitorBreak(false, level);
    }
    // Must come before the return, since the caller then keeps the new record's break values.
    group.back();
    cycleBreakLevel() = 0;
    setBit(kFound, kept);
    // Written only when a closed level has a heading, so headings still waiting from an earlier
    // break are not lost.
    if (highestHeading) setLslByte(lsl(), kLslBreakSecond, highestHeading);
    setBit(kBreakRunning, false);
    setBit(kDeselect, false);
    f.nextap = nextap;
    return found;
}

// Opens the new groups from the outermost level inward, once a record has survived its lookups.
// Clearing the byte at the end makes the headings appear once per break. Deselecting in a level's
// logic leaves out that level's heading only.
void cbNextAll() {
    for (int level = lslByte(lsl(), kLslBreakSecond); level >= 1; --level) {
        const RptCtl* e = makeBreakCurrent(level);
        if (!e) continue;
        setBit(kDeselect, false);
        point(81);
        logic(e->values[1]);
        if (!bit(kDeselect) && e->byte1) repOutFormat(e->byte1);
    }
    setBit(kDeselect, false);
    setLslByte(lsl(), kLslBreakSecond, 0);
}

// ---- the record reader ----------------------------------------------------------------------------

void readNextRecord() {
    fnl& f = lvl();
    setBit(kRead, false);
    setBit(kDeselect, false);
    setBit(kFileDeselect, false);
    setRetryCount(0);
    const int index = f.curfil;
    FCB* fcb = f.fcbp;
    if (!fcb) {
        setBit(kEndOfData);
        return;
    }
    // A key read after the first pass reads nothing more, so its before-read logic is not run
    // again.
    if (!bit(kKeyRead) || bit(kFirstPass)) fcb = runHook(index, kHookBeforeRead, 51);
    const int code = accessCode(fcb);
    // Under kNoScreen the lock request follows the access code: none for code 3, and none for an
    // SQL file with code 0.
    if (bit(kNoScreen)) setBit(kLockRead, code != 3 && (!isSqlKind(fcb->rcb.ftype) || code != 0));
    int retries = 0;
    // The key of the record read last: a read again after a lock wait may position on it once more.
    const auto* lastKey = reinterpret_cast<const ZMStr*>(fcb->fkey);
    // Copied as text because the coming reads change the key in the FCB.
    const std::string previous(strText(lastKey), size_t(strLength(lastKey)));
    bool waited = false;
    for (;;) {
        setBit(kErrorBit, false);
        int rc = -1;
        FileLayerState& s = fileLayer();
        if (bit(kKeyRead)) {
            // A key read delivers one record at most; the second pass is its end.
            if (!bit(kFirstPass)) {
                setBit(kEndOfData);
                break;
            }
            if (bit(kLockRead)) s.dioflags |= DIOFLAGS_LOCKNEXT;
            if (strLength(reinterpret_cast<const ZMStr*>(fcb->fkey)) > 0) rc = dioRead(1);
            else if (code != 0) rc = dioReadStart(1);
            if (rc >= 0) fcb->rcb.rflags |= RFLAGS_FOUND;
        } else if (bit(kSorting)) {
            rc = sortRead();
            if (rc == -1) {
                setBit(kEndOfData);
                break;
            }
            if (rc < -1) {
                // A failed sort read: the cycle ends and the unit of work rolls back.
                setBit(kEndOfData);
                setBit(kRead);
                setBit(kCancel);
                levelJump(LevelJump::kFunctionExit, 1);
            }
        } else {
            // The cycle waits for a locked record itself, with the file's lock logic.
            if (bit(kLockRead)) s.dioflags |= DIOFLAGS_LOCKNEXT;
            s.dioflags |= DIOFLAGS_NOWAIT;
            rc = bit(kFirstRead) ? dioReadStart(1) : dioReadNext(1);
            if (rc < 0 && s.filerrno == FS_ELOCKED && bit(kKeyedRead) && !bit(kFirstRead)) {
                s.dioflags |= DIOFLAGS_LOCKNEXT | DIOFLAGS_NOWAIT;
                rc = dioReadStart(1);
            }
        }
        fcb = selectFile(index);
        if (rc >= 0) {
            const auto* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
            if (waited && !bit(kKeyRead) && !bit(kSorting) &&
                std::string(strText(key), size_t(strLength(key))) == previous) {
                waited = false;
                continue;  // the record before the locked one again: read on
            }
            break;
        }
        if (s.filerrno == FS_ELOCKED) {
            waited = true;
            // The lock logic may choose to pass the record over. If it does not, or is switched
            // off, the cycle waits and tries again.
            if (!bit(kSkipLockHandling)) {
                setBit(kLockSkip, false);
                fcb = runHook(index, kHookLock, 57);
                if (bit(kLockSkip) || bit(kFileDeselect)) {
                    if (bit(kFileDeselect)) {
                        point(93);
                        monitorFileEvent(1);
                        setBit(kFileDeselect, false);
                    }
                    setBit(kLockSkip, false);
                    // The locked record was the only one wanted, so skipping it ends the cycle.
                    if (bit(kKeyRead)) {
                        setBit(kEndOfData);
                        break;
                    }
                    // Past the locked record: it is read once without a lock, and left.
                    s.dioflags &= uint8_t(~DIOFLAGS_LOCKNEXT);
                    const int passed = bit(kFirstRead) ? dioReadStart(1) : dioReadNext(1);
                    fcb = selectFile(index);
                    // Without this the next turn would start the range again and meet the same
                    // locked record.
                    setBit(kFirstRead, false);
                    // A record that is still locked counts as passed; other failures end the
                    // cycle, with the error bit unless it was just the end of the file.
                    if (passed < 0 && s.filerrno != FS_ELOCKED) {
                        if (!endOfFile(s.filerrno)) setBit(kErrorBit);
                        setBit(kEndOfData);
                        break;
                    }
                    continue;
                }
            }
            if (!cycleLockWait(fcb)) {
                setBit(kErrorBit);
                setBit(kEndOfData);
                break;
            }
            // A stop or interrupt request ends the wait (the lock-wait routine alone would repeat it
            // for ever in a bus session).
            intchk();
            // The number of retries is stored for the next run of the lock logic.
            setRetryCount(++retries);
            setBit(kLockRead);
            continue;
        }
        if (!endOfFile(s.filerrno)) setBit(kErrorBit);
        setBit(kEndOfData);
        break;
    }
    setBit(kRead);
    setBit(kLockRead, false);
    // An error cancels and leaves kFirstRead set. Otherwise the next sequential read continues
    // instead of starting again.
    if (bit(kErrorBit)) {
        setBit(kCancel);
        setBit(kEod, false);
    } else {
        setBit(kFirstRead, false);
    }
}

// ---- the cycle ---------------------------------------------------------------------------------------

namespace {

// The record copy of a control-break check; no memory ends the function.
RecordSave* keepRecord() {
    RecordSave* node = saveRecord(rcdbufRecord(), recordLength());
    if (!node) {
        ERRSysError(kErrorNoMemory, "");
        setBit(kCancel);
        levelJump(LevelJump::kFunctionExit, 1);
    }
    return node;
}

int checkBreaks(bool report) { return report ? rptBreakCheck() : cbCheck(); }

std::string cycleName() {
    const fnl* f = currentFnl();
    if (!f || !f->cfunp) return "";
    return std::string(strText(f->cfunp), size_t(strLength(f->cfunp)));
}

// Frees the saves on each way out of the cycle, a level jump included.
struct SavesOwner {
    ~SavesOwner() { releaseRecordSaves(); }
};

}  // namespace

// Both kinds of cycle run here. A jump to the LS's level ends the loop but still runs the closing
// steps and the exit logic; other jumps leave the function.
void runRecordCycle(bool report) {
    fnl& f = lvl();
    const bool output = !bit(kNoReport);
    profCycleStart(cycleName().c_str(), output);
    char* const sp = f.sp;
    char* const nextap = f.nextap;
    unsigned char* const args = f.lgcargs;
    const SavesOwner saves;
    CycleRecords records;
    // Declared after records, so it is destroyed first and the shared pointer never outlives the
    // object it points at.
    struct RecordsOwner {
        CycleRecords* caller = tCycleRecords;
        ~RecordsOwner() { tCycleRecords = caller; }
    } recordsOwner;
    tCycleRecords = &records;
    int first = 0, end = 0, levels = 0;
    bool endOfDataChecked = false;
    bool xml = false;
    int heading = 0;
    try {
        JumpPoint lsPoint(LevelJump::kLsLevel);
        setBit(kCycleState, false);
        setls(currentLs() > 0 ? currentLs() : 1);
        const Lscb* cb = lsSpec();
        currentLsFiles(&first, &end);
        if (first)
            if (FCB* p = fcbAt(first)) ++p->rcb.lokcnt;
        setBit(kFirstPass);
        setBit(kPrintFormat);
        setBit(kFirstRead);
        setBit(kRecordProcessed, false);
        levels = lsBreakLevels(cb);
        // Marking all levels as closed keeps breaks from running before the first processed
        // record, while the next line makes the headings of all levels due for it.
        setLslByte(lsl(), kLslBreakFirst, levels);
        setLslByte(lsl(), kLslBreakSecond, levels);
        setLslByte(lsl(), kLslLastField, lsLastField(cb));
        comLsStart();
        xml = output && repOutputMode() == 2;
        if (xml) XMLPrtTag(0, false);
        if (report) heading = rptCycleStart(output);
        if (first) selectFile(first);
        point(EP_CycleOnEntry.code);
        logic(lsEntryLogic(cb));
        point(EP_CycleMode.code);
        logic(lsModeLogic(cb));
        bool ended = false;
        if (first) {
            FCB* p = selectFile(first);
            if (bit(kKeyedRead)) {
                dioMakeReadKey(false, 0);
            } else if (bit(kPaging)) {
                pagSetKey();
                if ((p->rcb.rxopts & RXOPTS_TWIN) && accessCode(p) != 3) dioReadTwin();
            } else {
                dioMakeKey();
            }
            // A result of 1 ends the cycle before a record is read, as it does for sortRun below.
            if (dioDeleteRange() == 1) ended = true;
        }
        if (!ended && bit(kLsSorts) && sortRun() == 1) ended = true;
        while (!ended) {
            setBit(kErrorBit, false);
            f.nextap = nextap;
            dioInitRecBuf();
            bool lookupDeselected = false;
            bool read = false;
            if (first) {
                FCB* p = selectFile(first);
                p->rcb.rflags &= uint8_t(~kStateMet);
                readNextRecord();
                if (bit(kEndOfData)) {
                    f.sp = sp;
                    // A key read that found nothing runs the file's error logic first; deselecting
                    // there leaves the loop without the end-of-data breaks at this point.
                    if (bit(kKeyRead) && bit(kFirstPass)) {
                        runHook(first, kHookOnError, EP_FileOnError.code);
                        if (bit(kDeselect)) {
                            dioUnlockAll();
                            break;
                        }
                    }
                    if (levels) checkBreaks(report);
                    endOfDataChecked = true;
                    break;
                }
                read = bit(kRead);
                if (bit(kDeselect)) {
                    dioUnlock();
                    f.sp = sp;
                    goto nextRecord;
                }
            } else {
                // An LS without files runs one pass.
                ended = true;
            }
            if (levels) {
                // The raw bytes are saved first, restored after the check and only then unpacked,
                // so the record goes on as it was read.
                RecordSave* node = read ? keepRecord() : nullptr;
                // The first record has no group to close, but its break values must be kept at all
                // levels, so with 3 levels it counts as a break at 3.
                const int broke = (bit(kFirstPass) && read) ? levels : checkBreaks(report);
                keepBreakValues(broke);
                // The counter restarts with each break and so counts the records of a group.
                if (broke) setCount(0);
                if (read) setRecordLength(restoreRecord(rcdbufRecord(), node));
            } else if (bit(kFirstPass) && xml) {
                setCount(0);
            }
            if (read) {
                FCB* p = selectFile(first);
                p->rcb.rflags &= uint8_t(~kStateMet);
                dioDblock();
                // Taken before the lookups, which may refill the buffer or deselect the record.
                if (levels) records.pending = primaryRecord();
                f.sp = sp;
                setBit(kFound, true);
                cycleRead(first, end, 0);
            }
            if (bit(kDeselect)) {
                dioUnlockAll();
                lookupDeselected = true;
                goto nextRecord;
            }
            if (read && levels) {
                // The record now belongs to the current group and will stand for it when the group
                // ends. Swapping avoids a second copy.
                records.last.swap(records.pending);
                records.any = true;
            }
            setBit(kRecordProcessed);
            // Headings come before the record is counted and put out, with its looked-up values
            // already in place.
            if (lslByte(lsl(), kLslBreakSecond)) {
                if (report) cbNextAllReport();
                else cbNextAll();
            }
            addCount();
            if (report) {
                rptRecordBegin(output);
            } else if (output) {
                if (xml) XMLPrtTag(1, false);
                const int limit = lsRecordLineLimit(cb);
                // Checked for the whole record: with a limit of 60, 4 lines to come and a counter
                // of 57, 61 is over the limit and the counter is raised before the first field is
                // put out.
                if (limit && limit < lslWord(lsl(), kLslLineCount) + rptLineCounter()) rptLineCounter() = 250;
                if (repOutputMode() == 1) cycleMarkRecord();
            }
            processFields(report, output);
            if (!report && xml) XMLPrtTag(1, true);
            writeAll();
            setLslCommitCount(lsl(), lslCommitCount(lsl()) + 1);
            if (report) rptRecordClose(output);
        nextRecord:
            // If the lookups deselect the first record, the next one is still treated as first. A
            // key read must clear the bit regardless, since that is what ends it in
            // readNextRecord.
            if (!lookupDeselected || bit(kKeyRead)) setBit(kFirstPass, false);
            cycleCommitPoint(CP_ITER_LSRU);
        }
    } catch (const LevelJump& j) {
        if (j.kind != LevelJump::kLsLevel) throw;
        profCycleEnd();
    }
    // 9: the cycle's end. The final check runs only for a cycle that did not reach the loop's own
    // end-of-data check (the sort ended at once, a jump to the LS's point, a one-record read that
    // deselected); otherwise the end-of-data breaks and their totals would print twice.
    if (report) rptGroupEnd();
    if (levels && bit(kFirstPass) && !endOfDataChecked) {
        setBit(kEndOfData);
        checkBreaks(report);
    }
    setBit(kEndOfData, false);
    if (first) {
        if (FCB* p = fcbAt(first)) {
            selectFile(first);
            if ((p->rcb.rxopts & RXOPTS_TWIN) && accessCode(p) != 3) dioUnlockTwin();
            // Raised once at the start, lowered once here: a second lowering could reach 0 while a
            // lock is still held through the file.
            if (p->rcb.lokcnt > 0) --p->rcb.lokcnt;
        }
    }
    if (xml) XMLPrtTag(0, true);
    if (report) rptCycleEnd(heading);
    // 10: the exit logic.
    try {
        // A second jump point for the exit logic, so that a jump out of it to the LS's level still
        // reaches the commit point and unlocking below.
        JumpPoint lsPoint(LevelJump::kLsLevel);
        profCycleExit();
        point(78);
        const LSL* l = lsl();
        // With switch 150 off the exit logic always runs; with it on, only when the LSL is absent
        // or its exit target is the current LS.
        if (!bit(150) || !l || l->exittgt == currentLs()) logic(lsExitLogic(lsSpec()));
    } catch (const LevelJump& j) {
        if (j.kind != LevelJump::kLsLevel) throw;
    }
    cycleCommitPoint(CP_EXIT_LSRU);
    // The pointers go back to their values at entry, so the caller's own evaluation can continue.
    f.sp = sp;
    f.nextap = nextap;
    f.lgcargs = args;
    dioUnlockAll();
    profCycleEnd();
}

// The update cycle is the shared loop with the report routines switched off.
void procupd() { runRecordCycle(false); }
