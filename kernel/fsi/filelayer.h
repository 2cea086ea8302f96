// The system file layer and the data I/O entries the session host and the repository code use,
// over the file-system interface (fs_serve) and its ZAN-ISAM driver, with the session's file
// state.
//
// Files. An rcb names its file by `rfname`; the file is <ZANPATH>/<name>.zan, the name lowered
// by platform::dirs::lowerFileName and ZANPATH the setting
// "kalvo.virtualMachine.database.default.zanpath" (the path the session gives its definition
// files). A file is opened shared for reading and writing with one key part of the rcb's key
// length; `isfd` holds the FSI handle while it is open.
//
// Results. The record operations answer a non-negative value on success (a read: the record's
// length) and -1 on failure, with the FS code (10000 end of file, 10012 not found, 10014
// locked, ...) in the session's `filerrno`. Nothing here throws.
//
// Records travel between the files and the variables through the data I/O layer (dio.h).
#pragma once

#include <stdint.h>

#include <string>

#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/openfiles.h"

// Record modes of the file layer.
enum : int { SY_EQ = 16, SY_GE = 19, SY_WRITE = 48 };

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
    // The stand-in's own: the driver set up for this session (and the interface started for
    // it), and the handles it opened.
    bool isamReady = false;
    bool startedFsi = false;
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
// started here is quit and ended.
void fileLayerCloseAll();

// The plain open and close hooks. sysfopn attaches the rcb's file (<ZANPATH>/<name>.zan) and
// answers its handle without recording it in the rcb, or -1 (filerrno set); sysfcls detaches
// the rcb's handle (-1 does nothing) and answers 0, or the FS code of a failed detach.
int sysfopn(rcb* r);
int sysfcls(rcb* r);

// Reads by `key` (SY_EQ exact, SY_GE the first at or after it, the found key copied back into
// `key`), with the record lock when `lock` is set, into `buffer` (at most `capacity` bytes;
// a longer record is cut). Opens the file first when needed. The record's length, or -1.
int sysfrd(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options);
// Writes (SY_WRITE: insert or replace) `length` bytes whose key region is taken from `key`.
// 0, or -1.
int sysfwrt(rcb* r, const void* record, int length, void* key, int mode);
// Deletes the record of `key` (`key2` and `flag` are not used). 0, or -1.
int sysfdel(rcb* r, void* key, void* key2, int flag);
// Deletes the records whose keys begin with the `length` bytes of `key` (the low key padded
// with 0x00, the high key with 0xFF to the key length). 0, or -1.
int sysfpclr(rcb* r, const char* key, int length);

// The alternate-definition class of a kernel file name (1, 2 or 3; 0 for other names). A name
// beginning with "$BOOTPATH/" is looked up without that prefix; names compare exactly.
int isBootFile(const char* name);
