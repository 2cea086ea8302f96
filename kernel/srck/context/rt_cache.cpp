// The process's Oracle table-name set and the run-time cache counters, under one lock.
#include "kernel/srck/context/rt_cache.h"

#include <string.h>

#include <mutex>
#include <new>
#include <set>
#include <string>

#include "kernel/traceutil/traceutil.h"

namespace {

// Packs the trace area and the level into one number, with the level in the low four bits. A level
// must therefore stay within 0 to 15, or it would run into the next area.
constexpr int kCache(int level) { return TR_AREA_RUNTIMECACHE * 16 + level; }

// Guards both the table set and the counters. It is not recursive, so code holding it must not
// call a function here that locks it again.
std::mutex gLock;
std::set<std::string>* gTables = nullptr;  // made on first use, kept to the process's end
RtCacheMetrics gMetrics[kRtCacheKinds];

// The caller must hold gLock, because the test and the creation are separate steps.
std::set<std::string>& tables() {
    if (!gTables) gTables = new std::set<std::string>;
    return *gTables;
}

// The name without trailing blanks.
std::string tableName(const char* name, int length) {
    if (!name) return {};
    // A negative length means a null-terminated name. Otherwise the length is only an upper limit,
    // so "EMP  " with length 5 gives "EMP".
    size_t n = length < 0 ? strlen(name) : strnlen(name, size_t(length));
    while (n > 0 && name[n - 1] == ' ') --n;
    return std::string(name, n);
}

bool validKind(int kind) { return kind >= 0 && kind < kRtCacheKinds; }

// Zeroes the current counters and leaves the totals running. The kind is used as an index
// unchecked, so it must be valid.
void resetCurrent(int kind) {
    std::lock_guard<std::mutex> guard(gLock);
    RtCacheMetrics& m = gMetrics[kind];
    m.currentHits = m.currentLookups = m.currentClears = 0;
}

}  // namespace

// An all-blank name trims to an empty key, which is never stored, so the answer is false.
bool oraTableCacheFind(const char* name, int length) {
    const std::string key = tableName(name, length);
    std::lock_guard<std::mutex> guard(gLock);
    return gTables && gTables->count(key) != 0;
}

// Returns 1 when the name is in the set afterwards, duplicates included, and 0 for an empty name
// or when memory runs out.
int oraTableCacheAdd(const char* name, int length) {
    const std::string key = tableName(name, length);
    if (key.empty()) return 0;
    std::lock_guard<std::mutex> guard(gLock);
    try {
        tables().insert(key);
    } catch (const std::bad_alloc&) {
        return gTables && gTables->count(key) ? 1 : 0;
    }
    return 1;
}

void oraTableCacheClear() {
    // Remembered so that the trace is written after the lock is released, and only if something
    // was removed.
    bool held;
    {
        std::lock_guard<std::mutex> guard(gLock);
        held = gTables && !gTables->empty();
        if (held) gTables->clear();
    }
    if (held) trace(kCache(2), "ORA Table cache  : cleared\n");
}

bool getRuntimeCacheMetrics(int kind, RtCacheMetrics* out) {
    if (!validKind(kind) || !out) return false;
    std::lock_guard<std::mutex> guard(gLock);
    *out = gMetrics[kind];
    return true;
}

void zeroRuntimeCacheMetrics(int kind) {
    // Both arrays are indexed by kind, so their order must match the RTC_ constants.
    static const char* const kNames[kRtCacheKinds] = {"FUNCTION", "SECURITY", "VARDEF", "GENFILE",
                                                      "MSGF"};
    static void (*const kClears[kRtCacheKinds])() = {
        clearFunctdefCacheMetrics, clearSecurityCacheMetrics, clearVardefCacheMetrics,
        clearGenCacheMetrics, clearMsgfCacheMetrics};
    if (!validKind(kind)) return;
    trace(kCache(4), "zeroRuntimeCacheMetrics : zero %s cache metrics\n", kNames[kind]);
    kClears[kind]();
}

void clearFunctdefCacheMetrics() {
    trace(kCache(4), "clearFunctdefCacheMetrics : clear FUNCTION cache current metrics\n");
    resetCurrent(RTC_FUNCTION);
}

void clearSecurityCacheMetrics() {
    trace(kCache(4), "clearSecurityCacheMetrics : clear SECURITY cache current metrics\n");
    resetCurrent(RTC_SECURITY);
}

void clearVardefCacheMetrics() {
    trace(kCache(4), "clearVardefCacheMetrics : clear VARDEF cache current metrics\n");
    resetCurrent(RTC_VARDEF);
}

void clearGenCacheMetrics() {
    trace(kCache(2), "clearGenCacheMetrics : clear GEN cache current access metrics\n");
    resetCurrent(RTC_GENFILE);
}

void clearMsgfCacheMetrics() {
    trace(kCache(4), "clearMsgfCacheMetrics : clear MSGF cache current metrics\n");
    resetCurrent(RTC_MSGF);
}

// A hit also counts as a lookup: three calls with one hit add 3 lookups and 1 hit.
void rtCacheCountLookup(int kind, bool hit) {
    if (!validKind(kind)) return;
    std::lock_guard<std::mutex> guard(gLock);
    RtCacheMetrics& m = gMetrics[kind];
    ++m.totalLookups;
    ++m.currentLookups;
    if (hit) {
        ++m.totalHits;
        ++m.currentHits;
    }
}

void rtCacheCountClear(int kind) {
    if (!validKind(kind)) return;
    std::lock_guard<std::mutex> guard(gLock);
    ++gMetrics[kind].totalClears;
    ++gMetrics[kind].currentClears;
}
