// The genfile stream against a flat byte vector: random puts with patched length fields, read
// back with random gets, then compressed and read back again.
#include <gtest/gtest.h>

#include <random>

#include "kernel/srck/loader/gfs_test_util.h"

namespace kalvo::test {
namespace {

// A unit of at most 8,000 bytes closes a record only when it no longer fits, so each closed record
// holds at least 6,964 bytes. Even with a last put of 40,000 over the limit, a chain stays at
// about 35 records.
constexpr size_t kLimit = 200000;  // short records included, well inside 100 records

// Takes the low `width` bytes, highest first: 0x0102 with width 2 appends 01 02, as the stream's
// puts do.
void appendBigEndian(std::vector<uint8_t>& model, uint32_t v, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) model.push_back(uint8_t(v >> shift));
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// Writes one chain of random puts and mirrors it in the model.
void writeRandomChain(std::mt19937& rng, std::vector<uint8_t>& model) {
    // The two places of one length field: `position` is what GfsTell gave, `flat` the index in the
    // model. They drift apart as soon as a record is left short, because GfsTell counts each
    // earlier record as full.
    struct Field {
        int32_t position;
        size_t flat;
    };
    // Fields still to be patched, used as a stack: the last one opened is patched first, so their
    // ranges nest.
    std::vector<Field> open;
    auto patch = [&] {
        const Field f = open.back();
        open.pop_back();
        ASSERT_EQ(GfsPatchLength(f.position), 0);
        // The expected length is the number of bytes written behind the 4-byte field so far,
        // without the gaps that short records leave in stream positions.
        const uint32_t count = uint32_t(model.size() - f.flat - 4);
        for (int i = 0; i < 4; ++i) model[f.flat + size_t(i)] = uint8_t(count >> (24 - 8 * i));
    };
    while (model.size() < kLimit) {
        const uint32_t v = uint32_t(rng());
        switch (rng() % 9) {
            case 0:
                ASSERT_EQ(GfsPutByte(int(v & 0xFF)), 0);
                model.push_back(uint8_t(v));
                break;
            case 1:
                ASSERT_EQ(GfsPutShort(int(int16_t(v))), 0);
                appendBigEndian(model, v & 0xFFFF, 2);
                break;
            case 2:
                ASSERT_EQ(GfsPutWord(int(v & 0xFFFF)), 0);
                appendBigEndian(model, v & 0xFFFF, 2);
                break;
            case 3:
                ASSERT_EQ(GfsPutLong(int32_t(v)), 0);
                appendBigEndian(model, v, 4);
                break;
            case 4:
            case 5: {
                // 1 to 8,000 bytes: such a unit is never split, so it can leave the record before
                // it short.
                const auto unit = randomBytes(rng, 1 + v % 8000);
                ASSERT_EQ(GfsPutBytes(unit.data(), int(unit.size())), 0);
                model.insert(model.end(), unit.begin(), unit.end());
                break;
            }
            case 6: {
                // 1 to 40,000 bytes: a block fills the room left and is split, so it can cross
                // several records.
                const auto block = randomBytes(rng, 1 + v % 40000);
                ASSERT_EQ(GfsPutBlock(block.data(), int(block.size())), 0);
                model.insert(model.end(), block.begin(), block.end());
                break;
            }
            case 7:
                // The position is taken before the placeholder is put, since GfsPatchLength wants
                // the field's first byte. At a full record it already names the start of the next
                // one, where the field will land.
                open.push_back({GfsTell(), model.size()});
                ASSERT_EQ(GfsPutLong(0), 0);
                appendBigEndian(model, 0, 4);
                break;
            default:
                // With no field open this turn writes nothing.
                if (!open.empty()) patch();
                break;
        }
        ASSERT_FALSE(errorFlag());
    }
    while (!open.empty()) patch();
    // The fields are patched before the close, which writes the last record and moves on.
    ASSERT_EQ(GfsClose(), 0);
}

uint32_t modelValue(const std::vector<uint8_t>& model, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | model[at + size_t(i)];
    return v;
}

// Reads the open chain with random gets and compares it with the model.
void readRandomly(std::mt19937& rng, const std::vector<uint8_t>& model) {
    size_t at = 0;
    while (at < model.size()) {
        // Wider gets are chosen only while enough bytes are left; otherwise the turn falls to the
        // single byte below, so no get runs past the end inside the loop.
        const size_t left = model.size() - at;
        const int op = int(rng() % 6);
        if (op == 1 && left >= 2) {
            ASSERT_EQ(uint16_t(GfsGetShort()), modelValue(model, at, 2)) << at;
            at += 2;
        } else if (op == 2 && left >= 2) {
            ASSERT_EQ(GfsGetWord(), modelValue(model, at, 2)) << at;
            at += 2;
        } else if (op == 3 && left >= 4) {
            ASSERT_EQ(uint32_t(GfsGetLong()), modelValue(model, at, 4)) << at;
            at += 4;
        } else if (op == 4 || op == 5) {
            const size_t n = std::min<size_t>(left, 1 + rng() % 20000);
            // A skip compares only its count; a wrong move of the cursor shows in the next get
            // that compares data.
            if (op == 5) {
                ASSERT_EQ(GfsSkip(int(n)), int(n)) << at;
            } else {
                std::vector<uint8_t> got(n);
                ASSERT_EQ(GfsGetBytes(got.data(), int(n)), int(n)) << at;
                ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + long(at))) << at;
            }
            at += n;
        } else {
            ASSERT_EQ(GfsGetByte(), model[at]) << at;
            ++at;
        }
    }
    ASSERT_FALSE(errorFlag());
    // One get past the end must give 0xFF and set the error flag. The flag is then cleared, or the
    // checks on the next chain would fail.
    EXPECT_EQ(GfsGetByte(), 0xFF);
    EXPECT_TRUE(errorFlag());
    setErrorFlag(false);
}

// The chain's records as stored: keys in sequence, continuation bytes, and their data joined.
std::vector<uint8_t> storedData(const std::string& owner, char type, bool packed) {
    // The first 34 key bytes are owner, type and subtype; leaving out the sequence digits matches
    // all records of the chain.
    const auto records = storedRecords(sessionGenfile(), gfsKey(owner, type, ' ', 0).substr(0, 34));
    std::vector<uint8_t> data;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& r = records[i];
        EXPECT_EQ(r.substr(0, 36), gfsKey(owner, type, ' ', int(i)));
        EXPECT_EQ(int(r[36]), i + 1 < records.size() ? 1 : 0);
        // Only compression promises full records; in a chain as written, any record may be short
        // because units stay whole.
        if (packed && i + 1 < records.size()) {
            EXPECT_EQ(r.size(), size_t(kGfsRecordMax)) << i;
        }
        data.insert(data.end(), r.begin() + 37, r.end());
    }
    return data;
}

class GfsModelTest : public GfsTest {};

TEST_F(GfsModelTest, RandomPutsAndGetsMatchAFlatModelBeforeAndAfterCompression) {
    // Fixed seeds make a failure repeatable, and the owner named after the seed keeps the runs'
    // chains apart.
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::string owner = "MODELFN" + std::to_string(seed);
        inSession([&] {
            std::mt19937 rng(seed);
            std::vector<uint8_t> models[2];
            const char types[2] = {'A', 'D'};
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(GfsOpen(types[c], ' ', 'w'), 0);
                writeRandomChain(rng, models[c]);
                EXPECT_EQ(storedData(owner, types[c], false), models[c]);
            }
            // The order matters: the chains are read as written first, since compression replaces
            // their records. The generator runs on, so the second pass splits its gets
            // differently.
            for (const bool compressed : {false, true}) {
                SCOPED_TRACE(compressed ? "compressed" : "as written");
                if (compressed) {
                    ASSERT_EQ(GfsCompress(owner.c_str()), 0);
                    // The compressor's last read may have left another function's name in the
                    // record buffer, so the owner is set again.
                    GfsSetOwner(owner.c_str());
                }
                for (int c = 0; c < 2; ++c) {
                    if (compressed) {
                        EXPECT_EQ(storedData(owner, types[c], true), models[c]);
                    }
                    ASSERT_EQ(GfsOpen(types[c], ' ', 'r'), 0);
                    readRandomly(rng, models[c]);
                }
            }
        }, owner);
    }
}

}  // namespace
}  // namespace kalvo::test
