// The tmux harness.
#include "tests/support/tmux_harness.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace kalvo::test {
namespace {

// Runs a program in a detached tmux session on a private socket, so that tests can type into it
// and read its screen or raw output. start creates the session and learns the server's and the
// program's pids; the key, capture and kill methods rely on it having succeeded. Each request is a
// separate tmux client run, and waiting is done by polling.
constexpr const char kTmux[] = "/usr/bin/tmux";

// A process that has ended but was not reaped counts as gone: when the tmux server ends before
// it reaps the pane's program, the program is handed to an init that may never reap it.
bool alive(pid_t pid) {
    // kill takes zero and negative numbers as process groups, so these are turned away first. An
    // error other than ESRCH still means that the process exists.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return false;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain ')', so the last one is
    // sought. In "12 (sh) Z" it is at index 6 and the state letter at 8.
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

bool waitGone(pid_t pid, int ms) {
    return TmuxPane::waitFor([pid] { return !alive(pid); }, ms);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

TmuxPane::TmuxPane(const std::string& dir, int columns, int rows)
    : dir_(dir), socket_(dir + "/tmux.sock"), config_(dir + "/tmux.conf"),
      outputFile_(dir + "/pane.out"), columns_(columns), rows_(rows) {
    mkdir(dir_.c_str(), 0700);
    // No status line: the pane is the whole window (its size stays: no client attaches).
    writeFile(config_, "set -g status off\nset -g remain-on-exit on\nset -g default-terminal screen\n");
}

TmuxPane::~TmuxPane() {
    // The program is killed first and by its own pid, so its end does not depend on how the server
    // shuts down.
    if (alive(programPid_)) {
        kill(programPid_, SIGKILL);
        waitGone(programPid_, 5000);
    }
    if (alive(serverPid_)) {
        kill(serverPid_, SIGTERM);
        if (!waitGone(serverPid_, 5000)) kill(serverPid_, SIGKILL);
    }
}

ProgramResult TmuxPane::tmux(const std::vector<std::string>& args, const EnvChanges& env) const {
    std::vector<std::string> all = {"-S", socket_, "-f", config_};
    all.insert(all.end(), args.begin(), args.end());
    EnvChanges e = env;
    e["TMUX"] = std::nullopt;
    return runProgram(kTmux, all, e, "", 15000);
}

bool TmuxPane::start(const std::vector<std::string>& command, const EnvChanges& env) {
    const std::string go = dir_ + "/go";
    // The shell waits for the go file, so the program prints nothing before pipe-pane is
    // recording. exec then keeps the shell's pid, which makes pane_pid the program's own.
    std::vector<std::string> args = {"new-session", "-d", "-s", "t", "-x", std::to_string(columns_),
                                     "-y", std::to_string(rows_), "--", "/bin/sh", "-c",
                                     "while [ ! -e '" + go + "' ]; do sleep 0.02; done; exec \"$@\"",
                                     "sh"};
    // The last "sh" above becomes $0, and these words become $1 onwards, so they need no quoting.
    args.insert(args.end(), command.begin(), command.end());
    ProgramResult r = tmux(args, env);
    if (r.status != 0) {
        ADD_FAILURE() << "tmux new-session: " << r.out << r.err;
        return false;
    }
    r = tmux({"display-message", "-p", "-t", "t", "#{pid} #{pane_pid}"});
    if (r.status != 0 || sscanf(r.out.c_str(), "%d %d", &serverPid_, &programPid_) != 2) {
        ADD_FAILURE() << "tmux display-message: " << r.out << r.err;
        return false;
    }
    r = tmux({"pipe-pane", "-O", "-t", "t", "cat >> '" + outputFile_ + "'"});
    if (r.status != 0) {
        ADD_FAILURE() << "tmux pipe-pane: " << r.out << r.err;
        return false;
    }
    writeFile(go, "");
    return true;
}

bool TmuxPane::sendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    return tmux(args).status == 0;
}

// With -l the text is typed literally: "Enter" gives five letters, not the key.
bool TmuxPane::sendText(const std::string& text) {
    return tmux({"send-keys", "-t", "t", "-l", text}).status == 0;
}

std::string TmuxPane::output() const { return readFile(outputFile_); }

std::string TmuxPane::capture() const {
    return trimmed(tmux({"capture-pane", "-p", "-t", "t"}).out);
}

bool TmuxPane::waitOutput(const std::string& text, int ms) const {
    // Searches all output since the start, so text printed before the call matches too.
    return waitFor([&] { return output().find(text) != std::string::npos; }, ms);
}

bool TmuxPane::waitFor(const std::function<bool()>& condition, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Tested before the deadline, so even a wait of 0 ms checks once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool TmuxPane::killProgram(int ms) {
    if (!alive(programPid_)) return true;
    kill(programPid_, SIGKILL);
    return waitGone(programPid_, ms);
}

}  // namespace kalvo::test
