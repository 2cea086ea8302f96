/*
 * Gives cooperating processes shared segments, file locks, robust mutexes, futex waits and a test
 * for whether a thread still lives. Segment names and the lock directory both depend on
 * namespaceId, so processes meet only when they compute the same namespace. Creating and opening a
 * segment share mapWhole; the file-lock and presence calls share ofdLock. The presence descriptor
 * is process-wide state guarded by presenceMutex: joinPresence sets it and leavePresence clears
 * it.
 */
#include "platform/shm/shm.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/dirs/dirs.h"

namespace platform::shm {

std::string namespaceId() {
    const char* instance = getenv("KALVO_INSTANCE");
    if (instance && *instance) return instance;
    const std::string run = platform::dirs::runDir();
    if (run.empty()) return "";
    char* canonical = realpath(run.c_str(), nullptr);
    const std::string path = canonical ? canonical : run;
    free(canonical);
    uint64_t h = 1469598103934665603ull;  // FNV-1a: short, stable, good enough to part dirs
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // The halves are folded together because unsigned keeps 32 bits: 0x1234567800000001 gives
    // 12345679. Eight digits and the NUL fit in the buffer.
    char text[16];
    snprintf(text, sizeof text, "%08x", static_cast<unsigned>(h ^ (h >> 32)));
    return text;
}

std::string segmentPath(const std::string& name) {
    return "/kalvo." + std::to_string(getuid()) + "." + namespaceId() + "." + name;
}

std::string lockDir() {
    const std::string run = platform::dirs::runDir();
    if (run.empty()) return "";
    const std::string dir = run + "/isam-" + namespaceId();
    if (!platform::dirs::makeDirs(dir, 0700)) return "";
    return dir;
}

static int mapWhole(int fd, Segment& seg, const std::string& name) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    // A new segment has size 0 until its creator's ftruncate, so an opener that comes in between
    // gets EINVAL here. seg is written only after the mapping succeeds.
    if (st.st_size <= 0) return EINVAL;
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                   fd, 0);
    if (p == MAP_FAILED) return errno;
    seg.name = name;
    seg.base = p;
    seg.size = static_cast<size_t>(st.st_size);
    return 0;
}

int openSegment(const std::string& name, Segment& seg) {
    const int fd = shm_open(segmentPath(name).c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const int rc = mapWhole(fd, seg, name);
    close(fd);
    return rc;
}

int createSegment(const std::string& name, size_t size, Segment& seg) {
    if (size == 0) return EINVAL;
    const std::string path = segmentPath(name);
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int rc = 0;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) rc = errno;
    if (rc == 0) rc = mapWhole(fd, seg, name);
    close(fd);
    if (rc != 0) shm_unlink(path.c_str());
    return rc;
}

void unmapSegment(Segment& seg) {
    if (seg.base) munmap(seg.base, seg.size);
    seg.base = nullptr;
    seg.size = 0;
}

int removeSegment(const std::string& name) {
    return shm_unlink(segmentPath(name).c_str()) == 0 ? 0 : errno;
}

// ---- file locks ---------------------------------------------------------------------------

static int ofdLock(int fd, short type, bool wait) {
    struct flock fl;
    // Zeroing sets l_len to 0, which covers the file to its end however it grows, and l_pid to 0,
    // which OFD locks require.
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        return (errno == EACCES) ? EAGAIN : errno;
    }
    return 0;
}

int lockOpenFile(int fd, bool exclusive) { return ofdLock(fd, exclusive ? F_WRLCK : F_RDLCK, false); }

static int openLockFile(const std::string& fileName) {
    const std::string dir = lockDir();
    if (dir.empty()) return -ENOENT;
    // Each call makes an open file description of its own, and OFD locks belong to the
    // description; that is why two threads locking the same name conflict.
    const int fd = open((dir + "/" + fileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd < 0 ? -errno : fd;
}

int lockFileExclusive(const std::string& fileName) {
    const int fd = openLockFile(fileName);
    if (fd < 0) return fd;
    const int rc = ofdLock(fd, F_WRLCK, true);
    if (rc != 0) {
        close(fd);
        return -rc;
    }
    return fd;
}

// ---- presence -----------------------------------------------------------------------------

static std::mutex presenceMutex;
// -1 while not joined. The descriptor stays open as long as the process is attached, because
// closing it gives up the lock.
static int presenceFd = -1;

int joinPresence(bool& alone) {
    std::lock_guard<std::mutex> guard(presenceMutex);
    alone = false;
    if (presenceFd >= 0) return 0;
    const int fd = openLockFile("presence");
    if (fd < 0) return -fd;
    // The first process gets the exclusive lock and sees alone = true. For a second, the first
    // one's shared lock conflicts, the attempt fails without waiting and alone stays false.
    alone = ofdLock(fd, F_WRLCK, false) == 0;
    // Downgrading (or taking the shared lock) cannot conflict: starters are serialised by the
    // configuration lock, and everybody else holds the lock shared.
    const int rc = ofdLock(fd, F_RDLCK, true);
    if (rc != 0) {
        close(fd);
        return rc;
    }
    presenceFd = fd;
    return 0;
}

bool inPresence() {
    std::lock_guard<std::mutex> guard(presenceMutex);
    return presenceFd >= 0;
}

bool leavePresence(const std::string* segmentNames, int count) {
    std::lock_guard<std::mutex> guard(presenceMutex);
    if (presenceFd < 0) return false;
    const bool last = ofdLock(presenceFd, F_WRLCK, false) == 0;
    // Removing comes before closing, while the exclusive lock still holds back anyone waiting in
    // joinPresence. Errors, such as a name that does not exist, are ignored.
    if (last)
        for (int i = 0; i < count; ++i) removeSegment(segmentNames[i]);
    close(presenceFd);
    presenceFd = -1;
    return last;
}

// ---- robust mutexes -----------------------------------------------------------------------

int initMutex(pthread_mutex_t* m, bool recursive) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // For other processes to use the mutex, m must also lie in memory they share; the attribute
    // alone does not provide that.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

Lock lockMutex(pthread_mutex_t* m, bool wait) {
    const int rc = wait ? pthread_mutex_lock(m) : pthread_mutex_trylock(m);
    switch (rc) {
    case 0: return Lock::Acquired;
    // Without pthread_mutex_consistent the next unlock would make the mutex unusable for good. The
    // caller now holds it and must check the data it guards, which the dead holder may have left
    // half changed.
    case EOWNERDEAD: pthread_mutex_consistent(m); return Lock::OwnerDied;
    case EBUSY: return Lock::Busy;
    default: return Lock::Failed;
    }
}

void unlockMutex(pthread_mutex_t* m) { pthread_mutex_unlock(m); }

// ---- futex words --------------------------------------------------------------------------

void futexWait(uint32_t* word, uint32_t expected, int timeoutMs) {
    struct timespec ts;
    struct timespec* timeout = nullptr;
    if (timeoutMs >= 0) {
        ts.tv_sec = timeoutMs / 1000;
        // 1500 ms becomes 1 s and 500000000 ns; a negative timeout leaves the pointer null, which
        // waits without limit.
        ts.tv_nsec = (timeoutMs % 1000) * 1000000L;
        timeout = &ts;
    }
    // The kernel compares the word and goes to sleep in one step, so a bump made after the caller
    // read it is not missed. The plain operation, not the private one, works between processes.
    syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void futexWakeAll(uint32_t* word) {
    // The bump must precede the wake: a waiter that read 4 and is not asleep yet finds 5 and
    // returns at once. Change the awaited state before calling this.
    __atomic_fetch_add(word, 1u, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// ---- threads ------------------------------------------------------------------------------

// Reads state and start time of /proc/<tid>/task/<tid>/stat; false when it cannot be read. The
// thread's own entry: /proc/<tid>/stat would add up the CPU times of every thread of its
// process, a cost that grows with the threads (a server with a thousand sessions).
static bool readThreadStat(int32_t tid, char& state, uint64_t& startTime) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", static_cast<int>(tid),
             static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    const char* p = strrchr(text, ')');  // the command name may hold spaces and parentheses
    if (!p || p[1] != ' ') return false;
    p += 2;
    state = *p;
    // Fields after the name: 3 state ... 22 starttime; we stand on field 3.
    for (int field = 3; field < 22; ++field) {
        p = strchr(p, ' ');
        if (!p) return false;
        ++p;
    }
    startTime = strtoull(p, nullptr, 10);
    return true;
}

const ThreadTag& selfTag() {
    thread_local ThreadTag tag = [] {
        ThreadTag t;
        t.tid = static_cast<int32_t>(syscall(SYS_gettid));
        char state = 0;
        // If this read fails startTime stays 0, and threadAlive then goes by existence alone.
        readThreadStat(t.tid, state, t.startTime);
        return t;
    }();
    return tag;
}

bool threadAlive(int32_t tid, uint64_t startTime) {
    if (tid <= 0) return false;
    char state = 0;
    uint64_t start = 0;
    if (!readThreadStat(tid, state, start)) return false;
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    // Ids are reused, so a thread that now has the id but started at another time is not the one
    // asked about.
    return startTime == 0 || start == startTime;
}

uint64_t pidNamespace() {
    struct stat st;
    if (stat("/proc/self/ns/pid", &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

}  // namespace platform::shm
