// Generated positions: the revision's ranges, the renumbering of old revisions, the special
// system positions and the translation into displacements and operand references.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr uint32_t kBit31 = 0x80000000u;

// One flag per position: its subscripted element's header word has been converted.
thread_local std::vector<bool> convertedWord;

int32_t threshold(int32_t rev) { return rev >= 1 && rev <= 3 ? 96 : 106; }

}  // namespace

const int32_t specialSysPosTab[15] = {1, 2, 33, 37, 38, 87, 88, 75, 91, 92, 51, 10, 98, 99, 100};

int32_t posBase(int32_t rev_no) { return rev_no < 6 ? 8100 : 10100; }
int32_t posSubsBase(int32_t rev_no) { return rev_no < 6 ? 10000 : 12000; }

int32_t mapGenPos(int32_t p) {
    const int32_t t = threshold(fnspec().rev_no);
    if (p <= t) return p;
    // A damaged position near the top of the range stays the largest one, which no table holds.
    const int64_t mapped = int64_t(p) - t + 106;
    return mapped > INT32_MAX ? INT32_MAX : int32_t(mapped);
}

bool isSpecialSysPos(int32_t p, int* index) {
    if (p > threshold(fnspec().rev_no)) return false;
    for (int i = 0; i < 15; ++i) {
        if (specialSysPosTab[i] == p) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

void specPositionsReset() { convertedWord.clear(); }

unsigned char* specSlotAt(const fnl& f, int32_t disp, int bytes) {
    if (!f.datap || disp < 0 || f.sp < f.datap) return nullptr;
    if (2 * int64_t(disp) + bytes > f.sp - f.datap) return nullptr;
    return reinterpret_cast<unsigned char*>(f.datap + 2 * int64_t(disp));
}

int32_t GetDispFromPos(int32_t pos) {
    const FnSpec& s = fnspec();
    if (pos > s.nselem + s.nelem) {
        trace(kSpecTrace,
              ">>>>>> GetDispFromPos(): POS Exceeds sum of nelem + nselem, pos = %d, nelem = %d\n",
              pos, s.nelem);
        return 0;
    }
    if (pos < 1 || !s.postab) return 0;
    return s.postab[pos - 1];
}

uint32_t getDispFromGenPos(int32_t p) {
    const FnSpec& s = fnspec();
    const int32_t S = posSubsBase(s.rev_no);
    const int32_t B = posBase(s.rev_no);
    const bool subscripted = p > S;
    int32_t v = subscripted ? p - S : p;
    if (s.rev_no == 4 && v > 5000 && v < S) v += B - 5000;
    const bool argument = v > B;
    if (argument) v -= B;
    const int32_t x = mapGenPos(v);
    if (argument) return uint32_t(x + s.nselem + (subscripted ? 200 : 0)) | kBit31;
    if (!subscripted) {
        int index = 0;
        if (x < s.nselem && isSpecialSysPos(x, &index)) return uint32_t(index) | kBit31;
        return uint32_t(GetDispFromPos(x) + 1);
    }
    const int32_t y = GetDispFromPos(x) + 1;
    // The element's header word names the position of its dimension element; it becomes that
    // element's value word, once per load (the converted value could look like a position too).
    fnl* f = currentFnl();
    if (f && x > s.nselem && x <= s.nselem + s.nelem) {
        if (convertedWord.size() < size_t(s.nselem + s.nelem + 1)) {
            convertedWord.resize(size_t(s.nselem + s.nelem + 1), false);
        }
        unsigned char* word = specSlotAt(*f, y - 4, 2);
        if (!convertedWord[size_t(x)] && word && word >= reinterpret_cast<unsigned char*>(f->datap)) {
            uint16_t w;
            memcpy(&w, word, 2);
            if (w > s.nselem && w < s.nselem + s.nelem) {
                const uint16_t converted = uint16_t(GetDispFromPos(w) + 1);
                memcpy(word, &converted, 2);
            }
            convertedWord[size_t(x)] = true;
        }
    }
    return uint32_t(y) | kBit31;
}

uint32_t GetDispList(const uint32_t* src, uint32_t* dst) {
    for (;;) {
        const uint32_t w = *src++;
        if (w == kBit31) {
            *dst = w;
            return w;
        }
        int32_t p = int32_t(w & ~kBit31);
        if (p == 0) p = 1;
        int index = 0;
        uint32_t t = isSpecialSysPos(p, &index) ? uint32_t(index) | kBit31
                                               : uint32_t(GetDispFromPos(mapGenPos(p)));
        if (w & kBit31) {
            *dst++ = t | kBit31;
            continue;
        }
        *dst = t;
        return t;
    }
}
