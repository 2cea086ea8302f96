// Every record of every cycle takes the data I/O layer's road: dioWrite builds the key, BLOCKs
// the variables and writes through the system file layer and the adapters into ZAN-ISAM;
// dioRead reads by key and DBLOCKs. 100,000 records of the full-road layout (tests/support/
// dio_road.h: a 10-byte key, a packed decimal, a skipped text and three packed items, 24 bytes)
// are written and read by key that way, and the same images with ziwrite and ziread on the same
// file in the same run (other keys); the ratios are printed.
// Usage: build/bin/bench_dio [records]. Works in a temporary directory of its own (its own engine
// namespace) and removes what it made.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/isam/ziengine.h"
#include "tests/support/dio_road.h"

using namespace kalvo::test;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string key(char lead, size_t i) {
    char text[32];
    snprintf(text, sizeof text, "%c%09zu", lead, i);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100000;
    char dir[] = "/tmp/bench_dio.XXXXXX";
    if (!mkdtemp(dir)) abort();
    setenv("KALVO_STATE_DIR", dir, 1);
    setenv("KALVO_RUN_DIR", dir, 1);
    const std::string properties = std::string(dir) + "/bench.properties";
    FILE* p = fopen(properties.c_str(), "w");
    if (!p) abort();
    fprintf(p, "kalvo.virtualMachine.trace.path=%s\nkalvo.virtualMachine.database.default.zandata=%s\n",
            dir, dir);
    fclose(p);
    if (loadConfig(properties.c_str()) < 0) abort();
    const std::string file = std::string(dir) + "/cust.zan";
    double dioW = 0, dioR = 0, ziW = 0, ziR = 0;
    {
        RoadLevel road;
        if (sysfcrt("CUST", 10, 100, nullptr) != 0) abort();
        road.add(1, road.fullRoad());
        auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            road.setCustomer(key('C', i), "-123.45", "Ann", "", "7");
            road.makeKey();
            if (dioWrite() < 0) abort();
        }
        dioW = seconds(start);
        start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            road.area.set(road.k, key('C', i));
            road.makeKey();
            if (dioRead(0) != 24) abort();
        }
        dioR = seconds(start);
        // The same images straight into the engine, on the same file.
        const int h = ziopen(file.c_str(), ZI_OPEN_SHARED);
        if (h < 0) abort();
        std::vector<unsigned char> image = fullRoadImage();
        start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            memcpy(image.data(), key('D', i).data(), 10);
            if (ziwrite(h, image.data(), int(image.size()), ZI_WRITE) != 0) abort();
        }
        ziW = seconds(start);
        char buffer[256];
        start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            memcpy(buffer, key('D', i).data(), 10);
            if (ziread(h, buffer, sizeof buffer, ZI_EQUAL) != 24) abort();
        }
        ziR = seconds(start);
        ziclose(h);
    }
    ziShutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    printf("%zu records of the full-road layout (24 bytes), written and read by key\n", count);
    printf("  ziwrite            %8.3f s\n", ziW);
    printf("  dioWrite           %8.3f s   ratio to ziwrite %.2f\n", dioW, dioW / ziW);
    printf("  ziread             %8.3f s\n", ziR);
    printf("  dioRead            %8.3f s   ratio to ziread  %.2f\n", dioR, dioR / ziR);
    return 0;
}
