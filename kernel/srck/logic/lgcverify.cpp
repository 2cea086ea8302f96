// The check of a converted logic block (lgcVerifyBlock, kernel/srck/logic/lgc.h). It walks the
// block with the layouts of kernel/srck/logic/lgcformat.h, so that what it accepts the loop can run
// without bounds checks of its own.
#include <vector>

#include "kernel/srck/logic/lgc.h"

namespace {

// The value types an opcode reads or writes through operands a and b.
struct OperandTypes {
    // kLgcAny stands for an operand with no demand on its type, and also for one the opcode does
    // not have.
    LgcValueType a, b;
};

// Tells the types but not how many operands there are; lgcMainOperands decides that, so an entry
// for an absent operand is not used. An opcode not listed gets no demand on its type.
OperandTypes typesOf(unsigned op) {
    const LgcValueType n = kLgcNumber, s = kLgcString, w = kLgcWide, any = kLgcAny;
    switch (op) {
        case OP_GOTOST: case OP_CALLST: case OP_INCR: case OP_DECR: case OP_NEQ: case OP_RND:
        case OP_ADD: case OP_SUB: case OP_MPY: case OP_DIV: case OP_MOD: case OP_POW:
        case OP_LODN: case OP_STRN: case OP_NRTNV: case OP_CALLEXIT_OLD: case OP_CALLEXIT1:
        case OP_OBJRTNPROP: case OP_OBJLOADTAGIDX: case OP_OBJRTNPROPS:
            return {n, any};
        case OP_AEQ: case OP_SBSTR: case OP_STSUB: case OP_CAT: case OP_LODA: case OP_STRA:
        case OP_RTNV: case OP_SBSTRN:
            return {s, any};
        case OP_WSBSTR: case OP_WSTSUB: case OP_WCAT: case OP_LODW: case OP_STRW: case OP_WRTNV:
            return {w, any};
        case OP_MOVSS: case OP_MOVS: case OP_INA: case OP_INANLS: case OP_MOVSSN:
            return {s, s};
        case OP_MOVSW: case OP_MOVW: case OP_W_INA:
            return {w, w};
        case OP_MOV: case OP_ADDI: case OP_SUBI: case OP_MPYI: case OP_DIVI: case OP_MODI:
            return {n, n};
        case OP_OBJASGNPROP:
            return {n, any};
        default:
            break;
    }
    // The comparisons are taken as ranges, so the six opcodes of a family must stay consecutive,
    // from LT to EQ. A new opcode placed inside a range would inherit its types.
    if (op >= OP_LT && op <= OP_EQ) return {s, s};
    if (op >= OP_W_LT && op <= OP_W_EQ) return {w, w};
    if (op >= OP_N_LT && op <= OP_N_EQ) return {n, n};
    return {any, any};
}

// Borrows the code and the check, so both must outlive it. Its reading methods take an offset and
// return the one behind what they read, or a negative result that the caller hands on.
struct Walker {
    const unsigned char* code;
    int length;
    const LgcOperandCheck* check;

    // The caller's check decides when there is one. Without it the type is ignored, and a
    // reference passes if it has the kLgcRef bit or is not 0.
    bool accept(uint32_t ref, LgcValueType type) const {
        if (check && check->accept) return check->accept(check->context, ref, type);
        return (ref & kLgcRef) != 0 || ref >= 1;
    }

    // One operand with its subscript chain at pc; the new pc, or a negative result.
    int operand(int pc, LgcValueType type) const {
        // Each turn takes one 4-byte reference and stops at the first without a subscript. For a
        // subscripted array with a plain index that is two references, 8 bytes. The index may be
        // subscripted in turn, and the length test ends an endless chain.
        for (;;) {
            if (pc + 4 > length) return kLgcVerifyCut;
            const uint32_t ref = lgcGet32(code + pc);
            pc += 4;
            const bool subscripted = lgcSubscripted(LgcForm::kMemory, ref);
            // A subscripted reference names an array; its element takes the type.
            if (!accept(ref, subscripted ? kLgcAny : type)) return kLgcVerifyOperand;
            if (!subscripted) return pc;
            type = kLgcNumber;  // the subscript
        }
    }

    static bool localOk(uint16_t tag) {
        // The low 12 bits are the size for kind 0, which must not be 0. Kinds 2 and 3 use the low
        // byte, at least 1 and for kind 3 at most 22. Every other kind is refused.
        const int kind = lgcAlocKind(tag), size = tag & 0xFFF;
        if (kind == 0) return size >= 1;
        if (kind == 2) return (tag & 0xFF) >= 1;
        if (kind == 3) return (tag & 0xFF) >= 1 && (tag & 0xFF) <= 22;
        return false;
    }

    int aloc(int pc) const {
        if (pc + 2 > length) return kLgcVerifyCut;
        // A count word leads the list; 0 is accepted and declares nothing.
        int n = lgcGet16(code + pc);
        pc += 2;
        while (n-- > 0) {
            if (pc + 2 > length) return kLgcVerifyCut;
            const uint16_t tag = lgcGet16(code + pc);
            pc += 2;
            if (tag == kLgcAlocArray) {
                if (pc + 4 > length) return kLgcVerifyCut;
                const int count = lgcGet16(code + pc);
                const uint16_t element = lgcGet16(code + pc + 2);
                pc += 4;
                const int kind = lgcAlocKind(element);
                // An element's size must fit the low byte, and for kind 0 be at most 250. Size
                // 0x100 passes localOk and has a low byte of 0, so the 0x0F00 test is what refuses
                // it.
                if (count < 1 || count > 32767 || !localOk(element) || (kind == 0 && (element & 0xFF) > 250) ||
                    (element & 0x0F00) != 0) {
                    return kLgcVerifyLocal;
                }
            } else if (tag == kLgcAlocDescriptor) {
                if (pc + 4 > length) return kLgcVerifyCut;
                pc += 4;
            } else if (!localOk(tag)) {
                return kLgcVerifyLocal;
            }
        }
        return pc;
    }
};

}  // namespace

// Works in two passes: the walk marks where instructions start and collects the targets, which are
// compared at the end because a jump may lead forward to code not yet walked. A null or empty
// block gives the same result as one that is too long.
int lgcVerifyBlock(const unsigned char* code, int length, const LgcOperandCheck* check) {
    if (!code || length < 1 || length > kLgcMaxBlock) return kLgcVerifyTooLong;
    const Walker walker{code, length, check};
    std::vector<bool> starts(size_t(length) + 1, false);
    std::vector<int> targets;
    int pc = 0;
    if (code[0] == OP_JMP) {
        if (length < 4) return kLgcVerifyCut;
        const int first = lgcGet16(code + 1);
        // The table is the opcode, a word with the offset of the first instruction, 3 bytes for
        // each step and an end byte. Two steps give 4 + 2 * 3 = 10, with the end byte at 9.
        if (first < 4 || first > length || (first - 4) % 3 != 0 || code[first - 1] != kLgcStepEnd) {
            return kLgcVerifySteps;
        }
        int previous = 0;
        for (int at = 3; at < first - 1; at += 3) {
            const int number = code[at];
            // Step numbers must rise strictly from 1, so a duplicate or a 0 is refused.
            if (number <= previous || number > kLgcMaxStep) return kLgcVerifySteps;
            previous = number;
            targets.push_back(lgcGet16(code + at + 1));
        }
        // The jump in front of the table counts as an instruction start; the bytes of the table do
        // not.
        starts[0] = true;
        pc = first;
    }
    int last = -1;
    while (pc < length) {
        starts[size_t(pc)] = true;
        last = pc;
        const unsigned op = code[pc++];
        const LgcClass c = lgcClassOf(op);
        const OperandTypes types = typesOf(op);
        // pc takes the result before the test, so a negative one is returned at once and is never
        // used as an offset.
        if (lgcMainOperands(c) >= 1 && (pc = walker.operand(pc, types.a)) < 0) return pc;
        if (lgcMainOperands(c) >= 2 && (pc = walker.operand(pc, types.b)) < 0) return pc;
        switch (c) {
            case LgcClass::kJump: {
                if (pc + 2 > length) return kLgcVerifyCut;
                const int t = lgcGet16(code + pc);
                targets.push_back(t);
                // The instruction at the target of where must be one byte long, as dsel is, since
                // the byte behind it has to start an instruction too.
                if (op == OP_WHERE) targets.push_back(t + 1);
                pc += 2;
                break;
            }
            case LgcClass::kBuiltin:
            case LgcClass::kCall: {
                if (pc + 1 > length) return kLgcVerifyCut;
                // The marker byte of a long call is followed by two more bytes, against one byte
                // in the short form. The test below catches a block that ends inside them.
                if (c == LgcClass::kBuiltin && code[pc] == kLgcLongCall) pc += 2;
                pc += 1;
                if (pc + 2 > length) return kLgcVerifyCut;
                int n = lgcGet16(code + pc);
                pc += 2;
                while (n-- > 0) {
                    // Arguments may have subscripts of their own, so each is walked as an operand
                    // and not skipped as 4 bytes.
                    if ((pc = walker.operand(pc, kLgcAny)) < 0) return pc;
                }
                break;
            }
            case LgcClass::kAloc:
                if ((pc = walker.aloc(pc)) < 0) return pc;
                break;
            case LgcClass::kOp1Sub:
            case LgcClass::kOp2Sub:
                if ((pc = walker.operand(pc, kLgcNumber)) < 0) return pc;
                if ((pc = walker.operand(pc, kLgcNumber)) < 0) return pc;
                break;
            default:
                break;
        }
        if (pc > length) return kLgcVerifyCut;
    }
    // Still -1 when a step table fills the whole block and no instruction follows it.
    if (last < 0) return kLgcVerifyLast;
    const unsigned end = code[last];
    // Judged by position, not by flow: the last instruction must not run on past the end. A
    // conditional jump is refused here because it can fall through.
    if (end != OP_RTN && end != OP_RTNV && end != OP_WRTNV && end != OP_NRTNV && end != OP_JMP && end != OP_BR) {
        return kLgcVerifyLast;
    }
    for (int t : targets) {
        // An offset equal to the length is refused too, so no jump can lead to just behind the
        // block.
        if (t < 0 || t >= length || !starts[size_t(t)]) return kLgcVerifyTarget;
    }
    return kLgcVerifyOk;
}

// Returns string literals, which the caller must not free; a result it does not know gives "?".
const char* lgcVerifyText(int result) {
    switch (result) {
        case kLgcVerifyOk: return "ok";
        case kLgcVerifyTooLong: return "block empty or longer than 32767 bytes";
        case kLgcVerifyCut: return "instruction cut at the block's end";
        case kLgcVerifyTarget: return "target is no instruction start";
        case kLgcVerifySteps: return "bad step table";
        case kLgcVerifyLast: return "last instruction is no return or jump";
        case kLgcVerifyOperand: return "operand refused";
        case kLgcVerifyLocal: return "bad local declaration";
        default: return "?";
    }
}
