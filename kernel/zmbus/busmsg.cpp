// The per-thread message builder and the scrambler (see busmsg.h).
#include "kernel/zmbus/busmsg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr int kHeaderSize = 3;
constexpr int kShortMax = 0xFFFF;
constexpr unsigned kScrambleSeed = 0xA5;

// Runs as the slot's release function. Only a buffer the thread allocated is freed; a caller's may
// be on a stack that is already gone.
void releaseMsgBuffer(void* object) {
    auto* record = static_cast<MsgBuffer*>(object);
    if (record && !record->callerBuffer) free(record->buffer);
    free(record);
}

// Null until initApi has run on this thread, so callers other than msgInit must test it.
MsgBuffer* record() { return static_cast<MsgBuffer*>(thGetThreadLocal(TH_SLOT_MESSAGE)); }

void putBig16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

void putBig32(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Stores a parameter whose length field takes `fieldSize` bytes (see msgStoreParam).
int storeParam(unsigned char* destination, int room, int length, const void* bytes,
               int fieldSize) {
    if (!destination || length < 0) return 0;
    if (fieldSize == 2 && length > kShortMax) return 0;
    // Cuts instead of failing: room 5 and length 10 store 3 bytes behind a 2-byte field. When no
    // byte would be left, nothing is written. An empty parameter needs only its field, so length 0
    // fits in room 2.
    if (room < length + fieldSize) {
        if (room <= fieldSize) return 0;
        length = room - fieldSize;
    }
    if (fieldSize == 2)
        putBig16(destination, unsigned(length));
    else
        putBig32(destination, unsigned(length));
    // Without `bytes` the space after the field keeps its old content, yet the result still counts
    // it.
    if (bytes && length > 0) memcpy(destination + fieldSize, bytes, size_t(length));
    return length + fieldSize;
}

// Unlike storeParam, an append is whole or not at all: room is made or refused here first, so the
// cut in storeParam is never reached.
int appendParam(int length, const void* bytes, int fieldSize) {
    MsgBuffer* r = record();
    if (!r || !r->buffer || length < 0) return 0;
    if (fieldSize == 2 && length > kShortMax) return 0;
    if (length > 0x7FFFFFFF - fieldSize) return 0;
    const int need = length + fieldSize;
    if (r->size - r->used < need) {
        if (r->callerBuffer) return 0;
        // Doubling keeps repeated appends cheap, and the free space after it is at least `need`.
        // With size 80, used 10 and need 202 the new size is 160 + 202 - 10 = 352. The sum is done
        // in long long because twice the size can pass the int range.
        const long long grown = 2LL * r->size + need - r->used;
        if (grown > 0x7FFFFFFF) return 0;
        // newMessage 0 keeps the bytes written so far. The buffer may move, so r->buffer is read
        // again below.
        if (!msgInit(0, nullptr, int(grown), 0)) return 0;
    }
    const int written = storeParam(r->buffer + r->used, r->size - r->used, length, bytes,
                                   fieldSize);
    if (written == 0) return 0;
    r->used += written;
    return 1;
}

}  // namespace

int apimsg::initApi() {
    thSetReleaseFunction(TH_SLOT_MESSAGE, releaseMsgBuffer);
    if (record()) return 1;
    // The zeroed record has no buffer and callerBuffer 0, which msgInit takes as "allocate a first
    // one".
    auto* created = static_cast<MsgBuffer*>(calloc(1, sizeof(MsgBuffer)));
    if (!created || !thSetThreadLocals(TH_SLOT_MESSAGE, created)) {
        free(created);
        trace(0, "apimsg::initApi: failed to init thread globals\n");
        return 0;
    }
    return 1;
}

extern "C" {

unsigned char* msgInit(int code, unsigned char* buffer, int size, int newMessage) {
    if (!record() && !apimsg::initApi()) return nullptr;
    MsgBuffer* r = record();
    if (buffer) {
        if (size < kHeaderSize) return nullptr;
        // Must come before the pointer is replaced, or the thread's own buffer would leak.
        if (!r->callerBuffer) free(r->buffer);
        r->buffer = buffer;
        r->size = size;
        r->callerBuffer = 1;
        // A caller's buffer holds no message yet, so the argument is overridden and the header is
        // written in any case.
        newMessage = 1;
    } else {
        if (size < kHeaderSize) size = kHeaderSize;
        if (r->callerBuffer) {
            // Leave the caller's buffer to the caller. Only a message carried on (newMessage 0)
            // is copied into our own: a new one needs nothing of it, and the caller's buffer may
            // be gone by now (a stack buffer of a call that has returned).
            const int keep = newMessage ? 0 : r->used;
            // Never less than the bytes to copy: with 40 used and size 16 asked, 40 are allocated.
            const int want = size < keep ? keep : size;
            auto* own = static_cast<unsigned char*>(malloc(size_t(want)));
            // The old buffer is the caller's, so it is forgotten here and not freed.
            if (!own) {
                *r = MsgBuffer{};
                return nullptr;
            }
            if (keep) memcpy(own, r->buffer, size_t(keep));
            r->size = want;
            r->buffer = own;
            r->callerBuffer = 0;
        } else if (!r->buffer || r->size < size) {
            const bool fresh = !r->buffer;
            auto* grown = static_cast<unsigned char*>(realloc(r->buffer, size_t(size)));
            // A failed realloc leaves the old block allocated, so it is freed before the record is
            // cleared.
            if (!grown) {
                free(r->buffer);
                *r = MsgBuffer{};
                return nullptr;
            }
            r->buffer = grown;
            r->size = size;
            // A first buffer has no content to keep. Even with newMessage 0 it gets a zeroed
            // header, so `used` starts at 3 and appends land behind it.
            if (fresh) {
                memset(grown, 0, kHeaderSize);
                r->used = kHeaderSize;
            }
        }
    }
    if (newMessage) {
        r->buffer[0] = (unsigned char)code;
        putBig16(r->buffer + 1, 0);
        r->used = kHeaderSize;
    }
    return r->buffer;
}

unsigned char* msgBuf(void) {
    MsgBuffer* r = record();
    return r ? r->buffer : nullptr;
}

int msgLength(void) {
    MsgBuffer* r = record();
    return r && r->buffer ? r->used : 0;
}

// Only the low 16 bits are stored, and the count is not compared with the parameters appended.
void msgSetNumParams(int count) {
    MsgBuffer* r = record();
    if (r && r->buffer) putBig16(r->buffer + 1, unsigned(count));
}

int msgSetParam(int length, const void* bytes) { return appendParam(length, bytes, 2); }

int msgSetLongParam(int length, const void* bytes) { return appendParam(length, bytes, 4); }

int msgSetParamNum(unsigned int value) {
    char text[16];
    // At most 10 digits, so nothing is cut, and `n` leaves out the terminating zero.
    const int n = snprintf(text, sizeof text, "%u", value);
    return msgSetParam(n, text);
}

int msgStoreParam(unsigned char* destination, int room, int length, const void* bytes) {
    return storeParam(destination, room, length, bytes, 2);
}

int msgStoreLongParam(unsigned char* destination, int room, int length, const void* bytes) {
    return storeParam(destination, room, length, bytes, 4);
}

int msgStoreArrayParam(unsigned char* destination, int room, int, const char* text,
                       char delimiter) {
    if (!text || text[0] != '(') return -1;
    // Check the whole list first, so that a malformed text writes nothing.
    const char* close = text + 1;
    while (*close && *close != ')') ++close;
    if (*close != ')') return -1;
    if (!destination || room < 4) return -2;
    // The first 4 bytes are reserved for total and count, which are known only after the last
    // item.
    int written = 4;
    int count = 0;
    const char* item = text + 1;
    for (;;) {
        const char* end = item;
        while (end < close && *end != delimiter) ++end;
        const int length = int(end - item);
        // Items before this one are already written when it returns -2, but the total and count
        // are not.
        if (room - written < length + 2 || length > kShortMax) return -2;
        putBig16(destination + written, unsigned(length));
        memcpy(destination + written + 2, item, size_t(length));
        written += length + 2;
        ++count;
        // Testing after the item is stored makes "()" one empty item and "(a,)" two items.
        if (end == close) break;
        item = end + 1;
    }
    if (written - 2 > kShortMax || count > kShortMax) return -2;
    // The total leaves out its own 2 bytes: "(a,b,c)" takes 4 + 3 * 3 = 13 bytes and gets total
    // 11, count 3.
    putBig16(destination, unsigned(written - 2));
    putBig16(destination + 2, unsigned(count));
    return written;
}

int bufScramble(int length, unsigned char* buffer) {
    if (length < 0 || (!buffer && length > 0)) return 0;
    unsigned k = kScrambleSeed;
    for (int i = length - 1; i >= 0; --i) {
        buffer[i] = (unsigned char)(buffer[i] ^ k);
        // The key is fed with the scrambled byte, so each byte influences all those before it. For
        // "abc": 'c' 63 ^ A5 = C6, the key becomes 1C, 'b' 62 ^ 1C = 7E, the key becomes 4F, 'a'
        // 61 ^ 4F = 2E.
        k = (k * 29 + kScrambleSeed + buffer[i]) & 0xFF;
    }
    return 1;
}

int bufUnscramble(int length, unsigned char* buffer) {
    if (length < 0 || (!buffer && length > 0)) return 0;
    unsigned k = kScrambleSeed;
    for (int i = length - 1; i >= 0; --i) {
        // Saved before it is overwritten: the next key depends on the scrambled byte, and both
        // directions must walk from the end to get the same keys.
        const unsigned scrambled = buffer[i];
        buffer[i] = (unsigned char)(scrambled ^ k);
        k = (k * 29 + kScrambleSeed + scrambled) & 0xFF;
    }
    return 1;
}

}  // extern "C"
