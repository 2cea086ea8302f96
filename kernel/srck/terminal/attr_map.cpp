// The attribute map and the physical attribute sequences of each terminal kind.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Turns a colour and attribute pair into the bytes that switch a terminal to it, and keeps each
// thread's table of pairs already met. systcnv has attrBuild assemble the sequence in a scratch
// buffer, looks the pair up or adds it to a byte pool, and answers an index. Given a cell, atrib
// takes the index out of it and sends the stored sequence, or hands the index itself to the
// console. The scratch buffer is shared: attrBuild and atrib both restart it and cattr appends to
// it.
constexpr int gui(int level) { return TR_AREA_GUI * 16 + level; }
constexpr int kPoolStep = 256;
constexpr uint8_t kAlias = 255;

// Entries in the pool: colour, attribute, then the sequence (length, bytes) or kAlias, index.
struct AttrMap {
    uint16_t count = 0;
    // Start of each entry in the pool. Entries vary in size, so an index reaches its bytes through
    // this table alone.
    uint16_t offsets[kAttrEntries] = {};
    std::vector<uint8_t> pool;
    uint16_t used = 0;
    uint16_t savedCount = 0, savedUsed = 0;
    uint8_t sequence[1 + kAttrSeqSize] = {};
};
// One map per thread, so an index means something only on the thread whose systcnv answered it.
thread_local AttrMap tMap;

const uint8_t kEmpty[1] = {0};

// Slot `slot` as a length-prefixed string.
const uint8_t* slot(int n) {
    const uint8_t* bytes = nullptr;
    const int length = termSlot(n, &bytes);
    return length > 0 ? bytes - 1 : kEmpty;
}
bool empty(int n) { return slot(n)[0] == 0; }
uint8_t first(int n) { return empty(n) ? 0 : slot(n)[1]; }

void add(int n, int value = 0) { cattr(slot(n), value); }
void addText(const char* text) {
    uint8_t seq[1 + kAttrSeqSize];
    const size_t length = strlen(text);
    seq[0] = uint8_t(length);
    memcpy(seq + 1, text, length);
    cattr(seq, 0);
}
void addByte(uint8_t byte, int value = 0) {
    const uint8_t seq[2] = {1, byte};
    cattr(seq, value);
}
void dropLast(uint8_t byte) {
    uint8_t& length = tMap.sequence[0];
    if (length > 0 && tMap.sequence[length] == byte) --length;
}
void dropLastAny() {
    if (tMap.sequence[0] > 0) --tMap.sequence[0];
}

bool guiSession() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->terminal.guiSession;
}
bool noBackground() { return termDef().noBackgroundColours; }
bool colourTerminal() { return !empty(TS_COLOUR_START); }

// The bits 0x01, 0x02, 0x04, 0x10 with their slots.
struct BitSlot {
    int bit, slot;
};
// The order here is the order in which ansiWithoutColour and buildKind5 append the slots.
constexpr BitSlot kBitSlots[] = {
    {ATTR_REVERSE, TS_ATTR_REVERSE}, {ATTR_02, TS_ATTR_02}, {ATTR_04, TS_ATTR_04}, {ATTR_10, TS_ATTR_10},
};

uint8_t bitsByte(int attribute) {
    uint8_t b = 0;
    for (const BitSlot& s : kBitSlots)
        if (attribute & s.bit) b |= first(s.slot);
    return b;
}

// Kinds 3 and 4 without colour: start, normal, each attribute's slot with ";", end.
void ansiWithoutColour(int attribute) {
    if (empty(TS_ATTR_START)) return;
    add(TS_ATTR_START);
    add(TS_ATTR_NORMAL);
    addText(";");
    for (const BitSlot& s : kBitSlots) {
        if (!(attribute & s.bit)) continue;
        add(s.slot);
        addText(";");
    }
    if (attribute & ATTR_HIDDEN) {
        add(TS_ATTR_HIDDEN);
        addText(";");
    }
    // Each part above was followed by ";", so the last one goes before the end slot.
    dropLast(';');
    add(TS_ATTR_END);
}

void buildKind1(int attribute) {
    if (empty(TS_ATTR_START)) return;
    add(TS_ATTR_START);
    uint8_t b = first(TS_ATTR_NORMAL) | bitsByte(attribute);
    if (attribute & ATTR_HIDDEN) b |= first(TS_ATTR_HIDDEN);
    addByte(b);
}

void buildKind2(int colour, int attribute) {
    // Passing 255 as the value puts 255 back where cattr finds one, so the placeholders survive in
    // the stored sequence until atrib fills in its own value.
    add(TS_ATTR_NORMAL, 255);
    if (!empty(TS_COLOUR_START)) {
        add(TS_COLOUR_START, 255);
        const uint8_t c = colour >= 0 && colour <= 7 ? first(TS_FOREGROUND + colour) : 0;
        const uint8_t pair[3] = {2, 255, c};
        cattr(pair, 255);
    }
    if (!empty(TS_ATTR_START)) {
        add(TS_ATTR_START, 255);
        const uint8_t b = bitsByte(attribute);
        const uint8_t three[4] = {3, 255, b, b};
        cattr(three, 255);
    }
}

void buildKind3(int colour, int attribute) {
    if (!colourTerminal()) {
        ansiWithoutColour(attribute);
        return;
    }
    // The foreground is bits 0-2 and the background bits 4-6: colour 0x17 is foreground 7 on
    // background 1.
    int fg = colour & 7, bg = (colour >> 4) & 7;
    add(TS_COLOUR_START);
    add(TS_ATTR_NORMAL);
    addText(";");
    if (attribute & ATTR_REVERSE) {
        if (guiHintOutput()) add(TS_ATTR_REVERSE);
        else std::swap(fg, bg);
    }
    if (attribute & ATTR_02) add(TS_ATTR_02);
    if (attribute & ATTR_10) add(TS_ATTR_10);
    if (attribute & ATTR_04) add(TS_ATTR_04);
    // Comes after the swap, so hidden text takes the background really shown. Without background
    // colours none is sent, and the foreground becomes 0.
    if (attribute & ATTR_HIDDEN) {
        if (noBackground()) fg = bg = 0;
        else fg = bg;
    }
    if (!noBackground()) {
        add(TS_BACKGROUND + bg);
        addText(";");
    }
    add(TS_FOREGROUND + fg);
    add(TS_COLOUR_END);
}

void buildKind4(int colour, int attribute) {
    if (!colourTerminal()) {
        ansiWithoutColour(attribute);
        return;
    }
    const int fg = colour & 7, bg = (colour >> 4) & 7;
    const bool reversed = attribute & ATTR_REVERSE;
    // ATTR_10 and ATTR_04 raise the foreground and background by 8, after any reversal. Colour
    // 0x17 with ATTR_10 gives "15;1", and with ATTR_REVERSE as well "9;7".
    int fgNumber = ((attribute & ATTR_10) ? 8 : 0) + (reversed ? bg : fg);
    const int bgNumber = ((attribute & ATTR_04) ? 8 : 0) + (reversed ? fg : bg);
    if (attribute & ATTR_HIDDEN) fgNumber = bgNumber;
    add(TS_COLOUR_START);
    char text[16];
    snprintf(text, sizeof text, "%d;%d", fgNumber, bgNumber);
    addText(text);
    add(TS_COLOUR_END);
}

void buildKind5(int attribute) {
    if (empty(TS_ATTR_START)) return;
    add(TS_ATTR_START);
    add(TS_ATTR_NORMAL);
    for (const BitSlot& s : kBitSlots)
        if (attribute & s.bit) add(s.slot);
    if (attribute & ATTR_HIDDEN) add(TS_ATTR_HIDDEN);
    add(TS_ATTR_END);
    // Takes one byte off the finished sequence, whatever it is, unlike the ";" test of
    // ansiWithoutColour.
    dropLastAny();
}

void buildKind7(int colour, int attribute) {
    uint8_t b = first(TS_ATTR_NORMAL) | bitsByte(attribute);
    // Hidden replaces the other bits here, where buildKind1 adds to them.
    if (attribute & ATTR_HIDDEN) b = first(TS_ATTR_HIDDEN);
    if (colourTerminal()) {
        const int fg = colour & 7, bg = (colour >> 4) & 7;
        // One byte has room for one colour. Equal colours become hidden; a foreground of 0 or 2 on
        // a non-zero background sends the background's colour reversed, so 0x40 sends colour 4
        // with reverse; otherwise the foreground is sent and the background is lost.
        if (fg == bg) {
            b |= first(TS_ATTR_HIDDEN);
        } else if (bg != 0 && !(fg & 1) && !(fg & 4)) {
            b |= first(TS_FOREGROUND + bg) | first(TS_ATTR_REVERSE);
        } else {
            b |= first(TS_FOREGROUND + fg);
        }
    }
    addByte(b);
}

void buildKind9(int colour, int attribute) {
    int low, high;
    if (colourTerminal()) {
        const int fg = colour & 7, bg = (colour >> 4) & 7;
        const bool reversed = attribute & ATTR_REVERSE;
        low = reversed ? bg : fg;
        high = reversed ? fg : bg;
        if (attribute & ATTR_HIDDEN) low = high;
    } else {
        low = (attribute & ATTR_HIDDEN) ? 1 : 7;
        high = 0;
    }
    // Foreground in the low half, background in the high half, both at most 7, so the additions
    // below cannot carry. Colour 0x17 with ATTR_10 gives 0x1F, and with ATTR_04 too 0x9F.
    int b = low | high << 4;
    if (attribute & ATTR_10) b += 8;
    if (attribute & ATTR_04) b += 128;
    addByte(uint8_t(b));
}

const uint8_t* entry(int index) { return tMap.pool.data() + tMap.offsets[index]; }

}  // namespace

// Appends a length-prefixed sequence to the scratch buffer, replacing each 255 byte by `value`. A
// null sequence adds nothing; one that would overflow is left out whole, and what was built before
// it stays.
void cattr(const uint8_t* sequence, int value) {
    uint8_t& length = tMap.sequence[0];
    const int n = sequence ? sequence[0] : 0;
    if (length + n > kAttrSeqSize) {
        trace(gui(1), "cattr: bad attr length %d @ %p\n", length + n, static_cast<const void*>(sequence));
        return;
    }
    for (int i = 1; i <= n; ++i)
        tMap.sequence[length + i] = sequence[i] == 255 ? uint8_t(value) : sequence[i];
    length = uint8_t(length + n);
}

// A kind without a case leaves the sequence empty and answers 0.
int attrBuild(int colour, int attribute) {
    tMap.sequence[0] = 0;
    switch (termDef().kind) {
        case 1: buildKind1(attribute); break;
        case 2: buildKind2(colour, attribute); break;
        case 3: buildKind3(colour, attribute); break;
        case 4: buildKind4(colour, attribute); break;
        case 5: buildKind5(attribute); break;
        case 7: buildKind7(colour, attribute); break;
        case kKindConsole: buildKind9(colour, attribute); break;
        default: break;
    }
    return tMap.sequence[0];
}

const uint8_t* attrSequence() { return tMap.sequence; }

int systcnv(int colour, int attribute) {
    const bool inGui = guiSession();
    // Outside a GUI session colour 0 is stored and looked up as 7, so both share an entry. Hidden
    // text keeps its 0.
    if (!inGui && colour == 0 && !(attribute & ATTR_HIDDEN)) colour = 7;
    const int length = attrBuild(colour, attribute);
    if (TrLevels()[TR_AREA_GUI] >= 11) {
        trace(gui(11), "systcnv: colour %02x attr %02x, sequence of %d bytes:\n", colour, attribute, length);
        TrDump(tMap.sequence + 1, length, 0);
    }
    int sameSequence = -1;
    for (int i = 0; i < tMap.count; ++i) {
        const uint8_t* e = entry(i);
        // An alias answers its target, so callers never receive the index of an alias entry.
        if (e[0] == colour && e[1] == attribute) return e[2] == kAlias ? e[3] : i;
        // Outside a GUI session, pairs with equal bytes share the first such entry; getAttrPair
        // then gives that first pair's colours. In a GUI session each new pair gets its own index.
        if (!inGui && sameSequence < 0 && e[2] != kAlias && e[2] == length &&
            memcmp(e + 3, tMap.sequence + 1, size_t(length)) == 0)
            sameSequence = i;
    }
    // Tested after the search, so known pairs are still found in a full table. A new pair gets the
    // last index, with that entry's look.
    if (tMap.count >= kAttrEntries) {
        ERRSysError(187, "");
        setErrorFlag(false);
        trace(gui(1), "systcnv: map index table full: returning %d\n", kAttrEntries - 1);
        return kAttrEntries - 1;
    }
    // An alias takes 4 bytes; a sequence of 5 bytes takes 8, for the pair, the length and the
    // text.
    const int need = sameSequence >= 0 ? 4 : 3 + length;
    while (size_t(tMap.used + need + 2) > tMap.pool.size()) tMap.pool.resize(tMap.pool.size() + kPoolStep);
    // Taken only after the pool has grown, since a resize may move it.
    uint8_t* e = tMap.pool.data() + tMap.used;
    e[0] = uint8_t(colour);
    e[1] = uint8_t(attribute);
    if (sameSequence >= 0) {
        e[2] = kAlias;
        e[3] = uint8_t(sameSequence);
    } else {
        e[2] = uint8_t(length);
        memcpy(e + 3, tMap.sequence + 1, size_t(length));
    }
    const int index = tMap.count++;
    tMap.offsets[index] = tMap.used;
    tMap.used = uint16_t(tMap.used + need);
    return sameSequence >= 0 ? sameSequence : index;
}

// An index outside the map gives 0 for both; either pointer may be null.
void getAttrPair(int index, int* colour, int* attribute) {
    const bool valid = index >= 0 && index < tMap.count;
    if (colour) *colour = valid ? entry(index)[0] : 0;
    if (attribute) *attribute = valid ? entry(index)[1] : 0;
}

int attrFgBg(int cellIndex, int background) {
    const TextWindow* w = winCurrent();
    if (!w || cellIndex < 0 || cellIndex >= w->cellCount) return 0;
    int colour = 0;
    getAttrPair(cellAttr(w->cells[cellIndex]), &colour, nullptr);
    return background ? (colour >> 4) & 15 : colour & 15;
}

// Mode 0 marks the end of the map and mode 1 cuts it back there, making indices added since
// invalid. There is one mark, not a stack. Aliases point only to earlier entries, so those that
// remain keep their targets.
void attrMapSave(int mode) {
    if (mode == 0) {
        tMap.savedCount = tMap.count;
        tMap.savedUsed = tMap.used;
    } else if (mode == 1) {
        tMap.count = tMap.savedCount;
        tMap.used = tMap.savedUsed;
    }
}

const uint8_t* attrEntrySequence(int index) {
    if (index < 0 || index >= tMap.count) return kEmpty;
    const uint8_t* e = entry(index);
    // Goes one step at most, as systcnv never makes an alias of an alias. The pointer answered
    // lies in the pool and lasts only until the pool grows or is freed.
    if (e[2] == kAlias) return attrEntrySequence(e[3]);
    return e + 2;
}

int attrMapCount() { return tMap.count; }

void atrib(uint32_t cell, int value) {
    const int index = cellAttr(cell);
    if (termDef().kind == kKindConsole) {
        CrtAttribute(index);
        return;
    }
    tMap.sequence[0] = 0;
    if (TrLevels()[TR_AREA_GUI] >= 11) {
        for (int i = 0; i < tMap.count; ++i) trace(gui(11), "atrib: entry %d at %d\n", i, tMap.offsets[i]);
    }
    // Copied through cattr so that the placeholders take `value` while the stored entry stays
    // unchanged.
    cattr(attrEntrySequence(index), value);
    termOutBuffer(tMap.sequence + 1, tMap.sequence[0]);
}

void attrMapFree() {
    // The swap gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(tMap.pool);
    // The saved mark goes too, or a later attrMapSave(1) would restore a count over an empty pool.
    tMap.count = tMap.used = tMap.savedCount = tMap.savedUsed = 0;
    tMap.sequence[0] = 0;
}
