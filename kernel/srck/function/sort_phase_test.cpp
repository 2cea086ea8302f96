// The sort phase of a report cycle over real ISAM files: functions generated from repository
// records, loaded in a test session and run through procupd, the order of the records the cycle
// processes against hand-sorted lists; the key's length limits; the ORDER BY path of an SQL file
// answered by the recording SQL layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/sql_recording.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/cycle_seams.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/repo_test_util.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/function/update_cycle.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "tests/support/load_session.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// Number under which run() swaps the handler reached by the logic line UMSG($CUSTNO) of
// sortedReport; the handler found there is put back after the cycle.
constexpr int kUmsg = 22;
// Points at a vector on run()'s stack while a report runs and is null otherwise, when
// recordMessage drops what it gets. The session body sets it, so the thread that runs the logic is
// the one that reads it.
thread_local std::vector<std::string>* tMessages = nullptr;
void recordMessage(int) {
    if (tMessages) tMessages->push_back(builtinArgumentsLine());
}
// Filled through the sysError neighbour. run() points it at Run::errors, and a test may point it
// elsewhere for part of a run to keep the errors of several sorts apart.
thread_local std::vector<int>* tErrors = nullptr;
void recordError(int number, const char* const*, int) {
    if (tErrors) tErrors->push_back(number);
}
thread_local int tReads = 0;
// The read hook found before countingRead took its place. It may be null, and the read then goes
// to sysfrd, so counting does not change what the caller gets.
int (*tRead)(rcb*, void*, int, void*, int, int, int) = nullptr;
int countingRead(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    // Counted before the read is passed on, so a read that fails or finds nothing counts as well.
    ++tReads;
    return (tRead ? tRead : sysfrd)(r, buffer, capacity, key, mode, lock, options);
}

// SCUST: key 8, a name of 10 and a signed balance with cents.
const std::string kFile = R"(
record FILEHDR SCUST
  5 = 8
  6 = SCUST
record FILEDEF SCUST/001
  1 = AK
  2 = $CUSTNO
  3 = 8
  5 = ALPHA
record FILEDEF SCUST/002
  1 = A
  2 = $NAME
  3 = 10
  5 = ALPHA
record FILEDEF SCUST/003
  1 = N
  2 = "#BAL"
  3 = 12
  5 = NUMBER
  6 = S99V99
isam SCUST key 8 record 120
)";

// A report over SCUST sorted by `sortFields` (LSDEF fields 18 on); its field logic reports
// each record's key.
std::string sortedReport(const std::vector<std::string>& sortFields) {
    std::string d = kFile + R"(
record FUNCTDEF SORTR
  1 = R
  10 = 0
record LSDEF SORTR/01
  3 = Y
  9 = 1
  10 = 3
)";
    // The lines join the LSDEF record that is still open at the end of `d`, so this loop has to
    // come before FILESPEC is appended. {"$NAME,D", "\"#BAL\""} gives "18 = $NAME,D" and "19 =
    // "#BAL"".
    for (size_t i = 0; i < sortFields.size(); ++i) d += "  " + std::to_string(18 + i) + " = " + sortFields[i] + "\n";
    d += R"(record FILESPEC SORTR/01/01
  1 = SCUST
  2 = C
record FLDSPEC SORTR/001
  1 = $CUSTNO
  11 = 1
  12 = 1
  13 = 8
  14 = 2
record FLDSPEC SORTR/002
  1 = $NAME
  11 = 1
  12 = 10
  13 = 10
record FLDSPEC SORTR/003
  1 = "#BAL"
  2 = 10.2
  11 = 1
  12 = 22
  13 = 13
logic SORTR/002
   | UMSG($CUSTNO)
end
)";
    return d;
}

struct Customer {
    std::string key, name, balance;
};

// Each test builds a description, then calls run(), which loads the report in a fresh session,
// writes the customers, puts its recorders in place and takes them out again at the end.
class SortPhase : public SessionTest {
public:
    void build(const std::string& description) { buildOverSampleTerminals(description, zanpath); }
    // Address of the value of field `n`, numbered as the FLDSPEC records: 1 $CUSTNO, 2 $NAME, 3
    // #BAL. The position counts two-byte units from the level's data, hence the doubling, and
    // kSlotString more bytes lead to the value itself.
    static unsigned char* fieldValue(int n) {
        const FldSpec* f = fieldSpec(n);
        return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(f->pos[0]) + kSlotString;
    }
    static void writeCustomers(const std::vector<Customer>& customers) {
        FCB* file = fcbAt(1);
        ASSERT_TRUE(file);
        // The mode of the first LS for this file is 4 only while the records are written; the
        // report then runs with the mode it was loaded with.
        const uint8_t mode = file->lsmode[0];
        file->lsmode[0] = 4;
        for (const Customer& c : customers) {
            ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(1)), c.key.c_str());
            ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(2)), c.name.c_str());
            ZMStrBuffer<40> t;
            ZMStrAssignSz(t.get(), c.balance.c_str());
            // The balance goes through stoN because the field holds a packed number and not its
            // text.
            stoN(t.get(), reinterpret_cast<ZMNum*>(fieldValue(3)));
            currentFnl()->curfil = 1;
            setfcb();
            // The key is made from the field values, so the fields must be filled and the file
            // made current before this call.
            dioMakeKey();
            ASSERT_GE(dioWrite(), 0) << c.key;
        }
        file->lsmode[0] = mode;
        // Empties the fields; otherwise the last customer's values would still be there when the
        // next read key is built.
        clearAllFiles();
    }
    struct Run {
        std::vector<std::string> keys;  // the records in the order the cycle processed them
        std::vector<int> errors;
        // -1 stays when the session body ended before the value was taken, since a failed ASSERT
        // in the body leaves only the body and run() still returns its result.
        int sorted = -1;
        int locksBefore = -1, locksAfter = -1;  // the driving file's lock count around the cycle
    };
    // Runs the report over `customers`; `prepare` runs after they were written. Without `cycle`
    // only `prepare` runs, in a level of LS 1 of its own.
    Run run(const std::vector<Customer>& customers, const std::function<void()>& prepare = {}, bool cycle = true) {
        Run out;
        const SessionEnd end = runSession(
            "kalvo.virtualMachine.database.default.zandata=" + zanpath +
                "\nkalvo.virtualMachine.vm.public.terminal.type=VT220\nkalvo.virtualMachine.vm.public.tempDir=" + path("tmp") + "\n",
            [&] {
                ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
                ASSERT_EQ(openLoadLevels(), 0);
                ASSERT_EQ(loadAsLink("SORTR"), 0);
                // Both seam controls start from their defaults, so settings of an earlier test in
                // the same process do not reach this cycle.
                procfunControl() = ProcfunControl{};
                cycleSeamControl() = CycleSeamControl{};
                writeCustomers(customers);
                fnlSetBit(*currentFnl(), 248, true);
                // The report needs its sort file before sort() or wtsrtk() is called; it is opened
                // here only when loading has not already done so.
                if (!sortFile().open) sortOpen();
                if (!cycle) {
                    // As the cycle starts: LS 1 current and the read key built from the
                    // emptied fields.
                    ASSERT_EQ(alclcl(), 0);
                    // sort() and wtsrtk() work on the current LS, so a run without the cycle has
                    // to make LS 1 current itself.
                    static_cast<LSL*>(currentFnl()->lsl)->curls = 1;
                    setls(1);
                    cycleSelectFile(1);
                    dioMakeKey();
                }
                std::vector<std::string> messages;
                tMessages = &messages;
                tErrors = &out.errors;
                const LgcBuiltinHandler found = lgcBuiltinHandler(kUmsg);
                lgcSetBuiltin(kUmsg, recordMessage);
                const BaseNeighbours saved = baseNeighbours();
                // A copy of the present neighbours with one entry changed, so every other call
                // keeps its usual target.
                BaseNeighbours t = saved;
                t.sysError = recordError;
                setBaseNeighbours(t);
                // The old hook is kept before the new one goes in; the other way round
                // countingRead would call itself without end.
                tRead = fileLayer().hooks.read;
                fileLayer().hooks.read = countingRead;
                tReads = 0;
                // Runs with the recorders in place and before the cycle, so its own errors and
                // reads are recorded too.
                if (prepare) prepare();
                out.locksBefore = fcbAt(1)->rcb.lokcnt;
                if (cycle) procupd();
                out.locksAfter = fcbAt(1)->rcb.lokcnt;
                // From here on the order undoes the set-up: the read hook first, then the count is
                // taken and the sort file closed while errors are still recorded, then the
                // neighbours and the message handler.
                fileLayer().hooks.read = tRead;
                out.sorted = srtSortedCount(1);
                sortClose();
                setBaseNeighbours(saved);
                lgcSetBuiltin(kUmsg, found);
                tMessages = nullptr;
                tErrors = nullptr;
                // Copied out because `messages` ends with the session body.
                out.keys = messages;
            });
        EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
        return out;
    }
    void SetUp() override {
        SessionTest::SetUp();
        // run() hands this directory to the session as its tempDir, so it has to exist before the
        // session starts.
        ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
    }
};

// Mixed values in key order; each case lists the keys as the sort must give them.
const std::vector<Customer> kMixed = {
    {"K0000001", "Bert", "1.00"},  {"K0000002", "Anna", "-2.00"}, {"K0000003", "Bert", "0"},
    {"K0000004", "Anna", "-1.00"}, {"K0000005", "Carl", "1.00"},  {"K0000006", "Anna", "-1.00"},
    {"K0000007", "Bert", "-0.50"}, {"K0000008", "Carl", "12.25"},
};

// `fields` are written as in LSDEF, with ",D" for descending; `order` lists the customer keys as
// the cycle must report them.
struct OrderCase {
    std::vector<std::string> fields;
    std::vector<std::string> order;
};
class SortOrder : public SortPhase, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SortOrder, RecordsComeInTheOrderOfTheSortFields) {
    build(sortedReport(GetParam().fields));
    const Run r = run(kMixed);
    EXPECT_EQ(r.keys, GetParam().order);
    // All eight customers of kMixed take part, equal balances included, since the primary key
    // behind the segments keeps their sort keys apart.
    EXPECT_EQ(r.sorted, 8);
    EXPECT_EQ(r.locksAfter, r.locksBefore) << "every sorted record read is released";
    EXPECT_TRUE(r.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SortOrder,
    ::testing::Values(
        // Numbers: -2 < -1 < -0.5 < 0 < 1 < 12.25; equal values keep their key order.
        OrderCase{{"\"#BAL\""}, {"K0000002", "K0000004", "K0000006", "K0000007", "K0000003", "K0000001", "K0000005", "K0000008"}},
        // A descending text puts "B..." before "A..."; the balance ascending within a name.
        OrderCase{{"$NAME,D", "\"#BAL\""}, {"K0000005", "K0000008", "K0000007", "K0000003", "K0000001", "K0000002", "K0000004", "K0000006"}},
        // Descending numbers; ties still in key order.
        OrderCase{{"\"#BAL,D\""}, {"K0000008", "K0000001", "K0000005", "K0000003", "K0000007", "K0000004", "K0000006", "K0000002"}}));

class SortKeyLength : public SortPhase, public ::testing::WithParamInterface<int> {};

TEST_P(SortKeyLength, OnlyAFunctionSortKeyOfAtMost250Sorts) {
    const int length = GetParam();
    build(sortedReport({"\"#BAL,D\""}));
    int reads = -1;
    const Run r = run(kMixed, [&] {
        setls(1);
        // The length is set by hand, so the limit is tried without a report whose fields really
        // add up to it; 251 still fits the byte that holds it.
        fnspec().rptStrCap = uint8_t(length);
        // Zeroed directly before sort(), so the count holds the reads of the sort and none of
        // those that setls() may have caused.
        tReads = 0;
        sort();
        reads = tReads;
        srtKeyStart(1);
        // 251 becomes 250 again, so that the steps after `prepare`, such as sortClose(), meet a
        // length within the limit.
        fnspec().rptStrCap = uint8_t(std::min(length, 250));
    }, false);
    if (length <= 250) {
        EXPECT_TRUE(r.errors.empty());
        EXPECT_GT(reads, 0);
    } else {
        EXPECT_EQ(r.errors, std::vector<int>({255})) << "reported before any read";
        EXPECT_EQ(reads, 0);
    }
}

// The last length that sorts and the first one refused.
INSTANTIATE_TEST_SUITE_P(Limit, SortKeyLength, ::testing::Values(250, 251));

TEST_F(SortPhase, TheSortFileIsEmptyAfterItsLsAndRemovedWithItsFunction) {
    build(sortedReport({"$NAME"}));
    std::string name;
    // The name is copied while the file is open, before the cycle; by the time run() returns the
    // file is closed.
    const Run r = run(kMixed, [&] { name = sortFile().file.rfname ? sortFile().file.rfname : ""; });
    EXPECT_EQ(r.keys.size(), 8u);
    ASSERT_FALSE(name.empty());
    struct stat st;
    // stat failing means that no file of that name is there any more.
    EXPECT_NE(stat(name.c_str(), &st), 0) << name << " is left";
}

TEST_F(SortPhase, WtsrtkKeepsTheSortFileInStepWithAnAddedAndARemovedRecord) {
    build(sortedReport({"$NAME"}));
    std::vector<std::string> after;
    int counted = -1;
    run(kMixed, [&] {
        setls(1);
        sort();
        LSL* l = static_cast<LSL*>(currentFnl()->lsl);
        // The starting point of the count: 8 after the sort, 9 after the record added below, 8
        // again after the removal.
        ASSERT_EQ(l->srtcnt, 8);
        // A new record with the first name of all, then the removal of K0000003 (Bert).
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(1)), "K0000009");
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(2)), "Aaron");
        currentFnl()->curfil = 1;
        setfcb();
        // Both parts of the sort key must be up to date: the name segment comes from the field and
        // the primary key from the file's key, which this call rebuilds after $CUSTNO changed.
        dioMakeKey();
        ASSERT_EQ(wtsrtk(false), 0);
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(1)), "K0000003");
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(2)), "Bert");
        dioMakeKey();
        ASSERT_EQ(wtsrtk(true), 0);
        // The refused removal must not lower the count either: it is read afterwards and still has
        // to be 8.
        EXPECT_EQ(wtsrtk(true), -1) << "no longer there";
        counted = l->srtcnt;
        srtKeyStart(1);
        while (srtread(1)) {
            const SortFile& s = sortFile();
            // The primary key lies behind the prefix byte and the name's segment, which is as long
            // as the field's capacity of 10: bytes 11 to 18.
            after.emplace_back(reinterpret_cast<const char*>(s.key) + 1 + 10, 8);
        }
        srtKeyStart(1);
        sortFile().end = true;
    }, false);
    EXPECT_EQ(counted, 8);
    // Aaron (K0000009) leads, then Anna three times, Bert without the removed K0000003, and Carl
    // twice, each name in key order.
    EXPECT_EQ(after, std::vector<std::string>({"K0000009", "K0000002", "K0000004", "K0000006", "K0000001",
                                               "K0000007", "K0000005", "K0000008"}));
}

// The second sort of the LS finds the keys of the first in the file and replaces them.
TEST_F(SortPhase, AColumnSortTakesTheClickedFieldAndASecondClickReversesIt) {
    build(sortedReport({"$NAME"}));
    std::vector<std::vector<std::string>> orders;
    const Run r = run(kMixed, [&] {
        setls(1);
        LSL* l = static_cast<LSL*>(currentFnl()->lsl);
        // The first pass selects the column and sorts it ascending; the second uses the same
        // column again and so turns it round.
        for (int click = 0; click < 2; ++click) {
            l->srtfld = 3;  // the balance column
            // The fields are emptied and the read key rebuilt before each sort, so that the second
            // also starts at the beginning of the customer file and not where the first ended.
            clearAllFiles();
            cycleSelectFile(1);
            dioMakeKey();
            sort();
            EXPECT_EQ(l->srtcnt, 8);
            // The number's segment takes 8 bytes here, (capacity + 1) / 2 + 2 for a capacity of 11
            // or 12, so the primary key begins at byte 9.
            std::vector<std::string> keys;
            while (srtread(1)) keys.emplace_back(reinterpret_cast<const char*>(sortFile().key) + 1 + 8, 8);
            orders.push_back(keys);
        }
        sortFile().end = true;
        // 0 means no column sort, so the LS goes back to its own description.
        l->srtfld = 0;
    }, false);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0], std::vector<std::string>({"K0000002", "K0000004", "K0000006", "K0000007", "K0000003",
                                                   "K0000001", "K0000005", "K0000008"}));
    // Not the exact reverse of the first list: K0000001 stays before K0000005 (both 1.00) and
    // K0000004 before K0000006 (both -1.00), because only the segment is inverted and not the
    // primary key.
    EXPECT_EQ(orders[1], std::vector<std::string>({"K0000008", "K0000001", "K0000005", "K0000003", "K0000007",
                                                   "K0000004", "K0000006", "K0000002"}));
}

// The sorted-record count is 16 bits: a paging LS stops at 65,534 records with error 111, any
// other LS counts up to 65,535 and its sort file keeps every record.
TEST_F(SortPhase, TheSortedCountStopsAt65534ForAPagingLsAndAt65535Else) {
    build(sortedReport({"$NAME"}));
    std::vector<Customer> many;
    char key[16];
    // M0000000 to M0065535, one record more than 16 bits can count. Name and balance are the same
    // throughout, so the primary key alone tells the sort keys apart.
    for (int i = 0; i < 65536; ++i) {
        snprintf(key, sizeof key, "M%07d", i);
        many.push_back({key, "N", "1"});
    }
    struct Seen {
        int count = -1;
        int records = 0;
        std::vector<int> errors;
    };
    Seen paging, plain;
    run(many, [&] {
        Lscb* cb = lsControlBlock(1);
        // The same customers are sorted twice in one session, first with the paging bit and then
        // without, each pass with its own results.
        for (Seen* seen : {&paging, &plain}) {
            const bool isPaging = seen == &paging;
            if (isPaging) cb->flags[0] |= 0x40;  // switch bit 358: a paging LS
            // Replaces run()'s vector for the length of the sort, so error 111 is credited to the
            // pass that raised it.
            tErrors = &seen->errors;
            clearAllFiles();
            cycleSelectFile(1);
            dioMakeKey();
            sort();
            tErrors = nullptr;
            // The count is taken from the LS level, while the loop below counts what the file
            // really holds; the plain pass expects the two to differ by one.
            seen->count = static_cast<LSL*>(currentFnl()->lsl)->srtcnt;
            while (srtread(1)) ++seen->records;
            cb->flags[0] &= uint8_t(~0x40);
            // Closing removes the file, so the second pass begins with an empty one and cannot
            // count records of the first.
            sortClose();
            sortOpen();
        }
    }, false);
    EXPECT_EQ(paging.count, 65534);
    EXPECT_EQ(paging.errors, std::vector<int>({111}));
    EXPECT_EQ(paging.records, 65534) << "the records sorted so far stay";
    EXPECT_EQ(plain.count, 65535);
    EXPECT_TRUE(plain.errors.empty());
    EXPECT_EQ(plain.records, 65536) << "the sort file keeps every record";
}

// ---- the ORDER BY of an SQL file ---------------------------------------------------------------

std::vector<std::string> orderCalls(const SqlRecorder& sql) {
    std::vector<std::string> out;
    for (const SqlRecordedCall& c : sql.calls()) {
        // The first eight characters cover qgSqlFExpInit, Col, Op, Term and Quit. An entry is the
        // name, the flags and the key length, as in "qgSqlFExpCol 1 2"; other SQL calls are left
        // out.
        if (c.call.compare(0, 8, "qgSqlFEx") == 0 || c.call == "qgSqlFJoin")
            out.push_back(c.call + " " + std::to_string(c.flags) + " " + std::to_string(c.keyLength));
    }
    return out;
}

// The report's sort logic asks for the database's order (ENABLE(346)).
std::string sqlOrderedReport(const std::vector<std::string>& fields) {
    std::string d = sortedReport(fields);
    // The eight characters "  3 = Y\n" occur first in the LSDEF record, so the new field 17, the
    // number of the sort logic, lands there. It names the logic SORTR/003 appended below.
    d.replace(d.find("  3 = Y\n"), 8, "  3 = Y\n  17 = 3\n");
    return d + "logic SORTR/003\n   | ENABLE(346)\nend\n";
}

struct SqlCase {
    const char* name;
    std::vector<std::string> fields;
    int join;  // qgSqlFJoin's answer
    std::vector<std::string> calls;
    // True when the records must still go through the sort file, because the database did not take
    // over the order.
    bool localSort;
};
class SqlOrder : public SortPhase, public ::testing::WithParamInterface<SqlCase> {};

TEST_P(SqlOrder, AnSqlFileTakesTheSortAsAnOrderBy) {
    const SqlCase& c = GetParam();
    build(sqlOrderedReport(c.fields));
    SqlRecorder sql;
    // The join's answer decides the path: 0 accepts the order, -1 refuses it.
    sql.script("qgSqlFJoin", SqlScriptedAnswer{c.join, {}, {}});
    bool sorting = false;
    run(kMixed, [&] {
        setls(1);
        const int16_t kind = fcbAt(1)->rcb.ftype;
        // Only for the length of the sort: the customers are in an ISAM file, and the kind is put
        // back before the run goes on to close things.
        fcbAt(1)->rcb.ftype = 8;  // the file now stands for an SQL table
        sql.clearCalls();
        sort();
        // Switch 344 is on when the cycle is to read the sort file. Its value is kept, then it is
        // cleared, as no cycle follows.
        sorting = fnlBit(*currentFnl(), 344);
        fnlSetBit(*currentFnl(), 344, false);
        fcbAt(1)->rcb.ftype = kind;
    }, false);
    EXPECT_EQ(orderCalls(sql), c.calls);
    EXPECT_EQ(sorting, c.localSort);
}

// Each field adds a column and a direction: $NAME,D gives column 1 and 40 for descending, #BAL
// column 2 and 39 for ascending. A refused join ends with Quit, and @COUNT, which belongs to no
// file, ends the expression before a column is added; both fall back to the local sort.
INSTANTIATE_TEST_SUITE_P(
    Paths, SqlOrder,
    ::testing::Values(
        SqlCase{"joined", {"$NAME,D", "\"#BAL\""}, 0,
                {"qgSqlFExpInit 11 0", "qgSqlFExpCol 1 1", "qgSqlFExpOp 40 0", "qgSqlFExpCol 1 2", "qgSqlFExpOp 39 0",
                 "qgSqlFExpTerm 0 0", "qgSqlFJoin 1 1"},
                false},
        SqlCase{"notJoined", {"\"#BAL\""}, -1,
                {"qgSqlFExpInit 11 0", "qgSqlFExpCol 1 2", "qgSqlFExpOp 39 0", "qgSqlFExpTerm 0 0", "qgSqlFJoin 1 1",
                 "qgSqlFExpQuit 0 0"},
                true},
        SqlCase{"fieldInNoFile", {"@COUNT"}, 0, {"qgSqlFExpInit 11 0", "qgSqlFExpQuit 0 0"}, true}),
    [](const ::testing::TestParamInfo<SqlCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvo::test
