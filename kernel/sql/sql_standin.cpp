// The stand-in behind the SQL interface until the SQL layer exists (see sql.h).
#include "kernel/sql/sql.h"

#include <string.h>

namespace {

// Two process-wide tables of function pointers carry the SQL calls: one for column, option, number
// and text services, one for file calls. Each public qgSql function forwards its arguments
// unchanged through its table and hands back whatever the entry answers. Binding copies the
// caller's table, puts the default functions below into its null members and installs the result,
// so the forwarders call without a null test. Nothing here locks the tables, so binding has to be
// finished before other threads make calls.
bool noNull(int) { return false; }
void ignoreSetNull(int, bool) {}
void ignoreSetNotNull(int) {}
int noOptions() { return 0; }
// Leaves *value unwritten, so a caller must test for -1 before using the number.
int cannotLoad(const unsigned char*, ZMNum*) { return -1; }
int cannotStore(const ZMNum*, unsigned char*) { return -1; }
// Bytes compare as unsigned, so 0x80 sorts after 0x7F, and `option` plays no part. The length test
// matters: -1 cast to size_t would become a huge count, so zero or negative lengths answer 0
// (equal) without touching either text.
int compareBytes(const unsigned char* a, const unsigned char* b, int length, int) {
    return length > 0 ? memcmp(a, b, size_t(length)) : 0;
}

// A member added to SqlSeam needs a default and a line here, or its forwarder would call a null
// pointer.
SqlSeam filled(const SqlSeam& s) {
    SqlSeam t = s;
    if (!t.colIsNull) t.colIsNull = noNull;
    if (!t.colSetNull) t.colSetNull = ignoreSetNull;
    if (!t.colSetNotNull) t.colSetNotNull = ignoreSetNotNull;
    if (!t.connOpt) t.connOpt = noOptions;
    if (!t.native2Zan) t.native2Zan = cannotLoad;
    if (!t.zan2Native) t.zan2Native = cannotStore;
    if (!t.compareText) t.compareText = compareBytes;
    return t;
}

// Being a function-local static, the table is filled on first use, so even a call made during
// static initialisation finds the defaults in place.
SqlSeam& seam() {
    static SqlSeam s = filled(SqlSeam{});
    return s;
}

}  // namespace

// The new table replaces the old one whole; nothing is merged. After binding a table with only
// colIsNull set, then one with only connOpt, colIsNull is back to noNull. The old table must be
// copied before the assignment, because seam() answers a reference to the live one. Passing the
// answer back to qgSqlBind restores the earlier state.
SqlSeam qgSqlBind(const SqlSeam& s) {
    const SqlSeam old = seam();
    seam() = filled(s);
    return old;
}

bool qgSqlColIsNull(int column) { return seam().colIsNull(column); }
void qgSqlColSetNull(int column, bool nullable) { seam().colSetNull(column, nullable); }
void qgSqlColSetNotNull(int column) { seam().colSetNotNull(column); }
int qgSqlConnOpt() { return seam().connOpt(); }
int qgSqlNative2Zan(const unsigned char* native, ZMNum* value) {
    return seam().native2Zan(native, value);
}
int qgSqlZan2Native(const ZMNum* value, unsigned char* native) {
    return seam().zan2Native(value, native);
}
int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option) {
    return seam().compareText(a, b, length, option);
}

// ---- file calls ------------------------------------------------------------------------------

namespace {

int noFile(void*, const char*) { return -1; }
// Buffer and key stay untouched, and -1 differs from -351, so an unbound read is not mistaken for
// a missing row.
int noRead(void*, const char*, void*, int, unsigned char*, int, int) { return -1; }
int noWrite(void*, const char*, const void*, int, const unsigned char*, int) { return -1; }
int noDelete(void*, const char*, const unsigned char*, int) { return -1; }
int noClear(void*, const char*, const unsigned char*, const unsigned char*, int) { return -1; }
// Commit and rollback need 0 here: a negative answer would report failure although there was
// nothing to do.
int nothingDone() { return 0; }
int noCache(void*) { return 0; }
void ignoreCacheMode(int) {}
void ignoreTrace(const char*, const char*) {}
void ignoreKind(int) {}
void ignoreColumn(int, int) {}
void ignoreTerm() {}
// Must not be 0, which would tell the caller that the sort had been taken over and leave the rows
// unsorted.
int noJoin(int, int) { return -1; }
int noShift(void*, int, int, int, int) { return -1; }

// Entries of like signature and answer share a default: noCache also answers fcbIsFSql, and
// ignoreKind serves both expInit and expOp. Changing one of these functions changes every entry
// that uses it.
SqlFileSeam filledFiles(const SqlFileSeam& s) {
    SqlFileSeam t = s;
    if (!t.open) t.open = noFile;
    if (!t.close) t.close = noFile;
    if (!t.read) t.read = noRead;
    if (!t.insert) t.insert = noWrite;
    if (!t.update) t.update = noWrite;
    if (!t.del) t.del = noDelete;
    if (!t.clear) t.clear = noClear;
    if (!t.commit) t.commit = nothingDone;
    if (!t.rollback) t.rollback = nothingDone;
    if (!t.cacheOpt) t.cacheOpt = noCache;
    if (!t.setCacheMode) t.setCacheMode = ignoreCacheMode;
    if (!t.fcbIsFSql) t.fcbIsFSql = noCache;
    if (!t.traceBefore) t.traceBefore = ignoreTrace;
    if (!t.traceAfter) t.traceAfter = ignoreTrace;
    if (!t.expInit) t.expInit = ignoreKind;
    if (!t.expColumn) t.expColumn = ignoreColumn;
    if (!t.expOp) t.expOp = ignoreKind;
    if (!t.expTerm) t.expTerm = ignoreTerm;
    if (!t.expQuit) t.expQuit = ignoreTerm;
    if (!t.join) t.join = noJoin;
    if (!t.shift) t.shift = noShift;
    return t;
}

SqlFileSeam& files() {
    static SqlFileSeam s = filledFiles(SqlFileSeam{});
    return s;
}

}  // namespace

// Independent of qgSqlBind: replacing the file calls leaves the column and text services as they
// were. A table holding only `read` makes inserts answer -1 and commits 0.
SqlFileSeam qgSqlBindFiles(const SqlFileSeam& s) {
    const SqlFileSeam old = files();
    files() = filledFiles(s);
    return old;
}

// The table is looked up on every call, so a rebind between an open and its close sends the close
// to the new table.
int qgSqlFOpen(void* file, const char* name) { return files().open(file, name); }
int qgSqlFClose(void* file, const char* name) { return files().close(file, name); }
int qgSqlFRead(void* file, const char* name, void* buffer, int capacity, unsigned char* key,
               int keyLength, int flags) {
    return files().read(file, name, buffer, capacity, key, keyLength, flags);
}
int qgSqlFInsert(void* file, const char* name, const void* record, int length,
                 const unsigned char* key, int keyLength) {
    return files().insert(file, name, record, length, key, keyLength);
}
int qgSqlFUpdate(void* file, const char* name, const void* record, int length,
                 const unsigned char* key, int keyLength) {
    return files().update(file, name, record, length, key, keyLength);
}
int qgSqlFDelete(void* file, const char* name, const unsigned char* key, int keyLength) {
    return files().del(file, name, key, keyLength);
}
int qgSqlFClear(void* file, const char* name, const unsigned char* low, const unsigned char* high,
                int keyLength) {
    return files().clear(file, name, low, high, keyLength);
}
int qgSqlFCommit() { return files().commit(); }
int qgSqlFRollback() { return files().rollback(); }
int qgSqlCacheOpt(void* file) { return files().cacheOpt(file); }
void qgSqlSetCacheMode(int mode) { files().setCacheMode(mode); }
int qgSqlFcbIsFSql(void* file) { return files().fcbIsFSql(file); }
void qgSqlTraceBefore(const char* name, const char* label) { files().traceBefore(name, label); }
void qgSqlTraceAfter(const char* name, const char* label) { files().traceAfter(name, label); }
void qgSqlFExpInit(int kind) { files().expInit(kind); }
void qgSqlFExpCol(int fileIndex, int column) { files().expColumn(fileIndex, column); }
void qgSqlFExpOp(int op) { files().expOp(op); }
void qgSqlFExpTerm() { files().expTerm(); }
int qgSqlFileShift(void* file, int position, int column, int width, int amount) {
    return files().shift(file, position, column, width, amount);
}
void qgSqlFExpQuit() { files().expQuit(); }
int qgSqlFJoin(int first, int count) { return files().join(first, count); }
