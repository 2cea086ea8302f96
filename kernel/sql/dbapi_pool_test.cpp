// The base objects of the fake driver's connections: the command pool within the cursor limit
// (refusing and releasing owners, the growing limit), descriptor arrays growing, the key-maker
// dispatch's types, a connection's deletion and a failing direct execution.
#include <string>
#include <vector>

#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/table.h"

namespace kalvo::test {
namespace {

constexpr char kCursors[] = "kalvo.virtualMachine.database.driver.general.cursors=";

// Configuration with the cursor setting under test and one logical database, number 0.
std::string sales(const std::string& cursors) {
    return std::string(kCursors) + cursors + "\n" +
           "kalvo.virtualMachine.database.logical[0].name=SALES\n"
           "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n"
           "kalvo.virtualMachine.database.logical[0].connection=u/p@h:1/d\n";
}

// Owners of commands: an owner refuses to let its command go while `holds` is set.
struct Owner {
    bool holds;
};
// A nonzero answer refuses the unlinking. `holds` is read at the moment of asking, so a test can
// change an owner's mind between two allocations.
int32_t ownerProc(int32_t message, int16_t, void* data, void*) {
    if (message == SMARTQ_MSGCB_UNLINK) return static_cast<Owner*>(data)->holds ? 1 : 0;
    return 0;
}

class Owners {
  public:
    Owners() : q_(SmartQ_Create(SmartQCreateArgs{ownerProc, nullptr, 0, 0, 0})) {}
    ~Owners() { SmartQ_Delete(&q_); }
    // A new owner holding `cmd`.
    Owner* own(DbCmd* cmd, bool holds) {
        SmartQItem* item = SmartQ_ItemCreate(q_, sizeof(Owner));
        auto* owner = static_cast<Owner*>(SmartQ_ItemData(item));
        owner->holds = holds;
        // Sets the link of the command's item, which dbApiAllocCmd looks at before it reuses a
        // command.
        SmartQ_ItemLink(SmartQ_DataItem(cmd), item);
        return owner;
    }

  private:
    SmartQ* q_;
};

class DbApiPoolTest : public SqlConnectionTest {
protected:
    std::string withCursors(const std::string& cursors, const std::function<void(DbApi*)>& body) {
        return withConnection(body, sales(cursors));
    }
};

// Turns a thrown status into a value: on failure the result is null and the status goes to
// `status` if one is wanted.
DbCmd* command(DbApi* h, int32_t* status = nullptr) {
    DbCmd* cmd = nullptr;
    const int32_t rc = statusOf([&] { cmd = dbApiCmd(h); });
    if (status) *status = rc;
    return cmd;
}

TEST_F(DbApiPoolTest, AFixedLimitReusesOnlyWhatItsOwnerReleases) {
    const std::string trace = withCursors("2", [](DbApi* h) {
        EXPECT_EQ(h->cmdQ->maxItems, 2);
        // The descriptor queue gets twice the cursor limit, 2 * 2.
        EXPECT_EQ(h->sqldaQ->maxItems, 4);
        Owners owners;
        DbCmd* first = command(h);
        DbCmd* second = command(h);
        ASSERT_NE(first, second);
        owners.own(first, true);
        Owner* last = owners.own(second, true);
        int32_t status = 0;
        EXPECT_EQ(command(h, &status), nullptr);
        EXPECT_EQ(status, QGRC_NOCURSORS);
        // The failed allocation must not leave an item behind or raise the fixed limit.
        EXPECT_EQ(SmartQ_Count(h->cmdQ), 2);
        // The most recently used one is let go: the same object, its statement empty.
        SmartBuf_PutStr(second->SqlStmtExecuted, "SELECT 1");
        SmartBuf_Terminate(second->SqlStmtExecuted);
        ASSERT_GT(SmartBuf_DataLen(second->SqlStmtExecuted), 0);
        last->holds = false;
        DbCmd* third = command(h, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(third, second);
        EXPECT_EQ(SmartBuf_DataLen(third->SqlStmtExecuted), 0);
        // The former owner's link is gone, so the command is free for a new owner.
        EXPECT_EQ(SmartQ_DataItem(third)->link, nullptr);
    });
    EXPECT_NE(trace.find("dbApiAllocCmd: --> Out of cursors"), std::string::npos);
    EXPECT_NE(trace.find("dbApiAllocCmd: Reuse"), std::string::npos);
}

TEST_F(DbApiPoolTest, AnAutomaticLimitReusesFirstThenGrows) {
    const std::string trace = withCursors("auto", [](DbApi* h) {
        EXPECT_EQ(h->cmdQ->maxItems, 1);
        Owners owners;
        DbCmd* first = command(h);
        // This owner agrees to let go, so the next request gets the same command and the limit
        // stays at 1. Only the refusing owner below makes it grow to 2.
        Owner* owner = owners.own(first, false);
        (void)owner;
        EXPECT_EQ(command(h), first) << "its owner let it go";
        owners.own(first, true);
        DbCmd* second = command(h);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, first);
        EXPECT_EQ(h->cmdQ->maxItems, 2);
    });
    EXPECT_NE(trace.find("Incremented SQL_CURSORS to 2"), std::string::npos);
}

// (An empty line in the file leaves the registered default, AUTO.)
TEST_F(DbApiPoolTest, OtherSettingsGiveTheDefaultLimit) {
    // One value for each way to be malformed: no leading digits, a number that is not positive,
    // and characters after the digits.
    for (const char* setting : {"x12", "0", "12a"}) {
        SCOPED_TRACE(setting);
        withCursors(setting, [](DbApi* h) { EXPECT_EQ(h->cmdQ->maxItems, 128); });
    }
}

TEST_F(DbApiPoolTest, DescriptorArraysGrowAndKeyTypesAreChecked) {
    withCursors("128", [](DbApi* h) {
        DbSqlda* sqlda = nullptr;
        ASSERT_EQ(statusOf([&] { sqlda = dbApiSqlda(h, 16); }), 0);
        EXPECT_EQ(sqlda->fParse, 1);
        EXPECT_EQ(dbApiSqldaSize(sqlda), 16);
        // Puts the array one short of its capacity of 16, so the very next column has to trigger
        // the expansion.
        sqlda->count = 15;
        fakeSqlReset();
        int16_t next = 0;
        ASSERT_EQ(statusOf([&] { next = dbAfxSqldaNextCol(sqlda); }), 0);
        EXPECT_EQ(next, 16);
        EXPECT_EQ(dbApiSqldaSize(sqlda), 32);
        // Exactly one call reached the driver, carrying the new capacity and not the increase of
        // 16.
        EXPECT_EQ(fakeSqlCalls(), std::vector<std::string>{"Expand 32"});
        ASSERT_EQ(statusOf([&] { next = dbAfxSqldaNextCol(sqlda); }), 0);
        EXPECT_EQ(next, 17);

        DbBindDesc bind{};
        // Both types lie outside 1 to 13, the range that has key makers; 0 is the value just below
        // it.
        EXPECT_EQ(statusOf([&] { dbAfxDefLowKey(h, SQLTYPE_INT7, 4, &bind); }), QGRC_DATATYPE);
        EXPECT_EQ(statusOf([&] { dbAfxDefHiKey(h, 0, 4, &bind); }), QGRC_DATATYPE);
        ASSERT_EQ(statusOf([&] { dbAfxDefLowKey(h, SQLTYPE_CHAR, 3, &bind); }), 0);
        EXPECT_EQ(bind.type, SQLTYPE_CHAR);
    });
}

// A connection's deletion resets the FIBs of its own database only.
TEST_F(DbApiPoolTest, DeletingAConnectionResetsItsDatabasesFibs) {
    withCursors("128", [](DbApi* h) {
        FIB* fibs[2] = {};
        for (int i = 0; i < 2; ++i) {
            const char* name = i ? "OTHERDEF" : "ORDDEF";
            SqlTab* tab = qgSqlTabAlloc(name, int(strlen(name)), 1);
            tab = qgSqlTabInsCol(tab, "K1", SQLTYPE_CHAR, 3);
            const uint64_t stamp[2] = {1, 2};
            fibs[i] = qgFibAlloc(tab, 1, stamp);
            // The two blocks differ in their database number, 0 and 1; the connection deleted
            // below belongs to database 0.
            fibs[i]->nDb = int16_t(i);
            SmartQ* q = SmartQ_Create(SmartQCreateArgs{nullptr, nullptr, 0, 0, 0});
            // One item in each statement queue, so that a queue left alone can be told from one
            // that was emptied.
            SmartQ_ItemCreate(q, 8);
            qgFibDefQ(fibs[i], FIBQ_STM, q);
        }
        DbCb cb{};
        cb.nDb = 0;
        const DbApiCreateArgs args{&cb};
        // A second connection, made directly so that the test can delete it at a chosen moment
        // while the fixture's own connection lives on.
        void* second = ZemoObjCreate(nullptr, fakeSqlApiClass(), &args);
        ASSERT_NE(second, nullptr);
        ZemoObjDelete(&second);
        EXPECT_EQ(qgFibGetQ(fibs[0], FIBQ_STM), nullptr);
        ASSERT_NE(qgFibGetQ(fibs[1], FIBQ_STM), nullptr);
        EXPECT_EQ(SmartQ_Count(qgFibGetQ(fibs[1], FIBQ_STM)), 1);
        (void)h;
    });
}

TEST_F(DbApiPoolTest, AFailingDirectExecutionFreesItsCommand) {
    const std::string trace = withCursors("128", [](DbApi* h) {
        // Makes the driver's execution throw, after the command has been obtained and parsed; this
        // leads into the handler of dbAfxExecDirect.
        fakeSqlScript().throwOn["Exec"] = QGRC_DBERROR;
        SmartBuf* text = SmartBuf_Create(64, 50, 64);
        SmartBuf_PutStr(text, "DELETE FROM ORD");
        SmartBuf_Terminate(text);
        int32_t rc = 0;
        EXPECT_EQ(statusOf([&] { rc = dbApiExecDirect(h, text, nullptr); }), QGRC_DBERROR);
        // The command was freed on the way out, although the exception still reached the caller.
        EXPECT_EQ(SmartQ_Count(h->cmdQ), 0);
        // Still the initial value, because the throwing call never returned a result to assign.
        EXPECT_EQ(rc, 0);
        SmartBuf_Delete(&text);
    });
    EXPECT_NE(trace.find("dbAfxExecDirect XCPT_CATCH"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
