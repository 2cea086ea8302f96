// scripts/isam-users.sh, which the main job runs to give the ISAM engine session slots for 1,000
// sessions: the value it leaves in the machine registry, read back by the engine's own reader,
// from no registry, from one with other keys and values, and from ones that already set it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kernel/isam/ziengine.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// Runs the script on a registry file in the test's temporary state directory and judges it by exit
// status, by the file's text and by what ziCfgRead makes of it. Each accepted case goes through
// the same path: write the starting file, run the script, load the engine's defaults, read the
// registry over them, then run the script again and compare the bytes. The refusals check that bad
// arguments and a foreign file give different exit codes.
const std::string kScript = KALVO_SOURCE_DIR "/scripts/isam-users.sh";
const std::string kHead = "KALVO REGISTRY 1\n";
// The ZANISAM key comes last, so value lines appended to this text belong to it. Its path is in
// lower case, and one case writes "maxusers" so too: the script has to find both whatever their
// case.
const std::string kKeys =
    "key \"SOFTWARE\"\nkey \"SOFTWARE\\\\Varnheim Information Systems\"\n"
    "key \"software\\\\varnheim information systems\\\\ZANISAM\"\n";

class IsamUsersScript : public TempRootTest {
protected:
    ProgramResult run(const std::string& users) {
        return runProgram("/bin/bash", {kScript, path("state"), users});
    }
    std::string registry() { return readFile(path("state/registry/machine.reg")); }
};

TEST_F(IsamUsersScript, RaisesTheSessionSlotsAndKeepsTheRest) {
    struct Case {
        const char* what;
        std::string before;  // the registry file, "" for none
        int maxUsers;        // what the engine reads afterwards
    } cases[] = {
        {"no registry", "", 1200},
        {"other keys only", kHead + "key \"SOFTWARE\"\nkey \"SOFTWARE\\\\Other\"\ndword \"MAXUSERS\" 7\n", 1200},
        {"the engine's defaults written",
         kHead + kKeys + "dword \"MAXFILES\" 500\ndword \"maxusers\" 64\ndword \"BUFFCOUNT\" 6\n", 1200},
        {"a text value", kHead + kKeys + "sz \"MAXUSERS\" \"100\"\ndword \"MAXFILES\" 500\n", 1200},
        {"a larger value stays", kHead + kKeys + "dword \"MAXUSERS\" 2000\ndword \"MAXFILES\" 500\n", 2000},
    };
    for (const Case& c : cases) {
        // Removes what the previous case left, so that a case with an empty `before` really starts
        // without a file.
        unlink(path("state/registry/machine.reg").c_str());
        if (!c.before.empty()) makeFile("state/registry/machine.reg", c.before);
        const ProgramResult r = run("1200");
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        ZISHMHDR config{};
        // The defaults go in first, since the registry need not hold every setting and the read
        // must not leave the others at zero.
        ziConfigDefaults(config);
        ASSERT_EQ(ziCfgRead(config), 0) << c.what << "\n" << registry();
        EXPECT_EQ(config.maxUsers, c.maxUsers) << c.what << "\n" << registry();
        const bool otherValues = c.before.find("MAXFILES") != std::string::npos;
        EXPECT_EQ(config.maxFiles, otherValues ? 500 : 400) << c.what << "\n" << registry();
        if (c.before.find("BUFFCOUNT") != std::string::npos) {
            EXPECT_EQ(config.buffCount, 6) << c.what;
        }
        if (c.before.find("Other") != std::string::npos) {
            // The text searched for spans the key line and its value, so it also proves that the 7
            // still stands directly under the other key.
            EXPECT_NE(registry().find("key \"SOFTWARE\\\\Other\"\ndword \"MAXUSERS\" 7\n"), std::string::npos)
                << "another key's value stays\n" << registry();
        }
        // A second run changes nothing.
        const std::string once = registry();
        ASSERT_EQ(run("1200").status, 0) << c.what;
        EXPECT_EQ(registry(), once) << c.what;
    }
}

TEST_F(IsamUsersScript, RefusesBadArgumentsAndAFileThatIsNoRegistry) {
    // Zero is refused, and so is 40000 while 1200 is accepted, so the script's upper limit lies
    // between those two.
    for (const char* users : {"", "0", "x", "40000"}) {
        const ProgramResult r = run(users);
        EXPECT_EQ(r.status, 2) << users;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << users;
    }
    const std::string junk = "not a registry\n";
    mkdir(path("state/registry").c_str(), 0700);
    makeFile("state/registry/machine.reg", junk);
    const ProgramResult r = run("1200");
    // Status 1 means the arguments were accepted but the file was not; bad arguments give 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a registry file; nothing changed"), std::string::npos) << r.err;
    EXPECT_EQ(registry(), junk);
}

}  // namespace
}  // namespace kalvo::test
