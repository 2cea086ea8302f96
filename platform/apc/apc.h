// Asynchronous procedure calls: work that one thread queues for another, run by the target thread
// itself when it waits in an alertable state.
//
// Every thread has one queue (a mutex, a list of calls and an eventfd that is readable while
// calls are pending). A queue is held by reference (QueueRef): whoever wants to reach a thread
// later keeps its reference, and the queue outlives the thread as long as a reference does (calls
// queued to a thread that has ended are never run and are dropped with the queue).
//
// A thread runs its calls in alertableWait, or in any wait of its own that polls pendingFd() and
// then calls runPending() (the kernel's socket waits do so). Calls run in the order queued, one at
// a time, on the owning thread only.
#pragma once

#include <stdint.h>

#include <memory>

namespace platform::apc {

struct Queue;
using QueueRef = std::shared_ptr<Queue>;
using Function = void (*)(uintptr_t argument);

// The calling thread's queue, made on first use. Never null.
QueueRef currentQueue();

// Queues fn(argument) for the queue's thread and wakes its wait. False for a null queue or
// function, or when the eventfd cannot be signalled (the call is then not queued).
bool apcQueue(const QueueRef& queue, Function fn, uintptr_t argument);

// Waits up to `milliseconds` (-1: no limit, 0: no wait) and runs the calls queued to the calling
// thread; returns as soon as at least one call ran. Answers the number of calls run (0 on
// time-out).
int alertableWait(int milliseconds);

// The calling thread's eventfd (readable while calls are pending), for waits that poll it beside
// their own descriptors; -1 when it cannot be made.
int pendingFd();

// Runs the calling thread's pending calls now; answers their number.
int runPending();

}  // namespace platform::apc
