// The field events of the reverse hints, read whole from a buffer: texts, clicks with their
// data, item clicks and item values into an array, and the item toggle's lookup.
#include "kernel/srck/gui/field_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_test_util.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/logic/lgcformat.h"
#include "tests/support/guiclient.h"

namespace {

using namespace zmlayout;

const std::string P = "\x1b{!";

// The whole hint read from a buffer: what guiRhint answered and the first byte passed back.
std::pair<int, int> readWhole(const std::string& hint) {
    std::string copy = hint;
    copy.resize(hint.size() + kRhintBufferSize);
    const int used = guiRhint(reinterpret_cast<uint8_t*>(copy.data()), int(hint.size()), -1, 0);
    return {used, uint8_t(copy[0])};
}

std::vector<int> gLogicRun;  // the session thread's logic blocks, read by the test

constexpr int kArrayWord = 600;

class FieldEvents : public kalvo::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        guiFieldEventsInstall();
        gLogicRun.clear();
        guiFieldLinks().runLogic = [](int block) { gLogicRun.push_back(block); };
    }
    void TearDown() override {
        guiFieldLinks() = GuiFieldLinks{};
        for (int code : {'n', 'o', 'j', 'k', 'U'}) guiSetRhintReader(code, nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(FieldEvents, FieldTextsAndTheMoveToTheField) {
    gui(77, [](std::string&) {
        for (int answer : {-2, 0}) {
            guiEventStandins() = GuiEventStandins{};
            guiEventStandins().gotoAnswer = answer;
            const std::string hint = P + "n" "012" "0000000003" "3" "00002" "AB" "00001" "C";
            std::string copy = hint;
            copy.resize(hint.size() + kRhintBufferSize);
            guiFieldEvent().clickValue = "old";
            // A buffer-only read answers the bytes used; the key goes into the buffer.
            EXPECT_EQ(guiRhint(reinterpret_cast<uint8_t*>(copy.data()), int(hint.size()), -1, 0), int(hint.size()));
            const GuiFieldEvent& e = guiFieldEvent();
            EXPECT_EQ(e.field, 12);
            EXPECT_EQ(e.row, 3);
            EXPECT_EQ(e.textKind, 3);
            EXPECT_EQ(e.text1, "AB");
            EXPECT_EQ(e.text2, "C");
            EXPECT_EQ(guiEventStandins().calls, "goto 12 3 a;");
            if (answer == -2) {
                EXPECT_EQ(uint8_t(copy[0]), 246);
                EXPECT_EQ(e.clickValue, "");
            } else {
                EXPECT_EQ(e.clickValue, "old");
            }
        }
        // Only the second text.
        EXPECT_EQ(readWhole(P + "n" "001" "0000000000" "2" "00003" "xyz").first, 26);
        EXPECT_EQ(guiFieldEvent().text1, "");
        EXPECT_EQ(guiFieldEvent().text2, "xyz");
    });
}

TEST_F(FieldEvents, ClicksReadTheirDataAlways) {
    gui(77, [](std::string&) {
        struct Case {
            std::string fields;
            int answer;
            bool alternate;
            char click;
            std::string value;
        } const cases[] = {
            {"002" "0000000001" "002" "065" "003" "xyz", -2, true, 'a', "xyz"},
            {"002" "0000000001" "001" "066" "00002" "pq", -2, false, 'a', "pq"},
            {"002" "0000000001" "007" "000", -2, false, '0', std::string(1, '\0')},
            // Refused: the data is read and dropped.
            {"002" "0000000001" "002" "065" "003" "xyz", 0, true, 'a', "kept"},
        };
        for (const Case& c : cases) {
            guiEventStandins() = GuiEventStandins{};
            guiEventStandins().gotoAnswer = c.answer;
            guiFieldEvent().clickValue = "kept";
            const std::string hint = P + "o" + c.fields;
            EXPECT_EQ(readWhole(hint).first, int(hint.size())) << c.fields;
            EXPECT_EQ(guiFieldEvent().alternateClick, c.alternate) << c.fields;
            EXPECT_EQ(guiFieldEvent().clickType, c.click) << c.fields;
            EXPECT_EQ(guiFieldEvent().clickValue, c.value) << c.fields;
        }
    });
}

// Item 42 has click logic 7, change logic 8 and a two-element array; item 43 has no logic.
bool findItem(int id, GuiFormatItem* item) {
    if (id == 42) {
        item->tag = 5;
        item->clickLogic = 7;
        item->changeLogic = 8;
        item->arrayRef = kLgcRef | kArrayWord;
        item->arraySubscript = kLgcRef;
        return true;
    }
    if (id == 43) {
        thread_local PRP_CB object{};
        object.objectNumber = 43;
        item->tag = 6;
        item->object = &object;
        return true;
    }
    return false;
}

TEST_F(FieldEvents, ItemClicksRunTheirClickLogic) {
    gui(77, [](std::string&) {
        guiEventStandins().findItem = findItem;
        EXPECT_EQ(readWhole(P + "j" "00001" "00042").first, 14);
        EXPECT_EQ(guiState().itemClickId, 42);
        EXPECT_EQ(readWhole(P + "j" "00001" "00043").first, 14);
        EXPECT_EQ(readWhole(P + "j" "00001" "00044").first, 14);
        EXPECT_EQ(readWhole(P + "j" "00002").first, 9);
        EXPECT_EQ(guiState().itemClickId, -1);
        EXPECT_EQ(gLogicRun, std::vector<int>{7});
    });
}

TEST_F(FieldEvents, ItemValuesFillTheBoundArray) {
    gui(77, [](std::string&) {
        guiEventStandins().findItem = findItem;
        std::vector<char> data(4096, 0);
        fnl& f = *currentFnl();
        char* kept = f.datap;
        f.datap = data.data();
        unsigned char* first = reinterpret_cast<unsigned char*>(data.data()) + 2 * kArrayWord;
        putUint16(first - 6, 4);  // elements of capacity 4: 8 bytes with their slot header
        putUint16(first - 4, 2);
        auto element = [&](int k) { return reinterpret_cast<ZMStr*>(first + 8 * k); };
        auto text = [&](int k) { return std::string(strText(element(k)), size_t(strLength(element(k)))); };
        for (int k = 0; k < 2; ++k) strInitShort(element(k), 4);
        // Three values for two elements: the third is read and dropped, a long one cut.
        const std::string hint = P + "k" "00001" "00042" "00003" "00006" "abcdef" "00001" "x" "00002" "yz";
        EXPECT_EQ(readWhole(hint).first, int(hint.size()));
        EXPECT_EQ(text(0), "abcd");
        EXPECT_EQ(text(1), "x");
        EXPECT_EQ(gLogicRun, std::vector<int>{8});
        // One value: the second element becomes empty.
        EXPECT_EQ(readWhole(P + "k" "00001" "00042" "00001" "00001" "q").first, 25);
        EXPECT_EQ(text(0), "q");
        EXPECT_EQ(text(1), "");
        // An unknown item: its values are read and dropped, nothing runs.
        EXPECT_EQ(readWhole(P + "k" "00001" "00099" "00001" "00002" "zz").first, 26);
        EXPECT_EQ(text(0), "q");
        EXPECT_EQ(gLogicRun, (std::vector<int>{8, 8}));
        f.datap = kept;
    });
}

// The scripted client's encoders give the bytes the readers take.
TEST_F(FieldEvents, TheScriptedClientsEncodersMatchTheReaders) {
    using kalvo::test::GuiClient;
    EXPECT_EQ(GuiClient::fieldText(12, 3, 3, "AB", "C"), P + "n" "012" "0000000003" "3" "00002" "AB" "00001" "C");
    EXPECT_EQ(GuiClient::fieldText(1, 0, 2, "", "xyz"), P + "n" "001" "0000000000" "2" "00003" "xyz");
    EXPECT_EQ(GuiClient::fieldClick(2, 1, 2, 65, "xyz"), P + "o" "002" "0000000001" "002" "065" "003" "xyz");
    EXPECT_EQ(GuiClient::fieldClick(2, 1, 1, 66, "pq"), P + "o" "002" "0000000001" "001" "066" "00002" "pq");
    EXPECT_EQ(GuiClient::itemClick(42), P + "j" "00001" "00042");
    EXPECT_EQ(GuiClient::itemValues(42, {"ab", "c"}), P + "k" "00001" "00042" "00002" "00002" "ab" "00001" "c");
    EXPECT_EQ(GuiClient::itemToggle(43), P + "U" "617" "00043");
}

TEST_F(FieldEvents, TheItemToggleTogglesTheItemFoundAndTakesOnlyATagOfTheTable) {
    gui(77, [](std::string&) {
        guiEventStandins().findItem = findItem;
        prpStandinLog().clear();
        // Without a tag table the item's tag index lies beyond it: no tag.
        EXPECT_EQ(readWhole(P + "U" "617" "00043").first, 12);
        EXPECT_EQ(guiFieldEvent().tag, 0);
        EXPECT_EQ(guiState().expanderKey, 43);
        // The item found is toggled; an object id no item has toggles nothing.
        EXPECT_EQ(prpStandinLog(), std::vector<std::string>{"prpExpanderToggle 43"});
        EXPECT_EQ(readWhole(P + "U" "617" "00099").first, 12);
        EXPECT_EQ(guiFieldEvent().tag, 0);
        EXPECT_EQ(prpStandinLog(), std::vector<std::string>{"prpExpanderToggle 43"});
        prpStandinLog().clear();
    });
}

}  // namespace
