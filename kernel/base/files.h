// Path routines shared by the file layer and the interpreter, and the folder listing that the
// FOLDER driver turns into records.
//
// Stored names (configuration, repository records, logic) may use "\" as their separator; they
// become Linux paths through slashPath, the one place that converts them.
//
// Folder listing record: one line per directory entry, fields left-aligned and padded with
// blanks to their widths (a longer value, such as a size of 13 digits, is written whole), the
// byte 0xFE in front of fields 3 to 20:
//
//   | #  | width | content                                                                  |
//   |----|-------|--------------------------------------------------------------------------|
//   | 1  | 30    | file name; a name of more than 30 bytes becomes its first 25 bytes, "~" |
//   |    |       | and the session's four-digit count of such names (0001, 0002, ...)       |
//   | 2  | 1     | "Y" for a directory, else "N" (no separator before it)                   |
//   | 3  | 1     | "Y" when read-only (the owner may not write), else "N"                   |
//   | 4  | 1     | "Y"                                                                      |
//   | 5  | 12    | size in bytes, decimal (0 for a directory)                               |
//   | 6  | 10    | "d" or "-", the owner's "r", "w", "x" rights or "-", then "......"       |
//   | 7  | 4     | "0"                                                                      |
//   | 8  | 8     | blanks                                                                   |
//   | 9  | 8     | blanks                                                                   |
//   | 10 | 8     | creation date YYYYMMDD (birth time where the file system keeps one, else |
//   | 11 | 6     | the status-change time) and time HHMMSS, UTC                             |
//   | 12 | 8     | last access date and                                                     |
//   | 13 | 6     | time, UTC                                                                |
//   | 14 | 8     | last write date and                                                      |
//   | 15 | 6     | time, UTC                                                                |
//   | 16 | 8     | attribute bits, decimal: 16 directory, 1 read-only, 2 hidden (the name   |
//   |    |       | begins with "."), 128 normal when none of these is set                   |
//   | 17 | -     | attribute letters in this order: D, H, N, R                               |
//   | 18 | -     | the name padded to 12 (Linux has no short names)                          |
//   | 19 | 5     | blanks                                                                   |
//   | 20 | -     | the full file name (no separator after it)                                |
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

// `name` with every "\" turned into "/".
std::string slashPath(std::string_view name);

// False when text begins with "/", "./" or "../", or has ":" as its second character (a drive
// letter: such a name is never mapped, and fails to open as written); true otherwise. Expects a
// name already converted by slashPath.
bool isRelativePath(const char* text);

// Starts a listing of the directory `dir` ("." and ".." left out) and writes its first record
// into `record` (room for `size` bytes, terminated; a record that does not fit is cut). Answers 0,
// 1 when the directory holds no entry (the listing is closed), or -1 when it cannot be listed. A
// listing still open in this session is closed first. One listing per session (thread) is open
// at a time.
int folderFirst(const char* dir, char* record, size_t size);
// Writes the next record: 0; 1 at the end; -1 on another error or without an open listing. At
// 1 and -1 the listing is closed.
int folderNext(char* record, size_t size);

// -1 when `path` does not exist; else 1 with *mode = 16 for a directory + 4 when readable + 2
// when writable (by the calling process: access R_OK and W_OK).
int statMode(const char* path, int* mode);

// Creates every directory component of `path` (each component followed by `sep`; a "\" stands
// for "/", and the path is converted by slashPath first) with mode 0777, then the file itself,
// empty, with mode 0666 (both under the umask). Traces each step at file level 9. Answers 0 when
// the file was created; -1 when it already exists (it is never truncated or replaced), when the
// path ends in a separator, or when a step fails.
int makePath(const char* path, char sep);

// The directory part of `path`: its components that end with `sep`, with their separators
// ("a\b\c.txt" with "\" gives "a/b/": a "\" stands for "/" and the path is converted first).
// Writes it terminated into `out` (room for `size`) and answers its length; -1 (and `out`
// empty when size > 0) when it does not fit.
int copyTokens(const char* path, char* out, size_t size, char sep);

// Copies the characters from *cursor up to `sep` or the end into `out` (room for `size`,
// terminated; a longer token is cut), stores the character that ended the token (sep, or 0 at
// the end) in *ender and moves *cursor past it. Answers the token's full length.
int nextToken(const char** cursor, char sep, char* out, size_t size, char* ender);
