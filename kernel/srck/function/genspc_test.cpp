// The function generator: the 'A' record's pieces, and a whole generation over a real ISAM
// repository in a session, loaded back through LDFLoadOrGen and gtspec.
#include "kernel/srck/generator/genspc.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <functional>
#include <tuple>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/lookups.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/generator/gen_props.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/lgc_compile_test_util.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/load_session.h"
#include "tests/support/logic_records.h"
#include "tests/support/repo_writer.h"
#include "tests/support/support.h"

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
    // An array's descriptor literal comes first (107): its parameter descriptor, a string.
    ASSERT_EQ(symDeclare("#T", 0x300C, 5), 108);
    ASSERT_EQ(find("$X"), 113);
    ASSERT_EQ(symDeclare("$L", 300), 114);
    ASSERT_EQ(find("%$CUST"), 115);
    ASSERT_EQ(find("'AB'"), 116);
    int globals = 0;
    const std::string t = table(&globals);
    EXPECT_EQ(globals, 1);
    std::string expected = bytes({0x00, 0x08, 0x30, 0x0C, 0x30, 0x0C, 0x30, 0x0C, 0x30, 0x0C, 0x30, 0x0C, 0x00, 0x1E,
                                  0x01, 0x2C, 0xF0, 0x00, 0x00, 0x02});
    ASSERT_GT(t.size(), expected.size() + 5);
    EXPECT_EQ(t.substr(0, expected.size()), expected);
    // The literals in their tree's order: the descriptor (name, (2 + 9) / 2, 6 words, 5
    // elements), then 'AB'.
    std::string rest = t.substr(expected.size());
    EXPECT_EQ(rest.substr(0, 13), bytes({0, 0, 0, 107, 8}) + std::string("#T\0\x05\0\x06\0\x05", 8));
    rest = rest.substr(13);
    EXPECT_EQ(rest.substr(0, 7), bytes({0, 0, 0, 116, 2}) + "AB");
    rest = rest.substr(7);
    std::string tail = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    tail += bytes({0, 0, 0, 115, 0x00, 0x01, 6}) + "%$CUST";
    tail += bytes({0, 0, 0, 0});
    EXPECT_EQ(rest, tail);
}

// A call from a global logic's block is keyed by that logic's name (the logic list's entry of
// the block), one from the function's own logic by the function.
TEST_F(GenMlt, CallsOfTheGlobalCallList) {
    c().logicList = {"001", "002", "CALLER"};
    c().globalCalls = {{"OTHER", "", -1}, {"GLOB", "SCR1", 3}};
    GenState g;
    g.calls = {GenCall{}};  // an earlier generation's list does not stay
    genTakeCalls(g, c());
    ASSERT_EQ(g.calls.size(), 2u);
    EXPECT_EQ(g.calls[0].number, 1);
    EXPECT_EQ(g.calls[0].callee, "OTHER");
    EXPECT_EQ(g.calls[0].fromGlobal, "");
    EXPECT_EQ(g.calls[1].number, 2);
    EXPECT_EQ(g.calls[1].callee, "GLOB");
    EXPECT_EQ(g.calls[1].fromGlobal, "CALLER");
    EXPECT_FALSE(g.calls[1].paramsKnown);
}

// ---- a whole generation ---------------------------------------------------------------------

RepoRecord logicLine(const std::string& owner, const std::string& id, int line, const std::string& text) {
    return kalvo::test::logicRecord(owner, id, line, "", text);
}

// 2026-02-03 09:05:07 local time.
time_t pinnedNow() { return localMoment(2026, 2, 3, 9, 5, 7); }

std::string chain(char type) { return readChain(type); }

class Genspc : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        setLoadNeighbours({});
        // FUNCTDEF and LOGIC come per test.
        writeEmptyRepoFiles(zanpath, kGenerationFiles);
    }
    void TearDown() override {
        setLoadNeighbours({});
        GfsTest::TearDown();
    }
    std::string trace_;
    // The function's FUNCTDEF record, and its one LS: LS 01 with fields 1 to 1, field 1 showing
    // @DATE when the function has fields.
    void definition(std::map<int, RepoValue> fields) {
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {RepoRecord{"CUSTMAINT", std::move(fields)}});
        char key[48];
        snprintf(key, sizeof key, "%-32.32s01", "CUSTMAINT");
        writeRepoFile(zanpath, repoFileTable[RF_LSDEF], {RepoRecord{key, {{9, repoNumber("1")}, {10, repoNumber("1")}}}});
        snprintf(key, sizeof key, "%-32.32s001", "CUSTMAINT");
        writeRepoFile(zanpath, repoFileTable[RF_FLDSPEC],
                      {RepoRecord{key, {{1, repoText("@DATE")}, {2, repoText("6.0")}}}});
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
        std::string a, d, l, y, z, o, j;
        int nlgc = -1, nls = -1, nelem = -1;
        int generations = 0;
        int version = -1;
        std::string revision;
        std::string code;  // field 15, the generation code a call goes by
        std::pair<int, int> client{-1, -1};  // TAGLookup("CLIENT"): item and class
        int nope = 0;
        // What the loader made of 'Y', 'Z' and the call interfaces.
        int propCount = -1;
        std::vector<std::tuple<int, int, bool>> props;  // id, kind, MFC
        std::vector<std::pair<std::string, int>> names;  // the loaded name/value table
        int nglfun = -1, glfunsz = -1;
        std::vector<uint32_t> glfun;
        int commitPoint = -2;
    };
    // Loads the function through inpfun; a failed generation ends the session (`fails`).
    enum Outcome { kLoads = 0, kFails = 1, kEither = 2 };
    void run(Seen* seen, int outcome = kLoads, const std::function<void()>& before = {},
             const std::string& properties = "") {
        const SessionEnd end = runSession(properties, [&] {
            prepareSessionData(0, "OP1", "X01", true);
            if (before) before();
            sessionSeams().now = pinnedNow;
            ASSERT_EQ(openLoadLevels(), 0);
            seen->load = loadAsLink("CUSTMAINT");
            const FnSpec& s = fnspec();
            seen->nlgc = s.nlgc;
            seen->nls = s.nls;
            seen->nelem = s.nelem;
            if (const TAGIndexEntry* client = TAGLookup("CLIENT")) seen->client = {client->item, client->cls};
            seen->nope = TAGLookupId("NOPE");
            seen->propCount = s.propCount;
            for (const SoftProp* p = loadedClientProps(); p; p = p->next) seen->props.emplace_back(p->id, p->kind, p->mfc);
            int count = 0;
            const NameValEntry* names = nameValTable2(&count);
            for (int i = 0; i < count; ++i)
                seen->names.emplace_back(std::string(zmlayout::strText(names[i].nameStr()),
                                                     size_t(zmlayout::strLength(names[i].nameStr()))),
                                         names[i].number);
            seen->nglfun = s.nglfun;
            seen->glfunsz = s.glfunsz;
            if (s.glfuntab) seen->glfun.assign(s.glfuntab, s.glfuntab + s.nglfun + s.glfunsz);
            seen->commitPoint = comState().record.pCommitPt;
            for (const std::string& line : loadStandinLog())
                if (line == "genspc") ++seen->generations;
        });
        if (outcome != kEither) {
            EXPECT_EQ(end.exitStatus.has_value(), outcome == kFails) << end.trace;
        }
        trace_ = end.trace;
        inspect(seen);
    }
    // The function's chains in GENFILE and its FUNCTDEF fields 10, 15 and 26, as stored.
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
            seen->j = chain('J');
            ASSERT_TRUE(alcfiFUNCTDEF(1));
            FCB* fcb = FILGetpFCB(1);
            ASSERT_TRUE(fcb);
            repoSetKey(fcb, "CUSTMAINT", 32);
            ASSERT_GE(dioRead(0), 0);
            int version = 0;  // an empty (zero) number stays 0
            repoFieldNumber(fcb, 10, &version);
            seen->version = version;
            seen->revision = repoFieldText(fcb, 26);
            seen->code = repoFieldText(fcb, 15);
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
    EXPECT_EQ(seen.code, "06") << "the code of the layout revision the loader gives 8.0000000";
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
              // option 1: 0, no field specs or formats; then LS 1's list offset 0
              bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0,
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
    EXPECT_EQ(seen.code, "");
    EXPECT_EQ(seen.a, "<none>");
    EXPECT_EQ(seen.d, "<none>");
    EXPECT_EQ(seen.l, "<none>");
}

// Refuses the GENFILE write of every 'J' record.
int refuseJ(rcb* r, const void* record, int length, void* key, int mode) {
    if (length > 32 && static_cast<const char*>(record)[32] == 'J') return -1;
    return sysfwrt(r, record, length, key, mode);
}

// An SQL function ends its SQL generation at the last step, before FUNCTDEF is written: the
// section goes into 'J' records. A refused 'J' write fails the generation with FUNCTDEF
// unchanged and nothing of the function in GENFILE, the chains of an earlier generation neither.
void markSql(GenState& g) { g.sqlFlags |= 0x01; }

TEST_F(Genspc, TheSqlSectionDecidesTheGeneration) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1"});
    const auto sql = [] {
        GenHooks hooks;
        hooks.afterLogic = markSql;
        genSetHooks(hooks);
    };
    Seen first;
    run(&first, kLoads, sql);
    EXPECT_EQ(first.version, 8) << trace_;
    ASSERT_NE(first.d, "<none>");
    // The function's name, the format stamp, no items.
    EXPECT_EQ(first.j, std::string("\x09" "CUSTMAINT" "\x01\x30\x6C\x18" "\0\0\0\0" "\xFF", 19));

    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    Seen seen;
    run(&seen, kFails, [&] {
        sql();
        GfsFileAccess access;
        access.write = refuseJ;
        gfsSetFileAccess(access);
    });
    EXPECT_NE(trace_.find("ERRSysError: 98"), std::string::npos) << trace_;
    EXPECT_EQ(seen.version, 0);
    EXPECT_EQ(seen.revision, "");
    EXPECT_EQ(seen.code, "");
    EXPECT_EQ(seen.a, "<none>");
    EXPECT_EQ(seen.d, "<none>");
    EXPECT_EQ(seen.l, "<none>");
    EXPECT_EQ(seen.j, "<none>");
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
    EXPECT_EQ(seen.code, "");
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

// ---- 'Y', 'Z' and the call interfaces, through the loader ------------------------------------

std::string key(std::initializer_list<std::pair<std::string, size_t>> parts) {
    std::string k;
    for (const auto& [text, width] : parts) {
        std::string part = text.substr(0, width);
        part.resize(width, ' ');
        k += part;
    }
    return k;
}

// What the compiler and the property generator would have collected (set on the session thread).
GenState gCollected;
void addCollected(GenState& g) {
    g.propKinds = gCollected.propKinds;
    g.calls = gCollected.calls;
    for (const auto& [name, value] : std::vector<std::pair<const char*, int>>{{"ORDERS", 9}, {"CUSTOMER", 10}})
        if (gCollected.zWritten) nameValSet(name, value);
}
void collect(const GenState& g) {
    gCollected = g;
    GenHooks hooks;
    hooks.afterLogic = addCollected;
    genSetHooks(hooks);
}

TEST_F(Genspc, PropertyKindsAndSignOnNamesLoadBack) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1"});
    GenState collected;
    collected.propKinds = {{8001, 1, 0, false}, {8002, 3, 5, true}, {9000, 4, 107, false}};
    collected.zWritten = true;
    Seen seen;
    run(&seen, false, [&] { collect(collected); });
    EXPECT_EQ(seen.load, 0);
    EXPECT_EQ(seen.y, bytes({0x1F, 0x41, 'N', 'X', 0x1F, 0x42, 'X', 'M', 0x23, 0x28, 'N', 'X'}));
    EXPECT_EQ(seen.z, bytes({0, 2, 0, 6}) + "ORDERS" + bytes({0, 0, 0, 9, 0, 8}) + "CUSTOMER" + bytes({0, 0, 0, 10}));
    // Option 1 0 (no field specs or formats), 4 = 3, 5 = 1, 6 = 1, then 7 = 0 and the end; LS
    // 1's list offset.
    const std::string options =
        bytes({0, 1, 0, 0, 0, 4, 0, 3, 0, 5, 0, 1, 0, 6, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0});
    ASSERT_GE(seen.a.size(), options.size());
    EXPECT_EQ(seen.a.substr(seen.a.size() - options.size()), options);
    EXPECT_EQ(seen.propCount, 3);
    // The loader puts each entry in front of its list.
    EXPECT_EQ(seen.props, (std::vector<std::tuple<int, int, bool>>{{9000, 1, false}, {8002, 2, true}, {8001, 1, false}}));
    EXPECT_EQ(seen.names, (std::vector<std::pair<std::string, int>>{{"ORDERS", 9}, {"CUSTOMER", 10}}));
    EXPECT_EQ(seen.commitPoint, 18);
}

// A call of OTHER with these arguments (GLFINTFS rows "001" upward) as the call list holds it.
GenState callOfOther(const std::string& zanpath, const std::vector<std::string>& arguments, bool typesKnown,
                     std::vector<int> params, const std::string& paramList = "") {
    const std::string prefix = key({{"F", 1}, {"CUSTMAINT", 32}, {"OTHER", 32}});
    std::vector<RepoRecord> records;
    for (size_t i = 0; i < arguments.size(); ++i) {
        char number[12];
        snprintf(number, sizeof number, "%03d", int(i) + 1);
        records.push_back(RepoRecord{prefix + number, {{2, repoText(arguments[i])}}});
    }
    writeRepoFile(zanpath, repoFileTable[RF_GLFINTFS], records);
    GenState collected;
    GenCall call;
    call.number = 1;
    call.callee = "OTHER";
    call.paramsKnown = typesKnown;
    call.params = std::move(params);
    call.paramList = paramList;
    collected.calls = {call};
    return collected;
}

TEST_F(Genspc, CallInterfaceTable) {
    struct Case {
        const char* what;
        bool typesKnown;
        std::string entry;  // the end of 'D'
        std::map<size_t, uint32_t> loaded;  // words of the loaded table
    };
    // Each reference sits at a multiple of 8 in the generation area: 20 bytes, glfunsz 11.
    const Case cases[] = {
        {"types known",
         true,
         bytes({0, 1, 0x80, 2, 0, 8, 0, 0, 0, 107, 0, 1, 0, 0, 0, 108, 0, 20}),
         {{0, 1}, {1, 2}, {2, 8}, {4, 1}, {6, 20}}},
        {"types unknown", false, bytes({0, 1, 0, 2, 0, 0, 0, 107, 0, 0, 0, 108, 0, 20}), {{0, 1}, {1, 2}, {4, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
        logic({"#A = 1"});
        const GenState collected = callOfOther(zanpath, {"#A", "1"}, c.typesKnown, {8, 1});
        Seen seen;
        run(&seen, false, [&] { collect(collected); });
        EXPECT_EQ(seen.load, 0);
        // No parameters (the count word alone), then the entry.
        const std::string tail = bytes({0, 0}) + c.entry;
        ASSERT_GE(seen.d.size(), tail.size());
        EXPECT_EQ(seen.d.substr(seen.d.size() - tail.size()), tail);
        ASSERT_GE(seen.a.size(), 56u);
        EXPECT_EQ(seen.a.substr(52, 4), bytes({0, 1, 0, 11}));
        EXPECT_EQ(seen.nglfun, 1);
        EXPECT_EQ(seen.glfunsz, 11);
        for (const auto& [at, word] : c.loaded) {
            ASSERT_LT(at, seen.glfun.size());
            EXPECT_EQ(seen.glfun[at], word) << "word " << at;
        }
    }
}

TEST_F(Genspc, AnArgumentBeyondTheCalleesParameters) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1"});
    const GenState collected = callOfOther(zanpath, {"#A", "#A"}, true, {8}, "#N|2|1");
    Seen seen;
    run(&seen, true, [&] { collect(collected); });
    EXPECT_NE(trace_.find("ERRSysError: 805 OTHER #N"), std::string::npos) << trace_;
    EXPECT_EQ(seen.version, 0);
    EXPECT_EQ(seen.a, "<none>");
    EXPECT_EQ(seen.d, "<none>");
}

// The compiler's calls reach the table without help: each GLOBAL_LSCALL of the logic is a call
// of the global logic named, its number the pair's, its arguments the GLFINTFS rows of the
// function and that callee. No callee publishes its parameter types (bit 15 clear).
TEST_F(Genspc, CompiledCallsWriteTheCallInterfaceTable) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string entries;  // the end of 'D', behind the parameters' word 0
        int nglfun, glfunsz;
        std::map<size_t, uint32_t> loaded;  // words of the loaded table
        size_t references;                  // where OTHER's two references sit in it
    };
    // The loaded table: each call's offset by its number, then per call its count, references
    // and length. #A 107, its literal 1 108, #B 109, its literal 2 110. An entry's references sit at 8 and
    // 16 of the generation area: 20 bytes, 11 words with the length word; one without arguments
    // 4 bytes, 3 words.
    const std::string other = bytes({0, 1, 0, 2, 0, 0, 0, 109, 0, 0, 0, 107, 0, 20});
    const Case cases[] = {
        {"a call with two arguments",
         {"#A = 1", "#B = 2", "GLOBAL_LSCALL(OTHER)"},
         other,
         1,
         11,
         {{0, 1}, {1, 2}, {4, 20}},
         2},
        {"an equal call again, and one without arguments",
         {"#A = 1", "#B = 2", "GLOBAL_LSCALL(OTHER)", "GLOBAL_LSCALL(THIRD)", "GLOBAL_LSCALL(OTHER)"},
         other + bytes({0, 2, 0, 0, 0, 4}),
         2,
         14,
         {{0, 2}, {1, 6}, {2, 2}, {5, 20}, {6, 0}, {7, 4}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
        logic(c.lines);
        const std::string prefix = key({{"F", 1}, {"CUSTMAINT", 32}, {"OTHER", 32}});
        writeRepoFile(zanpath, repoFileTable[RF_GLFINTFS],
                      {RepoRecord{prefix + "001", {{2, repoText("#B")}}}, RepoRecord{prefix + "002", {{2, repoText("#A")}}}});
        Seen seen;
        run(&seen);
        EXPECT_EQ(seen.load, 0);
        const std::string tail = bytes({0, 0}) + c.entries;
        ASSERT_GE(seen.d.size(), tail.size());
        EXPECT_EQ(seen.d.substr(seen.d.size() - tail.size()), tail);
        ASSERT_GE(seen.a.size(), 56u);
        EXPECT_EQ(seen.a.substr(52, 4), bytes({0, c.nglfun, 0, c.glfunsz}));
        EXPECT_EQ(seen.nglfun, c.nglfun);
        EXPECT_EQ(seen.glfunsz, c.glfunsz);
        for (const auto& [at, word] : c.loaded) {
            ASSERT_LT(at, seen.glfun.size());
            EXPECT_EQ(seen.glfun[at], word) << "word " << at;
        }
        // The references were turned into places of the loaded function: two different ones.
        ASSERT_GT(seen.glfun.size(), c.references + 1);
        EXPECT_NE(seen.glfun[c.references], seen.glfun[c.references + 1]);
    }
}

// ---- header logic, the debugger's symbol table, message uses ----------------------------------

TEST_F(Genspc, HeaderLogicIdsAndCodes) {
    // An extended-format report: "P" and "F" first, then FUNCTDEF's codes "H" (new) and "P".
    definition({{1, repoText("D")}, {10, repoNumber("0")}, {29, repoNumber("1")}, {42, repoText("H")},
                {43, repoText("P")}});
    writeRepoFile(zanpath, repoFileTable[RF_LOGIC],
                  {logicLine("CUSTMAINT", "001", 1, "#A = 1"), logicLine("CUSTMAINT", "002", 1, "#B = 2"),
                   logicLine("CUSTMAINT", "003", 1, "#C = 3")});
    // The header "P" names logic 3 and 2: they become logic numbers 2 and 3 in that order.
    writeRepoFile(zanpath, repoFileTable[RF_HDRDEF],
                  {RepoRecord{key({{"CUSTMAINT", 32}, {"P", 1}}), {{1, repoNumber("3")}, {2, repoNumber("2")}}}});
    // A header code other than P and F needs a line of its own (error 68 otherwise).
    writeRepoFile(zanpath, repoFileTable[RF_HDR], {RepoRecord{key({{"CUSTMAINT", 32}, {"H01", 3}}), {{1, repoNumber("1")}}}});
    Seen seen;
    // What a report's load makes of the formats is the format generator's and loader's.
    run(&seen, kEither);
    ASSERT_GE(seen.a.size(), 50u);
    EXPECT_EQ(seen.a.substr(32, 2), bytes({0, 3}));  // nlgc
    EXPECT_EQ(seen.a.substr(45, 3), bytes({3, 1, 3}));  // header-logic codes, then n_h
    // The logic-name list holds the ids in number order.
    EXPECT_NE(seen.d.find("\x03" "001" "\x03" "003" "\x03" "002"), std::string::npos);
}

struct DebugTable {
    std::vector<std::string> calls;
} gDebugTable;

TEST_F(Genspc, DebuggerSymbolTable) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1", "$NAME = 'X'"});
    gDebugTable.calls.clear();
    Seen seen;
    run(&seen, false, [] {
        threadContext().debuggerAttached = 1;
        GenDebugTable t;
        t.announce = [](int count, int total) {
            gDebugTable.calls.push_back("announce " + std::to_string(count) + " " + std::to_string(total));
        };
        t.name = [](const char* name, int length, int32_t number) {
            gDebugTable.calls.push_back(std::string(name, size_t(length)) + " " + std::to_string(number));
        };
        t.end = [](int a, int b) { gDebugTable.calls.push_back("end " + std::to_string(a) + " " + std::to_string(b)); };
        genSetDebugTable(t);
    });
    EXPECT_EQ(seen.generations, 1);
    // Own variables only, in name order; literals and system variables stay out.
    EXPECT_EQ(gDebugTable.calls,
              (std::vector<std::string>{"announce 2 7", "#A 107", "$NAME 109", "end 65535 65535"}));
}

TEST_F(Genspc, ACompileErrorQuotesTheMessageUse) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = "});
    writeRepoFile(zanpath, repoFileTable[RF_DBSLREF],
                  {RepoRecord{key({{"CUSTMAINT", 32}, {"L", 1}, {"001001", 6}}),
                              {{1, repoText("OBJ1")}, {2, repoText("L001001")}}}});
    Seen seen;
    run(&seen, true);
    EXPECT_NE(trace_.find("OBJ1 "), std::string::npos) << trace_;
    EXPECT_NE(trace_.find(" LGCID: 001 LINE: 001"), std::string::npos) << trace_;
    EXPECT_EQ(seen.version, 0);
}

// ---- logic ids --------------------------------------------------------------------------------

TEST_F(Genspc, LogicIdsTakeTheStackOnceAndEndAt2000) {
    const SessionEnd end = runSession("", [&] {
        prepareSessionData(0, "OP1", "X01", true);
        fnLevel('I');
        fnLevel('N');
        fnl& f = threadContext().pGS->fnl;
        LgcCompilerScope scope("CUSTMAINT");
        LgcCompiler& c = scope.get();
        c.idsOnStack = true;
        char* const sp = f.sp;
        EXPECT_EQ(genLgcNum(5), 1);
        EXPECT_EQ(genLgcNum(5), 1);
        EXPECT_EQ(f.sp, sp - 4);
        EXPECT_EQ(memcmp(f.sp, "005", 4), 0);
        EXPECT_EQ(genLgcNum(0), 0);
        // A new id that would leave less than 72 bytes above the allocation pointer: 906.
        f.sp = f.nextap + 75;
        EXPECT_EQ(genLgcNum(6), 0);
        EXPECT_EQ(c.logicList.size(), 1u);
        f.sp = sp - 4;
        for (int n = 2; n <= 2000; ++n) ASSERT_EQ(logicListFind(("GLOBAL" + std::to_string(n)).c_str()), n);
        EXPECT_EQ(logicListFind("GLOBAL2000"), 2000);
        try {
            logicListFind("GLOBAL2001");
            ADD_FAILURE() << "the 2001st id was taken";
        } catch (const LevelJump& jump) {
            EXPECT_EQ(jump.kind, LevelJump::kGenerator);
            EXPECT_EQ(jump.value, 104);
        }
        f.sp = sp;
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_NE(end.trace.find("ERRSysError: 906 006"), std::string::npos) << end.trace;
    EXPECT_NE(end.trace.find("ERRSysError: 104 GLOBAL2001"), std::string::npos) << end.trace;
}

// ---- OBJPROP rows as property items -----------------------------------------------------------

// Catalogue rows (ids and value classes) of the properties the cases use.
bool catalogueFind(const char* name, int* id) {
    static const std::map<std::string, int> kIds = {
        {"LABEL", 5}, {"BACKCOLOR", 2}, {"TOOLTIP", 31}, {"HEADERGROUP", 91}, {"ONDROPTARGET", 166}};
    const auto at = kIds.find(name);
    if (at == kIds.end()) return false;
    *id = at->second;
    return true;
}
int catalogueConversion(int id, int objectType) {
    switch (id) {
        case 2: return 3;
        case 166: return objectType == 62 ? 5 : 0;  // format icons only
        default: return 1;
    }
}
bool catalogueColour(const char* text, int32_t* rgb) {
    if (std::string(text) != "RED") return false;
    *rgb = 0x0000FF;
    return true;
}

struct PropCase {
    const char* what;
    int objectType;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> rows;  // object/property -> code, value
    std::string items;                  // the items written, without the end word
    std::vector<std::string> strings;   // the string table
    std::vector<GenPropNode> nodes;     // the generation-time property list
    std::vector<std::string> logicIds;
};

std::string item(int id, char type, uint32_t value) {
    return bytes({id >> 8, id & 0xFF, type, int(value >> 24), int((value >> 16) & 0xFF), int((value >> 8) & 0xFF),
                  int(value & 0xFF)});
}

bool sameNodes(const std::vector<GenPropNode>& a, const std::vector<GenPropNode>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].kind != b[i].kind || a[i].value != b[i].value || a[i].kernelOnly != b[i].kernelOnly)
            return false;
    return true;
}

TEST_F(Genspc, ObjectPropertiesBecomePropertyItems) {
    // Soft properties: three numbers, three variables and an MFC text.
    std::vector<RepoRecord> soft;
    const std::pair<const char*, std::pair<const char*, int>> kSoft[] = {
        {"SIZEA", {"number", 9001}},    {"SIZEB", {"number", 9002}},    {"SIZEC", {"number", 9003}},
        {"DROPA", {"selection", 9005}}, {"DROPB", {"selection", 9006}}, {"DROPC", {"selection", 9007}},
        {"MFCTEXT", {"none", 9008}}};
    for (const auto& [name, def] : kSoft)
        soft.push_back(RepoRecord{key({{"BUTTON", 10}, {"", 32}, {name, 32}}),
                                  {{1, repoText(def.first)},
                                   {2, repoText(std::to_string(def.second))},
                                   {6, repoText(std::string(name) == "MFCTEXT" ? "Y" : "")}}});
    writeRepoFile(zanpath, repoFileTable[RF_SOFTPROP], soft);
    const PropCase cases[] = {
        {"Default is no property; a text", 43, {{"BTN1/Default", {"", "x"}}, {"BTN1/TOOLTIP", {"", "Hello"}}},
         item(31, 'b', 1), {"Hello"}, {}, {}},
        {"colours", 43, {{"BTN1/BACKCOLOR", {"", "RED"}}}, item(2, '<', 0xFF), {}, {}, {}},
        {"a colour that is none is its text", 43, {{"BTN1/BACKCOLOR", {"", "mauve"}}}, item(2, 'b', 1), {"mauve"}, {}, {}},
        {"soft numbers", 43,
         {{"BTN1/SIZEA", {"", "12.5"}}, {"BTN1/SIZEB", {"", "12"}}, {"BTN1/SIZEC", {"", "__null__"}}},
         item(9001, 'b', 1) + item(9002, '3', 12) + item(9003, 'b', 2),
         {"12.5", "__null__"},
         {{9001, 3, 1, false}, {9002, 1, 12, false}, {9003, 3, 2, false}},
         {}},
        {"soft variables", 43,
         {{"BTN1/DROPA", {"XV", "#V"}}, {"BTN1/DROPB", {"XV", "@DATE"}}, {"BTN1/DROPC", {"XV", "#T(2)"}}},
         item(9005, 'c', 113) + item(9006, 'c', 0x80000001) + item(9007, 'c', 0xFFFFFFFF),
         {},
         {{9005, 4, 113, false}, {9006, 4, int32_t(0x80000001), false}, {9007, 4, -1, false}},
         {}},
        {"an MFC soft property", 43, {{"BTN1/MFCTEXT", {"", "abc"}}}, item(9008, 'b', 1), {"abc"},
         {{9008, 3, 1, true}}, {}},
        {"a logic id", 62, {{"BTN1/ONDROPTARGET", {"", "7"}}}, item(166, '3', 1), {}, {}, {"007"}},
        {"not for this object type", 43, {{"BTN1/ONDROPTARGET", {"", "7"}}}, "", {}, {}, {}},
        {"a header group", 43,
         {{"BTN1/HEADERGROUP", {"", "HG1"}},
          {"BTN1/TOOLTIP", {"", "tip"}},
          {"HG1/LABEL", {"", "Lab"}},
          {"HG1/TOOLTIP", {"", "HT"}},
          {"HG1/BACKCOLOR", {"", "RED"}}},
         item(91, 'b', 1) + item(31, 'b', 2) + item(208, 'b', 3) + item(207, 'b', 4),
         {"HG1", "tip", "Lab", "HT"},
         {},
         {}},
    };
    for (const PropCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RepoRecord> records;
        for (const auto& [where, row] : c.rows) {
            const size_t slash = where.find('/');
            records.push_back(RepoRecord{key({{"CUSTMAINT", 32}, {where.substr(0, slash), 32}, {where.substr(slash + 1), 32}}),
                                         {{1, repoText(row.first)}, {2, repoText(row.second)}}});
        }
        writeRepoFile(zanpath, repoFileTable[RF_OBJPROP], records);
        std::string d;
        std::vector<std::string> strings, logicIds;
        std::vector<GenPropNode> nodes;
        int loads[2] = {-1, -1};
        int written = -2;
        std::pair<int, int> tag{-1, -1};
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            fnLevel('I');
            fnLevel('N');
            ZMStrAssignSz(threadContext().pGS->fnl.cfunp, "CUSTMAINT");
            ASSERT_EQ(GfsInit(), 0);
            setErrorFlag(false);
            LDFwrkspc();  // the FCB table of a function load, as a generation finds it
            ASSERT_TRUE(alcfiOBJPROP(21));
            ASSERT_TRUE(alcfiSOFTPROP(39));
            PrpCatalogue catalogue;
            catalogue.find = catalogueFind;
            catalogue.conversion = catalogueConversion;
            catalogue.colour = catalogueColour;
            prpSetCatalogue(catalogue);
            genStateReset();
            ASSERT_TRUE(strTabCreate());
            LgcCompilerScope scope("CUSTMAINT");
            ASSERT_EQ(symDeclareSystemVariables(), 106);
            ASSERT_EQ(symDeclare("#T", 0x300C, 5), 108);
            TAGResetTree();
            loads[0] = loadsoftprops();
            loads[1] = loadsoftprops();
            ASSERT_EQ(genClearChains(), 0);
            ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
            written = prpGenProperty(c.objectType, key({{"CUSTMAINT", 32}, {"BTN1", 32}}), 5, 0);
            ASSERT_EQ(GfsClose(), 0);
            d = chain('D');
            for (int32_t h = 1; h <= strTabCount(); ++h) {
                std::string text;
                strTabEntryText(h, &text);
                strings.push_back(text);
            }
            nodes = genState().propKinds;
            logicIds = scope.get().logicList;
            if (const TAGNode* node = TAGFindTag("HG1")) tag = {node->item, node->kind};
            TAGFreeTree();
            strTabFree();
            softPropFree();
        });
        ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
        EXPECT_EQ(loads[0], 7);
        EXPECT_EQ(loads[1], 0);  // SOFTPROP is read once per generation
        EXPECT_EQ(d, c.items.empty() ? std::string("<none>") : c.items);
        EXPECT_EQ(written, int(c.items.size() / 7));
        EXPECT_EQ(strings, c.strings);
        EXPECT_TRUE(sameNodes(nodes, c.nodes));
        EXPECT_EQ(logicIds, c.logicIds);
        if (std::string(c.what) == "a header group") {
            EXPECT_EQ(tag, std::make_pair(5, 8));
        }
    }
}

TEST_F(Genspc, TraceLinesOfTheSteps) {
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}});
    logic({"#A = 1"});
    Seen seen;
    run(&seen, kLoads, {}, "kalvo.virtualMachine.trace.level.gen=8\n");
    // Each step's line names the module and the routine; the lines come in step order.
    size_t at = 0;
    for (const char* step : {"Start of genspc", "setup gen process buffer areas", "set all files for ls/lr/lu",
                             "gen all specs for ls/lr/lu", "Open 'D' record file for writing", "genls (&genStruct)",
                             "getFHLgc", "gen fld specs for ls/lr", "Close the 'D' record file",
                             "gen form/header for ls/lr", "Re-open 'D' record file for writing",
                             "Gen logic specs for ls/lr/lu", "gen function call interface parameters",
                             "close 'D' record", "Open the 'L' record file for writing",
                             "Close the 'L' record file for writing",
                             "Open the 'A' record file for area alloc & ls xref tables", "writeSymTab",
                             "End of genspc"}) {
        const size_t found = trace_.find(std::string("kernel/srck/genspc: genspc: "), at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << trace_;
        const size_t line = trace_.find(std::string(": ") + step, found);
        ASSERT_NE(line, std::string::npos) << step << "\n" << trace_;
        at = line;
    }
    EXPECT_NE(trace_.find("genspc: < write functdef record"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
