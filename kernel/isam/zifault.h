// Fault points: named places in the engine where a test can end or stop the process, to prove
// that the engine's shared state survives a holder that dies or freezes there.
//
//   ZI_FAULT_POINT("change-before-mark");
//
// A point is compiled in unless the build turns KALVO_FAULT_POINTS off; unarmed it costs one
// test of a flag. The environment variable KALVO_FAULT=<name>:<n>:<action> arms one point, read
// once when the engine starts (ziFaultArmFromEnvironment): at the n-th pass of that point (n from
// 1, counted over all threads of the process) the process
//   kill   raises SIGKILL,
//   abort  aborts with core dumps off (RLIMIT_CORE 0),
//   stop   raises SIGSTOP (and goes on after SIGCONT).
// Before acting it writes "KALVO_FAULT <name> <n> <action>" to stderr and calls the hook set by
// ziFaultSetHook, so that a harness can tell an announced stop from a hang.
//
// The points: change-before-mark, change-after-first-write, free-chain-update,
// catalog-entry-locked, heap-locked, page-held-shared, bucket-locked, record-lock-held,
// config-lock-held, deferred-dirty.
#pragma once

#include <atomic>

#ifndef KALVO_FAULT_POINTS
#define KALVO_FAULT_POINTS 1
#endif

enum class ZiFaultAction { none, kill, abort, stop };

// True while a point is armed; the one flag an unarmed point tests.
extern std::atomic<bool> ziFaultArmed;

// Arms the point KALVO_FAULT names (a malformed value arms nothing and says so on stderr). Only
// the first call reads the environment. Safe to call from several threads.
void ziFaultArmFromEnvironment();
// Arms `name` directly (tests); an empty name or ZiFaultAction::none disarms.
void ziFaultArm(const char* name, long pass, ZiFaultAction action);
// Parses "<name>:<n>:<action>". False for a malformed text.
bool ziFaultParse(const char* text, char* name, size_t nameSize, long& pass, ZiFaultAction& action);
// Called just before the action with the point's name and the action (the harness's watchdog
// marks an announced stop with it). Not async-signal-safe work only: it runs on the engine's
// thread, which may hold engine locks.
void ziFaultSetHook(void (*hook)(const char* name, ZiFaultAction action));
// Counts a pass of `name` and acts when it is the armed point's n-th pass.
void ziFaultPass(const char* name);

#if KALVO_FAULT_POINTS
#define ZI_FAULT_POINT(name)                                                        \
    do {                                                                            \
        if (__builtin_expect(ziFaultArmed.load(std::memory_order_relaxed), 0))      \
            ziFaultPass(name);                                                      \
    } while (0)
#else
#define ZI_FAULT_POINT(name) \
    do {                     \
    } while (0)
#endif
