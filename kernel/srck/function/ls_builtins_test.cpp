// LSCALL's call type, PAGESIZE and VERT-TOT run as assembled logic on a harness level over LSs
// laid into the spec, through the screen levels', the paging area's and the control breaks' own
// routines.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/switchbits.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/logic/lgc_run_test_util.h"
#include "kernel/srck/values/session_seams.h"

namespace kalvo::test {
namespace {

thread_local std::vector<std::string> tCalls;

class LsBuiltinsTest : public lgctest::BlockTest {
protected:
    void TearDown() override {
        lgcBuiltinLinks() = lgcDefaultBuiltinLinks();
        cycleBreakLevel() = 0;
        h.reset();
    }
    ScreenSpec spec{3, 8};
};

TEST_F(LsBuiltinsTest, LscallTellsAnEmbeddedNextLsByTheCurrentLsFields) {
    lgcBuiltinLinks().lscall = [](int ls, int type) {
        tCalls.push_back(std::to_string(ls) + " " + std::to_string(type));
    };
    // LS 1: fields 1-3, field 2 starts LS 2; LS 2: fields 4-6, field 5 names LS 3 without the
    // embedded flag; LS 3: fields 7-8.
    spec.fields(1, 1, 3);
    spec.fields(2, 4, 6);
    spec.fields(3, 7, 8);
    ScreenSpec::setFieldBit(spec.field(2), SB_FIELD_EMBEDS_LS);
    spec.field(2).calledLs = 2;
    spec.field(5).calledLs = 3;
    struct Case {
        int current, ls;
        const char* call;
    } const cases[] = {
        {1, 2, "2 2"},  // the next LS, listed as embedded
        {1, 3, "3 1"},  // not the next LS
        {2, 3, "3 1"},  // the next LS, named by a field that embeds nothing
        {3, 4, "4 1"},  // outside the function
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " -> " + std::to_string(c.ls));
        tCalls.clear();
        setup = [this, c] {
            h->lsl()->curls = int16_t(c.current);
            h->setNum("LS", std::to_string(c.ls));
        };
        run(".var LS num 4\n", "  proc LSCALL, LS");
        EXPECT_EQ(tCalls, std::vector<std::string>{c.call});
    }
}

// LS 2 is a paging LS whose area starts at row 2 and column 4 and runs to row 12 and the screen's
// right edge, three rows per record expanded, two contracted, on a screen of 24 rows and 80 columns.
class PagesizeTest : public LsBuiltinsTest {
protected:
    void runOn(const std::string& body, int current = 0) {
        setup = [this, current] {
            threadContext().pGS->term.rows = 24;
            threadContext().pGS->term.columns = 80;
            Lscb& p = spec.ls(2);
            p.flags[0] |= 0x40;
            p.layout[0] = 4;
            p.layout[1] = 6;
            p.layout[kPagFirstRow] = 2;
            p.layout[kPagLastRow] = 12;
            p.layout[kPagRowsExpanded] = 3;
            p.layout[kPagRowsContracted] = 2;
            p.layout[kPagFirstColumn] = 4;
            p.layout[kPagLastColumn] = 0;
            if (current) {
                h->lsl()->curls = int16_t(current);
                h->lsl()->pagexp = 1;
                fnlSetBit(h->level(), SB_EXPANDED, true);
            }
            h->setNum("R", "-1");
            h->setNum("C", "-1");
        };
        run(".var LS num 4\n.var R num 4\n.var C num 4\n.lit TWO num 2 2\n.lit ONE num 2 1\n"
            ".lit ZERO num 2 0\n.lit N5 num 2 5\n.lit N30 num 3 30\n.lit N50 num 3 50\n.lit N200 num 3 200\n",
            body + "\n  proc PAGESIZE, TWO, R, C");
    }
};

TEST_F(PagesizeTest, TheAreaTakesTheRowsAndColumnsInsideTheScreen) {
    struct Case {
        const char* call;
        const char *rows, *columns;
        int rowsExpanded, rowsContracted;
    } const cases[] = {
        // As it is: rows 2 to 12, columns 4 to 80.
        {"", "10", "76", 3, 2},
        // Five rows, the columns kept.
        {"  proc PAGESIZE, TWO, N5, ZERO", "5", "76", 3, 2},
        // Two rows narrow the rows per record; 30 columns.
        {"  proc PAGESIZE, TWO, TWO, N30", "2", "30", 2, 2},
        {"  proc PAGESIZE, TWO, ONE, ZERO", "1", "76", 1, 1},
        // No further than the screen's last row and column.
        {"  proc PAGESIZE, TWO, N50, N200", "22", "76", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        runOn(c.call);
        EXPECT_EQ(h->numText("R"), c.rows);
        EXPECT_EQ(h->numText("C"), c.columns);
        EXPECT_EQ(spec.ls(2).layout[kPagRowsExpanded], c.rowsExpanded);
        EXPECT_EQ(spec.ls(2).layout[kPagRowsContracted], c.rowsContracted);
    }
}

TEST_F(PagesizeTest, AnLsWithoutAPagingAreaIsLeftAlone) {
    // Sizing LS 1 changes nothing of LS 2's area, which the block asks for last.
    runOn("  proc PAGESIZE, ONE, N5, N5");
    EXPECT_EQ(h->numText("R"), "10");
    EXPECT_EQ(h->numText("C"), "76");
    // Asking LS 1 (no paging area) or LS 9 (outside the function) gives nothing back.
    for (const char* ls : {"ONE", "N9"}) {
        SCOPED_TRACE(ls);
        setup = [this] {
            h->setNum("R", "-1");
            h->setNum("C", "-1");
        };
        run(".var R num 4\n.var C num 4\n.lit ONE num 2 1\n.lit N9 num 2 9\n",
            std::string("  proc PAGESIZE, ") + ls + ", R, C");
        EXPECT_EQ(h->numText("R"), "-1");
        EXPECT_EQ(h->numText("C"), "-1");
    }
}

TEST_F(PagesizeTest, TheRunningLsLaysItsPageOutAgain) {
    runOn("  proc PAGESIZE, TWO, TWO, N30", 2);
    EXPECT_EQ(h->lsl()->recrows, 2);
    EXPECT_EQ(h->lsl()->recdown, 1);
    EXPECT_EQ(h->lsl()->recwidth, 80);  // the record column step is the screen's width
}

// LS 1 has two control-break levels and one total field (field 2, variable AMT) whose totals
// table entry names the accumulators L1 and L2 and the grand total G.
class VertTotTest : public LsBuiltinsTest {
protected:
    void runOn(bool breakRunning, int level, bool withTable, const char* variable) {
        setup = [=, this] {
            fnl& f = h->level();
            spec.fields(1, 1, 2);
            spec.field(2).flags[0] |= 0x08;
            spec.field(2).pos[0] = slotWord("AMT");
            spec.field(1).pos[0] = slotWord("OTHER");
            Lscb& cb = spec.ls(1);
            cb.nrptctl = 2;
            f.lsspec = &cb;
            h->setNum("L1", "12.5");
            h->setNum("L2", "40");
            h->setNum("G", "99");
            // The entry: the grand total, the levels from the highest down, the field, the columns.
            const int32_t words[] = {int32_t(slotWord("G") + 1), int32_t(slotWord("L2") + 1),
                                     int32_t(slotWord("L1") + 1), 2, 0};
            char* table = reinterpret_cast<char*>(h->value("TBL")) + 2;
            memcpy(table, words, sizeof words);
            cb.cbtotd = withTable ? int32_t((table - f.datap) / 2) : 0;
            fnlSetBit(f, SB_VERTICAL_TOTALS, breakRunning);  // a control break runs
            cycleBreakLevel() = level;
        };
        run(".var AMT num 8\n.var OTHER num 8\n.var L1 num 20\n.var L2 num 20\n.var G num 20\n.var TBL str 40\n",
            std::string("  nfunc VERT-TOT, ") + variable);
    }
    uint32_t slotWord(const char* name) {
        return uint32_t((reinterpret_cast<char*>(h->value(name)) - 2 - h->level().datap) / 2);
    }
};

TEST_F(VertTotTest, TheBreakLevelsTotalOfTheFieldOrZero) {
    struct Case {
        bool breakRunning;
        int level;
        bool table;
        const char* variable;
        const char* nacc;
    } const cases[] = {
        {true, 1, true, "AMT", "12.5"},
        {true, 2, true, "AMT", "40"},
        {false, 1, true, "AMT", ""},   // no break running
        {true, 1, false, "AMT", ""},   // an LS without totals
        {true, 1, true, "OTHER", ""},  // not a total field
        {true, 3, true, "AMT", ""},    // beyond the LS's levels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " level " + std::to_string(c.level));
        runOn(c.breakRunning, c.level, c.table, c.variable);
        EXPECT_EQ(h->numText(sysNacc()), c.nacc);
    }
}

}  // namespace
}  // namespace kalvo::test
