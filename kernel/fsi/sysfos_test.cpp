// The plain operating-system file services on real files, and their refusal of a file that the
// ISAM engine holds open (the test's own engine).
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/isam/ziengine.h"
#include "kernel/srck/context/session_test_util.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// Exercises the path services on real files below a directory made for each test, checking both
// the returned 1 or -1 and what is left on disk. The last test opens a file through the ISAM
// engine and expects each changing operation to fail with EBUSY, first on the thread that holds
// the file and then on a new one. Once the handle is closed, the same file can be renamed and
// deleted.
bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

class SysfFiles : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The trailing slash lets the tests write dir + name, and it counts in the path lengths
        // worked out further down.
        dir = path("files") + "/";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    std::string dir;
};

TEST_F(SysfFiles, AccessAddsUpTheBitsOfWhatExists) {
    // Permission bits do not stop root from writing, so the rows that expect a refusal are skipped
    // when the tests run as root.
    const bool root = geteuid() == 0;
    makeFile("files/rw", "x");
    makeFile("files/ro", "x");
    chmod((dir + "ro").c_str(), 0444);
    mkdir((dir + "sub").c_str(), 0700);
    struct Case {
        std::string name;
        int stat, attributes, isDirectory;
        bool needsNonRoot;
    };
    // The attributes are sums: 4 for readable and 2 for writable give 6, and a directory adds
    // 0x10, which gives 0x16.
    const std::vector<Case> cases = {
        {"rw", 1, 6, 0, false},
        {"ro", 1, 4, 0, true},
        {"sub", 1, 0x16, 1, false},
        {"missing", -1, 0, 0, false},
        {"", -1, 0, 0, false},
    };
    for (const Case& c : cases) {
        if (c.needsNonRoot && root) continue;
        const std::string p = c.name.empty() ? "" : dir + c.name;
        // Starting at -1 shows that the outputs are really set to 0 for a missing path and not
        // just left alone.
        int attributes = -1, isDirectory = -1;
        EXPECT_EQ(sysfAccess(p.c_str(), &attributes, &isDirectory), c.stat) << c.name;
        EXPECT_EQ(attributes, c.attributes) << c.name;
        EXPECT_EQ(isDirectory, c.isDirectory) << c.name;
    }
    struct Test {
        std::string name;
        int mode, stat;
        bool needsNonRoot;
    };
    // Mode 6 on the read-only file must fail as a whole although its read half would pass; mode 0
    // tests existence only.
    for (const Test& t : std::vector<Test>{{"rw", 6, 1, false}, {"ro", 4, 1, false}, {"ro", 6, -1, true},
                                           {"missing", 0, -1, false}, {"", 0, -1, false}}) {
        if (t.needsNonRoot && root) continue;
        const std::string p = t.name.empty() ? "" : dir + t.name;
        EXPECT_EQ(sysftest(p.c_str(), t.mode), t.stat) << t.name << " " << t.mode;
    }
}

TEST_F(SysfFiles, CreateMakesTheDirectoriesAndEmptiesAFileThatExists) {
    // A fixed umask makes the modes predictable: 0777 less 022 is 0755 for the directories, and
    // 0666 less 022 is 0644 for the file.
    const mode_t old = umask(022);
    EXPECT_EQ(sysfCreate((dir + "d1/d2/f").c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat((dir + "d1/d2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((dir + "d1/d2/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    umask(old);
    // Creating over a file with content succeeds and leaves it empty.
    makeFile("files/full", "bytes");
    EXPECT_EQ(sysfCreate((dir + "full").c_str()), 1);
    EXPECT_EQ(readFile(dir + "full"), "");
    EXPECT_EQ(sysfCreate(""), -1);
}

TEST_F(SysfFiles, ClearDeleteAndRenameOnWhatTheyAreFor) {
    makeFile("files/a", "aaa");
    makeFile("files/b", "bbb");
    mkdir((dir + "empty").c_str(), 0700);
    mkdir((dir + "full").c_str(), 0700);
    // One entry is enough to make rmdir refuse this directory later on.
    makeFile("files/full/x", "x");
    // Clear: a file, not a directory nor a missing path.
    EXPECT_EQ(sysfClear((dir + "a").c_str()), 1);
    EXPECT_EQ(readFile(dir + "a"), "");
    EXPECT_EQ(sysfClear((dir + "empty").c_str()), -1);
    EXPECT_EQ(sysfClear((dir + "none").c_str()), -1);
    // A failed clear must not have created the file, which a bare sysfCreate would have done.
    EXPECT_FALSE(exists(dir + "none"));
    // Rename: never over a file; the new name stays in the old path's directory.
    makeFile("files/a", "aaa");
    EXPECT_EQ(sysfRename((dir + "a").c_str(), "b"), -1);
    // errno is read after sysfRename has written its trace, so this also checks that the reason
    // reaches the caller.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(dir + "a"), "aaa");
    EXPECT_EQ(readFile(dir + "b"), "bbb");
    // Together with dir this name makes a path of 261 bytes, one over the limit. The sum needs dir
    // to be shorter than 260, or the unsigned subtraction wraps.
    const std::string longName(260 - dir.size() + 1, 'n');
    EXPECT_EQ(sysfRename((dir + "a").c_str(), longName.c_str()), -1);
    EXPECT_TRUE(exists(dir + "a"));
    // Exactly 260 bytes, the longest path that is still accepted.
    const std::string fits(260 - dir.size(), 'n');
    EXPECT_EQ(sysfRename((dir + "a").c_str(), fits.c_str()), 1);
    EXPECT_EQ(readFile(dir + fits), "aaa");
    EXPECT_FALSE(exists(dir + "a"));
    // Delete: a file, an empty directory; not a full one nor a missing path.
    EXPECT_EQ(sysfDelete((dir + "b").c_str()), 1);
    EXPECT_FALSE(exists(dir + "b"));
    EXPECT_EQ(sysfDelete((dir + "empty").c_str()), 1);
    EXPECT_FALSE(exists(dir + "empty"));
    EXPECT_EQ(sysfDelete((dir + "full").c_str()), -1);
    // The refused delete must have left the content of the directory in place as well.
    EXPECT_TRUE(exists(dir + "full/x"));
    EXPECT_EQ(sysfDelete((dir + "none").c_str()), -1);
}

TEST_F(SysfFiles, AFileTheEngineHoldsOpenIsNeitherDeletedNorRenamedNorEmptied) {
    const std::string file = dir + "held.zan";
    std::string before;
    runSession("", [&] {
        ASSERT_EQ(ziStartup(), 0);
        const int h = zicreat(file.c_str(), 0600, 4, 20);
        ASSERT_GE(h, 0);
        ASSERT_EQ(ziwrite(h, "KEY1record", 10, ZI_WRITE), 0);
        // The file is closed and opened again, so the handle held during the attempts comes from a
        // plain open and not from the create.
        ziclose(h);
        const int held = ziopen(file.c_str(), 0);
        ASSERT_GE(held, 0);
        // Taken while the handle is open, as the image that the refused operations must leave
        // unchanged.
        before = readFile(file);
        // From this session and from another one without an engine slot of its own.
        for (int pass = 0; pass < 2; ++pass) {
            // Wrapped in a lambda so that the same four operations can run on this thread and on
            // another.
            auto tryAll = [&] {
                struct Op {
                    const char* name;
                    int (*run)(const std::string& file);
                };
                for (const Op& op : {Op{"delete", [](const std::string& f) { return sysfDelete(f.c_str()); }},
                                     Op{"rename", [](const std::string& f) { return sysfRename(f.c_str(), "moved.zan"); }},
                                     Op{"clear", [](const std::string& f) { return sysfClear(f.c_str()); }},
                                     Op{"create", [](const std::string& f) { return sysfCreate(f.c_str()); }}}) {
                    // Cleared before each operation, so EBUSY cannot be left over from the one
                    // before.
                    errno = 0;
                    EXPECT_EQ(op.run(file), -1) << op.name << " pass " << pass;
                    EXPECT_EQ(errno, EBUSY) << op.name;
                }
            };
            if (pass == 0) tryAll();
            else std::thread(tryAll).join();
        }
        // One comparison covers all eight attempts, four operations in each of two passes.
        EXPECT_EQ(readFile(file), before);
        EXPECT_FALSE(exists(dir + "moved.zan"));
        ziclose(held);
        // Closed, it goes.
        EXPECT_EQ(sysfRename(file.c_str(), "moved.zan"), 1);
        EXPECT_EQ(sysfDelete((dir + "moved.zan").c_str()), 1);
        // Pairs with the ziStartup at the top of the session, after the last handle is closed.
        ziCleanup();
    });
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(dir + "moved.zan"));
}

}  // namespace
}  // namespace kalvo::test
