// A real terminal client in a real terminal: a tmux server of the test's own (its socket in a
// directory of the test), one window of a fixed size whose pane runs a program (a telnet
// client). Everything the program writes to the pane is piped to a file from before it starts,
// so that libvterm (vterm_screen.h) can replay it; capture-pane gives tmux's own view. Keys go in
// with send-keys. The pane's program and the server are ended by their own process ids.
//
//   TmuxPane pane(path("tmux"));
//   ASSERT_TRUE(pane.start({"/usr/bin/inetutils-telnet", "127.0.0.1", port}));
//   ASSERT_TRUE(pane.waitOutput("Username: "));
//   pane.sendText("fred");
//   pane.sendKeys({"Enter"});
//
// Needs a running TempRootTest (the tmux commands run through runProgram).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace kalvo::test {

class TmuxPane {
public:
    // `dir` is made when missing; it holds the socket, the configuration and the pane's output.
    explicit TmuxPane(const std::string& dir, int columns = 80, int rows = 24);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Starts the server and the window, pipes the pane, then lets `command` run. False (with a
    // test failure) when a step failed.
    bool start(const std::vector<std::string>& command, const EnvChanges& env = {});
    // tmux key names ("Enter", "BSpace", "C-c", "F12"), or literal text.
    bool sendKeys(const std::vector<std::string>& keys);
    bool sendText(const std::string& text);
    // Everything the pane's program wrote so far.
    std::string output() const;
    // capture-pane -p: the pane's text as tmux shows it.
    std::string capture() const;
    // Waits up to `ms` for the output to hold `text` / for `condition`.
    bool waitOutput(const std::string& text, int ms = 10000) const;
    static bool waitFor(const std::function<bool()>& condition, int ms = 10000);
    // Ends the pane's program (SIGKILL) and waits up to `ms` for it to be gone.
    bool killProgram(int ms = 5000);
    pid_t programPid() const { return programPid_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    ProgramResult tmux(const std::vector<std::string>& args, const EnvChanges& env = {}) const;

    std::string dir_, socket_, config_, outputFile_;
    int columns_, rows_;
    pid_t serverPid_ = -1, programPid_ = -1;
};

}  // namespace kalvo::test
