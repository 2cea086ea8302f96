// Field display and clear (field_display.h).
#include "kernel/srck/function/field_display.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/choice_field.h"
#include "kernel/srck/function/field_input.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/selection_list.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/text_box.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kTraceGui = TR_AREA_GUI * 16 + 1;
constexpr int kTraceCrt = TR_AREA_CRT * 16 + 1;
constexpr int kSuppressAll = 194;
constexpr int kListRefresh = 350;
// While this bit is set, retfld holds the end of a redirected stretch. dpflds shows the fields up
// to there without their display logic and then clears the bit.
constexpr int kRangeRedirected = 340;
constexpr int kWideSet = 192;
constexpr int kPadEntry = 3;  // the session attribute that clears and pads

// The thread's shared display text: fmtfld fills it, dpfld writes it to the screen and clfld
// normally empties it. It must be used before another field is formatted on the same thread.
thread_local ZMStrBuffer<250> tDispbuf;
// Columns of the display buffer's text when fmtfld cut it, else -1.
thread_local int tCutColumns = -1;

// Needs a running level, since the result is dereferenced unchecked. The callbacks at the end of
// the file, which may run without a level, test currentFnl() first.
fnl& level() { return *currentFnl(); }
LSL* lsl() { return static_cast<LSL*>(level().lsl); }
bool bit(int n) { return fnlBit(level(), n); }
void setBit(int n, bool on) { fnlSetBit(level(), n, on); }
FldSpec* spec() { return static_cast<FldSpec*>(level().fldspec); }

// Reads a flag from the specification itself, so it also works for a field that is not current.
// Bit 443, with the flags starting at 400, is bit 3 of flag byte 5; numbers outside the 48 flags
// read as false.
bool specBit(const FldSpec& fs, int n) {
    const int k = n - SB_FIELD_FLAGS;
    return k >= 0 && k < 48 && (fs.flags[k / 8] >> (k % 8) & 1) != 0;
}

bool characterTerminal() {
    const GlobalStructure* gs = threadContext().pGS;
    return !guiClientActive() && !(gs && gs->busSession);
}

// The session attribute of table entry n (the terminal's attribute table is the identity until
// the screen windows layer keeps one).
int attributeEntry(int n) { return n; }

int fieldType() { return spec() ? spec()->objType : 0; }
bool typeIs(const char* types) {
    // Zero must be excluded first, because strchr also finds the terminating NUL, and a field
    // without a type would then match any list.
    const int t = fieldType();
    return t != 0 && strchr(types, t) != nullptr;
}

// The field's variable: its value and slot header (null when it has none).
unsigned char* fieldValue(uint16_t* header) {
    const FldSpec* fs = spec();
    *header = 0;
    const fnl& f = level();
    // A stored reference outside the level's data area names nothing.
    if (!fs || fs->pos[0] == 0) return nullptr;
    // Positions above the system variables count 16-bit words from datap, and the slot's first
    // four bytes must lie below sp. Position 1000 therefore needs at least 2004 bytes of data
    // area.
    if (fs->pos[0] > uint32_t(sysVarCount()) && (!f.datap || int64_t(fs->pos[0]) * 2 + 4 > int64_t(f.sp - f.datap)))
        return nullptr;
    unsigned char* v = varslot(fs->pos[0]);
    // The header is read after varslot, because curtype is taken as the type of the slot just
    // resolved; an earlier read would give the previous variable's type.
    if (v) *header = level().curtype;
    return v;
}

int positionWord() {
    const FldSpec* fs = spec();
    int pos = fs ? (fs->line << 8 | fs->column) : 0;
    if (!bit(SB_FIELD_ABSOLUTE) && lsl()) pos += lsl()->rowoff;
    return pos;
}

// The record's row within the paging area, counted from 1: record 12 with spseq 10 is row 3. Row 0
// stands for a field outside paging.
int pagingRow() {
    const LSL* l = lsl();
    if (!l || !bit(SB_PAGING) || bit(SB_FIELD_ABSOLUTE)) return 0;
    return l->pagrec - l->spseq + 1;
}

// For a field that runs to the end of the line, value1 is not the width but is subtracted from it.
// With 80 columns, no frame, column 10 and value1 5, the width is 81 - 10 - 5 = 66. A field must
// be current.
int endOfLineWidth() {
    const FldSpec* fs = spec();
    GlobalStructure* gs = threadContext().pGS;
    const int columns = gs && gs->term.columns > 0 ? gs->term.columns : 80;
    return std::max(0, columns + 1 - int(bit(SB_FRAME_COLUMN)) - int(bit(SB_FRAME_COLUMN_RIGHT)) - fs->column - fs->value1);
}
int fieldWidth() { return bit(SB_FIELD_TO_EOL) ? endOfLineWidth() : spec()->value1; }

// Screen columns, not bytes: the two differ in a multi-byte session. A width that fmtfld already
// measured while cutting is reused.
int shownColumns(const ZMStr* s) {
    if (tCutColumns >= 0) return tCutColumns;
    if (csSessionWidth() <= 1) return strLength(s);
    return csDisplayWidth(reinterpret_cast<const uint8_t*>(strText(s)), strLength(s));
}

// Copies `length` bytes of `text` into the display buffer, cut at its capacity on a character
// boundary.
void putDisplay(const char* text, int length) {
    ZMStr* d = tDispbuf.get();
    const int cap = strCapacity(d);
    if (length > cap) {
        // The width limit is twice the byte capacity, so that the byte limit decides where the
        // text is cut.
        length = csSessionWidth() <= 1 ? cap
                                       : csBytesForWidth(reinterpret_cast<const uint8_t*>(text), cap, cap * 2);
        while (length > cap) --length;
    }
    memcpy(strText(d), text, size_t(std::max(0, length)));
    strSetLength(d, std::max(0, length));
}

// Describes the current field's editing for the formatter; the field's specification must exist.
// With the mask flag, option is a variable position plus 1, and 0 means no mask.
FmtField fmtFieldOf(const unsigned char* value, uint16_t header) {
    const FldSpec* fs = spec();
    FmtField f;
    f.flags = uint16_t(fs->flags[1] << 8);
    f.value = value;
    f.header = header;
    if (fs->flags[1] & 0x20) {
        f.mask = fs->option > 0 ? reinterpret_cast<const ZMStr*>(varslot(uint32_t(fs->option - 1))) : nullptr;
    } else {
        // Otherwise option packs two bytes: 0x0802 is 8 integer digits and 2 decimals. With a zero
        // high byte the low byte is an edit type instead, so 0x0005 is edit type 5 with no
        // decimals.
        f.intDigits = (fs->option >> 8) & 0xFF;
        f.decimals = fs->option & 0xFF;
        if (f.intDigits == 0) f.editType = f.decimals, f.decimals = 0;
    }
    f.typeLetter = char(fs->objType);
    return f;
}

bool shownEmpty() { return bit(SB_FIELD_SHOW_EMPTY) || bit(SB_FIELD_SHOW_EMPTY_2); }

}  // namespace

// Makes a field current by copying its 48 flags over the level's field bits, which the bit() tests
// in this file then read. Changing curfld alone would leave the previous field's flags in force. A
// number without a specification clears them.
void fldSelect(int fld) {
    fnl& f = level();
    f.curfld = int16_t(fld);
    FldSpec* fs = fieldSpec(fld);
    f.fldspec = fs;
    for (int k = 0; k < 48; ++k) fnlSetBit(f, SB_FIELD_FLAGS + k, fs && (fs->flags[k / 8] >> (k % 8) & 1));
}

// A field without a variable, or with a null value, counts as empty. What else is empty depends on
// the slot's type, not on the field's type letter.
int fldempty() {
    uint16_t header;
    const unsigned char* v = fieldValue(&header);
    if (!v) return 1;
    if (header & kSlotNull) return 1;
    // Two flags form a kind from 0 to 3: the first counts 1, the second 2. A number of kind 1 is
    // never empty, even when its count is 0.
    const int kind = int(bit(SB_FIELD_VALUE_KIND)) | int(bit(SB_FIELD_409)) << 1;
    switch (header & kSlotTypeMask) {
        case kSlotTypeNumber:
            return kind == 1 ? 0 : numCount(reinterpret_cast<const ZMNum*>(v)) == 0;
        case kSlotTypeWide:
            return reinterpret_cast<const ZMWStr*>(v) && wstrLength(reinterpret_cast<const ZMWStr*>(v)) == 0;
        default:
            return strLength(reinterpret_cast<const ZMStr*>(v)) == 0;
    }
}

unsigned char* fldValue(uint16_t* header) { return fieldValue(header); }
int fldPosition() { return positionWord(); }

// Returns the live buffer, not a copy: the next fmtfld on this thread overwrites it.
ZMStr* fldDispbuf() { return tDispbuf.get(); }

// Formats a given value by the current field's rules and leaves the display buffer alone, so it
// can be used while a field is being displayed.
const ZMStr* fldEditText(const unsigned char* value, uint16_t header) {
    if (!spec() || !value) return nullptr;
    return fmtFieldDisplay(fmtFieldOf(value, header), 0);
}

// Leaves the current field's display text in the thread's buffer, and its width in tCutColumns
// when a multi-byte text was cut. A field without a variable leaves the buffer empty.
void fmtfld(int wide) {
    ZMStr* d = tDispbuf.get();
    strSetLength(d, 0);
    tCutColumns = -1;
    uint16_t header;
    const unsigned char* v = fieldValue(&header);
    if (!v) return;
    const int kind = int(bit(SB_FIELD_VALUE_KIND)) | int(bit(SB_FIELD_409)) << 1;
    const bool masked = bit(SB_FIELD_EDIT_MASK);
    const int type = header & kSlotTypeMask;
    auto copyValue = [&] {
        if (type == kSlotTypeString) {
            const ZMStr* s = reinterpret_cast<const ZMStr*>(v);
            putDisplay(strText(s), strLength(s));
        } else if (type == kSlotTypeNumber || masked) {
            const ZMStr* r = fmtFieldDisplay(fmtFieldOf(v, header), wide ? 0 : 0);
            if (r) putDisplay(strText(r), strLength(r));
        }
    };
    if (kind == 2 && !masked && type == kSlotTypeWide) {
        // A double-byte value: its bytes, twice its length.
        const ZMWStr* w = reinterpret_cast<const ZMWStr*>(v);
        // The characters start behind the two-byte length word, and the length counts characters,
        // so 5 characters copy 10 bytes.
        putDisplay(reinterpret_cast<const char*>(w) + 2, 2 * wstrLength(w));
        setBit(kWideSet, true);
    } else if (kind == 3 || masked) {
        // An empty, blanked or null value of kind 3 is cleared on the screen at once, so this path
        // draws and does not just format. Types Q and H are exempt from the emptiness test, but
        // not from the blank and null tests.
        if (kind == 3 && ((fldempty() && !shownEmpty() && !typeIs("QH") && !bit(SB_LSELLS)) || bit(SB_FIELD_BLANK) ||
                          (header & kSlotNull))) {
            clfld();
            return;
        }
        const ZMStr* r = fmtFieldDisplay(fmtFieldOf(v, header), 0);
        // Without a result from the formatter, a string value is shown as it is stored.
        if (r) putDisplay(strText(r), strLength(r));
        else copyValue();
    } else {
        copyValue();
    }
    // Masked text keeps the length its mask gives it; the cut to the field width below is for
    // unmasked text.
    if (masked) return;
    const int width = fieldWidth();
    const int length = strLength(d);
    if (length <= width) return;
    if (csSessionWidth() <= 1) {
        strSetLength(d, width);
        return;
    }
    const uint8_t* text = reinterpret_cast<const uint8_t*>(strText(d));
    // The cut falls between characters, so fewer columns than the width may be used: a width of 5
    // holds two double-width characters, 4 columns. Recording the 4 lets dpfld pad the fifth
    // column.
    const int bytes = csBytesForWidth(text, length, width);
    strSetLength(d, bytes);
    tCutColumns = csDisplayWidth(text, bytes);
}

// Shows the current field: an empty one is cleared, any other has its value logic run and is then
// formatted, written and padded. A field that calls a list LS generates its list in both cases.
void dpfld() {
    fnl& f = level();
    FldSpec* fs = spec();
    if (bit(kSuppressAll) || !fs || fs->value1 == 0) {
        intchk();
        return;
    }
    const bool terminal = characterTerminal();
    if (!terminal && bit(SB_FIELD_HIDDEN_GUI)) return;
    if (terminal && (bit(SB_FIELD_HIDDEN_CRT) || bit(446) || bit(447))) return;
    // On a character terminal, type r is drawn completely by the choice field code, so none of the
    // steps below apply to it.
    if (terminal && fieldType() == 'r') {
        choiceShow();
        return;
    }
    uint16_t header = 0;
    fieldValue(&header);
    const int fld = f.curfld;
    if ((fldempty() && !shownEmpty()) || bit(SB_FIELD_BLANK) || (header & kSlotNull)) {
        if (bit(kListRefresh) && typeIs("HQ")) fnRecordSeam("listRefresh " + std::to_string(fld));
        clfld();
    } else {
        // The value logic, with exits disabled.
        if (fs->values10[1]) {
            // The value logic may move retfld, from which dpflds and nxtfld take the next field.
            // It is put back, so that merely showing a value cannot redirect their walk.
            LSL* l = lsl();
            const int16_t retfld = l ? l->retfld : 0;
            setBit(SB_EXITS_DISABLED, true);
            threadContext().logicPoint = 67;
            logic(fs->values10[1]);
            setBit(SB_EXITS_DISABLED, false);
            if (l) l->retfld = retfld;
            threadContext().logicPoint = 236;
        }
        int attribute;
        if (fs->colour == 1) attribute = fs->attribute;
        else if (lsl() && lsl()->dmode == 0 && bit(SB_FIELD_404)) attribute = attributeEntry(0);
        else attribute = attributeEntry(fs->attribute);
        const int position = positionWord();
        const bool multiLine = terminal && bit(439);
        if (!multiLine) fmtfld(bit(161) && fieldType() == 'e');
        bool taken = false;
        if (guiClientActive()) {
            // A nonzero answer means that the GUI client took the value; the text and its padding
            // are then not written to the character screen.
            taken = guiFldData(fld, 1, pagingRow()) != 0;
            guiFldVisit(fld, attribute, 1);
        }
        crtSetPos(position);
        ZMStr* d = tDispbuf.get();
        if (taken) {
            trace(kTraceGui, "dpfld: fld %d suppress O/P\n", fld);
        } else if (multiLine) {
            textSelectVar();
            textLoad(0);
        } else {
            crtSetAttr(attribute);
            crtPutStr(d);
        }
        const int shown = shownColumns(d);
        // fldwid keeps the widest text shown for the field so far, which is what clfld later
        // blanks. In a field of width 10 that showed 8 columns and now shows 5, 3 blanks erase the
        // old text and 2 more fill the field.
        f.fldwid[fld & 0xFF] = uint16_t(std::max<int>(f.fldwid[fld & 0xFF], shown));
        if (!taken && !bit(439)) {
            crtSetAttr(attributeEntry(kPadEntry));
            crtPutChars(' ', f.fldwid[fld & 0xFF] - shown);
            crtPutChars(' ', fs->value1 - f.fldwid[fld & 0xFF]);
        }
    }
    // List generation.
    if (typeIs("HQl~") && fs->calledLs) {
        trace(kTraceCrt, "dpfld: fld %d list generate, dmdls %d, dmdfnid %d\n", fld, fs->calledLs, 0);
        threadContext().logicPoint = 63;
        selLSInit();
        // This byte holds the cancel flag, bit 280, among others. Restoring it keeps a cancel
        // inside the list from also ending the cycle that shows this field.
        uint8_t crtbits = f.bits[280 / 8];
        lscall(fs->calledLs, 1);
        f.bits[280 / 8] = crtbits;
        // A list kept for the field (kind "l") is shown in its window below the field.
        if (characterTerminal()) selLSRestore(fld);
    }
    intchk();
}

// A disabled field is passed over only when bit 445 is set as well; with bit 443 alone it is still
// shown.
void dpfldchk() {
    if (bit(443) && bit(445)) return;
    dpfld();
}

// Blanks as many columns as the field has shown so far, so a field that was never shown writes
// none. A GUI client that takes the clearing gets no blanks on the character screen.
void clfld() {
    fnl& f = level();
    FldSpec* fs = spec();
    if (!fs || fs->value1 == 0) return;
    const int position = positionWord();
    if (!(typeIs("QH") && bit(SB_FIELD_VALUE_KIND) && bit(SB_FIELD_409))) strSetLength(tDispbuf.get(), 0);
    crtSetAttr(attributeEntry(kPadEntry));
    crtSetPos(position);
    const int fld = f.curfld;
    if (guiClientActive()) {
        // Under enhanced paging, a field owned by another LS has no row in this paging area and is
        // reported with row 0.
        const bool outside = lsl() && bit(SB_ENHANCED_PAGING) && fs->ownerLs != lsl()->curls;
        const int taken = guiFldData(fld, 0, outside ? 0 : pagingRow());
        guiFldVisit(fld, 255, 1);
        if (taken) {
            trace(kTraceGui, "clfld: fld %d suppress outpadc\n", fld);
            return;
        }
    }
    if (bit(439) && characterTerminal()) clfldml();
    else crtPutChars(' ', f.fldwid[fld & 0xFF]);
}

// fldwid is the total over the field's lines: a total of 50 in a field 20 wide and 3 high is
// blanked as 20, 20 and 10. Adding 0x100 to the position goes one line down in the same column.
void clfldml() {
    fnl& f = level();
    const FldSpec* fs = spec();
    int remaining = f.fldwid[f.curfld & 0xFF];
    if (!fs || remaining == 0) return;
    const int lineWidth = std::max<int>(1, fs->value1);
    const int lines = std::max<int>(1, fs->height);
    int position = positionWord();
    for (int line = 0; line < lines && remaining > 0; ++line) {
        const int n = std::min(lineWidth, remaining);
        crtSetPos(position);
        crtPutChars(' ', n);
        remaining -= n;
        position += 0x100;
        if (remaining == lineWidth) break;
    }
}

// Shows a range of fields with their display logic, unless nologic is set, and makes the former
// field current again. The range ends at the LS's lastfld at the latest, and a logic may change
// its course through retfld.
void dpflds(int first, int last, int nologic) {
    fnl& f = level();
    LSL* l = lsl();
    const int16_t saved = f.curfld;
    const int given = last;
    if (l) last = std::min<int>(last, l->lastfld);
    int fld = first;
    while (fld <= last) {
        fldSelect(fld);
        if (bit(SB_FIELD_EMBEDS_LS) && lsHasEmbedded()) {
            // Both ways are expected to leave curfld behind the embedded LS's fields; the walk
            // goes on with that field.
            if (l && l->dmode == 1) skipLsFlds();
            else callEmbeddedLs();
            fld = f.curfld;
            if (fld > last) break;
            fldSelect(fld);
        }
        const FldSpec* fs = spec();
        if (!bit(kRangeRedirected)) {
            // Set before the logic, so that a logic that leaves retfld alone leads to the next
            // field.
            if (l) l->retfld = int16_t(fld);
            if (fs && fs->value2 && !nologic && !bit(443)) {
                threadContext().logicPoint = 68;
                logic(fs->value2);
                setBit(SB_ERROR, false);
                // A redirect shortens the range for now. If the logic of field 5 in a range up to
                // 20 redirects to 12, fields 6 to 12 are shown without logic; then the bit is
                // cleared, the end is 20 again and field 13 runs normally.
                if (bit(kRangeRedirected) && l && l->retfld < last) last = l->retfld;
            }
        }
        dpfldchk();
        if (bit(kRangeRedirected)) {
            ++fld;
            if (fld > last) {
                setBit(kRangeRedirected, false);
                last = l ? std::min<int>(given, l->lastfld) : given;
            }
        } else {
            // Without a redirect, the logic's retfld is a plain jump: a retfld of 8 set at field 5
            // continues at 9, and 6 to 8 are not shown.
            fld = (l ? l->retfld : fld) + 1;
        }
    }
    fldSelect(saved);
}

// Clears a range without running any logic, and skips the fields of an embedded LS. With
// keepfixed, absolute fields that also have bit 405 stay on the screen.
void clflds(int first, int last, int keepfixed) {
    fnl& f = level();
    const int16_t saved = f.curfld;
    for (int fld = first; fld <= last; ++fld) {
        fldSelect(fld);
        if (bit(SB_FIELD_EMBEDS_LS) && lsHasEmbedded()) {
            skipLsFlds();
            fld = f.curfld;
            if (fld > last) break;
            fldSelect(fld);
        }
        if (keepfixed && bit(SB_FIELD_405) && bit(SB_FIELD_ABSOLUTE)) continue;
        clfld();
        const FldSpec* fs = spec();
        if (guiClientActive() && fs) {
            const LSL* l = lsl();
            int row = fs->line, column = fs->column;
            // rowoff is unpacked into lines and columns here, because the clear event names them
            // separately, each counted from 1.
            if (!bit(SB_FIELD_ABSOLUTE) && l) row += l->rowoff >> 8, column += l->rowoff & 0xFF;
            const int width = bit(SB_FIELD_TO_EOL) ? endOfLineWidth() : fs->value1;
            fnRecordSeam("GH_CLEAR_DATA " + std::to_string(row + 1) + " " + std::to_string(column + 1) + " " +
                         std::to_string(width));
        }
    }
    fldSelect(saved);
}

// Goes back from the current field. The result is 3 when a logic had already set retfld to an
// earlier field, which then becomes current, and 0 otherwise.
int fldBack() {
    fnl& f = level();
    LSL* l = lsl();
    if (!l) return 0;
    if (l->retfld < f.curfld) {
        fldSelect(l->retfld);
        f.resfld = 0;
        return 3;
    }
    const int from = f.curfld;
    if (f.resfld) {
        fldSelect(f.resfld);
        f.resfld = 0;
    } else {
        // Steps back over fields that take no input, but not past the field behind lastvis: from
        // field 6 with lastvis 2, the search ends at 3 at the latest.
        while (l->lastvis < f.curfld - 1) {
            fldSelect(f.curfld - 1);
            const bool skip = bit(SB_FIELD_405) || bit(443) || (l->dmode == 1 && bit(SB_FIELD_404));
            if (!skip) break;
        }
    }
    inpResetFields(f.curfld, from);
    return 0;
}

namespace {
constexpr int kCrtLookupStop = SB_CANCEL;   // crtbits bit 280: the lookup ends the cycle
constexpr int kFieldStopOnExit = 402;
constexpr int kFieldNotEmpty = 403;
constexpr int kFieldDisabled = 443, kFieldDisabledByProperty = 445;
constexpr int kPagingLsOption = SB_PAGING - SB_LS_OPTIONS;  // bit 6 of the LS's first option byte
constexpr int kPropEnabled = 6, kPropVisible = 16, kPropVisibleControl = 28001;  // property ids

// Whether the current field belongs to an LS other than the level's that has a paging area.
bool ofOtherPagingLs(const LSL& l) {
    const FldSpec* fs = spec();
    if (!fs || fs->ownerLs == l.curls) return false;
    // The level's LS options describe the current LS, so the other owner's paging option is read
    // from its own control block.
    const Lscb* owner = lsControlBlock(fs->ownerLs);
    return owner && (owner->flags[kPagingLsOption / 8] >> (kPagingLsOption % 8) & 1);
}

// Error 52 at a field that may not be passed over empty.
int refuseEmpty() {
    baseSysError(52);
    // Keys typed ahead are dropped and the exit bits cleared, so that they do not act on the
    // refused field; it stays current.
    fnkStackClear();
    for (int n : {SB_EODEXIT, SB_EXIT_CODE_99, SB_EXIT_CODE_MINUS1}) setBit(n, false);
    return 0;
}
}  // namespace

// Walks from the current field to the next one that needs attention, showing fields and running
// their logic and lookups on the way. It returns 0 when it stops at a field, 1 when there is none
// left, 3 when a logic went back to an earlier field, and 4 when a lookup ended the cycle.
int nxtfld(int restart, int clearstop) {
    fnl& f = level();
    LSL* l = lsl();
    if (!l) return 1;
    const Lscb* cb = lsControlBlock(l->curls);
    const int firstField = cb ? cb->layout[0] : 0;
    const int keyLast = cb ? cb->keyLast : 0;
    const int firstData = cb ? cb->firstData : 0;
    int fld = f.curfld;
    bool checked = true;
    if (bit(SB_RESUME_FIELD)) {
        fld = l->retfld + 1;
        if (fld > l->lastfld) return 1;
    }
    // The last field of this pass.
    int last;
    // The walk stops at the field behind last. In display modes 2 and 3 that is the first data
    // field, on a resume it is resfld, and otherwise the LS's last field; at end of data the walk
    // runs past the last field and returns 1.
    if (l->dmode == 2 || l->dmode == 3) {
        last = firstData - 1;
        if (f.resfld && bit(SB_EMPTY_KEYS_ON_RESUME)) {
            fnkStackClear();
            setBit(SB_EMPTY_KEYS_ON_RESUME, false);
        }
    } else if (bit(SB_EOD)) {
        last = l->lastfld;
    } else if (f.resfld) {
        last = f.resfld - 1;
        setBit(SB_FORWTAB, false);
    } else {
        last = l->lastfld - 1;
    }
    // The field the walk starts from is not tested for the forward-tab stop, or the tab would
    // never leave it. After a resume the start is already a new field, so it is tested.
    if (!bit(SB_RESUME_FIELD)) checked = false;
    f.resfld = 0;
    for (bool firstOfPass = true;; firstOfPass = false) {
        fldSelect(fld);
        if (fld > last) return bit(SB_EOD) ? 1 : 0;
        if (checked && bit(SB_FORWTAB) && bit(kFieldStopOnExit)) return bit(SB_EOD) ? 1 : 0;
        checked = true;
        if (clearstop) setBit(SB_HEADER_PENDING, false);
        // A field with bit 403 may not be left empty, unless it is disabled or belongs to another
        // LS with a paging area. Otherwise the walk ends here with error 52.
        const bool visited = ofOtherPagingLs(*l) || !bit(kFieldNotEmpty) || !fldempty() || bit(kFieldDisabled);
        if (!visited) return refuseEmpty();
        if (bit(SB_FIELD_EMBEDS_LS) && lsHasEmbedded() && fld != firstField) {
            if (!bit(SB_EOD)) return 0;
            skipLsFlds();
            // skipLsFlds has moved curfld behind the embedded fields; one less is stored because
            // the loop goes on at retfld + 1.
            l->retfld = int16_t(f.curfld - 1);
        } else if (bit(kFieldDisabled) && bit(kFieldDisabledByProperty)) {
            l->retfld = int16_t(fld);
        } else {
            const FldSpec* fs = spec();
            if (bit(SB_EXIT_CODE_99) && !(firstOfPass && restart) && fs && fldBeforeInputLogic(*fs)) {
                l->retfld = int16_t(fld);
                threadContext().logicPoint = 10;
                logic(fldBeforeInputLogic(*fs));
                fldSelect(fld);
                if (l->retfld < fld) {
                    fnkStackClear();
                    return 3;
                }
                // A jump forward takes effect before the field is shown, so its display logic and
                // lookups are left out as well.
                if (l->retfld > fld) {
                    fld = l->retfld + 1;
                    continue;
                }
            }
            if (!bit(SB_INPUT_INTERRUPTED) && !bit(SB_FIELD_BLANK) && !fieldSeamControl().objectHidden) dpfldchk();
            l->retfld = int16_t(fld);
            if (!bit(kFieldDisabled) && fs && fs->value2) {
                // The bit is set only while the display logic runs. If it is found cleared
                // afterwards, the field becomes lastvis, and fldBack does not step back past it.
                setBit(SB_DISPLAY_LOGIC, true);
                threadContext().logicPoint = 68;
                logic(fs->value2);
                if (!bit(SB_DISPLAY_LOGIC)) l->lastvis = uint8_t(fld);
                setBit(SB_DISPLAY_LOGIC, false);
                fldSelect(fld);
            }
            if (!bit(SB_DESELECT) && fld <= keyLast) {
                // Cleared first, so that a stop seen after the lookups comes from them and not
                // from an earlier step.
                setBit(kCrtLookupStop, false);
                lookupAll();
                fldSelect(fld);
                if (bit(kCrtLookupStop)) {
                    setBit(kCrtLookupStop, false);
                    setBit(SB_ERROR, true);
                    return 4;
                }
                if (bit(SB_ERROR)) {
                    setBit(SB_ERROR, false);
                    fnkStackClear();
                    return 0;
                }
            }
            if (l->dmode == 1 && fld == firstData) {
                // In display mode 1, reaching the first data field shows the remaining data
                // fields, except in a paging LS. dpflds writes retfld for each field, so this
                // walk's own value is kept and put back.
                const int16_t kept = l->retfld;
                l->lastvis = uint8_t(fld);
                setBit(kListRefresh, true);
                if (keyLast >= firstData) lookupFrom(fld);
                if (!bit(SB_PAGING)) dpflds(firstData + 1, l->lastfld, 0);
                l->retfld = kept;
                setBit(kListRefresh, false);
                fldSelect(fld);
            }
            if (l->retfld < fld) {
                fnkStackClear();
                return 3;
            }
            if (l->retfld > last) fnkStackClear();
            // The fields a redirect passes over are still shown. While the bit is set dpflds
            // leaves retfld alone, so the walk then continues behind the target.
            if (bit(kRangeRedirected)) dpflds(fld, l->retfld, 0);
        }
        fld = l->retfld + 1;
    }
}

// Sets the two disabled bits together. Bit 445 is set when the field has no enabled property or
// one other than 1. With enable 0 and no property both bits are set and the field is passed over;
// with enable 1 just 445 is, and it is shown.
void setfldenable(ObjRef ref, int enable) {
    fnl& f = level();
    const int16_t current = f.curfld;
    FldSpec* fs = fieldSpec(ref.index);
    if (!fs) return;
    auto flag = [&](int n) { return specBit(*fs, n); };
    const bool wasDisabled = flag(kFieldDisabled), wasOverridden = flag(kFieldDisabledByProperty);
    int value = 1;
    const bool hasProperty = prpEnabledProperty(fs->gui, &value) != 0;
    const bool override = (hasProperty && value != 1) || !hasProperty;
    setfldattr(ref.index, override, kFieldDisabledByProperty);
    bool on = enable != 0;
    // With an enabled property of 1, the field is also disabled while its object is not visible.
    if (on && !override) on = prpVisibleState(fs->gui) != 0;
    const bool radioButton = fs->objType == 'r' && ref.sub != 0;
    // Disabling a single button of a choice field must not disable the whole field.
    if (!radioButton) setfldattr(ref.index, !on, kFieldDisabled);
    const bool changed = flag(kFieldDisabled) != wasDisabled || flag(kFieldDisabledByProperty) != wasOverridden;
    if (fs->gui && fs->gui->objectKind != '2' && changed) prpRefreshObject(fs->gui);
    if (ref.index == current) {
        setBit(kFieldDisabled, flag(kFieldDisabled));
        setBit(kFieldDisabledByProperty, override);
    } else {
        fldSelect(current);
    }
}

void fldObjEnable(int obj, int enable) {
    if (obj < 1 || obj > fnspec().nflds) return;
    setfldenable(ObjRef{int16_t(obj), 0, kPrpObjectField}, enable);
}

void fldPropRefresh(int data, PRP_CB* obj, int type) {
    if (!obj) return;
    if (type == kPropEnabled) prpPutFlag(obj, kPrpEnable, data != 0);
    else if (type == kPropVisible || type == kPropVisibleControl) prpPutFlag(obj, kPrpVisible, data != 0);
    prpUpdateObject(obj, type);
}

int getfldattr(int fld, int n) {
    const FldSpec* fs = fieldSpec(fld);
    return fs && specBit(*fs, n) ? 1 : 0;
}

// Changes the specification, so the flag comes back at each later fldSelect, and also the level's
// copy when the field is current. Bit 445 is mask 0x20 in flag byte 5; numbers outside the field
// flags are ignored.
void setfldattr(int fld, int value, int n) {
    FldSpec* fs = fieldSpec(fld);
    const int k = n - SB_FIELD_FLAGS;
    if (!fs || k < 0 || k >= 48) return;
    if (value) fs->flags[k / 8] |= uint8_t(1u << (k % 8));
    else fs->flags[k / 8] &= uint8_t(~(1u << (k % 8)));
    if (fld == level().curfld) setBit(n, value != 0);
}

namespace {
void markTaken() {
    BFLDB* e = bufldaEntry(level().curfld);
    if (!e || (e->state & kBufStateTaken)) return;
    // Marked before the display, so that a value logic that gets here again for the same field
    // returns at once.
    e->state |= kBufStateTaken | kBufStateWaiting;
    dpfldchk();
}
bool isDateField() { return currentFnl() && spec() && spec()->objType == 'e'; }
// Gives the value only when its slot has the wanted type, which is what makes the casts of the two
// callers below valid.
const unsigned char* currentValue(uint16_t type) {
    if (!currentFnl() || !spec()) return nullptr;
    uint16_t header;
    const unsigned char* v = fieldValue(&header);
    return v && (header & kSlotTypeMask) == type ? v : nullptr;
}
const ZMStr* fieldText() { return reinterpret_cast<const ZMStr*>(currentValue(kSlotTypeString)); }
const ZMNum* fieldDay() { return reinterpret_cast<const ZMNum*>(currentValue(kSlotTypeNumber)); }
}  // namespace

// Registers the callbacks through which the string and date functions reach the current field.
// They look it up at each call, so one registration serves whichever field is current later.
void linkFieldDisplaySeams() {
    LstrScreenSeams screen;
    screen.markFieldTaken = markTaken;
    lstrSetScreenSeams(screen);
    DateFieldSeams dates;
    dates.isDateField = isDateField;
    dates.fieldText = fieldText;
    dates.fieldDay = fieldDay;
    DATSetFieldSeams(dates);
}
