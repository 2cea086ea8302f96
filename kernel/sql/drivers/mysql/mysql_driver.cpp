// The MySQL driver (mysql_driver.h).
#include "kernel/sql/drivers/seq_shift.h"
#include "kernel/sql/drivers/sqlda_vars.h"
#include "kernel/sql/drivers/mysql/mysql_driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/driver_classes.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "platform/dl/dl.h"

namespace {

// ---- the shim's entries --------------------------------------------------------------------
enum Entry : int {
    // An enumerator's position is its index in both kEntryNames and tEntry, so a new entry goes at
    // the same place in the enum and in the name list, before kEntries. If the two got out of
    // step, one client function would be called through the signature of another, and loadShim
    // would not notice: it checks only that each name is found.
    ConnInit, GetClientInfo, GetClientVersion, GetHostInfo, GetProtoInfo, GetServerInfo,
    GetServerVersion, OpenConn, CloseConn, StmtInit, StmtClose, StmtReset, StmtExecute,
    StmtNumRows, StmtFetchRow, StmtPrepare, StmtBindParam, TransCommit, TransRollback,
    GetErrorMsg, GetErrorNum, GetStmtErrorMsg, GetStmtErrorNum, SetCharsetName, GetCharsetName,
    ExecuteRealQuery, TransAutoCommit, ExecuteQuery, StmtFreeResult, StmtStoreResult,
    StmtBindResult, StmtInsertId, kEntries
};
const char* const kEntryNames[kEntries] = {
    "zmConnInit", "zmGetClientInfo", "zmGetClientVersion", "zmGetHostInfo", "zmGetProtoInfo",
    "zmGetServerInfo", "zmGetServerVersion", "zmOpenConn", "zmCloseConn", "zmStmtInit",
    "zmStmtClose", "zmStmtReset", "zmStmtExecute", "zmStmtNumRows", "zmStmtFetchRow",
    "zmStmtPrepare", "zmStmtBindParam", "zmTransCommit", "zmTransRollback", "zmGetErrorMsg",
    "zmGetErrorNum", "zmGetStmtErrorMsg", "zmGetStmtErrorNum", "zmSetCharsetName",
    "zmGetCharsetName", "zmExecuteRealQuery", "zmTransAutoCommit", "zmExecuteQuery",
    "zmStmtFreeResult", "zmStmtStoreResult", "zmStmtBindResult", "zmStmtInsertId"};

// The module handle, the entry table and the class handles belong to the thread, so each thread
// that connects opens the module and binds the entries for itself. Nothing in this driver closes
// tModule: later connections of the thread find it open and only bind again.
thread_local void* tModule = nullptr;
thread_local void* tEntry[kEntries];
thread_local char tPath[4096];
thread_local char tLoadError[512];
thread_local ZemoClass tApi = nullptr;
thread_local ZemoClass tCmd = nullptr;
thread_local ZemoClass tSqlda = nullptr;

// The cast checks nothing. The function type written at the call must be that of the shim's
// function, and the entries must be bound, or the call goes through a null pointer.
template <class F>
F entry(Entry e) {
    return reinterpret_cast<F>(tEntry[e]);
}
// ConnInit can stand for the whole table because loadShim leaves it either fully bound or zeroed,
// and declareApi zeroes all of it. Code that closes handles asks here first, since it can run when
// no entries are bound.
bool entriesBound() { return tModule && tEntry[ConnInit]; }

// Loads the module when the thread has none and binds every entry; false with tLoadError set.
bool loadShim() {
    const char* home = getConfigString("kalvo.virtualMachine.vm.public.home");
    const std::string path = std::string(home ? home : "") + "/" +
                             platform::dl::libraryFileName("mysqlshim.dll");
    snprintf(tPath, sizeof tPath, "%s", path.c_str());
    // Only the first connection of a thread opens the module. After a failed open tModule stays
    // null, so the next connection tries again.
    if (!tModule) {
        std::string error;
        tModule = platform::dl::open(tPath, nullptr, &error);
        if (!tModule) {
            snprintf(tLoadError, sizeof tLoadError, "%s", error.c_str());
            ZemoTrace("Unable to open MySQL library - %s\n", tPath);
            return false;
        }
    }
    // One missing name fails the whole load and wipes the entries already found, so entriesBound
    // answers false instead of vouching for a partial table. The module itself stays open, and the
    // next attempt goes straight to the binding.
    for (int e = 0; e < kEntries; ++e) {
        tEntry[e] = platform::dl::symbol(tModule, kEntryNames[e]);
        if (!tEntry[e]) {
            snprintf(tLoadError, sizeof tLoadError, "missing entry %s", kEntryNames[e]);
            memset(tEntry, 0, sizeof tEntry);
            return false;
        }
    }
    tLoadError[0] = '\0';
    return true;
}

// ---- the objects ---------------------------------------------------------------------------
struct MySqlApi {
    // Must stay the first member: the layer holds a DbApi pointer, and api() casts it back to the
    // whole object. The same holds for the bases of MySqlCmd and MySqlSqlda.
    DbApi base;
    char collation[32];
    MYSQL* conn;
    // 0 while nothing has failed. It first takes the status the driver raises; sqlError then
    // replaces it with the client's own error number when the connection reports one.
    int32_t status;
    char failure[128];  // what failed when no client error explains it
};
struct MySqlCmd {
    DbCmd base;
    MYSQL_STMT* stmt;
    int32_t createStatus;
    // Set before an error is raised, because sqlError starts from it; there the statement's client
    // error number takes its place. execute and execFetch set it back to 0.
    int32_t status;
    int32_t drvFlags;
    int32_t rows;
};
struct MySqlSqlda {
    DbSqlda base;
    MySqlVar* vars;
    // The number of slots in vars. It can exceed the area's count of columns in use, which is the
    // bound for the loops over bound variables.
    int16_t allocated;
};
static_assert(kZemoObjectType<MySqlApi> && kZemoObjectType<MySqlCmd> &&
              kZemoObjectType<MySqlSqlda> && kZemoObjectType<MySqlVar>);

// The driver's own bits in drvFlags. They run beside the layer's DBCMD_ flags but may differ from
// them: after a fetch that finds no row, DBCMD_EXECUTED is cleared while kExecuted stays, so that
// resetCursor still resets the statement on the server.
constexpr int32_t kOutBound = 0x10, kInBound = 0x20, kExecuted = 0x40, kRowFetched = 0x80;
constexpr int32_t kNoData = -100, kClientError = -999999;

MySqlApi* api(DbApi* h) { return reinterpret_cast<MySqlApi*>(h); }
MySqlCmd* cmdOf(DbCmd* c) { return reinterpret_cast<MySqlCmd*>(c); }
MySqlSqlda* areaOf(DbSqlda* s) { return reinterpret_cast<MySqlSqlda*>(s); }

// The client's call results become driver statuses here: 100 gives -100, the end of the rows, and
// a plain failure such as 1 gives -999999. The latter only says that the client has the details,
// which sqlError then asks for.
int32_t mapResult(int rc) { return rc == 100 || rc == 101 ? kNoData : kClientError; }

// The status is stored before dbApiRaiseError, since the error text and its translation are worked
// out from the command. What is thrown is always negative or zero: 355 and -355 both throw -355.
// The thrown value is the raw status, not the translation that sqlError answers.
[[noreturn]] void raiseCmd(MySqlCmd* c, int32_t status) {
    c->status = status;
    dbApiRaiseError(c->base.hDB, c);
    ZemoXcptThrow(status < 0 ? status : -status);
}
// A failure the client reports on the statement: its error number becomes the status word.
[[noreturn]] void raiseStmt(MySqlCmd* c, int rc) {
    raiseCmd(c, mapResult(rc));
}

// ---- client types --------------------------------------------------------------------------
enum_field_types clientType(int16_t type) {
    // Numbers without a case fall to a string, even those outside the valid range, so this never
    // refuses a type. Code that has to refuse one asks knownType first.
    switch (type) {
        case 2: return MYSQL_TYPE_DECIMAL;
        case 3: return MYSQL_TYPE_DATETIME;
        case 5: case 6: return MYSQL_TYPE_BLOB;
        case 8: return MYSQL_TYPE_DOUBLE;
        case 10: return MYSQL_TYPE_LONG;
        case 14: return MYSQL_TYPE_FLOAT;
        default: return MYSQL_TYPE_STRING;
    }
}
bool knownType(int32_t type) { return type >= 1 && type <= 14; }
// True for the types whose bytes pass through a separate buffer of the variable. Whole numbers,
// floating point numbers and dates use the value field instead and need no buffer.
bool hasInternal(int16_t type) {
    const enum_field_types t = clientType(type);
    return t == MYSQL_TYPE_STRING || t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_BLOB;
}

// Gives the variable a zeroed buffer of twice its length plus 2: a length of 10 makes 22 bytes, a
// length of 0 or less makes 2. A buffer that exists is kept whatever its size, so whoever changes
// the length must free it first, as sqldaBind does.
void ensureInternal(MySqlVar* v) {
    if (v->internal) return;
    const size_t size = size_t(std::max(v->length, 0)) * 2 + 2;
    v->internal = static_cast<char*>(ZemoAllocMem(size));
    memset(v->internal, 0, size);
    v->internalSize = size;
}

// The variable's text value as a terminated copy (at most 63 characters).
void textOf(const MySqlVar* v, char* out, size_t size) {
    // The copy ends at the field's length, at the first zero byte or at the size of the output
    // less one, whichever comes first. Without data the result is an empty text.
    size_t n = v->data ? std::min(size - 1, size_t(std::max(v->length, 0))) : 0;
    if (v->data) n = strnlen(static_cast<const char*>(v->data), n);
    memcpy(out, v->data ? v->data : "", n);
    out[n] = '\0';
}
// Reads the digits in a window of the text and passes over other characters. From "20240315",
// position 4 with a count of 2 gives 3, and a blank in place of the leading zero gives the same.
unsigned digits(const char* text, int from, int count) {
    unsigned value = 0;
    for (int i = from; i < from + count && text[i]; ++i) {
        if (text[i] >= '0' && text[i] <= '9') value = value * 10 + unsigned(text[i] - '0');
    }
    return value;
}

// The value field and the internal buffer from the variable's data (before every execution:
// the layer may rewrite the data of a statement it runs again without binding it again).
void loadInput(MySqlVar* v) {
    if (!v->data) return;
    // A negative indicator marks the value null for the client through the is_null pointer set in
    // records. The data is converted all the same, but the flag decides.
    v->isNull = v->indicator && *v->indicator < 0 ? 1 : 0;
    char text[64];
    switch (clientType(v->type)) {
        case MYSQL_TYPE_LONG: textOf(v, text, sizeof text); v->value.l = int32_t(strtol(text, nullptr, 10)); return;
        case MYSQL_TYPE_FLOAT: textOf(v, text, sizeof text); v->value.f = strtof(text, nullptr); return;
        case MYSQL_TYPE_DOUBLE: textOf(v, text, sizeof text); v->value.d = strtod(text, nullptr); return;
        case MYSQL_TYPE_DATETIME: {
            textOf(v, text, sizeof text);
            // Cleared first, so the parts that a short field does not hold are 0. The field's
            // length decides how far the time is read: 8 characters give a date at midnight, while
            // "20240315093000" with length 14 gives 15 March 2024, 09:30:00.
            memset(&v->value.time, 0, sizeof v->value.time);
            MYSQL_TIME& t = v->value.time;
            t.time_type = MYSQL_TIMESTAMP_DATETIME;
            const int n = v->length;
            t.year = digits(text, 0, 4);
            t.month = digits(text, 4, 2);
            t.day = digits(text, 6, 2);
            if (n >= 10) t.hour = digits(text, 8, 2);
            if (n >= 12) t.minute = digits(text, 10, 2);
            if (n >= 14) t.second = digits(text, 12, 2);
            return;
        }
        case MYSQL_TYPE_BLOB:
            // The client reads a blob straight from the variable's data, so only its length needs
            // refreshing.
            v->inputLength = unsigned(std::max(v->length, 0));
            return;
        default: {
            ensureInternal(v);
            const auto* bytes = static_cast<const char*>(v->data);
            // Trailing blanks and zero bytes are padding of the fixed-length field and are not
            // sent: "AB" in a field of 4 goes out with length 2.
            int32_t n = std::max(v->length, 0);
            while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\0')) --n;
            // A field of nothing but padding is sent as one blank, so the statement gets a blank
            // value and not an empty string.
            if (n == 0) {
                v->internal[0] = ' ';
                n = 1;
            } else {
                memcpy(v->internal, bytes, size_t(n));
            }
            v->inputLength = unsigned(n);
        }
    }
}

// ---- fetched values into the record --------------------------------------------------------
[[noreturn]] void numberDoesNotFit(DbCmd* c, const MySqlVar* v) {
    char text[96];
    // The text names the field's length but not the value. The error block is filled directly,
    // without passing through sqlError, and the throw carries the same status.
    snprintf(text, sizeof text, "fetched number does not fit its field of %d", int(v->length));
    qgDbMgrSetError(QGRC_NUMOVERFLOW, text, c && c->hDB ? c->hDB->dbCb : nullptr);
    ZemoTrace("MySQLRestoreFetchData: %s\n", text);
    ZemoXcptThrow(QGRC_NUMOVERFLOW);
}

// Writes `text` of n bytes right-aligned into the field; -350 when it is longer than the field.
void putNumber(DbCmd* c, MySqlVar* v, const char* text, size_t n) {
    // Expects a positive length and a field already filled with blanks, both of which restoreOne
    // sees to. "42" in a field of 5 is copied to offset 3 and reads as three blanks and 42. A
    // longer text throws and is never cut, since a cut number would be a different number.
    const size_t width = size_t(v->length);
    if (n > width) numberDoesNotFit(c, v);
    memcpy(static_cast<char*>(v->data) + (width - n), text, n);
}

void restoreOne(DbCmd* c, MySqlVar* v) {
    // Takes the indicator's value when the variable has none, so the code below needs no second
    // test.
    int16_t scratch = 0;
    int16_t* indicator = v->indicator ? v->indicator : &scratch;
    *indicator = 0;
    if (!v->data || v->length <= 0) return;
    char* out = static_cast<char*>(v->data);
    const size_t width = size_t(v->length);
    // The whole field becomes blanks before any value is written. This pads short texts on the
    // right and numbers on the left, and it is all that a null column leaves in the record.
    memset(out, ' ', width);
    if (v->isNull) return;
    // The client reports the value's full length even when it had to cut the value to the buffer,
    // so fetched can be larger than what is there. The smaller of the two keeps the copy within
    // the buffer.
    const size_t have = v->internal ? std::min<size_t>(v->fetched, v->internalSize) : 0;
    char buffer[512];
    switch (clientType(v->type)) {
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_BLOB:
            memcpy(out, v->internal ? v->internal : "", std::min(have, width));
            return;
        case MYSQL_TYPE_DECIMAL: {
            // A decimal that the client had to cut is refused rather than stored with digits
            // missing. Only texts and blobs may lose their end.
            if (v->fetched > v->internalSize) numberDoesNotFit(c, v);
            putNumber(c, v, v->internal ? v->internal : "", have);
            return;
        }
        case MYSQL_TYPE_DATETIME: {
            const MYSQL_TIME& t = v->value.time;
            int n = 0;
            // A field of 14 takes "20240315093000", and one of 11 to 13 takes the beginning of
            // that text. Widths 8 to 10 take the date alone, "20240315". A narrower field stays
            // blank.
            if (width > 10) {
                n = snprintf(buffer, sizeof buffer, "%4u%02u%02u%02u%02u%02u", t.year, t.month,
                             t.day, t.hour, t.minute, t.second);
            } else if (width >= 8) {
                n = snprintf(buffer, sizeof buffer, "%4u%02u%02u", t.year, t.month, t.day);
            }
            if (n > 0) memcpy(out, buffer, std::min(size_t(n), width));
            return;
        }
        case MYSQL_TYPE_LONG: {
            const int n = snprintf(buffer, sizeof buffer, "%d", int(v->value.l));
            putNumber(c, v, buffer, size_t(n));
            return;
        }
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE: {
            const double d = clientType(v->type) == MYSQL_TYPE_FLOAT ? double(v->value.f)
                                                                     : v->value.d;
            // The scale is limited to 0 to 64 before it becomes a precision. With scale 2 the
            // value 3.14159 is written as "3.14"; with scale 0 the plain format applies, which
            // writes six decimals: "3.141590".
            const int scale = std::clamp<int>(v->scale, 0, 64);
            const int n = scale > 0 ? snprintf(buffer, sizeof buffer, "%.*f", scale, d)
                                    : snprintf(buffer, sizeof buffer, "%f", d);
            // A very large value with many decimals can exceed the 512 bytes. snprintf then
            // answers the length it would have needed, which is refused before putNumber could
            // read past the buffer.
            if (n < 0 || size_t(n) >= sizeof buffer) numberDoesNotFit(c, v);
            putNumber(c, v, buffer, size_t(n));
            return;
        }
        default:
            return;
    }
}

void resetCursor(MySqlCmd* c);

// ---- connection class ----------------------------------------------------------------------
int16_t apiVInit(void*, const void*) { return 1; }
int16_t apiVDel(void*) { return 1; }
size_t apiVSizeOf(const void*) { return sizeof(MySqlApi); }
ZemoClass apiVClassOf(void*) { return tApi; }

// Sends one setting as plain SQL. A failure is traced and nothing more, so the connection opens
// with the server's default for that setting.
void applySetting(MySqlApi* h, const char* statement) {
    const int rc = entry<int (*)(MYSQL*, const char*, unsigned long)>(ExecuteRealQuery)(
        h->conn, statement, strlen(statement));
    ZemoTrace(rc ? "MySqlApplyDatabaseSetting: zmMySQLExecuteRealQuery [%s] failed\n"
                 : "MySqlApplyDatabaseSetting: zmMySQLExecuteRealQuery [%s] passed\n",
              statement);
}

// Leaves status and text on the connection for sqlError, which uses them when the client itself
// has no error to tell. It ends in a throw, and openConn relies on that: the steps after a call of
// fail need what the failed step should have made.
void fail(MySqlApi* h, int32_t status, const char* what) {
    h->status = status;
    snprintf(h->failure, sizeof h->failure, "%s", what);
    ZemoXcptThrow(status);
}

// Makes the connection object, loads the shim, connects and sets the session up. Each failing step
// throws to the second function, which reports the error, releases what was made so far and raises
// the error again, so the caller gets either a usable connection or an exception.
DbApi* openConn(ZemoClass cls, DbCb* dbCb, const char* connection, const char* collation,
                int16_t waitOnLock) {
    MySqlApi* h = nullptr;
    return zemoProtect(
        [&]() -> DbApi* {
            const DbApiCreateArgs args{dbCb};
            // The object comes first because the later steps store their handle, status and
            // failure text in it. If it cannot be made, h stays null and the failure path has
            // nothing to release.
            h = static_cast<MySqlApi*>(zemoNotNull(ZemoObjCreate(nullptr, cls, &args)));
            if (!loadShim()) {
                ZemoTrace("MySQLOpenConn: *** SHLIB LOAD FAILED: file %s ***\n", tPath);
                fail(h, QGRC_LIBLOAD, "shared library not loaded");
            }
            h->conn = entry<MYSQL* (*)(MYSQL*)>(ConnInit)(nullptr);
            if (!h->conn) {
                ZemoTrace("MySQLOpenConn: KALVO MySQL  Connection Initialisation failed\n");
                fail(h, QGRC_DRVFAIL301, "client handle not made");
            }
            char user[kConnPartSize], password[kConnPartSize], host[kConnPartSize],
                db[kConnPartSize];
            // Stays in force when the connection text gives port 0.
            int port = 3306;
            if (!ParseConnectString(connection, user, password, host, &port, db)) {
                ZemoTrace("MySQLOpenConn: parse connection string failed\n");
                fail(h, -2002, "Bad connection string");
            }
            ZemoTrace("MySQLOpenConn: [%s@%s:%d/%s]\n", user, host, port, db);
            MYSQL* ok = entry<MYSQL* (*)(MYSQL*, const char*, const char*, const char*,
                                         const char*, unsigned, const char*, unsigned long)>(
                OpenConn)(h->conn, host, user, password, db, unsigned(port), nullptr,
                          CLIENT_FOUND_ROWS);
            // The clear password is wiped as soon as the client has used it, before the result is
            // looked at, so a failed connection leaves no copy in this buffer either.
            memset(password, 0, sizeof password);
            if (!ok) {
                ZemoTrace("MySQLOpenConn: failed\n");
                fail(h, kClientError, "connect failed");
            }
            // A refused character set is only traced; the connection goes on with the set it has.
            if (entry<int (*)(MYSQL*, const char*)>(SetCharsetName)(h->conn, "utf8") != 0) {
                ZemoTrace("MySQLOpenConn: zmMySQLSetCharsetName failed\n");
            } else {
                ZemoTrace("MySQLOpenConn: CharacterSet set for this connection=%s\n",
                          entry<const char* (*)(MYSQL*)>(GetCharsetName)(h->conn));
            }
            applySetting(h, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
            applySetting(h, "SET @@Session.sql_mode = concat(@@Session.Sql_mode, ',IGNORE_SPACE')");
            // With autocommit off, changes stay open until commit or rollback ends the transaction
            // through endTransaction.
            applySetting(h, "SET SESSION autocommit=0");
            char wait[80];
            // With waitOnLock set the limit is 2 to the power of 30 seconds, about 34 years, which
            // is as good as no limit. Without it a statement gives up on a locked row after one
            // second, and mySqlMapError turns that error, 1205, into QGRC_LOCKED.
            snprintf(wait, sizeof wait, "SET SESSION innodb_lock_wait_timeout=%ld",
                     waitOnLock ? 1073741824L : 1L);
            applySetting(h, wait);
            // Kept for hiChar only and cut to 31 characters; it is not sent to the server here.
            if (collation) snprintf(h->collation, sizeof h->collation, "%s", collation);
            return &h->base;
        },
        [&](int32_t status) -> DbApi* {
            if (h) {
                // The order matters. The status is filled in when no step set one, then the error
                // is raised while the client handle still exists, because sqlError reads number
                // and text from it. Only then are the handle closed and the object deleted.
                if (h->status == 0) h->status = status;
                dbApiRaiseError(&h->base, nullptr);
                if (h->conn && entriesBound()) entry<void (*)(MYSQL*)>(CloseConn)(h->conn);
                h->conn = nullptr;
                ZemoObjDelete(&h);
            }
            ZemoTrace("MySQLOpenConn Failed\n");
            ZemoXcptRaise();
            return nullptr;
        });
}

// Takes the object over: the client handle is closed if there is one and the object is deleted, so
// the caller's pointer is no longer valid.
void closeConn(DbApi* hDB) {
    MySqlApi* h = api(hDB);
    if (h->conn && entriesBound()) entry<void (*)(MYSQL*)>(CloseConn)(h->conn);
    h->conn = nullptr;
    ZemoObjDelete(&h);
}

// Commit and Rollback end the cursors of unfinished selects first: their next Fetch is a lost
// cursor (-355), which the layer rebuilds at the current record. Only the cursor closes: the
// command stays its owner's, with its statement and bindings.
int32_t endTransaction(DbApi* hDB, Entry call, const char* name) {
    MySqlApi* h = api(hDB);
    return zemoProtect(
        [&]() -> int32_t {
            for (SmartQItem* it = SmartQ_First(hDB->cmdQ); it;) {
                // The next item is taken before the command is touched, so the walk does not
                // depend on the current item afterwards.
                SmartQItem* next = SmartQ_Next(hDB->cmdQ, it);
                auto* c = static_cast<DbCmd*>(SmartQ_ItemData(it));
                // Only a select in progress qualifies: it was executed, has output bound and has
                // not reached its end. Writes have no output bound, and a select that is at its
                // end has no position to lose. If a reset throws, the transaction call is not made
                // and the whole operation fails.
                if ((cmdOf(c)->drvFlags & kExecuted) && (cmdOf(c)->drvFlags & kOutBound) &&
                    !(c->flags & DBCMD_EOD)) {
                    ZemoTrace("%s Reset cmd %p\n", name, static_cast<void*>(c));
                    resetCursor(cmdOf(c));
                }
                it = next;
            }
            const int rc = entry<my_bool (*)(MYSQL*)>(call)(h->conn);
            if (rc != 0) {
                h->status = mapResult(rc);
                ZemoTrace("%s: failed : XCPT_THROW rc = %d", name, rc);
                ZemoXcptThrow(h->status);
            }
            ZemoTrace("%s: OK - rc = %d\n", name, rc);
            return 0;
        },
        [&](int32_t) -> int32_t {
            // The error is raised on the connection, without a command, because commit and
            // rollback belong to no statement.
            dbApiRaiseError(hDB, nullptr);
            ZemoXcptRaise();
            return qgDbMgrErrCB()->status;
        });
}
int32_t commit(DbApi* h, int32_t) { return endTransaction(h, TransCommit, "MySQLTransCommit"); }
int32_t rollback(DbApi* h, int16_t) {
    return endTransaction(h, TransRollback, "MySQLTransRollback");
}

// Finds status and text for the last failure, of the command when a handle is given, otherwise of
// the connection. The client's own error number is preferred and translated by mySqlMapError; the
// driver's status serves when the client has nothing to say. The text is optional and cut to the
// caller's size.
int32_t sqlError(DbApi* hDB, void* handle, char* text, int32_t size) {
    MySqlApi* h = api(hDB);
    auto* c = static_cast<MySqlCmd*>(handle);
    char message[sizeof tPath + sizeof tLoadError + 8] = "";
    int32_t* word = c ? &c->status : &h->status;
    if (c) {
        // The end of the rows is no client error. The command is marked with DBCMD_EOD, which also
        // keeps endTransaction from resetting it.
        if (c->status == kNoData) {
            c->base.flags |= DBCMD_EOD;
            if (text && size > 0) snprintf(text, size_t(size), "%s", "No Data");
            return QGRC_NODATA;
        }
        // The driver raised these itself, so the statement's client error number would not explain
        // them. They are answered as they stand.
        if (c->status == QGRC_LIBLOAD || c->status == QGRC_NUMOVERFLOW || c->status == QGRC_CSRLOSTCUR) {
            if (text && size > 0) snprintf(text, size_t(size), "MySQL status %d", int(c->status));
            return c->status;
        }
        // Replaces the general client error in c->status with the statement's own number, which
        // the mapping below reads through word. Without a statement the general value stays and
        // maps to QGRC_DBERROR.
        if (c->stmt && entriesBound()) {
            c->status = int32_t(entry<unsigned (*)(MYSQL_STMT*)>(GetStmtErrorNum)(c->stmt));
            snprintf(message, sizeof message, "%s",
                     entry<const char* (*)(MYSQL_STMT*)>(GetStmtErrorMsg)(c->stmt));
        }
    } else if (h->conn && entriesBound() &&
               entry<unsigned (*)(MYSQL*)>(GetErrorNum)(h->conn) != 0) {
        h->status = int32_t(entry<unsigned (*)(MYSQL*)>(GetErrorNum)(h->conn));
        snprintf(message, sizeof message, "%s", entry<const char* (*)(MYSQL*)>(GetErrorMsg)(h->conn));
    } else {
        // No client error explains it: the raised status stays, with the failure's own text.
        if (h->status == QGRC_LIBLOAD) {
            snprintf(message, sizeof message, "%s%s%s", tPath[0] ? tPath : "MySQL shared library name not set",
                     tLoadError[0] ? " : " : "", tLoadError);
        } else {
            snprintf(message, sizeof message, "%s", h->failure[0] ? h->failure : "MySQL driver failure");
        }
        if (text && size > 0) snprintf(text, size_t(size), "%s", message);
        ZemoTrace("MySqlError: DBerr %d=>%d: %s", int(h->status), int(h->status), message);
        return h->status != 0 ? h->status : QGRC_DBERROR;
    }
    // For example, a statement that failed with 1062 answers QGRC_DUPKEY, while the trace line
    // shows both numbers.
    const int32_t status = mySqlMapError(*word);
    if (text && size > 0) snprintf(text, size_t(size), "%s", message);
    ZemoTrace("MySqlError: DBerr %d=>%d: %s", int(*word), int(status), message);
    return status;
}

DbCmd* newCommand(DbApi* h) {
    return zemoProtect([&]() -> DbCmd* { return dbApiAllocCmd(h, tCmd); },
                       [&](int32_t status) -> DbCmd* {
                           // Running out of cursors is passed on without a database error being
                           // recorded, so the caller sees only the thrown status.
                           if (status != QGRC_NOCURSORS) dbApiRaiseError(h, nullptr);
                           ZemoTrace("MySQLCmd: --> Cmd Failed : XCPT_RAISE\n");
                           ZemoXcptRaise();
                           return nullptr;
                       });
}

DbSqlda* newSqlda(DbApi* h, int16_t capacity) {
    ZemoTrace("MySQLSqlda Entry");
    DbSqlda* s = zemoProtect([&]() -> DbSqlda* { return dbApiAllocSqlda(h, tSqlda, capacity); },
                             [&](int32_t) -> DbSqlda* {
                                 ZemoTrace("MySQLSqlda: Alloc Sqlda Memory Failed : XCPT_RAISE\n");
                                 ZemoXcptRaise();
                                 return nullptr;
                             });
    ZemoTrace("MySQLSqlda Exit");
    return s;
}

// The highest character follows the collation kept at opening: 127 when its first character is
// '7', otherwise 255, which includes an empty collation.
uint8_t hiChar(DbApi* h) { return api(h)->collation[0] == '7' ? 127 : 255; }
int32_t allocExec(DbApi*, const char*, int32_t) { return 0; }
// All variables are written as the same marker, so only the position ties a marker to its value.
// The input area must hold its variables in the order in which the markers appear in the text.
void sqlVarName(DbApi* h, const char*) { qgSqlText(h->pParse, "?"); }
void sqlForUpdOf(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    // The clause is left out only when the parameter block answers yes to both questions. With one
    // of them, or with no block, the rows are locked.
    if (ctx->prmCb && qgPrmCbIsFSql(ctx->prmCb) && qgPrmCbIsFSql2(ctx->prmCb)) return;
    qgSqlText(ctx, " FOR UPDATE ");
    qgSqlMarkBuf(ctx);
}
int16_t sqlWhCurOf(DbApi* h) {
    qgSqlBndCurOfVar(h->pParse);
    return 1;
}
void sqlSelCurOf(DbApi*, TabCursor* tab) { qgSqlBndCurOfCol(tab); }

using seqshift::quoted;

// The shift of sequence-numbered records (command type 6): k key columns, the last one the
// sequence column of width L, from position p by m (bit 15: towards lower numbers). A negative
// shift first deletes the records it overwrites, at once on the statement's command; the update
// then runs in the order that moves no key onto a row not yet moved.
void sqlShift(DbApi* hDB) {
    ParseCtx* ctx = hDB->pParse;
    const bool text = qgSqlIsParseStm(ctx) != 0;
    const seqshift::Args a = seqshift::read(ctx, "MySQLSqlShift");
    TabCursor* tab = a.tab;
    const uint16_t nKeys = a.nKeys;
    const int width = a.width;
    const int32_t p = a.position;
    const bool down = a.move < 0;
    const int32_t m = down ? -a.move : a.move;
    const std::string& seqName = a.seqName;
    // Each constant is copied at once: the pad and number texts are the layer's own buffers.
    const std::string from = qgSqlSeqPad(p, width);
    if (down) {
        dbApiSqlDelete(hDB);
        if (text) {
            qgSqlText(ctx, nKeys < 2 ? " WHERE " : " AND ");
            qgSqlText(ctx, seqName.c_str());
            qgSqlText(ctx, " BETWEEN ");
            quoted(ctx, from.c_str());
            qgSqlText(ctx, " AND ");
            const std::string to = qgSqlSeqPad(p + m - 1, width);
            quoted(ctx, to.c_str());
            qgSqlMarkBuf(ctx);
            SmartBuf_Terminate(ctx->textBuf);
            ZemoTrace("MySQLSqlShift - UP (%d), stmt [%s]\n", int(m), qgSqlTextOf(ctx));
            dbApiCmdParse(ctx->hCmd, ctx->textBuf);
            dbApiCmdIBind(ctx->hCmd, ctx->prmCb->pSqldaVar);
            dbApiCmdExec(ctx->hCmd);
            ctx->hCmd->flags &= ~DBCMD_INBOUND;
            cmdOf(ctx->hCmd)->drvFlags &= ~kInBound;
            SmartBuf_Init(ctx->textBuf);
        }
    }
    if (text) {
        qgSqlText(ctx, "UPDATE ");
        dbApiSqlTable(hDB, tab);
        qgSqlText(ctx, " SET ");
        qgSqlText(ctx, seqName.c_str());
        qgSqlText(ctx, "=LPAD(");
        qgSqlText(ctx, seqName.c_str());
        qgSqlText(ctx, down ? " - " : " + ");
        const std::string amount = qgSqlSeqStr(m);
        qgSqlText(ctx, amount.c_str());
        qgSqlText(ctx, ",");
        const std::string w = qgSqlSeqStr(width);
        qgSqlText(ctx, w.c_str());
        qgSqlText(ctx, ",");
        const std::string zero = qgSqlSeqPad(0, 1);
        quoted(ctx, zero.c_str());
        qgSqlText(ctx, ")");
    }
    seqshift::movedRows(hDB, a, text, from);
    if (!text) return;
    qgSqlText(ctx, " ORDER BY ");
    qgSqlText(ctx, seqName.c_str());
    qgSqlText(ctx, down ? " ASC" : " DESC");
    qgSqlMarkBuf(ctx);
    ZemoTrace("MySQLSqlShift - UPDATE - %s (%d)\n", down ? "DOWN" : "UP", int(m));
}

// ---- command class -------------------------------------------------------------------------
int16_t cmdVInit(void*, const void*) { return 1; }
// Closes a statement that is still open when the command object is deleted. The test of the
// entries matters here, because objects can be deleted when the table is empty.
int16_t cmdVDel(void* object) {
    MySqlCmd* c = static_cast<MySqlCmd*>(object);
    if (c->stmt && entriesBound()) entry<my_bool (*)(MYSQL_STMT*)>(StmtClose)(c->stmt);
    c->stmt = nullptr;
    return 1;
}
size_t cmdVSizeOf(const void*) { return sizeof(MySqlCmd); }
ZemoClass cmdVClassOf(void*) { return tCmd; }

// Closes the statement and forgets the driver's flags with it, since binding and execution belong
// to the handle. The command object stays and can be parsed again.
void release(DbCmd* dc) {
    MySqlCmd* c = cmdOf(dc);
    if (c->stmt) entry<my_bool (*)(MYSQL_STMT*)>(StmtClose)(c->stmt);
    c->stmt = nullptr;
    c->drvFlags = 0;
}

// Ends the running result but keeps the statement prepared and bound, so it can be executed again
// without a new parse. After this a Fetch finds kExecuted cleared and raises the lost cursor.
// Without a statement there is nothing to do.
void resetCursor(MySqlCmd* c) {
    DbCmd& b = c->base;
    if (!c->stmt) return;
    if (c->drvFlags & kExecuted) {
        // A failed reset is recorded but does not throw: the flags are cleared and the result is
        // still freed below. Only a failure to free the result ends in a throw.
        const int rc = entry<my_bool (*)(MYSQL_STMT*)>(StmtReset)(c->stmt);
        if (rc) {
            c->status = mapResult(rc);
            dbApiRaiseError(b.hDB, c);
        }
        c->drvFlags &= ~(kRowFetched | kExecuted);
        b.flags &= ~(DBCMD_ROW | DBCMD_EXECUTED);
    }
    const int rc = entry<my_bool (*)(MYSQL_STMT*)>(StmtFreeResult)(c->stmt);
    if (rc) {
        c->drvFlags &= ~(kRowFetched | kExecuted);
        b.flags &= ~(DBCMD_ROW | DBCMD_EXECUTED);
        ZemoTrace("MySQLCmdReset: zmMySQLStmtFreeResult() failed: rc=%d\n", rc);
        raiseStmt(c, rc);
    }
}
void reset(DbCmd* dc) {
    resetCursor(cmdOf(dc));
    // The bindings stay with the statement handle; the layer binds again what the base forgets.
    cmdOf(dc)->drvFlags &= ~(kInBound | kOutBound);
    dbAfxCmdReset(dc);
}

// The lock cursor of an update, insert, delete, clear or shift ends first: the client keeps one
// active result per connection.
void resetLinked(DbCmd* dc, int16_t lastType, const char* where) {
    // The range starts at command type 2 and ends at lastType: parse passes 6 and so takes in the
    // shift, exec passes 5 and leaves it out. A command linked to itself is passed over, or it
    // would reset its own cursor.
    auto* owner = static_cast<CmdCB*>(dc->owner);
    if (!owner || owner->nCmdType < 2 || owner->nCmdType > lastType || !owner->pLinked) return;
    DbCmd* linked = owner->pLinked->hCmd;
    if (!linked || linked == dc) return;
    ZemoTrace("%s: Reset linked cmd %p\n", where, static_cast<void*>(linked));
    // Its cursor only: the lock read stays linked to its command, whose next Fetch is a lost
    // cursor that the layer reads again at the current record.
    resetCursor(cmdOf(linked));
}

int32_t parse(DbCmd* dc, SmartBuf* text) {
    MySqlCmd* c = cmdOf(dc);
    // A statement handle is never prepared twice: the old one is closed first, and its bindings go
    // with it. The linked cursor is ended before the new statement is made on the same connection.
    if (c->stmt) release(dc);
    resetLinked(dc, 6, "MySQLCmdPrepare");
    c->stmt = entry<MYSQL_STMT* (*)(MYSQL*)>(StmtInit)(api(dc->hDB)->conn);
    if (!c->stmt) {
        zemoTraceAt(0, "MySQLStmtPrepare :: error in Stmt Init");
        // Without a statement there is no handle to ask for an error, so the failure is recorded
        // on the connection, where sqlError can read the client's number.
        c->createStatus = kClientError;
        api(dc->hDB)->status = kClientError;
        dbApiRaiseError(dc->hDB, nullptr);
        ZemoXcptThrow(QGRC_DBERROR);
    }
    const int rc = entry<int (*)(MYSQL_STMT*, const char*, unsigned long)>(StmtPrepare)(
        c->stmt, reinterpret_cast<const char*>(SmartBuf_Ptr(text)),
        unsigned(SmartBuf_DataLen(text)));
    if (rc) {
        ZemoTrace("MySQLCmdPrepare: *** Statement Prepare Failed : rc = %d", rc);
        raiseStmt(c, rc);
    }
    dc->flags |= DBCMD_PARSING | DBCMD_PREPARED;
    return 0;
}

// The client records of an area: direction input (IBind) or output (OBind).
std::vector<MYSQL_BIND> records(DbCmd* dc, DbSqlda* area, bool input) {
    // Builds one client record for each variable in use. The records hold pointers into the
    // variables and their buffers, not copies, so these must stay where they are until the
    // statement has been executed or its rows fetched.
    MySqlSqlda* s = areaOf(area);
    std::vector<MYSQL_BIND> binds(size_t(std::max<int16_t>(area->count, 0)));
    for (int i = 0; i < area->count; ++i) {
        MySqlVar* v = &s->vars[i];
        MYSQL_BIND& b = binds[size_t(i)];
        memset(&b, 0, sizeof b);
        // An input without data is bound as a null of no particular type; its type is not even
        // checked, and the remaining fields stay zero.
        if (input && !v->data) {
            b.buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        if (!knownType(v->type)) raiseCmd(cmdOf(dc), QGRC_DATATYPE);
        const enum_field_types t = clientType(v->type);
        // Decimals travel as text in both directions, so the client does the conversion and no
        // digits are lost to floating point.
        b.buffer_type = input && t == MYSQL_TYPE_DECIMAL ? MYSQL_TYPE_STRING : t;
        if (!input && t == MYSQL_TYPE_DECIMAL) b.buffer_type = MYSQL_TYPE_STRING;
        b.is_null = &v->isNull;
        b.error = &v->error;
        switch (t) {
            case MYSQL_TYPE_DATETIME:
                b.buffer = &v->value.time;
                b.buffer_length = sizeof v->value.time;
                break;
            case MYSQL_TYPE_LONG: b.buffer = &v->value.l; b.buffer_length = 4; break;
            case MYSQL_TYPE_FLOAT: b.buffer = &v->value.f; b.buffer_length = 4; break;
            case MYSQL_TYPE_DOUBLE: b.buffer = &v->value.d; b.buffer_length = 8; break;
            case MYSQL_TYPE_BLOB:
                if (input) {
                    b.buffer = v->data;
                    b.buffer_length = unsigned(std::max(v->length, 0));
                    b.length = &v->inputLength;
                    break;
                }
                [[fallthrough]];
            default:
                ensureInternal(v);
                b.buffer = v->internal;
                // For output one byte is held back, so the zeroed buffer still ends in a zero byte
                // when a value fills it: a field of 10 has 22 bytes, of which 21 are offered.
                b.buffer_length = input ? v->internalSize : v->internalSize - 1;
                b.length = input ? &v->inputLength : &v->fetched;
        }
        if (!input && b.length == nullptr) b.length = &v->fetched;
        // The values are loaded at binding so that the lengths and null flags the records point to
        // are set. execute loads them again before each run.
        if (input) loadInput(v);
    }
    return binds;
}

void bindArea(DbCmd* dc, DbSqlda* area, bool input) {
    MySqlCmd* c = cmdOf(dc);
    // The base class is told first, with a null area as well; for a null area that is all, and the
    // client's binding and the flags stay as they were.
    if (input) dbAfxCmdIBind(dc, area);
    else dbAfxCmdOBind(dc, area);
    if (!area) return;
    std::vector<MYSQL_BIND> binds = records(dc, area, input);
    MYSQL_BIND* first = binds.empty() ? nullptr : binds.data();
    const int rc = input ? entry<my_bool (*)(MYSQL_STMT*, MYSQL_BIND*)>(StmtBindParam)(c->stmt, first)
                         : entry<my_bool (*)(MYSQL_STMT*, MYSQL_BIND*)>(StmtBindResult)(c->stmt, first);
    const int32_t bits = input ? kInBound : kOutBound;
    const int32_t common = input ? DBCMD_INBOUND : DBCMD_OUTBOUND;
    // Both sets of flags drop the binding before the throw, so a failed bind does not leave a
    // command that looks bound.
    if (rc) {
        c->drvFlags &= ~bits;
        dc->flags &= ~common;
        raiseStmt(c, rc);
    }
    c->drvFlags |= bits;
    dc->flags |= common;
}
void iBind(DbCmd* dc, DbSqlda* input) { bindArea(dc, input, true); }
void oBind(DbCmd* dc, DbSqlda* output) { bindArea(dc, output, false); }

// Works because the client's records point at the same value fields and buffers: rewriting them in
// place changes what the next execution sends, with no new bind.
void refreshInput(DbCmd* dc) {
    if (!dc->inSqlda) return;
    MySqlSqlda* s = areaOf(dc->inSqlda);
    for (int i = 0; i < dc->inSqlda->count; ++i) loadInput(&s->vars[i]);
}

// The fetched row's conversion, between two heap checks.
void restoreFetchData(DbCmd* dc, DbSqlda* output) {
    if (!output) return;
    const SqlNeighbours& n = sqlNeighbours();
    n.heapCheck("MySQLRestoreFetchData - Entry", kSqlFetchHeapMask);
    MySqlSqlda* s = areaOf(output);
    for (int i = 0; i < output->count; ++i) {
        MySqlVar* v = &s->vars[i];
        // One area can serve input and output at once. A variable with fetched 0 received nothing
        // from the row, and restoreOne would overwrite its input data with blanks.
        if (output == dc->inSqlda && v->fetched == 0) continue;
        restoreOne(dc, v);
    }
    n.heapCheck("MySQLRestoreFetchData - Exit", kSqlFetchHeapMask);
}

// The common part of exec and execFetch: refreshes the input, runs the statement and sets the
// executed flag on both sides. On failure both flag sets lose the executed and row bits before the
// throw, so a later Fetch reports a lost cursor.
void execute(MySqlCmd* c) {
    DbCmd& b = c->base;
    c->status = 0;
    refreshInput(&b);
    const int rc = entry<int (*)(MYSQL_STMT*)>(StmtExecute)(c->stmt);
    if (rc) {
        c->drvFlags &= ~(kExecuted | kRowFetched);
        b.flags &= ~(DBCMD_EXECUTED | DBCMD_ROW);
        ZemoTrace("MySQLStmtExecute: Execute Failed : XCPT_THROW rc = %d", rc);
        raiseStmt(c, rc);
    }
    c->drvFlags |= kExecuted;
    b.flags |= DBCMD_EXECUTED;
}

// The rows the write matched (connections count found rows, so an unchanged row counts).
int64_t exec(DbCmd* dc) {
    MySqlCmd* c = cmdOf(dc);
    resetLinked(dc, 5, "MySQLCmdExec");
    execute(c);
    dbApiTouchCmd(dc);
    // The client's statement record holds the count (the header's layout; nothing is linked).
    return int64_t(c->stmt->upsert_status.affected_rows);
}

// A fetched row: 0, or 101 (a value longer than its buffer, cut to its field below).
bool isRow(int rc) { return rc == 0 || rc == MYSQL_DATA_TRUNCATED; }

int64_t execFetch(DbCmd* dc) {
    MySqlCmd* c = cmdOf(dc);
    // The result of an earlier run is ended first, since the same statement cannot be executed
    // again while its rows are pending. This also makes execFetch the way to rebuild a lost
    // cursor.
    resetCursor(c);
    dc->flags &= ~DBCMD_EOD;
    c->status = 0;
    execute(c);
    const char* what = nullptr;
    int rc = entry<int (*)(MYSQL_STMT*)>(StmtStoreResult)(c->stmt);
    // Storing the result and fetching the first row share the failure path below; what is for the
    // trace only, while rc decides between no data and a client error.
    if (rc) {
        what = rc == MYSQL_NO_DATA ? "No Data" : "statement store result failed";
    } else {
        rc = entry<int (*)(MYSQL_STMT*)>(StmtFetchRow)(c->stmt);
        if (isRow(rc)) {
            restoreFetchData(dc, dc->outSqlda);
            // The first row is already in the record when this answers 1, so the caller's next
            // call is fetch for the second row.
            c->drvFlags |= kExecuted | kRowFetched;
            dc->flags |= DBCMD_EXECUTED | DBCMD_ROW;
            dbApiTouchCmd(dc);
            return 1;
        }
        what = rc == MYSQL_NO_DATA ? "No Data" : "Fetch row Failed";
    }
    c->drvFlags &= ~(kExecuted | kRowFetched);
    dc->flags &= ~(DBCMD_EXECUTED | DBCMD_ROW);
    // The statement stays executed for Reset to free its result.
    c->drvFlags |= kExecuted;
    ZemoTrace("MySQLCmdExecFetch: %s: rc=%d\n", what, rc);
    raiseStmt(c, rc);
}

int32_t fetch(DbCmd* dc) {
    MySqlCmd* c = cmdOf(dc);
    c->drvFlags &= ~kRowFetched;
    // The marks of the previous row go first, so a fetch that throws leaves no command that claims
    // to have a row.
    dc->flags &= ~(DBCMD_ROW | DBCMD_EOD);
    c->rows = 0;
    // The cursor is gone after a commit, a rollback or a reset through a linked command, all of
    // which clear kExecuted. Raising the lost cursor here lets the layer read again, instead of
    // asking the client for rows of a statement that is not running.
    if (!(c->drvFlags & kExecuted) || !c->stmt) {
        ZemoTrace("MySQLStmtFetch: lost cursor\n");
        raiseCmd(c, QGRC_CSRLOSTCUR);
    }
    c->rows = 1;
    const int rc = entry<int (*)(MYSQL_STMT*)>(StmtFetchRow)(c->stmt);
    if (!isRow(rc)) {
        c->rows = 0;
        // Only the layer's flag is cleared. kExecuted stays set, so the next resetCursor still
        // resets the statement.
        dc->flags &= ~DBCMD_EXECUTED;
        ZemoTrace("MySQLStmtFetch: %s rc = %d", rc == MYSQL_NO_DATA ? "No Data" : "Fetch Failed",
                  rc);
        raiseStmt(c, rc);
    }
    restoreFetchData(dc, dc->outSqlda);
    c->drvFlags |= kRowFetched;
    dc->flags = (dc->flags & ~DBCMD_EOD) | DBCMD_ROW;
    return 1;
}

void* xRowNone(DbCmd*) { return nullptr; }
void xRowFree(DbCmd*, void*) {}

// ---- descriptor area class -----------------------------------------------------------------
size_t sqldaVSizeOf(const void*) { return sizeof(MySqlSqlda); }
ZemoClass sqldaVClassOf(void*) { return tSqlda; }

void sqldaReset(DbSqlda* area, int32_t fParse) {
    MySqlSqlda* s = areaOf(area);
    if (fParse & PRMBIND_PARSE) {
        // The buffers are freed before the slots are zeroed, because zeroing wipes the only
        // pointers to them. Without PRMBIND_PARSE the slots keep type, length and buffer, and only
        // the base's state is reset.
        sqldavars::freeInternals(s);
        if (s->vars) memset(s->vars, 0, sizeof(MySqlVar) * size_t(s->allocated));
        sqldavars::grow(s, area->capacity);
    }
    dbAfxSqldaReset(area, fParse);
}
void sqldaExpand(DbSqlda* area, int16_t n) { sqldavars::grow(areaOf(area), n); }
void sqldaDesc(DbSqlda* area, const char*, int32_t type, int32_t length) {
    MySqlSqlda* s = areaOf(area);
    // Makes room for one more before the slot at count is touched; the slot counts as used only
    // after dbAfxSqldaNextCol.
    sqldavars::grow(s, int16_t(area->count + 1));
    MySqlVar* v = &s->vars[area->count];
    v->type = int16_t(type);
    v->length = length;
    dbAfxSqldaNextCol(area);
}
// Fills the slot at count with the caller's addresses and moves on. Data and indicator are
// replaced at each call, type and length only when parsing or when the slot has no type yet, so a
// later binding of the same statement keeps the layout that was prepared. The caller's memory is
// pointed to, not copied, and must outlive the execution.
void sqldaBind(DbSqlda* area, const void*, int32_t type, void* data, int32_t length,
               int16_t precision, int16_t scale, int16_t* indicator) {
    MySqlSqlda* s = areaOf(area);
    sqldavars::grow(s, int16_t(area->count + 1));
    MySqlVar* v = &s->vars[area->count];
    v->data = data;
    v->indicator = indicator;
    if (area->fParse & PRMBIND_PARSE || v->type == 0) {
        // The old buffer was sized for the old length, and ensureInternal would keep it, so it is
        // dropped when the length changes.
        if (v->internal && v->length != length) ZemoFreeMem(&v->internal);
        v->type = int16_t(type);
        v->length = length;
        v->precision = precision;
        v->scale = scale;
    }
    // Raised through the error block directly, because there is no command at hand here whose
    // status could carry it.
    if (!knownType(v->type)) {
        qgDbMgrSetError(QGRC_DATATYPE, "unsupported data type", area->hDB ? area->hDB->dbCb : nullptr);
        ZemoXcptThrow(QGRC_DATATYPE);
    }
    // Variables are inputs and get their value loaded now, while other columns only need a buffer
    // for what will be fetched.
    if (area->fParse & PRMBIND_VARS) loadInput(v);
    else if (hasInternal(v->type)) ensureInternal(v);
    dbAfxSqldaNextCol(area);
}
int16_t sqldaLookup(DbSqlda*, DbBindDesc*, const char*) { return 0; }
void bindXRowNone(DbSqlda*, void*) {}
int16_t nullInd(DbSqlda* area, int16_t column) {
    // A column outside those in use answers 0, as does a variable without an indicator.
    if (column < 0 || column >= area->count) return 0;
    const MySqlVar& v = areaOf(area)->vars[column];
    return v.indicator ? *v.indicator : 0;
}

// ---- declaration ---------------------------------------------------------------------------
void fillApi(ZemoClass h) {
    zemoSetBaseSlots(h, apiVInit, apiVDel, apiVSizeOf, apiVClassOf);
    zemoSetSlot<DBAPI_OpenConn>(h, openConn);
    zemoSetSlot<DBAPI_CloseConn>(h, closeConn);
    zemoSetSlot<DBAPI_Commit>(h, commit);
    zemoSetSlot<DBAPI_Rollback>(h, rollback);
    zemoSetSlot<DBAPI_SqlError>(h, sqlError);
    zemoSetSlot<DBAPI_Cmd>(h, newCommand);
    zemoSetSlot<DBAPI_Sqlda>(h, newSqlda);
    zemoSetSlot<DBAPI_SqlShift>(h, sqlShift);
    zemoSetSlot<DBAPI_SqlSelCurOf>(h, sqlSelCurOf);
    zemoSetSlot<DBAPI_SqlForUpdOf>(h, sqlForUpdOf);
    zemoSetSlot<DBAPI_SqlWhCurOf>(h, sqlWhCurOf);
    zemoSetSlot<DBAPI_SqlVarName>(h, sqlVarName);
    zemoSetSlot<DBAPI_GetDfltHiChar>(h, hiChar);
    zemoSetSlot<DBAPI_AllocExec>(h, allocExec);
}
void fillCmd(ZemoClass h) {
    zemoSetBaseSlots(h, cmdVInit, cmdVDel, cmdVSizeOf, cmdVClassOf);
    zemoSetSlot<DBCMD_Parse>(h, parse);
    zemoSetSlot<DBCMD_IBind>(h, iBind);
    zemoSetSlot<DBCMD_OBind>(h, oBind);
    zemoSetSlot<DBCMD_RestoreFetchData>(h, restoreFetchData);
    zemoSetSlot<DBCMD_Exec>(h, exec);
    zemoSetSlot<DBCMD_ExecFetch>(h, execFetch);
    zemoSetSlot<DBCMD_Fetch>(h, fetch);
    // The driver offers no transfer of several rows at once: get and allocate answer null, the
    // free does nothing, and the area's two matching bind slots are empty functions.
    zemoSetSlot<DBCMD_XRowGet>(h, xRowNone);
    zemoSetSlot<DBCMD_XRowAlloc>(h, xRowNone);
    zemoSetSlot<DBCMD_XRowFree>(h, xRowFree);
    zemoSetSlot<DBCMD_Reset>(h, reset);
    zemoSetSlot<DBCMD_Release>(h, release);
}
void fillSqlda(ZemoClass h) {
    zemoSetBaseSlots(h, sqldavars::vInit<MySqlSqlda>, sqldavars::vDel<MySqlSqlda>, sqldaVSizeOf, sqldaVClassOf);
    zemoSetSlot<DBSQLDA_Desc>(h, sqldaDesc);
    zemoSetSlot<DBSQLDA_Reset>(h, sqldaReset);
    zemoSetSlot<DBSQLDA_Expand>(h, sqldaExpand);
    zemoSetSlot<DBSQLDA_Lookup>(h, sqldaLookup);
    zemoSetSlot<DBSQLDA_Bind>(h, sqldaBind);
    zemoSetSlot<DBSQLDA_BindXRowCol>(h, bindXRowNone);
    zemoSetSlot<DBSQLDA_BindXRowVar>(h, bindXRowNone);
    zemoSetSlot<DBSQLDA_GetNullIndValue>(h, nullInd);
}

// The connection class's slots; its declaration starts with no client entries bound.
void declareApi(ZemoClass h) {
    ZemoTrace("init_qgdbmysql Entry");
    memset(tEntry, 0, sizeof tEntry);
    ZemoTrace("init_qgdbmysql Exit");
    fillApi(h);
}

// The driver's classes in this thread's handles, declared on the base classes at the thread's
// first connection.
DbDriverFamily family() {
    return {&tApi, &tCmd, &tSqlda, {"MYSQLAPI", "MYSQLCMD", "MYSQLSQLDA"}, declareApi, fillCmd, fillSqlda, "MySQLClass XCPT_CATCH"};
}

}  // namespace

// The index is checked against the slots allocated, not the columns in use, so a slot that no
// column has filled yet can be answered. Null comes back for a null area or an index outside the
// slots.
MySqlVar* mySqlVar(DbSqlda* sqlda, int index) {
    if (!sqlda || index < 0 || index >= areaOf(sqlda)->allocated) return nullptr;
    return &areaOf(sqlda)->vars[index];
}

// The sign is dropped first, so the driver's negative statuses and the client's positive numbers
// share one table: -100 gives QGRC_NODATA and 1205 gives QGRC_LOCKED. Unlisted codes, among them
// the general client error 999999, answer QGRC_DBERROR.
int32_t mySqlMapError(int32_t code) {
    switch (code < 0 ? -code : code) {
        case 100: return QGRC_NODATA;
        case 350: return QGRC_NUMOVERFLOW;
        case 355: return QGRC_CSRLOSTCUR;
        case 373: return QGRC_LIBLOAD;
        case 1022: case 1060: case 1061: case 1062: return QGRC_DUPKEY;
        case 1048: return QGRC_NOVALUE;
        case 1205: return QGRC_LOCKED;
        case 1215: return QGRC_CONSTRAINT;
        case 2006: case 2013: case 2032: return QGRC_CONNDROPPED;
        case 2014: return QGRC_OUTOFSEQ;
        default: return QGRC_DBERROR;
    }
}

// Declaration and exit work on the same family record, which points at this thread's class
// handles, so the exit must run in the thread that declared the classes.
ZemoClass MySQLClass() { return dbDriverClasses(family()); }

void MySQLExitClass() { dbDriverExitClasses(family()); }
