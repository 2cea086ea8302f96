// Message lookup over a real MSGF, and the placeholders of message texts.
#include <errno.h>
#include <gtest/gtest.h>

#include "kernel/base/msg_test_util.h"
#include "kernel/base/thread_state.h"

namespace kalvo::test {
namespace {

// A record of the given key fields and raw bytes behind the key.
std::string raw(const std::string& file, char kind, int number, const std::string& bytes) {
    // An empty messageRecord cut to its 36 key bytes leaves the length and tag bytes entirely to
    // the test.
    return messageRecord(file, kind, number, "").substr(0, 36) + bytes;
}
// The leading blank belongs to the stored key. buildKey adds none, so the lookup has to pass "
// CUSTNOTFOUND" itself.
std::string keyA(const std::string& name) {
    std::string key = " " + name;
    key.resize(36, ' ');
    return key;
}

class Lookup : public MessageTest {};

// Runs every row against the same set of records: how keys are built, how damaged or short records
// are read, and how the text is cut to the size given.
TEST_F(Lookup, KeysAndRecordsGiveTheirTexts) {
    // Exactly 32 characters, the full name part of a key. The row that appends a "6" finds the
    // same record because the 33rd character is dropped.
    const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    messages({
        messageRecord("SYSTEM", 'E', 5, "File %1 not found"),
        messageRecord("FUNC1", 'E', 12, "User twelve"),
        messageRecord(name32, 'F', 1, "Long name"),
        keyA("CUSTNOTFOUND") + "\x0f" + "No such client.",
        raw("SYSTEM", 'E', 6, ""),                       // a key without text
        raw("SYSTEM", 'E', 7, "\x80\x05" "FLAGS"),       // a flag byte before the length
        raw("SYSTEM", 'E', 8, "\x09" "SHORT"),           // a length beyond the record
        raw("SYSTEM", 'E', 9, "\x80"),                   // a flag byte and nothing more
        messageRecord("SYSTEM", 'E', 10, "Ends in a blank "),
    });
    // The size column is what ERRGetMessage is told, while the real buffer has 251 bytes. Size 5
    // leaves four characters, "File", and size 18 holds the 17 characters but not the added blank.
    // The rows of kinds 'F' and 'G' without a record expect an empty text, because only 'E' falls
    // back to the key.
    struct Case {
        int number;
        std::string file;
        char kind;
        int size;
        const char* text;
    } const cases[] = {
        {5, "SYSTEM", 'E', 251, "File %1 not found "},
        {1005, "SYSTEM", 'E', 251, "File %1 not found "},
        {12, "FUNC1", 'U', 251, "User twelve "},
        {1, name32 + "6", 'F', 251, "Long name "},
        {0, " CUSTNOTFOUND", 'A', 251, "No such client. "},
        {6, "SYSTEM", 'E', 251, ""},
        {7, "SYSTEM", 'E', 251, "FLAGS "},
        {8, "SYSTEM", 'E', 251, "SHORT "},
        {9, "SYSTEM", 'E', 251, ""},
        {10, "SYSTEM", 'E', 251, "Ends in a blank "},
        {5, "SYSTEM", 'E', 5, "File"},
        {5, "SYSTEM", 'E', 18, "File %1 not found"},
        {5, "SYSTEM", 'E', 2, "F"},
        {5, "SYSTEM", 'F', 251, ""},
        {12, "FUNC1", 'G', 251, ""},
    };
    session([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.number) + " " + c.file + " " + c.kind);
            char buffer[251];
            // Filling the buffer first makes a missing terminator show up as trailing x
            // characters.
            memset(buffer, 'x', sizeof buffer);
            const int length = ERRGetMessage(buffer, c.number, c.file.c_str(), c.kind, c.size);
            EXPECT_EQ(std::string(buffer), c.text);
            // The returned length counts the added blank but not the terminator.
            EXPECT_EQ(length, int(strlen(c.text)));
        }
    });
}

// The only record has another name, so the search for SYSTEM fails and the fallback is reached.
TEST_F(Lookup, AMissingSystemMessageShowsItsKey) {
    messages({messageRecord("OTHER", 'E', 5, "Not this one")});
    session([] {
        char buffer[251];
        // 36 key bytes and the added blank make 37.
        EXPECT_EQ(ERRGetMessage(buffer, 5, "SYSTEM", 'E', sizeof buffer), 37);
        EXPECT_EQ(std::string(buffer), "SYSTEM" + std::string(26, ' ') + "E005 ");
        // Other kinds give nothing.
        EXPECT_EQ(ERRGetMessage(buffer, 5, "SYSTEM", 'F', sizeof buffer), 0);
        // The buffer still held the key from the call before, so this also shows that a failed
        // lookup empties it.
        EXPECT_STREQ(buffer, "");
    });
}

// No record exists here, which shows that the flag depends on the kind alone and not on finding a
// text.
TEST_F(Lookup, EveryKindButXAndYSetsTheErrorFlagAndErrnoIsKept) {
    messages({});
    session([] {
        for (char kind : std::string("EFHGUAXY")) {
            SCOPED_TRACE(kind);
            // Reset for each kind, or the flag left by the one before would hide a kind that does
            // not set it.
            setErrorFlag(false);
            // Any value other than 0 would do; it has to come back unchanged after the lookup.
            errno = EACCES;
            char buffer[251];
            ERRGetMessage(buffer, 1, "NOFILE", kind, sizeof buffer);
            EXPECT_EQ(errorFlag(), kind != 'X' && kind != 'Y');
            EXPECT_EQ(errno, EACCES);
        }
    });
}

// The explicit string lengths decide what is stored: 7 bytes end with the mode byte and 6 end just
// before it. The literals are split because a hex escape would otherwise swallow a following
// letter such as the A of "ABC".
TEST_F(Lookup, OnlyTagsOfAnotherModeThanNAreTranslated) {
    // Text "ABC", then a tag: marker byte, length, meaning id, mode.
    messages({raw("SYSTEM", 'E', 1, std::string("\x03" "ABC" "\xFF\x04" "N1", 7)),
              raw("SYSTEM", 'E', 2, std::string("\x03" "DEF" "\xFF\x04" "T1", 7)),
              raw("SYSTEM", 'E', 3, std::string("\x03" "GHI" "\xFF\x04", 6))});
    session([] {
        char buffer[251];
        ERRGetMessage(buffer, 1, "SYSTEM", 'E', sizeof buffer);
        EXPECT_STREQ(buffer, "ABC ");
        ERRGetMessage(buffer, 3, "SYSTEM", 'E', sizeof buffer);
        EXPECT_STREQ(buffer, "GHI ");
        // Checked after records 1 and 3 and before record 2, so neither mode 'N' nor a tag without
        // its mode byte can have asked for a translation.
        EXPECT_FALSE(called("Lexicon_TranslateMessage"));
        // The stand-in has no translation: the text stays.
        ERRGetMessage(buffer, 2, "SYSTEM", 'E', sizeof buffer);
        EXPECT_STREQ(buffer, "DEF ");
        // The recorded text has no added blank: the translator gets the record's bytes, and the
        // blank is put on afterwards.
        EXPECT_EQ(calls(), (std::vector<std::string>{"Lexicon_TranslateMessage DEF"}));
    });
}

// Size 1 has room for the terminator only, and with size 0 not even the first byte may be written.
TEST_F(Lookup, TinyBuffersGetAtMostATerminator) {
    messages({messageRecord("SYSTEM", 'E', 5, "File %1 not found")});
    session([] {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(ERRGetMessage(buffer, 5, "SYSTEM", 'E', 1), 0);
        EXPECT_EQ(buffer[0], '\0');
        // The array has four bytes, so an untouched second byte shows that the size argument sets
        // the limit.
        EXPECT_EQ(buffer[1], 'x');
        buffer[0] = 'x';
        EXPECT_EQ(ERRGetMessage(buffer, 5, "SYSTEM", 'E', 0), 0);
        EXPECT_EQ(buffer[0], 'x');
    });
}

// ---- placeholders ------------------------------------------------------------------------------

TEST(Placeholders, FillReplaceOrAppend) {
    // The two flag values differ in SUBST_NO_BLANK: 0x88 lets an appended argument be set off by a
    // blank and 0x94 does not. With size 6, "ab" and "XYZ" become "ab XY", since the blank takes
    // one of the three free places. A null argument counts as empty and leaves blanks as wide as
    // its placeholder.
    struct Case {
        const char* message;
        int flags;
        int i;
        const char* argument;
        int size;
        const char* result;
    } const cases[] = {
        {"File %1 not found", 0x88, 1, "X", 251, "File X not found"},
        {"%1 and %10", 0x88, 1, "A", 251, "A and %10"},
        {"%1 and %10", 0x88, 10, "B", 251, "%1 and B"},
        {"%10%1", 0x88, 1, "C", 251, "%10C"},
        {"No holder", 0x88, 1, "X", 251, "No holder X"},
        {"No holder", 0x94, 1, "X", 251, "No holderX"},
        {"a%2b", 0x88, 2, "", 251, "a  b"},
        {"a%12b", 0x88, 12, "", 251, "a   b"},
        {"%1%1", 0x88, 1, "Z", 251, "Z%1"},
        // A message that fills its buffer stays as it is.
        {"abcd", 0x88, 1, "X", 5, "abcd"},
        // An argument longer than the room is cut and the message ends after it.
        {"ab%1cd", 0x88, 1, "XYZWVU", 8, "abXYZWV"},
        {"ab%1cd", 0x88, 1, "XYZW", 8, "abXYZWc"},
        {"ab%1cd", 0x88, 1, "XY", 8, "abXYcd"},
        {"ab", 0x88, 1, "XYZ", 6, "ab XY"},
        {"ab", 0x94, 1, "XYZ", 6, "abXYZ"},
        {"ab", 0x88, 1, "XYZ", 4, "ab "},
        {"%1", 0x88, 1, nullptr, 251, "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " / " + std::to_string(c.i));
        char buffer[251];
        snprintf(buffer, sizeof buffer, "%s", c.message);
        // The row's size is the limit under test; the buffer itself is larger.
        const int length = ERRSubstParam(c.flags, buffer, c.size, c.i, c.argument);
        EXPECT_STREQ(buffer, c.result);
        EXPECT_EQ(length, int(strlen(c.result)));
    }
}

TEST(Placeholders, FourGlArgumentsAndLists) {
    char buffer[251] = "Record %2 of %1";
    Text file("CUST"), key("K1");
    // Placeholders are matched by number and not by position: the first argument, CUST, goes to %1
    // at the end of the text.
    EXPECT_EQ(ERRSubstArgs(0x94, buffer, sizeof buffer, {file.get(), key.get()}), 17);
    EXPECT_STREQ(buffer, "Record K1 of CUST");
    snprintf(buffer, sizeof buffer, "Lost");
    // Without placeholders each argument is appended in turn with its own blank in front.
    ERRSubstArgs(0x88, buffer, sizeof buffer, {"a", "b"});
    EXPECT_STREQ(buffer, "Lost a b");
}

// Size 1 turns the message into an empty one, and size 0 leaves it as it was.
TEST(Placeholders, TinyBuffersGetAtMostATerminator) {
    char buffer[4] = {'%', '1', '\0', 'x'};
    EXPECT_EQ(ERRSubstParam(0x88, buffer, 1, 1, "X"), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '1');
    buffer[0] = '%';
    EXPECT_EQ(ERRSubstParam(0x88, buffer, 0, 1, "X"), 0);
    EXPECT_EQ(buffer[0], '%');
}

}  // namespace
}  // namespace kalvo::test
