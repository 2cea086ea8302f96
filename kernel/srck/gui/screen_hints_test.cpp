// The screen hints and the field definition against golden bytes: an LS, its fields and its
// screen buffer filled in directly, hints captured as the client would read them.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/field_define.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/gui_test_util.h"
#include "kernel/srck/gui/screen_hints.h"
#include "kernel/srck/gui/screen_test_fixture.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/term_def.h"
#include "tests/support/guiclient.h"

namespace kalvo::test {
namespace {

// Renders captured bytes as two-digit hex separated by blanks, so an expected frame can be written
// as readable text. The byte is cast to uint8_t before the shift and the mask because char may be
// signed: A3 would otherwise shift as a negative number and index outside the digit string.
std::string hex(const std::string& bytes) {
    std::string out;
    static const char* digits = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[uint8_t(bytes[i]) >> 4];
        out += digits[uint8_t(bytes[i]) & 15];
    }
    return out;
}

// Each test runs its body through gui(revision, body): the body gets the string that collects what
// the hints write, and the returned SessionEnd carries the trace. Trace checks therefore stand
// after the call, while checks on bytes and GUI state stand inside the body, where the session
// still lives.
class ScreenHintsTest : public GuiTest {};

// ---- visit order --------------------------------------------------------------------------------

TEST_F(ScreenHintsTest, VisitOrderListsTheFieldsAsVisitedAndResetsTheRange) {
    // Field 2 is visited with sequence 1 and field 1 with sequence 2, so the frame names field 2
    // first. Its length 000E is 14: six header bytes, a two-byte count and two entries of three
    // bytes (field number, then row).
    gui(77, [](std::string& out) {
        ScreenFixture fx(3);
        visit(fx, 2, 1);
        visit(fx, 1, 2);
        guiHints(GH_FLD_VISIT);
        EXPECT_EQ(hex(out), "1B 7B 21 00 0E 24 00 02 00 02 00 00 01 00");
        EXPECT_EQ(fx.occurrence(1).visit, 0);
        EXPECT_EQ(fx.occurrence(2).visit, 0);
        // A low mark of 5000 above a high mark of -1 is the empty range; the next visit narrows it
        // again from both sides. The occurrences' own marks were zeroed above as well, otherwise
        // an old sequence would show up in a later frame.
        EXPECT_EQ(guiState().visitLow, 5000);
        EXPECT_EQ(guiState().visitHigh, -1);
        EXPECT_EQ(guiState().visitCounter, 0);
        out.clear();
        guiHints(GH_FLD_VISIT);  // nothing visited since: nothing sent
        EXPECT_EQ(out, "");
    });
}

TEST_F(ScreenHintsTest, TheCurrentFieldSharingTheHighestSequenceComesLast) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(4);
        // Fields 2 and 3 both carry sequence 5, so the sequence alone cannot order them. The tie
        // goes against the current field: the frame lists 1, 3 and then 2, although 2 has the
        // lower number.
        currentFnl()->curfld = 2;
        visit(fx, 1, 1);
        visit(fx, 2, 5);
        visit(fx, 3, 5);
        guiHints(GH_FLD_VISIT);
        EXPECT_EQ(frames(out), "00 11 24 00 03 00 01 00 00 03 00 00 02 00");
    });
}

TEST_F(ScreenHintsTest, PagingOccurrencesCarryTheirRowUnlessAbsolute) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(2, 3);
        // State 0x08 is set on the occurrences so that their row is sent. The visit to index 2 of
        // field 1 goes out as row 3, counted from one; field 2 has the same state bit, but its
        // attribute 0x01 makes the row 0.
        for (int i = 0; i < 3; ++i) fx.occurrence(1, i).state = 0x08;
        fx.occurrence(2, 0).state = 0x08;
        fx.occurrence(2, 0).attr = 0x01;  // absolute
        visit(fx, 1, 1, 2);
        visit(fx, 2, 2, 0);
        guiHints(GH_FLD_VISIT);
        EXPECT_EQ(frames(out), "00 0E 24 00 02 00 01 03 00 02 00");
    });
}

TEST_F(ScreenHintsTest, FiveThousandVisitsSendTheFirst4999) {
    // 250 fields of 20 occurrences make 5000 visits, one more than a frame takes. The frame is
    // still sent, cut to 4999 entries, and the overflow is recorded only in the trace.
    const SessionEnd end = gui(77, [](std::string& out) {
        ScreenFixture fx(250, 20);
        int sequence = 0;
        for (int n = 1; n <= 250; ++n)
            for (int i = 0; i < 20; ++i) visit(fx, n, ++sequence, i);
        guiHints(GH_FLD_VISIT);
        ASSERT_GE(out.size(), 8u);
        // The length counts the header too: 6 + 2 + 3 * 4999 = 15005, sent as 3A 9D with the high
        // byte first. It equals the size of the whole output, so the last visit does not start a
        // second frame.
        EXPECT_EQ((uint8_t(out[3]) << 8 | uint8_t(out[4])), 6 + 2 + 3 * 4999);
        EXPECT_EQ((uint8_t(out[6]) << 8 | uint8_t(out[7])), 4999);
        EXPECT_EQ(out.size(), size_t(6 + 2 + 3 * 4999));
    });
    // The entry left out is the one visited last, occurrence 20 of field 250 with sequence 5000,
    // and the trace line names exactly that one.
    EXPECT_NE(end.trace.find("out_fld_visit_order: field table overflow at field 250, occur 20 of 20"),
              std::string::npos);
}

TEST_F(ScreenHintsTest, ChangedAttributesFollowTheVisitOrder) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(2);
        visit(fx, 1, 1);
        visit(fx, 2, 2);
        // Sent and wanted attributes are set to zero and the attribute to 0x40, which gives field
        // 2 something to report. Field 1 keeps what the fixture gave it, so a single attribute
        // frame, hint 43, follows the visit order.
        fx.occurrence(2).attrSent = 0;
        fx.occurrence(2).attrWant = 0;
        fx.occurrence(2).attr = 0x40;  // no CR
        guiHints(GH_FLD_VISIT);
        const std::string f = frames(out);
        ASSERT_NE(f.find(" | 00 0C 2B 00 02 00 00 "), std::string::npos) << f;
        EXPECT_EQ(f.find(" | ", f.find(" | ") + 1), std::string::npos) << f;  // field 1 unchanged
        // The bit is cleared once it has been reported, so that the same change is not reported
        // again with the next visit order.
        EXPECT_EQ(fx.occurrence(2).attr & 0x40, 0);
    });
}

TEST_F(ScreenHintsTest, ResettingTheVisitMarksClearsTheVisitedOccurrences) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(3);
        visit(fx, 2, 1);
        // Each byte gets one bit that belongs to the visit and one that does not. Clearing takes
        // 0x40 from the attribute and 0x02 from the state, and has to leave 0x10 and 0x08 as they
        // are.
        fx.occurrence(2).attr = 0x40 | 0x10;
        fx.occurrence(2).state = 0x02 | 0x08;
        // Writing the mark directly, not through visit(), leaves the low and high marks alone. The
        // reset walks the marked range and not the whole table, so this 9 survives and shows how
        // far the walk went.
        fx.occurrence(3).visit = 9;  // outside the range: kept
        guiHints(GH_CLEAR_SCREEN);
        // The hint has no payload: the length 6 is just the header, followed by the hint number
        // 1F.
        EXPECT_EQ(frames(out), "00 06 1F");
        EXPECT_EQ(fx.occurrence(2).visit, 0);
        EXPECT_EQ(fx.occurrence(2).attr, 0x10);
        EXPECT_EQ(fx.occurrence(2).state, 0x08);
        EXPECT_EQ(fx.occurrence(3).visit, 9);
        EXPECT_EQ(guiState().visitLow, 5000);
        EXPECT_EQ(guiState().visitCounter, 0);
    });
}

// ---- function keys ----------------------------------------------------------------------------

TEST_F(ScreenHintsTest, FunctionKeysListEntryZeroThenTheDefinedSequences) {
    // Entry 0 is the end-of-input character from the terminal definition; the defined keys follow
    // in slot order. The length 0016 is 22: header 6, count 1, then 3, 4 and 8 bytes for entries
    // made of key number, sequence length and sequence.
    gui(77, [](std::string& out) {
        // The slots are emptied first because every defined slot adds an entry, and keys left from
        // the terminal setup would change the count of 3.
        termClearSlots();
        threadContext().pGS->terminal.def.params[TP_EOI] = 0x0D;
        const uint8_t uf1[] = {0x1B, '[', 'f', '0', '1', '~'};
        const uint8_t f5[] = {0x1B, 'O'};
        // Key n lives in slot kFnKeyFirstSlot - 1 + n, so key 1 is the first slot. Key 5 is sent
        // as 05 and key 33 as 21 hex.
        termSetSlot(kFnKeyFirstSlot - 1 + 5, f5, 2);
        termSetSlot(kFnKeyFirstSlot - 1 + 33, uf1, 6);
        guiHints(GH_FNKEY_DEFINE);
        EXPECT_EQ(frames(out), "00 16 07 03 00 01 0D 05 02 1B 4F 21 06 1B 5B 66 30 31 7E");
    });
}

// ---- formats ----------------------------------------------------------------------------------

TEST_F(ScreenHintsTest, FormatEndItemIsTheZeroLayoutOfTheRevision) {
    // A format hint without an item closes the list. It has the layout of a real item with all
    // values zero, so its size follows the revision: at 77 it is 6 + 25 + 1 = 32 bytes, at 8 it is
    // 6 + 11 = 17.
    struct Case {
        int revision;
        int zeros;
        bool mask;
    };
    for (const Case c : {Case{77, 25, true}, Case{41, 22, true}, Case{28, 20, false}, Case{9, 12, false},
                         Case{8, 11, false}}) {
        SCOPED_TRACE(c.revision);
        gui(c.revision, [&](std::string& out) {
            GuiHintArgs a;
            guiHints(GH_FORMAT, a);
            ASSERT_GE(out.size(), 6u);
            EXPECT_EQ(int(out.size()), 6 + c.zeros + (c.mask ? 1 : 0));
            EXPECT_EQ(out.substr(6, size_t(c.zeros)), std::string(size_t(c.zeros), '\0'));
            // From the table's revision 41 on, the zeros are followed by one byte that is not
            // zero, 15 hex, which the scripted client prints as mask 21. The cases at 28 and below
            // end with the zeros.
            if (c.mask) {
                EXPECT_EQ(out.back(), '\x15');
            }
        });
    }
    gui(77, [](std::string& out) {
        guiHints(GH_FORMAT, GuiHintArgs{});
        EXPECT_EQ(hex(out.substr(0, 6)), "1B 7B 21 00 20 0A");
    });
}

TEST_F(ScreenHintsTest, FormatItemWidthAndStyleByRevision) {
    struct Case {
        int revision;
        int styleBytes;
    };
    // The pairs 8/9, 10/11 and 40/41 stand on both sides of a change in the style's size, so a
    // limit moved by one revision fails here.
    for (const Case c : {Case{8, 0}, Case{9, 1}, Case{10, 1}, Case{11, 2}, Case{40, 2}, Case{41, 4}}) {
        SCOPED_TRACE(c.revision);
        gui(c.revision, [&](std::string& out) {
            GuiFormatItem item;
            item.row = 2;
            item.column = 4;
            // Positions count from zero and the end column is included: columns 4 to 13 give the
            // width 13 - 4 + 1 = 10, sent as 0A. Row and column go out one higher, as 3 and 5.
            item.endColumn = 13;
            item.text = "Name";
            item.textLength = 4;
            PRP_CB object{};
            // Four different bytes show which part of the flags survives in a narrower style: one
            // byte sends 44, two bytes send 33 44, and four bytes send 11 22 33 44. The low-order
            // end is kept, high byte first.
            object.flags = 0x11223344;
            GuiHintArgs a;
            a.blocks[0] = &item;
            a.blocks[1] = &object;
            guiHints(GH_FORMAT, a);
            // Eleven bytes are needed even at revision 8, where no style is sent: substr(11, 0) is
            // valid at the very end of the string but throws beyond it.
            ASSERT_GE(out.size(), 11u);
            EXPECT_EQ(hex(out.substr(6, 4)), "03 05 0A 01");  // row, column, width 10, height 1
            const std::string style = out.substr(11, size_t(c.styleBytes));
            const std::string all = "\x11\x22\x33\x44";
            EXPECT_EQ(style, all.substr(4 - size_t(c.styleBytes)));
        });
    }
}

// The scripted client's transcript of the screen hints: one line per frame.
std::vector<std::string> transcript(const std::string& wire) {
    // Walks the output by the length in each header, which includes the six header bytes, and has
    // the scripted client describe each frame. The client reads the payload by the levels given to
    // setScreenHintLevels, so a caller sets those first.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at + 6 <= wire.size()) {
        const size_t length = size_t(uint8_t(wire[at + 3]) << 8 | uint8_t(wire[at + 4]));
        // A length below 6 cannot cover its own header, and a length of 0 would keep the loop on
        // the same spot for good. A frame running past the end is left out, so a cut output shows
        // up as a missing line.
        if (length < 6 || at + length > wire.size()) break;
        GuiFrame f;
        f.number = uint8_t(wire[at + 5]);
        f.payload = wire.substr(at + 6, length - 6);
        lines.push_back(GuiClient::describe(f));
        at += length;
    }
    return lines;
}

// ---- LS start ---------------------------------------------------------------------------------

TEST_F(ScreenHintsTest, LsStartOfAPlainLsEndsWithNoKeyMenus) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(2);
        // The stack of LS sizes is emptied first so that the depth checks below count from zero:
        // the start hint pushes one entry and the end hint takes it off again.
        guiLsSizeClear();
        guiHints(GH_LS_START);
        const std::string f = frames(out);
        // The last two bytes are the number of key menus and the number of keys, both zero here.
        // The search from the end finds them at the final five characters of the hex text.
        EXPECT_EQ(f.rfind("00 00"), f.size() - 5) << f;
        // LS 1, value 0, empty title, fields 1 2 2, rectangle of the screen
        EXPECT_EQ(f.rfind("00 ", 0), 0u);
        EXPECT_NE(f.find("1B 00 01 00 00 00 01 02 02 01 01 18 50"), std::string::npos) << f;
        EXPECT_EQ(guiLsSizeDepth(), 1);
        guiHints(GH_LS_END, hintargs::screenEnd(1, 0));
        EXPECT_EQ(guiLsSizeDepth(), 0);
    });
}

// Keys of menus 3, 7, 3 and 12 (which counts as 1), and one row not defined: the menus used
// become 1, 2 and 3 in menu order, each key names its menu's new number.
TEST_F(ScreenHintsTest, LsStartRenumbersTheUsedKeyMenus) {
    // Menus are numbered anew without gaps: group 12 counts as menu 1 and becomes 1, group 3
    // becomes 2 and group 7 becomes 3. Save and Next share group 3 and so both carry the number 2.
    gui(77, [](std::string& out) {
        ScreenFixture fx(1);
        guiLsSizeClear();
        ufkeyTabReset();
        UfkeyDef* keys = ufkeyTable();
        const struct {
            int row, type, group;
            std::string label;
        } rows[] = {{0, 1, 3, "Save"}, {4, 5, 7, std::string("\xFF\x03Tag", 5) + std::string(10, '\x01')},
                    {9, 2, 3, "Next"}, {10, 1, 12, "Odd"}, {20, 4, 2, "Unused"}};
        // A row is one below the key number sent: rows 0, 4, 9 and 10 become keys 1, 5, 10 and 11.
        // Row 20 has a label and a group of its own, but neither its key nor its menu goes out.
        for (const auto& r : rows) {
            keys[r.row].type = uint8_t(r.type);
            keys[r.row].group = uint8_t(r.group);
            memcpy(keys[r.row].label, r.label.data(), r.label.size());
        }
        // A name is stored at the group number less one, so index 2 names menu 3 and index 6 names
        // menu 7. Menu 1 gets no name here and is sent with the length 00.
        guiState().keyMenuNames[2] = "Edit";
        guiState().keyMenuNames[6] = "Go";
        guiHints(GH_LS_START);
        const std::string f = frames(out);
        // After the byte 15 come three menus, each as name and new number, then four keys, each as
        // key number, label and menu number. The label stored as FF 03 Tag with ten filler bytes
        // comes out as the three letters alone.
        EXPECT_EQ(f.substr(f.find("15 03 ")),
                  "15 03 00 01 04 45 64 69 74 02 02 47 6F 03 04 01 04 53 61 76 65 02 05 03 54 61 67 03 0A 04 4E 65 78 74 "
                  "02 0B 03 4F 64 64 01")
            << f;
        GuiClient::setScreenHintLevels(77, 0, 0);
        const std::vector<std::string> lines = transcript(out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(", 3 menus ''=1 'Edit'=2 'Go'=3, 4 keys 1 'Save' menu 2 5 'Tag' menu 3 10 'Next' menu 2 "
                                "11 'Odd' menu 1"),
                  std::string::npos)
            << lines[0];
        ufkeyTabReset();
        guiLsSizeClear();
    });
}

TEST_F(ScreenHintsTest, LsStartOfAWindowTakesItsRectangle) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(1);
        fx.cb->window = 1;
        // The window's corners count from zero and are sent one higher, row before column: 5, 10,
        // 14 and 49 become 06 0B 0F 32. The three bytes 01 before them are the field numbers.
        fx.cb->wsx = 10;
        fx.cb->wsy = 5;
        fx.cb->wex = 49;
        fx.cb->wey = 14;
        guiLsSizeClear();
        guiHints(GH_LS_START);
        const std::string f = frames(out);
        EXPECT_NE(f.find("01 01 01 06 0B 0F 32"), std::string::npos) << f;
        // The stack entry holds the size and not the corners, both ends included: 49 - 10 + 1 = 40
        // columns and 14 - 5 + 1 = 10 rows.
        const GuiLsSize* top = guiLsSizeTop();
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->width, 40);
        EXPECT_EQ(top->length, 10);
        guiLsSizeClear();
    });
}

TEST_F(ScreenHintsTest, LsStartWithoutMemoryForTheNodeSendsNothing) {
    const SessionEnd end = gui(77, [](std::string& out) {
        ScreenFixture fx(1);
        guiLsSizeClear();
        // Makes the next allocation of a stack entry fail. The entry has to exist before the hint
        // is written: without it the client would be told of an LS that the stack does not know,
        // so neither bytes nor depth may change.
        guiFailNextLsSizeNode();
        guiHints(GH_LS_START);
        EXPECT_EQ(out, "");
        EXPECT_EQ(guiLsSizeDepth(), 0);
    });
    EXPECT_NE(end.trace.find("No memory for 'LS Size' stack"), std::string::npos);
    EXPECT_NE(end.trace.find("900"), std::string::npos);
}

// ---- field definitions --------------------------------------------------------------------------

TEST_F(ScreenHintsTest, FieldDefinitionByRevision) {
    // Revision 7 uses hint 8 with a one-byte length, while revision 8 uses hint 51 (33 hex) with a
    // two-byte length and adds the LS number, the object type and the attribute letters.
    gui(7, [](std::string& out) {
        ScreenFixture fx(1);
        guiHints(GH_FLD_DEFINE);
        const std::string f = frames(out);
        // hint 8, empty name, LS 1, option 0, count 1; field 1 at (2, 11), width 5, length 5 (1 byte)
        EXPECT_EQ(f.rfind("00 ", 0), 0u);
        EXPECT_EQ(f.substr(6, 44), "08 00 00 01 00 00 01 00 01 02 0B 05 05 01 00") << f;
    });
    gui(8, [](std::string& out) {
        ScreenFixture fx(1);
        fx.field(1).objType = 'e';
        // Attribute bit 0x0004 is the letter V, sent as 56 after the type byte 65 and two zero
        // bytes; the 7E behind it ends the letters, however many there are.
        fx.field(1).guiAttrs = 0x0004;
        guiHints(GH_FLD_DEFINE);
        const std::string f = frames(out);
        EXPECT_EQ(f.substr(6, 65), "33 00 00 01 00 00 01 00 01 02 0B 05 00 05 01 00 01 65 00 00 56 7E") << f;
    });
}

TEST_F(ScreenHintsTest, FieldDefinitionCutsTheWidthAtTheScreenEdge) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(1);
        // Screen positions count from zero in rows of 80: 80 + 74 is row 2, column 75. From there
        // 80 - 75 + 1 = 6 columns are left.
        fx.occurrence(1).start = 80 + 74;  // column 75
        fx.field(1).value1 = 10;
        guiHints(GH_FLD_DEFINE);
        const std::string f = frames(out);
        EXPECT_EQ(f.substr(27, 20), "00 01 02 4B 06 00 0A") << f;
        // The width is cut to 6 and also written back to the field, so later code works with what
        // the client was told. The length in the frame stays 10 (00 0A), since a field may hold
        // more than it shows.
        EXPECT_EQ(fx.field(1).byte3, 6);
    });
}

TEST_F(ScreenHintsTest, FieldDefinitionOfEmptyFieldsHasCountZero) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(3);
        // Fields of length 0 get no entry, but the frame itself still goes out with the count 0:
        // header 6, name 1, LS 2, option 1 and count 2 make the 12 bytes of 000C.
        for (int n = 1; n <= 3; ++n) fx.field(n).value1 = 0;
        guiHints(GH_FLD_DEFINE);
        EXPECT_EQ(frames(out), "00 0C 33 00 00 01 00 00 00");
    });
}

TEST_F(ScreenHintsTest, ComboLetterBDependsOnTheClientRevision) {
    // The letter B depends on the revision the client reported, not on the protocol revision,
    // which is 77 in both runs. At 21 the letter is dropped and V stays; at 22 both are sent, as
    // 56 42.
    for (const int client : {21, 22}) {
        SCOPED_TRACE(client);
        gui(77, [&](std::string& out) {
            ScreenFixture fx(1);
            guiState().clientRevision = client;
            fx.field(1).objType = 'c';
            fx.field(1).guiAttrs = 0x0020 | 0x0004;
            guiHints(GH_FLD_DEFINE);
            const std::string f = frames(out);
            EXPECT_NE(f.find(client == 22 ? "63 00 00 56 42 7E" : "63 00 00 56 7E"), std::string::npos) << f;
        });
    }
}

TEST_F(ScreenHintsTest, AttributeLettersByTypeInTableOrder) {
    struct Case {
        char type;
        const char* letters;
    };
    // With the same bits set for every type, the type alone decides which letters appear. Types a,
    // x, r and o have none and send just the end mark, and the order of the letters is part of the
    // expected bytes.
    for (const Case c : {Case{'e', "VvC"}, Case{'b', "DHP"}, Case{'i', "DHP"}, Case{'c', "VvSB"}, Case{'l', "VvSZ"},
                         Case{'a', ""}, Case{'x', ""}, Case{'r', ""}, Case{'o', ""}}) {
        SCOPED_TRACE(c.type);
        gui(77, [&](std::string& out) {
            ScreenFixture fx(1);
            // The client revision is set high enough for the letter B, which the combo case
            // expects.
            guiState().clientRevision = 77;
            fx.field(1).objType = uint8_t(c.type);
            fx.field(1).guiAttrs = 0x7F;
            guiHints(GH_FLD_DEFINE);
            const std::string expected = std::string(1, c.type) + std::string(2, '\0') + c.letters + "~";
            EXPECT_NE(out.find(expected), std::string::npos) << frames(out);
        });
    }
}

// The running level's logic area with one block named `name` (the name table behind the
// offsets: entry n's name offset at 4 nlgc + 4 n).
thread_local unsigned char tLogicArea[32];
// Builds the smallest area the name lookup can read: with nlgc = 1, entry 1 has its offset at 4 *
// 1 + 4 * 1 = 8, and that offset points to the name at 16. The area is zeroed first, which also
// ends the name, so up to 15 characters fit.
void useLogicNames(const char* name) {
    memset(tLogicArea, 0, sizeof tLogicArea);
    const uint32_t at = 16;
    memcpy(tLogicArea + 8, &at, 4);
    memcpy(tLogicArea + 16, name, strlen(name));
    currentFnl()->lgcbeg = tLogicArea;
    currentFnl()->nlgc = 1;
}

TEST_F(ScreenHintsTest, FlagWordBits) {
    struct Case {
        const char* name;
        void (*set)(ScreenFixture&);
        uint32_t bits;
    };
    // Each case changes a fresh field by one setting and lists the bits this adds to the word.
    // Numeric alignment also stores its value from bit 11 up: 1 adds 0x800 and 3 adds 0x1800. The
    // variable icon and variable label cases keep the icon bit 0x400 and add 0x200 or 0x100 to it.
    const Case cases[] = {
        {"numeric alignment", [](ScreenFixture& fx) { fx.occurrence(1).attr = 0x10; guiState().numericAlign = 1; },
         0x10000000u | (1u << 11)},
        {"numeric alignment 3", [](ScreenFixture& fx) { fx.occurrence(1).attr = 0x10; guiState().numericAlign = 3; },
         0x18000000u | (3u << 11)},
        {"alignment bits", [](ScreenFixture& fx) { fx.occurrence(1).attr = 0x04; }, 0x20000000u},
        {"RJ", [](ScreenFixture& fx) { fx.field(1).fieldByte = 1; }, 0x08000000u},
        {"DO", [](ScreenFixture& fx) { fx.occurrence(1).state = 0x20; }, 0x04000000u},
        {"B bit 7", [](ScreenFixture& fx) { fx.occurrence(1).attr = 0x80; }, 0x02000000u},
        {"no change", [](ScreenFixture& fx) { fx.occurrence(1).state = 0x02; }, 0x01000000u},
        {"flag 0 bit 6", [](ScreenFixture& fx) { fx.field(1).flags[0] = 0x40; }, 0x00800000u},
        {"A bit 0", [](ScreenFixture& fx) { fx.occurrence(1).state = 0x01; }, 0x00400000u},
        {"TS", [](ScreenFixture& fx) { fx.field(1).flags[0] = 0x04; }, 0x00200000u},
        {"check box flag", [](ScreenFixture& fx) { fx.field(1).flags[4] = 0x04; }, 0x00080000u},
        {"check box logic", [](ScreenFixture& fx) { fx.field(1).value32 = 1004; }, 0x00080000u},
        {"check box SLY logic", [](ScreenFixture& fx) { fx.field(1).value32 = 256 + 1; useLogicNames("SLY"); },
         0x00080000u},
        {"other logic name", [](ScreenFixture& fx) { fx.field(1).value32 = 1; useLogicNames("SLZ"); }, 0u},
        {"absolute line", [](ScreenFixture& fx) { fx.field(1).flags[2] = 0x01; }, 0x00040000u},
        {"button", [](ScreenFixture& fx) { fx.field(1).flags[3] = 0x03; }, 0x00020000u},
        {"no label", [](ScreenFixture& fx) { fx.field(1).flags[3] = 0x00; }, 0x00010000u},
        {"called LS", [](ScreenFixture& fx) { fx.field(1).calledLs = 2; }, 0x00008000u},
        {"flag 4 bit 5", [](ScreenFixture& fx) { fx.field(1).flags[4] = 0x20; }, 0x00000080u},
        {"icon", [](ScreenFixture& fx) { fx.field(1).flags[3] = 0x0A; }, 0x00000400u},
        {"variable icon", [](ScreenFixture& fx) { fx.field(1).flags[3] = 0x0A; fx.field(1).flags[4] = 0x02; },
         0x00000600u},
        {"variable label", [](ScreenFixture& fx) { fx.field(1).flags[3] = 0x0A; fx.field(1).flags[4] = 0x08; },
         0x00000500u},
        {"date field", [](ScreenFixture& fx) { fx.field(1).option = 5; }, 0x00000001u},
        {"time field", [](ScreenFixture& fx) { fx.field(1).option = 1; }, 0x00000001u},
        {"number with integer digits", [](ScreenFixture& fx) { fx.field(1).option = 0x0305; }, 0u},
        {"edit mask", [](ScreenFixture& fx) { fx.field(1).option = 5; fx.field(1).flags[1] = 0x20; }, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A table with one field keeps the offsets fixed: the header and the hint's own values
        // take 12 bytes, and the type byte of field 1 follows ten bytes later.
        gui(20, [&](std::string& out) {
            ScreenFixture fx(1);
            c.set(fx);
            guiHints(GH_FLD_DEFINE);
            // revision 20: header 6 + name 1 + LS 2 + option 1 + count 2, entry: 2 + 1 + 1 + 1 + 2 + 3, letters
            // "~" after the three type bytes, then the word
            const size_t at = out.find('~', 6 + 6 + 10);
            // The search begins at offset 22, on the type byte, so that a 7E among the numbers
            // before it is not taken for the end of the letters.
            ASSERT_NE(at, std::string::npos);
            const uint32_t word = uint32_t(uint8_t(out[at + 1])) << 24 | uint32_t(uint8_t(out[at + 2])) << 16 |
                                  uint32_t(uint8_t(out[at + 3])) << 8 | uint8_t(out[at + 4]);
            // Bit 0x00010000 comes from the label setting, which the other cases are not about. It
            // is masked out of both sides unless the case expects it, so a case listed with 0 bits
            // still proves that none of the other 31 is set.
            const uint32_t base = (c.bits & 0x00010000u) ? 0 : 0x00010000u;
            EXPECT_EQ(word & ~base, c.bits & ~base) << std::hex << word;
            // The function level would otherwise keep pointing at the test's name area and carry
            // one case's name into the next.
            currentFnl()->lgcbeg = nullptr;
            currentFnl()->nlgc = 0;
        });
    }
}

TEST_F(ScreenHintsTest, FixedFieldWidthByDataType) {
    struct Case {
        int type, width;
    };
    for (const Case c : {Case{1, 8}, Case{2, 8}, Case{7, 8}, Case{3, 11}, Case{4, 14}, Case{5, 10}, Case{6, 10},
                         Case{9, 33}, Case{0, 33}})
        EXPECT_EQ(guiFixedWidthOfType(c.type, 33), c.width) << c.type;
    // A zeroed field has no fixed width, whatever its reference says, so the caller's 33 comes
    // back. Flag 0x08 in the second flag byte, set below, is what turns the lookup by data type
    // on.
    FldSpec f{};
    EXPECT_EQ(guiFixedFieldWidthOf(f, 33), 33) << "not a fixed-width field";
    // The data type is that of the variable the field's reference names.
    GuiFieldLinks& links = guiFieldLinks();
    const GuiFieldLinks kept = links;
    // The lookup of a variable's type is replaced by a small table: reference 7 is type 3 and
    // gives width 11, reference 8 is type 5 and gives 10, and reference 9 is unknown and falls
    // back to 33. The real links are put back at the end because they are shared.
    links.variableType = [](uint32_t ref) { return ref == 7 ? 3 : ref == 8 ? 5 : 0; };
    f.flags[1] = 0x08;
    struct Named {
        uint32_t ref;
        int type, width;
    };
    for (const Named c : {Named{7, 3, 11}, Named{8, 5, 10}, Named{9, 0, 33}}) {
        f.pos[0] = c.ref;
        EXPECT_EQ(guiFieldDataType(f), c.type) << c.ref;
        EXPECT_EQ(guiFixedFieldWidthOf(f, 33), c.width) << c.ref;
    }
    links = kept;
}

TEST_F(ScreenHintsTest, TheWidthOverrideAndTheGuiWidthAreSentAndCut) {
    struct Case {
        int guiWidth, override, sent, guiAfter, overrideAfter;
    };
    // Six columns are left at column 75. A nonzero override goes before the GUI width, and the cut
    // is stored in the value that was used: with 4 and 12 the override becomes 6 and the GUI width
    // stays 4, while with 12 and 0 the GUI width itself becomes 6.
    for (const Case c : {Case{5, 0, 5, 5, 0}, Case{0, 4, 4, 0, 4}, Case{4, 12, 6, 4, 6}, Case{12, 0, 6, 6, 0}}) {
        gui(77, [&](std::string& out) {
            ScreenFixture fx(1);
            fx.occurrence(1).start = 80 + 74;  // column 75
            fx.field(1).byte3 = uint8_t(c.guiWidth);
            fx.field(1).byte4 = uint8_t(c.override);
            guiHints(GH_FLD_DEFINE);
            // Offset 16 is the width of the first entry: 12 bytes of header and leading values,
            // then field number (2), row and column.
            ASSERT_GT(out.size(), 16u);
            EXPECT_EQ(uint8_t(out[16]), c.sent) << frames(out);
            EXPECT_EQ(fx.field(1).byte3, c.guiAfter);
            EXPECT_EQ(fx.field(1).byte4, c.overrideAfter);
        });
    }
}

TEST_F(ScreenHintsTest, BitmapNamesLoseOnlyTheirBmpEnding) {
    // The ending is recognised in all capitals or all small letters, dot included. OPEN.Bmp mixes
    // the two and stays whole, bmp has no dot and stays too, and a name that is nothing but the
    // ending becomes empty.
    for (const auto& [in, expected] : std::vector<std::pair<std::string, std::string>>{
             {"OPEN.BMP", "OPEN"}, {"open.bmp", "open"}, {"OPEN.Bmp", "OPEN.Bmp"}, {".bmp", ""}, {"bmp", "bmp"}}) {
        std::string name = in;
        guiStripBitmapSuffix(&name);
        EXPECT_EQ(name, expected) << in;
    }
}

TEST_F(ScreenHintsTest, EntriesPastTheBufferEndTheDefinitionInOneFrame) {
    const SessionEnd end = gui(77, [](std::string& out) {
        strTabCreate();
        // Two texts of 250 bytes on each of 120 fields come to 60000 bytes, twice the 30000 the
        // frame may have, so the definition has to stop partway.
        const std::string longText(250, 'x');
        const int32_t handle = strTabAdd(longText.data(), int(longText.size()));
        fnSetLiteralTable(strTabDetach());
        strTabFree();
        ScreenFixture fx(120);
        for (int n = 1; n <= 120; ++n) {
            fx.field(n).literal[0] = handle;
            fx.field(n).literal[1] = handle;
        }
        guiHints(GH_FLD_DEFINE);
        ASSERT_GE(out.size(), 12u);
        const int length = uint8_t(out[3]) << 8 | uint8_t(out[4]);
        EXPECT_EQ(size_t(length), out.size());  // one frame
        EXPECT_LE(length, 30000);
        // The count stands before the entries, at offsets 10 and 11, and must tell how many were
        // written and not how many fields there are; the client would otherwise read past the end
        // of the frame.
        const int count = uint8_t(out[10]) << 8 | uint8_t(out[11]);
        EXPECT_GT(count, 0);
        EXPECT_LT(count, 120);
        fnSetLiteralTable(nullptr);
    });
    EXPECT_NE(end.trace.find(" >>>>>> field definition full at fldno "), std::string::npos);
}

// Field 2's group: kind 7, the caption "Pay" and the options "Cash"="C" (layout word 0x0102)
// and "Card"="K" (0x0304).
TEST_F(ScreenHintsTest, ARadioGroupFieldIsFollowedByItsGroupData) {
    gui(77, [](std::string& out) {
        strTabCreate();
        // Field texts are handles into the literal table, so the strings are added first and the
        // table is then made the current one. It is unset again below, before another test can
        // look up a handle in it.
        const int32_t pay = strTabAdd("Pay", 3), cash = strTabAdd("Cash", 4), c = strTabAdd("C", 1),
                      card = strTabAdd("Card", 4), k = strTabAdd("K", 1);
        fnSetLiteralTable(strTabDetach());
        strTabFree();
        ControlBlocks& m = controlBlocks();
        // The control blocks are shared and are about to point at arrays local to this body. The
        // copy is put back right after the hint, before those arrays go out of scope.
        const ControlBlocks kept = m;
        RadioGroup groups[1] = {{7, 5, 2, 0, pay}};
        alignas(8) unsigned char buttons[2 * kRadioBlockBytes] = {};
        m.groups = groups;
        m.groupCount = 1;
        m.radio = buttons;
        m.radioBytes = sizeof buttons;
        const struct {
            int16_t layout;
            int32_t text, value;
        } options[] = {{0x0102, cash, c}, {0x0304, card, k}};
        for (int i = 0; i < 2; ++i) {
            // An option's parts sit in the button's members: the layout word in value, the shown
            // text in label and the stored value in tooltip. The layout word goes out low byte
            // first, so 0x0102 is sent as 02 01.
            RadioButtonCB* b = radioBlock(i);
            b->value = options[i].layout;
            DYNSetLiteral(&b->label, options[i].text);
            DYNSetLiteral(&b->tooltip, options[i].value);
        }
        ScreenFixture fx(3);
        fx.field(2).objType = 'r';
        // Group numbers count from one, so 1 is groups[0]. Field 3 has the same type but the
        // number 0, which names no group, and gets no frame of its own.
        fx.field(2).radioGroup = 1;
        fx.field(3).objType = 'r';  // no group entry: no group data
        guiHints(GH_FLD_DEFINE);
        m = kept;
        fnSetLiteralTable(nullptr);
        const std::string f = frames(out);
        // The group data is a frame of its own behind the complete definition and is not mixed
        // into field 2's entry. Its length 0024 is 36: 18 bytes up to the option count and 9 for
        // each of the two options.
        const size_t split = f.find(" | ");
        ASSERT_NE(split, std::string::npos) << f;
        // field 2, kind 7, 0, state 4 (none readable), "Pay", 00 00, two options: each its
        // layout bytes the second first, its text and its value
        EXPECT_EQ(f.substr(split), " | 00 24 37 00 02 07 00 04 03 50 61 79 00 00 02 02 01 04 43 61 73 68 01 43 04 03 "
                                   "04 43 61 72 64 01 4B")
            << f;
        GuiClient::setScreenHintLevels(77, 0, 0);
        const std::vector<std::string> lines = transcript(out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "55 RADIOGROUP_DATA: field 2, kind 7, state 4, label 'Pay', 2 options; 2/1 'Cash'='C'; "
                            "4/3 'Card'='K'");
        // the definition went out whole with its three entries
        EXPECT_EQ(f.substr(0, 33), f.substr(0, 6) + "33 00 00 01 00 00 03 00 01 ");
    });
}

TEST_F(ScreenHintsTest, HeaderGroupsGoOutFromGenericLevelC2) {
    // Level C decides whether the groups are sent at all. At 1 the stored group is left out
    // without a trace in the frame, which then ends with the mask and the two zero counts as for
    // an LS without groups.
    for (const int levelC : {1, 2}) {
        SCOPED_TRACE(levelC);
        gui(77, [&](std::string& out) {
            ScreenFixture fx(1);
            guiLsSizeClear();
            guiState().levelC = levelC;
            std::string name = "Group", second = "Two", third = "Three";
            // The store takes the third text before the second. In the frame they stand in their
            // natural order: the count 01, then Group, Two and Three, each behind its length.
            guiHeaderGroupStore(&name, &third, &second);
            guiHints(GH_LS_START);
            const std::string f = frames(out);
            const bool sent = f.find("01 05 47 72 6F 75 70 03 54 77 6F 05 54 68 72 65 65 15 00 00") != std::string::npos;
            EXPECT_EQ(sent, levelC == 2) << f;
            if (levelC == 1) {
                EXPECT_EQ(f.substr(f.size() - 8), "15 00 00") << f;
            }
            guiHeaderGroupClear();
            guiLsSizeClear();
        });
    }
}

// ---- list-selection definitions --------------------------------------------------------------

void setListTitle(const std::string& text) {
    // Writes the title as a program would, straight into the system variable: the text first, then
    // the current length. The capacity is checked before the copy, since the variable's storage
    // has a fixed size.
    ZMStr* v = sysVarStr(SV_LS_TITLE);
    ASSERT_NE(v, nullptr);
    ASSERT_GE(zmlayout::strCapacity(v), int(text.size()));
    memcpy(zmlayout::strText(v), text.data(), text.size());
    zmlayout::strSetLength(v, int(text.size()));
}

// A prepared session (its system variables laid out) with the GUI started.
class PreparedScreenHintsTest : public ScreenTest {
protected:
    // Counterpart of the plain fixture's gui() for tests that need system variables. The revision
    // is set after the GUI start so that the value under test is the one in force when the body
    // runs.
    void gui(int revision, const std::function<void(std::string& out)>& body) {
        screen("kalvo.virtualMachine.trace.level.gui=10\n", [&](TerminalPipe&) {
            startGuiForTest();
            guiState().revision = revision;
            std::string out;
            guiCaptureWrites(&out);
            body(out);
            // The capture points at the local string and is detached while that string still
            // exists, and before the GUI state is taken down, so nothing written during the end
            // can reach it.
            guiCaptureWrites(nullptr);
            guiStateEnd();
            guiResetState();
        });
    }
};

TEST_F(PreparedScreenHintsTest, ListSelectionHeadingsComeFromTheTitleVariableOnce) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(2);
        // This switch bit turns the field definition into a list-selection definition, hint 53 (35
        // hex) in place of 51. It is cleared at the end of the body.
        fnlSetBit(*currentFnl(), SB_LSELLS, true);
        guiState().levelB = 0;
        currentFnl()->curfld = 1;
        // The title is split at the comma, one heading for each column: Code goes to field 1 and
        // Name to field 2.
        setListTitle("Code,Name");
        guiHints(GH_FLD_DEFINE);
        // hint 53: field 1, row 0, 2 columns; type 0, letter blank, width 5, length 5, align 0, heading
        EXPECT_EQ(frames(out), "00 24 35 00 01 00 00 00 02 00 20 05 00 05 00 04 43 6F 64 65 00 20 05 00 05 00 04 4E "
                               "61 6D 65 00 00");
        // Reading the headings empties the variable, so the same title is not used a second time
        // by the next list or window.
        EXPECT_EQ(zmlayout::strLength(sysVarStr(SV_LS_TITLE)), 0);
        fnlSetBit(*currentFnl(), SB_LSELLS, false);
    });
}

TEST_F(PreparedScreenHintsTest, ListSelectionColumnTypeCodeOfDateAndTimeFields) {
    struct Case {
        const char* name;
        int revision, option, dtfmt, dataType;
        const char* column;  // the first column's type code, letter (from 54) and width
    };
    // The code of a date or time column is built from parts: 3, plus the date order times 16, plus
    // 80 hex when the variable itself has the date type 5. Order 2 gives A3 for a date variable
    // and 23 for a text variable; a time of type 6 with order 1 gives 13.
    const Case cases[] = {
        {"date at 54", 54, 5, 1, 5, "93 20 05"},
        {"date, order 0", 77, 5, 0, 5, "83 20 05"},
        {"date, order 2", 77, 5, 2, 5, "A3 20 05"},
        {"time", 77, 1, 1, 6, "13 20 05"},
        {"date text variable", 77, 5, 2, 1, "23 20 05"},
        {"date at 53", 53, 5, 1, 5, "00 05"},
        {"numeric with a date order", 77, 0x0305, 1, 5, "01 20 05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui(c.revision, [&](std::string& out) {
            ScreenFixture fx(2);
            fnlSetBit(*currentFnl(), SB_LSELLS, true);
            guiState().levelB = 0;
            currentFnl()->curfld = 1;
            fx.field(1).option = c.option;
            // Option 0x0305 ends in the same 05 as the date option but has a digit count above it,
            // so the column is numeric and gets the code 01. The attribute 0x10 marks the field as
            // a number.
            fx.occurrence(1).attr = c.option == 0x0305 ? 0x10 : 0;
            itoN(c.dtfmt, sysVarNum(SV_DTFMT));
            GuiFieldLinks& links = guiFieldLinks();
            const GuiFieldLinks kept = links;
            // The replacement lookup captures nothing, so it can reach the case's type only
            // through a variable with static storage, which is assigned anew for each case.
            static int dataType;
            dataType = c.dataType;
            links.variableType = [](uint32_t) { return dataType; };
            guiHints(GH_FLD_DEFINE);
            links = kept;
            const std::string f = frames(out);
            // after the selection field, its line and the column count 2
            const std::string head = "35 00 01 00 00 00 02 ";
            const size_t at = f.find(head);
            ASSERT_NE(at, std::string::npos) << f;
            // At revision 53 the letter is not part of the column, so the width follows the type
            // code directly: 00 05, where revision 54 sends 93 20 05. The date code is missing
            // there as well.
            EXPECT_EQ(f.substr(at + head.size(), strlen(c.column)), c.column) << f;
            // the second column is a plain text field
            const std::string second = c.revision > 53 ? "00 20 05 00 05" : "00 05 00 05";
            // The search starts behind the first column's leading bytes, so a plain first column,
            // as at revision 53, is not mistaken for the second.
            EXPECT_NE(f.find(second, at + head.size() + strlen(c.column)), std::string::npos) << f;
            itoN(0, sysVarNum(SV_DTFMT));
            fnlSetBit(*currentFnl(), SB_LSELLS, false);
        });
    }
}

TEST_F(PreparedScreenHintsTest, ListSelectionCarriesTheRecordedListValueAbove55) {
    for (const int revision : {55, 56}) {
        SCOPED_TRACE(revision);
        gui(revision, [&](std::string& out) {
            ScreenFixture fx(1);
            fnlSetBit(*currentFnl(), SB_LSELLS, true);
            guiState().levelB = 0;
            currentFnl()->curfld = 1;
            // Records the value that closes the frame from revision 56 on, high byte first as 12
            // 34. At 55 the frame ends with the last column.
            guiSetVisitExtra(0x1234);
            guiHints(GH_FLD_DEFINE);
            const std::string f = frames(out);
            const std::string column = "00 20 05 00 05 00 00";
            // Six characters are two bytes with their blanks. Taking them into account moves the
            // compared tail back, so one check covers both the frame with the value and the frame
            // without it.
            EXPECT_EQ(f.substr(f.size() - column.size() - (revision > 55 ? 6 : 0)), column + (revision > 55 ? " 12 34" : ""))
                << f;
            fnlSetBit(*currentFnl(), SB_LSELLS, false);
        });
    }
}

TEST_F(PreparedScreenHintsTest, ListSelectionOfAComboLeavesItsKeyFieldOut) {
    struct Case {
        const char* name;
        bool combo, generating;
        int fields;
        const char* sent;
    };
    // A combo's first field is its key and is not shown, but it still uses up the heading Key;
    // without that the columns would be headed Key and Code. With a single field nothing else
    // would be left to show, so the key itself is sent.
    const Case cases[] = {
        // the key takes the first heading; the columns are the code and the name
        {"combo", true, false, 3,
         "00 24 35 00 01 00 00 00 02 00 20 05 00 05 00 04 43 6F 64 65 00 20 05 00 05 00 04 4E 61 6D 65 00 00"},
        {"combo generating its list", true, true, 3, ""},
        {"no combo", false, false, 3,
         "00 2E 35 00 01 00 00 00 03 00 20 05 00 05 00 03 4B 65 79 00 20 05 00 05 00 04 43 6F 64 65 00 20 05 00 05 00 "
         "04 4E 61 6D 65 00 00"},
        {"combo of one field", true, false, 1, "00 18 35 00 01 00 00 00 01 00 20 05 00 05 00 03 4B 65 79 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui(77, [&](std::string& out) {
            ScreenFixture fx(c.fields);
            fnlSetBit(*currentFnl(), SB_LSELLS, true);
            guiState().levelB = 0;
            currentFnl()->curfld = 1;
            setListTitle("Key,Code,Name");
            static EcbData* store;
            store = c.combo ? ecbDataNew() : nullptr;
            // While the combo generates its own list, the definition is held back completely and
            // the output stays empty.
            if (store) store->generating = c.generating;
            GuiFieldLinks& links = guiFieldLinks();
            const GuiFieldLinks kept = links;
            // The lookup is a plain function without captures, hence the static pointer. It
            // answers for field 1 alone, the current field, which is the one whose combo decides
            // the layout.
            links.comboStore = [](int fld) { return fld == 1 ? store : nullptr; };
            guiHints(GH_FLD_DEFINE);
            links = kept;
            EXPECT_EQ(frames(out), c.sent);
            if (store) ecbDataDelete(store);
            fnlSetBit(*currentFnl(), SB_LSELLS, false);
        });
    }
}

TEST_F(ScreenHintsTest, ListSelectionOfAComboRepeatsTheHeadingOfAHiddenColumn) {
    gui(77, [](std::string& out) {
        strTabCreate();
        const int32_t header = strTabAdd("Customer", 8);
        fnSetLiteralTable(strTabDetach());
        strTabFree();
        ScreenFixture fx(4);
        PRP_CB objects[4] = {};
        for (int n = 1; n <= 4; ++n) {
            // Field 3 is the hidden one. Its column is still sent, with width 0, and not dropped,
            // so the columns keep their places; its heading is the same Customer as that of the
            // column before it.
            objects[n - 1].flags = n == 3 ? 0 : kPrpVisible;
            objects[n - 1].columnHeader = DYNString{'F', 'B', {}, header, nullptr};
            fx.field(n).gui = &objects[n - 1];
        }
        static EcbData* store;
        store = ecbDataNew();
        GuiFieldLinks& links = guiFieldLinks();
        const GuiFieldLinks kept = links;
        // The store makes the list a combo's, so field 1 is left out as the key and the four
        // fields give three columns.
        links.comboStore = [](int) { return store; };
        fnlSetBit(*currentFnl(), SB_LSELLS, true);
        // With this switch on, the headings come from the objects' column headers and not from the
        // title variable. It is global to the session and is set back to 0 below.
        threadContext().pGS->columnHeaders = 1;
        guiState().levelB = 0;
        guiHints(GH_FLD_DEFINE);
        links = kept;
        const std::string f = frames(out);
        // three columns: field 2's heading, the hidden field 3 (width 0) repeating it, the last without
        EXPECT_NE(f.find("00 03 00 20 08 00 05 00 08 43 75 73 74 6F 6D 65 72 00 20 00 00 05 00 08 43 75 73 74 6F 6D "
                         "65 72 00 20 05 00 05 00 00 00 00"),
                  std::string::npos)
            << f;
        ecbDataDelete(store);
        threadContext().pGS->columnHeaders = 0;
        fnlSetBit(*currentFnl(), SB_LSELLS, false);
        fnSetLiteralTable(nullptr);
    });
}

TEST_F(ScreenHintsTest, ListSelectionTakesColumnHeadersAndLeavesTheLastOut) {
    gui(77, [](std::string& out) {
        strTabCreate();
        const int32_t header = strTabAdd("Customer", 8);
        fnSetLiteralTable(strTabDetach());
        strTabFree();
        ScreenFixture fx(2);
        PRP_CB objects[2] = {};
        // Both columns have the same header text, but the last one is sent without it. The first
        // grows from the field's width 5 to the header's 8, while its length stays 5.
        for (int n = 1; n <= 2; ++n) {
            objects[n - 1].flags = kPrpVisible;
            objects[n - 1].columnHeader = DYNString{'F', 'B', {}, header, nullptr};
            fx.field(n).gui = &objects[n - 1];
        }
        fnlSetBit(*currentFnl(), SB_LSELLS, true);
        threadContext().pGS->columnHeaders = 1;
        guiState().levelB = 0;
        guiHints(GH_FLD_DEFINE);
        const std::string f = frames(out);
        // width 8 (the heading is longer than the field), then the last column without heading
        EXPECT_NE(f.find("00 20 08 00 05 00 08 43 75 73 74 6F 6D 65 72 00 20 05 00 05 00 00 00 00"), std::string::npos)
            << f;
        threadContext().pGS->columnHeaders = 0;
        fnlSetBit(*currentFnl(), SB_LSELLS, false);
        fnSetLiteralTable(nullptr);
    });
}

TEST_F(ScreenHintsTest, ListSelectionIsNotSentBelowRevision11) {
    // At revision 10 the hint is not sent in some older form but dropped, and the trace says why.
    // The check on the empty output keeps a half-written frame from going unnoticed.
    const SessionEnd end = gui(10, [](std::string& out) {
        ScreenFixture fx(2);
        fnlSetBit(*currentFnl(), SB_LSELLS, true);
        guiHints(GH_FLD_DEFINE);
        EXPECT_EQ(out, "");
        fnlSetBit(*currentFnl(), SB_LSELLS, false);
    });
    EXPECT_NE(end.trace.find(" -- hint suppressed due to protocol rev:"), std::string::npos);
}

TEST_F(ScreenHintsTest, TheScriptedClientDecodesTheScreenHints) {
    gui(77, [](std::string& out) {
        // Runs the screen hints in the order a screen is built: keys, LS start, formats with their
        // end item, field definition and visit order. The output stays in one string, so the
        // transcript also proves that each frame ends exactly where the next one begins.
        termClearSlots();
        threadContext().pGS->terminal.def.params[TP_EOI] = 0x0D;
        const uint8_t uf1[] = {0x1B, '[', 'f', '0', '1', '~'};
        termSetSlot(kFnKeyFirstSlot - 1 + 33, uf1, 6);
        ScreenFixture fx(2);
        fx.field(2).objType = 'c';
        fx.field(2).guiAttrs = 0x0004;
        guiState().clientRevision = 77;
        guiLsSizeClear();
        guiHints(GH_FNKEY_DEFINE);
        guiHints(GH_LS_START);
        GuiFormatItem item;
        item.row = 0;
        item.column = 4;
        item.endColumn = 13;
        item.text = "Name";
        item.textLength = 4;
        // The second block, the object, is left out here, so the format item goes out with the
        // style 00000000.
        GuiHintArgs a;
        a.blocks[0] = &item;
        guiHints(GH_FORMAT, a);
        guiHints(GH_FORMAT, GuiHintArgs{});
        guiHints(GH_FLD_DEFINE);
        visit(fx, 2, 1);
        visit(fx, 1, 2);
        guiHints(GH_FLD_VISIT);
        guiLsSizeClear();
        // The client has to read with the same revision and level C that the hints were written
        // with. The frames do not carry these levels, and a wrong one would shift every value
        // behind the first optional part.
        GuiClient::setScreenHintLevels(77, guiState().levelC);
        const std::vector<std::string> lines = transcript(out);
        const std::vector<std::string> expected = {
            "07 FNKEY_DEFINE: 2 keys, 0 '\\r', 33 '\\x1B[f01~'",
            "27 LS_START: ls 1, value 0, title '', fields 1..2..2, rect 1,1-24,80, flags 00010000, text '', "
            "subtitle '', paging [0 0 0 0 0 0 0 0 0 0 0], tag '', 0 groups, 0 menus, 0 keys",
            "10 FORMAT: at 1,5 width 10 height 1 kind ' ' align 0 style 00000000 field 0 id 0 kflags 0000 attr "
            "0004 text 'Name' code 0 caption '' bitmap '' trans 0 tip '' mask 21",
            "10 FORMAT: end",
            "51 FLD_DEFINE2: function '', ls 1, option 0, 2 fields; fld 1 at 2,11 width 5 length 5 height 1 ls 1 "
            "type - flags 00000000 attr 0004 tag 0 text '' code 0 caption '' bitmap '' trans 0 text2 '' tip '' "
            "tagname '' style 00000000 mask 21; fld 2 at 2,21 width 5 length 5 height 1 ls 1 type c [V] flags "
            "00000000 attr 0004 tag 0 text '' code 0 caption '' bitmap '' trans 0 text2 '' tip '' tagname '' style "
            "00000000 mask 21",
            "36 FLD_VISIT: 2 visits: 2/0 1/0",
        };
        EXPECT_EQ(lines, expected);
    });
}

// The selection-list columns as the scripted client reads them, at level B 0 and 1.
TEST_F(PreparedScreenHintsTest, TheScriptedClientDecodesTheListColumns) {
    // Level B 1 adds a name to each column, and the client is told the same level so that it
    // expects it. The rest of the line is equal at both levels, so the expected text differs just
    // by that part.
    for (const int levelB : {0, 1}) {
        SCOPED_TRACE(levelB);
        gui(77, [levelB](std::string& out) {
            ScreenFixture fx(2);
            fnlSetBit(*currentFnl(), SB_LSELLS, true);
            guiState().levelB = levelB;
            currentFnl()->curfld = 1;
            setListTitle("Code,Name");
            guiHints(GH_FLD_DEFINE);
            GuiClient::setScreenHintLevels(77, guiState().levelC, levelB);
            const std::string name = levelB ? " name ' '" : "";
            const std::vector<std::string> expected = {
                "53 LIST_SEL_FLD_DEF: field 1, line 0, 2 columns; type 0 ' ' width 5 length 5 align 0 heading 'Code'" +
                name + "; type 0 ' ' width 5 length 5 align 0 heading 'Name'" + name + "; list value 0"};
            EXPECT_EQ(transcript(out), expected);
            // The client's levels are kept outside the session and would stay at this level B for
            // later tests, so they go back to 0.
            GuiClient::setScreenHintLevels(77, 0, 0);
            fnlSetBit(*currentFnl(), SB_LSELLS, false);
        });
    }
}

// The window title: the system variable once, else the LS's caption, else its title index.
TEST_F(PreparedScreenHintsTest, LsStartTakesTheTitleFromTheVariableThenTheCaption) {
    gui(77, [](std::string& out) {
        ScreenFixture fx(1);
        // The caption is stored with its length in front: 3, then the letters. captionOff holds
        // the same 2 as the place it is copied to, because an offset of its own leads from the
        // control block to the text.
        const unsigned char caption[4] = {3, 'B', 'o', 'x'};
        memcpy(&fx.lsTable[2], caption, sizeof caption);
        fx.cb->captionOff = 2;
        guiLsSizeClear();
        setListTitle("Win");
        // Two starts in a row without an end between them: the first uses up the variable and is
        // titled Win, the second finds it empty and falls back to the caption Box. The two stack
        // entries this leaves are dropped by the clear that follows.
        guiHints(GH_LS_START);
        guiHints(GH_LS_START);
        guiLsSizeClear();
        GuiClient::setScreenHintLevels(77, 0, 0);
        const std::vector<std::string> lines = transcript(out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("title 'Win'"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("title 'Box'"), std::string::npos) << lines[1];
    });
}

}  // namespace
}  // namespace kalvo::test
