// The terminal definition from CRTCTL records and the attribute map.
#include "kernel/srck/terminal/term_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "kernel/base/thread_state.h"
#include "kernel/srck/terminal/screen_test_util.h"

namespace kalvo::test {
namespace {

// Exercises the hexadecimal decoder directly and the rest through short sessions: a test writes
// terminal records, screen() runs a session with the given configuration and calls the lambda
// inside it, and the SessionEnd it returns carries the exit status and the trace. Slots and the
// attribute map belong to the calling thread's session, so they are checked inside the lambda,
// while exit status and trace are checked after it. Records have to be written before the session
// that loads them. The two string helpers take the length from the terminal code, so sequences
// holding zero bytes compare whole.
std::string slotText(int slot) {
    const uint8_t* bytes = nullptr;
    const int n = termSlot(slot, &bytes);
    return n > 0 ? std::string(reinterpret_cast<const char*>(bytes), size_t(n)) : "";
}

// The sequence buffer starts with its length byte, hence the + 1. The returned length is used
// because kind 2 builds sequences with zero bytes inside, which would cut a plain C string short.
std::string built(int colour, int attribute) {
    const int n = attrBuild(colour, attribute);
    return std::string(reinterpret_cast<const char*>(attrSequence() + 1), size_t(n));
}

// Each case shows one rule: " 1" is 15 and 1, so F1; in "1 41" the blank second digit turns the
// first byte into FF; "1B1g" keeps the 1B decoded before the bad character; "1b" fails inside its
// first pair and gives nothing; the odd digit of "1B5" is dropped without an error.
TEST(HexDecode, PairsBlanksAndBadCharacters) {
    struct Case {
        const char* text;
        std::string bytes;
        bool error;
    } const cases[] = {
        {"1B5B", "\x1b[", false},
        {" 1", "\xf1", false},
        {"1 41", "\xff\x41", false},
        {"1B1g", "\x1b", true},
        {"1B5B    ", "\x1b[", false},  // the record's padding
        {"1b", "", true},
        {"#1", "", true},
        {"1B5", "\x1b", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The decoder sets the error bit but does not clear it for good text. Without this reset
        // the error of "1B1g" would fail the padded case after it.
        setErrorFlag(false);
        uint8_t out[64];
        const int n = hexDecode(c.text, int(strlen(c.text)), out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 1), size_t(n)), c.bytes);
        EXPECT_EQ(out[0], n) << "the length counts the bytes decoded";
        EXPECT_EQ(errorFlag(), c.error);
    }
    setErrorFlag(false);
}

class TermDefTest : public ScreenTest {};

TEST_F(TermDefTest, TheAnsiDefinitionLoads) {
    const SessionEnd end = screen("", [](TerminalPipe&) {
        const TerminalDefinition& d = termDef();
        EXPECT_EQ(d.kind, 3);
        EXPECT_EQ(d.params[TP_METHOD], 3);
        EXPECT_EQ(d.params[TP_ROWS], 24);
        EXPECT_EQ(d.params[TP_COLUMNS], 80);
        EXPECT_EQ(d.params[TP_ERASE], 0x7F);
        // The cost is the number of bytes in the move to the last row and column of a 24 by 80
        // screen.
        EXPECT_EQ(d.moveCost, 8) << "ESC [ 2 4 ; 8 0 H";
        EXPECT_FALSE(d.noBackgroundColours);
        EXPECT_FALSE(d.updateVariant);
        EXPECT_FALSE(threadContext().pGS->terminal.guiSession);
        EXPECT_EQ(slotText(TS_CLEAR), "\x1b[2J");
        // Key ids count from 1, so the - 1 puts key id 1 on kFnKeyFirstSlot itself.
        EXPECT_EQ(slotText(kFnKeyFirstSlot - 1 + kKeyInterrupt), "\x1b[24~");
        EXPECT_EQ(slotText(TS_LINE_CODES + int(LINE_TOP_LEFT)), "l");
        EXPECT_EQ(slotText(3), "") << "an empty field leaves its slot empty";
        // isCommandChar reads the loaded parameters, so this also checks that the command
        // characters came in from field 1.
        EXPECT_EQ(isCommandChar('/'), 1);
        EXPECT_EQ(isCommandChar('a'), 0);
    });
    // A session that runs through its lambda has no exit status; one ended at its set-up has 1.
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(TermDefTest, AMissingDefinitionEndsTheSession) {
    const SessionEnd end = screen(typeConfig("NOSUCH"), [](TerminalPipe&) {});
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_NE(end.trace.find("ERRSysError: 7 NOSUCH"), std::string::npos) << end.trace;
}

TEST_F(TermDefTest, AnUnknownClientCodeSetIsError670) {
    TerminalSpec bad = ansiTerminal("CS1"), good = ansiTerminal("CS2");
    bad.codeSet = "NOSUCH";
    good.codeSet = "ASCII";
    // ANSI is written along with the two, for the session below that starts without a type in its
    // configuration.
    writeTerminalDefinitions(zanpath, {bad, good, ansiTerminal("ANSI")});
    // Loaded later in a session: reported, and the definition loads on.
    const SessionEnd later = screen("", [](TerminalPipe&) {
        setErrorFlag(false);
        termLoadDef("CS1");
        EXPECT_TRUE(errorFlag()) << "the report sets the error flag";
        EXPECT_EQ(slotText(TS_CLEAR), "\x1b[2J");
        // Cleared again, or the error left by CS1 would be taken for one of CS2.
        setErrorFlag(false);
        termLoadDef("CS2");
        EXPECT_FALSE(errorFlag());
    });
    EXPECT_FALSE(later.exitStatus.has_value());
    EXPECT_NE(later.trace.find("ERRSysError: 670 NOSUCH"), std::string::npos) << later.trace;
    // At the session's start the set-up's error check ends the session on it.
    for (const char* type : {"CS1", "CS2"}) {
        SCOPED_TRACE(type);
        // The recorded calls have to go before each round: the status sent for CS1 would otherwise
        // be counted for CS2 too.
        clearNeighbourCalls();
        const SessionEnd end = screen(typeConfig(type), [](TerminalPipe&) {});
        const bool unknown = std::string(type) == "CS1";
        EXPECT_EQ(end.exitStatus, unknown ? std::optional<int>(1) : std::nullopt);
        EXPECT_EQ(end.trace.find("ERRSysError: 670 NOSUCH") != std::string::npos, unknown) << end.trace;
        const std::vector<std::string> calls = neighbourCalls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ZMBsendStatus 116 0 0"), unknown ? 1 : 0);
    }
}

TEST_F(TermDefTest, AGuiKindMapsTheUserFunctionKeys) {
    TerminalSpec gui = ansiTerminal("GUIK");
    // 131 is 128 + 3: bit 7 marks the GUI terminal and sets the session flag, and the kind kept in
    // the definition is the remaining 3.
    gui.kind = 131;
    gui.keys[34] = "\x1b[q";  // UFKEY2 of the definition stays
    gui.keys[42] = "\x1b[z";  // UFKEY10 too
    writeTerminalDefinitions(zanpath, {gui});
    const SessionEnd end = screen(typeConfig("GUIK"), [](TerminalPipe&) {
        EXPECT_TRUE(threadContext().pGS->terminal.guiSession);
        EXPECT_EQ(termDef().kind, 3);
        // User function key n is in slot 68 + n. Key id 34 of the record goes to slot 36 + 34 =
        // 70, which is key(2), and key id 42 to slot 78, which is key(10).
        const auto key = [](int n) { return slotText(68 + n); };
        EXPECT_EQ(key(1), "\x1b[f01~");
        EXPECT_EQ(key(2), "\x1b[q");
        EXPECT_EQ(key(10), "\x1b[z");
        EXPECT_EQ(key(11), "\x1b[f11~");
        // The tens are one character counted on from '0': key 100 has 10 tens, '0' + 10 = ':', and
        // key 200 has 20, '0' + 20 = 'D'.
        EXPECT_EQ(key(100), "\x1b[f:0~");
        EXPECT_EQ(key(200), "\x1b[fD0~");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(TermDefTest, ABadHexCharacterSetsTheErrorBitAndCutsTheSequence) {
    TerminalSpec bad = ansiTerminal("BAD");
    // 1B is decoded, then the "g" stops the work, so the slot holds the single byte ESC and the
    // "2J" is lost.
    bad.rawFields[4] = "1B1g2J";  // slot 2
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), bad});
    const SessionEnd end = screen("", [](TerminalPipe&) {
        setErrorFlag(false);
        termLoadDef("BAD");
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(slotText(TS_CLEAR), "\x1b");
        setErrorFlag(false);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    // At the session's start the error bit ends it.
    const SessionEnd atStart = screen(typeConfig("BAD"), [](TerminalPipe&) {});
    EXPECT_EQ(atStart.exitStatus, 1);
}

// Kind 3 (ANSI colour) sequences; the map index of the set-up's own two pairs.
TEST_F(TermDefTest, AnsiAttributeSequences) {
    TerminalSpec noBackground = ansiTerminal("NOBG");
    noBackground.backgroundColours = false;
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), noBackground});
    screen("", [](TerminalPipe&) {
        // The numbers follow one order: 0, then 1, 4 and 5 for ATTR_02, ATTR_10 and ATTR_04, then
        // 40 + background and 30 + foreground. Colour 0x42 is background 4 on foreground 2, so
        // 44;32. Reverse swaps the two before hidden makes the foreground equal the background:
        // 0x16 becomes background 6, foreground 1, and then 46;36.
        const struct {
            int colour, attribute;
            const char* seq;
        } cases[] = {
            {0x07, 0, "\x1b[0;40;37m"},        {0x07, ATTR_REVERSE, "\x1b[0;47;30m"},
            {0x07, ATTR_02, "\x1b[0;1;40;37m"}, {0x07, ATTR_HIDDEN, "\x1b[0;40;30m"},
            {0x07, ATTR_10, "\x1b[0;4;40;37m"}, {0x07, ATTR_04, "\x1b[0;5;40;37m"},
            {0x42, ATTR_02 | ATTR_10 | ATTR_04, "\x1b[0;1;4;5;44;32m"},
            {0x16, ATTR_REVERSE | ATTR_HIDDEN, "\x1b[0;46;36m"},
        };
        for (const auto& c : cases) {
            // The + 1 skips the ESC, so that a failure message stays printable.
            SCOPED_TRACE(c.seq + 1);
            EXPECT_EQ(built(c.colour, c.attribute), c.seq);
        }
        EXPECT_EQ(systcnv(7, 0), 0);
        EXPECT_EQ(systcnv(0, 0), 0) << "colour 0 is white on black in a character session";
        EXPECT_EQ(systcnv(0, ATTR_HIDDEN), 1);
        // Only 10 bytes are compared, the length of this sequence, because an entry is measured by
        // its length byte and not by a closing zero.
        EXPECT_EQ(text(reinterpret_cast<const char*>(attrEntrySequence(1) + 1)).substr(0, 10), "\x1b[0;40;30m");
    });
    screen(typeConfig("NOBG"), [](TerminalPipe&) {
        // Without background colours the 40 + n part is missing, and hidden text is drawn in 30
        // whatever the background bits say: 0x47 gives 30, not 34.
        EXPECT_EQ(built(0x07, 0), "\x1b[0;37m");
        EXPECT_EQ(built(0x47, ATTR_HIDDEN), "\x1b[0;30m");
    });
}

// The other kinds, each with slots of its own and sequences worked out by hand.
TEST_F(TermDefTest, SequencesOfEveryKind) {
    // The slot map replaces the one of the ANSI terminal, so a case has just the slots it names
    // plus 4 and 5, and nothing of ANSI leaks into its sequence.
    auto spec = [](const std::string& type, int kind, std::map<int, std::string> slots) {
        TerminalSpec t = ansiTerminal(type);
        t.kind = kind;
        t.slots = slots;
        t.slots[4] = "\x1b[";
        t.slots[5] = ";H";
        return t;
    };
    // Each attribute slot holds a different single bit, so an ORed result tells which slots went
    // into it: 0x43 is the normal 0x40 with 0x01 and 0x02.
    const std::map<int, std::string> bits = {{10, "\x01"}, {11, "\x02"}, {12, "\x04"}, {14, "\x10"},
                                             {15, "\x08"}};
    auto with = [&](std::map<int, std::string> extra) {
        std::map<int, std::string> all = bits;
        for (auto& [k, v] : extra) all[k] = v;
        return all;
    };
    std::map<int, std::string> colours;
    // Slots 21 to 28 hold 0x20 to 0x27, so the low digit of a result names the colour it came
    // from.
    for (int c = 0; c < 8; ++c) colours[21 + c] = std::string(1, char(0x20 + c));
    auto withColours = [&](std::map<int, std::string> extra) {
        std::map<int, std::string> all = with(extra);
        for (auto& [k, v] : colours) all[k] = v;
        return all;
    };
    struct Case {
        TerminalSpec spec;
        int colour, attribute;
        std::string seq;
    };
    // Some results by numbers. Kind 4 turns 7;0 into 15;8 for ATTR_10 with ATTR_04, 8 more on each
    // number. Kind 7 with colours gives 0x40 | 0x27 = 0x67 for 0x07, and 0x40 | 0x21 = 0x61 for
    // 0x12, the byte of background 1. On the console 0x07 becomes 0x70 reversed, 7 + 8 = 0x0f with
    // ATTR_10 and 128 + 7 = 0x87 with ATTR_04.
    const std::vector<Case> cases = {
        // Kind 1: slot 8, then normal OR the bits' bytes.
        {spec("K1", 1, with({{8, "\x1b"}, {16, "\x40"}})), 0x07, ATTR_REVERSE | ATTR_02, "\x1b\x43"},
        {spec("K1", 1, with({{8, "\x1b"}, {16, "\x40"}})), 0x07, ATTR_HIDDEN, "\x1b\x48"},
        {spec("K1N", 1, with({{16, "\x40"}})), 0x07, 0, ""},
        // Kind 2: placeholders stay 255; the colour's first byte, then the bits twice.
        {spec("K2", 2, withColours({{8, "A"}, {16, "N\xff"}, {19, "C"}})), 0x07, ATTR_REVERSE | ATTR_02,
         "N\xff" "C\xff\x27" "A\xff\x03\x03"},
        {spec("K2", 2, withColours({{8, "A"}, {16, "N\xff"}, {19, "C"}})), 0x17, 0,
         std::string("N\xff" "C\xff\x00" "A\xff\x00\x00", 9)},
        // Kind 4: numeric colours.
        {spec("K4", 4, with({{19, "\x1b["}, {20, "m"}})), 0x07, 0, "\x1b[7;0m"},
        {spec("K4", 4, with({{19, "\x1b["}, {20, "m"}})), 0x07, ATTR_REVERSE, "\x1b[0;7m"},
        {spec("K4", 4, with({{19, "\x1b["}, {20, "m"}})), 0x07, ATTR_10 | ATTR_04, "\x1b[15;8m"},
        {spec("K4", 4, with({{19, "\x1b["}, {20, "m"}})), 0x37, ATTR_HIDDEN, "\x1b[3;3m"},
        {spec("K4N", 4, {{8, "\x1b["}, {9, "m"}, {16, "0"}, {10, "7"}, {11, "1"}}), 0x07,
         ATTR_REVERSE | ATTR_02, "\x1b[0;7;1m"},
        // Kind 5: start, normal, the bits, end; the last byte left out.
        {spec("K5", 5, {{8, "<"}, {9, ">"}, {16, "n"}, {10, "r"}, {11, "b"}, {15, "h"}}), 0x07,
         ATTR_REVERSE | ATTR_02, "<nrb"},
        // Kind 7: one byte.
        {spec("K7", 7, with({{16, "\x40"}})), 0x07, ATTR_REVERSE | ATTR_02, "\x43"},
        {spec("K7", 7, with({{16, "\x40"}})), 0x07, ATTR_HIDDEN, "\x08"},
        {spec("K7C", 7, withColours({{16, "\x40"}, {19, "c"}})), 0x07, 0, "\x67"},
        {spec("K7C", 7, withColours({{16, "\x40"}, {19, "c"}})), 0x22, 0, "\x48"},
        {spec("K7C", 7, withColours({{16, "\x40"}, {19, "c"}})), 0x12, 0, "\x61"},
        // Kind 9, the console: foreground low, background high, 8 for 0x10, 128 for 0x04.
        {spec("K9", 9, withColours({{19, "c"}})), 0x07, 0, "\x07"},
        {spec("K9", 9, withColours({{19, "c"}})), 0x07, ATTR_REVERSE, "\x70"},
        {spec("K9", 9, withColours({{19, "c"}})), 0x07, ATTR_10, "\x0f"},
        {spec("K9", 9, withColours({{19, "c"}})), 0x07, ATTR_04, "\x87"},
        {spec("K9N", 9, with({})), 0x34, ATTR_HIDDEN, "\x01"},
        {spec("K6", 6, with({{8, "\x1b"}})), 0x07, 0, ""},
    };
    std::vector<TerminalSpec> specs = {ansiTerminal("ANSI")};
    // Records are keyed by type and several cases share one, so cases of the same type must have
    // equal slots and kind.
    for (const Case& c : cases) specs.push_back(c.spec);
    writeTerminalDefinitions(zanpath, specs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.type + " " + std::to_string(c.colour) + "/" + std::to_string(c.attribute));
        std::string got;
        screen("", [&](TerminalPipe&) {
            termLoadDef(c.spec.type.c_str());
            // Copied out as a string, since the comparison is made after the session has ended.
            got = built(c.colour, c.attribute);
        });
        EXPECT_EQ(got, c.seq) << testing::PrintToString(got);
    }
}

TEST_F(TermDefTest, EqualSequencesShareAnIndexOnlyInCharacterSessions) {
    TerminalSpec plain = ansiTerminal("PLAIN");
    plain.slots.erase(19);  // no colour: the sequence does not depend on the colour
    plain.slots[8] = "\x1b[";
    plain.slots[9] = "m";
    TerminalSpec gui = plain;
    gui.type = "PLAINGUI";
    gui.kind = 131;
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), plain, gui});
    for (const char* type : {"PLAIN", "PLAINGUI"}) {
        SCOPED_TRACE(type);
        screen(typeConfig(type), [type](TerminalPipe&) {
            const bool character = std::string(type) == "PLAIN";
            const int a = systcnv(0x12, ATTR_02), b = systcnv(0x34, ATTR_02);
            // In a character session the second pair builds the same bytes and gets the first
            // one's index; a GUI session keeps both pairs apart.
            EXPECT_EQ(a == b, character);
            EXPECT_EQ(systcnv(0x34, ATTR_02), b) << "the same pair again";
            int colour = 0, attribute = 0;
            getAttrPair(b, &colour, &attribute);
            EXPECT_EQ(colour, character ? 0x12 : 0x34) << "an alias answers the entry it names";
        });
    }
}

TEST_F(TermDefTest, TheMapHoldsSixtyFourPairsAndSaveGoesBack) {
    // The trace level makes the "table full" line, looked for at the end, appear in the trace.
    const SessionEnd end = screen("kalvo.virtualMachine.trace.level.gui=1\n", [](TerminalPipe&) {
        const int start = attrMapCount();
        ASSERT_EQ(start, 2) << "the set-up's default and hidden attributes";
        attrMapSave(0);
        const int added = systcnv(0x01, 0);
        EXPECT_EQ(added, 2);
        EXPECT_EQ(attrMapCount(), 3);
        attrMapSave(1);
        EXPECT_EQ(attrMapCount(), 2) << "the pairs added since the save are forgotten";
        EXPECT_EQ(systcnv(0x01, 0), 2) << "added anew";
        EXPECT_EQ(attrMapCount(), 3);
        // Pairs no entry has yet: every colour byte but 0 (which is 7) with the attribute 0x10.
        int next = 1;
        // Counts through the colour bytes with three bits a side: 1 gives 0x01, 8 gives 0x10, 62
        // gives 0x76. The loop takes 61 of them and the overflow check one more, so none repeats;
        // a repeated pair would get its old index and the map would not fill.
        const auto fresh = [&next] {
            const int colour = (next / 8) << 4 | (next % 8);
            ++next;
            return colour;
        };
        for (int i = attrMapCount(); i < kAttrEntries; ++i) EXPECT_EQ(systcnv(fresh(), ATTR_10), i);
        EXPECT_EQ(attrMapCount(), kAttrEntries);
        setErrorFlag(false);
        // The 65th pair gets the index of the last entry.
        EXPECT_EQ(systcnv(fresh(), ATTR_10), 63);
        EXPECT_FALSE(errorFlag()) << "the error bit is cleared after the report";
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_NE(end.trace.find("ERRSysError: 187"), std::string::npos);
    EXPECT_NE(end.trace.find("systcnv: map index table full: returning 63"), std::string::npos);
}

TEST_F(TermDefTest, ASequenceOverThirtyTwoBytesIsLeftOut) {
    TerminalSpec big = ansiTerminal("BIG");
    big.slots[19] = std::string(10, 'S');
    big.slots[16] = std::string(10, 'N');
    big.slots[11] = std::string(10, 'B');
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), big});
    const SessionEnd end = screen("kalvo.virtualMachine.trace.level.gui=1\n", [](TerminalPipe&) {
        // A sequence that does not fit is dropped whole, not cut, and the pieces already in the
        // buffer stay.
        termLoadDef("BIG");
        // 31 bytes, the ";" makes 32; the colours and the end do not fit any more.
        EXPECT_EQ(built(0x07, ATTR_02), std::string(10, 'S') + std::string(10, 'N') + ";" +
                                            std::string(10, 'B') + ";");
    });
    EXPECT_NE(end.trace.find("cattr: bad attr length"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
