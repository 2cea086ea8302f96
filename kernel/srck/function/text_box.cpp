// The text box of a multi-line field (text_box.h).
#include "kernel/srck/function/text_box.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_editors.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc_arrays.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// The layout tells marks from characters by value alone, so a text byte of 0, 1 or 2 is read as
// the mark.
constexpr uint8_t kEnd = 0, kFiller = 1, kBreak = 2;
constexpr int kTraceWord = TR_AREA_GEN * 16 + 1;

// One release operation per session and thread is enough: the flag keeps later growths from
// registering again, and the operation itself clears it for the next session.
thread_local bool tReleaseRegistered = false;

TextState& ts() { return threadContext().text; }
fnl& level() { return *currentFnl(); }

// A system variable without a numeric slot is passed over silently.
void setNumber(int sysvar, int value) {
    if (ZMNum* n = sysVarNum(sysvar)) itoN(value, n);
}

// Grows a layout buffer to at least `need` bytes: false without memory.
bool grow(uint8_t*& buffer, int32_t& capacity, int need) {
    if (need <= capacity && buffer) return true;
    // Without a session nothing is registered and the flag stays false, so a later growth tries
    // again.
    if (!tReleaseRegistered && threadContext().pGS) {
        tReleaseRegistered = true;
        sessionOnRelease([] {
            textFree();
            tReleaseRegistered = false;
        });
    }
    // Doubling keeps typing from reallocating for each byte: a need of 300 with a capacity of 256
    // gives 512, and a first need of 10 gives 256.
    int size = std::max({need, capacity * 2, 256});
    auto* p = static_cast<uint8_t*>(realloc(buffer, size_t(size)));
    // A failed realloc leaves the old block alive, and buffer and capacity still describe it, so
    // textFree can release it.
    if (!p) return false;
    // Only the new tail is cleared; zero is kEnd, so bytes not yet written read as the end of the
    // text.
    memset(p + capacity, 0, size_t(size - capacity));
    buffer = p;
    capacity = size;
    return true;
}

[[noreturn]] void outOfMemory() {
    ERRSysError(900);
    levelJump(LevelJump::kAbort, 1);
}

// The bytes of the character that `b` starts in the session code set (a control byte: 1).
int charBytes(uint8_t b) {
    if (csSessionWidth() <= 1) return 1;
    // A class outside 1 to 3 counts as one byte, so loops that step by this result always advance.
    const int n = csCharClass(b, csSessionNumber());
    return n < 1 || n > 3 ? 1 : n;
}

int lastLine() { return ts().stride > 0 ? ts().textlen / ts().stride : 0; }

// The end of line `line`'s characters (a column: the first end, filler or break).
int lineEnd(int line) {
    const TextState& t = ts();
    const int start = line * t.stride;
    int c = 0;
    while (c < t.stride && start + c < t.textlen) {
        const uint8_t b = t.srcbuf[start + c];
        if (b == kEnd || b == kFiller || b == kBreak) break;
        ++c;
    }
    return c;
}

// Makes the cursor's line visible and derives its row and column: true when the box scrolled.
bool syncCursor() {
    TextState& t = ts();
    t.curpos = std::clamp(t.curpos, 0, std::max(0, t.textlen));
    const int line = t.stride > 0 ? t.curpos / t.stride : 0;
    const int first = t.firstline;
    if (line < t.firstline) t.firstline = line;
    if (line >= t.firstline + t.rows) t.firstline = line - t.rows + 1;
    t.currow = line - t.firstline;
    t.curcol = t.stride > 0 ? t.curpos % t.stride : 0;
    return first != t.firstline;
}

// The bytes of a carriage return and line feed at `p`, fillers between them included (a
// character deleted from between the two leaves one, and the stored value drops it, so the two
// are a line break there as well), or 0.
int lineBreakBytes(const uint8_t* p, const uint8_t* end) {
    // The bytes 13, 1, 10 give 3. A carriage return without a line feed behind it gives 0 and
    // stays an ordinary character.
    if (p >= end || *p != '\r') return 0;
    const uint8_t* q = p + 1;
    while (q < end && *q == kFiller) ++q;
    return q < end && *q == '\n' ? int(q + 1 - p) : 0;
}

// The word classes for the tab keys: 0 separates words, 1 is punctuation, 2 is everything else.
// Bytes from 0x80 up are class 2 without asking editIsPunct.
int byteClass(uint8_t b) {
    if (b == ' ' || b == '\t' || b == kBreak || b == '\r' || b == '\n') return 0;
    return b < 0x80 && editIsPunct(b) ? 1 : 2;
}

// The index of the character before `pos` (fillers and continuation bytes passed), -1 at the
// start.
int prevIndex(int pos) {
    // The padding of a line is fillers too, so stepping back from column 0 lands on the last
    // character or the break of the line before. Passing the bytes 0x80 to 0xBF in a multi-byte
    // session stops the step on a lead byte.
    const TextState& t = ts();
    int p = pos - 1;
    while (p >= 0 && (t.srcbuf[p] == kFiller || (csSessionWidth() > 1 && (t.srcbuf[p] & 0xC0) == 0x80))) --p;
    return p;
}
// The index after the character at `pos`, fillers passed.
int nextIndex(int pos) {
    const TextState& t = ts();
    int p = pos;
    // At the end mark the index stays where it is. The final min holds back a character whose
    // counted bytes would run past the text.
    if (p < t.textlen && t.srcbuf[p] != kEnd) p += t.srcbuf[p] == kFiller ? 1 : charBytes(t.srcbuf[p]);
    while (p < t.textlen && t.srcbuf[p] == kFiller) ++p;
    return std::min(p, t.textlen);
}

// For changes made directly in srcbuf: the new layout drops the fillers and moves the cursor
// along, and the byte count is taken from the result.
void relayout() {
    TextState& t = ts();
    if (textLayout(t.srcbuf, t.textlen, 1) < 0) outOfMemory();
    textCount();
}

void leaveWithKey(int key) {
    const TextState& t = ts();
    // The offset counts box cells from zero: row 2, column 3 of a box with 40 columns gives 83.
    setNumber(SV_XOFSET, t.currow * t.cols + t.curcol);
    fnkStackPush(key, 0);
}

void typeChar(const EditorInput& in) {
    TextState& t = ts();
    if (csSessionWidth() <= 1 && in.count > 1) return editBell();
    textCount();
    // At the end of the text there is nothing to overtype, so typing there is an insertion in
    // either mode and must pass the length test.
    const bool atEnd = t.curpos >= t.textlen || t.srcbuf[t.curpos] == kEnd;
    if (editBit(EB_INSERT) || atEnd) {
        if (t.left + in.count > t.fieldLength) return editBell();
    } else {
        // Overtyping turns the old bytes into fillers and inserts the new ones in front of them;
        // the layout made by textInsert then drops the fillers. Stopping at a break keeps the line
        // break, which moves along behind the typed character.
        for (int i = 0; i < in.count && t.curpos + i < t.textlen; ++i) {
            uint8_t& b = t.srcbuf[t.curpos + i];
            if (b == kEnd || b == kBreak) break;
            b = kFiller;
        }
    }
    if (textInsert(in.bytes, in.count) < 0) outOfMemory();
    textShow();
    textCursor();
}

void setEditing() {
    editSetBit(EB_ACTIVE, true);
    editSetBit(EB_INPUT, true);
}

}  // namespace

void textSetup() {
    TextState& t = ts();
    // Without a field specification the box shrinks to one row of one column, so cols and rows are
    // at least 1 and stride at least 3.
    const FldSpec* fs = static_cast<const FldSpec*>(level().fldspec);
    t.cols = std::max(1, fs ? int(fs->value1) : 1);
    t.rows = std::max(1, fs ? int(fs->height) : 1);
    t.wrap = fs && (fs->byte2 & 0x10) ? 0 : 1;
    // The extra bytes hold what may stand past cols: the break mark of a full line, or a character
    // wider than the whole line. 40 columns with 3 bytes per character give a stride of 44.
    t.stride = t.cols + std::max(1, csSessionWidth()) + 1;
    // A room of 0 asks editVariableText for the capacity alone; probe only supplies an address.
    uint8_t probe[1];
    int capacity = 0;
    if (fs && arrWholeArray(fs->pos[0], fs->pos[1])) capacity = arrTextCapacity(fs->pos[0], fs->pos[1]);
    else editVariableText(probe, 0, &capacity);
    // A variable that reports no capacity is limited to what the box can show at once.
    if (capacity <= 0) capacity = t.cols * t.rows;
    t.fieldLength = std::clamp(capacity, 1, kTextValueBytes);
}

int getNextWord(const uint8_t* src, const uint8_t* end, int remLen, int* used, int* eolpos) {
    // The word goes to the thread's word buffer, without the fillers between its characters, so a
    // word with deleted characters inside comes out closed up.
    TextState& t = ts();
    const uint8_t* p = src;
    t.wordLength = 0;
    *eolpos = end - src < 255 ? int(end - src) : 255;
    while (p < end && *p == kFiller) ++p;
    *used = int(p - src);
    if (p >= end || *p == kEnd) return -1;
    // A break is returned whatever remLen is, because the stride keeps a place for its mark behind
    // a full line.
    if (*p == kBreak) {
        t.word[0] = kBreak;
        t.wordLength = 1;
        *used += 1;
        return -3;
    }
    if (const int n = lineBreakBytes(p, end)) {
        t.word[0] = '\r';
        t.word[1] = '\n';
        t.wordLength = 2;
        *used += n;
        return -3;
    }
    // Each space is a word of its own, so runs of spaces keep their length. One that does not fit
    // is not consumed and opens the next line.
    if (*p == ' ') {
        if (remLen <= 0) return -2;
        t.word[0] = ' ';
        t.wordLength = 1;
        *used += 1;
        return 1;
    }
    int n = 0;
    int result = 0;
    while (p < end) {
        const uint8_t b = *p;
        if (b == kFiller) {
            ++p;
            continue;
        }
        if (b == kEnd || b == kBreak || b == ' ' || lineBreakBytes(p, end)) break;
        // A character cut off by the end of the source is taken with the bytes that are there.
        const int cb = std::min<int>(charBytes(b), int(end - p));
        if (n + cb > kTextWordBytes) break;  // the rest of a long word becomes the next one
        // What was copied so far stays in the word buffer. textLayout uses it only when the word
        // began at column 0 and is thus longer than a line; otherwise it reads the word again for
        // the next line.
        if (n + cb > remLen) {
            result = -2;
            break;
        }
        memcpy(t.word + n, p, size_t(cb));
        n += cb;
        p += cb;
        // Without word wrap each character is handed out as a word, so lines fill to the last
        // column that has room.
        if (!t.wrap) break;
    }
    t.wordLength = n;
    *used = int(p - src);
    trace(kTraceWord, "getNextWord: ibufp %p, stat %d remLen %d", static_cast<const void*>(src), result ? result : n,
              remLen);
    return result ? result : n;
}

// Writes words into laybuf while reading src, and replaces srcbuf only once the whole layout
// stands. With 10 columns and a stride of 12, "ab", CR LF, "cd" becomes a, b, a break and nine
// fillers, then c and d at 12 and 13, and the end mark at 14, which is the new textlen.
int textLayout(const uint8_t* src, int srcLength, int copyBack) {
    TextState& t = ts();
    const int stride = t.stride;
    if (stride <= 0) return -1;
    if (!grow(t.laybuf, t.laycap, std::max(4 * t.fieldLength, stride + 1))) return -1;
    int cursorSrc = copyBack ? t.curpos : -1;
    // A cursor in the columns past cols counts as the start of the next line: with 10 columns and
    // a stride of 12, position 10 becomes 12.
    if (cursorSrc >= 0 && cursorSrc % stride >= t.cols) cursorSrc = (cursorSrc / stride + 1) * stride;
    int newCursor = -1;
    int line = 0, col = 0, i = 0;
    bool ok = true;
    // The first failed growth clears ok, which turns later writes into no-ops and ends the main
    // loop, so the callers need no test after each byte.
    auto put = [&](int index, uint8_t b) {
        if (!ok || !grow(t.laybuf, t.laycap, index + 2)) {
            ok = false;
            return;
        }
        t.laybuf[index] = b;
    };
    // Padding to the full stride makes line n start at n * stride, which the cursor and display
    // code rely on.
    auto fillLine = [&] {
        for (int c = col; c < stride; ++c) put(line * stride + c, kFiller);
        ++line;
        col = 0;
    };
    // The cursor moves with the source bytes [from, from + used) written from column `col`.
    auto mapCursor = [&](int from, int used, const uint8_t* written, int count) {
        // Must run before col and i move on, since it uses the position where the word is about to
        // be written. Only source bytes that are not fillers count: for a, filler, b with the
        // cursor on b, k is 1 and the cursor lands one column behind a.
        if (newCursor >= 0 || cursorSrc < from || cursorSrc >= from + used) return;
        int k = 0;
        for (int s = from; s < cursorSrc && k < count; ++s)
            if (src[s] != kFiller) ++k;
        (void)written;
        newCursor = line * stride + col + std::min(k, count);
    };
    while (ok) {
        int used = 0, eol = 0;
        const int r = getNextWord(src + i, src + srcLength, t.cols - col, &used, &eol);
        if (r == -1) break;
        if (r == -3) {
            mapCursor(i, used, nullptr, 0);
            // The break mark belongs to the line it ends, and the rest of that line is padded.
            put(line * stride + col, kBreak);
            ++col;
            fillLine();
            i += used;
            continue;
        }
        if (r == -2) {
            // i does not advance, so the same word is read again with a whole line free. With 5
            // columns, "ab cdef" puts "cdef" on the second line.
            if (col > 0) {
                fillLine();
                continue;
            }
            if (t.wordLength == 0) {
                // A character wider than a whole line still takes one (the stride leaves room).
                int p = i;
                while (p < srcLength && src[p] == kFiller) ++p;
                const int cb = std::min(charBytes(src[p]), srcLength - p);
                memcpy(t.word, src + p, size_t(cb));
                t.wordLength = cb;
                used = p + cb - i;
            }
        }
        // This also takes the fitted part of a word longer than a line: with 5 columns "abcdefgh"
        // gives "abcde" and, after fillLine, "fgh".
        mapCursor(i, used, t.word, t.wordLength);
        for (int k = 0; k < t.wordLength; ++k) put(line * stride + col + k, t.word[k]);
        col += t.wordLength;
        i += used;
        if (r == -2) fillLine();
    }
    if (!ok) return -1;
    // A cursor no word covered stood at or behind the end of the text, and goes to the new end.
    if (newCursor < 0) newCursor = line * stride + col;
    put(line * stride + col, kEnd);
    if (!ok) return -1;
    const int length = line * stride + col;
    if (copyBack) {
        // src may be srcbuf itself, and growing can move that buffer, so src must not be read from
        // here on.
        if (!grow(t.srcbuf, t.srccap, length + 1)) return -1;
        memcpy(t.srcbuf, t.laybuf, size_t(length + 1));
        t.textlen = length;
        t.curpos = newCursor;
        syncCursor();
    }
    return 0;
}

void textCount() {
    // left is the number of bytes in use, not the room remaining. A break counts 2, as in the
    // stored value: "ab", a break and "cd" make 6.
    TextState& t = ts();
    int n = 0;
    for (int i = 0; i < t.textlen && t.srcbuf[i] != kEnd; ++i) {
        if (t.srcbuf[i] == kFiller) continue;
        n += t.srcbuf[i] == kBreak ? 2 : 1;
    }
    t.left = n;
}

int textStore() {
    TextState& t = ts();
    int out = 0;
    for (int i = 0; i < t.textlen && t.srcbuf && t.srcbuf[i] != kEnd; ++i) {
        const uint8_t b = t.srcbuf[i];
        if (b == kFiller) continue;
        if (b == kBreak) {
            // A break is stored whole or not at all, so a value cut at the limit does not end in a
            // lone carriage return from a break.
            if (out + 2 > kTextValueBytes) break;
            t.value[out++] = '\r';
            t.value[out++] = '\n';
            continue;
        }
        if (out + 1 > kTextValueBytes) break;
        t.value[out++] = b;
    }
    if (out == 0) t.value[out++] = uint8_t(editClearChar());
    t.valueLength = out;
    level().inplen = uint16_t(out);
    return out;
}

// The pointer leads into the thread's state, and the next textStore overwrites the bytes.
const uint8_t* textValue(int* length) {
    *length = ts().valueLength;
    return ts().value;
}

bool textArrayField() {
    const FldSpec* fs = static_cast<const FldSpec*>(level().fldspec);
    return fs && arrWholeArray(fs->pos[0], fs->pos[1]);
}

void textAssignArray(const uint8_t* text, int length) {
    const FldSpec* fs = static_cast<const FldSpec*>(level().fldspec);
    if (!fs || !arrWholeArray(fs->pos[0], fs->pos[1])) return;
    // An empty text still allocates one byte. The string is only a carrier for arrSplitAt and is
    // freed here afterwards.
    ZMStr* value = lstrAlloc(std::max(length, 1));
    if (!value) outOfMemory();
    lstrAssignN(value, reinterpret_cast<const char*>(text), length);
    arrSplitAt(fs->pos[0], fs->pos[1], value);
    lstrFree(value);
}

void textSelectVar() {
    textSetup();
    TextState& t = ts();
    const int room = std::min(2 * t.fieldLength, 2 * kTextValueBytes);
    // The extra byte is for the end mark set below.
    if (!grow(t.srcbuf, t.srccap, room + 1)) outOfMemory();
    const FldSpec* fs = static_cast<const FldSpec*>(level().fldspec);
    int length = 0;
    if (fs && arrWholeArray(fs->pos[0], fs->pos[1])) {
        // A whole array shows its elements as the box's lines.
        ZMStr* joined = arrConcatAt(fs->pos[0], fs->pos[1], nullptr);
        if (!joined) outOfMemory();
        length = std::min(strLength(joined), room);
        memcpy(t.srcbuf, strText(joined), size_t(length));
        lstrFree(joined);
    } else {
        length = editVariableText(t.srcbuf, room, nullptr);
    }
    // srcbuf now holds the raw value, with CR LF still in it and no padding, so line positions
    // mean nothing until textLoad has laid it out.
    t.srcbuf[length] = kEnd;
    t.textlen = length;
    t.selected = 1;
}

void textLoad(int limit) {
    TextState& t = ts();
    if (!t.selected) textSelectVar();
    // A selection serves one load; the next load without a new textSelectVar reads the variable
    // again.
    t.selected = 0;
    // The cut is made on the raw text, where a line break still takes two bytes.
    int length = std::min(t.textlen, t.fieldLength);
    if (limit) length = std::min(length, t.cols * t.rows);
    t.srcbuf[length] = kEnd;
    t.textlen = length;
    // textLayout carries curpos over to the new layout, so a position left from the former text
    // has to go first.
    t.curpos = 0;
    t.firstline = 0;
    relayout();
    t.curpos = 0;
    t.firstline = 0;
    syncCursor();
    textShow();
}

void textShow() {
    TextState& t = ts();
    // A screen position has the row in its high byte, so adding i << 8 goes down i rows in the
    // same column.
    const int base = level().fldcol;
    uint8_t line[kTextWordBytes + 8];
    for (int i = 0; i < t.rows; ++i) {
        const int start = (t.firstline + i) * t.stride;
        int n = 0;
        while (start < t.textlen && n < t.stride && n < int(sizeof line) && start + n < t.textlen) {
            const uint8_t b = t.srcbuf[start + n];
            if (b == kEnd || b == kFiller || b == kBreak) break;
            line[n] = b;
            ++n;
        }
        crtSetPos(base + (i << 8));
        if (n > 0) crtPut(line, n);
        // Blanks are counted in display columns, not bytes, and cover what an earlier, longer line
        // left on the screen. Painting moves the screen position, so textKey and typeChar call
        // textCursor afterwards.
        const int shown = csSessionWidth() > 1 ? csDisplayWidth(line, n) : n;
        if (shown < t.cols) crtPutChars(' ', t.cols - shown);
    }
}

void textCursor() {
    TextState& t = ts();
    const int start = (t.firstline + t.currow) * t.stride;
    int column = t.curcol;
    // curcol counts bytes while the screen counts columns: behind two 2-byte characters that each
    // show one column wide, curcol 4 is screen column 2.
    if (csSessionWidth() > 1 && start + t.curcol <= t.textlen) column = csDisplayWidth(t.srcbuf + start, t.curcol);
    crtSetPos(level().fldcol + (t.currow << 8) + std::min(column, t.cols));
    t.curpos = start + t.curcol;
}

int textScroll(int dlines, int bell) {
    TextState& t = ts();
    int first = t.firstline + dlines;
    // The last line may be scrolled up to the top row. Beyond the limits a call with bell changes
    // nothing, and one without goes as far as it can.
    if (first < 0 || first > lastLine()) {
        if (bell) {
            editBell();
            return -1;
        }
        first = std::clamp(first, 0, lastLine());
    }
    t.firstline = first;
    const int line = std::min(t.firstline + t.currow, lastLine());
    t.currow = line - t.firstline;
    t.curcol = std::min(t.curcol, lineEnd(line));
    t.curpos = line * t.stride + t.curcol;
    textShow();
    return 0;
}

int textMove(int dcol, int drow) {
    TextState& t = ts();
    // 255 is -1 held in an unsigned byte, and means the same step back.
    if (dcol == 255) dcol = -1;
    if (drow == 255) drow = -1;
    int line = t.firstline + t.currow;
    int col = t.curcol + dcol;
    if (drow != 0) {
        const int next = line + drow;
        if (next < 0 || next > lastLine()) return -1;
        line = next;
        // A vertical move ignores dcol and pulls the column in to the end of a shorter line.
        col = std::min(t.curcol, lineEnd(line));
    } else if (col < 0) {
        if (line == 0) {
            t.curcol = 0;
            t.curpos = 0;
            return -1;
        }
        --line;
        col = lineEnd(line);
    } else if (col > lineEnd(line) || col >= t.cols) {
        if (line >= lastLine()) return -1;
        ++line;
        col = 0;
    }
    t.curpos = line * t.stride + col;
    if (syncCursor()) textShow();
    return 0;
}

int textInsert(const uint8_t* bytes, int n) {
    TextState& t = ts();
    // Room for the text, the new bytes and the end mark. The growth may move srcbuf, so bytes must
    // not point into it.
    if (!grow(t.srcbuf, t.srccap, t.textlen + n + 1)) return -1;
    const int at = std::clamp(t.curpos, 0, t.textlen);
    memmove(t.srcbuf + at + n, t.srcbuf + at, size_t(t.textlen - at + 1));
    memcpy(t.srcbuf + at, bytes, size_t(n));
    t.textlen += n;
    // The cursor is set behind the new bytes before the layout runs, which then carries it to
    // wherever they end up.
    t.curpos = at + n;
    if (textLayout(t.srcbuf, t.textlen, 1) < 0) return -1;
    textCount();
    return 0;
}

void textDeleteAt() {
    TextState& t = ts();
    int p = t.curpos;
    while (p < t.textlen && t.srcbuf[p] == kFiller) ++p;
    if (p >= t.textlen || t.srcbuf[p] == kEnd) return editBell();
    const int n = t.srcbuf[p] == kBreak ? 1 : std::min(charBytes(t.srcbuf[p]), t.textlen - p);
    // Fillers keep the positions stable until relayout closes the gap; the cursor, left on the
    // first filler, is mapped to the character that follows. Deleting a break joins the two lines.
    memset(t.srcbuf + p, kFiller, size_t(n));
    t.curpos = p;
    relayout();
}

int textKey(int key) {
    setNumber(SV_FNKEY, key);
    TextState& t = ts();
    // When changes are barred, the editing keys below are ignored without a bell.
    const bool noChange = editBit(EB_NOCHANGE);
    int r = 0;
    switch (key) {
        case FK_RIGHT: r = textMove(1, 0); break;
        case FK_LEFT: r = textMove(-1, 0); break;
        case FK_DOWN: r = textMove(0, 1); break;
        case FK_UP: r = textMove(0, -1); break;
        // Goes to the start of a word, or of a punctuation run. In "foo bar" the cursor goes from
        // 7 to 4 and then to 0.
        case FK_BACKTAB: {
            int p = prevIndex(t.curpos);
            if (p < 0) {
                r = -1;
                break;
            }
            while (p > 0 && byteClass(t.srcbuf[p]) == 0) p = std::max(0, prevIndex(p));
            const int cls = byteClass(t.srcbuf[p]);
            for (int q = prevIndex(p); q >= 0 && cls != 0 && byteClass(t.srcbuf[q]) == cls; q = prevIndex(q)) p = q;
            t.curpos = p;
            if (syncCursor()) textShow();
            break;
        }
        // Passes the rest of the current run, then the separators. In "foo, bar" the cursor goes
        // from 0 to the comma at 3 and then to 5; without a further word it stays and the key is
        // rejected.
        case FK_FORWTAB: {
            int p = t.curpos;
            while (p < t.textlen && t.srcbuf[p] == kFiller) ++p;
            const int cls = p < t.textlen && t.srcbuf[p] != kEnd ? byteClass(t.srcbuf[p]) : 0;
            if (cls != 0)
                while (p < t.textlen && t.srcbuf[p] != kEnd && byteClass(t.srcbuf[p]) == cls) p = nextIndex(p);
            while (p < t.textlen && t.srcbuf[p] != kEnd && byteClass(t.srcbuf[p]) == 0) p = nextIndex(p);
            if (p >= t.textlen || t.srcbuf[p] == kEnd) {
                r = -1;
                break;
            }
            t.curpos = p;
            if (syncCursor()) textShow();
            break;
        }
        case FK_CANCEL:
            // CANCEL ends the edit only from the top left corner of the box; elsewhere it goes to
            // the start of the text. With EB_INPUT_PASS it also reloads the variable, which
            // discards the changes.
            if (t.curcol == 0 && t.currow == 0) {
                r = 1;
                break;
            }
            if (editBit(EB_INPUT_PASS)) textLoad(0);
            t.curpos = 0;
            t.firstline = 0;
            syncCursor();
            textShow();
            break;
        case FK_EOD: r = 1; break;
        case FK_LINEFEED: {
            if (noChange) break;
            const uint8_t mark = kBreak;
            textCount();
            // The single mark byte becomes CR LF in the value, so two bytes must be free.
            if (t.left + 2 > t.fieldLength) {
                r = -1;
                break;
            }
            if (textInsert(&mark, 1) < 0) outOfMemory();
            textShow();
            break;
        }
        case FK_NEXT:
            if (t.firstline + t.rows <= lastLine()) textScroll(t.rows, 0);
            break;
        case FK_PREV: textScroll(-t.rows, 0); break;
        case FK_BOTTOM: textScroll(std::max(0, lastLine() - t.rows + 1) - t.firstline, 0); break;
        case FK_TOP: textScroll(-t.firstline, 0); break;
        case FK_EDIT:
        case FK_NSRTM: editToggleInsert(); break;
        case FK_DELM:
            if (noChange) break;
            // Cuts everything from the cursor to the end of the text, not just the line.
            t.srcbuf[std::clamp(t.curpos, 0, t.textlen)] = kEnd;
            t.textlen = std::clamp(t.curpos, 0, t.textlen);
            relayout();
            textShow();
            break;
        case FK_LDELKY: {
            if (noChange) break;
            // Deleting to the left is a step back followed by textDeleteAt, so at column 0 it can
            // remove the break before the cursor.
            const int p = prevIndex(t.curpos);
            if (p < 0) {
                r = -1;
                break;
            }
            t.curpos = p;
            textDeleteAt();
            textShow();
            break;
        }
        case FK_DELKY:
            if (noChange) break;
            textDeleteAt();
            textShow();
            break;
        case FK_CALLEDLS: {
            const FldSpec* fs = static_cast<const FldSpec*>(level().fldspec);
            if (!fs || !fs->calledLs) break;
            leaveWithKey(key);
            r = 1;
            break;
        }
        default:
            if (key >= FK_UFKEY1 && key <= FK_UFKEY10) {
                leaveWithKey(key);
                r = 1;
            }
            break;
    }
    if (r < 0) editBell();
    // Runs for each key, also a rejected or ending one, because painting may have left the screen
    // position elsewhere.
    textCursor();
    return r;
}

int textEdit() {
    fnl& f = level();
    // An edit already active is not entered again: the request is dropped and the answer is the
    // same as for CANCEL.
    if (editBit(EB_ACTIVE)) {
        editSetBit(EB_REQUESTED, false);
        return 1;
    }
    // The flags are saved before the loop and put back after it, so insert mode toggled in the box
    // does not outlast the edit.
    const bool active0 = editBit(EB_ACTIVE), requested0 = editBit(EB_REQUESTED), insert0 = editBit(EB_INSERT),
               input0 = editBit(EB_INPUT);
    fndismode(5, 0);
    textSetup();
    textLoad(0);
    setEditing();
    editRunLoop({textKey, [] { textKey(FK_LDELKY); }, typeChar, [] {
                     setEditing();
                     textCursor();
                 }});
    editSetBit(EB_ACTIVE, active0);
    editSetBit(EB_REQUESTED, requested0);
    editSetBit(EB_INSERT, insert0);
    editSetBit(EB_INPUT, input0);
    // The layout is stored after CANCEL too; the return value tells the caller how the edit ended.
    textStore();
    editRestoreModeLine();
    return f.exitkey == FK_CANCEL ? 1 : 0;
}

void textFree() {
    TextState& t = ts();
    free(t.laybuf);
    free(t.srcbuf);
    // Pointers, capacities and textlen are reset together, so a later grow starts afresh and no
    // text is claimed without a buffer. Clearing selected makes the next textLoad read the
    // variable again.
    t.laybuf = t.srcbuf = nullptr;
    t.laycap = t.srccap = 0;
    t.textlen = 0;
    t.selected = 0;
}
