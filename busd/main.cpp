// kalvobusd [-configFile:<path>] [--client-port N] [--client-tls-port N] [--kernel-port N]
//           [--system-logon pam|none] [--kernel-uid UID]
// SIGTERM or SIGINT: stop accepting, abort idle kernels, wait at most 5 s for relays, exit 0.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "busd/daemon.h"

int main(int argc, char** argv) {
    busd::Options options;
    std::string error;
    if (!busd::parseOptions(argc, argv, &options, &error)) {
        fprintf(stderr,
                "kalvobusd: %s\nUsage: kalvobusd [-configFile:path] [--client-port N] "
                "[--client-tls-port N] [--kernel-port N] [--system-logon pam|none] "
                "[--kernel-uid UID]\n",
                error.c_str());
        return 2;
    }
    // One thread takes the stop signals; every other thread has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> stop{false};
    std::thread([&stopSignals, &stop] {
        int received = 0;
        sigwait(&stopSignals, &received);
        fprintf(stderr, "kalvobusd: signal %d, stopping\n", received);
        stop.store(true);
    }).detach();
    const int rc = busd::runDaemon(options, stop);
    fflush(stderr);
    _exit(rc);
}
