// The screen update on the ANSI terminal: the exact bytes of small changes, and a differential
// run against libvterm.
#include <gtest/gtest.h>

#include <random>

#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window_internal.h"
#include "tests/support/vterm_screen.h"

namespace kalvo::test {
namespace {

// Checks the screen update through the bytes it writes into a pipe. The first tests compare exact
// sequences for small changes to the base window: cursor moves, fragments, clearing, boxes,
// attributes, the console calls and the second row routine. The last one feeds the output of
// random window operations to libvterm and compares its cells and cursor with the new image. In
// the exact tests the expected bytes end with the final cursor move, followed by the attribute
// under the cursor where attributes take no position.
const std::string kNormal = "\x1b[0;40;37m";

// Takes zero-based positions as the window calls do: at(5, 40) is "\x1b[6;41H".
std::string at(int row, int column) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

class ScreenUpdateTest : public ScreenTest {};

// Each case addresses row 2, column 5. Method 0 gives 2 | 0x40 = 0x42 and the column as 0x05;
// method 1 gives 2 + 0x20 = 0x22 and 5 + 0x21 = 0x26; method 2 adds the same offsets with the
// column first, 0x25 and 0x23; method 3 counts from 1, "3;6".
TEST_F(ScreenUpdateTest, CursorAddressingByMethod) {
    struct Case {
        const char* name;
        int method;
        std::string prefix, params, bytes;
    } const cases[] = {
        {"0: row | 64, parameters, BCD column", 0, "\x1b=", "P", std::string("\x1b=\x42P\x05")},
        {"1: row and column offsets", 1, "\x1b=", "\x20\x21", std::string("\x1b=\x22\x26")},
        {"2: column first", 2, "\x1b=", "\x20\x21", std::string("\x1b=\x25\x23")},
        {"3: decimal", 3, "\x1b[", ";H", "\x1b[3;6H"},
        {"4: the prefix alone", 4, "\x1b[H", ";H", "\x1b[H"},
        {"no prefix: a line feed", 3, "", ";H", "\n"},
        {"another method: nothing", 7, "\x1b[", ";H", ""},
    };
    screen("", [&](TerminalPipe& pipe) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The definition is changed in place. Each case sets the method and both slots, so
            // none depends on the case before it.
            termDef().params[TP_METHOD] = uint8_t(c.method);
            termSetSlot(TS_CURSOR_PREFIX, reinterpret_cast<const uint8_t*>(c.prefix.data()), int(c.prefix.size()));
            termSetSlot(TS_CURSOR_PARAMS, reinterpret_cast<const uint8_t*>(c.params.data()), int(c.params.size()));
            crtCursorAddr(2, 5);
            // crtCursorAddr only fills the buffer; without this flush the pipe would stay empty.
            termOutBuffer(nullptr, 0);
            EXPECT_EQ(pipe.take(), c.bytes);
        }
    });
}

TEST_F(ScreenUpdateTest, OneCharacterIsOneFragment) {
    screen("", [](TerminalPipe& pipe) {
        putAt(5, 40, "X");
        update();
        // The second move and attribute come from the end of the update, with the cursor behind
        // the "X".
        EXPECT_EQ(pipe.take(), at(5, 40) + kNormal + "X" + at(5, 41) + kNormal);
        update();
        EXPECT_EQ(pipe.take(), at(5, 41) + kNormal) << "nothing changed: the cursor only";
    });
}

// Unchanged cells shorter than a cursor move (8 bytes here) are rewritten; a longer run is
// skipped with a second move.
TEST_F(ScreenUpdateTest, FragmentsJoinOverShortRuns) {
    struct Case {
        // "B" goes to column 11 + gap. With a gap of 7 it is at column 18 and the equal run stops
        // at 7, so one fragment of nine cells goes out. With 8 it is at column 19, the run reaches
        // the cost of a move, and "B" gets a move and attribute of its own.
        int gap;  // unchanged cells between the two changes
        std::string bytes;
    } const cases[] = {
        {3, at(5, 10) + kNormal + "A   B" + at(5, 15) + kNormal},
        {7, at(5, 10) + kNormal + "A       B" + at(5, 19) + kNormal},
        {8, at(5, 10) + kNormal + "A" + at(5, 19) + kNormal + "B" + at(5, 20) + kNormal},
        {11, at(5, 10) + kNormal + "A" + at(5, 22) + kNormal + "B" + at(5, 23) + kNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        screen("", [&](TerminalPipe& pipe) {
            putAt(5, 10, "A");
            putAt(5, 11 + c.gap, "B");
            update();
            EXPECT_EQ(pipe.take(), c.bytes);
        });
    }
}

TEST_F(ScreenUpdateTest, TheBottomRightCellIsNeverSent) {
    screen("", [](TerminalPipe& pipe) {
        // Two cells change but the range is cut by one, so only "Y" at column 78 goes out. The
        // cursor still comes to rest on column 79.
        putAt(23, 78, "YZ");
        update();
        EXPECT_EQ(pipe.take(), at(23, 78) + kNormal + "Y" + at(23, 79) + kNormal);
        EXPECT_EQ(winShown()->chars[23 * 80 + 79], ' ') << "the shown image keeps what the terminal shows";
    });
}

TEST_F(ScreenUpdateTest, TheUtf8RefreshRewritesTheWholeRange) {
    for (bool refresh : {false, true}) {
        SCOPED_TRACE(refresh);
        screen(refresh ? "kalvo.virtualMachine.vm.private.enableUTF8Refresh=true\n" : "",
               [&](TerminalPipe& pipe) {
                   putAt(5, 40, "X");
                   winRefreshRow(winBase(), 5);
                   // With the refresh no cell counts as equal, so all 80 columns go out in one
                   // fragment; without it only the changed cell does.
                   const std::string row = std::string(40, ' ') + "X" + std::string(39, ' ');
                   EXPECT_EQ(pipe.take(), refresh ? at(5, 0) + kNormal + row + at(5, 41) + kNormal
                                                  : at(5, 40) + kNormal + "X" + at(5, 41) + kNormal);
               });
    }
}

TEST_F(ScreenUpdateTest, AClearedBaseWindowClearsTheTerminalOnce) {
    screen("", [](TerminalPipe& pipe) {
        putAt(7, 7, "old");
        update();
        pipe.take();
        // "old" is on the terminal by now. The clear sequence removes it, and as the shown image
        // turns blank as well, the update sends no blanks over it.
        clrcrt();
        putAt(0, 0, "Hi");
        update();
        EXPECT_EQ(pipe.take(), at(0, 0) + kNormal + "\x1b[2J" + at(0, 0) + kNormal + "Hi" + at(0, 2) + kNormal);
        update();
        // The clear flag was taken back by the update before, so only the cursor is sent.
        EXPECT_EQ(pipe.take(), at(0, 2) + kNormal);
    });
}

TEST_F(ScreenUpdateTest, DelShowsAsCaretQuestionMark) {
    screen("", [](TerminalPipe& pipe) {
        // The literal is in two parts because "\x7fb" would be read as one hexadecimal escape. DEL
        // takes two cells, "^?", which puts the cursor at 3 + 4 = column 7.
        putAt(3, 3, "a\x7f" "b");
        update();
        EXPECT_EQ(pipe.take(), at(3, 3) + kNormal + "a^?b" + at(3, 7) + kNormal);
    });
}

TEST_F(ScreenUpdateTest, BoxesAreLineCodesBetweenTheGraphicsSequences) {
    screen("", [](TerminalPipe& pipe) {
        // The box covers columns 2 to 6 and rows 1 to 3. In the middle row only three blanks lie
        // between the sides, fewer than a move costs, but blanks are not line codes, so the
        // fragment ends and each side is sent alone.
        winBox(winBase(), 2, 1, 6, 3);
        update();
        const std::string on = "\x1b(0", off = "\x1b(B";
        EXPECT_EQ(pipe.take(), at(1, 2) + kNormal + on + "lqqqk" + off +
                                   at(2, 2) + kNormal + on + "x" + off +
                                   at(2, 6) + kNormal + on + "x" + off +
                                   at(3, 2) + kNormal + on + "mqqqj" + off + at(0, 0) + kNormal);
    });
}

TEST_F(ScreenUpdateTest, AttributesOfAFragment) {
    screen("", [](TerminalPipe& pipe) {
        TextWindow* w = winBase();
        w->currentAttr = uint8_t(systcnv(0x07, ATTR_REVERSE));
        putAt(2, 10, "ab");
        w->currentAttr = uint8_t(systcnv(0x07, ATTR_02));
        putAt(2, 12, "cd");
        w->currentAttr = 0;
        update();
        // The two runs touch, yet the change of attribute starts a new fragment with its own
        // cursor move.
        EXPECT_EQ(pipe.take(), at(2, 10) + "\x1b[0;47;30m" + "ab" + at(2, 12) + "\x1b[0;1;40;37m" +
                                   "cd" + at(2, 14) + kNormal);
    });
}

// The console gets calls, not sequences.
TEST_F(ScreenUpdateTest, TheConsoleIsCalled) {
    TerminalSpec console = ansiTerminal("CON");
    console.kind = 9;
    // The definitions must be written before screen() prepares the session that reads them.
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), console});
    clearConsoleCalls();
    // Lives outside the session because the calls are compared after it has ended.
    std::vector<std::string> calls;
    screen(typeConfig("CON"), [&](TerminalPipe&) {
        // Drops the calls that the preparation and the first update made.
        clearConsoleCalls();
        putAt(2, 5, "ok");
        update();
        calls = consoleCalls();
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"CrtCursor 2 5", "CrtAttribute 0", "CrtWriteData 2",
                                               "CrtCursor 2 7", "CrtAttribute 0"}));
}

// The second routine, for a terminal on which an attribute takes a screen position: the
// positions go first (the one that starts the reverse field and the one that ends it), then
// the characters, with no attribute sequence of their own.
TEST_F(ScreenUpdateTest, TheSecondRoutineWritesAttributePositionsFirst) {
    TerminalSpec positions = ansiTerminal("POS");
    positions.updateVariant = true;
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), positions});
    screen(typeConfig("POS"), [](TerminalPipe& pipe) {
        ASSERT_TRUE(winShown()->flags & WF_ATTRPOS);
        EXPECT_EQ(winBase()->cellCount, 24 * 80 + 1) << "one spare cell";
        TextWindow* w = winBase();
        const int reverse = systcnv(0x07, ATTR_REVERSE);
        w->currentAttr = uint8_t(reverse);
        putAt(2, 10, "HELLO");
        winSetCursor(w, 2, 10);
        winSetAttr(w, reverse, 5);  // the cell behind the run takes it too
        w->currentAttr = 0;
        update();
        // The position at column 9 starts reverse for the cells from 10 on, and the one at 15 sets
        // normal from 16 on, because cell 15 is still reverse. The cursor stays at column 10,
        // where winSetCursor put it, and no attribute follows the last move.
        EXPECT_EQ(pipe.take(), at(2, 9) + "\x1b[0;47;30m" + at(2, 15) + kNormal + at(2, 10) + "HELLO" +
                                   at(2, 10));
    });
}

// ---- libvterm differential ----------------------------------------------------------------------

// Random window operations; after each update libvterm's cells and cursor equal the new image
// (the bottom-right cell aside, which is never written).
TEST_F(ScreenUpdateTest, LibvtermShowsTheNewImageAfterEveryUpdate) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        screen("", [seed](TerminalPipe& pipe) {
            VtermScreen vterm(24, 80);
            // The fixed seed makes std::mt19937 give the same numbers on every run, so a failing
            // step can be repeated.
            std::mt19937 rng(seed);
            auto pick = [&](int n) { return int(rng() % unsigned(n)); };
            const int pairs[][2] = {{0x07, 0}, {0x07, ATTR_REVERSE}, {0x07, ATTR_02}, {0x42, 0},
                                    {0x13, ATTR_10}, {0x61, ATTR_02 | ATTR_REVERSE}, {0x07, ATTR_HIDDEN}};
            std::vector<int> indexes;
            for (const auto& p : pairs) indexes.push_back(systcnv(p[0], p[1]));
            std::map<int, VtermCell> pens;
            // The pens cover the indexes that exist at this moment, so the pairs are converted
            // first. An entry's first byte is the length of the sequence behind it.
            for (int i = 0; i < attrMapCount(); ++i)
                pens[i] = penOf(std::string(reinterpret_cast<const char*>(attrEntrySequence(i) + 1),
                                            attrEntrySequence(i)[0]));
            TextWindow* w = winBase();
            // The terminal starts from a redraw of everything.
            winRedrawAll();
            // screen() has already emptied the pipe, so libvterm has seen nothing yet; the full
            // redraw gives it the same start as the shown image.
            vterm.feed(pipe.take());
            for (int step = 0; step < 120; ++step) {
                w->currentAttr = uint8_t(indexes[size_t(pick(int(indexes.size())))]);
                switch (pick(8)) {
                    case 0:
                    case 1:
                    case 2: {
                        std::string s;
                        // The characters run from '!' to 'z', with no blank and no DEL, so each
                        // takes one cell. A string of up to 30 may start near the right edge and
                        // so pass the row's end.
                        for (int n = pick(30) + 1; n > 0; --n) s += char('!' + pick(90));
                        putAt(pick(24), pick(80), s);
                        break;
                    }
                    case 3: {
                        const int left = pick(70), top = pick(20);
                        // The right edge is at most 69 + 2 + 7 = 78 and the bottom at most 19 + 1
                        // + 2 = 22, so a box stays inside the window.
                        winBox(w, left, top, left + 2 + pick(8), top + 1 + pick(3));
                        break;
                    }
                    case 4:
                        winSetCursor(w, pick(24), pick(80));
                        // Up to 119 cells, so a fill can cross a row's end; 0 is drawn too.
                        winFill(w, uint8_t('a' + pick(26)), pick(120), 0);
                        break;
                    case 5: winScroll(w, pick(3) + 1); break;
                    case 6:
                        winSetCursor(w, pick(24), pick(80));
                        winClearToEol(w);
                        break;
                    default:
                        // A clear comes up in about one step of 48, so most updates work on a
                        // filled screen.
                        if (pick(6) == 0) clrcrt();
                        else winSetCursor(w, pick(24), pick(80));
                        break;
                }
                update();
                vterm.feed(pipe.take());
                const TextWindow* n = winNewImage();
                for (int r = 0; r < 24; ++r) {
                    for (int c = 0; c < 80; ++c) {
                        if (r == 23 && c == 79) continue;
                        const int i = r * 80 + c;
                        const uint8_t ch = n->chars[i];
                        static const char* const kLines[] = {"│", "─", "┌", "┬", "┐", "├", "┼",
                                                             "┤", "└", "┴", "┘"};
                        // Line codes start at 16, so code 16 is the vertical line and code 26 the
                        // last corner.
                        const std::string want = isLineCode(ch) ? kLines[ch - 16] : std::string(1, char(ch));
                        VtermCell got = vterm.cell(r, c);
                        // libvterm gives no text for a cell that was never written, while the new
                        // image holds a blank there.
                        if (got.text.empty()) got.text = " ";
                        // A failed assertion leaves only this seed's body; the other seeds still
                        // run.
                        ASSERT_EQ(got.text, want) << "step " << step << " at " << r << "," << c;
                        VtermCell pen = pens[cellAttr(n->cells[i])];
                        // The text was compared above; with it copied over, the next check fails
                        // only on the attributes.
                        pen.text = got.text;
                        ASSERT_EQ(got, pen) << "step " << step << " at " << r << "," << c;
                    }
                }
                const std::pair<int, int> cursor{n->cursorRow, n->cursorColumn};
                ASSERT_EQ(vterm.cursor(), cursor) << "step " << step;
            }
        });
    }
}

}  // namespace
}  // namespace kalvo::test
