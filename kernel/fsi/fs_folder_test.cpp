/*
 * These tests check the FOLDER driver, which serves the entries of a directory as records in key
 * order. The fixture makes an empty directory, and each test starts the driver itself before it
 * attaches, except the one that wants it stopped. An attach lists the directory into a memory file
 * named by the directory's path, so several tests look that file up in the store to see how long
 * it lives.
 */
#include <sys/stat.h>

#include "kernel/fsi/fsi_test_util.h"

namespace kalvo::test {
namespace {

class Folder : public FsiTest {
  protected:
    void SetUp() override {
        FsiTest::SetUp();
        startSession();
        dir = path("listing");
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    // A 30-byte key and a record length of 64 leave room for the 31-byte entries that the tests
    // expect.
    uint16_t attachFolder(const std::string& name, uint16_t* h) {
        return attach("FOLDER", name, h, FS_RDACCESS, 30, 64);
    }
    // Starts with FS_GE at a key of 30 zero bytes, below any name, then goes on with FS_NEXT. The
    // code that ended the loop comes back through last, so the caller can tell the end of the
    // listing from a failure.
    std::vector<std::string> records(uint16_t h, uint16_t* last) {
        std::vector<std::string> out;
        std::string key(30, '\0'), record;
        uint16_t mode = FS_GE;
        while ((*last = get(h, mode, &key, &record)) == 0) {
            out.push_back(record);
            mode = FS_NEXT;
        }
        return out;
    }
    std::string dir;
};

// The expected record is the name padded with blanks to the key size, then the directory flag:
// "alpha" gives 5 letters, 25 blanks and "N".
std::string entry(const std::string& name, bool isDir) {
    std::string e = name;
    e.resize(30, ' ');
    return e + (isDir ? "Y" : "N");
}

TEST_F(Folder, ListsTheDirectoryInKeyOrder) {
    ASSERT_EQ(setup("FOLDER"), 0);  // also starts MEMORY
    EXPECT_TRUE(fsDriverRow(8)->started);
    // Created out of order, so a sorted result can't come from the order of creation.
    writeFile(dir + "/zeta", "z");
    writeFile(dir + "/alpha", "a");
    ASSERT_EQ(mkdir((dir + "/middle").c_str(), 0700), 0);
    uint16_t h;
    ASSERT_EQ(attachFolder(dir, &h), 0);
    uint16_t last;
    EXPECT_EQ(records(h, &last),
              (std::vector<std::string>{entry("alpha", false), entry("middle", true),
                                        entry("zeta", false)}));
    EXPECT_EQ(last, FS_ENOTFOUND);
    std::string k(30, ' '), record;
    FSIREQ w{k.data(), "FOLDER", k.data(), nullptr};
    uint16_t length = 30;
    EXPECT_EQ(fs_write(h, FS_INSERT, &w, &length), FS_EIMPLEMENT);
    EXPECT_EQ(fs_delete(h, FS_EQ, &w), FS_EIMPLEMENT);
    EXPECT_EQ(fs_detach(h), 0);
}

TEST_F(Folder, MissingDirectoryGivesAnEmptyFile) {
    ASSERT_EQ(setup("FOLDER"), 0);
    uint16_t h;
    ASSERT_EQ(attachFolder(dir + "/absent", &h), 0);
    uint16_t last;
    EXPECT_TRUE(records(h, &last).empty());
    EXPECT_EQ(last, FS_ENOTFOUND);
}

TEST_F(Folder, TwoAttachesShareOneFileUntilTheLastDetach) {
    ASSERT_EQ(setup("FOLDER"), 0);
    writeFile(dir + "/one", "1");
    uint16_t a, b;
    ASSERT_EQ(attachFolder(dir, &a), 0);
    ASSERT_EQ(attachFolder(dir, &b), 0);
    EXPECT_NE(a, b);
    // The first detach must not take the memory file away, because b still reads from it.
    ASSERT_EQ(fs_detach(a), 0);
    ASSERT_NE(memlookup(dir.data(), dir.size()), nullptr);
    uint16_t last;
    EXPECT_EQ(records(b, &last).size(), 1u);
    ASSERT_EQ(fs_detach(b), 0);
    EXPECT_EQ(memlookup(dir.data(), dir.size()), nullptr);
    EXPECT_EQ(memFileCount(), 0);
}

TEST_F(Folder, ReattachSeesANewListing) {
    ASSERT_EQ(setup("FOLDER"), 0);
    uint16_t a, b;
    ASSERT_EQ(attachFolder(dir, &a), 0);
    writeFile(dir + "/later", "1");
    ASSERT_EQ(attachFolder(dir, &b), 0);
    uint16_t last;
    EXPECT_EQ(records(a, &last).size(), 1u);  // one memory file holds the latest listing
}

TEST_F(Folder, TableGrowsInsideTheInnerAttach) {
    ASSERT_EQ(setup("FOLDER"), 0);
    writeFile(dir + "/one", "1");
    std::vector<uint16_t> handles;
    for (int i = 0; i < 18; ++i) {  // with the error file: 19 entries in use
        uint16_t h;
        ASSERT_EQ(attach("MEMORY", "m" + std::to_string(i), &h), 0);
        handles.push_back(h);
    }
    ASSERT_EQ(fsHandleTableSize(), 20);
    uint16_t folder;
    ASSERT_EQ(attachFolder(dir, &folder), 0);  // the outer entry is the 20th
    EXPECT_EQ(folder, 19);
    EXPECT_EQ(fsHandleTableSize(), 40);
    // The inner attach needs a 21st entry, so the table grows from 20 to 40 while the outer attach
    // is under way. The outer entry must keep its driver and name across that move.
    EXPECT_EQ(fsHandleEntry(folder)->driver, 9);
    EXPECT_STREQ(fsHandleEntry(folder)->name, dir.c_str());
    uint16_t last;
    EXPECT_EQ(records(folder, &last).size(), 1u);
    EXPECT_EQ(fs_detach(folder), 0);
}

TEST_F(Folder, AFailingListingLeavesNothingAttached) {
    ASSERT_EQ(setup("FOLDER"), 0);
    writeFile(dir + "/one", "1");
    uint16_t h;
    // A record length too small for the entries makes the first write fail.
    ASSERT_EQ(attach("FOLDER", dir, &h, FS_RDACCESS, 30, 2), FS_ERECSIZE);
    // Both the folder's own entry and that of its inner memory attach must be free again.
    EXPECT_EQ(fsHandleEntry(1)->inUse, 0);
    EXPECT_EQ(fsHandleEntry(2)->inUse, 0);
}

TEST_F(Folder, QuitReleasesOpenFolders) {
    ASSERT_EQ(setup("FOLDER"), 0);
    writeFile(dir + "/one", "1");
    uint16_t h;
    ASSERT_EQ(attachFolder(dir, &h), 0);
    // The handle is left open on purpose, so quitting has to release it.
    EXPECT_EQ(fs_quit(), 0);
    EXPECT_EQ(memFileCount(), 0);
    EXPECT_FALSE(fsDriverRow(9)->started);
}

TEST_F(Folder, StoppedFolderRefusesAttach) {
    uint16_t h;
    EXPECT_EQ(attachFolder(dir, &h), FS_ESTOPPED);
}

}  // namespace
}  // namespace kalvo::test
