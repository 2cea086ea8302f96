// The driver table: its contents after init_driver, lookups, declarations per thread, exits and
// the SQL Server switches.
#include "kernel/sql/dbdrv.h"

#include <string.h>

#include <string>
#include <thread>

#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

// Checks the table contents, the lookups and the pairing of declarations with exits. The bodies
// run through inThread because the table belongs to a thread, and they find it already filled.
// installFake puts a counting fake behind one entry, so the tests can compare how often a class
// was declared and released. Tests that end with qgDbDrvExit set the shutdown state first, since
// the exit does nothing in another state.
class DbDrvTest : public SqlBaseTest {};

struct Entry {
    int32_t id;
    const char* name;
    const char* version;
    const char* desc;
    DbDrvClassFn classFn;
    DbDrvExitFn exitFn;
    int16_t initConnect;
    int16_t initLock;
};

// The position in the array is the table index. Row 7 has an empty name, unlike rows 0 and 3,
// because init_driver never writes that entry.
const Entry kTable[kDbDrvCount] = {
    {0, "UNDEFINED", "", "UNDEFINED DRIVER", nullptr, nullptr, 0, 0},
    {1, "ORACLE", "SQL.V.1.0.0", "ORACLE VERSION 8", OraOci8Class, OraOci8ExitClass, 0, 0},
    {2, "P2000", "Pervasive 2000", "Pervasive.SQL 2000i", P2000Class, P2000ExitClass, 1, 0},
    {0, "UNDEFINED", "", "UNDEFINED DRIVER", nullptr, nullptr, 0, 0},
    {4, "SQLSERVE", "MSQL 7.00", "SQL Server 7.0", SQLSRVClass, SQLSRVExitClass, 1, 1},
    {5, "DB2", "DB2 V 5.2", "DB2 UDB V5.2", DB2Class, DB2ExitClass, 1, 0},
    {6, "INFORMIX", "V.7.30.TC1", "Dynamic Server", INFMIXClass, INFMIXExitClass, 1, 0},
    {0, "", "", "", nullptr, nullptr, 0, 0},
    {8, "POSTGRES", "POSTGRES", "POSTGRES", PGRESClass, PGRESExitClass, 1, 0},
    {9, "MYSQL", "SQL.V.1.0.0", "MYSQL VERSION 5.6", MySQLClass, MySQLExitClass, 0, 0},
};

TEST_F(DbDrvTest, InitDriverFillsTheTable) {
    inThread([] {
        const DbDrv* table = qgDbDrvTable();
        for (int i = 0; i < kDbDrvCount; ++i) {
            // Adds the index to a failure message, which would otherwise not tell which entry
            // differs.
            SCOPED_TRACE(i);
            const Entry& e = kTable[i];
            const DbDrv& d = table[i];
            EXPECT_EQ(d.nDrvId, e.id);
            EXPECT_STREQ(d.cDrvName, e.name);
            EXPECT_STREQ(d.cDrvVersion, e.version);
            EXPECT_STREQ(d.cDrvDesc, e.desc);
            // No lookup has run yet, and only a lookup declares a class.
            EXPECT_EQ(d.hDrvClass, nullptr);
            EXPECT_EQ(d.pfnDrvClass, e.classFn);
            EXPECT_EQ(d.pfnDrvExit, e.exitFn);
            EXPECT_EQ(d.bInitOdbcConnectTimeOut, e.initConnect);
            EXPECT_EQ(d.nOdbcConnectTimeOut, 0);
            EXPECT_EQ(d.bInitSqlSrvLockTimeOut, e.initLock);
            EXPECT_EQ(d.nSqlSrvLockTimeOut, 0);
            // Registered defaults: table locking and read uncommitted on, no update lock.
            EXPECT_EQ(d.bTableLocking, i == 4 ? 1 : 0);
            EXPECT_EQ(d.bReadUncommitted, i == 4 ? 1 : 0);
            EXPECT_EQ(d.bInsertWithUpdlock, 0);
        }
    });
}

// Reverses two of the switches and leaves tableLocking unset, so the third expectation shows that
// it keeps its default. Looping over the whole table shows that the settings reach entry 4 alone.
TEST_F(DbDrvTest, TheSqlServerSwitchesComeFromTheConfiguration) {
    inThread(0,
             "kalvo.virtualMachine.database.driver.sqlsrv.readUncommitted=false\n"
             "kalvo.virtualMachine.database.driver.sqlsrv.insertWithUpdlock=true\n",
             [] {
                 const DbDrv* table = qgDbDrvTable();
                 for (int i = 0; i < kDbDrvCount; ++i) {
                     SCOPED_TRACE(i);
                     EXPECT_EQ(table[i].bReadUncommitted, 0);
                     EXPECT_EQ(table[i].bInsertWithUpdlock, i == 4 ? 1 : 0);
                     EXPECT_EQ(table[i].bTableLocking, i == 4 ? 1 : 0);
                 }
             });
}

TEST_F(DbDrvTest, UnknownNamesAreRefusedWithoutCallingAnything) {
    const std::string trace = inThread(15, "", [] {
        installFake(1);  // "ORACLE" through the fake: a lower-case name must not reach it
        // Each name fails for its own reason: wrong case, an entry without a class function, the
        // empty name that equals entry 7's but again finds no class function, and a trailing blank
        // that strcmp counts as a difference.
        for (const char* name : {"oracle", "UNDEFINED", "", "MYSQL "}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(statusOf([&] { qgDbDrvInit(name); }), QGRC_UNDEFDRV);
        }
        // A null name skips the search loop and reaches the same throw.
        EXPECT_EQ(statusOf([] { qgDbDrvInit(nullptr); }), QGRC_UNDEFDRV);
        // Entry 1 would hold a class if the lower-case name had matched it.
        EXPECT_EQ(qgDbDrvTable()[1].hDrvClass, nullptr);
    });
    EXPECT_TRUE(fakeSqlCalls().empty());
    EXPECT_EQ(countMatchingLines(trace, "driver not built"), 0) << trace;
}

TEST_F(DbDrvTest, TheSqlServerEntryDeclaresItsDriversClasses) {
    inThread(15, "", [] {
        DbDrv* d = nullptr;
        EXPECT_EQ(statusOf([&] { d = qgDbDrvInit("SQLSERVE"); }), 0);
        // ASSERT rather than EXPECT, because the lines below dereference d and must not run on a
        // null pointer.
        ASSERT_EQ(d, &qgDbDrvTable()[4]);
        ASSERT_NE(d->hDrvClass, nullptr);
        EXPECT_EQ(std::string((*d->hDrvClass)->cName), "SQLSRVAPI");
        // Without the shutdown state the exit would leave the class declared when the thread ends.
        qgSqlSetSysStat(SQLSYS_SHUTDOWN);
        qgDbDrvExit(d);
    });
}

TEST_F(DbDrvTest, ADriverIsDeclaredOncePerThread) {
    auto twoLookups = [] {
        // Installed inside the lambda because each thread has a table of its own.
        installFake(9);
        DbDrv* first = qgDbDrvInit("MYSQL");
        DbDrv* second = qgDbDrvInit("MYSQL");
        EXPECT_EQ(first, second);
        EXPECT_EQ(first->hDrvClass, fakeSqlApiClass());
        EXPECT_NE(first->hDrvClass, nullptr);
        qgSqlSetSysStat(SQLSYS_SHUTDOWN);
        qgDbDrvExit(first);
    };
    inThread(twoLookups);
    // Two lookups in the thread gave one declaration: the second found hDrvClass already set.
    EXPECT_EQ(fakeSqlDeclarations(), 1);
    inThread(twoLookups);
    // The counters add up across threads. The second thread starts with no class in its table, so
    // it declares once more, taking the count from 1 to 2.
    EXPECT_EQ(fakeSqlDeclarations(), 2);
    EXPECT_EQ(fakeSqlExits(), 2);
}

TEST_F(DbDrvTest, TheExitRunsOnlyWhileShuttingDownAndOnce) {
    inThread([] {
        installFake(9);
        DbDrv* d = qgDbDrvInit("MYSQL");
        // Stands for a connection closed while the layer stays up: the class has to survive for
        // the next connection.
        qgSqlSetSysStat(SQLSYS_ONLINE);
        qgDbDrvExit(d);
        EXPECT_NE(d->hDrvClass, nullptr);
        EXPECT_EQ(fakeSqlExits(), 0);
        qgSqlSetSysStat(SQLSYS_SHUTDOWN);
        qgDbDrvExit(d);
        qgDbDrvExit(d);  // a second connection of the driver finds the class gone
        EXPECT_EQ(d->hDrvClass, nullptr);
        EXPECT_EQ(fakeSqlExits(), 1);
    });
}

TEST_F(DbDrvTest, AFailedDeclarationIsRetried) {
    inThread([] {
        installFake(9);
        fakeSqlScript().failDeclaration = true;
        DbDrv* d = qgDbDrvInit("MYSQL");
        // A failed declaration is no failed lookup: the entry comes back without a class, and no
        // exception is left pending.
        EXPECT_EQ(d->hDrvClass, nullptr);
        EXPECT_EQ(ZemoXcptPending(), 0);
        fakeSqlScript().failDeclaration = false;
        d = qgDbDrvInit("MYSQL");
        EXPECT_NE(d->hDrvClass, nullptr);
        // The count is 1 after two lookups, so the fake does not count the attempt that failed.
        EXPECT_EQ(fakeSqlDeclarations(), 1);
        qgSqlSetSysStat(SQLSYS_SHUTDOWN);
        qgDbDrvExit(d);
    });
}

// A second start-up of the layer in the thread releases the class an entry still holds (the leak
// check of inThread sees a class left declared).
TEST_F(DbDrvTest, ASecondInitDriverReleasesHeldClasses) {
    inThread([] {
        installFake(9);
        qgDbDrvInit("MYSQL");
        init_driver();
        // One exit, since the "MYSQL" entry is the only one a lookup gave a class.
        EXPECT_EQ(fakeSqlExits(), 1);
        EXPECT_EQ(qgDbDrvTable()[9].hDrvClass, nullptr);
        // The rewrite leaves the table's regular class function in the entry.
        EXPECT_EQ(qgDbDrvTable()[9].pfnDrvClass, MySQLClass);
    });
}

}  // namespace
}  // namespace kalvo::test
