// The field editors in a prepared session on the ANSI terminal: the in-place editor, the mode
// line, the text box and the choice field, on a field laid into the running level's spec with a
// variable in the level's data area, the keys typed as terminal bytes through the byte channel.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/choice_field.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_editors.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/screen_seam_links.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/function/text_box.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "tests/support/codeset_writer.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// Key sequences: those of the ANSI definition, and those it leaves out, mapped for these tests.
const std::string kEsc = "\x1b";
const std::string RIGHT = kEsc + "[C", LEFT = kEsc + "[D", UP = kEsc + "[A", DOWN = kEsc + "[B";
const std::string TOP = kEsc + "[1~", PREV = kEsc + "[5~", BACKTAB = kEsc + "[Z";
// Of these constants, CANCEL, DELKY, BOTTOM, NEXT, LINEFEED and DELM reach the key reader through
// mapKeys(). The others are not mapped there, so their sequences have to agree with the ANSI
// definition. A key constant that the definition lacks needs an entry in mapKeys() as well.
const std::string EDIT = kEsc + "[2~", CANCEL = kEsc + "[12~", DELKY = kEsc + "[3~", BOTTOM = kEsc + "[4~";
const std::string NEXT = kEsc + "[6~", LINEFEED = kEsc + "[13~", DELM = kEsc + "[15~";
const std::string ERASE = "\x7f", RET = "\r";

// Repeats a key sequence or a text; a count of 0 or less gives the empty string.
std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Writes each sequence into the terminal definition's slot at 36 plus the key's id. It needs a
// session whose terminal is set up, which is why run() calls it inside the session and before the
// test's body.
void mapKeys() {
    const std::pair<int, std::string> keys[] = {
        {FK_CANCEL, CANCEL}, {FK_DELKY, DELKY}, {FK_BOTTOM, BOTTOM},
        {FK_NEXT, NEXT},     {FK_LINEFEED, LINEFEED}, {FK_DELM, DELM},
    };
    // The length is passed along because the sequence goes in as counted bytes.
    for (const auto& [id, bytes] : keys)
        termSetSlot(36 + id, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
}

// Fetched anew from the thread context at each call, so a helper works on the level that is
// running at that moment and keeps no reference from an earlier session.
fnl& level() { return threadContext().pGS->fnl; }

// A string variable of the running level: a short slot below the stack pointer, or a long form
// over a buffer of the test's for capacities above 250.
class Variable {
public:
    // Places the slot at least 400 bytes below the level's stack pointer, rounded down to a
    // multiple of 8, and clears 300 bytes there. The place depends on nothing but the stack
    // pointer, so two Variables alive in the same level share one slot and the later one wipes the
    // earlier. The value starts 2 bytes into the slot.
    explicit Variable(int capacity) : capacity_(capacity) {
        fnl& f = level();
        slot_ = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(f.sp) - 400) & ~uintptr_t(7));
        memset(slot_, 0, 300);
        value_ = reinterpret_cast<ZMStr*>(slot_ + 2);
        if (capacity <= kShortMax) {
            strInitShort(value_, capacity);
        } else {
            // In the long form the slot holds a marker, the capacity, the length and a pointer to
            // the text. The pointer goes into this vector's buffer, so the vector must not be
            // resized and the Variable must outlive every use of the field.
            text_.assign(size_t(capacity), 0);
            unsigned char* v = reinterpret_cast<unsigned char*>(value_);
            v[0] = kLongMarker;
            putInt32(v + kLongCapacity, capacity);
            putInt32(v + kLongLength, 0);
            putPointer(v + kLongText, text_.data());
        }
        // A variable reference counts 16-bit words from the level's data area, and it names the
        // slot, not the value 2 bytes further on. A slot 600 bytes past datap would have the
        // reference 300.
        ref_ = uint32_t((slot_ - reinterpret_cast<unsigned char*>(f.datap)) / 2);
    }
    // Cuts the text to the capacity: "hello" in a Variable of capacity 1 becomes "h". Bytes are
    // copied by count, so control bytes survive, and strText() finds the buffer in the short and
    // the long form alike.
    void set(const std::string& s) {
        const int n = std::min(int(s.size()), capacity_);
        memcpy(strText(value_), s.data(), size_t(n));
        strSetLength(value_, n);
    }
    uint32_t ref() const { return ref_; }

private:
    int capacity_;
    unsigned char* slot_ = nullptr;
    ZMStr* value_ = nullptr;
    std::vector<char> text_;
    uint32_t ref_ = 0;
};

// Field 1 at row 2, column 5 of the base window, `width` wide, over the variable.
struct Field {
    ScreenSpec spec{1, 1};
    // Fills the spec first and selects the field afterwards, because fldPosition() answers for the
    // selected field. The Field owns the spec and so has to stay alive while the field is in use.
    // A test that changes the spec later selects the field again where the selection must see the
    // change.
    Field(const Variable& var, int width, int height = 0) {
        spec.fields(1, 1, 1);
        FldSpec& fs = spec.field(1);
        fs.line = 2;
        fs.column = 5;
        fs.value1 = uint16_t(width);
        fs.height = uint8_t(height);
        fs.pos[0] = var.ref();
        fldSelect(1);
        level().fldcol = uint16_t(fldPosition());
        level().fldwidth = uint16_t(width);
        // A case starts without typed text; otherwise what an earlier case left in inptxt would
        // still count as input.
        level().inplen = 0;
        fnlSetBit(level(), EB_INPUT_PASS, true);
    }
};

// Takes the length from inplen and not from a terminating zero, so control bytes in the text are
// compared too.
std::string inputText() { return std::string(reinterpret_cast<const char*>(level().inptxt), level().inplen); }
int sysNumber(int n) { return Ntoi(sysVarNum(n)); }

// The field's cells from its first one: each cell's first byte (and the rest of its character).
struct Cell {
    std::string bytes;
    // The width flags alone, masked out of the cell: 0 for a single-width character, 2 for the
    // first half of a double-width one and 1 for its second half.
    int kind;
};
// Reads the current window from the edit state's start cell, so an editor must have run on the
// field before. Cells are linear, and the caller keeps `count` within the window.
std::vector<Cell> fieldCells(int count) {
    const TextWindow* w = winCurrent();
    std::vector<Cell> out;
    const int start = threadContext().edit.edstart;
    for (int i = start; i < start + count; ++i) {
        // A cell occupies charWidth bytes, and a shorter character is followed by zeros. With a
        // charWidth of 4, the bytes E6 BC A2 00 give a string of three bytes. The count starts at
        // 1, so even a cell whose first byte is zero yields one byte.
        const uint8_t* c = w->chars + size_t(i) * w->charWidth;
        int n = 1;
        while (n < w->charWidth && c[n]) ++n;
        out.push_back({std::string(reinterpret_cast<const char*>(c), size_t(n)), int(w->cells[i] & CELL_WIDE_MASK)});
    }
    return out;
}
// Taking the output also empties the pipe, so the count covers what was written since the last
// take(). A test therefore calls take() just before the input it measures, and a second bells() in
// a row starts again from nothing.
int bells(TerminalPipe& pipe) {
    const std::string out = pipe.take();
    return int(std::count(out.begin(), out.end(), '\x07'));
}

// Queues the whole key sequence before the editor starts, which then reads it as terminal input.
// Clearing first drops keys that an earlier input left unread, so one failing case does not feed
// its rest to the next.
void type(const std::string& bytes) {
    pushbackClear();
    pushCharString(bytes.data(), int(bytes.size()));
}

class FieldEditors : public ScreenTest {
protected:
    // Runs the body inside a prepared session. For UTF-8 the CODESET file has to be on disk before
    // the session begins, while choosing the code set needs the running session, hence the two
    // separate steps.
    void run(const std::function<void(TerminalPipe&)>& body, bool utf8 = false) {
        if (utf8) writeZanFile(zanpath, "CODESET", kCsKeyLength, standardCodeSetRecords("UTF8"));
        const SessionEnd end = screen("", [&](TerminalPipe& pipe) {
            if (utf8) {
                csInit();
                csSetSession("UTF8");
                // A failed ASSERT returns from this lambda alone: the body is skipped, the session
                // still ends and the checks after it still run.
                ASSERT_GT(csSessionWidth(), 1);
                // The windows are set up again after the code set is chosen, because a cell must
                // have room for the bytes of the session's widest character.
                ASSERT_NE(winInitScreens(), nullptr);
            }
            mapKeys();
            // Stacked keys are read before the terminal's, so a key left on the stacks would come
            // ahead of the typed ones.
            functionKeys().stacks = KeyStacks{};
            body(pipe);
        });
        // The body has to come back normally; a process exit or a jump out of the session fails
        // the test and prints the trace.
        EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
        EXPECT_FALSE(end.jump.has_value()) << end.trace;
    }
};

// ---- the in-place editor ----------------------------------------------------------------------

TEST_F(FieldEditors, EditorKeysByModeAndPosition) {
    // Offsets count from 1, as @XOFSET does. In "abc, def" six RIGHT put the cursor on the e at
    // offset 7; the BACKTABs then go to d (6), to the comma (4) and to a (1), and a fourth one
    // rings. With "abcdef" and three RIGHT, ERASE takes the c: overtype leaves a blank, "ab def",
    // insert mode closes up to "abdef", and the cursor is at offset 3 either way.
    struct Case {
        const char* name;
        std::string value;
        int width;
        bool insert;
        // The sequence has to end the edit itself, with RET or with a CANCEL at the start of the
        // field, and nothing may follow that key: the loop below checks that no byte is left over.
        std::string keys;
        std::string text;   // inptxt afterwards
        int offset;         // @XOFSET
        int bells;
        int result;
    } const cases[] = {
        {"overtype on the last cell of a full field", "abcde", 5, false, BOTTOM + "X" + RET, "abcde", 5, 1, 0},
        {"overtype inside the text", "abcde", 5, false, RIGHT + "XY" + RET, "aXYde", 4, 0, 0},
        {"backspace in overtype keeps the right part in place", "abcdef", 10, false, times(RIGHT, 3) + ERASE + RET,
         "ab def", 3, 0, 0},
        {"backspace in insert mode closes the gap", "abcdef", 10, true, times(RIGHT, 3) + ERASE + RET, "abdef", 3, 0,
         0},
        {"backspace at the start rings", "abc", 10, false, ERASE + RET, "abc", 1, 1, 0},
        {"insert in a full field rings", "abcde", 5, true, "X" + RET, "abcde", 1, 1, 0},
        {"insert opens room", "abc", 5, true, RIGHT + "X" + RET, "aXbc", 3, 0, 0},
        {"EDIT toggles to insert", "abc, def", 20, false, EDIT + times(RIGHT, 5) + "X" + RET, "abc, Xdef", 7, 0, 0},
        {"word back from e to d", "abc, def", 20, false, times(RIGHT, 6) + BACKTAB + RET, "abc, def", 6, 0, 0},
        {"word back to the comma", "abc, def", 20, false, times(RIGHT, 6) + times(BACKTAB, 2) + RET, "abc, def", 4, 0,
         0},
        {"word back to a", "abc, def", 20, false, times(RIGHT, 6) + times(BACKTAB, 3) + RET, "abc, def", 1, 0, 0},
        {"word back at the start rings", "abc, def", 20, false, times(RIGHT, 6) + times(BACKTAB, 4) + RET,
         "abc, def", 1, 1, 0},
        {"deleting everything gives the clear-field character", "abc", 10, false, times(DELKY, 3) + RET, "!", 1, 0,
         0},
        {"DELM cuts at the cursor", "abcdef", 10, false, times(RIGHT, 2) + DELM + RET, "ab", 3, 0, 0},
        {"a delete beyond the text rings", "ab", 10, false, BOTTOM + DELKY + RET, "ab", 3, 1, 0},
        {"a typed control character rings", "abc", 10, false, "\x02" + RET, "abc", 1, 1, 0},
        {"right at the field's end rings", "ab", 3, false, times(RIGHT, 3) + RET, "ab", 3, 1, 0},
        {"left at the start rings", "ab", 3, false, LEFT + RET, "ab", 1, 1, 0},
        {"TOP after moving", "abc", 5, false, times(RIGHT, 2) + TOP + "X" + RET, "Xbc", 2, 0, 0},
        {"CANCEL at the start ends", "abc", 5, false, CANCEL, "abc", 1, 0, 1},
    };
    run([&](TerminalPipe& pipe) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Variable var(60);
            var.set(c.value);
            Field field(var, c.width);
            fnlSetBit(level(), EB_INPUT_PASS, true);
            // Set for each case because the bit belongs to the level and outlives the Field of the
            // previous case.
            fnlSetBit(level(), EB_INSERT, c.insert);
            type(c.keys);
            // Discards what has been written so far, so that bells() below counts this case's
            // bells.
            pipe.take();
            const int r = editField();
            EXPECT_EQ(r, c.result);
            EXPECT_EQ(inputText(), c.text);
            EXPECT_EQ(sysNumber(SV_XOFSET), c.offset);
            EXPECT_EQ(bells(pipe), c.bells);
            EXPECT_EQ(fnlBit(level(), EB_INSERT), c.insert) << "the insert mode of the entry comes back";
            EXPECT_FALSE(fnlBit(level(), EB_ACTIVE));
            EXPECT_EQ(pushbackCount(), 0);
        }
    });
}

// CANCEL has two meanings, told apart by the state of the edit: after a change it restores the
// variable's value and puts the cursor at the start, and with nothing left to undo there it ends
// the edit with result 1.
TEST_F(FieldEditors, CancelRestoresTheValueAndASecondCancelEndsTheInput) {
    run([&](TerminalPipe&) {
        Variable var(20);
        var.set("hello");
        Field field(var, 10);
        fnlSetBit(level(), EB_INPUT_PASS, true);
        // The first CANCEL undoes "XY" with the cursor at the start, where "Z" lands.
        type(times(RIGHT, 2) + "XY" + CANCEL + "Z" + RET);
        EXPECT_EQ(editField(), 0);
        EXPECT_EQ(inputText(), "Zello");
        // The first CANCEL takes "XY" back and the second ends the edit. The expected text is the
        // variable's "hello", not the "Zello" that the first edit left in inptxt, since that edit
        // did not store into the variable.
        type(times(RIGHT, 2) + "XY" + CANCEL + CANCEL);
        EXPECT_EQ(editField(), 1);
        EXPECT_EQ(level().exitkey, FK_CANCEL);
        EXPECT_EQ(inputText(), "hello");
    });
}

// The value is stored year first, 20241231, and edited as month, day and year, 12312024. The
// edited text holds digits without separators, and RET alone returns it in that order.
TEST_F(FieldEditors, ADateShowsItsDigitsInTheSessionsOrder) {
    run([&](TerminalPipe&) {
        Variable var(20);
        var.set("20241231");
        Field field(var, 10);
        field.spec.field(1).option = 5;  // edit type 5: a date with four year digits
        // Selected a second time because the Field's constructor had selected it before the edit
        // type was set.
        fldSelect(1);
        type(RET);
        EXPECT_EQ(editField(), 0);
        EXPECT_EQ(inputText(), "12312024");
    });
}

TEST_F(FieldEditors, LeavingKeysGoBackOnTheStackForTheNextField) {
    run([&](TerminalPipe&) {
        Variable var(20);
        var.set("abc");
        Field field(var, 10);
        // Plain: the key alone.
        type(RIGHT + DOWN);
        EXPECT_EQ(editField(), 0);
        EXPECT_EQ(level().exitkey, FK_DOWN);
        uint8_t id = 0;
        // The key that left the field is also put back on the key stack, exactly once, so whoever
        // handles the next field finds it there in addition to exitkey.
        EXPECT_EQ(fnkStackCount(), 1);
        fnkStackPop(&id);
        EXPECT_EQ(id, FK_DOWN);
        // Edit-mode re-entry after switching the insert mode: from the top UP, EDIT, EDIT, 242 and
        // the offset.
        fnlSetBit(level(), EB_REENTRY, true);
        type(times(RIGHT, 2) + EDIT + UP);
        EXPECT_EQ(editField(), 0);
        std::vector<int> stacked;
        // Popping reads from the top, so the vector lists the keys in the order in which the next
        // reader gets them. The final 2 is no key but the cursor's offset counted from 0, after
        // two RIGHT.
        while (fnkStackCount() > 0) {
            fnkStackPop(&id);
            stacked.push_back(id);
        }
        EXPECT_EQ(stacked, (std::vector<int>{FK_UP, FK_EDIT, FK_EDIT, FK_CURSOR_OFFSET, 2}));
        // The next field takes them: the offset puts the cursor, EDIT restores the mode.
        fnkStackPush(2, 0);
        // Pushed after its operand so that it is popped first: the reader meets FK_CURSOR_OFFSET
        // and then takes the 2 as the offset. The cursor thus starts behind "ab", where the typed
        // "X" replaces the c.
        fnkStackPush(FK_CURSOR_OFFSET, 0);
        type("X" + RET);
        EXPECT_EQ(editField(), 0);
        EXPECT_EQ(inputText(), "abX");
        fnlSetBit(level(), EB_REENTRY, false);
    });
}

// The active bit is set by hand and no keys are typed, so both editors have to turn back before
// they read anything. Each answers 1 here, and the pending edit request is gone afterwards.
TEST_F(FieldEditors, AnOpenEditorRefusesASecondOne) {
    run([&](TerminalPipe&) {
        Variable var(20);
        Field field(var, 10);
        fnlSetBit(level(), EB_ACTIVE, true);
        fnlSetBit(level(), EB_REQUESTED, true);
        EXPECT_EQ(editField(), 1);
        EXPECT_EQ(textEdit(), 1);
        EXPECT_FALSE(fnlBit(level(), EB_REQUESTED));
        // The refused calls leave the active bit to the editor that owns it; here that is the
        // test, which clears it again.
        fnlSetBit(level(), EB_ACTIVE, false);
    });
}

TEST_F(FieldEditors, TheModeLineShowsTheInsertIndicator) {
    run([&](TerminalPipe&) {
        Variable var(20);
        Field field(var, 10);
        fnlSetBit(level(), EB_INSERT, false);
        fndismode(5, 0);
        EXPECT_STREQ(screenOutput().modeText, "Edit With Overstrike");
        fnlSetBit(level(), EB_INSERT, true);
        fndismode(5, 0);
        EXPECT_STREQ(screenOutput().modeText, "Edit With Insert");
        fnlSetBit(level(), EB_INSERT, false);
        // The cursor stays where the editor had it.
        const TextWindow* w = winCurrent();
        // Column 7 is two cells into the field, which starts at column 5, so a cursor moved back
        // to the field's first cell would be noticed.
        winSetCursor(winCurrent(), 2, 7);
        fndismode(1, 0);
        EXPECT_EQ(w->cursorRow, 2);
        EXPECT_EQ(w->cursorColumn, 7);
    });
}

TEST_F(FieldEditors, AControlByteInTheValueIsKeptAndReportedAndTheSessionGoesOn) {
    run([&](TerminalPipe&) {
        Variable var(20);
        // The literal is split because a hex escape takes in all hex digits that follow: written
        // in one piece, \x01b would be the single byte 1B. The length 3 is given for the count of
        // a, the control byte and b.
        var.set(std::string("a\x01" "b", 3));
        Field field(var, 10);
        fnlSetBit(level(), EB_INPUT_PASS, true);
        // Three RIGHT pass the a, the control byte and the b, one cell each, so the c is appended
        // behind them.
        type(times(RIGHT, 3) + "c" + RET);
        EXPECT_EQ(editField(), 0);
        EXPECT_EQ(inputText(), std::string("a\x01" "bc", 4));
    });
    // The event log is read after the session has ended. The text above shows that the byte is
    // kept, and this shows that it was reported as well.
    EXPECT_NE(events().find("C0000107"), std::string::npos) << events();
}

TEST_F(FieldEditors, DoubleWidthCellsInAUtf8Session) {
    // One character of three bytes in UTF-8 and two columns on the screen, so byte counts and cell
    // counts differ throughout this test.
    const std::string kan = "\xE6\xBC\xA2";  // 漢
    // The two halves of a wide character are handled as a pair. Typing "a" over the first half in
    // front of a "b" must not leave a lone second half: that cell turns into a blank, the b stays
    // in the third cell and the text is "a b". The other way round, a wide character typed over
    // "abc" uses up both a and b.
    struct Case {
        const char* name;
        std::string value;
        bool insert;
        std::string keys;
        std::string text;
        std::vector<int> kinds;  // the first cells' flags afterwards
        int bells;
    } const cases[] = {
        {"typed, it takes two cells", "", false, kan + RET, kan, {2, 1, 0}, 0},
        {"inserting before it moves both cells", kan, true, "a" + RET, "a" + kan, {0, 2, 1}, 0},
        {"DELKY removes both cells", kan + "b", false, DELKY + RET, "b", {0, 0}, 0},
        {"a single-width character over its first half leaves a blank", kan + "b", false, "a" + RET, "a b",
         {0, 0, 0}, 0},
        {"a double-width character over two single ones", "abc", false, kan + RET, kan + "c", {2, 1, 0}, 0},
        {"moving right passes both cells", kan + "b", false, RIGHT + "X" + RET, kan + "X", {2, 1, 0}, 0},
    };
    run(
        [&](TerminalPipe& pipe) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                Variable var(60);
                var.set(c.value);
                Field field(var, 10);
                fnlSetBit(level(), EB_INPUT_PASS, true);
                fnlSetBit(level(), EB_INSERT, c.insert);
                type(c.keys);
                pipe.take();
                EXPECT_EQ(editField(), 0);
                EXPECT_EQ(inputText(), c.text);
                // Reads as many cells as the case lists flags for, so the index in the loop below
                // stays inside the vector.
                const std::vector<Cell> cells = fieldCells(int(c.kinds.size()));
                for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(cells[i].kind, c.kinds[i]) << "cell " << i;
                EXPECT_EQ(bells(pipe), c.bells);
            }
        },
        true);
}

// The limit is in bytes, not in cells. The 83 characters take 166 of the 200 cells, so the field
// itself has room. A further wide character would make 252 bytes and rings, "a" brings the text to
// exactly 250, and "b" rings again: two bells.
TEST_F(FieldEditors, TheEditedTextStaysWithinItsBytes) {
    const std::string kan = "\xE6\xBC\xA2";
    run(
        [&](TerminalPipe& pipe) {
            // 83 wide characters are 249 bytes: a further one would pass 250, a single byte fits.
            Variable var(250);
            var.set(times(kan, 83));
            Field field(var, 200);
            fnlSetBit(level(), EB_INPUT_PASS, true);
            fnlSetBit(level(), EB_INSERT, true);
            type(BOTTOM + kan + "a" + "b" + RET);
            pipe.take();
            EXPECT_EQ(editField(), 0);
            EXPECT_EQ(inputText(), times(kan, 83) + "a");
            EXPECT_EQ(bells(pipe), 2);
            fnlSetBit(level(), EB_INSERT, false);
        },
        true);
}

// ---- the text box -----------------------------------------------------------------------------

std::vector<std::string> boxLines() {
    // Rebuilds the lines from the layout buffer, where each line occupies `stride` bytes. The
    // check on the stride keeps the loop from running forever before a layout exists. The bound
    // also admits a line that begins right at textlen, which has no bytes yet.
    const TextState& t = threadContext().text;
    std::vector<std::string> lines;
    for (int start = 0; start <= t.textlen && t.stride > 0; start += t.stride) {
        std::string line;
        for (int i = start; i < start + t.stride && i < t.textlen; ++i) {
            const uint8_t b = t.srcbuf[i];
            // These three values are marks in the buffer and not text, so the line's text ends at
            // the first of them. Blanks are text: "hello " keeps the space at which it was
            // wrapped.
            if (b == 0 || b == 1 || b == 2) break;
            line += char(b);
        }
        lines.push_back(line);
    }
    return lines;
}
// Has the text box turn its layout back into a value before that value is read, so the result
// reflects the edits made up to this call.
std::string stored() {
    textStore();
    int n = 0;
    const uint8_t* v = textValue(&n);
    return std::string(reinterpret_cast<const char*>(v), size_t(n));
}
// Row `row` of the base window from the field's column, `n` cells.
std::string screenRow(int row, int n) {
    // Takes the first byte of each cell from the field's column 5 on, which is enough for the
    // single-width texts compared here but would cut a character of several bytes.
    const TextWindow* w = winBase();
    std::string s;
    for (int c = 5; c < 5 + n; ++c) s += char(w->chars[(row * w->columns + c) * w->charWidth]);
    return s;
}

// The box is 10 columns by 3 rows. Word wrap splits "hello wonderful" after the blank, and without
// it the line breaks after ten characters, at "hello wond". Breaks made by the layout must not get
// into the value, whereas the CR LF pairs in it must come back, which the comparison with the
// stored text checks.
TEST_F(FieldEditors, TextBoxLayout) {
    struct Case {
        const char* name;
        std::string value;
        bool wrap;
        std::vector<std::string> lines;
        std::string storedAs = {};  // empty: the value itself
    } const cases[] = {
        {"word wrap", "hello wonderful", true, {"hello ", "wonderful"}},
        {"breaks at any character", "hello wonderful", false, {"hello wond", "erful"}},
        {"a word longer than the line", std::string(25, 'w'), true, {std::string(10, 'w'), std::string(10, 'w'), "wwwww"}},
        {"a line break", "ab\r\ncd", true, {"ab", "cd"}},
        {"two breaks make an empty line", "ab\r\n\r\ncd", true, {"ab", "", "cd"}},
        {"a word that fills the line exactly", "abcdefghij k", true, {"abcdefghij", " k"}},
        // A filler (what a deleted character leaves) between CR and LF: the stored value drops
        // it, so the layout shows the break that the value will hold.
        {"a filler between CR and LF", std::string("ab\r\x01\ncd", 7), true, {"ab", "cd"}, "ab\r\ncd"},
    };
    run([&](TerminalPipe&) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Variable var(200);
            var.set(c.value);
            Field field(var, 10, 3);
            // This bit of the field's spec turns word wrap off.
            if (!c.wrap) field.spec.field(1).byte2 = 0x10;
            textSelectVar();
            textLoad(0);
            EXPECT_EQ(boxLines(), c.lines);
            EXPECT_EQ(stored(), c.storedAs.empty() ? c.value : c.storedAs) << "the layout gives the value back";
            // Goes through all three rows, not just those with text: a row below the last line has
            // to be blank, even if the previous case had written there.
            for (size_t i = 0; i < 3; ++i) {
                std::string shown = i < c.lines.size() ? c.lines[i] : "";
                shown.resize(10, ' ');
                EXPECT_EQ(screenRow(2 + int(i), 10), shown) << "row " << i;
            }
        }
    });
}

// Calls textKey() directly, without the loop of textEdit(), so the box's state can be checked
// after single keys. After each change of the variable textLoad(0) must lay the text out anew,
// with the cursor at the start.
TEST_F(FieldEditors, TextBoxKeys) {
    run([&](TerminalPipe& pipe) {
        Variable var(200);
        Field field(var, 10, 3);
        TextState& t = threadContext().text;
        // LINEFEED inserts a break that is stored as CR LF.
        var.set("abcd");
        textLoad(0);
        textKey(FK_RIGHT);
        textKey(FK_RIGHT);
        textKey(FK_LINEFEED);
        EXPECT_EQ(boxLines(), (std::vector<std::string>{"ab", "cd"}));
        EXPECT_EQ(stored(), "ab\r\ncd");
        // NEXT and PREV move by the box height; NEXT stops before passing the last line.
        var.set("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");
        textLoad(0);
        const std::pair<int, int> moves[] = {{FK_NEXT, 3}, {FK_NEXT, 6}, {FK_NEXT, 6}, {FK_PREV, 3}, {FK_PREV, 0},
                                             {FK_PREV, 0}, {FK_BOTTOM, 4}, {FK_TOP, 0}};
        for (const auto& [key, first] : moves) {
            textKey(key);
            EXPECT_EQ(t.firstline, first) << "key " << key;
        }
        textKey(FK_NEXT);
        EXPECT_EQ(screenRow(2, 3), "4  ");
        // DELM at the start leaves nothing: the clear-field character.
        var.set("ab");
        textLoad(0);
        textKey(FK_DELM);
        EXPECT_EQ(stored(), "!");
        // DELKY and LDELKY; LEFT at the very start rings.
        var.set("abc");
        textLoad(0);
        pipe.take();
        // A rejected key answers -1 and leaves the text as it was; the DELKY that follows
        // therefore removes the a.
        EXPECT_EQ(textKey(FK_LEFT), -1);
        textKey(FK_DELKY);
        EXPECT_EQ(stored(), "bc");
        textKey(FK_RIGHT);
        // RIGHT has moved from the b to the c, so deleting to the left removes the b.
        textKey(FK_LDELKY);
        EXPECT_EQ(stored(), "c");
        // Moving left from column 0 goes to the end of the line above.
        var.set("ab\r\ncd");
        textLoad(0);
        textKey(FK_DOWN);
        EXPECT_EQ(t.currow, 1);
        textKey(FK_LEFT);
        EXPECT_EQ(t.currow, 0);
        // The cursor lands behind the b, at column 2, and not on the last character.
        EXPECT_EQ(t.curcol, 2);
        // FORWTAB and BACKTAB move by words.
        var.set("one two");
        textLoad(0);
        textKey(FK_FORWTAB);
        EXPECT_EQ(t.curcol, 4);
        textKey(FK_BACKTAB);
        EXPECT_EQ(t.curcol, 0);
    });
}

TEST_F(FieldEditors, TextBoxEditsTypedText) {
    run([&](TerminalPipe&) {
        Variable var(200);
        var.set("hello wonderful");
        Field field(var, 10, 3);
        fnlSetBit(level(), EB_INSERT, true);
        // "X" at the start of the second line, then a break after the "h" above it.
        type(DOWN + "X" + UP + LINEFEED + RET);
        EXPECT_EQ(textEdit(), 0);
        int n = 0;
        const uint8_t* v = textValue(&n);
        // "Xwonderful" has ten characters and just fills its line. After the X the cursor is in
        // column 1, so UP puts it behind the h, where the break goes in. The wrap after "hello "
        // leaves no trace in the value.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), size_t(n)), "h\r\nello Xwonderful");
        EXPECT_EQ(level().inplen, n);
        EXPECT_TRUE(fnlBit(level(), EB_INSERT));
        EXPECT_FALSE(fnlBit(level(), EB_ACTIVE));
        // CANCEL at the top left ends the edit.
        type(CANCEL);
        EXPECT_EQ(textEdit(), 1);
        EXPECT_EQ(level().exitkey, FK_CANCEL);
        // Overtype replaces the character under the cursor; the erase character deletes left.
        fnlSetBit(level(), EB_INSERT, false);
        var.set("abc");
        type("X" + RIGHT + ERASE + RET);
        // The X replaces the a, RIGHT moves on to the c and the erase character removes the b. The
        // gap closes even though overtype is on, unlike in the single-line editor, which leaves a
        // blank there.
        EXPECT_EQ(textEdit(), 0);
        v = textValue(&n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), size_t(n)), "Xc");
    });
}

// A string array of the running level: `count` elements of `capacity`, laid out as the loader
// lays arrays down (the element size in 16-bit words and the count before the first element's
// value, each element a slot); ref() is the array reference a field's position chain holds.
class ArrayVariable {
public:
    // Starts 900 bytes below the stack pointer and clears 800 bytes, an area that also takes in
    // the place where Variable puts its slot. A Variable made earlier in the same level loses its
    // value, so a test can use one or the other.
    ArrayVariable(int count, int capacity) {
        fnl& f = level();
        auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(f.sp) - 900) & ~uintptr_t(7));
        memset(base, 0, 800);
        // Four bytes beside the text, rounded up to whole 16-bit words: a capacity of 10 gives 15
        // / 2 = 7 words, or 14 bytes, and a capacity of 11 gives 8 words.
        size_ = (4 + capacity + 1) / 2;
        first_ = base + 8;
        // The loader's header lies in front of the first element, with the size 6 bytes and the
        // count 4 bytes before it; the 8 bytes skipped at the base make room for it.
        putUint16(first_ - 6, uint16_t(size_));
        putUint16(first_ - 4, uint16_t(count));
        for (int k = 0; k < count; ++k) strInitShort(element(k + 1), capacity);
        // Points at the first element's value itself, whereas Variable's reference names the slot
        // 2 bytes before the value. The kLgcRef bit marks the word offset as a reference.
        ref_ = uint32_t((first_ - reinterpret_cast<unsigned char*>(f.datap)) / 2) | kLgcRef;
        count_ = count;
    }
    // Elements count from 1, and the size is in words, hence the factor 2. The index is not
    // checked.
    ZMStr* element(int k) const { return reinterpret_cast<ZMStr*>(first_ + 2 * size_t(k - 1) * size_t(size_)); }
    void set(int k, const std::string& s) const { ZMStrAssignN(element(k), s.data(), int(s.size())); }
    std::vector<std::string> values() const {
        std::vector<std::string> out;
        for (int k = 1; k <= count_; ++k) out.emplace_back(strText(element(k)), size_t(strLength(element(k))));
        return out;
    }
    uint32_t ref() const { return ref_; }

private:
    unsigned char* first_ = nullptr;
    int size_ = 0, count_ = 0;
    uint32_t ref_ = 0;
};

TEST_F(FieldEditors, ATextBoxOverAWholeArrayShowsAndStoresAnElementALine) {
    run([&](TerminalPipe&) {
        Variable unused(1);
        Field field(unused, 10, 3);
        ArrayVariable array(3, 10);
        array.set(1, "alpha");
        array.set(2, "beta");
        FldSpec& fs = field.spec.field(1);
        fs.pos[0] = array.ref();
        fs.pos[1] = kLgcRef;  // no element index
        fs.flags[4] |= 0x80;   // a text box
        // The position chain and the box flag were set after the Field's constructor had selected
        // the field, so it is selected again before the text box is set up.
        fldSelect(1);
        textSetup();
        EXPECT_EQ(threadContext().text.fieldLength, 3 * 10 + 2 * 2) << "every element full, a break between";
        textLoad(0);
        EXPECT_EQ(screenRow(2, 10), "alpha     ");
        EXPECT_EQ(screenRow(3, 10), "beta      ");
        // Through the field input: "X" before "beta", a line of its own after it.
        linkFieldReadSeams();
        struct Restore {
            // Resets the process-wide seams in a destructor, so they are also reset when the
            // ASSERT further down leaves the lambda early.
            ~Restore() { setFieldReadSeams(FieldReadSeams{}); }
        } restore;
        fnlSetBit(level(), EB_INSERT, true);
        type(DOWN + "X" + times(RIGHT, 4) + LINEFEED + "gamma" + RET);
        crtin(1);
        int n = 0;
        const uint8_t* v = textValue(&n);
        const std::string stored(reinterpret_cast<const char*>(v), size_t(n));
        EXPECT_EQ(stored, "alpha\r\nXbeta\r\ngamma");
        EXPECT_EQ(level().inplen, n);
        EXPECT_EQ(inputText(), stored);
        ASSERT_TRUE(textArrayField());
        // Splits the text at its line breaks and puts line k into element k; the breaks themselves
        // are not stored.
        textAssignArray(v, n);
        EXPECT_EQ(array.values(), (std::vector<std::string>{"alpha", "Xbeta", "gamma"}));
        // Fewer lines than elements empty the rest; a line longer than an element goes on in the
        // next one.
        const std::string shorter = "0123456789AB";
        textAssignArray(reinterpret_cast<const uint8_t*>(shorter.data()), int(shorter.size()));
        // Twelve characters without a break: ten fill the first element, "AB" goes on in the
        // second and the third is emptied.
        EXPECT_EQ(array.values(), (std::vector<std::string>{"0123456789", "AB", ""}));
    });
}

// The worst case for the layout: 400 bytes that consist of breaks alone, each one opening another
// line. 200 breaks make 201 lines, and BOTTOM shows the last three, so the first one shown is 201
// - 3 = 198. The capacity of 400 also takes the long form of Variable.
TEST_F(FieldEditors, ATextOfManyLineBreaksLaysOutInsideItsBuffers) {
    run([&](TerminalPipe&) {
        std::string value;
        for (int i = 0; i < 200; ++i) value += "\r\n";
        Variable var(400);
        var.set(value);
        Field field(var, 10, 3);
        textSelectVar();
        textLoad(0);
        EXPECT_EQ(boxLines().size(), 201u);
        EXPECT_EQ(stored(), value);
        textKey(FK_BOTTOM);
        EXPECT_EQ(threadContext().text.firstline, 198);
    });
}

// ---- choices ----------------------------------------------------------------------------------

// A radio group of the field: "&Yes" 1, "No" 2, "Maybe" 3, with the caption "Sure?".
class Choices {
public:
    // Puts the buttons into the control blocks and their texts into a literal table, then marks
    // the field as a radio group. The control blocks point into this object's members, so it must
    // stay in place and alive while the field is in use. The caller selects the field afterwards,
    // because radioGroup and objType are set here.
    Choices(FldSpec& fs) : blocks_(3 * kRadioBlockBytes, 0) {
        // Saved before anything is changed, for the destructor to put back.
        kept_ = controlBlocks();
        strTabCreate();
        const int32_t caption = strTabAddSz("Sure?");
        const char* texts[] = {"&Yes", "No", "Maybe"};
        ControlBlocks& m = controlBlocks();
        m.radio = blocks_.data();
        m.radioBytes = int32_t(blocks_.size());
        m.radioUsed = 3;
        for (int k = 0; k < 3; ++k) {
            RadioButtonCB* b = radioBlock(k);
            b->objectKind = 'X';
            b->value = int16_t(k + 1);
            b->label.kind = 'F';
            b->label.value = strTabAddSz(texts[k]);
        }
        group_.count = 3;
        // Buttons are counted from 0 here, while the field names its group from 1: radioGroup 1 is
        // groups[0].
        group_.firstButton = 0;
        group_.caption = caption;
        m.groups = &group_;
        m.groupCount = 1;
        // The table is detached before the builder is freed, so that the literals stay available
        // to the field display.
        fnSetLiteralTable(strTabDetach());
        strTabFree();
        fs.radioGroup = 1;
        fs.objType = 'r';
    }
    // Takes the pointers into this object's members out of the global control blocks before those
    // members are destroyed.
    ~Choices() {
        controlBlocks() = kept_;
        fnSetLiteralTable(nullptr);
    }

private:
    std::vector<unsigned char> blocks_;
    RadioGroup group_{};
    ControlBlocks kept_;
};

TEST_F(FieldEditors, ChoiceFieldsShowAndSelectTheirEntries) {
    run([&](TerminalPipe&) {
        Variable var(1);
        var.set("2");
        Field field(var, 1);
        Choices choices(field.spec.field(1));
        fldSelect(1);
        choiceShow();
        // The caption takes the field's own row and the entries the rows below it. The & in "&Yes"
        // is not displayed, and the X stands before the entry whose value the variable holds.
        EXPECT_EQ(screenRow(2, 7), " Sure? ");
        EXPECT_EQ(screenRow(3, 5), "  Yes");
        EXPECT_EQ(screenRow(4, 5), "X No ");
        EXPECT_EQ(screenRow(5, 7), "  Maybe");
        // With the second current, DOWN twice makes the first current; the select character takes
        // it.
        type(DOWN + DOWN + "!");
        EXPECT_EQ(choiceInput(), 0);
        EXPECT_EQ(inputText(), "1");
        EXPECT_EQ(screenRow(3, 1), "X");
        EXPECT_EQ(screenRow(4, 1), " ");
        // A value that matches no entry starts on entry 1; UP goes round to the last.
        var.set("9");
        type(UP + RET);
        EXPECT_EQ(choiceInput(), 0);
        EXPECT_EQ(inputText(), "3");
        // CANCEL and the skip character leave inptxt alone.
        memcpy(level().inptxt, "7", 1);
        level().inplen = 1;
        type(DOWN + CANCEL);
        EXPECT_EQ(choiceInput(), 1);
        // No entry is chosen on this path, and the "7" written beforehand is none of the entries'
        // values, so any store into inptxt would show.
        EXPECT_EQ(inputText(), "7");
        type(DOWN + "/");
        // The skip character leaves the text alone as CANCEL does, but it is answered with 0, so
        // the caller does not take it for a cancelled input.
        EXPECT_EQ(choiceInput(), 0);
        EXPECT_EQ(inputText(), "7");
    });
}

// The empty variable matches no entry, so the selection starts on the first and DOWN reaches the
// second, whose value is 25. The variable holds one character, which leaves "2" in inptxt.
TEST_F(FieldEditors, AChoiceValueIsCutToTheVariable) {
    run([&](TerminalPipe&) {
        Variable var(1);
        Field field(var, 1);
        Choices choices(field.spec.field(1));
        radioBlock(1)->value = 25;
        fldSelect(1);
        type(DOWN + "!");
        EXPECT_EQ(choiceInput(), 0);
        EXPECT_EQ(inputText(), "2");
    });
}

TEST_F(FieldEditors, TheFieldInputRunsTheSelectionOfAChoiceField) {
    run([&](TerminalPipe&) {
        Variable var(1);
        var.set("2");
        Field field(var, 1);
        Choices choices(field.spec.field(1));
        fldSelect(1);
        linkFieldReadSeams();
        struct Restore {
            ~Restore() { setFieldReadSeams(FieldReadSeams{}); }
        } restore;
        // Forgets the calls recorded so far, so the visit found below belongs to this input.
        fnClearSeamCalls();
        type(DOWN + "!");
        crtin(1);
        EXPECT_EQ(inputText(), "3");
        EXPECT_EQ(level().exitkey, 0);
        // Compares the whole byte that holds the cancel bit: after a normal choice it must be 0,
        // and after CANCEL exactly 0x01, with none of its neighbours set.
        EXPECT_EQ(level().bits[SB_CANCEL / 8], 0);
        const std::vector<std::string> calls = fnSeamCalls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                [](const std::string& c) { return c.rfind("guiFldVisit 1 ", 0) == 0; }))
            << "the field's visit is noted before the input";
        // CANCEL in the selection ends the field's input as CANCEL.
        type(CANCEL);
        crtin(1);
        EXPECT_EQ(level().exitkey, FK_CANCEL);
        EXPECT_EQ(level().bits[SB_CANCEL / 8], 0x01);
    });
}

}  // namespace
}  // namespace kalvo::test
