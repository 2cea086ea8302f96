// The genfile stream over real GENFILE records: chain layouts, values across records, positions,
// length patches, failures and the record buffer's place in the block.
#include "kernel/srck/loader/gfs_stream.h"

#include <gtest/gtest.h>

#include <atomic>

#include "kernel/base/neighbours.h"
#include "kernel/base/store.h"
#include "kernel/srck/loader/gfs_test_util.h"

namespace kalvo::test {
namespace {

// Multiplying by the odd number 131 gives 256 neighbouring positions 256 different bytes, and the
// term with i >> 8 shifts each further block, so the pattern does not simply repeat every 256
// bytes: position 0 gives 3, position 256 gives 10. A piece of a chain stored one byte off or in
// the wrong record therefore shows up in the comparison.
unsigned char patternByte(size_t i) {
    return static_cast<unsigned char>(i * 131 + (i >> 8) * 7 + 3);
}

// Cuts n bytes out of one endless pattern, starting at its position `from`. A chain can thus be
// written in one kind of piece and checked in another, as long as both sides use the same
// positions.
std::string pattern(size_t from, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(patternByte(from + i));
    return s;
}

// Builds the value whose big-endian form is exactly the pattern at `at`, so storing it must leave
// the same bytes as storing the pattern bytewise. Positions 0 and 1 hold 3 and 134, so width 2
// gives 0x0386. The width may be at most 4, or leading bytes are shifted out.
uint32_t bigEndian(size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | patternByte(at + size_t(i));
    return v;
}

// The three ways to fill a chain. kBytes and kValues fill each record to the last byte and may
// split a value between two records; kUnits goes through GfsPutBytes, which moves a whole block to
// the next record and leaves a gap.
enum class Mode { kBytes, kValues, kUnits };
constexpr int kUnit = 997;  // 15 units fill a record to 14,955 bytes
// One round is 9 bytes. 14,963 is 1,662 rounds plus 5 bytes, so the first record boundary falls
// after the 4-byte value and the first byte of the 2-byte one, and a chain that goes on has a
// value split there. The two entries of width 2 stand for the signed and the unsigned call.
constexpr int kValueWidths[] = {4, 2, 1, 2};

const char* modeName(Mode m) {
    return m == Mode::kBytes ? "bytes" : m == Mode::kValues ? "values" : "units";
}

// Writes `length` pattern bytes in the mode; answers the number of calls that failed.
int writeChain(Mode mode, size_t length) {
    int failures = 0;
    size_t at = 0;
    // `turn` counts calls, not bytes, and selects the value width. readChain counts the same way,
    // so both sides choose the same width at each position.
    for (int turn = 0; at < length; ++turn) {
        int rc = 0;
        size_t n = 1;
        if (mode == Mode::kBytes) {
            rc = GfsPutByte(patternByte(at));
        } else if (mode == Mode::kUnits) {
            n = std::min<size_t>(kUnit, length - at);
            const std::string unit = pattern(at, n);
            rc = GfsPutBytes(unit.data(), int(n));
        } else {
            n = size_t(kValueWidths[turn % 4]);
            // A tail too short for the width of this turn is put as a single byte, and the next
            // turn tries its own width. At length 30,000 the last 3 bytes go out as one byte and
            // then a 2-byte value. readChain must keep the same rule.
            if (at + n > length) n = 1;
            const uint32_t v = bigEndian(at, int(n));
            if (n == 4) {
                rc = GfsPutLong(int32_t(v));
            } else if (n == 2 && turn % 4 == 1) {
                // The cast makes a value with its top bit set negative, so the signed path is
                // tested with negative numbers too.
                rc = GfsPutShort(int(int16_t(v)));
            } else if (n == 2) {
                rc = GfsPutWord(int(v));
            } else {
                rc = GfsPutByte(int(v));
            }
        }
        // A failed call is counted, but the position moves on all the same. The loop therefore
        // ends even when the stream refuses a record.
        failures += rc < 0;
        at += n;
    }
    // The last record reaches the file only here. For a chain one record too long, the data of the
    // 101st record waits in the buffer until this call, so this is where the refusal shows.
    if (GfsClose() < 0) ++failures;
    return failures;
}

// Reads `length` bytes back in the mode and compares; then the chain must be at its end.
void readChain(Mode mode, size_t length) {
    // The ASSERT macros below leave only this function, not the calling test. They also need a
    // function without a return value.
    size_t at = 0;
    for (int turn = 0; at < length; ++turn) {
        if (mode == Mode::kBytes) {
            ASSERT_EQ(GfsGetByte(), patternByte(at)) << at;
            ++at;
        } else if (mode == Mode::kUnits) {
            const size_t n = std::min<size_t>(kUnit, length - at);
            std::string got(n, '\0');
            ASSERT_EQ(GfsGetBytes(got.data(), int(n)), int(n)) << at;
            ASSERT_EQ(got, pattern(at, n)) << at;
            at += n;
        } else {
            size_t n = size_t(kValueWidths[turn % 4]);
            // Same tail rule as in writeChain; a different width here would read across the values
            // as they were written and run past the end.
            if (at + n > length) n = 1;
            const uint32_t want = bigEndian(at, int(n));
            uint32_t got;
            if (n == 4) {
                got = uint32_t(GfsGetLong());
            } else if (n == 2 && turn % 4 == 1) {
                // Without the cast to 16 bits a negative result would be sign-extended, so 0x8386
                // would become 0xFFFF8386 and differ from the unsigned value wanted.
                got = uint16_t(GfsGetShort());
            } else if (n == 2) {
                got = GfsGetWord();
            } else {
                got = uint32_t(GfsGetByte());
            }
            ASSERT_EQ(got, want) << at;
            at += n;
        }
    }
    // The flag is checked before the extra read because that read sets it. Taking exactly the last
    // byte of a chain must not yet count as reaching its end.
    EXPECT_FALSE(errorFlag()) << "the chain held all the bytes";
    EXPECT_EQ(GfsGetByte(), 0xFF);
    EXPECT_TRUE(errorFlag()) << "reading past the end sets the error flag";
}

// The data sizes of the records a chain of `length` bytes gets in the mode.
std::vector<size_t> layoutOf(Mode mode, size_t length) {
    std::vector<size_t> records;
    // Bytes and values fill each record, so only the last one can be short: 30,000 bytes give
    // 14,963, 14,963 and 74. An exact multiple such as 29,926 gives two full records and no empty
    // third one, and length 0 gives none.
    if (mode != Mode::kUnits) {
        for (size_t left = length; left > 0; left -= std::min<size_t>(left, kGfsDataMax))
            records.push_back(std::min<size_t>(left, kGfsDataMax));
        return records;
    }
    size_t current = 0;
    for (size_t at = 0; at < length; at += kUnit) {
        const size_t n = std::min<size_t>(kUnit, length - at);
        // A unit that fits exactly stays in the record, hence the strict comparison. With 14,963
        // bytes the last 8 fill the gap behind 15 units and one record is enough; with 14,964 the
        // last 9 do not fit, and the records hold 14,955 and 9 bytes.
        if (current + n > size_t(kGfsDataMax)) {
            records.push_back(current);
            current = 0;
        }
        current += n;
    }
    // Adds the record still being filled. The condition keeps a chain of length 0 without a
    // record, as GfsClose does.
    if (current) records.push_back(current);
    return records;
}

class GfsStreamTest : public GfsTest {};

TEST_F(GfsStreamTest, ChainsOfEveryLengthAreStoredAsRecordsOfTheLayoutAndReadBack) {
    // The lengths lie on and around the limits: empty, one record less one byte, exactly full and
    // one byte more, two full records, a short third one, then 100 full records and one byte
    // beyond them.
    const size_t lengths[] = {0, 1, 14962, 14963, 14964, 29926, 30000, 1496300, 1496301};
    int refusedChains = 0;
    const SessionEnd end = inSession([&] {
        int index = 0;
        for (size_t length : lengths) {
            for (Mode mode : {Mode::kBytes, Mode::kValues, Mode::kUnits}) {
                SCOPED_TRACE(std::to_string(length) + " " + modeName(mode));
                // Each combination of length and mode gets its own owner name, so the records
                // counted below cannot come from an earlier chain in the same file.
                const std::string owner = "LEN" + std::to_string(index++);
                GfsSetOwner(owner.c_str());
                ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
                const int failures = writeChain(mode, length);
                const std::vector<size_t> layout = layoutOf(mode, length);
                // The record count decides, not the length. 1,496,300 bytes fit as bytes or
                // values, but in units 100 records take only 1,495,500 bytes and the remaining 800
                // need a 101st.
                const bool fits = layout.size() <= size_t(kGfsMaxRecords);
                EXPECT_EQ(failures > 0, !fits);
                refusedChains += !fits;
                const std::vector<std::string> stored =
                    storedRecords(sessionGenfile(), gfsKey(owner, 'D', ' ', 0).substr(0, 34));
                // A refused chain keeps its first 100 records in the file; only what lies behind
                // them is missing.
                ASSERT_EQ(stored.size(), std::min<size_t>(layout.size(), kGfsMaxRecords));
                size_t at = 0;
                for (size_t i = 0; i < stored.size(); ++i) {
                    const std::string& r = stored[i];
                    EXPECT_EQ(r.substr(0, 36), gfsKey(owner, 'D', ' ', int(i)));
                    EXPECT_EQ(r.size(), 37 + layout[i]) << "record " << i;
                    // The comparison uses the planned layout, not the stored count. In a refused
                    // chain record "99" was written when more data arrived, so it carries 1
                    // although no record follows it.
                    EXPECT_EQ(int(r[36]), i + 1 < layout.size() ? 1 : 0) << "record " << i;
                    EXPECT_EQ(r.substr(37), pattern(at, layout[i])) << "record " << i;
                    at += layout[i];
                }
                // A chain of length 0 has no record "00" to open, and a refused chain does not
                // hold all its bytes, so neither is read back.
                if (fits && length > 0) {
                    ASSERT_EQ(GfsOpen('D', ' ', 'r'), 0);
                    readChain(mode, length);
                    GfsClose();
                }
                // readChain ends by reading past the end, which leaves the session's error flag
                // set. The next round expects to find it clear.
                setErrorFlag(false);
            }
        }
    });
    EXPECT_EQ(refusedChains, 4) << "1,496,301 bytes in every mode, and 1,496,300 in units";
    EXPECT_EQ(countMatchingLines(end.trace, "ERRSysError: 98 GENFILE$"), 4)
        << "each refused chain reports its failed write once";
}

TEST_F(GfsStreamTest, OneByteMoreThanARecordStartsRecordOneAndTellCountsFullRecords) {
    inSession([] {
        ASSERT_EQ(GfsOpen('A', ' ', 'w'), 0);
        for (size_t i = 0; i < 15000; ++i) GfsPutByte(patternByte(i));
        // Record "01" holds 15,000 - 14,963 = 37 data bytes, so the position is 1 x 14,963 + 37.
        EXPECT_EQ(GfsTell(), 15000);
        EXPECT_EQ(threadContext().gfs.sequence, 1);
        // The two 37s differ in meaning: one is the length of the record header, the other the
        // number of data bytes behind it. The cursor counts from the start of the record, not from
        // its data.
        EXPECT_EQ(threadContext().gfs.cursor, 37 + 37);
        ASSERT_EQ(GfsClose(), 0);
        const auto stored =
            storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", 'A', ' ', 0).substr(0, 34));
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].size(), 15000u);
        EXPECT_EQ(stored[0][36], 1);
        EXPECT_EQ(stored[1].size(), 37u + 37u);
        EXPECT_EQ(stored[1][36], 0);
    });
}

TEST_F(GfsStreamTest, ValuesSpanRecordsAndReadsPastTheEndGiveFFBytes) {
    inSession([] {
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        // Leaves exactly two data bytes free in record "00", so the 4-byte value that follows is
        // split in the middle.
        const std::string fill = pattern(0, 14961);
        ASSERT_EQ(GfsPutBlock(fill.data(), int(fill.size())), 0);
        ASSERT_EQ(GfsPutLong(int32_t(0x81020304)), 0);  // two bytes in "00", two in "01"
        ASSERT_EQ(GfsPutShort(-2), 0);
        ASSERT_EQ(GfsClose(), 0);
        const auto stored =
            storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", 'D', ' ', 0).substr(0, 34));
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].substr(15000 - 2), std::string("\x81\x02", 2));
        // The rest of the 4-byte value and then -2, which is FF FE as 16 bits. The chain holds
        // 14,961 + 4 + 2 = 14,967 bytes, the total the reads below rely on.
        EXPECT_EQ(stored[1].substr(37), std::string("\x03\x04\xff\xfe", 4));

        ASSERT_EQ(GfsOpen('D', ' ', 'r'), 0);
        EXPECT_EQ(GfsSkip(14961), 14961);
        EXPECT_EQ(GfsGetLong(), int32_t(0x81020304));
        EXPECT_EQ(GfsGetShort(), -2);
        EXPECT_FALSE(errorFlag());
        // Each missing byte is read as 0xFF, and four of them make -1. The value alone cannot be
        // told from a stored -1; only the error flag shows the difference.
        EXPECT_EQ(GfsGetLong(), -1) << "four missing bytes";
        EXPECT_TRUE(errorFlag());

        setErrorFlag(false);
        ASSERT_EQ(GfsOpen('D', ' ', 'r'), 0);
        // Stops before the last byte, the FE of the stored -2. The word read next joins it with
        // one 0xFF for the missing byte.
        EXPECT_EQ(GfsSkip(14966), 14966);
        EXPECT_EQ(GfsGetWord(), 0xFEFF) << "one byte left, one missing";
        setErrorFlag(false);
        ASSERT_EQ(GfsOpen('D', ' ', 'r'), 0);
        std::string all(15000, '\0');
        EXPECT_EQ(GfsGetBytes(all.data(), 15000), 14967) << "the bytes the chain holds";
        EXPECT_TRUE(errorFlag());
    });
}

TEST_F(GfsStreamTest, AStringStoreWrittenAcrossARecordEndReadsBackWhole) {
    inSession([] {
        StrStore* store = strStoreNew(4, 4, 64, 64, nullptr, nullptr);
        ASSERT_NE(store, nullptr);
        const std::vector<std::string> texts = {"CUSTOMER", "ORDER LINES", std::string(300, 'x')};
        for (const auto& t : texts) strStoreAdd(store, t.c_str(), int(t.size()));
        ASSERT_EQ(GfsOpen('Y', ' ', 'w'), 0);
        // Leaves 63 data bytes in record "00". The text of 300 characters alone is longer, so the
        // stored list has to continue in record "01".
        const std::string fill = pattern(0, 14900);
        GfsPutBlock(fill.data(), int(fill.size()));
        EXPECT_GT(strStoreWrite(store), 4);
        ASSERT_EQ(GfsClose(), 0);
        strStoreFree(store);
        EXPECT_EQ(
            storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", 'Y', ' ', 0).substr(0, 34)).size(),
            2u);

        ASSERT_EQ(GfsOpen('Y', ' ', 'r'), 0);
        GfsSkip(14900);
        unsigned char* list = strListRead();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(strListCount(list), int(texts.size()));
        // strListGet counts entries from 1, the vector from 0.
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(strListGet(list, int(i) + 1), texts[i]);
        baseFree(list);
        EXPECT_FALSE(errorFlag());
    });
}

TEST_F(GfsStreamTest, OpenModes) {
    const SessionEnd end = inSession([] {
        GlobalStructure& gs = *threadContext().pGS;
        ASSERT_EQ(GfsOpen('A', ' ', 'w'), 0);
        EXPECT_EQ(GfsClose(), 0);
        EXPECT_TRUE(storedRecords(sessionGenfile(), "CUSTMAINT").empty())
            << "nothing written, no record";
        EXPECT_FALSE(errorFlag());

        EXPECT_EQ(GfsOpen('A', ' ', 'x'), -1);
        EXPECT_TRUE(errorFlag());
        // Tells the two kinds of failed open apart. Both set the error flag, but genfileReadFailed
        // stands for a record that could not be read and makes the loaders regenerate the
        // function.
        EXPECT_EQ(gs.genfileReadFailed, 0) << "an invalid mode reads nothing";

        setErrorFlag(false);
        EXPECT_EQ(GfsOpen('A', ' ', 'r'), -1);
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(gs.genfileReadFailed, 1);
        EXPECT_EQ(GfsGetByte(), 0xFF) << "an emptied record";
    });
    // No restart took place: failed opens are answered with a return value and flags, and the
    // session runs on.
    EXPECT_FALSE(end.restart.has_value());
}

TEST_F(GfsStreamTest, SeekModesAndTheirLimits) {
    inSession([] {
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        const std::string data = pattern(0, 3 * kGfsDataMax);
        GfsPutBlock(data.data(), int(data.size()));
        ASSERT_EQ(GfsClose(), 0);
        // A reference to the live state, so the sequence and cursor checked below are those after
        // the latest call.
        const GfsStream& s = threadContext().gfs;

        ASSERT_EQ(GfsOpen('D', ' ', 'r'), 0);
        GfsSkip(20);
        EXPECT_EQ(GfsSeek(-1, 0), -1);
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(GfsTell(), 20) << "the cursor stays";
        setErrorFlag(false);
        // 20 - 30 gives the target -10. The relative mode is checked on its result, not on the
        // sign of the distance.
        EXPECT_EQ(GfsSeek(-30, 1), -1);
        EXPECT_EQ(GfsTell(), 20);
        setErrorFlag(false);
        EXPECT_EQ(GfsSeek(5, 7), 0) << "another mode does nothing";
        EXPECT_EQ(GfsTell(), 20);

        // From record "02", mode 3 to 14,963 is the end of "00"; mode 0 the start of "01".
        ASSERT_EQ(GfsSeek(2 * kGfsDataMax + 5, 0), 0);
        EXPECT_EQ(s.sequence, 2);
        EXPECT_EQ(GfsGetByte(), patternByte(2 * kGfsDataMax + 5));
        // 14,963 is a multiple of the record's data size and lies outside record "02", so mode 3
        // reads "00" and puts the cursor behind its last byte, at 37 + 14,963 = 15,000. GfsTell
        // answers the same number as for the start of "01".
        ASSERT_EQ(GfsSeek(kGfsDataMax, 3), 0);
        EXPECT_EQ(s.sequence, 0);
        EXPECT_EQ(s.cursor, kGfsRecordMax);
        EXPECT_EQ(GfsTell(), kGfsDataMax);
        EXPECT_EQ(GfsGetByte(), patternByte(kGfsDataMax)) << "reading goes on in \"01\"";
        ASSERT_EQ(GfsSeek(kGfsDataMax, 0), 0);
        EXPECT_EQ(s.sequence, 1);
        EXPECT_EQ(s.cursor, 37);
        // Mode 3 inside the current record is its start.
        ASSERT_EQ(GfsSeek(kGfsDataMax, 3), 0);
        EXPECT_EQ(s.sequence, 1);
        EXPECT_EQ(s.cursor, 37);
        // A relative move can leave the record: from 14,963 it goes to 14,953, which is offset
        // 14,953 of record "00".
        ASSERT_EQ(GfsSeek(-10, 1), 0);
        EXPECT_EQ(GfsGetByte(), patternByte(kGfsDataMax - 10));
        EXPECT_FALSE(errorFlag());
        // Past the chain: the target record cannot be read.
        EXPECT_EQ(GfsSeek(5 * kGfsDataMax, 0), -1);
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(threadContext().pGS->genfileReadFailed, 1);
    });
}

TEST_F(GfsStreamTest, LengthPatchesCountTheStoredBytes) {
    inSession([] {
        // A field across "00" and "01": both records change, writing goes on where it stopped.
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        // Puts the length field at position 14,961, with two of its bytes in "00" and two in "01".
        const std::string fill = pattern(0, kGfsDataMax - 2);
        GfsPutBlock(fill.data(), int(fill.size()));
        const int32_t field = GfsTell();
        GfsPutLong(0);
        const std::string body = pattern(1000, 20000);
        GfsPutBlock(body.data(), int(body.size()));
        const int32_t here = GfsTell();
        ASSERT_EQ(GfsPatchLength(field), 0);
        // Patching has to read and write earlier records through the one buffer, so the position
        // is checked and one more byte is put to show that writing continues behind the body.
        EXPECT_EQ(GfsTell(), here);
        GfsPutByte(0x5A);
        ASSERT_EQ(GfsClose(), 0);
        auto stored =
            storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", 'D', ' ', 0).substr(0, 34));
        ASSERT_EQ(stored.size(), 3u);
        // 20,000 is 0x00004E20. The upper half in "00" stays zero, and the lower half appears at
        // the start of "01".
        EXPECT_EQ(stored[0].substr(15000 - 2), std::string("\x00\x00", 2));
        EXPECT_EQ(stored[1].substr(37, 2), std::string("\x4e\x20", 2)) << "20,000 bytes follow";
        EXPECT_EQ(stored[2].back(), '\x5a');
        // The three records hold 14,961 + 4 + 20,000 + 1 bytes in all, which leaves 5,040 for the
        // last one.
        EXPECT_EQ(stored[2].size(), size_t(37 + 20002 + 1 - kGfsDataMax));

        // Two 10,000-byte units make two short records; the count is of the bytes between.
        ASSERT_EQ(GfsOpen('H', 'F', 'w'), 0);
        GfsPutLong(0);
        const std::string unit = pattern(7, 10000);
        GfsPutBytes(unit.data(), 10000);
        // Behind the field and the first unit 10,004 bytes are in use, so the second unit goes
        // whole into "01". GfsTell then answers 14,963 + 10,000 = 24,963, and subtracting
        // positions would count the gap as data.
        GfsPutBytes(unit.data(), 10000);
        ASSERT_EQ(GfsPatchLength(0), 0);
        ASSERT_EQ(GfsClose(), 0);
        stored = storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", 'H', 'F', 0).substr(0, 34));
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].size(), 37u + 10004u);
        EXPECT_EQ(stored[0].substr(37, 4), std::string("\x00\x00\x4e\x20", 4))
            << "20,000, not 24,959";
        EXPECT_EQ(stored[1].size(), 37u + 10000u);

        // A field put as a unit that no longer fitted behind a short record lies at the start of
        // the next one, and the patch leaves the short record as it was.
        ASSERT_EQ(GfsOpen('L', ' ', 'w'), 0);
        const std::string lead = pattern(7, 14960);
        GfsPutBytes(lead.data(), 14960);
        // The position is taken before the field is put, as a writer would do it: 14,960, with 3
        // bytes free. The 4-byte field then moves to "01", at position 14,963, so GfsPatchLength
        // has to look for it there.
        const int32_t late = GfsTell();
        const std::string four(4, '\0');
        GfsPutBytes(four.data(), 4);
        GfsPutBytes(unit.data(), 6000);
        ASSERT_EQ(GfsPatchLength(late), 0);
        ASSERT_EQ(GfsClose(), 0);
        stored = storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", 'L', ' ', 0).substr(0, 34));
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].substr(37), lead);
        EXPECT_EQ(stored[1].size(), 37u + 6004u);
        EXPECT_EQ(stored[1].substr(37, 4), std::string("\x00\x00\x17\x70", 4)) << "6,000";

        // Positions that are not behind a field are refused.
        setErrorFlag(false);
        EXPECT_EQ(GfsPatchLength(-1), -1);
        EXPECT_TRUE(errorFlag());
        setErrorFlag(false);
        ASSERT_EQ(GfsOpen('O', ' ', 'w'), 0);
        GfsPutShort(1);
        // The current position is 2, less than 4 bytes behind position 0.
        EXPECT_EQ(GfsPatchLength(0), -1) << "no room for a 4-byte field";
        EXPECT_TRUE(errorFlag());
    });
}

TEST_F(GfsStreamTest, TheHundredAndFirstRecordIsRefusedAndRecordZeroStays) {
    const SessionEnd end = inSession([] {
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        const std::string all = pattern(0, size_t(kGfsMaxRecords) * kGfsDataMax);
        ASSERT_EQ(GfsPutBlock(all.data(), int(all.size())), 0);
        // The chain is exactly full, and record "99" is still in the buffer. One more byte forces
        // it out with continuation byte 1; the refusal comes only when the record of the 101st
        // sequence has to be written.
        EXPECT_EQ(GfsPutByte(1), 0) << "record \"99\" is written, the byte waits in the buffer";
        EXPECT_EQ(GfsClose(), -1);
        // 38 is the header of 37 bytes plus the one waiting byte.
        EXPECT_EQ(threadContext().gfs.end, 38) << "the record stays in the buffer";
        const auto stored =
            storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", 'D', ' ', 0).substr(0, 34));
        ASSERT_EQ(stored.size(), 100u);
        EXPECT_EQ(stored[0].substr(37), all.substr(0, kGfsDataMax)) << "\"00\" is not overwritten";
        EXPECT_EQ(stored[99][36], 1);
    });
    EXPECT_EQ(countMatchingLines(end.trace, "ERRSysError: 98 GENFILE$"), 1);
}

// The fault seam: the n-th call of a kind fails.
std::atomic<int> gFailWriteAt{0}, gFailReadAt{0}, gWrites{0}, gReads{0};
// Stands in for the file layer's write. The counter is raised before the comparison, so the first
// call is number 1 and a limit of 0 lets every call through. The call chosen to fail does not
// reach the file.
int failingWrite(rcb* r, const void* record, int length, void* key, int mode) {
    if (++gWrites == gFailWriteAt) return -1;
    return sysfwrt(r, record, length, key, mode);
}
int failingRead(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    if (++gReads == gFailReadAt) return -1;
    return sysfrd(r, buffer, capacity, key, mode, lock, options);
}
// A read that hands back a record of another key.
int otherKeyRead(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    const int n = sysfrd(r, buffer, capacity, key, mode, lock, options);
    // Flips the last digit of the sequence, so "00" comes back as "01". The size check leaves
    // failed reads and results without a whole key as they are.
    if (n >= 36) static_cast<char*>(buffer)[35] ^= 1;
    return n;
}

TEST_F(GfsStreamTest, RefusedWritesAndFailedReads) {
    const SessionEnd end = inSession([] {
        gWrites = gReads = 0;
        // Write 1 is record "00", which goes out while the block is being put; write 2 is record
        // "01", forced out by the byte that follows.
        gFailWriteAt = 2;
        GfsFileAccess access;
        access.write = failingWrite;
        access.read = failingRead;
        gfsSetFileAccess(access);
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        const std::string data = pattern(0, 2 * kGfsDataMax);
        EXPECT_EQ(GfsPutBlock(data.data(), int(data.size())), 0);
        EXPECT_EQ(GfsPutByte(9), -1) << "the write of \"01\" is refused";
        EXPECT_EQ(fileLayer().iost, -1);
        // A refused write must not move to the next sequence, or record "01" would be missing from
        // the chain when the caller tries again.
        EXPECT_EQ(threadContext().gfs.sequence, 1);
        EXPECT_EQ(threadContext().gfs.end, kGfsRecordMax)
            << "the record stays, the byte is not stored";
        EXPECT_EQ(GfsPutByte(9), 0) << "the next write goes through";
        EXPECT_EQ(GfsClose(), 0);
        EXPECT_EQ(fileLayer().iost, 0);

        // Counting starts again at the open: read 1 is record "00", read 2 is record "01".
        gReads = 0;
        gFailReadAt = 2;
        setErrorFlag(false);
        ASSERT_EQ(GfsOpen('D', ' ', 'r'), 0);
        // Only the bytes of record "00" are counted, although the skip asked for three records'
        // worth.
        EXPECT_EQ(GfsSkip(3 * kGfsDataMax), kGfsDataMax) << "the read of \"01\" fails";
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(threadContext().pGS->genfileReadFailed, 1);

        threadContext().pGS->genfileReadFailed = 0;
        setErrorFlag(false);
        access.read = otherKeyRead;
        gfsSetFileAccess(access);
        EXPECT_EQ(GfsOpen('D', ' ', 'r'), -1) << "a record of another key";
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(threadContext().pGS->genfileReadFailed, 1);
        // The file access belongs to the thread, not to the stream, so it is put back before the
        // session goes on; otherwise its later reads would still get altered keys.
        gfsSetFileAccess(GfsFileAccess{});
    });
    EXPECT_EQ(countMatchingLines(end.trace, "ERRSysError: 98 GENFILE$"), 1);
}

TEST_F(GfsStreamTest, DamagedRecordsAreFailedReads) {
    const std::string owner = "BROKEN";
    writeGenfiles({
        gfsKey(owner, 'A', ' ', 0),                                           // 36 bytes
        gfsRecord(owner, 'D', ' ', 0, 2, "abc"),                              // continuation 2
        gfsRecord(owner, 'H', 'X', 0, 0, std::string(kGfsDataMax + 1, 'h')),  // 15,001 bytes
        gfsRecord(owner, 'L', ' ', 0, 1, "lead"),                             // then a bad "01"
        gfsRecord(owner, 'L', ' ', 1, 0, std::string(15500, 'l')),
        gfsRecord(owner, 'Y', ' ', 0, 0, ""),  // 37 bytes: fine
    });
    const SessionEnd end = inSession(
        [&] {
            GlobalStructure& gs = *threadContext().pGS;
            // `open` is the result expected from GfsOpen. 'L' opens normally because only its
            // second record is damaged, and 'Y' because a record of 37 bytes with no data is
            // valid.
            struct Case {
                char type, subtype;
                int open;
                int firstByte;
            } const cases[] = {{'A', ' ', -1, 0xFF},
                               {'D', ' ', -1, 0xFF},
                               {'H', 'X', -1, 0xFF},
                               {'L', ' ', 0, 'l'},
                               {'Y', ' ', 0, 0xFF}};
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(1, c.type));
                setErrorFlag(false);
                gs.genfileReadFailed = 0;
                EXPECT_EQ(GfsOpen(c.type, c.subtype, 'r'), c.open);
                EXPECT_EQ(gs.genfileReadFailed, int(c.open < 0));
                if (c.type == 'L') {
                    // Uses up the four bytes of "lead", so the next GfsGetByte must fetch the
                    // damaged record "01".
                    EXPECT_EQ(GfsSkip(4), 4);
                    EXPECT_FALSE(errorFlag());
                }
                EXPECT_EQ(GfsGetByte(), c.type == 'L' ? 0xFF : c.firstByte);
                // Holds for all five chains, by two routes: the damaged ones through a failed
                // read, 'Y' through the end of its chain. Only genfileReadFailed, checked next,
                // separates them.
                EXPECT_TRUE(errorFlag());
                EXPECT_EQ(gs.genfileReadFailed, int(c.type != 'Y')) << "'Y' is only at its end";
                // 37 is the bare header: the record in the buffer was emptied, so later reads find
                // no data in it.
                EXPECT_EQ(threadContext().gfs.end, 37) << "no data of a damaged record is used";
            }
        },
        "BROKEN", "kalvo.virtualMachine.trace.level.gen=1\n");
    EXPECT_EQ(countMatchingLines(end.trace, "GfsReadRaw: record 'BROKEN .* is damaged"), 4)
        << "'A', 'D', 'H' and \"01\" of 'L'";
}

TEST_F(GfsStreamTest, TheBufferIsTakenFromTheBlockTopOncePerSession) {
    const SessionEnd end = inSession([] {
        GlobalStructure& gs = *threadContext().pGS;
        const GfsStream& s = threadContext().gfs;
        char* full = gs.mem.block + gs.mem.sizes.memsize;
        ASSERT_EQ(gs.gfsBufferTaken, 1);
        EXPECT_EQ(reinterpret_cast<char*>(s.buffer), gs.mem.top);
        // The size is rounded up to a multiple of 8 to keep the top aligned; 15,002 bytes, for
        // example, would take 15,008.
        EXPECT_EQ(gs.mem.top, full - ((kGfsBufferBytes + 7) & ~7));
        // The stack pointer and the block end move down together with the top, so stack
        // allocations made later cannot reach into the buffer.
        EXPECT_EQ(gs.fnl.sp, gs.mem.top);
        EXPECT_EQ(gs.fnl.blkend, gs.mem.top);
        // The area below the top keeps its full size, so taking the buffer has moved it down and
        // not cut it short.
        EXPECT_EQ(gs.mem.top - gs.mem.genArea, gs.mem.sizes.genSize);
        unsigned char* buffer = s.buffer;
        ASSERT_EQ(GfsInitTask(), 0);
        EXPECT_EQ(s.buffer, buffer) << "taken once";
        EXPECT_EQ(s.file, gs.mem.genfilen);
        // A restart lays the block out again and keeps the buffer out of the stack.
        prepareSessionData(1, nullptr, nullptr, false);
        EXPECT_EQ(gs.fnl.sp, reinterpret_cast<char*>(buffer));
        // GfsInit takes the owner from cfunp, so the name has to be there before the call.
        ZMStrAssignSz(gs.fnl.cfunp, "CUSTMAINT");
        ASSERT_EQ(GfsInit(), 0);
        EXPECT_EQ(s.buffer, buffer);
        EXPECT_EQ(s.file, gs.mem.genfile);
        // The first two bytes of the buffer are the record length, so the owner starts at offset
        // 2. The three blanks behind the name show the padding.
        EXPECT_EQ(memcmp(s.buffer + 2, "CUSTMAINT   ", 12), 0);

        // A stream written to GENFILEN is a task's.
        ASSERT_EQ(GfsInitTask(), 0);
        // Must follow GfsInitTask, which itself fills in the owner bytes and would replace a name
        // set earlier.
        GfsSetOwner("NIGHTLY");
        ASSERT_EQ(GfsOpen('T', ' ', 'w'), 0);
        GfsPutLong(7);
        ASSERT_EQ(GfsClose(), 0);
        EXPECT_EQ(storedRecords(gs.mem.genfilen, "NIGHTLY").size(), 1u);
        EXPECT_TRUE(storedRecords(gs.mem.genfile, "NIGHTLY").empty());
    });
    EXPECT_FALSE(end.restart.has_value());
}

TEST_F(GfsStreamTest, WithTheStackInUseTheBufferComesFromTheHeap) {
    runSession("", [] {
        prepareSessionData(0, nullptr, nullptr, true);
        GlobalStructure& gs = *threadContext().pGS;
        char* saved = nullptr;
        // Keeps 64 bytes of the function stack in use during GfsInit. The top of the block then
        // has to stay where it is, which topTaken confirms.
        ASSERT_NE(fnStackAlloc(64, &saved, 1, 902), nullptr);
        ASSERT_EQ(GfsInit(), 0);
        EXPECT_TRUE(threadContext().gfs.heapBuffer);
        EXPECT_EQ(gs.mem.topTaken, 0);
        ASSERT_EQ(GfsOpen('A', ' ', 'w'), 0);
        GfsPutLong(1);
        EXPECT_EQ(GfsClose(), 0);
        // Gives the 64 bytes back by resetting the stack pointer to the value saved by the
        // allocation.
        setsp(saved);
    });
}

TEST_F(GfsStreamTest, WithoutRoomInTheBlockInitRaisesItsError) {
    for (const bool task : {false, true}) {
        SCOPED_TRACE(task ? "task" : "function");
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            ::fnl& f = threadContext().pGS->fnl;
            // Leaves 14,000 bytes between the two stack ends, too few for a buffer that has to
            // hold a record of 15,000.
            f.nextap = f.sp - 14000;
            task ? GfsInitTask() : GfsInit();
        });
        // The failed allocation leaves through the restart point instead of returning to the
        // caller, so the result of the init call is not looked at.
        EXPECT_EQ(end.restart, 1);
        EXPECT_EQ(countMatchingLines(end.trace, task ? "ERRSysError: 903 " : "ERRSysError: 901 "),
                  1);
    }
    // Without a prepared session there is no stream.
    runSession("", [] {
        // prepareSessionData is not called in this session. After the failed GfsInit, the open,
        // read and write calls must answer with their failure values although there is no record
        // buffer.
        setErrorFlag(false);
        EXPECT_EQ(GfsInit(), -1);
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(GfsOpen('A', ' ', 'r'), -1);
        EXPECT_EQ(GfsGetByte(), 0xFF);
        EXPECT_EQ(GfsPutByte(1), -1);
    });
}

TEST_F(GfsStreamTest, NoChainSetsTheErrorFlagAndClearsTheRequest) {
    inSession([] {
        // Set beforehand so that the clearing can be seen.
        threadContext().pGS->separateSpecRequest = 1;
        GfsNoChain('S', nullptr);
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(threadContext().pGS->separateSpecRequest, 0);
    });
}

TEST_F(GfsStreamTest, ClearDeletesTheRecordOfTheFullKey) {
    writeGenfiles({gfsRecord("CUSTMAINT", 'D', ' ', 0, 1, "d0"),
                   gfsRecord("CUSTMAINT", 'D', ' ', 1, 0, "d1"),
                   gfsRecord("CUSTMAINT", 'T', ' ', 0, 0, "t0")});
    inSession([] {
        // Opening for writing puts the key "D 00" into the buffer without storing a record, which
        // is all GfsClear needs to find its target.
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        // The key includes the two sequence digits, so only record "00" of the chain is deleted.
        // Record "01" stays, and removing a whole chain takes one call for each sequence.
        EXPECT_GE(GfsClear(), 0);
        const auto left = storedRecords(sessionGenfile(), "CUSTMAINT");
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].substr(32, 4), "D 01");
        EXPECT_EQ(left[1].substr(32, 4), "T 00");
    });
}

}  // namespace
}  // namespace kalvo::test
