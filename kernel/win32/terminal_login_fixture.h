// The server as a child process under pam_wrapper, for the terminal login tests: its accounts
// are pam_matrix's (a password file of the test), its trace goes to root/trace/.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/support.h"
#include "tests/support/terminal_client.h"

namespace kalvo::test {

// Runs a real server process for one test and tears it down again. SetUp prepares directories,
// port and accounts, but the server runs only once the test calls start(), which returns after the
// server's output shows that it listens. Tests then follow the server from outside through out()
// and traces(), which read its files anew at each call. TearDown ends it and checks its exit.
class TerminalLoginTest : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("work").c_str(), 0700);
        mkdir(path("trace").c_str(), 0700);
        port_ = freeLoopbackPort();
        pam_ = makePamSandbox(path("pam"), {"bob:right:kalvo-interactive"});
    }
    // Starts kalvohost with the login settings `extra` (usernameValidate on unless changed).
    void start(const std::string& extra = "") {
        const std::string p = std::to_string(port_);
        // `extra` is appended as it stands, so each setting in it needs its own line feed.
        const std::string file = makeFile(
            "work/k.properties",
            "kalvo.virtualMachine.network.listener.interactive.port=" + p + "\n" +
                "kalvo.virtualMachine.network.listener.interactive.secure.port=" + p + "\n" +
                "kalvo.virtualMachine.trace.level.misc=3\n" +
                "kalvo.virtualMachine.trace.path=" + path("trace") + "/\n" +
                "kalvo.virtualMachine.vm.public.usernameValidate=true\n" +
                "kalvo.virtualMachine.vm.public.enableGUI=false\n" +
                "kalvo.virtualMachine.vm.public.home=" + path("") + "\n" +
                "kalvo.virtualMachine.users.user[0].name=bob\n" +
                "kalvo.virtualMachine.users.user[0].coDiv=B01\n" +
                "kalvo.virtualMachine.users.user[0].operator=BOBOP\n" + extra);
        EnvChanges env = pam_.env();
        // With these options ASan leaves SIGSEGV and SIGFPE to the program's own handling. The
        // entry must already have a value, since it is dereferenced.
        env["ASAN_OPTIONS"] = *env["ASAN_OPTIONS"] + ":handle_segv=0:handle_sigfpe=0";
        pid_ = spawnProgram(KALVO_BIN_kalvohost, {"-debug", "-configFile:" + file}, env,
                            path("out.log"), "work");
        ASSERT_GT(pid_, 0);
        // Gives the server 750 sleeps of 20 ms, about 15 seconds, to come up.
        for (int i = 0; i < 750 && out().find("Listening") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(out().find("Listening"), std::string::npos) << out();
    }
    void TearDown() override {
        // pid_ is still -1 when a test never called start(), and then there is no process to
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // The exit is awaited before the output is searched, because a sanitizer may report as
            // late as process exit.
            EXPECT_EQ(waitProgram(pid_, 10000), 0) << out();
            EXPECT_FALSE(hasSanitizerReport(out())) << out();
        }
        TempRootTest::TearDown();
    }
    std::string out() { return readFile(path("out.log")); }
    std::string traces() { return readDirectoryFiles(path("trace")); }
    // Waits until the traces hold `text`.
    bool waitTrace(const std::string& text, int ms = 10000) {
        // Only the sleeps count towards `ms`; the time spent reading the traces comes on top.
        for (int waited = 0; waited < ms; waited += 20) {
            if (traces().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The two lines the server writes first, as this machine names itself.
    static std::string serverLines() {
        char host[256] = "";
        gethostname(host, sizeof host);
        // The computer name stops at the first dot: "node1.example" gives "node1", while the
        // parentheses below hold the full name.
        const std::string computer(host, strcspn(host, "."));
        std::string address = "??";
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (host[0] && getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
            char text[64];
            if (getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                            NI_NUMERICHOST) == 0)
                address = text;
            freeaddrinfo(found);
        }
        return "KAL-VO NT Server on " + computer + " (" + host + " [" + address + "])\r\n" +
               "\nKAL-VO Version 9.50.14 (9.50.14.0) PR, ";
    }
    int port_ = 0;
    pid_t pid_ = -1;
    PamSandbox pam_;
};

}  // namespace kalvo::test
