// The page engine's formats (report_pages.h): the report format area's records, the page-top
// registry and its walk, and the printing of a format's lines.
#include <string.h>

#include <algorithm>
#include <new>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/report_cycle.h"
#include "kernel/srck/function/report_lines.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc_seams.h"

namespace {

// Decodes packed report format records, prints them and keeps the list of formats repeated at page
// tops. An RptFormatRef bounds a record; rptFormatWalk reads it and drives a visitor, which either
// counts lines or prints. When printing, literals go straight to rptPrint, while rptLoadField
// first makes a field the current one of the level's fnl. The registry and its used count regcur
// live in the thread's RptPage, and rptPageTop replays the entries through rptfields. Entries keep
// raw pointers into the format area, which must outlive them.
constexpr int kHeaderBytes = 12;
constexpr int kRegistryGrowth = 36;
constexpr uint32_t kRefBit = 0x80000000u;

RptPage& pg() { return threadContext().rptPage; }

// Without a current level a switch reads as off, so rptPageTop then prints the standard heading.
bool levelBit(int n) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, n);
}

uint32_t systemVariableCount() {
    const ThreadContext& tc = threadContext();
    return tc.pGS ? uint32_t(std::max(0, tc.pGS->vars.nsysvar)) : 0;
}

// Reads the field list byte by byte, never at or past the area's end.
class ListReader {
public:
    ListReader(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}
    bool byte(int* out) {
        if (at_ >= end_) return false;
        *out = *at_++;
        return true;
    }
    bool word(uint32_t* out) {
        // Compares the bytes left instead of moving the pointer first, so a failed read leaves the
        // position where it was.
        if (end_ - at_ < 4) return false;
        // The word follows single bytes and may be unaligned, so it is copied; its byte order is
        // the machine's own.
        memcpy(out, at_, 4);
        at_ += 4;
        return true;
    }
    const unsigned char* take(int n) {
        if (end_ - at_ < n) return nullptr;
        const unsigned char* p = at_;
        at_ += n;
        return p;
    }

private:
    const unsigned char* at_;
    const unsigned char* end_;
};

// A reference's subscript word follows when it has bit 31 and is above the system variables.
bool hasSubscript(uint32_t ref, uint32_t systemVariables) {
    // With 100 system variables, 0x80000064 is the last of them and has no subscript, while
    // 0x80000065 has four more bytes behind it.
    return (ref & kRefBit) && (ref & ~kRefBit) > systemVariables;
}

// The loader keeps an element's position as the word of its slot header; an operand reference
// names the word behind it (the value). System variables (bit 31, up to their count) stay.
uint32_t operandRef(uint32_t position, uint32_t systemVariables) {
    if (!(position & kRefBit)) return position + 1;
    if ((position & ~kRefBit) <= systemVariables) return position;
    // With 100 system variables, position 5 gives 6 and 0x80000065 gives 0x80000066. The masking
    // keeps the added 1 from carrying into bit 31.
    return (((position & ~kRefBit) + 1) & ~kRefBit) | kRefBit;
}

}  // namespace

// ---- format records ------------------------------------------------------------------------------

RptFormatHeader rptFormatHeader(const RptFormatRef& format) {
    RptFormatHeader h;
    // A headerless, empty or too short record yields the default header, so callers can read the
    // fields without checking first.
    if (!format.header || !format || format.end - format.record < kHeaderBytes) return h;
    const unsigned char* r = format.record;
    h.flags = r[0];
    h.number = r[1];
    h.beforeLogic = uint16_t(r[2] << 8 | r[3]);
    h.afterLogic = uint16_t(r[4] << 8 | r[5]);
    h.startLine = r[6];
    h.endLine = r[7];
    // The logic numbers above are stored high byte first (01 02 gives 258), but the line count is
    // copied in machine order.
    memcpy(&h.lineCount, r + 8, 2);
    return h;
}

// Returns 0 at the closing 255 and -1 when the record ends early; by then the visitor may already
// have received lines and items. The bytes 1, 10, 3, "ABC", 0, 255 give one line with ABC at
// column 10.
int rptFormatWalk(const RptFormatRef& format, uint32_t systemVariables, RptFormatVisitor& visitor) {
    if (!format) return -1;
    const unsigned char* list = format.record;
    if (format.header) {
        if (format.end - list < kHeaderBytes) return -1;
        list += kHeaderBytes;
    }
    ListReader in(list, format.end);
    for (;;) {
        int line = 0;
        if (!in.byte(&line)) return -1;
        if (line == 255) return 0;
        visitor.line(line);
        for (;;) {
            RptFormatItem item;
            if (!in.byte(&item.column)) return -1;
            if (item.column == 0) break;
            if (!in.byte(&item.length)) return -1;
            // A nonzero length means that many literal bytes follow, and the item points at them
            // inside the area. Length 0 introduces a field.
            if (item.length != 0) {
                if (!(item.text = in.take(item.length))) return -1;
                visitor.item(item);
                continue;
            }
            int flags = 0, printLength = 0;
            if (!in.byte(&flags) || !in.word(&item.ref)) return -1;
            item.flags = uint8_t(flags);
            if (hasSubscript(item.ref, systemVariables) && !(item.subscript = in.take(4))) return -1;
            if (!in.byte(&printLength)) return -1;
            item.printLength = uint8_t(printLength);
            if (flags & 0x04) {
                if (flags & 0x20) {
                    if (!in.word(&item.mask)) return -1;
                    // The mask's subscript is stepped over and not handed on; left unread, its
                    // bytes would be taken for the next column.
                    if (hasSubscript(item.mask, systemVariables) && !in.take(4)) return -1;
                } else {
                    int a = 0, b = 0;
                    if (!in.byte(&a) || !in.byte(&b)) return -1;
                    item.edit[0] = uint8_t(a);
                    item.edit[1] = uint8_t(b);
                }
            }
            visitor.item(item);
        }
    }
}

int rptFormatLines(const RptFormatRef& format) {
    if (!format) return 0;
    if (format.header) return rptFormatHeader(format).lineCount;
    // Without a header the lines are counted as the loader counts them.
    struct Counter : RptFormatVisitor {
        int lines = 0;
        void line(int lineByte) override {
            // The high bit marks an absolute line, and max keeps a lower one from shrinking the
            // count: bytes 1, 1, 0x8A, 1 give 1, 2, 10, 11.
            if (lineByte & 0x80) lines = std::max(lines, lineByte & 0x7F);
            else lines += lineByte;
        }
        void item(const RptFormatItem&) override {}
    } counter;
    rptFormatWalk(format, systemVariableCount(), counter);
    return counter.lines;
}

namespace {

RptFormatRef formatIn(const FnSpec& s, const FormatState& formats, int number) {
    RptFormatRef ref;
    if (!s.nonScreen || !s.fmtarea || number < 1 || number > int(formats.offsets.size())) return ref;
    // The used size bounds the records when it is known, otherwise the whole area does, and never
    // more than the area: 150 used of 200 ends at 150, 0 used ends at 200.
    const int32_t used = std::min(formats.reportUsed > 0 ? formats.reportUsed : s.fmtareaSize, s.fmtareaSize);
    const int32_t at = formats.offsets[size_t(number - 1)];
    if (at < 0 || at >= used) return ref;
    ref.record = s.fmtarea + at;
    ref.end = s.fmtarea + used;
    ref.header = s.rev_no >= 2 && s.extFormat;
    return ref;
}

}  // namespace

RptFormatRef rptFormatOf(int number) { return formatIn(fnspec(), formatState(), number); }

// Takes format 1 or 2 from the suspended top function instead of the running one. dataArea
// receives that function's data as soon as its spec is found, even if the format turns out empty.
RptFormatRef rptTopPageFormat(int number, char** dataArea) {
    SuspendedSpec top;
    if ((number != 1 && number != 2) || !specReportTopSuspended(&top)) return RptFormatRef{};
    if (dataArea) *dataArea = top.datap;
    return formatIn(*top.spec, *top.formats, number);
}

// ---- printing a format -----------------------------------------------------------------------------

void rptLoadField(fnl& f, const RptFormatItem& item, int line, FldSpec& scratch, uint32_t (&subscript)[2]) {
    constexpr int kFieldFlagByte = 50;
    auto slotType = [](const unsigned char* slot) {
        uint16_t v;
        memcpy(&v, slot, 2);
        return v;
    };
    scratch.flags[1] = item.flags;
    scratch.line = uint8_t(std::min(255, std::max(0, line)));
    scratch.column = uint8_t(item.column);
    scratch.value1 = item.printLength;
    scratch.pos[0] = item.ref;
    const uint32_t count = systemVariableCount();
    subscript[0] = subscript[1] = kRefBit;
    if (item.subscript) {
        memcpy(&subscript[0], item.subscript, 4);
        subscript[0] = operandRef(subscript[0], count);
    }
    scratch.pos[1] = item.subscript ? subscript[0] : 0;
    if (item.flags & 0x04) {
        // The two edit bytes are packed high byte first: 1 and 2 give 258.
        if (item.flags & 0x20) scratch.option = int32_t(item.mask) + 1;
        else scratch.option = item.edit[0] << 8 | item.edit[1];
    }
    // The XML tag is that of the LS's field of the same element, when the function has one.
    scratch.binding = BindingValue{0, kBindingNone};
    scratch.attrs = nullptr;
    // Positions are compared as loaded, before operandRef moves them on. The first match wins, and
    // a subscripted item matches none.
    for (int n = 1; const FldSpec* fs = fieldSpec(n); ++n) {
        if (fs->pos[0] == item.ref && !item.subscript) {
            scratch.binding = fs->binding;
            scratch.attrs = fs->attrs;
            break;
        }
    }
    f.fldspec = &scratch;
    uint8_t* bits = f.bits + kFieldFlagByte;
    // Clears all six bytes so that no switch of the field before remains set.
    memset(bits, 0, 6);
    bits[1] = item.flags;
    uint32_t* const savedRefptr = f.refptr;
    // f.refptr points at the subscripts only while varaddr runs; the level's own pointer comes
    // back right after.
    f.refptr = item.subscript ? subscript : nullptr;
    unsigned char* slot = varaddr(operandRef(item.ref, count));
    f.refptr = savedRefptr;
    // The slot starts with its two type bytes, and the value follows them.
    f.curopnd = slot + 2;
    f.curtype = slotType(slot);
    // The value kind's low bit (switch bit 408) follows the slot's type.
    bits[1] = uint8_t((bits[1] & ~1) | (f.curtype & 1));
}

namespace {

// Prints the items of a format through the page engine, each field through a scratch field spec
// that stands for the current field.
class FieldPrinter : public RptFormatVisitor {
public:
    FieldPrinter(fnl& f, int format) : f_(f), format_(format) {}
    void line(int lineByte) override {
        intchk();
        rptLine(lineByte);
    }
    void item(const RptFormatItem& item) override {
        if (!item.field()) {
            rptPrint(item.text, item.length, 0, item.length, item.column, 0, format_);
            return;
        }
        // A new spec for each field keeps the option or binding of the one before from carrying
        // over.
        FldSpec scratch{};
        uint32_t subscript[2];
        // The move by 0 is made for its result, the line the field stands on.
        rptLoadField(f_, item, rptLine(0), scratch, subscript);
        rptPrintField();
    }
    static constexpr int kFieldFlagByte = 50;  // switch bits 400 to 447: the field's six flag bytes

private:
    static uint16_t getUint16Slot(const unsigned char* slot) {
        uint16_t v;
        memcpy(&v, slot, 2);
        return v;
    }
    fnl& f_;
    int format_;
};

}  // namespace

// Prints nothing for flag 0, an empty format or a missing level. A given dataArea replaces the
// level's data pointer while the items print, so that fields can come from another function's
// values.
void rptfields(int flag, const RptFormatRef& format, char* dataArea) {
    if (flag == 0 || !format) return;
    fnl* level = currentFnl();
    if (!level) return;
    fnl& f = *level;
    // The current field's own spec and flag bytes come back whatever leaves the printing.
    struct Restore {
        fnl& f;
        void* fldspec;
        uint8_t bits[6];
        char* datap;
        char* sp;
        ~Restore() {
            f.fldspec = fldspec;
            memcpy(f.bits + FieldPrinter::kFieldFlagByte, bits, 6);
            f.datap = datap;
            f.sp = sp;
            // Runs on leaving, so each call that got past the checks records the event once, even
            // if the format held no lines.
            memStatEvent(6, 0);
        }
    } restore{f, f.fldspec, {}, f.datap, f.sp};
    // Must come before the walk, as rptLoadField overwrites these bytes.
    memcpy(restore.bits, f.bits + FieldPrinter::kFieldFlagByte, 6);
    if (dataArea) f.datap = dataArea;
    FieldPrinter printer(f, format.header ? rptFormatHeader(format).number : 0);
    rptFormatWalk(format, systemVariableCount(), printer);
}

// ---- the page-top registry -------------------------------------------------------------------------

namespace {

// Removes the entries in use that `gone` picks, keeping the others' order.
template <typename Gone>
void compact(Gone gone) {
    RptPage& p = pg();
    auto last = std::remove_if(p.registry.begin(), p.registry.begin() + p.regcur, gone);
    const int kept = int(last - p.registry.begin());
    // remove_if leaves stale values behind the kept entries. With 5 in use and 2 gone, slots 3 and
    // 4 are blanked and regcur becomes 3; the vector keeps its size.
    std::fill(last, p.registry.begin() + p.regcur, RptRegEntry{});
    p.regcur = kept;
}

}  // namespace

bool rptRegister(const RptFormatRef& format, int ls, int level, int mode, int kind) try {
    RptPage& p = pg();
    if (!format) return false;
    // Growth comes before the entry is written and counted, so a failed allocation returns false
    // with the registered entries unchanged.
    if (p.regcur >= int(p.registry.size())) p.registry.resize(p.registry.size() + kRegistryGrowth);
    RptRegEntry& e = p.registry[size_t(p.regcur)];
    e = RptRegEntry{};
    e.format = format.record;
    e.formatEnd = format.end;
    e.header = format.header;
    e.number = format.header ? rptFormatHeader(format).number : 0;
    e.ls = uint8_t(ls);
    e.level = level;
    e.start = rptAbsLine();
    e.mode = uint8_t(mode);
    e.kind = uint8_t(kind);
    ++p.regcur;
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

// Only marks the entries as ended; rptPageTop removes them later. An end of 0 means still active,
// hence the minimum of 1. If the record was registered twice, both entries end.
void rptUnregister(const unsigned char* record) {
    RptPage& p = pg();
    for (int i = 0; i < p.regcur; ++i)
        if (p.registry[size_t(i)].format == record && p.registry[size_t(i)].end == 0)
            p.registry[size_t(i)].end = std::max(1, rptAbsLine());
}

// Removes entries at once, without waiting for a page top: level 2 drops levels 2 and 3 and keeps
// 1. Kind 14 stays whatever its level.
void rptDropLevel(int level) {
    compact([&](const RptRegEntry& e) { return e.kind != 14 && e.level >= level; });
}

void rptPageTop(int ls, int level, int width) {
    RptPage& p = pg();
    // The standard heading takes line 1; the formats position from there.
    if (!levelBit(236)) rptStdHeading(width);
    bool ended = false, positioned = false, endGiven = false;
    for (int i = 0; i < p.regcur; ++i) {
        RptRegEntry& e = p.registry[size_t(i)];
        if (e.end && e.end <= p.linesbefore) {
            ended = true;
            continue;
        }
        // Entries registered on the page just ended apply from the next page on.
        if (e.kind != 14 && e.start >= p.linesbefore && e.start != 0) break;
        // A start of 0 passes the test above at every later page top.
        e.start = 0;
        // Mode 1 prints for any LS and level; another nonzero mode needs kind 11 and the same LS
        // and level.
        if (!(e.mode == 1 || (e.kind == 11 && e.mode && e.ls == ls && e.level == level))) continue;
        const RptFormatRef format{e.format, e.formatEnd, e.header};
        const RptFormatHeader h = rptFormatHeader(format);
        // Only the first format printed may set the start line; the later ones follow on below it.
        if (!positioned && h.startLine) rptLine(0x80 | h.startLine);
        positioned = true;
        char* data = nullptr;
        if (e.level != level) data = fnlDataAt(level);
        rptfields(1, format, data);
        if (h.endLine) {
            rptLine(0x80 | h.endLine);
            endGiven = true;
        }
    }
    // Removal waits until the walk is over, since it shifts entries and would upset the index.
    if (ended) compact([&](const RptRegEntry& e) { return e.end && e.end <= p.linesbefore; });
    // The body starts below what the page top printed.
    if (!endGiven && (p.line > 1 || lbLineHasText(lbCurrentSlot()))) rptNewLine();
}
