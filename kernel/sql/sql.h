// The SQL layer's interface as the file layer sees it: column null indicators, the connection's
// options, the 22-byte numeric structure and the connection's text comparison.
//
// Unbound, the calls go to a stand-in: no column is null, setting a column's indicator does
// nothing, the connection has no options, the 22-byte structure cannot be converted (-1) and
// texts compare byte by byte. The server binds the SQL layer at start-up (qgSqlBindLayer,
// kernel/sql/qgsession.h); qgSqlBind replaces any of these (tests bind a recording stand-in); it
// is per process: bind before sessions start.
#pragma once

#include <stdint.h>

struct ZMNum;

struct SqlSeam {
    // The column numbered `column` (0-based, in program order) is null in the current row.
    bool (*colIsNull)(int column) = nullptr;
    // Marks the column null (`nullable`: the field may be null) or not null for the next write.
    void (*colSetNull)(int column, bool nullable) = nullptr;
    void (*colSetNotNull)(int column) = nullptr;
    // The current connection's options (bit 0: texts compare by the driver's collation).
    int (*connOpt)() = nullptr;
    // The 22-byte numeric structure to and from a 4GL number; 0, or -1 on failure.
    int (*native2Zan)(const unsigned char* native, ZMNum* value) = nullptr;
    int (*zan2Native)(const ZMNum* value, unsigned char* native) = nullptr;
    // Compares `length` bytes of two texts with the connection's comparison `option`:
    // negative, 0 or positive.
    int (*compareText)(const unsigned char* a, const unsigned char* b, int length,
                       int option) = nullptr;
};

// Installs `seam` (null members take the stand-in) and answers the one it replaced.
SqlSeam qgSqlBind(const SqlSeam& seam);

bool qgSqlColIsNull(int column);
void qgSqlColSetNull(int column, bool nullable);
void qgSqlColSetNotNull(int column);
int qgSqlConnOpt();
int qgSqlNative2Zan(const unsigned char* native, ZMNum* value);
int qgSqlZan2Native(const ZMNum* value, unsigned char* native);
int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option);

// ---- file calls ------------------------------------------------------------------------------
// The record calls of the system file layer for the SQL file kinds (rcb ftype 8 to 12 and 32 to
// 34). `file` is the rcb (opaque here) and `name` its file name. Record calls answer a
// non-negative value on success (a read: the record's length), else a negative code: -351 no
// row, -352 the row is locked by another user, others the SQL layer's own. A read updates `key`
// (`keyLength` bytes) with the key of the row it found. Clear with null keys empties the table;
// with keys it deletes the rows from `low` to `high`. Commit and rollback answer 0 when they
// had nothing to do, 1 when they did, negative on failure.
//
// Unbound, the default answers -1 to every record call and 0 to commit and rollback; the server
// binds the SQL layer at start-up (qgSqlBindLayer), tests bind the recording stand-in
// (kernel/sql/sql_recording.h) through qgSqlBindFiles. Per process: bind before sessions start.
struct SqlFileSeam {
    int (*open)(void* file, const char* name) = nullptr;
    int (*close)(void* file, const char* name) = nullptr;
    int (*read)(void* file, const char* name, void* buffer, int capacity, unsigned char* key,
                int keyLength, int flags) = nullptr;
    int (*insert)(void* file, const char* name, const void* record, int length,
                  const unsigned char* key, int keyLength) = nullptr;
    int (*update)(void* file, const char* name, const void* record, int length,
                  const unsigned char* key, int keyLength) = nullptr;
    int (*del)(void* file, const char* name, const unsigned char* key, int keyLength) = nullptr;
    int (*clear)(void* file, const char* name, const unsigned char* low,
                 const unsigned char* high, int keyLength) = nullptr;
    int (*commit)() = nullptr;
    int (*rollback)() = nullptr;
    // The joined-file row cache: whether the file uses it, and the cache mode of the next reads
    // (0 off).
    int (*cacheOpt)(void* file) = nullptr;
    void (*setCacheMode)(int mode) = nullptr;
    // Whether the file is a full-function SQL file.
    int (*fcbIsFSql)(void* file) = nullptr;
    // The SQL trace hooks around every call: `label` is the call's (" qgSqlFRead", ...).
    void (*traceBefore)(const char* name, const char* label) = nullptr;
    void (*traceAfter)(const char* name, const char* label) = nullptr;
    // A sort handed to the database as an ORDER BY: an expression of `kind` (11) started, a
    // column of the function's file `fileIndex` (its 0-based place among the file's fields)
    // pushed, an operator (39 ascending, 40 descending) applied to it, the expression finished
    // on the current file or abandoned; join answers 0 when the SQL layer took the sort over by
    // joining the function's files `first` to `first` + `count` - 1. A failure may throw the
    // layer's status as an SqlStatus. The default builds nothing and joins nothing (-1): the
    // kernel sorts itself.
    void (*expInit)(int kind) = nullptr;
    void (*expColumn)(int fileIndex, int column) = nullptr;
    void (*expOp)(int op) = nullptr;
    void (*expTerm)() = nullptr;
    void (*expQuit)() = nullptr;
    int (*join)(int first, int count) = nullptr;
    // The sequence numbers of the rows that share the current key's key columns before key
    // column `column` (counted from 1, `width` digits): those from `position` on move by
    // `amount` (negative: back, the rows in the gap going), in the database. 0, or the layer's
    // negative status (reported already); the default does nothing and answers -1, so that the
    // caller moves the records itself.
    int (*shift)(void* file, int position, int column, int width, int amount) = nullptr;
};

// A status thrown out of an SQL call to the frame that set it up (the ORDER BY of a sort).
struct SqlStatus {
    int code;
};

// Installs `seam` (null members take the default) and answers the one it replaced.
SqlFileSeam qgSqlBindFiles(const SqlFileSeam& seam);

int qgSqlFOpen(void* file, const char* name);
int qgSqlFClose(void* file, const char* name);
int qgSqlFRead(void* file, const char* name, void* buffer, int capacity, unsigned char* key,
               int keyLength, int flags);
int qgSqlFInsert(void* file, const char* name, const void* record, int length,
                 const unsigned char* key, int keyLength);
int qgSqlFUpdate(void* file, const char* name, const void* record, int length,
                 const unsigned char* key, int keyLength);
int qgSqlFDelete(void* file, const char* name, const unsigned char* key, int keyLength);
int qgSqlFClear(void* file, const char* name, const unsigned char* low, const unsigned char* high,
                int keyLength);
int qgSqlFCommit();
int qgSqlFRollback();
int qgSqlCacheOpt(void* file);
void qgSqlSetCacheMode(int mode);
int qgSqlFcbIsFSql(void* file);
void qgSqlTraceBefore(const char* name, const char* label);
void qgSqlTraceAfter(const char* name, const char* label);
void qgSqlFExpInit(int kind);
void qgSqlFExpCol(int fileIndex, int column);
void qgSqlFExpOp(int op);
void qgSqlFExpTerm();
void qgSqlFExpQuit();
int qgSqlFJoin(int first, int count);
int qgSqlFileShift(void* file, int position, int column, int width, int amount);
