// Memory files carry in-memory sort files: 1,000,000 records (16-byte keys, 100-byte data)
// inserted in random order and read back in key order, through fs_serve on MEMORY, through the
// store directly, and into std::map. Prints the times and the ratios to std::map.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/fsi/fsi.h"

namespace {

// Repeated by hand in the "%016zu" format of makeKeys, so change both together.
constexpr size_t kKey = 16;
constexpr size_t kData = 100;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Builds distinct, zero-padded keys whose byte order is their numeric order, then shuffles them.
// The three runs share this one vector, so they insert in the same order.
std::vector<std::string> makeKeys(size_t count) {
    std::vector<std::string> keys(count);
    for (size_t i = 0; i < count; ++i) {
        char k[32];
        snprintf(k, sizeof k, "%016zu", i);
        keys[i].assign(k, kKey);
    }
    // The fixed seed repeats the same order from run to run with a given standard library, which
    // keeps times comparable.
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
    return keys;
}

// Times the inserts and the ordered read together; session, setup and attach come before the clock
// starts, detach after it stops.
double viaServe(const std::vector<std::string>& keys) {
    fsSessionStart();
    FSIREQ setup{nullptr, "MEMORY", nullptr, nullptr};
    fs_setup(0, &setup);
    std::string name = "sortfile";
    FSIREQ r{name.data(), "MEMORY", nullptr, nullptr};
    FSIFILEINFO info{};
    // 118 bytes: 16 of key, 100 of data and 2 more. viaStore passes the key length apart and gives
    // 102 for the rest.
    info.recordLength = kKey + kData + 2;
    FSIKEYDESC kd{};
    kd.partCount = 1;
    kd.parts[0].length = kKey;
    FSIKEYDESC* kdp = &kd;
    uint16_t h;
    if (fs_attach(FS_RDACCESS | FS_WRACCESS, name.size(), &r, &h, &info, &kdp)) abort();
    const auto start = Clock::now();
    char record[kKey + kData];
    memset(record + kKey, 'd', kData);
    for (const std::string& k : keys) {
        // The request takes a writable pointer and the keys are const, hence a copy per record;
        // its cost is part of the measured time.
        std::string key = k;
        FSIREQ w{record, "MEMORY", key.data(), nullptr};
        // Set afresh for each record, since fs_write receives its address and could change it.
        uint16_t length = sizeof record;
        if (fs_write(h, FS_INSERT, &w, &length)) abort();
    }
    char key[kKey] = {};
    char buffer[256];
    FSIREQ rd{buffer, "MEMORY", key, nullptr};
    uint16_t size = sizeof buffer, length = 0;
    size_t n = 0;
    // Any nonzero status ends the loop, so the count check below tells a full read from one cut
    // short.
    for (uint16_t mode = FS_GE; fs_read(h, mode, &rd, &size, &length) == 0; mode = FS_NEXT) {
        benchmark::DoNotOptimize(buffer[0]);
        ++n;
    }
    const double t = seconds(start);
    if (n != keys.size()) abort();
    fs_detach(h);
    fsSessionEnd();
    return t;
}

// Does the same work without the request layer, so the gap to viaServe is what fs_serve adds. It
// reuses the name "sortfile" in a session of its own, after viaServe has ended its session.
double viaStore(const std::vector<std::string>& keys) {
    fsSessionStart();
    // The 8 is the length of "sortfile" and must follow any change of the name.
    MEMFILE* file = memcreat("sortfile", 8, kKey, kData + 2, 0);
    const auto start = Clock::now();
    char data[kData];
    memset(data, 'd', kData);
    for (const std::string& k : keys) {
        if (memwrite(file, k.data(), data, kData)) abort();
    }
    char key[kKey] = {};
    char buffer[256];
    size_t length = 0, n = 0;
    // Needs no opening mode as in viaServe: the same call fetches the first record and those after
    // it.
    while (memreadnext(file, key, buffer, sizeof buffer, &length) == 0) {
        benchmark::DoNotOptimize(buffer[0]);
        ++n;
    }
    const double t = seconds(start);
    if (n != keys.size()) abort();
    fsSessionEnd();
    return t;
}

// The map is built inside the timed span but destroyed after the time is taken, so freeing its
// nodes is not counted.
double viaMap(const std::vector<std::string>& keys) {
    const auto start = Clock::now();
    std::map<std::string, std::string> map;
    const std::string data(kData, 'd');
    // Copies both key and data into the map, so the map owns its records. Distinct keys mean no
    // entry is overwritten and the final count equals the number of keys.
    for (const std::string& k : keys) map[k] = data;
    size_t n = 0;
    for (const auto& [k, v] : map) {
        benchmark::DoNotOptimize(v.data());
        ++n;
    }
    const double t = seconds(start);
    if (n != keys.size()) abort();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    // Made once, outside the timings.
    const std::vector<std::string> keys = makeKeys(count);
    const double map = viaMap(keys);
    const double serve = viaServe(keys);
    const double store = viaStore(keys);
    printf("%zu records, insert in random order and read in key order\n", count);
    printf("  std::map           %8.3f s\n", map);
    // Both ratios divide by the std::map time: 0.5 s against 1.0 s prints 0.50, so below 1 means
    // faster than the map.
    printf("  fs_serve MEMORY    %8.3f s   ratio to std::map %.2f\n", serve, serve / map);
    printf("  memwrite/readnext  %8.3f s   ratio to std::map %.2f\n", store, store / map);
    return 0;
}
