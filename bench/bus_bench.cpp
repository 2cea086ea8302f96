// The bus request loop: EXEC round trips through a bus session (request readers, operator
// logon against LOGONF, the request executor loading a task of 200 input parameters that ends at once, the final
// reply) with 10 and 200 input parameters, as a ratio to a raw loopback ping-pong of the same
// request and reply bytes. Also csConvert (CODE1252 to CODE0850, SHIFTJIS to EUC) as a ratio to
// iconv on the same text. Run: build/bin/bench_bus
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "bench/bench_session.h"
#include "bench/bench_util.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/srck/session/task.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/bus_daemon.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/repobuild.h"

namespace {

using namespace kalvo::test;

// The input block is a 16-bit count followed, for each parameter, by its name, a 32-bit length and
// the value. The length 5 must match the five characters of "value". The log-on data has to agree
// with the LOGONF record written in BusSession's constructor, and T1 with the task from writeTask,
// where the names P0 to P199 are defined.
std::string execRequest(int inputs) {
    std::string input = busU16(unsigned(inputs));
    for (int i = 0; i < inputs; ++i) input += busShort("P" + std::to_string(i)) + busU32(5) + "value";
    return busMessage(0, 6,
                      {busRequestInfo({"3", "R1", "0", "127.0.0.1", "", "0", "0"}), busSecurity("DEMO", "001", "secret"),
                       busShort("T1"), busLong(input), busShort("")});
}

// T1: a task of tasks without members (it ends at once) whose 200 input parameters P0 .. P199
// take the request's values.
void writeTask(const std::string& zanpath) {
    writeRepoFile(zanpath, repoFileTable[RF_TSKDEF],
                  {RepoRecord{"T1", {{1, repoText("T")}, {3, repoText("E")}, {4, repoText("S")}, {5, repoText("X")}}}});
    std::vector<RepoRecord> parms;
    for (int i = 0; i < 200; ++i) {
        char key[40];
        // The key is the task name padded to 32 characters plus a three-digit number, 35
        // characters that fit the buffer with their terminator. Numbers start at 1 while names
        // start at 0, so P0 is stored under 001 and P199 under 200.
        snprintf(key, sizeof key, "%-32s%03d", "T1", i + 1);
        parms.push_back(RepoRecord{key,
                                   {{1, repoText("P" + std::to_string(i))},
                                    {2, repoText("I")},
                                    {3, repoText("A")},
                                    {4, repoNumber("10")},
                                    {5, repoNumber("0")}}});
    }
    writeRepoFile(zanpath, repoFileTable[RF_PARMS], parms);
    writeRepoFile(zanpath, repoFileTable[RF_TSKMEMBR], {});
    writeZanFile(zanpath, "GENFILEN", 36, {}, 16000);
}

// A bus session on its own thread, connected to `daemon`, serving until ABORT.
struct BusSession {
    std::string dir;
    BusDaemon daemon;
    std::thread thread;
    BusSession() {
        // This comes before the thread starts because it changes environment variables, which must
        // not happen while another thread may be reading them.
        dir = kalvo::bench::makeRunDirectory("bus", {"zan"});
        const std::string zanpath = dir + "/zan";
        kalvo::bench::writeSessionFiles(zanpath);
        // The key is "001" followed by the operator name padded with 28 blanks to 32 characters,
        // 35 in all.
        RepoRecord logon{"001" + std::string("DEMO") + std::string(28, ' '), {}};
        // The stored password is the scrambled form of the one that execRequest passes to
        // busSecurity, so the two literals must change together.
        logon.fields[2] = repoText(scrambledPassword("secret"));
        writeRepoFile(zanpath, repoFileTable[RF_LOGONF], {logon});
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {});
        writeTask(zanpath);
        // The session is started inside the new thread because its trace is set up per thread. The
        // path is captured by copy since it is local to the constructor, while dir and daemon are
        // reached through this and stay alive until the destructor has joined the thread.
        thread = std::thread([this, zanpath] {
            kalvo::bench::startSession(dir, zanpath);
            ZMBsetSessionName("7");
            // A ThreadEndException is absorbed here, because an exception that leaves a thread's
            // function ends the whole program.
            try {
                if (ZMBinit(daemon.port()) != 0) abort();
                SessionRequest req;
                busRequestLoop(&req);
            } catch (const ThreadEndException&) {
            }
        });
        // The constructor waits until the session has connected and its first message has been
        // taken. Start-up therefore stays out of the timings, and the first receive in BM_BusExec
        // gets the reply to its own request.
        if (!daemon.accept()) abort();
        if (daemon.receive().code != 64) abort();
    }
    ~BusSession() {
        // The message that ends the request loop must go out before the join, which would
        // otherwise wait forever. The directory is removed last, when the session thread can no
        // longer use it.
        daemon.send(busMessage(1, 1, {busRequestInfo({"1", ""})}));
        thread.join();
        std::filesystem::remove_all(dir);
    }
};

// Benchmark functions receive just their State, so main publishes the session here while they run.
BusSession* gSession = nullptr;
// Reply sizes by number of input parameters, written by BM_BusExec and read by BM_RawPingPong for
// the same argument.
std::map<int, size_t> gReplySize;

// One request is under way at a time, so an iteration is a full round trip.
void BM_BusExec(benchmark::State& state) {
    const std::string request = execRequest(int(state.range(0)));
    for (auto _ : state) {
        if (!gSession->daemon.send(request)) abort();
        const KernelMessage reply = gSession->daemon.receive();
        // A reply of another shape or result stops the program, so that a quickly refused request
        // cannot pass for a fast one.
        if (reply.code != 64 || reply.params.size() != 7 || reply.params[1] != "0") abort();
        gReplySize[int(state.range(0))] = reply.raw.size();
    }
}

// The same bytes both ways over a raw loopback pair: the peer reads the request and writes a
// reply of the kernel's reply size.
void BM_RawPingPong(benchmark::State& state) {
    const std::string request = execRequest(int(state.range(0)));
    const size_t replySize = gReplySize[int(state.range(0))];
    BusDaemon listener;
    // One thread can connect first and accept afterwards, because the kernel completes the
    // handshake for a listening socket. The benchmark thread then plays the daemon and the peer
    // thread the session.
    const int client = kalvo::bench::connectLoopback(listener.port());
    if (client < 0 || !listener.accept()) abort();
    std::thread peer([&] {
        std::string in(request.size(), '\0');
        const std::string out(replySize, 'r');
        for (;;) {
            size_t got = 0;
            // TCP keeps no message boundaries, so a request may arrive in several pieces. They are
            // collected until its full length is there, and a closed connection or an error ends
            // the thread.
            while (got < in.size()) {
                const ssize_t n = recv(client, in.data() + got, in.size() - got, 0);
                if (n <= 0) return;
                got += size_t(n);
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the program.
            if (send(client, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return;
        }
    });
    for (auto _ : state) {
        if (!listener.send(request)) abort();
        if (listener.read(int(replySize)).size() != replySize) abort();
    }
    // Hanging up makes the peer's recv return, which lets the join finish. The descriptor is
    // closed after that, when the peer no longer uses it.
    listener.hangUp();
    peer.join();
    close(client);
}

// ---- conversions ---------------------------------------------------------------------------

std::map<std::string, std::string> gRecords;
// Record reader handed to csLoad, serving from gRecords instead of a file. The key is taken by its
// fixed length, not up to a terminator. A missing record, or one larger than the capacity, gives
// -1 and copies nothing.
int readRecord(void*, const char* key, unsigned char* record, int capacity) {
    const auto it = gRecords.find(std::string(key, kCsKeyLength));
    if (it == gRecords.end() || int(it->second.size()) > capacity) return -1;
    memcpy(record, it->second.data(), it->second.size());
    return int(it->second.size());
}

// The records go into gRecords before csLoad is called, so that readRecord can find them. Loading
// the same set again replaces equal entries.
std::unique_ptr<CodeSet> load(const CodeSetSource& s) {
    for (const std::string& r : codeSetRecords(s)) gRecords[r.substr(0, kCsKeyLength)] = r;
    return csLoad(s.name.c_str(), readRecord, nullptr);
}

struct Pair {
    std::unique_ptr<CodeSet> from, to;
    std::string text;
    const char* iconvFrom;
    const char* iconvTo;
};

Pair pairOf(int which) {
    std::vector<CodeSetSource> sets = standardCodeSets();
    Pair p;
    if (which == 0) {
        p.from = load(sets[0]), p.to = load(sets[1]);
        // Each turn adds one character from 0x20 to 0x7E and three bytes above 0x7F, so 10000
        // turns give exactly 40000 bytes.
        for (int i = 0; p.text.size() < 40000; ++i) p.text += char(0x20 + i % 0x5F), p.text += "\xE9\xE8\xFC";
        p.iconvFrom = "CP1252", p.iconvTo = "CP850";
    } else {
        // Each piece is four double-byte characters and four ASCII ones, 12 bytes. Whole pieces
        // are added, so the text ends at 40008 bytes and never inside a character.
        p.from = load(sets[3]), p.to = load(sets[4]);
        while (p.text.size() < 40000) p.text += "\x82\xA0\x82\xA2\x93\xFA\x96\x7B abc";
        p.iconvFrom = "SHIFT_JIS", p.iconvTo = "EUC-JP";
    }
    return p;
}

void BM_CsConvert(benchmark::State& state) {
    const Pair p = pairOf(int(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        const unsigned char* out = csConvert(reinterpret_cast<const unsigned char*>(p.text.data()), int(p.text.size()),
                                             kCsBufferSize - 1, p.from.get(), p.to.get(), &n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.text.size()));
}

void BM_Iconv(benchmark::State& state) {
    const Pair p = pairOf(int(state.range(0)));
    // iconv_open takes the target code first and the source second.
    iconv_t cd = iconv_open(p.iconvTo, p.iconvFrom);
    std::string in = p.text, out(in.size() * 2, '\0');
    for (auto _ : state) {
        // iconv advances both pointers and lowers both counts, so they are set afresh for each
        // conversion.
        char* ip = in.data();
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(op);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.text.size()));
}

// Benchmarks run in the order registered here, and BM_BusExec must precede BM_RawPingPong to
// supply the reply sizes. Real time is used because much of the work is done on another thread,
// and it adds the "/real_time" suffix to the names main looks up.
BENCHMARK(BM_BusExec)->Arg(10)->Arg(200)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Arg(10)->Arg(200)->UseRealTime();
BENCHMARK(BM_CsConvert)->Arg(0)->Arg(1);
BENCHMARK(BM_Iconv)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    csInit();
    BusSession session;
    gSession = &session;
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered ones exactly, arguments and suffix included. A benchmark
    // that did not run, for instance because of a filter, shows as 0.00.
    const struct {
        const char* what;
        const char* ours;
        const char* peer;
    } ratios[] = {{"EXEC, 10 input parameters / raw ping-pong", "BM_BusExec/10/real_time", "BM_RawPingPong/10/real_time"},
                  {"EXEC, 200 input parameters / raw ping-pong", "BM_BusExec/200/real_time",
                   "BM_RawPingPong/200/real_time"},
                  {"csConvert CODE1252->CODE0850 / iconv", "BM_CsConvert/0", "BM_Iconv/0"},
                  {"csConvert SHIFTJIS->EUC / iconv", "BM_CsConvert/1", "BM_Iconv/1"}};
    printf("\nRatios (time per iteration, ours / peer):\n");
    for (const auto& r : ratios) printf("  %-48s %.2f\n", r.what, reporter.ratio(r.ours, r.peer));
    gSession = nullptr;
    return 0;
}
