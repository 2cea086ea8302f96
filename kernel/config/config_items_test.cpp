/*
 * Checks the item classes and trimSpaces directly, without a manager or a properties file. Plain
 * items are driven through their setters and compared in value and default. Entry items are
 * checked for their type code and for what their records hold before and after a text is set.
 */
#include <gtest/gtest.h>

#include "kernel/config/config.h"

namespace {

TEST(ConfigItems, NumberItemKeepsItsRange) {
    CiNumberConfigItem item("k", 10, 1, 100);
    EXPECT_EQ(item.getType(), CFG_TYPE_NUMBER);
    struct Case {
        int32_t value;
        int result;
        int32_t stored;
    };
    // One item runs through all cases in order; -5 follows the accepted 50 to show that a refused
    // value stores the default 10 and does not keep the 50.
    for (const Case& c : {Case{0, 0, 10}, Case{101, 0, 10}, Case{1, 1, 1}, Case{100, 1, 100},
                          Case{50, 1, 50}, Case{-5, 0, 10}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(item.set(c.value), c.result);
        EXPECT_EQ(item.get(), c.stored);
    }
    EXPECT_STREQ(item.text(), "10");
}

TEST(ConfigItems, PlainItemsStartAtTheirDefaults) {
    CiStringConfigItem s("s", "abc");
    CiBoolConfigItem b("b", true);
    EXPECT_EQ(s.getType(), CFG_TYPE_STRING);
    EXPECT_EQ(b.getType(), CFG_TYPE_BOOL);
    EXPECT_EQ(s.getMinimum(), -1);
    EXPECT_EQ(b.getMaximum(), -1);
    EXPECT_STREQ(s.get(), "abc");
    EXPECT_TRUE(b.get());
    EXPECT_EQ(s.set("xyz"), 1);
    EXPECT_EQ(b.set(false), 1);
    EXPECT_STREQ(s.get(), "xyz");
    EXPECT_STREQ(s.getDefault(), "abc");
    EXPECT_FALSE(b.get());
    EXPECT_TRUE(b.getDefault());
}

TEST(ConfigItems, EntryRecordsStartUnsetAndKeepTheLastText) {
    CiLogicalDBConfigItem db;
    EXPECT_EQ(db.getType(), CFG_TYPE_LOGICALDB);
    EXPECT_EQ(db.getKey(), "");
    EXPECT_EQ(db.entry()->connection.get(), nullptr);
    EXPECT_EQ(db.entry()->odbcHandleNull, 0);
    EXPECT_EQ(db.entry()->enableWaitOnLock, 1);
    db.entry()->connection.set("first/secret@a");
    // The second text is shorter than the first, so a leftover tail would show in the comparison.
    db.entry()->connection.set("second");
    EXPECT_STREQ(db.entry()->connection.get(), "second");

    CiPrinterConfigItem printer;  // never set: destroyed without touching any text
    EXPECT_EQ(printer.getType(), CFG_TYPE_PRINTER);
    EXPECT_EQ(printer.entry()->fontName.get(), nullptr);
    EXPECT_EQ(CiUserConfigItem().getType(), CFG_TYPE_USER);
    EXPECT_EQ(CiUserEnvConfigItem().getType(), CFG_TYPE_USERENV);
}

TEST(ConfigItems, TrimSpaces) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"  a b \t", "a b"}, Case{"\r\n\v\f x", "x"}, Case{"   ", ""},
                          Case{"", ""}, Case{"x", "x"}}) {
        // trimSpaces cuts in place, so the literal is copied into a writable buffer that outlives
        // the returned pointer.
        std::string buf = c.in;
        EXPECT_STREQ(trimSpaces(buf.data()), c.out) << '"' << c.in << '"';
    }
}

}  // namespace
