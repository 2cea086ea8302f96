// The file built-ins of logic.
//
// CREATE_FILE (93), DELETE_FILE (94), ACCESS_FILE (95), RENAME_FILE (96) and CLEAR_FILE (97)
// act on operating-system paths; CREATE_INTERNAL_FILE (98), DELETE_INTERNAL_FILE (99),
// ACCESS_INTERNAL_FILE (100), RENAME_INTERNAL_FILE (101) and CLEAR_INTERNAL_FILE (102) on kernel
// files (kind 0) named as the kernel names its data files, through the file-system interface's
// adapters (kernel/fsi/sysfile.h). Each leaves the dispatcher's 1 or -1 in @NACC and reports
// event 0x40000301 at level 3 with the built-in's name, the path or name and the result.
#pragma once

#include <stdint.h>

// The codes served here, ended by -1; the interpreter's built-in table takes them as defaults.
extern const int16_t lgcFileBuiltinCodes[];
// The handler of those codes (LgcBuiltinHandler).
void lgcFileBuiltin(int code);

// The dispatcher: the built-in of code letter `code` (']' CREATE_FILE to 'f'
// CLEAR_INTERNAL_FILE, the built-in codes as characters) on `path` (a path or a kernel file
// name), the other arguments read from the current frame. 1 success, -1 failure; -1 for any other
// letter, without the profiler's hooks.
int lgcFileDispatch(const char* path, char code);

// The application profiler's hooks around a file built-in (until the profiler lands: recorded in
// the interpreter's seam record as "profBuiltinEnter <name>" and "profBuiltinLeave <name>").
void profBuiltinEnter(const char* name);
void profBuiltinLeave(const char* name);
