// The enhanced-combo store: growth, closed and broken stores, conversions both ways.
#include "kernel/srck/gui/combo_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/values/num_test_util.h"

namespace {

using kalvo::test::SessionTest;

const char* const kGuiTrace = "kalvo.virtualMachine.trace.level.gui=10\n";

// Owns one store for a scope. pair() returns void because the ASSERT macros need that; a failed
// one leaves pair() but not the calling test.
struct Store {
    EcbData* data = ecbDataNew();
    ~Store() { ecbDataDelete(data); }
    void pair(const std::string& key, const std::string& text) {
        ASSERT_EQ(ecbDataStoreText(data, false, key.data(), int(key.size())), 1);
        ASSERT_EQ(ecbDataStoreText(data, true, text.data(), int(text.size())), 1);
    }
};

// Converts `value` in a buffer of `capacity`; the result and the value after.
std::pair<int, std::string> convert(EcbData* store, bool outbound, const std::string& value, int capacity = 250) {
    // At least as long as the value even for a smaller capacity, so that the capacity passed on
    // limits just the converted text and not the input.
    std::string buffer(size_t(std::max<int>(capacity, int(value.size()))), '\0');
    buffer.replace(0, value.size(), value);
    int length = int(value.size());
    const int matched = ecbDataSwitch(store, outbound, buffer.data(), &length, capacity);
    // An unmatched value comes back as it went in, since ecbDataSwitch then changes neither the
    // bytes nor the length.
    return {matched, buffer.substr(0, size_t(length))};
}

class ComboStore : public SessionTest {
protected:
    std::string run(const std::function<void()>& body) { return runSession(kGuiTrace, body).trace; }
};

TEST_F(ComboStore, ThirtyThousandBytesGrowTheBlockInFiveThousandSteps) {
    const std::string trace = run([] {
        Store s;
        const std::string text(99, 'x');  // 100 bytes a text with its zero byte
        // 150 pairs of two 100-byte texts are 30000 bytes. The block grows once from 25000 and
        // ends exactly full, and because growth needs more than the size, 35000 must not appear.
        for (int i = 0; i < 150; ++i) s.pair(text, text);
        EXPECT_EQ(s.data->count, 150);
        EXPECT_EQ(s.data->size, 30000u);
        EXPECT_EQ(s.data->position - s.data->block, 30000);
    });
    EXPECT_NE(trace.find("ecbDataStore: Extending storage size to 30000.\n"), std::string::npos);
    EXPECT_EQ(trace.find("size to 35000"), std::string::npos);
}

// Outbound, "Y" is compared with keys and stops at the second pair, giving "Z" and not the third
// pair's "W". Inbound, it is compared with data texts and stops at the first pair, giving "X".
TEST_F(ComboStore, TheFirstPairThatMatchesInTheAskedDirectionWins) {
    run([] {
        // "Y" is the data text of the first pair and the key of the second.
        for (const auto& [outbound, expected] : std::vector<std::pair<bool, std::string>>{{true, "Z"}, {false, "X"}}) {
            // A fresh store for each direction, because the outbound round empties the one it
            // used.
            Store s;
            s.pair("X", "Y");
            s.pair("Y", "Z");
            s.pair("Y", "W");
            ecbDataClose(s.data);
            EXPECT_EQ(convert(s.data, outbound, "Y"), std::make_pair(1, expected)) << outbound;
        }
    });
}

TEST_F(ComboStore, ValuesMatchOnlyWholeAndUnmatchedOnesStay) {
    run([] {
        Store s;
        s.pair("01", "Open");
        s.pair("011", "Closed");
        ecbDataClose(s.data);
        // Inbound compares data texts only, so the two number-like values meet "Open" and
        // "Closed". "Open " fails on its length, 5 against 4, before any bytes are compared.
        for (const std::string v : {"0", "0111", "Open "})
            EXPECT_EQ(convert(s.data, false, v), std::make_pair(0, v)) << v;
        EXPECT_EQ(convert(s.data, false, "Closed"), std::make_pair(1, std::string("011")));
        EXPECT_EQ(convert(s.data, false, "Open"), std::make_pair(1, std::string("01")));
        // A zero length is turned away before the search, so it matches nothing and is not traced
        // as an error.
        EXPECT_EQ(convert(s.data, false, ""), std::make_pair(0, std::string()));
    });
}

TEST_F(ComboStore, AnOutboundConversionEmptiesTheStore) {
    const std::string trace = run([] {
        Store s;
        s.pair("K", "Key text");
        ecbDataClose(s.data);
        EXPECT_EQ(convert(s.data, true, "K"), std::make_pair(1, std::string("Key text")));
        EXPECT_EQ(s.data->count, 0);
        EXPECT_EQ(s.data->block, nullptr);
        // Emptying also clears the closed flag, so the store reads as open. The next conversion
        // finds no pairs and is refused with the storage trace.
        EXPECT_TRUE(ecbDataIsOpen(s.data));
        EXPECT_EQ(convert(s.data, true, "K"), std::make_pair(0, std::string("K")));
    });
    EXPECT_NE(trace.find("ecbDataSwitch: Cleared Data.\n"), std::string::npos);
    EXPECT_NE(trace.find("ecbDataStore: Unexpected storage error.\n"), std::string::npos);
}

// Converting an unclosed store is traced but not refused: the store is closed first and the search
// then goes on as usual.
TEST_F(ComboStore, AnOpenStoreIsClosedByItsFirstConversion) {
    const std::string trace = run([] {
        Store s;
        s.pair("A", "Alpha");
        EXPECT_EQ(convert(s.data, false, "Alpha"), std::make_pair(1, std::string("A")));
        EXPECT_FALSE(ecbDataIsOpen(s.data));
        EXPECT_EQ(s.data->count, 1);  // inbound keeps the pairs
    });
    EXPECT_NE(trace.find("ecbDataSwitch: Attempting to convert Enhanced Combo Data, but it wasn't closed!\n"),
              std::string::npos);
}

// The capacity applies to the converted text. The 210-byte text fits in 250; in 205 the 200-byte
// key fits but its text does not, so the result is 0 and the key stays.
TEST_F(ComboStore, LongValuesConvertWhenTheOtherTextFits) {
    const std::string trace = run([] {
        const std::string key(200, 'k');
        const std::string text(210, 't');
        {
            Store s;
            s.pair(key, text);
            ecbDataClose(s.data);
            EXPECT_EQ(convert(s.data, true, key, 250), std::make_pair(1, text));
        }
        {
            Store s;
            s.pair(key, text);
            ecbDataClose(s.data);
            EXPECT_EQ(convert(s.data, true, key, 205), std::make_pair(0, key));
        }
    });
    EXPECT_NE(trace.find("ecbDataSwitch: 210 bytes do not fit in 205.\n"), std::string::npos);
}

// Storing into a closed store reports 1 although count and position stay the same, whereas a null
// store reports 0. Callers therefore cannot tell from a 1 that the text was kept.
TEST_F(ComboStore, AKeyStoredIntoAClosedStoreIsIgnoredAndReportsSuccess) {
    const std::string trace = run([] {
        Store s;
        s.pair("A", "Alpha");
        ecbDataClose(s.data);
        const long used = s.data->position - s.data->block;
        EXPECT_EQ(ecbDataStoreText(s.data, false, "B", 1), 1);
        EXPECT_EQ(s.data->count, 1);
        EXPECT_EQ(s.data->position - s.data->block, used);
        EXPECT_EQ(ecbDataStoreText(nullptr, false, "B", 1), 0);
    });
    EXPECT_NE(trace.find("ecbDataStore: Attempted to store B to a full table.\n"), std::string::npos);
}

TEST_F(ComboStore, AFreshFirstKeyReplacesAnOldBlock) {
    const std::string trace = run([] {
        Store s;
        s.pair("A", "Alpha");
        // With count 0 and a block present, the next key takes the first-key branch, which frees
        // the old block and starts another. That is why "Alpha" can no longer be found.
        s.data->count = 0;  // a block left behind with no pairs counted
        s.pair("B", "Beta");
        EXPECT_EQ(s.data->count, 1);
        EXPECT_EQ(convert(s.data, false, "Beta"), std::make_pair(1, std::string("B")));
        EXPECT_EQ(convert(s.data, false, "Alpha"), std::make_pair(0, std::string("Alpha")));
    });
    EXPECT_NE(trace.find("ecbDataStore: Freeing Values Memory unexpectedly.  Possible problem.\n"), std::string::npos);
}

TEST_F(ComboStore, AFailedAllocationRaises256AndLeavesTheStoreExceeded) {
    struct Case {
        int pairsBefore;  // pairs stored before the failing one: none (a fresh block), or a full block
        const char* counts;
    };
    // The two cases reach the two allocation calls. With no pairs the first key fails in malloc;
    // 250 pairs of two 50-byte texts fill 25000 bytes, so the next key fails in realloc. The
    // strings are the count and size traced before both are reset.
    for (const Case c : {Case{0, "0,0"}, Case{250, "250,25000"}}) {
        const std::string trace = run([&] {
            kalvo::test::ErrorRecorder errors;
            Store s;
            const std::string text(49, 'x');
            for (int i = 0; i < c.pairsBefore; ++i) s.pair(text, text);  // 25000 bytes: full
            ecbFailAllocationAfter(0);
            EXPECT_EQ(ecbDataStoreText(s.data, false, text.data(), int(text.size())), 0);
            ecbFailAllocationAfter(-1);
            EXPECT_EQ(s.data->count, -1);
            EXPECT_EQ(s.data->block, nullptr);
            // Refused because count is -1. This and the conversion below only trace, which is why
            // 256 is recorded once.
            EXPECT_EQ(ecbDataStoreText(s.data, false, "A", 1), 0);
            EXPECT_EQ(convert(s.data, false, "A"), std::make_pair(0, std::string("A")));
            // Freeing is what takes count from -1 back to 0 and lets the store accept texts again.
            ecbDataFree(s.data);
            EXPECT_EQ(s.data->count, 0);
            s.pair("A", "Alpha");  // usable again once freed
            EXPECT_EQ(errors.numbers, std::vector<int>{256});
        });
        const std::string abort = std::string("ecbDataStore: Aborting.  Unable to allocate memory[") + c.counts +
                                  "]).  Unable to fix problem.\n";
        EXPECT_NE(trace.find(abort), std::string::npos) << c.pairsBefore;
        EXPECT_NE(trace.find("ecbDataStore: I think we exceeded storage, that is an error.\n"), std::string::npos);
    }
}

TEST_F(ComboStore, NoMemoryForANewStoreIsTraced) {
    const std::string trace = run([] {
        ecbFailAllocationAfter(0);
        EXPECT_EQ(ecbDataNew(), nullptr);
        // The limit belongs to the thread, not to a store, so leaving it at 0 would make
        // allocations in later tests on this thread fail.
        ecbFailAllocationAfter(-1);
    });
    EXPECT_NE(trace.find("ecbDataNew: Unable to allocate 40 memory.\n"), std::string::npos);
}

// A null store reads as open and not generating, and the setters and the free do nothing with it.
// Freeing a real store also drops its generating flag.
TEST_F(ComboStore, FlagsAcceptAMissingStore) {
    run([] {
        EXPECT_TRUE(ecbDataIsOpen(nullptr));
        EXPECT_TRUE(ecbDataNotGenerating(nullptr));
        ecbDataClose(nullptr);
        ecbDataSetGenerating(nullptr, true);
        ecbDataFree(nullptr);
        Store s;
        ecbDataSetGenerating(s.data, true);
        EXPECT_FALSE(ecbDataNotGenerating(s.data));
        ecbDataFree(s.data);
        EXPECT_TRUE(ecbDataNotGenerating(s.data));
    });
}

TEST_F(ComboStore, AStoreFreedUnderAnotherFunctionLevelIsTraced) {
    const std::string trace = run([] {
        Store s;
        s.pair("A", "Alpha");
        // Makes the current level differ from the owner recorded by ecbDataNew. The free is traced
        // as inconsistent but still releases the block.
        fnLevel('N');
        ecbDataFree(s.data);
        fnLevel('P');
        EXPECT_EQ(s.data->block, nullptr);
    });
    EXPECT_NE(trace.find("ecbDataFree: Freeing ECB memory inconsistency.\n"), std::string::npos);
}

}  // namespace
