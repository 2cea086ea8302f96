// The file operations of an SQL file other than its read (qgread.h): open and close, the insert,
// update and delete of the current record, clears of the whole table or of a key range, shifts of
// sequence-numbered records, the full-function statements of a generated function, joins of
// several files into one SELECT for a sort, and BLOB chunks.
//
// Each operation builds a parameter header (prm.h) with its command type and access flags, adds
// keys and references, executes through the command layer (qgcmd.h) and turns row counts into
// statuses. Every entry point runs in a frame of its own, clears the error control block first,
// writes its entry and exit lines (area 12, levels 14 and 15) and answers 0 or what qgError makes
// of the status, with the file's name as the message's argument:
//   -351 no row affected (no kernel error), -371 the row changed since the locked read (the
//   lock read asked for the time-stamp check), -391 an update without a locked read, -366 with
//   "File Not Open (qgSqlFClear)" a clear of a file without TIB, -367 a file whose connection
//   is gone or a write while the layer is OFFLINE (after a failed rollback: no driver is called),
//   -386 no full-function statement of that number.
//
// The record operations (insert, update, delete, shift, BLOBs) of a file without TIB write event
// 0xC0000202 and end the session (status 1).
//
// Writes take the current key from the FCB's key buffer (fkey), as the read does.
#pragma once

#include <stdint.h>

struct FCB;
struct Stm;

namespace qgsql {

// Connects the file's logical database ("%NAME%" prefix of its name, else SQLDEFAULT; a
// connection already made is reused) and, when the file has no TIB yet, makes its file instance
// (`full`: the fields without storage count too) and its TIB on that connection.
int32_t qgSqlFOpen(FCB* fcb, int16_t full);
// Frees the file's TIB (its commands stay cached). While the layer is OFFLINE nothing is done.
int32_t qgSqlFClose(FCB* fcb);
// Inserts `record`; with the connection's option 1 the row identity comes from the lock read.
// `length` (-1: not given) is the record's: organisation 13 passes its text's end.
int32_t qgSqlFInsert(FCB* fcb, unsigned char* record, uint32_t flags, int32_t length = -1);
// Updates the row the lock read holds with `record` (`length` as for the insert). A statement
// whose references are all key columns runs no SQL and counts as one row.
int32_t qgSqlFUpdate(FCB* fcb, unsigned char* record, uint32_t flags, int32_t length = -1);
// Deletes the current row (the lock read's, when there is one).
int32_t qgSqlFDelete(FCB* fcb, uint32_t flags);
// Deletes every row (no keys) or the rows from `start` to `end` (either may be null). The end
// key's trailing high values (0xFF) are dropped from the scan offset qgKeyRTrimStart gives on;
// the number of rows deleted is not examined.
int32_t qgSqlFClear(FCB* fcb, const unsigned char* start, const unsigned char* end);

}  // namespace qgsql

// Shifts the sequence numbers (key column `n`, counted from 1, `l` digits wide) of the rows that
// share the current key's key columns before it: those from `position` on move by `m` (0x8000
// set: back by the low 15 bits, the rows in the gap going). The row count is not examined.
int32_t qgSqlFShift(FCB* fcb, int32_t position, int16_t n, int16_t l, int32_t m, uint32_t flags);

// Full-function statement `number` of the running function: a SELECT becomes the file's
// full-function command, which the following reads fetch through (nothing runs now); any other
// statement runs at once on SQLDEFAULT. No row (-351) answers 0; a locked row answers -352.
int32_t qgSqlFProc(FCB* fcb, int16_t number, uint32_t flags);
// Where qgSqlFProc finds statement `number` (from 1) of the running function: the generated SQL
// of the functions binds its lookup; unbound, no function has statements.
using SqlFStmLookup = Stm* (*)(int16_t number);
SqlFStmLookup qgSqlSetFStmLookup(SqlFStmLookup lookup);

// Joins files first .. first + n - 1 of the running level into one SELECT: each file is opened,
// each key column of a file is equal to the same column of an earlier file, or to the key part's
// variable when none has it, and the joined statement goes into every file's TIB. Fewer than 2
// files do nothing; more than 16 are cut to 16; files of different kinds answer the translation
// of -999999. The level's current file is the same afterwards. (Its 16-bit arguments keep it
// apart from the file layer's entry of the same name in sql.h, which takes ints.)
int32_t qgSqlFJoin(int16_t first, int16_t n);

// BLOB chunks of column `column` of the file's statement, through its lock-read command: rewind,
// read into `buffer` (*length: its size in, the bytes read out), write `data` (*length: the bytes
// given in, written out). Without a read command: -380 (a write: -351); a write whose driver
// reports -1 bytes answers -999999.
int32_t qgSqlBlobClose(FCB* fcb, int16_t column);
int32_t qgSqlBlobRd(FCB* fcb, int16_t column, void* buffer, int32_t* length);
int32_t qgSqlBlobWrt(FCB* fcb, int16_t column, const void* data, int32_t* length);

// The logical database the file's name selects: its index in the database map.
int qgFcbDatabase(const FCB* fcb);
