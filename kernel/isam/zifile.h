// The ".zan" ISAM file: fixed-size pages holding one B+-tree; page n at byte n * page size.
//
// Page size: 2 * min(maximum record length, 16000) + 11 rounded up to a multiple of 512, at least
// 512, at most 32256 (ziPageSizeFor). Page numbers are unsigned 16-bit.
//
// Page header, the first 7 bytes of every page (words little-endian):
//   offset width field
//   0      2     used: bytes of the page in use, headers included
//   2      2     next page on the same level (higher keys), 0 = none; on a free page the next free
//   4      2     previous page on the same level, 0 = none
//   6      1     level: 0 leaf, k interior, 255 free
//
// File header, in page 0 at file offsets 7..22 (words little-endian):
//   7      2     magic 0xFE91 (bytes 0x91 0xFE)
//   9      2     key length, 1..250
//   11     2     page size, a multiple of 512 from 512 to 32256
//   13     2     head of the free-page chain, 0 = none
//   15     2     tree height (level of the root, page 0); 1 in a new file
//   17     5     reserved, zeros
//   22     1     reserved, never written after the page was laid out (0xFF in new files)
//
// Entries follow the headers without gaps up to offset used - 1, in ascending key order: from
// offset 7 in every page, from offset 23 in page 0. Prefixes are big-endian:
//   interior entry: 2 child page number, then the key (its child's highest key)
//   leaf entry:     2 record length n, then n bytes of record (the key is its first bytes)
// The last leaf ends with the sentinel record: key length bytes 0xFF, length = key length; the
// right edge of every interior level ends with the all-0xFF key.
//
// Page 0 is written in three pieces, bytes 0..6, 7..21 (from the file's current free-list head
// and height) and 23..end, so byte 22 is never touched. A fresh page at the end of the file is
// bytes 0..5 zero, every other byte 0xFF.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t ZI_MAGIC = 0xFE91;
constexpr int ZI_PAGE_HEADER = 7;
constexpr int ZI_FILE_HEADER_AT = 7;
constexpr int ZI_FILE_HEADER_SIZE = 16;
constexpr int ZI_PAGE0_ENTRIES = 23;
constexpr int ZI_MAX_PAGE = 32256;
constexpr int ZI_MAX_KEY = 250;
constexpr int ZI_FREE_LEVEL = 255;

// The decoded file header.
struct ZIFILEHDR {
    uint16_t magic = 0;
    uint16_t keyLength = 0;
    uint16_t pageSize = 0;
    uint16_t freeHead = 0;
    uint16_t height = 0;
};

inline uint16_t ziGet16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void ziPut16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t ziGet16be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void ziPut16be(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline uint64_t ziGet64be(const uint8_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Compares two keys of n bytes as unsigned byte strings (memcmp's order): <0, 0 or >0.
inline int ziKeyCompare(const uint8_t* a, const uint8_t* b, int n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        __builtin_memcpy(&x, a, 8);
        __builtin_memcpy(&y, b, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
#endif
    for (; n > 0; ++a, ++b, --n)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}

// Page header fields of a page image.
inline uint16_t ziPageUsed(const uint8_t* page) { return ziGet16le(page); }
inline uint16_t ziPageNext(const uint8_t* page) { return ziGet16le(page + 2); }
inline uint16_t ziPagePrev(const uint8_t* page) { return ziGet16le(page + 4); }
inline uint8_t ziPageLevel(const uint8_t* page) { return page[6]; }
inline void ziSetPageUsed(uint8_t* page, uint16_t v) { ziPut16le(page, v); }
inline void ziSetPageNext(uint8_t* page, uint16_t v) { ziPut16le(page + 2, v); }
inline void ziSetPagePrev(uint8_t* page, uint16_t v) { ziPut16le(page + 4, v); }
inline void ziSetPageLevel(uint8_t* page, uint8_t v) { page[6] = v; }
// Offset of the first entry of page `pageNo`.
inline int ziFirstEntry(int pageNo) { return pageNo == 0 ? ZI_PAGE0_ENTRIES : ZI_PAGE_HEADER; }

// Page size for records of up to `maxRecord` bytes.
int ziPageSizeFor(int maxRecord);

// Decodes the 16 header bytes found at file offset 7 (`have` of them could be read). Returns 0,
// or 101 for a short header, a wrong magic, a key length outside 1..250 or a page size that is
// not a multiple of 512 from 512 to 32256 (a page size above 32256 reports its event first).
int ziDecodeFileHeader(const uint8_t* bytes, size_t have, ZIFILEHDR& out);
// Encodes header bytes 0..14 (file offsets 7..21) into `out`.
void ziEncodeFileHeader(const ZIFILEHDR& hdr, uint8_t out[15]);

// Checks a page image read from disk before use: the used count between the headers' end and
// the page size, and the entries ending exactly at the used count. 0 or 101.
int ziCheckPageImage(const uint8_t* page, int pageNo, int pageSize, int keyLength);

// Fills `size` bytes with the fresh-page pattern.
void ziFreshPattern(uint8_t* page, size_t size);
// Lays out the root (page 0) and the first leaf (page 1) of a new file in fresh-pattern images.
void ziLayoutNewRoot(uint8_t* page, int keyLength, int pageSize);
void ziLayoutNewLeaf(uint8_t* page, int keyLength);
