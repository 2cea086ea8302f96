// File instances: the columns a function's file reads, and the FCB's definition fields (table.h).
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/env.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kOrgSequence = 13;     // organisation 13: key and one long text column
constexpr int kSequenceText = 4000;  // its second column's length
constexpr int kDescBytes = 5;

// The search key of a file instance, in the thread's scratch area (no allocation per open).
struct FInstKey {
    int16_t nKeys;
    int16_t nRefs;
    FInstRef refs[kSqlMaxRefs];
};
thread_local FInstKey tScratch;

size_t finstBytes(int nRefs) {
    return offsetof(FInst, ColRefs) + size_t(std::max(nRefs, 1)) * sizeof(FInstRef);
}

const char* definitionName(const FCB* fcb) {
    return reinterpret_cast<const char*>(fcb->sqldef + 2);
}

int definitionLength(const FCB* fcb) {
    return zmlayout::strLength(reinterpret_cast<const ZMStr*>(fcb->sqldef));
}

bool sequenceFile(const FCB* fcb) { return fcb->subtype == kOrgSequence; }

// The descriptors of the file's columns: the two synthetic ones of organisation 13, else fdata.
struct Descriptors {
    unsigned char synthetic[2][kDescBytes];
    unsigned char* at;
    int count;
};

void chooseDescriptors(FCB* fcb, Descriptors* d) {
    if (sequenceFile(fcb)) {
        const int keyLength = fcb->rcb.keylen;
        const unsigned char key[kDescBytes] = {0, 33, uint8_t(keyLength >> 8),
                                               uint8_t(keyLength & 0xFF), 0};
        const unsigned char text[kDescBytes] = {0, 33, uint8_t(kSequenceText >> 8),
                                                uint8_t(kSequenceText & 0xFF), 0};
        memcpy(d->synthetic[0], key, kDescBytes);
        memcpy(d->synthetic[1], text, kDescBytes);
        d->at = &d->synthetic[0][0];
        d->count = 2;
        return;
    }
    d->at = fcb->fdata;
    d->count = fcb->fdata ? fcb->sqlnfields : 0;
}

[[noreturn]] void mismatch(const char* definition) {
    trace(0, "Zemo filedef mismatch - can't continue\nFile Definition = %s\n", definition);
    ErrCB* e = qgDbMgrErrCB();
    snprintf(e->pText, size_t(e->nTextSize), "filedef=%s Mismatch - regen required", definition);
    ZemoXcptThrow(QGRC_DATATYPE);
}

// A table with more columns than the file has descriptors was built for another definition.
void checkColumnCount(const SqlTab* tab, const Descriptors& d) {
    if (tab->nCols > uint64_t(d.count)) mismatch(tab->defName);
}

// The SQL table name: the file's name without its database prefix, cut to 61.
void nameTable(const FCB* fcb, SqlTab* tab) {
    const char* name = fcb->rcb.rfname ? fcb->rcb.rfname
                                       : reinterpret_cast<const char*>(fcb->fname + 2);
    const char* bare = stripDBPrefix(name);
    char cut[kSqlNameMax + 1];
    const size_t n = std::min(strlen(bare), size_t(kSqlNameMax));
    memcpy(cut, bare, n);
    cut[n] = '\0';
    if (strcmp(tab->tabName, cut) != 0) memcpy(tab->tabName, cut, n + 1);
}

SmartQ* finstQueue(FIB* fib) {
    SmartQ* q = qgFibGetQ(fib, FIBQ_FINST);
    if (!q) {
        q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgFInstProc, fib, 0, 0, 0}));
        qgFibDefQ(fib, FIBQ_FINST, q);
    }
    return q;
}

}  // namespace

void qgFcbFillDef(FCB* fcb) {
    if (fcb->sqldefset) return;
    char name[kSqlNameMax + 16] = {};
    int fields = 0;
    int autoSeq = 0;
    if (sqlNeighbours().fileDefinition(fcb, name, int(sizeof name), &fields, &autoSeq) != 0) {
        zemoTraceAt(2, "qgFcbFillDef: ***XCPT_THROW FIBNXIST (no FILEHDR record)\n");
        ZemoXcptThrow(QGRC_FIBNXIST);
    }
    name[sizeof name - 1] = '\0';
    const int length = int(std::min(strlen(name), size_t(kSqlNameMax)));
    ZMStr* s = zmlayout::strInitShort(fcb->sqldef, kSqlNameMax);
    memcpy(zmlayout::strText(s), name, size_t(length));
    zmlayout::strSetLength(s, length);
    fcb->sqldef[2 + length] = '\0';
    fcb->sqlnfields = uint16_t(std::clamp(fields, 0, 0xFFFF));
    fcb->sqlautoseq = int16_t(std::clamp(autoSeq, 0, 0x7FFF));
    fcb->sqldefset = 1;
}

int qgFInstCols(FCB* fcb, SqlTab* tab) {
    Descriptors d{};
    chooseDescriptors(fcb, &d);
    checkColumnCount(tab, d);
    zemoTraceAt(9, "qgFInstCols: nCols %d\n", int(tab->nCols));
    for (uint64_t i = 0; i < tab->nCols; ++i) {
        SqlCol& c = tab->cols[i];
        qgSqlTypeDesc(&c, d.at + i * kDescBytes);
        zemoTraceAt(9, "  Col Name[%d] '%s'/'%s', Type %d, Len %d\n", int(i), tab->defName,
                    c.name, int(c.type), int(c.length));
    }
    return 1;
}

FInst* qgFInstAlloc(FCB* fcb, int fullFunction) {
    SmartQItem* item = nullptr;
    return zemoProtect(
        [&]() -> FInst* {
            qgFcbFillDef(fcb);
            FIB* fib = qgFibLookup(definitionName(fcb), definitionLength(fcb));
            if (!fib) {
                zemoTraceAt(2, "qgFInstAlloc: ***XCPT_THROW FIBNXIST\n");
                ZemoXcptThrow(QGRC_FIBNXIST);
            }
            SqlTab* tab = fib->pSqlTab;
            if (tab->status == 1 && sqlState().enableTimestampCheck) mismatch(tab->defName);
            nameTable(fcb, tab);
            fib->nTxColId = -1;
            Descriptors d{};
            chooseDescriptors(fcb, &d);
            checkColumnCount(tab, d);
            FInstKey& key = tScratch;
            key.nKeys = sequenceFile(fcb) ? 1 : int16_t(fcb->nkpart);
            key.nRefs = 0;
            int dataCols = 0;
            int32_t offset = 0;
            for (uint64_t i = 0; i < tab->nCols; ++i) {
                SqlCol& c = tab->cols[i];
                unsigned char* desc = d.at + i * kDescBytes;
                if (c.type == SQLTYPE_NONE) qgSqlTypeDesc(&c, desc);
                if (desc[1] == 27) fib->nTxColId = int16_t(i);
                const bool stored = (desc[0] & 0x10) == 0;
                if (stored || fullFunction) {
                    if (key.nRefs >= kSqlMaxRefs) {
                        zemoTraceAt(1, "qgFInstAlloc: ***XCPT_THROW more than %d references\n",
                                    kSqlMaxRefs);
                        ZemoXcptThrow(QGRC_FAIL);
                    }
                    key.refs[key.nRefs++] = FInstRef{int16_t(i), int16_t(offset)};
                }
                if (stored && fullFunction) ++dataCols;
                offset += int32_t(uint16_t(c.length));
            }
            SmartQ* q = finstQueue(fib);
            FInst* finst = nullptr;
            if (SmartQItem* found = SmartQ_Find(q, nullptr, &key)) {
                SmartQ_ItemTouch(found);
                finst = static_cast<FInst*>(SmartQ_ItemData(found));
            } else {
                item = SmartQ_ItemCreate(q, finstBytes(key.nRefs));
                finst = static_cast<FInst*>(SmartQ_ItemData(item));
                finst->pFib = fib;
                finst->nKeys = key.nKeys;
                finst->nRefs = key.nRefs;
                finst->nRecLen = offset;
                finst->nAutoSeq = sequenceFile(fcb) ? fcb->sqlautoseq : 0;
                memcpy(finst->ColRefs, key.refs, size_t(key.nRefs) * sizeof(FInstRef));
            }
            finst->nDataCols = int16_t(uint64_t(dataCols) == tab->nCols ? 0 : dataCols);
            return finst;
        },
        [&](int32_t) -> FInst* {
            zemoTraceAt(1, "qgFInstAlloc XCPT_CATCH");
            zemoTraceAt(1, "qgFInstAlloc: XCPT_RAISE\n");
            if (item) SmartQ_ItemDelete(&item);
            ZemoXcptRaise();
            return nullptr;
        });
}

void qgFInstFree(FInst** finst) {
    if (!finst || !*finst) return;
    SmartQItem* item = SmartQ_DataItem(*finst);
    SmartQ_ItemDelete(&item);
    *finst = nullptr;
}

int32_t qgFInstProc(int32_t message, int16_t, void* data, void* lParam) {
    if (message != SMARTQ_MSGCB_SEARCH) return 0;
    const auto* finst = static_cast<const FInst*>(data);
    const auto* key = static_cast<const FInstKey*>(lParam);
    if (!key || key->nKeys != finst->nKeys || key->nRefs != finst->nRefs) return 1;
    return memcmp(key->refs, finst->ColRefs, size_t(key->nRefs) * sizeof(FInstRef)) == 0 ? 0 : 1;
}
