// The daemon's readers and translations on bytes in memory.
#include <gtest/gtest.h>

#include "busd/codec.h"
#include "tests/support/bus_client_peer.h"

namespace busd {
namespace {

namespace bc = kalvo::test::busclient;

// Runs the reader over a byte string held in memory and hands back its raw result: 0 for a whole
// request, kStatusMalformed for one that breaks the rules, -1 when the bytes run out first.
int readClient(const std::string& bytes, ClientRequest* r) {
    kalvolink::MemorySource src(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
    return readClientRequest(src, r);
}

// The info parameter that opens the requests below. The revision can be varied because it decides
// the form of a later parameter: with "4" the fourth parameter of an execute request is a long
// one, with "2" a short one.
std::string info(const std::string& revision = "4") {
    return bc::replyInfo({revision, "17", "0", "10.0.0.9", "UTF8", "0", "0"});
}

TEST(BusdCodec, ClientRequests) {
    // Each accepted request has the parameter count its code calls for: three for code 0, five for
    // code 1, one for code 2. Code 0 with two parameters, or the unknown code 5, is malformed.
    struct Case {
        std::string bytes;
        int rc;
    } const cases[] = {
        {bc::message(0, 3, {info(), bc::shortParam("ENV"), bc::shortParam("\x01")}), 0},
        {bc::message(2, 1, {info()}), 0},
        {bc::message(1, 5, {info(), bc::shortParam(""), bc::shortParam("T"), bc::longParam("x"),
                            bc::shortParam("")}), 0},
        {bc::message(1, 5, {info("2"), bc::shortParam(""), bc::shortParam("T"),
                            bc::shortParam("x"), bc::shortParam("")}), 0},
        {bc::message(0, 2, {info(), bc::shortParam("ENV")}), kStatusMalformed},
        {bc::message(5, 1, {info()}), kStatusMalformed},
        {bc::message(2, 0, {}), kStatusMalformed},
        {bc::message(2, 1, {bc::shortParam("\x00\x05" "ab")}), kStatusMalformed},
        {bc::message(2, 1, {bc::replyInfo({"x4", "1"})}), kStatusMalformed},
        {bc::message(1, 5, {info(), bc::shortParam(""), bc::shortParam("T"),
                            bc::u32(0x7FFFFFF0) + "x"}), -1},  // a claimed length never comes
        {"\x00\x00", -1},
    };
    for (const Case& c : cases) {
        ClientRequest r;
        EXPECT_EQ(readClient(c.bytes, &r), c.rc) << bc::hex(c.bytes);
    }
}

// The text form joins NAME=VALUE pairs with commas, so a comma or equals sign inside a value, or
// an equals sign inside a name, would make it ambiguous. Such a list is refused; an empty list
// gives empty text.
TEST(BusdCodec, SystemVariablesBecomeText) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> items;
        bool ok;
        std::string text;
    } const cases[] = {
        {{{"@RETCD", "7"}}, true, "@RETCD=7"},
        {{{"@RETCD", "7"}, {"@TERM", "T1"}}, true, "@RETCD=7,@TERM=T1"},
        {{}, true, ""},
        {{{"@X", "a,b"}}, false, ""},
        {{{"@X", "a=b"}}, false, ""},
        {{{"@X=", "1"}}, false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(sysVarText(bc::listBody(c.items, false), &text), c.ok);
        if (c.ok) {
            EXPECT_EQ(text, c.text);
        }
    }
    // The list announces two items but holds only the pair A and 1, so it must fail instead of
    // yielding "A=1".
    std::string text;
    EXPECT_FALSE(sysVarText(bc::u16(2) + bc::shortParam("A") + bc::shortParam("1"), &text));
}

// Kernel codes lie 64 above the client's, so 64 becomes 0 and 71 becomes 7. In the info parameter
// the second field turns into the request id "99" and the third, "K1", into the kernel number "3";
// the other parameters pass unchanged.
TEST(BusdCodec, KernelRepliesAreRewrittenForTheClient) {
    const std::string block = bc::listBody({{"P", "1"}});
    const std::string status = bc::message(
        64, 7, {bc::replyInfo({"4", "1", "K1"}), bc::shortParam("0"), bc::shortParam("0"),
                bc::shortParam("0"), bc::longParam(block), bc::shortParam(""), bc::shortParam("0")});
    kalvolink::MemorySource src(reinterpret_cast<const unsigned char*>(status.data()),
                                static_cast<int>(status.size()));
    KernelMessage m;
    ASSERT_EQ(readKernelMessage(src, &m), 0);
    EXPECT_EQ(replyForClient(m, "99", 3),
              bc::message(0, 7, {bc::replyInfo({"4", "99", "3"}), bc::shortParam("0"),
                                 bc::shortParam("0"), bc::shortParam("0"), bc::longParam(block),
                                 bc::shortParam(""), bc::shortParam("0")}));
    // The explicit length 6 keeps the zero bytes, and the split literal keeps "ab" from being read
    // as part of the hex escape.
    const std::string data = bc::message(71, 2, {bc::replyInfo({"4", "1", "K1"})}) +
                             bc::shortParam(std::string("\x00\x01\x00\x02" "ab", 6));
    kalvolink::MemorySource dataSrc(reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<int>(data.size()));
    // The message object is used again on purpose of the expectation below: the second read must
    // replace the seven parameters of the first, not add to them.
    ASSERT_EQ(readKernelMessage(dataSrc, &m), 0);
    EXPECT_EQ(replyForClient(m, "99", 3),
              bc::message(7, 2, {bc::replyInfo({"4", "99", "3"}),
                                 bc::shortParam(std::string("\x00\x01\x00\x02" "ab", 6))}));
}

}  // namespace
}  // namespace busd
