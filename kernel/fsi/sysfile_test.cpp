// The system file layer and its adapters in real sessions: ZAN-ISAM in the test's own engine
// namespace, MEMORY and C-Library on real files, SQL kinds to the recording stand-in.
#include "kernel/fsi/sysfile.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/containers.h"
#include "kernel/base/env.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/sql/sql_recording.h"
#include "kernel/srck/context/session_test_util.h"
#include "tests/support/fcb_builder.h"

namespace kalvo::test {
namespace {

std::string text(const ZMStr* s) {
    char buffer[300];
    return s ? ZMStrToSz(buffer, sizeof buffer, s) : "<none>";
}

// A copy by value of the four error variables at one moment. Because nothing in it points into the
// session, a snapshot or a literal can be kept and compared after further file calls; the
// defaulted equality compares member by member.
struct ErrorVariables {
    int err;
    std::string errText, sysErr, sysErrText;
    bool operator==(const ErrorVariables&) const = default;
};

// Reads the live system variables, so it has to be called from a body run by inSession, where
// prepareSessionData has already laid them out.
ErrorVariables errorVariables() {
    return {Ntoi(sysVarNum(SV_ERR)), text(sysVarStr(SV_ERRTEXT)), text(sysVarStr(SV_SYSERR)),
            text(sysVarStr(SV_SYSERRTEXT))};
}

// Found by gtest through the namespace of ErrorVariables. Without it a failed EXPECT_EQ on two
// snapshots would print raw bytes instead of the number and texts.
std::ostream& operator<<(std::ostream& o, const ErrorVariables& e) {
    return o << e.err << " '" << e.errText << "' '" << e.sysErr << "' '" << e.sysErrText << "'";
}

// Builds an rcb that no call has opened yet: setrcb lays down the defaults first, and the fields a
// test cares about are then written over them, so the order matters. The name is stored as a
// pointer, not copied, so the caller's string must outlive the rcb. A null name is used for sort
// files, whose name is generated when they are opened.
rcb fileRcb(const char* name, int kind, int keyLength, int maxrcl = 0) {
    rcb r;
    setrcb(&r, nullptr);
    r.rfname = const_cast<char*>(name);
    r.ftype = static_cast<int16_t>(kind);
    r.keylen = static_cast<int16_t>(keyLength);
    r.maxrcl = static_cast<uint16_t>(maxrcl);
    return r;
}

class SysFile : public SessionTest {
protected:
    // The data directory must exist and zandata must be set before a session starts, because
    // extra() writes that path into the configuration each session loads. The base fixture is set
    // up first, as path() belongs to it.
    void SetUp() override {
        SessionTest::SetUp();
        zandata = path("data");
        ASSERT_EQ(mkdir(zandata.c_str(), 0700), 0);
        writeSessionFiles();
    }
    // Builds the configuration lines shared by the sessions of a test. The caller's lines come
    // last, so a test can repeat a key: the record dump test appends trace.level.file=10 after the
    // 2 set here and relies on the later value. Added lines should end in a newline, as callers
    // append further ones.
    std::string extra(const std::string& more = "") const {
        return "kalvo.virtualMachine.database.default.zandata=" + zandata + "\n" +
               "kalvo.virtualMachine.trace.level.file=2\n" + more;
    }
    // Runs `body` in a prepared session (system variables laid out).
    SessionEnd inSession(const std::function<void()>& body, const std::string& more = "") {
        // The extra system variable setup runs inside the session and before the body, so a body
        // can read error variables or select files straight away.
        return runSession(extra(more), [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            body();
        });
    }
    // Runs `body` on a thread of its own as a second session of the file layer only, with the
    // same configuration; it ends when the body returns.
    std::thread otherSession(std::function<void()> body, const std::string& more = "") {
        // The properties file is written on the calling thread, before the new thread exists, and
        // the lambda holds copies of the file name and the body. The body may still capture the
        // test's locals by reference, so the caller has to join the thread before those locals go
        // away.
        const std::string file = makeFile("other.properties", properties(extra(more)));
        return std::thread([file, body] {
            loadConfig(file.c_str());
            // The file layer state lives on this thread's stack. It must be installed before
            // sysfSessionStart uses it, and its files closed and the pointer taken back before the
            // lambda returns, or the layer would be left pointing at a dead object. The
            // environment and configuration are released last, after the files that were opened
            // under them.
            FileLayerState files;
            setFileLayer(&files);
            sysfSessionStart();
            body();
            fileLayerCloseAll();
            setFileLayer(nullptr);
            freeEnv();
            releaseConfigManager();
        });
    }
    std::string zandata;
};

// ---- adapters ----------------------------------------------------------------------------------

TEST_F(SysFile, TheObjectDumpNamesAFileRecordByItsName) {
    // Covers a null name and an empty name separately: both answer -1. The length check between
    // the failing and the succeeding calls proves that a refusal leaves no half-written element in
    // the output. The ampersand in the good name shows that the name is escaped as XML text.
    XMLWriter w;
    ASSERT_EQ(XMLWriterInit(&w), 0);
    rcb named{};
    char name[] = "cust&co.zan";
    named.rfname = name;
    rcb nameless{};
    char empty[] = "";
    rcb emptied{};
    emptied.rfname = empty;
    EXPECT_EQ(sysfXmlName(&nameless, &w), -1);
    EXPECT_EQ(sysfXmlName(&emptied, &w), -1);
    EXPECT_EQ(XMLWriterLength(&w), 0);
    EXPECT_EQ(sysfXmlName(&named, &w), 0);
    EXPECT_EQ(std::string(XMLWriterData(&w)), "<Name>cust&amp;co.zan</Name>\n");
    XMLWriterReset(&w);
}

TEST_F(SysFile, KindsMapToTheirDriversAndFileTypes) {
    inSession([] {
        // Each row gives a kind, the driver it must be sent to and the file type bits. The kinds
        // differ in what they share: 0 and 6 go to the same driver, but 6 adds FS_TEMPORARY, while
        // 1 and 2 differ in text against binary sequence.
        struct Row {
            int kind;
            const char* driver;
            int type;
        } rows[] = {{0, "ZAN-ISAM", FS_INDEXED},     {1, "C-Library", FS_TEXTSEQ},
                    {2, "C-Library", FS_BINSEQ},     {6, "ZAN-ISAM", FS_INDEXED | FS_TEMPORARY},
                    {16, "C-ISAM", FS_INDEXED},      {23, "ZANDEBUG", FS_INDEXED},
                    {24, "C-Library", 0x77},         {25, "MEMORY", FS_INDEXED},
                    {26, "C-ISAM", FS_INDEXED},      {28, "FOLDER", FS_INDEXED}};
        for (const Row& row : rows) {
            const char* driver = nullptr;
            // The type is refilled with 0x77 for each row, so a call that does not write it can be
            // noticed. The row for kind 24 expects exactly that value back, together with a return
            // of 0.
            uint8_t type = 0x77;  // kind 24 outside a GUI session leaves it
            EXPECT_EQ(convFileType(row.kind, &driver, &type, nullptr, false, false), 0) << row.kind;
            EXPECT_STREQ(driver, row.driver) << row.kind;
            EXPECT_EQ(type, row.type) << row.kind;
        }
        // Invalid kinds are reported through the return value, and all output pointers may be
        // null. The later call for kind 24 passes a null driver alone, so each output is optional
        // on its own.
        for (int kind : {7, 13, 14, 35}) {
            EXPECT_EQ(convFileType(kind, nullptr, nullptr, nullptr, false, false), FS_EARGUMENT);
        }
        sysfSession().gui = true;
        uint8_t type = 0;
        EXPECT_EQ(convFileType(24, nullptr, &type, nullptr, false, false), 0);
        EXPECT_EQ(type, FS_CLIENTSTREAM);
        sysfSession().gui = false;
        // Outside a GUI session the client file's attach reaches C-Library as an indexed file.
        rcb client = fileRcb("client.txt", 24, 0);
        EXPECT_EQ(sysfopn(&client), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_EFILETYPE);
    });
    // A second session is needed because the default database type comes from the configuration.
    // With dbType=MEMORY the same kind 0 that mapped to ZAN-ISAM in the first session now maps to
    // MEMORY.
    SessionEnd end = inSession([] {
        const char* driver = nullptr;
        EXPECT_EQ(convFileType(0, &driver, nullptr, nullptr, false, false), 0);
        EXPECT_STREQ(driver, "MEMORY") << "the configured default database type";
    }, "kalvo.virtualMachine.database.default.dbType=MEMORY\n");
}

TEST_F(SysFile, SortFilesGoToMemoryWhenTheSortDatabaseIsMemory) {
    const std::string tmp = path("sorts");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // The logical database named SORTFILE decides where kind 6 goes: its dbType of MEMORY replaces
    // the ZAN-ISAM of the mapping test, while the type bits stay indexed and temporary. A record
    // is then written and read back through a nameless rcb, so the mapping is also proved in use,
    // not just in the answer of convFileType.
    inSession([] {
        ASSERT_EQ(buildEnv(nullptr), 0);  // the standard entries, SORTFILE among them
        const char* driver = nullptr;
        uint8_t type = 0;
        EXPECT_EQ(convFileType(6, &driver, &type, nullptr, false, false), 0);
        EXPECT_STREQ(driver, "MEMORY");
        EXPECT_EQ(type, FS_INDEXED | FS_TEMPORARY);
        rcb sort = fileRcb(nullptr, 6, 4);
        ASSERT_GE(connrcb(&sort), 0);
        char key[5] = "K001", buffer[8];
        ASSERT_EQ(sysfwrt(&sort, "K001", 4, key, SYS_ADD), 0);
        EXPECT_EQ(sysfrd(&sort, buffer, sizeof buffer, key, SY_BEGIN, 0, 0), 4);
        dconrcb(&sort);
    }, "kalvo.virtualMachine.database.logical[0].name=SORTFILE\n"
       "kalvo.virtualMachine.database.logical[0].location=" + tmp + "\n"
       "kalvo.virtualMachine.database.logical[0].dbType=MEMORY\n"
       "kalvo.virtualMachine.database.logical[0].blocksize=4096\n");
}

// The key is the first 8 bytes of the 16-byte record and "secret12" is the rest. LOGONF and
// FUNCTDEF each produce one masked line for the write and one for the read, which makes 4; OTHER
// is dumped in full both times, which makes 2. A name newly added to the masked files would change
// neither count unless it is also added to the loop.
TEST_F(SysFile, RecordDumpsOfPasswordFilesShowTheKeyOnly) {
    const SessionEnd end = inSession([] {
        for (const char* name : {"LOGONF", "FUNCTDEF", "OTHER"}) {
            ASSERT_EQ(sysfcrt(name, 8, 20, nullptr), 0);
            rcb r = fileRcb(name, 0, 8);
            char key[9] = "USER0001";
            ASSERT_EQ(sysfwrt(&r, "USER0001secret12", 16, key, SY_WRITE), 0);
            char buffer[20];
            ASSERT_EQ(sysfrd(&r, buffer, sizeof buffer, key, SY_EQ, 0, 0), 16);
            dconrcb(&r);
        }
    }, "kalvo.virtualMachine.trace.level.file=10\n");
    EXPECT_EQ(countMatchingLines(end.trace, "USER0001 \\(data not shown\\)"), 4) << end.trace;
    EXPECT_EQ(countMatchingLines(end.trace, "secret12"), 2) << "only OTHER's write and read";
}

// The open fails before any driver is reached, and the kind appears in the trace in hexadecimal: 7
// as 0x7 and 35 as 0x23. The pattern ends in $, so 0x7 cannot match a longer number.
TEST_F(SysFile, InvalidKindsAreTracedAndRefused) {
    const SessionEnd end = inSession([] {
        for (int kind : {7, 13, 14, 35}) {
            rcb r = fileRcb("X", kind, 4);
            EXPECT_EQ(fs_fopn(&r), -1) << kind;
        }
    });
    EXPECT_EQ(countMatchingLines(end.trace, "convFileType: kalvotype 0x7 invalid$"), 1);
    EXPECT_EQ(countMatchingLines(end.trace, "convFileType: kalvotype 0x23 invalid$"), 1);
}

// A key is written as length@position, with + joining the parts of one key and a comma starting
// the next key. Positions count from 1 and the parsed offsets from 0, so 5@20 becomes offset 19.
// The first key comes out without duplicates and the second with them. The return value is the
// number of keys, or -1 for a description that cannot be parsed.
TEST_F(SysFile, KeyDescriptionStrings) {
    FSIKEYDESC keys[16];
    ASSERT_EQ(fsParseKeyDesc("10@1+5@20,8@30", keys, false), 2);
    ASSERT_EQ(keys[0].partCount, 2);
    EXPECT_EQ(keys[0].parts[0].offset, 0);
    EXPECT_EQ(keys[0].parts[0].length, 10);
    EXPECT_EQ(keys[0].parts[1].offset, 19);
    EXPECT_EQ(keys[0].parts[1].length, 5);
    EXPECT_EQ(keys[0].duplicates, 0);
    ASSERT_EQ(keys[1].partCount, 1);
    EXPECT_EQ(keys[1].parts[0].offset, 29);
    EXPECT_EQ(keys[1].duplicates, 1);
    // Adjacent parts are merged: 10@1 covers offsets 0 to 9 and 5@11 starts at offset 10, so one
    // part of length 15 results. With the last argument true the two parts stay apart.
    ASSERT_EQ(fsParseKeyDesc("10@1+5@11", keys, false), 1);
    ASSERT_EQ(keys[0].partCount, 1);
    EXPECT_EQ(keys[0].parts[0].length, 15);
    ASSERT_EQ(fsParseKeyDesc("10@1+5@11", keys, true), 1);
    EXPECT_EQ(keys[0].partCount, 2) << "FOLDER keeps its parts";
    // The part positions are 1, 4, 6 and so on up to 34, leaving a gap between neighbours. Without
    // the gaps the parts would be merged into one and the limit of 16 parts would not be reached.
    // The keys need no gaps, as separate keys are not merged.
    std::string seventeenParts = "1@1", seventeenKeys = "1@1";
    for (int i = 2; i <= 17; ++i) {
        seventeenParts += "+1@" + std::to_string(i * 2);
        seventeenKeys += ",1@" + std::to_string(i);
    }
    for (const std::string& bad : {std::string("@1"), std::string("10@@1"), std::string("0@1"),
                                   std::string("10@0"), std::string("10"), std::string("10@1,"),
                                   std::string(""), seventeenParts, seventeenKeys}) {
        EXPECT_EQ(fsParseKeyDesc(bad.c_str(), keys, false), -1) << bad;
    }
    // The accepted side of the limit: 16 keys fill the keys array exactly, while the 17 above are
    // refused.
    std::string sixteenKeys = "1@1";
    for (int i = 2; i <= 16; ++i) sixteenKeys += ",1@" + std::to_string(i);
    EXPECT_EQ(fsParseKeyDesc(sixteenKeys.c_str(), keys, false), 16);
}

TEST_F(SysFile, AMalformedKeyDescriptionCreatesNothing) {
    const std::string dir = zandata;
    // The description is checked before a file is made, which the access call proves by finding no
    // badkey.zan after each failure. The same error code is visible in two places, depending on
    // the entry used: lastFsError of the session after fs_fcrt, and filerrno of the file layer
    // after sysfcrt.
    inSession([dir] {
        for (const char* bad : {"@1", "10@@1", "0@1"}) {
            EXPECT_EQ(fs_fcrt("BADKEY", 0, 40, bad, 0, false), -1) << bad;
            EXPECT_EQ(sysfSession().lastFsError, FS_EKEYDESCRIP) << bad;
            EXPECT_EQ(access((dir + "/badkey.zan").c_str(), F_OK), -1) << bad;
        }
        EXPECT_EQ(sysfcrt("BADKEY", -25, 40, "10@@1"), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_EKEYDESCRIP);
    });
}

TEST_F(SysFile, AttachModesFollowTheUsageCodes) {
    inSession([] {
        SysfSession& s = sysfSession();
        // The codes are changed between calls to steer the answer. The seam's lambda captures
        // nothing, so it reaches this local array through a static pointer; that is why the seam
        // is set back to null before the body ends and the array disappears.
        uint8_t codes[4] = {3, 99, 0, 3};
        static uint8_t* tCodes;
        tCodes = codes;
        s.seams.usageCodes = [](const rcb*, uint8_t out[4]) {
            memcpy(out, tCodes, 4);
            return true;
        };
        rcb r = fileRcb("ATT", 0, 4);
        // The codes 3, 99, 0 and 3 count as passive and give 0x31. One 'A' in whichever place is
        // looked at gives 0x33, and so does updateAll with passive codes alone.
        EXPECT_EQ(fsAttachMode(&r), 0x31) << "all codes passive";
        codes[2] = 'A';
        EXPECT_EQ(fsAttachMode(&r), 0x33) << "one active";
        codes[2] = 0;
        s.updateAll = true;
        EXPECT_EQ(fsAttachMode(&r), 0x33) << "update-all";
        s.updateAll = false;
        s.noScreen = true;
        // With noScreen set, the 'A' in the second place is ignored and the answer stays 0x31.
        // Only when the first code becomes 'A' does it change to 0x33.
        codes[1] = 'A';
        EXPECT_EQ(fsAttachMode(&r), 0x31) << "no screen: the first code decides";
        codes[0] = 'A';
        EXPECT_EQ(fsAttachMode(&r), 0x33);
        s.noScreen = false;
        // The first two codes are still 'A' here, which alone would give 0x33. The answer 0x111
        // therefore shows that a mode set in the rcb goes before the codes, and that
        // ROPTS_KEEPOPEN adds 0x100 to 0x11.
        r.accmode = 0x11;
        r.ropts |= ROPTS_KEEPOPEN;
        EXPECT_EQ(fsAttachMode(&r), 0x111) << "the rcb's own mode, kept open";
        s.seams.usageCodes = nullptr;
    });
}

// Trailing blanks are cut on writing and filled in again on reading. "AB" with three blanks is
// stored as "AB", but a record of blanks alone keeps one blank, so its line is not empty. On
// reading, the line is padded to the size of the caller's buffer and that size is returned: 10
// here, whatever the stored length.
TEST_F(SysFile, TextRecordsAreTrimmedOnWriteAndPaddedOnRead) {
    const std::string dir = zandata;
    inSession([dir] {
        rcb t = fileRcb("lines.txt", 1, 0);
        t.accmode = 0x33;
        ASSERT_EQ(fs_fcrt("lines.txt", 1, 80, nullptr, 0, false), 0);
        ASSERT_GE(connrcb(&t), 0);
        char key[4] = {};
        EXPECT_EQ(sysfwrt(&t, "AB   ", 5, key, SY_SEQ), 0);
        EXPECT_EQ(sysfwrt(&t, "   ", 3, key, SY_SEQ), 0);
        EXPECT_EQ(sysfwrt(&t, "A", 1, key, SY_SEQ), 0);
        dconrcb(&t);
        EXPECT_EQ(readFile(dir + "/lines.txt"), "AB\n \nA\n");
        // The file is closed and opened again between writing and reading, so that SY_NEXT starts
        // at the first line instead of behind the last one written.
        ASSERT_GE(connrcb(&t), 0);
        char line[10];
        EXPECT_EQ(sysfrd(&t, line, sizeof line, key, SY_NEXT, 0, 0), 10);
        EXPECT_EQ(std::string(line, 10), "AB        ");
        EXPECT_EQ(sysfrd(&t, line, sizeof line, key, SY_NEXT, 0, 0), 10);
        EXPECT_EQ(sysfrd(&t, line, sizeof line, key, SY_NEXT, 0, 0), 10);
        EXPECT_EQ(std::string(line, 10), "A         ");
        dconrcb(&t);
    });
}

// sysfSeekEnd answers the size of the file in bytes, line ends included: 0 when new, 4 after "ABC"
// and its newline, 6 after "D" and its newline. A closed rcb and a MEMORY file both answer -1, so
// callers must tell -1 from a valid 0.
TEST_F(SysFile, TheEndOfAPlainFileOpenThroughItsRcb) {
    inSession([] {
        rcb t = fileRcb("ends.txt", 1, 0);
        t.accmode = 0x33;
        EXPECT_EQ(sysfSeekEnd(&t), -1) << "closed";
        ASSERT_EQ(fs_fcrt("ends.txt", 1, 80, nullptr, 0, false), 0);
        ASSERT_GE(connrcb(&t), 0);
        EXPECT_EQ(sysfSeekEnd(&t), 0);
        char key[4] = {};
        EXPECT_EQ(sysfwrt(&t, "ABC", 3, key, SY_SEQ), 0);
        EXPECT_EQ(sysfSeekEnd(&t), 4);
        // The next write still goes to the end.
        EXPECT_EQ(sysfwrt(&t, "D", 1, key, SY_SEQ), 0);
        EXPECT_EQ(sysfSeekEnd(&t), 6);
        dconrcb(&t);
        // Not a plain file.
        rcb m = fileRcb("MEMG", 25, 4);
        ASSERT_EQ(fs_fcrt("MEMG", 25, 4, "4@1", 0, false), 0);
        ASSERT_GE(connrcb(&m), 0);
        EXPECT_EQ(sysfSeekEnd(&m), -1);
        dconrcb(&m);
    });
}

TEST_F(SysFile, FileErrorsFillTheErrorVariables) {
    inSession([] {
        rcb missing = fileRcb("absent.txt", 1, 0);
        EXPECT_EQ(sysfopn(&missing), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_EFILEABSENT);
        // The number and text name the file layer's own error, while the last two hold the
        // system's errno for a missing file and its message. The snapshot is kept so that the
        // reads below can be checked against it.
        const ErrorVariables expected{10001, "FS_EFILEABSENT: File does not exist", "2",
                                      "No such file or directory"};
        EXPECT_EQ(errorVariables(), expected);
        // End of file and not found leave them.
        rcb m = fileRcb("MEMF", 25, 4);
        ASSERT_EQ(fs_fcrt("MEMF", 25, 4, "4@1", 0, false), 0);
        ASSERT_GE(connrcb(&m), 0);
        char buffer[16];
        char key[5] = "ZZZZ";
        // Not found and end of file still return -1 and set filerrno, so a caller can tell them
        // apart. The error variables keep the values of the earlier failed open, because these two
        // are ordinary results of reading and would otherwise wipe out the last real error.
        EXPECT_EQ(sysfrd(&m, buffer, sizeof buffer, key, SY_EQ, 0, 0), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_ENOTFOUND);
        rcb empty = fileRcb("empty.txt", 1, 0);
        ASSERT_EQ(fs_fcrt("empty.txt", 1, 80, nullptr, 0, false), 0);
        ASSERT_GE(connrcb(&empty), 0);
        EXPECT_EQ(sysfrd(&empty, buffer, sizeof buffer, key, SY_NEXT, 0, 0), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_EENDOFFILE);
        dconrcb(&empty);
        EXPECT_EQ(errorVariables(), expected);
        dconrcb(&m);
        // The error pseudo file opens on the interface's own handle.
        rcb errors = fileRcb("_FSIERR", 0, 0);
        EXPECT_EQ(fs_fopn(&errors), fs_errhandle());
        fs_fcls(&errors);
    });
}

// ---- the system file layer ---------------------------------------------------------------------

TEST_F(SysFile, AccessModeTables) {
    struct Row {
        int sy, read, write, del;
        const char* name;
    } rows[] = {
        {SY_CURR, -1, FS_CURR, FS_CURR, "SY_CURR"},   {SY_NEXT, FS_NEXT, -1, -1, "SY_NEXT"},
        {SY_PREV, FS_PREV, -1, -1, "SY_PREV"},        {SY_REW, -1, -1, -1, "SY_REW"},
        {SY_EQ, FS_EQ, -1, FS_EQ, "SY_EQ"},           {SY_GT, FS_GT, -1, -1, "SY_GT"},
        {SY_LT, FS_LT, -1, -1, "SY_LT"},              {SY_GE, FS_GE, -1, -1, "SY_GE"},
        {SY_LE, FS_LE, -1, -1, "SY_LE"},              {SY_BEGIN, FS_GE, -1, -1, "SY_BEGIN"},
        {SYS_ADD, -1, FS_INSERT, -1, "SYS_ADD"},      {SY_UPD, -1, FS_EQ, -1, "SY_UPD"},
        {SY_WRITE, -1, FS_FORCE, -1, "SY_WRITE"},     {SY_NSRT, -1, FS_INSERT, -1, "SY_NSRT"},
        {SY_REPL, -1, FS_EQ, -1, "SY_REPL"},          {SY_SEQ, FS_NEXT, FS_INSERT, -1, "SY_SEQ"},
        {21, -1, -1, FS_EQ, "SY_??????"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(syReadMode(r.sy), r.read) << r.name;
        EXPECT_EQ(syWriteMode(r.sy), r.write) << r.name;
        EXPECT_EQ(syDeleteMode(r.sy), r.del) << r.name;
        EXPECT_STREQ(syModeName(r.sy), r.name);
    }
}

// The keys B001, B003 and B005 leave gaps on purpose, so a search for B004 or B002 falls between
// records and shows which neighbour a mode picks. No connrcb comes before the first write: sysfwrt
// opens the rcb itself.
TEST_F(SysFile, IsamReadsByModeAndLessOrEqualFindsTheLastAtOrBefore) {
    const std::string dir = zandata;
    inSession([dir] {
        ASSERT_EQ(sysfcrt("ORDERS", 4, 40, nullptr), 0);
        EXPECT_EQ(access((dir + "/orders.zan").c_str(), F_OK), 0);
        rcb r = fileRcb("ORDERS", 0, 4);
        for (const char* rec : {"B001b", "B003d", "B005f"}) {
            char key[5];
            memcpy(key, rec, 4);
            ASSERT_EQ(sysfwrt(&r, rec, 5, key, SYS_ADD), 0) << rec;
        }
        char key[5] = "B001";
        EXPECT_EQ(sysfwrt(&r, "B001x", 5, key, SYS_ADD), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_EDUPLICATE);
        struct Case {
            const char* key;
            int mode;
            const char* found;  // null: not found
        } cases[] = {{"B004", SY_LE, "B003d"}, {"B003", SY_LE, "B003d"}, {"B000", SY_LE, nullptr},
                     {"B004", SY_GE, "B005f"}, {"B003", SY_GT, "B005f"}, {"B003", SY_LT, "B001b"},
                     {"B003", SY_EQ, "B003d"}, {"B002", SY_EQ, nullptr}};
        for (const Case& c : cases) {
            // Each case works on its own copy of the key, so no case depends on what an earlier
            // read did to the buffer.
            char k[5];
            memcpy(k, c.key, 5);
            char buffer[40];
            const int n = sysfrd(&r, buffer, sizeof buffer, k, c.mode, 0, 0);
            if (c.found) {
                // A failed read returns -1, which as an unsigned length would be enormous. The max
                // turns it into an empty string, so the test reports a mismatch instead of
                // throwing.
                EXPECT_EQ(std::string(buffer, size_t(std::max(n, 0))), c.found)
                    << c.key << " " << syModeName(c.mode);
            } else {
                EXPECT_EQ(n, -1) << c.key << " " << syModeName(c.mode);
            }
        }
        char buffer[40];
        // SY_REW has no read mode in the table above, so the read is refused with FS_EBADMODE,
        // which is a different answer from a key that was not found.
        EXPECT_EQ(sysfrd(&r, buffer, sizeof buffer, key, SY_REW, 0, 0), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_EBADMODE);
        dconrcb(&r);
    });
}

TEST_F(SysFile, ALockedIsamRecordIsMinusOneWithLockedByOther) {
    // The flags set the order between the two threads: the holder sets held once it owns the lock,
    // and waits for done before it lets go. The thread object and the flags live outside the
    // session body, because a failing ASSERT leaves the body early while the holder may still be
    // using them.
    std::atomic<bool> held{false}, done{false};
    std::thread holder;
    inSession([&] {
        ASSERT_EQ(sysfcrt("LOCKS", 4, 20, nullptr), 0);
        rcb r = fileRcb("LOCKS", 0, 4);
        char key[5] = "K001";
        ASSERT_EQ(sysfwrt(&r, "K001x", 5, key, SY_WRITE), 0);
        holder = otherSession([&] {
            rcb o = fileRcb("LOCKS", 0, 4);
            char k[5] = "K001";
            char b[20];
            EXPECT_EQ(sysfrd(&o, b, sizeof b, k, SY_EQ, 1, 0), 5);
            held = true;
            // The wait is bounded at 1000 steps of 10 milliseconds, about ten seconds, so a test
            // that fails before setting done still ends instead of hanging in the final join.
            for (int i = 0; i < 1000 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(sysfunlk(&o), 0);
            dconrcb(&o);
        });
        for (int i = 0; i < 1000 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(held);
        char b[20];
        // The last two arguments ask for a lock and for no waiting. The failure marks the rcb as
        // locked by another and does not set its own locked flag; the successful retry after the
        // join clears that mark and counts one lock.
        EXPECT_EQ(sysfrd(&r, b, sizeof b, key, SY_EQ, 1, 1), -1) << "no wait";
        EXPECT_EQ(fileLayer().filerrno, FS_ELOCKED);
        EXPECT_NE(r.rxopts & RXOPTS_LOCKEDBYOTHER, 0);
        EXPECT_EQ(r.rflags & RFLAGS_LOCKED, 0);
        done = true;
        holder.join();
        EXPECT_EQ(sysfrd(&r, b, sizeof b, key, SY_EQ, 1, 1), 5) << "released";
        EXPECT_EQ(r.rxopts & RXOPTS_LOCKEDBYOTHER, 0);
        EXPECT_EQ(r.lokcnt, 1);
        dconrcb(&r);
    });
    // Reached with a running thread only if an ASSERT cut the body short. Destroying a std::thread
    // that is still joinable would terminate the whole test program.
    if (holder.joinable()) holder.join();
}

TEST_F(SysFile, SortFilesGetCountedNamesInAPrivateDirectory) {
    const std::string tmp = path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    inSession([tmp] {
        rcb a = fileRcb(nullptr, 6, 4), b = fileRcb(nullptr, 6, 4);
        ASSERT_GE(connrcb(&a), 0);
        ASSERT_GE(connrcb(&b), 0);
        // The generated names are copied here because dconrcb frees them and sets rfname to null,
        // while the checks on the removed file still need the path.
        const std::string na = a.rfname, nb = b.rfname;
        EXPECT_EQ(na.substr(na.size() - 3), "-0.");
        EXPECT_EQ(nb.substr(nb.size() - 3), "-1.");
        const std::string dir = na.substr(0, na.rfind('/'));
        EXPECT_EQ(dir.rfind(tmp + "/kalvo-sort-", 0), 0u) << dir;
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(access(na.c_str(), F_OK), 0);
        for (const char* rec : {"C003", "A001", "B002"}) {
            char key[5];
            memcpy(key, rec, 5);
            ASSERT_EQ(sysfwrt(&a, rec, 4, key, SYS_ADD), 0);
        }
        // The smallest key in the file is A001, so a SY_BEGIN that meant the start of the file
        // would return it. Starting from B000 the read gives B002, the first record at or after
        // the key.
        char key[5] = "B000", buffer[8];
        EXPECT_EQ(sysfrd(&a, buffer, sizeof buffer, key, SY_BEGIN, 0, 0), 4);
        EXPECT_EQ(std::string(buffer, 4), "B002") << "SY_BEGIN reads as SY_GE";
        dconrcb(&a);
        dconrcb(&b);
        EXPECT_EQ(a.rfname, nullptr) << "the generated name is freed";
        EXPECT_EQ(access(na.c_str(), F_OK), -1) << "temporary";
        // The number in the name is not reused after a close: the first two files took 0 and 1 and
        // both are gone, yet this one gets 2.
        rcb c = fileRcb(nullptr, 6, 4);
        ASSERT_GE(connrcb(&c), 0);
        const std::string nc = c.rfname;
        EXPECT_EQ(nc.substr(nc.size() - 3), "-2.") << "the counter goes on";
        dconrcb(&c);
    }, "kalvo.virtualMachine.vm.public.tempDir=" + tmp + "\n");
}

TEST_F(SysFile, CommitCountsTransactionsAndClearsTheReadMarks) {
    SqlRecorder sql;
    inSession([&] {
        SysfSession& s = sysfSession();
        // The counter is compared with its value at the start, so the test does not depend on what
        // session setup did to it. A commit counts even with nothing to write, whereas a rollback
        // counts only when pendingUpdate is set. The calls below therefore raise it to +1, +2 and
        // +3.
        const int32_t before = s.transactionCounter;
        s.sqlUsed = true;
        EXPECT_EQ(sysfcm(), 0);
        EXPECT_EQ(s.transactionCounter, before + 1) << "nothing to commit on either side";
        EXPECT_FALSE(s.sqlUsed);
        s.pendingUpdate = false;
        EXPECT_EQ(sysfrb(), 0);
        EXPECT_EQ(s.transactionCounter, before + 1) << "no pending update: nothing rolled back";
        s.pendingUpdate = true;
        s.sqlUsed = true;
        EXPECT_EQ(sysfrb(), 0);
        EXPECT_EQ(s.transactionCounter, before + 2);
        EXPECT_FALSE(s.pendingUpdate) << "the rollback ends the unit";
        s.pendingUpdate = true;
        EXPECT_EQ(sysfcm(), 0);
        EXPECT_FALSE(s.pendingUpdate) << "the commit ends the unit";
        EXPECT_EQ(sysfrb(), 0);
        EXPECT_EQ(s.transactionCounter, before + 3) << "nothing pending after the commit";
        // Two commits reach SQL, one from each sysfcm. Of the three rollback calls so far only the
        // one with a pending update gets through, which matches the counter.
        int commits = 0, rollbacks = 0;
        for (const SqlRecordedCall& c : sql.calls()) {
            commits += c.call == "qgSqlFCommit";
            rollbacks += c.call == "qgSqlFRollback";
        }
        EXPECT_EQ(commits, 2);
        EXPECT_EQ(rollbacks, 1);
        // A failed rollback ends the session.
        s.pendingUpdate = true;
        // The scripted -5 makes the rollback itself fail. The exit seam adds 100 to the status, so
        // tExit can tell a call with status 0 from no call at all; 101 means that the session was
        // ended with status 1. The failure is also looked for in the event log once the session is
        // over.
        sql.script("qgSqlFRollback", {-5, {}, {}});
        s.sqlUsed = true;
        static int tExit;
        tExit = 0;
        s.seams.exitSession = [](int status) { tExit = status + 100; };
        EXPECT_EQ(sysfrb(), -5);
        EXPECT_EQ(tExit, 101);
    });
    EXPECT_NE(events().find("Rollback failure"), std::string::npos);
}

TEST_F(SysFile, CommitClearsTheReadMarksOfTheCIsamKinds) {
    inSession([] {
        ASSERT_TRUE(beginFcbTable(3));
        FileSpec spec;
        // The spectype in the file description is the kind plus one, so 17 stands for kind 16 and
        // 1 for kind 0.
        spec.spectype = 17;  // kind 16
        FCB* c16 = addFcb(1, spec);
        spec.spectype = 27;  // kind 26
        FCB* c26 = addFcb(2, spec);
        spec.spectype = 1;  // kind 0
        FCB* isam = addFcb(3, spec);
        ASSERT_TRUE(c16 && c26 && isam);
        for (FCB* f : {c16, c26, isam}) f->rcb.rflags |= RFLAGS_READ;
        // The commit has to go through the file table to clear the marks, which moves the
        // selection. File 2 is made current beforehand so that the test can see both the number
        // and the FCB pointer put back afterwards; code that runs after a commit relies on them
        // agreeing.
        currentFnl()->curfil = 2;
        ASSERT_EQ(sysfcm(), 0);
        EXPECT_EQ(c16->rcb.rflags & RFLAGS_READ, 0);
        EXPECT_EQ(c26->rcb.rflags & RFLAGS_READ, 0);
        EXPECT_NE(isam->rcb.rflags & RFLAGS_READ, 0);
        EXPECT_EQ(currentFnl()->curfil, 2);
        EXPECT_EQ(currentFnl()->fcbp, c26) << "the current file is selected again";
    });
}

// With no description given, a positive key length creates an indexed file with one key at the
// start of the record, and a length of zero creates a plain text file. A negative length selects
// another kind, and the description then supplies the key.
TEST_F(SysFile, CreateChoosesTheKindFromTheKeyLength) {
    const std::string dir = zandata;
    const SessionEnd end = inSession([dir] {
        ASSERT_EQ(sysfcrt("TEN", 10, 50, nullptr), 0);
        EXPECT_EQ(access((dir + "/ten.zan").c_str(), F_OK), 0) << "kind 0, \"10@1\"";
        rcb r = fileRcb("TEN", 0, 10);
        ASSERT_GE(connrcb(&r), 0) << "the attach's key of 10 matches";
        dconrcb(&r);
        ASSERT_EQ(sysfcrt("plain.txt", 0, 50, nullptr), 0);
        EXPECT_EQ(access((dir + "/plain.txt").c_str(), F_OK), 0) << "kind 1";
        EXPECT_EQ(sysfcrt("CIS", -1000, 50, "10@1"), -1);
        EXPECT_EQ(fileLayer().filerrno, FS_ENODRIVER) << "kind 26 goes to C-ISAM";
    });
}

TEST_F(SysFile, PartialClearDeletesExactlyThePrefixRange) {
    inSession([] {
        ASSERT_EQ(fs_fcrt("PCLR", 25, 10, "10@1", 0, false), 0);
        rcb r = fileRcb("PCLR", 25, 10);
        // The keys sit on both edges of the range: the highest X00 key and the lowest X02 key must
        // survive, while X01 followed by zero bytes and X01 followed by 0xff bytes must go. The
        // short "X01" is padded with zero bytes to the full 10 and so equals the second key, which
        // is why SY_WRITE is used: it overwrites where SYS_ADD would refuse a duplicate.
        const std::vector<std::string> keys = {
            std::string("X00") + std::string(7, '\xff'), std::string("X01") + std::string(7, '\0'),
            "X01AAAAAAA", std::string("X01") + std::string(7, '\xff'),
            std::string("X02") + std::string(7, '\0'), "X01"};
        // Holds the expected outcome for each distinct key, true for those with the prefix.
        // Reading the records back one by one catches a range that deletes too much as well as one
        // that deletes too little.
        std::map<std::string, bool> model;
        for (std::string k : keys) {
            k.resize(10, '\0');
            ASSERT_EQ(sysfwrt(&r, k.data(), 10, k.data(), SY_WRITE), 0);
            model[k] = k.compare(0, 3, "X01") == 0;
        }
        ASSERT_EQ(sysfpclr(&r, "X01", 3), 0);
        for (const auto& [k, deleted] : model) {
            std::string key = k;
            char buffer[16];
            const int n = sysfrd(&r, buffer, sizeof buffer, key.data(), SY_EQ, 0, 0);
            EXPECT_EQ(n < 0, deleted) << k.substr(0, 3);
        }
        dconrcb(&r);
    });
}

// ---- SQL kinds -----------------------------------------------------------------------------------

TEST_F(SysFile, SqlReadFlags) {
    SqlRecorder sql;
    inSession([&] {
        SysfSession& s = sysfSession();
        rcb r = fileRcb("ORDERS", 8, 6);
        ASSERT_GE(connrcb(&r), 0);
        EXPECT_EQ(r.isfd, 99);
        // The flags are built up from parts. Equal gives 1, greater or equal 2 and next 4; a
        // partial key adds 8, making 10, a key range adds 0x80 and input mode adds 0xC00. A lock
        // adds 0x10, and a lock on a level read for update a further 0x20, so that 1 + 0x10 + 0x20
        // is 0x31.
        struct Case {
            const char* what;
            int mode, lock;
            bool partial, range, input, update;
            int flags;
        } cases[] = {
            {"next", SY_NEXT, 0, false, false, false, false, 4},
            {"equal", SY_EQ, 0, false, false, false, false, 1},
            {"partial key", SY_GE, 0, true, false, false, false, 10},
            {"key range", SY_GE, 0, false, true, false, false, 0x82},
            {"plain", SY_GE, 0, false, false, false, false, 2},
            {"input mode", SY_GE, 0, false, false, true, false, 0xC02},
            {"locked equal", SY_EQ, 1, false, false, false, false, 0x11},
            {"locked update read", SY_EQ, 1, false, false, false, true, 0x31},
        };
        for (const Case& c : cases) {
            s.partialKeyScan = c.partial;
            s.keyRangeScan = c.range;
            s.inputMode = c.input ? 1 : 0;
            s.levelForUpdate = c.update;
            // Cleared before each read so that the one recorded call is the read under test. Its
            // return value is not looked at, since only the flags sent matter here.
            sql.clearCalls();
            char key[8] = "K00001", buffer[32];
            sysfrd(&r, buffer, sizeof buffer, key, c.mode, c.lock, 0);
            const auto calls = sql.calls();
            ASSERT_EQ(calls.size(), 1u) << c.what;
            EXPECT_EQ(calls[0].flags, c.flags) << c.what;
        }
        // The scan settings are switched off first, so the refusal of SY_PREV comes from the mode
        // alone. It is a valid mode for the other kinds but has no SQL counterpart.
        s.partialKeyScan = s.keyRangeScan = s.levelForUpdate = false;
        s.inputMode = 0;
        char key[8] = "K00001", buffer[32];
        EXPECT_EQ(sysfrd(&r, buffer, sizeof buffer, key, SY_PREV, 0, 0), -1) << "no SQL flags";
        dconrcb(&r);
    });
}

TEST_F(SysFile, ALockedSqlNextReadsTwice) {
    SqlRecorder sql;
    inSession([&] {
        rcb r = fileRcb("ORDERS", 8, 6);
        ASSERT_GE(connrcb(&r), 0);
        // The answers are used up in order. The first read returns K00007 as the key it found; the
        // second read must then ask for that key, not for the K00001 the caller passed in.
        sql.script("qgSqlFRead", {12, "K00007record", "K00007"});
        sql.script("qgSqlFRead", {12, "K00007record", {}});
        char key[8] = "K00001", buffer[32];
        EXPECT_EQ(sysfrd(&r, buffer, sizeof buffer, key, SY_NEXT, 1, 0), 12);
        const auto calls = sql.calls();
        ASSERT_EQ(calls.size(), 3u);  // the open, then the two reads
        EXPECT_EQ(calls[1].flags, 0x104) << "without the lock, with 0x100";
        EXPECT_EQ(calls[2].flags, 0x11) << "by key with the lock";
        EXPECT_EQ(calls[2].key, "K00007") << "the found key";
        EXPECT_EQ(std::string(key, 6), "K00007") << "copied back";
        EXPECT_NE(r.rflags & RFLAGS_LOCKED, 0);
        EXPECT_EQ(r.lokcnt, 1);
        // A row locked by another user.
        sql.script("qgSqlFRead", {-352, {}, {}});
        EXPECT_EQ(sysfrd(&r, buffer, sizeof buffer, key, SY_EQ, 1, 0), -352);
        EXPECT_EQ(fileLayer().filerrno, FS_ELOCKED);
        dconrcb(&r);
    });
}

TEST_F(SysFile, SqlUpdatesCheckTheTransaction) {
    SqlRecorder sql;
    const SessionEnd end = inSession([&] {
        SysfSession& s = sysfSession();
        rcb r = fileRcb("ORDERS", 8, 6);
        ASSERT_GE(connrcb(&r), 0);
        // The record is read in one transaction and the commit then starts another. With
        // transactionCheck on, the update and the delete are both refused because the read belongs
        // to the earlier transaction, and each leaves one 357 line in the trace. With the check
        // off the same update goes through.
        sql.script("qgSqlFRead", {10, "K00001data", {}});
        char key[8] = "K00001", buffer[32];
        ASSERT_EQ(sysfrd(&r, buffer, sizeof buffer, key, SY_EQ, 0, 0), 10);
        r.rflags |= RFLAGS_FOUND;
        ASSERT_EQ(sysfcm(), 0);
        s.transactionCheck = true;
        EXPECT_EQ(sysfwrt(&r, "K00001new!", 10, key, SY_UPD), -1);
        EXPECT_EQ(sysfdel(&r, nullptr, key, SY_EQ), -1);
        s.transactionCheck = false;
        EXPECT_EQ(sysfwrt(&r, "K00001new!", 10, key, SY_UPD), 0);
        // The found flag decides between the two SQL statements: while it was set the write became
        // an update, and with it cleared the write becomes an insert. The count of one update also
        // shows that the refused one did not reach SQL.
        r.rflags &= static_cast<uint8_t>(~RFLAGS_FOUND);
        EXPECT_EQ(sysfwrt(&r, "K00002", 6, key, SY_WRITE), 0);
        int updates = 0, inserts = 0;
        for (const SqlRecordedCall& c : sql.calls()) {
            updates += c.call == "qgSqlFUpdate";
            inserts += c.call == "qgSqlFInsert";
        }
        EXPECT_EQ(updates, 1);
        EXPECT_EQ(inserts, 1);
        // A failed range delete is answered, not swallowed.
        sql.script("qgSqlFClear", {-352, {}, {}});
        EXPECT_LT(sysfdelrange(&r, "K00000", "K00009"), 0);
        EXPECT_EQ(fileLayer().filerrno, FS_ELOCKED);
        dconrcb(&r);
    });
    EXPECT_EQ(countMatchingLines(end.trace, "ERRSysError: 357"), 2) << end.trace;
}

// ---- alternates ----------------------------------------------------------------------------------

class Alternates : public SysFile {
protected:
    std::string altDatabases() const {
        return "kalvo.virtualMachine.database.logical[0].name=TEST\n"
               "kalvo.virtualMachine.database.logical[0].location=" + test_ + "\n"
               "kalvo.virtualMachine.database.logical[1].name=LOCKED\n"
               "kalvo.virtualMachine.database.logical[1].location=" + locked_ + "\n"
               "kalvo.virtualMachine.database.logical[2].name=GONE\n"
               "kalvo.virtualMachine.database.logical[2].location=" + path("gone") + "\n";
    }
    void SetUp() override {
        SysFile::SetUp();
        test_ = path("test");
        locked_ = path("locked");
        ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(test_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(locked_.c_str(), 0), 0);
    }
    void TearDown() override {
        // The directory was made with mode 0, which shuts out even its owner. Access is given back
        // before the base fixture's TearDown runs, so that the directory can be dealt with there.
        chmod(locked_.c_str(), 0700);
        SysFile::TearDown();
    }
    std::string test_, locked_;
};

TEST_F(Alternates, RequestsAreCheckedAndTheActiveNameChangesNothing) {
    // Root is not held back by permission bits, so the answer 675 for the locked directory can be
    // expected only from other users.
    const bool root = geteuid() == 0;
    const SessionEnd end = inSession([root] {
        SysfSession& s = sysfSession();
        EXPECT_EQ(altRequest("NOSUCH"), 674);
        EXPECT_FALSE(s.altPending);
        if (!root) {
            EXPECT_EQ(altRequest("LOCKED"), 675);
        }
        // Names may have up to 20 characters. A request with 21 is answered like an unknown name,
        // and setAltName refuses it too. The name of 20 that was accepted is cleared again, so
        // that it does not count as the active one in the requests that follow.
        EXPECT_EQ(altRequest(std::string(21, 'A').c_str()), 674);
        EXPECT_FALSE(setAltName(std::string(21, 'A').c_str()));
        EXPECT_TRUE(setAltName(std::string(20, 'A').c_str()));
        setAltName(nullptr);
        // A change takes two steps: altRequest checks the name and marks it pending, and
        // altSwitchZandef puts it into effect. The empty name goes through the same two steps and
        // turns alternates off.
        EXPECT_EQ(altRequest("TEST"), 0);
        EXPECT_TRUE(s.altPending);
        EXPECT_EQ(altSwitchZandef(), 0);
        EXPECT_STREQ(getAltName(), "TEST");
        EXPECT_TRUE(fileLayer().alternatesActive);
        EXPECT_EQ(altRequest("TEST"), 0);
        EXPECT_FALSE(s.altPending) << "the active name again does nothing";
        EXPECT_EQ(altRequest(""), 0);
        EXPECT_EQ(altSwitchZandef(), 0);
        EXPECT_FALSE(fileLayer().alternatesActive);
        EXPECT_STREQ(getAltName(), "");
    }, altDatabases());
    EXPECT_EQ(countMatchingLines(end.trace, "ERRSysError: 674 NOSUCH"), 1) << end.trace;
}

TEST_F(Alternates, BootPathsAndQualifiedNames) {
    const std::string test = test_;
    inSession([test] {
        // The expansion works in place and returns the resulting length, or the old length if
        // nothing changed. "$BOOTPATH/FILEDEF" has 17 characters and "%TEST%FILEDEF" has 13. It
        // needs both an active alternate and a third argument that allows alternates; either one
        // missing leaves the path as it was.
        char path[64] = "$BOOTPATH/FILEDEF";
        EXPECT_EQ(expandBootPath(path, sizeof path, true), 17);
        EXPECT_STREQ(path, "$BOOTPATH/FILEDEF") << "alternates off";
        EXPECT_EQ(isBootFile(path), 1);
        ASSERT_EQ(altRequest("TEST"), 0);
        ASSERT_EQ(altSwitchZandef(), 0);
        EXPECT_EQ(expandBootPath(path, sizeof path, false), 17) << "the FCB forbids alternates";
        EXPECT_EQ(expandBootPath(path, sizeof path, true), 13);
        EXPECT_STREQ(path, "%TEST%FILEDEF");
        // The expanded name finds the alternate's directory.
        const char* p = sysfFilePath(path, 0, false, false);
        EXPECT_EQ(std::string(p), test + "/filedef.zan");
        // A boot file opened with alternates takes the alternate's directory.
        EXPECT_EQ(std::string(setzanpath("FILEDEF", ".zan", true, 0, false)), test + "/filedef");
        EXPECT_EQ(std::string(altQualifyName("F")), "F") << "qualifying off";
        sysfSession().qualifyNames = true;
        EXPECT_EQ(std::string(altQualifyName("F")), "F/TEST");
        fileLayer().alternatesReplace = true;
        EXPECT_EQ(std::string(altQualifyName("F")), "F//TEST");
        // A rewrite that outgrows the path's room leaves it.
        ASSERT_EQ(altRequest("ALTERNATE1"), 0);
        ASSERT_EQ(altSwitchZandef(), 0);
        // The rewritten name has 12 characters for "%ALTERNATE1%" and 5 for "FDESC", 17 in all,
        // and needs an 18th byte for the terminator. A buffer of 17 therefore keeps the old text
        // and its length 15, and one of 18 is just enough.
        char small[17] = "$BOOTPATH/FDESC";
        EXPECT_EQ(expandBootPath(small, sizeof small, true), 15) << "17 bytes do not fit";
        EXPECT_STREQ(small, "$BOOTPATH/FDESC");
        char exact[18] = "$BOOTPATH/FDESC";
        EXPECT_EQ(expandBootPath(exact, sizeof exact, true), 17);
        EXPECT_STREQ(exact, "%ALTERNATE1%FDESC");
    }, altDatabases() + "kalvo.virtualMachine.database.logical[4].name=ALTERNATE1\n"
                        "kalvo.virtualMachine.database.logical[4].location=" + test_ + "\n");
}

TEST_F(Alternates, ASwitchReopensTheCopiesAndAFailedReopenLeavesNoAlternate) {
    const std::string test = test_;
    const SessionEnd end = inSession([test] {
        // VARDEF is created in the alternate's directory and in the standard one, so both rcbs
        // have a file to open.
        ASSERT_EQ(sysfcrt("%TEST%VARDEF", 4, 20, nullptr), 0);
        ASSERT_EQ(access((test + "/vardef.zan").c_str(), F_OK), 0);
        ASSERT_EQ(sysfcrt("VARDEF", 4, 20, nullptr), 0);
        rcb standard = fileRcb("VARDEF", 0, 4);
        rcb copy = fileRcb("VARDEF", 0, 4);
        // The copy is tied to the standard rcb by three settings: its own RALTF_ALTCOPY mark,
        // ROPTS_HASALT on the standard rcb and the altrcb pointer. Opening the standard rcb then
        // opens the copy as well, with no connrcb of its own. The pointer is not owned, so both
        // must live until the standard one is closed.
        copy.raltf = RALTF_ALTCOPY;
        standard.ropts |= ROPTS_HASALT;
        standard.altrcb = &copy;
        char key[5] = "V001";
        ASSERT_EQ(altRequest("TEST"), 0);
        ASSERT_EQ(altSwitchZandef(), 0);
        ASSERT_GE(connrcb(&standard), 0);
        EXPECT_NE(standard.isfd, -1);
        ASSERT_NE(copy.isfd, -1) << "the copy opens beside the standard file";
        ASSERT_EQ(sysfwrt(&copy, "V001alt", 7, key, SY_WRITE), 0);
        char buffer[20];
        EXPECT_EQ(sysfrd(&copy, buffer, sizeof buffer, key, SY_EQ, 0, 0), 7);
        // EMPTY has no VARDEF: the reopen fails and the session is left without alternates.
        ASSERT_EQ(altRequest("EMPTY"), 0);
        EXPECT_EQ(altSwitchZandef(), 676);
        EXPECT_FALSE(fileLayer().alternatesActive);
        EXPECT_STREQ(getAltName(), "");
        EXPECT_EQ(copy.isfd, -1);
        EXPECT_NE(standard.isfd, -1) << "the standard file stays open";
        dconrcb(&standard);
    }, altDatabases() + "kalvo.virtualMachine.database.logical[3].name=EMPTY\n"
                        "kalvo.virtualMachine.database.logical[3].location=" + path("empty") + "\n");
    EXPECT_EQ(countMatchingLines(end.trace, "ERRSysError: 676"), 1) << end.trace;
}

}  // namespace
}  // namespace kalvo::test
