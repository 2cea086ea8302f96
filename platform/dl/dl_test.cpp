/*
 * Checks the name mapping, the search order and the version reading of platform::dl against real
 * built modules, whose paths come from KALVO_ macros. The replacement search list is process-wide
 * and outlives a test, so the test that sets it also clears it.
 */
#include "platform/dl/dl.h"

#include <gtest/gtest.h>

namespace {

TEST(DlName, Mapping) {
    const std::pair<const char*, const char*> cases[] = {
        {"ZanSSL.dll", "libZanSSL.so"}, {"ZanSSL.DLL", "libZanSSL.so"},
        {"ZanSSL", "libZanSSL.so"},     {"libfoo.so", "libfoo.so"},
        {"/opt/x/libbar.so", "/opt/x/libbar.so"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(platform::dl::libraryFileName(name), file);
}

TEST(DlOpen, SearchDirectoriesReplaceTheSearch) {
    const std::string path = KALVO_ZANSSL_PATH;
    const std::string dir = path.substr(0, path.rfind('/'));
    platform::dl::setSearchDirectories({"/nonexistent-dir", dir});
    std::string found, error;
    void* handle = platform::dl::open("ZanSSL.dll", &found, &error);
    ASSERT_NE(handle, nullptr) << error;
    // The first directory cannot supply the file, so this path shows that open went on to the
    // second entry.
    EXPECT_EQ(found, dir + "/libZanSSL.so");
    EXPECT_NE(platform::dl::symbol(handle, "ZM_SSL_read"), nullptr);
    EXPECT_EQ(platform::dl::symbol(handle, "ZM_no_such_entry"), nullptr);
    platform::dl::close(handle);

    platform::dl::setSearchDirectories({"/nonexistent-dir"});
    // The list now names no usable directory, and open does not fall back to the program's
    // directory or the loader's search.
    EXPECT_EQ(platform::dl::open("ZanSSL.dll", &found, &error), nullptr);
    EXPECT_FALSE(error.empty());
    platform::dl::setSearchDirectories({});
}

TEST(DlOpen, ProgramDirectoryComesFirst) {
    // The test program and libZanSSL.so are built into the same directory.
    std::string found, error;
    void* handle = platform::dl::open("ZanSSL.dll", &found, &error);
    ASSERT_NE(handle, nullptr) << error;
    EXPECT_EQ(found, platform::dl::programDirectory() + "/libZanSSL.so");
    platform::dl::close(handle);
}

TEST(DlVersion, ReadsModuleVersion) {
    // Starting at -1, a value the test does not expect, shows that the call really stored both
    // numbers.
    int major = -1, minor = -1;
    ASSERT_TRUE(platform::dl::moduleFileVersion(KALVO_ZANSSL_OLD_PATH, &major, &minor));
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 3);
    ASSERT_TRUE(platform::dl::moduleFileVersion(KALVO_ZANSSL_PATH, &major, &minor));
    EXPECT_GE(major, 3);
    EXPECT_FALSE(platform::dl::moduleFileVersion("/nonexistent/libx.so", &major, &minor));
    // A library without the version function.
    EXPECT_FALSE(platform::dl::moduleFileVersion("libc.so.6", &major, &minor));
}

}  // namespace
