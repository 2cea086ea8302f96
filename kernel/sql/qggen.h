// The SQL of generated functions. While the generator compiles a function, the layer records the
// table layout of every SQL-mapped file it names and every SQL statement of its logic in one
// byte stream, stored as the 'J' records of the function's generated specification; when the
// function is loaded, the stream is read back: the table models and file info blocks are built
// again and each statement becomes a full-function statement node (stm.h), cached per function
// in the thread's function queue so that a load with the same stamps reads nothing.
//
// The section (numbers big-endian):
//   | field    | width   | meaning                                                           |
//   |----------|---------|-------------------------------------------------------------------|
//   | nameLen  | 8       | length of the function name                                       |
//   | name     | nameLen | the function name (no trailing blanks)                            |
//   | stamp    | 32      | 19950616, the format stamp (not checked when read)                |
//   | reserved | 32      | 0                                                                 |
//   | items    |         | each beginning with a tag byte; 255 ends the section; tags other  |
//   |          |         | than 0, 1 and 255 are skipped (one byte)                          |
// Tag 0, a table: nameLen (8), name, date (32), time (32) of the file definition, nCols (16, at
// most 254), then nCols x (8-bit length, name).
// Tag 1, a statement: itemLen (32, the bytes behind it), nVars (16), then nVars + 1 segments,
// each a 32-bit reference of the host variable that follows the segment's text (the compiler's
// generated position; 0 in the last), a 32-bit length whose bit 31 marks the previous segment's
// variable as Unicode, and the text. Loaded, the references become storage displacements
// (SqlGenNeighbours::dispFromGenPos minus 1) and the item, from nVars on, is the statement's
// buffer (stm.h).
// Statement numbers count the statements of a section from 1.
//
// The old format (functions generated with date and time 0): records 'J' and 'K'. 'J': 16
// bytes skipped; tables, each an 8-bit name length (0 ends the list), the name, a 32-bit offset
// into 'K' and a 16-bit column count (the columns at the offset in 'K', each an 8-bit length,
// the name and one further byte); a 16-bit statement count; per statement a 32-bit offset of its
// zero-terminated text in 'K', one 16-bit generated position per host variable in text order and
// two 16-bit values read and ignored. In the text a host variable is a colon and a name that
// begins with a letter, a digit, "#", "$" or "!" and ends at the next blank.
//
// Statuses: 330 a 255th column of a table; 78 an open quote, 391 the logic's end before
// "ENDSQL", 771 a host-variable name longer than the compiler's names (compile errors of the
// statement); -999999 a record-stream failure or a loaded table whose file the function lacks.
// A generator call that fails drops the statements being built (qgGnError) and answers the
// status (within an enclosing exception frame it travels on to that frame).
//
// All state is per thread: the generation counter (0 when the thread starts, grown by each
// qgGnStart, never reset), the section buffer,
// the function queue. A function's cached entry lives from its load until the next qgGnEnd on
// the thread (entries of functions on the level stack stay: their next SQL step needs them),
// qgGnFnQDelete or qgGnShutdown. A load with other stamps replaces the entry's statements and
// drops its command and parameter-block queues.
#pragma once

#include <stdint.h>

struct FCB;
struct SmartQ;
struct Stm;

// What the layer needs of the generator, the loader and the record stream. Installed once by the
// server (or a test) before session threads start; an entry left null makes the call that needs
// it fail (QGRC_FAIL), except functionActive (none active) and nameMax (250).
struct SqlGenNeighbours {
    // The generated-specification record stream of the current function: opens chain `type`
    // (sub-type blank) for mode 'r' or 'w' (0, or -1 when it cannot be opened, e.g. no record
    // "00" for reading); writes n bytes (0 / -1); reads up to n bytes (the count, fewer only at
    // the chain's end; -1 when a record cannot be read); closes (0 / -1: the last write failed).
    int (*streamOpen)(char type, char mode) = nullptr;
    int (*streamWrite)(const void* bytes, int n) = nullptr;
    int (*streamRead)(void* bytes, int n) = nullptr;
    int (*streamClose)() = nullptr;
    // The logic scanner: the rest of its current line (false when the logic has no more text
    // than this line's rest); moving on by n characters of it; the next line (false at the
    // logic's end). A line break counts as whitespace.
    bool (*scanLine)(const char** text, int* length) = nullptr;
    void (*scanAdvance)(int n) = nullptr;
    bool (*scanNextLine)() = nullptr;
    // The compiler's symbol table: the generated position of a host variable of that name (found
    // or declared), or a negative compile error number; and of a constant string literal.
    int32_t (*hostVariable)(const char* name, int length) = nullptr;
    int32_t (*stringConstant)(const char* bytes, int length) = nullptr;
    int nameMax = 250;
    // The loader: the storage reference of a generated position of the function being loaded;
    // the function's FCB of the file that a table item names (null when it has none).
    uint32_t (*dispFromGenPos)(int32_t position) = nullptr;
    FCB* (*functionFile)(const char* name, int length) = nullptr;
    // The session's current function name (blank-padded or not), and whether a function of that
    // name is on the session's level stack.
    const char* (*currentFunction)() = nullptr;
    bool (*functionActive)(const char* name) = nullptr;
};
SqlGenNeighbours setSqlGenNeighbours(const SqlGenNeighbours& table);
const SqlGenNeighbours& sqlGenNeighbours();
// Installs the entries of `table` whose installed entry is null (the floors above bind their
// own parts so, each once); safe from several threads.
void mergeSqlGenNeighbours(const SqlGenNeighbours& table);

inline constexpr int32_t kGnFormatStamp = 19950616;
inline constexpr int kGnMaxCols = 254;
inline constexpr int kGnFnNameMax = 32;
inline constexpr int kGnTabNameMax = 62;
inline constexpr int kGnWritePiece = 14962;
inline constexpr int kGnReadBlock = 15000;

// ---- generator side ---------------------------------------------------------------------------
int32_t qgGnStart(const char* fnName, int length);
int32_t qgGnTabBegin(const char* name, int length, int32_t date, int32_t time);
int32_t qgGnCol(const char* name, int length);
int32_t qgGnTabEnd();
// 1 when the current table is not written again in this generation (its columns are ignored).
int qgGnIsTabGen();
// Reads one statement from the scanner up to "ENDSQL" and appends its item; *stmtNo its number
// (-1 until it succeeds).
int32_t qgGnSql(int32_t* stmtNo);
int32_t qgGnEnd(int32_t date, int32_t time);
int32_t qgGnError(int32_t status);

// ---- loader side ------------------------------------------------------------------------------
// Makes sure that the function queue holds the statements of `fnName` (trailing blanks dropped)
// for these stamps: 0 or a status (the cached entry unchanged then).
int32_t qgGnLdFunc(const char* fnName, int length, int32_t date, int32_t time);
// Statement n (from 1) of the current function; null when out of range or not loaded.
Stm* qgGnGetFStm(int n);
// The command (1) or parameter-block (3) queue of the current function's entry; attaching
// deletes a different queue attached before. Null (nothing attached) when the function has no
// entry.
SmartQ* qgGnFnGetQ(int which);
bool qgGnFnDefQ(int which, SmartQ* queue);
// Drops every cached function (their statements and queues).
void qgGnFnQDelete();
void qgGnStartup();
void qgGnShutdown();

// The entries cached on this thread (tests and the fuzz target).
int qgGnFnCount();
// How many sections qgGnLdFunc has read on this thread.
int64_t qgGnReadCount();
