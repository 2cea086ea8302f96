// Selection expressions (expr.h).
#include "kernel/sql/expr.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/qgerror.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"
#include "kernel/sql/tib.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr uint32_t kEventNoTib = 0xC0000202u;
constexpr int kBindP = 38;

ExpBuilder& builder() { return sqlState().expr; }

ExpNode* newNode(int32_t op) {
    ExpBuilder& b = builder();
    if (!b.heap) b.heap = SmartMem_Create();
    auto* node = static_cast<ExpNode*>(SmartMem_Alloc(zemoNotNull(b.heap), sizeof(ExpNode)));
    node->op = op;
    return node;
}

const char* copyText(const char* text, int length) {
    auto* copy = static_cast<char*>(SmartMem_Alloc(builder().heap, size_t(length) + 1));
    if (length > 0) memcpy(copy, text, size_t(length));
    copy[length] = '\0';
    return copy;
}

void push(ExpNode* node) {
    ExpBuilder& b = builder();
    if (b.count >= kExpStackSize) ZemoXcptThrow(QGRC_FAIL);
    b.stack[b.count++] = node;
}

ExpNode* pop() {
    ExpBuilder& b = builder();
    if (b.count <= 0) ZemoXcptThrow(QGRC_FAIL);
    return b.stack[--b.count];
}

bool unary(int32_t op) { return op == EXP_NOT || op == EXP_ASC || op == EXP_DESC; }
bool binary(int32_t op) {
    return (op >= EXP_AND && op <= EXP_GE) || op == EXP_LIST || (op >= EXP_ADD && op <= EXP_DIV);
}

// The session thread ends: a file open left the file without its table instance block.
[[noreturn]] void noTib() {
    char insert[96];
    snprintf(insert, sizeof insert, "SQL file without a table instance block after its open");
    evtReport(EVT_ERROR, kEventNoTib, 1, insert);
    sqlSysexit(1);
}

FCB* currentFcb() {
    fnl* level = currentFnl();
    return level ? level->fcbp : nullptr;
}

// The file's table instance block, opening its SQL side when it has none.
TIB* openedTib(FCB* fcb, const char* who) {
    if (!fcb) ZemoXcptThrow(QGRC_FAIL);
    if (!fcb->rcb.tib) {
        const int rc = qgSqlFOpen(fcb, fcb->rcb.rfname);
        if (rc < 0) {
            zemoTraceAt(1, "%s: ***XCPT_THROW%sFailed %s - rc = %d\n", who,
                        strcmp(who, "qgExpCol") == 0 ? " " : ": ",
                        strcmp(who, "qgExpCol") == 0 ? "SqlFOpen" : "Open file", rc);
            ZemoXcptThrow(rc);
        }
        if (!fcb->rcb.tib) noTib();
    }
    return static_cast<TIB*>(fcb->rcb.tib);
}

// The current file again on every way out of qgExpCol.
class CurrentFile {
public:
    explicit CurrentFile(fnl* level) : level_(level), saved_(level->curfil) {}
    ~CurrentFile() {
        level_->curfil = saved_;
        sqlNeighbours().setfcb();
    }
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;

private:
    fnl* level_;
    uint8_t saved_;
};

bool sameTree(const ExpNode* a, const ExpNode* b) {
    if (!a || !b) {
        if (a == b) return true;
        zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW (!Exp1 || !Exp2)\n");
        return false;
    }
    if (a->op != b->op) {
        zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW (EXP_OP (Exp1) != EXP_OP (Exp2))\n");
        return false;
    }
    if (unary(a->op)) return sameTree(a->kids.left, b->kids.left);
    if (binary(a->op)) {
        return sameTree(a->kids.left, b->kids.left) && sameTree(a->kids.right, b->kids.right);
    }
    switch (a->op) {
    case EXP_COL:
        if (a->col.column != b->col.column) {
            zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW (EXP_COL_COLID (Exp1) !=(Exp2))\n");
            return false;
        }
        if (strcmp(a->col.fileName, b->col.fileName) != 0) {
            zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW (EXP_COL_FNAME (Exp1) =(Exp2))\n");
            return false;
        }
        return true;
    case EXP_VAR:
        // Another variable gives other rows: the reference counts.
        if (a->var.ref == b->var.ref) return true;
        zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW default\n");
        return false;
    case EXP_STR:
    case EXP_NUM:
        if (a->constant.length != b->constant.length) {
            zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW (EXP_CONST_LEN (Exp1) != (Exp2))\n");
            return false;
        }
        if (memcmp(a->constant.text, b->constant.text, size_t(a->constant.length)) != 0) {
            zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW (memcmp (EXP_CONST_DATA))\n");
            return false;
        }
        return true;
    default:
        zemoTraceAt(8, "qgExpCmp: ***XCPT_THROW default\n");
        return false;
    }
}

void attach(FCB* fcb) {
    ExpBuilder& b = builder();
    TIB* tib = openedTib(fcb, "qgExpCbTerm");
    if (!tib->hDB) ZemoXcptThrow(QGRC_NOCONNECT);
    while (b.count > 1) qgExpOp(b.kind == EXP_ORDER ? EXP_LIST : EXP_AND);
    auto* cb = static_cast<ExpCb*>(SmartMem_Alloc(b.heap, sizeof(ExpCb)));
    cb->kind = b.kind;
    cb->heap = b.heap;
    cb->root = pop();
    b.heap = nullptr;  // the block's now
    ExpCb* current = qgStmExpCbGet(tib->pStm, cb->kind);
    if (qgExpCbCmp(current, cb)) {
        qgExpCbFree(&cb);
        return;
    }
    // An outermost node of this kind is replaced, not stacked: the new node goes over its base.
    Stm* base = tib->pStm;
    if (base && base->kind == STM_EXTCOND && qgExpCbStmType(base->ext.pExpCb) == cb->kind) {
        base = base->ext.pBase;
    }
    struct Owned {
        ExpCb* cb;
        ~Owned() { qgExpCbFree(&cb); }
    } owned{cb};
    Stm* stm = qgStmExt(base, cb);
    if (stm->ext.pExpCb == cb) owned.cb = nullptr;  // the new node owns it
    tib->pStm = stm;
}

}  // namespace

void init_qgexpr() { builder().heap = nullptr; }

void qgExpCbInit(int32_t kind) {
    ExpBuilder& b = builder();
    if (b.heap) {
        SmartMem_Purge(b.heap);
    } else {
        b.heap = SmartMem_Create();
    }
    b.kind = kind;
    b.count = 0;
    b.nVars = 0;
}

void qgExpCbQuit() {
    ExpBuilder& b = builder();
    if (b.heap) SmartMem_Delete(&b.heap);
    b.count = 0;
    b.nVars = 0;
}

void qgExpCol(int fileIndex, int16_t column) {
    fnl* level = currentFnl();
    if (!level) ZemoXcptThrow(QGRC_FAIL);
    if (builder().count >= kExpStackSize) ZemoXcptThrow(QGRC_FAIL);
    std::string name;
    {
        CurrentFile restore(level);
        level->curfil = uint8_t(fileIndex);
        sqlNeighbours().setfcb();
        TIB* tib = openedTib(level->fcbp, "qgExpCol");
        const SqlTab* tab = qgStmSqlTab(tib->pStm);
        name = tab ? tab->defName : "";
    }
    ExpNode* node = newNode(EXP_COL);
    node->col.fileName = copyText(name.c_str(), int(name.size()));
    node->col.column = column;
    push(node);
}

void qgExpConst(int type, const char* text, int length) {
    if (builder().count >= kExpStackSize) ZemoXcptThrow(QGRC_FAIL);
    if (length < 0 || (!text && length > 0)) ZemoXcptThrow(QGRC_INVALIDEXP);
    ExpNode* node = newNode(type == 1 || type == 12 ? EXP_STR : EXP_NUM);
    node->constant.text = copyText(text, length);
    node->constant.length = int16_t(length);
    push(node);
}

void qgExpVar(int32_t key) {
    ExpBuilder& b = builder();
    for (int i = 0; i < b.nVars; ++i) {
        if (b.vars[i].key == key) {
            push(b.vars[i].node);
            return;
        }
    }
    if (b.count >= kExpStackSize) ZemoXcptThrow(QGRC_FAIL);
    ExpNode* node = newNode(EXP_VAR);
    node->var.ref = key;
    push(node);
}

void qgExpStore(int32_t key) {
    ExpBuilder& b = builder();
    int i = 0;
    while (i < b.nVars && b.vars[i].key != key) ++i;
    if (i >= kExpVarTabSize) {
        zemoTraceAt(1, "qgExpCol: ***XCPT_THROW (i >= VAR_TAB_SIZE)\n");
        ZemoXcptThrow(QGRC_FAIL);
    }
    ExpNode* node = pop();
    b.vars[i].key = key;
    b.vars[i].node = node;
    if (i == b.nVars) ++b.nVars;
}

void qgExpOp(int32_t op) {
    if (!unary(op) && !binary(op)) {
        zemoTraceAt(1, "qgExpOp: ***XCPT_THROW INVALIDEXP\n");
        ZemoXcptThrow(QGRC_INVALIDEXP);
    }
    ExpNode* right = unary(op) ? nullptr : pop();
    ExpNode* left = pop();
    ExpNode* node = newNode(op);
    node->kids.left = left;
    node->kids.right = right;
    push(node);
}

void qgExpCbTerm() {
    ZemoTraceScope scope("qgExpCbTerm");
    const bool outermost = zemoXcptDepth() == 0;
    zemoProtect(
        [] {
            ExpBuilder& b = builder();
            if (b.count == 0) {
                if (b.heap) SmartMem_Delete(&b.heap);
                return;
            }
            attach(currentFcb());
        },
        [outermost](int32_t) {
            ExpBuilder& b = builder();
            if (b.heap) SmartMem_Delete(&b.heap);
            b.count = 0;
            zemoTraceAt(1, "qgExpCbTerm: XCPT_RAISE <---\n");
            const int32_t status = ZemoXcptRaise();
            if (outermost) qgError(status, nullptr);
        });
}

void qgExpCbFree(ExpCb** cb) {
    if (!cb || !*cb) return;
    SmartMemHeap* heap = (*cb)->heap;
    *cb = nullptr;
    SmartMem_Delete(&heap);
}

int32_t qgExpCbStmType(const ExpCb* cb) { return cb ? cb->kind : 0; }

int qgExpCbCmp(const ExpCb* a, const ExpCb* b) {
    if (a == b) return 1;
    if (!a || !b || a->kind != b->kind) return 0;
    return sameTree(a->root, b->root) ? 1 : 0;
}

void qgExpEval(const ExpNode* node, DbApi* hDB) {
    if (!node) {
        zemoTraceAt(1, "qgExpEval: ***XCPT_THROW INVALIDEXP NULL\n");
        ZemoXcptThrow(QGRC_INVALIDEXP);
    }
    const bool text = hDB && hDB->pParse && (hDB->pParse->fParse & 1);
    auto token = [&](int16_t t) {
        if (text) dbApiSqlTok(hDB, t);
    };
    if (node->op == EXP_NOT) {
        token(EXP_NOT);
        qgExpEval(node->kids.left, hDB);
    } else if (node->op == EXP_LIST) {
        qgExpEval(node->kids.left, hDB);
        token(EXP_LIST);
        qgExpEval(node->kids.right, hDB);
    } else if (node->op == EXP_ASC) {
        qgExpEval(node->kids.left, hDB);
    } else if (node->op == EXP_DESC) {
        qgExpEval(node->kids.left, hDB);
        token(EXP_DESC);
    } else if (binary(node->op)) {
        token(30);
        qgExpEval(node->kids.left, hDB);
        token(int16_t(node->op));
        qgExpEval(node->kids.right, hDB);
        token(32);
    } else if (node->op >= EXP_COL && node->op <= EXP_NUM) {
        qgExpProc(hDB, node);
    } else {
        zemoTraceAt(1, "qgExpEval: ***XCPT_THROW INVALIDEXP\n");
        ZemoXcptThrow(QGRC_INVALIDEXP);
    }
}

void qgExpProc(DbApi* hDB, const ExpNode* node) {
    ParseCtx* ctx = hDB ? hDB->pParse : nullptr;
    const bool text = ctx && (ctx->fParse & 1);
    switch (node->op) {
    case EXP_COL:
        if (!text) return;
        if (ColCursor* col = qgSqlExtCol(ctx, node->col.fileName, node->col.column)) {
            dbApiSqlColumn(hDB, col);
            return;
        }
        zemoTraceAt(1, "qgExpProc: ***XCPT_THROW INVALIDEXP (column %d not in the statement)\n",
                    node->col.column);
        ZemoXcptThrow(QGRC_INVALIDEXP);
    case EXP_VAR: {
        ColCursor* col = qgSqlExtVar(ctx, node->var.ref);
        if (text) dbApiSqlVarName(hDB, qgSqlVarName(col, kBindP));
        qgSqlColBind(col, kBindP);
        return;
    }
    case EXP_STR:
    case EXP_NUM:
        if (text) dbApiSqlConst(hDB, node->op == EXP_STR ? 1 : 2, node->constant.text);
        return;
    default:
        if (text) dbApiSqlTok(hDB, int16_t(node->op));
        return;
    }
}
