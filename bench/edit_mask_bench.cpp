// bench_edit_mask: numbers formatted through edit masks against snprintf("%.2f") of the same
// doubles, the floor of any formatter.
//
//   Edtnum         edtnum with "ZZ,ZZZ,ZZ9.99-" over a million prepared numbers
//   ImplicitMask   fmtFieldDisplay of a number field without a mask (9 digits, 2 decimals,
//                  separators), which builds its mask from the built-in one each time
//
// Each reports ns per format ("ns_per_format") and the ratio to snprintf timed in the same run
// ("ratio_to_snprintf"; the aim is 3 or less).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/values/editmask.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCount = 1000000;

struct Numbers {
    std::vector<ZMNumBuffer<12>> numbers;
    std::vector<double> doubles;
};

const Numbers& numbers() {
    static const Numbers n = [] {
        Numbers out;
        out.numbers.resize(kCount);
        out.doubles.resize(kCount);
        std::mt19937 rng(7);
        ZMStrBuffer<40> text;
        for (int i = 0; i < kCount; ++i) {
            const long cents = long(rng() % 20000000000ull) - 10000000000l;
            char buffer[40];
            snprintf(buffer, sizeof buffer, "%ld.%02ld", cents / 100, labs(cents % 100));
            ZMStrAssignSz(text.get(), buffer);
            stoN(text.get(), out.numbers[size_t(i)].get());
            out.doubles[size_t(i)] = double(cents) / 100;
        }
        return out;
    }();
    return n;
}

double snprintfPerCall() {
    static const double perCall = [] {
        const Numbers& n = numbers();
        char buffer[64];
        size_t sink = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kCount; ++i) sink += size_t(snprintf(buffer, sizeof buffer, "%.2f", n.doubles[size_t(i)]));
        benchmark::DoNotOptimize(sink);
        return std::chrono::duration<double>(Clock::now() - start).count() / kCount;
    }();
    return perCall;
}

template <typename Format>
void run(benchmark::State& state, Format format) {
    const Numbers& n = numbers();
    const double floor = snprintfPerCall();
    size_t sink = 0;
    const auto start = Clock::now();
    int64_t formats = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) sink += size_t(zmlayout::strLength(format(n.numbers[size_t(i)].get())));
        formats += kCount;
    }
    benchmark::DoNotOptimize(sink);
    const double perCall = std::chrono::duration<double>(Clock::now() - start).count() / double(formats);
    state.counters["ns_per_format"] = perCall * 1e9;
    state.counters["ratio_to_snprintf"] = perCall / floor;
}

void Edtnum(benchmark::State& state) {
    ZMStrBuffer<20> mask;
    ZMStrAssignSz(mask.get(), "ZZ,ZZZ,ZZ9.99-");
    run(state, [&](const ZMNum* v) { return edtnumOf(v, mask.get()); });
}
BENCHMARK(Edtnum)->Unit(benchmark::kMillisecond);

void ImplicitMask(benchmark::State& state) {
    FmtField field;
    field.flags = kFmtNumberNoMask | kFmtSeparators | kFmtTrailingSign;
    field.intDigits = 9;
    field.decimals = 2;
    run(state, [&](const ZMNum* v) {
        field.value = reinterpret_cast<const unsigned char*>(v);
        return fmtFieldDisplay(field, 0);
    });
}
BENCHMARK(ImplicitMask)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
