// Recording stand-ins of the statement builder's expression lookups (sql_builder_seam.h).
#include "kernel/sql/sql_builder_seam.h"

#include <stdio.h>

#include <string>

#include "kernel/sql/dbmgr.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"

namespace {

// Serves column and variable lookups from one statement set per thread and logs each call.
// qgSqlExtVar keeps its reference in tVarRef until qgSqlVarName renders it into tMarker, so the
// two must run in that order on one thread.
thread_local Stm* tStatement = nullptr;
thread_local int32_t tVarRef = 0;
thread_local char tMarker[8];

}  // namespace

void qgSqlSeamStatement(Stm* stm) { tStatement = stm; }

ColCursor* qgSqlExtCol(ParseCtx*, const char* fileName, int16_t column) {
    qgStandinRecord("qgSqlExtCol " + std::string(fileName ? fileName : "") + " " +
                    std::to_string(column));
    Stm* node = qgStmSrchTab(tStatement, fileName);
    SqlTab* tab = qgStmSqlTab(node);
    int16_t n = 0;
    const FInstRef* refs = qgStmColRef(node, &n);
    for (int i = 0; refs && tab && i < n; ++i) {
        // The unsigned cast turns a negative column into a huge value, so the test against nCols
        // rejects both ends.
        if (refs[i].col == column && uint64_t(column) < tab->nCols) {
            return reinterpret_cast<ColCursor*>(tab->cols[column].name);
        }
    }
    return nullptr;
}

ColCursor* qgSqlExtVar(ParseCtx*, int32_t varRef) {
    qgStandinRecord("qgSqlExtVar " + std::to_string(varRef));
    tVarRef = varRef;
    return reinterpret_cast<ColCursor*>(tMarker);
}

const char* qgSqlVarName(ColCursor*, int kind) {
    qgStandinRecord("qgSqlVarName " + std::to_string(kind));
    // Reference 1234567 gives P34567; even -99999 gives P-99999, whose seven characters and
    // terminator just fill tMarker.
    snprintf(tMarker, sizeof tMarker, "P%05d", int(tVarRef % 100000));
    return tMarker;
}

void qgSqlColBind(ColCursor*, int kind) { qgStandinRecord("qgSqlColBind " + std::to_string(kind)); }
