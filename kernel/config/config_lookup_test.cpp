/*
 * Loads short properties texts into the thread's configuration and checks what the lookup
 * functions answer. Tables cover the getters against each kind of key, the legacy environment
 * names and the building of entry keys. Separate tests cover a missing default database, the index
 * range of the environment-variable entries and lookups before any load. Where the log matters,
 * its text is compared exactly, so a changed message or blank fails here.
 */
#include <functional>

#include "kernel/config/config_test_util.h"

namespace {

using kalvo::test::ConfigTest;
using kalvo::test::configLogBody;

// One key of each plain type, read at its registered default in the getter table; kEntry exists
// only after a test has loaded a line for it.
constexpr const char kBufferSize[] = "kalvo.virtualMachine.trace.bufferSize";
constexpr const char kEnableGUI[] = "kalvo.virtualMachine.vm.public.enableGUI";
constexpr const char kTerminal[] = "kalvo.virtualMachine.vm.public.terminal.type";
constexpr const char kEntry[] = "kalvo.virtualMachine.database.logical[0]";

// Each getter against each kind of key: the result and the line it logs.
TEST_F(ConfigTest, GetterTable) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.database.logical[0].name=X\n"), 1);
    // Three blanks stand before the bracket: two end the message head and appendLine adds the
    // third.
    const std::string wrong = "Error : Wrong access function used for   [ ";
    struct Case {
        const char* call;
        // The call is stored, not made, so that it runs between the two readings of the log in the
        // loop below.
        std::function<std::string()> run;
        std::string result;
        std::string line;
    };
    // A std::string must not be built from a null pointer, so null becomes a visible marker.
    auto str = [](const char* s) { return s ? std::string(s) : std::string("(null)"); };
    const std::vector<Case> cases = {
        {"string of string", [&] { return str(getConfigString(kTerminal)); }, "GUIDEV", ""},
        {"string of number", [&] { return str(getConfigString(kBufferSize)); }, "(null)",
         wrong + kBufferSize + " ]\n"},
        {"string of bool", [&] { return str(getConfigString(kEnableGUI)); }, "(null)",
         wrong + kEnableGUI + " ]\n"},
        {"string of entry", [&] { return str(getConfigString(kEntry)); }, "(null)",
         wrong + kEntry + " ]\n"},
        {"string of unknown", [&] { return str(getConfigString("no.such")); }, "(null)",
         "Error : Couldn't locate in config map  [ no.such ]\n"},
        {"int of number", [&] { return std::to_string(getConfigInt(kBufferSize)); }, "256", ""},
        {"int of string", [&] { return std::to_string(getConfigInt(kTerminal)); }, "-1",
         wrong + kTerminal + " ]\n"},
        {"int of bool", [&] { return std::to_string(getConfigInt(kEnableGUI)); }, "-1",
         wrong + kEnableGUI + " ]\n"},
        {"int of entry", [&] { return std::to_string(getConfigInt(kEntry)); }, "-1",
         wrong + kEntry + " ]\n"},
        {"int of unknown", [&] { return std::to_string(getConfigInt("no.such")); }, "-1", ""},
        {"bool of bool", [&] { return std::to_string(getConfigBool(kEnableGUI)); }, "1", ""},
        {"bool of number", [&] { return std::to_string(getConfigBool(kBufferSize)); }, "-1",
         wrong + kBufferSize + " ]\n"},
        {"bool of string", [&] { return std::to_string(getConfigBool(kTerminal)); }, "-1",
         wrong + kTerminal + " ]\n"},
        {"bool of entry", [&] { return std::to_string(getConfigBool(kEntry)); }, "-1",
         wrong + kEntry + " ]\n"},
        {"bool of unknown", [&] { return std::to_string(getConfigBool("no.such")); }, "0", ""},
        {"value of number", [&] { return str(getConfigValue(kBufferSize)); }, "256", ""},
        {"value of bool", [&] { return str(getConfigValue(kEnableGUI)); }, "Y", ""},
        {"value of string", [&] { return str(getConfigValue(kTerminal)); }, "GUIDEV", ""},
        {"value of entry", [&] { return str(getConfigValue(kEntry)); }, "(null)", ""},
        {"value of unset variable",
         [&] { return str(getConfigValue("KALVO_SURELY_UNSET_VARIABLE")); }, "(null)",
         "Warning : locating  [ KALVO_SURELY_UNSET_VARIABLE ] from environment \n"},
        {"entry of number", [&] { return getLogicalDB(kBufferSize) ? "x" : "(null)"; }, "(null)",
         wrong + kBufferSize + " ]\n"},
        {"entry of unknown", [&] { return getPrinter("no.such") ? "x" : "(null)"; }, "(null)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Remembering the log's length leaves the messages of the load out of the comparison. An
        // empty expected line thus proves that the call logged nothing.
        const size_t before = getConfigManager()->loadLog.size();
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(getConfigManager()->loadLog.substr(before), c.line);
    }
}

TEST_F(ConfigTest, EnvironmentNameTable) {
    // Entry 3 stands alone, without entries 0 to 2, which shows that the default database is found
    // by its name and not by its position.
    ASSERT_EQ(loadText("kalvo.virtualMachine.vm.public.tempDir=/var/tmp/k\n"
                       "kalvo.virtualMachine.database.driver.general.enableSQLAlarm=true\n"
                       "kalvo.virtualMachine.database.logical[3].name=SQLDEFAULT\n"
                       "kalvo.virtualMachine.database.logical[3].dbType=PGSQL\n"
                       "kalvo.virtualMachine.database.logical[3].connection=u/pw@host\n"
                       "kalvo.virtualMachine.trace.level.taskAdmin=4\n"),
              1);
    struct Case {
        const char* name;
        const char* answer;
    };
    // Exact spelling decides the path. With the same key set to true, "SQL_NOSIG" is found in the
    // map and gives "Y", while "sql_nosig" misses it and gives "0". The OCI8 name matches only
    // with its trailing blank. KALVO_PORT, ZANTERM and USERNAME_VALIDATE are not loaded and show
    // defaults.
    const Case cases[] = {
        {"TMP", "/var/tmp/k"},         {"TMPDIR", "/var/tmp/k"},
        {"ZANTERM", "GUIDEV"},         {"USERNAME_VALIDATE", "N"},
        {"OCI8_CACHE_OPT ", "N"},      {"OCI8_CACHE_OPT", nullptr},
        {"SQL_NOSIG", "Y"},            {"sql_nosig", "0"},
        {"SQL_PASSWORD", "u/pw@host"}, {"connection", "u/pw@host"},
        {"SQL_DBTYPE", "PGSQL"},       {"TRACEUSRTB", "4"},
        {"KALVO_PORT", "9023"},        {"zanterm", nullptr},
        {"NO_SUCH_NAME", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* got = getEnvConfigValue(c.name);
        if (c.answer) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.answer);
        } else {
            // The message is built only when the check fails, and then got is not null.
            EXPECT_EQ(got, nullptr) << got;
        }
    }
    EXPECT_STREQ(envToConfigKey("ZANPATH"), "kalvo.virtualMachine.database.default.zanpath");
    EXPECT_EQ(envToConfigKey("zanpath"), nullptr);
}

// A database entry exists, but none is called SQLDEFAULT, so the SQL names give null instead of
// falling back to entry 0.
TEST_F(ConfigTest, SqlNamesWithoutDefaultDatabase) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.database.logical[0].name=OTHER\n"), 1);
    for (const char* name : {"SQL_PASSWORD", "SQL_DBTYPE", "CONNECTION", "SQL_DBNAME"}) {
        EXPECT_EQ(getEnvConfigValue(name), nullptr) << name;
    }
    // This answer does not depend on a database entry: getConfigBool gives 0 for the key, which is
    // turned into "1".
    EXPECT_STREQ(getEnvConfigValue("sql_nosig"), "1");
}

TEST_F(ConfigTest, UserEnvValueVisitsOnlyDenseIndexes) {
    ASSERT_EQ(loadText("kalvo.virtualMachine.environment.variable[0].name=A\n"
                       "kalvo.virtualMachine.environment.variable[0].value=1\n"
                       "kalvo.virtualMachine.environment.variable[1].name=B\n"
                       "kalvo.virtualMachine.environment.variable[1].value=2\n"),
              1);
    EXPECT_EQ(getUserEnvCount(), 2);
    EXPECT_STREQ(getUserEnvValue("B"), "2");
    EXPECT_EQ(getUserEnvValue("b"), nullptr);

    // A load works on top of the current values, so without this release entry 0 would survive
    // into the second half.
    releaseConfigManager();
    ASSERT_EQ(loadText("kalvo.virtualMachine.environment.variable[1].name=B\n"
                       "kalvo.virtualMachine.environment.variable[1].value=2\n"),
              1);
    // The only entry has index 1, but the count is 1, so the search tries index 0 and stops.
    EXPECT_EQ(getUserEnvValue("B"), nullptr);
}

TEST_F(ConfigTest, EntryKeys) {
    // Much shorter than any entry key; a negative index must leave it untouched, which the old
    // text proves.
    char buf[8] = "keep";
    EXPECT_EQ(logicalDBKey(-1, buf), 1);
    EXPECT_STREQ(buf, "keep");
    struct Case {
        int (*fn)(int32_t, char*);
        int32_t index;
        std::string key;
    };
    const Case cases[] = {
        {logicalDBKey, 0, "kalvo.virtualMachine.database.logical[0]"},
        {printerKey, 12, "kalvo.virtualMachine.vm.public.report.printer[12]"},
        {userKey, 2147483647, "kalvo.virtualMachine.users.user[2147483647]"},
        {userEnvKey, 5, "kalvo.virtualMachine.environment.variable[5]"},
    };
    for (const Case& c : cases) {
        const int size = c.fn(c.index, nullptr);
        ASSERT_EQ(size, int(c.key.size() + 1));
        // Holds exactly the reported size and is filled with 'x', so a missing terminating zero
        // would show up as an extra 'x' in the comparison.
        std::string out(size_t(size), 'x');
        EXPECT_EQ(c.fn(c.index, out.data()), size);
        EXPECT_EQ(out.c_str(), c.key);
    }
}

// Nothing is loaded here: the first lookup creates the manager, and 9833 is the registered default
// of the task port.
TEST_F(ConfigTest, LookupsBeforeAnyLoadSeeDefaults) {
    EXPECT_STREQ(getEnvConfigValue("KERNELSERVER_PORT"), "9833");
    EXPECT_EQ(findLogicalDB("SALES"), -1);
    // Neither lookup above may log: the mapped key is registered, and a name that is not found is
    // silent.
    EXPECT_EQ(configLogBody(), "");
}

}  // namespace
