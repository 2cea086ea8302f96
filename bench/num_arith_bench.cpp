// Each case runs for our code and for the two peers on the same prepared operands; the table at
// the end prints our time divided by each peer's (below 1: we are faster).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <decimal/decimal>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/srck/values/decimal.h"
#include "kernel/srck/values/num_arith.h"

namespace {

using Boost50 = boost::multiprecision::cpp_dec_float_50;
using Dec128 = std::decimal::decimal128;
using namespace zmlayout;

// The timed loops step through this many operands and wrap round. As a power of two it makes the
// modulo a simple mask, which adds little to the measured time.
constexpr int kOperands = 256;

// One value in the forms the contestants need, all made from the same text, so that the libraries
// compute on equal numbers.
struct Operand {
    std::string text;
    unsigned char num[16];  // a ZMNum of 20 digits (or the case's digits)
    Dec128 d128;
    Boost50 boost;
};

// Dec128 from text: digits scaled by a power of ten (the library has no text constructor).
Dec128 dec128Of(const std::string& text) {
    const size_t point = text.find('.');
    std::string digits = text;
    int scale = 0;
    // For "-12.34" the point is at 3, so scale is 6 - 3 - 1 = 2 and digits becomes "-1234".
    if (point != std::string::npos) {
        scale = int(text.size() - point - 1);
        digits.erase(point, 1);
    }
    Dec128 v(0);
    const bool negative = digits[0] == '-';
    for (char c : digits) {
        // The sign fails this test and is skipped; it is applied at the end through `negative`.
        if (c >= '0' && c <= '9') v = v * Dec128(10) + Dec128(c - '0');
    }
    // Two divisions bring 1234 back to 12.34. The operands have at most 20 digits and decimal128
    // holds 34, so nothing is rounded on the way.
    for (int i = 0; i < scale; ++i) v /= Dec128(10);
    return negative ? -v : v;
}

// The generator is seeded with a fixed number and its sequence is laid down by the standard, so
// equal arguments give equal operands. The benchmarks rely on this: each one builds its own
// vectors, yet ours and the peers see the same values in the same order.
std::vector<Operand> makeOperands(int digits, int seed, bool integers = false) {
    std::mt19937 rng(seed);
    std::vector<Operand> out(kOperands);
    for (Operand& o : out) {
        std::string s = (rng() % 2) ? "-" : "";
        // The point goes in after 1 to `digits` digits. With 5 digits and intDigits = 2 the text
        // looks like 12.345; with intDigits = 5 the loop ends before a point is placed and the
        // operand is an integer.
        const int intDigits = integers ? digits : 1 + int(rng() % unsigned(digits));
        for (int i = 0; i < digits; ++i) {
            if (i == intDigits) s += '.';
            // Digits run from 1 to 9, never 0, so no operand is zero and the division cases always
            // have a valid divisor.
            s += char('1' + rng() % 9);
        }
        o.text = s;
        numInit(o.num, digits);
        ZMStrBuffer<64> t;
        ZMStrAssignSz(t.get(), s.c_str());
        stoN(t.get(), reinterpret_cast<ZMNum*>(o.num));
        o.d128 = dec128Of(s);
        o.boost = Boost50(s);
    }
    return out;
}

ZMNum* asNum(unsigned char* p) { return reinterpret_cast<ZMNum*>(p); }

// Times an operation that changes its left operand in place. Seeds 1 and 2 make the left and right
// operands, and peer() uses the same two, so element i is the same pair in each library.
template <typename Op>
void ours(benchmark::State& state, int digits, Op op) {
    const auto a = makeOperands(digits, 1), b = makeOperands(digits, 2);
    unsigned char target[16];
    size_t i = 0;
    for (auto _ : state) {
        // The operation overwrites its target, so the target is restored from the prepared operand
        // on each turn; otherwise results would pile up from turn to turn. The copy is part of the
        // measured time, as the copy of x is in peer().
        memcpy(target, a[i].num, sizeof target);
        op(asNum(target), reinterpret_cast<const ZMNum*>(b[i].num));
        benchmark::DoNotOptimize(target);
        i = (i + 1) % kOperands;
    }
}

// The member pointer picks which form of the operand is used, Operand::d128 or Operand::boost, and
// T follows from it. One template therefore serves both peers.
template <typename T, typename Op>
void peer(benchmark::State& state, int digits, T Operand::*member, Op op) {
    const auto a = makeOperands(digits, 1), b = makeOperands(digits, 2);
    size_t i = 0;
    for (auto _ : state) {
        T x = a[i].*member;
        op(x, b[i].*member);
        benchmark::DoNotOptimize(x);
        i = (i + 1) % kOperands;
    }
}

void registerArithmetic() {
    // One row per operation, with the same shape for the three libraries: the first argument is
    // both left operand and result. The lambdas capture nothing, which is what lets them convert
    // to plain function pointers.
    struct Kind {
        const char* name;
        void (*ours)(ZMNum*, const ZMNum*);
        void (*d128)(Dec128&, const Dec128&);
        void (*boost)(Boost50&, const Boost50&);
    };
    static const Kind kinds[] = {
        {"add", ZMNumAdd, [](Dec128& x, const Dec128& y) { x += y; },
         [](Boost50& x, const Boost50& y) { x += y; }},
        {"sub", ZMNumSub, [](Dec128& x, const Dec128& y) { x -= y; },
         [](Boost50& x, const Boost50& y) { x -= y; }},
        {"mul", ZMNumMul, [](Dec128& x, const Dec128& y) { x *= y; },
         [](Boost50& x, const Boost50& y) { x *= y; }},
        {"div", ZMNumDiv, [](Dec128& x, const Dec128& y) { x /= y; },
         [](Boost50& x, const Boost50& y) { x /= y; }},
    };
    for (const Kind& k : kinds) {
        for (int digits : {5, 10, 20}) {
            // The part after the library name must be spelled the same for all three
            // registrations, since the reporter pairs times by it: "ours/add/5" and
            // "boost50/add/5" meet in the row "add/5".
            const std::string suffix = std::string(k.name) + "/" + std::to_string(digits);
            // The lambda runs from RunSpecifiedBenchmarks, long after this function has returned,
            // so it takes k and digits by value; a reference to digits would dangle.
            benchmark::RegisterBenchmark(("ours/" + suffix).c_str(), [k, digits](benchmark::State& s) {
                ours(s, digits, k.ours);
            });
            benchmark::RegisterBenchmark(("decimal128/" + suffix).c_str(),
                                         [k, digits](benchmark::State& s) {
                                             peer(s, digits, &Operand::d128, k.d128);
                                         });
            benchmark::RegisterBenchmark(("boost50/" + suffix).c_str(), [k, digits](benchmark::State& s) {
                peer(s, digits, &Operand::boost, k.boost);
            });
        }
    }
}

// Powers: the 32-bit fast path (7^4) and the repeated multiplication (1.0001^40).
void registerPowers() {
    struct Power {
        const char* name;
        const char* base;
        int exponent;
    };
    static const Power powers[] = {{"pow_int_fast", "7", 4}, {"pow_int_mul", "1.0001", 40}};
    for (const Power& p : powers) {
        benchmark::RegisterBenchmark((std::string("ours/") + p.name).c_str(), [p](benchmark::State& s) {
            unsigned char base[16], e[16], target[16];
            // Base and exponent are converted once before the timed loop, so only the copy and the
            // power are measured.
            numInit(base, 20);
            numInit(e, 5);
            ZMStrBuffer<32> t;
            ZMStrAssignSz(t.get(), p.base);
            stoN(t.get(), asNum(base));
            itoN(p.exponent, asNum(e));
            for (auto _ : s) {
                // The power replaces its target. Without a fresh copy the second turn would raise
                // 2401 to the fourth instead of 7.
                memcpy(target, base, sizeof target);
                ZMNumPow(asNum(target), asNum(e));
                benchmark::DoNotOptimize(target);
            }
        });
        benchmark::RegisterBenchmark((std::string("decimal128/") + p.name).c_str(),
                                     [p](benchmark::State& s) {
                                         const Dec128 base = dec128Of(p.base);
                                         for (auto _ : s) {
                                             Dec128 r(1), b = base;
                                             // Square and multiply: b holds base^1, base^2, base^4
                                             // and so on, and r takes those whose bit is set in
                                             // the exponent. For 40, binary 101000, r becomes
                                             // base^8 * base^32; for 4 it is base^4 alone.
                                             for (int n = p.exponent; n; n >>= 1, b *= b) {
                                                 if (n & 1) r *= b;
                                             }
                                             benchmark::DoNotOptimize(r);
                                         }
                                     });
        benchmark::RegisterBenchmark((std::string("boost50/") + p.name).c_str(), [p](benchmark::State& s) {
            const Boost50 base(p.base);
            for (auto _ : s) {
                Boost50 r = boost::multiprecision::pow(base, p.exponent);
                benchmark::DoNotOptimize(r);
            }
        });
    }
}

// Each case uses one seed for all its libraries, so they convert the same numbers. Cases
// registered for ours and boost50 only show "-" in the decimal128 column.
void registerConversions() {
    benchmark::RegisterBenchmark("ours/round", [](benchmark::State& s) {
        const auto a = makeOperands(20, 3);
        unsigned char target[16];
        size_t i = 0;
        for (auto _ : s) {
            // Rounding works in place, so each turn starts again from the unrounded operand.
            memcpy(target, a[i].num, sizeof target);
            ZMNumRound(asNum(target), 2);
            benchmark::DoNotOptimize(target);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("decimal128/round", [](benchmark::State& s) {
        const auto a = makeOperands(20, 3);
        size_t i = 0;
        const Dec128 hundred(100);
        for (auto _ : s) {
            Dec128 x = a[i].d128 * hundred;
            long long whole = std::decimal::decimal128_to_long_long(x + (x < Dec128(0) ? Dec128(-0.5) : Dec128(0.5)));
            benchmark::DoNotOptimize(whole);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("boost50/round", [](benchmark::State& s) {
        const auto a = makeOperands(20, 3);
        size_t i = 0;
        for (auto _ : s) {
            // Scaling by 100 moves two decimals in front of the point before rounding: 12.345
            // becomes 1234.5, then 1235, then 12.35.
            Boost50 x = boost::multiprecision::round(a[i].boost * 100) / 100;
            benchmark::DoNotOptimize(x);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("ours/stoN", [](benchmark::State& s) {
        const auto a = makeOperands(20, 4);
        unsigned char target[16];
        // The target is set up once for 20 digits and then receives each conversion in turn.
        numInit(target, 20);
        size_t i = 0;
        for (auto _ : s) {
            // Filling the string buffer is inside the timed loop, so our time includes copying the
            // text, while the peer constructs its number straight from the std::string.
            ZMStrBuffer<64> t;
            ZMStrAssignSz(t.get(), a[i].text.c_str());
            stoN(t.get(), asNum(target));
            benchmark::DoNotOptimize(target);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("boost50/stoN", [](benchmark::State& s) {
        const auto a = makeOperands(20, 4);
        size_t i = 0;
        for (auto _ : s) {
            Boost50 x(a[i].text);
            benchmark::DoNotOptimize(x);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("ours/NtosSep", [](benchmark::State& s) {
        // The vector is not const here because NtosSep is given the operand through asNum, which
        // takes a pointer to writable bytes.
        auto a = makeOperands(20, 5);
        size_t i = 0;
        for (auto _ : s) {
            ZMStrBuffer<64> t;
            NtosSep(asNum(a[i].num), t.get(), 0);
            benchmark::DoNotOptimize(t);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("boost50/NtosSep", [](benchmark::State& s) {
        const auto a = makeOperands(20, 5);
        size_t i = 0;
        for (auto _ : s) {
            // Without the fixed flag the argument counts significant digits, so 20 covers all the
            // digits of the operand.
            std::string text = a[i].boost.str(20);
            benchmark::DoNotOptimize(text);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("ours/decFromText", [](benchmark::State& s) {
        const auto a = makeOperands(20, 6);
        size_t i = 0;
        for (auto _ : s) {
            decValue d;
            decFromText(a[i].text.c_str(), int(a[i].text.size()), &d);
            benchmark::DoNotOptimize(d);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("boost50/decFromText", [](benchmark::State& s) {
        const auto a = makeOperands(20, 6);
        size_t i = 0;
        for (auto _ : s) {
            Boost50 x(a[i].text);
            benchmark::DoNotOptimize(x);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("ours/decToText", [](benchmark::State& s) {
        const auto a = makeOperands(20, 7);
        // The texts are parsed into decimal values ahead of the loop, which leaves only the
        // conversion back to text in the measured time.
        std::vector<decValue> d(kOperands);
        for (int k = 0; k < kOperands; ++k) {
            decFromText(a[k].text.c_str(), int(a[k].text.size()), &d[k]);
        }
        size_t i = 0;
        char out[32];
        for (auto _ : s) {
            decToText(&d[i], out, 30, 4);
            benchmark::DoNotOptimize(out);
            i = (i + 1) % kOperands;
        }
    });
    benchmark::RegisterBenchmark("boost50/decToText", [](benchmark::State& s) {
        const auto a = makeOperands(20, 7);
        size_t i = 0;
        for (auto _ : s) {
            // With the fixed flag the 4 counts places after the point, so 12.345 is written as
            // 12.3450.
            std::string text = a[i].boost.str(4, std::ios_base::fixed);
            benchmark::DoNotOptimize(text);
            i = (i + 1) % kOperands;
        }
    });
}

// Collects each run's time and prints ours / peer per case after the usual output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            const size_t slash = name.find('/');
            // The name is split at its first slash: "ours/add/5" is stored under case "add/5" and
            // library "ours". If the same name is reported again, the later time replaces the
            // earlier one.
            times_[name.substr(slash + 1)][name.substr(0, slash)] = r.GetAdjustedRealTime();
        }
    }
    // The library calls this once after the last run, when the times of all libraries are in, so
    // the table can be printed in one go.
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\n%-22s %14s %14s\n", "case", "ours/decimal128", "ours/boost50");
        // The map orders the cases as text, so "add/10" and "add/20" come before "add/5".
        for (const auto& [name, byLib] : times_) {
            auto ratio = [&](const char* peer) {
                auto o = byLib.find("ours"), p = byLib.find(peer);
                // A case without this peer, left out by a filter or with a peer time of 0 gets "-"
                // instead of a division. Otherwise the ratio is cut, not rounded, to six
                // characters: 0.512345 prints as 0.5123.
                return (o == byLib.end() || p == byLib.end() || p->second == 0)
                           ? std::string("-")
                           : std::to_string(o->second / p->second).substr(0, 6);
            };
            printf("%-22s %14s %14s\n", name.c_str(), ratio("decimal128").c_str(),
                   ratio("boost50").c_str());
        }
    }

private:
    // Case name, then library name, then the adjusted real time of its run. The unit cancels out
    // in the ratios as long as the libraries of one case share it.
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // These cases are registered at run time, not by the BENCHMARK macro, so all three calls must
    // come before RunSpecifiedBenchmarks.
    registerArithmetic();
    registerPowers();
    registerConversions();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
