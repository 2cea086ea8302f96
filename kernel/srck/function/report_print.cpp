// The print line of an update function's report output (report_print.h).
#include "kernel/srck/function/report_print.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/function/report_xml.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/report_quote.h"
#include "kernel/srck/terminal/report_xsl.h"

namespace {

constexpr int kBufferSize = 64000;
// A current line of 250 or more stands for no open page: repPageBreak then prints no footing, and
// repAdvance breaks the page before it moves to an absolute line.
constexpr int kNoPage = 250;
constexpr int kFieldFlagByte = 50;  // switch bits 400 to 447: the current field's flag bytes

// Every function here works on this one state per thread, and printLineState hands out a reference
// to it, so a change made through that reference acts on the next print at once.
thread_local PrintLineState tState;

uint32_t systemVariableCount() {
    const ThreadContext& tc = threadContext();
    return tc.pGS ? uint32_t(std::max(0, tc.pGS->vars.nsysvar)) : 0;
}

ReportDevice& device() { return sessionReportDevice(); }

// A positive length of the device wins over that of the loaded function. Zero means output without
// pages: repSkipLines sets no limit and repPageBreak only puts the line count back to 1.
int pageLength() {
    const ReportDevice& d = device();
    return d.nLinesPPage > 0 ? d.nLinesPPage : loadState().pageLength;
}
int pageWidth() {
    const ReportDevice& d = device();
    const int w = d.nCharsPerLine > 0 ? d.nCharsPerLine : loadState().pageWidth;
    // A doubled column takes two of the 2047 cells, so 1023 columns is the widest line that fits:
    // column 1023 begins at cell 2044 and its pad is cell 2045.
    return std::clamp(w, 0, 2047 / 2);
}

bool option(int bit) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, bit);
}

void setLineVariable() {
    if (ZMNum* n = sysVarNum(SV_LINE)) itoN(tState.currentLine, n);
}

// The cells and their flags: the first two lines of the print-line buffers.
struct Cells {
    uint8_t* text = nullptr;
    // 0 marks a cell with a whole character, 2 the first cell of a character that spans several, 1
    // a further cell of it and 3 the pad of a doubled column. When a line is put together cell by
    // cell, only cells flagged 0 or 2 give output.
    uint8_t* flags = nullptr;
    int bytes = 1;   // bytes per cell
    int count = 0;   // cells available
};
Cells cells() {
    RptLineBuffers& r = rptLineBuffers();
    if (!r.block) {
        // An update function that did not allocate them at its start (a report LS): take them now.
        fnl* f = currentFnl();
        if (f) {
            // The three switches are forced to one fixed setting just for the allocation and then
            // put back, so the running function finds its own values unchanged.
            const bool b248 = fnlBit(*f, 248), b249 = fnlBit(*f, 249), b266 = fnlBit(*f, 266);
            fnlSetBit(*f, 248, true);
            fnlSetBit(*f, 249, false);
            fnlSetBit(*f, 266, false);
            rptLineBufs(csSessionWidth());
            fnlSetBit(*f, 248, b248);
            fnlSetBit(*f, 249, b249);
            fnlSetBit(*f, 266, b266);
        }
    }
    Cells c;
    // Without a block the text pointer stays null; callers must test it before they touch a cell.
    if (!r.block) return c;
    c.bytes = r.block[0];
    c.text = r.lines[0];
    c.flags = r.lines[1];
    c.count = 2047;
    return c;
}

// The exception leaves the whole print path, so state that must hold afterwards has to be set
// before a call that can end here, or be restored by a destructor.
[[noreturn]] void abandon() { throw LevelJump{LevelJump::kFunctionExit, -1}; }

void checkWrite(int result) {
    // The status is stored before the throw, so it is still there for whoever catches the exit; a
    // successful write puts it back to 0.
    reportDeviceSession().repStatus = int16_t(result < 0 ? result : 0);
    if (result < 0) abandon();
}

// A blank in cell `i` (a pad cell of a doubled column when odd under cndopt).
void blankCell(const Cells& c, int i) {
    // The rest of the cell is zeroed because repPutLine finds the length of a multi-byte cell's
    // content by its first zero byte.
    memset(c.text + size_t(i) * c.bytes, 0, c.bytes);
    c.text[size_t(i) * c.bytes] = ' ';
    c.flags[i] = sessionReportDevice().cndopt == 1 && (i & 1) ? 3 : 0;
}

// Places the characters of a multi-byte code set from cell `first`, at most `room` columns: a
// character takes as many columns as its display width (each of `step` cells), its bytes in its
// first cell (flag 0 for one cell, 2 for several), the other cells flagged 1 (3 for the pads of
// a doubled column). A character that does not fit, or is cut in the text, ends the copy. A wider
// character that the text partly overwrites, at either end, becomes blanks: no part of it is
// written.
void putCharacters(const Cells& c, const uint8_t* text, int length, int first, int room, int step) {
    const int number = csSessionNumber();
    if (first < c.count && c.flags[first] == 1) {
        int lead = first;
        while (lead > 0 && c.flags[lead] == 1) --lead;
        for (int i = lead; i < first; ++i) blankCell(c, i);
    }
    int cell = first, used = 0;
    for (int at = 0; at < length;) {
        int width = 0;
        const int bytes = csCharWidth(text + at, length - at, number, &width);
        if (bytes < 1 || at + bytes > length || bytes > c.bytes) break;
        // A character of display width 0 still gets a column of its own, since a cell holds just
        // one character.
        const int columns = std::max(width, 1);
        const int cells = columns * step;
        if (used + columns > room || cell + cells > c.count) break;
        uint8_t* place = c.text + size_t(cell) * c.bytes;
        memset(place, 0, c.bytes);
        memcpy(place, text + at, size_t(bytes));
        // A character two columns wide gets the flags 2, 1 when columns are single and 2, 3, 1, 3
        // when they are doubled; one column wide, it gets 0 or 2, 3.
        c.flags[cell] = cells == 1 ? 0 : 2;
        for (int k = 1; k < cells; ++k) {
            memset(c.text + size_t(cell + k) * c.bytes, 0, c.bytes);
            c.flags[cell + k] = step == 2 && (k & 1) ? 3 : 1;
        }
        // lastCell is the highest cell in use, pads included. repPutLine writes up to it and
        // repClearLine blanks up to it, so code that fills a cell must raise it.
        tState.lastCell = std::max(tState.lastCell, cell + cells - 1);
        cell += cells;
        used += columns;
        at += bytes;
    }
    // If the text replaced only the front of a wider character, its remaining cells would have no
    // first cell; they become blanks so that the columns behind them keep their place.
    for (int i = cell; i < c.count && i <= tState.lastCell && c.flags[i] == 1; ++i) blankCell(c, i);
}

}  // namespace

PrintLineState& printLineState() { return tState; }

void repPrintReset() {
    tState = PrintLineState{};
    repClearLine();
    // Bytes not yet flushed are dropped, not written; the buffer itself stays allocated.
    if (device().outputBuffer) device().bufferedBytes = 0;
}

void repClearLine() {
    Cells c = cells();
    tState.linePending = false;
    if (!c.text) return;
    const bool doubled = device().cndopt == 1;
    // Only the cells up to lastCell are blanked, which keeps the cost to the length of the line
    // just used.
    const int used = std::min(tState.lastCell + 1, c.count);
    if (c.bytes == 1 && !doubled) {
        memset(c.text, ' ', size_t(used));
        memset(c.flags, 0, size_t(used));
    } else {
        for (int i = 0; i < used; ++i) {
            memset(c.text + size_t(i) * c.bytes, 0, c.bytes);
            c.text[size_t(i) * c.bytes] = ' ';
            c.flags[i] = doubled && (i & 1) ? 3 : 0;
        }
    }
    // 0 is also the value of a line with text in column 1 alone, so linePending, not lastCell,
    // tells whether there is a line to write.
    tState.lastCell = 0;
}

void repPutLine() {
    if (!tState.linePending) return;
    Cells c = cells();
    thread_local std::string out;
    out.clear();
    const int number = c.bytes > 1 ? csSessionNumber() : 0;
    // Single-byte cells without pads are the line as it stands.
    const bool plain = c.text && c.bytes == 1 && device().cndopt != 1;
    if (plain) out.assign(reinterpret_cast<const char*>(c.text), size_t(tState.lastCell + 1));
    for (int i = 0; !plain && c.text && i <= tState.lastCell; ++i) {
        const uint8_t* cell = c.text + size_t(i) * c.bytes;
        // A cell of a multi-byte code set holds one whole character.
        if (c.flags[i] == 0 && c.bytes == 1) {
            out.push_back(char(cell[0]));
        } else if (c.flags[i] == 0 || c.flags[i] == 2) {
            const int held = int(strnlen(reinterpret_cast<const char*>(cell), c.bytes));
            const int bytes = held ? csCharWidth(cell, held, number, nullptr) : 0;
            out.append(reinterpret_cast<const char*>(cell), size_t(std::min(bytes, held)));
        }
    }
    const ReportDevice& d = device();
    out.append(reinterpret_cast<const char*>(d.lineTerminator), d.lineTerminatorLength);
    const int feeds = tState.pendingLineFeeds;
    // The feeds are taken out of the state before the write, so they cannot go out a second time
    // if it fails.
    tState.pendingLineFeeds = 0;
    const int result = repWrite(d, reinterpret_cast<const uint8_t*>(out.data()), int(out.size()), feeds);
    ++tState.currentLine;
    setLineVariable();
    repClearLine();
    // The check comes last because it may throw: by then the line is counted, cleared and no
    // longer pending, and nothing later writes it again.
    checkWrite(result);
}

void repSkipLines(int n) {
    if (n <= 0) return;
    // Writing the pending line already moves down by one, so it counts as the first of the n
    // lines.
    if (tState.linePending) {
        repPutLine();
        --n;
    }
    const int length = tState.printingFooting ? 0 : pageLength();
    if (length > 0) n = std::min(n, length - tState.currentLine + 1);
    if (n > 0) {
        tState.currentLine += n;
        setLineVariable();
        tState.pendingLineFeeds += n;
    }
}

int repAdvance(int code) {
    int n = code;
    if (code & 0x80) {
        const int target = code & 0x7F;
        if (target == tState.currentLine) return 0;
        if (target > tState.currentLine && tState.currentLine < kNoPage) {
            n = target - tState.currentLine;
        } else {
            // The target lies above the current line or no page is open, so it can only be reached
            // on a new page. If the page top already extends to the target or beyond, printing
            // goes on where the page top ended.
            repPageBreak(1);
            n = target - tState.currentLine;
            if (n <= 0) return 0;
        }
    }
    repSkipLines(n);
    const int length = tState.printingFooting ? 0 : pageLength();
    if (tState.currentLine > length && !tState.inPageBreak) {
        repPageBreak(1);
        // The break has skipped one line itself, so the rest is handed back: a move of 3 that
        // crosses the page end returns 2.
        return length != 0 ? n - 1 : 0;
    }
    return 0;
}

void repNewPage() {
    // The pending line still belongs to the old page and must go out before the line count and the
    // page number change.
    repPutLine();
    tState.currentLine = 1;
    setLineVariable();
    // Feeds left over from the old page are dropped, or they would push down the first line of the
    // new one.
    tState.pendingLineFeeds = 0;
    if (ZMNum* page = sysVarNum(SV_PAGE)) itoN(Ntoi(page) + 1, page);
    // Switch 237 replaces one form feed: it is cleared on use, so the next page gets its form feed
    // again. The page number has been counted either way.
    if (fnl* f = currentFnl(); f && fnlBit(*f, 237)) {
        fnlSetBit(*f, 237, false);
        return;
    }
    checkWrite(repFormFeed(device()));
}

void repPageBreak(int skip) {
    if (device().outputMode != 0) return;
    const int length = pageLength();
    if (length == 0) {
        tState.currentLine = 1;
        setLineVariable();
        return;
    }
    if (tState.inPageBreak) return;
    // Headings and footings move lines themselves and can come back here through repAdvance; the
    // flag ends such a nested call. The destructor clears it also when a failed write throws,
    // otherwise no later page break would do anything.
    tState.inPageBreak = true;
    struct Done {
        ~Done() { tState.inPageBreak = false; }
    } done;
    if (option(235)) {
        repNewPage();
        return;
    }
    if (tState.currentLine < kNoPage) {
        if (tState.currentLine <= length) repSkipLines(length - tState.currentLine + 1);
        repOutFormat(2);
    }
    repNewPage();
    if (!option(236)) repStandardHeading();
    repOutFormat(1);
    repSkipLines(skip);
}

namespace {

void placeAt(const std::string& text, int& column) {
    repPutTextAt(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, column, int(text.size()));
    column += int(text.size()) + 1;
}

}  // namespace

void repStandardHeading() {
    const int width = pageWidth();
    if (width < 40) return;
    tState.linePending = true;
    const RptHeadingTexts t = rptHeadingTexts();
    // The right-hand block ends at the page edge. With width 80 and a label of 4 characters, a
    // date of 8 goes to column 55, a time of 5 to 64, the label to 71 and the page number to 76,
    // which leaves it five columns.
    int column = width - int(t.label.size()) - 21;
    placeAt(t.date, column);
    placeAt(t.time, column);
    ++column;
    placeAt(t.label, column);
    placeAt(t.page, column);
    column = 1;
    placeAt(t.comp, column);
    ++column;
    // Trailing blanks of the name are cut so that headingColumn, set below, lies one blank after
    // its last visible character.
    std::string name;
    if (const ZMStr* s = sysVarStr(SV_LFUNCT)) name.assign(zmlayout::strText(s), zmlayout::strLength(s));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    placeAt(name, column);
    tState.headingColumn = column;
}

void repPutText(const uint8_t* text, int length, int kind) {
    const fnl* f = currentFnl();
    int column = tState.column, width = length;
    if (f && f->fldspec) {
        const auto* spec = static_cast<const FldSpec*>(f->fldspec);
        column = spec->column;
        // A width of 0 in the spec means no limit of its own, so the text keeps its full length.
        if (spec->value1) width = spec->value1;
    }
    repPutTextAt(text, length, kind, column, width);
}

void repPutTextAt(const uint8_t* text, int length, int kind, int column, int width) {
    ReportDevice& d = device();
    // The delimited and XML modes have no columns, so column and width are ignored there and the
    // print line stays untouched.
    if (d.outputMode == 1) {
        repDelimField(text, length, kind);
        return;
    }
    if (d.outputMode == 2) {
        xmlPutText(text, length);
        return;
    }
    if (length <= 0) return;
    Cells c = cells();
    if (!c.text) return;
    const bool doubled = d.cndopt == 1;
    const int step = doubled ? 2 : 1;
    // A bus session's lines have no page edge but the cells the line holds.
    const int pageEdge = isBusMode() ? c.count / step : pageWidth();
    if (column < 1 || column > pageEdge) return;
    tState.linePending = true;
    // Columns count from 1 and cells from 0: column 3 begins at cell 2, or at cell 4 when each
    // column is doubled.
    int first = doubled ? 2 * column - 2 : column - 1;
    // Text of kind 2 carries two bytes for each character, so the field's width allows twice as
    // many bytes; the page edge still limits them.
    int room = std::min(kind == 2 ? 2 * width : width, pageEdge - column + 1);
    if (c.bytes > 1 && kind != 2) {
        putCharacters(c, text, length, first, room, step);
        return;
    }
    int n = std::min(length, room);
    if (step == 1 && c.bytes == 1) {
        // The cell count limits the copy as well as the room does, since the memcpy below has no
        // check of its own.
        n = std::min(n, c.count - first);
        if (n <= 0) return;
        memcpy(c.text + first, text, size_t(n));
        memset(c.flags + first, 0, size_t(n));
        tState.lastCell = std::max(tState.lastCell, first + n - 1);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int cell = first + i * step;
        if (cell >= c.count) break;
        uint8_t* at = c.text + size_t(cell) * c.bytes;
        memset(at, 0, c.bytes);
        at[0] = text[i];
        c.flags[cell] = 0;
        tState.lastCell = std::max(tState.lastCell, cell + step - 1);
    }
}

void repPutFieldValue() {
    fnl* f = currentFnl();
    if (!f || !f->fldspec || !f->curopnd) return;
    using namespace zmlayout;
    const uint8_t attribute = f->bits[kFieldFlagByte + 1];
    const uint16_t type = f->curtype & kSlotTypeMask;
    std::string text;
    int kind = 0;
    if (type & 1) {
        ZMStrBuffer<250> number;
        Ntos(reinterpret_cast<const ZMNum*>(f->curopnd), number.get());
        text.assign(strText(number.get()), size_t(strLength(number.get())));
        kind = 3;
    } else if (type & 2) {
        const auto* wide = reinterpret_cast<const ZMWStr*>(f->curopnd);
        for (int i = 0; i < wstrLength(wide); ++i) {
            // The high byte goes first, whatever the byte order of the machine.
            const uint16_t u = wstrUnit(wide, i);
            text.push_back(char(u >> 8));
            text.push_back(char(u));
        }
        kind = 2;
    } else {
        const auto* s = reinterpret_cast<const ZMStr*>(f->curopnd);
        text.assign(strText(s), size_t(strLength(s)));
    }
    if ((attribute & 3) == 1) return;  // kind 1 prints nothing
    // A number counts as empty when it has nothing but blanks, zeros, points and commas, such as
    // 0.00. Empty values are left out only on the print line; in a delimited record they must
    // still go out, or the items after them would move up.
    const bool empty = text.find_first_not_of(kind == 3 ? " 0.," : " ") == std::string::npos;
    if (empty && device().outputMode == 0 && !(attribute & 0xA0)) return;
    if (kind == 3) device().trimOnce = 1;
    if (device().outputMode == 2 && kind == 0) {
        xmlFieldText(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), kind);
        return;
    }
    repPutText(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), kind);
}

// Only the wish for a new record is noted. The old one is flushed when the next item arrives, so a
// mark without items makes no empty record.
void repMarkRecord() { tState.recordMarked = true; }

void repDelimField(const uint8_t* text, int length, int kind) {
    ReportDevice& d = device();
    if (!d.outputBuffer && repBufInit(d) != 0) return;
    if (tState.recordMarked) {
        const int level = fnLevel(0);
        // After a record begun at level 0 by LS 2, a marked item of LS 3 at level 0 or of any LS
        // at level 1 joins it, while LS 2 or LS 1 at level 0 flushes it and begins another.
        const int ls = currentLs();
        // A record begins at its first item, unless a deeper level or a higher LS adds to it.
        const bool joins = tState.lastRecordLevel >= 0 &&
                           (level > tState.lastRecordLevel || (level == tState.lastRecordLevel && ls > tState.lastRecordLs));
        if (!joins) repFlushBuf();
        tState.lastRecordLevel = level;
        tState.lastRecordLs = ls;
        tState.recordMarked = false;
    }
    const bool number = d.trimOnce != 0 || kind == 3;
    // The mark left by repPutFieldValue holds for one item; left set, it would make the next text
    // be treated as a number.
    d.trimOnce = 0;
    // The sum includes the line terminator, so repFlushBuf can add it without a check of its own.
    // Numbers take the slower path even when they need no quotes.
    if (!number && length >= 0 && length + d.delimiterLength + d.bufferedBytes + d.lineTerminatorLength < kBufferSize &&
        !repFieldNeedsQuotes(text, length, d.delimiter, d.delimiterLength)) {
        // An item that needs no quotes goes into the buffer as it stands.
        uint8_t* at = d.outputBuffer.get() + d.bufferedBytes;
        if (length > 0) memcpy(at, text, size_t(length));
        memcpy(at + length, d.delimiter, size_t(d.delimiterLength));
        d.bufferedBytes += length + d.delimiterLength;
        return;
    }
    thread_local std::string item;
    item.clear();
    repQuoteField(item, text, length, d.delimiter, d.delimiterLength, number);
    // Every item gets a delimiter behind it, the last one too; repFlushBuf removes that one when
    // the record ends.
    item.append(reinterpret_cast<const char*>(d.delimiter), d.delimiterLength);
    repBufAppend(d, reinterpret_cast<const uint8_t*>(item.data()), int(item.size()));
}

// Returns 0 when the buffer is ready and 1 when memory ran out. An existing buffer is kept but
// emptied. Level and LS of -1 together with the mark make the next item begin a record of its own.
int repBufInit(ReportDevice& d) {
    if (!d.outputBuffer) {
        d.outputBuffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
        if (!d.outputBuffer) return 1;
    }
    d.bufferedBytes = 0;
    tState.lastRecordLevel = tState.lastRecordLs = -1;
    tState.recordMarked = true;
    return 0;
}

void repBufFree(ReportDevice& d) {
    d.outputBuffer.reset();
    d.bufferedBytes = 0;
}

void repBufAppend(ReportDevice& d, const uint8_t* data, int length) {
    if (length <= 0) return;
    if (!d.outputBuffer && repBufInit(d) != 0) return;
    // Room is kept for the terminator that ends the record. A full buffer goes out as it stands:
    // the record goes on in the emptied buffer, so that no record is cut by a line end.
    auto spill = [&d] {
        if (d.bufferedBytes == 0) return;
        const int n = d.bufferedBytes;
        // The count is reset before the write because a failure throws; the same bytes would
        // otherwise still count as unsent.
        d.bufferedBytes = 0;
        checkWrite(repWrite(d, d.outputBuffer.get(), n, 0));
    };
    // With 63990 bytes held and a terminator of 2, an item of 8 reaches 64000 and empties the
    // buffer first, while one of 7 still fits.
    if (length + d.bufferedBytes + d.lineTerminatorLength >= kBufferSize) spill();
    if (length + d.lineTerminatorLength >= kBufferSize) {
        // Longer than the buffer: written directly but for its tail, which stays for the flush.
        constexpr int kTail = 16;
        // The tail is held back so that repFlushBuf still finds the closing delimiter in the
        // buffer and can remove it.
        checkWrite(repWrite(d, data, length - kTail, 0));
        data += length - kTail;
        length = kTail;
    }
    memcpy(d.outputBuffer.get() + d.bufferedBytes, data, length);
    d.bufferedBytes += length;
}

void repFlushBuf() {
    ReportDevice& d = device();
    if ((d.outputMode != 1 && d.outputMode != 2) || !d.outputBuffer || d.bufferedBytes == 0) return;
    uint8_t* b = d.outputBuffer.get();
    int n = d.bufferedBytes;
    // Just one delimiter is removed, so an empty last item survives: with a semicolon as
    // delimiter, the items a and nothing are held as a;; and written as a;.
    if (d.outputMode == 1 && n >= d.delimiterLength &&
        memcmp(b + n - d.delimiterLength, d.delimiter, d.delimiterLength) == 0)
        n -= d.delimiterLength;
    memcpy(b + n, d.lineTerminator, d.lineTerminatorLength);
    n += d.lineTerminatorLength;
    // The count is cleared before either write, since both can throw; the bytes stay in place and
    // are still read through b and n.
    d.bufferedBytes = 0;
    if (xslIsActive()) {
        // The transformation's work file takes the document; a write it refuses fails as a
        // device write does.
        checkWrite(XSLWriteData(b, n) > 0 ? n : -1);
        return;
    }
    checkWrite(repWrite(d, b, n, 1));
}

void repOutFormat(int number) {
    if (number == 0 || device().outputMode != 0) return;
    // While a function that the report's top function called runs, the page heading and footing
    // are the top function's, their fields read from its data area.
    char* topData = nullptr;
    RptFormatRef format = rptTopPageFormat(number, &topData);
    if (!format) {
        topData = nullptr;
        format = rptFormatOf(number);
    }
    if (!format) return;
    fnl* level = currentFnl();
    if (!level) return;
    fnl& f = *level;
    struct Restore {
        fnl& f;
        void* fldspec;
        uint8_t bits[6];
        bool footing;
        char* datap;
        // Runs also when an interrupt or a failed write leaves the format halfway, so the calling
        // function gets back its field spec, field switches and data area.
        ~Restore() {
            f.fldspec = fldspec;
            memcpy(f.bits + kFieldFlagByte, bits, 6);
            tState.printingFooting = footing;
            f.datap = datap;
        }
    } restore{f, f.fldspec, {}, tState.printingFooting, f.datap};
    // This copy must come before anything that can throw: until it is made, the destructor would
    // put back six zero bytes.
    memcpy(restore.bits, f.bits + kFieldFlagByte, 6);
    if (topData) f.datap = topData;
    // Lifts the page limit in repSkipLines, because the footing is printed after the page has been
    // filled to its end.
    if (number == 2) tState.printingFooting = true;
    struct Printer : RptFormatVisitor {
        fnl& f;
        explicit Printer(fnl& level) : f(level) {}
        void line(int code) override {
            intchk();
            // repAdvance may have changed the page and returns the lines still to go; they are
            // skipped here on the new page.
            repSkipLines(repAdvance(code));
        }
        void item(const RptFormatItem& item) override {
            if (!item.field()) {
                f.fldspec = nullptr;
                tState.column = item.column;
                repPutTextAt(item.text, item.length, 0, item.column, item.length);
                return;
            }
            // The spec and the subscripts live only for this call, so no pointer to them may stay
            // in fldspec after it; that is why it is cleared right after the value is printed.
            FldSpec scratch{};
            uint32_t subscript[2];
            rptLoadField(f, item, tState.currentLine, scratch, subscript);
            repPutFieldValue();
            f.fldspec = nullptr;
        }
    } printer(f);
    rptFormatWalk(format, systemVariableCount(), printer);
}
