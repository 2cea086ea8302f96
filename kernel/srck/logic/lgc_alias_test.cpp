// ALIAS on the function's real FCBs in a session: the files of the name and the FCB linked to
// them take the new path and are disconnected, a file to clear on open is cleared at the new
// path, and the other files stay as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "tests/support/fcb_builder.h"

namespace kalvo::test {
namespace {

class LgcAliasTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        zandata = path("data");
        ASSERT_EQ(mkdir(zandata.c_str(), 0700), 0);
        writeSessionFiles();
    }
    SessionEnd inSession(const std::function<void()>& body) {
        return runSession("kalvo.virtualMachine.database.default.zandata=" + zandata + "\n", [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            body();
        });
    }
    std::string zandata;
};

FileSpec textFile(const char* name, const char* path) {
    FileSpec spec;
    spec.name = name;
    spec.spectype = 2;  // kind 1, a text file
    spec.ropts = ROPTS_NOKEY;
    spec.keyLength = 0;
    spec.path = path;
    return spec;
}

TEST_F(LgcAliasTest, TheFilesOfTheNameTakeTheAliasAndAreDisconnected) {
    makeFile("data/first.txt", "kept\n");
    makeFile("data/other.txt", "other\n");
    makeFile("data/alias.txt", "old record\n");
    for (bool clearOnOpen : {false, true}) {
        SCOPED_TRACE(clearOnOpen);
        inSession([clearOnOpen] {
            ASSERT_TRUE(beginFcbTable(3));
            FCB* cust = addFcb(1, textFile("CUST", "first.txt"));
            ASSERT_NE(cust, nullptr);
            FCB* orders = addFcb(2, textFile("ORDERS", "other.txt"));
            ASSERT_NE(orders, nullptr);
            FCB* linked = addFcb(3, textFile("CUSTLINK", "first.txt"));
            ASSERT_NE(linked, nullptr);
            cust->link = linked;
            for (FCB* f : {cust, orders, linked}) {
                f->rcb.rflags |= RFLAGS_FPATH;
                f->rcb.rfname = f->fpath;
                f->rcb.accmode = 0x33;
                ASSERT_GE(connrcb(&f->rcb), 0);
                ASSERT_NE(f->rcb.isfd, -1);
            }
            if (clearOnOpen) cust->lsmode[1] = 'Y';
            currentFnl()->curfil = 2;
            currentFnl()->fcbp = orders;

            EXPECT_EQ(lgcAliasFile("CUST", "alias.txt", clearOnOpen), 1);
            EXPECT_STREQ(cust->fpath, "alias.txt");
            EXPECT_EQ(cust->rcb.rfname, cust->fpath);
            EXPECT_NE(cust->rcb.rflags & RFLAGS_FPATH, 0);
            EXPECT_EQ((cust->rcb.raltf & RALTF_RESOLVE) != 0, clearOnOpen);
            EXPECT_STREQ(linked->fpath, "alias.txt");
            EXPECT_EQ(linked->rcb.isfd, -1);
            // The other file stays open on its own path; the current file is kept.
            EXPECT_STREQ(orders->fpath, "other.txt");
            EXPECT_NE(orders->rcb.isfd, -1);
            EXPECT_EQ(currentFnl()->curfil, 2);
            EXPECT_EQ(currentFnl()->fcbp, orders);
            // A clear on open reopened the file at its new path to clear it.
            if (clearOnOpen) dconrcb(&cust->rcb);
            EXPECT_EQ(cust->rcb.isfd, -1);
            dconrcb(&orders->rcb);
            // A name no file has changes nothing.
            EXPECT_EQ(lgcAliasFile("NOSUCH", "x.txt", false), 0);
        });
        EXPECT_EQ(readFile(zandata + "/first.txt"), "kept\n");
        EXPECT_EQ(readFile(zandata + "/other.txt"), "other\n");
        EXPECT_EQ(readFile(zandata + "/alias.txt"), clearOnOpen ? "" : "old record\n");
    }
}

}  // namespace
}  // namespace kalvo::test
