// tabdump, tabindex, tabmake and tabrecode as child processes in the test's own engine namespace:
// their output, exit codes and the files they leave.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kernel/isam/ziengine.h"
#include "tests/support/isamcheck.h"
#include "tests/support/record_image.h"
#include "tests/support/repo_writer.h"
#include "tests/support/repobuild.h"
#include "utilities/seqfile.h"
#include "utilities/utilities_test_util.h"

namespace kalvo::test {
namespace {

// Each test puts its files in a temporary root, runs a utility there as a child process, and then
// judges the exit status, both output streams and the files left behind. Many inputs are made by
// the engine inside the test process, so the engine is shut down before the base class tears down.
// Archives are read back through SeqFile, record by record. Recode, further down, adds a field
// dictionary so that converted text can be compared with known values.
class Programs : public TempRootTest {
protected:
    void TearDown() override {
        ziShutdown();
        TempRootTest::TearDown();
    }
    static ProgramResult run(const char* program, const std::vector<std::string>& args,
                             const EnvChanges& env = {}) {
        return runProgram(program, args, env);
    }
    // A ZAN-ISAM file made by the engine: key 8, records of up to 250 bytes (tabmake -k8 -r200).
    void isam(const std::string& name, const std::vector<std::string>& records) {
        makeIsamFile(path(name + ".zan"), 8, 200, records);
    }
    // A child holding a record of `file` locked through the engine, until the test ends.
    void holdRecord(const std::string& file, const std::string& key) {
        const std::string log = path("holder.log");
        ASSERT_GT(spawnProgram(KALVO_BIN_zishm_probe, {"lockread", file, key}, {}, log), 0);
        // The child writes "ready" to its log, and waiting for that word keeps the test from
        // running a program before the lock is held. After 20 seconds the wait ends, and the
        // assertion below shows what the log holds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readFile(log).find("ready") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A failed ASSERT leaves only this helper; the calling test goes on and is still marked as
        // failed.
        ASSERT_NE(readFile(log).find("ready"), std::string::npos) << readFile(log);
    }
    // The sections of an archive: name, record count and records.
    struct Section {
        std::string name;
        int format = -1;
        int keyCount = 0;
        std::vector<std::string> records;
    };
    // Reads an archive from front to back. Each section is a header followed by its records; a
    // nonzero answer from readRecord ends the section and one from readHeader ends the archive.
    std::vector<Section> sections(const std::string& archive) {
        std::vector<Section> out;
        SeqFile in;
        EXPECT_EQ(in.open(archive, "rb"), 0);
        for (;;) {
            SeqFileHeader h;
            if (in.readHeader(&h) != 0) break;
            Section s{h.name, h.format, h.keyCount, {}};
            // In format 1 one entry for each key stands between the header and the data. These
            // entries must be read past, or they would be returned as the first records of the
            // section.
            for (int i = 0; h.format == 1 && i < h.keyCount; ++i) in.readRecord(132);
            while (in.readRecord(h.maxRecordLength) == 0) {
                s.records.emplace_back(in.buffer().begin(), in.buffer().end());
            }
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Programs, EachProgramAnswersHelpWithItsUsage) {
    for (const char* program :
         {KALVO_BIN_tabdump, KALVO_BIN_tabindex, KALVO_BIN_tabmake, KALVO_BIN_tabrecode}) {
        const ProgramResult r = run(program, {"--help"});
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_NE(r.out.find("KAL-VO Version   : 9.50.14 (9.50.14.0) PR\n\n"), std::string::npos);
        EXPECT_NE(r.out.find("usage; "), std::string::npos) << program;
        EXPECT_EQ(r.err, "") << program;
    }
    // The banner comes before the usage and starts with the program name and title, so this text
    // has to be at position 0.
    const ProgramResult dump = run(KALVO_BIN_tabdump, {"--help"});
    EXPECT_EQ(dump.out.find("tabdump -------- KAL-VO (R) Create platform independant file from "
                            "selected database file(s).\n"),
              0u);
    EXPECT_NE(dump.out.find("Using ZAN-ISAM version 14.2.17 dated "), std::string::npos);
    // tabrecode's help leaves out the engine line that tabdump's help has.
    EXPECT_EQ(run(KALVO_BIN_tabrecode, {"--help"}).out.find("Using ZAN-ISAM"), std::string::npos);
}

TEST_F(Programs, WrongCommandLinesPrintTheUsage) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string err;
    };
    // Rows with an empty error text are lines whose arguments are missing or misplaced, which
    // bring only the usage; an unknown letter brings a message as well. For tabmake, -e clears
    // files and -k8 describes a new one, so the two are refused together in either order.
    const Case cases[] = {
        {KALVO_BIN_tabdump, {"out.seq"}, ""},
        {KALVO_BIN_tabdump, {}, ""},
        {KALVO_BIN_tabdump, {"-s1", "out.seq", "CUST"}, ""},
        {KALVO_BIN_tabdump, {"-q", "out.seq", "CUST"}, "tabdump:q; Unknown command parameter.\n"},
        {KALVO_BIN_tabindex, {}, ""},
        {KALVO_BIN_tabindex, {"-s1", "-s2", "CUST"}, ""},
        {KALVO_BIN_tabmake, {"-e", "-k8", "NEWFILE"}, ""},
        {KALVO_BIN_tabmake, {"-k8", "-e", "NEWFILE"}, ""},
        {KALVO_BIN_tabmake, {"-k8"}, ""},
        {KALVO_BIN_tabmake, {"-x", "F"}, "tabmake: x; Unknown command parameter.\n"},
        {KALVO_BIN_tabrecode, {"-e", "CUST"}, ""},
    };
    for (const Case& c : cases) {
        const ProgramResult r = run(c.program, c.args);
        // One row has no arguments at all, hence the test before its first argument is used as a
        // label.
        EXPECT_EQ(r.status, 1) << c.program << " " << (c.args.empty() ? "" : c.args[0]);
        EXPECT_NE(r.out.find("usage; "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    // A refused command line has to stop before any output is made: the archive has no content and
    // NEWFILE.zan does not exist.
    EXPECT_FALSE(readFile(path("out.seq")).size());
    struct stat st;
    EXPECT_NE(stat(path("NEWFILE.zan").c_str(), &st), 0);
}

TEST_F(Programs, TabdumpWritesASectionPerMatch) {
    isam("CUST1", {"00000001one", "00000002two"});
    isam("CUST2", {"00000003three"});
    const ProgramResult r = run(KALVO_BIN_tabdump, {"-n", "out.seq", "CUST*"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name and a carriage return come first, so on a terminal the line with the count
    // overwrites them. Names found by a wildcard are shown with their extension, as they stand in
    // the folder. Since -n leaves the banner out, the whole output can be compared.
    EXPECT_EQ(r.out, "CUST1.zan:\rCUST1.zan: 2 records\nCUST2.zan:\rCUST2.zan: 1 records\n");
    const std::vector<Section> s = sections(path("out.seq"));
    ASSERT_EQ(s.size(), 2u);
    // The section carries the stored name, so the .zan brought in by the wildcard is gone again.
    EXPECT_EQ(s[0].name, "CUST1");
    EXPECT_EQ(s[0].records, (std::vector<std::string>{"00000001one", "00000002two"}));
    EXPECT_EQ(s[1].name, "CUST2");
    EXPECT_EQ(s[1].format, 1);
}

// An end key counts only for its own length: 199ZZZZZ still belongs to -e199, and 200AAAAA is the
// first key beyond it. The -s300 after FILEA starts a new range for FILEB. If -e199 still held
// there, 300BBBBB would be lost and the section would be empty.
TEST_F(Programs, TabdumpTakesTheKeyRangeOfEachProfile) {
    isam("FILEA", {"090AAAAA", "100AAAAA", "150AAAAA", "199ZZZZZ", "200AAAAA"});
    isam("FILEB", {"100BBBBB", "300BBBBB"});
    const ProgramResult r =
        run(KALVO_BIN_tabdump, {"-n", "out.seq", "-s100", "-e199", "FILEA", "-s300", "FILEB"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Section> s = sections(path("out.seq"));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].records, (std::vector<std::string>{"100AAAAA", "150AAAAA", "199ZZZZZ"}));
    EXPECT_EQ(s[1].records, std::vector<std::string>{"300BBBBB"});
    // The letters of -nv are two flags in one argument. With v, each record's key is shown behind
    // the file name and ended by a carriage return, so the next one overwrites it.
    const ProgramResult progress = run(KALVO_BIN_tabdump, {"-nv", "v.seq", "FILEB"});
    EXPECT_NE(progress.out.find("FILEB:100BBBBB\rFILEB:300BBBBB\r"), std::string::npos)
        << progress.out;
}

TEST_F(Programs, TabdumpOfASecondaryIndexWarnsInTheOldFormat) {
    isam("CUST", {"00000001"});
    // -o selects the old layout, which takes the primary index only; that is why the warning comes
    // before the usual progress text.
    const ProgramResult old =
        run(KALVO_BIN_tabdump_twokey, {"-n", "-o", "-fTWOKEY", "o.seq", "CUST"});
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(old.out,
              "Warning; File CUST has secondary indexes.\n"
              "Only the primary index will be contained in the tabdump file\n"
              "CUST:\rCUST: 1 records\n");
    // Both sides are turned into hex so that a difference in unprintable bytes can be read in the
    // failure message.
    EXPECT_EQ(toHex(readFile(path("o.seq"))),
              toHex(fromHex("00 08") + "CUST" + fromHex("08 00 FA 00 00 08") + "00000001" +
                    std::string(4, '\0')));
    // The same file without -o: the layout has room for both keys, so there is no warning, and the
    // key count read back below is 2.
    const ProgramResult both = run(KALVO_BIN_tabdump_twokey, {"-n", "-fTWOKEY", "n.seq", "CUST"});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, "CUST:\rCUST: 1 records\n");
    const std::string archive = readFile(path("n.seq"));
    EXPECT_NE(archive.find(fromHex("00 06 00 01 00 08 00 00 00 06 01 01 00 04 00 08")),
              std::string::npos)
        << toHex(archive);
    EXPECT_EQ(sections(path("n.seq"))[0].keyCount, 2);
}

// A failed profile does not stop the run: CUST is still dumped after NOPE* found nothing. The
// status is 1 all the same and the archive is gone, so an incomplete archive cannot be mistaken
// for a full one.
TEST_F(Programs, AnyFailedProfileFailsTheRunAndRemovesTheArchive) {
    isam("CUST", {"00000001"});
    const ProgramResult r = run(KALVO_BIN_tabdump, {"-n", "out.seq", "NOPE*", "CUST"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabdump:No such file or directory.\n");
    EXPECT_EQ(r.out, "CUST:\rCUST: 1 records\n");
    struct stat st;
    EXPECT_NE(stat(path("out.seq").c_str(), &st), 0);
    // The two failures arise at different steps. NOPE* fails when the wildcard is expanded, while
    // GONE is a plain name, passes that step unchecked and fails when the file is analysed.
    // tabdump's error format has no line feed, so the second message follows the first on the same
    // line.
    const ProgramResult two = run(KALVO_BIN_tabdump, {"-n", "out.seq", "NOPE*", "GONE"});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err.find("tabdump:No such file or directory.tabdump:Error analysing GONE; "), 0u)
        << two.err;
}

// The limit is 50 characters of stored name. The first path has 60 for the folder, 1 for the slash
// and 8 for CUSTOMER, 69 in all, yet passes because only the 8 count. The second name has 51
// characters without any folder and is refused.
TEST_F(Programs, TabdumpLimitsTheStoredNameNotThePath) {
    const std::string folder = std::string(60, 'f');
    ASSERT_EQ(mkdir(path(folder).c_str(), 0700), 0);
    makeIsamFile(path(folder + "/CUSTOMER.zan"), 8, 200, {"00000001"});
    const ProgramResult ok = run(KALVO_BIN_tabdump, {"-n", "out.seq", folder + "/CUSTOMER"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(sections(path("out.seq"))[0].name, "CUSTOMER");
    const std::string longName = std::string(51, 'L');
    makeIsamFile(path(longName + ".zan"), 8, 200, {"00000001"});
    const ProgramResult refused = run(KALVO_BIN_tabdump, {"-n", "out.seq", longName});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "tabdump:Cannot process " + longName + "; Name too long (max = 50 chars).\n");
}

// A record locked by another process does not keep tabdump from reading it, so both records reach
// the archive. Clearing is different: tabmake fails while the lock is held, and both records must
// still be in the file afterwards.
TEST_F(Programs, LockedRecordsAreDumpedButAHeldFileIsNotCleared) {
    isam("CUST", {"00000001a", "00000002b"});
    holdRecord(path("CUST.zan"), "00000001");
    const ProgramResult dump = run(KALVO_BIN_tabdump, {"-n", "out.seq", "CUST"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(sections(path("out.seq"))[0].records.size(), 2u);
    const ProgramResult clear = run(KALVO_BIN_tabmake, {"-n", "-e", "CUST"});
    EXPECT_EQ(clear.status, 1);
    EXPECT_EQ(clear.err.find("tabmake: Error clearing CUST; "), 0u) << clear.err;
    EXPECT_EQ(isamRecords(path("CUST.zan")).size(), 2u);
}

TEST_F(Programs, TabindexListsTheKeysInTheRange) {
    isam("CUSTOMER", {"090AAAAA", "100AAAAA", "150AAAAA", "199ZZZZZ", "200AAAAA"});
    isam("EMPTY", {});
    const ProgramResult r =
        run(KALVO_BIN_tabindex, {"-n", "-s100", "-e199", "CUSTOMER", "-s0", "EMPTY"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The end key takes 199ZZZZZ in by its first three characters, which makes three keys. A file
    // without records ends in <empty> and has no count line. The record length shown is the 250
    // that the engine allows, not the 200 asked for when the file was made.
    EXPECT_EQ(r.out,
              "CUSTOMER: key length: 8   record length: 250\n"
              "100AAAAA\n150AAAAA\n199ZZZZZ\n   3 records read.\n"
              "EMPTY: key length: 8   record length: 250\n<empty>\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Programs, ATooLongStartKeyFailsItsFileOnly) {
    makeIsamFile(path("KEY4.zan"), 4, 40, {"1234", "5678"});
    makeIsamFile(path("KEY8.zan"), 8, 40, {"12345678"});
    // One start key serves both profiles, as no other key stands between them. Its five characters
    // do not fit the 4-byte key of KEY4; in KEY8 they are the beginning of a key, and 12345678 is
    // not below them.
    const ProgramResult r = run(KALVO_BIN_tabindex, {"-n", "-s12345", "KEY4", "KEY8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tabindex: Cannot use supplied start key value; Value is too long (keyl = "
              "4).\n");
    // KEY4's heading is already printed when the key is refused, so it stands without any keys.
    // KEY8 is listed in full, but the run still ends with status 1.
    EXPECT_EQ(r.out,
              "KEY4: key length: 4   record length: 250\n"
              "KEY8: key length: 8   record length: 250\n12345678\n   1 records read.\n");
}

TEST_F(Programs, TabmakeCreatesAndClears) {
    const ProgramResult made = run(KALVO_BIN_tabmake, {"-n", "-k8", "-r200", "NEWFILE"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    // An empty file is two pages of 512 bytes; the page size is confirmed by the check below.
    EXPECT_EQ(readFile(path("NEWFILE.zan")).size(), 1024u);
    const IsamCheckReport report = checkIsamFile(path("NEWFILE.zan"));
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.keyLength, 8);
    EXPECT_EQ(report.pageSize, 512);

    isam("CUST1", {"00000001a"});
    isam("CUST2", {"00000002b", "00000003c"});
    const ProgramResult cleared = run(KALVO_BIN_tabmake, {"-n", "-e", "CUST*"});
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_TRUE(isamRecords(path("CUST1.zan")).empty());
    EXPECT_TRUE(isamRecords(path("CUST2.zan")).empty());
    // Clearing takes the records away but keeps the file's description: no -k was given with -e,
    // and the key length is still 8.
    EXPECT_EQ(checkIsamFile(path("CUST2.zan")).keyLength, 8);
}

TEST_F(Programs, TabmakeRefusesAFileNoEngineCouldOpen) {
    // No -k is given, so the file has no usable key and the engine refuses it.
    const ProgramResult r = run(KALVO_BIN_tabmake, {"-n", "-r100", "NEWFILE", "OTHER"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("tabmake: Error creating NEWFILE; "), 0u) << r.err;
    EXPECT_NE(r.err.find("112 - Illegal argument"), std::string::npos) << r.err;
    // Neither NEWFILE nor OTHER may be left behind, not even in part; run and state are the only
    // entries in the root.
    EXPECT_EQ(directoryEntries(root()), (std::vector<std::string>{"run", "state"}));
    // Here the refusal comes earlier, from the driver: the message is the one isuDrvReady leaves
    // and names no file.
    const ProgramResult memory = run(KALVO_BIN_tabmake, {"-n", "-fMEMORY", "-k8", "-r20", "X"});
    EXPECT_EQ(memory.status, 1);
    EXPECT_EQ(memory.err, "tabmake: No driver for file type MEMORY.\n");
}

TEST_F(Programs, TheConfiguredDatabaseTypeIsTheDefault) {
    const std::string props =
        makeFile("vm.properties", "kalvo.virtualMachine.database.default.dbType=MEMORY\n");
    // Without -f the file type comes from the configuration, which the child finds through
    // VM_CONFIG_PATH. An error about MEMORY therefore proves that the setting was read.
    const ProgramResult r = run(KALVO_BIN_tabindex, {"-n", "CUST"}, {{"VM_CONFIG_PATH", props}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabindex: No driver for file type MEMORY.\n");
    // An explicit -f decides the type. The properties file serves as a file that exists but has no
    // keys, which tabindex cannot list.
    EXPECT_EQ(run(KALVO_BIN_tabindex, {"-n", "-fC-Library", "vm.properties"}).err,
              "tabindex: Cannot process vm.properties; Not an Isam file.\n");
}

// The field dictionary of the converter's tests, built by the repository builder.
constexpr char kDictionary[] = R"(record FILEDEF CUST/001
  1 = AK
  2 = CUSTNO
  3 = 8
record FILEDEF CUST/002
  1 = A
  2 = NAME
  3 = 20
record FILEDEF CUST/003
  1 = A
  2 = TAG
  3 = 1
  4 = 3
  10 = LABEL
record FILEDEF CUST/004
  1 = N
  2 = BIRTH
  3 = 6
  5 = DATE
record FILEDEF CUST/005
  1 = A
  2 = CITY
  3 = 20
record FILEDEF CUSTOMERS/001
  1 = AK
  2 = ID
  3 = 8
)";

// The repository is built anew for each test, in the folder repo under the root, and holds the
// dictionary. The tests add their data files to the same folder, and tabrecode leaves its .lay and
// .txt files there.
class Recode : public Programs {
protected:
    void SetUp() override {
        Programs::SetUp();
        Description d;
        std::string error;
        ASSERT_TRUE(parseDescription(kDictionary, "dict.repo", &d, &error)) << error;
        ASSERT_EQ(buildRepository(d, path("repo"), false, &error), kBuildOk) << error;
    }
    // A data record of CUST (after the key: NAME, TAG x 3, BIRTH, CITY) as the writer packs it.
    static std::string cust(const std::string& key, std::map<int, RepoValue> fields) {
        static const uint8_t kDescriptor[] = {6, 20, 0xFD, 1, 0, 20};
        const RepoFileRow row{"CUST", 8, kDescriptor, sizeof kDescriptor, false, false};
        return packRepoRecord(row, RepoRecord{key, std::move(fields)});
    }
};

TEST_F(Recode, TabrecodeWritesTheLayoutAndALinePerRecord) {
    writeZanFile(
        path("repo"), "CUST", 8,
        {cust("00000001", {{1, repoText("SMITH")},
                           {2, repoText("a")},
                           {3, repoText("b")},
                           {4, repoText("c")},
                           {5, repoNumber("1")},
                           {6, repoText("LONDON")}}),
         cust("00000002",
              {{1, repoText("JONES  ")}, {5, repoNumber("438291")}, {6, repoText("PARIS")}}),
         cust("00000003", {{1, repoText("BROWN")}, {5, repoNumber("0")}, {6, repoText("ROME")}}),
         cust("00000004", {{1, repoText("SHORT")}}),
         cust("00000005", {{5, repoNumber("438292")}, {6, repoText("OSLO")}})},
        120);
    // The file is named in lower case here, and the heading repeats that; the two output files
    // take the stored name, CUST.
    const ProgramResult r =
        run(KALVO_BIN_tabrecode, {"-n", "-l" + path("repo"), path("repo/cust")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, path("repo/cust") +
                         ": key length: 8   record length: 250\n\n   5 records "
                         "read.\n");
    // Each line begins with its line feed instead of ending with one. In the third dictionary
    // record, attribute 4 gives the dimension 3 and attribute 10 the alternate name LABEL; in the
    // fourth, attribute 5 gives the external format DATE.
    EXPECT_EQ(readFile(path("repo/CUST.lay")),
              "\n[001] [CUSTNO] Type [AK],Dimension [0],Alternate Name [] Length [8], External "
              "Format []"
              "\n[002] [NAME] Type [A],Dimension [0],Alternate Name [] Length [20], External "
              "Format []"
              "\n[003] [TAG] Type [A],Dimension [3],Alternate Name [LABEL] Length [1], External "
              "Format []"
              "\n[004] [BIRTH] Type [N],Dimension [0],Alternate Name [] Length [6], External "
              "Format [DATE]"
              "\n[005] [CITY] Type [A],Dimension [0],Alternate Name [] Length [20], External "
              "Format []");
    // A tilde ends each field, and TAG takes three of them. BIRTH counts days with 1 as
    // 01-01-1800; the 1200 years up to 12-31-2999 are 3 times 146097, or 438291 days. The values 0
    // and 438292 lie outside and come out empty. Trailing spaces are dropped, as in JONES, and a
    // record that ends early, as SHORT does, gets no empty fields for the rest.
    EXPECT_EQ(readFile(path("repo/CUST.txt")),
              "00000001~SMITH~a~b~c~01-01-1800~LONDON~\n"
              "00000002~JONES~~~~12-31-2999~PARIS~\n"
              "00000003~BROWN~~~~~ROME~\n"
              "00000004~SHORT~\n"
              "00000005~~~~~~OSLO~\n");
}

TEST_F(Recode, AFileWithoutDictionaryRecordsHasNoFields) {
    // CUSTOMER is no CUSTOMERS: the dictionary's key is the whole name.
    writeZanFile(path("repo"), "CUSTOMER", 8, {"00000001" + fromHex("01 41"), "00000002"}, 120);
    // The folder ends in a slash here and had none in the test before; both forms have to work.
    const ProgramResult r =
        run(KALVO_BIN_tabrecode, {"-n", "-l" + path("repo") + "/", path("repo/customer")});
    ASSERT_EQ(r.status, 0) << r.err;
    // No matching dictionary records means no layout lines and no fields, but the text file still
    // gets one line for each of the two records. This counts as success.
    EXPECT_EQ(readFile(path("repo/CUSTOMER.lay")), "");
    EXPECT_EQ(readFile(path("repo/CUSTOMER.txt")), "\n\n");

    ASSERT_EQ(mkdir(path("nodict").c_str(), 0700), 0);
    // This folder exists but holds no dictionary file, which is an error, unlike a dictionary that
    // merely has nothing on the file.
    const ProgramResult missing =
        run(KALVO_BIN_tabrecode, {"-n", "-l" + path("nodict"), path("repo/customer")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.find("tabrecode: Error analysing " + path("nodict") + "/filedef.zan; "),
              0u)
        << missing.err;
    EXPECT_EQ(readFile(path("repo/CUSTOMER.txt")), "\n\n");
}

TEST_F(Recode, TheDictionaryDefaultsToTheWorkingFolderAndOutputThatCannotBeMadeFailsTheFile) {
    writeZanFile(path("repo"), "CUST", 8, {"00000001" + fromHex("01 41")}, 120);
    // Without -l the dictionary is ./filedef.zan: the children start in the test's root.
    const ProgramResult plain = run(KALVO_BIN_tabrecode, {"-n", path("repo/cust")});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err.find("tabrecode: Error analysing ./filedef.zan; "), 0u) << plain.err;
    // The status is 1, yet the text file is made: its one record becomes an empty line, since no
    // field is known.
    EXPECT_EQ(readFile(path("repo/CUST.txt")), "\n");

    // A name whose output files' temporary names no longer fit in 255 bytes: its layout cannot
    // be made, that file fails, the next is converted and nothing is left behind.
    const std::string longName(245, 'n');
    // 245 letters, 4 for ".lay" and 7 for the temporary suffix make 256, one too many. The data
    // file's own name, with ".zan", has 249 and still fits, so only the output fails.
    const std::string upper(245, 'N');
    writeZanFile(path("repo"), longName, 8, {"00000001" + fromHex("01 41")}, 120);
    const ProgramResult r = run(KALVO_BIN_tabrecode, {"-n", "-l" + path("repo"),
                                                      path("repo/" + longName), path("repo/cust")});
    EXPECT_EQ(r.status, 1);
    // The message gives the name of the target, not of the temporary file that could not be made.
    EXPECT_EQ(r.err,
              "tabrecode: Error opening " + path("repo/" + upper) + ".lay; File name too long.\n");
    EXPECT_EQ(readFile(path("repo/CUST.txt")), "00000001~A~\n");
    // Only the output names are in capitals, so the data file, made in lower case, does not
    // disturb this search.
    for (const std::string& name : directoryEntries(path("repo"))) {
        EXPECT_EQ(name.find(upper), std::string::npos) << name;
    }
}

TEST_F(Recode, ARecordThatDoesNotDecodeLeavesNoTextFile) {
    // The record that cannot be decoded is the second, so a good one has been converted before the
    // failure; the text file must be missing even then.
    writeZanFile(path("repo"), "CUST", 8,
                 {"00000001" + fromHex("01 41"), "00000002" + fromHex("05 41")}, 120);
    const ProgramResult r =
        run(KALVO_BIN_tabrecode, {"-n", "-l" + path("repo"), path("repo/cust")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabrecode: Error reading " + path("repo/cust") +
                         "; Unrecognised record "
                         "format.\n");
    struct stat st;
    EXPECT_NE(stat(path("repo/CUST.txt").c_str(), &st), 0);
    // stat sees only the exact name, while this search also finds CUST.txt with a temporary suffix
    // behind it.
    for (const std::string& name : directoryEntries(path("repo"))) {
        EXPECT_EQ(name.find("CUST.txt"), std::string::npos) << "a temporary file is left: " << name;
    }
}

}  // namespace
}  // namespace kalvo::test
