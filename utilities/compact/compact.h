// The compact ISAM engine of the pack and check programs (tabsqueeze, tabverify): one process,
// one thread, no shared memory. It reads and writes the ".zan" format that kernel/isam/zifile.h
// documents (the only part of the kernel's engine it uses), through open, pread and pwrite.
//
// Files. A descriptor returned by czOpen or czCreate is the operating system's descriptor of the
// file (0 to 499); every call that takes one selects that file for czKeyLength and
// czMaxRecordLength. A file is known by its real path (realpath, case kept): a second czOpen of an
// open path gets a duplicate of the first descriptor with a position of its own; two hard links
// are two files.
//
// Locks. czOpen, czCreate and czClear take a whole-file OFD lock without waiting: exclusive on a
// read-write descriptor. A file that cannot be opened for writing (access denied, read-only file
// system) is opened read-only under a shared lock, and refused when anyone else holds a lock on
// it; such a file can be read and checked, every change answers 131. A refused lock answers 116
// with nothing read or written. The kernel's engine holds a shared lock on every file it opens
// and refuses a file held here (116), so a running kernel and these programs never share a file.
//
// Pages. Up to 24 pages are kept in buffers carved from one arena of 258,432 bytes (least
// recently used first out). Changed pages go to the file when their buffer is needed, at czSync
// and at czClose. Only a shortage of buffers is fatal (it cannot happen with the few files these
// programs open): "Insufficient page buffer space for ZAN-ISAM" on standard output, the fatal
// handler, exit 1.
//
// Errors. Every call answers a negative value on failure with the code in czErrno: codes below
// 100 are Linux errno values (EACCES 13, EMFILE 24, ENOSPC 28, EROFS 30 and the others, texts
// from strerror); 100 and up are the engine's (isamErrText). A damaged file answers 101 (a page
// that does not parse), 107 (levels that do not fit together, a scan that does not advance in key
// order) or 118 (a free list page that is not free); nothing is changed before such a check.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

// Read modes (bit 0x80 is ignored) and write modes.
enum : int {
    CZ_CURRENT = 0,
    CZ_NEXT = 1,
    CZ_PREVIOUS = 2,
    CZ_EQUAL = 16,
    CZ_GREATER = 17,
    CZ_LESS = 18,
    CZ_GREATER_EQUAL = 19,
    CZ_LESS_EQUAL = 20,
    CZ_WRITE = 48,    // replace the record with the same key, else insert
    CZ_INSERT = 49,   // 109 when the key is there
    CZ_REPLACE = 50,  // 108 when it is not
    CZ_DELETE = 64,
    CZ_IGNORED_READ_BIT = 0x80,
    // Any of these bits on a write mode: bulk loading for that call (pages below the root filled
    // completely, as for records written in ascending key order). The pack writes with 0xF0.
    CZ_BULK_BITS = 0xC0,
};

constexpr int CZ_MAX_FILES = 500;  // descriptors 0 to 499
constexpr int CZ_POOL_BUFFERS = 24;
constexpr int CZ_ARENA_BYTES = 258432;
constexpr int CZ_MAX_PAGE_NUMBER = 65535;

// Allocates the slot table, the buffer pool and the arena (once; every other call does it when
// needed).
void czInit();
// Frees them without writing anything (close files first); the next call initialises again.
void czRelease();

// Opens an existing file (flags: 0; no other value is defined) and reads its header. The
// descriptor, or -1: errno codes of open and realpath, 24 (descriptor above 499), 116 (locked by
// someone else), 101 (a short header, a magic other than 0xFE91 - also the other byte order's
// 0x91FE -, a key length outside 1 to 250, a page size that is not a multiple of 512 from 512 to
// 32256, a tree height of 0).
int czOpen(const char* path, int flags);
// Creates a file (or empties an existing one, only once its lock is held) and lays out a new
// tree: page 0 the root with one entry, page 1 the leaf holding the sentinel; the bytes equal the
// kernel's zicreat. The file is created with `mode` (less the umask) and never through a symbolic
// link. The page size is the smallest multiple of 512 (at least 512) that holds two records of
// `recordLength` bytes and 11 more. The descriptor, or -1: 123 (key length above 250), 112 (key
// length below 1, negative record length), 115 (page size above 32256; nothing is touched),
// errno codes, 116.
int czCreate(const char* path, int mode, int keyLength, int recordLength);
// Empties a file and lays out a new tree with its own key length and page size. The descriptor
// of the file, open (close it), or -1 as czOpen; a file open in this process answers 116.
int czClear(const char* path);
// Writes the file's changed pages, drops its buffers and closes the descriptor. 0, or -1: 101
// (descriptor out of range), 102 (not open), a write error (the descriptor is closed anyway).
int czClose(int fd);
// Writes the file's changed pages and fsyncs the file. 0 or -1 (101, 102, a write error, the
// errno of fsync).
int czSync(int fd);

// Reads a record into `buffer` (for keyed modes its first key-length bytes are the key). The
// number of bytes copied (at most `length`), or -1: 110 (end of file: the sentinel reached in
// modes 0 to 2, nothing before the position), 108 (keyed modes: no such record), 113 (mode 0
// without a record at the position), 112 (other modes, a buffer shorter than the key), and the
// damage codes.
int czRead(int fd, void* buffer, int length, int mode);
// Writes a record of `length` bytes (its first key-length bytes are the key). 0 or -1: 131
// (read-only file), 115 (shorter than the key or longer than (page size - 11) / 2), 112 (another
// mode, the all-0xFF key of the sentinel), 109, 108, 117 (the pages a split needs are beyond page
// 65535: nothing is changed), 120 (the record fits no spread of the pages), write errors.
int czWrite(int fd, const void* record, int length, int mode);
// Deletes the record whose key starts `key`. 0 or -1: 108, 131, the damage codes.
int czDelete(int fd, const void* key);

// Of the file selected last: its key length and its largest record, (page size - 11) / 2 but at
// most 16,000. -1 when none is selected.
int czKeyLength();
int czMaxRecordLength();
// Of the file selected last: its page size (-1 when none).
int czPageSize();

int czErrno();
// Codes below 100: strerror's text; 100 to 131: the engine's ("101 - Corrupted isam file"); other
// codes: nullptr. The text lives in static storage.
const char* isamErrText(int code);
// Writes "<name>: <text>.\n" for czErrno to standard error, or "<name>: Unrecognised error code
// <n>.\n".
void czPrintError(const char* name);
// Removes a file. 0 or -1 (the errno in czErrno).
int czRemove(const char* path);
// The path a file that takes `file`'s place is renamed to: `file` itself, or what it links to when
// it is a symbolic link (the link stays a link).
std::string czReplacementPath(const char* file);
// fsyncs the directory that holds `path` (after a rename into it).
void czSyncDirectoryOf(const std::string& path);

// The write function of the engine's console output (descriptor 1) and its error messages
// (descriptor 2); nullptr restores write(2).
using CzWriteFunction = ssize_t (*)(int fd, const void* data, size_t length);
void czSetOutput(CzWriteFunction write);
// printf to the console output (descriptor 1) through the write function.
void czPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Called with the exit code before a fatal exit.
void czSetFatalHandler(void (*handler)(int code));

// "9.50.14 (9.50.14.0) PR" and the build date.
const char* czVersion();
const char* czBuildDate();
