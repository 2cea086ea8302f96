// The screen update: the differences between the new image and the shown image, as cursor moves,
// attribute sequences and characters in one output buffer.
#include <stdio.h>
#include <string.h>

#include "kernel/config/config.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/text_window_internal.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Brings the terminal from the shown image to the new image by sending only what differs.
// screenUpdate drives it: it takes the bell and clear flags from the shown image, sets the
// switches in tPass, runs one of the two row routines over the rows, then places the cursor and
// flushes. Fragments that were sent are copied into the shown image, so the next comparison rests
// on that image matching the terminal. Sequences come from the terminal definition's slots and
// gather in the session's output buffer, while a console gets direct calls instead.
constexpr int io(int level) { return TR_AREA_IO * 16 + level; }
constexpr const char kUtf8RefreshKey[] = "kalvo.virtualMachine.vm.private.enableUTF8Refresh";

TerminalSession* terminal() {
    GlobalStructure* gs = threadContext().pGS;
    // Without a session there is no terminal; callers take null as nothing to write.
    return gs ? &gs->terminal : nullptr;
}

bool console() { return termDef().kind == kKindConsole; }

void outSlot(int slot) {
    const uint8_t* bytes = nullptr;
    const int n = termSlot(slot, &bytes);
    // An empty slot must not reach termOutBuffer, where a null pointer means flush.
    if (n > 0) termOutBuffer(bytes, n);
}

int appendDecimal(uint8_t* out, int value) {
    // Twelve bytes hold the longest int, "-2147483648", and its terminator; the terminator is not
    // copied to the output.
    char text[12];
    const int n = snprintf(text, sizeof text, "%d", value);
    memcpy(out, text, size_t(n));
    return n;
}

// The per-update switches of the row routines.
struct UpdatePass {
    // screenUpdate sets both fields before its row loop. A row routine that runs at another time
    // uses the values of the thread's last update, or these defaults before the first one.
    bool utf8Refresh = false;
    int moveCost = 10;
};
thread_local UpdatePass tPass;

bool charsEqual(const TextWindow* a, int i, const TextWindow* b, int j) {
    // The width of the first image counts, so the cells of the second must be at least as wide.
    return memcmp(a->chars + size_t(i) * a->charWidth, b->chars + size_t(j) * b->charWidth,
                  a->charWidth) == 0;
}

// A cell of the new image equals the shown cell: attribute index and character (single-byte
// code sets: never with the UTF-8 refresh).
bool cellEqual(const TextWindow* shown, const TextWindow* next, int index, bool withBit8) {
    // With no equal cell the row's whole range is rewritten, and a fragment ends only where the
    // kind of cell changes or the range is over.
    if (tPass.utf8Refresh) return false;
    const uint32_t s = shown->cells[index], n = next->cells[index];
    if (cellAttr(s) != cellAttr(n)) return false;
    if (withBit8 && ((s ^ n) & CELL_BIT8)) return false;
    return charsEqual(shown, index, next, index);
}

// Call it only for cells whose bytes went out: a cell copied too early would compare equal and
// stay wrong on the terminal.
void copyToShown(TextWindow* shown, const TextWindow* next, int from, int count) {
    for (int i = from; i < from + count; ++i) {
        shown->cells[i] = next->cells[i];
        memcpy(shown->chars + size_t(i) * shown->charWidth, next->chars + size_t(i) * next->charWidth,
               shown->charWidth);
    }
}

// The line-drawing codes of a fragment between the graphics sequences.
void writeLineCodes(const TextWindow* next, int from, int count) {
    outSlot(TS_GRAPHICS_ON);
    // The cell's first byte is the offset of its slot, so the caller must have checked each cell
    // with isLineCode.
    for (int i = from; i < from + count; ++i) outSlot(TS_LINE_CODES + next->chars[size_t(i) * next->charWidth]);
    outSlot(TS_GRAPHICS_OFF);
}

// The parts of a cell that must be the same throughout a fragment, because the attribute is sent
// once, ahead of the fragment.
uint32_t cellHeader(uint32_t cell) { return cell & (CELL_ATTR_MASK | CELL_EDGES); }

// Grows the fragment that starts at column `from` of the row at `base` over the cells `sameKind`
// accepts, up to column `last` or a run of equal cells as long as a cursor move. Answers the
// column where the walk goes on; *lastUnequal is the fragment's last cell, *changed tells that a
// cell of another kind ended it.
template <typename SameKind>
int growFragment(const TextWindow* shown, const TextWindow* next, int base, int from, int last,
                 bool withBit8, int* lastUnequal, bool* changed, SameKind sameKind) {
    int equalRun = 0, j = from + 1;
    *lastUnequal = from;
    *changed = false;
    for (; j <= last; ++j) {
        if (!sameKind(base + j)) {
            *changed = true;
            break;
        }
        if (cellEqual(shown, next, base + j, withBit8)) {
            // Rewriting a short run of equal cells is cheaper than a new cursor move. At a cost of
            // 8, a run of 7 between two changes is sent again, while the eighth equal cell ends
            // the fragment; lastUnequal stays before the run, so none of the run is sent.
            if (++equalRun >= tPass.moveCost) break;
        } else {
            equalRun = 0;
            *lastUnequal = j;
        }
    }
    return j;
}

}  // namespace

void registerScreenRelease() {
    ScreenState& st = screenState();
    // Without a session nothing is marked, so a later call can still register. The callback clears
    // the mark, which lets the next session register its own release.
    if (st.releaseRegistered || !threadContext().pGS) return;
    st.releaseRegistered = true;
    sessionOnRelease([] {
        winFreeAll();
        attrMapFree();
        screenState().releaseRegistered = false;
    });
}

void screenStateReset() {
    winFreeAll();
    screenState() = ScreenState{};
    // Bytes still in the buffer are dropped, not sent.
    if (TerminalSession* t = terminal()) t->out.used = 0;
}

void termOutBuffer(const uint8_t* bytes, int length) {
    TerminalSession* t = terminal();
    if (!t) return;
    TerminalOutput& out = t->out;
    // A null pointer flushes. Otherwise the buffer is emptied first when the new bytes do not fit
    // behind the used ones, so a sequence is never split between two writes. Suppressed output is
    // discarded but still empties the buffer.
    if (!bytes || out.used + length > out.capacity) {
        if (out.used > 0) {
            if (console()) CrtWriteData(out.bytes, out.used);
            else if (!t->outputSuppressed) sysfwt(t->terminalHandle, out.bytes, out.used);
        }
        out.used = 0;
    }
    if (!bytes || length <= 0) return;
    if (console()) {
        CrtWriteData(bytes, length);
        return;
    }
    // Longer than the whole buffer: the test above has already flushed the earlier bytes, so a
    // direct write keeps the order.
    if (length > out.capacity) {
        if (!t->outputSuppressed) sysfwt(t->terminalHandle, bytes, length);
        return;
    }
    memcpy(out.bytes + out.used, bytes, size_t(length));
    out.used += length;
}

// Builds the move to a zero-based position in `out` and answers its length; 0 means there is
// nothing to send. Method 3 can need 24 prefix bytes, two numbers of up to 11 characters and two
// parameters, 48 bytes in all, so the caller's buffer must hold at least that.
int cursorSequence(int row, int column, uint8_t* out) {
    const uint8_t* prefix = nullptr;
    const int prefixLength = termSlot(TS_CURSOR_PREFIX, &prefix);
    // Without a cursor prefix a line feed stands in for the move, whatever the method.
    if (prefixLength <= 0) {
        out[0] = '\n';
        return 1;
    }
    const int method = termDef().params[TP_METHOD];
    if (method < 0 || method > 4) return 0;
    const uint8_t* params = nullptr;
    const int paramLength = termSlot(TS_CURSOR_PARAMS, &params);
    // Missing parameters count as 0, so methods 1 and 2 then send the bare row and column.
    const int p1 = paramLength > 0 ? params[0] : 0, p2 = paramLength > 1 ? params[1] : 0;
    int n = prefixLength < 24 ? prefixLength : 24;
    memcpy(out, prefix, size_t(n));
    switch (method) {
        case 0:
            out[n++] = uint8_t(row | 0x40);
            for (int i = 0; i < paramLength && n < 30; ++i) out[n++] = params[i];
            // The column goes out as two decimal digits in one byte: column 42 becomes 0x42.
            out[n++] = uint8_t((column / 10) << 4 | (column % 10));
            break;
        case 1:
            out[n++] = uint8_t(row + p1);
            out[n++] = uint8_t(column + p2);
            break;
        case 2:
            out[n++] = uint8_t(column + p1);
            out[n++] = uint8_t(row + p2);
            break;
        case 3:
            // Decimal positions count from 1 on the terminal, so row 0 is sent as "1".
            n += appendDecimal(out + n, row + 1);
            if (paramLength > 0) out[n++] = uint8_t(p1);
            n += appendDecimal(out + n, column + 1);
            if (paramLength > 1) out[n++] = uint8_t(p2);
            break;
        default: break;  // 4: the prefix alone
    }
    return n;
}

void crtCursorAddr(int row, int column) {
    if (console()) {
        CrtCursor(row, column);
        return;
    }
    uint8_t seq[64];
    const int n = cursorSequence(row, column, seq);
    if (n > 0) termOutBuffer(seq, n);
}

void crtBell() {
    if (console()) {
        CrtBell();
        return;
    }
    const uint8_t* bytes = nullptr;
    const int n = termSlot(TS_BELL, &bytes);
    const TerminalSession* t = terminal();
    // The bell goes straight to the handle and so arrives ahead of bytes that still wait in the
    // output buffer.
    if (n > 0 && t) sysfwt(t->terminalHandle, bytes, n);
}

void crtClearScreen(int attribute) {
    if (console()) {
        CrtClear();
        return;
    }
    crtCursorAddr(0, 0);
    // The attribute goes ahead of the clear sequence, because many terminals erase with the
    // current background colour.
    atrib(uint32_t(attribute & 63) << CELL_ATTR_SHIFT, 0);
    outSlot(TS_CLEAR);
}

void writeCells(const uint8_t* characters, int count, const uint32_t* cells) {
    if (count <= 0) return;
    const TextWindow* n = winNewImage();
    const int width = n ? n->charWidth : 1;
    if (width == 1) {
        termOutBuffer(characters, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // The second half of a wide character has no bytes of its own to send; its first cell
        // carries them.
        if ((cells[i] & CELL_WIDE_MASK) == CELL_WIDE_CONT) continue;
        const uint8_t* c = characters + size_t(i) * size_t(width);
        int bytes = 0;
        while (bytes < width && c[bytes]) ++bytes;
        // A cell's character ends at the first zero byte or at the cell width, so the padding is
        // not sent.
        termOutBuffer(c, bytes);
    }
}

// Sends one row as fragments of cells with the same attribute, edges, width class and line-code
// kind, each with its own cursor move and attribute. The range in `ranges` limits the walk, and a
// range with first behind last sends nothing. Afterwards the row is marked unchanged.
void updatew(int row) {
    TextWindow* shown = winShown();
    TextWindow* next = winNewImage();
    if (!shown || !next || row < 0 || row >= next->rows) return;
    const int cols = next->columns;
    int first = next->ranges[2 * row], last = next->ranges[2 * row + 1];
    // The bottom-right cell is never written: the terminal would scroll.
    if (row == next->rows - 1 && last == cols - 1) --last;
    int lastMove = -1;
    int placeholder = 0;
    int c = first;
    while (c <= last) {
        const int base = row * cols;
        // Bit 8 is left out of the comparison here, so a cell that differs in that bit alone is
        // not sent.
        if (cellEqual(shown, next, base + c, false)) {
            ++c;
            continue;
        }
        const int start = c;
        const uint32_t head = next->cells[base + start];
        const bool lineKind = isLineCode(next->chars[size_t(base + start) * next->charWidth]);
        int lastUnequal = start;
        bool changed = false;
        const int j = growFragment(shown, next, base, start, last, false, &lastUnequal, &changed,
                                   [&](int i) {
                                       const uint32_t cell = next->cells[i];
                                       return cellHeader(cell) == cellHeader(head) &&
                                              ((cell ^ head) & CELL_WIDE_MASK) == 0 &&
                                              isLineCode(next->chars[size_t(i) * next->charWidth]) == lineKind;
                                   });
        // Equal cells behind the last unequal one are left out, even when the walk has already
        // passed them.
        const int length = lastUnequal - start + 1;
        if (start + length > cols)
            trace(io(1), "updatew: bad frag posn/len (%d,%d)/%d\n", start + 1, row + 1, length);
        if (lastMove != start) {
            crtCursorAddr(row, start);
            lastMove = start;
        }
        // Must be read before copyToShown overwrites the shown cell.
        const bool attributeDiffered = cellAttr(shown->cells[base + start]) != cellAttr(head);
        atrib(head, placeholder);
        if (lineKind) writeLineCodes(next, base + start, length);
        else writeCells(next->chars + size_t(base + start) * next->charWidth, length, next->cells + base + start);
        copyToShown(shown, next, base + start, length);
        placeholder = attributeDiffered ? length : 0;
        // The cells between the fragment's end and j are equal, so the walk can go on at j without
        // losing a change.
        c = j;
    }
    markUnchanged(next, row);
}

// On a terminal where an attribute takes a screen position, an attribute sent at a position
// holds for the cells behind it up to the next position: the shown image follows that.
void updatew2(int row) {
    TextWindow* shown = winShown();
    TextWindow* next = winNewImage();
    if (!shown || !next || row < 0 || row >= next->rows) return;
    const int cols = next->columns, base = row * cols;
    const bool lastRow = row == next->rows - 1;
    const size_t nw = next->charWidth, sw = shown->charWidth;
    const uint32_t kAttrBits = CELL_ATTR_MASK | CELL_BIT8;
    int first = next->ranges[2 * row], last = next->ranges[2 * row + 1];
    // The row's last cell and the one behind it (the next row's first, or the spare cell).
    const int lastIndex = base + cols - 1;
    // An attribute for the next row's first cell is sent at this row's last column. When either
    // image changes attribute across that border, the last column has to join the walk, even if
    // the row's own range is empty.
    if (lastIndex + 1 < next->cellCount && lastIndex + 1 < shown->cellCount &&
        (((next->cells[lastIndex] ^ next->cells[lastIndex + 1]) & kAttrBits) ||
         ((shown->cells[lastIndex] ^ shown->cells[lastIndex + 1]) & kAttrBits))) {
        if (first > last) first = cols - 1;
        last = cols - 1;
    }
    if (lastRow && last == cols - 1) --last;
    if (first > last) {
        markUnchanged(next, row);
        return;
    }
    // The attribute of cell `first` is set at the cell before it, so the walk begins one column
    // earlier.
    const int start = first <= 1 ? 0 : first - 1;
    const auto attrOf = [](const TextWindow* w, int i) { return w->cells[i] & kAttrBits; };
    // The attribute positions go ahead of the row's characters.
    for (int c = start; c <= last; ++c) {
        const int i = base + c;
        // Behind the image's last cell there is nothing to set an attribute for.
        if (i + 1 >= next->cellCount || i + 1 >= shown->cellCount) break;
        const uint32_t here = attrOf(next, i), behind = attrOf(next, i + 1);
        if (here == behind) continue;
        // The terminal already changes between the same two attributes here, so the position
        // stands.
        if (attrOf(shown, i) == here && attrOf(shown, i + 1) == behind) continue;
        crtCursorAddr(row, c);
        atrib(next->cells[i + 1], 0);
        // The attribute position shows as a blank on the terminal. Both images take the blank, so
        // the character walk below does not write over the position.
        next->chars[size_t(i) * nw] = ' ';
        shown->chars[size_t(i) * sw] = ' ';
        const uint32_t before = attrOf(shown, i + 1);
        // Follows the terminal's own effect up to the next attribute change or the row's end. If
        // cells 10 to 15 turn reverse in a normal row, the position at 9 makes the shown cells 10
        // to 79 reverse; at 15 the walk then sees that normal must be sent again.
        for (int k = i + 1; k < base + cols && attrOf(shown, k) == before; ++k)
            shown->cells[k] = (shown->cells[k] & ~kAttrBits) | behind;
    }
    int c = start;
    while (c <= last) {
        if (cellEqual(shown, next, base + c, true)) {
            ++c;
            continue;
        }
        const int from = c;
        const uint32_t head = next->cells[base + from] & (kAttrBits | CELL_EDGES);
        int lastUnequal = from;
        bool changed = false;
        const int j = growFragment(shown, next, base, from, last, true, &lastUnequal, &changed, [&](int i) {
            return (next->cells[i] & (kAttrBits | CELL_EDGES)) == head;
        });
        // The cell before an attribute change holds the next attribute position.
        if (changed && lastUnequal == j - 1 && lastUnequal > from) --lastUnequal;
        const int length = lastUnequal - from + 1;
        crtCursorAddr(row, from);
        for (int k = from; k < from + length;) {
            const uint8_t ch = next->chars[size_t(base + k) * nw];
            if (!isLineCode(ch)) {
                // Codes 1 to 15 have no sequence of their own here: they show as blanks.
                const uint8_t out = ch >= 1 && ch <= 15 ? ' ' : ch;
                termOutBuffer(&out, 1);
                ++k;
                continue;
            }
            int n = 0;
            while (k + n < from + length && isLineCode(next->chars[size_t(base + k + n) * nw])) ++n;
            int codes = n;
            const uint8_t* off = nullptr;
            // On the last row a run that reaches the last writable column sends one code less if
            // the terminal has a graphics-off sequence. With 80 columns, a run in 75 to 78 gives k
            // + n = 79 and sends three codes.
            if (lastRow && k + n >= cols - 1 && termSlot(TS_GRAPHICS_OFF, &off) > 0) --codes;
            if (codes > 0) writeLineCodes(next, base + k, codes);
            // The whole run is passed, whatever number of codes was sent.
            k += n;
        }
        copyToShown(shown, next, base + from, length);
        c = j > lastUnequal + 1 ? j : lastUnequal + 1;
    }
    markUnchanged(next, row);
}

void screenUpdate() {
    TerminalSession* t = terminal();
    TextWindow* shown = winShown();
    TextWindow* next = winNewImage();
    if (!t || !shown || !next) return;
    t->out.capacity = kTermOutputSize & ~1;
    if (shown->flags & WF_BELL) {
        crtBell();
        shown->flags &= uint8_t(~WF_BELL);
    }
    if (shown->flags & WF_CLEAR) {
        // The shown image becomes what the cleared terminal shows, blanks in the base attribute,
        // so the rows below send only cells that differ from that. This has to come before the row
        // loop.
        for (int i = 0; i < shown->cellCount; ++i) {
            shown->cells[i] = uint32_t(shown->baseAttr & 63) << CELL_ATTR_SHIFT;
            // The bytes behind the blank are zeroed too, as the comparison covers the full
            // character width.
            memset(shown->chars + size_t(i) * shown->charWidth, 0, shown->charWidth);
            shown->chars[size_t(i) * shown->charWidth] = ' ';
        }
        crtClearScreen(shown->baseAttr);
        shown->flags &= uint8_t(~WF_CLEAR);
    }
    tPass.utf8Refresh = getConfigBool(kUtf8RefreshKey) == 1;
    tPass.moveCost = termDef().moveCost > 0 ? termDef().moveCost : 10;
    const bool second = termDef().updateVariant;
    for (int row = 0; row < next->rows; ++row) {
        if (second) updatew2(row);
        else updatew(row);
    }
    int row = next->cursorRow, column = next->cursorColumn;
    // A cursor below the last row rests on the bottom-right cell, which also keeps the read of
    // `under` inside the image.
    if (row >= next->rows) {
        row = next->rows - 1;
        column = next->columns - 1;
    }
    crtCursorAddr(row, column);
    const uint32_t under = next->cells[row * next->columns + column];
    shown->currentAttr = uint8_t(cellAttr(under));
    // The terminal is left with the attribute of the cell under the cursor. Where attributes take
    // a position, sending it would overwrite that cell.
    if (!(shown->flags & WF_ATTRPOS)) atrib(under, 0);
    // Nothing may stay in the buffer after an update, so the last bytes are flushed.
    termOutBuffer(nullptr, 0);
}
