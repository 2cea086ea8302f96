// SmartBuf, the layer's growable byte buffer (smartbuf.h).
#include "kernel/sql/smartbuf.h"

#include <stdint.h>
#include <string.h>

#include "kernel/sql/qgstatus.h"
#include "kernel/sql/zemo.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Every check in this code ends here with QGRC_FAIL. Because it does not return, callers write it
// as a plain guard and go on using the value they tested.
[[noreturn]] void misuse(const char* what) {
    ZemoTrace("SmartBuf: XCPT_THROW - %s\n", what);
    ZemoXcptThrow(QGRC_FAIL);
}

SmartBuf* need(SmartBuf* b) {
    if (!b) misuse("no buffer");
    return b;
}

// Without a callback the answer is 0, which differs from kSmartBufFixed, so such a buffer counts
// as growable.
int32_t message(SmartBuf* b, int32_t msg) {
    return b->callback ? b->callback(b, msg, 0, b->userData, 0) : 0;
}

// Room for `n` bytes at the position: grows when position + n reaches the capacity.
unsigned char* room(SmartBuf* b, int32_t n) {
    need(b);
    if (n < 0) misuse("negative length");
    // The sum is taken in 64 bits so that a position near INT32_MAX cannot wrap and skip the
    // growth. A fixed buffer may still be filled to its last byte, because SmartBuf_Expand then
    // checks for a real overflow.
    if (int64_t(b->position) + n >= b->capacity) SmartBuf_Expand(b, n);
    return b->data + b->position;
}

// Asks the callback for more data; a refill that adds nothing ends the read.
void refill(SmartBuf* b) {
    if (!b->callback) misuse("read short of data");
    message(b, SMARTBUF_MSG_REFILL);
    // The callback may change any field, and the readers pass these offsets straight to memcpy, so
    // the order 0 <= position <= data end <= capacity is checked again after each call.
    if (b->dataEnd > b->capacity || b->position < 0 || b->position > b->dataEnd) {
        misuse("refill left the buffer inconsistent");
    }
    // Without this check the loops in SmartBuf_Read and SmartBuf_GetStr would ask for data forever
    // once the source has run dry.
    if (b->position == b->dataEnd) misuse("refill added no data");
}

}  // namespace

SmartBuf* SmartBuf_Create(int32_t initialSize, int32_t growthPercent, int32_t resetSize) {
    ZemoTraceScope scope("SmartBuf_Create");
    // Declared outside the protected body so that the failure handler can still reach the record
    // and free it.
    SmartBuf* b = nullptr;
    return zemoProtect(
        [&]() -> SmartBuf* {
            b = static_cast<SmartBuf*>(ZemoAllocMem(sizeof(SmartBuf)));
            *b = SmartBuf{};
            b->growthPercent = growthPercent;
            b->resetSize = resetSize > 0 ? resetSize : 0;
            // With a size of 0 or less the buffer starts without data; the first put then makes
            // SmartBuf_Expand allocate it.
            if (initialSize > 0) {
                b->data = static_cast<unsigned char*>(ZemoAllocMem(size_t(initialSize)));
                b->capacity = initialSize;
            }
            return b;
        },
        [&](int32_t) -> SmartBuf* {
            zemoTraceAt(1, "SmartBuf_Create XCPT_CATCH");
            // Freeing the record is enough: the data allocation is the last step that can fail, so
            // when it throws there is no data to free yet.
            ZemoFreeMem(&b);
            ZemoXcptRaise();
            return nullptr;
        });
}

void SmartBuf_Delete(SmartBuf** buffer) {
    if (!buffer || !*buffer) return;
    SmartBuf* b = *buffer;
    zemoTraceAt(15, "SmartBuf_Delete(pBuf->pBuf: %p)", static_cast<void*>(b->data));
    if (b->capacity != 0 || b->data) ZemoFreeMem(&b->data);
    zemoTraceAt(15, "SmartBuf_Delete(%p)", static_cast<void*>(b));
    ZemoFreeMem(buffer);
}

void SmartBuf_Init(SmartBuf* buffer) {
    SmartBuf* b = need(buffer);
    b->position = 0;
    b->mark = 0;
    b->dataEnd = 0;
    if (b->resetSize != 0 && b->resetSize < b->capacity) {
        b->data = static_cast<unsigned char*>(ZemoReallocMem(b->data, size_t(b->resetSize)));
        // The capacity follows only after the reallocation has returned, so a throw there does not
        // leave a capacity that disagrees with the data.
        b->capacity = b->resetSize;
    }
    if (b->capacity > 0) b->data[0] = 0;
    // Sent last, so the callback sees the buffer already reset and may fill it again.
    message(b, SMARTBUF_MSG_RESET);
}

void SmartBuf_Expand(SmartBuf* buffer, int32_t n) {
    SmartBuf* b = need(buffer);
    ZemoTraceScope scope("SmartBuf_Expand");
    if (b->callback && message(b, SMARTBUF_MSG_GROW) == kSmartBufFixed) {
        // Here an exact fit is accepted: with capacity 8 and position 0, a put of 8 bytes passes
        // and one of 10 throws before anything is copied.
        if (int64_t(b->position) + n > b->capacity) misuse("fixed buffer overflow");
        return;
    }
    // Capacity 256 at 25 percent gives 64, so 10 more bytes lead to 320, while 100 more bytes
    // exceed the 64 and lead to 356. The increment is added to the capacity, not to the position,
    // so n bytes fit from any position within the old capacity.
    int64_t increment = int64_t(b->capacity) * b->growthPercent / 100;
    if (increment < n) increment = n;
    const int64_t capacity = int64_t(b->capacity) + increment;
    if (capacity > INT32_MAX) misuse("buffer beyond 2 GB");
    b->data = static_cast<unsigned char*>(
        b->data ? ZemoReallocMem(b->data, size_t(capacity)) : ZemoAllocMem(size_t(capacity)));
    b->capacity = int32_t(capacity);
}

// Like the other puts, this moves the position but not the data end; readers get at the bytes once
// SmartBuf_Terminate has set it.
void SmartBuf_PutByte(SmartBuf* b, uint8_t value) {
    *room(b, 1) = value;
    ++b->position;
}

void SmartBuf_PutShort(SmartBuf* b, uint16_t value) {
    unsigned char* p = room(b, 2);
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
    b->position += 2;
}

void SmartBuf_PutLong(SmartBuf* b, uint32_t value) {
    unsigned char* p = room(b, 4);
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
    b->position += 4;
}

void SmartBuf_PutBytes(SmartBuf* b, const void* bytes, int32_t n) {
    unsigned char* p = room(b, n);
    // The source must not lie inside this buffer's own data, because room may have moved that data
    // just before. The length test lets a null source pass when there is nothing to copy.
    if (n > 0) memcpy(p, bytes, size_t(n));
    b->position += n;
}

void SmartBuf_PutStr(SmartBuf* buffer, const char* text) {
    SmartBuf* b = need(buffer);
    const size_t length = text ? strlen(text) : 0;
    // Keeps n + 1 below from overflowing the 32-bit length.
    if (length >= size_t(INT32_MAX)) misuse("text beyond 2 GB");
    const int32_t n = int32_t(length);
    if (int64_t(b->position) + n + 1 > b->capacity) SmartBuf_Expand(b, n + 1);
    if (n > 0) memcpy(b->data + b->position, text, size_t(n));
    b->data[b->position + n] = 0;
    b->position += n;
}

void SmartBuf_Terminate(SmartBuf* b) {
    *room(b, 1) = 0;
    b->dataEnd = b->position;
}

uint8_t SmartBuf_GetByte(SmartBuf* buffer) {
    SmartBuf* b = need(buffer);
    // The fast path for a byte at hand; otherwise SmartBuf_Read refills the buffer or throws.
    if (b->position < b->dataEnd) return b->data[b->position++];
    uint8_t value = 0;
    SmartBuf_Read(b, &value, 1);
    return value;
}

// Reading through SmartBuf_Read lets a number be split over two refills.
uint16_t SmartBuf_GetShort(SmartBuf* b) {
    unsigned char p[2];
    SmartBuf_Read(b, p, 2);
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t SmartBuf_GetLong(SmartBuf* b) {
    unsigned char p[4];
    SmartBuf_Read(b, p, 4);
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 does not fit a
    // signed int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void SmartBuf_Read(SmartBuf* buffer, void* destination, int32_t n) {
    SmartBuf* b = need(buffer);
    auto* out = static_cast<unsigned char*>(destination);
    while (n > 0) {
        // This is negative when the position stands beyond the data end, for instance after puts
        // that were not terminated; that case goes to the refill as well.
        const int32_t available = b->dataEnd - b->position;
        if (available > 0) {
            const int32_t k = available < n ? available : n;
            memcpy(out, b->data + b->position, size_t(k));
            b->position += k;
            out += k;
            n -= k;
            continue;
        }
        refill(b);
    }
}

void SmartBuf_GetStr(SmartBuf* buffer, char* destination, int32_t size) {
    SmartBuf* b = need(buffer);
    if (!destination || size < 1) misuse("no room for the text");
    int32_t count = 0;
    for (;;) {
        if (b->position < b->dataEnd) {
            const unsigned char c = b->data[b->position];
            if (c == 0) break;
            // One byte is kept for the terminator. With size 4 and the text "abcdef", three
            // characters are stored; at 'd' the test is 3 + 1 >= 4, so "abc" is terminated and the
            // call throws.
            if (count + 1 >= size) {
                destination[count] = '\0';
                misuse("text longer than its destination");
            }
            destination[count++] = char(c);
            ++b->position;
            continue;
        }
        // A terminated text ends with the 0 byte at the data end; a buffer with a refill
        // callback has no valid byte there.
        if (!b->callback && b->position < b->capacity && b->data[b->position] == 0) break;
        refill(b);
    }
    destination[count] = '\0';
}

int32_t SmartBuf_Pos(const SmartBuf* b) { return b ? b->position : 0; }
int32_t SmartBuf_DataLen(const SmartBuf* b) { return b ? b->dataEnd : 0; }
unsigned char* SmartBuf_Ptr(SmartBuf* b) { return b ? b->data : nullptr; }

unsigned char* SmartBuf_CurData(SmartBuf* b) {
    if (!b || !b->data || b->position >= b->capacity) return nullptr;
    return b->data + b->position;
}

void SmartBuf_SetPos(SmartBuf* buffer, int32_t n) {
    SmartBuf* b = need(buffer);
    if (n < 0) misuse("position before the start");
    // On a fixed buffer this throws, since position + n is then beyond the capacity too.
    if (n > b->capacity) SmartBuf_Expand(b, n);
    b->position = n;
}

void SmartBuf_Unput(SmartBuf* buffer, uint16_t n) {
    SmartBuf* b = need(buffer);
    if (n > b->position) misuse("unput before the start");
    b->position -= n;
}

void SmartBuf_Mark(SmartBuf* b) { need(b)->mark = b->position; }
// SmartBuf_Init clears the mark with the position, so a restore after a reset goes to 0 and not
// beyond a shrunken capacity.
void SmartBuf_Restore(SmartBuf* b) { need(b)->position = b->mark; }

void SmartBuf_SetCallback(SmartBuf* buffer, SmartBufCallback callback, void* userData,
                          void** previous) {
    SmartBuf* b = need(buffer);
    if (previous) *previous = b->userData;
    b->callback = callback;
    b->userData = userData;
}

SmartBuf* SmartBuf_Append(SmartBuf* target, SmartBuf* source) {
    if (!target) return source;
    if (!source || source == target) return target;
    // Starting at the data end makes the copy overwrite the target's terminator, so the two texts
    // join without a 0 byte between them.
    target->position = target->dataEnd;
    SmartBuf_PutBytes(target, source->data, source->dataEnd);
    SmartBuf_Terminate(target);
    // This clears only the local parameter; the caller's own pointer to the source is invalid from
    // here on.
    SmartBuf_Delete(&source);
    return target;
}

bool SmartBuf_Cmp(const SmartBuf* a, const SmartBuf* b) {
    if (a == b) return true;
    if (!a || !b || a->dataEnd != b->dataEnd) return false;
    // The test for 0 keeps memcmp away from the null data of buffers that never allocated any.
    return a->dataEnd == 0 || memcmp(a->data, b->data, size_t(a->dataEnd)) == 0;
}
