// Part of the sql_fetch_fuzz target (fetch_fuzz.cpp): fetched text of a SQL Server connection
// through SQLSRVRestoreFetchData. Through the scripted driver manager (tests/support/odbc_script.h)
// the input gives a row of text columns, national ones delivered as UTF-16 bytes, with a
// returned length that may exceed what the bound buffer holds (as a driver reports a cut
// value). Each record field is a block of its own exact length, so that a read or write outside
// a buffer or field is seen by the sanitizers. The fetch succeeds, filling every national field
// (UTF-8 characters, then blanks), or raises -392 (not valid UTF-16) or -368 (a plain column wider than
// its field).
//
// Input: a count of columns (1 to 4), per column the kernel type (1, 12 or 13), field length,
// SQL type (national or not), column size, null flag and value length; then the values' bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/sqlsrv_driver.h"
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

namespace {

struct Bytes {
    const uint8_t* at;
    size_t left;
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *at++;
    }
    std::string take(size_t n) {
        const size_t k = n < left ? n : left;
        std::string s(reinterpret_cast<const char*>(at), k);
        at += k;
        left -= k;
        return s;
    }
};

DbApi* sqlServer() {
    static DbCb cb{};
    static DbApi* h = [] {
        if (qgSqlBaseStartup() != 0) fail("the layer did not start");
        const OdbcEntryPoints table = kalvo::test::odbcScriptedEntries();
        odbcInstallEntryPoints(&table);
        cb.nDb = -1;
        cb.pErrCB = qgDbMgrErrCB();
        cb.pDrv = &qgDbDrvTable()[4];
        DbApi* opened = nullptr;
        zemoProtect([&] { opened = dbApiOpenConn(SQLSRVClass(), &cb, "u/p/S", "7", 1); },
                    [](int32_t) { ZemoXcptClear(); });
        if (!opened) fail("the scripted SQL Server connection failed");
        return opened;
    }();
    return h;
}

const SQLSMALLINT kTypes[] = {SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR, SQL_VARCHAR};
const int32_t kKernelTypes[] = {1, 12, 13};

struct Field {
    int32_t type;
    int32_t length;
    char* data;
    int16_t ind;
    bool isNull;
    bool national;
};

// Fields start as 0xFF bytes, which neither UTF-8 nor a blank holds.
constexpr char kUnwritten = char(0xFF);

}  // namespace

void sqlsrvFetchFuzz(const uint8_t* data, size_t size) {
    DbApi* h = sqlServer();
    Bytes in{data, size};
    const int n = in.byte() % 4 + 1;
    std::vector<Field> fields(static_cast<size_t>(n));
    std::vector<size_t> sizes(static_cast<size_t>(n));
    odbcScript().columns.assign(static_cast<size_t>(n), OdbcScriptColumn{});
    bool national = true;
    for (int i = 0; i < n; ++i) {
        Field& f = fields[size_t(i)];
        f.type = kKernelTypes[in.byte() % 3];
        f.length = in.byte() % 48 + 1;
        OdbcScriptColumn& c = odbcScript().columns[size_t(i)];
        c.sqlType = kTypes[in.byte() % 4];
        c.size = in.byte();
        f.isNull = c.isNull = in.byte() & 1;
        f.national = c.sqlType != SQL_VARCHAR;
        national = national && f.national;
        sizes[size_t(i)] = in.byte();
        f.data = static_cast<char*>(malloc(size_t(f.length)));
        memset(f.data, kUnwritten, size_t(f.length));
        f.ind = 7;
    }
    for (int i = 0; i < n; ++i) odbcScript().columns[size_t(i)].bytes = in.take(sizes[size_t(i)]);
    odbcScript().rows = 1;
    const auto bind = [&](DbSqlda* s, int i, SqlCol* name) {
        Field& f = fields[size_t(i)];
        dbApiSqldaBind(s, name, f.type, f.data, f.length, 0, 0, &f.ind);
    };
    const int32_t status = scriptedFetch(h, "SELECT x FROM t", n, bind);
    if (status != 0 && status != QGRC_UTFCONV && status != QGRC_DATATYPE) {
        fail("the fetch raised " + std::to_string(status));
    }
    if (status == QGRC_DATATYPE && national) fail("a national column was refused for its size");
    if (status == 0) {
        for (const Field& f : fields) {
            if (f.ind != -1 && (f.isNull || f.ind != 0)) fail("indicator " + std::to_string(f.ind));
            if (f.national && memchr(f.data, kUnwritten, size_t(f.length))) {
                fail("a national field byte was left unwritten");
            }
        }
    }
    for (Field& f : fields) free(f.data);
}
