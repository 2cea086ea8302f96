// The client connection on a real loopback pair: the scripted terminal client sends exact bytes
// and records the replies while a session thread opens its connection and reads and writes.
#include "kernel/srck/terminal/client_conn.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/srck/context/user_table.h"
#include "kernel/srck/session/session_thread_test_util.h"
#include "kernel/zmbus/zmbus.h"
#include "tests/support/terminal_client.h"

namespace kalvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Builds the text one number at a time, so zero bytes stay inside it and values above 127 keep
// their bit pattern; a plain literal turned into a string would end at its first zero.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

// In telnet terms 255 opens a command, 251 is WILL, 252 WONT, 253 DO and 254 DONT. The opening is
// therefore DO and WILL suppress-go-ahead (3), DO NEW-ENVIRON (39) and DO TERMINAL-TYPE (24).
const std::string kOpening = bytes({255, 253, 3, 255, 251, 3, 255, 253, 39, 255, 253, 24});
// WILL and DO binary (0), then WILL and DONT echo (1). In the cases below these bytes close the
// negotiation, so seeing them tells the client that the session side is content.
const std::string kModes = bytes({255, 251, 0, 255, 253, 0, 255, 251, 1, 255, 254, 1});
const std::string kWontType = bytes({255, 252, 24});
const std::string kDontType = bytes({255, 254, 24});
// A subnegotiation runs from 255 250 to 255 240; after the option 24, a 1 asks for the terminal
// type and a 0, as in isType, gives it.
const std::string kSendType = bytes({255, 250, 24, 1, 255, 240});

std::string isType(const std::string& type) {
    return bytes({255, 250, 24, 0}) + type + bytes({255, 240});
}

// Reads until `want` bytes came (at most a second), then 100 ms more: all of it.
std::string replyOf(TerminalClient& c, size_t want) {
    std::string got;
    const auto deadline = Clock::now() + 1000ms;
    while (got.size() < want && Clock::now() < deadline) got += c.readFor(20);
    // The extra wait catches surplus bytes. It is also the whole check for a step whose reply is
    // empty: with a want of 0 the loop above doesn't run, and anything that arrives here makes the
    // comparison fail.
    got += c.readFor(100);
    return got;
}

// One exchange seen from the client. An empty reply is a demand too: nothing may come back.
struct Step {
    std::string send;
    std::string reply;  // exactly what comes back
};

long msSince(Clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class ClientConnTest : public SessionThreadTest {
protected:
    // On a session thread: listens, lets `client` run on a thread of its own with a raw
    // scripted client, accepts and runs OpenClient, then `after` (open result, milliseconds).
    SessionRun open(const std::function<void(TerminalClient&)>& client,
                    const std::function<void(int, long)>& after, const std::string& config = "") {
        // The lambdas capture by reference, which holds because the peer thread is joined before
        // the session's function ends.
        SessionRun run = runSession(config, [&] {
            sockInit();
            int port = 0;
            // Port 0 lets the system choose, and the number comes back in port. The listener must
            // exist before the peer thread starts, as the client connects at once.
            ASSERT_GE(sockListen(nullptr, nullptr, &port), 0);
            std::thread peer([&] {
                TerminalClient c(port, TerminalClient::Mode::Raw);
                ASSERT_TRUE(c.connected());
                client(c);
            });
            threadContext().clientSocket = typedSockOpen(nullptr, port, 0, 1);
            // The clock starts once the connection is accepted, so the milliseconds handed to
            // `after` cover OpenClient alone.
            const auto start = Clock::now();
            // -9 marks a failed accept and can't be mistaken for the 0 and 1 that the tests expect
            // from OpenClient.
            const int r = threadContext().clientSocket == -1 ? -9 : OpenClient();
            const long ms = msSince(start);
            // Runs before the join, while the client may still be sending and reading; the data
            // and time-out tests depend on that overlap. An ASSERT inside `after` leaves only that
            // function, so the join below is still reached.
            after(r, ms);
            peer.join();
        });
        // Failures on the session thread went to its captured standard output.
        if (HasFailure()) fprintf(stderr, "%s", run.out.c_str());
        return run;
    }
};

// Negotiation, a row per case: the client reads the opening requests, then each step's send
// gets exactly its reply.
TEST_F(ClientConnTest, NegotiationAnswersEachCase) {
    // Two requests: a bare SEND of 6 bytes, then one that names variables, 5 + 10 + 1 + 7 + 1 + 7
    // + 4 = 35 bytes. In it 0 stands before a well-known variable and 3 before a user variable;
    // the closing 0 and 3 without names ask for all of each kind.
    const std::string envSend = bytes({255, 250, 39, 1, 255, 240}) + bytes({255, 250, 39, 1, 0}) +
                                "SYSTEMTYPE" + bytes({3}) + "ZANPATH" + bytes({3}) + "ZANDATA" +
                                bytes({0, 3, 255, 240});
    ASSERT_EQ(envSend.size(), 6u + 35u);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string env;  // the environment afterwards ("" not checked)
        int reversed;     // the reversed-codes flag afterwards (-1 not checked)
    };
    // Most rows end with a refused terminal type, since that lets the negotiation finish with
    // kDontType and kModes. The two type rows finish by repeating a type instead: T, T ends at
    // once, while A, B, B gets one more SEND along with the modes. In the reversed row 1 opens a
    // variable and 0 its value, and X, which has no value, leaves no entry.
    const Case cases[] = {
        {"refused type", {{kWontType, kDontType + kModes}}, "", -1},
        {"SGA: WILL gets DONT, WONT nothing",
         {{bytes({255, 251, 3}), bytes({255, 254, 3})}, {bytes({255, 252, 3}), ""},
          {kWontType, kDontType + kModes}}, "", -1},
        {"DO 1F: WONT once",
         {{bytes({255, 253, 31}), bytes({255, 252, 31})}, {bytes({255, 253, 31}), ""},
          {kWontType, kDontType + kModes}}, "", -1},
        {"SEND TTYPE is answered VT220",
         {{kSendType, isType("VT220")}, {kWontType, kDontType + kModes}}, "", -1},
        {"types T, T complete without a further SEND",
         {{bytes({255, 251, 24}), kSendType}, {isType("T"), kSendType}, {isType("T"), kModes}}, "", -1},
        {"types A, B, B bring one more SEND",
         {{bytes({255, 251, 24}), kSendType}, {isType("A"), kSendType}, {isType("B"), kSendType},
          {isType("B"), kSendType + kModes}}, "", -1},
        {"NEW-ENVIRON: IS VAR USER VALUE fred",
         {{bytes({255, 251, 39}), envSend},
          {bytes({255, 250, 39, 0, 0}) + "USER" + bytes({1}) + "fred" + bytes({255, 240}), ""},
          {kWontType, kDontType + kModes}},
         "USER=fred", 0},
        {"NEW-ENVIRON opening with VALUE: reversed codes",
         {{bytes({255, 251, 39}), envSend},
          {bytes({255, 250, 39, 0, 1}) + "USER" + bytes({0}) + "fred" + bytes({3}) + "X" +
               bytes({255, 240}),
           ""},
          {kWontType, kDontType + kModes}},
         "USER=fred", 1},
        {"a second IS replaces the list",
         {{bytes({255, 251, 39}), envSend},
          {bytes({255, 250, 39, 0, 0}) + "A" + bytes({1}) + "1" + bytes({255, 240}), ""},
          {bytes({255, 250, 39, 0, 0}) + "B" + bytes({1}) + "2" + bytes({255, 240}), ""},
          {kWontType, kDontType + kModes}},
         "B=2", 0},
        {"WONT NEW-ENVIRON asks DO ENVIRON first",
         {{bytes({255, 252, 39}), bytes({255, 253, 36, 255, 254, 39})},
          {kWontType, kDontType + kModes}}, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string env;
        int reversed = -1;
        open(
            [&](TerminalClient& t) {
                // The opening has to be read off first, or it would be counted into the reply of
                // the first step.
                EXPECT_EQ(replyOf(t, kOpening.size()), kOpening);
                for (const Step& s : c.steps) {
                    t.sendRaw(s.send);
                    // The sent bytes are printed in escaped form on a failure, because most of
                    // them are not readable text.
                    EXPECT_EQ(replyOf(t, s.reply.size()), s.reply) << testing::PrintToString(s.send);
                }
            },
            [&](int r, long ms) {
                EXPECT_EQ(r, 0);
                // The limit grows with the script, as each step may wait up to a second for its
                // reply: three steps give 3,500 ms.
                EXPECT_LT(ms, 1000 * long(c.steps.size()) + 500);
                // The state is copied out here, on the session thread, because the comparisons run
                // after the session has ended. Without a state the defaults "" and -1 remain, and
                // a row that checks either value then fails.
                if (const TelnetState* ts = ClientTelnetState()) {
                    env = ts->env;
                    reversed = ts->reversedEnv;
                }
            });
        if (!c.env.empty()) {
            EXPECT_EQ(env, c.env);
        }
        if (c.reversed >= 0) {
            EXPECT_EQ(reversed, c.reversed);
        }
    }
}

TEST_F(ClientConnTest, ARefusedTypeEndsTheWaitAtOnce) {
    open([](TerminalClient& t) { t.sendRaw(kWontType); },
         [](int r, long ms) {
             // The limit of one second lies far below the five seconds of an unanswered
             // negotiation, so a pass shows that the refusal itself ended the wait.
             EXPECT_EQ(r, 0);
             EXPECT_LT(ms, 1000);
             // Keep-alive is on; no delay only when configured.
             EXPECT_EQ(sockGetOption(ClientSocket(), 1, 1, "SO_KEEPALIVE"), 1);
             EXPECT_EQ(sockGetOption(ClientSocket(), 2, 4, "TCP_NODELAY"), 0);
         });
    // The same exchange again with only the configuration line added, so the changed TCP_NODELAY
    // value can come from nothing else.
    open([](TerminalClient& t) { t.sendRaw(kWontType); },
         [](int r, long) {
             EXPECT_EQ(r, 0);
             EXPECT_EQ(sockGetOption(ClientSocket(), 2, 4, "TCP_NODELAY"), 1);
         },
         "kalvo.virtualMachine.network.listener.interactive.enableNoDelay=true\n");
}

// A client that never completes the negotiation is refused 5 seconds after the start, also when
// it keeps sending something: the remaining time never becomes "no limit".
TEST_F(ClientConnTest, NoAnswerFailsAtFiveSeconds) {
    struct Case {
        const char* name;
        // At 900 ms about six commands arrive within the five seconds. A wait that started afresh
        // with each arrival would never run out in this row.
        int nopEveryMs;  // 0: silent
    } const cases[] = {{"silent", 0}, {"NOP every 0.9 s", 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on the session thread and read on the client's, hence atomic.
        std::atomic<bool> done{false};
        open(
            [&](TerminalClient& t) {
                while (!done.load()) {
                    if (c.nopEveryMs) t.sendRaw(bytes({255, 241}));
                    // The read also serves as the pause between two sends; the silent client uses
                    // it to look at the flag every 50 ms.
                    t.readFor(c.nopEveryMs ? c.nopEveryMs : 50);
                }
            },
            [&](int r, long ms) {
                // Releases the client's loop. Without it the join in open() would wait forever.
                done = true;
                EXPECT_EQ(r, 1);
                EXPECT_GE(ms, 4500);
                EXPECT_LE(ms, 5500);
            });
    }
}

// Data after the negotiation: the session tells the client (a ".") when to send the next
// row, then reads.
TEST_F(ClientConnTest, DataBytesAreDecodedAndWritesEscaped) {
    struct Row {
        const char* name;
        std::string send;
        // The lengths decide how the input is cut: {8} takes what is there in one read, while {1,
        // 1} puts the CR and the LF into different reads.
        std::vector<int> reads;  // lengths of successive reads
        std::string got;         // all bytes the reads gave
        int breakSeen;
        int typed;
    };
    // Each row pairs raw client bytes with what the session may see. For 13, 10, 0x5A in one-byte
    // reads, the first gives 13 and the second skips the LF and gives 0x5A. In the last row a lone
    // command and a whole subnegotiation yield no data, so the single read must go on until 0x42.
    const std::vector<Row> rows = {
        {"CR NUL is CR", bytes({0x41, 13, 0}), {8}, bytes({0x41, 13}), 0, 0},
        {"CR LF in one read stays", bytes({13, 10}), {8}, bytes({13, 10}), 0, 0},
        {"one-byte reads drop the LF", bytes({13, 10, 0x5A}), {1, 1}, bytes({13, 0x5A}), 0, 0},
        {"IAC IAC is 255", bytes({255, 255}), {8}, bytes({255}), 0, 0},
        {"IAC IP is a break and NUL", bytes({255, 244}), {8}, bytes({0}), 1, 0},
        {"^C is a break, 3 and typed", bytes({3}), {8}, bytes({3}), 1, 1},
        {"commands alone are waited past", bytes({255, 241, 255, 250, 99, 7, 255, 240, 0x42}), {8},
         bytes({0x42}), 0, 0},
    };
    std::vector<std::string> got(rows.size());
    std::vector<int> breaks(rows.size()), typed(rows.size());
    std::string written;
    // The starting values differ from the expected ones where a skipped step could otherwise pass:
    // if the session side stops early, timedOut is still 0 and not -2, and connectedAfter still 1.
    int timedOut = 0, usableAfter = 0, closedRead = 0, againRead = 0, connectedAfter = 1;
    long timeoutMs = 0, againMs = 0;
    open(
        [&](TerminalClient& t) {
            t.sendRaw(kWontType);
            // The first dot is the signal for row 0, and everything sent before it is compared in
            // one piece.
            EXPECT_EQ(t.expect(".").value_or(""), kOpening + kDontType + kModes + ".");
            for (size_t i = 1; i < rows.size(); ++i) {
                // The dot for row i - 1 has already been seen, so that row goes out now; the dot
                // awaited next belongs to row i and shows that the reads of the row before are
                // over.
                t.sendRaw(rows[i - 1].send);
                EXPECT_EQ(t.expect(".").value_or(""), ".");
            }
            t.sendRaw(rows.back().send);
            // Stops at the B of the session's three-byte write, so the text holds exactly what
            // that write put on the wire.
            written = t.expect("B").value_or("");
            EXPECT_EQ(t.expect(".").value_or(""), ".");  // the time-out is over: close
            t.close();
        },
        [&](int r, long) {
            ASSERT_EQ(r, 0);
            for (size_t i = 0; i < rows.size(); ++i) {
                // Clears what an earlier row left: the ^C row sets the typed flag, and the row
                // after it expects 0.
                ClientClearBreakTyped();
                ClientWrite(".", 1);
                for (int length : rows[i].reads) {
                    char buffer[16];
                    const int n = ClientRead(buffer, length);
                    if (n > 0) got[i].append(buffer, size_t(n));
                }
                // Asking consumes the break, so the answer is kept here and the second call must
                // find none.
                breaks[i] = TelnetCheckBreak();
                typed[i] = ClientBreakTyped();
                EXPECT_EQ(TelnetCheckBreak(), 0) << "a break is reported once";
            }
            // The literal is split because "\xffB" would be read as one longer hex escape. The
            // result counts the caller's 3 bytes, although 4 go out, the 255 being doubled.
            EXPECT_EQ(ClientWrite("A\xff" "B", 3), 3);
            // A negative value counts in milliseconds: -500 is half a second, which the 450 to
            // 1,500 ms bounds below confirm.
            ClientSetTimeout(-500);
            char byte;
            const auto start = Clock::now();
            // The client is waiting for its next dot and sends nothing, so only the time limit can
            // end this read. It answers -2, apart from the -1 of a lost connection, and the
            // connection stays usable.
            timedOut = ClientRead(&byte, 1);
            timeoutMs = msSince(start);
            usableAfter = ClientConnected();
            // The limit is taken back before the dot, so that the next read ends through the
            // client's close and not through another time-out.
            ClientSetTimeout(0);
            ClientWrite(".", 1);
            closedRead = ClientRead(&byte, 1);
            connectedAfter = ClientConnected();
            const auto again = Clock::now();
            // A read after the loss must answer at once from the known state, not wait again; the
            // bound is 50 ms.
            againRead = ClientRead(&byte, 1);
            againMs = msSince(again);
        });
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(got[i], rows[i].got);
        EXPECT_EQ(breaks[i], rows[i].breakSeen);
        EXPECT_EQ(typed[i], rows[i].typed);
    }
    EXPECT_EQ(written, bytes({0x41, 255, 255, 0x42}));
    EXPECT_EQ(timedOut, -2);
    EXPECT_GE(timeoutMs, 450);
    EXPECT_LT(timeoutMs, 1500);
    EXPECT_EQ(usableAfter, 1);
    EXPECT_EQ(closedRead, -1);
    EXPECT_EQ(connectedAfter, 0);
    EXPECT_EQ(againRead, -1);
    EXPECT_LT(againMs, 50);
}

// The SQL timer's look at another session's connection: it only tries the context's lock, and
// the user-table entry holds the pointer from the entry's making to CloseClient.
TEST_F(ClientConnTest, TheTimerLooksAtAnotherSessionsConnectionOnlyWhenItIsFree) {
    ASSERT_EQ(UTBAllocUserTable(4), 0);
    // 99 is no possible answer in this test, and entryAfter starts as a non-null pointer for the
    // same reason: the null expected at the end has to come from CloseClient.
    int busy = 99, withBreak = 99, after = 99;
    ClientContext* entryBefore = nullptr;
    ClientContext* entryAfter = reinterpret_cast<ClientContext*>(1);
    ClientContext* own = nullptr;
    ClientContext* ownAfter = nullptr;
    open(
        [](TerminalClient& t) {
            t.sendRaw(kWontType);
            EXPECT_TRUE(t.expect(kModes).has_value());
            t.sendRaw(bytes({3}));
            // Sends nothing more and keeps the client there while the session side makes its three
            // looks.
            t.readFor(500);
        },
        [&](int r, long) {
            ASSERT_EQ(r, 0);
            own = GetClientContext();
            const int id = UTBAllocUser(1, "127.0.0.1", ClientSocket());
            ASSERT_GT(id, 0);
            // Read directly after the entry is made: nothing here hands the context over, so the
            // entry must have picked it up from the calling thread.
            entryBefore = UTBGetUserEntry(id)->clientContext;
            // Waits up to 200 times 5 ms, one second, for the ^C to arrive, without reading it.
            // The looks below need the byte still unread.
            for (int i = 0; i < 200 && sockBytesAvailable(ClientSocket()) == 0; ++i) usleep(5000);
            // The look needs a thread of its own because the lock is recursive: the session thread
            // would simply take it a second time and never find it busy. The join makes the result
            // complete before it is returned.
            const auto fromOtherThread = [own] {
                int result = 0;
                std::thread([&] {
                    sockInit();
                    result = ClientPendingCharsOf(own);
                    sockTerm();
                }).join();
                return result;
            };
            {
                // Held by the session thread during the look, which has to come back with 0
                // instead of waiting for the release.
                std::lock_guard<std::recursive_mutex> held(own->lock);
                busy = fromOtherThread();
            }
            // Two looks in a row at the same single byte: the first reports the break as -1 and
            // uses it up, the second counts the byte itself, 1.
            withBreak = fromOtherThread();
            after = fromOtherThread();
            ownAfter = GetClientContext();
            CloseClient();
            // Must be read between the two calls: after CloseClient, which clears the pointer, and
            // before UTBFreeUser gives the entry back.
            entryAfter = UTBGetUserEntry(id)->clientContext;
            UTBFreeUser(id);
        });
    UTBFreeUserTable();
    // CloseClient has run by now, so own serves only as an address to compare and is not followed.
    EXPECT_EQ(entryBefore, own) << "the entry takes the session's context";
    EXPECT_EQ(busy, 0) << "a context in use answers 0 at once";
    EXPECT_EQ(withBreak, -1) << "the ^C is a break";
    EXPECT_EQ(after, 1) << "the break is consumed; its byte waits";
    EXPECT_EQ(ownAfter, own) << "the session's own pointer is back";
    EXPECT_EQ(entryAfter, nullptr) << "CloseClient took the pointer away";
}

// Without a connection every call answers its "none" result.
TEST_F(ClientConnTest, WithoutAContextCallsFailCleanly) {
    // The io trace level is set because the two "socket context null" messages are looked for in
    // this run's trace afterwards.
    const SessionRun run = runSession("kalvo.virtualMachine.trace.level.io=8\n", [] {
        char byte;
        EXPECT_EQ(ClientRead(&byte, 1), -1);
        EXPECT_EQ(ClientWrite("x", 1), -1);
        EXPECT_EQ(BinaryClientWrite("x", 1), -1);
        EXPECT_EQ(ClientPendingChars(), 0);
        EXPECT_EQ(ClientPeekChar(0), -1);
        EXPECT_EQ(ClientConnected(), 0);
        EXPECT_EQ(ClientSocket(), -1);
        // With no context to hold it, the value goes into the thread's own context, where the next
        // line finds it.
        ClientSetTimeout(7);
        EXPECT_EQ(threadContext().pendingReadTimeout, 7) << "kept for the next context";
        char type[16] = "";
        EXPECT_EQ(setTerminalType(type), 0) << "no context: the type stays empty";
        CloseClient();
    });
    EXPECT_NE(run.trace.find("ClientRead: socket context null"), std::string::npos);
    EXPECT_NE(run.trace.find("ClientWrite: socket context null"), std::string::npos);
}

// The session's terminal type: an empty one gets the session's kind once a context exists.
TEST_F(ClientConnTest, AnEmptyTypeGetsTheSessionsKind) {
    open([](TerminalClient& t) { t.sendRaw(kWontType); },
         [](int r, long) {
             ASSERT_EQ(r, 0);
             char type[16] = "";
             EXPECT_EQ(setTerminalType(type), 1);
             EXPECT_STREQ(type, "DECVT220");
             threadContext().pGS->terminal.guiSession = true;
             // The first call left DECVT220 in the buffer, and a type that is already filled in is
             // kept, as ANSI is below. Only an emptied buffer shows the change to a GUI session.
             type[0] = '\0';
             setTerminalType(type);
             EXPECT_STREQ(type, "GUICLR");
             char given[16] = "ANSI";
             setTerminalType(given);
             EXPECT_STREQ(given, "ANSI");
         });
}

}  // namespace
}  // namespace kalvo::test
