/*
 * Exercises TLS connections of the socket layer against real peers: the openssl command line, or a
 * second thread that uses the same socket calls. The TLS fixture insists that sockInit reports
 * TLS; a test then usually names a certificate and key, listens, starts its peer and accepts on
 * its own thread. The peer has to be started first, because the accepting typedSockOpen includes
 * the handshake and blocks until it ends. The loader tests instead direct the library search to a
 * directory of their own and check which modules are taken. The last test compares exported symbol
 * names with the lists that callers depend on.
 */
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/zmbus/sock_test_util.h"
#include "kernel/zmbus/tls.h"
#include "platform/dl/dl.h"

namespace kalvo::test {
namespace {

using Clock = std::chrono::steady_clock;
const char kOpenssl[] = "/usr/bin/openssl";
const char kCertKey[] = "kalvo.virtualMachine.vm.private.sslServerCertificate";
const char kKeyKey[] = "kalvo.virtualMachine.vm.private.rsaKey";

// A TLS peer made by the openssl command line on a thread of its own.
class OpensslPeer {
public:
    // The arguments and input are moved into the thread's closure, so the caller's temporaries may
    // end at once. The closure keeps `this`, so the object has to stay where it was built until
    // the thread is joined.
    OpensslPeer(std::vector<std::string> args, std::string input)
        : thread_([this, args = std::move(args), input = std::move(input)] {
              result_ = runProgram(kOpenssl, args, {}, input, 30000);
          }) {}
    // Destroying a std::thread that is still joinable ends the process, so a test that leaves
    // early through an ASSERT depends on this join.
    ~OpensslPeer() { join(); }
    // May be called again after the first join, as the destructor does. The result is read only
    // once the thread has ended, so it needs no lock.
    const ProgramResult& join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    // Declared before thread_ because members are built in declaration order: the thread starts
    // during construction and writes here.
    ProgramResult result_;
    std::thread thread_;
};

std::vector<std::string> sClient(int port, std::vector<std::string> extra) {
    // -ign_eof keeps s_client connected after its input has ended, so that it can still receive
    // the reply. -msg prints the protocol messages, among which serveOneClient looks for the close
    // alert.
    std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                     "-ign_eof", "-msg"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

class TlsFixture : public SockFixture {
protected:
    void SetUp() override {
        SockFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked here before going on.
        if (HasFatalFailure()) return;
        ASSERT_NE(sockInit() & SOCK_TYPE_TLS_BIT, 0) << eventText();
    }
    void TearDown() override {
        // Drops the configuration manager that holds this test's settings, since the next test
        // runs on the same thread.
        releaseConfigManager();
        SockFixture::TearDown();
    }

    // A certificate and key made now; answers true when openssl made them.
    bool makeCredentials(const std::string& cert, const std::string& key) {
        // -nodes writes the key without a passphrase, so the server can load it unattended. -x509
        // makes the certificate self-signed, so no authority is needed.
        const ProgramResult r = runProgram(
            kOpenssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
                       "/CN=localhost"});
        return r.status == 0;
    }

    // Names the certificate and key in the thread's settings (empty texts leave them empty).
    void useSettings(const std::string& cert, const std::string& key) {
        std::string text;
        // An empty argument leaves its line out altogether; with both empty the properties file
        // has no content.
        if (!cert.empty()) text += std::string(kCertKey) + "=" + cert + "\n";
        if (!key.empty()) text += std::string(kKeyKey) + "=" + key + "\n";
        const std::string file = makeFile("kalvo.properties", text);
        // An ASSERT in a helper returns from the helper only; the calling test goes on with the
        // failure recorded.
        ASSERT_EQ(reloadConfig(file.c_str()), 1);
    }

    // Call it on the thread that will accept, as the settings belong to the calling thread.
    void useFreshCredentials() {
        const std::string cert = path("cert.pem"), key = path("key.pem");
        ASSERT_TRUE(makeCredentials(cert, key));
        useSettings(cert, key);
    }

    // Serves one s_client session on a TLS row: its line arrives in clear, our reply reaches
    // it, and the close sends close_notify. Answers the accepted row.
    int serveOneClient(int port) {
        // The client starts on its own thread because the accept below blocks until the handshake
        // is done. The protocol version is pinned because the alert text searched for at the end
        // names TLS 1.2.
        OpensslPeer client(sClient(port, {"-tls1_2"}), "hello over tls\n");
        const int row = typedSockOpen(nullptr, port, 1, 1);
        EXPECT_GE(row, 0) << eventText();
        if (row < 0) return -1;
        EXPECT_EQ(sockGetType(row), 1);
        // 14 characters and the line feed make 15 bytes, the exact length of the client's line.
        char buffer[15];
        EXPECT_EQ(sockRecv(row, buffer, sizeof buffer), 15);
        EXPECT_EQ(std::string(buffer, 15), "hello over tls\n");
        const std::string reply = "reply from kernel\n";
        EXPECT_EQ(sockSend(row, reply.data(), int(reply.size())), int(reply.size()));
        // Has to come before the join: with -ign_eof the client stays until the server closes, so
        // joining first would wait on a peer that is itself waiting.
        EXPECT_EQ(sockClose(row), 1);
        const ProgramResult& r = client.join();
        EXPECT_NE(r.out.find("reply from kernel"), std::string::npos) << r.out << r.err;
        // "<<<" marks a message that s_client received. Its two bytes are the alert's level and
        // description, so a bare end of the connection would not match.
        EXPECT_NE(r.out.find("<<< TLS 1.2, Alert [length 0002], warning close_notify"),
                  std::string::npos)
            << r.out;
        return row;
    }
};

using TlsServer = TlsFixture;

TEST_F(TlsServer, SClientExchangesInClearAndGetsCloseNotify) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    serveOneClient(port_);
}

TEST_F(TlsServer, ReusedRowHandshakesAgain) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    const int first = serveOneClient(port_);
    const int second = serveOneClient(port_);
    EXPECT_GE(first, 0);
    // The second connection gets the row number that the first one gave back, so its full exchange
    // shows that a used row can carry a fresh handshake.
    EXPECT_EQ(second, first);
}

TEST_F(TlsServer, ModuleIsLoadedAgainAfterTheLastTerm) {
    useFreshCredentials();
    // Gives back the fixture's sockInit, after which the module has to be unloaded. The sockInit
    // below takes its place, so the fixture's clean-up finds the sockets initialised again.
    EXPECT_EQ(sockTerm(), 1);
    EXPECT_EQ(sslLoaded(), 0);
    ASSERT_NE(sockInit() & SOCK_TYPE_TLS_BIT, 0);
    ASSERT_GE(listenAnywhere(), 0);
    serveOneClient(port_);
}

TEST_F(TlsServer, BufferedBytesNeedNoWait) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    // All 15 bytes come in one record, so the first receive of 5 leaves 10 already decrypted in
    // the library and nothing in the socket.
    OpensslPeer client(sClient(port_, {"-tls1_2"}), "hello over tls\n");  // one record
    const int row = typedSockOpen(nullptr, port_, 1, 1);
    ASSERT_GE(row, 0) << eventText();
    sockSetFirstTimeout(-3000);
    char buffer[15];
    ASSERT_EQ(sockRecv(row, buffer, 5), 5);
    EXPECT_EQ(sockBytesAvailable(row), 10);
    const auto start = Clock::now();
    int flags[1] = {0};
    // A wait that only polled the descriptor would run its full 3000 ms here, because the 10
    // remaining bytes are no longer in the socket.
    EXPECT_EQ(sockWait(1, &row, flags, 3000), 1);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(sockRecv(row, buffer + 5, 10), 10);
    // Half of the 3000 ms wait: enough for a slow machine, yet too short for a wait that ran to
    // its time-out.
    EXPECT_LT(elapsedMs(start), 1500);
    EXPECT_EQ(std::string(buffer, 15), "hello over tls\n");
    sockClose(row);
}

// A connection check reads what came on the wire: data it reads ahead comes with the next
// receive, a silent peer answers 0 at once, and the peer's close (close_notify, then the end of
// the connection) answers -1 instead of leaving the socket readable for ever.
TEST_F(TlsServer, BytesAvailableReadsAheadAndSeesThePeersClose) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    // The flags order the two threads: `sent` rises after both bytes are written, and `mayClose`
    // holds back the close until the silent-peer check is done.
    std::atomic<bool> sent{false}, mayClose{false};
    std::thread peer([&, port = port_] {
        // The socket layer keeps state per thread, so the peer thread initialises it for itself
        // and releases its thread objects before it ends.
        sockInit();
        const int row = typedSockOpen("127.0.0.1", port, 1, 0);
        EXPECT_GE(row, 0);
        EXPECT_EQ(sockSend(row, "ab", 2), 2);
        sent = true;
        while (!mayClose) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sockClose(row);
        sockTerm();
        thTermThreadLocals();
    });
    const int row = typedSockOpen(nullptr, port_, 1, 1);
    ASSERT_GE(row, 0) << eventText();
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int available = 0;
    // `sent` says that the peer has written, not that the bytes have arrived, so the check is
    // repeated for up to 300 times 10 ms, about 3 seconds.
    for (int i = 0; i < 300 && available == 0; ++i) {
        available = sockBytesAvailable(row);
        if (available == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(available, 2);
    char buffer[2];
    ASSERT_EQ(sockRecv(row, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(sockBytesAvailable(row), 0) << "nothing more has come, and the check does not wait";
    mayClose = true;
    // `available` is still 2 from the first loop, so this one is entered, and it ends at the first
    // negative answer. Zeros before that only mean that the close has not arrived yet.
    for (int i = 0; i < 300 && available >= 0; ++i) {
        available = sockBytesAvailable(row);
        if (available >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(available, -1);
    peer.join();
    sockClose(row);
}

TEST_F(TlsServer, PeerThatVanishedDoesNotEndTheProcess) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    std::thread peer([port = port_] {
        sockInit();
        const int row = typedSockOpen("127.0.0.1", port, 1, 0);
        EXPECT_GE(row, 0);
        sockClose(row);
        sockTerm();
        thTermThreadLocals();
    });
    const int row = typedSockOpen(nullptr, port_, 1, 1);
    // Joined before the row is checked, so that a failed ASSERT does not leave a joinable thread
    // behind. It also makes sure that the peer has closed before the first send.
    peer.join();
    ASSERT_GE(row, 0) << eventText();
    const std::string chunk(65536, 'v');
    int result = 0;
    // The first sends may succeed, because the system takes the bytes until the peer's reset
    // arrives. The loop goes on until a send answers -1; a SIGPIPE on the way would end the whole
    // test process.
    for (int i = 0; i < 50 && result != -1; ++i) {
        result = sockSend(row, chunk.data(), int(chunk.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    // A row whose connection is broken still has to close normally.
    EXPECT_EQ(sockClose(row), 1);
}

TEST_F(TlsServer, OldProtocolIsRefused) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    // Security level 0 lets the client itself offer TLS 1.1; without it openssl could refuse on
    // its own side and the server would not be tested.
    OpensslPeer client(sClient(port_, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}), "x\n");
    EXPECT_EQ(typedSockOpen(nullptr, port_, 1, 1), -1);
    const ProgramResult& r = client.join();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(eventLinesWith("KALVO failed to setup secure connection.  Connection Type: SSL"), 1);
}

TEST_F(TlsServer, MissingCertificateFileFailsEachAcceptAndPlainRowsGoOn) {
    const std::string missing = path("no-such-cert.pem");
    useSettings(missing, path("no-such-key.pem"));
    ASSERT_GE(listenAnywhere(), 0);
    // Taken after the listen, so it counts the listening row. The plain connection at the end has
    // to get this number; a row left over from a failed accept would push it higher.
    const int rowsBefore = sockTableRowCount();
    // Two attempts show that the failure is reported for each accept and not just for the first,
    // hence the counts of 2 below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        OpensslPeer client(sClient(port_, {"-tls1_2"}), "");
        EXPECT_EQ(typedSockOpen(nullptr, port_, 1, 1), -1);
        client.join();
    }
    EXPECT_EQ(eventLinesWith("Missing or invalid KALVO_SERVER_CERT: " + missing), 2)
        << eventText();
    EXPECT_EQ(eventLinesWith("KALVO failed to setup secure connection.  Connection Type: SSL  "
                             "Socket: "),
              2);
    // The failed row was freed: the next connection takes it again.
    const int client = connectLoopback(port_);
    // The client has connected already and waits in the listen queue, so this accept can run on
    // the same thread without blocking for ever.
    const int plain = sockOpen(nullptr, port_, 1);
    EXPECT_EQ(plain, rowsBefore);
    EXPECT_EQ(send(client, "ok", 2, 0), 2);
    char buffer[2];
    EXPECT_EQ(sockRecv(plain, buffer, 2), 2);
    close(client);
}

TEST_F(TlsServer, InstallationCredentialsServeEmptySettings) {
    useSettings("", "");
    ASSERT_GE(listenAnywhere(), 0);
    {
        OpensslPeer client(sClient(port_, {"-tls1_2"}), "");
        // With empty settings the installation's files are used, and none have been made yet, so
        // the accept fails.
        EXPECT_EQ(typedSockOpen(nullptr, port_, 1, 1), -1);
        client.join();
    }
    EXPECT_EQ(eventLinesWith("Invalid embedded KALVO_SERVER_CERT"), 1) << eventText();

    // The installation script makes the per-installation files.
    const ProgramResult made = runProgram("/bin/sh", {KALVO_SOURCE_DIR "/scripts/make-tls-credentials.sh"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string keyFile = std::string(getenv("KALVO_STATE_DIR")) + "/tls/server.key";
    struct stat st{};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    // The mask strips the file type bits; what remains has to be read and write for the owner
    // alone, as the file holds a private key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing is reloaded or initialised again after the script ran: the new files have to be
    // found by the accept itself.
    serveOneClient(port_);
}

TEST_F(TlsServer, SilentClientFailsAfterTheHandshakeLimit) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    // Connects at the TCP level and sends nothing, so the accept succeeds but the handshake cannot
    // advance.
    const int silent = connectLoopback(port_);
    ASSERT_GE(silent, 0);
    const auto start = Clock::now();
    EXPECT_EQ(typedSockOpen(nullptr, port_, 1, 1), -1);
    const long ms = elapsedMs(start);
    // The lower bound, one second under the limit, shows that the failure came from the time limit
    // and not from an early error; the upper one leaves 10 seconds for a busy machine.
    EXPECT_GE(ms, (kTlsHandshakeSeconds - 1) * 1000L);
    EXPECT_LE(ms, (kTlsHandshakeSeconds + 10) * 1000L);
    close(silent);
    serveOneClient(port_);  // the accepting thread goes on
}

TEST_F(TlsServer, TwentyThreadsExchangeOneMegabyteEach) {
    useFreshCredentials();
    ASSERT_GE(listenAnywhere(), 0);
    constexpr int kClients = 20;
    constexpr int kBytes = 1 << 20;
    std::vector<std::thread> clients, servers;
    // Each client thread writes its own element without a lock. A vector<bool> would pack the
    // elements into shared words, and these writes would then race.
    std::vector<int> intact(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i, port = port_] {
            sockInit();
            std::string data(kBytes, '\0');
            // The pattern depends on the client, so bytes that strayed to another connection are
            // noticed: for client 2, byte 10 is (310 + 2) & 255 = 56.
            for (int j = 0; j < kBytes; ++j) data[size_t(j)] = char((j * 31 + i) & 0xFF);
            const int row = typedSockOpen("127.0.0.1", port, 1, 0);
            // The client sends its whole megabyte before it reads, and the server below reads all
            // of it before it answers. The two sides therefore never both block on sending.
            if (row >= 0 && sockSend(row, data.data(), kBytes) == kBytes) {
                std::string back(kBytes, '\0');
                intact[size_t(i)] = sockRecv(row, back.data(), kBytes) == kBytes && back == data;
            }
            sockClose(row);
            sockTerm();
            thTermThreadLocals();
        });
    }
    for (int i = 0; i < kClients; ++i) {
        const int row = typedSockOpen(nullptr, port_, 1, 1);
        ASSERT_GE(row, 0) << eventText();
        // The row is captured by value because the loop variable ends with its pass. It was
        // accepted on the main thread and is used on this one, so a row must not depend on the
        // thread that opened it.
        servers.emplace_back([row] {
            sockInit();
            std::string buffer(kBytes, '\0');
            if (sockRecv(row, buffer.data(), kBytes) == kBytes) sockSend(row, buffer.data(), kBytes);
            sockClose(row);
            sockTerm();
            thTermThreadLocals();
        });
    }
    for (auto& t : clients) t.join();
    for (auto& t : servers) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(intact[size_t(i)], 1) << "client " << i;
}

using TlsClient = TlsFixture;

TEST_F(TlsClient, ConnectsToSServer) {
    const std::string cert = path("cert.pem"), key = path("key.pem");
    ASSERT_TRUE(makeCredentials(cert, key));
    const int port = freeLoopbackPort();
    // -www makes s_server answer a GET with a status page, which gives the test a known beginning
    // to compare.
    spawnProgram(kOpenssl, {"s_server", "-accept", std::to_string(port), "-cert", cert, "-key",
                            key, "-www"},
                 {}, path("s_server.log"));
    int probe = -1;
    // Waits until the server listens, for up to 100 times 50 ms, about 5 seconds. The probe is a
    // bare TCP connection, closed without a handshake before the real one is opened.
    for (int i = 0; i < 100 && probe < 0; ++i) {
        probe = connectLoopback(port);
        if (probe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(probe, 0) << readFile(path("s_server.log"));
    close(probe);
    const int row = typedSockOpen("127.0.0.1", port, 1, 0);
    ASSERT_GE(row, 0) << eventText();
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    EXPECT_EQ(sockSend(row, request.data(), int(request.size())), int(request.size()));
    sockSetChunkTimeout(-1);
    char buffer[16];
    EXPECT_EQ(sockRecv(row, buffer, 15), 15);
    // These 15 characters are the start of the status line as s_server writes it, with a
    // lower-case "ok".
    EXPECT_EQ(std::string(buffer, 15), "HTTP/1.0 200 ok");
    sockClose(row);
}

// Loader tests: the module is searched only where the test says.
class TlsLoader : public TempRootTest {
protected:
    void TearDown() override {
        sockTerm();
        // Undoes the test's own search directories after the sockets are shut down, so that later
        // tests do not search them.
        platform::dl::setSearchDirectories({});
        TempRootTest::TearDown();
    }

    // A directory holding `module` (if any) as libZanSSL.so; answers the directory.
    std::string moduleDirectory(const char* module) {
        const std::string dir = path("modules");
        // The result is ignored on purpose: a test that calls this twice finds the directory there
        // already, and the new module is written under the same name.
        mkdir(dir.c_str(), 0700);
        if (module) writeFile(dir + "/libZanSSL.so", readFile(module));
        return dir;
    }
};

TEST_F(TlsLoader, WithoutTheModulePlainSocketsWork) {
    platform::dl::setSearchDirectories({moduleDirectory(nullptr)});
    // Compared for equality and not masked, so a TLS bit set without a module would fail the test.
    EXPECT_EQ(sockInit(), SOCK_TYPE_PLAIN_BIT);
    EXPECT_EQ(typedSockOpen("127.0.0.1", 1, 1, 0), -1);
    int port = 0;
    ASSERT_GE(sockListen(nullptr, nullptr, &port), 0);
    const int client = sockOpen("127.0.0.1", port, 0);
    const int server = sockOpen(nullptr, port, 1);
    ASSERT_GE(client, 0);
    ASSERT_GE(server, 0);
    EXPECT_EQ(sockSend(client, "abc", 3), 3);
    char buffer[3];
    EXPECT_EQ(sockRecv(server, buffer, 3), 3);
    // One line in all: the failed load is reported once, and the refused TLS open above adds no
    // second report.
    EXPECT_EQ(eventLinesWith("LoadLibrary of libZanSSL.so failed (lastError = "), 1)
        << eventText();
}

TEST_F(TlsLoader, RefusedModules) {
    struct Case {
        const char* module;
        const char* message;  // before the module's path, or after it
        bool pathFirst;
    };
    const Case cases[] = {
        {KALVO_ZANSSL_OLD_PATH, " is obsolete (version < 1.4)", true},
        {KALVO_ZANSSL_NOSTATE_PATH, "Missing dll entry point(s): ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string dir = moduleDirectory(c.module);
        platform::dl::setSearchDirectories({dir});
        EXPECT_EQ(sockInit(), SOCK_TYPE_PLAIN_BIT);
        // Ends the initialisation before the next case, so that the next sockInit looks for the
        // module again and meets the other file.
        EXPECT_EQ(sockTerm(), 1);
        const std::string module = dir + "/libZanSSL.so";
        const std::string text = c.pathFirst ? module + c.message : c.message + module;
        EXPECT_EQ(eventLinesWith(text), 1) << eventText();
    }
}

TEST_F(TlsLoader, VersionCheckModes) {
    struct Case {
        int major, minor, mode, expected;
    };
    // The answers fit a module of version 1.3. Mode 0 asks for at least the given version (1.4
    // fails, 1.2 passes), mode 1 accepts 1.3 and refuses 1.4, and mode 2 refuses a module newer
    // than the given version (1.2 and 0.9 fail). Mode 3 gives 0 even for the equal version.
    const Case cases[] = {{1, 4, 0, 0}, {1, 3, 0, 1}, {1, 2, 0, 1}, {1, 3, 1, 1}, {1, 4, 1, 0},
                          {1, 3, 2, 1}, {1, 2, 2, 0}, {0, 9, 2, 0}, {1, 3, 3, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(dllVersionCheck(KALVO_ZANSSL_OLD_PATH, c.major, c.minor, c.mode), c.expected)
            << c.major << "." << c.minor << " mode " << c.mode;
    // A library without the module's version entry answers 0 even when only 0.0 is asked for.
    EXPECT_EQ(dllVersionCheck("libc.so.6", 0, 0, 0), 0);
}

// The exported names that modules and the kernel rely on.
TEST(TlsExports, ModuleAndKalvohostExportTheirNames) {
    // -D lists the dynamic symbols, which are what a run-time lookup can find; --defined-only
    // leaves out names that the module merely imports.
    const ProgramResult shim = runProgram("/usr/bin/nm", {"-D", "--defined-only", KALVO_ZANSSL_PATH});
    ASSERT_EQ(shim.status, 0);
    const char* const entries[] = {
        "SSL_library_init", "CRYPTO_num_locks", "SSL_load_error_strings", "SSLv2_client_method",
        "SSL_CTX_new", "SSL_new", "SSL_set_fd", "SSL_accept", "SSL_connect", "SSL_pending",
        "SSL_read", "SSL_write", "SSL_free", "SSL_CTX_free", "SSL_shutdown", "SSL_get_error",
        "ERR_get_error", "ERR_error_string", "ERR_error_string_n", "SSL_clear",
        "CRYPTO_set_locking_callback", "RAND_seed", "X509_free", "SSL_CTX_use_PrivateKey",
        "PEM_read_bio_PrivateKey", "SSL_CTX_use_PrivateKey_file", "SSL_CTX_use_certificate",
        "BIO_free", "PEM_read_bio_X509", "BIO_new_mem_buf", "SSL_CTX_use_certificate_file",
        "SSLv2_server_method", "SSLv23_server_method", "TLSv1_client_method",
        "TLSv1_server_method", "SSL_state", "OPENSSL_malloc", "OPENSSL_free",
        "SSL_is_init_finished"};
    // Equals the number of required pointers in SslApi; the optional EVP_PKEY_free is not in the
    // list.
    EXPECT_EQ(std::size(entries), 39u);
    // "T" marks a global function. The line feed closes the name, so that ERR_error_string is not
    // taken as found because of ERR_error_string_n.
    for (const char* entry : entries)
        EXPECT_NE(shim.out.find(std::string(" T ZM_") + entry + "\n"), std::string::npos) << entry;
    EXPECT_NE(shim.out.find(" T kalvoModuleVersion\n"), std::string::npos);

    // The host program has to export these names dynamically, or a module loaded at run time could
    // not bind to them.
    const ProgramResult host = runProgram("/usr/bin/nm", {"-D", "--defined-only", KALVO_BIN_kalvohost});
    ASSERT_EQ(host.status, 0);
    for (const char* name : {"msgBuf", "msgInit", "msgLength", "msgSetLongParam",
                             "msgSetNumParams", "msgSetParam", "msgSetParamNum",
                             "msgStoreArrayParam", "msgStoreLongParam", "msgStoreParam"})
        EXPECT_NE(host.out.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
}

}  // namespace
}  // namespace kalvo::test
