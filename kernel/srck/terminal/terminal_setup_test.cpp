// Terminal set-up from TERMMAST and SYSDEF2 records in real files.
#include "kernel/srck/terminal/terminal_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "kernel/base/zmstr.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/text_window.h"

namespace kalvo::test {
namespace {

using Fields = std::map<int, RepoValue>;

// Runs the terminal set-up inside real sessions and compares what it leaves behind with the
// records and settings it was given. A test writes its TERMMAST and SYSDEF2 records first, then
// starts a session, because the set-up reads those files while the session data is prepared.
// Results live in the session's thread context, so they are checked in a body that runs inside the
// session or copied out for later; the exit status, trace and recorded calls are checked
// afterwards. The last test calls resolveEntry directly, without a session.
class TerminalSetupTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeMessageFile();
    }
    // Keys are handed over already padded with blanks to eight characters, as in "T1      "; an
    // unpadded key would differ from those the other tests write.
    void terminals(const std::vector<RepoRecord>& records) {
        writeRepoFile(zanpath, repoFileTable[RF_TERMMAST], records);
    }
    void definitions(const std::vector<RepoRecord>& records) {
        writeRepoFile(zanpath, repoFileTable[RF_SYSDEF2], records);
    }
    // A full preparation with @TERM given by `term` (the terminal id setting) and the session's
    // kind; `body` runs afterwards.
    SessionEnd prepare(const std::string& term, const std::string& extra = "", bool bus = false,
                       bool noScreen = false, const std::function<void()>& body = [] {}) {
        // The terminal id line carries its own line end, so `extra` must start with a fresh
        // setting and end each of its lines itself.
        return runSession("kalvo.virtualMachine.vm.public.terminal.id=" + term + "\n" + extra, [&] {
            // Both flags are set before the preparation, since the set-up run by it chooses its
            // windows and its way of reporting errors by them.
            threadContext().pGS->busSession = bus;
            threadContext().pGS->noScreen = noScreen;
            prepareSessionData(0, "OP1", nullptr, true);
            body();
        });
    }
    static TerminalSetup& term() { return threadContext().pGS->term; }
    // Entries count from 1, as the references in their texts do: entry(1) is sysdef[0], the target
    // of "(1)".
    static const SysDefEntry& entry(int k) { return threadContext().pGS->mem.sysdef[k - 1]; }
    // Compares whole recorded lines, so "zanxit 1" does not count a longer line that merely starts
    // that way.
    static int count(const std::string& call) {
        const auto calls = neighbourCalls();
        return int(std::count(calls.begin(), calls.end(), call));
    }
};

// A single blank stores the empty string (an empty value would keep the default).
const char kEmptyType[] = "kalvo.virtualMachine.vm.public.terminal.type= \n";

// VT220 has a record of its own, while XX has none and falls back to DEFAULT; differing types and
// companies in the two records show which one was read.
TEST_F(TerminalSetupTest, TheTerminalsOwnRecordElseTheDefault) {
    terminals({{"VT220   ", {{1, repoText("VT220")}, {2, repoText("VTC")}}},
               {"DEFAULT ", {{1, repoText("ANSI")}, {2, repoText("DEF")}}}});
    definitions({});
    const struct {
        const char* term;
        const char* type;
        const char* company;
    } cases[] = {{"VT220", "VT220", "VTC"}, {"XX", "ANSI", "DEF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        // These stand outside the body because term() and the system variables are reached through
        // the running session; the values are copied out and compared once it has ended.
        std::string type, company, termVar;
        // An empty configured type takes the record's; an empty @COMP takes its company.
        const SessionEnd end = prepare(c.term, std::string(kEmptyType) +
                                                   "kalvo.virtualMachine.trace.level.file=1\n",
                                       false, false, [&] {
                                           type = term().type;
                                           company = textOf(sysVarStr(SV_COMP));
                                           termVar = textOf(sysVarStr(SV_TERM));
                                       });
        EXPECT_FALSE(end.exitStatus.has_value());
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(company, c.company);
        // @TERM keeps the id asked for: with XX the type and company come from DEFAULT, yet the
        // variable still reads "XX".
        EXPECT_EQ(termVar, c.term);
    }
}

TEST_F(TerminalSetupTest, AConfiguredTypeBeatsTheRecordsAndAGivenCompanyStays) {
    terminals({{"DEFAULT ", {{1, repoText("ANSI")}, {2, repoText("DEF")}}}});
    definitions({});
    TerminalSpec vt100 = ansiTerminal("VT100");
    // Kind 4 is set on VT100 only, so the kind read back can tell which of the two definitions was
    // loaded.
    vt100.kind = 4;
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), vt100});
    std::string type, company;
    int kind = 0;
    const SessionEnd end =
        runSession("kalvo.virtualMachine.vm.public.terminal.type=VT100\n", [&] {
            // The session is prepared directly rather than through prepare(), which passes no
            // company; "X01" has to survive although the DEFAULT record offers "DEF".
            prepareSessionData(0, "OP1", "X01", true);
            type = term().type;
            company = textOf(sysVarStr(SV_COMP));
            kind = termDef().kind;
        });
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_EQ(type, "VT100");
    EXPECT_EQ(company, "X01");
    EXPECT_EQ(kind, 4) << "the configured type's definition is loaded";
}

TEST_F(TerminalSetupTest, WithoutATerminalTheSessionEnds) {
    // A null member means that output is not checked in that case. `call` has two uses: for a bus
    // session it is a pattern matched against trace lines, otherwise plain text searched in
    // standard output.
    struct Case {
        bool fileMissing;
        bool bus;
        const char* call;
        const char* event;
        const char* error;
    } const cases[] = {
        {false, false, nullptr, nullptr, "ERRSysError: 148 TERMMAST"},
        {false, true, "ZMBsendStatus: Session  status 1 reason 114 subCode 0$", "\terror\t0xC000021B\tTERMMAST", nullptr},
        // Without a screen the message goes to the terminal (standard output here).
        {true, false, "KAL-VO DATA FILES MISSING - TERMMAST", nullptr, nullptr},
        {true, true, "ZMBsendStatus: Session  status 1 reason 113 subCode 0$", "\terror\t0xC000021A\tTERMMAST", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileMissing ? "no file" : "no record") + (c.bus ? ", bus" : ""));
        // An earlier round may have left the file behind, and a case without a file needs it gone.
        // The result is ignored, because the file may not exist yet.
        unlink((zanpath + "/termmast.zan").c_str());
        // The only key is neither VT220 nor DEFAULT, so the file can be read but both the
        // terminal's own lookup and the fallback find nothing.
        if (!c.fileMissing) terminals({{"OTHER   ", {{1, repoText("X")}}}});
        // Clearing here makes the exit count at the end of the round cover this session alone.
        clearNeighbourCalls();
        testing::internal::CaptureStdout();
        const SessionEnd end = prepare("VT220", "kalvo.virtualMachine.trace.level.zemoKernelMgr=1\n", c.bus);
        const std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ(end.exitStatus, 1);
        if (c.call && c.bus) {
            EXPECT_EQ(countMatchingLines(end.trace, c.call), 1) << end.trace;
        } else if (c.call) {
            EXPECT_NE(shown.find(c.call), std::string::npos) << shown;
        }
        if (c.event) {
            EXPECT_NE(events().find(c.event), std::string::npos) << events();
        }
        if (c.error) {
            EXPECT_NE(end.trace.find(c.error), std::string::npos);
        }
        // Whatever way the error was reported, the session must be ended once, not once per failed
        // step.
        EXPECT_EQ(count("zanxit 1"), 1);
    }
}

// Field 77 is in all three records, so its final value shows which one is applied last. Fields 78
// and 79 are in one record each and must survive the later ones that lack them.
TEST_F(TerminalSetupTest, DefinitionsApplyDefaultThenTypeThenTerminal) {
    terminals({{"DEFAULT ", {{1, repoText("ANSI")}}}, {"T1      ", {{1, repoText("T1")}}}});
    definitions({
        {"DEFAULT ", {{77, repoText("default 77")}, {78, repoText("def 78")}, {54, repoText("D")}}},
        {"VT100   ", {{77, repoText("type 77")}, {79, repoText("type 79")}}},
        {"T1      ", {{77, repoText("term 77")}, {156, repoText("Z")}}},
    });
    const SessionEnd end =
        prepare("T1", "kalvo.virtualMachine.vm.public.terminal.type=VT100\n", false, false, [] {
            EXPECT_STREQ(term().texts[0], "term 77");
            EXPECT_STREQ(term().defaultTexts[0], "term 77");
            EXPECT_STREQ(term().texts[1], "def 78");
            EXPECT_STREQ(term().texts[2], "type 79");
            // Fields 54 and 156 are far apart in the record but land in one array, as switches 0
            // and 4; one comes from DEFAULT and the other from T1.
            EXPECT_EQ(term().switches[0], 'D');
            EXPECT_EQ(term().switches[4], 'Z');
        });
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(TerminalSetupTest, AttributeSlotsEntriesAndTheirReferences) {
    terminals({{"DEFAULT ", {{1, repoText("ANSI")}}}});
    // Slot n is field 10 + n, so field 20 is slot 10. Entry k takes its text from field 54 + 2k
    // and its code from the field after it: entry 4 is fields 62 and 63. Bit 0x08 of a slot's high
    // byte marks it: 0x0C has that bit, 0x03 has not.
    Fields fields = {
        {11, repoNumber(std::to_string(0x0C05))},  // slot 1, marked
        {12, repoNumber(std::to_string(0x0305))},  // slot 2, not marked
        {20, repoNumber(std::to_string(0x0801))},  // slot 10
        {50, repoNumber(std::to_string(0x0802))},  // slot 40
        {53, repoNumber(std::to_string(0x0803))},  // slot 43: beyond the mask
        {56, repoText("Exit")},     {57, repoText("5")},
        {58, repoText("(1)")},      {59, repoText("7")},
        {60, repoText("(2)")},      // entry 3 -> 2 -> 1
        {62, repoText("API X")},    {63, repoText("3")},
        {64, repoText("(6)")},      {66, repoText("(5)")},  // entries 5 and 6: a cycle
        {68, repoText("(7)")},      // entry 7 refers to itself
        {70, repoText(std::string(60, 'w'))},
        {76, repoText("x")},
        {152, repoNumber(std::to_string(0x0801))},
        {153, repoText("MYREADQ")}, {154, repoText("MYWRITEQ")},
        {155, repoText("CODE1252")},
    };
    definitions({{"DEFAULT ", fields}});
    const SessionEnd end = prepare("XX", "kalvo.virtualMachine.trace.level.crt=1\n", false, false, [] {
        const TerminalSetup& t = term();
        // The number is split into two bytes: 0x0C05 gives low byte 5 and high byte 0x0C, passed
        // on in that order.
        EXPECT_EQ(t.attributes[0], systcnv(5, 0x0C));
        // Without this, a conversion that gave 0 on both sides would let the check before it pass.
        EXPECT_NE(t.attributes[0], 0);
        EXPECT_EQ(t.attributes[1], systcnv(5, 3));
        EXPECT_EQ(t.attributes[2], systcnv(7, 0)) << "an empty field leaves the normal attribute";
        // A marked slot n sets bit 0x80 >> (n / 10) in byte n % 10. Slot 1 gives 0x80 in byte 1;
        // slots 10 and 40 give 0x40 and 0x08 in byte 0.
        EXPECT_EQ(t.mask[1], 0x80);
        EXPECT_EQ(t.mask[0], 0x40 | 0x08);
        // Two of the ten bytes are in use. Slot 43 is marked too, so a ninth zero missing here
        // would mean it had slipped into the mask.
        EXPECT_EQ(std::count(std::begin(t.mask), std::end(t.mask), 0), 8);
        EXPECT_STREQ(entry(1).text, "Exit");
        EXPECT_EQ(entry(1).code, 5);
        EXPECT_STREQ(entry(2).text, "Exit");
        // The code comes with the text from the entry referred to: entry 2 has 7 of its own, but
        // ends with entry 1's 5.
        EXPECT_EQ(entry(2).code, 5);
        EXPECT_STREQ(entry(3).text, "Exit") << "chains resolve against the entries as loaded";
        EXPECT_EQ(entry(3).code, 5);
        EXPECT_STREQ(entry(4).text, "API X");
        // The record gives code 3 for this entry, yet a text starting with "API" ends up with a
        // line feed as its code.
        EXPECT_EQ(entry(4).code, '\n');
        // Entries in a cycle keep their own texts, so the reference itself stays visible.
        EXPECT_STREQ(entry(5).text, "(6)");
        EXPECT_STREQ(entry(6).text, "(5)");
        EXPECT_STREQ(entry(7).text, "(7)");
        // The record holds 60 characters; the entry keeps the first 40.
        EXPECT_EQ(strlen(entry(8).text), 40u);
        EXPECT_EQ(t.digit, 0);
        EXPECT_EQ(t.field152, 0x0801);
        EXPECT_TRUE(t.extendedAttributes);
        EXPECT_EQ(textOf(threadContext().pGS->readQueueFunction.get()), "MYREADQ");
        EXPECT_EQ(textOf(threadContext().pGS->writeQueueFunction.get()), "MYWRITEQ");
        EXPECT_STREQ(t.codeSetName, "CODE1252");
        // There is no CODESET here: the session keeps the default code set.
        EXPECT_STREQ(csSession()->name, "ASCII");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    // Entries 5, 6 and 7 each report once, although 5 and 6 are parts of the same cycle.
    EXPECT_EQ(countMatchingLines(end.trace, "resolveEntry: entry [567] refers in a cycle"), 3);
}

// Field 76 becomes a number when it is a digit, "7" giving 7, where the "x" of the test before
// gives 0. Without fields 153 and 154 the queue functions get their default names.
TEST_F(TerminalSetupTest, TheDigitAndDefaultQueueNames) {
    terminals({{"DEFAULT ", {{1, repoText("ANSI")}}}});
    definitions({{"DEFAULT ", {{76, repoText("7")}}}});
    const SessionEnd end = prepare("XX", "", false, false, [] {
        EXPECT_EQ(term().digit, 7);
        EXPECT_EQ(textOf(threadContext().pGS->readQueueFunction.get()), "READQUE");
        EXPECT_EQ(textOf(threadContext().pGS->writeQueueFunction.get()), "WRITEQUE");
        EXPECT_FALSE(term().extendedAttributes);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_EQ(count("csFind CODE1252"), 0);
}

TEST_F(TerminalSetupTest, WindowsOnlyForASessionWithAScreen) {
    terminals({{"DEFAULT ", {{1, repoText("ANSI")}}}});
    definitions({});
    for (bool noScreen : {false, true}) {
        SCOPED_TRACE(noScreen);
        const SessionEnd end = prepare("XX", "", false, noScreen, [noScreen] {
            if (noScreen) {
                EXPECT_EQ(winBase(), nullptr);
                EXPECT_EQ(winMessageLine(), nullptr);
                // Leaves the body only; the session then ends normally and its exit status is
                // still checked.
                return;
            }
            const TextWindow* base = winBase();
            const TextWindow* line = winMessageLine();
            const TextWindow* above = winAboveMessageLine();
            // The pointers are read right below, so a missing window has to stop the body here.
            ASSERT_TRUE(base && line && above && winShown() && winNewImage());
            EXPECT_EQ(std::make_pair(int(base->rows), int(base->columns)), std::make_pair(24, 80));
            // On 24 rows the message line is row 23, counted from 0, and the window above it
            // covers rows 0 to 22, so the two do not overlap.
            EXPECT_EQ(std::make_tuple(int(line->screenRow), int(line->rows), int(line->columns)),
                      std::make_tuple(23, 1, 80));
            EXPECT_EQ(std::make_tuple(int(above->screenRow), int(above->rows), int(above->columns)),
                      std::make_tuple(0, 23, 80));
            // The set-up's own attributes: the default (7, 0) first, the hidden one next.
            EXPECT_EQ(threadContext().pGS->terminal.defaultAttribute, 0);
            EXPECT_EQ(threadContext().pGS->terminal.hiddenAttribute, 1);
        });
        EXPECT_FALSE(end.exitStatus.has_value());
    }
}

TEST_F(TerminalSetupTest, ASecondSetUpMakesTheWindowsAgain) {
    terminals({{"DEFAULT ", {{1, repoText("ANSI")}}}});
    definitions({});
    const SessionEnd end = prepare("XX", "", false, false, [] {
        const uint8_t x = 'x';
        // The mark goes to the first cell of the old base window; if the second set-up kept that
        // window, it would still be there.
        winPutChar(winBase(), &x, 1);
        setupTerminal(0);
        // The base window is fetched anew, since a pointer taken before the second set-up would
        // refer to a freed window.
        ASSERT_NE(winBase(), nullptr);
        EXPECT_EQ(winBase()->chars[0], ' ') << "a new, blank base window";
        EXPECT_EQ(winCurrent(), winBase());
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// The number in brackets may follow other text, as in "see (1)". A number out of range, "(0)", or
// a bracket left open, "(4", is no reference, so the entry resolves to itself.
TEST(ResolveEntry, ReferencesAreFollowedAndCyclesStop) {
    SysDefEntry entries[kSysDefEntries] = {};
    const auto set = [&](int k, const char* text) {
        snprintf(entries[k - 1].text, sizeof entries[k - 1].text, "%s", text);
    };
    set(1, "plain");
    set(2, "see (1)");
    set(3, "(2)");
    set(4, "(0)");
    set(5, "(4");
    set(6, "x)(3)");
    set(7, "(8)");
    set(8, "(7)");
    EXPECT_EQ(resolveEntry(entries, 1), 1);
    EXPECT_EQ(resolveEntry(entries, 2), 1);
    EXPECT_EQ(resolveEntry(entries, 3), 1);
    EXPECT_EQ(resolveEntry(entries, 4), 4);
    EXPECT_EQ(resolveEntry(entries, 5), 5);
    // The first ")" comes before any "(" and is passed over; (3) then leads through 2 to 1.
    EXPECT_EQ(resolveEntry(entries, 6), 1);
    // 7 leads to 8 and back to 7, so the search stops and yields the entry it began with.
    EXPECT_EQ(resolveEntry(entries, 7), 7);
}

}  // namespace
}  // namespace kalvo::test
