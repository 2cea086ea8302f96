// A GUI client's field values, input, visits and the screen-buffer check (field_data.h).
#include "kernel/srck/gui/field_data.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc_arrays.h"
#include "kernel/srck/logic/lgcformat.h"

using namespace zmlayout;

namespace {

// Shared by all threads. Each link is tested before it is called, so an unset one falls back to a
// default instead of failing.
GuiFieldLinks gLinks;
// One per thread, unlike the links above.
thread_local GuiFieldStandins tStandins;

constexpr int kJoinMax = 2002;  // a whole array joined into one value

const FldSpec* currentSpec() {
    const fnl* f = currentFnl();
    return f ? static_cast<const FldSpec*>(f->fldspec) : nullptr;
}
const Lscb* currentLsSpec() {
    const fnl* f = currentFnl();
    return f ? static_cast<const Lscb*>(f->lsspec) : nullptr;
}
const LSL* currentLevel() {
    const fnl* f = currentFnl();
    return f ? static_cast<const LSL*>(f->lsl) : nullptr;
}
// The highest field number of the current LS, or 0 without one, which puts every field number out
// of range.
int lastField() {
    const Lscb* cb = currentLsSpec();
    return cb ? cb->layout[1] : 0;
}
// The SB_ constants are bit numbers, so the difference is split into byte and bit: k = 10 is byte
// 1, mask 0x04.
bool lsPages(const Lscb& cb) {
    const int k = SB_PAGING - SB_LS_OPTIONS;
    return (cb.flags[k / 8] >> (k % 8) & 1) != 0;
}
// The spec holds six flag bytes, 48 bits; a bit number outside them reads as not set.
bool fieldFlag(const FldSpec& fs, int bit) {
    const int k = bit - SB_FIELD_FLAGS;
    return k >= 0 && k < 48 && (fs.flags[k / 8] >> (k % 8) & 1) != 0;
}
// Both positions negative when read as signed numbers mark a reference to the whole array instead
// of one element.
bool wholeArray(const FldSpec& fs) { return int32_t(fs.pos[0]) < 0 && int32_t(fs.pos[1]) < 0; }
// A whole array's elements (short strings, each behind its slot header).
struct Elements {
    unsigned char* first = nullptr;
    int count = 0, size = 0;
    // k counts from 0 and the stride is twice the size in bytes: with size 5, element 3 starts 30
    // bytes after the first.
    ZMStr* at(int k) const { return reinterpret_cast<ZMStr*>(first + 2 * size_t(k) * size_t(size)); }
};
Elements elementsOf(const FldSpec& fs) {
    Elements e;
    int start = 1;
    GetArrayInformation(fs.pos[0], fs.pos[1], &e.first, &e.count, &e.size, &start);
    // Size 0 is how GetArrayInformation reports a variable that is not an array. It becomes a
    // single element, so the zero stride is never used to step.
    if (!e.first || e.size <= 0) e.count = e.first ? 1 : 0;
    return e;
}
bool shortText(const ZMStr* s) { return s && !strIsLong(s); }

std::string zmText(const ZMStr* s) {
    if (!s) return {};
    const char* t = strText(s);
    return t ? std::string(t, size_t(strLength(s))) : std::string();
}

// The array joined: a list's non-empty elements each followed by a tab up to the first empty
// one; otherwise each element padded to its maximum length before the next non-empty one.
std::string joinArray(const FldSpec& fs, bool list) {
    const Elements e = elementsOf(fs);
    std::string out;
    int pending = 0;  // blanks owed before the next non-empty element
    for (int k = 0; k < e.count; ++k) {
        const ZMStr* s = e.at(k);
        if (!shortText(s)) break;
        const int length = strLength(s), capacity = strCapacity(s);
        if (list) {
            if (length == 0) break;
            // An element that would pass the limit is not cut; it ends the join, so the result
            // holds whole elements only.
            if (int(out.size()) + length + 1 > kJoinMax) break;
            out.append(strText(s), size_t(length));
            out += '\t';
            continue;
        }
        if (length == 0) {
            pending += capacity;
            continue;
        }
        if (int(out.size()) + pending + length > kJoinMax) break;
        out.append(size_t(pending), ' ');
        out.append(strText(s), size_t(length));
        // With capacity 5, the elements "AB", "" and "C" give "AB", eight blanks, "C": three owed
        // by the first and five by the empty one, which puts "C" at offset 10. Blanks owed after
        // the last text are not written.
        pending = capacity - length;
    }
    return out;
}

// Control characters end a value. The lower bound keeps -1, used for "no terminator yet", from
// counting as one.
bool isTerminator(int c) { return c >= 0 && c < 0x20; }

// dst must have a writable byte in front of it, because the copied length is stored there as one
// byte. Text beyond bufLen is dropped, and lenOut receives the copied length.
void copyOut(const unsigned char* text, int length, int bufLen, unsigned char* dst, int* lenOut) {
    const int n = std::clamp(length, 0, std::max(bufLen, 0));
    if (dst && n > 0) memcpy(dst, text, size_t(n));
    if (dst) dst[-1] = uint8_t(n);
    if (lenOut) *lenOut = n;
}
// A terminator other than the field terminator and CR: stored after the text (at bufLen - 1 at
// most) and the length complemented.
void keyAfter(int term, int bufLen, unsigned char* dst, int* lenOut) {
    if (term < 0 || term == tStandins.fieldTerminator || term == 13 || !lenOut) return;
    // With bufLen 10 and 10 characters the key replaces the last one, at index 9. Complementing
    // makes the length negative even for empty input (0 becomes -1, 5 becomes -6), so the caller
    // can tell that a key follows.
    const int at = std::min(*lenOut, bufLen - 1);
    if (dst && at >= 0) dst[at] = uint8_t(term);
    *lenOut = ~*lenOut;
}
// Discards input up to and including the next terminator. Reading single bytes leaves whatever
// follows it for the next reader. Returns -1 when the input fails.
int skipToDelimiter() {
    for (;;) {
        uint8_t c = 0;
        if (guiReadInput(&c, 1) < 0) return -1;
        if (isTerminator(c)) return c;
    }
}

int multiLineInput(const FldSpec& fs, int bufLen, unsigned char* dst, int* lenOut) {
    uint16_t header = 0;
    unsigned char* value = gLinks.value ? gLinks.value(&header) : nullptr;
    ZMStr* v = reinterpret_cast<ZMStr*>(value);
    const int capacity = v ? strCapacity(v) : 0;
    // Without a field value the capacity is 0, so nothing is read here and the whole input is
    // skipped to its delimiter.
    const int limit = std::min<int>(fs.value1, capacity);
    std::string read(size_t(std::max(limit, 0)), '\0');
    int term = -1;
    const int n = limit > 0 ? get_string(limit, reinterpret_cast<unsigned char*>(&read[0]), &term) : 0;
    if (lenOut) *lenOut = 0;
    if (n < 0) return 1;
    // No terminator means the limit was reached first. The rest of this value must be consumed, or
    // the next read would take it for another field's input.
    if (term < 0) {
        trace(gui(4), "guiFldInput: skipping to delimiter\n");
        term = skipToDelimiter();
    }
    // The field value receives all that was read, while dst gets at most bufLen bytes of it. Empty
    // input leaves the value as it was.
    if (n > 0 && v && strText(v)) {
        memcpy(strText(v), read.data(), size_t(n));
        strSetLength(v, n);
        copyOut(reinterpret_cast<const unsigned char*>(read.data()), n, bufLen, dst, lenOut);
    }
    keyAfter(term, bufLen, dst, lenOut);
    return 1;
}

// Spreads one input over the elements by their capacities: "abcde" and CR over three elements of 3
// give "abc", "de" and an empty one. Returns 1 when done and -1 when reading fails, in which case
// elements already filled keep their new text.
int arrayInput(const FldSpec& fs, int bufLen, unsigned char* dst, int* lenOut) {
    const Elements e = elementsOf(fs);
    int term = -1;
    bool ended = false;
    if (lenOut) *lenOut = 0;
    for (int k = 0; k < e.count; ++k) {
        ZMStr* s = e.at(k);
        if (!shortText(s)) break;
        // The terminator has been read, so the remaining elements are cleared without touching the
        // input, which already belongs to what comes next.
        if (ended) {
            strSetLength(s, 0);
            continue;
        }
        const int capacity = strCapacity(s);
        unsigned char buffer[kShortMax];
        const int n = get_string(capacity, buffer, &term);
        if (n < 0) return -1;
        // joinArray pads elements with blanks up to their capacity; cutting trailing ones here
        // undoes that padding.
        int length = n;
        while (length > 0 && buffer[length - 1] == ' ') --length;
        memcpy(strText(s), buffer, size_t(length));
        strSetLength(s, length);
        // The caller's buffer shows the first element only; the others are stored just in the
        // array.
        if (k == 0) copyOut(buffer, length, bufLen, dst, lenOut);
        if (term >= 0) ended = true;
    }
    // The elements were used up before a terminator came, so the surplus is thrown away to keep
    // the input in step.
    if (!ended) {
        trace(gui(4), "guiFldInput:arrayInput: skipping to delimiter\n");
        term = skipToDelimiter();
        if (term < 0) return -1;
    }
    if (lenOut && *lenOut == 0) trace(gui(4), "guiFldInput:arrayInput: null data input, term_ch %02x\n", term & 0xFF);
    keyAfter(term, bufLen, dst, lenOut);
    return 1;
}

int listBound(int index, bool high) {
    // The bounds are read through the field value, which is then set back to the index.
    (void)index;
    return high ? tStandins.highBound : tStandins.lowBound;
}

}  // namespace

GuiFieldLinks& guiFieldLinks() { return gLinks; }
GuiFieldStandins& guiFieldStandins() { return tStandins; }

// Saves the three things guiSelectField overwrites: field number, spec pointer and the six flag
// bytes. The destructor puts them back on whichever path the scope is left.
GuiFieldKeeper::GuiFieldKeeper() {
    if (const fnl* f = currentFnl()) {
        field = f->curfld;
        spec = f->fldspec;
        memcpy(bits, f->bits + SB_FIELD_FLAGS / 8, 6);
    }
}
GuiFieldKeeper::~GuiFieldKeeper() {
    if (fnl* f = currentFnl()) {
        f->curfld = field;
        f->fldspec = spec;
        memcpy(f->bits + SB_FIELD_FLAGS / 8, bits, 6);
    }
}

bool guiSelectField(int fld) {
    fnl* f = currentFnl();
    // An unknown field fails before anything is changed, so the earlier selection stays in force.
    FldSpec* fs = f ? fieldSpec(fld) : nullptr;
    if (!fs) return false;
    f->curfld = int16_t(fld);
    f->fldspec = fs;
    // The field's flags are mirrored into the function's switch bits, so code testing bits there
    // sees the selected field. SB_FIELD_FLAGS / 8 is the byte where they start.
    memcpy(f->bits + SB_FIELD_FLAGS / 8, fs->flags, 6);
    return true;
}

void GetArrayInformation(uint32_t ref, uint32_t subscript, unsigned char** first, int* count, int* size,
                         int* start) {
    ArrayInfo info;
    // Anything that is not an array is reported as one element of size 0 at the variable's own
    // address, or at null without the variable link. Each output pointer may be null.
    if (!arrInfoAt(ref, subscript, &info)) {
        trace(gui(9), "GetArrayInformation: disp %x is not an array\n", ref);
        info.first = gLinks.variable ? gLinks.variable(ref) : nullptr;
        info.count = 1;
        info.size = 0;
    }
    if (first) *first = info.first;
    if (count) *count = info.count;
    if (size) *size = info.size;
    if (start) *start = 1;
}

const char* guiObjColumnHeader(int* length, const PRP_CB* block) {
    if (length) *length = 0;
    if (!block) return nullptr;
    const DYNString& d = block->columnHeader;
    const char* text = nullptr;
    int n = 0;
    // For kind 'F' the value selects a text in the function's literal table; for 'V' it refers to
    // a variable whose present text is used. The text is not copied here, so the caller must go by
    // the returned length.
    if (d.kind == 'F' && d.value) {
        text = strTabGet(fnLiteralTable(), d.value, &n);
    } else if (d.kind == 'V' && gLinks.variable) {
        const unsigned char* v = gLinks.variable(uint32_t(d.value));
        const ZMStr* s = reinterpret_cast<const ZMStr*>(v);
        if (s && (text = strText(s))) n = strLength(s);
    }
    // An empty header counts as none: the result is null and the length stays 0.
    if (!text || n <= 0) return nullptr;
    if (length) *length = n;
    return text;
}

int guiListLowBound(int index) { return listBound(index, false); }
int guiListHighBound(int index) { return listBound(index, true); }

// Reads up to size bytes and returns how many were stored, or -1 when the input fails. If the
// buffer fills first, term stays -1 and the unread bytes remain in the input, so callers must skip
// them or read on.
int get_string(int size, unsigned char* buffer, int* term) {
    int n = 0;
    if (term) *term = -1;
    while (n < size) {
        uint8_t c = 0;
        if (guiReadInput(&c, 1) < 0) return -1;
        // Must come before the terminator test, since a line feed is also below 0x20. With size 5,
        // "ab", LF, "cd" stores a, b, CR, LF, c and leaves d unread.
        if (c == '\n') {
            // a line feed inside the value: kept as CR LF
            if (n + 2 > size) {
                // With fewer than two bytes left the line feed ends the value as its terminator,
                // so CR and LF are not split.
                if (term) *term = c;
                break;
            }
            buffer[n++] = '\r';
            buffer[n++] = '\n';
            continue;
        }
        if (isTerminator(c)) {
            if (term) *term = c;
            break;
        }
        buffer[n++] = c;
    }
    trace(gui(10), "get_string: buflen %d, inlen %d, termch %2x:\n", size, n, term ? *term & 0xFF : 0);
    return n;
}

// Returns 1 when the buffer entry for this field and occurrence can be used, else 0. Each test
// relies on the ones before it, so their order matters: header counts, then the field's table row,
// then its displacement, then the occurrence.
int check_crtbuf(const void* buflda, const Lscb* ls, const LSL* lsState, int fld, int curOccur, const char* label,
                 int maxOccurs) {
    if (!label) label = "";
    if (!lsState || !buflda) {
        trace(gui(0), "%scheck_crtbuf: fldno %d, null lslp / lda %p / %p\n", label, fld,
              static_cast<const void*>(lsState), buflda);
        return 0;
    }
    // The header lies directly in front of the address passed in. Behind that address come nflds
    // table rows and then nbufldb occurrence entries.
    BufferHeader header;
    memcpy(&header, static_cast<const char*>(buflda) - sizeof header, sizeof header);
    if (header.nflds >= 1000 || header.nbufldb > 5000 || header.nbufldb < 0) {
        trace(gui(0), "%scorrupt buflda header; buflda %p: disp (# lda) %d; occurs (# ldb) %d\n", label, buflda,
              int(header.nflds), int(header.nbufldb));
        return 0;
    }
    const auto* table = static_cast<const BFLDA*>(buflda);
    if (fld < 1 || fld > header.nflds || table[fld - 1].occurs <= 0) {
        // A buffer without fields fails silently; the message is for a field number that misses an
        // existing table.
        if (header.nflds > 0)
            trace(gui(0), "%sfldno %d invalid (1:%d expected; buflda %p)\n", label, fld, int(header.nflds), buflda);
        return 0;
    }
    const BFLDA& a = table[fld - 1];
    const size_t blockStart = size_t(header.nflds) * sizeof(BFLDA);
    const size_t blockEnd = blockStart + size_t(header.nbufldb) * sizeof(BFLDB);
    // Displacements count from buflda, so a valid one lies past the table, leaves room for a whole
    // entry and falls on an entry boundary.
    if (a.disp < blockStart || size_t(a.disp) + sizeof(BFLDB) > blockEnd || (a.disp - blockStart) % sizeof(BFLDB)) {
        trace(gui(0), "%sinvalid buflda[%d-1].disp %d\n", label, fld, int(a.disp));
        return 0;
    }
    // A negative maxOccurs asks for the page's own number of lines. If that is not available it
    // stays negative and the comparison below is skipped.
    if (maxOccurs < 0 && ls) maxOccurs = lsPages(*ls) && gLinks.pageOccurrences ? gLinks.pageOccurrences() : -1;
    // An LS that does not page has one occurrence for each field, whatever the caller passed.
    if (ls && !lsPages(*ls)) maxOccurs = 1;
    if (maxOccurs >= 0 && a.occurs > std::max(maxOccurs, 1)) {
        trace(gui(0), "%smismatch between buflda & ls structures:\n", label);
        return 0;
    }
    if (curOccur < 0 || curOccur >= a.occurs) {
        trace(gui(0), "%sinvalid curr_occur (fnl.fnbfrlne) %d (0:%d expected)\n", label, curOccur, int(a.occurs) - 1);
        return 0;
    }
    // The displacement test covered only the first occurrence; this one makes sure that the
    // requested one also ends inside the block.
    const size_t entry = size_t(a.disp) + size_t(curOccur) * sizeof(BFLDB);
    if (entry + sizeof(BFLDB) > blockEnd) {
        const char* base = static_cast<const char*>(buflda);
        trace(gui(0), "%sinvalid bufldb address %p (%p:%p expected)\n", label,
              static_cast<const void*>(base + entry), static_cast<const void*>(base + blockStart),
              static_cast<const void*>(base + blockEnd - sizeof(BFLDB)));
        return 0;
    }
    return 1;
}

namespace {
// The current occurrence of `fs` in the level's page: the current record's line within the page
// for a paging field that is not placed absolutely, else 0.
int currentOccurrence(const Lscb& cb, const LSL& l, const FldSpec& fs, int occurs) {
    if (!lsPages(cb) || fieldFlag(fs, SB_FIELD_ABSOLUTE)) return 0;
    const int line = l.pagrec - l.spseq;
    return line >= 0 && line < occurs ? line : 0;
}
// Does no checking of its own; call it only after check_crtbuf has accepted the same field and
// occurrence.
BFLDB* occurrence(void* buflda, int fld, int occur) {
    const BFLDA& a = static_cast<BFLDA*>(buflda)[fld - 1];
    return reinterpret_cast<BFLDB*>(static_cast<char*>(buflda) + a.disp) + occur;
}
}  // namespace

// A positive fld marks that field as visited, 0 asks for the visit counter and -1 clears the
// marks. Calls other than the query return 0, so the result does not show whether a mark was made.
int guifield::guiFldVisit(int fld, int curat, int withLabel) {
    GuiSessionState& s = guiState();
    // Tested first, so during an LS update the query and the reset are ignored too, and the query
    // answers 0.
    if (s.lsUpdate) {
        trace(gui(8), "guiFldVisit: zan_fldno %d -- _lsupdate: %s ignored\n", fld,
              fld == 0 ? "query" : fld == -1 ? "reset" : "visit");
        return 0;
    }
    if (!guiModeOn()) return 0;
    if (fld == 0) return s.visitCounter;
    if (fld == -1) {
        guiResetVisitMarks();
        return 0;
    }
    const Lscb* cb = currentLsSpec();
    const LSL* l = currentLevel();
    const FldSpec* fs = fieldSpec(fld);
    void* buflda = threadContext().buflda;
    if (!cb || !l || !fs || fld < 1 || fld > cb->layout[1]) return 0;
    // The occurrence count is needed before check_crtbuf can run, so the table row is read only if
    // the header says that it exists.
    const int occurs = buflda && fld <= static_cast<const BufferHeader*>(buflda)[-1].nflds
                           ? static_cast<const BFLDA*>(buflda)[fld - 1].occurs
                           : 0;
    const int occur = currentOccurrence(*cb, *l, *fs, occurs);
    if (!check_crtbuf(buflda, cb, l, fld, occur, "guiFldVisit: ") || occurs <= 0) {
        trace(gui(0), "guiFldVisit: ignoring fldno %d (check_crtbuf error)\n", fld);
        return 0;
    }
    BFLDB* e = occurrence(buflda, fld, occur);
    // The rising number records the order of visits; the entry keeps its low 16 bits. The low and
    // high marks widen to span the fields visited.
    e->visit = uint16_t(++s.visitCounter);
    s.visitLow = std::min(s.visitLow, fld);
    s.visitHigh = std::max(s.visitHigh, fld);
    // 255 means that no attribute was given, so the wanted one stays.
    if (curat != 255) e->attrWant = uint8_t(curat);
    const int screen = gLinks.screenFlags ? gLinks.screenFlags() : 0;
    const bool noCr = (fs->flags[5] & 0x10) || (screen & 0x28);
    // Both visit bits are worked out anew at each visit, while the other bits of attr are kept.
    e->attr = uint8_t((e->attr & ~(kBufVisitNoCR | kBufVisitNoChange)) | (noCr ? kBufVisitNoCR : 0) |
                      ((fs->flags[0] & 0x10) ? kBufVisitNoChange : 0));
    const int sent = lsPages(*cb) && !fieldFlag(*fs, SB_FIELD_ABSOLUTE) ? occur + 1 : 0;
    if (fs->flags[4] & 0x02) guiHints(GH_BITMAP_NAME, hintargs::four(fld, sent, 0, 0));
    if ((fs->flags[4] & 0x08) && withLabel) guiHints(GH_BITMAP_LABEL, hintargs::four(fld, sent, curat == 255, 0));
    return 0;
}

// Clears attrSent for the LS's fields at their current occurrence. The first field that fails a
// check ends the loop, and the fields after it keep what they had.
void guiAttrReset() {
    const Lscb* cb = currentLsSpec();
    const LSL* l = currentLevel();
    void* buflda = threadContext().buflda;
    if (!cb) return;
    for (int fld = std::max<int>(cb->layout[0], 1); fld <= cb->layout[1]; ++fld) {
        const FldSpec* fs = fieldSpec(fld);
        if (!fs || !buflda || !l || fld > static_cast<const BufferHeader*>(buflda)[-1].nflds) {
            // Called for its trace alone; the loop ends here whatever it returns.
            check_crtbuf(buflda, cb, l, fld, 0, "guiAttrReset: ");
            return;
        }
        const int occurs = static_cast<const BFLDA*>(buflda)[fld - 1].occurs;
        const int occur = currentOccurrence(*cb, *l, *fs, occurs);
        if (!check_crtbuf(buflda, cb, l, fld, occur, "guiAttrReset: ") || occurs <= 0) return;
        occurrence(buflda, fld, occur)->attrSent = 0;
    }
}

// Returns 1 when the field was taken care of through the hint output and 0 when no value was sent
// this way. Without haveData the value stays empty, and a hint that is still sent clears the
// field.
int guifield::guiFldData(int fld, int haveData, int relSeq) {
    if (!guiModeOn()) return 0;
    fnl* f = currentFnl();
    if (!f || fld < 1 || fld > lastField()) {
        trace(gui(0), "guiFldData: fldno %d invalid <<<<<<<<<<<<<<<<<<<<<<<<<<\n", fld);
        return 0;
    }
    // Must come before the selection: it restores the caller's field on each of the returns below.
    const GuiFieldKeeper kept;
    guiSelectField(fld);
    const FldSpec& fs = *currentSpec();
    const GuiSessionState& s = guiState();
    std::string value;
    if (haveData) value = zmText(gLinks.displayBuffer ? gLinks.displayBuffer() : nullptr);
    else trace(gui(8), " clear data");
    const char type = char(fs.objType);
    if ((type == 'Q' || type == 'H') && haveData) {
        if (!fs.calledLs) {
            // The list index: the field's number when flag byte 1 has bits 0 and 1, else its text.
            uint16_t header = 0;
            const unsigned char* v = gLinks.value ? gLinks.value(&header) : nullptr;
            const ZMStr* shown = gLinks.displayBuffer ? gLinks.displayBuffer() : nullptr;
            int index = 0;
            // A value whose header has 3 in its low six bits is a number and is converted
            // directly; otherwise the index is parsed from the displayed text.
            if ((fs.flags[1] & 3) == 3 && v && (header & 0x3f) == 3) index = Ntoi(reinterpret_cast<const ZMNum*>(v));
            else if (shown) index = stoint(shown);
            // An index outside the list raises error 225 with the field's name, and nothing is
            // sent.
            if (index < guiListLowBound(index) || index > guiListHighBound(index)) {
                // The name may fill its array without a zero byte, so its length is bounded by the
                // array size.
                const std::string name(fs.text, strnlen(fs.text, sizeof fs.text));
                if (gLinks.error) gLinks.error(225, name);
                return 0;
            }
        } else if (gLinks.listSelected) {
            gLinks.listSelected(fld, value.data(), int(value.size()));
        }
    }
    // The cases below can only turn send on, so a field shown narrower than its value is sent
    // unless a case returns early.
    bool send = gLinks.shownNarrower && gLinks.shownNarrower();
    bool multiLine = false;
    const bool whole = wholeArray(fs);
    switch (type) {
    case ' ':
    case 0:
    case 'e':
        if (fs.height >= 2) {
            multiLine = true;
            send = true;
        } else if ((type == 'e' && gLinks.dateField && gLinks.dateField()) ||
                   !(gLinks.defineBit1 && gLinks.defineBit1())) {
            // Reached for a date field of type 'e', or when defineBit1 is false or not linked.
            send = true;
        }
        break;
    case 'Q':
    case 'H':
        if (s.levelB > 0) send = true;
        break;
    case 'l':
    case 'c': {
        EcbData* store = gLinks.comboStore ? gLinks.comboStore(fld) : nullptr;
        if (type == 'c' && tStandins.propertyFlag4 && store && !value.empty() && fs.calledLs) {
            // An open store means that the list has not been completed yet. It is generated now,
            // with the generating flag set around the call, and then closed, because ecbDataSwitch
            // complains about an open store.
            if (ecbDataIsOpen(store) && gLinks.generateCombo) {
                ecbDataSetGenerating(store, true);
                gLinks.generateCombo(fld);
                ecbDataSetGenerating(store, false);
                ecbDataClose(store);
            }
            char text[kJoinMax + 1];
            int length = int(std::min(value.size(), sizeof text));
            memcpy(text, value.data(), size_t(length));
            // An outbound switch empties and reopens the store once it has searched, so the next
            // display of this field generates the list again. Without a match the stored value
            // itself is kept.
            if (ecbDataSwitch(store, true, text, &length, int(sizeof text))) value.assign(text, size_t(length));
        }
        if (s.revision >= 16) send = true;
        break;
    }
    case 'r':
        if (s.revision >= 16) send = true;
        break;
    case 'p':
        // No value is sent for this type; the result only says whether hint output is on.
        return guiHintOutput() ? 1 : 0;
    case 'x':
        if (s.revision >= 67) send = true;
        break;
    case '~':
        // A request to clear such a field is dropped while levelB is above 0.
        if (s.levelB > 0 && !haveData) return 0;
        break;
    default:
        break;
    }
    if (haveData && whole) {
        // The array's elements replace the displayed text: tab-separated for type 'l', padded to
        // their capacities for the others.
        value = joinArray(fs, type == 'l');
    } else if (haveData && multiLine && gLinks.value) {
        uint16_t header = 0;
        const unsigned char* v = gLinks.value(&header);
        // Values with 2 or 3 in the header's low six bits are not read as strings; for them the
        // displayed text stays.
        if (v && (header & 0x3f) != 2 && (header & 0x3f) != 3) value = zmText(reinterpret_cast<const ZMStr*>(v));
    }
    if (!send) return 0;
    // Tested last, so a combo value has been converted, and its store emptied, even when nothing
    // can be sent.
    if (!guiHintOutput()) {
        trace(gui(0), "guiFldData: (%d, %d) -- returning FALSE due to GUI_WCRT\n", fld, haveData);
        return 0;
    }
    guiHints(GH_FLD_DATA, hintargs::placedText(fld, relSeq, value.data(), int(value.size())));
    return 1;
}

// Returns 0 when nothing was read here, 1 when the input was handled and -1 when reading an array
// failed.
int guifield::guiFldInput(int bufLen, unsigned char* dst, int* lenOut) {
    const FldSpec* fs = currentSpec();
    if (!fs) return 0;
    const bool whole = wholeArray(*fs);
    // A negative bufLen only asks whether the field is a whole array; no input is consumed.
    if (bufLen < 0) return whole ? 1 : 0;
    if (!guiHintOutput()) return 0;
    // Must precede the general array case, which would consume the reply meant for the list's
    // reader.
    if (whole && fs->objType == 'l') return 0;  // a multi-select reply: the list's own reader
    if (whole) return arrayInput(*fs, bufLen, dst, lenOut);
    if (fs->objType == 'e' && fs->height >= 2) return multiLineInput(*fs, bufLen, dst, lenOut);
    return 0;
}
