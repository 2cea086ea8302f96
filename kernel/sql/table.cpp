// Table models, column descriptions and file info blocks (table.h).
#include "kernel/sql/table.h"

#include <string.h>

#include <algorithm>

#include "kernel/sql/dbmgr.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// The columns follow the header in the same allocation, so the size runs from the offset of cols.
// Capacity 0 still gets room for one column.
size_t tabBytes(uint64_t capacity) {
    return offsetof(SqlTab, cols) + size_t(std::max<uint64_t>(capacity, 1)) * sizeof(SqlCol);
}

// Copies at most `max` characters and terminates the result, so `out` needs max + 1 bytes. The
// name may lack a terminator within `length`, and a null name gives an empty string.
void copyName(char* out, const char* name, size_t length, size_t max) {
    const size_t n = name ? std::min(strnlen(name, length), max) : 0;
    if (n) memcpy(out, name, n);
    out[n] = '\0';
}

struct TypeDesc {
    int32_t type;
    int64_t length;
    uint16_t precision;
    int16_t scale;
};

// These types carry a plain length in bytes 2 and 3 even when flag 0x80 is set, so describe()
// keeps them out of its digits-and-decimals branch.
bool isDateType(int type) {
    return type == 22 || type == 23 || type == 24 || type == 30 || type == 35 || type == 38;
}

// The column description a descriptor gives; bytes 2 of types 7 and 8 become 1 (their
// sub-value), the length being read first.
TypeDesc describe(unsigned char* desc, int unicode) {
    const int flags = desc[0];
    const int type = desc[1];
    if ((flags & 0x80) && !isDateType(type)) {
        const int sign = desc[2], digits = desc[3], decimals = desc[4];
        // Bytes 3 and 4 are counted together. A signed field of 7 digits and 2 decimals has
        // precision 9 and scale 2, and its text length is 9 + 1 for the point + 1 for the sign =
        // 11.
        const int precision = digits + decimals;
        const int point = decimals ? 1 : 0;
        switch (type) {
        case 32:
            // Fixed length and precision, whatever digits the descriptor gives.
            return {SQLTYPE_NUM22, 22, 21, 0};
        case 8:
        case 7:
            desc[2] = 1;
            return {type == 8 ? SQLTYPE_DOUBLE : SQLTYPE_INT7, precision + point + 1,
                    uint16_t(precision), int16_t(decimals)};
        default:
            return {SQLTYPE_NUMBER, precision + point + (sign ? 1 : 0), uint16_t(precision),
                    int16_t(decimals)};
        }
    }
    // High byte first: 0x01, 0x2C gives 300. In the cases below the same value also becomes the
    // precision.
    const int length = (desc[2] << 8) | desc[3];
    const uint16_t l = uint16_t(length);
    switch (type) {
    case 6: return {SQLTYPE_NUMBER, length, l, 0};
    case 7: desc[2] = 1; return {SQLTYPE_INT7, length, l, 0};
    case 8: desc[2] = 1; return {SQLTYPE_DOUBLE, length, l, 0};
    case 25: return {SQLTYPE_RAW, length, l, 0};
    case 27: return {SQLTYPE_TIMEX, length, l, 0};
    // The large-object types have the fixed length 5, and the descriptor's own length survives
    // only as the precision.
    case 28: return {SQLTYPE_CLOB, 5, l, 0};
    case 29: return {SQLTYPE_BLOB, 5, l, 0};
    case 33: return {SQLTYPE_VARCHAR, length, l, 0};
    case 34: return {SQLTYPE_WCHAR, length, l, 0};
    default:
        // Dates are tested before the Unicode switch, so that switch affects only types that none
        // of the cases above has claimed.
        if (isDateType(type)) return {SQLTYPE_DATE, length, l, 0};
        if (unicode) {
            zemoTraceAt(1, "Unicode variable detected - setting VarType to SQLTYPE_WCHAR\n");
            return {SQLTYPE_WCHAR, length, l, 0};
        }
        return {SQLTYPE_CHAR, length, l, 0};
    }
}

bool fibNameIs(const FIB* fib, const char* name) {
    return fib->pSqlTab && strcmp(fib->pSqlTab->defName, name) == 0;
}

// Answers in the codes of a queue search: 0 for equal, 2 when `mine` sorts before `other`, 3 when
// it sorts after. The callers use 1 when there is no name to compare.
int32_t compareNames(const char* mine, const char* other) {
    const int c = strcmp(mine, other);
    return c == 0 ? 0 : c > 0 ? 3 : 2;
}

// The queue is created at first use and registered as manager queue 0, where qgFibLookup looks for
// it.
SmartQ* fibQueue() {
    SmartQ* q = qgDbMgrGetQ(0);
    if (!q) {
        q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgFibProc, nullptr, 0, 0, 0}));
        qgDbMgrDefQ(0, q);
    }
    return q;
}

// The table `tab` replaces the FIB's, which is freed.
void replaceTable(FIB* fib, SqlTab* tab) {
    SqlTab* old = fib->pSqlTab;
    tab->status = 0;
    fib->pSqlTab = fib->pFibName = tab;
    // Freed only after the block points to the new table. The comparison keeps a table that is
    // installed again from being freed.
    if (old != tab) qgSqlTabFree(&old);
}

// The first word decides and the second breaks ties: {1, 9} is older than {2, 0}, and {1, 2} is
// older than {1, 3}.
bool olderThan(const uint64_t a[2], const uint64_t b[2]) {
    return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
}

// Takes over `tab`, which is either installed in the block or freed, so the caller must not use
// its pointer afterwards. The block comes from a lookup by name and therefore has a table.
void qgFibUpdate(FIB* fib, SqlTab* tab, uintptr_t genId, const uint64_t stamp[2]) {
    zemoTraceAt(1, ">> qgFibUpdate: Filedef=%s", tab->defName);
    if (qgFibChkTxStmp(fib, stamp) || qgSqlTabCmp(fib->pSqlTab, tab)) {
        // The table name known so far is carried into the new model. This has to come before
        // replaceTable, which frees the old one.
        memcpy(tab->tabName, fib->pSqlTab->tabName, sizeof tab->tabName);
        replaceTable(fib, tab);
    } else {
        zemoTraceAt(1, "qgFibUpdate: Loaded filedef does not match filedef in genfile");
        // An incoming table with status 1 replaces the existing one without any look at the time
        // stamps.
        if (tab->status == 1) {
            zemoTraceAt(1, "qgFibUpdate: genning - replacing existing filedef");
            // With the check off, only a newer stamp wins: a block at {1, 2} gives way to {1, 3}
            // but keeps its table against {1, 1}. A kept table is marked with status 1 and the
            // incoming one is freed.
            replaceTable(fib, tab);
        } else if (sqlState().enableTimestampCheck || !olderThan(fib->nTxStmp, stamp)) {
            zemoTraceAt(1, "Zemo filedef mismatch - File Definition = %s", tab->defName);
            fib->pSqlTab->status = 1;
            qgSqlTabFree(&tab);
        } else {
            zemoTraceAt(1, "qgFibUpdate: bDisableTimeStampCheck set - replacing filedef");
            replaceTable(fib, tab);
        }
    }
    // Runs after every branch, so the id and stamp are those of the latest call even when the
    // existing table was kept.
    fib->nGenId = genId;
    fib->nTxStmp[0] = stamp ? stamp[0] : 0;
    fib->nTxStmp[1] = stamp ? stamp[1] : 0;
}

}  // namespace

// ---- table models ------------------------------------------------------------------------------

SqlTab* qgSqlTabAlloc(const char* name, int nameLength, int nCols) {
    // Zero or negative counts are raised to 1. The capacity is only a start, since qgSqlTabInsCol
    // extends the table when it is full.
    const uint64_t capacity = uint64_t(std::max(nCols, 1));
    auto* tab = static_cast<SqlTab*>(ZemoAllocMem(tabBytes(capacity)));
    memset(tab, 0, tabBytes(capacity));
    copyName(tab->defName, name, size_t(std::max(nameLength, 0)), kSqlNameMax);
    tab->nCapacity = capacity;
    return tab;
}

SqlTab* qgSqlTabInsCol(SqlTab* tab, const char* name, int32_t type, int64_t length) {
    if (tab->nCols >= tab->nCapacity) {
        // Growing may move the table, so callers must go on with the returned pointer. Room is
        // added for one column at a time, which makes a good first capacity worthwhile.
        tab = static_cast<SqlTab*>(ZemoReallocMem(tab, tabBytes(tab->nCols + 1)));
        tab->nCapacity = tab->nCols + 1;
    }
    SqlCol& c = tab->cols[tab->nCols++];
    // Memory gained by reallocation is not zeroed, so the column is cleared here. Precision and
    // scale stay 0 until a descriptor is applied.
    memset(&c, 0, sizeof c);
    copyName(c.name, name, kSqlColNameMax, kSqlColNameMax);
    c.type = type;
    c.length = length;
    return tab;
}

// Compares the definition name and the columns in order. The table name, status and capacity do
// not count. Two null pointers are equal; one null is not equal to a table.
int qgSqlTabCmp(const SqlTab* a, const SqlTab* b) {
    if (!a || !b) return a == b ? 1 : 0;
    if (a->nCols != b->nCols || strcmp(a->defName, b->defName) != 0) return 0;
    for (uint64_t i = 0; i < a->nCols; ++i) {
        const SqlCol& x = a->cols[i];
        const SqlCol& y = b->cols[i];
        if (strcmp(x.name, y.name) != 0 || x.type != y.type || x.length != y.length ||
            x.precision != y.precision || x.scale != y.scale) {
            return 0;
        }
    }
    return 1;
}

void qgSqlTabFree(SqlTab** tab) {
    if (tab && *tab) ZemoFreeMem(tab);
}

int qgSqlTypeDescExt(SqlCol* col, unsigned char* desc, int unicode) {
    TypeDesc d = describe(desc, unicode);
    // A double-byte text keeps scale -1; compared so, an equal column stays equal.
    if (desc[0] & 0x40) d.scale = -1;
    const bool same = col->type == d.type && col->length == d.length &&
                      col->precision == d.precision && col->scale == d.scale;
    // Worked out before the column is overwritten. An untyped column accepts any description; one
    // typed differently answers 0 but still takes the new description.
    const bool matches = col->type == SQLTYPE_NONE || same;
    if (!same) {
        col->type = d.type;
        col->length = d.length;
        col->precision = d.precision;
        col->scale = d.scale;
    }
    return matches ? 1 : 0;
}

void qgSqlDefVar(const SqlCol* col, SqlDefVal* value) {
    memset(value, 0, sizeof *value);
    // A null column is treated as one without a type and ends in the default branch, as a null
    // value.
    switch (col ? col->type : SQLTYPE_NONE) {
    case SQLTYPE_CHAR:
    case SQLTYPE_VARCHAR:
    case SQLTYPE_WCHAR:
        value->type = col->type;
        value->data[0] = ' ';
        value->length = 1;
        break;
    case SQLTYPE_NUMBER:
        value->type = col->type;
        value->data[0] = '0';
        value->length = 1;
        break;
    case SQLTYPE_NUM22:
        value->type = col->type;
        value->data[0] = 1;
        value->data[1] = 0x80;
        value->length = 22;
        break;
    default:
        value->type = col ? col->type : SQLTYPE_NONE;
        value->length = 1;
        // Indicator -1 marks an SQL null, so the data bytes do not matter for these types.
        value->ind = -1;
        break;
    }
    value->precision = uint16_t(value->length);
}

// ---- file info blocks --------------------------------------------------------------------------

FIB* qgFibAlloc(SqlTab* tab, uintptr_t genId, const uint64_t stamp[2]) {
    // Declared outside the protected part so that the failure handler can delete an item that was
    // already created.
    SmartQItem* item = nullptr;
    FIB* result = zemoProtect(
        [&]() -> FIB* {
            // Must come first: the lookup answers null without a queue, and the new item is
            // created in that queue.
            fibQueue();
            if (FIB* fib = qgFibLookup(tab->defName, kSqlNameMax)) {
                qgFibUpdate(fib, tab, genId, stamp);
                return fib;
            }
            item = SmartQ_ItemCreate(qgDbMgrGetQ(0), sizeof(FIB));
            auto* fib = static_cast<FIB*>(SmartQ_ItemData(item));
            fib->pSqlTab = fib->pFibName = tab;
            fib->nGenId = genId;
            fib->nTxStmp[0] = stamp ? stamp[0] : 0;
            fib->nTxStmp[1] = stamp ? stamp[1] : 0;
            tab->status = 0;
            return fib;
        },
        [&](int32_t) -> FIB* {
            if (item) SmartQ_ItemDelete(&item);
            // Passes the failure on to the enclosing level once the item is gone, so callers do
            // not get a null block for it.
            ZemoXcptRaise();
            return nullptr;
        });
    zemoTraceAt(1, "<< qgFibAlloc: pFib %p, pSqlTab %p", static_cast<void*>(result),
                static_cast<void*>(result ? result->pSqlTab : nullptr));
    return result;
}

FIB* qgFibLookup(const char* name, int length) {
    SmartQ* q = qgDbMgrGetQ(0);
    if (!q || !name) return nullptr;
    char key[kSqlNameMax + 1];
    // The search compares terminated strings, so the name is copied first. It is also cut to the
    // same maximum as the stored definition names.
    copyName(key, name, size_t(std::max(length, 0)), kSqlNameMax);
    SmartQItem* found = SmartQ_Find(q, qgFibSrchProc, key);
    return found ? static_cast<FIB*>(SmartQ_ItemData(found)) : nullptr;
}

SqlTab* qgFibSqlTab(const FIB* fib) { return fib ? fib->pSqlTab : nullptr; }
uint16_t qgFibTxColId(const FIB* fib) { return fib ? uint16_t(fib->nTxColId) : 0xFFFF; }
int qgFibChkGenId(const FIB* fib, uintptr_t genId) { return fib && fib->nGenId == genId; }

int qgFibChkTxStmp(const FIB* fib, const uint64_t stamp[2]) {
    // An all-zero stamp counts as no stamp. Without this, two unstamped definitions would seem to
    // match and the column comparison would be skipped.
    if (!fib || !stamp || (stamp[0] == 0 && stamp[1] == 0)) return 0;
    return fib->nTxStmp[0] == stamp[0] && fib->nTxStmp[1] == stamp[1];
}

SmartQ* qgFibGetQ(const FIB* fib, int n) {
    return fib && n >= 0 && n < 4 ? fib->queues[n] : nullptr;
}

void qgFibDefQ(FIB* fib, int n, SmartQ* queue) {
    if (!fib || n < 0 || n >= 4) return;
    // The queue being replaced is deleted, but setting the same one again leaves it alone. With an
    // index outside 0 to 3 nothing is stored, and the queue stays with the caller.
    if (fib->queues[n] && fib->queues[n] != queue) SmartQ_Delete(&fib->queues[n]);
    fib->queues[n] = queue;
}

void qgFibReset(FIB* fib) {
    zemoTraceAt(9, "qgFibReset: entry\n");
    // Statements point to file instances, so their queue goes before that of the instances.
    for (int n : {FIBQ_CMD, FIBQ_PRM, FIBQ_STM, FIBQ_FINST}) {
        if (fib->queues[n]) SmartQ_Delete(&fib->queues[n]);
    }
}

void qgFibFree(FIB** fib) {
    zemoTraceAt(8, "qgFibFree: ppFIB %p, *ppFib %p\n", static_cast<void*>(fib),
                static_cast<void*>(fib ? *fib : nullptr));
    if (!fib || !*fib) return;
    // The block is the data part of a queue item. Deleting the item sends DELETEITEM to qgFibProc,
    // which empties the block's own queues.
    SmartQItem* item = SmartQ_DataItem(*fib);
    SmartQ_ItemDelete(&item);
    *fib = nullptr;
}

void qgDeleteFibQ() {
    SmartQ* q = qgDbMgrGetQ(0);
    if (!q) return;
    // The tables are freed here, one block at a time, because the DELETEITEM handling releases
    // only the queues of a block.
    for (SmartQItem* i = SmartQ_First(q); i; i = SmartQ_Next(q, i)) {
        auto* fib = static_cast<FIB*>(SmartQ_ItemData(i));
        qgFibReset(fib);
        qgSqlTabFree(&fib->pSqlTab);
        fib->pFibName = nullptr;
    }
    // The state's own slot is passed, not the local copy, so the delete works on the pointer that
    // fibQueue consults.
    SmartQ_Delete(&sqlState().mgrQueues[0]);
}

int32_t qgFibProc(int32_t message, int16_t, void* data, void* lParam) {
    auto* fib = static_cast<FIB*>(data);
    if (message == SMARTQ_MSGCB_DELETEITEM) {
        qgFibReset(fib);
        return 0;
    }
    if (message == SMARTQ_MSGCB_SEARCH) {
        // For this procedure the search key is another FIB, while qgFibSrchProc takes a plain
        // name. Without a table on either side the answer is 1, which is neither a match nor an
        // order.
        const auto* other = static_cast<const FIB*>(lParam);
        if (!other || !other->pSqlTab || !fib->pSqlTab) return 1;
        return compareNames(fib->pSqlTab->defName, other->pSqlTab->defName);
    }
    return 0;
}

int32_t qgFibSrchProc(int32_t message, int16_t, void* data, void* lParam) {
    if (message != SMARTQ_MSGCB_SEARCH) return 0;
    auto* fib = static_cast<FIB*>(data);
    const char* name = static_cast<const char*>(lParam);
    // A block whose table has been released cannot match a name, so qgFibLookup does not return
    // it.
    if (!name || !fib->pSqlTab) return 1;
    return fibNameIs(fib, name) ? 0 : compareNames(fib->pSqlTab->defName, name);
}
