// Parameter headers: what one SQL operation on a file needs (command type, connection,
// statement, access flags, keys, record buffer, shift values, full-function host variables). A
// file entry point builds a PRM on its stack for each call; a command keeps a copy in its
// parameter control block (PrmCB), and qgPrmCmp tells whether a cached command serves a new call
// unchanged (0), with its input values bound again (4), its output columns bound again (8), or
// not at all (2: new SQL text).
//
// Keys compare by their bytes: a PrmCB keeps a copy of its key blocks' bytes (to the end of the
// last key column), and its blocks' pKey point at the copy, so that new values written into the
// same FCB key buffer are seen as new values; the key length is compared too.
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
struct DbCmd;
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

// One full-function host variable (32 bytes): its reference, length, column layout entry, value
// buffer (nLen + 1 bytes in the work heap) and null indicator.
struct FVar {
    int32_t varRef;
    int16_t nLen;
    unsigned char desc[5];
    unsigned char* pData;
    int16_t nInd;
};
static_assert(sizeof(FVar) == 32);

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
    // Organisation 13's insert and update: the end of the record's long text (the record length
    // less the key length), taken by a driver as that text's length; -1 when not given.
    int32_t nValueEnd;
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

// The bytes of a key block's key buffer: to the end of the last key column, or its given length
// when that is longer.
int32_t qgPrmKeyBytes(const PRM* prm, const KeyBlk* blk);

// 0, or the bits 2 (new command), 4 (bind the input values again), 8 (bind the output columns
// again).
int32_t qgPrmCmp(const PRM* a, const PRM* b);
void qgPrmCopy(PRM* dst, const PRM* src);

// ---- parameter control blocks ------------------------------------------------------------------
// A command's parameter block: its two descriptor arrays (column values fetched, variable values
// sent), a work heap for input buffers (partial keys, host variables; purged when the input is
// bound again), a work heap for output areas (join positions; purged when the columns are bound
// again), the BLOB handles of its columns, its copy of the header and of the header's key bytes.
inline constexpr int kPrmKeyMax = 512;
inline constexpr int16_t kPrmSqldaSize = 20;

struct PrmJn {
    int16_t count;
    RefBlk refs[1];  // count entries: join positions 1, 2, ...
};

struct BlobRef {
    Stm* pStm;
    int16_t nField;  // column index + 1
    void* hBlob;
};

struct PrmCB {
    DbSqlda* pSqldaCol;
    DbSqlda* pSqldaVar;
    SmartMemHeap* hHeap;
    SmartQ* pBlobQ;
    PRM Prm;
    SmartMemHeap* hOutHeap;
    unsigned char keyBytes[3][kPrmKeyMax];  // LoKey, HiKey, ShiftKey
    bool hostVars;  // the last binding converted host variables: a reuse binds them again
};

// Bind flags of a preparation.
enum : int32_t { PRMBIND_PARSE = 1, PRMBIND_VARS = 2, PRMBIND_COLS = 4 };

// A new block in the statement FIB's queue 3 (the function's for full-function SQL: `fsqlQueue`)
// with a copy of `prm`, both descriptor arrays (20 entries; reset with 5 and 3).
PrmCB* qgPrmCbAlloc(const PRM* prm, SmartQ* fsqlQueue = nullptr);
void qgPrmCbFree(PrmCB** cb);
int32_t qgPrmProc(int32_t message, int16_t wParam, void* cb, void* lParam);
// Refreshes the block from a new header; answers the comparison bits (2 for a shift).
int32_t qgPrmCbSet(PrmCB* cb, const PRM* prm);
// Before the SQL text is made; `flags` the bind flags, grown by what must be bound.
void qgPrmCbPrepare(PrmCB* cb, int32_t* flags);
PrmJn* qgPrmJnAlloc(PrmCB* cb);
RefBlk* qgPrmCbGetRef(PrmCB* cb, const Stm* stm);
void qgPrmPreXRows(PRM* prm, PrmCB* lockCb);

// Binding: throws QGRC_COLRANGE for an index beyond the references.
void qgPrmCbBndCol(PrmCB* cb, Stm* stm, int16_t col);
void qgPrmCbBndVar(PrmCB* cb, int16_t col, const char* name);
void qgPrmCbBndKey(PrmCB* cb, int16_t col, const char* name, int high);
void qgPrmCbBndDevVar(PrmCB* cb, int16_t col, const char* name);
// A host variable, converted now into a buffer of the work heap and bound with its SQL
// description; QGRC_FAIL for a reference without a field.
void qgPrmCbBndFVar(PrmCB* cb, int32_t varRef, const char* name);
// Stores each bound host variable's value back into its variable (null when its indicator is).
void qgPrmCbFSqlResult(PrmCB* cb);
// A missing row identity ends the session thread (event 0xC0000201).
void qgPrmCbBndXRowVar(PrmCB* cb);
// The command's row-identity buffer for `stm`, bound as an output column; 1 when it changed.
int qgPrmCbBndXRowCol(Stm* stm, PrmCB* cb, DbCmd* hCmd);
// A joined position's fetched values into `buf` at the columns' record offsets (where they were
// bound in the join area), and its indicators into `ind`.
void qgPrmDbDeblock(PrmCB* cb, const Stm* stm, unsigned char* buf, int16_t* ind);

void* qgPrmCbBlob(PrmCB* cb, const Stm* stm, int16_t field);
void qgPrmCbBlobFree(PrmCB* cb, const Stm* stm, int16_t field);
int32_t qgPrmBlobProc(int32_t message, int16_t wParam, void* blobRef, void* lParam);

// Accessors (-1 as 0xFFFF).
DbSqlda* qgPrmCbSqlda(const PrmCB* cb, int n);
uint32_t qgPrmCbFAccess(const PrmCB* cb);
uint32_t qgPrmCbIsUpd(const PrmCB* cb);
uint32_t qgPrmCbIsSet(const PrmCB* cb);
uint32_t qgPrmCbIsRange(const PrmCB* cb);
uint32_t qgPrmCbHasBlob(const PrmCB* cb);
uint32_t qgPrmCbIsFSql(const PrmCB* cb);
int qgPrmCbIsFSql2(const PrmCB* cb);
void qgPrmCbLock(PrmCB* cb);
void qgPrmCbUnlock(PrmCB* cb);
uint16_t qgPrmCbNKeys(const PrmCB* cb);
uint16_t qgPrmCbNRefs(const PrmCB* cb);
const FInstRef* qgPrmCbColRefs(const PrmCB* cb, int16_t* n);
uint16_t qgPrmCbNFxKey(const PrmCB* cb);
uint16_t qgPrmCbPrtKey(const PrmCB* cb);
uint16_t qgPrmCbRange(const PrmCB* cb);
uint16_t qgPrmCbSeqPos(const PrmCB* cb);
uint16_t qgPrmCbSeqN(const PrmCB* cb);
uint16_t qgPrmCbSeqL(const PrmCB* cb);
uint16_t qgPrmCbSeqM(const PrmCB* cb);
