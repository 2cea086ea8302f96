// The folder listing on real directories (also through the FOLDER driver), and the path routines
// on real files.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/files.h"
#include "kernel/fsi/fsi_test_util.h"

namespace kalvo::test {
namespace {

// Field n (1..20) of a listing record.
struct Record {
    std::vector<std::string> fields;  // fields[1] .. fields[20]
    // Cuts the text at each 0xFE. Fields 1 and 2 have no separator between them, so 20 fields
    // arrive as 19 parts, the first 31 bytes long (30 for the name, 1 for the directory flag).
    explicit Record(const std::string& text) {
        std::vector<std::string> parts;
        size_t pos = 0;
        for (;;) {
            const size_t sep = text.find('\xFE', pos);
            parts.push_back(text.substr(pos, sep == std::string::npos ? sep : sep - pos));
            if (sep == std::string::npos) break;
            pos = sep + 1;
        }
        // Sized before the shape check: a malformed record keeps 21 empty strings, so indexing
        // stays valid and the comparisons with expected text fail instead.
        fields.resize(21);
        if (parts.size() != 19 || parts[0].size() != 31) return;
        fields[1] = parts[0].substr(0, 30);
        fields[2] = parts[0].substr(30);
        for (int f = 3; f <= 20; ++f) fields[size_t(f)] = parts[size_t(f - 2)];
    }
    const std::string& operator[](int n) const { return fields[size_t(n)]; }
    // The field without its padding.
    std::string trimmed(int n) const {
        std::string v = fields[size_t(n)];
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
    }
};

std::string utcDate(time_t t, const char* format) {
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, format, &utc);
    return text;
}

class FolderListing : public FsiTest {
protected:
    // Builds five entries that cover the attribute cases: a normal file, a directory, a hidden
    // name, a read-only file and a name over 30 bytes. The two files whose rights are compared get
    // them by chmod, whatever mode they were created with.
    void SetUp() override {
        FsiTest::SetUp();
        dir = path("listing");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        writeFile(dir + "/a.txt", "12345");
        ASSERT_EQ(chmod((dir + "/a.txt").c_str(), 0644), 0);
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        writeFile(dir + "/.hid", "");
        writeFile(dir + "/readonly", "r");
        ASSERT_EQ(chmod((dir + "/readonly").c_str(), 0444), 0);
        writeFile(dir + "/" + kLong, "x");
    }
    // Every record of a listing of `d`, by file name (field 20); *last gets the final answer.
    std::map<std::string, Record> list(const std::string& d, int* last) {
        std::map<std::string, Record> out;
        char record[2048];
        int rc = folderFirst(d.c_str(), record, sizeof record);
        while (rc == 0) {
            Record r(record);
            out.emplace(r[20], r);
            rc = folderNext(record, sizeof record);
        }
        *last = rc;
        return out;
    }
    // The same in a thread of its own: a fresh session.
    std::map<std::string, Record> listInNewSession(const std::string& d, int times = 1) {
        std::map<std::string, Record> out;
        // The count of long names belongs to the session, so it starts at 0001 in this thread. out
        // is shared by reference and read only after join.
        std::thread session([&] {
            int last = 0;
            for (int i = 0; i < times; ++i) out = list(d, &last);
        });
        session.join();
        return out;
    }
    // 39 bytes, over the 30 of field 1; its first 25 are "Quarterly financial state".
    static constexpr const char* kLong = "Quarterly financial statement 2024.xlsx";
    std::string dir;
};

TEST_F(FolderListing, OneRecordPerEntryWithItsFields) {
    int last = 0;
    // Listing in the test's own thread first uses up a number for the long name; the new session
    // below must still show ~0001.
    list(dir, &last);
    EXPECT_EQ(last, 1);
    const auto records = listInNewSession(dir);
    ASSERT_EQ(records.size(), 5u);  // no "." or ".."
    for (const auto& [name, r] : records) {
        ASSERT_EQ(r.fields.size(), 21u);
        EXPECT_EQ(r[1].size(), 30u) << name;
        EXPECT_EQ(r[4], "Y") << name;
        EXPECT_EQ(r[5].size(), 12u) << name;
        EXPECT_EQ(r[6].size(), 10u) << name;
        EXPECT_EQ(r[7], "0   ") << name;
        EXPECT_EQ(r[8], std::string(8, ' ')) << name;
        EXPECT_EQ(r[9], std::string(8, ' ')) << name;
        EXPECT_EQ(r[16].size(), 8u) << name;
        EXPECT_EQ(r[19], std::string(5, ' ')) << name;
    }
    const Record& sub = records.at("sub");
    EXPECT_EQ(sub[2], "Y");
    EXPECT_EQ(sub[3], "N");
    EXPECT_EQ(sub.trimmed(5), "0");
    EXPECT_EQ(sub[6], "drwx......");
    EXPECT_EQ(sub.trimmed(16), "16");
    EXPECT_EQ(sub[17], "D");
    EXPECT_EQ(records.at(".hid").trimmed(16), "2");
    EXPECT_EQ(records.at(".hid")[17], "H");
    const Record& a = records.at("a.txt");
    EXPECT_EQ(a.trimmed(1), "a.txt");
    EXPECT_EQ(a[2], "N");
    EXPECT_EQ(a[6], "-rw-......");
    EXPECT_EQ(a[5], "5" + std::string(11, ' '));
    // No directory, read-only or hidden bit applies, so the value is 128 and the letter N.
    EXPECT_EQ(a.trimmed(16), "128");
    EXPECT_EQ(a[17], "N");
    EXPECT_EQ(a[18], "a.txt       ");
    const Record& ro = records.at("readonly");
    EXPECT_EQ(ro[3], "Y");
    EXPECT_EQ(ro[6], "-r--......");
    EXPECT_EQ(ro.trimmed(16), "1");
    EXPECT_EQ(ro[17], "R");
    const Record& longName = records.at(kLong);
    EXPECT_EQ(longName[1], "Quarterly financial state~0001");
    EXPECT_EQ(longName[18], kLong);  // longer than 12: written whole
}

TEST_F(FolderListing, LongNamesCountOnThroughTheSession) {
    // A 43-byte name with the same first 25 bytes, so only the count tells the two shortened names
    // apart.
    writeFile(dir + "/" + std::string(kLong) + ".bak", "y");
    auto shortNames = [&](const std::map<std::string, Record>& records) {
        std::vector<std::string> shown;
        for (const auto& [name, r] : records) {
            if (name.size() > 30) shown.push_back(r[1]);
        }
        // Directory order decides which of the two names gets the lower number, so the values are
        // sorted before comparing.
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    EXPECT_EQ(shortNames(listInNewSession(dir)),
              (std::vector<std::string>{"Quarterly financial state~0001",
                                        "Quarterly financial state~0002"}));
    // The second listing of one session continues its count.
    EXPECT_EQ(shortNames(listInNewSession(dir, 2)),
              (std::vector<std::string>{"Quarterly financial state~0003",
                                        "Quarterly financial state~0004"}));
}

TEST_F(FolderListing, TimesAreUtcFromTheFile) {
    // 2021-03-04 05:06:07 UTC and 1999-12-31 23:59:58 UTC.
    const timespec times[2] = {{1614834367, 0}, {946684798, 0}};
    // utimensat takes the access time first and the write time second: the 2021 value must show in
    // fields 12 and 13, the 1999 one in 14 and 15.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/a.txt").c_str(), times, 0), 0);
    setenv("TZ", "America/New_York", 1);  // local time must not matter
    tzset();
    int last = 0;
    const auto records = list(dir, &last);
    // The zone applies to the whole process; it is removed before the checks, so that a failing
    // one cannot leave it set.
    unsetenv("TZ");
    tzset();
    const Record& a = records.at("a.txt");
    EXPECT_EQ(a[12], "20210304");
    EXPECT_EQ(a[13], "050607");
    EXPECT_EQ(a[14], "19991231");
    EXPECT_EQ(a[15], "235958");
    struct statx st;
    ASSERT_EQ(statx(AT_FDCWD, (dir + "/a.txt").c_str(), 0, STATX_BTIME | STATX_CTIME, &st), 0);
    // stx_mask tells whether the file system supplied a birth time; without it the status-change
    // time is expected in fields 10 and 11.
    const time_t created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
    EXPECT_EQ(a[10], utcDate(created, "%Y%m%d"));
    EXPECT_EQ(a[11], utcDate(created, "%H%M%S"));
}

TEST_F(FolderListing, MissingEmptyAndReopenedListings) {
    char record[512] = "unchanged";
    EXPECT_EQ(folderFirst((dir + "/absent").c_str(), record, sizeof record), -1);
    EXPECT_EQ(folderNext(record, sizeof record), -1);  // nothing open
    ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
    EXPECT_EQ(folderFirst(path("empty").c_str(), record, sizeof record), 1);
    // A first call while a listing is open starts over.
    ASSERT_EQ(folderFirst(dir.c_str(), record, sizeof record), 0);
    // Starts at 1 for the record folderFirst itself writes below. Ending at 5 shows that the
    // second call began anew and that a trailing "/" on the directory is accepted.
    int count = 1;
    ASSERT_EQ(folderFirst((dir + "/").c_str(), record, sizeof record), 0);
    while (folderNext(record, sizeof record) == 0) ++count;
    EXPECT_EQ(count, 5);
    // A small buffer gets a cut, terminated record.
    char small[8];
    ASSERT_EQ(folderFirst(dir.c_str(), small, sizeof small), 0);
    EXPECT_EQ(strlen(small), 7u);
}

TEST_F(FolderListing, TheFolderDriverKeysRecordsOnTheirFirst30Bytes) {
    fsSessionStart();  // binds the kernel's own listing
    ASSERT_EQ(setup("FOLDER"), 0);
    uint16_t h;
    ASSERT_EQ(attach("FOLDER", dir, &h, FS_RDACCESS, 30, 1024), 0);
    std::vector<std::string> keys;
    std::string key(30, '\0'), record;
    // Thirty zero bytes sort before every name here, so FS_GE finds the first record; FS_NEXT then
    // walks on in key order until get answers non-zero.
    uint16_t mode = FS_GE;
    while (get(h, mode, &key, &record, 1024) == 0) {
        Record r(record);
        EXPECT_EQ(record.substr(0, 30), r[1]);
        EXPECT_EQ(r.fields.size(), 21u);
        keys.push_back(record.substr(0, 30));
        mode = FS_NEXT;
    }
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // "." (0x2E) sorts before the letters, and "Q" before the lowercase names, because the keys
    // are compared as bytes.
    EXPECT_EQ(keys[0].substr(0, 4), ".hid");
    EXPECT_EQ(fs_detach(h), 0);
    // A directory that cannot be listed is an empty folder file.
    ASSERT_EQ(attach("FOLDER", dir + "/absent", &h, FS_RDACCESS, 30, 1024), 0);
    std::string k(30, '\0');
    EXPECT_EQ(get(h, FS_GE, &k, &record, 1024), FS_ENOTFOUND);
    EXPECT_EQ(fs_detach(h), 0);
}

// ---- path routines ---------------------------------------------------------------------------

class PathRoutines : public TempRootTest {};

TEST_F(PathRoutines, StatModeOfDirectoriesFilesAndMissingPaths) {
    // -7 is no value statMode can produce, so finding it again proves that a failed call leaves
    // mode alone.
    int mode = -7;
    EXPECT_EQ(statMode(path("nothing").c_str(), &mode), -1);
    EXPECT_EQ(mode, -7);
    ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
    EXPECT_EQ(statMode(path("d").c_str(), &mode), 1);
    // 16 for the directory + 4 readable + 2 writable; the plain file below lacks the 16 and gives
    // 6.
    EXPECT_EQ(mode, 22);
    writeFile(path("f"), "x");
    EXPECT_EQ(statMode(path("f").c_str(), &mode), 1);
    EXPECT_EQ(mode, 6);
    if (geteuid() != 0) {  // root may read and write anything
        ASSERT_EQ(chmod(path("f").c_str(), 0200), 0);
        EXPECT_EQ(statMode(path("f").c_str(), &mode), 1);
        EXPECT_EQ(mode, 2);
    }
}

TEST_F(PathRoutines, MakePathCreatesDirectoriesAndANewFileOnly) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // makePath is given relative names here; from the test's root they land inside it. The former
    // directory is restored at the end.
    ASSERT_EQ(chdir(root().c_str()), 0);
    EXPECT_EQ(makePath("a\\b\\c.txt", '\\'), 0);
    struct stat st;
    ASSERT_EQ(stat("a", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat("a/b", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat("a/b/c.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // makePath asks for 0666; a umask of 0022 leaves 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~0022u);  // the fixture's umask
    // A second call leaves the existing file alone.
    writeFile(path("a/b/c.txt"), "kept");
    EXPECT_EQ(makePath("a\\b\\c.txt", '\\'), -1);
    EXPECT_EQ(readFile(path("a/b/c.txt")), "kept");
    // "/" as the separator, an absolute path, and paths that name no file.
    EXPECT_EQ(makePath((root() + "/x/y/z.dat").c_str(), '/'), 0);
    EXPECT_EQ(access(path("x/y/z.dat").c_str(), F_OK), 0);
    // Both directories exist, yet the trailing separator leaves no file name, hence -1.
    EXPECT_EQ(makePath("a/b/", '/'), -1);
    writeFile(path("plain"), "");
    // mkdir on "plain/" meets an existing entry and is accepted; opening the file below it is what
    // fails.
    EXPECT_EQ(makePath("plain/inner.txt", '/'), -1);  // a file where a directory must be
    ASSERT_EQ(chdir(saved), 0);
}

TEST(PathTokens, CopyTokensAndNextToken) {
    char out[16];
    EXPECT_EQ(copyTokens("a\\b\\c.txt", out, sizeof out, '\\'), 4);
    EXPECT_STREQ(out, "a/b/");
    EXPECT_EQ(copyTokens("a/b/c.txt", out, sizeof out, '/'), 4);
    EXPECT_STREQ(out, "a/b/");
    EXPECT_EQ(copyTokens("c.txt", out, sizeof out, '/'), 0);
    EXPECT_STREQ(out, "");
    // The directory part, "abcdefgh/ijklmnop/", is 18 characters and needs 19 bytes; out has 16. A
    // refused call empties out.
    EXPECT_EQ(copyTokens("abcdefgh/ijklmnop/q", out, sizeof out, '/'), -1);
    EXPECT_STREQ(out, "");

    // Four tokens: "one", "two", the empty one between the last two commas, and the empty one
    // after the final comma. Both empty ones answer 0; ender tells them apart, a comma and then 0.
    const char* cursor = "one,two,,";
    char token[4], ender = 'x';
    EXPECT_EQ(nextToken(&cursor, ',', token, sizeof token, &ender), 3);
    EXPECT_STREQ(token, "one");
    EXPECT_EQ(ender, ',');
    EXPECT_EQ(nextToken(&cursor, ',', token, sizeof token, &ender), 3);
    EXPECT_EQ(nextToken(&cursor, ',', token, sizeof token, &ender), 0);
    EXPECT_EQ(ender, ',');
    EXPECT_EQ(nextToken(&cursor, ',', token, sizeof token, &ender), 0);
    EXPECT_EQ(ender, '\0');
    cursor = "longer";
    // The answer is the full length 6 while the 4-byte buffer keeps 3 characters, which is how a
    // caller notices the cut.
    EXPECT_EQ(nextToken(&cursor, ',', token, sizeof token, &ender), 6);
    EXPECT_STREQ(token, "lon");  // cut to the buffer
}

TEST(PathNames, SlashPathAndRelativeNames) {
    EXPECT_EQ(slashPath("sub\\A.dat"), "sub/A.dat");
    EXPECT_EQ(slashPath("C:\\x\\y.dat"), "C:/x/y.dat");
    // A leading dot alone does not refuse a name, only "./" and "../" do, so ".x" and "..x" stay
    // relative; "C:" is refused for its colon, with nothing after it.
    struct Case {
        const char* name;
        bool relative;
    } cases[] = {{"abc.dat", true}, {"sub/abc", true}, {"/x/y.dat", false}, {"./x", false},
                 {"../x", false},   {"C:/x", false},   {"C:", false},       {".x", true},
                 {"", true},        {"a", true},       {"..x", true}};
    for (const Case& c : cases) EXPECT_EQ(isRelativePath(c.name), c.relative) << c.name;
}

}  // namespace
}  // namespace kalvo::test
