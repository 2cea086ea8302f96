// The MySQL client shim exports exactly its 41 entries and forwards to the client library.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "platform/dl/dl.h"

namespace {

// These tests examine the built binaries from outside: nm and readelf list what they export and
// need, and the platform loader binds two entries by name and calls them. The set below is the
// expected export list, so adding or removing an entry of the shim means changing both this set
// and its count.
const std::set<std::string> kExports = {
    "zmConnInit", "zmOpenConn", "zmCloseConn", "zmTransAutoCommit", "zmTransCommit",
    "zmTransRollback", "zmExecuteQuery", "zmExecuteRealQuery", "zmRowSeek", "zmRowTell",
    "zmFieldCount", "zmStmtInit", "zmStmtClose", "zmStmtReset", "zmStmtPrepare",
    "zmStmtBindParam", "zmStmtExecute", "zmStmtFetchRow", "zmStmtFetchColumn",
    "zmStmtBindResult", "zmStmtDataSeek", "zmStmtFieldCount", "zmStmtFreeResult",
    "zmStmtStoreResult", "zmStmtRowSeek", "zmStmtRowTell", "zmStmtParamCount", "zmStmtNumRows",
    "zmStmtInsertId", "zmSetCharsetName", "zmGetCharsetName", "zmGetClientInfo",
    "zmGetClientVersion", "zmGetHostInfo", "zmGetProtoInfo", "zmGetServerVersion",
    "zmGetServerInfo", "zmGetErrorMsg", "zmGetErrorNum", "zmGetStmtErrorMsg",
    "zmGetStmtErrorNum"};

TEST(MysqlShimExports, ExactlyTheFortyOneEntriesAreDefined) {
    // A set drops duplicates, so a name typed twice in place of another would leave 40 and fail
    // here.
    ASSERT_EQ(kExports.size(), 41u);
    const std::string command = std::string("nm -D --defined-only ") + KALVO_BIN_mysqlshim;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        char address[64], kind[8], name[256];
        // A defined symbol prints as address, kind and name; lines without three fields are
        // skipped. Each width is one less than its array, leaving room for the terminating zero.
        if (sscanf(line, "%63s %7s %255s", address, kind, name) == 3) names.insert(name);
    }
    // The exit status is checked too, since a failed nm would otherwise look like a library with
    // missing exports.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(names, kExports);
}

TEST(MysqlShimExports, ConnInitIgnoresItsArgumentAndGivesNewHandles) {
    std::string error;
    void* h = platform::dl::open(KALVO_BIN_mysqlshim, nullptr, &error);
    ASSERT_NE(h, nullptr) << error;
    using Init = void* (*)(void*);
    using Close = void (*)(void*);
    auto init = reinterpret_cast<Init>(platform::dl::symbol(h, "zmConnInit"));
    auto close = reinterpret_cast<Close>(platform::dl::symbol(h, "zmCloseConn"));
    ASSERT_TRUE(init && close);
    void* a = init(nullptr);
    // Passing the live handle a is the point: mysql_init would set up that same memory again and
    // return it, making b equal to a.
    void* b = init(a);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    close(b);
    close(a);
}

// The kernel links no client library: it starts on a host without one.
TEST(MysqlShimExports, TheKernelLinksNoClientLibrary) {
    const std::string command = std::string("readelf -d ") + KALVO_BIN_kalvohost;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string needed;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        if (strstr(line, "(NEEDED)")) needed += line;
    }
    ASSERT_EQ(pclose(p), 0);
    // An empty listing would let both searches below pass without proving anything.
    EXPECT_NE(needed, "");
    EXPECT_EQ(needed.find("libmariadb"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libmysql"), std::string::npos) << needed;
}

}  // namespace
