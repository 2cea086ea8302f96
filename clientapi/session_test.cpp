// Client sessions against the scripted daemon on 127.0.0.1: logons, opening and ending kernel
// sessions, request-info and security blocks, revisions, reply numbers and status queries.
#include <thread>

#include "kernel/zmbus/zmbus.h"

#include "clientapi/test_util.h"

namespace kalvolink::testing {
namespace {

// The ten logons receive handles 0 to 9 in order and the eleventh receives -1. All twenty opens go
// through the first logon, so the limit they meet is that of the kernel table and does not depend
// on how many systems are logged on.
TEST_F(ClientTest, TablesHoldTenSystemsAndTwentyKernelSessions) {
    bc::ClientBusDaemon daemon(sessionScript({}));
    int first = -1;
    for (int i = 0; i < 10; ++i) {
        const int h = zmSystemLogin("127.0.0.1", daemon.port(), "", "u", "p");
        EXPECT_EQ(h, i);
        if (i == 0) first = h;
    }
    EXPECT_EQ(zmSystemLogin("127.0.0.1", daemon.port(), "", "u", "p"), -1);
    EXPECT_EQ(zmGetLastError(), kErrMaxSystems);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(zmOpenZemo(first, "", "op", "001", "pw"), i);
    EXPECT_EQ(zmOpenZemo(first, "", "op", "001", "pw"), -1);
    EXPECT_EQ(zmGetLastError(), kErrMaxKernels);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(zmCloseZemo(i), 1);
}

// No daemon is started here, yet both logons succeed: a logon only fills a slot of the table. A
// machine that cannot be reached shows up later, in zmOpenZemo.
TEST_F(ClientTest, LocalMachineAndDefaultPort) {
    // The machine "." is stored as "localhost", and port 0 is replaced by 5435.
    const int h = zmSystemLogin(".", 0, "", "u", "p");
    ASSERT_GE(h, 0);
    ApiThreadGlobals* g = apiState(false);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->systems[h].machine, "localhost");
    EXPECT_EQ(g->systems[h].port, 5435);
    const int tls = zmSystemLoginSSL("LOCALHOST", -3, 1, "u", "p");
    ASSERT_GE(tls, 0);
    EXPECT_EQ(g->systems[tls].machine, "localhost");
    EXPECT_EQ(g->systems[tls].socketType, 1);
}

// A handle is an index into a table that each thread has for itself, so the same number means
// nothing on another thread.
TEST_F(ClientTest, HandlesBelongToTheirThread) {
    const int h = zmSystemLogin("127.0.0.1", 1, "", "u", "p");
    EXPECT_EQ(zmSetCodeSet(h, "UTF8"), 1);
    int onOther = -1, statusOther = -1;
    std::thread([&] {
        // Asked before any other call on this thread, since the expected kErrNoState holds only
        // while the thread has no state.
        statusOther = zmGetLastStatusCodes(nullptr, nullptr, nullptr);
        onOther = zmSetCodeSet(h, "UTF8");
    }).join();
    EXPECT_EQ(statusOther, kErrNoState);
    EXPECT_EQ(onOther, 0);
    std::thread([&] {
        // This logon fills slot 0 of the new thread's own table. As h is also 0 here, h + 1 points
        // at a slot that is still empty.
        zmSystemLogin("127.0.0.1", 1, "", "u", "p");
        onOther = zmOpenZemo(h + 1, "", "o", "001", "p");  // a slot this thread never filled
    }).join();
    EXPECT_EQ(onOther, -1);
}

// The script keeps the raw requests, so the test can compare the blocks item by item with what the
// client was given.
TEST_F(ClientTest, OpenRequestCarriesRequestInfoAndScrambledCredentials) {
    bc::ClientBusDaemon daemon(sessionScript({}));
    // The counter is shared by the whole process and moves on with every test that sends requests,
    // so it is read before the open and not assumed. With a counter of 41 the open carries "41"
    // and the end request "7042", session 7 adding 7000.
    const unsigned counter = gRequestCounter.load();
    const int k = openSession(daemon.port());
    ASSERT_GE(k, 0);
    ASSERT_EQ(zmCloseZemo(k), 1);
    daemon.waitScripts(1);
    const auto requests = daemon.requests();
    // Only the open and the end arrive; the logon sent nothing.
    ASSERT_EQ(requests.size(), 2u);
    const bc::Request& open = requests[0];
    EXPECT_EQ(open.code, 0);
    ASSERT_EQ(open.params.size(), 3u);
    EXPECT_EQ(open.params[1], "ENV");  // the logon's environment
    // The first two bytes are the length, 000A for the ten bytes that follow. They are compared
    // with constants, so the same credentials must give the same block on every run, whatever the
    // counter is.
    EXPECT_EQ(bc::hex(bc::shortParam(open.params[2])), "00 0A 01 98 0B 45 25 B8 3D 87 58 D2");
    const auto info = bc::infoItems(open.params[0]);
    ASSERT_EQ(info.size(), 7u);
    // The revision that SetUp stored; without that reset, a lower revision left by another test
    // would show here.
    EXPECT_EQ(info[0], "4");
    EXPECT_EQ(info[1], std::to_string(counter));
    // No session number exists before the daemon's reply, so the open sends 0.
    EXPECT_EQ(info[2], "0");
    EXPECT_EQ(info[3], apiState(false)->clientAddress);
    EXPECT_EQ(std::count(info[3].begin(), info[3].end(), '.'), 3);
    // The code set item stays empty until zmSetCodeSet is called.
    EXPECT_EQ(info[4], "");
    EXPECT_EQ(info[5], "0");
    EXPECT_EQ(info[6], "0");
    // The end request names the session the NEWSESSION reply gave and the next counter.
    const auto end = bc::infoItems(requests[1].params[0]);
    EXPECT_EQ(end[2], "7");
    EXPECT_EQ(end[1], std::to_string(7000 + counter + 1));
}

TEST_F(ClientTest, TheBusLogShowsNoSecurityBlock) {
    kalvo::test::writeFile(path("run/zmbus.log"), "");
    logClose();  // the thread looked for the log before the file was there
    logOpen();
    bc::ClientBusDaemon daemon(sessionScript({}));
    // Debug mode goes on before the open and off only after the close, so that all three requests
    // of the session pass through the log.
    setDebugMode(1);
    const int k = openSession(daemon.port());
    ASSERT_GE(k, 0);
    char params[16] = "A=1";
    int count = 0, size = sizeof params;
    ::testing::internal::CaptureStdout();
    zmExecTask(k, "T", "D,", &count, 3, &size, params, 0, 0, nullptr, "");
    const std::string out = ::testing::internal::GetCapturedStdout();
    zmCloseZemo(k);
    setDebugMode(0);
    const std::string log = kalvo::test::readFile(path("run/zmbus.log"));
    // This shows that the execute was really logged; otherwise an empty log could hide a broken
    // test.
    EXPECT_NE(log.find("zmExecTask: input parameter list:"), std::string::npos) << log;
    // Open, execute and end went out undumped.
    EXPECT_EQ(kalvo::test::countMatchingLines(log, "bytes not shown"), 3) << log;
    EXPECT_EQ(out.find("secret"), std::string::npos);
}

// In debug mode the bus log shows each list in hexadecimal: the input and system-variable lists
// of the request, then the list the final status carries (the output parameters of a success,
// the status variables of a failure).
TEST_F(ClientTest, TheBusLogDumpsTheListsOfRequestAndReply) {
    kalvo::test::writeFile(path("run/zmbus.log"), "");
    logClose();
    logOpen();
    // A list is a 2-byte count followed by names and values. At revision 4 a parameter's name has
    // a short length before it and its value a long one.
    const std::string output = bc::u16(1) + bc::shortParam("P") + bc::longParam("12");
    const std::string status = bc::u16(1) + bc::shortParam("@RETCD") + bc::longParam("7");
    // The first execute succeeds and returns the output list; the second ends with status 7 and
    // returns the status list instead.
    bc::ClientBusDaemon daemon(sessionScript(
        {bc::kernelStatus(0, 0, 0, bc::longParam(output)), bc::kernelStatus(7, 5, 0, bc::longParam(status))}));
    setDebugMode(1);
    const int k = openSession(daemon.port());
    ASSERT_GE(k, 0);
    ::testing::internal::CaptureStdout();
    for (int run = 0; run < 2; ++run) {
        // The buffer and its sizes are set up anew for each run because the call writes its
        // results back into them.
        char params[32] = "A=1";
        int count = 0, size = sizeof params;
        // The 8 is the length of "@TERM=T1", as the 3 is the length of "A=1".
        zmExecTask(k, "T", "D,", &count, 3, &size, params, 0, 8, nullptr, "@TERM=T1");
    }
    ::testing::internal::GetCapturedStdout();
    zmCloseZemo(k);
    setDebugMode(0);
    const std::string log = kalvo::test::readFile(path("run/zmbus.log"));
    // Each list's bytes as the dump writes them, in the order they passed.
    auto dumped = [](const std::string& bytes) {
        char line[168];
        const int n = formatDumpLine(line, reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()), 0, false);
        return std::string(line, static_cast<size_t>(n));
    };
    const std::string input = bc::u16(1) + bc::shortParam("A") + bc::longParam("1");
    // System variables use the short length for the value too, unlike the input parameters above.
    const std::string sysvars = bc::u16(1) + bc::shortParam("@TERM") + bc::shortParam("T1");
    // The position only moves forward. The input and system titles occur twice, and searching on
    // from the last dump makes the second pair match the second run and proves the order.
    size_t at = 0;
    for (const auto& [title, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"zmExecTask: input parameter list:", input},
             {"zmExecTask: system variable list:", sysvars},
             {"zmExecTask: return parameter list:", output},
             {"zmExecTask: input parameter list:", input},
             {"zmExecTask: system variable list:", sysvars},
             {"zmExecTask: status variable list:", status}}) {
        at = log.find(title, at);
        ASSERT_NE(at, std::string::npos) << title << "\n" << log;
        at = log.find(dumped(bytes), at);
        ASSERT_NE(at, std::string::npos) << title << "\n" << log;
    }
}

// The code set is changed after the session was opened and through the system handle, yet the end
// request carries it: an open session follows later changes to its logon.
TEST_F(ClientTest, CodeSetGoesIntoLaterRequests) {
    bc::ClientBusDaemon daemon(sessionScript({}));
    int system = -1;
    const int k = openSession(daemon.port(), &system);
    ASSERT_GE(k, 0);
    EXPECT_EQ(zmSetCodeSet(system, "ISO-8859-1"), 1);
    zmCloseZemo(k);
    daemon.waitScripts(1);
    EXPECT_EQ(bc::infoItems(daemon.requests().back().params[0])[4], "ISO-8859-1");
}

// A daemon status is named in the message; a wrong message kind, an unknown one and a hang-up
// share one general text. All four leave the same error code.
TEST_F(ClientTest, RefusedOpens) {
    struct Case {
        std::string reply;
        std::string text;
    };
    const Case cases[] = {
        {bc::daemonStatus(1), "zmOpenZemo: failed, daemon status 1 received"},
        {bc::message(1, 3, {bc::replyInfo({"4", "0", "0"}), bc::shortParam("1"),
                            bc::shortParam("2")}),
         "zmOpenZemo: recv Reply failed"},
        {bc::message(9, 0, {}), "zmOpenZemo: recv Reply failed"},
        {"", "zmOpenZemo: recv Reply failed"},  // the daemon hangs up
    };
    for (const Case& c : cases) {
        // Each case has its own daemon and port. The logons are not closed in between, so the four
        // cases use four of the ten system slots.
        bc::ClientBusDaemon daemon([&](bc::Connection& conn, int) {
            conn.receive();
            conn.send(c.reply);
        });
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(openSession(daemon.port()), -1);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(zmGetLastError(), kErrOpenRefused) << c.text;
        EXPECT_NE(out.find("Error 30: " + c.text), std::string::npos) << out;
        // The slot was freed: the table is empty again.
        EXPECT_EQ(apiState(false)->kernels[0].systemIndex, -1);
    }
}

TEST_F(ClientTest, ConnectionRefusedIsErrorOne) {
    // Nothing listens on this port, so the connection attempt itself fails and no request is sent.
    const int port = kalvo::test::freeLoopbackPort();
    EXPECT_EQ(openSession(port), -1);
    EXPECT_EQ(zmGetLastError(), kErrConnect);
}

TEST_F(ClientTest, RevisionOfAReplyChoosesTheLongLengths) {
    // NEWSESSION states revision 2: the execute request says "2", frames the input list short,
    // and the KERNELSTATUS list is read with 2-byte lengths.
    const std::string list = bc::u16(2 + 3 + 3) + bc::listBody({{"P", "1"}}, false);
    bc::ClientBusDaemon daemon([&](bc::Connection& c, int) {
        c.receive();
        // Session 3 at revision 2, while SetUp left the client at 4. The lower revision has to be
        // taken over before the execute is built.
        c.send(bc::newSession(3, 2));
        c.receive();
        // The list is announced with length 8: 2 bytes of count, 3 for "P" and 3 for "1", each of
        // these being a 2-byte length and one character.
        c.send(bc::kernelStatus(0, 0, 0, list, 2));
        c.receive();
        c.send(bc::daemonStatus(0, 2));
    });
    const int k = openSession(daemon.port());
    ASSERT_GE(k, 0);
    char params[64] = "A=1";
    int count = 0, size = sizeof params;
    EXPECT_EQ(zmExecTask(k, "T", "D,", &count, 3, &size, params, 0, 0, nullptr, ""), 1);
    // On return size holds the length of the result, here 3, and no longer the capacity of the
    // buffer.
    EXPECT_EQ(std::string(params, static_cast<size_t>(size)), "P=1");
    zmCloseZemo(k);
    daemon.waitScripts(1);
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(bc::infoItems(requests[1].params[0])[0], "2");
    // Count 1, then "A" and "1", each behind a 2-byte length; at revision 4 the value would have a
    // longer one.
    EXPECT_EQ(bc::hex(requests[1].params[3]), "00 01 00 01 41 00 01 31");
    EXPECT_EQ(bc::infoItems(requests[2].params[0])[0], "2");
}

TEST_F(ClientTest, ShortReplyInfoBlockEndsTheExecution) {
    // The info block is three bytes of text, too short to be read as its items, although the
    // message around it is well formed.
    const std::string bad = bc::message(0, 2, {bc::u16(3) + "abc", bc::shortParam("0")});
    bc::ClientBusDaemon daemon(sessionScript({bad}));
    const int k = openSession(daemon.port());
    ASSERT_GE(k, 0);
    char params[16] = "";
    int count = 0, size = sizeof params;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zmExecTask(k, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, ""), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("zmExecTask: error reading reply RequestInfoBlock"), std::string::npos);
    EXPECT_EQ(zmGetLastError(), -1);
    zmCloseZemo(k);
}

// No fixture is needed because recvNum works on a byte source alone. A sign may stand only in
// front, an empty text counts as 0 and a lone sign is a bad digit. A number outside the int range
// gives kErrBadLength, the same code as a text of 21 digits: 2147483647 passes and 2147483648 does
// not.
TEST(ClientNumbers, ReplyNumbers) {
    struct Case {
        std::string text;
        int rc;
        int value;
    } const cases[] = {
        {"-12", 0, -12}, {"+7", 0, 7}, {"", 0, 0}, {"1-2", kErrBadDigit, 0},
        {"12a", kErrBadDigit, 0}, {"-", kErrBadDigit, 0}, {std::string(21, '1'), kErrBadLength, 0},
        {"2147483647", 0, 2147483647}, {"-2147483648", 0, -2147483647 - 1},
        {"2147483648", kErrBadLength, 0}, {std::string(20, '9'), kErrBadLength, 0},
    };
    for (const Case& c : cases) {
        // The "X" is a marker behind the number. One byte left over shows that the reader stopped
        // exactly at the end, so the next field of a reply would still be read from the right
        // place after a bad number.
        const std::string wire = bc::shortParam(c.text) + "X";
        MemorySource src(reinterpret_cast<const unsigned char*>(wire.data()),
                         static_cast<int>(wire.size()));
        int value = 0;
        EXPECT_EQ(recvNum(src, &value), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        // Whatever the verdict, the number's bytes are consumed and nothing beyond.
        EXPECT_EQ(src.left(), 1) << c.text;
    }
}

TEST_F(ClientTest, CloseAgainstADeadDaemonFreesTheSlot) {
    // Held by pointer so that the daemon can be destroyed in the middle of the test, while the
    // client still has its session.
    auto daemon = std::make_unique<bc::ClientBusDaemon>([](bc::Connection& c, int) {
        c.receive();
        c.send(bc::newSession(1));
        // and hangs up
    });
    const int k = openSession(daemon->port());
    ASSERT_GE(k, 0);
    // The script must have finished before the daemon is destroyed, so that the close below meets
    // a dead connection.
    daemon->waitScripts(1);
    daemon.reset();
    // The close reports failure but still gives the slot back; otherwise sessions lost this way
    // would use up the table of twenty.
    EXPECT_EQ(zmCloseZemo(k), 0);
    EXPECT_EQ(apiState(false)->kernels[k].systemIndex, -1);
    // Closing a freed slot again is only refused with 0.
    EXPECT_EQ(zmCloseZemo(k), 0);
}

TEST_F(ClientTest, StatusCodesWithoutASession) {
    // The thread must have state before zmInterrupt, which creates none and would leave nothing to
    // query.
    setDebugMode(0);
    int status = 0, reason = 0, sub = 0;
    zmInterrupt(0);
    EXPECT_EQ(zmGetLastStatusCodes(&status, &reason, &sub), kErrNotImplemented);
    EXPECT_EQ(status, kErrNotImplemented);
    // With no execution to take them from, reason and sub-code both come back as 97.
    EXPECT_EQ(reason, 97);
    EXPECT_EQ(sub, 97);
}

// zmFindTask and zmInterrupt answer 0 and record 99; zmFindTask makes the thread's state where
// there is none, zmInterrupt does not (a thread without state keeps answering 98).
TEST_F(ClientTest, FindTaskAndInterruptAreNotImplemented) {
    int found = -1, interrupted = -1, afterFind = -1, afterInterrupt = -1;
    // A new thread is used because the fixture's thread may already have state.
    std::thread([&] {
        char machine[64] = "", environment[64] = "";
        int port = -1;
        found = zmFindTask("T", machine, &port, environment);
        afterFind = zmGetLastError();
    }).join();
    // A second thread is needed: on the first one, zmFindTask has already made the state whose
    // absence is tested here.
    std::thread([&] {
        interrupted = zmInterrupt(0);
        afterInterrupt = zmGetLastError();
    }).join();
    EXPECT_EQ(found, 0);
    EXPECT_EQ(afterFind, kErrNotImplemented);
    EXPECT_EQ(interrupted, 0);
    EXPECT_EQ(afterInterrupt, kErrNoState);

    bc::ClientBusDaemon daemon(sessionScript({}));
    const int k = openSession(daemon.port());
    ASSERT_GE(k, 0);
    EXPECT_EQ(zmInterrupt(k), 0);
    EXPECT_EQ(zmGetLastError(), kErrNotImplemented);
    zmCloseZemo(k);
}

// A session refers to its logon by slot. If the slot is closed and filled again, the session must
// not go on with the new user's credentials.
TEST_F(ClientTest, AReusedSystemSlotLendsNoCredentials) {
    bc::ClientBusDaemon daemon(sessionScript({}));
    int system = -1;
    const int k = openSession(daemon.port(), &system);
    ASSERT_GE(k, 0);
    zmCloseSystem(system);
    // The new logon has to receive the same slot number, or the test would not reach the case it
    // is for.
    EXPECT_EQ(zmSystemLogin("127.0.0.1", daemon.port(), "", "other", "secret2"), system);
    char params[8] = "";
    int count = 0, size = sizeof params;
    EXPECT_EQ(zmExecTask(k, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, ""), 0);
    // The one request is the original open, so the execute was refused before anything was sent.
    EXPECT_EQ(daemon.requests().size(), 1u);  // nothing was sent for the orphaned session
    zmCloseZemo(k);
}

}  // namespace
}  // namespace kalvolink::testing
