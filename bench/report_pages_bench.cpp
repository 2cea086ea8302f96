// bench_report_pages: 100,000 report body lines of five fields printed through rptPrint on pages
// of 60 lines to the plain-output file device on tmpfs, against fprintf of the same lines (with
// a form feed every page) as the floor. Reports lines per second for both ("lines_per_s",
// "floor_lines_per_s") and their ratio ("ratio_to_fprintf"; the aim is 4 or less).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 100000;
// Starts lie 14 columns apart and a text has 10 characters, so four blanks part neighbours, the
// same spacing that %-14s gives in the fprintf floor.
constexpr int kColumns[5] = {1, 15, 29, 43, 57};

std::string fieldText(int line, int field) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "F%d-%07d", field, line);
    return buffer;
}

// Built once, on the first call; field f of line i is at index i * 5 + f. Both measurements fetch
// it before they start their clock, so building the texts is not timed.
const std::vector<std::string>& fields() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kLines; ++i)
            for (int f = 0; f < 5; ++f) out.push_back(fieldText(i, f));
        return out;
    }();
    return all;
}

// The process id in the name keeps runs that go on at the same time from sharing a file.
std::string tmpfsPath(const char* name) {
    return std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" + name + "-" +
           std::to_string(getpid());
}

double fprintfSeconds() {
    const std::string path = tmpfsPath("report-floor");
    FILE* f = fopen(path.c_str(), "wb");
    const auto& all = fields();
    const auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) {
        if (i % 59 == 0) fputc('\f', f);
        const std::string* t = &all[size_t(i) * 5];
        fprintf(f, "%-14s%-14s%-14s%-14s%-24s\n", t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str());
    }
    // The file is closed before the clock is read, so flushing stdio's buffer counts towards the
    // floor.
    fclose(f);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unlink(path.c_str());
    return seconds;
}

void BM_ReportPages(benchmark::State& state) {
    lgctest::Harness harness;
    const auto& all = fields();
    // Measured once, outside the loop; the mean of the iterations is set against this single run.
    const double floor = fprintfSeconds();
    double seconds = 0;
    for (auto _ : state) {
        const std::string path = tmpfsPath("report-pages");
        {
            kalvo::test::FileDevice file(path);
            ReportDevice device;
            RptLayout layout;
            layout.pageLength = 60;
            layout.pageWidth = 80;
            // The counters rest on this clock, not on the library's own time, which also takes in
            // the setup above and the unlink.
            const auto start = Clock::now();
            rptbegin(&layout, &device, 0, LevelJump::kFunctionExit);
            for (int i = 0; i < kLines; ++i) {
                for (int f = 0; f < 5; ++f) {
                    const std::string& t = all[size_t(i) * 5 + size_t(f)];
                    rptPrint(reinterpret_cast<const uint8_t*>(t.data()), int(t.size()), 0, -1, kColumns[f], 0, 0);
                }
                rptNewLine();
            }
            rptend();
            file.contents();
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        unlink(path.c_str());
    }
    const double iterations = double(state.iterations());
    state.counters["lines_per_s"] = kLines * iterations / seconds;
    state.counters["floor_lines_per_s"] = kLines / floor;
    // Mean seconds per iteration over the floor's: 0.3 s for 3 iterations against a floor of 0.05
    // s gives 2.
    state.counters["ratio_to_fprintf"] = (seconds / iterations) / floor;
}
BENCHMARK(BM_ReportPages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
