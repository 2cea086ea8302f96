// Fuzz target: a request's input block through TSKParmIn into a loaded task's parameters, and a
// system-variable text through TSKMoveSysVars, in a session of its own over real files.
//
// The input: the system-variable text up to the first zero byte, then the input block (the
// revision 3 layout). The task (from a fixed 'T' chain): AMOUNT (number, input), NAMES (three
// texts of 20, both ways), TOTAL (number, both ways), WIDE (a double-byte text of 5, input).
//
// Checks: each answers one of its documented results; every text value stays within its
// capacity; the task stays at the head of the job list. AddressSanitizer watches that nothing is
// written outside a value.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "kernel/base/layout.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/task.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/fuzz/fuzz_session.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

using kalvo::fuzz::fail;
using namespace kalvo::test;

namespace {

std::string u16(int v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string u32(uint32_t v) { return u16(int(v >> 16)) + u16(int(v & 0xFFFF)); }
std::string text(const std::string& t) { return char(t.size()) + t; }

std::string chain() {
    const std::string header = "NAMES " + std::string{0, 7} + u16(12) + u16(3);
    return u16(600) + "\x09" + text("START1") + text("EXIT1") + text("") + text("") + '\0' + u16(4) + u32(1) +
           u16(0x34) + u32(3) + u16(0x07) + u32(6) + u16(0x36) + u32(7) + u16(0x24) + u16(7) + u16(0x300C) +
           u16(0x000C) + u16(0x14) + u16(0x14) + u16(0x14) + u16(0x3014) + u16(0x2005) + u32(2) + header +
           u32(0xFFFFFFFF) + u32(1) + text("AMOUNT") + u32(3) + text("NAMES") + u32(6) + text("TOTAL") + u32(7) +
           text("WIDE");
}

void session() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    kalvo::fuzz::startSession("task parm fuzz", nullptr);
    busState().revision = 3;
}

void checkValues(const TaskBlock* task) {
    for (int i = 0; i < task->elementCount; ++i) {
        const unsigned char* slot = task->elements[i];
        const uint16_t code = task->elementCodes[i];
        if ((code >> 12) == 0) {
            const auto* s = reinterpret_cast<const ZMStr*>(slot + zmlayout::kSlotString);
            if (zmlayout::strLength(s) > zmlayout::strCapacity(s)) fail("a text past its capacity");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    const std::string block = u16(3) + u16(7) + "NAMES()" + u16(9) + u16(2) + u16(1) + "a" + u16(2) + "bc" + u16(6) +
                              "AMOUNT" + u32(2) + "42" + u16(8) + "NAMES(3)" + u32(1) + "z";
    kalvo::fuzz::writeSeed("sample", std::string("@RETCD=7,@TERM=T1") + '\0' + block);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 70000) return 0;
    session();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string sysVars = input.substr(0, zero);
    const std::string block = zero == std::string::npos ? std::string() : input.substr(zero + 1);
    const int moved = TSKMoveSysVars(sysVars.c_str());
    if (moved != 0 && moved != -1) fail("TSKMoveSysVars: an unexpected result");
    const std::string c = chain();
    MemoryTaskReader in(reinterpret_cast<const unsigned char*>(c.data()), c.size());
    TaskBlock* task = nullptr;
    if (TSKLoadStruct(in, &task) != JOB_READY) fail("the fixed chain does not load");
    pushTaskJob(&task->job);
    const int result = TSKParmIn(block.data(), int(block.size()));
    if (result != 0 && result != 5) fail("TSKParmIn: an unexpected result");
    if (jobHead() != &task->job) fail("the task left the head of the list");
    checkValues(task);
    JOBPop();
    setFailReason(0, 0);
    return 0;
}
