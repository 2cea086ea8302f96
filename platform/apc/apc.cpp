// Per-thread call queues over an eventfd.
#include "platform/apc/apc.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <utility>

namespace platform::apc {

// `lock` guards `calls`; `fd` is set once at construction and is read without it.
struct Queue {
    std::mutex lock;
    std::deque<std::pair<Function, uintptr_t>> calls;
    // Non-blocking, because runPending reads it even when nothing was signalled, and a blocking
    // read would then hang.
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Queue() {
        if (fd >= 0) close(fd);
    }
};

namespace {

thread_local QueueRef tOwnQueue;

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

QueueRef currentQueue() {
    if (!tOwnQueue) tOwnQueue = std::make_shared<Queue>();
    return tOwnQueue;
}

bool apcQueue(const QueueRef& queue, Function fn, uintptr_t argument) {
    if (!queue || !fn || queue->fd < 0) return false;
    std::lock_guard<std::mutex> guard(queue->lock);
    const uint64_t one = 1;
    // Signalled before the call is stored, so a failed write leaves nothing queued. An owner that
    // wakes early waits at the lock until the call is in the list.
    if (write(queue->fd, &one, sizeof one) != ssize_t(sizeof one)) return false;
    queue->calls.emplace_back(fn, argument);
    return true;
}

int pendingFd() { return currentQueue()->fd; }

int runPending() {
    Queue& q = *currentQueue();
    int ran = 0;
    for (;;) {
        std::pair<Function, uintptr_t> call;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.calls.empty()) {
                uint64_t count;
                // Reset under the lock and only with the list empty; outside the lock it could
                // wipe the signal of a call queued just then.
                if (q.fd >= 0) (void)!read(q.fd, &count, sizeof count);
                return ran;
            }
            call = q.calls.front();
            q.calls.pop_front();
        }
        // Runs without the lock, so the call may itself queue more; those run in this same loop.
        call.first(call.second);
        ++ran;
    }
}

int alertableWait(int milliseconds) {
    const int fd = pendingFd();
    // Fixed once, so that interrupted polls do not lengthen the wait.
    const int64_t deadline = milliseconds > 0 ? nowMs() + milliseconds : 0;
    for (;;) {
        const int ran = runPending();
        if (ran > 0) return ran;
        int wait = milliseconds < 0 ? -1 : 0;
        if (milliseconds > 0) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) return 0;
            wait = int(left);
        }
        if (fd < 0) {
            // Without an eventfd nothing can wake the thread, so an unlimited wait sleeps in steps
            // of one second.
            if (wait < 0) wait = 1000;
            struct timespec ts{wait / 1000, long(wait % 1000) * 1000000L};
            nanosleep(&ts, nullptr);
        } else {
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) return 0;
        }
        if (milliseconds == 0) return runPending();
    }
}

}  // namespace platform::apc
