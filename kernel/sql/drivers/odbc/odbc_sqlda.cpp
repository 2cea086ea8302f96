// ODBC descriptor arrays: variables, parameter and column binding, and the conversion of a
// fetched row into the record's fixed-width text (odbc_driver.h).
#include <stdio.h>
#include <string.h>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

// Allocates the text buffer once, zeroed, with two bytes per character and a two-byte end: length
// 10 gives 22 bytes, a length of zero or less gives 2. An existing buffer keeps its size even if
// the length has changed since, so whoever needs another size must free it first.
void odbcBindBuffer(OdbcVar& v) {
    if (v.buf) return;
    v.bufSize = 2 * (v.length > 0 ? v.length : 0) + 2;
    v.buf = static_cast<char*>(ZemoAllocMem(size_t(v.bufSize)));
    memset(v.buf, 0, size_t(v.bufSize));
}

namespace {

// Goes by the allocated count, not the used one, because variables beyond the current count can
// still own a buffer from an earlier use.
void freeVars(OdbcSqlda* s) {
    for (int16_t i = 0; i < s->nAlloc; ++i) ZemoFreeMem(&s->vars[i].buf);
    ZemoFreeMem(&s->vars);
    s->nAlloc = 0;
}

// Grows the array and never shrinks it; a request below 1 still gives one variable. The text
// buffers move over with their pointers. The driver is given addresses inside the variables, such
// as the returned and parameter lengths, so the array must not grow between a bind and the execute
// or fetch that uses it.
void growVars(OdbcSqlda* s, int16_t n) {
    if (n < 1) n = 1;
    if (n <= s->nAlloc && s->vars) return;
    auto* grown = static_cast<OdbcVar*>(ZemoAllocMem(sizeof(OdbcVar) * size_t(n)));
    memset(grown, 0, sizeof(OdbcVar) * size_t(n));
    if (s->vars) memcpy(grown, s->vars, sizeof(OdbcVar) * size_t(s->nAlloc));
    // Indicators the array owns point into the old array: move them along.
    for (int16_t i = 0; s->vars && i < s->nAlloc; ++i) {
        // Only an indicator that points at its own variable is moved; one supplied by the caller
        // lies outside the array and stays valid.
        if (grown[i].ind == &s->vars[i].ownInd) grown[i].ind = &grown[i].ownInd;
    }
    ZemoFreeMem(&s->vars);
    s->vars = grown;
    s->nAlloc = n;
}

int16_t sqldaVInit(void* o, const void*) {
    OdbcSqlda* s = static_cast<OdbcSqlda*>(o);
    growVars(s, s->base.capacity);
    return 1;
}
// The blobs are released first, while the variables still exist.
int16_t sqldaVDel(void* o) {
    OdbcSqlda* s = static_cast<OdbcSqlda*>(o);
    odbcFreeBlobs(s);
    freeVars(s);
    return 1;
}
size_t sqldaVSizeOf(const void*) { return sizeof(OdbcSqlda); }
ZemoClass sqldaVClassOf(void*) { return odbcSqldaClass(); }

// Bit 1 of fParse starts a new description: buffers, names and types of all allocated variables
// are wiped. Without it they survive, and a following bind pass only replaces the data addresses.
void ODBCSqldaReset(DbSqlda* s, int32_t fParse) {
    OdbcSqlda* o = odbcSqlda(s);
    if (fParse & 1) {
        for (int16_t i = 0; i < o->nAlloc; ++i) {
            ZemoFreeMem(&o->vars[i].buf);
            memset(&o->vars[i], 0, sizeof(OdbcVar));
        }
        odbcFreeBlobs(o);
    }
    dbAfxSqldaReset(s, fParse);
}

// The capacity is recorded as asked for, even where the array is already larger or, for 0, holds
// one variable.
void ODBCSqldaExpand(DbSqlda* s, int16_t capacity) {
    growVars(odbcSqlda(s), capacity);
    s->capacity = capacity;
}

// Answers the first free variable without counting it; the caller fills it and then advances with
// dbAfxSqldaNextCol. When full, the array grows by 16 beyond the count, which makes references
// taken earlier invalid.
OdbcVar& nextVar(DbSqlda* s) {
    OdbcSqlda* o = odbcSqlda(s);
    if (s->count >= o->nAlloc) ODBCSqldaExpand(s, int16_t(s->count + 16));
    return o->vars[s->count];
}

// Describes a variable without binding data to it. A name longer than its field is cut, and a null
// name becomes an empty one.
void ODBCSqldaDesc(DbSqlda* s, const char* name, int32_t type, int32_t length) {
    OdbcVar& v = nextVar(s);
    v.type = int16_t(type);
    v.length = length;
    snprintf(v.name, sizeof v.name, "%s", name ? name : "");
    v.nameLength = int16_t(strlen(v.name));
    dbAfxSqldaNextCol(s);
}

// Compares names exactly, with case, and the first of several equal names wins. Without a match it
// answers 0 and leaves the output untouched.
int16_t ODBCSqldaLookup(DbSqlda* s, DbBindDesc* out, const char* name) {
    OdbcSqlda* o = odbcSqlda(s);
    for (int16_t i = 0; i < s->count; ++i) {
        if (name && strcmp(o->vars[i].name, name) == 0) {
            out->type = o->vars[i].type;
            out->length = int16_t(o->vars[i].length);
            return 1;
        }
    }
    return 0;
}

void bindBuffer(DbSqlda*, OdbcVar& v) { odbcBindBuffer(v); }

// Binds the next variable. With bit 1 of fParse it also stores name, type, length and scale;
// without it the stored description is reused and only the data, indicator and field length
// change.
void ODBCSqldaBind(DbSqlda* s, const void* column, int32_t type, void* data, int32_t length,
                   int16_t precision, int16_t scale, int16_t* indicator) {
    OdbcVar& v = nextVar(s);
    v.data = data;
    v.ind = indicator;
    v.fieldLength = length;
    if (s->fParse & 1) {
        if (s->fParse & 2) {
            snprintf(v.name, sizeof v.name, "?");
        } else {
            const char* name = column ? static_cast<const SqlCol*>(column)->name : "";
            snprintf(v.name, sizeof v.name, "%.37s", name);
        }
        v.nameLength = int16_t(strlen(v.name));
        v.type = int16_t(type);
        // 23 is the length of a full timestamp text, yyyy-mm-dd hh:mm:ss.fff. The buffer allocated
        // further down is sized by it (48 bytes), before the length drops to 10.
        v.length = type == SQLTYPE_DATE ? 23 : length;
        v.precision = precision;
        v.scale = scale;
        // The description may have changed the length, so the old buffer goes and odbcBindBuffer
        // can allocate one that fits.
        ZemoFreeMem(&v.buf);
    }
    // The record holds numbers as text. They are converted at bind time, and the parameter binding
    // later passes the address of the converted number, so the field must hold its value by now.
    if (v.type == SQLTYPE_INT7 && data) {
        qgSqlTxtToNum(&v.number.f, 2, static_cast<const char*>(data), v.length);
    } else if (v.type == SQLTYPE_DOUBLE && data) {
        qgSqlTxtToNum(&v.number.d, 3, static_cast<const char*>(data), v.length);
    }
    if (s->fParse & 6) {
        switch (v.type) {
            case SQLTYPE_CHAR: case SQLTYPE_NUMBER: case SQLTYPE_DATE: case SQLTYPE_TIMEX:
            case SQLTYPE_CLOB: case SQLTYPE_VARCHAR: case SQLTYPE_WCHAR: bindBuffer(s, v); break;
            default: break;
        }
    }
    // From here on a date counts as the 10 characters of yyyy-mm-dd, while its buffer may still
    // have room for the timestamp.
    if (v.type == SQLTYPE_DATE) v.length = 10;
    dbAfxSqldaNextCol(s);
}

// Empty because a row is addressed through its cursor, as ODBCSqldaBindXRowVar does, and needs no
// extra column.
void ODBCSqldaBindXRowCol(DbSqlda*, void*) {}

// Adds the positioned condition in the text pass only. The cursor name is "c" and the printed
// pointer, so the cursor meant must carry exactly the same name.
void ODBCSqldaBindXRowVar(DbSqlda* s, void* rowId) {
    ParseCtx* ctx = s->hDB ? s->hDB->pParse : nullptr;
    if (!ctx || !qgSqlIsParseStm(ctx)) return;
    char text[40];
    snprintf(text, sizeof text, " CURRENT OF c%p", rowId);
    qgSqlText(ctx, text);
}

// A position out of range and a variable without an indicator both answer 0, the same as a value
// that is not null.
int16_t ODBCSqldaGetNullIndValue(DbSqlda* s, int16_t n) {
    if (n < 0 || n >= s->count) return 0;
    const OdbcVar& v = odbcSqlda(s)->vars[n];
    return v.ind ? *v.ind : 0;
}

}  // namespace

// Maps the descriptor types to the SQL types passed to the driver. Type 0 is fixed text unless its
// scale is 255, which marks long binary. A number without a case passes through unchanged, so it
// has to be an SQL type already.
SQLSMALLINT ODBCExtType(int32_t type, int16_t scale) {
    SQLSMALLINT t;
    switch (type) {
        case 0: t = scale == 255 ? SQL_LONGVARBINARY : SQL_CHAR; break;
        case 2: case 6: case 16: t = SQL_NUMERIC; break;
        case 3: case 22: t = SQL_DATE; break;
        case 4: t = SQL_TIMESTAMP; break;
        case 7: case 14: t = SQL_FLOAT; break;
        case 8: t = SQL_DOUBLE; break;
        case 10: t = SQL_SMALLINT; break;
        case 11: t = SQL_INTEGER; break;
        case 31: t = SQL_TIME; break;
        default: t = SQLSMALLINT(type); break;
    }
    ZemoTrace("<< ODBCExtType: Mapped KAL-VO data type %d to generic data type %d\n", int(type),
              int(t));
    return t;
}

namespace {

// Fills the field with blanks.
void blank(char* field, int32_t n) {
    if (n > 0) memset(field, ' ', size_t(n));
}

// Records the error before throwing, so that the handler finds the text with the status. Callers
// rely on it not returning: the copies after their length checks would otherwise run past the
// field.
[[noreturn]] void convertFailure(int32_t status, const char* what) {
    qgDbMgrSetError(status, what, nullptr);
    ZemoXcptThrow(status);
}

// The number of characters of T before a trailing ".".
size_t withoutPoint(const char* t, size_t n) {
    if (n > 0 && t[n - 1] == '.') --n;
    return n;
}

// A number text copied right-aligned into the field; longer than the field: -350.
void rightAligned(char* field, int32_t width, const char* t, size_t n) {
    blank(field, width);
    if (n > size_t(width > 0 ? width : 0)) convertFailure(QGRC_NUMOVERFLOW, "value longer than its field");
    // The length was checked above, so the start cannot be negative: "123" in a field of 6 starts
    // at offset 3.
    memcpy(field + (width - int32_t(n)), t, n);
}

// The fetched length as a count of the text buffer's characters.
}  // namespace

// Gives 0 for null and for the negative codes a driver may return. For a cut value the driver
// reports the full length, so the terminator decides: a variable of length 5 is bound with 6
// bytes, and a returned length of 9 still answers 5.
size_t odbcFetchedLength(const OdbcVar& v) {
    if (v.returned <= 0 || !v.buf) return 0;
    const size_t cap = size_t(v.bufSize > 1 ? v.bufSize - 1 : 0);
    size_t n = size_t(v.returned) < cap ? size_t(v.returned) : cap;
    n = strnlen(v.buf, n);
    return n;
}

namespace {

// Right-aligns through the format width: 3.14159 with width 8 and scale 2 gives four blanks and
// "3.14". Scale 0 takes the C default of six decimals. A text longer than the field keeps its
// front part without an error. The width must be positive, which odbcRestoreVar ensures.
void formatNumber(char* field, int32_t width, double value, int16_t scale) {
    char out[512];
    if (scale != 0) {
        snprintf(out, sizeof out, "%*.*f", int(width), int(scale), value);
    } else {
        snprintf(out, sizeof out, "%*f", int(width), value);
    }
    const size_t n = strlen(out);
    blank(field, width);
    memcpy(field, out, n < size_t(width) ? n : size_t(width));
}

// Turns yyyy-mm-dd into yyyymmdd. It writes 9 bytes with the terminator, so callers format into a
// local and copy 8 into the record. The source needs at least 10 characters.
void dateText(char* field, const char* t) { snprintf(field, 9, "%4.4s%2.2s%2.2s", t, t + 5, t + 8); }
// Turns hh:mm:ss into hhmmss, 7 bytes with the terminator, from a source of at least 8 characters.
void timeText(char* field, const char* t) { snprintf(field, 7, "%2.2s%2.2s%2.2s", t, t + 3, t + 6); }

}  // namespace

// Tells the kind of value by its separators. Dash and colon together mean a timestamp, copied as
// it came and cut to the field; a dash alone is a date packed to 8 digits, a colon alone a time
// packed to 6. Any other text, or a field too short for the packed form, leaves the field
// unchanged.
void odbcRestoreDateText(char* field, int32_t L, const char* T, size_t R) {
    const bool dash = memchr(T, '-', R) != nullptr;
    const bool colon = memchr(T, ':', R) != nullptr;
    if (R > 0 && dash && colon) {
        blank(field, L);
        memcpy(field, T, R < size_t(L) ? R : size_t(L));
    } else if (R >= 10 && dash && L >= 8) {
        blank(field, L);
        char out[9];
        dateText(out, T);
        memcpy(field, out, 8);
    } else if (R >= 8 && colon && L >= 6) {
        blank(field, L);
        char out[7];
        timeText(out, T);
        memcpy(field, out, 6);
    }
}

// Converts one fetched column from its bound buffer or number into the record field, padded with
// blanks and without a terminator. The indicator must be set and hold 0, as odbcRestoreRow
// arranges, because only null and empty values are written to it here.
void odbcRestoreVar(SQLHSTMT hstmt, int column, OdbcVar& v) {
    auto* field = static_cast<char*>(v.data);
    // A date variable converts as 10 characters, but never past its record field.
    const int32_t L = v.type == SQLTYPE_DATE && v.fieldLength < v.length ? v.fieldLength
                                                                          : v.length;
    if (!field || L <= 0) return;
    const char* T = v.buf ? v.buf : "";
    const size_t R = odbcFetchedLength(v);
    // The driver cut a value longer than the buffer it was bound to: longer than its field.
    const bool cut = v.boundText && v.returned > 0 && size_t(v.returned) > R;
    switch (v.type) {
        case SQLTYPE_CHAR:
        case SQLTYPE_VARCHAR: {
            // odbcBaseColumn sets special to 2 for date and time columns, so one selected into a
            // text field is reformatted rather than copied.
            if (v.special == 2) {
                odbcRestoreDateText(field, L, T, R);
            } else {
                blank(field, L);
                if (v.returned < 1) {
                    // An empty text is a null, or with the empty-text null flag an empty value
                    // where the column takes no null.
                    *v.ind = v.dbHandleNull && v.returned == 0 && v.nullable == SQL_NO_NULLS ? -2
                                                                                              : -1;
                } else {
                    // A text longer than the field is cut silently, unlike a number, where lost
                    // digits would change the value.
                    memcpy(field, T, R < size_t(L) ? R : size_t(L));
                }
            }
            ZemoTrace("ODBCRestoreFetchData: got SQLTYPE_CHAR [%.*s]\n", int(L), field);
            break;
        }
        case SQLTYPE_NUMBER: {
            if (cut) convertFailure(QGRC_NUMOVERFLOW, "value longer than its field");
            // The variable only says "number"; the column's own type decides how the buffer is
            // read. The type starts at 0, so one that is not filled in ends in the default case.
            SQLLEN concise = 0;
            odbc::SQLColAttribute(hstmt, SQLUSMALLINT(column), SQL_DESC_CONCISE_TYPE, nullptr, 0,
                                  nullptr, &concise);
            if (v.returned < 1) {
                blank(field, L);
                *v.ind = -1;
                break;
            }
            switch (concise) {
                case SQL_NUMERIC:
                case SQL_DECIMAL:
                case SQL_REAL: {
                    // A driver may send a whole number with a bare point: "12." is stored as "12".
                    // The characters are not checked here.
                    rightAligned(field, L, T, withoutPoint(T, R));
                    break;
                }
                case SQL_INTEGER:
                case SQL_SMALLINT:
                case SQL_BIGINT: {
                    size_t i = 0;
                    const bool negative = R > 0 && T[0] == '-';
                    if (negative) ++i;
                    // Catches an empty text and a lone "-", where the index has already reached
                    // the length.
                    if (i == R) convertFailure(QGRC_DATATYPE, "no digits in a number column");
                    for (size_t k = i; k < R; ++k) {
                        if (T[k] < '0' || T[k] > '9') {
                            convertFailure(QGRC_DATATYPE, "a number column holds a character");
                        }
                    }
                    // The sign is part of the copied text: "-42" in a field of 6 becomes three
                    // blanks and "-42".
                    rightAligned(field, L, T, R);
                    break;
                }
                case SQL_FLOAT:
                    // Such a column was bound to the binary number, so the text buffer holds
                    // nothing to read.
                    formatNumber(field, L, double(v.number.f), v.scale);
                    break;
                case SQL_DOUBLE:
                    formatNumber(field, L, v.number.d, v.scale);
                    break;
                case SQL_DATE:
                case SQL_TYPE_DATE:
                case SQL_TYPE_TIME: {
                    const bool dash = memchr(T, '-', R) != nullptr;
                    const bool colon = memchr(T, ':', R) != nullptr;
                    // A packed date or time is a plain number of 8 or 6 digits, but a full
                    // timestamp has no such form and is refused.
                    if (dash && colon) convertFailure(QGRC_DATATYPE, "a date and time in a number field");
                    char out[9];
                    blank(field, L);
                    if (dash) {
                        if (L < 8 || R < 10) convertFailure(QGRC_NUMOVERFLOW, "date text too short");
                        dateText(out, T);
                        memcpy(field, out, 8);
                    } else if (colon) {
                        if (L < 6 || R < 8) convertFailure(QGRC_NUMOVERFLOW, "time text too short");
                        timeText(out, T);
                        memcpy(field, out, 6);
                    }
                    break;
                }
                // For the remaining column types only digits and points pass; a minus sign is
                // refused too. The width is tested before the characters, so an overlong text
                // reports the overflow whatever it contains.
                default: {
                    const size_t n = withoutPoint(T, R);
                    if (n > size_t(L)) convertFailure(QGRC_NUMOVERFLOW, "value longer than its field");
                    for (size_t k = 0; k < n; ++k) {
                        if ((T[k] < '0' || T[k] > '9') && T[k] != '.') {
                            convertFailure(QGRC_DATATYPE, "a number column holds a character");
                        }
                    }
                    rightAligned(field, L, T, n);
                    break;
                }
            }
            ZemoTrace("ODBCRestoreFetchData: got SQLTYPE_NUMBER [%.*s]\n", int(L), field);
            break;
        }
        case SQLTYPE_DATE: {
            blank(field, L);
            if (L < 8) ZemoTrace("ODBCRestoreFetchData: date field of %d\n", int(L));
            // A field of 10 or more takes yyyymmdd and two blanks, a field of 8 or 9 just the 8
            // digits. A shorter field, or a text under 10 characters, stays blank.
            if (v.returned < 1) {
                *v.ind = -1;
            } else if (R >= 10 && L >= 10) {
                char out[11];
                snprintf(out, sizeof out, "%4.4s%2.2s%2.2s  ", T, T + 5, T + 8);
                memcpy(field, out, 10);
            } else if (R >= 10 && L >= 8) {
                char out[9];
                dateText(out, T);
                memcpy(field, out, 8);
            }
            ZemoTrace("ODBCRestoreFetchData: got SQLTYPE_DATE [%.*s]\n", int(L), field);
            break;
        }
        case SQLTYPE_TIMEX:
            blank(field, L);
            if (v.returned < 1) {
                *v.ind = -1;
            } else {
                // The time text keeps the driver's form, cut to the field if need be.
                memcpy(field, T, R < size_t(L) ? R : size_t(L));
            }
            ZemoTrace("ODBCRestoreFetchData: got SQLTYPE_TIMEX [%.*s]\n", int(L), field);
            break;
        case SQLTYPE_DOUBLE:
        case SQLTYPE_INT7:
            blank(field, L);
            // For a number bound in binary the driver returns its byte size, so 1 or more means
            // that a value arrived. Otherwise the field stays blank.
            if (v.returned >= 1) {
                formatNumber(field, L, v.type == SQLTYPE_INT7 ? double(v.number.f) : v.number.d,
                             v.scale);
            }
            break;
        default: break;
    }
}

// The pointer is kept outside the protected body so that the handler can free a descriptor that
// was already created. A general error is raised only if none is recorded, which keeps the first
// cause.
DbSqlda* CreateODBCSqlda(DbApi* h, int16_t capacity, ZemoClass sqldaClass) {
    DbSqlda* s = nullptr;
    return zemoProtect([&]() -> DbSqlda* { return s = dbApiAllocSqlda(h, sqldaClass, capacity); },
                       [&](int32_t) -> DbSqlda* {
                           ZemoTrace("CreateODBCSqlda XCPT_CATCH\n");
                           if (qgDbMgrErrCB()->status == 0) dbApiRaiseError(h, nullptr);
                           if (s) dbApiSqldaFree(&s);
                           ZemoXcptRaise();
                           return nullptr;
                       });
}

// Turns the record's yyyymmdd into yyyy-mm-dd in the text buffer. For a null only the buffer is
// prepared, and the null length set by the caller stays.
void odbcDateParameter(OdbcVar& v, bool null) {
    odbcBindBuffer(v);
    if (v.length < 10) ZemoTrace("Memory Error field length [%d]\n", int(v.length));
    const char* value = static_cast<const char*>(v.data);
    if (!null && value) {
        // Zero-filled, so a field shorter than 8 characters still ends properly and its missing
        // parts come out empty.
        char date[9] = "";
        const int32_t n = v.fieldLength < 8 ? (v.fieldLength > 0 ? v.fieldLength : 0) : 8;
        memcpy(date, value, size_t(n));
        snprintf(v.buf, size_t(v.bufSize), "%4.4s-%2.2s-%2.2s", date, date + 4, date + 6);
        v.paramLength = SQLLEN(strlen(v.buf));
    }
}

void ODBCCmdIBindAux(DbCmd* c, DbSqlda* in, int32_t offset, int32_t leftOut) {
    odbcBindParameters(c, in, offset, leftOut, ODBCExtType, nullptr);
}

// Binds the input variables to consecutive markers and collects their values for the error text.
// The first offset markers belong to the caller, and the last leftOut variables are not bound:
// offset 1 puts variable 0 at marker 2. The driver reads values and lengths only at execution, so
// descriptor and buffers must stay in place until then.
void odbcBindParameters(DbCmd* c, DbSqlda* in, int32_t offset, int32_t leftOut,
                        SQLSMALLINT (*extType)(int32_t, int16_t), OdbcParamRule rule) {
    OdbcCmd* o = odbcCmd(c);
    OdbcSqlda* s = odbcSqlda(in);
    const int32_t count = in->count - leftOut;
    int32_t position = 0;
    dbApiCmdInitExtErrStmt(c, int16_t(count > 0 ? count : 0), &position);
    for (int32_t i = 0; i < count; ++i) {
        OdbcVar& v = s->vars[i];
        auto* value = static_cast<char*>(v.data);
        v.paramLength = v.length;
        SQLLEN bufferLength = v.length;
        const bool null = v.ind && *v.ind < 0;
        if (null) {
            // With the first character cleared, the text copied into the buffer below reads as
            // empty.
            if (value && v.length > 0) value[0] = '\0';
            const bool emptyText = (v.type == SQLTYPE_CHAR || v.type == SQLTYPE_VARCHAR) &&
                                   *v.ind == -2;
            // Indicator -2 on a text type is an empty value, sent with length 0; other negative
            // indicators send a real null.
            v.paramLength = emptyText ? 0 : SQL_NULL_DATA;
            bufferLength = 0;
        }
        const bool blob = v.type == SQLTYPE_CLOB || v.type == SQLTYPE_BLOB;
        // CLOB goes as long binary and BLOB as long text; the C type chosen in the blob case below
        // has to match.
        SQLSMALLINT sqlType = v.type == SQLTYPE_CLOB ? SQL_LONGVARBINARY
                              : blob                 ? SQL_LONGVARCHAR
                                                     : extType(v.type, v.scale);
        SQLSMALLINT cType = SQL_C_DEFAULT;
        SQLPOINTER target = value;
        SQLULEN columnSize = SQLULEN(v.precision > 0 ? v.precision : 0);
        if (blob) columnSize = 0;
        OdbcParam p{null, sqlType, cType, target, columnSize, bufferLength};
        // A variant's rule is asked first, except for blobs. If it accepts, all its choices
        // replace the defaults and the parameter length is its own business; if it declines, its
        // changes to p are dropped.
        if (!blob && rule && rule(c, in, v, p)) {
            sqlType = p.sqlType;
            cType = p.cType;
            target = p.target;
            columnSize = p.columnSize;
            bufferLength = p.bufferLength;
        } else {
            // Both kinds of blob share one case, whatever SQL type they were given above.
            switch (blob ? SQLSMALLINT(SQL_LONGVARBINARY) : sqlType) {
                case SQL_CHAR:
                case SQL_VARCHAR: {
                    bindBuffer(in, v);
                    // The record field has no terminator, so the value is copied into the buffer
                    // and ended there.
                    if (value && v.length > 0) memcpy(v.buf, value, size_t(v.length));
                    v.buf[v.length > 0 ? v.length : 0] = '\0';
                    if (c->flags & ODBC_LIKE) {
                        int32_t n = v.length;
                        while (n > 1 && v.buf[n - 1] == ' ') --n;
                        // In a LIKE statement the size leaves out the pattern's trailing blanks:
                        // "ab%" in a field of 10 gives 3. It never falls below 1, and it replaces
                        // a given precision.
                        columnSize = SQLULEN(n < 1 ? 1 : n);
                    } else if (columnSize == 0) {
                        columnSize = SQLULEN(v.length > 0 ? v.length : 1);
                    }
                    cType = SQL_C_CHAR;
                    target = v.buf;
                    break;
                }
                case SQL_NUMERIC:
                case SQL_DECIMAL:
                    bindBuffer(in, v);
                    if (value && v.length > 0) memcpy(v.buf, value, size_t(v.length));
                    v.buf[v.length > 0 ? v.length : 0] = '\0';
                    if (columnSize == 0) columnSize = SQLULEN(v.length > 0 ? v.length : 1);
                    cType = SQL_C_CHAR;
                    target = v.buf;
                    break;
                case SQL_LONGVARBINARY:
                    // The blob value: a 4-byte length field, then the bytes (the closing write);
                    // binary bytes go as they are, other blobs as text.
                    cType = v.type == SQLTYPE_CLOB ? SQL_C_BINARY : SQL_C_CHAR;
                    // A negative length marks a value that carries its own length in front. For
                    // 1000 bytes the target moves 4 bytes on, and both lengths and the column size
                    // become 1000. The length is copied out because the field need not be aligned.
                    if (!null && value && v.length < 0) {
                        uint32_t n = 0;
                        memcpy(&n, value, sizeof n);
                        target = value + sizeof n;
                        v.paramLength = SQLLEN(n);
                        bufferLength = SQLLEN(n);
                        columnSize = SQLULEN(n > 0 ? n : 1);
                    }
                    if (columnSize == 0) columnSize = 1;
                    break;
                case SQL_FLOAT:
                    if (!null) v.paramLength = 4;
                    cType = SQL_C_FLOAT;
                    // Sends the number that ODBCSqldaBind converted from the record text.
                    target = &v.number.f;
                    break;
                case SQL_DOUBLE:
                    if (!null) v.paramLength = 8;
                    cType = SQL_C_DOUBLE;
                    target = &v.number.d;
                    break;
                case SQL_DATE:
                    odbcDateParameter(v, null);
                    columnSize = 10;
                    cType = SQL_C_CHAR;
                    target = v.buf;
                    break;
                default:
                    cType = SQL_C_DEFAULT;
                    break;
            }
            if (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_NUMERIC ||
                sqlType == SQL_DECIMAL || sqlType == SQL_DATE) {
                // The text buffer ends with a terminator, so its real length is sent. A null keeps
                // the length set above, and a date got its own in odbcDateParameter.
                if (!null && sqlType != SQL_DATE) v.paramLength = SQLLEN(strlen(v.buf));
            }
        }
        const SQLRETURN rc = odbc::SQLBindParameter(
            o->hstmt, SQLUSMALLINT(i + offset + 1), SQL_PARAM_INPUT, cType, sqlType, columnSize,
            SQLSMALLINT(v.scale > 0 ? v.scale : 0), target, bufferLength, &v.paramLength);
        if (rc != SQL_SUCCESS) {
            ZemoTrace("OdbcBindParameter: Failed.\n");
            odbcRaise(c->hDB, c, rc);
        }
        // The error text shows a null as an empty value; position carries the write place from one
        // variable to the next.
        dbApiCmdConcatInVarExtErrStmt(c, "?", 1, &position, value && !null ? value : "",
                                      value && !null && v.length > 0 ? v.length : 0, v.type);
    }
    c->flags |= ODBC_IBIND;
    dbApiCmdTermExtErrStmt(c, int16_t(count > 0 ? count : 0), position);
    dbApiCmdDumpSqlStmtExecuted(c);
}

// Refuses a column wider than its variable before anything is fetched. The bind length includes
// the terminator, hence the minus 1: a CHAR of 10 against a timestamp of 23 fails as 10 < 23. A
// DATE variable passes with a 23-character timestamp, or with any date column if it holds at least
// 10, because the conversion takes only the date part.
void odbcCheckColumnSize(DbCmd* c, const OdbcVar& v, SQLLEN bindLength, const char* name) {
    const bool dateFromStamp = v.type == SQLTYPE_DATE && bindLength - 1 == 23;
    const bool textDate = v.special == 2 && v.type == SQLTYPE_DATE;
    if (v.length < bindLength - 1 && !dateFromStamp && !(textDate && v.length >= 10)) {
        ZemoTrace("Zemo filedef mismatch - allocated buffer too small- can't continue "
                  "col=%s\n", name);
        char text[256];
        snprintf(text, sizeof text, "col=%s:filedef=%s:sqltab=%s", name, "", "");
        qgDbMgrSetError(QGRC_DATATYPE, text, c->hDB->dbCb);
        ZemoXcptThrow(QGRC_DATATYPE);
    }
}

// Chooses where and in which C type the driver stores a column. The column's SQL type decides,
// except for DOUBLE and INT7 variables, which take the binary number whatever the column is.
void odbcBaseColumn(DbCmd* c, DbSqlda* out, OdbcVar& v, const OdbcColumn& column,
                    OdbcColumnBind& b) {
    if (v.type == SQLTYPE_DOUBLE || v.type == SQLTYPE_INT7) {
        const bool d = v.type == SQLTYPE_DOUBLE;
        b.cType = d ? SQL_C_DOUBLE : SQL_C_FLOAT;
        b.target = d ? static_cast<void*>(&v.number.d) : static_cast<void*>(&v.number.f);
        b.length = d ? 8 : 4;
        return;
    }
    // Every type with a text buffer is fetched into it; a date-and-time text is then copied
    // into its field (bound straight into the record, the driver's terminator would land past
    // the field).
    const bool text = v.type == SQLTYPE_CHAR || v.type == SQLTYPE_NUMBER ||
                      v.type == SQLTYPE_DATE || v.type == SQLTYPE_VARCHAR ||
                      v.type == SQLTYPE_TIMEX || v.type == SQLTYPE_WCHAR;
    if (text) bindBuffer(out, v);
    b.target = text ? static_cast<void*>(v.buf) : v.data;
    // Cleared on each bind, since the variable may have served a date column before.
    v.special = 0;
    // One more than the variable, for the terminator that the driver adds to a text.
    b.length = v.length + 1;
    switch (column.sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
            b.cType = SQL_C_CHAR;
            // The indicator may still be missing here, because odbcRestoreRow supplies the
            // variable's own only at the first fetch.
            if (v.returned == 0 && c->hDB->odbcHandleNull && v.ind) {
                *v.ind = column.nullable == SQL_NULLABLE ? -1 : -2;
            }
            break;
        case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT:
        case SQL_BIGINT: case SQL_LONGVARBINARY: case SQL_LONGVARCHAR:
            b.cType = SQL_C_CHAR;
            break;
        case SQL_REAL:
            // Left as text, converted like a NUMERIC column's.
            b.cType = SQL_C_CHAR;
            break;
        case SQL_FLOAT:
            b.cType = SQL_C_FLOAT;
            b.target = &v.number.f;
            b.length = 4;
            break;
        case SQL_DOUBLE:
            b.cType = SQL_C_DOUBLE;
            b.target = &v.number.d;
            b.length = 8;
            break;
        case SQL_DATE: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_TIME: case SQL_TIME:
            v.special = 2;
            b.cType = SQL_C_CHAR;
            // The column's size counts here, not the variable's: a timestamp of 23 characters
            // needs 24 bytes to arrive whole.
            b.length = SQLLEN(column.size) + 1;
            break;
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
            b.cType = SQL_C_WCHAR;
            break;
        default: b.cType = SQL_C_DEFAULT; break;
    }
    // Must come before the limits below, which would hide a column that is too wide.
    odbcCheckColumnSize(c, v, b.length, column.name);
    if (text && b.length > v.bufSize) b.length = v.bufSize;
    // Without a text buffer the driver writes straight into the record, so it gets no more room
    // than the field has.
    if (!text && b.length > v.length) b.length = v.length > 0 ? v.length : 0;
}

void ODBCCmdOBind(DbCmd* c, DbSqlda* out) { odbcBindColumns(c, out, odbcBaseColumn); }

// Describes each column, lets the rule choose the target and binds it; variable i belongs to
// column i + 1. The driver keeps the addresses and writes through them at each fetch, so the
// variables must not move while the cursor is read.
void odbcBindColumns(DbCmd* c, DbSqlda* out, OdbcColumnRule rule) {
    OdbcCmd* o = odbcCmd(c);
    OdbcSqlda* s = odbcSqlda(out);
    for (int16_t i = 0; i < out->count; ++i) {
        OdbcVar& v = s->vars[i];
        OdbcColumn column{};
        column.number = SQLUSMALLINT(i + 1);
        SQLSMALLINT nameLength = 0, digits = 0;
        SQLRETURN rc = odbc::SQLDescribeCol(
            o->hstmt, column.number, reinterpret_cast<SQLCHAR*>(column.name),
            SQLSMALLINT(sizeof column.name), &nameLength, &column.sqlType, &column.size, &digits,
            &column.nullable);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            ZemoTrace("OdbcDescribeCol: Failed.\n");
            odbcRaise(c->hDB, c, rc);
        }
        column.name[sizeof column.name - 1] = '\0';
        // Kept in the variable because odbcRestoreVar needs both values at fetch time to tell an
        // empty text from a null.
        v.nullable = column.nullable;
        v.dbHandleNull = c->hDB->odbcHandleNull;
        // A blob column is read in pieces through SQLGetData: it stays unbound.
        if (v.type == SQLTYPE_CLOB || v.type == SQLTYPE_BLOB) continue;
        OdbcColumnBind b{SQL_C_DEFAULT, nullptr, 0};
        rule(c, out, v, column, b);
        // Lets odbcRestoreVar compare the returned length with the text received. For a binary
        // number that length is a byte size, and the comparison would mean nothing.
        v.boundText = b.target == v.buf && b.cType == SQL_C_CHAR ? 1 : 0;
        rc = odbc::SQLBindCol(o->hstmt, column.number, b.cType, b.target, b.length, &v.returned);
        if (rc != SQL_SUCCESS) {
            ZemoTrace("OdbcBindCol: Failed.\n");
            odbcRaise(c->hDB, c, rc);
        }
    }
    c->flags |= ODBC_OBIND;
}

// Runs the given conversion over a fetched row, between two heap checks that bracket the writes
// into the record. A null descriptor is ignored.
void odbcRestoreRow(DbCmd* c, DbSqlda* s, const char* entry, const char* exit,
                    void (*restore)(DbCmd* c, int column, OdbcVar& v)) {
    if (!s) return;
    const SqlNeighbours& n = sqlNeighbours();
    n.heapCheck(entry, kSqlFetchHeapMask);
    OdbcSqlda* o = odbcSqlda(s);
    const bool input = s == c->inSqlda;
    for (int16_t i = 0; i < s->count; ++i) {
        OdbcVar& v = o->vars[i];
        // If the descriptor is the command's input list, variables for which the driver returned
        // nothing keep their content.
        if (input && v.returned == 0) continue;
        // Gives the conversion an indicator to write to even if the caller bound none, which
        // odbcRestoreVar relies on.
        if (!v.ind) v.ind = &v.ownInd;
        *v.ind = 0;
        restore(c, i + 1, v);
    }
    n.heapCheck(exit, kSqlFetchHeapMask);
}

// The family's standard row conversion; the column number is passed on because odbcRestoreVar asks
// the statement for the type of a number column.
void ODBCRestoreFetchData(DbCmd* c, DbSqlda* s) {
    odbcRestoreRow(c, s, "ODBCRestoreFetchData - Entry", "ODBCRestoreFetchData - Exit",
                   [](DbCmd* cmd, int column, OdbcVar& v) {
                       odbcRestoreVar(odbcCmd(cmd)->hstmt, column, v);
                   });
}

// Connects the functions above to the class slots through which the descriptor calls reach them;
// the signatures have to agree with the slots.
void odbcFillSqlda(ZemoClass h) {
    zemoSetBaseSlots(h, sqldaVInit, sqldaVDel, sqldaVSizeOf, sqldaVClassOf);
    zemoSetSlot<DBSQLDA_BlobAlloc>(h, ODBCSqldaBlobAlloc);
    zemoSetSlot<DBSQLDA_BlobFree>(h, ODBCSqldaBlobFree);
    zemoSetSlot<DBSQLDA_Desc>(h, ODBCSqldaDesc);
    zemoSetSlot<DBSQLDA_Reset>(h, ODBCSqldaReset);
    zemoSetSlot<DBSQLDA_Expand>(h, ODBCSqldaExpand);
    zemoSetSlot<DBSQLDA_Lookup>(h, ODBCSqldaLookup);
    zemoSetSlot<DBSQLDA_Bind>(h, ODBCSqldaBind);
    zemoSetSlot<DBSQLDA_BindXRowCol>(h, ODBCSqldaBindXRowCol);
    zemoSetSlot<DBSQLDA_BindXRowVar>(h, ODBCSqldaBindXRowVar);
    zemoSetSlot<DBSQLDA_GetNullIndValue>(h, ODBCSqldaGetNullIndValue);
}
