// The login-info block against a golden text worked out by hand and against the GUI client's
// side in tests/support, which shares only the substitution table with the codec.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "kernel/base/neighbours.h"
#include "kernel/base/login_info.h"
#include "kernel/base/login_table.h"
#include "tests/support/login_reply.h"

namespace {

using kalvo::test::encodeLoginLines;
using kalvo::test::encodeLoginReply;
using kalvo::test::LoginTexts;
using kalvo::test::loginRequestToken;

// Token 1, version 256, user "A", password "B": check byte 0x33 ("dd"), then 20 scrambled bytes.
constexpr char kGolden[] = "ddghlnkmnjnihggdpkcejgdpcejfiecennmdjkjcjd";

// A heap that zero-fills what it hands out, checks that every buffer the codec frees was wiped
// (all zero) and that nothing is left at the end.
struct WatchedHeap {
    // Maps each buffer handed out to its requested size, which the wipe check needs when the
    // buffer comes back.
    std::map<void*, size_t> live;
    int unwiped = 0;
    int failAt = 0;  // the n-th allocation from now fails
};
WatchedHeap heap;

void* watchedAlloc(size_t n) {
    // Counts down and fails once: with failAt 2 the first call leaves 1 and succeeds, the second
    // reaches 0 and fails, and later calls succeed again.
    if (heap.failAt > 0 && --heap.failAt == 0) return nullptr;
    // Zero-filled, so bytes the codec never wrote do not count as unwiped. A request for 0 bytes
    // still gets a real address.
    void* p = calloc(1, n ? n : 1);
    heap.live[p] = n;
    return p;
}
void* watchedRealloc(void*, size_t) { return nullptr; }  // the codec never grows a buffer
void watchedFree(void* p) {
    // A pointer that is not in the map, null included, skips the check and goes straight to free.
    auto it = heap.live.find(p);
    if (it != heap.live.end()) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < it->second; ++i) {
            if (bytes[i] != 0) {
                ++heap.unwiped;
                // One non-zero byte is enough: unwiped counts buffers, not bytes.
                break;
            }
        }
        heap.live.erase(it);
    }
    free(p);
}

class LoginInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts each test with an empty map and no pending failure, before the hooks are
        // installed.
        heap = WatchedHeap{};
        BaseNeighbours t;
        t.alloc = watchedAlloc;
        t.realloc = watchedRealloc;
        t.free = watchedFree;
        setBaseNeighbours(t);
    }
    void TearDown() override {
        // Runs after each test of this fixture, so a test must free every block it still owns; a
        // block refused by the decoder is already gone.
        EXPECT_TRUE(heap.live.empty()) << heap.live.size() << " buffers not freed";
        EXPECT_EQ(heap.unwiped, 0) << "buffers freed without being wiped";
        setBaseNeighbours(BaseNeighbours{});
    }
    // Replaces the random token, so that the encoded text and the matching reply are predictable.
    // A fatal assertion cannot be used here because the function returns a value.
    static LoginInfo* make(uint16_t token) {
        LoginInfo* block = loginInfoNew();
        EXPECT_NE(block, nullptr);
        loginInfoSetToken(block, token);
        return block;
    }
    // Passes the size explicitly, so the reply may have any length, odd or zero. When this returns
    // null, the block must not be used again.
    static LoginInfo* decode(LoginInfo* block, const std::string& reply) {
        return loginInfoDecode(block, reply.data(), int(reply.size()));
    }
};

TEST(LoginTable, IsAPermutation) {
    // The set drops duplicates, so 256 distinct values mean that no byte value occurs twice.
    std::set<int> values(logininfo::kTable.begin(), logininfo::kTable.end());
    EXPECT_EQ(values.size(), 256u);
    EXPECT_EQ(logininfo::kTable[0], 91);
    // 258 mod 256, that is 2: the first entry that wraps.
    EXPECT_EQ(logininfo::kTable[1], (167 + 91) % 256);
}

// The plain lines are T1, V256, UA, PB, S, E and C: 20 bytes with their newlines, hence 42 letters
// with the check byte.
TEST_F(LoginInfoTest, EncodesTheGoldenText) {
    LoginInfo* block = make(1);
    ASSERT_EQ(loginInfoSet(block, 'U', "A"), 0);
    ASSERT_EQ(loginInfoSet(block, 'P', "B"), 0);
    EXPECT_EQ(loginInfoVersion(block), 256);
    char* text = loginInfoEncode(block);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, kGolden);
    loginInfoFreeText(text);
    loginInfoFree(block);
    // The client's side writes the same from the same values.
    EXPECT_EQ(encodeLoginReply(LoginTexts{"A", "B", "", "", ""}, 1, 256), kGolden);
}

TEST_F(LoginInfoTest, ARequestDecodesBackIntoItsBlock) {
    LoginInfo* block = make(0x5A5A);
    const LoginTexts texts{"fred", "s3cret", "ws-12", "LANG=de", "/x -y"};
    loginInfoSet(block, 'U', texts.user.c_str());
    loginInfoSet(block, 'P', texts.password.c_str());
    loginInfoSet(block, 'S', texts.station.c_str());
    loginInfoSet(block, 'E', texts.environ.c_str());
    loginInfoSet(block, 'C', texts.cmdline.c_str());
    char* request = loginInfoEncode(block);
    ASSERT_NE(request, nullptr);
    // Copied first, because freeing the request wipes its letters.
    const std::string text = request;
    loginInfoFreeText(request);
    EXPECT_EQ(text.find_first_not_of("abcdefghijklmnop"), std::string::npos);
    EXPECT_EQ(text.size() % 2, 0u);
    EXPECT_EQ(loginRequestToken(text), 0x5A5Au);
    // Its own text is a reply that belongs to it.
    ASSERT_EQ(decode(block, text), block);
    // The token is used up: 0x5A5A XOR 0x5A5A is 0. Decoding the same text into this block again
    // would leave 0x5A5A and be refused.
    EXPECT_EQ(loginInfoToken(block), 0u);
    EXPECT_STREQ(loginInfoUser(block), "fred");
    EXPECT_STREQ(loginInfoPassword(block), "s3cret");
    EXPECT_STREQ(loginInfoStation(block), "ws-12");
    EXPECT_STREQ(loginInfoEnviron(block), "LANG=de");
    EXPECT_STREQ(loginInfoCmdline(block), "/x -y");
    loginInfoFree(block);
}

TEST_F(LoginInfoTest, RepliesOfTheClientRoundTripRandomTexts) {
    // A fixed seed gives the same texts and versions on every run; only the tokens differ.
    std::mt19937 rng(135);
    auto randomText = [&]() {
        // Lengths run from 0 to 39, so empty texts are covered too.
        std::string s(size_t(rng() % 40), ' ');
        // Values 1 to 255: a zero byte would end the text early in the getters' C strings.
        for (char& c : s) c = char(1 + rng() % 255);
        for (char& c : s) if (c == '\n') c = 'n';  // a newline ends a line
        return s;
    };
    for (int i = 0; i < 200; ++i) {
        LoginInfo* block = loginInfoNew();
        ASSERT_NE(loginInfoToken(block), 0u);
        char* request = loginInfoEncode(block);
        const auto token = loginRequestToken(request);
        loginInfoFreeText(request);
        ASSERT_TRUE(token.has_value());
        ASSERT_EQ(*token, loginInfoToken(block));
        const LoginTexts texts{randomText(), randomText(), randomText(), randomText(), randomText()};
        // Versions 256 to 511 all have 1 in bits 8 to 15, so each must be accepted.
        const std::string reply = encodeLoginReply(texts, *token, 256 + int32_t(rng() % 256));
        ASSERT_EQ(decode(block, reply), block);
        // One side is a std::string, so this compares the characters and not the addresses.
        EXPECT_EQ(loginInfoUser(block), texts.user);
        EXPECT_EQ(loginInfoPassword(block), texts.password);
        EXPECT_EQ(loginInfoStation(block), texts.station);
        EXPECT_EQ(loginInfoEnviron(block), texts.environ);
        EXPECT_EQ(loginInfoCmdline(block), texts.cmdline);
        loginInfoFree(block);
    }
}

TEST_F(LoginInfoTest, RepliesThatDoNotBelongAreRefused) {
    const LoginTexts texts{"u", "p", "s", "e", "c"};
    const std::string good = encodeLoginReply(texts, 77, 256);
    // Everything but the "T" line, so that the cases below differ from a valid reply in the token
    // line alone.
    const std::string rest = "V256\nUu\nPp\nSs\nEe\nCc\n";
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"another token", encodeLoginReply(texts, 78, 256)},
        {"a T line of 0", encodeLoginReply(texts, 0, 256)},
        {"no T line", encodeLoginLines(rest)},
        {"version 0x200", encodeLoginReply(texts, 77, 0x200)},
        {"version 0xFF", encodeLoginReply(texts, 77, 0xFF)},
        {"odd length", good.substr(0, good.size() - 1)},
        {"letter beyond p", good.substr(0, 10) + "q" + good.substr(11)},
        {"upper case", "D" + good.substr(1)},
        {"empty", ""},
        {"T with a letter", encodeLoginLines("T77x\n" + rest)},
        {"T empty", encodeLoginLines("T\nT77\n" + rest)},
        {"T signed", encodeLoginLines("T+77\n" + rest)},
        {"T beyond 32 bits", encodeLoginLines("T4294967373\n" + rest)},  // 2^32 + 77
        {"V with a letter", encodeLoginLines("T77\nV256a\nUu\n")},
        {"V negative", encodeLoginLines("T77\nV-256\nUu\n")},
    };
    for (const Case& c : cases) {
        // Each case needs a new block, since the refusal frees it. The checks in TearDown then
        // show that the refusals released and wiped everything.
        EXPECT_EQ(decode(make(77), c.reply), nullptr) << c.what;
    }
    // Two "T" lines XOR together; unknown and empty lines are ignored.
    LoginInfo* block = make(77);
    // 64 XOR 13 is 77, which cancels the block's token; 300 >> 8 is 1, so the version passes.
    ASSERT_EQ(decode(block, encodeLoginLines("T64\nT13\n\nXyz\nV300\nUme\n")), block);
    EXPECT_STREQ(loginInfoUser(block), "me");
    EXPECT_STREQ(loginInfoPassword(block), "");
    EXPECT_EQ(loginInfoVersion(block), 300);
    loginInfoFree(block);
    block = make(77);
    // The counterpart of the refusals: the unaltered reply, from which several of them were cut,
    // is accepted.
    EXPECT_EQ(decode(block, good), block);
    loginInfoFree(block);
}

TEST_F(LoginInfoTest, APasswordEndsAtItsNewline) {
    LoginInfo* block = make(9);
    // Uncut, the part after the newline would arrive as a "U" line and set the user to "root".
    loginInfoSet(block, 'P', "top\nUroot");
    char* request = loginInfoEncode(block);
    ASSERT_NE(request, nullptr);
    const std::string text = request;
    loginInfoFreeText(request);
    ASSERT_EQ(decode(block, text), block);
    EXPECT_STREQ(loginInfoPassword(block), "top");
    EXPECT_STREQ(loginInfoUser(block), "");  // the rest did not become a line of its own
    loginInfoFree(block);
    EXPECT_EQ(loginInfoSet(nullptr, 'P', "x"), -1);
    LoginInfo* other = make(9);
    // 'T' names a number line, which cannot be set as a text.
    EXPECT_EQ(loginInfoSet(other, 'T', "1"), -1);
    loginInfoFree(other);
}

TEST_F(LoginInfoTest, OutOfMemoryLosesNothing) {
    LoginInfo* block = make(5);
    loginInfoSet(block, 'U', "kept");
    // Hits the copy's allocation, which comes before the old text is released.
    heap.failAt = 1;
    EXPECT_EQ(loginInfoSet(block, 'U', "new"), -1);
    EXPECT_STREQ(loginInfoUser(block), "kept");
    // Encoding allocates twice, the plain buffer and then the letters. Failing each in turn shows
    // that the other one is given back.
    for (int n : {1, 2}) {
        heap.failAt = n;
        EXPECT_EQ(loginInfoEncode(block), nullptr);
    }
    // Hits the decoder's byte buffer, so the block is released together with its text "kept".
    heap.failAt = 1;
    EXPECT_EQ(decode(block, encodeLoginReply({}, 5, 256)), nullptr);  // the block is freed
    heap.failAt = 1;
    EXPECT_EQ(loginInfoNew(), nullptr);
}

}  // namespace
