// Broadcast messages to sessions (broadcast.h).
#include "kernel/srck/context/broadcast.h"

#include <string.h>

#include <mutex>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"

namespace {

// Keeps one process-wide text and a counter behind one lock; a session compares the counter with
// the last number it has seen to learn whether it still has the text to show. Several broadcasts
// between two polls collapse into one showing of the newest text.
std::mutex gLock;
std::string gText;
int gNumber = 0;

void store(const char* text) {
    const size_t n = text ? strnlen(text, kBroadcastTextMax) : 0;
    gText.assign(text ? text : "", n);
}

}  // namespace

void bcSetText(const char* text) {
    std::lock_guard<std::mutex> guard(gLock);
    store(text);
}

void bcSendAll(const char* text) {
    std::lock_guard<std::mutex> guard(gLock);
    store(text);
    ++gNumber;
}

void bcReset() {
    std::lock_guard<std::mutex> guard(gLock);
    gText.clear();
    gNumber = 0;
}

void bcSync() {
    std::lock_guard<std::mutex> guard(gLock);
    threadContext().broadcastSeen = gNumber;
}

bool bcTake(std::string* text) {
    ThreadContext& tc = threadContext();
    bool show = false;
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (tc.broadcastSeen < gNumber) {
            tc.broadcastSeen = gNumber;
            show = true;
        }
        // Both marks are used up in one call, so a session reached both ways shows the text once.
        if (UTBBroadcastPending() > 0) {
            UTBClearBroadcast();
            show = true;
        }
        if (show) *text = gText;
    }
    return show;
}
