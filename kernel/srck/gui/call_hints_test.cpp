// The hints a function call and a function's end send, the header groups of the running
// function and the session's GUI flags.
#include <gtest/gtest.h>

#include <string>

#include "kernel/base/zmstr.h"
#include "kernel/srck/gui/gui_test_util.h"

// function/fncall_seams.h and procfun_seams.h: the function floor's names of these hints.
void guiSendModeChange(int mode);
// The parameter types must match the definitions in call_hints.cpp; a mismatch declares another
// overload and shows up only at link time.
void guiSendFunctionName(const ZMStr* name);
void guiReportSuspend(bool suspend);
void guiSendFlush(int reason);
void guiSendLsEnd(int ls, int endFlag);
void guiSendFieldEnd(int ls, int endFlag);
bool guiClientRunning();

namespace kalvo::test {
namespace {

TEST_F(GuiTest, TheCallsHintsGoOutThroughTheDispatcher) {
    struct Case {
        const char* name;
        std::function<void()> send;
        // The frames in hex, joined by " | ". The first two bytes are a number five larger than
        // the count of bytes after them: "00 08 1C 00 03" has three, so 8.
        std::string expected;
    } const cases[] = {
        {"a mode goes out at the next -1", [] { guiSendModeChange(1); guiHints(GH_MODE_CHANGE, hintargs::number(-1)); },
         "00 07 1E 02"},
        {"the mode alone sends nothing", [] { guiSendModeChange(3); }, ""},
        {"flush", [] { guiSendFlush(7); }, "00 07 14 01"},
        {"LS end", [] { guiSendLsEnd(3, 0); }, "00 08 1C 00 03"},
        {"an LS-update end sends nothing", [] { guiSendLsEnd(3, 2); guiSendFieldEnd(3, 2); }, ""},
        {"field end", [] { guiSendFieldEnd(4, 1); }, "00 08 09 00 04"},
        {"no report on the client: no suspend", [] { guiReportSuspend(true); guiReportSuspend(false); }, ""},
        {"a report on the client is suspended and resumed",
         [] { guiState().repActive = true; guiReportSuspend(true); guiReportSuspend(false); },
         "00 06 19 | 00 06 1A"},
    };
    for (const Case& c : cases) {
        gui(77, [&](std::string& out) {
            // Needs both the GUI mode and the initialised state, so an empty expected string comes
            // from the hint's own rules and not from a GUI that is off.
            EXPECT_TRUE(guiClientRunning());
            c.send();
            EXPECT_EQ(frames(out), c.expected) << c.name;
        });
    }
}

TEST_F(GuiTest, TheFunctionNameGoesWithTheAboutBox) {
    gui(77, [&](std::string& out) {
        ZMStrBuffer<32> name;
        ZMStrAssignSz(name.get(), "MAINMENU");
        guiSendFunctionName(name.get());
        const std::string f = frames(out);
        // FUNCT_NAME: text1 name, text1 title (none remembered: "KAL-VO"), the title flag.
        EXPECT_EQ(f.rfind("00 17 1D 08 4D 41 49 4E 4D 45 4E 55 06 4B 41 4C 2D 56 4F 00 | ", 0), 0u) << f;
        // Matches just the start of a further frame, so its contents may change without failing
        // here.
        EXPECT_NE(f.find(" | 00"), std::string::npos) << "GH_ABOUT_INFO follows";
    });
}

TEST_F(GuiTest, WithoutTheGuiStartNothingGoesOut) {
    runSession("", [] {
        guiResetState();
        std::string out;
        guiCaptureWrites(&out);
        EXPECT_FALSE(guiClientRunning());
        guiSendFlush(7);
        guiSendLsEnd(3, 0);
        // Capturing ends while out, a local of this lambda, still exists.
        guiCaptureWrites(nullptr);
        EXPECT_EQ(out, "");
    });
}

TEST_F(GuiTest, HeaderGroups) {
    gui(77, [&](std::string&) {
        // The table keeps pointers to these strings, not copies, so they must outlive their
        // entries.
        std::string ab = "AB", second = "two", third = "three", other = "X", otherThird = "x3";
        int length = -1;
        EXPECT_EQ(guiHeaderGroupSecondText("AB", &length), nullptr) << "an empty table";
        // The order is name, third, second; a null object leaves that slot of the entry as it was.
        EXPECT_EQ(guiHeaderGroupStore(&ab, &third, nullptr), 1);
        EXPECT_EQ(guiHeaderGroupSecondText("ABC", &length), nullptr) << "no second object yet";
        EXPECT_EQ(guiHeaderGroupStore(&ab, nullptr, &second), 1) << "the matching entry takes it";
        EXPECT_EQ(guiHeaderGroupCount(), 1);
        // "AB" is stored, and the first two bytes of "ABC" equal it, so the longer name finds the
        // entry.
        ASSERT_NE(guiHeaderGroupSecondText("ABC", &length), nullptr) << "compared over the stored name";
        EXPECT_EQ(std::string(guiHeaderGroupSecondText("ABC", &length)), "two");
        EXPECT_EQ(length, 3);
        // The size test comes before memcmp, which would otherwise compare two bytes of a
        // one-character name.
        EXPECT_EQ(guiHeaderGroupSecondText("A", &length), nullptr) << "shorter than the stored name";
        EXPECT_EQ(std::string(guiHeaderGroupText("AB", &length)), "three");
        EXPECT_EQ(length, 5);
        // Writes through the stored pointer, so the local string second itself changes.
        guiHeaderGroupSetSecond("ABZ", "2nd");
        guiHeaderGroupSetThird("AB", "3rd");
        guiHeaderGroupSetThird("Q", "none");
        EXPECT_EQ(second, "2nd");
        EXPECT_EQ(third, "3rd");
        EXPECT_EQ(guiHeaderGroupStore(&other, &otherThird, nullptr), 1);
        EXPECT_EQ(std::string(guiHeaderGroupText("XY", &length)), "x3");
        // The entry "X" has no second object; the setter overwrites an existing object and never
        // creates one.
        guiHeaderGroupSetSecond("X", "nothing to set");
        EXPECT_EQ(guiHeaderGroupSecondText("X", &length), nullptr);
        std::string empty;
        // An empty stored name would be a prefix of every name and so match every lookup; the
        // store refuses it.
        EXPECT_EQ(guiHeaderGroupStore(&empty, &third, &second), 0);
        EXPECT_EQ(guiHeaderGroupStore(nullptr, &third, &second), 0);
        guiHeaderGroupClear();
        EXPECT_EQ(guiHeaderGroupCount(), 0);
        EXPECT_EQ(guiHeaderGroupText("AB", &length), nullptr);
        EXPECT_EQ(ab, "AB") << "the objects are their owner's";

        std::vector<std::string> names;
        // N1000 to N1099 have equal length, so none is a prefix of another. With N1 and N10,
        // storing N10 would match N1 and add no entry.
        for (int i = 0; i < 100; ++i) names.push_back("N" + std::to_string(1000 + i));
        for (int i = 0; i < 99; ++i) EXPECT_EQ(guiHeaderGroupStore(&names[size_t(i)], &third, nullptr), 1) << i;
        EXPECT_EQ(guiHeaderGroupStore(&names[99], &third, nullptr), 0) << "a full table";
        // The search for a match runs before the capacity check, so a full table refuses new names
        // only.
        EXPECT_EQ(guiHeaderGroupStore(&names[98], nullptr, &second), 1) << "a matching entry still takes objects";
        EXPECT_EQ(guiHeaderGroupCount(), 99);
        // Drops the pointers before names is destroyed.
        guiHeaderGroupClear();
    });
}

TEST_F(GuiTest, SessionFlags) {
    runSession("", [] {
        GlobalStructure& gs = *threadContext().pGS;
        EXPECT_TRUE(guiClientFlagSet()) << "set when the global structure is built";
        EXPECT_FALSE(guiColumnHeaderFlag());
        // The flag is read from the global structure at each call, so a direct write shows at
        // once.
        gs.columnHeaders = 1;
        EXPECT_TRUE(guiColumnHeaderFlag());
        gs.guiClientFlag = 0;
        EXPECT_FALSE(guiClientFlagSet());
    });
}

}  // namespace
}  // namespace kalvo::test
