// The configuration as child processes see it: VM_CONFIG_PATH, the process environment, and the
// main job's output.
#include "kernel/config/config_test_util.h"

namespace {

using kalvo::test::runProgram;

class ConfigProcessTest : public kalvo::test::TempRootTest {};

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

TEST_F(ConfigProcessTest, NoPathAtAllKeepsEveryDefault) {
    auto r = runProgram(KALVO_BIN_config_probe,
                        {"-load", "value:kalvo.virtualMachine.vm.public.terminal.type", "log"},
                        {{"VM_CONFIG_PATH", std::nullopt}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "load=1\nGUIDEV\nUsing config file \n");
}

TEST_F(ConfigProcessTest, UnknownKeysAndUnregisteredMappingsAskTheEnvironment) {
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
    EXPECT_EQ(r.out.rfind("Debugging KALVO V9 Client VM.\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("********"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("a/b@c"), std::string::npos);
}

TEST_F(ConfigProcessTest, SampleConfigurationLoadsCleanly) {
    auto r = runProgram(KALVO_BIN_kalvohost,
                        {"-debug", "-dumpconfig",
                         "-configFile:" + std::string(KALVO_SOURCE_DIR "/etc/kalvohost.properties")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("kalvo/kalvo@"), std::string::npos) << r.out;
}

}  // namespace
