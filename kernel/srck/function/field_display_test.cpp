// Field display and clear over a harness level: the values of assembled variables shown in the
// base window of a character screen (its cells read back) or handed to the GUI stand-ins.
#include "kernel/srck/function/field_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/function/selection_list.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/text_window.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

class FieldDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(h.load(".var S str 40\n.var T str 40\n.var N num 6\n.block 1 \"001\"\n  rtn\n", &error)) << error;
        ASSERT_NE(winInitScreens(), nullptr);
        fnClearSeamCalls();
        fnSeamControl() = FnSeamControl{};
        fieldSeamControl() = FieldSeamControl{};
        procfunControl() = ProcfunControl{};
        // LS 1 holds fields 1 to 6 and LS 2 fields 7 and 8, which fits the two LSs and eight
        // fields that spec is built with.
        spec.fields(1, 1, 6);
        spec.fields(2, 7, 8);
        h.lsl()->lastfld = 6;
        // Field f stands on line f at column 2 and shows S, so a test can tell from the row which
        // field was written.
        for (int f = 1; f <= 6; ++f) {
            spec.field(f).line = uint8_t(f);
            spec.field(f).column = 2;
            spec.field(f).value1 = 20;
            spec.field(f).pos[0] = uint32_t(word("S") - 1);
        }
    }
    void TearDown() override {
        winFreeAll();
        fieldSeamControl() = FieldSeamControl{};
        fnSeamControl() = FnSeamControl{};
        procfunControl() = ProcfunControl{};
    }
    // Word numbers start at 1 while a field's pos counts from 0, so callers subtract 1. The name
    // must be a declared variable: the 0 returned for an unknown one would wrap around in that
    // subtraction.
    int word(const std::string& name) {
        for (const auto& v : h.program().vars)
            if (v.name == name) return v.word;
        return 0;
    }
    // The characters of row `row` of the base window, columns from..to.
    std::string cells(int row, int from, int to) {
        // A cell takes charWidth bytes and just the first is read, which is enough for the ASCII
        // values used here. Both end columns are included.
        const TextWindow* w = winBase();
        std::string out;
        for (int c = from; c <= to; ++c) out += char(w->chars[(row * w->columns + c) * w->charWidth]);
        return out;
    }
    // Puts a marker in a whole row without going through the output functions, so that cells which
    // later differ from it are the ones the tested call wrote.
    void fill(int row, char ch) {
        TextWindow* w = winBase();
        for (int c = 0; c < w->columns; ++c) w->chars[(row * w->columns + c) * w->charWidth] = uint8_t(ch);
    }
    // The value goes into S, so this works for a field whose pos still refers to S, as SetUp
    // leaves it.
    void show(int fld, const std::string& value) {
        h.setStr("S", value);
        fldSelect(fld);
        dpfld();
    }
    // Picks the recorded calls by the start of their text and keeps their order, so a prefix such
    // as "guiFld" also checks which of two calls came first.
    Lines calls(const std::string& prefix) {
        Lines out;
        for (const std::string& l : fnSeamCalls())
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    lgctest::Harness h;
    ScreenSpec spec{2, 8};
};

TEST_F(FieldDisplayTest, AValueIsCutToItsFieldAndPaddedToTheWidestShown) {
    // Ten columns from column 2 are cells 2 to 11, so the marker in cell 12 must survive the
    // 20-character value.
    spec.field(1).value1 = 10;
    fill(1, 'x');
    show(1, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(cells(1, 2, 12), "ABCDEFGHIJx");
    EXPECT_EQ(zmlayout::strLength(fldDispbuf()), 10);

    // "AB" after "ABCD" in a field 6 wide: the text and four blanks.
    spec.field(3).value1 = 6;
    // The row is filled once, before both calls, so the cells compared below are the joint result:
    // C and D of the first value must be gone.
    fill(3, 'x');
    show(3, "ABCD");
    show(3, "AB");
    EXPECT_EQ(cells(3, 2, 8), "AB    x");
}

TEST_F(FieldDisplayTest, ClearingTakesTheWidestValueShown) {
    fill(2, 'x');
    show(2, "ABCDEFGHIJKL");
    // The marker is written over the text again, so that the blanks seen afterwards can come from
    // clfld alone. With 12 columns remembered, cells 2 to 13 go blank and the markers on both
    // sides stay.
    fill(2, 'x');
    fldSelect(2);
    clfld();
    EXPECT_EQ(cells(2, 0, 15), "xx            xx");
    // Five characters are shown after twelve. The remembered width does not shrink, so the next
    // clear still takes cells 2 to 13.
    show(2, "ABCDE");
    fill(2, 'x');
    clfld();
    EXPECT_EQ(cells(2, 0, 15), "xx            xx") << "still 12 after a shorter value";

    // A field of display length 0 is never shown or cleared.
    spec.field(4).value1 = 0;
    fill(4, 'x');
    show(4, "ABC");
    clfld();
    EXPECT_EQ(cells(4, 0, 6), "xxxxxxx");
}

// Whether a number 0 counts as empty depends on the field's bits: with both SB_FIELD_VALUE_KIND
// and SB_FIELD_409 set it is empty, with the first alone it is a value. A text is empty when it
// has no characters or when its slot is marked null, even though the "A" was stored.
TEST_F(FieldDisplayTest, EmptyValues) {
    struct Case {
        const char* what;
        std::function<void()> set;
        int kindBits;  // bits 408, 409
        int empty;
    } const cases[] = {
        {"an empty text", [&] { h.setStr("S", ""); }, 0, 1},
        {"a text", [&] { h.setStr("S", "A"); }, 0, 0},
        {"a number without digits", [&] { h.setNum("N", "0"); }, 3, 1},
        {"a number", [&] { h.setNum("N", "12.5"); }, 3, 0},
        {"an unformatted number", [&] { h.setNum("N", "0"); }, 1, 0},
        {"a null text", [&] { h.setStr("S", "A"); h.setHeader("S", uint16_t(h.header("S") | kSlotNull)); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        const bool number = c.kindBits == 3 || c.kindBits == 1;
        spec.field(1).pos[0] = uint32_t(word(number ? "N" : "S") - 1);
        // kindBits packs two switches: 3 sets both bits, 1 sets the value kind alone, and 0 clears
        // both for the text cases.
        ScreenSpec::setFieldBit(spec.field(1), SB_FIELD_VALUE_KIND, c.kindBits & 1);
        ScreenSpec::setFieldBit(spec.field(1), SB_FIELD_409, c.kindBits & 2);
        fldSelect(1);
        EXPECT_EQ(fldempty(), c.empty);
        // The null mark sits in the slot's header and not in the text, so it is taken off here to
        // keep it from reaching another case.
        h.setHeader("S", uint16_t(h.header("S") & ~kSlotNull));
    }
}

TEST_F(FieldDisplayTest, SuppressionBySessionKind) {
    // The bits work by kind of session: SB_FIELD_HIDDEN_CRT and 446 hide the field at a terminal
    // but not at a GUI client, and SB_FIELD_HIDDEN_GUI does the reverse. Bit 447 is tried at a
    // terminal only.
    struct Case {
        int bit;
        bool gui, shown;
    } const cases[] = {
        {SB_FIELD_HIDDEN_CRT, false, false}, {446, false, false}, {447, false, false},
        {SB_FIELD_HIDDEN_GUI, false, true},  {SB_FIELD_HIDDEN_GUI, true, false}, {SB_FIELD_HIDDEN_CRT, true, true},
        {446, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bit) + (c.gui ? " GUI" : " terminal"));
        fnSeamControl().guiClient = c.gui;
        fnClearSeamCalls();
        // A fresh FldSpec drops the bit set by the case before, and with it the placement from
        // SetUp, which is why line, column, width and pos are set again.
        spec.field(5) = FldSpec{};
        spec.field(5).line = 5, spec.field(5).column = 2, spec.field(5).value1 = 20;
        spec.field(5).pos[0] = uint32_t(word("S") - 1);
        ScreenSpec::setFieldBit(spec.field(5), c.bit);
        fill(5, 'x');
        show(5, "HELLO");
        const bool wrote = cells(5, 2, 6) == "HELLO";
        // Either way of output counts as shown: the text in the cells, or a guiFldData call for
        // field 5. A suppressed field must produce neither.
        EXPECT_EQ(wrote || !calls("guiFldData 5 1").empty(), c.shown);
    }
    // A GUI layer that takes the value leaves the screen as it was.
    fnSeamControl().guiClient = true;
    fieldSeamControl().guiTakesOutput = true;
    spec.field(5) = FldSpec{};
    spec.field(5).line = 5, spec.field(5).column = 2, spec.field(5).value1 = 20;
    spec.field(5).pos[0] = uint32_t(word("S") - 1);
    fill(5, 'x');
    fnClearSeamCalls();
    show(5, "HELLO");
    EXPECT_EQ(cells(5, 0, 10), "xxxxxxxxxxx");
    EXPECT_EQ(calls("guiFld"), (Lines{"guiFldData 5 1 0", "guiFldVisit 5 0 1"}));
}

TEST_F(FieldDisplayTest, DisabledFieldsAndRanges) {
    // Bits 443 and 445 together mark the field as disabled through its object. dpfldchk respects
    // that and writes nothing, while dpfld shows the field regardless.
    ScreenSpec::setFieldBit(spec.field(1), 443);
    ScreenSpec::setFieldBit(spec.field(1), 445);
    h.setStr("S", "ON");
    fill(1, 'x');
    fldSelect(1);
    dpfldchk();
    EXPECT_EQ(cells(1, 2, 3), "xx") << "disabled by its GUI property";
    dpfld();
    EXPECT_EQ(cells(1, 2, 3), "ON");

    // dpflds stops at the level's lastfld and gives curfld back.
    h.lsl()->lastfld = 3;
    for (int r = 1; r <= 6; ++r) fill(r, 'x');
    h.level().curfld = 6;
    dpflds(2, 6, 1);
    EXPECT_EQ(cells(2, 2, 3), "ON");
    EXPECT_EQ(cells(3, 2, 3), "ON");
    EXPECT_EQ(cells(4, 2, 3), "xx");
    EXPECT_EQ(h.level().curfld, 6);

    // clflds: GH_CLEAR_DATA with row + 1, column + 1 and the width.
    fnSeamControl().guiClient = true;
    h.lsl()->rowoff = 0x0103;
    ScreenSpec::setFieldBit(spec.field(3), SB_FIELD_ABSOLUTE);
    clflds(2, 3, 0);
    EXPECT_EQ(calls("GH_CLEAR_DATA"), (Lines{"GH_CLEAR_DATA 4 6 20", "GH_CLEAR_DATA 4 3 20"}));
}

TEST_F(FieldDisplayTest, BackOverFieldsThatTakeNoInput) {
    // The step back starts from field 5, and the bit under test is on field 4. If field 4 takes no
    // input the step lands on 3, otherwise on 4; SB_FIELD_404 makes that difference by display
    // mode.
    struct Case {
        const char* what;
        int bit;
        int mode;
        int landed;
    } const cases[] = {
        {"display-only", SB_FIELD_405, 0, 3}, {"skipped", 443, 0, 3}, {"protected in mode 1", SB_FIELD_404, 1, 3},
        {"protected in mode 0", SB_FIELD_404, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int f = 1; f <= 6; ++f) memset(spec.field(f).flags, 0, sizeof spec.field(f).flags);
        ScreenSpec::setFieldBit(spec.field(4), c.bit);
        h.lsl()->dmode = uint8_t(c.mode);
        h.lsl()->lastvis = 1;
        fldSelect(5);
        // retfld equal to the field being left means that no other field was asked for, so fldBack
        // looks for the previous input field and answers 0.
        h.lsl()->retfld = 5;
        EXPECT_EQ(fldBack(), 0);
        EXPECT_EQ(h.level().curfld, c.landed);
    }
    // retfld now differs from the current field 5. It is taken as the target, and the answer
    // changes from 0 to 3.
    h.lsl()->retfld = 2;
    fldSelect(5);
    EXPECT_EQ(fldBack(), 3) << "logic chose the field";
    EXPECT_EQ(h.level().curfld, 2);
}

// The forward pass from curfld: the pass's last field by display mode, EOD and the resume field;
// the fields passed are shown; where it stops and what it answers.
TEST_F(FieldDisplayTest, ForwardPassStopsWhereTheModeAndTheExitStateSay) {
    // Each row of the table starts a pass at `from`. In mode 0 the pass shows fields 1 to 5 and
    // stops on 6 without showing it; with EOD it also shows 6, leaves curfld at 7 and answers 1.
    // When resuming with retfld 3 it begins at field 4, whatever `from` says.
    struct Case {
        const char* what;
        int dmode = 0;
        int from = 1;
        bool eod = false, exitRequest = false, resume = false;
        int resfld = 0, retfld = 0;
        int result = 0, stopsAt = 0;
        std::string shown;  // column 2 of rows 1 to 6: "V" for a field shown
    };
    const Case cases[] = {
        {"mode 0: up to the last field", 0, 1, false, false, false, 0, 0, 0, 6, "VVVVV."},
        {"EOD: through the last field", 0, 1, true, false, false, 0, 0, 1, 7, "VVVVVV"},
        {"a resume field ends the pass before it", 0, 2, false, false, false, 4, 0, 0, 4, ".VV..."},
        {"mode 2: up to the first data field", 2, 1, false, false, false, 0, 0, 0, 3, "VV...."},
        {"resuming after retfld", 0, 1, false, false, true, 0, 3, 0, 6, "...VV."},
        {"an exit request stops at a field with 402", 0, 1, false, true, true, 0, 0, 0, 3, "VV...."},
        {"the first field is taken without the exit check", 0, 3, false, true, false, 0, 0, 0, 6, "..VVV."},
    };
    // Mode 2 takes its stopping point from firstData: with 3 here, fields 1 and 2 are shown and
    // the pass ends on 3.
    spec.ls(1).keyLast = 2;
    spec.ls(1).firstData = 3;
    // Field 3 is where an exit request stops the pass. The last case starts on that very field and
    // still runs on to 6, because the starting field is not checked.
    ScreenSpec::setFieldBit(spec.field(3), 402);
    h.setStr("S", "V");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int row = 1; row <= 6; ++row) fill(row, '.');
        fnl& f = h.level();
        h.lsl()->dmode = uint8_t(c.dmode);
        h.lsl()->retfld = int16_t(c.retfld);
        f.resfld = int16_t(c.resfld);
        fnlSetBit(f, SB_EOD, c.eod);
        // The exit request is also raised for the case with a resume field, so that the check
        // after the pass can see nxtfld clear it.
        fnlSetBit(f, SB_FORWTAB, c.exitRequest || c.resfld);
        fnlSetBit(f, SB_RESUME_FIELD, c.resume);
        fldSelect(c.from);
        EXPECT_EQ(nxtfld(0, 0), c.result);
        EXPECT_EQ(f.curfld, c.stopsAt);
        // The resume field is used up by the pass: resfld is 0 afterwards, so a later pass is not
        // cut short by it.
        EXPECT_EQ(f.resfld, 0);
        if (c.resfld) {
            EXPECT_FALSE(fnlBit(f, SB_FORWTAB)) << "a resume field clears the exit request";
        }
        std::string shown;
        for (int row = 1; row <= 6; ++row) shown += cells(row, 2, 2) == "V" ? 'V' : '.';
        EXPECT_EQ(shown, c.shown);
    }
    // Resuming after field 6 would start at 7, beyond lastfld, so there is no field to stop on and
    // the answer is 1.
    fnlSetBit(h.level(), SB_RESUME_FIELD, true);
    h.lsl()->retfld = 6;
    EXPECT_EQ(nxtfld(0, 0), 1) << "resuming beyond the last field";
}

// An empty field that may not be passed over stops the pass with error 52, the key stack emptied;
// a disabled one, or one with a value, is passed.
TEST_F(FieldDisplayTest, AnEmptyFieldThatMustBeFilledStopsThePass) {
    fnl& f = h.level();
    // Every field shows S, so an empty S leaves all six empty. Bit 403 is set on field 3 alone, so
    // that is the one field that can stop the pass.
    ScreenSpec::setFieldBit(spec.field(3), 403);
    for (const bool disabled : {false, true}) {
        for (const std::string value : {"", "V"}) {
            SCOPED_TRACE(std::string(disabled ? "disabled, " : "") + "value '" + value + "'");
            ScreenSpec::setFieldBit(spec.field(3), 443, disabled);
            h.errors().clear();
            h.setStr("S", value);
            fnkStackClear();
            // One key waits on the stack, so an emptied stack (count 0) can be told from an
            // untouched one (count 1).
            fnkStackPush(5, 1);
            for (int n : {SB_EODEXIT, SB_EXIT_CODE_99, SB_EXIT_CODE_MINUS1, SB_RESUME_FIELD}) fnlSetBit(f, n, false);
            // This exit bit is raised on purpose after the others are cleared: the error stop must
            // take it away.
            fnlSetBit(f, SB_EODEXIT, true);
            h.lsl()->dmode = 0;
            fldSelect(1);
            // Of the four combinations one stops: an empty value in a field that is not disabled.
            // The other three run on to field 6 without an error.
            const bool stops = value.empty() && !disabled;
            EXPECT_EQ(nxtfld(0, 0), 0);
            EXPECT_EQ(f.curfld, stops ? 3 : 6);
            ASSERT_EQ(h.errors().size(), stops ? 1u : 0u);
            if (stops) {
                EXPECT_EQ(h.errors()[0].number, 52);
                EXPECT_EQ(fnkStackCount(), 0);
                EXPECT_FALSE(fnlBit(f, SB_EODEXIT));
            } else {
                EXPECT_EQ(fnkStackCount(), 1);
            }
        }
    }
}

// A field that starts embedded LSs ends the pass without EOD and is passed over with it; a field
// disabled by its property is passed without being shown; display logic runs for fields passed.
TEST_F(FieldDisplayTest, ForwardPassOverEmbeddedAndDisabledFields) {
    fnl& f = h.level();
    h.setStr("S", "V");
    h.lsl()->dmode = 0;
    ScreenSpec::setFieldBit(spec.field(2), 443);
    ScreenSpec::setFieldBit(spec.field(2), 445);
    for (int row = 1; row <= 6; ++row) fill(row, '.');
    fldSelect(1);
    EXPECT_EQ(nxtfld(0, 0), 0);
    EXPECT_EQ(cells(2, 2, 2), ".") << "disabled by its property";
    EXPECT_EQ(cells(3, 2, 2), "V");

    // Field 4 now stands for LS 2, whose fields are 7 and 8. Without EOD the pass waits at field
    // 4; with EOD it goes on to the end, and retfld becomes 8, the last field of the embedded LS.
    ScreenSpec::setFieldBit(spec.field(4), SB_FIELD_EMBEDS_LS);
    spec.field(4).calledLs = 2;
    fnlSetBit(f, SB_EOD, false);
    fldSelect(1);
    EXPECT_EQ(nxtfld(0, 0), 0);
    EXPECT_EQ(f.curfld, 4) << "an LS embedded in field 4 waits for EOD";
    fnlSetBit(f, SB_EOD, true);
    fldSelect(1);
    EXPECT_EQ(nxtfld(0, 0), 1);
    EXPECT_EQ(h.lsl()->retfld, 8) << "the fields of LS 2 passed over";
    fnlSetBit(f, SB_EOD, false);
}

// Enabling and disabling a field against its GUI object's ENABLED property and visible state.
TEST_F(FieldDisplayTest, EnablingAFieldFollowsItsObjectsProperties) {
    // disabled and overridden are the expected bits 443 and 445. A refresh is expected just where
    // one of the two changes from the cleared state that the loop sets up.
    struct Case {
        const char* what;
        uint32_t objectFlags;
        int enable;
        char type;
        int16_t sub;
        int disabled, overridden;
        bool refreshed;
    };
    const uint32_t shown = kPrpEnable | kPrpVisible;
    const Case cases[] = {
        {"enabled, as it was", shown, 1, ' ', 0, 0, 0, false},
        {"disabled", shown, 0, ' ', 0, 1, 0, true},
        {"ENABLED other than 1 overrides", kPrpVisible, 1, ' ', 0, 0, 1, true},
        {"a hidden object stays disabled", kPrpEnable, 1, ' ', 0, 1, 0, true},
        {"a radio button keeps its field's state", shown, 0, 'r', 2, 0, 0, false},
        {"the choice field itself", shown, 0, 'r', 0, 1, 0, true},
    };
    // The object lives on this function's stack and field 3 points to it, so the pointer is set
    // back to null at the end of the test.
    PRP_CB object{};
    object.objectNumber = 3;
    spec.field(3).gui = &object;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        object.flags = c.objectFlags;
        spec.field(3).objType = uint8_t(c.type);
        ScreenSpec::setFieldBit(spec.field(3), 443, false);
        ScreenSpec::setFieldBit(spec.field(3), 445, false);
        prpStandinLog().clear();
        // Field 5 is current while field 3 is changed, which shows that setfldenable works on
        // another field without moving curfld.
        fldSelect(5);
        setfldenable(ObjRef{3, c.sub, kPrpObjectField}, c.enable);
        EXPECT_EQ(getfldattr(3, 443), c.disabled);
        EXPECT_EQ(getfldattr(3, 445), c.overridden);
        EXPECT_EQ(h.level().curfld, 5) << "another field leaves curfld";
        // Exactly one refresh of object 3 counts as refreshed, so a doubled one fails the case as
        // well.
        const bool refreshed =
            std::count(prpStandinLog().begin(), prpStandinLog().end(), std::string("prpRefreshObject 3")) == 1;
        EXPECT_EQ(refreshed, c.refreshed);
    }
    // The current field's switch bits follow; fldObjEnable names the field by its object.
    object.flags = shown;
    spec.field(3).objType = ' ';
    fldSelect(3);
    fldObjEnable(3, 0);
    EXPECT_TRUE(fnlBit(h.level(), 443));
    EXPECT_FALSE(fnlBit(h.level(), 445));
    fldObjEnable(3, 1);
    EXPECT_FALSE(fnlBit(h.level(), 443));
    fldObjEnable(99, 0);  // no such field: nothing

    // A changed ENABLED or VISIBLE property sets the object's flag and updates it.
    prpStandinLog().clear();
    // The first argument is the new state and the last the property number. Property 6 changes the
    // enabled flag, while 28001 and 16 both change the visible flag, so the visible flag goes off
    // and comes back on.
    fldPropRefresh(0, &object, 6);
    EXPECT_EQ(object.flags & kPrpEnable, 0u);
    fldPropRefresh(0, &object, 28001);
    EXPECT_EQ(object.flags & kPrpVisible, 0u);
    fldPropRefresh(1, &object, 16);
    EXPECT_NE(object.flags & kPrpVisible, 0u);
    const Lines updates(prpStandinLog().begin(), prpStandinLog().end());
    EXPECT_EQ(std::count(updates.begin(), updates.end(), std::string("prpUpdateObject 3 6")), 1);
    EXPECT_EQ(std::count(updates.begin(), updates.end(), std::string("prpUpdateObject 3 16")), 1);
    spec.field(3).gui = nullptr;
}

// In a paging LS a list field's window opens in the current record's row: the record's cell of
// the page (kept within it) becomes the level's offset; an absolute field keeps its own place.
TEST_F(FieldDisplayTest, AListFieldOfAPagingLsOpensInItsRecordsRow) {
    // The page starts with record 11 (spseq) and holds 5 records, the first in row 8. Record 13 is
    // cell 3, so the offset is 8 + 3 - 1 = 10. Record 20 would be cell 10 and is held at 5, offset
    // 12; record 9 is held at cell 1, offset 8.
    struct Case {
        const char* what;
        int pagrec;
        bool absolute;
        int pagingRow;  // 0: none
        int rowOffset;  // rows added to the field's own
    };
    const Case cases[] = {
        {"the first record of the page", 11, false, 1, 8},
        {"the third", 13, false, 3, 10},
        {"past the page: its last cell", 20, false, 5, 12},
        {"before the page: its first cell", 9, false, 1, 8},
        {"placed absolutely", 13, true, 0, 0},
    };
    spec.field(6).objType = 'H';
    spec.field(6).calledLs = 2;
    // An empty screen cycle lets the called list LS return at once, so the test can read the state
    // that dpfld prepared for it.
    procfunControl().screenCycle = [] {};
    LSL* l = static_cast<LSL*>(h.level().lsl);
    PagingGeometry g;
    g.firstRow = 8;
    pagingGeometryControl()[l->curls] = g;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        l->pnrcd = 5;
        l->recdown = 5;
        l->recrows = 1;
        l->recwidth = 0;
        l->spseq = 11;
        l->pagrec = c.pagrec;
        // The offset is cleared for each case because dpfld stores the record's position in it,
        // and the next case would start from there.
        l->rowoff = 0;
        fnlSetBit(h.level(), SB_PAGING, true);
        spec.field(6).flags[2] = c.absolute ? 0x01 : 0x00;  // flag word 2 bit 0: placed absolutely
        fldSelect(6);
        ASSERT_EQ(fnlBit(h.level(), SB_FIELD_ABSOLUTE), c.absolute);
        dpfld();
        EXPECT_EQ(selLSState().pagingRow, c.pagingRow);
        EXPECT_EQ(selLSState().row, spec.field(6).line + c.rowOffset);
    }
    // TearDown does not reset the paging geometry, so it is removed here before another test can
    // find it.
    pagingGeometryControl().clear();
    fnlSetBit(h.level(), SB_PAGING, false);
    spec.field(6).flags[2] = 0;
}

TEST_F(FieldDisplayTest, AListFieldCallsItsListLsAndKeepsTheExitState) {
    spec.field(6).objType = 'H';
    spec.field(6).calledLs = 2;
    h.setStr("S", "X");
    fldSelect(6);
    fnlSetBit(h.level(), 281, true);
    bool called = false;
    // The callback stands for the time the list LS is on screen, when curls must be 2. It also
    // raises bit 283, which has to be gone after the return, while bit 281 raised before the call
    // has to remain.
    procfunControl().screenCycle = [&] {
        called = static_cast<LSL*>(h.level().lsl)->curls == 2;
        fnlSetBit(h.level(), 283, true);
    };
    dpfld();
    EXPECT_TRUE(called);
    EXPECT_TRUE(fnlBit(h.level(), 281));
    EXPECT_FALSE(fnlBit(h.level(), 283)) << "crtbits come back";
    EXPECT_EQ(selLSState().field, 6) << "the list field is remembered for its list";
    EXPECT_EQ(selLSState().kind, 'H');

    // setfldattr changes the specification, and the switch bit of the current field.
    setfldattr(6, 1, 402);
    EXPECT_EQ(getfldattr(6, 402), 1);
    EXPECT_TRUE(fnlBit(h.level(), 402));
    setfldattr(5, 1, 402);
    EXPECT_EQ(getfldattr(5, 402), 1);
}

TEST_F(FieldDisplayTest, TheValueLayersSeamsReadTheCurrentField) {
    linkFieldDisplaySeams();
    // fldMarkTaken: a field whose entry is not taken yet is marked and shown, once.
    fnSeamControl().guiClient = true;
    // The field entries exist once crtbuf has built the buffer, so this must come before
    // bufldaEntry. The state is then set to 0 to make the entry count as not taken.
    ASSERT_EQ(crtbuf(1), 0);
    h.setStr("S", "MARK");
    fldSelect(2);
    BFLDB* e = bufldaEntry(2);
    ASSERT_NE(e, nullptr);
    e->state = 0;
    fnClearSeamCalls();
    fldMarkTaken();
    EXPECT_EQ(e->state, kBufStateTaken | kBufStateWaiting);
    EXPECT_EQ(calls("guiFldData"), Lines{"guiFldData 2 1 0"});
    fldMarkTaken();
    EXPECT_EQ(calls("guiFldData"), Lines{"guiFldData 2 1 0"}) << "shown once";
    free_buflda();
    fnSeamControl().guiClient = false;

    // DATFieldText: a date field's day as 8 digits, a text field's value.
    ZMStrBuffer<32> out;
    h.setStr("S", "PLAIN");
    fldSelect(2);
    DATFieldText(out.get());
    EXPECT_EQ(std::string(zmlayout::strText(out.get()), size_t(zmlayout::strLength(out.get()))), "PLAIN");
    spec.field(3).objType = 'e';
    spec.field(3).pos[0] = uint32_t(word("N") - 1);
    // January and February 1800 have 31 + 28 = 59 days, as 1800 was not a leap year. Day 82 is
    // therefore 82 - 59 = 23 March, 18000323.
    h.setNum("N", "82");  // day 1 is 1 January 1800
    fldSelect(3);
    DATFieldText(out.get());
    EXPECT_EQ(std::string(zmlayout::strText(out.get()), size_t(zmlayout::strLength(out.get()))), "18000323");
    // linkFieldDisplaySeams connected the value layers to the field functions; default seams cut
    // that link again, so later tests do not reach into this fixture.
    lstrSetScreenSeams(LstrScreenSeams{});
    DATSetFieldSeams(DateFieldSeams{});
}

}  // namespace
}  // namespace kalvo::test
