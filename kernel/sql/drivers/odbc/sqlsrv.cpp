// The SQL Server variant of the ODBC family (sqlsrv_driver.h): its classes, cursor type, lock
// wait, table hints, and the binding and conversion of its values.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/encodings.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/drivers/odbc/sqlsrv_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Declared ahead because the initializer of tSqlSrv names these functions while their bodies read
// tSqlSrv.
ZemoClass srvApiOf(void*);
ZemoClass srvCmdOf(void*);
ZemoClass srvSqldaOf(void*);

// Each thread has its own set of classes, so a class declared on one thread is not seen through
// this variable on another.
thread_local OdbcVariant tSqlSrv{nullptr, nullptr, nullptr,
                                 {"SQLSRVAPI", "SQLSRVCMD", "SQLSRVSQLDA"},
                                 "SQLSRVClass XCPT_CATCH\n", srvApiOf, srvCmdOf, srvSqldaOf};

ZemoClass srvApiOf(void*) { return tSqlSrv.api; }
ZemoClass srvCmdOf(void*) { return tSqlSrv.cmd; }
ZemoClass srvSqldaOf(void*) { return tSqlSrv.sqlda; }

// Answers null when any link from connection to driver entry is missing; callers then treat the
// driver's options as off.
DbDrv* driverOf(DbApi* h) { return h && h->dbCb ? h->dbCb->pDrv : nullptr; }

// For messages: a command without a parameter block gives an empty name instead of a second
// failure.
const char* tableOf(DbCmd* c) {
    PrmCB* prm = odbcPrmOf(c);
    return prm ? prm->Prm.cTabName : "";
}

// Traces the text and records it as the error before throwing, since nothing after the throw would
// run.
[[noreturn]] void raise(DbCmd* c, int32_t status, const char* text) {
    ZemoTrace("%s\n", text);
    qgDbMgrSetError(status, text, c->hDB ? c->hDB->dbCb : nullptr);
    ZemoXcptThrow(status);
}

// ---- connection ------------------------------------------------------------------------------
DbCmd* SQLSRVCmd(DbApi* h) { return CreateODBCCmd(h, tSqlSrv.cmd); }
DbSqlda* SQLSRVSqlda(DbApi* h, int16_t n) { return CreateODBCSqlda(h, n, tSqlSrv.sqlda); }

int16_t SQLSRVSetCursorType(void* statement) {
    return odbcSetCursorType(statement, SQL_CURSOR_FORWARD_ONLY, "SQLSRVSetCursorType");
}

// Runs "SET LOCK_TIMEOUT <ms>" once on a statement of its own; the ODBC code.
int32_t SQLSRVSetTimeOut(DbApi* h, int32_t seconds) {
    // Multiplied in 64 bits so that a large wait cannot overflow: 5 gives 5000, 3000000 gives
    // 3000000000 and is cut to 2147483647. The value -1 passes unchanged, and any lower one
    // becomes 0.
    int64_t ms = seconds == -1 ? -1 : int64_t(seconds) * 1000;
    if (ms > INT32_MAX) ms = INT32_MAX;
    if (ms < -1) ms = 0;
    SmartBuf* text = SmartBuf_Create(512, 50, 4096);
    char number[24];
    snprintf(number, sizeof number, "%lld", static_cast<long long>(ms));
    SmartBuf_PutStr(text, "SET LOCK_TIMEOUT ");
    SmartBuf_PutStr(text, number);
    SmartBuf_Terminate(text);
    const char* sql = reinterpret_cast<const char*>(SmartBuf_Ptr(text));
    ZemoTrace("SQLSRVSetTimeOut: %s\n", sql);
    const int32_t rc = dbApiAllocExec(h, sql, int32_t(strlen(sql)));
    // The statement text points into this buffer, so it is released after the call that runs it.
    SmartBuf_Delete(&text);
    return rc;
}

int32_t SQLSRVSetLockTimeOut(DbApi* h, int32_t seconds) { return SQLSRVSetTimeOut(h, seconds); }

// ---- table hints -----------------------------------------------------------------------------
constexpr size_t npos = std::string::npos;
// The blanks on both sides keep these from matching inside a longer name. OUTER is not listed
// because it stands after LEFT, RIGHT or FULL, whose start is already the place wanted.
const char* const kQualifiers[] = {" INNER ", " CROSS ", " LEFT ", " RIGHT ", " FULL "};

// The first qualifier of a join found in [from, before), npos when none.
size_t firstQualifier(const std::string& t, size_t from, size_t before) {
    size_t best = npos;
    for (const char* q : kQualifiers) {
        const size_t p = t.find(q, from);
        if (p != npos && p < before && (best == npos || p < best)) best = p;
    }
    return best;
}

// Tells whether the text just before position `at` is `word`. The length test comes first, as at -
// n would wrap round for a position near the start.
bool endsWith(const std::string& t, size_t at, const char* word) {
    const size_t n = strlen(word);
    return at >= n && t.compare(at - n, n, word) == 0;
}

// The places right after each comma-separated item of [from, end).
void listPlaces(const std::string& t, size_t from, size_t end, std::vector<size_t>* at) {
    size_t p = from;
    for (;;) {
        const size_t comma = t.find(',', p);
        const size_t itemEnd = comma == npos || comma >= end ? end : comma;
        // Stepping back over blanks puts the hint directly behind the table or its alias, not
        // behind the spacing.
        size_t e = itemEnd;
        while (e > p && t[e - 1] == ' ') --e;
        at->push_back(e);
        if (itemEnd == end) return;
        p = itemEnd + 1;
    }
}

// Carries the reason a text cannot be hinted out of the nested placement code. SQLSRVCmdLockHint
// catches it and raises QGRC_INVALIDSQL with the text.
struct HintError {
    std::string text;
};

// The places of the joined tables' hints, from the first " JOIN " at `join` up to `end`.
void joinPlaces(const std::string& t, size_t join, size_t end, bool forUpdate,
                std::vector<size_t>* at) {
    const std::string placeError = "bad join syntax - query(" + t + ")";
    for (size_t j = join; j != npos && j < end;) {
        // " JOIN " is six characters long, so j + 6 is the first character of the joined table.
        size_t next = t.find(" JOIN ", j + 6);
        if (next != npos && next >= end) next = npos;
        // A join's ON must come before the next join. Without this limit a join lacking its ON
        // would borrow the one of a later join and put its hint there.
        const size_t limit = next != npos ? next : end;
        size_t place;
        // A CROSS JOIN has no ON, so its table ends where the next join starts or where the table
        // part ends.
        if (!endsWith(t, j, " CROSS")) {
            place = t.find(" ON ", j + 6);
            if (place == npos || place >= limit) throw HintError{placeError};
        } else if (next == npos) {
            place = end;
        } else {
            // The next join starts at its qualifier: in "CROSS JOIN T2 FULL JOIN T3" the hint of
            // T2 goes before " FULL ". A bare JOIN has none, and the hint goes before the keyword
            // itself.
            place = firstQualifier(t, j + 5, next + 1);
            if (place == npos) {
                if (endsWith(t, next, " OUTER")) throw HintError{placeError};
                place = next;
            }
        }
        at->push_back(place);
        // An update lock is placed on the first joined table, and later joins stay as they are.
        if (forUpdate) return;
        j = next;
    }
}

// `t` with the hint written after its tables (see sqlsrv_driver.h); throws HintError.
std::string insertLockHint(const std::string& t, const std::string& hint, bool forUpdate) {
    // Inside the text the following blank or comma is already there, so the hint's own trailing
    // blank is dropped. The full hint is used at the end of the text and before FOR UPDATE.
    const std::string H = hint.substr(0, hint.size() - 1);  // without its trailing blank
    // These are first occurrences in the whole text, with no account taken of nesting. The search
    // is case sensitive and expects single blanks round the keywords.
    const size_t W = t.find(" WHERE "), J = t.find(" JOIN "), F = t.find(" FROM "),
                 O = t.find(" ORDER ");
    std::vector<size_t> at;
    std::string out = t;
    if (J != npos) {
        // A JOIN behind the WHERE, as in a nested SELECT, would be taken for a join of the outer
        // tables, so the text is refused.
        if ((W != npos && W < J) || (W == npos && O != npos && O < J)) {
            throw HintError{"bad join syntax cannot have JOIN keyword after WHERE/ORDER BY"};
        }
        const size_t end = W != npos ? W : (O != npos ? O : t.size());
        // The FROM list ends at the first join's qualifier. F + 5 is the blank that closes " FROM
        // ", where a following qualifier would begin.
        size_t start = firstQualifier(t, F != npos ? F + 5 : 0, J + 1);
        if (start == npos) {
            // OUTER before the first JOIN with no LEFT, RIGHT or FULL ahead of it would otherwise
            // be read as part of the FROM list.
            const size_t outer = t.find(" OUTER ");
            if (outer != npos && outer < J) {
                throw HintError{"bad join syntax cannot have unqualified OUTER clause"};
            }
            start = J;
        }
        if (F != npos && F + 6 <= start) listPlaces(t, F + 6, start, &at);
        // Any "WITH (" behind the first JOIN leaves all joined tables without a new hint, while
        // the tables of the FROM list still get theirs.
        if (t.find("WITH (", J + 6) == npos) joinPlaces(t, J, end, forUpdate, &at);
    } else if (W != npos || O != npos) {
        const size_t end = W != npos ? W : O;
        if (F != npos && F + 6 <= end) listPlaces(t, F + 6, end, &at);
    } else if (forUpdate) {
        const size_t f = t.find("FOR UPDATE");
        if (f == npos) {
            ZemoTrace("SQLSRVCmdInsertLockHint: did not find clause (FOR UPDATE)\n");
        } else {
            // The hint goes directly before the clause, and its trailing blank separates the two.
            // The blank already in front of FOR UPDATE stays, which gives two blanks before WITH.
            out.insert(f, hint);
        }
        return out;
    } else {
        // With no clause behind the tables, the end of the text is the end of the table. A SELECT
        // without FROM is left unchanged.
        if (F != npos) out += hint;
        return out;
    }
    // Places refer to the unhinted text, so insertion runs from the back. In "SELECT A FROM T1, T2
    // WHERE B=?" they are 16 and 20; writing at 16 first would push the second one 14 characters
    // on.
    std::sort(at.begin(), at.end());
    for (auto p = at.rbegin(); p != at.rend(); ++p) out.insert(*p, H);
    return out;
}

void dumpStatement(const char* when, const std::string& text) {
    if (zemoTraceLevel() > 14) ZemoTrace("SQLSRVCmdDumpSqlStmt %s: [%s]\n", when, text.c_str());
}

// Rewrites the buffer in place. A hinted text replaces the content, any other stays, and in both
// cases the buffer is left terminated with its position at 0 for the next reader.
const char* SQLSRVCmdLockHint(DbCmd* c, SmartBuf* buffer) {
    DbDrv* drv = driverOf(c->hDB);
    const bool updlock = drv && drv->bInsertWithUpdlock;
    const bool nolock = drv && drv->bReadUncommitted;
    const int32_t n = SmartBuf_DataLen(buffer);
    SmartBuf_SetPos(buffer, n);
    const unsigned char* p = SmartBuf_Ptr(buffer);
    // Cut at the first zero byte, so that a terminator counted in the data length does not end up
    // in the middle of the rewritten text.
    const std::string text = p && n > 0 ? std::string(reinterpret_cast<const char*>(p),
                                                      strnlen(reinterpret_cast<const char*>(p),
                                                              size_t(n)))
                                         : std::string();
    const char* hint = nullptr;
    bool forUpdate = false;
    // Every text is dumped before and after, hinted or not.
    dumpStatement("before", text);
    // Matches capitals at the very start, so a text that begins with a blank or in lower case gets
    // no hint.
    if (text.compare(0, 6, "SELECT") == 0) {
        if (text.find("FOR UPDATE") == npos) {
            // NOLOCK has precedence; READPAST is used when uncommitted reads are off or no driver
            // entry is found. A FOR UPDATE text without the update lock option falls through with
            // no hint.
            hint = nolock ? " WITH (NOLOCK) " : " WITH (READPAST) ";
        } else if (updlock) {
            hint = " WITH (UPDLOCK) ";
            forUpdate = true;
        }
    }
    std::string rewritten = text;
    if (hint) {
        try {
            rewritten = insertLockHint(text, hint, forUpdate);
        } catch (const HintError& e) {
            raise(c, QGRC_INVALIDSQL, ("SQLSRVCmdInsertLockHint: error - " + e.text).c_str());
        } catch (const std::bad_alloc&) {
            ZemoTrace("SQLSRVCmdInsertLockHint: malloc(nSqlBufferLen(%d)) failed\n", int(n));
            // Running out of memory costs the hint, not the statement, which goes on with its own
            // text.
            rewritten = text;
        }
        SmartBuf_Init(buffer);
        SmartBuf_PutBytes(buffer, rewritten.data(), int32_t(rewritten.size()));
    }
    dumpStatement("after", rewritten);
    SmartBuf_Terminate(buffer);
    SmartBuf_SetPos(buffer, 0);
    return nullptr;
}

// ---- parameters ------------------------------------------------------------------------------
SQLSMALLINT SQLSRVExtType(int32_t type, int16_t scale) {
    // Both character types share one SQL type, which lets sqlsrvParameter handle them in a single
    // case.
    if (type == SQLTYPE_CHAR || type == SQLTYPE_VARCHAR) return SQL_CHAR;
    if (type == SQLTYPE_WCHAR) return SQL_WCHAR;
    return ODBCExtType(type, scale);
}

void SQLSRVUTF16ConvError(int result, const OdbcVar& v, int index, int sqlType, int32_t source,
                          int32_t target) {
    switch (result) {
        // The value ends inside a character. This case returns early, without the dump of the
        // source that the others get.
        case UTF_SOURCE_EXHAUSTED:
            ZemoTrace("SQLSRVUTF16ConvError sourceExhausted. Increase KALVO Field length(%d) for "
                      "type NCHAR(SQL_WCHAR)\n", int(v.length));
            return;
        case UTF_TARGET_FULL: ZemoTrace("SQLSRVUTF16ConvError targetExhausted.\n"); break;
        default: ZemoTrace("SQLSRVUTF16ConvError sourceIllegal.\n"); break;
    }
    if (zemoTraceLevel() > 0) {
        // The length is given with the text because a record field has no terminator.
        ZemoTrace("SQLSRVUTF16ConvError: parameter %d, SQL type %d, source [%.*s] (%d bytes), "
                  "target of %d units\n", index, sqlType, int(source),
                  static_cast<const char*>(v.data), int(source), int(target));
    }
}

// The kept length of a text: without its trailing blanks, at least one character.
int32_t keptLength(const char* value, int32_t n) {
    while (n > 1 && value[n - 1] == ' ') --n;
    return n;
}

// Fills in how one value is bound and answers true, or answers false for the types it has no case
// for. The value itself is not changed: trimmed, converted and date values go out from v.buf.
bool sqlsrvParameter(DbCmd* c, DbSqlda* in, OdbcVar& v, OdbcParam& p) {
    auto* value = static_cast<char*>(v.data);
    const bool removePad = (c->flags & ODBC_REMOVEPAD) != 0;
    // A LIKE shortens the value just as padding removal does, but the bytes behind it are cleared
    // under padding removal alone.
    const bool trim = removePad || (c->flags & ODBC_LIKE) != 0;
    switch (p.sqlType) {
        case SQL_CHAR: {
            p.cType = SQL_C_CHAR;
            if (!p.null && value && v.length > 0 && trim) {
                odbcBindBuffer(v);
                memcpy(v.buf, value, size_t(v.length));
                v.buf[v.length] = '\0';
                // For "abc" in a field of ten, n is 3 and the seven blanks are overwritten with
                // zeros. A field of blanks keeps one, so the length never drops to 0.
                const int32_t n = keptLength(v.buf, v.length);
                if (removePad) memset(v.buf + n, 0, size_t(v.length - n));
                p.target = v.buf;
                v.paramLength = n;
                p.columnSize = SQLULEN(n);
                p.bufferLength = n;
            } else {
                // An untrimmed value is bound where it lies in the record, so that memory must
                // still be valid when the statement runs. The column size is at least 1, even for
                // an empty or null value.
                p.target = value;
                p.columnSize = SQLULEN(v.length > 0 ? v.length : 1);
                if (!p.null) {
                    v.paramLength = v.length > 0 ? v.length : 0;
                    p.bufferLength = v.paramLength;
                }
            }
            return true;
        }
        case SQL_DATE:
            // The date is prepared as text in v.buf, so the SQL type is changed along with the C
            // type; 10 is the length of YYYY-MM-DD.
            odbcDateParameter(v, p.null);
            p.sqlType = SQL_CHAR;
            p.cType = SQL_C_CHAR;
            p.target = v.buf;
            p.columnSize = 10;
            return true;
        case SQL_WCHAR: {
            odbcBindBuffer(v);
            p.cType = SQL_C_WCHAR;
            p.target = v.buf;
            p.columnSize = SQLULEN(v.length > 0 ? v.length : 1);
            if (p.null) return true;
            int32_t n = value && v.length > 0 ? v.length : 0;
            // Trimming before conversion is sound because a blank byte is never part of a longer
            // UTF-8 character.
            if (n > 0 && trim) n = keptLength(value, n);
            size_t bytes = 0;
            if (n > 0) {
                const auto* src = reinterpret_cast<const unsigned char*>(value);
                auto* start = reinterpret_cast<uint16_t*>(v.buf);
                uint16_t* dst = start;
                // A target of v.length units is enough: one to three bytes of UTF-8 give one unit
                // and four give two, so there are never more units than bytes.
                const int r = utf8ToUtf16(&src, src + n, &dst, start + v.length, false);
                if (r != UTF_OK) {
                    // The marker number comes from the variable's place in the array, so v must be
                    // an element of this descriptor and not a copy.
                    const int index = int(&v - odbcSqlda(in)->vars) + 1;
                    SQLSRVUTF16ConvError(r, v, index, SQL_WCHAR, n, v.length);
                    char text[160];
                    snprintf(text, sizeof text,
                             "SQLSRVCmdIBindAux: Failed to convert UTF8 to UTF16. Table %s",
                             tableOf(c));
                    raise(c, QGRC_UTFCONV, text);
                }
                bytes = size_t(dst - start) * 2;
            }
            v.paramLength = SQLLEN(bytes);
            p.bufferLength = SQLLEN(bytes);
            // The size is counted in units with padding removal and in bytes without it. One
            // two-byte character becomes one unit: size 1 in the first case, 2 in the second, with
            // a length of 2 bytes in both.
            const size_t precision = removePad ? bytes / 2 : bytes;
            p.columnSize = SQLULEN(precision > 0 ? precision : 1);
            return true;
        }
        default: return false;
    }
}

void SQLSRVCmdIBindAux(DbCmd* c, DbSqlda* in, int32_t offset, int32_t leftOut) {
    odbcBindParameters(c, in, offset, leftOut, SQLSRVExtType, sqlsrvParameter);
}

void* SQLSRVCmdIBindAuxSlot(DbCmd* c, void* sqlda, int32_t offset, int32_t leftOut) {
    SQLSRVCmdIBindAux(c, static_cast<DbSqlda*>(sqlda), offset, leftOut);
    return nullptr;
}

// ---- columns ---------------------------------------------------------------------------------
constexpr int16_t kWide = 3;  // special form: a column delivered as UTF-16

bool isText(int16_t type) {
    return type == SQLTYPE_CHAR || type == SQLTYPE_VARCHAR || type == SQLTYPE_WCHAR;
}

void sqlsrvColumn(DbCmd* c, DbSqlda* out, OdbcVar& v, const OdbcColumn& column,
                  OdbcColumnBind& b) {
    // With null handling on, a character variable that returned nothing gets an indicator that
    // tells a nullable column (-1) from one that is not (-2).
    if ((v.type == SQLTYPE_CHAR || v.type == SQLTYPE_VARCHAR) && v.returned == 0 &&
        c->hDB->odbcHandleNull && v.ind) {
        *v.ind = column.nullable == SQL_NULLABLE ? -1 : -2;
    }
    const bool national = column.sqlType == SQL_WCHAR || column.sqlType == SQL_WVARCHAR ||
                          column.sqlType == SQL_WLONGVARCHAR;
    if (!national || !isText(v.type)) {
        // A number or date read from a national column comes as text.
        OdbcColumn asText = column;
        // A copy is changed, because the column description is passed as constant.
        if (national) asText.sqlType = SQL_VARCHAR;
        odbcBaseColumn(c, out, v, asText, b);
        return;
    }
    // UTF-16 into the text buffer; a value longer than its field is cut at fetch, so there is
    // no size check.
    odbcBindBuffer(v);
    // The mark makes restoreText convert this buffer from UTF-16 at fetch; without it the raw
    // bytes would be copied into the field.
    v.special = kWide;
    b.cType = SQL_C_WCHAR;
    b.target = v.buf;
    // A field of 10 gets 22 bytes, ten units and a terminator. That suffices, as a field of ten
    // bytes holds at most ten UTF-8 characters of one unit each.
    b.length = std::min<SQLLEN>(2 * SQLLEN(v.length > 0 ? v.length : 0) + 2, v.bufSize);
}

void* SQLSRVCmdOBindAUX(DbCmd* c, int32_t) {
    if (c->outSqlda) odbcBindColumns(c, c->outSqlda, sqlsrvColumn);
    return nullptr;
}

// ---- fetched rows ----------------------------------------------------------------------------
[[noreturn]] void wideFailure(DbCmd* c, const OdbcVar& v) {
    char text[200];
    snprintf(text, sizeof text,
             "SQLSRVRestoreFetchData: Failed to convert UTF-16 to UTF-8. Table %s Column %.*s",
             tableOf(c), int(v.nameLength), v.name);
    raise(c, QGRC_UTFCONV, text);
}

void restoreWide(DbCmd* c, OdbcVar& v, char* field, int32_t L) {
    // Only what the buffer holds is read: the driver's length may be the whole value's.
    const SQLLEN room = v.bufSize > 2 ? v.bufSize - 2 : 0;
    // Two bytes of the buffer belong to the terminator. A returned length above the rest means
    // that the value was cut.
    const bool cut = v.returned > room;
    const size_t units = size_t(cut ? room : v.returned) / 2;
    const auto* src = reinterpret_cast<const uint16_t*>(v.buf);
    auto* dst = reinterpret_cast<unsigned char*>(field);
    const int r = utf16ToUtf8(&src, src + units, &dst, dst + L, false);
    // A cut may fall between the two halves of a surrogate pair, so an unfinished last character
    // is accepted then. In a value that arrived whole it is an error, and an illegal unit is an
    // error in either case.
    if (r == UTF_ILLEGAL || (r == UTF_SOURCE_EXHAUSTED && !cut)) wideFailure(c, v);
    // What fitted stays in the field, and the rest of it holds the blanks written by restoreText.
    if (r == UTF_TARGET_FULL || cut) {
        ZemoTrace("SQLSRVRestoreFetchData: Data truncated in UTF-16 to UTF-8 conversion\n");
        ZemoTrace("Check field sizes in filedefs:- table %s, column %.*s\n", tableOf(c),
                  int(v.nameLength), v.name);
    }
}

void restoreText(DbCmd* c, OdbcVar& v) {
    auto* field = static_cast<char*>(v.data);
    const int32_t L = v.length;
    if (!field || L <= 0) return;
    const char* T = v.buf ? v.buf : "";
    // Handled before the blank fill, because the date routine is given the field and its length
    // and writes the result itself.
    if (v.special == 2) {
        odbcRestoreDateText(field, L, T, odbcFetchedLength(v));
        return;
    }
    // Blanks first, so a short value is padded and a null or empty one leaves a blank field.
    memset(field, ' ', size_t(L));
    // Covers both a null, whose length is negative, and an empty value: each sets the indicator to
    // -1.
    if (v.returned < 1) {
        *v.ind = -1;
    } else if (v.special == kWide) {
        restoreWide(c, v, field, L);
    } else {
        const size_t R = odbcFetchedLength(v);
        // Bounded by both lengths: a longer value is cut at the field's end and a shorter one does
        // not read past its own.
        memcpy(field, T, std::min(R, size_t(L)));
    }
}

void restoreVariable(DbCmd* c, int column, OdbcVar& v) {
    if (zemoTraceLevel() > 0) {
        ZemoTrace("SQLSRVRestoreFetchData: Col %d [%.*s], Type %d, SpclType %d\n", column,
                  int(v.nameLength), v.name, int(v.type), int(v.special));
    }
    if (isText(v.type)) {
        restoreText(c, v);
    } else {
        // Types other than text use the conversion shared with the ODBC base.
        odbcRestoreVar(odbcCmd(c)->hstmt, column, v);
    }
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it; the row walk is shared, and
// restoreVariable is handed in for the single variables.
void SQLSRVRestoreFetchData(DbCmd* c, DbSqlda* s) {
    odbcRestoreRow(c, s, "SQLSRVRestoreFetchData - Entry", "SQLSRVRestoreFetchData - Exit",
                   restoreVariable);
}

namespace {

// Puts this variant's functions into the slots it overrides. A slot's signature must match, which
// is why SQLSRVCmdIBindAuxSlot wraps the binding with an untyped descriptor.
void fillSqlSrv(OdbcVariant& v) {
    zemoSetSlot<DBAPI_Cmd>(v.api, SQLSRVCmd);
    zemoSetSlot<DBAPI_Sqlda>(v.api, SQLSRVSqlda);
    zemoSetSlot<DBAPI_SetCursorType>(v.api, SQLSRVSetCursorType);
    zemoSetSlot<DBAPI_TranslateError>(v.api, SQLSRVTranslateError);
    zemoSetSlot<DBAPI_SetLockTimeOut>(v.api, SQLSRVSetLockTimeOut);
    zemoSetSlot<DBCMD_LockHint>(v.cmd, SQLSRVCmdLockHint);
    zemoSetSlot<DBCMD_OBindAux>(v.cmd, SQLSRVCmdOBindAUX);
    zemoSetSlot<DBCMD_IBindAux>(v.cmd, SQLSRVCmdIBindAuxSlot);
    zemoSetSlot<DBCMD_RestoreFetchData>(v.cmd, SQLSRVRestoreFetchData);
}

}  // namespace

// Each successful call needs its own SQLSRVExitClass on the same thread, as a repeated declaration
// adds a reference to the same class.
ZemoClass SQLSRVClass() { return odbcDeclareVariant(tSqlSrv, fillSqlSrv); }
void SQLSRVExitClass() { odbcExitVariant(tSqlSrv); }
