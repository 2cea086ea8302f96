// Fuzz target: what an ODBC driver hands back is a server's bytes. Through the scripted driver
// manager (tests/support/odbc_script.h) the input gives diagnostic records, read by the ODBC
// family's SqlError, and a row of columns (SQL type, size, nullability, bytes) fetched into
// output variables of its kernel types and converted by RestoreFetchData. Every record field is
// a block of its own exact length, so that a write outside it is seen by the sanitizers. The
// diagnostics give one of the family's statuses; the fetch succeeds or raises -350 (too long for
// its field) or -368 (a character a number cannot hold, a column wider than its field).
//
// Input: a count of records (at most 6), per record 5 bytes of SQLSTATE, 4 of native error
// (little-endian), a message length and the message; then a count of columns (1 to 8), per
// column the kernel type, field length, scale, SQL type (index into a table), column size, null
// flag and value length; then the values' bytes, shared out in turn.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_layer.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/sql/checks/scripted_fetch.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/odbc_script.h"

using kalvo::fuzz::fail;
using kalvo::test::odbcScript;
using kalvo::test::OdbcScriptColumn;
using kalvo::test::OdbcScriptDiag;

namespace {

struct Input {
    const uint8_t* at;
    size_t left;
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *at++;
    }
    std::string text(size_t n) {
        const size_t k = n < left ? n : left;
        std::string s(reinterpret_cast<const char*>(at), k);
        at += k;
        left -= k;
        return s;
    }
};

const SQLSMALLINT kSqlTypes[] = {SQL_CHAR, SQL_VARCHAR, SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER,
                                 SQL_SMALLINT, SQL_FLOAT, SQL_REAL, SQL_DOUBLE, SQL_DATE,
                                 SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP,
                                 SQL_LONGVARBINARY, SQL_BIGINT, SQL_WCHAR, SQL_BIT};

DbApi* connection() {
    static DbCb cb{};
    static DbApi* h = [] {
        kalvo::fuzz::root();
        if (qgSqlBaseStartup() != 0) fail("the layer did not start");
        const OdbcEntryPoints table = kalvo::test::odbcScriptedEntries();
        odbcInstallEntryPoints(&table);
        cb.nDb = -1;
        cb.pErrCB = qgDbMgrErrCB();
        cb.pDrv = &qgDbDrvTable()[6];
        DbApi* opened = nullptr;
        zemoProtect([&] { opened = dbApiOpenConn(INFMIXClass(), &cb, "u/p/S", "7", 1); },
                    [](int32_t) { ZemoXcptClear(); });
        if (!opened) fail("the scripted connection failed");
        return opened;
    }();
    return h;
}

void diagnostics(DbApi* h, Input& in) {
    const int n = in.byte() % 7;
    odbcScript().diagnostics.clear();
    for (int i = 0; i < n; ++i) {
        OdbcScriptDiag d;
        d.state = in.text(5);
        d.state = d.state.substr(0, strnlen(d.state.c_str(), d.state.size()));
        uint32_t native = 0;
        for (int k = 0; k < 4; ++k) native |= uint32_t(in.byte()) << (8 * k);
        d.native = SQLINTEGER(native);
        const std::string message = in.text(in.byte());
        d.message = message.substr(0, strnlen(message.c_str(), message.size()));
        odbcScript().diagnostics.push_back(d);
    }
    char text[1024];
    memset(text, '#', sizeof text);
    const int32_t status = dbApiSqlError(h, nullptr, text, int32_t(sizeof text));
    static const std::set<int32_t> known = {QGRC_NODATA, QGRC_LOCKED, QGRC_DUPKEY, QGRC_NOVALUE,
                                            QGRC_CONNDROPPED, QGRC_DBERROR};
    if (!known.count(status)) fail("SqlError answered " + std::to_string(status));
    if (!memchr(text, '\0', sizeof text)) fail("the error text is not terminated");
}

struct Variable {
    int32_t type;
    int32_t length;
    int16_t scale;
    char* data;
    int16_t ind;
};

void fetchRow(DbApi* h, Input& in) {
    const int n = in.byte() % 8 + 1;
    std::vector<Variable> vars(static_cast<size_t>(n));
    std::vector<size_t> sizes(static_cast<size_t>(n));
    odbcScript().columns.assign(static_cast<size_t>(n), OdbcScriptColumn{});
    for (int i = 0; i < n; ++i) {
        Variable& v = vars[size_t(i)];
        v.type = in.byte() % 14 + 1;
        v.length = in.byte() % 48 + 1;
        v.scale = int16_t(in.byte() % 12);
        OdbcScriptColumn& c = odbcScript().columns[size_t(i)];
        c.sqlType = kSqlTypes[in.byte() % (sizeof kSqlTypes / sizeof kSqlTypes[0])];
        c.size = in.byte();
        const uint8_t flags = in.byte();
        c.isNull = flags & 1;
        c.nullable = (flags & 2) ? SQL_NULLABLE : SQL_NO_NULLS;
        sizes[size_t(i)] = in.byte();
        v.data = static_cast<char*>(malloc(size_t(v.length)));
        memset(v.data, '#', size_t(v.length));
        v.ind = 7;
    }
    for (int i = 0; i < n; ++i) odbcScript().columns[size_t(i)].bytes = in.text(sizes[size_t(i)]);
    odbcScript().rows = 1;
    const auto bind = [&](DbSqlda* s, int i, SqlCol* name) {
        Variable& v = vars[size_t(i)];
        dbApiSqldaBind(s, name, v.type, v.data, v.length, int16_t(v.length), v.scale, &v.ind);
    };
    const int32_t status = scriptedFetch(h, "SELECT x", n, bind);
    if (status != 0 && status != QGRC_NUMOVERFLOW && status != QGRC_DATATYPE) {
        fail("the fetch raised " + std::to_string(status));
    }
    for (Variable& v : vars) free(v.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    DbApi* h = connection();
    Input in{data, size};
    diagnostics(h, in);
    fetchRow(h, in);
    return 0;
}
