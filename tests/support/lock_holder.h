// A record lock held by another process for the lock tests of the data I/O layer and the record
// cycles: starts a probe program (kernel/isam/zishm_probe.cpp) that takes the lock and prints
// "ready", and tells it through a named pipe to let the lock go and end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kalvo::test {

class LockHolder {
public:
    // Starts `program` with `args` (which name `fifo` where the program waits for its line), its
    // output going to `log`; returns once it printed "ready", ended, or 20 s passed.
    LockHolder(const std::string& program, const std::vector<std::string>& args, const std::string& fifo,
               const std::string& log);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    std::string out() const;
    // Tells the program to end and waits for it: its exit status, -1 when it did not end in time.
    int end();

private:
    std::string fifo_, log_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace kalvo::test
