// The string store that shares equal texts, and its serialised list.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/base/neighbours.h"
#include "kernel/base/store.h"

namespace {

// tagLiteral is not told the size of its buffer, so this must cover the most it can add.
constexpr int kTagRoom = 16;  // bytes a translation tag may add to a text

// The new text counts as ending at n or at a zero byte before it. Stored "ab" against "abc" with n
// = 3 compares 0 with 'c' and gives a negative result. The unsigned casts place bytes above 127
// after ASCII.
int compareBytes(const char* stored, const char* text, int n) {
    for (int i = 0;; ++i) {
        const int a = static_cast<unsigned char>(stored[i]);
        const int b = i < n ? static_cast<unsigned char>(text[i]) : 0;
        if (a != b) return a - b;
        if (a == 0) return 0;
    }
}

void copyBytes(char* dst, const char* src, int n) { memcpy(dst, src, static_cast<size_t>(n)); }

// Grows an array of `capacity` units of `unit` bytes to hold `needed`, by steps of `grow`.
bool grow(void** array, int32_t* capacity, int64_t needed, int32_t growBy, size_t unit) {
    if (needed <= *capacity) return true;
    // The step is a minimum, not a multiple: capacity 4 with step 4 becomes 8 when 6 are needed,
    // but 20 when 20 are needed. The 64-bit sum cannot overflow before the range test.
    int64_t wanted = std::max<int64_t>(needed, int64_t(*capacity) + growBy);
    if (wanted > INT32_MAX) return false;
    void* p = baseRealloc(*array, static_cast<size_t>(wanted) * unit);
    if (!p) return false;
    *array = p;
    *capacity = static_cast<int32_t>(wanted);
    return true;
}

// Falls back to the text itself when there is no translation or an empty one. The result may then
// point into the store or list, so it lasts no longer than that memory stays in place.
const char* translated(const char* text) {
    const char* t = baseNeighbours().translateLiteral(text);
    return (t && *t) ? t : text;
}

// Here i counts from 0, unlike the public functions. memcpy reads the value without requiring the
// list to be aligned.
uint32_t getOffset(const unsigned char* list, int i) {
    uint32_t v;
    memcpy(&v, list + 4 * i, 4);
    return v;
}

}  // namespace

StrStore* strStoreNew(int items, int itemGrow, int dataSize, int dataGrow, StrStoreCompare compare,
                      StrStoreCopy copy) {
    StrStore* s = static_cast<StrStore*>(baseAlloc(sizeof(StrStore)));
    if (!s) {
        baseSysError(900);
        return nullptr;
    }
    *s = StrStore{};
    s->itemGrow = std::max(itemGrow, 1);
    s->dataGrow = std::max(dataGrow, 1);
    s->compare = compare ? compare : compareBytes;
    s->copy = copy ? copy : copyBytes;
    void* itemArray = nullptr;
    void* dataArray = nullptr;
    // Both capacities start at 0, so each array gets exactly the requested size, at least 1.
    if (!grow(&itemArray, &s->itemCapacity, std::max(items, 1), 1, sizeof(StrStoreItem)) ||
        !grow(&dataArray, &s->dataCapacity, std::max(dataSize, 1), 1, 1)) {
        baseFree(itemArray);
        baseFree(s);
        baseSysError(900);
        return nullptr;
    }
    s->items = static_cast<StrStoreItem*>(itemArray);
    s->data = static_cast<char*>(dataArray);
    return s;
}

int strStoreAdd(StrStore* s, const char* text, int n) {
    if (!s || !text || n < 0) return 0;
    std::vector<char> tagged(static_cast<size_t>(n) + kTagRoom);
    const int len = baseNeighbours().tagLiteral(tagged.data(), text, n);
    int parent = 0;
    bool greater = false;
    if (s->shared && s->itemCount > 0) {
        // With sharing on, the items form a binary search tree whose root is item 1. After mango,
        // apple and zebra, kiwi goes to the lesser side of mango and then to the greater side of
        // apple. Nothing rebalances the tree, so texts added in sorted order form a chain and each
        // search walks all of it.
        for (int i = 1; i != 0;) {
            const int c = s->compare(s->data + s->items[i - 1].offset, tagged.data(), len);
            if (c == 0) return i;
            parent = i;
            greater = c < 0;
            i = greater ? s->items[i - 1].greater : s->items[i - 1].less;
        }
    }
    void* itemArray = s->items;
    void* dataArray = s->data;
    const bool grown = grow(&itemArray, &s->itemCapacity, int64_t(s->itemCount) + 1, s->itemGrow,
                            sizeof(StrStoreItem));
    // Stored back before the data array grows: the items may have moved, and must stay reachable
    // even if the second step fails. The counts are still unchanged then.
    s->items = static_cast<StrStoreItem*>(itemArray);
    if (!grown || !grow(&dataArray, &s->dataCapacity, int64_t(s->dataUsed) + len + 1, s->dataGrow, 1))
        return 0;
    s->data = static_cast<char*>(dataArray);
    s->copy(s->data + s->dataUsed, tagged.data(), len);
    s->data[s->dataUsed + len] = '\0';
    const int index = ++s->itemCount;
    // The item holds an offset, not a pointer, because data can move at a later add.
    s->items[index - 1] = StrStoreItem{s->dataUsed, 0, 0, parent};
    s->dataUsed += len + 1;
    // The link needs the index of the new item, so it comes last. The first item and the items of
    // an unshared store have parent 0 and are not linked.
    if (parent) (greater ? s->items[parent - 1].greater : s->items[parent - 1].less) = index;
    return index;
}

const char* strStoreGet(const StrStore* s, int i) {
    if (!s || i < 1 || i > s->itemCount) return nullptr;
    return translated(s->data + s->items[i - 1].offset);
}

unsigned char* strStoreToList(const StrStore* s, int32_t* size) {
    *size = 0;
    if (!s || s->itemCount == 0) return nullptr;
    const int64_t total = 4 * int64_t(s->itemCount) + s->dataUsed;
    if (total > INT32_MAX) return nullptr;
    unsigned char* list = static_cast<unsigned char*>(baseAlloc(static_cast<size_t>(total)));
    if (!list) return nullptr;
    // The texts start right after the offset table, which lets strListCount derive the number of
    // texts from the first offset.
    uint32_t at = 4 * static_cast<uint32_t>(s->itemCount);
    for (int i = 0; i < s->itemCount; ++i) {
        const char* text = s->data + s->items[i].offset;
        // A text containing a zero byte is cut there, so the size returned may be smaller than the
        // total allocated.
        const size_t n = strlen(text) + 1;
        memcpy(list + 4 * i, &at, 4);
        memcpy(list + at, text, n);
        at += static_cast<uint32_t>(n);
    }
    *size = static_cast<int32_t>(at);
    return list;
}

int strStoreWrite(const StrStore* s) {
    int32_t size = 0;
    unsigned char* list = strStoreToList(s, &size);
    // The size goes out before the test for a list, so a reader finds a 0 even for an empty store.
    baseNeighbours().gfsPutLong(size);
    if (!list) return 4;
    // n is taken once before the loop, because the first pass turns offset 0 into big-endian
    // order.
    for (uint32_t i = 0, n = getOffset(list, 0) / 4; i < n; ++i) {
        const uint32_t be = htonl(getOffset(list, static_cast<int>(i)));
        memcpy(list + 4 * i, &be, 4);
    }
    baseNeighbours().gfsPutBlock(list, size);
    baseFree(list);
    return size + 4;
}

unsigned char* strListRead() {
    const int32_t size = baseNeighbours().gfsGetLong();
    if (size < 4) return nullptr;
    unsigned char* list = static_cast<unsigned char*>(baseAlloc(static_cast<size_t>(size)));
    if (!list) return nullptr;
    bool ok = baseNeighbours().gfsGetBytes(list, size) == size;
    const uint32_t first = ok ? ntohl(getOffset(list, 0)) : 0;
    // The first offset fixes the length of the table, so it is checked before the loop relies on
    // it.
    ok = ok && first >= 4 && first % 4 == 0 && first < static_cast<uint32_t>(size);
    uint32_t previous = first;
    for (uint32_t i = 0; ok && i < first / 4; ++i) {
        const uint32_t at = ntohl(getOffset(list, static_cast<int>(i)));
        // Offsets may repeat but not decrease, so no text can start inside the offset table.
        ok = at >= previous && at < static_cast<uint32_t>(size) &&
             memchr(list + at, 0, static_cast<size_t>(size) - at) != nullptr;
        memcpy(list + 4 * i, &at, 4);
        previous = at;
    }
    if (!ok) {
        baseFree(list);
        return nullptr;
    }
    return list;
}

int strListCount(const unsigned char* list) { return list ? static_cast<int>(getOffset(list, 0) / 4) : 0; }

const char* strListGet(const unsigned char* list, int i) {
    if (i < 1 || i > strListCount(list)) return nullptr;
    return translated(reinterpret_cast<const char*>(list + getOffset(list, i - 1)));
}

void strStoreFree(StrStore* s) {
    if (!s) return;
    baseFree(s->items);
    baseFree(s->data);
    baseFree(s);
}

void strStoreClear(StrStore* s) {
    if (!s) return;
    // With no items the next add skips the tree search, so old child links are not followed.
    s->itemCount = 0;
    s->dataUsed = 0;
}
