// The ORD statements of the statement tests: selections and joins over the fixtures of
// qgparse_test_util.h (ORD: keys K1 CHAR(3), K2 CHAR(4), then C3, C4 CHAR(5)).
#pragma once

#include <gtest/gtest.h>

#include "kernel/sql/expr.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/smartq.h"

namespace kalvo::test {

struct Nodes {
    SmartMemHeap* heap = SmartMem_Create();
    ExpNode* node(int32_t op) {
        auto* n = static_cast<ExpNode*>(SmartMem_Alloc(heap, sizeof(ExpNode)));
        *n = ExpNode{};
        n->op = op;
        return n;
    }
    ExpNode* column(const char* file, int16_t col) {
        ExpNode* n = node(EXP_COL);
        n->col.fileName = file;
        n->col.column = col;
        return n;
    }
    ExpNode* variable(int32_t ref) {
        ExpNode* n = node(EXP_VAR);
        n->var.ref = ref;
        return n;
    }
    // `kind` over left = right, attached over `stm`.
    Stm* attach(Stm* stm, int32_t kind, ExpNode* left, ExpNode* right) {
        ExpNode* eq = node(EXP_EQ);
        eq->kids.left = left;
        eq->kids.right = right;
        auto* cb = static_cast<ExpCb*>(SmartMem_Alloc(heap, sizeof(ExpCb)));
        *cb = ExpCb{kind, heap, eq};
        return qgStmExt(stm, cb);
    }
};

// C3 = host variable 4 over ORD's statement.
inline Stm* selectC3(Stm* ord) {
    Nodes n;
    return n.attach(ord, EXP_WHERE, n.column("ORDDEF", 2), n.variable(4));
}

// ORD with X5 in its table model, not in the file.
inline Stm* ordWithX5() {
    Stm* ord = ordStatement();
    SqlTab* tab = qgStmSqlTab(ord);
    tab = qgSqlTabInsCol(tab, "X5", SQLTYPE_CHAR, 2);
    qgStmFib(ord)->pSqlTab = tab;
    qgStmFib(ord)->pFibName = tab;
    return ord;
}

// ORD joined with LIN on ORD.K1 = LIN.L1.
inline Stm* ordJoinLin() {
    Nodes n;
    Stm* ord = n.attach(ordStatement(), EXP_JOIN, n.column("ORDDEF", 0), n.column("LINDEF", 0));
    Stm* chain[2] = {ord, file("LINDEF", "LIN", {{"L1", 3}, {"L2", 4}}, 2)};
    EXPECT_EQ(qgStmJoin(chain, 2), 0);
    return chain[0];
}

}  // namespace kalvo::test
