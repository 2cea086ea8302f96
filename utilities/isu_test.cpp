// The utility library on real files: names, drivers, error texts, records, wildcards and the
// profile command lines.
#include "utilities/isu.h"

#include <sys/stat.h>

#include "kernel/config/config.h"
#include "utilities/utilities_test_util.h"

namespace kalvo::test {
namespace {

// Calls the library directly, in this process, on files in the test's own folder. Failures put
// their message in a queue that takeErrors empties, so each test reads it right after the call it
// belongs to, and an empty answer at the end proves that nothing else was reported. Most rules are
// given as tables of cases, each row with the input and the answer expected for it.
class UtilityLibrary : public UtilityTest {};

// The point in data.v2 belongs to a folder, so cust still gets .zan, while cust.old keeps the
// extension it has. The stored name drops the extension and puts only the last component in
// capitals; a folder prefix shows in the full name but not in the stored one.
TEST_F(UtilityLibrary, NamesTakeTheExtensionFromTheLastComponent) {
    struct Case {
        const char* name;
        const char* prefix;
        const char* full;
        const char* stored;
    };
    const Case cases[] = {
        {"data.v2/cust", "", "data.v2/cust.zan", "data.v2/CUST"},
        {"CUST1.zan", "", "CUST1.zan", "CUST1"},
        {"cust.old", "", "cust.old", "CUST"},
        {"Cust", "/srv/data/", "/srv/data/Cust.zan", "CUST"},
    };
    for (const Case& c : cases) {
        IsuFile file(driver());
        isuSetName(file, c.name);
        isuSetFolderPrefix(file, c.prefix);
        EXPECT_EQ(isuFullName(file), c.full) << c.name;
        EXPECT_EQ(file.storedName, c.stored) << c.name;
    }
    IsuDriverList others;
    IsuDriver* clib = isuDriverList(others, "C-Library");
    ASSERT_EQ(isuDrvReady(*clib), 0) << takeErrors();
    IsuFile text(clib);
    isuSetName(text, "out.d/notes.txt.bak");
    EXPECT_EQ(isuFullName(text), "out.d/notes.txt.bak");  // its extension is none: nothing added
    IsuDriver plain{"PLAIN", true, true, 0, ""};          // a driver that uses no extension at all
    IsuFile cut(&plain);
    isuSetName(cut, "out.d/notes.txt.bak");
    // Without an extension the name is cut at the first point of its last component: notes.txt.bak
    // loses both endings, and out.d is left alone.
    EXPECT_EQ(isuFullName(cut), "out.d/notes");
    EXPECT_EQ(isuBaseName("a/b[c]d:e\\f;g>h<i^CUST"), "CUST");
}

// isuDriverList gives an entry even for a type that cannot be used. The refusal comes from
// isuDrvReady, which also leaves the message, so callers have to check both.
TEST_F(UtilityLibrary, DriversWithoutAnEntryAreRefused) {
    struct Case {
        const char* type;
        const char* message;
    };
    const Case cases[] = {
        {"MEMORY", "No driver for file type MEMORY."},
        {"FOLDER", "No driver for file type FOLDER."},
        {"C-ISAM", "No driver for file type C-ISAM."},
        {"ZANDEBUG", "No driver for file type ZANDEBUG."},
        {"NOSUCH", "Cannot connect to NOSUCH driver; Error code 10005."},
    };
    for (const Case& c : cases) {
        IsuDriverList list;
        IsuDriver* d = isuDriverList(list, c.type);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(isuDrvReady(*d), -1) << c.type;
        EXPECT_EQ(takeErrors(), c.message);
    }
    IsuDriverList list;
    EXPECT_EQ(isuDriverList(list, "ZAN-ISAM"), isuDriverList(list, ""));
    // Both calls above end at the same entry, so the list has grown by one and not by two.
    EXPECT_EQ(list.entries.size(), 1u);
    EXPECT_FALSE(isuDriverList(list, "C-ISAM")->variableLength);
}

TEST_F(UtilityLibrary, TheConfiguredDatabaseTypeIsTheDefault) {
    EXPECT_EQ(isuDefaultFileType(), "ZAN-ISAM");
    const std::string props =
        makeFile("vm.properties", "kalvo.virtualMachine.database.default.dbType=C-Library\n");
    ASSERT_EQ(loadConfig(props.c_str()), 1);
    // The default is looked up at each call: the same function answers differently once the
    // configuration is loaded.
    EXPECT_EQ(isuDefaultFileType(), "C-Library");
}

// The first line stands outside the brackets and the others inside, parted by semicolons. No
// closing point is added; the code that reports the text supplies it.
TEST(UtilityTexts, LinesJoinIntoOneText) {
    EXPECT_EQ(isuJoinLines({}), "");
    EXPECT_EQ(isuJoinLines({"l1"}), "l1");
    EXPECT_EQ(isuJoinLines({"l1", "l2"}), "l1.\n[l2]");
    EXPECT_EQ(isuJoinLines({"l1", "l2", "l3"}), "l1.\n[l2; l3]");
    errno = 0;
    EXPECT_EQ(isuErrnoText(), "errno = 0");
    errno = ENOENT;
    EXPECT_EQ(isuErrnoText(), "No such file or directory");
    // Fetching the text also resets errno, so a caller that still needs the number must save it
    // beforehand.
    EXPECT_EQ(errno, 0);
}

TEST_F(UtilityLibrary, AnFsiFailureReadsAsTheCallsRecords) {
    IsuFile file(driver());
    isuSetName(file, path("MISSING"));
    EXPECT_EQ(isuAnalyse(file), -1);
    EXPECT_EQ(file.error.code, FS_EFILEABSENT);
    // The FSI's record first, the driver's failing call after it.
    const std::string text = file.error.text;
    EXPECT_EQ(text.find("FSI fs_serve ZAN-ISAM fs_znisam 10001 "), 0u) << text;
    EXPECT_NE(text.find(".\n[ZAN-ISAM inquireFile ZAN-ISAM ziopen "), std::string::npos) << text;
    EXPECT_EQ(text.back(), ']');
    // The report names the file as it was set, without the .zan extension.
    EXPECT_EQ(takeErrors(), "Error analysing " + path("MISSING") + "; " + text + ".");
}

TEST_F(UtilityLibrary, RecordsWriteReadAndDelete) {
    const std::string name = path("PARTS");
    makeIsamFile(name + ".zan", 4, 40, {"AAAAfirst", "BBBBsecond"});
    IsuFile file(driver());
    isuSetName(file, name);
    // This check fills in the key count and the lengths compared below. The smallest record length
    // equals the key length, 4.
    ASSERT_EQ(isuCheckIsam(file), 0) << takeErrors();
    EXPECT_EQ(file.keyCount, 1);
    EXPECT_EQ(file.keyLength, 4);
    EXPECT_EQ(file.minRecordLength, 4);
    ASSERT_EQ(isuOpen(file, ISU_OPEN_UPDATE), 0) << takeErrors();
    // A file that already exists is opened with FORCE; the create test below gets INSERT for a new
    // one.
    EXPECT_EQ(file.writeMode, ISU_WRITE_FORCE);
    const std::string record = "CCCCthird";
    EXPECT_EQ(isuWrite(file, reinterpret_cast<const unsigned char*>(record.data()), record.size()),
              0);
    EXPECT_EQ(isuDelete(file, reinterpret_cast<const unsigned char*>("ZZZZ")), 0)
        << "a missing record is no failure";
    EXPECT_EQ(isuDelete(file, reinterpret_cast<const unsigned char*>("AAAA")), 0);
    // The buffer carries the key in and the record out. No record has the key B followed by zero
    // bytes, so FS_GE moves on to the next one, BBBBsecond, and answers its length, 10.
    memcpy(file.record.data(), "B\0\0\0", 4);
    file.readMode = FS_GE;
    EXPECT_EQ(isuRead(file, file.record.data(), file.record.size()), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.record.data()), 10), "BBBBsecond");
    // FS_NEXT goes on from the record just read: CCCCthird with 9 bytes, then the end of the file.
    // That end is a -1 with its own code but leaves no message, as the empty takeErrors below
    // shows.
    file.readMode = FS_NEXT;
    EXPECT_EQ(isuRead(file, file.record.data(), file.record.size()), 9);
    EXPECT_EQ(isuRead(file, file.record.data(), file.record.size()), -1);
    EXPECT_EQ(file.error.code, FS_EENDOFFILE);
    EXPECT_EQ(isuClose(file, false), 0);
    EXPECT_EQ(takeErrors(), "");
    EXPECT_EQ(isamRecords(name + ".zan"), (std::vector<std::string>{"BBBBsecond", "CCCCthird"}));
}

TEST_F(UtilityLibrary, OpeningForUpdateCanCreateTheFile) {
    IsuFile file(driver());
    isuSetName(file, path("NEW"));
    file.keyCount = 1;
    file.keyLength = 6;
    // The key count and lengths describe the file to be created, so they are set before the open.
    // The length asked for is 100, but the field holds 250 afterwards and must be read again.
    file.maxRecordLength = 100;
    EXPECT_EQ(isuOpen(file, ISU_OPEN_UPDATE), -1);
    EXPECT_NE(takeErrors().find("Error opening " + path("NEW") + "; "), std::string::npos);
    ASSERT_EQ(isuOpen(file, ISU_OPEN_UPDATE | ISU_OPEN_CREATE), 0) << takeErrors();
    EXPECT_EQ(file.writeMode, ISU_WRITE_INSERT);
    EXPECT_EQ(file.maxRecordLength, 250);  // the engine's page of 512 bytes
    isuClose(file, false);
    struct stat st;
    EXPECT_EQ(stat(path("NEW.zan").c_str(), &st), 0);
}

TEST_F(UtilityLibrary, WildcardsListTheFolderInByteOrder) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
    makeFile("d/CUST2.zan", "");
    makeFile("d/CUST1.zan", "");
    makeFile("d/cust3.zan", "");
    makeFile("d/README", "");
    makeFile("d/OTHER.txt", "");
    mkdir(path("d/CUSTDIR").c_str(), 0700);
    const std::string d = path("d") + "/";
    std::vector<std::string> names;
    ASSERT_EQ(isuExpandNames(d + "CUST*", &names), 0);
    // A subfolder matches like a file. Digits sort before letters, so CUSTDIR comes last, and
    // cust3.zan is missing because case counts.
    EXPECT_EQ(names, (std::vector<std::string>{d + "CUST1.zan", d + "CUST2.zan", d + "CUSTDIR"}));
    // All six entries made above match, without "." and "..". README and CUSTDIR have no point, so
    // they match only at the second try, where "*.*" is cut to "*".
    ASSERT_EQ(isuExpandNames(d + "*.*", &names), 0);
    EXPECT_EQ(names.size(), 6u) << "names without a point match too";
    ASSERT_EQ(isuExpandNames(d + "CUST?.zan", &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{d + "CUST1.zan", d + "CUST2.zan"}));
    ASSERT_EQ(isuExpandNames(d + "cust3.zan", &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{d + "cust3.zan"}));
    ASSERT_EQ(isuExpandNames(d + "NONE", &names), 0) << "a plain name is taken as it stands";
    EXPECT_EQ(names, (std::vector<std::string>{d + "NONE"}));
    EXPECT_EQ(isuExpandNames(d + "X*", &names), -1);
    // The list is emptied on entry, so a failed expansion leaves none of the names found before.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(takeErrors(), "No such file or directory.");
    // Here the folder itself cannot be opened, whereas above it was listed without a match; both
    // read as ENOENT.
    EXPECT_EQ(isuExpandNames(path("gone") + "/*", &names), -1);
    EXPECT_EQ(takeErrors(), "No such file or directory.");
}

TEST(UtilityNames, WildcardMatching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // CUSTX has no point and matches "CUST*.*" only after the last two characters are cut off. For
    // "*A*B*C" on xxAxxCxxB, the B is found at the very end, so nothing is left for the C.
    const Case cases[] = {
        {"*", "a", true},
        {"*", ".", false},
        {"*", "..", false},
        {"*.*", "README", true},
        {"*.*", "a.b", true},
        {"CUST*.*", "CUSTX", true},
        {"CUST*.*", "CUST.A.B", true},
        {"*.zan", "README", false},
        {"C?ST", "CUST", true},
        {"C?ST", "CST", false},
        {"cust*", "CUST1", false},
        {"*A*B*C", "xxAxxBxxC", true},
        {"*A*B*C", "xxAxxCxxB", false},
        {"**", "x", true},
        {"a*", "a", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isuMatchName(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

// Keys hold for each profile after them until a key follows a profile; that key drops the old
// pair. So -s1 -e2 A -s3 B gives B the start 3 and no end, not the end 2. A second start key
// before the same profile is refused.
TEST(UtilityCommandLines, ProfilesTakeTheKeysBeforeThem) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string outFile;
        std::vector<std::string> profiles;  // "pattern start end" ("-" for none)
    };
    const Case cases[] = {
        {{"out", "A"}, 0, "out", {"A - -"}},
        {{"out", "-s100", "-e199", "A", "B"}, 0, "out", {"A 100 199", "B 100 199"}},
        {{"out", "-s1", "-e2", "A", "-s3", "B"}, 0, "out", {"A 1 2", "B 3 -"}},
        {{"out", "-s1", "-e2", "A", "-e4", "B"}, 0, "out", {"A 1 2", "B - 4"}},
        {{"out", "-s1", "A", "-s3", "-e4", "B"}, 0, "out", {"A 1 -", "B 3 4"}},
        {{"-NOV", "-fZAN-ISAM", "out", "/abs/path"}, 0, "out", {"/abs/path - -"}},
        {{"out", "-s1", "-s2", "A"}, -1, "", {}},
        {{"out", "-s", "A"}, -1, "", {}},
        {{"-s1", "out", "A"}, -1, "", {}},
        {{"out"}, -1, "", {}},
        {{"-x", "out", "A"}, -1, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.args;
        storage.insert(storage.begin(), "tabdump");
        std::vector<char*> argv;
        // argv points into storage, so the program name has to be inserted before the pointers are
        // taken.
        for (std::string& s : storage) argv.push_back(s.data());
        IsuCommandLine line;
        const int rc = isuParseProfiles(int(argv.size()), argv.data(), "nov", "fse", true, &line);
        EXPECT_EQ(rc, c.rc) << storage[1];
        if (rc != 0) continue;
        EXPECT_EQ(line.outFile, c.outFile);
        std::vector<std::string> got;
        for (const IsuProfile& p : line.profiles) {
            got.push_back(p.pattern + " " + p.startKey.value_or("-") + " " +
                          p.endKey.value_or("-"));
        }
        EXPECT_EQ(got, c.profiles) << storage[1];
    }
    // Only the unknown letter leaves a message; the other refused lines show in the return code
    // alone.
    EXPECT_EQ(takeErrors(), "x; Unknown command parameter.");
}

}  // namespace
}  // namespace kalvo::test
