// The 8-to-7 and base64 decoders (cases worked out by hand from the bit rules), and the UTF
// conversions against glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/base/encodings.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Decodes into a target filled with 0xEE and cut to the returned count, so a refused input comes
// back as an empty vector.
Bytes dec(const Bytes& in, int size = 64) {
    Bytes out(size_t(size), 0xEE);
    const int n = dec8to7(in.data(), int(in.size()), out.data(), size);
    out.resize(size_t(n));
    return out;
}

TEST(Dec8to7, FlagBitsCutDataBytesToFiveBits) {
    // Each byte has its top three bits set and a low-five-bit value of 1 to 7, so a cut is visible
    // and tells which byte was cut: E1 becomes 01, E7 becomes 07.
    const Bytes data{0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};
    struct Case {
        unsigned char flag;
        Bytes expected;
    } cases[] = {
        {0x80, data},                                                // keep all seven
        {0x00, data},                                                // no bit set
        {0x01, {0x01, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7}},          // byte 0: E1 & 1F
        {0x41, {0x01, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0x07}},          // bytes 0 and 6
        {0x7F, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},          // all seven
        {0x81, {0x01, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7}},          // 0x80 only means "all" alone
    };
    for (const Case& c : cases) {
        Bytes in = data;
        in.push_back(c.flag);
        EXPECT_EQ(dec(in), c.expected) << "flag " << int(c.flag);
    }
}

TEST(Dec8to7, ShortFinalGroupUsesTheHighFlagBits) {
    // Two full groups' worth is not needed: r data bytes and the flag; bit 7 - r + k governs k.
    EXPECT_EQ(dec({0xE1, 0xE2, 0x20}), (Bytes{0x01, 0xE2}));  // r = 2: bit 5 -> byte 0
    EXPECT_EQ(dec({0xE1, 0xE2, 0x40}), (Bytes{0xE1, 0x02}));  // bit 6 -> byte 1
    EXPECT_EQ(dec({0xE1, 0xE2, 0x80}), (Bytes{0xE1, 0xE2}));  // 0x80: bit 7 governs nothing here
    EXPECT_EQ(dec({0xE1, 0x40}), (Bytes{0x01}));              // r = 1: bit 6 -> byte 0
    // 0xBF has all bits set except bit 6, the one that governs the single data byte.
    EXPECT_EQ(dec({0xE1, 0xBF}), (Bytes{0xE1}));              // no other bit counts
    EXPECT_EQ(dec({0x55}), Bytes{});                          // a lone flag byte: no data
    // A full group, then a short one.
    EXPECT_EQ(dec({1, 2, 3, 4, 5, 6, 0xFF, 0x80, 0xFF, 0x40}), (Bytes{1, 2, 3, 4, 5, 6, 0xFF, 0x1F}));
}

TEST(Dec8to7, TooSmallATargetGivesZeroAndWritesNothing) {
    // One full group and a short group of three bytes: 7 + 2 = 9 decoded bytes. A target of 8 is
    // refused whole, although the first group would fit, and one of exactly 9 is enough.
    const Bytes in{1, 2, 3, 4, 5, 6, 7, 0x80, 9, 9, 0};
    Bytes out(9, 0xEE);
    EXPECT_EQ(dec8to7(in.data(), int(in.size()), out.data(), 8), 0);
    EXPECT_EQ(out, Bytes(9, 0xEE));
    EXPECT_EQ(dec8to7(in.data(), int(in.size()), out.data(), 9), 9);
}

// The base64 counterpart of dec, with the same filler and the same empty result for a refused
// text.
Bytes b64(const std::string& text, int size = 64) {
    Bytes out(size_t(size), 0xEE);
    const int n = b64Decode(text.data(), int(text.size()), out.data(), size);
    out.resize(size_t(n));
    return out;
}

TEST(B64Decode, PacksLowBitsFirst) {
    // Q=16 U=20 J=9 D=3: 16 + (20*64 mod 256), 20/4 + 9*16, 9/16 + 3*4.
    EXPECT_EQ(b64("QUJD"), (Bytes{0x10, 0x95, 0x0C}));  // standard base64 would give "ABC"
    // Q is 16, and 16 * 64 is a multiple of 256, so the second Q adds nothing to the byte.
    EXPECT_EQ(b64("QQ.."), Bytes{0x10});
    EXPECT_EQ(b64("QUJ."), (Bytes{0x10, 0x95}));
    // "/" = 63 everywhere: 63 + 192, 15 + 240, 3 + 252.
    EXPECT_EQ(b64("////"), (Bytes{0xFF, 0xFF, 0xFF}));
    // Padding in the second group: "+" is 62 and "w" is 48, and 48 * 64 mod 256 is 0, which leaves
    // 62.
    EXPECT_EQ(b64("AAAA+w.."), (Bytes{0, 0, 0, 62 + (48 * 64 % 256)}));
    // The ends of the letter and digit ranges: a = 26, z = 51, 0 = 52, 9 = 61. The bytes are 26 +
    // 192 = 218, 12 + 64 = 76 and 3 + 244 = 247.
    EXPECT_EQ(b64("az09"), (Bytes{26 + (51 * 64 % 256), 51 / 4 + (52 * 16 % 256),
                                  52 / 16 + 61 * 4 % 256}));
}

TEST(B64Decode, RefusesBadTextWithoutWriting) {
    // In turn: two lengths that are no multiple of 4, the standard "=" padding, three paddings in
    // the first two places, padding before the last group, padding in the second place, a value
    // after padding, and a space.
    for (const char* bad : {"QUJDQQ", "QUJ", "QU=D", "Q...", "....", ".QUJ", "QQ..QUJD", "Q.Q.",
                            "QQ.Q", "QU J"}) {
        Bytes out(8, 0xEE);
        const std::string text = bad;
        EXPECT_EQ(b64Decode(text.data(), int(text.size()), out.data(), 8), 0) << bad;
        // The filler must be intact: a text with a good first group and a bad second one may not
        // leave the first group's bytes behind.
        EXPECT_EQ(out, Bytes(8, 0xEE)) << bad;
    }
    Bytes out(2, 0xEE);
    EXPECT_EQ(b64Decode("QUJD", 4, out.data(), 2), 0);  // three bytes do not fit
    EXPECT_EQ(out, Bytes(2, 0xEE));
}

// ---- UTF -------------------------------------------------------------------------------------

const char* hostUtf16() {
    // Naming the byte order keeps iconv from writing a byte order mark, which plain "UTF-16"
    // output would begin with.
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-16LE" : "UTF-16BE";
}

// Converts with iconv; nullopt-like empty flag when iconv refuses.
bool viaIconv(const char* to, const char* from, const void* in, size_t inBytes, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    // Roomy for both directions: a two-byte UTF-16 unit becomes at most three UTF-8 bytes, and a
    // UTF-8 byte at most one two-byte unit.
    std::string buffer(inBytes * 4 + 16, '\0');
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = buffer.data();
    size_t left = inBytes, room = buffer.size();
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    // Unconverted input counts as a refusal too, so a true result means the whole text was
    // converted.
    if (rc == size_t(-1) || left != 0) return false;
    // iconv counts `room` down as it writes, so the difference is the length of the output.
    buffer.resize(buffer.size() - room);
    *out = buffer;
    return true;
}

std::u16string randomText(std::mt19937& rng, size_t codePoints) {
    std::u16string s;
    // The four kinds match the UTF-8 lengths of one to four bytes, so each length is as likely as
    // the others however few code points it covers.
    std::uniform_int_distribution<int> kind(0, 3);
    for (size_t i = 0; i < codePoints; ++i) {
        uint32_t cp;
        switch (kind(rng)) {
            case 0: cp = std::uniform_int_distribution<uint32_t>(0x01, 0x7F)(rng); break;
            case 1: cp = std::uniform_int_distribution<uint32_t>(0x80, 0x7FF)(rng); break;
            case 2:
                cp = std::uniform_int_distribution<uint32_t>(0x800, 0xFFFD)(rng);
                // Surrogates are not characters of their own; D800..DFFF is moved to C800..CFFF,
                // which still takes three bytes.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x1000;
                break;
            default: cp = std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)(rng);
        }
        if (cp >= 0x10000) {
            // Splits a code point into a surrogate pair. U+1F600 less 0x10000 is F600; its upper
            // bits give 3D and its low ten bits 200, so the pair is D83D DE00.
            cp -= 0x10000;
            s += char16_t(0xD800 + (cp >> 10));
            s += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            s += char16_t(cp);
        }
    }
    return s;
}

TEST(Utf, ValidTextConvertsAsIconvConvertsIt) {
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        // The lengths run from 1 to 199 * 7 + 1 = 1394 code points.
        const std::u16string text = randomText(rng, size_t(round * 7 + 1));
        std::string expected8;
        ASSERT_TRUE(viaIconv("UTF-8", hostUtf16(), text.data(), text.size() * 2, &expected8));

        // Three bytes per unit are enough: a lone unit takes at most three, and a surrogate pair
        // takes four where two units allow six.
        std::vector<unsigned char> out8(text.size() * 3 + 4);
        const uint16_t* s16 = reinterpret_cast<const uint16_t*>(text.data());
        const uint16_t* end16 = s16 + text.size();
        unsigned char* d8 = out8.data();
        ASSERT_EQ(utf16ToUtf8(&s16, end16, &d8, out8.data() + out8.size(), false), UTF_OK);
        // UTF_OK must also mean that the source pointer has reached the end.
        EXPECT_EQ(s16, end16);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out8.data()), size_t(d8 - out8.data())),
                  expected8);

        // UTF-8 text has no fewer bytes than UTF-16 has units, so its byte count is enough room
        // here.
        std::vector<uint16_t> out16(expected8.size() + 2);
        const unsigned char* s8 = reinterpret_cast<const unsigned char*>(expected8.data());
        const unsigned char* end8 = s8 + expected8.size();
        uint16_t* d16 = out16.data();
        ASSERT_EQ(utf8ToUtf16(&s8, end8, &d16, out16.data() + out16.size(), false), UTF_OK);
        EXPECT_EQ(s8, end8);
        // Compares with the text that was generated, which closes the round trip.
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out16.data()),
                                 size_t(d16 - out16.data())),
                  text);
    }
}

// The outcome of one conversion: the result code, what was written, and how many source units *src
// moved past.
struct From16 {
    int result;
    std::string bytes;
    size_t consumed;
};
// Runs one conversion with a target of `room` bytes; a small room brings out UTF_TARGET_FULL.
From16 from16(const std::u16string& in, bool lenient, size_t room = 64) {
    std::vector<unsigned char> out(room);
    const uint16_t* s = reinterpret_cast<const uint16_t*>(in.data());
    unsigned char* d = out.data();
    const int rc = utf16ToUtf8(&s, s + in.size(), &d, out.data() + room, lenient);
    return {rc, std::string(reinterpret_cast<char*>(out.data()), size_t(d - out.data())),
            size_t(s - reinterpret_cast<const uint16_t*>(in.data()))};
}

// The same for the other direction, with `consumed` counted in source bytes.
struct From8 {
    int result;
    std::u16string units;
    size_t consumed;
};
// Here `room` counts UTF-16 units, so a surrogate pair takes two of it.
From8 from8(const std::string& in, bool lenient, size_t room = 64) {
    std::vector<uint16_t> out(room);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in.data());
    uint16_t* d = out.data();
    const int rc = utf8ToUtf16(&s, s + in.size(), &d, out.data() + room, lenient);
    return {rc, std::u16string(reinterpret_cast<char16_t*>(out.data()), size_t(d - out.data())),
            size_t(s - reinterpret_cast<const unsigned char*>(in.data()))};
}

TEST(Utf, StrictStopsAtTheIllegalCharacter) {
    // A lone high surrogate, a lone low one, a high one followed by no low one.
    for (const std::u16string& in : {std::u16string(u"ab\xD800" u"c"), std::u16string(u"ab\xDC00"),
                                     std::u16string(u"ab\xD800\xD800\xDC00")}) {
        const From16 r = from16(in, false);
        EXPECT_EQ(r.result, UTF_ILLEGAL);
        // The source stays at the bad character, behind "ab". In the third text that is the first
        // D800, although the two units after it would form a valid pair.
        EXPECT_EQ(r.consumed, 2u);
        EXPECT_EQ(r.bytes, "ab");
    }
    // In turn: an overlong form, a code point above U+10FFFF, an encoded surrogate, a two-byte
    // overlong form, a stray continuation byte, the lead byte F8, and a second byte that is no
    // continuation byte.
    for (const char* in : {"a\xE0\x80\x80", "a\xF4\x90\x80\x80", "a\xED\xA0\x80", "a\xC0\xAF",
                           "a\x80", "a\xF8\x88\x80\x80\x80", "a\xE2\x28\xA1"}) {
        const From8 r = from8(in, false);
        EXPECT_EQ(r.result, UTF_ILLEGAL) << in;
        EXPECT_EQ(r.consumed, 1u) << in;
        EXPECT_EQ(r.units, u"a") << in;
    }
}

TEST(Utf, LenientWritesSurrogatesAndReplacesWhatCannotBeRepresented) {
    EXPECT_EQ(from16(u"\xD800", false).result, UTF_SOURCE_EXHAUSTED);  // a pair may follow
    // Both kinds of unpaired surrogate in one text, with an x between them to show that conversion
    // goes on after the first.
    const From16 lone = from16(u"\xD800x\xDFFF", true);
    EXPECT_EQ(lone.result, UTF_OK);
    EXPECT_EQ(lone.bytes, "\xED\xA0\x80x\xED\xBF\xBF");
    // Code points UTF-16 cannot carry: above U+10FFFF, and surrogates written in UTF-8.
    const From8 big = from8("\xF4\x90\x80\x80|\xF7\xBF\xBF\xBF|\xED\xA0\x80", true);
    EXPECT_EQ(big.result, UTF_OK);
    // F4 90 80 80 would be U+110000, F7 BF BF BF U+1FFFFF and ED A0 80 U+D800. Each whole sequence
    // gives a single U+FFFD, and the bars show that decoding resumes right behind it.
    EXPECT_EQ(big.units, u"\xFFFD|\xFFFD|\xFFFD");
    // Overlong forms and stray continuation bytes stay illegal.
    for (const char* in : {"\xE0\x80\x80", "\xC1\xBF", "\xBF", "\xF8\x88\x80\x80\x80"}) {
        EXPECT_EQ(from8(in, true).result, UTF_ILLEGAL) << in;
    }
}

TEST(Utf, EndsInsideACharacterAndFullTargets) {
    // E2 82 is the start of a three-byte character. More input could complete it, so the result
    // differs from UTF_ILLEGAL, and the source stops behind "ab".
    EXPECT_EQ(from8("ab\xE2\x82", false).result, UTF_SOURCE_EXHAUSTED);
    EXPECT_EQ(from8("ab\xE2\x82", false).consumed, 2u);
    // Three bytes of a four-byte sequence: lenient mode does not replace a character that is cut
    // off.
    EXPECT_EQ(from8("\xF0\x9F\x98", true).result, UTF_SOURCE_EXHAUSTED);
    EXPECT_EQ(from16(u"a\xD83D", false).result, UTF_SOURCE_EXHAUSTED);
    // The target: a character that does not fit whole is not started.
    const From16 full = from16(u"a\x20AC", false, 3);  // "a" + 3 bytes into 3
    // U+20AC needs three bytes and two are left after the "a", so none of it is written.
    EXPECT_EQ(full.result, UTF_TARGET_FULL);
    EXPECT_EQ(full.consumed, 1u);
    EXPECT_EQ(full.bytes, "a");
    // U+1F600 needs two units and one is left; writing the high surrogate alone would split the
    // pair.
    const From8 pair = from8("a\xF0\x9F\x98\x80", false, 2);  // "a" + a surrogate pair into 2
    EXPECT_EQ(pair.result, UTF_TARGET_FULL);
    EXPECT_EQ(pair.consumed, 1u);
    EXPECT_EQ(from8("abc", false, 2).result, UTF_TARGET_FULL);
    // An empty source is a complete conversion.
    EXPECT_EQ(from16(u"", false).result, UTF_OK);
}

// The strict decoder, isLegalUtf8 and iconv agree on every sequence of one to three bytes and on
// four-byte sequences around every boundary.
TEST(Utf, IsLegalUtf8AgreesWithTheStrictDecoderAndIconv) {
    // One descriptor serves all the sequences, because opening one for each would be slow.
    iconv_t cd = iconv_open(hostUtf16(), "UTF-8");
    ASSERT_NE(cd, iconv_t(-1));
    auto iconvAccepts = [&](const unsigned char* seq, int n) {
        uint16_t out[8];
        char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(seq));
        char* dst = reinterpret_cast<char*>(out);
        size_t left = size_t(n), room = sizeof out;
        // Null buffers put the descriptor back into its initial state, so a refused or unfinished
        // sequence cannot affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t rc = iconv(cd, &src, &left, &dst, &room);
        // One character exactly: every byte used, one unit or one surrogate pair out.
        const size_t units = (sizeof out - room) / 2;
        // Two units count as one character just when the first is a high surrogate; otherwise two
        // plain letters such as "ab" would pass as one.
        return rc != size_t(-1) && left == 0 &&
               (units == 1 || (units == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF));
    };
    // Puts one sequence to all three judges and asserts that they agree; the message gives the
    // lead byte in hex and the length.
    auto check = [&](const unsigned char* seq, int n) {
        const bool legal = isLegalUtf8(seq, n);
        std::vector<uint16_t> out(4);
        const unsigned char* s = seq;
        uint16_t* d = out.data();
        const int rc = utf8ToUtf16(&s, seq + n, &d, out.data() + 4, false);
        // The decoder converts as many characters as it finds, so its success alone does not prove
        // a single one. The output count and the first unit tell one character from several.
        const bool decodedOne = rc == UTF_OK && s == seq + n && (d - out.data() == 1 ||
                                (d - out.data() == 2 && out[0] >= 0xD800)) &&
                                (n == 1 || seq[0] >= 0x80);
        ASSERT_EQ(legal, decodedOne) << std::hex << int(seq[0]) << " n=" << n;
        ASSERT_EQ(legal, iconvAccepts(seq, n)) << std::hex << int(seq[0]) << " n=" << n;
    };
    unsigned char seq[4];
    for (int a = 0; a < 256; ++a) {
        seq[0] = static_cast<unsigned char>(a);
        check(seq, 1);
        for (int b = 0; b < 256; ++b) {
            seq[1] = static_cast<unsigned char>(b);
            check(seq, 2);
            // A three-byte sequence can start with E0 to EF alone, so the other lead bytes are
            // done after two bytes.
            if (a < 0xE0 || a > 0xEF) continue;
            for (int c = 0; c < 256; c += (c >= 0x7E && c <= 0xC0) ? 1 : 15) {
                seq[2] = static_cast<unsigned char>(c);
                check(seq, 3);
            }
        }
    }
    // Values on both sides of the limits for later bytes: 80 to BF in general, from 90 after F0
    // and up to 8F after F4. With 16 lead bytes and ten values in three places this makes 16,000
    // sequences.
    const int edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int a = 0xF0; a <= 0xFF; ++a)
        for (int b : edges)
            for (int c : edges)
                for (int d : edges) {
                    const unsigned char four[4] = {static_cast<unsigned char>(a),
                                                   static_cast<unsigned char>(b),
                                                   static_cast<unsigned char>(c),
                                                   static_cast<unsigned char>(d)};
                    check(four, 4);
                }
    iconv_close(cd);
    // A null pointer gives false even with a length of 1.
    EXPECT_FALSE(isLegalUtf8(nullptr, 1));
    // Two valid characters are not exactly one sequence.
    EXPECT_FALSE(isLegalUtf8(reinterpret_cast<const unsigned char*>("ab"), 2));
}

}  // namespace
