// zistress: several processes of several threads on shared ".zan" files through the engine's
// calls, with a journal per thread, a watchdog and a check of every file at the end.
//
// Keys (10 bytes): byte 0 the owning range r (one per worker thread), bytes 1..4 a big-endian
// number, bytes 5..9 zero for the range owner's records and "FRAME" for the frame records, which
// are written before the run (every FRAME_STEP-th number of every range) and never changed.
// A record of length n holds its key, one version byte and n - 11 bytes that follow from key
// and version (recordBytes), so any reader can tell a valid record from a damaged one.
//
// Journal line (one write(2) each): "I <file> <W|D> <key hex> <length> <version>" before a
// change, the same line with "A" after ziwrite or zidelet answered 0.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>

namespace zistress {

constexpr int KEY = 10;
constexpr int MAX_RECORD = 250;
constexpr int MIN_RECORD = 12;
constexpr int MAX_SLOTS = 64;    // worker threads of a run, newcomers included
constexpr uint32_t OWN_SPAN = 400;     // random changes pick numbers below this
constexpr uint32_t PACK_BASE = 100000; // append-packing writes count up from here
constexpr uint32_t FRAME_STEP = 50;
constexpr uint32_t FRAME_SPAN = 2000;  // frame numbers below this

using Key = std::string;  // KEY bytes

Key ownerKey(int range, uint32_t n);
Key frameKey(int range, uint32_t n);
bool isFrameKey(const Key& k);
bool isOwnerKey(const Key& k);
std::string recordBytes(const Key& key, int length, int version);
// True when `rec` is a record recordBytes could have made (any version).
bool validRecord(const std::string& rec);
std::string hex(const std::string& bytes);
std::string unhex(const std::string& text);

// One watchdog slot per worker thread, in a shared anonymous mapping.
struct Slot {
    std::atomic<uint64_t> progress;
    std::atomic<int> state;  // SLOT_*
    std::atomic<int> pid;
    char lastOp[48];
};
enum { SLOT_UNUSED = 0, SLOT_RUNNING, SLOT_DONE, SLOT_FAILED, SLOT_STOPPED };

struct Shared {
    std::atomic<int> stopAll;
    Slot slots[MAX_SLOTS];
};

struct Options {
    std::string dir;
    int procs = 2, threads = 2, files = 2, seconds = 5;
    uint64_t seed = 1;
    int writeThread = 0;
    std::string fault;        // armed in the victim (process 0)
    bool victimAlone = false; // the victim runs alone; a newcomer follows its death
    bool lossy = false;       // deferred mode with a kill: report the files, assert nothing
    int newcomerSeconds = 3;
    int victimThreads = 0;    // threads of process 0 (0: --threads)
    bool scans = true;        // runs of next and previous, greater and less reads
};

// Runs worker process `proc` (threads slots proc*threads ..), returns its exit status.
int runWorker(const Options& o, Shared* shared, int proc, int firstSlot, int threads, int seconds, bool serving);
// The model of one range from the journals: key -> record, and keys whose last change is in doubt.
struct Expected {
    std::map<Key, std::string> records;
    std::map<Key, std::pair<std::string, std::string>> doubtful;  // key -> (before, after); "" = absent
};
Expected expectedFromJournals(const std::string& dir, int file);

}  // namespace zistress
