// The client shims as built: what each library exports, and a statement through the PostgreSQL
// shim's forwards on a real server.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/dl/dl.h"
#include "tests/support/db_servers.h"
#include "tests/support/support.h"

namespace {

// The names `nm -D --defined-only` lists for a library (its dynamic symbols that it defines).
std::set<std::string> definedExports(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // A row such as "0000000000001139 T zmPQexec" gives "zmPQexec", the part after the last
        // space. The line end was stripped first, as it would otherwise become part of the name
        // and no comparison would match.
        const size_t space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    pclose(pipe);
    return names;
}

TEST(ShimsTest, EachLibraryExportsExactlyItsEntries) {
    const std::set<std::string> pg = {
        "zmPQconnectdbParams", "zmPQfinish", "zmPQerrorMessage", "zmPQstatus", "zmPQexec",
        "zmPQprepare", "zmPQexecPrepared", "zmPQntuples", "zmPQnfields", "zmPQgetvalue",
        "zmPQgetlength", "zmPQftype", "zmPQresultStatus", "zmPQresultErrorMessage",
        "zmPQresultErrorField"};
    // Equality of the sets catches an extra export as well as a lost one. It also tells the plain
    // build of the shim from its test variants: PGSHIM_WITHOUT_FTYPE would drop zmPQftype, and
    // PGSHIM_SCRIPTED_STATUS would add fakePgForceStatus.
    EXPECT_EQ(definedExports(KALVO_BIN_pgshim), pg);
    EXPECT_EQ(definedExports(KALVO_BIN_commstub), std::set<std::string>{});
}

// The kernel needs no database client library: the drivers load the shims at run time.
TEST(ShimsTest, TheKernelLinksNoClientLibrary) {
    FILE* pipe = popen((std::string("readelf -d '") + KALVO_BIN_kalvohost + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        // Only the dependency rows are kept, so a library name inside another row, such as a
        // search path, cannot count as a link.
        if (strstr(line, "(NEEDED)")) needed += line;
    }
    pclose(pipe);
    // This is the control for the three checks below: finding libc.so proves that readelf ran and
    // its rows were collected, without which the absence of the client libraries would mean
    // nothing.
    ASSERT_NE(needed.find("libc.so"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libpq"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libmariadb"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libmysql"), std::string::npos) << needed;
}

TEST(ShimsTest, TheStubLoadsAndHasNoEntryOfItsOwn) {
    std::string error;
    void* stub = platform::dl::open(KALVO_BIN_commstub, nullptr, &error);
    ASSERT_NE(stub, nullptr) << error;
    EXPECT_EQ(platform::dl::symbol(stub, "kCommstubEntry"), nullptr);
    EXPECT_EQ(platform::dl::symbol(stub, "kalvoModuleVersion"), nullptr);
}

// Adds nothing to its base; it gives the server test a suite name of its own and a temporary root
// for the database files.
class PgShimServerTest : public kalvo::test::TempRootTest {};

TEST_F(PgShimServerTest, SelectSixTimesSevenThroughTheForwards) {
    kalvo::test::DbServer server;
    std::string error;
    ASSERT_TRUE(server.start(kalvo::test::DbServer::Kind::kPostgres, path("pg"), &error)) << error;
    void* shim = platform::dl::open(KALVO_BIN_pgshim, nullptr, &error);
    ASSERT_NE(shim, nullptr) << error;
    using Connect = void* (*)(const char* const*, const char* const*, int);
    using Status = int (*)(const void*);
    using Exec = void* (*)(void*, const char*);
    using GetValue = char* (*)(const void*, int, int);
    using Finish = void (*)(void*);
    // The function types use void* for libpq's connection and result pointers and int for its
    // status enum, so the test needs no libpq header.
    auto connect = reinterpret_cast<Connect>(platform::dl::symbol(shim, "zmPQconnectdbParams"));
    auto status = reinterpret_cast<Status>(platform::dl::symbol(shim, "zmPQstatus"));
    auto exec = reinterpret_cast<Exec>(platform::dl::symbol(shim, "zmPQexec"));
    auto value = reinterpret_cast<GetValue>(platform::dl::symbol(shim, "zmPQgetvalue"));
    auto finish = reinterpret_cast<Finish>(platform::dl::symbol(shim, "zmPQfinish"));
    ASSERT_TRUE(connect && status && exec && value && finish);
    // The port is passed as text by pointer, so the string needs a name that keeps it alive until
    // connect() has returned.
    const std::string port = std::to_string(server.port());
    // Keys and values are paired by index, and the null key ends the list, so an entry added to
    // one array needs its partner at the same place in the other.
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {"127.0.0.1", port.c_str(), server.database().c_str(),
                            server.user().c_str(), server.password().c_str(), nullptr};
    void* conn = connect(keys, values, 0);
    ASSERT_NE(conn, nullptr);
    // Zero is libpq's CONNECTION_OK. A failed attempt also returns a non-null connection, so the
    // pointer check above is not enough.
    ASSERT_EQ(status(conn), 0);
    void* result = exec(conn, "SELECT 6*7");
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(value(result, 0, 0), "42");
    // The result's free is not among the forwards; the shim's handle finds libpq's own.
    using Clear = void (*)(void*);
    // Finishing the connection does not free its results, so this one is cleared separately, after
    // the last use of the text that value() returned from inside it.
    if (auto clear = reinterpret_cast<Clear>(platform::dl::symbol(shim, "PQclear"))) clear(result);
    finish(conn);
}

}  // namespace
