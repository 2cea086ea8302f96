// The generated-position scheme over a hand-made position table: the revisions' ranges, the
// renumbering of old revisions, the special system positions and position chains.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_internal.h"

namespace {

constexpr uint32_t kBit31 = 0x80000000u;
constexpr int kNselem = 106;

class SpecPositions : public ::testing::Test {
protected:
    void SetUp() override {
        fnspec() = FnSpec{};
        specPositionsReset();
        // Entry n holds 1000 + n.
        table.resize(kNselem + 9000);
        for (size_t n = 0; n < table.size(); ++n) table[n] = int32_t(1001 + n);
        FnSpec& s = fnspec();
        s.nselem = kNselem;
        s.nelem = int32_t(table.size()) - kNselem;
        s.postab = table.data();
    }
    void TearDown() override {
        setCurrentFnl(nullptr);
        fnspec() = FnSpec{};
    }
    std::vector<int32_t> table;
};

TEST_F(SpecPositions, GeneratedPositionsByRevision) {
    const struct {
        int rev;
        int32_t p;
        uint32_t want;
    } cases[] = {
        {5, 8100, 1000 + 8100 + 1},                   // the last ordinary position
        {5, 8101, (kNselem + 1) | kBit31},            // argument 1
        {5, 10000, (kNselem + 1900) | kBit31},        // argument 1900
        {5, 10001, (1000 + 1 + 1) | kBit31},          // position 1, subscripted
        {6, 10101, (kNselem + 1) | kBit31},           // argument 1
        {6, 22101, (kNselem + 201) | kBit31},         // argument 1, subscripted
        {4, 5001, (kNselem + 1) | kBit31},            // revision 4's arguments start at 5001
        {4, 9999, (kNselem + 4999) | kBit31},
        {4, 10000, (kNselem + 1900) | kBit31},        // not shifted
        {4, 15001, (kNselem + 201) | kBit31},         // argument 1, subscripted
        {2, 96, 1000 + 96 + 1},                       // below the threshold: kept
        {2, 97, 1000 + 107 + 1},                      // renumbered to 107
        {5, 97, 1000 + 97 + 1},                       // later revisions keep it
        {5, 2, 1 | kBit31},                           // special system position, index 1
        {5, 100, 14 | kBit31},                        // the last special index
        {5, 3, 1000 + 3 + 1},                         // an ordinary system position
    };
    for (const auto& c : cases) {
        fnspec().rev_no = c.rev;
        EXPECT_EQ(getDispFromGenPos(c.p), c.want) << "rev " << c.rev << " p " << c.p;
    }
}

TEST_F(SpecPositions, RangesRenumberingAndSpecialPositions) {
    EXPECT_EQ(posBase(5), 8100);
    EXPECT_EQ(posSubsBase(5), 10000);
    EXPECT_EQ(posBase(6), 10100);
    EXPECT_EQ(posSubsBase(7), 12000);
    const struct {
        int rev;
        int32_t p;
        int32_t mapped;
        bool special;
        int index;
    } cases[] = {
        {1, 96, 96, false, 0}, {3, 97, 107, false, 0}, {3, 98, 108, false, 0},
        {5, 98, 98, true, 12}, {7, 1, 1, true, 0},     {6, 75, 75, true, 7},
        {6, 107, 107, false, 0},
        // Renumbering never runs past the largest position.
        {2, INT32_MAX, INT32_MAX, false, 0}, {2, INT32_MAX - 10, INT32_MAX, false, 0},
        {6, INT32_MAX, INT32_MAX, false, 0},
    };
    for (const auto& c : cases) {
        fnspec().rev_no = c.rev;
        EXPECT_EQ(mapGenPos(c.p), c.mapped) << c.rev << " " << c.p;
        int index = -1;
        EXPECT_EQ(isSpecialSysPos(c.p, &index), c.special) << c.rev << " " << c.p;
        if (c.special) {
            EXPECT_EQ(index, c.index) << c.p;
        }
    }
}

TEST_F(SpecPositions, PositionsBeyondTheTableGiveZero) {
    fnspec().rev_no = 5;
    const FnSpec& s = fnspec();
    EXPECT_EQ(GetDispFromPos(s.nselem + s.nelem), 1000 + s.nselem + s.nelem);
    EXPECT_EQ(GetDispFromPos(s.nselem + s.nelem + 1), 0);
    EXPECT_EQ(GetDispFromPos(0), 0);
    EXPECT_EQ(GetDispFromPos(-5), 0);
}

TEST_F(SpecPositions, PositionChains) {
    fnspec().rev_no = 5;
    // One word without bit 31 writes exactly one word.
    {
        const uint32_t src[] = {3};
        uint32_t dst[3] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
        EXPECT_EQ(GetDispList(src, dst), 1003u);
        EXPECT_EQ(dst[0], 1003u);
        EXPECT_EQ(dst[1], 0xAAAAAAAAu);
    }
    // A chain with a special position, ended by the end word.
    {
        const uint32_t src[] = {2 | kBit31, 200 | kBit31, kBit31};
        uint32_t dst[4] = {};
        EXPECT_EQ(GetDispList(src, dst), kBit31);
        EXPECT_EQ(dst[0], 1 | kBit31);
        EXPECT_EQ(dst[1], 1200 | kBit31);
        EXPECT_EQ(dst[2], kBit31);
        EXPECT_EQ(dst[3], 0u);
    }
    // A last word 0 counts as position 1, the special position of index 0.
    {
        const uint32_t src[] = {5 | kBit31, 0};
        uint32_t dst[3] = {};
        EXPECT_EQ(GetDispList(src, dst), kBit31);
        EXPECT_EQ(dst[0], 1005 | kBit31);
        EXPECT_EQ(dst[1], kBit31);
        EXPECT_EQ(dst[2], 0u);
    }
}

// A subscripted own element's header word (the word four before its first value word) names
// its dimension element; it is converted once, however often the element is referenced.
TEST_F(SpecPositions, SubscriptedHeaderWordConvertedOnce) {
    fnspec().rev_no = 5;
    std::vector<uint16_t> data(4096, 0);
    fnl level{};
    level.datap = reinterpret_cast<char*>(data.data());
    level.sp = level.datap + 2 * data.size();
    setCurrentFnl(&level);
    FnSpec& s = fnspec();
    s.nelem = 600;
    const int32_t element = kNselem + 1;
    table[element - 1] = 2000;               // the element's slot at word 2000
    table[kNselem + 2 - 1] = 400;            // its dimension element at word 400
    data[2000 + 1 - 4] = uint16_t(kNselem + 2);
    const uint32_t ref = getDispFromGenPos(10000 + element);
    EXPECT_EQ(ref, 2001 | kBit31);
    EXPECT_EQ(data[1997], 401);
    // 401 lies inside the own elements' positions too: a second reference leaves it.
    table[401 - 1] = 3000;
    EXPECT_EQ(getDispFromGenPos(10000 + element), 2001 | kBit31);
    EXPECT_EQ(data[1997], 401);
    // A header word outside the data area is not touched (and nothing is read there).
    table[kNselem + 3 - 1] = 2;
    EXPECT_EQ(getDispFromGenPos(10000 + kNselem + 3), 3 | kBit31);
}

}  // namespace

// ---- word order of stored array descriptors -------------------------------------------------------

#include "kernel/srck/loader/spec_stamp.h"

namespace {

uint16_t wordAt(const std::string& s, size_t at) {
    uint16_t v;
    memcpy(&v, s.data() + at, 2);
    return v;
}

// A descriptor as stored (high byte first) is read in the machine's order after the repair, and
// a second repair leaves it so; texts that are no descriptor keep their bytes.
TEST(WordOrder, ADescriptorTailIsReadInTheMachinesOrder) {
    std::string d("$NM \0\x06\0\x0C\0\x03", 10);
    EXPECT_EQ(fixWordOrder(reinterpret_cast<unsigned char*>(d.data()), int(d.size())), 1);
    EXPECT_EQ(wordAt(d, 4), 6);
    EXPECT_EQ(wordAt(d, 6), 12);
    EXPECT_EQ(wordAt(d, 8), 3);
    EXPECT_EQ(fixWordOrder(reinterpret_cast<unsigned char*>(d.data()), int(d.size())), 0);
    EXPECT_EQ(wordAt(d, 8), 3);
    for (std::string text : {std::string("plain text"), std::string("\0\x06\0\x0C\0\x03", 6)}) {
        const std::string before = text;
        EXPECT_EQ(fixWordOrder(reinterpret_cast<unsigned char*>(text.data()), int(text.size())), 0);
        EXPECT_EQ(text, before);
    }
}

}  // namespace
