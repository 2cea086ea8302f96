// The SQL layer's thread state and the start and end of its base (sql_state.h).
#include "kernel/sql/sql_state.h"

#include "kernel/sql/dbapi.h"
#include "kernel/sql/qgerror.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/zemo_trace.h"

namespace {

thread_local SqlThreadState tState;

}  // namespace

SqlThreadState& sqlState() { return tState; }

int32_t qgSqlBaseStartup() {
    ZemoTraceInit();
    zemoXcptReset();
    return zemoProtect(
        [&]() -> int32_t {
            init_driver();
            zemoBaseInit();
            qgDbMgrInitErrCB();
            // Inside this frame their failures come here raised.
            SmartQ_Class();
            dbApiStartup();
            return 0;
        },
        [](int32_t) -> int32_t {
            zemoTraceAt(1, "qgSqlBaseStartup XCPT_CATCH");
            return qgError(ZemoXcptRaise(), nullptr);
        });
}

void qgSqlBaseShutdown() {
    dbApiShutdown();
    SmartQ_ExitClass();
    SmartMem_ShutdownMaster();
    ZemoTraceFree();
}

int32_t qgSqlSysStat() { return tState.sysStat; }
void qgSqlSetSysStat(int32_t state) { tState.sysStat = state; }
