// The database manager: one connection per logical database, the message line around a
// connection, failures that leave nothing behind, and the connection text's parser.
#include "kernel/sql/dbmgr.h"

#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/base/message_links.h"
#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// Builds one line of the session's properties. logical(0, "name", "SALES") gives
// "kalvo.virtualMachine.database.logical[0].name=SALES" and a line end, so calls can be joined
// with + into a whole property text.
std::string logical(int i, const std::string& field, const std::string& value) {
    return "kalvo.virtualMachine.database.logical[" + std::to_string(i) + "]." + field + "=" +
           value + "\n";
}

// Each entry serves a different outcome: SALES is complete and connects, NODRV has no dbType, and
// LOW names its driver in lower case, which the driver lookup does not accept. Index 2 is left
// out, so the tests ask envIndex for a database's number instead of taking the index written here.
const std::string kDatabases =
    logical(0, "name", "SALES") + logical(0, "dbType", "POSTGRES") +
    logical(0, "connection", "kalvo/s3cret@127.0.0.1:5432/sales") +
    logical(1, "name", "NODRV") + logical(1, "location", "/nowhere") +
    logical(3, "name", "LOW") + logical(3, "dbType", "oracle") +
    logical(3, "connection", "u/p@h:1/d");

// Every test builds its own map and fake driver inside a session thread and reads the recorded
// calls after that thread has ended. The closing lines can only be checked there, because the
// base's shutdown adds them after the body has returned.
class DbMgrTest : public SqlBaseTest {
protected:
    // Runs `body` with the databases above in the session's map and the fake driver as POSTGRES.
    std::string withDatabases(const std::string& more, const std::function<void()>& body) {
        return inThread(15, kDatabases + more, [&] {
            // A failed ASSERT leaves only this lambda: the body and freeEnv are then skipped, but
            // the test goes on after inThread with an incomplete record.
            ASSERT_EQ(buildEnv(nullptr), 0);
            // The fake takes slot 8 of the driver table, the slot that the tests compare with pDrv
            // and whose hDrvClass they read.
            installFake(8);
            body();
            freeEnv();  // the base's shutdown closes what is left open
        });
    }

    // Keeps only the opening and closing lines of the fake's record, in call order. The prefix
    // test takes both "OpenConn" lines, the one with the connection text and "OpenConn while
    // connecting"; "CloseConn" must match as a whole.
    Lines connectionLines() const {
        Lines out;
        for (const std::string& line : fakeSqlCalls()) {
            if (line.rfind("OpenConn", 0) == 0 || line == "CloseConn") out.push_back(line);
        }
        return out;
    }
};

// Turns a throw of qgDbCbAlloc into a status that can be compared. On a failure the assignment is
// never reached, so *out keeps what the caller put there.
int32_t allocStatus(int n, DbCb** out = nullptr) {
    return statusOf([&] {
        DbCb* cb = qgDbCbAlloc(n);
        if (out) *out = cb;
    });
}

// Two calls for the same database must give the same block, one item in queue 1 and one OpenConn.
// The number after SALES has no block either, which shows that qgDbCbGet looks a block up and
// opens nothing.
TEST_F(DbMgrTest, OneConnectionPerDatabaseWithTheMessageLineAround) {
    withDatabases("", [&] {
        const int sales = envIndex("SALES");
        ASSERT_EQ(dbmapSetCollation(sales, ""), 0);  // no collation of its own
        DbCb* first = nullptr;
        DbCb* second = nullptr;
        ASSERT_EQ(allocStatus(sales, &first), 0);
        ASSERT_EQ(allocStatus(sales, &second), 0);
        EXPECT_EQ(first, second);
        EXPECT_EQ(SmartQ_Count(qgDbMgrGetQ(1)), 1);
        ASSERT_NE(first->hDB, nullptr);
        EXPECT_EQ(first->nDb, sales);
        EXPECT_EQ(first->pErrCB, qgDbMgrErrCB());
        EXPECT_EQ(first->pDrv, &qgDbDrvTable()[8]);
        EXPECT_EQ(first->hDB->dbCb, first);
        EXPECT_EQ(qgDbCbDbMap(first), getDBMap(sales));
        EXPECT_FALSE(messageSession().sqlConnecting);
        EXPECT_EQ(qgDbCbGet(sales), first);
        EXPECT_EQ(qgDbCbGet(sales + 1), nullptr);
    });
    // Without a collation of its own the database took the general default "8"; the driver saw
    // the flag set.
    EXPECT_EQ(connectionLines(),
              (Lines{"OpenConn kalvo/s3cret@127.0.0.1:5432/sales 8 1",
                     "OpenConn while connecting", "CloseConn"}));
    // No current file: the message names no driver. No banner: the line is cleared, flushed.
    EXPECT_EQ(neighbours.calls(),
              (Lines{"kernelMessage 7 ", "showBanner none", "clearMessage", "crtFlush"}));
}

TEST_F(DbMgrTest, ABannerIsShownAgainInsteadOfClearingTheLine) {
    // The banner is set before the thread starts, so the connection finds it: the line is neither
    // cleared nor flushed, and the record ends at "showBanner shown".
    neighbours.setBanner(true);
    withDatabases("", [&] { ASSERT_EQ(allocStatus(envIndex("SALES")), 0); });
    EXPECT_EQ(neighbours.calls(), (Lines{"kernelMessage 7 ", "showBanner shown"}));
}

TEST_F(DbMgrTest, CollationAndStatementCacheSettings) {
    // One row gives the extra properties and what must follow from them: the text passed to
    // OpenConn, the collation the map entry holds afterwards, and the statement cache switch. The
    // rows show that an entry's own collation wins over the general one, and that the general one
    // is written into an entry that has none.
    struct Case {
        std::string properties;
        bool ownCollation;      // the database keeps its own ("7", the logical default)
        std::string openLine;
        std::string collation;  // the entry's afterwards
        bool statementCache;
    };
    const std::string general = "kalvo.virtualMachine.database.driver.general.";
    const Case cases[] = {
        {general + "collationIndicator=CI\n", false,
         "OpenConn kalvo/s3cret@127.0.0.1:5432/sales CI 1", "CI", true},
        {general + "collationIndicator=CI\n", true,
         "OpenConn kalvo/s3cret@127.0.0.1:5432/sales 7 1", "7", true},
        {general + "enableStatementCache=false\n", true,
         "OpenConn kalvo/s3cret@127.0.0.1:5432/sales 7 1", "7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties + (c.ownCollation ? "own" : "none"));
        // Drops the lines of the row before. Without it, at(0) below would read the first row's
        // OpenConn in every round.
        fakeSqlReset();
        withDatabases(c.properties, [&] {
            const int sales = envIndex("SALES");
            if (!c.ownCollation) {
                ASSERT_EQ(dbmapSetCollation(sales, ""), 0);
            }
            ASSERT_EQ(allocStatus(sales), 0);
            // An entry without a collation may answer null, which std::string cannot take, so null
            // is compared as an empty text.
            const char* collation = dbmapCollation(getDBMap(sales));
            EXPECT_EQ(std::string(collation ? collation : ""), c.collation);
            EXPECT_EQ(sqlState().enableStatementCache, c.statementCache);
            EXPECT_TRUE(sqlState().enableTimestampCheck);
        });
        EXPECT_EQ(connectionLines().at(0), c.openLine);
    }
}

TEST_F(DbMgrTest, FailedConnectionsLeaveNothingAndTheNextCallRetries) {
    // messageShown parts the failures in two groups: an unknown number, a missing driver name and
    // an unknown driver stop before message 7, while a driver that opens nothing or cannot declare
    // its classes fails after it, so the line has to be restored.
    struct Case {
        const char* what;
        const char* database;  // null: a number beyond the map
        bool failOpen;
        bool failDeclaration;
        int32_t status;
        const char* traced;
        bool messageShown;
    };
    const Case cases[] = {
        {"beyond the map", nullptr, false, false, QGRC_UNDEFDB,
         "qgDbCbAlloc: ***XCPT_THROW UNDEFDB (getDBMap)\n", false},
        {"no driver name", "NODRV", false, false, QGRC_INVALIDDB,
         "qgDbCbAlloc: ***XCPT_THROW INVALID_DB\n", false},
        {"lower case", "LOW", false, false, QGRC_UNDEFDRV, nullptr, false},
        {"driver opens nothing", "SALES", true, false, QGRC_CONNDROPPED,
         "***qgDbCbAlloc: XCPT_THROW CONNECTION DROPED/FAILED (dbApiOpenConn)\n", true},
        {"class not declared", "SALES", false, true, QGRC_CONNDROPPED,
         "***qgDbCbAlloc: XCPT_THROW CONNECTION DROPED/FAILED (dbApiOpenConn)\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakeSqlReset();
        neighbours.clear();
        if (c.failOpen) fakeSqlScript().throwOn["OpenConn"] = 0;
        fakeSqlScript().failDeclaration = c.failDeclaration;
        const std::string trace = withDatabases("", [&] {
            // Without a database name the number is taken past the end of the map: with envCount()
            // at 4 it would be 7, for which there is no entry.
            const int n = c.database ? envIndex(c.database) : envCount() + 3;
            if (c.database && strcmp(c.database, "SALES") == 0) dbmapSetCollation(n, "");
            EXPECT_EQ(allocStatus(n), c.status);
            EXPECT_EQ(ZemoXcptPending(), 0);
            EXPECT_FALSE(messageSession().sqlConnecting);
            EXPECT_EQ(SmartQ_Count(qgDbMgrGetQ(1)), 0);
            EXPECT_EQ(qgDbCbGet(n), nullptr);
            // Only the two scripted failures can be lifted. The other rows fail because of the map
            // itself and would fail again, so they leave the body here; freeEnv still runs in
            // withDatabases.
            if (!c.failOpen && !c.failDeclaration) return;
            // Scripted to work now: the next call connects.
            fakeSqlScript().throwOn.clear();
            // With the script cleared, the same number must connect in the same thread. This
            // proves that the failed call left neither a block in the queue nor a set flag that
            // could stop the next one.
            fakeSqlScript().failDeclaration = false;
            EXPECT_EQ(allocStatus(n), 0);
            EXPECT_NE(qgDbCbGet(n), nullptr);
        });
        if (c.traced) {
            EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
        }
        const Lines calls = neighbours.calls();
        if (c.messageShown) {
            // The successful second call adds its own message lines to the record, so only the
            // first four, those of the failed call, are compared.
            ASSERT_GE(calls.size(), 4u);
            EXPECT_EQ(Lines(calls.begin(), calls.begin() + 4),
                      (Lines{"kernelMessage 7 ", "showBanner none", "clearMessage", "crtFlush"}));
        } else {
            EXPECT_EQ(calls, Lines{});
        }
        if (c.failDeclaration) {
            // Nothing was asked of a driver whose classes are missing.
            EXPECT_EQ(connectionLines(), (Lines{"OpenConn kalvo/s3cret@127.0.0.1:5432/sales 8 1",
                                                "OpenConn while connecting", "CloseConn"}));
        }
    }
}

TEST_F(DbMgrTest, FreeClosesOnceAndShutdownReleasesTheDriver) {
    withDatabases("", [&] {
        const int sales = envIndex("SALES");
        DbCb* cb = nullptr;
        ASSERT_EQ(allocStatus(sales, &cb), 0);
        // Kept so that the unchanged pointer can be compared after the free; neither pointer is
        // followed again.
        DbCb* copy = cb;
        qgDbCbFree(&cb);
        EXPECT_EQ(cb, copy);  // the caller's pointer stays; it must not be used again
        EXPECT_EQ(qgDbCbGet(sales), nullptr);
        // A block that is not in the queue (freed already, or the caller's own) is left alone.
        DbCb stray{sales, nullptr, nullptr, qgDbMgrErrCB(), nullptr};
        // The block lives on the stack and was never put in queue 1. Deleting it would release
        // memory that the queue does not own, so the call has to return without touching it.
        DbCb* strayPointer = &stray;
        qgDbCbFree(&strayPointer);
        qgDbCbFree(nullptr);
        // The class stays declared outside the shutdown state.
        EXPECT_NE(qgDbDrvTable()[8].hDrvClass, nullptr);
        EXPECT_EQ(fakeSqlExits(), 0);
        // After the free the same database opens anew. The record therefore holds two full rounds
        // of open and close, the second close coming from the shutdown.
        ASSERT_EQ(allocStatus(sales), 0);
    });
    // The base's shutdown closes the second connection and runs the driver's exit once.
    EXPECT_EQ(connectionLines(),
              (Lines{"OpenConn kalvo/s3cret@127.0.0.1:5432/sales 7 1", "OpenConn while connecting",
                     "CloseConn", "OpenConn kalvo/s3cret@127.0.0.1:5432/sales 7 1",
                     "OpenConn while connecting", "CloseConn"}));
    EXPECT_EQ(fakeSqlExits(), 1);
}

// ---- the connection text ----------------------------------------------------------------------

struct Parsed {
    // The tests fill this by position: result, user, password, host, dbname, then port.
    int result;
    std::string user, password, host, dbname;
    int port;
};

// Calls the parser on a copy of the text and gathers its outputs. The buffers are filled with 'x'
// and have no terminator, so a buffer the parser did not end, or did not empty on failure, would
// show up as wrong text. The port starts at 3306, the value expected wherever the text gives no
// usable port.
Parsed parse(const std::string& text) {
    Parsed p{};
    char user[kConnPartSize], password[kConnPartSize], host[kConnPartSize], dbname[kConnPartSize];
    memset(user, 'x', sizeof user);
    memset(password, 'x', sizeof password);
    memset(host, 'x', sizeof host);
    memset(dbname, 'x', sizeof dbname);
    p.port = 3306;
    std::string copy = text;
    p.result = ParseConnectString(copy.c_str(), user, password, host, &p.port, dbname);
    EXPECT_EQ(copy, text) << "the caller's text is left as it is";
    p.user = user;
    p.password = password;
    p.host = host;
    p.dbname = dbname;
    return p;
}

TEST_F(DbMgrTest, ConnectionTextsAreSplitIntoTheirParts) {
    struct Case {
        std::string text;
        Parsed expected;
    };
    const Parsed fine{1, "kalvo", "s3cret", "db1", "sales", 5432};
    const Parsed none{0, "", "", "", "", 3306};
    // The rows cover both sides of each rule. Port 0 and a port of fourteen nines keep the preset
    // 3306 and still answer 1, while 16 digits answer 0 for their length alone. A user of 112
    // characters is one too long. Text after a second "/" is dropped, so "d/x" gives "d".
    const Case cases[] = {
        {"kalvo/s3cret@db1:5432/sales", fine},
        {"'kalvo/s3cret@db1:5432/sales'", fine},
        {"\"kalvo/s3cret@db1:5432/sales\"", fine},
        {"\"'kalvo/s3cret@db1:5432/sales", fine},
        {"u/p@h:0/d", {1, "u", "p", "h", "d", 3306}},
        {"u/p@h:5432/d/x", {1, "u", "p", "h", "d", 5432}},
        {"u/p@h:99999999999999/d", {1, "u", "p", "h", "d", 3306}},
        {"u/@h:5432/d", none},
        {"u/p@h/d", none},
        {"u/p@h:5432/", none},
        {"/p@h:5432/d", none},
        {std::string(112, 'u') + "/p@h:5432/d", none},
        {"u/p@h:" + std::string(16, '1') + "/d", none},
        {"", none},
        {"''", none},
    };
    inThread(0, "", [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            const Parsed p = parse(c.text);
            EXPECT_EQ(p.result, c.expected.result);
            EXPECT_EQ(p.user, c.expected.user);
            EXPECT_EQ(p.password, c.expected.password);
            EXPECT_EQ(p.host, c.expected.host);
            EXPECT_EQ(p.dbname, c.expected.dbname);
            EXPECT_EQ(p.port, c.expected.port);
        }
        // The longest parts fit their buffers.
        const std::string part(111, 'a');
        // Each part has 111 characters, which with the terminator fills a buffer of 112 exactly.
        // The port has 15 digits, its own limit, and reads 0.
        const Parsed p = parse(part + "/" + part + "@" + part + ":" + std::string(15, '0') + "/" +
                               part);
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.dbname, part);
    });
}

TEST_F(DbMgrTest, NoTraceLineHoldsThePassword) {
    // Both ways out of the parser are traced, a complete text and one that ends after the host,
    // since a failure message could give the password away as easily as the normal one. The checks
    // for user, host and dbname prove that tracing was on, so the missing password means
    // something.
    const std::string trace = inThread(15, "kalvo.virtualMachine.trace.level.misc=15\n", [] {
        EXPECT_EQ(parse("kalvo/s3cret@db1:5432/sales").result, 1);
        EXPECT_EQ(parse("kalvo/s3cret@db1").result, 0);
    });
    EXPECT_NE(trace.find("username=kalvo"), std::string::npos) << trace;
    EXPECT_NE(trace.find("hostname=db1"), std::string::npos) << trace;
    EXPECT_NE(trace.find("dbname=sales"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
}

}  // namespace
}  // namespace kalvo::test
