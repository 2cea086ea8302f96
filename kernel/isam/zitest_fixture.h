// Fixture of the engine's tests: its own run and state directories (so its own namespace), the
// probe program, removal of every segment even when the test fails, and the tree checker over
// every ".zan" file the test leaves (but those it breaks on purpose: leaveUnchecked).
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/isam/zitest_engine.h"
#include "kernel/isam/ziengine.h"
#include "platform/registry/registry.h"
#include "platform/shm/shm.h"
#include "tests/support/isamcheck.h"
#include "tests/support/support.h"

// ThreadSanitizer sees the threads of one process only: buffers that another engine process frees
// under the shared locks and this one takes again look to it like races. Tests that run the engine
// in other processes beside this one skip under it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

class IsamTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            segmentPaths_.push_back(platform::shm::segmentPath(name));
    }
    void TearDown() override {
        zitest::stopEngine();
        EXPECT_EQ(kalvo::test::checkIsamFilesBelow(root(), unchecked_), "");
        TempRootTest::TearDown();
        for (const auto& p : segmentPaths_) shm_unlink(p.c_str());
    }

    // A file the test damages on purpose: the checker leaves it alone at the end.
    void leaveUnchecked(const std::string& file) { unchecked_.insert(file); }

    // Starts the probe with `args`; waits (at most 10 s) until its output holds "ready" or it
    // ended. The output so far goes to *out.
    pid_t probe(const std::vector<std::string>& args, std::string* out = nullptr) {
        const std::string log = path("probe" + std::to_string(probes_++) + ".log");
        const pid_t pid = kalvo::test::spawnProgram(KALVO_BIN_zishm_probe, args, {}, log);
        const std::string text = waitForText(log, "ready", 10000, pid);
        if (out) *out = text;
        return pid;
    }

    std::string waitForText(const std::string& file, const std::string& text, int timeoutMs,
                            pid_t pid = -1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string content;
        while (std::chrono::steady_clock::now() < until) {
            content = kalvo::test::readFile(file);
            if (content.find(text) != std::string::npos) return content;
            if (pid > 0 && kill(pid, 0) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return content;
    }

    static void killAndReap(pid_t pid, int sig = SIGKILL) {
        kill(pid, sig);
        kalvo::test::waitProgram(pid, 10000);
    }

    // Sets a 32-bit value of the engine's registry key (a stand-in written by the test).
    static void setRegistry(const char* name, uint32_t value) {
        namespace reg = platform::registry;
        reg::Key key;
        ASSERT_EQ(reg::createKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key), reg::Status::Ok);
        ASSERT_EQ(reg::setDword(key, name, value), reg::Status::Ok);
    }

    static ZISHMHDR config(int maxFiles = 400, int userFiles = 256, int maxUsers = 64) {
        ZISHMHDR c;
        ziConfigDefaults(c);
        c.maxFiles = static_cast<int16_t>(maxFiles);
        c.userFiles = static_cast<int16_t>(userFiles);
        c.maxUsers = static_cast<int16_t>(maxUsers);
        return c;
    }

private:
    std::vector<std::string> segmentPaths_;
    std::set<std::string> unchecked_;
    int probes_ = 0;
};
