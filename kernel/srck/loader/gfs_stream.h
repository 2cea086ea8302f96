// The generated-specification record stream (GfsStream): a continuous byte stream carried by a
// chain of records of GENFILE (functions) or GENFILEN (tasks). Producers (the generator, task
// generation, the SQL layer, test fixture writers) put values; the loaders get them back in the
// same order. Values are big-endian: a 16-bit or 32-bit integer is stored most significant byte
// first; texts and blocks are bytes with whatever length prefix their writer gives them.
//
// GfsRecord, one record of a chain as stored (offsets in bytes from the start of the record):
//   | offset | size        | field                                                              |
//   |--------|-------------|--------------------------------------------------------------------|
//   | 0      | 32          | owner: the function or task name, padded with blanks               |
//   | 32     | 1           | record type letter ('A', 'D', 'H', 'L', 'O', 'T', 'X', 'Y', 'Z',   |
//   |        |             | or a letter of the SQL layer)                                      |
//   | 33     | 1           | sub-type: a blank, except in 'H' records (the format's identifier) |
//   | 34     | 2           | sequence in the chain, two ASCII digits, "00" first                |
//   | 36     | 1           | continuation: 1 when a further record of the chain follows, 0 in   |
//   |        |             | the chain's last record                                            |
//   | 37     | 0 to 14,963 | data: the next piece of the chain's byte stream                    |
// The key is bytes 0 to 35. A record is 37 + data bytes long, at most 15,000; a chain has at
// most 100 records ("00" to "99"), so at most 1,496,300 data bytes. Records need not be full:
// GfsPutBytes starts a new record when its block no longer fits.
//
// Positions (GfsTell, GfsSeek): sequence x 14,963 + the cursor's offset in the record's data,
// counted as if every earlier record were full (true for chains written value by value and for
// compressed chains). Position p names record p / 14,963 at data offset p % 14,963.
//
// GfsSeek modes:
//   | mode | target                                                                           |
//   |------|----------------------------------------------------------------------------------|
//   | 0    | the absolute position                                                            |
//   | 1    | the current position plus a signed distance                                      |
//   | 3    | as 0, but a positive multiple of 14,963 outside the current record is the end of |
//   |      | the preceding record (offset 14,963), not the start of the next                  |
// Any other mode does nothing. A negative target sets the error flag and changes nothing.
//
// State and ownership. The stream is per session: its state is ThreadContext::gfs, its record
// buffer (a 16-bit record length, then the record) is taken once per session from the top of the
// function memory block by the first GfsInit or GfsInitTask and lives until the session's memory
// is released. One chain is open at a time; opening another discards the position in the first.
// The files are the session's GENFILE and GENFILEN rcbs (prepareSessionData); the stream opens
// them when needed and reaches them only through the file layer's entries.
//
// Failures. Reads never stop the caller: a failed read, the end of a chain or an invalid open
// sets the session's error flag (errorFlag, kernel/base/thread_state.h), and values read past
// the end are 0xFF bytes. A failed record read also sets GlobalStructure::genfileReadFailed, and
// the loaders then regenerate the function. A failed record write reports kernel error 98 and
// answers -1; the record stays in the buffer. A write of a 101st record of a chain is refused the
// same way, so no record "00" is ever overwritten by a later one.
#pragma once

#include <stdint.h>

#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/gfs_state.h"


// ---- setting up and opening -------------------------------------------------------------------
// Prepares the stream for a function (GENFILE): on the session's first call takes the record
// buffer (checkmem with abort: error 901 and the restart point when the block has no room), then
// puts the current function's name (cfunp) blank-padded into the owner bytes and starts an empty
// record "00". 0; -1 with the error flag set when the thread has no prepared session.
int GfsInit();
// The same for a task (GENFILEN); error 903 when the block has no room.
int GfsInitTask();
// Makes `name` (at most 32 bytes of it; `length` -1: NUL-terminated) blank-padded the owner of
// the chains opened next, in place of cfunp. Does nothing before GfsInit.
void GfsSetOwner(const char* name, int length = -1);
// Opens chain (type, subtype) at sequence 0. Mode 'r' reads record "00": 0, or -1 with both
// flags set when it cannot be read. Mode 'w' starts an empty record: 0. Any other mode sets the
// error flag and answers -1.
int GfsOpen(char type, char subtype, char mode);
// Ends the chain: continuation byte 0, and the record written when it holds unwritten data.
// 0, or -1 when that write failed. A chain to which nothing was written gets no record.
int GfsClose();

// ---- reading (from the cursor, following the chain) ------------------------------------------
// One byte (0 to 255), or 255 with the error flag set at the end of the chain or when the next
// record cannot be read.
int GfsGetByte();
int16_t GfsGetShort();  // 16-bit big-endian, signed
uint16_t GfsGetWord();  // the same, unsigned
int32_t GfsGetLong();   // 32-bit big-endian
// Copies n bytes into `buffer` (null: skips them). Answers the bytes taken, fewer than n when the
// chain ended or a read failed (error flag set).
int GfsGetBytes(void* buffer, int n);
// Moves n bytes on; the bytes passed (fewer at the end of the chain, with the error flag set).
int GfsSkip(int n);

// ---- writing (0, or -1 when a record write failed: the value is then not stored) --------------
// Stores a byte at the cursor (overwriting inside existing data, extending at its end); a full
// record is first written with continuation byte 1 and the next one started.
int GfsPutByte(int value);
int GfsPutShort(int value);
int GfsPutWord(int value);
int GfsPutLong(int32_t value);
// Appends n bytes behind the end of data, in the next record when they do not fit into this one
// (which is written with continuation byte 1). A block longer than 14,963 bytes goes through
// GfsPutBlock. n <= 0 does nothing.
int GfsPutBytes(const void* bytes, int n);
// Appends a block of any length in pieces that fill each record.
int GfsPutBlock(const void* bytes, int n);
// Marks the current record as holding unwritten data.
void GfsSetDirty();

// ---- positions ------------------------------------------------------------------------------
int32_t GfsTell();
// Moves to a position (modes above). Inside the current record only the cursor moves; otherwise
// the record is written first when it holds unwritten data and the target record is read.
// 0; -1 when the target is negative (error flag), the write failed (nothing moved) or the target
// record cannot be read (both flags).
int GfsSeek(int32_t position, int mode);
// Writes, at the earlier position of a 4-byte length field, the big-endian count of data bytes
// stored behind the field up to the current position, then returns to where writing stopped. A
// field that spans two records is updated in both. The count is of bytes really stored, so short
// records in between are counted by their data. 0; -1 with the error flag set for a position
// that is negative or less than 4 bytes before the current one, or when a record could not be
// read or written.
int GfsPatchLength(int32_t position);

// ---- records --------------------------------------------------------------------------------
// Writes the chain's type, sub-type and the current sequence's two digits into bytes 32 to 35.
void GfsMakeKey();
// Reads the current sequence's record: 0 with the cursor at its first data byte, or -1.
int GfsReadRecord();
// Reads the record whose key is in the buffer (no record lock). A record that is not found, is
// shorter than 37 or longer than 15,000 bytes, has a continuation byte other than 0 and 1, or
// carries another key is a failed read: both flags set, the record emptied, -1.
int GfsReadRaw();
// Writes the current record when it holds data (0 when it holds none), then moves to the next
// sequence: the next record is read while patching, else an empty record keeps the header. -1 on
// a refused write (error 98; the I/O status is stored in the file layer's iost).
int GfsWriteRecord();
// Deletes, through the file layer's partial clear, the records whose key begins with the current
// record's full 36-byte key. The file layer's result (negative on failure).
int GfsClear();
// No chains are stored apart from GENFILE: sets the error flag and clears the session's request
// for a separately stored specification. The arguments are not used.
void GfsNoChain(char letter, void* destination);

// ---- compression ----------------------------------------------------------------------------
// Repacks every chain of function `name` (at most 32 characters) in GENFILE so that each record
// but a chain's last is full; a chain whose records hold no data keeps one empty record. Each
// chain ends at its record with continuation byte 0; records of the chain behind it are
// leftovers of a longer earlier generation and are deleted. For the whole run the function's
// FUNCTDEF record is held with the file layer's record lock, which regeneration takes too; a
// lock held by another session is waited for (ERRLockWait).
// Answers 0 done, 1 the function has no 'A' record, 2 a record write or delete failed, 3 a
// damaged record was met (shorter than its header, longer than 15,000 bytes, or with a
// continuation byte other than 0 and 1), -1 not done (no prepared session, or the wait for the
// lock was interrupted). GENFILE is closed in every case; the stream holds no open chain after.
int GfsCompress(const char* name);

// ---- the file access (a seam for tests) -----------------------------------------------------
// The entries through which the stream reaches its files; null members are the file layer's own
// (connrcb, sysfrd, sysfwrt, sysfdel, sysfpclr, dconrcb). Per thread.
struct GfsFileAccess {
    int (*connect)(rcb* r) = nullptr;
    int (*read)(rcb* r, void* buffer, int capacity, void* key, int mode, int lock,
                int options) = nullptr;
    int (*write)(rcb* r, const void* record, int length, void* key, int mode) = nullptr;
    int (*del)(rcb* r, void* key, void* key2, int flag) = nullptr;
    int (*clear)(rcb* r, const char* key, int length) = nullptr;
    int (*close)(rcb* r) = nullptr;
};
// Installs the calling thread's file access (a default-constructed one restores the file layer's).
void gfsSetFileAccess(const GfsFileAccess& access);
// The calling thread's file access with every member filled.
GfsFileAccess gfsFileAccess();
