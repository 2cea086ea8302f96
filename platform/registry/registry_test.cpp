/*
 * Drives the registry calls end to end and checks both the statuses they return and the text they
 * leave in the root's file. Typically a test creates a key, writes through the handle it got and
 * reads back through that handle or a second one. Some tests write the file directly instead, to
 * show how damaged or foreign text is read. Within a test, later steps build on the keys and
 * values left by earlier ones.
 */
#include "platform/registry/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests/support/support.h"

namespace {

namespace reg = platform::registry;
using reg::Root;
using reg::Status;
using reg::ValueType;

class RegistryTest : public kalvo::test::TempRootTest {};

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripAndNamesMatchInAnyCase) {
    reg::Key key;
    bool created = false;
    ASSERT_EQ(reg::createKey(Root::Machine, "SYSTEM\\Services\\Live", &key, &created), Status::Ok);
    EXPECT_TRUE(created);
    // A raw newline would end the value's line in the file, so this text reads back whole only
    // when its special characters are escaped on writing and restored on reading.
    const std::string awkward = "quote \" backslash \\ tab \t newline \n end";
    ASSERT_EQ(reg::setString(key, "Name", "Live VM"), Status::Ok);
    ASSERT_EQ(reg::setString(key, "Path", "%HOME%/lib", ValueType::ExpandString), Status::Ok);
    ASSERT_EQ(reg::setString(key, "Awkward", awkward), Status::Ok);
    ASSERT_EQ(reg::setDword(key, "Types", 7), Status::Ok);
    ASSERT_EQ(reg::setDword(key, "Max", 0xFFFFFFFFu), Status::Ok);
    reg::closeKey(&key);

    reg::Key again;
    ASSERT_EQ(reg::openKey(Root::Machine, "system\\SERVICES\\live", &again), Status::Ok);
    std::string text;
    ValueType type;
    ASSERT_EQ(reg::getString(again, "NAME", &text, &type), Status::Ok);
    EXPECT_EQ(text, "Live VM");
    EXPECT_EQ(type, ValueType::String);
    ASSERT_EQ(reg::getString(again, "path", &text, &type), Status::Ok);
    EXPECT_EQ(text, "%HOME%/lib");  // stored unexpanded
    EXPECT_EQ(type, ValueType::ExpandString);
    ASSERT_EQ(reg::getString(again, "awkward", &text), Status::Ok);
    EXPECT_EQ(text, awkward);
    uint32_t n = 0;
    ASSERT_EQ(reg::getDword(again, "types", &n), Status::Ok);
    EXPECT_EQ(n, 7u);
    ASSERT_EQ(reg::getDword(again, "MAX", &n), Status::Ok);
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_EQ(reg::getDword(again, "Name", &n), Status::InvalidArgument);

    // Replacing in another case keeps the first spelling and one value.
    ASSERT_EQ(reg::setDword(again, "TYPES", 3), Status::Ok);
    const std::string file = kalvo::test::readFile(reg::rootFilePath(Root::Machine));
    EXPECT_NE(file.find("dword \"Types\" 3\n"), std::string::npos) << file;
    // The four backslashes in the literal are two in the file, the escaped form of one separator.
    // The path keeps its first spelling although the last write came through a handle opened as
    // system\SERVICES\live.
    EXPECT_NE(file.find("key \"SYSTEM\\\\Services\\\\Live\"\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("TYPES"), std::string::npos) << file;

    // The user root is a file of its own.
    reg::Key user;
    EXPECT_EQ(reg::openKey(Root::User, "SYSTEM", &user), Status::NotFound);
}

TEST_F(RegistryTest, ShortBufferGivesMoreDataWithTheSize) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(Root::User, "Software\\Kalvo", &key), Status::Ok);
    ASSERT_EQ(reg::setString(key, "Dir", "/opt/kalvo"), Status::Ok);
    // Eight bytes cannot take the eleven that the value needs (ten characters and the NUL). The x
    // filling would expose a partial copy.
    char buf[8] = "xxxxxxx";
    uint32_t size = sizeof buf;
    ValueType type;
    EXPECT_EQ(reg::queryValue(key, "dir", &type, buf, &size), Status::MoreData);
    EXPECT_EQ(size, 11u);  // text and its NUL
    EXPECT_STREQ(buf, "xxxxxxx");
    size = 0;
    EXPECT_EQ(reg::queryValue(key, "dir", &type, nullptr, &size), Status::Ok);
    EXPECT_EQ(size, 11u);
    // size still holds 11 from the size query, so this is an exact fit, which must succeed.
    char big[11];
    EXPECT_EQ(reg::queryValue(key, "dir", &type, big, &size), Status::Ok);
    EXPECT_STREQ(big, "/opt/kalvo");
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(Root::Machine, "A\\B", &key), Status::Ok);
    ASSERT_EQ(reg::setDword(key, "x", 1), Status::Ok);
    EXPECT_EQ(reg::deleteValue(key, "X"), Status::Ok);
    EXPECT_EQ(reg::deleteValue(key, "X"), Status::NotFound);
    // In byte order "A B" falls between "A" and "A\B" (space is 0x20, backslash 0x5C). A subkey
    // check that looked just at the entry after "A" would miss A\B, and one that compared the bare
    // prefix "A" would take "A B" for a child.
    reg::Key sibling;
    ASSERT_EQ(reg::createKey(Root::Machine, "A B", &sibling), Status::Ok);
    EXPECT_EQ(reg::deleteKey(Root::Machine, "a"), Status::HasSubkeys);
    EXPECT_EQ(reg::deleteKey(Root::Machine, "a\\b"), Status::Ok);
    EXPECT_EQ(reg::setDword(key, "x", 1), Status::NotFound);  // the handle sees the deletion
    EXPECT_EQ(reg::deleteKey(Root::Machine, "a"), Status::Ok);
    reg::closeKey(&key);
    // The key itself is gone as well, yet the answer is no longer NotFound: being closed counts
    // before the path does.
    EXPECT_EQ(reg::setDword(key, "x", 1), Status::InvalidArgument);
    EXPECT_EQ(reg::openKey(Root::Machine, "A B", &sibling), Status::Ok);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(Root::Machine, "Shared", &key), Status::Ok);
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            // The children share no value name, so all 400 values must be there at the end; an
            // update based on a stale read of the file would drop some of the other child's.
            for (int i = 0; i < 200; ++i) {
                const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
                if (reg::setDword(key, name, uint32_t(i)) != Status::Ok) _exit(1);
            }
            // _exit ends the child here, without returning into the test framework or running the
            // fixture's teardown while the parent is still testing.
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 200; ++i) {
            // 99999 lies outside the written range 0 to 199, so a read that reports Ok without
            // storing anything cannot pass.
            uint32_t n = 99999;
            ASSERT_EQ(reg::getDword(key, "p" + std::to_string(p) + "v" + std::to_string(i), &n),
                      Status::Ok);
            EXPECT_EQ(n, uint32_t(i));
        }
    }
    struct stat st;
    ASSERT_EQ(stat(reg::rootFilePath(Root::Machine).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RegistryTest, DamagedFileFailsEveryCallAndStaysAsItWas) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(Root::Machine, "K", &key), Status::Ok);
    const std::string file = reg::rootFilePath(Root::Machine);
    // In turn: no header line, a number above 4294967295, an unterminated quote, a value before
    // the first key, and an unknown escape.
    const std::vector<std::string> damages = {
        "garbage\n",
        "KALVO REGISTRY 1\nkey \"K\"\ndword \"x\" 99999999999\n",
        "KALVO REGISTRY 1\nkey \"K\"\nsz \"x\" \"unterminated\n",
        "KALVO REGISTRY 1\nsz \"x\" \"before key\"\n",
        "KALVO REGISTRY 1\nkey \"K\"\nsz \"x\" \"bad \\q escape\"\n",
    };
    for (const std::string& damaged : damages) {
        SCOPED_TRACE(damaged);
        kalvo::test::writeFile(file, damaged);
        reg::Key k;
        EXPECT_EQ(reg::createKey(Root::Machine, "Other", &k), Status::Damaged);
        EXPECT_NE(reg::lastError().find("damaged registry file"), std::string::npos);
        EXPECT_NE(reg::lastError().find(file), std::string::npos);
        EXPECT_EQ(reg::openKey(Root::Machine, "K", &k), Status::Damaged);
        // This handle was opened while the file was still good, so Damaged comes from reading the
        // file again and not from the handle.
        EXPECT_EQ(reg::setDword(key, "y", 1), Status::Damaged);
        EXPECT_EQ(reg::deleteKey(Root::Machine, "K"), Status::Damaged);
        uint32_t n;
        EXPECT_EQ(reg::getDword(key, "x", &n), Status::Damaged);
        EXPECT_EQ(kalvo::test::readFile(file), damaged);
    }
}

TEST_F(RegistryTest, ReadsCarriageReturnLineEnds) {
    const std::string file = reg::rootFilePath(Root::Machine);
    // The closing pair makes a line holding just a carriage return, which must count as empty and
    // not as an unknown line.
    kalvo::test::writeFile(file, "KALVO REGISTRY 1\r\nkey \"K\"\r\ndword \"x\" 5\r\n\r\n");
    reg::Key key;
    ASSERT_EQ(reg::openKey(Root::Machine, "k", &key), Status::Ok);
    uint32_t n = 0;
    EXPECT_EQ(reg::getDword(key, "X", &n), Status::Ok);
    EXPECT_EQ(n, 5u);
}

TEST_F(RegistryTest, UnwritableDirectoryIsAnError) {
    // A plain file where the registry directory belongs stops even root, whom permission bits
    // would not.
    kalvo::test::writeFile(path("state") + "/registry", "in the way");
    reg::Key key;
    EXPECT_EQ(reg::createKey(Root::Machine, "K", &key), Status::IoError);
    EXPECT_NE(reg::lastError().find("not a directory"), std::string::npos) << reg::lastError();
}

}  // namespace
