// The error control block, the connection block's database map entry and the stand-ins of the
// connection manager (dbmgr.h).
#include "kernel/sql/dbmgr.h"

#include <string.h>

#include "kernel/base/env.h"
#include "kernel/sql/sql_state.h"

namespace {

thread_local std::vector<std::string> tStandinCalls;

}  // namespace

ErrCB* qgDbMgrErrCB() {
    SqlThreadState& s = sqlState();
    if (!s.errCB.pText) {
        s.errCB.pText = s.errText;
        s.errCB.nTextSize = kErrTextSize;
    }
    return &s.errCB;
}

void qgDbMgrInitErrCB() {
    ErrCB* e = qgDbMgrErrCB();
    e->status = 0;
    e->pDbCb = nullptr;
    e->pText[0] = '\0';
}

void qgDbMgrSetError(int32_t status, const char* text, DbCb* dbCb) {
    ErrCB* e = qgDbMgrErrCB();
    e->status = status;
    e->pDbCb = dbCb;
    const size_t length = text ? strnlen(text, size_t(e->nTextSize) - 1) : 0;
    if (length) memcpy(e->pText, text, length);
    e->pText[length] = '\0';
}

DBMAP* qgDbCbDbMap(const DbCb* dbCb) { return dbCb ? getDBMap(dbCb->nDb) : nullptr; }

void qgDbCbFree(DbCb** dbCb) {
    if (!dbCb || !*dbCb) return;
    tStandinCalls.push_back("qgDbCbFree " + std::to_string((*dbCb)->nDb));
}

int32_t qgSqlCleanFFSql(int16_t flag) {
    tStandinCalls.push_back("qgSqlCleanFFSql " + std::to_string(flag));
    return 0;
}

std::vector<std::string> qgStandinCalls() { return tStandinCalls; }
void qgClearStandinCalls() { tStandinCalls.clear(); }
