// Parameter headers: what one SQL operation on a file needs (command type, connection,
// statement, access flags, keys, record buffer, shift values, full-function host variables). A
// file entry point builds a PRM on its stack for each call; a command keeps a copy in its
// parameter control block (PrmCB), and qgPrmCmp tells whether a cached command serves a new call
// unchanged (0), with its input values bound again (4), its output columns bound again (8), or
// not at all (2: new SQL text).
//
// Keys compare by their bytes: a PrmCB keeps a copy of its key blocks' bytes (to the end of the
// last key column, or the given length), and its blocks' pKey point at the copy, so that new
// values written into the same FCB key buffer are seen as new values.
//
// KeyBlk (32 bytes): pKey, nKeys (the statement's key columns), nKeyLen (bytes given; negative:
// the whole key), pKeyRefs (the statement's references; the first nKeys are the key columns),
// nKeyCols (key columns wholly covered), nFxKey (leading key columns equal in the low and the
// high key), nPrtKey (the key column the key ends inside, -1 for none).
// RefBlk (48 bytes): nBase (the block's first column in a join's combined list), pData (the
// record buffer), nRefs, pInd (one 16-bit null indicator per reference), pColRef, pXRow (the
// driver's row identity, or null).
#pragma once

#include <stdint.h>

#include "kernel/sql/table.h"

struct DbApi;
struct DbSqlda;
struct SmartMemHeap;
struct SmartQ;
struct Stm;

// Command types.
enum : int16_t {
    PRM_SELECT = 1, PRM_UPDATE = 2, PRM_INSERT = 3, PRM_DELETE = 4, PRM_CLEAR = 5, PRM_SHIFT = 6,
    PRM_FSQL = 7,
};

// FACCESS flags.
enum : uint32_t {
    FACCESS_INIT = 0, FACCESS_ONE = 0x1, FACCESS_FIRST = 0x2, FACCESS_NEXT = 0x4,
    FACCESS_FSEQ = 0x8, FACCESS_LOCK = 0x10, FACCESS_TPLOGIC = 0x20, FACCESS_TIMESTAMP = 0x40,
    FACCESS_RANGE = 0x80, FACCESS_KEYONLY = 0x100, FACCESS_BROWSE = 0x200,
    FACCESS_FROMCUR = 0x400,
};
// The bits that shape the SQL text.
inline constexpr uint32_t FACCESS_PARSE = ~uint32_t(0x607);

// PARAMSTAT flags.
enum : uint32_t {
    PARAMSTAT_LOCK = 0x001, PARAMSTAT_REFS = 0x002, PARAMSTAT_VARSQLDA = 0x008,
    PARAMSTAT_COLSQLDA = 0x010, PARAMSTAT_XROW = 0x020, PARAMSTAT_KEYS = 0x040,
    PARAMSTAT_HIKEYS = 0x080, PARAMSTAT_SHIFT = 0x100, PARAMSTAT_FSQL = 0x200,
    PARAMSTAT_BLOB = 0x400, PARAMSTAT_JOIN = 0x800, PARAMSTAT_UNICODE = 0x1000,
};
// The bits compared between headers.
inline constexpr uint32_t PARAMSTAT_COMPARED = ~uint32_t(0xC39);

struct KeyBlk {
    const unsigned char* pKey;
    int16_t nKeys;
    int16_t nKeyLen;
    const FInstRef* pKeyRefs;
    int16_t nKeyCols;
    int16_t nFxKey;
    int16_t nPrtKey;
};
static_assert(sizeof(KeyBlk) == 32);

struct RefBlk {
    int16_t nBase;
    unsigned char* pData;
    int16_t nRefs;
    int16_t* pInd;
    const FInstRef* pColRef;
    void* pXRow;
};
static_assert(sizeof(RefBlk) == 48);

struct FVar;

struct PRM {
    int16_t nCmdType;
    DbApi* hDB;
    Stm* pStm;
    uint32_t fAccess;
    uint32_t fStat;
    KeyBlk LoKey;
    KeyBlk HiKey;
    RefBlk Refs;
    void* pJn;
    int16_t nSeqPos;
    int16_t nSeqN;
    int16_t nSeqL;
    int16_t nSeqM;
    KeyBlk ShiftKey;
    RefBlk FSqlRefs;
    int16_t nFVars;
    int16_t nFVarsMax;
    FVar* pFVars;
    Stm* pFSqlStm;
    char cTabName[64];
};

// Building a header.
void qgPrmInit(PRM* prm, int16_t cmdType, uint32_t fAccess, Stm* stm, DbApi* hDB);
void qgPrmPreRefs(PRM* prm, unsigned char* data, int16_t* ind);
void qgPrmPreKeys(PRM* prm, const unsigned char* key, int16_t length);
void qgPrmPreHiKeys(PRM* prm, const unsigned char* key, int16_t length);
int16_t qgPrmSetupKeys(PRM* prm, KeyBlk* blk, const unsigned char* key, int16_t length);
// Throws QGRC_AFXERROR when the two blocks are not built on the same key.
void qgPrmAlignKeys(KeyBlk* lo, KeyBlk* hi, const SqlTab* tab, uint32_t fAccess);
void qgPrmPreShift(PRM* prm, int16_t pos, int16_t n, int16_t l, int16_t m);
void qgPrmPreFSql(PRM* prm, Stm* fsqlStm);
uint16_t qgKeyRTrimStart(const PRM* prm, int16_t pos);
int qgPrmCmpKeys(const char* key, const char* end, int16_t length, int16_t endLength);

// The bytes a key block covers: its length, or the end of the last key column for a whole key.
int32_t qgPrmKeyBytes(const PRM* prm, const KeyBlk* blk);

// 0, or the bits 2 (new command), 4 (bind the input values again), 8 (bind the output columns
// again).
int32_t qgPrmCmp(const PRM* a, const PRM* b);
void qgPrmCopy(PRM* dst, const PRM* src);
