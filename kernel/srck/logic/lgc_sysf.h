// SYSF (built-in 21): the system options through which logic, above all the development tools,
// reaches kernel services without a built-in of their own. Argument 1 is the option number;
// the option's own arguments count from 2. Options return values by storing into their output
// arguments. Unknown option numbers do nothing.
//
// What the options call of layers above the interpreter goes through lgcSysfLinks (null entries
// are recorded in the interpreter's seam record and answer as the comments say): the toolbar
// and menu functions, the batch queue, the profiler, the debugger's companion flag, the
// function-key queue, the screen resize, the LS's field display and paging renumbering. The
// session file services (access test, delete and rename by kernel names) are called by the
// names their owner carries.
#pragma once

#include <stdint.h>

// The guard option 97 demands before it reports a kernel error: a fixed number, so that no
// stray call reports one.
inline constexpr int32_t kSysfErrorGuard = 0x5359534B;

struct LgcSysfLinks {
    // Option 26: the toolbar and menu function with that code (null: 0).
    int (*menuToolbarFunction)(int code) = nullptr;
    // Option 31: starts a batch-queue session with queue id `id` for the logged-on user, the
    // default data path and the data name (null: recorded "batchQueue <id> <path> <name>").
    void (*startBatchQueue)(char id, const char* dataPath, const char* dataName) = nullptr;
    // Option 99: the session's application profiler (null: a per-thread flag of its own).
    bool (*profilerEnabled)() = nullptr;
    void (*setProfiler)(bool on) = nullptr;
    // Option 80: the debugger's companion debug flag (null: recorded "debugFlag <0|1>").
    void (*setDebugFlag)(bool on) = nullptr;
    // Option 90: stacks a function-key id on the first key queue (null: recorded "stackKey <id>").
    void (*stackFunctionKey)(int id) = nullptr;
    // Option 27: frees and makes again the session's screen windows in that size (null:
    // recorded "resizeScreen <rows> <columns>"), and the current size.
    void (*resizeScreen)(int rows, int columns) = nullptr;
    void (*screenSize)(int* rows, int* columns) = nullptr;
    // Option 15: shows fields first..last of the current LS (from the start: the field
    // display's dpflds; null: recorded "dpflds <a> <b>").
    void (*displayFields)(int first, int last) = nullptr;
    // Option 17: redraws the frame of the current screen window (null: recorded "redrawBorder").
    void (*redrawBorder)() = nullptr;
    // Option 20: the paging file's last record (from the start: the paging area's pagFindLast)
    // and the renumbering for an insert (up) or a delete of records (null: recorded
    // "pagFindLast", "pagShift <up> <count> <position>").
    void (*pagFindLast)() = nullptr;
    void (*pagShift)(bool up, int count, int position) = nullptr;
};
LgcSysfLinks& lgcSysfLinks();

// The built-in handler of code 21.
void lgcSysf(int code);
// The session's development-environment version (option 93).
double lgcDevVersion();
