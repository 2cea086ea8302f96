// ODBC statements: creation and cursor names, preparation, execution and fetch, cursor close,
// and the links between a locking cursor and its positioned statements (odbc_driver.h).
#include <stdio.h>
#include <string.h>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbapi_text.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Implements the life of an ODBC statement: creation with a cursor name, parsing, execution,
// fetching, reset and release. Parsing sorts the text into a kind, which decides later how
// execution runs it. The flags of the command record how far it has come, and nearly every step
// tests or changes them. A positioned statement finds its cursor by name in the connection's
// command queue, and the two then point at each other, so closing, freeing or deleting either one
// has to respect that link. Failures and the end of the rows leave as exceptions.
char* copyText(const char* text, size_t n) {
    char* p = static_cast<char*>(ZemoAllocMem(n + 1));
    memcpy(p, text, n);
    p[n] = '\0';
    return p;
}

OdbcCmd* cmdOfItem(SmartQItem* i) { return static_cast<OdbcCmd*>(SmartQ_ItemData(i)); }

// ---- links ---------------------------------------------------------------------------------
void ODBCCmdResetLinks(OdbcCmd* cursor, OdbcCmd* exception) {
    // Detaches the positioned statements that name this cursor, except the one passed as
    // exception, which ODBCCmdLink is about to attach. A cursor that is not executed is left
    // alone.
    DbCmd* c = &cursor->base;
    if (!(c->flags & ODBC_EXEC)) return;
    SmartQ* q = c->hDB->cmdQ;
    SmartQItem* i = SmartQ_First(q);
    while (i) {
        // The successor is read first because the item may move to the back. A moved item can be
        // visited again, but its linkedName is empty by then, so the loop ends.
        SmartQItem* next = SmartQ_Next(q, i);
        OdbcCmd* o = cmdOfItem(i);
        if (o != cursor && o != exception && o->linkedName[0] &&
            strcmp(o->linkedName, cursor->cursorName) == 0) {
            // The back pointer is cleared only if it still points here; the cursor may since have
            // been linked to another statement.
            if (o->linked && o->linked->linked == o) o->linked->linked = nullptr;
            o->linked = nullptr;
            o->linkedName[0] = '\0';
            if (i->link) SmartQ_ItemUnlink(i, 1);
            SmartQ_ItemToBack(i);
        }
        i = next;
    }
}

// Finds the cursor by the name that ODBCGetStmtType stored and links both ways. Older statements
// on that cursor are detached first, so one cursor has one partner. If no name matches, nothing
// changes and no error is raised.
void ODBCCmdLink(OdbcCmd* positioned) {
    SmartQ* q = positioned->base.hDB->cmdQ;
    for (SmartQItem* i = SmartQ_First(q); i; i = SmartQ_Next(q, i)) {
        OdbcCmd* o = cmdOfItem(i);
        if (o == positioned || strcmp(o->cursorName, positioned->linkedName) != 0) continue;
        ODBCCmdResetLinks(o, positioned);
        positioned->linked = o;
        o->linked = positioned;
        ZemoTrace("ODBCCmdLink : Link made.\n");
        return;
    }
}

// Whether a statement of the queue is a positioned statement on `cursor`.
bool hasPositioned(OdbcCmd* cursor) {
    SmartQ* q = cursor->base.hDB->cmdQ;
    for (SmartQItem* i = SmartQ_First(q); i; i = SmartQ_Next(q, i)) {
        OdbcCmd* o = cmdOfItem(i);
        if (o != cursor && o->linkedName[0] && strcmp(o->linkedName, cursor->cursorName) == 0) {
            return true;
        }
    }
    return false;
}

// The names are compared as well as the pointer, so a partner whose cursor name no longer matches
// does not count as linked.
int16_t ODBCLinked(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    return o->linked && strcmp(o->linked->cursorName, o->linkedName) == 0 ? 1 : 0;
}

// ---- statement kinds -----------------------------------------------------------------------
// The kind of `text`; *start is where the prepared text starts, *cut where it ends (or -1).
int16_t ODBCGetStmtType(OdbcCmd* o, const char* text, size_t* start, long* cut) {
    *start = 0;
    *cut = -1;
    if (!text || !text[0]) return 0;
    const bool up = strncmp(text, "SHIFTU", 6) == 0;
    if (up || strncmp(text, "SHIFTD", 6) == 0) {
        const char* end = strstr(text, "ESHIFT");
        // Seven is the length of ESHIFT plus one separator. In "SHIFTU DELETE x ESHIFT UPDATE y"
        // the marker is at 16, so the prepared text starts at 23 with "UPDATE y".
        if (!end) return ODBC_KIND_NORMAL;
        *start = size_t(end - text) + 7;
        if (up) {
            ZemoFreeMem(&o->shiftDelete);
            // Skips "SHIFTU" and its separator, but never past the marker. In the same example
            // characters 7 to 15 are kept, "DELETE x " with its trailing blank; "SHIFTUESHIFT"
            // gives an empty text.
            const size_t from = 7 < size_t(end - text) ? 7 : size_t(end - text);
            o->shiftDelete = copyText(text + from, size_t(end - text) - from);
        }
        return up ? ODBC_KIND_SHIFTUP : ODBC_KIND_SHIFTDOWN;
    }
    if (const char* cur = strstr(text, "CURRENT OF")) {
        const char* name = cur + 10;
        while (*name == ' ') ++name;
        // The name ends at a blank or semicolon: "WHERE CURRENT OF c0x55;" stores "c0x55". This is
        // a side effect on the statement that ODBCCmdLink and hasPositioned depend on.
        snprintf(o->linkedName, sizeof o->linkedName, "%.*s", int(strcspn(name, " ;")), name);
        return ODBC_KIND_POSITIONED;
    }
    DbDrv* drv = o->base.hDB->dbCb ? o->base.hDB->dbCb->pDrv : nullptr;
    // The value -1 is what CanUseSelForUpdate gives when the clause is not to be sent. "SELECT a
    // FROM t FOR UPDATE OF a" gives a cut of 15. The blank after UPDATE is part of the match.
    if (drv && drv->nSelectForUpdate == -1) {
        if (const char* f = strstr(text, " FOR UPDATE ")) {
            *cut = long(f - text);
            return ODBC_KIND_CUTFORUPDATE;
        }
    }
    return ODBC_KIND_NORMAL;
}

// ---- creation ------------------------------------------------------------------------------
int16_t cmdVInit(void* o, const void*) {
    static_cast<OdbcCmd*>(o)->base.flags = 0;
    return 1;
}
// Clears pointers to this statement held by others in the queue before its memory goes away, then
// frees what it owns.
int16_t cmdVDel(void* obj) {
    OdbcCmd* o = static_cast<OdbcCmd*>(obj);
    DbApi* h = o->base.hDB;
    if (h && h->cmdQ) {
        for (SmartQItem* i = SmartQ_First(h->cmdQ); i; i = SmartQ_Next(h->cmdQ, i)) {
            OdbcCmd* other = cmdOfItem(i);
            if (other != o && other->linked == o) other->linked = nullptr;
        }
    }
    // The handle is freed only while the connection handle exists, because disconnecting in ODBC
    // releases the statements below it.
    if (o->hstmt && h && odbcApi(h)->dbc) odbc::SQLFreeHandle(SQL_HANDLE_STMT, o->hstmt);
    o->hstmt = nullptr;
    ZemoFreeMem(&o->shiftDelete);
    ZemoFreeMem(&o->prepared);
    return 1;
}
size_t cmdVSizeOf(const void*) { return sizeof(OdbcCmd); }
ZemoClass cmdVClassOf(void*) { return odbcCmdClass(); }

// ---- execution -----------------------------------------------------------------------------
void ibind(DbCmd* c) {
    if (c->inSqlda) dbApiCmdIBindAux(c, c->inSqlda, 0, 0);
}

// Does not return: the end of the rows reaches the caller as a thrown QGRC_NODATA.
[[noreturn]] void noData(OdbcCmd* o) {
    qgDbMgrSetError(QGRC_NODATA, "", o->base.hDB->dbCb);
    ZemoXcptThrow(QGRC_NODATA);
}

// Positions on row 1 of the current rowset and leaves its lock state unchanged. Any code but
// SQL_SUCCESS raises, a warning included.
void ODBCLockCurrentRow(OdbcCmd* o) {
    const SQLRETURN rc = odbc::SQLSetPos(o->hstmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    if (rc != SQL_SUCCESS) odbcRaise(o->base.hDB, &o->base, rc);
}

// The three outcomes of a fetch (the first one's of ExecFetch with `first`).
int32_t fetchRow(OdbcCmd* o, bool first) {
    DbCmd* c = &o->base;
    const SQLRETURN rc = odbc::SQLFetch(o->hstmt);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        o->positioned = 1;
        o->rowResult = 1;
        // The two flags exclude each other: a row sets ODBC_FETCH and clears ODBC_EOD, and running
        // out of rows does the opposite.
        c->flags = (c->flags | ODBC_FETCH) & ~ODBC_EOD;
        if (first && o->lockAfterFetch) ODBCLockCurrentRow(o);
        dbApiCmdlRestoreFetchData(c, c->outSqlda);
        if (first) dbApiTouchCmd(c);
        // ExecFetch sets the counter to 0, so its first row returns 1 and each later fetch one
        // more.
        return ++o->rowNumber;
    }
    if (rc == SQL_NO_DATA) {
        o->positioned = 0;
        o->rowResult = 0;
        c->flags = (c->flags & ~ODBC_FETCH) | ODBC_EOD;
        noData(o);
    }
    // Neither a row nor the end: ODBC_EOD is left as it was, and odbcRaise throws.
    c->flags &= ~ODBC_FETCH;
    odbcRaise(c->hDB, c, rc);
}

int64_t ODBCCmdExecFetch(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    o->rowResult = 0;
    // ODBC refuses to execute a handle whose cursor is still open, so the previous run is closed
    // first.
    ODBCCmdResetX(c);
    ibind(c);
    const SQLRETURN rc = odbc::SQLExecute(o->hstmt);
    // Codes 0 and 1 are successes. SQL_NO_DATA passes too and is left for the fetch below to
    // report. Other positive codes, such as SQL_NEED_DATA, count as failures.
    if (rc > 1 && rc != SQL_NO_DATA) {
        c->flags &= ~ODBC_EXEC;
        ZemoTrace("OdbcExecute: Failed hstmt %p.\n", o->hstmt);
        odbcRaise(c->hDB, c, rc);
    }
    if (rc < 0) {
        c->flags &= ~ODBC_EXEC;
        ZemoTrace("OdbcExecute: Failed hstmt %p.\n", o->hstmt);
        odbcRaise(c->hDB, c, rc);
    }
    if (c->outSqlda) dbApiCmdOBindAux(c, 0);
    c->flags |= ODBC_EXEC;
    o->rowNumber = 0;
    return fetchRow(o, true);
}

int32_t ODBCCmdFetch(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    DbSqlda* out = c->outSqlda;
    // A fetch needs an executed statement and a bound first output column. A commit or rollback
    // can clear ODBC_EXEC through ODBCCmdResetCmdFlag, so a fetch after it may end here with
    // QGRC_CSRLOSTCUR.
    const bool lost = !(c->flags & ODBC_EXEC) || !out || out->count == 0 ||
                      !odbcSqlda(out)->vars[0].ind;
    if (lost) {
        ZemoTrace("THROWING QGRC_CSRLOSTCUR, hstmt:%p, Stat:%x\n", o->hstmt, unsigned(c->flags));
        qgDbMgrSetError(QGRC_CSRLOSTCUR, "the cursor is not open", c->hDB->dbCb);
        ZemoXcptThrow(QGRC_CSRLOSTCUR);
    }
    return fetchRow(o, false);
}

// Moves the linked cursor onto its next row before a positioned statement runs.
void prefetchLinked(OdbcCmd* o) {
    OdbcCmd* cursor = o->linked;
    DbCmd* cc = &cursor->base;
    // An executed cursor just advances by one row; one that is not executed is run from the start
    // and stops on its first row.
    if (cc->flags & ODBC_EXEC) {
        const SQLRETURN rc = odbc::SQLFetch(cursor->hstmt);
        if (rc == SQL_NO_DATA) {
            cc->flags = (cc->flags & ~ODBC_FETCH) | ODBC_EOD;
            cursor->rowResult = 0;
            o->positioned = 0;
            noData(o);
        }
        // A row with a warning is a row: only a failure stops the statement.
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            ZemoTrace("Failed Prefetch for hstmt %p\n", cursor->hstmt);
            odbcRaise(cc->hDB, cc, rc);
        }
        // The record is not converted: the positioned statement binds its values from it.
        cc->flags |= ODBC_FETCH;
        ++cursor->rowNumber;
    } else {
        try {
            ODBCCmdExecFetch(cc);
        } catch (...) {
            // The positioned flag is dropped only if the cursor ran out of rows; other failures
            // pass through with it unchanged.
            if (cc->flags & ODBC_EOD) o->positioned = 0;
            throw;
        }
    }
    ZemoTrace("Success prefetch on hstmt %p.\n", cursor->hstmt);
    cc->flags &= ~ODBC_EOD;
}

int64_t normalExec(OdbcCmd* o) {
    DbCmd* c = &o->base;
    // ODBCCmdExec clears the cursor's positioned flag after each linked positioned statement. A
    // second one without a fetch in between therefore moves the cursor on first, so it does not
    // hit the same row again.
    if (o->linked && o->linked->positioned == 0) prefetchLinked(o);
    ibind(c);
    SQLRETURN rc = odbc::SQLExecute(o->hstmt);
    if (rc < 0 || (rc > 1 && rc != SQL_NO_DATA)) {
        c->flags &= ~ODBC_EXEC;
        odbcRaise(c->hDB, c, rc);
    }
    if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && !(c->flags & ODBC_SELECT)) {
        // Some drivers answer success where nothing was touched: a count of 0 is no data.
        SQLLEN rows = -1;
        // The count starts at -1, so a driver that cannot tell the number leaves the result a
        // success. Queries are left out because their row count says nothing about rows touched.
        if (odbc::SQLRowCount(o->hstmt, &rows) == SQL_SUCCESS && rows == 0) rc = SQL_NO_DATA;
    }
    // No data is not thrown here, unlike in fetchRow: the caller sees it as a rowResult of 0
    // together with ODBC_EOD.
    if (rc == SQL_NO_DATA) {
        o->positioned = 0;
        c->flags |= ODBC_EXEC | ODBC_EOD;
        o->rowResult = 0;
    } else {
        c->flags = (c->flags | ODBC_EXEC) & ~ODBC_EOD;
        o->rowResult = 1;
        if (c->flags & ODBC_SELECT) o->rowNumber = 0;
    }
    dbApiTouchCmd(c);
    return rc;
}

int64_t ODBCCmdExec(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    o->rowResult = 0;
    switch (o->kind) {
        case ODBC_KIND_NORMAL: normalExec(o); break;
        case ODBC_KIND_SHIFTUP:
        case ODBC_KIND_SHIFTDOWN: ODBCCmdExecShift(c); break;
        case ODBC_KIND_POSITIONED:
            normalExec(o);
            // The row was used up by this statement, so the next one must prefetch unless a fetch
            // sets the flag again.
            if (ODBCLinked(c)) o->linked->positioned = 0;
            break;
        default: break;
    }
    return o->rowResult;
}

// ---- preparation ---------------------------------------------------------------------------
int32_t ODBCCmdParse(DbCmd* c, SmartBuf* textBuf) {
    OdbcCmd* o = odbcCmd(c);
    o->lockAfterFetch = 0;
    // Takes a private copy of the buffer and shortens it at the first terminator, which a lock
    // hint may have placed before the end of the data.
    auto textOf = [&]() {
        const int32_t n = SmartBuf_DataLen(textBuf);
        const unsigned char* p = SmartBuf_Ptr(textBuf);
        ZemoFreeMem(&o->prepared);
        o->prepared = copyText(p ? reinterpret_cast<const char*>(p) : "", size_t(n > 0 ? n : 0));
        o->prepared[strnlen(o->prepared, size_t(n > 0 ? n : 0))] = '\0';
    };
    textOf();
    size_t start = 0;
    long cut = -1;
    int16_t kind = ODBCGetStmtType(o, o->prepared, &start, &cut);
    // A statement that is already prepared stops here. Its text copy and linkedName have been
    // refreshed, but its kind and handle stay as they were.
    if (c->flags & ODBC_PARSE) return 0;
    ODBCCmdResetX(c);
    PrmCB* prm = odbcPrmOf(c);
    switch (kind) {
        case ODBC_KIND_NORMAL:
            if (!prm || !qgPrmCbIsFSql(prm)) {
                // The variant's lock hint may rewrite the buffer, so the copy is taken a second
                // time.
                dbApiCmdLockHint(c, textBuf);
                textOf();
            }
            ODBCCmdResetLinks(o, nullptr);
            break;
        case ODBC_KIND_SHIFTUP:
        case ODBC_KIND_SHIFTDOWN: break;
        case ODBC_KIND_POSITIONED: ODBCCmdLink(o); break;
        case ODBC_KIND_CUTFORUPDATE:
            kind = ODBC_KIND_NORMAL;
            // The clause is cut from the text, and fetchRow positions on the first row instead.
            // The kind becomes normal, so execution needs no case for it.
            o->lockAfterFetch = 1;
            o->prepared[cut] = '\0';
            break;
        default: ZemoXcptThrow(QGRC_FAIL);
    }
    o->kind = kind;
    const char* text = o->prepared + start;
    // Tested from start, so for a shift statement the text after ESHIFT decides. Only all upper or
    // all lower case is recognised. The flag later decides whether SQLCloseCursor is called.
    if (strncmp(text, "SELECT", 6) == 0 || strncmp(text, "select", 6) == 0) {
        c->flags |= ODBC_SELECT;
    }
    const SQLRETURN rc = odbc::SQLPrepare(o->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)),
                                          SQLINTEGER(strlen(text)));
    if (rc > 1 || rc < 0) {
        ZemoTrace("OdbcPrepare: failed.\n");
        odbcRaise(c->hDB, c, rc);
    }
    if (strstr(text, " LIKE ?") || strstr(text, " like ?")) c->flags |= ODBC_LIKE;
    if (getConfigBool("kalvo.virtualMachine.database.driver.sqlsrv.removePadding") > 0) {
        c->flags |= ODBC_REMOVEPAD;
    }
    // Set last, so that a failed prepare leaves the flag off and the next parse tries again.
    c->flags |= ODBC_PARSE;
    return 0;
}

// ---- reset and free ------------------------------------------------------------------------
void ODBCCmdReset(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    if (!(c->flags & ODBC_EXEC)) return;
    // At the end of the rows the positioned statements are detached and the cursor closed. Before
    // the end, a cursor that such a statement still names stays open, since closing it would take
    // away their current row.
    if (c->flags & ODBC_EOD) {
        ODBCCmdResetLinks(o, nullptr);
        ODBCCmdResetX(c);
        o->positioned = 0;
    } else if (hasPositioned(o)) {
        dbApiTouchCmd(c);
    } else {
        ODBCCmdResetX(c);
    }
}

void ODBCCmdFree(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    if (!(c->flags & ODBC_EXEC)) return;
    // An executed command goes to the back of the queue. Its cursor is closed only if no
    // positioned statement refers to it.
    SmartQItem* item = SmartQ_DataItem(c);
    if (item->link) SmartQ_ItemUnlink(item, 1);
    SmartQ_ItemToBack(item);
    if (hasPositioned(o)) {
        dbApiTouchCmd(c);
    } else {
        ODBCCmdResetX(c);
    }
}

void* ODBCCmdXRowAlloc(DbCmd* c) { return odbcCmd(c)->hstmt; }
// Nothing to release: XRowAlloc lends out the statement's own handle, which cmdVDel frees.
void ODBCCmdXRowFree(DbCmd*, void*) {}
const char* ODBCCmdLockHint(DbCmd*, SmartBuf*) { return nullptr; }
void* ODBCCmdOBindAux(DbCmd* c, int32_t) {
    if (c->outSqlda) ODBCCmdOBind(c, c->outSqlda);
    return nullptr;
}
void* ODBCCmdIBindAuxSlot(DbCmd* c, void* sqlda, int32_t offset, int32_t leftOut) {
    ODBCCmdIBindAux(c, static_cast<DbSqlda*>(sqlda), offset, leftOut);
    return nullptr;
}

namespace {
// The name of the commit point a cursor record holds, "none" when it holds none.
const char* pointName(const DbCursorRecord& r) {
    return r.commitPoint < 0 || !r.pointName[0] ? "none" : r.pointName;
}
}  // namespace

void ODBCAppendCursorInfo(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    if (!ODBCLinked(c)) return;
    DbCmd* cursor = &o->linked->base;
    const DbCursorRecord& op = cursor->openRec;
    const DbCursorRecord& cl = cursor->closeRec;
    char text[251];
    // Longer text is cut to 250 characters; the SQL the cursor executed is appended separately and
    // is not subject to this limit.
    snprintf(text, sizeof text,
             " Linked to %s [Open] commitfn(%d) CFNLEV(%d) commitls(%d) curls(%d) func(%s) pt(%s) "
             "[Close] commitfn(%d) CFNLEV(%d) commitls(%d) curls(%d) func(%s) pt(%s) ",
             o->linked->cursorName, int(op.commitFn), int(op.currentFnLevel), int(op.commitLs),
             int(op.currentLs), op.function, pointName(op),
             int(cl.commitFn), int(cl.currentFnLevel), int(cl.commitLs), int(cl.currentLs),
             cl.function, pointName(cl));
    SmartBuf* executed = dbAfxCmdStmtExecuted(c);
    SmartBuf_PutStr(executed, text);
    if (cursor->SqlStmtExecuted && SmartBuf_DataLen(cursor->SqlStmtExecuted) > 0) {
        SmartBuf_PutBytes(executed, SmartBuf_Ptr(cursor->SqlStmtExecuted),
                          SmartBuf_DataLen(cursor->SqlStmtExecuted));
    }
    SmartBuf_Terminate(executed);
}

// ---- connection-level text operations ------------------------------------------------------
void ODBCSqlVarName(DbApi* h, const char*) {
    // ODBC parameters are matched by position, so the name is ignored and a bare marker is
    // written.
    if (h->pParse) qgSqlText(h->pParse, "?");
}
int16_t ODBCSqlWhCurOf(DbApi* h) {
    if (h->pParse) qgSqlBndCurOfVar(h->pParse);
    return 1;
}
void ODBCSqlSelCurOf(DbApi*, TabCursor* tab) {
    if (tab) qgSqlBndCurOfCol(tab);
}
void ODBCSqlOrderBy(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    TabCursor* tab = ctx ? qgSqlTab(ctx) : nullptr;
    // A table read for update gets no ORDER BY, because a sorted result generally cannot serve as
    // an updatable cursor.
    if (tab && qgSqlTabIsUpd(tab)) return;
    dbAfxSqlOrderBy(h);
}

}  // namespace

const char* odbcCursorName(DbCmd* c) { return odbcCmd(c)->cursorName; }

PrmCB* odbcPrmOf(DbCmd* c) {
    auto* owner = static_cast<CmdCB*>(c->owner);
    return owner ? owner->pPrmCB : nullptr;
}

[[noreturn]] void odbcRaise(DbApi* h, DbCmd* c, SQLRETURN code) {
    // Runs before the throw because the next call on an ODBC handle discards its diagnostics.
    dbApiRaiseError(h, c);
    // The thrown status is negative for any failure: SQL_ERROR stays -1 and SQL_NO_DATA, 100,
    // becomes -100.
    ZemoXcptThrow(code < 0 ? code : -code);
}

// Closes the current run but keeps ODBC_PARSE, so the statement can be executed again without
// another prepare.
void ODBCCmdResetX(DbCmd* c) {
    OdbcCmd* o = odbcCmd(c);
    if (!(c->flags & ODBC_EXEC)) return;
    dbApiCurClose(c);
    if (strcmp(odbcDriverNameOf(c->hDB), "INFORMIX") == 0) odbc::SQLFreeStmt(o->hstmt, SQL_UNBIND);
    // Cleared before the close, so that if SQLCloseCursor raises, a second reset returns at once.
    // Only queries are closed, as ODBC reports an error when no cursor is open.
    c->flags &= ~(ODBC_EXEC | ODBC_FETCH);
    if (c->flags & ODBC_SELECT) {
        const SQLRETURN rc = odbc::SQLCloseCursor(o->hstmt);
        if (rc != SQL_SUCCESS) {
            ZemoTrace("Close Cursor failed.\n");
            odbcRaise(c->hDB, c, rc);
        }
    }
}

DbCmd* CreateODBCCmd(DbApi* h, ZemoClass cmdClass) {
    DbCmd* c = nullptr;
    return zemoProtect(
        [&]() -> DbCmd* {
            c = dbApiAllocCmd(h, cmdClass);
            OdbcCmd* o = odbcCmd(c);
            // The command can arrive with a handle from earlier use. That handle and its state are
            // dropped so the settings below start fresh.
            if (o->hstmt) {
                c->inSqlda = c->outSqlda = nullptr;
                odbc::SQLFreeHandle(SQL_HANDLE_STMT, o->hstmt);
                o->hstmt = nullptr;
                c->flags = 0;
            }
            const int32_t rc = AllocStmtHandle(h, &o->hstmt);
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
                ZemoTrace("AllocStmtHandle: Handle allocation failed.\n");
                // AllocStmtHandle can return -1 after the handle was made, when a setting failed.
                // The diagnostics then belong to the statement; without a handle they are looked
                // for on the connection.
                if (rc == -1 && o->hstmt) odbcRaise(h, c, SQL_ERROR);
                odbcRaise(h, nullptr, SQL_ERROR);
            }
            o->readOnly = 0;
            o->linked = nullptr;
            o->linkedName[0] = '\0';
            o->positioned = 0;
            o->kind = 0;
            // Built from the handle address, so live statements have distinct names. With glibc,
            // handle 0x5581 gives "c0x5581", the text that CURRENT OF must carry.
            snprintf(o->cursorName, sizeof o->cursorName, "c%p", o->hstmt);
            const SQLRETURN named = odbc::SQLSetCursorName(
                o->hstmt, reinterpret_cast<SQLCHAR*>(o->cursorName), SQL_NTS);
            if (named != SQL_SUCCESS) odbcRaise(h, c, named);
            c->flags = ODBC_OPEN;
            return c;
        },
        [&](int32_t status) -> DbCmd* {
            ZemoTrace("CreateODBCCmd XCPT_CATCH\n");
            // An error already recorded is kept, as is the shortage of cursors, so the first cause
            // is what gets reported.
            if (status != QGRC_NOCURSORS && qgDbMgrErrCB()->status == 0) {
                dbApiRaiseError(h, nullptr);
            }
            if (c) dbApiFreeCmd(c);
            ZemoXcptRaise();
            return nullptr;
        });
}

void odbcFillApiStatements(ZemoClass h) {
    zemoSetSlot<DBAPI_SqlSelCurOf>(h, ODBCSqlSelCurOf);
    zemoSetSlot<DBAPI_SqlOrderBy>(h, ODBCSqlOrderBy);
    zemoSetSlot<DBAPI_SqlWhCurOf>(h, ODBCSqlWhCurOf);
    zemoSetSlot<DBAPI_SqlVarName>(h, ODBCSqlVarName);
}

// Connects these functions to the command class. XRowGet and XRowAlloc share one function because
// both hand out the statement handle. The DB2 and P2000 variants replace the lock hint slot in
// their own classes.
void odbcFillCmd(ZemoClass h) {
    zemoSetBaseSlots(h, cmdVInit, cmdVDel, cmdVSizeOf, cmdVClassOf);
    zemoSetSlot<DBCMD_Free>(h, ODBCCmdFree);
    zemoSetSlot<DBCMD_Parse>(h, ODBCCmdParse);
    zemoSetSlot<DBCMD_OBindAux>(h, ODBCCmdOBindAux);
    zemoSetSlot<DBCMD_IBindAux>(h, ODBCCmdIBindAuxSlot);
    zemoSetSlot<DBCMD_RestoreFetchData>(h, ODBCRestoreFetchData);
    zemoSetSlot<DBCMD_Exec>(h, ODBCCmdExec);
    zemoSetSlot<DBCMD_ExecFetch>(h, ODBCCmdExecFetch);
    zemoSetSlot<DBCMD_Fetch>(h, ODBCCmdFetch);
    zemoSetSlot<DBCMD_XRowGet>(h, ODBCCmdXRowAlloc);
    zemoSetSlot<DBCMD_XRowAlloc>(h, ODBCCmdXRowAlloc);
    zemoSetSlot<DBCMD_XRowFree>(h, ODBCCmdXRowFree);
    zemoSetSlot<DBCMD_Reset>(h, ODBCCmdReset);
    zemoSetSlot<DBCMD_ReadBlob>(h, ODBCCmdReadBlob);
    zemoSetSlot<DBCMD_WriteBlob>(h, ODBCCmdWriteBlob);
    zemoSetSlot<DBCMD_SeekBlob>(h, ODBCCmdSeekBlob);
    zemoSetSlot<DBCMD_LockHint>(h, ODBCCmdLockHint);
    zemoSetSlot<DBCMD_Linked>(h, ODBCLinked);
    zemoSetSlot<DBCMD_AppendCursorInfo>(h, ODBCAppendCursorInfo);
}
