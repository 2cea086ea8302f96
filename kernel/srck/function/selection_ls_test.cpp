// The _lsells LS's own list over a harness level: the work area built from the LS's fields, the
// rows added from the fields' values, the list window set below the list field, and the kept
// lists of kind-"l" fields freed.
#include "kernel/srck/function/selection_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/terminal/text_window.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// The tests share one level: LS 1 is current and its fields 1 to 3 stand for the variables K, N
// and P, with field 3 kept out of the rows. listField() describes where the list belongs,
// selLSBuild() makes the list in selarea, and record() then adds rows, so they are called in that
// order.
class SelectionLs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(h.load(".var K str 6\n.var N str 30\n.var P num 5\n.block 1 \"001\"\n  rtn\n", &error)) << error;
        ASSERT_NE(winInitScreens(), nullptr);
        spec.fields(1, 1, 3);
        h.lsl()->lastfld = 3;
        h.lsl()->curls = 1;
        fnspec().lstab[0] = 0;
        h.level().lsspec = &spec.ls(1);
        place(1, "K", 6);
        place(2, "N", 12);
        place(3, "P", 5);
        ScreenSpec::setFieldBit(spec.field(3), 428);  // not shown in the rows
    }
    // The level holds a plain pointer to its list, so a list still in selarea is freed and deleted
    // here. One that dispSelLS() has moved to a field is no longer in selarea and is not deleted
    // twice.
    void TearDown() override {
        freeFldLst(1, 3);
        if (auto* list = static_cast<SelList*>(h.lsl()->selarea)) {
            selLSFree(*list);
            delete list;
            h.lsl()->selarea = nullptr;
        }
        winFreeAll();
    }
    // Gives the one-based word of a variable, and 0 for an unknown name. place() subtracts 1 from
    // it, so only names declared in SetUp() may be passed.
    int word(const std::string& name) {
        for (const auto& v : h.program().vars)
            if (v.name == name) return v.word;
        return 0;
    }
    void place(int field, const std::string& variable, int width) {
        FldSpec& fs = spec.field(field);
        fs.line = 1;
        fs.column = uint8_t(2 + 14 * (field - 1));
        fs.value1 = uint16_t(width);
        fs.pos[0] = uint32_t(word(variable) - 1);
    }
    // The list field: kind `kind` at column 10, row 3, `depth` lines.
    void listField(char kind, int depth) {
        SelLSState& s = selLSState();
        // selLSState() hands out shared state by reference, so it is reset first to keep one
        // test's settings out of the next.
        s = SelLSState{};
        s.kind = kind;
        s.column = 10;
        s.row = 3;
        s.depth = depth;
        s.field = 9;
    }
    void record(const std::string& key, const std::string& name, const std::string& number) {
        // The variables are set before the row is added because selLSAddRow() takes no arguments
        // and reads the values through the fields.
        h.setStr("K", key);
        h.setStr("N", name);
        h.setNum("P", number);
        EXPECT_EQ(selLSAddRow(), 1);
    }
    SelList& list() { return *static_cast<SelList*>(h.lsl()->selarea); }
    static std::string row(const SelList& l, int i) {
        // The text is copied by textlen, so the blanks at the end of a row are part of what is
        // compared.
        const char* t = selLSRow(l, i);
        return t ? std::string(t, l.textlen) : std::string("(none)");
    }

    lgctest::Harness h;
    ScreenSpec spec{1, 9};
};

TEST_F(SelectionLs, RowsHoldTheShownFieldsAtTheirColumnsAndTheKeyFieldsValue) {
    listField('H', 5);
    ASSERT_EQ(selLSBuild(), 0);
    SelList& l = list();
    EXPECT_EQ(l.keyfld, 1);
    EXPECT_EQ(l.keylen, 4 + 6 + 2) << "the key prefix: 4 and the key text's capacity + 2";
    // K takes 6 characters and a gap, N 12 and a gap, so the second column begins at 7 and the
    // length is 1 + 7 + 13 + 1 = 22.
    EXPECT_EQ(l.textlen, 1 + 7 + 13 + 1) << "the offset behind the two shown columns, and one";
    EXPECT_EQ(l.rowlen % 8, 0);
    record("B002", "Brown", "2");
    record("A001", "Adams, a name longer than the column", "1");
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(row(l, 1), "B002   Brown          ");
    EXPECT_EQ(row(l, 2).substr(0, 20), "A001   Adams, a nam ");
    EXPECT_EQ(row(l, 3), "(none)");
    // The list window below the list field: two rows down, as wide as the rows.
    const Lscb& cb = spec.ls(1);
    EXPECT_EQ(cb.window, 1);
    EXPECT_EQ(cb.wsx, 10);
    EXPECT_EQ(cb.wsy, 5);
    EXPECT_EQ(cb.wex, 10 + 21 + 1);
    EXPECT_EQ(cb.wey, 5 + 5);
}

TEST_F(SelectionLs, TheWindowStopsAboveTheLastTwoRowsOfTheScreen) {
    int rows = 0, columns = 0;
    screenSize(&rows, &columns);
    listField('H', 40);
    ASSERT_EQ(selLSBuild(), 0);
    // The window begins at row 5, two below the list field. On a screen of 24 rows the 40 lines
    // asked for would shrink to 24 - 2 - 5 = 17, ending at row 22.
    EXPECT_EQ(list().depth, rows - 2 - 5);
    EXPECT_EQ(spec.ls(1).wey, rows - 2);
}

TEST_F(SelectionLs, AKindLListShowsOnlyItsKeyAtTheFieldAndIsKeptForTheField) {
    spec.field(1).objType = 'l';
    listField('l', 4);
    ASSERT_EQ(selLSBuild(), 0);
    SelList& l = list();
    EXPECT_EQ(l.textlen, 1 + 7 + 1) << "only the key column";
    EXPECT_EQ(l.column, 10);
    EXPECT_EQ(l.row, 3);
    record("C003", "Clark", "3");
    EXPECT_EQ(row(l, 1), "C003     ");
    // The address is taken now because dispSelLS() empties selarea; the same object is then looked
    // up under field 9, the number set by listField().
    SelList* kept = &l;
    dispSelLS();
    EXPECT_EQ(h.lsl()->selarea, nullptr);
    EXPECT_EQ(selLSList(9), kept);
    selLSRestore(9);
    const TextWindow* w = winBase();
    std::string shown;
    // A cell takes charWidth bytes and its first byte is compared; row 3 begins at cell 3 *
    // columns.
    for (int c = 10; c < 14; ++c) shown += char(w->chars[(3 * w->columns + c) * w->charWidth]);
    EXPECT_EQ(shown, "C003") << "redrawn at the field";
    // Field 9 is of kind "l": its list goes; a field of another kind stops the freeing.
    spec.field(9).objType = 'l';
    spec.field(8).objType = 'e';
    freeFldLst(8, 9);
    EXPECT_EQ(selLSList(9), kept) << "field 8 stops the walk";
    freeFldLst(9, 9);
    EXPECT_EQ(selLSList(9), nullptr);
}

TEST_F(SelectionLs, ANumberKeyIsKeptAsItsValue) {
    spec.field(3).flags[3] = 0;
    spec.ls(1).layout[0] = 3;
    spec.ls(1).layout[1] = 3;
    listField('H', 3);
    ASSERT_EQ(selLSBuild(), 0);
    SelList& l = list();
    EXPECT_EQ(l.keyfld, 3);
    EXPECT_EQ(l.keyKind, SelKeyKind::kNumber);
    record("X", "Y", "42");
    EXPECT_EQ(l.count, 1);
}

// The hooks below are free functions, so they reach the running test's vectors through these
// pointers. Outside that test they are null and a call records nothing.
thread_local std::vector<std::string>* tHints = nullptr;
bool guiOn() { return true; }
void recordHint(int hint, const GuiHintArg* args, int count) {
    std::string line = std::to_string(hint);
    for (int i = 0; i < count; ++i) line += " " + std::to_string(args[i].number);
    if (tHints) tHints->push_back(line);
}
thread_local std::vector<int>* tErrors = nullptr;
void recordError(int number, const char* const*, int) {
    if (tErrors) tErrors->push_back(number);
}

TEST_F(SelectionLs, AGuiClientIsSentTheListDataInsteadOfRows) {
    std::vector<std::string> hints;
    std::vector<int> errors;
    tHints = &hints;
    tErrors = &errors;
    const BaseNeighbours saved = baseNeighbours();
    BaseNeighbours t = saved;
    t.guiModeOn = guiOn;
    t.guiHintList = recordHint;
    t.sysError = recordError;
    setBaseNeighbours(t);
    listField('Q', 5);
    h.lsl()->firstfld = 1;
    EXPECT_EQ(selLSBuild(), 0);
    EXPECT_EQ(h.lsl()->selarea, nullptr) << "no row buffer";
    record("A001", "Adams", "1");
    dispSelLS();
    // The hooks and pointers are restored before the checks, so no later test calls into vectors
    // that are gone.
    setBaseNeighbours(saved);
    tHints = nullptr;
    tErrors = nullptr;
    EXPECT_EQ(hints, (std::vector<std::string>{"54 1 3", "54 0 0 0"}));
    EXPECT_EQ(errors, std::vector<int>({225})) << "a list of type Q whose data was not supplied";
}

}  // namespace
}  // namespace kalvo::test
