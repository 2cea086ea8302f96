// The ISAM engine under load and faults, driven through zistress: a stress run in both write
// modes, a frozen holder, and the crash matrix (every fault point, killed and aborted, with
// survivors and alone). Each case has its own run and state directories, so its own segments,
// which are removed afterwards even when the case fails.
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/isam/isam.h"
#include "kernel/isam/ziengine.h"
#include "kernel/isam/zifault.h"
#include "platform/shm/shm.h"
#include "tests/support/support.h"

namespace {

using kalvo::test::ProgramResult;

class StressTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            segments_.push_back(platform::shm::segmentPath(name));
    }
    void TearDown() override {
        TempRootTest::TearDown();
        for (const std::string& s : segments_) shm_unlink(s.c_str());
    }

    // Runs zistress in a fresh data directory; prints its whole report (seed, journal tails, the
    // checker's findings) when the status is not the one expected.
    ProgramResult stress(std::vector<std::string> args, int expectStatus = 0) {
        // Every run its own data directory: the journals of one run are not the next one's.
        const std::string dir = path("data" + std::to_string(runs_++));
        args.insert(args.begin(), {"--dir", dir});
        mkdir(dir.c_str(), 0700);
        ProgramResult r = kalvo::test::runProgram(KALVO_BIN_zistress, args, {}, "", 150000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, expectStatus) << r.out << r.err;
        return r;
    }

private:
    std::vector<std::string> segments_;
    int runs_ = 0;
};

// Four processes of four threads on three files in each write mode (the serving process, with
// WRITETHREAD 1, among them), readers running next and previous over pages other threads
// change: no watchdog failure, every scan in order and complete, every model equals its range,
// every file passes the checker and holds what the journals say.
TEST_F(StressTest, ProcessesAndThreadsWriteThrough) {
    stress({"--procs", "4", "--threads", "4", "--files", "3", "--seconds", "30", "--seed", "11"});
}

TEST_F(StressTest, ProcessesAndThreadsDeferred) {
    stress({"--procs", "4", "--threads", "4", "--files", "3", "--seconds", "30", "--seed", "12", "--writethread", "1"});
}

// Seeds that once showed readers losing their places: a handle on the left neighbour of a page
// taking a record was moved on by the new record's size, one on the right neighbour was not (a
// read from inside a record, a record read twice, frame records skipped).
TEST_F(StressTest, ConcurrentScans) {
    for (const char* seed : {"7", "8", "9"})
        stress({"--procs", "2", "--threads", "2", "--files", "2", "--seconds", "5", "--seed", seed});
}

// A process frozen (SIGSTOP) holding a record lock (after a locking read), or a leaf page
// shared (inside a read), keeps what it holds; the others wait for it, nothing is taken from
// it, and all go on once it is continued 5 s later.
TEST_F(StressTest, FrozenHolderKeepsItsLocks) {
    if (!KALVO_FAULT_POINTS) GTEST_SKIP() << "fault points compiled out";
    for (const char* point : {"record-lock-held:20:stop", "page-held-shared:40:stop"})
        stress({"--procs", "3", "--threads", "2", "--files", "2", "--seconds", "8", "--seed", "13", "--no-scans",
                "--fault", point});
}

struct CrashCase {
    const char* point;
    const char* pass;
};

// Seed 7 once showed, at these points: a change half written by a victim that died alone left on
// disk (the next starter built fresh segments without finishing it; change-after-first-write,
// and with survivors too when the victim died before they attached); survivors hanging on page 0
// (free-chain-update: a buffer freed and taken again for the same page was used before its image
// was read).
const CrashCase kCrashPoints[] = {
    {"change-before-mark", "50"},   {"change-after-first-write", "50"}, {"free-chain-update", "2"},
    {"catalog-entry-locked", "2"},  {"heap-locked", "3"},               {"page-held-shared", "20"},
    {"bucket-locked", "200"},       {"record-lock-held", "20"},         {"config-lock-held", "1"},
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.point; }

using CrashParam = std::tuple<CrashCase, const char*, bool>;  // point, action, victim alone

class CrashMatrix : public StressTest, public ::testing::WithParamInterface<CrashParam> {};

// The victim (process 0) dies at the point; survivors (or a fresh process after it) finish every
// operation, every file then opens exclusively, passes the checker, and holds every
// acknowledged change (the one in flight either way).
TEST_P(CrashMatrix, NothingAcknowledgedIsLost) {
    if (!KALVO_FAULT_POINTS) GTEST_SKIP() << "fault points compiled out";
    const auto& [point, action, alone] = GetParam();
    std::vector<std::string> args = {"--procs", "3", "--threads", "2", "--files", "2", "--seconds", "4", "--seed", "7",
                                     "--no-scans", "--victim-threads", "1", "--fault",
                                     std::string(point.point) + ":" + point.pass + ":" + action};
    if (alone) args.push_back("--victim-alone");
    const ProgramResult r = stress(args);
    EXPECT_NE(r.err.find(std::string("KALVO_FAULT ") + point.point), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Points, CrashMatrix,
                         ::testing::Combine(::testing::ValuesIn(kCrashPoints), ::testing::Values("kill", "abort"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<CrashParam>& info) {
                             std::string name = std::string(std::get<0>(info.param).point) + "_" +
                                                std::get<1>(info.param) + (std::get<2>(info.param) ? "_alone" : "_survivors");
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Deferred mode: the serving process dies holding dirty pages. Nothing may hang, every file
// opens or answers 101 or 107; what the checker says is reported, not asserted.
TEST_F(StressTest, DeferredServingProcessKilled) {
    if (!KALVO_FAULT_POINTS) GTEST_SKIP() << "fault points compiled out";
    const ProgramResult r = stress({"--procs", "3", "--threads", "2", "--files", "2", "--seconds", "4", "--seed", "9",
                                    "--writethread", "1", "--no-scans", "--lossy", "--fault", "deferred-dirty:30:kill"});
    std::cout << r.out;
}

// Runs `body` in a forked child (the test process itself never starts the engine) and answers
// its exit status; `commands` and `replies` are the two ends the child uses (one byte a step).
struct Child {
    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    template <typename F>
    void start(F body) {
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            _exit(body(down[0], up[1]));
        }
        close(down[0]);
        close(up[1]);
        toChild = down[1];
        fromChild = up[0];
    }
    // Sends one step and waits (bounded) for the child's answer byte; 0 when none came.
    char step(char command) {
        if (write(toChild, &command, 1) != 1) return 0;
        pollfd p{fromChild, POLLIN, 0};
        char answer = 0;
        if (poll(&p, 1, 20000) == 1 && read(fromChild, &answer, 1) == 1) return answer;
        return 0;
    }
    int finish() {
        close(toChild);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(fromChild);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

char waitCommand(int in) {
    char c = 0;
    return read(in, &c, 1) == 1 ? c : 0;
}
void answer(int out, bool ok) {
    const char c = ok ? 'y' : 'n';
    (void)!write(out, &c, 1);
}

// A holder keeps the record lock of K; a prober in another process gets 114 for a locking read
// of K, while its plain read and its write of K succeed; once the holder reads on, the prober
// has the lock. A holder that dies keeps nothing. All of it under the load of a stress run in
// the same engine (other files, the same segments).
TEST_F(StressTest, RecordLockHeldByAnotherProcess) {
    mkdir(path("load").c_str(), 0700);
    const pid_t load = kalvo::test::spawnProgram(
        KALVO_BIN_zistress, {"--dir", path("load"), "--procs", "2", "--threads", "2", "--files", "2", "--seconds", "12",
                             "--seed", "5", "--no-scans"},
        {}, path("load.log"));
    ASSERT_GT(load, 0);
    const std::string file = path("locks.zan");
    const std::string key = "KEY0000005";
    auto record = [&](char fill) { return key + std::string(20, fill); };
    Child creator;
    creator.start([&](int in, int out) {
        waitCommand(in);
        bool ok = ziStartup() == 0;
        const int h = ok ? zicreat(file.c_str(), 0600, 10, 250) : -1;
        for (int i = 0; h >= 0 && i < 10; ++i) {
            const std::string k = "KEY000000" + std::to_string(i);
            ok &= ziwrite(h, (k + std::string(20, 'a')).data(), 30, ZI_INSERT) == 0;
        }
        ok &= h >= 0 && ziclose(h) == 0;
        ziCleanup();
        answer(out, ok);
        return 0;
    });
    ASSERT_EQ(creator.step('c'), 'y');
    creator.finish();

    Child holder, prober;
    holder.start([&](int in, int out) {
        if (ziStartup() != 0) return 1;
        const int h = ziopen(file.c_str(), ZI_OPEN_SHARED);
        char buf[64];
        for (char c; (c = waitCommand(in)) != 0;) {
            memcpy(buf, key.data(), 10);
            if (c == 'L') answer(out, ziread(h, buf, sizeof buf, ZI_EQUAL | ZI_LOCK_FLAG) == 30);
            if (c == 'N') answer(out, ziread(h, buf, sizeof buf, ZI_NEXT) == 30);
        }
        ziclose(h);
        ziCleanup();
        return 0;
    });
    prober.start([&](int in, int out) {
        if (ziStartup() != 0) return 1;
        const int h = ziopen(file.c_str(), ZI_OPEN_SHARED);
        char buf[64];
        for (char c; (c = waitCommand(in)) != 0;) {
            memcpy(buf, key.data(), 10);
            if (c == 'B') answer(out, ziread(h, buf, sizeof buf, ZI_EQUAL | ZI_LOCK_FLAG) < 0 && zierrno() == 114);
            if (c == 'R') answer(out, ziread(h, buf, sizeof buf, ZI_EQUAL) == 30);
            if (c == 'W') answer(out, ziwrite(h, record('b').data(), 30, ZI_REPLACE) == 0);
            if (c == 'L') answer(out, ziread(h, buf, sizeof buf, ZI_EQUAL | ZI_LOCK_FLAG) == 30 && ziunlok(h) == 0);
        }
        ziclose(h);
        ziCleanup();
        return 0;
    });
    EXPECT_EQ(holder.step('L'), 'y') << "the holder's locking read";
    EXPECT_EQ(prober.step('B'), 'y') << "114 for the prober's locking read while the holder keeps K";
    EXPECT_EQ(prober.step('R'), 'y') << "a plain read of K";
    EXPECT_EQ(prober.step('W'), 'y') << "a write of K";
    EXPECT_EQ(prober.step('B'), 'y') << "still locked after the write";
    EXPECT_EQ(holder.step('N'), 'y') << "the holder reads on";
    EXPECT_EQ(prober.step('L'), 'y') << "the lock is had once the holder read on";
    EXPECT_EQ(prober.finish(), 0);
    EXPECT_EQ(holder.finish(), 0);

    // A holder that dies keeping the lock loses it at the next locking read of another process.
    Child dying, taker;
    dying.start([&](int in, int out) {
        if (ziStartup() != 0) return 1;
        const int h = ziopen(file.c_str(), ZI_OPEN_SHARED);
        char buf[64];
        memcpy(buf, key.data(), 10);
        waitCommand(in);
        answer(out, ziread(h, buf, sizeof buf, ZI_EQUAL | ZI_LOCK_FLAG) == 30);
        waitCommand(in);
        return 0;
    });
    ASSERT_EQ(dying.step('L'), 'y');
    // The taker attaches while the holder lives, so the segments outlive the holder.
    taker.start([&](int in, int out) {
        if (ziStartup() != 0) return 1;
        const int h = ziopen(file.c_str(), ZI_OPEN_SHARED);
        char buf[64];
        memcpy(buf, key.data(), 10);
        waitCommand(in);
        answer(out, h >= 0);  // attached and open
        waitCommand(in);
        answer(out, ziread(h, buf, sizeof buf, ZI_EQUAL | ZI_LOCK_FLAG) == 30 && ziunlok(h) == 0);
        ziclose(h);
        ziCleanup();
        return 0;
    });
    ASSERT_EQ(taker.step('A'), 'y');
    kill(dying.pid, SIGKILL);
    EXPECT_EQ(dying.finish(), 128 + SIGKILL);
    EXPECT_EQ(taker.step('L'), 'y') << "the dead holder's record lock is taken back";
    EXPECT_EQ(taker.finish(), 0);
    EXPECT_EQ(kalvo::test::waitProgram(load, 60000), 0) << kalvo::test::readFile(path("load.log"));
}

}  // namespace
