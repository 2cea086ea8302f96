// The kernel's per-thread variables (ThreadContext) and a session's global structure
// (GlobalStructure, "KAL-VO Global Structure"), the function stack check and the restart and
// thread-end exceptions.
//
// Every thread the kernel starts reaches its own ThreadContext through threadContext() without
// arguments or locks. A session's larger state hangs from it in one GlobalStructure, made by
// initGlobalStructure on the session thread (and on the server thread) and freed by
// freeGlobalStructure at the thread's end.
//
// Non-local exits are C++ exceptions: a restart point is a catch site of RestartException (with
// the restart status: 1 out of memory, 2 interrupt, 9 exit by signal, 10 exit after a function),
// and a session thread ends by ThreadEndException, caught at the top of the thread procedure.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/commit_state.h"
#include "kernel/srck/context/editor_state.h"
#include "kernel/srck/context/gfs_state.h"
#include "kernel/srck/context/report_state.h"
#include "kernel/srck/context/session_data.h"
#include "kernel/srck/context/terminal_state.h"
#include "kernel/srck/values/value_work.h"
#include "platform/apc/apc.h"

struct GlobalStructure;
struct BFLDA;
struct UserBlock;
struct ClientContext;

// Thrown where the session jumps to a restart point; `status` is the restart status. The jumps
// of a function level are LevelJump (kernel/base/fnl.h).
struct RestartException {
    int status;
};
// Thrown by krnlClientExit to end the session thread; caught at the thread procedure's top.
struct ThreadEndException {
    int exitCode;
};

// The session's parsed command line (krnlParseArgs, kernel/srck/session/kernel_args.h). The
// operator id and co/div are the record's own buffers; `operatorId` and `coDiv` point to them once
// the command line gave them and stay null otherwise (the session then takes its defaults).
struct KernelArgs {
    char operatorIdText[33] = " ";   // up to 32 characters
    char coDivText[4] = "   ";       // three characters, blank-padded
    const char* operatorId = nullptr;
    const char* coDiv = nullptr;
    const char* programName = nullptr;     // the vector's first element
    char queueId = 0;                      // batch-queue letter or digit; 0 for none
    const char* secondPositional = nullptr;  // the positional queue form's user name
    const char* sessionName = nullptr;     // the bus session name
    int32_t busPort = 0;
    const char* configFile = nullptr;      // as given with /CONFIG: or -c
    int32_t dumpConfig = 0;
};

struct ThreadContext {
    GlobalStructure* pGS = nullptr;
    int32_t sessionId = 0;          // user-table id; 0 outside a session
    UserBlock* userEntry = nullptr;  // the session's user-table entry
    char* clientAddress = nullptr;   // owned by the argument block
    int32_t exiting = 0;             // krnlClientExit runs
    int32_t broadcastSeen = 0;       // the last broadcast number the session has seen
    int32_t sessionExiting = 0;      // sysexit runs: a second call repeats no step
    int32_t clientStartup = 0;
    char** argBlock = nullptr;       // the session thread's argument vector
    int32_t clientSocket = -1;       // socket-table row of the client connection
    int32_t isSessionThread = 0;     // 1 on a session thread (the crash texts tell it)
    std::atomic<int32_t> exit_sig{0};  // set by setint, read by intchk
    char queueIdToStart = 0;
    int32_t queueCheckInterval = 0;
    int64_t queueLastCheck = 0;
    char queueBusy = 0;
    // Bus report output: a bus session's 1,024-byte report buffer and the write position in it.
    std::unique_ptr<uint8_t[]> reportBuffer;
    int32_t reportPosition = 0;
    int32_t screenSocket = -1;  // the bus session's screen socket row (-1 none)
    void* statsClient = nullptr;
    int32_t statsEnabled = 0;
    int32_t failReason = 0;
    int32_t failSubCode = 0;
    // Kept while an SQL timer runs (user table).
    int32_t savedStatusCode = 0;
    char savedStatusText[30] = {};
    const char* sqlTimerData = nullptr;
    int32_t resolveHostNames = -1;  // -1 until read from the registry
    // Timer thread only: the Oracle break entry and whether it was looked up.
    int (*oracleBreak)(void* connection) = nullptr;
    int32_t oracleBreakLoaded = 0;
    int32_t logicPoint = 0;
    int32_t debuggerAttached = 0;
    // The current level's screen buffer (screen_buffer_layout.h; owned by the level whose LSL::tbufp
    // holds it) and the LS to which window exits unwind (0 none).
    BFLDA* buflda = nullptr;
    int32_t exit_ls = 0;
    int32_t outOfMemory = 0;  // set by checkmem when the abort is suppressed
    // The interpreter's (kernel/srck/logic/lgc.h): taken jumps left before the next interrupt
    // check, the cells SYSF options 5 and 6 address, the monitor's step flag (non-zero while its
    // watch is armed), SQL expression builds started in the running block, lgcRun nesting depth and
    // the 4-character work string.
    int32_t lgcJumps = 0;
    uint8_t* sysfByteCells[4] = {};
    int32_t* sysfWordCells[4] = {};
    int32_t monitorStep = 0;
    int32_t sqlExprBuilds = 0;
    int32_t lgcDepth = 0;
    ZMStrBuffer<4> lgcWork4;
    double devVersion = 0;    // the development environment's version (SYSF "DXR Version")
    KernelArgs kernelArgs;    // texts point into the session's own argument vector
    // The client connection (client_conn.h): the context, the read time-out the next context
    // starts with, the LF filter and the listener the connection came from.
    ClientContext* clientContext = nullptr;
    int32_t pendingReadTimeout = 0;
    int32_t lfFilter = 1;
    int32_t listenerKind = 0;
    GfsStream gfs;            // the generated-specification record stream (gfs_stream.h)
    ComState commit;          // the session's commit state (commit.h)
    ValueWork values;         // the value built-ins' and formatters' work state (value_work.h)
    LineBuf lineBuf;          // the report page image's line buffer (report_state.h)
    WrapQueue wrapQueue;      // the report's wrap queue of long values
    RptPage rptPage;          // the report's page state and format queue
    EditState edit;           // the in-place field editor (function/field_editors.h)
    TextState text;           // the text box (function/text_box.h)
    ChoiceState choice;       // the choice field (function/choice_field.h)
};

// The calling thread's context.
ThreadContext& threadContext();

struct RepositoryVersion {
    ZMStrBuffer<16> version;
    int32_t revision = 0;
};

struct GlobalStructure {
    ::fnl fnl{};  // the running level (kernel/base/fnl.h)
    char ownQueueId = 0;
    ZMStrBuffer<32> readQueueFunction;   // "READQUE"
    ZMStrBuffer<32> writeQueueFunction;  // "WRITEQUE"
    RepositoryVersion versions[5];       // four pairs and an end mark (revision 0)
    int32_t guiMode = 1;
    // The GUI client's handshake: its client type, the extended-client flag and the negotiated
    // generic-protocol levels A and B (guiClientActive reads them).
    int32_t guiClientType = 0;
    int32_t extendedClient = 0;
    int32_t genericLevelA = 0;
    int32_t genericLevelB = 0;
    int32_t guiClientFlag = 1;    // a GUI client may drive the session (guiClientFlagSet)
    int32_t columnHeaders = 0;    // the loaded function's list headings are the ColumnHeader texts
    uint8_t pagingModel = 0;  // 1 STANDARD: loaded cycles get the default paging properties
    int32_t clientOutputSocket = 1;
    int16_t batchOutput = 1;
    int32_t argCount = 0;
    char** argVector = nullptr;
    int32_t functionLevel = -1;
    int32_t restartStatus = 0;
    int32_t suppressAbort = 0;
    char moneySymbol = '$';      // the first character of VARDEF "&$@MONEYSYM" after a bus logon
    int32_t logonNumbers[2] = {};  // the bus operator logon's two numbers (LOGONF fields 20, 21)
    int32_t operatorFlag = 0;      // LOGONF field 26 was 'Y'
    char text80[81] = {};
    char text33[34] = {};
    int32_t flagOne = 1;
    // The interpreter's start and length of a substring operation, and the double-byte result
    // register (@WACC once the system variables are laid out, else its fallback).
    int16_t substart = 0;
    int16_t sublen = 0;
    ZMWStr* rsltwstr = nullptr;
    unsigned char wideResultFallback[2 + 2 * 128] = {128, 0};
    // Property lists (owned by the loaders that fill them).
    void* genPropList = nullptr;
    void* yPropList = nullptr;
    void* formatPropList = nullptr;
    char** prpStrList = nullptr;
    int32_t prpStrCount = 0;
    char** prpStrList2 = nullptr;
    int32_t prpStrCount2 = 0;
    unsigned char* taskParmBuf = nullptr;
    int32_t taskParmOwned = 0;
    const char* softPropFile = nullptr;
    // Session data areas (session_data.h) and the file layer's state.
    int32_t busSession = 0;  // the session serves bus requests
    int32_t noScreen = 0;    // the session has no screen
    SessionMemory mem;
    SessionVariables vars;
    TerminalSetup term;
    FileLayerState files;
    // The generated-specification stream's session marks: its record buffer was taken from the
    // block; a specification read failed since the flag was last cleared (the loaders then
    // regenerate); the loaders are asked for a separately stored specification.
    int32_t gfsBufferTaken = 0;
    int32_t genfileReadFailed = 0;
    int32_t separateSpecRequest = 0;
    TerminalSession terminal;  // the terminal definition, output buffer and flags
    // The session's chain of run-time allocations (runAlloc, kernel/srck/function/screen_buffer.h).
    void* runAllocs = nullptr;
};

// Number of module initialisers that initGlobalStructure runs.
inline constexpr int kGlobalInitSteps = 36;
using GlobalInitStep = void (*)(GlobalStructure* gs);
// Installs the initialiser of `step` (1..36); null restores the default (nothing, except the
// trace reset of step 7, the field editor's display-mode state of step 8 (dpyModeInit), the interpreter's lgcInit of step 16, the version text of step 17, the
// commit state of step 20 (comInitSession), the screen levels' state of step 22 (lsInitSession), the message output of step 24, the terminal input's
// pushback of step 26, the screen state of step 28 and the client connection's defaults of step
// 30). Process-wide: install before threads start. Answers 0, or -1 for a step outside 1..36.
int setGlobalInitStep(int step, GlobalInitStep init);

// Allocates the calling thread's structure with its defaults, makes its level the running level
// (currentFnl) and its file state the thread's (fileLayer), and runs the 36 initialisers in
// order. Answers the structure; without memory reports event 0xC0000101 ("KAL-VO Global
// Structure") and ends the session with code 1 (sysexit).
GlobalStructure* initGlobalStructure();
// Frees the thread's structure and clears pGS, the running level and the file state.
void freeGlobalStructure();
// The kernel version text (set once per process by step 17; "" before).
const char* kernelVersionText();

// "I" sets the level counter to -1, "N" adds one, "P" subtracts one; any other only reads it.
int fnLevel(char command);

// Property-list accessors of the current session's structure (getters accept a null structure).
void* getGenPropList(GlobalStructure* gs);
void gsSetGenPropList(void* list);
void* getYPropList(GlobalStructure* gs);
void gsSetLoadedProps(void* list);
void* getFormatPropList(GlobalStructure* gs);
void gsSetFormatProps(void* list);
char** getPrpStrList(GlobalStructure* gs);
void gsSetSoftProps(char** list);
int prpStrListOwned(GlobalStructure* gs);
void gsSetSoftCount(int count);
char** getPrpStrList2(GlobalStructure* gs);
void gsSetStoreSoftProps(char** list);
int prpStrList2Owned(GlobalStructure* gs);
void gsSetStoreSoftCount(int count);
unsigned char* getTaskParmBuf(GlobalStructure* gs);
void setTaskParmBuf(unsigned char* buffer);
// Copies `length` bytes into the task parameter buffer at `offset`; 0, or -1 without one.
int copyTaskParm(int offset, const void* bytes, int length);
const char* getSoftPropFile(GlobalStructure* gs);
// Frees the structure's task parameter block when it owns one.
void freeTaskParm(GlobalStructure* gs);

// Function stack. checkmem answers sp, or null when out of memory with the abort suppressed
// (then the out-of-memory flag is set); with the abort flag it calls abortNoMemory.
char* checkmem(int bytes, int abortFlag, int errorNumber);
// Checks the space, saves sp in *savedSp, lowers sp by `bytes` rounded up to even and then down
// to a multiple of 8, and answers the new sp (null as checkmem).
char* fnStackAlloc(int bytes, char** savedSp, int abortFlag, int errorNumber);
void setsp(char* pointer);
// Empties the function stack, reports the error and throws RestartException{1}.
[[noreturn]] void abortNoMemory(int errorNumber, int bytes);
// The decimal point of the C locale.
char getDecimalPoint();

// "Current KalVO function %.*s ls %d fldno %d" of the current session (cfunp, the current LS
// number or -1, the current field number) into `out`: 1; or " < NULL user task context >" when
// the thread has no structure or no current function: 0.
int fmtCurFunction(char* out, int size);
