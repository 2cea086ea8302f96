// Element storage, initial values and global values of a loaded function ('A' stream), the
// trailing data items and the LS cross-reference.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/varslots.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_stamp.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// VARDEF fields: the string value (132), the numeric value, the double-byte value (W39) and the
// translation field.
constexpr int kVardefString = 1;
constexpr int kVardefNumber = 5;
constexpr int kVardefWide = 8;
constexpr int kVardefTranslation = 9;
// Length to which readVardef has the key padded.
constexpr int kVardefKey = 32;
constexpr int kLookupMax = 33;

struct Constant {
    const char* name;
    int16_t value;
};

// The built-in numeric constants, sorted by name in byte order on first use.
const std::vector<std::pair<std::string, int16_t>>& constants() {
    // Built once, on first use, and only read afterwards, so all threads can share it.
    static const std::vector<std::pair<std::string, int16_t>> table = [] {
        static const Constant named[] = {
            {"&#ALIAS", 7}, {"&#@BACK-TAB", 272}, {"&#@CALL-EXIT", 150}, {"&#@CANCEL", 9},
            {"&#@CHKFILE", 8}, {"&#@CISAM", -16}, {"&#@CONT_RPT", 147}, {"&#@CREATE", 2},
            {"&#@DBLSIZE", 72}, {"&#@DECEDT", 103}, {"&#@DECRMS", -5}, {"&#@DECSIZE", 70},
            {"&#@DEFDTFMT", 0}, {"&#@DELETE", 3}, {"&#@DSEL-VT", 262}, {"&#@EMODE", 187},
            {"&#@ERR-CONT", 135}, {"&#@EURCURR", 103}, {"&#@EUROF", 102}, {"&#@FHELPF", 101},
            {"&#@FLDDIM", 999}, {"&#@FLTSIZE", 71}, {"&#@FNKINP", 189}, {"&#@FNSTKBOT", 65},
            {"&#@FNSTKCALL", 73}, {"&#@FNSTKTOP", 72}, {"&#@FTAB", 8}, {"&#@GENSTAT", 134},
            {"&#@GUI-MODE", 136}, {"&#@INSMODE", 188}, {"&#@INTERRUPT", 105},
            {"&#@LANG_DISP", 156}, {"&#@LCTRTF", 370}, {"&#@LOGONB", 100}, {"&#@LSUPDATE", 321},
            {"&#@NO-CR", 115}, {"&#@NO-ECHO", 184}, {"&#@NORESET", 137}, {"&#@NORTNF", 145},
            {"&#@RPAGEF", 275}, {"&#@RTCONT", 113}, {"&#@SCRN-MAP", 170}, {"&#@SEPEF", 177},
            {"&#@SETCRT", 111}, {"&#@SQL-SORT", 346}, {"&#@SUPDETF", 234},
            {"&#@SUPP-CANX", 253}, {"&#@SUPP-COMM", 125}, {"&#@SUPP-CWIN", 159},
            {"&#@SUPP-EXEC", 107}, {"&#@SUPP-EXIT", 317}, {"&#@SUPP_ERR", 97},
            {"&#@TIMEDIFF", 28}, {"&#@UPDNCHILD", 338}, {"&#@UPDPARENT", 339}, {"&#@V14CF", 116},
            {"&#@V22EODCAN", 141}, {"&#@V22RCDLOK", 140}};
        std::vector<std::pair<std::string, int16_t>> rows;
        for (const Constant& c : named) rows.emplace_back(c.name, c.value);
        // Adds "&#@BIT0" to "&#@BIT63", each with its bit number as value.
        for (int bit = 0; bit < 64; ++bit) rows.emplace_back("&#@BIT" + std::to_string(bit), int16_t(bit));
        // lookupConstant searches by halves and needs this order. It is byte order, so "&#@BIT10"
        // comes before "&#@BIT2".
        std::sort(rows.begin(), rows.end());
        return rows;
    }();
    return table;
}

bool lookupConstant(const std::string& name, int16_t* value) {
    const auto& table = constants();
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const auto& row, const std::string& key) { return row.first < key; });
    // lower_bound stops at the first row not below the name, which may be a different name; hence
    // the comparison. On a miss *value is not written.
    if (it == table.end() || it->first != name) return false;
    *value = it->second;
    return true;
}

int32_t systemStorageEnd() {
    GlobalStructure* gs = threadContext().pGS;
    // Rounded up to an even number, 101 to 102, because displacements are kept in units of two
    // bytes. Without a session the result is 0.
    return gs ? (gs->vars.datalen + 1) & ~1 : 0;
}

// The failure of alcb: nextap behind the system variables, the error, the abort jump.
[[noreturn]] void alcbFail(int error) {
    fnl* f = currentFnl();
    // Has to come before levelJump, which does not return. It gives up everything laid out so far.
    if (f && f->datap) f->nextap = f->datap + systemStorageEnd();
    ERRSysError(error, "");
    levelJump(LevelJump::kAbort, 1);
}

// `at` is the next free byte. layElement moves it only after a slot was laid down, and alcb copies
// it to nextap when all is done.
struct Alloc {
    fnl& f;
    char* at;
};

// Records the displacement of `slot` at the position-table write pointer.
void recordDisp(const char* slot) {
    FnSpec& s = fnspec();
    fnl* f = currentFnl();
    if (!s.posnext || !f) return;
    *s.posnext++ = slot ? int32_t((slot - f->datap) / 2) : 0;
}

// Lays down one element slot of descriptor `desc` at a.at. False when it would pass sp.
bool layElement(Alloc& a, uint16_t desc, int elem) {
    // The top four bits of the descriptor are the kind, 0x0800 is a mark, and the low bits are a
    // capacity or, for a blob, its kind. 0x0814 is a marked string of 20 characters.
    const int kind = desc >> 12;
    const bool flagged = (desc & 0x0800) != 0;
    char* at = a.at;
    int size = 0;
    switch (kind) {
    case 0: {
        const int capacity = desc & 0x07FF;
        if (capacity > kShortMax) at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(at) + 7) & ~uintptr_t(7));
        // A short string takes 4 bytes plus its capacity, rounded up to even: 20 gives 24 and 21
        // gives 26. A longer one takes a slot of fixed size, aligned to 8 bytes.
        size = capacity > kShortMax ? kLongSlotSize : ((4 + capacity + 1) & ~1);
        break;
    }
    case 2: size = wideSlotSize(desc & 0xFF); break;
    case 3: {
        int digits = desc & 0xFF;
        if (digits > kNumMaxDigits) {
            trace(kSpecTrace, "alcb: element %d asks %d digits, given %d\n", elem, digits, kNumMaxDigits);
            digits = kNumMaxDigits;
        }
        size = numberSlotSize(digits);
        break;
    }
    // The length of the header that initBlobHdr writes.
    case 4: size = 8; break;
    // An unknown kind takes no storage, but it still writes a 0 displacement. Without that entry,
    // the displacements of all later elements would land one position too early.
    default: recordDisp(nullptr); return true;
    }
    // Checked before anything is written, so on false the work area, a.at and the position table
    // are unchanged. A slot that ends exactly at sp still fits.
    if (at + size > a.f.sp) return false;
    switch (kind) {
    case 0: {
        auto* cursor = reinterpret_cast<unsigned char*>(at);
        ZMStrLayoutSlot(&cursor, desc & 0x07FF, 0);
        break;
    }
    case 2:
    case 3: {
        // alcwvar and alcnumvar allocate at the level's own pointers. These are aimed at this slot
        // for the call and put back afterwards, so the level's allocation state is not disturbed.
        char* savedAlcp = a.f.varalcp;
        int32_t* savedVoff = a.f.voffp;
        a.f.varalcp = at;
        a.f.voffp = nullptr;
        if (kind == 2) alcwvar(desc & 0xFF, 0);
        else alcnumvar(std::min(desc & 0xFF, kNumMaxDigits), 0);
        a.f.varalcp = savedAlcp;
        a.f.voffp = savedVoff;
        break;
    }
    case 4: initBlobHdr(desc & 0xFF, flagged, reinterpret_cast<unsigned char*>(at)); break;
    }
    // Comes after the switch because the slot's header is only written there.
    if (flagged) reinterpret_cast<unsigned char*>(at)[1] |= 0x80;
    recordDisp(at);
    // Counts from the aligned address, so any padding before a long string is passed over as well.
    a.at = at + size;
    return true;
}

// Reads and drops n bytes.
void drop(int n) {
    if (n > 0) GfsSkip(n);
}

// One initial value for the slot of position `pos`.
void initialValue(int32_t pos) {
    const FnSpec& s = fnspec();
    fnl& f = *currentFnl();
    const int32_t p = mapGenPos(pos);
    // Only the function's own elements may have values here. With 100 system elements and 20 of
    // its own, positions 101 to 120 are accepted.
    if (p <= s.nselem || p > s.nselem + s.nelem) {
        specDamaged("initial values");
        return;
    }
    const int32_t disp = GetDispFromPos(p);
    unsigned char* slot = disp > 0 ? specSlotAt(f, disp, 4) : nullptr;
    // Length of the value in bytes. Every path below must consume exactly this many, or the next
    // position would be read from the middle of a value.
    const int g = GfsGetByte();
    if (errorFlag()) return;
    // An element without storage (or a long value) keeps nothing: the value is read and dropped.
    if (!slot || (slot[0] & 0x04)) {
        drop(g);
        return;
    }
    // Sets status bits only; the kind in the low two bits of the first byte stays intact for the
    // switch below.
    slot[0] |= 0x20;
    slot[1] |= 0x48;
    switch (slot[0] & 3) {
    case 2: {
        auto* w = reinterpret_cast<ZMWStr*>(slot + 2);
        // Length in double-byte units, cut to the slot. With 10 bytes for a capacity of 3, 6 bytes
        // are stored and 4 dropped; an odd last byte is dropped too.
        const int n = std::min(g / 2, wstrCapacity(w));
        GfsGetBytes(slot + 4, 2 * n);
        drop(g - 2 * n);
        wstrSetLength(w, n);
        break;
    }
    case 3: {
        auto* target = reinterpret_cast<ZMNum*>(slot + 2);
        unsigned char value[kNumDigits + (kNumMaxDigits + 1) / 2] = {};
        const int n = std::min(g, int(sizeof value));
        GfsGetBytes(value, n);
        drop(g - n);
        // The capacity is that of this buffer, whatever the stream said, and the count is cut to
        // match. This keeps the digit loop and ZMNumMove inside the buffer.
        value[kNumCapacity] = kNumMaxDigits;
        if (value[kNumCount] > kNumMaxDigits) value[kNumCount] = kNumMaxDigits;
        auto* source = reinterpret_cast<ZMNum*>(value);
        // Clears the digit places behind the count, so that leftovers from the stream do not stay
        // in the number.
        for (int i = numCount(source); i < 2 * numDigitBytes(kNumMaxDigits); ++i) numSetDigit(source, i, 0);
        if (numCount(source) == 0) ZMNumSetZero(source);
        ZMNumMove(target, source);
        break;
    }
    default: {
        ZMStr* str = ZMStrOfSlot(slot);
        // A long string has its text allocated on first need. If that fails, the value is dropped
        // from the stream and the load goes on without it.
        if (strIsLong(str) && !strText(str) && ZMStrAllocLong(slot) != 0) {
            drop(g);
            return;
        }
        const int n = std::min(g, strCapacity(str));
        char* text = strText(str);
        GfsGetBytes(text, n);
        drop(g - n);
        strSetLength(str, n);
        fixWordOrder(reinterpret_cast<unsigned char*>(text), n);
        break;
    }
    }
}

// ---- global values ----------------------------------------------------------------------------

enum ValueKind { kString = 0, kWide = 2, kNumber = 3 };

// One value on its way from its source to a slot. `kind` uses the numbers of the descriptor's top
// four bits and decides which member is stored; an environment value passes through `text` first,
// even when it ends up as units or a number.
struct GlobalValue {
    int kind = kString;
    std::string text;             // string, or the environment text
    std::vector<uint16_t> units;  // double-byte
    unsigned char number[kNumDigits + (kNumMaxDigits + 1) / 2] = {};
};

// Reads VARDEF by key `name` (blank-padded); true when found.
bool readVardef(FCB* fcb, const std::string& name, bool alternate) {
    rcb* alt = alternate ? fcb->rcb.altrcb : nullptr;
    // Without an alternate file this counts as not found, and the caller goes on to the regular
    // one.
    if (alternate && !alt) return false;
    rcb saved{};
    if (alt) {
        // The read works on the FCB's own rcb, so the alternate one takes its place for the call.
        // Afterwards its updated state is copied back to *alt before the regular rcb returns; in
        // the other order the state of the alternate file would be lost.
        saved = fcb->rcb;
        fcb->rcb = *alt;
    }
    repoSetKey(fcb, name.c_str(), kVardefKey);
    const int n = dioRead(0);
    if (alt) {
        *alt = fcb->rcb;
        fcb->rcb = saved;
    }
    return n >= 0;
}

// Replaces the first four characters with '&': "C001RATE" gives "&RATE". Names shorter than four
// have no second form.
std::string secondForm(const std::string& lookup) {
    if (lookup.size() < 4) return std::string();
    return "&" + lookup.substr(4);
}

// Tries the alternate file with both forms of the name, then the regular file with both, and stops
// at the first hit. The record of that hit stays in the FCB, where loadGlobal picks up its fields.
bool findInVardef(FCB* fcb, const std::string& lookup, bool prefixed) {
    const FnSpec& s = fnspec();
    FileLayerState& files = fileLayer();
    const bool alternates = s.altDefs && files.alternatesActive;
    const std::string second = prefixed ? secondForm(lookup) : std::string();
    bool found = false;
    if (alternates) {
        found = readVardef(fcb, lookup, true) || (!second.empty() && readVardef(fcb, second, true));
    }
    if (!found) found = readVardef(fcb, lookup, false) || (!second.empty() && readVardef(fcb, second, false));
    return found;
}

// Loads one global value into the slot at a.at; false when the allocation passed sp.
bool loadGlobal(Alloc& a, FCB* vardef) {
    FnSpec& s = fnspec();
    const uint16_t desc = GfsGetWord();
    const int nameLength = GfsGetByte();
    // A length byte is at most 255, so the name always fits with a zero behind it.
    char raw[256] = {};
    GfsGetBytes(raw, nameLength);
    // True although nothing was loaded: false is kept for lack of space, and alcb sees the stream
    // error through the error flag.
    if (errorFlag()) return true;
    std::string name(raw, size_t(nameLength));
    // Names that do not start with '&' are looked up with the company value in front of them.
    const bool prefixed = name.empty() || name[0] != '&';
    std::string lookup = name;
    if (prefixed) {
        const ZMStr* comp = sysVarStr(SV_COMP);
        lookup = (comp ? std::string(strText(comp), size_t(strLength(comp))) : std::string()) + name;
    }
    // Cut before any search, so constants, environment names and VARDEF all see the same shortened
    // name.
    if (lookup.size() > kLookupMax) lookup.resize(kLookupMax);

    GlobalValue v;
    v.kind = desc >> 12;
    if (v.kind != kWide && v.kind != kNumber) v.kind = kString;
    int16_t constant = 0;
    bool tagged = false;
    if (lookupConstant(lookup, &constant)) {
        // A built-in constant is a number whatever kind the descriptor asked for: "&#@DELETE"
        // becomes the number 3.
        v.kind = kNumber;
        itoN(constant, reinterpret_cast<ZMNum*>(numInit(v.number, kNumMaxDigits)));
    } else if (lookup.size() > 4 && lookup[0] == '&' && lookup[2] == '@' && lookup[3] == '~') {
        // The name after the four-character prefix, so "&#@~PATH" asks for PATH. The configuration
        // comes first, then the user's environment, then the process; if none has it, the text is
        // empty.
        const std::string env = lookup.substr(4);
        const char* value = getEnvConfigValue(env.c_str());
        if (!value) value = getUserEnvValue(env.c_str());
        if (!value) value = getenv(env.c_str());
        v.text = value ? value : "";
        if (v.kind == kWide) {
            // Each byte becomes one unit. The unsigned type keeps 0xE9 as 0x00E9 instead of
            // extending its sign.
            for (unsigned char c : v.text) v.units.push_back(c);
        } else if (v.kind == kNumber) {
            ZMStrBuffer<250> text;
            // Cut to 250 characters, the size of the buffer, before the conversion.
            ZMStrAssignN(text.get(), v.text.data(), int(std::min<size_t>(v.text.size(), 250)));
            stoN(text.get(), numInit(v.number, kNumMaxDigits));
        }
    } else {
        if (!vardef || !findInVardef(vardef, lookup, prefixed)) {
            // Reported, but not a load error: the load goes on without this global.
            const SpecFlags before = specFlags();
            ERRSysError(13, {lookup.c_str()});
            setSpecFlags(before);
            // Leaves before the capacity table and the slot are touched, so the element keeps the
            // displacement it already had.
            return true;
        }
        if (v.kind == kString) {
            const std::string translation = repoFieldText(vardef, kVardefTranslation);
            v.text = repoFieldText(vardef, kVardefString);
            // The text is to be translated when this field is filled and does not start with 'N'.
            tagged = !translation.empty() && translation[0] != 'N';
        } else if (v.kind == kWide) {
            unsigned char* slot = repoFieldSlot(vardef, kVardefWide);
            auto* w = slot ? reinterpret_cast<ZMWStr*>(slot + 2) : nullptr;
            for (int i = 0; w && i < wstrLength(w); ++i) v.units.push_back(wstrUnit(w, i));
        } else {
            unsigned char* slot = repoFieldSlot(vardef, kVardefNumber);
            ZMNum* number = numInit(v.number, kNumMaxDigits);
            // A slot that does not hold a number is ignored, and the value stays as numInit left
            // it.
            if (slot && (slot[0] & 3) == 3) ZMNumMove(number, reinterpret_cast<ZMNum*>(slot + 2));
        }
    }
    // A tagged text is translated; a non-empty translation replaces the text and its capacity.
    if (tagged) {
        const BaseNeighbours& nb = baseNeighbours();
        // Leaves 17 bytes beyond the text for what tagLiteral adds and for the closing zero.
        std::vector<char> out(v.text.size() + 17);
        const int n = nb.tagLiteral(out.data(), v.text.data(), int(v.text.size()));
        out[size_t(std::max(0, n))] = 0;
        const char* translated = nb.translateLiteral(out.data());
        if (translated && *translated) v.text = translated;
    }
    int capacity = 0;
    switch (v.kind) {
    case kNumber: capacity = numCount(reinterpret_cast<ZMNum*>(v.number)); break;
    case kWide: capacity = int(v.units.size()); break;
    default: capacity = int(v.text.size()); break;
    }
    // Globals always get a short slot; longer text is cut when it is stored below.
    if (capacity > kShortMax) capacity = kShortMax;
    if (!s.resvnext || s.resvnext >= s.resvtab + s.resvsiz) {
        specDamaged("global-capacity table");
        return true;
    }
    *s.resvnext++ = uint8_t(capacity);
    // The slot: a number of at least one digit, a string or double-byte string of its length.
    const uint16_t slotDesc = uint16_t(v.kind << 12 | (v.kind == kNumber ? std::max(capacity, 1) : capacity));
    // Kept because layElement moves a.at on. It is also the exact start of the slot, since a
    // capacity of at most kShortMax never causes alignment.
    char* start = a.at;
    // Also writes the new displacement, through the table pointer that alcb set to this element.
    if (!layElement(a, slotDesc, 0)) return false;
    auto* slot = reinterpret_cast<unsigned char*>(start);
    slot[0] |= 0x20;
    slot[1] |= 0x40;
    if (v.kind == kNumber) {
        ZMNumMove(reinterpret_cast<ZMNum*>(slot + 2), reinterpret_cast<ZMNum*>(v.number));
    } else if (v.kind == kWide) {
        auto* w = reinterpret_cast<ZMWStr*>(slot + 2);
        const int n = std::min(int(v.units.size()), wstrCapacity(w));
        for (int i = 0; i < n; ++i) wstrSetUnit(w, i, v.units[size_t(i)]);
        wstrSetLength(w, n);
    } else {
        ZMStrAssignN(ZMStrOfSlot(slot), v.text.data(), capacity);
    }
    return true;
}

}  // namespace

unsigned char* initBlobHdr(int kind, int mark, unsigned char* position) {
    // The 0x04 bit is the one initialValue tests, so an initial value for a blob is read and
    // dropped.
    position[0] = 0x04;
    position[1] = mark ? 128 : 0;
    position[2] = 0;
    position[3] = 0;
    position[4] = 0;
    position[5] = uint8_t(kind);
    position[6] = 0;
    position[7] = 0;
    return position + 8;
}

// Frees the element area in one step by moving nextap back behind the system variables. The slots
// themselves are not cleared.
void rstwrk() {
    fnl* f = currentFnl();
    if (!f || !f->datap) return;
    f->nextap = f->datap + systemStorageEnd();
}

// Builds the function's element storage from the 'A' stream in three passes that must follow the
// stream's order: a descriptor for each element, then initial values, then global values. Slots
// are laid from nextap upwards, and the position table records where each one is. Running out of
// space or failing to read a descriptor ends in alcbFail, which does not return; damaged values
// only stop the pass.
void alcb() {
    FnSpec& s = fnspec();
    fnl& f = *currentFnl();
    // VARDEF takes the file number after the function's own files.
    const int savedNelem = s.nelem;
    // Raised just for the call that takes the file number and restored right after it, because the
    // loops below count only the function's own elements.
    s.nelem += s.nselem;
    FCB* vardef = alcfiVARDEF() ? f.fcbp : nullptr;
    s.nelem = savedNelem;
    // Skips the entries of the system elements. Element 1 thus fills index nselem, which is
    // position nselem + 1.
    s.posnext = s.postab ? s.postab + s.nselem : nullptr;
    Alloc a{f, f.nextap};
    for (int e = 1; e <= s.nelem; ++e) {
        const uint16_t desc = GfsGetWord();
        // The value alone proves nothing: without the error flag, 0xFFFF is treated as a
        // descriptor of an unknown kind and gets displacement 0.
        if (desc == 0xFFFF && errorFlag()) {
            trace(kSpecTrace, "alcb: genfile 'A' record read error during buffer alloc; nelem %d, current elem %d\n",
                  s.nelem, e);
            alcbFail(0);
        }
        if (!layElement(a, desc, e) || a.at > f.sp) {
            trace(kSpecTrace, "alcb: out of memory during buffer alloc; nelem %d, current elem %d\n", s.nelem, e);
            alcbFail(903);
        }
    }
    // Initial values, until position 0 or -1.
    for (;;) {
        const int32_t pos = GfsGetLong();
        // -1 ends the list as well as 0, and the error flag is tested so that a failed read is not
        // taken for a position.
        if (pos == 0 || pos == -1 || errorFlag()) break;
        initialValue(pos);
        if (errorFlag()) break;
    }
    // Global values, until position 0.
    while (!errorFlag()) {
        const int32_t pos = GfsGetLong();
        if (pos == 0 || errorFlag()) break;
        const int32_t p = mapGenPos(pos);
        if (p <= s.nselem || p > s.nselem + s.nelem) {
            specDamaged("global values");
            break;
        }
        // Aims the table pointer at this one element, so that layElement replaces its displacement
        // with that of the new slot. Position 101 is index 100.
        s.posnext = s.postab + (p - 1);
        if (!loadGlobal(a, vardef) || a.at > f.sp) {
            trace(kSpecTrace, "alcb: out of memory during global values; nelem %d\n", s.nelem);
            alcbFail(903);
        }
    }
    // From here on recordDisp writes nothing until the pointer is set again.
    s.posnext = nullptr;
    if (vardef) dconrcb(&vardef->rcb);
    // The space counts as taken only from this point; until now the level's nextap was unchanged.
    f.nextap = a.at;
}

// ---- data items and the LS cross-reference -----------------------------------------------------

void ReadARecData(ARecPresence* presence) {
    // Nothing is read if an error is already pending, so the clearing below cannot hide an earlier
    // failure.
    if (errorFlag()) return;
    GlobalStructure* gs = threadContext().pGS;
    // Saved because the items are optional: a stream that ends here is no failure, so both the
    // error flag and this mark are put back.
    const int32_t readFailed = gs ? gs->genfileReadFailed : 0;
    FnSpec& s = fnspec();
    for (;;) {
        const uint16_t id = GfsGetWord();
        if (errorFlag()) {
            setErrorFlag(false);
            if (gs) gs->genfileReadFailed = readFailed;
            return;
        }
        if (id == 0) return;
        if (id > 7) {
            trace(kSpecTrace, "ReadARecData > Bad data id: %d\n", id);
            continue;
        }
        const uint16_t value = GfsGetWord();
        if (errorFlag()) {
            setErrorFlag(false);
            if (gs) gs->genfileReadFailed = readFailed;
            return;
        }
        switch (id) {
        case 1:
            // Only ever raises the capacity: with 10 held, 4 changes nothing and 25 replaces it.
            if (value != 0) s.objItemCapacity = std::max<int32_t>(s.objItemCapacity, value);
            break;
        case 2: s.oaeCount = value; break;
        // Only the value 1 has an effect; others do not clear the bit.
        case 3: if (value == 1) s.fnkindopt |= 0x80; break;
        case 4: s.propCount = value; break;
        case 5: presence->z = value == 1; break;
        case 6: presence->y = value == 1; break;
        case 7: presence->o = value == 1; break;
        }
    }
}

void readLsCrossRef() {
    FnSpec& s = fnspec();
    if (s.nls == 0 || !s.lstab) return;
    // Room for 255 logical screens at two bytes each.
    unsigned char bytes[2 * 255];
    const SpecFlags before = specFlags();
    // Everything is read before the table is touched, so a short stream cannot leave it half
    // replaced.
    const int n = GfsGetBytes(bytes, 2 * s.nls);
    // A stream that ends inside the cross-reference keeps the LS bytes of the header.
    if (n != 2 * s.nls || errorFlag()) {
        setSpecFlags(before);
        return;
    }
    // High byte first: 0x01 0x02 gives 258. Entries run from 1 to nls, so index 0 is not written
    // and the table must hold nls + 1 entries.
    for (int i = 1; i <= s.nls; ++i) s.lstab[i] = uint16_t(bytes[2 * i - 2] << 8 | bytes[2 * i - 1]);
}
