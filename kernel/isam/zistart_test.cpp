// Engine start-up: registry values, write-back, events, sessions.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/isam/zitest_fixture.h"
#include "platform/registry/registry.h"

namespace reg = platform::registry;

namespace {

// Starts the engine against registry values set by each test and checks the shared header, the
// values written back, the event log and the session slots. setValues must run before ziinit,
// which reads the registry only when it really starts. TearDown shuts the engine down before the
// base fixture cleans up; after a test that already did so, that call returns at once.
class StartTest : public IsamTest {
protected:
    void TearDown() override {
        ziShutdown();
        IsamTest::TearDown();
    }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    static void setValues(std::initializer_list<std::pair<const char*, uint32_t>> dwords,
                          std::initializer_list<std::pair<const char*, const char*>> strings = {}) {
        reg::Key key;
        ASSERT_EQ(reg::createKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key), reg::Status::Ok);
        for (const auto& [name, v] : dwords) ASSERT_EQ(reg::setDword(key, name, v), reg::Status::Ok);
        for (const auto& [name, v] : strings) ASSERT_EQ(reg::setString(key, name, v), reg::Status::Ok);
    }
    // Gives 0xDEADBEEF when the key cannot be opened, so that tests can tell a missing value from
    // a stored one.
    static uint32_t dword(const char* name) {
        reg::Key key;
        uint32_t v = 0xDEADBEEF;
        if (reg::openKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key) == reg::Status::Ok)
            reg::getDword(key, name, &v);
        return v;
    }
};

TEST_F(StartTest, RaisedValuesAreUsedAndWrittenBackAsNumbers) {
    // 100 and 250 both pass readValue's minimum of 20, so their rise to 400 and 256 comes from
    // ziShmOpen; BUFFCOUNT 3 is already lifted to 5 while reading.
    setValues({{"MAXFILES", 100}, {"BUFFCOUNT", 3}}, {{"USERFILES", "250"}});
    ASSERT_EQ(ziinit(0), 0);
    EXPECT_EQ(ziShmHeader()->maxFiles, 400);
    EXPECT_EQ(ziShmHeader()->userFiles, 256);
    EXPECT_EQ(ziShmHeader()->buffCount, 5);
    EXPECT_EQ(dword("MAXFILES"), 400u);
    EXPECT_EQ(dword("USERFILES"), 256u);
    // Apart from BUFFCOUNT none of these was set: one raised value makes ziCfgWrite store the
    // whole set.
    for (const char* name : {"MAXLOCKS", "MAXUSERS", "AVGLOCK", "SHMRETRY", "SHMDELAY", "WRITETHREAD",
                             "CURRCHK", "BUFFCOUNT"})
        EXPECT_NE(dword(name), 0xDEADBEEFu) << name;
    EXPECT_EQ(dword("BUFFCOUNT"), 5u);
}

TEST_F(StartTest, ValuesReadAsTheirTypesSay) {
    // 0x10030 keeps its low half, 0x30 or 48, which is above the minimum of 20. No engine is
    // started; ziCfgRead is called directly.
    setValues({{"MAXLOCKS", 0x10030}, {"SHMRETRY", 0}}, {{"AVGLOCK", "12345678901"}, {"MAXUSERS", "7"}});
    ZISHMHDR c;
    ziConfigDefaults(c);
    ASSERT_EQ(ziCfgRead(c), 0);
    EXPECT_EQ(c.maxLocks, 0x30);   // low 16 bits
    EXPECT_EQ(c.shmRetry, 0);      // tried once
    EXPECT_EQ(c.avgLock, 64);      // longer than 10 bytes: the default stays
    EXPECT_EQ(c.maxUsers, 7);
    ZISHMHDR other;
    ziConfigDefaults(other);
    // The name strips to "elsewhere", so the call returns before opening the key and maxUsers
    // stays 64 instead of the stored 7.
    EXPECT_NE(ziCfgRead(other, "\\\\elsewhere"), 0);
    EXPECT_EQ(other.maxUsers, 64);
}

TEST_F(StartTest, MissingKeyKeepsDefaultsAndStarts) {
    // ziinit ignores the result of ziCfgRead, so a key that is not there is no error.
    ASSERT_EQ(ziinit(0), 0);
    EXPECT_EQ(ziShmHeader()->maxFiles, 400);
    EXPECT_EQ(ziShmHeader()->maxUsers, 64);
}

TEST_F(StartTest, ServingProcessReportsThreadsAndVersion) {
    setValues({{"WRITETHREAD", 1}});
    ASSERT_EQ(ziinit(1), 0);
    ziShutdown();
    const std::string ev = zitest::events();
    // Offsets in the log text stand for the order of events: the threads report before the
    // engine's own start event, and at shutdown before its stop event.
    const size_t a = ev.find("0x40000002"), b = ev.find("0x40000003"), c = ev.find("0x40000001");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, c);
    EXPECT_LT(b, c);
    // Searching from c on ties the version to the start event or what follows it.
    EXPECT_NE(ev.find("14.2.17", c), std::string::npos);
    const size_t d = ev.find("0x40000012"), e = ev.find("0x40000013"), f = ev.find("0x40000011");
    ASSERT_NE(d, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    ASSERT_NE(f, std::string::npos);
    EXPECT_LT(d, f);
    EXPECT_LT(e, f);
}

TEST_F(StartTest, WithoutWriterOnlyTheManagerPair) {
    // WRITETHREAD is not set here, and only the 03 and 13 events disappear compared with the test
    // above.
    ASSERT_EQ(ziinit(1), 0);
    ziShutdown();
    const std::string ev = zitest::events();
    EXPECT_NE(ev.find("0x40000002"), std::string::npos);
    EXPECT_NE(ev.find("0x40000012"), std::string::npos);
    EXPECT_EQ(ev.find("0x40000003"), std::string::npos);
    EXPECT_EQ(ev.find("0x40000013"), std::string::npos);
}

TEST_F(StartTest, UtilityAttachesToTheServersValuesSilently) {
    // The "server" is another process that built the segments with 500 files.
    const pid_t server = probe({"maxfiles=500", "attach"});
    // On its own this process would get 400, so 500 shows that the existing segments win. Mode 0
    // does not serve, hence no start event.
    ASSERT_EQ(ziinit(0), 0);
    EXPECT_EQ(ziShmHeader()->maxFiles, 500);
    EXPECT_EQ(zitest::events().find("0x40000001"), std::string::npos);
    ziShutdown();
    killAndReap(server);
}

TEST_F(StartTest, OneSessionSlotServesOneThread) {
    setValues({{"MAXUSERS", 1}});
    ASSERT_EQ(ziStartup(), 0);
    int second = -1;
    // The main thread holds the only slot. ziinit inside this call returns 0 at once, and 130 is
    // the session error that ziStartup saved across its own ziCleanup.
    std::thread([&] { second = ziStartup(); }).join();
    EXPECT_EQ(second, 130);
    ziCleanup();
    std::thread([&] {
        second = ziStartup();
        ziCleanup();
    }).join();
    EXPECT_EQ(second, 0);
}

TEST_F(StartTest, ShutdownOfTheLastProcessRemovesTheSegments) {
    ASSERT_EQ(ziinit(0), 0);
    ziShutdown();
    platform::shm::Segment s;
    // The segment must be gone by name, not merely detached; the second ziinit then has to build
    // it anew.
    EXPECT_EQ(platform::shm::openSegment(ZI_MAIN_SEGMENT, s), ENOENT);
    ASSERT_EQ(ziinit(0), 0);  // and the engine starts again
}

}  // namespace
