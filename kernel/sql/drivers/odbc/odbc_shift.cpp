// The ODBC key shift: one statement text carrying the DELETE of a shift up and the renumbering
// UPDATE, run as a loop of single-row UPDATEs (odbc_driver.h).
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbapi_text.h"
#include "kernel/sql/drivers/seq_shift.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

using seqshift::quoted;

// Runs the stored DELETE of an up shift on a command of its own, so the renumbering UPDATE
// prepared on the shift's statement is left alone. The DELETE takes all of the shift's inputs from
// marker 1 on. Finding nothing to delete (SQL_NO_DATA) counts as success.
int32_t ODBCCmdExecShiftDelete(OdbcCmd* shift) {
    DbCmd* c = &shift->base;
    DbCmd* del = dbApiCmd(c->hDB);
    if (!del) {
        ZemoTrace("ODBCCmdExecShiftDelete: ODBCCmd Failed.\n");
        // Thrown statuses are negative here: an error code goes as it is, a positive result is
        // negated.
        ZemoXcptThrow(-1);
    }
    if (c->inSqlda) dbApiCmdIBindAux(del, c->inSqlda, 0, 0);
    const SQLRETURN rc = odbc::SQLExecDirect(
        odbcCmd(del)->hstmt, reinterpret_cast<SQLCHAR*>(shift->shiftDelete), SQL_NTS);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) {
        ZemoTrace("ODBCCmdExecShiftDelete: OdbcExecDirect Failed.\n");
        ZemoXcptThrow(rc < 0 ? rc : -rc);
    }
    odbc::SQLFreeStmt(odbcCmd(del)->hstmt, SQL_CLOSE);
    return rc;
}

}  // namespace

// Writes the shift's text when the context is parsing; otherwise no text is written and
// dbApiSqlWhere still runs for the leading keys, twice for an up move and once for a down move. A
// negative n moves numbers up the list, towards lower values.
void ODBCSqlShift(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    TabCursor* tab = ctx ? qgSqlTab(ctx) : nullptr;
    if (!tab) ZemoXcptThrow(QGRC_AFXERROR);
    const int k = qgSqlTabNKeys(tab);
    ColCursor* seq = qgSqlTabCol(tab, int16_t(k - 1));
    if (!seq) ZemoXcptThrow(QGRC_AFXERROR);
    const char* column = qgSqlColName(seq);
    const int32_t n = seqshift::signedMove(qgSqlSeqN(ctx));
    const int32_t p = qgSqlSeqPos(ctx);
    const int width = qgSqlSeqL(ctx);
    const bool text = qgSqlIsParseStm(ctx) != 0;
    if (n < 0) {
        if (text) {
            dbApiSqlDelete(h);
            qgSqlText(ctx, k >= 2 ? " AND " : " WHERE ");
            qgSqlText(ctx, column);
            qgSqlText(ctx, " BETWEEN ");
            quoted(ctx, qgSqlSeqPad(p, width));
            qgSqlText(ctx, " AND ");
            // The DELETE covers the numbers the moved rows will take. With p=5 and n=-2 the range
            // is 5 to 6, and the first row moved is 7, which becomes 5.
            quoted(ctx, qgSqlSeqPad(p - n - 1, width));
            SmartBuf_Terminate(ctx->textBuf);
            const std::string_view d(qgSqlTextOf(ctx), size_t(qgSqlTextLen(ctx)));
            // The DELETE was built in the same buffer that receives the whole statement, so it
            // must be copied out before SmartBuf_Init starts that buffer again.
            char* copy = static_cast<char*>(ZemoAllocMem(d.size() + 1));
            memcpy(copy, d.data(), d.size());
            copy[d.size()] = '\0';
            SmartBuf_Init(ctx->textBuf);
            qgSqlText(ctx, "SHIFTU ");
            qgSqlText(ctx, copy);
            qgSqlText(ctx, " ESHIFT ");
            ZemoFreeMem(&copy);
        } else if (k >= 2) {
            dbApiSqlWhere(h);
        }
    } else if (text) {
        qgSqlText(ctx, "SHIFTD ESHIFT ");
    }
    if (text) {
        qgSqlText(ctx, "UPDATE ");
        qgSqlText(ctx, qgSqlTabName(tab));
        qgSqlText(ctx, " SET ");
        qgSqlText(ctx, column);
        // This is marker 1, the new number; the old number is the last marker, after those of the
        // leading keys. ODBCCmdExecShift binds by these positions.
        qgSqlText(ctx, "=? ");
    }
    if (k >= 2) {
        dbApiSqlWhere(h);
        if (text) qgSqlText(ctx, " AND ");
    } else if (text) {
        qgSqlText(ctx, " WHERE ");
    }
    if (text) {
        qgSqlText(ctx, column);
        qgSqlText(ctx, "=?");
    }
}

// Renumbers one row per execution and stops at the first number without a row.
int32_t ODBCCmdExecShift(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    PrmCB* prm = odbcPrmOf(c);
    if (!prm) ZemoXcptThrow(QGRC_AFXERROR);
    const int32_t p = int16_t(qgPrmCbSeqPos(prm));
    const int32_t n = seqshift::signedMove(qgPrmCbSeqN(prm));
    const int width = qgPrmCbSeqL(prm);
    const int32_t m = int16_t(qgPrmCbSeqM(prm));
    if (width < 1 || width > 5) ZemoXcptThrow(QGRC_SEQKEY);
    char oldValue[128] = "";
    char newValue[128] = "";
    SQLLEN oldLength = width, newLength = width;
    const bool up = n < 0;
    // The target numbers must be free before the first UPDATE runs.
    if (up) ODBCCmdExecShiftDelete(o);
    const int32_t inputs = c->inSqlda ? c->inSqlda->count : 0;
    if (c->inSqlda) dbApiCmdIBindAux(c, c->inSqlda, 1, up && inputs > 0 ? 1 : 0);
    // Three inputs on an up move leave two bound, at markers 2 and 3, so the old number is marker
    // 4.
    const int32_t bound = up && inputs > 0 ? inputs - 1 : inputs;
    // Both buffers are bound once and read again by the driver at each SQLExecute, so the loop
    // just rewrites them in place.
    SQLRETURN rc = odbc::SQLBindParameter(o->hstmt, SQLUSMALLINT(bound + 2), SQL_PARAM_INPUT,
                                          SQL_C_CHAR, SQL_CHAR, SQLULEN(width), 0, oldValue,
                                          width, &oldLength);
    if (rc != SQL_SUCCESS) odbcRaise(c->hDB, c, rc);
    rc = odbc::SQLBindParameter(o->hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR,
                                SQLULEN(width), 0, newValue, width, &newLength);
    if (rc != SQL_SUCCESS) odbcRaise(c->hDB, c, rc);
    char format[8];
    snprintf(format, sizeof format, "%%0%dd", width);
    // The order lets each row move into a number already vacated. For p=5, n=-2 the moves are 7 to
    // 5, 8 to 6, 9 to 7; for p=5, n=2, m=12 they are 10 to 12, 9 to 11, 8 to 10.
    int32_t t = up ? p - n : m - n;
    const int32_t step = up ? 1 : -1;
    SQLRETURN last = SQL_SUCCESS;
    for (;;) {
        snprintf(oldValue, sizeof oldValue, format, int(t));
        snprintf(newValue, sizeof newValue, format, int(t + n));
        bool noRow = false;
        // An up move ends here when the number outgrows its field: width 2 and t=100 give three
        // digits.
        if (up && int(strlen(oldValue)) > width) {
            noRow = true;
        } else if (!up && t < 0) {
            noRow = true;
        } else {
            last = odbc::SQLExecute(o->hstmt);
            if (last < 0 || (last > 1 && last != SQL_NO_DATA)) {
                ZemoTrace("OdbcExecute: Failed.\n");
                odbcRaise(c->hDB, c, last);
            }
            if (last == SQL_NO_DATA) {
                noRow = true;
            } else {
                ZemoTrace("SQLExecute: OK.\n");
                SQLLEN rows = 0;
                odbc::SQLRowCount(o->hstmt, &rows);
                // A success that touched no row ends the loop just like SQL_NO_DATA.
                if (rows == 0) {
                    noRow = true;
                } else {
                    c->flags &= ~ODBC_EOD;
                }
            }
        }
        if (noRow) {
            ZemoTrace("OdbcExecute: OK - NO DATA FOUND.\n");
            c->flags |= ODBC_EOD;
            o->positioned = 0;
            break;
        }
        // Tested after the update, so the row at p is moved too.
        if (!up && t <= p) break;
        t += step;
    }
    c->flags |= ODBC_EXEC;
    o->rowResult = 1;
    return last;
}
