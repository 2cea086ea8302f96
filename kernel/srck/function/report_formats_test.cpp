// The page engine over formats loaded through gtspec in a session: 'H' chains from the genfile
// fixture writer, the layout gathered from the loader's state, pages written to real files and
// compared with golden texts written by hand.
#include "kernel/srck/function/report_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/fnspec_test_fixtures.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/report_devices.h"

namespace kalvo::test {
namespace {

using fixtures::kSystemElements;

// The function's literal table in its stream form: an offset per text, then the texts behind a
// 16-bit length. Handle k is the k-th text.
std::string literalTable(const std::vector<std::string>& texts) {
    std::string offsets, bodies;
    const uint32_t base = uint32_t(4 * texts.size());
    for (const std::string& t : texts) {
        const uint32_t at = base + uint32_t(bodies.size());
        for (int shift = 24; shift >= 0; shift -= 8) offsets.push_back(char(at >> shift));
        bodies.push_back(char(t.size() >> 8));
        bodies.push_back(char(t.size()));
        bodies += t;
    }
    return offsets + bodies;
}

GenReportItem literal(uint8_t column, int handle, const std::string& text) {
    GenReportItem item;
    item.kind = column;
    item.textLength = uint8_t(text.size());
    item.handle = handle;
    return item;
}

GenReportLine line(std::vector<GenReportItem> items, uint8_t lineByte = 1) {
    GenReportLine l;
    l.lineByte = lineByte;
    l.items = std::move(items);
    return l;
}

// A report of kind "D": format 1 ("P") two heading lines, format 2 ("F") a footing line with the
// customer name field (own element 1, "SMITH", print length 5), format 3 an LS heading that the
// first format option byte names.
GenFunction customerReport() {
    GenFunction f;
    f.name = "CUSTLIST";
    f.revision = 6;
    f.extendedFormat = true;
    f.nonScreen = true;
    f.nfmt = 3;
    f.formatBytes = "PFH";
    f.fmtOptions[0] = 3;
    f.fmtsiz = 200;
    f.descriptors = {0x000A};
    f.initials = {{kSystemElements + 1, "SMITH"}};
    f.stringTableObject = literalTable({"CUSTOMER LIST", "NAME", "CITY", "TOTAL", "BY CITY"});
    GenReportFormat heading, footing, ls;
    heading.lines = {line({literal(1, 1, "CUSTOMER LIST")}), line({literal(1, 2, "NAME"), literal(12, 3, "CITY")})};
    GenReportItem name;
    name.kind = 10;
    name.field = true;
    name.element.position = kSystemElements + 1;
    name.byte = 5;
    footing.header[0] = 0;
    footing.lines = {line({literal(1, 4, "TOTAL"), name})};
    ls.lines = {line({literal(1, 5, "BY CITY")})};
    f.reportFormats = {heading, footing, ls};
    return f;
}

std::string heading(int page) {
    std::string n = std::to_string(page);
    return "001  CUSTLIST 02/03/26 09:05  PAGE " + n + std::string(5 - n.size(), ' ') + "\n";
}
std::string body(const std::string& text) { return text + std::string(40 - text.size(), ' ') + "\n"; }
void print(const std::string& text) {
    rptPrint(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, -1, 1, 0, 0);
    rptNewLine();
}

class ReportFormats : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"CUSTLIST", {}}});
        writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {});
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {});
    }

    // Loads `fn` as a function of kind "D" with the page settings function loading keeps, then
    // runs `body` with the report's clock, company and page number set.
    void withLoaded(const GenFunction& fn, const std::function<void()>& body, bool extended = true) {
        const SessionEnd end = inSession(
            [&] {
                ASSERT_EQ(writeGenfile(fn), 0);
                FnSpec& s = fnspec();
                s.rev_no = fn.revision;
                s.nonScreen = true;
                s.extFormat = extended;
                rstwrk();
                setErrorFlag(false);
                gtspec(0);
                ASSERT_FALSE(fnspecLoadFailed());
                LoadState& ls = loadState();
                ls.pageWidth = 40;
                ls.pageLength = 10;
                ls.topOfForm = false;
                fnl& f = threadContext().pGS->fnl;
                ZMStrBuffer<8> name;
                ZMStrAssignSz(name.get(), "CUSTLIST");
                ZMStr* const ownName = f.fnname;
                f.fnname = name.get();
                sessionSeams().now = reportClock;
                ZMStrAssignSz(sysVarStr(SV_COMP), "001");
                itoN(0, sysVarNum(SV_DTFMT));
                itoN(0, sysVarNum(SV_PAGE));
                body();
                sessionSeams().now = nullptr;
                f.fnname = ownName;
            },
            fn.name);
        EXPECT_FALSE(end.jump.has_value()) << end.trace;
    }
};

TEST_F(ReportFormats, TheLayoutOfALoadedReportAndItsPages) {
    withLoaded(customerReport(), [&] {
        const RptLayout layout = rptGatherLayout();
        EXPECT_EQ(layout.pageWidth, 40);
        EXPECT_EQ(layout.pageLength, 10);
        EXPECT_EQ(layout.flags, 0);
        ASSERT_TRUE(layout.heading);
        ASSERT_TRUE(layout.footing);
        EXPECT_TRUE(layout.heading.header);
        EXPECT_EQ(rptFormatHeader(layout.heading).number, 1);
        EXPECT_EQ(rptFormatHeader(layout.footing).number, 2);
        EXPECT_EQ(rptFormatLines(layout.footing), 1);
        EXPECT_EQ(layout.sections[0].record, rptFormatOf(3).record) << "the first option byte names format 3";
        EXPECT_FALSE(layout.sections[1]);

        FileDevice file(path("report.txt"));
        lgcClearSeamCalls();
        ASSERT_EQ(rptbegin(&layout, &sessionReportDevice(), 0, LevelJump::kFunctionExit), 0);
        for (int n = 1; n <= 12; ++n) print("L" + std::to_string(n));
        EXPECT_EQ(rptend(), 0);
        // Ten lines a page: the standard heading, the two heading lines, five body lines, a free
        // line and the footing with the customer's name at column 10.
        const std::string top = body("CUSTOMER LIST") + body("NAME       CITY");
        const std::string foot = body("TOTAL    SMITH");
        std::string expected;
        for (int page = 1, n = 1; page <= 3; ++page) {
            expected += "\f" + heading(page) + top;
            for (int k = 0; k < 5 && n <= 12; ++k) expected += body("L" + std::to_string(n++));
            if (page == 3) expected += "\n\n\n";
            expected += "\n" + foot;
        }
        EXPECT_EQ(file.contents(), expected);
        int events = 0;
        for (const std::string& call : lgcSeamCalls()) events += call == "memStatEvent 6 0";
        EXPECT_EQ(events, 3 * 2) << "each heading and footing printed records the event";
        // The current field's own spec is back.
        EXPECT_EQ(threadContext().pGS->fnl.fldspec, nullptr);
    });
}

// A report of kind "R" has no page settings and no format headers: formats 1 and 2 are its
// heading and footing, their lines counted from their field lists.
TEST_F(ReportFormats, AReportOfKindRTakesFormatsOneAndTwo) {
    GenFunction fn = customerReport();
    fn.extendedFormat = false;
    fn.fmtOptions[0] = 0;
    withLoaded(
        fn,
        [&] {
            const RptLayout layout = rptGatherLayout();
            EXPECT_EQ(layout.pageWidth, 132);
            EXPECT_EQ(layout.pageLength, 56);
            EXPECT_EQ(layout.heading.record, rptFormatOf(1).record);
            EXPECT_EQ(layout.footing.record, rptFormatOf(2).record);
            EXPECT_FALSE(layout.heading.header);
            EXPECT_EQ(rptFormatLines(layout.heading), 2);
            EXPECT_EQ(rptFormatLines(layout.footing), 1);
            EXPECT_FALSE(layout.sections[0]);
            EXPECT_EQ(rptFormatHeader(layout.heading).number, 0);
        },
        false);
}

// The first report loaded is the report's top function; ending another level keeps it, ending
// its own level (or the session's level 0) forgets it.
TEST_F(ReportFormats, TheLoadedReportIsTheTopFunctionUntilItsLevelEnds) {
    withLoaded(customerReport(), [&] {
        ASSERT_TRUE(specIsReportTop());
        EXPECT_TRUE(repIsTopFunction());
        fnl& f = threadContext().pGS->fnl;
        char* const own = f.datap;
        f.datap = own + 8;  // another level's data area
        EXPECT_FALSE(specIsReportTop());
        repClearTopFunction(2);
        f.datap = own;
        EXPECT_TRUE(specIsReportTop()) << "another level's end keeps it";
        repClearTopFunction(1);
        EXPECT_FALSE(specIsReportTop());
        EXPECT_FALSE(repIsTopFunction());
    });
}

// The LS heading registered for every page top prints from the next page on until it ends.
TEST_F(ReportFormats, ALoadedLsHeadingRegisteredWithModeOne) {
    GenFunction fn = customerReport();
    fn.reportFormats[0].lines.clear();  // a heading without lines
    fn.reportFormats[1].lines.clear();  // and a footing without lines
    withLoaded(fn, [&] {
        const RptLayout layout = rptGatherLayout();
        FileDevice file(path("report.txt"));
        ASSERT_EQ(rptbegin(&layout, &sessionReportDevice(), 0, LevelJump::kFunctionExit), 0);
        const RptFormatRef ls = rptFormatOf(3);
        ASSERT_TRUE(rptRegister(ls, 1, 0, 1, 11));
        for (int n = 1; n <= 10; ++n) print("L" + std::to_string(n));
        rptUnregister(ls.record);
        for (int n = 11; n <= 20; ++n) print("L" + std::to_string(n));
        EXPECT_EQ(rptend(), 0);
        // Without footing lines the body has lines 2 to 9 of the first page, 3 to 9 below the LS
        // heading.
        std::string expected = "\f" + heading(1);
        int n = 1;
        for (; n <= 8; ++n) expected += body("L" + std::to_string(n));
        expected += "\f" + heading(2) + body("BY CITY");
        for (; n <= 15; ++n) expected += body("L" + std::to_string(n));
        expected += "\f" + heading(3);
        for (; n <= 20; ++n) expected += body("L" + std::to_string(n));
        EXPECT_EQ(file.contents(), expected);
    });
}

// ---- a called function under the top function's pages -------------------------------------------

// What the called function of the test below saw and did.
struct CalleeRun {
    bool ran = false;
    bool top = true;                       // repIsTopFunction while it ran
    const unsigned char* ownArea = nullptr;  // its own report format area
    const unsigned char* ownLogic = nullptr; // and logic block
    std::string ownHeading;                // its own format 1's first literal
};
thread_local CalleeRun* tCallee = nullptr;

void loadCallee() {
    FnSpec& s = fnspec();
    s.rev_no = 6;
    s.nonScreen = true;
    s.extFormat = true;
    gtspec(1);
}

// The called function: lines L1 to L7 on pages of eight lines, then the print line's end.
int runCallee() {
    tCallee->ran = true;
    tCallee->top = repIsTopFunction();
    tCallee->ownArea = fnspec().fmtarea;
    tCallee->ownLogic = fnspec().lgcblk;
    if (const RptFormatRef own = rptFormatOf(1)) {
        // Behind the 12-byte header: the line byte, column, length and the literal.
        const unsigned char* item = own.record + 12 + 1;
        tCallee->ownHeading.assign(reinterpret_cast<const char*>(item + 2), item[1]);
    }
    for (int i = 1; i <= 7; ++i) {
        repSkipLines(repAdvance(1));
        const std::string text = "L" + std::to_string(i);
        repPutTextAt(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, 1, int(text.size()));
    }
    repPutLine();
    return 0;
}

// A report function calls another report function that prints lines: the page breaks print the
// caller's heading and footing (the report's top function), the footing's field from the
// caller's data, not the callee's own formats and values. The callee's format area (larger than
// the caller's could hold) and logic block are its own; after the call the caller's are its own
// again.
TEST_F(ReportFormats, ACalledFunctionPrintsOnThePagesOfTheTopFunction) {
    auto definition = [](const std::string& name) {
        return RepoRecord{name, {{15, repoText("06")}, {1, repoText("D")}}};
    };
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {definition("CUSTLIST"), definition("CUSTPART")});
    GenFunction callee = customerReport();
    callee.name = "CUSTPART";
    callee.fmtsiz = 3000;
    callee.initials = {{kSystemElements + 1, "JONES"}};
    callee.stringTableObject = literalTable({"PART LIST", "ITEM", "QTY", "SUM", "BY ITEM"});
    CalleeRun run;
    withLoaded(customerReport(), [&] {
        ASSERT_EQ(writeGenfile(callee), 0);
        const RptFormatRef ownHeading = rptFormatOf(1), ownFooting = rptFormatOf(2);
        ASSERT_TRUE(ownHeading);
        const unsigned char* const area = fnspec().fmtarea;
        const unsigned char* const logic = fnspec().lgcblk;
        const std::vector<int32_t> offsets = formatState().offsets;
        ZMStrAssignSz(sysVarStr(SV_LFUNCT), "CUSTLIST");
        repDevReset(sessionReportDevice(), true);
        sessionReportDevice().nLinesPPage = 8;
        sessionReportDevice().nCharsPerLine = 40;
        repPrintReset();
        tCallee = &run;
        const FnLoader savedLoader = fnLoader();
        fnLoader() = FnLoader{};
        fnLoader().gtspecProf = loadCallee;
        setFnExecHook(runCallee);
        {
            FileDevice file(path("called.txt"));
            ZMStrBuffer<32> name;
            ZMStrAssignSz(name.get(), "CUSTPART");
            EXPECT_EQ(fnexecute(name.get(), 0, 0), 0);
            // Standard heading, the two heading lines and five body lines a page; the footing
            // stands on the line below the page's last, the free line before the next page.
            const std::string expected = "\f" + std::string("001  CUSTLIST 02/03/26 09:05  PAGE 1\n") +
                                         "CUSTOMER LIST\nNAME       CITY\nL1\nL2\nL3\nL4\nL5\n\nTOTAL    SMITH\n" +
                                         "\f001  CUSTLIST 02/03/26 09:05  PAGE 2\n" +
                                         "CUSTOMER LIST\nNAME       CITY\nL6\nL7\n";
            EXPECT_EQ(file.contents(), expected);
        }
        setFnExecHook(nullptr);
        fnLoader() = savedLoader;
        tCallee = nullptr;
        ASSERT_TRUE(run.ran) << "the callee's load failed";
        EXPECT_FALSE(run.top);
        EXPECT_EQ(run.ownHeading, "PART LIST") << "the callee loaded formats of its own";
        EXPECT_NE(run.ownArea, area);
        EXPECT_NE(run.ownLogic, logic);
        // The caller's specification, logic and formats are its own again.
        EXPECT_EQ(fnspec().fmtarea, area);
        EXPECT_EQ(fnspec().lgcblk, logic);
        EXPECT_EQ(threadContext().pGS->fnl.lgcbeg, logic);
        EXPECT_EQ(formatState().offsets, offsets);
        EXPECT_EQ(rptFormatOf(1).record, ownHeading.record);
        EXPECT_EQ(rptFormatOf(2).record, ownFooting.record);
        EXPECT_TRUE(repIsTopFunction());
        rptLineBufsFree();
    });
}

}  // namespace
}  // namespace kalvo::test
