// Differential checks of the number operations: every result byte and every reported error of
// the kernel's add, subtract, multiply, divide, round, compare, increment and move against the
// digit-by-digit model (num_reference.h), and of the 64-bit fast paths against the general
// routines they stand in front of (num_arith_internal.h), on seeded operands: the 64-bit and
// 16-digit edges, mixed signs, exponents at the ends of the range, every rounding case, and
// values that grow past 18 digits while a loop runs.
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/base/zmnum.h"
#include "kernel/srck/values/num_arith.h"
#include "kernel/srck/values/num_arith_internal.h"
#include "kernel/srck/values/num_reference.h"
#include "kernel/srck/values/num_test_util.h"
#include "tests/support/support.h"

namespace {

using kalvo::test::ErrorRecorder;
using namespace zmlayout;

constexpr unsigned char kGuard = 0xA5;

// The operands' seed: KALVO_NUM_SEED when set, else a fixed one (printed with every failure).
uint32_t testSeed() {
    const char* given = getenv("KALVO_NUM_SEED");
    return given ? uint32_t(strtoul(given, nullptr, 10)) : 20261228u;
}

// A number with readable bytes before it and guard bytes behind it.
struct Slot {
    unsigned char raw[4 + 16 + 8];
    explicit Slot(int capacity = 22) {
        memset(raw, kGuard, sizeof raw);
        numInit(raw + 4, capacity);
    }
    ZMNum* get() { return reinterpret_cast<ZMNum*>(raw + 4); }
    const ZMNum* get() const { return reinterpret_cast<const ZMNum*>(raw + 4); }
    std::string hex() const {
        std::string s;
        char b[4];
        for (int i = 0; i < numSize(numCapacity(get())); ++i) {
            snprintf(b, sizeof b, "%02x", raw[4 + i]);
            s += b;
        }
        return s;
    }
    bool guardsWhole() const {
        for (int i = 4 + numSize(numCapacity(get())); i < int(sizeof raw); ++i) {
            if (raw[i] != kGuard) return false;
        }
        return true;
    }
};

// A valid number of `capacity` with the given digit cells (no leading or trailing zero).
void setCells(Slot& s, bool negative, int exponent, const std::vector<int>& cells) {
    ZMNum* n = s.get();
    numInit(n, numCapacity(n));
    if (cells.empty()) return;
    for (size_t i = 0; i < cells.size(); ++i) numSetDigit(n, int(i), cells[i]);
    numSetCount(n, int(cells.size()));
    numSetSign(n, negative);
    numSetExponent(n, exponent);
}

// The errors `f` reports.
template <class F>
std::vector<int> errorsOf(F&& f) {
    ErrorRecorder r;
    f();
    return r.numbers;
}

std::string text(const ZMNum* n) {
    if (numIsZero(n)) return "0";
    std::string s = numNegative(n) ? "-0." : "0.";
    for (int i = 0; i < numCount(n); ++i) s += char('0' + numDigit(n, i));
    return s + "E" + std::to_string(numExponent(n));
}

class Operands {
  public:
    explicit Operands(uint32_t seed) : rng_(seed) {}
    int below(int n) { return int(rng_() % uint32_t(n)); }

    // Digit cells of 1..count digits (first and last non-zero), sometimes all nines or a one
    // followed by zeros, sometimes runs of 9 or 0 inside.
    std::vector<int> cells(int count) {
        std::vector<int> c(static_cast<size_t>(count));
        const int shape = below(8);
        for (int i = 0; i < count; ++i) {
            c[size_t(i)] = shape == 0   ? 9
                           : shape == 1 ? (i == 0 ? 1 : 0)
                           : shape == 2 ? (below(3) ? 9 : below(10))
                                        : below(10);
        }
        if (c.front() == 0) c.front() = 1 + below(9);
        while (!c.empty() && c.back() == 0) c.pop_back();
        return c;
    }

    // A number of capacity `capacity`: an integer (often) or a fraction, exponents mostly small,
    // sometimes at the ends of the range.
    void number(Slot& s, int capacity) {
        numInit(s.get(), capacity);
        if (below(40) == 0) return;  // zero
        const int count = 1 + below(capacity);
        std::vector<int> c = cells(count);
        int exponent;
        const int kind = below(10);
        if (kind < 4)
            exponent = int(c.size()) + below(3 + std::max(0, 20 - int(c.size())));  // integer
        else if (kind < 8)
            exponent = below(12) - 6;
        else if (kind == 8)
            exponent = 127 - below(4);
        else
            exponent = -127 + below(4);
        setCells(s, below(2) == 0, exponent, c);
    }

    // Integers near the 64-bit and 16-digit edges (2^63, 2^64, 10^16, 10^18, 10^19 and their
    // neighbours), either sign.
    void edge(Slot& s, int capacity) {
        static const char* const edges[] = {
            "9223372036854775807",
            "9223372036854775808",
            "9223372036854775806",
            "18446744073709551615",
            "18446744073709551616",
            "9999999999999999",
            "10000000000000000",
            "9999999999999999999",
            "1000000000000000000",
            "999999999999999999",
            "4294967295",
            "4294967296",
            "99999999999999999999",
            "1",
            "9",
            "10",
            "99",
        };
        const char* e = edges[below(int(sizeof edges / sizeof edges[0]))];
        std::vector<int> c;
        for (const char* p = e; *p; ++p) c.push_back(*p - '0');
        const int exponent = int(c.size());
        while (!c.empty() && c.back() == 0) c.pop_back();
        Slot wide(22);
        setCells(wide, below(2) == 0, exponent, c);
        numInit(s.get(), capacity);
        ErrorRecorder quiet;
        numref::move(s.get(), wide.get());
    }

  private:
    std::mt19937 rng_;
};

using Op = void (*)(ZMNum*, const ZMNum*);

struct Pair {
    const char* name;
    Op ours;
    Op model;
};

const Pair kPairs[] = {
    {"add", ZMNumAdd, [](ZMNum* t, const ZMNum* o) { numref::add(t, o, false); }},
    {"sub", ZMNumSub, numref::sub},
    {"mul", ZMNumMul, numref::mul},
    {"div", ZMNumDiv, numref::div},
    {"move", ZMNumMove, numref::move},
};

// Runs one operation both ways on copies; answers a description of the first difference.
std::string differs(const Pair& p, const Slot& target, const Slot& operand) {
    Slot a = target, b = target;
    const std::vector<int> errorsA = errorsOf([&] { p.ours(a.get(), operand.get()); });
    const std::vector<int> errorsB = errorsOf([&] { p.model(b.get(), operand.get()); });
    if (a.hex() == b.hex() && errorsA == errorsB && a.guardsWhole()) return "";
    std::string errA, errB;
    for (int e : errorsA) errA += std::to_string(e) + " ";
    for (int e : errorsB) errB += std::to_string(e) + " ";
    return std::string(p.name) + " m=" + std::to_string(numCapacity(target.get())) + " " +
           text(target.get()) + " , " + text(operand.get()) + ": ours " + text(a.get()) + " [" +
           a.hex() + "] errors " + errA + (a.guardsWhole() ? "" : "(guard bytes written) ") +
           "model " + text(b.get()) + " [" + b.hex() + "] errors " + errB;
}

TEST(NumArithDiff, BinaryOperationsMatchTheDigitModel) {
    const uint32_t seed = testSeed();
    SCOPED_TRACE("KALVO_NUM_SEED=" + std::to_string(seed));
    Operands gen(seed);
    int failures = 0;
    for (int i = 0; i < 60000 && failures < 10; ++i) {
        const int m = i % 7 == 0 ? 22 : 1 + gen.below(22);
        Slot target(m), operand(1 + gen.below(22));
        const int how = gen.below(6);
        if (how == 0)
            gen.edge(target, m);
        else
            gen.number(target, m);
        if (how == 1)
            gen.edge(operand, numCapacity(operand.get()));
        else
            gen.number(operand, numCapacity(operand.get()));
        if (gen.below(8) == 0) {  // the same exponent, the common case of sums of like values
            if (!numIsZero(target.get()) && !numIsZero(operand.get()))
                numSetExponent(operand.get(), numExponent(target.get()));
        }
        for (const Pair& p : kPairs) {
            const std::string d = differs(p, target, operand);
            if (!d.empty()) {
                ADD_FAILURE() << d;
                ++failures;
            }
        }
    }
}

// Target and operand the same object.
TEST(NumArithDiff, SameObject) {
    SCOPED_TRACE("KALVO_NUM_SEED=" + std::to_string(testSeed()));
    Operands gen(testSeed());
    for (int i = 0; i < 2000; ++i) {
        Slot a(1 + gen.below(22));
        gen.number(a, numCapacity(a.get()));
        for (const Pair& p : kPairs) {
            Slot x = a, y = a;
            const std::vector<int> ex = errorsOf([&] { p.ours(x.get(), x.get()); });
            const std::vector<int> ey = errorsOf([&] { p.model(y.get(), y.get()); });
            ASSERT_EQ(x.hex(), y.hex()) << p.name << " " << text(a.get());
            ASSERT_EQ(ex, ey) << p.name << " " << text(a.get());
        }
    }
}

TEST(NumArithDiff, CompareRoundAndStepMatchTheDigitModel) {
    SCOPED_TRACE("KALVO_NUM_SEED=" + std::to_string(testSeed()));
    Operands gen(testSeed());
    for (int i = 0; i < 40000; ++i) {
        const int m = 1 + gen.below(22);
        Slot a(m), b(1 + gen.below(22));
        gen.number(a, m);
        if (gen.below(3) == 0)
            b = a;  // equal, or equal but for the last digits
        else
            gen.number(b, numCapacity(b.get()));
        if (gen.below(4) == 0 && !numIsZero(b.get())) {
            numSetExponent(b.get(), numIsZero(a.get()) ? 1 : numExponent(a.get()));
        }
        const int c = ZMNumCompare(a.get(), b.get());
        ASSERT_EQ(c, numref::compare(a.get(), b.get())) << text(a.get()) << " " << text(b.get());

        const int places = gen.below(30) - 8;
        Slot r1 = a, r2 = a;
        const std::vector<int> e1 = errorsOf([&] { ZMNumRound(r1.get(), places); });
        const std::vector<int> e2 = errorsOf([&] { numref::round(r2.get(), places); });
        ASSERT_EQ(r1.hex(), r2.hex()) << "round " << text(a.get()) << " " << places;
        ASSERT_EQ(e1, e2);

        Slot one(1);
        setCells(one, false, 1, {1});
        for (bool up : {true, false}) {
            Slot s1 = a, s2 = a;
            const std::vector<int> x1 =
                errorsOf([&] { up ? ZMNumIncr(s1.get()) : ZMNumDecr(s1.get()); });
            const std::vector<int> x2 = errorsOf([&] { numref::add(s2.get(), one.get(), !up); });
            ASSERT_EQ(s1.hex(), s2.hex()) << (up ? "incr " : "decr ") << text(a.get());
            ASSERT_EQ(x1, x2);
        }
    }
}

// Loops as logic runs them: a counter and a running sum, product and quotient whose digits grow
// past 18 (and past the target's capacity) while the loop runs, each step checked.
TEST(NumArithDiff, LoopsThatSpillPastEighteenDigits) {
    SCOPED_TRACE("KALVO_NUM_SEED=" + std::to_string(testSeed()));
    Operands gen(testSeed());
    for (int run = 0; run < 200; ++run) {
        const int m = 12 + gen.below(11);
        Slot ours(m), model(m), step(1 + gen.below(22));
        gen.number(step, numCapacity(step.get()));
        if (numIsZero(step.get())) setCells(step, false, 1, {7});
        Slot start(m);
        gen.edge(start, m);
        ours = start;
        model = start;
        const Pair& p = kPairs[gen.below(4)];
        for (int i = 0; i < 300; ++i) {
            const std::vector<int> e1 = errorsOf([&] { p.ours(ours.get(), step.get()); });
            const std::vector<int> e2 = errorsOf([&] { p.model(model.get(), step.get()); });
            ASSERT_EQ(ours.hex(), model.hex())
                << p.name << " step " << i << " by " << text(step.get()) << ": " << text(ours.get())
                << " vs " << text(model.get());
            ASSERT_EQ(e1, e2);
            ZMNumIncr(step.get());
        }
    }
}

// The 64-bit fast paths against the general routines alone.
TEST(NumArithDiff, FastPathsMatchTheGeneralRoutines) {
    SCOPED_TRACE("KALVO_NUM_SEED=" + std::to_string(testSeed()));
    Operands gen(testSeed());
    const Pair general[] = {
        {"add", ZMNumAdd, [](ZMNum* t, const ZMNum* o) { numarith::addGeneral(t, o, false); }},
        {"sub", ZMNumSub, [](ZMNum* t, const ZMNum* o) { numarith::addGeneral(t, o, true); }},
        {"mul", ZMNumMul, numarith::mulGeneral},
        {"div", ZMNumDiv, numarith::divGeneral},
    };
    int failures = 0;
    for (int i = 0; i < 60000 && failures < 10; ++i) {
        const int m = 1 + gen.below(22);
        Slot target(m), operand(1 + gen.below(22));
        gen.below(2) ? gen.edge(target, m) : gen.number(target, m);
        gen.below(2) ? gen.edge(operand, numCapacity(operand.get()))
                     : gen.number(operand, numCapacity(operand.get()));
        for (const Pair& p : general) {
            if (target.get() == operand.get()) continue;
            const std::string d = differs(p, target, operand);
            if (!d.empty()) {
                ADD_FAILURE() << d;
                ++failures;
            }
        }
    }
}

}  // namespace
