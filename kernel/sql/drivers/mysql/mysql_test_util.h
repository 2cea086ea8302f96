// Statements of the MySQL driver's tests, driven through the layer's dispatchers in its order:
// Cmd, Parse, Sqlda with Bind, IBind, OBind, Exec or ExecFetch, Fetch, Reset, Release.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/zemo_xcpt.h"

namespace kalvo::test {

// The status a call raised (0 when none), its error block kept.
inline int32_t guarded(const std::function<void()>& body) {
    return zemoProtect(
        [&]() -> int32_t {
            body();
            return 0;
        },
        [](int32_t status) -> int32_t {
            // Ends the pending exception so that the test can go on; the caller gets the status
            // and can still read the error block.
            ZemoXcptClear();
            return status;
        });
}

// A record field bound to a statement: kernel type, bytes, scale, indicator.
struct Field {
    int32_t type;
    std::string bytes;
    int16_t scale = 0;
    int16_t ind = 0;
};
// A field of type 1 with exactly `length` bytes: text(4, "ab") gives "ab  ", and a longer value is
// cut. Without a value it is an empty receiving field.
inline Field text(int length, const std::string& value = "") {
    Field f{1, std::string(size_t(length), ' ')};
    f.bytes.replace(0, std::min(value.size(), f.bytes.size()), value.substr(0, f.bytes.size()));
    return f;
}

// A prepared statement with its two areas.
struct Statement {
    DbApi* h;
    DbCmd* cmd = nullptr;
    SmartBuf* sql = nullptr;
    DbSqlda* in = nullptr;
    DbSqlda* out = nullptr;
    // Borrowed from the caller. The vectors and their strings must outlive the statement and keep
    // their place in memory, since the areas point into them.
    std::vector<Field>* inputs;
    std::vector<Field>* outputs;
    int32_t status = 0;

    Statement(DbApi* conn, const std::string& statement, std::vector<Field>* inputFields,
              std::vector<Field>* outputFields)
        : h(conn), inputs(inputFields), outputs(outputFields) {
        // A raise at any step ends up in `status` and skips the steps after it. Handles not
        // reached stay null, which the destructor relies on.
        status = guarded([&] {
            cmd = dbApiCmd(h);
            sql = SmartBuf_Create(256, 50, 0);
            SmartBuf_PutStr(sql, statement.c_str());
            SmartBuf_Terminate(sql);
            dbApiCmdParse(cmd, sql);
            if (inputs && !inputs->empty()) {
                in = bindAll(*inputs, PRMBIND_PARSE | PRMBIND_VARS);
                dbApiCmdIBind(cmd, in);
            }
            if (outputs && !outputs->empty()) {
                out = bindAll(*outputs, PRMBIND_PARSE | PRMBIND_COLS);
                dbApiCmdOBind(cmd, out);
            }
        });
    }
    DbSqlda* bindAll(std::vector<Field>& fields, int32_t flags) {
        DbSqlda* s = dbApiSqlda(h, int16_t(fields.size() + 1));
        dbApiSqldaReset(s, flags);
        for (Field& f : fields) {
            // The address of the bytes and of the indicator are handed over, so a fetch changes
            // the Field itself.
            dbApiSqldaBind(s, nullptr, f.type, f.bytes.data(), int32_t(f.bytes.size()),
                           int16_t(f.bytes.size()), f.scale, &f.ind);
        }
        return s;
    }
    // Has to run while the connection is open. The command is released before the areas bound to
    // it, and the text buffer is deleted outside the guarded part, so a raise there does not keep
    // it.
    ~Statement() {
        guarded([&] {
            if (cmd) {
                dbApiCmdReset(cmd);
                dbApiCmdRelease(cmd);
                dbApiCmdFree(&cmd);
            }
            if (in) dbApiSqldaFree(&in);
            if (out) dbApiSqldaFree(&out);
        });
        SmartBuf_Delete(&sql);
    }
    int32_t execFetch(int64_t* result = nullptr) {
        // On a raise *result is left as it was, so a caller should set it beforehand.
        return guarded([&] {
            const int64_t r = dbApiCmdExecFetch(cmd);
            if (result) *result = r;
        });
    }
    int32_t fetch() {
        return guarded([&] { dbApiCmdFetch(cmd); });
    }
    int32_t exec(int64_t* rows = nullptr) {
        return guarded([&] {
            const int64_t r = dbApiCmdExec(cmd);
            if (rows) *rows = r;
        });
    }
};

}  // namespace kalvo::test
