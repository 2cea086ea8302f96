// Fuzz target: a task's 'T' chain behind its fix level (the task size, flags, names, members,
// parameter table, element codes, array headers and parameter names) through TSKLoadStruct.
//
// Checks: the load answers READY, FATAL_ERR or REGEN; a READY block holds every piece inside
// itself, and every parameter names an element of the data space (an array's header and all its
// values included); the block is freed whole.
#include <stdint.h>
#include <string.h>

#include <string>

#include "kernel/srck/session/task.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

std::string u16(int v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string u32(uint32_t v) { return u16(int(v >> 16)) + u16(int(v & 0xFFFF)); }
std::string text(const std::string& t) { return char(t.size()) + t; }

// The chain of a task with a number, an array of three texts and a second number.
std::string sampleChain() {
    const std::string header = "NAMES " + std::string{0, 7} + u16(12) + u16(3);
    return u16(472) + "\x09" + text("START1") + text("EXIT1") + text("ERR1") + text("") + "\x02" + text("STEP1") +
           text("STEP2") + u16(3) + u32(1) + u16(0x34) + u32(3) + u16(0x03) + u32(6) + u16(0x36) + u16(6) +
           u16(0x300C) + u16(0x000C) + u16(0x14) + u16(0x14) + u16(0x14) + u16(0x3014) + u32(2) + header +
           u32(0xFFFFFFFF) + u32(1) + text("AMOUNT") + u32(3) + text("NAMES") + u32(6) + text("TOTAL");
}

bool inside(const TaskBlock* t, const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= t->memory && b < t->memory + t->size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    kalvo::fuzz::writeSeed("sample", sampleChain());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 70000) return 0;
    MemoryTaskReader in(data, size);
    TaskBlock* task = nullptr;
    const int status = TSKLoadStruct(in, &task);
    if (status != JOB_READY && status != JOB_FATAL_ERR && status != JOB_REGEN) fail("an unexpected status");
    if (status != JOB_READY) {
        if (task) fail("a block after a failed load");
        return 0;
    }
    if (!task || task->used > task->size) fail("the pieces outside the block");
    for (const char* name : {task->startFunction, task->exitFunction, task->errorFunction, task->fourthFunction})
        if (!inside(task, name)) fail("a name outside the block");
    for (int i = 0; i < task->memberCount; ++i)
        if (!inside(task, task->members[i])) fail("a member outside the block");
    for (int i = 0; i < task->paramCount; ++i) {
        const TaskParam& p = task->params[i];
        if (!p.name || !inside(task, p.name)) fail("a parameter without its name");
        if (!taskElement(task, p.position)) fail("a parameter outside the data space");
        const int count = (p.flags & TASK_PARAM_ARRAY) ? taskArrayDimension(task, p) : 1;
        if ((p.flags & TASK_PARAM_ARRAY) && (count < 1 || !taskElement(task, p.position - 1)))
            fail("an array without its header");
        for (int e = 0; e < count; ++e) {
            const unsigned char* slot = taskElement(task, p.position + uint32_t(e));
            if (!slot || !inside(task, slot)) fail("an array value outside the data space");
        }
    }
    taskBlockFree(task);
    return 0;
}
