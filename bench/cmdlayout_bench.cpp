// bench_cmdlayout: the model library's export paths against a JSON generator writing the same
// items (yajl's generator), measured in the same run.
//
//   ExportAfterKeyChange  a key change, then the model text rebuilt (what each LS start costs)
//   CachedExport          the model text handed out again without any change
//   VisibleWalk           the visible action controls walked by index (count + one per name)
//
// The model: 500 visible action controls, 50 toolbars of 10 children each, 10 active keys with
// captions stored under several of them. Each benchmark reports "ratio": its time per operation
// divided by the time yajl takes to generate the 550 items as JSON.
#include <benchmark/benchmark.h>
#include <yajl/yajl_gen.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cmdlayout/cmdlayout.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bars' children are numbered b * 10 + c, which runs from 0 to 499 and uses each control once.
// More bars would need more controls.
constexpr int kActionControls = 500;
constexpr int kBars = 50;
constexpr int kKeys = 9;  // plus the no-key id: 10 active keys

// buildModel and generateJson both take their names from these two functions, so the model and the
// JSON describe the same items.
std::string acName(int i) { return "AC" + std::to_string(i); }
std::string barName(int i) { return "BAR" + std::to_string(i); }

// Each benchmark function calls this before its timed loop and mtAPI_Shutdown after it. The
// library may run a function several times to settle the iteration count, so each run starts from
// a new model.
void buildModel() {
    mtAPI_Initialisation(nullptr, nullptr, nullptr);
    for (int i = 0; i < kActionControls; ++i) {
        std::string name = acName(i);
        mtAPI_CreateActionControl(name.c_str(), nullptr);
        mtAPI_SetACVisible(name.c_str(), 1, nullptr);
        mtAPI_SetACEnabled(name.c_str(), 1, nullptr);
        mtAPI_SetACCaptionWrapper(name.c_str(), ("Caption " + name).c_str(), nullptr);
        mtAPI_SetACFunctionKey(name.c_str(), i, nullptr);
    }
    for (int b = 0; b < kBars; ++b) {
        std::string name = barName(b);
        mtAPI_CreateControlBar(name.c_str(), nullptr);
        mtAPI_SetCBType(name.c_str(), "TB", nullptr);
        // Orders run from 0 to 6, so several bars share one: bars 0, 7 and 14 all have order 0.
        mtAPI_SetCBOrder(name.c_str(), b % 7, nullptr);
        for (int c = 0; c < 10; ++c)
            mtAPI_AddCBChild(name.c_str(), acName(b * 10 + c).c_str(), nullptr);
    }
    for (int k = 0; k < kKeys; ++k) {
        std::string key = "K" + std::to_string(k);
        mtAPI_RegisterKey(1, "BENCH", 5, key.c_str(), static_cast<int>(key.size()), nullptr);
        // Each key gives captions to 20 controls: key 0 to 0, 25 and so on up to 475, key 8 to 8,
        // 33 and so on up to 483. As the keys' offsets stay below 25, no control gets a caption
        // from two keys.
        for (int i = k; i < kActionControls; i += 25)
            mtAPI_SetACCaptionWrapper(acName(i).c_str(), ("Keyed " + key).c_str(), nullptr);
    }
}

// The same items as JSON: each action control with its 20 properties, each bar with its 10.
size_t generateJson() {
    // The generator is created and freed on each call, so its allocations and buffer growth count
    // towards the time the ratios are measured against.
    yajl_gen g = yajl_gen_alloc(nullptr);
    auto str = [&](const char* s) {
        yajl_gen_string(g, reinterpret_cast<const unsigned char*>(s), std::strlen(s));
    };
    yajl_gen_map_open(g);
    str("actionControls");
    yajl_gen_array_open(g);
    for (int i = 0; i < kActionControls; ++i) {
        std::string name = acName(i), caption = "Caption " + name;
        yajl_gen_map_open(g);
        str("Name"); str(name.c_str());
        // Besides the name, a control has 11 strings, 5 integers and 4 booleans, which make up the
        // 20 properties.
        for (const char* key : {"Style", "Caption", "Tooltip", "Hotkey", "GlobalCall",
                                "GlobalCallMap", "FunctionLink", "ClientAction", "ToolbarAction",
                                "ButtonImage", "GlobalLogicName"}) {
            str(key);
            str(std::strcmp(key, "Caption") == 0 ? caption.c_str() : "");
        }
        for (const char* key : {"Order", "FunctionKey", "ActionType", "LogicID", "ImageDisplayMode"}) {
            str(key);
            yajl_gen_integer(g, i);
        }
        for (const char* key : {"CaptionOnToolbar", "Enabled", "Visible", "Value"}) {
            str(key);
            yajl_gen_bool(g, 1);
        }
        yajl_gen_map_close(g);
    }
    yajl_gen_array_close(g);
    str("controlBars");
    yajl_gen_array_open(g);
    for (int b = 0; b < kBars; ++b) {
        std::string name = barName(b);
        yajl_gen_map_open(g);
        str("Name"); str(name.c_str());
        str("Children");
        yajl_gen_array_open(g);
        for (int c = 0; c < 10; ++c) str(acName(b * 10 + c).c_str());
        yajl_gen_array_close(g);
        for (const char* key : {"Type", "Caption", "Persistance"}) { str(key); str("TB"); }
        str("Order"); yajl_gen_integer(g, b % 7);
        for (const char* key : {"AppearanceIsFlat", "Docked", "ParentIsApp", "HideClipboard", "IsAppMenu"}) {
            str(key);
            yajl_gen_bool(g, 0);
        }
        yajl_gen_map_close(g);
    }
    yajl_gen_array_close(g);
    yajl_gen_map_close(g);
    const unsigned char* buf = nullptr;
    size_t len = 0;
    // The buffer belongs to the generator and is valid until yajl_gen_free, so it is used before
    // that call and just the length is returned.
    yajl_gen_get_buf(g, &buf, &len);
    benchmark::DoNotOptimize(buf);
    yajl_gen_free(g);
    return len;
}

// The static is set on the first call, from the mean of 200 runs, and later calls return the same
// figure. All the ratios in a run therefore share one divisor. The first call comes from
// reportRatio, after the timed loop has ended.
double jsonNanos() {
    static double nanos = [] {
        const int runs = 200;
        auto start = Clock::now();
        for (int i = 0; i < runs; ++i) benchmark::DoNotOptimize(generateJson());
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
    }();
    return nanos;
}

// For example, 3,000,000 ns over 1000 iterations is 3000 ns per operation; with 150,000 ns for the
// JSON the ratio is 0.02.
void reportRatio(benchmark::State& state, double totalNanos) {
    double perOp = totalNanos / static_cast<double>(state.iterations());
    state.counters["ratio"] = perOp / jsonNanos();
}

void ExportAfterKeyChange(benchmark::State& state) {
    buildModel();
    const long long* keys = mtAPI_GetActiveKeys(nullptr);
    // Element 0 holds the number of keys and the ids follow it. With 10 keys these are elements 10
    // and 9, so the model must have at least two.
    long long last = keys[keys[0]], previous = keys[keys[0] - 1];
    double total = 0;
    bool toggle = false;
    for (auto _ : state) {
        auto start = Clock::now();
        // Alternating between two ids makes each call after the first name a different key from
        // the call before. Repeating one id would not be a change, and the export might then have
        // nothing to rebuild.
        mtAPI_KeyChangeEx(toggle ? last : previous, nullptr);
        benchmark::DoNotOptimize(mtAPI_BeginExport(1, nullptr));
        total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        toggle = !toggle;
    }
    reportRatio(state, total);
    mtAPI_Shutdown(nullptr);
}

void CachedExport(benchmark::State& state) {
    buildModel();
    // The first export is made outside the timed loop, so the loop measures handing out text that
    // already exists.
    mtAPI_BeginExport(1, nullptr);
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(mtAPI_BeginExport(1, nullptr));
        total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    reportRatio(state, total);
    mtAPI_Shutdown(nullptr);
}

void VisibleWalk(benchmark::State& state) {
    buildModel();
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The count is asked for again in each iteration because it is part of the walk. With the
        // 500 visible controls of buildModel, one iteration makes 501 calls into the library.
        int n = mtAPI_GetNumVisibleActionControls();
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(mtAPI_GetVisibleActionControlName(i));
        total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    reportRatio(state, total);
    mtAPI_Shutdown(nullptr);
}

// The units affect just the times displayed; the ratios come from the nanosecond totals kept in
// each function.
BENCHMARK(ExportAfterKeyChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(CachedExport)->Unit(benchmark::kMicrosecond);
BENCHMARK(VisibleWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
