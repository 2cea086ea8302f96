// Record keys over FCBs of a real FCB table (FCB builder) and fields of a test data area: the
// session prefix, text, double-byte and converted parts, null dates, read keys, the way back
// into the fields, the key in a multi-value record and the comparison of found keys.
#include "kernel/fsi/dio_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/sql.h"
#include "kernel/srck/session/session_thread_test_util.h"
#include "tests/support/fcb_builder.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {
namespace {

// The length comes from the string header and not from a terminator, so zero bytes inside a key
// survive and padded keys can be compared whole.
std::string keyOf(FCB* fcb) {
    const ZMStr* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
    return std::string(zmlayout::strText(key), size_t(zmlayout::strLength(key)));
}

// Overwrites the key without building it from fields. The copy is not checked against the key's
// capacity, so the text must fit the buffer of the FCB.
void setKey(FCB* fcb, const std::string& text) {
    ZMStr* key = reinterpret_cast<ZMStr*>(fcb->fkey);
    memcpy(zmlayout::strText(key), text.data(), text.size());
    zmlayout::strSetLength(key, int(text.size()));
}

// Null except while an Env lives; recordError drops what arrives outside that time.
std::vector<std::pair<int, std::string>>* gErrors = nullptr;
void recordError(int number, const char* const* args, int count) {
    if (gErrors) gErrors->emplace_back(number, count > 0 && args[0] ? args[0] : "");
}

// A session whose running level uses the test's data area, with @COMP as system variable 5.
class Keys : public SessionThreadTest {
  protected:
    // Redirects the running level to the test's own data area and system variables. It works on
    // currentFnl(), so it must be created inside runSession, and the error list goes through one
    // global, so only one may live at a time.
    struct Env {
        DataArea area;
        uint32_t comp = 0;
        uint32_t sysvars[5] = {};
        char* savedDatap = nullptr;
        uint32_t* savedSysvars = nullptr;
        int savedCount = 0;
        std::vector<std::pair<int, std::string>> errors;
        BaseNeighbours savedNeighbours;

        Env() {
            fnl& level = *currentFnl();
            comp = area.text(3);
            area.set(comp, "X01");
            // System variables count from 1: number 5 lies at index 4, which is also why the count
            // is set to 5 below.
            sysvars[4] = comp;
            savedDatap = level.datap;
            savedSysvars = level.sysvartab;
            savedCount = sysVarCount();
            level.datap = area.base();
            level.sysvartab = sysvars;
            setSysVarCount(5);
            gErrors = &errors;
            // The table starts as a copy of the bound one, so only the system error routine
            // changes and the other neighbours keep working.
            BaseNeighbours table = baseNeighbours();
            table.sysError = recordError;
            savedNeighbours = setBaseNeighbours(table);
        }
        // The body runs before the member `area` is destroyed, so the level no longer points into
        // the test's storage when that goes away.
        ~Env() {
            fnl& level = *currentFnl();
            level.datap = savedDatap;
            level.sysvartab = savedSysvars;
            setSysVarCount(savedCount);
            setBaseNeighbours(savedNeighbours);
            gErrors = nullptr;
        }
    };
};

// Both cases must give the same ten bytes: "X01", then "AB" padded to its five bytes at position
// 3, then two characters of "ZZ99" from its third, "99", at position 8. The SQL kind lists the
// prefix as a part of its own, so a second "X01" would show up here.
TEST_F(Keys, ThePrefixLeadsTheKeyOnceAndTextPartsArePadded) {
    runSession("", [] {
        Env env;
        const uint32_t cust = env.area.text(10);
        const uint32_t seq = env.area.text(4);
        env.area.set(cust, "AB");
        env.area.set(seq, "ZZ99");
        ASSERT_TRUE(beginFcbTable(3));
        struct Case {
            const char* what;
            uint8_t spectype;
            std::vector<KeyPartSpec> parts;
            std::string key;
        } cases[] = {
            {"ISAM", 1, {{cust, 0, 1, 5, 0, 3}, {seq, 0, 3, 2, 0, 8}}, "X01AB   99"},
            {"SQL kind",
             9,
             {{env.comp, 0, 1, 3, 0, 0}, {cust, 0, 1, 5, 0, 3}, {seq, 0, 3, 2, 0, 8}},
             "X01AB   99"},
        };
        int index = 1;
        for (const Case& c : cases) {
            FileSpec spec;
            spec.ropts = ROPTS_PREFIX;
            spec.spectype = c.spectype;
            spec.keyParts = c.parts;
            ASSERT_NE(addFcb(index, spec), nullptr);
            // No file is passed: the key is built for the level's current FCB, so the test relies
            // on the entry just added being the current one.
            dioMakeKey();
            EXPECT_EQ(keyOf(currentFnl()->fcbp), c.key) << c.what;
            ++index;
        }
        // A keyless file keeps its key buffer untouched.
        FileSpec keyless;
        keyless.ropts = ROPTS_NOKEY;
        FCB* fcb = addFcb(3, keyless);
        ASSERT_NE(fcb, nullptr);
        dioMakeKey();
        EXPECT_EQ(keyOf(fcb), "");
    });
}

// A byte-mapping code set pair: the file's code set holds lower case.
void lowerInFile(unsigned char* text, int length, int, int) {
    // Changing only the case keeps the length and makes the direction of a conversion visible in
    // the key.
    for (int i = 0; i < length; ++i) text[i] = static_cast<unsigned char>(tolower(text[i]));
}
void upperInSession(unsigned char* text, int length, int, int) {
    for (int i = 0; i < length; ++i) text[i] = static_cast<unsigned char>(toupper(text[i]));
}

TEST_F(Keys, TextPartsGoIntoTheFilesCodeSetAndBack) {
    runSession("", [] {
        Env env;
        // The pair and the layer's code set are not part of Env, so the test has to put both back
        // itself at its end. Code set 1 here against the file's 2 gives the key parts something to
        // convert between.
        cvtBindCodeSets(upperInSession, lowerInFile);
        fileLayer().codeset = 1;
        const uint32_t cust = env.area.text(10);
        env.area.set(cust, "AB");
        ASSERT_TRUE(beginFcbTable(1));
        FileSpec spec;
        spec.ropts = ROPTS_PREFIX;
        spec.codeset = 2;
        spec.keyLength = 6;
        spec.keyParts = {{cust, 0, 1, 3, 0, 3}};
        FCB* fcb = addFcb(1, spec);
        ASSERT_NE(fcb, nullptr);
        dioMakeKey();
        EXPECT_EQ(keyOf(fcb), "X01ab ") << "the prefix is not a text part";
        // Emptied first, so that "AB" can only have come back out of the key, raised to upper case
        // again and without the blank that filled the part's third byte.
        env.area.set(cust, "");
        dioKeyToFields();
        EXPECT_EQ(env.area.get(cust), "AB");
        cvtBindCodeSets(nullptr, nullptr);
        fileLayer().codeset = 0;
    });
}

TEST_F(Keys, ReadKeysArePaddedWithZerosUpToTheRequiredLength) {
    runSession("", [] {
        Env env;
        const uint32_t cust = env.area.text(10);
        env.area.set(cust, "ABCDEFGHIJ");
        ASSERT_TRUE(beginFcbTable(1));
        FileSpec spec;
        spec.name = "CUST";
        spec.keyLength = 10;
        spec.keyParts = {{cust, 0, 1, 6, 0, 0}};
        FCB* fcb = addFcb(1, spec);
        ASSERT_NE(fcb, nullptr);
        // The part takes six of the field's ten characters, "ABCDEF"; the required length cuts
        // that to "ABCDE", and five zero bytes fill it up to the capacity of 10.
        EXPECT_EQ(dioMakeReadKey(false, 5), 10);
        EXPECT_EQ(keyOf(fcb), std::string("ABCDE\0\0\0\0\0", 10));
        EXPECT_TRUE(env.errors.empty());
        // Longer than the key: error 556 and the built key, unpadded.
        EXPECT_EQ(dioMakeReadKey(false, 12), -1);
        ASSERT_EQ(env.errors.size(), 1u);
        EXPECT_EQ(env.errors[0].first, 556);
        // Six bytes again and not the five of the call before: the key was rebuilt from the fields
        // before the length of 12 was refused.
        EXPECT_EQ(keyOf(fcb), "ABCDEF");
        // A key-range scan starts from fromkey.
        unsigned char from[2 + 10];
        ZMStr* fromkey = zmlayout::strInitShort(from, 10);
        memcpy(zmlayout::strText(fromkey), "QR", 2);
        zmlayout::strSetLength(fromkey, 2);
        // The FCB now points into a local array, so this scan key is valid only until the lambda
        // ends. The field still holds "ABCDEFGHIJ", so "QR" in the result proves that the fields
        // were not used.
        fcb->fromkey = fromkey;
        EXPECT_EQ(dioMakeReadKey(true, 0), 10);
        EXPECT_EQ(keyOf(fcb), std::string("QR\0\0\0\0\0\0\0\0", 10));
        // Padding fills from the length to the capacity.
        setKey(fcb, "ABC");
        // Capacity 10 less the three bytes present gives 7; the second call finds the length
        // already at the capacity and has nothing to fill.
        EXPECT_EQ(dioPadKey(' '), 7);
        EXPECT_EQ(keyOf(fcb), "ABC       ");
        EXPECT_EQ(dioPadKey(' '), 0);
    });
}

TEST_F(Keys, ConvertedPartsNullDatesAndTheWayBack) {
    runSession("", [] {
        Env env;
        const uint32_t cust = env.area.text(8);
        const uint32_t amount = env.area.number();
        const uint32_t day = env.area.number();
        const uint32_t name = env.area.wide(4);
        env.area.set(cust, "K7");
        env.area.setNumber(amount, "-12");
        env.area.setWide(name, "MN");
        // The date is null through its indicator, without a value being set, so the key text for
        // it must come from the null handling.
        fieldSetNull(env.area.field(day), true);
        ASSERT_TRUE(beginFcbTable(1));
        FileSpec spec;
        spec.keyLength = 30;
        spec.keyParts = {
            {cust, 0, 1, 3, 0, 0},
            {amount, 0x8004, 1, 3, 0, 3},  // zoned, sign in the last digit
            {day, 22, 0, 10, 0, 6},        // a date
            {name, 0x4000, 1, 6, 0, 16},   // three double-byte characters
        };
        FCB* fcb = addFcb(1, spec);
        ASSERT_NE(fcb, nullptr);
        dioMakeKey();
        // Part by part: "K7 " at 0; -12 as zoned digits "01K" at 3, where K stands for a negative
        // 2; the null date as "18000101" and two blanks at 6; then at 16 two characters and a wide
        // blank, high byte first. The last piece needs its explicit size because it begins with a
        // zero byte.
        EXPECT_EQ(keyOf(fcb), std::string("K7 01K18000101  ") + std::string("\0M\0N\0 ", 6));

        // Each field is given a state that differs from the expected one, including the null
        // indicator, so a part that is not moved back fails its check.
        env.area.set(cust, "");
        env.area.setNumber(amount, "0");
        fieldSetNull(env.area.field(day), false);
        env.area.setWide(name, "");
        dioKeyToFields();
        EXPECT_EQ(env.area.get(cust), "K7");
        EXPECT_EQ(env.area.getNumber(amount), "-12");
        // The date text that stood for null on the way out must turn into null again, and not into
        // a date in the year 1800.
        EXPECT_TRUE(fieldIsNull(env.area.field(day)));
        // The part holds three characters, but the blank that padded it does not count in the
        // field's length.
        EXPECT_EQ(zmlayout::wstrLength(env.area.wstr(name)), 2);
        EXPECT_EQ(zmlayout::wstrUnit(env.area.wstr(name), 1), 'N');
    });
}

TEST_F(Keys, TheKeyGoesIntoAMultiValueRecordOnlyWhenItFits) {
    runSession("", [] {
        Env env;
        ASSERT_TRUE(beginFcbTable(1));
        FileSpec spec;
        spec.spectype = 29;
        FCB* fcb = addFcb(1, spec);
        ASSERT_NE(fcb, nullptr);
        setKey(fcb, "K0001");
        unsigned char record[8];
        memset(record, '.', sizeof record);
        // The boundary case: five bytes from offset 1 end exactly at `end`, offset 6, which is one
        // past the last usable byte and is still a fit.
        EXPECT_EQ(OmbrelCopyFcbKeyToRcdBuf(fcb, record, record + 1, record + 6), 5);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), ".K0001..");
        memset(record, '.', sizeof record);
        // Cleared beforehand so that the flag checked below can only come from this call, in which
        // offset 4 plus five bytes would end at 9, beyond 8.
        setErrorFlag(false);
        EXPECT_EQ(OmbrelCopyFcbKeyToRcdBuf(fcb, record, record + 4, record + 8), -1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), "........") << "nothing copied";
        EXPECT_TRUE(errorFlag()) << "function error 37";
        setErrorFlag(false);
    });
}

struct CompareLog {
    std::vector<int> options;
};
CompareLog* gCompare = nullptr;
// Bits 0 and 1 are both set, so the logged option shows whether bit 0 alone reaches the
// comparison.
int connOptions() { return 3; }
// Logs each call before comparing, so the log also counts how many parts went through the
// connection's comparison. gCompare must be set before the first call, as it is not checked.
int caseBlindCompare(const unsigned char* a, const unsigned char* b, int length, int option) {
    gCompare->options.push_back(option);
    for (int i = 0; i < length; ++i) {
        const int d = tolower(a[i]) - tolower(b[i]);
        if (d) return d;
    }
    return 0;
}

TEST_F(Keys, FoundKeysCompareAsTextOrPartByPartForSqlFiles) {
    runSession("", [] {
        Env env;
        CompareLog log;
        gCompare = &log;
        SqlSeam seam;
        seam.connOpt = connOptions;
        seam.compareText = caseBlindCompare;
        // The bind answers the seam that was in force, which is put back at the end; otherwise
        // later tests would call into this test's local log.
        const SqlSeam saved = qgSqlBind(seam);
        const uint32_t a = env.area.text(4);
        const uint32_t b = env.area.text(4);
        const uint32_t c = env.area.text(4);
        ASSERT_TRUE(beginFcbTable(2));
        FileSpec sql;
        sql.spectype = 9;
        sql.keyLength = 12;
        // Three parts of four bytes at 0, 4 and 8; only the first is of type 34, so only it may
        // ignore case.
        sql.keyParts = {{a, 34, 1, 4, 0, 0}, {b, 0, 1, 4, 0, 4}, {c, 0, 1, 4, 0, 8}};
        ASSERT_NE(addFcb(1, sql), nullptr);
        const auto cmp = [](const char* found, const char* key) {
            return dioCompareKey(reinterpret_cast<const unsigned char*>(found),
                                 reinterpret_cast<const unsigned char*>(key), 12, 0);
        };
        struct Case {
            const char* found;
            const char* key;
            int sign;
        } cases[] = {
            {"abcdBBBBCCCC", "ABCDBBBBCCCC", 0},   // type 34 by the connection's comparison
            {"ABCDBBBACCCZ", "ABCDBBBBCCCA", -1},  // the second part decides, not the third
            {"ABCDBBBBCCCZ", "ABCDBBBBCCCA", 1},
        };
        for (const Case& k : cases) {
            // Only the sign is compared, since a memcmp-like result promises no particular
            // magnitude.
            const int d = cmp(k.found, k.key);
            EXPECT_EQ((d > 0) - (d < 0), k.sign) << k.found;
        }
        // One type 34 part in each of three cases makes three entries, and options 3 reduced to
        // bit 0 gives 1 each time. The check stands before the second file's comparisons, which
        // are not meant to add to the log.
        EXPECT_EQ(log.options, (std::vector<int>{1, 1, 1})) << "bit 0 of the connection options";
        // Any other file compares the whole length.
        FileSpec isam;
        isam.keyLength = 12;
        // The same parts, type 34 included, on a file that is not of an SQL kind: they must have
        // no effect, so 'a' (0x61) now sorts above 'A' (0x41).
        isam.keyParts = sql.keyParts;
        ASSERT_NE(addFcb(2, isam), nullptr);
        EXPECT_GT(cmp("abcdBBBBCCCC", "ABCDBBBBCCCC"), 0);
        EXPECT_EQ(cmp("ABCDBBBBCCCC", "ABCDBBBBCCCC"), 0);
        qgSqlBind(saved);
        gCompare = nullptr;
    });
}

}  // namespace
}  // namespace kalvo::test
