/*
 * Exercises the socket layer over loopback connections, with one end held as a table row and the
 * other usually as a raw descriptor, so that each side can be driven and checked apart from the
 * other. The tests cover listening, accepting, sending, receiving, waiting, connecting, time-outs,
 * error codes and the reuse of table rows. Settings, the client address and the last error belong
 * to a thread's record, so some tests start a thread of their own with its own sockInit and
 * sockTerm. Time limits have slack on both sides: the lower one proves that a wait took place, the
 * upper one that it ended.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/traceutil/trace_test_util.h"
#include "kernel/zmbus/sock_test_util.h"

namespace kalvo::test {
namespace {

using Clock = std::chrono::steady_clock;

// The count includes the entries "." and ".." and the descriptor opendir itself holds. These are
// the same on each call, so only the difference between two counts means anything.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// Reads the same slot as the layer's glob(), so a test can check the stored milliseconds directly
// and not just what the setters return.
SockGlob* record() { return static_cast<SockGlob*>(thGetThreadLocal(TH_SLOT_SOCKET)); }

using SockListen = SockFixture;

TEST_F(SockListen, PortZeroIsWrittenBackAndTheListenerIsFoundAgain) {
    const int row = listenAnywhere();
    ASSERT_GE(row, 0);
    EXPECT_GT(port_, 0);
    EXPECT_EQ(sockGetType(row), 0);
    // Taken after the first listen, so the second sockListen on the same port has to return the
    // existing row without opening another descriptor.
    const int before = openDescriptors();
    int again = port_;
    EXPECT_EQ(sockListen(nullptr, nullptr, &again), row);
    EXPECT_EQ(again, port_);
    EXPECT_EQ(openDescriptors(), before);
    // The listener really listens.
    const int client = connectLoopback(port_);
    EXPECT_GE(client, 0);
    close(client);
}

TEST_F(SockListen, ServicePortFromKeyServicesOrDefault) {
    const char* key = "kalvo.virtualMachine.network.listener.task.port";
    const char* unsetKey = "KALVO_TEST_UNSET_PORT_KEY";  // neither registered nor in the environment
    struct Case {
        const char* value;  // the key's value in the properties file; null: ask the unset key
        const char* service;
        int expected;
    };
    // A configured key wins over the service name: 9100 is returned although telnet is 23. An
    // unusable value is not replaced by the default either: "abc" gives -1 and "-5" gives -5. Only
    // with the key unset does the service lookup count, and 4711 is returned when that finds
    // nothing or no service is given.
    const Case cases[] = {
        {"9100", "telnet", 9100},
        {"abc", nullptr, -1},
        {"-5", nullptr, -5},
        {nullptr, "telnet", 23},
        {nullptr, "no-such-service-name", 4711},
        {nullptr, nullptr, 4711},
    };
    for (const Case& c : cases) {
        if (c.value) {
            // Each case with a value rewrites the file and reloads it, so the previous case's
            // value is gone before the lookup.
            const std::string file =
                makeFile("kalvo.properties", std::string(key) + "=" + c.value + "\n");
            ASSERT_EQ(reloadConfig(file.c_str()), 1);
        }
        EXPECT_EQ(sockGetServicePort(c.service, c.value ? key : unsetKey, 4711), c.expected)
            << (c.value ? c.value : "(unset)");
    }
    releaseConfigManager();
}

using SockAccept = SockFixture;

TEST_F(SockAccept, ClientAddressOnTheAcceptingThreadOnlyAndKeepAliveOff) {
    const int row = acceptedPair();
    ASSERT_GE(row, 0);
    char address[64];
    int port = 0;
    EXPECT_EQ(sockGetClientAddr(row, address, sizeof address, &port), 1);
    EXPECT_STREQ(address, "127.0.0.1");
    // The peer port the server reports has to equal the local port of the client's own socket.
    EXPECT_EQ(port, localPort(client_));
    EXPECT_EQ(sockGetOption(row, 1, 1, "SO_KEEPALIVE"), 0);

    // The second thread has its own record, which has accepted nothing. The row is valid there
    // too, yet the address comes back as "Unknown" with port -1.
    std::thread other([&] {
        sockInit();
        char otherAddress[64];
        int otherPort = 0;
        EXPECT_EQ(sockGetClientAddr(row, otherAddress, sizeof otherAddress, &otherPort), 0);
        EXPECT_STREQ(otherAddress, "Unknown");
        EXPECT_EQ(otherPort, -1);
        sockTerm();
        thTermThreadLocals();
    });
    other.join();
    closeClient();
}

TEST_F(SockAccept, AcceptTimeoutRunsOut) {
    ASSERT_GE(listenAnywhere(), 0);
    // A negative value is in milliseconds, so the accept waits 200 ms; the check below allows 50
    // ms of slack.
    sockSetAcceptTimeout(-200);
    const auto start = Clock::now();
    EXPECT_EQ(sockOpen(nullptr, port_, 1), -1);
    EXPECT_GE(elapsedMs(start), 150);
    // The port after 65535 would be out of range, so the test falls back to port 1 in that case.
    EXPECT_EQ(sockOpen(nullptr, port_ + 1 == 65536 ? 1 : port_ + 1, 1), -1);  // not listening
}

TEST_F(SockAccept, OptionsByCode) {
    const int row = acceptedPair();
    ASSERT_GE(row, 0);
    const int on = 1;
    EXPECT_EQ(sockSetOptionIdx(row, 2, 4, &on, sizeof on, "TCP_NODELAY"), 1);
    EXPECT_EQ(sockGetOption(row, 2, 4, "TCP_NODELAY"), 1);
    EXPECT_EQ(sockSetOptionIdx(row, 1, 1, &on, sizeof on, "SO_KEEPALIVE"), 1);
    EXPECT_EQ(sockGetOption(row, 1, 1, "SO_KEEPALIVE"), 1);
    // Despite its name, this call turns keep-alive off: the option was 1 just before and reads 0
    // after it.
    EXPECT_EQ(sockSetKeepAlive(row), 1);
    EXPECT_EQ(sockGetOption(row, 1, 1, "SO_KEEPALIVE"), 0);
    EXPECT_GT(sockGetOption(row, 1, 2, "SO_RCVBUF"), 0);
    EXPECT_EQ(sockSetOptionIdx(row, 3, 1, &on, sizeof on, "bad level"), 0);
    EXPECT_EQ(sockSetOptionIdx(row, 1, 9, &on, sizeof on, "bad name"), 0);
    // A failed read gives -1, because 0 is a valid option value; a failed set gives 0.
    EXPECT_EQ(sockGetOption(row, 1, 9, "bad name"), -1);
    EXPECT_EQ(sockGetOption(-1, 1, 1, "no row"), -1);
    closeClient();
}

// The bus log ("zmbus.log" of the runtime directory) records the layer's traffic when it exists.
using SockBusLog = TempRootTest;

TEST_F(SockBusLog, RecordsTrafficAndHonoursTheNoDumpSwitch) {
    writeFile(path("run/zmbus.log"), "");
    // A new thread has no record yet, so sockInit logs its first-time line, and its sockTerm is
    // the last one, which brings out the clean-up lines. The join ends the thread before the log
    // is read.
    std::thread([] {
        ASSERT_NE(sockInit(), 0);
        int port = 0;
        const int listener = sockListen(nullptr, nullptr, &port);
        ASSERT_GE(listener, 0);
        const int client = connectLoopback(port);
        const int row = sockOpen(nullptr, port, 1);
        ASSERT_GE(row, 0);
        EXPECT_EQ(sockSend(row, "shown", 5), 5);
        // From here the log may show only the length of what is sent, hence the "(4 bytes not
        // shown)" expected below.
        sockSetNoDump(1);
        EXPECT_EQ(sockSend(row, "pass", 4), 4);
        sockSetNoDump(0);
        sockClose(row);
        close(client);
        // The listener is still open at this point, which gives ZMSockCloseAll a row to close and
        // to log.
        sockTerm();
        thTermThreadLocals();
    }).join();
    const std::string text = readFile(path("run/zmbus.log"));
    for (const char* expected : {"sockInit: thread FirstTime", "sockTableInit: Process FirstTime",
                                 "sockListen: new listen on port", "doAccept: entry, port",
                                 "sockSend: sock ", "(4 bytes not shown)", "sockClose: Closed sock",
                                 "sockTerm: last user", "ZMSockCloseAll: close sock",
                                 "sockTerm: Exit"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The dump puts spaces between the characters, so the hidden text has to be looked for in that
    // form.
    EXPECT_EQ(text.find("p a s s"), std::string::npos);
}

using SockRecv = SockFixture;

// The buffer holds 100 bytes and the peer sends at most 40, so no case ends because the buffer is
// full. The outcome depends on the time-outs and on whether the peer closes.
TEST_F(SockRecv, OutcomesByPeerAndTimeouts) {
    enum Peer { Sends40, Sends40AndCloses, SendsNothing };
    struct Case {
        const char* name;
        Peer peer;
        int firstTimeout;  // setter form
        int chunkTimeout;  // setter form
        int expected;
        long minMs, maxMs;
    };
    // A chunk time-out of -1 returns the 40 bytes at once, while -1000 waits one more second for
    // the rest. A close gives -2 even though 40 bytes had come, well before the 30 second chunk
    // time-out. With nothing sent, the first wait of 500 ms ends with 0.
    const Case cases[] = {
        {"no further wait", Sends40, 0, -1, 40, 0, 500},
        {"one second for the rest", Sends40, 0, -1000, 40, 900, 5000},
        {"peer closes", Sends40AndCloses, 0, 30, -2, 0, 2000},
        {"first wait runs out", SendsNothing, -500, 30, 0, 400, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = acceptedPair();
        ASSERT_GE(row, 0);
        sockSetFirstTimeout(c.firstTimeout);
        sockSetChunkTimeout(c.chunkTimeout);
        const std::string forty(40, 'p');
        if (c.peer != SendsNothing) {
            ASSERT_EQ(send(client_, forty.data(), forty.size(), 0), 40);
        }
        if (c.peer == Sends40AndCloses) closeClient();
        char buffer[100];
        const auto start = Clock::now();
        EXPECT_EQ(sockRecv(row, buffer, sizeof buffer), c.expected);
        const long ms = elapsedMs(start);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        if (c.expected == 40) {
            EXPECT_EQ(std::string(buffer, 40), forty);
        }
        if (c.expected == -2) {
            EXPECT_EQ(sockLastErrNo(), -2);
            // Setting the error to 0 does not clear the -2 that sockLastErrNo reports after the
            // peer's close.
            sockSetLastError(0);
            EXPECT_EQ(sockLastErrNo(), -2);  // sticky for the thread
        }
        closeClient();
        sockClose(row);
    }
}

TEST_F(SockRecv, ExactLengthAcrossPartsAndBadArguments) {
    const int row = acceptedPair();
    ASSERT_GE(row, 0);
    // Four parts of 10 bytes arrive 20 ms apart, so a single sockRecv has to keep reading across
    // the gaps until all 40 are there. The descriptor is copied into the thread, which therefore
    // does not touch the fixture.
    std::thread writer([fd = client_] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            send(fd, "0123456789", 10, 0);
        }
    });
    char buffer[40];
    EXPECT_EQ(sockRecv(row, buffer, sizeof buffer), 40);
    writer.join();
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // A length of 0 succeeds with 0, while a handle outside the table, below or above it, gives
    // -1.
    EXPECT_EQ(sockRecv(row, buffer, 0), 0);
    EXPECT_EQ(sockRecv(-1, buffer, 10), -1);
    EXPECT_EQ(sockRecv(kSockTableRows + 5, buffer, 10), -1);
    closeClient();
}

using SockWait = SockFixture;

TEST_F(SockWait, TimeoutAndFlags) {
    ASSERT_GE(listenAnywhere(), 0);
    int clients[3];
    int rows[3];
    for (int i = 0; i < 3; ++i) {
        clients[i] = connectLoopback(port_);
        ASSERT_GE(clients[i], 0);
        rows[i] = sockOpen(nullptr, port_, 1);
        ASSERT_GE(rows[i], 0);
    }
    // Started at 7 so that the sum of 0 below proves sockWait writes a flag for each row, even
    // when it times out.
    int flags[3] = {7, 7, 7};
    auto start = Clock::now();
    EXPECT_EQ(sockWait(3, rows, flags, 500), 0);
    const long waited = elapsedMs(start);
    EXPECT_GE(waited, 450);
    EXPECT_LE(waited, 3000);
    EXPECT_EQ(flags[0] + flags[1] + flags[2], 0);

    ASSERT_EQ(send(clients[1], "x", 1, 0), 1);
    EXPECT_EQ(sockWait(3, rows, flags, 500), 1);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 0);

    // Entries of -1 are skipped but keep their place, so the flag for the middle row is still at
    // index 1. The byte sent above has not been read, which is why that row is still ready.
    const int withGap[3] = {-1, rows[1], -1};
    EXPECT_EQ(sockWait(3, withGap, flags, 500), 1);
    EXPECT_EQ(flags[1], 1);
    for (int fd : clients) close(fd);
}

using SockSend = SockFixture;

TEST_F(SockSend, ClosedPeerAnswersMinusOneAndTheProcessLives) {
    const int row = acceptedPair();
    ASSERT_GE(row, 0);
    closeClient();
    const std::string chunk(65536, 's');
    int result = 0;
    // The first sends after the close can still succeed, because the kernel takes the bytes before
    // the peer's reset arrives. The loop therefore retries, up to 50 times with 5 ms between,
    // until the failure shows. That the process gets past it also proves that no SIGPIPE ended it.
    for (int i = 0; i < 50 && result != -1; ++i) {
        result = sockSend(row, chunk.data(), int(chunk.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(sockLastErrNo(), -2);
    // An empty send gives 0 even on the broken connection.
    EXPECT_EQ(sockSend(row, "", 0), 0);
    EXPECT_EQ(sockSend(-1, "abc", 3), -1);
}

TEST_F(SockSend, WholeBufferArrives) {
    const int row = acceptedPair();
    ASSERT_GE(row, 0);
    // 3 MiB, or 3145728 bytes, is meant to exceed what the socket buffers take at once, so
    // sockSend has to continue after partial writes.
    std::string big(3 << 20, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so shifted or
    // lost pieces show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    std::string received;
    // Reads at the same time as the send; without a reader the buffers could fill and sockSend
    // would wait on this same thread.
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < big.size()) {
            const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, size_t(n));
        }
    });
    EXPECT_EQ(sockSend(row, big.data(), int(big.size())), int(big.size()));
    reader.join();
    // Compared as a plain condition, so a mismatch does not print two strings of 3 MiB.
    EXPECT_TRUE(received == big);
    closeClient();
}

using SockConnect = SockFixture;

TEST_F(SockConnect, RefusedIsReportedAndTakesNoRow) {
    const int port = freeLoopbackPort();
    ASSERT_GE(listenAnywhere(), 0);
    // The row count is a high-water mark that sockClose does not lower. With the listener's row
    // occupied, a row taken for the failed connect and given back would still show here.
    const int rowsBefore = sockTableRowCount();
    EXPECT_EQ(sockOpen("127.0.0.1", port, 0), -1);
    EXPECT_EQ(sockTableRowCount(), rowsBefore);
    const std::string where = "doConnect: connect failed: Host '127.0.0.1', port " +
                              std::to_string(port);
    EXPECT_EQ(eventLinesWith(where), 1) << eventText();
    // The event carries the Winsock number for the error, 10061, and not the platform's own
    // ECONNREFUSED value.
    EXPECT_EQ(eventLinesWith("winsock error 10061: Connection refused"), 1);
    EXPECT_EQ(eventLinesWith("0xC0000001"), 1);
}

TEST_F(SockConnect, ConnectsByNameAndAddress) {
    ASSERT_GE(listenAnywhere(), 0);
    // "localhost" means this machine's own host name; try it only where that name resolves.
    char own[256] = "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const bool ownResolves = gethostname(own, sizeof own) == 0 &&
                             getaddrinfo(own, nullptr, &hints, &found) == 0;
    if (found) freeaddrinfo(found);
    std::vector<const char*> hosts = {"127.0.0.1"};
    if (ownResolves) hosts.push_back("localhost");
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        // The connect can finish before anything accepts, because the kernel completes the
        // handshake for the listen queue. That lets one thread do both ends in turn.
        const int row = sockOpen(host, port_, 0);
        ASSERT_GE(row, 0);
        const int accepted = sockOpen(nullptr, port_, 1);
        ASSERT_GE(accepted, 0);
        EXPECT_EQ(sockSend(row, "ping", 4), 4);
        char buffer[4];
        EXPECT_EQ(sockRecv(accepted, buffer, 4), 4);
        sockClose(row);
        sockClose(accepted);
    }
    char address[32];
    EXPECT_EQ(sockGetHostAddress("127.0.0.1", address, sizeof address), 1);
    EXPECT_STREQ(address, "127.0.0.1");
    // Names under .invalid are reserved and do not resolve. The failed lookup also has to empty
    // the buffer, which still holds the address from the call before.
    EXPECT_EQ(sockGetHostAddress("no-such-host.invalid", address, sizeof address), 0);
    EXPECT_STREQ(address, "");
}

// Socket tests that read the thread's trace (io area at level 9).
class SockTrace : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // Tracing starts before sockInit, so the layer's set-up already runs with the io area at
        // level 9.
        startTrace("kalvo.virtualMachine.trace.level.all=1\n"
                   "kalvo.virtualMachine.trace.level.io=9\n");
        ASSERT_NE(sockInit(), 0);
    }
    void TearDown() override {
        // The reverse order of SetUp: the socket layer ends while the trace it writes to is still
        // there.
        sockTerm();
        TraceTest::TearDown();
    }
    std::string traceText() {
        // Lines may still be buffered, so they are flushed before the file is read.
        TrFlush(1);
        return readFile(TrGetFilePath());
    }
};

TEST_F(SockTrace, RefusedConnectIsTraced) {
    // Nothing listens on this port, so the connect is refused at once instead of running into a
    // time-out.
    const int port = freeLoopbackPort();
    EXPECT_EQ(sockOpen("127.0.0.1", port, 0), -1);
    const std::string text = traceText();
    EXPECT_NE(text.find("doConnect: connect failed: Host '127.0.0.1', port " +
                        std::to_string(port)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("winsock error 10061: Connection refused"), std::string::npos);
}

TEST_F(SockTrace, NoDumpSwitchHidesTheBytes) {
    int port = 0;
    ASSERT_GE(sockListen(nullptr, nullptr, &port), 0);
    const int client = connectLoopback(port);
    const int row = sockOpen(nullptr, port, 1);
    ASSERT_GE(row, 0);
    EXPECT_EQ(sockSend(row, "visible-bytes", 13), 13);
    // The setter returns the previous setting, which is 0 here and 1 when it is switched back
    // below.
    EXPECT_EQ(sockSetNoDump(1), 0);
    EXPECT_EQ(sockSend(row, "secret-password", 15), 15);
    // Sent on the raw descriptor, past the layer, so only sockRecv could put these bytes into the
    // trace.
    EXPECT_EQ(send(client, "hunter2", 7, 0), 7);
    char buffer[7];
    EXPECT_EQ(sockRecv(row, buffer, 7), 7);
    EXPECT_EQ(sockSetNoDump(0), 1);
    const std::string text = traceText();
    EXPECT_NE(text.find("v i s i b l e"), std::string::npos) << text;
    EXPECT_NE(text.find("(15 bytes not shown)"), std::string::npos) << text;
    EXPECT_NE(text.find("(7 bytes not shown)"), std::string::npos);
    EXPECT_EQ(text.find("s e c r e t"), std::string::npos);
    EXPECT_EQ(text.find("h u n t e r"), std::string::npos);
    close(client);
}

using SockTable = SockFixture;

// Fills each row, checks that one more connection is refused without leaking a descriptor, and
// then follows the order in which freed rows come back.
TEST_F(SockTrace, FullTableRefusesAndFreedRowsAreReused) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // One descriptor for each row, plus 200 for the listener, the trace and whatever else the
    // process has open.
    const rlim_t need = kSockTableRows + 200;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need)
        GTEST_SKIP() << "descriptor hard limit too low";
    int somaxconn = 0;
    if (FILE* f = fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (fscanf(f, "%d", &somaxconn) != 1) somaxconn = 0;
        fclose(f);
    }
    // The kernel silently caps the backlog given to listen at this limit. The connections are
    // never accepted, so with a shorter queue the later connects would stall.
    if (somaxconn < kSockTableRows + 10) GTEST_SKIP() << "listen backlog limit too low";
    limit.rlim_cur = need;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    // A raw listener outside the table keeps the connections queued, so each row costs one
    // descriptor.
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(listen(server, kSockTableRows + 10), 0);
    const int port = localPort(server);

    // The table starts empty, so it grows by one row per connect and the handle has to equal the
    // loop counter.
    for (int i = 0; i < kSockTableRows; ++i) ASSERT_EQ(sockOpen("127.0.0.1", port, 0), i);
    const int before = openDescriptors();
    EXPECT_EQ(sockOpen("127.0.0.1", port, 0), -1);
    EXPECT_EQ(openDescriptors(), before);  // the refused socket was closed
    EXPECT_NE(traceText().find("setupZMSOCKCONTROL: Table full\n"), std::string::npos);
    EXPECT_EQ(sockClose(517), 1);
    // Closing 517 makes it the free hint, so the next connect takes it although the table had been
    // full.
    EXPECT_EQ(sockOpen("127.0.0.1", port, 0), 517);
    EXPECT_EQ(sockClose(3), 1);
    EXPECT_EQ(sockClose(9), 1);
    // Row 3 comes from the hint, which closing 9 left alone because 9 is higher. Row 9 has no hint
    // any more and is found by the scan that starts at 3.
    EXPECT_EQ(sockOpen("127.0.0.1", port, 0), 3);
    EXPECT_EQ(sockOpen("127.0.0.1", port, 0), 9);
    close(server);
}

TEST_F(SockTable, LastTermEmptiesTheTableAndInitBuildsItAgain) {
    const int row = listenAnywhere();
    ASSERT_EQ(row, 0);
    const int fd = sockGetSocket(row);
    EXPECT_GE(fd, 0);
    // The second thread raises the user count from 0 to 1 and lowers it again, which is not the
    // last-user case, so the listener keeps its descriptor.
    std::thread other([] {
        EXPECT_NE(sockInit(), 0);
        EXPECT_EQ(sockTerm(), 1);  // not the last user: the table stays
        thTermThreadLocals();
    });
    other.join();
    EXPECT_EQ(sockGetSocket(row), fd);
    // The main thread is now the only user, so this call empties the table; the next one finds no
    // record and gives 0.
    EXPECT_EQ(sockTerm(), 1);
    EXPECT_EQ(sockTerm(), 0);  // no record any more
    // fcntl fails on a number that is not open, which shows that the last sockTerm really closed
    // the listener, something sockClose does not do.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the listener was closed
    EXPECT_NE(sockInit(), 0);
    EXPECT_EQ(sockTableRowCount(), 0);
    EXPECT_EQ(sockGetSocket(0), -1);
    EXPECT_EQ(listenAnywhere(), 0);
}

TEST_F(SockTable, TimeoutSettersRestoreExactly) {
    using Setter = int (*)(int);
    struct Field {
        const char* name;
        Setter set;
        // A pointer to the member lets one loop compare the stored milliseconds of all three
        // settings.
        int SockGlob::*value;
    };
    const Field fields[] = {
        {"accept", sockSetAcceptTimeout, &SockGlob::acceptTimeout},
        {"first", sockSetFirstTimeout, &SockGlob::firstWaitTimeout},
        {"chunk", sockSetChunkTimeout, &SockGlob::chunkTimeout},
    };
    for (const Field& f : fields) {
        // For each starting value, every new value is set and then undone with what the setter
        // returned. For example, the chunk time-out starts at 30 and holds 30000; setting -1
        // returns -30000, and passing that back stores 30000 again.
        for (int start : {0, 30, -500, -1500}) {
            f.set(start);
            for (int t : {30, -500, 0, -1}) {
                SockGlob* g = record();
                const int before = g->*f.value;
                const int previous = f.set(t);
                f.set(previous);
                EXPECT_EQ(g->*f.value, before) << f.name << " from " << start << " with " << t;
            }
        }
    }
    sockSetChunkTimeout(-1);
    EXPECT_EQ(record()->chunkTimeout, -1);
    // The special value has to come back as -1, not as a number of seconds or milliseconds.
    EXPECT_EQ(sockSetChunkTimeout(30), -1);
    EXPECT_EQ(record()->chunkTimeout, 30000);
}

using SockCheck = SockFixture;

TEST_F(SockCheck, PeerCloseIsSeenWithinElevenCalls) {
    const int row = acceptedPair();
    ASSERT_GE(row, 0);
    ASSERT_EQ(send(client_, "hello", 5, 0), 5);
    int available = 0;
    // The bytes arrive on their own time, so the test polls for up to about 500 ms instead of
    // expecting them at once.
    for (int i = 0; i < 100 && available != 5; ++i) {
        available = sockBytesAvailable(row);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(available, 5);
    EXPECT_EQ(sockCheckConnection(row), 1);
    char buffer[5];
    // Takes the waiting bytes off the connection, so that only the peer's close is left to be
    // noticed.
    ASSERT_EQ(sockRecv(row, buffer, 5), 5);
    closeClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Counts the calls that still answer 1. The close may go unnoticed for up to ten calls, but
    // the eleventh has to report it.
    int calls = 0;
    while (calls < 11 && sockCheckConnection(row) == 1) ++calls;
    EXPECT_LT(calls, 11);
    // A closed peer gives -1, which keeps it apart from an open connection with nothing to read.
    EXPECT_EQ(sockBytesAvailable(row), -1);
    EXPECT_EQ(sockCheckConnection(-1), 0);
}

TEST(SockErrors, ErrnoMapping) {
    // Two errors share a number: EPIPE and ECONNRESET both become 10054. An errno of 0 stays 0.
    const std::pair<int, int> errnos[] = {
        {EINTR, 10004},        {EINVAL, 10022},      {EINPROGRESS, 10036},
        {EWOULDBLOCK, 10035},  {ECONNRESET, 10054},  {EPIPE, 10054},
        {ECONNREFUSED, 10061}, {ECONNABORTED, 10053}, {ETIMEDOUT, 10060},
        {EADDRINUSE, 10048},   {EHOSTUNREACH, 10065}, {0, 0},
    };
    for (const auto& [error, wsa] : errnos) EXPECT_EQ(wsaFromErrno(error), wsa) << error;
    // Failed name lookups have codes of their own, separate from errno, and map to the 11001 to
    // 11004 range.
    const std::pair<int, int> lookups[] = {
        {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_NODATA, 11004}};
    for (const auto& [result, wsa] : lookups) EXPECT_EQ(wsaFromAddrInfo(result), wsa);
    EXPECT_STREQ(sockErrName(10061), "Connection refused");
    EXPECT_STREQ(sockErrName(11001), "Host not found");
    EXPECT_STREQ(sockErrName(12345), "Unknown");
}

TEST_F(SockSend, LayerCodesAndErrorText) {
    char text[128];
    sockSetLastError(0);
    sockErrText(text, sizeof text);
    EXPECT_STREQ(text, "No error\n");
    // The order matters because the cases share the thread's state. 10061 is first reported as
    // itself; 10022 then sets the sticky -2, after which the same 10061 gives -2.
    const std::pair<int, int> codes[] = {{10036, -3}, {10061, 10061}, {10022, -2}, {10061, -2}};
    for (const auto& [wsa, code] : codes) {
        sockSetLastError(wsa);
        EXPECT_EQ(sockLastErrNo(), code) << wsa;
    }
    sockSetLastError(10061);
    sockErrText(text, sizeof text);
    // The sticky code affects only sockLastErrNo; the text still describes the error set last.
    EXPECT_STREQ(text, "last WIN32 error 0 / winsock error 10061: Connection refused\n");
}

}  // namespace
}  // namespace kalvo::test
