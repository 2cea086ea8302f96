// Statement fixtures of the builder's tests: CHAR table models with one file instance reading
// every column, and parameter blocks over them.
#pragma once

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "kernel/sql/prm.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_status_test_util.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"

namespace kalvo::test {

struct TypedCol {
    const char* name;
    int32_t type;
    int length;
};

// A table model with columns of the given types, named `table` on the server, one file instance
// of it reading every column (the first `keys` are keys) at consecutive offsets, and its
// standard statement.
inline Stm* typedFile(const char* definition, const char* table, std::vector<TypedCol> cols,
                      int keys) {
    SqlTab* tab = qgSqlTabAlloc(definition, int(strlen(definition)), int(cols.size()));
    for (const TypedCol& c : cols) tab = qgSqlTabInsCol(tab, c.name, c.type, c.length);
    strcpy(tab->tabName, table);
    const uint64_t stamp[2] = {1, 2};
    FIB* fib = qgFibAlloc(tab, 1, stamp);
    SmartQ* q = SmartQ_Create(SmartQCreateArgs{qgFInstProc, fib, 0, 0, 0});
    qgFibDefQ(fib, FIBQ_FINST, q);
    const int n = int(cols.size());
    SmartQItem* item =
        SmartQ_ItemCreate(q, offsetof(FInst, ColRefs) + size_t(n) * sizeof(FInstRef));
    auto* finst = static_cast<FInst*>(SmartQ_ItemData(item));
    finst->pFib = fib;
    finst->nKeys = int16_t(keys);
    finst->nRefs = int16_t(n);
    int16_t offset = 0;
    for (int i = 0; i < n; ++i) {
        finst->ColRefs[i] = FInstRef{int16_t(i), offset};
        offset = int16_t(offset + cols[size_t(i)].length);
    }
    finst->nRecLen = offset;
    return qgStmStd(finst, 0);
}

// The same with CHAR columns.
inline Stm* file(const char* definition, const char* table,
                 std::vector<std::pair<const char*, int>> cols, int keys) {
    std::vector<TypedCol> typed;
    for (const auto& [name, length] : cols) typed.push_back(TypedCol{name, SQLTYPE_CHAR, length});
    return typedFile(definition, table, typed, keys);
}

inline Stm* ordStatement() {
    return file("ORDDEF", "ORD", {{"K1", 3}, {"K2", 4}, {"C3", 5}, {"C4", 5}}, 2);
}

// A parameter block of `type` over `stm` with a record buffer and, given a key, the key in a
// buffer of the file's key length (as an FCB's key buffer is).
struct Block {
    PRM prm;
    PrmCB* cb = nullptr;
    unsigned char record[32] = {};
    int16_t ind[8] = {};
    unsigned char keyBuffer[16] = {};
    unsigned char hiBuffer[16] = {};
    Block(DbApi* h, int16_t type, Stm* stm, uint32_t access = 0, const char* key = nullptr,
          const char* hiKey = nullptr) {
        qgPrmInit(&prm, type, access, stm, h);
        qgPrmPreRefs(&prm, record, ind);
        if (key) {
            memcpy(keyBuffer, key, std::min(strlen(key), sizeof keyBuffer));
            qgPrmPreKeys(&prm, keyBuffer, int16_t(strlen(key)));
        }
        if (hiKey) {
            memcpy(hiBuffer, hiKey, std::min(strlen(hiKey), sizeof hiBuffer));
            qgPrmPreHiKeys(&prm, hiBuffer, int16_t(strlen(hiKey)));
        }
        EXPECT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
    }
    ~Block() { qgPrmCbFree(&cb); }
    // The key `key` as the low key alone (a read from a key prefix), the block made again.
    void lowKeyOnly(const char* key) {
        memcpy(keyBuffer, key, std::min(strlen(key), sizeof keyBuffer));
        qgPrmSetupKeys(&prm, &prm.LoKey, keyBuffer, int16_t(strlen(key)));
        prm.fStat |= PARAMSTAT_KEYS;
        qgPrmCbFree(&cb);
        EXPECT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
    }
};

}  // namespace kalvo::test
