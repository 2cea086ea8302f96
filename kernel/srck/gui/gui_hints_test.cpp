// Hint frames as the client sees them, through the capture seam of the hint writer.
#include "kernel/srck/gui/gui_hints.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel/srck/gui/gui_test_util.h"

namespace kalvo::test {
namespace {

using namespace hintargs;

// Runs hints through the writer in test sessions and compares the bytes that leave for the client.
// Table rows pair a client revision with calls and the expected frames; gui() runs a session at
// that revision and hands the callback the output gathered so far, which frames() renders as hex
// without the three-byte prefix, joined by " | ". State set through guiState() must be set inside
// the callback, before the hint that depends on it. Because output accumulates, tests with several
// steps clear it between them. Other tests read the raw bytes, the session state or the trace
// instead.
struct FrameCase {
    const char* name;
    int revision;
    // Called inside the session, so it may change guiState() first. Rows that capture by reference
    // depend on locals of the test, which must outlive the loop.
    std::function<void()> send;
    std::string expected;  // frames() of what went out
};

// The first two bytes of an expected frame are its length, high byte first, and the third is the
// hint code. The length includes the prefix that frames() leaves out: a bare hint is 3 + 2 + 1 =
// 6, hence "00 06 02". In the startup row the payload 18 50 4D is 24, 80 and revision 77.
TEST_F(GuiTest, FramesOfTheDispatcher) {
    // 247 bytes make a frame of 6 + 2 + 247 = 255, the FF in the trace row. With 10,001 bytes the
    // expected frame is the bare header, without text or text length.
    const std::string text247(247, 'x'), text10001(10001, 'x'), five("ready");
    const FrameCase cases[] = {
        {"closedown", 77, [] { guiHints(GH_CLOSEDOWN); }, "00 06 02"},
        {"startup", 77, [] { guiHints(GH_STARTUP); }, "00 09 01 18 50 4D"},
        {"generic protocol", 77, [] { guiHints(GH_GENERIC_PROTOCOL); }, "00 0A 5A 03 09 05 02"},
        {"input without payload", 77, [] { guiHints(GH_INPUT); }, "00 06 10"},
        {"flush 7 and 4", 77, [] { guiHints(GH_FLUSH, number(7)); guiHints(GH_FLUSH, number(4)); },
         "00 07 14 01 | 00 07 14 00"},
        {"flushes that do not go out still send the status line", 77,
         [&] {
             // The numbers 1 and 2 do not appear in the expected frame, which holds just the
             // length 05 and the text: 6 + 1 + 5 = 12, or 0C. No 14 frame is expected, so flushes
             // 2, 3, 5, 8 and 14 send none of their own.
             guiHints(GH_STATLINE_TEXT, placedText(1, 2, five.data(), 5));
             for (int r : {2, 3, 5, 8, 14}) guiHints(GH_FLUSH, number(r));
         },
         "00 0C 22 05 72 65 61 64 79"},
        {"trace of 247 bytes", 77, [&] { guiHints(GH_TRACE, text(text247.data(), 247)); },
         "00 FF 54 00 F7 " + [] { std::string s; for (int i = 0; i < 247; ++i) s += i ? " 78" : "78"; return s; }()},
        {"trace of 10,001 bytes", 77, [&] { guiHints(GH_TRACE, text(text10001.data(), 10001)); }, "00 06 54"},
        {"still busy at 68", 68, [] { guiHints(GH_STILL_BUSY); }, "00 06 53"},
        {"still busy at 67", 67, [] { guiHints(GH_STILL_BUSY); }, ""},
        {"mode change 2 then -1 twice", 77,
         [] { guiHints(GH_MODE_CHANGE, number(2)); guiHints(GH_MODE_CHANGE, number(-1));
              // Three calls are expected to leave one frame. The comparison covers their joint
              // output, so it does not tell which call sent it.
              guiHints(GH_MODE_CHANGE, number(-1)); },
         "00 07 1E 03"},
        {"clearing the message line after a message", 77,
         [] { guiHints(GH_UMSG, userMessage(0, "hi", 2, 0));
              // A null text with length -1 clears the line and goes out as text length 0. The
              // repeated clear sends nothing, as no message is shown any more; this is why the
              // revision 65 row sets messageShown by hand.
              guiHints(GH_UMSG, userMessage(0, nullptr, -1, 0)); guiHints(GH_UMSG, userMessage(0, nullptr, -1, 0)); },
         "00 0C 03 00 00 02 68 69 00 | 00 0A 03 00 00 00 00"},
        {"clearing at revision 65", 65,
         [] { guiState().messageShown = true; guiHints(GH_UMSG, userMessage(0, nullptr, -1, 0)); },
         "00 09 03 00 00 00"},
        {"an empty GH_MSG waits for nothing", 77, [] { guiHints(GH_MSG, text("", 0)); }, "00 08 04 00 00"},
        {"report end without a report", 77, [] { guiHints(GH_REP_END); }, ""},
        {"write stream at 13", 13, [] { guiHints(GH_WRITE_STREAM, text("abc", 3)); }, ""},
        {"hint 92 leaves as 80", 77,
         [] { guiSetBuilderPayload(92, "\x01\x02"); guiHints(GH_INVOKE_SUBSCRIBE_METHOD); },
         "00 08 50 01 02"},
        {"login request at 19", 19, [] { guiHints(GH_REQUEST_LOGIN_INFO, text("ab", 2)); }, ""},
        {"login request at 17", 17, [] { guiHints(GH_REQUEST_LOGIN_INFO, text("ab", 2)); },
         "00 0A 45 00 02 61 62"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        gui(c.revision, [&](std::string& out) {
            // A row with an empty expected string passes only if nothing at all went out, so it
            // also catches a stray bare header.
            c.send();
            EXPECT_EQ(frames(out), c.expected);
        });
    }
}

TEST_F(GuiTest, DdeClientExecuteAndAboutEntries) {
    const GuiText items[] = {{"I1", 2}, {"I2", 2}};
    // In the poke row item names carry a one-byte length and values a two-byte one: "I1" with "v"
    // gives 02 49 31 00 01 76, and the empty value after "I2" still sends its length 00 00.
    const GuiText values[] = {{"v", 1}, {"", 0}};
    // "Lab" goes out as 03 4C 61 62 and the empty text beside it as a single 00. The list closes
    // with an all-zero entry, and the frame ends in 00 00.
    const GuiAboutEntry entries[] = {{2, 0, 0, {}, {}}, {1, 0, 1, {"Lab", 3}, {"", 0}}, {0, 0, 0, {}, {}}};
    const FrameCase cases[] = {
        {"define topic", 77, [&] { guiHints(GH_DDE_DEFINE_SRV_TOPIC, hintargs::dde({"T", 1}, {}, {}, 0, items, nullptr, 2)); },
         "00 10 3F 01 54 00 02 02 49 31 02 49 32"},
        {"request items", 77, [&] { guiHints(GH_DDE_REQ_ITEM_DATA, hintargs::dde({"S", 1}, {"T", 1}, {}, 9, items, nullptr, 1)); },
         "00 11 41 01 53 01 54 00 09 00 01 02 49 31"},
        {"poke", 77, [&] { guiHints(GH_DDE_POKE_ITEM_DATA, hintargs::dde({"S", 1}, {"T", 1}, {}, 0, items, values, 2)); },
         "00 17 42 01 53 01 54 00 02 02 49 31 00 01 76 02 49 32 00 00"},
        {"command", 77, [&] { guiHints(GH_DDE_EXEC_COMMAND, hintargs::dde({"S", 1}, {"T", 1}, {"go", 2}, 0, nullptr, nullptr, 0)); },
         "00 0E 43 01 53 01 54 00 02 67 6F"},
        {"below revision 15", 14, [&] { guiHints(GH_DDE_EXEC_COMMAND, hintargs::dde({"S", 1}, {"T", 1}, {"go", 2}, 0, nullptr, nullptr, 0)); },
         ""},
        {"client execute at 52", 52, [] { guiHints(GH_CLIENT_EXECUTE, hintargs::clientExecute(5, 2, {"a", 1}, {"b", 1}, {"", 0}, 3)); },
         "00 16 4C 00 05 00 02 00 01 61 00 01 62 00 00 00 03 00 00"},
        {"client execute at 51", 51, [] { guiHints(GH_CLIENT_EXECUTE, hintargs::clientExecute(5, 2, {"a", 1}, {"b", 1}, {"", 0}, 3)); },
         "00 0F 4C 00 05 00 02 00 01 61 00 00"},
        {"about entries", 77, [&] { guiHints(GH_EXTENDED_ABOUT_BOX_INFO, hintargs::aboutEntries(entries)); },
         "00 17 4D 00 02 00 00 00 01 00 00 00 01 03 4C 61 62 00 00 00"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        gui(c.revision, [&](std::string& out) {
            c.send();
            EXPECT_EQ(frames(out), c.expected);
        });
    }
}

// Each gate at n - 1 and n.
TEST_F(GuiTest, RevisionGates) {
    // Walks the whole hint table, so a gated hint added to a family not skipped below is tested
    // without a new row.
    for (int hint = 0; hint < kHintCount; ++hint) {
        const HintInfo& info = hintInfo(hint);
        // A revision of 0 or less leaves no gate to test. Dde, Builder and AboutEntries hints take
        // their data in other forms (dde(), guiSetBuilderPayload(), aboutEntries()), which the one
        // argument list used here does not supply.
        if (info.revision <= 0 || info.family == HintFamily::Bad || info.family == HintFamily::Dde ||
            info.family == HintFamily::Builder || info.family == HintFamily::WriteStream ||
            info.family == HintFamily::AboutEntries)
            continue;
        SCOPED_TRACE(info.name);
        // For a gate of 68 this tries 67 and 68. The cast makes both elements int, since a braced
        // list in a range-for needs a single type.
        for (int revision : {info.revision - 1, int(info.revision)}) {
            gui(revision, [&](std::string& out) {
                guiHints(hint, textAnd(1, "a", 1));
                // Checks both directions: silence below the gate and some output at it. Payloads
                // differ by hint, so the bytes are not compared.
                EXPECT_EQ(out.empty(), revision < info.revision) << revision;
            });
        }
    }
}

TEST_F(GuiTest, BadNumbersSendNothing) {
    // The trace is read from the returned SessionEnd, after the session is over, while the output
    // has to be checked inside it.
    const SessionEnd end = gui(77, [](std::string& out) {
        for (int hint : {0, 11, 12, 40, 41, 46, 47, 51, 53, 75, 95}) guiHints(hint);
        EXPECT_EQ(out, "");
    });
    // The trace writes the number in hex: 95 is 5f and 46 is 2e. Only these two are looked up; the
    // silence is checked for the whole list.
    EXPECT_NE(end.trace.find("guiHint: >>>bad hint #5f>>>"), std::string::npos);
    EXPECT_NE(end.trace.find("guiHint: >>>bad hint #2e>>>"), std::string::npos);
}

TEST_F(GuiTest, ALongSystemLocalTextIsCutToTheBuffer) {
    const std::string big(40000, 'q');
    gui(77, [&](std::string& out) {
        guiHints(GH_SYSTEM_LOCAL, text(big.data(), int(big.size())));
        // The limit applies to the whole frame: 3 prefix bytes, 2 of length, 1 code and 2 of text
        // length leave 30000 - 8 = 29992 bytes of text. The assertion also guards the indexing
        // below.
        ASSERT_EQ(out.size(), 30000u);
        EXPECT_EQ(uint8_t(out[3]) << 8 | uint8_t(out[4]), 30000);
        EXPECT_EQ(uint8_t(out[6]) << 8 | uint8_t(out[7]), 29992);
    });
}

TEST_F(GuiTest, WriteStreamOverTheFrameLimitGoesInParts) {
    std::string data(70000, 'd');
    gui(77, [&](std::string& out) {
        guiHints(GH_WRITE_STREAM, text(data.data(), int(data.size())));
        // The 16-bit frame length can hold at most 65535, so one part carries 65535 - 8 = 65527
        // bytes and the rest, 70000 - 65527 = 4473, follows in a frame with its own header.
        ASSERT_EQ(out.size(), 8u + 65527u + 8u + 4473u);
        // The uint8_t casts matter here: 65527 is FF F7, and where char is signed those bytes
        // would extend to negative numbers.
        EXPECT_EQ(uint8_t(out[6]) << 8 | uint8_t(out[7]), 65527);
        const size_t second = 8 + 65527;
        EXPECT_EQ(uint8_t(out[second + 3]) << 8 | uint8_t(out[second + 4]), 8 + 4473);
        EXPECT_EQ(uint8_t(out[second + 6]) << 8 | uint8_t(out[second + 7]), 4473);
    });
}

TEST_F(GuiTest, AttributeWords) {
    gui(77, [](std::string&) {
        // The low colour digit lands at bit 11 and the high one at bit 7, with 1 becoming 4 and 7
        // staying 7: 0x11 gives 0x2000 + 0x0200. Equal digits add 0x0004 while equalColourBit is
        // on. In the last row attribute 0x02 adds 0x0020.
        struct Case { int colour, attribute, word; bool equalBit; } const cases[] = {
            {0x07, 0, 0x3800, true}, {0x70, 0, 0x0380, true}, {0x77, 0, 0x3B84, true},
            {0x11, 0, 0x2204, true}, {0x11, 0, 0x2200, false}, {0x01, 0x02, 0x2020, true},
        };
        for (const Case& c : cases) {
            guiState().equalColourBit = c.equalBit;
            EXPECT_EQ(guiAttrWord(c.colour, c.attribute), c.word) << std::hex << c.colour;
        }
        guiState().equalColourBit = true;
        uint8_t word[2];
        map_to_attrs(word, 64);
        // The word is stored high byte first, and it equals the one expected for colour 0x07
        // above.
        EXPECT_EQ(word[0] << 8 | word[1], 0x3800);
    });
}

TEST_F(GuiTest, CrNulPaddingAndHintOutputOff) {
    gui(77, [](std::string& out) {
        guiState().crNullPad = true;
        // The literal is split because "\x00A" would be read as the single byte 0x0A.
        guiHints(GH_FLDMOVE_FAIL, text("\x0d\x00" "A", 3));
        // One NUL is added after the CR, but the length field leaves it out: it says 10 while 11
        // bytes go out. The explicit count 11 is needed because the string contains NULs.
        EXPECT_EQ(out, std::string("\x1b{!\x00\x0a\x12\x03\x0d\x00\x00" "A", 11));
        out.clear();
        guiState().hintOutput = false;
        guiHints(GH_INPUT);
        EXPECT_EQ(out, "");
    });
}

TEST_F(GuiTest, SystemAttributesSendOnlyTheChangedWords) {
    gui(77, [](std::string& out) {
        GuiSessionState& s = guiState();
        // Seven colours give seven two-byte words, so the frame is 6 + 14 = 20 bytes, or 14 in
        // hex; each 0x07 becomes 38 00.
        for (int i = 0; i < 7; ++i) s.sysAttrColour[i] = 0x07;
        guiHints(GH_SYS_ATR);
        EXPECT_EQ(frames(out), "00 14 11 38 00 38 00 38 00 38 00 38 00 38 00 38 00");
        out.clear();
        // Index 2 is the third word. The next frame keeps all seven places and puts 80 00 in those
        // that did not change, so position still identifies the attribute.
        s.sysAttrColour[2] = 0x70;
        guiHints(GH_SYS_ATR);
        EXPECT_EQ(frames(out), "00 14 11 80 00 80 00 03 80 80 00 80 00 80 00 80 00");
        out.clear();
        // With no word changed there is no frame at all, rather than one full of 80 00.
        guiHints(GH_SYS_ATR);
        EXPECT_EQ(out, "");
    });
}

TEST_F(GuiTest, AboutInfoOnlyWhenTheValuesChange) {
    gui(77, [](std::string& out) {
        guiHints(GH_ABOUT_INFO, about("001", "OP1", "T1"));
        EXPECT_FALSE(out.empty());
        out.clear();
        guiHints(GH_ABOUT_INFO, about("001", "OP1", "T1"));
        EXPECT_EQ(out, "");
        // The output is still empty from the repeat before, so whatever is found now comes from
        // the change of OP1 to OP2.
        guiHints(GH_ABOUT_INFO, about("001", "OP2", "T1"));
        EXPECT_FALSE(out.empty());
    });
}

TEST_F(GuiTest, AFloodOfFieldDataIsThrottled) {
    gui(77, [](std::string&) {
        // Exactly 10000 field hints pass without a wait; the next one is the first to count in
        // throttleWaits.
        for (int i = 0; i < 10000; ++i) guiHints(GH_FLD_DATA, placedText(1, 1, "v", 1));
        EXPECT_EQ(guiState().throttleWaits, 0);
        guiHints(GH_FLD_DATA, placedText(1, 1, "v", 1));
        EXPECT_EQ(guiState().throttleWaits, 1);
        // After an input hint, one more field hint adds no wait, and the counter stays at 1.
        guiHints(GH_INPUT);
        guiHints(GH_FLD_DATA, placedText(1, 1, "v", 1));
        EXPECT_EQ(guiState().throttleWaits, 1);
    });
}

// The base layer's argument lists, as its callers build them.
TEST_F(GuiTest, TheBaseLayersListsMapOntoTheFamilies) {
    // revision comes last with a default so that rows may omit it. The prompt row at 31 overrides
    // it: there the two-byte pause value is dropped, leaving 11 bytes (0B), while the same text at
    // 77 ends in 00 20, the 32 passed in. Lists of the wrong shape or size expect no output, not a
    // partial frame.
    struct Case {
        const char* name;
        int hint;
        std::vector<GuiHintArg> args;
        std::string expected;
        int revision = 77;
    } const cases[] = {
        {"user message", GH_UMSG, {hintNumber(0), hintNumber(2), hintText("hi", 2), hintNumber(7)},
         "00 0C 03 00 00 02 68 69 07"},
        {"error message", GH_EMSG, {hintNumber(0), hintText("", 0)}, "00 08 06 00 00"},
        {"flush", GH_FLUSH, {hintNumber(9)}, "00 07 14 00"},
        {"function name", GH_FUNCT_NAME, {hintText("F1", 2), hintText("T", 1)}, "00 0C 1D 02 46 31 01 54 00"},
        // a prompt: the answer's length as the kind, no title, the text, the pause value
        {"prompt", GH_PROMPT,
         {hintNumber(1), hintNumber(0), hintText("", 0), hintNumber(6), hintText("Mode: ", 6), hintNumber(0)},
         "00 11 13 01 00 06 4D 6F 64 65 3A 20 00 00"},
        {"pause prompt", GH_PROMPT,
         {hintNumber(1), hintNumber(0), hintText("", 0), hintNumber(2), hintText("Go", 2), hintNumber(32)},
         "00 0D 13 01 00 02 47 6F 00 20"},
        {"prompt below revision 32", GH_PROMPT,
         {hintNumber(8), hintNumber(0), hintText("", 0), hintNumber(2), hintText("Go", 2), hintNumber(32)},
         "00 0B 13 08 00 02 47 6F", 31},
        {"prompt with a title", GH_PROMPT,
         {hintNumber(3), hintNumber(1), hintText("T", 1), hintNumber(1), hintText("P", 1), hintNumber(0)},
         "00 0D 13 03 01 54 01 50 00 00"},
        {"a list of the wrong shape", GH_FLUSH, {hintText("x", 1)}, ""},
        {"too many numbers", GH_FLUSH, {hintNumber(1), hintNumber(2)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui(c.revision, [&](std::string& out) {
            guiState().aboutValid = true;  // the function name's about box is not of interest here
            guiState().aboutCompany[0] = 0;
            guiHintList(c.hint, c.args.data(), int(c.args.size()));
            EXPECT_EQ(frames(out), c.expected);
        });
    }
    gui(77, [](std::string& out) {
        // The digits are converted to a number: "12" leaves as 00 0C, not as the characters 31 32.
        // An empty text for a hint without payload gives the bare header.
        guiHintText(GH_LS_UPDATE, "12", 2);
        guiHintText(GH_STILL_BUSY, "", 0);
        EXPECT_EQ(frames(out), "00 08 23 00 0C | 00 06 53");
    });
}

TEST_F(GuiTest, NothingWithoutGuiMode) {
    gui(77, [](std::string& out) {
        // The mode is switched off inside the session, so the silence comes from the mode and not
        // from a missing session.
        guiSetModeOn(false);
        guiHints(GH_INPUT);
        EXPECT_EQ(out, "");
    });
}

TEST_F(GuiTest, LevelPredicates) {
    // The rows keep type and kind apart: {1, 2, 0, 4} satisfies guiK1LvlB3 but not guiGreenLvlB3,
    // and {0, 1, 2, 4} the reverse. Level 9 in {3, 4, 9, 5} passes all the A thresholds, while {3,
    // 4, 0, 0} passes none.
    struct Case { int type, kind, a, b; } const cases[] = {
        {1, 2, 0, 4}, {3, 4, 9, 5}, {5, 5, 3, 1}, {3, 4, 0, 0}, {0, 1, 2, 4}, {2, 3, 6, 3},
    };
    gui(77, [&](std::string&) {
        for (const Case& c : cases) {
            GuiSessionState& s = guiState();
            s.clientType = c.type; s.clientKind = c.kind; s.levelA = c.a; s.levelB = c.b;
            SCOPED_TRACE(testing::Message() << c.type << "/" << c.a << "/" << c.b);
            EXPECT_EQ(guiLvlA1(), c.a > 1);
            EXPECT_EQ(guiLvlA3(), c.a > 3);
            EXPECT_EQ(guiLvlB0(), c.b > 0);
            EXPECT_EQ(guiLvlB2(), c.b > 2);
            EXPECT_EQ(guiLvlB3(), c.b > 3);
            EXPECT_EQ(guiIsClientKind3(), c.type == 3);
            EXPECT_EQ(guiIsClientKind5(), c.type == 5);
            EXPECT_EQ(guiGreenLvlB3(), c.kind == 1 && c.b > 3);
            EXPECT_EQ(guiK1LvlB3(), c.type == 1 && c.b > 3);
            // These tables and an[] are matched by index, so their order must agree; 3 is absent
            // from all of them. For {5, 5, 3, 1} the a5 entries for 0, 1 and 2 hold, those from 4
            // up do not, and every a3 entry is false.
            bool (*const a3[])() = {guiK3LvlA0, guiK3LvlA1, guiK3LvlA2, guiK3LvlA4, guiK3LvlA5,
                                    guiK3LvlA6, guiK3LvlA7, guiK3LvlA8};
            bool (*const a5[])() = {guiK5LvlA0, guiK5LvlA1, guiK5LvlA2, guiK5LvlA4, guiK5LvlA5,
                                    guiK5LvlA6, guiK5LvlA7, guiK5LvlA8};
            const int an[] = {0, 1, 2, 4, 5, 6, 7, 8};
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(a3[i](), c.type == 3 && c.a > an[i]) << an[i];
                EXPECT_EQ(a5[i](), c.type == 5 && c.a > an[i]) << an[i];
            }
            bool (*const b3[])() = {guiK3LvlB0, guiK3LvlB2, guiK3LvlB3, guiK3LvlB4};
            bool (*const b5[])() = {guiK5LvlB0, guiK5LvlB2, guiK5LvlB3, guiK5LvlB4};
            // Same pairing for the B levels, without 1. The comparison is strict: b = 3 passes 0
            // and 2 but not 3.
            const int bn[] = {0, 2, 3, 4};
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(b3[i](), c.type == 3 && c.b > bn[i]) << bn[i];
                EXPECT_EQ(b5[i](), c.type == 5 && c.b > bn[i]) << bn[i];
            }
        }
        // Letter case does not matter, and a character without an alignment, such as 'x', yields
        // 0.
        EXPECT_EQ(guiAlignCode('r'), 3);
        EXPECT_EQ(guiAlignCode('R'), 3);
        EXPECT_EQ(guiAlignCode('9'), 15);
        EXPECT_EQ(guiAlignCode('x'), 0);
        // The mode reads as -1 in these sessions, so a comparison with 1 would fail.
        EXPECT_EQ(guiGetMode(), -1);
    });
}

}  // namespace
}  // namespace kalvo::test
