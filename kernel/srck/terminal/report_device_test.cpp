// The report device: its choice from the definition and @RPTOPT, the files it opens below the
// print directory, the spooler's arguments through a fake spooler, and the output options.
#include "kernel/srck/terminal/report_device.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "tests/support/lgcharness.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// Takes exactly the stored length, so a comparison also shows stray trailing bytes and does not
// depend on a terminating NUL.
std::string text(const ZMStr* s) { return std::string(zmlayout::strText(s), zmlayout::strLength(s)); }

// Runs each test on its own temporary root with its own configuration. The device record, the
// session state and the report handle outlive a single test, so SetUp empties the first two and
// TearDown closes a device still open.
class ReportDeviceTest : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("print").c_str(), 0700);
        mkdir(path("temp").c_str(), 0700);
        configure(path("print"));
        // Passing true empties the saved spooler settings instead of copying them into the record.
        // A test that needs a spooler must set them after SetUp and then reset with false.
        repDevReset(sessionReportDevice(), true);
        reportDeviceSession() = ReportDeviceSession{};
    }
    void TearDown() override {
        // An ASSERT that fails leaves its test early with the device still open. Closing comes
        // first here, while the configuration and the directories of the test still exist.
        if (repIsOpen()) syspcls(sessionReportDevice());
        releaseConfigManager();
        TempRootTest::TearDown();
    }
    // Can be called again in the middle of a test: the loaded configuration is released before the
    // new one is read. An empty printPath writes the key without a value, which makes files open
    // below the temporary directory.
    void configure(const std::string& printPath) {
        releaseConfigManager();
        const std::string file = makeFile("kalvohost.properties",
                                          "kalvo.virtualMachine.vm.public.printPath=" + printPath + "\n"
                                          "kalvo.virtualMachine.vm.public.tempDir=" + path("temp") + "\n");
        // A failed ASSERT returns from this helper only, so the calling test goes on and fails at
        // its next use of the configuration.
        ASSERT_EQ(loadConfig(file.c_str()), 1);
    }
    // Opens a device of `type` named `name`, writes "x" and closes it; the opened path.
    std::string openWrite(int type, const std::string& name) {
        ReportDevice& d = sessionReportDevice();
        repDevReset(d, true);
        d.crdvtyp = type;
        ZMStrAssignN(d.crdvnam.get(), name.data(), int(name.size()));
        // A failed open gives an empty path, which makes the caller's comparison with the expected
        // path fail. Nothing is written or closed in that case.
        if (syspopn(d) < 0) return "";
        static const uint8_t x = 'x';
        // The answer counts the bytes sent: one data byte and no line terminators, as the
        // blank-line count is 0.
        EXPECT_EQ(repWrite(d, &x, 1, 0), 1);
        syspcls(d);
        return d.openedPath;
    }
    lgctest::Harness harness;
};

// Sets up logical printer 3 as the default with a device type of its own, then runs setrdv on a
// fresh record for each row. A definition without a name takes the printer's type as well as its
// name, so '8' with an empty name ends as type 2.
TEST_F(ReportDeviceTest, TheDefinitionPicksALogicalPrinterOrTheNameAndSplitsItsOptions) {
    ReportDeviceSession& s = reportDeviceSession();
    s.defaultPrinter = 3;
    s.printers[3].type = 2;
    ZMStrAssignSz(s.printers[3].name.get(), "laser.txt");
    // emptyRow blanks the default printer's name. A GUI session then gets "LP3", built from the
    // printer's number, and a character session gets an empty name; both keep the printer's type
    // 2. A wanted type that differs from the given one shows a redirection: '1' with the name
    // "api" becomes 10, and ':' without a name goes to the printer.
    struct Case {
        bool gui;
        bool emptyRow;
        char type;
        std::string name;
        int wantType;
        std::string wantName, spool, nonSpool;
    } cases[] = {
        {false, false, '8', "", 2, "laser.txt", "", ""},
        {true, true, '8', "", 2, "LP3", "", ""},
        {false, true, '8', "", 2, "", "", ""},
        {false, false, '2', "out.txt:-o raw", 2, "out.txt", "-o raw", ""},
        {false, false, '1', "LASER1::OUTFMT=D", 1, "LASER1", "", "OUTFMT=D"},
        {false, false, '8', "r.csv:OUTFMT=D", 8, "r.csv", "", "OUTFMT=D"},
        {false, false, '4', "pr:x", 4, "pr:x", "", "x"},
        {false, false, '1', "api", 10, "api", "", ""},
        {false, false, ':', "", 2, "laser.txt", "", ""},
        {false, false, ':', "chan", 10, "chan", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " type " + c.type);
        (*threadContext().pGS).terminal.guiSession = c.gui;
        // The printer rows belong to the session and survive the loop, so the name is emptied for
        // every case and filled again only where the row wants one.
        zmlayout::strSetLength(s.printers[3].name.get(), 0);
        if (!c.emptyRow) ZMStrAssignSz(s.printers[3].name.get(), "laser.txt");
        ReportDevice d;
        ReportDefinition def;
        def.deviceType = c.type;
        def.deviceName = c.name;
        def.copies = 2;
        // The definition's 2 becomes 1 in the record, and the autosize letter "F" is stored in
        // lower case, as the checks below expect for every device type.
        def.cndopt = 2;
        def.autosize = "F";
        setrdv(d, def);
        EXPECT_EQ(d.crdvtyp, c.wantType);
        EXPECT_EQ(text(d.crdvnam.get()), c.wantName);
        EXPECT_EQ(text(d.SpoolOpts.get()), c.spool);
        EXPECT_EQ(text(d.nonSpoolOpts.get()), c.nonSpool);
        EXPECT_EQ(d.copy, 2);
        EXPECT_EQ(d.cndopt, 1);
        EXPECT_EQ(d.autosize, 'f');
    }
    (*threadContext().pGS).terminal.guiSession = false;
}

// Runs repSetDeviceFromLogic over the device types that treat the two extra texts differently. The
// session record is reset before every case, so what is checked comes from the call or from the
// value planted before it.
TEST_F(ReportDeviceTest, LogicSetsTheDeviceOfTheNextReport) {
    struct Case {
        std::string name;
        int option;
        // `before` is the output name the record holds when the call is made. With "old.xml"
        // planted, the "CRTV" row proves that the name is cleared and not merely left unset; the
        // "view" row shows another type 5 name being taken as the output name.
        const char *text3, *text4, *before;
        int type;
        std::string wantName, stylesheet, outputName, spool;
    } const cases[] = {
        {"report.txt", 8, nullptr, nullptr, "", 8, "report.txt", "", "", ""},
        {"out.xml", 13, "list.xsl", nullptr, "", 13, "out.xml", "list.xsl", "out.xml", ""},
        {"out.xml", 13, "list.xsl", "final.xml", "", 13, "out.xml", "list.xsl", "final.xml", ""},
        {"out.xml", 11, "list.xsl", "final.xml", "", 11, "out.xml", "list.xsl", "final.xml", ""},
        // A screen device named CRT keeps no output name, one left from before included.
        {"CRTV", 5, nullptr, nullptr, "old.xml", 5, "CRTV", "", "", ""},
        {"view", 5, nullptr, nullptr, "", 5, "view", "", "view", ""},
        {"spool1:-o2", 2, nullptr, nullptr, "", 2, "spool1", "", "", "-o2"},
        // A logical printer name picks the printer.
        {"LP3", 8, nullptr, nullptr, "", 2, "laser.txt", "", "", ""},
    };
    ReportDeviceSession& s = reportDeviceSession();
    s.printers[3].type = 2;
    ZMStrAssignSz(s.printers[3].name.get(), "laser.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.option));
        ReportDevice& d = sessionReportDevice();
        repDevReset(d, true);
        snprintf(d.xslOutputName, sizeof d.xslOutputName, "%s", c.before);
        repSetDeviceFromLogic(c.name.data(), int(c.name.size()), c.option, c.text3, c.text4);
        EXPECT_EQ(d.crdvtyp, c.type);
        EXPECT_EQ(text(d.crdvnam.get()), c.wantName);
        EXPECT_EQ(d.xslStylesheet, c.stylesheet);
        EXPECT_EQ(d.xslOutputName, c.outputName);
        EXPECT_EQ(text(d.SpoolOpts.get()), c.spool);
    }
}

// Runs repApplyOptions on both layouts. A comma among the first four characters selects the field
// list, so "10,API" is a list, while "8 REPORT  FORMA   003   Y" is read by columns: type in 1-2,
// name from 3, form from 11, copies in 19-21.
TEST_F(ReportDeviceTest, ReportOptionsFromTheirListOrFixedColumns) {
    struct Case {
        std::string options;
        int type;
        std::string name;
        int copy;
        int lines, chars;
        std::string nonSpool;
        bool bit235;
    } cases[] = {
        {"8,out.txt,,2", 8, "out.txt", 2, 0, 0, "", false},
        {"8,out.txt,,two", 8, "out.txt", 5, 0, 0, "", false},
        {"2,q.txt:-o raw  ,FORM,0", 2, "q.txt", 5, 0, 0, "", false},
        {"8,r.csv,,,N,N,N,Y,,,,,A,20,100,OUTFMT=D", 8, "r.csv", 5, 20, 100, "OUTFMT=D", true},
        {"10,API", 10, "API", 5, 0, 0, "", false},
        {"11", 5, "keep", 5, 0, 0, "", false},
        {"8 REPORT  FORMA   003   Y", 8, "REPORT", 3, 0, 0, "", true},
        {"  CRT", 5, "CRT", 5, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ReportDevice d;
        // The record starts with type 5, 5 copies and the name "keep", so a field that the options
        // do not change is visible. Copies given as "two" or "0" leave the 5, and the text "11"
        // leaves both type and name.
        d.crdvtyp = 5;
        d.copy = 5;
        ZMStrAssignSz(d.crdvnam.get(), "keep");
        uint8_t bits[kFnlSwitchBits / 8] = {};
        repApplyOptions(d, c.options.data(), int(c.options.size()), bits);
        EXPECT_EQ(d.crdvtyp, c.type);
        EXPECT_EQ(text(d.crdvnam.get()), c.name);
        EXPECT_EQ(d.copy, c.copy);
        EXPECT_EQ(d.nLinesPPage, c.lines);
        EXPECT_EQ(d.nCharsPerLine, c.chars);
        EXPECT_EQ(text(d.nonSpoolOpts.get()), c.nonSpool);
        // Bits count from the lowest of each byte: 235 / 8 is byte 29 and 235 % 8 is bit 3. The
        // "Y" that sets it is the eighth field of the list or column 25 of the fixed layout.
        EXPECT_EQ((bits[235 / 8] >> (235 % 8)) & 1, c.bit235 ? 1 : 0);
        EXPECT_TRUE(reportDeviceSession().reportOptionsGiven);
    }
}

TEST_F(ReportDeviceTest, FilesOpenBelowThePrintDirectoryWhole) {
    EXPECT_EQ(openWrite(8, "rep.txt"), path("print") + "/rep.txt");
    EXPECT_EQ(readFile(path("print/rep.txt")), "x");
    struct stat st{};
    ASSERT_EQ(stat(path("print/rep.txt").c_str(), &st), 0);
    // The mask drops the file type bits that stat returns together with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An absolute name takes no prefix; type 9 opens as given (here relative to nothing known,
    // so absolute too).
    EXPECT_EQ(openWrite(8, path("abs.txt")), path("abs.txt"));
    EXPECT_EQ(openWrite(9, path("nine.txt")), path("nine.txt"));
    EXPECT_EQ(readFile(path("nine.txt")), "x");
    // A long print directory: the prefixed path is opened whole.
    const std::string deep = path("print/" + std::string(60 - 1, 'd'));
    // Opening a device creates the file but no directories, so the long directory must exist
    // before it is configured.
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    configure(deep);
    const std::string opened = openWrite(8, "rep.txt");
    // A slash, 59 letters and "/rep.txt" make 68 characters before the print directory's own path
    // is added. The result is far longer than the 40 of the name buffer, so the full path has to
    // be kept in openedPath.
    EXPECT_GT(opened.size(), 70u);
    EXPECT_EQ(readFile(deep + "/rep.txt"), "x");
    // Without a print directory the temporary directory serves.
    configure("");
    EXPECT_EQ(openWrite(8, "t.txt"), path("temp") + "/t.txt");
}

// Fills the name, options and page length first, so that the zeros after the failed open show
// clearing and not just default values.
TEST_F(ReportDeviceTest, AMissingDirectoryFailsWithItsErrnoAndClearsTheRecord) {
    ReportDevice& d = sessionReportDevice();
    d.crdvtyp = 8;
    ZMStrAssignSz(d.crdvnam.get(), "nodir/rep.txt");
    ZMStrAssignSz(d.nonSpoolOpts.get(), "OUTFMT=D");
    d.nLinesPPage = 20;
    EXPECT_LT(syspopn(d), 0);
    EXPECT_EQ(d.sysError, ENOENT);
    EXPECT_EQ(zmlayout::strLength(d.crdvnam.get()), 0);
    EXPECT_EQ(zmlayout::strLength(d.nonSpoolOpts.get()), 0);
    EXPECT_EQ(d.nLinesPPage, 0);
    EXPECT_EQ(repIsOpen(), 0);
    static const uint8_t x = 'x';
    // With the report handle still at -1 the write is refused, although the record itself is
    // passed in.
    EXPECT_EQ(repWrite(d, &x, 1, 0), -1);
}

TEST_F(ReportDeviceTest, TheReportOpenReportsAFailureOnceWithTheErrno) {
    ReportDevice& d = sessionReportDevice();
    d.crdvtyp = 8;
    ZMStrAssignSz(d.crdvnam.get(), "nodir/rep.txt");
    ZMStrAssignSz(d.nonSpoolOpts.get(), "OUTFMT=D;");
    // Forgets any earlier error, so the 140 checked below must come from this open.
    ERRClearLastError();
    EXPECT_EQ(repDeviceOpen(d), 1);
    EXPECT_EQ(ERRLastError().number, 140);
    // ENOENT is 2, written with leading zeros to four digits.
    EXPECT_EQ(text(sysVarStr(SV_SYSERR)), "0002");
    // syspopn empties the name when it fails, so the report open must keep a copy from before the
    // open to be able to show it in the message.
    EXPECT_NE(std::string(ERRLastError().text).find("nodir/rep.txt"), std::string::npos) << ERRLastError().text;
    // The options asked for delimited output, but the failed open puts the mode back to plain.
    EXPECT_EQ(d.outputMode, 0);
    // An opened device parses its options.
    ZMStrAssignSz(d.crdvnam.get(), "r.csv");
    // The failed open emptied both the name and the options, so both are set again for the second
    // attempt.
    ZMStrAssignSz(d.nonSpoolOpts.get(), "OUTFMT=D;");
    ASSERT_EQ(repDeviceOpen(d), 0);
    EXPECT_EQ(d.outputMode, 1);
    EXPECT_EQ(d.delimiter[0], ';');
    syspcls(d);
}

// Tries a leading "..", an absolute name and a ".." in the middle of a path. Type 9 runs beside
// type 8 because it normally takes its name as given and must lose that freedom for a peer.
TEST_F(ReportDeviceTest, APeersOptionsNameOnlyFilesBelowThePrintDirectory) {
    for (const std::string& name : {std::string("../x"), std::string("/x"), std::string("a/../../x")}) {
        for (int type : {8, 9}) {
            SCOPED_TRACE(name + " type " + std::to_string(type));
            ReportDevice& d = sessionReportDevice();
            repDevReset(d, true);
            d.crdvtyp = type;
            // Set after the reset, which empties the record, and before the open, which builds the
            // path from it.
            d.peerOptions = true;
            ZMStrAssignSz(d.crdvnam.get(), name.c_str());
            EXPECT_LT(syspopn(d), 0);
            // The refusal comes from the check of the name, so the errno is EACCES whether or not
            // such a file exists.
            EXPECT_EQ(d.sysError, EACCES);
        }
    }
    ReportDevice& d = sessionReportDevice();
    repDevReset(d, true);
    d.crdvtyp = 9;
    d.peerOptions = true;
    ZMStrAssignSz(d.crdvnam.get(), "peer.txt");
    ASSERT_GE(syspopn(d), 0);
    syspcls(d);
    EXPECT_EQ(d.openedPath, path("print") + "/peer.txt");
}

// Two 60-column texts: `first` and `second` put at their columns over blanks.
std::string columns(std::initializer_list<std::pair<size_t, std::string>> pieces) {
    std::string line;
    for (const auto& [at, piece] : pieces) {
        // Columns count from 1, so a piece of 3 characters at column 50 needs a line of 50 - 1 + 3
        // = 52. The line only ever grows, and it ends with its last piece, leaving the parser to
        // read the remaining columns as blanks.
        if (line.size() < at - 1 + piece.size()) line.resize(at - 1 + piece.size(), ' ');
        line.replace(at - 1, piece.size(), piece);
    }
    return line;
}

TEST_F(ReportDeviceTest, TheDefinitionsDeviceSettingsByColumn) {
    // The last piece fills columns 58 to 60, so this text has exactly the 60 characters that are
    // still accepted. The numbers "  2" and " 20" also show that leading blanks are allowed.
    const std::string full1 = columns({{1, "8"}, {2, "custlist.csv:OUTFMT=D"}, {42, "A4"}, {50, "  2"},
                                       {53, "2"}, {54, "F"}, {55, "100"}, {58, " 20"}});
    const std::string full2 = columns({{1, "Y"}, {2, "D"}, {3, "3"}, {4, "UTF-8"}});
    ReportDefinitionSettings r;
    ASSERT_EQ(repParseDefinition(full1, full2, &r), 0);
    EXPECT_EQ(r.definition.deviceType, '8');
    EXPECT_EQ(r.definition.deviceName, "custlist.csv:OUTFMT=D");
    EXPECT_EQ(r.definition.form, "A4");
    EXPECT_EQ(r.definition.copies, 2);
    EXPECT_EQ(r.definition.cndopt, 2);
    EXPECT_EQ(r.definition.autosize, "F");
    EXPECT_EQ(r.definition.charsPerLine, 100);
    EXPECT_EQ(r.definition.linesPerPage, 20);
    EXPECT_TRUE(r.optionsFromRptopt);
    EXPECT_EQ(r.definition.xmlTextLetter, 'D');
    EXPECT_EQ(r.definition.xmlAttrDigit, '3');
    EXPECT_EQ(r.definition.xmlEncoding, "UTF-8");

    // Short and empty texts read as blanks: no type, the default printer, zeros.
    ReportDefinitionSettings empty;
    ASSERT_EQ(repParseDefinition("", "", &empty), 0);
    EXPECT_EQ(empty.definition.deviceType, 0);
    EXPECT_EQ(empty.definition.deviceName, "");
    EXPECT_EQ(empty.definition.copies, 0);
    EXPECT_FALSE(empty.optionsFromRptopt);
    ASSERT_EQ(repParseDefinition(":API", "", &empty), 0);
    EXPECT_EQ(empty.definition.deviceType, ':');

    // Each row breaks one rule. '0' and '>' are the direct neighbours of the allowed range '1' to
    // '=', "1 2" has a blank between digits, and 61 blanks fail by length alone.
    struct Bad {
        const char* why;
        std::string first, second;
    } bad[] = {
        {"type letter", "Xrep.txt", ""},
        {"type below 1", "0rep.txt", ""},
        {"type above =", ">rep.txt", ""},
        {"copies", columns({{1, "8"}, {50, "2x"}}), ""},
        {"copies with a blank inside", columns({{1, "8"}, {50, "1 2"}}), ""},
        {"cells", columns({{1, "8"}, {53, "Y"}}), ""},
        {"width", columns({{1, "8"}, {55, "-10"}}), ""},
        {"length", columns({{1, "8"}, {58, "1.5"}}), ""},
        {"first text too long", std::string(61, ' '), ""},
        {"second text too long", "8", std::string(61, 'Y')},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        // Starts from a copy of the good result, so an unchanged device name after the -1 shows
        // that a rejected text does not overwrite the caller's settings.
        ReportDefinitionSettings kept = r;
        EXPECT_EQ(repParseDefinition(b.first, b.second, &kept), -1);
        EXPECT_EQ(kept.definition.deviceName, r.definition.deviceName);
        EXPECT_EQ(repTakeDefinition(b.first, b.second), -1);
    }
}

// Follows the loader's order: repTakeDefinition keeps the parsed texts in the session,
// repLoadDefinition then sets the record from them, and only after that can the device be opened.
TEST_F(ReportDeviceTest, TheLoadedDefinitionSetsAndOpensTheDevice) {
    ASSERT_EQ(repTakeDefinition(columns({{1, "8"}, {2, "custlist.txt:OUTFMT=D"}, {55, "100"}, {58, "20"}}), "Y"), 0);
    repLoadDefinition();
    ReportDevice& d = sessionReportDevice();
    EXPECT_TRUE(reportDeviceSession().optionsFromRptopt);
    EXPECT_EQ(d.crdvtyp, 8);
    EXPECT_EQ(text(d.crdvnam.get()), "custlist.txt");
    EXPECT_EQ(text(d.nonSpoolOpts.get()), "OUTFMT=D");
    EXPECT_EQ(d.nCharsPerLine, 100);
    EXPECT_EQ(d.nLinesPPage, 20);
    ASSERT_GE(syspopn(d), 0);
    syspcls(d);
    EXPECT_EQ(d.openedPath, path("print") + "/custlist.txt");
    struct stat st;
    EXPECT_EQ(stat(d.openedPath.c_str(), &st), 0);

    // A function without settings: the default printer's row.
    reportDeviceSession().defaultPrinter = 2;
    reportDeviceSession().printers[2].type = 9;
    ZMStrAssignSz(reportDeviceSession().printers[2].name.get(), "lp2.txt");
    ASSERT_EQ(repTakeDefinition("", ""), 0);
    // The second load works on the record and session the first one left, so it must replace the
    // type and name and also take back the earlier "Y" for @RPTOPT.
    repLoadDefinition();
    EXPECT_FALSE(reportDeviceSession().optionsFromRptopt);
    EXPECT_EQ(d.crdvtyp, 9);
    EXPECT_EQ(text(d.crdvnam.get()), "lp2.txt");
}

// Follows the options from the system variable through repSetup to the open. The last row holds a
// ".." but is the session's own, so it opens: it leaves the print directory and comes straight
// back into it.
TEST_F(ReportDeviceTest, ReportOptionsThatAPeerAssignedStayBelowThePrintDirectory) {
    struct Case {
        std::string options;
        bool fromPeer;
        bool opens;
    } cases[] = {
        {"9,/x", true, false},
        {"8,../x", true, false},
        {"9,peer.txt", true, true},
        {"8,../print/own.txt", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + (c.fromPeer ? " from a peer" : ""));
        ReportDevice& d = sessionReportDevice();
        repDevReset(d, true);
        reportDeviceSession().reportOptionsGiven = false;
        // Without this flag repSetup would not apply the text at all, and the record would stay as
        // the reset left it.
        reportDeviceSession().optionsFromRptopt = true;
        reportDeviceSession().rptoptFromPeer = c.fromPeer;
        ZMStr* options = sysVarStr(SV_RPTOPT);
        ASSERT_NE(options, nullptr);
        ZMStrAssignN(options, c.options.data(), int(c.options.size()));
        repSetup();
        // The text and its peer mark are used up together. A mark left behind would put the peer's
        // limits on options the session assigns itself later.
        EXPECT_EQ(zmlayout::strLength(options), 0);
        EXPECT_FALSE(reportDeviceSession().rptoptFromPeer);
        EXPECT_EQ(d.peerOptions, c.fromPeer);
        EXPECT_EQ(syspopn(d) >= 0, c.opens);
        if (repIsOpen()) syspcls(d);
    }
}

TEST_F(ReportDeviceTest, TheSpoolerGetsItsArgumentsWordByWordAndItsStatusIsKept) {
    const std::string argvFile = path("argv.txt");
    // The fake spooler writes each argument followed by "|", which makes the borders between
    // arguments visible, and ends with 3, a status that cannot be mistaken for success or for a
    // failed start.
    const std::string spooler = makeFile("lpfake", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > " +
                                                       argvFile + "\nexit 3\n");
    chmod(spooler.c_str(), 0700);
    ReportDeviceSession& s = reportDeviceSession();
    ZMStrAssignSz(s.savedSpooler.get(), (spooler + " -q").c_str());
    ZMStrAssignSz(s.savedCopies.get(), "-n");
    ZMStrAssignSz(s.savedForm.get(), "-f");
    ReportDevice& d = sessionReportDevice();
    // Passing false copies the saved program and its copies and form options into the record; with
    // true they would be emptied and no spooler would be known.
    repDevReset(d, false);
    ReportDefinition def;
    def.deviceType = '2';
    // The name is cut at the first ":", leaving "out;rm -rf x.txt" as the file and "-o raw" as
    // spooler options. The semicolon and blanks in the file name would break the command if it
    // went through a shell or were split into words.
    def.deviceName = "out;rm -rf x.txt:-o raw";
    def.copies = 2;
    def.form = "A4";
    setrdv(d, def);
    ASSERT_GE(syspopn(d), 0);
    static const char line[] = "line\n";
    EXPECT_EQ(repWrite(d, reinterpret_cast<const uint8_t*>(line), 5, 0), 5);
    // The spooler runs inside the close, after the file's gathered writes have been sent, so its
    // status and the argument file can be checked right after this call.
    syspcls(d);
    EXPECT_EQ(s.repStatus, 3);
    const std::string file = path("print") + "/out;rm -rf x.txt";
    // The copies and form values are joined to their options as "-n2" and "-fA4", the words of "-o
    // raw" arrive separately, and the file is one last argument in spite of its blanks.
    EXPECT_EQ(readFile(argvFile), "-q|-n2|-fA4|-o|raw|" + file + "|");
    EXPECT_EQ(readFile(file), "line\n");
    // A spooler program that does not exist.
    EXPECT_EQ(repRunProgram({path("nothere"), "x"}), -1);
    // An empty argument vector has no program to start and gives the same -1.
    EXPECT_EQ(repRunProgram({}), -1);
}

// On Linux /dev/full opens normally but refuses every write for lack of space. The 3 bytes fit
// into the 64 KiB gathered, so their failure appears at the close; 70000 bytes exceed 65536, so
// the write itself must send some and fails.
TEST_F(ReportDeviceTest, AFileThatCannotBeWrittenFailsItsWriteOrItsClose) {
    ReportDevice& d = sessionReportDevice();
    d.crdvtyp = 9;
    ZMStrAssignSz(d.crdvnam.get(), "/dev/full");
    ASSERT_GE(syspopn(d), 0);
    static const uint8_t ab[] = {'a', 'b', '\n'};
    EXPECT_EQ(repWrite(d, ab, 3, 0), 3);  // gathered
    // Cleared so that the -1 below can only come from the close.
    reportDeviceSession().repStatus = 0;
    syspcls(d);
    EXPECT_EQ(reportDeviceSession().repStatus, -1);
    // The close leaves type and name in the record, so the same device opens again without setting
    // them.
    ASSERT_GE(syspopn(d), 0);
    const std::string big(70000, 'x');
    EXPECT_EQ(repWrite(d, reinterpret_cast<const uint8_t*>(big.data()), int(big.size()), 0), -1);
    syspcls(d);
}

TEST_F(ReportDeviceTest, TerminatorsAndLineFeedsByDeviceType) {
    ReportDevice& d = sessionReportDevice();
    d.crdvtyp = 8;
    ZMStrAssignSz(d.crdvnam.get(), "lf.txt");
    ASSERT_GE(syspopn(d), 0);
    static const uint8_t ab[] = {'a', 'b', '\n'};
    EXPECT_EQ(repFormFeed(d), 0);
    // Two line feeds for the blank lines and 3 data bytes make 5.
    EXPECT_EQ(repWrite(d, ab, 3, 2), 5);
    d.outputMode = 1;
    EXPECT_EQ(repWrite(d, ab, 3, 2), 3);  // delimited output: no line feeds
    EXPECT_EQ(repFormFeed(d), 0);         // nor form feeds
    syspcls(d);
    // The form feed comes first, then two line feeds with the plain line, then the delimited line
    // alone.
    EXPECT_EQ(readFile(path("print/lf.txt")), "\f\n\nab\nab\n");
    for (int type : {1, 3, 6, 7, 10}) {
        ReportDevice t;
        t.crdvtyp = type;
        // The result is ignored because some of these devices cannot be opened here; the line
        // terminator is set in either case.
        syspopn(t);
        EXPECT_EQ(t.lineTerminatorLength, 2) << type;
        // The handle belongs to the session and not to the local record, so an open device must be
        // closed before the next type is tried.
        if (repIsOpen()) syspcls(t);
    }
    ReportDevice twelve;
    twelve.crdvtyp = 12;
    EXPECT_EQ(syspopn(twelve), (*threadContext().pGS).terminal.terminalHandle);
    EXPECT_EQ(twelve.crdvtyp, 5);
    syspcls(twelve);
    (*threadContext().pGS).terminal.reportHandle = -1;
}

TEST_F(ReportDeviceTest, OutputFormatOptions) {
    // The keyword is matched in upper case and may follow other text, while the X letter may have
    // either case. A quoted delimiter is cut to 4 bytes, so "abcde" gives "abcd"; an empty one
    // gives the comma. A backslash before an unknown letter stays, so \q counts as two bytes.
    struct Case {
        std::string options;
        int mode;
        std::string delimiter;
    } cases[] = {
        {"OUTFMT=D", 1, ","},       {"OUTFMT=D ", 1, ","},        {"OUTFMT=D\"\\t\"", 1, "\t"},
        {"OUTFMT=D\"abcde\"", 1, "abcd"}, {"OUTFMT=D\"\"", 1, ","}, {"OUTFMT=D=';'", 1, ";"},
        {"OUTFMT=D;", 1, ";"},      {"outfmt=D", 0, ","},         {"OUTFMT=Q", 0, ","},
        {"OUTFMT=", 0, ","},        {"x OUTFMT=D\"\\\"\\\\\\q\"", 1, "\"\\\\q"},
        {"OUTFMT=xae", 2, ","},     {"OUTFMT=Xiszq", 2, ","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ReportDevice d;
        ZMStrAssignN(d.nonSpoolOpts.get(), c.options.data(), int(c.options.size()));
        parseOpt2(d);
        EXPECT_EQ(d.outputMode, c.mode);
        if (c.mode == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.delimiter), d.delimiterLength), c.delimiter);
        }
    }
    // One record is parsed twice on purpose: "a" from the first text must be off after the second,
    // so the option letters start afresh at each parse and do not add up.
    ReportDevice d;
    ZMStrAssignSz(d.nonSpoolOpts.get(), "OUTFMT=xae");
    parseOpt2(d);
    EXPECT_EQ(d.xml.genericNames, 1);
    EXPECT_EQ(d.xml.explicitOnly, 1);
    EXPECT_EQ(d.xml.indent, 1);
    ZMStrAssignSz(d.nonSpoolOpts.get(), "OUTFMT=XISZ");
    parseOpt2(d);
    EXPECT_EQ(d.xml.genericNames, 0);
    EXPECT_EQ(d.xml.indent, 0);
    EXPECT_EQ(d.xml.sourceAttr, 1);
    EXPECT_EQ(d.xml.noSeq, 1);

    // An entity counts only when complete: "&amp" without its semicolon needs escaping, while
    // "&amp; " inside other text does not.
    struct Escape {
        std::string text;
        int result;
    } escapes[] = {{"a &amp; b", 0}, {"a & b", 1}, {"&lt;&gt;&apos;&quot;", 0}, {"<", 1}, {"'", 1},
                   {"&amp", 1},      {"plain", 0}};
    for (const Escape& e : escapes) EXPECT_EQ(xmlNeedsEscape(e.text.data(), int(e.text.size())), e.result) << e.text;
}

}  // namespace
}  // namespace kalvo::test
