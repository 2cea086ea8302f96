/*
 * Runs child programs for tests, either to completion with captured output or in the background.
 * Both ways choose a start directory, build argv and envp before fork, and let the child do little
 * more than redirect its descriptors, change directory and exec. A background child stays on a
 * locked list until waitProgram reaps it or endSpawnedPrograms stops it, while a child run to
 * completion is reaped by the call that started it. The Python oracles and the rerun of the test
 * binary are built on the run to completion.
 */
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "tests/support/support.h"

extern char** environ;

namespace kalvo::test {
namespace {

// Guards gSpawned, which holds the children of spawnProgram that have not been reaped yet.
std::mutex gSpawnedLock;
std::vector<pid_t> gSpawned;

// The monotonic clock keeps deadlines right when the system time is changed.
int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Inherited entries whose name occurs in `changes` are dropped first, so no name appears twice; a
// change without a value therefore removes the variable.
std::vector<std::string> buildEnv(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (changes.count(name) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// Holds argv and envp as char* arrays built before fork, so the child only execs.
struct ExecImage {
    // argv and envp point into these strings, so both stores must be complete before the first
    // pointer is taken: a later push_back could move the strings and leave the pointers dangling.
    // For the same reason the object has to stay in place until the exec.
    std::vector<std::string> argStore, envStore;
    std::vector<char*> argv, envp;
    ExecImage(const std::string& path, const std::vector<std::string>& args,
              const EnvChanges& env)
        : envStore(buildEnv(env)) {
        argStore.push_back(path);
        argStore.insert(argStore.end(), args.begin(), args.end());
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// The directory a child starts in: `workDir` below the test's root (see support.h). Outside a
// TempRootTest a fresh private directory, which *scratch names for removal.
bool childDirectory(const std::string& workDir, std::string* dir, std::string* scratch) {
    const std::string root = currentTestRoot();
    if (root.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalvo-child-XXXXXX";
        if (!mkdtemp(templ.data())) {
            ADD_FAILURE() << "mkdtemp: " << strerror(errno);
            return false;
        }
        *dir = *scratch = templ;
        if (!workDir.empty()) {
            ADD_FAILURE() << "a work directory needs a TempRootTest: " << workDir;
            return false;
        }
        return true;
    }
    if (workDir.empty()) {
        *dir = root;
    } else if (workDir[0] == '/') {
        // The slash is part of the comparison so that a root /tmp/a does not accept /tmp/ab.
        if (workDir.compare(0, root.size() + 1, root + "/") != 0) {
            ADD_FAILURE() << "work directory outside the test's root: " << workDir;
            return false;
        }
        *dir = workDir;
    } else {
        *dir = root + "/" + workDir;
    }
    return true;
}

void removeScratch(const std::string& scratch) {
    if (scratch.empty()) return;
    // FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS removes
    // symbolic links themselves instead of following them.
    nftw(scratch.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// A death by signal is reported the way shells do it: SIGKILL (9) gives 137. An ordinary exit with
// 137 looks the same.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// A reaped pid must leave the list, because the system may give the number to another process and
// endSpawnedPrograms would then signal that one.
void forget(pid_t pid) {
    std::lock_guard<std::mutex> lock(gSpawnedLock);
    for (auto it = gSpawned.begin(); it != gSpawned.end(); ++it) {
        if (*it == pid) {
            gSpawned.erase(it);
            break;
        }
    }
}

}  // namespace

// This is a plain text search, so a program that prints "runtime error: " for reasons of its own
// counts as well.
bool hasSanitizerReport(const std::string& text) {
    return text.find("ERROR: AddressSanitizer") != std::string::npos ||
           text.find("ERROR: LeakSanitizer") != std::string::npos ||
           text.find("SUMMARY: UndefinedBehaviorSanitizer") != std::string::npos ||
           text.find("runtime error: ") != std::string::npos;
}

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const EnvChanges& env, const std::string& input, int timeoutMs,
                         const std::string& workDir) {
    ProgramResult result;
    std::string dir, scratch;
    if (!childDirectory(workDir, &dir, &scratch)) return result;
    // Declared before the fork so that every return below removes the scratch directory; on the
    // normal path that happens after the child has been reaped.
    struct ScratchGuard {
        std::string name;
        ~ScratchGuard() { removeScratch(name); }
    } scratchGuard{scratch};
    ExecImage image(path, args, env);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the executed program; the copies dup2
    // makes on 0, 1 and 2 do not inherit the flag and stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return result;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Descriptor 2 is already the pipe, so this message and the one after a failed exec arrive
        // in result.err, with status 126 or 127.
        if (chdir(dir.c_str()) != 0) {
            dprintf(2, "chdir %s: %s\n", dir.c_str(), strerror(errno));
            _exit(126);
        }
        execve(path.c_str(), image.argv.data(), image.envp.data());
        dprintf(2, "exec %s: %s\n", path.c_str(), strerror(errno));
        _exit(127);
    }
    // The parent has to give up the child's ends: while it held a write end itself, reading would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // With a blocking write, a large input could hang both sides: the parent waiting for room in
    // stdin, the child waiting for someone to read its full stdout.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    const int64_t deadline = nowMs() + timeoutMs;
    int openOut = 2;
    // The loop runs until both outputs reach end of file, not until the child exits, so a
    // descendant that keeps one of them open holds it up to the deadline.
    while (openOut > 0) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const int64_t left = deadline - nowMs();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // poll ignores entries whose descriptor is -1, so an output that has ended can stay in the
        // array. After EINTR the revents are still zero and the loop just goes round again.
        if (poll(fds, in[1] >= 0 ? 3 : 2, int(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hangup can come without POLLIN; the read then returns 0 and the descriptor is
            // closed below.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --openOut;
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], input.data() + written, input.size() - written);
            // A pipe may take only part of the input, so `written` keeps the position for the next
            // round. Closing after the last byte gives the child its end of file.
            if (n > 0) written += size_t(n);
            if (n < 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    for (int fd : {in[1], out[0], err[0]}) {
        if (fd >= 0) close(fd);
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.status = decodeStatus(raw);
    if (result.timedOut) ADD_FAILURE() << path << " timed out after " << timeoutMs << " ms";
    if (hasSanitizerReport(result.err)) {
        ADD_FAILURE() << path << " reported a sanitizer error:\n" << result.err;
    }
    return result;
}

pid_t spawnProgram(const std::string& path, const std::vector<std::string>& args,
                   const EnvChanges& env, const std::string& logPath,
                   const std::string& workDir) {
    // Only runProgram removes a scratch directory, so a background child must start below a test
    // root.
    if (currentTestRoot().empty()) {
        ADD_FAILURE() << "spawnProgram needs a TempRootTest: " << path;
        return -1;
    }
    std::string dir, scratch;
    if (!childDirectory(workDir, &dir, &scratch)) return -1;
    ExecImage image(path, args, env);
    const std::string log = logPath.empty() ? "/dev/null" : logPath;
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return -1;
    }
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // The log is opened before chdir, so a relative path counts from the test's own directory.
        // Appending lets several programs share one log.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Nothing is reported from here on in the child; a failed setup or exec shows only as 126
        // or 127 from waitProgram.
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(path.c_str(), image.argv.data(), image.envp.data());
        _exit(127);
    }
    std::lock_guard<std::mutex> lock(gSpawnedLock);
    gSpawned.push_back(pid);
    return pid;
}

// Polls every 10 ms, and at least once even with a timeout of 0. On a timeout the result is -1 and
// the pid stays listed, so it can be waited for again or ended by endSpawnedPrograms.
int waitProgram(pid_t pid, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            forget(pid);
            return decodeStatus(raw);
        }
        if (r < 0 && errno != EINTR) return -1;
        if (nowMs() >= deadline) return -1;
        usleep(10000);
    }
}

ProgramResult runThisTestBinary(const std::string& filter, const EnvChanges& env, int timeoutMs) {
    char self[4096];
    // readlink does not terminate its result, hence the byte kept free for the terminator.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        ADD_FAILURE() << "readlink /proc/self/exe: " << strerror(errno);
        return {};
    }
    self[n] = '\0';
    return runProgram(self, {"--gtest_filter=" + filter}, env, "", timeoutMs);
}

namespace {

// One answer per expression from a Python oracle script that reads one expression a line.
std::vector<std::string> pythonOracle(const char* script, const std::vector<std::string>& expressions) {
    std::string input;
    for (const std::string& e : expressions) input += e + "\n";
    const ProgramResult r = runProgram("/usr/bin/python3", {script}, {}, input, 120000);
    std::vector<std::string> answers;
    size_t start = 0;
    // Only lines ended by a newline count as answers.
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        answers.push_back(r.out.substr(start, nl - start));
    }
    if (answers.size() != expressions.size()) {
        ADD_FAILURE() << script << " answered " << answers.size() << " of " << expressions.size()
                      << " lines: " << r.err;
        // Resizing pads or cuts the list, so callers can index it by expression even after a
        // failure.
        answers.resize(expressions.size(), "ERROR missing");
    }
    return answers;
}

}  // namespace

std::vector<std::string> pythonDecimal(const std::vector<std::string>& expressions) {
    return pythonOracle(KALVO_DECIMAL_EVAL, expressions);
}

std::vector<std::string> pythonDates(const std::vector<std::string>& expressions) {
    return pythonOracle(KALVO_DATE_EVAL, expressions);
}

// Called by the fixture: ends whatever the test left running.
void endSpawnedPrograms() {
    // The list is taken over under the lock and worked off without it, so the waits below do not
    // block other users of the list.
    std::vector<pid_t> left;
    {
        std::lock_guard<std::mutex> lock(gSpawnedLock);
        left.swap(gSpawned);
    }
    for (pid_t pid : left) {
        kill(pid, SIGTERM);
        int raw;
        bool gone = false;
        // Up to 200 waits of 10 ms give each program about two seconds to react to SIGTERM before
        // SIGKILL.
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = waitpid(pid, &raw, WNOHANG) == pid;
            if (!gone) usleep(10000);
        }
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
        }
    }
}

}  // namespace kalvo::test
