// The task road: empty-task round trips through libkalvolink's zmExecTask -> kalvobusd -> a
// scripted kernel that answers at once (1 and 8 client threads), as a ratio to a raw loopback
// ping-pong of the same request and reply sizes; and building and reading "D" lists of 10,
// 1,000 and 65,535 items (the most a list's u16 count can carry) as a ratio to msgSetParam /
// msgGetParam of the same items (flat ratios mean linear). Run: build/bin/bench_taskroad
#include <benchmark/benchmark.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "clientapi/api_state.h"
#include "clientapi/kalvolink.h"
#include "kernel/zmbus/busmsg.h"
#include "tests/support/bus_client_peer.h"
#include "tests/support/scripted_kernel.h"

// posix_spawn takes the environment as an argument; passing this one gives the daemon the
// benchmark's own variables.
extern char** environ;

namespace {

namespace bc = kalvo::test::busclient;

// Binds to port 0 on loopback, so the system picks the number, then reads it back with getsockname
// and closes the socket. The result is in host byte order, ready for text arguments or htons.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Loops because recv may hand over fewer bytes than asked for. End of stream and errors both give
// false; a request for 0 bytes succeeds without touching the socket.
bool readAll(int fd, void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// MSG_NOSIGNAL turns a connection closed by the other side into a false result, where a plain send
// would raise SIGPIPE and end the process. A partial send also counts as failure.
bool writeAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads one EXEC (short parameters, the fourth long): its size, or 0 at the end.
size_t readExec(int fd) {
    // One type byte, then the parameter count with its high byte first: 00 00 06 is type 0 with
    // six parameters.
    unsigned char head[3];
    if (!readAll(fd, head, 3)) return 0;
    size_t total = 3;
    const int count = (head[1] << 8) | head[2];
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        unsigned char len[4];
        // The length is four bytes wide only for the fourth parameter of a type 0 message. Taking
        // the wrong width would shift every later read.
        const bool isLong = head[0] == 0 && i == 3;
        if (!readAll(fd, len, isLong ? 4 : 2)) return 0;
        // A short length 00 05 gives n = 5 and adds 7 to the total; a long length 00 00 00 02
        // gives n = 2 and adds 6.
        const size_t n = isLong ? (size_t(len[0]) << 24 | len[1] << 16 | len[2] << 8 | len[3])
                                : (size_t(len[0]) << 8 | len[1]);
        // The content is discarded, but it has to be read so that the next call starts on a
        // message boundary.
        bytes.resize(n);
        if (n && !readAll(fd, bytes.data(), n)) return 0;
        total += (isLong ? 4 : 2) + n;
    }
    // A message of another type is read to its end and still reported as 0, which stops the kernel
    // loop that called.
    return head[0] == 0 ? total : 0;
}

// Goes into the scripted kernel's reply and into gReplySize, so the raw peer's reply size follows
// the road's.
const std::string kEmptyBlock = bc::u16(0);

// Owns the daemon process and the eight kernel threads. It has to outlive the benchmark run, since
// BM_TaskRoad reaches the daemon through gRoad.
struct Road {
    pid_t daemon = -1;
    int clientPort = 0;
    std::vector<std::thread> kernels;
    Road() {
        kalvo::bench::makeRunDirectory("taskroad");
        clientPort = freePort();
        const int kernelPort = freePort();
        // The strings are named locals because argv keeps their c_str() pointers until posix_spawn
        // has run.
        const std::string cp = std::to_string(clientPort), kp = std::to_string(kernelPort);
        const char* argv[] = {KALVO_BIN_kalvobusd, "--client-port", cp.c_str(), "--kernel-port",
                              kp.c_str(), "--system-logon", "none", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon's stderr is appended to the file named by TASKROAD_LOG, or dropped when that
        // is unset.
        posix_spawn_file_actions_addopen(&actions, 2, getenv("TASKROAD_LOG") ? getenv("TASKROAD_LOG") : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawn(&daemon, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            perror("kalvobusd");
            exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Probes the kernel port until the daemon accepts, so that the kernels do not connect too
        // early. The pauses add up to 200 x 20 ms, about 4 seconds, at most.
        for (int tries = 0; tries < 200; ++tries) {
            const int fd = kalvo::bench::connectLoopback(kernelPort);
            if (fd >= 0) {
                close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Eight kernels match the Threads(8) run, in which each client thread opens a session of
        // its own.
        for (int i = 0; i < 8; ++i) {
            // kernelPort is captured by value because the thread goes on running after the
            // constructor's locals are gone.
            kernels.emplace_back([kernelPort] {
                const int fd = kalvo::bench::connectLoopback(kernelPort);
                writeAll(fd, bc::message(64, 2, {bc::kernelInfo(), bc::shortParam("2")}));
                // Built once before the loop, so answering a request costs the kernel only a read
                // and a send.
                const std::string reply = bc::kernelStatusMessage(0, 0, 0, &kEmptyBlock);
                while (readExec(fd) > 0) {
                    if (!writeAll(fd, reply)) break;
                }
                close(fd);
            });
            // One at a time: the daemon takes each kernel's ready status before the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The order matters: the kernel threads sit in recv until the daemon's end of their
    // connections closes, so joining them before the daemon has ended would hang.
    ~Road() {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        for (std::thread& t : kernels) t.join();
    }
};
// Benchmark functions receive only the State, so main passes the road and the two message sizes
// through these globals, set before the run starts.
Road* gRoad = nullptr;
size_t gRequestSize = 0, gReplySize = 0;

// Runs once in each client thread. Login and session opening stay outside the loop, so an
// iteration times the zmExecTask round trip alone.
void BM_TaskRoad(benchmark::State& state) {
    setDebugMode(0);
    const int system = zmSystemLogin("127.0.0.1", gRoad->clientPort, "", "u", "p");
    const int kernel = zmOpenZemo(system, "", "DEMO", "001", "secret");
    if (kernel < 0) {
        state.SkipWithError(("no kernel session: error " + std::to_string(zmGetLastError())).c_str());
        return;
    }
    char params[64];
    for (auto _ : state) {
        // Both are passed by address, so they are set again each round to keep one call's results
        // from becoming the next call's input.
        int count = 0, size = sizeof params;
        if (!zmExecTask(kernel, "EMPTY", "D,", &count, 0, &size, params, 0, 0, nullptr, "")) {
            state.SkipWithError("execution failed");
            // Leaving by break, not return, still closes the session and the system below.
            break;
        }
    }
    zmCloseZemo(kernel);
    zmCloseSystem(system);
    kalvolink::releaseApiState();
}
// Most of the round trip is spent waiting on other processes and threads, which this thread's CPU
// time would miss. UseRealTime also puts "/real_time" into the name that main looks up.
BENCHMARK(BM_TaskRoad)->Threads(1)->Threads(8)->UseRealTime();

// The same bytes without the library, the daemon or the kernel's framing: one echo server
// thread per client thread.
void BM_RawPingPong(benchmark::State& state) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    const int port = freePort();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening starts before the server thread does, so the connect below can succeed even if
    // accept has not been reached yet.
    listen(listener, 1);
    std::thread server([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        std::string in(gRequestSize, '\0');
        const std::string out(gReplySize, 'r');
        // Both sides count exact sizes, as there is no framing. The loop ends when the client
        // closes and readAll returns false.
        while (readAll(fd, in.data(), in.size()) && writeAll(fd, out)) {
        }
        close(fd);
    });
    const int fd = kalvo::bench::connectLoopback(port);
    const std::string request(gRequestSize, 'q');
    std::string reply(gReplySize, '\0');
    for (auto _ : state) {
        writeAll(fd, request);
        readAll(fd, reply.data(), reply.size());
    }
    // Has to come before the join: the server waits in recv and leaves its loop only at the end of
    // the stream.
    close(fd);
    server.join();
    close(listener);
    close(pair[0]);
    close(pair[1]);
}
BENCHMARK(BM_RawPingPong)->Threads(1)->Threads(8)->UseRealTime();

// For 3 items the text is "P0=value,P1=value,P2=value", with a comma only between items.
std::string dText(int items) {
    std::string text;
    for (int i = 0; i < items; ++i) {
        if (i) text += ',';
        text += "P" + std::to_string(i) + "=value";
    }
    return text;
}

void BM_BuildD(benchmark::State& state) {
    const std::string text = dText(static_cast<int>(state.range(0)));
    std::string list, error;
    for (auto _ : state) {
        kalvolink::buildDList(text.data(), static_cast<int>(text.size()), ',', true, &list, &error);
        benchmark::DoNotOptimize(list.data());
    }
    // Widened to 64 bits before multiplying, since 65,535 items times the iteration count soon
    // passes the 32-bit range.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
// The sizes have to match those of BM_MsgSetParams, because main pairs the two by names such as
// BM_BuildD/1000.
BENCHMARK(BM_BuildD)->Arg(10)->Arg(1000)->Arg(65535);

void BM_MsgSetParams(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    // The names are formatted ahead of the loop, so the timing covers the message calls and not
    // std::to_string.
    std::vector<std::string> names;
    for (int i = 0; i < items; ++i) names.push_back("P" + std::to_string(i));
    for (auto _ : state) {
        msgInit(1, nullptr, 65535, 1);
        for (const std::string& n : names) {
            msgSetParam(static_cast<int>(n.size()), n.data());
            // 5 is the length of "value", the same value that dText writes, so both sides carry
            // equal items.
            msgSetLongParam(5, "value");
        }
        benchmark::DoNotOptimize(msgBuf());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
}
BENCHMARK(BM_MsgSetParams)->Arg(10)->Arg(1000)->Arg(65535);

void BM_ReadD(benchmark::State& state) {
    const std::string text = dText(static_cast<int>(state.range(0)));
    std::string list, error;
    // The list is built once, outside the timing; the loop measures decoding alone.
    kalvolink::buildDList(text.data(), static_cast<int>(text.size()), ',', true, &list, &error);
    // Sized from the source text plus 16 spare bytes. Ten items make 10 x 8 characters and 9
    // commas, 89 bytes, so the buffer holds 105.
    std::vector<char> out(text.size() + 16);
    for (auto _ : state) {
        int written = 0, count = 0;
        kalvolink::decodeOutputList(reinterpret_cast<const unsigned char*>(list.data()),
                                    static_cast<int>(list.size()), 4, "D,", out.data(),
                                    static_cast<int>(out.size()), &written, &count, &error);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadD)->Arg(10)->Arg(1000)->Arg(65535);

void BM_MsgGetParams(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    msgInit(1, nullptr, 65535, 1);
    for (int i = 0; i < items; ++i) {
        const std::string n = "P" + std::to_string(i);
        msgSetParam(static_cast<int>(n.size()), n.data());
        msgSetLongParam(5, "value");
    }
    // Copied out of the message buffer once, so the loop reads from storage that this function
    // owns.
    const std::string message(reinterpret_cast<const char*>(msgBuf()), static_cast<size_t>(msgLength()));
    for (auto _ : state) {
        // A new reader each round starts again at the front of the message.
        MsgReader reader;
        msgReadBegin(&reader, reinterpret_cast<const unsigned char*>(message.data()),
                     static_cast<int>(message.size()), nullptr, nullptr);
        const unsigned char* bytes = nullptr;
        for (int i = 0; i < items; ++i) {
            // The reads mirror the writes above: a short name, then a long value, for each item.
            msgGetParam(&reader, &bytes);
            msgGetLongParam(&reader, &bytes);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
}
BENCHMARK(BM_MsgGetParams)->Arg(10)->Arg(1000)->Arg(65535);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The sizes of an empty task's execute request and final reply on the client's leg.
    const std::string security(20, 's');
    // Adds up to 104 bytes, in the framing readExec expects: 3 for the head, short parameters of 2
    // + 60, 2 + 20 and 2 + 5 (the name EMPTY), the long fourth of 4 + 2, and two empty short ones
    // of 2 each.
    gRequestSize = 3 + 2 + 60 + 2 + security.size() + 2 + 5 + 4 + 2 + 2 + 2;
    gReplySize = bc::kernelStatus(0, 0, 0, bc::longParam(kEmptyBlock)).size();
    Road road;
    gRoad = &road;
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names have to be the full ones the library reports, with argument, "/real_time" and
    // "/threads:N" in that order.
    const struct {
        const char* what;
        const char* ours;
        const char* peer;
    } ratios[] = {
        {"empty task, 1 thread / raw ping-pong", "BM_TaskRoad/real_time/threads:1",
         "BM_RawPingPong/real_time/threads:1"},
        {"empty task, 8 threads / raw ping-pong", "BM_TaskRoad/real_time/threads:8",
         "BM_RawPingPong/real_time/threads:8"},
        {"build D list, 10 items / msgSetParam", "BM_BuildD/10", "BM_MsgSetParams/10"},
        {"build D list, 1000 items / msgSetParam", "BM_BuildD/1000", "BM_MsgSetParams/1000"},
        {"build D list, 65535 items / msgSetParam", "BM_BuildD/65535", "BM_MsgSetParams/65535"},
        {"read D list, 10 items / msgGetParam", "BM_ReadD/10", "BM_MsgGetParams/10"},
        {"read D list, 1000 items / msgGetParam", "BM_ReadD/1000", "BM_MsgGetParams/1000"},
        {"read D list, 65535 items / msgGetParam", "BM_ReadD/65535", "BM_MsgGetParams/65535"},
    };
    printf("\nRatios (time per iteration, ours / peer):\n");
    for (const auto& r : ratios) printf("  %-46s %.2f\n", r.what, reporter.ratio(r.ours, r.peer));
    // Cleared while road still exists; its destructor stops the daemon when main returns.
    gRoad = nullptr;
    return 0;
}
