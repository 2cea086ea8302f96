// Clearing a screen's data: the branches over the cycle state, and the fields and files of a
// small hand-made screen (one LS of three fields over variables of a test data area).
#include "kernel/srck/function/ls_clear.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/screen_level_seams.h"

namespace kalvo::test {
namespace {

// Shared with the plain functions below, which cannot capture anything; the test sets them again
// for each case.
int gCommitResult = 0;
std::vector<int> gCommitPoints;
int gAccess[4] = {};

int commitCheck(int point) {
    gCommitPoints.push_back(point);
    return gCommitResult;
}
// The mask keeps the index inside the four entries; files 1 to 3 map to their own entry.
int fileAccess(int file, int) { return gAccess[file & 3]; }
// Leaves a mark in the same list the default seams write to, so one search covers both kinds of
// call.
void inputPass() { lsClearCalls().push_back("inpfld"); }

// One LS (fields 1 to 3, files 1 to 3) and its fields: 1 a text, 2 a number, 3 a text kept by
// its flag; their variables at words 300, 320 and 340 of a data area of the test's own.
struct Screen {
    // Slots are addressed in 16-bit words, so word 300 starts at byte 600 of this array.
    alignas(16) unsigned char data[1024] = {};
    alignas(16) uint16_t table[2 + sizeof(Lscb) / 2 + 8] = {};
    alignas(16) FldSpec fields[3] = {};
    FnSpec saved;
    char* savedData = nullptr;

    // Swaps this screen into the function spec and the level's data pointer, keeping the old ones
    // for the destructor. A level must already be current.
    Screen() {
        FnSpec& s = fnspec();
        saved = s;
        // Entry 1 of the table is the word offset of LS 1's control block, counted from the start
        // of the table.
        table[1] = 4;  // the Lscb at word 4
        Lscb* cb = reinterpret_cast<Lscb*>(table + 4);
        cb->layout[0] = 1;
        cb->layout[1] = 3;
        cb->primaryFile = 1;
        cb->fileByte2 = 4;
        s.lstab = table;
        s.nls = 1;
        s.fldspecs = reinterpret_cast<unsigned char*>(fields);
        s.nflds = 3;
        fields[0].pos[0] = 300;
        fields[1].pos[0] = 320;
        fields[2].pos[0] = 340;
        // The flag that emptyFields respects: field 3 must still hold its text after each case.
        fields[2].flags[0] = 0x40;
        fnl& f = *currentFnl();
        savedData = f.datap;
        f.datap = reinterpret_cast<char*>(data);
        setText(300, "OLD");
        setText(340, "KEPT");
        // A number slot: header 3, capacity 5, count 1, sign, exponent, a digit.
        unsigned char* n = data + 2 * 320;
        // Byte 3 is the digit count that numberCount reads, so a cleared number shows up as 0
        // there.
        n[0] = 3;
        n[2] = 5;
        n[3] = 1;
        n[4] = 1;
        n[5] = 0;
        n[6] = 0x40;
        // Done last, because the LS can only be made current once the spec, table and data are in
        // place.
        setls(1);
    }
    // The spec and the data pointer refer to arrays inside this object, so both must be put back
    // before it goes away.
    ~Screen() {
        fnspec() = saved;
        currentFnl()->datap = savedData;
        setls(0);
    }
    // Writes a text slot: type 0, a capacity of 20, the length in byte 3 and the characters from
    // byte 4 without a terminator. The text must not be longer than 20.
    void setText(int word, const char* text) {
        unsigned char* slot = data + 2 * word;
        slot[0] = 0;
        slot[2] = 20;
        slot[3] = uint8_t(strlen(text));
        memcpy(slot + 4, text, strlen(text));
    }
    int textLength(int word) const { return data[2 * word + 3]; }
    int numberCount() const { return data[2 * 320 + 3]; }
};

class LsClear : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
        // Only three seams are replaced; the others fall back to the defaults, which either record
        // their call or do the real work.
        LsClearSeams t;
        t.commitCheck = commitCheck;
        t.fileAccess = fileAccess;
        t.inputPass = inputPass;
        setLsClearSeams(t);
    }
    void TearDown() override {
        // An empty table brings all the defaults back, so later tests in the process do not call
        // into these functions.
        setLsClearSeams(LsClearSeams{});
        SessionTest::TearDown();
    }
};

// Each case starts from a new session with only its listed bits added. "317 with the repeat flag",
// for example, empties the fields first, then clears 318, raises error 171 and skips the input.
TEST_F(LsClear, TheCycleStateChoosesWhatIsClearedAndWhetherInputRuns) {
    struct Case {
        const char* name;
        std::vector<int> bits;  // switch bits set before
        int mode;
        bool fieldsEmptied;
        bool inputPass;
        bool error171;
        std::vector<int> bitsAfter, clearAfter;
    } const cases[] = {
        {"add mode", {}, 0, true, true, false, {}, {319}},
        {"change mode keeps the fields", {}, 1, false, true, false, {}, {}},
        {"keep data", {319}, 0, false, true, false, {}, {319}},
        {"a paging screen in change mode", {358}, 1, true, true, false, {}, {}},
        {"over an array", {354}, 0, false, true, false, {}, {}},
        {"317 with the repeat flag", {317, 318, 359}, 0, true, false, true, {}, {318}},
        {"318 without re-entry", {318}, 0, true, false, false, {318}, {}},
        {"CANCEL without EOD", {SB_CANCEL}, 0, true, false, false, {SB_CANCEL}, {}},
        {"CANCEL with EOD", {SB_CANCEL, SB_EOD}, 0, true, true, false, {SB_EOD}, {SB_CANCEL}},
        {"the repeat flag sets 318", {359}, 0, true, true, false, {318}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        bool emptied = false, kept = false;
        // A starting value the commit check does not return, so a session that ends before the
        // call fails the check for 7.
        int result = -1;
        std::vector<bool> after, cleared;
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, "OP1", nullptr, true);
            Screen screen;
            fnl& f = *currentFnl();
            for (int b : c.bits) fnlSetBit(f, b, true);
            screenLevelDefaults() = ScreenLevelDefaults{};
            screenLevelDefaults().mode.mode = c.mode;
            // Files 1 and 3 have the access codes 0 and 4 that clear the buffer; file 2 has 2 and
            // must be left alone.
            gAccess[1] = 0;
            gAccess[2] = 2;
            gAccess[3] = 4;
            // Any distinctive value would do: it shows that lsClearData hands back the commit
            // check's own result.
            gCommitResult = 7;
            gCommitPoints.clear();
            lsClearCalls().clear();
            unsigned char* operand = f.curopnd;
            result = lsClearData();
            EXPECT_EQ(f.curopnd, operand);
            calls = lsClearCalls();
            // Read while `screen` still exists, since its data goes with it at the end of the
            // lambda; the checks outside use these copies.
            emptied = screen.textLength(300) == 0 && screen.numberCount() == 0;
            kept = screen.textLength(340) == 4;
            for (int b : c.bitsAfter) after.push_back(fnlBit(f, b));
            for (int b : c.clearAfter) cleared.push_back(!fnlBit(f, b));
        });
        EXPECT_EQ(result, 7);
        // Exactly one commit check, at point 1, whether or not the input ran.
        EXPECT_EQ(gCommitPoints, std::vector<int>{1});
        EXPECT_EQ(emptied, c.fieldsEmptied);
        EXPECT_TRUE(kept) << "a field flagged to keep its value";
        const auto has = [&](const std::string& call) {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        };
        EXPECT_EQ(has("inpfld"), c.inputPass);
        // The property refresh follows the input pass, so both must be present or both absent.
        EXPECT_EQ(has("PRPRefreshPropertyValues"), c.inputPass);
        EXPECT_TRUE(has("dioUnlockAll"));
        EXPECT_TRUE(has("clearFile 1"));
        EXPECT_FALSE(has("clearFile 2"));
        EXPECT_TRUE(has("clearFile 3"));
        // The error is looked for in the session's trace, and its absence is checked as well for
        // the cases that expect none.
        EXPECT_EQ(end.trace.find("ERRSysError: 171") != std::string::npos, c.error171) << end.trace;
        for (bool b : after) EXPECT_TRUE(b);
        for (bool b : cleared) EXPECT_TRUE(b);
    }
}

}  // namespace
}  // namespace kalvo::test
