// The file-system interface over real files, each against its peer in one run:
//   - ZAN-ISAM: records (16-byte keys, 100-byte records) read in key order with FS_NEXT through
//     fs_serve against ziread mode 1 on the same file: the FSI's cost per read as a ratio;
//   - C-Library: lines of 80 characters read with FS_NEXT against fgets, in lines per second.
// Usage: build/bin/bench_fsi_files [records] [text megabytes]. Works in a temporary directory of
// its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kernel/fsi/fsi.h"
#include "kernel/isam/ziengine.h"

namespace {

// The width is repeated by hand in the "%016zu" format of makeIsamFile, so change both together.
constexpr int kKey = 16;
constexpr int kRecord = 100;
// Excludes the newline: a line takes 81 bytes in the file.
constexpr int kLine = 80;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Writes the records in ascending key order, with the key in the first 16 bytes of the record. A
// failure aborts, since a partial file would spoil both readings.
void makeIsamFile(const std::string& file, size_t count) {
    const int h = zicreat(file.c_str(), 0600, kKey, kRecord);
    if (h < 0) abort();
    char record[kRecord];
    memset(record, 'd', sizeof record);
    for (size_t i = 0; i < count; ++i) {
        char key[32];
        // Zero padding makes byte order equal numeric order: 42 becomes "0000000000000042". The
        // terminating null stays in this buffer, because only kKey bytes are copied into the
        // record.
        snprintf(key, sizeof key, "%016zu", i);
        memcpy(record, key, kKey);
        if (ziwrite(h, record, kRecord, ZI_WRITE) != 0) abort();
    }
    ziclose(h);
}

// Times only the read loop; attach and detach fall outside the clock. The name goes to fs_attach
// as a pointer plus a 16-bit length, so it must stay under 65,536 bytes.
double isamViaServe(const std::string& file, size_t count) {
    FSIREQ r{const_cast<char*>(file.data()), "ZAN-ISAM", nullptr, nullptr};
    FSIFILEINFO info{};
    FSIKEYDESC kd{};
    // Describes the key as a single part of 16 bytes, matching the key length given to zicreat;
    // the other fields stay zero.
    kd.partCount = 1;
    kd.parts[0].length = kKey;
    FSIKEYDESC* kdp = &kd;
    uint16_t h = 0;
    if (fs_attach(FS_RDACCESS, static_cast<uint16_t>(file.size()), &r, &h, &info, &kdp)) abort();
    char key[kKey] = {};
    char buffer[256];
    FSIREQ rd{buffer, "ZAN-ISAM", key, nullptr};
    uint16_t size = sizeof buffer, length = 0;
    size_t n = 0;
    const auto start = Clock::now();
    // FS_GE serves the first read only, then FS_NEXT walks on. A nonzero status ends the loop
    // whether it means end of file or an error, so the count check below is what catches an early
    // stop.
    for (uint16_t mode = FS_GE; fs_read(h, mode, &rd, &size, &length) == 0; mode = FS_NEXT) {
        benchmark::DoNotOptimize(buffer[0]);
        ++n;
    }
    const double t = seconds(start);
    if (n != count) abort();
    fs_detach(h);
    return t;
}

// The baseline for isamViaServe: the same loop shape and buffer size, so the difference between
// the two times is the cost of the interface.
double isamDirect(const std::string& file, size_t count) {
    const int h = ziopen(file.c_str(), ZI_OPEN_SHARED);
    if (h < 0) abort();
    char buffer[256] = {};
    size_t n = 0;
    const auto start = Clock::now();
    // Here a negative result ends the loop, unlike fs_read, where anything but zero does.
    for (int mode = ZI_GREATER_EQUAL; ziread(h, buffer, sizeof buffer, mode) >= 0; mode = ZI_NEXT) {
        benchmark::DoNotOptimize(buffer[0]);
        ++n;
    }
    const double t = seconds(start);
    if (n != count) abort();
    ziclose(h);
    return t;
}

// Returns the number of lines written, which both text readers must match.
size_t makeTextFile(const std::string& file, size_t megabytes) {
    FILE* out = fopen(file.c_str(), "w");
    if (!out) abort();
    std::string line(kLine, 'x');
    line += '\n';
    // Megabytes are decimal and the division rounds down: 100 gives 100,000,000 / 81 = 1,234,567
    // lines.
    const size_t lines = megabytes * 1000000 / line.size();
    for (size_t i = 0; i < lines; ++i) fwrite(line.data(), 1, line.size(), out);
    // Flushes the buffered tail; without it the readers could miss the last lines.
    fclose(out);
    return lines;
}

double textViaServe(const std::string& file, size_t lines) {
    FSIREQ r{const_cast<char*>(file.data()), "C-Library", nullptr, nullptr};
    FSIFILEINFO info{};
    // Set before the attach, which receives this structure; no key descriptor is passed for text.
    info.fileType = FS_TEXTSEQ;
    uint16_t h = 0;
    if (fs_attach(1, static_cast<uint16_t>(file.size()), &r, &h, &info, nullptr)) abort();
    char buffer[256];
    FSIREQ rd{buffer, "C-Library", nullptr, nullptr};
    uint16_t size = sizeof buffer, length = 0;
    size_t n = 0;
    const auto start = Clock::now();
    while (fs_read(h, FS_NEXT, &rd, &size, &length) == 0) ++n;
    const double t = seconds(start);
    if (n != lines) abort();
    fs_detach(h);
    return t;
}

// The 256-byte buffer holds a whole line with its newline and null, so one fgets call counts as
// one line. Lines of 256 bytes or more with their newline would be split and fail the count check.
double textViaFgets(const std::string& file, size_t lines) {
    FILE* in = fopen(file.c_str(), "r");
    if (!in) abort();
    char buffer[256];
    size_t n = 0;
    const auto start = Clock::now();
    while (fgets(buffer, sizeof buffer, in)) ++n;
    const double t = seconds(start);
    fclose(in);
    if (n != lines) abort();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    const size_t megabytes = argc > 2 ? strtoul(argv[2], nullptr, 10) : 100;
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/bench_fsi_files.XXXXXX";
    if (!mkdtemp(dir)) abort();
    // An engine namespace of this run's own, set before any thread starts.
    setenv("KALVO_STATE_DIR", dir, 1);
    setenv("KALVO_RUN_DIR", dir, 1);
    const std::string isam = std::string(dir) + "/bench.zan";
    const std::string text = std::string(dir) + "/bench.txt";

    // The session is opened before the setup calls, and both interfaces are set up before any
    // attach.
    fsSessionStart();
    FSIREQ setup{nullptr, "ZAN-ISAM", nullptr, nullptr};
    if (fs_setup(0, &setup)) abort();
    FSIREQ setupText{nullptr, "C-Library", nullptr, nullptr};
    if (fs_setup(0, &setupText)) abort();
    makeIsamFile(isam, count);
    const double direct = isamDirect(isam, count);
    const double serve = isamViaServe(isam, count);
    const size_t lines = makeTextFile(text, megabytes);
    const double fgetsTime = textViaFgets(text, lines);
    const double clib = textViaServe(text, lines);
    // Shut down in this order before the files are removed: the interface, the session, then the
    // engine underneath.
    fs_quit();
    fsSessionEnd();
    ziShutdown();
    unlink(isam.c_str());
    unlink(text.c_str());
    // rmdir removes only an empty directory, so both files are unlinked first.
    rmdir(dir);

    printf("%zu ISAM records read in key order\n", count);
    printf("  ziread mode 1      %8.3f s\n", direct);
    // The ratio divides times, so 1.5 s against 1.0 s prints 1.50 and a higher figure means a
    // slower interface.
    printf("  fs_serve ZAN-ISAM  %8.3f s   ratio to ziread %.2f\n", serve, serve / direct);
    printf("%zu text lines of %d characters\n", lines, kLine);
    printf("  fgets              %8.3f s   %12.0f lines/s\n", fgetsTime, lines / fgetsTime);
    // This ratio also divides times, not the lines per second printed beside it, so above 1 means
    // slower than fgets.
    printf("  fs_serve C-Library %8.3f s   %12.0f lines/s   ratio to fgets %.2f\n", clib,
           lines / clib, clib / fgetsTime);
    return 0;
}
