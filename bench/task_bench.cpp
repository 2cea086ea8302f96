// The task engine on the road of every bus request, and the bus report output of every report
// line, as ratios:
//   - TSKLoad of a current task (no regeneration) plus TSKParmIn of ten parameters, against
//     reading the same 'T' bytes from memory (MemoryTaskReader through TSKLoadStruct);
//   - report records through zmbReportOutputWrite to a loopback reader, against raw send() of
//     the same bytes.
// Run: build/bin/bench_task
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "bench/bench_session.h"
#include "bench/bench_util.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/session/bus_report.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/task.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/bus_daemon.h"
#include "tests/support/load_session.h"
#include "tests/support/repo_writer.h"

namespace {

using namespace kalvo::test;

std::string gDir;
std::string gChain;  // the task's 'T' chain behind its fix level
std::string gInput;  // ten input parameters
BusDaemon* gDaemon = nullptr;
std::atomic<bool> gDraining{true};

void writeTask(const std::string& zanpath) {
    writeRepoFile(zanpath, repoFileTable[RF_TSKDEF],
                  {RepoRecord{"T1", {{1, repoText("F")}, {3, repoText("E")}, {4, repoText("S")}, {5, repoText("X")}}}});
    std::vector<RepoRecord> parms;
    for (int i = 0; i < 10; ++i) {
        char key[40];
        snprintf(key, sizeof key, "%-32s%03d", "T1", i + 1);
        parms.push_back(RepoRecord{key,
                                   {{1, repoText("P" + std::to_string(i))},
                                    {2, repoText("I")},
                                    {3, repoText(i % 2 ? "N" : "A")},
                                    {4, repoNumber("10")},
                                    {5, repoNumber("0")}}});
    }
    writeRepoFile(zanpath, repoFileTable[RF_PARMS], parms);
    writeRepoFile(zanpath, repoFileTable[RF_TSKMEMBR], {});
    writeZanFile(zanpath, "GENFILE", 36, {}, 16000);
    writeZanFile(zanpath, "GENFILEN", 36, {}, 16000);
}

void BM_TaskLoadAndParmIn(benchmark::State& state) {
    for (auto _ : state) {
        if (TSKLoad("T1") != JOB_READY) abort();
        if (TSKParmIn(gInput.data(), int(gInput.size())) != 0) abort();
        TSKPop();
    }
}

void BM_ChainFromMemory(benchmark::State& state) {
    for (auto _ : state) {
        MemoryTaskReader in(reinterpret_cast<const unsigned char*>(gChain.data()), gChain.size());
        TaskBlock* task = nullptr;
        if (TSKLoadStruct(in, &task) != JOB_READY) abort();
        taskBlockFree(task);
    }
}

const std::string kRecord(80, 'r');

void BM_ReportWrite(benchmark::State& state) {
    ReportDevice device;
    if (zmbReportOutputOpen("BUS", "BENCH", &device) != kBusReportHandle) abort();
    const auto* bytes = reinterpret_cast<const unsigned char*>(kRecord.data());
    for (auto _ : state)
        if (zmbReportOutputWrite(&device, kBusReportHandle, 'D', 1, bytes, int(kRecord.size())) < 0) abort();
    zmbReportOutputClose(&device);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The same bytes (each record's header and data) sent with send() in buffers of the same size.
void BM_RawSend(benchmark::State& state) {
    const int fd = GetSockControl(busState().socket)->socket;
    std::string buffer;
    const std::string record = std::string("D\x01\x00\x50", 4) + kRecord;
    for (auto _ : state) {
        buffer += record;
        if (buffer.size() + record.size() > 1024) {
            if (send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL) != ssize_t(buffer.size())) abort();
            buffer.clear();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_TaskLoadAndParmIn);
BENCHMARK(BM_ChainFromMemory);
BENCHMARK(BM_ReportWrite)->UseRealTime();
BENCHMARK(BM_RawSend)->UseRealTime();

std::string u16(int v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gDir = kalvo::bench::makeRunDirectory("task", {"zan"});
    const std::string zanpath = gDir + "/zan";
    kalvo::bench::writeSessionFiles(zanpath);
    writeTask(zanpath);
    gInput = u16(10);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "P" + std::to_string(i);
        gInput += u16(int(name.size())) + name + std::string("\0\0\0\x01", 4) + "7";
    }
    BusDaemon daemon;
    gDaemon = &daemon;
    kalvo::bench::startSession(gDir, zanpath);
    if (openLoadLevels() != 0) abort();
    // The first load generates the chain; keep its bytes behind the fix level for the peer.
    if (TSKLoad("T1") != JOB_READY) abort();
    TSKPop();
    for (const auto& [key, record] : readZanRecords(zanpath + "/genfilen.zan")) gChain += record.substr(37);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) at += 1 + size_t(uint8_t(gChain[at]));
    gChain = gChain.substr(at);
    // The bus socket: a loopback reader drains what the report output sends.
    std::thread reader([&] {
        if (!daemon.accept()) abort();
        while (gDraining.load()) daemon.read(65536, 200);
    });
    ZMBsetSessionName("7");
    if (ZMBinit(daemon.port()) != 0) abort();
    busState().revision = 3;
    busBuildReplyInfo();
    if (zmbReportBufferInit() != 0) abort();
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nRatios (time per iteration, ours / peer):\n");
    printf("  %-56s %.2f\n", "TSKLoad + TSKParmIn of 10 / the chain from memory",
           reporter.ratio("BM_TaskLoadAndParmIn", "BM_ChainFromMemory"));
    printf("  %-56s %.2f\n", "zmbReportOutputWrite / raw send of the same bytes",
           reporter.ratio("BM_ReportWrite/real_time", "BM_RawSend/real_time"));
    gDraining = false;
    sockClose(busState().socket);
    reader.join();
    kalvo::bench::endSession(gDir);
    return 0;
}
