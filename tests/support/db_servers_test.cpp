// The database servers of the tests: two of each kind at once get their own ports and
// directories, take the password role's logon over TCP, and leave no server behind.
#include "tests/support/db_servers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <errno.h>
#include <memory>
#include <string>

#include "tests/support/support.h"

namespace kalvo::test {
namespace {

class DbServersTest : public TempRootTest {};

// Logs on as the role over TCP and runs one statement through the kind's own client.
bool logsOn(const DbServer& s, DbServer::Kind kind) {
    const std::string log = s.dir() + "/client.log";
    std::string command;
    if (kind == DbServer::Kind::kPostgres) {
        command = "PGPASSWORD='" + s.password() + "' /usr/lib/postgresql/15/bin/psql -X -q -h "
                  "127.0.0.1 -p " + std::to_string(s.port()) + " -U " + s.user() + " -d " +
                  s.database() + " -c 'select 1' > '" + log + "' 2>&1";
    } else {
        command = "/usr/bin/mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P " +
                  std::to_string(s.port()) + " -u " + s.user() + " -p'" + s.password() + "' " +
                  s.database() + " -e 'select 1' > '" + log + "' 2>&1";
    }
    return system(command.c_str()) == 0;
}

TEST_F(DbServersTest, TwoAtOnceHaveTheirOwnPortsAndLeaveNothingRunning) {
    for (DbServer::Kind kind : {DbServer::Kind::kPostgres, DbServer::Kind::kMariaDb}) {
        const std::string name = kind == DbServer::Kind::kPostgres ? "pg" : "maria";
        SCOPED_TRACE(name);
        if (!dbServerInstalled(kind)) {
            ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh)";
            continue;
        }
        pid_t pids[2] = {};
        {
            DbServer a, b;
            std::string error;
            ASSERT_TRUE(a.start(kind, path(name + "1"), &error)) << error;
            ASSERT_TRUE(b.start(kind, path(name + "2"), &error)) << error;
            EXPECT_NE(a.port(), b.port());
            EXPECT_NE(a.dir(), b.dir());
            EXPECT_NE(a.password(), b.password());
            EXPECT_TRUE(logsOn(a, kind)) << readFile(a.dir() + "/client.log");
            EXPECT_TRUE(logsOn(b, kind)) << readFile(b.dir() + "/client.log");
            EXPECT_EQ(a.connection(), "kalvo/" + a.password() + "@127.0.0.1:" +
                                          std::to_string(a.port()) + "/" + a.database());
            pids[0] = a.pid();
            pids[1] = b.pid();
            a.stop();
            EXPECT_FALSE(a.running());
        }
        for (pid_t pid : pids) {
            EXPECT_EQ(kill(pid, 0), -1) << "server " << pid << " still runs";
            EXPECT_EQ(errno, ESRCH);
        }
    }
}

}  // namespace
}  // namespace kalvo::test
