// Fuzz target: fetched values are a server's bytes. The input fills a driver's output variables
// as its client library would (kernel type, field length, scale, NULL flag, the fetched length
// and bytes, the value field with its time record) and runs the driver's RestoreFetchData.
// Every record field is a block of its own exact length, so that a write outside it is seen by
// the sanitizers; a conversion either succeeds, leaving every indicator 0, or raises -350 (a
// number that does not fit its field). Nothing else may be raised.
//
// Input: the first byte chooses the driver (even: MySQL, odd: PostgreSQL). Then, per variable
// (at most 8): type, length, scale, null flag, two bytes of fetched length, for MySQL 40 bytes of
// value field; then the fetched bytes up to the fetched length (what is left). PostgreSQL hands
// every value over as text (NULL as -1), so an indicator is 0 or -1. The whole input also
// goes to SQL Server's fetch of national text (sqlsrv_fetch_fuzz_part.cpp); its first 22 bytes
// (and the 23rd as the capacity) are also an Oracle VARNUM number.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/driver_classes.h"
#include "kernel/sql/drivers/mysql/mysql_driver.h"
#include "kernel/sql/drivers/oracle/ora_driver.h"
#include "kernel/sql/drivers/pg/pg_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_xcpt.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

struct Input {
    const uint8_t* at;
    size_t left;
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *at++;
    }
    void bytes(void* out, size_t n) {
        const size_t k = n < left ? n : left;
        if (k) memcpy(out, at, k);
        memset(static_cast<char*>(out) + k, 0, n - k);
        at += k;
        left -= k;
    }
};

struct Variable {
    int32_t type;
    int32_t length;
    int16_t scale;
    bool isNull;
    unsigned long fetched;
    unsigned char value[sizeof(MYSQL_TIME)];
    std::string bytes;
    char* data;
    int16_t ind;
};

// A connection object of the driver whose classes `driverClass` declares (made once).
DbApi* connectionOf(ZemoClass (*driverClass)(), const char* name) {
    if (qgSqlBaseStartup() != 0) fail("the layer did not start");
    ZemoClass cls = driverClass();
    if (!cls) fail(std::string("no ") + name + " classes");
    const DbApiCreateArgs args{nullptr};
    return static_cast<DbApi*>(ZemoObjCreate(nullptr, cls, &args));
}

// The variables as the input gives them: their descriptions (with the value field when
// `withValue`), each record field a block of its own filled with '#', then the fetched bytes.
std::vector<Variable> readVariables(Input& in, bool withValue) {
    const int n = in.byte() % 8 + 1;
    std::vector<Variable> vars(static_cast<size_t>(n));
    for (Variable& v : vars) {
        v.type = in.byte() % 14 + 1;
        v.length = in.byte() % 48 + 1;
        v.scale = int16_t(in.byte() % 12);
        v.isNull = in.byte() & 1;
        v.fetched = in.byte();
        v.fetched = v.fetched << 8 | in.byte();
        if (withValue) in.bytes(v.value, sizeof v.value);
        v.data = static_cast<char*>(malloc(size_t(v.length)));
        memset(v.data, '#', size_t(v.length));
        v.ind = 7;
    }
    // What is left is the variables' fetched bytes, shared out in turn.
    for (Variable& v : vars) {
        const size_t k = v.fetched < in.left ? v.fetched : in.left;
        v.bytes.assign(reinterpret_cast<const char*>(in.at), k);
        in.at += k;
        in.left -= k;
    }
    return vars;
}

void mysqlFetch(Input in) {
    static DbApi* h = connectionOf(MySQLClass, "MySQL");
    std::vector<Variable> vars = readVariables(in, true);
    const int n = int(vars.size());
    DbSqlda* s = nullptr;
    DbCmd* cmd = nullptr;
    const int32_t status = zemoProtect(
        [&]() -> int32_t {
            s = dbApiSqlda(h, int16_t(n));
            dbApiSqldaReset(s, PRMBIND_PARSE | PRMBIND_COLS);
            for (Variable& v : vars) {
                dbApiSqldaBind(s, nullptr, v.type, v.data, v.length, int16_t(v.length), v.scale,
                               &v.ind);
            }
            for (int i = 0; i < n; ++i) {
                MySqlVar* mv = mySqlVar(s, i);
                if (!mv) fail("a bound variable is missing");
                const Variable& v = vars[size_t(i)];
                mv->isNull = v.isNull;
                mv->fetched = v.fetched;
                memcpy(&mv->value, v.value, sizeof v.value);
                // The client writes at most the buffer it was given.
                if (mv->internal) {
                    memcpy(mv->internal, v.bytes.data(),
                           v.bytes.size() < mv->internalSize ? v.bytes.size() : mv->internalSize);
                }
            }
            cmd = dbApiCmd(h);
            dbApiCmdlRestoreFetchData(cmd, s);
            return 0;
        },
        [](int32_t raised) -> int32_t {
            ZemoXcptClear();
            return raised;
        });
    if (status != 0 && status != QGRC_NUMOVERFLOW) fail("RestoreFetchData raised " + std::to_string(status));
    if (status == 0) {
        for (const Variable& v : vars) {
            if (v.ind != 0) fail("an indicator is not 0");
            for (int32_t i = 0; i < v.length; ++i) {
                if (v.data[i] == '#' && v.type != 5 && v.type != 6 &&
                    v.bytes.find('#') == std::string::npos) {
                    fail("a field byte was left unwritten");
                }
            }
        }
    }
    zemoProtect(
        [&] {
            if (cmd) dbApiCmdFree(&cmd);
            if (s) dbApiSqldaFree(&s);
        },
        [](int32_t) { ZemoXcptClear(); });
    for (Variable& v : vars) free(v.data);
}

void pgFetch(Input in) {
    static DbApi* h = connectionOf(PGRESClass, "PostgreSQL");
    std::vector<Variable> vars = readVariables(in, false);
    const int n = int(vars.size());
    std::vector<const char*> values(static_cast<size_t>(n));
    std::vector<int> lengths(static_cast<size_t>(n));
    for (size_t i = 0; i < vars.size(); ++i) {
        const Variable& v = vars[i];
        values[i] = v.isNull ? nullptr : v.bytes.c_str();
        lengths[i] = v.isNull ? -1 : int(v.bytes.size());
    }
    DbSqlda* s = nullptr;
    const int32_t status = zemoProtect(
        [&]() -> int32_t {
            s = dbApiSqlda(h, int16_t(n));
            dbApiSqldaReset(s, PRMBIND_PARSE | PRMBIND_COLS);
            for (Variable& v : vars) {
                dbApiSqldaBind(s, nullptr, v.type, v.data, v.length, int16_t(v.length), v.scale,
                               &v.ind);
            }
            pgresRestoreFetched(s, values.data(), lengths.data(), n);
            return 0;
        },
        [](int32_t raised) -> int32_t {
            ZemoXcptClear();
            return raised;
        });
    if (status != 0 && status != QGRC_NUMOVERFLOW) fail("RestoreFetchData raised " + std::to_string(status));
    if (status == 0) {
        for (const Variable& v : vars) {
            if (v.ind != 0 && v.ind != -1) fail("an indicator is neither 0 nor -1");
        }
    }
    zemoProtect(
        [&] {
            if (s) dbApiSqldaFree(&s);
        },
        [](int32_t) { ZemoXcptClear(); });
    for (Variable& v : vars) free(v.data);
}

// Oracle's VARNUM numbers: any 22 bytes into a ZMNum of a capacity from the input (1 to 22, its
// own exact block); an accepted value is well formed, and written back as VARNUM (a block of 22)
// it reads back to the same ZMNum.
void oracleNumber(const uint8_t* data, size_t size) {
    unsigned char* varnum = static_cast<unsigned char*>(malloc(22));
    memset(varnum, 0, 22);
    memcpy(varnum, data, size < 22 ? size : 22);
    const int capacity = size > 22 ? data[22] % 22 + 1 : 22;
    const size_t zanSize = 4 + size_t(capacity + 1) / 2;
    unsigned char* zan = static_cast<unsigned char*>(malloc(zanSize));
    unsigned char* again = static_cast<unsigned char*>(malloc(zanSize));
    memset(zan, 0xA5, zanSize);
    memset(again, 0x5A, zanSize);
    zan[0] = again[0] = static_cast<unsigned char>(capacity);
    const int32_t rc = oraVarnumToZan(varnum, zan);
    if (rc != 0 && rc != -1) fail("Native2Zan answered " + std::to_string(rc));
    if (rc == -1 && zan[1] != 0) fail("a refused value left digits");
    if (rc == 0) {
        const int count = zan[1];
        if (count > capacity) fail("more digits than the capacity");
        if ((count == 0) != (zan[3] == 0x80)) fail("zero and its exponent disagree");
        for (int i = 0; i < capacity; ++i) {
            const unsigned char b = zan[4 + i / 2];
            const int digit = i % 2 == 0 ? b >> 4 : b & 0x0F;
            if (digit > 9) fail("a digit above 9");
            if (i >= count && digit != 0) fail("a digit past the count");
        }
        if (count > 0 && (zan[4 + (count - 1) / 2] & ((count - 1) % 2 == 0 ? 0xF0 : 0x0F)) == 0)
            fail("a trailing zero digit kept");
        memset(varnum, 0, 22);
        oraZanToVarnum(zan, varnum);
        if (varnum[0] < 1 || varnum[0] > 21) fail("Zan2Native wrote a count out of range");
        if (oraVarnumToZan(varnum, again) != 0) fail("a written value is refused");
        if (memcmp(zan, again, zanSize) != 0) fail("a value does not read back");
    }
    free(again);
    free(zan);
    free(varnum);
}

}  // namespace

// Fetched text of a SQL Server connection (sqlsrv_fetch_fuzz_part.cpp), over the whole input.
void sqlsrvFetchFuzz(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    sqlsrvFetchFuzz(data, size);
    oracleNumber(data, size);
    if (data[0] & 1) {
        pgFetch(Input{data + 1, size - 1});
    } else {
        mysqlFetch(Input{data + 1, size - 1});
    }
    return 0;
}
