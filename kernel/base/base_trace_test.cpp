// Trace lines of the base layer, read back from the thread's trace file.
#include <gtest/gtest.h>

#include "kernel/base/base.h"
#include "kernel/base/base_test_util.h"
#include "kernel/traceutil/trace_test_util.h"

namespace {

// Derives from the trace fixture, not from BaseTest, so the recording fakes are not installed
// here.
class BaseTraceTest : public kalvo::test::TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // Levels 8 and 4 match the detail lines that DictionaryAndConversionDetail expects; lower
        // settings would suppress them.
        startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                   "kalvo.virtualMachine.trace.level.gen=8\n"
                   "kalvo.virtualMachine.trace.level.logic=4\n");
    }
    // Flushes before reading the file back, so it belongs after the calls under test.
    std::string traced() {
        TrFlush(1);
        return myTrace();
    }
    // Whether the trace holds `text` as a line of the area and level (the prefix's last
    // character is "|", or "-" on the first line of a block).
    static bool hasLine(const std::string& trace, int area, int level, const std::string& text) {
        char prefix[16];
        // The prefix is 7 characters wide, for example "  22| 0" for area 22 and level 0. It
        // starts 8 before the text, leaving one separator character that is not compared.
        snprintf(prefix, sizeof prefix, "%4d|%2d", area, level);
        // Goes on to later matches, since the same text may first occur under another area or
        // level.
        for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) {
            if (at >= 8 && trace.compare(at - 8, 7, prefix) == 0) return true;
        }
        return false;
    }
};

TEST_F(BaseTraceTest, EmptyStackPop) {
    STK s;
    ASSERT_EQ(STKInit(&s, 2, 4), 0);
    EXPECT_EQ(STKPop(&s), nullptr);
    STKFree(&s);
    EXPECT_TRUE(hasLine(traced(), 22, 0, "STKPop(): Error - stkEmpty\n"));
}

TEST_F(BaseTraceTest, BadNumberLineAndDump) {
    // Four marker bytes precede the number because the dump starts at p-4. The number begins with
    // capacity 23, which check_numeric rejects; it shows as 17 in the hex dump.
    unsigned char area[18] = {0xA1, 0xA2, 0xA3, 0xA4, 23, 2, 0, 1, 0x12};
    ZMNum* n = reinterpret_cast<ZMNum*>(area + 4);
    EXPECT_EQ(check_numeric(n), -1);
    const std::string text = traced();
    char line[128];
    // The message contains the number's address, so the expected line can only be built at run
    // time.
    snprintf(line, sizeof line, "check_numeric: bad max # dgts for NUMERIC @ %p; p-4:\n", static_cast<void*>(n));
    ASSERT_TRUE(hasLine(text, 0, 0, line)) << text;
    const size_t at = text.find(line);
    // The dump holds the bytes as they were before the reset: a1a2 a3a4 1702 0001 12...
    EXPECT_NE(text.find("a1a2 a3a4 1702 0001 1200", at), std::string::npos) << text.substr(at);
}

TEST_F(BaseTraceTest, DictionaryAndConversionDetail) {
    Dict d;
    DictInit(&d);
    ASSERT_NE(DictAdd(&d, "KEY", 4), nullptr);
    EXPECT_NE(DictFind(&d, "KEY", nullptr), nullptr);
    // A miss traces the key searched for but no pszItemKey line, which the last dictionary check
    // below relies on.
    EXPECT_EQ(DictFind(&d, "NONE", nullptr), nullptr);
    DictFree(&d, nullptr);
    basetest::Num n = basetest::parse("1.5");
    double value = 0;
    Ntod(n.get(), &value);
    basetest::Str s(10, "2.5");
    stod(s.get(), &value);
    const std::string text = traced();
    EXPECT_TRUE(hasLine(text, 3, 8, "DictFind, pszKey = [KEY], Number of keys = 1\n"));
    EXPECT_NE(text.find("DictFind, pszItemKey = [KEY]\n"), std::string::npos);
    EXPECT_NE(text.find("DictFind, pszKey = [NONE], Number of keys = 1\n"), std::string::npos);
    EXPECT_EQ(text.find("DictFind, pszItemKey = [NONE]"), std::string::npos);
    EXPECT_TRUE(hasLine(text, 2, 4, "Ntod: - current locales decimal char is . \n"));
    EXPECT_TRUE(hasLine(text, 2, 4, "stod: - current locales decimal char is . \n"));
}

}  // namespace
