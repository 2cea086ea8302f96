// The field definition builders (field_define.h).
#include "kernel/srck/gui/field_define.h"

#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/tag_table.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/values/editmask.h"

namespace {

// Room for five length-prefixed texts of at most 256 bytes each (two literals, caption, bitmap
// name, tooltip) plus 64 bytes for the fixed-size items: 1344 bytes. A further full-length text in
// the entry needs another 256 here.
constexpr int kEntryMax = 5 * 256 + 64;

// Attribute letters: mask over gui_attrs, letter; scanned in this order.
struct LetterBit {
    uint16_t mask;
    char letter;
};
// Two masks occur twice: 0x0004 stands for V or P and 0x0010 for C or S. The letters allowed for
// the field's type settle which one is sent, so 0x0004 gives V for type 'e' and P for type 'b'.
constexpr LetterBit kLetters[] = {{0x0001, 'D'}, {0x0002, 'H'}, {0x0004, 'V'}, {0x0008, 'v'}, {0x0010, 'C'},
                                  {0x0004, 'P'}, {0x0010, 'S'}, {0x0020, 'B'}, {0x0040, 'Z'}};

// The order inside these strings has no effect, since they are only searched; the order sent is
// that of kLetters. A type not named here sends no attribute letters.
const char* allowedLetters(int type) {
    switch (type) {
    case 'e': return "VvC";
    case 'b':
    case 'i': return "DHP";
    case 'c': return "BVvS";
    case 'l': return "VvSZ";
    default: return "";
    }
}

// Bytes written into a bounded place; a write past its capacity marks it full.
struct Entry {
    uint8_t* bytes;
    int capacity;
    int at = 0;
    // Stays set once a write was refused. Later, shorter writes may still land, so the bytes are
    // only meaningful when this is false at the end.
    bool full = false;
    void byte(int v) {
        if (at < capacity) bytes[at++] = uint8_t(v);
        else full = true;
    }
    // High byte first, as the payload is big-endian; 0x0102 goes out as 01 02.
    void n16(int v) {
        byte(v >> 8);
        byte(v);
    }
    void n32(uint32_t v) {
        n16(int(v >> 16));
        n16(int(v & 0xFFFF));
    }
    // Cuts the text to 255 bytes, the most its length byte can express. A text that does not fit
    // is left out whole, without moving the write position, and marks the entry full.
    void text1(const std::string& t) {
        const int n = int(std::min<size_t>(t.size(), 255));
        if (at + n + 1 > capacity) {
            full = true;
            return;
        }
        at += guiPutStr1(bytes + at, n, t.data(), capacity - at);
    }
};

// Scratch space for one entry, one per thread. out_fld_def copies an entry from here only once it
// is complete, so a half-built one does not reach the frame.
thread_local uint8_t tEntryBytes[kEntryMax];

// The running function's name (@CURFUNCT without its trailing blanks).
std::string runningFunctionName() {
    const fnl* level = currentFnl();
    const ZMStr* name = level ? level->cfunp : nullptr;
    if (!name) return {};
    // A negative stored length is raised to 0 first, as it would turn into a huge size when
    // converted to size_t.
    std::string text(zmlayout::strText(name), size_t(std::max(zmlayout::strLength(name), 0)));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Bits count from the lowest: byte 3, bit 5 tests 0x20 of flags[3].
bool fieldBitOf(const FldSpec& f, int byte, int bit) { return (f.flags[byte] >> bit & 1) != 0; }
// The LS option bits are numbered in one run of eight per byte, so byte 4, bit 6 is SB_LS_OPTIONS
// + 38. Without a current level every bit reads as clear.
bool lsStateBit(int byte, int bit) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, SB_LS_OPTIONS + 8 * byte + bit);
}
bool lsUpdating() {
    const fnl* f = currentFnl();
    return guiState().lsUpdate || (f && fnlBit(*f, SB_LSUPDATE));
}

// Wraps the handle as a literal object so that the checks of guiObjectText apply: a handle of 0 or
// less gives an empty text.
std::string literal(int32_t handle) {
    std::string out;
    DYNString d{'F', 'B', {}, handle, nullptr};
    guiObjectText(d, &out);
    return out;
}

// Field numbers start at 1. The buffer's header lies directly in front of the first BFLDA, and
// disp is a byte offset from the start of that array, with 0 meaning that the field has no
// occurrence entries. Null covers a missing buffer and a number out of range too.
const BFLDB* firstOccurrence(int n) {
    BFLDA* b = threadContext().buflda;
    if (!b) return nullptr;
    const auto* header = reinterpret_cast<const BufferHeader*>(b) - 1;
    if (n < 1 || n > header->nflds) return nullptr;
    const BFLDA& a = b[n - 1];
    if (a.disp == 0 || a.occurs <= 0) return nullptr;
    return reinterpret_cast<const BFLDB*>(reinterpret_cast<const char*>(b) + a.disp);
}

// Sets the sent and the wanted attribute of each occurrence to the same value, so the two do not
// differ right after a definition. firstOccurrence does the checks that make the pointer
// arithmetic below valid.
void storeSentAttribute(int n, int index) {
    BFLDA* b = threadContext().buflda;
    if (!firstOccurrence(n)) return;
    auto* e = reinterpret_cast<BFLDB*>(reinterpret_cast<char*>(b) + b[n - 1].disp);
    for (int i = 0; i < b[n - 1].occurs; ++i) e[i].attrSent = e[i].attrWant = uint8_t(index);
}

// Whether the client is to be told about field f (the entry tests of the definition).
bool definedForClient(const FldSpec& f) {
    if (f.value1 == 0) return false;
    // With hint output on, one flag decides here and the client type adds its own test below; with
    // it off, any of three flags hides the field.
    if (guiHintOutput()) {
        if (fieldBitOf(f, 3, 5)) return false;
    } else if (fieldBitOf(f, 3, 4) || fieldBitOf(f, 5, 6) || fieldBitOf(f, 5, 7)) {
        return false;
    }
    const int type = guiState().clientType;
    if ((type == 3 || type == 5) && fieldBitOf(f, 5, 7)) return false;
    if (type == 1 && fieldBitOf(f, 5, 6)) return false;
    return true;
}

bool radioFollows(const FldSpec& f) {
    const int type = guiState().clientType;
    if (f.objType == 'r') return true;
    if (type == 3 && !fieldBitOf(f, 5, 7) && !fieldBitOf(f, 3, 5)) return true;
    if ((type == 5 || type == 1) && !fieldBitOf(f, 5, 6) && !fieldBitOf(f, 3, 5)) return true;
    return !guiHintOutput() && !fieldBitOf(f, 3, 4) && !fieldBitOf(f, 5, 6) && !fieldBitOf(f, 5, 7);
}

// A field logic from 1 to 1000 whose block (by the number's low byte) is the function's "SLY"
// logic marks a check box.
bool checkBoxLogic(int32_t number) {
    // Only the low byte selects the block: number 300 looks up block 44.
    if (number < 1 || number > 1000) return false;
    const char* name = lgcBlockName(number & 0xFF);
    return name && strcmp(name, "SLY") == 0;
}

// A field formatted as a date or time: no edit mask, no integer digits and a date or time edit
// type in the option word's low byte.
bool dateTimeField(const FldSpec& f) {
    if ((f.flags[1] & 0x20) || ((f.option >> 8) & 0xFF) != 0) return false;
    return fmtIsDateTime(f.option & 0xFF);
}

uint32_t flagWord(const FldSpec& f, const BFLDB* occ) {
    // State and attribute bits come from the field's first occurrence. Without one they count as
    // zero, and only the bits taken from the specification can be set.
    const uint8_t a = occ ? occ->state : 0, b = occ ? occ->attr : 0;
    const int type = f.objType;
    uint32_t w = 0;
    const bool numeric = (b & 0x10) != 0;
    // The value for alignment 3 contains 0x08000000, the same bit the fieldByte test sets two
    // lines down.
    if (numeric && !fieldBitOf(f, 1, 3) && type != 'r') w |= guiNumericAlign() == 3 ? 0x18000000u : 0x10000000u;
    if (b & 0x0C) w |= 0x20000000u;
    if (f.fieldByte == 1 || f.fieldByte == 2) w |= 0x08000000u;
    if (a & 0x20) w |= 0x04000000u;
    if (b & 0x80) w |= 0x02000000u;
    if (a & 0x02) w |= 0x01000000u;
    if (fieldBitOf(f, 0, 6)) w |= 0x00800000u;
    if (a & 0x01) w |= 0x00400000u;
    if (fieldBitOf(f, 0, 2)) w |= 0x00200000u;
    if (fieldBitOf(f, 4, 2) || f.value32 == 1004 || checkBoxLogic(f.value32)) w |= 0x00080000u;
    if (fieldBitOf(f, 2, 0)) w |= 0x00040000u;
    if (fieldBitOf(f, 3, 0)) w |= 0x00020000u;
    if (!fieldBitOf(f, 3, 1)) w |= 0x00010000u;
    if (f.calledLs || f.values5[0] || f.values5[1]) w |= 0x00008000u;
    if (fieldBitOf(f, 4, 5)) w |= 0x00000080u;
    const bool icon = fieldBitOf(f, 3, 3);
    if (icon && type != 'c') w |= fieldBitOf(f, 4, 1) ? 0x600u : 0x400u;
    if (icon && fieldBitOf(f, 4, 3)) w |= 0x100u;
    // The object's own alignment wins; the session's numeric alignment only fills in for a numeric
    // field that has none.
    int align = f.gui ? f.gui->alignment : 0;
    if (align == 0 && numeric && type != 'r') align = guiNumericAlign();
    // Four bits at positions 11 to 14, clear of the neighbouring flags: alignment 3 becomes
    // 0x1800.
    w |= uint32_t(align & 0x0F) << 11;
    if (fnspec().fnopt1 & 0x02) w |= 0x2u;
    if (dateTimeField(f)) w |= 0x1u;
    return w;
}

// The tag id of a field: the object number of its tag-table entry (0 outside the table).
int tagId(const FldSpec& f) {
    // Tag indexes start at 1, so 0 means no tag. The id is found by way of the tag's name, and a
    // name that is empty or not found gives 0 as well.
    if (f.fldtag == 0 || int(f.fldtag) > TAGTableCount()) return 0;
    const char* name = TAGNameOfIndex(f.fldtag);
    if (!name || !*name) return 0;
    const TAGIndexEntry* e = TAGLookup(name);
    return e ? e->item : 0;
}

// One entry for field n into e (e.full when it ran past the entry's room).
void buildEntry(Entry& e, int n, FldSpec& f, const Lscb& cb) {
    // The writes below follow the payload table of the header item by item. The client reads by
    // position, so an item without a value still goes out as a zero or an empty text, and a change
    // of order or size must be tied to a revision. The specification is not const because a cut
    // width is stored back into it.
    const GuiSessionState& s = guiState();
    const int r = s.revision, columns = s.screenColumns > 0 ? s.screenColumns : 80;
    e.n16(n);
    const BFLDB* occ = firstOccurrence(n);
    // start is a cell offset counted from 0 across the whole screen. With 80 columns, 165 gives
    // row 3 (165 / 80 + 1) and column 6 (165 % 80 + 1). Without an occurrence the specification's
    // own 0-based position is used.
    int row = occ ? occ->start / columns + 1 : f.line + 1;
    int column = occ ? occ->start % columns + 1 : f.column + 1;
    // In a window the position is sent relative to the window's start; otherwise, at a call root,
    // each of the two option bits takes off one column or one row.
    if (cb.window) {
        row -= cb.wsy;
        column -= cb.wsx;
    } else if (currentFnl() && fnlBit(*currentFnl(), SB_CALL_ROOT)) {
        column -= lsStateBit(0, 1);
        row -= lsStateBit(0, 0);
    }
    e.byte(row);
    e.byte(column);
    // the display-width override, else the GUI display width, else the field's own
    uint8_t* widthMember = f.byte4 ? &f.byte4 : &f.byte3;
    int width = *widthMember ? *widthMember : guiFixedFieldWidthOf(f, f.value1);
    // Below revision 8 the display width may not be smaller than the field length.
    if (r < 8 && width < f.value1) width = f.value1;
    // Cuts a field that would pass the right edge: width 10 at column 75 of 80 ends at 84, so 6
    // remains.
    if (column + width - 1 > columns) {
        width = columns - column + 1;
        *widthMember = uint8_t(std::max(width, 0));
    }
    const int height = f.height ? f.height : 1;
    // This is only traced; the entry is still built and sent.
    if (row < 1 || column < 1 || row + height - 1 > s.screenRows || width < 0)
        trace(gui(3), " >>>>>> bad field position: fldno %d (%d,%d), height %d <<<<<<\n", n, row, column, height);
    e.byte(width);
    int length = f.value1;
    // With this flag the length is worked out from the window's width instead of taken from
    // value1. For a width of 80, column 10, value1 5 and both option bits clear it is 80 + 1 - 10
    // - 5 = 66.
    if (fieldBitOf(f, 2, 7)) {
        const int windowWidth = cb.window ? cb.wex - cb.wsx + 1 : columns;
        length = windowWidth + 1 - lsStateBit(0, 1) - lsStateBit(4, 0) - f.column - f.value1;
    }
    if (r > 7) e.n16(length);
    else e.byte(length);
    e.byte(height);
    e.byte(0);
    e.byte(f.ownerLs);
    const int type = f.objType == ' ' ? 0 : f.objType;
    if (r > 7) {
        e.byte(type);
        e.byte(0);
        e.byte(0);
        if (type && f.guiAttrs) {
            const char* allowed = allowedLetters(type);
            for (const LetterBit& l : kLetters) {
                if (!(f.guiAttrs & l.mask) || !strchr(allowed, l.letter)) continue;
                // Clients up to revision 21 are not sent this letter. The test uses the client's
                // revision, not the negotiated one.
                if (l.letter == 'B' && s.clientRevision <= 21) continue;
                e.byte(l.letter);
            }
        }
        // Ends the letter list, which has no count of its own, and so is written even when no
        // letters were.
        e.byte('~');
    }
    e.n32(flagWord(f, occ));
    int index = f.attribute;
    uint8_t word[2];
    map_to_attrs(word, index);
    if (fieldBitOf(f, 5, 4)) word[0] |= 0x01;  // the GUI extra flag 0x100
    e.byte(word[0]);
    e.byte(word[1]);
    // The entry carries the attribute, so the screen buffer records it as sent for all occurrences
    // of the field.
    storeSentAttribute(n, index);
    if (r > 9) e.n16(tagId(f));
    e.text1(literal(f.literal[0]));
    e.byte(f.byte2);
    // Only a field with one of these flags sends its caption and bitmap name; for others both
    // texts stay empty but keep their places.
    const bool labelled = fieldBitOf(f, 3, 0) || fieldBitOf(f, 3, 3);
    std::string caption, bitmap, tooltip;
    if (labelled && f.gui) {
        guiObjectText(f.gui->label, &caption);
        guiObjectText(f.gui->graphic, &bitmap);
        guiStripBitmapSuffix(&bitmap);
    }
    e.text1(caption);
    e.text1(bitmap);
    if (r > 70) e.byte(0);
    e.text1(literal(f.literal[1]));
    if (r > 27) {
        if (f.gui) guiObjectText(f.gui->tooltip, &tooltip);
        e.text1(tooltip);
    }
    if (r > 65) e.text1("");
    if (r > 40) {
        e.n32(f.gui ? f.gui->flags : 0);
        e.byte(21);
    }
}

// The next comma-separated piece of `title` from *at (moved past its comma).
std::string nextPiece(const std::string& title, size_t* at) {
    // A position equal to the size is still valid and gives the empty piece after a final comma;
    // one beyond it means the title is used up, and substr would throw there. "Name,,City" yields
    // "Name", "", "City", then empty pieces.
    if (*at > title.size()) return {};
    const size_t comma = title.find(',', *at);
    const size_t end = comma == std::string::npos ? title.size() : comma;
    std::string piece = title.substr(*at, end - *at);
    *at = end + 1;
    return piece;
}

// The width a list column takes in the field definition's own terms.
int definitionWidth(const FldSpec& f) {
    return f.byte3 ? f.byte3 : guiFixedFieldWidthOf(f, f.value1);
}

// One hint number serves both definitions: the LS option bit chooses, and the chosen builder
// writes the real number into the byte before the payload where it differs.
int fieldDefineBuilder(int, const GuiHintArgs&, uint8_t* place, int room) {
    if (lsStateBit(4, 6)) return out_list_sel_fld_def(place, room);
    return out_fld_def(place, room);
}

}  // namespace

// The generated field specification carries no data type of its element: the type of the
// variable its reference names stands for it.
int guiFieldDataType(const FldSpec& field) {
    // Without a bound link the type is 0, for which guiFixedWidthOfType leaves the width as it is.
    const GuiFieldLinks& links = guiFieldLinks();
    return links.variableType ? links.variableType(field.pos[0]) : 0;
}

int guiFixedFieldWidthOf(const FldSpec& field, int width) {
    return (field.flags[1] & 0x08) ? guiFixedWidthOfType(guiFieldDataType(field), width) : width;
}

int guiFixedWidthOfType(int dataType, int width) {
    switch (dataType) {
    case 1:
    case 2:
    case 7: return 8;
    case 3: return 11;
    case 4: return 14;
    case 5:
    case 6: return 10;
    default: return width;
    }
}

int guiFixedFieldWidth(int width) {
    const fnl* f = currentFnl();
    const FldSpec* fs = f ? fieldSpec(f->curfld) : nullptr;
    return fs ? guiFixedFieldWidthOf(*fs, width) : width;
}

void guiObjectText(const DYNString& d, std::string* out) {
    // Cleared before any test, so each early return leaves an empty text and not the caller's old
    // one.
    out->clear();
    if (d.kind != 'F' || d.value <= 0) return;
    const unsigned char* table = fnLiteralTable();
    if (!table) return;
    int length = 0;
    const char* t = strTabGet(table, d.value, &length);
    if (t && length > 0) out->assign(t, size_t(length));
}

void guiStripBitmapSuffix(std::string* name) {
    const size_t n = name->size();
    // Only the all-upper and all-lower spellings match: "ICON.BMP" becomes "ICON", while
    // "ICON.Bmp" stays.
    if (n >= 4 && (name->compare(n - 4, 4, ".BMP") == 0 || name->compare(n - 4, 4, ".bmp") == 0)) name->resize(n - 4);
}

void guiTakeWindowTitle(std::string* out) {
    out->clear();
    ZMStr* v = sysVarStr(SV_LS_TITLE);
    if (!v) return;
    const int n = zmlayout::strLength(v);
    if (n <= 0) return;
    out->assign(zmlayout::strText(v), size_t(n));
    // Taking the title uses it up: a second call finds it empty, so a caller must keep the text it
    // got.
    zmlayout::strSetLength(v, 0);
}

std::string guiLsWindowTitle(const Lscb* cb, bool* fromVariable) {
    std::string title;
    // The variable is taken even when there is no control block, so it is emptied in that case
    // too.
    guiTakeWindowTitle(&title);
    if (fromVariable) *fromVariable = !title.empty();
    if (!title.empty() || !cb) return title;
    // the caption the LS's record carries: a length byte and the text in the LS table
    if (cb->captionOff && fnspec().lstab) {
        // captionOff counts 16-bit units from the start of the table: 10 means byte 20. An offset
        // of 0 means no caption.
        const auto* at = reinterpret_cast<const unsigned char*>(fnspec().lstab) + 2 * size_t(cb->captionOff);
        title.assign(reinterpret_cast<const char*>(at + 1), at[0]);
    }
    if (title.empty()) title = literal(cb->titleValue);
    return title;
}

int out_fld_def(uint8_t* place, int room) {
    GuiSessionState& s = guiState();
    if (lsUpdating()) {
        trace(gui(3), " -- _lsupdate: hint suppressed");
        return 0;
    }
    const int r = s.revision;
    if (r > 7) place[-1] = GH_FLD_DEFINE2;
    const int ls = currentLs();
    const Lscb* cb = lsControlBlock(ls);
    uint8_t* at = place;
    uint8_t* const end = place + room;
    const std::string functionName = runningFunctionName();
    const int nameLength = std::min(int(functionName.size()), 255);
    // Six bytes besides the name: its length byte, two for the LS number, one for the menu option
    // and two for the count.
    if (end - at < nameLength + 6) return 0;
    at += guiPutStr1(at, nameLength, functionName.data(), int(end - at));
    *at++ = uint8_t(ls >> 8);
    *at++ = uint8_t(ls);
    *at++ = 0;  // menu option
    // The count is known only after the loop, so its two bytes are skipped here and filled in
    // afterwards.
    uint8_t* const countAt = at;
    at += 2;
    int count = 0, firstRadio = 0;
    // For this menu type the definition goes out with its head and a count of 0; the same happens
    // without a control block.
    const bool held = fnspec().fnmenu_type == 'I';
    const int first = cb ? std::max(1, int(cb->layout[0])) : 1, last = cb ? cb->layout[1] : 0;
    Entry entry{tEntryBytes, kEntryMax};
    for (int n = first; cb && !held && n <= last; ++n) {
        FldSpec* f = fieldSpec(n);
        if (!f || !definedForClient(*f)) continue;
        entry.at = 0;
        entry.full = false;
        buildEntry(entry, n, *f, *cb);
        // Either the entry outgrew its scratch space or the frame has too little room left.
        // Nothing of it has been copied yet, so the count matches the entries in the frame.
        if (entry.full || entry.at > end - at) {
            trace(gui(0), " >>>>>> field definition full at fldno %d <<<<<<\n", n);
            break;
        }
        memcpy(at, entry.bytes, size_t(entry.at));
        at += entry.at;
        ++count;
        if (f->objType == 'r' && !firstRadio) firstRadio = n;
    }
    countAt[0] = uint8_t(count >> 8);
    countAt[1] = uint8_t(count);
    const int length = int(at - place);
    // Without a radio field the caller sends the frame from the returned length.
    if (!firstRadio) return length;
    // The definition must reach the client before the group data that refers to its fields, so it
    // is sent here. The 0 returned at the end then keeps the caller from sending it again.
    guiHintSend(s.buffer, 6 + length, s.currentHint);
    s.traceClosed = true;
    // No radio field was defined before firstRadio, so the earlier ones need no second look.
    for (int n = firstRadio; n <= last; ++n) {
        const FldSpec* f = fieldSpec(n);
        if (f && radioFollows(*f)) out_radiogroup_fld_definition(n);
    }
    return 0;
}

int out_list_sel_fld_def(uint8_t* place, int room) {
    GuiSessionState& s = guiState();
    const int r = s.revision;
    if (r <= 10) {
        trace(gui(3), " -- hint suppressed due to protocol rev:\n");
        s.traceClosed = true;
        return 0;
    }
    if (lsUpdating()) {
        trace(gui(3), " -- _lsupdate: hint suppressed");
        return 0;
    }
    // Set only after the suppression tests, so a suppressed hint leaves the number byte alone.
    place[-1] = GH_LIST_SEL_FLD_DEF;
    const int ls = currentLs();
    const Lscb* cb = lsControlBlock(ls);
    const fnl* level = currentFnl();
    if (!cb || !level) return 0;
    // a combo selection with entries: its first data field is the key, not a column
    const GuiFieldLinks& links = guiFieldLinks();
    // Null up to revision 11 or without a bound link; the selection is then treated as a plain
    // list and its first field as a normal column.
    const EcbData* combo = r > 11 && links.comboStore ? links.comboStore(level->curfld) : nullptr;
    Entry e{place, room};
    if (r > 11) {
        e.n16(level->curfld);
        const LSL* lsl = static_cast<const LSL*>(level->lsl);
        e.n16(lsl && lsl->selidx != 99 ? lsl->selidx : 0);
    }
    // Kept as an offset into the payload, since the selection field and row above are present only
    // above revision 11.
    const int countAt = e.at;
    e.n16(0);
    bool fromVariable = false;
    const std::string title = guiLsWindowTitle(cb, &fromVariable);
    // A title set through the variable overrides the objects' column headers: its comma-separated
    // pieces become the headings instead.
    const bool columnHeaders = guiColumnHeaderFlag() && !fromVariable;
    const int first = std::max(1, int(cb->layout[0])), last = cb->layout[1];
    const std::string functionName = runningFunctionName();
    size_t at = 0;
    int columns = 0;
    // Needs at least two fields, as skipping the key of a single-field list would leave no column.
    bool keyField = combo && last > first;
    std::string previous;
    for (int n = first; n <= last; ++n) {
        FldSpec* f = fieldSpec(n);
        if (!f || !definedForClient(*f)) continue;
        // Taken for every field the client is told about, the skipped key included, to keep pieces
        // and fields in step: for a combo with the title "Code,Name" the key uses up "Code" and
        // the first column gets "Name".
        std::string heading = nextPiece(title, &at);
        if (columnHeaders) {
            heading.clear();
            // A hidden combo field takes over the heading of the field before it, which may be the
            // key's, as previous is set before the key is skipped.
            if (combo && f->gui && !prpVisibleState(f->gui)) heading = previous;
            else if (f->gui && !(n == last && last > first)) guiObjectText(f->gui->columnHeader, &heading);
        }
        previous = heading;
        if (keyField) {
            keyField = false;
            continue;
        }
        const BFLDB* occ = firstOccurrence(n);
        const uint8_t b = occ ? occ->attr : 0;
        // a date or time column carries the date order and whether it holds a date (data type 5)
        if (r > 53 && dateTimeField(*f))
            e.byte(fmtDateOrderCode(false) * 16 + (guiFieldDataType(*f) == 5 ? 131 : 3));
        else
            e.byte((b & 0x10) ? 1 : (b & 0x0C) ? 2 : 0);
        if (r > 53) {
            const int cls = f->gui ? f->gui->typeCode : 0;
            // The type letter goes out only for these two type codes; any other column, or one
            // without a letter, sends a blank so that the item keeps its place.
            e.byte(cls == 49 || cls == 139 ? (f->objType ? f->objType : ' ') : ' ');
        }
        const bool visible = !f->gui || prpVisibleState(f->gui);
        // A hidden column has width 0. Otherwise the override wins, and without one the column is
        // made wide enough for its heading: width 5 under "Quantity" becomes 8.
        e.byte(!visible ? 0 : f->byte4 ? f->byte4 : std::max(definitionWidth(*f), int(heading.size())));
        e.n16(f->value1);
        int align = f->gui ? f->gui->alignment : 0;
        if (align == 0 && (b & 0x10)) align = guiNumericAlign();
        e.byte(align);
        e.text1(heading);
        if (s.levelB > 0) {
            const char* tag = TAGNameOfIndex(f->fldtag);
            // At most 66 + 1 + 32 = 99 bytes, so the text fits its length byte without being cut
            // there.
            std::string both = functionName.substr(0, 66) + " " + std::string(tag ? tag : "").substr(0, 32);
            e.text1(both);
        }
        ++columns;
    }
    if (r > 55) e.n16(s.listValue);
    // The full test must come before the count is patched: if the room ended early, the count's
    // place may lie outside it. A combo whose list is still being generated sends nothing.
    if (columns == 0 || e.full || (combo && !ecbDataNotGenerating(combo))) return 0;
    place[countAt] = uint8_t(columns >> 8);
    place[countAt + 1] = uint8_t(columns);
    return e.at;
}

// Only the low 16 bits are kept, as the hint carries the value in two bytes.
void guiSetVisitExtra(int value) { guiState().listValue = uint16_t(value); }

// Callers may pass any field number: one that is no radio field or has no group sends nothing.
int out_radiogroup_fld_definition(int fldno) {
    const FldSpec* f = fieldSpec(fldno);
    if (!f || f->objType != 'r' || f->radioGroup == 0) return 0;
    fnl* level = currentFnl();
    const int16_t saved = level ? level->curfld : 0;
    // The hint is sent with the radio field as the current field, and the former one is put back
    // afterwards so that the caller's position is unchanged.
    if (level) level->curfld = int16_t(fldno);
    guiHints(GH_RADIOGROUP_DATA, hintargs::number(fldno));
    if (level) level->curfld = saved;
    return 0;
}

static int radioGroupBuilder(int, const GuiHintArgs& a, uint8_t* place, int room) {
    // The field number arrives as the hint's first argument, set by out_radiogroup_fld_definition.
    const int fldno = a.n[0];
    const FldSpec* f = fieldSpec(fldno);
    const ControlBlocks& m = controlBlocks();
    if (!f || f->radioGroup == 0 || !m.groups || f->radioGroup > m.groupCount) return 0;
    // Group numbers start at 1 and the array at 0; the test above has ruled out 0 and numbers past
    // the last group.
    const RadioGroup& g = m.groups[f->radioGroup - 1];
    Entry e{place, room};
    e.n16(fldno);
    e.byte(g.byte);
    e.byte(0);
    e.byte(prpCtlState(f->gui));
    e.text1(literal(g.caption));
    e.n16(0);
    // The count is sent as one byte, so options past the 255th are left out.
    const int count = std::min<int>(g.count, 255);
    e.byte(count);
    for (int i = 0; i < count; ++i) {
        const RadioButtonCB* b = radioBlock(g.firstButton + i);
        if (!b) break;
        // the option's two layout bytes (its 16-bit word as generated), the second first; then
        // its text and its value
        const uint16_t layout = uint16_t(b->value);
        // Low byte first, unlike the other 16-bit items: 0x0102 goes out as 02 01.
        e.byte(layout & 0xFF);
        e.byte(layout >> 8);
        std::string text, value;
        guiObjectText(b->label, &text);
        guiObjectText(b->tooltip, &value);
        e.text1(text);
        e.text1(value);
    }
    // Unlike a field definition, group data that does not fit is dropped whole.
    return e.full ? 0 : e.at;
}

// Ties both hint numbers to the builders of this unit; the two definition builders are reached
// through GH_FLD_DEFINE alone.
void guiInstallFieldDefineBuilder() {
    guiSetPayloadBuilder(GH_FLD_DEFINE, fieldDefineBuilder);
    guiSetPayloadBuilder(GH_RADIOGROUP_DATA, radioGroupBuilder);
}
