// Parameter headers: building, key blocks and comparison (prm.h).
#include "kernel/sql/prm.h"

#include <string.h>

#include <algorithm>

#include "kernel/sql/qgstatus.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// The record offset and length of key column i.
int32_t keyOffset(const KeyBlk& blk, int i) { return blk.pKeyRefs[i].offset; }

// The stored length is read as unsigned 16 bits, so a column longer than 32767 bytes doesn't turn
// negative. Without a table, or with a column index outside it, the length counts as 0.
int32_t columnLength(const SqlTab* tab, const KeyBlk& blk, int i) {
    const int col = blk.pKeyRefs[i].col;
    return tab && col >= 0 && uint64_t(col) < tab->nCols ? int32_t(uint16_t(tab->cols[col].length))
                                                        : 0;
}

// Taken from the last key column alone: with offsets 0 and 3 and lengths 3 and 4 the key ends at
// 7. No key columns or no references give 0.
int32_t keyEnd(const SqlTab* tab, const KeyBlk& blk) {
    if (blk.nKeys <= 0 || !blk.pKeyRefs) return 0;
    return keyOffset(blk, blk.nKeys - 1) + columnLength(tab, blk, blk.nKeys - 1);
}

// The flag picks the block, so PARAMSTAT_FSQL must be set before references are written through
// here. Set later, it would make readers look in FSqlRefs while the values sit in Refs.
RefBlk& refsOf(PRM* prm) { return (prm->fStat & PARAMSTAT_FSQL) ? prm->FSqlRefs : prm->Refs; }
const RefBlk& refsOf(const PRM* prm) {
    return (prm->fStat & PARAMSTAT_FSQL) ? prm->FSqlRefs : prm->Refs;
}

// The same key bytes: lengths and the bytes they cover.
bool sameKeyBytes(const PRM* a, const KeyBlk& x, const PRM* b, const KeyBlk& y) {
    // The given length counts even when the buffers match, because the same bytes with another
    // length are a different partial key.
    if (x.nKeyLen != y.nKeyLen) return false;
    // This count can run past the given length to the end of the last key column, so a change in a
    // trailing column is noticed too.
    const int32_t n = qgPrmKeyBytes(a, &x);
    if (n != qgPrmKeyBytes(b, &y)) return false;
    if (n <= 0 || x.pKey == y.pKey) return true;
    if (!x.pKey || !y.pKey) return false;
    return memcmp(x.pKey, y.pKey, size_t(n)) == 0;
}

// A difference here means a new command, while a difference in the key bytes alone only asks for
// the input to be bound again.
bool sameKeyLayout(const KeyBlk& x, const KeyBlk& y) {
    return x.nKeys == y.nKeys && x.nKeyCols == y.nKeyCols && x.nPrtKey == y.nPrtKey;
}

// The bind bits add up: a select whose key bytes and record buffer both changed answers 12. The
// value 2 is returned alone, as soon as a difference that rules out reuse is found.
constexpr int32_t kNewCommand = 2;
constexpr int32_t kBindInput = 4;
constexpr int32_t kBindOutput = 8;

// The comparison by command type; any difference answers 2.
int32_t compareBody(const PRM* a, const PRM* b) {
    // qgPrmCmp has already matched statement, connection and command type, so switching on a's
    // type is enough.
    int32_t bits = 0;
    switch (a->nCmdType) {
    case PRM_SELECT:
    case PRM_CLEAR: {
        // The mask leaves out the lock, descriptor, row identity, BLOB and join bits. Once the
        // rest match, a test of a's REFS, KEYS, HIKEYS or FSQL flag below holds for b as well.
        if ((a->fStat & PARAMSTAT_COMPARED) != (b->fStat & PARAMSTAT_COMPARED)) {
            zemoTraceAt(8, "qgPrmCmp: XCPT_THROW (fStat1 != fStat2)\n");
            return kNewCommand;
        }
        if (a->nCmdType == PRM_SELECT) {
            if (!(a->fStat & PARAMSTAT_REFS)) {
                zemoTraceAt(8, "qgPrmCmp: XCPT_THROW !(PARAMSTAT_REFS) \n");
                return kNewCommand;
            }
            const RefBlk& x = refsOf(a);
            const RefBlk& y = refsOf(b);
            // The reference list is compared by address, not by content.
            if (x.nRefs != y.nRefs || x.pColRef != y.pColRef) {
                zemoTraceAt(8, "qgPrmCmp: XCPT_THROW !(reference vars) \n");
                return kNewCommand;
            }
            // The same columns going to another buffer or indicator array need only new output
            // binding.
            if (x.pData != y.pData || x.pInd != y.pInd) bits |= kBindOutput;
        }
        // A full-function select takes its conditions from its own statement, so the key blocks
        // are not looked at.
        if (a->fStat & PARAMSTAT_FSQL) {
            if (!qgStmCmp(a->pFSqlStm, b->pFSqlStm)) {
                zemoTraceAt(8, "qgPrmCmp: XCPT_THROW !(PARAM_FSQL_PSTM(1,2)) \n");
                return kNewCommand;
            }
            return bits;
        }
        if (a->fStat & PARAMSTAT_KEYS) {
            if (!sameKeyLayout(a->LoKey, b->LoKey)) {
                zemoTraceAt(8, "qgPrmCmp: XCPT_THROW !(PARAM_LOKEY..) \n");
                return kNewCommand;
            }
            if (!sameKeyBytes(a, a->LoKey, b, b->LoKey)) bits |= kBindInput;
            if (a->fStat & PARAMSTAT_HIKEYS) {
                if (!sameKeyLayout(a->HiKey, b->HiKey)) {
                    zemoTraceAt(8, "qgPrmCmp: XCPT_THROW !(PARAMSTAT_HIKEYS) \n");
                    return kNewCommand;
                }
                if (!sameKeyBytes(a, a->HiKey, b, b->HiKey)) bits |= kBindInput;
            }
            // The number of fixed columns can differ while both layouts agree. With two one-byte
            // columns, A1 to A9 fixes one column and A1 to A1 fixes two.
            if ((a->fAccess & FACCESS_RANGE) && a->LoKey.nFxKey != b->LoKey.nFxKey) {
                zemoTraceAt(8, "qgPrmCmp: XCPT_THROW !(RANGE:PARAM_LOKEY) \n");
                return kNewCommand;
            }
        } else {
            if (b->fStat & PARAMSTAT_KEYS) {
                zemoTraceAt(8, "qgPrmCmp: XCPT_THROW !(PARAMSTAT_KEYS) \n");
                return kNewCommand;
            }
            zemoTraceAt(8, "qgPrmCmp: NO KEYS \n");
        }
        return bits;
    }
    case PRM_UPDATE:
        if (!(a->fStat & (PARAMSTAT_REFS | PARAMSTAT_XROW)) ||
            !(b->fStat & (PARAMSTAT_REFS | PARAMSTAT_XROW))) {
            zemoTraceAt(8, "qgPrmCmp: XCPT_THROW [Update] !(PARAMSTAT_REFS(1,2)) \n");
            return kNewCommand;
        }
        if (a->Refs.nRefs != b->Refs.nRefs || a->Refs.pColRef != b->Refs.pColRef) {
            zemoTraceAt(8, "qgPrmCmp: XCPT_THROW [Update] !(nRefs(1,2),pColRef(1,2)) \n");
            return kNewCommand;
        }
        // An update sends the record, so a moved buffer is an input change here, where a select
        // reports it as output. The row identity is also an input.
        if (a->Refs.pData != b->Refs.pData || a->Refs.pInd != b->Refs.pInd ||
            a->Refs.pXRow != b->Refs.pXRow) {
            bits |= kBindInput;
        }
        return bits;
    case PRM_INSERT:
        if (!(a->fStat & PARAMSTAT_REFS) || !(b->fStat & PARAMSTAT_REFS)) {
            zemoTraceAt(8, "qgPrmCmp: XCPT_THROW [Insert] !(PARAMSTAT_REFS(1,2)) \n");
            return kNewCommand;
        }
        if (a->Refs.nRefs != b->Refs.nRefs || a->Refs.pColRef != b->Refs.pColRef) {
            zemoTraceAt(8, "qgPrmCmp: XCPT_THROW [Insert] !(nRefs(1,2),pColRef(1,2)) \n");
            return kNewCommand;
        }
        if (a->Refs.pData != b->Refs.pData || a->Refs.pInd != b->Refs.pInd) bits |= kBindInput;
        return bits;
    case PRM_DELETE: {
        // Whether the row is found by its identity must agree on both sides; the identity pointers
        // are compared only when it is used.
        const bool xa = (a->fStat & PARAMSTAT_XROW) != 0;
        if (xa != ((b->fStat & PARAMSTAT_XROW) != 0)) {
            zemoTraceAt(8, "qgPrmCmp: XCPT_THROW [Delete] (PARAMSTAT_XROW(1 != 2)) \n");
            return kNewCommand;
        }
        if (a->Refs.pData != b->Refs.pData || a->Refs.pInd != b->Refs.pInd ||
            (xa && a->Refs.pXRow != b->Refs.pXRow)) {
            bits |= kBindInput;
        }
        if (a->fStat & PARAMSTAT_KEYS) {
            if (!sameKeyBytes(a, a->LoKey, b, b->LoKey)) bits |= kBindInput;
        }
        return bits;
    }
    // A shift is never served by a cached command, whatever its values.
    case PRM_SHIFT:
        return kNewCommand;
    // Only the statements are compared. The values of host variables play no part in the answer,
    // which is 0 or 2.
    case PRM_FSQL:
        if (!(a->fStat & PARAMSTAT_FSQL) || !(b->fStat & PARAMSTAT_FSQL) ||
            !qgStmCmp(a->pFSqlStm, b->pFSqlStm)) {
            zemoTraceAt(8, "qgPrmCmp: XCPT_THROW [FSql] !(PARAMSTAT_FSQL(1,2)) \n");
            return kNewCommand;
        }
        return bits;
    default:
        zemoTraceAt(1, "qgPrmCmp: *** CMDTYPE default XCPT_THROW\n");
        return kNewCommand;
    }
}

}  // namespace

// Must run before the other header functions: they add flags and blocks to what is cleared here.
// The access flags have to be final before the keys are set up, since the key functions read them.
void qgPrmInit(PRM* prm, int16_t cmdType, uint32_t fAccess, Stm* stm, DbApi* hDB) {
    memset(prm, 0, sizeof *prm);
    prm->nCmdType = cmdType;
    prm->fAccess = fAccess;
    prm->pStm = stm;
    prm->hDB = hDB;
    prm->fStat = qgStmIsJoin(stm) ? uint32_t(PARAMSTAT_JOIN) : 0u;
    // Zero would be a valid end, so "not given" needs a value of its own after the clearing.
    prm->nValueEnd = -1;
}

// The references come from pStm even for full-function SQL; only the block they go into changes.
// The data and indicator pointers are kept, not copied, so both buffers must outlive the header's
// use.
void qgPrmPreRefs(PRM* prm, unsigned char* data, int16_t* ind) {
    RefBlk& r = refsOf(prm);
    r.nBase = 0;
    r.pData = data;
    r.nRefs = 0;
    r.pColRef = qgStmColRef(prm->pStm, &r.nRefs);
    r.pInd = ind;
    r.pXRow = nullptr;
    prm->fStat |= PARAMSTAT_REFS;
    prm->pJn = nullptr;
    zemoTraceAt(9, "qgPrmPreRefs: ColumnReference ptr = %p\n",
                static_cast<const void*>(r.pColRef));
}

void qgPrmPreKeys(PRM* prm, const unsigned char* key, int16_t length) {
    if (prm->nCmdType == PRM_SHIFT) {
        qgPrmSetupKeys(prm, &prm->ShiftKey, key, length);
    } else {
        // Trailing zero bytes are not counted as given: seven bytes holding "ABC" and four zeros
        // become length 3. A negative length skips the loop and still means the whole key.
        int16_t reduced = length;
        while (reduced > 0 && key && key[reduced - 1] == 0) --reduced;
        qgPrmSetupKeys(prm, &prm->LoKey, key, reduced);
        // A key ending inside a column matches a span of rows, so the same bytes also become the
        // high key. A single-row access (FACCESS_ONE) gets no range.
        if (prm->LoKey.nPrtKey >= 0 && !(prm->fAccess & FACCESS_ONE)) {
            qgPrmPreHiKeys(prm, key, reduced);
        }
    }
    // Set for a shift key as well. qgPrmCopy tells the two apart by PARAMSTAT_SHIFT, so a shift
    // header also needs qgPrmPreShift for its key to be copied.
    prm->fStat |= PARAMSTAT_KEYS;
}

// The low key must be set up first, because the alignment compares the two blocks and changes
// both. The flags follow it, so a throw leaves them unset.
void qgPrmPreHiKeys(PRM* prm, const unsigned char* key, int16_t length) {
    qgPrmSetupKeys(prm, &prm->HiKey, key, length);
    qgPrmAlignKeys(&prm->LoKey, &prm->HiKey, qgStmSqlTab(prm->pStm), prm->fAccess);
    prm->fStat |= PARAMSTAT_HIKEYS;
    prm->fAccess |= FACCESS_RANGE;
}

int16_t qgPrmSetupKeys(PRM* prm, KeyBlk* blk, const unsigned char* key, int16_t length) {
    blk->pKey = key;
    blk->nKeys = qgStmNKeys(prm->pStm);
    blk->nKeyLen = length;
    blk->nFxKey = 0;
    blk->nPrtKey = -1;
    int16_t n = 0;
    blk->pKeyRefs = qgStmColRef(prm->pStm, &n);
    // The key columns are the first references, so their count can't exceed the references there
    // are.
    if (!blk->pKeyRefs || n < blk->nKeys) blk->nKeys = std::min<int16_t>(blk->nKeys, n);
    const int nKeys = blk->nKeys;
    if (length < 0) {
        blk->nKeyCols = int16_t(nKeys);
    } else if (prm->nCmdType == PRM_SHIFT) {
        blk->nPrtKey = int16_t(nKeys);
        blk->nKeyCols = int16_t(nKeys - 1);
    } else {
        // Finds the first key column that starts at or after the given length. The examples below
        // use offsets 0, 3 and 7 and an end of 12.
        int i = 0;
        while (i < nKeys && keyOffset(*blk, i) < length) ++i;
        // Length 3 ends exactly where column 1 starts, so one column is covered. For FACCESS_FIRST
        // column 1 is also marked as partial, with none of its bytes given.
        if (i < nKeys && keyOffset(*blk, i) == length) {
            blk->nKeyCols = int16_t(i);
            if (prm->fAccess & FACCESS_FIRST) blk->nPrtKey = int16_t(i);
        } else if (i < nKeys) {
            // Length 5 stops at column 2 (offset 7), so the key ends inside column 1, and only
            // column 0 is wholly covered.
            blk->nPrtKey = blk->nKeyCols = int16_t(i - 1);
        } else if (length >= keyEnd(qgStmSqlTab(prm->pStm), *blk)) {
            // Past the start of the last column, only its end can tell a full key (12 or more)
            // from one that ends inside it, such as 9.
            blk->nKeyCols = int16_t(nKeys);
        } else {
            blk->nPrtKey = blk->nKeyCols = int16_t(nKeys - 1);
        }
    }
    return blk->nKeyCols;
}

void qgPrmAlignKeys(KeyBlk* lo, KeyBlk* hi, const SqlTab* tab, uint32_t fAccess) {
    // Column numbers in the two blocks can only be set against each other when both count over the
    // same reference list.
    if (lo->nKeys != hi->nKeys || lo->pKeyRefs != hi->pKeyRefs) {
        zemoTraceAt(3, "qgPrmAlignKeys: ***XCPT_THROW - AFXERROR (%s)\n",
                    lo->nKeys != hi->nKeys ? "nKeys" : "pKeyRefs");
        ZemoXcptThrow(QGRC_AFXERROR);
    }
    const int nKeys = lo->nKeys;
    // Here the range runs over the last key column, whatever the bytes hold. With offsets 0 and 3
    // and an end of 7, the low key gets length 7 and the high key length 3, with one column fixed.
    if ((fAccess & FACCESS_FIRST) && (fAccess & FACCESS_FSEQ) && nKeys > 0) {
        lo->nKeyLen = int16_t(keyEnd(tab, *lo));
        hi->nKeyLen = int16_t(keyOffset(*hi, nKeys - 1));
        lo->nFxKey = hi->nFxKey = lo->nKeyCols = hi->nKeyCols = int16_t(nKeys - 1);
        lo->nPrtKey = int16_t(nKeys - 1);
        hi->nPrtKey = -1;
        return;
    }
    const int32_t loLength = std::max<int32_t>(lo->nKeyLen, 0);
    const int32_t hiLength = std::max<int32_t>(hi->nKeyLen, 0);
    int32_t common = 0;
    if (lo->pKey && hi->pKey) {
        // The shorter length bounds the comparison, so bytes beyond either given key are not read.
        const unsigned char* end = lo->pKey + std::min(loLength, hiLength);
        common = int32_t(std::mismatch(lo->pKey, end, hi->pKey).first - lo->pKey);
    }
    int16_t fixed = 0;
    // A column is fixed only when the common bytes cover all of it. With offsets 0 and 3 and
    // lengths 3 and 4, "ABC1" and "ABC9" share 3 bytes and fix one column.
    while (fixed < nKeys && keyOffset(*lo, fixed) + columnLength(tab, *lo, fixed) <= common) {
        ++fixed;
    }
    lo->nFxKey = hi->nFxKey = fixed;
}

void qgPrmPreShift(PRM* prm, int16_t pos, int16_t n, int16_t l, int16_t m) {
    prm->nSeqPos = pos;
    prm->nSeqN = n;
    prm->nSeqL = l;
    prm->nSeqM = m;
    prm->fStat |= PARAMSTAT_SHIFT;
}

// Call this before qgPrmPreRefs, which chooses its reference block by the flag set here. Only the
// pointer is stored.
void qgPrmPreFSql(PRM* prm, Stm* fsqlStm) {
    prm->pFSqlStm = fsqlStm;
    prm->fStat |= PARAMSTAT_FSQL;
}

// Finds the end of the last numeric key column that ends at or before pos, or 0 for none.
// Positions are summed from the column lengths, not taken from the record offsets. For CHAR(3), a
// number of 4 and CHAR(5), pos 12 gives 7 and pos 6 gives 0.
uint16_t qgKeyRTrimStart(const PRM* prm, int16_t pos) {
    const SqlTab* tab = qgStmSqlTab(prm->pStm);
    int16_t n = 0;
    const FInstRef* refs = qgStmColRef(prm->pStm, &n);
    const int nKeys = std::min<int>(qgStmNKeys(prm->pStm), n);
    int32_t end = 0;
    int32_t result = 0;
    for (int i = 0; refs && tab && i < nKeys; ++i) {
        const SqlCol& c = tab->cols[refs[i].col];
        end += int32_t(uint16_t(c.length));
        if (end > pos) break;
        if (c.type == SQLTYPE_NUMBER || c.type == SQLTYPE_DOUBLE) result = end;
    }
    return uint16_t(result);
}

int qgPrmCmpKeys(const char* key, const char* end, int16_t length, int16_t endLength) {
    if (endLength < length || !key || !end) return 0;
    // strncmp stops at a zero byte found in both keys, unlike the memcmp of sameKeyBytes. A length
    // of zero or less compares nothing and answers 1.
    return strncmp(key, end, size_t(std::max<int16_t>(length, 0))) == 0 ? 1 : 0;
}

int32_t qgPrmKeyBytes(const PRM* prm, const KeyBlk* blk) {
    const int32_t given = std::max<int32_t>(blk->nKeyLen, 0);
    // Without references the column ends are unknown, so only the given length counts.
    if (!blk->pKeyRefs) return given;
    // The key buffer holds the whole key: the columns beyond the given part are bound from it.
    return std::max(keyEnd(qgStmSqlTab(prm->pStm), *blk), given);
}

int32_t qgPrmCmp(const PRM* a, const PRM* b) {
    // FACCESS_PARSE leaves out ONE, FIRST, NEXT, BROWSE and FROMCUR, so a difference in those
    // alone passes, while one in LOCK or RANGE does not. Full-function SQL brings its own text and
    // skips the test.
    const bool parseDiffers = !(a->fStat & PARAMSTAT_FSQL) &&
                              (a->fAccess & FACCESS_PARSE) != (b->fAccess & FACCESS_PARSE);
    if (!qgStmCmp(a->pStm, b->pStm) || a->hDB != b->hDB || a->nCmdType != b->nCmdType ||
        parseDiffers) {
        zemoTraceAt(8, "qgPrmCmp: XCPT_THROW - Compare header:\n");
        zemoTraceAt(8, "          pPrm1->hDB %p, ->nCmdType %d, FACCESS_PARSE (->fAccess) %d\n",
                    static_cast<const void*>(a->hDB), a->nCmdType,
                    int(a->fAccess & FACCESS_PARSE));
        zemoTraceAt(8, "          pPrm2->hDB %p, ->nCmdType %d, FACCESS_PARSE (->fAccess) %d\n",
                    static_cast<const void*>(b->hDB), b->nCmdType,
                    int(b->fAccess & FACCESS_PARSE));
        return kNewCommand;
    }
    zemoTraceAt(9, "qgPrmCmp: Compare header - THE SAME\n");
    return compareBody(a, b);
}

void qgPrmCopy(PRM* dst, const PRM* src) {
    dst->nCmdType = src->nCmdType;
    dst->pStm = src->pStm;
    dst->fAccess = src->fAccess;
    // Flags are added, not replaced, so those dst already had stay. This must come before
    // refsOf(dst) below, which needs the FSQL flag to pick the same block as the source.
    dst->fStat |= src->fStat;
    if (src->fStat & PARAMSTAT_FSQL) dst->pFSqlStm = src->pFSqlStm;
    if (src->fStat & PARAMSTAT_REFS) {
        const RefBlk& from = refsOf(src);
        RefBlk& to = refsOf(dst);
        to.nRefs = from.nRefs;
        to.pColRef = from.pColRef;
        // A null buffer or indicator pointer in the source keeps the one dst already has.
        if (from.pData) to.pData = from.pData;
        if (from.pInd) to.pInd = from.pInd;
    }
    // The block is copied with its pKey, which still points at the source's key buffer; the bytes
    // themselves are not copied here.
    if (src->fStat & PARAMSTAT_KEYS) {
        if (src->fStat & PARAMSTAT_SHIFT) {
            dst->ShiftKey = src->ShiftKey;
        } else {
            dst->LoKey = src->LoKey;
        }
    }
    if (src->fStat & PARAMSTAT_HIKEYS) dst->HiKey = src->HiKey;
    // The row identity is kept in Refs even when the column references are in FSqlRefs, so refsOf
    // is not used.
    if (src->fStat & PARAMSTAT_XROW) dst->Refs.pXRow = src->Refs.pXRow;
    if (src->fStat & PARAMSTAT_SHIFT) {
        dst->nSeqPos = src->nSeqPos;
        dst->nSeqN = src->nSeqN;
        dst->nSeqL = src->nSeqL;
    }
}
