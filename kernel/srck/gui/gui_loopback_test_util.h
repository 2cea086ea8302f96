// A session whose client connection is the scripted GUI client over a real connection on
// 127.0.0.1, for tests of the exchanges that wait for the client's reverse hints.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/guiclient.h"

namespace kalvo::test {

// What the client saw: its transcript of frames and its failure text (empty when none).
struct Seen {
    std::vector<std::string> transcript;
    std::string failure;
};

class GuiLoopbackTest : public SessionTest {
protected:
    // Runs `session` on a session thread whose client connection is a GuiClient driven by
    // `script` on a thread of its own.
    SessionEnd overLoopback(const std::string& config, const std::function<void()>& session,
                            const std::function<void(GuiClient&)>& script, Seen* seen) {
        return runSession(config, [&] {
            sockInit();
            int port = 0;
            ASSERT_GE(sockListen(nullptr, nullptr, &port), 0);
            std::thread client([&] {
                GuiClient c(port);
                script(c);
                seen->transcript = c.transcript();
                seen->failure = c.failure();
                c.close();
            });
            threadContext().clientSocket = sockOpen(nullptr, port, 1);
            bool open = threadContext().clientSocket != -1 && initializeSocket(threadContext().clientSocket);
            if (open) threadContext().pGS->terminal.socketSession = true;
            try {
                if (open) {
                    guiResetState();
                    guiSetModeOn(true);
                    session();
                }
            } catch (...) {
                guiTerm();
                CloseClient();
                client.join();
                throw;
            }
            guiTerm();
            CloseClient();
            client.join();
            ASSERT_TRUE(open);
        });
    }
};

}  // namespace kalvo::test
