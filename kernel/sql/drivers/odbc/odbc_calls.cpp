// The traced ODBC calls and their entry table (odbc_calls.h).
#include "kernel/sql/drivers/odbc/odbc_calls.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/zemo_trace.h"

namespace {

// Passes ODBC calls on to function pointers held in one process-wide table and writes trace lines
// before and after each call. The table starts with null pointers, so ODBCBindEntryPoints has to
// run before the first wrapper; it copies either the installed table or the driver manager's own
// functions. In a wrapper, control goes from a Call object, which sets the trace depth and starts
// the clock, to the argument line, the pointer in gEntries, the result line and back to the caller
// with the code unchanged. The constant tables serve the trace text alone, so a missing name never
// changes what is forwarded.
OdbcEntryPoints gEntries{};
// Held while the table is filled and while a replacement is installed, so a fill can't pick up a
// flag and a table that don't belong together.
std::mutex gInstallMutex;
// Chooses the source of the next fill. Changing it leaves gEntries as it is until
// ODBCBindEntryPoints runs again.
bool gInstalled = false;
// A copy held by value, so the caller's table need not outlive odbcInstallEntryPoints. It counts
// only while gInstalled is true.
OdbcEntryPoints gInstalledTable{};

// One row of a lookup table. Searches run from the top and stop at the first equal value, so a
// second row with the same number would never be found.
struct Named {
    long value;
    const char* name;
};

// A constant's name followed by the text its header defines it with, as the preprocessor sees it.
#define ODBC_TEXT2(x) #x
// The extra level lets x be expanded before # turns it into text: ODBC_TEXT(SQL_HANDLE_STMT) gives
// "3", while ODBC_TEXT2(SQL_HANDLE_STMT) would give the name back.
#define ODBC_TEXT(x) ODBC_TEXT2(x)
// #x keeps the name unexpanded, and the adjacent literals join at compile time: "SQL_HANDLE_STMT"
// "(" "3" ")" becomes one string. A constant defined as an expression shows that expression, not
// its result. The macro is undefined after the tables so that its short name doesn't reach later
// code.
#define N(x) {long(x), #x "(" ODBC_TEXT(x) ")"}

const Named kHandleTypes[] = {N(SQL_HANDLE_ENV), N(SQL_HANDLE_DBC), N(SQL_HANDLE_STMT)};
const Named kEndTran[] = {N(SQL_COMMIT), N(SQL_ROLLBACK)};
// Holds both the older date and time codes (SQL_C_DATE) and the newer ones (SQL_C_TYPE_DATE),
// which are different numbers and need a row each.
const Named kCTypes[] = {
    N(SQL_C_CHAR),        N(SQL_C_NUMERIC),        N(SQL_C_FLOAT),     N(SQL_C_DOUBLE),
    N(SQL_C_DATE),        N(SQL_C_TIME),           N(SQL_C_TIMESTAMP), N(SQL_C_TYPE_DATE),
    N(SQL_C_TYPE_TIME),   N(SQL_C_TYPE_TIMESTAMP), N(SQL_C_UTINYINT),  N(SQL_C_UBIGINT),
    N(SQL_C_STINYINT),    N(SQL_C_SBIGINT),        N(SQL_C_ULONG),     N(SQL_C_USHORT),
    N(SQL_C_SLONG),       N(SQL_C_SSHORT),         N(SQL_C_WCHAR),     N(SQL_C_BIT),
    N(SQL_C_BINARY)};
// The last row is no SQL type: SQLDescribeCol looks up -999 when the caller passed no type
// pointer, and the trace then shows "<NULLPTR>" instead of a type.
const Named kSqlTypes[] = {
    N(SQL_CHAR),  N(SQL_NUMERIC), N(SQL_DECIMAL), N(SQL_INTEGER), N(SQL_SMALLINT),
    N(SQL_FLOAT), N(SQL_REAL), N(SQL_DOUBLE), N(SQL_DATE), N(SQL_VARCHAR), N(SQL_TYPE_DATE),
    N(SQL_TYPE_TIME), N(SQL_TYPE_TIMESTAMP), N(SQL_INTERVAL_YEAR), N(SQL_INTERVAL_MONTH),
    N(SQL_INTERVAL_DAY), N(SQL_INTERVAL_MINUTE), N(SQL_INTERVAL_SECOND),
    N(SQL_INTERVAL_YEAR_TO_MONTH), N(SQL_INTERVAL_DAY_TO_HOUR), N(SQL_INTERVAL_DAY_TO_MINUTE),
    N(SQL_INTERVAL_DAY_TO_SECOND), N(SQL_INTERVAL_HOUR_TO_MINUTE),
    N(SQL_INTERVAL_HOUR_TO_SECOND), N(SQL_INTERVAL_MINUTE_TO_SECOND), N(SQL_WLONGVARCHAR),
    N(SQL_WVARCHAR), N(SQL_WCHAR), N(SQL_BIT), N(SQL_TINYINT), N(SQL_BIGINT),
    N(SQL_LONGVARBINARY), N(SQL_VARBINARY), N(SQL_BINARY), N(SQL_LONGVARCHAR),
    {-999, "<NULLPTR>"}};
const Named kConnAttrs[] = {
    N(SQL_ATTR_ASYNC_ENABLE), N(SQL_ATTR_ACCESS_MODE), N(SQL_ATTR_AUTOCOMMIT),
    N(SQL_ATTR_LOGIN_TIMEOUT), N(SQL_ATTR_TRACE), N(SQL_ATTR_TRACEFILE),
    N(SQL_ATTR_TRANSLATE_LIB), N(SQL_ATTR_TRANSLATE_OPTION), N(SQL_ATTR_TXN_ISOLATION),
    N(SQL_ATTR_CURRENT_CATALOG), N(SQL_ATTR_ODBC_CURSORS), N(SQL_ATTR_QUIET_MODE),
    N(SQL_ATTR_PACKET_SIZE), N(SQL_ATTR_CONNECTION_TIMEOUT), N(SQL_ATTR_AUTO_IPD),
    N(SQL_ATTR_METADATA_ID)};
// Values of different attributes share this table and the lookup sees only the number, so the rows
// must keep distinct values, here 0 and 2.
const Named kConnValues[] = {N(SQL_AUTOCOMMIT_OFF), N(SQL_TXN_READ_COMMITTED)};
const Named kEnvAttrs[] = {N(SQL_ATTR_ODBC_VERSION), N(SQL_ATTR_CONNECTION_POOLING),
                           N(SQL_ATTR_CP_MATCH)};
// Any other version number still appears in the trace, since valueName writes it out: 2 becomes
// "UNKNOWN(2)".
const Named kEnvValues[] = {N(SQL_OV_ODBC3)};
const Named kStmtAttrs[] = {N(SQL_ATTR_CURSOR_TYPE), N(SQL_ATTR_CONCURRENCY)};
// Mixes cursor types (0 and 1) with one concurrency (2). Because the number alone doesn't tell
// which attribute it belongs to, SQLSetStmtAttr sorts out the overlapping values before it
// searches here.
const Named kStmtValues[] = {N(SQL_CURSOR_FORWARD_ONLY), N(SQL_CURSOR_KEYSET_DRIVEN),
                             N(SQL_CONCUR_LOCK)};
// Holds only the special negative lengths. An ordinary length such as 5 is shown as "UNKNOWN!!!!"
// by SQLConnect, which uses nameOf, and as "UNKNOWN(5)" by the attribute setters, which use
// valueName.
const Named kLengths[] = {N(SQL_IS_UINTEGER), N(SQL_NTS)};
const Named kInfoTypes[] = {
    N(SQL_MAX_DRIVER_CONNECTIONS), N(SQL_DATA_SOURCE_NAME), N(SQL_DRIVER_NAME),
    N(SQL_DRIVER_VER), N(SQL_ODBC_API_CONFORMANCE), N(SQL_ODBC_SQL_CONFORMANCE),
    N(SQL_DATABASE_NAME), N(SQL_DBMS_NAME), N(SQL_DBMS_VER), N(SQL_CURSOR_COMMIT_BEHAVIOR),
    N(SQL_CURSOR_ROLLBACK_BEHAVIOR), N(SQL_DRIVER_ODBC_VER), N(SQL_SQL_CONFORMANCE),
    N(SQL_ODBC_INTERFACE_CONFORMANCE)};
const Named kDescFields[] = {
    N(SQL_DESC_CONCISE_TYPE), N(SQL_DESC_DISPLAY_SIZE), N(SQL_DESC_UNSIGNED),
    N(SQL_DESC_FIXED_PREC_SCALE), N(SQL_DESC_UPDATABLE), N(SQL_DESC_AUTO_UNIQUE_VALUE),
    N(SQL_DESC_CASE_SENSITIVE), N(SQL_DESC_SEARCHABLE), N(SQL_DESC_TYPE_NAME),
    N(SQL_DESC_TABLE_NAME), N(SQL_DESC_SCHEMA_NAME), N(SQL_DESC_CATALOG_NAME),
    N(SQL_DESC_LABEL), N(SQL_DESC_BASE_COLUMN_NAME), N(SQL_DESC_BASE_TABLE_NAME),
    N(SQL_DESC_LITERAL_PREFIX), N(SQL_DESC_LITERAL_SUFFIX), N(SQL_DESC_LOCAL_TYPE_NAME),
    N(SQL_DESC_COUNT), N(SQL_DESC_TYPE), N(SQL_DESC_LENGTH), N(SQL_DESC_PRECISION),
    N(SQL_DESC_SCALE), N(SQL_DESC_NULLABLE), N(SQL_DESC_NAME), N(SQL_DESC_UNNAMED),
    N(SQL_DESC_OCTET_LENGTH)};
// The three values are 0, 1 and 2, which leaves -1 free for SQLDescribeCol to look up when it has
// no nullable pointer; that gives "UNKNOWN!!!!".
const Named kNullability[] = {N(SQL_NO_NULLS), N(SQL_NULLABLE), N(SQL_NULLABLE_UNKNOWN)};
const Named kSetPosOps[] = {N(SQL_POSITION), N(SQL_REFRESH), N(SQL_UPDATE), N(SQL_DELETE),
                            N(SQL_ADD)};
const Named kLockTypes[] = {N(SQL_LOCK_NO_CHANGE), N(SQL_LOCK_EXCLUSIVE), N(SQL_LOCK_UNLOCK)};
const Named kFreeOptions[] = {N(SQL_CLOSE), N(SQL_DROP), N(SQL_UNBIND), N(SQL_RESET_PARAMS)};
const Named kParamTypes[] = {N(SQL_PARAM_INPUT), N(SQL_PARAM_INPUT_OUTPUT), N(SQL_PARAM_OUTPUT)};
#undef N

// Takes the table by reference so that K is deduced and the loop covers exactly its rows. The
// result is always a string literal, so it needs no buffer and stays valid after the call; the
// price is that an unknown number itself is not shown.
template <size_t K>
const char* nameOf(const Named (&table)[K], long value) {
    for (const Named& n : table) {
        if (n.value == value) return n.name;
    }
    return "UNKNOWN!!!!";
}

// An attribute value: its name, or "UNKNOWN(value)" in `buffer`.
template <size_t K>
const char* valueName(const Named (&table)[K], long value, char* buffer, size_t size) {
    for (const Named& n : table) {
        if (n.value == value) return n.name;
    }
    // The callers' 32 bytes are enough for a 64-bit long: 8 characters for "UNKNOWN(", at most 20
    // for the number with its sign, 1 for ")" and the closing NUL make 30.
    snprintf(buffer, size, "UNKNOWN(%ld)", value);
    // The result may point into the caller's buffer, so that buffer must live until the trace line
    // is written, and two lookups for one line need two buffers.
    return buffer;
}

// The wrapper's frame: the trace depth 4 while it runs, the elapsed ticks at its end.
class Call {
public:
    // The old depth is read by the initialiser list before the body sets 4, so the destructor can
    // restore what the caller had. Ticks are taken here, which makes the elapsed time include the
    // wrapper's own tracing.
    Call() : depth_(zemoTraceDepth()), start_(ZemoTraceTicks()) { zemoTraceSetDepth(4); }
    // Writes the elapsed ticks first and restores the depth second, so this line is still written
    // at depth 4 like the rest of the wrapper's lines. Running as a destructor, it comes after the
    // result line on the way out of the wrapper.
    ~Call() {
        ZemoTrace("%" PRId64 "\n", ZemoTraceTicks() - start_);
        zemoTraceSetDepth(depth_);
    }
    // A copy would write a second elapsed line and restore the depth a second time, so copying is
    // ruled out.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    int depth_;
    int64_t start_;
};

// Guards the work that reads callers' buffers, such as measuring a statement or printing a
// parameter. Lines with cheap arguments go to ZemoTrace without this test.
bool tracing() { return zemoTraceLevel() >= 4; }

// A statement text in slices of 128 characters.
void traceText(const SQLCHAR* text, SQLINTEGER length) {
    // Leaves before the text is measured, so a statement costs no strlen when it isn't traced, and
    // a null text is never read.
    if (!tracing() || !text) return;
    const char* t = reinterpret_cast<const char*>(text);
    // SQL_NTS is itself negative (-3); every negative length is taken to mean that the text ends
    // in NUL. A length of zero or more is used as given, and the text then needs no NUL.
    const size_t n = length == SQL_NTS || length < 0 ? strlen(t) : size_t(length);
    // A text of 300 characters gives lines of 128, 128 and 44; an empty text gives none.
    for (size_t at = 0; at < n; at += 128) {
        const size_t slice = n - at < 128 ? n - at : 128;
        // The precision stops the output at the slice's end, because a slice in the middle of the
        // text has no NUL of its own.
        ZemoTrace("%.*s\n", int(slice), t + at);
    }
}

// `length`: the bytes of a text value the binding gives (-1: none, the text ends in NUL); a bound
// text need not end in NUL, so no more is read.
void traceValue(const char* label, SQLSMALLINT cType, const void* value, SQLLEN length) {
    // Must come before the switch, whose typed cases read through the pointer.
    if (!value) {
        ZemoTrace("%s = '%p'\n", label, value);
        return;
    }
    // Never more than 256 bytes are shown: a length of 10 gives 10, while 300 and -1 both give
    // 256. With -1 the output ends at the NUL if that comes sooner.
    const int shown = length >= 0 && length < 256 ? int(length) : 256;
    switch (cType) {
        case SQL_C_CHAR: ZemoTrace("%s = '%.*s'\n", label, shown, static_cast<const char*>(value)); break;
        // SQL_C_ULONG is a 32-bit type in ODBC, while unsigned long has 64 bits on 64-bit Linux.
        // The value is read as uint32_t and widened afterwards; reading it as unsigned long would
        // take 8 bytes from a 4-byte buffer. SQL_C_SLONG below is handled in the same way.
        case SQL_C_ULONG: ZemoTrace("%s = '%lu'\n", label, static_cast<unsigned long>(*static_cast<const uint32_t*>(value))); break;
        case SQL_C_USHORT: ZemoTrace("%s = '%lu'\n", label, static_cast<unsigned long>(*static_cast<const uint16_t*>(value))); break;
        case SQL_C_SLONG: ZemoTrace("%s = '%ld'\n", label, long(*static_cast<const int32_t*>(value))); break;
        case SQL_C_SSHORT: ZemoTrace("%s = '%ld'\n", label, long(*static_cast<const int16_t*>(value))); break;
        // For the remaining types, among them binary, wide text and date structures, the address
        // is written and the content is not read.
        default: ZemoTrace("%s = '%p'\n", label, value); break;
    }
}

}  // namespace

// Searches the same table as the wrappers, so text built from this name matches the trace lines.
const char* odbcCTypeName(int value) { return nameOf(kCTypes, value); }
const char* odbcSqlTypeName(int value) { return nameOf(kSqlTypes, value); }

// The leading :: picks the driver manager's functions rather than the wrappers of the same names
// in namespace odbc. The table starts zeroed, so a member added to OdbcEntryPoints stays null
// until it is assigned here too.
OdbcEntryPoints odbcDriverManagerEntries() {
    OdbcEntryPoints e{};
    e.SQLAllocHandle = ::SQLAllocHandle;
    e.SQLBindCol = ::SQLBindCol;
    e.SQLBindParameter = ::SQLBindParameter;
    e.SQLCancel = ::SQLCancel;
    e.SQLCloseCursor = ::SQLCloseCursor;
    e.SQLColAttribute = ::SQLColAttribute;
    e.SQLConnect = ::SQLConnect;
    e.SQLDescribeCol = ::SQLDescribeCol;
    e.SQLDisconnect = ::SQLDisconnect;
    e.SQLEndTran = ::SQLEndTran;
    e.SQLExecDirect = ::SQLExecDirect;
    e.SQLExecute = ::SQLExecute;
    e.SQLFetch = ::SQLFetch;
    e.SQLFreeHandle = ::SQLFreeHandle;
    e.SQLFreeStmt = ::SQLFreeStmt;
    e.SQLGetCursorName = ::SQLGetCursorName;
    e.SQLGetData = ::SQLGetData;
    e.SQLGetDiagRec = ::SQLGetDiagRec;
    e.SQLGetEnvAttr = ::SQLGetEnvAttr;
    e.SQLGetInfo = ::SQLGetInfo;
    e.SQLNumResultCols = ::SQLNumResultCols;
    e.SQLPrepare = ::SQLPrepare;
    e.SQLRowCount = ::SQLRowCount;
    e.SQLSetConnectAttr = ::SQLSetConnectAttr;
    e.SQLSetCursorName = ::SQLSetCursorName;
    e.SQLSetEnvAttr = ::SQLSetEnvAttr;
    e.SQLSetPos = ::SQLSetPos;
    e.SQLSetStmtAttr = ::SQLSetStmtAttr;
    return e;
}

void ODBCBindEntryPoints() {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    // Copies the whole table from one source; entries are not mixed. A null pointer in an
    // installed table is therefore copied as null and not replaced by the driver manager's
    // function.
    gEntries = gInstalled ? gInstalledTable : odbcDriverManagerEntries();
}

// Takes effect at the next ODBCBindEntryPoints, not at once. A test that replaces only a few calls
// can start from odbcDriverManagerEntries, change those members and install the result.
void odbcInstallEntryPoints(const OdbcEntryPoints* table) {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    gInstalled = table != nullptr;
    // With null the old copy stays in place, but the cleared flag keeps later fills from using it.
    if (table) gInstalledTable = *table;
}

namespace odbc {

SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    // Declared first in each wrapper, so that the depth is already 4 for the first trace line and
    // this object is destroyed after any other local.
    Call call;
    ZemoTrace("SQLAllocHandle. HandleType = %s : InputHandle = %p\n", nameOf(kHandleTypes, type),
              input);
    const SQLRETURN rc = gEntries.SQLAllocHandle(type, input, output);
    // The new handle can be read only after the call. The null test protects the trace line alone;
    // a null output pointer is still passed on as it came.
    ZemoTrace("SQLAllocHandle : Return code = %d : OutputHandle = %p\n", int(rc),
              output ? *output : nullptr);
    return rc;
}

SQLRETURN SQLBindCol(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length) {
    Call call;
    // Sizes are narrowed to int for the format only; the driver gets the full SQLLEN. The buffer's
    // content isn't shown, because a bound column is filled by a later fetch.
    ZemoTrace("SQLBindCol. StmtHandle = %p : ColumnNumber = %d : CDataType = %s :Value = %p : "
              "ValueMaxSize = %d\n", s, int(column), nameOf(kCTypes, cType), value, int(size));
    const SQLRETURN rc = gEntries.SQLBindCol(s, column, cType, value, size, length);
    ZemoTrace("SQLBindCol : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLBindParameter(SQLHSTMT s, SQLUSMALLINT number, SQLSMALLINT ioType,
                           SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                           SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                           SQLLEN* indicator) {
    Call call;
    ZemoTrace("SQLBindParameter: StmtHandle = %p : ParamNum = %d : ParamType = %s : CDataType = "
              "%s : SQLDataType = %s : ValueSize = %d : Decimals = %d : ValueBufferSize = %d : "
              "Ind = %d\n", s, int(number), nameOf(kParamTypes, ioType), nameOf(kCTypes, cType),
              nameOf(kSqlTypes, sqlType), int(columnSize), int(digits), int(bufferLength),
              indicator ? int(*indicator) : 0);
    // With SQL_NULL_DATA the parameter is a NULL and its buffer need not hold a value, so the
    // input trace below leaves it unread.
    const bool null = indicator && *indicator == SQL_NULL_DATA;
    // The indicator wins when it holds a real length, then the buffer size, and -1 means no limit
    // is known. Indicator 12 with a buffer of 100 gives 12; SQL_NTS with the same buffer gives
    // 100; no indicator and a buffer of 0 give -1.
    const SQLLEN length = indicator && *indicator >= 0 ? *indicator
                          : bufferLength > 0              ? bufferLength
                                                          : -1;
    // A pure output parameter carries no input, so its buffer isn't read here. The tracing test
    // also avoids touching the buffer when nothing would be written.
    if (ioType != SQL_PARAM_OUTPUT && tracing() && !null) {
        traceValue("InputValue", cType, value, length);
    }
    const SQLRETURN rc = gEntries.SQLBindParameter(s, number, ioType, cType, sqlType, columnSize,
                                                   digits, value, bufferLength, indicator);
    if (ioType != SQL_PARAM_INPUT && tracing()) {
        traceValue("OutputValue", cType, value, bufferLength > 0 ? bufferLength : -1);
    }
    ZemoTrace("SQLBindParameter. : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLCancel(SQLHSTMT s) {
    Call call;
    ZemoTrace("SQLCancel. StmtHandle = %p\n", s);
    const SQLRETURN rc = gEntries.SQLCancel(s);
    ZemoTrace("SQLCancel : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLCloseCursor(SQLHSTMT s) {
    Call call;
    ZemoTrace("SQLCloseCursor. StmtHandle = %p\n", s);
    const SQLRETURN rc = gEntries.SQLCloseCursor(s);
    ZemoTrace("SQLCloseCursor : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLColAttribute(SQLHSTMT s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                          SQLSMALLINT textSize, SQLSMALLINT* textLength, SQLLEN* number) {
    Call call;
    // Character attributes may leave the number unset. Clearing it first gives the result line,
    // and the caller, a defined 0 instead of whatever was there before.
    if (number) *number = 0;
    ZemoTrace("SQLColAttribute. StmtHandle = %p : ColumnNumber = %d : Attribute = %s : "
              "CharacterValueMaxSize = %d\n", s, int(column), nameOf(kDescFields, field),
              int(textSize));
    const SQLRETURN rc =
        gEntries.SQLColAttribute(s, column, field, text, textSize, textLength, number);
    // Neither a missing pointer nor a 0 matches a row of the type table, so both are shown as
    // "UNKNOWN!!!!".
    ZemoTrace("SQLColAttribute. Return code = %d : NumericValue=%s\n", int(rc),
              nameOf(kSqlTypes, number ? long(*number) : 0));
    return rc;
}

SQLRETURN SQLConnect(SQLHDBC c, SQLCHAR* server, SQLSMALLINT serverLength, SQLCHAR* user,
                     SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength) {
    Call call;
    // The stars are a fixed text and don't follow the password's length. That length goes through
    // nameOf, so an actual count appears as "UNKNOWN!!!!" and not as a number.
    ZemoTrace("SQLConnect. ConnHandle = %p : ServerName = %s : NameLength1 = %s : UserName = %s "
              ": NameLength2 = %s : Authentication = ******** : NameLength3 = %s\n", c,
              server ? reinterpret_cast<const char*>(server) : "", nameOf(kLengths, serverLength),
              user ? reinterpret_cast<const char*>(user) : "", nameOf(kLengths, userLength),
              nameOf(kLengths, passwordLength));
    const SQLRETURN rc = gEntries.SQLConnect(c, server, serverLength, user, userLength, password,
                                             passwordLength);
    ZemoTrace("SQLConnect : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLDescribeCol(SQLHSTMT s, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT nameSize,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    Call call;
    ZemoTrace("SQLDescribeCol : StmtHandle = %p : ColumnNumber = %d\n", s, int(column));
    const SQLRETURN rc = gEntries.SQLDescribeCol(s, column, name, nameSize, nameLength, type,
                                                 size, digits, nullable);
    // ODBC errors are negative codes (-1, -2), so the name buffer is printed only when rc is 0 or
    // more. Each optional pointer is tested because callers may leave out results they don't need.
    ZemoTrace("SQLDescribeCol : Return code = %d : StmtHandle = %p : ColumnNumber = %d : "
              "ColumnName = %s : BufferLength = %d : NameLength = %d : DataType = %s : ColumnSize "
              "= %lu : DecimalDigits = %d : Nullable = %s\n", int(rc), s, int(column),
              name && rc >= 0 ? reinterpret_cast<const char*>(name) : "", int(nameSize),
              nameLength ? int(*nameLength) : 0, nameOf(kSqlTypes, type ? *type : -999),
              size ? static_cast<unsigned long>(*size) : 0ul, digits ? int(*digits) : 0,
              nameOf(kNullability, nullable ? *nullable : -1));
    return rc;
}

SQLRETURN SQLDisconnect(SQLHDBC c) {
    Call call;
    ZemoTrace("SQLDisconnect. ConnHandle = %p\n", c);
    const SQLRETURN rc = gEntries.SQLDisconnect(c);
    ZemoTrace("SQLDisconnect : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT action) {
    Call call;
    // The handle's type is forwarded but not shown; the line gives only the handle and whether it
    // is a commit or a rollback.
    ZemoTrace("SQLEndTran. Handle = %p : Action = %s\n", h, nameOf(kEndTran, action));
    const SQLRETURN rc = gEntries.SQLEndTran(type, h, action);
    ZemoTrace("SQLEndTran : return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLExecDirect(SQLHSTMT s, SQLCHAR* text, SQLINTEGER length) {
    Call call;
    ZemoTrace("SQLExecDirect. StmtHandle = %p : SQLStringSize = %d\n", s, int(length));
    // Written before the call, so the statement is already in the trace while the driver is still
    // working on it or if it never returns.
    traceText(text, length);
    const SQLRETURN rc = gEntries.SQLExecDirect(s, text, length);
    ZemoTrace("SQLExecDirect : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLExecute(SQLHSTMT s) {
    Call call;
    ZemoTrace("SQLExecute. StmtHandle = %p\n", s);
    const SQLRETURN rc = gEntries.SQLExecute(s);
    ZemoTrace("SQLExecute : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLFetch(SQLHSTMT s) {
    Call call;
    ZemoTrace("SQLFetch. StmtHandle = %p\n", s);
    const SQLRETURN rc = gEntries.SQLFetch(s);
    ZemoTrace("SQLFetch : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
    Call call;
    ZemoTrace("SQLFreeHandle. HandleType = %s : Handle = %p\n", nameOf(kHandleTypes, type), h);
    // After a successful call the handle is no longer valid, so it appears only in the line before
    // and isn't used again.
    const SQLRETURN rc = gEntries.SQLFreeHandle(type, h);
    ZemoTrace("SQLFreeHandle : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLFreeStmt(SQLHSTMT s, SQLUSMALLINT option) {
    Call call;
    ZemoTrace("SQLFreeStmt. StmtHandle = %p : Option = %s\n", s, nameOf(kFreeOptions, option));
    const SQLRETURN rc = gEntries.SQLFreeStmt(s, option);
    ZemoTrace("SQLFreeStmt : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLGetCursorName(SQLHSTMT s, SQLCHAR* name, SQLSMALLINT size, SQLSMALLINT* length) {
    Call call;
    ZemoTrace("SQLGetCursorName. StmtHandle = %p,CursornameMaxSize = %d\n", s, int(size));
    const SQLRETURN rc = gEntries.SQLGetCursorName(s, name, size, length);
    // The buffer is printed only for a non-negative code; after an error it may never have been
    // written.
    ZemoTrace("SQLGetCursorName : Return code = %d : CursorName = '%s'\n", int(rc),
              name && rc >= 0 ? reinterpret_cast<const char*>(name) : "");
    return rc;
}

SQLRETURN SQLGetData(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length) {
    Call call;
    ZemoTrace("SQLGetData. StmtHandle = %p : ColumnNumber = %d : CDataType = %s : ValueMaxSize "
              "= %d\n", s, int(column), nameOf(kCTypes, cType), int(size));
    const SQLRETURN rc = gEntries.SQLGetData(s, column, cType, value, size, length);
    // Shows the code but not the fetched data or its length. A code of 100 is SQL_NO_DATA, not an
    // error.
    ZemoTrace("SQLGetData : Return code = %d\n", int(rc));
    return rc;
}

// The one wrapper that does more than trace: it also hands the native error and the message to
// sqlNeighbours(), whatever the trace level.
SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLCHAR* state,
                        SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT size,
                        SQLSMALLINT* length) {
    Call call;
    ZemoTrace("SQLGetDiagRec. HandleType = %d : Handle = %p : RecNumber = %d : MsgMaxSize = %d\n",
              int(type), h, int(record), int(size));
    const SQLRETURN rc =
        gEntries.SQLGetDiagRec(type, h, record, state, native, message, size, length);
    // Testing rc >= 0 would not do here: SQL_NO_DATA (100) means there is no such record, and the
    // output buffers then hold nothing to read.
    const bool got = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    ZemoTrace("SQLGetDiagRec : Return code = %d. : HandleType = %d : Handle = %p : RecNumber = "
              "%d : SQLSTATE = %s : NativeError = %d : ErrorMessage = %s : ErrorMsgmaxSize = %d "
              ": ErrorMsgSize = %d\n", int(rc), int(type), h, int(record),
              got && state ? reinterpret_cast<const char*>(state) : "",
              got && native ? int(*native) : 0,
              got && message ? reinterpret_cast<const char*>(message) : "", int(size),
              got && length ? int(*length) : 0);
    // Measures the text in the buffer instead of using *length, which ODBC sets to the full
    // message length even when the message was cut to fit. The search stops at size, and a size of
    // 0 or less gives 0.
    int n = got && message ? int(strnlen(reinterpret_cast<const char*>(message),
                                         size > 0 ? size_t(size) : 0))
                           : 0;
    // Called even when no record was read, then with 0, null and 0. An empty message is also
    // passed as null, so a non-null pointer always comes with a positive length. The time spent
    // here counts towards the elapsed ticks.
    sqlNeighbours().diagnosticRead(got && native ? int(*native) : 0,
                                   n > 0 ? reinterpret_cast<const char*>(message) : nullptr, n);
    return rc;
}

SQLRETURN SQLGetEnvAttr(SQLHENV e, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER size,
                        SQLINTEGER* length) {
    Call call;
    ZemoTrace("SQLGetEnvAttr. EnvHandle = %p : Attribute = %s : ValueMaxSize = %d\n", e,
              nameOf(kEnvAttrs, attribute), int(size));
    const SQLRETURN rc = gEntries.SQLGetEnvAttr(e, attribute, value, size, length);
    ZemoTrace("SQLGetEnvAttr : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLGetInfo(SQLHDBC c, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                     SQLSMALLINT* length) {
    Call call;
    ZemoTrace("SQLGetInfo. ConnHandle = %p : InfoType = %s : InfoValueMaxSize = %d\n", c,
              nameOf(kInfoTypes, type), int(size));
    const SQLRETURN rc = gEntries.SQLGetInfo(c, type, value, size, length);
    // The information may be text or an integer depending on the type asked for, so only the
    // return code is written.
    ZemoTrace("SQLGetInfo : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLNumResultCols(SQLHSTMT s, SQLSMALLINT* count) {
    Call call;
    ZemoTrace("SQLNumResultCols. StmtHandle = %p\n", s);
    const SQLRETURN rc = gEntries.SQLNumResultCols(s, count);
    ZemoTrace("SQLNumResultCols : Return code = %d : NulCols = %d\n", int(rc),
              count ? int(*count) : 0);
    return rc;
}

SQLRETURN SQLPrepare(SQLHSTMT s, SQLCHAR* text, SQLINTEGER length) {
    Call call;
    ZemoTrace("SQLPrepare. StmtHandle = %p : SQLStringSize = %d\n", s, int(length));
    traceText(text, length);
    const SQLRETURN rc = gEntries.SQLPrepare(s, text, length);
    ZemoTrace("SQLPrepare : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLRowCount(SQLHSTMT s, SQLLEN* count) {
    Call call;
    ZemoTrace("SQLRowCount. StmtHandle = %p\n", s);
    const SQLRETURN rc = gEntries.SQLRowCount(s, count);
    // The count is narrowed to int in the trace; the caller's SQLLEN keeps its full width.
    ZemoTrace("SQLRowCount : Return code = %d RowCount = %d\n", int(rc), count ? int(*count) : 0);
    return rc;
}

SQLRETURN SQLSetConnectAttr(SQLHDBC c, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER length) {
    Call call;
    // Both lookups below can write an "UNKNOWN(...)" text for the same trace line, so each has a
    // buffer of its own.
    char buffer[32];
    char lengthBuffer[32];
    // ODBC passes integer attributes in the pointer argument itself, so the pointer is turned into
    // a number and looked up. For a text attribute this shows the address as a number; the text
    // behind it isn't read.
    ZemoTrace("SQLSetConnectAttr. ConnHandle = %p :Attribute = %s: Value = %s : StringLength = "
              "%s\n", c, nameOf(kConnAttrs, attribute),
              valueName(kConnValues, long(reinterpret_cast<intptr_t>(value)), buffer, sizeof buffer),
              valueName(kLengths, length, lengthBuffer, sizeof lengthBuffer));
    const SQLRETURN rc = gEntries.SQLSetConnectAttr(c, attribute, value, length);
    ZemoTrace("SQLSetConnectAttr : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLSetCursorName(SQLHSTMT s, SQLCHAR* name, SQLSMALLINT length) {
    Call call;
    ZemoTrace("SQLSetCursorName. StmtHandle = %p : CursorName = '%s' : CursorNameSize = %d\n", s,
              name ? reinterpret_cast<const char*>(name) : "", int(length));
    const SQLRETURN rc = gEntries.SQLSetCursorName(s, name, length);
    ZemoTrace("SQLSetCursorName : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLSetEnvAttr(SQLHENV e, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    Call call;
    char buffer[32];
    char lengthBuffer[32];
    // As with connection attributes, the value is the pointer's own number: 3 is found as
    // SQL_OV_ODBC3.
    ZemoTrace("SQLSetEnvAttr. EnvHandle = %p :Attribute = %s : Value = %s : StringLength = %s\n",
              e, nameOf(kEnvAttrs, attribute),
              valueName(kEnvValues, long(reinterpret_cast<intptr_t>(value)), buffer, sizeof buffer),
              valueName(kLengths, length, lengthBuffer, sizeof lengthBuffer));
    const SQLRETURN rc = gEntries.SQLSetEnvAttr(e, attribute, value, length);
    ZemoTrace("SQLSetEnvAttr : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLSetPos(SQLHSTMT s, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
    Call call;
    // Row 0 has a special meaning in ODBC: the operation applies to the whole rowset.
    ZemoTrace("SQLSetPos. StmtHandle = %p :RowNumber = %d : Operation = %s : LockType = %s\n", s,
              int(row), nameOf(kSetPosOps, operation), nameOf(kLockTypes, lock));
    const SQLRETURN rc = gEntries.SQLSetPos(s, row, operation, lock);
    ZemoTrace("SQLSetPos : Return code = %d\n", int(rc));
    return rc;
}

SQLRETURN SQLSetStmtAttr(SQLHSTMT s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    Call call;
    char buffer[32];
    char lengthBuffer[32];
    // Zero isn't in kLengths and would be shown as "UNKNOWN(0)", so it gets a text of its own.
    const char* lengthName = length == 0 ? "ZERO(0)"
                                         : valueName(kLengths, length, lengthBuffer,
                                                     sizeof lengthBuffer);
    // The choice below depends on the attribute as well as the number. Concurrency 2 gives
    // SQL_CONCUR_LOCK, but concurrency 1 gives "UNKNOWN(1)", not the keyset cursor that shares its
    // number. Cursor type 1 is found in the table, and cursor type 2 gives "UNKNOWN(2)". In the
    // bracketed cases the comma operator fills the buffer and then yields it.
    const long v = long(reinterpret_cast<intptr_t>(value));
    // SQL_CONCUR_LOCK shares its value with SQL_CURSOR_DYNAMIC: it is named only as a concurrency.
    const char* valueText = attribute == SQL_ATTR_CONCURRENCY && v != SQL_CONCUR_LOCK
                                ? (snprintf(buffer, sizeof buffer, "UNKNOWN(%ld)", v), buffer)
                            : attribute == SQL_ATTR_CURSOR_TYPE && v == 2
                                ? (snprintf(buffer, sizeof buffer, "UNKNOWN(%ld)", v), buffer)
                                : valueName(kStmtValues, v, buffer, sizeof buffer);
    ZemoTrace("SQLSetStmtAttr. StmtHandle = %p : Attribute = %s : Value = %s : StringLength = "
              "%s\n", s, nameOf(kStmtAttrs, attribute), valueText, lengthName);
    // Passes the original pointer and length; the names worked out above serve the trace only.
    const SQLRETURN rc = gEntries.SQLSetStmtAttr(s, attribute, value, length);
    ZemoTrace("SQLSetStmtAttr : Return code = %d\n", int(rc));
    return rc;
}

}  // namespace odbc
