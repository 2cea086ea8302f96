// The field map against the repository builder's record writer: records of every repository
// file layout, packed by the writer from its own table, read by DBLOCK through the field table
// alcfi lays out (a key region, then the fields in packed form) and written back by BLOCK byte
// for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/fsi/fieldmap_test_util.h"
#include "kernel/srck/context/repo_files.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// Builds, for each row of repoFileTable, one data slot per writer field and a file over those
// slots, then passes eight generated records through it. Each record's values are held twice, in
// the packed text and as expected strings, so the read is judged by value and the rewrite by
// bytes. The slots link the two halves: dblock fills them and block packs from them, so nothing
// may change a field between those calls.
class RepositoryRecords : public MapLevel {};

TEST_F(RepositoryRecords, EveryLayoutReadsAndWritesTheWritersRecords) {
    // The fixed seed repeats the same records on every run, so a failure can be reproduced.
    std::mt19937 random(3122);
    setRecordCapacity(30000);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ._-";
    for (const RepoFileRow& row : repoFileTable) {
        SCOPED_TRACE(row.name);
        const std::vector<WriterField> fields = writerFields(row);
        ASSERT_FALSE(fields.empty());
        area = DataArea();
        // The area has just been replaced, so the level must point at the new base before slots
        // are used.
        level.datap = area.base();
        level.fcbalcp = level.fcbtp + 4 * 12;
        std::vector<uint32_t> slots;
        for (const WriterField& f : fields) {
            slots.push_back(f.length == 0 ? area.number(12) : f.wide ? area.wide(f.length)
                                                                     : area.text(f.length));
        }
        // The field table as alcfi writes it.
        Program p;
        p.words = {0, 1, uint32_t(row.keyLength), 0xF0000000u, uint32_t(slots.size())};
        p.words.insert(p.words.end(), slots.begin(), slots.end());
        p.words.push_back(0xFFFFFFFFu);
        FCB* fcb = makeFile(p, Layout{}, 4, row.keyLength);
        for (int round = 0; round < 8; ++round) {
            RepoRecord record;
            record.key = "K" + std::to_string(round);
            std::vector<std::string> expected(fields.size());
            for (size_t i = 0; i < fields.size(); ++i) {
                // The record gets no entry for this field and its expected string stays empty.
                if (random() % 3 == 0) continue;  // an empty field
                const WriterField& f = fields[i];
                if (f.length == 0) {
                    const long long value = static_cast<long long>(random() % 2000000) - 1000000;
                    const int places = int(random() % 4);
                    // Zeros are put in front until a digit remains before the point: 5 with three
                    // places becomes 0005, then 0.005. The sign is added last so that it stays
                    // outside the padding.
                    std::string text = std::to_string(value < 0 ? -value : value);
                    while (int(text.size()) <= places) text = "0" + text;
                    if (places) text.insert(text.size() - size_t(places), ".");
                    if (value < 0) text = "-" + text;
                    area.setNumber(slots[i], text);
                    // Reading the slot back gives the number in the area's own form, so the
                    // comparison does not depend on how the text was spelled.
                    expected[i] = area.getNumber(slots[i]);
                    record.fields[int(i) + 1] = repoNumber(text);
                } else if (f.wide) {
                    std::u16string units(1 + random() % size_t(f.length), u'x');
                    // Units run from 0x100 to 0x20FF, below the surrogates, so each stands alone.
                    for (auto& u : units) u = char16_t(0x100 + random() % 0x2000);
                    record.fields[int(i) + 1] = repoWide(units);
                    expected[i] = std::to_string(units.size()) + ":" + std::to_string(units[0]);
                } else {
                    std::string text(1 + random() % size_t(f.length < 80 ? f.length : 80), ' ');
                    for (auto& c : text) c = letters[random() % letters.size()];
                    // A closing blank is replaced, so the result does not hinge on how trailing
                    // blanks are treated.
                    if (text.back() == ' ') text.back() = 'x';
                    record.fields[int(i) + 1] = repoText(text);
                    expected[i] = text;
                }
            }
            const std::string packed = packRepoRecord(row, record);
            setRecordText(packed);
            for (size_t i = 0; i < fields.size(); ++i) {  // stale values the read must replace
                if (fields[i].length == 0) area.setNumber(slots[i], "99");
                else if (!fields[i].wide) area.set(slots[i], "?");
            }
            ASSERT_EQ(dblock(fcb, true), 0);
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].length == 0) {
                    // A number left out of the record must read as 0, replacing the 99 set above.
                    EXPECT_EQ(area.getNumber(slots[i]), expected[i].empty() ? "0" : expected[i]) << i;
                } else if (fields[i].wide) {
                    const ZMWStr* w = area.wstr(slots[i]);
                    const std::string got = wstrLength(w) == 0 ? "" :
                        std::to_string(wstrLength(w)) + ":" + std::to_string(wstrUnit(w, 0));
                    EXPECT_EQ(got, expected[i]) << i;
                } else {
                    EXPECT_EQ(area.get(slots[i]), expected[i]) << i;
                }
            }
            ASSERT_EQ(block(), 0);
            EXPECT_EQ(recordText(), packed);
            // A locked read can advance nextap for its save area, so each round starts again from
            // the beginning of work.
            level.nextap = reinterpret_cast<char*>(work.data());
        }
    }
}

}  // namespace
}  // namespace kalvo::test
