// The configuration as child processes see it: VM_CONFIG_PATH, the process environment, and the
// main job's output.
#include "kernel/config/config_test_util.h"

namespace {

using kalvo::test::countMatchingLines;
using kalvo::test::runProgram;

// Adds nothing to TempRootTest, whose makeFile supplies the properties files. The tests run a
// built program with its own arguments and environment, then judge it by its exit status and by
// what it prints.
class ConfigProcessTest : public kalvo::test::TempRootTest {};

// The bare "-load" makes the probe call loadConfig(nullptr), so VM_CONFIG_PATH is what leads to
// the file. The whole output is compared, so a change to the wording of the load log breaks this
// test.
TEST_F(ConfigProcessTest, VmConfigPathNamesTheFile) {
    const std::string file = makeFile("vm.properties", "kalvo.virtualMachine.vm.public.home=/h\n");
    auto r = runProgram(KALVO_BIN_config_probe,
                        {"-load", "value:kalvo.virtualMachine.vm.public.home", "log"},
                        {{"VM_CONFIG_PATH", file}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "load=1\n/h\nUsing config file " + file +
                         "\nSuccess : Accepted [ kalvo.virtualMachine.vm.public.home , /h , "
                         "STRING ]\n");
}

// A load with no path at all still returns 1. The log then shows an empty file name and no error,
// and terminal.type keeps its registered default, GUIDEV.
TEST_F(ConfigProcessTest, NoPathAtAllKeepsEveryDefault) {
    auto r = runProgram(KALVO_BIN_config_probe,
                        {"-load", "value:kalvo.virtualMachine.vm.public.terminal.type", "log"},
                        {{"VM_CONFIG_PATH", std::nullopt}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "load=1\nGUIDEV\nUsing config file \n");
}

TEST_F(ConfigProcessTest, UnknownKeysAndUnregisteredMappingsAskTheEnvironment) {
    // The probe answers its arguments from left to right, so "log" stands last to include the
    // warnings the two earlier queries cause. JNI_START_MEM is looked up as
    // kalvo.virtualMachine.java.mem.start, which is not in the registry, so a variable with that
    // dotted name answers 64.
    auto r = runProgram(KALVO_BIN_config_probe,
                        {"-load", "env:JNI_START_MEM", "value:KALVO_T", "log"},
                        {{"VM_CONFIG_PATH", std::nullopt},
                         {"kalvo.virtualMachine.java.mem.start", "64"},
                         {"KALVO_T", "from-env"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "load=1\n64\nfrom-env\nUsing config file \n"
              "Warning : locating  [ kalvo.virtualMachine.java.mem.start ] from environment \n"
              "Warning : locating  [ KALVO_T ] from environment \n");
}

TEST_F(ConfigProcessTest, MainJobPrintsTheLoadLog) {
    const std::string file = makeFile("k.properties",
                                      "kalvo.virtualMachine.database.logical[0].connection=a/b@c\n");
    auto r = runProgram(KALVO_BIN_kalvohost, {"-debug", "-dumpconfig", "-configFile:" + file},
                        {{"VM_CONFIG_PATH", "/nonexistent"}});
    EXPECT_EQ(r.status, 0);
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Debugging KALVO V9 Client VM.\n", 0), 0u) << r.out;
    // Paired with the next check: a missing connection string alone would also pass if nothing had
    // been dumped.
    EXPECT_NE(r.out.find("********"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("a/b@c"), std::string::npos);
}

TEST_F(ConfigProcessTest, SampleConfigurationLoadsCleanly) {
    const std::string sample = KALVO_SOURCE_DIR "/etc/kalvohost.properties";
    auto r = runProgram(KALVO_BIN_config_probe, {"-load:" + sample, "log"});
    EXPECT_EQ(r.status, 0);
    // Its paths refer to the state directory, which the environment gives: each such reference
    // first logs the lookup of the name as a key, then takes the variable.
    const std::string stateDirLookup = "^Error : Couldn't locate in config map  \\[ KALVO_STATE_DIR \\] *$";
    // The right-hand count covers only the expected state directory lookups, so one other line
    // containing "Error" makes the two counts differ.
    EXPECT_EQ(countMatchingLines(r.out, "Error"), countMatchingLines(r.out, stateDirLookup))
        << r.out;
    // The sample holds exactly four such references; adding or removing one there means changing
    // this number.
    EXPECT_EQ(countMatchingLines(r.out, "Subst: Subtituting \\$\\{KALVO_STATE_DIR\\} for .*\\(Env substition\\)"), 4)
        << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("kalvo/kalvo@"), std::string::npos) << r.out;
    // The main job's dump of the same file masks the secrets too.
    r = runProgram(KALVO_BIN_kalvohost, {"-debug", "-dumpconfig", "-configFile:" + sample});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("kalvo/kalvo@"), std::string::npos) << r.out;
}

class Dump : public kalvo::test::TempRootTest {};

TEST_F(Dump, EveryKeyOnceInByteOrderWithSecretsMasked) {
    // The input mixes secrets in three keys, an index with a leading zero, a Boolean that differs
    // from its default and a number within its range of 128 to 1024.
    const std::string file = makeFile(
        "d.properties",
        "kalvo.virtualMachine.database.logical[2].name=two\n"
        "kalvo.virtualMachine.database.logical[2].connection=user/pw2@host\n"
        "kalvo.virtualMachine.database.logical[010].name=ten\n"
        "kalvo.virtualMachine.vm.public.report.printer[0].name=P0\n"
        "kalvo.lexicon.dbPassword=pw1\n"
        "kalvo.lexicon.dbConnectionString=jdbc:x://u:pw3@h/db\n"
        "kalvo.virtualMachine.trace.includeLevels=false\n"
        "kalvo.virtualMachine.trace.bufferSize=512\n");
    auto r = runProgram(KALVO_BIN_config_probe, {"-load:" + file, "dump"});
    ASSERT_EQ(r.status, 0);
    const std::string out = r.out.substr(r.out.find('\n') + 1);  // after "load=1"
    for (const char* secret : {"pw1", "pw2", "pw3"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(countMatchingLines(out, "^kalvo\\.lexicon\\.dbPassword=\\*{8}$"), 1);
    EXPECT_EQ(countMatchingLines(out, "^kalvo\\.lexicon\\.dbConnectionString=\\*{8}$"), 1);
    EXPECT_EQ(countMatchingLines(out, "^kalvo\\.virtualMachine\\.database\\.logical\\[2\\]\\.connection=\\*{8}$"), 1);
    EXPECT_EQ(countMatchingLines(out, "^kalvo\\.virtualMachine\\.trace\\.includeLevels=N$"), 1);
    // crtFlag is not in the file, so this line shows that defaults are dumped as well.
    EXPECT_EQ(countMatchingLines(out, "^kalvo\\.virtualMachine\\.trace\\.crtFlag=N$"), 1);
    EXPECT_EQ(countMatchingLines(out, "^kalvo\\.virtualMachine\\.trace\\.bufferSize=512$"), 1);
    // The index 010 in the file is stored as 10, and the field the file leaves out prints its
    // default, 1.
    EXPECT_EQ(countMatchingLines(out, "^kalvo\\.virtualMachine\\.database\\.logical\\[10\\]\\.enableWaitOnLock=1$"), 1);
    // Each line is key=value, keys strictly increasing (the entries' field lines keep their
    // record order under the entry key).
    std::string previous;
    int lines = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        ++lines;
        // A printer entry begins with this line, which has no "=", so it has to be skipped before
        // the key=value check.
        if (line == "not implemented") {
            EXPECT_TRUE(out.substr(pos).starts_with(
                "kalvo.virtualMachine.vm.public.report.printer[0].name=P0\n"));
            continue;
        }
        const size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        std::string key = line.substr(0, eq);
        // Cutting after "]" gives all field lines of one entry the same key, such as logical[10]
        // for both .name and .connection. That is why the comparison below allows equal keys.
        if (const size_t bracket = key.find(']'); bracket != std::string::npos) key.resize(bracket + 1);
        EXPECT_LE(previous, key) << line;
        previous = key;
    }
    // Byte order, not numeric order: "1" sorts before "2", so logical[10] precedes logical[2].
    EXPECT_LT(out.find("logical[10].name=ten"), out.find("logical[2].name=two"));
    // The registry alone gives 73 + 66 + 70 = 209 lines, before the fields of the three entries.
    EXPECT_GT(lines, 200);
}

}  // namespace
