// A connection of an ODBC family class through the scripted driver manager
// (tests/support/odbc_script.h), for the tests of the family and its variants.
#pragma once

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/sql_status_test_util.h"
#include "kernel/sql/sql_test_util.h"
#include "tests/support/odbc_script.h"

namespace kalvo::test {

// A connection of the class of `classFn` on driver entry `index`, through the scripted table.
struct ScriptedConn {
    DbCb cb{};
    DbApi* h = nullptr;
    int32_t status = 0;
    void (*exitFn)();

    explicit ScriptedConn(int index, ZemoClass (*classFn)() = ODBCClass,
                          void (*exit)() = ODBCExitClass)
        : exitFn(exit) {
        const OdbcEntryPoints table = odbcScriptedEntries();
        odbcInstallEntryPoints(&table);
        cb.nDb = -1;
        cb.pErrCB = qgDbMgrErrCB();
        cb.pDrv = &qgDbDrvTable()[index];
        qgDbMgrInitErrCB();
        ZemoClass cls = classFn();
        status = statusOf([&] { h = dbApiOpenConn(cls, &cb, "u/p/SCRIPT", "7", 1); });
        cb.hDB = h;
    }
    ~ScriptedConn() {
        if (h) dbApiCloseConn(&h);
        exitFn();
        odbcInstallEntryPoints(nullptr);
    }
};

// Each test starts from an empty script and must leave no handle allocated; run() runs a body on
// a session thread at SQL trace level 15 and answers its trace.
class OdbcScriptBaseTest : public SqlBaseTest {
protected:
    void SetUp() override {
        SqlBaseTest::SetUp();
        odbcScript() = {};
    }
    void TearDown() override {
        EXPECT_EQ(odbcScriptLiveHandles(), 0) << "handles left allocated";
        SqlBaseTest::TearDown();
    }
    std::string run(const std::function<void()>& body, const std::string& properties = "") {
        return inThread(15, "kalvo.virtualMachine.database.driver.general.cursors=128\n" +
                                properties, body);
    }
};

}  // namespace kalvo::test
