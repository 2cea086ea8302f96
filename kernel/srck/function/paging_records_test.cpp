// Record keys into the key buffer over a real CODESET file (a CP1252 file read in a UTF-8
// session), and the row-key ring of a paging LS against a model list of keys.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/paging_records.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// An FCB with its key buffer behind it, key parts as given (type, start, length, position).
struct TestFcb {
    struct PartSpec {
        int type, start, length, position;
    };
    std::vector<unsigned char> room;
    std::vector<unsigned char> parts;
    // Builds each key part entry byte by byte: the type goes high byte first (0x8000 becomes 0x80,
    // 0x00), start and length take one byte each, and the position is a 16-bit value in the
    // machine's own order at offset 10.
    TestFcb(int keyCapacity, int codeset, const std::vector<PartSpec>& spec) {
        // The key buffer shares one zeroed block with the FCB, so the block must outlast each use
        // of fcb() or key().
        room.assign(sizeof(FCB) + size_t(keyCapacity) + 16, 0);
        FCB* f = fcb();
        f->codeset = uint8_t(codeset);
        for (const PartSpec& p : spec) {
            unsigned char e[kKeyPartBytes] = {};
            e[4] = uint8_t(p.type >> 8), e[5] = uint8_t(p.type);
            e[6] = uint8_t(p.start), e[7] = uint8_t(p.length);
            const uint16_t position = uint16_t(p.position);
            memcpy(e + 10, &position, 2);
            parts.insert(parts.end(), e, e + kKeyPartBytes);
        }
        f->nkpart = uint8_t(spec.size());
        // Taken only after the loop, because an insert may move the vector's storage and leave an
        // earlier pointer dangling.
        f->kpart = parts.empty() ? nullptr : parts.data();
        strInitShort(f->fkey, keyCapacity);
    }
    FCB* fcb() { return reinterpret_cast<FCB*>(room.data()); }
    ZMStr* key() { return reinterpret_cast<ZMStr*>(fcb()->fkey); }
    // Cuts the text by the key's stored length, so comparing it checks that length as well as the
    // bytes.
    std::string keyText() { return std::string(strText(key()), size_t(strLength(key()))); }
};

class PagingRecords : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
        // Both code sets go into one CODESET file, so that a test can have a UTF-8 session and
        // still find the file's code set by number.
        std::vector<std::string> records = standardCodeSetRecords("UTF8");
        for (std::string& r : standardCodeSetRecords("CODE1252")) records.push_back(r);
        writeZanFile(zanpath, "CODESET", kCsKeyLength, records);
    }
};

const std::string kBlanks(8, ' ');

TEST_F(PagingRecords, TheKeyOfAReadRecordIsTakenInTheSessionsCodeSetWithinEachPart) {
    struct Case {
        const char* name;
        int codeset;                               // the file's (99: the session's)
        std::vector<TestFcb::PartSpec> parts;
        // What stands behind the parts ("tail", "XXXX") must not reach the key.
        std::string record;
        // The full expected key, length included. In the cut case "A" and seven two-byte
        // characters would need 15 bytes; three of them fit in 1 + 6 = 7, a fourth would end at
        // byte 9 of an 8-byte part, so one blank fills the part and "77" keeps its place.
        std::string key;
    } const cases[] = {
        {"a text part converted and padded", 1, {{0, 1, 8, 0}, {0x8000, 0, 4, 8}},
         std::string("Zo\xEB     ") + "0042" + "tail",
         std::string("Zo\xC3\xAB    ") + "0042"},
        {"bit 13 of the type does not count", 1, {{0x2000, 1, 8, 0}},
         std::string("Zo\xEB     ") + "XXXX", std::string("Zo\xC3\xAB    ")},
        {"a numeric part is copied unchanged", 1, {{0x8000, 0, 4, 0}, {0x4000, 1, 4, 4}},
         std::string("\xEB\xEB\xEB\xEB") + "\xEB" "AB " + "tail",
         std::string("\xEB\xEB\xEB\xEB") + "\xC3\xAB" "AB"},
        {"a longer result is cut at a character", 1, {{0, 1, 8, 0}, {0x8000, 0, 2, 8}},
         std::string("A\xEB\xEB\xEB\xEB\xEB\xEB\xEB") + "77",
         std::string("A\xC3\xAB\xC3\xAB\xC3\xAB ") + "77"},
        {"equal code sets copy the key's capacity", 99, {{0, 1, 8, 0}},
         std::string("Zo\xEB     ") + "0042" + "tail", std::string("Zo\xEB     ") + "0042"},
        {"no key parts copy the key's capacity", 1, {},
         std::string("Zo\xEB     ") + "0042" + "tail", std::string("Zo\xEB     ") + "0042"},
    };
    runSession("", [&] {
        ASSERT_EQ(prepareSessionData(0, "OP1", "X01", true), 0);
        csInit();
        csSetSession("UTF8");
        ASSERT_TRUE(csIsUtf8(csSessionNumber()));
        // The cases with code set 1 need its table, so the test stops here if the file did not
        // supply it.
        ASSERT_NE(csByNumber(1), nullptr);
        fnl& f = threadContext().pGS->fnl;
        FCB* saved = f.fcbp;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Capacity 12 is what the two whole-copy cases expect: 8 bytes of text and "0042".
            TestFcb t(12, c.codeset, c.parts);
            f.fcbp = t.fcb();
            std::string rec = c.record;
            // Fills the image to 32 bytes, so a copy that runs past the case's own text shows up
            // as '#' in the key.
            rec.resize(32, '#');
            cvtrcdin(reinterpret_cast<const unsigned char*>(rec.data()), t.key());
            EXPECT_EQ(t.keyText(), c.key);
        }
        // The last TestFcb is gone by now, so the level must get its own FCB back before the
        // session goes on.
        f.fcbp = saved;
    });
}

// The ring of a page of four cells keeping three key bytes after a two-byte prefix, against a
// model list of the slots.
TEST_F(PagingRecords, TheRowRingKeepsRestoresShiftsAndTurnsTheKeysOfThePage) {
    runSession("", [&] {
        ASSERT_EQ(prepareSessionData(0, "OP1", "X01", true), 0);
        fnl& f = threadContext().pGS->fnl;
        FCB* savedFcb = f.fcbp;
        void* savedLsl = f.lsl;
        TestFcb t(8, 99, {});
        // Zeroed bytes stand in for a whole LS level; fields not set below are 0.
        alignas(16) unsigned char lslBytes[sizeof(LSL)] = {};
        LSL* l = reinterpret_cast<LSL*>(lslBytes);
        uint16_t ring[6] = {};  // 4 slots of 3 bytes
        l->rowtab = ring;
        // Records 11 to 14 are on the page, and key bytes 2 to 4 are the part kept.
        l->pnrcd = 4, l->keywid = 3, l->keyrest = 2, l->spseq = 11;
        f.fcbp = t.fcb();
        f.lsl = l;
        auto setKey = [&](const std::string& k) { ZMStrAssignN(t.key(), k.data(), int(k.size())); };
        auto slots = [&] {
            std::vector<std::string> out;
            // Slots are packed by bytes although the ring is declared in 16-bit units, so slot 2
            // starts at byte 3. The explicit length keeps zero bytes in the text.
            for (int i = 0; i < 4; ++i) out.emplace_back(reinterpret_cast<char*>(ring) + 3 * i, 3);
            return out;
        };
        std::vector<std::string> model;
        int slot = 1;
        for (const char* k : {"PPaaa", "PPbbb", "PPccc", "PPddd"}) {
            setKey(k);
            model.push_back(std::string(k + 2));
            // Feeding each answer into the next call takes the slot through 2, 3 and 4 and back to
            // 1.
            slot = pagRowSave(slot);
        }
        EXPECT_EQ(slot, 1) << "after the last slot the next is the first";
        EXPECT_EQ(slots(), model);
        // A short key keeps what it has and zeros in the rest of its slot.
        setKey("PPx");
        // "PPx" has one byte from keyrest on, so the two bytes left of "ddd" must be overwritten
        // with zeros.
        EXPECT_EQ(pagRowSave(4), 1);
        model[3] = std::string("x\0\0", 3);
        EXPECT_EQ(slots(), model);
        EXPECT_EQ(pagRowSave(5), 1) << "a slot outside the ring stores nothing";
        EXPECT_EQ(slots(), model);
        // Record 13 is the third cell of a page starting at 11.
        setKey("QQzzz999");
        // Slot 13 - 11 + 1 = 3 holds "ccc", which replaces only "zzz"; the prefix "QQ" and the
        // tail "999" stay.
        pagRowRestore(13);
        EXPECT_EQ(t.keyText(), "QQccc999");
        setKey("QQ");
        pagRowRestore(12);
        EXPECT_EQ(t.keyText(), "QQbbb") << "the key grows to hold the restored part";
        setKey("RRyyy");
        // Record 15 would be slot 5 of 4, so the key must stay as it is.
        pagRowRestore(15);  // not on the page
        EXPECT_EQ(t.keyText(), "RRyyy");
        // pagRowStore finds its slot from pagrec: 14 - 11 + 1 = 4, the slot that held the short
        // key.
        l->pagrec = 14;
        setKey("RRddd");
        pagRowStore();
        model[3] = "ddd";
        EXPECT_EQ(slots(), model);
        pagRowRotate(3);
        // Slot 3 is index 2 of the model, so the order becomes ccc, ddd, aaa, bbb.
        std::rotate(model.begin(), model.begin() + 2, model.end());
        EXPECT_EQ(slots(), model);
        pagRowShift(1);
        model.erase(model.begin());
        model.push_back(std::string(3, '\0'));
        EXPECT_EQ(slots(), model);
        // A count above the four slots clears the whole ring and must not move bytes from beyond
        // it.
        pagRowShift(9);
        EXPECT_EQ(slots(), std::vector<std::string>(4, std::string(3, '\0')));
        // Both pointers lead to locals of this lambda, so they are put back before it returns.
        f.fcbp = savedFcb;
        f.lsl = savedLsl;
    });
}

}  // namespace
}  // namespace kalvo::test
