/*
 * Covers the message builder, the store functions, the reader and the scrambler by comparing exact
 * bytes. Builder tests share the thread's record through msgInit, the append calls and msgBuf, so
 * they use a fixture that ends the thread's slots after each test. The store, damaged-input and
 * scrambler tests work on plain buffers and need no such state. One test joins the two sides,
 * reading back with the reader what the writers built.
 */
#include "kernel/zmbus/busmsg.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/zmbus/zmbus.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the message, because a later append may move or free the buffer behind msgBuf.
Bytes messageBytes() {
    const unsigned char* p = msgBuf();
    return p ? Bytes(p, p + msgLength()) : Bytes();
}

class MsgBuild : public ::testing::Test {
protected:
    // Drops the record, so the next test starts without a message; WithoutMessage relies on this.
    // A test's stack buffer is already gone by now, which does no harm, as a caller's buffer is
    // not freed.
    void TearDown() override { thTermThreadLocals(); }
};

TEST_F(MsgBuild, OneTextParameter) {
    ASSERT_NE(msgInit(70, nullptr, 80, 1), nullptr);
    EXPECT_EQ(msgSetParam(3, "abc"), 1);
    msgSetNumParams(1);
    // 70 is 0x46. The count stays 0 until msgSetNumParams writes it; appending does not raise it.
    EXPECT_EQ(messageBytes(), (Bytes{0x46, 0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(msgLength(), 8);
}

TEST_F(MsgBuild, GrowsAndKeepsItsBytes) {
    ASSERT_NE(msgInit(67, nullptr, 80, 1), nullptr);
    ASSERT_EQ(msgSetParam(5, "hello"), 1);  // 3 + 7 = 10 bytes used
    ASSERT_EQ(msgLength(), 10);
    const std::string big(200, 'x');
    EXPECT_EQ(msgSetParam(200, big.data()), 1);
    // No function reports the allocated size, so the record is read straight from its slot.
    auto* record = static_cast<MsgBuffer*>(thGetThreadLocal(TH_SLOT_MESSAGE));
    ASSERT_NE(record, nullptr);
    // The need is 200 + 2 = 202 with 10 bytes used, so the size becomes 352 and the length 10 +
    // 202 = 212.
    EXPECT_EQ(record->size, 2 * 80 + 202 - 10);
    const Bytes bytes = messageBytes();
    ASSERT_EQ(bytes.size(), 212u);
    EXPECT_EQ(bytes[0], 67);
    EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + 10), "hello");
    EXPECT_EQ(bytes[10], 0x00);
    EXPECT_EQ(bytes[11], 200);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.end()), big);
}

TEST_F(MsgBuild, NumberAndLongParameters) {
    ASSERT_NE(msgInit(1, nullptr, 8, 1), nullptr);
    // Already outgrows the 8 bytes: 3 used and 12 needed give a new size of 16 + 12 - 3 = 25, in
    // which the long parameter then fits.
    EXPECT_EQ(msgSetParamNum(4294967295u), 1);
    EXPECT_EQ(msgSetLongParam(2, "zz"), 1);
    const Bytes expected{1, 0, 0, 0x00, 0x0A, '4', '2', '9', '4', '9', '6', '7', '2', '9', '5',
                         0, 0, 0, 2, 'z', 'z'};
    EXPECT_EQ(messageBytes(), expected);
}

TEST_F(MsgBuild, NewMessageZeroKeepsContent) {
    ASSERT_NE(msgInit(9, nullptr, 16, 1), nullptr);
    ASSERT_EQ(msgSetParam(1, "q"), 1);
    const Bytes before = messageBytes();
    // The code argument 0 must not reach byte 0 either: it is used only when a message starts
    // anew.
    ASSERT_NE(msgInit(0, nullptr, 4096, 0), nullptr);
    EXPECT_EQ(messageBytes(), before);
}

TEST_F(MsgBuild, CallerBufferExactFillAndOverflow) {
    unsigned char buffer[8];
    ASSERT_EQ(msgInit(70, buffer, sizeof buffer, 1), buffer);
    EXPECT_EQ(msgSetParam(3, "abc"), 1);  // fills the 8 bytes exactly
    EXPECT_EQ(msgLength(), 8);
    const Bytes full(buffer, buffer + 8);
    EXPECT_EQ(msgSetParam(1, "d"), 0);  // no room: nothing stored, nothing enlarged
    EXPECT_EQ(msgLength(), 8);
    EXPECT_EQ(msgBuf(), buffer);
    EXPECT_EQ(Bytes(buffer, buffer + 8), full);
}

TEST_F(MsgBuild, CallerBufferTooSmallStaysUnchanged) {
    unsigned char buffer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    ASSERT_EQ(msgInit(5, buffer, sizeof buffer, 1), buffer);
    // 5 bytes are needed and 3 are free. The last three bytes checked below show that not even a
    // length field or a cut parameter was written.
    EXPECT_EQ(msgSetParam(3, "abc"), 0);
    EXPECT_EQ(msgLength(), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{5, 0, 0, 0x44, 0x55, 0x66}));
}

TEST_F(MsgBuild, OwnBufferAgainAfterACallersBuffer) {
    unsigned char buffer[8] = {};
    ASSERT_EQ(msgInit(70, buffer, sizeof buffer, 1), buffer);
    ASSERT_EQ(msgSetParam(1, "a"), 1);
    const Bytes callers(buffer, buffer + 8);
    unsigned char* own = msgInit(71, nullptr, 16, 1);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, buffer);
    // 22 bytes are needed and 13 of the 16 are free. In a caller's buffer this append would have
    // been refused.
    EXPECT_EQ(msgSetParam(20, "abcdefghijklmnopqrst"), 1);  // grows: the buffer is ours
    EXPECT_EQ(msgLength(), 25);
    EXPECT_EQ(Bytes(buffer, buffer + 8), callers);
}

// A new message in the thread's own buffer reads nothing of the caller's buffer of the message
// before, which may be gone by then: here it is made unreadable.
TEST_F(MsgBuild, NewMessageAfterACallersBufferDoesNotReadIt) {
    // Protection works on whole pages, so the buffer gets a page of its own from mmap instead of
    // the stack.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* buffer = static_cast<unsigned char*>(mem);
    ASSERT_EQ(msgInit(70, buffer, 64, 1), buffer);
    ASSERT_EQ(msgSetParam(3, "abc"), 1);
    // From here on a single read of the old buffer would end the test with a fault.
    ASSERT_EQ(mprotect(mem, page, PROT_NONE), 0);
    ASSERT_NE(msgInit(71, nullptr, 16, 1), nullptr);
    EXPECT_EQ(messageBytes(), (Bytes{71, 0, 0}));
    munmap(mem, page);
}

TEST_F(MsgBuild, WithoutMessage) {
    EXPECT_EQ(msgBuf(), nullptr);
    EXPECT_EQ(msgLength(), 0);
    EXPECT_EQ(msgSetParam(1, "a"), 0);
    msgSetNumParams(3);  // must not crash
    unsigned char tiny[2];
    // The record is created before the size is checked, so this call leaves a record that has no
    // buffer.
    EXPECT_EQ(msgInit(1, tiny, 2, 1), nullptr);
}

TEST(MsgStore, CutsToRoom) {
    struct Case {
        int room, length, expected;
        Bytes written;
    };
    // In turn: cut to 3 bytes, no room for the field, a fit with room to spare, and an empty
    // parameter that needs its field only.
    const Case cases[] = {
        {5, 10, 5, {0x00, 0x03, 'a', 'b', 'c'}},
        {2, 1, 0, {}},
        {12, 3, 5, {0x00, 0x03, 'a', 'b', 'c'}},
        {2, 0, 2, {0x00, 0x00}},
    };
    const char* source = "abcdefghij";
    for (const Case& c : cases) {
        unsigned char out[16];
        // A filler that none of the cases writes, so the byte after the expected ones shows an
        // overrun.
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(msgStoreParam(out, c.room, c.length, source), c.expected) << c.room;
        EXPECT_EQ(Bytes(out, out + c.written.size()), c.written) << c.room;
        EXPECT_EQ(out[c.written.size()], 0xEE) << "wrote past its bytes, room " << c.room;
    }
}

TEST(MsgStore, LongForm) {
    unsigned char out[16];
    // Room 7 less the 4-byte field leaves 3 of the 9 bytes.
    EXPECT_EQ(msgStoreLongParam(out, 7, 9, "abcdefghi"), 7);
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));
    // Room for the field alone is refused when there are bytes to store.
    EXPECT_EQ(msgStoreLongParam(out, 4, 1, "a"), 0);
    EXPECT_EQ(msgStoreParam(out, 16, 3, nullptr), 5);  // length field only
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0, 3}));
}

TEST(MsgStore, ArrayParameter) {
    struct Case {
        const char* text;
        int room;
        int expected;
        Bytes written;
    };
    // With room 10, "(a,b,c)" fails at its last item: 4 + 3 + 3 bytes are taken by then. In
    // "(xy)tail" the text after the bracket is dropped.
    const Case cases[] = {
        {"(a,b,c)", 64, 13, {0x00, 0x0B, 0x00, 0x03, 0x00, 0x01, 'a', 0x00, 0x01, 'b', 0x00, 0x01,
                             'c'}},
        {"()", 64, 6, {0x00, 0x04, 0x00, 0x01, 0x00, 0x00}},
        {"(xy)tail", 64, 8, {0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 'x', 'y'}},
        {"(a,,b)", 64, 12, {0x00, 0x0A, 0x00, 0x03, 0x00, 0x01, 'a', 0x00, 0x00, 0x00, 0x01,
                            'b'}},
        {"(a,b", 64, -1, {}},
        {"abc", 64, -1, {}},
        {"(a,b,c)", 10, -2, {}},
    };
    for (const Case& c : cases) {
        unsigned char out[64] = {};
        // The text length is passed as 0 throughout, since the encoder does not use it.
        EXPECT_EQ(msgStoreArrayParam(out, c.room, 0, c.text, ','), c.expected) << c.text;
        if (c.expected > 0) {
            EXPECT_EQ(Bytes(out, out + c.expected), c.written) << c.text;
        }
    }
}

TEST_F(MsgBuild, ReadsBackWhatTheWritersWrote) {
    unsigned char array[32];
    const int arrayLength = msgStoreArrayParam(array, sizeof array, 0, "(9833,,GUI)", ',');
    // 4 for total and count, then 2 + 4, 2 + 0 and 2 + 3 for the items.
    ASSERT_EQ(arrayLength, 17);
    // The first parameter fills these 8 bytes exactly, so each of the three that follow makes the
    // buffer grow.
    ASSERT_NE(msgInit(64, nullptr, 8, 1), nullptr);
    ASSERT_EQ(msgSetParam(3, "abc"), 1);
    ASSERT_EQ(msgSetLongParam(0, ""), 1);
    ASSERT_EQ(msgSetParamNum(4294967295u), 1);
    ASSERT_EQ(msgSetParam(arrayLength, array), 1);
    msgSetNumParams(4);

    MsgReader r;
    int code = 0, count = 0;
    ASSERT_EQ(msgReadBegin(&r, msgBuf(), msgLength(), &code, &count), 0);
    EXPECT_EQ(code, 64);
    EXPECT_EQ(count, 4);
    const unsigned char* bytes = nullptr;
    ASSERT_EQ(msgGetParam(&r, &bytes), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "abc");
    EXPECT_EQ(msgGetLongParam(&r, &bytes), 0);
    unsigned value = 0;
    ASSERT_EQ(msgGetParamNum(&r, &value), 0);
    EXPECT_EQ(value, 4294967295u);
    MsgReader items;
    ASSERT_EQ(msgGetArrayParam(&r, &items), 3);
    std::vector<std::string> texts;
    // The loop ends on -1, not 0, because the empty middle item has length 0.
    for (int n; (n = msgGetParam(&items, &bytes)) >= 0;)
        texts.emplace_back(reinterpret_cast<const char*>(bytes), size_t(n));
    EXPECT_EQ(texts, (std::vector<std::string>{"9833", "", "GUI"}));
    EXPECT_EQ(msgReadLeft(&r), 0);
    // Reading past the last parameter is an error, not an empty parameter.
    EXPECT_EQ(msgGetParam(&r, &bytes), -1);
}

// Each damaged parameter is refused whole, and the reader stays where it was.
TEST(MsgRead, RefusesWhatDoesNotFit) {
    enum Form { SHORT, LONG, NUMBER, ARRAY };
    struct Case {
        const char* what;
        Form form;
        Bytes bytes;
    };
    // Each case breaks one rule and keeps to the others as far as it can. For example, 4294967296
    // is one above the limit, and the 11-digit number is refused for its digit count although its
    // value is 1.
    const Case cases[] = {
        {"half a length field", SHORT, {0x00}},
        {"short bytes cut", SHORT, {0x00, 0x05, 'a', 'b', 'c', 'd'}},
        {"long bytes cut", LONG, {0x00, 0x00, 0x00, 0x02, 'a'}},
        {"long length beyond int", LONG, {0x80, 0x00, 0x00, 0x00, 'a'}},
        {"number empty", NUMBER, {0x00, 0x00}},
        {"number not digits", NUMBER, {0x00, 0x02, '1', 'x'}},
        {"number above 32 bits", NUMBER,
         {0x00, 0x0A, '4', '2', '9', '4', '9', '6', '7', '2', '9', '6'}},
        {"number of 11 digits", NUMBER,
         {0x00, 0x0B, '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'}},
        {"array too short", ARRAY, {0x00, 0x02, 0x00, 0x00}},
        {"array total wrong", ARRAY, {0x00, 0x06, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00}},
        {"array counts more items", ARRAY, {0x00, 0x06, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00}},
        {"array item runs past", ARRAY, {0x00, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x05}},
        {"array bytes after its items", ARRAY,
         {0x00, 0x07, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 'x'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MsgReader r;
        msgReadBlock(&r, c.bytes.data(), int(c.bytes.size()));
        int result = 0;
        unsigned value = 0;
        MsgReader items;
        const unsigned char* bytes = nullptr;
        switch (c.form) {
            case SHORT: result = msgGetParam(&r, &bytes); break;
            case LONG: result = msgGetLongParam(&r, &bytes); break;
            case NUMBER: result = msgGetParamNum(&r, &value); break;
            case ARRAY: result = msgGetArrayParam(&r, &items); break;
        }
        EXPECT_EQ(result, -1);
        // Guards the early returns: an offset that had moved would make the caller's next read
        // start in the middle of a parameter.
        EXPECT_EQ(r.offset, 0);
    }
    MsgReader r;
    const unsigned char two[] = {7, 0};
    EXPECT_EQ(msgReadBegin(&r, two, 2, nullptr, nullptr), -1);
    EXPECT_EQ(msgReadBegin(&r, nullptr, 3, nullptr, nullptr), -1);
    // The failed start above left a reader without data, which must refuse reads too.
    EXPECT_EQ(msgGetParam(&r, nullptr), -1);
}

TEST(MsgScramble, KnownBytes) {
    unsigned char text[] = {'a', 'b', 'c'};
    ASSERT_EQ(bufScramble(3, text), 1);
    // Worked from the end: 'c' 63 ^ A5 = C6 comes first, and the other two depend on it.
    EXPECT_EQ(Bytes(text, text + 3), (Bytes{0x2E, 0x7E, 0xC6}));
    ASSERT_EQ(bufUnscramble(3, text), 1);
    EXPECT_EQ(Bytes(text, text + 3), (Bytes{'a', 'b', 'c'}));
}

TEST(MsgScramble, RoundTripsRandomBuffers) {
    // A fixed seed gives the same buffers on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int length : {0, 1, 2, 17, 255, 256, 1000, 4096}) {
        Bytes original(static_cast<size_t>(length));
        for (auto& b : original) b = (unsigned char)random();
        Bytes work = original;
        // For length 0 data() may be null, which is accepted because there is nothing to touch.
        ASSERT_EQ(bufScramble(length, work.data()), 1);
        // Length 0 has to be left out, as nothing changes there. In a longer buffer at least the
        // last byte differs, being combined with 0xA5.
        if (length > 8) {
            EXPECT_NE(work, original) << length;
        }
        ASSERT_EQ(bufUnscramble(length, work.data()), 1);
        EXPECT_EQ(work, original) << length;
    }
}

TEST(MsgScramble, BadArguments) {
    unsigned char b[1] = {7};
    EXPECT_EQ(bufScramble(0, b), 1);
    // Length 0 succeeds without touching the byte.
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(bufScramble(-1, b), 0);
    EXPECT_EQ(bufUnscramble(-1, b), 0);
    // A missing buffer is refused only when there are bytes to work on.
    EXPECT_EQ(bufScramble(1, nullptr), 0);
}

}  // namespace
