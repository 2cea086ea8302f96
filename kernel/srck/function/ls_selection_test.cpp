// SEL-ONLY, SEL-PARTIAL and SEL-RANGE run as assembled logic on a harness level whose LS has a
// primary file keyed by three text fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel/base/switchbits.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/logic/lgc_run_test_util.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/fcb_builder.h"

namespace kalvo::test {
namespace {

class LsSelectionTest : public lgctest::BlockTest {
protected:
    // Runs `body` with file 1 (key K1 4 + K2 3 + K3 6 characters, `ropts`) the LS's primary
    // file when `withFile`; K2 holds "A".
    void runOn(const std::string& body, uint8_t ropts = 0, bool withFile = true, bool sorted = false) {
        runOn("", body, nullptr, ropts, withFile, sorted);
    }
    void runOn(const std::string& decls, const std::string& body, std::function<void()> more, uint8_t ropts = 0,
               bool withFile = true, bool sorted = false) {
        setup = [=, this] {
            fnl& f = h->level();
            spec.ls(1).primaryFile = withFile ? 1 : 0;
            spec.ls(1).fileByte2 = withFile ? 2 : 0;
            f.lsspec = &spec.ls(1);
            fnlSetBit(f, SB_SORTED, sorted);
            h->setStr("K1", "CUST");
            h->setStr("K2", "A");
            h->setStr("K3", "000042");
            ASSERT_TRUE(beginFcbTable(1));
            FileSpec file;
            file.name = "ORDERS";
            file.ropts = ropts;
            file.keyLength = 13;
            auto at = [&](const char* name) {
                return uint32_t((reinterpret_cast<char*>(h->value(name)) - 2 - f.datap) / 2);
            };
            file.keyParts = {{at("K1"), 0, 1, 4, 0, 0}, {at("K2"), 0, 1, 3, 0, 4}, {at("K3"), 0, 1, 6, 0, 7}};
            fcb = addFcb(1, file);
            ASSERT_NE(fcb, nullptr);
            f.curfil = 0;
            f.fcbp = nullptr;
            if (more) more();
        };
        run(decls + ".var K1 str 4\n.var K2 str 3\n.var K3 str 6\n.lit HIGH str 13 \"CUSTZ\"\n", body);
    }
    std::string key() const {
        const ZMStr* k = reinterpret_cast<const ZMStr*>(fcb->fkey);
        return std::string(zmlayout::strText(k), size_t(zmlayout::strLength(k)));
    }
    ScreenSpec spec{1, 1};
    FCB* fcb = nullptr;
};

TEST_F(LsSelectionTest, TheKeyPrefixUpToTheVariableLeavesTheSelectionKeyWidth) {
    struct Case {
        const char* call;
        uint8_t ropts;
        int keyrest, keywid;
    } const cases[] = {
        // The second part of three: K1's 4 and K2's 3 characters.
        {"SEL-ONLY, K2", 0, 7, 6},
        // Its current length only.
        {"SEL-PARTIAL, K2", 0, 5, 8},
        {"SEL-ONLY, K1", 0, 4, 9},
        // A file keyed behind the session's prefix counts its three characters first.
        {"SEL-ONLY, K2", ROPTS_PREFIX, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.ropts));
        runOn(std::string("  proc ") + c.call, c.ropts);
        EXPECT_TRUE(fnlBit(h->level(), SB_KEY_SEQUENCE_READ));
        EXPECT_EQ(h->lsl()->keyrest, c.keyrest);
        EXPECT_EQ(h->lsl()->keywid, c.keywid);
        // The selection key is built from the fields; the current file is kept.
        EXPECT_NE(key().find("CUSTA"), std::string::npos) << key();
        EXPECT_EQ(h->level().curfil, 0);
        EXPECT_EQ(h->level().fcbp, nullptr);
    }
    // Without a primary file, or once the sort phase ran: nothing.
    for (bool withFile : {false, true}) {
        runOn("  proc SEL-ONLY, K2", 0, withFile, withFile);
        EXPECT_FALSE(fnlBit(h->level(), SB_KEY_SEQUENCE_READ));
        EXPECT_EQ(h->lsl()->keywid, 0);
    }
}

TEST_F(LsSelectionTest, SelRangeKeepsTheBuiltKeyAsTheRangeStartAndTheValueAsItsEnd) {
    runOn("  proc SEL-RANGE, HIGH");
    EXPECT_TRUE(fnlBit(h->level(), SB_RANGE_KEY));
    ASSERT_NE(fcb->tokey, nullptr);
    EXPECT_EQ(std::string(zmlayout::strText(fcb->tokey), size_t(zmlayout::strLength(fcb->tokey))), "CUSTZ");
    ASSERT_NE(fcb->fromkey, nullptr);
    EXPECT_NE(reinterpret_cast<unsigned char*>(fcb->fromkey), fcb->fkey);
    const std::string from(zmlayout::strText(fcb->fromkey), size_t(zmlayout::strLength(fcb->fromkey)));
    EXPECT_EQ(from, key());
    EXPECT_EQ(from.substr(0, 5), "CUSTA");
}

TEST_F(LsSelectionTest, GetlpseqGivesThePagingSequenceOfThePagingFileOnly) {
    struct Case {
        const char* name;
        bool paging;
        const char* nacc;
    } const cases[] = {
        {"ORDERS", true, "17"},
        {"OTHER", true, ""},
        {"ORDERS", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.paging ? " paging" : ""));
        const auto fileSetup = [this, c] {
            fnlSetBit(h->level(), SB_PAGING, c.paging);
            h->lsl()->pagrec = 17;
        };
        runOn(std::string(".lit NAME str 20 \"") + c.name + "\"\n", "  nfunc GETLPSEQ, NAME", fileSetup);
        EXPECT_EQ(h->numText(sysNacc()), c.nacc);
    }
}

}  // namespace
}  // namespace kalvo::test
