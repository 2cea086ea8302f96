// A GUI client's field values: GH_FLD_DATA by field type (whole arrays joined, combo values
// converted, list bounds), the visit marks, the screen-buffer check and its messages, the
// attribute reset, and the multi-line and array input read from a real connection.
#include "kernel/srck/gui/field_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_screen_fixture.h"
#include "kernel/srck/gui/gui_test_util.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/guiclient.h"

namespace {

using kalvo::test::GuiScreen;
using namespace zmlayout;

// Checks the calls that send, read and mark a GUI client's field values by running them on small
// screens built for each test and comparing the sent bytes, the buffer entries and the session
// trace. A test body runs inside a session that gui() starts, or typed() where the input has to
// arrive over a real socket. The fixture points the field links at buffers in this file, so a body
// fills those buffers first, then makes the call, then looks at the result. Trace text can be
// checked only after the session has ended, because the session's end result carries it.
constexpr int kArrayWord = 600;  // the array's place in the data area, in 16-bit words

// A data area holding one array of short strings of `capacity` at kArrayWord, the running level's
// while it lives.
class ArrayArea {
public:
    // Needs a running level, since it swaps that level's data pointer for its own zeroed storage.
    // The array must fit behind byte 1200 of the 4096, and no value may be longer than the
    // capacity.
    ArrayArea(const std::vector<std::string>& values, int capacity) : data_(4096, 0) {
        fnl& f = *currentFnl();
        kept_ = f.datap;
        f.datap = data_.data();
        // An element is 4 bytes plus the text, rounded up to whole 16-bit words: capacity 4 gives
        // (4 + 4 + 1) / 2 = 4 words, capacity 5 gives 5.
        words_ = (4 + capacity + 1) / 2;
        // The array is described by words in front of its first element: the element size in words
        // 6 bytes before it, the element count 4 bytes before it. GetArrayInformation reports
        // these two numbers.
        putUint16(first() - 6, uint16_t(words_));
        putUint16(first() - 4, uint16_t(values.size()));
        for (size_t k = 0; k < values.size(); ++k) {
            ZMStr* s = strInitShort(element(int(k)), capacity);
            // The copy is not bounded by the capacity, so a longer value would run into the next
            // element.
            memcpy(strText(s), values[k].data(), values[k].size());
            strSetLength(s, int(values[k].size()));
        }
    }
    // The level gets its own data pointer back before the storage is freed; without this it would
    // keep pointing into the dead vector.
    ~ArrayArea() { currentFnl()->datap = kept_; }
    ArrayArea(const ArrayArea&) = delete;
    ArrayArea& operator=(const ArrayArea&) = delete;
    unsigned char* first() { return reinterpret_cast<unsigned char*>(data_.data()) + 2 * kArrayWord; }
    unsigned char* element(int k) { return first() + 2 * size_t(words_) * size_t(k); }
    std::string text(int k) {
        const ZMStr* s = reinterpret_cast<const ZMStr*>(element(k));
        return std::string(strText(s), size_t(strLength(s)));
    }
    // Makes the field refer to the array as a whole: the first word carries the array's place, the
    // second is the bare reference flag with no element chosen.
    static void bind(FldSpec& fs) {
        fs.pos[0] = kLgcRef | kArrayWord;
        fs.pos[1] = kLgcRef;
    }

private:
    std::vector<char> data_;
    char* kept_ = nullptr;
    int words_ = 0;
};

// The display buffer and the variable the links hand out.
thread_local unsigned char tDisplay[256];
// One copy per thread: a body has to fill it on the thread that makes the field call, because the
// link functions look it up on the thread that calls them.
thread_local unsigned char tVariable[256];
std::vector<std::string> tErrors;  // the session thread's errors, read by the test
thread_local EcbData* tCombo = nullptr;

// Builds a short string in place. The memory at `at` must hold the string's header as well as
// `capacity` bytes, and the text must not exceed the capacity.
void setText(unsigned char* at, int capacity, const std::string& text) {
    ZMStr* s = strInitShort(at, capacity);
    memcpy(strText(s), text.data(), text.size());
    strSetLength(s, int(text.size()));
}

// The payload of the first frame of `wire` (after the length and hint number) and its hint.
std::pair<int, std::string> firstFrame(const std::string& wire) {
    if (wire.size() < 6) return {0, {}};
    // The length is big-endian in bytes 3 and 4 and counts the six leading bytes too, so the
    // payload is length - 6 bytes. A value "AB" has an 8-byte payload and a frame length of 14.
    const size_t length = (uint8_t(wire[3]) << 8) | uint8_t(wire[4]);
    return {uint8_t(wire[5]), wire.substr(6, length - 6)};
}
// The expected payload: field, row and text length as big-endian 16-bit numbers, then the text
// without a terminator. Field 1, row 0, "First" gives 00 01 00 00 00 05 and the five letters.
std::string fieldData(int field, int row, const std::string& text) {
    std::string p;
    for (int v : {field, row, int(text.size())}) {
        p += char(v >> 8);
        p += char(v & 0xFF);
    }
    return p + text;
}

class FieldData : public kalvo::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        GuiFieldLinks& l = guiFieldLinks();
        l.displayBuffer = [] { return reinterpret_cast<const ZMStr*>(tDisplay); };
        l.value = [](uint16_t* header) {
            *header = 0;
            return tVariable;
        };
        // Number and text are joined by a blank, so error 225 for field COLOUR is recorded as "225
        // COLOUR".
        l.error = [](int number, const std::string& text) { tErrors.push_back(std::to_string(number) + " " + text); };
        l.comboStore = [](int) { return tCombo; };
    }
    void TearDown() override {
        guiFieldLinks() = GuiFieldLinks{};
        guiFieldStandins() = GuiFieldStandins{};
        GuiTest::TearDown();
    }
};

// With capacity 4, a ' ' field pads each element to its full width and drops the trailing blanks:
// "AB", "", "C" gives "AB", 2 + 4 blanks, "C". An 'l' field puts a tab after each element and
// stops at the first empty one, so the "C" behind the gap is not sent.
TEST_F(FieldData, WholeArraysAreJoined) {
    struct Case {
        char type;
        std::vector<std::string> values;
        std::string sent;
    } const cases[] = {
        {' ', {"AB", "", "C"}, std::string("AB") + std::string(6, ' ') + "C"},
        {'l', {"A", "B", "", "C"}, "A\tB\t"},
        {' ', {"", "", ""}, ""},
        {'l', {"ABCD", "x"}, "ABCD\tx\t"},
    };
    for (const Case& c : cases) {
        gui(77, [&](std::string& out) {
            GuiScreen screen(2);
            ArrayArea area(c.values, 4);
            ArrayArea::bind(screen.field(2));
            screen.field(2).objType = uint8_t(c.type);
            // The display buffer holds a different text to show that a field bound to a whole
            // array is sent from the array instead.
            setText(tDisplay, 10, "ignored");
            EXPECT_EQ(guifield::guiFldData(2, 1, 3), 1);
            EXPECT_EQ(firstFrame(out), std::make_pair(int(GH_FLD_DATA), fieldData(2, 3, c.sent))) << c.type;
            const kalvo::test::GuiFrame frame{GH_FLD_DATA, firstFrame(out).second};
            EXPECT_EQ(kalvo::test::GuiClient::describe(frame),
                      "52 FLD_DATA: field 2, row 3, '" + kalvo::test::GuiClient::escape(c.sent) + "'");
            // The field sent must not stay behind as the level's current field.
            EXPECT_EQ(currentFnl()->curfld, 0);
        });
    }
}

// The result and the sending agree in each row but that of type 'p', which counts as shown
// although nothing goes out. Some types depend on the client's revision: 'r' is refused at 15 and
// sent at 16, 'x' is refused at 66 and sent at 67. Type 'Q' also needs a nonzero levelB.
TEST_F(FieldData, TheSendDecisionByType) {
    struct Case {
        char type;
        int height, revision, levelB;
        bool haveData;
        int result;
        bool sent;
    } const cases[] = {
        {' ', 1, 77, 5, true, 1, true},  {'e', 3, 77, 5, true, 1, true},  {'Q', 1, 77, 5, true, 1, true},
        {'Q', 1, 77, 0, true, 0, false}, {'r', 1, 16, 5, true, 1, true},  {'r', 1, 15, 5, true, 0, false},
        {'c', 1, 15, 5, true, 0, false}, {'x', 1, 66, 5, true, 0, false}, {'x', 1, 67, 5, true, 1, true},
        {'p', 1, 77, 5, true, 1, false}, {'~', 1, 77, 5, false, 0, false}, {'Z', 1, 77, 5, true, 0, false},
    };
    for (const Case& c : cases) {
        gui(c.revision, [&](std::string& out) {
            GuiScreen screen(1);
            guiState().levelB = c.levelB;
            screen.field(1).objType = uint8_t(c.type);
            screen.field(1).height = uint8_t(c.height);
            // The value 1 lies within the default list bounds, 1 to 0x7fffffff, so the 'Q' rows do
            // not run into the range error.
            setText(tDisplay, 10, "1");
            setText(tVariable, 10, "1");
            EXPECT_EQ(guifield::guiFldData(1, c.haveData, 0), c.result) << c.type << " " << c.revision;
            EXPECT_EQ(!out.empty(), c.sent) << c.type << " " << c.revision;
        });
    }
}

TEST_F(FieldData, WithoutHintOutputNothingIsSent) {
    const kalvo::test::SessionEnd end = gui(77, [&](std::string& out) {
        GuiScreen screen(1);
        setText(tDisplay, 10, "V");
        guiState().hintOutput = false;
        EXPECT_EQ(guifield::guiFldData(1, 1, 0), 0);
        // Type 'p' gives 1 without sending when output is on, but the output switch comes first
        // and turns that into 0 as well.
        screen.field(1).objType = 'p';
        EXPECT_EQ(guifield::guiFldData(1, 1, 0), 0);
        // The screen has one field, so number 2 is refused for its number, with a trace line of
        // its own.
        EXPECT_EQ(guifield::guiFldData(2, 1, 0), 0);
        guiState().hintOutput = true;
        EXPECT_EQ(out, "");
    });
    EXPECT_NE(end.trace.find("guiFldData: (1, 1) -- returning FALSE due to GUI_WCRT\n"), std::string::npos);
    EXPECT_NE(end.trace.find("guiFldData: fldno 2 invalid <<<<<<<<<<<<<<<<<<<<<<<<<<\n"), std::string::npos);
}

// Both bounds belong to the range: with 1 to 3 the index 2 passes, while 0 and 4 raise the error
// with the field's text as its argument.
TEST_F(FieldData, AListIndexOutsideItsBoundsRaises225) {
    for (const auto& [value, raised] : std::vector<std::pair<std::string, bool>>{{"2", false}, {"0", true}, {"4", true}}) {
        // The list outlives a session, so errors of the previous value would otherwise count for
        // this one.
        tErrors.clear();
        gui(77, [&](std::string&) {
            GuiScreen screen(1);
            screen.field(1).objType = 'Q';
            memcpy(screen.field(1).text, "COLOUR", 6);
            guiFieldStandins().lowBound = 1;
            guiFieldStandins().highBound = 3;
            setText(tDisplay, 10, value);
            guifield::guiFldData(1, 1, 0);
        });
        EXPECT_EQ(tErrors, raised ? std::vector<std::string>{"225 COLOUR"} : std::vector<std::string>{}) << value;
    }
}

// The stored pair turns the key "K1" into "First". The first send also uses the store up, leaving
// its count at 0, so the second send finds no pair and puts the key itself on the wire.
TEST_F(FieldData, AComboKeyGoesOutAsItsDisplayText) {
    const kalvo::test::SessionEnd end = gui(77, [&](std::string& out) {
        GuiScreen screen(1);
        screen.field(1).objType = 'c';
        screen.field(1).calledLs = 2;
        guiFieldStandins().propertyFlag4 = 1;
        tCombo = ecbDataNew();
        ecbDataStoreText(tCombo, false, "K1", 2);
        // The flag tells the two halves of an entry apart: false stores the key, true the display
        // text that belongs to it.
        ecbDataStoreText(tCombo, true, "First", 5);
        ecbDataClose(tCombo);
        setText(tDisplay, 10, "K1");
        EXPECT_EQ(guifield::guiFldData(1, 1, 0), 1);
        EXPECT_EQ(firstFrame(out).second, fieldData(1, 0, "First"));
        EXPECT_EQ(tCombo->count, 0);
        out.clear();
        EXPECT_EQ(guifield::guiFldData(1, 1, 0), 1);
        EXPECT_EQ(firstFrame(out).second, fieldData(1, 0, "K1"));
        ecbDataDelete(tCombo);
        tCombo = nullptr;
    });
    EXPECT_NE(end.trace.find("ecbDataStore: Unexpected storage error.\n"), std::string::npos);
}

// An entry keeps the counter's value at its latest visit, not a number of visits. Visiting fields
// 2, 3, 2 leaves the counter at 3, entry 2 at 3 and entry 3 at 2. The wanted attribute is likewise
// the last one given, here 6 after 5.
TEST_F(FieldData, VisitsCountAndMarkTheirOccurrence) {
    gui(77, [&](std::string&) {
        GuiScreen screen(3);
        screen.field(2).flags[5] = 0x10;  // no carriage return
        screen.field(3).flags[0] = 0x10;  // no change
        EXPECT_EQ(guifield::guiFldVisit(2, 5, 0), 0);
        EXPECT_EQ(guifield::guiFldVisit(3, 255, 0), 0);
        EXPECT_EQ(guifield::guiFldVisit(2, 6, 0), 0);
        EXPECT_EQ(guifield::guiFldVisit(0, 0, 0), 3);
        EXPECT_EQ(screen.entry(2).visit, 3);
        EXPECT_EQ(screen.entry(2).attrWant, 6);
        EXPECT_EQ(screen.entry(2).attr, kBufVisitNoCR);
        EXPECT_EQ(screen.entry(3).visit, 2);
        // The visit passed 255, so the entry keeps the 0 it had.
        EXPECT_EQ(screen.entry(3).attrWant, 0);
        EXPECT_EQ(screen.entry(3).attr, kBufVisitNoChange);
        EXPECT_EQ(screen.entry(1).visit, 0);
        EXPECT_EQ(guiState().visitLow, 2);
        EXPECT_EQ(guiState().visitHigh, 3);
        EXPECT_EQ(guifield::guiFldVisit(-1, 0, 0), 0);
        EXPECT_EQ(guifield::guiFldVisit(0, 0, 0), 0);
        // An empty range: the low end lies above the high end, so the next visited field can lower
        // the one and raise the other.
        EXPECT_EQ(guiState().visitLow, 5000);
        EXPECT_EQ(guiState().visitHigh, -1);
        // While the screen is updated without being shown, visits are ignored.
        guiState().lsUpdate = true;
        EXPECT_EQ(guifield::guiFldVisit(1, 5, 0), 0);
        guiState().lsUpdate = false;
        EXPECT_EQ(guifield::guiFldVisit(0, 0, 0), 0);
    });
}

// The line within the page is pagrec - spseq, here 12 - 10 = 2, so field 2 is marked at its entry
// 2. Field 1 has a single occurrence and is marked at entry 0 whatever the current line.
TEST_F(FieldData, APagingFieldIsVisitedAtItsCurrentLine) {
    gui(77, [&](std::string&) {
        GuiScreen screen(2, {1, 4});
        screen.pages();
        screen.level().spseq = 10;
        screen.level().pagrec = 12;
        guiFieldLinks().pageOccurrences = [] { return 4; };
        guifield::guiFldVisit(2, 255, 0);
        guifield::guiFldVisit(1, 255, 0);
        EXPECT_EQ(screen.entry(2, 2).visit, 1);
        EXPECT_EQ(screen.entry(2, 0).visit, 0);
        EXPECT_EQ(screen.entry(1, 0).visit, 2);
    });
}

// Each case damages one thing on a fresh three-field screen, so the message traced belongs to that
// damage alone. The check and the visit run on the same damaged buffer.
TEST_F(FieldData, EachBrokenBufferGivesItsMessage) {
    struct Case {
        std::function<void(GuiScreen&)> breakIt;
        int fld, occur;
        std::string message;
        bool visitSkips = true;  // the visit (at occurrence 0) skips the field too
    };
    const std::vector<Case> cases = {
        {[](GuiScreen&) { threadContext().buflda = nullptr; }, 1, 0, "L: check_crtbuf: fldno 1, null lslp / lda"},
        {[](GuiScreen& s) { s.header().nflds = 1000; }, 1, 0, "L: corrupt buflda header; buflda"},
        {[](GuiScreen& s) { s.header().nbufldb = 5001; }, 1, 0, "occurs (# ldb) 5001"},
        {[](GuiScreen&) {}, 4, 0, "L: fldno 4 invalid (1:3 expected; buflda"},
        {[](GuiScreen& s) { s.buflda()[1].occurs = 0; }, 2, 0, "L: fldno 2 invalid (1:3 expected"},
        {[](GuiScreen& s) { s.buflda()[1].disp = 2; }, 2, 0, "L: invalid buflda[2-1].disp 2\n"},
        {[](GuiScreen& s) { s.buflda()[2].disp = 12 + 3 * 12; }, 3, 0, "L: invalid buflda[3-1].disp 48\n"},
        {[](GuiScreen& s) { s.buflda()[0].occurs = 2; }, 1, 0, "L: mismatch between buflda & ls structures:\n"},
        {[](GuiScreen&) {}, 1, 1, "L: invalid curr_occur (fnl.fnbfrlne) 1 (0:0 expected)\n", false},
        {[](GuiScreen&) {}, 1, -1, "L: invalid curr_occur (fnl.fnbfrlne) -1 (0:0 expected)\n", false},
        {[](GuiScreen& s) {
             // The level has to page here: on a level that does not, an occurrence count other
             // than 1 is already reported as a mismatch, and the address test would not be
             // reached.
             s.pages();
             s.buflda()[2].occurs = 3;  // two of its entries lie past the block
         },
         3, 2, "L: invalid bufldb address", false},
    };
    for (const Case& c : cases) {
        const kalvo::test::SessionEnd end = gui(77, [&](std::string&) {
            GuiScreen screen(3);
            c.breakIt(screen);
            EXPECT_EQ(check_crtbuf(threadContext().buflda, &screen.ls(), &screen.level(), c.fld, c.occur, "L: ", 8), 0)
                << c.message;
            // The visit skips the field.
            guifield::guiFldVisit(c.fld, 255, 0);
            // The visit counter shows whether the visit took place. A bad occurrence number was
            // passed to the check only, and the visit works out its own, so those cases still
            // count 1.
            EXPECT_EQ(guifield::guiFldVisit(0, 0, 0), c.visitSkips ? 0 : 1) << c.message;
        });
        EXPECT_NE(end.trace.find(c.message), std::string::npos) << c.message;
    }
    gui(77, [&](std::string&) {
        GuiScreen screen(3);
        EXPECT_EQ(check_crtbuf(threadContext().buflda, &screen.ls(), &screen.level(), 3, 0, "L: "), 1);
        // The same intact screen fails as soon as the level state is null.
        EXPECT_EQ(check_crtbuf(threadContext().buflda, &screen.ls(), nullptr, 3, 0, "L: "), 0);
    });
}

// Field 3 is given no entries, so the reset clears fields 1 and 2 and ends there. Field 4 is
// intact but keeps its 7, because the walk does not go on past a broken field.
TEST_F(FieldData, TheAttributeResetStopsAtTheFirstBrokenField) {
    gui(77, [&](std::string&) {
        GuiScreen screen(4);
        for (int n = 1; n <= 4; ++n) screen.entry(n).attrSent = 7;
        screen.buflda()[2].occurs = 0;
        guiAttrReset();
        EXPECT_EQ(screen.entry(1).attrSent, 0);
        EXPECT_EQ(screen.entry(2).attrSent, 0);
        screen.buflda()[2].occurs = 1;
        EXPECT_EQ(screen.entry(3).attrSent, 7);
        EXPECT_EQ(screen.entry(4).attrSent, 7);
    });
}

TEST_F(FieldData, AnArrayDescriptionAndAPlainVariable) {
    const kalvo::test::SessionEnd end = gui(77, [&](std::string&) {
        ArrayArea area({"a", "b", "c"}, 4);
        unsigned char* first = nullptr;
        int count = 0, size = 0, start = 0;
        GetArrayInformation(kLgcRef | kArrayWord, kLgcRef, &first, &count, &size, &start);
        EXPECT_EQ(first, area.first());
        EXPECT_EQ(count, 3);
        // The size is in 16-bit words, header included: capacity 4 takes 4 words, that is 8 bytes.
        EXPECT_EQ(size, 4);
        EXPECT_EQ(start, 1);
        // The reference lacks the flag that marks an array reference, so it is treated as a single
        // variable. Size 0 tells it apart from a real array of one element.
        GetArrayInformation(0x2a, kLgcRef, &first, &count, &size, &start);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(start, 1);
    });
    EXPECT_NE(end.trace.find("GetArrayInformation: disp 2a is not an array\n"), std::string::npos);
}

TEST_F(FieldData, AnObjectsColumnHeaderFromItsVariable) {
    gui(77, [&](std::string&) {
        PRP_CB block{};
        // Starts at -1 so that the 0 checked below must have been written by the call.
        int length = -1;
        EXPECT_EQ(guiObjColumnHeader(&length, nullptr), nullptr);
        EXPECT_EQ(length, 0);
        block.columnHeader.kind = 'N';
        EXPECT_EQ(guiObjColumnHeader(&length, &block), nullptr);
        setText(tVariable, 20, "Name");
        // Hands out the same variable for any reference, so the 12 set below only has to be passed
        // on.
        guiFieldLinks().variable = [](uint32_t) { return tVariable; };
        block.columnHeader.kind = 'V';
        block.columnHeader.value = 12;
        const char* text = guiObjColumnHeader(&length, &block);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, size_t(length)), "Name");
        // A bound variable with an empty text counts as no header: the result is null, not an
        // empty string.
        setText(tVariable, 20, "");
        EXPECT_EQ(guiObjColumnHeader(&length, &block), nullptr);
    });
}

// Field input read from a client on a real connection that sends `typed`.
class FieldInput : public FieldData {
protected:
    // Runs `body` in a session whose client sends `bytes` in one go, so a body can make several
    // reads, each taking up where the last one stopped. The listener is opened before the client
    // thread starts, so the client has a port to connect to.
    kalvo::test::SessionEnd typed(const std::string& bytes, const std::function<void()>& body) {
        return runSession("kalvo.virtualMachine.trace.level.gui=10\n", [&] {
            sockInit();
            int port = 0;
            ASSERT_GE(sockListen(nullptr, nullptr, &port), 0);
            std::atomic<bool> done{false};
            std::thread client([&] {
                kalvo::test::GuiClient c(port);
                c.sendRaw(bytes);
                while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                c.close();
            });
            threadContext().clientSocket = sockOpen(nullptr, port, 1);
            const bool open = threadContext().clientSocket != -1 && initializeSocket(threadContext().clientSocket);
            if (open) {
                threadContext().pGS->terminal.socketSession = true;
                kalvo::test::startGuiForTest();
                body();
                guiStateEnd();
                guiResetState();
            }
            // Has to come before the join: the client holds its connection open until it sees this
            // flag, and the join would wait for ever without it.
            done = true;
            CloseClient();
            client.join();
            // Checked only after the join, because a failed assertion returns at once, and
            // destroying a thread that is still joinable ends the whole program.
            ASSERT_TRUE(open);
        });
    }
    // Two bytes in front of the text plus the 250 the tests pass as the buffer length. The byte
    // just before the text, input_[1], receives the copied length.
    unsigned char input_[252] = {};
    unsigned char* dst() { return input_ + 2; }
    std::string dstText() { return std::string(reinterpret_cast<char*>(dst()), input_[1]); }
};

// Eight characters are typed into a field of length 5: "abcde" is kept, and "fgh" is dropped up to
// the carriage return instead of being left for the next read. Both the caller's buffer and the
// field's variable receive the cut value.
TEST_F(FieldInput, AMultiLineValueIsCutAtTheFieldLength) {
    typed("abcdefgh\rxy\x06", [&] {
        GuiScreen screen(1);
        screen.field(1).objType = 'e';
        screen.field(1).height = 3;
        screen.field(1).value1 = 5;
        setText(tVariable, 20, "old");
        currentFnl()->curfld = 1;
        currentFnl()->fldspec = &screen.field(1);
        int length = -9;
        EXPECT_EQ(guifield::guiFldInput(250, dst(), &length), 1);
        EXPECT_EQ(length, 5);
        EXPECT_EQ(dstText(), "abcde");
        EXPECT_EQ(std::string(strText(reinterpret_cast<ZMStr*>(tVariable)), 5), "abcde");
        // A function key ends the next value: its length complemented, the key behind the text.
        EXPECT_EQ(guifield::guiFldInput(250, dst(), &length), 1);
        EXPECT_EQ(length, ~2);
        EXPECT_EQ(dstText(), "xy");
        EXPECT_EQ(dst()[2], 0x06);
        // The variable's length shrinks from 5 to 2, so nothing of the longer value before it
        // remains part of the text.
        EXPECT_EQ(strLength(reinterpret_cast<ZMStr*>(tVariable)), 2);
    });
}

// The field would take 10 characters but the buffer only 3, so "abc" fills it and leaves no byte
// for the key behind it. The key then takes the place of the "c" in the last byte, while the
// length still reports 3, complemented to -4.
TEST_F(FieldInput, AKeyAfterAFullCopyStaysInsideTheBuffer) {
    typed("abcd\x06", [&] {
        GuiScreen screen(1);
        screen.field(1).objType = 'e';
        screen.field(1).height = 2;
        screen.field(1).value1 = 10;
        setText(tVariable, 20, "");
        currentFnl()->fldspec = &screen.field(1);
        unsigned char guarded[8] = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
        int length = 0;
        EXPECT_EQ(guifield::guiFldInput(3, guarded + 2, &length), 1);
        EXPECT_EQ(length, ~3);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(guarded + 2), 2), "ab");
        EXPECT_EQ(guarded[4], 0x06);
        // The first byte past the three given must be untouched.
        EXPECT_EQ(guarded[5], 0);
    });
}

// The typed line is cut into pieces of the element capacity: "ab  " and "cd" for capacity 4.
// Trailing blanks are removed, elements the input does not reach are emptied, and the caller
// receives the first element as the value.
TEST_F(FieldInput, ArrayInputStripsBlanksAndEmptiesTheRest) {
    const kalvo::test::SessionEnd end = typed("ab  cd\r\r", [&] {
        GuiScreen screen(1);
        ArrayArea area({"old1", "old2", "old3", "old4"}, 4);
        ArrayArea::bind(screen.field(1));
        currentFnl()->fldspec = &screen.field(1);
        // A negative length only asks whether the field takes array input. It needs no buffers and
        // consumes nothing typed, as the read that follows still sees the whole line.
        EXPECT_EQ(guifield::guiFldInput(-1, nullptr, nullptr), 1);
        int length = 0;
        EXPECT_EQ(guifield::guiFldInput(250, dst(), &length), 1);
        EXPECT_EQ(length, 2);
        EXPECT_EQ(dstText(), "ab");
        EXPECT_EQ(area.text(0), "ab");
        EXPECT_EQ(area.text(1), "cd");
        EXPECT_EQ(area.text(2), "");
        EXPECT_EQ(area.text(3), "");
        // An empty first element: an empty value.
        EXPECT_EQ(guifield::guiFldInput(250, dst(), &length), 1);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(area.text(0), "");
    });
    EXPECT_NE(end.trace.find("guiFldInput:arrayInput: null data input, term_ch 0d\n"), std::string::npos);
}

}  // namespace
