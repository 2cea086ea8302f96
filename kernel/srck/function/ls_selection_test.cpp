// SEL-ONLY, SEL-PARTIAL, SEL-RANGE and SET_CURR run as assembled logic on a harness level whose LS
// has a primary file keyed by three text fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/base/switchbits.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/logic/lgc_run_test_util.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/fcb_builder.h"

namespace kalvo::test {
namespace {

using lgctest::Harness;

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

// The copies SET_CURR left on the function stack: texts as "capacity:text", numbers as their value.
std::vector<std::string> savedCopies(Harness& h, const std::vector<char>& kinds) {
    std::vector<std::string> out;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(h.level().sp);
    for (char kind : kinds) {
        if (kind == 'n') {
            const ZMNum* n = reinterpret_cast<const ZMNum*>(at);
            out.push_back(std::to_string(at[zmlayout::kNumCapacity]) + ":" + h.numText(n));
            at += (zmlayout::kNumDigits + 21 / 2 + 1) & ~1;
        } else {
            const ZMStr* t = reinterpret_cast<const ZMStr*>(at);
            const int capacity = zmlayout::strCapacity(t);
            out.push_back(std::to_string(capacity) + ":" + std::string(zmlayout::strText(t), size_t(zmlayout::strLength(t))));
            at += (2 + capacity + 1) & ~1;
        }
    }
    return out;
}

TEST_F(LsSelectionTest, SetCurrSavesTheKeyFieldsUpToTheVariableOncePerLevel) {
    // The second of three parts: K1 and K2 with their capacities; a second call in the level
    // saves nothing more.
    runOn("  proc SET_CURR, K2\n  proc SET_CURR, K3");
    EXPECT_EQ(h->lsl()->savedpos, 2);
    EXPECT_TRUE(fnlBit(h->level(), SB_KEY_SEQUENCE_READ));
    EXPECT_EQ(savedCopies(*h, {'s', 's'}), (std::vector<std::string>{"4:CUST", "3:A"}));
    EXPECT_EQ(h->level().curfil, 0);
    // The last part, also after the sort phase.
    runOn("  proc SET_CURR, K3", 0, true, true);
    EXPECT_EQ(h->lsl()->savedpos, 3);
    EXPECT_EQ(savedCopies(*h, {'s', 's', 's'}), (std::vector<std::string>{"4:CUST", "3:A", "6:000042"}));
    // A variable that is no key field, or an LS without a file: nothing saved.
    struct Case {
        const char* call;
        bool withFile;
    } const cases[] = {{"SET_CURR, OTHER", true}, {"SET_CURR, K1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        runOn(".var OTHER str 4\n", std::string("  proc ") + c.call, nullptr, 0, c.withFile);
        EXPECT_EQ(h->lsl()->savedpos, 0);
        EXPECT_FALSE(fnlBit(h->level(), SB_KEY_SEQUENCE_READ));
    }
}

TEST_F(LsSelectionTest, SetCurrSavesANumberAsTwentyDigits) {
    // A file keyed by K1 and a three-digit number.
    const auto numbered = [this] {
        fnl& f = h->level();
        h->setNum("N", "-7.5");
        ASSERT_TRUE(beginFcbTable(1));
        FileSpec file;
        file.name = "LINES";
        file.keyLength = 8;
        auto at = [&](const char* name) { return uint32_t((reinterpret_cast<char*>(h->value(name)) - 2 - f.datap) / 2); };
        file.keyParts = {{at("K1"), 0, 1, 4, 0, 0}, {at("N"), 1, 1, 4, 1, 4}};
        fcb = addFcb(1, file);
        ASSERT_NE(fcb, nullptr);
    };
    runOn(".var N num 3\n", "  proc SET_CURR, N", numbered);
    EXPECT_EQ(h->lsl()->savedpos, 2);
    EXPECT_EQ(savedCopies(*h, {'s', 'n'}), (std::vector<std::string>{"4:CUST", "20:-7.5"}));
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
