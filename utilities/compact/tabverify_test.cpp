// tabverify as a child process on real files: the report of a sound file, each named damage with
// its line, repairs answered yes and no, the byte-order conversion, a repair that cannot rename
// across file systems, and the command line.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "utilities/compact/compact_test_util.h"

namespace {

using namespace cztest;
using kalvo::test::IsamDamage;
using kalvo::test::ProgramResult;
using kalvo::test::runProgram;

class TabverifyTest : public CompactTest {
protected:
    // The child works in the test's folder: files are named without a path, and its is.fix is
    // found at path("is.fix"). With the default input, a question meets end of input at once,
    // which counts as no.
    ProgramResult verify(const std::vector<std::string>& args, const std::string& input = "") {
        return runProgram(KALVO_BIN_tabverify, args, {}, input, 30000);
    }
    // A sound file of three levels, 120 records and three free pages.
    std::vector<uint8_t> sound() const { return kalvo::test::buildIsamTree(120, 6, 4, 3).image; }
    // The expected content wherever a damage leaves the data pages readable, taken from the second
    // checker rather than from tabverify.
    std::vector<std::string> soundRecords() const {
        return kalvo::test::checkIsamImage(sound(), true).records;
    }
};

// Exact output is compared for the empty file; for the larger one and the banner just the stable
// parts are, since the build date varies.
TEST_F(TabverifyTest, ASoundFileGivesItsCountAndStatistics) {
    const int fd = czCreate(path("f.zan").c_str(), 0600, 10, 250);
    ASSERT_EQ(czClose(fd), 0);
    ProgramResult r = verify({"-s", "f.zan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "f.zan: \t0 records\n");
    EXPECT_EQ(r.err, "");
    r = verify({"-s", "-v", "f.zan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "f.zan: \t0 records\n\tPage size 512 bytes\n\tLevel  0: 1 pages\n\tLevel  1: 1 pages\n"
              "\t2 total pages, 0 free.  100%\n\tLoad factor 2%\n");
    // Two checks have run by now, and the file must still hold the same bytes: checking alone does
    // not write.
    EXPECT_EQ(bytesOf(path("f.zan")), golden());
    writeBytes(path("t.zan"), sound());
    r = verify({"-s", "-V", "t.zan"});
    EXPECT_EQ(r.status, 0) << r.out;
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text without fixing the lines after it.
    EXPECT_EQ(r.out.rfind("t.zan: \t120 records\n\tPage size 512 bytes\n\tLevel  0: 21 pages\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" free.  "), std::string::npos) << r.out;
    r = verify({"f.zan"});
    EXPECT_EQ(r.out.rfind("tabverify ------- KAL-VO (R) Verify internal structure of ZAN-ISAM files\n"
                          "\nZAN-ISAM  Version: 9.50.14 (9.50.14.0) PR  Date: ",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n\nf.zan: \t0 records\n"), std::string::npos) << r.out;
}

// One row drives a whole round of report, refusal and repair. Different damages may share a text:
// a wrong forward link and a looping one are both reported as an invalid forward chain.
struct DamageCase {
    const char* name;
    IsamDamage damage;
    const char* text;  // the fault's text
    // The all-zero key is one the engines take, and one the check's order never passes: the
    // repaired file holds it again and the repair gives up.
    bool stillFaulty = false;
};

const DamageCase kDamages[] = {
    {"backward chain", IsamDamage::BackwardChain, "Invalid backward chain"},
    {"forward chain", IsamDamage::ForwardChain, "Invalid forward chain"},
    {"forward chain looping back", IsamDamage::ForwardLoop, "Invalid forward chain"},
    {"leaf records out of order", IsamDamage::LeafOrder, "Non-sequential record in data level"},
    {"first key all zeros", IsamDamage::ZeroFirstKey, "Non-sequential record in data level", true},
    {"index keys not ascending", IsamDamage::IndexOrder, "Non-ascending key"},
    {"high key mismatch", IsamDamage::HighKey, "High key mis-match"},
    {"child beyond the end", IsamDamage::ChildBeyondEnd, "Invalid page reference"},
    {"entry naming page 0", IsamDamage::ChildIsRoot, "Invalid page reference"},
    {"wrong child level", IsamDamage::ChildLevel, "Invalid index level"},
    {"root above the height", IsamDamage::RootLevel, "Invalid index level"},
    {"used above the page size", IsamDamage::UsedAbovePage, "Invalid page length"},
    {"tree page on the free list", IsamDamage::TreePageOnFreeList, "Free list corrupted"},
    {"orphan pages", IsamDamage::OrphanPages, "Unallocated page"},
};

// Builds the report line as tabverify prints it, in hexadecimal: page 3 and byte 17 give "Page
// 0x3, Byte 0x11". A negative byte leaves that part out.
std::string faultLine(const char* text, int page, long byte) {
    char line[200];
    if (byte >= 0) snprintf(line, sizeof line, "\n\t%s: Page 0x%x, Byte 0x%lx", text, page, byte);
    else snprintf(line, sizeof line, "\n\t%s: Page 0x%x", text, page);
    return line;
}

// What a repair can read of an image: the records of its data pages, page by page, each up to
// the first that does not lie whole in its page (a later one of a key replaces an earlier), the
// sentinel left out; in key order.
std::vector<std::string> readableRecords(const std::vector<uint8_t>& image) {
    // Assigning through the map gives both rules at once: a later record replaces an earlier one
    // of the same key, and iteration runs in unsigned byte order of the keys.
    std::map<std::string, std::string> byKey;
    const size_t pages = image.size() / 512;
    for (size_t pg = 1; pg < pages; ++pg) {
        const uint8_t* p = image.data() + pg * 512;
        // Byte 6 is the page's level; index and free pages have another value than 0 and hold no
        // records to save.
        if (p[6] != 0) continue;
        // The same cut as in the repair, so a page whose used length is damaged still yields its
        // records here.
        const int used = std::min(p[0] | (p[1] << 8), 512);
        for (int at = 7; at + 2 <= used;) {
            const int n = (p[at] << 8) | p[at + 1];
            // Lengths are stored high byte first. One below the 10-byte key, above the 250-byte
            // maximum or past the used bytes ends the page, because the next entry cannot be
            // located without it.
            if (n < 10 || n > 250 || at + 2 + n > used) break;
            const std::string r(reinterpret_cast<const char*>(p) + at + 2, static_cast<size_t>(n));
            if (r.substr(0, 10) != std::string(10, '\xFF')) byKey[r.substr(0, 10)] = r;
            at += 2 + n;
        }
    }
    std::vector<std::string> out;
    for (const auto& [k, r] : byKey) out.push_back(r);
    return out;
}

// Each damage is checked twice on the same file: answered no, it must be named and left alone;
// answered yes, it must be rebuilt, checked again and hold exactly the records readableRecords
// finds.
TEST_F(TabverifyTest, EachDamageIsNamedAndRepaired) {
    for (const DamageCase& c : kDamages) {
        SCOPED_TRACE(c.name);
        const kalvo::test::IsamDamaged d = kalvo::test::damageIsamImage(sound(), c.damage);
        ASSERT_FALSE(d.image.empty());
        // The second oracle agrees that something is wrong (orphans are only its warnings; the
        // all-zero key is a key to it).
        const kalvo::test::IsamCheckReport oracle = kalvo::test::checkIsamImage(d.image);
        if (c.damage == IsamDamage::OrphanPages) EXPECT_EQ(oracle.warnings(), 2) << oracle.text();
        else EXPECT_EQ(oracle.ok(), c.stillFaulty) << oracle.text();
        writeBytes(path("f.zan"), d.image);
        ProgramResult r = verify({"-s", "-n", "f.zan"});
        EXPECT_EQ(r.status, 1);
        // One damage can spoil several pages; each of them must have its own line.
        for (int page : d.pages) EXPECT_NE(r.out.find(faultLine(c.text, page, d.byte)), std::string::npos) << r.out;
        // No record count may stand before the first fault: the name is followed directly by the
        // fault's line.
        EXPECT_EQ(r.out.rfind("f.zan: \n\t", 0), 0u) << r.out;
        EXPECT_EQ(bytesOf(path("f.zan")), d.image) << "answered no, the file stays as it was";

        r = verify({"-s", "-y", "f.zan"});
        // Status 0 needs the second check to pass as well. With the all-zero key the rebuild
        // itself succeeds, but the second check meets the same key again and the run ends with 1.
        EXPECT_EQ(r.status, c.stillFaulty ? 1 : 0) << r.out << r.err;
        EXPECT_NE(r.out.find("\n\nf.zan: Rebuilding file..."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nf.zan: Complete - re-checking...\nf.zan: "), std::string::npos) << r.out;
        const std::vector<std::string> expected = readableRecords(d.image);
        const std::string tail = c.stillFaulty ? "\nunable to rebuild\n"
                                               : "\nf.zan: \t" + std::to_string(expected.size()) + " records\n";
        // The length is compared first: for an output shorter than the tail the subtraction would
        // wrap, and compare would throw instead of failing the expectation.
        EXPECT_TRUE(r.out.size() >= tail.size() && r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
            << r.out;
        const kalvo::test::IsamCheckReport repaired = kalvo::test::checkIsamFile(path("f.zan"), true);
        // Holds for the all-zero key too, since this checker accepts it as a key.
        EXPECT_TRUE(repaired.ok()) << repaired.text();
        EXPECT_EQ(repaired.records, expected);
        // A leaf with a wrong level is no longer taken for a data page, so its six records may be
        // lost: 120 - 6 = 114. The other damages must not cost a record.
        EXPECT_GE(expected.size(), c.damage == IsamDamage::ChildLevel ? 114u : 120u);
        EXPECT_EQ(access(path("is.fix").c_str(), F_OK), -1) << "is.fix took the file's place";
    }
}

// Here the damage is in the data itself, so the repair ends well and yet loses records, which it
// has to say.
TEST_F(TabverifyTest, ARecordRunningPastItsPageIsReportedAsLostData) {
    kalvo::test::IsamTree t = kalvo::test::buildIsamTree(120, 6, 4, 3);
    const int leaf = t.levels[0][2];
    const std::vector<int> at = t.entries(leaf);
    // The fourth record claims more bytes than the page holds.
    t.page(leaf)[at[3]] = 0x01;
    // Together the two bytes make 0x0120, a length of 288.
    t.page(leaf)[at[3] + 1] = 0x20;
    writeBytes(path("f.zan"), t.image);
    const ProgramResult r = verify({"-s", "-y", "f.zan"});
    // Status 0 says that the structure is sound again, not that every record survived; the
    // lost-data line is the sign of that.
    EXPECT_EQ(r.status, 0) << r.out;
    // With -1 the expected text stops after the page number, so it would also match a line that
    // goes on with a byte offset.
    EXPECT_NE(r.out.find(faultLine("Invalid page length", leaf, -1)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\tPossible lost data after <"), std::string::npos) << r.out;
    // Records 13 to 15 are kept, 16 to 18 (the rest of that page) are lost.
    const kalvo::test::IsamCheckReport repaired = kalvo::test::checkIsamFile(path("f.zan"), true);
    EXPECT_TRUE(repaired.ok()) << repaired.text();
    // 120 records less the three from the broken entry to the end of its page.
    EXPECT_EQ(repaired.records.size(), 117u);
}

// Takes one image through refusal and conversion, then two headers that must be turned down
// without a question even though -y is given.
TEST_F(TabverifyTest, AFileInTheOtherByteOrderIsConvertedOnRequest) {
    const std::vector<uint8_t> good = sound();
    const std::vector<uint8_t> swapped = kalvo::test::byteSwapIsamImage(good);
    writeBytes(path("f.zan"), swapped);
    ProgramResult r = verify({"-s", "-n", "f.zan"});
    EXPECT_EQ(r.status, 1);
    // The notice comes before the question, so it appears even when -n declines; the file then
    // counts as corrupted (101).
    EXPECT_EQ(r.out, "f.zan: byte swapped\n");
    EXPECT_EQ(r.err, "f.zan: 101 - Corrupted isam file.\n");
    EXPECT_EQ(bytesOf(path("f.zan")), swapped);
    r = verify({"-s", "-y", "f.zan"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The converted file is checked in the same run, which is where the record count comes from.
    EXPECT_EQ(r.out, "f.zan: byte swapped\nf.zan: \t120 records\n");
    // Byte equality shows that the conversion exchanges exactly the words that byteSwapIsamImage
    // did, no more and no fewer.
    EXPECT_EQ(bytesOf(path("f.zan")), good);
    // A swapped magic over a header that does not decode either way is no file to convert.
    std::vector<uint8_t> badHeader = swapped;
    // Bytes 11 and 12 hold the page size. Exchanged they read 0x0300 = 768, which is not a
    // multiple of 512, so the header is refused before "byte swapped" is printed.
    badHeader[11] = 0x03;
    badHeader[12] = 0x00;
    writeBytes(path("h.zan"), badHeader);
    leaveUnchecked(path("h.zan"));
    r = verify({"-s", "-y", "h.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "h.zan: 101 - Corrupted isam file.\n");
    EXPECT_EQ(bytesOf(path("h.zan")), badHeader);
    // A file in no known order is left alone.
    std::vector<uint8_t> neither = good;
    // 0x5555 reads the same in both orders and is neither the magic nor its exchanged form.
    neither[7] = neither[8] = 0x55;
    writeBytes(path("g.zan"), neither);
    leaveUnchecked(path("g.zan"));
    r = verify({"-s", "-y", "g.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "g.zan: 101 - Corrupted isam file.\n");
    EXPECT_EQ(bytesOf(path("g.zan")), neither);
}

// is.fix is created in the test's folder while the damaged file lies under /dev/shm; rename cannot
// cross file systems, so the last step of the repair fails with the copy already complete.
TEST_F(TabverifyTest, ARepairThatCannotRenameLeavesBothFiles) {
    const std::string dir = "/dev/shm/tabverify-" + std::to_string(getpid());
    struct stat here, there;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // Different device numbers mean different file systems. On a shared one the rename would
    // succeed and there would be nothing to test.
    const bool apart = stat(root().c_str(), &here) == 0 && stat(dir.c_str(), &there) == 0 && here.st_dev != there.st_dev;
    if (apart) {
        const std::vector<uint8_t> damaged = kalvo::test::damageIsamImage(sound(), IsamDamage::HighKey).image;
        const std::string file = dir + "/f.zan";
        writeBytes(file, damaged);
        const ProgramResult r = verify({"-s", "-y", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\n\tRepaired file has been left in is.fix:\nunable to rebuild\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(bytesOf(file), damaged);
        const kalvo::test::IsamCheckReport fix = kalvo::test::checkIsamFile(path("is.fix"), true);
        EXPECT_TRUE(fix.ok()) << fix.text();
        // The high key damage lies outside the data records, so the copy left behind must hold the
        // full set of the sound file.
        EXPECT_EQ(fix.records, soundRecords());
    }
    std::filesystem::remove_all(dir);
    // GTEST_SKIP returns from the test, so the folder has to be removed before it.
    if (!apart) GTEST_SKIP() << "/dev/shm is on the file system of " << root();
}

// A file that can only be read is checked under a shared lock: never repaired or converted (131),
// and refused while anyone else holds it (116).
TEST_F(TabverifyTest, AFileThatCanOnlyBeReadIsCheckedButNeverChanged) {
    // Permission bits do not stop root from opening a file for writing, so mode 0444 would have no
    // effect.
    if (geteuid() == 0) GTEST_SKIP() << "root writes every file";
    const std::vector<uint8_t> damaged = kalvo::test::damageIsamImage(sound(), IsamDamage::HighKey).image;
    const std::vector<uint8_t> swapped = kalvo::test::byteSwapIsamImage(sound());
    const std::string noAccess = std::string(isamErrText(131)) + ".\n";
    writeBytes(path("d.zan"), damaged);
    writeBytes(path("s.zan"), swapped);
    writeBytes(path("ok.zan"), sound());
    for (const char* f : {"d.zan", "s.zan", "ok.zan"}) ASSERT_EQ(chmod(path(f).c_str(), 0444), 0);
    leaveUnchecked(path("d.zan"));
    leaveUnchecked(path("s.zan"));

    ProgramResult r = verify({"-s", "-y", "d.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("High key mis-match"), std::string::npos) << r.out;
    // The check still runs and names its fault; the refusal comes from the rebuild, before is.fix
    // is created.
    EXPECT_EQ(r.err, "d.zan: " + noAccess);
    // "unable to rebuild\n" is 18 characters long; the size test keeps substr from a wrapped start
    // position.
    EXPECT_TRUE(r.out.size() > 18 && r.out.substr(r.out.size() - 18) == "unable to rebuild\n") << r.out;
    EXPECT_EQ(bytesOf(path("d.zan")), damaged);
    EXPECT_NE(access(path("is.fix").c_str(), F_OK), 0);

    r = verify({"-s", "-y", "s.zan"});
    EXPECT_EQ(r.status, 1);
    // The conversion refuses a read-only file before its "byte swapped" notice, so standard output
    // stays empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "s.zan: " + noAccess);
    EXPECT_EQ(bytesOf(path("s.zan")), swapped);

    r = verify({"-s", "ok.zan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok.zan: \t120 records\n");
    // Held read-only here, the file is refused to another reader.
    const int fd = czOpen(path("ok.zan").c_str(), 0);
    ASSERT_GE(fd, 0) << czErrno();
    r = verify({"-s", "-n", "ok.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ok.zan: 116 - File is in use.\n");
    ASSERT_EQ(czClose(fd), 0);
    // With the other holder gone the same file passes again, so the refusal came from the lock and
    // not from the file.
    EXPECT_EQ(verify({"-s", "ok.zan"}).status, 0);
}

// "is.fix" cannot grow (a file size limit, its signal ignored): the repair stops, the damaged file
// stays, "is.fix" keeps what was written.
TEST_F(TabverifyTest, ARepairWhoseWritesFailLeavesTheDamagedFile) {
    // 3000 records make the rebuilt file outgrow the limit set below; the size test on the damaged
    // image guards that assumption.
    const std::vector<uint8_t> damaged =
        kalvo::test::damageIsamImage(kalvo::test::buildIsamTree(3000, 6, 4, 3).image, IsamDamage::HighKey).image;
    ASSERT_GT(damaged.size(), 200u * 1024);
    writeBytes(path("f.zan"), damaged);
    leaveUnchecked(path("f.zan"));
    leaveUnchecked(path("is.fix"));
    // An ignored signal stays ignored across exec, so the write beyond the limit returns an error
    // instead of killing the program. 64 blocks are at most 64 KiB, whether the shell counts in
    // 512 or 1024 bytes, far below the 200 KiB needed. exec makes the status tabverify's own.
    const ProgramResult r = runProgram(
        "/bin/sh", {"-c", std::string("trap '' XFSZ; ulimit -f 64; exec ") + KALVO_BIN_tabverify + " -s -y f.zan"}, {},
        "", 30000);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "is.fix: 104 - Write error in low level isam.\n");
    EXPECT_TRUE(r.out.size() > 18 && r.out.substr(r.out.size() - 18) == "unable to rebuild\n") << r.out;
    EXPECT_EQ(bytesOf(path("f.zan")), damaged);
    // A failed repair does not remove is.fix, and since no rename took place, both files are there
    // afterwards.
    EXPECT_EQ(access(path("is.fix").c_str(), F_OK), 0);
}

// Covers how options, questions and names interact: the same damage is put in two files so that
// only the position of -y can explain the different outcome.
TEST_F(TabverifyTest, OptionsActOnTheFilesAfterThem) {
    const std::vector<uint8_t> damaged = kalvo::test::damageIsamImage(sound(), IsamDamage::LeafOrder).image;
    writeBytes(path("f1.zan"), damaged);
    writeBytes(path("f2.zan"), damaged);
    leaveUnchecked(path("f1.zan"));
    // End of input answers no to f1; f2 is repaired without asking.
    ProgramResult r = verify({"-s", "f1.zan", "-y", "f2.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(kalvo::test::countMatchingLines(r.out, "Repair f1.zan\\? "), 1) << r.out;
    EXPECT_EQ(r.out.find("Repair f2.zan?"), std::string::npos) << r.out;
    EXPECT_EQ(bytesOf(path("f1.zan")), damaged);
    EXPECT_TRUE(kalvo::test::checkIsamFile(path("f2.zan")).ok());
    // An answer other than y or n is asked again.
    r = verify({"-s", "f1.zan"}, "maybe\nYes\n");
    EXPECT_EQ(r.status, 0) << r.out;
    // Asked twice, but counted once: the prompt ends without a line break and the input is not
    // echoed, so both questions stand on one output line.
    EXPECT_EQ(kalvo::test::countMatchingLines(r.out, "Repair f1.zan\\? "), 1) << r.out;
    EXPECT_NE(r.out.find("Repair f1.zan? Repair f1.zan? \nf1.zan: Rebuilding file..."), std::string::npos) << r.out;

    // "-x" and a later "-s" are file names.
    r = verify({"-s", "-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("-x: ") + strerror(ENOENT) + ".\n");
    // With neither -n nor -y given, a file that cannot be opened also brings up this prompt; end
    // of input lets the run finish.
    EXPECT_EQ(r.out, "Enter to continue...");
    r = verify({"-s", "-n", "f1.zan", "-s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("-s: ") + strerror(ENOENT) + ".\n");
    // Standard input from /dev/null: the question is answered no.
    writeBytes(path("f1.zan"), damaged);
    // The shell is needed for the redirection. The timeout check matters here: a program that kept
    // asking at end of input would not finish.
    r = runProgram("/bin/sh", {"-c", std::string("exec ") + KALVO_BIN_tabverify + " f1.zan </dev/null"}, {}, "", 20000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(bytesOf(path("f1.zan")), damaged);
}

// A line without file names is an error with status 1, whereas --help prints the same usage with
// status 0; both go to standard output.
TEST_F(TabverifyTest, UsageAndHelp) {
    ProgramResult r = verify({"-s"});
    EXPECT_EQ(r.status, 1);
    // The usage must be the very first output, which also shows that -s held back the banner.
    EXPECT_EQ(r.out.rfind("usage: tabverify {-s} {-nyv} filename(s)\n\noptions;\n -s\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" -n\tAutomatically answer N(o) to 'Repair File'\n"
                         " -y\tAutomatically answer Y(es) to 'Repair File'\n"
                         " -v\tVerbose mode. Report page allocation and load factor\n\n"
                         "filename(s);\n One or more ZAN-ISAM files seperated by spaces.\n\n"),
              std::string::npos)
        << r.out;
    r = verify({"-S"});
    EXPECT_EQ(r.status, 1);
    r = verify({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("tabverify -------", 0), 0u);
    EXPECT_NE(r.out.find("usage: tabverify"), std::string::npos);
    r = verify({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tabverify -------", 0), 0u);
    EXPECT_NE(r.out.find("usage: tabverify"), std::string::npos);
}

}  // namespace
