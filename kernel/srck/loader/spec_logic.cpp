// The logic of a loaded function: getlgc reads the blocks of the current layout from the open
// 'D' stream into the logic area and turns every operand into an interpreter operand reference
// in place; getlgc55 reads the blocks of revision 4, whose operands are 16 bits wide, and writes
// them widened to 32 bits, moving every code offset by the bytes the widening inserts before its
// target. Instruction layouts come only from kernel/srck/logic/lgcformat.h.
//
// A stream is refused as a damaged genfile (load-error flag and failed-read flag, nothing
// written outside the offset table or the logic area) for: a block number outside 1 to nlgc,
// code or names that do not fit the logic area, a block above 32,767 bytes as read or after
// widening, an instruction cut at the block's end, and a converted block the interpreter's
// check refuses (lgcVerifyBlock).
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kFixposTrace = TR_AREA_GEN * 16 + 2;
constexpr int kCallexitTrace = TR_AREA_LOGIC * 16 + 1;
constexpr int64_t kLogicAreaMax = 2147483647;

std::string functionName() {
    const fnl* f = currentFnl();
    if (!f || !f->cfunp) return std::string();
    const char* text = zmlayout::strText(f->cfunp);
    std::string s(text ? text : "", size_t(text ? zmlayout::strLength(f->cfunp) : 0));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The CALLEXIT judgement of an opcode 96 whose operand would start at `at`: true when the value
// there is an operand.
bool callexitHasOperand(const char* loader, const unsigned char* at) {
    if (TrLevels()[TR_AREA_LOGIC] >= 1) {
        const std::string name = functionName();
        trace(kCallexitTrace, "%s: '%.*s': analyzing old CALLEXIT\n", loader, int(name.size()), name.c_str());
    }
    const FnSpec& s = fnspec();
    const int32_t S = posSubsBase(s.rev_no), B = posBase(s.rev_no);
    int32_t v = lgcGet16(at);
    if (s.rev_no == 4 && v > 5000 && v < S) v += B - 5000;
    return v <= S + 2 * B;
}

void putName(unsigned char* area, int nlgc, int i, uint32_t offset) { memcpy(area + 4 * nlgc + 4 * i, &offset, 4); }

// Accepts what the interpreter can address: any resolved-at-run-time reference, and a data-area
// word from 1 on whose slot lies below the function stack.
bool acceptOperand(void* context, uint32_t ref, LgcValueType) {
    if (ref & kLgcRef) return true;
    const fnl* f = static_cast<const fnl*>(context);
    return ref >= 1 && f && f->datap && f->sp > f->datap && int64_t(ref) * 2 + 2 <= f->sp - f->datap;
}

// Checks a converted block; a refused one marks the genfile damaged.
bool verified(const unsigned char* code, int length, int block) {
    const LgcOperandCheck check{acceptOperand, currentFnl()};
    const int r = lgcVerifyBlock(code, length, &check);
    if (r == kLgcVerifyOk) return true;
    trace(kSpecTrace, "getlgc: logic block %d refused: %s\n", block, lgcVerifyText(r));
    specDamaged("logic block");
    return false;
}

// Makes the logic area at least `end` bytes long, growing it by half as often as needed (revision
// 4, whose widened code can outgrow the area sized for it): the new space zeroed, the name table
// and the code moving with the block. Errors 903 (beyond 2,147,483,647 bytes) and 900 fail it.
bool logicRoom(FnSpec& s, fnl& f, int64_t end) {
    if (end <= s.lgcblkSize) return true;
    int64_t size = s.lgcblkSize;
    while (end > size) {
        if (size >= kLogicAreaMax) {
            ERRSysError(903, "");
            setErrorFlag(true);
            return false;
        }
        size = std::min<int64_t>(kLogicAreaMax, std::max<int64_t>(size + size / 2, size + 1));
    }
    auto* grown = static_cast<unsigned char*>(baseRealloc(s.lgcblk, size_t(size)));
    if (!grown) {
        ERRSysError(900, "");
        setErrorFlag(true);
        return false;
    }
    memset(grown + s.lgcblkSize, 0, size_t(size - s.lgcblkSize));
    trace(kSpecTrace, "getlgc55: logic area grows from %d to %ld bytes\n", s.lgcblkSize, long(size));
    s.lgcblk = grown;
    s.lgcblkSize = int32_t(size);
    f.lgcbeg = grown;
    return true;
}

// Steps 6 and 7 of both loaders: the names behind the code, then the spec allocation point.
bool readNames(FnSpec& s, fnl& f, int64_t write, bool grow) {
    for (int i = 1; i <= s.nlgc; ++i) {
        const int length = GfsGetByte();
        if (errorFlag()) return false;
        if (grow && !logicRoom(s, f, write + length + 1 + 16)) return false;
        if (write + length + 1 > s.lgcblkSize) {
            specDamaged("logic name");
            return false;
        }
        putName(f.lgcbeg, s.nlgc, i, uint32_t(write));
        if (GfsGetBytes(f.lgcbeg + write, length) != length || errorFlag()) return false;
        f.lgcbeg[write + length] = 0;
        write += length + 1;
    }
    s.specalcp = std::max(s.specalcp, reinterpret_cast<char*>(f.lgcoffs + s.nlgc));
    return true;
}

// The checks every loader makes of a block's number and length.
bool blockAccepted(const FnSpec& s, int n, int length) {
    if (n < 1 || n > s.nlgc) {
        trace(kSpecTrace, "getlgc: logic block number %d outside 1 to %d\n", n, int(s.nlgc));
        specDamaged("logic block number");
        return false;
    }
    if (length > kLgcMaxBlock) {
        trace(kSpecTrace, "getlgc: logic block %d of %d bytes\n", n, length);
        specDamaged("logic block length");
        return false;
    }
    return true;
}

// The head of the next block (an 8-bit number at revision 4): answers 1 with its number and
// length, 0 at the end of the list, -1 for a read failure or a refused number or length.
int blockHead(const FnSpec& s, bool narrowNumber, int* n, int* length) {
    *n = narrowNumber ? GfsGetByte() : GfsGetWord();
    if (errorFlag()) return -1;
    if (*n == 0) return 0;
    *length = GfsGetWord();
    if (errorFlag() || !blockAccepted(s, *n, *length)) return -1;
    return 1;
}

// ---- revision 4 ---------------------------------------------------------------------------------
// One block widened from the raw bytes into the logic area at `write`.
class Widener {
public:
    Widener(FnSpec& s, fnl& f, const unsigned char* raw, int length, int64_t write)
        : s_(s), f_(f), raw_(raw), length_(length), start_(write), out_(write), before_(size_t(length) + 1, 0) {}

    // Answers the converted length, or -1 (the failure is reported).
    int run() {
        int pc = 0;
        if (length_ >= 3 && raw_[0] == OP_JMP) {
            const int t = lgcGet16(raw_ + 1);
            if (t > length_) return cut();
            // The step table's entries between the jump and its target: only entries that end
            // before the target (a table of 3 + 3k or 4 + 3k bytes holds k of them).
            for (int at = 3; at + 3 <= t; at += 3) moves_.push_back({start_ + at + 1, lgcGet16(raw_ + at + 1)});
            if (!copy(0, t)) return -1;
            pc = t;
        }
        int widened = 0;
        while (pc < length_) {
            const int begin = pc;
            pc = instruction(pc, &widened);
            if (pc < 0) return -1;
            // A position inside an instruction counts the instruction's words too, so that a
            // target there stays inside it (and is refused by the check).
            for (int x = begin + 1; x <= pc; ++x) before_[size_t(x)] = widened;
        }
        const int64_t converted = out_ - start_;
        if (converted > kLgcMaxBlock) {
            trace(kSpecTrace, "getlgc55: logic block grows to %ld bytes\n", long(converted));
            specDamaged("widened logic block");
            return -1;
        }
        for (const Move& m : moves_) {
            const int t = m.target;
            const int moved = t <= length_ ? t + 2 * before_[size_t(t)] : t + 2 * widened;
            lgcPut16(f_.lgcbeg + m.at, uint16_t(std::min(moved, 0xFFFF)));
        }
        return int(converted);
    }

private:
    struct Move {
        int64_t at;  // the converted offset's place in the logic area
        int target;  // the raw target
    };

    int cut() {
        trace(kSpecTrace, "getlgc55: logic instruction cut at the block's end\n");
        specDamaged("logic instruction");
        return -1;
    }

    bool room(int64_t bytes) { return logicRoom(s_, f_, out_ + bytes + 16); }

    bool copy(int from, int to) {
        if (to <= from) return true;
        if (!room(to - from)) return false;
        memcpy(f_.lgcbeg + out_, raw_ + from, size_t(to - from));
        out_ += to - from;
        return true;
    }

    // One operand with its subscript chain at raw `pc`, widened at the write point; answers the
    // raw pc behind it, or -1 (cut, or the area could not grow).
    int operand(int pc, int* widened) {
        for (;;) {
            if (pc + 2 > length_) return -1;
            const int32_t v = lgcGet16(raw_ + pc);
            pc += 2;
            if (!room(4)) return -1;
            const uint32_t r = getDispFromGenPos(v);
            trace(kFixposTrace, "fixpos(): gentype=%d, pos=%d, subs=%d, disp=%d\n", s_.rev_no, v,
                  v > posSubsBase(s_.rev_no) ? 1 : 0, int32_t(r));
            lgcPut32(f_.lgcbeg + out_, r);
            out_ += 4;
            ++*widened;
            if (v <= posSubsBase(s_.rev_no)) return pc;
        }
    }

    // One instruction: the raw bytes copied up to each operand and at the end, the operands
    // widened between.
    int instruction(int pc, int* widened) {
        int pending = pc;  // the first raw byte not yet copied
        const int64_t opcodeAt = out_;
        LgcClass c = lgcClassOf(raw_[pc++]);
        bool operandless = false;
        if (c == LgcClass::kCallexitOld) {
            if (pc + 2 > length_) return cut();
            if (!callexitHasOperand("getlgc55", raw_ + pc)) {
                operandless = true;
                c = lgcClassOf(OP_CALLEXIT0);
            }
        }
        const int end = lgcWalkFields(raw_, pc, length_, c, [&](int at, bool descriptor) {
            if (!copy(pending, at)) return -1;
            pending = operand(at, widened);
            if (pending >= 0 && descriptor) lgcPutHalves(f_.lgcbeg + out_ - 4, lgcGet32(f_.lgcbeg + out_ - 4));
            return pending;
        });
        if (end < 0) return errorFlag() ? -1 : cut();
        if (c == LgcClass::kJump) moves_.push_back({out_ + (end - 2 - pending), lgcGet16(raw_ + end - 2)});
        if (!copy(pending, end)) return -1;
        if (operandless) f_.lgcbeg[opcodeAt] = OP_CALLEXIT0;
        return end;
    }

    FnSpec& s_;
    fnl& f_;
    const unsigned char* raw_;
    int length_;
    int64_t start_;
    int64_t out_;
    std::vector<int> before_;  // words widened in the instructions that begin before a raw position
    std::vector<Move> moves_;
};

}  // namespace

int fixpos(unsigned char* code, int pc, int length) {
    const FnSpec& s = fnspec();
    const int32_t S = posSubsBase(s.rev_no);
    for (;;) {
        if (pc < 0 || pc + 4 > length) return -1;
        const int32_t p = int32_t(lgcGet32(code + pc));
        const uint32_t r = getDispFromGenPos(p);
        trace(kFixposTrace, "fixpos(): gentype=%d, pos=%d, subs=%d, disp=%d\n", s.rev_no, p, p > S ? 1 : 0,
              int32_t(r));
        lgcPut32(code + pc, r);
        pc += 4;
        if (p <= S) return pc;
    }
}

int specConvertBlock(unsigned char* code, int length) {
    int pc = 0;
    if (length >= 1 && code[0] == OP_JMP) {
        if (length < 3) return -1;
        pc = lgcGet16(code + 1);
    }
    while (pc < length) {
        LgcClass c = lgcClassOf(code[pc++]);
        if (c == LgcClass::kCallexitOld) {
            if (pc + 2 > length) return -1;
            if (!callexitHasOperand("getlgc", code + pc)) {
                code[pc - 1] = OP_CALLEXIT0;
                c = lgcClassOf(OP_CALLEXIT0);
            }
        }
        pc = lgcWalkFields(code, pc, length, c, [&](int at, bool descriptor) {
            const int end = fixpos(code, at, length);
            if (end >= 0 && descriptor) lgcPutHalves(code + end - 4, lgcGet32(code + end - 4));
            return end;
        });
        if (pc < 0) return -1;
    }
    return 0;
}

int getlgc() {
    FnSpec& s = fnspec();
    fnl* fp = currentFnl();
    if (!fp || !fp->lgcbeg || !fp->lgcoffs) {
        setErrorFlag(true);
        return -1;
    }
    fnl& f = *fp;
    for (int i = 0; i < s.nlgc; ++i) f.lgcoffs[i] = 0;
    int64_t write = 8 * int64_t(s.nlgc) + 4;
    if (write > s.lgcblkSize) {
        specDamaged("logic area");
        return -1;
    }
    int n = 0, length = 0, head;
    while ((head = blockHead(s, false, &n, &length)) > 0) {
        if (length == 0) continue;
        if (write + length > s.lgcblkSize) {
            specDamaged("logic code");
            return -1;
        }
        unsigned char* code = f.lgcbeg + write;
        if (GfsGetBytes(code, length) != length || errorFlag()) return -1;
        f.lgcoffs[n - 1] = uint32_t(write);
        if (specConvertBlock(code, length) != 0) {
            trace(kSpecTrace, "getlgc: logic instruction cut at the end of block %d\n", n);
            specDamaged("logic instruction");
            return -1;
        }
        if (!verified(code, length, n)) return -1;
        write += length;
    }
    if (head < 0) return -1;
    return readNames(s, f, write, false) ? 0 : -1;
}

int getlgc55() {
    FnSpec& s = fnspec();
    fnl* fp = currentFnl();
    if (!fp || !fp->lgcbeg || !fp->lgcoffs || s.lgcblkSize <= 0) {
        setErrorFlag(true);
        return -1;
    }
    fnl& f = *fp;
    auto* scratch = static_cast<unsigned char*>(baseAlloc(size_t(s.lgcblkSize)));
    if (!scratch) {
        ERRSysError(900, "");
        setErrorFlag(true);
        return -1;
    }
    const int64_t scratchSize = s.lgcblkSize;
    struct Free {
        unsigned char* p;
        ~Free() { baseFree(p); }
    } freeScratch{scratch};
    for (int i = 0; i < s.nlgc; ++i) f.lgcoffs[i] = 0;
    int64_t write = 8 * int64_t(s.nlgc) + 4;
    int64_t rawWrite = 0;
    if (write > s.lgcblkSize) {
        specDamaged("logic area");
        return -1;
    }
    int n = 0, length = 0, head;
    while ((head = blockHead(s, true, &n, &length)) > 0) {
        if (rawWrite + length > scratchSize) {
            specDamaged("logic code");
            return -1;
        }
        unsigned char* raw = scratch + rawWrite;
        if (GfsGetBytes(raw, length) != length || errorFlag()) return -1;
        rawWrite += length;
        if (length == 0) continue;
        f.lgcoffs[n - 1] = uint32_t(write);
        Widener widener(s, f, raw, length, write);
        const int converted = widener.run();
        if (converted < 0 || errorFlag()) return -1;
        if (!verified(f.lgcbeg + write, converted, n)) return -1;
        write += converted;
    }
    if (head < 0) return -1;
    return readNames(s, f, write, true) ? 0 : -1;
}
