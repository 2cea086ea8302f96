// The field events of the reverse hints (field_events.h).
#include "kernel/srck/gui/field_events.h"

#include <string.h>

#include <algorithm>

#include "kernel/base/layout.h"
#include "kernel/srck/gui/field_data.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/tag_table.h"

using namespace zmlayout;

namespace {

// Reads the field and item events a GUI client sends back, taking numbers and texts from the input
// in a fixed order. Field texts and clicks are kept in per-thread state, then a move to the field
// decides whether a key is passed on. Item events look up a format item by object id, store values
// into its bound array or note its tag, and may run its logic. Announced bytes have to be consumed
// even when they are not kept, or the next number would be read from the wrong place.
thread_local GuiFieldEvent tEvent;
// One per thread, like tEvent, so the move answer and the lookup must be set on the thread that
// runs the readers.
thread_local GuiEventStandins tStandins;

constexpr int kKeyFieldEvent = 246;
// A five-digit length can announce up to 99999 bytes; those past this cap are read but not kept.
constexpr int kTextCap = 65535;

// A ten-digit row can exceed an int, so 9999999999 becomes 2147483647. Negative results become -1,
// which readText takes as no text.
int dec(int digits) { return int(std::clamp<int64_t>(get_dec_num(digits, nullptr, nullptr), -1, INT32_MAX)); }

// `length` bytes of the input, the first `cap` kept. False when the input ended.
bool readText(std::string* into, int length, int cap) {
    // Nothing to read counts as success and leaves *into as it was, so callers clear it first.
    if (length <= 0) return true;
    std::string bytes(size_t(std::min(length, cap)), '\0');
    if (rhint_read(reinterpret_cast<uint8_t*>(bytes.data()), int(bytes.size()), length)) return false;
    if (into) *into = bytes;
    return true;
}

int gotoField(int field, int row, char click) {
    tStandins.calls += "goto " + std::to_string(field) + " " + std::to_string(row) + " " + click + ";";
    return tStandins.gotoAnswer;
}

}  // namespace

GuiFieldEvent& guiFieldEvent() { return tEvent; }
GuiEventStandins& guiEventStandins() { return tStandins; }

int guiRevFieldText(int, uint8_t* out) {
    GuiFieldEvent& e = tEvent;
    e.field = dec(3);
    e.row = dec(10);
    e.textKind = dec(1);
    e.text1.clear();
    e.text2.clear();
    // The kind tells how many texts follow, so reading cannot go on with an unknown one.
    if (e.textKind < 1 || e.textKind > 3) {
        trace(gui(1), "guiRevFieldText: bad text kind %d\n", e.textKind);
        return 0;
    }
    // The first text precedes the second in the input, and kind 3 has both bits set, so both are
    // read in that order.
    if (e.textKind & 1 && !readText(&e.text1, dec(5), kTextCap)) return 0;
    if (e.textKind & 2 && !readText(&e.text2, dec(5), kTextCap)) return 0;
    trace(gui(4), "guiRevFieldText: fldno %d row %d kind %d\n", e.field, e.row, e.textKind);
    e.clickType = 'a';
    if (gotoField(e.field, e.row, 'a') != -2) return 0;
    // Drops the value of an earlier click, so that this key arrives without one.
    e.clickValue.clear();
    out[0] = uint8_t(kKeyFieldEvent);
    return 1;
}

int guiRevFieldClick(int, uint8_t* out) {
    GuiFieldEvent& e = tEvent;
    e.field = dec(3);
    e.row = dec(10);
    const int kind = dec(3);
    const int dataKind = dec(3);
    int length = 0;
    // The data kind fixes how many digits the length has; with any other kind no length is read
    // and no bytes follow.
    if (dataKind == 65) length = dec(3);
    else if (dataKind == 66) length = dec(5);
    // The announced bytes are always read; they count only when the move takes the click.
    std::string data;
    if (!readText(&data, length, kTextCap)) return 0;
    e.clickType = kind == 1 || kind == 2 ? 'a' : '0';
    e.alternateClick = kind == 2;
    trace(gui(4), "guiRevFieldClick: fldno %d row %d kind %d data %d/%d\n", e.field, e.row, kind, dataKind, length);
    if (gotoField(e.field, e.row, e.clickType) != -2) return 0;
    // A click without data still gets a one-byte value, a NUL, which tells it apart from the empty
    // value a text event leaves.
    e.clickValue = data.empty() ? std::string(1, '\0') : data;
    out[0] = uint8_t(kKeyFieldEvent);
    return 1;
}

bool guiFindFormatItem(int objectId, GuiFormatItem* item) {
    GuiFormatItem found;
    // The lookup fills a local copy, so *item stays untouched on failure, and a null item just
    // asks whether the object exists.
    if (!tStandins.findItem || !tStandins.findItem(objectId, &found)) return false;
    if (item) *item = found;
    return true;
}

int guiFindFormatTag(int objectId) {
    GuiFormatItem item;
    // A tag index beyond the function's tag table is no tag, like one outside its name block.
    const bool found = guiFindFormatItem(objectId, &item);
    tEvent.tag = found && item.tag >= 1 && item.tag <= TAGTableCount() ? item.tag : 0;
    if (found && !tEvent.tag) trace(gui(1), "guiFindFormatTag: object %d: tag %d outside the tag table\n", objectId, item.tag);
    guiState().expanderKey = objectId;
    if (found) prpExpanderToggle(item.object);
    return 0;
}

int guiReadItemClick(int, uint8_t*) {
    GuiSessionState& s = guiState();
    const int flag = dec(5);
    // The object id is read only behind flag 1; otherwise the session's id becomes -1.
    s.itemClickId = flag == 1 ? dec(5) : -1;
    GuiFormatItem item;
    if (flag != 1 || !guiFindFormatItem(s.itemClickId, &item)) return 0;
    const GuiFieldLinks& links = guiFieldLinks();
    if (item.clickLogic != 65535 && links.runLogic) links.runLogic(item.clickLogic);
    return 0;
}

bool guiReadRevText(unsigned char* element, int length) {
    if (length < 0) return false;
    ZMStr* s = reinterpret_cast<ZMStr*>(element);
    // A null element or a long string gets capacity 0: the value's bytes are consumed and nothing
    // is stored.
    const bool keep = s && !strIsLong(s);
    const int capacity = keep ? strCapacity(s) : 0;
    // Relies on a short string's capacity never exceeding kShortMax.
    uint8_t bytes[kShortMax];
    const int kept = std::min(length, capacity);
    if (rhint_read(bytes, kept, length)) return false;
    if (keep) {
        memcpy(strText(s), bytes, size_t(kept));
        strSetLength(s, kept);
    }
    return true;
}

int guiRevItemValues(int, uint8_t*) {
    GuiSessionState& s = guiState();
    const int flag = dec(5);
    const int id = flag == 1 ? dec(5) : -1;
    s.itemClickId = id;
    if (flag != 1) return 0;
    const int count = dec(5);
    GuiFormatItem item;
    const bool found = guiFindFormatItem(id, &item);
    unsigned char* first = nullptr;
    int elements = 0, size = 0, start = 1;
    if (found && item.arrayRef) GetArrayInformation(item.arrayRef, item.arraySubscript, &first, &elements, &size, &start);
    // Without a bound array all values are still read, each into a null element.
    if (!first) elements = 0;
    int k = 0;
    for (; k < count; ++k) {
        // Elements lie two sizes apart: with size 10, element 3 starts at byte 60. Of five values
        // for three elements, the last two are read and dropped.
        unsigned char* element = k < elements ? first + 2 * size_t(k) * size_t(size) : nullptr;
        if (!guiReadRevText(element, dec(5))) return 0;
    }
    // The elements without a value become empty.
    for (; k < elements; ++k) {
        ZMStr* e = reinterpret_cast<ZMStr*>(first + 2 * size_t(k) * size_t(size));
        if (!strIsLong(e)) strSetLength(e, 0);
    }
    const GuiFieldLinks& links = guiFieldLinks();
    // Runs after all elements are stored or emptied, so the logic sees the complete new array.
    // Input that ends early returns before this.
    if (found && item.changeLogic != 65535 && links.runLogic) links.runLogic(item.changeLogic);
    return 0;
}

void guiFieldEventsInstall() {
    guiSetRhintReader('n', guiRevFieldText);
    guiSetRhintReader('o', guiRevFieldClick);
    guiSetRhintReader('j', guiReadItemClick);
    guiSetRhintReader('k', guiRevItemValues);
    // The object id is read here because guiFindFormatTag takes it as an argument and reads no
    // input itself.
    guiSetRhintReader('U', [](int, uint8_t*) { return guiFindFormatTag(dec(5)); });
}
