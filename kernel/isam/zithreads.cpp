// The page threads of the serving process: the page manager returns idle buffers to the free
// list when woken; the page writer writes deferred pages after eleven changes or a quiet second.
// They wake and stop on process-local eventfds; the start handshake is a separate signal, so a
// running thread never mistakes it for a stop request.
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "kernel/isam/zievent.h"
#include "kernel/isam/zipage.h"
#include "kernel/isam/zishm.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/shm/shm.h"

namespace {

struct PageThread {
    explicit PageThread(int n) : number(n) {}
    int number;
    int wakeFd = -1;
    std::thread thread;
    bool running = false;
};

std::mutex threadsMutex;
PageThread manager(ZI_PAGE_MANAGER);
PageThread writer(ZI_PAGE_WRITER);
int shutdownFd = -1;
void (*writerIdleStep)() = nullptr;
constexpr int kWakesPerFlush = 11;

bool shutdownSet() {
    struct pollfd p = {shutdownFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Waits for a wake (or the stop). Answers the number of wake requests, 0 on time-out.
uint64_t waitWake(int wakeFd, int timeoutMs) {
    struct pollfd p[2] = {{wakeFd, POLLIN, 0}, {shutdownFd, POLLIN, 0}};
    if (poll(p, 2, timeoutMs) <= 0) return 0;
    uint64_t count = 0;
    if ((p[0].revents & POLLIN) && read(wakeFd, &count, sizeof count) != sizeof count) count = 0;
    return count ? count : 1;
}

void managerMain(std::promise<void>* started) {
    ziReportEvent(1, ZIEV_PAGEMGR_STARTED, 0, nullptr);
    started->set_value();
    for (;;) {
        waitWake(manager.wakeFd, -1);
        if (shutdownSet()) break;
        ziPageManagerSweep();
    }
    ziReportEvent(1, ZIEV_PAGEMGR_STOPPED, 0, nullptr);
}

// Writes every file with deferred pages whose disk file this process holds, until a round leaves
// nothing dirty.
void flushDeferred() {
    for (int round = 0; round < 100; ++round) {
        bool dirty = false;
        for (int i = 0; i < ziCatalogCount(); ++i) {
            ZICATALOG* file = ziCatalogEntry(i);
            if (!(ziCatFlags(file) & ZICAT_DIRTY) || !ziDiskIsOpen(file->diskFile)) continue;
            ziCatClear(file, ZICAT_DIRTY);
            // Page 0 goes out with the flush so that the header holds the current free-list
            // head and height.
            ZIBUFFER* page0 = nullptr;
            const int rc = pagebuffOpen(file, 0, ZI_LOCK_EXCLUSIVE, &page0);
            if (rc == 0) {
                __atomic_fetch_or(&page0->state, ZIBUF_DIRTY, __ATOMIC_SEQ_CST);
                pageLockOp(&page0->lock, ZI_LOCK_EXCLUSIVE);
            } else if (rc == ZI_PAGE_ENTRY_BUSY) {
                // An open holds the entry while it checks the header: this file goes next round.
                ziCatSet(file, ZICAT_DIRTY);
                dirty = true;
                continue;
            } else {
                ziReportError(ZIEV_WRITER_PAGE0, -1);
                ziCatSet(file, ZICAT_DIRTY);
            }
            if (ziFlushFile(file, false) != 0) dirty = true;
        }
        if (!dirty) return;
        usleep(1000);
    }
}

void writerMain(std::promise<void>* started) {
    ziReportEvent(1, ZIEV_PAGEWRT_STARTED, 0, nullptr);
    ziPageNoEntryWait(true);
    started->set_value();
    uint64_t wakes = 0;
    while (!shutdownSet()) {
        const uint64_t woken = waitWake(writer.wakeFd, 1000);
        if (shutdownSet()) break;
        wakes += woken;
        if (woken == 0 || wakes >= kWakesPerFlush) {
            flushDeferred();
            if (woken == 0 && writerIdleStep) writerIdleStep();
            wakes = 0;
        }
    }
    flushDeferred();
    ziReportEvent(1, ZIEV_PAGEWRT_STOPPED, 0, nullptr);
}

bool startThread(PageThread& t, void (*body)(std::promise<void>*)) {
    t.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t.wakeFd < 0) return false;
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    try {
        t.thread = std::thread(body, &started);
    } catch (...) {
        close(t.wakeFd);
        t.wakeFd = -1;
        return false;
    }
    ready.wait();
    t.running = true;
    trace(ZI_TRACE, "page thread %d started (%s-%lx)", t.number,
          t.number == ZI_PAGE_MANAGER ? "ZIPageMgrEventV6" : "ZIPageWrtEventV6",
          static_cast<unsigned long>(platform::shm::selfTid()));
    return true;
}

void stopThread(PageThread& t) {
    if (!t.running) return;
    const uint64_t one = 1;
    if (write(t.wakeFd, &one, sizeof one) < 0) {}
    t.thread.join();
    close(t.wakeFd);
    t.wakeFd = -1;
    t.running = false;
}

}  // namespace

int ziPageThreadsStart() {
    std::lock_guard<std::mutex> guard(threadsMutex);
    if (manager.running) return 0;
    shutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shutdownFd < 0) return 137;
    trace(ZI_TRACE, "page threads: shutdown event ZIShutdownEventV6-%lx",
          static_cast<unsigned long>(platform::shm::selfTid()));
    if (!startThread(manager, managerMain)) {
        close(shutdownFd);
        shutdownFd = -1;
        return 137;
    }
    ZISHMHDR* hdr = ziShmHeader();
    if (hdr && hdr->writeThread == 1 && !startThread(writer, writerMain)) {
        const uint64_t one = 1;
        if (write(shutdownFd, &one, sizeof one) < 0) {}
        stopThread(manager);
        close(shutdownFd);
        shutdownFd = -1;
        return 137;
    }
    return 0;
}

void ziPageThreadsStop() {
    std::lock_guard<std::mutex> guard(threadsMutex);
    if (shutdownFd < 0) return;
    const uint64_t one = 1;
    if (write(shutdownFd, &one, sizeof one) < 0) {}
    stopThread(writer);
    stopThread(manager);
    close(shutdownFd);
    shutdownFd = -1;
}

int ziWakeThread(int number) {
    PageThread* t = number == ZI_PAGE_MANAGER ? &manager : number == ZI_PAGE_WRITER ? &writer : nullptr;
    if (!t || !t->running || t->wakeFd < 0) return -1;
    const uint64_t one = 1;
    return write(t->wakeFd, &one, sizeof one) == sizeof one ? 0 : -1;
}

bool ziPageWriterRunning() { return writer.running; }

void ziSetWriterIdleStep(void (*step)()) { writerIdleStep = step; }
