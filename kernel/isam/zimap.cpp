// The read-only maps of the open files and the bus-error handler that keeps a truncated file from
// ending the process.
#include "kernel/isam/zimap.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "kernel/isam/zilock.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Disk files are catalog entries, MAXFILES of them; with at least 5 buffers a file and at most
// 32,767 buffers there are fewer than 6,554.
constexpr int kMaps = 8192;
constexpr size_t kPagesMapped = 65536;

// One file's map. `faults` counts the faults the handler took in it; a map with any is not read
// again (in-flight reads see the count move and throw their copies away) until the descriptor
// closes and a later open maps the file afresh.
struct FileMap {
    std::atomic<uint8_t*> base{nullptr};
    std::atomic<size_t> length{0};
    std::atomic<uint32_t> faults{0};
    std::atomic<bool> refused{false};  // mapping failed for this open (traced once)
};
FileMap maps[kMaps];
std::atomic<int> mapsUsed{0};  // one past the highest disk file ever mapped
size_t osPage = 4096;
struct sigaction previous {};
std::mutex installMutex;
thread_local uint64_t copies = 0;
std::atomic<uint64_t> faultsTaken{0};

// A fault that is not ours goes to the handler that was there before; with none, the signal's
// default action ends the process when the access is made again on return.
void passOn(int sig, siginfo_t* info, void* context) {
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) return previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        return previous.sa_handler(sig);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

void onBusFault(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    const int used = info->si_code > 0 ? mapsUsed.load(std::memory_order_acquire) : 0;
    for (int i = 0; i < used; ++i) {
        FileMap& m = maps[i];
        const uintptr_t base = reinterpret_cast<uintptr_t>(m.base.load(std::memory_order_acquire));
        if (base == 0 || at < base || at - base >= m.length.load(std::memory_order_acquire)) continue;
        // Counted before the page changes: whoever copies the zeros finds the count moved.
        m.faults.fetch_add(1, std::memory_order_seq_cst);
        faultsTaken.fetch_add(1, std::memory_order_relaxed);
        const uintptr_t page = at & ~(uintptr_t{osPage} - 1);
        // The system call itself, not a wrapper a sanitizer may have put around it.
        const long done = syscall(SYS_mmap, page, osPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved;
        if (done != -1) return;
        break;
    }
    errno = saved;
    passOn(sig, info, context);
}

// Puts the handler in front of whatever handles SIGBUS now (again, when a later installer, such
// as the crash handler, put its own in front of it since).
void guardFaults() {
    std::lock_guard<std::mutex> guard(installMutex);
    struct sigaction now {};
    if (sigaction(SIGBUS, nullptr, &now) != 0) return;
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == onBusFault) return;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) osPage = static_cast<size_t>(page);
    previous = now;  // ours is not installed, so no fault reads it meanwhile
    struct sigaction ours {};
    ours.sa_sigaction = onBusFault;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGBUS, &ours, nullptr);
}

struct Making {
    FileMap* map;
    size_t length;
    int error;
};

// Under the disk file's lock, with its descriptor.
void makeLocked(int fd, void* arg) {
    auto* a = static_cast<Making*>(arg);
    FileMap& m = *a->map;
    if (m.base.load(std::memory_order_acquire) || m.refused.load(std::memory_order_acquire)) return;
    void* p = mmap(nullptr, a->length, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        a->error = errno;
        m.refused.store(true, std::memory_order_release);
        return;
    }
    m.faults.store(0, std::memory_order_relaxed);
    m.length.store(a->length, std::memory_order_release);
    m.base.store(static_cast<uint8_t*>(p), std::memory_order_release);
}

bool makeMap(const ZICATALOG* file) {
    const int n = file->diskFile;
    if (file->pageSize < 512 || file->pageSize > 32256) return false;
    guardFaults();
    for (int used = mapsUsed.load(); used <= n && !mapsUsed.compare_exchange_weak(used, n + 1);) {}
    Making a{&maps[n], kPagesMapped * file->pageSize, 0};
    if (!ziDiskHeld(n, makeLocked, &a)) return false;
    if (a.error != 0)
        trace(ZI_TRACE, "%s%s is not mapped (%s): its pages outside the page pool are read from the disk",
              ziFileIdDirectory(file->fileId) ? ziFileIdDirectory(file->fileId) : "",
              ziFileIdName(file->fileId) ? ziFileIdName(file->fileId) : "?", strerror(a.error));
    return maps[n].base.load(std::memory_order_acquire) != nullptr;
}

}  // namespace

bool ziMapPage(const ZICATALOG* file, int pageNo, ZIMAPPAGE& out) {
    const int n = file->diskFile;
    if (n < 0 || n >= kMaps || pageNo < 0) return false;
    FileMap& m = maps[n];
    uint8_t* base = m.base.load(std::memory_order_acquire);
    if (!base) {
        if (m.refused.load(std::memory_order_acquire) || !makeMap(file)) return false;
        base = m.base.load(std::memory_order_acquire);
    }
    const uint32_t faults = m.faults.load(std::memory_order_seq_cst);
    if (faults != 0) return false;
    const int64_t end = (int64_t{pageNo} + 1) * file->pageSize;
    if (end > __atomic_load_n(&file->fileSize, __ATOMIC_ACQUIRE) ||
        end > static_cast<int64_t>(m.length.load(std::memory_order_acquire)))
        return false;
    out.bytes = base + int64_t{pageNo} * file->pageSize;
    out.disk = n;
    out.faults = faults;
    return true;
}

bool ziMapStill(const ZIMAPPAGE& page) {
    // The copy's loads come before the count is looked at again.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return maps[page.disk].faults.load(std::memory_order_seq_cst) == page.faults;
}

void ziMapDrop(int n) {
    if (n < 0 || n >= kMaps) return;
    FileMap& m = maps[n];
    uint8_t* base = m.base.exchange(nullptr, std::memory_order_acq_rel);
    if (base) munmap(base, m.length.load(std::memory_order_acquire));
    m.length.store(0, std::memory_order_release);
    m.faults.store(0, std::memory_order_release);
    m.refused.store(false, std::memory_order_release);
}

uint64_t ziMapCopies() { return copies; }
void ziMapCounted() { ++copies; }
uint64_t ziMapFaults() { return faultsTaken.load(std::memory_order_relaxed); }
