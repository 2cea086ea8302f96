// A prepared session whose terminal output goes into a pipe, for the tests of the terminal
// definition, the byte channel and the screen update: the repository files of SessionTest with
// the ANSI definition (tests/support/terminal_defs.h) unless a test writes others.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"

namespace kalvo::test {

// The session's terminal handle is the write end of a pipe; take() answers what was written.
struct TerminalPipe {
    int fds[2] = {-1, -1};
    TerminalPipe() {
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) threadContext().pGS->terminal.terminalHandle = int16_t(fds[1]);
    }
    ~TerminalPipe() {
        if (threadContext().pGS) threadContext().pGS->terminal.terminalHandle = 1;
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    std::string take() {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
        return out;
    }
};

class ScreenTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
    }
    // A full preparation of the ANSI terminal with `config` (which may name another type), the
    // first update sent (the screen is settled), then `body` with the terminal's pipe.
    SessionEnd screen(const std::string& config, const std::function<void(TerminalPipe&)>& body) {
        return runSession(typeConfig("ANSI") + config, [&] {
            prepareSessionData(0, "OP1", nullptr, true);
            TerminalPipe pipe;
            winRefresh(winBase());
            screenUpdate();
            pipe.take();
            body(pipe);
        });
    }
    // The type's definition under its own key (configured as the session's type too).
    static std::string typeConfig(const std::string& type) {
        return "kalvo.virtualMachine.vm.public.terminal.type=" + type + "\n";
    }
};

inline std::string text(const char* s) { return std::string(s); }

// Writes `s` at (row, column) of the base window.
inline void putAt(int row, int column, const std::string& s) {
    TextWindow* w = winBase();
    winSetCursor(w, row, column);
    winPutString(w, reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
}

// Refreshes the base window and updates the screen.
inline void update() {
    winRefresh(winBase());
    screenUpdate();
}

}  // namespace kalvo::test
