/*
 * Runs a child program that holds a lock for as long as a test needs it. The child's output goes
 * to a log, which is polled for "ready"; a line written to the named pipe lets it finish. The pipe
 * is made before the child starts, so the child finds it there.
 */
#include "tests/support/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/support.h"

namespace kalvo::test {

LockHolder::LockHolder(const std::string& program, const std::vector<std::string>& args, const std::string& fifo,
                       const std::string& log)
    : fifo_(fifo), log_(log) {
    mkfifo(fifo_.c_str(), 0600);
    pid_ = spawnProgram(program, args, {}, log_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && out().find("ready") == std::string::npos && kill(pid_, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

LockHolder::~LockHolder() { end(); }

std::string LockHolder::out() const { return readFile(log_); }

int LockHolder::end() {
    // A second call, such as the destructor's after an explicit end(), returns the stored status.
    if (pid_ <= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    // A non-blocking open for writing fails until the child has the pipe open for reading; a
    // blocking one could hang for good.
    while ((fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < until && kill(pid_, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "\n", 1), 1);
        close(fd);
    }
    status_ = waitProgram(pid_, 10000);
    pid_ = -1;
    return status_;
}

}  // namespace kalvo::test
