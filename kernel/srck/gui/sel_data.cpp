// The rows of a selection list for a GUI client (sel_data.h).
#include "kernel/srck/gui/sel_data.h"

#include <string.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/loader/spec_ls.h"

namespace {

// The block the current hint carries (set around its guiHints call).
thread_local const GuiSelBlock* tSending = nullptr;

// Payload builder for GH_LIST_SEL_DATA. Returns the number of bytes written at place, or 0 with
// nothing written when the payload does not fit in room.
int buildSelData(int, const GuiHintArgs& a, uint8_t* place, int room) {
    // Without a block: the list's end, data flag 0 and two bytes 0.
    static const GuiSelBlock kNoRows = [] {
        GuiSelBlock b;
        b.bytes[0] = b.bytes[1] = 0;
        b.used = 2;
        return b;
    }();
    // tSending is set only while guiSelListData issues its hint on this thread; the same hint
    // raised at another time finds it null and goes out as the end form.
    const GuiSelBlock* block = tSending ? tSending : &kNoRows;
    const bool numbered = guiState().revision >= 13;
    // Must match the writes below byte for byte, since it is the only bounds check. From revision
    // 13 the end form takes 4 + 2 + 2 = 8 bytes, before that 4.
    const int need = (numbered ? 4 : 0) + 2 + block->used;
    if (need > room) return 0;
    uint8_t* at = place;
    auto put16 = [&at](int v) {
        *at++ = uint8_t(v >> 8);
        *at++ = uint8_t(v);
    };
    if (numbered) {
        put16(a.n[0]);
        put16(a.n[1]);
    }
    put16(tSending ? 1 : 0);
    memcpy(at, block->bytes, size_t(block->used));
    return int(at - place) + block->used;
}

bool iconType(const FldSpec& fs) { return fs.objType == '1' || fs.objType == 139; }

// Works on the field last chosen with guiSelectField, so select first. Gives an empty string when
// no formatter is linked.
std::string formattedValue(bool rev54) {
    const GuiFieldLinks& links = guiFieldLinks();
    return links.formatted ? links.formatted(rev54) : std::string();
}

}  // namespace

// Appends one row entry. The full size is worked out before any byte is written, so a false return
// leaves the block as it was and still sendable.
bool GuiSelBlock::add(const char* value, int length, const char* icon, int iconLength) {
    const GuiSessionState& s = guiState();
    const bool rev54 = s.revision >= 54;
    if (length < 0) length = 0;
    // The extension is dropped only when wholly upper or wholly lower case. A name that is just
    // ".bmp" shrinks to length 0, and the row then gets no icon part.
    if (iconLength > 0 && iconLength >= 4 &&
        (memcmp(icon + iconLength - 4, ".BMP", 4) == 0 || memcmp(icon + iconLength - 4, ".bmp", 4) == 0))
        iconLength -= 4;
    // The icon length is sent in a single byte, so longer names are cut.
    if (iconLength > 255) iconLength = 255;
    const bool withIcon = rev54 && iconLength > 0;
    const bool levelB = s.levelB > 0;
    // The whole entry: value, the icon part, the end byte.
    const int need = 2 + length + (withIcon ? 4 + (levelB ? 2 : 1) + 1 + 1 + iconLength + 1 : 0) + (rev54 ? 1 : 0);
    // Example at revision 54 without levelB: a 3-byte value with a 4-byte icon name needs 2 + 3 +
    // 12 + 1 = 18 bytes; with levelB it needs 19.
    if (need > kSelBlockSize - used) return false;
    uint8_t* at = bytes + used;
    *at++ = uint8_t(length >> 8);
    *at++ = uint8_t(length);
    if (length > 0) memcpy(at, value, size_t(length));
    at += length;
    if (withIcon) {
        static const uint8_t head[] = {0x82, 0x00, 0x00, 0x21};
        memcpy(at, head, sizeof head);
        at += sizeof head;
        if (levelB) *at++ = 0x00;
        *at++ = 0x04;
        *at++ = 0x41;
        *at++ = uint8_t(iconLength);
        memcpy(at, icon, size_t(iconLength));
        at += iconLength;
        *at++ = 0x81;
    }
    if (rev54) *at++ = 0x15;
    used = int(at - bytes);
    return true;
}

// Returns true only when the hint was issued. emptyChoice and supplied in list are only ever set
// here, never cleared, so the caller must initialise them.
bool guiSelListData(int first, int last, GuiSelList& list) {
    fnl* f = currentFnl();
    const Lscb* cb = f ? static_cast<const Lscb*>(f->lsspec) : nullptr;
    const int lsFirst = cb ? cb->layout[0] : 0, lsLast = cb ? cb->layout[1] : 0;
    if (!cb || ((first || last) && (first < lsFirst || last > lsLast || first > last))) {
        trace(gui(0), "guiSelListData: fldno %d:%d invalid <<<<<<<<<<<<<<<<<<<<    <<\n", first, last);
        return false;
    }
    // 0:0 stands for the whole field range of the current LS.
    if (!first && !last) {
        first = lsFirst;
        last = lsLast;
    }
    trace(gui(8), "guiSelListData: control fldno %d recno %d, data flds %d:%d\n", list.controlField,
          list.recordNumber, first, last);
    const GuiFieldLinks& links = guiFieldLinks();
    const bool combo = list.kind == 'c' && list.combo && list.comboEntries > 0;
    const bool usable = list.kind != 'c' || (list.combo && list.combo->count >= 0);
    const bool choice = list.kind == 'Q' || list.kind == 'H';
    std::string control;
    const GuiFieldKeeper kept;
    // Read before the loop, because the loop's own guiSelectField calls move the selection away
    // from the control field.
    if (choice && guiSelectField(list.controlField)) control = formattedValue(false);
    const bool rev54 = guiState().revision >= 54;
    const bool noData = links.screenNoData && links.screenNoData();
    GuiSelBlock block;
    bool failed = false;
    bool firstData = true;
    bool storedData = false;  // this row's data text is stored
    for (int n = first; n <= last && !failed; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs || noData || (links.fieldShown && !links.fieldShown(n)) || !guiSelectField(n)) continue;
        const std::string value = formattedValue(rev54);
        // With fields 3:5 all shown, 3 is only stored, 4 is stored as data and also put in the
        // block, and 5 goes in the block alone. Skipped fields do not count towards this order.
        if (combo && last > first && !storedData) {
            const bool isData = !firstData;
            if (!ecbDataStoreText(list.combo, isData, value.data(), int(value.size()))) {
                failed = true;
                break;
            }
            if (!isData) {
                firstData = false;
                continue;
            }
            storedData = true;
        }
        const std::string icon = iconType(*fs) && links.iconName ? links.iconName() : std::string();
        // A full block ends the loop without setting failed, so the entries already gathered are
        // still sent.
        if (!block.add(value.data(), int(value.size()), icon.data(), int(icon.size()))) {
            trace(gui(0), "guiSelListData: buffer full at fldno %d\n", n);
            break;
        }
        trace(gui(8), " [%d] %3d/'%.*s'\n", n, int(value.size()), int(value.size()), value.data());
        // Only the first field that reaches the block decides these flags; later fields of the row
        // are not compared.
        if (choice && (firstData || first == last)) {
            if (value.empty()) list.emptyChoice = true;
            if (!control.empty() && control == value) list.supplied = true;
            // A control value of at most one byte also counts as supplied by an empty row value,
            // which the equality test above cannot match.
            if (control.size() <= 1 && value.empty()) list.supplied = true;
        }
        firstData = false;
    }
    if (failed || block.used == 0 || !usable) return false;
    // Hands the block to buildSelData for the length of the guiHints call. The block is a local,
    // so the pointer must be cleared before it goes; the destructor does so on an exception too.
    struct Sending {
        explicit Sending(const GuiSelBlock* b) { tSending = b; }
        ~Sending() { tSending = nullptr; }
    } sending(&block);
    // The first two arguments come back to buildSelData as a.n[0] and a.n[1].
    guiHints(GH_LIST_SEL_DATA, hintargs::four(list.controlField, list.recordNumber, 0, 0));
    return true;
}

void guiSelDataInstall() { guiSetPayloadBuilder(GH_LIST_SEL_DATA, buildSelData); }
