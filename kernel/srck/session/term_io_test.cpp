// The byte channel over a real client connection: pushback, the line input with echo and
// editing characters, the interrupt check and the terminal id.
#include "kernel/srck/terminal/term_io.h"

#include <gtest/gtest.h>

#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/session/client_test_util.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/terminal_standins.h"

namespace kalvo::test {
namespace {

// Runs the kernel's input and output functions inside a prepared terminal session and plays the
// user from the far end of its connection. A test body sends raw bytes through the pair, calls the
// function under test on the session's side and copies what it needs into captured locals, because
// the session is over when withClient returns. Its trace and exit status come back in the
// SessionEnd and are checked after that. Where check_int has to see typed-ahead bytes, waitPending
// comes first, so that the bytes are already decoded and queued.
std::string bufferText(const uint8_t* b, int n) { return std::string(reinterpret_cast<const char*>(b), size_t(n)); }

// Waits until the session's connection holds `count` decoded bytes (without taking a break).
bool waitPending(int count) {
    // 200 rounds of 5 ms: after about a second without enough bytes the answer is false, and the
    // caller's ASSERT fails instead of hanging.
    for (int i = 0; i < 200; ++i) {
        const TelnetState* ts = ClientTelnetState();
        if (ts && TelnetQueueCount(ts) >= count) return true;
        // Bytes on the socket do not count until TelnetRead has decoded them into the queue. It is
        // called only when something has arrived, so that the time limit of the loop holds.
        if (ts && sockBytesAvailable(ClientSocket()) > 0) TelnetRead(ClientTelnetState());
        usleep(5000);
    }
    return false;
}

class TermIoTest : public ScreenTest {
protected:
    // A prepared ANSI session with its client connection to a raw peer.
    SessionEnd withClient(const std::function<void(ClientPair&)>& body, const std::string& config = "") {
        return screen(config, [&](TerminalPipe&) {
            ClientPair pair;
            // A failed ASSERT leaves only this lambda: the body is skipped, but the session still
            // ends and its SessionEnd is returned.
            ASSERT_TRUE(pair.open());
            body(pair);
        });
    }
};

TEST_F(TermIoTest, LineInputEditsEchoesAndEnds) {
    struct Case {
        const char* name;
        std::string typed;
        int maxLength, mode;
        // The number of characters kept, without the ending: A, B, erase, C and return give 2. An
        // input ended by a control byte gives the complement of that number, so A and then ESC
        // give ~1, which is -2.
        int result;
        std::string data;   // the buffer's bytes up to and including the stored ending
        // Each erased character is wiped with backspace, blank, backspace, so killing the line ABC
        // sends that group three times. The ending itself is not echoed.
        std::string echo;   // what went back to the terminal
    } const cases[] = {
        {"erase", "AB\x7f" "C\r", 10, IM_ECHO, 2, "AC\r", "AB\b \bC"},
        {"kill line", "ABC\x15" "D\r", 10, IM_ECHO, 1, "D\r", "ABC\b \b\b \b\b \bD"},
        {"no echo", "AB\r", 10, 0, 2, "AB\r", ""},
        {"end of input character", std::string("XY\x04", 3), 10, IM_ECHO, 2, "XY\x04", "XY"},
        {"auto end at the maximum", "XYZW", 3, IM_AUTOEND, 3, "XYZ", ""},
        {"too long: bell", "ABC\r", 2, IM_ECHO, 2, "AB\r", "AB\a"},
        {"command character first", "/\r", 5, IM_COMMAND | IM_ECHO, 1, "/\r", "/"},
        {"digit refused with a bell", "5/\r", 5, IM_COMMAND | IM_ECHO, 1, "/\r", "\a/"},
        {"a control byte ends the input", "A\x1b", 5, IM_ECHO, ~1, "A\x1b", "A"},
        {"erase ends the input", "A\x7f", 5, IM_ERASE_ENDS, 2, "A\x7f", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        std::string data, echo;
        withClient([&](ClientPair& pair) {
            pair.sendPeer(c.typed);
            uint8_t buffer[64] = {};
            result = sysfinp(c.maxLength, buffer, 0, c.mode, 0, 0, c.maxLength);
            // Exactly as many bytes as the row expects are compared. The buffer starts as zeros,
            // so an ending that was not stored shows up as a difference.
            data = bufferText(buffer, int(c.data.size()));
            echo = pair.written();
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(echo, c.echo);
    }
}

// While the socket layer's no-dump switch is on, no trace shows the bytes typed.
TEST_F(TermIoTest, TypedBytesStayOutOfTheTraceWhileHidden) {
    const SessionEnd end = withClient(
        [](ClientPair& pair) {
            // Switched on before the peer sends anything, so that the very first read of the typed
            // bytes is already covered.
            sockSetNoDump(1);
            pair.sendPeer("Zq8secret\r");
            uint8_t buffer[32];
            // Nine characters are typed before the return, which is not counted.
            EXPECT_EQ(sysfinp(20, buffer, 0, 0, 0, 0, 20), 9);
            pair.sendPeer("\x1b[24~");
            ASSERT_TRUE(waitPending(5));
            check_int();
            sockSetNoDump(0);
        },
        "kalvo.virtualMachine.trace.level.io=10\n");
    EXPECT_EQ(end.trace.find("Zq8secret"), std::string::npos);
    // 5a, 71 and 38 are the codes of Z, q and 8, the start of the typed text.
    EXPECT_EQ(end.trace.find("5a7138"), std::string::npos) << "nor its bytes in hexadecimal";
    // These two lines must be present: they show that the trace was written at all, without which
    // the two searches above would prove nothing.
    EXPECT_NE(end.trace.find("bytes not shown)"), std::string::npos);
    EXPECT_NE(end.trace.find("check_int: INTERRUPT seq detected"), std::string::npos);
}

// Two characters arrive, but no ending before the connection closes. The result has to be the
// failure code and not the count 2 of a partial input.
TEST_F(TermIoTest, ALostConnectionFailsTheInput) {
    int result = 0;
    withClient([&](ClientPair& pair) {
        pair.sendPeer("ab");
        close(pair.peer);
        // Once closed, the descriptor number can be given to another file, so the pair must not
        // keep it.
        pair.peer = -1;
        uint8_t buffer[16];
        result = sysfinp(10, buffer, 0, IM_ECHO, 0, 0, 10);
    });
    EXPECT_EQ(result, kInputFailed);
}

TEST_F(TermIoTest, PushbackKeepsWholePushesAndStartsAgainWhenEmpty) {
    screen("", [](TerminalPipe&) {
        pushbackInit();
        const std::string first(200, 'a'), second(100, 'b');
        pushCharString(first.data(), 200);
        pushCharString(second.data(), 100);
        EXPECT_EQ(pushbackCount(), 200) << "the second push does not fit and is dropped whole";
        std::string read;
        for (int i = 0; i < 200; ++i) read += char(getNextByte());
        EXPECT_EQ(read, first);
        EXPECT_EQ(pushbackCount(), 0);
        // The 200 bytes read above must have freed their room. Were the write position still at
        // 200, this push would end at 300 and be dropped like the one before.
        pushCharString(second.data(), 100);
        pushCharString(second.data(), 100);
        EXPECT_EQ(pushbackCount(), 200) << "an empty buffer starts again at its beginning";
        // The return value is the setting before the call: 1 at first, then the 0 just set.
        EXPECT_EQ(pushbackEnable(0), 1);
        EXPECT_EQ(pushbackEnable(1), 0);
        pushbackClear();
        EXPECT_EQ(pushbackCount(), 0);
    });
}

TEST_F(TermIoTest, TheSaveAreaTakesWaitingBytesAndPutsThemBack) {
    withClient([](ClientPair& pair) {
        pair.sendPeer("xyz");
        ASSERT_TRUE(waitPending(3));
        intSaveRead(2);
        EXPECT_EQ(intSaveLength(), 2);
        intSaveRestore();
        // Only x and y went through the save area. The z never left the connection, and the reads
        // below get it after the pushed-back bytes, which keeps the typed order.
        EXPECT_EQ(pushbackCount(), 2);
        std::string read;
        for (int i = 0; i < 3; ++i) read += char(getNextByte());
        EXPECT_EQ(read, "xyz");
    });
}

// The INTERRUPT key (F12, ESC [ 2 4 ~) typed ahead: an interrupt either way; removed only at
// the front of the input.
TEST_F(TermIoTest, TheInterruptSequenceTypedAhead) {
    // The interrupt and the removal are checked separately: behind an x the sequence raises the
    // interrupt, yet all six bytes stay. Two sequences at the front both go and leave ab.
    struct Case {
        const char* name;
        std::string typed;
        std::string left;
        bool interrupt;
    } const cases[] = {
        {"at the front", "\x1b[24~", "", true},
        {"behind x", "x\x1b[24~", "x\x1b[24~", true},
        {"twice at the front, then text", "\x1b[24~\x1b[24~ab", "ab", true},
        {"no sequence", "abc", "abc", false},
        {"a part of it", "\x1b[24", "\x1b[24", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool requested = false;
        std::string left;
        const SessionEnd end = withClient(
            [&](ClientPair& pair) {
                setInterruptsEnabled(true);
                pair.sendPeer(c.typed);
                // The whole text has to be queued first, since a sequence that is only partly
                // there counts as ordinary input, as the last row shows.
                ASSERT_TRUE(waitPending(int(c.typed.size())));
                check_int();
                requested = interruptRequested();
                const int n = ClientPendingChars();
                // Peeking removes nothing, so the index moves through the queue while n stays
                // valid.
                for (int i = 0; i < n; ++i) left += char(ClientPeekChar(i));
            },
            "kalvo.virtualMachine.trace.level.io=2\n");
        EXPECT_EQ(requested, c.interrupt);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(end.trace.find("check_int: INTERRUPT seq detected") != std::string::npos, c.interrupt);
    }
}

// Breaks and a gone peer signal an interrupt (2) or termination (15).
TEST_F(TermIoTest, BreaksAndAGonePeer) {
    struct Case {
        const char* name;
        std::string typed;
        bool closePeer;
        bool interrupt;
        int exitSignal;
    } const cases[] = {
        {"^C", "\x03", false, true, 0},
        {"IAC IP", "\xff\xf4", false, true, 0},
        {"peer gone", "", true, true, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool requested = false;
        // Neither 0 nor 15, so a body that never got as far as reading the signal fails the check.
        int exitSignal = -1;
        const SessionEnd end = withClient(
            [&](ClientPair& pair) {
                setInterruptsEnabled(true);
                threadContext().exit_sig = 0;
                if (!c.typed.empty()) pair.sendPeer(c.typed);
                if (c.closePeer) {
                    close(pair.peer);
                    pair.peer = -1;
                }
                // A closed peer delivers no bytes to count, so a fixed pause stands here in place
                // of waitPending.
                usleep(50000);
                check_int();
                requested = interruptRequested();
                exitSignal = threadContext().exit_sig;
            },
            "kalvo.virtualMachine.trace.level.io=1\n");
        EXPECT_EQ(requested, c.interrupt);
        EXPECT_EQ(exitSignal, c.exitSignal);
        EXPECT_NE(end.trace.find("check_int: Telnet Break received"), std::string::npos);
    }
}

TEST_F(TermIoTest, AKilledSessionEnds) {
    // The table is allocated before the session starts and freed only after it has ended, because
    // the session's check looks itself up there.
    ASSERT_EQ(UTBAllocUserTable(4), 0);
    const SessionEnd end = withClient(
        [](ClientPair&) {
            const int id = UTBAllocUser(1, "127.0.0.1", threadContext().clientSocket);
            ASSERT_GT(id, 0);
            UTBKillUser(id);
            check_int();
            // Reached only if check_int returns; for a killed session it must end the session
            // instead.
            ADD_FAILURE() << "the session goes on";
        },
        "kalvo.virtualMachine.trace.level.io=1\n");
    UTBFreeUserTable();
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_NE(end.trace.find("check_int: UTBAmIKilled TRUE"), std::string::npos);
}

// A window-close reverse hint typed ahead goes to the reverse-hint reader in a GUI session; on a
// character terminal it is typed text.
TEST_F(TermIoTest, AReverseHintOnlyInAGuiSession) {
    const std::string hint = "\x1b{!C001";
    for (bool gui : {true, false}) {
        SCOPED_TRACE(gui);
        clearConsoleCalls();
        std::string left;
        int code = 0;
        withClient([&](ClientPair& pair) {
            threadContext().pGS->terminal.guiSession = gui;
            pair.sendPeer(hint + "k");
            ASSERT_TRUE(waitPending(int(hint.size()) + 1));
            check_int();
            const int n = ClientPendingChars();
            for (int i = 0; i < n; ++i) left += char(ClientPeekChar(i));
            code = guiLastRhintCode();
        });
        // 255 means that no hint was read. The GUI round runs first, so the second round also
        // shows that its C does not carry over into a new session.
        EXPECT_EQ(code, gui ? 'C' : 255);
        EXPECT_EQ(left, gui ? "k" : hint + "k");
    }
}

// The rows fix the rule: the first path component goes, other separators become underscores,
// letters become capitals and the last eight characters stay. So x/y/z gives Y_Z, and verylongname
// gives LONGNAME.
TEST_F(TermIoTest, TheTerminalId) {
    struct Case {
        const char* configured;
        const char* id;
    } const cases[] = {
        {"/dev/tty01", "TTY01"},
        {"/ab/verylongname", "LONGNAME"},
        {"a-b.c", "A_B_C"},
        {"term1", "TERM1"},
        {"x/y/z", "Y_Z"},
        {"/a/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc1234567", "C1234567"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        std::string id;
        runSession(std::string("kalvo.virtualMachine.vm.public.terminal.id=") + c.configured + "\n",
                   [&] { id = sysftty(); });
        EXPECT_EQ(id, c.id);
    }
    std::string id, expected;
    // The expected id is worked out inside the session, because the thread id must be that of the
    // session's own thread.
    runSession("", [&] {
        id = sysftty();
        char hex[32];
        snprintf(hex, sizeof hex, "%lX", thThreadId());
        expected = hex;
        // The low digits are kept: 7F12345678AB would become 345678AB.
        if (expected.size() > 8) expected.erase(0, expected.size() - 8);
    });
    EXPECT_EQ(id, expected) << "the thread id";
}

TEST_F(TermIoTest, TerminalWritesGoToTheConnection) {
    withClient([](ClientPair& pair) {
        const int handle = threadContext().pGS->terminal.terminalHandle;
        // The result counts the caller's three bytes, although four go out: 0xff introduces a
        // Telnet command, so as data it is sent twice.
        EXPECT_EQ(sysfwt(handle, "ab\xff", 3), 3);
        EXPECT_EQ(sysCRTWrite("cd", 2), 2);
        EXPECT_EQ(sysCRTWrite("", 0), 0);
        crtBell();
        // The literal is split because c and d are hexadecimal digits and would otherwise be read
        // as part of the escape before them.
        EXPECT_EQ(pair.written(), "ab\xff\xff" "cd\a");
        EXPECT_EQ(sysIoctlAllowed(), 0) << "not for a socket session";
    });
}

}  // namespace
}  // namespace kalvo::test
