// The report page image's line buffer (report_lines.h).
#include "kernel/srck/function/report_lines.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "kernel/base/fnl.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/report_quote.h"

namespace {

// Lines are numbered from 0 without end and share a ring of slots by remainder. lbPut fills the
// current line lbcur, lbprint is the next line to write and lbfar the furthest line reached.
// lbWriteLine turns a slot into bytes in lbwork, hands them to repWrite with the count of waiting
// blank lines and empties the slot for reuse. All state is in the thread's LineBuf, so lbInit has
// to succeed before lines are placed, moved or written. After a failed device write lbfailed stays
// set and later lines are dropped.
constexpr uint8_t kNoText = 10;

LineBuf& lb() { return threadContext().lineBuf; }

// The extra byte in front of the cells tells whether the line holds text: kNoText when empty, a
// blank once something was placed.
int lineBytes(const LineBuf& b) { return 1 + b.lbwidth * b.lbcellbytes; }
uint8_t* textOf(LineBuf& b, int slot) { return b.lbtext.get() + static_cast<size_t>(slot) * lineBytes(b); }
// One flag per cell after a leading byte: 0 is a plain one-byte cell, 2 the first cell of any
// other character, 1 a further cell of a wide character, 3 the second cell of a one-column
// character in double mode.
uint8_t* flagsOf(LineBuf& b, int slot) { return b.lbflags.get() + static_cast<size_t>(slot) * (1 + b.lbwidth); }
uint8_t* cellOf(LineBuf& b, int slot, int cell) { return textOf(b, slot) + 1 + cell * b.lbcellbytes; }
int slotOf(const LineBuf& b, int64_t line) { return static_cast<int>(line % b.lbring); }
bool delimited(const LineBuf& b) { return b.lbdevice->outputMode == 1; }
bool xml(const LineBuf& b) { return b.lbdevice->outputMode == 2; }

void blankCell(LineBuf& b, int slot, int cell) {
    uint8_t* c = cellOf(b, slot, cell);
    c[0] = ' ';
    memset(c + 1, 0, b.lbcellbytes - 1);
}

// Makes room for body line `line`: a line the ring would reuse that is not written yet is
// written first, so that no text is overwritten.
void reach(LineBuf& b, int64_t line) {
    while (line - b.lbprint >= b.lbring) {
        lbWriteLine(slotOf(b, b.lbprint));
        ++b.lbprint;
    }
    // Only lines beyond lbfar are emptied. A line reached earlier by lbMove keeps its text when
    // lbNewLines comes to it later.
    if (line > b.lbfar) {
        for (int64_t l = b.lbfar + 1; l <= line; ++l) lbClearLine(slotOf(b, l));
        b.lbfar = line;
    }
}

// The bytes of the first `limit` characters of a text (all with a negative limit).
int bytesOfChars(const uint8_t* text, int length, int limit) {
    if (limit < 0) return length;
    // In a one-byte code set characters and bytes are the same number, so no walk is needed.
    if (csSessionWidth() <= 1) return std::min(length, limit);
    int pos = 0;
    for (int chars = 0; pos < length && chars < limit; ++chars) {
        int width = 0;
        int n = csCharWidth(text + pos, length - pos, csSessionNumber(), &width);
        // A character cut by the end of the text ends the count and is left out of it.
        if (n <= 0 || pos + n > length) break;
        pos += n;
    }
    return pos;
}

void putDelimited(LineBuf& b, int slot, const uint8_t* text, int length, int kind, int limit, int col) {
    LbField field;
    field.column = col;
    repQuoteField(field.text, text, bytesOfChars(text, length, limit), b.lbdevice->delimiter,
                  b.lbdevice->delimiterLength, kind == 3);
    // The column is the key of a field. A second text at the same column replaces the first, while
    // texts at different columns both stay, even where they would overlap on a page.
    std::vector<LbField>& record = b.lbfields[slot];
    auto at = std::lower_bound(record.begin(), record.end(), col,
                               [](const LbField& f, int c) { return f.column < c; });
    if (at != record.end() && at->column == col)
        *at = std::move(field);
    else
        record.insert(at, std::move(field));
    // Marks the line as holding text, which lbWriteLine needs. An empty text counts too and
    // becomes an empty field.
    textOf(b, slot)[0] = ' ';
}

void putCells(LineBuf& b, int slot, const uint8_t* text, int length, int kind, int limit, int col) {
    int avail = b.lbwidth - col + 1;
    if (limit >= 0) {
        // The limit turned into cells: 3 units of kind 2 in double mode are 3 x 2 x 2 = 12. The
        // product is taken in 64 bits so that a large limit cannot overflow.
        int64_t units = static_cast<int64_t>(limit) * (kind == 2 ? 2 : 1) * (b.lbdouble ? 2 : 1);
        if (units < avail) avail = static_cast<int>(units);
    }
    int first = col - 1;
    uint8_t* flags = flagsOf(b, slot) + 1;
    // The text starts inside an older wide character, whose cells to the left would otherwise
    // still be written as a whole character.
    if (avail > 0 && flags[first] == 1) lbRepairStart(slot, first);
    const bool multi = b.lbcellbytes > 1;
    if (!multi && !b.lbdouble) {
        // One byte per cell and per character: the text is copied as it stands.
        const int used = std::min(length, avail);
        // Nothing placed leaves the line's mark alone, so an empty line still counts as blank.
        if (used <= 0) return;
        memcpy(cellOf(b, slot, first), text, used);
        memset(flags + first, 0, used);
        textOf(b, slot)[0] = ' ';
        return;
    }
    const int number = csSessionNumber();
    int used = 0;
    for (int pos = 0; pos < length;) {
        int bytes = 1, width = 1;
        if (multi) {
            bytes = csCharWidth(text + pos, length - pos, number, &width);
            if (bytes <= 0 || pos + bytes > length || bytes > b.lbcellbytes) break;  // a cut character
            // A character reported without width still takes a cell of its own, as its bytes need
            // a place.
            if (width < 1) width = 1;
        }
        // A wide character already fills two cells and is not widened again in double mode.
        int cells = width == 1 && b.lbdouble ? 2 : width;
        // Stops before a character that fits only in part: with 3 cells left, two wide characters
        // place one and leave the last cell as it was.
        if (used + cells > avail) break;
        int cell = first + used;
        uint8_t* c = cellOf(b, slot, cell);
        memcpy(c, text + pos, bytes);
        // The zeros after the bytes let lbWriteLine find the character's end with strnlen.
        memset(c + bytes, 0, b.lbcellbytes - bytes);
        flags[cell] = bytes == 1 && width == 1 ? 0 : 2;
        // The further cells are blanked and flagged 1 or 3, both of which lbWriteLine passes over,
        // so the character is written once.
        for (int k = 1; k < cells; ++k) {
            blankCell(b, slot, cell + k);
            flags[cell + k] = width == 1 ? 3 : 1;
        }
        used += cells;
        pos += bytes;
    }
    if (used == 0) return;
    // The text ended inside an older wide character. Its first cell is overwritten, so the rest
    // becomes plain blanks.
    if (first + used < b.lbwidth && flags[first + used] == 1) lbRepairEnd(slot, first + used);
    textOf(b, slot)[0] = ' ';
}

}  // namespace

int lbInit(int depth, int width, ReportDevice* device, int pause, int pagelines, int width5,
           uint8_t jumpKind) {
    // Closes a buffer still open, and makes sure that a refused call leaves none open. Lines not
    // yet written are lost.
    lbFree();
    if (!device || depth < 0 || width < 0 || width > 0xFFFF) return 1;
    LineBuf& b = lb();
    b.lbwidth = static_cast<uint16_t>(width);
    b.lbdepth = depth;
    b.lbring = 2 * depth + 1;
    b.lbcellbytes = std::max(1, csSessionWidth());
    // One slot more than the ring, for the heading line.
    const size_t slots = static_cast<size_t>(b.lbring) + 1;
    b.lbtext.reset(new (std::nothrow) uint8_t[slots * lineBytes(b)]);
    b.lbflags.reset(new (std::nothrow) uint8_t[slots * (1 + b.lbwidth)]);
    try {
        b.lbfields.assign(slots, {});
        b.lbwork.reserve(static_cast<size_t>(b.lbwidth) * b.lbcellbytes + 8);
    } catch (const std::bad_alloc&) {
        // The vectors throw where the arrays give null, so dropping the text leads both kinds of
        // refusal to the one test below.
        b.lbtext.reset();
    }
    if (!b.lbtext || !b.lbflags) {
        lbFree();
        return 1;
    }
    b.lbdevice = device;
    b.lbpause = pause;
    b.lbpagelines = static_cast<uint8_t>(pagelines);
    b.lbwidth5 = static_cast<uint8_t>(width5);
    b.lbjump = jumpKind;
    b.lbdouble = 0;
    b.lbmode = 2;
    b.lbcur = b.lbprint = b.lbsaved = b.lbfar = 0;
    b.lbmark = -1;
    b.lbblank = 0;
    b.lbshown = 0;
    b.lbfailed = false;
    b.lbopen = true;
    // Comes last because lbClearLine reads the width, the cell size and lbdouble set above.
    for (int s = 0; s < static_cast<int>(slots); ++s) lbClearLine(s);
    return 0;
}

void lbFree() {
    LineBuf& b = lb();
    b.lbtext.reset();
    b.lbflags.reset();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::vector<LbField>>().swap(b.lbfields);
    std::string().swap(b.lbwork);
    b.lbdevice = nullptr;
    b.lbopen = false;
}

bool lbIsOpen() { return lb().lbopen; }

int lbCurrentSlot() {
    LineBuf& b = lb();
    return b.lbmode == 1 ? b.lbring : slotOf(b, b.lbcur);
}

void lbClearLine(int slot) {
    LineBuf& b = lb();
    textOf(b, slot)[0] = kNoText;
    uint8_t* flags = flagsOf(b, slot);
    flags[0] = 0;
    b.lbfields[slot].clear();
    if (b.lbcellbytes == 1 && !b.lbdouble) {
        memset(textOf(b, slot) + 1, ' ', b.lbwidth);
        memset(flags + 1, 0, b.lbwidth);
        return;
    }
    for (int c = 0; c < b.lbwidth; ++c) {
        blankCell(b, slot, c);
        // Flag 3 on the odd cells makes each two-cell position write one blank: 8 cells give 4
        // blanks.
        flags[1 + c] = b.lbdouble && (c & 1) ? 3 : 0;
    }
}

void lbNewLines(int n) {
    LineBuf& b = lb();
    if (b.lbmode == 1) {
        lbFlushCurrent(n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        reach(b, b.lbcur + 1);
        ++b.lbcur;
    }
    // Once the current line is past the mark, lbMove(0) must not lead back to it, and lbPrintLines
    // must not stop there.
    if (b.lbmark >= 0 && b.lbmark < b.lbcur) b.lbmark = -1;
    b.lbsaved = b.lbcur;
}

int lbMove(int n) {
    LineBuf& b = lb();
    if (n == 0) {
        if (b.lbmark >= 0) b.lbcur = b.lbmark;
        b.lbmark = -1;
        return 0;
    }
    if (n > b.lbdepth + 1 || -n > b.lbdepth + 1) return 1;
    const int64_t target = b.lbcur + n;
    // A line before lbprint has gone to the device and can no longer be changed.
    if (target < b.lbprint || target < 0) return 1;
    reach(b, target);
    // Several moves in a row keep the first start, so one lbMove(0) undoes them all.
    if (b.lbmark < 0) b.lbmark = b.lbcur;
    b.lbcur = target;
    b.lbsaved = b.lbcur;
    return 0;
}

void lbSetMode(int mode) {
    LineBuf& b = lb();
    // Setting the mode already in force does nothing, so the saved position is not overwritten.
    if (mode == 1 && b.lbmode != 1) {
        b.lbsaved = b.lbcur;
        b.lbmode = 1;
    } else if (mode == 2 && b.lbmode != 2) {
        b.lbcur = b.lbsaved;
        b.lbmode = 2;
    }
}

void lbPut(const uint8_t* text, int length, int kind, int limit, int col) {
    LineBuf& b = lb();
    if (!b.lbopen || xml(b) || col < 1 || col > b.lbwidth || length < 0) return;
    if (b.lbmode == 2 && b.lbprint > b.lbcur) b.lbprint = b.lbcur;  // the line was written: a new one
    const int slot = lbCurrentSlot();
    if (delimited(b))
        putDelimited(b, slot, text, length, kind, limit, col);
    else
        putCells(b, slot, text, length, kind, limit, col);
}

void lbRepairEnd(int slot, int cell) {
    LineBuf& b = lb();
    uint8_t* flags = flagsOf(b, slot) + 1;
    for (; cell < b.lbwidth && flags[cell] == 1; ++cell) {
        blankCell(b, slot, cell);
        flags[cell] = 0;
    }
}

void lbRepairStart(int slot, int cell) {
    LineBuf& b = lb();
    uint8_t* flags = flagsOf(b, slot) + 1;
    int c = cell - 1;
    for (; c >= 0 && flags[c] == 1; --c) {
        blankCell(b, slot, c);
        flags[c] = 0;
    }
    // The loop stops on the character's first cell, flag 2. It has to go as well, since it holds
    // the bytes that would be written.
    if (c >= 0 && flags[c] == 2) {
        blankCell(b, slot, c);
        flags[c] = 0;
    }
}

bool lbLineHasText(int slot) { return textOf(lb(), slot)[0] != kNoText; }

void lbWriteLine(int slot) {
    LineBuf& b = lb();
    if (!lbLineHasText(slot)) {
        ++b.lbblank;
        return;
    }
    std::string& work = b.lbwork;
    work.clear();
    if (delimited(b)) {
        const std::vector<LbField>& record = b.lbfields[slot];
        for (size_t i = 0; i < record.size(); ++i) {
            if (i) work.append(reinterpret_cast<const char*>(b.lbdevice->delimiter), b.lbdevice->delimiterLength);
            work += record[i].text;
        }
    } else {
        int width = b.lbwidth;
        // On such a device the line is cut at lbwidth5 when that is the smaller width.
        if (b.lbdevice->crdvtyp == 5 && b.lbwidth5 < width) width = b.lbwidth5;
        const uint8_t* flags = flagsOf(b, slot) + 1;
        if (b.lbcellbytes == 1 && !b.lbdouble) {
            work.append(reinterpret_cast<const char*>(cellOf(b, slot, 0)), width);  // every flag 0
        } else {
            for (int c = 0; c < width; ++c) {
                const uint8_t* cell = cellOf(b, slot, c);
                if (flags[c] == 0)
                    work.push_back(static_cast<char>(cell[0]));
                else if (flags[c] == 2)
                    work.append(reinterpret_cast<const char*>(cell),
                                strnlen(reinterpret_cast<const char*>(cell), b.lbcellbytes));
            }
        }
    }
    work.append(reinterpret_cast<const char*>(b.lbdevice->lineTerminator), b.lbdevice->lineTerminatorLength);
    // The count and the slot are reset before the device is called, so a jump out of a failed
    // write leaves neither behind. The bytes are already in lbwork.
    const int blanks = b.lbblank;
    b.lbblank = 0;
    lbClearLine(slot);
    if (b.lbfailed) return;  // the report has failed: its ending writes nothing more
    const int result = repWrite(*b.lbdevice, reinterpret_cast<const uint8_t*>(work.data()),
                                static_cast<int>(work.size()), blanks);
    if (result < 0) {
        b.lbfailed = true;
        throw LevelJump{static_cast<LevelJump::Kind>(b.lbjump), -1};
    }
    if (b.lbpause && b.lbpagelines > 0) {
        b.lbshown += blanks + 1;
        // Each line of text counts with the blanks before it. With 5 lines a page and 2 shown, 3
        // blanks and a text make 6: one prompt, and 1 carried over. A long gap can prompt more
        // than once.
        while (b.lbshown >= b.lbpagelines) {
            b.lbshown -= b.lbpagelines;
            lbPause();
        }
    }
}

void lbWriteCurrent() { lbWriteLine(lbCurrentSlot()); }

void lbFlushCurrent(int n) {
    LineBuf& b = lb();
    if (b.lbmode == 2) {
        while (b.lbprint < b.lbcur) lbWriteLine(slotOf(b, b.lbprint++));
        if (b.lbprint > b.lbcur) {  // the current line was written already
            b.lbblank += n;
            return;
        }
        // Moved past the current line before it is written, so that lbPrintLines does not write it
        // again.
        b.lbprint = b.lbcur + 1;
    }
    const int slot = lbCurrentSlot();
    if (lbLineHasText(slot)) {
        lbWriteLine(slot);
        // The line's own terminator is the first of the `n` advances, so 2 leaves one blank
        // waiting.
        b.lbblank = std::max(0, n - 1);
    } else {
        b.lbblank += n;
    }
}

int lbPrintLines(int n) {
    LineBuf& b = lb();
    for (int i = 0; i < n && b.lbprint <= b.lbcur; ++i) {
        // The marked line is held back because the caller may return to it and place more text.
        if (b.lbprint == b.lbmark) break;
        const int slot = slotOf(b, b.lbprint);
        // An empty current line may still get text. Empty lines before it are final and count as
        // blanks.
        if (b.lbprint == b.lbcur && !lbLineHasText(slot)) break;
        ++b.lbprint;
        lbWriteLine(slot);
    }
    return lbHasText();
}

int lbSkipEmpty() {
    // Lines skipped here are not added to lbblank, so they leave no gap in the output.
    LineBuf& b = lb();
    while (b.lbprint < b.lbcur && !lbLineHasText(slotOf(b, b.lbprint))) ++b.lbprint;
    return b.lbprint > b.lbcur ? 0 : static_cast<int>(b.lbcur - b.lbprint);
}

int lbHasText() {
    LineBuf& b = lb();
    for (int64_t l = b.lbprint; l <= b.lbcur; ++l)
        if (lbLineHasText(slotOf(b, l))) return 1;
    return 0;
}

void lbFormFeed() {
    LineBuf& b = lb();
    b.lbblank = 0;
    if (xml(b) || b.lbfailed) return;  // page breaks have no place inside the document
    if (repFormFeed(*b.lbdevice) < 0) {
        b.lbfailed = true;
        throw LevelJump{static_cast<LevelJump::Kind>(b.lbjump), -1};
    }
}

void lbLineFeeds(int lineFeeds) { lb().lbblank += std::max(0, lineFeeds); }

void lbDeviceFlush() {
    LineBuf& b = lb();
    if (b.lbpause) lbPause();
    repFlush();
    b.lbblank = 0;
}

void lbPause() {
    LineBuf& b = lb();
    const int32_t pause = b.lbpause;
    b.lbpause = 0;
    pagePausePrompt();
    b.lbpause = pause;
}
