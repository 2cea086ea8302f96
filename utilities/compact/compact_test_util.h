// What the compact engine's tests share: the fixture (the kernel engine's: private directories,
// segments removed, the tree checker over every ".zan" file left behind), records, and sweeps
// through both engines.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/isam/zitest_fixture.h"
#include "tests/support/isam_damage.h"
#include "tests/support/support.h"
#include "utilities/compact/compact.h"

namespace cztest {

// A record: the 10-byte key "K" + number, then `fill` up to `length` bytes.
inline std::string record(int n, int length = 40, char fill = 'r') {
    char key[16];
    snprintf(key, sizeof key, "K%09d", n);
    std::string r = key;
    r.resize(static_cast<size_t>(length), fill);
    return r;
}
inline std::string key(int n) { return record(n).substr(0, 10); }

// Every record of the file in key order through the compact engine (mode 1 to the end); *error
// gets the code that ended the sweep.
inline std::vector<std::string> czRecords(int fd, int* error = nullptr) {
    std::vector<std::string> out;
    std::vector<char> buf(32256);
    for (;;) {
        const int n = czRead(fd, buf.data(), static_cast<int>(buf.size()), CZ_NEXT);
        if (n < 0) break;
        out.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    if (error) *error = czErrno();
    return out;
}

inline std::vector<std::string> czRecordsOf(const std::string& path) {
    const int fd = czOpen(path.c_str(), 0);
    EXPECT_GE(fd, 0) << path << ": " << czErrno();
    if (fd < 0) return {};
    int error = 0;
    std::vector<std::string> out = czRecords(fd, &error);
    EXPECT_EQ(error, 110);
    EXPECT_EQ(czClose(fd), 0);
    return out;
}

// The same through the kernel's engine (started by the caller).
inline std::vector<std::string> ziRecordsOf(const std::string& path) {
    const int h = ziopen(path.c_str(), ZI_OPEN_SHARED);
    EXPECT_GE(h, 0) << path << ": " << zierrno();
    if (h < 0) return {};
    std::vector<std::string> out;
    std::vector<char> buf(32256);
    for (;;) {
        const int n = ziread(h, buf.data(), static_cast<int>(buf.size()), ZI_NEXT);
        if (n < 0) break;
        out.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(zierrno(), 110);
    EXPECT_EQ(ziclose(h), 0);
    return out;
}

inline std::vector<uint8_t> bytesOf(const std::string& path) {
    const std::string s = kalvo::test::readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}
inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    kalvo::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

inline long pagesOf(const std::string& path, int pageSize = 512) {
    return static_cast<long>(kalvo::test::readFile(path).size()) / pageSize;
}

}  // namespace cztest

// The fixture of the compact engine's tests: the kernel engine's (its private directories and
// segments, the tree checker at the end), with the compact engine released after every test.
class CompactTest : public IsamTest {
protected:
    void TearDown() override {
        czRelease();
        if (ziStarted()) {
            ziCleanup();
            ziShutdown();
        }
        IsamTest::TearDown();
    }
    std::vector<uint8_t> golden() const { return kalvo::test::goldenNewIsamFile(ISAM_TESTDATA "/new_r250_k10.hex"); }
};
