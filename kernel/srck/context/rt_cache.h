// Two facilities every session of the process shares, each call under one process-wide lock:
//
// The run-time table cache (oraTableCache): the names of the Oracle tables whose result sets the
// SQL access layer may cache. The system option "Cache Oracle table result sets" adds names, the
// file-table loader asks for each Oracle file whether its table is one, and any session's end
// empties the set (for all sessions). Trailing blanks are not part of a name, so the option's
// blank-padded 32 characters and the FCB's name find each other. Answers are yes or no, never a
// reference into the set.
//
// The cache metrics (rtCacheMetrics): six counters per kind of run-time record cache, all 0 at
// process start. No record cache exists: repository and message records are always read from
// their files, so every counter stays 0 unless a cache counts into it (rtCacheCountLookup,
// rtCacheCountClear). The "cache.mode.*" and "cache.size.*" keys are registered and unread.
//   | kind | name     | records                          |
//   |------|----------|----------------------------------|
//   | 0    | FUNCTION | FUNCTDEF records                 |
//   | 1    | SECURITY | SECURITY records                 |
//   | 2    | VARDEF   | VARDEF records                   |
//   | 3    | GENFILE  | generated-specification records  |
//   | 4    | MSGF     | message-file records             |
// Trace lines go to area 24 (run-time caches) of the calling thread.
#pragma once

#include <stdint.h>

// ---- the Oracle table-name set --------------------------------------------------------------
// `length` -1: the name is NUL-terminated; otherwise at most `length` bytes of it (up to a NUL).
// True when the name is in the set.
bool oraTableCacheFind(const char* name, int length = -1);
// Adds the name (one entry however often it is added): 1 when it is in the set afterwards, else
// 0 (an empty name, or no memory).
int oraTableCacheAdd(const char* name, int length = -1);
// Empties the set; when it held names, traces "ORA Table cache  : cleared" at level 2.
void oraTableCacheClear();

// ---- cache metrics --------------------------------------------------------------------------
inline constexpr int kRtCacheKinds = 5;
enum RtCacheKind : int {
    RTC_FUNCTION = 0,
    RTC_SECURITY = 1,
    RTC_VARDEF = 2,
    RTC_GENFILE = 3,
    RTC_MSGF = 4,
};

struct RtCacheMetrics {
    uint64_t totalHits = 0;  // lookups that found a record, since process start
    uint64_t totalLookups = 0;
    uint64_t totalClears = 0;  // times the cache was emptied
    uint64_t currentHits = 0;  // the same since the last reset of the current counters
    uint64_t currentLookups = 0;
    uint64_t currentClears = 0;
};

// Copies the six counters of `kind` into *out: true; false (nothing copied) for a kind outside
// 0 to 4 or a null out, and the caller reports zeros.
bool getRuntimeCacheMetrics(int kind, RtCacheMetrics* out);
// Traces "zeroRuntimeCacheMetrics : zero <NAME> cache metrics" (level 4), then resets the
// kind's current counters through its clear operation. A kind outside 0 to 4 does nothing.
void zeroRuntimeCacheMetrics(int kind);
// Reset the three current counters of their kind together, after their trace line (level 4;
// clearGenCacheMetrics level 2).
void clearFunctdefCacheMetrics();
void clearSecurityCacheMetrics();
void clearVardefCacheMetrics();
void clearGenCacheMetrics();
void clearMsgfCacheMetrics();

// What a record cache counts: a lookup (and, when `hit`, a hit), or an emptying; into the total
// and the current counters. A kind outside 0 to 4 is ignored.
void rtCacheCountLookup(int kind, bool hit);
void rtCacheCountClear(int kind);
