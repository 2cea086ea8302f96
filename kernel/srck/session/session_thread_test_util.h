// Tests of the session code on a session thread of their own: the thread loads a configuration,
// sets up its trace and its GlobalStructure as a session thread does, runs the test's body and
// ends through krnlClientExit. A session that ends inside the body shows as the thread-end
// exception at the thread's top, as in krnlClientThread.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/support.h"

namespace kalvo::test {

struct SessionRun {
    bool endedInside = false;  // the body ended the session (ThreadEndException)
    int exitCode = 0;          // the code it ended with
    std::string out;           // standard output written meanwhile
    std::string trace;         // the session's trace file
};

class SessionThreadTest : public TempRootTest {
protected:
    // Runs `body` on a new session thread whose configuration is `config` (a trace file of the
    // run's own and misc level 3 come first, so `config` may change them).
    SessionRun runSession(const std::string& config, const std::function<void()>& body) {
        const std::string n = std::to_string(++runs_);
        const std::string traceFile = path("session" + n + ".TRC");
        const std::string configFile =
            makeFile("session" + n + ".properties",
                     "kalvo.virtualMachine.trace.path=" + traceFile + "\n" +
                         "kalvo.virtualMachine.trace.level.misc=3\n" + config);
        SessionRun run;
        const std::string outFile = path("session" + n + ".out");
        fflush(stdout);
        const int saved = dup(1);
        const int capture = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(capture, 1);
        close(capture);
        std::thread([&] {
            loadConfig(configFile.c_str());
            TrThreadInit();
            getLocalHostName();
            TrReset();
            TrConfig(0);
            threadContext().isSessionThread = 1;
            initGlobalStructure();  // its trace step starts the trace afresh: read it again
            TrConfig(0);
            TrEnv(0, "Zemo Kernel User Thread");
            bool bodyDone = false;
            try {
                body();
                bodyDone = true;
                krnlClientExit(0);
            } catch (const ThreadEndException& end) {
                run.endedInside = !bodyDone;
                run.exitCode = bodyDone ? 0 : end.exitCode;
            }
        }).join();
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        run.out = readFile(outFile);
        run.trace = readFile(traceFile);
        return run;
    }

private:
    int runs_ = 0;
};

}  // namespace kalvo::test
