// The database map, each case in a session thread of its own with a properties file written by
// the test; trace lines are read back from the thread's trace file.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

// A heap for the map that can fail the n-th allocation and records the sizes it grows to.
struct MapHeap {
    // Guards the two fields below, because the allocator hooks run in session threads. SetUp
    // resets both without it, before the test has started a session.
    std::mutex lock;
    // Counts down over calls to heapAlloc and heapRealloc together, and 0 means that none fails.
    // With 2, the first call lowers it to 1 and succeeds, the second lowers it to 0 and fails, and
    // later calls succeed until a test sets it again.
    int failAt = 0;
    // The byte count of each reallocation that was let through. First allocations are not
    // recorded, so its size tells how often tables grew.
    std::vector<size_t> grownTo;
};
MapHeap heap;

bool failNow() {
    std::lock_guard<std::mutex> hold(heap.lock);
    // The test for a positive count comes first, so an unarmed counter stays at 0 and is not
    // driven below it.
    return heap.failAt > 0 && --heap.failAt == 0;
}
void* heapAlloc(size_t n) { return failNow() ? nullptr : malloc(n); }
void* heapRealloc(void* p, size_t n) {
    // Must run before the lock below is taken: failNow takes the same mutex, which is not
    // recursive. Returning null leaves `p` allocated, as a failed realloc does, so the caller
    // still owns the old block.
    if (failNow()) return nullptr;
    std::lock_guard<std::mutex> hold(heap.lock);
    heap.grownTo.push_back(n);
    return realloc(p, n);
}
void heapFree(void* p) { free(p); }

constexpr char kLevels[] =
    "kalvo.virtualMachine.trace.level.misc=1\n"
    "kalvo.virtualMachine.trace.level.file=9\n"
    "kalvo.virtualMachine.trace.level.env=4\n"
    "kalvo.virtualMachine.trace.level.logic=12\n";

// Builds one property line: logical(0, "name", "SALES") gives
// "kalvo.virtualMachine.database.logical[0].name=SALES" and a newline. The value is written as it
// stands, without escaping, so backslashes in a location reach the reader unchanged.
std::string logical(int i, const std::string& field, const std::string& value) {
    return "kalvo.virtualMachine.database.logical[" + std::to_string(i) + "]." + field + "=" +
           value + "\n";
}

class EnvMapTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // The heap is one global for all tests, so a count left armed or sizes left by an earlier
        // test would disturb this one.
        heap.failAt = 0;
        heap.grownTo.clear();
        BaseNeighbours t;
        // The three hooks are replaced together, because heapFree and heapRealloc must be given
        // blocks that came from the same malloc family.
        t.alloc = heapAlloc;
        t.realloc = heapRealloc;
        t.free = heapFree;
        setBaseNeighbours(t);
        zandata = path("zandata");
    }
    void TearDown() override {
        // A default-made BaseNeighbours removes the test heap. No session is running by now, as
        // inSession joins its thread before it returns.
        setBaseNeighbours(BaseNeighbours{});
        TraceTest::TearDown();
    }
    // Runs `body` in a new session thread with the trace levels, the default ZANDATA and
    // `properties`; answers the thread's trace.
    std::string inSession(const std::string& properties, const std::function<void()>& body) {
        std::string threadId;
        std::thread session([&] {
            // The parentheses matter: they make a std::string first, since two character arrays
            // cannot be added with +. The case's own properties come last in the text.
            startTrace(kLevels + ("kalvo.virtualMachine.database.default.zandata=" + zandata +
                                  "\n") + properties,
                       "session");
            // Taken inside the thread because the trace file is named after this thread's id. The
            // variable may be read outside only after the join.
            threadId = tid();
            // A failed ASSERT in `body` returns from that function only, so the clean-up below
            // still runs, and so do the checks that follow inSession in the test.
            body();
            freeEnv();
            thTermThreadLocals();
        });
        session.join();
        return readFile(traceDir + threadId + ".TRC");
    }
    std::string zandata;
};

// For indexes known to be in the map only: getDBMap answers null outside it. The caller therefore
// asserts the count before it asks for names.
const char* nameOf(int i) { return dbmapName(getDBMap(i)); }

TEST_F(EnvMapTest, BuildEnvMakesTheFiveStandardEntriesInOrder) {
    const int record = 42;
    inSession("", [&] {
        ASSERT_EQ(buildEnv(&record), 0);
        // Compares addresses, not contents: the map hands back the very pointer that buildEnv was
        // given.
        EXPECT_EQ(envCommandLine(), &record);
        ASSERT_EQ(envCount(), 5);
        EXPECT_STREQ(nameOf(0), "KALVODEFAULT");
        EXPECT_STREQ(nameOf(1), "ZANPATH");
        EXPECT_STREQ(nameOf(2), "ZANDATA");
        EXPECT_STREQ(nameOf(3), "KALVOTEMP");
        EXPECT_STREQ(nameOf(4), "SORTFILE");
        EXPECT_EQ(getDBMap(5), nullptr);
        EXPECT_EQ(getDBMap(-1), nullptr);
        // Only ZANDATA has a path here, because inSession always writes its default setting and
        // this case adds no properties for the others.
        EXPECT_STREQ(getZanData(), zandata.c_str());
        EXPECT_EQ(getZanPath(), nullptr);
        EXPECT_EQ(getDefaultPath(), nullptr);
        EXPECT_EQ(getDBMap(2)->structType, DBMAP_DATABASE);
        EXPECT_EQ(getDBMap(2)->definedInMasterIni, 0);
    });
}

TEST_F(EnvMapTest, FileNamesMapThroughTheirDatabasePrefix) {
    // SALES asks for lower case and has no closing separator. KEEP asks for the case to be kept
    // and has backslashes and a closing separator, so that both ways of joining a location and a
    // name are covered.
    const std::string config = logical(0, "name", "SALES") + logical(0, "location", "/data/sales") +
                               logical(0, "lowercase", "Y") + logical(1, "name", "KEEP") +
                               logical(1, "location", "\\data\\keep\\") +
                               logical(1, "lowercase", "N");
    inSession(config, [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        // The rows show how the two prefix forms differ: after %SALES% the rest is lower-cased, as
        // the entry asks, while after $SALES/ it keeps its case in spite of that setting. An
        // absolute name only has its backslashes turned, and a plain or unknown one goes below
        // ZANDATA.
        struct Case {
            const char* name;
            std::string mapped;
        } cases[] = {
            {"%SALES%Orders.DAT", "/data/sales/orders.dat"},
            {"$SALES/Orders.DAT", "/data/sales/Orders.DAT"},
            {"%SALES%sub\\A.dat", "/data/sales/sub/a.dat"},
            {"%KEEP%Orders.DAT", "/data/keep/Orders.DAT"},  // lowercase N; the "/" not doubled
            {"abc.dat", zandata + "/abc.dat"},
            {"ABC.dat", zandata + "/abc.dat"},  // ZANDATA lower-cases (its lowCase is 1)
            {"%NOPE%abc.dat", zandata + "/abc.dat"},
            {"%%abc.dat", zandata + "/%%abc.dat"},  // an empty name is no prefix
            {"/x/y.dat", "/x/y.dat"},
            {"C:\\x\\y.dat", "C:/x/y.dat"},
            {"\\x.dat", "/x.dat"},
            {"..\\Up.dat", "../Up.dat"},
            {"$x", "$x"},
            {"abc.dat   ", zandata + "/abc.dat"},
            {"%SALES%Orders.DAT \t", "/data/sales/orders.dat"},
        };
        for (const Case& c : cases) EXPECT_EQ(mapFilePath(c.name), c.mapped) << c.name;
        // Stripping only skips the prefix. Unlike the mapping above, it leaves the case of the
        // rest alone, even for a database that lower-cases.
        EXPECT_STREQ(stripDBPrefix("%SALES%Orders.DAT"), "Orders.DAT");
        EXPECT_STREQ(stripDBPrefix("$SALES/Orders.DAT"), "Orders.DAT");
        EXPECT_STREQ(stripDBPrefix("Orders.DAT"), "Orders.DAT");
        // mapDBName's kinds and cursor.
        const char* cursor = "%SALES%x";
        // Both start at -1, a value the checks below do not expect, so an output that the call
        // left unset would show.
        int lowCase = -1, kind = -1;
        EXPECT_STREQ(mapDBName(&cursor, &lowCase, &kind), "/data/sales");
        EXPECT_STREQ(cursor, "x");
        EXPECT_EQ(lowCase, 1);
        EXPECT_EQ(kind, DBNAME_PERCENT);
        // An unknown database gives no path, yet the cursor still moves past its prefix. This
        // agrees with the row above where "%NOPE%abc.dat" ends as abc.dat below ZANDATA.
        cursor = "%NOPE%x";
        EXPECT_EQ(mapDBName(&cursor, &lowCase, &kind), nullptr);
        EXPECT_EQ(kind, DBNAME_NO_DB);
        EXPECT_STREQ(cursor, "x");
        // A dollar with no slash after it names no database. The kind is absolute, in line with
        // the row that maps "$x" to itself.
        cursor = "$x";
        EXPECT_EQ(mapDBName(&cursor, &lowCase, &kind), nullptr);
        EXPECT_EQ(kind, DBNAME_ABSOLUTE);
        cursor = "plain";
        EXPECT_EQ(mapDBName(&cursor, &lowCase, &kind), nullptr);
        EXPECT_EQ(kind, DBNAME_NONE);
    });
}

TEST_F(EnvMapTest, UnknownDatabasesTakeTheDefaults) {
    // A logical database called ZANDATA is configured with another location than the default
    // setting, so that the path found below tells which of the two wins. No buildEnv runs here, so
    // the map starts without the standard entries.
    const std::string config =
        "kalvo.virtualMachine.database.default.zanpath=" + path("zanpath") + "\n" +
        logical(0, "name", "ZANDATA") + logical(0, "location", "/configured/data");
    const std::string trace = inSession(config, [&] {
        const DBMAP* m = getEnvStruct(DBMAP_DATABASE, "NEWDB");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->lowCase, 1);
        EXPECT_EQ(dbmapPath(m), nullptr);
        EXPECT_EQ(dbmapDriverName(m), nullptr);
        EXPECT_EQ(m->fileType, 0);
        EXPECT_EQ(m->enableWaitOnLock, 1);
        EXPECT_EQ(m->utfFlags, 0);
        // The same pointer means the same entry. That holds here because nothing was added in
        // between, which could have moved the table.
        EXPECT_EQ(getEnvStruct(DBMAP_DATABASE, "NEWDB"), m);  // found again, not added
        EXPECT_EQ(envCount(), 1);
        // The default settings give ZANPATH and ZANDATA, over a logical database of that name.
        EXPECT_STREQ(getDBPath("ZANPATH", 0), path("zanpath").c_str());
        EXPECT_STREQ(getDBPath("ZANDATA", 0), zandata.c_str());
    });
    // The name was looked up twice but is reported once, as only the lookup that adds the entry
    // writes this line. The texts are regular expressions, and the closing $ ties the match to the
    // end of the line.
    EXPECT_EQ(countMatchingLines(trace, "getEnvStruct: 'NEWDB' not in envPtrTblP: adding entry$"), 1);
    EXPECT_EQ(countMatchingLines(trace, "getEnvStruct: 'NEWDB' null$"), 1);
    EXPECT_EQ(countMatchingLines(trace, "getEnvStruct: 'ZANDATA' returned '" + zandata + "'$"), 1);
}

TEST_F(EnvMapTest, SqlConnectionsAreMaskedInEveryTraceLine) {
    const std::string config = logical(0, "name", "SQLDEFAULT") +
                               logical(0, "connection", "scott/tiger@db") +
                               logical(0, "dbType", "PGSQL") +
                               logical(0, "collationIndicator", "ABC") +
                               logical(0, "utf16CodeUnitOrder", "yes") +
                               logical(0, "utf8DefHighChar", "EF:BF:BD") +
                               logical(0, "enableWaitOnLock", "false") +
                               logical(0, "odbcHandleNull", "1");
    const std::string trace = inSession(config, [&] {
        const DBMAP* m = getEnvStruct(DBMAP_DATABASE, "SQLDEFAULT");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(dbmapPath(m), "scott/tiger@db");
        EXPECT_STREQ(dbmapDriverName(m), "PGSQL");
        // Three characters were configured as the collation indicator and two are kept.
        EXPECT_STREQ(dbmapCollation(m), "AB");
        EXPECT_EQ(m->utfFlags, DBMAP_UTF16_ORDER | DBMAP_HIGHCHAR);
        // Compared by length and bytes: "EF:BF:BD" is three groups and so three bytes. A valid
        // value also sets DBMAP_HIGHCHAR in the flags above.
        EXPECT_EQ(zmlayout::strLength(m->utf8DefHighChar.get()), 3);
        EXPECT_EQ(memcmp(zmlayout::strText(m->utf8DefHighChar.get()), "\xEF\xBF\xBD", 3), 0);
        EXPECT_EQ(m->enableWaitOnLock, 0);
        EXPECT_EQ(m->odbcHandleNull, 1);
        EXPECT_EQ(m->fileType, 0);
        const char* cursor = "%SQLDEFAULT%t";
        int lowCase, kind;
        mapDBName(&cursor, &lowCase, &kind);  // traces the path at environment level 4
        EXPECT_EQ(kind, DBNAME_PERCENT);
    });
    // The asterisks are escaped because the text is a regular expression. The run is shorter than
    // the 14 characters of "scott/tiger@db", so the mask does not follow the length of the
    // connection.
    EXPECT_EQ(countMatchingLines(trace, "getEnvStruct: 'SQLDEFAULT' returned '\\*\\*\\*\\*\\*\\*\\*\\*'$"), 1);
    EXPECT_EQ(countMatchingLines(trace, "mapDBName: getDBPath\\(SQLDEFAULT\\) returned pathP '\\*+'$"), 1);
    // Searches the whole trace, so that a line not matched above, from this or another function,
    // would also be caught if it held the password.
    EXPECT_EQ(trace.find("tiger"), std::string::npos);
}

TEST_F(EnvMapTest, SqlDefaultWithALocationStillGetsItsDriver) {
    // 303 characters, longer than the 250 that are kept of a configured location: the check below
    // expects "/o/" and 247 more.
    const std::string longLocation = "/o/" + std::string(300, 'o');
    const std::string config = logical(0, "name", "SQLDEFAULT") + logical(0, "location", "/d") +
                               logical(0, "dbType", "MEMORY") + logical(1, "name", "OTHER") +
                               logical(1, "location", longLocation) +
                               logical(1, "dbType", "MEMORY") + logical(1, "blocksize", "512");
    inSession(config, [&] {
        const DBMAP* m = getEnvStruct(DBMAP_DATABASE, "SQLDEFAULT");
        EXPECT_STREQ(dbmapDriverName(m), "MEMORY");
        EXPECT_EQ(dbmapCollation(m), nullptr);
        const DBMAP* other = getEnvStruct(DBMAP_DATABASE, "OTHER");
        // OTHER has a location and a dbType just like SQLDEFAULT, but gets no driver name. With a
        // location, the driver depends on the entry's name.
        EXPECT_EQ(dbmapDriverName(other), nullptr);
        EXPECT_EQ(other->fileType, 0);  // kept only for KALVOTEMP and SORTFILE
        EXPECT_EQ(other->blockSize, 0);
        EXPECT_EQ(dbmapPath(other), longLocation.substr(0, 250));
    });
}

TEST_F(EnvMapTest, TheEleventhDatabaseGrowsAllFourTables) {
    std::string config;
    // Names of 19 characters and locations of 248 stay just below the limits of 20 and 250 seen in
    // other cases, so they fill the text tables quickly without being refused or cut.
    const auto name = [](int i) { return "DATABASE_NUMBER_" + std::to_string(100 + i); };
    // Each location repeats a letter of its own, so a path that pointed at another entry's text
    // after a table moved would show up.
    const auto location = [](int i) { return "/data/" + std::string(242, char('a' + i)); };
    for (int i = 0; i < 9; ++i) {
        config += logical(i, "name", name(i)) + logical(i, "location", location(i)) +
                  logical(i, "lowercase", i % 2 ? "N" : "Y");
    }
    config += logical(9, "name", "SQLDB") + logical(9, "connection", "dsn=x") +
              logical(9, "dbType", "ODBC") + logical(9, "collationIndicator", "CI");
    inSession(config, [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        const DBMAP* sql = getEnvStruct(DBMAP_DATABASE, "SQLDB");  // entry 5
        ASSERT_NE(sql, nullptr);
        for (int i = 0; i < 9; ++i) ASSERT_NE(getEnvStruct(DBMAP_DATABASE, name(i).c_str()), nullptr);
        // The five standard entries, SQLDB and the nine numbered databases make 15.
        ASSERT_EQ(envCount(), 15);
        EXPECT_EQ(heap.grownTo.size(), 4u);  // each table once
        for (int i = 0; i < 9; ++i) {
            const int index = envIndex(name(i).c_str());
            // SQLDB was asked for first and took index 5, so the numbered ones follow from 6 in
            // the order of the loop.
            ASSERT_EQ(index, 6 + i);
            const DBMAP* m = getDBMap(index);
            EXPECT_EQ(dbmapName(m), name(i));
            EXPECT_EQ(dbmapPath(m), location(i));
            EXPECT_EQ(m->lowCase, i % 2 ? 0 : 1);
        }
        // The entry is fetched again instead of using `sql`, because growing reallocates the
        // tables and may move them, which leaves earlier entry pointers dangling.
        const DBMAP* again = getDBMap(5);
        EXPECT_STREQ(dbmapName(again), "SQLDB");
        EXPECT_STREQ(dbmapPath(again), "dsn=x");
        EXPECT_STREQ(dbmapDriverName(again), "ODBC");
        EXPECT_STREQ(dbmapCollation(again), "CI");
        EXPECT_STREQ(getZanData(), zandata.c_str());
        // Database 3 is odd and so was configured with "N": F.dat keeps its capital letter.
        EXPECT_EQ(mapFilePath(("%" + name(3) + "%F.dat").c_str()), location(3) + "/F.dat");
        // A text longer than a growth step still fits.
        const std::string huge = "/" + std::string(3000, 'h');
        // A path set through sysf40 is not cut at 250 characters: all 3001 come back. The check on
        // entry 7 shows that its neighbour's text survived the growth.
        ASSERT_EQ(sysf40(6, huge.c_str()), 0);
        EXPECT_EQ(dbmapPath(getDBMap(6)), huge);
        EXPECT_EQ(dbmapPath(getDBMap(7)), location(1));
    });
}

TEST_F(EnvMapTest, FindEnvStructTriesThePrefixThenTheDefault) {
    const std::string trace = inSession("", [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        // X is unknown but can be added, so it becomes the entry after the five standard ones. The
        // default is used only when the prefix gives no entry.
        const int x = findEnvStruct("%X%rest", "D");
        EXPECT_EQ(x, 5);
        EXPECT_EQ(envCount(), 6);  // D was not needed
        EXPECT_EQ(findEnvStruct("%X%other", "D"), x);
        // A name may have at most 20 characters. One more and it is not taken as a database, so
        // the default's index comes back and nothing is added.
        EXPECT_EQ(findEnvStruct("%ABCDEFGHIJKLMNOPQRSTU%r", "ZANDATA"), 2);  // 21 characters
        EXPECT_EQ(findEnvStruct("%ABCDEFGHIJKLMNOPQRST%r", "ZANDATA"), 6);   // 20 characters
        EXPECT_EQ(findEnvStruct("norest", "ZANDATA"), 2);
        EXPECT_EQ(findEnvStruct("%open", "SORTFILE"), 4);
        // Fill the entry table to its last place; the next entry needs it to grow.
        for (int i = 0; envCount() < 10; ++i) ASSERT_GE(envIndex(("F" + std::to_string(i)).c_str()), 0);
        // The count was 7, so F0, F1 and F2 brought it to 10. Adding NEW must now reallocate, and
        // that first call fails. Each failure uses up the counter, so it is set again before every
        // attempt, while falling back to ZANDATA needs no memory.
        heap.failAt = 1;
        EXPECT_EQ(findEnvStruct("%NEW%r", "ZANDATA"), 2);  // NEW cannot be made
        heap.failAt = 1;
        EXPECT_EQ(envIndex("NEW"), -1);
        heap.failAt = 1;
        EXPECT_EQ(getEnvStruct(DBMAP_DATABASE, "NEW"), nullptr);
        heap.failAt = 1;
        EXPECT_STREQ(getDBPath("NEW", 0), zandata.c_str());  // ZANDATA's path instead
        heap.failAt = 1;
        // With 1 as the second argument a failed lookup gives null instead of ZANDATA's path.
        EXPECT_EQ(getDBPath("NEW", 1), nullptr);
        EXPECT_EQ(envCount(), 10);
        // The counter is back at 0, so the same name that failed five times can now be added. The
        // failed attempts left the count at 10.
        EXPECT_GE(envIndex("NEW"), 10);  // memory is back
    });
    // find answers npos when there is no match, so "less than npos" means that the line is
    // present.
    EXPECT_LT(trace.find("getEnvStruct: 'X' not in envPtrTblP"), std::string::npos);
    EXPECT_EQ(trace.find("getEnvStruct: 'D' not in envPtrTblP"), std::string::npos);
}

TEST_F(EnvMapTest, Sysf40SetsAPathOnce) {
    const std::string trace = inSession("", [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        EXPECT_EQ(sysf40(99, "/x"), -1);
        EXPECT_EQ(sysf40(-1, "/x"), -1);
        ASSERT_EQ(sysf40(0, "\\srv\\default"), 0);
        // Kept to compare addresses later, which tells whether a new text was stored. It is not
        // read through after the path changes.
        const char* first = getDefaultPath();
        EXPECT_STREQ(first, "/srv/default");
        ASSERT_EQ(sysf40(0, "/srv/default"), 0);
        EXPECT_EQ(getDefaultPath(), first);  // the same text: nothing added
        ASSERT_EQ(sysf40(0, "/srv/other"), 0);
        EXPECT_STREQ(getDefaultPath(), "/srv/other");
        EXPECT_NE(getDefaultPath(), first);
    });
    EXPECT_EQ(countMatchingLines(trace, "sysf40: Failed to get 99 database map$"), 1);
    EXPECT_EQ(countMatchingLines(trace, "sysf40: Failed to get -1 database map$"), 1);
}

TEST_F(EnvMapTest, SortFileTypeFallsBackFromSortFileToTemp) {
    inSession("", [&] {
        // Asked before buildEnv on purpose: without any entry the answer must be 0, not a failure.
        EXPECT_EQ(getSortFileType(), 0);  // no map yet
        ASSERT_EQ(buildEnv(nullptr), 0);
        EXPECT_EQ(getSortFileType(), 0);
        EXPECT_EQ(getSortBlockSize(), 0);
        EXPECT_EQ(getTempPath(), nullptr);
    });
    const std::string temp = logical(0, "name", "KALVOTEMP") + logical(0, "location", "/tmp/k") +
                             logical(0, "dbType", "MEMORY") + logical(0, "blocksize", "4096");
    inSession(temp, [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        EXPECT_STREQ(getTempPath(), "/tmp/k");
        // SORTFILE has no settings in this session, so both the type and the block size come from
        // KALVOTEMP.
        EXPECT_EQ(getSortFileType(), 25);
        EXPECT_EQ(getSortBlockSize(), 4096);
    });
    const std::string both = temp + logical(1, "name", "SORTFILE") +
                             logical(1, "location", "/tmp/s") + logical(1, "dbType", "CISAM") +
                             logical(1, "blocksize", "1024");
    inSession(both, [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        // Now that SORTFILE has its own settings they win over KALVOTEMP's, which are still in the
        // properties. Each session is a new thread and builds its map afresh.
        EXPECT_EQ(getSortFileType(), 16);
        EXPECT_EQ(getSortBlockSize(), 1024);
    });
}

TEST_F(EnvMapTest, OutOfMemoryInInitEnvVarFailsBuildEnv) {
    const std::string trace = inSession("", [&] {
        heap.failAt = 2;  // the second of the tables
        EXPECT_EQ(buildEnv(nullptr), -1);
        // The first table was allocated before the second failed, yet the map must look empty. The
        // retry then succeeds, because the counter ran out, and gives the usual five entries, not
        // leftovers plus five.
        EXPECT_EQ(envCount(), 0);
        EXPECT_EQ(buildEnv(nullptr), 0);
        EXPECT_EQ(envCount(), 5);
    });
    EXPECT_EQ(countMatchingLines(trace, "buildEnv: initEnvVar failed$"), 1);
}

TEST(Utf8DefHighChar, GroupsOfHexadecimalDigits) {
    struct Case {
        const char* text;
        bool valid;
        // Expected text, empty for each rejected value, even where the first groups were valid, as
        // in the row with nine bytes.
        std::string bytes;
    } cases[] = {
        {"EF:BF:BD", true, "\xEF\xBF\xBD"},
        {"ef:bf:bd", true, "\xEF\xBF\xBD"},
        {"BF:", true, "\xBF"},
        {":BF", true, "\xBF"},
        {"EF::BF", true, "\xEF\xBF"},  // an empty group adds no byte
        {"1:2:3:4:5:6:7:8", true, "\x01\x02\x03\x04\x05\x06\x07\x08"},
        {"1:2:3:4:5:6:7:8:9", false, ""},  // nine bytes: capacity 10 keeps 8
        {"BF", false, ""},
        {"00:", false, ""},
        {"0:1", false, ""},
        {"BFF:", false, ""},
        {"G1:", false, ""},
        {" BF:", false, ""},
        {":", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // A new buffer for each row, so no text from the row before can stand in for a result.
        ZMStrBuffer<10> out;
        EXPECT_EQ(parseUtf8DefHighChar(c.text, out.get(), 10), c.valid) << c.text;
        // A short ZMStr: capacity, length, text.
        EXPECT_EQ(out.bytes[0], 10) << c.text;
        // The text is read by its length byte, not up to a NUL. Of the capacity of 10, two bytes
        // go to capacity and length, which leaves the eight for text.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.bytes + 2), out.bytes[1]), c.bytes)
            << c.text;
    }
}

}  // namespace
}  // namespace kalvo::test
