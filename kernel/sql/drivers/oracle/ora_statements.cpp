// The Oracle driver's commands and descriptor areas: prepare (with or without the client's
// statement cache), input binds by name, output defines by position, execution, fetching one
// row at a time, fetched floats written as text, and the ROWID of rows selected for update.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/sql/drivers/sqlda_vars.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/oracle/ora_driver.h"
#include "kernel/sql/drivers/oracle/ora_internal.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace ora {
namespace {

// The external type of each kernel column type 0 to 14 (0 is never valid).
constexpr ub2 kExternal[15] = {0,        SQLT_CHR, SQLT_CHR, SQLT_CHR, SQLT_CHR,
                               SQLT_BIN, SQLT_LVB, SQLT_LVC, SQLT_FLT, SQLT_RID,
                               SQLT_VNU, SQLT_CHR, SQLT_VCS, SQLT_CHR, SQLT_FLT};
// Guards the index into kExternal, which has 15 entries with 0 as an invalid first one. Types 0
// and 15 are both refused here, so callers test this before they read the table.
bool knownType(int32_t type) { return type >= 1 && type <= 14; }

// Records the error in the connection's block before throwing, so the handler that catches the
// throw finds the text there. It accepts a null command or one without a connection.
[[noreturn]] void badType(DbCmd* c, int32_t type) {
    char text[64];
    snprintf(text, sizeof text, "unsupported data type %d", int(type));
    qgDbMgrSetError(QGRC_DATATYPE, text, c && c->hDB ? c->hDB->dbCb : nullptr);
    ZemoXcptThrow(QGRC_DATATYPE);
}

OraApi* connOf(OraCmd* c) { return api(c->base.hDB); }

// ---- command objects -----------------------------------------------------------------------
int16_t cmdVInit(void* object, const void*) {
    OraCmd* c = static_cast<OraCmd*>(object);
    c->base.flags = 0x1000;
    c->drvFlags = 0;
    return 1;
}
size_t cmdVSizeOf(const void*) { return sizeof(OraCmd); }
ZemoClass cmdVClassOf(void*) { return t.cmd; }

// `rowId` is the address of a descriptor pointer, the form xRowGet and xRowAlloc hand out; null
// means the command's own field. The pointer is cleared even when the client has no free entry, so
// a second call does nothing.
void xRowFree(DbCmd* dc, void* rowId) {
    OraCmd* c = cmdOf(dc);
    void** field = rowId ? static_cast<void**>(rowId) : reinterpret_cast<void**>(&c->rowId);
    if (*field) {
        // The entry is taken straight from the table instead of through cmdEntry, because a
        // missing entry would raise there and cut the clean-up short.
        if (auto f = reinterpret_cast<decltype(&zmOCI8DescriptorFree)>(t.entry[DescriptorFree]))
            f(*field, OCI_DTYPE_ROWID);
    }
    *field = nullptr;
}

// Gives the statement handle back the way it was obtained: one that prepare allocated is freed as
// a handle, one that prepare2 got from the client is released to it. kOwnStmt alone decides, so
// that flag has to match the current handle until this has run. Without a statement it does
// nothing, which makes repeated calls harmless.
void release(DbCmd* dc) {
    OraCmd* c = cmdOf(dc);
    if (!c->stmt) return;
    if (c->drvFlags & kOwnStmt) {
        ZemoTrace("OraOci8CmdRelease pCmd(%p): Freeing KALVO Allocated handle %p\n",
                  static_cast<void*>(c), static_cast<void*>(c->stmt));
        if (auto f = reinterpret_cast<decltype(&zmOCI8HandleFree)>(t.entry[HandleFree]))
            f(c->stmt, OCI_HTYPE_STMT);
        c->drvFlags &= ~kOwnStmt;
    } else {
        ZemoTrace("OraOci8CmdRelease pCmd(%p): Releasing OCI Allocated handle %p\n",
                  static_cast<void*>(c), static_cast<void*>(c->stmt));
        if (auto f = reinterpret_cast<decltype(&zmOCI8StmtRelease)>(t.entry[StmtRelease]))
            f(c->stmt, c->err, nullptr, 0, OCI_DEFAULT);
    }
    c->stmt = nullptr;
}

int16_t cmdVDel(void* object) {
    OraCmd* c = static_cast<OraCmd*>(object);
    // The client handles go before the object's own memory; freeCommandHandles clears its
    // pointers, so it does no harm if it already ran when the connection was closed.
    freeCommandHandles(&c->base);
    ZemoFreeMem(&c->markers);
    c->nMarkers = 0;
    return 1;
}

// Creates a command together with its own error handle. The first function does the work and the
// second runs when it throws; `dc` lives outside both so that the second can free a half-built
// command.
DbCmd* newCommand(DbApi* hDB) {
    OraApi* h = api(hDB);
    DbCmd* dc = nullptr;
    return zemoProtect(
        [&]() -> DbCmd* {
            dc = dbApiAllocCmd(hDB, t.cmd);
            OraCmd* c = cmdOf(dc);
            // A command that already has an error handle keeps it. Allocating another would lose
            // the first pointer.
            if (!c->err) {
                auto alloc = reinterpret_cast<decltype(&zmOCI8HandleAlloc)>(
                    entryOrRaise(HandleAlloc, &h->status));
                const sword rc = alloc(h->env, reinterpret_cast<void**>(&c->err), OCI_HTYPE_ERROR, 0, nullptr);
                if (mapOci(rc) != 0) {
                    // The failure is stored on the connection, as the command has no error handle
                    // yet from which a report could be read.
                    h->status = mapOci(rc);
                    ZemoTrace("OraOci8Cmd: OraOci8AllocHandle(error handle) Failed : XCPT_THROW oci rc = %d\n", int(rc));
                    ZemoXcptThrow(h->status);
                }
                // Both prepare forms keep this bit when they reset the driver flags, since the
                // error handle outlives each statement.
                c->drvFlags |= kErrHandle;
            }
            return dc;
        },
        [&](int32_t status) -> DbCmd* {
            // Running out of cursors is not an error of the database, so no error text is fetched
            // from the connection for it.
            if (status != QGRC_NOCURSORS) {
                dbApiRaiseError(hDB, nullptr);
                if (dc) dbApiCmdExecuteErrorReport(dc, qgDbMgrErrCB()->status);
            }
            // The command is freed before the exception goes on, because the caller never receives
            // a pointer to it.
            if (dc) dbApiFreeCmd(dc);
            ZemoTrace("OraOci8Cmd: --> Cmd Failed : XCPT_RAISE\n");
            ZemoXcptRaise();
            return nullptr;
        });
}

// The placeholders of `text` outside quoted constants, kept on the command.
void keepMarkers(OraCmd* c, const unsigned char* text, size_t length) {
    // The list belongs to one statement text, so the old one goes first, even when the new text
    // turns out to have no placeholders.
    ZemoFreeMem(&c->markers);
    c->nMarkers = 0;
    std::string names;
    int16_t count = 0;
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
        const char ch = char(text[i]);
        // A doubled quote inside a constant flips the state twice and leaves it unchanged: in
        // 'it''s :x' the :x is still seen as quoted and skipped.
        if (ch == '\'') quoted = !quoted;
        if (quoted || ch != ':') continue;
        size_t end = i + 1;
        while (end < length && (isalnum(text[end]) || text[end] == '_' || text[end] == '$' || text[end] == '#')) ++end;
        // A colon with no name character after it, as in ":=", is not a placeholder.
        if (end == i + 1) continue;
        // Each occurrence is kept, so a name used twice in the text counts twice. "VALUES
        // (:V00000,:V00001)" gives two names of 7 characters, each with its terminator, 16 bytes
        // in all.
        names.append(reinterpret_cast<const char*>(text + i), end - i);
        names.push_back('\0');
        ++count;
        // The loop's own increment then lands on the first character after the name, which may
        // itself be a quote or a colon.
        i = end - 1;
    }
    // With no placeholders `markers` stays null, and placeholder() falls back to the variables'
    // names.
    if (count == 0) return;
    c->markers = static_cast<char*>(ZemoAllocMem(names.size()));
    memcpy(c->markers, names.data(), names.size());
    c->nMarkers = count;
}

// The placeholder of input variable `index`: the text's own when the text has one for each
// variable, else the variable's name.
const char* placeholder(const OraCmd* c, const OraVar* v, int index, int count) {
    // The text's names are matched to variables purely by position, which only works when both
    // counts agree. A text that uses one name twice for a single variable has 2 against 1 and is
    // bound by the variable's name.
    if (!c->markers || c->nMarkers != count) return v->name;
    const char* name = c->markers;
    // Steps over `index` terminated names. The equal counts checked above keep the walk inside the
    // block.
    for (int i = 0; i < index; ++i) name += strlen(name) + 1;
    return name;
}

// After a successful prepare: the select-for-update flag and the iterations.
void prepared(DbCmd* dc) {
    OraCmd* c = cmdOf(dc);
    // The update flag is cleared first, so a command prepared again with a plain select does not
    // go on asking for ROWIDs.
    c->drvFlags = (c->drvFlags & ~kForUpdate) | kPrepared;
    auto* owner = static_cast<CmdCB*>(dc->owner);
    PrmCB* prm = owner ? owner->pPrmCB : nullptr;
    // For command type 1 the iterations are left as they stand. exec passes them to the client,
    // where a nonzero count on a query makes the execute itself fetch rows.
    if (prm && owner->nCmdType == 1) {
        if (qgPrmCbIsUpd(prm)) {
            c->drvFlags |= kForUpdate;
            ZemoTrace("OraOci8CmdPrepare: Prepared statement (pCmd = %p) with FORUPDATE",
                      static_cast<void*>(c));
        }
    } else if (prm) {
        // Other commands with a parameter block run exactly once, whatever count was left from an
        // earlier use.
        c->iterations = 1;
    } else if (c->iterations == 0) {
        // Without a parameter block a count that the caller set is respected, and only 0 is
        // replaced.
        c->iterations = 1;
    }
}

// Prepares on a statement handle that the driver allocates itself, without the client's statement
// cache. chooseStatementCalls installs this form for clients before 9.2.
int32_t prepare(DbCmd* dc, SmartBuf* text) {
    OraCmd* c = cmdOf(dc);
    OraApi* h = connOf(c);
    // The old statement must go while its kOwnStmt flag still describes it; the flags are
    // rewritten further down.
    if (c->stmt) dbApiCmdRelease(dc);
    auto alloc = cmdEntry<decltype(&zmOCI8HandleAlloc)>(c, HandleAlloc);
    sword rc = alloc(h->env, reinterpret_cast<void**>(&c->stmt), OCI_HTYPE_STMT, 0, nullptr);
    if (mapOci(rc) != 0) {
        c->drvFlags &= ~kOwnStmt;
        raiseCmd(c, mapOci(rc), "OraOci8CmdPrepare: *** failed to allocate statement handle : rc = %d");
    }
    dc->flags |= DBCMD_PARSING;
    // Drops everything known about the previous statement except the error handle. Ownership is
    // marked before the client parses, so a failure there still leaves a handle that release frees
    // correctly.
    c->drvFlags = kOwnStmt | (c->drvFlags & kErrHandle);
    rc = cmdEntry<decltype(&zmOCI8StmtPrepare)>(c, StmtPrepare)(
        c->stmt, c->err, SmartBuf_Ptr(text), ub4(SmartBuf_DataLen(text)), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (mapOci(rc) != 0) raiseCmd(c, mapOci(rc), "OraOci8CmdPrepare: *** Statement Prepare Failed : rc = %d");
    // Set only after the client accepted the text; a failed prepare leaves the command marked as
    // parsing but not as prepared.
    dc->flags |= DBCMD_PREPARED;
    keepMarkers(c, SmartBuf_Ptr(text), size_t(SmartBuf_DataLen(text)));
    prepared(dc);
    return 0;
}

// Prepares through the client's statement cache: the client supplies the handle, so nothing is
// allocated here and release has to return it with StmtRelease.
int32_t prepare2(DbCmd* dc, SmartBuf* text) {
    OraCmd* c = cmdOf(dc);
    OraApi* h = connOf(c);
    if (c->stmt) dbApiCmdRelease(dc);
    if (!h->svc) raiseCmd(c, QGRC_BADHSTMT, "OraOci8CmdPrepare2: *** no service context : rc = %d");
    // Clearing kOwnStmt is what sends release down the cache path for the handle obtained next.
    c->drvFlags &= kErrHandle;
    const sword rc = cmdEntry<decltype(&zmOCI8StmtPrepare2)>(c, StmtPrepare2)(
        h->svc, &c->stmt, c->err, SmartBuf_Ptr(text), ub4(SmartBuf_DataLen(text)), nullptr, 0,
        OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (mapOci(rc) != 0) {
        // After a failure no handle may remain, or a later release would hand the client a
        // statement it never gave out.
        c->stmt = nullptr;
        raiseCmd(c, mapOci(rc), "OraOci8CmdPrepare2: *** Statement Prepare Failed : rc = %d");
    }
    dc->flags |= DBCMD_PARSING | DBCMD_PREPARED;
    keepMarkers(c, SmartBuf_Ptr(text), size_t(SmartBuf_DataLen(text)));
    prepared(dc);
    return 0;
}

// ---- input values --------------------------------------------------------------------------
// The end of a long text that the command's parameter block gives (organisation 13's insert and
// update), else -1.
int32_t valueEndOf(const DbCmd* dc) {
    const auto* owner = static_cast<const CmdCB*>(dc->owner);
    // -1 means no end is given, and loadText then cuts trailing blanks. 0 is a real end, for an
    // empty text.
    return owner && owner->pPrmCB ? owner->pPrmCB->Prm.nValueEnd : -1;
}

// The internal buffer of a type 1 or 12 input: the data without trailing blanks (one blank, or
// 'a' for a 4000-byte type 12, when nothing is left), at most the variable's length. A 4000-byte
// type 12 with the value's end given (`valueEnd` 0 or more) is the data up to that end instead.
void loadText(OraVar* v, int32_t valueEnd) {
    const int32_t length = std::max(v->length, 0);
    if (!v->internal) {
        // Two bytes for the length, the text, and one more byte. The buffer is allocated once and
        // reused for later values, so its size must keep matching the variable's length; sqldaBind
        // frees it when that length changes.
        v->internal = static_cast<unsigned char*>(ZemoAllocMem(size_t(length) + 3));
        memset(v->internal, 0, size_t(length) + 3);
    }
    const bool longText = v->type == 12 && v->length == 4000;
    const auto* bytes = static_cast<const char*>(v->data);
    // Null data counts as empty text and ends up as the single filler character below.
    int32_t n = bytes ? length : 0;
    // With an end given, blanks are data: for "hi  XX..." and an end of 4, "hi  " is sent. An end
    // beyond the field is cut to its 4000 bytes. In the other case trailing blanks and zero bytes
    // are both dropped, so "ab" padded to 4000 bytes goes out as 2.
    if (longText && valueEnd >= 0) {
        n = std::min(n, valueEnd);
    } else {
        while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\0')) --n;
    }
    char* out = reinterpret_cast<char*>(v->internal + 2);
    if (n <= 0) {
        // Oracle treats a zero-length string as NULL, so an empty value is sent as one character.
        out[0] = longText ? 'a' : ' ';
        n = 1;
    } else {
        memcpy(out, bytes, size_t(n));
    }
    // The SQLT_VCS form begins with a 16-bit length in the machine's byte order, and the client
    // takes the text's real size from it.
    const uint16_t n16 = uint16_t(n);
    memcpy(v->internal, &n16, 2);
}

// Moves the caller's current data into the form that is bound: text into the internal buffer,
// number text into the float or double. Other types are bound directly to the caller's memory and
// need nothing here. With null data the previously loaded value stays.
void loadInput(OraVar* v, int32_t valueEnd) {
    if (!v->data) return;
    if (v->type == 1 || v->type == 12) {
        loadText(v, valueEnd);
    } else if (v->type == 14) {
        qgSqlTxtToNum(&v->number.f, 2, static_cast<const char*>(v->data), v->length);
    } else if (v->type == 8) {
        qgSqlTxtToNum(&v->number.d, 3, static_cast<const char*>(v->data), v->length);
    }
}

// The binds hold addresses of the internal buffers and numbers, not of the caller's data. Both
// execute forms therefore call this first; without it a repeated execution would send the values
// of the previous one.
void refreshInput(DbCmd* dc) {
    if (!dc->inSqlda) return;
    OraSqlda* s = areaOf(dc->inSqlda);
    const int32_t end = valueEndOf(dc);
    for (int i = 0; i < dc->inSqlda->count; ++i) loadInput(&s->vars[i], end);
}

// Ties each input variable to a placeholder of the prepared text. The client keeps the addresses
// and reads them at execution, so the variable array, the buffers and the indicators must stay in
// place until then.
void iBind(DbCmd* dc, DbSqlda* input) {
    OraCmd* c = cmdOf(dc);
    dbAfxCmdIBind(dc, input);
    if (!input) return;
    OraSqlda* s = areaOf(input);
    int32_t position = 0;
    dbApiCmdInitExtErrStmt(dc, input->count, &position);
    auto bind = cmdEntry<decltype(&zmOCI8BindByName)>(c, BindByName);
    for (int i = 0; i < input->count; ++i) {
        OraVar* v = &s->vars[i];
        // Checked before the lookup, as the type is the index into kExternal.
        if (!knownType(v->type)) badType(dc, v->type);
        ub2 type = kExternal[v->type];
        void* value = v->data;
        sb4 size = v->length;
        if (v->type == 1 || v->type == 12) {
            loadText(v, valueEndOf(dc));
            type = SQLT_VCS;
            value = v->internal;
            // This is the capacity including the length prefix, not the size of the current text:
            // a variable of 3 is bound with 5, and the prefix says how many of the 3 bytes count.
            // Later, longer values then fit the same bind.
            size = v->length + 2;
        } else if (v->type == 9) {
            // For a ROWID the value is the address of the descriptor pointer and the size is that
            // of a pointer, as bindXRowVar sets them.
            type = SQLT_RDD;
            ZemoTrace("OraOci8CmdIBind:ROWID Col %d: Name '%s', valuep %p\n", i, v->name, value);
        } else if (type == SQLT_FLT) {
            loadInput(v, -1);
            // Numbers that the caller holds as text travel as binary floats from the variable's
            // own union, 4 bytes for type 14 and 8 for type 8.
            value = &v->number;
            size = v->type == 14 ? 4 : 8;
        }
        const char* name = placeholder(c, v, i, input->count);
        const sword rc = bind(c->stmt, &v->bind, c->err, reinterpret_cast<const OraText*>(name),
                              sb4(strlen(name)), value, size, type, v->indicator, nullptr,
                              nullptr, 0, nullptr, OCI_DEFAULT);
        if (mapOci(rc) != 0) {
            // The status is set before the error is raised on the connection, and the report is
            // written before the throw, since both describe the failed call while its error handle
            // still holds the details.
            c->status = mapOci(rc);
            dbApiRaiseError(dc->hDB, c);
            dbApiCmdExecuteErrorReport(dc, qgDbMgrErrCB()->status);
            zemoTraceAt(2, "OraOci8CmdIBind: *** INPUT BIND FAILED : XCPT_THROW rc = %d (%d) ***\n",
                        int(rc), int(mapOci(rc)));
            zemoTraceAt(2, "  Col %d: Name '%s', dataType(ext) %d, valuesz %d, valuep %p\n", i,
                        v->name, int(type), int(size), value);
            ZemoXcptThrow(mapOci(rc));
        }
    }
    c->drvFlags |= kInBound;
    dc->flags |= DBCMD_INBOUND;
    dbApiCmdTermExtErrStmt(dc, input->count, position);
    dbApiCmdDumpSqlStmtExecuted(dc);
}

// Tells the client where each result column goes. It must run before execFetch, whose execute
// already delivers the first row, and the addresses must stay valid for every later fetch.
void oBind(DbCmd* dc, DbSqlda* output) {
    OraCmd* c = cmdOf(dc);
    dbAfxCmdOBind(dc, output);
    if (!output) return;
    OraSqlda* s = areaOf(output);
    auto define = cmdEntry<decltype(&zmOCI8DefineByPos)>(c, DefineByPos);
    for (int i = 0; i < output->count; ++i) {
        OraVar* v = &s->vars[i];
        if (!knownType(v->type)) badType(dc, v->type);
        ub2 type = kExternal[v->type];
        ub2* length = v->wantsLength ? &v->returnedLength : nullptr;
        void* value = v->data;
        sb4 size = v->length;
        // The long types are defined in their plain forms, so the client writes only the data into
        // the caller's buffer and no length in front of it.
        if (type == SQLT_LVB) type = SQLT_LBI;
        else if (type == SQLT_LVC) type = SQLT_LNG;
        else if (type == SQLT_VCS) {
            type = SQLT_CHR;
            // In a two-column result the text lengths go to the thread's pair of lengths, from
            // which restoreFetchData reads them. The index is 0 or 1 here, so it fits the array.
            if (output->count == 2) length = &t.returnedLength[i];
        } else if (type == SQLT_FLT) {
            // The float lands in the variable's union; the caller's field gets its text only in
            // restoreFetchData.
            value = &v->number;
            size = v->type == 14 ? 4 : 8;
        }
        // Client positions start at 1, the variable array at 0.
        const sword rc = define(c->stmt, &v->define, c->err, ub4(i + 1), value, size, type,
                                v->indicator, length, nullptr, OCI_DEFAULT);
        if (mapOci(rc) != 0) {
            c->status = mapOci(rc);
            dbApiRaiseError(dc->hDB, c);
            dbApiCmdExecuteErrorReport(dc, qgDbMgrErrCB()->status);
            zemoTraceAt(2, "OraOci8CmdOBind: OUTPUT BIND FAILED : XCPT_THROW rc = %d(%d)\n", int(rc),
                        int(mapOci(rc)));
            zemoTraceAt(2, "  Col %d: dataType(ext) %d, DataLen %d, DataBuf %p, Name '%s'\n", i,
                        int(type), int(size), value, v->name);
            ZemoXcptThrow(mapOci(rc));
        }
    }
    c->drvFlags |= kOutDefined;
    dc->flags |= DBCMD_OUTBOUND;
}

// ---- fetched values ------------------------------------------------------------------------
void restoreFetchData(DbCmd* dc, DbSqlda* output) {
    if (!output) return;
    const SqlNeighbours& n = sqlNeighbours();
    n.heapCheck("OraOci8CmdRestoreFetchData - Entry", kSqlFetchHeapMask);
    OraSqlda* s = areaOf(output);
    for (int i = 0; i < output->count; ++i) {
        OraVar* v = &s->vars[i];
        if (!knownType(v->type)) badType(dc, v->type);
        // Only float columns need work, as the client wrote all others straight into the caller's
        // field.
        if (v->type != 8 && v->type != 14) continue;
        // A nonzero indicator marks a NULL or otherwise incomplete value; the caller's field is
        // then left untouched.
        if (v->indicator && *v->indicator != 0) continue;
        if (!v->data || v->length <= 0) continue;
        const double value = v->type == 14 ? double(v->number.f) : v->number.d;
        char buffer[512];
        // The text is right-aligned to the field's width: 3.5 in a field of 10 with scale 2
        // becomes six blanks and "3.50". Scale 0 gives no precision, so C's default of six
        // decimals applies and 5 is written as 5.000000.
        const int width = std::min(v->length, int32_t(sizeof buffer - 1));
        const int precision = std::clamp<int>(v->scale, 0, 64);
        const int written = precision > 0 ? snprintf(buffer, sizeof buffer, "%*.*f", width, precision, value)
                                          : snprintf(buffer, sizeof buffer, "%*f", width, value);
        // The width is only a minimum, so a large number can come out longer than the field. It is
        // refused instead of being cut, because lost digits would give a wrong value.
        if (written < 0 || written > v->length) {
            char text[96];
            snprintf(text, sizeof text, "fetched number does not fit its field of %d", int(v->length));
            qgDbMgrSetError(QGRC_NUMOVERFLOW, text, dc->hDB ? dc->hDB->dbCb : nullptr);
            ZemoTrace("OraOci8CmdRestoreFetchData: %s\n", text);
            ZemoXcptThrow(QGRC_NUMOVERFLOW);
        }
        // The text is copied without a terminator, since the field may be filled to its last byte.
        memcpy(v->data, buffer, size_t(written));
    }
    // A row of two text columns (an organisation-13 read: key and text) tells the layer where
    // the key's text ended and the length of the text after it.
    if (output->count == 2 && s->vars[0].type == 12 && s->vars[1].type == 12) {
        // These are the lengths that oBind had the client return. They belong to the thread, so
        // the fetch must run on the thread that made the defines.
        sqlState().seqFillAt = t.returnedLength[0];
        sqlState().seqExtra = t.returnedLength[1];
    }
    n.heapCheck("OraOci8CmdRestoreFetchData - Exit", kSqlFetchHeapMask);
}

// The ROWID of the row just fetched, for a select for update.
void recoverRowId(OraCmd* c, const char* where) {
    // Commands that are not a select for update leave at once, so both fetch paths can call this
    // for every row.
    if (!(c->drvFlags & kForUpdate)) return;
    // The descriptor has to be allocated through xRowAlloc before the first row is fetched; it is
    // not created here.
    if (!c->rowId) {
        ZemoTrace("%s Error: ... FORUPDATE (pCmd : %p) NULL ROWID", where, static_cast<void*>(c));
        c->status = QGRC_BADHSTMT;
        ZemoXcptThrow(QGRC_BADHSTMT);
    }
    const sword rc = cmdEntry<decltype(&zmOCI8AttrGet)>(c, AttrGet)(
        c->stmt, OCI_HTYPE_STMT, c->rowId, nullptr, OCI_ATTR_ROWID, c->err);
    // Stricter than mapOci: success with information counts as a failure too, since a later update
    // would rely on this ROWID.
    if (rc != OCI_SUCCESS) {
        ZemoTrace("%s Failed to recover ROWID (%p) oci rc = %d", where, static_cast<void*>(c->rowId), int(rc));
        c->status = QGRC_FAIL;
        ZemoXcptThrow(QGRC_FAIL);
    }
    ZemoTrace("%s with FORUPDATE: ROWID (%p) = 0x%x", where, static_cast<void*>(c->rowId),
              unsigned(reinterpret_cast<uintptr_t>(c->rowId)));
}

// The result of an execution that fetches, or of a fetch: success goes on, an ignorable warning
// goes on, anything else raises its status.
void fetchResult(OraCmd* c, sword rc, const char* noData, const char* failed, const char* ignored) {
    DbCmd* dc = &c->base;
    if (rc == OCI_SUCCESS) return;
    // The row flags are cleared before the error calls, so an exception leaves no row marked as
    // current. The saved values are put back only for an ignorable warning.
    const int32_t flags = dc->flags, drvFlags = c->drvFlags;
    dc->flags &= ~DBCMD_ROW;
    c->drvFlags &= ~kRowFetched;
    if (rc == OCI_SUCCESS_WITH_INFO) {
        // Starts at 0 so that a nonzero value after the next call shows that the warning is to be
        // treated as an error.
        c->status = 0;
        dbApiRaiseError(dc->hDB, c);
        if (c->status == 0) {
            dc->flags = flags;
            c->drvFlags = drvFlags;
            ZemoTrace("%s", ignored);
            return;
        }
        dbApiCmdExecuteErrorReport(dc, qgDbMgrErrCB()->status);
        const int32_t status = qgDbMgrErrCB()->status;
        // A status that is not negative would not read as a failure to the handler, so a general
        // database error is thrown in its place.
        ZemoXcptThrow(status < 0 ? status : QGRC_DBERROR);
    }
    c->status = mapOci(rc);
    // Kept aside because dbApiRaiseError receives the command and may change its status. The end
    // of the rows also comes through here and is thrown as -1403.
    const int32_t mapped = c->status;
    dbApiRaiseError(dc->hDB, c);
    dbApiCmdExecuteErrorReport(dc, qgDbMgrErrCB()->status);
    if (rc == OCI_NO_DATA) ZemoTrace("%s", noData);
    else ZemoTrace(failed, int(mapped), int(rc));
    ZemoXcptThrow(mapped);
}

// Executes without handling a row: for statements that change data, or to open a query whose rows
// are fetched later. It returns the iterations asked for, not the number of rows affected.
int64_t exec(DbCmd* dc) {
    OraCmd* c = cmdOf(dc);
    OraApi* h = connOf(c);
    // The warning branch below decides by this field, so a status left by an earlier call must not
    // remain in it.
    c->status = 0;
    refreshInput(dc);
    const sword rc = cmdEntry<decltype(&zmOCI8StmtExecute)>(c, StmtExecute)(
        h->svc, c->stmt, c->err, ub4(c->iterations), ub4(c->rowOffset), nullptr, nullptr, c->mode);
    if (rc != OCI_SUCCESS) {
        // Cleared on every result but plain success; an ignorable warning falls through and sets
        // both flags again below.
        c->drvFlags &= ~kExecuted;
        dc->flags &= ~DBCMD_EXECUTED;
        if (rc == OCI_SUCCESS_WITH_INFO) {
            // A warning: ignorable ones succeed, any other raises its translated status.
            dbApiRaiseError(dc->hDB, c);
            if (c->status != 0) {
                const int32_t status = qgDbMgrErrCB()->status;
                dbApiCmdExecuteErrorReport(dc, status);
                ZemoTrace("OraOci8CmdExec: Execute Failed : XCPT_THROW rc = %d", int(rc));
                ZemoXcptThrow(status < 0 ? status : QGRC_DBERROR);
            }
        } else {
            c->status = mapOci(rc);
            const int32_t mapped = c->status;
            dbApiRaiseError(dc->hDB, c);
            dbApiCmdExecuteErrorReport(dc, qgDbMgrErrCB()->status);
            ZemoTrace("OraOci8CmdExec: Execute Failed : XCPT_THROW rc = %d", int(rc));
            ZemoXcptThrow(mapped);
        }
    }
    ZemoTrace("OraOci8CmdExec: Execute OK - rc = %d\n", int(rc));
    c->drvFlags |= kExecuted;
    dc->flags |= DBCMD_EXECUTED;
    dbApiTouchCmd(dc);
    return c->iterations;
}

// Executes a query and takes its first row in the same client call. The fixed single iteration
// asks the client for that row, so the outputs must be defined beforehand; no match is thrown as
// -1403.
int64_t execFetch(DbCmd* dc) {
    OraCmd* c = cmdOf(dc);
    OraApi* h = connOf(c);
    c->iterations = 1;
    c->rowOffset = 0;
    c->mode = OCI_DEFAULT;
    c->status = 0;
    dc->flags &= ~DBCMD_EOD;
    refreshInput(dc);
    const sword rc = cmdEntry<decltype(&zmOCI8StmtExecute)>(c, StmtExecute)(
        h->svc, c->stmt, c->err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    fetchResult(c, rc, "OraOci8CmdExecFetch: Data Not Found",
                "OraOci8CmdExecFetch: Execute/Fetch Failed : XCPT_THROW rc = %d, OCIrc = %d",
                "OraOci8CmdExecFetch: ignore warning detected");
    // The numbers must be written as text before the row is marked as fetched, because a number
    // too wide for its field raises here.
    restoreFetchData(dc, dc->outSqlda);
    c->drvFlags |= kExecuted | kRowFetched;
    dc->flags |= DBCMD_EXECUTED | DBCMD_ROW;
    recoverRowId(c, "OraOci8CmdExecFetch:");
    dbApiTouchCmd(dc);
    return c->iterations;
}

// Fetches one further row; the two forms differ only in the client call and the names in the
// trace.
int32_t fetchWith(DbCmd* dc, bool second) {
    OraCmd* c = cmdOf(dc);
    c->rowsFetched = 1;
    dc->flags &= ~DBCMD_EOD;
    const char* name = second ? "OraOci8CmdFetch2" : "OraOci8CmdFetch";
    sword rc;
    if (second) {
        rc = cmdEntry<decltype(&zmOCI8StmtFetch2)>(c, StmtFetch2)(c->stmt, c->err, 1, OCI_DEFAULT, 0, OCI_DEFAULT);
    } else {
        rc = cmdEntry<decltype(&zmOCI8StmtFetch)>(c, StmtFetch)(c->stmt, c->err, 1, OCI_DEFAULT, OCI_DEFAULT);
    }
    char noData[64], failed[96], ignored[64];
    snprintf(noData, sizeof noData, "%s: Data Not Found", name);
    // The doubled percent signs leave "%d (%d)" in the text, which fetchResult then uses as a
    // format for the mapped and the client's status.
    snprintf(failed, sizeof failed, "%s: Fetch Failed : XCPT_THROW rc = %%d (%%d)", name);
    snprintf(ignored, sizeof ignored, "%s: ignore warning detected", name);
    fetchResult(c, rc, noData, failed, ignored);
    restoreFetchData(dc, dc->outSqlda);
    // In this mode the fetch checks that a key is unique, so a second row is the error and the end
    // of the rows, already thrown by fetchResult, is the expected outcome. The row flags are
    // cleared so that the surplus row is not taken as current.
    if (second && dc->hDB->readAheadMode == 2) {
        dc->flags &= ~DBCMD_ROW;
        c->drvFlags &= ~kRowFetched;
        c->status = QGRC_NOTUNIQUE;
        ZemoTrace("OraOci8CmdFetch2: Fetch Should have Failed with OCI_N0_DATA : Non unique key read");
        ZemoXcptThrow(QGRC_NOTUNIQUE);
    }
    recoverRowId(c, second ? "OraOci8CmdFetch2:" : "OraOci8CmdFetch:");
    dc->flags |= DBCMD_ROW;
    c->drvFlags |= kRowFetched;
    return c->rowsFetched;
}
int32_t fetch(DbCmd* dc) { return fetchWith(dc, false); }
int32_t fetch2(DbCmd* dc) { return fetchWith(dc, true); }

// Gives the address of the field, which is never null even while no descriptor exists. xRowAlloc
// returns the same address but only once the descriptor is there, and null when the client cannot
// allocate it.
void* xRowGet(DbCmd* dc) { return &cmdOf(dc)->rowId; }
void* xRowAlloc(DbCmd* dc) {
    OraCmd* c = cmdOf(dc);
    // One descriptor serves the command for its lifetime and is overwritten by each fetched row,
    // so a ROWID needed later must be used before the next fetch.
    if (!c->rowId) {
        auto alloc = cmdEntry<decltype(&zmOCI8DescriptorAlloc)>(c, DescriptorAlloc);
        const sword rc = alloc(connOf(c)->env, reinterpret_cast<void**>(&c->rowId), OCI_DTYPE_ROWID, 0, nullptr);
        if (rc != OCI_SUCCESS) {
            c->rowId = nullptr;
            ZemoTrace("OraOci8DescriptorAlloc(): failed to allocate descriptor type %d, oci rc = %d\n",
                      OCI_DTYPE_ROWID, int(rc));
            ZemoTrace("OraOci8CmdXRowAlloc: pCmd = %p: Failed to allocate descriptor\n", static_cast<void*>(c));
            return nullptr;
        }
    }
    return &c->rowId;
}

void reset(DbCmd*) {}
// The BLOB calls do nothing: a read reports 0, a write -1, whatever the arguments.
int32_t readBlob(DbCmd*, void*, void*, int32_t) { return 0; }
int32_t writeBlob(DbCmd*, void*, const void*, int32_t) { return -1; }
void seekBlob(DbCmd*, void*, int32_t) {}

// On failure the error is raised on the connection and the exception goes on; the null return
// after it only satisfies the function's type.
DbSqlda* newSqlda(DbApi* h, int16_t capacity) {
    return zemoProtect([&]() -> DbSqlda* { return dbApiAllocSqlda(h, t.sqlda, capacity); },
                       [&](int32_t) -> DbSqlda* {
                           dbApiRaiseError(h, nullptr);
                           zemoTraceAt(2, "OraOci8Sqlda: Alloc Sqlda Memory Failed : XCPT_RAISE\n");
                           ZemoXcptRaise();
                           return nullptr;
                       });
}

// ---- descriptor areas ----------------------------------------------------------------------
size_t sqldaVSizeOf(const void*) { return sizeof(OraSqlda); }
ZemoClass sqldaVClassOf(void*) { return t.sqlda; }

void sqldaReset(DbSqlda* area, int32_t fParse) {
    OraSqlda* s = areaOf(area);
    if (fParse & 1) {
        // The internal buffers must be freed before the array is zeroed, since that wipes the only
        // pointers to them. Without bit 1 the descriptions and buffers stay, ready for new data
        // addresses on the same statement.
        sqldavars::freeInternals(s);
        if (s->vars) memset(s->vars, 0, sizeof(OraVar) * size_t(s->allocated));
        sqldavars::grow(s, area->capacity);
    }
    dbAfxSqldaReset(area, fParse);
}
void sqldaExpand(DbSqlda* area, int16_t n) { sqldavars::grow(areaOf(area), n); }

// Gives the variable behind the last finished one. The pointer is taken after growing, as the
// array may move, and each caller ends with dbAfxSqldaNextCol to complete the column.
OraVar* nextVar(DbSqlda* area) {
    OraSqlda* s = areaOf(area);
    sqldavars::grow(s, int16_t(area->count + 1));
    return &s->vars[area->count];
}

void sqldaDesc(DbSqlda* area, const char* name, int32_t type, int32_t length) {
    OraVar* v = nextVar(area);
    v->length = length;
    v->type = int16_t(type);
    // Null handles make the client create fresh ones at the next define or bind instead of reusing
    // those of another statement.
    v->define = nullptr;
    v->bind = nullptr;
    snprintf(v->name, sizeof v->name, "%s", name ? name : "");
    dbAfxSqldaNextCol(area);
    ZemoTrace("OraOci8SqldaDesc: '%s' type %d length %d\n", v->name, int(type), int(length));
}

void sqldaBind(DbSqlda* area, const void* column, int32_t type, void* data, int32_t length,
               int16_t precision, int16_t scale, int16_t* indicator) {
    OraVar* v = nextVar(area);
    // The data and indicator addresses are taken on every call, while name, type and lengths are
    // set only when bit 1 asks for a new description.
    v->data = data;
    v->indicator = indicator;
    if (area->fParse & 1) {
        const char* name = column ? static_cast<const SqlCol*>(column)->name : "";
        // The placeholder: ':' and the column's name, cut to the variable's name field.
        std::string placeholder = std::string((area->fParse & 2) ? ":" : "") + name;
        // The name field holds 31 characters and a terminator, so an input column of 40 characters
        // keeps the colon and its first 30.
        placeholder.resize(std::min(placeholder.size(), sizeof v->name - 1));
        memcpy(v->name, placeholder.c_str(), placeholder.size() + 1);
        // loadText sizes its buffer only when it allocates it, so a buffer made for another length
        // has to go; one of the same length is reused.
        if (v->internal && v->length != length) ZemoFreeMem(&v->internal);
        v->length = length;
        v->scale = scale;
        v->precision = precision;
        v->type = int16_t(type);
        v->define = nullptr;
        v->bind = nullptr;
    }
    if (area->fParse & 2) {
        // Inputs are checked here because their value is loaded at once. Outputs are checked when
        // oBind defines them.
        if (!knownType(v->type)) {
            qgDbMgrSetError(QGRC_DATATYPE, "unsupported data type", area->hDB ? area->hDB->dbCb : nullptr);
            ZemoXcptThrow(QGRC_DATATYPE);
        }
        // The command's value end is known once it binds the area (IBind, Exec).
        loadInput(v, -1);
    }
    dbAfxSqldaNextCol(area);
}

void bindXRowVar(DbSqlda* area, void* rowId) {
    OraVar* v = nextVar(area);
    // This fixed name is used only when the text's placeholders do not match the variables in
    // number; otherwise the text's own name is bound.
    snprintf(v->name, sizeof v->name, "%s", ":ROWIDVAR");
    v->type = 9;
    v->data = rowId;
    // The size of the pointer, not of a ROWID, because the client is given the address of a
    // descriptor pointer.
    v->length = int32_t(sizeof(OCIRowid*));
    v->indicator = nullptr;
    v->define = nullptr;
    v->bind = nullptr;
    ZemoTrace(" OraOci8SqldaBindXRowVar: pSqlda = %p, ROWID = %p \n", static_cast<void*>(area), rowId);
    dbAfxSqldaNextCol(area);
}
// No column is needed for the ROWID: recoverRowId reads it from the statement after each fetch.
void bindXRowCol(DbSqlda*, void*) {}

int16_t sqldaLookup(DbSqlda* area, DbBindDesc* out, const char* name) {
    OraSqlda* s = areaOf(area);
    for (int i = 0; i < area->count; ++i) {
        // The comparison is exact, including case and, for input variables, the leading colon. The
        // first match wins, and `out` may be null when only the existence matters.
        if (name && strcmp(s->vars[i].name, name) == 0) {
            if (out) {
                out->type = s->vars[i].type;
                out->length = int16_t(s->vars[i].length);
            }
            return 1;
        }
    }
    return 0;
}
void* blobAlloc(DbSqlda*, const void*, DbBindDesc*) { return nullptr; }
void blobFree(DbSqlda*, void*) {}
int16_t nullInd(DbSqlda* area, int16_t column) {
    // A column out of range, or one without an indicator, reads as 0, the same as a value that is
    // present.
    if (column < 0 || column >= area->count) return 0;
    const OraVar& v = areaOf(area)->vars[column];
    return v.indicator ? *v.indicator : 0;
}

}  // namespace

// The order matters: releasing a cached statement still uses the command's error handle, so that
// one goes last.
void freeCommandHandles(DbCmd* dc) {
    OraCmd* c = cmdOf(dc);
    xRowFree(dc, nullptr);
    release(dc);
    // The error handle is freed only while the connection stands. In any case the pointer is
    // cleared, so a later deletion of the command does not touch it again.
    if (c->err && dc->hDB && (connOf(c)->flags & kConnected)) {
        if (auto f = reinterpret_cast<decltype(&zmOCI8HandleFree)>(t.entry[HandleFree]))
            f(c->err, OCI_HTYPE_ERROR);
    }
    c->err = nullptr;
    c->drvFlags = 0;
}

// Picks the calls by client version: 9.0 and older get prepare and fetch, 9.1 gets prepare and
// fetch2, 9.2 and newer get prepare2 and fetch2. The change applies to the thread's command class
// and so to all commands that use it.
void chooseStatementCalls(int major, int minor) {
    if (!t.cmd) return;
    const bool old = major < 9 || (major == 9 && minor == 0);
    const bool cache = major > 9 || (major == 9 && minor >= 2);
    zemoSetSlot<DBCMD_Parse>(t.cmd, cache ? prepare2 : prepare);
    zemoSetSlot<DBCMD_Fetch>(t.cmd, old ? fetch : fetch2);
}

void fillApiStatements(ZemoClass h) {
    zemoSetSlot<DBAPI_Cmd>(h, newCommand);
    zemoSetSlot<DBAPI_Sqlda>(h, newSqlda);
}

void fillCmd(ZemoClass h) {
    zemoSetBaseSlots(h, cmdVInit, cmdVDel, cmdVSizeOf, cmdVClassOf);
    // Parse and Fetch start with the oldest forms, which stay in place until chooseStatementCalls
    // knows the client's version. The other slots are the same for every version.
    zemoSetSlot<DBCMD_Parse>(h, prepare);
    zemoSetSlot<DBCMD_IBind>(h, iBind);
    zemoSetSlot<DBCMD_OBind>(h, oBind);
    zemoSetSlot<DBCMD_RestoreFetchData>(h, restoreFetchData);
    zemoSetSlot<DBCMD_Exec>(h, exec);
    zemoSetSlot<DBCMD_ExecFetch>(h, execFetch);
    zemoSetSlot<DBCMD_Fetch>(h, fetch);
    zemoSetSlot<DBCMD_XRowGet>(h, xRowGet);
    zemoSetSlot<DBCMD_XRowAlloc>(h, xRowAlloc);
    zemoSetSlot<DBCMD_XRowFree>(h, xRowFree);
    zemoSetSlot<DBCMD_Reset>(h, reset);
    zemoSetSlot<DBCMD_Release>(h, release);
    zemoSetSlot<DBCMD_ReadBlob>(h, readBlob);
    zemoSetSlot<DBCMD_WriteBlob>(h, writeBlob);
    zemoSetSlot<DBCMD_SeekBlob>(h, seekBlob);
}

void fillSqlda(ZemoClass h) {
    zemoSetBaseSlots(h, sqldavars::vInit<OraSqlda>, sqldavars::vDel<OraSqlda>, sqldaVSizeOf, sqldaVClassOf);
    zemoSetSlot<DBSQLDA_BlobAlloc>(h, blobAlloc);
    zemoSetSlot<DBSQLDA_BlobFree>(h, blobFree);
    zemoSetSlot<DBSQLDA_Desc>(h, sqldaDesc);
    zemoSetSlot<DBSQLDA_Reset>(h, sqldaReset);
    zemoSetSlot<DBSQLDA_Expand>(h, sqldaExpand);
    zemoSetSlot<DBSQLDA_Lookup>(h, sqldaLookup);
    zemoSetSlot<DBSQLDA_Bind>(h, sqldaBind);
    zemoSetSlot<DBSQLDA_BindXRowCol>(h, bindXRowCol);
    zemoSetSlot<DBSQLDA_BindXRowVar>(h, bindXRowVar);
    zemoSetSlot<DBSQLDA_GetNullIndValue>(h, nullInd);
}

}  // namespace ora
