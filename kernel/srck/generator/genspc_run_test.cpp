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
    // the storage of the function's own elements as the load left it (position, slot bytes)
    int nelem = -1;
    std::vector<std::pair<int32_t, std::string>> elements;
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

// Called by the loader while its position table is in place: #A's displacement, and the slot
// of every own element with storage: its header word (in front of the value) and, for a
// string, its capacity and length bytes and its characters; the header alone for other kinds.
void notePositions() {
    if (!tRun) return;
    const FnSpec& s = fnspec();
    tRun->nelem = s.nelem;
    if (s.nelem >= 1) tRun->dispA = int32_t(getDispFromGenPos(107));
    const auto* data = reinterpret_cast<const char*>(threadContext().pGS->fnl.datap);
    for (int32_t p = 107; p <= 106 + s.nelem; ++p) {
        const uint32_t disp = getDispFromGenPos(p);
        if (disp == 0) continue;
        const char* value = data + 2 * size_t(disp);
        const bool string = (uint8_t(value[-2]) & 3) == 0;
        tRun->elements.emplace_back(p, std::string(value - 2, string ? 4 + size_t(uint8_t(value[0])) : 2));
    }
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
    // function has fields) and the values `ls` more.
    void define(const Fields& fields, const Fields& ls = {}) {
        definition_ = fields;
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {RepoRecord{"CUSTMAINT", fields}});
        std::string key = "CUSTMAINT";
        key.resize(32, ' ');
        Fields lsFields{{9, repoNumber("1")}, {10, repoNumber("1")}};
        for (const auto& [number, value] : ls) lsFields[number] = value;
        writeRepoFile(zanpath, repoFileTable[RF_LSDEF], {RepoRecord{key + "01", lsFields}});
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
    // The same, record by record.
    static std::vector<std::string> recordData(const std::vector<std::string>& records, char type) {
        std::vector<std::string> data;
        for (const std::string& r : records)
            if (r[32] == type) data.push_back(r.substr(kGfsHeaderLength));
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
    EXPECT_EQ(s.functdef,
              packed({{10, repoNumber("8.0000000")}, {15, repoText("06")}, {26, repoText("4")}}));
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

// ---- option 1, and the units of 'A' at a record's end -------------------------------------------

// Option 1 of an 'A' record (the first of the options behind the string table) of a function
// without OpenAjax events and without 'Y', 'Z' and 'O' entries: its options are tags 1, 5, 6, 7
// and the end word, then comes the one LS's list offset.
int optionOne(const std::string& a) {
    if (a.size() < 20) return -1;
    const std::string tail = a.substr(a.size() - 20);
    const std::string tags = tail.substr(0, 2) + tail.substr(4, 2) + tail.substr(8, 2) + tail.substr(12, 2) +
                             tail.substr(16, 4);
    if (tags != std::string("\0\1\0\5\0\6\0\7\0\0\0\0", 12)) return -1;
    return uint8_t(tail[2]) << 8 | uint8_t(tail[3]);
}

// Option 1 is what the field and format generators put: 0 for an update function, which has
// neither. A screen function and a report count their LS area in (176 bytes per LS and what its
// keys or report controls add): the screen function 177, its field item 66 and its format 33
// (the line with its text piece, 255); the report its LS, its field and formats P, F and A.
TEST_F(GeneratedRun, OptionOneIsTheSizeOfFieldSpecsAndFormats) {
    std::string name = "CUSTMAINT";
    name.resize(32, ' ');
    const RepoRecord header{name + "A01", {{1, repoNumber("1")}, {3, repoNumber("5")}, {5, repoText("Customers")}}};
    const struct {
        const char* what;
        Fields definition;
        Fields ls;
        std::vector<RepoRecord> lines;
        int option1;
    } cases[] = {
        {"update function", kUpdate, {}, {}, 0},
        {"screen function", {{1, repoText("S")}, {10, repoNumber("0")}}, {{1, repoText("A")}, {2, repoText("ACD")}},
         {header}, 276},
        {"report", {{1, repoText("R")}, {10, repoNumber("0")}}, {{1, repoText("A")}}, {header}, 242},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        define(c.definition, c.ls);
        logic("001", {"#A = 1"});
        writeRepoFile(zanpath, repoFileTable[RF_HDR], c.lines);
        const RunResult r = run();
        ASSERT_EQ(r.load, 0) << end_.trace;
        EXPECT_EQ(optionOne(chainData(stored().genfile, 'A')), c.option1);
    }
}

// A span of a chain's data: where it begins and how many bytes it has.
struct Span {
    size_t at = 0, length = 0;
};

// The literal items (position, length byte, value) of an update function's 'A' data. In front
// of them: the stamp, counts, sizes, GUI sizes and menu flags (24 + 21 + 11 + 4 + 2 bytes), the
// LS cross-reference (L, a directory byte per LS, L bytes of lists), the header codes, the end
// word of the function's properties (it has none) and a 16-bit entry per own element. They run
// up to the marker FF FF FF FF.
std::vector<Span> literalItems(const std::string& a) {
    auto word = [&](size_t at) { return size_t(uint8_t(a[at]) << 8 | uint8_t(a[at + 1])); };
    std::vector<Span> items;
    if (a.size() < 64) return items;
    size_t at = 62 + 2 + uint8_t(a[36]) + word(62) + uint8_t(a[45]);
    EXPECT_EQ(a.substr(at, 2), "\xFF\xFF");
    at += 2 + 2 * word(24);
    while (at + 5 <= a.size() && a.compare(at, 4, "\xFF\xFF\xFF\xFF") != 0) {
        items.push_back(Span{at, 5 + size_t(uint8_t(a[at + 4]))});
        at += items.back().length;
    }
    EXPECT_EQ(a.substr(at, 4), "\xFF\xFF\xFF\xFF");
    return items;
}

// Whether a span of the chain lies in one of its records.
bool inOneRecord(const std::vector<std::string>& records, const Span& span) {
    size_t start = 0;
    for (const std::string& r : records) {
        if (span.at < start + r.size()) return span.at + span.length <= start + r.size();
        start += r.size();
    }
    return false;
}

// The i-th literal of the function below: 40 to 76 characters, each different.
std::string literalText(int i) { return "L" + std::to_string(1000 + i) + std::string(size_t(35 + i % 37), char('A' + i % 26)); }

// An update function whose literals run past the end of the first 'A' record: each literal item
// lies whole in one record, the first record ending where the next item no longer fitted. The
// function loads with the same elements as from its chains packed full (GfsCompress), where the
// records' bound cuts through an item.
TEST_F(GeneratedRun, LiteralItemsStayWholeAtARecordsEnd) {
    constexpr int kLiterals = 240;
    define(kUpdate);
    std::vector<std::string> lines;
    for (int i = 0; i < kLiterals; ++i) lines.push_back("$V = '" + literalText(i) + "'");
    logic("001", lines);
    const RunResult generated = run();
    ASSERT_EQ(generated.load, 0) << end_.trace;
    ASSERT_TRUE(generated.generated);

    const Stored whole = stored();
    const std::vector<std::string> records = recordData(whole.genfile, 'A');
    ASSERT_EQ(records.size(), 2u);
    const std::string a = chainData(whole.genfile, 'A');
    const std::vector<Span> items = literalItems(a);
    ASSERT_EQ(items.size(), size_t(kLiterals));
    bool startsTheSecond = false;
    for (const Span& item : items) {
        EXPECT_TRUE(inOneRecord(records, item)) << "the item at " << item.at;
        startsTheSecond = startsTheSecond || item.at == records[0].size();
    }
    EXPECT_LT(records[0].size(), size_t(kGfsDataMax));
    EXPECT_TRUE(startsTheSecond) << "the first record ends at " << records[0].size();
    // Every literal's value is in the storage of its element.
    ASSERT_EQ(generated.nelem, kLiterals + 1);  // $V and the literals
    ASSERT_EQ(generated.elements.size(), size_t(kLiterals + 1));
    for (int i = 0; i < kLiterals; ++i)
        EXPECT_NE(generated.elements[size_t(i) + 1].second.find(literalText(i)), std::string::npos) << i;

    // Packed full, the same bytes: a literal item now runs from the first record into the second.
    inSession([] { EXPECT_EQ(GfsCompress("CUSTMAINT"), 0); });
    const Stored packed = stored();
    const std::vector<std::string> full = recordData(packed.genfile, 'A');
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].size(), size_t(kGfsDataMax));
    EXPECT_EQ(chainData(packed.genfile, 'A'), a);
    int across = 0;
    for (const Span& item : items) across += inOneRecord(full, item) ? 0 : 1;
    EXPECT_EQ(across, 1);
    const RunResult loaded = run();
    ASSERT_EQ(loaded.load, 0) << end_.trace;
    EXPECT_FALSE(loaded.generated);
    EXPECT_EQ(loaded.nelem, generated.nelem);
    EXPECT_EQ(loaded.elements, generated.elements);
}

// Units go into a record whole or start the next one; loose bytes fill each record to its end.
TEST_F(GeneratedRun, PiecesPutUnitsWholeAndLooseBytesToTheRecordsEnd) {
    std::vector<std::string> records;
    inSession([&] {
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        const GenPieces pieces = {
            {std::string(size_t(kGfsDataMax - 3), 'a'), false},
            {"BBBB", true},                                  // 3 bytes left: the next record
            {std::string(size_t(kGfsDataMax - 6), 'c'), true},  // 2 bytes left behind it
            {"DDDD", false},                                 // 2 here, 2 in the next record
            {"", true},                                      // nothing
            {std::string(size_t(kGfsDataMax - 2), 'e'), true},  // fills that record exactly
            {"F", true},
        };
        ASSERT_EQ(genPutPieces(pieces), 0);
        ASSERT_EQ(GfsClose(), 0);
        std::string owner = "CUSTMAINT";
        owner.resize(32, ' ');
        records = recordData(storedRecords(sessionGenfile(), owner), 'D');
    });
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], std::string(size_t(kGfsDataMax - 3), 'a'));
    EXPECT_EQ(records[1], "BBBB" + std::string(size_t(kGfsDataMax - 6), 'c') + "DD");
    EXPECT_EQ(records[2], "DD" + std::string(size_t(kGfsDataMax - 2), 'e'));
    EXPECT_EQ(records[3], "F");
}

}  // namespace
}  // namespace kalvo::test
