// The keyed dictionary in one memory block.
#include <string.h>

#include <algorithm>

#include "kernel/base/c_locale.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/store.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kDictTrace = 3 * 16 + 8;  // generator area, level 8
// Longest key in bytes without its terminator; the upper-casing callers hold a stack array of one
// byte more.
constexpr size_t kMaxUpperKey = 2015;

int64_t roundUp8(int64_t n) { return (n + 7) / 8 * 8; }

// An item is an 8-byte total size, the key with its terminator padded to a multiple of 8, then the
// data padded likewise. Key "abc" with 5 data bytes takes 8 + 8 + 8 = 24. The size counts its own
// 8 bytes, so adding it to an item's offset gives the next item.
uint64_t itemSize(const unsigned char* item) {
    uint64_t size;
    memcpy(&size, item, sizeof size);
    return size;
}

const char* itemKey(const unsigned char* item) { return reinterpret_cast<const char*>(item + 8); }

unsigned char* itemData(unsigned char* item) {
    return item + 8 + roundUp8(static_cast<int64_t>(strlen(itemKey(item))) + 1);
}

// First item with the key, or null.
unsigned char* findItem(Dict* d, const char* key) {
    // A linear walk from item to item. The stored size is at least 16, so the offset moves on each
    // time.
    for (int64_t at = 0; at < d->size; at += static_cast<int64_t>(itemSize(d->block + at))) {
        if (strcmp(itemKey(d->block + at), key) == 0) return d->block + at;
    }
    return nullptr;
}

// Upper-cases key into out (kMaxUpperKey + 1 bytes); false when it is too long.
bool upperKey(const char* key, char* out) {
    const size_t n = strlen(key);
    if (n > kMaxUpperKey) return false;
    // Running to i == n copies the terminator too.
    for (size_t i = 0; i <= n; ++i) out[i] = static_cast<char>(upperC(static_cast<unsigned char>(key[i])));
    return true;
}

}  // namespace

void DictInit(Dict* d) {
    d->count = 0;
    d->size = 0;
    d->block = nullptr;
}

void* DictAdd(Dict* d, const char* key, int n) {
    // A duplicate key gives null and leaves the existing item alone. Running out of memory also
    // gives null, but reports error 900 first.
    if (findItem(d, key)) return nullptr;
    const int64_t keyBytes = roundUp8(static_cast<int64_t>(strlen(key)) + 1);
    const int64_t dataBytes = roundUp8(std::max(n, 0));
    const int64_t size = 8 + keyBytes + dataBytes;
    // The block may move here, so data and key addresses obtained earlier must be looked up again
    // after an add.
    unsigned char* block =
        static_cast<unsigned char*>(baseRealloc(d->block, static_cast<size_t>(d->size + size)));
    if (!block) {
        baseSysError(900);
        return nullptr;
    }
    unsigned char* item = block + d->size;
    const uint64_t stored = static_cast<uint64_t>(size);
    memcpy(item, &stored, sizeof stored);
    // Zeroes the data and the key's padding; the key's terminator comes from here, since the copy
    // below leaves it out.
    memset(item + 8, 0, static_cast<size_t>(keyBytes + dataBytes));
    memcpy(item + 8, key, strlen(key));
    d->block = block;
    d->size += size;
    ++d->count;
    return item + 8 + keyBytes;
}

void* DictAddUpper(Dict* d, const char* key, int n) {
    char upper[kMaxUpperKey + 1];
    if (!upperKey(key, upper)) return nullptr;
    return DictAdd(d, upper, n);
}

void* DictFind(Dict* d, const char* key, int64_t* size) {
    trace(kDictTrace, "DictFind, pszKey = [%s], Number of keys = %d\n", key, d->count);
    unsigned char* item = findItem(d, key);
    if (!item) return nullptr;
    trace(kDictTrace, "DictFind, pszItemKey = [%s]\n", itemKey(item));
    unsigned char* data = itemData(item);
    // This is the padded size: an item added with n = 5 reports 8.
    if (size) *size = static_cast<int64_t>(itemSize(item)) - (data - item);
    return data;
}

// Finds keys stored in upper case; one added through DictAdd with lower-case letters does not
// match.
void* DictFindUpper(Dict* d, const char* key, int64_t* size) {
    char upper[kMaxUpperKey + 1];
    if (!upperKey(key, upper)) return nullptr;
    return DictFind(d, upper, size);
}

int DictDelete(Dict* d, const char* key) {
    int removed = 0;
    int64_t at = 0;
    while (at < d->size) {
        unsigned char* item = d->block + at;
        const int64_t size = static_cast<int64_t>(itemSize(item));
        if (strcmp(itemKey(item), key) == 0) {
            // Closes the gap, so `at` now stands on the following item and must not advance. Items
            // behind the gap change address, and the block keeps its allocated size.
            memmove(item, item + size, static_cast<size_t>(d->size - at - size));
            d->size -= size;
            --d->count;
            ++removed;
        } else {
            at += size;
        }
    }
    return removed;
}

void* DictForEach(Dict* d, DictVisit fn, void* user, const char** keyOut) {
    int index = 0;
    for (int64_t at = 0; at < d->size; at += static_cast<int64_t>(itemSize(d->block + at)), ++index) {
        unsigned char* item = d->block + at;
        // The first non-null result ends the walk, and keyOut is written just in that case. The
        // item address is used again after fn returns, so fn must not add to or delete from this
        // dictionary.
        if (void* result = fn(index, itemKey(item), itemData(item), user)) {
            if (keyOut) *keyOut = itemKey(item);
            return result;
        }
    }
    return nullptr;
}

void DictFree(Dict* d, DictRelease fn) {
    // The callbacks get addresses inside the block, so they must run before it is freed. DictInit
    // then leaves an empty dictionary that can be filled again.
    if (fn) {
        for (int64_t at = 0; at < d->size; at += static_cast<int64_t>(itemSize(d->block + at)))
            fn(itemData(d->block + at), itemKey(d->block + at));
    }
    baseFree(d->block);
    DictInit(d);
}
