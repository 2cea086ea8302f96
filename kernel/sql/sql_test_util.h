// A fixture for the SQL layer's tests: a fresh directory tree with a trace directory, the layer's
// session services recorded, its allocator counted, the fake driver's script reset; each body
// runs on a thread of its own (the layer's state is per thread) with a started trace and the
// layer's base started, and the leak count is checked after it.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/sql_layer.h"
#include "kernel/sql/sql_status_test_util.h"
#include "kernel/traceutil/trace_test_util.h"
#include "kernel/zmbus/zmbus.h"
#include "tests/support/sql_fake.h"

namespace kalvo::test {


// The fake driver's calls that begin with `prefix`, without it.
inline std::vector<std::string> fakeCallsAfter(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : fakeSqlCalls()) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    }
    return out;
}

// The fake driver in entry `index` of the calling thread's driver table.
inline void installFake(int index) {
    DbDrv& d = qgDbDrvTable()[index];
    d.pfnDrvClass = fakeSqlClass;
    d.pfnDrvExit = fakeSqlExitClass;
}

class SqlBaseTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        fakeSqlReset();
    }

    // Runs `body` on a new thread with `properties` loaded and its trace started (area 12 at
    // `level`), between the base's start-up and shutdown; answers the thread's trace. With
    // `checkLeaks` every block the layer allocated must be freed by then.
    std::string inThread(int level, const std::string& properties,
                         const std::function<void()>& body, bool checkLeaks = true) {
        std::string id;
        std::thread([&] {
            startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                       "kalvo.virtualMachine.trace.level.sqlFileInterface=" +
                       std::to_string(level) + "\n" + properties);
            id = tid();
            EXPECT_EQ(qgSqlBaseStartup(), 0);
            body();
            qgSqlBaseShutdown();
            thTermThreadLocals();
        }).join();
        if (checkLeaks) {
            EXPECT_EQ(memory.live(), 0) << "blocks of the layer left allocated";
        }
        return readFile(traceDir + id + ".TRC");
    }

    std::string inThread(const std::function<void()>& body) { return inThread(0, "", body); }

    SqlNeighboursRecorder neighbours;
    ZemoMemoryProbe memory;
};

// Database SALES of the fake driver (as POSTGRES). Commands the tests hold have no owner that
// could refuse their reuse: the cursor limit is fixed rather than the growing default.
inline const std::string kSalesDatabase =
    "kalvo.virtualMachine.database.driver.general.cursors=128\n"
    "kalvo.virtualMachine.database.logical[0].name=SALES\n"
    "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n"
    "kalvo.virtualMachine.database.logical[0].connection=u/p@h:1/d\n";

class SqlConnectionTest : public SqlBaseTest {
protected:
    // Runs `body` with a connection to SALES (as `properties` define it) and the fake's record
    // cleared.
    std::string withConnection(const std::function<void(DbApi*)>& body,
                               const std::string& properties = kSalesDatabase) {
        return inThread(15, properties, [&] {
            ASSERT_EQ(buildEnv(nullptr), 0);
            installFake(8);
            DbCb* db = nullptr;
            ASSERT_EQ(statusOf([&] { db = qgDbCbAlloc(envIndex("SALES")); }), 0);
            fakeSqlReset();
            body(db->hDB);
            freeEnv();
        });
    }
};

}  // namespace kalvo::test
