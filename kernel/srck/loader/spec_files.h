// The files of a loaded function: for each file of an LS, `alcf` reserves its FCB in the level's
// FCB table, fills it from the file's entry in the 'D' stream and builds its record program
// (`gtelem`), descriptor list and key-part table; after the load `fileAccess` works out the
// user's access mask of each file from SECURITY.
//
// File entry in the 'D' stream (one per file of an LS; a byte 255 in place of the next entry's
// first byte ends the list, followed by the three LS bytes):
//   | size  | content                                         | FCB member               |
//   |-------|-------------------------------------------------|--------------------------|
//   | 1 + 5 | access modes of slots 1 to 4, two option bytes  | lsmode, keyfld, retfld   |
//   | 16    | eight 16-bit logic numbers                      | hooks                    |
//   | 1 + n | file name                                       | fname (35 characters)    |
//   | 1     | code set (revision 2 and above)                 | codeset (99: session's)  |
//   | 3     | first flag byte, second flag byte, file type    | ropts, rxopts, spectype  |
//   | 1     | key length (absent with first flag bit 0x04)    | keylen, key buffers      |
//   | 1 + u | expanded file name                              | fpath (256 bytes or more)|
//   | 1 + m | security name (up to 8)                         | secclass                 |
//   | 4     | required levels (only when m is not 0)          | seclev                   |
//   | 1     | an option byte                                  | encseed                  |
//   | 2     | maximum record length                           | rcb.maxrcl               |
//   | ...   | record program input                            | fmap, fdata, nskip       |
//   | ...   | key parts (unless the layout is shared)         | kpart, nkpart, keyopt,   |
//   |       |                                                 | keyend                   |
// The file kind (rcb.ftype) is the file type minus 1; type 14 is kept as 10 with subtype 13.
// The per-element state area of the data I/O layer (8 bytes per element) is skiptb, its count
// of elements nskip.
#pragma once

#include <stdint.h>

#include <string>

struct FCB;

// The three bytes behind an LS's file list, as read.
struct LsFileBytes {
    uint8_t primaryFile = 0;     // the LS's primary file index
    uint8_t secondFile = 0;      // the second file byte
    uint8_t reportControls = 0;  // the number of report controls
};

// Reads the file entries of the current LS from the open 'D' stream, with their FCBs, record
// programs and key parts, and the three LS bytes behind them. A damaged entry marks the genfile
// damaged (specDamaged) and answers with the load-error flag set. An FCB table that fills leaves
// through LevelJump{kLoadRestart, chkfcbtp's code}: 1 restarts the load, -1 fails it.
LsFileBytes alcf(int ls);

// Builds a record program from the stream. With `writePos` null at fcbalcp aligned to 4 (and
// fcbalcp moves behind it); else at *writePos (a nested program), which moves behind it. Answers
// the operand of the kind-15 word that ended the program; -1 with the load-error flag set when
// the genfile is damaged.
int32_t gtelem(uint32_t** writePos);

// The user's access mask of file `file` of the loaded function (FCB secperm), from SECURITY,
// which the load left open as the file after the function's own ones.
void fileAccess(int file);

// Whether the session checks security: true exactly for a session that serves requests instead
// of an interactive user (a bus or batch-queue session).
bool sessionChecksSecurity();

// The expansion of a leading "$BOOTPATH/" in an expanded file name for alternate definitions.
// Until the file adapters provide it, the name stays as it is; tests install their own.
using ExpandBootPathFn = std::string (*)(const std::string& name);
ExpandBootPathFn setExpandBootPath(ExpandBootPathFn fn);  // null: the default; answers the old
std::string expandBootPath(const std::string& name);
