// ODBC blobs: read in chunks from the fetched row, written by collecting the pieces and updating
// the cursor's current row (odbc_driver.h).
#include <stdio.h>
#include <string.h>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

// One blob column of a fetched row. The handle belongs to the OdbcSqlda in whose list it hangs and
// is freed singly or together with the rest of the list.
struct OdbcBlob {
    int32_t column;     // 1-based
    int32_t type;
    int64_t position;   // bytes read so far
    char* columnName;
    char* tableName;
    SmartBuf* write;    // pieces collected: a 4-byte length field, then the bytes
    OdbcBlob* next;     // the array's list of live handles
};

namespace {

// Always returns memory of its own, an empty string for null, so both names of a handle can be
// used and freed without a check.
char* copyName(const char* s) {
    const size_t n = s ? strlen(s) : 0;
    char* p = static_cast<char*>(ZemoAllocMem(n + 1));
    if (n) memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

void deleteBlob(OdbcBlob* b) {
    SmartBuf_Delete(&b->write);
    ZemoFreeMem(&b->columnName);
    ZemoFreeMem(&b->tableName);
    ZemoFreeMem(&b);
}

// Decides how SQLGetData fills the buffer: binary uses every byte, while text gives up one to the
// terminator.
SQLSMALLINT cTypeOf(const OdbcBlob* b) { return b->type == SQLTYPE_CLOB ? SQL_C_BINARY : SQL_C_CHAR; }

}  // namespace

// Finds the column by name, searching from the last one, so of two columns with the same name the
// later is taken. Returns null if there is no name or no match. The table name comes from the
// bind's value and is needed only for writing.
void* ODBCSqldaBlobAlloc(DbSqlda* s, const void* column, DbBindDesc* bind) {
    OdbcSqlda* o = odbcSqlda(s);
    const char* name = column ? static_cast<const SqlCol*>(column)->name : nullptr;
    if (!name) return nullptr;
    for (int16_t i = int16_t(s->count - 1); i >= 0; --i) {
        if (strcmp(o->vars[i].name, name) != 0) continue;
        auto* b = static_cast<OdbcBlob*>(ZemoAllocMem(sizeof(OdbcBlob)));
        memset(b, 0, sizeof *b);
        b->column = i + 1;
        b->type = o->vars[i].type;
        b->columnName = copyName(name);
        b->tableName = copyName(bind && bind->value ? static_cast<const char*>(bind->value) : "");
        b->next = o->blobs;
        o->blobs = b;
        return b;
    }
    return nullptr;
}

// Walks over the links and not the handles, so the first entry is unlinked like any other. A
// pointer that is not in this list is left alone.
void ODBCSqldaBlobFree(DbSqlda* s, void* blob) {
    OdbcSqlda* o = odbcSqlda(s);
    for (OdbcBlob** p = &o->blobs; *p; p = &(*p)->next) {
        if (*p == blob) {
            OdbcBlob* b = *p;
            *p = b->next;
            deleteBlob(b);
            return;
        }
    }
}

void odbcFreeBlobs(OdbcSqlda* s) {
    while (OdbcBlob* b = s->blobs) {
        // The head moves on before the handle it pointed to is freed.
        s->blobs = b->next;
        deleteBlob(b);
    }
}

// Repeated calls deliver the value piece by piece, as SQLGetData goes on where it stopped. With a
// text buffer of 100, a full piece yields 99 bytes and the last one its real length; the call
// after that finds SQL_NO_DATA and returns 0. Bad arguments also give 0.
int32_t ODBCCmdReadBlob(DbCmd* c, void* blob, void* buffer, int32_t size) {
    auto* b = static_cast<OdbcBlob*>(blob);
    if (!b || !buffer || size <= 0) return 0;
    SQLLEN length = 0;
    const SQLSMALLINT cType = cTypeOf(b);
    const SQLRETURN rc =
        odbc::SQLGetData(odbcCmd(c)->hstmt, SQLUSMALLINT(b->column), cType, buffer, size, &length);
    if (rc == SQL_NO_DATA) return 0;
    int32_t delivered;
    if (rc == SQL_SUCCESS_WITH_INFO) {
        // A piece: the buffer is full (for text less its terminator), more follows.
        delivered = cType == SQL_C_CHAR ? size - 1 : size;
    } else if (rc == SQL_SUCCESS) {
        // On the last piece the driver reports the bytes it delivered, or the null mark, which
        // counts as no bytes.
        delivered = length == SQL_NULL_DATA ? 0 : int32_t(length);
    } else {
        odbcRaise(c->hDB, c, rc);
    }
    b->position += delivered;
    return delivered;
}

void ODBCCmdSeekBlob(DbCmd*, void* blob, int32_t position) {
    auto* b = static_cast<OdbcBlob*>(blob);
    if (!b) return;
    b->position = position;
    // Going back to the start also drops the pieces collected, so that writing begins anew.
    if (position == 0) SmartBuf_Delete(&b->write);
}

// Calls with data only collect. A call with null data or no count ends the value: it runs the
// update and gives back `count`, or -1 on an error. An update that finds no row raises QGRC_NODATA
// instead.
int32_t ODBCCmdWriteBlob(DbCmd* c, void* blob, const void* data, int32_t count) {
    auto* b = static_cast<OdbcBlob*>(blob);
    if (!b) return -1;
    if (data && count > 0) {
        if (!b->write) {
            b->write = SmartBuf_Create(count, 25, 2 * count);
            // Room for the length, which is known only when the last piece is in.
            SmartBuf_PutBytes(b->write, "\0\0\0\0", 4);
        }
        SmartBuf_PutBytes(b->write, data, count);
        return count;
    }
    DbApi* h = c->hDB;
    DbSqlda* array = dbApiSqlda(h, 2);
    SmartBuf* text = nullptr;
    const int32_t result = zemoProtect(
        [&]() -> int32_t {
            if (!b->write) {
                // Nothing collected: the value written is empty.
                b->write = SmartBuf_Create(16, 25, 32);
                SmartBuf_PutBytes(b->write, "\0\0\0\0", 4);
            }
            SmartBuf_Terminate(b->write);
            // The data length includes the four bytes in front: pieces of 6 and 4 bytes make 14,
            // and 10 is stored.
            const uint32_t collected = uint32_t(SmartBuf_DataLen(b->write) - 4);
            memcpy(SmartBuf_Ptr(b->write), &collected, sizeof collected);
            text = SmartBuf_Create(256, 25, 0);
            char tail[64];
            // The update addresses the row the command's cursor stands on, so the cursor must
            // still be open and positioned there.
            snprintf(tail, sizeof tail, "= ? WHERE CURRENT OF %s", odbcCmd(c)->cursorName);
            SmartBuf_PutStr(text, "UPDATE ");
            SmartBuf_PutStr(text, b->tableName);
            SmartBuf_PutStr(text, " SET ");
            SmartBuf_PutStr(text, b->columnName);
            SmartBuf_PutStr(text, tail);
            SmartBuf_Terminate(text);
            SmartBuf_SetPos(text, 0);
            dbApiSqldaReset(array, 3);
            SqlCol name{};
            snprintf(name.name, sizeof name.name, ":BLOB");
            dbApiSqldaBind(array, &name, b->type, SmartBuf_Ptr(b->write), -1, -1, -1, nullptr);
            dbApiSqldaBindXRowVar(array, dbApiCmdXRowAlloc(c));
            const int32_t rows = dbApiExecDirect(h, text, array);
            // With the pieces gone, the next write through this handle starts a new value.
            SmartBuf_Delete(&b->write);
            SmartBuf_Delete(&text);
            if (rows <= 0) {
                qgDbMgrSetError(QGRC_NODATA, "", h->dbCb);
                // This throw reaches the handler below, which deletes both buffers again and so
                // depends on SmartBuf_Delete having cleared the pointers.
                ZemoXcptThrow(QGRC_NODATA);
            }
            return count;
        },
        [&](int32_t status) -> int32_t {
            ZemoTrace("ODBCCmdWriteBlob XCPT_CATCH\n");
            SmartBuf_Delete(&text);
            SmartBuf_Delete(&b->write);
            // Only this status is passed on to the caller. The array is freed first, because the
            // raise skips the free at the end.
            if (status == QGRC_NODATA) {
                dbApiSqldaFree(&array);
                return ZemoXcptRaise();
            }
            ZemoXcptClear();
            return -1;
        });
    dbApiSqldaFree(&array);
    return result;
}
