// FCBs in the session's real FCB tables, filled in the loader's order by the FCB builder:
// twins, linked FCBs, FCBs far into a table, the alternate-definition copy and closing a file
// with its copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/session/session_thread_test_util.h"
#include "tests/support/fcb_builder.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// Checks the copies an FCB can have, and which of them the selecting and closing routines reach,
// inside a session started by runSession. Tests that need files begin a table, describe each file
// in a FileSpec and let addFcb build it; the assertions then follow the twin and link pointers.
// The open and close hooks write into the vector that gEvents points to, so a test has to set that
// pointer before the hooks run and clear it before the vector goes out of scope.
std::vector<std::string>* gEvents = nullptr;
// Raised before each use, so the first handle is 1 and a handle stays distinct from the -1 of a
// closed file.
int gHandle = 0;

int recordOpen(rcb* r) {
    gEvents->push_back(std::string("open ") + r->rfname);
    return ++gHandle;
}
int recordClose(rcb* r) {
    gEvents->push_back(std::string("close ") + r->rfname);
    return 0;
}

class FcbTables : public SessionThreadTest {};

fnl& level() { return *currentFnl(); }

// One file carries both a twin and a link, the next neither, so the test sees what the copies
// share and what each owns.
TEST_F(FcbTables, TheLoaderOrderFillsTheFcbAndItsCopies) {
    runSession("", [] {
        // Set before addFcb runs, because the FCB takes the code set over at that moment; the
        // later change to 8 must not reach it.
        fileLayer().codeset = 7;
        ASSERT_TRUE(beginFcbTable(3));
        FileSpec spec;
        spec.name = "ORDERS";
        spec.access[0] = 4;
        spec.access[2] = 5;  // a linked FCB
        spec.hooks[4] = 55;
        spec.rxopts = RXOPTS_TWIN;
        spec.spectype = 29;  // kind 28: multi-value
        spec.keyLength = 12;
        spec.program = {2, 0x10, 0x12, 0xFFFFFFFFu};
        spec.keyParts = {{0x10, 0, 1, 12, 0, 0}};
        spec.skipEntries = 2;
        FCB* fcb = addFcb(2, spec);
        ASSERT_NE(fcb, nullptr);
        EXPECT_EQ(fcbAt(2), fcb);
        EXPECT_EQ(fcb->codeset, 7) << "99 takes the session's code set at load time";
        fileLayer().codeset = 8;
        EXPECT_EQ(fcb->codeset, 7);
        EXPECT_EQ(fcb->rcb.ftype, 28);
        EXPECT_EQ(fcb->mvlevel, 254);
        EXPECT_EQ(fcb->mvfill, 32);
        EXPECT_EQ(fcb->secperm, 15);
        EXPECT_EQ(fcb->rcb.keylen, 12);
        EXPECT_EQ(fcb->hooks[4], 55);
        EXPECT_STREQ(fcb->rcb.rfname, "ORDERS");
        ASSERT_NE(fcb->twin, nullptr);
        ASSERT_NE(fcb->link, nullptr);
        // The twin points back to its original but shares the original's linked FCB.
        EXPECT_EQ(fcb->twin->twin, fcb);
        EXPECT_EQ(fcb->twin->link, fcb->link);
        for (FCB* copy : {fcb->twin, fcb->link}) {
            EXPECT_EQ(copy->fmap, fcb->fmap);
            EXPECT_EQ(copy->kpart, fcb->kpart);
            EXPECT_EQ(copy->skiptb, fcb->skiptb);
            EXPECT_EQ(copy->rcb.isfd, -1);
            // Each copy has to take its name from its own fname; a pointer copied unchanged would
            // still lead into the original.
            EXPECT_EQ(copy->rcb.rfname, reinterpret_cast<char*>(copy->fname + 2));
            EXPECT_STREQ(copy->rcb.rfname, "ORDERS");
            EXPECT_EQ(zmlayout::strCapacity(reinterpret_cast<ZMStr*>(copy->fkey)), 12);
        }
        // The specification's joined SQL type is stored as kind 10 with subtype 13.
        spec = FileSpec{};
        spec.spectype = 14;
        spec.codeset = 3;
        spec.secclass = "PAY";
        FCB* joined = addFcb(3, spec);
        ASSERT_NE(joined, nullptr);
        EXPECT_EQ(joined->rcb.ftype, 10);
        EXPECT_EQ(joined->subtype, 13);
        EXPECT_EQ(joined->codeset, 3);
        EXPECT_EQ(joined->secperm, 0);
        EXPECT_EQ(joined->twin, nullptr);
        EXPECT_EQ(joined->link, nullptr);
        EXPECT_EQ(fcbAt(2), fcb) << "a later file leaves the earlier ones in place";
    });
}

// The first file's program alone takes 20,000 * 4 = 80,000 bytes, which pushes the second FCB past
// offset 65,535.
TEST_F(FcbTables, AnFcbBeyond64kWorksAndIsMarkedInTheTrace) {
    const SessionRun run = runSession("kalvo.virtualMachine.trace.level.file=9\n", [] {
        ASSERT_TRUE(beginFcbTable(2));
        FileSpec big;
        big.name = "BIG";
        big.program.assign(20000, 0);  // 80,000 bytes of program behind the first FCB
        big.program.back() = 0xFFFFFFFFu;
        ASSERT_NE(addFcb(1, big), nullptr);
        FileSpec far;
        far.name = "FAR";
        FCB* fcb = addFcb(2, far);
        ASSERT_NE(fcb, nullptr);
        uint32_t offset;
        // The entry of index 2 lies at bytes 4 to 7 of the table.
        memcpy(&offset, level().fcbtp + 4, 4);
        EXPECT_GT(offset, 0xFFFFu);
        // Cleared so that a correct fcbp afterwards can only come from setfcb, through the wide
        // offset.
        level().fcbp = nullptr;
        level().curfil = 2;
        setfcb();
        EXPECT_EQ(level().fcbp, fcb);
        EXPECT_STREQ(level().fcbp->rcb.rfname, "FAR");
    });
    // Five hexadecimal digits start at 0x10000, the first offset that gets the mark.
    EXPECT_EQ(countMatchingLines(run.trace,
                                 "index=2, fcb=0x[0-9a-f]+, sizeof\\(fcb\\)=[0-9]+, "
                                 "offset=[0-9a-f]{5,}, >64k $"),
              1);
    EXPECT_EQ(countMatchingLines(run.trace, "index=1, .*offset=[0-9a-f]+ $"), 1);
}

TEST_F(FcbTables, SetfcbWithTheTwinFlagLandsOnTheTwinsLinkedFcb) {
    runSession("", [] {
        ASSERT_TRUE(beginFcbTable(1));
        FileSpec spec;
        spec.rxopts = RXOPTS_TWIN;
        spec.access[1] = 5;
        FCB* fcb = addFcb(1, spec);
        ASSERT_NE(fcb, nullptr);
        // The mark is put on the twin alone, so with the twin flag off setfcb stays at the
        // original, although that has a link as well.
        fcb->twin->rcb.rxopts |= RXOPTS_LINKWRITE;
        struct Case {
            bool twinFlag;
            FCB* expected;
        } cases[] = {{false, fcb}, {true, fcb->twin->link}};
        for (const Case& c : cases) {
            fileLayer().mapflags = c.twinFlag ? MAPFLAGS_TWIN : 0;
            setfcb();
            EXPECT_EQ(level().fcbp, c.expected) << c.twinFlag;
        }
        // Assigning drops the linked-write bit and leaves the twin mark, so the selection now ends
        // at the twin.
        fcb->twin->rcb.rxopts = RXOPTS_TWIN;
        setfcb();
        EXPECT_EQ(level().fcbp, fcb->twin);
        fileLayer().mapflags = 0;
    });
}

TEST_F(FcbTables, AltRcbNeedsActiveAlternatesTheOptionAndACopy) {
    runSession("", [] {
        rcb standard, copy;
        setrcb(&standard, nullptr);
        setrcb(&copy, nullptr);
        standard.altrcb = &copy;
        // The first row meets all three conditions, and each later row breaks exactly one of them.
        struct Case {
            bool active;
            uint8_t ropts;
            uint8_t raltf;
            bool alternate;
        } cases[] = {
            {true, ROPTS_HASALT, RALTF_ALTCOPY, true},
            {false, ROPTS_HASALT, RALTF_ALTCOPY, false},
            {true, 0, RALTF_ALTCOPY, false},
            {true, ROPTS_HASALT, RALTF_RESOLVE, false},
        };
        for (const Case& c : cases) {
            fileLayer().alternatesActive = c.active;
            standard.ropts = c.ropts;
            copy.raltf = c.raltf;
            EXPECT_EQ(altRcb(&standard), c.alternate ? &copy : &standard)
                << c.active << " " << int(c.ropts) << " " << int(c.raltf);
        }
        standard.altrcb = nullptr;
        EXPECT_EQ(altRcb(&standard), &standard);
        fileLayer().alternatesActive = false;
    });
}

TEST_F(FcbTables, DconfcbClosesTheFileItsTwinAndItsLinkedFcb) {
    runSession("", [] {
        std::vector<std::string> events;
        gEvents = &events;
        fileLayer().hooks.open = recordOpen;
        fileLayer().hooks.close = recordClose;
        ASSERT_TRUE(beginFcbTable(3));
        FileSpec a;
        a.name = "A";
        a.rxopts = RXOPTS_TWIN;
        a.access[0] = 5;
        FCB* fa = addFcb(1, a);
        FileSpec b;
        b.name = "B";
        FCB* fb = addFcb(2, b);
        ASSERT_TRUE(fa && fb);
        for (rcb* r : {&fa->rcb, &fa->twin->rcb, &fa->link->rcb, &fb->rcb})
            ASSERT_EQ(connrcb(r), 1);
        events.clear();
        level().curfil = 1;
        // Starts from the twin to show that dconfcb works from the file index and ends at the
        // original.
        level().fcbp = fa->twin;
        dconfcb();
        EXPECT_EQ(events, (std::vector<std::string>{"close A", "close A", "close A"}));
        EXPECT_EQ(fa->rcb.isfd, -1);
        EXPECT_EQ(fa->twin->rcb.isfd, -1);
        EXPECT_EQ(fa->link->rcb.isfd, -1);
        EXPECT_EQ(level().fcbp, fa) << "the file's own FCB is current afterwards";
        // Four opens less the three closes leave B.
        EXPECT_EQ(fileLayer().nopnfs, 1);
        // Nothing without a current file.
        level().curfil = 0;
        dconfcb();
        EXPECT_NE(fb->rcb.isfd, -1);
        // B is the one file still open; index 3 has no FCB and is passed over, yet curfil ends
        // there.
        dconfiles(1, 3);
        EXPECT_EQ(fb->rcb.isfd, -1);
        EXPECT_EQ(level().curfil, 3);
        EXPECT_EQ(fileLayer().nopnfs, 0);
        fileLayer().hooks.open = nullptr;
        fileLayer().hooks.close = nullptr;
        gEvents = nullptr;
    });
}

}  // namespace
}  // namespace kalvo::test
