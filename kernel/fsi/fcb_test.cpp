// FCBs in a level's FCB table: making, naming, keying and selecting them; the boot-file classes.
#include "kernel/fsi/fcb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

// A level whose FCB table (slots entries) lies in a buffer of the test.
class FcbTable : public TraceTest {
protected:
    // Builds by hand the link record, the offset table behind it and the allocation pointer behind
    // that. With 12 slots the table begins at byte 40 and the first FCB at 40 + 48 = 88, which is
    // a multiple of 8.
    void SetUp() override {
        TraceTest::SetUp();
        memory.assign(200000, 0);
        auto* link = reinterpret_cast<FCBLNK*>(memory.data());
        link->t_end = reinterpret_cast<char*>(memory.data()) + memory.size();
        link->slots = 12;
        level = fnl{};
        level.fcbtp = reinterpret_cast<char*>(memory.data()) + sizeof(FCBLNK);
        level.fcbalcp = level.fcbtp + 4 * 12;
        // The routines under test take no level or file layer as arguments; they find both through
        // these two settings.
        setCurrentFnl(&level);
        setFileLayer(&files);
    }
    // Both pointers lead into this fixture, so they are withdrawn before it is destroyed.
    void TearDown() override {
        setCurrentFnl(nullptr);
        setFileLayer(nullptr);
        TraceTest::TearDown();
    }
    // Makes file `index` at the allocation pointer (aligned) with a key of `keyLength`.
    FCB* make(int index, int keyLength, const char* name = "FILE") {
        // Rounds up to the next multiple of 8, as a key buffer may end at any even address: 90
        // becomes 96.
        level.fcbalcp = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(level.fcbalcp) + 7) & ~uintptr_t(7));
        // initfcb takes the file index from curfil, not from a parameter.
        level.curfil = static_cast<uint8_t>(index);
        FCB* fcb = initfcb(level.fcbalcp);
        if (fcb) {
            setfcbname(fcb, name, int(strlen(name)));
            alcfcbkey(fcb, keyLength);
        }
        return fcb;
    }

    std::vector<uint64_t> memory;  // 8-byte aligned
    fnl level{};
    FileLayerState files;
};

TEST_F(FcbTable, InitfcbRecordsTheFcbAndClearsIt) {
    startTrace("kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.file=9\n");
    files.codeset = 7;
    char* at = level.fcbalcp;
    // Filled with a pattern so that the zeros checked below prove the clearing.
    memset(at, 0x5A, sizeof(FCB));
    level.curfil = 3;
    FCB* fcb = initfcb(at);
    ASSERT_EQ(fcb, reinterpret_cast<FCB*>(at));
    EXPECT_EQ(level.fcbp, fcb);
    // File index 3 uses entry 2, counted from 0.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(level.fcbtp)[2], uint32_t(at - level.fcbtp));
    EXPECT_EQ(fcbAt(3), fcb);
    EXPECT_EQ(fcbAt(2), nullptr);
    EXPECT_EQ(fcb->rcb.isfd, -1);
    EXPECT_EQ(fcb->rcb.rflags, 0);
    EXPECT_EQ(fcb->twin, nullptr);
    EXPECT_EQ(fcb->codeset, 7);
    // Outside the table nothing is recorded.
    level.curfil = 13;
    // The table has 12 slots, so 13 is the first index beyond it.
    EXPECT_EQ(initfcb(at), nullptr);
    EXPECT_EQ(fcbAt(13), nullptr);
    EXPECT_EQ(fcbAt(0), nullptr);
    // An FCB 64k or more behind the table's start is marked in the trace only.
    level.curfil = 4;
    // 70,000 is 11170 in hexadecimal, the offset the trace line below has to show.
    char* far = level.fcbtp + 70000;
    EXPECT_EQ(initfcb(far), reinterpret_cast<FCB*>(far));
    EXPECT_EQ(fcbAt(4), reinterpret_cast<FCB*>(far));
    thTermThreadLocals();
    const std::string trace = myTrace();
    EXPECT_EQ(countMatchingLines(trace, "index=3, fcb=0x[0-9a-f]+, sizeof\\(fcb\\)=[0-9]+, offset=[0-9a-f]+ $"), 1);
    EXPECT_EQ(countMatchingLines(trace, "index=4, fcb=0x[0-9a-f]+, sizeof\\(fcb\\)=[0-9]+, offset=11170, >64k $"), 1);
}

TEST_F(FcbTable, NamesAndKeysLiveInTheFcb) {
    FCB* fcb = make(1, 35, "A_NAME_OF_MORE_THAN_THIRTY_FIVE_CHARACTERS");
    ASSERT_NE(fcb, nullptr);
    const auto* name = reinterpret_cast<const ZMStr*>(fcb->fname);
    EXPECT_EQ(zmlayout::strLength(name), 35);
    EXPECT_STREQ(fcb->rcb.rfname, "A_NAME_OF_MORE_THAN_THIRTY_FIVE_CHA");
    EXPECT_EQ(fcb->rcb.keylen, 35);
    const auto* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
    EXPECT_EQ(zmlayout::strCapacity(key), 35);
    EXPECT_EQ(zmlayout::strLength(key), 0);
    // Two bytes in front and 35 of text make 37, rounded up to 38.
    EXPECT_EQ(level.fcbalcp, reinterpret_cast<char*>(fcb->fkey) + 38);
    EXPECT_EQ(fcb->tokey, nullptr);
    // A short key never lets the next allocation into the FCB's own bytes.
    FCB* small = make(2, 2, "S");
    EXPECT_GE(level.fcbalcp, reinterpret_cast<char*>(small) + sizeof(FCB));
    // With full-function SQL a second buffer follows as the end key.
    files.fullFunctionSql = true;
    FCB* sql = make(3, 10, "Q");
    ASSERT_NE(sql->tokey, nullptr);
    // A key of 10 needs 2 * (13 / 2) = 12 bytes, so the second buffer starts 12 behind the first
    // and ends at 24.
    EXPECT_EQ(reinterpret_cast<char*>(sql->tokey), reinterpret_cast<char*>(sql->fkey) + 12);
    EXPECT_EQ(zmlayout::strCapacity(sql->tokey), 10);
    EXPECT_GE(level.fcbalcp, reinterpret_cast<char*>(sql->fkey) + 24);
}

TEST_F(FcbTable, TheReservationCoversTheFcbAndItsKeys) {
    const int fcb = (int(sizeof(FCB)) + 7) & ~7;
    EXPECT_GE(fcbReservation(0, false), kFcbReserve);
    // A key of 250 takes 2 * (253 / 2) = 252 bytes, two of them 504.
    EXPECT_EQ(fcbReservation(250, false), std::max(kFcbReserve, fcb + 252));
    EXPECT_EQ(fcbReservation(250, true), std::max(kFcbReserve, fcb + 504));
    EXPECT_EQ(kFcbMaxRequest, 511960);
    // What alcfcbkey takes stays inside the reservation.
    for (int key : {1, 36, 250}) {
        char* start = level.fcbalcp;
        make(1, key);
        // The extra 8 covers the bytes that make skips to align the FCB.
        EXPECT_LE(level.fcbalcp - start, fcbReservation(key, false) + 8) << key;
    }
}

TEST_F(FcbTable, SetfcbFollowsTheTwinOnlyWithTheTwinFlagThenTheLink) {
    FCB* fcb = make(5, 8);
    // Plain copies on the stack serve, since setfcb reaches twin and link by pointer and not
    // through the table.
    FCB twin = *fcb, linked = *fcb;
    fcb->twin = &twin;
    twin.link = &linked;
    // Marked on the twin only: the link is reached by way of the twin or not at all.
    twin.rcb.rxopts = RXOPTS_LINKWRITE;
    level.curfil = 5;
    setfcb();
    EXPECT_EQ(level.fcbp, fcb) << "no twin mark";
    fcb->rcb.rxopts = RXOPTS_TWIN;
    setfcb();
    EXPECT_EQ(level.fcbp, fcb) << "twin flag off";
    files.mapflags = MAPFLAGS_TWIN;
    setfcb();
    EXPECT_EQ(level.fcbp, &linked) << "the twin's linked-write mark leads to its link";
    // Index 6 is inside the table but empty, which has to clear the fcbp left from before.
    level.curfil = 6;
    setfcb();
    EXPECT_EQ(level.fcbp, nullptr);
}

TEST(SetrcbEntry, TakesKeyLengthAndNameFromAKernelFileEntry) {
    static const unsigned char entry[] = {36, 4, 'M', 'S', 'G', 'F', 0};
    rcb r;
    // Every field starts as garbage, so a zero afterwards shows that setrcb wrote it.
    memset(&r, 0xA5, sizeof r);
    setrcb(&r, entry);
    EXPECT_EQ(r.keylen, 36);
    EXPECT_STREQ(r.rfname, "MSGF");
    EXPECT_EQ(r.isfd, -1);
    EXPECT_EQ(r.ropts, 0);
    EXPECT_EQ(r.altrcb, nullptr);
}

TEST(BootFiles, ClassesOfTheKernelFiles) {
    const struct {
        const char* name;
        int cls;
    } cases[] = {
        {"FILEDEF", 1}, {"$BOOTPATH/FILEDEF", 1}, {"XMLATTR", 1}, {"ACTRLS", 2},
        {"FUNCTDEF", 2}, {"MSGF", 2},  {"VARDEF", 2}, {"SECURITY", 3}, {"SYSDEF2", 3},
        {"TERMMAST", 3}, {"CRTCTL", 3}, {"DBSLREF", 3}, {"LOGONF", 3}, {"CODESET", 3},
        {"filedef", 0}, {"CUSTOMER", 0}, {"", 0}, {"$BOOTPATH/", 0}, {"$BOOTPATH/CUSTOMER", 0},
    };
    // The name has to match in upper case, and a leading $BOOTPATH/ does not change the class.
    for (const auto& c : cases) EXPECT_EQ(isBootFile(c.name), c.cls) << c.name;
    EXPECT_EQ(isBootFile(nullptr), 0);
}

}  // namespace
}  // namespace kalvo::test
