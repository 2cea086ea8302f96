// Reading the rows of a paging LS over a real ISAM file: a function generated from repository
// records over CUST (30 customers, 10 cells per page), its reads counted by a wrapper on the
// session's read hook.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/paging_records.h"
#include "kernel/srck/function/repo_test_util.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "tests/support/load_session.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

const std::string kFunction = R"(
record FILEHDR CUST
  5 = 8
  6 = CUST
record FILEDEF CUST/001
  1 = AK
  2 = $CUSTNO
  3 = 8
  5 = ALPHA
record FILEDEF CUST/002
  1 = N
  2 = "#BALANCE"
  3 = 12
  5 = NUMBER
  6 = 999V99
isam CUST key 8 record 120
record FUNCTDEF CUSTPAGE
  1 = R
  10 = 0
record LSDEF CUSTPAGE/01
  9 = 1
  10 = 2
record FILESPEC CUSTPAGE/01/01
  1 = CUST
  2 = C
record FLDSPEC CUSTPAGE/001
  1 = $CUSTNO
  11 = 1
  12 = 1
  13 = 8
record FLDSPEC CUSTPAGE/002
  1 = "#BALANCE"
  2 = 10.2
  11 = 1
  12 = 20
  13 = 13
)";

thread_local int tReads = 0;
thread_local const rcb* tLastRcb = nullptr;
thread_local int (*tPlainRead)(rcb*, void*, int, void*, int, int, int) = nullptr;
int countingRead(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    ++tReads;
    tLastRcb = r;
    return tPlainRead ? tPlainRead(r, buffer, capacity, key, mode, lock, options)
                      : sysfrd(r, buffer, capacity, key, mode, lock, options);
}

unsigned char* fieldValue(int n) {
    const FldSpec* f = fieldSpec(n);
    return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(f->pos[0]) + kSlotString;
}
std::string fieldText(int n) {
    const ZMStr* s = reinterpret_cast<const ZMStr*>(fieldValue(n));
    return std::string(strText(s), size_t(strLength(s)));
}
// Customer n's key: "C" and the number, or, with letters given, the n-th letter and the number.
const char* tLetters = nullptr;  // set by the test thread before its session starts
std::string customer(int n) {
    char key[16];
    snprintf(key, sizeof key, "%c%07d", tLetters ? tLetters[n - 1] : 'C', n);
    return key;
}

// CUSTPAGE with selection logic: customers whose balance is 2 or 3 are deselected.
std::string selectingFunction() {
    std::string s = kFunction;
    const std::string ls = "record LSDEF CUSTPAGE/01\n";
    s.insert(s.find(ls) + ls.size(), "  3 = S\n  17 = 1\n");
    return s + R"(logic CUSTPAGE/001
   | IF #BALANCE = 2 OR #BALANCE = 3 THEN DSEL
end
)";
}

class PagingRead : public SessionTest {
protected:
    void run(int customers, const std::function<void(LSL&)>& body, const std::string& function = kFunction) {
        buildOverSampleTerminals(function, zanpath);
        const std::string props = "kalvo.virtualMachine.database.default.zandata=" + zanpath +
                                  "\nkalvo.virtualMachine.vm.public.terminal.type=VT220\n";
        const SessionEnd end = runSession(props, [&] {
            ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
            ASSERT_EQ(openLoadLevels(), 0);
            ASSERT_EQ(loadAsLink("CUSTPAGE"), 0);
            fnl& f = *currentFnl();
            FCB* cust = fcbAt(1);
            ASSERT_TRUE(cust);
            const uint8_t mode = cust->lsmode[0];
            cust->lsmode[0] = 4;
            for (int i = 1; i <= customers; ++i) {
                const std::string k = customer(i);
                ZMStrAssignN(reinterpret_cast<ZMStr*>(fieldValue(1)), k.data(), int(k.size()));
                itoN(i, reinterpret_cast<ZMNum*>(fieldValue(2)));
                f.curfil = 1;
                setfcb();
                dioMakeKey();
                ASSERT_GE(dioWrite(), 0) << k;
            }
            cust->lsmode[0] = mode;
            clearAllFiles();
            alignas(16) unsigned char lslBytes[sizeof(LSL)] = {};
            LSL* l = reinterpret_cast<LSL*>(lslBytes);
            uint16_t ring[40] = {};
            l->curls = 1;
            l->rowtab = ring;
            l->pnrcd = 10, l->keywid = 8, l->keyrest = 0, l->pagmax = 0;
            void* saved = f.lsl;
            f.lsl = l;
            FileLayerState& s = fileLayer();
            tPlainRead = s.hooks.read;
            s.hooks.read = countingRead;
            body(*l);
            s.hooks.read = tPlainRead;
            f.lsl = saved;
        });
        EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
    }
    // Reads row `rec`; the reads it took.
    static int readRow(LSL& l, int rec, int dir = 0) {
        l.pagrec = rec;
        tReads = 0;
        pagRead(dir);
        return tReads;
    }
    static std::string ringSlot(const LSL& l, int slot) {
        return std::string(reinterpret_cast<const char*>(l.rowtab) + 8 * (slot - 1), 8);
    }
};

// With selection logic a row counts only the records it keeps: rows 1, 2 and 3 are customers 1,
// 4 and 5; the rows kept in the ring are those shown.
TEST_F(PagingRead, TheSelectionLogicPassesOverTheRecordsItDeselects) {
    run(
        8,
        [](LSL& l) {
            fnl& f = *currentFnl();
            fnlSetBit(f, 356, true);
            struct Row {
                int row;
                const char* customer;
            } const rows[] = {{1, "C0000001"}, {2, "C0000004"}, {3, "C0000005"}, {6, "C0000008"}};
            for (const Row& r : rows) {
                readRow(l, r.row);
                EXPECT_TRUE(fnlBit(f, 258)) << r.row;
                EXPECT_EQ(fieldText(1), r.customer) << r.row;
            }
            readRow(l, 7);
            EXPECT_FALSE(fnlBit(f, 258)) << "eight records, two deselected";
            EXPECT_EQ(l.pagcnt, 6);
            EXPECT_EQ(ringSlot(l, 2), "C0000004");
        },
        selectingFunction());
}

TEST_F(PagingRead, RowsFollowTheFileAndTheNextRowTakesOneRead) {
    run(30, [](LSL& l) {
        fnl& f = *currentFnl();
        EXPECT_EQ(readRow(l, 1), 1);
        EXPECT_EQ(fieldText(1), customer(1));
        EXPECT_TRUE(fnlBit(f, 258));
        EXPECT_EQ(l.pagread, 1);
        EXPECT_EQ(l.spseq, 1);
        EXPECT_EQ(l.spend, 1);
        EXPECT_GT(readRow(l, 2), 1) << "the first step forward starts over";
        EXPECT_EQ(fieldText(1), customer(2));
        EXPECT_EQ(readRow(l, 3), 1);
        EXPECT_EQ(readRow(l, 4), 1) << "row 3 to row 4 continues from the last read";
        EXPECT_EQ(fieldText(1), customer(4));
        EXPECT_EQ(l.pagcnt, 4);
        EXPECT_FALSE(fnlBit(f, 316));
    });
}

TEST_F(PagingRead, APageAfterTheLastContinuesFromItAndPastTheEndShowsWhatExists) {
    run(30, [](LSL& l) {
        fnl& f = *currentFnl();
        EXPECT_EQ(readRow(l, 10), 10) << "from the start: the first record and nine passed";
        EXPECT_EQ(l.spseq, 1);
        EXPECT_EQ(l.spend, 10);
        for (int i = 1; i <= 10; ++i) EXPECT_EQ(ringSlot(l, i), customer(i)) << i;
        // The first record of the next page: from the page's last, one record on.
        EXPECT_EQ(readRow(l, 12), 3) << "the page's last again, then two passed";
        EXPECT_EQ(fieldText(1), customer(12));
        EXPECT_EQ(l.spseq, 3);
        EXPECT_EQ(l.spend, 12);
        for (int i = 1; i <= 10; ++i) EXPECT_EQ(ringSlot(l, i), customer(i + 2)) << i;
        // A row on the page with dir 1 only moves its kept key into the fields.
        EXPECT_EQ(readRow(l, 5, 1), 0);
        EXPECT_EQ(fieldText(1), customer(5));
        EXPECT_EQ(l.pagread, 5);
        // Past the end.
        readRow(l, 35);
        EXPECT_FALSE(fnlBit(f, 258));
        EXPECT_EQ(l.pagexp, 1);
        EXPECT_EQ(l.pagread, 0);
        EXPECT_EQ(l.pagcnt, 30);
        EXPECT_TRUE(fnlBit(f, 316));
        EXPECT_EQ(l.spend, 30);
        EXPECT_EQ(l.spseq, 21);
        for (int i = 1; i <= 10; ++i) EXPECT_EQ(ringSlot(l, i), customer(i + 20)) << i;
        // The rows that exist are still read.
        EXPECT_EQ(readRow(l, 25), 1);
        EXPECT_EQ(fieldText(1), customer(25));
        EXPECT_TRUE(fnlBit(f, 258));
    });
}

TEST_F(PagingRead, TheLastRecordOfASequentialListIsReadThroughTheRing) {
    run(30, [](LSL& l) {
        fnl& f = *currentFnl();
        fnlSetBit(f, 309, true);
        fnlSetBit(f, 316, false);
        l.pagrec = 4;
        pagFindLast();
        EXPECT_EQ(l.pagcnt, 30);
        EXPECT_EQ(l.pagrec, 4);
        EXPECT_TRUE(fnlBit(f, 316));
        EXPECT_EQ(l.spend, 30);
        EXPECT_EQ(ringSlot(l, 10), customer(30));
        // Records the cycle holds are counted by it.
        fnlSetBit(f, 316, false);
        fnlSetBit(f, 354, true);
        l.srtcnt = 12;
        pagFindLast();
        EXPECT_EQ(l.pagcnt, 12);
        fnlSetBit(f, 354, false);
        fnlSetBit(f, 309, false);
    });
}

TEST_F(PagingRead, AnEmptyFileFindsNothingAndCountsNoRecord) {
    run(0, [](LSL& l) {
        readRow(l, 1);
        EXPECT_FALSE(fnlBit(*currentFnl(), 258));
        EXPECT_EQ(l.pagcnt, 0);
        EXPECT_EQ(l.pagexp, 1);
        EXPECT_EQ(l.pagread, 0);
    });
}

// A locate list starts the row at the first key at or after its value; a value no key reaches
// leaves the row as it is.
TEST_F(PagingRead, ALocateListStartsThePageAtTheFirstKeyAtOrAfterIt) {
    tLetters = "AFKMPS";
    struct Case {
        const char* value;
        int pagrec;        // the row the read ends on
        std::string key;
    } const cases[] = {{"M", 4, "M0000004"}, {"L", 4, "M0000004"}, {"A", 1, "A0000001"}, {"Z", 1, "A0000001"}};
    run(6, [&](LSL& l) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            ZMStrBuffer<8> value;
            ZMStrAssignN(value.get(), c.value, int(strlen(c.value)));
            const void* values[] = {value.get()};
            PagingLocateList list{values, 1};
            l.pagfile = &list;
            l.pagread = 0, l.spseq = 0, l.spend = 0, l.pagcnt = 0;
            readRow(l, 1);
            EXPECT_EQ(l.pagfile, nullptr);
            EXPECT_EQ(l.pagrec, c.pagrec);
            EXPECT_EQ(fieldText(1), c.key);
            EXPECT_EQ(l.pagread, c.pagrec);
            EXPECT_EQ(l.spseq, 1);
            EXPECT_EQ(l.spend, c.pagrec);
            for (int i = 1; i <= c.pagrec; ++i) EXPECT_EQ(ringSlot(l, i), customer(i)) << i;
        }
    });
    tLetters = nullptr;
}

// CUST with a twin FCB (FILEHDR field 33).
std::string twinFunction() {
    std::string s = kFunction;
    const std::string header = "record FILEHDR CUST\n";
    s.insert(s.find(header) + header.size(), "  33 = Y\n");
    return s;
}

std::string keyText(const FCB* fcb) {
    const ZMStr* k = reinterpret_cast<const ZMStr*>(fcb->fkey);
    return std::string(strText(k), size_t(strLength(k)));
}

// While the level holds a record of the first file, the page is read through the file's twin:
// the held record keeps its key and its lock, and a locked row read holds its lock in the twin
// until the twin's unlock. Without a held record the page is read through the file itself.
TEST_F(PagingRead, WhileTheLevelHoldsARecordThePageIsReadThroughTheTwin) {
    run(
        8,
        [](LSL& l) {
            fnl& f = *currentFnl();
            FCB* cust = fcbAt(1);
            ASSERT_TRUE(cust->twin);
            // The level holds customer 5.
            const std::string held = customer(5);
            ZMStrAssignN(reinterpret_cast<ZMStr*>(fieldValue(1)), held.data(), int(held.size()));
            cycleSelectFile(1);
            dioMakeKey();
            fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
            ASSERT_GE(dioRead(0), 0);
            ASSERT_NE(cust->rcb.rflags & RFLAGS_LOCKED, 0);
            ASSERT_NE(cust->twin->rcb.isfd, -1) << "the twin is opened with the file";
            for (int row : {1, 2, 3}) {
                readRow(l, row);
                EXPECT_TRUE(fnlBit(f, 258)) << row;
                EXPECT_EQ(fieldText(1), customer(row));
                EXPECT_EQ(tLastRcb, &cust->twin->rcb) << row;
                EXPECT_EQ(keyText(cust->twin), customer(row));
                EXPECT_EQ(keyText(cust), held) << "the held record's key stays";
                EXPECT_NE(cust->rcb.rflags & RFLAGS_LOCKED, 0) << "and so does its lock";
                EXPECT_EQ(f.fcbp, cust) << "the file itself is current again";
                EXPECT_EQ(fileLayer().mapflags & MAPFLAGS_TWIN, 0);
            }
            // A locked row read holds its lock in the twin, which the twin's unlock releases.
            fnlSetBit(f, 259, true);
            readRow(l, 4);
            fnlSetBit(f, 259, false);
            EXPECT_EQ(fieldText(1), customer(4));
            EXPECT_NE(cust->twin->rcb.rflags & RFLAGS_LOCKED, 0);
            EXPECT_EQ(dioUnlockTwin(), 1);
            EXPECT_EQ(cust->twin->rcb.rflags & RFLAGS_LOCKED, 0);
            EXPECT_NE(cust->rcb.rflags & RFLAGS_LOCKED, 0);
            EXPECT_EQ(keyText(cust), held);
            // The held record released, the page is read through the file.
            dioUnlock();
            EXPECT_EQ(cust->rcb.rflags & RFLAGS_LOCKED, 0);
            readRow(l, 6);
            EXPECT_EQ(fieldText(1), customer(6));
            EXPECT_EQ(tLastRcb, &cust->rcb);
            EXPECT_EQ(keyText(cust), customer(6));
        },
        twinFunction());
}

}  // namespace
}  // namespace kalvo::test
