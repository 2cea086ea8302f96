// GUI screen building blocks against their plain peers, as ratios:
// - the field definition (GH_FLD_DEFINE2) of a 200-field LS, built and written to the capture
//   seam, against memcpy of the same frame bytes;
// - the visit order (GH_FLD_VISIT) of 4,999 visited occurrences (marked, collected, sorted and
//   written), against std::sort of 4,999 16-bit keys copied from the same shuffled sequences;
// - the enhanced-combo store: converting the display text of the last of 5,000 pairs back to its
//   key, against a plain scan of the same text block that compares each text with memcmp.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_bare.h"
#include "bench/bench_util.h"
#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/screen_hints.h"
#include "kernel/srck/gui/screen_test_fixture.h"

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

constexpr int kDefineFields = 200;
constexpr int kVisitFields = 250, kVisitRows = 20, kVisits = 4999;
std::string gWire;
std::string gDefineFrame;
std::vector<uint16_t> gSequences;  // the visit sequence of occurrence k (field k / 20 + 1, row k % 20)

void BM_FieldDefine(benchmark::State& state) {
    kalvo::test::ScreenFixture fx(kDefineFields);
    for (auto _ : state) {
        gWire.clear();
        guiHints(GH_FLD_DEFINE);
        benchmark::DoNotOptimize(gWire.data());
    }
    gDefineFrame = gWire;
}

void BM_FieldDefineMemcpy(benchmark::State& state) {
    std::vector<char> target(gDefineFrame.size() + 1);
    for (auto _ : state) {
        memcpy(target.data(), gDefineFrame.data(), gDefineFrame.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void BM_FieldVisit(benchmark::State& state) {
    kalvo::test::ScreenFixture fx(kVisitFields, kVisitRows);
    for (auto _ : state) {
        for (int k = 0; k < kVisits; ++k) kalvo::test::visit(fx, k / kVisitRows + 1, gSequences[size_t(k)], k % kVisitRows);
        gWire.clear();
        guiHints(GH_FLD_VISIT);
        benchmark::DoNotOptimize(gWire.data());
    }
}

void BM_SortKeys(benchmark::State& state) {
    std::vector<uint16_t> keys(gSequences.size());
    for (auto _ : state) {
        std::copy(gSequences.begin(), gSequences.end(), keys.begin());
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
}

BENCHMARK(BM_FieldDefine);
BENCHMARK(BM_FieldDefineMemcpy);
BENCHMARK(BM_FieldVisit);
BENCHMARK(BM_SortKeys);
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
    gSequences.resize(kVisits);
    for (int k = 0; k < kVisits; ++k) gSequences[size_t(k)] = uint16_t(k + 1);
    std::shuffle(gSequences.begin(), gSequences.end(), std::mt19937(7));
    // the GUI layer as a finished start leaves it, every write into gWire
    guiResetState();
    guiSetModeOn(true);
    if (guiStateStart() != 0) return 1;
    guiState().initialised = true;
    guiState().hintOutput = true;
    guiCaptureWrites(&gWire);

    benchmark::Initialize(&argc, argv);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    guiCaptureWrites(nullptr);
    guiStateEnd();
    printf("\nratios (time per operation, the hint layer / the plain peer):\n");
    printf("  GH_FLD_DEFINE2 of %d fields (%zu bytes) / memcpy of the frame:  %.2f\n", kDefineFields,
           gDefineFrame.size(), reporter.ratio("BM_FieldDefine", "BM_FieldDefineMemcpy"));
    printf("  GH_FLD_VISIT of %d entries / std::sort of %d keys:  %.2f\n", kVisits, kVisits,
           reporter.ratio("BM_FieldVisit", "BM_SortKeys"));
    printf("  ecbDataSwitch, last of %d pairs / memcmp scan:  %.2f\n", kPairs,
           reporter.ratio("BM_EcbDataSwitch", "BM_MemcmpScan"));
    ecbDataDelete(gStore);
    std::error_code removed;
    std::filesystem::remove_all(dir, removed);
    return removed ? 1 : 0;
}
