// bench_sessions: terminal sessions arriving at once, against kalvohost on the sample application
// (etc/sample/app.repo built by repobuild into a private state directory, the sample properties
// on free ports, the ISAM engine's MAXUSERS raised above the largest burst).
//
//   bench_sessions [--bursts=100,1000] [--idle=1000] [--loopers=10] [--logons=200]
//                  [--rounds=10] [--round-size=300] [--isam-users=N] [--keep]
//
// Phases, each on a freshly started server:
//   burst N   N clients connect at once and log on as "demo" (tests/support/terminal_burst.h:
//             Debian telnet's negotiation); printed: how many reached the logged-on screen, were
//             refused with a message, hung (no byte in 10 s), were closed or stalled; the logon
//             time p50/p99/max (connect to cleared screen); the server's CPU time for the
//             burst; the server's resident memory and
//             threads per logged-on session, once the server is quiet; and the time for every
//             session to end after SIGTERM, with the exit status.
//   loop      `loopers` clients log on and off in a loop until `logons` logons are done, first
//             alone, then beside `idle` logged-on sessions; printed: the loop's logon p99 both
//             times and their ratio (beside / alone).
//   memory    `rounds` bursts of `round-size` sessions, each ended by the clients' leaving;
//             printed: resident memory after each round (once the sessions have ended and the
//             server has been idle 4 s) and the last round's as a ratio to the first's.
// --isam-users=N sets the engine's MAXUSERS (0: its default of 64) instead of the largest burst
// plus 100. The machine's cores and load average are printed at the start and the end. --keep leaves the
// run's directory (state, traces, server output) in place.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/sample_server.h"
#include "tests/support/terminal_burst.h"

namespace {

using kalvo::test::BurstOutcome;
using kalvo::test::TerminalBurst;

struct Settings {
    std::vector<int> bursts{100, 1000};
    int idle = 1000;
    int loopers = 10;
    int logons = 200;
    int rounds = 10;
    int roundSize = 300;
    int isamUsers = -1;
    bool keep = false;
};

std::string gDir;
int gStarts = 0;

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("machine (%s): %ld cores, load average %.2f %.2f %.2f\n", when,
           sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
    fflush(stdout);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double ms(int64_t us) { return double(us) / 1000.0; }

int64_t percentile(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t at = size_t(p * double(sorted.size()));
    if (at > 0) --at;
    return sorted[std::min(at, sorted.size() - 1)];
}

// The server on the sample, started afresh on a free port.
class Server {
public:
    bool start() {
        port_ = kalvo::test::pickLoopbackPort();
        const std::string props = kalvo::test::sampleServerProperties(
            KALVO_SOURCE_DIR, port_, kalvo::test::pickLoopbackPort());
        if (props.empty()) return false;
        const std::string file = gDir + "/kalvohost.properties";
        std::ofstream(file) << props;
        log_ = gDir + "/server-" + std::to_string(++gStarts) + ".log";
        pid_ = fork();
        if (pid_ == 0) {
            FILE* out = freopen(log_.c_str(), "w", stdout);
            if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
            if (chdir((gDir + "/state").c_str()) != 0) _exit(126);
            const std::string config = "-configFile:" + file;
            execl(KALVO_BIN_kalvohost, KALVO_BIN_kalvohost, "-debug", config.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 3000; ++i) {
            if (readAll(log_).find("Listening for plain connections") != std::string::npos) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
            usleep(10000);
        }
        fprintf(stderr, "the server did not start; its output:\n%s\n", readAll(log_).c_str());
        return false;
    }
    // SIGTERM; the seconds until it ended and its exit status (-1 when it did not end in 60 s).
    double stop(int* status) {
        const auto start = std::chrono::steady_clock::now();
        kill(pid_, SIGTERM);
        *status = -1;
        for (int i = 0; i < 6000; ++i) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            usleep(10000);
        }
        if (*status == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Waits until the server has used (nearly) no CPU for two windows of 300 ms, 15 s at most.
    void waitQuiet() const {
        int calm = 0;
        for (int i = 0; i < 50 && calm < 2; ++i) {
            const double before = kalvo::test::processCpuSeconds(pid_);
            usleep(300000);
            calm = kalvo::test::processCpuSeconds(pid_) - before <= 0.011 ? calm + 1 : 0;
        }
    }
    // Waits until the server runs no more than `threads` threads, `ms` at most.
    bool waitThreads(int threads, int ms) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (kalvo::test::processThreads(pid_) <= threads) return true;
            usleep(20000);
        }
        return false;
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string log_;
};

void printOutcomes(const char* what, const TerminalBurst& b) {
    printf("%s: %d logged on, %d refused with a message, %d hung, %d closed, %d stalled\n", what,
           b.count(BurstOutcome::LoggedOn), b.count(BurstOutcome::Refused),
           b.count(BurstOutcome::Hung), b.count(BurstOutcome::Closed),
           b.count(BurstOutcome::Stalled));
}

bool runBurst(int n) {
    Server server;
    if (!server.start()) return false;
    const long rss0 = kalvo::test::processRssKb(server.pid());
    const int threads0 = kalvo::test::processThreads(server.pid());
    const double cpu0 = kalvo::test::processCpuSeconds(server.pid());
    TerminalBurst burst(server.port());
    burst.open(n);
    burst.settle(120000);
    const double cpu = kalvo::test::processCpuSeconds(server.pid()) - cpu0;
    char what[64];
    snprintf(what, sizeof what, "burst %d", n);
    printOutcomes(what, burst);
    for (int i = 0; i < burst.size(); ++i) {
        const std::string& data = burst.client(i).data;
        const size_t at = data.find("KAL-VO Server cannot take this session: ");
        if (burst.client(i).outcome != BurstOutcome::Refused || at == std::string::npos) continue;
        printf("  the first refusal: \"%s\"\n", data.substr(at, data.find('\r', at) - at).c_str());
        break;
    }
    for (int i = 0; i < burst.size(); ++i) {
        if (burst.client(i).outcome != BurstOutcome::Closed) continue;
        printf("  the first closed client got: \"%s\"\n", burst.client(i).data.c_str());
        break;
    }
    const std::vector<int64_t> t = burst.logonTimes();
    std::vector<int64_t> first, prompt;
    for (int i = 0; i < burst.size(); ++i) {
        if (burst.client(i).firstByteUs >= 0) first.push_back(burst.client(i).firstByteUs);
        if (burst.client(i).promptUs >= 0) prompt.push_back(burst.client(i).promptUs);
    }
    std::sort(first.begin(), first.end());
    std::sort(prompt.begin(), prompt.end());
    printf("  logon ms: p50 %.1f, p99 %.1f, max %.1f (first byte p99 %.1f, user prompt p99 %.1f)\n",
           ms(percentile(t, 0.5)), ms(percentile(t, 0.99)), ms(t.empty() ? 0 : t.back()),
           ms(percentile(first, 0.99)), ms(percentile(prompt, 0.99)));
    printf("  server CPU for the burst: %.2f s, %.1f ms per logged-on session\n", cpu,
           1000.0 * cpu / std::max(1, burst.count(BurstOutcome::LoggedOn)));
    server.waitQuiet();
    burst.pump(0);
    const long rss = kalvo::test::processRssKb(server.pid());
    const int threads = kalvo::test::processThreads(server.pid());
    const int on = std::max(1, burst.count(BurstOutcome::LoggedOn));
    printf("  server: %ld KB resident, %d threads (idle: %ld KB, %d); per logged-on session "
           "%.0f KB, %.2f threads\n",
           rss, threads, rss0, threads0, double(rss - rss0) / on, double(threads - threads0) / on);
    int status = 0;
    const double seconds = server.stop(&status);
    printf("  SIGTERM: the server ended in %.2f s, exit status %d; %d connections still open\n",
           seconds, status, burst.waitServerClosed(1000));
    fflush(stdout);
    return true;
}

// `loopers` clients log on and off until `logons` are done; answers the logon times.
std::vector<int64_t> logOnOff(int port, int loopers, int logons) {
    TerminalBurst loop(port);
    std::vector<int> active;
    for (int i = 0; i < loopers; ++i) active.push_back(loop.open(1));
    int started = loopers;
    while (!active.empty()) {
        loop.pump(5);
        for (size_t i = 0; i < active.size();) {
            if (loop.client(active[i]).outcome == BurstOutcome::Pending) {
                ++i;
                continue;
            }
            loop.close(active[i]);
            if (started < logons) {
                active[i] = loop.open(1);
                ++started;
                ++i;
            } else {
                active.erase(active.begin() + long(i));
            }
        }
    }
    if (loop.count(BurstOutcome::LoggedOn) != logons) printOutcomes("  loop (not all logged on)", loop);
    return loop.logonTimes();
}

bool runLoop(const Settings& s) {
    Server server;
    if (!server.start()) return false;
    logOnOff(server.port(), s.loopers, s.loopers);  // the first logons load what all use
    const std::vector<int64_t> alone = logOnOff(server.port(), s.loopers, s.logons);
    TerminalBurst idle(server.port());
    idle.open(s.idle);
    idle.settle(120000);
    if (idle.count(BurstOutcome::LoggedOn) != s.idle) printOutcomes("  idle sessions", idle);
    server.waitQuiet();
    const std::vector<int64_t> beside = logOnOff(server.port(), s.loopers, s.logons);
    idle.pump(0);
    const double a = ms(percentile(alone, 0.99)), b = ms(percentile(beside, 0.99));
    printf("loop (%d clients logging on and off, %d logons): p99 %.1f ms alone, %.1f ms beside %d "
           "idle sessions; ratio %.2f\n",
           s.loopers, s.logons, a, b, idle.count(BurstOutcome::LoggedOn), a > 0 ? b / a : 0.0);
    int status = 0;
    const double seconds = server.stop(&status);
    printf("  SIGTERM: the server ended in %.2f s, exit status %d\n", seconds, status);
    fflush(stdout);
    return true;
}

bool runRounds(const Settings& s) {
    Server server;
    if (!server.start()) return false;
    const int threads0 = kalvo::test::processThreads(server.pid());
    printf("memory (%d rounds of %d sessions): at start %ld KB\n", s.rounds, s.roundSize,
           kalvo::test::processRssKb(server.pid()));
    long first = 0, last = 0;
    for (int round = 1; round <= s.rounds; ++round) {
        TerminalBurst burst(server.port());
        burst.open(s.roundSize);
        burst.settle(120000);
        const int on = burst.count(BurstOutcome::LoggedOn);
        burst.closeAll();
        const bool ended = server.waitThreads(threads0, 30000);
        usleep(4000000);
        last = kalvo::test::processRssKb(server.pid());
        if (round == 1) first = last;
        printf("  round %2d: %d logged on, %s; %ld KB resident (anonymous %ld, shared %ld)\n",
               round, on, ended ? "all ended" : "NOT all ended", last,
               kalvo::test::processStatusKb(server.pid(), "RssAnon"),
               kalvo::test::processStatusKb(server.pid(), "RssShmem"));
        fflush(stdout);
    }
    printf("  last round / first round: %.3f\n", first > 0 ? double(last) / double(first) : 0.0);
    int status = 0;
    server.stop(&status);
    fflush(stdout);
    return true;
}

std::vector<int> numbers(const char* text) {
    std::vector<int> out;
    for (const char* p = text; *p;) {
        out.push_back(atoi(p));
        p = strchr(p, ',');
        if (!p) break;
        ++p;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strncmp(a, "--bursts=", 9) == 0) s.bursts = numbers(a + 9);
        else if (strncmp(a, "--idle=", 7) == 0) s.idle = atoi(a + 7);
        else if (strncmp(a, "--loopers=", 10) == 0) s.loopers = atoi(a + 10);
        else if (strncmp(a, "--logons=", 9) == 0) s.logons = atoi(a + 9);
        else if (strncmp(a, "--rounds=", 9) == 0) s.rounds = atoi(a + 9);
        else if (strncmp(a, "--round-size=", 13) == 0) s.roundSize = atoi(a + 13);
        else if (strncmp(a, "--isam-users=", 13) == 0) s.isamUsers = atoi(a + 13);
        else if (strcmp(a, "--keep") == 0) s.keep = true;
        else {
            fprintf(stderr, "usage: %s [--bursts=N,...] [--idle=N] [--loopers=N] [--logons=N] "
                            "[--rounds=N] [--round-size=N] [--isam-users=N] [--keep]\n", argv[0]);
            return 2;
        }
    }
    gDir = kalvo::bench::makeRunDirectory("sessions");
    int most = s.idle + s.loopers;
    for (int n : s.bursts) most = std::max(most, n);
    most = std::max(most, s.roundSize);
    // Every session holds one of the engine's session slots; some room for the loop's overlap.
    if (s.isamUsers != 0 && !kalvo::test::setIsamMaxUsers(s.isamUsers > 0 ? s.isamUsers : most + 100)) {
        fprintf(stderr, "cannot write the ISAM engine's MAXUSERS\n");
        return 1;
    }
    const std::string build = std::string(KALVO_BIN_repobuild) + " " + KALVO_SOURCE_DIR +
                              "/etc/sample/app.repo " + gDir + "/state/sample > " + gDir +
                              "/repobuild.log 2>&1";
    if (system(build.c_str()) != 0) {
        fprintf(stderr, "repobuild failed: see %s/repobuild.log\n", gDir.c_str());
        return 1;
    }
    printLoad("start");
    bool ok = true;
    for (int n : s.bursts) ok = ok && runBurst(n);
    if (ok && s.logons > 0) ok = runLoop(s);
    if (ok && s.rounds > 0) ok = runRounds(s);
    printLoad("end");
    if (s.keep) printf("run directory: %s\n", gDir.c_str());
    else std::filesystem::remove_all(gDir);
    return ok ? 0 : 1;
}
