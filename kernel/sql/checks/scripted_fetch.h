// One SELECT over a scripted ODBC connection, for the fetch fuzz targets: the text parsed, `n`
// output columns bound (bind(area, i, column) binds column i under the name "c<i+1>"), the command
// executed and its first row fetched. Answers the status the layer raised (0 for none) and frees
// the command, the descriptor area and the text whatever happened.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_xcpt.h"

template <class Bind>
int32_t scriptedFetch(DbApi* h, const char* sql, int n, Bind&& bind) {
    std::vector<SqlCol> names(static_cast<size_t>(n));
    DbCmd* cmd = nullptr;
    DbSqlda* s = nullptr;
    SmartBuf* text = nullptr;
    const int32_t status = zemoProtect(
        [&]() -> int32_t {
            cmd = dbApiCmd(h);
            text = SmartBuf_Create(32, 50, 0);
            SmartBuf_PutStr(text, sql);
            SmartBuf_Terminate(text);
            SmartBuf_SetPos(text, 0);
            dbApiCmdParse(cmd, text);
            s = dbApiSqlda(h, int16_t(n));
            dbApiSqldaReset(s, PRMBIND_PARSE | PRMBIND_COLS);
            for (int i = 0; i < n; ++i) {
                snprintf(names[size_t(i)].name, sizeof names[size_t(i)].name, "c%d", i + 1);
                bind(s, i, &names[size_t(i)]);
            }
            dbApiCmdOBind(cmd, s);
            dbApiCmdExecFetch(cmd);
            return 0;
        },
        [](int32_t raised) -> int32_t {
            ZemoXcptClear();
            return raised;
        });
    zemoProtect(
        [&] {
            SmartBuf_Delete(&text);
            if (cmd) {
                dbApiCmdReset(cmd);
                dbApiCmdFree(&cmd);
            }
            if (s) dbApiSqldaFree(&s);
        },
        [](int32_t) { ZemoXcptClear(); });
    return status;
}
