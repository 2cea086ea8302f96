// The SQL text defaults of the base connection class DBAPI: portable SQL with named markers
// (":K00000"). Every default reaches the other text slots through the dispatchers, never
// directly, so a driver that overrides one small slot (SqlVarName, SqlColumn, SqlTok, ...)
// changes every statement that uses it. Each default works on the connection's statement being
// built (pParse, qgparse.h) and serves both passes: in the text pass it writes text and
// registers its bindings, in the bind pass it registers the same bindings in the same order and
// writes nothing.
//
// Tokens (SqlTok n; the blanks are part of the token):
//   0 ""          1 "BEGIN "       2 " BETWEEN "   3 " CURRENT OF "  4 "DELETE "   5 "END "
//   6 " FOR UPDATE "  7 " FROM "   8 "INSERT "     9 " INTO "       10 " NOT "    11 " ORDER BY "
//  12 "SELECT "  13 " SET "       14 " "          15 "UPDATE "      16 " VALUES " 17 " WHERE "
//  18 " AND "    19 " OR "        20 "="          21 "!="           22 ">"        23 "<"
//  24 "<="       25 ">="          26 "="          27 ","            28 ":"        29 "."
//  30 "("        31 "'"           32 ")"          33 ";"            34 "+"        35 "-"
//  36 "*"        37 "/"           38 "-"          39 " ASC"         40 " DESC"    41-43 " "
//  44 " OF "     45 " NOWAIT "    46 " ROWNUM = 1 "
// Any other token number throws QGRC_INVALIDSQL.
//
// SqlConst doubles a quote inside a quoted literal (O'NEIL gives 'O''NEIL'); a server's own
// escape rules (backslashes) are its driver's.
//
// Full-function statements (the application's own SQL, qgparse.h) keep their text: SqlSelFSql
// binds the first nSelCols columns of the table model as the output of a SELECT with its own
// list, SqlFSql writes a whole statement and SqlWhFSql the rest after its WHERE, both through
// dbAfxSqlBindParam: each host variable becomes a marker of kind P and is bound. In a DYNAMIC
// statement a string variable's current text is spliced in its place instead, unquoted and
// UNCHECKED (applications pass "ORDER BY NAME" so): the database reports what it rejects. A
// copy that cannot be allocated throws QGRC_NOMEM.
#pragma once

#include <stdint.h>

#include "kernel/sql/dbapi.h"

// Fills the text slots 19 to 57, 60 and 61 of the DBAPI class `h` with the defaults.
void dbAfxFillTextSlots(ZemoClass h);

// The token table's text of `token`, null outside it.
const char* dbAfxSqlTokText(int16_t token);

// The defaults themselves, for drivers that extend one rather than replace it.
int32_t dbAfxSqlParse(DbApi* hDB, DbCmd* cmd, PrmCB* prmCb, int32_t flags);
void dbAfxSqlSelect(DbApi* hDB);
void dbAfxSqlUpdate(DbApi* hDB);
void dbAfxSqlInsert(DbApi* hDB);
void dbAfxSqlShift(DbApi* hDB);
void dbAfxSqlDelete(DbApi* hDB);
void dbAfxSqlSelCols(DbApi* hDB);
void dbAfxSqlSelKeys(DbApi* hDB);
void dbAfxSqlSelFSql(DbApi* hDB);
void dbAfxSqlFSql(DbApi* hDB);
int16_t dbAfxSqlWhFSql(DbApi* hDB);
// 1 when the statement had a host variable, else 0.
int16_t dbAfxSqlBindParam(DbApi* hDB);
void dbAfxSqlSelCurOf(DbApi* hDB, TabCursor* table);
void dbAfxSqlForUpdOf(DbApi* hDB);
void dbAfxSqlFromTab(DbApi* hDB);
void dbAfxSqlUpdCols(DbApi* hDB);
void dbAfxSqlInsCols(DbApi* hDB);
void dbAfxSqlInsVars(DbApi* hDB);
void dbAfxSqlOrderBy(DbApi* hDB);
int16_t dbAfxSqlWhere(DbApi* hDB);
int16_t dbAfxSqlWhKeys(DbApi* hDB);
int16_t dbAfxSqlWhPKeys(DbApi* hDB);
int16_t dbAfxSqlWhRKeys(DbApi* hDB);
int16_t dbAfxSqlWhJoin(DbApi* hDB);
void dbAfxSqlEqKey(DbApi* hDB, ColCursor* column);
void dbAfxSqlEqLoKey(DbApi* hDB, ColCursor* column);
void dbAfxSqlEqHiKey(DbApi* hDB, ColCursor* column);
void dbAfxSqlGeKey(DbApi* hDB, ColCursor* column);
void dbAfxSqlExpr(DbApi* hDB, ExpNode* expression);
void dbAfxSqlTok(DbApi* hDB, int16_t token);
void dbAfxSqlTable(DbApi* hDB, TabCursor* table);
void dbAfxSqlColumn(DbApi* hDB, ColCursor* column);
void dbAfxSqlVar(DbApi* hDB, ColCursor* column);
void dbAfxSqlKey(DbApi* hDB, ColCursor* column);
void dbAfxSqlLoKey(DbApi* hDB, ColCursor* column);
void dbAfxSqlHiKey(DbApi* hDB, ColCursor* column);
void dbAfxSqlConst(DbApi* hDB, int32_t type, const char* text);
void dbAfxSqlVarName(DbApi* hDB, const char* name);
void dbAfxSqlNoWait(DbApi* hDB);
void dbAfxSqlRowNum(DbApi* hDB);
