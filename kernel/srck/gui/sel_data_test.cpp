// Selection-list rows for a GUI client: the row block by revision and level, icons, the room
// test, the supplied flag of choice lists and the combo data stored from the rows.
#include "kernel/srck/gui/sel_data.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_screen_fixture.h"
#include "kernel/srck/gui/gui_test_util.h"
#include "tests/support/guiclient.h"

namespace {

using kalvo::test::frames;
using kalvo::test::GuiScreen;

// The formatted value and icon name of each field, by number.
thread_local std::map<int, std::string> tValues, tIcons;

class SelData : public kalvo::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        guiSelDataInstall();
        GuiFieldLinks& l = guiFieldLinks();
        l.formatted = [](bool) { return tValues[currentFnl()->curfld]; };
        l.iconName = [] { return tIcons[currentFnl()->curfld]; };
    }
    void TearDown() override {
        guiFieldLinks() = GuiFieldLinks{};
        GuiTest::TearDown();
    }
    // The frames sent for one row of fields 1 to values.size() at `revision`.
    std::string row(int revision, const std::vector<std::string>& values, GuiSelList list = {},
                    const std::function<void(GuiScreen&)>& setup = nullptr, int levelB = 5) {
        std::string sent;
        gui(revision, [&](std::string& out) {
            GuiScreen screen(int(values.size()));
            guiState().levelB = levelB;
            tValues.clear();
            tIcons.clear();
            for (size_t i = 0; i < values.size(); ++i) tValues[int(i + 1)] = values[i];
            if (setup) setup(screen);
            guiSelListData(0, 0, list);
            sent = frames(out);
        });
        return sent;
    }
};

TEST_F(SelData, RowBlocksByRevision) {
    EXPECT_EQ(row(53, {"A", "BB", ""}), "00 15 36 00 00 00 00 00 01 00 01 41 00 02 42 42 00 00");
    EXPECT_EQ(row(54, {"A", "BB", ""}), "00 18 36 00 00 00 00 00 01 00 01 41 15 00 02 42 42 15 00 00 15");
    GuiSelList list;
    list.controlField = 7;
    list.recordNumber = 3;
    EXPECT_EQ(row(13, {"A"}, list), "00 0F 36 00 07 00 03 00 01 00 01 41");
    EXPECT_EQ(row(12, {"A"}, list), "00 0B 36 00 01 00 01 41");
    EXPECT_EQ(row(10, {"A"}, list), "");
}

TEST_F(SelData, TheListsEndCarriesNoRows) {
    gui(54, [&](std::string& out) {
        guiHints(GH_LIST_SEL_DATA, hintargs::four(7, 3, 0, 0));
        EXPECT_EQ(frames(out), "00 0E 36 00 07 00 03 00 00 00 00");
    });
}

// The scripted client reads the rows back as they were sent.
TEST_F(SelData, TheScriptedClientDecodesTheRows) {
    gui(54, [&](std::string& out) {
        GuiScreen screen(3);
        screen.field(2).objType = '1';
        tValues = {{1, "A"}, {2, "BB"}, {3, ""}};
        tIcons = {{2, "OPEN.BMP"}};
        GuiSelList list;
        list.controlField = 4;
        list.recordNumber = 2;
        ASSERT_TRUE(guiSelListData(1, 3, list));
        guiHints(GH_LIST_SEL_DATA, hintargs::four(4, 2, 0, 0));
        const size_t first = (uint8_t(out[3]) << 8) | uint8_t(out[4]);
        const kalvo::test::GuiFrame rows{54, out.substr(6, first - 6)};
        EXPECT_EQ(kalvo::test::GuiClient::describe(rows), "54 LIST_SEL_DATA: control 4, record 2, rows 'A' 'BB' icon 'OPEN' ''");
        const kalvo::test::GuiFrame end{54, out.substr(first + 6)};
        EXPECT_EQ(kalvo::test::GuiClient::describe(end), "54 LIST_SEL_DATA: control 4, record 2, end");
    });
}

TEST_F(SelData, IconsFromRevision54) {
    auto icon = [](const std::string& name) {
        return [name](GuiScreen& s) {
            s.field(1).objType = '1';
            tIcons[1] = name;
        };
    };
    EXPECT_EQ(row(54, {"A"}, {}, icon("OPEN.BMP"), 0),
              "00 1C 36 00 00 00 00 00 01 00 01 41 82 00 00 21 04 41 04 4F 50 45 4E 81 15");
    EXPECT_EQ(row(54, {"A"}, {}, icon("OPEN.BMP"), 1),
              "00 1D 36 00 00 00 00 00 01 00 01 41 82 00 00 21 00 04 41 04 4F 50 45 4E 81 15");
    EXPECT_EQ(row(54, {"A"}, {}, icon("open.bmp"), 0),
              "00 1C 36 00 00 00 00 00 01 00 01 41 82 00 00 21 04 41 04 6F 70 65 6E 81 15");
    // Below 54, and for a field of no icon type, the name is not sent.
    EXPECT_EQ(row(53, {"A"}, {}, icon("OPEN.BMP"), 0), "00 0F 36 00 00 00 00 00 01 00 01 41");
    EXPECT_EQ(row(54, {"A"}, {}, [](GuiScreen&) { tIcons[1] = "OPEN"; }, 0),
              "00 10 36 00 00 00 00 00 01 00 01 41 15");
}

TEST_F(SelData, AnEntryPastTheBlockEndsTheWalk) {
    // 2,038 bytes of value with their length and end byte leave 7 bytes: "B" (4 bytes) fits; the
    // icon entry that follows would take 17 and stops the walk.
    const std::string big(2038, 'x');
    const std::string sent = row(54, {big, "B", "C", "D"}, {}, [](GuiScreen& s) {
        s.field(3).objType = '1';
        tIcons[3] = "OPEN.BMP";
    });
    EXPECT_EQ(sent.substr(0, 8), "08 09 36");  // 12 + 2,045 bytes
    EXPECT_NE(sent.find("78 15 00 01 42 15"), std::string::npos);
    EXPECT_EQ(sent.find("00 01 43"), std::string::npos);
    EXPECT_EQ(sent.find("00 01 44"), std::string::npos);
    // The first value alone too long: nothing is sent.
    EXPECT_EQ(row(54, {std::string(2046, 'x')}), "");
}

TEST_F(SelData, ChoiceListsFlagTheControlValueAsSupplied) {
    struct Case {
        char kind;
        std::string control, first;
        bool supplied, empty;
    };
    const Case cases[] = {
        {'Q', "B1", "B1", true, false}, {'H', "B1", "B1", true, false}, {'Q', "B1", "B2", false, false},
        {'Q', "", "", true, true},      {'H', "X", "", true, true},     {'Q', "B1", "B", false, false},
        {'c', "B1", "B1", false, false},
    };
    for (const Case& c : cases) {
        GuiSelList list;
        list.kind = c.kind;
        list.controlField = 3;
        GuiSelList kept = list;
        gui(54, [&](std::string&) {
            GuiScreen screen(3);
            tValues = {{1, c.first}, {2, "other"}, {3, c.control}};
            // A combo box without its data sends nothing.
            EXPECT_EQ(guiSelListData(1, 2, kept), c.kind != 'c');
            EXPECT_EQ(currentFnl()->curfld, 0);
        });
        EXPECT_EQ(kept.supplied, c.supplied) << c.kind << " '" << c.control << "' '" << c.first << "'";
        EXPECT_EQ(kept.emptyChoice, c.empty) << c.kind << " '" << c.control << "' '" << c.first << "'";
    }
}

TEST_F(SelData, ComboRowsStoreTheirKeyAndText) {
    gui(54, [&](std::string& out) {
        GuiScreen screen(3);
        EcbData* store = ecbDataNew();
        GuiSelList list;
        list.kind = 'c';
        list.combo = store;
        list.comboEntries = 2;
        tValues = {{1, "K1"}, {2, "Text one"}, {3, "more"}};
        EXPECT_TRUE(guiSelListData(1, 3, list));
        tValues = {{1, "K2"}, {2, "Text two"}, {3, "more"}};
        EXPECT_TRUE(guiSelListData(1, 3, list));
        // The key is stored and not sent; the text is stored and sent, the rest sent only.
        EXPECT_EQ(frames(out), "00 1E 36 00 00 00 00 00 01 00 08 54 65 78 74 20 6F 6E 65 15 00 04 6D 6F 72 65 15 | "
                               "00 1E 36 00 00 00 00 00 01 00 08 54 65 78 74 20 74 77 6F 15 00 04 6D 6F 72 65 15");
        EXPECT_EQ(store->count, 2);
        ecbDataClose(store);
        char value[20] = "K2";
        int length = 2;
        EXPECT_EQ(ecbDataSwitch(store, true, value, &length, int(sizeof value)), 1);
        EXPECT_EQ(std::string(value, size_t(length)), "Text two");
        ecbDataDelete(store);
        // A store that failed its allocation: the row is not sent.
        store = ecbDataNew();
        list.combo = store;
        ecbFailAllocationAfter(0);
        out.clear();
        EXPECT_FALSE(guiSelListData(1, 3, list));
        ecbFailAllocationAfter(-1);
        EXPECT_EQ(out, "");
        ecbDataDelete(store);
    });
}

TEST_F(SelData, AFieldRangeOutsideTheScreenSendsNothing) {
    const kalvo::test::SessionEnd end = runSession("kalvo.virtualMachine.trace.level.gui=10\n", [&] {
        kalvo::test::startGuiForTest();
        std::string out;
        guiCaptureWrites(&out);
        {
            GuiScreen screen(3);
            tValues = {{1, "A"}};
            GuiSelList list;
            EXPECT_FALSE(guiSelListData(2, 4, list));
            EXPECT_FALSE(guiSelListData(0, 2, list));
        }
        EXPECT_EQ(out, "");
        guiCaptureWrites(nullptr);
        guiStateEnd();
        guiResetState();
    });
    EXPECT_NE(end.trace.find("guiSelListData: fldno 2:4 invalid <<<<<<<<<<<<<<<<<<<<    <<\n"), std::string::npos);
}

}  // namespace
