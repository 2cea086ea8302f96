// The function generator: the 'A' record's pieces, and a whole generation over a real ISAM
// repository in a session, loaded back through LDFLoadOrGen and gtspec.
#include "kernel/srck/genspc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/fnload.h"
#include "kernel/srck/fnspec.h"
#include "kernel/srck/gen_tags.h"
#include "kernel/srck/gfs_stream.h"
#include "kernel/srck/gfs_test_util.h"
#include "kernel/srck/lgc_compile_test_util.h"
#include "kernel/srck/repo_files.h"
#include "kernel/srck/session_seams.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(char(uint8_t(b)));
    return s;
}

// ---- 'A' pieces ---------------------------------------------------------------------------------

TEST(GenArea, LsCrossReference) {
    struct Case {
        const char* what;
        std::vector<GenLsEntry> lss;
        std::string expected;  // L, directory, lists
        std::vector<uint16_t> offsets;
    };
    const Case cases[] = {
        {"one LS", {{1, 1}}, bytes({0, 0, 0}), {0}},
        {"levels 1, 2, 2",
         {{1, 2}, {2, 2}, {2, 2}},
         // LS 1: (2,2)(2,3) at offset 1; LS 2: (2,3) at offset 6; LS 3 none.
         bytes({0, 8, 1, 6, 0, 2, 2, 2, 2, 3, 1, 2, 3}),
         {1, 6, 0}},
        {"a deeper LS ends the list", {{1, 1}, {2, 2}}, bytes({0, 0, 0, 0}), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        std::vector<uint16_t> offsets;
        ASSERT_TRUE(genLsXref(c.lss, &out, &offsets));
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(offsets, c.offsets);
    }
    // Nested LSs grow the lists with the square of their number: the buffer's limit fails them.
    std::vector<GenLsEntry> many(60, GenLsEntry{1, 1});
    std::string out;
    std::vector<uint16_t> offsets;
    EXPECT_FALSE(genLsXref(many, &out, &offsets));
}

TEST(GenArea, MenuFlags) {
    EXPECT_EQ(genMenuFlags('M', false, false), 0);
    EXPECT_EQ(genMenuFlags('M', true, false), 0x20);
    EXPECT_EQ(genMenuFlags('I', false, true), 0x90);
    EXPECT_EQ(genMenuFlags('I', false, false), 0x80);
    EXPECT_EQ(genMenuFlags('N', true, true), 0x40);
    EXPECT_EQ(genMenuFlags('U', true, true), 0);
}

TEST(GenArea, OptionList) {
    struct Case {
        double version;
        int yCount;
        bool z, o;
        int oaes;
        std::string expected;
    };
    const Case cases[] = {
        {0, 0, false, false, 0, bytes({0, 1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0})},
        {7.01012, 0, false, false, 0, bytes({0, 1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0})},
        {7.02, 0, false, false, 0, bytes({0, 1, 0, 0, 0, 3, 0, 1, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0})},
        {0, 3, true, true, 2,
         bytes({0, 1, 0, 0, 0, 2, 0, 2, 0, 4, 0, 3, 0, 5, 0, 1, 0, 6, 0, 1, 0, 7, 0, 1, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        GenState g;
        g.devVersion = c.version;
        g.yCount = c.yCount;
        g.zWritten = c.z;
        g.oEntries = c.o;
        g.oaesCount = c.oaes;
        EXPECT_EQ(genOptionList(g), c.expected);
    }
}

TEST(GenArea, HeaderCodes) {
    genStateReset();
    EXPECT_EQ(headerCodeNum("P"), 1);
    EXPECT_EQ(headerCodeNum("F"), 2);
    EXPECT_EQ(headerCodeNum("P"), 1);
    EXPECT_EQ(headerCodeNum(""), 0);
    EXPECT_EQ(headerCodeNum("AB"), 0);
    EXPECT_EQ(genState().headerCodes, "PF");
}

// ---- the element table -------------------------------------------------------------------------

class GenMlt : public lgctest::CompilerTest {
protected:
    std::string table(int* globals = nullptr) {
        std::string out;
        int count = 0;
        EXPECT_EQ(GenMaxLengthTable(106, &out, &count), 0);
        if (globals) *globals = count;
        return out;
    }
    int find(const std::string& text) {
        std::string s = text;
        return varfind(s);
    }
};

TEST_F(GenMlt, EntriesLiteralsAndGlobals) {
    EXPECT_EQ(table(), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    // Five equal entries of an array, the type word of a name first used without declaration,
    // a long string's declared length, and a %/& name's 0xF000 with its global value.
    // An array's count literal comes first (107).
    ASSERT_EQ(symDeclare("#T", 0x300C, 5), 108);
    ASSERT_EQ(find("$X"), 113);
    ASSERT_EQ(symDeclare("$L", 300), 114);
    ASSERT_EQ(find("%$CUST"), 115);
    ASSERT_EQ(find("'AB'"), 116);
    int globals = 0;
    const std::string t = table(&globals);
    EXPECT_EQ(globals, 1);
    std::string expected = bytes({0x30, 0x01, 0x30, 0x0C, 0x30, 0x0C, 0x30, 0x0C, 0x30, 0x0C, 0x30, 0x0C, 0x00, 0x1E,
                                  0x01, 0x2C, 0xF0, 0x00, 0x00, 0x02});
    ASSERT_GT(t.size(), expected.size() + 5);
    EXPECT_EQ(t.substr(0, expected.size()), expected);
    // The literals in their tree's order (strings first): 'AB', then 5 as a stored number.
    std::string rest = t.substr(expected.size());
    EXPECT_EQ(rest.substr(0, 7), bytes({0, 0, 0, 116, 2}) + "AB");
    rest = rest.substr(7);
    EXPECT_EQ(rest.substr(0, 4), bytes({0, 0, 0, 107}));
    rest = rest.substr(5 + uint8_t(rest[4]));
    std::string tail = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    tail += bytes({0, 0, 0, 115, 0x00, 0x01, 6}) + "%$CUST";
    tail += bytes({0, 0, 0, 0});
    EXPECT_EQ(rest, tail);
}

// ---- a whole generation ---------------------------------------------------------------------

RepoRecord logicLine(const std::string& owner, const std::string& id, int line, const std::string& text) {
    char key[48];
    snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", owner.c_str(), id.c_str(), line);
    RepoRecord r{key, {}};
    r.fields[2] = repoText(text);
    return r;
}

// 2026-02-03 09:05:07 local time.
time_t pinnedNow() {
    tm t{};
    t.tm_year = 126;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    return mktime(&t);
}

std::string chain(char type) {
    std::string out;
    if (GfsOpen(type, ' ', 'r') != 0) {
        setErrorFlag(false);
        return "<none>";
    }
    for (;;) {
        const int b = GfsGetByte();
        if (errorFlag()) break;
        out.push_back(char(uint8_t(b)));
    }
    setErrorFlag(false);
    GfsClose();
    return out;
}

class Genspc : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        setLoadNeighbours({});
        // The files a generation reads (FUNCTDEF and LOGIC come per test), and those of loading.
        const RepoFile files[] = {RF_HDR,      RF_FLDSPEC,  RF_FVARDEF,  RF_HDRDEF,   RF_GLFINTFS, RF_GLFPARMS,
                                  RF_LSFUN1,   RF_LSFUN2,   RF_MENUDEF,  RF_RBHDR2,   RF_RBSPEC2,  RF_DBSLREF,
                                  RF_LITERAL,  RF_OBJPROP,  RF_XMLATTR,  RF_AXCTL,    RF_AXPME,    RF_AXPARM,
                                  RF_AXEVTBL,  RF_FNACTS,   RF_FNACOBJ,  RF_FNCBITM,  RF_FNCB,     RF_LSDEF,
                                  RF_FILESPEC, RF_FILEHDR,  RF_FILEDEF,  RF_CBSPEC,   RF_SSOHDR,   RF_SSOPM,
                                  RF_SSOPARMS, RF_SSOFUN,   RF_OBJINTFS, RF_OBJPARM,  RF_OAESFUN,  RF_OAESMAP,
                                  RF_SOFTPROP, RF_VARDEF,   RF_SECURITY};
        for (RepoFile file : files) writeRepoFile(zanpath, repoFileTable[file], {});
    }
    void TearDown() override {
        setLoadNeighbours({});
        GfsTest::TearDown();
    }
    std::string trace_;
    // The function's FUNCTDEF record, and its one LS: LS 01 with fields 1 to 1.
    void definition(std::map<int, RepoValue> fields) {
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {RepoRecord{"CUSTMAINT", std::move(fields)}});
        char key[48];
        snprintf(key, sizeof key, "%-32.32s01", "CUSTMAINT");
        writeRepoFile(zanpath, repoFileTable[RF_LSDEF], {RepoRecord{key, {{9, repoNumber("1")}, {10, repoNumber("1")}}}});
    }
    void parameters(const std::vector<std::map<int, RepoValue>>& parms) {
        std::vector<RepoRecord> records;
        for (size_t i = 0; i < parms.size(); ++i) {
            char key[48];
            snprintf(key, sizeof key, "%-32.32s%03d", "CUSTMAINT", int(i) + 1);
            records.push_back(RepoRecord{key, parms[i]});
        }
        writeRepoFile(zanpath, repoFileTable[RF_GLFPARMS], records);
    }
    void logic(const std::vector<std::string>& lines) {
        std::vector<RepoRecord> records;
        for (size_t i = 0; i < lines.size(); ++i) records.push_back(logicLine("CUSTMAINT", "001", int(i) + 1, lines[i]));
        writeRepoFile(zanpath, repoFileTable[RF_LOGIC], records);
    }

    struct Seen {
        int load = -1, load2 = -1;
        std::string a, d, l, y, z, o;
        int nlgc = -1, nls = -1, nelem = -1;
        int generations = 0;
        int version = -1;
        std::string revision;
        std::pair<int, int> client{-1, -1};  // TAGLookup("CLIENT"): item and class
        int nope = 0;
    };
    // Loads the function through inpfun; a failed generation ends the session (`fails`).
    void run(Seen* seen, bool fails = false, const std::function<void()>& before = {}) {
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            if (before) before();
            sessionSeams().now = pinnedNow;
            fnLevel('I');
            fnLevel('N');
            ASSERT_EQ(GfsInit(), 0);
            setErrorFlag(false);
            LoadState& ls = loadState();
            ls.linkName = "CUSTMAINT";
            ls.linkPending = true;
            seen->load = inpfun();
            const FnSpec& s = fnspec();
            seen->nlgc = s.nlgc;
            seen->nls = s.nls;
            seen->nelem = s.nelem;
            if (const TAGIndexEntry* client = TAGLookup("CLIENT")) seen->client = {client->item, client->cls};
            seen->nope = TAGLookupId("NOPE");
            for (const std::string& line : loadStandinLog())
                if (line == "genspc") ++seen->generations;
        });
        EXPECT_EQ(end.exitStatus.has_value(), fails) << end.trace;
        trace_ = end.trace;
        inspect(seen);
    }
    // The function's chains in GENFILE and its FUNCTDEF fields 10 and 26, as stored.
    void inspect(Seen* seen) {
        runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            fnLevel('I');
            ZMStrAssignSz(threadContext().pGS->fnl.cfunp, "CUSTMAINT");
            ASSERT_EQ(GfsInit(), 0);
            setErrorFlag(false);
            seen->a = chain('A');
            seen->d = chain('D');
            seen->l = chain('L');
            seen->y = chain('Y');
            seen->z = chain('Z');
            seen->o = chain('O');
            ASSERT_TRUE(alcfiFUNCTDEF(1));
            FCB* fcb = FILGetpFCB(1);
            ASSERT_TRUE(fcb);
            repoSetKey(fcb, "CUSTMAINT", 32);
            ASSERT_GE(dioRead(0), 0);
            int version = 0;  // an empty (zero) number stays 0
            repoFieldNumber(fcb, 10, &version);
            seen->version = version;
            seen->revision = repoFieldText(fcb, 26);
        });
    }
};

TEST_F(Genspc, MinimalUpdateFunctionRoundTrip) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1"});
    Seen seen;
    run(&seen);
    EXPECT_EQ(seen.generations, 1);
    EXPECT_EQ(seen.load, 0);
    EXPECT_EQ(seen.nlgc, 1);
    EXPECT_EQ(seen.nls, 1);
    EXPECT_EQ(seen.y, "<none>");
    EXPECT_EQ(seen.z, "<none>");
    EXPECT_EQ(seen.o, "<none>");
    EXPECT_EQ(seen.version, 8);
    EXPECT_EQ(seen.revision, "4");
    EXPECT_EQ(seen.client, std::make_pair(0xFFFF, 11));
    EXPECT_EQ(seen.nope, -1);
    // 'L': the nine built-in tags, APPLICATION first.
    ASSERT_GE(seen.l.size(), 24u);
    EXPECT_EQ(seen.l.substr(0, 24), bytes({0, 0x78, 0, 9, 0, 2, 0, 1, 11}) + "APPLICATION" + bytes({0, 2, 0, 0}));
    // 'A', from the stamp's date on.
    ASSERT_GE(seen.a.size(), 24u);
    const std::string a = seen.a.substr(8);
    std::string expected = "20260203090507" + bytes({0, 0});
    expected += bytes({0, 2});  // nelem: #A and the literal 1
    const std::string logicBytes = a.substr(18, 4);
    expected += logicBytes;
    expected += bytes({0, 4});                 // the name list: "001"
    expected += bytes({0, 1, 0, 0, 1});        // nlgc 1, no fields, no files, one LS
    expected += bytes({0, 1, 0, 0, 0, 0});     // entry logic 1, exit 0, formats 0
    expected += bytes({0, 0});                 // no global values
    expected += bytes({0, 0, 0, 0, 0});        // no header codes, sort key, SQL bytes
    expected += bytes({0, 1, 0, 0, 0, 0});     // parmsz 1, nglfun 0, glfunsz 0
    expected += bytes({0, 0, 0, 0x78, 0, 0});  // radio info 0, tag size 120, menu flags 0
    expected += bytes({0, 0, 0});              // L 0, LS 1's directory byte: no list
    expected += bytes({0xFF, 0xFF});           // the function's property table
    expected += bytes({0x30, 0x0C, 0x30, 0x01});
    ASSERT_GE(a.size(), expected.size());
    EXPECT_EQ(a.substr(0, expected.size()), expected);
    // The literal: position 108, then its stored number; FF FF FF FF; no globals; no strings.
    const std::string rest = a.substr(expected.size());
    ASSERT_GE(rest.size(), 5u);
    EXPECT_EQ(rest.substr(0, 4), bytes({0, 0, 0, 108}));
    const size_t literalEnd = 5 + uint8_t(rest[4]);
    EXPECT_EQ(rest.substr(literalEnd),
              // option 1: the LS area, 176 bytes for the LS; then LS 1's list offset 0
              bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xB0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0,
                     0, 0, 0, 0, 0}));

    // A second load finds the specification current.
    Seen again;
    run(&again);
    EXPECT_EQ(again.generations, 0);
    EXPECT_EQ(again.load, 0);
    EXPECT_EQ(again.a, seen.a);
}

TEST_F(Genspc, BadLogicKeepsTheDefinitionAndLeavesNoChain) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = "});
    Seen seen;
    run(&seen, true);
    EXPECT_NE(trace_.find("446 \n LGCID: 001 LINE: 001"), std::string::npos) << trace_;
    EXPECT_EQ(seen.version, 0);
    EXPECT_EQ(seen.revision, "");
    EXPECT_EQ(seen.a, "<none>");
    EXPECT_EQ(seen.d, "<none>");
    EXPECT_EQ(seen.l, "<none>");
}

TEST_F(Genspc, AMissingFileKeepsTheOldChains) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1"});
    Seen first;
    run(&first);
    ASSERT_EQ(first.version, 8);
    // Stale again, and OAESMAP gone: the generation stops before it writes.
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    ASSERT_EQ(unlink((zanpath + "/oaesmap.zan").c_str()), 0);
    Seen seen;
    run(&seen, true);
    EXPECT_EQ(seen.version, 0);
    EXPECT_EQ(seen.a, first.a);
    EXPECT_EQ(seen.d, first.d);
    EXPECT_EQ(seen.l, first.l);
}

// Refuses the GENFILE write of every 'L' record.
int refuseL(rcb* r, const void* record, int length, void* key, int mode) {
    if (length > 32 && static_cast<const char*>(record)[32] == 'L') return -1;
    return sysfwrt(r, record, length, key, mode);
}

TEST_F(Genspc, AFailedWriteLeavesNoMixedChains) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1"});
    Seen first;
    run(&first);
    ASSERT_NE(first.a, "<none>");
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    Seen seen;
    run(&seen, true, [] {
        GfsFileAccess access;
        access.write = refuseL;
        gfsSetFileAccess(access);
    });
    EXPECT_EQ(seen.version, 0);
    EXPECT_EQ(seen.revision, "");
    // The new 'D' is gone with the old 'A': the next load regenerates.
    EXPECT_EQ(seen.a, "<none>");
    EXPECT_EQ(seen.d, "<none>");
    EXPECT_EQ(seen.l, "<none>");
}

TEST_F(Genspc, ParameterErrors) {
    struct Case {
        const char* kind;
        const char* type;
        const char* error;
    };
    const Case cases[] = {{"X", "N", "ERRSysError: 650 #P"}, {"I", "Q", "ERRSysError: 654 #P"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
        logic({"#A = 1"});
        parameters({{{1, repoText("#P")}, {2, repoText(c.kind)}, {3, repoText(c.type)}}});
        Seen seen;
        run(&seen, true);
        EXPECT_NE(trace_.find(c.error), std::string::npos) << trace_;
        EXPECT_EQ(seen.version, 0);
        EXPECT_EQ(seen.a, "<none>");
    }
}

TEST_F(Genspc, ParameterTable) {
    struct Case {
        const char* what;
        std::vector<std::map<int, RepoValue>> parms;
        std::string table;  // the end of 'D'
        int parmsz;         // words in the generation area, each reference at a multiple of 8
    };
    const Case cases[] = {
        // A function's parameter without an interface name takes its own.
        {"own name",
         {{{1, repoText("#P")}, {2, repoText("I")}, {3, repoText("N")}}},
         bytes({0, 1, 0x80, 0x01, 0, 0, 0, 107, 0, 2}) + "#P" + bytes({0, 0}),
         9},
        {"kind E with an interface name",
         {{{1, repoText("$Q")}, {2, repoText("E")}, {3, repoText("A")}, {4, repoNumber("10")}, {6, repoText("QQQ")}}},
         bytes({0, 1, 0x80, 0x03, 0, 0, 0, 107, 0, 3}) + "QQQ" + bytes({0, 0, 0}),
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
        logic({"#A = 1"});
        parameters(c.parms);
        Seen seen;
        run(&seen);
        ASSERT_GE(seen.d.size(), c.table.size());
        EXPECT_EQ(seen.d.substr(seen.d.size() - c.table.size()), c.table);
        ASSERT_GE(seen.a.size(), 54u);
        EXPECT_EQ(uint8_t(seen.a[50]) << 8 | uint8_t(seen.a[51]), c.parmsz);
    }
}

}  // namespace
}  // namespace kalvo::test
