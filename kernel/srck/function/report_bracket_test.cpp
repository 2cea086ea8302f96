// The report's open and close over the real session report device: files below a temporary print
// directory, the XML document start and task element, the page sizes, a device kept open between
// reports, the failure's error 140, and the GUI report hints (a recording hint list).
#include "kernel/srck/function/report_bracket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/lgcharness.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// The hint callback in the neighbours table is a plain function with no context argument, so
// recordHint reaches the running test's list through this pointer. gui() aims it at the fixture's
// hints_, and TearDown puts the saved table back after its own close, while that list still
// exists.
thread_local std::vector<std::string>* tHints = nullptr;
bool guiOn() { return true; }
// Turns one hint into one comparable line: the hint number, then each argument after a blank,
// texts in quotes and numbers bare. Hint 22 with the texts LASER and A4 becomes "22 'LASER' 'A4'".
void recordHint(int hint, const GuiHintArg* args, int count) {
    std::string line = std::to_string(hint);
    // A text is taken by its given length, not up to a terminator; an argument without a text
    // pointer counts as a number.
    for (int i = 0; i < count; ++i)
        line += args[i].text ? " '" + std::string(args[i].text, size_t(args[i].length)) + "'"
                             : " " + std::to_string(args[i].number);
    if (tHints) tHints->push_back(line);
}

// Runs rptopen and rptclose against the real session device. That device, the load state and the
// test seams outlive a single test, so SetUp resets them and TearDown closes and frees what a test
// left behind.
class ReportBracket : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("print").c_str(), 0700);
        const std::string file =
            makeFile("kalvohost.properties", "kalvo.virtualMachine.vm.public.printPath=" + path("print") + "\n");
        // The configuration is dropped and loaded again so that the print path points below this
        // test's own temporary directory.
        releaseConfigManager();
        ASSERT_EQ(loadConfig(file.c_str()), 1);
        repDevReset(sessionReportDevice(), true);
        reportDeviceSession() = ReportDeviceSession{};
        procfunControl() = ProcfunControl{};
        ZMStrAssignSz(sysVarStr(SV_TASK), "");
        ZMStrAssignSz(sysVarStr(SV_LFUNCT), "");
        // Layout sizes of 0 keep one test's page length and width out of the next; the page size
        // test sets its own.
        loadState().pageLength = loadState().pageWidth = 0;
        saved_ = baseNeighbours();
    }
    void TearDown() override {
        // The close is forced because a test may leave switch bit 239 set, which would keep the
        // device open. It comes before the neighbours and the configuration go, as closing still
        // sends hints.
        if (rptOpenLevel() >= 0 || repIsOpen()) rptclose(1);
        setBaseNeighbours(saved_);
        repBufFree(sessionReportDevice());
        rptLineBufsFree();
        releaseConfigManager();
        TempRootTest::TearDown();
    }
    // The session's device as a definition would give it: type 8, the name, the output options.
    static void device(const std::string& name, const std::string& options = "", int lines = 0, int columns = 0) {
        ReportDevice& d = sessionReportDevice();
        repDevReset(d, true);
        d.crdvtyp = 8;
        ZMStrAssignSz(d.crdvnam.get(), name.c_str());
        ZMStrAssignSz(d.nonSpoolOpts.get(), options.c_str());
        d.nLinesPPage = int16_t(lines);
        d.nCharsPerLine = int16_t(columns);
    }
    // Starts from a copy of the saved table and replaces two entries, so the other neighbours stay
    // as they were.
    void gui() {
        BaseNeighbours t = saved_;
        t.guiModeOn = guiOn;
        t.guiHintList = recordHint;
        setBaseNeighbours(t);
        tHints = &hints_;
    }
    static void setBit(int n, bool on) { fnlSetBit(*currentFnl(), n, on); }
    // Writes straight to the device, past the page engine, so the files hold exactly these bytes
    // and no page layout.
    static void write(const std::string& text) {
        repWrite(sessionReportDevice(), reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0);
    }

    lgctest::Harness harness;
    BaseNeighbours saved_;
    std::vector<std::string> hints_;
};

TEST_F(ReportBracket, AnXmlReportInATaskOpensTheDocumentAndTheTaskElementAndClosesThem) {
    ZMStrAssignSz(sysVarStr(SV_TASK), "NIGHTLY");
    device("rep.xml", "OUTFMT=X");
    ASSERT_EQ(rptopen(), 0);
    // The harness runs at function level 0, so 0 means open here and -1 means closed.
    EXPECT_EQ(rptOpenLevel(), 0);
    EXPECT_TRUE(xmlReportActive());
    EXPECT_EQ(threadContext().logicPoint, 146);
    // Delimited and XML output print no record format and no standard heading.
    EXPECT_TRUE(fnlBit(*currentFnl(), SB_NO_RECORD_FORMAT));
    EXPECT_TRUE(fnlBit(*currentFnl(), SB_NO_STD_HEADING));
    // The function element is written between open and close, so it must come out nested inside
    // the task element that rptopen starts and rptclose ends.
    xmlWriteStartTag();
    xmlWriteEndTag();
    xmlWriteHeaderEnd();
    rptclose(0);
    EXPECT_EQ(rptOpenLevel(), -1);
    EXPECT_EQ(repIsOpen(), 0);
    EXPECT_EQ(threadContext().logicPoint, 147);
    // Switch bit 240 is not set, so the close also empties the device name.
    EXPECT_EQ(zmlayout::strLength(sessionReportDevice().crdvnam.get()), 0);
    EXPECT_EQ(readFile(path("print/rep.xml")),
              std::string("<?xml version=\"1.0\"?>\n<?kalvo version=\"") + kernelVersionText() +
                  "\"?>\n<task>\n    <function>\n    </function>\n</task>\n");
    // A separate XML parser confirms that the document is well formed; the option --noout keeps it
    // from printing the parsed tree.
    const ProgramResult lint = runProgram("/usr/bin/xmllint", {"--noout", path("print/rep.xml")});
    EXPECT_EQ(lint.status, 0) << lint.err;
}

TEST_F(ReportBracket, OutsideATaskTheDocumentHasNoTaskElementAndDelimitedOutputBuffersItsLastRecord) {
    device("rep.xml", "OUTFMT=X");
    ASSERT_EQ(rptopen(), 0);
    rptclose(0);
    EXPECT_EQ(readFile(path("print/rep.xml")).find("<task"), std::string::npos);

    // The character after D is the field separator, which is why the fields a and b arrive as
    // "a;b".
    device("rep.csv", "OUTFMT=D;");
    ASSERT_EQ(rptopen(), 0);
    ASSERT_NE(sessionReportDevice().outputBuffer, nullptr);
    repDelimField(reinterpret_cast<const uint8_t*>("a"), 1, 0);
    repDelimField(reinterpret_cast<const uint8_t*>("b"), 1, 0);
    repFlush();  // the record goes out at the flush before the close
    rptclose(0);
    EXPECT_EQ(readFile(path("print/rep.csv")), "a;b\n");
}

TEST_F(ReportBracket, PageSizesTheDeviceLeavesAtZeroComeFromTheLayoutAndTheDevicesWin) {
    loadState().pageLength = 30;
    loadState().pageWidth = 60;
    device("plain.txt");
    ASSERT_EQ(rptopen(), 0);
    // The device was given 0 lines and 0 columns, so both values must have been filled in by
    // rptopen from the function's layout.
    EXPECT_EQ(sessionReportDevice().nLinesPPage, rptGatherLayout().pageLength);
    EXPECT_EQ(sessionReportDevice().nCharsPerLine, rptGatherLayout().pageWidth);
    rptclose(0);

    // The load state still holds 30 and 60, so reading 20 and 100 back shows that sizes set on the
    // device win over it.
    device("plain.txt", "", 20, 100);
    ASSERT_EQ(rptopen(), 0);
    const RptLayout layout = rptGatherLayout();
    EXPECT_EQ(layout.pageLength, 20);
    EXPECT_EQ(layout.pageWidth, 100);
    write("line\n");
    rptclose(0);
    EXPECT_EQ(readFile(path("print/plain.txt")), "line\n");
}

TEST_F(ReportBracket, ADeviceThatDoesNotOpenReportsError140OnceAndLeavesNoReportOpen) {
    // The directory "missing" is not created below the print path, so the file cannot be opened.
    device("missing/rep.txt");
    ERRClearLastError();
    EXPECT_EQ(rptopen(), 1);
    EXPECT_EQ(ERRLastError().number, 140);
    EXPECT_EQ(std::string(zmlayout::strText(sysVarStr(SV_SYSERR)), 4), "0002");
    EXPECT_EQ(rptOpenLevel(), -1);
    EXPECT_EQ(repIsOpen(), 0);
    EXPECT_FALSE(xmlReportActive());
    rptclose(1);  // nothing to close
    EXPECT_EQ(repIsOpen(), 0);
}

TEST_F(ReportBracket, ADeviceKeptOpenIsTakenOverByTheNextReportUntilAForcedClose) {
    gui();
    device("kept.txt");
    setBit(SB_DEVICE_KEPT_OPEN, true);
    ASSERT_EQ(rptopen(), 0);
    write("one\n");
    rptclose(0);
    EXPECT_EQ(repIsOpen(), 1);
    // The handle is remembered to show that the second rptopen goes on with the same open file; a
    // harness without pGS skips that comparison.
    const int handle = threadContext().pGS ? threadContext().pGS->terminal.reportHandle : -1;
    // Emptied so that the comparison below sees just the hints of the second open.
    hints_.clear();
    ASSERT_EQ(rptopen(), 0);
    EXPECT_EQ(hints_, (std::vector<std::string>{std::to_string(GH_REP_RESUME)}));
    if (threadContext().pGS) {
        EXPECT_EQ(threadContext().pGS->terminal.reportHandle, handle);
    }
    write("two\n");
    // Switch bit 239 is still set, so only a forced close ends the report. Both lines in one file
    // then show that it was not started afresh in between.
    rptclose(1);
    EXPECT_EQ(repIsOpen(), 0);
    EXPECT_EQ(readFile(path("print/kept.txt")), "one\ntwo\n");

    // Without the bit a second open closes the first device before it opens the new one.
    setBit(SB_DEVICE_KEPT_OPEN, false);
    device("first.txt");
    ASSERT_EQ(rptopen(), 0);
    write("1\n");
    // The new description is set while first.txt is still open; closing that file is left to the
    // following rptopen.
    device("second.txt");
    ASSERT_EQ(rptopen(), 0);
    write("2\n");
    rptclose(0);
    EXPECT_EQ(readFile(path("print/first.txt")), "1\n");
    EXPECT_EQ(readFile(path("print/second.txt")), "2\n");
}

// By the order described for rptopen and rptclose, 22 is GH_REP_PRINTER, 23 is GH_REP_END and 25
// is GH_REP_SUSPEND. A file of type 8 gets no hint at the open and just the suspend at the close.
TEST_F(ReportBracket, AGuiClientHearsWhereTheReportGoesByTheDeviceType) {
    gui();
    struct Case {
        int type;
        std::string name, form;
        std::vector<std::string> open, close;
    } cases[] = {
        {5, "CRT", "", {"23"}, {"25", "23"}},
        {4, "LASER", "A4", {"22 'LASER' 'A4'"}, {"25", "23"}},
        {8, "file.txt", "", {}, {"25"}},
    };
    for (const Case& c : cases) {
        ReportDevice& d = sessionReportDevice();
        repDevReset(d, true);
        d.crdvtyp = c.type;
        ZMStrAssignSz(d.crdvnam.get(), c.name.c_str());
        ZMStrAssignSz(d.frmid.get(), c.form.c_str());
        if (threadContext().pGS) threadContext().pGS->terminal.guiSession = true;
        hints_.clear();
        ASSERT_EQ(rptopen(), 0) << c.type;
        EXPECT_EQ(hints_, c.open) << c.type;
        hints_.clear();
        rptclose(1);
        EXPECT_EQ(hints_, c.close) << c.type;
        if (threadContext().pGS) threadContext().pGS->terminal.guiSession = false;
    }
}

TEST_F(ReportBracket, TestsMayHaveTheOpenRecordedWithTheResultTheyChoose) {
    procfunControl().recordedReportOpen = true;
    // A value that a real open does not answer, so the result can only come from the seam.
    procfunControl().rptopenResult = -1;
    device("never.txt");
    EXPECT_EQ(rptopen(), -1);
    procfunControl().rptopenResult = 0;
    EXPECT_EQ(rptopen(), 0);
    // A recorded open that answers 0 still counts as an open report, so the level is set and
    // rptclose has to take it back.
    EXPECT_EQ(rptOpenLevel(), 0);
    rptclose(0);
    EXPECT_EQ(rptOpenLevel(), -1);
    struct stat st;
    // stat must fail: the recorded open created no file.
    EXPECT_NE(stat(path("print/never.txt").c_str(), &st), 0);
}

}  // namespace
}  // namespace kalvo::test
