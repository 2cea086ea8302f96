// The session's end and its small services in session threads: once-only termination and exit,
// the abort of a GUI session beside a session that goes on, the home directory, the host's
// identity and the event hook with the event log's file back end.
#include "kernel/srck/session/sysf_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "tests/support/support.h"

using namespace kalvo::test;

namespace {

// Matches may overlap, because the search resumes one character after each hit: "aa" is found
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
// An entry counts only when it equals the line as a whole, unlike the text overload above, which
// finds a part anywhere.
size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
}

constexpr char kEndTrace[] = "kalvo.virtualMachine.trace.level.memAlloc=2\n";

class SessionClose : public SessionTest {
protected:
    // Tests here replace steps of the session's end. The seams go back to their defaults before
    // the base teardown, so that a throwing or exiting step does not reach the next test.
    void TearDown() override {
        sessionEndSeams() = SessionEndSeams{};
        SessionTest::TearDown();
    }
};

// Calls systerm twice in one session and samples systermActive on both sides of the first call:
// the flag must still be up once that call has returned, and the second call must add neither
// trace lines nor steps.
TEST_F(SessionClose, TerminationRunsOnce) {
    bool activeBefore = true, activeAfter = false;
    const SessionEnd end = runSession(kEndTrace, [&] {
        activeBefore = systermActive();
        systerm(1);
        activeAfter = systermActive();
        systerm(1);
    });
    EXPECT_FALSE(activeBefore);
    EXPECT_TRUE(activeAfter);
    EXPECT_EQ(countOf(end.trace, "systerm: entry"), 1u) << end.trace;
    EXPECT_EQ(countOf(end.trace, "systerm: exit"), 1u) << end.trace;
    const std::vector<std::string> calls = neighbourCalls();
    // The count must be exactly 1: 0 would mean that the end left the step out, 2 that the second
    // systerm repeated it.
    for (const char* step : {"qgSqlShutdown", "memStatistics", "extLinksFree", "dbgFreeState"}) {
        EXPECT_EQ(countOf(calls, step), 1u) << step;
    }
}

// A terminal output file of the session's own (the write end of a pipe here) is closed by the
// end, and nothing the end writes later (the two bells of status 1) reaches it; standard output,
// which every session shares, stays open.
TEST_F(SessionClose, TheEndClosesTheSessionsOwnTerminalOutputFileOnly) {
    int pipeEnds[2];
    // O_NONBLOCK keeps the test from hanging: if the write end stayed open, the read below would
    // fail with -1 instead of waiting for data.
    ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
    int terminalAfter = 0, reportAfter = 0;
    runSession(kEndTrace, [&] {
        TerminalSession& t = threadContext().pGS->terminal;
        // Both handles hold the same descriptor, so the end has one file to close but two fields
        // to set to -1.
        t.terminalHandle = int16_t(pipeEnds[1]);
        t.reportHandle = int16_t(pipeEnds[1]);
        systerm(1);
        terminalAfter = t.terminalHandle;
        reportAfter = t.reportHandle;
    });
    char byte;
    // Zero is end of file, which a pipe reports only when it is empty and its last write end is
    // closed. A written bell would give 1, an open write end -1.
    EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0) << "the write end is still open, or the end wrote to it";
    close(pipeEnds[0]);
    EXPECT_EQ(terminalAfter, -1);
    EXPECT_EQ(reportAfter, -1);
    // This session keeps the handle it was given, which is standard output (1), so the same end
    // must leave the field and the descriptor alone.
    runSession(kEndTrace, [&] {
        systerm(1);
        terminalAfter = threadContext().pGS->terminal.terminalHandle;
    });
    EXPECT_EQ(terminalAfter, 1);
    // F_GETFD answers -1 for a closed descriptor, so any other value shows that descriptor 1 is
    // still open.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

TEST_F(SessionClose, AnSqlShutdownThatThrowsIsTracedAndTheEndGoesOn) {
    // The replacement takes the place of the recording step, so the test looks for the exception's
    // trace line and then for dbgFreeState and the exit line, which show that the end went on.
    sessionEndSeams().sqlShutdown = [] { throw std::runtime_error("shutdown"); };
    const SessionEnd end = runSession(kEndTrace, [] { systerm(0); });
    EXPECT_TRUE(end.trace.find("qgSqlShutdown() - EXCEPT (ERR_TERMINATE_EXCEPTION_SQLSHUTDOWN(0x0)") !=
                std::string::npos)
        << end.trace;
    EXPECT_EQ(countOf(neighbourCalls(), "dbgFreeState"), 1u);
    EXPECT_EQ(countOf(end.trace, "systerm: exit"), 1u);
}

TEST_F(SessionClose, ASecondExitRepeatsNoStep) {
    // A step of the exit that ends the session again (as a failing step would).
    sessionEndSeams().profileEnd = [] {
        // The replacement records the name itself, so that the count below covers this step too.
        recordNeighbourCall("ProfileEndProfile");
        // This runs while sysexit(4) is still under way. The session must keep status 4, the first
        // one, and start no second systerm.
        sysexit(9);
    };
    const SessionEnd end = runSession(kEndTrace, [] { sysexit(4); });
    ASSERT_TRUE(end.exitStatus.has_value());
    EXPECT_EQ(*end.exitStatus, 4);
    const std::vector<std::string> calls = neighbourCalls();
    for (const char* step : {"ProfileEndProfile", "qgSqlShutdown", "dbgFreeState"}) {
        EXPECT_EQ(countOf(calls, step), 1u) << step;
    }
    EXPECT_EQ(countOf(end.trace, "systerm: entry"), 1u) << end.trace;
}

TEST_F(SessionClose, AGuiSessionsAbortEndsOnlyItsOwnThread) {
    std::atomic<bool> aborted{false};
    // A value that the shell command cannot return, so an unchanged result would show that the
    // second session never got to its command.
    int otherResult = -100;
    SessionEnd other;
    std::thread second([&] {
        // The second session waits until the first has aborted and only then runs its command. A
        // result of 2 thus proves that it still worked after the abort.
        other = runSession("", [&] {
            while (!aborted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            otherResult = sysfshel("exit 2", 0);
        });
    });
    const SessionEnd end = runSession(kEndTrace, [&] {
        fnSeamControl().guiClient = true;
        // The destructor raises the flag however the lambda is left, by return or by unwinding.
        // Without it the second thread could wait for ever and the join below would hang.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{aborted};
        sysfAbort();
    });
    // The join comes before other and otherResult are read, since the second thread writes both
    // without a lock.
    second.join();
    ASSERT_TRUE(end.exitStatus.has_value());
    EXPECT_EQ(*end.exitStatus, 0);
    EXPECT_TRUE(end.trace.find("677") != std::string::npos) << end.trace;
    EXPECT_FALSE(other.exitStatus.has_value());
    EXPECT_EQ(otherResult, 2);
}

TEST_F(SessionClose, TheHomeIsKeptBelow256Characters) {
    struct Case {
        size_t length;
        bool kept;
    };
    for (const Case c : {Case{255, true}, Case{256, false}, Case{1, true}}) {
        // The length includes the leading slash: for 255 the home is "/" and 254 letters, the
        // longest one kept. One letter more gives answer 0 and an empty home.
        const std::string home = "/" + std::string(c.length - 1, 'h');
        std::string seen = "unset";
        int answer = -1;
        runSession("kalvo.virtualMachine.vm.public.home=" + home + "\n", [&] {
            answer = initHomeDir();
            seen = getHomeDir();
        });
        EXPECT_EQ(answer, c.kept ? 1 : 0) << c.length;
        EXPECT_EQ(seen, c.kept ? home : "") << c.length;
    }
}

TEST_F(SessionClose, HostIdentityAndTheEventHook) {
    std::string id;
    long tid = 0;
    int invalid = -1, reported = -1;
    runSession("", [&] {
        id = sysHostId();
        // The identity holds the id of the calling thread, so the expected value has to be taken
        // inside the session as well.
        tid = long(gettid());
        // The two calls carry different second arguments, so the log shows which was written: the
        // first is answered 0 and leaves no entry, the second is answered 1 and leaves one.
        invalid = sysfEventHook(0xC0000008u, 0x40000777u);
        reported = sysfEventHook(0xC0000005u, 0x40000778u);
    });
    char host[256] = {};
    // One byte less than the zeroed array is offered, so the text stays terminated. The identity
    // carries at most 16 characters of the host name, hence the cut that follows.
    gethostname(host, sizeof host - 1);
    host[16] = '\0';
    EXPECT_EQ(id, std::to_string(getpid()) + "," + std::to_string(tid) + "," + host);
    EXPECT_EQ(std::string(sysOsName()), "MSDOS");
    EXPECT_EQ(std::string(sysHostEnvName()), "HOSTNAME");
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(reported, 1);
    const std::string log = events();
    EXPECT_EQ(countOf(log, "0x40000777"), 0u) << log;
    EXPECT_EQ(countOf(log, "0x40000778"), 1u) << log;
}

}  // namespace
