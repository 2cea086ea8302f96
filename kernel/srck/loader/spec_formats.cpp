// The screen and report formats of a loaded function ('H') and the numbering of its GUI
// objects (spec_formats.h).
#include "kernel/srck/loader/spec_formats.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Per-thread state of the load. writePos is a byte offset into controlBlocks().formats that screen
// items, line tables and end blocks all advance. loadFormat renews offsets, added and specials but
// leaves writePos alone; only formatStateReset takes it back to its initial value.
thread_local FormatState formats;
// The number the next GUI object gets; it outlives one load so that numbering can go on from
// there.
thread_local int32_t nextObjectNumber = 0;
thread_local bool keepWindowNumbering = false;

constexpr int kObjectKindFormat = 5;
constexpr uint16_t kListKind = 144;

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
int32_t align8(int32_t n) { return (n + 7) & ~7; }

// A position chain from the stream: a 32-bit position and, when its bit 31 is set, a subscript;
// translated into `out` (one or two words). Answers the words.
int readChain(uint32_t out[2]) {
    // Bit 31 of the first long announces a second one. 0x80000005 followed by 3 gives two words;
    // plain 5 gives one. A zero position skips GetDispList and comes out as 0. out[1] is written
    // in either case, so callers must go by the answered count.
    uint32_t src[3] = {uint32_t(GfsGetLong()), 0x80000000u, 0x80000000u};
    const int words = (src[0] & 0x80000000u) ? 2 : 1;
    if (words == 2) src[1] = uint32_t(GfsGetLong()) & 0x7FFFFFFFu;
    uint32_t translated[3] = {0, 0, 0};
    if (src[0] != 0) GetDispList(src, translated);
    out[0] = translated[0];
    out[1] = translated[1];
    return words;
}

// ---- screen formats ---------------------------------------------------------------------------
// Adds a FormatCB and its property control block; answers the item's offset in the format array,
// or -1 (error 900 or a damaged genfile, reported).
int32_t addItem(int format) {
    ControlBlocks& m = controlBlocks();
    // Both arrays grow before any address is taken. m is a reference, so m.formats below is the
    // pointer as it stands after the growth. Callers likewise keep the offset and fetch the item
    // through itemAt after further reads.
    if (expandmemory('F', 1) != 0 || expandmemory('P', 1) != 0) return -1;
    const int32_t at = formats.writePos;
    formats.writePos += kFormatCbBytes;
    const int block = m.prpUsed - 1;
    ++formats.added;
    auto* item = reinterpret_cast<FormatCB*>(m.formats + at);
    memset(item, 0, sizeof *item);
    // Stored as a byte displacement, not an index; prpOf divides by prpEntry to get the block
    // back. With entries of 200 bytes, block 3 is stored as 600.
    item->prpOffset = block * m.prpEntry;
    PRP_CB* prp = prpBlock(block);
    prpSetDefaults(prp, kObjectKindFormat);
    trace(kSpecTrace, "loadFormat:format id = %d, FormatCB = %9X, Property control block = %9X,", format,
          unsigned(reinterpret_cast<uintptr_t>(item)), unsigned(reinterpret_cast<uintptr_t>(prp)));
    trace(kSpecTrace, "propcb displacement = %ld \n", long(item->prpOffset));
    return at;
}

FormatCB* itemAt(int32_t at) { return reinterpret_cast<FormatCB*>(controlBlocks().formats + at); }
PRP_CB* prpOf(const FormatCB* item) {
    const ControlBlocks& m = controlBlocks();
    // An entry size of 0 would make the division fail, so it answers null, and callers test for
    // that.
    return m.prpEntry ? prpBlock(item->prpOffset / m.prpEntry) : nullptr;
}

// The style's layout values; styles above 8 keep the defaults.
void applyStyle(PRP_CB* prp, int style, char kind) {
    // Kind 'B' takes the first and third values of the style but keeps its default layout[1].
    if (!prp || style > 8) return;
    prp->layout[0] = kGuiStyles[style][0];
    if (kind != 'B') prp->layout[1] = kGuiStyles[style][1];
    prp->layout[2] = kGuiStyles[style][2];
}

int textObject(int format, int number, int h) {
    const FnSpec& s = fnspec();
    // The block is added first, then the record is read in stream order, and the item is filled
    // only after the reads succeed. Before revision 2 the record ends with the position, so the
    // defaults below (style 4, option 48) stand.
    const int32_t at = addItem(format);
    if (at < 0) return -1;
    uint8_t bytes[4] = {};
    GfsGetBytes(bytes, 4);
    const uint16_t position = GfsGetWord();
    uint16_t flags = 0;
    int style = 4, option = 48, tag = 0;
    int32_t literal = 0;
    if (s.rev_no >= 2) {
        int flagByte = GfsGetByte();
        option = GfsGetByte();
        tag = GfsGetWord();
        literal = rdLitRef();
        static constexpr struct { int bit; uint16_t flag; } kTextFlags[] = {
            {0x80, 4}, {0x20, 1024}, {0x10, 2048}, {0x40, 2}};
        // The first match in table order wins and only its bit is removed; whatever remains is the
        // style. 0x43 matches 0x40, giving flag 2 and style 3. 0xA3 matches 0x80 first, giving
        // flag 4 and style 0x23, which is above 8 and so leaves the layout defaults.
        for (const auto& t : kTextFlags) {
            if (flagByte & t.bit) {
                flags = t.flag;
                flagByte &= ~t.bit;
                break;
            }
        }
        style = flagByte;
    }
    // One check covers all the reads above, before any of their values reach the item.
    if (errorFlag()) return -1;
    if (style == 0 && literal != 0 && option == 0) style = 5;
    FormatCB* item = itemAt(at);
    item->kind = uint16_t(h);
    item->item = uint16_t(number);
    item->count = 1;
    for (int i = 0; i < 4; ++i) item->layout[i] = bytes[i];
    item->position = position;
    item->flags = flags;
    item->style = uint8_t(style);
    item->option = uint8_t(option);
    item->tag = uint16_t(tag);
    item->literal = literal;
    item->objectKind = h == 126 ? 'A' : 'B';
    PRP_CB* prp = prpOf(item);
    if (prp) {
        prp->objectKind = uint8_t(item->objectKind);
        DYNSetLiteral(&prp->label, literal);
        applyStyle(prp, style, item->objectKind);
    }
    // Property data is in the stream from revision 4 on, so older revisions must not call
    // loadProperty here.
    if (s.rev_no >= 4 &&
        loadProperty(prp, ObjRef{int16_t(format), int16_t(number), kObjectKindFormat}, kObjectKindFormat, tag) != 0)
        return -1;
    return 0;
}

// A dynamic string of a format object: a variable reference when `variable`, else a literal.
void readString(DYNString* d, bool variable) {
    if (variable) {
        uint32_t out[2];
        // The chain may take two longs from the stream. Both are consumed, which keeps the next
        // read in step, but only the position word goes into the string.
        readChain(out);
        DYNSetVariable(d, int32_t(out[0]));
    } else {
        DYNSetLiteral(d, rdLitRef());
    }
}

// A group of objects at one place; `number` counts the format's items.
int group(int format, int* number, int h) {
    // The first block carries kind h and the later ones 129 (or the list kind), all with the same
    // position. Each pass adds a block, reads one object into it, then reads the column byte that
    // decides whether another follows.
    const FnSpec& s = fnspec();
    const SpecLoaderNeighbours& nb = specLoaderNeighbours();
    const uint16_t position = GfsGetWord();
    // Each object stands behind its column byte (1-based); a 0 ends the group.
    int t = GfsGetByte();
    if (errorFlag()) return -1;
    bool first = true;
    std::vector<int32_t> members;
    for (;;) {
        const int32_t at = addItem(format);
        if (at < 0) return -1;
        // Numbers rise by one per block across the whole format, matching the blocks' order in the
        // array. formatItem relies on this to compute an item's place.
        const int n = ++*number;
        {
            FormatCB* item = itemAt(at);
            item->kind = uint16_t(first ? h : 129);
            item->position = position;
            item->value16 = position;
            item->item = uint16_t(n);
            item->count = 0;
            item->objectKind = '?';
        }
        // Only the first pass can stop here, since later zero bytes end the loop at its foot. The
        // block then keeps count 0 and objectKind '?'.
        if (t == 0) break;  // a group without any object keeps one block of its kind
        members.push_back(at);
        // The object is gathered in a local copy and written to the array only after its last
        // stream read.
        FormatCB f{};
        f.column = uint8_t(t);
        f.alignment = guiAlignment(char(GfsGetByte()));
        // Flags are one byte before revision 3, so 0x1000, and with it the list kind, can only
        // appear from revision 3 on.
        f.flags = s.rev_no >= 3 ? GfsGetWord() : uint16_t(GfsGetByte());
        f.literal = rdLitRef();
        const int32_t third = s.rev_no >= 3 ? rdLitRef() : 0;
        f.style = uint8_t(GfsGetByte());
        // From revision 2 this byte is in every record; in older ones only when a flag above the
        // low seven bits is set. In revision 1, flags 0x80 bring the byte and 0x7F do not. A wrong
        // test here would shift every later read.
        if ((f.flags & ~0x7F) || s.rev_no >= 2) f.valueByte = uint8_t(GfsGetByte());
        int32_t objectFlags = 0;
        if (s.rev_no >= 2) {
            objectFlags = GfsGetWord();
            f.values[1] = GfsGetWord();
            f.tag = GfsGetWord();
            f.layoutByte = uint8_t(GfsGetByte());
        }
        uint16_t kind = uint16_t(first ? h : 129);
        // The order of the tests is the precedence: flags 0xA0 give '=', not '>'. A list object
        // changes its kind but keeps objectKind '?'.
        f.objectKind = '?';
        if (f.flags & 0x80) f.objectKind = '=';
        else if (f.flags & 0x20) f.objectKind = '>';
        else if (f.flags & 0x1000) kind = kListKind;
        if (f.objectKind == '?' && s.rev_no < 4) f.values[0] = objectFlags;
        DYNString second{}, main{}, thirdString{};
        DYNSetNone(&second);
        DYNSetNone(&main);
        DYNSetLiteral(&thirdString, third);
        // The two strings are in the stream only for these three object types, the second string
        // ahead of the main one. Bits 0x10 and 0x08 choose variable or literal for each
        // separately.
        if (f.flags & (0x20 | 0x80 | 0x1000)) {
            readString(&second, (f.flags & 0x10) != 0);
            readString(&main, (f.flags & 0x08) != 0);
        }
        const int length = GfsGetByte();
        if (errorFlag()) return -1;
        // From revision 4 a nonzero length only says that a long follows; earlier it counts the
        // text bytes, at most 255, which go into the string table. Zero means a position chain
        // from revision 2 on, marked by refByte, and the fixed value 1 before that.
        if (length != 0) {
            if (s.rev_no >= 4) {
                f.value = GfsGetLong();
            } else {
                char text[256];
                GfsGetBytes(text, length);
                if (errorFlag()) return -1;
                f.value = nb.strTabAdd(text, length);
            }
        } else if (s.rev_no >= 2) {
            readChain(f.valueRef);
            f.refByte = 1;
        } else {
            f.value = 1;
        }
        if (errorFlag()) return -1;
        FormatCB* item = itemAt(at);
        // The assignment below replaces the whole block, so the number and property displacement
        // set earlier must be carried over first. Without prpOffset, prpOf would resolve to block
        // 0.
        f.kind = kind;
        f.item = item->item;
        f.prpOffset = item->prpOffset;
        f.position = position;
        f.value16 = position;
        *item = f;
        PRP_CB* prp = prpOf(item);
        if (prp) {
            prp->objectKind = uint8_t(f.objectKind);
            prp->alignment = f.alignment;
            prp->label = main;
            prp->tooltip = second;
            prp->graphic = thirdString;
        }
        const ObjRef ref{int16_t(format), int16_t(n), kObjectKindFormat};
        if (s.rev_no >= 4 && loadProperty(prp, ref, kObjectKindFormat, f.tag) != 0) return -1;
        if (kind == kListKind) prpFormatListAdd(ref, prp);
        t = GfsGetByte();
        if (errorFlag()) return -1;
        if (t == 0) break;
        first = false;
    }
    // The total is known only at the end, so it is written afterwards: in a group of three, each
    // block gets count 3.
    for (int32_t at : members) itemAt(at)->count = uint16_t(members.size());
    return 0;
}

// The rest of the format's chain as line-table chunks. The chain's end is not a failure; a
// record that cannot be read is.
int lineTable() {
    // Each chunk becomes a 2-byte length, the byte 127 and the data. A read shorter than
    // kLineChunkMax ends the loop; if the data ends exactly on a full chunk, one more read returns
    // nothing and adds no record.
    ControlBlocks& m = controlBlocks();
    const SpecFlags before = specFlags();
    std::string chunk(kLineChunkMax, '\0');
    for (;;) {
        const int n = GfsGetBytes(chunk.data(), kLineChunkMax);
        const SpecFlags after = specFlags();
        if (after.readFailed && !before.readFailed) return -1;
        if (n > 0) {
            // Room is made before the address is taken, because the growth can change m.formats.
            if (expandmemory('L', 3 + n) != 0) return -1;
            unsigned char* at = m.formats + formats.writePos;
            const uint16_t length = uint16_t(n);
            memcpy(at, &length, 2);
            at[2] = 127;
            memcpy(at + 3, chunk.data(), size_t(n));
            formats.writePos += 3 + n;
            trace(kSpecTrace, "          line table \n");
        }
        if (n < kLineChunkMax) break;
    }
    // Running into the chain's end may leave flags behind, so the saved ones are put back;
    // otherwise the caller could take a normal end for an error.
    setSpecFlags(before);
    // Brings the write position to a multiple of 8. Ten bytes of data at offset 48 end at 61, so 3
    // more lead to 64.
    const int pad = align8(formats.writePos) - formats.writePos;
    if (pad && expandmemory('L', pad) != 0) return -1;
    formats.writePos += pad;
    return 0;
}

// The format's end block: 8 bytes, the third 255.
void endBlock() {
    // Does not check the capacity; the caller must have made room for kFormatEndBytes.
    unsigned char* at = controlBlocks().formats + formats.writePos;
    memset(at, 0, kFormatEndBytes);
    at[2] = 255;
    formats.writePos += kFormatEndBytes;
}

int screenFormat(int e) {
    FnSpec& s = fnspec();
    ControlBlocks& m = controlBlocks();
    if (!m.formats) {
        specDamaged("format control blocks");
        return -1;
    }
    // offsets keeps the full 32-bit offset, while the 16-bit fmttab entry stops at 0xFFFF: 70000
    // is stored as 70000 and 65535. Until here the entry held the subtype, which loadFormat has to
    // read before this call.
    formats.offsets[size_t(e - 1)] = formats.writePos;
    s.fmttab[e] = uint16_t(std::min<int32_t>(formats.writePos, 0xFFFF));
    int number = 0;
    for (;;) {
        int h = GfsGetByte();
        if (errorFlag()) return -1;
        // Must come before the masking below, which would turn 255 into 127 and start a line
        // table.
        if (h == 255) break;
        // 128 is a kind of its own; in other bytes the high bit is dropped, so 254 counts as 126.
        if (h != 128) h &= 0x7F;
        if (h == 127) {
            // The line table consumes the rest of the chain, so no closing 255 is expected after
            // it.
            if (lineTable() != 0) return -1;
            break;
        }
        if (h == 126 || h == 128) {
            if (textObject(e, ++number, h) != 0) return -1;
        } else if (group(e, &number, h) != 0) {
            return -1;
        }
    }
    // Every growth keeps room for the end block; only a format without items may need some.
    if (formats.capacity < formats.writePos + kFormatEndBytes && expandmemory('L', 0) != 0) return -1;
    endBlock();
    return 0;
}

// ---- report formats ---------------------------------------------------------------------------
class ReportWriter {
public:
    ReportWriter(unsigned char* area, int32_t size, int32_t at) : area_(area), size_(size), at_(at) {}
    // A failure sticks: once a put does not fit, at_ stays and every later put is refused, even a
    // smaller one. With size 100 and position 98, 4 bytes fail and so does a single byte after
    // them. The sum is taken in 64 bits so that it cannot overflow.
    bool put(const void* bytes, int n) {
        if (!ok_ || n < 0 || int64_t(at_) + n > size_) {
            ok_ = false;
            return false;
        }
        memcpy(area_ + at_, bytes, size_t(n));
        at_ += n;
        return true;
    }
    bool byte(int v) {
        const uint8_t b = uint8_t(v);
        return put(&b, 1);
    }
    bool chain() {
        uint32_t out[2];
        const int words = readChain(out);
        return put(out, 4 * words);
    }
    int32_t at() const { return at_; }
    bool ok() const { return ok_; }
    unsigned char* area() const { return area_; }

private:
    unsigned char* area_;
    int32_t size_;
    int32_t at_;
    bool ok_ = true;
};

// One text or field item after its kind byte; false when the area is full.
bool reportItem(ReportWriter& w, int rev) {
    // A nonzero first byte is a text length; zero introduces a field.
    const int textLength = GfsGetByte();
    if (textLength != 0) {
        if (rev >= 4) {
            // The text is the function's literal of that handle, read with the 'A' stream.
            const int32_t handle = GfsGetLong();
            int length = 0;
            const char* literal = strTabGet(fnLiteralTable(), handle, &length);
            std::string text(literal ? literal : "", literal ? size_t(length) : 0);
            // The length is written as one byte, so longer literals are cut to 255.
            if (text.size() > 255) text.resize(255);
            return w.byte(int(text.size())) && w.put(text.data(), int(text.size()));
        }
        char text[256];
        const int n = GfsGetBytes(text, textLength);
        return w.byte(textLength) && w.put(text, n);
    }
    const int itemByte = GfsGetByte();
    // The reads sit inside the || and && chains, whose left-to-right order is the stream order.
    // Bit 0x04 adds a tail: another chain with 0x20, else two bytes. A one-word field with 0x04
    // alone takes 1+1+4+1+2 = 9 bytes.
    if (!w.byte(0) || !w.byte(itemByte) || !w.chain() || !w.byte(GfsGetByte())) return false;
    if (itemByte & 0x04) {
        if (itemByte & 0x20) return w.chain();
        return w.byte(GfsGetByte()) && w.byte(GfsGetByte());
    }
    return true;
}

int reportFormat(int e, ReportWriter& w) {
    FnSpec& s = fnspec();
    // Answers 0 when done, -1 for a stream error and 1 when the area is full, which loadFormat
    // reports as damage.
    const int32_t start = w.at();
    formats.offsets[size_t(e - 1)] = start;
    s.fmttab[e] = uint16_t(start);
    trace(kSpecTrace, "loadFormat:format id = %d, FormatCB = %9X, displacement = %ld \n", e,
          unsigned(reinterpret_cast<uintptr_t>(w.area() + start)), long(start));
    const bool header = s.rev_no >= 2 && s.extFormat;
    int lines = 0;
    if (header) {
        uint8_t h[7];
        GfsGetBytes(h, 7);
        // The 7 stream bytes become 12, with the format number put in second place. The last four
        // start as zero, and two of them receive the line count at the end.
        const uint8_t kept[12] = {h[0], uint8_t(e), h[1], h[2], h[3], h[4], h[5], h[6], 0, 0, 0, 0};
        if (!w.put(kept, 12)) return 1;
    }
    for (;;) {
        const int line = GfsGetByte();
        if (errorFlag()) return -1;
        if (!w.byte(line)) return 1;
        if (line == 255) break;
        // A set high bit gives an absolute line, which can only raise the count; other bytes
        // advance it. The bytes 3, 0x85, 2 give 3, then 5, then 7.
        if (line & 0x80) lines = std::max(lines, line & 0x7F);
        else lines += line;
        for (;;) {
            const int kind = GfsGetByte();
            if (errorFlag()) return -1;
            if (!w.byte(kind)) return 1;
            if (kind == 0) break;
            if (!reportItem(w, s.rev_no)) return 1;
            if (errorFlag()) return -1;
        }
    }
    if (header) {
        const uint16_t count = uint16_t(lines);
        // Bytes 8 and 9 lie inside the header already written, so this cannot pass the end of the
        // area.
        memcpy(w.area() + start + 8, &count, 2);
    }
    return 0;
}

}  // namespace

FormatState& formatState() { return formats; }

Lscb* loadedLs(int ls) {
    const FnSpec& s = fnspec();
    Lscb* cb = lsControlBlock(ls);
    const char* p = reinterpret_cast<const char*>(cb);
    // The block counts only if it lies wholly between speclsbeg and specalcp on an 8-byte
    // boundary; otherwise the answer is null and callers skip it.
    if (!cb || p < s.speclsbeg || p + sizeof(Lscb) > s.specalcp || (reinterpret_cast<uintptr_t>(p) & 7)) return nullptr;
    return cb;
}

void formatStateReset() { formats = FormatState{}; }

int32_t& guiNextObjectNumber() { return nextObjectNumber; }
bool& guiKeepWindowNumbering() { return keepWindowNumbering; }

FormatCB* formatItem(int format, int item) {
    const FnSpec& s = fnspec();
    const ControlBlocks& m = controlBlocks();
    if (s.nonScreen || !m.formats || format < 1 || format > int(formats.offsets.size()) || item < 1) return nullptr;
    // Both numbers are 1-based: item 3 lies two blocks after the format's offset. The check below
    // covers only the array as a whole, so the number stored in the block is compared as well.
    const int64_t at = formats.offsets[size_t(format - 1)] + int64_t(item - 1) * kFormatCbBytes;
    if (at + kFormatCbBytes > formats.writePos) return nullptr;
    auto* cb = reinterpret_cast<FormatCB*>(m.formats + at);
    return cb->item == item ? cb : nullptr;
}

int loadFormat(unsigned char* reportArea, const uint8_t* options) {
    FnSpec& s = fnspec();
    specStandinLog().push_back("loadFormat " + std::to_string(s.nfmt));
    formats.offsets.assign(s.nfmt, 0);
    formats.added = 0;
    for (unsigned char*& p : formats.specials) p = nullptr;
    ReportWriter report(reportArea, reportArea ? s.fmtareaSize : 0, 0);
    for (int e = 1; e <= s.nfmt; ++e) {
        // Here the entry is still the subtype for GfsOpen; loading the format replaces it with an
        // offset.
        const char subtype = char(s.fmttab[e]);
        if (GfsOpen('H', subtype, 'r') != 0) return -1;
        if (s.nonScreen) {
            if (!reportArea) {
                specDamaged("report format area");
                return -1;
            }
            // Each report format starts on a multiple of 8: if one ends at 29, the next begins at
            // 32.
            report = ReportWriter(reportArea, s.fmtareaSize, align8(report.at()));
            const int r = reportFormat(e, report);
            if (r < 0) return -1;
            if (r > 0 || !report.ok()) {
                specDamaged("report format bytes");
                return -1;
            }
        } else if (screenFormat(e) != 0) {
            return -1;
        }
    }
    trace(11, "gtspec: > form/hdr load\n");
    if (s.nonScreen && reportArea) {
        // Rounding up can pass the end of the area, hence the limit: 93 bytes used of 94 round to
        // 96 and are cut to 94.
        const int32_t used = std::min(align8(report.at()), s.fmtareaSize);
        formats.reportUsed = used;
        if (s.rev_no >= 2 && s.extFormat) {
            // Turns a 1-based format number into its address, or null when there is no such
            // format, as for format 2 in a function with one.
            auto formatAt = [&](int e) -> unsigned char* {
                return e >= 1 && e <= s.nfmt ? reportArea + formats.offsets[size_t(e - 1)] : nullptr;
            };
            formats.specials[0] = options && options[0] ? formatAt(options[0]) : nullptr;
            formats.specials[1] = options && options[1] ? formatAt(options[1]) : nullptr;
            formats.specials[2] = formatAt(1);
            formats.specials[3] = formatAt(2);
        }
        s.fmtsiz = uint16_t(used);
    }
    return 0;
}

void markFormatTags() {
    const FnSpec& s = fnspec();
    if (s.tagname_sz == 0 || s.nonScreen) return;
    for (int e = 1; e <= int(formats.offsets.size()); ++e) {
        // The walk ends at the first number formatItem does not find. Untagged items are passed
        // over.
        for (int i = 1;; ++i) {
            const FormatCB* item = formatItem(e, i);
            if (!item) break;
            if (item->tag) tagIndex().push_back(TagEntry{e, i, 5});
        }
    }
}

void numberGuiObjects() {
    const FnSpec& s = fnspec();
    const ControlBlocks& m = controlBlocks();
    specStandinLog().push_back("numberGuiObjects");
    const Lscb* first = loadedLs(1);
    // Numbers start above nflds. With 10 fields and a next number of 25, a kept numbering goes on
    // at 25; otherwise it starts again at 11.
    if (first && first->window && keepWindowNumbering) nextObjectNumber = std::max<int32_t>(nextObjectNumber, s.nflds + 1);
    else nextObjectNumber = s.nflds + 1;
    // Skips the first nflds property blocks. With 10 fields and 14 blocks in use, a fresh start
    // gives blocks 10 to 13 the numbers 11 to 14, and the loop below goes on at 15. The formats
    // must be loaded by then, since their blocks count in prpUsed.
    for (int i = s.nflds; i < m.prpUsed; ++i) {
        if (PRP_CB* prp = prpBlock(i)) prp->objectNumber = nextObjectNumber++;
    }
    for (int ls = 1; ls <= s.nls; ++ls) {
        if (Lscb* cb = loadedLs(ls)) cb->guiObject = nextObjectNumber++;
    }
}
