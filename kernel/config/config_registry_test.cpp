/*
 * Checks the registered keys through the same calls a program uses. One test counts the items of a
 * fresh manager by type and reads some defaults, and another takes every number key's limits from
 * the items and loads values at and just beyond them. Each of those loads needs a newly created
 * manager, so that neither the log nor a value from an earlier try is left over. The last two
 * tests use fixed lines for the fallback to a default and for the case of letters.
 */
#include <limits>

#include "kernel/config/config_test_util.h"

namespace {

using kalvo::test::ConfigTest;
using kalvo::test::configLogBody;

TEST_F(ConfigTest, FreshManagerHoldsTheRegistryAtItsDefaults) {
    int counts[4] = {};
    for (const auto& [key, item] : getConfigManager()->items) {
        // These two asserts also guard the array index in ++counts below, so they must stop the
        // test rather than merely report.
        ASSERT_GE(item->getType(), CFG_TYPE_STRING);
        ASSERT_LE(item->getType(), CFG_TYPE_BOOL) << key;
        ++counts[item->getType()];
        EXPECT_EQ(item->getKey(), key);
        EXPECT_TRUE(key.starts_with("kalvo.virtualMachine.") || key.starts_with("kalvo.lexicon.") ||
                    key.starts_with("kalvo.config."))
            << key;
    }
    EXPECT_EQ(counts[CFG_TYPE_STRING], 73);
    EXPECT_EQ(counts[CFG_TYPE_NUMBER], 66);
    EXPECT_EQ(counts[CFG_TYPE_BOOL], 70);

    EXPECT_STREQ(getConfigValue("kalvo.virtualMachine.vm.public.terminal.type"), "GUIDEV");
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.vm.public.task.idleTimeout"), 300);
    EXPECT_EQ(getConfigBool("kalvo.virtualMachine.vm.public.enableGUI"), 1);
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.network.listener.interactive.secure.port"),
                 "9023");
    EXPECT_STREQ(getConfigString("kalvo.virtualMachine.java.stderr"), "c:\\KALVOjvm.err");
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.database.driver.general.sqlTimeout"), -1);
    EXPECT_EQ(getConfigInt("kalvo.lexicon.translationCacheMaxSize"), 10000);
    EXPECT_EQ(getConfigBool("kalvo.virtualMachine.trace.includeLevels"), 1);
    EXPECT_EQ(getConfigBool("kalvo.virtualMachine.trace.suppress"), 0);
    EXPECT_EQ(configLogBody(), "");  // reading defaults logs nothing
}

// Every number key, driven by the registry: its limits are accepted, one beyond is refused.
TEST_F(ConfigTest, EveryNumberKeyAcceptsItsRangeAndRefusesBeyond) {
    // Holds copies, because releaseConfigManager in the loop below discards the items that the
    // limits are read from.
    struct Limits {
        std::string key;
        int32_t def, min, max;
    };
    std::vector<Limits> numbers;
    for (const auto& [key, item] : getConfigManager()->items) {
        if (item->getType() != CFG_TYPE_NUMBER) continue;
        auto* n = static_cast<CiNumberConfigItem*>(item.get());
        numbers.push_back({key, n->getDefault(), n->getMinimum(), n->getMaximum()});
    }
    ASSERT_EQ(numbers.size(), 66u);
    for (const Limits& n : numbers) {
        SCOPED_TRACE(n.key);
        struct Try {
            // Wider than the items' int32_t, so that one below a minimum or one above a maximum
            // can be held without overflow.
            int64_t value;
            bool accepted;
        };
        std::vector<Try> tries = {{n.min, true}, {n.max, true}};
        // Skipped where the maximum is already the largest int32_t, as for sqlTimeout and
        // logic.size. For stackSize the tries are 8000, 65535, 65536 and 7999.
        if (n.max < std::numeric_limits<int32_t>::max()) tries.push_back({n.max + 1LL, false});
        tries.push_back({n.min - 1LL, false});
        for (const Try& t : tries) {
            releaseConfigManager();
            const std::string text = std::to_string(t.value);
            ASSERT_EQ(loadText(n.key + "=" + text + "\n"), 1);
            const std::string expect =
                t.accepted ? "Success : Accepted [ " + n.key + " , " + text + " , NUMBER ]\n"
                           : "Warning : Accepted with default value [ " + n.key + " , " +
                                 std::to_string(n.def) + " , NUMBER ]\n";
            EXPECT_EQ(configLogBody(), expect);
            EXPECT_EQ(getConfigInt(n.key.c_str()), t.accepted ? int32_t(t.value) : n.def);
        }
    }
}

TEST_F(ConfigTest, RangeExamples) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.vm.private.run.stackSize=7999\n"
                       "kalvo.virtualMachine.vm.public.task.idleTimeout=-999\n"
                       "kalvo.virtualMachine.trace.bufferSize=100000\n"),
              1);
    // 8000 is both the minimum and the default of stackSize, so this line alone cannot tell a
    // fallback from clamping. The bufferSize line can: 100000 gives the default 256, not the
    // maximum 1024.
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.vm.private.run.stackSize"), 8000);
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.vm.public.task.idleTimeout"), -999);
    EXPECT_EQ(getConfigInt("kalvo.virtualMachine.trace.bufferSize"), 256);
}

TEST_F(ConfigTest, KeysAreCaseSensitive) {
    // An unknown key does not fail the load; it is only logged.
    ASSERT_EQ(loadText("kalvo.virtualMachine.vm.public.enableGui=false\n"), 1);
    EXPECT_EQ(configLogBody(),
              "Error : Invalid key  [ kalvo.virtualMachine.vm.public.enableGui ] is not "
              "recognized\n");
    EXPECT_EQ(getConfigBool("kalvo.virtualMachine.vm.public.enableGUI"), 1);
}

}  // namespace
