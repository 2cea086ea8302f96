// Variable slots and their accessors, the dynamic system variables and the level's small
// utilities (kernel/srck/function/fncall.h).
#include <stdlib.h>
#include <string.h>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"

using namespace zmlayout;

namespace {

// The system variables behind the dynamic numbers 0..14.
constexpr int kDynamic[15] = {SV_DATE,    SV_TIME,          SV_MODE,   SV_FLD,    SV_LINE,
                              SV_CUR_LS,  SV_CUR_FL,        SV_SYSPASS, SV_MODE_EXTENDED, SV_ZANDEF,
                              SV_SACC,    SV_INPUT_STR,     SV_CURFLDNAME, SV_CURLSNAME, SV_EODEXIT};

// Where the LS level record keeps its current display mode.
constexpr int kLslModeOffset = lsloff::kMode;

GlobalStructure& session() { return *threadContext().pGS; }

// Without an LS record the mode counts as 0, which modeLetter turns into 'A'.
int lsMode(const fnl& f) {
    return f.lsl ? static_cast<const unsigned char*>(f.lsl)[kLslModeOffset] : 0;
}

char modeLetter(int mode) {
    static const char kLetters[4] = {'A', 'C', 'D', 'L'};
    return mode >= 0 && mode < 4 ? kLetters[mode] : ' ';
}

// The slot (header) of system variable `var` in level `f`, or null.
unsigned char* slotOf(const fnl& f, int var) {
    // `var` counts from 1 and the table from 0. Table entries are displacements in 16-bit words,
    // hence the doubling: an entry of 50 puts the header at byte 100 of the data area.
    if (!f.datap || !f.sysvartab || var < 1 || var > sysVarCount()) return nullptr;
    return reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(f.sysvartab[var - 1]);
}

void setText(unsigned char* slot, const char* text, int length) {
    // A missing slot or one of another type is left alone, so refresh can pass on slotOf's result
    // without testing it.
    if (!slot || (getUint16(slot) & kSlotTypeMask) != kSlotTypeString) return;
    ZMStrAssignN(reinterpret_cast<ZMStr*>(slot + 2), text, length);
}
void setNumber(unsigned char* slot, int value) {
    if (!slot || (getUint16(slot) & kSlotTypeMask) != kSlotTypeNumber) return;
    itoN(value, reinterpret_cast<ZMNum*>(slot + 2));
}

// Refreshes dynamic variable `number` in the slot of level `f` from f's state; false when the
// number is not dynamic. @SACC and $INPUT are not copied: *work receives the session's string.
bool refresh(int number, const fnl& f, unsigned char* slot, ZMStr** work) {
    *work = nullptr;
    switch (number) {
        case 0:
        case 1: DATGetNow(); return true;
        case 2: {
            const char m = modeLetter(lsMode(f));
            setText(slot, &m, 1);
            return true;
        }
        case 3: setNumber(slot, f.curfld); return true;
        case 4: return true;  // the line counter is the report output's
        case 5: setNumber(slot, f.lsl ? static_cast<const LSL*>(f.lsl)->curls : 0); return true;
        case 6: {
            int first = 0, end = 0;
            currentLsFiles(&first, &end);
            // `end` lies one past the LS's last file, and the result counts from 1: with first 4
            // and curfil 6 the variable becomes 3. An empty range or a cleared bit 342 gives 0.
            setNumber(slot, end > first && fnlBit(f, 342) ? f.curfil - first + 1 : 0);
            return true;
        }
        case 7: setText(slot, "Y", fnlBit(f, 350) ? 1 : 0); return true;
        case 8: {
            char m[2] = {modeLetter(lsMode(f)), 'I'};
            // The second letter shows only while bit 308 is set: mode 1 reads "CI" with it and "C"
            // without.
            setText(slot, m, fnlBit(f, 308) ? 2 : 1);
            return true;
        }
        case 9: return true;  // the alternate definitions keep @ZANDEF
        case 10: *work = lstrSacc(); return true;
        case 11: *work = lstrInput(); return true;
        case 12:
        case 13: return true;  // the property layer keeps the names
        case 14: setText(slot, "Y", fnlBit(f, 351) ? 1 : 0); return true;
        default: return false;
    }
}

// `target` is the level that receives the operand, not necessarily the one owning the slot:
// sysvaddrCaller describes a caller's slot in the current level. A session string wins over the
// slot.
void describe(fnl& target, unsigned char* slot, ZMStr* work) {
    if (work) {
        target.curopnd = reinterpret_cast<unsigned char*>(work);
        target.curtype = kSlotTypeString;
        return;
    }
    if (!slot) return;
    target.curopnd = slot + 2;
    target.curtype = getUint16(slot);
}

// The frame word k (1-based) of level f's current frame, or null beyond it.
const uint32_t* frameWord(const fnl& f, uint32_t k) {
    auto* words = reinterpret_cast<const uint32_t*>(f.lgcargs);
    if (!words || k == 0) return nullptr;
    const uint32_t* w = words + k;
    // lgcframe is the exclusive end of the frame, so a word starting at it is already outside.
    return reinterpret_cast<const unsigned char*>(w) < f.lgcframe ? w : nullptr;
}

RptLineBuffers tRptNone;
thread_local RptLineBuffers tRpt;

}  // namespace

void sysvaddr(int number) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return;
    fnl& f = gs->fnl;
    if (number >= 0 && number < 15) {
        unsigned char* slot = slotOf(f, kDynamic[number]);
        ZMStr* work = nullptr;
        refresh(number, f, slot, &work);
        describe(f, slot, work);
        return;
    }
    sysVarSelect(number);
}

// The values come from the caller's state, but address and type land in the current level's
// curopnd and curtype, where fnParmAddr picks them up.
void sysvaddrCaller(int number, fnl* caller) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !caller) return;
    fnl& f = gs->fnl;
    if (number >= 0 && number < 12) {
        unsigned char* slot = slotOf(*caller, kDynamic[number]);
        ZMStr* work = nullptr;
        if (number <= 1) {
            // The clock goes into the caller's slots.
            DATGetNow();
            for (int var : {SV_DATE, SV_TIME}) {
                const unsigned char* mine = slotOf(f, var);
                unsigned char* theirs = slotOf(*caller, var);
                // Whole headers are compared, flag bits included, so the number is copied only
                // between slots in the same state.
                if (mine && theirs && getUint16(mine) == getUint16(theirs)) {
                    ZMNumMove(reinterpret_cast<ZMNum*>(theirs + 2), reinterpret_cast<const ZMNum*>(mine + 2));
                }
            }
        } else {
            refresh(number, *caller, slot, &work);
        }
        describe(f, slot, work);
        return;
    }
    // Above 14 the number is itself the system variable's 1-based index, not a position in
    // kDynamic.
    if (number > 14) describe(f, slotOf(*caller, number), nullptr);
}

// Besides returning the value's address this leaves the slot's header in curtype. Callers such as
// pieceText must read it before the next lookup replaces it.
unsigned char* varslot(uint32_t ref) {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    if (ref <= uint32_t(gs.vars.nsysvar)) {
        sysvaddr(int(ref));
        return f.curopnd;
    }
    // The slot starts at word `ref`: its header, then the value.
    unsigned char* slot = reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(ref);
    f.curtype = getUint16(slot);
    f.curopnd = slot + 2;
    return f.curopnd;
}

unsigned char* varaddr(uint32_t ref) {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    auto* base = reinterpret_cast<unsigned char*>(f.datap);
    // The result is the address of the header, two bytes before the value. A plain ref counts as
    // the value's word here: 100 gives byte 198, while varslot takes 100 as the header's word and
    // finds the header at byte 200.
    if (!(ref & kLgcRef)) return base + 2 * size_t(ref) - 2;
    const uint32_t S = uint32_t(gs.vars.nsysvar);
    const uint32_t n = ref & ~kLgcRef;
    if (n <= S) {
        sysvaddr(int(n));
        return f.curopnd - 2;
    }
    unsigned char* first = nullptr;
    // With S system variables and frames of F words, n = S + 3 is frame word 3 taken as a single
    // value, and n = S + F + 3 is the same word taken as an array with a subscript. Anything above
    // S + 2F is an array's own data-area word.
    if (n <= S + kLgcFrameWords) {
        const uint32_t* w = frameWord(f, n - S);
        if (!w) return reinterpret_cast<unsigned char*>(sysNacc()) - 2;
        // A frame word up to S is no displacement: the argument passed was a system variable,
        // which has to be refreshed first.
        if (*w <= S) {
            sysvaddr(int(*w));
            return f.curopnd - 2;
        }
        return base + 2 * size_t(*w) - 2;
    }
    if (n <= S + 2 * kLgcFrameWords) {
        const uint32_t* w = frameWord(f, n - S - kLgcFrameWords);
        if (!w || *w <= S) return reinterpret_cast<unsigned char*>(sysNacc()) - 2;
        first = base + 2 * size_t(*w);
    } else {
        first = base + 2 * size_t(n);
    }
    // Reading the subscript moves refptr on, so the next read starts at the reference behind it.
    // Without a reference list the whole array is meant.
    const uint32_t sub = f.refptr ? *f.refptr++ : kLgcRef;
    if (sub == kLgcRef) return first - 2;
    const unsigned char* value = lgcOperandAddr(sub);
    const auto* subscript = reinterpret_cast<const ZMNum*>(value);
    const int k = Ntoi(subscript);
    // The words before element 0 are, going backwards, its header, the element count and the
    // element size in words.
    const int16_t count = int16_t(getUint16(first - 4));
    const int16_t size = int16_t(getUint16(first - 6));
    // After the error is reported the caller still gets an address, that of element 0's header.
    if (k < 1 || k > count || size < 1) {
        lgcSubscriptError(first, subscript, true);
        return first - 2;
    }
    // Subscript 3 with elements of 5 words lies 2 * 2 * 5 = 20 bytes past element 0, and its
    // header 2 bytes before that.
    return first + 2 * size_t(k - 1) * size_t(size) - 2;
}

FCB* fcbByName(const char* name, int length) {
    const fnl* f = currentFnl();
    if (!f || !f->fcbtp) return nullptr;
    for (int i = 1; i <= f->nfiles; ++i) {
        FCB* fcb = FILGetpFCB(i);
        if (!fcb || !fcb->rcb.rfname) continue;
        const char* stored = fcb->rcb.rfname;
        // The stored name ends in a 0 while the given one has only a length, so lengths are
        // compared first and a mere prefix doesn't match.
        if (int(strlen(stored)) == length && memcmp(stored, name, size_t(length)) == 0) return fcb;
    }
    return nullptr;
}

// The buffer must hold the string's full capacity, and no 0 is added: capacity 8 with length 3
// gives three characters and five blanks.
void strpadcpy(const ZMStr* s, char* buffer) {
    const int capacity = strCapacity(s);
    const int length = strLength(s);
    memcpy(buffer, strText(s), size_t(length));
    memset(buffer + length, ' ', size_t(capacity - length));
}

// Reads as many bytes as the string can hold, whatever the text's real length, so `bytes` must be
// at least that long.
void zmstrFill(const char* bytes, ZMStr* s) {
    const int capacity = strCapacity(s);
    memcpy(strText(s), bytes, size_t(capacity));
    strSetLength(s, capacity);
}

// Returns 0 for a match, as memcmp does. Only the shorter length is compared, so "AB" matches
// "ABC" and an empty side matches everything.
int zmstrEqualPadded(const char* text, int length, const ZMStr* s) {
    const int n = length < strLength(s) ? length : strLength(s);
    return n > 0 ? memcmp(text, strText(s), size_t(n)) : 0;
}

void tmpRelease(GenTempSymbol* symbol) {
    // The inUse test makes a second release do nothing, so nvars drops once per symbol.
    if (!symbol || !symbol->inUse) return;
    symbol->inUse = 0;
    symbol->offset = 0;
    if (fnl* f = currentFnl()) --f->nvars;
}

int genFreeSpace(const GenBlock* chain) {
    constexpr int kGenBlockBytes = 16000;
    int free = 0;
    // The sum runs over all blocks: 15000 and 6000 bytes used leave 11000, though no single block
    // has that much room.
    for (const GenBlock* b = chain; b; b = b->next) free += kGenBlockBytes - b->used;
    return free;
}

RptLineBuffers& rptLineBuffers() { return tRpt; }

int rptLineBufs(int n) {
    fnl* f = currentFnl();
    // 0 is also returned when the switches ask for no buffers, so it doesn't prove that a block
    // exists.
    if (!f || !fnlBit(*f, 248) || fnlBit(*f, 249) || fnlBit(*f, 266)) return 0;
    if (n < 1) n = 1;
    RptLineBuffers& r = tRpt;
    if (r.block && r.block[0] < n) rptLineBufsFree();
    if (!r.block) {
        // 6144 is three lines of 2048 bytes, and the extra byte in front keeps the count: n = 2
        // takes 12289 bytes.
        const int size = 6144 * n + 1;
        r.block = static_cast<unsigned char*>(baseAlloc(size_t(size)));
        if (!r.block) {
            baseSysError(900);
            return -1;
        }
        memset(r.block, 0, size_t(size));
        r.block[0] = static_cast<unsigned char>(n);
        r.size = size;
        // The session's end frees the block (freeing twice is harmless, so a block grown
        // within one session may register again).
        sessionOnRelease(rptLineBufsFree);
    }
    // The count comes from the block, not from n, because a larger block is kept for a smaller
    // request. With 2 the lines start at bytes 1, 4097 and 8193.
    const int m = r.block[0];
    for (int i = 0; i < 3; ++i) r.lines[i] = r.block + 1 + size_t(i) * 2048 * size_t(m);
    r.limit = 2047;
    // Only the first line is blanked on each call; the other two keep what they held.
    memset(r.lines[0], ' ', 2048 * size_t(m));
    return 0;
}

void rptLineBufsFree() {
    baseFree(tRpt.block);
    tRpt = tRptNone;
}
