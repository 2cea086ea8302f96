// The session's file state, the system file layer's record operations and the data I/O entries
// the session host and the repository code use.
//
// Files. An rcb names its file by `rfname` and its kind by `ftype`; the system file layer
// (sysfile.h) resolves the name (a kernel file of kind 0 is <ZANPATH>/<name>.zan for the boot
// files, <ZANDATA>/<name>.zan for the others, lowered by platform::dirs::lowerFileName) and
// sends the request to the file-system interface, or to the SQL layer for the SQL kinds; `isfd`
// holds the handle while it is open.
//
// Results. The record operations answer a non-negative value on success (a read: the record's
// length) and a negative one on failure, with the FS code (10000 end of file, 10012 not found,
// 10014 locked, ...) or the SQL layer's result in the session's `filerrno`. Nothing here throws.
//
// Records travel between the files and the variables through the data I/O layer (dio.h).
#pragma once

#include <stdint.h>

#include <string>

#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/openfiles.h"

// Access modes of the file layer (syModeName of sysfile.h gives their names).
enum : int {
    SY_CURR = 0,    // the current record
    SY_NEXT = 1,    // the next record in key order
    SY_PREV = 2,    // the previous record
    SY_REW = 3,     // rewind
    SY_EQ = 16,     // the record with the key
    SY_GT = 17,     // the first record after the key
    SY_LT = 18,     // the last record before the key
    SY_GE = 19,     // the first record at or after the key
    SY_LE = 20,     // the last record at or before the key
    SY_BEGIN = 32,  // the first record (a sort file reads it as SY_GE)
    SYS_ADD = 33,   // add
    SY_UPD = 34,    // update
    SY_WRITE = 48,  // write: insert or replace, as the file system decides
    SY_NSRT = 49,   // insert
    SY_REPL = 50,   // replace
    SY_SEQ = 64,    // sequential
};

// The session's five file-operation hooks (the plain operations below unless a wrapper is set).
// open answers the file's handle (0 or more), -2 when the file system has no handle left, or
// another negative value (filerrno set); close answers the file system's status, which the
// open-file table does not read.
struct FileHooks {
    int (*read)(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options);
    int (*write)(rcb* r, const void* record, int length, void* key, int mode);
    int (*del)(rcb* r, void* key, void* key2, int flag);
    int (*open)(rcb* r);
    int (*close)(rcb* r);
};

inline constexpr int kMaxOpenFiles = 128;  // the open-file table's slots

// The session's file state. The session host owns one and installs it at session start; the
// buffers are the host's (it allocates and frees them).
struct FileLayerState {
    // bit 0 scan ended; bit 1 DBLOCK after a read; bit 2 a record was read by the last read;
    // bit 3 lock the next read's record; bit 5 the error hook dealt with the failure (dio.h)
    uint8_t dioflags = DIOFLAGS_UNPACK;
    // bit 1 short records allowed; bit 2 the current field is encoded; bit 5 the twin FCB is
    // in use (the session's twin flag); bit 6 the current file is an SQL file being mapped
    uint8_t mapflags = 0;
    int16_t iost = 0;      // status of the last file operation
    int32_t filerrno = 0;  // the last file error number
    uint8_t codeset = 0;   // the session's code set number
    // The two alternate-definition flags: alternates active, and (while active) the alternate
    // copy replaces the standard file instead of being open beside it.
    bool alternatesActive = false;
    bool alternatesReplace = false;
    bool fullFunctionSql = false;    // a second key buffer behind every FCB key
    unsigned char* rcdbuf = nullptr;  // 16-bit capacity, 16-bit length, then the record
    FileHooks hooks{};
    // The open-file table (openfiles.h): the open rcbs in no particular order, nopnfs in use.
    rcb* opnfls[kMaxOpenFiles] = {};
    int16_t nopnfs = 0;
    // The file kept open beside the table between reads (dconrcbKeep, connrcbKept): a copy of
    // the rcb it was last read through, its name in keptName; only while keptOpen.
    bool keptOpen = false;
    rcb kept{};
    char keptName[33] = {};
    // The field-map engine's state while BLOCK or DBLOCK runs (fieldmap.h).
    FieldMapState fieldMap;
    // The data I/O layer's own (dio.h).
    DioState dio;
    // The handles sysfopn opened (fileLayerCloseAll detaches them).
    int32_t openCount = 0;
    int16_t openHandles[128] = {};
};

inline constexpr uint8_t MAPFLAGS_SHORTRECORD = 0x02;
inline constexpr uint8_t MAPFLAGS_ENCODED = 0x04;
inline constexpr uint8_t MAPFLAGS_TWIN = 0x20;
inline constexpr uint8_t MAPFLAGS_SQL = 0x40;
inline constexpr uint8_t DIOFLAGS_END = 0x01;
inline constexpr uint8_t DIOFLAGS_READ = 0x04;

// The calling thread's session state, or an idle state of the thread when none is installed.
// Hooks left null are served by the plain operations.
FileLayerState& fileLayer();
void setFileLayer(FileLayerState* state);

// The record buffer's capacity and record (null without a buffer).
int rcdbufCapacity();
unsigned char* rcdbufRecord();

// The path of the file named `name`: <ZANPATH>/<lowered name>.zan ("" without a ZANPATH).
std::string zanFilePath(const char* name);

// Closes every file the session opened here without touching their rcbs (the session memory
// may be gone); the handles and the open-file table are forgotten, and a file-system interface
// the file layer started is quit and ended (sysfSessionEnd).
void fileLayerCloseAll();

// The system file layer's record operations (sysfile.cpp; sysfile.h has the rest). Each answers
// a non-negative value on success and a negative one on failure with filerrno set; files other
// than SQL kinds open on first use.
//
// sysfopn opens the rcb's file and answers its handle without recording it in the rcb (the
// open-file table does), -2 when the file system has no handle left, or -1. sysfcls closes it
// (a closed rcb: nothing) and answers the file system's status.
int sysfopn(rcb* r);
int sysfcls(rcb* r);
// Reads by `key` in access mode `mode` (SY_*; the found key is copied back into `key`), with
// the record lock when `lock` is set, into `buffer` (at most `capacity` bytes). `options` is
// the caller flag: for files, set = do not wait for a record locked by another user (-1,
// filerrno 10014, rxopts bit 1); for SQL kinds, set = the caller maps fields. The record's
// length, or -1.
int sysfrd(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options);
// Writes `length` bytes in mode `mode` (SY_WRITE insert or replace, SYS_ADD/SY_NSRT insert,
// SY_UPD/SY_REPL replace, SY_CURR the current record) with the key from `key`. 0, or -1.
int sysfwrt(rcb* r, const void* record, int length, void* key, int mode);
// Deletes in mode `mode` (SY_EQ the record of `key`, SY_CURR the current one); `buffer` is the
// record (a null `key` takes it as the key). 0, or -1.
int sysfdel(rcb* r, void* buffer, void* key, int mode);
// Deletes the records whose keys begin with the `length` bytes of `key` (cut at the key length;
// the low key padded with 0x00, the high key with 0xFF to the key length). 0, or -1.
int sysfpclr(rcb* r, const char* key, int length);

// The alternate-definition class of a kernel file name (1, 2 or 3; 0 for other names). A name
// beginning with "$BOOTPATH/" is looked up without that prefix; names compare exactly.
int isBootFile(const char* name);
