// The file built-ins and SYSTEM, run as assembled logic on the harness level in a session thread
// with real files: plain paths, kernel files in ZANDATA through the test's own ISAM engine, the
// event log's file back end and real /bin/sh children.
#include "kernel/srck/logic/lgc_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/isam/ziengine.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "tests/support/lgcharness.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

using lgctest::Harness;
using lgctest::returned;

// Exercises the file built-ins and SYSTEM by assembling small logic programs, running them and
// comparing @NACC and the files on disk with what is expected. The fixture makes a kernel data
// directory and a plain directory for each test. inSession starts a thread with its own
// configuration and harness, hands the harness to the test body and shuts the session down. Within
// a body, call loads one instruction and returns the @NACC text. Bodies mostly collect results in
// locals of the test, which are compared after the thread has been joined.
bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// A string literal of the assembler.
std::string lit(const std::string& name, const std::string& text) {
    // The declared size is at least 1, so empty text still gets a one-character literal. For name
    // P and text "ab" the line is .lit P str 2 "ab". The text is not escaped, so it must not
    // contain a quote.
    return ".lit " + name + " str " + std::to_string(text.size() < 1 ? 1 : text.size()) + " \"" + text + "\"\n";
}
std::string num(const std::string& name, int value) {
    return ".lit " + name + " num 5 " + std::to_string(value) + "\n";
}

// Fixture whose two directory names end in a slash, so tests can append a file name directly.
class FileBuiltins : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        zandata = path("data") + "/";
        // The data directory must exist before a session starts, because session.properties names
        // it as the default database's zandata.
        ASSERT_EQ(mkdir(zandata.c_str(), 0700), 0);
        files = path("files") + "/";
        ASSERT_EQ(mkdir(files.c_str(), 0700), 0);
    }

    // Runs `body` on a session thread of its own whose level is the harness's.
    void inSession(const std::function<void(Harness&)>& body, const std::string& more = "") {
        // The properties are written before the thread starts, since loading them is the first
        // thing the thread does. Anything in `more` follows the zandata line.
        const std::string file = makeFile(
            "session.properties",
            properties("kalvo.virtualMachine.database.default.zandata=" + zandata + "\n" + more));
        std::thread session([&] {
            // A failed ASSERT in this lambda ends only the thread's function. The test itself goes
            // on after the join, and its later comparisons then see the results as far as they
            // were filled.
            ASSERT_EQ(loadConfig(file.c_str()), 1);
            TrThreadInit();
            getLocalHostName();
            TrReset();
            TrConfig(0);
            // The built-ins report at level 3, so the threshold is set to 3 for their events to
            // reach the log that the event test reads.
            evtSetThreshold(3);
            {
                Harness h;
                // A failed ASSERT inside the body returns from the body alone, so the shutdown
                // steps below still run.
                body(h);
                // The sysfile session ends while the harness still exists; the file system,
                // configuration and thread locals are released after the harness is gone.
                sysfSessionEnd();
            }
            fs_quit();
            fsSessionEnd();
            releaseConfigManager();
            thTermThreadLocals();
        });
        // Joining here is what makes it valid for the lambda to capture the parameters and locals
        // by reference.
        session.join();
    }

    // Loads `decls` and one call `call` into block 1 and runs it: the @NACC it leaves.
    static std::string call(Harness& h, const std::string& decls, const std::string& call) {
        std::string error;
        // Each call loads a whole program with its own declarations, so literal names such as P
        // can be used again in the next call.
        EXPECT_TRUE(h.load(decls + ".block 1 \"001\"\n  " + call + "\n  rtn\n", &error)) << error;
        // EXPECT is used because an ASSERT needs a function that returns void.
        EXPECT_EQ(h.run(1), returned()) << call;
        return h.numText(sysNacc());
    }

    std::string zandata, files;
};

TEST_F(FileBuiltins, AccessFileTestsTheModeAndWritesTheBits) {
    // Root may write to a file with mode 0444, so the two cases that expect only the read bit are
    // skipped for it.
    const bool root = geteuid() == 0;
    makeFile("files/ro", "x");
    chmod((files + "ro").c_str(), 0444);
    struct Case {
        std::string path;
        std::string mode;  // "" no mode argument
        std::string result, written;
        bool needsNonRoot;
    };
    // For ro the bits are 4: mode 6 asks for more and fails, mode 4 passes. The directory gives
    // 22, which contains 6. A missing file writes 0 back, and without a mode argument there is
    // nothing to write to.
    const std::vector<Case> cases = {
        {files + "ro", "6", "-1", "4", true},
        {files + "ro", "4", "1", "4", true},
        {files, "6", "1", "22", false},
        {files + "missing", "6", "-1", "0", false},
        {files + "missing", "", "-1", "", false},
        {files, "", "1", "", false},
    };
    inSession([&](Harness& h) {
        for (const Case& c : cases) {
            if (c.needsNonRoot && root) continue;
            // These rows leave out the second argument altogether, which selects the default mode
            // of read and write.
            if (c.mode.empty()) {
                EXPECT_EQ(call(h, lit("P", c.path), "nfunc ACCESS_FILE, P"), c.result) << c.path;
                continue;
            }
            // The mode goes in through the variable that gets the bits back.
            std::string error;
            ASSERT_TRUE(h.load(lit("P", c.path) + ".var M str 4\n.block 1 \"001\"\n  nfunc ACCESS_FILE, P, M\n  rtn\n",
                               &error))
                << error;
            h.setStr("M", c.mode);
            ASSERT_EQ(h.run(1), returned());
            EXPECT_EQ(h.numText(sysNacc()), c.result) << c.path << " " << c.mode;
            EXPECT_EQ(h.strText("M"), c.written) << c.path << " " << c.mode;
        }
    });
}

TEST_F(FileBuiltins, CreateRenameClearAndDeleteFiles) {
    makeFile("files/a", "aaa");
    makeFile("files/b", "bbb");
    // With the directory, beyond the 260 characters a renamed path may have.
    const std::string longName(250, 'n');
    struct Case {
        std::string decls, call, result;
    };
    // The rows run in order and build on one another. Create refuses the existing a but makes the
    // missing directories for new/dir/f; the next three renames are refused; a is then
    // overwritten, renamed to c and deleted, so the last delete finds nothing.
    const std::vector<Case> cases = {
        {lit("P", files + "a"), "nfunc CREATE_FILE, P", "-1"},
        {lit("P", files + "new/dir/f"), "nfunc CREATE_FILE, P", "1"},
        {lit("P", files + "a") + lit("N", "b"), "nfunc RENAME_FILE, P, N", "-1"},
        {lit("P", files + "a") + lit("N", longName), "nfunc RENAME_FILE, P, N", "-1"},
        {lit("P", files + "a"), "nfunc RENAME_FILE, P", "-1"},
        {lit("P", files + "new"), "nfunc CLEAR_FILE, P", "-1"},
        {lit("P", files + "b"), "nfunc CLEAR_FILE, P", "1"},
        {lit("P", files + "a") + num("O", 1), "nfunc CREATE_FILE, P, O", "1"},
        {lit("P", files + "a") + lit("N", "c"), "nfunc RENAME_FILE, P, N", "1"},
        {lit("P", files + "c"), "nfunc DELETE_FILE, P", "1"},
        {lit("P", files + "c"), "nfunc DELETE_FILE, P", "-1"},
    };
    std::vector<std::string> afterFirstRenames;
    inSession([&](Harness& h) {
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(call(h, cases[i].decls, cases[i].call), cases[i].result) << i << " " << cases[i].call;
            // Index 4 is the last refused rename. The contents are read at this point because row
            // 6 clears b and row 7 overwrites a.
            if (i == 4) afterFirstRenames = {readFile(files + "a"), readFile(files + "b")};
        }
    });
    // The renames onto b and over the limit kept both files whole.
    EXPECT_EQ(afterFirstRenames, (std::vector<std::string>{"aaa", "bbb"}));
    EXPECT_TRUE(exists(files + "new/dir/f"));
    // Clearing leaves the file in place with no contents, so it reads as empty text.
    EXPECT_EQ(readFile(files + "b"), "");
    EXPECT_FALSE(exists(files + "a"));
    EXPECT_FALSE(exists(files + "c"));
}

TEST_F(FileBuiltins, InternalFilesLiveInZandata) {
    const bool root = geteuid() == 0;
    int keyLength = -1;
    std::vector<std::string> results;
    inSession([&](Harness& h) {
        const std::string create = lit("F", "CUST2") + num("K", 8) + num("R", 50);
        results.push_back(call(h, create, "nfunc CREATE_INTERNAL_FILE, F, K, R"));
        // Without a case flag the name CUST2 ends up on disk as cust2.zan.
        ASSERT_TRUE(exists(zandata + "cust2.zan"));
        ASSERT_EQ(ziStartup(), 0);
        int handle = ziopen((zandata + "cust2.zan").c_str(), 0);
        ASSERT_GE(handle, 0);
        // Reads the key length back from the file itself, to show that argument K reached the
        // engine through the key text "8@1".
        keyLength = zikeylen(handle);
        // The record is 14 bytes: the 8-byte key KEY00001 followed by the 6 bytes of "record".
        ASSERT_EQ(ziwrite(handle, "KEY00001record", 14, ZI_WRITE), 0);
        ziclose(handle);
        // A second create leaves the file and its record.
        results.push_back(call(h, create, "nfunc CREATE_INTERNAL_FILE, F, K, R"));
        handle = ziopen((zandata + "cust2.zan").c_str(), 0);
        char buffer[64] = "KEY00001";
        // The buffer holds the key to look for and receives the record, so a return of 14 proves
        // that the refused create left the record whole.
        EXPECT_EQ(ziread(handle, buffer, sizeof buffer, ZI_EQUAL), 14);
        ziclose(handle);
        // The case flag 0 keeps the name's case.
        results.push_back(call(h, lit("F", "Cust3") + num("K", 4) + num("R", 20) + num("C", 0),
                               "nfunc CREATE_INTERNAL_FILE, F, K, R, C"));
        EXPECT_TRUE(exists(zandata + "Cust3.zan"));
        EXPECT_FALSE(exists(zandata + "cust3.zan"));
        // Clear empties it.
        results.push_back(call(h, lit("F", "CUST2"), "nfunc CLEAR_INTERNAL_FILE, F"));
        handle = ziopen((zandata + "cust2.zan").c_str(), 0);
        // The buffer still begins with KEY00001 from the earlier read, so this asks for the same
        // key again; -1 shows that the record is gone.
        EXPECT_EQ(ziread(handle, buffer, sizeof buffer, ZI_EQUAL), -1);
        ziclose(handle);
        // Write permission is taken away to reach the check in clearInternal. Root is skipped
        // because file modes do not restrict it.
        if (!root) {
            chmod((zandata + "cust2.zan").c_str(), 0444);
            EXPECT_EQ(call(h, lit("F", "CUST2"), "nfunc CLEAR_INTERNAL_FILE, F"), "-1");
            // The mode is put back because the access and rename calls below need the file
            // readable and writable.
            chmod((zandata + "cust2.zan").c_str(), 0600);
        }
        results.push_back(call(h, lit("F", "CUST2"), "nfunc ACCESS_INTERNAL_FILE, F"));
        results.push_back(call(h, lit("F", "CUST2") + lit("N", "cust4.zan"), "nfunc RENAME_INTERNAL_FILE, F, N"));
        EXPECT_TRUE(exists(zandata + "cust4.zan"));
        results.push_back(call(h, lit("F", "CUST9"), "nfunc DELETE_INTERNAL_FILE, F"));
        // The rename above produced cust4.zan, which the name CUST4 now reaches through the same
        // lower-casing as before.
        results.push_back(call(h, lit("F", "CUST4"), "nfunc DELETE_INTERNAL_FILE, F"));
        results.push_back(call(h, lit("F", "Cust3") + num("C", 0), "nfunc DELETE_INTERNAL_FILE, F, C"));
        ziCleanup();
    });
    EXPECT_EQ(keyLength, 8);
    // The two -1 entries are the second create of CUST2 and the delete of CUST9, which was never
    // created.
    EXPECT_EQ(results, (std::vector<std::string>{"1", "-1", "1", "1", "1", "1", "-1", "1", "1"}));
    EXPECT_FALSE(exists(zandata + "cust4.zan"));
    EXPECT_FALSE(exists(zandata + "Cust3.zan"));
}

TEST_F(FileBuiltins, AFileASessionHoldsOpenStays) {
    const std::string held = zandata + "held.zan";
    std::vector<std::string> results;
    std::string before;
    inSession([&](Harness& h) {
        ASSERT_EQ(ziStartup(), 0);
        // The file gets key length 4 and record length 20, so the 10 bytes written next are KEY1
        // plus "record".
        int handle = zicreat(held.c_str(), 0600, 4, 20);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(ziwrite(handle, "KEY1record", 10, ZI_WRITE), 0);
        // The snapshot is taken after the write, so any later difference comes from the built-ins.
        before = readFile(held);
        // The handle stays open while logic tries.
        for (const auto& [decls, line] : std::vector<std::pair<std::string, std::string>>{
                 {lit("P", held), "nfunc DELETE_FILE, P"},
                 {lit("P", held) + lit("N", "moved.zan"), "nfunc RENAME_FILE, P, N"},
                 {lit("F", "HELD") + lit("N", "moved"), "nfunc RENAME_INTERNAL_FILE, F, N"},
                 {lit("F", "HELD"), "nfunc DELETE_INTERNAL_FILE, F"},
                 {lit("P", held), "nfunc CLEAR_FILE, P"}}) {
            results.push_back(call(h, decls, line));
        }
        // Compared while the handle is still open, so closing the file cannot affect the result.
        EXPECT_EQ(readFile(held), before);
        ziclose(handle);
        ziCleanup();
    });
    EXPECT_EQ(results, (std::vector<std::string>(5, "-1")));
    EXPECT_TRUE(exists(held));
    // Both names are checked because the path rename asked for moved.zan and the internal rename
    // for plain moved.
    EXPECT_FALSE(exists(zandata + "moved.zan"));
    EXPECT_FALSE(exists(zandata + "moved"));
}

TEST_F(FileBuiltins, EachCallIsOneEventAndRunsBetweenTheProfilerHooks) {
    std::vector<std::string> seams;
    int unknown = 0;
    inSession([&](Harness& h) {
        call(h, lit("P", files + "none"), "nfunc ACCESS_FILE, P");
        call(h, lit("P", files + "x"), "nfunc CREATE_FILE, P");
        for (const std::string& line : lgcSeamCalls()) {
            // The seam record can hold calls of other kinds, so only lines starting with "prof"
            // are kept.
            if (line.rfind("prof", 0) == 0) seams.push_back(line);
        }
        lgcClearSeamCalls();
        // The letter g is code 103, one past the last built-in, so the dispatcher returns before
        // it calls the enter hook.
        unknown = lgcFileDispatch("x", 'g');
        EXPECT_TRUE(lgcSeamCalls().empty()) << "an unknown code calls no hook";
    });
    EXPECT_EQ(unknown, -1);
    EXPECT_EQ(seams, (std::vector<std::string>{"profBuiltinEnter ACCESS_FILE", "profBuiltinLeave ACCESS_FILE",
                                                "profBuiltinEnter CREATE_FILE", "profBuiltinLeave CREATE_FILE"}));
    const std::string log = events();
    EXPECT_NE(log.find("\t0x40000301\tACCESS_FILE\t" + files + "none\t-1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t0x40000301\tCREATE_FILE\t" + files + "x\t1\n"), std::string::npos) << log;
    size_t count = 0;
    for (size_t at = log.find("0x40000301"); at != std::string::npos; at = log.find("0x40000301", at + 1)) ++count;
    // Two built-ins ran as logic, so two events are expected. The direct call to lgcFileDispatch
    // adds none, because the event is reported in lgcFileBuiltin.
    EXPECT_EQ(count, 2u);
}

TEST_F(FileBuiltins, SystemLeavesTheCommandsStatus) {
    const std::string out = files + "out";
    std::vector<std::string> results;
    inSession([&](Harness& h) {
        results.push_back(call(h, lit("C", "exit 7"), "nfunc SYSTEM, C"));
        results.push_back(call(h, lit("C", "echo hi > " + out), "nfunc SYSTEM, C"));
        results.push_back(call(h, lit("C", "echo %FOO"), "nfunc SYSTEM, C"));
    });
    // An exit status of 7 arrives as "7", the successful echo is expected as empty text, and the
    // command containing %FOO gives -1.
    EXPECT_EQ(results, (std::vector<std::string>{"7", "", "-1"}));
    // The redirected output shows that a shell really ran the command; echo adds the newline.
    EXPECT_EQ(readFile(out), "hi\n");
}

}  // namespace
}  // namespace kalvo::test
