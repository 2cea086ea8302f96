// Statements: what an SQL command works on. A plain file instance in an access mode (STANDARD),
// a statement narrowed by a selection expression (EXTCOND), a chain of joined statements (JOIN),
// or a full-function statement of the application (FULLSQL). Every statement but a full-function
// one exists once: asking for one equal to an existing one answers the existing one.
//
// Stm, 32 bytes, beginning with the kind (32-bit):
//   | kind | name     | further fields                                                        |
//   |------|----------|-----------------------------------------------------------------------|
//   | 0    | STANDARD | fMode (32-bit, the access mode; 0 for a file's own), pFInst           |
//   | 1    | EXTCOND  | pBase (the narrowed statement), pExpCb (owned: freed with the node)   |
//   | 2    | JOIN     | pNext, pPrev (the chain's neighbours), pChild (joined at this place)  |
//   | 3    | FULLSQL  | nFuncType, nVars (host variables), nOutCols (16-bit each), pSqlBuf    |
// Kinds 0 to 2 are items of their FIB's statement queue (a join node: of its child's FIB) and
// live until the FIB is reset; kind 3 is a block of the object allocator owned by the
// generated-SQL loader.
//
// The full-function statement buffer (SmartBuf): the host-variable count (16-bit) at 0, the
// text's length at 6 (32-bit big-endian; bit 31 is a flag, not length), the text at 10 (not
// terminated, in the buffer's first segment). nFuncType: 0 other, 1 SELECT of all columns, 2
// SELECT of a column list, 3 a BEGIN block; 4 to 7 the same after "DYNAMIC " (parsed again at
// every execution); 6 is "DYNAMIC " and another statement.
#pragma once

#include <stdint.h>

struct ExpCb;
struct FIB;
struct FInst;
struct FInstRef;
struct SmartBuf;
struct SmartQ;
struct SqlTab;

enum : int32_t { STM_STANDARD = 0, STM_EXTCOND = 1, STM_JOIN = 2, STM_FULLSQL = 3 };

struct Stm {
    int32_t kind;
    union {
        struct {
            int32_t fMode;
            FInst* pFInst;
        } std;
        struct {
            Stm* pBase;
            ExpCb* pExpCb;
        } ext;
        struct {
            Stm* pNext;
            Stm* pPrev;
            Stm* pChild;
        } join;
        struct {
            int16_t nFuncType;
            int16_t nVars;
            int16_t nOutCols;
            SmartBuf* pSqlBuf;
        } full;
    };
};
static_assert(sizeof(Stm) == 32);

inline constexpr int kFullSqlTextAt = 10;
inline constexpr int kFullSqlLengthAt = 6;

// The statement of a file instance in a mode; the statement narrowed by an expression (which the
// statement then owns; an equal one already there keeps its own, and the caller frees this one).
Stm* qgStmStd(FInst* finst, int32_t mode);
Stm* qgStmExt(Stm* base, ExpCb* expCb);
// Finds a statement equal to the 32 bytes of `templ` in its FIB's queue, or makes one at the
// front.
Stm* qgStmAlloc(const Stm* templ);
// Joins the n statements of `stms` (an equal chain is found again) and writes the chain's nodes
// into the array, head first; 0, or the status of a failure at the outermost level.
int32_t qgStmJoin(Stm** stms, int n);
// A FULLSQL statement over `sqlBuf` (which it owns), its text classified and changed in place.
Stm* qgStmFull(SmartBuf* sqlBuf);
// Kinds 0 to 2 move to the back of their queue; kind 3 frees its buffer and itself. Nulls *stm.
void qgStmFree(Stm** stm);
SmartQ* qgStmGetQ(FIB* fib);
int32_t qgStmProc(int32_t message, int16_t wParam, void* stm, void* lParam);
struct StmJoinKey {
    int count;
    Stm* const* stms;
};
int32_t qgStmJnProc(int32_t message, int16_t wParam, void* stm, void* key);

// 1 when equal (see stm.cpp), else 0.
int qgStmCmp(const Stm* a, const Stm* b);

// Accessors: EXTCOND answers for its base, JOIN for its child; FULLSQL and unknown kinds give the
// value in brackets.
FIB* qgStmFib(const Stm* stm);             // (null)
SqlTab* qgStmSqlTab(const Stm* stm);       // (null)
int16_t qgStmNKeys(const Stm* stm);        // (0)
int16_t qgStmNRefs(const Stm* stm);        // (0)
int32_t qgStmRecL(const Stm* stm);         // (0)
int32_t qgStmAutoSeqSize(const Stm* stm);  // (0)
const FInstRef* qgStmColRef(const Stm* stm, int16_t* n);  // (null, *n untouched)
// The outermost expression of `kind` (walking EXTCOND nodes inwards; JOIN follows its child).
ExpCb* qgStmExpCbGet(const Stm* stm, int32_t kind);
int qgStmIsJoin(const Stm* stm);
int qgStmIsFSql(const Stm* stm);
Stm* qgStmNext(const Stm* stm);
Stm* qgStmPrev(const Stm* stm);
Stm* qgStmLast(Stm* stm);
int16_t qgStmJnCount(const Stm* stm);
int16_t qgStmJnId(const Stm* stm);
uint16_t qgStmSrchCol(const Stm* stm, const char* name);
Stm* qgStmSrchTab(Stm* stm, const char* name);
