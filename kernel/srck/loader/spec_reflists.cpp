// The reference lists of the 'D' stream: the call interface and the global-function table, and
// literal references.
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_neighbours.h"

namespace {

// Turns the reference lists of the 'D' stream into words of the current function's tables.
// rdParmList and rdGlfunTab read the counts and pass rdRefList a write pointer and a limit; it
// returns the place behind the list, or null once the list is reported as damaged. Positions above
// posBase are translated by getDispFromGenPos, the others by plainPosition. rdLitRef stands apart
// and yields a single literal reference.
constexpr uint32_t kBit31 = 0x80000000u;

// The translation of a plain position (special index or displacement).
uint32_t plainPosition(int32_t p, uint32_t streamBit) {
    int index = 0;
    // Special positions are tested first, as they give an index and not a table entry. Others are
    // renumbered before the lookup: in revision 2, position 97 is looked up as 107.
    if (isSpecialSysPos(p, &index)) return uint32_t(index) | streamBit;
    return uint32_t(GetDispFromPos(mapGenPos(p))) | streamBit;
}

// A subscripted reference to an own element needs its slot's array bit (0x08, second byte).
void checkOwnArray(int32_t p) {
    const FnSpec& s = fnspec();
    if (p <= s.nselem || p >= s.nselem + s.nelem || p > posBase(s.rev_no)) return;
    fnl* f = currentFnl();
    // Without a current level the slot is null, and that ends in error 662 just like a missing
    // array bit.
    const unsigned char* slot = f ? specSlotAt(*f, GetDispFromPos(mapGenPos(p)), 2) : nullptr;
    if (slot && (slot[1] & 0x08)) return;
    ERRSysError(662, "");
    setErrorFlag(true);
}

// Writes one 32-bit word at *dst inside [.., limit); false (damaged) when it does not fit.
bool put(uint32_t*& dst, uint32_t* limit, uint32_t word) {
    if (dst >= limit) return false;
    *dst++ = word;
    return true;
}

}  // namespace

// Reads count entries, each an optional lead word, a position, a subscript if bit 31 is set and
// perhaps a literal, then one closing word. That word needs room too, so a list that fills the
// table exactly up to limit counts as damaged.
uint32_t* rdRefList(uint32_t* dst, int count, bool leadingWords, bool checkOwn, uint32_t* limit) {
    bool fits = true;
    for (int n = 0; n < count && fits; ++n) {
        const uint16_t lead = leadingWords ? GfsGetWord() : 0;
        if (leadingWords && !put(dst, limit, lead)) {
            fits = false;
            break;
        }
        const uint32_t pos = uint32_t(GfsGetLong());
        const bool hasSub = (pos & kBit31) != 0;
        const uint32_t sub = hasSub ? uint32_t(GfsGetLong()) : 0;
        const int32_t p = int32_t(pos & ~kBit31);
        const FnSpec& s = fnspec();
        bool ok = true;
        if (p > posBase(s.rev_no)) {
            ok = put(dst, limit, getDispFromGenPos(p));
        } else {
            uint32_t word = plainPosition(p, pos & kBit31);
            // A displacement of 0 means that the position has no table entry, so the stream's word
            // is kept. Special positions are exempt because index 0 is valid.
            if ((word & ~kBit31) == 0 && !isSpecialSysPos(p, nullptr)) word = pos;
            ok = put(dst, limit, word);
            if (ok && hasSub) {
                uint32_t subWord = sub;
                // The words 0 and bit 31 alone name no position and are stored unchanged.
                if (sub != 0 && sub != kBit31) subWord = plainPosition(int32_t(sub & ~kBit31), sub & kBit31);
                ok = put(dst, limit, subWord);
            }
            if (ok && checkOwn && hasSub) checkOwnArray(p);
        }
        if (!ok) {
            fits = false;
            break;
        }
        const bool literal = leadingWords && (lead & 0x8000) && (!hasSub || (sub & kBit31));
        if (literal) {
            const uint16_t length = GfsGetWord();
            // The length word and the text, rounded up to whole 16-bit units, are padded to a
            // multiple of 4 to keep dst aligned: length 3 gives 2 + 4 = 6, padded to 8.
            const int padded = (2 + ((length + 1) & ~1) + 3) & ~3;
            if (errorFlag()) break;
            if (reinterpret_cast<char*>(dst) + padded > reinterpret_cast<char*>(limit)) {
                fits = false;
                break;
            }
            unsigned char* at = reinterpret_cast<unsigned char*>(dst);
            memset(at, 0, size_t(padded));
            memcpy(at, &length, 2);
            for (int i = 0; i < (length + 1) / 2; ++i) {
                const uint16_t v = GfsGetWord();
                // High byte first keeps the characters in stream order, while the length above is
                // stored in the machine's order.
                at[2 + 2 * i] = uint8_t(v >> 8);
                at[3 + 2 * i] = uint8_t(v);
            }
            dst = reinterpret_cast<uint32_t*>(at + padded);
        }
        // With checkOwn the flag may come from checkOwnArray; stopping then would leave the rest
        // of the list unread.
        if (errorFlag() && !checkOwn) break;
    }
    if (!fits || dst >= limit) {
        specDamaged("reference list");
        return nullptr;
    }
    *dst++ = GfsGetWord();
    return dst;
}

void rdParmList() {
    FnSpec& s = fnspec();
    if (!s.parmtab) return;
    uint32_t* limit = s.parmtab + 2 * s.parmsz;
    const uint16_t count = GfsGetWord();
    if (errorFlag()) return;
    // A table without room accepts only a count of 0.
    if (limit <= s.parmtab) {
        if (count != 0) specDamaged("call interface");
        return;
    }
    s.parmtab[0] = count;
    if (count != 0) rdRefList(s.parmtab + 1, count, true, false, limit);
}

void rdGlfunTab() {
    FnSpec& s = fnspec();
    if (!s.glfuntab) return;
    uint32_t* base = s.glfuntab;
    uint32_t* limit = base + s.nglfun + s.glfunsz;
    uint32_t* at = base + s.nglfun;
    for (int e = 0; e < s.nglfun && !errorFlag(); ++e) {
        const uint16_t number = GfsGetWord();
        const uint16_t countWord = GfsGetWord();
        if (errorFlag()) break;
        if (number < 1 || number > s.nglfun) {
            specDamaged("global-function table");
            return;
        }
        if (at >= limit) {
            specDamaged("global-function table");
            return;
        }
        // The first nglfun words are an index of word offsets from base. With 3 functions the
        // first entry read lies at word 3; if its number is 2, base[1] becomes 3.
        base[number - 1] = uint32_t(at - base);
        const int count = countWord & 0x7FFF;
        *at++ = uint32_t(count);
        if (count != 0) {
            const bool wasError = errorFlag();
            at = rdRefList(at, count, (countWord & 0x8000) != 0, true, limit);
            if (!at) return;
            // A failed reference check sets the load-error flag but the list is read on.
            if (!wasError && errorFlag()) break;
        } else {
            if (at >= limit) {
                specDamaged("global-function table");
                return;
            }
            *at++ = GfsGetWord();
        }
    }
    s.specalcp = reinterpret_cast<char*>(limit);
}

// From revision 4 on the stream holds the reference itself. Older revisions hold the text behind a
// length byte, at most 255, so it fits the buffer.
int32_t rdLitRef() {
    if (fnspec().rev_no >= 4) return GfsGetLong();
    const int length = GfsGetByte();
    if (errorFlag() || length == 0) return 0;
    char text[256];
    if (GfsGetBytes(text, length) != length) return 0;
    return specLoaderNeighbours().strTabAdd(text, length);
}
