// The repository file table, the accessors and the records they read and write.
#include "kernel/srck/context/repo_files.h"

#include <gtest/gtest.h>

#include <set>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/varslots.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// The table as the file table of the repository gives it: name, key length, field count and the
// field lengths (a number a string of that length, N numeric, Wn double-byte, kxv k times v).
struct Readable {
    // Must equal the row's name at the same index, since the rows are compared by position.
    const char* name;
    int keyLength;
    // Stated apart from the list so that a slip in the list is noticed: it is compared with the
    // decoder's answer, while the list is compared with the decoded fields.
    int count;
    const char* fields;
};
// Kept in the order of the RepoFile enum, because the table test uses one index for this array and
// repoFileTable. A new file needs its entry at the same place in both.
const Readable kReadable[] = {
    {"FILEDEF", 35, 12, "4, 32, 2xN, 2x6, 2x8, 1, 32, 2x1"},
    {"FILEHDR", 32, 47,
     "4x1, N, 40, N, 8, 1, 2xN, 8, N, 2x8, 70, 4xN, 8, 1, 5, N, 6, N, 3, N, 32, 3xN, 1, "
     "10, 34, 2xN, 4x30, 5xN, 6"},
    {"FILESPEC", 36, 18, "32, 4x1, 6xN, 3, 1, 4xN, 1"},
    {"FVARDEF", 32, 19, "1, 3, 12, 32, 2xN, 74, 4x20, 8x1"},
    {"GLFPARMS", 35, 6, "32, 2x1, 2xN, 32"},
    {"FLDSPEC", 35, 84,
     "32, 12, 3, 32, 6x1, 5xN, 74, 3xN, 8x1, 2x10, 1, 3, 8, N, 1, N, 16, 2x1, 16, N, 80, "
     "1, N, 40, 60, 1, N, 40, N, 2x1, 32, 4, 1, N, 1, N, 32, 16x1, 2xN, 32, 1, 80, 2x32, "
     "1, 5, N"},
    {"GLFINTFS", 68, 5, "32, 80, 1, 5, N"},
    {"LOGIC", 39, 3, "2, 102, 80"},
    {"LSFUN2", 34, 1000, "200x20, 200x8, 200x1, 200x5, 200xN"},
    {"RBHDR2", 64, 10, "1, 4xN, 40, 2xN, 1, N"},
    {"LSDEF", 34, 103,
     "1, 5, 5x1, 10xN, 5x34, 1, 4xN, 14, 1, 2xN, 1, 5xN, 10x15, 10x12, 250, 5x1, N, 3x1, "
     "4xN, 80, 2xN, 2x1, 2x4, 1, 32, 40, 2x1, 3xN, 4x1, 4xN, 1, 60, 3x32, 1, 40, 100, 80"},
    {"LSFUN1", 34, 1600, "200xN, 200x32, 200x2, 200x32, 400x1, 400x32"},
    {"RBSPEC2", 66, 8, "60, 2xN, 40, 32, 1, 5, N"},
    {"CBSPEC", 35, 20, "32, 2x1, 7xN, 22, N, 4x1, N, 1, 5, N"},
    {"FUNCTDEF", 32, 252,
     "2, 2x32, 8, 2xN, 6, 3, 40, N, 32, N, 40, 2x8, N, 8x1, 9, 1, 2x32, 3xN, 3x1, 2xN, 1, "
     "3, 1, 4, N, 2x1, 4x4, 8xN, 2x10, 8x1, 2x10, 8x1, 2x10, 8x1, 2x10, 8x1, 2x10, 8x1, "
     "2x10, 8x1, 2x10, 18x1, 7xN, 34, 1, 2xN, 4x30, 4xN, 2x1, 40, 32, 2x1, 4xN, 2x60, 4x1, "
     "10x8, 10x20, 1, 32, 1, 32, 3x1, 12, 1, 2xN, 6, 20, 32, 1, 32, 1, 5, N, 1, 5, N, 3x1, "
     "30, 10x1, 10x5, 10xN, 2x1, 2x127, 2x1"},
    {"HDRDEF", 33, 7, "4xN, 3x1"},
    {"OBJPROP", 96, 11, "2, 250, 2x32, 1, 8, 35, 10, 1, 5, N"},
    {"HDR", 35, 244,
     "N, 1, N, 1, 32, N, 12, N, 1, 32, N, 12, N, 1, 32, N, 12, N, 1, 32, N, 12, N, 1, 32, "
     "N, 12, N, 1, 32, N, 12, N, 1, 32, N, 12, N, 1, 32, N, 12, N, 1, 32, N, 12, N, 1, 32, "
     "N, 12, 8x1, 2x10, N, 10x1, 10x8, 10x1, 10x16, 10xN, 10x1, 10x40, 10x60, 80, 10xN, "
     "20x1, 10xN, 20x32, 10xN, 10x80, 10x1, 10x32"},
    {"SECURITY", 44, 5, "5xN"},
    {"VARDEF", 32, 11, "132, 3, 12, 32, 2xN, 74, W39, 1, 5, N"},
    {"SYSDEF2", 8, 157,
     "10x10, 43xN, 2x1, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, "
     "2x2, 20, 2x10, 2x1, 4x4, 2x1, 4x4, 2x1, 4x4, 2x1, 4x4, 2x1, 4x4, 2x1, 4x4, 2x1, 4x4, "
     "2x1, 4x4, 2x1, 4x4, 2x1, 4x4, 12x1, N, 2x32, 8, 2x1"},
    {"CRTCTL", 8, 119, "60, 40, 36x20, 2x1, 42x14, 6x60, 14x12, 2x8, 1, 2xN, 11x10, 1"},
    {"TERMMAST", 8, 29,
     "8, 3, 2x40, 3x15, 2xN, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, 2, 64, "
     "2, 64, 2"},
    {"DEVID", 12, 2, "20, 8"},
    {"FRMID", 20, 1, "8"},
    {"MENUDEF", 32, 242, "N, 40x32, N, 40x40, 40x60, 40x1, 40x5, 40xN"},
    {"DBSLREF", 39, 2, "8, 12"},
    {"LITERAL", 12, 1, "70"},
    {"LOGONF", 35, 106,
     "2x32, 1, 16x8, 2xN, 2, N, 2x10, 8x1, 2x10, 8x1, 2x10, 8x1, 2x10, 8x1, 2x10, 8x1, "
     "2x10, 8x1, 2x10, 18x1, 3x8"},
    {"TSKDEF", 32, 11, "3x1, 3x32, N, 6, 32, 70, 1"},
    {"XMLATTR", 70, 4, "1, 2x32, 1"},
    {"PARMS", 35, 5, "32, 2x1, 2xN"},
    {"TSKMEMBR", 35, 1, "32"},
    {"AXCTL", 32, 11, "2x1, 2, 3x64, 80, 64, 128, 250, 32"},
    {"AXPME", 50, 7, "32, 250, N, 32, N, 32, 250"},
    {"AXPARM", 54, 4, "32, 1, N, 32"},
    {"AXEVTBL", 80, 5, "32, 1, 2x32, 1"},
    {"CBHDR", 32, 3, "80, 2, N"},
    {"ACTRLS", 32, 7, "80, 3x32, N, 32, 250"},
    {"CBACOBJ", 66, 4, "250, 1, 5, N"},
    {"CBITEMS", 36, 1, "32"},
    {"FNACTS", 96, 8, "3x32, N, 250, 3, 2x32"},
    {"FNACOBJ", 128, 4, "250, 1, 5, N"},
    {"FNCBITM", 100, 1, "32"},
    {"FNCB", 70, 1, "32"},
    {"SSOHDR", 32, 3, "250, 64, 250"},
    {"SSOPM", 66, 2, "32, 250"},
    {"SSOPARMS", 67, 3, "2x32, 1"},
    {"SSOFUN", 35, 2, "2x32"},
    {"OBJINTFS", 68, 1, "32"},
    {"OBJPARM", 35, 3, "2x32, 2"},
    {"OAESFUN", 232, 4, "N, 32, N, 100"},
    {"OAESMAP", 234, 2, "200, 32"},
    {"SOFTPROP", 74, 8, "32, 10, 2x250, 32, 3x1"},
};

// One item of the readable form: "[k x] N | W<n> | <n>".
std::vector<FieldDesc> parseReadable(const std::string& text) {
    // Splits at commas and expands repeats, so "4, 2xN, W39" becomes a 4-character string, two
    // numeric fields and a double-byte field of 39.
    std::vector<FieldDesc> out;
    size_t start = 0;
    // The bound includes the text's size so that an empty last item is still looked at; after the
    // last item start is size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        part.erase(0, part.find_first_not_of(' '));
        int times = 1;
        // Only the repeat form contains an 'x'. The prefix is removed here, so the kind test below
        // sees just "N", "W39" or "32".
        if (const size_t x = part.find('x'); x != std::string::npos) {
            times = std::stoi(part.substr(0, x));
            part.erase(0, x + 1);
        }
        EXPECT_FALSE(part.empty()) << text;
        const FieldDesc d = part == "N" ? FieldDesc{0, false}
                            : part[0] == 'W' ? FieldDesc{std::stoi(part.substr(1)), true}
                                             : FieldDesc{std::stoi(part), false};
        for (int i = 0; i < times; ++i) out.push_back(d);
        start = end + 1;
    }
    return out;
}

// Compares the compact descriptors with the readable list field by field, so a wrong byte shows up
// under the file's name and field number.
TEST(RepoFileTable, EveryRowDecodesToItsFieldsAsTheTableGivesThem) {
    // A fatal check, because the loop below indexes kReadable up to RF_COUNT.
    ASSERT_EQ(sizeof kReadable / sizeof kReadable[0], size_t(RF_COUNT));
    for (int i = 0; i < RF_COUNT; ++i) {
        const RepoFileRow& row = repoFileTable[i];
        const Readable& r = kReadable[i];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(row.name, r.name);
        EXPECT_EQ(row.keyLength, r.keyLength);
        std::vector<FieldDesc> decoded;
        EXPECT_EQ(decodeFieldDescriptor(row.descriptor, row.descriptorSize, &decoded), r.count);
        const std::vector<FieldDesc> expected = parseReadable(r.fields);
        // Also fatal: the loop reads both vectors by the size of the first.
        ASSERT_EQ(decoded.size(), expected.size());
        for (size_t k = 0; k < decoded.size(); ++k) {
            EXPECT_EQ(decoded[k].length, expected[k].length) << "field " << k + 1;
            EXPECT_EQ(decoded[k].wide, expected[k].wide) << "field " << k + 1;
        }
        // Compares addresses, so the lookup has to answer the table's own row and not one that
        // merely looks the same.
        EXPECT_EQ(repoFileRow(r.name), &row);
        // The writer's own decoding agrees.
        EXPECT_EQ(writerFields(row).size(), size_t(r.count));
    }
    EXPECT_EQ(repoFileRow("NOSUCH"), nullptr);
}

// Both flags are compared for every row, so a flag set on a file outside these lists fails just as
// a missing one does. The next list names the files whose accessors take no number.
TEST(RepoFileTable, AccessorKindsFollowTheTable) {
    const std::set<std::string> next = {"SECURITY", "VARDEF", "SYSDEF2", "CRTCTL", "TERMMAST",
                                        "DEVID", "FRMID", "LOGONF", "CBHDR", "ACTRLS", "CBACOBJ",
                                        "CBITEMS"};
    const std::set<std::string> current = {"FUNCTDEF", "SECURITY", "VARDEF"};
    for (const RepoFileRow& row : repoFileTable) {
        EXPECT_EQ(row.next, next.count(row.name) == 1) << row.name;
        EXPECT_EQ(row.makeCurrent, current.count(row.name) == 1) << row.name;
    }
}

TEST(RepoFileTable, MalformedDescriptorsAreRefused) {
    // Expected answers by way of the decoder: {2, 0xFE, 10} is one run of two fields. The
    // 256-field case takes 127 + 127 + 2 double-byte fields. In {1, 251} the byte 251 lies above
    // 0x80, so it counts as a repeat of 5 and the string ends before a length.
    const struct {
        std::vector<uint8_t> bytes;
        int count;
    } cases[] = {
        {{2, 10, 0}, 2},
        {{2, 0xFE, 10}, 2},
        {{255, 0x01, 0x00, 0x80, 0x81, 30, 0x80, 0x81, 30, 0x80, 0xFE, 30}, 256},
        {{2, 10}, -1},              // a field short
        {{1, 10, 0}, -1},           // bytes left over
        {{2, 0xFD, 10}, -1},        // a run longer than the count
        {{1, 251}, -1},             // a length above 250
        {{1, 0x80, 0}, -1},         // a double-byte numeric
        {{}, -1},
        {{255, 1}, -1},
    };
    for (const auto& c : cases) {
        // A null vector is allowed and asks for the count alone.
        EXPECT_EQ(decodeFieldDescriptor(c.bytes.data(), c.bytes.size(), nullptr), c.count);
    }
}

// ---- opening files ------------------------------------------------------------------------------

class RepoFiles : public SessionTest {
protected:
    // A prepared session (TERMMAST, CRTCTL and SYSDEF2 are its files 1 to 3) running `body`.
    SessionEnd session(const std::function<void()>& body, const std::string& extra = "") {
        writeSessionFilesOnce();
        return runSession(extra, [&] {
            prepareSessionData(0, "OP1", "X01", true);
            body();
        });
    }
    // A test may run several sessions; the files are written for the first one only.
    void writeSessionFilesOnce() {
        if (!written_) writeSessionFiles();
        written_ = true;
    }
    // Usable only inside a session body, since it goes through pGS without a test.
    static fnl& level() { return threadContext().pGS->fnl; }

private:
    bool written_ = false;
};

// The low two bits of the slot's header word: 0 is a string, 2 a double-byte string and 3 a
// number.
int kindOf(const unsigned char* slot) { return getUint16(slot) & 3; }

// Follows one open through all it leaves behind: the level's current file, the rcb, the key
// buffer, the field table and the twelve slots.
TEST_F(RepoFiles, FiledefGivesTwelveVariablesAndItsFieldTable) {
    const SessionEnd end = session([] {
        // Taken before the open, because the first field slot is expected exactly here.
        char* before = level().varalcp;
        ASSERT_NE(alcfiFILEDEF(5), nullptr);
        FCB* fcb = FILGetpFCB(5);
        ASSERT_NE(fcb, nullptr);
        EXPECT_EQ(level().fcbp, fcb);
        EXPECT_EQ(level().curfil, 5);
        EXPECT_STREQ(fcb->rcb.rfname, "FILEDEF");
        EXPECT_EQ(fcb->rcb.keylen, 35);
        EXPECT_EQ(fcb->rcb.isfd, -1);
        EXPECT_EQ(fcb->rcb.ropts, 2);
        EXPECT_EQ(fcb->rcb.ftype, 0);
        EXPECT_EQ(strCapacity(reinterpret_cast<ZMStr*>(fcb->fkey)), 35);
        const uint32_t* p = fcb->fmap;
        ASSERT_NE(p, nullptr);
        // Behind the key buffer (its capacity byte, length byte and 35 bytes), aligned.
        EXPECT_GE(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(fcb->fkey) + 38);
        // Aligning to 8 skips at most seven bytes, so the table starts between 38 and 45 bytes
        // behind fkey.
        EXPECT_LT(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(fcb->fkey) + 46);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ((std::vector<uint32_t>(p, p + 5)),
                  (std::vector<uint32_t>{0, 1, 35, 0xF0000000u, 12}));
        // The end mark follows five leading words and twelve offsets, at index 17; the FCB area's
        // free pointer is then one word further, at 18.
        EXPECT_EQ(p[17], 0xFFFFFFFFu);
        EXPECT_EQ(level().fcbalcp, reinterpret_cast<const char*>(p + 18));
        const struct {
            int kind;
            int capacity;
        } want[12] = {{0, 4}, {0, 32}, {3, 12}, {3, 12}, {0, 6}, {0, 6},
                      {0, 8}, {0, 8},  {0, 1},  {0, 32}, {0, 1}, {0, 1}};
        // One byte lower, so that the first slot, which lies at before itself, passes the strict
        // comparison.
        const char* previous = before - 1;
        for (int k = 1; k <= 12; ++k) {
            unsigned char* slot = repoFieldSlot(fcb, k);
            ASSERT_NE(slot, nullptr);
            EXPECT_GT(reinterpret_cast<const char*>(slot), previous) << "fields in order";
            previous = reinterpret_cast<const char*>(slot);
            EXPECT_EQ(kindOf(slot), want[k - 1].kind) << k;
            if (want[k - 1].kind == 3) {
                EXPECT_EQ(numCapacity(reinterpret_cast<ZMNum*>(slot + 2)), 12) << k;
            } else {
                EXPECT_EQ(strCapacity(ZMStrOfSlot(slot)), want[k - 1].capacity) << k;
            }
        }
        EXPECT_EQ(reinterpret_cast<char*>(repoFieldSlot(fcb, 1)), before);
        // One past the field count answers null instead of reading the end mark as an offset.
        EXPECT_EQ(repoFieldSlot(fcb, 13), nullptr);
        EXPECT_GT(level().varalcp, reinterpret_cast<char*>(repoFieldSlot(fcb, 12)));
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// The second open of a file on the thread copies the slots the first laid down: the same kinds,
// capacities and places, at the level's free pointer of the time.
TEST_F(RepoFiles, ALaterOpenGetsTheSlotsTheFirstLaidDown) {
    const SessionEnd end = session([] {
        char* first = level().varalcp;
        ASSERT_NE(alcfiFUNCTDEF(5), nullptr);
        char* second = level().varalcp;
        ASSERT_NE(alcfiFUNCTDEF(6), nullptr);
        // The space the first open took. The second has to take the same amount, whether its slots
        // are copied or laid down one by one.
        const long bytes = second - first;
        EXPECT_EQ(level().varalcp, second + bytes);
        // Has to come before any value is stored: only slots that are still empty are equal byte
        // for byte.
        EXPECT_EQ(memcmp(first, second, size_t(bytes)), 0);
        const FCB* a = FILGetpFCB(5);
        const FCB* b = FILGetpFCB(6);
        ASSERT_EQ(b->fmap[4], a->fmap[4]);
        const int count = int(a->fmap[4]);
        EXPECT_GT(count, 200);
        for (int k = 1; k <= count; ++k) {
            // Distances from each file's own first slot are compared, since the stored offsets
            // count from datap and so differ between the two files.
            ASSERT_EQ(reinterpret_cast<char*>(repoFieldSlot(b, k)) - second,
                      reinterpret_cast<char*>(repoFieldSlot(a, k)) - first)
                << k;
        }
        EXPECT_EQ(b->fmap[5 + count], 0xFFFFFFFFu);
        // The copy is its own: a value in one file's slot leaves the other's alone.
        ZMStrAssignSz(ZMStrOfSlot(repoFieldSlot(b, 15)), "06");
        EXPECT_EQ(repoFieldText(b, 15), "06");
        EXPECT_EQ(repoFieldText(a, 15), "");
        // Too little room still ends in 903, as it does when the slots are laid down one by one.
        level().sp = level().varalcp + 40;
        try {
            // Arms the abort, so the error comes back as a LevelJump that the test can catch and
            // the session goes on to a normal end.
            JumpPoint abortPoint(LevelJump::kAbort);
            alcfiFUNCTDEF(7);
            ADD_FAILURE() << "alcfi returned";
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kAbort);
        }
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_NE(end.trace.find("ERRSysError: 903"), std::string::npos);
}

// Covers the encodings that FILEDEF does not use: a length above 127, double-byte fields and
// counts that do not fit one byte.
TEST_F(RepoFiles, LongAndDoubleByteFieldsAndTwoByteCounts) {
    const SessionEnd end = session([] {
        ASSERT_NE(alcfiVARDEF(), nullptr);
        FCB* vardef = level().fcbp;
        EXPECT_EQ(strCapacity(ZMStrOfSlot(repoFieldSlot(vardef, 1))), 132);
        // The double-byte value: index 7 counting from 0, field 8.
        unsigned char* value = repoFieldSlot(vardef, 8);
        EXPECT_EQ(kindOf(value), 2);
        EXPECT_EQ(wstrCapacity(reinterpret_cast<ZMWStr*>(value + 2)), 39);
        // Two bytes for each of the 39 characters and 4 more make 82 bytes to the next slot.
        EXPECT_EQ(repoFieldSlot(vardef, 9) - value, 2 * 39 + 4);
        EXPECT_EQ(strCapacity(ZMStrOfSlot(repoFieldSlot(vardef, 7))), 74);
        const struct {
            RepoFile file;
            uint32_t fields;
        } wide[] = {{RF_LSFUN1, 1600}, {RF_LSFUN2, 1000}, {RF_FUNCTDEF, 252}, {RF_SYSDEF2, 157}};
        // VARDEF took number 4, the one after the three session files. Numbers 6 to 9 are free and
        // within the ten entries of the FCB table.
        int number = 6;
        for (const auto& w : wide) {
            // Calls alcfi directly, so the numbers are the test's own even for SYSDEF2, whose
            // accessor would raise the file count. LSFUN1's 1600 and LSFUN2's 1000 fields need the
            // two-byte count, while 252 and 157 fit one byte.
            ASSERT_NE(alcfi(number, repoFileTable[w.file]), nullptr);
            EXPECT_EQ(FILGetpFCB(number)->fmap[4], w.fields);
            EXPECT_EQ(FILGetpFCB(number)->fmap[5 + w.fields], 0xFFFFFFFFu);
            ++number;
        }
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// Mixes both accessor forms on one level to show which of them move the file count and which make
// their file current.
TEST_F(RepoFiles, AccessorsNumberAndSelectTheirFiles) {
    const SessionEnd end = session([] {
        // TERMMAST, CRTCTL and SYSDEF2 of the terminal set-up
        const int files = level().nfiles;
        // Fatal, because the numbers below are built on this count: SECURITY becomes file 4 and
        // CBHDR file 5.
        ASSERT_EQ(files, 3);
        ASSERT_NE(alcfiSECURITY(), nullptr);
        EXPECT_EQ(level().nfiles, files + 1);
        FCB* security = FILGetpFCB(files + 1);
        EXPECT_EQ(level().fcbp, security);
        // 3 is the 2 that alcfi sets plus the bit alcfiOpen adds for a row with makeCurrent; CBHDR
        // below has only the 2.
        EXPECT_EQ(security->rcb.ropts, 3);
        ASSERT_NE(alcfiCBHDR(), nullptr);
        EXPECT_EQ(level().nfiles, files + 2);
        EXPECT_EQ(FILGetpFCB(files + 2)->rcb.ropts, 2);
        EXPECT_STREQ(FILGetpFCB(files + 2)->rcb.rfname, "CBHDR");
        EXPECT_EQ(FILGetpFCB(files + 1), security);
        ASSERT_NE(alcfiFUNCTDEF(9), nullptr);
        EXPECT_EQ(level().fcbp, FILGetpFCB(9));
        EXPECT_EQ(FILGetpFCB(9)->rcb.ropts, 3);
        ASSERT_NE(alcfiDBSLREF(6), nullptr);
        EXPECT_EQ(FILGetpFCB(6)->rcb.ropts, 2);
        EXPECT_EQ(level().nfiles, files + 2) << "a given number leaves the count";
        EXPECT_EQ(FILGetpFCBAlt(9, false), &FILGetpFCB(9)->rcb);
        EXPECT_EQ(FILGetpFCBAlt(9, true), nullptr);  // no alternate definitions
        // Number 7 lies inside the table but was not opened, so the answer is null here too.
        EXPECT_EQ(FILGetpFCB(7), nullptr);
        // The count goes from 5 to 6, the number DBSLREF was given above. The entry now leads to
        // VARDEF, as the checks below show: given numbers are not reserved against the count.
        ASSERT_NE(alcfiVARDEF(), nullptr);
        EXPECT_EQ(level().nfiles, files + 3);
        EXPECT_EQ(level().fcbp, FILGetpFCB(files + 3));
        EXPECT_EQ(level().fcbp->rcb.ropts, 3);
        EXPECT_STREQ(level().fcbp->rcb.rfname, "VARDEF");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// The four refused numbers lie on both sides of the valid range 1 to 10. The last open proves that
// 10 itself is accepted.
TEST_F(RepoFiles, FileNumbersOutsideTheOffsetTableMakeNoFcb) {
    const SessionEnd end = session(
        [] {
            const int slots = fcbLink(level().fcbtp)->slots;
            EXPECT_EQ(slots, 10);
            // Both free pointers are kept to show that a refused open has consumed neither FCB
            // space nor variable space.
            char* fcbalcp = level().fcbalcp;
            char* vars = level().varalcp;
            for (int n : {0, -1, slots + 1, 300}) {
                EXPECT_EQ(alcfiFILEDEF(n), nullptr) << n;
                EXPECT_EQ(FILGetpFCB(n), nullptr) << n;
            }
            EXPECT_EQ(level().fcbalcp, fcbalcp);
            EXPECT_EQ(level().varalcp, vars);
            EXPECT_NE(alcfiFILEDEF(slots), nullptr);
        },
        "kalvo.virtualMachine.trace.level.file=1\n");
    // One line for each refused number; they appear because the session runs with file trace level
    // 1. The pattern allows a minus sign for -1.
    EXPECT_EQ(countMatchingLines(end.trace, "alcfi: filno -?[0-9]+ outside the FCB table"), 4);
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(RepoFiles, AnExhaustedBlockAbortsWith907) {
    const SessionEnd end = session([] {
        // Room for FILEDEF's 166 bytes of fields, but not for the margin behind them.
        level().sp = level().varalcp + 166 + 40;
        alcfiFILEDEF(5);
        ADD_FAILURE() << "alcfi returned";
    });
    // No abort point is armed here, so the abort leaves the body and shows up as a restart of the
    // session.
    EXPECT_EQ(end.restart, 1);
    EXPECT_NE(end.trace.find("ERRSysError: 907"), std::string::npos);
}

TEST_F(RepoFiles, AFieldSlotReachingTheStackIsError903) {
    // With an abort point armed the level is left through it.
    const SessionEnd armed = session([] {
        // FILEDEF's fields need 166 bytes and only 40 are left, so the test ahead of the FCB's
        // creation fails.
        level().sp = level().varalcp + 40;
        try {
            JumpPoint abortPoint(LevelJump::kAbort);
            alcfiFILEDEF(5);
            ADD_FAILURE() << "alcfi returned";
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kAbort);
            EXPECT_EQ(j.value, 1);
            // The jump has used up the abort point, so a second error would not find it armed.
            EXPECT_FALSE(jumpArmed(LevelJump::kAbort));
        }
    });
    EXPECT_FALSE(armed.exitStatus.has_value());
    EXPECT_NE(armed.trace.find("ERRSysError: 903"), std::string::npos);
    // With none armed the session ends.
    const SessionEnd unarmed = session([] {
        level().sp = level().varalcp + 40;
        // Nothing catches this one: the error ends the session with status 1 instead of returning
        // to the body.
        alcfiFILEDEF(5);
    });
    EXPECT_EQ(unarmed.exitStatus, 1);
    EXPECT_NE(unarmed.trace.find("ERRSysError: 903"), std::string::npos);
}

TEST_F(RepoFiles, SlotsBelowTheDataAreaAreError903) {
    const SessionEnd end = session([] {
        alcfiFILEDEF(5);
        FCB* fcb = FILGetpFCB(5);
        // alcfi leaves voffp null when it is done, so the test points it at the field table again
        // to give alcvoff a place for an offset.
        level().voffp = reinterpret_cast<int32_t*>(fcb->fmap + 5);
        // Sixteen bytes below datap would be a negative offset, which the field table cannot hold.
        alcvoff(level().datap - 16);
    });
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_NE(end.trace.find("ERRSysError: 903"), std::string::npos);
}

// FUNCTDEF gets an alternate rcb and SECURITY does not, though the switch is on for both; the boot
// class is what separates them in alcfi.
TEST_F(RepoFiles, AlternateDefinitionsCopyTheRcbOfFilesThatSwitch) {
    const SessionEnd end = session(
        [] {
            // Has to be on before the open, since alcfi looks at it once, while it builds the
            // file.
            threadContext().pGS->files.alternatesActive = true;
            ASSERT_NE(alcfiFUNCTDEF(5), nullptr);
            FCB* functdef = FILGetpFCB(5);
            ASSERT_NE(functdef->rcb.altrcb, nullptr);
            const rcb* copy = functdef->rcb.altrcb;
            EXPECT_EQ(copy->raltf & RALTF_ALTCOPY, RALTF_ALTCOPY);
            EXPECT_STREQ(copy->rfname, "FUNCTDEF");
            EXPECT_EQ(copy->keylen, 32);
            // The copy is placed in the level's data area behind the field variables, not in the
            // FCB table.
            EXPECT_GE(reinterpret_cast<const char*>(copy), level().datap);
            EXPECT_EQ(FILGetpFCBAlt(5, true), copy);
            ASSERT_NE(alcfiSECURITY(), nullptr);
            EXPECT_EQ(level().fcbp->rcb.altrcb, nullptr);
            // Switched off again before the body ends, so the session closes without alternate
            // definitions.
            threadContext().pGS->files.alternatesActive = false;
        },
        "kalvo.virtualMachine.trace.level.file=2\n");
    // The line is written at file trace level 2, hence the setting above; its absence for SECURITY
    // confirms that no copy was made.
    EXPECT_EQ(countMatchingLines(end.trace, "alcfi: filno 5 _altstat set 'FUNCTDEF' !"), 1);
    EXPECT_EQ(end.trace.find("_altstat set 'SECURITY'"), std::string::npos);
    EXPECT_FALSE(end.exitStatus.has_value());
}

// Checks the choice of FCB in FILGetpFCB and in setfcb against the same table, since both must
// settle on the same one.
TEST_F(RepoFiles, TwinAndLinkAreFollowedInThatOrder) {
    const SessionEnd end = session([] {
        ASSERT_NE(alcfiFILEDEF(5), nullptr);
        FCB* fcb = FILGetpFCB(5);
        // Copies on the body's stack that stand in as targets. They are taken before the pointers
        // are set, and only their addresses matter to the comparisons.
        FCB twin = *fcb, linked = *fcb, twinLinked = *fcb;
        fcb->twin = &twin;
        fcb->link = &linked;
        twin.link = &twinLinked;
        FileLayerState& files = threadContext().pGS->files;
        // A twin needs both its own bit and the map flag: with the flag off, the fifth case falls
        // back to the file's own link, and with it on, the fourth case goes on to the link of the
        // twin.
        const struct {
            uint8_t own, twins;
            bool twinFlag;
            FCB* expected;
        } cases[] = {
            {0, 0, false, fcb},
            {RXOPTS_TWIN, 0, false, fcb},
            {RXOPTS_TWIN, 0, true, &twin},
            {RXOPTS_TWIN, RXOPTS_LINKWRITE, true, &twinLinked},
            {RXOPTS_TWIN | RXOPTS_LINKWRITE, RXOPTS_LINKWRITE, false, &linked},
            {RXOPTS_LINKWRITE, 0, true, &linked},
        };
        for (const auto& c : cases) {
            fcb->rcb.rxopts = c.own;
            twin.rcb.rxopts = c.twins;
            files.mapflags = c.twinFlag ? MAPFLAGS_TWIN : 0;
            EXPECT_EQ(FILGetpFCB(5), c.expected) << int(c.own) << " " << int(c.twins);
            level().curfil = 5;
            setfcb();
            EXPECT_EQ(level().fcbp, c.expected);
        }
        // Cleared before the body returns, because twin and link still point at local copies that
        // end with it.
        fcb->rcb.rxopts = 0;
        files.mapflags = 0;
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// getYNBits reads the current file, which is FILEDEF here because it was the last one opened.
TEST_F(RepoFiles, YesNoBitsOfConsecutiveFields) {
    const SessionEnd end = session([] {
        ASSERT_NE(alcfiFILEDEF(5), nullptr);
        FCB* fcb = FILGetpFCB(5);
        // Fields 9, 11 and 12 hold one character each; field 10 is 32 wide.
        const auto set = [&](int field, const char* text) {
            ZMStrAssignSz(ZMStrOfSlot(repoFieldSlot(fcb, field)), text);
        };
        set(9, "Y");
        set(10, "n");
        set(11, "y");
        // Fields 9, 10 and 11 map to bits 5, 6 and 7. "Y" and "y" set 0x20 and 0x80, "n" sets
        // nothing, which gives 0xA0.
        EXPECT_EQ(getYNBits(9, 3), 0xA0);
        set(10, "Y ");
        EXPECT_EQ(getYNBits(9, 3), 0xA0) << "a text of two characters is no 'Y'";
        set(10, "Y");
        // With all three set, 0x40 for field 10 is added.
        EXPECT_EQ(getYNBits(9, 3), 0xE0);
        // A single field takes the top bit, not the lowest.
        EXPECT_EQ(getYNBits(9, 1), 0x80);
        EXPECT_EQ(getYNBits(9, 9), 0);
        EXPECT_EQ(getYNBits(9, 0), 0);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// ---- records -------------------------------------------------------------------------------------

std::string text(FCB* fcb, int field) { return textOf(ZMStrOfSlot(repoFieldSlot(fcb, field))); }
// Skips the two header bytes of the slot without looking at the kind, so the field must be
// numeric. Unlike repoFieldNumber it gives 0 for an empty field.
int number(FCB* fcb, int field) { return Ntoi(reinterpret_cast<ZMNum*>(repoFieldSlot(fcb, field) + 2)); }
// A number field as text ("-123.45", ".5").
std::string numberText(FCB* fcb, int field) {
    ZMStrBuffer<64> out;
    NtosSep(reinterpret_cast<ZMNum*>(repoFieldSlot(fcb, field) + 2), out.get(), 0);
    return textOf(out.get());
}
// Goes through a string and stoN, so the value is converted to the field's own number form.
void setNumber(FCB* fcb, int field, const char* value) {
    ZMStrBuffer<64> in;
    ZMStrAssignSz(in.get(), value);
    stoN(in.get(), reinterpret_cast<ZMNum*>(repoFieldSlot(fcb, field) + 2));
}
// Copies the units one by one up to the stored length, which counts characters and not bytes.
std::u16string wide(FCB* fcb, int field) {
    const auto* w = reinterpret_cast<const ZMWStr*>(repoFieldSlot(fcb, field) + 2);
    std::u16string out;
    for (int i = 0; i < wstrLength(w); ++i) out += char16_t(wstrUnit(w, i));
    return out;
}
// Stores the key at its own length without padding, unlike repoSetKey.
void setKey(FCB* fcb, const std::string& key) {
    ZMStrAssignN(reinterpret_cast<ZMStr*>(fcb->fkey), key.data(), int(key.size()));
}

// Reads three keys in a row through one FCB, a full record, an empty one and a missing one, and
// then a second file, so that leftovers of an earlier read would show.
TEST_F(RepoFiles, ARecordFromTheWriterFillsTheFields) {
    writeRepoFile(zanpath, repoFileTable[RF_FILEDEF],
                  {{"CUSTOMER",
                    {{1, repoText("CUST")},
                     {2, repoText("Customer master")},
                     {3, repoNumber("-123.45")},
                     {4, repoNumber("1234567890123")},
                     {10, repoText(std::string(32, 'L'))}}},
                   {"EMPTY", {}}});
    writeRepoFile(zanpath, repoFileTable[RF_VARDEF],
                  {{"V1", {{1, repoText(std::string(100, 'x') + "end")},
                           {5, repoNumber("0.5")},
                           {8, repoWide(u"\u00c4bc")}}}});
    const SessionEnd end = session([] {
        ASSERT_NE(alcfiFILEDEF(5), nullptr);
        FCB* fcb = FILGetpFCB(5);
        setKey(fcb, "CUSTOMER");
        // The answer is the record's length with its key; above 35 means that packed fields follow
        // FILEDEF's key.
        ASSERT_GT(dioRead(0), 35);
        EXPECT_EQ(text(fcb, 1), "CUST");
        EXPECT_EQ(text(fcb, 2), "Customer master");
        EXPECT_EQ(numberText(fcb, 3), "-123.45");
        // Thirteen digits round to the field's twelve.
        EXPECT_EQ(numberText(fcb, 4), "1234567890120");
        EXPECT_EQ(text(fcb, 5), "");
        EXPECT_EQ(text(fcb, 10), std::string(32, 'L'));
        EXPECT_NE(fcb->rcb.rflags & RFLAGS_FOUND, 0);
        EXPECT_EQ(fcb->rcb.rdcnt, 1);
        // A record of empty fields clears what the last one left.
        setKey(fcb, "EMPTY");
        // Exactly the key length: a record without fields stores nothing behind its key, and the
        // read must still empty the variables.
        ASSERT_EQ(dioRead(0), 35);
        EXPECT_EQ(text(fcb, 1), "");
        EXPECT_EQ(number(fcb, 3), 0);
        EXPECT_EQ(text(fcb, 10), "");
        // A missing record is an end, not an error.
        setKey(fcb, "NOSUCH");
        // The missing key also has to clear RFLAGS_FOUND, which the two reads before had set.
        EXPECT_EQ(dioRead(0), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_ENOTFOUND);
        EXPECT_NE(fileLayer().dioflags & DIOFLAGS_END, 0);
        EXPECT_EQ(fcb->rcb.rflags & RFLAGS_FOUND, 0);

        ASSERT_NE(alcfiVARDEF(), nullptr);
        // alcfiVARDEF makes its file current, so fcbp is the new FCB and dioRead now works on
        // VARDEF.
        FCB* vardef = level().fcbp;
        setKey(vardef, "V1");
        ASSERT_GT(dioRead(0), 32);
        EXPECT_EQ(text(vardef, 1), std::string(100, 'x') + "end");
        EXPECT_EQ(numberText(vardef, 5), ".5");
        EXPECT_EQ(wide(vardef, 8), u"\u00c4bc");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// Builds the packed bytes by hand, so the reader is tested without relying on the test writer's
// packing.
TEST_F(RepoFiles, HandMadeBytesReadAsThePackedFormSays) {
    // FILEDEF: key, then field 1 "AB", 2 empty items, field 4 the number 7, a run of 4, then
    // field 9 a 70-byte text into a 1-character field, field 10 a 64-byte text.
    std::string record(35, ' ');
    record.replace(0, 3, "KEY");
    // The literal is split because a hex escape takes all hex digits that follow, and A and B are
    // such digits.
    record += std::string("\x02" "AB", 3);
    // This one byte covers fields 2 and 3, and 0x64 below covers fields 5 to 8, so the long texts
    // land in fields 9 and 10.
    record += char(0x62);
    record += std::string("\x40\x01\x70", 3);
    record += char(0x64);
    record += char(0x80);
    record += char(70);
    record += std::string(70, 'q');
    record += char(0x80);
    record += char(64);
    record += std::string(64, 'r');
    writeZanFile(zanpath, "FILEDEF", 35, {record});
    const SessionEnd end = session([] {
        ASSERT_NE(alcfiFILEDEF(5), nullptr);
        FCB* fcb = FILGetpFCB(5);
        // Old values are planted in fields that the empty runs cover; they must be gone after the
        // read.
        for (int k : {2, 5, 6}) ZMStrAssignSz(ZMStrOfSlot(repoFieldSlot(fcb, k)), "old");
        setKey(fcb, "KEY");
        // The key, then the items in order; the two long texts take 72 and 66 bytes, two more than
        // their characters. The total is 181.
        ASSERT_EQ(dioRead(0), 35 + 3 + 1 + 3 + 1 + 72 + 66);
        EXPECT_EQ(text(fcb, 1), "AB");
        EXPECT_EQ(text(fcb, 2), "");
        EXPECT_EQ(number(fcb, 3), 0);
        EXPECT_EQ(number(fcb, 4), 7);
        EXPECT_EQ(text(fcb, 5), "");
        EXPECT_EQ(text(fcb, 6), "");
        // Seventy characters arrive at a field of one, so only the first is kept; field 10
        // likewise keeps 32 of 64.
        EXPECT_EQ(text(fcb, 9), "q");
        EXPECT_EQ(text(fcb, 10), std::string(32, 'r'));
        // The record ends before field 11, and fields behind the end come out empty.
        EXPECT_EQ(text(fcb, 11), "");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// A mismatch leaves the field empty and the read goes on: field 2 still receives its text between
// the two errors.
TEST_F(RepoFiles, ItemsOfTheWrongKindAreFunctionErrors) {
    std::string record(35, ' ');
    record.replace(0, 3, "BAD");
    record += std::string("\x40\x01\x50", 3);  // a number into a text field
    record += std::string("\x01" "x", 2);       // a text into a text field
    record += std::string("\x01" "y", 2);       // a text into a number field
    writeZanFile(zanpath, "FILEDEF", 35, {record});
    const SessionEnd end = session([] {
        ASSERT_NE(alcfiFILEDEF(5), nullptr);
        FCB* fcb = FILGetpFCB(5);
        setKey(fcb, "BAD");
        EXPECT_GT(dioRead(0), 0);
        EXPECT_EQ(text(fcb, 1), "");
        EXPECT_EQ(text(fcb, 2), "x");
        EXPECT_EQ(number(fcb, 3), 0);
        // Function errors of the field map: 35 for the number in the text field, then 36.
        EXPECT_EQ(ERRLastError().number, 36);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// Covers the round trip of all three field kinds: read with a lock, change, write, read again, and
// compare the raw record as well.
TEST_F(RepoFiles, ALockedReadRewrittenReadsBackChanged) {
    writeRepoFile(zanpath, repoFileTable[RF_VARDEF],
                  {{"V1", {{1, repoText("before")}, {5, repoNumber("12")}}}});
    const SessionEnd end = session([] {
        ASSERT_NE(alcfiVARDEF(), nullptr);
        FCB* vardef = level().fcbp;
        setKey(vardef, "V1");
        // Set before the read, since it asks for the lock on the next read; RFLAGS_LOCKED
        // afterwards shows that it was taken.
        fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
        ASSERT_GT(dioRead(0), 0);
        EXPECT_NE(vardef->rcb.rflags & RFLAGS_LOCKED, 0);
        ZMStrAssignSz(ZMStrOfSlot(repoFieldSlot(vardef, 1)), std::string(70, 'a').c_str());
        setNumber(vardef, 5, "-4.25");
        const std::u16string units = u"wide";
        auto* w = reinterpret_cast<ZMWStr*>(repoFieldSlot(vardef, 8) + 2);
        for (size_t i = 0; i < units.size(); ++i) wstrSetUnit(w, int(i), units[i]);
        // The units alone do not change the string's length, so it is set once they are in place.
        wstrSetLength(w, int(units.size()));
        // Raised only around the write and lowered again before the next read.
        fileLayer().dio.wrtflag = true;
        ASSERT_GE(dioWrite(), 0);
        fileLayer().dio.wrtflag = false;
        // Clear the fields, read again.
        ZMStrAssignSz(ZMStrOfSlot(repoFieldSlot(vardef, 1)), "");
        ZMNumSetZero(reinterpret_cast<ZMNum*>(repoFieldSlot(vardef, 5) + 2));
        // Without clearing all three fields, the second read could pass on the values the test
        // itself had stored.
        wstrSetLength(w, 0);
        ASSERT_GT(dioRead(0), 0);
        EXPECT_EQ(text(vardef, 1), std::string(70, 'a'));
        EXPECT_EQ(numberText(vardef, 5), "-4.25");
        EXPECT_EQ(wide(vardef, 8), u"wide");
        // The record as the writer would pack it.
        const std::string packed = packRepoRecord(
            repoFileTable[RF_VARDEF], {"V1", {{1, repoText(std::string(70, 'a'))},
                                              {5, repoNumber("-4.25")},
                                              {8, repoWide(u"wide")}}});
        // The record's length is a 16-bit value two bytes into the buffer. It bounds the
        // comparison, so extra or missing bytes at the end are noticed too.
        const int16_t length = *reinterpret_cast<int16_t*>(threadContext().pGS->files.rcdbuf + 2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rcdbufRecord()), size_t(length)), packed);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

}  // namespace
}  // namespace kalvo::test
