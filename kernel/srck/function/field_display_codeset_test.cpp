// Field values cut to their columns in a UTF-8 session (a real CODESET file), shown in the base
// window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/terminal/text_window.h"
#include "tests/support/codeset_writer.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"

namespace kalvo::test {
namespace {

// Draws string values through dpfld in a session whose CODESET records are for UTF8, and reads the
// result back from the display buffer, the stored field width and the cells of the base window.
// SetUp writes the session files and the CODESET file before the test body calls csInit.
class MultiByteFields : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
        writeZanFile(zanpath, "CODESET", kCsKeyLength, standardCodeSetRecords("UTF8"));
    }
};

const std::string kKan = "\xE6\xBC\xA2", kJi = "\xE5\xAD\x97";  // 漢, 字: two columns each

TEST_F(MultiByteFields, ACutNeverSplitsACharacterAndTheFieldIsPadded) {
    // Widths count columns, not bytes. Six two-column characters in 5 columns leave room for two
    // (4 columns); the third would need columns 5 and 6, so one blank remains. In "A", kKan, "B"
    // cut to 2, B does not move up.
    struct Case {
        std::string value;
        int width;
        std::string shown;   // the text part of the display buffer
        int blanks;          // padding columns behind it
    } const cases[] = {
        {kKan + kJi + kKan + kJi + kKan + kJi, 5, kKan + kJi, 1},
        {kKan + kJi + kKan, 6, kKan + kJi + kKan, 0},
        {"ABCDEFG", 4, "ABCD", 0},
        {"A" + kKan + "B", 2, "A", 1},
    };
    runSession("", [&] {
        prepareSessionData(0, "OP1", "X01", true);
        csInit();
        csSetSession("UTF8");
        ASSERT_GT(csSessionWidth(), 1);
        // A string slot of capacity 60 just below the stack pointer: its header, then the value.
        fnl& f = threadContext().pGS->fnl;
        // The address is rounded down to a multiple of 8, and value1 and pos[0] then describe a
        // slot that lies inside the level's data.
        auto* slot = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(f.sp) - 96) & ~uintptr_t(7));
        ASSERT_GT(slot, reinterpret_cast<unsigned char*>(f.datap));
        memset(slot, 0, 80);
        ZMStr* value = reinterpret_cast<ZMStr*>(slot + 2);
        reinterpret_cast<unsigned char*>(value)[0] = 60;
        // The field's reference counts units of two bytes from datap, hence the division by 2.
        const uint32_t ref = uint32_t((slot - reinterpret_cast<unsigned char*>(f.datap)) / 2);
        ASSERT_NE(winInitScreens(), nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            ScreenSpec spec(1, 1);
            spec.fields(1, 1, 1);
            spec.field(1).line = 2;
            spec.field(1).value1 = uint16_t(c.width);
            spec.field(1).pos[0] = ref;
            ZMStrAssignN(value, c.value.data(), int(c.value.size()));
            fldSelect(1);
            dpfld();
            const ZMStr* d = fldDispbuf();
            EXPECT_EQ(std::string(zmlayout::strText(d), size_t(zmlayout::strLength(d))), c.shown);
            EXPECT_EQ(f.fldwid[1], c.width - c.blanks);
            const TextWindow* w = winBase();
            const int shownColumns = c.width - c.blanks;
            for (int col = shownColumns; col < c.width; ++col)
                EXPECT_EQ(w->chars[(2 * w->columns + col) * w->charWidth], ' ') << "column " << col;
            // fldwid keeps the widest value shown, so without this reset the 6 of the second case
            // would still stand where the third expects 4.
            f.fldwid[1] = 0;
        }
        winFreeAll();
    });
}

}  // namespace
}  // namespace kalvo::test
