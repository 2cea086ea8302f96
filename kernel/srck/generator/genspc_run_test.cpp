// Generated functions at run time: a function generated from a real ISAM repository is loaded
// through the function loader and its logic runs in the interpreter; a failed generation leaves
// the session, FUNCTDEF and GENFILE as they were; the header-logic codes reach the loader.
#include "kernel/srck/generator/genspc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/load_session.h"
#include "tests/support/logic_records.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

using Fields = std::map<int, RepoValue>;

std::string text(const ZMStr* s) {
    return s ? std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))) : std::string("<none>");
}

// What a run saw inside its session.
struct RunResult {
    int load = -1;
    // inside the generation (the loader's generate neighbour, after genspcRun)
    bool generated = false;
    bool generationFailed = false;
    std::string vmodes = "<unset>";
    std::vector<int> openFiles;  // of 2 to 39
    int nfiles = -1;             // the level's file count after the generation
    // the loaded function
    int nlgc = -1;
    int error = 0;  // the last error of the generation
    uint8_t fmtopt[2] = {0xEE, 0xEE};  // as the format loader received them
    int32_t dispA = -1;  // #A's operand reference: its value, in words from datap (position 107)
    int before = -1, after = -1;
    std::string system106;
};

thread_local RunResult* tRun = nullptr;

void generateAndLook() {
    RunResult& r = *tRun;
    ZMStrAssignSz(sysVarStr(SV_VMODES), "ABC");
    fnl& f = threadContext().pGS->fnl;
    f.nfiles = 5;  // what the generation's files would have counted
    genspcRun();
    r.nfiles = f.nfiles;
    r.generated = true;
    r.generationFailed = errorFlag();
    r.error = ERRLastError().number;
    r.vmodes = text(sysVarStr(SV_VMODES));
    for (int file = 2; file <= 39; ++file) {
        const FCB* fcb = FILGetpFCB(file);
        if (fcb && fcb->rcb.isfd != -1) r.openFiles.push_back(file);
    }
}

// Called by the loader while its position table is in place.
void notePositions() {
    if (tRun && fnspec().nelem >= 1) tRun->dispA = int32_t(getDispFromGenPos(107));
}

// The format loader's place: the format option bytes the loader hands it.
int noteFormatOptions(unsigned char*, const uint8_t* options) {
    if (tRun && options) {
        tRun->fmtopt[0] = options[0];
        tRun->fmtopt[1] = options[1];
    }
    return 0;
}

// 2026-02-03 09:05:07 (the sessions run in UTC).
time_t pinnedNow() { return 1770109507; }

class GeneratedRun : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        LoadNeighbours load;
        load.generate = generateAndLook;
        setLoadNeighbours(load);
        SpecLoaderNeighbours spec;
        spec.markCommitRelevant = notePositions;
        setSpecLoaderNeighbours(spec);
        // Every repository file empty, but those of the session and the definition.
        for (int file = 0; file < RF_COUNT; ++file)
            if (file != RF_FUNCTDEF && file != RF_TERMMAST && file != RF_SYSDEF2 && file != RF_CRTCTL)
                writeRepoFile(zanpath, repoFileTable[file], {});
    }
    void TearDown() override {
        setLoadNeighbours({});
        setSpecLoaderNeighbours({});
        GfsTest::TearDown();
    }

    // The function's definition and its one LS, LS 01 with field 1 (showing @DATE when the
    // function has fields).
    void define(const Fields& fields) {
        definition_ = fields;
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {RepoRecord{"CUSTMAINT", fields}});
        std::string key = "CUSTMAINT";
        key.resize(32, ' ');
        writeRepoFile(zanpath, repoFileTable[RF_LSDEF],
                      {RepoRecord{key + "01", {{9, repoNumber("1")}, {10, repoNumber("1")}}}});
        writeRepoFile(zanpath, repoFileTable[RF_FLDSPEC],
                      {RepoRecord{key + "001", {{1, repoText("@DATE")}, {2, repoText("6.0")}}}});
    }
    void logic(const std::string& id, const std::vector<std::string>& lines) {
        std::vector<RepoRecord> records;
        for (size_t i = 0; i < lines.size(); ++i) records.push_back(logicRecord("CUSTMAINT", id, int(i) + 1, "", lines[i]));
        writeRepoFile(zanpath, repoFileTable[RF_LOGIC], records);
    }
    // A few GENFILE records of the function from an earlier generation, and one of another.
    void oldChains() {
        writeGenfiles({gfsRecord("CUSTMAINT", 'A', ' ', 0, 0, "old A"), gfsRecord("CUSTMAINT", 'H', 'P', 0, 0, "old H"),
                       gfsRecord("CUSTMAINT", 'Z', ' ', 0, 0, "old Z"), gfsRecord("OTHER", 'A', ' ', 0, 0, "kept")});
    }

    // Loads CUSTMAINT through inpfun and, when it loaded, runs its entry logic.
    RunResult run(bool fails = false) {
        RunResult r;
        end_ = runSession("", [&] {
            tRun = &r;
            prepareSessionData(0, "OP1", "X01", true);
            sessionSeams().now = pinnedNow;
            ASSERT_EQ(openLoadLevels(), 0);
            r.load = loadAsLink("CUSTMAINT");
            r.nlgc = fnspec().nlgc;
            fnl* f = currentFnl();
            if (r.load == 0 && r.dispA > 0 && f && f->nlgc >= 1) {
                ZMNum* a = reinterpret_cast<ZMNum*>(reinterpret_cast<unsigned char*>(f->datap) + 2 * r.dispA);
                ZMStrAssignSz(sysVarStr(SV_LAST), "QRS");
                r.before = Ntoi(a);
                lgcCallLogic(fnspec().fnAuxLgc, 0);
                r.after = Ntoi(a);
                r.system106 = text(sysVarStr(SV_LAST));
            }
            tRun = nullptr;
        });
        EXPECT_EQ(end_.exitStatus.has_value(), fails) << end_.trace;
        return r;
    }

    // The function's FUNCTDEF record and the function's GENFILE records as stored.
    struct Stored {
        std::string functdef;
        std::vector<std::string> genfile;
        std::vector<std::string> others;
    };
    Stored stored() {
        Stored s;
        runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            fnLevel('I');
            ASSERT_TRUE(alcfiFUNCTDEF(1));
            FCB* fcb = FILGetpFCB(1);
            ASSERT_TRUE(fcb);
            repoSetKey(fcb, "CUSTMAINT", 32);
            ASSERT_GE(dioRead(0), 0);
            std::string key = "CUSTMAINT";
            key.resize(32, ' ');
            std::vector<char> buffer(20000);
            const int n = sysfrd(&fcb->rcb, buffer.data(), int(buffer.size()), key.data(), SY_EQ, 0, 0);
            ASSERT_GT(n, 0);
            s.functdef.assign(buffer.data(), size_t(n));
            std::string owner = "CUSTMAINT";
            owner.resize(32, ' ');
            s.genfile = storedRecords(sessionGenfile(), owner);
            owner = "OTHER";
            owner.resize(32, ' ');
            s.others = storedRecords(sessionGenfile(), owner);
        });
        return s;
    }
    // The FUNCTDEF record as written by the record writer, with `changes` over the definition.
    std::string packed(const Fields& changes = {}) const {
        Fields fields = definition_;
        for (const auto& [number, value] : changes) fields[number] = value;
        return packRepoRecord(repoFileTable[RF_FUNCTDEF], RepoRecord{"CUSTMAINT", fields});
    }
    // The data of the stored records of chain `type` (the 37-byte record headers dropped).
    static std::string chainData(const std::vector<std::string>& records, char type) {
        std::string data;
        for (const std::string& r : records)
            if (r[32] == type) data += r.substr(kGfsHeaderLength);
        return data;
    }

    Fields definition_;
    SessionEnd end_;
};

const Fields kUpdate = {{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}};

// The generated logic runs: #A (position 107) becomes 1; system variable 106 keeps its value;
// the level's file count is 0 again.
// FUNCTDEF changes in fields 10 and 26 only; GENFILE holds 'D', 'L' and 'A' of the function.
TEST_F(GeneratedRun, TheLoadedLogicRuns) {
    define(kUpdate);
    logic("001", {"#A = 1"});
    oldChains();
    const RunResult r = run();
    EXPECT_TRUE(r.generated);
    EXPECT_FALSE(r.generationFailed);
    EXPECT_EQ(r.openFiles, std::vector<int>{});
    EXPECT_EQ(r.nfiles, 0);
    EXPECT_EQ(r.vmodes, "ABC");  // kept after a generation that succeeded
    ASSERT_EQ(r.load, 0);
    EXPECT_EQ(r.nlgc, 1);
    ASSERT_GT(r.dispA, 0);
    EXPECT_EQ(r.before, 0);
    EXPECT_EQ(r.after, 1);
    EXPECT_EQ(r.system106, "QRS");

    const Stored s = stored();
    EXPECT_EQ(s.functdef, packed({{10, repoNumber("8.0000000")}, {26, repoText("4")}}));
    std::string types;
    for (const std::string& record : s.genfile)
        if (types.empty() || types.back() != record[32]) types += record[32];
    EXPECT_EQ(types, "ADL");
    EXPECT_EQ(s.others.size(), 1u);  // another function's records are left alone
}

// A failed generation: @VMODES emptied, files 2 to 39 closed, the file count 0 and FUNCTDEF
// unchanged on disk.
// Once it has begun to write (bad logic) nothing of the function is left in GENFILE, its old
// chains neither; a failure before (a parameter's kind) keeps the old chains whole.
TEST_F(GeneratedRun, AFailedGenerationLeavesNothingBehind) {
    const struct {
        const char* what;
        const char* line;
        const char* parameterKind;
        const char* error;
        bool chainsKept;
    } cases[] = {
        {"bad logic", "#A = ", "I", "446 \n LGCID: 001 LINE: 001", false},
        {"a parameter's kind", "#A = 1", "X", "ERRSysError: 650 #P", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        define(kUpdate);
        logic("001", {c.line});
        char key[40];
        snprintf(key, sizeof key, "%-32.32s001", "CUSTMAINT");
        writeRepoFile(zanpath, repoFileTable[RF_GLFPARMS],
                      {RepoRecord{key, {{1, repoText("#P")}, {2, repoText(c.parameterKind)}, {3, repoText("N")}}}});
        oldChains();
        const Stored was = stored();
        const RunResult r = run(true);
        EXPECT_NE(end_.trace.find(c.error), std::string::npos) << end_.trace;
        EXPECT_TRUE(r.generated);
        EXPECT_TRUE(r.generationFailed);
        EXPECT_EQ(r.vmodes, "");
        EXPECT_EQ(r.openFiles, std::vector<int>{});
        EXPECT_EQ(r.nfiles, 0);
        const Stored s = stored();
        EXPECT_EQ(s.functdef, was.functdef);
        EXPECT_EQ(s.functdef, packed());
        if (c.chainsKept) {
            EXPECT_EQ(s.genfile, was.genfile);
        } else {
            EXPECT_EQ(s.genfile.size(), 0u);
        }
        EXPECT_EQ(s.others, was.others);
    }
}

// With the header-logic option (kind "D") the numbers of FUNCTDEF's two header codes follow the
// counts at 45 and 46, behind the report's "P" and "F", and the loader hands them to the format
// loader (here a stand-in that takes note of them).
TEST_F(GeneratedRun, HeaderLogicCodesReachTheLoader) {
    SpecLoaderNeighbours spec;
    spec.markCommitRelevant = notePositions;
    spec.loadFormat = noteFormatOptions;
    setSpecLoaderNeighbours(spec);
    define({{1, repoText("D")}, {10, repoNumber("0")}, {42, repoText("H")}, {43, repoText("T")}});
    logic("001", {"#A = 1"});
    // Header codes other than P and F need a line each (error 68 otherwise).
    std::string name = "CUSTMAINT";
    name.resize(32, ' ');
    writeRepoFile(zanpath, repoFileTable[RF_HDR],
                  {RepoRecord{name + "H01", {{1, repoNumber("1")}}}, RepoRecord{name + "T01", {{1, repoNumber("1")}}}});
    const RunResult r = run();
    EXPECT_FALSE(r.generationFailed);
    const Stored s = stored();
    const std::string a = chainData(s.genfile, 'A');
    ASSERT_GT(a.size(), 58u);
    EXPECT_EQ(uint8_t(a[45]), 3);
    EXPECT_EQ(uint8_t(a[46]), 4);
    EXPECT_EQ(uint8_t(a[47]), 4);  // n_h
    // The sizes (11 bytes), the GUI sizes and menu flags (6), L 0, the directory of the one LS
    // (0, no list): then the codes in number order.
    EXPECT_EQ(a.substr(47 + 11 + 6 + 2, 1), std::string(1, '\0'));
    EXPECT_EQ(a.substr(47 + 11 + 6 + 2 + 1, 4), "PFHT");
    // One chain per code: the 7 header bytes of type D, H and T their line (row, 0), then 255.
    EXPECT_EQ(chainData(s.genfile, 'H').size(), 8u + 8u + 10u + 10u);
    EXPECT_EQ(r.load, 0);
    EXPECT_EQ(r.fmtopt[0], 3);
    EXPECT_EQ(r.fmtopt[1], 4);
}

// The logic list holds 2,000 ids: a function with 2,000 generates and loads with them all; one
// more is error 104 and the generation leaves nothing behind.
TEST_F(GeneratedRun, TheLogicListHoldsTwoThousandIds) {
    for (const int ids : {2000, 2001}) {
        SCOPED_TRACE(ids);
        define(kUpdate);
        writeRepoFile(zanpath, repoFileTable[RF_LOGIC], logicWithIds("CUSTMAINT", "G", ids));
        const RunResult r = run(ids > 2000);
        EXPECT_EQ(r.generationFailed, ids > 2000);
        if (ids > 2000) {
            EXPECT_EQ(r.error, 104);
            EXPECT_EQ(stored().genfile.size(), 0u);
        } else {
            EXPECT_EQ(r.load, 0);
            EXPECT_EQ(r.nlgc, 2000);
        }
    }
}

}  // namespace
}  // namespace kalvo::test
