// Helpers of the utilities' tests: byte texts, ISAM fixtures made by the kernel's engine, and a
// fixture whose thread has the utilities' FSI session.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kernel/isam/ziengine.h"
#include "tests/support/support.h"
#include "utilities/isu.h"

namespace kalvo::test {

// "00 21 4A" (blanks optional) as bytes.
inline std::string fromHex(const std::string& hex) {
    std::string out, digits;
    for (char c : hex) {
        if (c == ' ' || c == '\n') continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(char(strtol(digits.c_str(), nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

// Bytes as "00 21 4A".
inline std::string toHex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", c);
        out += two;
    }
    return out;
}

// Creates `path` with the kernel's engine (on a thread of its own, as a neighbour process
// would) and writes `records`, each its key first.
inline void makeIsamFile(const std::string& path, int keyLength, int recordLength,
                         const std::vector<std::string>& records) {
    std::thread writer([&] {
        ASSERT_EQ(ziStartup(), 0);
        const int h = zicreat(path.c_str(), 0600, keyLength, recordLength);
        ASSERT_GE(h, 0) << path << ": " << zierrno();
        for (const std::string& r : records) {
            EXPECT_EQ(ziwrite(h, r.data(), int(r.size()), ZI_WRITE), 0)
                << path << ": " << zierrno();
        }
        EXPECT_EQ(ziclose(h), 0);
        ziCleanup();
    });
    writer.join();
}

// The records of `path` in key order, read with the kernel's engine on a thread of its own.
inline std::vector<std::string> isamRecords(const std::string& path) {
    std::vector<std::string> records;
    std::thread reader([&] {
        ASSERT_EQ(ziStartup(), 0);
        const int h = ziopen(path.c_str(), ZI_OPEN_SHARED);
        ASSERT_GE(h, 0) << path << ": " << zierrno();
        std::vector<char> buffer(32767);
        for (;;) {
            const int n = ziread(h, buffer.data(), int(buffer.size()), ZI_NEXT);
            if (n < 0) break;
            records.emplace_back(buffer.data(), size_t(n));
        }
        ziclose(h);
        ziCleanup();
    });
    reader.join();
    return records;
}

// The names in `dir` (no "." or ".."), sorted.
inline std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// All queued messages, joined by "|", and the queue emptied.
inline std::string takeErrors() {
    std::string all;
    while (auto m = isuNextError()) all += (all.empty() ? "" : "|") + *m;
    return all;
}

// A test whose thread runs the utilities' FSI session with the ZAN-ISAM driver ready.
class UtilityTest : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        isuProgramStart();
        driver_ = isuDriverList(drivers_, "ZAN-ISAM");
        ASSERT_NE(driver_, nullptr);
        ASSERT_EQ(isuDrvReady(*driver_), 0) << takeErrors();
    }
    void TearDown() override {
        takeErrors();
        isuProgramEnd(drivers_);
        TempRootTest::TearDown();
    }
    IsuDriver* driver() const { return driver_; }

private:
    IsuDriverList drivers_;
    IsuDriver* driver_ = nullptr;
};

}  // namespace kalvo::test
