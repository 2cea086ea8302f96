/*
 * Translates between the byte layout of the file's pages and plain values, working only on buffers
 * the caller supplies, with no file access or state of its own. The decoder and the page check
 * refuse bad bytes with 101 before their lengths are used. The layout functions build the first
 * two pages and expect images already filled with the fresh pattern.
 */
#include "kernel/isam/zifile.h"

#include <string.h>

#include "kernel/isam/zievent.h"

int ziPageSizeFor(int maxRecord) {
    if (maxRecord > 16000) maxRecord = 16000;
    if (maxRecord < 0) maxRecord = 0;
    int size = 2 * maxRecord + 11;
    // Rounds up to whole 512-byte blocks: a record of 250 gives 511 and so 512, while 251 gives
    // 513 and so 1024.
    size = (size + 511) / 512 * 512;
    return size < 512 ? 512 : size;
}

int ziDecodeFileHeader(const uint8_t* bytes, size_t have, ZIFILEHDR& out) {
    // Ten bytes hold the five words; the reserved bytes after them are not examined.
    if (have < 10) return 101;
    out.magic = ziGet16le(bytes);
    out.keyLength = ziGet16le(bytes + 2);
    out.pageSize = ziGet16le(bytes + 4);
    out.freeHead = ziGet16le(bytes + 6);
    out.height = ziGet16le(bytes + 8);
    if (out.magic != ZI_MAGIC) return 101;
    if (out.keyLength < 1 || out.keyLength > ZI_MAX_KEY) return 101;
    if (out.pageSize > ZI_MAX_PAGE) {
        ziReportError(ZIEV_PAGE_TOO_LARGE, -1);
        return 101;
    }
    if (out.pageSize < 512 || out.pageSize % 512 != 0) return 101;
    return 0;
}

void ziEncodeFileHeader(const ZIFILEHDR& hdr, uint8_t out[15]) {
    memset(out, 0, 15);
    ziPut16le(out, hdr.magic);
    ziPut16le(out + 2, hdr.keyLength);
    ziPut16le(out + 4, hdr.pageSize);
    ziPut16le(out + 6, hdr.freeHead);
    ziPut16le(out + 8, hdr.height);
}

int ziCheckPageImage(const uint8_t* page, int pageNo, int pageSize, int keyLength) {
    const int level = ziPageLevel(page);
    if (level == ZI_FREE_LEVEL) return 0;  // free or fresh: nothing in it is read
    const int first = ziFirstEntry(pageNo);
    const int used = ziPageUsed(page);
    if (used < first || used > pageSize) return 101;
    // Interior entries all have the same width, so a remainder test is enough: with 10-byte keys
    // each takes 12 bytes.
    if (level > 0) return (used - first) % (keyLength + 2) == 0 ? 0 : 101;
    int at = first;
    while (at < used) {
        // The length prefix must lie inside the used part before it is read. Each step advances at
        // least 2 bytes, so the walk ends.
        if (at + 2 > used) return 101;
        at += 2 + ziGet16be(page + at);
    }
    return at == used ? 0 : 101;
}

void ziFreshPattern(uint8_t* page, size_t size) {
    memset(page, 0xFF, size);
    // Byte 6, the level, stays 0xFF, which is what marks a fresh page as free.
    memset(page, 0, size < 6 ? size : 6);
}

void ziLayoutNewRoot(uint8_t* page, int keyLength, int pageSize) {
    // With 10-byte keys this is 23 + 10 + 2 = 35: one entry, pointing to page 1 under the all-0xFF
    // key.
    ziSetPageUsed(page, static_cast<uint16_t>(ZI_PAGE0_ENTRIES + keyLength + 2));
    ziSetPageNext(page, 0);
    ziSetPagePrev(page, 0);
    ziSetPageLevel(page, 1);
    ZIFILEHDR hdr;
    hdr.magic = ZI_MAGIC;
    hdr.keyLength = static_cast<uint16_t>(keyLength);
    hdr.pageSize = static_cast<uint16_t>(pageSize);
    hdr.height = 1;
    // Only 15 bytes are written, so byte 22 keeps the pattern's 0xFF.
    ziEncodeFileHeader(hdr, page + ZI_FILE_HEADER_AT);
    ziPut16be(page + ZI_PAGE0_ENTRIES, 1);
    memset(page + ZI_PAGE0_ENTRIES + 2, 0xFF, static_cast<size_t>(keyLength));
}

void ziLayoutNewLeaf(uint8_t* page, int keyLength) {
    ziSetPageUsed(page, static_cast<uint16_t>(ZI_PAGE_HEADER + 2 + keyLength));
    ziSetPageNext(page, 0);
    ziSetPagePrev(page, 0);
    ziSetPageLevel(page, 0);
    ziPut16be(page + ZI_PAGE_HEADER, static_cast<uint16_t>(keyLength));
    memset(page + ZI_PAGE_HEADER + 2, 0xFF, static_cast<size_t>(keyLength));
}
