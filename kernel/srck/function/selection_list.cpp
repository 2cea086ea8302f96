/*
 * Builds a selection list as one heap block of fixed-length rows, lets the user pick a row on the
 * terminal and hands the row's key back as field input. The calls depend on each other in order:
 * selLSInit resets the thread's state for the list field, selLSBuild makes the list from that
 * state, the argument-less selLSAddRow adds one row per call from the current field values, and
 * dispSelLS shows the list and reads the choice. Until dispSelLS the level's selarea owns the
 * list; then it is freed, or moves to the list table when its kind is "l". With a GUI client no
 * list is built here and hints go out instead.
 */
#include "kernel/srck/function/selection_list.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/field_editors.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kTraceList = TR_AREA_CRT * 16 + 4;
constexpr int kKeyPrefixHeader = 4;  // the flag word and 2 spare bytes
constexpr int kNumberKeySize = 20;
// Row numbers are stored through uint16_t casts, so 65535 is the highest row that cur can name.
constexpr int kMaxRows = 65535;

// Bytes the key value takes inside a row: two header bytes plus the characters for text, a
// two-byte header plus two bytes per unit for wide text, and a fixed 20 for numbers whatever the
// capacity. A text key of capacity 10 takes 12 bytes.
int keyValueSize(SelKeyKind kind, int capacity) {
    switch (kind) {
        case SelKeyKind::kText: return capacity + 2;
        case SelKeyKind::kWide: return (capacity + 1) * 2;
        case SelKeyKind::kNumber: return kNumberKeySize;
    }
    return 0;
}

// Row 0 is the title row and the list's rows are 1 to count, so the block has to hold count + 1
// rows. The pointer goes stale when selLSGrow moves the block.
unsigned char* rowAt(const SelList& l, int i) { return l.rows + size_t(i) * l.rowlen; }

bool visible(const SelList& l, int row) { return row >= l.top && row < l.top + l.depth; }

// The answer letters of the session: accept, no, cancel.
int answerLetter(int index) {
    // A missing message, or one with fewer than three characters, is replaced as a whole, so that
    // indexes 0 to 2 stay inside the string.
    const char* answers = kernelMessage(2);
    if (!answers || strlen(answers) < 3) answers = "YNC";
    return upchar(static_cast<unsigned char>(answers[index]));
}

// The row's key value as text into `reply`.
void keyToReply(const SelList& l, int i, ZMStr* reply) {
    const unsigned char* value = rowAt(l, i) + kKeyPrefixHeader;
    ZMStrAssignSz(reply, "");
    switch (l.keyKind) {
        case SelKeyKind::kText: {
            const ZMStr* s = reinterpret_cast<const ZMStr*>(value);
            ZMStrAssign(reply, s);
            break;
        }
        case SelKeyKind::kWide: {
            const ZMWStr* s = reinterpret_cast<const ZMWStr*>(value);
            // The unit range passed here is 1-based and is skipped for an empty key, which leaves
            // the reply as the empty string assigned above.
            if (wstrLength(s) > 0) ZMWStrAppendSubBytes(reply, s, 1, wstrLength(s));
            break;
        }
        case SelKeyKind::kNumber: Ntos(reinterpret_cast<const ZMNum*>(value), reply); break;
    }
}

// After a move of `cur` (`singleDown` for one row down): 1 when it stays in view and the window
// is full, else 2 with the window scrolled to it.
int afterMove(SelList& l, bool singleDown) {
    // With depth 5, top 1 and 3 rows the window's last line would be row 5, past the end, so even
    // a move that stays in view answers 2.
    if (visible(l, l.cur)) return l.top + l.depth - 1 > l.count ? 2 : 1;
    // Stepping down from row 5 to 6 with top 1 and depth 5 scrolls by one line, to rows 2 to 6.
    // Other moves out of view put the current row on the top line, which for a single step up is
    // also a scroll by one.
    if (singleDown && l.cur == l.top + l.depth) ++l.top;
    else l.top = l.cur;
    return 2;
}

}  // namespace

// Lays out an empty list and allocates its rows. The old rows are freed before the record is
// reset, so `l` must come in with rows either null or owned by it. Returns 0, or -1 after error
// 900 with rows left null, a state the other list functions check for.
int selLSBuild(SelList& l, char kind, SelKeyKind keyKind, int keyCapacity, int textWidth, int depth,
               int column, int row) {
    selLSFree(l);
    l = SelList{};
    l.kind = kind;
    l.keyKind = keyKind;
    // The capacity is clamped to what fits its byte, and keylen is computed from the clamped value
    // so that the row layout and the copy limit in selLSAddRow agree.
    l.keyCapacity = static_cast<uint8_t>(std::clamp(keyCapacity, 0, 250));
    l.keylen = static_cast<uint16_t>(kKeyPrefixHeader + keyValueSize(keyKind, l.keyCapacity));
    l.keycol = 1;
    l.textlen = static_cast<uint8_t>(std::clamp(textWidth, 1, 254));
    l.width = static_cast<uint16_t>(l.textlen + 1);
    // Key, text and a closing zero byte, rounded up to a multiple of 8 so that each row starts at
    // an aligned offset. With keylen 16 and textlen 30 that is 47 bytes, rounded to 48.
    l.rowlen = static_cast<uint16_t>((l.keylen + l.textlen + 1 + 7) & ~7);
    l.depth = static_cast<uint8_t>(std::clamp(depth, 1, 255));
    l.column = column;
    l.row = row;
    // Room for two windows' worth of rows, the title row included: depth 5 and rowlen 48 give 480
    // bytes, that is the title and 9 rows. Depth 1 still leaves room for the title and one row.
    const int64_t size = int64_t(l.depth) * l.rowlen * 2;
    l.rows = static_cast<unsigned char*>(calloc(size_t(size), 1));
    if (!l.rows) {
        baseSysError(900);
        return -1;
    }
    l.bufsize = size;
    memset(rowAt(l, 0) + l.keylen, ' ', l.textlen);  // the title row: blank
    return 0;
}

// Enlarges the block by at least `n` bytes, doubling so that adding many rows does not reallocate
// each time. The new part is zeroed. Row pointers taken before the call must not be used after it.
int selLSGrow(SelList& l, int64_t n) {
    if (n <= 0) return 0;
    int64_t size = l.bufsize;
    while (size < l.bufsize + n) size = std::max<int64_t>(size * 2, l.rowlen * 2);
    // The result goes into a local first: when realloc fails the old block is still valid and
    // stays owned by the list, with its rows and bufsize unchanged.
    auto* rows = static_cast<unsigned char*>(realloc(l.rows, size_t(size)));
    if (!rows) {
        baseSysError(900);
        return -1;
    }
    memset(rows + l.bufsize, 0, size_t(size - l.bufsize));
    l.rows = rows;
    l.bufsize = size;
    return 0;
}

// Appends a row with a copy of the key and the text, and returns 1, or 0 when the list has no
// block, is full or cannot grow. The text is blank-padded to textlen and cut there; a null key
// gives an empty one.
int selLSAddRow(SelList& l, const void* key, const char* text, int length) {
    if (!l.rows) return 0;
    if (l.count >= kMaxRows) {
        trace(kTraceList, "selLSAddRow: list full at %d rows, row not added\n", int(l.count));
        return 0;
    }
    // The title row, the present rows and the new one. In a 480-byte block with 48-byte rows and
    // count 9 this asks for 528, so selLSGrow gets 48 and doubles the block to 960.
    const int64_t need = (int64_t(l.count) + 2) * l.rowlen;
    if (need > l.bufsize && selLSGrow(l, need - l.bufsize) < 0) return 0;
    // The counters go up only once the space is certain, so a failed growth leaves no half-made
    // row in the list.
    ++l.count;
    ++l.added;
    unsigned char* r = rowAt(l, l.count);
    memset(r, 0, l.keylen);
    unsigned char* value = r + kKeyPrefixHeader;
    switch (l.keyKind) {
        case SelKeyKind::kText: {
            ZMStr* s = strInitShort(value, std::max<int>(l.keyCapacity, 1));
            const ZMStr* k = static_cast<const ZMStr*>(key);
            const int n = k ? std::min(strLength(k), int(l.keyCapacity)) : 0;
            if (n > 0) memcpy(strText(s), strText(k), size_t(n));
            strSetLength(s, n);
            break;
        }
        case SelKeyKind::kWide: {
            const ZMWStr* k = static_cast<const ZMWStr*>(key);
            // The first byte of a wide key is its capacity. It is set before the units and the
            // length are written, and `n` never exceeds it.
            value[0] = l.keyCapacity;
            ZMWStr* s = reinterpret_cast<ZMWStr*>(value);
            const int n = k ? std::min(wstrLength(k), int(l.keyCapacity)) : 0;
            for (int i = 0; i < n; ++i) wstrSetUnit(s, i, wstrUnit(k, i));
            wstrSetLength(s, n);
            break;
        }
        case SelKeyKind::kNumber: {
            const ZMNum* k = static_cast<const ZMNum*>(key);
            // A number is copied by its actual size and only when that fits the 20 bytes reserved.
            // A null key or a larger number gets a freshly initialised one instead, as copying
            // more would run into the row's text.
            const int size = k ? numSize(numCapacity(k)) : 0;
            if (k && size <= kNumberKeySize) memcpy(value, k, size_t(size));
            else numInit(value, 1);
            break;
        }
    }
    unsigned char* t = r + l.keylen;
    memset(t, ' ', l.textlen);
    t[l.textlen] = 0;
    if (text && length > 0) memcpy(t, text, size_t(std::min<int>(length, l.textlen)));
    return 1;
}

// Text of row `i`, zero-terminated; row 0 is given out only for a titled list. The pointer belongs
// to the list and holds until the rows grow or are freed.
const char* selLSRow(const SelList& l, int i) {
    if (!l.rows || i < 0 || i > l.count || (i == 0 && !l.titled)) return nullptr;
    return reinterpret_cast<const char*>(rowAt(l, i) + l.keylen);
}

// Moves cur to the first row whose text from keycol on is not below the typed bytes, and returns 0
// for a matching prefix, 1 for the next greater row, or -1 with cur unchanged. This finds the
// nearest row when the rows ascend in byte order: among ADAMS, BAKER and CLARK, typing "BE" passes
// BAKER and stops at CLARK with 1.
int selLSFind(SelList& l, const char* typed, int length) {
    if (length <= 0) return -1;
    const int offset = l.keycol - 1;
    // The comparison stops at the end of the row's text, so typing more than the column holds
    // still compares within the row.
    const int n = std::min(length, int(l.textlen) - offset);
    if (n <= 0) return -1;
    for (int i = 1; i <= l.count; ++i) {
        const int c = memcmp(rowAt(l, i) + l.keylen + offset, typed, size_t(n));
        if (c >= 0) {
            l.cur = static_cast<uint16_t>(i);
            return c == 0 ? 0 : 1;
        }
    }
    return -1;
}

// Applies one key code to the list and answers with an action for crtinSLS: 0 nothing to do, 1
// moved with the window unchanged, 2 redraw, 3 take the current row, 4 leave without a choice. An
// empty list answers 4 for every key.
int selLSKey(SelList& l, int key) {
    if (l.count == 0) return 4;
    const int page = l.depth;
    switch (key) {
        case 0: case 2: case 10: case 21: return 3;
        case 9: return 4;
        case 4:
            if (l.cur >= l.count) return 0;
            ++l.cur;
            return afterMove(l, true);
        case 7: case 8:
            if (l.kind == 'l') {
                // A list at the field itself does not move on these two keys: the key is pushed
                // back for a later read and the current row is taken. In the other kinds they step
                // up like key 5.
                fnkStackPush(key, 0);
                return 3;
            }
            [[fallthrough]];
        case 5:
            if (l.cur <= 1) return 0;
            --l.cur;
            return afterMove(l, false);
        case 12:
            doWindowMove();
            return 2;
        case 14:
            if (l.cur >= l.count) return 0;
            l.cur = static_cast<uint16_t>(std::min<int>(l.cur + page, l.count));
            return afterMove(l, false);
        case 15:
            if (l.cur <= 1) return 0;
            l.cur = static_cast<uint16_t>(std::max(l.cur - page, 1));
            return afterMove(l, false);
        case 16:
            if (l.count > page) {
                // The first row of the last full window: 23 rows with depth 10 give row 14, and
                // the window shows 14 to 23. A list that fits in one window falls through to row
                // 1.
                l.cur = static_cast<uint16_t>(l.count - page + 1);
                return afterMove(l, false);
            }
            [[fallthrough]];
        case 17:
            l.cur = 1;
            return afterMove(l, false);
        default: return 0;
    }
}

namespace {
void putRow(const SelList& l, int screenRow, const unsigned char* text, int attribute) {
    crtSetPos(screenRow << 8 | (l.column & 0xFF));
    crtSetAttr(attribute);
    crtPut(text, l.textlen);
}
}  // namespace

// Paints every line of the window in the normal attribute, with blanks for lines past the last row
// so that old text does not remain there. It also wipes the highlight, so selLSMark has to follow.
void selLSDraw(const SelList& l) {
    if (!l.rows) return;
    const std::string blank(l.textlen, ' ');
    for (int k = 0; k < l.depth; ++k) {
        const int i = l.top + k;
        const unsigned char* text = i >= 1 && i <= l.count ? rowAt(l, i) + l.keylen
                                                           : reinterpret_cast<const unsigned char*>(blank.data());
        putRow(l, l.row + k, text, attrStackByte(1));
    }
}

// Repaints one row, with attribute 2 when it is the current one and 1 otherwise. Rows outside the
// window are ignored, since their screen line would lie outside the list.
void selLSMark(const SelList& l, int i, bool on) {
    if (!l.rows || i < 1 || i > l.count || !visible(l, i)) return;
    putRow(l, l.row + (i - l.top), rowAt(l, i) + l.keylen, attrStackByte(on ? 2 : 1));
}

// Runs the pick loop and returns 0 with the row's key in `reply`, or -1 with an empty reply when
// the list is empty or the user leaves. `reply` may be null; the chosen row is then still in cur.
int crtinSLS(SelList& l, ZMStr* reply) {
    fnl& f = threadContext().pGS->fnl;
    // Both bits are forced on for the whole input and put back at the single exit below, so a new
    // early return would leave them set.
    const bool kept184 = fnlBit(f, 184), kept115 = fnlBit(f, 115);
    fnlSetBit(f, 184, true);
    fnlSetBit(f, 115, true);
    bool picked = false;
    if (l.count == 0 || !l.rows) {
        if (reply) ZMStrAssignSz(reply, "");
    } else {
        // A list shown before keeps its current row, unless that row is out of range; a new one
        // starts at row 1.
        if (!l.started || l.cur < 1 || l.cur > l.count) {
            l.cur = 1;
            l.top = 1;
            l.started = true;
        }
        if (!visible(l, l.cur)) l.top = l.cur;
        std::string typed;
        bool redraw = true, done = false;
        int marked = 0;
        while (!done && l.count > 0) {
            if (redraw) {
                selLSDraw(l);
                marked = 0;
                redraw = false;
            }
            // The old highlight is removed only when the row changed without a redraw; a redraw
            // has already painted all rows plain and reset `marked` to 0.
            if (marked && marked != l.cur) selLSMark(l, marked, false);
            selLSMark(l, l.cur, true);
            marked = l.cur;
            crtSetPos((l.row + (l.cur - l.top)) << 8 | (l.column & 0xFF));
            crtFlush();
            const EditorInput in = editReadInput();
            int action = 0;
            if (in.kind == 0) {
                action = 3;
            } else if (in.kind == 1) {
                // A function key ends the incremental search, so the next character typed starts a
                // new one.
                typed.clear();
                action = selLSKey(l, in.key);
            } else if (in.kind == 2) {
                const int c = in.count == 1 ? upchar(in.bytes[0]) : -1;
                // The answer letters count only as the first character. With the fallback "YNC" a
                // first "y" takes the row and a first "c" leaves, while after "B" the same letters
                // extend the search text.
                if (typed.empty() && c == answerLetter(0)) {
                    action = 3;
                } else if (typed.empty() && c == answerLetter(2)) {
                    action = 4;
                } else {
                    typed.append(reinterpret_cast<const char*>(in.bytes), size_t(in.count));
                    if (selLSFind(l, typed.data(), int(typed.size())) >= 0) action = afterMove(l, false);
                }
            } else if (in.kind == 3 && !typed.empty()) {
                // Shortens the search text without searching again, so the highlight stays where
                // it is until the next character.
                typed.pop_back();
            }
            if (action == 2) redraw = true;
            if (action == 3) {
                picked = true;
                done = true;
            } else if (action == 4) {
                done = true;
            }
        }
        if (reply) {
            if (picked) keyToReply(l, l.cur, reply);
            else ZMStrAssignSz(reply, "");
        }
        if (picked) trace(kTraceList, "crtinSLS: selected current line is %d\n", int(l.cur));
    }
    fnlSetBit(f, 184, kept184);
    fnlSetBit(f, 115, kept115);
    return picked ? 0 : -1;
}

// Frees the rows but not the SelList itself. Since rows is null and count 0 afterwards, calling it
// twice is harmless and the record can be built again.
void selLSFree(SelList& l) {
    free(l.rows);
    l.rows = nullptr;
    l.bufsize = 0;
    l.count = l.added = 0;
}

namespace {
thread_local SelLSState tState;

bool guiListClient() {
    const BaseNeighbours& n = baseNeighbours();
    return n.guiModeOn && n.guiModeOn();
}
void guiListHint(std::initializer_list<int> numbers) {
    const BaseNeighbours& n = baseNeighbours();
    if (!n.guiHintList) return;
    std::vector<GuiHintArg> args;
    for (int v : numbers) args.push_back(hintNumber(v));
    n.guiHintList(54, args.data(), int(args.size()));  // GH_LIST_SEL_DATA
}
// The current row (first, last: the list LS's data fields) or the list's end (-1) to the client,
// through the GUI field layer once it is bound.
void guiListRows(int first, int last) {
    const FieldGuiLinks& links = fieldGuiLinks();
    if (links.selListData) links.selListData(first, last);
    else if (first < 0) guiListHint({0, 0, 0});
    else guiListHint({first, last});
}

// The list table of kind-"l" lists: the function block's at function level 1, else the
// session's, by the list field's number.
struct ListKey {
    const void* owner;
    int index;
    bool operator<(const ListKey& o) const { return owner != o.owner ? owner < o.owner : index < o.index; }
};
struct ListDeleter {
    void operator()(SelList* list) const {
        selLSFree(*list);
        delete list;
    }
};
// Owned here: a list still kept when the session's thread ends goes with it.
thread_local std::map<ListKey, std::unique_ptr<SelList, ListDeleter>> tListTable;
// Lists kept at function level 1 are found under that function's savedfnl address, which serves
// only as a key and is not dereferenced here. Deeper levels share the null owner, so field 4 at
// levels 2 and 3 means the same entry, and a lookup must run at a level that yields the same key.
ListKey listKey(int field) {
    const GlobalStructure* gs = threadContext().pGS;
    const void* owner = fnLevel('?') <= 1 && gs ? static_cast<const void*>(gs->fnl.savedfnl) : nullptr;
    return {owner, field};
}
// The enhanced-combo data of each kind-"c" list field, by its number (the GUI field layer's
// store): made new when the field starts its list, released with the field's lists.
struct ComboDeleter {
    void operator()(EcbData* store) const {
        if (fieldGuiLinks().comboDelete) fieldGuiLinks().comboDelete(store);
    }
};
thread_local std::map<int, std::unique_ptr<EcbData, ComboDeleter>> tComboData;

// Keeps `list` as field `field`'s list, replacing the one it had.
void keepList(int field, SelList* list) {
    auto& slot = tListTable[listKey(field)];
    // Resetting a unique_ptr to the pointer it already holds would delete the list and keep a
    // dangling pointer, hence the test.
    if (slot.get() != list) slot.reset(list);
}
}  // namespace

SelLSState& selLSState() { return tState; }

EcbData* selLSCombo(int field) {
    const auto at = tComboData.find(field);
    return at == tComboData.end() ? nullptr : at->second.get();
}

// Starts the state for the current field: number, kind, screen position and depth. Everything set
// earlier is dropped, so selLSFlag has to come after it. Without a field specification only the
// number is set.
void selLSInit() {
    fnl& f = threadContext().pGS->fnl;
    const FldSpec* fs = static_cast<const FldSpec*>(f.fldspec);
    SelLSState& s = tState;
    s = SelLSState{};
    s.field = f.curfld;
    if (!fs) return;
    s.kind = static_cast<char>(fs->objType);
    LSL* l = static_cast<LSL*>(f.lsl);
    if (l && fnlBit(f, SB_PAGING) && !fnlBit(f, SB_FIELD_ABSOLUTE)) {
        // The record's offset from the first one on the page, held within the page's cells: pagrec
        // 12 and spseq 10 give cell 2, stored as paging row 3. pagCell runs before fldPosition is
        // read below.
        const int cell = std::clamp<int>(l->pagrec - l->spseq, 0, std::max<int>(1, l->pnrcd) - 1);
        const PagingGeometry g = pagGeometry(l->curls);
        pagCell(cell, g.firstColumn, g.firstRow);
        s.pagingRow = cell + 1;
    }
    const int position = fldPosition();
    // The position packs the row above the low byte: 0x0510 is row 5, column 16.
    s.column = position & 0xFF;
    s.row = position >> 8;
    s.depth = std::max<int>(fs->height, 1);
    if (s.kind == 'c') {
        EcbData* store = fieldGuiLinks().comboNew ? fieldGuiLinks().comboNew() : nullptr;
        if (store) tComboData[s.field].reset(store);
        else tComboData.erase(s.field);
    }
}

void selLSFlag(int flag) { tState.dataSupplied = flag != 0; }

void selLSNoData(const char* name) { baseSysError(225, {name ? name : ""}); }

// Ends the filling of the list and shows it. On a terminal selarea must by now hold the heap list
// from selLSBuild, because this function either deletes it or passes it to the list table. The
// choice arrives as inptxt and inplen; leaving without one gives length 0.
void dispSelLS() {
    fnl& f = threadContext().pGS->fnl;
    LSL* lsl = static_cast<LSL*>(f.lsl);
    trace(kTraceList, "dispSelLS: fld %d:%d\n", lsl ? int(lsl->firstfld) : 0, lsl ? int(lsl->lastfld) : 0);
    if (guiListClient()) {
        guiListRows(-1, 0);
        const FldSpec* fs = tState.field > 0 ? fieldSpec(tState.field) : nullptr;
        const char kind = tState.kind;
        if ((kind == 'Q' || kind == 'H') && !tState.dataSupplied) {
            // The name may fill the whole array without a closing zero, so its length is bounded
            // by the array.
            const std::string name = fs ? std::string(fs->text, strnlen(fs->text, sizeof fs->text)) : std::string();
            selLSNoData(name.c_str());
        }
        return;
    }
    SelList* list = lsl ? static_cast<SelList*>(lsl->selarea) : nullptr;
    if (!list) return;
    tState.area = list;
    // A list of kind "l" stays with its rows in the list table: the field shows them again.
    if (list->kind == 'l') {
        const int field = tState.field;
        keepList(field, list);
        // The list table owns the list from here on; clearing selarea keeps the level from holding
        // a second owner.
        lsl->selarea = nullptr;
        return;
    }
    // The list window below the list field (its geometry set when the list was built).
    const bool window = static_cast<const Lscb*>(f.lsspec) && static_cast<const Lscb*>(f.lsspec)->window;
    if (window) winOpenLs();
    if (list->titled) {
        crtSetPos(0);
        crtSetAttr(attrStackByte(1));
        crtPut(list->rows + list->keylen, list->textlen);
        const std::string line(list->textlen, '-');
        crtSetPos(1 << 8);
        crtPut(reinterpret_cast<const unsigned char*>(line.data()), int(line.size()));
    }
    if (!list->started) list->cur = list->top = 1;
    ZMStrBuffer<250> reply;
    const int picked = crtinSLS(*list, reply.get());
    const int n = picked == 0 ? strLength(reply.get()) : 0;
    if (n > 0) memcpy(f.inptxt, strText(reply.get()), size_t(n));
    f.inplen = static_cast<uint16_t>(n);
    if (window && lsl->window.winopen) {
        winPop();
        lsl->window.winopen = 0;
        lsl->window.covered = nullptr;
    }
    selLSFree(*list);
    delete list;
    lsl->selarea = nullptr;
    tState.area = nullptr;
}

// ---- the _lsells LS's own list --------------------------------------------------------------

namespace {

constexpr int kErrorNoMemory = 900;

fnl& level() { return threadContext().pGS->fnl; }

// The work area that a terminal list LS's level start reserves on the function stack holds no
// list of this layer (a list is larger, and is freed with the heap): the list lives on the heap
// and takes the level's pointer.
bool onFunctionStack(const void* p) {
    const BaseNeighbours& n = baseNeighbours();
    if (!n.functionStack) return false;
    const BaseNeighbours::FunctionStack s = n.functionStack();
    return s.limit && s.top && p >= static_cast<const void*>(s.limit) && p < static_cast<const void*>(s.top);
}
LSL* levelRecord() { return static_cast<LSL*>(level().lsl); }
Lscb* lsSpecOf() { return static_cast<Lscb*>(level().lsspec); }

// Field flag bit `n` (400 to 447) of a field specification.
bool flagBit(const FldSpec& fs, int n) {
    // Bit n sits in byte (n - 400) / 8, lowest bit first: bit 428 is k = 28, byte 3, bit 4.
    // Numbers outside the range answer false.
    const int k = n - 400;
    return k >= 0 && k < 48 && (fs.flags[k / 8] >> (k % 8) & 1) != 0;
}
// A field of the list's LS that shows in its rows.
bool shown(const FldSpec& fs) {
    return !flagBit(fs, 428) && !flagBit(fs, 429) && !flagBit(fs, 446) && !flagBit(fs, 447);
}

// One column of the rows: the field, its column in the row (1-based) and its width.
struct ListColumn {
    int field;
    int column;
    int width;
};
struct ListLayout {
    int keyField = 0;
    std::vector<ListColumn> columns;
    std::vector<std::string> titles;  // the title row's items (kind "c" with a title list)
    int offset = 1;                   // the running offset behind the last column
};

// The title list of the LS: its comma-separated items (the window title's text).
std::vector<std::string> titleItems(const Lscb* cb) {
    // The text lies behind the LS table at a word offset, led by a two-byte length. Empty items
    // are kept so that titles stay in step with the columns: "A,,B" gives three items, the second
    // empty.
    std::vector<std::string> items;
    if (!cb || !cb->titleOff || !fnspec().lstab) return items;
    const auto* at = reinterpret_cast<const unsigned char*>(fnspec().lstab) + 2 * size_t(cb->titleOff);
    const int length = getUint16(at);
    std::string text(reinterpret_cast<const char*>(at + 2), size_t(std::max(0, length)));
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        items.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return items;
}

// The columns of the rows from the LS's shown fields (for kind "l" only the key field), each as
// wide as the larger of the field and its title, the window kept within the screen.
ListLayout layoutOf(const Lscb* cb, char kind, int depth, int left, bool* titled) {
    ListLayout out;
    int rows = 0, columns = 0;
    screenSize(&rows, &columns);
    if (columns <= 0) columns = 80;
    const int first = std::max(1, int(cb->layout[0])), last = cb->layout[1];
    for (int n = first; n <= last; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (fs && shown(*fs)) {
            out.keyField = n;
            break;
        }
    }
    *titled = false;
    if (kind == 'c' && depth > 2) {
        out.titles = titleItems(cb);
        *titled = !out.titles.empty();
    }
    size_t title = 0;
    for (int n = first; n <= last && out.keyField; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs || !shown(*fs)) continue;
        if (kind == 'l' && n != out.keyField) continue;
        const std::string name = *titled && title < out.titles.size() ? out.titles[title] : std::string();
        ++title;
        int width = std::max<int>(fs->value1, int(name.size()));
        // Cuts the column at the screen's right edge: with 80 columns, left 60 and offset 1 at
        // most 17 cells remain. The offset then becomes 19, the next width is negative and the
        // loop ends.
        width = std::min(width, columns - 1 - (left + out.offset + 1));
        if (width <= 0) break;
        out.columns.push_back({n, out.offset, width});
        // One blank separates columns: widths 5 and 10 start at columns 1 and 7 and leave the
        // offset at 18.
        out.offset += width + 1;
    }
    return out;
}

// Makes field `n` current: its spec, number and flag bits.
void selectField(int n, const FldSpec* fs) {
    fnl& f = level();
    f.curfld = int16_t(n);
    f.fldspec = const_cast<FldSpec*>(fs);
    // Byte 50 is where bit 400 starts, so these 6 bytes replace bits 400 to 447 with the field's
    // flags.
    memcpy(f.bits + 50, fs->flags, 6);
}

}  // namespace

SelList* selLSList(int field) {
    const auto at = tListTable.find(listKey(field));
    return at == tListTable.end() ? nullptr : at->second.get();
}

// Makes the running level's list from selLSInit's state and the LS's fields, and sets the LS's
// window for every kind but "l". Returns 0, also for a GUI client where nothing is built, or -1
// without a level, an LS or memory.
int selLSBuild() {
    if (guiListClient()) return 0;
    LSL* l = levelRecord();
    Lscb* cb = lsSpecOf();
    if (!l || !cb) return -1;
    SelLSState& state = tState;
    auto* list = static_cast<SelList*>(l->selarea);
    // A heap list from an earlier build is reused, and the build below frees its rows. A pointer
    // into the function stack is replaced, because it must not reach free or delete.
    if (!list || onFunctionStack(list)) {
        list = new (std::nothrow) SelList;
        if (!list) {
            baseSysError(kErrorNoMemory);
            return -1;
        }
        l->selarea = list;
    }
    state.area = list;
    int rows = 0, columns = 0;
    screenSize(&rows, &columns);
    if (rows <= 0) rows = 24;
    const char kind = state.kind ? state.kind : 'H';
    const int top = state.row + 2;
    int depth = std::max(state.depth, 1);
    // Keeps the window clear of the screen's last lines: 24 rows, list field at row 15 and depth
    // 10 give top 17, and 27 exceeds 22, so the depth becomes 5. At least one row remains.
    if (top + depth > rows - 2) depth = std::max(1, rows - 2 - top);
    bool titled = false;
    const ListLayout layout = layoutOf(cb, kind, depth, state.column, &titled);
    // Heading and dashes come out of the same depth: 5 lines become 3 rows, and wey below adds the
    // 2 back.
    if (titled) depth = std::max(1, depth - 2);
    // The key: the first shown field's value.
    SelKeyKind keyKind = SelKeyKind::kText;
    int capacity = 0;
    if (layout.keyField) {
        fnl& f = level();
        const int keptField = f.curfld;
        void* keptSpec = f.fldspec;
        selectField(layout.keyField, fieldSpec(layout.keyField));
        uint16_t header = 0;
        const unsigned char* value = fldValue(&header);
        // Without a value the key stays text of capacity 0, so each row's key is empty.
        if (value) {
            switch (header & 0x3f) {
                case 2: keyKind = SelKeyKind::kWide; capacity = wstrCapacity(reinterpret_cast<const ZMWStr*>(value)); break;
                case 3: keyKind = SelKeyKind::kNumber; break;
                default: capacity = strCapacity(reinterpret_cast<const ZMStr*>(value)); break;
            }
        }
        f.curfld = int16_t(keptField);
        f.fldspec = keptSpec;
    }
    // A kind-"l" list shows at the field itself; the others in the list window.
    const bool atField = kind == 'l';
    if (selLSBuild(*list, kind, keyKind, capacity, layout.offset + 1, depth, atField ? state.column : 0,
                   atField ? state.row : (titled ? 2 : 0)) < 0)
        return -1;
    list->keyfld = uint16_t(layout.keyField);
    list->titled = titled;
    list->width = uint16_t(layout.offset + 1);
    if (titled) {
        auto* title = reinterpret_cast<char*>(list->rows + list->keylen);
        for (size_t i = 0; i < layout.columns.size() && i < layout.titles.size(); ++i) {
            const ListColumn& c = layout.columns[i];
            // Columns count from 1, hence the - 1; a title longer than its column is cut so that
            // it does not run into the next one.
            memcpy(title + c.column - 1, layout.titles[i].data(), std::min<size_t>(layout.titles[i].size(), size_t(c.width)));
        }
    }
    if (atField) return 0;
    // The list window: below the list field, as wide as the rows.
    cb->window = 1;
    cb->wsx = int16_t(state.column);
    cb->wsy = int16_t(top);
    cb->wex = int16_t(state.column + layout.offset + 1);
    cb->wey = int16_t(top + depth + (titled ? 2 : 0));
    return 0;
}

// Builds one row from the fields' present values: each field is made current in turn, its key
// value is noted and its formatted text is put at its column. Returns 1 when the row was added or,
// for a GUI client, its field range passed on, else 0.
int selLSAddRow() {
    fnl& f = level();
    LSL* l = levelRecord();
    const Lscb* cb = lsSpecOf();
    if (guiListClient()) {
        guiListRows(l ? int(l->firstfld) : 0, l ? int(l->lastfld) : 0);
        return 1;
    }
    auto* list = l ? static_cast<SelList*>(l->selarea) : nullptr;
    if (!list || !list->rows || !cb) return 0;
    bool titled = false;
    const ListLayout layout = layoutOf(cb, list->kind, list->depth, cb->wsx, &titled);
    std::string text(list->textlen, ' ');
    const void* key = nullptr;
    ZMStrBuffer<250> keyText;
    const int keptField = f.curfld;
    // selectField overwrites the current field's number, specification and flag bits; all three
    // are saved here and put back after the loop, so the caller's current field is unchanged.
    void* keptSpec = f.fldspec;
    uint8_t keptBits[6];
    memcpy(keptBits, f.bits + 50, 6);
    std::vector<unsigned char> keyCopy;
    const int last = l->lastfld ? l->lastfld : cb->layout[1];
    for (int n = std::max(1, int(cb->layout[0])); n <= last; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs) continue;
        selectField(n, fs);
        if (n == list->keyfld) {
            uint16_t header = 0;
            const unsigned char* value = fldValue(&header);
            if (value) {
                // The value itself, never a long-form slot's pointer.
                if (list->keyKind == SelKeyKind::kText) {
                    const auto* v = reinterpret_cast<const ZMStr*>(value);
                    // The text key is copied into a local buffer, at most 250 bytes as in the
                    // list's own capacity limit. Other kinds pass the field's own storage, which
                    // must stay valid until the row is added at the end.
                    ZMStrAssignN(keyText.get(), strText(v), std::min(strLength(v), 250));
                    key = keyText.get();
                } else {
                    key = value;
                }
            }
        }
        for (const ListColumn& c : layout.columns) {
            if (c.field != n) continue;
            fmtfld(0);
            const ZMStr* shownText = fldDispbuf();
            // Bounded by the text, its column and what is left of the row; a column past the row's
            // end gives a length of 0 or less and is skipped.
            const int length = std::min({strLength(shownText), c.width, int(text.size()) - (c.column - 1)});
            if (length > 0) memcpy(&text[size_t(c.column - 1)], strText(shownText), size_t(length));
        }
    }
    f.curfld = int16_t(keptField);
    f.fldspec = keptSpec;
    memcpy(f.bits + 50, keptBits, 6);
    return selLSAddRow(*list, key, text.data(), int(text.size()));
}

// Shows a kept list again with its window and highlight as they were, without reading input. Does
// nothing when the field has no list at this function level.
void selLSRestore(int field) {
    SelList* list = selLSList(field);
    if (!list || !list->rows) return;
    tState.area = list;
    if (list->top < 1) list->top = 1;
    selLSDraw(*list);
    if (list->cur >= 1) selLSMark(*list, list->cur, true);
    crtFlush();
}

void freeFldLst(int first, int last) {
    for (int n = first; n <= last; ++n) {
        const FldSpec* fs = fieldSpec(n);
        // Stops at the first field that is not a kind-"l" list, so the range should begin with the
        // list fields. A list field that has no list is just passed over.
        if (!fs || fs->objType != 'l') break;
        const auto at = tListTable.find(listKey(n));
        if (at == tListTable.end()) continue;
        // Erasing the entry deletes the list, so the state's pointer to it is cleared first.
        if (tState.area == at->second.get()) tState.area = nullptr;
        tListTable.erase(at);
    }
}

void freeFldEcb(int first, int last) {
    for (int n = first; n <= last; ++n) {
        const FldSpec* fs = fieldSpec(n);
        // Unlike freeFldLst this passes over fields of other kinds and goes on to the end of the
        // range.
        if (fs && fs->objType == 'c') tComboData.erase(n);
    }
}
