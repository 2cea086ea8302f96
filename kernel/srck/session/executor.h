// The session request executor and its job list.
//
// A session runs its work as a list of jobs: a loaded function or task waiting to run. The list
// is a stack whose head runs first. ZMWspExec runs one session request: it logs the session on
// by running "LOGON" as a job, then either hands an interactive session to its run loop or, for
// a bus task request, runs the logon's link-to function or task and the requested task until
// the list is empty.
//
// Function jobs come from a pool of 288-byte blocks, each a link to the previous block and five
// 56-byte nodes; a free list hands nodes out and takes them back, and all blocks are freed
// together (JOBFreeAll) at the end of a request and at session end. Task jobs live in their
// task's own memory block (the task engine's).
//
// Job statuses:
//   | 0 DONE | 1 READY | 2 NOT_FOUND | 3 NOT_LOADED | 4 FATAL_ERR | 5 EXEC_ERR | 6 LOAD_RETRY |
//   | 7 REGEN | any other "Unknown" |
//
// Failure reasons (setFailReason 5 with a sub-code; they reach the bus client in the task's
// final reply): 100 system variables not applied, 101 session in error before a load, 102
// definition not found, 103 definition refused, 104 not generated, 105 specification not
// loaded, 106 no job node, 107 a function job ended in error, 111 neither task nor function,
// 125 a bus request whose client did not reach the daemon over TLS (its request-info block says)
// where TLS is required.
#pragma once

#include <stdint.h>

#include <string>

enum : int {
    JOB_DONE = 0,
    JOB_READY = 1,
    JOB_NOT_FOUND = 2,
    JOB_NOT_LOADED = 3,
    JOB_FATAL_ERR = 4,
    JOB_EXEC_ERR = 5,
    JOB_LOAD_RETRY = 6,
    JOB_REGEN = 7,
};
// Thrown where a restart inside a request's task jumps to the task restart point (status 2 an
// interrupt, 1 out of memory). The session's point is RestartException (thread_context.h).
struct TaskRestartException {
    int status;
    bool taskExit = false;  // TSKExitTask's: the task's state is already set
};

// The trace name of a job status ("Unknown" for any other value).
const char* jobStatusName(int status);

// One job of the list. A function job's node is one of a pool block's five 56-byte slots.
struct JobNode {
    JobNode* next;
    char name[35];   // up to 34 characters
    uint8_t kind;    // 1 function job, 0 task job
    int32_t state;   // function job: 2 loaded; task job: its task state
    int32_t functionLevel;
};
static_assert(sizeof(JobNode) <= 56, "a job node fits its pool slot");
inline constexpr int kJobBlockBytes = 288;
inline constexpr int kJobNodeBytes = 56;
inline constexpr int kJobNodesPerBlock = 5;

// The input cursors and output of one session request, and the three buffers of a bus request
// (ZMBRequestInit makes them, REQFree frees them).
struct SessionRequest {
    char taskName[33] = {};
    const char* input = nullptr;       // task input parameters (null or empty: none)
    int inputLength = -1;              // their bytes; -1: a terminated text
    const char* sysVars = nullptr;     // system-variable text (null or empty: none)
    std::string* output = nullptr;     // the request's output
    unsigned char* inputBuffer = nullptr;
    int inputSize = 0;
    char* sysVarBuffer = nullptr;
    int sysVarSize = 0;
    unsigned char* outputBuffer = nullptr;
    int outputSize = 0;
    unsigned char* outputCursor = nullptr;  // the output block in the output buffer (null: none)
};

// The executor's state of one session: the head of the job list and the execution mode (0 or
// 1 interactive session, 2 bus task request).
struct SessionWorkspace {
    JobNode* head = nullptr;
    int32_t mode = 0;
};

int ZMWspInit(int mode, SessionWorkspace* ws);
// Sets the cursors (the input as a terminated text); copies `taskName` when given and at most 32
// characters long, else -1 (the cursors are set all the same); 0.
int REQInit(SessionRequest* req, const char* taskName, const char* input, const char* sysVars,
            std::string* output);
// Clears the cursors and frees the bus request's buffers.
void REQFree(SessionRequest* req);
// Runs the request; a job status: 1 when everything ran, 4 or 5 on failure, or the status of a
// failed load.
int ZMWspExec(SessionRequest* req, SessionWorkspace* ws);
// The mode of the request the session runs (0 outside one).
int getExecMode();
// The interactive run loop ZMWspExec hands a mode 0 or 1 session to (the calling session's;
// null: none, traced).
void setSessionRunLoop(void (*runLoop)());
// The session runs inside a request (from the restart point to the end of ZMWspExec).
bool inSessionRequest();

// Loads `name` as a job: with `mayBeTask` first as a task, then (no such task) as a function for
// a task; without, as a plain function. NOT_FOUND records 5/111.
int JOBLoad(const char* name, bool mayBeTask);
int JOBLoadFunction(const char* name, bool forTask);
// Executes the head job: a function job by JOBExecFunction, a task job by the task engine.
int JOBExec(SessionWorkspace* ws, std::string* output);
int JOBExecFunction();
// The first task job after the head, and its state.
JobNode* JOBGetActive();
void JOBSetActiveStatus(int state);
// Returns the head function job's node to the free list; its successor becomes the head.
void JOBPop();
// Frees the node blocks and empties the list.
void JOBFreeAll();
// Empties the pool (the global structure's set-up).
void JOBPoolInit();
// The session's job list head (the workspace of the running request, else the session's own).
JobNode* jobHead();
// Test hooks: the node blocks the session holds; the most blocks the pool may hold (a further
// block is refused as a failed allocation; -1 any).
int jobBlockCount();
void setJobBlockLimit(int blocks);

// The session's restart flag: set by the restart handling (processInterrupt) when a restart
// interrupted the function that ran; JOBExecFunction then ends the function's level without
// running it. A new request and the task restart point (which drops the interrupted job
// itself) clear it.
void setJobRestartFlag(bool on);
bool jobRestartFlag();

// The link flag a request's logon left (its link-to function or task): answers it and clears it.
bool takeLinkFlag();

// The task failure for the next status reply: a non-zero reason is kept only when none is
// recorded yet; (0, 0) clears.
void setFailReason(int reason, int subCode);
void getFailReason(int* reason, int* subCode);

// Pushes a task job (the head of its task's block) at the head of the job list.
void pushTaskJob(JobNode* job);
