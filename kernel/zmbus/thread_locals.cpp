// The thread-global slots.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "kernel/config/config.h"
#include "kernel/zmbus/zmbus.h"

namespace {

std::atomic<ThReleaseFunction> gRelease[TH_SLOT_COUNT];

void releaseObject(int slot, void* object) {
    ThReleaseFunction release = gRelease[slot].load(std::memory_order_acquire);
    if (release) {
        release(object);
    } else {
        free(object);
    }
}

// The slot array of one thread. Its destructor runs when the thread exits and releases what
// thTermThreadLocals did not. Slot 8 is left to the configuration library, whose own thread-local
// manager is destroyed at thread exit too.
struct ThreadSlots {
    void* object[TH_SLOT_COUNT] = {};
    bool active = false;

    void releaseAll(bool includeConfig) {
        for (int slot = 1; slot < TH_SLOT_COUNT; ++slot) {
            void* p = object[slot];
            if (!p) continue;
            object[slot] = nullptr;  // cleared first: a release function may look at the slots
            releaseObject(slot, p);
        }
        if (includeConfig) releaseConfigManager();
    }
    ~ThreadSlots() { releaseAll(false); }
};

thread_local ThreadSlots tlsSlots;

bool validSlot(int slot) { return slot >= 1 && slot < TH_SLOT_COUNT; }

}  // namespace

unsigned long thThreadId() { return (unsigned long)gettid(); }

int thInitThreadLocals() {
    tlsSlots.active = true;
    return 1;
}

void* thGetThreadLocal(int slot) {
    if (!validSlot(slot)) return nullptr;
    const int savedErrno = errno;
    void* p = slot == TH_SLOT_CONFIG ? currentConfigManager() : tlsSlots.object[slot];
    errno = savedErrno;
    return p;
}

int thSetThreadLocals(int slot, void* object) {
    if (!validSlot(slot) || slot == TH_SLOT_CONFIG) return 0;
    tlsSlots.active = true;
    if (object && tlsSlots.object[slot]) return 0;
    tlsSlots.object[slot] = object;
    return 1;
}

int thReplaceThreadLocal(void* oldObject, void* newObject) {
    int replaced = 0;
    for (int slot = 1; slot < TH_SLOT_COUNT - 1; ++slot) {
        if (slot != TH_SLOT_CONFIG && tlsSlots.object[slot] == oldObject) {
            tlsSlots.object[slot] = newObject;
            ++replaced;
        }
    }
    return replaced;
}

void thTermThreadLocals() {
    tlsSlots.releaseAll(true);
    tlsSlots.active = false;
}

int thSetReleaseFunction(int slot, ThReleaseFunction release) {
    if (!validSlot(slot)) return 0;
    gRelease[slot].store(release, std::memory_order_release);
    return 1;
}
