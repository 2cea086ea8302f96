// The SQL layer's thread state and the start and end of its base (sql_state.h).
#include "kernel/sql/sql_state.h"

#include "kernel/sql/dbapi.h"
#include "kernel/sql/funcq.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgerror.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/table.h"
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
            init_qgdbs();
            init_qgexpr();
            init_qgcmd();
            qgDbMgrStartup();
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
    // The manager's queues go while the classes still stand: file info blocks first, then the
    // connections, whose drivers release their classes in the shutdown state.
    const int32_t state = tState.sysStat;
    tState.sysStat = SQLSYS_SHUTDOWN;
    // A status left pending by an ended session belongs to no frame any more.
    if (zemoXcptDepth() == 0) ZemoXcptClear();
    zemoProtect(
        [] {
            qgExpCbQuit();
            qgFuncQuit();
            qgDeleteFibQ();
            qgDbMgrShutdown();
            qgparseShutdown();
        },
                [](int32_t) {
                    zemoTraceAt(1, "qgSqlBaseShutdown XCPT_CATCH");
                    ZemoXcptClear();
                });
    tState.sysStat = state == SQLSYS_SHUTDOWN ? state : SQLSYS_OFFLINE;
    dbApiShutdown();
    SmartQ_ExitClass();
    SmartMem_ShutdownMaster();
    ZemoTraceFree();
}

int32_t qgSqlSysStat() { return tState.sysStat; }
void qgSqlSetSysStat(int32_t state) { tState.sysStat = state; }
