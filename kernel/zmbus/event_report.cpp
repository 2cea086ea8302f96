// The kernel's event reporter: a per-thread threshold in front of platform/eventlog.
#include <stdarg.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kernel/zmbus/zmbus.h"
#include "platform/eventlog/eventlog.h"

namespace {

// A level passes while it is not above the threshold, so a higher number means a less important
// event.
constexpr int kInitialThreshold = 2;
constexpr int kMaxInserts = 10;

int* state() { return static_cast<int*>(thGetThreadLocal(TH_SLOT_EVENT)); }

}  // namespace

platform::eventlog::Type evtType(int level) {
    using platform::eventlog::Type;
    switch (level) {
        case EVT_ERROR: return Type::Error;
        case EVT_WARNING: return Type::Warning;
        case EVT_SUCCESS: return Type::Success;
        // A level outside the three cases above is logged as information, not rejected.
        default: return Type::Information;
    }
}

void evtInit() {
    // An existing record is kept, so calling this again never resets a threshold the thread has
    // set.
    if (state()) return;
    int* threshold = static_cast<int*>(malloc(sizeof(int)));
    if (!threshold) return;
    *threshold = kInitialThreshold;
    // The slot takes the block over only when the store succeeds; otherwise it is freed here and
    // the thread stays without a record.
    if (!thSetThreadLocals(TH_SLOT_EVENT, threshold)) free(threshold);
}

int evtThreshold() {
    const int* threshold = state();
    return threshold ? *threshold : 0;
}

int evtSetThreshold(int threshold) {
    evtInit();
    int* current = state();
    if (!current) return 0;
    const int previous = *current;
    *current = threshold;
    return previous;
}

void evtReport(int level, uint32_t eventId, int insertCount, ...) {
    if (!state()) evtInit();
    // The threshold can only drop an event when a record exists: if evtInit could not make one,
    // the event is still reported.
    if (const int* threshold = state(); threshold && *threshold < level) return;
    // The cap comes before the loop, so surplus arguments are never fetched; a negative count
    // fetches none.
    if (insertCount > kMaxInserts) insertCount = kMaxInserts;
    std::vector<std::string> inserts;
    va_list args;
    va_start(args, insertCount);
    for (int i = 0; i < insertCount; ++i) {
        const char* text = va_arg(args, const char*);
        // A null insert becomes an empty one, so the inserts after it keep their positions.
        inserts.emplace_back(text ? text : "");
    }
    va_end(args);
    try {
        platform::eventlog::report(kEventSource, evtType(level), eventId, inserts);
    } catch (...) {
        // The reporter never fails its caller.
    }
}

int evtPrepareCrashReport() { return platform::eventlog::prepareSignalReport(kEventSource) ? 1 : 0; }

void evtReportCrash(uint32_t eventId, const char* text) {
    const char* inserts[] = {text ? text : ""};
    platform::eventlog::reportFromSignal(platform::eventlog::Type::Error, eventId, inserts, 1);
}
