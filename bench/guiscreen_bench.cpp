// GUI screen building blocks against their plain peers, as ratios. The enhanced-combo store:
// converting the display text of the last of 5,000 pairs back to its key, against a plain scan
// of the same text block that compares each text with memcmp.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "bench/bench_bare.h"
#include "bench/bench_util.h"
#include "kernel/srck/gui/combo_store.h"

namespace {

constexpr int kPairs = 5000;
EcbData* gStore = nullptr;
std::string gLastText;

std::string keyOf(int i) { return "K" + std::to_string(i); }
std::string textOf(int i) { return "Display text of entry " + std::to_string(i); }

void BM_EcbDataSwitch(benchmark::State& state) {
    char value[250];
    for (auto _ : state) {
        memcpy(value, gLastText.data(), gLastText.size());
        int length = int(gLastText.size());
        benchmark::DoNotOptimize(ecbDataSwitch(gStore, false, value, &length, int(sizeof value)));
        benchmark::DoNotOptimize(value);
    }
}

// Walks the same block text by text, comparing lengths and bytes.
void BM_MemcmpScan(benchmark::State& state) {
    const char* const end = gStore->position;
    for (auto _ : state) {
        const char* found = nullptr;
        for (const char* at = gStore->block; at < end;) {
            const size_t n = strlen(at);
            if (n == gLastText.size() && memcmp(at, gLastText.data(), n) == 0) {
                found = at;
                break;
            }
            at += n + 1;
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_EcbDataSwitch);
BENCHMARK(BM_MemcmpScan);

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = kalvo::bench::startBareSession("guiscreen");
    gStore = ecbDataNew();
    if (!gStore) return 1;
    for (int i = 0; i < kPairs; ++i) {
        const std::string key = keyOf(i), text = textOf(i);
        if (!ecbDataStoreText(gStore, false, key.data(), int(key.size())) ||
            !ecbDataStoreText(gStore, true, text.data(), int(text.size())))
            return 1;
    }
    ecbDataClose(gStore);
    gLastText = textOf(kPairs - 1);

    benchmark::Initialize(&argc, argv);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nratios (time per conversion, the store / the plain scan):\n");
    printf("  ecbDataSwitch, last of %d pairs / memcmp scan:  %.2f\n", kPairs,
           reporter.ratio("BM_EcbDataSwitch", "BM_MemcmpScan"));
    ecbDataDelete(gStore);
    std::error_code removed;
    std::filesystem::remove_all(dir, removed);
    return removed ? 1 : 0;
}
