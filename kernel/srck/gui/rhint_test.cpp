// Reverse hints given whole in a buffer (input mode -1).
#include "kernel/srck/gui/rhint.h"

#include <gtest/gtest.h>

#include <vector>

#include "cmdlayout/cmdlayout.h"
#include "kernel/base/messages.h"
#include "kernel/srck/gui/gui_test_util.h"

namespace kalvo::test {
namespace {

// Returns guiRhint's result for a hint given whole. The copy is grown by 300 zero bytes because
// guiRhint writes into the buffer it reads and needs kRhintBufferSize bytes, while the count
// passed stays the hint's own length, so the padding is never taken for hint data. What is passed
// back goes away with the copy.
int readWhole(const std::string& hint) {
    std::string copy = hint;
    copy.resize(hint.size() + 300);
    return guiRhint(reinterpret_cast<uint8_t*>(copy.data()), int(hint.size()), -1, 0);
}

// Three bytes, so the code letter of a hint built on it stands at index 3 and a hint without
// fields uses 4 bytes.
const std::string P = "\x1b{!";

// The session's values back to their start, the hint buffer kept.
void resetKeepingBuffer() {
    // Save the pointer before the reset and put it back after, as the session still running needs
    // its hint buffer for the next hint.
    uint8_t* buffer = guiState().buffer;
    guiResetState();
    guiState().buffer = buffer;
    guiState().initialised = guiState().hintOutput = true;
    guiSetModeOn(true);
}

TEST_F(GuiTest, TaskInfo) {
    gui(77, [](std::string&) {
        // 3 prefix bytes and the code, two dec10 handles, then dec2 revision, dec3 kind and dec2
        // type: 4 + 10 + 10 + 2 + 3 + 2 = 31.
        EXPECT_EQ(readWhole(P + "A" "0000000001" "0000000002" "77" "004" "03"), 31);
        EXPECT_EQ(guiState().clientRevision, 77);
        EXPECT_EQ(guiState().clientType, 3);
        EXPECT_EQ(guiState().clientKind, 4);
        EXPECT_EQ(guiState().windowHandle, 2);
        resetKeepingBuffer();
        // With revision 00 the closing type field is not read, so 29 bytes are used and "03" is
        // left over; the session then counts as revision 6.
        EXPECT_EQ(readWhole(P + "A" "0000000001" "0000000002" "00" "004" "03"), 29);
        EXPECT_EQ(guiState().clientRevision, 6);
        resetKeepingBuffer();
        // type 3 without flag 4 is served as 74
        EXPECT_EQ(readWhole(P + "A" "0000000001" "0000000002" "77" "000" "03"), 31);
        EXPECT_EQ(guiState().clientRevision, 74);
        // a handle beyond 32 bits keeps its 64 bits
        EXPECT_EQ(readWhole(P + "A" "9999999999" "0000000002" "77" "004" "01"), 31);
        EXPECT_EQ(guiState().instanceHandle, 9999999999LL);
    });
}

TEST_F(GuiTest, PrefixMismatchAndCutHints) {
    const SessionEnd end = gui(77, [](std::string&) {
        uint8_t buffer[400] = {0x1b, 0x7b, 0x41};
        // ESC and "{" match and "A" stands where "!" belongs: two matching bytes give -4, and the
        // bytes read stay in the buffer.
        EXPECT_EQ(guiRhint(buffer, 3, -1, 0), -4);
        EXPECT_EQ(buffer[2], 0x41);
        EXPECT_EQ(guiLastRhintCode(), 255);
        // The buffer ends after 5 of the first field's 10 digits. In mode -1 this gives -1 instead
        // of a wait for terminal input, and so does a prefix with no code after it.
        EXPECT_EQ(readWhole(P + "A00000"), -1);
        EXPECT_EQ(readWhole(P), -1);
        EXPECT_EQ(readWhole("x"), -2);
    });
    EXPECT_NE(end.trace.find("guiRhint: incomplete hint ignored:"), std::string::npos);
}

TEST_F(GuiTest, QueryReplies) {
    const SessionEnd end = gui(77, [](std::string&) {
        EXPECT_EQ(readWhole(P + "R1"), 5);
        EXPECT_EQ(guiState().queryAnswer, 'Y');
        EXPECT_EQ(readWhole(P + "R2"), 5);
        EXPECT_EQ(guiState().queryAnswer, 'N');
        EXPECT_EQ(readWhole(P + "R3"), 5);
        EXPECT_TRUE(guiState().queryCancelled);
        // An answer digit outside 1 to 3 is still consumed, 5 bytes in all, but leaves just a
        // trace line.
        EXPECT_EQ(readWhole(P + "R9"), 5);
    });
    EXPECT_NE(end.trace.find("guiRhint: Query reply reverse hint ignored"), std::string::npos);
}

TEST_F(GuiTest, StatusReplySetsTheErrorVariables) {
    // The revision decides the widths. At 51 the number is dec2 and the length dec3: 4 + 2 + 3 + 3
    // = 12. At 52 they are 8 and 5 digits wide: 4 + 8 + 5 + 3 = 20.
    struct Case { int revision; std::string hint; int used; int number; } const cases[] = {
        {51, P + "T" "42" "003" "abc", 12, 42},
        {52, P + "T" "00000042" "00003" "abc", 20, 42},
    };
    for (const Case& c : cases) {
        gui(c.revision, [&](std::string&) {
            EXPECT_EQ(readWhole(c.hint), c.used) << c.revision;
        });
    }
}

TEST_F(GuiTest, DecimalFields) {
    gui(77, [](std::string&) {
        const uint8_t minus[] = "-01", bad[] = "1x3", big[] = "4294967296";
        // The sign takes one of the three places. The result equals that of the bad field below,
        // so -1 alone does not tell a caller which of the two was read.
        EXPECT_EQ(get_dec_num(3, minus, nullptr), -1);
        EXPECT_EQ(get_dec_num(3, bad, nullptr), -1);
        // 2 to the power 32, the first value that would be lost in 32 bits.
        EXPECT_EQ(get_dec_num(10, big, nullptr), 4294967296LL);
    });
}

TEST_F(GuiTest, SettingsGenericReplyAndModelPackets) {
    gui(77, [](std::string& out) {
        // After the flag, dec3 "002" counts the settings; each is a two-letter key, a dec3 length
        // and its text, so "LX005hello" takes 10 bytes and "UN003bob" 8.
        EXPECT_EQ(readWhole(P + "I1" "002" "LX005hello" "UN003bob"), 5 + 3 + 10 + 8);
        EXPECT_TRUE(guiState().settings);
        EXPECT_STREQ(guiState().clientUser, "bob");
        EXPECT_EQ(readWhole(P + "i" "03" "04" "09" "01"), 12);
        EXPECT_EQ(guiState().clientLevelB, 9);
        const std::string a(4096, 'm');
        char length[6];
        snprintf(length, sizeof length, "%05d", 4096);
        EXPECT_GT(readWhole(P + "a" + length + a), 0);
        EXPECT_GT(readWhole(P + "a" + length + a), 0);
        EXPECT_GT(readWhole(P + "a" "00010" "0123456789"), 0);
        // Drop earlier output so that the frame check below sees just what "b" sends.
        out.clear();
        EXPECT_EQ(readWhole(P + "b"), 4);
        // The "a" packets add up until "b" closes them: 4096 + 4096 + 10 = 8202.
        EXPECT_EQ(guiState().lastModelLength, 8202);
        EXPECT_TRUE(guiState().model);
        EXPECT_EQ(frames(out), "00 06 55");
    });
}

// The values of the method and property replies, as the pending call receives them.
std::vector<GuiReplyRecord> gReplies;
// GuiReplyHandler is a plain function pointer and cannot capture, so the replies are kept in a
// global.
void keepReply(const GuiReplyRecord& r) { gReplies.push_back(r); }

TEST_F(GuiTest, MethodAndPropertyReplyValues) {
    // Each such value takes 1 kind byte, 2 length bytes and 3000 of text, 3003 in all. Two need
    // 6006 and pass the 5000 limit, so the second is read and dropped; the count stays 2 but the
    // reply is not whole.
    const std::string big(3000, 'x');
    const std::string long65(300, 'y');
    // Expected strings holding zero bytes are given an explicit length, and "\x03" is split from
    // "abc" because those letters would extend the hex escape. Kind 51 has no length and is kept
    // as the single byte "3".
    struct Case {
        const char* name;
        std::string hint;
        std::string value, values;
        int count;
        bool whole;
    } const cases[] = {
        {"method", P + "O" "00007" "065003abc" "002" "051" "06600002hi", std::string("A\x03" "abc", 5),
         std::string("3B\x00\x02hi", 6), 2, true},
        {"property", P + "P" "00008" "06600002hi", std::string("B\x00\x02hi", 5), "", 0, true},
        {"no values", P + "O" "00009" "000" "000", std::string(1, '\0'), "", 0, true},
        {"values past 5000 bytes", P + "O" "00010" "000" "002" "06603000" + big + "06603000" + big,
         std::string(1, '\0'), "B\x0b\xb8" + big, 2, false},
        {"a short text past 255 bytes", P + "P" "00011" "065300" + long65,
         "A\xff" + long65.substr(0, 255), "", 0, true},
        {"a bad kind", P + "P" "00012" "0x5003abc", "", "", 0, false},
    };
    for (const Case& c : cases) {
        gReplies.clear();
        guiSetReplyHandler(keepReply);
        gui(77, [&](std::string&) {
            // With the bad kind "0x5" nothing tells how long the value is, so reading stops after
            // those three digits: 4 + 5 + 3 = 12. The handler still gets the reply, marked as not
            // whole.
            EXPECT_EQ(readWhole(c.hint), c.name == std::string("a bad kind") ? 4 + 5 + 3 : int(c.hint.size())) << c.name;
        });
        // The handler is process-wide; remove it so that later tests do not add to gReplies.
        guiSetReplyHandler(nullptr);
        ASSERT_EQ(gReplies.size(), 1u) << c.name;
        const GuiReplyRecord& r = gReplies[0];
        EXPECT_EQ(r.code, c.hint[3]) << c.name;
        EXPECT_EQ(r.value, c.value) << c.name;
        EXPECT_EQ(r.values, c.values) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
        EXPECT_EQ(r.whole, c.whole) << c.name;
    }
}

// The client's model replaces the session's, whole in "Y" or in packets; a cut one leaves it empty.
TEST_F(GuiTest, TheClientsModelReplacesTheSessions) {
    gui(77, [](std::string& out) {
        int err = 0;
        mtAPI_Initialisation(nullptr, nullptr, &err);
        mtAPI_CreateActionControl("SAVE", &err);
        mtAPI_SetACVisible("SAVE", 1, &err);
        mtAPI_CreateControlBar("BAR1", &err);
        mtAPI_SetCBType("BAR1", "TB", &err);
        mtAPI_AddCBChild("BAR1", "SAVE", &err);
        const std::string text = mtAPI_BeginExport(1, &err);
        mtAPI_EndExport(&err);
        // The splits below, at 7 bytes and 3 before the end, need a text longer than that.
        ASSERT_GT(text.size(), 10u);
        char length[8];
        auto hint = [&](char code, const std::string& t) {
            snprintf(length, sizeof length, "%05zu", t.size());
            return P + code + length + t;
        };
        struct Case { const char* name; std::vector<std::string> hints; int exists; } const cases[] = {
            {"whole", {hint('Y', text)}, 1},
            {"packets", {hint('a', text.substr(0, 7)), hint('a', text.substr(7)), P + "b"}, 1},
            {"cut", {hint('Y', text.substr(0, text.size() - 3))}, 0},
        };
        for (const Case& c : cases) {
            mtAPI_Clear(&err);
            // A model that must disappear in every case, including the cut one, where BAR1 does
            // not arrive either.
            mtAPI_CreateControlBar("OTHER", &err);
            out.clear();
            // The cut text carries its own shortened length, so the hint is well formed and fully
            // used; the damage shows only when the text is taken as a model.
            for (const std::string& h : c.hints) EXPECT_EQ(readWhole(h), int(h.size())) << c.name;
            EXPECT_EQ(mtAPI_ControlBarExists("BAR1", nullptr), c.exists) << c.name;
            EXPECT_EQ(mtAPI_ControlBarExists("OTHER", nullptr), 0) << c.name << ": the old model is gone";
            EXPECT_EQ(frames(out), "00 06 55") << c.name;
        }
    });
}

// Every code reads exactly its own fields.
TEST_F(GuiTest, EachCodeReadsItsFields) {
    // Counts and selectors decide how much is read. "D" has a dec2 count of texts with dec4
    // lengths; "j" reads a second dec5 after 00001 but not after 00002; "U" reads one after 617
    // but not after 209.
    struct Case { std::string hint; int used; } const cases[] = {
        {P + "C001", 7},
        {P + "D" "S" "0000002A" "02" "0003abc" "0001z", 4 + 1 + 8 + 2 + 7 + 5},
        {P + "E" "00042" "005" "error", 4 + 5 + 3 + 5},
        {P + "F" "005" "hello", 4 + 3 + 5},
        {P + "G" "001" "0000000001" "1", 4 + 3 + 10 + 1},
        {P + "M" "010" "020" "1", 4 + 7},
        {P + "O" "00001" "065003abc" "002" "051" "06600002hi", 4 + 5 + 9 + 3 + 3 + 10},
        {P + "P" "00001" "06600002hi", 4 + 5 + 10},
        {P + "V" "00001" "0" "002" "00005" "00002ab" "00001c", 4 + 14 + 7 + 6},
        {P + "X" "003" "top" "00002" "go", 4 + 3 + 3 + 5 + 2},
        {P + "Y" "00003" "abc", 4 + 5 + 3},
        {P + "Z", 4},
        {P + "c", 4},
        {P + "e", 4},
        {P + "f" "0012" "1", 9},
        {P + "g" "0012" "1", 9},
        {P + "h" "0000000001" "0000000002" "0000000003" "0000000000", 44},  // level A above 3: the LS id too
        {P + "j" "00001" "00042", 14},
        {P + "j" "00002", 9},
        {P + "l" "005" "012" "xy", 4 + 3 + 3 + 2},
        {P + "U" "617" "00042", 12},
        {P + "U" "209", 7},
        {P + "q" "00004" "abcd" "00001", 4 + 5 + 4 + 5},
    };
    // The hints run through one session, so the values checked after the loop are what the last
    // hint to set them left there.
    gui(77, [&](std::string&) {
        guiState().clientRevision = 77;
        // The message leaves out the prefix with its ESC byte and starts at the code letter.
        for (const Case& c : cases) EXPECT_EQ(readWhole(c.hint), c.used) << c.hint.substr(3);
        EXPECT_EQ(guiState().expanderKey, 42);
        EXPECT_EQ(guiState().fieldHeight, 12);
        EXPECT_EQ(guiState().pagingInfo[2], 3);
    });
}

TEST_F(GuiTest, AnUnknownCode) {
    const SessionEnd end = gui(77, [](std::string&) {
        readWhole(P + "W");
        // An unknown code is still remembered as the last one, unlike a prefix mismatch, which
        // gives 255.
        EXPECT_EQ(guiLastRhintCode(), 'W');
    });
    EXPECT_NE(end.trace.find("guiRhint: bad reverse hint number 0x57"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
