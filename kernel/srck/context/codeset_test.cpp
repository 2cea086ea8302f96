// Code sets loaded from a real CODESET file whose records come from iconv's code pages; iconv is
// also the oracle of the Japanese conversions.
#include "kernel/srck/context/codeset.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "kernel/fsi/fieldconv.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_test_util.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

// Checks loading, lookup, conversion, widths and the report of code sets against expected bytes
// and against iconv. The fixture writes a CODESET file, then runs each body inside a session whose
// code-set state has just been started, so sets are loaded from that file on demand. The report
// test needs neither session nor file: it feeds csLoad from a map in memory. The small helpers
// turn buffers into strings, so that results can be compared and printed after the shared
// conversion buffer has been reused.
std::string spaced(const std::string& text) {
    std::string out;
    char piece[4];
    for (unsigned char c : text) {
        snprintf(piece, sizeof piece, "%02X ", c);
        out += piece;
    }
    return out;
}

// The explicit length keeps zero bytes in the string.
std::string bytes(const unsigned char* p, int n) { return std::string(reinterpret_cast<const char*>(p), size_t(n)); }

// csConvert between two named code sets.
std::string convert(const std::string& text, const char* from, const char* to) {
    int n = -1;
    // csConvert takes a null set as the default and then copies, so a set that fails to load shows
    // up here as an unchanged text and not as an error. The room is the most csConvert ever uses.
    const unsigned char* out = csConvert(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()),
                                         kCsBufferSize - 1, csFind(from), csFind(to), &n);
    // The result is copied out at once because the next conversion overwrites the buffer.
    return out ? bytes(out, n) : "(null)";
}

class CodeSets : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
    }
    // `change` may edit the finished records before they are written, which lets a test build a
    // damaged file without its own writer.
    void writeCodeSets(const std::vector<CodeSetSource>& sets,
                       const std::function<void(std::vector<std::string>&)>& change = {}) {
        std::vector<std::string> records;
        for (const CodeSetSource& s : sets)
            for (std::string& r : codeSetRecords(s)) records.push_back(r);
        if (change) change(records);
        writeZanFile(zanpath, "CODESET", kCsKeyLength, records);
    }
    SessionEnd inSession(const std::function<void()>& body, const std::string& extra = "") {
        return runSession(extra, [&] {
            // The session data is prepared before csInit, and csInit runs before the body so that
            // no code set is loaded when the body starts.
            prepareSessionData(0, "OP1", "X01", true);
            csInit();  // as the session main does
            body();
        });
    }
};

TEST_F(CodeSets, RequestNamesConversionsClassesAndWidths) {
    writeCodeSets(standardCodeSets());
    const SessionEnd end = inSession([] {
        // Request code-set names.
        const struct {
            // The cases cover a number padded to four digits in the name (850 to CODE0850), 0 and
            // a text without a leading digit, which both give the default, and a number without a
            // name, which is refused.
            const char* request;
            const char* name;  // null: refused
        } names[] = {{"65001", "UTF8"}, {"1252", "CODE1252"}, {"850", "CODE0850"}, {"932", "SHIFTJIS"},
                     {"0", "ASCII"},    {"abc", "ASCII"},     {"123456", nullptr}};
        for (const auto& c : names) {
            SCOPED_TRACE(c.request);
            ASSERT_EQ(csLookupName(c.request), c.name != nullptr);
            if (c.name) {
                EXPECT_STREQ(csRequest()->name, c.name);
                // A request that succeeds also sets the client code set, so both must be the same
                // object, not just sets of the same name.
                EXPECT_EQ(csClient(), csRequest());
            }
        }
        // Single-byte sets through their Unicode values; the default and multi-byte sets copy.
        const struct {
            // A null set name stands for the default code set.
            std::string text;
            const char* from;
            const char* to;
            std::string result;
        } conversions[] = {
            {"\xE9", "CODE1252", "CODE0850", "\x82"},
            {"\x80", "CODE1252", "CODE0850", "?"},
            {"a\xE9\x80", nullptr, "CODE1252", "a\xE9\x80"},
            {"a\xE9\x80", "CODE1252", nullptr, "a\xE9\x80"},
            {"\xC3\xA9", "UTF8", "CODE1252", "\xC3\xA9"},
            {"\x82\xA0", "SHIFTJIS", "EUC", "\xA4\xA2"},
            {"\xA4\xA2", "EUC", "SHIFTJIS", "\x82\xA0"},
            {"\xF0\x40", "SHIFTJIS", "EUC", "\xF0\x40"},
        };
        // 0xE9 has a counterpart in CODE0850 at 0x82, while 0x80 has none and becomes the default
        // character. The UTF8 case must come back unchanged, since a byte map would break its
        // two-byte character apart. The last pair lies beyond the rows EUC-JP can hold and is
        // copied.
        for (const auto& c : conversions) {
            SCOPED_TRACE(std::string(c.from ? c.from : "default") + " -> " + (c.to ? c.to : "default"));
            EXPECT_EQ(convert(c.text, c.from, c.to), c.result);
        }
        // Half-width katakana needs the session's Shift-JIS classes.
        csSetSession("SHIFTJIS");
        // csSetSession falls back to the default without an error, so the name is checked before
        // anything depends on it.
        EXPECT_STREQ(csSession()->name, "SHIFTJIS");
        // 0xB1 is above 128 and is no lead byte in the source set, so it gains the prefix 0x8E;
        // the way back drops it again.
        EXPECT_EQ(convert("\xB1", "SHIFTJIS", "EUC"), "\x8E\xB1");
        EXPECT_EQ(convert("\x8E\xB1", "EUC", "SHIFTJIS"), "\xB1");

        // Classes and widths.
        EXPECT_EQ(csCharClass(0xE3, kCsUtf8), 3);
        EXPECT_EQ(csCharClass(0xC3, kCsUtf8), 2);
        // 64 is the answer for a control byte and not a byte count.
        EXPECT_EQ(csCharClass(0x7F, kCsUtf8), 64);
        EXPECT_EQ(csCharClass(0xA4, kCsEucJp), 2);
        EXPECT_EQ(csCharClass(0x82, kCsShiftJis), 2);
        const struct {
            std::string text;
            int bytes, width;
        } widths[] = {{"\xE3\x81\x82", 3, 2}, {"\xC3\xA9", 2, 1}, {"\xD0\xB0", 2, 2}, {"a", 1, 1}, {"\x01", 1, 0}};
        for (const auto& w : widths) {
            // Starting from -1 shows a width that was never written.
            int width = -1;
            EXPECT_EQ(csCharWidth(reinterpret_cast<const uint8_t*>(w.text.data()), int(w.text.size()), kCsUtf8, &width),
                      w.bytes);
            EXPECT_EQ(width, w.width);
        }
        EXPECT_FALSE(csNonBinaryCollation());
        EXPECT_EQ(csNumberOf("CODE0850"), 2);
        EXPECT_EQ(csNumberOf("NOSUCH"), 0xFFFF);
        // This set has not been named earlier in the test, so the number has to be resolved
        // through its 'X' record. The empty string turns a null answer into a failed comparison
        // instead of a crash.
        EXPECT_STREQ(csByNumber(3) ? csByNumber(3)->name : "", "CODE0437");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// The file layer's text conversion goes through the code sets: a field of a CODE1252 file (code
// set 1) read into a CODE0850 session and written back.
TEST_F(CodeSets, FileFieldsConvertBetweenTheFilesCodeSetAndTheSessions) {
    writeCodeSets(standardCodeSets());
    inSession([] {
        csSetSession("CODE0850");
        unsigned char text[] = "caf\xE9";
        // The field is four bytes long and the last argument is the file's code-set number. A
        // single-byte pair keeps the length, so the field can be converted where it stands.
        cvtTextToSession(text, 4, 1);
        EXPECT_EQ(bytes(text, 4), "caf\x82");
        // The way back swaps source and target, so the cached byte map of the first call must not
        // be used again.
        cvtTextFromSession(text, 4, 1);
        EXPECT_EQ(bytes(text, 4), "caf\xE9");
        // The default code set on either side leaves the bytes.
        cvtTextToSession(text, 4, kCsDefaultNumber);
        EXPECT_EQ(bytes(text, 4), "caf\xE9");
    });
}

// In place, the result longer than the room: cut, shown in the negative length.
TEST_F(CodeSets, InPlaceConversionShowsACutResult) {
    writeCodeSets(standardCodeSets());
    inSession([] {
        csSetSession("SHIFTJIS");
        unsigned char buffer[8] = {0xB1, 0xB2, 0xB3, 0};
        // Each half-width katakana grows from one byte to two, so three bytes become six and the
        // buffer needs the larger room.
        EXPECT_EQ(csFromSession(buffer, 3, 8, csFind("EUC")), 6);
        EXPECT_EQ(bytes(buffer, 6), "\x8E\xB1\x8E\xB2\x8E\xB3");
        unsigned char small[8] = {0xB1, 0xB2, 0xB3, 0};
        // Two characters fill four of the five bytes. The third needs two more, so it is left out
        // whole and the result is -4, not -5.
        EXPECT_EQ(csFromSession(small, 3, 5, csFind("EUC")), -4);
        EXPECT_EQ(bytes(small, 4), "\x8E\xB1\x8E\xB2");
    });
}

// A set without one of its 'A' records does not load (and nothing of it stays); a collation
// number other than its byte marks the session non-binary.
TEST_F(CodeSets, AMissingRecordAndANonBinaryCollation) {
    std::vector<CodeSetSource> sets = standardCodeSets();
    // Giving 'b' the collation number of 'a' is enough to make this set non-binary; it has to be
    // CODE0850, which the session below selects.
    sets[1].collation = {{'b', 'a'}};
    writeCodeSets(sets, [](std::vector<std::string>& records) {
        const std::string key = codeSetKey('A', "CODE1252", 65);
        // The first 14 bytes of a record are its key. The loop stops right after the erase because
        // the iterator is no longer valid then.
        for (auto it = records.begin(); it != records.end(); ++it)
            if (it->compare(0, 14, key) == 0) {
                records.erase(it);
                break;
            }
    });
    inSession([] {
        EXPECT_EQ(csFind("CODE1252"), nullptr);
        // The second call shows that the failed load left nothing behind that a later lookup could
        // find.
        EXPECT_EQ(csFind("CODE1252"), nullptr);
        // The set cannot be loaded, so the session gets the default, and the collation flag must
        // stay off until CODE0850 is loaded.
        csSetSession("CODE1252");
        EXPECT_STREQ(csSession()->name, "ASCII");
        EXPECT_FALSE(csNonBinaryCollation());
        csSetSession("CODE0850");
        EXPECT_STREQ(csSession()->name, "CODE0850");
        EXPECT_TRUE(csNonBinaryCollation());
    });
    // Without a CODESET file: silently the default.
    unlink((zanpath + "/codeset.zan").c_str());
    // A fresh session is needed because the file is opened once per session and loaded sets stay
    // in its table.
    inSession([] {
        EXPECT_EQ(csFind("CODE0850"), nullptr);
        // The default is built in and needs no file.
        EXPECT_NE(csFind(nullptr), nullptr);
    });
    EXPECT_EQ(countMatchingLines(events(), "0xC0000"), 0) << events();
}

// The description report of a small set: its head, two byte lines and its wide tables.
TEST_F(CodeSets, TheDescriptionReport) {
    // The name, number and single table entries are chosen so that the expected report can be
    // written out in full below.
    CodeSetSource tiny;
    tiny.name = "TINY";
    tiny.number = 7;
    tiny.iconvName = "CP1252";
    tiny.equivalents = {{0x8341, 0x82A0}};
    tiny.combinations = {{0xB6, 0xDE, 0x834B}};
    std::map<std::string, std::string> records;
    for (const std::string& r : codeSetRecords(tiny)) records[r.substr(0, 14)] = r;
    // The lambda captures nothing, so it converts to the plain function pointer csLoad takes; the
    // map travels through `context`. A record larger than the capacity is answered like a missing
    // one.
    auto reader = [](void* context, const char* key, unsigned char* record, int capacity) {
        auto& m = *static_cast<std::map<std::string, std::string>*>(context);
        const auto it = m.find(std::string(key, 14));
        if (it == m.end() || int(it->second.size()) > capacity) return -1;
        memcpy(record, it->second.data(), it->second.size());
        return int(it->second.size());
    };
    const std::unique_ptr<CodeSet> cs = csLoad("TINY", reader, &records);
    ASSERT_NE(cs, nullptr);
    const std::string report = csReportText(cs.get());
    // The expected head runs through the line of byte 0, which pins the column layout as well as
    // the headings.
    const std::string head = std::string(80, '*') +
                             "\n"
                             "C o d e   s e t   d e s c r i p t i o n    f o r : TINY \n"
                             "Code Set Number   (KAL-VO defined ) \t: 000007 \n"
                             "Maximum number of bytes  \t\t: 1 \n"
                             "Default character   \t\t\t: ? \n"
                             "Code Set Detail Information  \n"
                             "Seq\t Disp  St-End Control Upper     Alpha Num Punct Wide  Collate Unicode\n"
                             "No \t lay   DBCS   Char    Case                      Value Number  Value\n"
                             "000[   ] N     N-N    Y       N[000]  N     N   N     0  000\t0/0\n";
    EXPECT_EQ(report.substr(0, head.size()), head);
    EXPECT_NE(report.find("\n065[ 41] Y[A]  N-N    N       Y[061]  Y     N   N     0  065\t41/41\n"), std::string::npos)
        << report;
    // The two last values differ on purpose: byte 0x80 has the Unicode value 0x20AC, while no byte
    // has the value 0x80, so the reverse entry is '?', 0x3F.
    EXPECT_NE(report.find("\n128[ 80] Y[\x80]  N-N    N       N[000]  N     N   Y     0  128\t20ac/3f\n"),
              std::string::npos)
        << report;
    const std::string tail =
        "C o d e s e t W i d e  E q i v a l e n t s   f o r : TINY \n"
        "These tables are used to Katakana characters to Hiragana Characters\n"
        "[01]  8341[033601] is equivalent to 82a0[033440] \n"
        "C o d e   s e t   W i d e  C o m b o s   f o r : TINY \n"
        "These tables are used to convert two Katakana characters to \n"
        "a single Kanji character\n"
        "[01]  00b6[000182] + 00de[000222] = 834b[033611] \n";
    // Without this check a shorter report would make the subtraction below wrap round.
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    // Eight heading lines, 256 byte lines, two headings and one entry for the equivalents, three
    // headings and one entry for the combinations: 271 lines.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 8 + 256 + 3 + 4);
}

// Every JIS X 0208 pair that iconv converts: Shift-JIS to EUC-JP and back agree with iconv.
TEST_F(CodeSets, ShiftJisAndEucAgreeWithIconv) {
    writeCodeSets(standardCodeSets());
    inSession([] {
        csSetSession("SHIFTJIS");
        int checked = 0;
        // Both loops run over the 94 values an EUC-JP byte can take, which gives 8,836 pairs.
        for (int row = 0xA1; row <= 0xFE; ++row) {
            for (int cell = 0xA1; cell <= 0xFE; ++cell) {
                const std::string euc = {char(row), char(cell)};
                std::string sjis, back;
                // Pairs that iconv cannot convert, or that do not return to the same bytes, are
                // skipped because they give no single answer to compare with.
                if (!iconvBytes("EUC-JP", "SHIFT_JIS", euc, &sjis) || sjis.size() != 2) continue;
                if (!iconvBytes("SHIFT_JIS", "EUC-JP", sjis, &back) || back != euc) continue;
                // ASSERT ends the body at the first mismatch, with the bytes in hex, instead of
                // reporting thousands.
                ASSERT_EQ(convert(sjis, "SHIFTJIS", "EUC"), euc) << spaced(sjis);
                ASSERT_EQ(convert(euc, "EUC", "SHIFTJIS"), sjis) << spaced(euc);
                ++checked;
            }
        }
        // The lower bound keeps the test from passing when iconv refuses the pairs and nothing was
        // compared.
        EXPECT_GT(checked, 6000);
    });
}

}  // namespace
}  // namespace kalvo::test
