// The SQL layer's model of a session's files: table models (SqlTab, SqlCol), the file info block
// (FIB) of each file definition, which owns the caches built on it, and the file instance (FInst)
// that says which fields of a function's file are read as which columns at which offsets.
//
// SqlTab, one block of the object allocator:
//   | field      | width          | meaning                                                   |
//   |------------|----------------|-----------------------------------------------------------|
//   | defName    | char[62]       | the file definition's name (61 at most), the FIB's key    |
//   | tabName    | char[62]       | the SQL table name; empty until the first qgFInstAlloc    |
//   | nCols      | 64-bit         | columns in use                                            |
//   | nCapacity  | 64-bit         | column slots allocated                                    |
//   | status     | 32-bit signed  | loaded table: 1 from a generation run; a FIB's: 1 stale   |
//   | cols       | SqlCol[cap]    |                                                           |
// SqlCol: name char[64] (63 at most), SQL type (32-bit, 0 = not yet described), length (64-bit),
// precision (16-bit unsigned), scale (16-bit signed; -1 under the descriptor's flag 0x40).
//
// Field descriptors (5 bytes, the file's layout area fdata, fieldconv.h): flags (the high byte of
// the type word: 0x80 numeric, 0x40 double-byte text, 0x10 no storage), type, two bytes that
// hold the big-endian length of a text or the sign flag and integer digits of a number, and the
// decimals.
//
// FIB, an 88-byte item of manager queue 0 (dbmgr.h), sorted by nothing, found by name:
//   nDb (16-bit), pSqlTab, pFibName (always pSqlTab), nTxStmp (two 64-bit words, (0, 0) none),
//   nGenId, nTxColId (16-bit: the time-stamp column, -1 none, 0 before the first open), and the
//   four queues: 0 file instances, 1 commands, 2 statements, 3 parameter blocks.
//
// FInst, an item of the FIB's queue 0: pFib, nKeys, nRefs, nDataCols (a full-function open's
// fields that are table columns, when some are not; else 0), nRecLen (the record length: every
// column's length), nAutoSeq (organisation 13: the automatic sequence's width), then nRefs
// {column index, record offset} pairs. Equal opens (key count and references) share one.
//
// Failures throw (zemo_xcpt.h): QGRC_FIBNXIST (no FIB for the file's definition, or no
// definition record), QGRC_DATATYPE (a stale definition while the time-stamp check is on; or a
// table with more columns than the file has descriptors), QGRC_FAIL (more than 256 references),
// QGRC_NOMEM.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/sql/dbapi.h"

struct FCB;
struct SmartQ;

inline constexpr int kSqlNameMax = 61;     // a definition or table name
inline constexpr int kSqlColNameMax = 63;  // a column name
inline constexpr int kSqlMaxRefs = 256;    // references of one file instance

// SQL type codes: dbapi.h. From field types: 32 (numeric) SQLTYPE_NUM22; 8 SQLTYPE_DOUBLE; 7
// SQLTYPE_INT7; other numbers and 6 SQLTYPE_NUMBER; 22, 23, 24, 30, 35, 38 SQLTYPE_DATE; 25
// SQLTYPE_RAW; 27 SQLTYPE_TIMEX; 28 SQLTYPE_CLOB; 29 SQLTYPE_BLOB; 33 SQLTYPE_VARCHAR; 34 and
// double-byte texts SQLTYPE_WCHAR; other texts SQLTYPE_CHAR.
struct SqlCol {
    char name[kSqlColNameMax + 1];
    int32_t type;
    int64_t length;
    uint16_t precision;
    int16_t scale;
};
static_assert(sizeof(SqlCol) == 88);

struct SqlTab {
    char defName[kSqlNameMax + 1];
    char tabName[kSqlNameMax + 1];
    uint64_t nCols;
    uint64_t nCapacity;
    int32_t status;
    SqlCol cols[1];  // nCapacity entries
};

// A table with room for `nCols` columns (at least one slot), none in use, status 0, no table
// name; the name is cut to 61 characters.
SqlTab* qgSqlTabAlloc(const char* name, int nameLength, int nCols);
// Appends a column (precision and scale 0; the name cut to 63); a full table is first moved to
// room for one more column. Continue with the answer: the old pointer is void.
SqlTab* qgSqlTabInsCol(SqlTab* tab, const char* name, int32_t type, int64_t length);
// 1 when both have the same definition name, column count and columns (name, type, length,
// precision, scale); else 0. The table name and status are not compared.
int qgSqlTabCmp(const SqlTab* a, const SqlTab* b);
void qgSqlTabFree(SqlTab** tab);

// Describes `col` from the 5-byte descriptor `desc` (changing bytes of a type 7 or 8 descriptor,
// as the table in table.cpp says). 1 when the column was undescribed or already so described;
// 0 when it differed (it is rewritten).
int qgSqlTypeDescExt(SqlCol* col, unsigned char* desc, int unicode);
inline int qgSqlTypeDesc(SqlCol* col, unsigned char* desc) {
    return qgSqlTypeDescExt(col, desc, 0);
}

// A neutral value of a column's type, for binding a device variable.
struct SqlDefVal {
    int32_t type;
    int64_t length;
    uint16_t precision;
    int16_t scale;
    int16_t ind;  // -1 null, 0 not null
    unsigned char data[22];
};
void qgSqlDefVar(const SqlCol* col, SqlDefVal* value);

// ---- file info blocks ------------------------------------------------------------------------
struct FIB {
    int16_t nDb;
    SqlTab* pSqlTab;
    SqlTab* pFibName;
    uint64_t nTxStmp[2];
    uintptr_t nGenId;
    int16_t nTxColId;
    SmartQ* queues[4];
};
static_assert(sizeof(FIB) == 88);

enum : int { FIBQ_FINST = 0, FIBQ_CMD = 1, FIBQ_STM = 2, FIBQ_PRM = 3 };

// Registers a loaded table: a new FIB owning it, or the FIB of its name updated (the table then
// replaces the FIB's when the stamps or the tables agree, when it comes from a generation run, or
// when the time-stamp check is off and it is newer; else the FIB's table is marked stale). The
// table is owned by the FIB from here on (a refused one is freed at once).
FIB* qgFibAlloc(SqlTab* tab, uintptr_t genId, const uint64_t stamp[2]);
// The FIB of the first `length` characters of `name` (cut to 61); null when none.
FIB* qgFibLookup(const char* name, int length);
SqlTab* qgFibSqlTab(const FIB* fib);
uint16_t qgFibTxColId(const FIB* fib);
int qgFibChkGenId(const FIB* fib, uintptr_t genId);
int qgFibChkTxStmp(const FIB* fib, const uint64_t stamp[2]);
SmartQ* qgFibGetQ(const FIB* fib, int n);
void qgFibDefQ(FIB* fib, int n, SmartQ* queue);
// Deletes the FIB's commands, parameter blocks, statements and file instances, in that order.
void qgFibReset(FIB* fib);
// Deletes the FIB (its caches with it); the table model is the caller's to free before.
void qgFibFree(FIB** fib);
// Frees every FIB's table and caches, then deletes manager queue 0 (the layer's shutdown).
void qgDeleteFibQ();
int32_t qgFibProc(int32_t message, int16_t wParam, void* fib, void* lParam);
int32_t qgFibSrchProc(int32_t message, int16_t wParam, void* fib, void* lParam);

// ---- file instances --------------------------------------------------------------------------
struct FInstRef {
    int16_t col;
    int16_t offset;
};
struct FInst {
    FIB* pFib;
    int16_t nKeys;
    int16_t nRefs;
    int16_t nDataCols;
    int32_t nRecLen;
    int32_t nAutoSeq;
    FInstRef ColRefs[1];  // nRefs entries
};
static_assert(offsetof(FInst, ColRefs) == 24, "24 bytes, then 4 per reference");

// Fills the FCB's definition fields once (sqldefset) through SqlNeighbours::fileDefinition;
// throws QGRC_FIBNXIST when the file has no definition record.
void qgFcbFillDef(FCB* fcb);
// The file instance of an open of `fcb` (its definition fields filled): describes the table's
// columns from the file's descriptors, names the table after the file, and finds or makes the
// instance. `fullFunction` counts the fields without storage too.
FInst* qgFInstAlloc(FCB* fcb, int fullFunction);
// Describes every column of `tab` from the FCB's descriptors; answers 1.
int qgFInstCols(FCB* fcb, SqlTab* tab);
void qgFInstFree(FInst** finst);
int32_t qgFInstProc(int32_t message, int16_t wParam, void* finst, void* lParam);
