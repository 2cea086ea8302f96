// A small builder of task run-time blocks (kernel/srck/session/task.h) for the tests: the
// parameters with their values, laid out as the task engine lays them out (each scalar one
// element, each array a header element and its values).
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/session/task.h"

namespace kalvo::test {

struct TaskParamSpec {
    std::string name;
    uint16_t type = TASK_TYPE_TEXT;  // TASK_TYPE_TEXT or TASK_TYPE_NUMBER
    bool array = false;
    uint16_t mode = TASK_PARAM_OUTPUT;  // TASK_PARAM_OUTPUT and/or TASK_PARAM_INPUT
    std::vector<std::string> values;    // one for a scalar
};

inline uint16_t taskElementCode(uint16_t type) {
    return type == TASK_TYPE_NUMBER ? uint16_t(3 << 12 | 15) : uint16_t(0 << 12 | 50);
}

// Sets an element slot from a text (a number's decimal text for a number).
inline void taskSetValue(unsigned char* slot, const std::string& value) {
    if ((zmlayout::getUint16(slot) & 3) == 3) {
        ZMStrBuffer<zmlayout::kShortMax> text;
        ZMStrAssignN(text.get(), value.data(), int(value.size()));
        stoN(text.get(), reinterpret_cast<ZMNum*>(slot + zmlayout::kSlotString));
    } else {
        ZMStrAssignN(ZMStrOfSlot(slot), value.data(), int(value.size()));
    }
}

// The block of the parameters (names ascending as the engine keeps them); free it with
// taskBlockFree (the job list does so for a task job).
inline TaskBlock* buildTask(const std::vector<TaskParamSpec>& specs) {
    TaskBlock* task = taskBlockNew(1 << 16);
    if (!task) return nullptr;
    int elements = 0;
    for (const TaskParamSpec& s : specs) elements += s.array ? 1 + int(s.values.size()) : 1;
    task->paramCount = int(specs.size());
    task->params = static_cast<TaskParam*>(TSKallocMem(task, int(sizeof(TaskParam) * specs.size())));
    task->names = static_cast<TaskParamName*>(TSKallocMem(task, int(sizeof(TaskParamName) * specs.size())));
    task->elementCount = elements;
    task->elementCodes = static_cast<uint16_t*>(TSKallocMem(task, 2 * elements));
    task->elements = static_cast<unsigned char**>(TSKallocMem(task, int(sizeof(unsigned char*)) * elements));
    int next = 0;
    auto element = [&](uint16_t code) {
        unsigned char* slot = static_cast<unsigned char*>(TSKallocMem(task, taskElementSize(code)));
        taskElementInit(slot, code);
        task->elementCodes[next] = code;
        task->elements[next++] = slot;
        return slot;
    };
    for (size_t i = 0; i < specs.size(); ++i) {
        const TaskParamSpec& s = specs[i];
        const uint16_t code = taskElementCode(s.type);
        if (s.array) {
            std::string header;
            addParmDesc(s.name.c_str(), code, int(s.values.size()), &header);
            taskSetValue(element(uint16_t(header.size())), header);
        }
        TaskParamName& n = task->names[i];
        n.length = uint8_t(s.name.size());
        memcpy(n.name, s.name.data(), s.name.size());
        TaskParam& p = task->params[i];
        p.position = uint32_t(next + 1);
        p.flags = uint16_t(s.mode | s.type | (s.array ? TASK_PARAM_ARRAY : 0));
        p.name = &n;
        n.position = p.position;
        for (const std::string& v : s.values) taskSetValue(element(code), v);
    }
    return task;
}

}  // namespace kalvo::test
