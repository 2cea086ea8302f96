/*
 * Checks the page format on buffers in memory, without opening a file: page size arithmetic, byte
 * order, header decoding and the page image check. The damage tests start from a good image,
 * change one value and expect 101.
 */
#include "kernel/isam/zifile.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

TEST(IsamFormat, PageSizeFollowsTheLongestRecord) {
    // 40000 is capped at 16000 and so gives the same page size; record length 0 still needs the 11
    // extra bytes and gets the smallest page.
    const struct { int record, page; } cases[] = {
        {100, 512}, {250, 512}, {251, 1024}, {16000, 32256}, {40000, 32256}, {0, 512}};
    for (const auto& c : cases) EXPECT_EQ(ziPageSizeFor(c.record), c.page) << c.record;
}

TEST(IsamFormat, PrefixesAreBigEndianAndPageWordsLittleEndian) {
    uint8_t entry[2], header[2];
    // 300 is 0x012C, whose two bytes differ, so swapped byte orders cannot pass.
    ziPut16be(entry, 300);
    ziSetPageUsed(header, 300);
    EXPECT_EQ(entry[0], 0x01);
    EXPECT_EQ(entry[1], 0x2C);
    EXPECT_EQ(header[0], 0x2C);
    EXPECT_EQ(header[1], 0x01);
}

// Header bytes as found at file offset 7 of a new file for 10-byte keys and 512-byte pages.
std::vector<uint8_t> goodHeader() {
    // Bytes 4 and 5 are 0x00 0x02, little-endian 512; the final 0xFF is the byte that is never
    // rewritten.
    return {0x91, 0xFE, 10, 0, 0x00, 0x02, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF};
}

TEST(IsamFormat, HeaderDecoderRefusesDamagedHeaders) {
    ZIFILEHDR h;
    std::vector<uint8_t> good = goodHeader();
    ASSERT_EQ(ziDecodeFileHeader(good.data(), good.size(), h), 0);
    EXPECT_EQ(h.keyLength, 10);
    EXPECT_EQ(h.pageSize, 512);
    EXPECT_EQ(h.height, 1);

    // 65024 is 127 * 512, so only the upper limit refuses it; 700 lies within the limits but
    // leaves 188 over a multiple of 512.
    const struct { const char* what; int at; uint8_t lo, hi; } broken[] = {
        {"magic in the other byte order", 0, 0xFE, 0x91},
        {"key length 0", 2, 0, 0},
        {"key length 251", 2, 251, 0},
        {"page size 700", 4, 0xBC, 0x02},
        {"page size 65024", 4, 0x00, 0xFE},
        {"page size 0", 4, 0, 0},
    };
    for (const auto& b : broken) {
        std::vector<uint8_t> bytes = good;
        bytes[static_cast<size_t>(b.at)] = b.lo;
        bytes[static_cast<size_t>(b.at) + 1] = b.hi;
        EXPECT_EQ(ziDecodeFileHeader(bytes.data(), bytes.size(), h), 101) << b.what;
    }
    EXPECT_EQ(ziDecodeFileHeader(good.data(), 9, h), 101) << "a file shorter than 23 bytes";
}

TEST(IsamFormat, PageImagesAreCheckedBeforeUse) {
    uint8_t page[512];
    ziFreshPattern(page, sizeof page);
    EXPECT_EQ(ziCheckPageImage(page, 3, 512, 10), 0) << "a fresh page";
    ziLayoutNewLeaf(page, 10);
    EXPECT_EQ(ziCheckPageImage(page, 1, 512, 10), 0);
    ziSetPageUsed(page, 600);
    EXPECT_EQ(ziCheckPageImage(page, 1, 512, 10), 101) << "used beyond the page";
    ziSetPageUsed(page, 6);
    EXPECT_EQ(ziCheckPageImage(page, 1, 512, 10), 101) << "used inside the header";
    // Laying the leaf out again restores the used count of 19, so the next check sees only the
    // damaged length.
    ziLayoutNewLeaf(page, 10);
    // The walk goes from 7 to 7 + 2 + 400 = 409 and misses the used count.
    ziPut16be(page + ZI_PAGE_HEADER, 400);
    EXPECT_EQ(ziCheckPageImage(page, 1, 512, 10), 101) << "an entry running past the used count";
    ziLayoutNewRoot(page, 10, 512);
    EXPECT_EQ(ziCheckPageImage(page, 0, 512, 10), 0);
    // The used count goes from 35 to 38, leaving 15 bytes of entries, which 12-byte entries cannot
    // fill.
    ziSetPageUsed(page, static_cast<uint16_t>(ziPageUsed(page) + 3));
    EXPECT_EQ(ziCheckPageImage(page, 0, 512, 10), 101) << "a partial interior entry";
}

}  // namespace
