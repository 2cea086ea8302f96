// The open-file table over recording open and close hooks with scripted answers: the limit of
// 128 files, the silent failures, closing to make room, the level exit and alternate copies.
#include "kernel/fsi/openfiles.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

// What the hooks saw and what they answer next (a handle counter when nothing is scripted).
struct Recorder {
    // Taken from the front, one per open; a negative number is a failure, any other the handle.
    // Once the queue is empty, opens succeed again.
    std::deque<int> openAnswers;
    std::vector<std::string> events;  // "open NAME", "close NAME"
    int nextHandle = 1;
    std::vector<std::pair<int, std::string>> errors;  // kernel errors and their first insert
};
// The hooks receive nothing but the rcb, so they reach the running test's recorder through this
// pointer, which SetUp sets and TearDown clears.
Recorder* gRec = nullptr;

int recordOpen(rcb* r) {
    gRec->events.push_back(std::string("open ") + r->rfname);
    if (!gRec->openAnswers.empty()) {
        const int answer = gRec->openAnswers.front();
        gRec->openAnswers.pop_front();
        // Each scripted failure leaves the absent-file number, so a test that expects
        // FS_EMAXATTACH proves that the table code replaced it.
        if (answer < 0) fileLayer().filerrno = FS_EFILEABSENT;
        return answer;
    }
    return gRec->nextHandle++;
}

int recordClose(rcb* r) {
    gRec->events.push_back(std::string("close ") + r->rfname);
    // Closes always succeed here, so iost must come through them unchanged.
    return 0;
}

void recordError(int number, const char* const* args, int count) {
    // A missing insert is recorded as an empty string, since a std::string cannot be built from
    // null.
    gRec->errors.emplace_back(number, count > 0 && args[0] ? args[0] : "");
}

class OpenFiles : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        gRec = &rec;
        files.hooks.open = recordOpen;
        files.hooks.close = recordClose;
        // The fixture's own FileLayerState becomes the session's, which lets tests read and set
        // its fields directly.
        setFileLayer(&files);
        BaseNeighbours table;
        table.sysError = recordError;
        savedNeighbours = setBaseNeighbours(table);
        setCurrentFunctionLevel(1);
        // Eight more rcbs than the table has slots, so that a test can fill the table and still
        // have one to try. The table holds raw pointers into this vector, so it must not be
        // resized after this.
        rcbs.resize(kMaxOpenFiles + 8);
        names.resize(rcbs.size());
        for (size_t i = 0; i < rcbs.size(); ++i) {
            setrcb(&rcbs[i], nullptr);
            names[i] = "F" + std::to_string(i);
            // rfname points into the string's own buffer; names is therefore sized before the loop
            // and not resized later.
            rcbs[i].rfname = names[i].data();
        }
    }
    void TearDown() override {
        setBaseNeighbours(savedNeighbours);
        setCurrentFunctionLevel(0);
        // The session is detached from the fixture's state before the members it points to are
        // destroyed.
        setFileLayer(nullptr);
        fsSessionEnd();
        gRec = nullptr;
        TraceTest::TearDown();
    }
    void name(int i, const char* n) {
        names[size_t(i)] = n;
        // Assigning to the string may move its buffer, so rfname is set again after each change of
        // name.
        rcbs[size_t(i)].rfname = names[size_t(i)].data();
    }
    // The names of the rcbs in the table, in table order.
    std::vector<std::string> table() const {
        std::vector<std::string> out;
        for (int i = 0; i < files.nopnfs; ++i) out.push_back(files.opnfls[i]->rfname);
        return out;
    }
    std::string traced() {
        // Has to run before the trace is read, so tests call this helper after the operations
        // whose lines they count.
        thTermThreadLocals();
        return myTrace();
    }

    Recorder rec;
    FileLayerState files;
    BaseNeighbours savedNeighbours;
    std::vector<rcb> rcbs;
    std::vector<std::string> names;
};

// File level 9 is needed because the lines checked below are traced at levels 3, 5 and 9.
constexpr char kFileTrace[] =
    "kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.file=9\n";

TEST_F(OpenFiles, OpensLazilyOnceAndRecordsTheLevel) {
    // A level other than the fixture's 1 shows that the open records the running level.
    setCurrentFunctionLevel(4);
    EXPECT_EQ(conn0sub(&rcbs[0]), 1);
    EXPECT_EQ(conn0sub(&rcbs[0]), 0) << "already open";
    EXPECT_EQ(rcbs[0].isfd, 1);
    EXPECT_EQ(rcbs[0].openFnlevel, 4);
    EXPECT_EQ(table(), std::vector<std::string>{"F0"});
    EXPECT_EQ(rec.events, std::vector<std::string>{"open F0"});
    // A close that succeeds leaves the status of the operation before it.
    files.iost = -7;
    dconn0sub(&rcbs[0]);
    EXPECT_EQ(rcbs[0].isfd, -1);
    EXPECT_EQ(files.nopnfs, 0);
    EXPECT_EQ(files.iost, -7);
    // A quiet open reports nothing; the next plain one does.
    rec.openAnswers = {-1, -1};
    EXPECT_EQ(connrcbQuiet(&rcbs[1]), -1);
    EXPECT_TRUE(rec.errors.empty());
    // Opening the same rcb again, this time plainly, also shows that the quiet counter went back
    // to 0.
    EXPECT_EQ(connrcb(&rcbs[1]), -1);
    EXPECT_EQ(rec.errors.size(), 1u);
}

TEST_F(OpenFiles, AFullTableOfLockedFilesRefusesTheNextOpen) {
    startTrace(kFileTrace);
    for (int i = 0; i < kMaxOpenFiles; ++i) {
        ASSERT_EQ(conn0sub(&rcbs[size_t(i)]), 1);
        // Locked files are not closable, so once all 128 slots are taken tryclose finds nothing to
        // give up.
        rcbs[size_t(i)].lokcnt = 1;
    }
    name(kMaxOpenFiles, "CUST");
    EXPECT_EQ(connrcb(&rcbs[kMaxOpenFiles]), -1);
    EXPECT_EQ(files.filerrno, FS_EMAXATTACH);
    EXPECT_EQ(rcbs[kMaxOpenFiles].isfd, -1);
    EXPECT_EQ(files.nopnfs, kMaxOpenFiles);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], std::make_pair(54, std::string("CUST (10003) ")));
    // The 128 events are the opens that filled the table; the refused one fails before reaching
    // the hook.
    EXPECT_EQ(rec.events.size(), size_t(kMaxOpenFiles)) << "the hook is not asked";
    EXPECT_EQ(countMatchingLines(traced(), "tryclose: unable to find a file to close, nopnfls 128"),
              1);
}

TEST_F(OpenFiles, FailedOpensOfMessageCodeSetAndSortFilesAreSilent) {
    startTrace(kFileTrace);
    struct Case {
        const char* name;
        int16_t ftype;
        const char* reason;  // null: reported
    } cases[] = {
        {"MSGF", 0, "name = MSGF"},
        {"CODESET", 0, "name = CODESET"},
        {"SORTWK", 6, "type = SORTFILE"},
        {"MSGFX", 0, nullptr},
        {"CUST", 0, nullptr},
    };
    int i = 0;
    for (const Case& c : cases) {
        name(i, c.name);
        rcbs[size_t(i)].ftype = c.ftype;
        // One failure for each case, used up by the single open below, so no answer carries over
        // to the next file.
        rec.openAnswers.push_back(-1);
        rec.errors.clear();
        EXPECT_EQ(conn0sub(&rcbs[size_t(i)]), 0) << c.name;
        EXPECT_EQ(rec.errors.size(), c.reason ? 0u : 1u) << c.name;
        if (!c.reason) {
            // 10001 is the number that recordOpen stores with a scripted failure.
            EXPECT_EQ(rec.errors[0].second, std::string(c.name) + " (10001) ");
        }
        ++i;
    }
    const std::string trace = traced();
    // All five failures are traced with their status, the silent ones included; only the error
    // report is suppressed.
    EXPECT_EQ(countMatchingLines(trace, "conn0sub: sysfopn stat -1$"), 5);
    for (const Case& c : cases) {
        if (c.reason) {
            EXPECT_EQ(countMatchingLines(trace, std::string("conn0sub: open failed: message "
                                                            "suppressed due to ") +
                                                    c.reason + "$"),
                      1);
        }
    }
}

TEST_F(OpenFiles, NoHandleLeftClosesOneFileAndRetries) {
    startTrace(kFileTrace);
    ASSERT_EQ(conn0sub(&rcbs[0]), 1);
    ASSERT_EQ(conn0sub(&rcbs[1]), 1);
    rcbs[0].rdcnt = 5;
    rcbs[1].rdcnt = 2;
    rec.events.clear();
    // The first open finds no handle left, the retry gets handle 7. In between F1 is closed,
    // because its count of 2 is below the 5 of F0.
    rec.openAnswers = {-2, 7};
    EXPECT_EQ(conn0sub(&rcbs[2]), 1);
    EXPECT_EQ(rcbs[2].isfd, 7);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"open F2", "close F1", "open F2"}));
    // F1 was the last entry, so its removal moves nothing, and F2 takes the slot it left.
    EXPECT_EQ(table(), (std::vector<std::string>{"F0", "F2"}));
    // With nothing left to close the open fails as a full table does.
    rcbs[0].lokcnt = 1;
    rcbs[2].lokcnt = 1;
    // A single answer is enough: both open files are locked, so the open gives up without asking
    // the hook again.
    rec.openAnswers = {-2};
    EXPECT_EQ(conn0sub(&rcbs[3]), 0);
    EXPECT_EQ(files.filerrno, FS_EMAXATTACH);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].second, "F3 (10003) ");
    // One line comes from the open that was retried with success, the other from the one that
    // failed.
    EXPECT_EQ(countMatchingLines(traced(), "conn0sub: sysfopn stat -2 \\(Too many files\\)$"), 2);
}

TEST_F(OpenFiles, AKeptFileIsTakenOverByTheNextRcbOfItsNameAndClosedWhenItMustBe) {
    for (int i : {0, 1, 4, 5}) name(i, "FUNCTDEF");
    name(2, "OTHER");
    for (rcb& r : rcbs) r.keylen = 32;
    // Same name as the kept file but another key length, which must prevent a takeover.
    rcbs[5].keylen = 16;
    ASSERT_EQ(connrcbKept(&rcbs[0]), 1);
    EXPECT_EQ(dconrcbKeep(&rcbs[0]), 0);
    EXPECT_EQ(rcbs[0].isfd, -1);
    EXPECT_TRUE(table().empty()) << "kept beside the table";
    // The next rcb of the name takes the file over at the running level, without an open.
    setCurrentFunctionLevel(3);
    EXPECT_EQ(connrcbKept(&rcbs[1]), 1);
    // Handle 1 is the one the first rcb opened, passed on without another call of the open hook.
    EXPECT_EQ(rcbs[1].isfd, 1);
    EXPECT_EQ(rcbs[1].openFnlevel, 3);
    EXPECT_EQ(table(), std::vector<std::string>{"FUNCTDEF"});
    EXPECT_EQ(rec.events, std::vector<std::string>{"open FUNCTDEF"});
    EXPECT_EQ(dconrcbKeep(&rcbs[1]), 0);
    // Another name, or the same name with another key length, opens its own file; an rcb that
    // holds a lock is closed as dconrcb closes it; keeping another file closes the kept one.
    rec.events.clear();
    EXPECT_EQ(connrcbKept(&rcbs[2]), 1);
    EXPECT_EQ(connrcbKept(&rcbs[5]), 1);
    rcbs[2].lokcnt = 1;
    EXPECT_EQ(dconrcbKeep(&rcbs[2]), 0);
    EXPECT_EQ(dconrcbKeep(&rcbs[5]), 0);
    // The kept file survives both opens. The locked OTHER is closed directly; keeping the second
    // FUNCTDEF then closes the first, so one kept file remains.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"open OTHER", "open FUNCTDEF", "close OTHER",
                                                     "close FUNCTDEF"}));
    EXPECT_TRUE(table().empty());
    // With no handle left in the file system, the kept file is the first to go.
    rec.events.clear();
    // The -2 makes conn0sub give up the kept file before it looks at the table, and the retry gets
    // handle 9.
    rec.openAnswers = {-2, 9};
    EXPECT_EQ(conn0sub(&rcbs[3]), 1);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"open F3", "close FUNCTDEF", "open F3"}));
    EXPECT_EQ(closeKeptFile(), 0);
    // While alternates are active nothing is kept or taken over.
    rec.events.clear();
    ASSERT_EQ(connrcbKept(&rcbs[4]), 1);
    EXPECT_EQ(dconrcbKeep(&rcbs[4]), 0);
    files.alternatesActive = true;
    // The kept file is closed rather than taken over, which accounts for the close before the
    // second open in the events below.
    EXPECT_EQ(connrcbKept(&rcbs[1]), 1);
    EXPECT_EQ(dconrcbKeep(&rcbs[1]), 0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"open FUNCTDEF", "close FUNCTDEF", "open FUNCTDEF",
                                                     "close FUNCTDEF"}));
    files.alternatesActive = false;
    EXPECT_EQ(closeKeptFile(), 0);
    // Only F3 was opened without being closed or kept, so it alone is still listed.
    EXPECT_EQ(table(), std::vector<std::string>{"F3"});
}

TEST_F(OpenFiles, TrycloseTakesTheLeastReadClosableFileAndKeepOpenFilesLast) {
    struct File {
        int32_t rdcnt;
        int16_t lokcnt;
        int16_t ftype;
        bool keepOpen;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        int closed;  // index, -1 none
    } cases[] = {
        {"smallest count", {{9, 0, 0, false}, {3, 0, 0, false}, {4, 0, 0, false}}, 1},
        {"first on a tie", {{3, 0, 0, false}, {3, 0, 0, false}}, 0},
        {"locked files stay", {{1, 1, 0, false}, {8, 0, 0, false}}, 1},
        {"kinds 3, 4, 6 stay",
         {{1, 0, 3, false}, {1, 0, 4, false}, {1, 0, 6, false}, {9, 0, 0, false}},
         3},
        {"kept-open files last", {{1, 0, 0, true}, {9, 0, 0, false}}, 1},
        {"a kept-open file when nothing else",
         {{5, 0, 0, true}, {1, 1, 0, false}, {2, 0, 0, true}},
         2},
        {"none", {{1, 1, 0, false}, {1, 0, 6, true}}, -1},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.files.size(); ++i) {
            rcb& r = rcbs[i];
            // Starts each case from a fresh rcb, so that counts, locks, kinds and flags of the
            // previous case do not carry over.
            setrcb(&r, nullptr);
            r.rfname = names[i].data();
            ASSERT_EQ(conn0sub(&r), 1);
            r.rdcnt = c.files[i].rdcnt;
            r.lokcnt = c.files[i].lokcnt;
            r.ftype = c.files[i].ftype;
            if (c.files[i].keepOpen) r.ropts |= ROPTS_KEEPOPEN;
        }
        EXPECT_EQ(tryclose(), c.closed >= 0 ? 1 : 0) << c.what;
        for (size_t i = 0; i < c.files.size(); ++i) {
            // Checks every file of the case, so closing a second one would fail as well as closing
            // the wrong one.
            EXPECT_EQ(rcbs[i].isfd == -1, int(i) == c.closed) << c.what << ", file " << i;
            EXPECT_EQ((rcbs[i].ropts & ROPTS_KEEPOPEN) != 0, c.files[i].keepOpen)
                << c.what << ": the flag is kept";
        }
        // Empties the table, because files left from one case would be candidates in the next. The
        // one already closed is passed too, which dconn0sub accepts.
        for (size_t i = 0; i < c.files.size(); ++i) dconn0sub(&rcbs[i]);
        ASSERT_EQ(files.nopnfs, 0);
    }
}

TEST_F(OpenFiles, LevelExitClosesThisLevelAndDeeperInOnePass) {
    startTrace(kFileTrace);
    const int levels[] = {3, 1, 4, 2, 3, 5};
    for (int i = 0; i < 6; ++i) {
        setCurrentFunctionLevel(levels[i]);
        ASSERT_EQ(conn0sub(&rcbs[size_t(i)]), 1);
    }
    // Slot 4 is filled by F5 from the end, and the reopened F4 goes behind it, recorded at level
    // 5, the level the loop ended on.
    dconn0sub(&rcbs[4]);  // closed by the function: no longer in the table
    ASSERT_EQ(conn0sub(&rcbs[4]), 1);
    rec.events.clear();
    setCurrentFunctionLevel(3);
    dconal();
    // The exit closes F0, then F4 and F5 as each moves into slot 0, then keeps F3 and F1 and
    // closes F2. The order F3, F1 thus shows that moved entries are examined too.
    EXPECT_EQ(table(), (std::vector<std::string>{"F3", "F1"}));
    for (int i : {0, 2, 4, 5}) EXPECT_EQ(rcbs[size_t(i)].isfd, -1) << i;
    EXPECT_NE(rcbs[1].isfd, -1);
    EXPECT_NE(rcbs[3].isfd, -1);
    // F0, F4, F5 and F2 are closed once each; F1 at level 1 and F3 at level 2 belong to outer
    // levels.
    EXPECT_EQ(rec.events.size(), 4u);
    const std::string trace = traced();
    EXPECT_EQ(countMatchingLines(trace, "dconal: nopnfs 6, current fnlevel 3, fcbtp \\(nil\\)$"),
              1);
    // The pattern matches levels 1 and 2, one line for each of the two files that stay open.
    EXPECT_EQ(countMatchingLines(trace, "openfnlevel [12] < current fnlevel 3 -- close skipped$"),
              2);
}

TEST_F(OpenFiles, AlternateCopiesOpenByTheSessionFlagsAndTheBootClass) {
    struct Case {
        bool active, replace;
        const char* name;          // its boot class
        bool standard, alternate;  // opened
    } cases[] = {
        {false, false, "FILEDEF", true, false},
        {false, true, "CUST", true, false},
        {true, false, "FILEDEF", true, false},  // class 1 beside: the standard file only
        {true, false, "MSGF", true, true},      // class 2
        {true, false, "CUST", true, true},      // no boot file
        {true, true, "FILEDEF", false, true},   // class 1 replaced
        {true, true, "$BOOTPATH/FILEDEF", false, true},
        {true, true, "SECURITY", true, true},  // class 3
    };
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.name) + (c.active ? " active" : "") + (c.replace ? " replace" : "");
        rcb standard, alternate;
        setrcb(&standard, nullptr);
        setrcb(&alternate, nullptr);
        // The added quote mark gives the copy a name of its own, so it cannot be confused with the
        // standard file.
        std::string stdName = c.name, altName = std::string(c.name) + "'";
        standard.rfname = stdName.data();
        alternate.rfname = altName.data();
        alternate.raltf = RALTF_ALTCOPY;
        standard.altrcb = &alternate;
        files.alternatesActive = c.active;
        files.alternatesReplace = c.replace;
        // The result is 1 whether one file or two were opened, so the two checks of isfd tell the
        // rows apart.
        EXPECT_EQ(connrcb(&standard), 1) << what;
        EXPECT_EQ(standard.isfd != -1, c.standard) << what;
        EXPECT_EQ(alternate.isfd != -1, c.alternate) << what;
        EXPECT_EQ(files.alternatesActive, c.active) << what;
        // One call must close whatever the row opened; the alternate flag is still as it was, so
        // an open copy is closed along with its standard file.
        dconrcb(&standard);
        EXPECT_EQ(standard.isfd, -1) << what;
        EXPECT_EQ(alternate.isfd, -1) << what;
        EXPECT_EQ(files.nopnfs, 0) << what;
    }
}

TEST_F(OpenFiles, AFailedAlternateOpenSwitchesAlternatesOff) {
    rcb standard, alternate;
    setrcb(&standard, nullptr);
    setrcb(&alternate, nullptr);
    std::string stdName = "FILEDEF", altName = "FILEDEF'";
    standard.rfname = stdName.data();
    alternate.rfname = altName.data();
    alternate.raltf = RALTF_ALTCOPY;
    standard.altrcb = &alternate;
    // Beside the standard file.
    files.alternatesActive = true;
    name(0, "CUST");
    rcbs[0].altrcb = &alternate;
    // CUST opens with handle 1 and its copy then fails. The result is still 1, because the
    // standard file is open.
    rec.openAnswers = {1, -1};
    EXPECT_EQ(connrcb(&rcbs[0]), 1);
    EXPECT_FALSE(files.alternatesActive);
    EXPECT_NE(rcbs[0].isfd, -1);
    dconrcb(&rcbs[0]);
    // In its place: the standard file is opened after all.
    files.alternatesActive = true;
    files.alternatesReplace = true;
    rec.events.clear();
    // Only the copy's open is scripted to fail; the fallback to the standard file takes its handle
    // from the counter.
    rec.openAnswers = {-1};
    rec.errors.clear();
    EXPECT_EQ(connrcb(&standard), 1);
    EXPECT_FALSE(files.alternatesActive);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"open FILEDEF'", "open FILEDEF"}));
    EXPECT_NE(standard.isfd, -1);
    EXPECT_EQ(rec.errors.size(), 1u) << "the copy's failed open is reported";
    // dconrcb leaves the copy alone while alternates are off.
    alternate.isfd = 9;
    dconrcb(&standard);
    EXPECT_EQ(alternate.isfd, 9);
}

TEST_F(OpenFiles, ChangealtReopensAlternateCopiesAndDropsOnesThatFail) {
    startTrace(kFileTrace);
    files.alternatesActive = true;
    for (int i = 0; i < 4; ++i) {
        // Marks F1 and F3 as alternate copies; F0 and F2 must come through both calls untouched.
        if (i % 2) rcbs[size_t(i)].raltf = RALTF_ALTCOPY;
        ASSERT_EQ(conn0sub(&rcbs[size_t(i)]), 1);
    }
    rec.events.clear();
    // F1 is reopened as handle 20 and stays in slot 1; F3 fails and is dropped. It was the last
    // entry, hence the traced move from slot 3 to slot 3.
    rec.openAnswers = {20, -1};
    changealt(false);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"close F1", "open F1", "close F3", "open F3"}));
    EXPECT_EQ(rcbs[1].isfd, 20);
    EXPECT_EQ(rcbs[3].isfd, -1);
    EXPECT_FALSE(files.alternatesActive);
    EXPECT_EQ(table(), (std::vector<std::string>{"F0", "F1", "F2"}));
    // Close only: the copies are closed and leave the table.
    rec.events.clear();
    changealt(true);
    EXPECT_EQ(rec.events, std::vector<std::string>{"close F1"});
    // Closing F1 moves F2 from the end into slot 1, where it is examined next and left open.
    EXPECT_EQ(table(), (std::vector<std::string>{"F0", "F2"}));
    const std::string trace = traced();
    EXPECT_EQ(
        countMatchingLines(
            trace, "changealt: open error 'F3': shuffling opnfls\\[3\\] = 0x[0-9a-f]+ to \\[3\\]$"),
        1);
    EXPECT_EQ(countMatchingLines(trace, "changealt: close-only opnfls\\[1\\] = 'F1'$"), 1);
}

}  // namespace
}  // namespace kalvo::test
