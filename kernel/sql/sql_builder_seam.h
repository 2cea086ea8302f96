// Stand-ins of the statement builder's lookups that selection expressions use while they are
// rendered, until the statement builder exists. Each call is one line in the thread's stand-in
// record (dbmgr.h's qgStandinCalls):
//   qgSqlExtCol   "qgSqlExtCol <file name> <column>": the column cursor of that column of the
//                 statement being built (qgSqlSeamStatement), null when the statement holds no
//                 such file or the file no reference to that column. The stand-in's cursor is
//                 the column's name text.
//   qgSqlExtVar   "qgSqlExtVar <reference>": a cursor for the variable (its marker text).
//   qgSqlVarName  "qgSqlVarName <kind>": the marker: for kind 38 (P) "P" and the reference's
//                 low five digits.
//   qgSqlColBind  "qgSqlColBind <kind>".
#pragma once

#include <stdint.h>

struct ColCursor;
struct ParseCtx;
struct Stm;

ColCursor* qgSqlExtCol(ParseCtx* ctx, const char* fileName, int16_t column);
ColCursor* qgSqlExtVar(ParseCtx* ctx, int32_t varRef);
const char* qgSqlVarName(ColCursor* cursor, int kind);
void qgSqlColBind(ColCursor* cursor, int kind);
// The statement the stand-ins look columns up in (the builder's own context holds it later).
void qgSqlSeamStatement(Stm* stm);
