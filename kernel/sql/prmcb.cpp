// Parameter control blocks: a command's copy of its header, its descriptor arrays, work heaps
// and BLOB handles, and the binding of keys, values and row identities (prm.h).
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/fsi/fieldconv.h"
#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr uint32_t kEventNoRowId = 0xC0000201u;
// These bits describe the block itself, not a request. qgPrmCbSet carries them over a copied PRM,
// so the delete message in qgPrmProc still knows which descriptors it has to free.
constexpr uint32_t kKeptBits = PARAMSTAT_LOCK | PARAMSTAT_VARSQLDA | PARAMSTAT_COLSQLDA;

KeyBlk* keyBlock(PRM& prm, int i) {
    return i == 0 ? &prm.LoKey : i == 1 ? &prm.HiKey : &prm.ShiftKey;
}

// The low and shift keys share PARAMSTAT_KEYS, and the command type decides which of the two the
// flag speaks of. The high key has its own flag.
bool keySet(const PRM& prm, int i) {
    const bool shift = prm.nCmdType == PRM_SHIFT;
    if (i == 0) return (prm.fStat & PARAMSTAT_KEYS) && !shift;
    if (i == 1) return (prm.fStat & PARAMSTAT_HIKEYS) != 0;
    return (prm.fStat & PARAMSTAT_KEYS) && shift;
}

// The block keeps the bytes of its keys: later values written into the caller's key buffer are
// new values, and bindings never point into the caller's buffers.
void copyKeys(PrmCB* cb) {
    for (int i = 0; i < 3; ++i) {
        KeyBlk* blk = keyBlock(cb->Prm, i);
        // A block already pointing at its own bytes is left alone. Without this test the memset
        // below would wipe the key before it was copied onto itself.
        if (!keySet(cb->Prm, i) || blk->pKey == cb->keyBytes[i]) continue;
        const int32_t n = qgPrmKeyBytes(&cb->Prm, blk);
        if (n > kPrmKeyMax) ZemoXcptThrow(QGRC_FAIL);
        // Clearing the whole buffer leaves zeros behind a short key. qgPrmCbBndKey reads full
        // column lengths from here and would otherwise pick up the tail of an earlier, longer key.
        memset(cb->keyBytes[i], 0, sizeof cb->keyBytes[i]);
        if (n > 0 && blk->pKey) memcpy(cb->keyBytes[i], blk->pKey, size_t(n));
        blk->pKey = cb->keyBytes[i];
    }
}

SmartQ* prmQueue(const PRM* prm, SmartQ* fsqlQueue) {
    if (prm->fStat & PARAMSTAT_FSQL) return zemoNotNull(fsqlQueue);
    FIB* fib = zemoNotNull(qgStmFib(prm->pStm));
    SmartQ* q = qgFibGetQ(fib, FIBQ_PRM);
    if (!q) {
        q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgPrmProc, fib, 0, 0, 0}));
        qgFibDefQ(fib, FIBQ_PRM, q);
    }
    return q;
}

// qgPrmBlobProc frees the handles through the column descriptor, so this has to run while
// pSqldaCol still exists. The flag goes too, so that qgPrmCbHasBlob agrees.
void dropBlobs(PrmCB* cb) {
    if (cb->pBlobQ) SmartQ_Delete(&cb->pBlobQ);
    cb->Prm.fStat &= ~uint32_t(PARAMSTAT_BLOB);
}

const SqlCol& columnOf(const Stm* stm, int col) {
    const SqlTab* tab = zemoNotNull(qgStmSqlTab(stm));
    if (col < 0 || uint64_t(col) >= tab->nCols) ZemoXcptThrow(QGRC_COLRANGE);
    return tab->cols[col];
}

void bind(DbSqlda* sqlda, const SqlCol& c, void* data, int32_t length, int16_t* ind) {
    dbApiSqldaBind(sqlda, &c, c.type, data, length, int16_t(c.precision), c.scale, ind);
}

// Search key for the BLOB queue; qgPrmBlobProc casts its lParam back to this type. Statement and
// field together identify a handle, since joined statements share one queue.
struct BlobKey {
    const Stm* stm;
    int16_t field;
};

}  // namespace

// Builds the block in steps, several of which can throw. The queue item comes first, so the
// handler has something to delete, and qgPrmProc then releases what the flags say was reached. The
// caller ends the block with qgPrmCbFree.
PrmCB* qgPrmCbAlloc(const PRM* prm, SmartQ* fsqlQueue) {
    SmartQItem* item = nullptr;
    return zemoProtect(
        [&]() -> PrmCB* {
            item = SmartQ_ItemCreate(prmQueue(prm, fsqlQueue), sizeof(PrmCB));
            auto* cb = static_cast<PrmCB*>(SmartQ_ItemData(item));
            cb->Prm = *prm;
            copyKeys(cb);
            cb->pSqldaCol = zemoNotNull(dbApiSqlda(prm->hDB, kPrmSqldaSize));
            // A descriptor flag is set once its descriptor exists. If the second allocation fails,
            // the delete message frees the first descriptor and leaves the other alone.
            cb->Prm.fStat |= PARAMSTAT_COLSQLDA;
            cb->pSqldaVar = zemoNotNull(dbApiSqlda(prm->hDB, kPrmSqldaSize));
            cb->Prm.fStat |= PARAMSTAT_VARSQLDA;
            dbApiSqldaReset(cb->pSqldaCol, PRMBIND_PARSE | PRMBIND_COLS);
            dbApiSqldaReset(cb->pSqldaVar, PRMBIND_PARSE | PRMBIND_VARS);
            zemoTraceAt(15, "qgPrmCbAlloc: created new qitem %p (pPrmCB %p)\n",
                        static_cast<void*>(item), static_cast<void*>(cb));
            return cb;
        },
        [&](int32_t) -> PrmCB* {
            if (item) SmartQ_ItemDelete(&item);
            ZemoXcptRaise();
            return nullptr;
        });
}

void qgPrmCbFree(PrmCB** cb) {
    if (!cb || !*cb) return;
    SmartQItem* item = SmartQ_DataItem(*cb);
    zemoTraceAt(15, "qgPrmCbFree: item delete qitem %p (pPrmCb %p)", static_cast<void*>(item),
                static_cast<void*>(*cb));
    SmartQ_ItemDelete(&item);
    *cb = nullptr;
}

// Queue procedure of the blocks. A deletion releases what the block owns; a search answers 0 for a
// match and 1 for none, the convention qgCmdProc and qgPrmBlobProc follow as well.
int32_t qgPrmProc(int32_t message, int16_t, void* data, void* lParam) {
    auto* cb = static_cast<PrmCB*>(data);
    if (message == SMARTQ_MSGCB_DELETEITEM) {
        PRM& p = cb->Prm;
        p.fStat &= ~uint32_t(PARAMSTAT_LOCK);
        if (cb->hHeap) SmartMem_Delete(&cb->hHeap);
        if (cb->hOutHeap) SmartMem_Delete(&cb->hOutHeap);
        // BLOB handles are freed against the column descriptor, so they go before it. The status
        // bits steer the steps below and can be cleared as a whole only at the end.
        dropBlobs(cb);
        p.pStm = nullptr;
        if (p.fStat & PARAMSTAT_FSQL) p.pFSqlStm = nullptr;
        if (p.fStat & PARAMSTAT_COLSQLDA) dbApiSqldaFree(&cb->pSqldaCol);
        if (p.fStat & PARAMSTAT_VARSQLDA) dbApiSqldaFree(&cb->pSqldaVar);
        if (p.fStat & PARAMSTAT_XROW) p.Refs.pXRow = nullptr;
        p.fStat = 0;
        return 0;
    }
    if (message == SMARTQ_MSGCB_SEARCH) {
        // qgCmdAlloc locks the block of each command it creates, which keeps a search from giving
        // that block to another request.
        if (cb->Prm.fStat & PARAMSTAT_LOCK) return 1;
        return (qgPrmCmp(&cb->Prm, static_cast<const PRM*>(lParam)) & 2) ? 1 : 0;
    }
    return 0;
}

// Loads a new request into a reused block and returns the differences as a bit mask. qgCmdSetPrm
// clears the matching bits in the command's status, so qgCmdExec parses or binds again what
// changed.
int32_t qgPrmCbSet(PrmCB* cb, const PRM* prm) {
    const uint32_t kept = cb->Prm.fStat & kKeptBits;
    int32_t bits;
    if (prm->nCmdType == PRM_SHIFT) {
        qgPrmCopy(&cb->Prm, prm);
        bits = 2;
    } else {
        bits = qgPrmCmp(&cb->Prm, prm);
        // Host variables were converted when bound: their values may have changed since.
        if (cb->hostVars) bits |= 4;
        if (bits != 0) {
            qgPrmCopy(&cb->Prm, prm);
        } else if (!(prm->fStat & PARAMSTAT_FSQL)) {
            // With no difference found the PRM stays, but the caller's key values may be new.
            // Taking over the key blocks brings in the caller's pointers, from which copyKeys
            // refreshes keyBytes; otherwise it would see its own buffer and skip.
            if (prm->fStat & PARAMSTAT_KEYS) cb->Prm.LoKey = prm->LoKey;
            if (prm->fStat & PARAMSTAT_HIKEYS) cb->Prm.HiKey = prm->HiKey;
        }
    }
    // The lock and descriptor bits belong to this block, so the values saved on entry win over
    // whatever the copy brought.
    cb->Prm.fStat = (cb->Prm.fStat & ~kKeptBits) | kept;
    cb->Prm.fAccess = prm->fAccess;
    cb->Prm.nValueEnd = prm->nValueEnd;  // each write's own
    copyKeys(cb);
    return bits;
}

// Readies heaps and descriptors before binding. The flags go both ways: the function adds columns
// or variables when the matching descriptor bit is missing, so the caller must bind by the flags
// as they stand afterwards.
void qgPrmCbPrepare(PrmCB* cb, int32_t* flags) {
    PRM& p = cb->Prm;
    if (!cb->hHeap) {
        cb->hHeap = zemoNotNull(SmartMem_Create());
    } else if (*flags & PRMBIND_VARS) {
        // Input buffers (partial keys, host variables) of the last binding go only when the
        // variables are bound again: a reuse keeps reading them.
        zemoTraceAt(15, "qgPrmCbPrepare Purge PrmCB:%p%%", static_cast<void*>(cb));
        SmartMem_Purge(cb->hHeap);
    }
    if (p.nCmdType == PRM_SELECT) {
        if (!(p.fStat & PARAMSTAT_COLSQLDA)) *flags |= PRMBIND_COLS;
        if (*flags & PRMBIND_COLS) {
            dbApiSqldaReset(cb->pSqldaCol, (*flags & ~PRMBIND_VARS) | PRMBIND_COLS);
            // The join area and the BLOB handles belong to the output binding.
            if (cb->hOutHeap) SmartMem_Purge(cb->hOutHeap);
            // pJn points into the output heap just purged, so it is cleared first and stays null
            // for a statement that is not a join.
            p.pJn = nullptr;
            dropBlobs(cb);
            if (qgStmIsJoin(p.pStm)) {
                p.pJn = qgPrmJnAlloc(cb);
                p.fStat |= PARAMSTAT_JOIN;
            }
        }
    }
    if (!(p.fStat & PARAMSTAT_VARSQLDA)) *flags |= PRMBIND_VARS;
    if (*flags & PRMBIND_VARS) {
        cb->hostVars = false;
        dbApiSqldaReset(cb->pSqldaVar, (*flags & ~PRMBIND_COLS) | PRMBIND_VARS);
        if (p.fStat & PARAMSTAT_FSQL) {
            // The statement's variable count becomes the capacity of the first allocation in
            // qgPrmCbBndFVar. The old array lived in the input heap, so its pointer and count are
            // dropped.
            p.nFVarsMax = p.pFSqlStm ? p.pFSqlStm->full.nVars : 0;
            p.pFVars = nullptr;
            p.nFVars = 0;
        }
    }
}

// Lays out a RefBlk with record and indicator buffers for the statements after the first. All of
// it sits in the output heap, so one purge in qgPrmCbPrepare drops it together.
PrmJn* qgPrmJnAlloc(PrmCB* cb) {
    PRM& p = cb->Prm;
    const Stm* next = qgStmNext(p.pStm);
    const int16_t count = qgStmJnCount(next);
    if (!cb->hOutHeap) cb->hOutHeap = zemoNotNull(SmartMem_Create());
    const size_t bytes =
        offsetof(PrmJn, refs) + size_t(std::max<int16_t>(count, 1)) * sizeof(RefBlk);
    auto* jn = static_cast<PrmJn*>(SmartMem_Alloc(cb->hOutHeap, bytes));
    jn->count = count;
    // Column numbers run on through the joined statements. If the main statement has base 0 and 5
    // references, the first joined one starts at 5, and with 3 references of its own the next
    // starts at 8.
    int16_t base = p.Refs.nBase + p.Refs.nRefs;
    int k = 0;
    for (const Stm* s = next; s && k < count; s = qgStmNext(s), ++k) {
        RefBlk& r = jn->refs[k];
        r.nBase = base;
        r.nRefs = 0;
        r.pColRef = qgStmColRef(s, &r.nRefs);
        r.pData = static_cast<unsigned char*>(
            SmartMem_Alloc(cb->hOutHeap, size_t(std::max<int32_t>(qgStmRecL(s), 1))));
        r.pInd = static_cast<int16_t*>(
            SmartMem_Alloc(cb->hOutHeap, sizeof(int16_t) * size_t(std::max<int16_t>(r.nRefs, 1))));
        base = int16_t(base + r.nRefs);
    }
    return jn;
}

// Chooses the buffers a statement reads into. Join id 0 means the main block, and higher ids index
// the join area one lower, so id 2 is refs[1]. Null means that there is no area or that the id
// lies beyond it.
RefBlk* qgPrmCbGetRef(PrmCB* cb, const Stm* stm) {
    PRM& p = cb->Prm;
    if (p.fStat & PARAMSTAT_FSQL) return &p.FSqlRefs;
    if (stm == p.pStm || !qgStmIsJoin(stm) || qgStmJnId(stm) == 0) return &p.Refs;
    auto* jn = static_cast<PrmJn*>(p.pJn);
    const int id = qgStmJnId(stm);
    if (!jn || id < 1 || id > jn->count) return nullptr;
    return &jn->refs[id - 1];
}

// Points a positioned command at the row another command has locked. It uses the row identity if
// there is one; without it, or under timestamp access, it falls back to the key and sets
// PARAMSTAT_KEYS instead of PARAMSTAT_XROW.
void qgPrmPreXRows(PRM* prm, PrmCB* lockCb) {
    if (lockCb->Prm.fAccess & FACCESS_TIMESTAMP) prm->fAccess |= FACCESS_TIMESTAMP;
    const RefBlk* lockRefs = qgPrmCbGetRef(lockCb, prm->pStm);
    prm->Refs.pXRow = lockRefs ? lockRefs->pXRow : nullptr;
    if (!prm->Refs.pXRow || (prm->fAccess & FACCESS_TIMESTAMP)) {
        const unsigned char* key = prm->nCmdType == PRM_DELETE ? lockCb->Prm.LoKey.pKey
                                                               : lockCb->Prm.Refs.pData;
        qgPrmSetupKeys(prm, &prm->LoKey, key, -1);
        prm->fStat |= PARAMSTAT_KEYS;
    } else {
        prm->fStat |= PARAMSTAT_XROW;
    }
}

// ---- binding -----------------------------------------------------------------------------------

void qgPrmCbBndCol(PrmCB* cb, Stm* stm, int16_t col) {
    zemoTraceAt(1, ">> qgPrmCbBndCol: Binding Column %d\n", col);
    RefBlk* r = qgPrmCbGetRef(cb, stm);
    // Full-function types 2 and 5 skip the range check too, as they return before r is used; r may
    // be null for them.
    const bool listSelect =
        qgStmIsFSql(stm) && (stm->full.nFuncType == 2 || stm->full.nFuncType == 5);
    if (!listSelect && (!r || !(cb->Prm.fStat & PARAMSTAT_REFS) || col < 0 || col >= r->nRefs)) {
        zemoTraceAt(1, "qgPrmCbBndCol: ***XCPT_THROW (Column %d Out of Range)\n", col);
        ZemoXcptThrow(QGRC_COLRANGE);
    }
    if (listSelect) return;  // the full-function builder binds its own output columns
    // Two numberings meet here: col counts the references of the request, while ref.col is the
    // column's place in the table. The indicator follows the first, type and length the second.
    const FInstRef& ref = r->pColRef[col];
    const SqlCol& c = columnOf(stm, ref.col);
    int16_t* ind = r->pInd ? &r->pInd[col] : nullptr;
    bind(cb->pSqldaCol, c, r->pData + ref.offset, int32_t(c.length), ind);
    if (c.type == SQLTYPE_BLOB || c.type == SQLTYPE_CLOB) {
        if (!cb->pBlobQ) {
            // The queue is created with the column descriptor as its argument, and qgPrmBlobProc
            // gets it back as lParam when an item is deleted.
            cb->pBlobQ =
                zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgPrmBlobProc, cb->pSqldaCol, 0, 0, 0}));
        }
        const SqlTab* tab = qgStmSqlTab(stm);
        SmartQItem* item = SmartQ_ItemCreate(cb->pBlobQ, sizeof(BlobRef));
        auto* blob = static_cast<BlobRef*>(SmartQ_ItemData(item));
        blob->pStm = stm;
        // Field numbers are one higher than table columns: column 4 is stored as field 5, and
        // qgPrmCbBlob has to be asked for 5.
        blob->nField = int16_t(ref.col + 1);
        DbBindDesc desc{c.type, int16_t(c.length), int16_t(c.precision), c.scale, tab->tabName, 0};
        blob->hBlob = dbApiSqldaBlobAlloc(cb->pSqldaCol, &c, &desc);
        cb->Prm.fStat |= PARAMSTAT_BLOB;
    }
}

void qgPrmCbBndVar(PrmCB* cb, int16_t col, const char*) {
    const RefBlk& r = cb->Prm.Refs;
    if (!(cb->Prm.fStat & PARAMSTAT_REFS) || col < 0 || col >= r.nRefs) {
        zemoTraceAt(1, "qgPrmCbBndVar: ***XCPT_THROW (Column %d Out of Range)\n", col);
        ZemoXcptThrow(QGRC_COLRANGE);
    }
    const FInstRef& ref = r.pColRef[col];
    const SqlCol& c = columnOf(cb->Prm.pStm, ref.col);
    int16_t* ind = r.pInd ? &r.pInd[col] : nullptr;
    bind(cb->pSqldaVar, c, r.pData + ref.offset, int32_t(c.length), ind);
}

// Binds one key column in one of four ways: a partly given value is completed by the driver, a
// high sequence part is filled in place, a column not given gets a driver default, and a given one
// is bound directly from keyBytes.
void qgPrmCbBndKey(PrmCB* cb, int16_t col, const char*, int high) {
    PRM& p = cb->Prm;
    const bool shift = p.nCmdType == PRM_SHIFT;
    const int which = shift ? 2 : high ? 1 : 0;
    KeyBlk& blk = *keyBlock(p, which);
    if (col < 0 || col >= blk.nKeys || !blk.pKeyRefs) {
        zemoTraceAt(1, "qgPrmCbBndKey: ***XCPT_THROW (Column %d Out of Range)\n", col);
        ZemoXcptThrow(QGRC_COLRANGE);
    }
    const FInstRef& ref = blk.pKeyRefs[col];
    const SqlCol& c = columnOf(p.pStm, ref.col);
    const int32_t length = int32_t(uint16_t(c.length));
    if (ref.offset + length > kPrmKeyMax) ZemoXcptThrow(QGRC_FAIL);
    unsigned char* at = cb->keyBytes[which] + ref.offset;  // the block's own copy
    // This is the column inside which the given key ends. With a key length of 6, an offset of 4
    // and a column of 10 bytes, 6 - 4 = 2 bytes were given. A key ending before the offset gives
    // 0, and a negative key length turns the case off.
    if (col == blk.nPrtKey && blk.nKeyLen >= 0 && blk.nKeyLen - ref.offset < length) {
        const int16_t given = int16_t(std::max<int32_t>(blk.nKeyLen - ref.offset, 0));
        if (!cb->hHeap) cb->hHeap = zemoNotNull(SmartMem_Create());
        // The driver completes a heap copy, so keyBytes keeps the value as given. The copy must
        // live until qgPrmCbPrepare purges the heap for the next variable binding.
        auto* value = static_cast<char*>(SmartMem_Alloc(cb->hHeap, size_t(length) + 1));
        memcpy(value, at, size_t(length));
        dbApiSetInputBind(p.hDB);
        if (high) {
            dbApiMkHiKey(p.hDB, &c, value, given);
        } else {
            dbApiMkLowKey(p.hDB, &c, value, given);
        }
        bind(cb->pSqldaVar, c, value, length, nullptr);
        return;
    }
    if (col >= blk.nKeyCols && col != blk.nPrtKey) {
        const int32_t seq = qgStmAutoSeqSize(p.pStm);
        if (high && seq > 0) {
            // The fill covers the end of the column: a size of 4 in a column of 10 bytes fills
            // bytes 6 to 9. A size larger than the column is cut to it, so the fill cannot start
            // before the column.
            const int32_t n = std::min(seq, length);
            memset(at + length - n, dbApiGetDfltHiChar(p.hDB), size_t(n));
            bind(cb->pSqldaVar, c, at, length, nullptr);
            return;
        }
        DbBindDesc desc{};
        if (high) {
            dbApiDefHiKey(p.hDB, c.type, int16_t(length), &desc);
        } else {
            dbApiDefLowKey(p.hDB, c.type, int16_t(length), &desc);
        }
        dbApiSqldaBind(cb->pSqldaVar, &c, desc.type, const_cast<void*>(desc.value), desc.length,
                       desc.precision, desc.scale, nullptr);
        return;
    }
    bind(cb->pSqldaVar, c, at, length, nullptr);
}

void qgPrmCbBndDevVar(PrmCB* cb, int16_t col, const char*) {
    const SqlCol& c = columnOf(cb->Prm.pStm, col);
    if (!cb->hHeap) cb->hHeap = zemoNotNull(SmartMem_Create());
    auto* value = static_cast<SqlDefVal*>(SmartMem_Alloc(cb->hHeap, sizeof(SqlDefVal)));
    qgSqlDefVar(&c, value);
    dbApiSqldaBind(cb->pSqldaVar, &c, value->type, value->data, int32_t(value->length),
                   int16_t(value->precision), value->scale, &value->ind);
}

void qgPrmCbBndFVar(PrmCB* cb, int32_t varRef, const char*) {
    PRM& p = cb->Prm;
    unsigned char* field = sqlNeighbours().varField(uint32_t(varRef));
    if (!field) ZemoXcptThrow(QGRC_FAIL);
    if (!cb->hHeap) cb->hHeap = zemoNotNull(SmartMem_Create());
    FVar temporary{};
    FVar* v = &temporary;
    if (p.fStat & PARAMSTAT_FSQL) {
        // With a capacity of 3 from qgPrmCbPrepare, the first call allocates 3 entries, the next
        // two fit, and a fourth makes room for 4. A capacity of 0 still yields one entry.
        if (p.nFVars >= p.nFVarsMax || !p.pFVars) {
            const int16_t room =
                int16_t(std::max<int16_t>(p.nFVarsMax, p.nFVars) + (p.pFVars ? 1 : 0));
            p.pFVars = static_cast<FVar*>(SmartMem_Realloc(
                cb->hHeap, p.pFVars, sizeof(FVar) * size_t(std::max<int16_t>(room, 1))));
            p.nFVarsMax = std::max<int16_t>(room, 1);
        }
        v = &p.pFVars[p.nFVars++];
        *v = FVar{};
    }
    v->varRef = varRef;
    cvtColumnLayout(field, v->desc);
    SqlCol col{};
    const int unicode = (p.fStat & PARAMSTAT_UNICODE) ? 1 : 0;
    qgSqlTypeDescExt(&col, v->desc, unicode);
    if (unicode) {
        const SqlTab* tab = qgStmSqlTab(p.pStm);
        zemoTraceAt(1, "Found Unicode HostVar for PrmCb:- CmdType 0x%x, Stat 0x%x, Table %.*s\n",
                    unsigned(p.nCmdType), unsigned(p.fStat), kSqlNameMax,
                    tab ? tab->defName : "");
    }
    v->nLen = int16_t(std::clamp<int64_t>(col.length, 0, 0x7FFF));
    v->pData = static_cast<unsigned char*>(SmartMem_Alloc(cb->hHeap, size_t(v->nLen) + 1));
    const int null = cvtVarToColumn(field, v->pData, v->nLen + 1, v->desc);
    // A null CHAR or VARCHAR is not sent as SQL NULL: its indicator stays 0 and the converted
    // characters are bound. Other types get -1, the usual mark for NULL.
    v->nInd = null && col.type != SQLTYPE_CHAR && col.type != SQLTYPE_VARCHAR ? -1 : 0;
    int16_t* ind = &v->nInd;
    if (v == &temporary) {
        // Outside full-function SQL the entry lives in the heap with its value.
        auto* kept = static_cast<FVar*>(SmartMem_Alloc(cb->hHeap, sizeof(FVar)));
        *kept = temporary;
        ind = &kept->nInd;
    }
    dbApiSqldaBind(cb->pSqldaVar, &col, col.type, v->pData, v->nLen, int16_t(col.precision),
                   col.scale, ind);
    cb->hostVars = true;
}

// Copies values back to the program's variables after a full-function statement has run. Fields
// are looked up again by reference, and one that is not found is passed over.
void qgPrmCbFSqlResult(PrmCB* cb) {
    const PRM& p = cb->Prm;
    for (int i = 0; p.pFVars && i < p.nFVars; ++i) {
        const FVar& v = p.pFVars[i];
        unsigned char* field = sqlNeighbours().varField(uint32_t(v.varRef));
        if (field) cvtColumnToVar(field, v.pData, v.nLen, v.nInd < 0, v.desc);
    }
}

void qgPrmCbBndXRowVar(PrmCB* cb) {
    if (!cb->Prm.Refs.pXRow) {
        evtReport(EVT_ERROR, kEventNoRowId, 1, "SQL row identity bound before it was allocated");
        sqlSysexit(1);
    }
    dbApiSqldaBindXRowVar(cb->pSqldaVar, cb->Prm.Refs.pXRow);
}

// Takes the row identity from the driver command and stores it in the statement's reference block.
// Returns 1 if the pointer differs from the one held before, 0 if it is the same.
int qgPrmCbBndXRowCol(Stm* stm, PrmCB* cb, DbCmd* hCmd) {
    RefBlk* r = zemoNotNull(qgPrmCbGetRef(cb, stm));
    void* before = r->pXRow;
    r->pXRow = dbApiCmdXRowAlloc(hCmd);
    dbApiSqldaBindXRowCol(cb->pSqldaCol, r->pXRow);
    return r->pXRow != before ? 1 : 0;
}

void qgPrmDbDeblock(PrmCB* cb, const Stm* stm, unsigned char* buf, int16_t* ind) {
    const RefBlk* r = qgPrmCbGetRef(cb, stm);
    const SqlTab* tab = qgStmSqlTab(stm);
    if (!r || !tab || !r->pData) return;
    // The position's columns were bound at their record offsets in the join area
    // (qgPrmCbBndCol), so each value is taken from there: where the file's columns follow one
    // another that is each column's length in turn, and a column the statement does not read
    // leaves its gap in both.
    for (int i = 0; i < r->nRefs; ++i) {
        const FInstRef& ref = r->pColRef[i];
        if (ref.col < 0 || uint64_t(ref.col) >= tab->nCols) continue;
        const int32_t length = int32_t(uint16_t(tab->cols[ref.col].length));
        memcpy(buf + ref.offset, r->pData + ref.offset, size_t(length));
        // Indicators are packed by reference position, not by table column: if the second
        // reference is table column 7, its indicator is ind[1].
        if (ind && r->pInd) ind[i] = r->pInd[i];
        zemoTraceAt(9, "qgPrmCbDeblock: [%d] nColLen = %d, pInd[] = %d\n", i, int(length),
                    r->pInd ? r->pInd[i] : 0);
    }
}

// ---- BLOBs -------------------------------------------------------------------------------------

void* qgPrmCbBlob(PrmCB* cb, const Stm* stm, int16_t field) {
    if (!cb->pBlobQ) return nullptr;
    BlobKey key{stm, field};
    SmartQItem* found = SmartQ_Find(cb->pBlobQ, nullptr, &key);
    return found ? static_cast<BlobRef*>(SmartQ_ItemData(found))->hBlob : nullptr;
}

void qgPrmCbBlobFree(PrmCB* cb, const Stm* stm, int16_t field) {
    if (!cb->pBlobQ) return;
    BlobKey key{stm, field};
    SmartQItem* found = SmartQ_Find(cb->pBlobQ, nullptr, &key);
    if (found) SmartQ_ItemDelete(&found);
}

// The meaning of lParam depends on the message: for a deletion it is the column descriptor the
// queue was created with, for a search it is a BlobKey. A null key matches nothing.
int32_t qgPrmBlobProc(int32_t message, int16_t, void* data, void* lParam) {
    auto* blob = static_cast<BlobRef*>(data);
    if (message == SMARTQ_MSGCB_DELETEITEM) {
        if (blob->hBlob) dbApiSqldaBlobFree(static_cast<DbSqlda*>(lParam), &blob->hBlob);
        return 0;
    }
    if (message == SMARTQ_MSGCB_SEARCH) {
        const auto* key = static_cast<const BlobKey*>(lParam);
        return key && key->stm == blob->pStm && key->field == blob->nField ? 0 : 1;
    }
    return 0;
}

// ---- accessors ---------------------------------------------------------------------------------

DbSqlda* qgPrmCbSqlda(const PrmCB* cb, int n) { return n ? cb->pSqldaVar : cb->pSqldaCol; }
uint32_t qgPrmCbFAccess(const PrmCB* cb) { return cb->Prm.fAccess; }
uint32_t qgPrmCbIsUpd(const PrmCB* cb) { return cb->Prm.fAccess & FACCESS_LOCK; }
uint32_t qgPrmCbIsSet(const PrmCB* cb) {
    return cb->Prm.fAccess & (FACCESS_FIRST | FACCESS_NEXT);
}
uint32_t qgPrmCbIsRange(const PrmCB* cb) { return cb->Prm.fAccess & FACCESS_RANGE; }
uint32_t qgPrmCbHasBlob(const PrmCB* cb) { return cb->Prm.fStat & PARAMSTAT_BLOB; }
uint32_t qgPrmCbIsFSql(const PrmCB* cb) { return cb->Prm.fStat & PARAMSTAT_FSQL; }
int qgPrmCbIsFSql2(const PrmCB* cb) {
    for (const Stm* s : {cb->Prm.pStm, cb->Prm.pFSqlStm}) {
        if (qgStmIsFSql(s) && (s->full.nFuncType == 2 || s->full.nFuncType == 5)) return 1;
    }
    return 0;
}
void qgPrmCbLock(PrmCB* cb) { cb->Prm.fStat |= PARAMSTAT_LOCK; }
void qgPrmCbUnlock(PrmCB* cb) { cb->Prm.fStat &= ~uint32_t(PARAMSTAT_LOCK); }

namespace {
bool hasKeys(const PrmCB* cb) { return (cb->Prm.fStat & PARAMSTAT_KEYS) != 0; }
bool isShift(const PrmCB* cb) { return cb->Prm.nCmdType == PRM_SHIFT; }
// Marks a count or position that does not apply to the block. Read as int16_t it is -1, the value
// qgPrmCbColRefs uses likewise.
uint16_t none() { return 0xFFFF; }
}  // namespace

uint16_t qgPrmCbNKeys(const PrmCB* cb) {
    if (!hasKeys(cb)) return none();
    return uint16_t(isShift(cb) ? cb->Prm.ShiftKey.nKeys : cb->Prm.LoKey.nKeys);
}
uint16_t qgPrmCbNRefs(const PrmCB* cb) {
    const PRM& p = cb->Prm;
    if (!(p.fStat & PARAMSTAT_REFS)) return none();
    if (isShift(cb)) return uint16_t(p.ShiftKey.nKeys);
    return uint16_t((p.fStat & PARAMSTAT_FSQL) ? p.FSqlRefs.nRefs : p.Refs.nRefs);
}
// References win over keys: a block with both flags answers with its references, and one with
// neither returns null and a count of -1.
const FInstRef* qgPrmCbColRefs(const PrmCB* cb, int16_t* n) {
    const PRM& p = cb->Prm;
    if (p.fStat & PARAMSTAT_REFS) {
        const RefBlk& r = (p.fStat & PARAMSTAT_FSQL) ? p.FSqlRefs : p.Refs;
        if (n) *n = r.nRefs;
        return r.pColRef;
    }
    if (hasKeys(cb)) {
        const KeyBlk& k = isShift(cb) ? p.ShiftKey : p.LoKey;
        if (n) *n = k.nKeys;
        return k.pKeyRefs;
    }
    if (n) *n = -1;
    return nullptr;
}
uint16_t qgPrmCbNFxKey(const PrmCB* cb) {
    const PRM& p = cb->Prm;
    if (!hasKeys(cb)) return none();
    if (isShift(cb)) return uint16_t(p.ShiftKey.nKeyCols);
    return uint16_t((p.fAccess & FACCESS_RANGE) ? p.LoKey.nFxKey : p.LoKey.nKeyCols);
}
uint16_t qgPrmCbPrtKey(const PrmCB* cb) {
    if (!hasKeys(cb)) return none();
    return uint16_t(isShift(cb) ? cb->Prm.ShiftKey.nPrtKey : cb->Prm.LoKey.nPrtKey);
}
uint16_t qgPrmCbRange(const PrmCB* cb) {
    const PRM& p = cb->Prm;
    if (!(p.fAccess & FACCESS_RANGE)) return none();
    // The range covers the key columns behind the fixed ones: 3 key columns of which 1 is fixed
    // give 2.
    return uint16_t(p.LoKey.nKeyCols - p.LoKey.nFxKey);
}
uint16_t qgPrmCbSeqPos(const PrmCB* cb) {
    return (cb->Prm.fStat & PARAMSTAT_SHIFT) ? uint16_t(cb->Prm.nSeqPos) : none();
}
uint16_t qgPrmCbSeqN(const PrmCB* cb) {
    return (cb->Prm.fStat & PARAMSTAT_SHIFT) ? uint16_t(cb->Prm.nSeqN) : none();
}
uint16_t qgPrmCbSeqL(const PrmCB* cb) {
    return (cb->Prm.fStat & PARAMSTAT_SHIFT) ? uint16_t(cb->Prm.nSeqL) : none();
}
uint16_t qgPrmCbSeqM(const PrmCB* cb) {
    return (cb->Prm.fStat & PARAMSTAT_SHIFT) ? uint16_t(cb->Prm.nSeqM) : none();
}
