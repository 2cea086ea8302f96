/*
 * Checks the FSI layer from its public calls down to the drivers, using the memory driver and fake
 * drivers that record what reaches them. A test starts a session, adds the fakes if it needs them,
 * and may prepare a failing answer for one service. A prepared answer is used up by one call, so a
 * retry then succeeds. The results are judged by return codes, by the calls the fakes have seen,
 * and by the error records read back, newest first. The last test runs two sessions on threads of
 * its own.
 */
#include <thread>

#include "kernel/fsi/fsi_test_util.h"

namespace kalvo::test {
namespace {

using Fsi = FsiTest;

// Cuts one fixed-width column out of an error record and drops its padding, so tests can compare
// with plain names. The columns start at 0, 12, 44, 56 and 88.
std::string field(const std::string& record, size_t from, size_t width) {
    std::string f = record.substr(from, width);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
}

// The message text follows the 94 bytes of fixed columns; a record without text gives an empty
// string.
std::string text(const std::string& record) { return record.size() > 94 ? record.substr(94) : ""; }

// Fetches a message text and checks that the reported length points at the terminator. The
// starting length of 999 lies outside the buffer, so a call that forgot to set it would not pass
// unnoticed.
std::string msgText(uint16_t number, uint16_t size = 100) {
    // With size 0 the buffer still has one '#', which shows whether the call wrote anything
    // despite having no room.
    std::string buffer(size ? size : 1, '#');
    FSIREQ r{buffer.data(), "MEMORY", nullptr, nullptr};
    uint16_t length = 999;
    EXPECT_EQ(fs_msgtext(number, &r, &size, &length), 0);
    if (size == 0) return buffer;
    EXPECT_EQ(buffer[length], '\0');
    return buffer.substr(0, length);
}

// Covers the part after the comma, an empty name, wrong case, names listed without a driver, and
// the FSI's own row, which may not be chosen.
TEST_F(Fsi, DriverNamesAreRecognisedExactly) {
    startSession();
    const struct {
        const char* name;
        uint16_t code;
    } cases[] = {
        {"x,MEMORY", 0},          {"MEMORY,", FS_EARGUMENT}, {"memory", FS_EARGUMENT},
        {"C-ISAM", FS_ENODRIVER}, {"DECRMS", FS_ENODRIVER},  {"ZANDEBUG", FS_ENODRIVER},
        {"FSI", FS_EARGUMENT},    {"", FS_EARGUMENT},
    };
    for (const auto& c : cases) EXPECT_EQ(setup(c.name), c.code) << c.name;
    // The one setup in the table that succeeds is the memory driver's, so its row must now be
    // marked as started.
    EXPECT_TRUE(fsDriverRow(8)->started);
}

// The trace shows the name as it was given, comma included, and not the empty part that was looked
// up.
TEST_F(Fsi, UnknownNameTracesRecogName) {
    startSession("kalvo.virtualMachine.trace.level.file=2\n");
    EXPECT_EQ(setup("MEMORY,"), FS_EARGUMENT);
    EXPECT_NE(myTrace().find("recogName: 'MEMORY,', err 10005"), std::string::npos) << myTrace();
}

// The refusal comes from the lookup by name, so it has to be the same for setup, attach and the
// other named services.
TEST_F(Fsi, AbsentDriversRefuseEveryService) {
    startSession();
    for (const char* fs : {"C-ISAM", "DECRMS"}) {
        uint16_t handle = FS_NOHANDLE;
        EXPECT_EQ(setup(fs), FS_ENODRIVER);
        EXPECT_EQ(attach(fs, "f", &handle), FS_ENODRIVER);
        FSIREQ r = request(fs, "f");
        EXPECT_EQ(fs_pinit(1, &r), FS_ENODRIVER);
        EXPECT_EQ(fs_access(FS_RDACCESS, 1, &r), FS_ENODRIVER);
        EXPECT_EQ(fs_clear(0, 1, &r), FS_ENODRIVER);
        EXPECT_EQ(fs_remove(1, &r), FS_ENODRIVER);
        // Called directly, past fs_serve, the entry point gives the same code as the lookup.
        EXPECT_EQ(fs_cisam(FS_READ, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  FS_ENODRIVER);
    }
    EXPECT_EQ(msgText(FS_ENODRIVER), "FS_ENODRIVER: No driver for filesystem");
}

// A number that dispatch does not know must fail the same way whatever its value, with the FSI
// naming itself in all the columns.
TEST_F(Fsi, UnservedServicesAreBadArguments) {
    startSession("kalvo.virtualMachine.trace.level.fsi=15\n");
    for (uint16_t service : {36, 40, 41, 53, 99}) {
        EXPECT_EQ(fs_serve(service, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  FS_EARGUMENT)
            << service;
        // Exactly one record in each round shows that a failing call replaces the records of the
        // failing call before it and does not add to them.
        const auto records = errorRecords();
        ASSERT_EQ(records.size(), 1u) << service;
        EXPECT_EQ(field(records[0], 0, 12), "FSI");
        EXPECT_EQ(field(records[0], 12, 32), "fs_serve");
        EXPECT_EQ(field(records[0], 44, 12), "FSI");
        EXPECT_EQ(field(records[0], 56, 32), "fs_serve");
        EXPECT_EQ(field(records[0], 88, 6), "10005");
    }
    EXPECT_EQ(std::string(fsServiceText(99)), "UNKNOWN");
    // Five calls, five lines: none of the numbers tried has a name in the trace.
    EXPECT_EQ(
        countMatchingLines(myTrace(), "traceService   : fs_serve \\(service = UNKNOWN\\)\\.$"), 5);
}

// Two codes may share one text, and numbers without a text of their own, 0 among them, get the
// "undefined" one and are not refused.
TEST_F(Fsi, MessageTexts) {
    startSession();
    const struct {
        uint16_t code;
        const char* text;
    } cases[] = {
        {10034, "FS_ELOCKED: Record or file is locked"},
        {10014, "FS_ELOCKED: Record or file is locked"},
        {10027, "FS_???: Undefined error code"},
        {10000, "FS_EENDOFFILE: End of file reached"},
        {10099, "FS_EUNEXPECTED: Unexpected error conditions"},
        {0, "FS_???: Undefined error code"},
    };
    for (const auto& c : cases) EXPECT_EQ(msgText(c.code), c.text) << c.code;
    // The size counts the terminator, so 10 bytes hold nine characters of text.
    EXPECT_EQ(msgText(10034, 10), "FS_ELOCKE");
    EXPECT_EQ(msgText(10034, 0), "#");  // size 0 writes nothing
}

TEST_F(Fsi, ServiceTraceOfAttachAndKeys) {
    startSession("kalvo.virtualMachine.trace.level.fsi=15\n");
    ASSERT_EQ(setup("MEMORY"), 0);
    uint16_t h;
    // The mode 0x33 has four bits set, and the trace line below must spell out four flags for it.
    ASSERT_EQ(attach("MEMORY", "f", &h, 0x33), 0);
    const std::string trace = myTrace();
    const size_t tag = trace.find(
        "... DEBUG   ... traceService   : fs_serve (service = FS_ATTACH, "
        "driver = MEMORY, filename = f, mode = FS_RDACCESS+FS_WRACCESS+"
        "FS_RDSHARE+FS_WRSHARE).\n");
    EXPECT_NE(tag, std::string::npos) << trace;

    uint16_t big;
    ASSERT_EQ(attach("MEMORY", "big", &big, FS_RDACCESS, 200, 250), 0);
    std::string key(200, 'k');
    // The two odd bytes mark the ends of the key: the first cannot be printed and must appear as a
    // dot, and the last would show up as "kZ" if the tail of the key were traced.
    key[0] = '\x01';
    key[199] = 'Z';
    std::string record;
    EXPECT_EQ(get(big, FS_EQ, &key, &record), FS_ENOTFOUND);
    // The key is cut at 131 bytes: the line shows no more of it. Only that line is looked at, as
    // other lines carry the session's random temporary names.
    const std::string after = myTrace();
    const std::string shown = "key=." + std::string(131, 'k') + ").";
    const size_t at = after.find(shown);
    ASSERT_NE(at, std::string::npos) << after;
    const size_t lineStart = after.rfind('\n', at) + 1;  // npos + 1 is 0 for the first line
    const std::string line = after.substr(lineStart, after.find('\n', at) - lineStart);
    EXPECT_EQ(line.find(std::string(132, 'k')), std::string::npos) << line;
    EXPECT_EQ(line.find("kZ"), std::string::npos) << line;
}

// Calls the entry points directly, so that neither the lookup by name nor the started flag in
// fs_serve can hide what the drivers answer.
TEST_F(Fsi, StoppedDriverAcceptsOnlySetupMessageTextAndInit) {
    startSession();
    // Holds two expected codes for each service, before and after setup. Several services are not
    // implemented even in a running driver, but while it is stopped FS_ESTOPPED comes first.
    const struct {
        uint16_t service;
        uint16_t stopped;
        uint16_t started;
    } cases[] = {
        {FS_MSGTEXT, FS_EIMPLEMENT, FS_EIMPLEMENT},
        {FS_INQUIRE, FS_ESTOPPED, FS_EIMPLEMENT},
        {FS_ACCESS, FS_ESTOPPED, FS_EIMPLEMENT},
        {FS_INFO, FS_ESTOPPED, FS_EIMPLEMENT},
        {FS_UNLOCK, FS_ESTOPPED, FS_EIMPLEMENT},
        {FS_DETACH, FS_ESTOPPED, FS_EUNATTACHED},
        {FS_COMMIT, FS_ESTOPPED, 0},
        {FS_PINIT, 0, 0},
        {FS_ISMODIFIED, FS_ESTOPPED, 0},
        {FS_FIND, FS_ESTOPPED, FS_EARGUMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs_memory(c.service, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.stopped)
            << c.service;
        EXPECT_EQ(fs_folder(c.service, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.stopped)
            << c.service;
    }
    uint16_t h;
    // Through fs_serve the result is the same: the row has an entry point, so the attach goes to
    // the driver, and it is the driver that refuses.
    EXPECT_EQ(attach("MEMORY", "f", &h), FS_ESTOPPED);
    ASSERT_EQ(setup("MEMORY"), 0);
    // The second round leaves out fs_folder, because the memory driver is the only one set up
    // here.
    for (const auto& c : cases) {
        EXPECT_EQ(fs_memory(c.service, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.started)
            << c.service;
    }
    // The driver itself objects to a second setup. Callers of fs_setup do not see this code, as
    // the started flag answers for the driver.
    EXPECT_EQ(fs_memory(FS_SETUP, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), FS_ESTARTED);
}

// The second setup and the later init both return 0 from the started flag alone, so the fake sees
// one setup and no init.
TEST_F(Fsi, SetupTwiceReachesTheDriverOnce) {
    startSession();
    addFakes();
    EXPECT_EQ(setup("FAKE"), 0);
    EXPECT_EQ(setup("FAKE"), 0);
    EXPECT_EQ(fakeA.count(FS_SETUP), 1);
    FSIREQ r = request("FAKE", "");
    EXPECT_EQ(fs_pinit(0, &r), 0);
    EXPECT_EQ(fakeA.count(FS_PINIT), 0);
}

// Follows a file attached with FS_OPTIMISE through detach and a second attach, then checks which
// differences prevent reuse.
TEST_F(Fsi, KeptFilesAreReused) {
    startSession();
    addFakes();
    uint16_t first, again, other;
    ASSERT_EQ(attach("FAKE", "kept", &first, FS_RDACCESS | FS_OPTIMISE), 0);
    EXPECT_EQ(fakeA.calls.back().a0, FS_RDACCESS);  // the driver never sees FS_OPTIMISE
    ASSERT_EQ(fs_detach(first), 0);
    ASSERT_EQ(attach("FAKE", "kept", &again, FS_RDACCESS | FS_OPTIMISE), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(fakeA.count(FS_ATTACH), 1);
    // The detach reached the driver as an unlock, which leaves the file open; that is why one
    // attach is enough for two uses.
    EXPECT_EQ(fakeA.count(FS_UNLOCK), 1);
    // The driver was not asked the second time, so this value comes from the info saved in the
    // handle entry.
    EXPECT_EQ(lastInfo.recordLength, 80);
    ASSERT_EQ(fs_detach(again), 0);
    // Same bytes with another type, or a name that is only a prefix: new handles.
    ASSERT_EQ(attach("FAKE", "kept", &other, FS_RDACCESS | FS_OPTIMISE, 4, 64, FS_TEXTSEQ), 0);
    EXPECT_NE(other, first);
    uint16_t prefix;
    ASSERT_EQ(attach("FAKE", "kep", &prefix, FS_RDACCESS | FS_OPTIMISE), 0);
    EXPECT_NE(prefix, first);
    // One for the first use, one for the other file type and one for the shorter name; the reuse
    // added none.
    EXPECT_EQ(fakeA.count(FS_ATTACH), 3);
}

// When the driver has no room, kept files are given up one at a time until the attach succeeds or
// none is left.
TEST_F(Fsi, TooManyFilesDetachesTheLowestKeptFile) {
    startSession();
    addFakes();
    uint16_t a, b, c;
    ASSERT_EQ(attach("FAKE", "a", &a, FS_RDACCESS | FS_OPTIMISE), 0);
    ASSERT_EQ(attach("FAKE", "b", &b, FS_RDACCESS | FS_OPTIMISE), 0);
    const uint16_t driverA = fsHandleEntry(a)->driverHandle;
    // Detached in reverse order on purpose: a is given up first because its index is lower,
    // although b has been idle for longer.
    ASSERT_EQ(fs_detach(b), 0);
    ASSERT_EQ(fs_detach(a), 0);
    // Used up by the first try. The fake refuses once, a is detached, and the retry for c
    // succeeds.
    fakeA.answer(FS_ATTACH, FS_EMAXATTACH);
    ASSERT_EQ(attach("FAKE", "c", &c), 0);
    ASSERT_EQ(fakeA.count(FS_DETACH), 1);
    for (const auto& call : fakeA.calls) {
        if (call.service == FS_DETACH) {
            EXPECT_EQ(call.a0, driverA);
        }
    }
    EXPECT_FALSE(fsHandleEntry(a)->keep);
    EXPECT_TRUE(fsHandleEntry(b)->keep);
    // With nothing kept, the driver's answer stands.
    fakeA.answer(FS_ATTACH, FS_EMAXATTACH);
    uint16_t d;
    EXPECT_EQ(attach("FAKE", "d", &d), 0);  // drops b and retries
    EXPECT_FALSE(fsHandleEntry(b)->keep);
    fakeA.answer(FS_ATTACH, FS_EMAXATTACH);
    // The files c and d are in use and were not attached to be kept, so nothing can be dropped and
    // the count of detaches stays at 2.
    EXPECT_EQ(attach("FAKE", "e", &d), FS_EMAXATTACH);
    EXPECT_EQ(fakeA.count(FS_DETACH), 2);
}

// Walks through the states of a transaction: not begun, ended despite a code, failed and still
// open, and rolled back.
TEST_F(Fsi, Transactions) {
    startSession();
    addFakes();
    // Nothing has been stamped yet, so commit and rollback return 0 without reaching a driver.
    EXPECT_EQ(fs_commit(), 0);
    EXPECT_EQ(fs_roll(), 0);
    EXPECT_TRUE(fakeA.calls.empty());
    uint16_t h;
    // An attach is enough to enlist the driver; no record has to be read or written.
    ASSERT_EQ(attach("FAKE", "t", &h), 0);
    EXPECT_TRUE(fsTransactionActive());
    fakeA.answer(FS_COMMIT, FS_ETWOPHASE);
    // The code reaches the caller, yet the transaction has ended: the number goes from 1 to 2 and
    // the session is no longer active.
    EXPECT_EQ(fs_commit(), FS_ETWOPHASE);
    EXPECT_EQ(fsTransactionNumber(), 2);
    EXPECT_FALSE(fsTransactionActive());
    std::string key = "0000", record;
    get(h, FS_EQ, &key, &record);  // stamps the row again
    fakeA.answer(FS_COMMIT, FS_ETRANSACT);
    // This failure leaves number 2 in force and the row stamped, which is what lets the rollback
    // below reach the driver and move on to 3.
    EXPECT_EQ(fs_commit(), FS_ETRANSACT);
    EXPECT_EQ(fsTransactionNumber(), 2);
    EXPECT_TRUE(fsTransactionActive());
    EXPECT_EQ(fs_roll(), 0);
    EXPECT_EQ(fsTransactionNumber(), 3);
    EXPECT_EQ(fakeA.count(FS_ROLL), 1);
}

// Both drivers must be asked even though the first one fails, and the caller gets the code of the
// lower row.
TEST_F(Fsi, TwoFailingRowsOfOneCommitBothShow) {
    startSession();
    addFakes();
    uint16_t h1, h2;
    ASSERT_EQ(attach("FAKE", "one", &h1), 0);
    ASSERT_EQ(attach("FAKE2", "two", &h2), 0);
    fakeA.answer(FS_COMMIT, FS_ETRANSACT);
    fakeB.answer(FS_COMMIT, FS_EDEADLOCK);
    EXPECT_EQ(fs_commit(), FS_ETRANSACT);
    const auto records = errorRecords();
    // Two records for each driver: the fake pushes its own and the FSI adds one on top. Read
    // newest first, that gives the FSI on FAKE2, FAKE2 itself, the FSI on FAKE, and FAKE itself.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(field(records[0], 44, 12), "FAKE2");
    EXPECT_EQ(field(records[0], 88, 6), "10041");
    EXPECT_EQ(text(records[0]), "FS_EDEADLOCK: Deadlock detected");
    EXPECT_EQ(field(records[1], 0, 12), "FAKE2");
    // The text belongs to the driver named in the first column, so the same number 10041 reads
    // differently here than in the FSI's record above.
    EXPECT_EQ(text(records[1]), "FAKE TEXT 10041");
    EXPECT_EQ(field(records[2], 44, 12), "FAKE");
    EXPECT_EQ(field(records[2], 56, 32), "fakeEntryA");
    EXPECT_EQ(field(records[3], 0, 12), "FAKE");
    EXPECT_EQ(field(records[3], 44, 12), "FAKE-RTL");
    EXPECT_EQ(field(records[3], 56, 32), "fakecall");
}

// Quits with an open file, a kept file and a failed commit pending, then checks that nothing of
// the old session shows through.
TEST_F(Fsi, QuitDetachesAllAndStartsAfresh) {
    startSession();
    addFakes();
    ASSERT_EQ(setup("FAKE"), 0);
    ASSERT_EQ(setup("MEMORY"), 0);
    uint16_t h, kept, m;
    ASSERT_EQ(attach("FAKE", "open", &h), 0);
    ASSERT_EQ(attach("FAKE", "kept", &kept, FS_RDACCESS | FS_OPTIMISE), 0);
    ASSERT_EQ(fs_detach(kept), 0);
    ASSERT_EQ(attach("MEMORY", "mem", &m), 0);
    // Puts records on the stack, so that the empty stack after the quit means something.
    fakeA.answer(FS_COMMIT, FS_ETRANSACT);
    ASSERT_EQ(fs_commit(), FS_ETRANSACT);
    ASSERT_FALSE(errorRecords().empty());
    EXPECT_EQ(fs_quit(), 0);
    // One detach for the open file and one for the kept file, which was idle but still open in the
    // driver.
    EXPECT_EQ(fakeA.count(FS_DETACH), 2);
    EXPECT_EQ(fakeA.count(FS_QUIT), 1);
    EXPECT_FALSE(fsDriverRow(2)->started);
    EXPECT_FALSE(fsDriverRow(8)->started);
    EXPECT_EQ(fsTransactionNumber(), 1);
    EXPECT_FALSE(fsTransactionActive());
    EXPECT_EQ(fsErrCount(), 0);
    // The drivers must be set up again after a quit. Although it fails, this call passes through
    // fs_serve and so creates the pseudo file tested next.
    EXPECT_EQ(attach("MEMORY", "mem", &m), FS_ESTOPPED);
    EXPECT_NE(fs_errhandle(), FS_NOHANDLE);  // the next call made the pseudo file again
}

TEST_F(Fsi, ErrorFileReadsNewestFirst) {
    startSession();
    addFakes();
    uint16_t h;
    fakeA.answer(FS_ATTACH, FS_EOPEN);
    ASSERT_EQ(attach("FAKE", "missing", &h), FS_EOPEN);
    char buffer[FS_ERRREC_SIZE];
    FSIREQ r{buffer, "FSI", nullptr, nullptr};
    // One byte short of a whole record: the read must be refused before a record is taken.
    uint16_t size = FS_ERRREC_SIZE - 1, length = 0;
    EXPECT_EQ(fs_read(fs_errhandle(), FS_GE, &r, &size, &length), FS_ERECSIZE);
    size = FS_ERRREC_SIZE;
    ASSERT_EQ(fs_read(fs_errhandle(), FS_GE, &r, &size, &length), 0);
    const std::string first(buffer, length);
    // Shows the padding of the columns byte for byte, including the blank after the five-digit
    // number.
    EXPECT_EQ(first.substr(0, 94),
              "FSI         fs_serve                        FAKE        fakeEntryA"
              "                      10025 ");
    EXPECT_EQ(text(first), "FS_EOPEN: File open error");
    EXPECT_EQ(length, 94 + strlen("FS_EOPEN: File open error"));
    ASSERT_EQ(fs_read(fs_errhandle(), FS_NEXT, &r, &size, &length), 0);
    EXPECT_EQ(field(std::string(buffer, length), 44, 12), "FAKE-RTL");
    // The failed attach left two records and both have been read. FS_PREV does not step back to
    // the newer one; it finds the end.
    EXPECT_EQ(fs_read(fs_errhandle(), FS_PREV, &r, &size, &length), FS_EENDOFFILE);
    ASSERT_EQ(fs_read(fs_errhandle(), FS_GE, &r, &size, &length), 0);  // starts again
    EXPECT_EQ(std::string(buffer, length), first);
    EXPECT_EQ(fs_read(fs_errhandle(), FS_EQ, &r, &size, &length), FS_EARGUMENT);
    EXPECT_EQ(fs_write(fs_errhandle(), FS_INSERT, &r, &length), FS_EARGUMENT);
    EXPECT_EQ(fs_unlock(fs_errhandle()), 0);
    EXPECT_EQ(fs_detach(fs_errhandle()), 0);
    // The refused read and write left no records of their own, and detaching the pseudo file
    // neither closed it nor emptied the stack.
    EXPECT_EQ(errorRecords().size(), 2u);
    EXPECT_EQ(fs_delete(fs_errhandle(), FS_EQ, &r), FS_EARGUMENT);
    EXPECT_EQ(fs_delete(fs_errhandle(), FS_RANGE, &r), 0);
    EXPECT_TRUE(errorRecords().empty());
}

// The limit favours the oldest records: of the numbers 20000 to 20064 the last is dropped, so the
// newest one left is 20063.
TEST_F(Fsi, StackKeepsTheFirst64PushesOfOneCall) {
    startSession();
    fs_errhandle();
    ASSERT_EQ(setup("MEMORY"), 0);  // makes the pseudo file
    fsErrNextCall();
    FSIERRREC rec{"FSI", "fs_serve", "FSI", "test", 0};
    // One push more than the stack holds. The same struct is reused with a new number, so the test
    // also relies on the stack storing copies.
    for (uint16_t i = 0; i < 65; ++i) {
        rec.error = static_cast<uint16_t>(20000 + i);
        fsErrPush(&rec);
    }
    EXPECT_EQ(fsErrCount(), 64);
    const auto records = errorRecords();
    ASSERT_EQ(records.size(), 64u);
    EXPECT_EQ(field(records.front(), 88, 6), "20063");
    // The record names the FSI as its driver, so the FSI is asked for the text, and it has none
    // for this number.
    EXPECT_EQ(text(records.front()), "FS_???: Undefined error code");
    EXPECT_EQ(field(records.back(), 88, 6), "20000");
}

TEST_F(Fsi, MissingKeyKeepsTheStackAndAFailingWriteReplacesIt) {
    startSession();
    addFakes();
    ASSERT_EQ(setup("MEMORY"), 0);
    uint16_t h, m;
    fakeA.answer(FS_ATTACH, FS_EOPEN);
    ASSERT_EQ(attach("FAKE", "missing", &h), FS_EOPEN);
    ASSERT_EQ(attach("MEMORY", "mem", &m), 0);
    std::string key = "none", record;
    // The failed lookup pushes nothing, so the two records of the failed attach must still be
    // there afterwards.
    EXPECT_EQ(get(m, FS_EQ, &key, &record), FS_ENOTFOUND);
    auto records = errorRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(field(records[0], 88, 6), "10025");
    EXPECT_EQ(put(m, "abcd", "data", 5), FS_EUNEXPECTED);
    records = errorRecords();
    // One record, not three: the write discarded the older ones, and the memory driver adds none
    // beneath the FSI's.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(field(records[0], 44, 12), "MEMORY");
    EXPECT_EQ(field(records[0], 56, 32), "fs_memory");
    EXPECT_EQ(field(records[0], 88, 6), "10099");
}

// Both threads use the same file name and the same key, so a shared driver table, file store or
// error stack would show up as mixed results.
TEST_F(Fsi, SessionsOnTwoThreadsStayApart) {
    struct Result {
        std::string record;
        std::string errorModule;
        int files = 0;
    };
    // Starts, uses and ends the session on one thread. The results go out through the pointer and
    // are checked after the threads have joined.
    auto run = [](const std::string& data, Result* out) {
        fsSessionStart();
        FSIREQ r{nullptr, "MEMORY", nullptr, nullptr};
        fs_setup(0, &r);
        std::string name = "shared";
        FSIREQ a{name.data(), "MEMORY", nullptr, nullptr};
        FSIFILEINFO info{};
        info.recordLength = 64;
        FSIKEYDESC kd{};
        kd.partCount = 1;
        kd.parts[0].length = 4;
        FSIKEYDESC* kdp = &kd;
        uint16_t h;
        fs_attach(FS_RDACCESS, 6, &a, &h, &info, &kdp);
        std::string rec = "KEY1" + data, key = "KEY1";
        FSIREQ w{rec.data(), "MEMORY", key.data(), nullptr};
        uint16_t length = static_cast<uint16_t>(rec.size());
        fs_write(h, FS_INSERT, &w, &length);
        // Gives the other thread time to write its record under the same key before this one reads
        // its own back.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char buffer[64];
        FSIREQ rd{buffer, "MEMORY", key.data(), nullptr};
        uint16_t size = sizeof buffer;
        fs_read(h, FS_EQ, &rd, &size, &length);
        out->record.assign(buffer, length);
        // An unattached handle, so this session alone gets an error record, with the FSI as its
        // module.
        if (data == "left") fs_detach(999);  // only this session fails
        out->files = memFileCount();
        char e[FS_ERRREC_SIZE];
        FSIREQ er{e, "FSI", nullptr, nullptr};
        size = sizeof e;
        // In the session without an error this read finds an empty stack, and errorModule keeps
        // its empty string.
        if (fs_read(fs_errhandle(), FS_GE, &er, &size, &length) == 0) {
            out->errorModule = std::string(e + 44, 12);
        }
        fsSessionEnd();
    };
    Result left, right;
    std::thread t1(run, "left", &left);
    std::thread t2(run, "right", &right);
    t1.join();
    t2.join();
    EXPECT_EQ(left.record, "KEY1left");
    EXPECT_EQ(right.record, "KEY1right");
    EXPECT_EQ(left.files, 1);
    EXPECT_EQ(right.files, 1);
    // Taken from the buffer without trimming, so the nine padding blanks belong to the expected
    // value.
    EXPECT_EQ(left.errorModule, "FSI         ");
    EXPECT_EQ(right.errorModule, "");
}

}  // namespace
}  // namespace kalvo::test
