// The run-time block of a loaded task.
#include "kernel/srck/session/task.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"

#include "kernel/base/layout.h"
#include "kernel/srck/generator/task_gen.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// Rounds up to a multiple of 8: 1 gives 8, 8 stays 8, 13 gives 16.
int round8(int n) { return (n + 7) & ~7; }

int elementType(uint16_t code) { return code >> 12; }
// The mask leaves out bit 11, so a length is at most 2047: code 0x300C is type 3 with length 12.
int elementLength(uint16_t code) { return code & 0x7FF; }
int textCapacity(uint16_t code) {
    const int n = elementLength(code);
    return n < 1 ? 1 : n > kShortMax ? kShortMax : n;
}

}  // namespace

// One allocation holds the header and the pieces. For a task size of 100 the pieces get 104 + 288
// = 392 bytes, and the header is rounded up too, so that they start at a multiple of 8 from the
// block's start.
TaskBlock* taskBlockNew(int taskSize) {
    if (taskSize < 0) return nullptr;
    const size_t header = (sizeof(TaskBlock) + 7) & ~size_t(7);
    const size_t pieces = size_t(round8(taskSize)) + kTaskBlockExtra;
    void* block = calloc(1, header + pieces);
    if (!block) return nullptr;
    // Placement new gives the header its default values in the zeroed memory; calloc alone would
    // leave restRequest at 0 instead of -1.
    auto* task = new (block) TaskBlock;
    task->job.kind = 0;
    task->size = int32_t(pieces);
    task->memory = static_cast<unsigned char*>(block) + header;
    return task;
}

// The destructor is called by hand and the memory goes back with free, matching placement new on
// calloc. Each pointer got from TSKallocMem ends with the block.
void taskBlockFree(TaskBlock* task) {
    if (!task) return;
    task->~TaskBlock();
    free(task);
}

// Pieces are cut off one after the other and are not given back singly. A request is compared with
// what is left, after rounding: with 12 bytes left, 9 bytes need 16 and fail, and used stays
// unchanged.
void* TSKallocMem(TaskBlock* task, int bytes) {
    const int n = round8(bytes < 0 ? 0 : bytes);
    if (!task || n > task->size - task->used) {
        trace(TR_AREA_TASK * 16 + 1, "TSKallocMem: insufficient memory\n");
        return nullptr;
    }
    unsigned char* p = task->memory + task->used;
    task->used += n;
    memset(p, 0, size_t(n));
    return p;
}


void taskElementInit(unsigned char* slot, uint16_t code) {
    switch (elementType(code)) {
        case 3: {
            int digits = elementLength(code);
            digits = digits < 1 ? 1 : digits > kNumMaxDigits ? kNumMaxDigits : digits;
            putUint16(slot, 3);
            numInit(slot + 2, digits);
            break;
        }
        case 2: {
            // The length is stored in one byte, so a longer one is cut to 255; the next byte
            // starts at 0 for an empty value.
            const int n = elementLength(code) > 255 ? 255 : elementLength(code);
            putUint16(slot, 2);
            slot[2] = uint8_t(n);
            slot[3] = 0;
            break;
        }
        default:
            putUint16(slot, 0);
            strInitShort(slot + kSlotString, textCapacity(code));
            break;
    }
}

unsigned char* taskElement(const TaskBlock* task, uint32_t number) {
    if (!task || !task->elements || number < 1 || number > uint32_t(task->elementCount)) return nullptr;
    return task->elements[number - 1];
}

int taskArrayDimension(const TaskBlock* task, const TaskParam& param) {
    if (!(param.flags & TASK_PARAM_ARRAY) || param.position < 2) return 0;
    const unsigned char* header = taskElement(task, param.position - 1);
    if (!header || (getUint16(header) & 3) != 0) return 0;
    const auto* s = reinterpret_cast<const ZMStr*>(header + kSlotString);
    const int length = strLength(s);
    if (length < 4) return 0;
    const auto* t = reinterpret_cast<const unsigned char*>(strText(s)) + length - 2;
    // The last two bytes are the dimension, high byte first: 0x01 0x2C is 300.
    const int dimension = t[0] << 8 | t[1];
    // No more values than the data space holds.
    const int room = task->elementCount - int(param.position) + 1;
    return dimension < room ? dimension : room;
}

const TaskParam* taskParam(const TaskBlock* task, const char* name, int length) {
    if (!task || !name || length < 0 || length > 32) return nullptr;
    for (int i = 0; i < task->paramCount; ++i) {
        const TaskParamName* n = task->params[i].name;
        if (n && n->length == length && memcmp(n->name, name, size_t(length)) == 0) return &task->params[i];
    }
    return nullptr;
}

std::string taskSlotText(const unsigned char* slot) {
    if (!slot) return std::string();
    const unsigned char* value = slot + kSlotString;
    switch (getUint16(slot) & 3) {
        case 3: {
            ZMStrBuffer<kShortMax> text;
            Ntos(reinterpret_cast<const ZMNum*>(value), text.get());
            return std::string(strText(text.get()), size_t(strLength(text.get())));
        }
        case 2: {
            const auto* w = reinterpret_cast<const ZMWStr*>(value);
            std::string out;
            for (int i = 0; i < wstrLength(w); ++i) {
                const uint16_t u = wstrUnit(w, i);
                // A unit above 0xFF gives two bytes, high byte first: 0x3042 becomes 0x30 0x42,
                // while 0x0041 becomes the single byte 0x41.
                if (u > 0xFF) out.push_back(char(u >> 8));
                out.push_back(char(u & 0xFF));
            }
            return out;
        }
        case 0: {
            const auto* s = reinterpret_cast<const ZMStr*>(value);
            const char* t = strText(s);
            return t ? std::string(t, size_t(strLength(s))) : std::string();
        }
        default: return std::string();
    }
}

