// The area-allocation ('A') record of a generated function and its pieces (genspc.h).
#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// The record is assembled in memory as byte strings, high byte first. genAreaRecordParts builds
// the element table before the counts, since the counts include its number of globals, yet appends
// it after them. It leaves the closing pieces in a separate tail, and genAreaRecord puts the
// string table between the two. The symbol table must be complete by then, because its size fixes
// both a count and the length of the element table.
constexpr int kTraceGen = 56;

void put8(std::string* out, int v) { out->push_back(char(uint8_t(v))); }
// Keeps the low 16 bits: 0x1234 becomes 12 34, and -1 becomes FF FF.
void put16(std::string* out, int v) {
    out->push_back(char(uint8_t(v >> 8)));
    out->push_back(char(uint8_t(v)));
}
void put32(std::string* out, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char(uint8_t(u >> shift)));
}

}  // namespace

uint16_t genMenuFlags(char menuType, bool buttonsExist, bool iconsExist) {
    switch (menuType) {
        // An 'I' menu with icons gives 0x90. Buttons matter only to 'M' and icons only to 'I'.
        case 'I': return uint16_t(0x80 | (iconsExist ? 0x10 : 0));
        case 'M': return buttonsExist ? 0x20 : 0;
        case 'N': return 0x40;
        default: return 0;
    }
}

// Lists for each LS the later ones nested under it, as pairs of level and 1-based index. With
// levels 1, 2, 3 and highest levels 3, 2, 3, the first gets the list 02 02 02 03 03, and the
// others none: the length word is 5, the directory 01 00 00. Nothing reaches out unless the whole
// table fits.
bool genLsXref(const std::vector<GenLsEntry>& lss, std::string* out, std::vector<uint16_t>* offsets, size_t limit) {
    const size_t n = lss.size();
    std::string directory(n, '\0');
    std::string lists;
    offsets->assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t countAt = lists.size();
        lists.push_back('\0');
        int count = 0;
        for (size_t j = i + 1; j < n; ++j) {
            // The scan stops at the first level above the range, so it relies on the entries under
            // an LS following it without a gap.
            if (lss[j].level > lss[i].highest) break;
            lists.push_back(char(lss[j].level));
            lists.push_back(char(uint8_t(j + 1)));
            ++count;
        }
        if (count == 0) {
            // Takes back the reserved count byte; directory and offset stay 0, which marks an LS
            // without a list.
            lists.resize(countAt);
            continue;
        }
        lists[countAt] = char(uint8_t(count));
        // Offsets count from the last directory byte: the first list byte is 1.
        const size_t offset = countAt + 1;
        // The 2 is the length word written ahead of the directory.
        if (offset >= 1999 || n + lists.size() + 2 > limit) return false;
        // The directory has room for the low 8 bits only; the full offset goes to offsets, which
        // ends up in the record's tail.
        directory[i] = char(uint8_t(offset));
        (*offsets)[i] = uint16_t(offset);
    }
    put16(out, int(lists.size()));
    out->append(directory);
    out->append(lists);
    return true;
}

std::string genOptionList(const GenState& g) {
    std::string out;
    // The list is pairs of option number and value, closed by a 0 in the number's place. Options
    // 2, 3 and 4 are left out when they do not apply, so a reader must go by number and not by
    // position.
    put16(&out, 1);
    put16(&out, int(g.fieldAndFormatSize));
    if (g.oaesCount != 0) {
        put16(&out, 2);
        put16(&out, g.oaesCount);
    }
    // Compared in millionths: 7.01012 itself does not pass.
    if (int64_t(g.devVersion * 100000.0 + 0.5) > 701012) {
        // Adding 0.5 before the cut to an integer rounds away binary fraction error: 7.01013
        // becomes 701013 and adds this pair.
        put16(&out, 3);
        put16(&out, 1);
    }
    if (g.yCount != 0) {
        put16(&out, 4);
        put16(&out, g.yCount);
    }
    put16(&out, 5);
    put16(&out, g.zWritten ? 1 : 0);
    put16(&out, 6);
    put16(&out, g.yCount != 0 ? 1 : 0);
    put16(&out, 7);
    put16(&out, g.oEntries ? 1 : 0);
    put16(&out, 0);
    return out;
}

namespace {

struct MltWalk {
    int32_t first = 0;
    std::vector<uint16_t>* entries = nullptr;
    std::vector<const SymNode*>* globals = nullptr;
};

// A variable's entry: its type word, or 0xF000 for a %/& name, which the loader takes from the
// global values instead.
void visitName(const SymNode* node, void* context) {
    auto* w = static_cast<MltWalk*>(context);
    if (node->flags & kSymPlain) return;
    // Positions up to first are not the function's own and have no entry in this table.
    if (node->position <= w->first || node->position > kSymLastPosition) return;
    const bool global = (node->flags & kSymParm) != 0;
    const uint16_t value = global ? 0xF000 : node->type;
    if (global) w->globals->push_back(node);
    const int32_t count = node->dimension > 0 ? node->dimension : 1;
    // An array owns one position per element. With first 106, position 110 and dimension 3,
    // entries 3, 4 and 5 get the type.
    for (int32_t i = 0; i < count; ++i) {
        const size_t at = size_t(node->position + i - w->first - 1);
        if (at < w->entries->size()) (*w->entries)[at] = value;
    }
}

struct LiteralWalk {
    int32_t first = 0;
    std::vector<uint16_t>* entries = nullptr;
    std::string* values = nullptr;
};

// A numeric literal's stored value: the number's header and digit bytes.
std::string numberBytes(const SymNode* node) {
    ZMStrBuffer<250> text;
    ZMStrAssignN(text.get(), node->text, node->length);
    ZMNumBuffer<zmlayout::kNumMaxDigits> number;
    stoN(text.get(), number.get());
    const unsigned char* b = number.bytes;
    const int digits = zmlayout::numCount(number.get());
    // Two digits share a byte and an odd count rounds up, so 5 digits add 3 bytes to the header.
    return std::string(reinterpret_cast<const char*>(b), size_t(zmlayout::kNumDigits + (digits + 1) / 2));
}

void visitLiteral(const SymNode* node, void* context) {
    auto* w = static_cast<LiteralWalk*>(context);
    if (node->position <= w->first || node->position > kSymLastPosition) return;
    const size_t at = size_t(node->position - w->first - 1);
    if (at < w->entries->size()) (*w->entries)[at] = node->type;
    const std::string value =
        symTypeClass(node->type) == 3 ? numberBytes(node) : std::string(node->text, node->length);
    put32(w->values, node->position);
    // The length byte and the append below must cut at the same 255, or a reader would lose its
    // place in the values.
    put8(w->values, int(value.size() > 255 ? 255 : value.size()));
    w->values->append(value, 0, value.size() > 255 ? 255 : value.size());
}

}  // namespace

int GenMaxLengthTable(int32_t first, std::string* out, int* globalCount) {
    const int32_t last = symCount();
    // A position that no name or literal claims keeps 0xF000, the same word a global gets.
    std::vector<uint16_t> entries(size_t(last > first ? last - first : 0), 0xF000);
    std::vector<const SymNode*> globals;
    MltWalk names{first, &entries, &globals};
    symForEachName(visitName, &names);
    std::string values;
    LiteralWalk literals{first, &entries, &values};
    symForEachLiteral(visitLiteral, &literals);
    for (uint16_t e : entries) put16(out, e);
    out->append(values);
    // Ends the literal values; -1 cannot be mistaken for a literal's position.
    put32(out, -1);
    for (const SymNode* g : globals) {
        // By now out already holds the entries and literal values, so a caller must discard it on
        // -1.
        if (g->length > kSymMaxName) {
            ERRSysError(74, {std::string(g->text, g->length).c_str()});
            return -1;
        }
        // The type goes here because the global's table entry holds only 0xF000.
        put32(out, g->position);
        put16(out, g->type);
        put8(out, g->length);
        out->append(g->text, g->length);
    }
    put32(out, 0);
    if (globalCount) *globalCount = int(globals.size());
    return 0;
}

int genAreaRecordParts(const GenState& g, int32_t firstOwn, std::string* out, std::string* tail) {
    // Part 1: the stamp.
    ZMStrBuffer<16> versionText;
    ZMStrAssignSz(versionText.get(), "8.0000000");
    ZMNumBuffer<zmlayout::kNumMaxDigits> version;
    stoN(versionText.get(), version.get());
    out->append(reinterpret_cast<const char*>(version.bytes), 8);
    std::string date = g.date, time = g.time;
    // Padding or cutting to fixed widths keeps the stamp at 24 bytes: version 8, date 8, time 6
    // and a zero word.
    date.resize(8, ' ');
    time.resize(6, ' ');
    out->append(date);
    out->append(time);
    put16(out, 0);

    // The element table first: its global count is resvsiz.
    std::string mlt;
    int globals = 0;
    if (GenMaxLengthTable(firstOwn, &mlt, &globals) != 0) return -1;

    // Parts 2 to 7, at most 2,000 bytes.
    std::string counts;
    put16(&counts, int(symCount() - firstOwn));
    put32(&counts, g.lgcsiz);
    put16(&counts, g.lgcnamsz);
    put16(&counts, g.nlgc);
    put8(&counts, g.nflds);
    put8(&counts, g.filcnt);
    put8(&counts, int(g.lss.size()));
    put16(&counts, g.entryLogic);
    put16(&counts, g.exitLogic);
    put16(&counts, g.fmtsiz);
    put16(&counts, globals);
    // With the option off these two bytes are absent, not zero, and whatever follows moves forward
    // by two.
    if (g.headerLogicOption) {
        put8(&counts, g.headerLogic[0]);
        put8(&counts, g.headerLogic[1]);
    }
    put8(&counts, int(g.headerCodes.size()));
    put8(&counts, 0);
    put8(&counts, g.sortKeyLength);
    put8(&counts, g.sqlFlags);
    put8(&counts, g.sqlByte2);
    put16(&counts, g.parmsz);
    put16(&counts, g.nglfun);
    put16(&counts, g.glfunsz);
    trace(kTraceGen, "genspc: radiogroup info table size %d\n", int(g.rbinfoSize));
    put16(&counts, g.rbinfoSize);
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays. A size of 0xFFF8 still fits the
    // word, while 0xFFF9 would round to 0x10000 and is refused.
    const int32_t tagSize = (g.tagnamesSize + 7) & ~7;
    if (tagSize > 0xFFFF) {
        trace(kTraceGen, "genspc: tag-name block of %d bytes passes 65535\n", int(tagSize));
        ERRSysError(819, {"GENFILE"});
        return -1;
    }
    put16(&counts, tagSize);
    const uint16_t menu = genMenuFlags(g.menuType, g.buttonsExist, g.iconsExist);
    trace(kTraceGen, "genspc: GUI menu flags: '%.1s'/%x\n", &g.menuType, unsigned(menu));
    put16(&counts, menu);
    std::vector<uint16_t> offsets;
    // The header codes are appended after the cross-reference, so their size is taken off its
    // limit beforehand.
    if (!genLsXref(g.lss, &counts, &offsets, 2000 - counts.size() - g.headerCodes.size())) {
        trace(kTraceGen, "genspc: LS cross-reference passes its 2000-byte buffer\n");
        setErrorFlag(true);
        return -1;
    }
    counts.append(g.headerCodes);
    // genLsXref compares with its limit only when an LS has a list; without one, overlong header
    // codes show up only here.
    if (counts.size() > 2000) {
        setErrorFlag(true);
        return -1;
    }
    out->append(counts);

    // Parts 8 and 9: the function's properties and the end word.
    out->append(g.functionProps);
    put16(out, 0xFFFF);
    trace(kTraceGen, "genspc: < genmlt\n");
    out->append(mlt);
    trace(kTraceGen, "genspc: > genmlt\n");
    tail->append(genOptionList(g));
    // One word per LS, 0 for one without a list.
    for (uint16_t o : offsets) put16(tail, o);
    return 0;
}

int genAreaRecord(const GenState& g, int32_t firstOwn, std::string* out) {
    std::string tail;
    if (genAreaRecordParts(g, firstOwn, out, &tail) != 0) return -1;
    // Goes in before the tail, which is why the parts come back as two strings.
    out->append(g.stringTable);
    out->append(tail);
    return 0;
}
