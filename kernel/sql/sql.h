// The SQL layer as the file layer sees it: column null indicators of an open SQL file, the
// connection's options, the 22-byte numeric structure of type 0x8020 and the text comparison of
// key parts of type 34.
//
// Until the SQL layer is built these calls go through one seam table. Its defaults are those of
// a session without SQL: no column is null, setting a column null or not null does nothing, the
// connection has no options, the numeric structure cannot be converted (the call sets the
// session's error flag and fails) and texts compare byte by byte. Tests bind a recording table
// (tests/support/sql_recorder.h).
//
// Columns are numbered from 0 in the order the file's field-map program names its fields.
#pragma once

#include <stdint.h>

struct rcb;
struct ZMNum;

inline constexpr int kSqlNumericBytes = 22;  // bytes of the numeric structure (type 0x8020)

// True when column `column` of the SQL file behind `r` holds no value.
bool qgSqlColIsNull(rcb* r, int column);
// Marks the column null; `mayBeNull` is the field's may-be-null bit (header byte 1, bit 7).
void qgSqlColSetNull(rcb* r, int column, int mayBeNull);
// Marks the column as holding a value.
void qgSqlColSetNotNull(rcb* r, int column);
// The options of the connection of the SQL file behind `r` (bit 0: the comparison option of
// text key parts of type 34).
int qgSqlConnOpt(rcb* r);
// Converts the 22-byte numeric structure at `native` into `value`. 0, or -1 (the error flag
// set) when it cannot be converted.
int qgSqlNative2Zan(const unsigned char* native, ZMNum* value);
// Converts `value` into the 22-byte numeric structure at `native`. 0, or -1 (the error flag
// set).
int qgSqlZan2Native(const ZMNum* value, unsigned char* native);
// Compares `length` bytes of two key texts with the connection's comparison option (the
// drivers give it its meaning): below, at or above 0 as memcmp.
int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option);

// The seam table; a null member keeps the default above.
struct SqlSeam {
    bool (*colIsNull)(rcb* r, int column) = nullptr;
    void (*colSetNull)(rcb* r, int column, int mayBeNull) = nullptr;
    void (*colSetNotNull)(rcb* r, int column) = nullptr;
    int (*connOpt)(rcb* r) = nullptr;
    int (*native2Zan)(const unsigned char* native, ZMNum* value) = nullptr;
    int (*zan2Native)(const ZMNum* value, unsigned char* native) = nullptr;
    int (*compareText)(const unsigned char* a, const unsigned char* b, int length,
                       int option) = nullptr;
};
// Installs `seam` (copied) for the calling thread; null restores the defaults. Answers the table
// that was installed before.
SqlSeam setSqlSeam(const SqlSeam* seam);
