// Operand references, the argument frame, its accessors and local variables (opcode 21).
#include <string.h>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;
using namespace lgc;

namespace {

// Reference numbers are split into ranges by this bound: up to S they name system variables, the
// next kLgcFrameWords numbers name frame words, the kLgcFrameWords after that name array elements
// reached through a frame word, and larger ones name arrays in the data area.
constexpr int S = kLgcSysVars;
constexpr int kNameLinkLimit = 40;

fnl& level() { return threadContext().pGS->fnl; }

// Word 0 of the list is the argument count; arguments start at word 1 and locals follow the last
// argument.
uint32_t* frameWords(const fnl& f) { return reinterpret_cast<uint32_t*>(f.lgcargs); }

// Frame word k (1-based) of the current frame, or null beyond its valid words.
uint32_t* frameWord(const fnl& f, uint32_t k) {
    uint32_t* words = frameWords(f);
    if (!words || k == 0) return nullptr;
    uint32_t* w = words + k;
    // lgcframe is the exclusive end of the valid words. createLocals moves it past its table, so
    // locals are reached by the same numbering as arguments.
    return reinterpret_cast<unsigned char*>(w) < f.lgcframe ? w : nullptr;
}

unsigned char* numberResult() { return reinterpret_cast<unsigned char*>(sysNacc()); }

// The frame word of the number result register: its data-area word, or @NACC's number.
uint32_t resultWord(const fnl& f) {
    const unsigned char* p = numberResult();
    const unsigned char* base = reinterpret_cast<const unsigned char*>(f.datap);
    if (base && p > base && (!f.blkend || p < reinterpret_cast<const unsigned char*>(f.blkend))) {
        // Inverse of the address step in frameValue: words count two-byte units from datap, so a
        // value 40 bytes in is word 20.
        return uint32_t((p - base) / 2);
    }
    return uint32_t(SV_NACC);
}

// The value a frame word names.
unsigned char* frameValue(fnl& f, uint32_t word) {
    // Small words are system variable numbers, not offsets; sysvaddr leaves the address in
    // curopnd.
    if (word <= uint32_t(S)) {
        sysvaddr(int(word));
        return f.curopnd;
    }
    return reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(word);
}

// Reads the subscript operand at lgcpc and answers element k - 1 of the array whose element 0
// value is `first` (element 0 after error 15 when k is out of range).
unsigned char* element(fnl& f, unsigned char* first, bool hasNameLink) {
    const unsigned char* code = f.lgccode;
    const uint32_t w = lgcGet32(code + f.lgcpc);
    // Advanced before the subscript is resolved, because a subscript that is itself an array
    // element reads its own subscript from the bytes that follow.
    f.lgcpc = int16_t(f.lgcpc + 4);
    const unsigned char* sub = lgcOperandAddr(w);
    const ZMNum* subscript = reinterpret_cast<const ZMNum*>(sub);
    const int k = Ntoi(subscript);
    // An array keeps its element count 4 bytes and its element size, in two-byte words, 6 bytes
    // before the first value; createLocals lays local arrays out the same way.
    const int16_t count = int16_t(getUint16(first - 4));
    const int16_t size = int16_t(getUint16(first - 6));
    if (k < 1 || k > count || size < 1) {
        lgcSubscriptError(first, subscript, hasNameLink);
        return first;
    }
    // The size includes each element's header, so value steps to value: k = 3 with size 5 lands 20
    // bytes past the first.
    unsigned char* at = first + 2 * size_t(k - 1) * size_t(size);
    // An element beyond the level's block would be no element: take element 0.
    if (f.blkend && at >= reinterpret_cast<unsigned char*>(f.blkend)) return first;
    return at;
}

// Tells whether an array can have a name link. An array made by createLocals stores only size and
// count ahead of its first element, so the link position 8 bytes before the first value is not
// part of it. Without varalcp every address counts as data area.
bool inDataArea(const fnl& f, const unsigned char* p) {
    return !f.varalcp || p < reinterpret_cast<const unsigned char*>(f.varalcp);
}

}  // namespace

namespace lgc {

// Callers have no failure path: after this call they write to the stack as if there were room, so
// control must not come back to them.
void stackFull() {
    baseSysError(902);
    levelJump(LevelJump::kAbort, 1);
}

// Reduces an operand to a word that can be stored in a frame. A frame word is copied rather than
// referred to, so an argument handed on through several calls still names the original value and
// needs no walk back through older frames.
uint32_t operandWord(uint32_t ref) {
    fnl& f = level();
    if (!(ref & kLgcRef)) return ref;
    const uint32_t n = ref & ~kLgcRef;
    if (n <= uint32_t(S)) return n;
    if (n <= uint32_t(S + kLgcFrameWords)) {
        const uint32_t* w = frameWord(f, n - S);
        return w ? *w : resultWord(f);
    }
    // Array references are settled here, once: the subscript is consumed from lgcpc and the
    // element's own address becomes the word.
    const unsigned char* p = lgcRefAddr(ref);
    const unsigned char* base = reinterpret_cast<unsigned char*>(f.datap);
    if (p < base || (f.blkend && p >= reinterpret_cast<unsigned char*>(f.blkend))) return resultWord(f);
    return uint32_t((p - base) / 2);
}

void pushEmptyFrame() {
    fnl& f = level();
    // Frame words are 32 bits wide, so the start is rounded up to a multiple of four.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(f.nextap) + 3) & ~uintptr_t(3);
    char* top = reinterpret_cast<char*>(at);
    if (top + 12 >= f.sp) stackFull();
    uint32_t* w = reinterpret_cast<uint32_t*>(top);
    // The word just before the count links to the previous list, stored as a distance from datap
    // in two-byte units, or kNoCallerList if there was none.
    w[0] = f.lgcargs ? uint32_t((f.lgcargs - reinterpret_cast<unsigned char*>(f.datap)) / 2) : kNoCallerList;
    w[1] = 0;
    f.lgcargs = reinterpret_cast<unsigned char*>(w + 1);
    f.lgcframe = reinterpret_cast<unsigned char*>(w + 2);
    f.nextap = reinterpret_cast<char*>(w + 2);
}

// Builds a frame from a 16-bit count and that many 32-bit operands in the code, and returns the
// position after them. The layout is that of pushEmptyFrame: link, count, then the words.
int pushFrame(const unsigned char* code, int pc) {
    fnl& f = level();
    const int n = lgcGet16(code + pc);
    pc += 2;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(f.nextap) + 3) & ~uintptr_t(3);
    char* top = reinterpret_cast<char*>(at);
    if (top + 8 + 4 * (n > 0 ? n : 1) >= f.sp) stackFull();
    uint32_t* w = reinterpret_cast<uint32_t*>(top);
    w[0] = f.lgcargs ? uint32_t((f.lgcargs - reinterpret_cast<unsigned char*>(f.datap)) / 2) : kNoCallerList;
    w[1] = uint32_t(n);
    // The words are read in the caller's frame: the new frame becomes current only when whole.
    for (int k = 0; k < n; ++k) {
        const uint32_t ref = lgcGet32(code + pc);
        pc += 4;
        // operandWord may read a subscript at lgcpc, so the position is published before the call
        // and taken back after it. An element with a plain subscript thus moves pc by 8 bytes, not
        // 4.
        f.lgcpc = int16_t(pc);
        w[2 + k] = operandWord(ref);
        pc = f.lgcpc;
    }
    f.lgcargs = reinterpret_cast<unsigned char*>(w + 1);
    f.lgcframe = reinterpret_cast<unsigned char*>(w + 2 + n);
    f.nextap = reinterpret_cast<char*>(w + 2 + n);
    return pc;
}

// Makes n locals from their tags in the code and returns the position after them. A table of n
// words comes first, then the slots, each aligned to 8 bytes; the table entry names the value
// inside its slot.
int createLocals(const unsigned char* code, int pc) {
    fnl& f = level();
    unsigned char* const datap = reinterpret_cast<unsigned char*>(f.datap);
    // The locals are frame words right behind the frame's arguments: a block run without a frame
    // of its own on top gets an empty one first.
    if (!f.lgcargs || f.lgcframe != reinterpret_cast<unsigned char*>(f.nextap)) pushEmptyFrame();
    const int n = lgcGet16(code + pc);
    pc += 2;
    uint32_t* table = reinterpret_cast<uint32_t*>(f.nextap);
    auto align8 = [&f] {
        const uintptr_t at = (reinterpret_cast<uintptr_t>(f.nextap) + 7) & ~uintptr_t(7);
        f.nextap = reinterpret_cast<char*>(at);
        if (f.nextap >= f.sp) stackFull();
    };
    // Reserves the table and one spare word before any slot is laid, so slots cannot overlap the
    // entries. nextap therefore ends beyond lgcframe, and unless it is put back, another call
    // pushes an empty frame first.
    f.nextap = reinterpret_cast<char*>(table + n + 1);
    align8();
    for (int i = 0; i < n; ++i) {
        const uint16_t tag = lgcGet16(code + pc);
        pc += 2;
        align8();
        unsigned char* slot = reinterpret_cast<unsigned char*>(f.nextap);
        const int kind = lgcAlocKind(tag);
        // The extra word skips the two-byte type header: a slot 96 bytes past datap gives 49, the
        // value at byte 98.
        uint32_t word = uint32_t((slot - datap) / 2 + 1);
        int size = 0;
        auto lay = [&](unsigned char* at, int k, int length) -> int {
            // One slot at `at`: header, then the empty value; answers its size.
            if (k == 0) {
                // Too long for a one-byte length: the slot has a fixed size whatever the length,
                // marked by kLongMarker in the value's first byte, and only the capacity is
                // recorded.
                if (length > kShortMax) {
                    if (at + kLongSlotSize > reinterpret_cast<unsigned char*>(f.sp)) stackFull();
                    memset(at, 0, kLongSlotSize);
                    putUint16(at, uint16_t(kSlotLocal | kSlotLongForm | kSlotTypeString));
                    at[2] = kLongMarker;
                    putInt32(at + 2 + kLongCapacity, length);
                    return kLongSlotSize;
                }
                // Header, two lead bytes and the text, rounded up to an even size: length 5 gives
                // 2 + 2 * 4 = 10 bytes.
                const int bytes = 2 + 2 * ((length + 3) / 2);
                if (at + bytes > reinterpret_cast<unsigned char*>(f.sp)) stackFull();
                memset(at, 0, size_t(bytes));
                putUint16(at, uint16_t(kSlotLocal | kSlotTypeString));
                strInitShort(at + 2, length);
                return bytes;
            }
            if (k == 2) {
                // Two bytes per character plus a two-byte lead and the header: length 5 gives 14
                // bytes.
                const int bytes = 2 + 2 * ((2 * length + 3) / 2);
                if (at + bytes > reinterpret_cast<unsigned char*>(f.sp)) stackFull();
                memset(at, 0, size_t(bytes));
                putUint16(at, uint16_t(kSlotLocal | kSlotTypeWide));
                at[2] = uint8_t(length);
                return bytes;
            }
            const int bytes = 2 + 2 * ((((length + 1) / 2) + 5) / 2);
            if (at + bytes > reinterpret_cast<unsigned char*>(f.sp)) stackFull();
            putUint16(at, uint16_t(kSlotLocal | kSlotTypeNumber));
            numInit(at + 2, length);
            return bytes;
        };
        if (kind == 0) {
            size = lay(slot, 0, tag & 0x0FFF);
        } else if (kind == 2 || kind == 3) {
            size = lay(slot, kind, tag & 0xFF);
        } else if (tag == kLgcAlocArray) {
            const int count = lgcGet16(code + pc);
            const uint16_t element = lgcGet16(code + pc + 2);
            pc += 4;
            const int ek = lgcAlocKind(element), length = element & 0xFF;
            // Must equal the size lay returns, halved, or elements would overlap. A string of
            // length 5 gives 5 words, matching lay's 10 bytes.
            const int words = ek == 0 ? (length + 5) / 2 : ek == 2 ? (2 * length + 5) / 2 : (((length + 1) / 2) + 7) / 2;
            putUint16(slot, uint16_t(words));
            putUint16(slot + 2, uint16_t(count));
            for (int e = 0; e < count; ++e) lay(slot + 4 + 2 * size_t(e) * size_t(words), ek, length);
            size = 4 + count * 2 * words;
            // Names the first element's value, past size, count and that element's header: a slot
            // at byte 96 gives word 51.
            word = uint32_t((slot + 6 - datap) / 2);
        } else if (tag == kLgcAlocDescriptor) {
            if (slot + 6 > reinterpret_cast<unsigned char*>(f.sp)) stackFull();
            putUint16(slot, kSlotLocal);
            memcpy(slot + 2, code + pc, 4);
            pc += 4;
            size = 6;
        } else {
            word = resultWord(f);  // a kind the verifier refuses: nothing is made
        }
        table[i] = word;
        f.nextap += size;
        if (f.nextap > f.sp) stackFull();
    }
    // Only now do the new words become visible to frameWord, once every entry is filled.
    f.lgcframe = reinterpret_cast<unsigned char*>(table + n);
    return pc;
}

}  // namespace lgc

unsigned char* lgcOperandAddr(uint32_t ref) {
    if (!(ref & kLgcRef)) return reinterpret_cast<unsigned char*>(level().datap) + 2 * size_t(ref);
    return lgcRefAddr(ref);
}

// Resolves a flagged reference by its range. For example, S + 3 is the value named by frame word
// 3, while S + kLgcFrameWords + 3 is an element of the array whose first value that word names.
// The tests must run in ascending order, since each checks only its upper bound.
unsigned char* lgcRefAddr(uint32_t ref) {
    fnl& f = level();
    const uint32_t n = ref & ~kLgcRef;
    if (n <= uint32_t(S)) {
        sysvaddr(int(n));
        return f.curopnd;
    }
    if (n <= uint32_t(S + kLgcFrameWords)) {
        const uint32_t* w = frameWord(f, n - S);
        return w ? frameValue(f, *w) : numberResult();
    }
    if (n <= uint32_t(S + 2 * kLgcFrameWords)) {
        const uint32_t* w = frameWord(f, n - S - kLgcFrameWords);
        // A system variable has no count and size ahead of it, so it is not accepted as an array.
        unsigned char* first = w && *w > uint32_t(S) ? frameValue(f, *w) : nullptr;
        if (!first) {
            // No array there: the subscript is read all the same.
            lgcOperandAddr(lgcGet32(f.lgccode + f.lgcpc));
            return numberResult();
        }
        return element(f, first, inDataArea(f, first));
    }
    return element(f, reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(n), true);
}

void lgcSubscriptError(const unsigned char* firstValue, const ZMNum* subscript, bool hasNameLink) {
    ZMStrBuffer<20> text;
    Ntos(subscript, text.get());
    // An empty conversion is shown as 0 in the message.
    if (strLength(text.get()) == 0) ZMStrAssignSz(text.get(), "0");
    char subscriptText[21];
    ZMStrToSz(subscriptText, sizeof subscriptText, text.get());
    char name[256] = "";
    if (hasNameLink) {
        const fnl& f = level();
        const int16_t link = int16_t(getUint16(firstValue - 8));
        // A link below the limit counts words backwards from the first value, so 10 means 22 bytes
        // before it; a larger one is a word offset from datap.
        const unsigned char* at = link < kNameLinkLimit
                                      ? firstValue - 2 * (int(link) + 1)
                                      : reinterpret_cast<const unsigned char*>(f.datap) + 2 * size_t(link);
        const ZMStr* s = reinterpret_cast<const ZMStr*>(at);
        if (!strIsLong(s)) {
            // The stored text is six characters longer than the name shown, so a length of 10
            // leaves 4; with six or fewer the name stays empty.
            const int length = strLength(s) - 6;
            if (length > 0) {
                memcpy(name, strText(s), size_t(length));
                name[length] = '\0';
            }
        }
    }
    baseSysError(15, {name, subscriptText});
}

// Checks n against the argument count, not lgcframe, so locals cannot be fetched here. For an
// absent argument it answers the number result and leaves curtype as it was; callers detect that
// case by comparing the address.
unsigned char* lgcGetArg(int n) {
    fnl& f = level();
    const uint32_t* words = frameWords(f);
    if (!words || n < 1 || uint32_t(n) > words[0]) {
        f.curopnd = numberResult();
        return f.curopnd;
    }
    const uint32_t word = words[n];
    if (word <= uint32_t(S)) return lgcRefAddr(kLgcRef | word);
    f.curopnd = reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(word);
    f.curtype = getUint16(f.curopnd - 2);
    return f.curopnd;
}

int lgcArgCount() {
    const uint32_t* words = frameWords(level());
    return words ? int(words[0]) : 0;
}

unsigned char* lgcShortArg(int n) {
    unsigned char* p = lgcGetArg(n);
    const fnl& f = level();
    // For a value that is not a number, a first byte above kShortMax is the mark of the long form,
    // which ends in an abort.
    if (!(f.curtype & 1) && p[0] > kShortMax && p != numberResult()) lgcAbort();
    return p;
}

// Builds a null-terminated list of the arguments from `first` on as texts. The list and its copies
// lie on the stack; the returned value is the stack pointer from before, which the caller needs to
// release them. With 5 arguments and first = 3 the list has 3 entries.
char* lgcArgTexts(int first, const ZMStr*** list) {
    fnl& f = level();
    char* const saved = f.sp;
    const uint32_t* words = frameWords(f);
    const int count = words ? int(words[0]) : 0;
    const int items = count >= first ? count - first + 1 : 0;
    auto** out = reinterpret_cast<const ZMStr**>(lgcStackAlloc(int(sizeof(ZMStr*)) * (items + 1)));
    for (int i = 0; i < items; ++i) {
        unsigned char* p = lgcGetArg(first + i);
        const uint16_t type = f.curtype & kSlotTypeMask;
        // Plain strings are listed in place, without a copy, so such an entry is the argument
        // itself.
        if (p != numberResult() && !(type & 1) && !(type & 2)) {
            out[i] = reinterpret_cast<const ZMStr*>(p);
            continue;
        }
        ZMStr* text = lstrSaccReset();
        // The address is tested too, because curtype says nothing about an absent argument.
        if (type & 1 || p == numberResult()) {
            Ntos(reinterpret_cast<const ZMNum*>(p), text);
        } else {
            const ZMWStr* w = reinterpret_cast<const ZMWStr*>(p);
            const int length = wstrLength(w);
            char bytes[256];
            for (int j = 0; j < length; ++j) {
                const uint16_t u = wstrUnit(w, j);
                // Units that do not fit one byte become a question mark.
                bytes[j] = u < 256 ? char(u) : '?';
            }
            lstrAssignN(text, bytes, length);
        }
        const int length = strLength(text);
        // The conversion buffer is reset for the next argument, so each text gets its own stack
        // copy, in short form and cut at kShortMax.
        auto* copy = reinterpret_cast<unsigned char*>(lgcStackAlloc(length + 2));
        copy[0] = uint8_t(length > kShortMax ? kShortMax : length);
        copy[1] = copy[0];
        memcpy(copy + 2, strText(text), copy[0]);
        out[i] = reinterpret_cast<const ZMStr*>(copy);
    }
    out[items] = nullptr;
    *list = out;
    return saved;
}

// Copies words from lgcargs, each lowered by one, and returns the next free place in out. Flagged
// system variable words are passed along until one word of another sort has been copied too, so
// the list must contain such a word. Here lgcargs serves as a moving cursor: its first word is
// taken as data, not as a count.
uint32_t* lgcTakeArgWord(uint32_t* out) {
    fnl& f = level();
    uint32_t* words = frameWords(f);
    if (!words) return out;
    for (;;) {
        const uint32_t word = *words++;
        *out++ = word - 1;
        // Tests the word as read, not the lowered copy.
        if (!(word & kLgcRef) || (word & ~kLgcRef) > uint32_t(S)) break;
    }
    f.lgcargs = reinterpret_cast<unsigned char*>(words);
    return out;
}

char* lgcStackAlloc(int bytes) { return fnStackAlloc(bytes, nullptr, 1, 902); }
