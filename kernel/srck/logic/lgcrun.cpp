// The interpreter loop and the block entry (logic).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/sql/expr.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/logic/lgc_painter.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/num_arith.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;
using namespace lgc;

namespace {

// The value logic() puts in lgcprec for each numbered or named block it enters, whatever the
// caller had; OP_RND rounds to it, and BlockGuard puts the caller's value back.
constexpr int kBlockPrecision = 6;
// The byte of fnl::bits that holds SB_CANCEL. skippedAfterInput reads this whole byte as one
// signed number, not flag by flag.
constexpr int kCrtBitsByte = SB_CANCEL / 8;

// The block's name and whether it is numbered logic ("123") or a global logic's name.
const char* blockName(const fnl& f, int n) {
    if (!f.lgcbeg || n < 1 || n > f.nlgc) return "";
    uint32_t at;
    // The name offsets start 4 * nlgc + 4 bytes in, since n counts from 1: with nlgc 3, block 1
    // reads at byte 16 and block 3 at byte 24. memcpy is used because the address need not be
    // aligned for a uint32_t. An offset of 0 means the block has no name.
    memcpy(&at, f.lgcbeg + 4 * f.nlgc + 4 * n, 4);
    return at ? reinterpret_cast<const char*>(f.lgcbeg + at) : "";
}

// The offset of the first statement: behind a step table, and behind the frame entry jump of
// logic of a logical screen (br to an epilogue of aloc and br back, or of br back alone).
int firstStatement(const unsigned char* code) {
    int p = lgcFirstInstr(code, kLgcMaxBlock);
    if (p < 0 || code[p] != OP_BR) return p;
    // OP_BR takes three bytes, the opcode and a two-byte target, so this is the offset just behind
    // it. Example: a br at 0 to 40, an aloc at 40 that ends at 48 and a br at 48 back to 3 give 3
    // as the first statement. If the target does not lead back to exactly this offset, the br is
    // itself the first statement.
    const int back = p + 3;
    int t = lgcGet16(code + p + 1);
    if (code[t] == OP_ALOC) t = lgcInstrEnd(code, t, kLgcMaxBlock, LgcForm::kMemory);
    if (t > 0 && code[t] == OP_BR && lgcGet16(code + t + 1) == back) return back;
    return p;
}

// The first-statement rule: after an input outcome (crtbits 1..127) in a level with a screen,
// the current field's after-input block runs only when its first statement is CHECK-INPUT.
bool skippedAfterInput(const fnl& f, int n, const unsigned char* code) {
    // The signed cast makes byte values of 128 and above negative, so they fail the test just as 0
    // does. A level without a screen, or a block other than the after-input one, is not skipped
    // either.
    if (int8_t(f.bits[kCrtBitsByte]) < 1 || bit(f, SB_NO_SCREEN) || n != lgcAfterInputBlock()) return false;
    if (code[firstStatement(code)] != OP_CHKIN) return true;
    strSetLength(lgcInputText(), 1);
    return false;
}

// Everything logic() puts back, also while an exit passes through it.
class BlockGuard {
public:
    // The members are filled before the body runs, so the caller's lgcblk and sqlExprBuilds are
    // saved before they are overwritten. The build count starts at 0 so that the destructor sees
    // only what was built during this block.
    BlockGuard(fnl& f, ThreadContext& tc, int n)
        : f_(f),
          tc_(tc),
          blk_(f.lgcblk),
          pc_(f.lgcpc),
          point_(f.lgcpoint),
          prec_(f.lgcprec),
          code_(f.lgccode),
          nextap_(f.nextap),
          args_(f.lgcargs),
          frame_(f.lgcframe),
          builds_(tc.sqlExprBuilds) {
        f.lgcblk = int16_t(n);
        tc.sqlExprBuilds = 0;
    }
    void entered(const char* name, bool numbered) {
        name_ = name;
        numbered_ = numbered;
        entered_ = true;
        profLogicEnter(numbered, name);
    }
    // The debugger and profiler calls come before lgcpc and lgcblk are put back, so they still run
    // with this block as the current one. They, and the restoring of lgcpoint, apply only after
    // entered(), which logic(0) does not call.
    ~BlockGuard() {
        f_.lgccode = code_;
        f_.lgcprec = prec_;
        f_.nextap = nextap_;  // the block's locals go with it
        f_.lgcargs = args_;
        f_.lgcframe = frame_;
        if (entered_) {
            zanDbgLogicExit();
            f_.lgcpoint = point_;
            profLogicLeave(numbered_, name_);
        }
        f_.lgcpc = pc_;
        f_.lgcblk = blk_;
        // The count here covers this block alone. Example: the caller had 2 builds and this block
        // made 1, so the clean-up runs once and the count goes back to 2.
        if (tc_.sqlExprBuilds > 0) qgExpCbTerm();
        tc_.sqlExprBuilds = builds_;
    }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;

private:
    fnl& f_;
    ThreadContext& tc_;
    int16_t blk_, pc_;
    int32_t point_, prec_;
    unsigned char* code_;
    char* nextap_;
    unsigned char *args_, *frame_;
    int32_t builds_;
    const char* name_ = "";
    bool numbered_ = false;
    bool entered_ = false;
};

// Counts active lgcRun calls, so a block started from another block and an OP_BSR subroutine each
// use up one level of kMaxDepth.
class DepthGuard {
public:
    explicit DepthGuard(ThreadContext& tc) : tc_(tc) {
        // The limit is tested before the count is raised: if stackFull() leaves by an exception,
        // the destructor does not run, and a count already raised would stay too high.
        if (tc.lgcDepth >= kMaxDepth) stackFull();
        ++tc.lgcDepth;
    }
    ~DepthGuard() { --tc_.lgcDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    ThreadContext& tc_;
};

void heapCheck(const char* label) {
    if (LgcHeapCheck check = lgcHeapCheck()) check(label, 2);
}

// Start and length operands of the substring forms into substart and sublen; answers the end
// position (start + length - 1) and the offset behind the two operands. The offset comes back
// by value so that the loop's own stays in a register.
struct Substring {
    int end, pc;
};
Substring substring(fnl& f, GlobalStructure* gs, const unsigned char* code, int pc) {
    int16_t values[2];
    // Start comes first, then length. A plain operand is an index in 2-byte units, so word 10
    // means datap + 20. A reference may have subscript bytes behind it, so its resolver moves
    // lgcpc on and the next operand is read from there.
    for (int16_t& v : values) {
        const uint32_t w = lgcGet32(code + pc);
        pc += 4;
        const unsigned char* p;
        if (!(w & kLgcRef)) {
            p = reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(w);
        } else {
            f.lgcpc = int16_t(pc);
            p = lgcRefAddr(w);
            pc = f.lgcpc;
        }
        const int i = Ntoi(reinterpret_cast<const ZMNum*>(p));
        // Clamped to the int16_t range rather than cut off, so 40000 becomes 32767 and does not
        // wrap to a negative position.
        v = int16_t(i < -32768 ? -32768 : i > 32767 ? 32767 : i);
    }
    gs->substart = values[0];
    gs->sublen = values[1];
    // The sum is formed in int, so two values of 32767 give 65533 without wrapping. Start 3 and
    // length 4 give end 6; length 0 gives an end one below the start.
    return {int(values[0]) + int(values[1]) - 1, pc};
}

// Whether wide `needle` occurs in `hay`.
bool wideIn(const ZMWStr* needle, const ZMWStr* hay) {
    // An empty needle counts as not found. A needle longer than hay never enters the loop, and
    // with lengths 2 and 5 the last start tried is 3.
    const int n = wstrLength(needle), h = wstrLength(hay);
    if (n == 0) return false;
    for (int i = 0; i + n <= h; ++i) {
        int j = 0;
        while (j < n && wstrUnit(hay, i + j) == wstrUnit(needle, j)) ++j;
        if (j == n) return true;
    }
    return false;
}

// These three only reinterpret the operand's address. The opcode alone decides which view is
// right, and nothing checks it at run time.
inline ZMStr* S(unsigned char* p) { return reinterpret_cast<ZMStr*>(p); }
inline ZMWStr* W(unsigned char* p) { return reinterpret_cast<ZMWStr*>(p); }
inline ZMNum* N(unsigned char* p) { return reinterpret_cast<ZMNum*>(p); }

// The outcomes that make each comparison opcode from OP_LT on hold (bit 0: less, bit 1: equal,
// bit 2: greater): strings, double-byte texts and numbers, six each, in the order <, >, <=, >=,
// <>, =. A table rather than a switch on the relation: one load and a shift.
constexpr uint8_t kHolds[18] = {1, 4, 3, 6, 5, 2, 1, 4, 3, 6, 5, 2, 1, 4, 3, 6, 5, 2};
// The table is indexed by op - OP_LT, so the eighteen opcodes must stay in one run with six to a
// group. This checks where the groups begin and the run ends, not the order inside a group, which
// must still match the masks.
static_assert(OP_N_EQ - OP_LT == 17 && OP_W_LT - OP_LT == 6 && OP_N_LT - OP_LT == 12);

inline bool compare(int op, int c) {
    const int outcome = (c > 0) + (c >= 0);  // 0 less, 1 equal, 2 greater
    // Example: <= has mask 3 (binary 011). A result of 0 is outcome 1 and 3 >> 1 has its low bit
    // set, so it holds; a result of 7 is outcome 2 and 3 >> 2 is 0, so it does not.
    return (kHolds[op - OP_LT] >> outcome) & 1;
}

}  // namespace

// Runs block n of the current level. BlockGuard saves the level's execution state, the block's
// code address is looked up and lgcRun interprets it from offset 0. With n 0 no code runs and only
// the guard and the heap checks take effect; without a session nothing happens at all.
void logic(int n) {
    ThreadContext& tc = threadContext();
    GlobalStructure* gs = tc.pGS;
    if (!gs) return;
    fnl& f = gs->fnl;
    heapCheck("logic() - Entry");
    {
        BlockGuard guard(f, tc, n);
        if (n != 0) {
            const char* name = blockName(f, n);
            char number[16];
            // Any name that starts with a nonzero number counts as numbered and is reported in
            // plain decimal form, so "007" becomes "7". A name for which atoi gives 0 is reported
            // as it stands.
            const bool numbered = atoi(name) != 0;
            if (numbered) snprintf(number, sizeof number, "%d", atoi(name));
            guard.entered(numbered ? number : name, numbered);
            // Taken before lgcpoint is overwritten. lgcRun hands it on to the exit handling, which
            // needs the caller's point and not this block's.
            const int32_t callerPoint = f.lgcpoint;
            f.lgcpoint = tc.logicPoint;
            f.lgcpc = -1;
            zanDbgLogicEnter(n, -1);
            zanDbgLogicCheck();
            // Set again so that the run starts from -1 whatever the debugger calls did to it.
            // lgcRun saves this value and puts it back when the block returns.
            f.lgcpc = -1;
            f.lgcprec = kBlockPrecision;
            uint32_t offset = 0;
            // lgcoffs counts from 0 while n counts from 1. Offset 0 means the block has no code:
            // it has then still been entered and will be left for the debugger and profiler, but
            // lgcRun is not called.
            if (f.lgcbeg && f.lgcoffs && n >= 1 && n <= f.nlgc) offset = f.lgcoffs[n - 1];
            if (offset != 0) {
                f.lgccode = f.lgcbeg + offset;
                if (!skippedAfterInput(f, n, f.lgccode)) lgcRun(0, callerPoint);
            }
        }
    }
    // Reached after the guard's scope has closed, so the caller's state is already back. An
    // exception passing through logic() skips this check.
    heapCheck("logic() - Exit");
}

void logicEvent(int n) {
    fnl* f = currentFnl();
    if (!f) return;
    // A destructor clears the bit, so it goes off on a normal return and when an exception passes
    // through. It holds the level found at the start, even if another level is current by then.
    struct EventBit {
        fnl& level;
        ~EventBit() { clearBit(level, SB_EVENT_MODE); }
    } eventBit{*f};
    setBit(*f, SB_EVENT_MODE);
    logic(n);
}

void lgcCallLogic(int n, int eventMode) {
    ThreadContext& tc = threadContext();
    if (!tc.pGS) return;
    // Built while the caller's frame is still current; only then is the empty frame pushed for the
    // block to run on.
    FrameGuard frame(tc.pGS->fnl, tc);
    pushEmptyFrame();
    if (eventMode) logicEvent(n);
    else logic(n);
    memStatEvent(6, 4);
}

// Prepares the thread context for a session. The cell tables hold addresses inside gs, so they are
// valid only as long as that structure stays where it is.
void lgcInit(GlobalStructure* gs) {
    ThreadContext& tc = threadContext();
    tc.lgcJumps = kJumpsPerCheck;
    for (int i = 0; i < 3; ++i) tc.sysfByteCells[i] = &gs->fnl.sysfbytes[i];
    tc.sysfByteCells[3] = reinterpret_cast<uint8_t*>(&gs->moneySymbol);
    for (int i = 0; i < 4; ++i) tc.sysfWordCells[i] = &gs->fnl.sysfwords[i];
    strInitShort(tc.lgcWork4.bytes, 4);
    tc.lgcDepth = 0;
    tc.sqlExprBuilds = 0;
    // The wide opcodes write through rsltwstr without testing it, so it needs a real buffer before
    // the first block runs.
    gs->rsltwstr = reinterpret_cast<ZMWStr*>(gs->wideResultFallback);
    // The painter's table goes with the session's memory.
    sessionOnRelease(freePainterTable);
}

// The flags are changed before the jump, so whatever the jump reaches finds SB_CANCEL on and
// SB_EOD off. With no current level, the error and the jump still take place.
void lgcAbort() {
    baseSysError(711);
    if (fnl* f = currentFnl()) {
        setBit(*f, SB_CANCEL);
        clearBit(*f, SB_EOD);
    }
    levelJump(LevelJump::kFunctionExit, 2);
}

// Compares first characters only, ignoring case: if kernel message 2 starts with "J", then "ja"
// and "Jx" both count as yes. If the message is absent or empty, "Y" is used. Null or empty text
// is no.
bool ZMStrIsYes(const ZMStr* text) {
    if (!text || strLength(text) == 0) return false;
    const char* answers = kernelMessage(2);
    const int yes = answers && answers[0] ? upchar(static_cast<unsigned char>(answers[0])) : 'Y';
    return upchar(static_cast<unsigned char>(strText(text)[0])) == yes;
}

// Interprets the current block from offset start until a return opcode. Results pass between
// instructions through three accumulators (lstrSacc() for strings, rsltwstr for wide text, nacc
// for numbers) and the condition lgccond. The offset lives in the local pc; f.lgcpc is set from it
// before helpers that need it, and callers take the new offset back where operands follow.
void lgcRun(int start, int32_t callerPoint) {
    ThreadContext& tc = threadContext();
    GlobalStructure* const gs = tc.pGS;
    fnl& f = gs->fnl;
    DepthGuard depth(tc);
    const int16_t returnPc = f.lgcpc;
    // Code and data addresses are read once. A nested logic() points f.lgccode at its own block
    // meanwhile, but this loop goes on with its own copy.
    const unsigned char* const code = f.lgccode;
    unsigned char* const datap = reinterpret_cast<unsigned char*>(f.datap);
    ZMNum* nacc = sysNacc();
    int pc = start;
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;

// Operand decoding, inline: a data-area word in the common case, else the resolver (which reads
// a subscript at lgcpc).
#define LGC_OPERAND(dst)                                    \
    do {                                                    \
        const uint32_t w_ = lgcGet32(code + pc);            \
        pc += 4;                                            \
        if (!(w_ & kLgcRef)) {                              \
            dst = datap + 2 * size_t(w_);                   \
        } else {                                            \
            f.lgcpc = int16_t(pc);                          \
            dst = lgcRefAddr(w_);                           \
            pc = f.lgcpc;                                   \
        }                                                   \
    } while (0)

    for (;;) {
        if (tc.monitorStep) {
            // pc still points at the opcode about to run, so the debugger sees the instruction
            // before it takes effect.
            f.lgcpc = int16_t(pc);
            zanDbgStepCheck(f.lgcblk);
        }
        const unsigned op = code[pc++];
        f.lgcop = int16_t(op);
        // The opcode's number tells how many operands it has: none below 64, one from 64 to 127,
        // two from 128. A new opcode must be numbered in the right range, or its case would use an
        // address left in a or b by an earlier instruction.
        if (op >= 64) {
            LGC_OPERAND(a);
            f.lgcopnd1 = a;
            if (op >= 128) {
                LGC_OPERAND(b);
                f.lgcopnd2 = b;
            }
        }
        switch (op) {
            case OP_JMP:
            case OP_BR:
                countJump(tc);
                // Targets are offsets from the start of the block, not distances from here.
                pc = lgcGet16(code + pc);
                break;
            // The subroutine runs as a nested lgcRun, so its return opcode ends only that call.
            // For a bsr at 20 the target is read at 21, and both f.lgcpc and pc end up at 23,
            // behind the instruction.
            case OP_BSR: {
                countJump(tc);
                const int target = lgcGet16(code + pc);
                f.lgcpc = int16_t(pc + 2);
                lgcRun(target, callerPoint);
                pc += 2;
                break;
            }
            case OP_BRF:
                if (f.lgccond == 0) {
                    countJump(tc);
                    pc = lgcGet16(code + pc);
                } else {
                    // Not taken: step over the two-byte target, which would otherwise be read as
                    // opcodes.
                    pc += 2;
                }
                break;
            case OP_BRT:
                if (f.lgccond != 0) {
                    countJump(tc);
                    pc = lgcGet16(code + pc);
                } else {
                    pc += 2;
                }
                break;
            case OP_DSEL: setBit(f, SB_DESELECT); break;
            case OP_DSELF: setBit(f, SB_FILE_DESELECT); break;
            case OP_LSXIT:
                if (!bit(f, SB_EXITS_DISABLED)) lsExit(callerPoint);
                break;
            case OP_FNXIT:
                if (!bit(f, SB_EXITS_DISABLED)) fnExit(callerPoint);
                break;
            case OP_RTN:
                // Puts back the value found on entry: -1 for a block started by logic(), or the
                // offset behind the bsr for a subroutine.
                f.lgcpc = returnPc;
                return;
            case OP_PROC: case OP_AFUNC: case OP_WFUNC: case OP_NFUNC:
            case OP_GPROC: case OP_GAFUNC: case OP_GWFUNC: case OP_GNFUNC:
            case OP_PMETHOD: case OP_AMETHOD: case OP_NMETHOD:
                f.lgcpc = int16_t(pc);
                pc = call(code, pc, int(op));
                // Fetched again because sysNacc() may answer a different cell after the call; the
                // old pointer must not be kept.
                nacc = sysNacc();
                break;
            case OP_SWAPBOOL: f.lgccond = f.lgccond == 0; break;
            case OP_NEG:
                // Zero has a digit count of 0 and is left alone, so no negative zero arises.
                if (numCount(nacc) != 0) numSetSign(nacc, !numNegative(nacc));
                break;
            case OP_ALOC:
                f.lgcpc = int16_t(pc);
                pc = createLocals(code, pc);
                break;
            case OP_WHERE:
                countJump(tc);
                f.lgcpc = int16_t(pc);
                pc = where(code, pc);
                break;
            case OP_CALLEXIT0:
                if (!bit(f, SB_EXITS_DISABLED)) callExit(3, callerPoint);
                break;
            case OP_GOTOST:
            case OP_CALLST:
                f.lgcpc = int16_t(pc);
                pc = step(code, pc, int(op), N(a), callerPoint);
                nacc = sysNacc();
                break;
            case OP_INCR: ZMNumIncr(N(a)); break;
            case OP_DECR: ZMNumDecr(N(a)); break;
            case OP_NEQ: f.lgccond = numCount(N(a)) != 0; break;
            case OP_AEQ: f.lgccond = ZMStrIsYes(S(a)); break;
            case OP_RND: ZMNumRound(N(a), f.lgcprec); break;
            case OP_SBSTR:
            case OP_SBSTRN: {
                // The start and length operands lie behind the one already decoded, so they must
                // be consumed here and pc moved on, or the loop would take them for opcodes.
                const auto [end, next] = substring(f, gs, code, pc);
                pc = next;
                lstrSubstr(lstrSacc(), S(a), gs->substart, end, op == OP_SBSTR ? 'e' : 'c');
                break;
            }
            case OP_WSBSTR: {
                const auto [end, next] = substring(f, gs, code, pc);
                pc = next;
                ZMWStrSubstr(gs->rsltwstr, W(a), gs->substart, end);
                break;
            }
            case OP_STSUB: {
                const auto [end, next] = substring(f, gs, code, pc);
                pc = next;
                // The reverse of the substring load: the string accumulator goes into positions
                // start to end of a. stored() follows the write, so it runs with the new value in
                // place.
                lstrPut(S(a), gs->substart, end, lstrSacc(), 'e');
                stored(a);
                break;
            }
            case OP_WSTSUB: {
                const auto [end, next] = substring(f, gs, code, pc);
                pc = next;
                ZMWStrPut(W(a), gs->substart, end, gs->rsltwstr);
                stored(a);
                break;
            }
            case OP_CAT: lstrConcat(lstrSacc(), S(a)); break;
            case OP_WCAT: ZMWStrAppend(gs->rsltwstr, W(a)); break;
            case OP_ADD: ZMNumAdd(nacc, N(a)); break;
            case OP_SUB: ZMNumSub(nacc, N(a)); break;
            case OP_MPY: ZMNumMul(nacc, N(a)); break;
            case OP_DIV: ZMNumDiv(nacc, N(a)); break;
            case OP_MOD: ZMNumRem(nacc, N(a)); break;
            case OP_POW: ZMNumPow(nacc, N(a)); break;
            case OP_LODA: lstrMove(lstrSacc(), S(a)); break;
            case OP_LODW: ZMWStrAssign(gs->rsltwstr, W(a)); break;
            case OP_LODN: ZMNumMove(nacc, N(a)); break;
            case OP_STRA: lstrMove(S(a), lstrSacc()); stored(a); break;
            case OP_STRW: ZMWStrAssign(W(a), gs->rsltwstr); stored(a); break;
            case OP_STRN: ZMNumMove(N(a), nacc); stored(a); break;
            case OP_RTNV:
                // Return with a value: it is left in the accumulator of its type, where the
                // caller's next instruction can take it.
                lstrMove(lstrSacc(), S(a));
                f.lgcpc = returnPc;
                return;
            case OP_WRTNV:
                ZMWStrAssign(gs->rsltwstr, W(a));
                f.lgcpc = returnPc;
                return;
            case OP_NRTNV:
                ZMNumMove(nacc, N(a));
                f.lgcpc = returnPc;
                return;
            case OP_CALLEXIT_OLD:
            case OP_CALLEXIT1:
                if (!bit(f, SB_EXITS_DISABLED)) {
                    f.lgcpc = int16_t(pc);
                    callExit(Ntoi(N(a)), callerPoint);
                }
                break;
            case OP_OBJRTNPROP:
            case OP_OBJRTNPROPS: {
                LgcObjRef ref;
                // With no object to pop, the property access is skipped and the run goes on.
                if (popObject(&ref)) {
                    const int mode = op == OP_OBJRTNPROP ? 3 : 0;
                    if (ref.kind == 17 || ref.kind == 18) ssoGetProperty(ref, Ntoi(N(a)), mode);
                    else prpGetValue(ref, Ntoi(N(a)), mode);
                }
                nacc = sysNacc();
                break;
            }
            case OP_OBJLOADTAGIDX: pushObject(N(a)); break;
            case OP_MOVSS:
            case OP_MOVSSN: {
                const auto [end, next] = substring(f, gs, code, pc);
                pc = next;
                // Two-operand moves go from a to b, so b is the field reported to stored().
                lstrPut(S(b), gs->substart, end, S(a), op == OP_MOVSS ? 'e' : 'c');
                stored(b);
                break;
            }
            case OP_MOVS: lstrMove(S(b), S(a)); stored(b); break;
            case OP_MOVSW: {
                const auto [end, next] = substring(f, gs, code, pc);
                pc = next;
                ZMWStrPut(W(b), gs->substart, end, W(a));
                stored(b);
                break;
            }
            case OP_MOVW: ZMWStrAssign(W(b), W(a)); stored(b); break;
            case OP_MOV: ZMNumMove(N(b), N(a)); stored(b); break;
            // These work directly in b and bypass nacc, so a value held there for a later
            // instruction is kept.
            case OP_ADDI: ZMNumAdd(N(b), N(a)); stored(b); break;
            case OP_SUBI: ZMNumSub(N(b), N(a)); stored(b); break;
            case OP_MPYI: ZMNumMul(N(b), N(a)); stored(b); break;
            case OP_DIVI: ZMNumDiv(N(b), N(a)); stored(b); break;
            case OP_MODI: ZMNumRem(N(b), N(a)); stored(b); break;
            case OP_LT: case OP_GT: case OP_LE: case OP_GE: case OP_NE: case OP_EQ:
                f.lgccond = compare(int(op), lstrCompare(S(a), S(b)));
                break;
            case OP_W_LT: case OP_W_GT: case OP_W_LE: case OP_W_GE: case OP_W_NE: case OP_W_EQ:
                f.lgccond = compare(int(op), ZMWStrCompare(W(a), W(b)));
                break;
            case OP_N_LT: case OP_N_GT: case OP_N_LE: case OP_N_GE: case OP_N_NE: case OP_N_EQ:
                f.lgccond = compare(int(op), ZMNumCompare(N(a), N(b)));
                break;
            // Asks whether a occurs in b; a position above 0 counts as found.
            case OP_INA: f.lgccond = lstrIndex(S(a), S(b), 'e') > 0; break;
            case OP_W_INA: f.lgccond = wideIn(W(a), W(b)); break;
            case OP_INANLS: f.lgccond = lstrIndex(S(a), S(b), 'c') > 0; break;
            case OP_OBJASGNPROP: {
                LgcObjRef ref;
                if (popObject(&ref)) {
                    // The property number comes from a and the new value from b, which is passed
                    // along with its header.
                    if (ref.kind == 17 || ref.kind == 18) ssoSetProperty(ref, Ntoi(N(a)), b, header(b));
                    else prpSetValue(ref, Ntoi(N(a)), b, header(b));
                }
                break;
            }
            default:
                // No operation. Every opcode without one has no fields beyond its operands,
                // which are consumed above.
                break;
        }
    }
#undef LGC_OPERAND
}

// The answer is either a constant empty string or a pointer into the level's own logic area, so a
// caller must not free it or keep it beyond that area's life.
const char* lgcBlockName(int n) {
    const GlobalStructure* gs = threadContext().pGS;
    return gs ? blockName(gs->fnl, n) : "";
}
