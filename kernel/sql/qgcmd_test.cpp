// Commands over the fake driver's connections: the cache per file info block (one Parse for
// reads that differ only in their key values, every execution parsed without the statement
// cache), commands in use, linking of positioned writes to their lock read, fetch order, failing
// executions, the unlink message at the cursor limit, BLOB moves and the TIB with the deletions
// that must leave it without dangling pointers.
#include "kernel/sql/qgcmd.h"

#include <string.h>

#include <string>
#include <vector>

#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/funcq.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// A match at position 0 tests only the start of the line. The prefix is cut off, so "Parse " with
// its blank yields the bare statement text, and "ExecFetch " yields the bound key values, both in
// call order.
Lines fakeLines(const std::string& prefix) {
    Lines out;
    for (const std::string& l : fakeSqlCalls()) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    }
    return out;
}
int count(const std::string& prefix) { return int(fakeLines(prefix).size()); }
// The whole line is compared, unlike in count, so a longer entry that merely begins with "Reset"
// does not add to the number.
int resets() {
    int n = 0;
    for (const std::string& l : fakeSqlCalls()) n += l == "Reset";
    return n;
}

// The extra properties follow the SALES ones, so a test can change one driver setting and still
// have its database configured.
std::string sales(const std::string& more) {
    return kSalesDatabase + more;
}

// A request on ORD as a file entry point builds it: its own record buffer and key buffer.
struct Request {
    // The prepared block refers to the buffers of this same object, and an execution writes its
    // row into record. A Request must therefore stay where it was built for as long as a command
    // runs with its prm.
    PRM prm{};
    unsigned char record[32] = {};
    int16_t ind[8] = {};
    unsigned char key[16] = {};
    // A null k leaves the keys unprepared, whereas "" prepares them with length 0, which is how
    // the tests ask for a read without key values.
    Request(DbApi* h, int16_t type, Stm* stm, uint32_t access, const char* k = nullptr) {
        qgPrmInit(&prm, type, access, stm, h);
        qgPrmPreRefs(&prm, record, ind);
        if (k) setKey(k);
    }
    // The buffer is cleared first so that a shorter key leaves no bytes of the previous one
    // behind. The key must fit in 16 bytes. Its length goes along: "A010001" has 7 bytes and fills
    // K1 (3) and K2 (4).
    void setKey(const char* k) {
        memset(key, 0, sizeof key);
        memcpy(key, k, strlen(k));
        qgPrmPreKeys(&prm, key, int16_t(strlen(k)));
    }
    // 17 is the packed width of an ORD row: 3 for K1, 4 for K2 and 5 each for C3 and C4. Short
    // values are padded with blanks, so "red" and "one" come back as "red  one  ".
    std::string row() const { return std::string(reinterpret_cast<const char*>(record), 17); }
};

// ORD's rows by exact key.
void scriptOrdRows() {
    // The script finds a row by the bound values joined with a bar, so the key buffer "A010001" is
    // looked up as "A01|0001". A read that binds no keys matches neither entry.
    fakeSqlScript().rowsFor["A01|0001"] = {{"A01", "0001", "red", "one"}};
    fakeSqlScript().rowsFor["A01|0002"] = {{"A01", "0002", "blue", "two"}};
}

// Runs a body that must not throw and hands on its answer. If it does throw, the expectation fails
// but the test goes on with a zero or null result, so pointers that are used afterwards need their
// own assertion. The body must return a value; calls without one go through statusOf directly.
template <class F>
auto ok(F body) {
    decltype(body()) result{};
    EXPECT_EQ(statusOf([&] { result = body(); }), 0);
    return result;
}

class QgCmdTest : public SqlConnectionTest {};

TEST_F(QgCmdTest, KeyedReadsWithOtherKeyValuesShareOneParsedCommand) {
    withConnection([](DbApi* h) {
        scriptOrdRows();
        Stm* ord = ordStatement();
        Request r(h, PRM_SELECT, ord, FACCESS_ONE, "A010001");
        CmdCB* cmd = ok([&] { return qgCmdAlloc(&r.prm); });
        ASSERT_NE(cmd, nullptr);
        EXPECT_STREQ(r.prm.cTabName, "ORD");
        // Compared for equality rather than by mask: a fresh command is in use and nothing else,
        // with no text, no bindings and no execution yet.
        EXPECT_EQ(cmd->nCmdStat, CMDSTAT_LOCK);
        EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
        EXPECT_EQ(r.row(), "A010001red  one  ");
        EXPECT_EQ(cmd->nCmdStat & 0x1F, 0x1F);
        DbCmd* driver = cmd->hCmd;
        ASSERT_NE(driver, nullptr);
        // The link runs both ways: the command holds hCmd, and the driver command names the
        // command as its owner.
        EXPECT_EQ(driver->owner, cmd);

        // The same read with another key: the values are bound again, the text is kept.
        r.setKey("A010002");
        // The answer is a mask whose set bits survive the new parameters, which is why its
        // complement is tested. A bit missing from it marks a step that the next execution must
        // repeat; here that is the binding but not the parsing.
        const int32_t kept = qgCmdSetPrm(cmd, &r.prm);
        EXPECT_EQ(~kept & CMDSTAT_PARSED, 0) << "no new text";
        EXPECT_NE(~kept & CMDSTAT_VARS, 0) << "the keys bind again";
        EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
        EXPECT_EQ(r.row(), "A010002blue two  ");
        EXPECT_EQ(cmd->hCmd, driver);
        // One Parse entry after two executions is the proof of sharing. The text holds only
        // placeholders, so the key values cannot make two reads differ.
        EXPECT_EQ(fakeLines("Parse "),
                  Lines{"SELECT K1,K2,C3,C4 FROM ORD WHERE K1=:K00000 AND K2=:K00001"});
        EXPECT_EQ(fakeLines("ExecFetch "), (Lines{"A01|0001", "A01|0002"}));

        // A free command with an equal header is found again, promoted; one in use is not.
        cmd->nCmdStat &= ~CMDSTAT_LOCK;
        Request again(h, PRM_SELECT, ord, FACCESS_ONE, "A010001");
        CmdCB* found = ok([&] { return qgCmdAlloc(&again.prm); });
        EXPECT_EQ(found, cmd);
        // Being found moves the command to the head of the queue, so the queue order follows
        // recent use.
        EXPECT_EQ(SmartQ_ItemData(SmartQ_First(qgFibGetQ(qgStmFib(ord), FIBQ_CMD))), cmd);
        EXPECT_EQ(ok([&] { return qgCmdExec(found); }), 1);
        EXPECT_EQ(again.row(), "A010001red  one  ");
        EXPECT_EQ(count("Parse "), 1);
        // The read left its command in use after executing, so the equal header does not help: a
        // second command is made and the queue grows to 2.
        CmdCB* second = ok([&] { return qgCmdAlloc(&again.prm); });
        EXPECT_NE(second, cmd) << "a command in use is not found";
        EXPECT_EQ(SmartQ_Count(qgFibGetQ(qgStmFib(ord), FIBQ_CMD)), 2);
    });
}

// Every allocation that qgCmdAlloc makes can fail: the status comes back and no command is
// left in the queue (the fixture checks that nothing stays allocated).
TEST_F(QgCmdTest, AFailingAllocationLeavesNoCommand) {
    const std::string trace = withConnection([&](DbApi* h) {
        Stm* ord = ordStatement();
        FIB* fib = qgStmFib(ord);
        Request r(h, PRM_SELECT, ord, FACCESS_ONE, "A010001");
        int failures = 0;
        // Pass n lets the n-th allocation fail. If the call makes k allocations, passes 1 to k
        // each break a different one and pass k + 1 runs through, which ends the loop without k
        // having to be known.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            memory.failAt(n);
            CmdCB* cmd = nullptr;
            const int32_t status = statusOf([&] { cmd = qgCmdAlloc(&r.prm); });
            // The injected failure was never reached, so this attempt had all its memory. This is
            // the only way out of the loop.
            if (!memory.failed()) {
                // Past the last allocation: the command is made.
                EXPECT_EQ(status, 0);
                qgCmdFree(&cmd);
                break;
            }
            ++failures;
            EXPECT_NE(status, 0);
            EXPECT_EQ(SmartQ_Count(qgFibGetQ(fib, FIBQ_CMD)), 0);
        }
        // Guards against a test that passes without having broken anything, or only the very first
        // allocation.
        EXPECT_GT(failures, 1);
        // Switches the injection off before the connection is taken down, so that no later
        // allocation is hit.
        memory.failAt(0);
    });
    EXPECT_NE(trace.find("qgCmdAlloc XCPT_CATCH"), std::string::npos);
}

TEST_F(QgCmdTest, WithoutTheStatementCacheEveryExecutionParses) {
    withConnection(
        [](DbApi* h) {
            scriptOrdRows();
            Stm* ord = ordStatement();
            Request r(h, PRM_SELECT, ord, FACCESS_ONE, "A010001");
            CmdCB* cmd = ok([&] { return qgCmdAlloc(&r.prm); });
            // The setting is noted on the command when it is allocated, not looked for at each
            // execution by this test.
            EXPECT_EQ(cmd->nCmdStat, CMDSTAT_LOCK | CMDSTAT_NOCACHE);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
            cmd->nCmdStat &= ~CMDSTAT_LOCK;
            // Switching the statement cache off does not switch off the command cache: the freed
            // command is found again. Only its text is sent anew, which makes three Parse entries
            // with the two executions above.
            EXPECT_EQ(ok([&] { return qgCmdAlloc(&r.prm); }), cmd);
            EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
            EXPECT_EQ(count("Parse "), 3);
            EXPECT_EQ(r.row(), "A010001red  one  ");
        },
        sales("kalvo.virtualMachine.database.driver.general.enableStatementCache=false\n"));
}

TEST_F(QgCmdTest, FetchFollowsAnExecutionAndReadsOnUntilTheEnd) {
    const std::string trace = withConnection([](DbApi* h) {
        fakeSqlScript().rows = {{"A01", "0001", "a", "b"}, {"A02", "0001", "c", "d"}};
        Request r(h, PRM_SELECT, ordStatement(), FACCESS_FIRST, "");
        CmdCB* cmd = ok([&] { return qgCmdAlloc(&r.prm); });
        // A fetch needs an open execution before it. The refusal is a thrown status and leaves the
        // command usable, as the next line shows.
        EXPECT_EQ(statusOf([&] { qgCmdFetch(cmd); }), QGRC_FETCHSEQ);
        EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
        // The execution already delivered the first of the two rows, so this fetch brings A02 and
        // the one after it answers 0 for the end.
        EXPECT_EQ(ok([&] { return qgCmdFetch(cmd); }), 1);
        EXPECT_EQ(r.row().substr(0, 7), "A020001");
        EXPECT_EQ(ok([&] { return qgCmdFetch(cmd); }), 0);
        // A reset closes the cursor; the command keeps its text and its executed bit.
        qgCmdReset(cmd);
        EXPECT_NE(cmd->nCmdStat & CMDSTAT_EXEC, 0);
        EXPECT_NE(cmd->nCmdStat & CMDSTAT_PARSED, 0);
        EXPECT_NE(cmd->nCmdStat & CMDSTAT_LOCK, 0);
        EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
        EXPECT_EQ(count("Parse "), 1);
        // A null command must be accepted without effect, so callers may reset a slot that was
        // never filled.
        qgCmdReset(nullptr);
    });
    EXPECT_NE(trace.find("qgCmdFetch Fetch Out Of Sequence"), std::string::npos);
}

TEST_F(QgCmdTest, AFailingWriteFreesItsCommandAndAFailingReadKeepsIt) {
    struct Case {
        const char* slot;
        int16_t type;
        bool inUseAfter;
    };
    // Each case breaks the driver call that its request type runs through: an insert goes through
    // Exec, a read through ExecFetch.
    for (const Case c : {Case{"Exec", PRM_INSERT, false}, Case{"ExecFetch", PRM_SELECT, true}}) {
        SCOPED_TRACE(c.slot);
        const std::string trace = withConnection([&](DbApi* h) {
            fakeSqlScript().throwOn[c.slot] = QGRC_DBERROR;
            Request r(h, c.type, ordStatement(), FACCESS_ONE, "A010001");
            CmdCB* cmd = ok([&] { return qgCmdAlloc(&r.prm); });
            EXPECT_EQ(statusOf([&] { qgCmdExec(cmd); }), QGRC_DBERROR);
            // The command is still read here after the failure. Freeing it after a write means
            // clearing its in-use bit, while the object itself stays in the cache for the next
            // request.
            EXPECT_EQ((cmd->nCmdStat & CMDSTAT_LOCK) != 0, c.inUseAfter);
            EXPECT_EQ(cmd->nCmdStat & CMDSTAT_EXEC, 0);
            EXPECT_EQ(resets(), 1) << "the cursor is closed";
        });
        EXPECT_NE(trace.find("qgCmdExec XCPT_CATCH"), std::string::npos);
        EXPECT_EQ(trace.find("clear CMDSTAT_LOCK") != std::string::npos, !c.inUseAfter);
    }
}

TEST_F(QgCmdTest, PositionedWritesAreLinkedToTheLockRead) {
    withConnection([](DbApi* h) {
        fakeSqlScript().rows = {{"A01", "0001", "a", "b"}};
        Stm* ord = ordStatement();
        // FACCESS_LOCK makes this the read that holds the cursor for the positioned writes. It
        // must have been executed before an update is run against it.
        Request lock(h, PRM_SELECT, ord, FACCESS_FIRST | FACCESS_LOCK, "");
        CmdCB* lockCmd = ok([&] { return qgCmdAlloc(&lock.prm); });
        EXPECT_EQ(ok([&] { return qgCmdExec(lockCmd); }), 1);

        Request upd(h, PRM_UPDATE, ord, 0, "A010001");
        // The answer grows with each run of the update: 1 here, 2 for the repeat and 3 for the
        // unlinked run at the end. The shift between them does not add to it.
        EXPECT_EQ(ok([&] { return qgCmdExecDirect(&upd.prm, lockCmd); }), 1);
        CmdCB* updCmd = lockCmd->pLinked;
        ASSERT_NE(updCmd, nullptr);
        // The link is mutual, so either command leads to the other, and breaking it has to clear
        // both sides.
        EXPECT_EQ(updCmd->pLinked, lockCmd);
        EXPECT_NE(updCmd->nCmdStat & CMDSTAT_LOCK, 0) << "a linked update stays in use";
        // The next update on the same cursor takes the same command and keeps its text.
        EXPECT_EQ(ok([&] { return qgCmdExecDirect(&upd.prm, lockCmd); }), 2);
        EXPECT_EQ(lockCmd->pLinked, updCmd);
        EXPECT_EQ(fakeLines("Parse UPDATE").size(), 1u);

        // A shift on the lock read is linked in its place and freed after it ran.
        Request shift(h, PRM_SHIFT, ord, 0, "A010001");
        qgPrmPreShift(&shift.prm, 1, 1, 4, 1);
        ASSERT_EQ(statusOf([&] { qgCmdExecDirect(&shift.prm, lockCmd); }), 0);
        CmdCB* shiftCmd = lockCmd->pLinked;
        ASSERT_NE(shiftCmd, nullptr);
        EXPECT_NE(shiftCmd, updCmd);
        EXPECT_EQ(shiftCmd->pLinked, lockCmd);
        // A lock read has room for one linked command. The displaced update loses its link
        // together with its in-use bit; if it kept the bit, later allocations would pass it over.
        EXPECT_EQ(updCmd->pLinked, nullptr);
        EXPECT_EQ(updCmd->nCmdStat & CMDSTAT_LOCK, 0);
        EXPECT_EQ(shiftCmd->nCmdStat & CMDSTAT_LOCK, 0);

        // Freeing the linked command unlinks the lock read and makes it parse again.
        qgCmdFree(&shiftCmd);
        EXPECT_EQ(shiftCmd, nullptr);
        EXPECT_EQ(lockCmd->pLinked, nullptr);
        EXPECT_EQ(lockCmd->nCmdStat & CMDSTAT_PARSED, 0);

        // Without a lock command an update runs unlinked and is free afterwards.
        Request plain(h, PRM_UPDATE, ord, 0, "A010001");
        // The in-use bits are cleared by hand, as a caller that is done with its commands would
        // do, so that the unlinked update can take updCmd from the cache.
        lockCmd->nCmdStat &= ~CMDSTAT_LOCK;
        updCmd->nCmdStat &= ~CMDSTAT_LOCK;
        EXPECT_EQ(ok([&] { return qgCmdExecDirect(&plain.prm, nullptr); }), 3);
        EXPECT_EQ(updCmd->pLinked, nullptr);
        EXPECT_EQ(updCmd->nCmdStat & CMDSTAT_LOCK, 0);
    });
}

TEST_F(QgCmdTest, TheUnlinkMessageRefusesACommandInUseUnlessForced) {
    const std::string trace = withConnection(
        [](DbApi* h) {
            scriptOrdRows();
            Stm* ord = ordStatement();
            Request first(h, PRM_SELECT, ord, FACCESS_ONE, "A010001");
            CmdCB* a = ok([&] { return qgCmdAlloc(&first.prm); });
            EXPECT_EQ(ok([&] { return qgCmdExec(a); }), 1);
            DbCmd* driver = a->hCmd;

            // At the limit of one cursor a second command cannot take the driver command of
            // one in use.
            Request other(h, PRM_SELECT, ord, FACCESS_FIRST, "");
            // Allocating succeeds even at the limit, because a command asks for its driver command
            // only when it is executed. The shortage therefore shows in qgCmdExec.
            CmdCB* b = ok([&] { return qgCmdAlloc(&other.prm); });
            EXPECT_EQ(statusOf([&] { qgCmdExec(b); }), QGRC_NOCURSORS);
            EXPECT_EQ(a->hCmd, driver);
            // The last argument 0 asks without force. The owner refuses, the refusal arrives as
            // QGRC_UNLINK, and the link checked below must be untouched.
            EXPECT_EQ(statusOf([&] { SmartQ_ItemUnlink(SmartQ_DataItem(driver), 0); }),
                      QGRC_UNLINK);
            EXPECT_EQ(SmartQ_DataItem(driver)->link, SmartQ_DataItem(a));

            // Once free, it lets the driver command go: the same object serves the other.
            a->nCmdStat &= ~CMDSTAT_LOCK;
            // Sets the bit regardless of what the refused execution left behind, so that b is
            // certain to be in use for the unlink checks that follow.
            b->nCmdStat |= CMDSTAT_LOCK;
            // Success with 0 rows: the read binds no keys, and rows are scripted for exact keys
            // only.
            EXPECT_EQ(ok([&] { return qgCmdExec(b); }), 0);
            EXPECT_EQ(b->hCmd, driver);
            EXPECT_EQ(a->hCmd, nullptr);
            // Losing the driver command clears the whole status. The parsed text belonged to that
            // driver command, so a bit left standing would make the next execution skip a Parse it
            // needs.
            EXPECT_EQ(a->nCmdStat, 0);
            EXPECT_EQ(driver->owner, b);

            // Forced, a command in use drops its driver command.
            EXPECT_EQ(qgCmdProc(SMARTQ_MSGCB_UNLINK, 0, b, nullptr), -1);
            EXPECT_EQ(b->hCmd, driver);
            EXPECT_EQ(qgCmdProc(SMARTQ_MSGCB_UNLINK, 1, b, nullptr), 0);
            EXPECT_EQ(b->hCmd, nullptr);
            EXPECT_EQ(b->nCmdStat & 0x3F, 0);
            EXPECT_EQ(driver->owner, nullptr);

            // The first read starts again with a driver command of its own and parses anew.
            a->nCmdStat |= CMDSTAT_LOCK;
            // The reset empties the call log and the script alike, so the rows are scripted again
            // and the Parse count below covers this execution alone.
            fakeSqlReset();
            scriptOrdRows();
            EXPECT_EQ(ok([&] { return qgCmdExec(a); }), 1);
            EXPECT_EQ(count("Parse "), 1);
            EXPECT_EQ(first.row(), "A010001red  one  ");
        },
        "kalvo.virtualMachine.database.driver.general.cursors=1\n"
        "kalvo.virtualMachine.database.logical[0].name=SALES\n"
        "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n"
        "kalvo.virtualMachine.database.logical[0].connection=u/p@h:1/d\n");
    EXPECT_NE(trace.find("qgCmdProc - Abort"), std::string::npos);
    EXPECT_NE(trace.find("qgCmdProc - INIT"), std::string::npos);
}

// A full-function statement of `text` without host variables.
Stm* fullStatement(const std::string& text) {
    SmartBuf* sql = SmartBuf_Create(64, 10, 0);
    // The writing order is the layout that qgStmFull reads: three shorts, the text length as a
    // long, then the bytes. The length leaves out the terminator. The buffer is not freed here or
    // by the test, which frees only the statement.
    SmartBuf_PutShort(sql, 0);
    SmartBuf_PutShort(sql, 0);
    SmartBuf_PutShort(sql, 0);
    SmartBuf_PutLong(sql, uint32_t(text.size()));
    SmartBuf_PutBytes(sql, text.data(), int32_t(text.size()));
    SmartBuf_Terminate(sql);
    return qgStmFull(sql);
}

// The statement's own text, as the full-function builder writes it.
void fullText(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    // The builder may be called outside the parse pass as well, and must add text only within it.
    // The text is the same in both cases, so the differing Parse counts come from the statement
    // and not from what is written here.
    if (qgSqlIsParseStm(ctx)) qgSqlText(ctx, "UPDATE CUST SET A = 1");
}

TEST_F(QgCmdTest, FullFunctionCommandsLiveInTheFunctionsQueueAndDynamicOnesParseEachTime) {
    struct Case {
        const char* text;
        int parses;
    };
    for (const Case c : {Case{"UPDATE CUST SET A = 1", 1}, Case{"DYNAMIC UPDATE CUST SET A = 1", 2}}) {
        SCOPED_TRACE(c.text);
        withConnection([&](DbApi* h) {
            // The fake class's own builder is replaced before the first execution, since that is
            // when the text is asked for.
            zemoSetSlot<DBAPI_SqlFSql>(fakeSqlApiClass(), fullText);
            Stm* full = fullStatement(c.text);
            PRM prm;
            qgPrmInit(&prm, PRM_FSQL, 0, full, h);
            qgPrmPreFSql(&prm, full);
            CmdCB* cmd = ok([&] { return qgCmdAlloc(&prm); });
            // Both the command and its parameter block are filed with the running function, not
            // with a file info block, so they live only as long as the function does.
            EXPECT_EQ(SmartQ_Count(qgFuncGetQ(FUNCQ_CMD)), 1);
            EXPECT_EQ(SmartQ_Count(qgFuncGetQ(FUNCQ_PRM)), 1);
            for (int i = 1; i <= 2; ++i) EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), i);
            EXPECT_EQ(count("Parse "), c.parses);
            EXPECT_EQ(count("RestoreFetchData"), 2) << "a result restores the fetched data";
            // The function's end frees its commands' driver commands.
            EXPECT_EQ(SmartQ_Count(h->cmdQ), 1);
            // Ending the function removes the queue that held cmd, so cmd must not be used from
            // here on. The statement that the command was built from is freed last.
            qgFuncQuit();
            EXPECT_EQ(SmartQ_Count(h->cmdQ), 0);
            EXPECT_EQ(qgFuncGetQ(FUNCQ_CMD), nullptr);
            qgStmFree(&full);
        });
    }
}

// ORD with a BLOB column B.
Stm* ordWithBlob() {
    Stm* stm = file("ORDBLOB", "ORD", {{"K1", 3}, {"B", 8}}, 1);
    // The array counts from 0 while the BLOB calls name fields from 1, so cols[1] is the same
    // column B that the test moves as field 2.
    qgStmSqlTab(stm)->cols[1].type = SQLTYPE_BLOB;
    return stm;
}

TEST_F(QgCmdTest, BlobMovesAnswerTheirLengthsAndCloseRewinds) {
    const std::string trace = withConnection([](DbApi* h) {
        fakeSqlScript().blob = "picture";
        Stm* stm = ordWithBlob();
        Request r(h, PRM_SELECT, stm, FACCESS_ONE, "A01");
        CmdCB* cmd = ok([&] { return qgCmdAlloc(&r.prm); });
        ASSERT_EQ(statusOf([&] { qgCmdExec(cmd); }), 0);
        char buf[16] = {};
        // The buffer length limits the move: 4 of the 7 scripted bytes arrive, and the answer is
        // the number moved.
        EXPECT_EQ(ok([&] { return qgCmdReadBlob(cmd, stm, 2, buf, 4); }), 4);
        EXPECT_EQ(std::string(buf, 4), "pict");
        EXPECT_EQ(ok([&] { return qgCmdWriteBlob(cmd, stm, 2, "abc", 3); }), 3);
        ASSERT_EQ(statusOf([&] { qgCmdCloseBlob(cmd, stm, 2); }), 0);
        // The single seek comes from the close, so neither the read nor the write moved the
        // position explicitly. Only the end of the line is compared, which is the target position
        // 0.
        const Lines seeks = fakeLines("SeekBlob ");
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].substr(seeks[0].size() - 2), " 0");
        fakeSqlScript().throwOn["ReadBlob"] = QGRC_DBERROR;
        EXPECT_EQ(statusOf([&] { qgCmdReadBlob(cmd, stm, 2, buf, 4); }), QGRC_DBERROR);
    });
    EXPECT_NE(trace.find(">> qgCmdReadBlob: fieldId 2, buflen 4"), std::string::npos);
    EXPECT_NE(trace.find("qgCmdReadBlob XCPT_CATCH"), std::string::npos);
    EXPECT_NE(trace.find("<< qgCmdWriteBlob: length 3"), std::string::npos);
}

TEST_F(QgCmdTest, ATibClosesItsCommandsOnceAndLeavesThemCached) {
    withConnection([](DbApi* h) {
        scriptOrdRows();
        Stm* ord = ordStatement();
        FInst* finst = ord->std.pFInst;
        TIB* tib = ok([&] { return qgTibAlloc(finst, h->dbCb, nullptr); });
        ASSERT_NE(tib, nullptr);
        EXPECT_EQ(tib->hDB, h);
        EXPECT_EQ(tib->pStm, qgStmStd(finst, 0));
        EXPECT_EQ(qgStmFib(ord)->nDb, h->dbCb->nDb);
        EXPECT_EQ(tib->nRefInd, 0);
        for (int i = 0; i < finst->nRefs; ++i) EXPECT_EQ(tib->Ind[i], 0);

        Request r(h, PRM_SELECT, ord, FACCESS_ONE, "A010001");
        CmdCB* cmd = ok([&] { return qgCmdAlloc(&r.prm); });
        EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
        // The same command is put in two slots on purpose. Closing slot by slot without noticing
        // this would reset the cursor twice.
        tib->pRdCmd = cmd;
        tib->pFSQLCmd = cmd;
        // Empties the log so that the count below sees only the resets made by qgTibFree.
        fakeSqlReset();
        qgTibFree(&tib);
        EXPECT_EQ(tib, nullptr);
        EXPECT_EQ(resets(), 1) << "closed once";
        EXPECT_EQ(cmd->nCmdStat & CMDSTAT_LOCK, 0);
        // An equal request gets the same command back, which shows that freeing the TIB released
        // it without deleting it.
        EXPECT_EQ(ok([&] { return qgCmdAlloc(&r.prm); }), cmd);
        // tib is null by now, so this covers a pointer to null, and the next line covers a null
        // address. Both must do nothing.
        qgTibFree(&tib);
        qgTibFree(nullptr);
    });
}

TEST_F(QgCmdTest, DeletingTheFibOrTheConnectionUnderAnOpenTibLeavesNullSlots) {
    for (const bool connection : {false, true}) {
        SCOPED_TRACE(connection ? "connection" : "FIB");
        withConnection([&](DbApi* h) {
            scriptOrdRows();
            // A connection of its own on a database of its own, to delete.
            DbCb db{};
            db.nDb = 5;
            const DbApiCreateArgs args{&db};
            // Kept as a void pointer because ZemoObjDelete takes its address and clears it. The
            // cleanup at the end relies on that to tell whether the connection is already gone.
            void* own = ZemoObjCreate(nullptr, fakeSqlApiClass(), &args);
            ASSERT_NE(own, nullptr);
            auto* hOwn = static_cast<DbApi*>(own);
            // Must come before qgTibAlloc, which takes the TIB's connection from this control
            // block.
            db.hDB = hOwn;
            Stm* ord = ordStatement();
            TIB* tib = ok([&] { return qgTibAlloc(ord->std.pFInst, &db, nullptr); });
            Request r(hOwn, PRM_SELECT, ord, FACCESS_ONE, "A010001");
            CmdCB* cmd = ok([&] { return qgCmdAlloc(&r.prm); });
            EXPECT_EQ(ok([&] { return qgCmdExec(cmd); }), 1);
            // This command is allocated but never executed, so the deletions meet one command with
            // an open cursor and one without.
            Request lock(hOwn, PRM_SELECT, ord, FACCESS_FIRST | FACCESS_LOCK, "");
            CmdCB* lockCmd = ok([&] { return qgCmdAlloc(&lock.prm); });
            tib->pRdCmd = cmd;
            tib->pLckRdCmd = lockCmd;
            // Deleting the connection must clear the TIB's connection pointer as well as its
            // command slots. Resetting the file info block removes only the commands, and the
            // connection stays valid.
            if (connection) {
                ZemoObjDelete(&own);
                EXPECT_EQ(tib->hDB, nullptr);
            } else {
                qgFibReset(qgStmFib(ord));
                EXPECT_EQ(tib->hDB, hOwn);
            }
            EXPECT_EQ(tib->pRdCmd, nullptr);
            EXPECT_EQ(tib->pLckRdCmd, nullptr);
            // The TIB is freed after its commands have gone, so this also runs the free over empty
            // slots.
            qgTibFree(&tib);
            if (own) ZemoObjDelete(&own);
            (void)h;
        });
    }
}

}  // namespace
}  // namespace kalvo::test
