// The record codec: hand-made records, records packed by the repository builder's writer (which
// shares no code with the codec), number and day-number texts.
#include "utilities/rcd.h"

#include <gtest/gtest.h>

#include "tests/support/record_image.h"
#include "utilities/utilities_test_util.h"

namespace kalvo::test {
namespace {

struct Decoded {
    int rc;
    std::vector<std::pair<int, std::string>> fields;  // type, text (the key field left out)
};

Decoded decode(const std::string& hex, int keyLength = 0) {
    const std::string record = fromHex(hex);
    RcdFields out;
    Decoded d;
    d.rc = rcdDecode(reinterpret_cast<const unsigned char*>(record.data()), record.size(), {},
                     keyLength, &out);
    for (size_t i = 1; i < out.fields.size(); ++i) {
        d.fields.emplace_back(out.fields[i].type, out.fields[i].text);
    }
    return d;
}

using Fields = std::vector<std::pair<int, std::string>>;

TEST(RecordCodec, ItemsDecodeToTheirFields) {
    struct Case {
        const char* hex;
        Fields fields;
    };
    const Case cases[] = {
        {"03 41 42 43", {{RCD_TEXT, "ABC"}}},
        {"80 05 61 62 63 64 65", {{RCD_TEXT, "abcde"}}},
        {"63 01 7A", {{RCD_EMPTY, ""}, {RCD_EMPTY, ""}, {RCD_EMPTY, ""}, {RCD_TEXT, "z"}}},
        {"42 02 12 34 50", {{RCD_NUMBER, "12.345"}}},
        {"C0 01 70", {{RCD_NUMBER, "-7"}}},
        {"81 04 00 41 00 42", {{RCD_TEXT, std::string("\0A\0B", 4)}}},
        {"00 01 41", {{RCD_TEXT, ""}, {RCD_TEXT, "A"}}},
        // Empty fields at the record's end are not added.
        {"01 41 63", {{RCD_TEXT, "A"}}},
        {"7F 7F", {}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.hex);
        EXPECT_EQ(d.rc, 0) << c.hex;
        EXPECT_EQ(d.fields, c.fields) << c.hex;
    }
}

TEST(RecordCodec, ARecordThatIsNoItemsFails) {
    const char* cases[] = {
        "05 41",     // a text past the record's end
        "80",        // a length byte missing
        "80 05 41",  // a long text past the end
        "60",        // a run of no fields
        "82 01 41",  // no item starts with 0x82 .. 0xBF
        "BF",
        "E0",  // nor with 0xE0 .. 0xFF
        "FF",
        "42 02 12",  // a number's digits past the end
        "41 00 1A",  // a digit above 9
        "41 00 A1",
        "01 41 60",  // after good items too
    };
    for (const char* hex : cases) EXPECT_EQ(decode(hex).rc, -1) << hex;
}

TEST(RecordCodec, TheKeyIsOneFieldOrTheLayoutsKeyFields) {
    const std::string record = "K0001ab" + fromHex("02 58 59");
    RcdFields out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    ASSERT_EQ(rcdDecode(bytes, record.size(), {}, 7, &out), 0);
    ASSERT_EQ(out.fields.size(), 2u);
    EXPECT_EQ(out.fields[0].text, "K0001ab");
    EXPECT_EQ(out.fields[1].text, "XY");
    ASSERT_EQ(rcdDecode(bytes, record.size(), {5, 2}, 7, &out), 0);
    ASSERT_EQ(out.fields.size(), 3u);
    EXPECT_EQ(out.fields[0].text, "K0001");
    EXPECT_EQ(out.fields[1].text, "ab");
    EXPECT_EQ(rcdFieldText(out, 2), std::string("XY"));
    EXPECT_EQ(rcdFieldText(out, 3), nullptr);
    // A key field past the record's end.
    EXPECT_EQ(rcdDecode(bytes, 4, {5}, 7, &out), -1);
}

TEST(RecordCodec, AtMost256Fields) {
    // The key and 255 texts fit; one field more fails, as runs or as texts.
    const std::string key = "K";
    std::string texts(255, '\0');
    RcdFields out;
    auto run = [&](const std::string& r) {
        return rcdDecode(reinterpret_cast<const unsigned char*>(r.data()), r.size(), {}, 1, &out);
    };
    EXPECT_EQ(run(key + texts), 0);
    EXPECT_EQ(out.fields.size(), 256u);
    EXPECT_EQ(run(key + texts + '\0'), -1);
    // 8 runs of 31 and one of 7 empty fields: 255, then a text is the 257th field.
    const std::string runs = fromHex("7F 7F 7F 7F 7F 7F 7F 7F 67");
    EXPECT_EQ(run(key + runs + fromHex("00")), -1);
    // Pending runs at the end are not fields: they never count.
    EXPECT_EQ(run(key + runs + runs), 0);
    EXPECT_EQ(out.fields.size(), 1u);
}

TEST(RecordCodec, NumbersAsText) {
    struct Case {
        const char* digits;
        bool negative;
        int exponent;
        const char* text;
    };
    const Case cases[] = {
        {"12345", false, 3, "123.45"},
        {"12345", false, 0, ".12345"},
        {"12345", false, -2, ".0012345"},
        {"12", false, 4, "1200"},
        {"15", false, 12, "1.5e11"},
        {"7", true, 1, "-7"},
        {"5", false, 11, "5e10"},
        {"25", false, -7, "2.5e-8"},
        {"25", false, -6, ".00000025"},
        {"25", true, 10, "-2500000000"},
        {"", false, 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rcdNumberText(c.digits, c.negative, c.exponent), c.text)
            << c.digits << " " << c.exponent;
    }
}

TEST(RecordCodec, DayNumbersAsDates) {
    struct Case {
        const char* day;
        const char* date;
    };
    const Case cases[] = {
        {"1", "01-01-1800"},
        {"60", "03-01-1800"},  // 1800 is no leap year
        {"73048", "12-31-1999"},
        {"73108", "02-29-2000"},
        {"438291", "12-31-2999"},
        {"438292", ""},
        {"0", ""},
        {"", ""},
        {"-1", ""},
        {"12.5", ""},
        {"1e3", ""},
        {"99999999", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rcdDateText(c.day), c.date) << c.day;
}

TEST(RecordCodec, ReadsWhatTheRecordWriterPacks) {
    // A FILEDEF record as the repository builder writes it: key, then 12 fields.
    const RepoFileRow& row = repoFileTable[RF_FILEDEF];
    RepoRecord r;
    r.key = std::string("CUST") + std::string(28, ' ') + "001";
    r.fields = {{1, repoText("AK")},      {2, repoText("CUSTNO")}, {3, repoNumber("8")},
                {4, repoNumber("-0.25")}, {5, repoText("DATE")},   {10, repoText("NUMBER")},
                {12, repoText("Y")}};
    std::vector<std::string> problems;
    const std::string image = packRecordImage(row, r, &problems);
    ASSERT_TRUE(problems.empty());
    RcdFields out;
    ASSERT_EQ(rcdDecode(reinterpret_cast<const unsigned char*>(image.data()), image.size(), {},
                        row.keyLength, &out),
              0);
    ASSERT_EQ(out.fields.size(), 13u);
    EXPECT_EQ(out.fields[0].text, r.key);
    const char* expected[] = {"AK", "CUSTNO", "8", "-.25",   "DATE", "",
                              "",   "",       "",  "NUMBER", "",     "Y"};
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(out.fields[size_t(i)].text, expected[i - 1]) << i;
    EXPECT_EQ(out.fields[3].type, RCD_NUMBER);
    EXPECT_EQ(out.fields[6].type, RCD_EMPTY);
}

TEST(RecordCodec, DictionaryKeyIsTheBaseNameOver32Bytes) {
    EXPECT_EQ(rcdDictionaryKey("CUST"), "CUST" + std::string(28, ' '));
    EXPECT_EQ(rcdDictionaryKey("data.v2/cust"), "CUST" + std::string(28, ' '));
    EXPECT_EQ(rcdDictionaryKey("CUSTOMERS"), "CUSTOMERS" + std::string(23, ' '));
    EXPECT_EQ(rcdDictionaryKey(std::string(40, 'A')), std::string(32, 'A'));
}

}  // namespace
}  // namespace kalvo::test
