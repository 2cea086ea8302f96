// bench_sqlbase: the SQL layer's base on the paths every record takes.
//
//   entry/dispatched   an entry-shaped call: one exception frame around three dispatched slots
//                      (trace off), against entry/direct, the same three functions called directly
//   text/SmartBuf      a 2 KB statement text from 100 SmartBuf puts, buffer made and deleted,
//                      against text/string, the same text from 100 std::string appends
//
// Prints both ratios at the end: build/bin/bench_sqlbase
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "bench/bench_util.h"
#include "kernel/sql/sql_layer.h"

namespace {

// A driver connection class of three slots, on the base DBAPI class.
struct BenchApi {
    // Has to stay the first member: commit casts the DbApi* it receives straight to BenchApi*,
    // which works only while both share one address.
    DbApi base;
    int32_t commits;
};
// Written by makeConnection, read by apiClassOf and released by dropConnection, so one connection
// at a time can use it.
ZemoClass gApiClass = nullptr;

// Kept out of line so that entry/direct pays for real calls. Its write to commits is the work of
// the call: flag 0 adds 1, flag 1 adds 2.
__attribute__((noinline)) int32_t commit(DbApi* h, int32_t flag) {
    reinterpret_cast<BenchApi*>(h)->commits += 1 + flag;
    return 0;
}
// noinline alone would not keep this call, because a body with no effect lets the compiler drop
// it. DoNotOptimize on the handle supplies that effect, here and in dateLen.
__attribute__((noinline)) uint8_t hiChar(DbApi* h) {
    benchmark::DoNotOptimize(h);
    return 0xFF;
}
__attribute__((noinline)) int16_t dateLen(DbApi* h) {
    benchmark::DoNotOptimize(h);
    return 13;
}
// Answers with the size of the whole BenchApi, so commits is counted along with the DbApi base.
size_t apiSize(const void*) { return sizeof(BenchApi); }
ZemoClass apiClassOf(void*) { return gApiClass; }

// Starts the layer, then declares the class, fills its slots and creates the object under one
// exception frame. A failed startup gives nullptr; a non-null result has to go to dropConnection,
// which also shuts the layer down.
BenchApi* makeConnection() {
    if (qgSqlBaseStartup() != 0) return nullptr;
    BenchApi* made = zemoProtect(
        []() -> BenchApi* {
            // The class goes into the global before ZemoObjCreate runs, because apiClassOf answers
            // from that global and not from its argument.
            gApiClass = zemoNotNull(ZemoCDeclare("BENCHAPI", nullptr, dbApiClass(), kDbApiTable));
            zemoSetSlot<DBAPI_VSizeOf>(gApiClass, apiSize);
            zemoSetSlot<DBAPI_VClassOf>(gApiClass, apiClassOf);
            zemoSetSlot<DBAPI_Commit>(gApiClass, commit);
            zemoSetSlot<DBAPI_GetDfltHiChar>(gApiClass, hiChar);
            zemoSetSlot<DBAPI_GetDateLen>(gApiClass, dateLen);
            const DbApiCreateArgs args{nullptr};
            return static_cast<BenchApi*>(zemoNotNull(ZemoObjCreate(nullptr, gApiClass, &args)));
        },
        [](int32_t) -> BenchApi* {
            ZemoXcptRaise();
            return nullptr;
        });
    return made;
}

// Undoes makeConnection in reverse: object, class, then layer. The parameter is a copy, so the
// caller's own pointer must not be used afterwards.
void dropConnection(BenchApi* api) {
    ZemoObjDelete(&api);
    ZemoCExit(&gApiClass);
    qgSqlBaseShutdown();
}

void entryDispatched(benchmark::State& state) {
    BenchApi* api = makeConnection();
    if (!api) {
        state.SkipWithError("the layer did not start");
        return;
    }
    DbApi* h = &api->base;
    for (auto _ : state) {
        // The frame is set up inside the loop, so each iteration pays for it as an entry call
        // would; the connection is made and dropped outside the timing.
        const int32_t rc = zemoProtect(
            [h]() -> int32_t {
                int32_t sum = dbApiCommit(h, 0);
                sum += dbApiGetDfltHiChar(h);
                sum += dbApiGetDateLen(h);
                return sum;
            },
            [](int32_t) { return ZemoXcptRaise(); });
        benchmark::DoNotOptimize(rc);
    }
    dropConnection(api);
}

void entryDirect(benchmark::State& state) {
    // A zeroed object on the stack is enough here, since the three functions touch nothing but
    // commits and the pointer itself. No class or layer startup is involved.
    BenchApi api{};
    DbApi* h = &api.base;
    for (auto _ : state) {
        // Each iteration sums 0 + 255 + 13 = 268.
        int32_t sum = commit(h, 0);
        sum += hiChar(h);
        sum += dateLen(h);
        benchmark::DoNotOptimize(sum);
    }
}

// 100 pieces of 20 characters: a 2,000-byte statement.
const char kPiece[] = "COLUMN_NAME_0001 = ?";
// sizeof counts the closing NUL, so 21 pins the piece at 20 characters and the text at 2,000
// bytes.
static_assert(sizeof kPiece == 21);

void textSmartBuf(benchmark::State& state) {
    if (qgSqlBaseStartup() != 0) {
        state.SkipWithError("the layer did not start");
        return;
    }
    for (auto _ : state) {
        zemoProtect(
            [] {
                SmartBuf* b = zemoNotNull(SmartBuf_Create(256, 25, 256));
                for (int i = 0; i < 100; ++i) SmartBuf_PutStr(b, kPiece);
                SmartBuf_Terminate(b);
                benchmark::DoNotOptimize(SmartBuf_Ptr(b));
                // Deleting inside the iteration puts the buffer's release in the measured time, as
                // the string's destructor does in textString.
                SmartBuf_Delete(&b);
            },
            [](int32_t) { ZemoXcptRaise(); });
    }
    qgSqlBaseShutdown();
}

void textString(benchmark::State& state) {
    for (auto _ : state) {
        // Declared inside the loop so that each iteration grows the string from empty and frees it
        // again.
        std::string s;
        for (int i = 0; i < 100; ++i) s.append(kPiece);
        benchmark::DoNotOptimize(s.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("entry/dispatched", entryDispatched);
    benchmark::RegisterBenchmark("entry/direct", entryDirect);
    benchmark::RegisterBenchmark("text/SmartBuf", textSmartBuf);
    benchmark::RegisterBenchmark("text/string", textString);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The lookups go by the names registered above, so a renamed benchmark has to be renamed here
    // too.
    printf("\nEntry-shaped call (frame, three dispatched slots) / three direct calls: %.1fx\n",
           reporter.ratio("entry/dispatched", "entry/direct"));
    printf("2 KB text from 100 SmartBuf puts / 100 std::string appends:          %.1fx\n",
           reporter.ratio("text/SmartBuf", "text/string"));
    return 0;
}
