// One function level for logic tests (tests/support/lgcharness.h).
#include "tests/support/lgcharness.h"

#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/values/lstr.h"

namespace lgctest {
namespace {

// The replaced neighbours are plain functions without a context argument, so what they record is
// kept per thread and not per Harness. Harnesses on one thread must not overlap: a second one
// would overwrite tSaved with the first one's recorders.
thread_local std::vector<Error> tErrors;
thread_local std::vector<std::pair<int, std::string>> tHints;
thread_local BaseNeighbours tSaved;

void recordError(int number, const char* const* args, int count) {
    Error e{number, {}};
    // A null insert is recorded as an empty string, since std::string cannot be built from a null
    // pointer.
    for (int i = 0; i < count; ++i) e.inserts.push_back(args[i] ? args[i] : "");
    tErrors.push_back(e);
}
void recordHint(int hint, const char* text, int length) { tHints.emplace_back(hint, std::string(text, size_t(length))); }

// Operands a loaded block may name: the variables' value words with their type, the
// system-variable slots, and references the interpreter resolves.
bool acceptOperand(void* context, uint32_t ref, LgcValueType type) {
    const auto* h = static_cast<const Harness*>(context);
    // References carry kLgcRef and pass without a type check; a plain word has to be the value
    // word of a declared variable.
    if (ref & kLgcRef) return true;
    for (const lgcasm::Var& v : h->program().vars) {
        // Arrays are left out, so an array's word is accepted only inside a reference, the form a
        // subscripted operand takes.
        if (v.count == 0 && uint32_t(v.word) == ref) {
            const LgcValueType t = v.kind == 'n' ? kLgcNumber : v.kind == 's' ? kLgcString : kLgcWide;
            return type == kLgcAny || type == t;
        }
    }
    return false;
}

}  // namespace

std::string describe(const Exit& e) {
    if (e.how == Exit::kReturned) return "returned";
    if (e.how == Exit::kRestart) return "restart " + std::to_string(e.value);
    return "jump kind " + std::to_string(int(e.kind)) + " value " + std::to_string(e.value);
}

// The 16 extra bytes make up for rounding the start of the block up to a multiple of 16. From
// there the system variables and then the program's variables go upwards, while the LS level
// record sits at the top end with sp at its start.
Harness::Harness(size_t blockBytes) : block_(blockBytes + 16, 0) {
    linkBaseToSession();
    gs_ = initGlobalStructure();
    tSaved = baseNeighbours();
    // Works on a copy of the current table, so the neighbours other than these two stay as they
    // were.
    BaseNeighbours t = tSaved;
    t.sysError = recordError;
    t.guiHints = recordHint;
    setBaseNeighbours(t);
    tErrors.clear();
    tHints.clear();
    lgcClearSeamCalls();
    lgcSeamControl() = LgcSeamControl{};
    fnl& f = gs_->fnl;
    const uintptr_t base = (reinterpret_cast<uintptr_t>(block_.data()) + 15) & ~uintptr_t(15);
    f.datap = reinterpret_cast<char*>(base);
    f.blkend = reinterpret_cast<char*>(block_.data() + block_.size());
    // The LS level record from the top of the stack.
    const uintptr_t top = (reinterpret_cast<uintptr_t>(f.blkend) - sizeof(LSL)) & ~uintptr_t(15);
    f.lsl = reinterpret_cast<void*>(top);
    memset(f.lsl, 0, sizeof(LSL));
    lsl()->curls = 1;
    f.sp = reinterpret_cast<char*>(top);
    layoutSystemVariables();
    setSystemVariablePointers();
    lstrInitWork(gs_->vars.sacc, gs_->vars.strInput);
    // The program's variables begin behind the system variables, at datalen rounded up to 8: 5370
    // gives 5376. The assembler gets the same base, so the words it puts into operands match the
    // place load() copies the data to.
    options_.dataBase = (gs_->vars.datalen + 7) & ~7;
    options_.sysvartab = f.sysvartab;
    f.varalcp = f.datap + options_.dataBase;
    f.nextap = f.workbase = argStart_ = f.varalcp;
}

Harness::~Harness() {
    setBaseNeighbours(tSaved);
    lgcSeamControl() = LgcSeamControl{};
    // The work strings were set up in gs_->vars, so they go before the structure that holds them.
    freeWorkStrings();
    freeGlobalStructure();
}

// Verification comes last, when the level already points at the new area, so after a false result
// the blocks must not be run.
bool Harness::load(const std::string& source, std::string* error) {
    std::string fault;
    if (!lgcasm::assemble(source, options_, &program_, &fault)) {
        if (error) *error = fault;
        return false;
    }
    fnl& f = gs_->fnl;
    char* data = f.datap + options_.dataBase;
    // Keeps at least 4096 bytes between the variables and sp, room for the argument stack that
    // starts behind the variables.
    if (data + program_.data.size() + 4096 > f.sp) {
        if (error) *error = "the data area does not fit the block";
        return false;
    }
    if (!program_.data.empty()) memcpy(data, program_.data.data(), program_.data.size());
    f.varalcp = data + program_.data.size();
    const uintptr_t next = (reinterpret_cast<uintptr_t>(f.varalcp) + 7) & ~uintptr_t(7);
    f.nextap = f.workbase = argStart_ = reinterpret_cast<char*>(next);
    area_ = program_.logicArea(&offsets_);
    // The level only borrows these pointers; area_ and offsets_ are members so that they outlive
    // the call, and the next load() replaces them.
    f.lgcbeg = area_.data();
    f.lgcoffs = offsets_.data();
    f.nlgc = program_.nlgc;
    const LgcOperandCheck check{acceptOperand, this};
    for (const auto& [n, code] : program_.memory) {
        const int r = lgcVerifyBlock(code.data(), int(code.size()), &check);
        if (r != kLgcVerifyOk) {
            if (error) *error = "block " + std::to_string(n) + ": " + lgcVerifyText(r);
            return false;
        }
    }
    return true;
}

Exit Harness::run(int block) {
    try {
        logic(block);
    } catch (const LevelJump& j) {
        return jumped(j.kind, j.value);
    } catch (const RestartException& r) {
        // The kind is a filler here: Exit compares it only for kJump.
        return {Exit::kRestart, LevelJump::kAbort, r.status};
    }
    return returned();
}

Exit Harness::callLogic(int block, bool eventMode) {
    try {
        lgcCallLogic(block, eventMode ? 1 : 0);
    } catch (const LevelJump& j) {
        return jumped(j.kind, j.value);
    } catch (const RestartException& r) {
        return {Exit::kRestart, LevelJump::kAbort, r.status};
    }
    return returned();
}

// Word offsets count two bytes, so word 2690 is byte 5380 from datap. The result is null for an
// undeclared name, and the accessors built on it do not test for that, so they need a declared
// name.
unsigned char* Harness::value(const std::string& name) {
    for (const lgcasm::Var& v : program_.vars) {
        if (v.name == name) return reinterpret_cast<unsigned char*>(gs_->fnl.datap) + 2 * size_t(v.word);
    }
    return nullptr;
}

// The slot header is the 16-bit value directly in front of the variable's value.
uint16_t Harness::header(const std::string& name) { return zmlayout::getUint16(value(name) - 2); }
void Harness::setHeader(const std::string& name, uint16_t h) { zmlayout::putUint16(value(name) - 2, h); }

std::string Harness::numText(const ZMNum* n) {
    ZMStrBuffer<60> text;
    Ntos(n, text.get());
    return std::string(zmlayout::strText(text.get()), size_t(zmlayout::strLength(text.get())));
}
std::string Harness::numText(const std::string& name) { return numText(num(name)); }

// Goes through the kernel's own text conversion, the reverse of numText().
void Harness::setNum(const std::string& name, const std::string& text) {
    ZMStrBuffer<60> s;
    ZMStrAssignSz(s.get(), text.c_str());
    stoN(s.get(), num(name));
}

std::string Harness::strText(const std::string& name) {
    const ZMStr* s = str(name);
    return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
}
void Harness::setStr(const std::string& name, const std::string& text) { ZMStrAssignSz(str(name), text.c_str()); }

// An entry takes 8 bytes: two that stay zero, the number at 2 and the kind at 6, so the second
// entry has its number at 10 and its kind at 14. objects_ keeps the table alive for the level.
void Harness::setObjects(const std::vector<LgcObjRef>& objects) {
    objects_.assign(objects.size() * 8, 0);
    for (size_t i = 0; i < objects.size(); ++i) {
        memcpy(objects_.data() + 8 * i + 2, &objects[i].number, 4);
        memcpy(objects_.data() + 8 * i + 6, &objects[i].kind, 2);
    }
    gs_->fnl.lgcobjtab = objects_.data();
    gs_->fnl.lgcobjcnt = int32_t(objects.size());
}

std::vector<Error>& Harness::errors() { return tErrors; }
std::vector<std::pair<int, std::string>>& Harness::hints() { return tHints; }
std::vector<int> Harness::errorNumbers() {
    std::vector<int> out;
    for (const Error& e : tErrors) out.push_back(e.number);
    return out;
}

}  // namespace lgctest
