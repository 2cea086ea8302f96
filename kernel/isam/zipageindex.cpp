/*
 * Maps a file id and page number to a buffer index through 32 hash tables in a shared region, one
 * per bucket. ziIndexOpen must run first, since it sets the pointers, mask and bit count that
 * everything else reads. Insert, find and remove probe from the same home slot and stop at the
 * first empty one, so removal has to close the gap it makes. Writers bracket their changes with
 * ziIndexBegin and ziIndexDone.
 */
#include "kernel/isam/zipageindex.h"

#include "kernel/isam/zilock.h"

namespace {

constexpr int kTables = 32;
constexpr int kBusyStride = 16;  // one busy word per 64 bytes

uint32_t* busyWords = nullptr;
uint64_t* slotBase = nullptr;
uint32_t mask = 0;
int bits = 0;

uint64_t* tableOf(int bucket) { return slotBase + static_cast<size_t>(bucket) * (mask + 1); }
uint32_t* busyOf(int bucket) { return busyWords + static_cast<size_t>(bucket) * kBusyStride; }

// The id goes through uint32_t so that a negative one is not sign-extended. File 1, page 37 gives
// 0x0000000100250000.
uint64_t keyOf(int32_t fileId, int pageNo) {
    return (uint64_t{static_cast<uint32_t>(fileId)} << 32) | (uint64_t{static_cast<uint16_t>(pageNo)} << 16);
}

// The first slot probed for a key (its low 16 bits ignored). The page's low five bits name the
// table already.
uint32_t home(uint64_t key) {
    // Shifting by 21 drops the low 16 bits and the page's five bucket bits: pages 5 and 37 of
    // bucket 5 give 0 and 1.
    const uint64_t x = ((key >> 32) << 11) ^ ((key >> 21) & 0x7FF);
    return static_cast<uint32_t>((x * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

uint64_t load(const uint64_t* slot) { return __atomic_load_n(slot, __ATOMIC_ACQUIRE); }
void store(uint64_t* slot, uint64_t v) { __atomic_store_n(slot, v, __ATOMIC_RELEASE); }

}  // namespace

bool ziIndexOpen() {
    int slots = 0;
    char* region = static_cast<char*>(ziPageIndexRegion(&slots));
    if (!region || slots < 64 || (slots & (slots - 1)) != 0) return false;
    busyWords = reinterpret_cast<uint32_t*>(region);
    // The slots start 2048 bytes in, after 32 busy words spaced 64 bytes apart.
    slotBase = reinterpret_cast<uint64_t*>(region + kTables * 64);
    mask = static_cast<uint32_t>(slots - 1);
    bits = 0;
    while ((1 << bits) < slots) ++bits;
    return true;
}

void ziIndexClose() {
    busyWords = nullptr;
    slotBase = nullptr;
    mask = 0;
}

int ziIndexFind(int bucket, int32_t fileId, int pageNo) {
    if (!slotBase) return -1;
    const uint64_t key = keyOf(fileId, pageNo);
    const uint64_t* t = tableOf(bucket);
    uint32_t i = home(key);
    for (uint32_t n = 0; n <= mask; ++n, i = (i + 1) & mask) {
        const uint64_t v = load(&t[i]);
        if (v == 0) return -1;
        if ((v & ~uint64_t{0xFFFF}) == key) return static_cast<int>(v & 0xFFFF) - 1;
    }
    return -1;
}

void ziIndexBegin(int bucket) {
    if (slotBase) __atomic_store_n(busyOf(bucket), 1u, __ATOMIC_SEQ_CST);
}

void ziIndexDone(int bucket) {
    // Release order: whoever reads the 0 also sees the slot changes made before it.
    if (slotBase) __atomic_store_n(busyOf(bucket), 0u, __ATOMIC_RELEASE);
}

bool ziIndexBusy(int bucket) { return slotBase && __atomic_load_n(busyOf(bucket), __ATOMIC_ACQUIRE) != 0; }

void ziIndexClear(int bucket) {
    if (!slotBase) return;
    ziIndexBegin(bucket);
    uint64_t* t = tableOf(bucket);
    for (uint32_t i = 0; i <= mask; ++i) store(&t[i], 0);
}

bool ziIndexInsert(int bucket, int32_t fileId, int pageNo, int buffer) {
    if (!slotBase) return true;
    const uint64_t key = keyOf(fileId, pageNo);
    uint64_t* t = tableOf(bucket);
    uint32_t i = home(key);
    for (uint32_t n = 0; n <= mask; ++n, i = (i + 1) & mask) {
        if (load(&t[i]) != 0) continue;
        // One store writes the whole entry, so a lookup without the lock never sees half of it.
        // Buffer 65535 would carry into the page bits.
        store(&t[i], key | static_cast<uint64_t>(buffer + 1));
        return true;
    }
    return false;
}

bool ziIndexRemove(int bucket, int32_t fileId, int pageNo, int buffer) {
    if (!slotBase) return true;
    const uint64_t value = keyOf(fileId, pageNo) | static_cast<uint64_t>(buffer + 1);
    uint64_t* t = tableOf(bucket);
    uint32_t i = home(value);
    uint32_t n = 0;
    for (; n <= mask; ++n, i = (i + 1) & mask) {
        const uint64_t v = load(&t[i]);
        if (v == value) break;
        if (v == 0) return false;
    }
    if (n > mask) return false;
    // Shift back every entry after the hole that may not stay behind it (its first slot does not
    // lie between the hole and itself).
    for (uint32_t j = i;;) {
        j = (j + 1) & mask;
        const uint64_t v = load(&t[j]);
        if (v == 0) break;
        const uint32_t k = home(v);
        // With the hole at 3 and an entry at 5, home 4 stays and home 3 moves. Wrapped, with hole
        // 62 and entry 1 of 64 slots, homes 63, 0 and 1 stay.
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            store(&t[i], v);
            i = j;
        }
    }
    store(&t[i], 0);
    return true;
}
