// The in-place field editor and the mode line's indicator (field_editors.h).
#include "kernel/srck/function/field_editors.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

// Edits a field directly in the cells of the current window. editField puts the typed text or the
// variable's value into the cells, editRunLoop reads input and hands it to editKey, typeErase or
// typeChar, and copyOut gathers the cells back into inptxt. The level supplies the field's width,
// input and exit key, while the thread's EditState holds where the field starts (edstart) and how
// much is used (edused). edstart must be set before the cell operations run, and edused is valid
// only after editFindEnd has followed the last change.
constexpr int kTraceMode = TR_AREA_IO * 16 + 6;

fnl& level() { return *currentFnl(); }
EditState& ed() { return threadContext().edit; }
TextWindow* win() { return winCurrent(); }
int cellWidth() { return win()->charWidth; }
uint8_t* cellChars(int i) { return win()->chars + size_t(i) * size_t(cellWidth()); }
int cellKind(int i) { return int(win()->cells[i] & CELL_WIDE_MASK); }
int cursor() { return win()->cursorIndex; }
int fieldWidth() { return level().fldwidth; }
// One past the field's last cell.
int fieldEnd() { return std::min<int>(ed().edstart + fieldWidth(), win()->cellCount); }
// Counts on edused, which the cell operations do not keep up to date by themselves. Call
// editFindEnd first if the cells may have changed.
int usedEnd() { return ed().edstart + ed().edused; }

// Does nothing when the system variable has no number, so callers need not check for it.
void setNumber(int sysvar, int value) {
    if (ZMNum* n = sysVarNum(sysvar)) itoN(value, n);
}

// Widens the changed-column range of the rows that cells from (included) to `to` (excluded) touch.
// With 80 columns, 75 to 165 gives row 0 columns 75 to 79, all of row 1, and row 2 columns 0 to 4.
// Earlier ranges are kept, as they only grow here.
void markCells(int from, int to) {
    TextWindow* w = win();
    if (from >= to || w->columns == 0) return;
    for (int row = from / w->columns; row <= (to - 1) / w->columns && row < w->rows; ++row) {
        const int first = row == from / w->columns ? from % w->columns : 0;
        const int last = row == (to - 1) / w->columns ? (to - 1) % w->columns : w->columns - 1;
        uint8_t* r = w->ranges + 2 * row;
        r[0] = uint8_t(std::min<int>(r[0], first));
        r[1] = uint8_t(std::max<int>(r[1], last));
    }
}

// Writes a character into cell i (and its second cell) in the window's current attribute.
void putCellChar(int i, const uint8_t* bytes, int n, int width) {
    TextWindow* w = win();
    const int cw = cellWidth();
    uint8_t* c = cellChars(i);
    // The whole cell is zeroed first, so a short character does not keep trailing bytes of a
    // longer one that stood there.
    memset(c, 0, size_t(cw));
    memcpy(c, bytes, size_t(std::min(n, cw)));
    w->cells[i] = withAttr(w->cells[i] & ~uint32_t(CELL_WIDE_MASK), w->currentAttr) |
                  (width > 1 ? uint32_t(CELL_WIDE_FIRST) : 0u);
    // The second cell gets a space and the continuation mark, which is how the other functions
    // know to skip it. At the very end of the window there is no second cell to write.
    if (width > 1 && i + 1 < w->cellCount) {
        uint8_t* d = cellChars(i + 1);
        memset(d, 0, size_t(cw));
        d[0] = ' ';
        w->cells[i + 1] = withAttr(w->cells[i + 1] & ~uint32_t(CELL_WIDE_MASK), w->currentAttr) | CELL_WIDE_CONT;
    }
    markCells(i, i + std::max(1, width));
}

// The bytes and display width of the character in cell i.
int cellCharBytes(int i, int* width) {
    const uint8_t* c = cellChars(i);
    int columns = 1;
    int n = csCharWidth(c, cellWidth(), csSessionNumber(), &columns);
    // Bytes that the code set cannot measure count as one byte, so a caller adding up lengths
    // still advances. The width comes from the cell's mark and not from the code set.
    if (n < 1) n = 1;
    n = std::min(n, cellWidth());
    *width = cellKind(i) == CELL_WIDE_FIRST ? 2 : 1;
    return n;
}
// The cursor may stand one past the field, which can also be one past the window. The comparison
// with fieldEnd comes first so that such a cell is not read.
int charCells(int i) { return i < fieldEnd() && cellKind(i) == CELL_WIDE_FIRST ? 2 : 1; }

// Bytes the field's characters take from `from` to `to` (cells), second cells skipped.
int bytesOf(int from, int to) {
    int total = 0;
    for (int i = from; i < to; ++i) {
        // A two-column character keeps its bytes in its first cell. An "A" followed by a
        // three-byte wide character takes 3 cells but adds up to 4 bytes.
        if (cellKind(i) == CELL_WIDE_CONT) continue;
        int width;
        total += cellCharBytes(i, &width);
    }
    return total;
}

// Moves cells [from, from + count) to `to` (bytes and flags).
void moveCells(int from, int to, int count) {
    if (count <= 0) return;
    TextWindow* w = win();
    const int cw = cellWidth();
    // Source and target overlap when text shifts by a cell or two, so this has to be memmove.
    // Characters and flags move together, or the wide marks would no longer match the text.
    memmove(w->chars + size_t(to) * cw, w->chars + size_t(from) * cw, size_t(count) * cw);
    memmove(w->cells + to, w->cells + from, size_t(count) * sizeof(uint32_t));
    markCells(std::min(from, to), std::max(from, to) + count);
}

// Writes `length` bytes of text at cell i onwards, at most to the field's end: the cells used.
int putText(int i, const uint8_t* text, int length) {
    const int end = fieldEnd();
    int p = 0, cell = i;
    while (p < length && cell < end) {
        int width = 1;
        int n = csCharWidth(text + p, length - p, csSessionNumber(), &width);
        // A broken or cut-off character is taken one byte at a time, which keeps the loop moving
        // and never reads beyond the text.
        if (n < 1 || p + n > length) n = 1;
        width = width > 1 ? 2 : 1;
        // A two-column character is not split at the field's edge: with one cell left the text
        // ends there, and that cell is not written.
        if (cell + width > end) break;
        putCellChar(cell, text + p, n, width);
        cell += width;
        p += n;
    }
    return cell - i;
}

// Words are runs of one class: 0 for blanks, 1 for ASCII punctuation, 2 for the rest. A
// double-width character that is not the wide blank counts as 2.
int wordClassAt(int i) {
    if (editIsBlank(i)) return 0;
    if (cellKind(i) != 0) return 2;
    return editCharClass(cellChars(i));
}

// The first cell of the character before cell i.
int prevChar(int i) {
    // The caller must make sure that i lies beyond edstart, since the first step back is not
    // checked.
    --i;
    if (i > ed().edstart && cellKind(i) == CELL_WIDE_CONT) --i;
    return i;
}

// The stack hands back the last entry first. The leaving key therefore comes out before the
// entries that restore the editor, and the offset comes out right after FK_CURSOR_OFFSET, where
// editKey fetches it.
void pushLeavingKey(int key) {
    const int offset = cursor() - ed().edstart;
    if (editBit(EB_REENTRY)) {
        fnkStackPush(offset, 0);
        fnkStackPush(FK_CURSOR_OFFSET, 0);
        fnkStackPush(FK_EDIT, 0);
        // A second FK_EDIT is added when insert mode differs from the state at entry. editField
        // puts the old state back on leaving, so the change would otherwise be lost on return.
        if (int(editBit(EB_INSERT)) != ed().edins0) fnkStackPush(FK_EDIT, 0);
    }
    fnkStackPush(key, 0);
}

bool fieldCallsSomething() {
    const FldSpec* fs = static_cast<const FldSpec*>(level().fldspec);
    return fs && (fs->calledLs != 0 || fs->value32 != 0);
}

// The typed text over the variable's value, written over the field.
void showValueText(bool withTyped) {
    uint8_t text[kEditTextBytes + 1];
    int length = editVariableText(text, kEditTextBytes, nullptr);
    // A date: its digits in the session's date order, without separators.
    const FldSpec* fs = static_cast<const FldSpec*>(level().fldspec);
    // The edit type is used only if bit 0x20 of flags[1] is off and the option's high byte is 0.
    // In other cases it is 0 here.
    const int editType = fs && !(fs->flags[1] & 0x20) && ((fs->option >> 8) & 0xFF) == 0 ? fs->option & 0xFF : 0;
    if (const int years = fmtDateTimeKind(editType); years != 0 && length > 0) {
        uint16_t header = 0;
        const unsigned char* v = fldValue(&header);
        ZMStrBuffer<32> ymd;
        ZMStrBuffer<32> ordered;
        // A date held as a number is a day count and must be converted. A date held as text
        // already has its digits, of which at most the first eight are taken.
        if ((header & kSlotTypeMask) == kSlotTypeNumber) DATDayToYMD(reinterpret_cast<const ZMNum*>(v), ymd.get());
        else ZMStrAssignN(ymd.get(), reinterpret_cast<const char*>(text), std::min(length, 8));
        fmtDateOrder(ordered.get(), ymd.get(), years, false);
        length = strLength(ordered.get());
        memcpy(text, strText(ordered.get()), size_t(length));
    }
    fnl& f = level();
    const int typed = withTyped ? std::min<int>(f.inplen, kEditTextBytes) : 0;
    // Typed bytes replace the start of the value and the rest stays visible: "AB" typed over
    // "HELLO" gives "ABLLO", with the cursor on the first L.
    if (typed > 0) {
        memcpy(text, f.inptxt, size_t(typed));
        length = std::max(length, typed);
    }
    editBlankCells(ed().edstart, fieldEnd() - ed().edstart);
    // The typed part is written on its own to learn how many cells it takes. That is not its byte
    // count when it holds wide characters, and the cursor needs the cells.
    const int typedCells = typed > 0 ? putText(ed().edstart, text, typed) : 0;
    putText(ed().edstart + typedCells, text + typed, length - typed);
    editSetCursor(ed().edstart + typedCells);
}

}  // namespace

// ---- what the editors share ----------------------------------------------------------------

bool editBit(int n) { return fnlBit(level(), n); }
void editSetBit(int n, bool on) { fnlSetBit(level(), n, on); }

void editBell() { keyRefused(); }

void editToggleInsert() {
    editSetBit(EB_INSERT, !editBit(EB_INSERT));
    fndismode(5, 0);
}

// Copies the current field's value as text and returns the bytes copied, at most `room`. No value
// gives 0 and a capacity of 0. A wide string is counted in bytes, two for each of its units.
int editVariableText(uint8_t* out, int room, int* capacity) {
    if (capacity) *capacity = 0;
    uint16_t header = 0;
    const unsigned char* v = fldValue(&header);
    if (!v) return 0;
    const uint8_t* text = nullptr;
    int length = 0, holds = 0;
    ZMStrBuffer<60> digits;
    switch (header & kSlotTypeMask) {
        case kSlotTypeNumber:
            Ntos(reinterpret_cast<const ZMNum*>(v), digits.get());
            text = reinterpret_cast<const uint8_t*>(strText(digits.get()));
            length = strLength(digits.get());
            holds = kEditTextBytes;
            break;
        case kSlotTypeWide: {
            const ZMWStr* w = reinterpret_cast<const ZMWStr*>(v);
            text = reinterpret_cast<const uint8_t*>(w) + 2;
            length = 2 * wstrLength(w);
            holds = 2 * wstrCapacity(w);
            break;
        }
        default: {
            const ZMStr* str = reinterpret_cast<const ZMStr*>(v);
            text = reinterpret_cast<const uint8_t*>(strText(str));
            length = text ? strLength(str) : 0;
            holds = strCapacity(str);
            break;
        }
    }
    // The capacity is stored before the null test, so a null value returns no text but still tells
    // how much the variable can hold.
    if (capacity) *capacity = holds;
    if (header & kSlotNull) return 0;
    length = std::min(length, room);
    if (length > 0) memcpy(out, text, size_t(length));
    return length;
}

// Without a global structure the answer is 0. The input reader treats 0 for the end and erase
// characters as not defined and skips the comparison.
static int terminalParam(int k) {
    const GlobalStructure* gs = threadContext().pGS;
    return gs ? gs->terminal.def.params[k] : 0;
}
int editEraseChar() { return terminalParam(TP_ERASE); }
int editClearChar() { return terminalParam(TP_COMMANDS + 7); }
int editSkipChar() { return terminalParam(TP_COMMANDS); }

int editCharClass(const uint8_t* bytes) {
    if (bytes[0] == ' ' || bytes[0] == '\t') return 0;
    return bytes[0] < 0x80 && editIsPunct(bytes[0]) ? 1 : 2;
}

// Turns the next terminal input into one of five kinds: 0 ends the editing, 1 is a function key, 2
// a character, 3 the erase character, and 4 a sequence that fnkey answers with 2. A zero count is
// read again unless the session flag tested below is set.
EditorInput editReadInput() {
    EditorInput in;
    for (;;) {
        const uint8_t* ch = termReadChar();
        const int count = ch[0];
        if (count == 255) return in;
        if (count == 0) {
            const GlobalStructure* gs = threadContext().pGS;
            if (gs && (gs->terminal.sessionFlags & 2)) return in;
            continue;
        }
        const uint8_t b = ch[1];
        const int eoi = terminalParam(TP_EOI), erase = editEraseChar();
        // End and erase characters are recognised only in single-byte input or at the start of a
        // key sequence, so a byte within a longer character is not mistaken for them.
        if (count == 64 || count == 1) {
            if (b == '\r' || (eoi && b == eoi)) return in;
            if (erase && b == erase) {
                in.kind = 3;
                return in;
            }
        }
        if (count == 64) {
            // A key sequence, decoded by the terminal's key map.
            uint8_t buffer[1 + 16] = {1, b};
            FnKeyInput& k = fnkeyInput();
            // fnkey works on a shared input record. Its contents are saved and put back so that a
            // caller already using it is not disturbed, and keyId has to be read before the
            // restore.
            const FnKeyInput saved = k;
            k.buffer = buffer;
            k.capacity = 16;
            k.length = -1;
            const int r = fnkey();
            const int id = k.keyId;
            k = saved;
            if (r == 1) {
                in.kind = 1;
                in.key = id;
                return in;
            }
            if (r == 2) {
                in.kind = 4;
                return in;
            }
            continue;
        }
        in.kind = 2;
        in.count = std::min(count, 3);
        memcpy(in.bytes, ch + 1, size_t(in.count));
        int width = 1;
        csCharWidth(in.bytes, in.count, csSessionNumber(), &width);
        in.width = width > 1 ? 2 : 1;
        return in;
    }
}

// Stacked keys are used up before the terminal is read. A key handler ends the loop with a
// positive result; 0 and negative results continue it. exitkey holds the last key handled, or 0
// when input ended with Return or the end of input.
void editRunLoop(const EditorHandlers& h) {
    fnl& f = level();
    f.exitkey = 0;
    for (;;) {
        if (fnkStackCount() > 0) {
            uint8_t id = 0;
            fnkStackPop(&id);
            f.exitkey = id;
            if (h.key(id) > 0) return;
            continue;
        }
        if (h.beforeRead) h.beforeRead();
        // Pending output goes out before the wait for input, so the user sees the effect of the
        // previous key.
        crtFlush();
        const EditorInput in = editReadInput();
        if (in.kind == 0) {
            f.exitkey = 0;
            return;
        }
        if (in.kind == 1) {
            f.exitkey = uint8_t(in.key);
            if (h.key(in.key) > 0) return;
            continue;
        }
        // In a field that may not be changed, characters and erasures are dropped without a bell.
        // Function keys were dealt with above and still work, and editKey guards its own
        // deletions.
        if (editBit(EB_NOCHANGE)) continue;
        if (in.kind == 4) editBell();
        else if (in.kind == 3) h.erase();
        else h.typed(in);
    }
}

void editRestoreModeLine() {
    // While keys are still stacked the system variable is left as it is, since those keys are yet
    // to be processed.
    if (fnkStackCount() == 0) setNumber(SV_CFLD, 0);
    const LSL* l = static_cast<const LSL*>(level().lsl);
    if (editBit(EB_NO_MODE_LINE) || !l) modeLineClear();
    else dspmode(l->dmode, 0);
}

// ---- cell operations -----------------------------------------------------------------------

int editIsPunct(int ch) { return ch > 0 && ch < 0x80 && strchr("@&$#%()[]{}><?!|~.,+-*/=;:'`\\\"", ch) != nullptr; }

int editIsBlank(int pos) {
    const uint8_t* c = cellChars(pos);
    // A cell marked as wide is compared by its first two bytes with the wide blank that editField
    // stored in edblank. A cell of one byte cannot hold that blank and is not counted as empty.
    if (cellKind(pos) != 0) return cellWidth() >= 2 && (c[0] << 8 | c[1]) == ed().edblank;
    return c[0] == ' ' || c[0] == '\t';
}

void editMarkRows() { markCells(ed().edstart, fieldEnd()); }

void editBlankCells(int pos, int n) {
    TextWindow* w = win();
    const int end = std::min<int>(pos + n, w->cellCount);
    const int cw = cellWidth();
    for (int i = pos; i < end; ++i) {
        uint8_t* c = cellChars(i);
        memset(c, 0, size_t(cw));
        uint32_t kind = 0;
        // In a field of kind 2 the blanks are double-width, and their marks alternate from pos:
        // first half, second half. Start on a character's first cell and pass an even count, or a
        // half is left over.
        if (ed().edkind == 2 && cw >= 2) {
            c[0] = uint8_t(ed().edblank >> 8);
            c[1] = uint8_t(ed().edblank);
            kind = (i - pos) % 2 == 0 ? CELL_WIDE_FIRST : CELL_WIDE_CONT;
        } else {
            c[0] = ' ';
        }
        w->cells[i] = withAttr(w->cells[i] & ~uint32_t(CELL_WIDE_MASK), w->currentAttr) | kind;
    }
    editMarkRows();
}

void editSetCursor(int pos) {
    TextWindow* w = win();
    // One past the field's last cell is allowed, as that is where the cursor stands after the last
    // character is typed. A position on the second half of a wide character is moved to its first
    // cell.
    pos = std::clamp(pos, ed().edstart, std::max(ed().edstart, fieldEnd()));
    if (pos > ed().edstart && pos < w->cellCount && cellKind(pos) == CELL_WIDE_CONT) --pos;
    winSetCursor(w, pos / w->columns, pos % w->columns);
}

// Sets edused by walking back from the field's end over blanks, so blanks between words count and
// trailing ones do not: "AB  C" in a field of 8 gives 5. The second half of a wide character stops
// the walk.
void editFindEnd() {
    int i = fieldEnd();
    while (i > ed().edstart && editIsBlank(i - 1) && cellKind(i - 1) != CELL_WIDE_CONT) --i;
    ed().edused = i - ed().edstart;
}

int editMove(int step) {
    const int pos = cursor();
    if (step > 0) {
        const int next = pos + charCells(pos);
        // The right arrow is refused at the last character, although typing can leave the cursor
        // one cell further on.
        if (next >= fieldEnd()) return -1;
        editSetCursor(next);
        return 0;
    }
    if (pos <= ed().edstart) return -1;
    editSetCursor(prevChar(pos));
    return 0;
}

// Opens n blank cells at the cursor and returns 1, or rings and returns 0 if they do not fit. With
// 10 cells, 7 used, cursor 3 and n 2, the room is 3: cells 3 to 6 move to 5 to 8, and cells 3 and
// 4 go blank.
int editInsert(int n) {
    const int pos = cursor();
    const int end = fieldEnd();
    editFindEnd();
    const int room = end - std::max(pos, usedEnd());
    if (room < n) {
        editBell();
        return 0;
    }
    if (pos < usedEnd()) moveCells(pos, pos + n, usedEnd() - pos);
    editBlankCells(pos, n);
    editFindEnd();
    return 1;
}

// Closes the gap from the right. In a field of 10, taking 2 cells at 3 moves cells 5 to 9 to 3 to
// 7 and blanks 8 and 9.
static void removeAt(int pos, int cells) {
    const int end = fieldEnd();
    moveCells(pos + cells, pos, end - pos - cells);
    editBlankCells(end - cells, cells);
}

void editDeleteAt() {
    const int pos = cursor();
    editFindEnd();
    if (pos >= usedEnd()) {
        editBell();
        return;
    }
    const int cells = charCells(pos);
    // The kind must be noted before removeAt, which puts another character into this cell.
    ed().eddel = uint8_t(cellKind(pos));
    removeAt(pos, cells);
    editFindEnd();
    editSetCursor(pos);
}

// Writes without checking for room. The caller has to make sure that the character fits the field,
// as typeChar does.
void editPutChar(const uint8_t* bytes, int n, int width) {
    const int pos = cursor();
    putCellChar(pos, bytes, n, width);
    editSetCursor(pos + width);
}

void editShowValue() { showValueText(true); }

// ---- keys ----------------------------------------------------------------------------------

int editKey(int key) {
    setNumber(SV_FNKEY, key);
    int r = 0;
    const bool noChange = editBit(EB_NOCHANGE);
    switch (key) {
        case FK_RIGHT: r = editMove(1); break;
        case FK_LEFT: r = editMove(-1); break;
        case FK_CALLEDLS:
            if (!editBit(EB_INPUT_PASS) || !fieldCallsSomething()) break;
            setNumber(SV_XOFSET, cursor() - ed().edstart);
            pushLeavingKey(key);
            r = 1;
            break;
        case FK_DOWN:
        case FK_UP:
        case FK_NEXT:
        case FK_PREV:
            pushLeavingKey(key);
            r = 1;
            break;
        case FK_EOD: r = 1; break;
        case FK_BACKTAB: {
            int p = cursor();
            if (p <= ed().edstart) {
                r = -1;
                break;
            }
            // Steps back one character, then over blanks, then to the start of that run. In "AB,
            // CD" with the cursor on C, the blank is skipped and the comma is its own run, so the
            // cursor lands on the comma.
            p = prevChar(std::min(p, fieldEnd()));
            while (p > ed().edstart && wordClassAt(p) == 0) p = prevChar(p);
            const int cls = wordClassAt(p);
            while (p > ed().edstart && wordClassAt(prevChar(p)) == cls && cls != 0) p = prevChar(p);
            editSetCursor(p);
            break;
        }
        case FK_FORWTAB: {
            editFindEnd();
            int p = cursor();
            // The rest of the current run is passed, then the blanks behind it. In "AB, CD" the
            // cursor goes from A to the comma and from there to C; from C there is no further
            // word, so the key is refused.
            const int cls = p < usedEnd() ? wordClassAt(p) : 0;
            if (cls != 0)
                while (p < usedEnd() && wordClassAt(p) == cls) p += charCells(p);
            while (p < usedEnd() && wordClassAt(p) == 0) p += charCells(p);
            if (p >= usedEnd()) r = -1;
            else editSetCursor(p);
            break;
        }
        case FK_CANCEL:
            // Cancel works in two steps. Away from the start it drops the typed text, shows the
            // variable's value if EB_INPUT_PASS is set, and returns to the first cell; pressed
            // there, it leaves. With EB_REENTRY it leaves at once.
            if (editBit(EB_REENTRY) || cursor() == ed().edstart) {
                r = 1;
                break;
            }
            if (editBit(EB_INPUT_PASS)) {
                level().inplen = 0;
                showValueText(false);
                editFindEnd();
            }
            editSetCursor(ed().edstart);
            break;
        case FK_BOTTOM:
            editFindEnd();
            // The cursor goes behind the text, but in a full field it goes on the last character,
            // because there is no free cell behind it.
            editSetCursor(usedEnd() >= fieldEnd() ? fieldEnd() - 1 : usedEnd());
            break;
        case FK_TOP: editSetCursor(ed().edstart); break;
        case FK_EDIT:
        case FK_NSRTM: editToggleInsert(); break;
        case FK_DELM:
            if (noChange) break;
            if (cursor() < fieldEnd()) editBlankCells(cursor(), fieldEnd() - cursor());
            editFindEnd();
            break;
        case FK_LDELKY:
            if (noChange) break;
            // Deleting to the left is a step left followed by a delete at the cursor. At the first
            // cell the step fails, and nothing may be deleted.
            if (editMove(-1) < 0) {
                r = -1;
                break;
            }
            editDeleteAt();
            break;
        case FK_DELKY:
            if (noChange) break;
            editDeleteAt();
            break;
        case FK_CURSOR_OFFSET: {
            uint8_t offset = 0;
            // The offset is the next entry on the stack, below this key, as pushLeavingKey put it
            // there. It must be taken off here or the loop would run it as a key.
            fnkStackPop(&offset);
            editSetCursor(ed().edstart + offset);
            break;
        }
        default:
            if (key >= FK_UFKEY1 && key <= FK_UFKEY10) {
                setNumber(SV_XOFSET, cursor() - ed().edstart);
                pushLeavingKey(key);
                r = 1;
            }
            break;
    }
    if (r < 0) editBell();
    return r;
}

// ---- the editor ----------------------------------------------------------------------------

namespace {

// A typed character at the cursor.
void typeChar(const EditorInput& in) {
    const int pos = cursor();
    const int end = fieldEnd();
    // Kind 1 accepts single-byte characters, kind 2 those of exactly two bytes, and kind 3 passes
    // both tests.
    if (ed().edkind == 1 && in.count > 1) return editBell();
    if (ed().edkind == 2 && in.count != 2) return editBell();
    if (pos + in.width > end) return editBell();
    editFindEnd();
    if (editBit(EB_INSERT)) {
        // The limit on bytes is checked apart from the room in cells, since wide characters can
        // fill inptxt before they fill the field. No bell is needed after editInsert fails, as it
        // has already rung.
        if (bytesOf(ed().edstart, usedEnd()) + in.count > kEditTextBytes) return editBell();
        if (!editInsert(in.width)) return;
        editPutChar(in.bytes, in.count, in.width);
        editFindEnd();
        return;
    }
    // Overtype: the whole characters under the new one's cells give way; a double-width
    // character over a single one (or the reverse) leaves a blank cell rather than moving the
    // rest. The last cell of a full field is not typed over.
    if (pos + in.width >= end && usedEnd() >= end) return editBell();
    // Counts the cells of whole characters. A wide character typed on the "A" of "A" plus a wide
    // one takes away 1 + 2 = 3 cells; it fills two, and the third stays blank.
    int removed = 0;
    while (removed < in.width && pos + removed < end) removed += charCells(pos + removed);
    if (pos + removed > end) return editBell();
    // The bytes about to be replaced are taken off the total, so overtyping a text of full length
    // is still possible. Beyond the used part there is nothing to take off.
    const int under = pos < usedEnd() ? bytesOf(pos, std::min(pos + removed, usedEnd())) : 0;
    if (bytesOf(ed().edstart, usedEnd()) - under + in.count > kEditTextBytes) return editBell();
    editBlankCells(pos, removed);
    editSetCursor(pos);
    editPutChar(in.bytes, in.count, in.width);
    editFindEnd();
}

void typeErase() {
    const int pos = cursor();
    if (pos <= ed().edstart) return editBell();
    const int before = prevChar(pos);
    ed().eddel = uint8_t(cellKind(before));
    // The width, and below it whether the cursor is inside the text, must be found before the
    // deletion changes the cells and edused.
    const int cells = charCells(before);
    editFindEnd();
    const bool inside = pos < usedEnd();
    editKey(FK_LDELKY);
    // In overtype mode the gap is opened again so the text behind stays in place: erasing B in
    // "ABCD" gives "A CD". In insert mode it closes up to "ACD".
    if (!editBit(EB_INSERT) && inside) editInsert(cells);
}

// Copies the field's cells into inptxt: the length. A control byte goes out as it stands and is
// reported.
int copyOut() {
    // Relies on edused, so editFindEnd has to run first. Second cells of wide characters are
    // skipped, and a control byte is reported once however many there are.
    fnl& f = level();
    int out = 0;
    bool reported = false;
    for (int i = ed().edstart; i < usedEnd(); ++i) {
        if (cellKind(i) == CELL_WIDE_CONT) continue;
        int width;
        const int n = cellCharBytes(i, &width);
        const uint8_t* c = cellChars(i);
        if (csCharClass(c[0], csSessionNumber()) == 64 && !reported) {
            reported = true;
            char field[16];
            snprintf(field, sizeof field, "%d", f.curfld);
            evtReport(EVT_ERROR, kEventControlByte, 1, field);
        }
        // Stops before a character that no longer fits, so inptxt does not end in the middle of
        // one.
        if (out + n > kEditTextBytes) break;
        memcpy(f.inptxt + out, c, size_t(n));
        out += n;
    }
    return out;
}

}  // namespace

int editField() {
    fnl& f = level();
    EditState& e = ed();
    e.edblank = wideBlank();
    // A call while the editor is already running just withdraws the request and answers 1, leaving
    // the state of the running edit as it was.
    if (editBit(EB_ACTIVE)) {
        editSetBit(EB_REQUESTED, false);
        return 1;
    }
    TextWindow* w = win();
    if (!w || w->columns == 0) return 0;
    // This bit and insert mode in edins0 are kept from before the edit and put back at the end, so
    // the edit does not change them for its caller.
    const bool input0 = editBit(EB_INPUT);
    e.edins0 = uint8_t(editBit(EB_INSERT));
    fndismode(5, 0);
    editSetBit(EB_ACTIVE, true);
    editSetBit(EB_INPUT, true);
    // Two flag bits form a number from 0 to 3. The value 2 selects kind 2; otherwise a further
    // flag or a session width above 1 gives kind 3, and the rest are kind 1.
    const int kind = int(editBit(SB_FIELD_FLAGS + 8)) | int(editBit(SB_FIELD_FLAGS + 9)) << 1;
    e.edkind = kind == 2 ? 2 : (editBit(SB_FIELD_FLAGS + 16 + 3) || csSessionWidth() > 1) ? 3 : 1;

    crtSetPos(f.fldcol);
    // The cursor index after crtSetPos becomes the field's first cell. The cell operations below
    // measure from it, so this has to come first.
    e.edstart = w->cursorIndex;
    e.edused = 0;
    f.inplen = uint16_t(std::min<int>(f.inplen, kEditTextBytes));
    if (f.inplen > 0) {
        const int cells = putText(e.edstart, f.inptxt, f.inplen);
        const int after = e.edstart + cells;
        // The typed text may have overwritten the first half of an older wide character; its
        // second half is blanked here so that it does not stand alone.
        if (after < fieldEnd() && cellKind(after) == CELL_WIDE_CONT) editBlankCells(after, 1);
    }
    if (editBit(EB_INPUT_PASS)) editShowValue();
    editFindEnd();
    if (e.edkind == 2 && usedEnd() < fieldEnd()) editBlankCells(usedEnd(), fieldEnd() - usedEnd());
    editSetCursor(e.edstart);
    if (f.inplen == 0 && editBit(EB_REQUESTED)) {
        const ZMNum* x = sysVarNum(SV_XOFSET);
        // SV_XOFSET counts from 1, so 5 puts the cursor on the fifth cell, edstart + 4, and inplen
        // becomes 4. A value beyond the field is held at one past its end.
        const int g = x ? Ntoi(x) : 0;
        if (g > 0) {
            editSetCursor(e.edstart + std::min(fieldWidth() + 1, g) - 1);
            f.inplen = uint16_t(cursor() - e.edstart);
        }
    }

    editRunLoop({editKey, typeErase, typeChar, nullptr});

    setNumber(SV_XOFSET, cursor() - e.edstart + 1);
    editFindEnd();
    int length = copyOut();
    // A field left empty returns the clear character with a length of 1, so inplen is not 0 after
    // an edit that ran.
    if (length == 0) {
        f.inptxt[0] = uint8_t(editClearChar());
        length = 1;
    }
    f.inplen = uint16_t(length);
    editSetBit(EB_ACTIVE, false);
    editSetBit(EB_REQUESTED, false);
    editSetBit(EB_INPUT, input0);
    editSetBit(EB_INSERT, e.edins0 != 0);
    editRestoreModeLine();
    // Leaving with Cancel answers 1, as the call during a running edit does; other ways out,
    // including a missing window, answer 0.
    return f.exitkey == FK_CANCEL ? 1 : 0;
}

void fndismode(int mode, int nn) {
    trace(kTraceMode, "fndismode: entered with mode = %d, nn = %d\n", mode, nn);
    fnl& f = level();
    ed().edwidth = f.fldwidth;
    TextWindow* w = win();
    // The cursor position is noted because drawing the mode line and placing the field below both
    // move it; it is put back at the end.
    const int row = w ? w->cursorRow : 0, column = w ? w->cursorColumn : 0;
    ScreenOutput& so = screenOutput();
    const bool alternative = so.altDisplayText;
    // In mode 5 the alternative text stands for insert mode. The flag is borrowed for this dspmode
    // call and restored right after it.
    if (mode == 5) so.altDisplayText = editBit(EB_INSERT);
    dspmode(mode, nn);
    so.altDisplayText = alternative;
    // The window is fetched again because dspmode may have changed which one is current, and there
    // may be none.
    if ((w = win()) != nullptr) {
        crtSetPos(f.fldcol);
        if (mode != 7) crtSetAttr(attrStackByte(AS_INPUT));
        winSetAttr(w, w->currentAttr, f.fldwidth);
        winSetCursor(w, row, column);
    }
    // During a re-entry the refresh and flush are left out, so the changes wait for a later
    // output.
    if (editBit(EB_REENTRY)) return;
    // The mode line is a window of its own beside the current one.
    if (TextWindow* line = winMessageLine(); line && line != winCurrent()) winRefresh(line);
    crtFlush();
}

// Forgets the wide blank. editField sets it anew on each call before it touches the cells.
void editReset() { ed().edblank = 0; }

void dpyModeInit(GlobalStructure*) { editReset(); }
