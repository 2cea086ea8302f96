// The built-ins that steer cycles, screens, messages and commands, run as assembled logic on the
// harness level. The owners above the interpreter are replaced by recorders where a test needs
// to see their calls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/logic/lgc_run_test_util.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/lgcharness.h"

namespace {

using lgctest::Harness;
using lgctest::returned;

// Order log of the replaced links, filled through note(), so the replacement lambdas need no
// captures. SetUp() clears it once per test, which means a test with several runs has to clear it
// before comparing a later run. Calls that reach the default recorders do not land here; they go
// through lgcRecordSeam and are compared with seamCalls().
thread_local std::vector<std::string> tCalls;
void note(const std::string& line) { tCalls.push_back(line); }

// The links are shared by the whole process. SetUp() puts recorders in place of those that would
// call the screen and cycle owners, a test replaces further ones itself, and TearDown() puts back
// the full default set.
class LgcBuiltinsTest : public lgctest::BlockTest {
protected:
    void SetUp() override {
        tCalls.clear();
        LgcBuiltinLinks& l = lgcBuiltinLinks();
        // The recorder also moves curfld, so FLD's walk over earlier fields really disturbs the
        // current field. That lets FieldMoves prove that FLD puts it back afterwards.
        l.selectField = [](int n) {
            note("select " + std::to_string(n));
            threadContext().pGS->fnl.curfld = int16_t(n);
        };
        // Zero keeps FLD out of its branch for embedded LSs, so "skip" should not turn up in a
        // recorded walk.
        l.hasEmbedded = [] { return 0; };
        l.skipEmbedded = [] { note("skip"); };
        l.clearFields = [](int a, int b) { note("clear " + std::to_string(a) + " " + std::to_string(b)); };
        l.prepareFollowing = [] { note("prepare"); };
        l.lscall = [](int ls, int type) { note("lscall " + std::to_string(ls) + " " + std::to_string(type)); };
        l.reportPageBreak = [](int carry) { note("pageBreak " + std::to_string(carry)); };
    }
    // The links sit in a function static and outlive the fixture. Without the reset, a recorder or
    // a canned answer from one test would still be in force in the next one.
    void TearDown() override {
        lgcBuiltinLinks() = lgcDefaultBuiltinLinks();
        h.reset();
    }
    // Reads the level that the last run left behind, so it is of use only after run() or inside a
    // setup, while h still holds the harness.
    bool bit(int n) { return fnlBit(h->level(), n); }
};

// The numeric arguments the tests pass by name. A test that needs more declarations appends them
// to this text, so a name added here must not clash with the literals and variables the tests
// declare themselves.
const char* const kNumbers =
    ".lit ZERO num 2 0\n.lit ONE num 2 1\n.lit TWO num 2 2\n.lit THREE num 2 3\n.lit FIVE num 2 5\n"
    ".lit M1 num 2 -1\n.lit M4 num 2 -4\n.lit N11 num 3 11\n.lit N99 num 3 99\n.lit N105 num 3 105\n"
    ".lit N201 num 3 201\n.lit N300 num 3 300\n.lit BIG num 6 50000\n";

// EODEXIT chooses by its code. 0 moves retfld past the last field and sets no bit, 99 stays on the
// current field, -1 sets a bit of its own on top of the usual two, and another code such as 5 sets
// just those two.
TEST_F(LgcBuiltinsTest, EodexitCodes) {
    struct Case {
        const char* arg;
        int retfld;
        bool eod, eodexit, code99, codeMinus1;
    } const cases[] = {
        {"ZERO", 254, false, false, false, false},
        {"FIVE", 254, true, true, false, false},
        {"N99", 7, true, true, true, false},
        {"M1", 254, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        // curfld 7 and retfld 3 differ from each other and from 254, so the final retfld shows its
        // source: 7 was copied from curfld, 254 is the value past the last field, and 3 would mean
        // nothing was written.
        setup = [this] {
            h->level().curfld = 7;
            h->lsl()->retfld = 3;
        };
        run(kNumbers, std::string("  proc EODEXIT, ") + c.arg);
        EXPECT_EQ(h->lsl()->retfld, c.retfld);
        EXPECT_EQ(bit(SB_EOD), c.eod);
        EXPECT_EQ(bit(SB_EODEXIT), c.eodexit);
        EXPECT_EQ(bit(SB_EXIT_CODE_99), c.code99);
        EXPECT_EQ(bit(SB_EXIT_CODE_MINUS1), c.codeMinus1);
    }
    // A function without a screen: nothing.
    setup = [this] {
        fnlSetBit(h->level(), SB_NO_SCREEN, true);
        h->lsl()->retfld = 3;
    };
    run(kNumbers, "  proc EODEXIT, FIVE");
    // With a screen, code 5 would have put 254 here. The preset 3 survives because EODEXIT returns
    // before it reads its argument.
    EXPECT_EQ(h->lsl()->retfld, 3);
    EXPECT_FALSE(bit(SB_EOD));
}

// FLD takes the number of the field to go to and stores one less in retfld, because the cycle
// continues at retfld + 1. The runs cover zero, a number beyond the range, a step back and the
// disabled state.
TEST_F(LgcBuiltinsTest, FieldMoves) {
    // FLD (0) sets only the moved bit.
    setup = [this] { h->lsl()->retfld = 9; };
    // 0 - 1 is negative, so FLD leaves before it touches retfld or any link, and the preset 9
    // stays.
    run(kNumbers, "  proc FLD, ZERO");
    EXPECT_TRUE(bit(SB_FIELD_MOVED));
    EXPECT_EQ(h->lsl()->retfld, 9);
    EXPECT_TRUE(tCalls.empty());
    // FLD (300): past the last field.
    run(kNumbers, "  proc FLD, N300, ONE");
    // 300 - 1 = 299 is cut to 254. The second argument, 1, turns flag A on, and the absent third
    // argument counts as 0 and leaves flag B off.
    EXPECT_EQ(h->lsl()->retfld, 254);
    EXPECT_TRUE(bit(SB_FLD_FLAG_A));
    EXPECT_FALSE(bit(SB_FLD_FLAG_B));
    // FLD (3) before the last visited field 5: fields 1 and 2 are walked again, the current
    // field 4 is selected again, and field 3 up to the current one is cleared.
    tCalls.clear();
    // The target is 3 - 1 = 2. It lies below lastvis 5, which starts the walk from firstfld, and
    // below curfld 4, which causes the clearing.
    setup = [this] {
        h->lsl()->firstfld = 1;
        h->lsl()->lastvis = 5;
        h->level().curfld = 4;
    };
    run(kNumbers, "  proc FLD, THREE, ZERO, ONE");
    // The order matters: the walk selects 1 and 2, the current field 4 is selected again, then 2 +
    // 1 = 3 up to 4 is cleared, and "prepare" comes last because the third argument turned flag B
    // on.
    const std::vector<std::string> walk = {"select 1", "select 2", "select 4", "clear 3 4", "prepare"};
    EXPECT_EQ(tCalls, walk);
    EXPECT_EQ(h->lsl()->retfld, 2);
    // The walk writes lastvis at each field it selects, so it ends on the target 2 and the old 5
    // is gone.
    EXPECT_EQ(h->lsl()->lastvis, 2);
    EXPECT_EQ(h->level().curfld, 4);
    EXPECT_TRUE(bit(SB_FLD_FLAG_B));
    // With the exits disabled FLD does nothing.
    tCalls.clear();
    setup = [this] {
        // This bit is tested before the argument is read, so neither retfld nor the moved bit may
        // change.
        fnlSetBit(h->level(), SB_EXITS_DISABLED, true);
        h->lsl()->retfld = 9;
    };
    run(kNumbers, "  proc FLD, THREE");
    EXPECT_EQ(h->lsl()->retfld, 9);
    EXPECT_FALSE(bit(SB_FIELD_MOVED));
}

// The recorder stands in for the real call, so exittgt keeps the 12 from the setup, and that is
// what LSCALL copies to its second argument afterwards. Type 1 is the plain call; type 2 is kept
// for an embedded LS directly after the current one.
TEST_F(LgcBuiltinsTest, LscallAndItsExitCode) {
    setup = [this] { h->lsl()->exittgt = 12; };
    run(std::string(kNumbers) + ".var CODE num 4\n", "  proc LSCALL, THREE, CODE");
    EXPECT_EQ(tCalls, std::vector<std::string>{"lscall 3 1"});
    EXPECT_EQ(h->numText("CODE"), "12");
}

// The limit is held to what the key can show and is at least 1: 50000 with a key width of 3
// becomes 999, -4 becomes 1, and a width of 0 gives 0. With SB_PAGE_LIMIT on, the limit goes to
// srtcnt instead, where 50000 arrives as 9999 although the width is still 3. Without paging, or
// with SB_SORTED, neither value moves.
TEST_F(LgcBuiltinsTest, MaxPage) {
    struct Case {
        const char* arg;
        int keyWidth;
        bool paging, sorted, held;
        int pagmax;
        int srtcnt;  // the records a held LS pages
    } const cases[] = {
        {"BIG", 3, true, false, false, 999, 7},
        {"M4", 3, true, false, false, 1, 7},
        {"BIG", 6, true, false, false, 50000, 7},
        {"FIVE", 0, true, false, false, 0, 7},
        {"BIG", 3, true, false, true, -2, 9999},
        {"M4", 3, true, false, true, -2, 1},
        {"FIVE", 3, false, false, false, -2, 7},
        {"FIVE", 3, true, true, false, -2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arg) + " width " + std::to_string(c.keyWidth));
        setup = [&] {
            h->lsl()->keywid = uint8_t(c.keyWidth);
            // -2 and 7 mark "not written". No case expects either of them as a computed limit, so
            // a row that lists them says that the word was left alone.
            h->lsl()->pagmax = -2;
            h->lsl()->srtcnt = 7;
            fnlSetBit(h->level(), SB_PAGING, c.paging);
            fnlSetBit(h->level(), SB_SORTED, c.sorted);
            fnlSetBit(h->level(), SB_PAGE_LIMIT, c.held);
        };
        run(kNumbers, std::string("  proc MAX-PAGE, ") + c.arg);
        // The word is read unsigned (65534 for key segments of 5 digits and more).
        EXPECT_EQ(uint16_t(h->lsl()->pagmax), uint16_t(c.pagmax));
        EXPECT_EQ(h->lsl()->srtcnt, c.srtcnt);
    }
}

TEST_F(LgcBuiltinsTest, FunctionKeyTexts) {
    // Only key 5 has texts. The cases with 0 and 201 try numbers at the edges, and the one with 2
    // gets a null pointer from this link; an empty string is expected for each of them.
    lgcBuiltinLinks().keyText = [](int key, bool usage) -> const char* {
        if (key != 5) return nullptr;
        return usage ? "\xFF" "HELPTEXT" : "Save";
    };
    struct Case {
        const char* call;
        const char* sacc;
    } const cases[] = {
        {"afunc PFKEYCAP, ZERO", ""},   {"afunc PFKEYCAP, N201", ""}, {"afunc PFKEYCAP, FIVE", "Save"},
        {"afunc PFKEYCAP, TWO", ""},    {"afunc PFKEYUSAGE, N201", ""},
        {"afunc PFKEYUSAGE, FIVE", "HELPTEXT"},  // the lexicon's translation of the reference
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        run(kNumbers, std::string("  ") + c.call);
        const ZMStr* sacc = lstrSacc();
        // The text is cut by the length stored in the string, so a wrong length fails the
        // comparison just as a wrong text does.
        EXPECT_EQ(std::string(zmlayout::strText(sacc), size_t(zmlayout::strLength(sacc))), c.sacc);
    }
}

// The refusal of 11 does not end the program: error 215 carries the current field number as its
// insert, and the following ATTRIBUTE with 5 still runs.
TEST_F(LgcBuiltinsTest, AttributeAboveTenIsRefused) {
    setup = [this] { h->level().curfld = 6; };
    run(kNumbers, "  proc ATTRIBUTE, N11\n  proc ATTRIBUTE, FIVE");
    ASSERT_EQ(h->errorNumbers(), std::vector<int>{215});
    EXPECT_EQ(h->errors()[0].inserts, std::vector<std::string>{"6"});
    // The refused attribute still reaches the link, as 0 and not as 11.
    EXPECT_EQ(seamCalls(), (std::vector<std::string>{"attribute 0", "attribute 5"}));
}

// Bit 105 is tied to property 38 with the sense turned round: ENABLE sends 0 and DISABLE sends 1.
// With GUI mode off the same two calls must send nothing.
TEST_F(LgcBuiltinsTest, TheInterruptBitSetsTheApplicationPropertyWithGuiHints) {
    for (bool gui : {false, true}) {
        SCOPED_TRACE(gui);
        setup = [gui] {
            BaseNeighbours n = baseNeighbours();
            // Unary plus turns each lambda into a plain function pointer, which gives both
            // branches of the conditional the same type.
            n.guiModeOn = gui ? +[] { return true; } : +[] { return false; };
            setBaseNeighbours(n);
        };
        run(kNumbers, "  proc ENABLE, N105\n  proc DISABLE, N105");
        const std::vector<std::string> expected =
            gui ? std::vector<std::string>{"guiProperty APPLICATION 38 0", "guiProperty APPLICATION 38 1"}
                : std::vector<std::string>{};
        EXPECT_EQ(seamCalls(), expected);
    }
}

// Requests that set one switch bit each, and the page break's two ways.
TEST_F(LgcBuiltinsTest, RequestBitsAndPageBreaks) {
    struct Case {
        const char* call;
        int bit;
    } const cases[] = {
        {"ABORT_EXIT", SB_ABORT_EXIT}, {"DSEL_CB", SB_DSEL_CB}, {"DSEL_ALL_CB", SB_BREAK_DESELECTED},
        {"SET_RECORD_FOR_DELETE", 324}, {"RETRY_READ", SB_RETRY_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // None of these requests takes an argument or calls a link here; the bit on the level is
        // their visible effect.
        run(kNumbers, std::string("  proc ") + c.call);
        EXPECT_TRUE(bit(c.bit));
    }
    // In a report the break goes to reportPageBreak with carry 1 and shows up in tCalls. Outside a
    // report it becomes a line count, which the default recorder notes.
    setup = [this] { fnlSetBit(h->level(), SB_REPORT, true); };
    run(kNumbers, "  proc PAGE_BREAK");
    EXPECT_EQ(tCalls, std::vector<std::string>{"pageBreak 1"});
    // The setup stays in force for later runs, so it has to be taken away or the next run would
    // still be a report.
    setup = nullptr;
    run(kNumbers, "  proc PAGE_BREAK");
    EXPECT_EQ(seamCalls(), std::vector<std::string>{"lineCount 127"});
    setup = [this] { fnlSetBit(h->level(), SB_NO_PAGE_BREAK, true); };
    // With SB_NO_PAGE_BREAK on, PAGE_BREAK leaves no record, and the two window calls together
    // leave a single one.
    run(kNumbers, "  proc PAGE_BREAK\n  proc WIN_PERSIST, TWO\n  proc WIN_DROP, TWO");
    EXPECT_EQ(seamCalls(), std::vector<std::string>{"windowPersistence 3"});
}

// dmode is 0 in both rounds, so paging alone decides. With it, CANCEL_ADD passes 1 to its link,
// sets two bits and moves retfld to 254. Without it, it returns before the first of these steps.
TEST_F(LgcBuiltinsTest, CancelAddOnlyWhileAddingInAPagingLs) {
    for (bool paging : {false, true}) {
        SCOPED_TRACE(paging);
        setup = [this, paging] {
            fnlSetBit(h->level(), SB_PAGING, paging);
            h->lsl()->dmode = 0;
        };
        run(kNumbers, "  proc CANCEL_ADD");
        EXPECT_EQ(bit(SB_EOD), paging);
        EXPECT_EQ(bit(SB_HEADER_PENDING), paging);
        EXPECT_EQ(h->lsl()->retfld, paging ? 254 : 0);
        EXPECT_EQ(seamCalls(), paging ? std::vector<std::string>{"cancelAdd 1"} : std::vector<std::string>{});
    }
}

TEST_F(LgcBuiltinsTest, MessagesAndHints) {
    // MSG reports through the error list, its numeric insert arriving as the text "5", while the
    // other calls appear as seam records in program order. The program also calls one built-in by
    // its bare number, 90. UMSG without a number is recorded with 0, as the two umsg lines show.
    run(std::string(kNumbers) + ".lit N77 num 3 77\n.lit A str 5 \"one\"\n.lit HELP str 12 \"app.hlp\"\n"
                                ".lit CMD str 12 \"notepad\"\n.lit TEXT str 12 \"Saved %s\"\n",
        "  proc MSG, N77, A, FIVE\n  proc SET_HELP_FILENAME, HELP\n  proc 90, CMD\n  proc UMSG, TEXT, N77, A\n"
        "  proc UMSG, TEXT, A\n  proc GMSG, TEXT, A");
    ASSERT_EQ(h->errorNumbers(), std::vector<int>{77});
    EXPECT_EQ(h->errors()[0].inserts, (std::vector<std::string>{"one", "5"}));
    EXPECT_EQ(seamCalls(), (std::vector<std::string>{"helpFile app.hlp", "clientExecute notepad", "umsg Saved %s 77 one",
                                                      "umsg Saved %s 0 one", "gmsg Saved %s one"}));
    // A replaced hook gets the calls.
    static int calls;
    // The counter is static so that the hook can reach it without a capture. It therefore keeps
    // its value if the test is repeated in one process and has to start from 0 here.
    calls = 0;
    lgcMessageHooks().msg = [](int, const ZMStr* const*) { ++calls; };
    run(std::string(kNumbers) + ".lit N77 num 3 77\n", "  proc MSG, N77");
    // TearDown() restores the links but not the message hooks, so the test puts them back itself,
    // before the checks.
    lgcMessageHooks() = lgcDefaultMessageHooks();
    EXPECT_EQ(calls, 1);
    // The default hook is what fills the error list; with it replaced, message 77 must leave no
    // trace there.
    EXPECT_TRUE(h->errorNumbers().empty());
}

TEST_F(LgcBuiltinsTest, WidgetManipulate) {
    // The function's tags (bound after the harness's session links, which bind the loader's).
    const auto findTag = [](const char* name, LgcTag* tag) {
        const std::string n = name;
        if (n == "OKBUTTON") *tag = LgcTag{3, 17, 0, 5};
        else if (n == "CUSTNO") *tag = LgcTag{4, 2, 0, 4};
        else if (n == "BARE") *tag = LgcTag{5, 0, 0, 5};
        else if (n == "SCREEN") *tag = LgcTag{6, 1, 0, 3};
        else return false;
        return true;
    };
    struct Case {
        const char* tag;
        const char* attribute;
        const char* nacc;
        std::vector<std::string> calls;
        std::vector<int> errors;
    } const cases[] = {
        {"OKBUTTON", "+v", "", {"widgetHint 17 1 V 2"}, {}},
        {"OKBUTTON", "-V", "", {"widgetHint 17 0 V 2"}, {}},
        {"OKBUTTON", "hide", "", {"widgetHint 17 1 H 2"}, {}},
        {"OKBUTTON", "SHOW", "", {"widgetHint 17 0 H 2"}, {}},
        {"OKBUTTON", "BLINK", "-1", {}, {}},
        {"CUSTNO", "DISABLE", "", {"fieldEnable 2 0", "widgetHint 2 1 D 2"}, {}},
        {"CUSTNO", "ENABLE", "", {"fieldEnable 2 1", "widgetHint 2 0 D 2"}, {}},
        {"BARE", "+X", "253", {}, {}},
        {"SCREEN", "+X", "-3", {}, {223}},
        {"NOSUCHTAG", "+X", "254", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.attribute);
        setup = [&] {
            // The high byte, 2, is the row offset that ends each expected hint; the low byte 5 is
            // there to show up if the wrong half were used.
            h->lsl()->rowoff = 0x0205;
            lgcBuiltinLinks().findTag = findTag;
            // Puts the recorder back in place, so that the fieldEnable calls can be seen in
            // seamCalls().
            lgcBuiltinLinks().setFieldEnable = lgcDefaultBuiltinLinks().setFieldEnable;
        };
        run(std::string(".lit T str 20 \"") + c.tag + "\"\n.lit A str 20 \"" + c.attribute + "\"\n",
            "  nfunc WIDGET_MANIPULATE, T, A");
        EXPECT_EQ(h->numText(sysNacc()), c.nacc);
        EXPECT_EQ(seamCalls(), c.calls);
        EXPECT_EQ(h->errorNumbers(), c.errors);
    }
}

TEST_F(LgcBuiltinsTest, AnUndefinedLogicalPathAnswersMinus674) {
    run(".lit NAME str 20 \"NOSUCHNAME\"\n.var PATH str 40\n", "  nfunc GET_LOGICAL_PATH, NAME, PATH");
    EXPECT_EQ(h->numText(sysNacc()), "-674");
    // The variable starts empty, so this shows that a failed lookup leaves no text in it.
    EXPECT_EQ(h->strText("PATH"), "");
}

TEST_F(LgcBuiltinsTest, DdeThroughTheClient) {
    const std::string vars = ".lit S str 20 \"EXCEL\"\n.lit T str 20 \"Sheet1\"\n.lit I1 str 10 \"R1C1\"\n"
                             ".lit I2 str 10 \"R1C2\"\n.lit V1 str 10 \"one\"\n.lit V2 str 10 \"two\"\n"
                             ".lit CMD str 20 \"[open]\"\n.var OUT1 str 20\n.var OUT2 str 20\n.var CODE num 4\n"
                             ".var TEXT str 40\n";
    struct Case {
        // The cases expect an empty @NACC after a successful exchange, where the built-in stores
        // 0, and a negative code after a refusal.
        const char* call;
        const char* nacc;
        std::vector<std::string> calls;
    } const cases[] = {
        {"nfunc DDE_EXECUTE, S, T, CMD", "", {"ddeExecute EXCEL Sheet1 [open]"}},
        {"nfunc DDE_POKE, S, T, I1, V1, I2, V2", "", {"ddePoke EXCEL Sheet1 2 R1C1=one R1C2=two"}},
        // An item or value that is a number refuses the exchange.
        {"nfunc DDE_POKE, S, T, I1, ONE", "-2", {}},
        {"nfunc DDE_REQUEST, S, T, FIVE, OUT1", "-2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        run(kNumbers + vars, std::string("  ") + c.call);
        EXPECT_EQ(h->numText(sysNacc()), c.nacc);
        EXPECT_EQ(seamCalls(), c.calls);
    }
    // More than 62 arguments: -1 and no hint.
    std::string many = "  nfunc DDE_POKE, S, T";
    // Service and topic plus these 61 make 63 arguments, one more than the 62 allowed. The even
    // steps add an item and the odd ones a value, so the count is the only thing wrong with the
    // call.
    for (int n = 0; n < 61; ++n) many += n % 2 ? ", V1" : ", I1";
    run(kNumbers + vars, many);
    EXPECT_EQ(h->numText(sysNacc()), "-1");
    EXPECT_TRUE(seamCalls().empty());
    // A request's replies go to the variables, its status to @NACC.
    lgcBuiltinLinks().ddeExchange = [](bool request, const std::string&, const std::string&,
                                       const std::vector<std::string>& items, const std::vector<std::string>&,
                                       std::vector<std::string>* replies) {
        // Two items are expected for six arguments: the items are arguments 3 and 5, and the reply
        // variables 4 and 6 are not sent.
        note(std::string(request ? "request " : "poke ") + std::to_string(items.size()));
        *replies = {"first", "second"};
        return 5;
    };
    lgcBuiltinLinks().ddeLastError = [](std::string* text) {
        *text = "busy";
        return 7;
    };
    run(kNumbers + vars, "  nfunc DDE_REQUEST, S, T, I1, OUT1, I2, OUT2\n  nfunc DDE_LAST_ERROR, CODE, TEXT");
    EXPECT_EQ(tCalls, std::vector<std::string>{"request 2"});
    // Replies are matched by position: the first goes to argument 4, OUT1, and the second to
    // argument 6, OUT2.
    EXPECT_EQ(h->strText("OUT1"), "first");
    EXPECT_EQ(h->strText("OUT2"), "second");
    EXPECT_EQ(h->numText("CODE"), "7");
    EXPECT_EQ(h->strText("TEXT"), "busy");
}

// The default link records the request and returns -1, which the built-in passes on as its result.
// @NACC is read once, after both calls, so the value seen is that of STORE_BLOB.
TEST_F(LgcBuiltinsTest, BlobMovesWithoutAClientFileServiceFail) {
    run(".var B str 40\n.lit F str 20 \"photo.jpg\"\n", "  nfunc LOAD_BLOB, B, F\n  nfunc STORE_BLOB, B, F");
    EXPECT_EQ(h->numText(sysNacc()), "-1");
    EXPECT_EQ(seamCalls(), (std::vector<std::string>{"loadBlob photo.jpg", "storeBlob photo.jpg"}));
}

TEST_F(LgcBuiltinsTest, GlobalLscallKeepsTheCallersExitCode) {
    LgcBuiltinLinks& l = lgcBuiltinLinks();
    l.callFunction = [](const ZMStr* name, int type) {
        note("call " + std::string(zmlayout::strText(name), size_t(zmlayout::strLength(name))) + " " +
             std::to_string(type));
        threadContext().pGS->fnl.exitcode = 77;  // what a callee that ended on this level would leave
        return 0;
    };
    // Three different numbers tell the sources apart: 42 is the callee's reported code, 77 is what
    // it left on the level, and 9 is the caller's own. CODE must get 42 and the level must end
    // with 9.
    l.endedExitCode = [] { return 42; };
    l.guiExpanderState = [](bool save) { note(save ? "save" : "restore"); };
    setup = [this] { h->level().exitcode = 9; };
    run(std::string(kNumbers) + ".lit NAME str 20 \"CUSTLIST\"\n.var CODE num 4\n",
        "  proc GLOBAL_LSCALL, NAME, TWO, CODE");
    // The expander state has to be saved before the callee runs and restored after it.
    EXPECT_EQ(tCalls, (std::vector<std::string>{"save", "call CUSTLIST 2", "restore"}));
    EXPECT_EQ(h->numText("CODE"), "42");
    EXPECT_EQ(h->level().exitcode, 9);
}

TEST_F(LgcBuiltinsTest, SetRptoptPassesTheDeviceForTheNextReport) {
    lgcBuiltinLinks().setReportDevice = [](const char* name, int length, int option, const char* text3,
                                           const char* text4) {
        // A null text is written as "-", so a text that was withheld differs from one that was
        // passed empty.
        note(std::string(name, size_t(length)) + " " + std::to_string(option) + " " + (text3 ? text3 : "-") + " " +
             (text4 ? text4 : "-"));
    };
    struct Case {
        const char* args;
        bool fixed;
        const char* passed;
    } const cases[] = {
        {"DEV, N8", false, "report.txt 8 - -"},
        {"XDEV, N13, STYLE", false, "out.xml 13 list.xsl -"},
        {"XDEV, N13, STYLE, OUT", false, "out.xml 13 list.xsl final.xml"},
        {"XDEV, N11, STYLE, OUT", false, "out.xml 11 list.xsl final.xml"},
        // Only devices 11 and 13 take texts.
        {"DEV, N8, STYLE, OUT", false, "report.txt 8 - -"},
        {"DEV, N8", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + (c.fixed ? " fixed" : ""));
        // SetUp() clears the list only once, and each case compares the whole list with its own
        // single line.
        tCalls.clear();
        setup = [&] { fnlSetBit(h->level(), SB_REPORT_OPTIONS_FIXED, c.fixed); };
        run(".lit DEV str 20 \"report.txt\"\n.lit XDEV str 20 \"out.xml\"\n.lit STYLE str 20 \"list.xsl\"\n"
            ".lit OUT str 20 \"final.xml\"\n.lit N8 num 2 8\n.lit N11 num 3 11\n.lit N13 num 3 13\n",
            std::string("  proc SET_RPTOPT, ") + c.args);
        // With the options fixed, SET_RPTOPT returns before its first step, so the bit stays off
        // and the link is not called.
        EXPECT_EQ(bit(SB_REPORT_DEVICE_SET), !c.fixed);
        EXPECT_EQ(tCalls, c.passed ? std::vector<std::string>{c.passed} : std::vector<std::string>{});
    }
}

TEST_F(LgcBuiltinsTest, AnAliasOfANameNoFileHas) {
    // ALIAS changes nothing; SYSF's alias option reports 162 with the name.
    run(".lit NAME str 20 \"CUST\"\n.lit PATH str 20 \"alias.zan\"\n.lit N7 num 2 7\n",
        "  proc ALIAS, NAME, PATH\n  proc SYSF, N7, NAME, PATH");
    // Exactly one error for the two calls: ALIAS must stay silent and only the SYSF call reports.
    ASSERT_EQ(h->errorNumbers(), std::vector<int>{162});
    EXPECT_EQ(h->errors()[0].inserts, std::vector<std::string>{"CUST"});
}

TEST_F(LgcBuiltinsTest, PagesizeSetsTheAreaOrGivesItToTwoDistinctVariables) {
    // The canned answer of 6 rows and 40 columns differs from the numbers in the program, so R and
    // C can only get these values from this link.
    lgcBuiltinLinks().pagingArea = [](int ls, int* rows, int* columns) {
        note("area? " + std::to_string(ls));
        *rows = 6;
        *columns = 40;
        return true;
    };
    lgcBuiltinLinks().setPagingArea = [](int ls, int rows, int columns) {
        note("area " + std::to_string(ls) + " " + std::to_string(rows) + " " + std::to_string(columns));
    };
    // The same variable twice is given nothing.
    run(std::string(kNumbers) + ".var R num 4\n.var C num 4\n.var Q num 4\n",
        "  proc PAGESIZE, TWO, FIVE, ZERO\n  proc PAGESIZE, THREE, R, C\n  proc PAGESIZE, THREE, Q, Q");
    // Two entries for three calls: the literals set the area of LS 2, the distinct variables ask
    // for the area of LS 3, and the call that names Q twice reaches neither link.
    EXPECT_EQ(tCalls, (std::vector<std::string>{"area 2 5 0", "area? 3"}));
    EXPECT_EQ(h->numText("R"), "6");
    EXPECT_EQ(h->numText("C"), "40");
    EXPECT_EQ(h->numText("Q"), "");
}

}  // namespace
