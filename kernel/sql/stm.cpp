// Statements (stm.h).
#include "kernel/sql/stm.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "kernel/sql/expr.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Makes, finds, compares and frees statement nodes, and reads a table's data through them.
// Standard, condition and join nodes are items in the statement queue of the FIB they lead to;
// their makers search that queue first, so equal statements share one node. Full-SQL statements
// stand apart: they come from the heap, own their text buffer and have their text classified and
// partly rewritten in place. Accessors follow condition and join nodes down to a standard
// statement and answer null or 0 when there is none. Freeing a queued node only moves it within
// its queue; what it holds is released when the item is deleted.
constexpr int kMaxOutCols = 255;

// The statement a node answers for: EXTCOND's base, JOIN's child, followed to the end.
const Stm* target(const Stm* stm) {
    // The guard ends the walk after 65536 steps, so a chain that loops back on itself answers null
    // instead of hanging.
    for (int guard = 0; stm && guard < 1 << 16; ++guard) {
        if (stm->kind == STM_EXTCOND) {
            stm = stm->ext.pBase;
        } else if (stm->kind == STM_JOIN) {
            stm = stm->join.pChild;
        } else {
            return stm;
        }
    }
    return nullptr;
}

// For a join node this is the instance of its own child; the other nodes of the chain are not
// looked at.
const FInst* finstOf(const Stm* stm) {
    const Stm* t = target(stm);
    return t && t->kind == STM_STANDARD ? t->std.pFInst : nullptr;
}

// Types 0, 3 and 6 share FEXC: unclassified text, a BEGIN block, and DYNAMIC text that is neither
// SELECT nor BEGIN. Numbers outside 0 to 7 read the same.
const char* funcTypeName(int type) {
    static const char* const kNames[] = {"FEXC", "SEL1", "SEL2", "FEXC",
                                         "DSEL1", "DSEL2", "FEXC", "DFEXC"};
    return type >= 0 && type < 8 ? kNames[type] : "FEXC";
}

// Equal statements (qgStmCmp); a difference is traced where it is found.
bool same(const Stm* a, const Stm* b) {
    // Despite the XCPT_THROW in the trace texts, nothing is raised here: a difference comes back
    // as false.
    if (a == b) return true;
    if (!a || !b || a->kind != b->kind) {
        zemoTraceAt(8, "qgStmCmp: XCPT_THROW (pStm1 != pStm2)\n");
        zemoTraceAt(8, "          pStm1 %p pStm2 %p stmType1 %d stmType2 %d) \n",
                    static_cast<const void*>(a), static_cast<const void*>(b), a ? a->kind : -1,
                    b ? b->kind : -1);
        return false;
    }
    switch (a->kind) {
    case STM_STANDARD:
        // Instances are compared by address, so two FInst records with the same content still make
        // different statements.
        if (a->std.fMode == b->std.fMode && a->std.pFInst == b->std.pFInst) return true;
        zemoTraceAt(8, "qgStmCmp: XCPT_THROW [STANDARD] (fMode||FInst !=) \n");
        zemoTraceAt(8, "\t   fMode1 %d fMode2 %d pFInst1 %p pFInst2 %p\n", a->std.fMode,
                    b->std.fMode, static_cast<const void*>(a->std.pFInst),
                    static_cast<const void*>(b->std.pFInst));
        return false;
    case STM_EXTCOND:
        if (qgExpCbCmp(a->ext.pExpCb, b->ext.pExpCb) && same(a->ext.pBase, b->ext.pBase)) {
            return true;
        }
        zemoTraceAt(8, "qgStmCmp: XCPT_THROW [EXTCOND] (!qgExpCbCmp||!qgStmCmp)\n");
        return false;
    case STM_JOIN:
        // The rest of the chain node by node, without recursion along it.
        for (; a && b; a = a->join.pNext, b = b->join.pNext) {
            // Once both chains reach the same node their remainders are identical, so the walk can
            // stop.
            if (a == b) return true;
            if (!same(a->join.pChild, b->join.pChild)) {
                zemoTraceAt(8, "qgStmCmp: XCPT_THROW [JOIN] (!qgStmCmp)\n");
                return false;
            }
        }
        // True here only when both chains ran out together; with chains of two and three nodes one
        // pointer is still set, and they differ.
        if (a == b) return true;
        zemoTraceAt(8, "qgStmCmp: XCPT_THROW [JOIN] (!qgStmCmp)\n");
        return false;
    default:
        // Two full-SQL statements are equal only if they are the same node, which the first test
        // already answered.
        zemoTraceAt(8, "qgStmCmp: XCPT_THROW -- default [FULLSQL || UNDEF]\n");
        return false;
    }
}

// ---- full-function classification ---------------------------------------------------------------

bool startsWithNoCase(const char* text, int length, const char* word) {
    // The text is counted, not terminated, so the length is tested before any byte is compared.
    const int n = int(strlen(word));
    return length >= n && strncasecmp(text, word, size_t(n)) == 0;
}

// The column count of a SELECT's list: commas outside brackets and quotes, up to " FROM ".
int countColumns(const char* text, int length) {
    if (length < 11) return 1;
    int count = 1;
    int depth = 0;
    char quote = 0;
    // Starts behind SELECT; the bound keeps the look-ahead to the blank after FROM inside the
    // text. In "SELECT A, F(B,C) FROM T" the comma after A counts, the one at depth 1 does not,
    // and the blank before FROM ends the scan with 2.
    for (int i = 6; i + 5 < length; ++i) {
        const char c = text[i];
        if (quote) {
            // A doubled quote needs no case of its own: the first closes the literal and the
            // second opens it again.
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray closing bracket must not make the depth negative, or later commas and FROM
            // would be missed.
            if (depth > 0) --depth;
        } else if (depth == 0 && c == ' ' && strncasecmp(text + i + 1, "FROM", 4) == 0 &&
                   text[i + 5] == ' ') {
            break;
        } else if (depth == 0 && c == ',') {
            count = std::min(count + 1, kMaxOutCols);
        } else if (c == '*' && text[i - 1] == '.') {
            // The number of columns behind "T.*" cannot be told from the text, so the maximum is
            // answered whatever else the list holds.
            return kMaxOutCols;
        }
    }
    return count;
}

int skipBlanks(const char* text, int length, int at) {
    while (at < length && text[at] == ' ') ++at;
    return at;
}

void classify(Stm* stm, char* text, int length) {
    bool dynamic = false;
    // Unlike SELECT and BEGIN, this prefix is matched in capitals only.
    if (length >= 8 && memcmp(text, "DYNAMIC ", 8) == 0) {
        dynamic = true;
        const int at = skipBlanks(text, length, 8);
        int end = at;
        while (end < length && text[end] != ' ') ++end;
        const int word = end - at;
        // Moves the word after DYNAMIC to the front and blanks the gap, so the length stays the
        // same. "DYNAMIC SELECT A FROM T" has its word at 8 to 14; it becomes SELECT, nine blanks
        // and "A FROM T". Words over eight characters overlap their target, hence memmove.
        memmove(text, text + at, size_t(word));
        memset(text + word, ' ', size_t(end - word));
        stm->full.nFuncType = 6;
    }
    if (startsWithNoCase(text, length, "SELECT")) {
        int at = skipBlanks(text, length, 6);
        // The star is blanked in the buffer itself, so "SELECT * FROM T" and "SELECT FROM T" both
        // go on as type 1, with nOutCols left at 0.
        if (at < length && text[at] == '*') text[at] = ' ';
        at = skipBlanks(text, length, at);
        if (length - at >= 5 && strncasecmp(text + at, "FROM", 4) == 0 && text[at + 4] == ' ') {
            stm->full.nFuncType = dynamic ? 4 : 1;
        } else {
            stm->full.nOutCols = int16_t(countColumns(text, length));
            stm->full.nFuncType = dynamic ? 5 : 2;
            zemoTraceAt(9, "qgStmFull: nOutputCols %d\n", stm->full.nOutCols);
        }
    } else if (length >= 6 && strncasecmp(text, "BEGIN", 5) == 0 && text[5] == ' ') {
        stm->full.nFuncType = dynamic ? 7 : 3;
    }
}

}  // namespace

// ---- making statements -----------------------------------------------------------------

SmartQ* qgStmGetQ(FIB* fib) {
    SmartQ* q = qgFibGetQ(fib, FIBQ_STM);
    // The first statement of a FIB creates its queue and stores it there; qgStmProc then answers
    // the queue's messages.
    if (!q && fib) {
        q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgStmProc, fib, 0, 0, 0}));
        qgFibDefQ(fib, FIBQ_STM, q);
    }
    return q;
}

Stm* qgStmAlloc(const Stm* templ) {
    // Declared outside the frame so that the handler can tell whether an item was already made.
    SmartQItem* item = nullptr;
    return zemoProtect(
        [&]() -> Stm* {
            FIB* fib = zemoNotNull(qgStmFib(templ));
            SmartQ* q = qgStmGetQ(fib);
            if (SmartQItem* found = SmartQ_Find(q, nullptr, const_cast<Stm*>(templ))) {
                return static_cast<Stm*>(SmartQ_ItemData(found));
            }
            item = SmartQ_ItemCreate(q, sizeof(Stm));
            auto* stm = static_cast<Stm*>(SmartQ_ItemData(item));
            memcpy(stm, templ, sizeof(Stm));
            return stm;
        },
        [&](int32_t) -> Stm* {
            if (item) {
                // The copy must not free what still belongs to the template.
                memset(SmartQ_ItemData(item), 0, sizeof(Stm));
                SmartQ_ItemDelete(&item);
            }
            zemoTraceAt(9, "qgStmAlloc: XCPT_RAISE\n");
            ZemoXcptRaise();
            return nullptr;
        });
}

Stm* qgStmStd(FInst* finst, int32_t mode) {
    Stm t{};
    t.kind = STM_STANDARD;
    t.std.fMode = mode;
    t.std.pFInst = finst;
    return qgStmAlloc(&t);
}

// A new node takes over expCb and frees it when its item is deleted. If an equal statement exists,
// that one is returned and the given expCb is neither stored nor freed here.
Stm* qgStmExt(Stm* base, ExpCb* expCb) {
    Stm t{};
    t.kind = STM_EXTCOND;
    t.ext.pBase = base;
    t.ext.pExpCb = expCb;
    return qgStmAlloc(&t);
}

// Replaces each entry of stms by the join node around it. The entries change only after the whole
// chain is found or built, so on a failure the caller still holds its own statements.
int32_t qgStmJoin(Stm** stms, int n) {
    if (n < 1) return 0;
    Stm* built[64] = {};
    SmartQItem* items[64] = {};
    int made = 0;
    return zemoProtect(
        [&]() -> int32_t {
            if (n > 64) ZemoXcptThrow(QGRC_FAIL);
            const StmJoinKey key{n, stms};
            // Each join node lies in the queue of its child's FIB, so an existing chain can be
            // found by its head in the first statement's queue.
            SmartQ* first = qgStmGetQ(zemoNotNull(qgStmFib(stms[0])));
            auto* k = const_cast<StmJoinKey*>(&key);
            if (SmartQItem* found = SmartQ_Find(first, qgStmJnProc, k)) {
                Stm* node = static_cast<Stm*>(SmartQ_ItemData(found));
                for (int i = 0; i < n && node; ++i, node = node->join.pNext) stms[i] = node;
                return 0;
            }
            Stm* next = nullptr;
            // Built from the last to the first, so that each node's successor exists when it is
            // linked.
            for (int i = n - 1; i >= 0; --i) {
                SmartQ* q = qgStmGetQ(zemoNotNull(qgStmFib(stms[i])));
                items[made] = SmartQ_ItemCreate(q, sizeof(Stm));
                Stm* node = static_cast<Stm*>(SmartQ_ItemData(items[made]));
                ++made;
                node->kind = STM_JOIN;
                node->join.pNext = next;
                node->join.pChild = stms[i];
                if (next) next->join.pPrev = node;
                built[i] = node;
                next = node;
            }
            for (int i = 0; i < n; ++i) stms[i] = built[i];
            return 0;
        },
        [&](int32_t) -> int32_t {
            while (made > 0) SmartQ_ItemDelete(&items[--made]);
            // The nodes went newest first, which is from the head of the chain, and qgStmProc
            // unlinked each from its successor.
            return ZemoXcptRaise();
        });
}

// Takes over sqlBuf, which qgStmFree deletes. A missing or too short buffer still gives a
// statement, with no variables and type 0.
Stm* qgStmFull(SmartBuf* sqlBuf) {
    auto* stm = static_cast<Stm*>(ZemoAllocMem(sizeof(Stm)));
    memset(stm, 0, sizeof *stm);
    stm->kind = STM_FULLSQL;
    stm->full.pSqlBuf = sqlBuf;
    unsigned char* data = SmartBuf_Ptr(sqlBuf);
    const int32_t available = sqlBuf ? std::min(sqlBuf->dataEnd, sqlBuf->capacity) : 0;
    if (data && available >= kFullSqlTextAt) {
        stm->full.nVars = int16_t((data[0] << 8) | data[1]);
        const uint32_t word = (uint32_t(data[6]) << 24) | (uint32_t(data[7]) << 16) |
                              (uint32_t(data[8]) << 8) | data[9];
        // The top bit is masked off and the length cut to the bytes present: 0x80000010 means 16,
        // or 10 if only 10 bytes follow the header.
        const int64_t length = std::min<int64_t>(word & 0x7FFFFFFFu, available - kFullSqlTextAt);
        classify(stm, reinterpret_cast<char*>(data + kFullSqlTextAt), int(length));
    }
    zemoTraceAt(1, "<< qgStmFull: nVars %d, FuncType %s\n", stm->full.nVars,
                funcTypeName(stm->full.nFuncType));
    return stm;
}

void qgStmFree(Stm** stm) {
    if (!stm || !*stm) return;
    Stm* s = *stm;
    *stm = nullptr;
    // Queued nodes may be shared with other holders, so they are not deleted here. The range test
    // needs the three queued kinds to stay adjacent in the enum.
    if (s->kind >= STM_STANDARD && s->kind <= STM_JOIN) {
        SmartQ_ItemToBack(SmartQ_DataItem(s));
        return;
    }
    if (s->kind == STM_FULLSQL) SmartBuf_Delete(&s->full.pSqlBuf);
    ZemoFreeMem(&s);
}

int32_t qgStmProc(int32_t message, int16_t, void* data, void* lParam) {
    auto* stm = static_cast<Stm*>(data);
    if (message == SMARTQ_MSGCB_DELETEITEM) {
        if (stm->kind == STM_EXTCOND) {
            qgExpCbFree(&stm->ext.pExpCb);
        } else if (stm->kind == STM_JOIN) {
            // The nodes of a chain lie in different FIBs' queues, so one can be deleted while its
            // neighbours stay; they are joined around the gap.
            if (stm->join.pPrev) stm->join.pPrev->join.pNext = stm->join.pNext;
            if (stm->join.pNext) stm->join.pNext->join.pPrev = stm->join.pPrev;
        }
        return 0;
    }
    // A search wants 0 for a hit, while qgStmCmp answers 1 for equal.
    if (message == SMARTQ_MSGCB_SEARCH) return qgStmCmp(stm, static_cast<Stm*>(lParam)) ? 0 : 1;
    return 0;
}

int32_t qgStmJnProc(int32_t message, int16_t, void* data, void* lParam) {
    if (message != SMARTQ_MSGCB_SEARCH) return 0;
    const auto* stm = static_cast<const Stm*>(data);
    const auto* key = static_cast<const StmJoinKey*>(lParam);
    // Only the head of a chain may match; otherwise the tail of a longer join would pass for a
    // join of its own.
    if (!key || stm->kind != STM_JOIN || stm->join.pPrev) return 1;
    const Stm* node = stm;
    for (int i = 0; i < key->count; ++i, node = node->join.pNext) {
        if (!node || !qgStmCmp(node->join.pChild, key->stms[i])) return 1;
    }
    // A node left over means the chain is longer than the key: two statements sought against a
    // chain of three do not match.
    return node ? 1 : 0;
}

int qgStmCmp(const Stm* a, const Stm* b) {
    if (!same(a, b)) return 0;
    const Stm* x = target(a);
    const Stm* y = target(b);
    // The std fields are read only if both ends are standard statements; two equal pointers can
    // lead elsewhere.
    const bool bothStd = x && y && x->kind == STM_STANDARD && y->kind == STM_STANDARD;
    zemoTraceAt(9, "qgStmCmp: exit TRUE, fMode1 %d fMode2 %d pFInst1 %p pFInst2 %p\n",
                bothStd ? x->std.fMode : 0, bothStd ? y->std.fMode : 0,
                bothStd ? static_cast<const void*>(x->std.pFInst) : nullptr,
                bothStd ? static_cast<const void*>(y->std.pFInst) : nullptr);
    return 1;
}

// ---- accessors ---------------------------------------------------------------------------------

FIB* qgStmFib(const Stm* stm) {
    const FInst* f = finstOf(stm);
    return f ? f->pFib : nullptr;
}
SqlTab* qgStmSqlTab(const Stm* stm) { return qgFibSqlTab(qgStmFib(stm)); }
int16_t qgStmNKeys(const Stm* stm) {
    const FInst* f = finstOf(stm);
    return f ? f->nKeys : 0;
}
int16_t qgStmNRefs(const Stm* stm) {
    const FInst* f = finstOf(stm);
    return f ? f->nRefs : 0;
}
int32_t qgStmRecL(const Stm* stm) {
    const FInst* f = finstOf(stm);
    return f ? f->nRecLen : 0;
}
int32_t qgStmAutoSeqSize(const Stm* stm) {
    const FInst* f = finstOf(stm);
    return f ? f->nAutoSeq : 0;
}
const FInstRef* qgStmColRef(const Stm* stm, int16_t* n) {
    const FInst* f = finstOf(stm);
    if (!f) return nullptr;
    // Without an instance the function has already returned and *n is untouched, so callers should
    // test the pointer first.
    if (n) *n = f->nRefs;
    return f->ColRefs;
}

ExpCb* qgStmExpCbGet(const Stm* stm, int32_t kind) {
    for (int guard = 0; stm && guard < 1 << 16; ++guard) {
        if (stm->kind == STM_EXTCOND) {
            // The outermost condition of the kind wins; one nearer the base is not reached.
            if (qgExpCbStmType(stm->ext.pExpCb) == kind) return stm->ext.pExpCb;
            stm = stm->ext.pBase;
        } else if (stm->kind == STM_JOIN) {
            stm = stm->join.pChild;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

int qgStmIsJoin(const Stm* stm) { return stm && stm->kind == STM_JOIN; }
int qgStmIsFSql(const Stm* stm) { return stm && stm->kind == STM_FULLSQL; }
Stm* qgStmNext(const Stm* stm) { return qgStmIsJoin(stm) ? stm->join.pNext : nullptr; }
Stm* qgStmPrev(const Stm* stm) { return qgStmIsJoin(stm) ? stm->join.pPrev : nullptr; }
Stm* qgStmLast(Stm* stm) {
    if (!qgStmIsJoin(stm)) return stm;
    while (stm->join.pNext) stm = stm->join.pNext;
    return stm;
}
int16_t qgStmJnCount(const Stm* stm) {
    if (!qgStmIsJoin(stm)) return 0;
    int16_t n = 0;
    // Counts from this node to the end, so only the head gives the size of the whole join.
    for (; stm; stm = stm->join.pNext) ++n;
    return n;
}
int16_t qgStmJnId(const Stm* stm) {
    if (!qgStmIsJoin(stm)) return 0;
    int16_t n = 0;
    // A zero-based position: the third node answers 2. The head answers 0, as does a statement
    // that is no join.
    for (stm = stm->join.pPrev; stm; stm = stm->join.pPrev) ++n;
    return n;
}

uint16_t qgStmSrchCol(const Stm* stm, const char* name) {
    const SqlTab* tab = qgStmSqlTab(stm);
    if (!tab || !name) return 0xFFFF;
    for (uint64_t i = 0; i < tab->nCols; ++i) {
        if (strcmp(tab->cols[i].name, name) == 0) return uint16_t(i);
    }
    return 0xFFFF;
}

// Searches from the given node onward, not from the head, and answers the join node rather than
// its child. A statement that is no join is tested once.
Stm* qgStmSrchTab(Stm* stm, const char* name) {
    for (; stm && name; stm = qgStmNext(stm)) {
        const SqlTab* tab = qgStmSqlTab(stm);
        if (tab && strcmp(tab->defName, name) == 0) return stm;
        if (!qgStmIsJoin(stm)) return nullptr;
    }
    return nullptr;
}
