// The input pass's field helpers over a harness level with an LS of eight fields laid into its
// spec, of which fields 4 to 6 are the embedded LS 2 (field 4 lists it).
#include "kernel/srck/function/field_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/messages.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

// Full switch bit numbers here, such as 400 + 16 + 14 = 430 for the protected mark; has() takes
// off the base before it picks byte and bit.
constexpr int kDisplayOnly = 405, kProtected = 430, kOwnDisplayOnly = 431;
constexpr int kWhileEmpty = 441, kWhileEmptyOff = 442, kNeverInput = 443;

bool has(const FldSpec& fs, int bit) {
    const int k = bit - SB_FIELD_FLAGS;
    return (fs.flags[k / 8] >> (k % 8) & 1) != 0;
}

// Each test starts with LS 1 current, lastfld 8 and no last error. The harness is declared before
// the spec, so it is built first and destroyed last.
class FieldInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        spec.fields(1, 1, 8);
        spec.fields(2, 4, 6);
        ScreenSpec::setFieldBit(spec.field(4), SB_FIELD_EMBEDS_LS);
        spec.field(4).calledLs = 2;
        LSL& l = *h.lsl();
        l.curls = 1;
        l.lastfld = 8;
        ERRClearLastError();
    }
    lgctest::Harness h;
    ScreenSpec spec{2, 8};
};

// Runs inpAllPassed and then inpLoopCheck on each case, since the second acts only when the first
// gives 1.
TEST_F(FieldInputTest, ALoopIsReportedOnlyWhenNoFieldBetweenTakesInput) {
    struct Case {
        const char* name;
        int retfld, curfld;
        std::vector<std::pair<int, std::vector<int>>> bits;  // field, its flag bits
        bool passed;
    } const cases[] = {
        {"the return field just before", 2, 3, {{3, {kWhileEmpty}}}, true},
        {"a never-input field between", 1, 3, {{2, {kNeverInput}}, {3, {kWhileEmpty}}}, true},
        {"a plain field between", 1, 3, {{3, {kWhileEmpty}}}, false},
        {"entered while empty, switched off", 2, 3, {{3, {kWhileEmpty, kWhileEmptyOff}}}, false},
        {"nothing between", 3, 3, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the flags of the case before, and the embedding bit from SetUp with them, so only
        // the bits listed in the case count.
        for (int n = 1; n <= 8; ++n) memset(spec.field(n).flags, 0, sizeof spec.field(n).flags);
        for (const auto& [field, bits] : c.bits)
            for (int b : bits) ScreenSpec::setFieldBit(spec.field(field), b);
        LSL& l = *h.lsl();
        l.retfld = int16_t(c.retfld);
        fldSelect(c.curfld);
        ERRClearLastError();
        EXPECT_EQ(inpAllPassed(), c.passed ? 1 : 0);
        EXPECT_EQ(h.level().curfld, c.curfld);
        inpLoopCheck();
        if (c.passed) {
            EXPECT_EQ(l.retfld, c.retfld + 1);
            EXPECT_EQ(ERRLastError().number, 210);
            // The message must show curfld and then the advanced retfld: "3 2" for the case that
            // starts at retfld 1, "3 4" where nothing lies between.
            const std::string inserts = std::to_string(c.curfld) + " " + std::to_string(c.retfld + 1);
            EXPECT_NE(std::string(ERRLastText()).find(inserts), std::string::npos) << ERRLastText();
        } else {
            // A field that takes input leaves retfld alone and raises no error.
            EXPECT_EQ(l.retfld, c.retfld);
            EXPECT_EQ(ERRLastError().number, 0);
        }
    }
}

TEST_F(FieldInputTest, AProtectedRangeComesBackAtTheReset) {
    // Field 3 is display only of its own; field 8 lies beyond the range.
    ScreenSpec::setFieldBit(spec.field(3), kDisplayOnly);
    // Set beforehand so that its clearing by inpProtectRange can be seen.
    fnlSetBit(h.level(), 340, true);
    LSL& l = *h.lsl();
    fldSelect(1);
    // The range is fields 2 to 7; the walk jumps from 4 to 7, so only 2, 3 and 7 are protected.
    l.retfld = 7;
    inpProtectRange();
    EXPECT_EQ(h.level().curfld, 1);
    EXPECT_FALSE(fnlBit(h.level(), 340));
    for (int n : {2, 3, 7}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(has(spec.field(n), kDisplayOnly));
        EXPECT_TRUE(has(spec.field(n), kProtected));
        // Only field 3 was display only before, so only it has the kept bit.
        EXPECT_EQ(has(spec.field(n), kOwnDisplayOnly), n == 3);
    }
    for (int n : {1, 4, 5, 6, 8}) EXPECT_FALSE(has(spec.field(n), kProtected)) << n;
    // A second protection over the same fields keeps what they were before the first.
    fldSelect(1);
    // Field 2 is display only by now; saving its state again would set the kept bit, and the reset
    // would then leave it display only.
    inpProtectRange();
    EXPECT_FALSE(has(spec.field(2), kOwnDisplayOnly));

    fldSelect(8);
    // From 0 starts at the LS's first field, whatever curfld is; here it is 8 and must still be 8
    // afterwards.
    inpResetFields(0, 8);
    EXPECT_EQ(h.level().curfld, 8);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(has(spec.field(n), kDisplayOnly), n == 3);
        EXPECT_FALSE(has(spec.field(n), kProtected));
        EXPECT_FALSE(has(spec.field(n), kOwnDisplayOnly));
    }
}

TEST_F(FieldInputTest, TheResetStopsAtTheLastFieldAndPassesEmbeddedFields) {
    // A field of the embedded LS and a field beyond lastfld carry marks the reset must not take.
    for (int n : {6, 7, 8}) {
        // The marks are set directly, without the kept bit, so a field that the reset reaches
        // loses its display-only bit too.
        ScreenSpec::setFieldBit(spec.field(n), kProtected);
        ScreenSpec::setFieldBit(spec.field(n), kDisplayOnly);
    }
    h.lsl()->lastfld = 7;
    fldSelect(1);
    // The end 8 is cut to lastfld 7, and the walk goes 3, 4, then 7, which leaves field 7 as the
    // only marked field it reaches.
    inpResetFields(3, 8);
    EXPECT_FALSE(has(spec.field(7), kProtected));
    EXPECT_FALSE(has(spec.field(7), kDisplayOnly));
    EXPECT_TRUE(has(spec.field(8), kProtected)) << "beyond lastfld";
    EXPECT_TRUE(has(spec.field(6), kProtected)) << "a field of the embedded LS";
    EXPECT_EQ(h.level().curfld, 1);
}

}  // namespace
}  // namespace kalvo::test
