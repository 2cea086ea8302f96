// bench_utf: the kernel's UTF conversions of wide columns against glibc's iconv.
//
//   Utf16ToUtf8   utf16ToUtf8 (strict) over 1 MB of UTF-8 worth of mixed text
//   Utf8ToUtf16   utf8ToUtf16 (strict) over the same text
//
// The text mixes ASCII, Latin-1 supplement, CJK and supplementary-plane characters in runs, as
// wide columns carry them. Each benchmark times iconv on the same buffers in the same run and
// reports the kernel's MB/s ("bytes_per_second", counted in UTF-8 bytes), iconv's ("iconv_MBps")
// and the ratio kernel / iconv ("ratio"; above 1 means faster than iconv).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/encodings.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Text {
    std::string utf8;
    std::vector<uint16_t> utf16;
};

void append(Text& t, uint32_t cp) {
    if (cp < 0x80) {
        t.utf8 += char(cp);
    } else if (cp < 0x800) {
        t.utf8 += char(0xC0 | (cp >> 6));
        t.utf8 += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        t.utf8 += char(0xE0 | (cp >> 12));
        t.utf8 += char(0x80 | ((cp >> 6) & 0x3F));
        t.utf8 += char(0x80 | (cp & 0x3F));
    } else {
        t.utf8 += char(0xF0 | (cp >> 18));
        t.utf8 += char(0x80 | ((cp >> 12) & 0x3F));
        t.utf8 += char(0x80 | ((cp >> 6) & 0x3F));
        t.utf8 += char(0x80 | (cp & 0x3F));
    }
    if (cp < 0x10000) {
        t.utf16.push_back(uint16_t(cp));
    } else {
        t.utf16.push_back(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
        t.utf16.push_back(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
}

const Text& mixedText() {
    static const Text text = [] {
        Text t;
        std::mt19937 rng(1);
        while (t.utf8.size() < (1u << 20)) {
            const int kind = int(rng() % 4);
            const int run = 1 + int(rng() % 24);
            for (int i = 0; i < run; ++i) {
                switch (kind) {
                    case 0: append(t, 0x20 + rng() % 0x5F); break;          // ASCII
                    case 1: append(t, 0xA0 + rng() % 0x60); break;          // Latin-1
                    case 2: append(t, 0x4E00 + rng() % 0x5200); break;      // CJK
                    default: append(t, 0x1F300 + rng() % 0x300); break;     // supplementary
                }
            }
        }
        return t;
    }();
    return text;
}

const char* hostUtf16() {
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-16LE" : "UTF-16BE";
}

// Seconds per conversion of iconv from `from` to `to`, over `rounds` conversions.
double iconvSeconds(const char* to, const char* from, const void* in, size_t inBytes, void* out,
                    size_t outBytes, int rounds) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return 0;
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        char* src = const_cast<char*>(static_cast<const char*>(in));
        char* dst = static_cast<char*>(out);
        size_t left = inBytes, room = outBytes;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &src, &left, &dst, &room);
        benchmark::DoNotOptimize(dst);
    }
    iconv_close(cd);
    return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

void report(benchmark::State& state, Clock::time_point start, double iconvPerCall) {
    const double mb = double(mixedText().utf8.size()) / 1e6;
    const double kernelPerCall =
        std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mixedText().utf8.size()));
    state.counters["iconv_MBps"] = mb / iconvPerCall;
    state.counters["kernel_MBps"] = mb / kernelPerCall;
    state.counters["ratio"] = iconvPerCall / kernelPerCall;
}

void Utf16ToUtf8(benchmark::State& state) {
    const Text& t = mixedText();
    std::vector<unsigned char> out(t.utf8.size() + 16);
    const double baseline = iconvSeconds("UTF-8", hostUtf16(), t.utf16.data(), t.utf16.size() * 2,
                                         out.data(), out.size(), 30);
    const auto start = Clock::now();
    for (auto _ : state) {
        const uint16_t* s = t.utf16.data();
        unsigned char* d = out.data();
        const int rc = utf16ToUtf8(&s, s + t.utf16.size(), &d, out.data() + out.size(), false);
        if (rc != UTF_OK || size_t(d - out.data()) != t.utf8.size()) state.SkipWithError("bad result");
        benchmark::DoNotOptimize(d);
    }
    report(state, start, baseline);
}

void Utf8ToUtf16(benchmark::State& state) {
    const Text& t = mixedText();
    std::vector<uint16_t> out(t.utf16.size() + 16);
    const double baseline = iconvSeconds(hostUtf16(), "UTF-8", t.utf8.data(), t.utf8.size(),
                                         out.data(), out.size() * 2, 30);
    const auto start = Clock::now();
    for (auto _ : state) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(t.utf8.data());
        uint16_t* d = out.data();
        const int rc = utf8ToUtf16(&s, s + t.utf8.size(), &d, out.data() + out.size(), false);
        if (rc != UTF_OK || size_t(d - out.data()) != t.utf16.size()) state.SkipWithError("bad result");
        benchmark::DoNotOptimize(d);
    }
    report(state, start, baseline);
}

BENCHMARK(Utf16ToUtf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(Utf8ToUtf16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
