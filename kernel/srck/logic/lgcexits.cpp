// The exits (LSEXIT, FNEXIT, CALLEXIT), WHERE, computed steps, object references and the call
// instructions.
#include <stdio.h>
#include <string.h>

#include "kernel/base/fnstack.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kUpdateHint = 35;
constexpr int kLsExitPoint = 284;
constexpr int kFnExitPoint = 283;
constexpr int kCallExitPoint = 285;
constexpr int kLsEventClass = 70;
constexpr int kFunctionEventClass = 84;
constexpr int kObjectEntry = 8;  // a 16-bit word, the 32-bit object number and the 16-bit kind

// A view of the running level. The members are references, so writes reach the live state; lsl may
// be null, and its users check for that.
struct Level {
    ThreadContext& tc;
    fnl& f;
    LSL* lsl;
};

Level current() {
    ThreadContext& tc = threadContext();
    fnl& f = tc.pGS->fnl;
    return {tc, f, static_cast<LSL*>(f.lsl)};
}

void checkBreak(ThreadContext& tc, int point, int eventClass) {
    // The point is recorded even without a debugger; only the break check depends on one being
    // attached.
    tc.logicPoint = point;
    if (tc.debuggerAttached) zanDbgCheckBreak(eventClass, nullptr);
}

// The LS-update hint of an update LS (not for _lsupd).
void updateHint(const Level& l) {
    if (!lgc::bit(l.f, SB_UPDATE_LS) || lgc::bit(l.f, SB_LSUPD)) return;
    // Twelve bytes hold the longest 32-bit value, -2147483648, with its terminator.
    char text[12];
    const int n = snprintf(text, sizeof text, "%d", l.lsl ? l.lsl->curls : 0);
    baseNeighbours().guiHints(kUpdateHint, text, n);
}

}  // namespace

namespace lgc {

// Everything is recorded before levelJump, which leaves this function for good.
void lsExit(int32_t callerPoint) {
    const Level l = current();
    updateHint(l);
    if (bit(l.f, SB_LSELLS)) dispSelLS();
    const int ls = l.lsl ? l.lsl->curls : 0;
    // Screens whose visited bit would fall outside the switch bits are left unmarked.
    if (ls >= 0 && SB_LS_VISITED + ls < kSwitchBitCount) setBit(l.f, sbLsVisited(ls));
    checkBreak(l.tc, kLsExitPoint, kLsEventClass);
    if (l.lsl) l.lsl->exittgt = 2;
    l.f.lgcpoint = callerPoint;
    levelJump(LevelJump::kLsLevel, 1);
}

void fnExit(int32_t callerPoint) {
    const Level l = current();
    checkBreak(l.tc, kFnExitPoint, kFunctionEventClass);
    clearBit(l.f, SB_CANCEL);
    l.f.exitcode = 1;
    l.f.lgcpoint = callerPoint;
    clearBit(l.f, SB_INPUT_IN_PROGRESS);
    levelJump(LevelJump::kFunctionExit, 1);
}

// The code goes to the logical screen when one is active with a nonzero winls, else to a function
// with its own block. With neither, the code is dropped and the call acts as a plain function
// exit.
void callExit(int code, int32_t callerPoint) {
    const Level l = current();
    updateHint(l);
    checkBreak(l.tc, kCallExitPoint, kFunctionEventClass);
    // Zero is replaced by 3, the same code the operand-less CALLEXIT uses.
    if (code == 0) code = 3;
    enum { kNone, kLs, kFunction } target = kNone;
    if (l.lsl && l.lsl->winls != 0) {
        target = kLs;
        l.lsl->exittgt = uint16_t(code);
    } else if (bit(l.f, SB_OWN_BLOCK)) {
        target = kFunction;
        l.f.exitcode = code;
    }
    l.f.lgcpoint = callerPoint;
    if (target == kNone) {
        if (l.lsl) l.lsl->exittgt = 1;
        clearBit(l.f, SB_CANCEL);
        levelJump(LevelJump::kFunctionExit, 1);
    }
    if (bit(l.f, SB_CALLEXIT_PENDING)) return;  // the code is updated; the pending exit goes on
    // Set before the jump, because nothing after it runs. A further CALLEXIT during this exit then
    // only replaces the code and returns to its caller.
    setBit(l.f, SB_CALLEXIT_PENDING);
    levelJump(target == kLs ? LevelJump::kLsLevel : LevelJump::kFunctionExit, 1);
}

// Answers the offset to continue at. For a file that is not SQL this is the condition itself,
// evaluated as ordinary logic.
int where(const unsigned char* code, int pc) {
    const int t = lgcGet16(code + pc);
    pc += 2;
    if (!lgcCurrentFileIsSql()) return pc;
    fnl& f = threadContext().pGS->fnl;
    f.lgcpc = int16_t(pc);
    // Accepted: t is the one-byte dsel behind the condition, so t + 1 skips both the condition and
    // the deselect.
    if (lgcWhere(t) == 0) return t + 1;
    // Refused: the condition is evaluated here instead, record by record.
    clearBit(f, SB_WHERE_OK);
    return pc;
}

// Steps 1 to 99 are looked up in the block's step table and a negative value runs that global
// logic, so -12 runs logic 12. Zero, 100 and above, and steps missing from the table simply
// continue at pc.
int step(const unsigned char* code, int pc, int opcode, const ZMNum* value, int32_t callerPoint) {
    const int i = Ntoi(value);
    const int v = i < -32768 ? -32768 : i > 32767 ? 32767 : i;
    if (v >= kLgcStepEnd || v == 0) return pc;
    if (v < 0) {
        logic(-v);
        return pc;
    }
    if (code[0] != OP_JMP) return pc;  // no step table
    // Entries start behind the 3-byte jump and rise by step number. The end marker 100 exceeds any
    // v that gets here, so the search stops without a length check. With steps 5 and 20, v = 10
    // stops at 20, does not match and falls through.
    int at = 3;
    while (code[at] < v) at += 3;
    if (code[at] != v) return pc;
    ThreadContext& tc = threadContext();
    countJump(tc);
    const int target = lgcGet16(code + at + 1);
    if (opcode == OP_GOTOST) return target;
    // A computed CALL runs the target in a nested lgcRun and then resumes at pc, while GOTOST
    // above just moves there.
    tc.pGS->fnl.lgcpc = int16_t(pc);
    lgcRun(target, callerPoint);
    return pc;
}

// Entry numbers count from 1. Kinds that depend on the current state are turned into a concrete
// object now, so the later pop sees the object as it was at the push.
void pushObject(const ZMNum* entryNumber) {
    fnl& f = threadContext().pGS->fnl;
    const int k = Ntoi(entryNumber);
    if (!f.lgcobjtab || k < 1 || k > f.lgcobjcnt) return;  // no such entry: nothing is pushed
    const unsigned char* entry = f.lgcobjtab + size_t(k - 1) * kObjectEntry;
    LgcObjRef ref;
    // Copied bytewise because the number sits at offset 2 of the entry, where a direct 32-bit read
    // could be misaligned.
    memcpy(&ref.number, entry + 2, 4);
    memcpy(&ref.kind, entry + 6, 2);
    switch (ref.kind) {
        case 9:
            ref = {uint32_t(f.lsl ? static_cast<LSL*>(f.lsl)->curls : 0), 3};
            break;
        case 10:
            ref = prpFindFormat(ref, 1);
            ref.kind = 3;
            break;
        case 13: {
            // A named entry is taken with its own kind and is not resolved a second time; without
            // one, the current field is used.
            const int named = lgcSeamControl().currentFieldEntry;
            if (named >= 1 && named <= f.lgcobjcnt) {
                const unsigned char* e = f.lgcobjtab + size_t(named - 1) * kObjectEntry;
                memcpy(&ref.number, e + 2, 4);
                memcpy(&ref.kind, e + 6, 2);
            } else {
                ref = {uint32_t(lgcCurrentField()), 4};
            }
            break;
        }
        case 17:
        case 18:
            // The low half becomes the entry number: 0x00050000 with k = 7 gives 0x00050007.
            ref.number = (ref.number & 0xFFFF0000u) | uint32_t(k & 0xFFFF);
            break;
        default:
            break;
    }
    unsigned char block[8];
    memcpy(block, &ref.number, 4);
    memcpy(block + 4, &ref.kind, 2);
    memcpy(block + 6, &kObjRefTag, 2);
    fnStackPush(block, sizeof block);
    ++f.lgcobjrefs;
}

// Checks the top of the stack before touching it. On failure nothing is popped, and both the count
// and *ref stay as they were.
bool popObject(LgcObjRef* ref) {
    fnl& f = threadContext().pGS->fnl;
    const unsigned char* top = reinterpret_cast<const unsigned char*>(f.sp);
    // The zeros make a failed bounds check end in the mismatch below.
    uint16_t units = 0, tag = 0;
    if (f.lgcobjrefs > 0 && top && top + 10 <= reinterpret_cast<const unsigned char*>(f.blkend)) {
        memcpy(&units, top, 2);
        memcpy(&tag, top + 8, 2);
    }
    // The stack puts a 2-byte size, in 16-bit units, before the 8-byte block: 10 bytes are 5
    // units, and the tag at offset 6 of the block lies at top + 8.
    if (units != 5 || tag != kObjRefTag) {
        trace(TR_AREA_LOGIC * 16 + 1, "lgcRun: blk %d pc %d: no object reference to pop\n", f.lgcblk, f.lgcpc);
        return false;
    }
    const unsigned char* data = static_cast<const unsigned char*>(fnStackPop());
    memcpy(&ref->number, data, 4);
    memcpy(&ref->kind, data + 4, 2);
    --f.lgcobjrefs;
    return true;
}

// @SACC goes to its short home before pushFrame resolves the operands, so an argument naming it
// refers to that home. The guard is created first, so it covers the frame pushed here.
int call(const unsigned char* code, int pc, int opcode) {
    ThreadContext& tc = threadContext();
    fnl& f = tc.pGS->fnl;
    FrameGuard guard(f, tc);
    lstrSaccHome();
    int sub = code[pc++];
    if (opcode <= OP_NFUNC && sub == kLgcLongCall) {
        sub = lgcGet16(code + pc);
        pc += 2;
        // Moves the built-in opcodes 11..14 to the global-logic calls 15..18 with the same kind of
        // result; afunc 12 becomes gafunc 16.
        opcode += OP_GPROC - OP_PROC;
    }
    f.lgcsubop = int16_t(sub);
    pc = pushFrame(code, pc);
    if (opcode >= OP_PMETHOD) {
        LgcObjRef ref;
        // Without an object to pop, the method is skipped, but pc is already behind the arguments
        // and execution goes on.
        if (popObject(&ref)) lgcCallMethod(opcode, sub, ref);
    } else if (opcode >= OP_GPROC) {
        f.lgcpc = int16_t(pc);
        // The callee runs inside this call, so its frame words are the arguments just pushed.
        logic(sub);
    } else if (LgcBuiltinHandler handler = lgcBuiltinHandler(sub)) {
        f.lgcpc = int16_t(pc);
        handler(sub);
    }
    return pc;
}

}  // namespace lgc
