// The genfile fixture writer against the hand-written fixtures: the chains it puts through the
// record stream are stored in GENFILE byte for byte as the fixtures spell them out.
#include <gtest/gtest.h>

#include "kernel/srck/loader/fnspec_test_fixtures.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "tests/support/genfile_writer.h"

namespace kalvo::test {
namespace {

using namespace fixtures;

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i) out += i % 16 ? ' ' : '\n';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The key prefix of a chain's records: owner, type and sub-type.
std::string chainPrefix(const std::string& owner, char type) { return gfsKey(owner, type, ' ', 0).substr(0, 34); }

struct Fixture {
    const char* label;
    GenFunction (*function)();
    const std::string* chainA;  // null: not spelled out
    const std::string* chainD;
};

const Fixture kFixtures[] = {
    {"A1", a1Function, &kA1ChainA, &kA1ChainD},
    {"R3", r3Function, &kR3ChainA, nullptr},
    {"R7", r7Function, &kR7ChainA, nullptr},
    {"C1", c1Function, nullptr, &kC1ChainD},
    {"L1", l1Function, nullptr, &kL1ChainD},
    {"F6", f6Function, nullptr, &kF6ChainD},
};

class GenfileWriter : public GfsTest {};

TEST_F(GenfileWriter, StoresEachFixtureByteForByte) {
    for (const Fixture& fx : kFixtures) {
        SCOPED_TRACE(fx.label);
        const GenFunction f = fx.function();
        if (fx.chainA) {
            EXPECT_EQ(hexOf(genChainA(f)), hexOf(*fx.chainA));
        }
        if (fx.chainD) {
            EXPECT_EQ(hexOf(genChainD(f)), hexOf(*fx.chainD));
        }
        std::vector<std::string> a, d;
        inSession([&] {
            EXPECT_EQ(writeGenfile(f), 0);
            a = storedRecords(sessionGenfile(), chainPrefix(f.name, 'A'));
            d = storedRecords(sessionGenfile(), chainPrefix(f.name, 'D'));
        });
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(d.size(), 1u);
        const std::string expectedA = fx.chainA ? *fx.chainA : genChainA(f);
        const std::string expectedD = fx.chainD ? *fx.chainD : genChainD(f);
        EXPECT_EQ(hexOf(a[0]), hexOf(gfsRecord(f.name, 'A', ' ', 0, 0, expectedA)));
        EXPECT_EQ(hexOf(d[0]), hexOf(gfsRecord(f.name, 'D', ' ', 0, 0, expectedD)));
    }
}

// A chain longer than one record goes on in record "01" with the continuation byte set in "00",
// as the stream carries it.
TEST_F(GenfileWriter, LongChainRunsOnIntoTheNextRecord) {
    GenFunction f = a1Function();
    f.stringTables = std::string(20000, 'S');
    const std::string whole = genChainA(f);
    std::vector<std::string> a;
    inSession([&] {
        EXPECT_EQ(writeGenfile(f), 0);
        a = storedRecords(sessionGenfile(), chainPrefix(f.name, 'A'));
    });
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0][kGfsContinuation], 1);
    EXPECT_EQ(a[1][kGfsContinuation], 0);
    EXPECT_EQ(a[0].substr(0, kGfsKeyLength), gfsKey(f.name, 'A', ' ', 0));
    EXPECT_EQ(a[1].substr(0, kGfsKeyLength), gfsKey(f.name, 'A', ' ', 1));
    EXPECT_EQ(a[0].substr(kGfsHeaderLength) + a[1].substr(kGfsHeaderLength), whole);
}

// The variants the header's layout turns on, each field in its place.
TEST_F(GenfileWriter, HeaderLayoutFollowsTheRevision) {
    struct Case {
        int revision;
        bool extended;
        size_t length;  // bytes of a header without LSs, string tables, formats or properties
    };
    const Case cases[] = {
        {1, false, 61},  // 18-byte block, 11-byte block, 4 skipped, flags, string-table size
        {2, false, 65},  // + radio-group and tag-name bytes
        {2, true, 67},   // + two format option bytes
        {3, false, 65},
        {5, false, 64},  // 2-byte logic count, capacity bytes, no skipped bytes
        {7, true, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        GenFunction f;
        f.revision = c.revision;
        f.extendedFormat = c.extended;
        f.writeD = false;
        f.stop = GenStop::kInsideDescriptors;
        const std::string a = genChainA(f);
        // Revisions 4 and above end the header with an empty property list.
        EXPECT_EQ(a.size(), c.length + (c.revision >= 4 ? 2 : 0));
    }
}

}  // namespace
}  // namespace kalvo::test
