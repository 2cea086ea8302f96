// The screen hints' builders (screen_hints.h).
#include "kernel/srck/gui/screen_hints.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/field_define.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/term_def.h"

namespace {

// Builds the payloads of the screen hints and keeps the state they share: a thread-local table of
// visited fields and a thread-local stack of LS rectangles. guiHints reaches the builders through
// callbacks; a builder writes through a bounded Writer and answers its byte count, or 0 when
// guiHints has nothing to send. The visit order differs: it sends its own frame, then attribute
// hints from the same table, and answers 0. An LS start pushes its rectangle before it writes and
// takes it back if the payload does not fit, so that a later LS end pops the matching node.
constexpr int kMaxVisitEntries = 4999;
// Occurrence flags of the screen buffer as the GUI code reads them.
constexpr uint8_t kStateNoChange = 0x02, kStatePaging = 0x08;
// Bits of an occurrence's attr byte, whereas the two above belong to its state byte. 0x01 switches
// off the row number of a paging occurrence; 0x40 is cleared once it has been reported.
constexpr uint8_t kAttrAbsolute = 0x01, kAttrNoCr = 0x40;

// Once a value does not fit, full stays set, yet shorter values after it may still be written. A
// payload with full set can therefore have a hole and must be dropped whole.
struct Writer {
    uint8_t* at;
    uint8_t* end;
    bool full = false;
    int used(const uint8_t* start) const { return int(at - start); }
    void byte(int v) {
        if (at < end) *at++ = uint8_t(v);
        else full = true;
    }
    void n16(int v) {
        byte(v >> 8);
        byte(v);
    }
    void n32(uint32_t v) {
        n16(int(v >> 16));
        n16(int(v & 0xFFFF));
    }
    // A text goes in whole with its length byte or not at all. The length is held to 0..255, so
    // 300 characters are cut to 255 and take 256 bytes.
    void text1(const char* t, int length) {
        if (length < 0) length = 0;
        if (length > 255) length = 255;
        if (end - at < length + 1) {
            full = true;
            return;
        }
        at += guiPutStr1(at, length, t ? t : "", int(end - at));
    }
    void zeros(int count) {
        for (int i = 0; i < count; ++i) byte(0);
    }
};

// ---- visit order ------------------------------------------------------------------------------

struct VisitEntry {
    // The table is sorted by sequence, and occurrence is the number to send, not the index. place
    // points into the screen buffer itself, so that the marks can be cleared there; an entry is
    // valid only as long as that buffer.
    uint16_t sequence;
    uint16_t field;
    uint8_t occurrence;
    BFLDB* place;
};
thread_local VisitEntry tVisits[kMaxVisitEntries];

// The header lies directly before the first BFLDA, so one BufferHeader back from the array reaches
// it.
const BufferHeader* headerOf(const BFLDA* b) { return reinterpret_cast<const BufferHeader*>(b) - 1; }

// The occurrences of field n in the current screen buffer (count 0 outside it).
BFLDB* occurrencesOf(int n, int* count) {
    *count = 0;
    BFLDA* b = threadContext().buflda;
    // Field numbers start at 1 and the array at 0. A number outside 1..nflds gives null with count
    // 0, so the callers' loops over occurrences do nothing.
    if (!b || n < 1 || n > headerOf(b)->nflds) return nullptr;
    const BFLDA& a = b[n - 1];
    if (a.disp == 0 || a.occurs <= 0) return nullptr;
    *count = a.occurs;
    // disp counts bytes from the start of the array, hence the char pointer; 0 means that the
    // field has no occurrences here.
    return reinterpret_cast<BFLDB*>(reinterpret_cast<char*>(b) + a.disp);
}

// Either the session flag or the level's switch is enough. While it holds, formats and LS starts
// are suppressed and the visit range is not reset.
bool lsUpdating() {
    const fnl* f = currentFnl();
    return guiState().lsUpdate || (f && fnlBit(*f, SB_LSUPDATE));
}

int currentFieldNumber() {
    const fnl* f = currentFnl();
    return f ? f->curfld : 0;
}

// Sends GH_FIELD_ATTRS for each visited occurrence whose attribute or marks changed.
void sendChangedAttributes(int count) {
    for (int i = 0; i < count; ++i) {
        BFLDB* e = tVisits[i].place;
        const bool noCr = (e->attr & kAttrNoCr) != 0, noChange = (e->state & kStateNoChange) != 0;
        // An equal attribute is not enough to skip the entry: a pending No_CR or No_Change mark
        // must reach the client too.
        if (e->attrSent == e->attrWant && !noCr && !noChange) continue;
        trace(gui(9), "out_dyn_att: [%2d] fld %-3d occur %2d: gui curat %x, visit curat %x%s%s\n", i,
              tVisits[i].field, tVisits[i].occurrence, e->attrSent, e->attrWant, noCr ? ", No_CR" : "",
              noChange ? ", No_Change" : "");
        GuiHintArgs a;
        a.n[0] = tVisits[i].field;
        a.n[1] = tVisits[i].occurrence;
        // The low seven bits carry the attribute and the marks sit above them: attribute 0x04 with
        // both marks set gives 0x304.
        a.n[2] = (e->attrWant & 0x7F) | (noCr ? 0x100 : 0) | (noChange ? 0x200 : 0);
        // The marks are reported once. With them cleared and attrSent brought up to attrWant, the
        // next visit of an unchanged occurrence sends nothing.
        e->attr = uint8_t(e->attr & ~kAttrNoCr);
        e->state = uint8_t(e->state & ~kStateNoChange);
        e->attrSent = e->attrWant;
        guiHints(GH_FIELD_ATTRS, a);
    }
}

// ---- LS-size stack ------------------------------------------------------------------------------

thread_local std::vector<GuiLsSize> tLsSizes;
thread_local bool tFailNextNode = false;

// Answers false with the stack unchanged, either for the failure a test asked for, which is used
// up here, or when the vector cannot grow.
bool pushLsSize(const GuiLsSize& node) {
    if (tFailNextNode) {
        tFailNextNode = false;
        return false;
    }
    try {
        tLsSizes.push_back(node);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The text of a string-table handle of the running function (empty when none).
const char* literalText(int32_t handle, int* length) {
    *length = 0;
    if (handle <= 0) return "";
    const unsigned char* table = fnLiteralTable();
    if (!table) return "";
    const char* t = strTabGet(table, handle, length);
    // A failed lookup becomes the empty text with length 0, so callers can build a string from the
    // pointer and length without checking.
    if (!t || *length < 0) {
        *length = 0;
        return "";
    }
    return t;
}

// Byte and bit form one flat index: (3, 7) is switch SB_LS_OPTIONS + 31. Without a running level
// each option reads as off.
bool lsStateBit(int byte, int bit) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, SB_LS_OPTIONS + 8 * byte + bit);
}

// Revision 40 gives 2 and 41 gives 4. The end item and the filled item both take their style size
// from here, which keeps the two layouts equally long.
int styleBytes(int revision) { return revision >= 41 ? 4 : revision >= 11 ? 2 : revision >= 9 ? 1 : 0; }

void propertyBitMask(Writer& w, int revision) {
    if (revision >= 41) w.byte(21);
}

// ---- builders as installed --------------------------------------------------------------------

int fnkeyBuilder(int, const GuiHintArgs&, uint8_t* place, int room) { return out_fnkey_define(place, room); }
// GH_FORMAT takes its item as blocks, or (the base layer's list form) as the numbers row,
// column, end column, kind flags, field, alignment, style and attribute with the text; neither:
// the end of the format.
int formatBuilder(int, const GuiHintArgs& a, uint8_t* place, int room) {
    // A block wins over the list form. With neither block nor text the null item goes through, and
    // out_format turns it into the end item.
    if (a.blocks[0] || !a.text[0])
        return out_format(place, room, static_cast<const GuiFormatItem*>(a.blocks[0]),
                          static_cast<const PRP_CB*>(a.blocks[1]));
    // Width and height stay 0 in the list form, so out_format derives the width from the end
    // column and uses height 1.
    GuiFormatItem item;
    item.row = a.n[0];
    item.column = a.n[1];
    item.endColumn = a.n[2];
    item.kflags = a.n[3];
    item.assocField = a.n[4];
    item.attribute = a.n[7];
    item.text = a.text[0];
    item.textLength = a.length[0];
    PRP_CB object{};
    object.alignment = uint8_t(guiAlignCode(a.n[5]));
    object.flags = uint32_t(a.n[6]);
    return out_format(place, room, &item, &object);
}
int lsStartBuilder(int, const GuiHintArgs&, uint8_t* place, int room) { return out_ls_start(place, room); }
int visitBuilder(int, const GuiHintArgs&, uint8_t* place, int room) { return out_fld_visit_order(place, room); }

}  // namespace

int guiLsSizeDepth() { return int(tLsSizes.size()); }
// The pointer refers into the vector and does not survive a push or pop; copy the node first, as
// out_ls_start does when it inherits it.
const GuiLsSize* guiLsSizeTop() { return tLsSizes.empty() ? nullptr : &tLsSizes.back(); }
void guiLsSizePop() {
    if (!tLsSizes.empty()) tLsSizes.pop_back();
}
void guiLsSizeClear() { tLsSizes.clear(); }
void guiLsEndNode(int ls, int mode) {
    // Other modes leave the node in place. The trace must come before the pop because it reads the
    // top node.
    if (mode != 0 && mode != 1) return;
    if (const GuiLsSize* top = guiLsSizeTop()) {
        const fnl* f = currentFnl();
        const ZMStr* name = f ? f->cfunp : nullptr;
        trace(11 * 16 + 1, "FREE function %.*s ls %d row_off %d col_off %d rows %d cols %d\n",
              name ? zmlayout::strLength(name) : 0, name ? zmlayout::strText(name) : "", ls, top->rowOffset,
              top->columnOffset, top->length, top->width);
    }
    guiLsSizePop();
}
void guiFailNextLsSizeNode() { tFailNextNode = true; }

// Clears the marks of the occurrences between visitLow and visitHigh; one marked outside that
// range keeps its mark. The range and counter are reset even when there is no screen buffer.
void guiResetVisitMarks() {
    GuiSessionState& s = guiState();
    if (s.visitCounter != 0 && threadContext().buflda) {
        for (int n = std::max(1, s.visitLow); n <= s.visitHigh; ++n) {
            int count = 0;
            BFLDB* e = occurrencesOf(n, &count);
            for (int i = 0; i < count; ++i) {
                e[i].attr = uint8_t(e[i].attr & ~kAttrNoCr);
                e[i].state = uint8_t(e[i].state & ~kStateNoChange);
                e[i].visit = 0;
            }
        }
    }
    // A low of 5000 above a high of -1 is the empty range: loops from low to high do not run.
    s.visitLow = 5000;
    s.visitHigh = -1;
    s.visitCounter = 0;
}

// place must lie 6 bytes into the session buffer, since the frame is sent from s.buffer with 6
// added to the payload length. The answer 0 keeps the caller from sending it again.
int out_fld_visit_order(uint8_t* place, int room) {
    GuiSessionState& s = guiState();
    if (s.visitCounter == 0 || !threadContext().buflda) {
        trace(gui(7), " -- null buflda: Noop");
        return 0;
    }
    int count = 0;
    bool overflow = false;
    for (int n = std::max(1, s.visitLow); n <= s.visitHigh && !overflow; ++n) {
        int occurs = 0;
        BFLDB* e = occurrencesOf(n, &occurs);
        for (int i = 0; i < occurs; ++i) {
            if (e[i].visit == 0) continue;
            // The check precedes the store, so exactly 4,999 entries pass without overflow. The
            // cut follows field and occurrence order, because sorting comes later.
            if (count == kMaxVisitEntries) {
                trace(gui(0), "out_fld_visit_order: field table overflow at field %d, occur %d of %d\n", n, i + 1,
                      occurs);
                overflow = true;
                break;
            }
            const bool paging = (e[i].state & kStatePaging) && !(e[i].attr & kAttrAbsolute);
            tVisits[count++] = VisitEntry{e[i].visit, uint16_t(n), uint8_t(paging ? i + 1 : 0), &e[i]};
        }
    }
    // The stable sort leaves entries with the same sequence in field and occurrence order, which
    // the next step builds on.
    std::stable_sort(tVisits, tVisits + count,
                     [](const VisitEntry& a, const VisitEntry& b) { return a.sequence < b.sequence; });
    const int current = currentFieldNumber();
    // When several entries share the highest sequence, the one of the current field must be last.
    // Fields 2 and 3 both at 5 with field 2 current are swapped to 3, 2.
    if (count >= 2 && tVisits[count - 1].sequence == tVisits[count - 2].sequence &&
        tVisits[count - 1].field != current) {
        const uint16_t top = tVisits[count - 1].sequence;
        for (int i = count - 2; i >= 0 && tVisits[i].sequence == top; --i) {
            if (tVisits[i].field == current) {
                std::swap(tVisits[i], tVisits[count - 1]);
                break;
            }
        }
    }
    Writer w{place, place + room};
    w.n16(count);
    for (int i = 0; i < count; ++i) {
        w.n16(tVisits[i].field);
        w.byte(tVisits[i].occurrence);
        // Only the visit mark goes here; the table entries stay usable for sendChangedAttributes
        // below.
        tVisits[i].place->visit = 0;
    }
    const int length = 6 + w.used(place);
    guiHintSend(s.buffer, length, GH_FLD_VISIT);
    s.traceClosed = true;
    sendChangedAttributes(count);
    if (!lsUpdating()) {
        s.visitLow = 5000;
        s.visitHigh = -1;
        s.visitCounter = 0;
    }
    return 0;
}

// Entry 0 is counted too, so the count is 1 even when no key has a sequence. It is known only
// after the loop and is then patched into the first byte.
int out_fnkey_define(uint8_t* place, int room) {
    Writer w{place, place + room};
    w.byte(0);  // patched below
    w.byte(0);
    w.byte(1);
    const GlobalStructure* gs = threadContext().pGS;
    w.byte(gs ? gs->terminal.def.params[TP_EOI] : 0);
    int entries = 1;
    for (int id = 1; id <= kFnKeyCount && gs; ++id) {
        const uint8_t* bytes = nullptr;
        const int n = termSlot(kFnKeyFirstSlot - 1 + id, &bytes);
        if (n <= 0 || !bytes) continue;
        // Id, length and sequence need n + 2 bytes together. The first key that does not fit ends
        // the list, and the entries before it are still sent.
        if (w.end - w.at < n + 2) {
            trace(gui(9), " -- function key %d does not fit\n", id);
            break;
        }
        w.byte(id);
        w.byte(n);
        memcpy(w.at, bytes, size_t(n));
        w.at += n;
        ++entries;
    }
    if (room > 0) place[0] = uint8_t(entries);
    return w.used(place);
}

int out_format(uint8_t* place, int room, const GuiFormatItem* item, const PRP_CB* object) {
    const GuiSessionState& s = guiState();
    const int r = s.revision;
    if (lsUpdating()) {
        trace(gui(8), " -- _lsupdate: hint suppressed");
        return 0;
    }
    Writer w{place, place + room};
    if (!item) {
        // the layout of an item with every byte 0 and empty texts
        const int zeros = 4 + (r >= 50 ? 2 : 0) + 1 + styleBytes(r) + (r >= 10 ? 2 : 0) + (r >= 14 ? 2 : 0) +
                          (r >= 28 ? 2 : 0) + 2 + 2 + 1 + 1 + (r >= 71 ? 1 : 0) + (r >= 28 ? 1 : 0);
        // At revision 77 the sum is 4+2+1+4+2+2+2+2+2+1+1+1+1 = 25. A member added to the filled
        // item below needs its bytes here as well.
        w.zeros(zeros);
        propertyBitMask(w, r);
        return w.full ? 0 : w.used(place);
    }
    if (item->objectClass == 144 && !guiK3LvlB2()) return 0;
    const int kf = item->kflags;
    // An explicit width wins; otherwise the end column is inclusive, so columns 4 to 13 give 10.
    int width = item->width != 0 ? item->width : item->endColumn - item->column + 1;
    int height = item->height;
    // Below revision 9 a height is kept just for captioned and button items; others go out with 1.
    if (height <= 0 || (r < 9 && !(kf & (kFormatCaptioned | kFormatButton)))) height = 1;
    // Bad coordinates are traced but do not stop the item.
    if (item->row < 0 || item->column < 0 || item->row >= s.screenRows || item->column >= s.screenColumns ||
        item->column + width > s.screenColumns)
        trace(gui(8), " >>>>>>> bad coordinates <<<<<<<<<<\n");
    w.byte(item->row + 1);
    w.byte(item->column + 1);
    w.byte(width);
    w.byte(height);
    if (r >= 50) {
        w.byte(' ');
        w.byte(0);
    }
    const int alignment = object && object->alignment ? object->alignment : guiFormatAlign();
    w.byte(alignment);
    const uint32_t style = object ? object->flags : 0;
    const int sb = styleBytes(r);
    if (sb == 4) w.n32(style);
    else if (sb == 2) w.n16(int(style & 0xFFFF));
    else if (sb == 1) w.byte(int(style & 0xFF));
    // An associated field past the function's last field is sent as 0.
    if (r >= 10) w.n16(item->assocField > fnspec().nflds ? 0 : item->assocField);
    if (r >= 14) w.n16(object ? object->objectNumber : 0);
    if (r >= 28) {
        w.byte(kf >> 8);
        // Persistence is sent as bit 0x04 of the low byte besides its own place in the high byte:
        // kflags 0x1180 gives 11 84.
        int low = kf & 0xF8;
        if ((kf & kFormatPersistent) || guiPersistentItems()) low |= 0x04;
        w.byte(low);
    }
    // map_to_attrs writes past the Writer, so the room is checked by hand. If this step is
    // skipped, at least four more bytes follow with at most one left, and full gets set.
    if (w.end - w.at >= 2) {
        map_to_attrs(w.at, item->attribute);
        w.at += 2;
    }
    w.text1(item->text, item->textLength);
    w.byte(item->textCode);
    const bool captioned = (kf & (kFormatButton | kFormatIcon | kFormatCaptioned)) != 0;
    const bool textBox = (style & kPrpTextbox) != 0;
    std::string caption, bitmap, tooltip;
    if (object && (captioned || textBox)) guiObjectText(object->label, &caption);
    // The caller's label stands in when a text box has no label of its own.
    if (caption.empty() && textBox && item->variableLabel && item->variableLabelLength > 0)
        caption.assign(item->variableLabel, size_t(item->variableLabelLength));
    if (!captioned && !textBox) caption.clear();
    w.text1(caption.data(), int(caption.size()));
    if (object && captioned) guiObjectText(object->graphic, &bitmap);
    guiStripBitmapSuffix(&bitmap);
    w.text1(bitmap.data(), int(bitmap.size()));
    if (r >= 71) w.byte(0);
    if (r >= 28) {
        if (object) guiObjectText(object->tooltip, &tooltip);
        w.text1(tooltip.data(), int(tooltip.size()));
    }
    propertyBitMask(w, r);
    return w.full ? 0 : w.used(place);
}

// The text of a user function key's label: plain text up to its NUL, or a tagged literal (the
// byte 255, the text's length, the text, its tag), taken as it stands while no lexicon translates.
static std::string keyLabel(const UfkeyDef& key) {
    const uint8_t* l = key.label;
    if (l[0] == 255) return std::string(reinterpret_cast<const char*>(l + 2), std::min<size_t>(l[1], kTaggedLabelMax));
    return std::string(reinterpret_cast<const char*>(l), strnlen(reinterpret_cast<const char*>(l), kPlainLabelMax));
}

// The user function keys of the LS start: the menus that defined keys use, numbered 1, 2, ... in
// menu order, each with its name and new number; then every defined key with its number, its
// label and its menu's new number. A key's menu outside 1 to 10 counts as 1.
static void userKeys(Writer& w) {
    const UfkeyDef* keys = ufkeyTable();
    int renumbered[11] = {};
    int keyCount = 0;
    for (int i = 0; keys && i < kUfkeyRows; ++i) {
        if (!(keys[i].type & 3)) continue;
        const int menu = keys[i].group >= 1 && keys[i].group <= 10 ? keys[i].group : 1;
        renumbered[menu] = 1;
        ++keyCount;
    }
    int menus = 0;
    for (int m = 1; m <= 10; ++m)
        if (renumbered[m]) renumbered[m] = ++menus;
    const GuiSessionState& s = guiState();
    w.byte(menus);
    for (int m = 1; m <= 10; ++m) {
        if (!renumbered[m]) continue;
        const std::string& name = s.keyMenuNames[m - 1];
        w.text1(name.data(), int(std::min<size_t>(name.size(), 20)));
        w.byte(renumbered[m]);
    }
    w.byte(keyCount);
    for (int i = 0; keys && i < kUfkeyRows; ++i) {
        if (!(keys[i].type & 3)) continue;
        const int menu = keys[i].group >= 1 && keys[i].group <= 10 ? keys[i].group : 1;
        w.byte(i + 1);
        const std::string label = keyLabel(keys[i]);
        w.text1(label.data(), int(label.size()));
        w.byte(renumbered[menu]);
    }
}

int out_ls_start(uint8_t* place, int room) {
    GuiSessionState& s = guiState();
    const int r = s.revision;
    if (lsUpdating()) {
        trace(gui(3), " -- _lsupdate: hint suppressed");
        return 0;
    }
    const int ls = currentLs();
    const Lscb* cb = lsControlBlock(ls);
    if (!cb) return 0;
    const bool window = cb->window != 0;
    const bool paging = lsStateBit(0, 6);
    const int tborf = lsStateBit(0, 0), lborf = lsStateBit(0, 1), edge = lsStateBit(4, 0);
    GuiLsSize node{};
    if (window) {
        node.rowOffset = tborf + cb->wsy;
        node.columnOffset = lborf + cb->wsx;
        node.width = (cb->wex - cb->wsx + 1) - edge - lborf;
        node.length = (cb->wey - cb->wsy + 1) - lsStateBit(3, 7) - tborf;
    } else if (const GuiLsSize* top = guiLsSizeTop()) {
        node = *top;
    } else {
        node = GuiLsSize{0, 0, s.screenRows, s.screenColumns};
    }
    if (!pushLsSize(node)) {
        trace(gui(0), "No memory for 'LS Size' stack\n");
        ERRSysError(900);
        return 0;
    }
    Writer w{place, place + room};
    w.n16(ls);
    if (r >= 43) w.n16(cb->xref);
    // the window title: the system variable once, else the LS caption, else the title index
    const std::string title = guiLsWindowTitle(cb);
    w.text1(title.data(), int(title.size()));
    const int first = cb->layout[0], last = cb->layout[1];
    w.byte(first);
    w.byte(paging && cb->hdrLast ? cb->hdrLast : last);
    w.byte(last);
    w.byte(node.rowOffset + 1);
    w.byte(node.columnOffset + 1);
    w.byte(node.rowOffset + node.length);
    w.byte(node.columnOffset + node.width);
    uint32_t flags = 0;
    const struct {
        int byte, bit;
        uint32_t mask;
    } kCarried[] = {{1, 3, 0x80000000u}, {1, 4, 0x40000000u}, {1, 5, 0x20000000u}, {1, 6, 0x10000000u},
                    {1, 7, 0x1000u},     {0, 6, 0x08000000u}, {0, 7, 0x04000000u}, {0, 5, 0x02000000u},
                    {4, 7, 0x800u},      {5, 0, 0x400u},      {3, 1, 0x400000u}};
    for (const auto& c : kCarried)
        if (lsStateBit(c.byte, c.bit)) flags |= c.mask;
    if (window) flags |= 0x01000000u;
    switch (fnspec().fnmenu_type) {
    case 'I': flags |= 0x804000u; break;
    case 'M': flags |= 0x800000u; break;
    case 'N': flags |= 0x802000u; break;
    default: break;
    }
    if (paging) {
        flags |= 0x20000u;
        if (!lsStateBit(3, 2)) flags |= 0x8000u;
        if (lsStateBit(3, 3)) flags |= 0x200000u;
        if (lsStateBit(3, 5)) flags |= 0x100000u;
        if (lsStateBit(3, 4)) flags |= 0x80000u;
        if (lsStateBit(3, 6)) flags |= 0x40000u;
    }
    if (!lsStateBit(3, 0)) flags |= 0x10000u;
    w.n32(flags);
    int n = 0;
    const char* text = literalText(cb->literal[0], &n);
    w.text1(text, n);
    if (r >= 24) {
        text = literalText(cb->literal[1], &n);
        w.text1(text, n);
    }
    if (paging) {
        const uint8_t* x = cb->extLayout;
        w.byte(x[0] ? x[0] : 1);
        w.byte(x[1] ? x[1] : 1);
        w.byte(cb->runFormat ? cb->runFormat : 1);
        const uint8_t* q = cb->windowBytes;
        w.byte(q[0]);
        w.byte(q[1]);
        w.byte(q[2] ? q[2] - q[0] + 1 : 0);
        w.byte(q[3] ? q[3] - q[1] + 1 : 0);
        const uint8_t* p = cb->layout + 2;
        w.byte(p[0]);
        w.byte(p[1]);
        w.byte(p[2] ? p[2] - p[0] : 0);
        w.byte(p[3] ? p[3] - p[1] : 0);
    } else {
        w.zeros(11);
    }
    if (r >= 66) w.text1("", 0);
    if (s.levelC > 1) {
        int groups = 0;
        for (int i = 0; i < s.headerGroupCount && i < 99; ++i)
            if (s.headerGroups[i].name) ++groups;
        w.byte(groups);
        for (int i = 0; i < s.headerGroupCount && i < 99; ++i) {
            const GuiSessionState::HeaderGroup& g = s.headerGroups[i];
            if (!g.name) continue;
            for (const std::string* t : {g.name, g.second, g.third})
                w.text1(t ? t->data() : "", t ? int(t->size()) : 0);
        }
    }
    if (r >= 65) w.byte(21);
    userKeys(w);
    if (w.full) {
        guiLsSizePop();
        trace(gui(3), " -- LS start does not fit the hint buffer\n");
        return 0;
    }
    return w.used(place);
}

void guiInstallScreenBuilders() {
    guiSetPayloadBuilder(GH_FNKEY_DEFINE, fnkeyBuilder);
    guiSetPayloadBuilder(GH_FORMAT, formatBuilder);
    guiSetPayloadBuilder(GH_LS_START, lsStartBuilder);
    guiSetPayloadBuilder(GH_FLD_VISIT, visitBuilder);
    guiInstallFieldDefineBuilder();
}
