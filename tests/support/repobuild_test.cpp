// The repository builder: the files it makes, the descriptions it refuses, and the sample read
// back through the engine and through the kernel's own file layer.
#include "tests/support/repobuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "kernel/base/messages.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/isam/isam.h"
#include "kernel/srck/context/session_test_util.h"
#include "tests/support/isamcheck.h"
#include "tests/support/repo_writer.h"
#include "tests/support/support.h"
#include "tests/support/terminal_defs.h"

namespace kalvo::test {
namespace {

// KALVO_SOURCE_DIR must expand to a string literal: the compiler joins it with the path, so the
// sample is read from the source tree and not from the directory the test runs in.
const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";

// Reads the file again on each call and hands out a copy, so a test may append its own items to
// the text before parsing it.
std::string sampleText() { return readFile(kSample); }

// The non-fatal EXPECT_TRUE is needed here because gtest's ASSERT macros return without a value
// and so do not compile in a function with a result. After a parse error the caller therefore goes
// on with an incomplete description, and a later `at` on it may throw.
Description parsed(const std::string& text) {
    Description d;
    std::string error;
    EXPECT_TRUE(parseDescription(text, "app.repo", &d, &error)) << error;
    return d;
}

// Every record of a ".zan" file in key order, and its key length.
struct ReadBack {
    // No key has length -1, so a length that was never filled in fails the comparisons instead of
    // passing as 0.
    int keyLength = -1;
    std::map<std::string, std::string> records;
};
// Goes straight to the file on disk, not through the builder's own data, so comparing its result
// with a Description checks what was really written.
ReadBack readBack(const std::string& path) {
    ReadBack r;
    r.records = readZanRecords(path, &r.keyLength);
    return r;
}

// Turns pairs of hex digits into bytes. Blanks may stand between pairs but not inside one: "5 "
// would be read as the single digit 5. A lone digit at the end is dropped by the loop condition,
// and a pair that does not start with a hex digit makes stoi throw.
std::string hexBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            // Together with the loop's step of 2 this moves on by one character. In "01 55" the
            // pair at 0 is read, the blank is met at 2, i goes back to 1 and then on to 3, where
            // "55" starts.
            --i;
            continue;
        }
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Joins the bytes of three repository files in a fixed order, so that one string comparison before
// and after a run shows whether any of them changed.
std::string fileBytes(const std::string& dir) {
    std::string all;
    for (const char* name : {"functdef.zan", "logic.zan", "msgf.zan"}) all += readFile(dir + "/" + std::string(name));
    return all;
}

// ---- the files --------------------------------------------------------------------------------

class RepoBuildProgram : public TempRootTest {
protected:
    // Writes the description as app.repo and runs the real program on it, with the output in
    // "repo" below the test's root. Because the directory name is the same each time, a second
    // call in one test meets the repository of the first, which the replacement test relies on.
    // `more` goes behind the two fixed arguments, as in {"--replace"}.
    ProgramResult repobuild(const std::string& description, const std::vector<std::string>& more = {}) {
        makeFile("app.repo", description);
        std::vector<std::string> args{"app.repo", "repo"};
        args.insert(args.end(), more.begin(), more.end());
        return runProgram(KALVO_BIN_repobuild, args);
    }
    // Adds a structure check of the ISAM files to each test of this fixture. It comes before the
    // base class's TearDown, while the files can still be counted on to be there. Tests whose
    // description is refused leave no directory, hence the stat first.
    void TearDown() override {
        struct stat st;
        if (stat(path("repo").c_str(), &st) == 0) {
            EXPECT_EQ(checkIsamFilesBelow(path("repo")), "");
        }
        TempRootTest::TearDown();
    }
};

// Compares the files on disk with what the parser yields for an empty text. Both sides come from
// the builder, so that loop alone would not notice a wrong key length in its table; the lengths
// written out at the end are the independent check.
TEST_F(RepoBuildProgram, AnEmptyDescriptionGivesTheFiftyEightFilesWithTheirKeys) {
    const ProgramResult built = repobuild("# nothing but the files\n");
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string dir = path("repo");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. Neither 0700 nor 0600 has group
    // or other bits, so a usual umask such as 022 does not alter the result.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const Description empty = parsed("");
    // 54 repository files and 4 kernel files. They are present in every parsed description, even
    // one that names no file.
    ASSERT_EQ(empty.files.size(), 58u);
    for (const auto& [name, file] : empty.files) {
        const std::string p = builtFilePath(dir, file);
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
        const ReadBack r = readBack(p);
        EXPECT_EQ(r.keyLength, file.keyLength) << name;
        EXPECT_TRUE(r.records.empty()) << name;
        // The key table gives the widths of every part; they fill the key.
        const std::vector<int> parts = repoKeyParts(name);
        int sum = 0;
        for (int w : parts) sum += w;
        // An empty list means that the key is taken as one text. Its sum is 0 and says nothing
        // about the key length, so such files are left out.
        if (!parts.empty()) {
            EXPECT_EQ(sum, file.keyLength) << name;
        }
    }
    // The lengths follow from the parts of the key. For logic, a name of 32, a 3-character part
    // and a 4-digit line number give 39; for msgf, a name of 32, the kind and three digits give
    // 36.
    for (const auto& [name, length] : std::vector<std::pair<std::string, int>>{
             {"functdef", 32}, {"logic", 39}, {"objprop", 96}, {"oaesmap", 234}, {"msgf", 36},
             {"genfile", 36}, {"symdbg", 36}}) {
        EXPECT_EQ(readBack(dir + "/" + name + ".zan").keyLength, length) << name;
    }
}

// Runs the program three times on one directory: the sample, a second description that must be
// refused, and the same one with --replace. The file notes.txt and the data file CUST show which
// files a replacement leaves alone.
TEST_F(RepoBuildProgram, AnExistingRepositoryIsReplacedOnlyWhenAsked) {
    ASSERT_EQ(repobuild(sampleText()).status, 0);
    writeFile(path("repo/notes.txt"), "mine\n");
    const std::string before = fileBytes(path("repo"));

    // A second run without --replace changes nothing.
    const ProgramResult again = repobuild("record FUNCTDEF OTHER\n");
    // 2 is kBuildRefused; a failing directory or engine would give 1.
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("--replace"), std::string::npos) << again.err;
    EXPECT_EQ(fileBytes(path("repo")), before);
    EXPECT_EQ(readBack(path("repo/cust.zan")).keyLength, 8);

    // --replace removes exactly the files it makes: the data file of the first run and a file
    // of the owner stay.
    const ProgramResult replaced = repobuild("record FUNCTDEF OTHER\n", {"--replace"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    const ReadBack functdef = readBack(path("repo/functdef.zan"));
    ASSERT_EQ(functdef.records.size(), 1u);
    // Keys are stored at full width, padded with blanks: 5 characters and 27 blanks make the 32 of
    // FUNCTDEF.
    EXPECT_EQ(functdef.records.begin()->first, "OTHER" + std::string(27, ' '));
    // The second description has no logic, yet LOGIC belongs to it as an empty file. So the
    // sample's logic is removed and an empty file put in its place.
    EXPECT_TRUE(readBack(path("repo/logic.zan")).records.empty());
    // CUST is declared by an isam line of the sample and not by the second description, so it is
    // outside the set of files to remove.
    EXPECT_EQ(readBack(path("repo/cust.zan")).keyLength, 8);
    EXPECT_EQ(readFile(path("repo/notes.txt")), "mine\n");
}

// ---- descriptions refused ---------------------------------------------------------------------

// A data file of three fields: a 5-character key, a 4-character name, a signed number with cents.
const std::string kDataFile =
    "record FILEDEF CUST/001\n  2 = $K\n  3 = 5\n  5 = ALPHA\n"
    "record FILEDEF CUST/002\n  2 = $N\n  3 = 4\n"
    "record FILEDEF CUST/003\n  2 = \"#B\"\n  5 = NUMBER\n  6 = S99V99\n"
    "isam CUST key 5 record 20\n";

// The image is 5 characters of key, 4 of name and 6 of number. S99V99 takes a sign place, two
// digits, the point and two digits, so 12.05 becomes " 12.05", -1.5 becomes "-01.50" and 0 becomes
// " 00.00". The empty name of C0003 is 4 blanks, which with the sign place gives the 5 blanks seen
// there. Blanks around "|" are not part of a value, and the lines are given out of key order on
// purpose of the map, which sorts them.
TEST(RepoBuildImages, DataRecordsAreLaidOutInFiledefOrder) {
    const Description d =
        parsed(kDataFile + "data CUST C0002 | Bo | -1.5\ndata CUST C0001|Ann|12.05\ndata CUST C0003||0\n");
    const auto& records = d.files.at("CUST").records;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.at("C0001"), "C0001Ann  12.05");
    EXPECT_EQ(records.at("C0002"), "C0002Bo  -01.50");
    EXPECT_EQ(records.at("C0003"), "C0003     00.00");
}

TEST_F(RepoBuildProgram, ErrorsNameTheLineAndWriteNothing) {
    const std::string logon = "record FUNCTDEF LOGON\n  1 = U\n";
    // Where a message repeats a value or a length, both come from the input beside it, so the two
    // strings of a case must be changed together. The limits are tested one step over where that
    // is cheap: 103 characters for 102, 33 for 32, 36 for 35.
    const struct {
        std::string text;
        std::string message;  // the whole first line of stderr
    } cases[] = {
        {"record CUSTOMERS X\n", "app.repo:1: unknown file \"CUSTOMERS\" (not one of the repository files)"},
        {logon + "  253 = X\n", "app.repo:3: FUNCTDEF has fields 1 to 252, no field 253"},
        {"record FUNCTDEF LOGON\n  1 = ABC\n",
         "app.repo:2: \"ABC\" (3 characters) is longer than field 1 of FUNCTDEF (2)"},
        {logon + "  10 = 8.0x\n", "app.repo:3: \"8.0x\" in field 10 of FUNCTDEF is not a number"},
        {logon + "  10 = 1234567890123\n",
         "app.repo:3: \"1234567890123\" in field 10 of FUNCTDEF has more than 12 digits"},
        {logon + "  1 = M\n", "app.repo:3: field 1 is given twice"},
        {"record FILEDEF CUST/001\n  2 = #BALANCE\n",
         "app.repo:2: the value of \"2 =\" begins with \"#\", which starts a comment: quote a text that "
         "begins with \"#\", write \"\" for an empty one"},
        {logon + "\n# again\nrecord FUNCTDEF LOGON   # the same key\n",
         "app.repo:5: duplicate key \"LOGON\" in FUNCTDEF (first at line 1)"},
        {"logic LOGON/1234\n | X\nend\n",
         "app.repo:1: key part 2 \"1234\" of LOGIC is longer than its 3 characters"},
        {"logic LOGON/001\n | " + std::string(103, 'x') + "\nend\n",
         "app.repo:2: a logic line of 103 characters, over the 102 of the text field; continue it on "
         "a \":\" line"},
        {"logic LOGON/001\n | ENABLE(&#@LOGONB)\n", "app.repo:1: logic LOGON/001 has no \"end\""},
        {"logic LOGON/001\n | X\nrecord FUNCTDEF LOGON\n",
         "app.repo:3: logic LOGON/001 (line 1) has no \"end\""},
        {"record LSDEF LOGON\n", "app.repo:1: the key of LSDEF has 2 parts separated by \"/\", not 1"},
        {"record LSDEF " + std::string(33, 'F') + "/01\n",
         "app.repo:1: key part 1 \"" + std::string(33, 'F') + "\" of LSDEF is longer than its 32 characters"},
        {"logic A/001\n | X\nend\nrecord LOGIC A/001/0001\n",
         "app.repo:4: duplicate key \"A/001/0001\" in LOGIC (first at line 2)"},
        {"message SYSTEM/E/79 Syntax error\n", "app.repo:1: message number \"79\" is not three digits"},
        {"message A/ No name\n", "app.repo:1: a message of kind A needs its name"},
        {"message A/" + std::string(36, 'N') + " Too long\n",
         "app.repo:1: message name \"" + std::string(36, 'N') + "\" is longer than its 35 characters"},
        {"message SYSTEM/001 No kind\n",
         "app.repo:1: the key of MSGF has 3 parts separated by \"/\", not 2"},
        {"message A/CUSTNOTFOUND One\nmessage A/CUSTNOTFOUND Two\n",
         "app.repo:2: duplicate key \"A/CUSTNOTFOUND\" in MSGF (first at line 1)"},
        {"  1 = U\n", "app.repo:1: a field line outside a record"},
        {logon + "  2 = \"MAIN\n", "app.repo:3: the quote is not closed"},
        {"isam CUST key 8 record 4\n", "app.repo:1: a record length from the key length to 16000"},
        {"isam FUNCTDEF key 8 record 80\n",
         "app.repo:1: file \"FUNCTDEF\" is already a repository or kernel file"},
        {"end\n", "app.repo:1: \"end\" outside a logic block"},
        {"recrod FUNCTDEF X\n",
         "app.repo:1: unknown item \"recrod\" (record, logic, message, isam, data or a field line)"},
        {"data CUST A|B\n", "app.repo:1: data of \"CUST\": no data file of that name is declared (isam)"},
        {kDataFile + "data CUST C0001|Ann\n", "app.repo:13: data of CUST has 2 values for 3 fields"},
        {kDataFile + "data CUST C0001|Ann Arbor|1.5\n",
         "app.repo:13: field 2 of CUST: \"Ann Arbor\" is longer than its 4"},
        {kDataFile + "data CUST C0001|Ann|100\n", "app.repo:13: field 3 of CUST: \"100\" does not fit the picture \"S99V99\""},
        {kDataFile + "data CUST C0001|Ann|1.505\n", "app.repo:13: field 3 of CUST: \"1.505\" does not fit the picture \"S99V99\""},
        {kDataFile + "data CUST C0001|Ann|1\ndata CUST C0001|Bob|2\n",
         "app.repo:14: duplicate key \"C0001\" in CUST (first at line 13)"},
        {"record FUNCTDEF \xff\xfe\n", "app.repo:1: the line is not UTF-8"},
    };
    // The cases share one root. That works because none of them may create "repo"; if one did, the
    // stat check would fail for those after it as well.
    for (const auto& c : cases) {
        const ProgramResult r = repobuild(c.text);
        EXPECT_EQ(r.status, 2) << c.text;
        // Compares the first line of stderr alone. Without a line break, find gives npos and
        // substr takes the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message) << c.text;
        struct stat st;
        EXPECT_NE(stat(path("repo").c_str(), &st), 0) << c.text << ": the directory was made";
    }
}

// This test never writes app.repo, so the two usage cases also show that the arguments are checked
// before the description is opened.
TEST_F(RepoBuildProgram, UsageAndUnreadableDescriptions) {
    // A directory given as the description: it exists, so it must be refused with a message of its
    // own and not as a missing file.
    mkdir(path("adir").c_str(), 0700);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"app.repo"}, "usage: repobuild <description> <directory> [--replace]"},
        {{"app.repo", "repo", "extra"}, "usage: repobuild <description> <directory> [--replace]"},
        {{"missing.repo", "repo"}, "repobuild: missing.repo: No such file or directory"},
        {{"adir", "repo"}, "repobuild: adir: not a file"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = runProgram(KALVO_BIN_repobuild, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
        struct stat st;
        EXPECT_NE(stat(path("repo").c_str(), &st), 0) << c.message;
    }
}

// ---- values -------------------------------------------------------------------------------------

TEST(RepoBuildValues, TextsQuotesNumbersAndDoubleByteTexts) {
    // The cases cover where a value ends: a "#" after an unquoted text starts a comment and the
    // blanks before it go, while quotes keep blanks and a doubled quote stands for one. In the
    // double-byte case the last character lies outside the 16-bit range and takes two units, so
    // the text has 6 units and not 5.
    const struct {
        std::string line;  // a field line of VARDEF (1 text 132, 5 number, 8 double-byte 39)
        int field;
        RepoValue value;
    } cases[] = {
        {"1 = a b   # comment", 1, repoText("a b")},
        {"1 = \"  kept  \"  # comment", 1, repoText("  kept  ")},
        {"1 = \"\"", 1, repoText("")},
        {"1 = \"say \"\"#\"\"\"", 1, repoText("say \"#\"")},
        {"1 = \xc3\x84pfel", 1, repoText("\xc3\x84pfel")},
        {"5 = -12.50", 5, repoNumber("-12.50")},
        {"5 = .5", 5, repoNumber(".5")},
        {"8 = \xc3\x84" "bc \xf0\x9f\x98\x80", 8, repoWide(u"\u00c4bc \U0001F600")},
    };
    for (const auto& c : cases) {
        const Description d = parsed("record VARDEF V\n  " + c.line + "\n");
        // The description has a single record, so the first entry is the one wanted and its padded
        // key need not be spelled out.
        const RepoRecord& r = d.files.at("VARDEF").values.begin()->second;
        ASSERT_EQ(r.fields.count(c.field), 1u) << c.line;
        const RepoValue& v = r.fields.at(c.field);
        EXPECT_EQ(v.kind, c.value.kind) << c.line;
        // Numbers are compared as the text that was given: "-12.50" keeps its last zero and ".5"
        // gets no leading one.
        EXPECT_EQ(v.text, c.value.text) << c.line;
        EXPECT_TRUE(v.wide == c.value.wide) << c.line;
    }
    std::string error;
    Description d;
    // Field 8 holds 39 units and each "w" is one, so 40 is the shortest text that must be refused.
    // The limit counts 16-bit units, as the message says, not bytes of UTF-8.
    EXPECT_FALSE(parseDescription("record VARDEF V\n  8 = " + std::string(40, 'w') + "\n", "x", &d, &error));
    EXPECT_EQ(error, "x:2: \"" + std::string(40, 'w') + "\" (40 units) is longer than field 8 of VARDEF (39)");
}

// ---- the sample read back -----------------------------------------------------------------------

// The record images of the documented layout, written by hand.
TEST(RepoBuildImages, AFunctionAndALogicLineAsTheLayoutGivesThem) {
    // In both images a text is its length byte and then its characters, and a run of empty fields
    // is one byte, 0x60 plus the count: the 26 fields 3 to 28 give 7A, and the single empty field
    // of the logic line gives 61.
    const Description d = parsed(sampleText());
    const std::string functdefKey = "LOGON" + std::string(27, ' ');
    // key; field 1 "U"; field 2 "MAINMENU"; fields 3 to 28 empty (10 is zero); field 29 the
    // number 1 (0.1 x 10^1); the empty fields behind it are not written.
    EXPECT_EQ(d.files.at("FUNCTDEF").records.at(functdefKey),
              functdefKey + hexBytes("01 55 08 4D41494E4D454E55 7A 40 01 10"));
    // The three parts are joined without the "/" that separates them in a description: 32 + 3 + 4
    // = 39 characters.
    const std::string logicKey = "LOGON" + std::string(27, ' ') + "001" + "0001";
    // key; field 1 (line type) empty; field 2 the 17 bytes of the text.
    EXPECT_EQ(d.files.at("LOGIC").records.at(logicKey),
              logicKey + hexBytes("61 11") + "ENABLE(&#@LOGONB)");
}

// The sample's terminal is the ANSI definition that the terminal tests write in code (their
// variants start from it): both give the same record, field by field.
TEST(RepoBuildImages, TheSamplesTerminalIsTheAnsiDefinitionOfTheTerminalTests) {
    const Description d = parsed(sampleText());
    const BuiltFile& crtctl = d.files.at("CRTCTL");
    RepoRecord want = crtctlRecord(ansiTerminal("VT220"));
    // The records of a description are kept under the full-width key, so the short key made in
    // code has to be padded before it can be looked up or packed.
    want.key.resize(size_t(crtctl.keyLength), ' ');
    ASSERT_EQ(crtctl.values.count(want.key), 1u);
    const RepoRecord& got = crtctl.values.at(want.key);
    // Collects the field numbers of both sides; insert leaves entries that are already there.
    // Walking the union makes a field that one side lacks fail in either direction, where walking
    // `want` alone would miss extra fields in the sample.
    std::map<int, RepoValue> fields = want.fields;
    fields.insert(got.fields.begin(), got.fields.end());
    for (const auto& [n, unused] : fields) {
        SCOPED_TRACE("field " + std::to_string(n));
        ASSERT_EQ(got.fields.count(n), 1u);
        ASSERT_EQ(want.fields.count(n), 1u);
        EXPECT_EQ(got.fields.at(n).kind, want.fields.at(n).kind);
        EXPECT_EQ(got.fields.at(n).text, want.fields.at(n).text);
    }
    // Packs the record made in code and compares the bytes, which also covers what the loop above
    // does not look at.
    EXPECT_EQ(crtctl.records.at(want.key), packRecordImage(repoFileTable[RF_CRTCTL], want, nullptr));
}

class SampleRepository : public SessionTest {
protected:
    // The base class comes first because it provides zanpath and puts files there. Those files are
    // also why the build asks for replacement: without it the result would be kBuildRefused. A
    // fatal failure here keeps gtest from running the test body.
    void SetUp() override {
        SessionTest::SetUp();
        sample = parsed(sampleText());
        std::string error;
        // SessionTest wrote its terminal definitions; the sample replaces them.
        ASSERT_EQ(buildRepository(sample, zanpath, true, &error), kBuildOk) << error;
    }
    // Kept as the expected content that the tests compare with the files. A test that builds other
    // content has to assign it anew.
    Description sample;
};

TEST_F(SampleRepository, EveryRecordReadsBackWithItsExactKey) {
    size_t records = 0;
    for (const auto& [name, file] : sample.files) {
        const ReadBack r = readBack(builtFilePath(zanpath, file));
        EXPECT_EQ(r.keyLength, file.keyLength) << name;
        // Comparing the whole maps finds missing and extra keys as well as differing images.
        EXPECT_EQ(r.records, file.records) << name;
        records += r.records.size();
    }
    // Guards the loop against passing on next to nothing, since empty files would also agree with
    // an empty description.
    EXPECT_GT(records, 130u);
    const std::string logic = "LOGON" + std::string(27, ' ') + "001" + "0001";
    EXPECT_EQ(readBack(zanpath + "/logic.zan").records.count(logic), 1u);
    // 8 characters, 24 blanks and the 4 characters of kind and number fill the 36 of the MSGF key.
    // The byte 06 in the expected record is the length of "MODE: ", its final blank included.
    const std::string literal = "@LITERAL" + std::string(24, ' ') + "E012";
    EXPECT_EQ(readBack(zanpath + "/msgf.zan").records.at(literal), literal + "\x06" "MODE: ");
    // The literals, the SYSTEM texts and CUSTEDIT's three messages.
    EXPECT_EQ(readBack(zanpath + "/msgf.zan").records.size(), 95u + 28u + 3u);
}

// Reads the built files with the kernel's own calls inside a session: open the file, set the key,
// read the record, then compare its fields. An ASSERT that fails in the lambda leaves the lambda
// only, and the check after runSession still runs.
TEST_F(SampleRepository, EveryRecordReadsBackFieldByFieldThroughTheFileLayer) {
    // The sample's terminal is the one of its TERMMAST "DEFAULT " record.
    const SessionEnd end = runSession("kalvo.virtualMachine.vm.public.terminal.type=VT220\n", [&] {
        ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
        // One file number for all: each open makes a new FCB for it.
        const int number = 5;
        for (const auto& [name, file] : sample.files) {
            // Skips files without records and the application's data files, which have no entry in
            // `values` because that map holds repository records.
            if (file.values.empty()) continue;
            const RepoFileRow* row = repoFileRow(name.c_str());
            ASSERT_NE(row, nullptr) << name;
            ASSERT_NE(alcfi(number, *row), nullptr) << name;
            FCB* fcb = FILGetpFCB(number);
            ASSERT_NE(fcb, nullptr);
            const std::vector<WriterField> fields = writerFields(*row);
            for (const auto& [key, record] : file.values) {
                // The key has to be set before the read, which takes it from the FCB. It is passed
                // at full width with its padding.
                repoSetKey(fcb, key.c_str(), row->keyLength);
                ASSERT_GT(dioRead(0), 0) << name << " " << key;
                // Goes through all fields of the file, not just those given, so that a field the
                // description leaves out is shown to read back as empty or 0.
                for (int n = 1; n <= int(fields.size()); ++n) {
                    const auto it = record.fields.find(n);
                    const std::string where = name + " " + key + " field " + std::to_string(n);
                    // A length of 0 marks a number field here; the other fields are read as text.
                    if (fields[size_t(n - 1)].length == 0) {
                        int value = 0;
                        const bool set = repoFieldNumber(fcb, n, &value);
                        // An unset number and a stored 0 count as the same. stoi takes the whole
                        // part, which matches the int that the file layer returns.
                        const int expected = it == record.fields.end() ? 0 : std::stoi(it->second.text);
                        EXPECT_EQ(set ? value : 0, expected) << where;
                    } else {
                        EXPECT_EQ(repoFieldText(fcb, n), it == record.fields.end() ? "" : it->second.text)
                            << where;
                    }
                }
            }
        }
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

// Messages of each kind, added to the sample, as the kernel's message lookup finds them: a
// kind A message by its name alone (a blank, then the name), the others by file, kind and number.
TEST_F(SampleRepository, MessagesOfEveryKindReadBackThroughTheMessageLookup) {
    // The longest name allowed: with the blank in front it fills the 36 characters of the MSGF key
    // and leaves no padding.
    const std::string longest(35, 'N');
    // `item` is the line added to the description, the rest is what the lookup is asked for and
    // must return. The number 7 on a kind A case shows that the number plays no part there, and
    // CUSTNOTFOUNDX that a name which begins with another one is kept apart. The last case adds
    // nothing and looks up a message the sample already has.
    const struct {
        std::string item;
        int number;
        std::string file;
        char kind;
        std::string text;
    } cases[] = {
        {"message A/CUSTNOTFOUND No such customer", 0, " CUSTNOTFOUND", 'A', "No such customer"},
        {"message A/" + longest + " The longest name", 7, " " + longest, 'A', "The longest name"},
        {"message A/CUSTNOTFOUNDX \"Another name \"", 0, " CUSTNOTFOUNDX", 'A', "Another name "},
        {"message CUSTEDIT/F/012 Balance over the limit", 12, "CUSTEDIT", 'F', "Balance over the limit"},
        {"message APPMSG/G/003 Done", 3, "APPMSG", 'G', "Done"},
        {"", 1, "SYSTEM", 'E', "Function %1 not found"},
    };
    std::string extra;
    // The empty item becomes an empty line, which the parser skips.
    for (const auto& c : cases) extra += c.item + "\n";
    sample = parsed(sampleText() + extra);
    std::string error;
    // SetUp has already built the plain sample in this directory, so the extended one must replace
    // it.
    ASSERT_EQ(buildRepository(sample, zanpath, true, &error), kBuildOk) << error;
    // A blank, 12 characters and 23 blanks make 36. The byte 10 in the expected record is
    // hexadecimal for the 16 characters of the text.
    const std::string kindA = readBack(zanpath + "/msgf.zan").records.at(" CUSTNOTFOUND" + std::string(23, ' '));
    EXPECT_EQ(kindA, " CUSTNOTFOUND" + std::string(23, ' ') + "\x10" "No such customer");
    const SessionEnd end = runSession("kalvo.virtualMachine.vm.public.terminal.type=VT220\n", [&] {
        ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.item);
            char buffer[251];
            const int length = ERRGetMessage(buffer, c.number, c.file.c_str(), c.kind, sizeof buffer);
            // The lookup ends every text with a blank.
            EXPECT_EQ(std::string(buffer, size_t(length)), c.text.back() == ' ' ? c.text : c.text + " ");
        }
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

}  // namespace
}  // namespace kalvo::test
