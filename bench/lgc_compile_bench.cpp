// The logic compiler against its floor: lines per second through the whole compiler (line
// reader, token reader, symbol table, parser, code generation and layout) for 5,000
// straight-line lines and for 5,000 lines nested 30 deep, against a bare Bison parser of the
// same grammar without actions fed the same blocks' tokens, pre-scanned into an array. Prints
// both ratios. Then blocks of 500, 1,000 and 2,000 live temporaries: the time per temporary
// stays flat when the symbol table's lookups stay logarithmic.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_lex.h"
#include "kernel/srck/generator/lgc_symtab.h"

const int* lgcBareTokens = nullptr;
int lgcBareAt = 0;
int lgcbareparse();

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;
constexpr int kLines = 5000;

Lines straight() {
    Lines l;
    for (int i = 0; i < kLines; ++i)
        l.emplace_back("", "#X" + std::to_string(i % 50) + " = #A + #B * " + std::to_string(i) + " - #C / 2");
    return l;
}

Lines nested() {
    Lines l{{"", "NEWLOGIC"}};
    while (int(l.size()) + 61 <= kLines) {
        for (int d = 0; d < 30; ++d) l.emplace_back("", "IF #A" + std::to_string(d) + " < " + std::to_string(d + 1));
        l.emplace_back("", "#X = #X + 1");
        for (int d = 0; d < 30; ++d) l.emplace_back("", "ENDIF");
    }
    while (int(l.size()) < kLines) l.emplace_back("", "#Y = 1");
    return l;
}

// A left-deep difference whose every right operand is computed: each one stays in its own
// temporary until the left side is done.
Lines temporaries(int n) {
    Lines l{{"", "#X = #A"}};
    for (int i = 0; i < n; ++i) l.emplace_back(":", " - -#A");
    return l;
}

// Compiles `lines` as blocks of `perBlock` lines (001, 002, ...): a block's code stays within
// its 32,767 bytes.
int compileOnce(const Lines& lines, size_t perBlock = kLines) {
    LgcTableLines table;
    LgcCompilerScope scope("FN", &table);
    scope.get().areaSize = 64u << 20;
    symDeclareSystemVariables();
    for (size_t at = 0, id = 1; at < lines.size(); at += perBlock, ++id) {
        char name[4];
        snprintf(name, sizeof name, "%03zu", id);
        table.add("FN", name, Lines(lines.begin() + long(at), lines.begin() + long(std::min(lines.size(), at + perBlock))));
        scope.get().logicList.push_back(name);
    }
    std::vector<unsigned char> section;
    return lgcCompileAll(&section);
}

std::vector<int> prescan(const Lines& lines) {
    LgcTableLines table;
    table.add("FN", "001", lines);
    LgcCompilerScope scope("FN", &table);
    LgcCompiler& c = scope.get();
    c.areaSize = 64u << 20;
    symDeclareSystemVariables();
    c.logicList = {"001"};
    c.block = {"FN", "001"};
    c.blockNumber = 1;
    c.inLogic = true;
    std::vector<int> tokens;
    try {
        lexReset();
        symBeginBlock(1, false, false);
        for (int t; (t = lgcLex()) != 0;) tokens.push_back(t);
    } catch (...) {
        tokens.clear();
    }
    tokens.push_back(0);
    return tokens;
}

void runOurs(benchmark::State& state, const Lines& lines, size_t perBlock) {
    for (auto _ : state)
        if (compileOnce(lines, perBlock) != 0) state.SkipWithError("compile error");
    state.SetItemsProcessed(state.iterations() * int64_t(lines.size()));
}

void runFloor(benchmark::State& state, const Lines& lines) {
    const std::vector<int> tokens = prescan(lines);
    if (tokens.size() < 2) {
        state.SkipWithError("prescan failed");
        return;
    }
    lgcBareTokens = tokens.data();
    for (auto _ : state) {
        lgcBareAt = 0;
        if (lgcbareparse() != 0) state.SkipWithError("bare parse failed");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(lines.size()));
}

void BM_Ours_Straight(benchmark::State& s) { runOurs(s, straight(), 500); }
void BM_Floor_Straight(benchmark::State& s) { runFloor(s, straight()); }
void BM_Ours_Nested(benchmark::State& s) { runOurs(s, nested(), kLines); }
void BM_Floor_Nested(benchmark::State& s) { runFloor(s, nested()); }
void BM_Temporaries(benchmark::State& s) {
    const Lines lines = temporaries(int(s.range(0)));
    for (auto _ : s)
        if (compileOnce(lines) != 0) s.SkipWithError("compile error");
    s.SetItemsProcessed(s.iterations() * s.range(0));
}

BENCHMARK(BM_Ours_Straight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Straight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Nested)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Nested)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Temporaries)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // Times are in the benchmarks' unit, milliseconds.
    auto perSecond = [&](const char* name) { return t[name] > 0 ? kLines / (t[name] * 1e-3) : 0.0; };
    printf("\nlines per second: straight %.0f (floor %.0f), nested 30 deep %.0f (floor %.0f)\n",
           perSecond("BM_Ours_Straight"), perSecond("BM_Floor_Straight"), perSecond("BM_Ours_Nested"),
           perSecond("BM_Floor_Nested"));
    printf("ratios, compiler / bare parser (time): straight %.1f, nested %.1f\n",
           reporter.ratio("BM_Ours_Straight", "BM_Floor_Straight"), reporter.ratio("BM_Ours_Nested", "BM_Floor_Nested"));
    printf("microseconds per temporary: 500: %.2f, 1000: %.2f, 2000: %.2f\n", t["BM_Temporaries/500"] * 1e3 / 500,
           t["BM_Temporaries/1000"] * 1e3 / 1000, t["BM_Temporaries/2000"] * 1e3 / 2000);
    benchmark::Shutdown();
    return 0;
}
