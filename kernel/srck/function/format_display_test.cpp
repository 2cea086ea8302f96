// Screen format display over a harness level: format items laid into the level's control-block
// memory as the loader leaves them, painted into the base window (its cells read back) or sent to
// a GUI client (the recorded hints).
#include "kernel/srck/function/format_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// tm_year counts from 1900 and tm_mon from 0, so 126, 1 and 3 give 3 February 2026, the 02/03/26
// the heading test expects. mktime reads the fields as local time.
time_t february3() {
    struct tm t = {};
    t.tm_year = 126, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 12;
    return mktime(&t);
}

// Gives each test a base window, a pinned clock, fixed company, operator and terminal names, and
// builders for items and texts. A test usually calls literals() when it has texts, then format(),
// then dpyfrm(), and reads the result through row() or calls().
class FormatDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnClearSeamCalls();
        fnSeamControl() = FnSeamControl{};
        ASSERT_NE(winInitScreens(), nullptr);
        h.lsl()->curls = 1;
        spec.fields(1, 1, 1);
        // The heading prints the current date, so the clock has to stand still for its text to be
        // comparable.
        sessionSeams().now = february3;
        ZMStrAssignSz(sysVarStr(SV_COMP), "001");
        ZMStrAssignSz(sysVarStr(SV_OPR), "DEMO");
        ZMStrAssignSz(sysVarStr(SV_TERM), "TTY01");
        name_.reset(new ZMStrBuffer<32>);
        ZMStrAssignSz(name_->get(), "SCRTEST");
        h.level().fnname = name_->get();
    }
    // Undoes the state that lives outside the fixture. The control blocks and the level hold plain
    // pointers into area_ and name_, which are destroyed after this returns, so those pointers are
    // dropped here.
    void TearDown() override {
        fnSetLiteralTable(nullptr);
        ControlBlocks& m = controlBlocks();
        m.formats = nullptr;
        m.formatBytes = 0;
        formatStateReset();
        winFreeAll();
        sessionSeams().now = nullptr;
        fnSeamControl() = FnSeamControl{};
        h.level().fnname = nullptr;
    }
    // The literal table of the texts (handle i + 1 for texts[i]).
    void literals(const std::vector<std::string>& texts) {
        // The table starts with one 4-byte offset per text, in the machine's byte order, followed
        // by the texts, each behind a 2-byte length with the high byte first. For "Name:" and
        // "Orders" the offsets take 8 bytes, the texts start at 8 and 15, and the size is 23.
        size_t size = 4 * texts.size();
        for (const std::string& t : texts) size += 2 + t.size();
        auto* flat = static_cast<unsigned char*>(baseAlloc(size));
        size_t at = 4 * texts.size();
        for (size_t i = 0; i < texts.size(); ++i) {
            const uint32_t offset = uint32_t(at);
            memcpy(flat + 4 * i, &offset, 4);
            flat[at] = uint8_t(texts[i].size() >> 8), flat[at + 1] = uint8_t(texts[i].size());
            memcpy(flat + at + 2, texts[i].data(), texts[i].size());
            at += 2 + texts[i].size();
        }
        fnSetLiteralTable(flat);
    }
    // Format 1 from the items (numbered in order), the line-table chunks behind them (each behind
    // its 3-byte prefix) and an end block.
    void format(std::vector<FormatCB> items, const std::vector<std::string>& chunks = {}) {
        // Lays out items, chunks and end block in one buffer. The items come by value because
        // their numbers are written into them here.
        size_t tableBytes = 0;
        for (const std::string& c : chunks) tableBytes += 3 + c.size();
        // Rounds the chunks up to a multiple of 8: chunks of 15 and 6 bytes take 27 with their
        // prefixes and so occupy 32. The end block starts behind that padding, which assign() has
        // zeroed.
        tableBytes = (tableBytes + 7) & ~size_t(7);
        area_.assign(items.size() * sizeof(FormatCB) + tableBytes + kFormatEndBytes, 0);
        for (size_t i = 0; i < items.size(); ++i) {
            items[i].item = uint16_t(i + 1);
            memcpy(area_.data() + i * sizeof(FormatCB), &items[i], sizeof(FormatCB));
        }
        size_t at = items.size() * sizeof(FormatCB);
        for (const std::string& c : chunks) {
            const uint16_t length = uint16_t(c.size());
            memcpy(area_.data() + at, &length, 2);
            // The third byte tells the blocks apart: 127 for a line-table chunk here, 255 for the
            // end block below.
            area_[at + 2] = 127;
            memcpy(area_.data() + at + 3, c.data(), c.size());
            at += 3 + c.size();
        }
        area_[items.size() * sizeof(FormatCB) + tableBytes + 2] = 255;
        ControlBlocks& m = controlBlocks();
        // assign() may move the buffer, so every call has to publish the address and size again.
        m.formats = area_.data();
        m.formatBytes = int32_t(area_.size());
        fnspec().nonScreen = false;
        // Offset 0 makes the buffer's first block the start of format 1; the write position stands
        // at the buffer's end.
        formatState().offsets = {0};
        formatState().writePos = int32_t(area_.size());
    }
    // The row is stored one higher than given, so row 4 becomes kind 5. `count` is the number of
    // pieces on the line, this first one included; line(0, 0) makes a line without pieces.
    static FormatCB line(int row, int count) {
        FormatCB c{};
        c.kind = uint16_t(row + 1);
        c.count = uint16_t(count);
        return c;
    }
    static FormatCB following() {
        FormatCB c{};
        c.kind = 129;
        return c;
    }
    // Fills in a copy, so one line or following item can serve for several pieces. The column is
    // stored one higher than given, and `text` is a handle of literals(), counted from 1.
    static FormatCB piece(FormatCB c, int column, int text, uint16_t flags = 0) {
        c.column = uint8_t(column + 1);
        c.value = text;
        c.flags = flags;
        return c;
    }
    // Unlike line() and piece(), this stores the coordinates as given: box(8, 1, 12, 30, 2) has
    // its corner at row 8, column 1.
    static FormatCB box(int y1, int x1, int y2, int x2, int label) {
        FormatCB c{};
        c.kind = 126;
        c.layout[0] = uint16_t(y1), c.layout[1] = uint16_t(x1), c.layout[2] = uint16_t(y2), c.layout[3] = uint16_t(x2);
        c.literal = label;
        c.style = 2;
        c.prpOffset = 640;
        return c;
    }
    // Reads the first byte of each cell, a cell being charWidth bytes wide. Codes below 32 come
    // back as '#', so a box corner shows up but its kind does not.
    std::string row(int r) {
        const TextWindow* w = winBase();
        std::string out;
        for (int c = 0; c < w->columns; ++c) {
            const uint8_t ch = w->chars[(r * w->columns + c) * w->charWidth];
            out += ch >= 32 ? char(ch) : '#';
        }
        return out;
    }
    // Picks the recorded calls that start with the prefix, in the order they were made. The record
    // is emptied in SetUp, so it covers the whole test so far.
    Lines calls(const std::string& prefix) {
        Lines out;
        for (const std::string& l : fnSeamCalls())
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    lgctest::Harness h;
    ScreenSpec spec{1, 1};
    std::vector<unsigned char> area_;
    std::unique_ptr<ZMStrBuffer<32>> name_;
};

// Both expected rows fill the 80 columns: 72 blanks and 8 characters for the name, then 9 for the
// date, 56 blanks and 15 for company, operator and terminal.
TEST_F(FormatDisplayTest, TheHeadingOfAClearScreenFullScreenLs) {
    ScreenSpec::setLsBit(spec.ls(1), SB_CLEAR_SCREEN);
    fnlSetBit(h.level(), SB_CLEAR_SCREEN, true);
    format({line(0, 0)});
    dpyfrm(1, 1);
    EXPECT_EQ(row(0), std::string(72, ' ') + "SCRTEST ");
    EXPECT_EQ(row(1), " 02/03/26" + std::string(56, ' ') + "001/DEMO/TTY01 ");
    EXPECT_EQ(row(2), std::string(80, ' '));
    EXPECT_TRUE(fnlBit(h.level(), SB_SCREEN_WRITTEN));
    EXPECT_EQ(h.level().curfmt, 1);
}

TEST_F(FormatDisplayTest, NoHeadingForAWindowAnUnclearedLsOrABusSession) {
    struct Case {
        const char* what;
        bool clears, window, bus;
    } const cases[] = {
        {"a window", true, true, false}, {"no clear-screen option", false, false, false}, {"a bus session", true, false, true}};
    // Each case spoils a single condition of the heading and leaves the others met, so a blank
    // screen can be put down to that condition.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fnlSetBit(h.level(), SB_CLEAR_SCREEN, c.clears);
        spec.ls(1).window = c.window;
        h.session()->busSession = c.bus;
        format({line(0, 0)});
        winClear(winBase());
        dpyfrm(1, 1);
        EXPECT_EQ(row(0), std::string(80, ' '));
        EXPECT_EQ(row(1), std::string(80, ' '));
        // TearDown does not reset this field, so the loop does.
        h.session()->busSession = 0;
    }
    fnlSetBit(h.level(), SB_CLEAR_SCREEN, true);
    format({line(0, 0)});
    // Cleared by hand, so that the check below shows what format 0 does and not what the calls in
    // the loop left behind.
    fnlSetBit(h.level(), SB_SCREEN_WRITTEN, false);
    dpyfrm(0, 1);
    EXPECT_FALSE(fnlBit(h.level(), SB_SCREEN_WRITTEN)) << "format 0 shows nothing";
}

TEST_F(FormatDisplayTest, TextsBoxesAndLabelsOnTheCharacterScreen) {
    literals({"Name:", "Orders", "HIDDEN", "Total"});
    const FormatCB l4 = line(4, 2);
    FormatCB l5 = line(5, 1);
    // The second piece carries flag 0x004, which hides it on the character screen; "HIDDEN" must
    // therefore be missing from row 4 although the line counts two pieces.
    format({piece(l4, 2, 1), piece(following(), 20, 3, 0x004), box(8, 1, 12, 30, 2),
            piece(l5, 2, 4)});
    // A background of 'x' makes a blanked cell differ from an untouched one.
    for (int r = 0; r < 24; ++r) {
        TextWindow* w = winBase();
        winSetCursor(w, r, 0);
        winFill(w, 'x', 80, 0);
    }
    dpyfrm(1, 0);
    EXPECT_EQ(row(4), "  Name:" + std::string(73, ' ')) << "the line is blanked once before its pieces";
    EXPECT_EQ(row(5), "  Total" + std::string(73, ' '));
    EXPECT_EQ(row(7).substr(0, 10), "xOrdersxxx") << "the box's label above its top row";
    EXPECT_EQ(row(8)[1], '#') << "the box's corner";
    EXPECT_EQ(row(6), std::string(80, 'x')) << "rows without a line stay";
}

// A line table split over two chunks paints as one: a column of three rows and a row that meets
// it at a corner, with a run and a tee; a GUI client gets none of it.
TEST_F(FormatDisplayTest, ALineTableOverTwoChunksPaintsAsOne) {
    literals({"Lines"});
    // The explicit lengths keep the zero bytes; without them each string would end at its first
    // zero.
    const std::string table = std::string("\x02", 1) +
                              std::string("\x00\x00\x01\x00\x05\x03\x03\x00", 8) +        // column 5, rows 3 to 5
                              std::string("\x01\x00\x01\x00\x05\x06\x00\xC7\x03\xC8\x02\x00", 12);  // row 6
    // The table is 21 bytes long, and its second segment starts at byte 9, so the chunks hold 15
    // and 6 bytes.
    const size_t cut = 15;  // inside the second segment
    format({piece(line(1, 1), 2, 1)}, {table.substr(0, cut), table.substr(cut)});
    dpyfrm(1, 1);
    const TextWindow* w = winBase();
    // Gives the raw cell code, since row() would turn different line characters into the same '#'.
    auto code = [&](int r, int c) { return int(w->chars[(r * w->columns + c) * w->charWidth]); };
    for (int r = 3; r <= 5; ++r) EXPECT_EQ(code(r, 5), LINE_VERTICAL) << r;
    EXPECT_EQ(code(6, 5), LINE_BOTTOM_LEFT);
    for (int c = 6; c <= 8; ++c) EXPECT_EQ(code(6, c), LINE_HORIZONTAL) << c;
    EXPECT_EQ(code(6, 9), LINE_HORIZONTAL + 8) << "a bottom tee";
    EXPECT_EQ(code(6, 10), LINE_HORIZONTAL);
    EXPECT_EQ(code(6, 11), LINE_HORIZONTAL);
    EXPECT_EQ(code(6, 12), ' ');
    EXPECT_EQ(row(1).substr(0, 7), "  Lines") << "the items before the table";

    // Removes the lines of the first paint; the same format is then shown again, this time to a
    // GUI client.
    winClear(winBase());
    fnSeamControl().guiClient = true;
    dpyfrm(1, 1);
    EXPECT_EQ(code(3, 5), ' ') << "the table is the character screen's";
}

// A damaged table never paints outside the window or reads past its end.
TEST_F(FormatDisplayTest, ADamagedLineTableStaysInsideTheWindow) {
    const std::string tables[] = {
        std::string("\xFF\x00\x00\x01\x00\x4F\x17\xFF", 8),       // 255 segments, rows past the end
        std::string("\x01\x01\x00\x01\x00\x4E\x17\x00\xBF\xC9\xBF", 11),  // runs past the edge, no end
        std::string("\x03\x01", 2),
    };
    for (const std::string& t : tables) {
        // With no items, the chunk is the first block of the format. The window is not cleared
        // between tables, so the cells checked below carry the result of all three paints.
        format({}, {t});
        dpyfrm(1, 1);
    }
    // The last cell took the column's foot, then the row cut at the edge.
    EXPECT_EQ(int(winBase()->chars[(23 * 80 + 79) * winBase()->charWidth]), LINE_HORIZONTAL);
    EXPECT_EQ(int(winBase()->chars[(22 * 80 + 79) * winBase()->charWidth]), ' ');
}

TEST_F(FormatDisplayTest, GuiPiecesAndGraphics) {
    fnSeamControl().guiClient = true;
    literals({"AB", "CD", "EF", "Box"});
    const FormatCB l3 = line(3, 3);
    const FormatCB next = following();
    // "AB" covers columns 0 and 1 and "CD" columns 2 and 3, so the two touch and go out as one
    // hint from 0 to 3. "EF" starts at column 10, behind a gap, and gets its own.
    format({piece(l3, 0, 1), piece(next, 2, 2), piece(next, 10, 3), box(1, 2, 5, 40, 4)});
    dpyfrm(1, 0);
    EXPECT_EQ(calls("GH_"), (Lines{"GH_FORMAT 3 0 3 0 1 1", "GH_FORMAT 3 10 11 0 1 3", "GH_GRAPHICS 1 2 5 40 2 3 0 640"}));
    EXPECT_EQ(row(3), std::string(80, ' ')) << "nothing on the base window";
}

// The same flag can count differently by session: 0x400 hides a piece on the character screen and
// for client type 1 but not for type 3, while 0x800 hides it on the character screen and for type
// 3 but not for type 1.
TEST_F(FormatDisplayTest, HiddenPiecesBySessionKind) {
    struct Case {
        bool gui;
        int clientType;
        int flags;
        int hidden;
    } const cases[] = {
        {false, 0, 0x004, 1}, {false, 0, 0x400, 1}, {false, 0, 0x800, 1}, {false, 0, 0x002, 0},
        {true, 3, 0x800, 1},  {true, 5, 0x002, 1},  {true, 3, 0x400, 0},  {true, 1, 0x400, 1},
        {true, 1, 0x800, 0},  {true, 0, 0x001, 1},  {true, 0, 0x004, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gui << " " << c.clientType << " " << c.flags);
        fnSeamControl().guiClient = c.gui;
        h.session()->guiClientType = c.clientType;
        EXPECT_EQ(frmPieceHidden(c.flags), c.hidden);
    }
    // TearDown resets the seam control with guiClient in it, but not this session field.
    h.session()->guiClientType = 0;
}

}  // namespace
}  // namespace kalvo::test
