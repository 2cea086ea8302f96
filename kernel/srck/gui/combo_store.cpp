/*
 * Keeps one combo list as alternating key and data texts in a single growing block and converts a
 * value from either side to the other. Texts are appended key first, then data, and a pair counts
 * only when its data arrives; once closed, the store ignores further texts. Conversion walks the
 * block from the start and takes the first whole match. An outbound search then empties and
 * reopens the store, while an inbound one keeps the pairs. A failed allocation sets the count to
 * -1, which refuses texts and conversions until the store is freed.
 */
#include "kernel/srck/gui/combo_store.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_internal.h"

namespace {

constexpr int kRefused = gui(1);
constexpr int kNote = gui(5);

// -1 means no limit; otherwise the number of allocations that still succeed on this thread. At 0
// it stays put, so later ones keep failing until it is set again.
thread_local int tAllocationsLeft = -1;

bool allocationAllowed() {
    if (tAllocationsLeft < 0) return true;
    if (tAllocationsLeft == 0) return false;
    --tAllocationsLeft;
    return true;
}

void* blockAlloc(size_t size) { return allocationAllowed() ? malloc(size) : nullptr; }
void* blockRealloc(void* block, size_t size) { return allocationAllowed() ? realloc(block, size) : nullptr; }

int currentLs() {
    const GlobalStructure* gs = threadContext().pGS;
    const LSL* l = gs ? static_cast<const LSL*>(gs->fnl.lsl) : nullptr;
    return l ? l->curls : 0;
}

// Leaves owner and ls as recorded at creation, but clears closed, so the store can be filled
// again.
void empty(EcbData& store) {
    free(store.block);
    store.block = nullptr;
    store.position = nullptr;
    store.count = 0;
    store.size = 0;
    store.closed = 0;
    store.generating = 0;
}

}  // namespace

void ecbFailAllocationAfter(int n) { tAllocationsLeft = n; }

EcbData* ecbDataNew() {
    EcbData* store = allocationAllowed() ? new (std::nothrow) EcbData : nullptr;
    if (!store) {
        trace(kRefused, "ecbDataNew: Unable to allocate %d memory.\n", 40);
        return nullptr;
    }
    store->owner = fnLevel(0);
    store->ls = static_cast<int16_t>(currentLs());
    return store;
}

void ecbDataDelete(EcbData* store) {
    if (!store) return;
    empty(*store);
    delete store;
}

void ecbDataFree(EcbData* store) {
    if (!store) return;
    // A mismatch is only traced; the block is freed either way.
    if (store->owner != fnLevel(0)) trace(kRefused, "ecbDataFree: Freeing ECB memory inconsistency.\n");
    else if (store->ls != currentLs()) trace(kRefused, "ecbDataFree: Freeing ECB memory curiosity.\n");
    empty(*store);
}

int ecbDataStore(EcbData* store, bool isData, const ZMStr* text) {
    const char* bytes = text ? zmlayout::strText(text) : nullptr;
    return ecbDataStoreText(store, isData, bytes ? bytes : "", text && bytes ? zmlayout::strLength(text) : 0);
}

int ecbDataStoreText(EcbData* store, bool isData, const char* text, int length) {
    if (!store) {
        trace(kRefused, "ecbDataStore: Unexpected storage error.\n");
        return 0;
    }
    if (store->count == -1) {
        trace(kRefused, "ecbDataStore: I think we exceeded storage, that is an error.\n");
        return 0;
    }
    if (!text || length < 0) {
        text = "";
        length = 0;
    }
    if (store->closed) {
        trace(kRefused, "ecbDataStore: Attempted to store %.*s to a full table.\n", length, text);
        return 1;
    }
    // The first key allocates the block. Data arriving before any key finds no block and ends in
    // the failure branch below.
    if (store->count == 0 && !isData) {
        if (store->block) {
            trace(kRefused, "ecbDataStore: Freeing Values Memory unexpectedly.  Possible problem.\n");
            free(store->block);
        }
        store->block = static_cast<char*>(blockAlloc(kEcbFirstSize));
        store->size = store->block ? kEcbFirstSize : 0;
        store->position = store->block;
    }
    const size_t need = static_cast<size_t>(length) + 1;
    // A long text can need several steps: with 25000 bytes used and 12000 needed, the size goes
    // 30000, 35000, 40000.
    while (store->block && static_cast<size_t>(store->position - store->block) + need > store->size) {
        // Taken as an offset because realloc may move the block and leave position pointing into
        // the old one.
        const size_t used = static_cast<size_t>(store->position - store->block);
        const uint32_t grown = store->size + kEcbStep;
        trace(kNote, "ecbDataStore: Extending storage size to %d.\n", static_cast<int>(grown));
        char* block = static_cast<char*>(blockRealloc(store->block, grown));
        if (!block) {
            // A failed realloc leaves the old block allocated, so it is freed here. The size stays
            // until the traces below have printed it.
            free(store->block);
            store->block = nullptr;
            store->position = nullptr;
            break;
        }
        store->block = block;
        store->position = block + used;
        store->size = grown;
    }
    if (!store->block) {
        trace(kRefused, "ecbDataStore: Aborting.  Unable to allocate memory[%d,%d]).  Unable to fix problem.\n",
              store->count, static_cast<int>(store->size));
        trace(0, "ecbDataStore: Aborting.  Unable to allocate memory[%d,%d]).  Unable to fix problem.\n",
              store->count, static_cast<int>(store->size));
        store->count = -1;
        store->size = 0;
        baseSysError(256);
        return 0;
    }
    if (length > 0) memcpy(store->position, text, static_cast<size_t>(length));
    store->position[length] = '\0';
    store->position += need;
    if (isData) ++store->count;
    return 1;
}

int ecbDataSwitch(EcbData* store, bool outbound, char* value, int* length, int capacity) {
    if (!store || !value || !length || *length <= 0) return 0;
    // Covers both an empty store and the -1 state, and returns before the outbound clearing.
    if (store->count <= 0 || !store->block) {
        trace(kRefused, "ecbDataStore: Unexpected storage error.\n");
        return 0;
    }
    if (!store->closed) {
        trace(kRefused, "ecbDataSwitch: Attempting to convert Enhanced Combo Data, but it wasn't closed!\n");
        store->closed = 1;
    }
    const size_t wanted = static_cast<size_t>(*length);
    const char* at = store->block;
    const char* end = store->position;
    int matched = 0;
    // "01" and "Open" lie as key at 0, data at 3, next pair at 8. A trailing key without data is
    // not counted, so it is not searched.
    for (int pair = 0; pair < store->count && at < end; ++pair) {
        const char* key = at;
        const size_t keyLength = strnlen(key, static_cast<size_t>(end - key));
        const char* data = key + keyLength + 1;
        if (data >= end) break;
        const size_t dataLength = strnlen(data, static_cast<size_t>(end - data));
        at = data + dataLength + 1;
        const char* compared = outbound ? key : data;
        const size_t comparedLength = outbound ? keyLength : dataLength;
        if (comparedLength != wanted || memcmp(compared, value, wanted) != 0) continue;
        const char* other = outbound ? data : key;
        const size_t otherLength = outbound ? dataLength : keyLength;
        // A match that does not fit ends the search, with value and length unchanged.
        if (capacity < 0 || otherLength > static_cast<size_t>(capacity)) {
            trace(kRefused, "ecbDataSwitch: %d bytes do not fit in %d.\n", static_cast<int>(otherLength), capacity);
            break;
        }
        memmove(value, other, otherLength);
        *length = static_cast<int>(otherLength);
        matched = 1;
        break;
    }
    // Runs whether or not a pair matched, so a second outbound conversion needs the list stored
    // again.
    if (outbound) {
        ecbDataFree(store);
        trace(kNote, "ecbDataSwitch: Cleared Data.\n");
    }
    return matched;
}

void ecbDataClose(EcbData* store) {
    if (store) store->closed = 1;
}
bool ecbDataIsOpen(const EcbData* store) { return !store || !store->closed; }
void ecbDataSetGenerating(EcbData* store, bool flag) {
    if (store) store->generating = flag ? 1 : 0;
}
bool ecbDataNotGenerating(const EcbData* store) { return !store || !store->generating; }
