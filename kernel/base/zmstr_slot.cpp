// String slots of a data area, long-form texts and the session's dynamic areas.
#include <stdint.h>
#include <string.h>

#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"

using namespace zmlayout;

namespace {

// Writes an empty slot of either form and returns the bytes it takes, without alignment or
// rounding. The short form is 4 bytes plus the blank-filled text, so capacity 5 takes 9; a
// negative capacity is laid out as 0. The long form gets a null text pointer, which ZMStrAllocLong
// fills in later.
int layoutAt(unsigned char* slot, int capacity, int flagged) {
    const uint16_t flagBit = flagged ? kSlotFlagged : 0;
    if (capacity <= kShortMax) {
        putUint16(slot, flagBit);
        slot[2] = static_cast<unsigned char>(capacity < 0 ? 0 : capacity);
        slot[3] = 0;
        if (capacity > 0) memset(slot + 4, ' ', static_cast<size_t>(capacity));
        return 4 + (capacity < 0 ? 0 : capacity);
    }
    putUint16(slot, static_cast<uint16_t>(flagBit | kSlotLong));
    slot[2] = kLongMarker;
    slot[3] = 0;
    putInt32(slot + kSlotString + kLongCapacity, capacity);
    putInt32(slot + kSlotString + kLongLength, 0);
    putInt32(slot + kSlotString + kLongFlags, 0);
    memset(slot + kSlotString + kLongText, 0, sizeof(void*));
    return kLongSlotSize;
}

}  // namespace

// Returns the place for the next slot. Short sizes are rounded up to even, so 9 becomes 10, and
// alcvoff receives the slot's address after any alignment.
unsigned char* ZMStrInitSlot(unsigned char* area, int capacity, int flagged) {
    unsigned char* slot = area;
    if (capacity > kShortMax) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(area);
        // The outer remainder turns a step of 8 into 0 for an aligned address; an address 4 past a
        // boundary moves by 4.
        slot = area + ((8 - at % 8) % 8);
    }
    int size = layoutAt(slot, capacity, flagged);
    if (capacity <= kShortMax) size += size % 2;
    baseNeighbours().alcvoff(slot);
    return slot + size;
}

int ZMStrLayoutSlot(unsigned char** cursor, int capacity, int flagged) {
    const int size = layoutAt(*cursor, capacity, flagged);
    *cursor += size;
    return size;
}

// The block holds the previous list head, the function level in byte 8, then the text. The head
// moves only after the allocation has succeeded, so a failure leaves the list as it was.
int ZMStrAllocLong(unsigned char* slot) {
    unsigned char* s = slot + kSlotString;
    const int32_t capacity = getInt32(s + kLongCapacity);
    if (s[0] != kLongMarker || capacity < 0) return -1;
    unsigned char* block =
        static_cast<unsigned char*>(baseAlloc(static_cast<size_t>(capacity) + kLongBlockHeader));
    if (!block) {
        baseSysError(900);
        return -1;
    }
    putPointer(block, longTextListHead());
    block[8] = static_cast<unsigned char>(currentFunctionLevel());
    setLongTextListHead(block);
    putPointer(s + kLongText, block + kLongBlockHeader);
    putInt32(s + kLongLength, 0);
    return 0;
}

void freeDynAreas(void** recordBuffer) {
    DynAreaPointers& d = dynAreaPointers();
    baseFree(d.dynamicArea);
    d.dynamicArea = nullptr;
    if (recordBuffer) {
        baseFree(*recordBuffer);
        *recordBuffer = nullptr;
    }
    d.areaStart = d.savedAreaStart;
    d.areaEnd = d.savedAreaEnd;
    baseNeighbours().freeWorkStrings();
    baseNeighbours().releaseBlobBuffer();
}

// Drops the pointer without freeing the block, unlike freeDynAreas.
void clearDynAreas() { dynAreaPointers().dynamicArea = nullptr; }
