// Selection lists on the ANSI terminal in prepared sessions: rows added to the row buffer, the
// type-ahead search, the keys, and the picking with keys typed as terminal bytes through the
// byte channel, the rows read back from the base window.
#include "kernel/srck/function/selection_list.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

const std::string kEsc = "\x1b";
// UP and DOWN are the ANSI cursor sequences, ESC [ A and ESC [ B. They are built from kEsc, which
// has to stay defined above them, since globals of one source file are initialised in the order
// they stand.
const std::string UP = kEsc + "[A", DOWN = kEsc + "[B", RET = "\r";

// Queues a whole key sequence before the picking starts reading. The clear comes first, so that
// bytes an earlier case left unread are not taken for the start of this one.
void type(const std::string& bytes) {
    pushbackClear();
    pushCharString(bytes.data(), int(bytes.size()));
}

// Copies by the stored length and not up to a terminator, so a reply holding zero bytes, such as
// the double-byte key's, comes back whole.
std::string text(const ZMStr* s) { return std::string(strText(s), size_t(strLength(s))); }

// A text list of `names`, the key of each row its name in upper case.
void textList(SelList& l, const std::vector<std::string>& names, int depth = 10, char kind = 'H') {
    // Keys of 8 characters, row text of 12, and the first row's cell at column 10, row 3, which
    // windowRow and the screen checks rely on. A failed ASSERT here returns from this helper, not
    // from the calling test.
    ASSERT_EQ(selLSBuild(l, kind, SelKeyKind::kText, 8, 12, depth, 10, 3), 0);
    for (const std::string& n : names) {
        ZMStrBuffer<8> key;
        std::string upper = n;
        // The cast matters where char is signed: toupper is undefined for negative values other
        // than EOF.
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        // The key is cut to the 8 characters the list was built for, so "A name longer than the
        // row" gets the key "A NAME L".
        ZMStrAssignSz(key.get(), upper.substr(0, 8).c_str());
        // The full length is passed even when the name is longer than the row, which leaves the
        // cutting to selLSAddRow.
        ASSERT_EQ(selLSAddRow(l, key.get(), n.data(), int(n.size())), 1);
    }
}

// The number is padded to two digits, so up to row 99 the texts are six characters long and sort
// in row order: "Row 01", "Row 02", "Row 10".
std::vector<std::string> numbered(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("Row " + std::string(i < 10 ? "0" : "") + std::to_string(i));
    return out;
}

// The base window's row from column 10, `n` characters.
std::string windowRow(int row, int n) {
    const TextWindow* w = winBase();
    std::string s;
    // Cells lie row after row, charWidth elements apart, and the first element of the cell is
    // read. With 80 columns and a charWidth of 1, row 3, column 10 is element 3 * 80 + 10 = 250.
    for (int c = 10; c < 10 + n; ++c) s += char(w->chars[(row * w->columns + c) * w->charWidth]);
    return s;
}

// Runs a test body inside a terminal session with the function-key stacks emptied first. A body
// that leaves by a session exit or a jump skips its remaining expectations, so either ending fails
// the test and prints the session's trace.
class SelectionList : public ScreenTest {
protected:
    void run(const std::function<void()>& body) {
        const SessionEnd end = screen("", [&](TerminalPipe&) {
            functionKeys().stacks = KeyStacks{};
            body();
        });
        EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
        EXPECT_FALSE(end.jump.has_value()) << end.trace;
    }
};

TEST_F(SelectionList, RowsKeepTheirTextAndKeyInTheBuffer) {
    run([] {
        SelList l;
        textList(l, {"Adams", "A name longer than the row"});
        EXPECT_EQ(l.count, 2);
        EXPECT_EQ(l.rowlen % 8, 0);
        // Five letters and seven blanks fill the 12 bytes. The row is read by textlen, as its text
        // is blank-filled.
        EXPECT_EQ(std::string(selLSRow(l, 1), l.textlen), "Adams       ");
        EXPECT_EQ(std::string(selLSRow(l, 2), l.textlen), "A name longe") << "cut to the row";
        EXPECT_EQ(selLSRow(l, 0), nullptr) << "no title";
        EXPECT_EQ(selLSRow(l, 3), nullptr);
        EXPECT_EQ(selLSRow(l, -1), nullptr);
        // Many rows grow the buffer; every row stays as it was written.
        for (int i = 0; i < 500; ++i) {
            const std::string t = "R" + std::to_string(i);
            ZMStrBuffer<8> key;
            ZMStrAssignSz(key.get(), t.c_str());
            ASSERT_EQ(selLSAddRow(l, key.get(), t.data(), int(t.size())), 1);
        }
        EXPECT_EQ(std::string(selLSRow(l, 1), 5), "Adams");
        // The 2 names and the 500 rows of the loop make 502, so the last one, R499, is row 502.
        EXPECT_EQ(std::string(selLSRow(l, 502), 4), "R499");
        // 503 and not 502: the buffer holds room for row 0 even though this list has no title.
        EXPECT_GE(l.bufsize, int64_t(503) * l.rowlen);
        selLSFree(l);
    });
}

TEST_F(SelectionList, TheRowCountStopsAtItsSixteenBits) {
    run([] {
        SelList l;
        // One character of key and one of text keep the rows small, as 65,535 of them are built.
        ASSERT_EQ(selLSBuild(l, 'H', SelKeyKind::kText, 1, 1, 1, 0, 0), 0);
        ZMStrBuffer<1> key;
        for (int i = 0; i < 65535; ++i) ASSERT_EQ(selLSAddRow(l, key.get(), "x", 1), 1);
        // count is 16 bits wide, so one more row would wrap it to 0. The row has to be refused and
        // the count left as it is.
        EXPECT_EQ(selLSAddRow(l, key.get(), "y", 1), 0);
        EXPECT_EQ(l.count, 65535);
        selLSFree(l);
    });
}

TEST_F(SelectionList, TypedTextMovesToTheFirstRowNotBelowIt) {
    struct Case {
        std::string typed;
        int start, expected;
    };
    // The search begins at row 1 wherever the cursor stands: "Br" from row 4 goes back to Brown,
    // row 2. "Bz" passes Brown and stops at Clark, row 3. For the long text the 12 row bytes are
    // compared: "Davis" and a blank match, then the row's blank is below the "a" of "and", so no
    // row is found and the cursor stays on 3.
    const std::vector<Case> cases = {
        {"B", 1, 2}, {"Br", 4, 2}, {"Bz", 1, 3}, {"Clark", 1, 3}, {"Cl", 4, 3},
        {"Zz", 2, 2} /* none: stays */, {"A", 3, 1}, {"Davis and more than the row", 3, 3} /* compared over the row only: below */,
    };
    run([&] {
        SelList l;
        textList(l, {"Adams", "Brown", "Clark", "Davis"});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            l.cur = uint16_t(c.start);
            // The returned comparison result is ignored; the cases are judged by where the cursor
            // ends.
            selLSFind(l, c.typed.data(), int(c.typed.size()));
            EXPECT_EQ(l.cur, c.expected);
        }
        selLSFree(l);
    });
}

TEST_F(SelectionList, KeysMoveTheCursorAndTheWindow) {
    // rows, cur, top and key describe the list before the key; result is selLSKey's return code,
    // followed by the expected cursor and first visible row.
    struct Case {
        const char* what;
        char kind;
        int rows, cur, top, key;
        int result, curAfter, topAfter;
    };
    // The window shows 10 rows. The last page of 25 starts at 25 - 10 + 1 = 16; for 5 rows that
    // would be -4, so it is held at 1. Page down from row 20 would reach 30 and stops at 25, which
    // is already in view from top 16, hence result 1 and not 2. Down in a list shorter than its
    // window asks for a redraw although top stays 1.
    const std::vector<Case> cases = {
        {"last page of 25 with 10 visible", 'H', 25, 1, 1, 16, 2, 16, 16},
        {"last page of a short list is the first row", 'H', 5, 4, 1, 16, 2, 1, 1},
        {"first row", 'H', 25, 20, 16, 17, 2, 1, 1},
        {"down within the window", 'H', 25, 3, 1, 4, 1, 4, 1},
        {"down past the window scrolls one row", 'H', 25, 10, 1, 4, 2, 11, 2},
        {"down at the last row", 'H', 25, 25, 16, 4, 0, 25, 16},
        {"down in a window the list does not fill", 'H', 5, 2, 1, 4, 2, 3, 1},
        {"up at the first row", 'H', 25, 1, 1, 5, 0, 1, 1},
        {"up above the window", 'H', 25, 11, 11, 5, 2, 10, 10},
        {"page down", 'H', 25, 1, 1, 14, 2, 11, 11},
        {"page down stops at the last", 'H', 25, 20, 16, 14, 1, 25, 16},
        {"page up stops at the first", 'H', 25, 5, 1, 15, 1, 1, 1},
        {"key 7 of a combo is up", 'c', 25, 5, 1, 7, 1, 4, 1},
        {"key 7 of a list picks", 'l', 25, 5, 1, 7, 3, 5, 1},
        {"RET picks", 'H', 25, 5, 1, 0, 3, 5, 1},
        {"EOD picks", 'H', 25, 5, 1, 10, 3, 5, 1},
        {"CANCEL cancels", 'H', 25, 5, 1, 9, 4, 5, 1},
        {"another key does nothing", 'H', 25, 5, 1, 33, 0, 5, 1},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SelList l;
            textList(l, numbered(c.rows), 10, c.kind);
            // The state is set directly instead of by earlier keys, so a failing case points to
            // the one key it tests.
            l.cur = uint16_t(c.cur);
            l.top = uint16_t(c.top);
            functionKeys().stacks = KeyStacks{};
            EXPECT_EQ(selLSKey(l, c.key), c.result);
            EXPECT_EQ(l.cur, c.curAfter);
            EXPECT_EQ(l.top, c.topAfter);
            selLSFree(l);
        }
    });
}

TEST_F(SelectionList, PickingOnTheTerminal) {
    struct Case {
        const char* what;
        std::string keys;
        int result;
        std::string reply;
    };
    // The picking starts on row 1. "Da" moves to Davis, row 4, and UP from there gives CLARK. A
    // typed "c" cancels although a row begins with that letter. "Zz" is above the four rows, so
    // RET picks ADAMS, where the cursor was.
    const std::vector<Case> cases = {
        {"down down RET picks row 3", DOWN + DOWN + RET, 0, "CLARK"},
        {"the accept character picks", DOWN + "y", 0, "BROWN"},
        {"the cancel character cancels", DOWN + "c", -1, ""},
        {"typed text then RET", "Da" + RET, 0, "DAVIS"},
        {"typed text, up, accept", "Da" + UP + "Y", 0, "CLARK"},
        {"typed text that no row reaches stays", "Zz" + RET, 0, "ADAMS"},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SelList l;
            textList(l, {"Adams", "Brown", "Clark", "Davis"});
            ZMStrBuffer<20> reply;
            // The old content shows that a cancelled picking empties the reply and does not merely
            // leave it alone.
            ZMStrAssignSz(reply.get(), "old");
            type(c.keys);
            EXPECT_EQ(crtinSLS(l, reply.get()), c.result);
            EXPECT_EQ(text(reply.get()), c.reply);
            selLSFree(l);
        }
        // The rows in view are on the screen at the list's origin.
        SelList l;
        textList(l, numbered(25), 10);
        ZMStrBuffer<20> reply;
        type(kEsc + "[6~" + RET);  // a key the list does not know, then RET
        EXPECT_EQ(crtinSLS(l, reply.get()), 0);
        EXPECT_EQ(windowRow(3, 6), "Row 01");
        // Ten visible rows from screen row 3 end at 3 + 10 - 1 = 12, so screen row 13 must stay
        // blank although the list has 25 rows.
        EXPECT_EQ(windowRow(12, 6), "Row 10");
        EXPECT_EQ(windowRow(13, 6), "      ");
        selLSFree(l);
    });
}

TEST_F(SelectionList, NoRowsGiveMinusOneAndAnEmptyReply) {
    run([] {
        SelList l;
        // No rows are added and no keys are queued: the call has to return without a key to end
        // it.
        textList(l, {});
        ZMStrBuffer<20> reply;
        ZMStrAssignSz(reply.get(), "old");
        EXPECT_EQ(crtinSLS(l, reply.get()), -1);
        EXPECT_EQ(text(reply.get()), "");
        selLSFree(l);
    });
}

TEST_F(SelectionList, NumberAndDoubleByteKeysAreReturnedAsText) {
    run([] {
        SelList n;
        // The capacity is 0 because it counts characters of text and double-byte keys; a number
        // key has a fixed size.
        ASSERT_EQ(selLSBuild(n, 'H', SelKeyKind::kNumber, 0, 10, 5, 10, 3), 0);
        ZMNumBuffer<9> value;
        // The values are out of numeric order on purpose of the trace: rows keep the order they
        // are added in, so one DOWN reaches -42.
        for (int v : {7, -42, 1250}) {
            itoN(v, value.get());
            const std::string t = std::to_string(v);
            ASSERT_EQ(selLSAddRow(n, value.get(), t.data(), int(t.size())), 1);
        }
        ZMStrBuffer<20> reply;
        type(DOWN + RET);
        EXPECT_EQ(crtinSLS(n, reply.get()), 0);
        EXPECT_EQ(text(reply.get()), "-42");
        type(DOWN + DOWN + RET);
        EXPECT_EQ(crtinSLS(n, reply.get()), 0) << "the cursor stays where it was";
        EXPECT_EQ(text(reply.get()), "1250");
        selLSFree(n);

        SelList w;
        ASSERT_EQ(selLSBuild(w, 'H', SelKeyKind::kWide, 4, 10, 5, 10, 3), 0);
        // Two header bytes and room for four units of two bytes each. The first byte, 4, matches
        // the key capacity given to selLSBuild; the length starts at 0 and is set to 2 once both
        // units are in.
        unsigned char wide[2 + 2 * 4] = {4, 0};
        ZMWStr* s = reinterpret_cast<ZMWStr*>(wide);
        wstrSetUnit(s, 0, 'O');
        wstrSetUnit(s, 1, 'K');
        wstrSetLength(s, 2);
        ASSERT_EQ(selLSAddRow(w, s, "ok", 2), 1);
        type(RET);
        EXPECT_EQ(crtinSLS(w, reply.get()), 0);
        // The length 4 is spelled out because the text starts with a zero byte, where a plain C
        // string would end. The high byte of a unit comes first.
        EXPECT_EQ(text(reply.get()), std::string("\0O\0K", 4)) << "the code units' bytes";
        selLSFree(w);
    });
}

TEST_F(SelectionList, TheLsExitShowsTheListOfItsLevelAndTheKeyBecomesTheInput) {
    run([] {
        fnl& f = threadContext().pGS->fnl;
        void* const keptLsl = f.lsl;
        LSL lsl{};
        // The level lives on this lambda's stack, so the session's own pointer has to be put back
        // before the lambda returns.
        f.lsl = &lsl;
        auto input = [&f] { return std::string(reinterpret_cast<const char*>(f.inptxt), f.inplen); };
        // No list built: nothing happens.
        f.inplen = 1;
        f.inptxt[0] = 'x';
        dispSelLS();
        EXPECT_EQ(input(), "x");
        // A list: picked, its key the input, the list freed with its rows.
        auto* list = new SelList;
        textList(*list, {"Adams", "Brown", "Clark"});
        lsl.selarea = list;
        type(DOWN + RET);
        dispSelLS();
        EXPECT_EQ(input(), "BROWN");
        EXPECT_EQ(lsl.selarea, nullptr);
        EXPECT_EQ(selLSState().area, nullptr);
        // Cancelled: an empty input.
        list = new SelList;
        textList(*list, {"Adams", "Brown"});
        lsl.selarea = list;
        type("C");
        dispSelLS();
        EXPECT_EQ(input(), "");
        // A list of kind "l" is kept with its rows for its field, in the list table.
        list = new SelList;
        textList(*list, {"Adams"}, 10, 'l');
        lsl.selarea = list;
        // The field number is the entry under which a kind "l" list is kept, so it has to be set
        // before dispSelLS runs.
        selLSState().field = 7;
        f.inplen = 0;
        dispSelLS();
        EXPECT_EQ(lsl.selarea, nullptr);
        // The same pointer is expected: the table takes over the list object itself, which is why
        // it can still be read here.
        ASSERT_EQ(selLSList(7), list);
        EXPECT_EQ(list->count, 1);
        EXPECT_EQ(selLSList(6), nullptr);
        f.lsl = keptLsl;
    });
}

TEST_F(SelectionList, DownDownReturnInTheListWindowPicksRowThree) {
    // Calls screen directly instead of run, since the test needs the pipe to see what was sent to
    // the terminal.
    const SessionEnd end = screen("", [&](TerminalPipe& pipe) {
        functionKeys().stacks = KeyStacks{};
        fnl& f = threadContext().pGS->fnl;
        void* const keptLsl = f.lsl;
        void* const keptSpec = f.lsspec;
        ScreenSpec spec(1, 1);
        LSL lsl{};
        f.lsl = &lsl;
        f.lsspec = &spec.ls(1);
        // The list window as the LS's list sets it below its list field.
        Lscb& cb = spec.ls(1);
        cb.window = 1;
        cb.wsx = 10;
        cb.wsy = 5;
        cb.wex = 24;
        cb.wey = 10;
        auto* list = new SelList;
        ASSERT_EQ(selLSBuild(*list, 'H', SelKeyKind::kText, 8, 12, 5, 0, 0), 0);
        for (const std::string& n : numbered(7)) {
            ZMStrBuffer<8> key;
            // substr(4) takes the digits, so "Row 03" gets the key "K03".
            ZMStrAssignSz(key.get(), ("K" + n.substr(4)).c_str());
            ASSERT_EQ(selLSAddRow(*list, key.get(), n.data(), int(n.size())), 1);
        }
        lsl.selarea = list;
        TextWindow* const base = winCurrent();
        type(DOWN + DOWN + RET);
        dispSelLS();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.inptxt), f.inplen), "K03");
        EXPECT_EQ(winCurrent(), base) << "the list window is closed again";
        EXPECT_EQ(lsl.window.winopen, 0);
        const std::string shown = pipe.take();
        EXPECT_NE(shown.find("Row 05"), std::string::npos) << "the rows in view were sent";
        // Two DOWNs from row 1 end on row 3, inside the five visible rows, so nothing scrolls and
        // row 6 is not drawn.
        EXPECT_EQ(shown.find("Row 06"), std::string::npos) << "five rows in view";
        f.lsl = keptLsl;
        f.lsspec = keptSpec;
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

thread_local std::vector<std::pair<int, std::string>>* tErrors = nullptr;
// Stands in for the system error handler and notes the number with its first argument. A missing
// or null argument is recorded as an empty text, as a string cannot be built from null.
void recordError(int number, const char* const* args, int count) {
    if (tErrors) tErrors->emplace_back(number, count > 0 && args[0] ? args[0] : "");
}

TEST_F(SelectionList, AListWithoutItsDataIsError225WithItsName) {
    run([] {
        std::vector<std::pair<int, std::string>> errors;
        tErrors = &errors;
        const BaseNeighbours saved = baseNeighbours();
        BaseNeighbours t = saved;
        // The other entries keep their saved values. The saved table and the null tErrors are
        // restored before the checks, so no later error writes to the local vector.
        t.sysError = recordError;
        setBaseNeighbours(t);
        selLSNoData("CUSTLIST");
        setBaseNeighbours(saved);
        tErrors = nullptr;
        EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{{225, "CUSTLIST"}}));
    });
}

}  // namespace
}  // namespace kalvo::test
