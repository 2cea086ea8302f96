// The run-time block of a loaded task: one block of memory per task on the job list, holding its
// task job, its names and members, its parameter table, the global data space that holds the
// parameters' values, and the parameter names. The task engine fills it from the task's 'T'
// records; the bus request service reads its parameter table to write the output parameters.
//
// The block: the TaskBlock header (the task job first, so that a job node of kind 0 is its
// block), then the pieces taken from it one after the other with TSKallocMem, each rounded up to
// 8 bytes. It is sized by the generated task size plus 288 bytes and freed whole.
//
// Parameter table, one entry per parameter in definition order:
//   | field    | meaning                                                                      |
//   |----------|------------------------------------------------------------------------------|
//   | position | the element number of its first value element (an array's header is before)  |
//   | flags    | bit 0 array, bit 1 output, bit 2 input; bits 3..7 the type: 0 text, 32       |
//   |          | double-byte text, 48 number                                                  |
//   | spare    | unused                                                                       |
//   | name     | its entry in the name table                                                  |
//
// Global data space: element k (from 1) is a data-area slot (layout.h): a 16-bit header whose low
// two bits give the kind (0 text, 2 double-byte text, 3 number), then the value, laid out empty
// for its element code (top 4 bits the type: 0 text, 2 double-byte text, 3 number; low 11 bits
// the length: characters, or digits of a number). Texts hold at most 250 characters here.
// An array's header element is a text element whose value is 4 bytes: the dimension and the
// element code of its values, each u16 big-endian.
#pragma once

#include <stdint.h>

#include "kernel/srck/generator/task_gen.h"
#include "kernel/srck/session/executor.h"

enum : uint16_t {
    TASK_PARAM_ARRAY = 0x01,
    TASK_PARAM_OUTPUT = 0x02,
    TASK_PARAM_INPUT = 0x04,
    TASK_PARAM_TYPE_MASK = 0xF8,
    TASK_TYPE_TEXT = 0,
    TASK_TYPE_WIDE = 32,
    TASK_TYPE_NUMBER = 48,
};
// Task flags.
enum : uint8_t {
    TASK_FLAG_FUNCTIONS = 1,  // a task of functions (kind not 'T')
    TASK_FLAG_S = 2,
    TASK_FLAG_INCLUSIVE = 8,
    TASK_FLAG_REST = 16,  // its output is the JSON of a response object
};
inline constexpr int kTaskBlockExtra = 288;

struct TaskParamName {
    uint32_t position;
    uint8_t length;
    char name[33];
};

struct TaskParam {
    uint32_t position;
    uint16_t flags;
    uint16_t spare;
    const TaskParamName* name;
};

struct TaskBlock {
    JobNode job;  // the task job (kind 0): first
    uint8_t flags = TASK_FLAG_FUNCTIONS | TASK_FLAG_INCLUSIVE;
    const char* startFunction = "";
    const char* exitFunction = "";
    const char* errorFunction = "";
    const char* fourthFunction = "task";
    int32_t memberCount = 0;
    const char** members = nullptr;
    int32_t paramCount = 0;
    TaskParam* params = nullptr;
    int32_t elementCount = 0;
    uint16_t* elementCodes = nullptr;
    unsigned char** elements = nullptr;  // the slot of element k at elements[k - 1]
    TaskParamName* names = nullptr;      // paramCount entries, ascending by name
    int32_t restRequest = -1;            // the REST request and response objects (-1 none)
    int32_t restResponse = -1;
    int32_t size = 0;  // bytes for the pieces
    int32_t used = 0;
    unsigned char* memory = nullptr;  // the pieces (inside this block)
};

// A block with room for `taskSize` bytes of pieces (plus the fixed 288); null without memory.
TaskBlock* taskBlockNew(int taskSize);
void taskBlockFree(TaskBlock* task);
// The next `bytes` (rounded up to 8) of the block, zeroed; null (traced "TSKallocMem:
// insufficient memory") when they do not fit.
void* TSKallocMem(TaskBlock* task, int bytes);
// Lays out element slot `code` at `slot` (room for taskElementSize(code) bytes).
void taskElementInit(unsigned char* slot, uint16_t code);
// The slot of element `number` (1-based), or null outside the data space.
unsigned char* taskElement(const TaskBlock* task, uint32_t number);
// An array parameter's dimension from its header element (0 when it has none).
int taskArrayDimension(const TaskBlock* task, const TaskParam& param);
// The parameter of that name (exact, at most 32 bytes), or null.
const TaskParam* taskParam(const TaskBlock* task, const char* name, int length);
