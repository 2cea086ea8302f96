// The system file layer over fs_serve and ZAN-ISAM on real files in a temporary ZANPATH.
#include "kernel/fsi/filelayer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/traceutil/trace_test_util.h"
#include "platform/shm/shm.h"
#include "tests/support/isamcheck.h"

namespace kalvo::test {
namespace {

// Runs keyed reads, writes, deletes and clears through one rcb, `keys`, and checks the answers,
// the file error and the rcb's own fields. SetUp points the zanpath at a fresh directory and
// installs `files` as the file layer's state. Tests that expect records call makeFile first, since
// the layer opens keys.zan on first use. The read and write helpers wrap sysfrd and sysfwrt for
// that rcb. TearDown undoes all this from the rcb down to the engine, and only then checks the
// files left on disk.
class FileLayer : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        zanpath = path("zan");
        ASSERT_EQ(mkdir(zanpath.c_str(), 0700), 0);
        // The paths are gathered up front because TearDown unlinks the shared memory segments by
        // path once the engine has stopped.
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()}) {
            segments_.push_back(platform::shm::segmentPath(name));
        }
        startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                   "kalvo.virtualMachine.database.default.zanpath=" + zanpath + "\n"
                   "kalvo.virtualMachine.database.default.zandata=" + zanpath + "\n");
        setFileLayer(&files);
        setrcb(&keys, kKeys);
    }
    void TearDown() override {
        // The rcb goes first, while the layer's state is still installed. `files` is a member of
        // this fixture, so setFileLayer(nullptr) has to run before the fixture dies.
        dconrcb(&keys);
        fileLayerCloseAll();
        setFileLayer(nullptr);
        fsSessionEnd();
        freeEnv();  // the thread's database map holds this test's directories
        ziShutdown();
        zitest::stopEngine();
        EXPECT_EQ(checkIsamFilesBelow(zanpath), "");
        for (const auto& p : segments_) shm_unlink(p.c_str());
        TraceTest::TearDown();
    }
    // Makes <zanpath>/<file>.zan with 4-byte keys holding `records` (key first), on a thread of
    // its own engine session.
    void makeFile(const std::string& file, const std::vector<std::string>& records) {
        const std::string p = zanpath + "/" + file + ".zan";
        // A failing ASSERT leaves only the lambda, so a failed creation ends this thread while the
        // test itself goes on. Capturing by reference holds because the thread is joined before
        // makeFile returns.
        std::thread maker([&] {
            ASSERT_EQ(ziStartup(), 0);
            const int h = zicreat(p.c_str(), 0600, 4, 200);
            ASSERT_GE(h, 0);
            for (const std::string& r : records) EXPECT_EQ(ziwrite(h, r.data(), int(r.size()), ZI_WRITE), 0);
            EXPECT_EQ(ziclose(h), 0);
            ziCleanup();
        });
        maker.join();
    }
    // Answers the record's bytes, or the file error in angle brackets, such as "<10012>" for an
    // absent key, so one comparison covers both outcomes. The key is copied because sysfrd writes
    // the key it found back into it.
    std::string read(const std::string& key, int mode = SY_EQ, int lock = 0, std::string* found = nullptr) {
        char buffer[200];
        std::string k = key;
        const int n = sysfrd(&keys, buffer, sizeof buffer, k.data(), mode, lock, 0);
        if (found) *found = k;
        return n < 0 ? "<" + std::to_string(files.filerrno) + ">" : std::string(buffer, size_t(n));
    }
    // The key is the record's first four bytes, matching the key length makeFile gives the file.
    int write(const std::string& record) {
        std::string key = record.substr(0, 4);
        return sysfwrt(&keys, record.data(), int(record.size()), key.data(), SY_WRITE);
    }

    static constexpr unsigned char kKeys[] = {4, 4, 'K', 'E', 'Y', 'S', 0};
    std::string zanpath;
    FileLayerState files;
    rcb keys{};

private:
    std::vector<std::string> segments_;
};

TEST_F(FileLayer, FilesAreTheLoweredNameInTheZanpath) {
    EXPECT_EQ(zanFilePath("MsgF"), zanpath + "/msgf.zan");
    EXPECT_EQ(zanFilePath(""), "");
    EXPECT_EQ(isBootFile("KEYS"), 0);
}

TEST_F(FileLayer, RecordsAreWrittenReadAndDeletedByKey) {
    makeFile("keys", {"AAA1first", "AAA2second", "BBB1third"});
    EXPECT_EQ(keys.isfd, -1);
    EXPECT_EQ(read("AAA2"), "AAA2second");
    EXPECT_NE(keys.isfd, -1) << "opened on first use";
    EXPECT_EQ(connrcb(&keys), 0) << "already open";
    std::string found;
    // AAA3 is absent, so SY_GE moves on to the next higher key, BBB1, and hands that key back.
    EXPECT_EQ(read("AAA3", SY_GE, 0, &found), "BBB1third");
    EXPECT_EQ(found, "BBB1");
    EXPECT_EQ(read("ZZZZ"), "<10012>");
    // SY_WRITE covers both cases: it replaces the record under AAA2 and adds one under CCC1.
    EXPECT_EQ(write("AAA2changed"), 0);
    EXPECT_EQ(write("CCC1new"), 0);
    EXPECT_EQ(read("AAA2"), "AAA2changed");
    // A lock argument of 1 shows in the rcb as a flag and a count; dconrcb at the end clears the
    // flag.
    EXPECT_EQ(read("CCC1", SY_EQ, 1), "CCC1new");
    EXPECT_NE(keys.rflags & RFLAGS_LOCKED, 0);
    EXPECT_EQ(keys.lokcnt, 1);
    std::string key = "BBB1";
    EXPECT_EQ(sysfdel(&keys, nullptr, key.data(), SY_EQ), 0);
    EXPECT_EQ(read("BBB1"), "<10012>");
    // A partial clear takes the keys beginning with its text only.
    EXPECT_EQ(sysfpclr(&keys, "AAA", 3), 0);
    EXPECT_EQ(read("AAA1"), "<10012>");
    EXPECT_EQ(read("AAA2"), "<10012>");
    EXPECT_EQ(read("CCC1"), "CCC1new");
    // A cut read keeps what fits.
    char small[6];
    std::string k = "CCC1";
    // CCC1new has seven bytes and the buffer six, so the answer counts the bytes stored, not the
    // whole record.
    EXPECT_EQ(sysfrd(&keys, small, sizeof small, k.data(), SY_EQ, 0, 0), 6);
    EXPECT_EQ(std::string(small, 6), "CCC1ne");
    dconrcb(&keys);
    EXPECT_EQ(keys.isfd, -1);
    EXPECT_EQ(keys.rflags & RFLAGS_LOCKED, 0);
}

TEST_F(FileLayer, FailuresAnswerMinusOneWithTheFileError) {
    char buffer[64];
    std::string key = "AAAA";
    // The failed open leaves isfd at -1, so the same rcb can open the file once makeFile has made
    // it.
    EXPECT_EQ(sysfrd(&keys, buffer, sizeof buffer, key.data(), SY_EQ, 0, 0), -1);
    EXPECT_NE(files.filerrno, 0) << "no such file";
    EXPECT_EQ(keys.isfd, -1);
    makeFile("keys", {"AAAAx"});
    EXPECT_EQ(sysfrd(&keys, buffer, sizeof buffer, key.data(), 21, 0, 0), -1);
    EXPECT_EQ(files.filerrno, FS_EBADMODE);
    // SY_EQ serves sysfrd, but sysfwrt refuses it.
    EXPECT_EQ(sysfwrt(&keys, "AAAAy", 5, key.data(), SY_EQ), -1);
    EXPECT_EQ(files.filerrno, FS_EBADMODE);
    EXPECT_EQ(sysfwrt(&keys, "AA", 2, key.data(), SY_WRITE), -1) << "shorter than its key";
    EXPECT_EQ(files.filerrno, FS_EARGUMENT);
    rcb nameless;
    setrcb(&nameless, nullptr);
    EXPECT_EQ(connrcb(&nameless), -1);
    // The refused writes have left the record as it was made.
    EXPECT_EQ(read("AAAA"), "AAAAx");
}

TEST_F(FileLayer, ClosingAllForgetsTheHandlesWithoutTheRcbs) {
    makeFile("keys", {"AAAAx"});
    EXPECT_EQ(read("AAAA"), "AAAAx");
    EXPECT_EQ(files.openCount, 1);
    fileLayerCloseAll();
    EXPECT_EQ(files.openCount, 0);
    EXPECT_FALSE(sysfSession().startedFsi);
    // Closing all does not reach into the rcb, which still holds the old handle number; reset to
    // -1, it counts as not open and the next read opens the file anew.
    keys.isfd = -1;  // the rcb's memory would be gone with the session
    EXPECT_EQ(read("AAAA"), "AAAAx") << "a later open starts again";
}

}  // namespace
}  // namespace kalvo::test
