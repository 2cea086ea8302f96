// The read of one record of an SQL file: a keyed single read, the first or next record of a
// sequence, a range, a read from the current record on, with or without a row lock.
//
// The read chooses one of the TIB's commands (read, second read, lock read; a full-function
// command takes the chosen slot), fetches the next row of an open cursor or executes a SELECT over
// a new parameter block with the keys, copies the null indicators, and keeps what it needs to
// rebuild a lost cursor at the current record:
//   - NEXT without an open cursor (or after the driver lost it, -355) reads FROMCUR|FIRST at the
//     current key and then NEXT once more, unless the row found already differs from the current
//     key (the current row was deleted meanwhile): then that row is the answer;
//   - a sequential read leaves its cursor open in its slot for the following NEXT reads; single
//     reads close theirs at once (a kind-34 file also after a locked single read, and before any
//     locked or single read when the read cursor is still open: the connection holds one result
//     set);
//   - a RANGE whose end key starts with the whole current key reads as ONE;
//   - the connection's read-ahead (kind 10, organisation 13) turns a keyed read into a cursor the
//     following single reads fetch from.
// The current key is the FCB's key buffer (fkey), the range end key its tokey.
//
// Answers the record's length, or a negative status through qgError with the file name (-351: no
// record, no kernel error). A file without a TIB writes event 0xC0000202 and ends the session
// (status 1); a TIB without a connection answers -367.
#pragma once

#include <stdint.h>

struct CmdCB;
struct FCB;

namespace qgsql {

int32_t qgSqlFRead(FCB* fcb, unsigned char* record, int16_t keyLength, uint32_t flags);

}  // namespace qgsql

// Reads NEXT (FIRST dropped) as long as qgSqlKeyCmp(record, key, length, mode, cmd) answers 1;
// the last read's result, or 0 when no read was needed.
int32_t qgSqlFReadSkip(unsigned char* record, const unsigned char* key, int length, int mode,
                       const CmdCB* cmd, FCB* fcb, int16_t keyLength, uint32_t flags);
// The record's leading key against `key`, as terminated byte strings over at most `length` bytes:
//   mode 1: 1 when the record's key is less than or equal to the key;
//   mode 2: 1 when they differ, unless `cmd` is given and its nRows reached its nRestore;
//   mode 3: 1 when they are equal and `cmd` is given with nRows below its nRestore;
//   other modes 0.
int qgSqlKeyCmp(const unsigned char* record, const unsigned char* key, int length, int mode,
                const CmdCB* cmd);
// The names of the set FACCESS flags ("FIRST|ONE|LOCK"; none: "INIT"), in a per-thread buffer.
const char* qgFAccessStr(uint32_t flags);
