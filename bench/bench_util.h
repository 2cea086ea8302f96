// Helpers the benchmarks share: a console reporter that keeps each run's time for the ratios
// printed at the end, and a loopback connection.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace kalvo::bench
