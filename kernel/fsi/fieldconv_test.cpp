// Field conversion: images of every kind to and from variables, image sizes, EBCDIC against
// iconv's code page 037, zoned and packed numbers against an encoder written here, the code-set
// seam and the record bounds.
#include "kernel/fsi/fieldconv.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fieldmap_test_util.h"
#include "kernel/srck/context/field_services.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc_seams.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// Base of the tests below: one text, one number and one double-byte variable in the variable area,
// and two helpers that wrap a single conversion in its own layout entry and record. `image` writes
// a variable out, `read` takes bytes in, and most tests compare the two directions.
class Conversion : public MapLevel {
protected:
    void SetUp() override {
        // Must come first: `area` and `files` belong to the base level, and the variables below
        // are allocated from `area`.
        MapLevel::SetUp();
        // Fills the service table; without it the stored decimals and the date types would fail
        // with error 40.
        installFieldServices();
        // Fixes the setting to off, so the expected sign characters do not depend on the
        // configuration. Tests that turn it on set it themselves.
        cvtSetSignedEbcdic(0);
        text = area.text(40);
        num = area.number(22);
        wide = area.wide(10);
    }

    // The image of `field` under the layout (mode 0 unless given); *error the result.
    std::vector<unsigned char> image(uint32_t field, int type, int length, int places = 0,
                                     int sign = 0, int* error = nullptr, int mode = CVT_FIXED,
                                     const FCB* fcb = nullptr, int room = 300) {
        unsigned char entry[5];
        cvtPutLayout(entry, type, length, places, sign);
        // The 0xEE filler makes untouched bytes visible: an image that was stepped over but not
        // written comes back as EE bytes.
        std::vector<unsigned char> out(size_t(room), 0xEE);
        CvtRecord rec{out.data(), out.data(), out.data() + room, 254};
        const unsigned char* e = entry;
        const int r = cvtToImage(fcb, rec, &e, area.field(field), mode);
        if (error) *error = r;
        // The entry cursor has to pass its entry on errors too, because the caller goes on with
        // the next field.
        EXPECT_EQ(e, entry + 5);
        // Cut at the record cursor, so the size of the result is the distance the conversion
        // moved; an empty vector means that the cursor stayed.
        out.resize(size_t(rec.at - out.data()));
        return out;
    }
    // Reads `bytes` into `field`; the error, and *used the bytes taken.
    int read(uint32_t field, const std::vector<unsigned char>& bytes, int type, int length,
             int places = 0, int sign = 0, int mode = CVT_FIXED, const FCB* fcb = nullptr,
             int* used = nullptr) {
        unsigned char entry[5];
        cvtPutLayout(entry, type, length, places, sign);
        std::vector<unsigned char> in(bytes);
        in.push_back(0xFF);  // a byte beyond the record that must never be read
        // `end` is taken from `bytes`, not from `in`, which leaves the extra byte outside the
        // record. That byte also gives an empty `bytes` real storage to point at.
        CvtRecord rec{in.data(), in.data(), in.data() + bytes.size(), 254};
        const unsigned char* e = entry;
        const int r = cvtToVar(fcb, rec, &e, area.field(field), mode);
        if (used) *used = int(rec.at - in.data());
        return r;
    }
    static std::vector<unsigned char> bytesOf(const std::string& s) {
        return std::vector<unsigned char>(s.begin(), s.end());
    }
    static std::string str(const std::vector<unsigned char>& b) {
        return std::string(b.begin(), b.end());
    }

    // Positions in the variable area, not pointers; area.field() turns them into the header
    // address that the conversions take.
    uint32_t text = 0, num = 0, wide = 0;
};

// The sizes can be added up from the layout: 0x8000 with 5,2 takes 5 + 2 digits and a point, 8
// bytes; 0x8010 with 3,2 and sign 2 adds a sign byte, 7; 0x8001 with 3,1 and sign 2 has no point,
// 5. Packed 0x8002 with 5,2 is 7 digits and a sign nibble, 4 bytes. 0x8003 takes 2 bytes for 4
// digits and 4 bytes for 5.
TEST_F(Conversion, ImageSizesFollowTheTable) {
    struct Case {
        int type, length, places, sign, size;
    } cases[] = {
        {0, 12, 0, 0, 12},        {0x4000, 8, 0, 0, 8},     {22, 0, 0, 0, 10},
        {28, 0, 0, 0, 5},         {31, 0, 0, 0, 8},         {0x8000, 5, 2, 0, 8},
        {0x8000, 5, 0, 1, 6},     {0x8010, 3, 2, 2, 7},     {0x8001, 3, 0, 1, 3},
        {0x8004, 3, 0, 4, 4},     {0x8001, 3, 1, 2, 5},     {0x8002, 5, 2, 0, 4},
        {0x8002, 4, 0, 0, 3},     {0x8003, 3, 1, 0, 2},     {0x8003, 4, 1, 0, 4},
        {0x8007, 0, 0, 0, 4},     {0x8024, 0, 0, 0, 8},     {0x8009, 5, 2, 0, 5},
        {0x8009, 6, 2, 0, 5},     {0x800A, 0, 0, 0, 2},     {0x800F, 0, 0, 0, 16},
        {0x8023, 0, 0, 0, 10},    {0x801B, 7, 0, 0, 7},     {0x8020, 0, 0, 0, 22},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fldImageSize(c.type, c.length, c.places, c.sign), c.size)
            << std::hex << c.type << std::dec << " " << c.length << "," << c.places;
    }
    // Cleared first, so that the 209 found below must come from this call.
    ERRClearLastError();
    EXPECT_EQ(fldImageSize(0x8099, 4, 0, 0), -1);
    EXPECT_EQ(lastError(), 209);
}

// One value written under a layout and read back: the image and the value read.
struct NumberCase {
    int type, length, places, sign;
    const char* value;
    const char* hex;        // the image, in hex
    const char* readBack;   // the value read from the image ("" = the value itself)
};

// Writes each value, compares the image byte by byte, then reads the same image back into a
// changed variable. Where the layout has no place for a sign, the minus is lost on writing and
// `readBack` holds the positive value.
TEST_F(Conversion, NumbersHaveTheirImages) {
    // Some images worked out: -123.45 packed as 5,2 is the digits 0012345 and the nibble D, or C
    // without a sign. For 0x8001 a negative last digit adds 0x40, so "2" becomes "r" (72); sign 8
    // turns 30 into B0. 0x8003 holds the value scaled by its places: -12.3 is -123, FF85, stored
    // low byte first as 85 FF. 7.25 with one place is rounded to 7.3.
    const NumberCase cases[] = {
        {0x8002, 5, 2, 1, "-123.45", "00 12 34 5D", ""},
        {0x8002, 5, 2, 0, "-123.45", "00 12 34 5C", "123.45"},
        {0x8002, 4, 0, 1, "12", "00 01 2C", ""},
        {0x8004, 3, 0, 1, "-12", "30 31 4B", ""},   // "01K"
        {0x8004, 3, 0, 4, "-12", "30 31 32 2D", ""}, // "012-"
        {0x8004, 3, 0, 4, "12", "30 31 32 20", ""},
        {0x8004, 3, 0, 0, "120", "31 32 7B", ""},   // "12{"
        {0x8001, 3, 0, 1, "-12", "30 31 72", ""},   // "01r"
        {0x8001, 3, 0, 4, "12", "30 31 32 2B", ""}, // "012+"
        {0x8001, 3, 0, 2, "-7", "2D 30 30 37", ""}, // "-007"
        {0x8001, 3, 0, 8, "-12", "B0 31 32", ""},
        {0x8001, 2, 1, 0, "-1.5", "30 31 35", "1.5"},
        {0x8013, 3, 0, 0, "300", "01 2C", ""},
        {0x8014, 5, 0, 0, "-2", "FF FF FF FE", ""},
        {0x800A, 3, 0, 0, "300", "2C 01", ""},
        {0x800B, 5, 0, 0, "70000", "70 11 01 00", ""},
        {0x8003, 3, 1, 0, "12.3", "7B 00", ""},
        {0x8003, 3, 1, 0, "-12.3", "7B 00", "12.3"},
        {0x8003, 3, 1, 1, "-12.3", "85 FF", ""},
        {0x8003, 5, 2, 1, "-1.25", "83 FF FF FF", ""},
        {0x8010, 3, 2, 2, "-12.5", "2D 30 31 32 2E 35 30", ""},  // "-012.50"
        {0x8010, 3, 2, 2, "12.5", "20 30 31 32 2E 35 30", ""},
        {0x8000, 4, 0, 1, "-12", "2D 30 30 31 32", ""},
        {0x8000, 4, 0, 0, "-12", "30 30 31 32", "12"},
        {0x8000, 3, 1, 0, "7.25", "30 30 37 2E 33", "7.3"},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.value);
        area.setNumber(num, c.value);
        // Starts as -1, so a 0 afterwards was really set by the conversion.
        int error = -1;
        const auto img = image(num, c.type, c.length, c.places, c.sign, &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(hexOf(img.data(), img.size()), c.hex);
        EXPECT_EQ(int(img.size()), fldImageSize(c.type, c.length, c.places, c.sign));
        // Overwrites the variable, so a read that changes nothing cannot pass; no case expects
        // 999.
        area.setNumber(num, "999");
        EXPECT_EQ(read(num, img, c.type, c.length, c.places, c.sign), 0);
        EXPECT_EQ(area.getNumber(num), *c.readBack ? c.readBack : c.value);
    }
}

// The same value and layout give different bytes under two session settings, so the reading side
// has to be under the same setting as the writing side.
TEST_F(Conversion, SignedEbcdicAndTheDecimalCommaChangeTheImage) {
    area.setNumber(num, "-12");
    cvtSetSignedEbcdic(1);
    EXPECT_EQ(str(image(num, 0x8001, 3, 0, 1)), "01K");
    cvtSetSignedEbcdic(0);
    EXPECT_EQ(str(image(num, 0x8001, 3, 0, 1)), "01r");
    // The writer's "p" to "y" read back as negative; with the setting on "J" to "R", "}" and
    // the extra zeros ":" and "]" are negative, "{", "?" and "[" positive.
    struct Read {
        int on;
        const char* image;
        const char* value;
    } reads[] = {{0, "01r", "-12"}, {0, "012", "12"}, {0, "01p", "-10"}, {1, "01K", "-12"},
                 {1, "01}", "-10"}, {1, "01:", "-10"}, {1, "01]", "-10"}, {1, "01?", "10"},
                 {1, "01[", "10"},  {1, "01B", "12"}};
    for (const Read& r : reads) {
        cvtSetSignedEbcdic(r.on);
        // With the setting off, "p" is "0" + 0x40, so "01p" has the digits 010 and a minus: -10.
        EXPECT_EQ(read(num, bytesOf(r.image), 0x8001, 3, 0, 1), 0) << r.image;
        EXPECT_EQ(area.getNumber(num), r.value) << r.image;
    }
    cvtSetSignedEbcdic(0);
    // Each scheme refuses the other's characters: "K" means nothing while the setting is off, and
    // "x", an 8 + 0x40, is no last digit for 0x8004 at all.
    EXPECT_EQ(read(num, bytesOf("01K"), 0x8001, 3, 0, 1), 40);
    EXPECT_EQ(read(num, bytesOf("01x"), 0x8004, 3, 0, 1), 40);
    EXPECT_EQ(read(num, bytesOf("012*"), 0x8004, 3, 0, 4), 40);

    area.setNumber(num, "-12.5");
    setDecimalCommaMode(true);
    EXPECT_EQ(str(image(num, 0x8010, 3, 2, 2)), "-012,50");
    // An SQL kind of file keeps the "." even though decimal-comma mode is still on. Code set 99
    // keeps code-set conversion out of the result.
    FCB sqlFile{};
    sqlFile.rcb.ftype = 8;
    sqlFile.codeset = 99;
    EXPECT_EQ(str(image(num, 0x8010, 3, 2, 2, nullptr, CVT_FIXED, &sqlFile)), "-012.50");
    area.setNumber(num, "0");
    EXPECT_EQ(read(num, bytesOf("-012,50"), 0x8010, 3, 2, 2), 0);
    EXPECT_EQ(area.getNumber(num), "-12.5");
}

// Walks through the text types, each written and read back. The variable is emptied or overwritten
// before most reads, so the value found comes from the image.
TEST_F(Conversion, TextsArePaddedAndTrimmed) {
    area.set(text, "AB");
    EXPECT_EQ(str(image(text, 0, 10)), "AB        ");
    // Emptied first; otherwise the "AB" from the write would hide a read that did nothing.
    area.set(text, "");
    EXPECT_EQ(read(text, bytesOf("AB        "), 0, 10), 0);
    EXPECT_EQ(area.get(text), "AB");
    // A delimited value keeps its blanks and is written at its own length.
    EXPECT_EQ(read(text, bytesOf("AB  "), 0, 10, 0, 0, CVT_DELIMITED), 0);
    EXPECT_EQ(area.get(text), "AB  ");
    EXPECT_EQ(str(image(text, 0, 10, 0, 0, nullptr, CVT_DELIMITED)), "AB  ");

    // Numeric text: right-aligned, a sign kept in front; reading keeps the part after the last
    // blank and refuses what is no number.
    area.set(text, "-42");
    EXPECT_EQ(str(image(text, 16, 6)), "-00042");
    area.set(text, "");
    // An empty text becomes all zeros, not blanks.
    EXPECT_EQ(str(image(text, 16, 4)), "0000");
    EXPECT_EQ(read(text, bytesOf("  17"), 16, 4), 0);
    EXPECT_EQ(area.get(text), "17");
    EXPECT_EQ(read(text, bytesOf("1X7 "), 16, 4), 40);

    // Fill-byte texts.
    FCB filled{};
    // The fill byte comes from the file and goes to type 17 only; type 18 is padded with blanks
    // under the same file.
    filled.mvfill = '*';
    filled.codeset = 99;
    area.set(text, "AB");
    EXPECT_EQ(str(image(text, 17, 5, 0, 0, nullptr, CVT_FIXED, &filled)), "AB***");
    EXPECT_EQ(str(image(text, 18, 5, 0, 0, nullptr, CVT_FIXED, &filled)), "AB   ");
    // Leading blanks are turned into the fill byte on writing and back into blanks on reading,
    // while fill bytes at the end are trimmed. That is why "**ABC" reads as "  ABC" but "AB***" as
    // "AB".
    area.set(text, "  ABC");
    EXPECT_EQ(str(image(text, 17, 5, 0, 0, nullptr, CVT_FIXED, &filled)), "**ABC");
    EXPECT_EQ(read(text, bytesOf("AB***"), 17, 5, 0, 0, CVT_FIXED, &filled), 0);
    EXPECT_EQ(area.get(text), "AB");
    EXPECT_EQ(read(text, bytesOf("**ABC"), 17, 5, 0, 0, CVT_FIXED, &filled), 0);
    EXPECT_EQ(area.get(text), "  ABC");

    // Double-byte text, high byte first, padded with double-byte blanks.
    area.setWide(wide, "XY");
    // The length counts bytes, so 8 holds four characters: X, Y and two blanks.
    EXPECT_EQ(hexOf(image(wide, 0x4000, 8).data(), 8), "00 58 00 59 00 20 00 20");
    wstrSetLength(area.wstr(wide), 0);
    EXPECT_EQ(read(wide, fromHex("0058 0059 0020 0020"), 0x4000, 8), 0);
    EXPECT_EQ(wstrLength(area.wstr(wide)), 2);
    EXPECT_EQ(wstrUnit(area.wstr(wide), 1), 'Y');
}

// Uses iconv as an independent reference for the tables, then pins down by hand the places where
// they depart from it.
TEST_F(Conversion, EbcdicFollowsCodePage037WithTheListedExceptions) {
    iconv_t cd = iconv_open("CP037", "ASCII");
    ASSERT_NE(cd, iconv_t(-1)) << "iconv has no CP037";
    // These four are skipped in the loop and checked one by one after it.
    const std::string exceptions = "[]^|";
    for (int c = 0x20; c < 0x7F; ++c) {
        // iconv moves the pointers and counts down the lengths, so they are set up anew for each
        // character.
        char in = char(c), out = 0;
        char* ip = &in;
        char* op = &out;
        size_t il = 1, ol = 1;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
        const unsigned char expected = static_cast<unsigned char>(out);
        if (exceptions.find(char(c)) != std::string::npos) continue;
        EXPECT_EQ(asciiToEbcdic(static_cast<unsigned char>(c)), expected) << char(c);
        EXPECT_EQ(ebcdicToAscii(expected), c) << char(c);
    }
    iconv_close(cd);
    // Writing and reading are not inverse here: 0x6A and 0xFA both read as "|", but "|" is written
    // as 0xFA.
    EXPECT_EQ(asciiToEbcdic('['), 0xAD);
    EXPECT_EQ(asciiToEbcdic(']'), 0xBD);
    EXPECT_EQ(asciiToEbcdic('^'), 0x5F);
    EXPECT_EQ(asciiToEbcdic('|'), 0xFA);
    EXPECT_EQ(ebcdicToAscii(0x5F), '^');
    EXPECT_EQ(ebcdicToAscii(0x6A), '|');
    // Control characters sent elsewhere on writing.
    EXPECT_EQ(asciiToEbcdic(0x13), 0x00);
    EXPECT_EQ(asciiToEbcdic(0x1C), 0x22);
    EXPECT_EQ(asciiToEbcdic(0x1E), 0x35);

    // Through a field: "|" comes back, "[" becomes a NUL byte; trailing 0x40 bytes go.
    area.set(text, "A|[");
    const auto img = image(text, 5, 5);
    EXPECT_EQ(hexOf(img.data(), img.size()), "C1 FA AD 40 40");
    EXPECT_EQ(read(text, img, 5, 5), 0);
    // The length is given explicitly, because a plain literal would end at the NUL byte that "["
    // has become.
    EXPECT_EQ(area.get(text), std::string("A|\0", 3));
}

// Each block provokes one error and checks what it leaves behind: the code returned, the last
// error, how far the cursor went and which bytes changed.
TEST_F(Conversion, RecordBoundsAndBadValuesAreReported) {
    // A text field longer than what is left of the record.
    area.set(text, "old");
    int used = 0;
    // Three bytes are there and six are wanted: the error is 38, and the cursor still moves to the
    // record's end.
    EXPECT_EQ(read(text, bytesOf("ABC"), 0, 6, 0, 0, CVT_FIXED, nullptr, &used), 38);
    EXPECT_EQ(lastError(), 38);
    EXPECT_EQ(used, 3);
    // With this flag the same short text is accepted and the variable gets what is there.
    files.mapflags |= MAPFLAGS_SHORTRECORD;
    EXPECT_EQ(read(text, bytesOf("ABC"), 0, 6, 0, 0, CVT_FIXED, nullptr, &used), 0);
    EXPECT_EQ(area.get(text), "ABC");
    EXPECT_EQ(used, 3);
    // Numbers are never read short.
    EXPECT_EQ(read(num, fromHex("01"), 0x8013, 3), 38);
    files.mapflags = 0;

    // No room for the image: 37, nothing written.
    area.set(text, "ABCDEF");
    int error = 0;
    // Six bytes do not fit into a room of four. The cursor stays at the start, which gives the
    // empty vector checked below.
    auto img = image(text, 0, 6, 0, 0, &error, CVT_FIXED, nullptr, 4);
    EXPECT_EQ(error, 37);
    EXPECT_TRUE(img.empty());

    // A number with more digits than its image: 40, the image keeps its bytes.
    area.setNumber(num, "12345");
    // Unlike error 37, the cursor does pass over the image: three bytes come back, all of them
    // filler.
    img = image(num, 0x8001, 3, 0, 0, &error);
    EXPECT_EQ(error, 40);
    EXPECT_EQ(hexOf(img.data(), img.size()), "EE EE EE");
    EXPECT_EQ(lastError(), 40);

    // Type 26 does nothing either way; an unknown type is 40.
    ERRClearLastError();
    // The last error was cleared above, so the 0 checked below shows that neither direction
    // reported anything. 0x801A is type 26 with the numeric bit.
    img = image(num, 26, 4, 0, 0, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(img.empty());
    EXPECT_EQ(read(num, bytesOf("1234"), 0x801A, 4, 0, 0, CVT_FIXED, nullptr, &used), 0);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(read(num, bytesOf("1234"), 0x8099, 4), 40);

    // Bad digits in a packed number.
    EXPECT_EQ(read(num, fromHex("1A 3C"), 0x8002, 3), 40);
    // A day count outside 1 .. 146100.
    FCB mv{};
    // The level 254 makes this a multi-value file; only there does bit 13 (0x2000) of the type
    // word mark a date.
    mv.mvlevel = 254;
    mv.codeset = 99;
    // One more than the last day count allowed. This is a date error, 190, not the 40 of a bad
    // number.
    EXPECT_EQ(read(num, bytesOf("146101"), 0x8000 | 0x2000, 6, 0, 0, CVT_DELIMITED, &mv), 190);
}

// The image holds the day count, the variable the 4GL day: 61361 - 61360 = 1. As a delimited value
// it is written as "1", not filled up to the six digits of its layout.
TEST_F(Conversion, MultiValueDatesAreDayCounts) {
    FCB mv{};
    mv.mvlevel = 254;
    mv.codeset = 99;
    area.setNumber(num, "61361");  // 1 January 1968
    EXPECT_EQ(str(image(num, 0x8000 | 0x2000, 6, 0, 0, nullptr, CVT_DELIMITED, &mv)), "1");
    area.setNumber(num, "0");
    EXPECT_EQ(read(num, bytesOf("1"), 0x8000 | 0x2000, 6, 0, 0, CVT_DELIMITED, &mv), 0);
    EXPECT_EQ(area.getNumber(num), "61361");
    // A null date is an empty value, and an empty value the null date.
    area.setNumber(num, "0");
    EXPECT_EQ(str(image(num, 0x8000 | 0x2000, 6, 0, 0, nullptr, CVT_DELIMITED, &mv)), "");
    // A value other than 0, so that the 0 below proves the read did set the null date.
    area.setNumber(num, "5");
    EXPECT_EQ(read(num, {}, 0x8000 | 0x2000, 6, 0, 0, CVT_DELIMITED, &mv), 0);
    EXPECT_EQ(area.getNumber(num), "0");
}

// These types are converted by the routines that SetUp installed, so the test covers the way
// through the service table as well as the images.
TEST_F(Conversion, StoredDecimalsDatesAndSlotsGoThroughTheServices) {
    area.setNumber(num, "-123.45");
    int error = -1;
    auto img = image(num, 0x8009, 5, 2, 0, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(int(img.size()), fldImageSize(0x8009, 5, 2, 0));
    area.setNumber(num, "0");
    EXPECT_EQ(read(num, img, 0x8009, 5, 2), 0);
    EXPECT_EQ(area.getNumber(num), "-123.45");
    // Too many digits for the field.
    area.setNumber(num, "1234567");
    image(num, 0x8009, 5, 2, 0, &error);
    EXPECT_EQ(error, 40);

    // A date: 8 digits in a 10-byte slot; an empty value leaves the slot blank and is null.
    area.setNumber(num, "61361");
    img = image(num, 0x8016, 0);
    EXPECT_EQ(str(img), "19680101  ");
    area.setNumber(num, "0");
    EXPECT_EQ(read(num, img, 0x8016, 0), 0);
    EXPECT_EQ(area.getNumber(num), "61361");
    EXPECT_FALSE(fieldIsNull(area.field(num)));
    area.setNumber(num, "0");
    // Writing has an effect on the variable here: a zero date leaves the slot blank and also sets
    // the null bit in the variable's header.
    img = image(num, 0x8016, 0);
    EXPECT_EQ(str(img), "          ");
    EXPECT_TRUE(fieldIsNull(area.field(num)));
    // Cleared again, so that the bit found after the read was set by the read and not left over
    // from the write.
    fieldSetNull(area.field(num), false);
    EXPECT_EQ(read(num, img, 0x8016, 0), 0);
    EXPECT_TRUE(fieldIsNull(area.field(num)));

    // A binary slot of 8 value bytes.
    area.set(text, "ABCDEFGH");
    // The slot takes 10 bytes though only 8 carry the value; the other two are blank and do not
    // come back on reading.
    EXPECT_EQ(str(image(text, 22, 0)), "ABCDEFGH  ");
    area.set(text, "");
    EXPECT_EQ(read(text, bytesOf("ABCDEFGH  "), 22, 0), 0);
    EXPECT_EQ(area.get(text), "ABCDEFGH");

    // Without the SQL layer the 22-byte structure fails through the error flag.
    setErrorFlag(false);
    EXPECT_EQ(read(num, std::vector<unsigned char>(22, 0), 0x8020, 0), 0);
    EXPECT_TRUE(errorFlag());
    setErrorFlag(false);
}

// The code-set seam converts only when the sets differ, neither is 99 and the session's is not 0.
void upper(unsigned char* t, int n, int, int) {
    for (int i = 0; i < n; ++i) t[i] = static_cast<unsigned char>(toupper(t[i]));
}
void lower(unsigned char* t, int n, int, int) {
    for (int i = 0; i < n; ++i) t[i] = static_cast<unsigned char>(tolower(t[i]));
}

// The field map's check points reach the session's heap checker and the monitor's step check.
std::vector<std::string>* gHeapLabels = nullptr;

// Runs one pack and one unpack with a recording heap checker and the step flag on, then again with
// both off. It checks the order of the calls and their exact label texts, down to the blank before
// the hyphen that the DBLOCK labels have and the BLOCK labels lack.
TEST_F(Conversion, BlockAndDblockRunBetweenHeapChecksAndDblockReportsItsLogicPoint) {
    std::vector<std::string> labels;
    gHeapLabels = &labels;
    // Kept so the checker can be put back at the end; it would otherwise outlive `labels`.
    const LgcHeapCheck oldCheck = lgcHeapCheck();
    lgcSetHeapCheck([](const char* label, int mask) {
        gHeapLabels->push_back(std::string(label) + " " + std::to_string(mask));
        return 0;
    });
    Program p;
    p.packed().fields({text}).end();
    FCB* fcb = makeFile(p);
    auto steps = [] {
        std::vector<std::string> out;
        for (const std::string& line : lgcSeamCalls()) {
            // rfind with position 0 tests for a prefix; other recorded seam calls are ignored.
            if (line.rfind("zanDbgStepCheck", 0) == 0) out.push_back(line);
        }
        return out;
    };
    lgcClearSeamCalls();
    threadContext().monitorStep = 1;
    area.set(text, "abc");
    ASSERT_EQ(dioBlock(), 0);
    // The record comes straight from dioBlock and not from a file read, so the test sets the found
    // flag and the unpack flag itself before unpacking.
    fcb->rcb.rflags = RFLAGS_FOUND;
    files.dioflags |= DIOFLAGS_UNPACK;
    ASSERT_EQ(dioDblock(), 0);
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Before BLOCK Function- DIO.C 1", "After BLOCK Function- DIO.C 1",
                          "Before DBLOCK Function - DIO.C 1", "After DBLOCK Function - DIO.C 1"}));
    // Both functions ran while stepping was on, yet one report is expected: packing has no logic
    // point of its own.
    EXPECT_EQ(steps(), (std::vector<std::string>{"zanDbgStepCheck 237"}));

    // Without a checker and without the step flag: neither.
    labels.clear();
    lgcClearSeamCalls();
    lgcSetHeapCheck(nullptr);
    threadContext().monitorStep = 0;
    ASSERT_EQ(dioBlock(), 0);
    ASSERT_EQ(dioDblock(), 0);
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(steps().empty());
    lgcSetHeapCheck(oldCheck);
    gHeapLabels = nullptr;
}

// Runs the rule case by case: 5/7 converts; equal sets, a 99 on either side and session 0 leave
// the bytes alone. Each case is checked reading ("abc" to "ABC") and writing ("XyZ" to "xyz").
TEST_F(Conversion, CodeSetsConvertOnlyWhenTheRuleSaysSo) {
    cvtBindCodeSets(upper, lower);
    struct Case {
        int session, file;
        bool converts;
    } cases[] = {{5, 7, true}, {5, 5, false}, {5, 99, false}, {99, 7, false}, {0, 7, false}};
    for (const Case& c : cases) {
        files.codeset = static_cast<uint8_t>(c.session);
        FCB f{};
        f.codeset = static_cast<uint8_t>(c.file);
        area.set(text, "");
        EXPECT_EQ(read(text, bytesOf("abc"), 0, 3, 0, 0, CVT_FIXED, &f), 0);
        EXPECT_EQ(area.get(text), c.converts ? "ABC" : "abc") << c.session << "/" << c.file;
        area.set(text, "XyZ");
        EXPECT_EQ(str(image(text, 0, 3, 0, 0, nullptr, CVT_FIXED, &f)), c.converts ? "xyz" : "XyZ");
    }
    // The binding is not tied to this test's objects, so it is taken back; unbound, later texts
    // keep their bytes.
    cvtBindCodeSets(nullptr, nullptr);
}

// Zoned and packed images written from the tables, independently of the engine.
std::string zoned(long long scaled, int digits, int sign, bool signedEbcdic, bool zone4) {
    const bool negative = scaled < 0;
    std::string d = std::to_string(negative ? -scaled : scaled);
    d = std::string(size_t(digits) - d.size(), '0') + d;
    const std::string pos = "{ABCDEFGHI", neg = "}JKLMNOPQR";
    switch (sign) {
        case 1:
            // With the letter scheme -12 in three digits is "01K", since K stands at index 2 of
            // `neg`; with the other scheme it is "01r".
            if (signedEbcdic || zone4) d.back() = (negative ? neg : pos)[size_t(d.back() - '0')];
            else if (negative) d.back() = char(d.back() + 0x40);
            return d;
        case 2: return (negative ? "-" : "+") + d;
        // A positive value behind which nothing but a sign byte may stand gets a blank for 0x8004
        // and "+" for 0x8001.
        case 4: return d + (negative ? "-" : zone4 ? " " : "+");
        case 8:
            if (negative) d[0] = char(d[0] | 0x80);
            return d;
        default:
            // Even without a sign convention the last digit of 0x8004 takes the positive letter:
            // 120 becomes "12{".
            if (zone4) d.back() = pos[size_t(d.back() - '0')];
            return d;
    }
}
// Two digits to a byte, with the last nibble for the sign, so `size` bytes hold 2 * size - 1
// digits. -12345 in 4 bytes is padded to 0012345 and gives 00 12 34 5D.
std::string packedDecimal(long long scaled, int size, bool sign) {
    const bool negative = scaled < 0;
    std::string d = std::to_string(negative ? -scaled : scaled);
    d = std::string(size_t(2 * size - 1) - d.size(), '0') + d;
    std::string out;
    for (int i = 0; i < size; ++i) {
        const int hi = d[size_t(2 * i)] - '0';
        // The low nibble of the last byte has no digit left and takes the sign: D for a negative
        // value in a signed layout, otherwise C.
        const int lo = 2 * i + 1 < 2 * size - 1 ? d[size_t(2 * i + 1)] - '0'
                                                : (negative && sign ? 0xD : 0xC);
        out += char(hi << 4 | lo);
    }
    return out;
}

// Random layouts and values for 13 types, 60 rounds each. The value is chosen to fit its layout,
// written, compared with the independent encoders where there is one, and read back.
TEST_F(Conversion, SeededRoundTripsOfEveryNumericType) {
    // The fixed seed gives the same sequence on each run, so a failing case can be repeated;
    // SCOPED_TRACE names its layout and value.
    std::mt19937_64 random(20261219);
    const int types[] = {0x8000, 0x8010, 0x8001, 0x8004, 0x8002, 0x8003, 0x800A,
                         0x800B, 0x8013, 0x8014, 0x8009, 0x8007, 0x8008};
    for (int type : types) {
        for (int round = 0; round < 60; ++round) {
            int length = 1 + int(random() % 9), places = int(random() % 4);
            // Two-byte integers stay at four digits or fewer. The length is worked out from the
            // places before these are cut to 2: 3 places give length 1, then places 2.
            if (type == 0x800A || type == 0x8013) length = 4 - places > 0 ? 4 - places : 1;
            if (type == 0x800A || type == 0x8013) places = places > 2 ? 2 : places;
            if (type == 0x800B || type == 0x8014 || type == 0x8003) {
                // At most 5 + 3 digits, so the scaled value stays below 10^8 and fits a four-byte
                // integer.
                length = 1 + int(random() % 5);
                places = int(random() % 4);
            }
            const int signs[] = {0, 1, 2, 4, 8, 16};
            int sign = signs[random() % 6];
            // Packed and display numbers know just signed or unsigned here, so the random
            // convention is reduced to 1 or 0, and to 2 or 0.
            if (type == 0x8002) sign = sign ? 1 : 0;
            if (type == 0x8000 || type == 0x8010) sign = sign ? 2 : 0;
            const int digits = length + places;
            long long limit = 1;
            for (int i = 0; i < digits; ++i) limit *= 10;
            if (type == 0x800A || type == 0x8013) limit = 10000 > limit ? limit : 10000;
            if (type == 0x8003 && digits <= 4) limit = limit > 10000 ? 10000 : limit;
            long long scaled = static_cast<long long>(random() % uint64_t(limit));
            // Types that carry a sign whatever their convention byte says. For the others without
            // a convention the value stays positive, because a minus would not survive the round
            // trip.
            const bool keepsSign = sign != 0 || type == 0x800A || type == 0x800B ||
                                   type == 0x8013 || type == 0x8014 || type == 0x8009 ||
                                   type == 0x8007 || type == 0x8008;
            if (keepsSign && random() % 2) scaled = -scaled;
            if (type == 0x8007) {  // a float holds about 7 digits
                places = 0;
                scaled %= 100000;
            }
            std::string value = std::to_string(scaled < 0 ? -scaled : scaled);
            if (places > 0) {
                // Zeros are put in front until one digit stands before the point: 5 with two
                // places becomes "005" and then "0.05".
                value = std::string(size_t(places + 1 > int(value.size()) ? places + 1 - int(value.size()) : 0), '0') + value;
                value.insert(value.size() - size_t(places), ".");
            }
            if (scaled < 0) value = "-" + value;
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(length) + "," +
                         std::to_string(places) + " sign " + std::to_string(sign) + " " + value);
            area.setNumber(num, value);
            // Taken back from the variable, so both sides of the last comparison have the same
            // written form, whatever trailing zeros `value` had.
            const std::string expected = area.getNumber(num);
            FCB floats{};
            // In a file of kind 16 these two types are binary floats; in any other they would be
            // written as text.
            floats.rcb.ftype = 16;
            floats.codeset = 99;
            const FCB* fcb = (type == 0x8007 || type == 0x8008) ? &floats : nullptr;
            int error = -1;
            const auto img = image(num, type, length, places, sign, &error, CVT_FIXED, fcb);
            ASSERT_EQ(error, 0);
            if (type != 0x8007 && type != 0x8008) {
                EXPECT_EQ(int(img.size()), fldImageSize(type, length, places, sign));
            }
            if (type == 0x8001 || type == 0x8004) {
                // Conventions 1 and 16 share one image, so the encoder is given 1 for both. SetUp
                // has turned signed EBCDIC off, hence the false.
                EXPECT_EQ(str(img), zoned(scaled, digits, sign == 16 ? 1 : sign, false,
                                          type == 0x8004));
            }
            if (type == 0x8002) {
                EXPECT_EQ(str(img), packedDecimal(scaled, int(img.size()), sign != 0));
            }
            area.setNumber(num, "77");
            ASSERT_EQ(read(num, img, type, length, places, sign, CVT_FIXED, fcb), 0);
            EXPECT_EQ(area.getNumber(num), expected);
        }
    }
}

}  // namespace
}  // namespace kalvo::test
