// Sort keys written to and read back from real sort files in sessions: the order of numbers,
// texts and double-byte texts in both directions, ties broken by the primary key, LSs sharing
// the file, the key's length limit, and the file's name, mode and removal.
#include "kernel/srck/function/sort.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/session_test_util.h"
#include "tests/support/codeset_writer.h"

namespace kalvo::test {
namespace {

// Points at the vector of the running inSession() call and is null outside it, when recordError
// drops the number.
thread_local std::vector<int>* tErrors = nullptr;
void recordError(int number, const char* const*, int) {
    if (tErrors) tErrors->push_back(number);
}

// One value of a sort field: text, double-byte text (given as ASCII) or a number's text.
struct Text { std::string v; };
struct Wide { std::string v; };
// Kept as text and turned into a packed number by FieldValue, so a case can be written as "-0.25".
struct Number { std::string v; };
using Value = std::variant<Text, Wide, Number>;

// The storage of a field's value, capacity 10 for texts and 9 digits for numbers.
struct FieldValue {
    // Only the member chosen by the value's kind is filled. A text segment takes its capacity of
    // 10 bytes whatever the value's length.
    ZMStrBuffer<10> text;
    // Two leading bytes, the first holding the capacity 10, and room for ten 16-bit units. The
    // segment is twice the capacity, 20 bytes.
    unsigned char wide[2 + 2 * 10] = {10, 0};
    // Nine digits give a segment of (9 + 1) / 2 + 2 = 7 bytes.
    ZMNumBuffer<9> number;
    // Points into this same object, so it holds only as long as the object stays where it was
    // built; a copied or moved FieldValue would still point at the old storage.
    SortField field{};

    explicit FieldValue(const Value& v) {
        if (auto* t = std::get_if<Text>(&v)) {
            ZMStrAssignSz(text.get(), t->v.c_str());
            field = {SortValueKind::kText, text.get()};
        } else if (auto* w = std::get_if<Wide>(&v)) {
            ZMWStr* s = reinterpret_cast<ZMWStr*>(wide);
            // One unit per ASCII character. The text may have at most 10 characters, the room of
            // `wide`.
            for (size_t i = 0; i < w->v.size(); ++i) zmlayout::wstrSetUnit(s, int(i), uint16_t(w->v[i]));
            zmlayout::wstrSetLength(s, int(w->v.size()));
            field = {SortValueKind::kWide, s};
        } else {
            ZMStrBuffer<40> digits;
            ZMStrAssignSz(digits.get(), std::get<Number>(v).v.c_str());
            stoN(digits.get(), number.get());
            field = {SortValueKind::kNumber, number.get()};
        }
    }
};

// The tests use primary keys of two characters, neither of them zero, which readBack relies on to
// find the end of the key.
struct Record {
    std::string primaryKey;
    std::vector<Value> values;
};

// The full sort key of a record of LS `ls`: prefix, segments, primary key.
std::vector<unsigned char> keyOf(int ls, uint8_t descending, const Record& r) {
    std::vector<FieldValue> storage;
    // Must come before the loop: `fields` keeps pointers into the elements, and a vector that grew
    // would move them and leave those pointers behind.
    storage.reserve(r.values.size());
    std::vector<SortField> fields;
    for (const Value& v : r.values) {
        storage.emplace_back(v);
        fields.push_back(storage.back().field);
    }
    std::vector<unsigned char> key(kSortKeyMax + 1, 0);
    // One character for the LS: 5 gives '5'. It is the first byte compared, so it groups the keys
    // of an LS together in the file.
    key[0] = static_cast<unsigned char>('0' + ls);
    // The segments start behind the prefix, which leaves 249 of the 250 bytes as room.
    const int n = srtkey(descending, fields.data(), int(fields.size()), key.data() + 1, kSortKeyMax - 1);
    EXPECT_GE(n, 0);
    // Cuts the buffer to the prefix and the segments built. Should srtkey refuse with -1, the
    // prefix alone remains and the expectation above has already failed.
    key.resize(1 + size_t(std::max(n, 0)));
    // With LS 1, Text "Ann" and "K1" the key is '1', "Ann", seven blanks and "K1": 13 bytes.
    key.insert(key.end(), r.primaryKey.begin(), r.primaryKey.end());
    return key;
}

// The primary keys of LS `ls` in the order the sort file gives them.
std::vector<std::string> readBack(int ls, int primaryKeyLength) {
    std::vector<std::string> keys;
    // Sets the position before the first key of the LS, so the same LS can be read again at any
    // time, also after a read that met the end.
    srtKeyStart(ls);
    while (srtread(ls)) {
        const SortFile& s = sortFile();
        // The primary key ends the key: the last non-zero bytes of its length.
        int end = s.keyLength;
        while (end > 0 && s.key[end - 1] == 0) --end;
        // srtwrite fills a short key with zeros, so the primary key ends at the last non-zero
        // byte. In a file with 60-byte keys the 13-byte key of "Ann" and "K1" has zeros from byte
        // 13 on; `end` stops at 13 and the copy starts at 11.
        keys.emplace_back(reinterpret_cast<const char*>(s.key) + end - primaryKeyLength,
                          size_t(primaryKeyLength));
    }
    return keys;
}

// Works on the sort file alone, without a loaded function: inSession() gives each test a session
// whose temporary directory is `tmp`, and the body opens and closes the file itself.
class Sort : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        tmp = path("tmp");
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        writeSessionFiles();
    }
    // `tmp` is read when the session starts, so a test that wants another directory must change it
    // before this call.
    SessionEnd inSession(const std::function<void()>& body) {
        return runSession("kalvo.virtualMachine.vm.public.tempDir=" + tmp + "\n", [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            std::vector<int> errors;
            tErrors = &errors;
            const BaseNeighbours saved = baseNeighbours();
            BaseNeighbours t = saved;
            t.sysError = recordError;
            setBaseNeighbours(t);
            // The vector lives in the session body, so errors() may be used only inside the
            // function passed in.
            errors_ = &errors;
            body();
            // An ASSERT that fails in `body` returns only from `body`, so this still closes a file
            // left open there, and the recorder is still in place while it does. After a body that
            // closed its file it does nothing.
            srtclose();
            setBaseNeighbours(saved);
            tErrors = nullptr;
        });
    }
    std::vector<int>& errors() { return *errors_; }
    std::string tmp;

private:
    std::vector<int>* errors_ = nullptr;
};

// The files below `dir` and its subdirectories (paths relative to it).
std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty list.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (e->d_type == DT_DIR) {
                // Names from below get the subdirectory in front, as in "sub/file". A subdirectory
                // without files adds nothing, so an empty result means that no file is left, not
                // that no directory is.
                for (const std::string& f : filesBelow(dir + "/" + name)) out.push_back(name + "/" + f);
            } else {
                out.push_back(name);
            }
        }
        closedir(d);
    }
    return out;
}

// Bit i of `descending` reverses field i: 1 the first field, 2 the second.
struct OrderCase {
    const char* what;
    uint8_t descending;
    std::vector<Record> records;
    std::vector<std::string> expected;  // primary keys in sorted order
};

TEST_F(Sort, RecordsComeBackInTheOrderOfTheirSortValues) {
    // The double-byte case traced: mask 2 leaves the first field ascending and reverses the
    // second. "A" comes first with Z before Y (K3, K2), then "AB" (K1), then "B" (K4). "A" sorts
    // before "AB" because the blank that fills it up is lower than any letter.
    const std::vector<OrderCase> cases = {
        {"numbers ascending, negatives first", 0,
         {{"K1", {Number{"1"}}}, {"K2", {Number{"-1"}}}, {"K3", {Number{"0"}}}, {"K4", {Number{"-2"}}},
          {"K5", {Number{"100"}}}, {"K6", {Number{"0.5"}}}, {"K7", {Number{"-100"}}},
          {"K8", {Number{"1.5"}}}, {"K9", {Number{"-0.25"}}}, {"KA", {Number{"0.01"}}}},
         {"K7", "K4", "K2", "K9", "K3", "KA", "K6", "K1", "K8", "K5"}},
        {"numbers descending", 1,
         {{"K1", {Number{"-2"}}}, {"K2", {Number{"3"}}}, {"K3", {Number{"0"}}}, {"K4", {Number{"-1"}}}},
         {"K2", "K3", "K4", "K1"}},
        {"text descending: B before A", 1,
         {{"K1", {Text{"Ann"}}}, {"K2", {Text{"Bob"}}}, {"K3", {Text{"Bea"}}}, {"K4", {Text{"A"}}}},
         {"K2", "K3", "K1", "K4"}},
        {"text ascending: a shorter value before its extensions", 0,
         {{"K1", {Text{"Ann"}}}, {"K2", {Text{"An"}}}, {"K3", {Text{"Bob"}}}, {"K4", {Text{"An b"}}}},
         {"K2", "K4", "K1", "K3"}},
        {"equal values keep the primary-key order", 0,
         {{"K3", {Text{"Same"}}}, {"K1", {Text{"Same"}}}, {"K2", {Text{"Same"}}}, {"K0", {Text{"Other"}}}},
         {"K0", "K1", "K2", "K3"}},
        {"double-byte text both ways", 2,
         {{"K1", {Wide{"AB"}, Wide{"X"}}}, {"K2", {Wide{"A"}, Wide{"Y"}}}, {"K3", {Wide{"A"}, Wide{"Z"}}},
          {"K4", {Wide{"B"}, Wide{"A"}}}},
         {"K3", "K2", "K1", "K4"}},
        {"name descending, then balance", 1,
         {{"K1", {Text{"Hull"}, Number{"67.8"}}}, {"K2", {Text{"Leeds"}, Number{"-5"}}},
          {"K3", {Text{"Hull"}, Number{"-67.8"}}}, {"K4", {Text{"Leeds"}, Number{"123.45"}}},
          {"K5", {Text{"Hull"}, Number{"67.8"}}}},
         {"K2", "K4", "K3", "K1", "K5"}},
    };
    const SessionEnd end = inSession([&] {
        for (const OrderCase& c : cases) {
            SCOPED_TRACE(c.what);
            // 60 bytes are enough for the longest key here, the two double-byte fields: 1 + 20 +
            // 20 + 2 = 43.
            ASSERT_EQ(srtopen(60), 0);
            for (const Record& r : c.records) {
                const std::vector<unsigned char> key = keyOf(1, c.descending, r);
                // Written in the order of the case and not sorted beforehand; the order comes from
                // the keyed file alone.
                ASSERT_EQ(srtwrite(key.data(), int(key.size())), 0);
            }
            EXPECT_EQ(readBack(1, 2), c.expected);
            // Closing removes the file, so the next case does not meet the keys of this one, which
            // have the same LS prefix.
            srtclose();
        }
        EXPECT_TRUE(errors().empty());
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(Sort, TextFollowsTheSessionsCollation) {
    // Lower-case a and b collate as their capitals: ties keep the primary-key order.
    CodeSetSource set = standardCodeSets()[1];
    // Maps two letters only, so any change of order between the two passes comes from 'a' and 'b'.
    set.collation = {{'a', 'A'}, {'b', 'B'}};
    // The changed code set must be in the file before the session starts, as the session selects
    // it by name.
    writeZanFile(zanpath, "CODESET", kCsKeyLength, codeSetRecords(set));
    const std::vector<Record> records = {
        {"K1", {Text{"b"}}}, {"K2", {Text{"A"}}}, {"K3", {Text{"a"}}}, {"K4", {Text{"C"}}}};
    const SessionEnd end = inSession([&] {
        for (const bool collated : {false, true}) {
            SCOPED_TRACE(collated ? "collated" : "binary");
            // Puts the code set back to its starting state, which has a binary collation; the
            // check below confirms it for the first pass.
            csInit();
            if (collated) csSetSession(set.name.c_str());
            ASSERT_EQ(csNonBinaryCollation(), collated);
            ASSERT_EQ(srtopen(20), 0);
            for (const Record& r : records) {
                const std::vector<unsigned char> key = keyOf(1, 0, r);
                ASSERT_EQ(srtwrite(key.data(), int(key.size())), 0);
            }
            // Binary order is A, C, a, b (K2, K4, K3, K1), as capitals have the lower codes.
            // Collated, "a" equals "A" and "b" equals "B": K2 and K3 tie and keep their key order,
            // then K1, and C (K4) moves to the end.
            EXPECT_EQ(readBack(1, 2), collated ? (std::vector<std::string>{"K2", "K3", "K1", "K4"})
                                               : (std::vector<std::string>{"K2", "K4", "K3", "K1"}));
            srtclose();
        }
        csInit();
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(Sort, TwoLsShareTheSortFileWithoutMixing) {
    const SessionEnd end = inSession([&] {
        ASSERT_EQ(srtopen(20), 0);
        const std::vector<std::pair<int, Record>> written = {
            {5, {"K1", {Text{"a"}}}}, {3, {"K2", {Text{"z"}}}}, {5, {"K3", {Text{"b"}}}},
            {3, {"K4", {Text{"c"}}}}, {4, {"K5", {Text{"a"}}}}, {6, {"K6", {Text{"a"}}}}};
        for (const auto& [ls, r] : written) {
            const std::vector<unsigned char> key = keyOf(ls, 0, r);
            ASSERT_EQ(srtwrite(key.data(), int(key.size())), 0);
        }
        // LS 4 also has a record, so a read that ran past the keys of LS 3 would show K5 here.
        EXPECT_EQ(readBack(3, 2), (std::vector<std::string>{"K4", "K2"}));
        // The end was met at the first key of another LS, with more records still behind it in the
        // file.
        EXPECT_TRUE(sortFile().end);
        // The position starts anew for each LS, so the end just met for LS 3 does not stop this
        // read.
        EXPECT_EQ(readBack(5, 2), (std::vector<std::string>{"K1", "K3"}));
        // No key has the prefix '7' and none lies behind it, so this is the case where the file
        // itself ends.
        EXPECT_EQ(readBack(7, 2), std::vector<std::string>{});
        // A removed key is gone; removing it again finds nothing.
        const std::vector<unsigned char> k1 = keyOf(5, 0, {"K1", {Text{"a"}}});
        // The key is built from the same values as when it was written; srtremove finds a record
        // by its whole key.
        EXPECT_EQ(srtremove(k1.data(), int(k1.size())), 0);
        EXPECT_EQ(srtremove(k1.data(), int(k1.size())), -1);
        EXPECT_EQ(readBack(5, 2), (std::vector<std::string>{"K3"}));
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(Sort, SegmentsBeyondTwoHundredAndFiftyBytesAreRefused) {
    const SessionEnd end = inSession([&] {
        ZMStrBuffer<250> wide;
        ZMStrBuffer<200> a;
        ZMStrBuffer<50> b;
        ZMStrBuffer<1> c;
        ZMStrAssignSz(wide.get(), "X");
        unsigned char out[300];
        const SortField one[] = {{SortValueKind::kText, wide.get()}};
        // One field may fill the limit by itself. The length comes from the declared capacity of
        // 250, although the value is a single character.
        EXPECT_EQ(srtkey(0, one, 1, out, sizeof out), 250);
        EXPECT_EQ(out[0], 'X');
        EXPECT_EQ(out[249], ' ');
        const SortField exact[] = {{SortValueKind::kText, a.get()}, {SortValueKind::kText, b.get()}};
        // The limit is on the sum: 200 + 50 is exactly 250.
        EXPECT_EQ(srtkey(0, exact, 2, out, sizeof out), 250);
        const SortField over[] = {{SortValueKind::kText, a.get()}, {SortValueKind::kText, b.get()},
                                  {SortValueKind::kText, c.get()}};
        // One byte more makes 251. `out` has room for 300, so it is the key limit that refuses and
        // not the room.
        EXPECT_EQ(srtkey(0, over, 3, out, sizeof out), -1);
        EXPECT_EQ(srtkey(0, exact, 2, out, 249), -1) << "the room given is a bound too";
        // A sort file's key is 1 to 250 bytes.
        EXPECT_EQ(srtopen(250), 0);
        srtclose();
        EXPECT_EQ(srtopen(251), -1);
        EXPECT_EQ(srtopen(0), -1);
        // A key longer than the file's is not written.
        ASSERT_EQ(srtopen(4), 0);
        const unsigned char key[] = "012345";
        // Refused as a whole and not cut to 4 bytes, since a shortened key would lose the end of
        // its primary key.
        EXPECT_EQ(srtwrite(key, 5), -1);
        EXPECT_EQ(srtwrite(key, 4), 0);
        // The refusals above answer with -1 alone; no error message goes with them.
        EXPECT_TRUE(errors().empty());
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(Sort, TheSortFileIsPrivateNamedAnewAndRemovedAtTheClose) {
    std::string first, second;
    const SessionEnd end = inSession([&] {
        ASSERT_EQ(srtopen(10), 0);
        // Copied into a string because the name is still needed after the close, to check that the
        // file is gone.
        first = sortFile().file.rfname;
        struct stat st;
        ASSERT_EQ(stat(first.c_str(), &st), 0) << first;
        // Only the owner may read or write the file, and below only the owner may enter its
        // directory.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string dir = first.substr(0, first.rfind('/'));
        // rfind with position 0 looks at the start only, so this asks whether the directory lies
        // below `tmp`; it must not be `tmp` itself.
        EXPECT_EQ(dir.rfind(tmp + "/", 0), 0u) << dir;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const unsigned char key[] = "1abc";
        ASSERT_EQ(srtwrite(key, 4), 0);
        srtclose();
        EXPECT_EQ(access(first.c_str(), F_OK), -1) << "removed at the close";
        EXPECT_FALSE(sortFile().open);
        srtclose();  // nothing open: nothing happens
        ASSERT_EQ(srtopen(10), 0);
        second = sortFile().file.rfname;
        // A second file of the same session gets a name of its own, even though the first name is
        // free again.
        EXPECT_NE(first, second);
        srtclose();
        EXPECT_EQ(filesBelow(tmp), std::vector<std::string>{}) << "nothing is left";
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(Sort, ASortFileThatCannotBeMadeIsErrorEleven) {
    // The temporary directory is a plain file: no private directory can be made below it.
    tmp = makeFile("not-a-directory", "x");
    const SessionEnd end = inSession([&] {
        EXPECT_EQ(srtopen(10), -1);
        // Exactly one message for the failed open; a second one, or one from another step, would
        // fail here too.
        EXPECT_EQ(errors(), std::vector<int>{11});
        // A failed open leaves the state closed, so the srtclose() at the end of inSession() has
        // nothing to do.
        EXPECT_FALSE(sortFile().open);
        EXPECT_FALSE(srtread(1)) << "no file: nothing to read";
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

}  // namespace
}  // namespace kalvo::test
