// One function level on the calling thread for running compiled logic in tests: a session
// structure, a memory block with the system-variable area, the variables of an assembled
// program (tests/support/lgcasm.h) behind it, its logic area, an LS level record, and catch
// sites that report each exit with its value. The interpreter's seams are its stand-ins
// (kernel/srck/logic/lgc_seams.h); the harness records the numbered errors and GUI hints reported.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "tests/support/lgcasm.h"

namespace lgctest {

// How a run ended.
struct Exit {
    enum How { kReturned, kJump, kRestart } how = kReturned;
    LevelJump::Kind kind = LevelJump::kFunctionExit;
    int32_t value = 0;
    bool operator==(const Exit& o) const { return how == o.how && (how != kJump || (kind == o.kind && value == o.value)) && (how == kReturned || value == o.value); }
};
inline Exit returned() { return {}; }
inline Exit jumped(LevelJump::Kind kind, int32_t value) { return {Exit::kJump, kind, value}; }
std::string describe(const Exit& e);

struct Error {
    int number;
    std::vector<std::string> inserts;
};

class Harness {
public:
    explicit Harness(size_t blockBytes = 256 * 1024);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Assembles `source`, lays its variables into the data area, loads its logic area and
    // verifies every block; false with the reason in *error.
    bool load(const std::string& source, std::string* error = nullptr);
    const lgcasm::Program& program() const { return program_; }
    const lgcasm::Options& options() const { return options_; }

    // logic(block) / lgcCallLogic(block, event) with the catch sites of the level.
    Exit run(int block);
    Exit callLogic(int block, bool eventMode);

    // The value of a declared variable (element 0 of an array) and its slot header.
    unsigned char* value(const std::string& name);
    ZMNum* num(const std::string& name) { return reinterpret_cast<ZMNum*>(value(name)); }
    ZMStr* str(const std::string& name) { return reinterpret_cast<ZMStr*>(value(name)); }
    ZMWStr* wstr(const std::string& name) { return reinterpret_cast<ZMWStr*>(value(name)); }
    uint16_t header(const std::string& name);
    void setHeader(const std::string& name, uint16_t header);
    // Numbers as text ("12.5") and strings as their text.
    std::string numText(const std::string& name);
    std::string numText(const ZMNum* n);
    void setNum(const std::string& name, const std::string& text);
    std::string strText(const std::string& name);
    void setStr(const std::string& name, const std::string& text);

    // The object table of opcode 103 (entry k is objects[k - 1]).
    void setObjects(const std::vector<LgcObjRef>& objects);

    fnl& level() { return gs_->fnl; }
    GlobalStructure* session() { return gs_; }
    LSL* lsl() { return static_cast<LSL*>(gs_->fnl.lsl); }
    char* argumentStackStart() const { return argStart_; }
    std::vector<Error>& errors();
    std::vector<std::pair<int, std::string>>& hints();
    // Error numbers only, in order.
    std::vector<int> errorNumbers();

private:
    GlobalStructure* gs_ = nullptr;
    std::vector<unsigned char> block_;
    std::vector<unsigned char> area_;
    std::vector<uint32_t> offsets_;
    std::vector<unsigned char> objects_;
    lgcasm::Program program_;
    lgcasm::Options options_;
    char* argStart_ = nullptr;
};

}  // namespace lgctest
