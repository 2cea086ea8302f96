// The test support itself: where children start, and the scripted terminal client.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/support.h"
#include "tests/support/terminal_client.h"

namespace {

using kalvo::test::runProgram;

class ChildDirectory : public kalvo::test::TempRootTest {};

TEST_F(ChildDirectory, ChildrenStartInTheRootOrANamedDirectoryBelowIt) {
    ASSERT_EQ(mkdir(path("work").c_str(), 0700), 0);
    EXPECT_EQ(runProgram("/bin/pwd", {}).out, root() + "\n");
    EXPECT_EQ(runProgram("/bin/pwd", {}, {}, "", 10000, "work").out, path("work") + "\n");
    EXPECT_EQ(runProgram("/bin/pwd", {}, {}, "", 10000, path("work")).out, path("work") + "\n");
    // spawnProgram does not return the output, so the child writes it to a file. The relative name
    // also shows that the file lands in the named directory.
    const pid_t pid = kalvo::test::spawnProgram("/bin/sh", {"-c", "pwd > where"}, {}, "", "work");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kalvo::test::waitProgram(pid, 10000), 0);
    EXPECT_EQ(kalvo::test::readFile(path("work/where")), path("work") + "\n");
}

TEST_F(ChildDirectory, WorkDirectoryOutsideTheRootIsRefused) {
    // The macro passes when the call adds exactly one non-fatal failure whose text contains
    // "outside", and keeps that failure from failing this test.
    EXPECT_NONFATAL_FAILURE(runProgram("/bin/pwd", {}, {}, "", 10000, "/tmp"), "outside");
}

TEST(ChildDirectoryWithoutFixture, ChildStartsInAScratchDirectoryThatIsRemoved) {
    const auto r = runProgram("/bin/sh", {"-c", "pwd; touch left-behind"});
    ASSERT_EQ(r.status, 0);
    // Cuts off the newline that pwd prints; touch prints nothing, so the rest is the path.
    const std::string dir = r.out.substr(0, r.out.size() - 1);
    // Without this check a wrong path would pass the next one, since stat fails for any name that
    // does not exist.
    EXPECT_NE(dir.find("kalvo-child-"), std::string::npos) << dir;
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0) << "scratch directory left behind";
}

// A one-connection server on a thread: sends `script` pieces with pauses, reads what the
// client sends into `received`, then closes.
class OneShotServer {
public:
    // Listens before the thread starts, so a client can connect as soon as the constructor
    // returns. Port 0 lets the kernel choose, and getsockname reads the choice back.
    explicit OneShotServer(std::vector<std::pair<int, std::string>> script) {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(listenFd_, 1);
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this, script] {
            const int fd = accept(listenFd_, nullptr, nullptr);
            for (const auto& [pauseMs, text] : script) {
                usleep(useconds_t(pauseMs) * 1000);
                send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            }
            close(fd);
        });
    }
    // The join comes first because the thread uses listenFd_ in accept. It returns after a client
    // has connected and the script has run, so a test must connect.
    ~OneShotServer() {
        thread_.join();
        close(listenFd_);
    }
    int port() const { return port_; }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(TerminalClient, ExpectReadsUpToEachTextAndSeesTheClose) {
    // The pauses add up: "name: " goes out at about 100 ms, "rest" at 150 and the close at 450.
    // The 200 ms wait for "never" thus ends near 300, with "rest" received and the connection
    // still open.
    OneShotServer server({{0, "banner\r\nUser"}, {100, "name: "}, {50, "rest"}, {300, ""}});
    kalvo::test::TerminalClient term(server.port());
    ASSERT_TRUE(term.connected());
    EXPECT_EQ(term.expect("\r\n").value_or("<none>"), "banner\r\n");
    EXPECT_EQ(term.expect("Username: ").value_or("<none>"), "Username: ");
    EXPECT_FALSE(term.expect("never", 200).has_value()) << "a time-out answers nothing";
    // The time-out must leave the unmatched text unread.
    EXPECT_EQ(term.pending(), "rest");
    EXPECT_GE(term.waitClosed(5000), 0);
    EXPECT_TRUE(term.closedByServer());
    EXPECT_EQ(term.transcript(), "banner\r\nUsername: rest");
}

}  // namespace
