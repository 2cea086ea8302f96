// The registry key choice, the registry reader, the ini path and the profile settings, on the
// registry layer's own files in the test's state directory.
#include <string.h>

#include <functional>
#include <string>
#include <thread>

#include "kernel/base/env.h"
#include "kernel/traceutil/trace_test_util.h"
#include "platform/registry/registry.h"

namespace kalvo::test {
namespace {

namespace reg = platform::registry;

// Both names include the root, as regGetValue and the trace lines write them. Calls to the
// registry layer take the root separately and need the part after it.
constexpr char kUserKey[] = "HKEY_CURRENT_USER\\Software\\VARN\\Kal-VO";
constexpr char kMachineKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Kal-VO";

class EnvRegistryTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // The key choice and the ini path belong to the process and would otherwise carry over
        // from the test before.
        envResetProcessSettings();
    }
    void TearDown() override {
        envResetProcessSettings();
        TraceTest::TearDown();
    }
    // Runs `body` on a new thread with its trace at environment level `level`; answers the
    // thread's trace.
    std::string onThread(const std::function<void()>& body, int level = 4) {
        std::string threadId;
        std::thread thread([&] {
            // The caller picks the environment level, because the key choice is traced from level
            // 2 and the ini paths from level 4.
            startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                       "kalvo.virtualMachine.trace.level.env=" + std::to_string(level) + "\n");
            threadId = tid();
            body();
            // Ends the thread's slots, its profile settings among them, so every call of onThread
            // starts with new ones while the process settings stay.
            thTermThreadLocals();
        });
        thread.join();
        return readFile(traceDir + threadId + ".TRC");
    }
    static void writeValue(reg::Root root, const std::string& key, const std::string& name,
                           const std::string& text, reg::ValueType type = reg::ValueType::String) {
        reg::Key k;
        // A failed ASSERT leaves only this helper, so the test goes on and fails again where it
        // reads the value.
        ASSERT_EQ(reg::createKey(root, key, &k), reg::Status::Ok);
        ASSERT_EQ(reg::setString(k, name, text, type), reg::Status::Ok);
        reg::closeKey(&k);
    }
};

TEST_F(EnvRegistryTest, RegGetValueReadsBelowTheUserKey) {
    writeValue(reg::Root::User, "Software\\VARN\\Kal-VO\\Db\\Paths", "Root", "/srv/root");
    writeValue(reg::Root::User, "Software\\VARN\\Kal-VO\\Db\\Paths", "Home", "%HOME%/x",
               reg::ValueType::ExpandString);
    {
        reg::Key k;
        ASSERT_EQ(reg::openKey(reg::Root::User, "Software\\VARN\\Kal-VO\\Db", &k), reg::Status::Ok);
        ASSERT_EQ(reg::setDword(k, "Count", 0x01020304u), reg::Status::Ok);
    }
    onThread([&] {
        char out[64], full[160];
        // The result is the length of the text without its NUL: "/srv/root" has 9 characters.
        EXPECT_EQ(regGetValue("Db", "Paths", "Root", out, sizeof out, full, sizeof full), 9);
        EXPECT_STREQ(out, "/srv/root");
        EXPECT_EQ(std::string(full), std::string(kUserKey) + "\\Db\\Paths\\Root");
        EXPECT_EQ(regGetValue("Db", "Paths", "Home", out, sizeof out, nullptr, 0), 8);
        EXPECT_STREQ(out, "%HOME%/x");  // not expanded
        uint32_t count = 0;
        // A number arrives as its four raw bytes, so the buffer can be the integer itself. The
        // null second part is skipped, and the full name below has no empty piece.
        EXPECT_EQ(regGetValue("Db", nullptr, "Count", reinterpret_cast<char*>(&count),
                              sizeof count, full, sizeof full),
                  4);
        EXPECT_EQ(count, 0x01020304u);
        EXPECT_EQ(std::string(full), std::string(kUserKey) + "\\Db\\Count");
        // Failures: no key, no value, too small a buffer.
        strcpy(out, "old");
        EXPECT_EQ(regGetValue("Db", "Nope", "Root", out, sizeof out, nullptr, 0), -1);
        EXPECT_EQ(regGetValue("Db", "Paths", "Nope", out, sizeof out, nullptr, 0), -1);
        // The empty text comes from the missing value. The missing key in the call before returns
        // without touching the buffer.
        EXPECT_STREQ(out, "");
        // Filled again, so that the empty text checked below can only come from the call that
        // follows.
        strcpy(out, "old");
        EXPECT_EQ(regGetValue("Db", "Paths", "Root", out, 9, nullptr, 0), -1);  // 10 needed
        EXPECT_STREQ(out, "");
        // The key exists and no value is asked for, so the answer is 0.
        EXPECT_EQ(regGetValue("Db", "Paths", nullptr, nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(regGetValue("", "", "Root", out, sizeof out, nullptr, 0), -1);  // not at the top
    });
}

TEST_F(EnvRegistryTest, SetRegKeyTracesTheKeyItChose) {
    // No value has been written yet, so the service key cannot be opened. It is chosen all the
    // same, and the line says so.
    const std::string missing = onThread([] { setRegKey(1); }, 2);
    EXPECT_NE(missing.find("setRegKey: NOT FOUND -- global registry key '" +
                           std::string(kMachineKey) + "'\n"),
              std::string::npos);
    // Creating Db below the service key makes the service key openable too, which is why the next
    // thread reports it as found.
    writeValue(reg::Root::Machine, "SYSTEM\\CurrentControlSet\\Services\\Kal-VO\\Db", "Root",
               "/machine");
    const std::string found = onThread([] {
        setRegKey(1);
        char out[32];
        EXPECT_EQ(regGetValue("Db", nullptr, "Root", out, sizeof out, nullptr, 0), 8);
        EXPECT_STREQ(out, "/machine");
    }, 2);
    EXPECT_NE(found.find("setRegKey: using global registry key '" + std::string(kMachineKey) +
                         "'\n"),
              std::string::npos);
    // Below level 2 the choice is not traced.
    EXPECT_EQ(onThread([] { setRegKey(0); }, 1).find("setRegKey:"), std::string::npos);
}

TEST_F(EnvRegistryTest, TheFirstThreadSelectsTheUserKeyOnce) {
    const std::string first = onThread([] { ASSERT_NE(profileSettings(), nullptr); });
    EXPECT_NE(first.find("setRegKey: NOT FOUND -- global registry key '" + std::string(kUserKey) +
                         "'\n"),
              std::string::npos);
    // This thread has no settings yet and creates its own, but the choice was already made for the
    // process, so no line is written.
    const std::string second = onThread([] { ASSERT_NE(profileSettings(), nullptr); });
    EXPECT_EQ(second.find("setRegKey:"), std::string::npos);
    // A key chosen at start-up is kept by every thread that comes later.
    envResetProcessSettings();
    onThread([] { setRegKey(1); });
    const std::string later = onThread([] {
        ASSERT_NE(profileSettings(), nullptr);
        char full[160];
        // Called only for the full key name, so its result is ignored: the name is filled in even
        // though the machine key does not exist.
        regGetValue(nullptr, nullptr, "V", nullptr, 0, full, sizeof full);
        EXPECT_EQ(std::string(full), std::string(kMachineKey) + "\\V");
    });
    EXPECT_EQ(later.find("setRegKey:"), std::string::npos);
}

TEST_F(EnvRegistryTest, TheIniFileLivesInTheStateDirectory) {
    const std::string expected = path("state") + "/zemov8.ini";
    const std::string trace = onThread([&] {
        char buffer[512];
        // The length returned is that of the whole path, whatever the buffer holds. The 8-byte
        // buffer below gets 7 characters and a NUL, and a null buffer just asks for the length.
        EXPECT_EQ(getDefaultIniPath(buffer, sizeof buffer), int(expected.size()));
        EXPECT_EQ(std::string(buffer), expected);
        char small[8];
        EXPECT_EQ(getDefaultIniPath(small, sizeof small), int(expected.size()));
        EXPECT_EQ(std::string(small), expected.substr(0, 7));
        EXPECT_EQ(getDefaultIniPath(nullptr, 0), int(expected.size()));
    });
    EXPECT_NE(trace.find("getDefaultIniPath: '" + expected + "'\n"), std::string::npos);
    // Computed once per process: a later change of the state directory does not move it.
    setenv("KALVO_STATE_DIR", path("elsewhere").c_str(), 1);
    onThread([&] {
        // A new thread gives the same answer because the path is kept for the process, not for the
        // thread.
        char buffer[512];
        getDefaultIniPath(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), expected);
    });
}

TEST_F(EnvRegistryTest, SetProfIniPathSetsTheThreadsIniSwitch) {
    const std::string trace = onThread([] {
        // With no path given and none stored, the ini switch stays off.
        EXPECT_EQ(setProfIniPath(nullptr), 0);
        EXPECT_FALSE(profileSettings()->bUseLocalINIfile);
        EXPECT_EQ(setProfIniPath("/p/x.ini"), 0);
        EXPECT_STREQ(profileSettings()->profIniPath, "/p/x.ini");
        EXPECT_TRUE(profileSettings()->bUseLocalINIfile);
        // 257 characters, one over the limit. The call below with 256 is the longest that is
        // accepted.
        const std::string tooLong = "/" + std::string(256, 'p');
        EXPECT_EQ(setProfIniPath(tooLong.c_str()), -1);
        EXPECT_STREQ(profileSettings()->profIniPath, "/p/x.ini");  // kept, not cut
        EXPECT_EQ(setProfIniPath(("/" + std::string(255, 'q')).c_str()), 0);
    });
    EXPECT_NE(trace.find("setProfIniPath: '<null>', bUseLocalRegKey=N, bUseLocalINIfile=N\n"),
              std::string::npos);
    // The line shows the path as the caller passed it, together with the switches after the call.
    EXPECT_NE(trace.find("setProfIniPath: '/p/x.ini', bUseLocalRegKey=N, bUseLocalINIfile=Y\n"),
              std::string::npos);
    // With the local registry key in use the ini switch stays off; threads do not share it.
    const std::string other = onThread([] {
        // Must be set before setProfIniPath, which reads it to decide on the ini switch.
        profileSettings()->bUseLocalRegKey = true;
        EXPECT_EQ(setProfIniPath("C:\\p\\y.ini"), 0);
        // The path is stored, with its backslashes turned, even though the switch stays off.
        EXPECT_STREQ(profileSettings()->profIniPath, "C:/p/y.ini");
        EXPECT_FALSE(profileSettings()->bUseLocalINIfile);
    });
    EXPECT_NE(other.find("bUseLocalRegKey=Y, bUseLocalINIfile=N\n"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
