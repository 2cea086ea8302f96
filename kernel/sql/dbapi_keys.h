// The per-type key makers: the lowest and highest key values of a column by its SQL type, used to
// complete a key the access gives only in part and to bind a key the access does not give at all.
//
// A maker is called as (hDB, key buffer or null, given length, column length, precision, scale,
// bind description or null). With a buffer it completes the key value from the given length to
// the column length (it never writes past the column length); with a bind description it fills it
// with the SQL type, length, precision, scale, the address of the extreme value and a zero flag.
//
//   | SQL type             | low maker               | high maker              |
//   |----------------------|-------------------------|-------------------------|
//   | 1, 5, 6, 7, 9, 11, 12| text low  (blanks)      | text high (high char)   |
//   | 2, 10                | number low              | number high             |
//   | 3                    | "18000101  "            | "29991231  "            |
//   | 4                    | "00:00:00.0000"         | "23:59:59.9999"         |
//   | 8                    | bits 0xFFDFFFFFFFFFFFFF | bits 0x7FEFFFFFFFFFFFFF |
//   | 13                   | text low                | multibyte high          |
//
// Text high drops the given part's trailing blanks and fills with the connection's high character
// (GetDfltHiChar); multibyte high with its multibyte character (GetDfltMbHiChar(1)), a character
// of n bytes copied (column length - kept length) / n times. Their bind values are per-thread texts
// that grow to the column length. Number keys are texts of digits: a key begun with "-" is
// completed toward the other sign; with nothing given the low key is the most negative value the
// precision and scale allow (a minus, P - S nines, the point, S nines), the high key the largest
// (after one blank when it is shorter than the column). Beyond their constant texts (20 zeros, 20
// nines either side of the point) the makers go on with "0" or "9". Makers do not throw, but for
// the high characters asked of the connection's slots.
#pragma once

#include <stdint.h>

#include "kernel/sql/dbapi.h"

using DbKeyMaker = void (*)(DbApi* hDB, char* key, int16_t given, int16_t columnLength,
                            int16_t precision, int16_t scale, DbBindDesc* bind);
struct DbKeyMakers {
    DbKeyMaker low;
    DbKeyMaker high;
};
// The makers of SQL type `type`; null outside 1 to 13.
const DbKeyMakers* dbAfxKeyMakers(int32_t type);

void dbAfxMkDfLowKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkDfHiKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkMbHiKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkNuLowKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkNuHiKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkDtLowKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkDtHiKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkTxLowKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkTxHiKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkDbLowKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
void dbAfxMkDbHiKey(DbApi*, char*, int16_t, int16_t, int16_t, int16_t, DbBindDesc*);
