// Helpers the benchmarks share: a console reporter that keeps each run's time for the ratios
// printed at the end, and a loopback connection.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kalvo::bench {

// Keeps each run's adjusted real time per iteration, by benchmark name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // times[a] / times[b], 0 when b did not run.
    double ratio(const std::string& a, const std::string& b) {
        const double x = times[a], y = times[b];
        return y > 0 ? x / y : 0.0;
    }
    std::map<std::string, double> times;
};

// A blocking TCP connection to 127.0.0.1:port (close-on-exec): the descriptor, or -1.
inline int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A private directory /tmp/bench_<tag>.XXXXXX for the run, with "state" and "run" below it as
// KALVO_STATE_DIR and KALVO_RUN_DIR (the engine's registry, presence locks and segment names live
// there; call it before any thread runs) and the further subdirectories named. Ends the program
// when the directory cannot be made.
inline std::string makeRunDirectory(const char* tag, std::initializer_list<const char*> more = {}) {
    std::string name = std::string("/tmp/bench_") + tag + ".XXXXXX";
    if (!mkdtemp(name.data())) {
        perror("mkdtemp");
        exit(1);
    }
    mkdir((name + "/state").c_str(), 0700);
    mkdir((name + "/run").c_str(), 0700);
    setenv("KALVO_STATE_DIR", (name + "/state").c_str(), 1);
    setenv("KALVO_RUN_DIR", (name + "/run").c_str(), 1);
    for (const char* part : more) mkdir((name + "/" + part).c_str(), 0700);
    return name;
}

}  // namespace kalvo::bench
