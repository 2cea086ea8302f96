// Named shared memory, cross-process locks and thread identity for the engines that share state
// between the processes of one user (or of one configured instance).
//
// Names. A segment called <name> lives at "/kalvo.<uid>.<ns>.<name>" in the POSIX shared-memory
// namespace; <ns> is KALVO_INSTANCE when set, else a short hash of the canonical runtime
// directory, so that every runtime directory (every test) has its own set. Lock files live in
// "<run>/isam-<ns>/". Everything is created 0600 with O_EXCL, every descriptor O_CLOEXEC, so a
// spawned command holds no lock of ours.
//
// Lifetime. Every attached process holds a shared lock on the "presence" file. A starter, under
// its configuration lock, asks joinPresence(): when it got the lock exclusively nobody else is
// alive, so it rebuilds every segment (fresh = true) and the lock is downgraded to shared.
//
// Locks. Robust, process-shared mutexes (a holder that died counts as acquired by the next
// taker); waits on 32-bit futex words, never on process-shared condition variables (a waiter
// killed inside a condition wait can leave it blocking the next broadcast for ever).
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace platform::shm {

// ---- names -------------------------------------------------------------------------------
// The namespace part of every name ("" when the runtime directory is unavailable).
std::string namespaceId();
// "/kalvo.<uid>.<ns>.<name>".
std::string segmentPath(const std::string& name);
// "<run>/isam-<ns>", created 0700 when missing; "" on failure.
std::string lockDir();

// ---- segments ----------------------------------------------------------------------------
struct Segment {
    std::string name;      // the short name the caller gave
    void* base = nullptr;  // mapping of the whole segment, nullptr when not mapped
    size_t size = 0;
};

// Maps the existing segment `name` whole. Returns 0, or the errno (ENOENT when it does not
// exist). On success seg holds the mapping; the caller unmaps it with unmapSegment.
int openSegment(const std::string& name, Segment& seg);
// Creates `name` (O_EXCL, 0600) with `size` bytes of zeros and maps it. Returns 0 or the errno
// (EEXIST when it exists already).
int createSegment(const std::string& name, size_t size, Segment& seg);
// Unmaps (errors ignored); seg is empty afterwards.
void unmapSegment(Segment& seg);
// Removes the name; the memory lives on while mappings exist. Returns 0 or the errno.
int removeSegment(const std::string& name);

// ---- presence ----------------------------------------------------------------------------
// Joins the set of attached processes (once per process; later calls answer false and do
// nothing). Call it under the configuration lock. Returns 0 and sets `alone` when this process
// held the presence lock exclusively for a moment (nobody else alive: rebuild everything), or
// the errno.
int joinPresence(bool& alone);
// True when this process holds its presence lock.
bool inPresence();
// When no other process is attached (an exclusive lock can be had at once): removes the given
// segments and answers true. The presence lock is released in both cases.
bool leavePresence(const std::string* segmentNames, int count);

// ---- file locks --------------------------------------------------------------------------
// Opens "<lockDir>/<fileName>" afresh and takes a blocking exclusive OFD lock on it, so threads
// of one process exclude each other too. Returns the descriptor (>= 0) or -errno. Closing the
// descriptor releases the lock.
int lockFileExclusive(const std::string& fileName);

// Takes a non-blocking OFD lock on a whole open file: shared or exclusive. 0 or the errno
// (EAGAIN when another description holds a conflicting lock).
int lockOpenFile(int fd, bool exclusive);

// ---- robust mutexes ----------------------------------------------------------------------
// Initialises a process-shared robust mutex (recursive when asked). 0 or the errno.
int initMutex(pthread_mutex_t* m, bool recursive);

enum class Lock { Acquired, OwnerDied, Busy, Failed };
// Takes the mutex; without wait a busy mutex answers Busy. A mutex whose holder died is made
// consistent and answers OwnerDied (it is held by the caller then).
Lock lockMutex(pthread_mutex_t* m, bool wait);
void unlockMutex(pthread_mutex_t* m);

// ---- futex words -------------------------------------------------------------------------
// Sleeps while *word == expected, at most timeoutMs (negative: no limit). Returns at once when the
// word differs. Spurious returns happen; callers check their state again.
void futexWait(uint32_t* word, uint32_t expected, int timeoutMs);
// Bumps the word and wakes every waiter.
void futexWakeAll(uint32_t* word);

// ---- threads and processes ---------------------------------------------------------------
struct ThreadTag {
    int32_t tid = 0;          // gettid()
    uint32_t pad = 0;
    uint64_t startTime = 0;   // field 22 of /proc/<tid>/stat
};
// The calling thread's tag (read once per thread).
const ThreadTag& selfTag();
inline int32_t selfTid() { return selfTag().tid; }
// True when the thread exists, has that start time and is neither a zombie nor dead.
// A tag with start time 0 is checked by existence only.
bool threadAlive(int32_t tid, uint64_t startTime);
// Inode of this process's pid namespace (0 when unknown).
uint64_t pidNamespace();

}  // namespace platform::shm
