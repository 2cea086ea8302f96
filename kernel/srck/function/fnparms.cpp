// Call parameters: copying the caller's arguments into the callee's parameters and back
// (kernel/srck/function/fncall.h).
//
// The callee's parameter list (fnl.parmlist, 32-bit words): the count, then per parameter a
// flags word (bit 0 in, bit 1 out) and a reference; a reference with bit 31 set names an array
// (the rest its slot's data-area word) and a subscript reference follows. The loader fills both
// lists with slot displacements: the word of a slot's header, its value one word on. Argument
// frame words and references with bit 31 that the logic makes are value words. The caller's call table
// (fnl.calltab): word gfunid holds the word index of the call's entry, the entry is the argument
// count and one reference per argument; an argument with bit 31 set above nsysvar + 200 is
// subscripted and a subscript reference follows. A subscript reference of bit 31 alone means
// the whole array.
#include <string.h>

#include <string>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/values/lstr.h"

using namespace zmlayout;

namespace {

thread_local uint16_t tParmType = 0;  // type bits of the last fnParmAddr value

GlobalStructure& session() { return *threadContext().pGS; }

// The value kind of a slot header: a long-form string slot (bit 0 of its flag word) is a string.
uint16_t typeBits(uint16_t header) {
    const uint16_t t = header & 3;
    return t == 1 ? kSlotTypeString : t;
}

// A resolved side of a pair: element 0's value, the element count (0 for a single value) and
// the element stride in bytes.
struct Side {
    unsigned char* value = nullptr;
    uint16_t type = 0;
    int count = 0;
    size_t stride = 0;
    bool bad = false;  // a subscript outside the array (reported)
};

// The value of the slot whose header is word `word` of a data area.
unsigned char* slotValue(char* datap, uint32_t word) {
    return reinterpret_cast<unsigned char*>(datap) + 2 * size_t(word) + 2;
}

// Array facts of element 0's value.
int arrayCount(const unsigned char* first) { return int16_t(getUint16(first - 4)); }
size_t arrayStride(const unsigned char* first) { return 2 * size_t(int16_t(getUint16(first - 6))); }

// Applies subscript `sub` (already resolved to its value, or null for the whole array) to the
// array whose element 0 is `first`.
void subscriptSide(Side& s, unsigned char* first, const unsigned char* sub) {
    s.type = typeBits(getUint16(first - 2));
    if (!sub) {
        s.value = first;
        s.count = arrayCount(first);
        s.stride = arrayStride(first);
        return;
    }
    const auto* n = reinterpret_cast<const ZMNum*>(sub);
    const int k = Ntoi(n);
    const int count = arrayCount(first);
    if (k < 1 || k > count) {
        lgcSubscriptError(first, n, true);
        s.bad = true;
        return;
    }
    s.value = first + size_t(k - 1) * arrayStride(first);
}

// The value of a subscript reference in the caller's level.
const unsigned char* callerSubscript(uint32_t ref, fnl& caller) {
    if (!(ref & kLgcRef)) return slotValue(caller.datap, ref);
    return fnParmAddr(ref);
}

void moveValue(unsigned char* to, const unsigned char* from, uint16_t type) {
    const uint16_t h = getUint16(to - 2);
    putUint16(to - 2, uint16_t(h & ~kSlotNull));
    switch (type) {
        case kSlotTypeNumber:
            ZMNumMove(reinterpret_cast<ZMNum*>(to), reinterpret_cast<const ZMNum*>(from));
            break;
        case kSlotTypeWide:
            ZMWStrAssign(reinterpret_cast<ZMWStr*>(to), reinterpret_cast<const ZMWStr*>(from));
            break;
        default: {
            const auto* s = reinterpret_cast<const ZMStr*>(from);
            // A long form without its text yet is the empty string.
            if (strIsLong(s) && !strText(s)) lstrAssignN(reinterpret_cast<ZMStr*>(to), "", 0);
            else lstrCopy(reinterpret_cast<ZMStr*>(to), s);
            break;
        }
    }
    // The property sees the value it is bound to as it is now.
    if (h & kSlotBound) prpVarChanged(to);
}

int mismatch() {
    fnl& f = session().fnl;
    f.errcode = -662;
    const std::string name = f.cfunp ? std::string(strText(f.cfunp), size_t(strLength(f.cfunp))) : "";
    baseSysError(662, {name.c_str()});
    return -1;
}

}  // namespace

const uint32_t* fnSkipEntryName(const uint32_t* at, uint32_t flags, bool array, uint32_t sub) {
    if (!(flags & 0x8000) || (array && !(sub & kLgcRef))) return at;
    uint16_t length;
    memcpy(&length, at, 2);
    const size_t padded = (2 + ((size_t(length) + 1) & ~size_t(1)) + 3) & ~size_t(3);
    return at + padded / 4;
}

unsigned char* fnEntryValue(uint32_t ref, uint32_t sub, uint16_t* type, int* count, size_t* stride) {
    fnl& f = session().fnl;
    if (ref & kLgcRef) {
        unsigned char* first = slotValue(f.datap, ref & ~kLgcRef);
        const unsigned char* subscript = sub == kLgcRef ? nullptr
                                         : (sub & kLgcRef) ? lgcOperandAddr(sub)
                                                           : varslot(sub);
        Side side;
        subscriptSide(side, first, subscript);
        if (side.bad) return nullptr;
        *type = side.type;
        *count = side.count;
        *stride = side.stride;
        return side.value;
    }
    unsigned char* value = varslot(ref);
    *type = typeBits(f.curtype);
    *count = 0;
    *stride = 0;
    return value;
}

void fnMoveValue(unsigned char* to, const unsigned char* from, uint16_t type) { moveValue(to, from, type); }

unsigned char* fnParmAddr(uint32_t ref) {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    fnl* caller = f.savedfnl;
    if (!caller) return nullptr;
    const uint32_t S = uint32_t(gs.vars.nsysvar);
    auto* base = reinterpret_cast<unsigned char*>(caller->datap);
    if (ref & kLgcRef) {
        const uint32_t n = ref & ~kLgcRef;
        if (n <= S) {
            sysvaddrCaller(int(n), caller);
            tParmType = typeBits(f.curtype);
            return f.curopnd;
        }
        if (n <= S + 2 * kLgcFrameWords) {
            const uint32_t k = n <= S + kLgcFrameWords ? n - S : n - S - kLgcFrameWords;
            auto* words = reinterpret_cast<uint32_t*>(caller->lgcargs);
            const uint32_t* w = words && k > 0 ? words + k : nullptr;
            if (!w || reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(w)) >= caller->lgcframe) {
                f.curopnd = nullptr;
                return nullptr;
            }
            if (*w <= S) return fnParmAddr(kLgcRef | *w);
            f.curopnd = base + 2 * size_t(*w);
        } else {
            f.curopnd = base + 2 * size_t(n);
        }
    } else {
        f.curopnd = slotValue(caller->datap, ref);
    }
    f.curtype = getUint16(f.curopnd - 2);
    tParmType = typeBits(f.curtype);
    return f.curopnd;
}

int fnparms(int gfunid, int direction, int softerr) {
    (void)softerr;  // mismatches are always reported
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    fnl* caller = f.savedfnl;
    if (!caller || !caller->calltab || !f.parmlist) return 0;
    const uint32_t S = uint32_t(gs.vars.nsysvar);
    const auto* table = static_cast<const uint32_t*>(caller->calltab);
    const uint32_t* entry = table + table[gfunid];
    const auto* parms = static_cast<const uint32_t*>(f.parmlist);
    const unsigned callerCount = uint16_t(entry[0]);
    const unsigned calleeCount = uint16_t(parms[0]);
    const unsigned pairs = callerCount < calleeCount ? callerCount : calleeCount;
    const uint32_t* a = entry + 1;  // the caller's references
    const uint32_t* p = parms + 1;  // flags and reference of each parameter
    const uint32_t bit = direction ? 1u : 2u;
    for (unsigned i = 0; i < pairs; ++i) {
        const uint32_t argRef = *a++;
        const bool argSubscripted = (argRef & kLgcRef) && (argRef & ~kLgcRef) > S + kLgcFrameWords;
        const uint32_t argSub = argSubscripted ? *a++ : 0;
        const uint32_t flags = *p++;
        const uint32_t parmRef = *p++;
        const bool parmArray = (parmRef & kLgcRef) != 0;
        const uint32_t parmSub = parmArray ? *p++ : 0;
        // An entry with an interface name carries it behind the reference.
        p = fnSkipEntryName(p, flags, parmArray, parmSub);
        if (!(flags & bit)) continue;

        // The caller's side.
        Side from;
        if (argSubscripted) {
            const uint32_t n = argRef & ~kLgcRef;
            unsigned char* first = nullptr;
            if (n <= S + 2 * kLgcFrameWords) first = fnParmAddr(kLgcRef | (n - kLgcFrameWords));
            else first = slotValue(caller->datap, n);
            if (!first) return mismatch();
            const unsigned char* sub = argSub == kLgcRef ? nullptr : callerSubscript(argSub, *caller);
            subscriptSide(from, first, sub);
            if (from.bad) return -1;
        } else {
            from.value = fnParmAddr(argRef);
            if (!from.value) return mismatch();
            from.type = tParmType;
        }

        // The callee's side.
        Side to;
        to.value = fnEntryValue(parmRef, parmSub, &to.type, &to.count, &to.stride);
        if (!to.value) return -1;

        if ((from.count > 0) != (to.count > 0)) return mismatch();
        if (from.type != to.type) return mismatch();
        const int elements = from.count > 0 ? (from.count < to.count ? from.count : to.count) : 1;
        const int level = currentFunctionLevel();
        if (!direction) {
            // Texts the move allocates belong to the caller.
            fnLevel('P');
            setCurrentFunctionLevel(level - 1);
        }
        for (int e = 0; e < elements; ++e) {
            unsigned char* src = from.value + size_t(e) * from.stride;
            unsigned char* dst = to.value + size_t(e) * to.stride;
            if (direction) moveValue(dst, src, to.type);
            else moveValue(src, dst, to.type);
        }
        if (!direction) {
            fnLevel('N');
            setCurrentFunctionLevel(level);
        }
    }
    if (direction && passSSOparms(gfunid) < 0) return -1;
    return 0;
}
