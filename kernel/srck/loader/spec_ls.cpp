// The logical screens and field specifications of a loaded function (spec_ls.h).
#include "kernel/srck/loader/spec_ls.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/varslots.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_files.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/loader/upcalls.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Three per-thread values carry state between the steps of a load. The tag index is emptied by
// loadFieldSpecs and built by markTagIndex. The current LS number and its flag copy change
// together, in setls alone, which also points the fnl's lsspec at the same control block. A load
// on one thread therefore never disturbs the current LS of another.
thread_local std::vector<TagEntry> tags;
thread_local int currentLsNumber = 0;
thread_local uint8_t currentFlags[6] = {};

// Rounds up to the next multiple of 8 and leaves an aligned pointer alone: 0x1001 becomes 0x1008,
// 0x1008 stays. It does not check the area's end; the following take does.
char* align8(char* p) { return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7)); }
char* align2(char* p) { return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 1) & ~uintptr_t(1)); }

// Room in the spec area for `bytes` at the allocation point; damaged genfile counts can ask for
// more than the area holds.
bool room(int64_t bytes) {
    const FnSpec& s = fnspec();
    const fnl* f = currentFnl();
    // The spec area ends where the data area begins, at datap. Aligning specalcp beforehand may
    // already have pushed it past datap, so that is tested before the difference is used.
    if (!f || s.specalcp > f->datap || bytes > f->datap - s.specalcp) {
        ERRSysError(903, "");
        setErrorFlag(true);
        return false;
    }
    return true;
}

// Takes `bytes` at the allocation point (zeroed); null when the area is full.
char* take(int64_t bytes) {
    // No alignment happens here: a caller that needs it moves specalcp first. Two calls in a row
    // without aligning give adjoining blocks, which the report control texts and break-key parts
    // rely on. A request for 0 bytes yields the allocation point itself, not null.
    if (!room(bytes)) return nullptr;
    FnSpec& s = fnspec();
    char* at = s.specalcp;
    memset(at, 0, size_t(bytes));
    s.specalcp += bytes;
    return at;
}

// Offsets count 16-bit words from lstab, so p must lie an even number of bytes behind it, or the
// half word is lost. A record 0x120 bytes behind the table gives 0x90, and readers multiply by 2
// to get back to it.
uint16_t wordsFromLsTable(const char* p) {
    return uint16_t((p - reinterpret_cast<const char*>(fnspec().lstab)) / 2);
}

// A position chain from the stream: a 32-bit word, a second when bit 31 is set; translated.
// A second word with bit 31 set of its own (a damaged stream) lets the translation run on to the
// terminator: it lands in a third word that is not kept.
void readChain(uint32_t out[2]) {
    // The third word is preset to the terminator 0x80000000, so a two-word chain is closed without
    // further work; a one-word chain gets its terminator in the second place below.
    uint32_t src[3] = {0, 0, 0x80000000u};
    src[0] = uint32_t(GfsGetLong());
    if (src[0] & 0x80000000u) src[1] = uint32_t(GfsGetLong());
    out[0] = out[1] = 0;
    // A zero first word is an empty chain: nothing more is read and the result stays 0, 0 without
    // a translation.
    if (src[0] == 0) return;
    if (!(src[0] & 0x80000000u)) src[1] = 0x80000000u;
    uint32_t translated[3] = {0, 0, 0};
    GetDispList(src, translated);
    out[0] = translated[0];
    out[1] = translated[1];
}

// The data-area slot of a translated reference word (16-bit words from datap), or null.
unsigned char* slotOfRef(uint32_t ref, int bytes) {
    const fnl* f = currentFnl();
    if (!f || (ref & 0x80000000u)) return nullptr;
    return specSlotAt(*f, int32_t(ref), bytes);
}

// The capacity of an element in characters: a string's capacity, a number's (digits + 1) / 2 + 2.
int capacityOf(uint32_t ref) {
    const unsigned char* slot = slotOfRef(ref, 4);
    if (!slot) return 0;
    // The low two bits of the slot's first byte tell the kinds apart, 3 for a number and 0 for a
    // string. A number of 12 digits counts as (12 + 1) / 2 + 2 = 8 characters, one of 20 digits as
    // 12.
    if ((slot[0] & 3) == 3) return (slot[2 + zmlayout::kNumCapacity] + 1) / 2 + 2;
    if ((slot[0] & 3) == 0) return zmlayout::strCapacity(reinterpret_cast<const ZMStr*>(slot + zmlayout::kSlotString));
    return 0;
}

// A slot of `size` bytes laid down at `at` (at or behind nextap) by `lay`; nextap moves behind
// it. False (error 903) when it would reach sp.
template <class Lay>
bool placeSlot(char* at, int size, Lay lay) {
    fnl* f = currentFnl();
    if (at + size > f->sp) {
        ERRSysError(903, "");
        setErrorFlag(true);
        return false;
    }
    // The allocators called by lay work at varalcp, so it is pointed at the chosen place for the
    // call and put back afterwards. voffp is null meanwhile and is restored too. Only nextap keeps
    // the advance.
    char* saved = f->varalcp;
    int32_t* savedOff = f->voffp;
    f->varalcp = at;
    f->voffp = nullptr;
    lay();
    f->varalcp = saved;
    f->voffp = savedOff;
    f->nextap = at + size;
    return true;
}

// A string element of `capacity` at nextap; its displacement + 1, 0 when it does not fit.
int32_t layString(int capacity) {
    fnl* f = currentFnl();
    // Callers may ask for 0 or for more than 250; the slot size and the allocation both use the
    // clamped value, so they agree.
    capacity = std::clamp(capacity, 1, 250);
    char* at = align2(f->nextap);
    if (!placeSlot(at, stringSlotSize(capacity), [&] { alcstrvar(capacity, 0); })) return 0;
    // The displacement counts 16-bit words from datap. One is added so that 0 stays free to mean
    // failure: a slot 400 bytes in gives 201.
    return int32_t((at - f->datap) / 2) + 1;
}

// A number element of `digits` at nextap (4-aligned); its displacement, -1 when it does not fit.
int32_t layNumber(int digits) {
    fnl* f = currentFnl();
    char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(f->nextap) + 3) & ~uintptr_t(3));
    if (!placeSlot(at, numberSlotSize(digits), [&] { alcnumvar(digits, 0); })) return -1;
    // Unlike layString this is the plain displacement, with -1 for failure. totals adds the 1
    // itself before storing it, while setcba stores the plain value in lrcdsp.
    return int32_t((at - f->datap) / 2);
}

// Falls back to 80 columns, and screenHeight to 24 rows, when there is no global structure or the
// terminal definition gives no positive size.
int screenWidth() {
    GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.columns > 0 ? gs->term.columns : 80;
}
int screenHeight() {
    GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.rows > 0 ? gs->term.rows : 24;
}

// Keeps a window on the screen and sets the border and the geometry flags.
void placeWindow(Lscb& cb) {
    const int width = screenWidth(), height = screenHeight();
    trace(kSpecTrace, "gtspec: wsxy %d,%d, wexy %d,%d, LS border %d,%d - %d,%d\n", cb.wsx, cb.wsy, cb.wex, cb.wey,
          cb.bsx, cb.bsy, cb.bex, cb.bey);
    if (cb.wsx != 0 || cb.wsy != 0) {
        // An end row of 0, or one equal to the start row, means that the window reaches down to
        // the last screen row.
        if (cb.wey == 0 || cb.wey == cb.wsy) cb.wey = int16_t(height);
        // A window that sticks out is shifted left by the excess, keeping its width while the
        // start stays at 1 or more. On 80 columns, 20 to 90 becomes 10 to 80. The rows below are
        // handled the same way.
        if (cb.wex > width) {
            cb.wsx = int16_t(std::max(1, cb.wsx - (cb.wex - width)));
            cb.wex = int16_t(width);
        }
        if (cb.wey > height) {
            cb.wsy = int16_t(std::max(1, cb.wsy - (cb.wey - height)));
            cb.wey = int16_t(height);
        }
        // The border takes the corrected 1-based corners, so it must be copied before the window
        // start is lowered to count from 0.
        cb.bsx = cb.wsx;
        cb.bsy = cb.wsy;
        cb.bex = cb.wex;
        cb.bey = cb.wey;
        // Noted before the decrement, because a window starting in row 1 has wsy 0 afterwards and
        // its row would look unset. kLsPlaced is tested after the decrement, so a start in column
        // 1 does not set it.
        const bool rowSet = cb.wsy != 0;
        if (cb.wsx > 0) --cb.wsx;
        if (cb.wsy > 0) --cb.wsy;
        cb.window = 1;
        if (cb.wsx > 0) cb.geometry |= kLsPlaced;
        if (cb.wex < width || cb.wex < 0) cb.geometry |= kLsShortRight;
        if (cb.wey < height || cb.wey < 0) cb.geometry |= kLsShortBottom;
        if (rowSet) cb.geometry |= kLsRowSet;
    } else {
        // Without a window start the border defaults to the whole screen; an end that is 0 or lies
        // before its start is replaced by the screen's edge.
        if (cb.bsx == 0) cb.bsx = 1;
        if (cb.bsy == 0) cb.bsy = 1;
        if (cb.bex == 0 || cb.bex < cb.bsx) cb.bex = int16_t(width);
        if (cb.bey == 0 || cb.bey < cb.bsy) cb.bey = int16_t(height);
    }
}

// A length-prefixed text kept in the spec area (16- or 8-bit length); its offset from the LS
// table, 0 when the area is full.
uint16_t keepText(int length, bool wide) {
    FnSpec& s = fnspec();
    // The result is an offset in words, so the length prefix has to start on an even address. Room
    // is taken for the prefix and the text alone, with no terminator, and readers must go by the
    // length.
    s.specalcp = align2(s.specalcp);
    char* at = take((wide ? 2 : 1) + length);
    if (!at) return 0;
    if (wide) {
        const uint16_t n = uint16_t(length);
        memcpy(at, &n, 2);
    } else {
        at[0] = char(length);
    }
    GfsGetBytes(at + (wide ? 2 : 1), length);
    return wordsFromLsTable(at);
}

// Reads records until the byte 255, then writes a table of their word offsets for setcba. The
// records vary in length because a text may follow each, so they can be reached only through that
// table. Returns -1 on a read error, a full area or more than 255 records.
int reportControls(Lscb& cb) {
    FnSpec& s = fnspec();
    const SpecLoaderNeighbours& nb = specLoaderNeighbours();
    std::vector<uint16_t> offsets;
    for (;;) {
        // This byte serves two purposes: 255 ends the list, any other value is already the flags
        // of the next record.
        const int first = GfsGetByte();
        if (errorFlag()) return -1;
        if (first == 255) break;
        s.specalcp = align8(s.specalcp);
        auto* e = reinterpret_cast<RptCtl*>(take(sizeof(RptCtl)));
        if (!e) return -1;
        e->flags = uint8_t(first);
        e->format = uint8_t(GfsGetByte());
        readChain(e->pos);
        e->spos = uint8_t(GfsGetByte());
        e->epos = uint8_t(GfsGetByte());
        e->value = GfsGetWord();
        e->bytes[0] = uint8_t(GfsGetByte());
        e->bytes[1] = uint8_t(GfsGetByte());
        e->values[0] = GfsGetWord();
        e->values[1] = GfsGetWord();
        e->byte1 = uint8_t(GfsGetByte());
        if (s.rev_no >= 2) e->byte2 = uint8_t(GfsGetByte());
        e->hasText = uint8_t(GfsGetByte());
        if (e->hasText) {
            const int n = GfsGetByte();
            if (errorFlag()) return -1;
            std::string text(size_t(n), '\0');
            GfsGetBytes(text.data(), n);
            const char* translated = baseNeighbours().translateLiteral(text.c_str());
            // An empty or null translation leaves the original text in place.
            if (translated && *translated) text = translated;
            // The translation may be longer than the text read, and its length is kept in one
            // byte, so it is cut to 255 characters before room is taken.
            text.resize(std::min<size_t>(text.size(), 255));
            // No alignment comes between the record and this block, so the text stands directly
            // behind its RptCtl. The next record is aligned again at the top of the loop.
            char* t = take(int64_t(text.size()));
            if (!t && !text.empty()) return -1;
            memcpy(t, text.data(), text.size());
            e->textLength = uint8_t(text.size());
        }
        offsets.push_back(wordsFromLsTable(reinterpret_cast<char*>(e)));
        if (offsets.size() > 255) {
            specDamaged("report controls");
            return -1;
        }
    }
    s.specalcp = align2(s.specalcp);
    // One word more than there are records: the count follows the offsets. Three records give four
    // words, the last holding 3.
    char* index = take(2 * int64_t(offsets.size() + 1));
    if (!index) return -1;
    for (size_t i = 0; i < offsets.size(); ++i) memcpy(index + 2 * i, &offsets[i], 2);
    const uint16_t count = uint16_t(offsets.size());
    memcpy(index + 2 * offsets.size(), &count, 2);
    cb.rptIndexOff = wordsFromLsTable(index);
    // Replaces the count that loadLsRecord took over from alcf with the number of records really
    // read, which is also the length of the index table.
    cb.nrptctl = uint8_t(offsets.size());
    (void)nb;
    return errorFlag() ? -1 : 0;
}

// Keeps three blocks for a screen LS, in stream order: the key entries, their names and their
// usage texts. Each is recorded in the control block as a word offset, with a count or a byte size
// beside it.
int functionKeys(Lscb& cb, int ls) {
    FnSpec& s = fnspec();
    const int k = GfsGetByte();
    if (errorFlag()) return -1;
    if (k) trace(kSpecTrace, "gtspec: ls %d, loading %d fnkeys\n", ls, k);
    else trace(kSpecTrace, "gtspec: ls %d, no fnkeys defined\n", ls);
    s.specalcp = align2(s.specalcp);
    // An entry takes six bytes: two single bytes, a 16-bit word, one more byte, and a last byte
    // that is not read and stays zero. Since 6 * k is even, the names behind the entries need no
    // new alignment.
    char* keys = take(6 * int64_t(k));
    if (!keys && k) return -1;
    for (int i = 0; i < k; ++i) {
        unsigned char* e = reinterpret_cast<unsigned char*>(keys + 6 * i);
        e[0] = uint8_t(GfsGetByte());
        e[1] = uint8_t(GfsGetByte());
        const uint16_t v = GfsGetWord();
        memcpy(e + 2, &v, 2);
        e[4] = uint8_t(GfsGetByte());
    }
    cb.fnkeyOff = wordsFromLsTable(keys ? keys : s.specalcp);
    cb.nfnkeys = uint8_t(k);
    const uint16_t names = GfsGetWord();
    trace(kSpecTrace, "gtspec: ls %d fnkey names size %d\n", ls, names);
    char* n = take(names);
    if (!n && names) return -1;
    GfsGetBytes(n, names);
    cb.fnkeyNamesOff = wordsFromLsTable(n ? n : s.specalcp);
    cb.fnkeyNamesSize = names;
    // The names may have an odd size, and the usage block is addressed by a word offset as well.
    s.specalcp = align2(s.specalcp);
    const uint16_t usage = GfsGetWord();
    trace(kSpecTrace, "gtspec: ls %d fnkey usage size %d\n", ls, usage);
    char* u = take(usage);
    if (!u && usage) return -1;
    GfsGetBytes(u, usage);
    cb.fnkeyUsageOff = wordsFromLsTable(u ? u : s.specalcp);
    cb.fnkeyUsageSize = usage;
    return errorFlag() ? -1 : 0;
}

// Lays down an RptCb in the spec area with the break-key parts packed behind it, and the string
// for the whole break key in the data area. Each part is its one- or two-word reference plus a
// word saying which characters of that string it fills. setcba walks the parts later to place the
// report controls.
int reportControlBlock(Lscb& cb) {
    FnSpec& s = fnspec();
    s.specalcp = align8(s.specalcp);
    auto* rcb = reinterpret_cast<RptCb*>(take(sizeof(RptCb)));
    if (!rcb) return -1;
    cb.rcbOff = wordsFromLsTable(reinterpret_cast<char*>(rcb));
    rcb->bytes[0] = uint8_t(GfsGetByte());
    rcb->bytes[1] = uint8_t(GfsGetByte());
    rcb->value = GfsGetWord();
    rcb->strDisp = layString(s.rptStrCap);
    if (errorFlag()) return -1;
    // Positions count from 1 and the first part begins at 2. Parts of 5 and 8 characters thus
    // occupy 2 to 6 and 7 to 14.
    int start = 2;
    for (;;) {
        uint32_t src[3] = {uint32_t(GfsGetLong()), 0, 0x80000000u};
        if (errorFlag()) return -1;
        if (src[0] == 0) break;
        if (src[0] & 0x80000000u) src[1] = uint32_t(GfsGetLong());
        else src[1] = 0x80000000u;
        // Twelve bytes are the largest part, two reference words and the place word. Checking them
        // here is why the take below is used without a null test.
        if (!room(12)) return -1;
        uint32_t out[3] = {0, 0, 0};  // a second word with bit 31 runs on to the terminator
        GetDispList(src, out);
        const int words = (src[0] & 0x80000000u) ? 2 : 1;
        const int length = capacityOf(out[0]);
        const int end = start + length - 1;
        // The end has to lie within the string's capacity, and nparts is a single byte, so a 256th
        // part would wrap it to 0.
        if (end > s.rptStrCap || rcb->nparts == 255) {
            specDamaged("break-key parts");
            return -1;
        }
        char* at = take(4 * (words + 1));
        memcpy(at, out, size_t(4 * words));
        // Start in the second byte, end in the lowest: characters 2 to 6 give 0x0206. setcba gets
        // the start back with a shift by 8.
        const uint32_t place = uint32_t(start << 8 | end);
        memcpy(at + 4 * words, &place, 4);
        ++rcb->nparts;
        start = end + 1;
    }
    rcb->last = uint8_t(GfsGetByte());
    // nparts is complete only here, so this test has to follow the loop.
    if (!s.nonScreen && (cb.flags[0] & 0x08) && rcb->nparts) cb.rptInUse = 1;
    return errorFlag() ? -1 : 0;
}

// Null when the function keeps no field blocks, so callers must test it. Fields count from 1, the
// blocks from 0.
PRP_CB* fieldGui(int n) {
    const FnSpec& s = fnspec();
    if (s.noFields) return nullptr;
    return prpBlock(n - 1);
}

// A field's GUI object type, as the generator took its property values by it.
uint8_t typeCode(char letter) { return uint8_t(genFieldObjType(letter)); }

// Pairs a bit of a block's flags with the property id that oneField hands to prpBitMaskSet when
// that bit is still clear.
struct FlagProperty {
    uint32_t flag;
    int id;
};
constexpr FlagProperty kFlagProperties[] = {
    {0x1, 9},      {0x2, 11},      {0x4, 14},       {0x8, 7},        {0x10, 8},       {0x20, 12},
    {0x10000, 13}, {0x20000, 6},   {0x40000, 16},   {0x80000, 39},   {0x100000, 41},  {0x200000, 42},
    {0x400000, 46},
};

// A dynamic string: a variable reference (chain) when `variable`, else a literal.
void readDynamic(DYNString* d, bool variable) {
    // Both words of a two-word chain are consumed to keep the stream in step, but only the first
    // is stored.
    if (variable) {
        uint32_t out[2];
        readChain(out);
        DYNSetVariable(d, int32_t(out[0]));
    } else {
        DYNSetLiteral(d, rdLitRef());
    }
}

// Reads the optional radio group of field n. The buttons go into a table shared by all fields, and
// the group remembers where its own run begins and how long it is. A leading byte of 0 means no
// group, and nothing more is read.
int radioGroup(FldSpec& fs, int n) {
    ControlBlocks& m = controlBlocks();
    const int present = GfsGetByte();
    if (errorFlag()) return -1;
    if (!present) return 0;
    RadioGroup g{};
    g.byte = uint8_t(GfsGetByte());
    // Read and dropped; the stream has no field names, so skipping the read would shift everything
    // behind it.
    GfsGetByte();
    g.style = uint8_t(GfsGetByte());
    g.caption = rdLitRef();
    // A group with a caption but style 0 is given style 5. This comes before the style is used as
    // an index into kGuiStyles, which is limited to values below 9.
    if (g.style == 0 && g.caption != 0) g.style = 5;
    if (fs.gui && g.style < 9) memcpy(fs.gui->layout, kGuiStyles[g.style], 3);
    GfsGetWord();
    // Taken before any button is added, so the group's buttons are firstButton to firstButton +
    // count - 1.
    g.firstButton = m.radioUsed;
    for (;;) {
        const int more = GfsGetByte();
        if (errorFlag()) return -1;
        if (!more) break;
        // The table must have room for the new entry before its block is fetched, and the block
        // pointer is fetched anew for each button.
        if (expandmemory('R', m.radioUsed + 1) != 0) return -1;
        RadioButtonCB* b = radioBlock(m.radioUsed);
        ++m.radioUsed;
        ++g.count;
        b->objectKind = 'X';
        b->flags = kPrpEnable | kPrpVisible;
        b->value = GfsGetShort();
        DYNSetLiteral(&b->label, rdLitRef());
        DYNSetLiteral(&b->tooltip, rdLitRef());
    }
    if (!m.groups || n > m.groupCount) {
        specDamaged("radio groups");
        return -1;
    }
    // Groups are filed by field number, so one field has at most one group. The field's own byte
    // can name it only up to 255 and holds 0 beyond that.
    m.groups[n - 1] = g;
    fs.radioGroup = uint8_t(n <= 255 ? n : 0);
    return 0;
}

// Reads one field record into its place in the field table. The order of reads is the stream's
// format: which values are present depends on the revision and on flag bits read earlier, and a
// value that is not wanted must still be read. Non-screen functions have a shorter record and
// leave early. The error flag is tested only at intervals, so values read just before a test may
// be meaningless until it passes.
int oneField(int n) {
    FnSpec& s = fnspec();
    const SpecLoaderNeighbours& nb = specLoaderNeighbours();
    FldSpec& f = *reinterpret_cast<FldSpec*>(s.fldspecs + (n - 1) * int64_t(sizeof(FldSpec)));
    memset(&f, 0, sizeof f);
    f.present = 1;
    // 255 means no slot; prepareFields hands out 0 to 254.
    f.slot = 255;
    f.gui = fieldGui(n);
    if (f.gui && !s.nonScreen) f.gui->objectNumber = n;
    GfsGetBytes(f.flags, 6);
    readChain(f.pos);
    f.line = uint8_t(GfsGetByte());
    f.column = uint8_t(GfsGetByte());
    if (!s.nonScreen) {
        // The stream counts lines and columns from 1, screens from 0; a 0 stays 0 rather than
        // wrapping to 255.
        if (f.line) --f.line;
        if (f.column) --f.column;
    }
    f.value1 = s.rev_no >= 2 ? GfsGetWord() : uint16_t(GfsGetByte());
    f.value2 = GfsGetWord();
    // The option is either a reference, kept as displacement + 1, or two bytes with the high one
    // first: 0x01 and 0x2C give 300. Two separate statements fix the order in which the bytes are
    // read.
    if (f.flags[1] & 0x04) {
        if (f.flags[1] & 0x20) {
            uint32_t out[2];
            readChain(out);
            f.option = int32_t(out[0]) + 1;
        } else {
            f.option = GfsGetByte() << 8;
            f.option |= GfsGetByte();
        }
    }
    if (s.nonScreen) {
        // A non-screen field: the closing bytes, the height of type D, then its properties.
        f.closing[0] = uint8_t(GfsGetByte());
        f.closing[1] = uint8_t(GfsGetByte());
        if (s.extFormat) f.height = uint8_t(GfsGetByte());
        if (errorFlag()) return -1;
        if (s.noFields) return 0;
        for (int file = 1; file <= s.filcnt; ++file) {
            // If the field is the key field of several files, the highest file number remains.
            if (const FCB* fcb = fcbAt(file); fcb && fcb->keyfld == n) f.keyOfFile = uint8_t(file);
        }
        f.binding = BindingValue{0, kBindingNone};
        f.attrs = nullptr;
        if (s.rev_no >= 4 && nb.loadProperty(f.gui, ObjRef{int16_t(n), 0, 4}, 12, 0) != 0) return -1;
        return errorFlag() ? -1 : 0;
    }
    if (!(f.flags[1] & 0x01)) f.fieldByte = uint8_t(GfsGetByte());
    f.value32 = GfsGetWord();
    f.values10[0] = GfsGetWord();
    // The field's display attribute as a 16-bit value: the attribute byte, then the colour.
    f.attribute = uint8_t(GfsGetByte());
    f.colour = uint8_t(GfsGetByte());
    f.values10[1] = GfsGetWord();
    f.calledLs = uint8_t(GfsGetByte());
    f.ownerLs = uint8_t(GfsGetByte());
    if (s.rev_no >= 2) {
        f.objType = uint8_t(GfsGetByte());
        f.guiAttrs = GfsGetWord();
    }
    f.alignCode = uint8_t(GfsGetByte());
    PRP_CB* gui = f.gui;
    PRP_CB scratch{};
    // The scratch block keeps gui non-null for a field without a block of its own; the writes
    // below depend on screenBlock, so nothing is stored for such a field.
    if (!gui) gui = &scratch;
    const bool screenBlock = !s.nonScreen && f.gui;
    // Both strings are read whether or not there is a block to hold them, each with its own flag
    // bit deciding between reference and literal.
    if (f.flags[3] & 0x08) {
        DYNString first{}, second{};
        readDynamic(&first, (f.flags[4] & 0x02) != 0);
        readDynamic(&second, (f.flags[4] & 0x08) != 0);
        if (screenBlock) {
            gui->label = first;
            gui->tooltip = second;
        }
        // A type l field is marked only if both strings are variables whose references have bit 31
        // set.
        if (screenBlock && f.objType == 'l' && (uint32_t(first.value) & 0x80000000u) &&
            (uint32_t(second.value) & 0x80000000u) && first.kind == 'V' && second.kind == 'V') {
            prpPutFlag(gui, kPrpListRefs, true);
        }
    }
    f.literal[0] = rdLitRef();
    if (s.rev_no >= 3) f.literal[1] = rdLitRef();
    f.byte2 = uint8_t(GfsGetByte());
    // Older revisions send a height only when the flag bit says so; from revision 2 on it is
    // always there.
    if ((f.flags[3] & 0x01) || s.rev_no >= 2) f.height = uint8_t(GfsGetByte());
    if (s.rev_no >= 2) {
        GfsGetByte();
        GfsGetByte();
        f.fldtag = GfsGetWord();
        f.assocFld = GfsGetWord();
    }
    f.literal[2] = rdLitRef();
    if (s.rev_no >= 2) {
        GfsGetByte();
        f.byte3 = uint8_t(GfsGetByte());
    }
    f.byte4 = uint8_t(GfsGetByte());
    f.values5[0] = GfsGetWord();
    f.values5[1] = GfsGetWord();
    f.textValue = GfsGetWord();
    if (f.textValue) {
        const int len = GfsGetByte();
        char buf[256] = {};
        GfsGetBytes(buf, len);
        // The whole text is consumed but at most 32 bytes are kept: a length of 40 advances the
        // stream by 40 and stores 32. The buffer holds 256 bytes because the length is one byte.
        memcpy(f.text, buf, size_t(std::min(len, 32)));
    }
    f.closing[0] = uint8_t(GfsGetByte());
    f.closing[1] = uint8_t(GfsGetByte());
    if (errorFlag()) return -1;
    if (f.objType || f.guiAttrs)
        trace(kSpecTrace, "gtspec: fld %d: fld_obj_type '%c', gui_attrs %x\n", n, f.objType ? f.objType : ' ',
              unsigned(f.guiAttrs));
    if (f.height || f.fldtag || f.assocFld)
        trace(kSpecTrace, "gtspec: fld %d: height %d, fldtag %d, assoc_fld %d\n", n, f.height, f.fldtag, f.assocFld);
    if (screenBlock) {
        gui->typeCode = typeCode(char(f.objType));
        for (const FlagProperty& p : kFlagProperties) {
            // Bits already set in the block are left alone; only the clear ones are passed on by
            // their property id.
            if (!(gui->flags & p.flag)) prpBitMaskSet(gui, p.id);
        }
        gui->alignment = guiAlignment(char(f.alignCode));
    }
    for (int file = 1; file <= s.filcnt; ++file) {
        if (const FCB* fcb = fcbAt(file); fcb && fcb->keyfld == n) f.keyOfFile = uint8_t(file);
    }
    if (!s.nonScreen && s.rev_no >= 2 && radioGroup(f, n) != 0) return -1;
    f.binding = BindingValue{0, kBindingNone};
    f.attrs = nullptr;
    if (s.rev_no >= 4 && nb.loadProperty(f.gui, ObjRef{int16_t(n), 0, 4}, s.nonScreen ? 12 : 4, f.fldtag) != 0) return -1;
    return errorFlag() ? -1 : 0;
}

}  // namespace

// Makes an LS current. A number outside 1 to nls leaves none current: number 0, cleared flags and
// a null lsspec. The flags are copied, so a later change to the control block's flags shows in
// currentLsFlags only after another setls.
void setls(int ls) {
    Lscb* cb = lsControlBlock(ls);
    currentLsNumber = cb ? ls : 0;
    if (cb) memcpy(currentFlags, cb->flags, 6);
    else memset(currentFlags, 0, 6);
    if (fnl* f = currentFnl()) f->lsspec = cb;
}
int currentLs() { return currentLsNumber; }
const uint8_t* currentLsFlags() { return currentFlags; }

// Finds the block through its word offset in lstab, whose entries count from 1. An entry holds
// such an offset only after loadLsRecord has run for that LS, so an earlier call would compute a
// meaningless address. Null for a number out of range or without a table.
Lscb* lsControlBlock(int ls) {
    const FnSpec& s = fnspec();
    if (!s.lstab || ls < 1 || ls > s.nls) return nullptr;
    return reinterpret_cast<Lscb*>(reinterpret_cast<char*>(s.lstab) + 2 * int64_t(s.lstab[ls]));
}

// Gives the files as a half-open range: first is included, end is not. Without a current LS or a
// primary file both are 0, so a loop over the range does nothing.
void currentLsFiles(int* first, int* end) {
    const fnl* f = currentFnl();
    const Lscb* cb = f ? static_cast<const Lscb*>(f->lsspec) : nullptr;
    const bool files = cb && cb->primaryFile != 0;
    *first = files ? cb->primaryFile : 0;
    *end = files ? cb->fileByte2 : 0;
}

// Only the first word of the chain is returned. 0 means no current LS, no chain in the record, or
// one dropped because the level joins a pending commit.
uint32_t lsCommitIntervalRef() {
    const fnl* f = currentFnl();
    const Lscb* cb = f ? static_cast<const Lscb*>(f->lsspec) : nullptr;
    return cb ? cb->poschain[0] : 0;
}

// Checked access by field number, from 1 to nflds. oneField computes the same address without the
// check, since its caller keeps to that range.
FldSpec* fieldSpec(int n) {
    const FnSpec& s = fnspec();
    if (!s.fldspecs || n < 1 || n > s.nflds) return nullptr;
    return reinterpret_cast<FldSpec*>(s.fldspecs + (n - 1) * int64_t(sizeof(FldSpec)));
}

namespace {
// The LS's key part, from its files' key fields (the field after which a file's key is complete).
void keyFields(Lscb& cb) {
    // Counts only key fields within this LS's own field range. For fields 5 to 12 with files keyed
    // by fields 5 and 7, keyLast is 7 and firstData 8; with no such file, keyLast is 0 and
    // firstData 5.
    cb.keyLast = 0;
    for (int file = cb.primaryFile; file && file < cb.fileByte2; ++file) {
        const FCB* fcb = fcbAt(file);
        if (fcb && fcb->keyfld >= cb.layout[0] && fcb->keyfld <= cb.layout[1])
            cb.keyLast = std::max<uint16_t>(cb.keyLast, fcb->keyfld);
    }
    cb.firstData = cb.keyLast ? uint16_t(cb.keyLast + 1) : cb.layout[0];
}
}  // namespace

// Reads one LS record, puts its control block into the spec area and turns lstab[ls] into the
// offset of that block. ls has to be within the table, as it is not checked here. Texts, report
// controls and function keys follow the block in the order they are read. Returns -1 on failure,
// with the entry possibly already changed.
int loadLsRecord(int ls) {
    FnSpec& s = fnspec();
    const SpecLoaderNeighbours& nb = specLoaderNeighbours();
    const bool screen = !s.nonScreen;
    s.specalcp = align8(s.specalcp);
    auto* cbp = reinterpret_cast<Lscb*>(take(sizeof(Lscb)));
    if (!cbp) return -1;
    Lscb& cb = *cbp;
    // The entry's old value is saved first, because the next line overwrites it with the block's
    // offset.
    cb.xref = s.lstab[ls];
    s.lstab[ls] = wordsFromLsTable(reinterpret_cast<char*>(cbp));
    GfsGetBytes(cb.flags, 6);
    if (screen) {
        cb.values[0] = GfsGetWord();
        cb.kind = 99;
    } else {
        if (baseNeighbours().guiModeOn()) baseNeighbours().guiHints(GH_STILL_BUSY, "", 0);
    }
    cb.values[1] = GfsGetWord();
    cb.values[2] = GfsGetWord();
    cb.values[3] = GfsGetWord();
    const bool windowLs = screen && (cb.flags[0] & 0x40);
    GfsGetBytes(cb.layout, windowLs ? 14 : 9);
    if (screen) {
        // These positions count from 1 in the stream and from 0 afterwards. A non-window LS reads
        // nine bytes only, so layout[9] is still the zero that take left and the test skips it.
        for (int i : {4, 8, 9}) {
            if (cb.layout[i]) --cb.layout[i];
        }
    }
    if (windowLs) {
        cb.titleValue = GfsGetWord();
        const int n = GfsGetByte();
        if (errorFlag()) return -1;
        cb.titleOff = keepText(n, true);
        if (errorFlag()) return -1;
    }
    if (screen) {
        uint8_t g[10];
        GfsGetBytes(g, 10);
        cb.wsx = g[0];
        cb.wsy = g[1];
        cb.wex = g[2];
        cb.wey = g[3];
        cb.lsBytes[0] = g[4];
        cb.lsBytes[1] = g[5];
        cb.bsx = g[6];
        cb.bsy = g[7];
        cb.bex = g[8];
        cb.bey = g[9];
        if (errorFlag()) return -1;
        // Needs all ten bytes in place, and sets cb.window, which is consulted a few lines below
        // for the first LS.
        placeWindow(cb);
        const int c = GfsGetByte();
        if (errorFlag()) return -1;
        cb.captionOff = keepText(c, false);
        if (errorFlag()) return -1;
        // The flag tells whether a literal follows in the stream. When it is clear nothing is
        // read, though the first LS may then have the flag switched on.
        if (cb.flags[4] & 0x80) cb.literal[0] = rdLitRef();
        else if (ls == 1 && (specLoadType() == 0 || cb.window)) cb.flags[4] |= 0x80;
        cb.literal[1] = int32_t(uint16_t(rdLitRef()));
        if (cb.flags[0] & 0x40) GfsGetBytes(cb.windowBytes, 4);
    }
    if (errorFlag()) return -1;
    // The cycle's binding records and its paging block.
    for (BindingValue& v : cb.bindings) v = BindingValue{0, kBindingNone};
    cb.attrs[0] = cb.attrs[1] = nullptr;
    const GlobalStructure* gs = threadContext().pGS;
    if (gs && gs->pagingModel == kPagingModelStandard) prpSetDefaults(&cb.object, ls);
    if (s.rev_no >= 4) {
        prpMarkLsFlags(&cb.object, ls);
        cb.object.requestedSequence = 0;
        cb.object.recordCount = 0;
        cb.object.lastCountSent = 0;
        if (nb.loadProperty(nullptr, ObjRef{int16_t(ls), 0, 3}, 3, 0) != 0) return -1;
    }
    const LsFileBytes files = alcf(ls);
    if (errorFlag()) return -1;
    cb.primaryFile = files.primaryFile;
    // Adds 1 when there is a primary file, which makes the value the end of a half-open range:
    // files 2 to 4 are stored as 2 and 5.
    cb.fileByte2 = uint8_t(files.secondFile + (files.primaryFile != 0));
    cb.nrptctl = files.reportControls;
    // Uses the file range and the field range, so both must be final by now.
    keyFields(cb);
    // Bit 0x40 decided earlier which window parts the stream contains, so it may be dropped only
    // after those reads.
    if (screen && cb.primaryFile == 0 && !(cb.flags[0] & 0x04)) cb.flags[0] &= uint8_t(~0x40);
    // The commit-interval chain; a level that joins a pending commit unit keeps none.
    readChain(cb.poschain);
    // The chain is cleared after it was read, not skipped, so that the stream stays in step.
    if (s.joinsPendingCommit && comPending()) cb.poschain[0] = cb.poschain[1] = 0;
    if (!screen && s.extFormat && s.rev_no >= 2) {
        GfsGetBytes(cb.extLayout, 7);
        // The two lowest bits of the last byte are masked out and never reach the flags.
        cb.flags[4] |= uint8_t(cb.extLayout[6] & ~0x03);
    }
    if (errorFlag()) return -1;
    if (!screen && reportControls(cb) != 0) return -1;
    if (screen && functionKeys(cb, ls) != 0) return -1;
    if ((cb.flags[0] & (0x08 | 0x10)) && reportControlBlock(cb) != 0) return -1;
    return errorFlag() ? -1 : 0;
}

int loadFieldSpecs() {
    FnSpec& s = fnspec();
    tags.clear();
    for (int n = 1; n <= s.nflds; ++n) {
        if (oneField(n) != 0) return -1;
    }
    // oneField writes by position from fldspecs without moving specalcp, so the allocation point
    // is lifted past the table here. It is never moved back.
    s.specalcp = std::max(s.specalcp, reinterpret_cast<char*>(s.fldspecs + s.nflds * int64_t(sizeof(FldSpec))));
    return 0;
}

namespace {
// Marks the element of a field shown on a screen (first flag byte 0x40: header bit 0x10 of its
// first byte; sixth flag byte 0x02: bit 0x02 of its second), every element of it when it is
// subscripted (its count and element size stand in the two 16-bit words before its slot). False
// when a subscripted element would run past the data area (a damaged genfile).
bool markElement(const FldSpec& fs) {
    const FnSpec& s = fnspec();
    const fnl* f = currentFnl();
    const bool first = (fs.flags[0] & 0x40) != 0, sixth = (fs.flags[5] & 0x02) != 0;
    if (!f || (!first && !sixth) || fs.pos[0] == 0) return true;
    const bool subscripted = (fs.pos[0] & 0x80000000u) != 0;
    const int32_t disp = int32_t(fs.pos[0] & 0x7FFFFFFFu);
    // Elements at or below word nselem + 400 are left unmarked.
    if (disp <= s.nselem + 400) return true;
    unsigned char* slot = specSlotAt(*f, disp, 2);
    // Several fields can show the same element; one whose first byte already has 0x10 is left as
    // it is.
    if (!slot || (slot[0] & 0x10)) return true;
    int count = 1, size = 0;
    if (subscripted) {
        // Displacements count 16-bit words, so the count and the size stand at disp - 2 and disp -
        // 1.
        const unsigned char* words = specSlotAt(*f, disp - 2, 4);
        if (!words) return false;
        uint16_t c, z;
        memcpy(&c, words, 2);
        memcpy(&z, words + 2, 2);
        count = c;
        size = z;
        // Computed in 64 bits as a byte offset from datap. A slot at byte 2000 with 10 elements of
        // 12 bytes ends at 2120, which must not exceed sp.
        const int64_t end = (slot - reinterpret_cast<const unsigned char*>(f->datap)) + int64_t(count) * size;
        if (count < 1 || size < 2 || end > f->sp - f->datap) return false;
    }
    // An element without subscripts goes through once, with size 0.
    for (int i = 0; i < count; ++i) {
        unsigned char* e = slot + int64_t(i) * size;
        if (first) e[0] |= 0x10;
        if (sixth) e[1] |= 0x02;
    }
    return true;
}
}  // namespace

// Finishes the fields after all records are loaded and returns the number of slots wanted, or 0
// when an element is damaged. Attribute and colour are converted in place, so a second run would
// convert them again. The LS made current last stays current.
int prepareFields() {
    FnSpec& s = fnspec();
    GlobalStructure* gs = threadContext().pGS;
    const int limit1 = screenWidth(), limit2 = screenHeight();
    int slots = 0;
    setls(1);
    for (int n = 1; n <= s.nflds; ++n) {
        FldSpec& f = *fieldSpec(n);
        // A field of another LS makes the LS it belongs to current, and is its current field.
        if ((f.flags[3] & 0x04) && f.ownerLs >= 1 && f.ownerLs <= s.nls) {
            setls(f.ownerLs);
            // Each such field overwrites the one before, so the last field naming an LS remains
            // its curfld.
            lsControlBlock(f.ownerLs)->curfld = int16_t(n);
        }
        // Slot numbers stop at 254, which later fields then share, while the count goes on: with
        // 300 such fields the result is 300.
        if (f.objType == 'l' || (f.flags[4] & 0x80)) f.slot = uint8_t(std::min(slots++, 254));
        if (f.closing[0] > limit1) f.flags[0] |= 0x20;
        if (f.closing[1] > limit2) f.flags[0] |= 0x02 | 0x20;
        if (!markElement(f)) {
            specDamaged("subscripted field element");
            return 0;
        }
        if (s.nonScreen) continue;
        // Tests the attribute as loaded, so it must come before the conversion below replaces it.
        if ((f.attribute & 0x20) && !(gs && gs->guiMode)) f.flags[0] |= 0x02;
        if (f.attribute & 0x40) {
            f.attribute = uint8_t(systcnv(f.colour, f.attribute));
            f.colour = 1;
        } else {
            // A colour counts from 1, so 5 becomes 4. Without one the attribute is 1 or 0 by flag
            // bits 0x30, which include the 0x20 set above for a field past the screen's edge. The
            // colour byte is then 0 here and 1 for a value from systcnv.
            f.attribute = uint8_t(f.colour ? f.colour - 1 : ((f.flags[0] & 0x30) ? 1 : 0));
            f.colour = 0;
        }
    }
    return slots;
}

namespace {
// The totals of a report LS: per total field (first flag byte 0x08) of the LS the column sum up
// to it, its number, one 20-digit accumulator per report control (displacement + 1) and its
// grand total (its previous total value, or an accumulator of its own when it has none), kept as
// a table of 32-bit words in reverse order at the data area's allocation point; the field's total
// value becomes its first accumulator (displacement + 1).
int totals(Lscb& cb) {
    std::vector<int32_t> pushed;
    int sum = 0, ntflds = 0;
    const int last = std::min<int>(cb.layout[1], fnspec().nflds);
    for (int n = std::max(1, int(cb.layout[0])); n <= last; ++n) {
        FldSpec* f = fieldSpec(n);
        // Each field's column counts towards the sum, also those that are not total fields.
        sum += f->column;
        if (!(f->flags[0] & 0x08)) continue;
        ++ntflds;
        pushed.push_back(sum);
        pushed.push_back(n);
        trace(kSpecTrace, "setcba: pushed = %d (0x%4X)\n", n, unsigned(n));
        int32_t first = 0;
        for (int c = 0; c < cb.nrptctl; ++c) {
            const int32_t disp = layNumber(20);
            if (disp < 0) return -1;
            pushed.push_back(disp + 1);
            trace(kSpecTrace, "setcba: pushed lltotd = %d (0x%X)\n", disp + 1, unsigned(disp + 1));
            if (c == 0) first = disp + 1;
        }
        // The grand total: the field's own total variable, or, for a field that names none (a
        // non-screen field's record carries none), an accumulator of its own, so that the highest
        // level's totals roll up into it instead of being dropped.
        int32_t grand = f->value32;
        if (grand == 0) {
            const int32_t disp = layNumber(20);
            if (disp < 0) return -1;
            grand = disp + 1;
        }
        pushed.push_back(grand);
        trace(kSpecTrace, "setcba: totdsv = %d\n", grand);
        // The original value has been pushed as the grand total by now; overwriting it sooner
        // would lose it.
        f->value32 = first;
    }
    trace(kSpecTrace, "setcba: ntflds = %d\n", ntflds);
    if (pushed.empty()) return 0;
    fnl* fl = currentFnl();
    // The accumulators have moved nextap, so the table starts behind them, aligned for its 32-bit
    // words.
    char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(fl->nextap) + 3) & ~uintptr_t(3));
    const int64_t bytes = 4 * int64_t(pushed.size());
    if (at > fl->sp || bytes > fl->sp - at) {
        ERRSysError(903, "");
        setErrorFlag(true);
        return -1;
    }
    cb.cbtotd = int32_t((at - fl->datap) / 2);
    trace(kSpecTrace, "setcba: cbtotd = %p\n", static_cast<void*>(at));
    for (size_t i = 0; i < pushed.size(); ++i) {
        // A field with sum 30, number 7 and two controls is pushed as 30, 7, a1, a2, grand and so
        // read as grand, a2, a1, 7, 30. The last total field comes first in the table.
        const int32_t w = pushed[pushed.size() - 1 - i];
        memcpy(at + 4 * i, &w, 4);
    }
    fl->nextap = at + bytes;
    return 0;
}
}  // namespace

// Lays out the data-area items of each LS: a 12-digit number for every one, and for those with
// report controls also the totals and a string per control for its previous value. The LS records,
// files and fields must be loaded before. It rewrites total values and control positions in place,
// so it may run only once per load.
void setcba() {
    FnSpec& s = fnspec();
    const int before = currentLs();
    // Runs on every way out, including the early returns. If no LS was current before, LS 1 is
    // made current.
    struct Restore {
        int ls;
        ~Restore() { setls(ls >= 1 && ls <= fnspec().nls ? ls : 1); }
    } restore{before};
    for (int ls = 1; ls <= s.nls; ++ls) {
        setls(ls);
        Lscb* cb = lsControlBlock(ls);
        if (!cb) continue;
        cb->lrcdsp = layNumber(12);
        trace(kSpecTrace, "setcba: lrcdsp = %d\n", cb->lrcdsp);
        if (cb->lrcdsp < 0) return;
        // Only reportControls sets rptIndexOff, so an LS without that index is finished after its
        // number.
        if (!cb->nrptctl || !cb->rptIndexOff) continue;
        if (!s.noFields && totals(*cb) != 0) return;
        const auto* index = reinterpret_cast<const uint16_t*>(s.lstab) + cb->rptIndexOff;
        const RptCb* rcb =
            cb->rcbOff ? reinterpret_cast<const RptCb*>(reinterpret_cast<const char*>(s.lstab) + 2 * cb->rcbOff) : nullptr;
        for (int i = 0; i < cb->nrptctl; ++i) {
            auto* e = reinterpret_cast<RptCtl*>(reinterpret_cast<char*>(s.lstab) + 2 * int64_t(index[i]));
            int spos = e->spos ? e->spos : 1;
            int epos = e->epos ? e->epos : capacityOf(e->pos[0]);
            int keysps = 1;
            bool found = false;
            const FCB* primary = cb->primaryFile ? fcbAt(cb->primaryFile) : nullptr;
            if (primary && primary->kpart) {
                // Position of the first key part: 4 when the record option bit 0x10 is set,
                // otherwise 1.
                int at = (primary->rcb.ropts & 0x10) ? 4 : 1;
                for (int p = 0; p < primary->nkpart; ++p) {
                    // A key part takes 12 bytes: its displacement in the first four, then the two
                    // bytes copied into keyPart.
                    const unsigned char* part = primary->kpart + 12 * p;
                    int32_t disp;
                    memcpy(&disp, part, 4);
                    if (uint32_t(disp) == e->pos[0]) {
                        keysps = at;
                        e->keyOffset = int32_t(primary->fkey - reinterpret_cast<const unsigned char*>(primary));
                        e->keyPart[0] = part[4];
                        e->keyPart[1] = part[5];
                        e->flags |= 0x40;
                        found = true;
                        break;
                    }
                    // Parts that do not match still advance the position. With parts of 6 and 8
                    // characters and a start of 1, the second part begins at 7.
                    at += capacityOf(uint32_t(disp));
                }
            }
            if (!found && rcb) {
                // Walks the parts reportControlBlock packed behind the RptCb. Their length varies,
                // so each step goes over one or two reference words and the place word.
                const auto* part = reinterpret_cast<const uint32_t*>(rcb + 1);
                for (int p = 0; p < rcb->nparts; ++p) {
                    const int words = (part[0] & 0x80000000u) ? 2 : 1;
                    if (part[0] == e->pos[0]) {
                        keysps = int(part[words] >> 8 & 0xFF);
                        found = true;
                        break;
                    }
                    part += words + 1;
                }
            }
            if (!found) trace(kSpecTrace, "setcba: cb-var is other - set keysps = %d\n", keysps);
            // Moves positions within the variable to positions within the key: 1 to 8 in a part
            // that begins at 7 becomes 7 to 14. When neither search matched, keysps is 1 and
            // nothing moves.
            spos += keysps - 1;
            epos += keysps - 1;
            e->spos = uint8_t(spos);
            e->epos = uint8_t(epos);
            // Both ends moved by the same amount, so the length is unchanged; at least one
            // character is reserved even for an empty range.
            e->prevDisp = layString(std::max(1, epos - spos + 1));
            if (errorFlag()) return;
        }
        trace(kSpecTrace, "setcba: end of control breaks for lr/lu\n");
    }
}

// Rebuilds the index from the loaded fields, in field order, taking those with a nonzero fldtag.
// It stays empty when the function has no tag names or keeps no fields.
void markTagIndex() {
    FnSpec& s = fnspec();
    tags.clear();
    if (s.tagname_sz == 0 || s.noFields) return;
    for (int n = 1; n <= s.nflds; ++n) {
        const FldSpec* f = fieldSpec(n);
        if (f && f->fldtag) tags.push_back(TagEntry{n, 0, 4});
    }
}

// Hands out the calling thread's own list, not a copy; the next loadFieldSpecs or markTagIndex on
// that thread empties it.
std::vector<TagEntry>& tagIndex() { return tags; }

// Letters are case-sensitive. Anything not listed, including the 0 of a field without an object
// type, gives 42. All results fit the byte that typeCode narrows them to.
int genFieldObjType(char kind) {
    switch (kind) {
    case 'H': return 143;
    case 'Q': return 142;
    case 'b': return 43;
    case 'c': return 47;
    case 'e': return 45;
    case 'i': return 49;
    case 'l': return 50;
    case 'o': return 138;
    case 'p': return 139;
    case 'r': return 51;
    case 'x': return 44;
    case '~': return 141;
    default: return 42;
    }
}
