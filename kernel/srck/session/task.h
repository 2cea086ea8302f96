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
// An array's header element is a text element holding the compiler's parameter descriptor of the
// array (addParmDesc: the name, its value size and, in its last two bytes, the dimension, u16
// big-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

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
    int32_t memberIndex = 0;             // a task of tasks: the members started so far
    char exitText[256] = {};             // the data TSKExitTask ended the task with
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
// The text of a value slot: a string's text, a double-byte string's units as bytes (a unit
// below 256 as one byte), a number's decimal text; "" for null.
std::string taskSlotText(const unsigned char* slot);

// ---- the task engine ---------------------------------------------------------------------------
// Task states (JobNode::state of a task job): 0 not started (the start function loads next),
// 1 running (a member returned: the next one is chosen), 2 the exit function has run (write the
// output parameters, success), 3 the error function has run (write them, failure), 4 reload the
// current function as a plain job then 6, 5 load the exit function next, 6 load the error
// function next, 7 the start function failed to load under the soft-error mark (the error
// function follows). A task of tasks (flags bit 0 clear) runs as the member-list job instead:
// 0 start, 1 running its members in list order, 2 finished.
//
// "@TASK" always names the innermost task job on the list (empty when none).

// The bytes of a 'T' chain, read one at a time; `bad` once they ran out or a read failed.
struct TaskReader {
    bool bad = false;
    virtual ~TaskReader() = default;
    virtual int byte() = 0;
    int word();
    uint32_t u32();
};
// From the session's record stream at its cursor.
struct GfsTaskReader : TaskReader {
    int byte() override;
};
// From memory (the fuzz target's and the benchmark's).
struct MemoryTaskReader : TaskReader {
    const unsigned char* data = nullptr;
    size_t size = 0, at = 0;
    MemoryTaskReader(const unsigned char* d, size_t n) : data(d), size(n) {}
    int byte() override;
};

// Loads task `name` as a task job at the head of the job list (regenerating its 'T' chain first
// when the TSKDEF record is newer, or the chain is missing or damaged); the task takes a new
// function level and "@TASK" names it. A job status: 1 READY, 2 NOT_FOUND (with the error flag
// set also event 0xC0000213 and 5/108), 3 NOT_LOADED (damaged after a regeneration), 4
// FATAL_ERR (regeneration failed: event 0xC0000214 and 5/109).
int TSKLoad(const char* name);
// Builds a run-time block from the chain behind its fix level (items 5 to 18): READY with *task
// set; 4 for a zero size or no memory; 7 REGEN (the block freed) for a piece that does not fit, a
// position outside the data space or a chain that ends early.
int TSKLoadStruct(TaskReader& in, TaskBlock** task);
// One step of the head task job's state machine; a job status.
int tskExecFunc(JobNode* job, SessionWorkspace* ws, std::string* output);
// Frees the head task job, leaves its function level and sets "@TASK" to the next task's name.
void TSKPop();
// Marks the session for a soft error: a start function that fails to load then routes the task
// to its error function (state 7) instead of ending it.
void setTaskSoftErrorMark(bool on);
// Ends the running task from the interpreter: unless a task is already ending, the active task
// job's state becomes 6 with data (kept as its exit text) or 5 without, and the session unwinds
// to the task restart point (TaskRestartException with taskExit), which keeps that state.
void TSKExitTask(const char* data, int length);
// The task restart point has taken the exit.
void taskExitDone();

// Stores the request's input parameters (the block at `input`, `length` bytes; -1 a terminated
// text) into the head task's parameters: 0, or 5 with a failure reason.
int TSKParmIn(const char* input, int length);
// The task parameter of `name` (`length` bytes). With `parse`, "name()" is the whole array and
// "name(i)" (decimal digits) element i; errors are traced with event 0xC0000218. Null when
// there is none or the subscript is malformed.
const TaskParam* TSKGetParm(const TaskBlock* task, const char* name, int length, bool* wholeArray,
                            int* subscript, bool parse);
// Moves the task parameters named in the running function's call interface into it (direction
// 0) or out of it (1): 0, or -1 after error 753 (another value type) or 754 (an array against a
// scalar).
int TSKMoveFunctionParms(int direction);
// Applies "name=value,name=value" to the system variables: 0, or -1 after error 755.
int TSKMoveSysVars(const char* text);
