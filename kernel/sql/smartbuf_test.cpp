// SmartBuf: growth, byte order, texts, resets, refills and the failures that must write nothing
// past a buffer or a destination.
#include "kernel/sql/smartbuf.h"

#include <string.h>

#include <string>
#include <vector>

#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

class SmartBufTest : public SqlBaseTest {};

// Each case puts bytes at position 250 of a 256-byte buffer, where 25 percent is 64. The put of 6
// reaches the capacity exactly (250 + 6 = 256) and therefore grows, while the put of 5 ends at 255
// and does not.
TEST_F(SmartBufTest, GrowthTakesThePercentOrTheWholeNeed) {
    struct Case {
        const char* what;
        int32_t put;
        int32_t capacity;
    };
    // 256 bytes, 25 %, position 250: 6 bytes free.
    const Case cases[] = {
        {"10 bytes: 64 added", 10, 320},
        {"100 bytes: the need itself", 100, 356},
        {"exactly the free bytes: grows first", 6, 320},
        {"one byte less than free: stays", 5, 256},
    };
    inThread([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SmartBuf* b = SmartBuf_Create(256, 25, 0);
            ASSERT_NE(b, nullptr);
            // Moving the position within the capacity does not grow the buffer, so the put alone
            // decides the capacity checked below.
            SmartBuf_SetPos(b, 250);
            const std::vector<unsigned char> bytes(size_t(c.put), 'x');
            SmartBuf_PutBytes(b, bytes.data(), c.put);
            EXPECT_EQ(b->capacity, c.capacity);
            EXPECT_EQ(SmartBuf_Pos(b), 250 + c.put);
            SmartBuf_Delete(&b);
            EXPECT_EQ(b, nullptr);
        }
    });
}

TEST_F(SmartBufTest, PutStrGrowsOnlyWhenTextAndTerminatorMiss) {
    inThread([] {
        SmartBuf* b = SmartBuf_Create(8, 50, 0);
        SmartBuf_PutStr(b, "1234567");  // 7 characters and the terminator fill 8 bytes
        EXPECT_EQ(b->capacity, 8);
        SmartBuf_Delete(&b);
        b = SmartBuf_Create(8, 50, 0);
        SmartBuf_PutStr(b, "12345678");  // 4 bytes (50 %) are too few: the 9 needed are added
        EXPECT_EQ(b->capacity, 17);
        EXPECT_STREQ(reinterpret_cast<char*>(SmartBuf_Ptr(b)), "12345678");
        SmartBuf_Delete(&b);
    });
}

// The buffer starts with 4 bytes, so the long at position 2 makes it grow to 8 (2 + 4 reaches 4,
// and 100 percent adds 4). The comparison thus also shows that growth keeps the bytes already
// stored.
TEST_F(SmartBufTest, NumbersAreBigEndianAndReadBack) {
    inThread([] {
        SmartBuf* b = SmartBuf_Create(4, 100, 0);
        SmartBuf_PutShort(b, 0x1234);
        SmartBuf_PutLong(b, 0xA1B2C3D4u);
        SmartBuf_PutByte(b, 0x7F);
        const unsigned char expected[] = {0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0x7F};
        EXPECT_EQ(memcmp(SmartBuf_Ptr(b), expected, sizeof expected), 0);
        // No terminator was put, so the data end is set by hand; without it the reads below would
        // run short of data and throw.
        b->dataEnd = SmartBuf_Pos(b);
        SmartBuf_SetPos(b, 0);
        EXPECT_EQ(SmartBuf_GetShort(b), 0x1234);
        EXPECT_EQ(SmartBuf_GetLong(b), 0xA1B2C3D4u);
        EXPECT_EQ(SmartBuf_GetByte(b), 0x7F);
        SmartBuf_Delete(&b);
    });
}

TEST_F(SmartBufTest, TextsJoinAndASecondGetStrIsEmpty) {
    inThread([] {
        SmartBuf* b = SmartBuf_Create(16, 50, 0);
        SmartBuf_PutStr(b, "ab");
        // Overwrites the terminator that the first text left at offset 2, which is how the two
        // join to "abcd".
        SmartBuf_PutStr(b, "cd");
        SmartBuf_Terminate(b);
        EXPECT_EQ(SmartBuf_DataLen(b), 4);
        SmartBuf_SetPos(b, 0);
        char out[8];
        SmartBuf_GetStr(b, out, sizeof out);
        EXPECT_STREQ(out, "abcd");
        // The position still stands on the 0 byte at offset 4, which is also the data end. The
        // buffer has no callback, so that byte is accepted as the end of an empty text.
        SmartBuf_GetStr(b, out, sizeof out);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(SmartBuf_Pos(b), 4);
        SmartBuf_Delete(&b);
    });
}

// Answers 0 to each message, so a growth request would be granted rather than refused.
int32_t recordMessages(SmartBuf*, int32_t message, int32_t, void* user, int32_t) {
    static_cast<std::vector<int32_t>*>(user)->push_back(message);
    return 0;
}

TEST_F(SmartBufTest, InitShrinksToTheResetSizeAndTellsTheCallback) {
    inThread([] {
        SmartBuf* b = SmartBuf_Create(1000, 25, 256);
        std::vector<int32_t> messages;
        SmartBuf_SetCallback(b, recordMessages, &messages, nullptr);
        SmartBuf_PutStr(b, "some text");
        SmartBuf_Mark(b);
        SmartBuf_Terminate(b);
        SmartBuf_Init(b);
        EXPECT_EQ(b->capacity, 256);
        EXPECT_EQ(SmartBuf_Pos(b), 0);
        EXPECT_EQ(b->mark, 0);
        EXPECT_EQ(SmartBuf_DataLen(b), 0);
        EXPECT_EQ(SmartBuf_Ptr(b)[0], 0);
        // The 9 characters and the terminator fit in 1000 bytes, so no growth message comes before
        // the reset.
        EXPECT_EQ(messages, std::vector<int32_t>{SMARTBUF_MSG_RESET});
        SmartBuf_Delete(&b);
    });
}

// A callback that fixes the buffer or refills it from a source text, a few bytes at a time.
struct Feed {
    // May contain 0 bytes, so it must be built with an explicit length.
    std::string source;
    // The offset of the next byte to hand out.
    size_t taken = 0;
    int refills = 0;
};
int32_t fixed(SmartBuf*, int32_t message, int32_t, void*, int32_t) {
    return message == SMARTBUF_MSG_GROW ? kSmartBufFixed : 0;
}
int32_t feed(SmartBuf* b, int32_t message, int32_t, void* user, int32_t) {
    auto* f = static_cast<Feed*>(user);
    if (message != SMARTBUF_MSG_REFILL) return 0;
    ++f->refills;
    // Hands out at most 3 bytes. Once the source is used up n is 0, and the buffer then ends the
    // read with a throw.
    const size_t n = std::min<size_t>(3, f->source.size() - f->taken);
    memcpy(b->data, f->source.data() + f->taken, n);
    f->taken += n;
    // Each piece replaces the one before. That loses nothing, because the readers ask for more
    // only after consuming all valid data.
    b->position = 0;
    b->dataEnd = int32_t(n);
    return 0;
}

TEST_F(SmartBufTest, RefillsFeedReadsAndTexts) {
    inThread([] {
        // With 0 percent growth the buffer keeps its 8 bytes, enough for the pieces of 3 that the
        // callback copies in without checking the capacity.
        SmartBuf* b = SmartBuf_Create(8, 0, 0);
        Feed f{std::string("abcdefgh\0xyz", 12)};
        SmartBuf_SetCallback(b, feed, &f, nullptr);
        char text[16];
        SmartBuf_GetStr(b, text, sizeof text);
        EXPECT_STREQ(text, "abcdefgh");
        // The pieces are "abc", "def" and "gh" with the 0 byte. The text stops inside the third,
        // so no fourth refill is asked for yet.
        EXPECT_EQ(f.refills, 3);
        EXPECT_EQ(SmartBuf_GetByte(b), 0);  // the terminator the text stopped on
        char rest[3];
        // The third piece is used up after the 0 byte, so this read brings in the last one, "xyz".
        SmartBuf_Read(b, rest, 3);
        EXPECT_EQ(std::string(rest, 3), "xyz");
        SmartBuf_Delete(&b);
    });
}

// Each case starts from an empty 8-byte buffer and must fail with QGRC_FAIL, leave the capacity at
// 8 and not touch the destination from offset 4 on.
TEST_F(SmartBufTest, MisuseThrowsAndWritesNothingPast) {
    struct Case {
        const char* what;
        std::function<void(SmartBuf*, char*)> act;
    };
    const std::vector<Case> cases = {
        {"a fixed buffer overflowing",
         [](SmartBuf* b, char*) {
             SmartBuf_SetCallback(b, fixed, nullptr, nullptr);
             // 0 + 10 is more than the fixed 8 bytes, so the throw comes before the copy.
             SmartBuf_PutBytes(b, "0123456789", 10);
         }},
        {"a short read without callback",
         [](SmartBuf* b, char* out) {
             SmartBuf_PutBytes(b, "abc", 3);
             SmartBuf_Terminate(b);
             SmartBuf_SetPos(b, 0);
             // Three bytes are valid. They are copied to the destination first, and the missing
             // callback then ends the read.
             SmartBuf_Read(b, out, 6);
         }},
        {"a text longer than its destination",
         [](SmartBuf* b, char* out) {
             SmartBuf_PutStr(b, "abcdef");
             SmartBuf_Terminate(b);
             SmartBuf_SetPos(b, 0);
             // Stores "abc" and a terminator in the four bytes allowed, then throws at the 'd'.
             SmartBuf_GetStr(b, out, 4);
         }},
        {"unput before the start",
         [](SmartBuf* b, char*) {
             SmartBuf_PutBytes(b, "ab", 2);
             // The position is 2, so going back by 3 would make it negative.
             SmartBuf_Unput(b, 3);
         }},
    };
    inThread([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SmartBuf* b = SmartBuf_Create(8, 50, 0);
            char out[8];
            // The filler makes a write past the permitted part visible: both reading cases may
            // change offsets 0 to 3 at most.
            memset(out, '#', sizeof out);
            EXPECT_EQ(statusOf([&] { c.act(b, out); }), QGRC_FAIL);
            EXPECT_EQ(b->capacity, 8);
            EXPECT_EQ(out[4], '#');
            SmartBuf_Delete(&b);
        }
    });
}

TEST_F(SmartBufTest, AppendJoinsAndDeletesTheSource) {
    inThread([] {
        SmartBuf* a = SmartBuf_Create(4, 50, 0);
        SmartBuf* b = SmartBuf_Create(4, 50, 0);
        SmartBuf_PutStr(a, "SELECT ");
        SmartBuf_Terminate(a);
        SmartBuf_PutStr(b, "1 FROM t");
        SmartBuf_Terminate(b);
        EXPECT_FALSE(SmartBuf_Cmp(a, b));
        // The source is deleted here and b is left pointing at freed memory, which is why b is
        // missing from the deletions below.
        EXPECT_EQ(SmartBuf_Append(a, b), a);
        EXPECT_STREQ(reinterpret_cast<char*>(SmartBuf_Ptr(a)), "SELECT 1 FROM t");
        EXPECT_EQ(SmartBuf_Pos(a), SmartBuf_DataLen(a));
        // With a null target the source is handed back unchanged and not deleted, so a can still
        // be freed afterwards.
        EXPECT_EQ(SmartBuf_Append(nullptr, a), a);
        SmartBuf* c = SmartBuf_Create(4, 50, 0);
        SmartBuf* d = SmartBuf_Create(4, 50, 0);
        EXPECT_TRUE(SmartBuf_Cmp(c, d));  // both empty
        EXPECT_FALSE(SmartBuf_Cmp(c, nullptr));
        SmartBuf_Delete(&a);
        SmartBuf_Delete(&c);
        SmartBuf_Delete(&d);
    });
}

// Every allocation of a creation and of a growth fails in turn: the status reaches the frame and
// nothing leaks.
TEST_F(SmartBufTest, OutOfMemoryReachesTheFrameWithoutLeaks) {
    // The three allocations are the buffer's record, its first 4 bytes, and the growth for the 16
    // characters and their terminator.
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        inThread([&] {
            // When the creation fails, the assignment below is not reached and b stays null, which
            // SmartBuf_Delete ignores. When the growth fails, b holds the whole buffer and is
            // freed here.
            SmartBuf* b = nullptr;
            memory.failAt(call);
            const int32_t status = statusOf([&] {
                b = zemoNotNull(SmartBuf_Create(4, 50, 0));
                SmartBuf_PutStr(b, "longer than four");
            });
            memory.failAt(0);
            EXPECT_EQ(status, QGRC_NOMEM);
            SmartBuf_Delete(&b);
        });
    }
}

}  // namespace
}  // namespace kalvo::test
