// BLOCK and DBLOCK run for every record of every cycle: records per second of both for four
// 200-byte layouts (fixed texts, packed items with empty runs, zoned and packed decimals, a
// multi-value record), each beside a hand-written memcpy of the same 200 bytes in the same run.
// Prints the ratios to memcpy: build/bin/bench_fieldmap
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "tests/support/fieldmap_builders.h"

using namespace kalvo::test;

namespace {

// Record length that the memcpy baseline copies; the layouts reach their length through their own
// fields and values. Each case builds a Level, whose values in the data area go through the field
// program into the record buffer with dioBlock and come back with dioDblock. Both calls take no
// arguments and find their level and file state through the pointers that install sets, so a Level
// must be installed first and outlive the calls.
constexpr int kRecord = 200;

// A level with one file whose program, layout and variables describe one 200-byte record.
struct Level {
    // Held as 64-bit words so that the structures laid over this storage start on an 8-byte
    // boundary. The level keeps raw pointers into it, so the vector must not be resized after
    // construction.
    std::vector<uint64_t> table = std::vector<uint64_t>(1 << 15, 0);
    std::vector<uint64_t> work = std::vector<uint64_t>(1 << 10, 0);
    std::vector<unsigned char> buffer = std::vector<unsigned char>(1024, 0);
    DataArea area;
    fnl level{};
    FileLayerState files;
    FCB* fcb = nullptr;

    // Points the level at its own storage: the link header opens the table, and FCB space starts
    // 16 bytes past the end of that header.
    Level() {
        auto* link = reinterpret_cast<FCBLNK*>(table.data());
        link->t_end = reinterpret_cast<char*>(table.data()) + table.size() * 8;
        link->slots = 4;
        level.fcbtp = reinterpret_cast<char*>(table.data()) + sizeof(FCBLNK);
        level.fcbalcp = level.fcbtp + 16;
        level.datap = area.base();
        level.nextap = reinterpret_cast<char*>(work.data());
        level.sp = level.nextap + work.size() * 8;
        const int16_t capacity = 1000;
        // The buffer opens with two 16-bit numbers, the capacity here and the record length at
        // offset 2. A capacity of 1000 stays within the 1024 bytes allocated even after those four
        // bytes.
        memcpy(buffer.data(), &capacity, 2);
        files.rcdbuf = buffer.data();
    }
    void install() {
        setCurrentFnl(&level);
        setFileLayer(&files);
    }
    // Carves the program, the layout bytes and the skip table one after another from the table,
    // then moves fcbalcp past them. Nothing here compares the total with t_end, so larger programs
    // need the room to be there.
    void make(const Program& p, const Layout& l) {
        install();
        level.curfil = 1;
        fcb = initfcb(level.fcbalcp);
        setfcbname(fcb, "BENCH", 5);
        alcfcbkey(fcb, 8);
        char* at = align(level.fcbalcp);
        fcb->fmap = p.place(at, level.fcbtp);
        // A program word takes four bytes.
        at = align(at + 4 * p.size());
        fcb->fdata = reinterpret_cast<unsigned char*>(at);
        // An empty layout takes no space, so fdata and skiptb then hold the same address.
        if (!l.bytes.empty()) memcpy(at, l.bytes.data(), l.bytes.size());
        at = align(at + l.bytes.size());
        fcb->skiptb = reinterpret_cast<unsigned char*>(at);
        fcb->nskip = 16;
        level.fcbalcp = at + 128;
    }
    // Rounds up to a multiple of 8: an address ending in 9 moves on by 7, one already on a
    // multiple stays.
    static char* align(char* p) {
        return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
    }
    int length() const {
        int16_t n;
        memcpy(&n, buffer.data() + 2, 2);
        return n;
    }
};

// The four layouts, each filled with values whose record is 200 bytes.
std::unique_ptr<Level> fixedTexts() {
    auto l = std::make_unique<Level>();
    Program p;
    Layout layout;
    std::vector<uint32_t> f;
    for (int i = 0; i < 10; ++i) {
        f.push_back(l->area.text(20));
        // Ten texts of 20 bytes give the 200; the values are shorter than their fields.
        layout.add(0, 20);
        l->area.set(f.back(), "customer name " + std::to_string(i));
    }
    p.fields(f).end();
    l->make(p, layout);
    return l;
}

std::unique_ptr<Level> packedWithEmptyRuns() {
    auto l = std::make_unique<Level>();
    Program p;
    std::vector<uint32_t> f;
    int bytes = 0;
    for (int i = 0; i < 48; ++i) {
        // Numbers fall on 5, 11, 17 and so on, which are also positions the next test keeps. Each
        // pair of empty fields is thus followed by one value, alternately a text and a number.
        const bool number = i % 6 == 5;
        f.push_back(number ? l->area.number() : l->area.text(30));
        if (i % 3 == 0 || i % 3 == 1) continue;  // two in three fields empty
        if (number) {
            l->area.setNumber(f.back(), "-1234567.25");
            bytes += 2 + 5;
        } else {
            // Seven texts have 14 characters; only the last, at 44, has 9.
            const std::string text(size_t(i < 40 ? 14 : 9), char('a' + i % 26));
            l->area.set(f.back(), text);
            bytes += 1 + int(text.size());
        }
    }
    p.packed().fields(f).end();
    l->make(p, Layout{});
    (void)bytes;
    return l;
}

std::unique_ptr<Level> zonedAndPacked() {
    auto l = std::make_unique<Level>();
    Program p;
    Layout layout;
    std::vector<uint32_t> f;
    for (int i = 0; i < 10; ++i) {
        f.push_back(l->area.number());
        // Eight digits before the point and two after it, one byte each: ten fields make 100
        // bytes.
        layout.add(0x8001, 8, 2, 1);  // 10 zoned digits, the sign in the last
        l->area.setNumber(f.back(), i % 2 ? "-1234567.89" : "7654321.01");
    }
    for (int i = 0; i < 10; ++i) {
        f.push_back(l->area.number());
        // 17 + 2 digits and a half-byte sign are 20 half bytes, so these ten fields add the other
        // 100 bytes.
        layout.add(0x8002, 17, 2, 1);  // 10 bytes of packed decimal
        l->area.setNumber(f.back(), i % 2 ? "-123456789012.34" : "98765432109.87");
    }
    p.fields(f).end();
    l->make(p, layout);
    return l;
}

std::unique_ptr<Level> multiValue() {
    auto l = std::make_unique<Level>();
    Program p;
    Layout layout;
    std::vector<uint32_t> f;
    f.push_back(l->area.text(9));
    layout.add(0, 9);
    l->area.set(f.back(), "KEY000001");
    for (int i = 0; i < 19; ++i) {
        f.push_back(l->area.text(20));
        layout.add(0, 20);
        // Counting from 100 keeps each value at 9 characters, "value 100" to "value 118".
        l->area.set(f.back(), "value " + std::to_string(100 + i));
    }
    p.fields(f).end();
    l->make(p, layout);
    // Set after make, because fcb is null until then.
    l->fcb->mvlevel = 254;
    l->fcb->rcb.nkeyfld = 1;
    return l;
}

struct Case {
    const char* name;
    std::unique_ptr<Level> (*make)();
};
const Case kCases[] = {{"fixed", fixedTexts},
                       {"packed", packedWithEmptyRuns},
                       {"decimal", zonedAndPacked},
                       {"multivalue", multiValue}};

// The Level is built before the loop, so its setup stays out of the measured time.
void runBlock(benchmark::State& state, const Case& c) {
    auto l = c.make();
    l->install();
    for (auto _ : state) {
        dioBlock();
        benchmark::DoNotOptimize(l->buffer.data());
    }
    // Length of the last record built, reported so that it can be compared with the baseline's
    // 200.
    state.counters["bytes"] = l->length();
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void runDblock(benchmark::State& state, const Case& c) {
    auto l = c.make();
    l->install();
    dioBlock();  // a record to read
    // No file is read here: dioBlock has filled the buffer, and the unpack and found flags are set
    // by hand.
    l->files.dioflags |= DIOFLAGS_UNPACK;
    l->fcb->rcb.rflags = RFLAGS_FOUND;
    for (auto _ : state) {
        dioDblock();
        benchmark::DoNotOptimize(l->area.base());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void runMemcpy(benchmark::State& state) {
    std::vector<unsigned char> from(kRecord, 'x'), to(kRecord);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), kRecord);
        // Together with the clobber below, this makes the compiler treat the copied bytes as used;
        // otherwise it could drop the copy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const Case& c : kCases) {
        // The lambdas run later, inside RunSpecifiedBenchmarks. Capturing c by reference holds
        // because it names an element of the static kCases. The names must match those passed to
        // ratio below.
        benchmark::RegisterBenchmark((std::string("BLOCK/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { runBlock(s, c); });
        benchmark::RegisterBenchmark((std::string("DBLOCK/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { runDblock(s, c); });
    }
    benchmark::RegisterBenchmark("memcpy/200", runMemcpy);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nTime per record as a ratio to a memcpy of 200 bytes:\n");
    for (const Case& c : kCases) {
        printf("  %-10s BLOCK %8.1fx   DBLOCK %8.1fx\n", c.name,
               reporter.ratio(std::string("BLOCK/") + c.name, "memcpy/200"),
               reporter.ratio(std::string("DBLOCK/") + c.name, "memcpy/200"));
    }
    // Each Level died with its benchmark run, so the installed pointers are cleared before exit.
    setCurrentFnl(nullptr);
    setFileLayer(nullptr);
    return 0;
}
