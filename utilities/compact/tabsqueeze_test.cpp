// tabsqueeze as a child process on real files: fewer pages and the same records, the fresh file
// for an empty one, the work file beside the file, the file's mode kept, failures that keep the
// file, and the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "utilities/compact/compact_test_util.h"

namespace {

using namespace cztest;
using kalvo::test::ProgramResult;
using kalvo::test::runProgram;

class TabsqueezeTest : public CompactTest {
protected:
    ProgramResult squeeze(const std::vector<std::string>& args) {
        return runProgram(KALVO_BIN_tabsqueeze, args, {}, "", 30000);
    }
    // Records written in random order through the compact engine, a third of them deleted again.
    std::vector<std::string> randomFile(const std::string& name, mode_t mode = 0600) {
        const int fd = czCreate(path(name).c_str(), mode, 10, 120);
        EXPECT_GE(fd, 0);
        std::mt19937 rng(3);
        std::vector<int> order(3000);
        for (int i = 0; i < 3000; ++i) order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (int n : order) {
            const std::string r = record(n, 20 + n % 100);
            EXPECT_EQ(czWrite(fd, r.data(), static_cast<int>(r.size()), CZ_WRITE), 0);
        }
        for (int n = 0; n < 3000; n += 3) EXPECT_EQ(czDelete(fd, key(n).data()), 0);
        EXPECT_EQ(czClose(fd), 0);
        return czRecordsOf(path(name));
    }
};

TEST_F(TabsqueezeTest, APackedFileHoldsTheSameRecordsInFewerPages) {
    const std::vector<std::string> records = randomFile("f.zan", 0640);
    ASSERT_EQ(chmod(path("f.zan").c_str(), 0640), 0);
    const long before = pagesOf(path("f.zan"));
    const ProgramResult r = squeeze({"f.zan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("tabsqueeze ------ KAL-VO (R) Compact ZAN-ISAM files\n\nZAN-ISAM  Version: 9.50.14 "
                          "(9.50.14.0) PR  Date: ",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(" \n\nf.zan:\rf.zan: K000000001"), std::string::npos) << r.out.substr(0, 200);
    EXPECT_EQ(r.out.substr(r.out.size() - 28), "f.zan: K000002999\r\nFinished\n");
    EXPECT_LT(pagesOf(path("f.zan")), before * 2 / 3);
    EXPECT_EQ(czRecordsOf(path("f.zan")), records);
    struct stat st;
    ASSERT_EQ(stat(path("f.zan").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(access(path("tabsqueeze.XXX").c_str(), F_OK), 0);
    const kalvo::test::IsamCheckReport report = kalvo::test::checkIsamFile(path("f.zan"));
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.freePages, 0);
}

TEST_F(TabsqueezeTest, AnEmptyFileBecomesTheFreshFile) {
    kalvo::test::IsamTree t = kalvo::test::buildIsamTree(50, 5, 4, 2);
    writeBytes(path("e.zan"), t.image);
    int fd = czOpen(path("e.zan").c_str(), 0);
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(czDelete(fd, kalvo::test::builtTreeKey(i).data()), 0) << i;
    ASSERT_EQ(czClose(fd), 0);
    ASSERT_GT(pagesOf(path("e.zan")), 2);
    const ProgramResult r = squeeze({"-s", "e.zan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "e.zan:\r\nFinished\n");
    EXPECT_EQ(bytesOf(path("e.zan")), golden());
}

TEST_F(TabsqueezeTest, TheWorkFileLiesBesideTheFile) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    const std::vector<std::string> records = randomFile("sub/f.zan");
    const std::vector<uint8_t> bytes = bytesOf(path("sub/f.zan"));
    // A work file that cannot be made names its place; the file stays.
    ASSERT_EQ(mkdir(path("sub/tabsqueeze.XXX").c_str(), 0700), 0);
    ProgramResult r = squeeze({"-s", "sub/f.zan"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string("sub/tabsqueeze.XXX: ") + strerror(EISDIR) + ".\n");
    EXPECT_EQ(bytesOf(path("sub/f.zan")), bytes);
    ASSERT_EQ(rmdir(path("sub/tabsqueeze.XXX").c_str()), 0);
    r = squeeze({"-s", "sub/f.zan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(czRecordsOf(path("sub/f.zan")), records);
    EXPECT_NE(access(path("sub/tabsqueeze.XXX").c_str(), F_OK), 0);
    // Through a symbolic link the file itself is packed and the link stays a link.
    ASSERT_EQ(symlink("sub/f.zan", path("link.zan").c_str()), 0);
    r = squeeze({"-s", "link.zan"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(path("link.zan").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(czRecordsOf(path("link.zan")), records);
}

TEST_F(TabsqueezeTest, AnyFailedFileGivesExitThree) {
    randomFile("good.zan");
    ProgramResult r = squeeze({"-s", "missing.zan", "good.zan"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string("missing.zan: ") + strerror(ENOENT) + ".\n");
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "Finished\n");
    EXPECT_NE(r.out.find("good.zan:\r"), std::string::npos);
    // A forward chain looping back: the read stops and the file stays as it was.
    const std::vector<uint8_t> loop =
        kalvo::test::damageIsamImage(kalvo::test::buildIsamTree(120, 6, 4, 3).image,
                                     kalvo::test::IsamDamage::ForwardLoop)
            .image;
    writeBytes(path("loop.zan"), loop);
    leaveUnchecked(path("loop.zan"));
    r = squeeze({"-s", "loop.zan"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Read: 107 - Invalid index - rebuild.\n");
    EXPECT_EQ(bytesOf(path("loop.zan")), loop);
    std::remove(path("tabsqueeze.XXX").c_str());
}

// A work file that cannot grow (a file size limit, its signal ignored): the write fails, the file
// stays as it was and the work file is left beside it.
TEST_F(TabsqueezeTest, AFailedWriteKeepsTheFile) {
    const std::vector<std::string> records = randomFile("f.zan");
    const std::vector<uint8_t> bytes = bytesOf(path("f.zan"));
    ASSERT_GT(bytes.size(), 100u * 1024);
    const ProgramResult r = runProgram(
        "/bin/sh", {"-c", std::string("trap '' XFSZ; ulimit -f 64; exec ") + KALVO_BIN_tabsqueeze + " -s f.zan"}, {}, "",
        30000);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.err, "Write: 104 - Write error in low level isam.\n");
    EXPECT_EQ(r.out.substr(r.out.size() - 11), "\r\nFinished\n");
    EXPECT_EQ(bytesOf(path("f.zan")), bytes);
    EXPECT_EQ(access(path("tabsqueeze.XXX").c_str(), F_OK), 0);
    leaveUnchecked(path("tabsqueeze.XXX"));
    EXPECT_EQ(czRecordsOf(path("f.zan")), records);
}

TEST_F(TabsqueezeTest, UsageAndHelp) {
    ProgramResult r = squeeze({"-s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("usage: tabsqueeze {-s} filename(s)\n\noptions:\n -s\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n\nfilename(s);\n One or more ZAN-ISAM files separated by spaces.\n\n"), std::string::npos);
    r = squeeze({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("tabsqueeze ------", 0), 0u);
    r = squeeze({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: tabsqueeze"), std::string::npos);
}

}  // namespace
