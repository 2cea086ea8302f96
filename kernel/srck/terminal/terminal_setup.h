// The session's terminal set-up from the repository files TERMMAST (the terminal) and SYSDEF2
// (the system definitions applied to it), and the ten entries of the system definition.
//
// SYSDEF2 fields a definition applies (only its non-empty fields, in this order):
//   | fields           | what                                                               |
//   |------------------|--------------------------------------------------------------------|
//   | 11 to 53         | attribute slots 1 to 43: low byte colour, next byte attribute      |
//   |                  | (systcnv); slots 1 to 40 with bit 0x800 set their mask bit          |
//   | 54, 55           | two switch characters                                              |
//   | 56/57 .. 74/75   | entries 1 to 10: a text (40 characters kept) and its code field:   |
//   |                  | the code is a new line for a text beginning "API", else the digit  |
//   | 76               | a digit 0 to 9 (any other character gives 0)                       |
//   | 77, 78, 79       | three texts, kept as current and default                           |
//   | 150, 151         | two switch characters                                              |
//   | 152              | a number; bit 0x800 sets the extended-attribute switch             |
//   | 153, 154         | the batch-queue reader and writer functions ("READQUE", "WRITEQUE")|
//   | 155              | a code-set name: the session's code set becomes it                 |
//   | 156, 157         | two switch characters                                              |
// An entry whose text holds ")" with a digit d (1 to 9) before it stands for entry d.
#pragma once

#include "kernel/srck/context/session_data.h"

// Sets the terminal up (at the session's start with `atStart`): TERMMAST by @TERM (the session's
// terminal id when empty), else "DEFAULT "; the terminal type; the terminal definition; the
// SYSDEF2 definitions "DEFAULT ", the type and @TERM, the later winning; the windows unless the
// session has no screen; then the entries' references. With neither TERMMAST record the session
// ends with status 1 (a bus session sends status 113 or 114 and reports event 0xC000021A or
// 0xC000021B first; another reports kernel message 4 or error 148), as it does when the file
// cannot be read.
void setupTerminal(int atStart);
// Applies the SYSDEF2 record `name` (8 characters, blank-padded) of the current file; nothing
// when there is none.
void loadSystemDefinition(const char* name);
// The entry (1 to 10) whose text and code entry `index` stands for in `entries` (ten entries),
// following references; `index` itself when it refers to nothing, or when the chain does not
// end within ten steps (a cycle: traced, the entry is kept as it is).
int resolveEntry(const SysDefEntry* entries, int index);
