// The report cycle and its control breaks (report_cycle.h).
#include "kernel/srck/function/report_cycle.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/report_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/cycle_seams.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/function/report_wrap.h"
#include "kernel/srck/function/update_cycle.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"

using namespace cycle;
using namespace zmlayout;

namespace {

// The record has started its formats: its fields do not position themselves.
thread_local bool tFormatPrinted = false;
// Kinds handed to the page engine with queue entries and page-top registrations. A next-record
// format is queued with kind 11 like a heading, but registered for the page tops with kind 12.
constexpr int kKindGroup = 2, kKindRecord = 3, kKindFormat = 10, kKindHeading = 11, kKindNext = 12;

fnl& lvl() { return *currentFnl(); }
void point(int code) { threadContext().logicPoint = code; }

// A negative level, as before any function runs, counts as level 0.
int fnLevelNow() { return fnLevel(0) < 0 ? 0 : fnLevel(0); }

// Queue flags of a format by its flag byte: 4 when bit 7 is set and bit 5 clear, else 1 when
// bit 6 is clear, else 0.
int formatQueueFlags(uint8_t flags) {
    // Flag byte 0x80 gives 4, 0x40 gives 0 and 0x00 gives 1. With bit 5 also set, 0xA0 falls
    // through to the second test and gives 1.
    if ((flags & 0x80) && !(flags & 0x20)) return 4;
    return (flags & 0x40) ? 0 : 1;
}

// Prints format `number` as a queue entry of `kind` with the flags of its own flag byte.
void queuedFormat(int number, int kind, int lines, int flags) {
    // An unknown format number returns before the entry is opened, so opens and closes stay
    // paired.
    const RptFormatRef record = rptFormatOf(number);
    if (!record) return;
    rptQueueOpen(flags, kind, number);
    rptformat(record, lines);
    rptQueueClose(flags);
}

// Positions to a field's line: its display byte is the count of lines to advance (0: this line).
void toFieldLine(const FldSpec* field) {
    // Bit 7 is masked off because rptLine takes it as the mark of an absolute line, which is how
    // rptformat uses it; here the count must stay relative.
    if (field->line) rptLine(field->line & 0x7F);
}

// A break total printed at its field's line and column.
void printReportTotal(int field, const unsigned char* text, int length) {
    const FldSpec* fs = fieldSpec(field);
    if (!fs) return;
    // XML output has no lines or columns, so the total leaves as an element before any
    // positioning.
    if (repOutputMode() == 2) {
        repTotalOut(field, std::string(reinterpret_cast<const char*>(text), size_t(length)));
        return;
    }
    toFieldLine(fs);
    // A spec without a width takes the total's own length. With width 8 and right alignment, the
    // total "125" gets five blanks in front; a total longer than the width is handed on uncut.
    const int width = fs->value1 ? fs->value1 : length;
    std::string out(reinterpret_cast<const char*>(text), size_t(length));
    // Totals keep the field's right alignment.
    if ((fs->flags[2] & 0x40) && int(out.size()) < width) out.insert(0, size_t(width - int(out.size())), ' ');
    rptPrint(reinterpret_cast<const uint8_t*>(out.data()), int(out.size()), 3, width, fs->column & 0x7F, 0, field);
}

// Prints the LS's current field through rptPrintField, with its own spec and slot standing as the
// current field (put back afterwards, also when a jump leaves); `position` first moves to its line.
void printLsField(bool position) {
    const FldSpec* fs = fieldSpec(lvl().curfld);
    if (!fs) return;
    if (position) toFieldLine(fs);
    withFieldCurrent(fs, [] { rptPrintField(); });
}

// The number of records that share a page group; 0 means that records are not grouped.
int groupRecords() { return lsGroupRecords(lsSpec()); }

}  // namespace

// ---- formats and sections ---------------------------------------------------------------------

void rptformat(const RptFormatRef& section, int lines) {
    // The order is fixed: logic at point 82, page break, start line, fields, end line, logic at
    // point 83. The first logic therefore runs before any page break or positioning of this
    // format, and the second after its last line movement.
    if (!section) return;
    const RptFormatHeader h = rptFormatHeader(section);
    monitorHeader(true, h.number);
    point(82);
    logic(h.beforeLogic);
    if (h.flags & 0x20) rptPageBreak(1);
    if (h.startLine) rptLine(0x80 | (h.startLine & 0x7F));
    rptfields(1, section);
    // An end line in the format wins over the caller's count. Most callers pass 1 to move past the
    // format; rptBreakFormat passes 0, so the break's totals go on from where the format stopped.
    if (h.endLine) rptLine(0x80 | (h.endLine & 0x7F));
    else if (lines > 0) rptLine(lines);
    point(83);
    logic(h.afterLogic);
    monitorHeader(false, h.number);
}

// Section 1 is the heading and 2 the footing, stored at indexes 0 and 1; other numbers do nothing.
void rptsect(int section) {
    if (section != 1 && section != 2) return;
    const RptLayout* layout = rptLayout();
    if (!layout) return;
    const RptFormatRef& record = layout->sections[section - 1];
    if (!record) return;
    const RptFormatHeader h = rptFormatHeader(record);
    // Unlike formatQueueFlags, bit 5 plays no part here: a flag byte of 0xA0 gives 4 for a section
    // but 1 for a format.
    const int flags = (h.flags & 0x80) ? 4 : ((h.flags & 0x40) ? 0 : 1);
    rptQueueOpen(flags, kKindFormat, h.number);
    rptformat(record, 1);
    rptQueueClose(flags);
}

int rptLsHeading() {
    const Lscb* cb = lsSpec();
    const int number = lsHeadingFormat(cb);
    const RptFormatRef record = rptFormatOf(number);
    // The request for the heading is used up even when the LS has no such format, so
    // rptRecordBegin does not ask again for each record.
    setBit(kPrintFormat, false);
    if (!record) return 0;
    const uint8_t recordFlags = rptFormatHeader(record).flags;
    int flags;
    // kKeepPageHeading gives flags 4 to a heading whose own byte does not ask for it; bit 5, a
    // page break before the format, rules that out in both cases.
    if (!(recordFlags & 0x20) && ((recordFlags & 0x80) || bit(kKeepPageHeading))) flags = 4;
    else flags = (recordFlags & 0x40) ? 0 : 1;
    rptQueueOpen(flags, kKindHeading, number);
    rptformat(record, 1);
    rptQueueClose(flags);
    // The result tells the caller what to unregister later, so a heading that is printed but not
    // registered answers 0.
    if (!lsPageTopMode(cb)) return 0;
    // The page tops may have a format of their own; without one the heading just printed is
    // repeated there.
    const int top = lsPageTopFormat(cb) ? lsPageTopFormat(cb) : number;
    rptRegister(rptFormatOf(top), currentLs(), fnLevelNow(), lsPageTopMode(cb), kKindHeading);
    return top;
}

void rptRecordFormat() {
    const int number = lsRecordFormat(lsSpec());
    if (const RptFormatRef record = rptFormatOf(number))
        queuedFormat(number, kKindFormat, 1, formatQueueFlags(rptFormatHeader(record).flags));
}

void rptNextFormat() {
    const RptCtl* e = breakSpec(cycleBreakLevel());
    // byte1 is the number of the level's next-record format; a level without one prints and
    // registers nothing.
    if (!e || !e->byte1) return;
    const RptFormatRef record = rptFormatOf(e->byte1);
    if (!record) return;
    queuedFormat(e->byte1, kKindHeading, 1, formatQueueFlags(rptFormatHeader(record).flags));
    // The break spec's page-top mode: its byte of revision 2 and above.
    if (e->byte2) rptRegister(record, currentLs(), fnLevelNow(), e->byte2, kKindNext);
}

// ---- records and page groups ------------------------------------------------------------------

int rptRecordStart(bool printed) {
    rptQueueOpen(printed ? 4 : 1, kKindRecord, 0);
    return kKindRecord;
}

// Closes the record's entry with 1, or with 2 when it completes a page group. With groups of 3,
// the first two records store the counts 1 and 2 and close with 1; the third sets the count back
// to 0 and closes with 2.
void rptRecordEnd() {
    const int group = groupRecords();
    LSL* l = lsl();
    if (group) {
        const int n = lslByte(l, kLslGroupCount) + 1;
        if (n >= group) {
            setLslByte(l, kLslGroupCount, 0);
            // The step record shows where each group closes: the pages alone need not differ.
            fnRecordSeam("rptRecordEnd group");
            rptQueueClose(2);
            return;
        }
        setLslByte(l, kLslGroupCount, n);
    }
    rptQueueClose(1);
}

// The last record of an unfinished group has already closed its entry with 1, so an empty entry is
// opened merely to be closed with 2. A count of 0 means that the last group is complete or none
// was begun.
void rptGroupEnd() {
    if (!groupRecords() || !rptActive()) return;
    LSL* l = lsl();
    if (!lslByte(l, kLslGroupCount)) return;
    setLslByte(l, kLslGroupCount, 0);
    fnRecordSeam("rptGroupEnd");
    rptQueueOpen(1, kKindGroup, 0);
    rptQueueClose(2);
}

// ---- fields -------------------------------------------------------------------------------------

void rptPrintField() {
    fnl& f = lvl();
    // The current field: its spec (a format's scratch spec while a format prints) and its value.
    const auto* fs = static_cast<const FldSpec*>(f.fldspec);
    if (!fs || !f.curopnd) return;
    // This test comes before the blank and empty checks below, so in XML output those do not hold
    // a field back here.
    if (repOutputMode() == 2) {
        // XML output: the field is its own element; nothing goes to the page image.
        repFieldOut(f.curfld, true);
        return;
    }
    const uint16_t header = f.curtype;
    const unsigned char* value = f.curopnd;
    // The low two bits are the value's type: 0 is a text and 3 a number. Other types print only if
    // an edit mask gives them a text, which type 2 never gets.
    const int type = header & 3;
    if (bit(kShowBlank) || (header & 0x40)) return;
    // Declared at function level because text points into it until rptPrint at the end.
    ZMStrBuffer<64> number;
    const uint8_t* text = nullptr;
    int length = 0;
    int kind = type;
    // A text of length 0 counts as empty too, like one of blanks only. The stored value decides,
    // so an edit mask does not make an empty field printable.
    const bool empty = type == 0 && [value] {
        const auto* s = reinterpret_cast<const ZMStr*>(value);
        return std::all_of(strText(s), strText(s) + strLength(s), [](char c) { return c == ' '; });
    }();
    const ZMStr* edited = bit(kFormatted) && type != 2 ? fldEditText(value, header) : nullptr;
    if (edited) {
        // The field's edit mask: the formatted text, printed as a text.
        text = reinterpret_cast<const uint8_t*>(strText(edited));
        length = strLength(edited);
        // A number's display form stays a number: delimited output drops its leading blanks.
        kind = type == 3 ? 3 : 0;
    } else if (type == 3) {
        // A number prints in its display form, never as its stored digits.
        Ntos(reinterpret_cast<const ZMNum*>(value), number.get());
        text = reinterpret_cast<const uint8_t*>(strText(number.get()));
        length = strLength(number.get());
    } else if (type == 0) {
        const auto* s = reinterpret_cast<const ZMStr*>(value);
        text = reinterpret_cast<const uint8_t*>(strText(s));
        length = strLength(s);
    } else {
        return;
    }
    // Empty texts are skipped unless one of two bits asks for them; in output mode 1 they go out
    // all the same.
    if (empty && !bit(kPrintEmpty413) && !bit(kPrintEmpty415) && repOutputMode() != 1) return;
    // A multi-line text is queued from its stored value, not its edited form, and keyed by LS and
    // function level: LS 3 at level 2 gives 770. rptBreakCheck flushes that queue before a break
    // prints.
    if (bit(kMultiLine) && type == 0) {
        WrapField w;
        w.column = uint8_t(fs->column & 0x7F);
        w.width = fs->value1;
        w.flags4 = fs->flags[3];
        textQueueField(w, reinterpret_cast<const ZMStr*>(value), currentLs() << 8 | (fnLevelNow() & 0xFF));
        return;
    }
    rptPrint(text, length, kind, fs->value1 ? fs->value1 : length, fs->column & 0x7F, bit(kDeferPrint) ? 1 : 0,
             f.curfld);
}

void rptFieldPrint() { printLsField(true); }
// ---- control breaks -----------------------------------------------------------------------------

int rptBreakMode() {
    const int level = cycleBreakLevel();
    const uint8_t pg = lslByte(lsl(), kLslPageBreakLevel);
    const bool heading = lsHeadingFormat(lsSpec()) != 0;
    int mode = 1;
    if (level == 1 && !bit(kBreakFlags + 4)) mode = pg ? (heading ? 6 : 2) : (heading ? 4 : 1);
    rptQueueOpen(mode, kKindGroup, 0);
    return mode;
}

void rptBreakFormat() {
    const RptCtl* e = breakSpec(cycleBreakLevel());
    if (!e || !e->format) return;
    const RptFormatRef record = rptFormatOf(e->format);
    if (!record) return;
    const int mode = formatQueueFlags(rptFormatHeader(record).flags);
    rptQueueOpen(mode, kKindFormat, e->format);
    rptformat(record, 0);
    rptQueueClose(mode);
}

// Closes with 2 just at the level that rptBreakCheck chose for the page group, and clears that
// choice so that later levels close with 1.
void rptBreakClose() {
    LSL* l = lsl();
    if (lslByte(l, kLslPageBreakLevel) && lslByte(l, kLslPageBreakLevel) == cycleBreakLevel()) {
        setLslByte(l, kLslPageBreakLevel, 0);
        rptQueueClose(2);
    } else {
        rptQueueClose(1);
    }
}

// Finds the highest level whose break is due, then closes the levels from the start of its range
// up to it. For each, the logic at point 79 comes first, then page break, lines and format,
// totals, the logic at point 80 and writeAll. Next-record formats are left to cbNextAllReport.
int rptBreakCheck() {
    fnl& f = lvl();
    const Lscb* cb = lsSpec();
    const int levels = lsBreakLevels(cb);
    // Kept because the search and the breaks may move it; both ways out put it back so that the
    // cycle goes on at its own place.
    char* const nextap = f.nextap;
    LSL* l = lsl();
    setLslByte(l, kLslPageBreakLevel, 0);
    // At the end of the data there is no next record to compare with, so all levels are due.
    int found = levels;
    if (!bit(kEndOfData)) {
        found = findBreakLevel();
        if (!found) {
            f.nextap = nextap;
            return 0;
        }
        // Scans downwards: flag 0x04 claims the page group if no level holds it, and 0x10 drops a
        // claim made higher up. With 0x04 on level 3, 0x10 on level 2 and 0x04 on level 1, the
        // result is 1.
        for (int level = found; level >= 1; --level) {
            const RptCtl* e = breakSpec(level);
            if (!e) continue;
            if (e->flags & 0x10) setLslByte(l, kLslPageBreakLevel, 0);
            else if (!lslByte(l, kLslPageBreakLevel) && (e->flags & 0x04)) setLslByte(l, kLslPageBreakLevel, level);
        }
    }
    setBit(kBreakRunning);
    // The reads and logic of the breaks can change this bit, which belongs to the cycle's own
    // record, so it is put back at the end.
    const bool kept = bit(kFound);
    const int from = breakRangeStart(found);
    setBit(kBreakPageAfter, false);
    const bool output = !bit(kNoReport);
    if (output) {
        // The open page group and the queued multi-line texts belong to the records before the
        // break, so they must go out before the first break line.
        rptGroupEnd();
        textQueueFlushTo(currentLs(), fnLevelNow());
    }
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    int highestHeading = 0;
    EndingGroup group(from <= found);
    for (int level = from; level <= found; ++level) {
        RptCtl* e = makeBreakCurrent(level);
        if (!e) continue;
        cycleBreakLevel() = level;
        if (output) rptBreakMode();
        f.curfld = 0;
        // Levels run upwards, so the last one stored is the highest with a next-record format.
        if (e->byte1) highestHeading = level;
        monitorBreak(true, level);
        // Both bits are cleared before the logic at point 79, so what the tests below find was set
        // for this level and is not left over from the one before.
        setBit(kDselCb, false);
        setBit(kBreakSuppressed, false);
        point(79);
        logic(e->value);
        bool closed = false;
        if (!bit(kBreakSuppressed)) {
            if (!bit(kDselCb)) cycleRead(first, end, 0);
            if (!bit(kDeselect)) {
                // This page break is only noted here and made once after the last level, so the
                // remaining levels still print on the same page.
                if (bit(kBreakFlags + 3)) setBit(kPageAfterBreaks);
                if (bit(kBreakFlags + 4) && output) rptPageBreak(1);
                if (!output) {
                    point(80);
                    logic(e->values[0]);
                    rptBreakClose();
                    writeAll();
                    closed = true;
                } else {
                    if (e->bytes[0]) rptLine(e->bytes[0]);
                    if (e->format) rptBreakFormat();
                }
            }
        }
        if (!closed) {
            // Read again after the format, whose own logic may have set the bit. A suppressed
            // level rolls its totals only with kTotalsOfDeselected, and then without printing
            // them.
            const bool suppressed = bit(kBreakSuppressed);
            if (!suppressed || bit(kTotalsOfDeselected))
                rollTotals(level, output && !suppressed && bit(kBreakTotals), printReportTotal);
            if (!suppressed) {
                if (output && e->bytes[1]) rptLine(e->bytes[1]);
                point(80);
                logic(e->values[0]);
                if (output) rptBreakClose();
                writeAll();
            } else if (output) {
                // The entry opened by rptBreakMode must be closed for a suppressed level as well.
                rptBreakClose();
            }
        }
        setBit(kBreakSuppressed, false);
        monitorBreak(false, level);
        // Reached once for each level closed, after its writes.
        cycleCommitPoint(CP_ITER_LSRU);
    }
    group.back();
    cycleBreakLevel() = 0;
    if (bit(kPageAfterBreaks)) {
        if (output) rptPageBreak(1);
        setBit(kPageAfterBreaks, false);
    }
    setBit(kFound, kept);
    // Leaves the highest level with a next-record format for cbNextAllReport; without one, the
    // stored value is not touched.
    if (highestHeading) setLslByte(l, kLslBreakSecond, highestHeading);
    setBit(kBreakRunning, false);
    setBit(kDeselect, false);
    f.nextap = nextap;
    return found;
}

// Works from the level that rptBreakCheck stored down to 1, so outer and inner next-record formats
// come out in the reverse order of the breaks. The stored level is set to 0 at the end, so a
// further call does nothing until another break stores one.
void cbNextAllReport() {
    for (int level = lslByte(lsl(), kLslBreakSecond); level >= 1; --level) {
        const RptCtl* e = makeBreakCurrent(level);
        if (!e) continue;
        cycleBreakLevel() = level;
        monitorBreak(true, level);
        // A level whose next-record format is registered for the page tops drops its earlier
        // registration: the page tops carry the format of the current break only, once.
        if (e->byte1 && e->byte2)
            if (const RptFormatRef record = rptFormatOf(e->byte1)) rptUnregister(record.record);
        setBit(kDeselect, false);
        point(81);
        logic(e->values[1]);
        if (!bit(kBreakSuppressed) && !bit(kDeselect)) rptNextFormat();
        // The fields of the next record now print where these formats left the line and do not
        // position themselves.
        tFormatPrinted = true;
        monitorBreak(false, level);
    }
    cycleBreakLevel() = 0;
    setBit(kDeselect, false);
    setLslByte(lsl(), kLslBreakSecond, 0);
}

// ---- the steps of the shared cycle -----------------------------------------------------------

int rptCycleStart(bool output) {
    const Lscb* cb = lsSpec();
    setLslByte(lsl(), kLslGroupCount, 0);
    if (bit(kLastFieldLimit) && lsLastField(cb)) setLslByte(lsl(), kLslLastField, lsLastField(cb));
    tFormatPrinted = false;
    int heading = 0;
    if (output) {
        if (rptActive()) rptSetLs(currentLs(), fnLevelNow());
        if (bit(kLsHeading) && lsHeadingFormat(cb)) heading = rptLsHeading();
        // Set even when no heading was printed, so the first record counts as started and its
        // fields do not position themselves.
        tFormatPrinted = true;
    }
    return heading;
}

// The heading and a forced page break come before the record's queue entry is opened, so they do
// not belong to the record. The record format comes after it and lies inside.
void rptRecordBegin(bool output) {
    if (!output) return;
    const Lscb* cb = lsSpec();
    if (bit(kPrintFormat) && lsHeadingFormat(cb)) {
        rptLsHeading();
        tFormatPrinted = true;
    }
    if (bit(kForcePageBreak)) rptPageBreak(1);
    if (repOutputMode() == 2) XMLPrtTag(1, false);
    // The value is the state before the record format: after a heading or next-record format the
    // entry opens with 4, otherwise with 1. The record format sets the flag only afterwards.
    rptRecordStart(tFormatPrinted);
    if (lsRecordFormat(cb)) {
        rptRecordFormat();
        tFormatPrinted = true;
    }
}

void rptFieldMoved(const FldSpec* field) {
    // Once a format has placed the line, or the move was already made, another advance would leave
    // a gap.
    if (!tFormatPrinted && !bit(kFieldMoved)) toFieldLine(field);
}

void rptRecordField() {
    // Once the record's format placed the line, the field prints where the format left it.
    printLsField(!tFormatPrinted);
}

void rptRecordClose(bool output) {
    if (!output) return;
    if (repOutputMode() == 2) XMLPrtTag(1, true);
    rptRecordEnd();
    // The next record positions its own fields again unless a heading or format precedes them.
    tFormatPrinted = false;
}

// Without this the heading would stay registered for page tops after its LS has ended.
void rptCycleEnd(int heading) {
    if (heading) {
        if (const RptFormatRef record = rptFormatOf(heading)) rptUnregister(record.record);
    }
}

// Passes true for a report; the shared cycle then calls the steps above.
void procrpt() { runRecordCycle(true); }
