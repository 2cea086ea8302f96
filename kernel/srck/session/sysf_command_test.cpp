// The session's operating-system commands: real /bin/sh children in a session thread, the
// reference check, the length limit, the GUI client's local commands and the monitor's points.
#include "kernel/srck/session/sysf_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/base/neighbours.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/gui/gui_loopback_test_util.h"
#include "kernel/srck/gui/hint_table.h"
#include "tests/support/guiclient.h"
#include "tests/support/support.h"

using namespace kalvo::test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

thread_local std::vector<std::string> tEvents;

class SysfCommand : public SessionTest {
protected:
    // Runs `body` in a session whose io trace is on (the command traces are io traces).
    SessionEnd run(const std::function<void()>& body) {
        return runSession("kalvo.virtualMachine.trace.level.io=10\n", body);
    }
};

TEST_F(SysfCommand, TheShellRunsTheCommandAndGivesItsExitStatus) {
    const std::string out = path("out");
    struct Case {
        std::string command;
        int status;
        std::string written;  // what `out` holds after (none: not checked)
    };
    const std::vector<Case> cases = {
        {"exit 3", 3, ""},
        {"echo hi > " + out, 0, "hi\n"},
        // sh expands its own variables.
        {"X=abc; echo \"$X\" > " + out, 0, "abc\n"},
        // A shell that a signal ends has no exit status.
        {"kill -9 $$", -1, ""},
        // A killed command is a status of the shell: 128 + the signal.
        {"sh -c 'kill -9 $$'", 137, ""},
    };
    const SessionEnd end = run([&] {
        for (const Case& c : cases) {
            unlink(out.c_str());
            EXPECT_EQ(sysfshel(c.command.c_str(), 0), c.status) << c.command;
            if (!c.written.empty()) {
                EXPECT_EQ(readFile(out), c.written) << c.command;
            }
        }
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_TRUE(contains(end.trace, "sysfshel(): Process returned exit code (3) for command exit 3")) << end.trace;
    EXPECT_TRUE(contains(end.trace, "sysfshel() : Failed (9) to obtain exit code for command kill -9 $$")) << end.trace;
}

TEST_F(SysfCommand, TheChildHasNoDescriptorOfTheSessionAndACleanSignalState) {
    const std::string fds = path("fds");
    const std::string status = path("status");
    std::string listed, blocked, ignored;
    run([&] {
        // A descriptor the session holds open without close-on-exec, and the signals the server
        // blocks in every thread.
        const int held = open(path("held").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(held, 3);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction old = {};
        sigaction(SIGUSR1, &ignore, &old);
        EXPECT_EQ(sysfshel(("ls /proc/self/fd > " + fds).c_str(), 0), 0);
        EXPECT_EQ(sysfshel(("cat /proc/self/status > " + status).c_str(), 0), 0);
        sigaction(SIGUSR1, &old, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        close(held);
    });
    // ls reads the directory through descriptor 3 of its own.
    EXPECT_EQ(readFile(fds), "0\n1\n2\n3\n");
    const std::string text = readFile(status);
    EXPECT_TRUE(contains(text, "SigBlk:\t0000000000000000\n")) << text;
    // No standard signal ignored (the C library's own real-time signals above 31 are not the
    // session's to change).
    const size_t at = text.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignoredSet = strtoull(text.c_str() + at + 8, nullptr, 16);
    EXPECT_EQ(ignoredSet & 0x7FFFFFFFull, 0u) << text;
}

TEST_F(SysfCommand, AnUnclosedReferenceRefusesTheWholeCommand) {
    const std::string marker = path("marker");
    const std::string start = "touch " + marker + "; echo ";
    std::string longOne = start + std::string(1900 - start.size(), 'x') + "%" + std::string(89, 'y');
    ASSERT_EQ(longOne.size(), 1990u);
    struct Case {
        std::string command;
        bool runs;
    };
    const std::vector<Case> cases = {
        {start + "%FOO", false},
        // The check covers the whole command, not a copy of its beginning.
        {longOne, false},
        {start + "%ABCDEFGHIJKLMNOPQRSTU%", false},  // a reference of 21 characters
        {start + "%ZANDATA%", true},
        {start + "\\%FOO", true},                    // an escaped "%" opens nothing
        {start + std::string(1980, 'z'), true},
    };
    const SessionEnd end = run([&] {
        for (const Case& c : cases) {
            unlink(marker.c_str());
            const int result = sysfshel(c.command.c_str(), 0);
            EXPECT_EQ(result, c.runs ? 0 : -1) << c.command.substr(0, 60);
            EXPECT_EQ(access(marker.c_str(), F_OK) == 0, c.runs) << c.command.substr(0, 60);
            EXPECT_EQ(sysfExpandEnv(c.command.c_str(), nullptr), c.runs);
        }
    });
    EXPECT_TRUE(contains(end.trace, "731")) << end.trace;
}

TEST_F(SysfCommand, ACommandOverTheLimitDoesNotRun) {
    const std::string marker = path("marker");
    const std::string head = "touch " + marker + " #";
    const SessionEnd end = run([&] {
        std::string atLimit = head + std::string(size_t(kShellCommandMax) - head.size(), 'a');
        EXPECT_EQ(sysfshel(atLimit.c_str(), 0), 0);
        EXPECT_EQ(access(marker.c_str(), F_OK), 0);
        unlink(marker.c_str());
        const std::string over = atLimit + "a";
        ASSERT_EQ(over.size(), 32757u);
        EXPECT_EQ(sysfshel(over.c_str(), 0), -1);
        EXPECT_NE(access(marker.c_str(), F_OK), 0);
    });
    EXPECT_TRUE(contains(end.trace, "sysfshel() : command string too long")) << end.trace;
}

// A GUI session over a real connection: "GUI ..." goes to the scripted client as GH_SYSTEM_LOCAL
// and its reply gives the exit code; no process starts. Other commands run here.
class SysfGuiCommand : public GuiLoopbackTest {};

TEST_F(SysfGuiCommand, AGuiSessionHandsItsGuiCommandsToTheClientAndTakesItsExitCode) {
    const std::string marker = path("marker");
    struct Case {
        const char* name;
        int revision;
        std::string reply;  // what the client sends back
        int status;
    } const cases[] = {
        {"exit code", 77, GuiClient::raw('F', "0013"), 3},
        {"a negative one", 77, GuiClient::raw('F', "002-2"), -2},
        {"an empty reply", 77, GuiClient::raw('F', "000"), -1},
        {"no number", 77, GuiClient::raw('F', "003abc"), -1},
        {"another reverse hint", 77, GuiClient::raw('Z', ""), -1},
        // An old client answers with one input event and no exit code.
        {"an old client", 20, "x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        int status = 99, other = 99;
        std::string sent;
        overLoopback("", [&] {
            ASSERT_EQ(guiStateStart(), 0);
            guiState().initialised = true;
            guiState().hintOutput = true;
            guiState().revision = c.revision;
            status = sysfshel(("GUI touch " + marker).c_str(), 0);
            other = sysfshel("exit 4", 0);
        }, [&](GuiClient& client) {
            auto frame = client.expectFrame(GH_SYSTEM_LOCAL);
            ASSERT_TRUE(frame) << client.failure();
            sent = frame->payload;
            client.send(c.reply);
            client.framesUntilClosed(3000);
        }, &seen);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(other, 4);
        // The payload: the command's text behind its 16-bit length.
        const std::string command = "touch " + marker;
        EXPECT_EQ(sent.substr(0, 2), std::string({char(command.size() >> 8), char(command.size() & 0xFF)}));
        EXPECT_EQ(sent.substr(2), command);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a GUI command started a process";
    }
}

TEST_F(SysfCommand, WithoutAGuiClientGuiIsACommandLikeAnyOther) {
    run([&] {
        // sh finds no such program.
        EXPECT_EQ(sysfshel("GUI notepad", 0), 127);
    });
}

TEST_F(SysfCommand, TheMonitorSeesTheCommandsLogicPoints) {
    run([&] {
        tEvents.clear();
        SysfSeams& seams = sysfSession().seams;
        const auto old = seams.monitorEvent;
        seams.monitorEvent = [](rcb*, int point) { tEvents.push_back(std::to_string(point)); };
        sysfshel("true", 0);
        sysfshel("true", 1);
        // A refused command tells nobody.
        sysfshel("echo %X", 1);
        seams.monitorEvent = old;
        EXPECT_EQ(tEvents, (std::vector<std::string>{"109", "110", "111", "112"}));
    });
}

}  // namespace
