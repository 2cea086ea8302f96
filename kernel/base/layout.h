// Byte layouts of the kernel's value types: 4GL strings, wide strings, numbers and the string
// slots of a data area.
//
// Values sit at any address inside data areas, records and genfile buffers, so they are byte
// layouts, not C++ structs: every multi-byte field is read and written with memcpy through the
// accessors below (no misaligned loads). A `ZMStr*`, `ZMWStr*` or `ZMNum*` points at the first
// byte of the value; the types are incomplete on purpose, so only these accessors look inside.
//
// ZMStr, short form (capacity 1 to 250)
//   | offset | size     | field                                  |
//   |--------|----------|----------------------------------------|
//   | 0      | 1        | capacity, unsigned, 1..250             |
//   | 1      | 1        | length, unsigned, 0..capacity          |
//   | 2      | capacity | text, not terminated                   |
//
// ZMStr, long form (capacity above 250; a first byte above 250 means this form)
//   | offset | size | field                                                  |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 1    | marker 251                                             |
//   | 1      | 1    | 0                                                      |
//   | 2      | 4    | capacity, int32, host order                            |
//   | 6      | 4    | length, int32, host order                              |
//   | 10     | 4    | flag word of the long-string operations, host order    |
//   | 14     | 8    | pointer to the separately allocated text (null: none)  |
//
// ZMWStr (double-byte string)
//   | offset | size         | field                                         |
//   |--------|--------------|-----------------------------------------------|
//   | 0      | 1            | capacity in characters                        |
//   | 1      | 1            | length in characters                          |
//   | 2      | 2 * capacity | code units, 16 bits each, high byte first     |
//
// ZMNum (packed decimal floating value, value = 0.d1 d2 ... dcount x 10^exponent)
//   | offset | size             | field                                                |
//   |--------|------------------|------------------------------------------------------|
//   | 0      | 1                | capacity: maximum digits, unsigned, 1..22            |
//   | 1      | 1                | count: digits held, unsigned, 0..capacity            |
//   | 2      | 1                | sign: 0 positive, non-zero negative                  |
//   | 3      | 1                | exponent, signed; -128 (0x80) marks the value zero   |
//   | 4      | (capacity+1)/2   | digits, two a byte, the first in the high nibble     |
//   The canonical zero is count 0, sign 0, exponent -128. Digit nibbles beyond the count are
//   always zero, so equal values have equal bytes.
//
// String slot of a data area, short form (ZMStrInitSlot; the slot's size is 4 + capacity,
// rounded up to an even number when placed in an area)
//   | offset | size     | field                                                          |
//   |--------|----------|----------------------------------------------------------------|
//   | 0      | 2        | flag word, host order: 0x8000 flagged by its definition         |
//   | 2      | 2        | ZMStr header: capacity, length                                  |
//   | 4      | capacity | text                                                            |
//
// String slot, long form (placed on an 8-byte boundary, 24 bytes)
//   | offset | size | field                                                               |
//   |--------|------|---------------------------------------------------------------------|
//   | 0      | 2    | flag word, host order: bit 0 set (long form), 0x8000 when flagged    |
//   | 2      | 1    | marker 251                                                          |
//   | 3      | 1    | 0                                                                   |
//   | 4      | 4    | capacity                                                            |
//   | 8      | 4    | length                                                              |
//   | 12     | 4    | flag word of the long-string operations                             |
//   | 16     | 8    | text pointer (8-byte aligned in the slot), set by ZMStrAllocLong     |
//
// Long-text block (ZMStrAllocLong: capacity + 9 bytes, on the thread's long-text list)
//   | offset | size     | field                                                     |
//   |--------|----------|-----------------------------------------------------------|
//   | 0      | 8        | link to the next block of the list (host pointer)        |
//   | 8      | 1        | function level at allocation                              |
//   | 9      | capacity | the text; the slot's text pointer points here             |
#pragma once

#include <stdint.h>
#include <string.h>

struct ZMStr;
struct ZMWStr;
struct ZMNum;

namespace zmlayout {

constexpr int kShortMax = 250;        // largest short-form capacity
constexpr unsigned kLongMarker = 251;  // first byte of a long form

constexpr int kLongCapacity = 2;
constexpr int kLongLength = 6;
constexpr int kLongFlags = 10;
constexpr int kLongText = 14;
constexpr int kLongSize = 22;

constexpr int kSlotString = 2;         // the ZMStr of a slot starts after its flag word
constexpr int kLongSlotSize = 24;
constexpr uint16_t kSlotFlagged = 0x8000;
constexpr uint16_t kSlotLong = 0x0001;

constexpr int kLongBlockHeader = 9;    // link + level byte

constexpr int kNumCapacity = 0;
constexpr int kNumCount = 1;
constexpr int kNumSign = 2;
constexpr int kNumExponent = 3;
constexpr int kNumDigits = 4;
constexpr int kNumMaxDigits = 22;      // a capacity byte above this fails check_numeric
constexpr int kNumZeroExponent = -128;

inline unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }
inline const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }

inline int32_t getInt32(const void* p) { int32_t v; memcpy(&v, p, 4); return v; }
inline void putInt32(void* p, int32_t v) { memcpy(p, &v, 4); }
inline uint16_t getUint16(const void* p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline void putUint16(void* p, uint16_t v) { memcpy(p, &v, 2); }
inline void* getPointer(const void* p) { void* v; memcpy(&v, p, sizeof v); return v; }
inline void putPointer(void* p, const void* v) { memcpy(p, &v, sizeof v); }

// ---- ZMStr -----------------------------------------------------------------------------------

inline bool strIsLong(const ZMStr* s) { return bytes(s)[0] > kShortMax; }

// Text of either form; null for a long form whose text is not allocated yet.
inline char* strText(const ZMStr* s) {
    if (strIsLong(s)) return static_cast<char*>(getPointer(bytes(s) + kLongText));
    return reinterpret_cast<char*>(const_cast<unsigned char*>(bytes(s)) + 2);
}
// Capacity of either form; 0 for a long form without text, which can hold nothing.
inline int strCapacity(const ZMStr* s) {
    if (!strIsLong(s)) return bytes(s)[0];
    if (!strText(s)) return 0;
    const int32_t c = getInt32(bytes(s) + kLongCapacity);
    return c < 0 ? 0 : c;
}
inline int strLength(const ZMStr* s) {
    int n = strIsLong(s) ? getInt32(bytes(s) + kLongLength) : bytes(s)[1];
    const int cap = strCapacity(s);
    if (n > cap) n = cap;
    return n < 0 ? 0 : n;
}
inline void strSetLength(ZMStr* s, int n) {
    if (strIsLong(s)) putInt32(bytes(s) + kLongLength, n);
    else bytes(s)[1] = static_cast<unsigned char>(n);
}
// Lays out an empty short string of the given capacity (1..250) at p.
inline ZMStr* strInitShort(void* p, int capacity) {
    bytes(p)[0] = static_cast<unsigned char>(capacity);
    bytes(p)[1] = 0;
    return static_cast<ZMStr*>(p);
}

// ---- ZMWStr ----------------------------------------------------------------------------------

inline int wstrCapacity(const ZMWStr* s) { return bytes(s)[0]; }
inline int wstrLength(const ZMWStr* s) {
    const int n = bytes(s)[1];
    return n > wstrCapacity(s) ? wstrCapacity(s) : n;
}
inline void wstrSetLength(ZMWStr* s, int n) { bytes(s)[1] = static_cast<unsigned char>(n); }
inline uint16_t wstrUnit(const ZMWStr* s, int i) {
    const unsigned char* p = bytes(s) + 2 + 2 * i;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline void wstrSetUnit(ZMWStr* s, int i, uint16_t u) {
    unsigned char* p = bytes(s) + 2 + 2 * i;
    p[0] = static_cast<unsigned char>(u >> 8);
    p[1] = static_cast<unsigned char>(u);
}

// ---- ZMNum -----------------------------------------------------------------------------------

inline int numCapacity(const ZMNum* n) { return bytes(n)[kNumCapacity]; }
inline int numCount(const ZMNum* n) { return bytes(n)[kNumCount]; }
inline bool numNegative(const ZMNum* n) { return bytes(n)[kNumSign] != 0; }
inline int numExponent(const ZMNum* n) { return static_cast<signed char>(bytes(n)[kNumExponent]); }
inline bool numIsZero(const ZMNum* n) { return numCount(n) == 0; }
inline int numDigitBytes(int capacity) { return (capacity + 1) / 2; }
// Total bytes of a number of the given capacity.
inline int numSize(int capacity) { return kNumDigits + numDigitBytes(capacity); }

inline int numDigit(const ZMNum* n, int i) {
    const unsigned char b = bytes(n)[kNumDigits + i / 2];
    return (i % 2 == 0) ? b >> 4 : b & 0x0F;
}
inline void numSetDigit(ZMNum* n, int i, int d) {
    unsigned char& b = bytes(n)[kNumDigits + i / 2];
    b = (i % 2 == 0) ? static_cast<unsigned char>((b & 0x0F) | d << 4)
                     : static_cast<unsigned char>((b & 0xF0) | (d & 0x0F));
}
inline void numSetCount(ZMNum* n, int c) { bytes(n)[kNumCount] = static_cast<unsigned char>(c); }
inline void numSetSign(ZMNum* n, bool negative) { bytes(n)[kNumSign] = negative ? 1 : 0; }
inline void numSetExponent(ZMNum* n, int e) {
    bytes(n)[kNumExponent] = static_cast<unsigned char>(static_cast<signed char>(e));
}
// Lays out a canonical zero of the given capacity (1..22) at p.
inline ZMNum* numInit(void* p, int capacity) {
    memset(p, 0, numSize(capacity));
    bytes(p)[kNumCapacity] = static_cast<unsigned char>(capacity);
    bytes(p)[kNumExponent] = 0x80;
    return static_cast<ZMNum*>(p);
}

}  // namespace zmlayout

// A ZMNum of the given capacity with its own storage (for locals and temporaries).
template <int Capacity>
struct ZMNumBuffer {
    static_assert(Capacity >= 1 && Capacity <= zmlayout::kNumMaxDigits);
    unsigned char bytes[zmlayout::kNumDigits + (Capacity + 1) / 2];
    ZMNumBuffer() { zmlayout::numInit(bytes, Capacity); }
    ZMNum* get() { return reinterpret_cast<ZMNum*>(bytes); }
    const ZMNum* get() const { return reinterpret_cast<const ZMNum*>(bytes); }
};

// A short ZMStr of the given capacity with its own storage, plus one byte for a terminator.
template <int Capacity>
struct ZMStrBuffer {
    static_assert(Capacity >= 1 && Capacity <= zmlayout::kShortMax);
    unsigned char bytes[2 + Capacity + 1];
    ZMStrBuffer() { zmlayout::strInitShort(bytes, Capacity); }
    ZMStr* get() { return reinterpret_cast<ZMStr*>(bytes); }
    const ZMStr* get() const { return reinterpret_cast<const ZMStr*>(bytes); }
};
