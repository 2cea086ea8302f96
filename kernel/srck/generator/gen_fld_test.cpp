// The field and format generators and the action tables: field items, radio groups, screen and
// report formats, line drawing and iconised menus written inside a generation over a real ISAM
// repository, and whole generations through the function loader for the action tables.
#include "kernel/srck/generator/gen_fld.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmdlayout/cmdlayout.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/gen_fh.h"
#include "kernel/srck/generator/gen_props.h"
#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_ls.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/load_session.h"
#include "tests/support/logic_records.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(char(uint8_t(b)));
    return s;
}
std::string be32(int32_t v) { return bytes({int(uint32_t(v) >> 24), (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF}); }

std::string padded(const std::string& text, size_t n) {
    std::string t = text.substr(0, n);
    t.resize(n, ' ');
    return t;
}
const std::string kFunction = padded("CUSTMAINT", 32);

std::string chain(char type, char subtype = ' ') { return readChain(type, subtype); }

// ---- pure parts -----------------------------------------------------------------------------------

TEST(GenFieldKind, NamesAndExtraTexts) {
    struct Case {
        const char* text;
        bool ok;
        char code;
        const char* extra;
    };
    const Case cases[] = {
        {"", true, ' ', ""},           {"RG", true, 'r', ""},         {"radiogroup", true, 'r', ""},
        {"RG:t12", true, 'r', "t12"},  {" X", true, ' ', ""},         {"EDITBOX_ML", true, 'e', ""},
        {"Y", true, 'b', ""},          {"CHART", true, '~', ""},      {"FOO", false, ' ', ""},
        {"B:12345678901234567890", false, ' ', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char code = '?';
        std::string extra;
        ASSERT_EQ(genFieldKind(c.text, &code, &extra), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(extra, c.extra);
    }
}

TEST(GenLineModel, BoxWithAVerticalGivesTees) {
    GenLineModel m;
    ASSERT_TRUE(m.addBox(0, 0, 2, 5, 10, 40));
    ASSERT_TRUE(m.addLine(0, 0, 2, 20, 10, 20));
    std::string expected = bytes({127, 5});
    for (int column : {5, 20, 40}) expected += bytes({0, 0, 0, 0, column, 2, 9, 0});
    expected += bytes({1, 0, 0, 0, 5, 2, 0, 0xC1, 14, 0xC2, 19, 0xC3, 0});
    expected += bytes({1, 0, 0, 0, 5, 10, 0, 0xC7, 14, 0xC8, 19, 0xC9, 0});
    EXPECT_EQ(m.draw(), expected);
}

TEST(GenLineModel, MergingAndRuns) {
    {
        SCOPED_TRACE("touching verticals merge");
        GenLineModel m;
        m.addLine(1, 0, 2, 5, 5, 5);
        m.addLine(1, 0, 5, 5, 9, 5);
        EXPECT_EQ(m.draw(), bytes({127, 1, 0, 0, 1, 0, 5, 2, 8, 0}));
    }
    {
        SCOPED_TRACE("other flags keep them apart");
        GenLineModel m;
        m.addLine(1, 0, 2, 5, 5, 5);
        m.addLine(1, 4, 5, 5, 9, 5);
        EXPECT_EQ(m.draw().substr(0, 2), bytes({127, 2}));
    }
    {
        SCOPED_TRACE("a line inside an earlier one of its row has no runs; a crossing is a cross");
        GenLineModel m;
        m.addLine(0, 0, 4, 1, 4, 10);
        m.addLine(2, 0, 4, 3, 4, 6);
        m.addLine(0, 0, 2, 5, 8, 5);
        std::string expected = bytes({127, 3, 0, 0, 0, 0, 5, 2, 7, 0});
        expected += bytes({1, 0, 0, 0, 1, 4, 0, 4, 0xC5, 5, 0});
        expected += bytes({1, 0, 2, 0, 3, 4, 0, 0});
        EXPECT_EQ(m.draw(), expected);
    }
    {
        SCOPED_TRACE("two corners in one column become a tee");
        GenLineModel m;
        m.addLine(0, 0, 2, 5, 4, 5);  // ends at row 4: bottom-left
        m.addLine(0, 0, 4, 5, 4, 9);
        m.addLine(1, 0, 4, 5, 8, 5);  // another type: not merged, starts at row 4: top-left
        const std::string drawn = m.draw();
        EXPECT_NE(drawn.find(bytes({1, 0, 0, 0, 5, 4, 0, 0xC4, 4, 0})), std::string::npos);
    }
    GenLineModel full;
    for (size_t i = 0; i < GenLineModel::kMaxSegments; ++i) ASSERT_TRUE(full.addLine(0, 0, 1, int(i), 2, int(i)));
    EXPECT_FALSE(full.addLine(0, 0, 1, 1, 2, 1));
}

// Each line-drawing item is a unit of its own; 127 and the count are single bytes.
TEST(GenLineModel, EachDrawingItemIsAUnit) {
    GenLineModel m;
    ASSERT_TRUE(m.addBox(0, 0, 2, 5, 10, 40));
    const GenPieces pieces = m.drawPieces();
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].bytes, bytes({127, 4}));
    EXPECT_FALSE(pieces[0].unit);
    const std::string items[] = {bytes({0, 0, 0, 0, 5, 2, 9, 0}), bytes({0, 0, 0, 0, 40, 2, 9, 0}),
                                 bytes({1, 0, 0, 0, 5, 2, 0, 0xC1, 34, 0xC3, 0}),
                                 bytes({1, 0, 0, 0, 5, 10, 0, 0xC7, 34, 0xC9, 0})};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pieces[i + 1].bytes, items[i]) << i;
        EXPECT_TRUE(pieces[i + 1].unit) << i;
    }
    EXPECT_EQ(genJoined(pieces), m.draw());
}

// ---- inside a generation ------------------------------------------------------------------------

class GenInside : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        setLoadNeighbours({});
        writeEmptyRepoFiles(zanpath, kGenerationFiles);
        writeEmptyRepoFiles(zanpath, {RF_LOGIC});
        definition({{1, repoText("U")}, {10, repoNumber("0")}});
    }
    void TearDown() override {
        setLoadNeighbours({});
        GfsTest::TearDown();
    }
    void definition(std::map<int, RepoValue> fields, std::vector<RepoRecord> others = {}) {
        others.insert(others.begin(), RepoRecord{"CUSTMAINT", std::move(fields)});
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], others);
    }
    void fields(const std::map<int, std::map<int, RepoValue>>& records) {
        std::vector<RepoRecord> out;
        for (const auto& [d, values] : records) {
            char number[8];
            snprintf(number, sizeof number, "%03d", d);
            out.push_back(RepoRecord{kFunction + number, values});
        }
        writeRepoFile(zanpath, repoFileTable[RF_FLDSPEC], out);
    }
    // Runs `body` where genspc runs its steps (the loader's generator seam, while it generates
    // the function): the files open, FUNCTDEF's record current, the compiler, string table, tags
    // and system variables set up; `report` a report function. The load then fails.
    std::string trace_;
    static std::function<void()>& generation() {
        static std::function<void()> body;
        return body;
    }
    static void generateHook() {
        generation()();
        setErrorFlag(true);
    }
    void inGeneration(const std::function<void()>& body, bool report = false) {
        bool ran = false;
        generation() = [&] {
            ran = true;
            LgcRepoLines lines(9);
            LgcCompilerScope scope("CUSTMAINT", &lines);
            ASSERT_TRUE(strTabCreate());
            const struct {
                int number;
                char* (*open)(int);
            } open[] = {{2, alcfiLSDEF},    {7, alcfiHDR},      {8, alcfiFLDSPEC},  {9, alcfiLOGIC},
                        {11, alcfiHDRDEF},  {16, alcfiMENUDEF}, {17, alcfiRBHDR2},  {18, alcfiRBSPEC2},
                        {21, alcfiOBJPROP}, {27, alcfiFNACTS},  {28, alcfiFNACOBJ}, {29, alcfiFNCBITM},
                        {30, alcfiFNCB}};
            for (const auto& f : open) {
                ASSERT_TRUE(f.open(f.number)) << f.number;
                threadContext().pGS->fnl.curfil = uint8_t(f.number);
                setfcb();
                dioConnect();
            }
            TAGResetTree();
            ASSERT_EQ(symDeclareSystemVariables(), 106);
            genStateReset();
            genState().report = report;
            body();
            TAGFreeTree();
            strTabFree();
        };
        LoadNeighbours n;
        n.generate = generateHook;
        setLoadNeighbours(n);
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            ASSERT_EQ(openLoadLevels(), 0);
            loadAsLink("CUSTMAINT");
        });
        setLoadNeighbours({});
        generation() = nullptr;
        trace_ = end.trace;
        EXPECT_TRUE(ran) << trace_;
    }
    bool traced(const std::string& text) const { return trace_.find(text) != std::string::npos; }

    // Field d's item (genfldOne into 'D'), or "<failed>".
    std::string fieldItem(int d, bool report = false) {
        std::string out;
        inGeneration(
            [&] {
                ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
                int32_t events = 0;
                const int32_t size = genfldOne(d, &events);
                GfsClose();
                out = size >= 0 ? chain('D') : "<failed>";
                if (size >= 0) {
                    EXPECT_EQ(size, int32_t(out.size()));
                }
            },
            report);
        return out;
    }
};

TEST_F(GenInside, PlainScreenField) {
    fields({{1, {{1, repoText("$NAME")}, {11, repoNumber("3")}, {12, repoNumber("5")}, {13, repoNumber("20")}}}});
    std::string expected = bytes({0, 0, 0, 0, 0, 0});  // F0-F5
    expected += be32(107);                              // $NAME, the first own element
    expected += bytes({3, 5, 0, 20, 0, 0});             // line, column, length, logic
    expected += bytes({0});                              // justification
    expected += bytes({0, 0, 0, 0, 0, 0, 0, 0});         // validation, logics 15, 35, 19
    expected += bytes({0, 1, ' ', 0, 0, 0});             // called LS, owner, kind, attributes, alignment
    expected += be32(0) + be32(0);                       // fields 39, 79
    expected += bytes({0, 0, 0, 0, 0, 0, 0, 0});         // 40, 55, 57, tag, associated field
    expected += be32(0) + bytes({0, 0, 0, 0, 0, 0, 0});  // 48, 76, 75, 47, logics 43, 49
    expected += bytes({0, 0, 0, 0});                     // no global call; fields 17, 18
    expected += bytes({0, 0xFF, 0xFF});                  // no radio group; properties end
    EXPECT_EQ(fieldItem(1), expected) << trace_;
}

// The stored data of each record of the current function's chain `type`.
std::vector<std::string> recordsOf(char type) {
    std::vector<std::string> out;
    for (const std::string& r : storedRecords(sessionGenfile(), kFunction + type))
        out.push_back(r.substr(kGfsHeaderLength));
    return out;
}

// What a step puts behind `room` bytes that are left of the first record of 'D', record by
// record.
std::vector<std::string> behind(int room, const std::function<void()>& step) {
    const std::string filler(size_t(kGfsDataMax - room), 'x');
    EXPECT_EQ(GfsOpen('D', ' ', 'w'), 0);
    EXPECT_EQ(GfsPutBlock(filler.data(), int(filler.size())), 0);
    step();
    EXPECT_EQ(GfsClose(), 0);
    std::vector<std::string> records = recordsOf('D');
    if (!records.empty() && records[0].compare(0, filler.size(), filler) == 0) records[0].erase(0, filler.size());
    return records;
}

// A field item is one unit, its flag bytes with it: one that does not fit into what is left of
// a record starts the next one.
TEST_F(GenInside, AFieldItemThatDoesNotFitStartsTheNextRecord) {
    fields({{1, {{1, repoText("$NAME")}, {11, repoNumber("3")}, {12, repoNumber("5")}, {13, repoNumber("20")}}}});
    const std::string item = fieldItem(1);
    ASSERT_GT(item.size(), 10u);
    std::vector<std::string> records;
    inGeneration([&] {
        records = behind(10, [] {
            int32_t events = 0;
            EXPECT_GE(genfldOne(1, &events), 0);
        });
    });
    EXPECT_EQ(records, (std::vector<std::string>{"", item})) << trace_;
}

// An action-list item is one unit, its length word with it; the lists' end words are single
// values and fill the record.
TEST_F(GenInside, AnActionItemThatDoesNotFitStartsTheNextRecord) {
    writeRepoFile(zanpath, repoFileTable[RF_FNCBITM],
                  {RepoRecord{kFunction + padded("SAVE", 32) + padded("BAR1", 32) + "0001", {{1, repoText("ACT1")}}}});
    const std::string item = bytes({4}) + "SAVE" + bytes({4}) + "BAR1" + bytes({4}) + "0001" + bytes({4}) + "ACT1";
    std::vector<std::string> records;
    inGeneration([&] { records = behind(10, [] { EXPECT_EQ(genActionTables(), 0); }); });
    const std::string ends = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(records, (std::vector<std::string>{ends, bytes({0, int(item.size())}) + item + ends})) << trace_;
}

TEST_F(GenInside, FieldFormats) {
    struct Case {
        const char* variable;
        const char* format;
        int error;         // 0: generates
        std::string row5;  // the format bytes
        int f1;
    };
    const Case cases[] = {
        {"#AMT", "5.2", 0, bytes({5, 2}), 0x07},
        {"#AMT", "20.20", 0, bytes({20, 20}), 0x07},
        {"#AMT", "7-", 0, bytes({7, 0}), 0x57},
        {"#AMT", "DATE", 0, bytes({0, 1}), 0x0F},
        {"#AMT", "15.6", 67, "", 0},
        {"#AMT", "0", 67, "", 0},
        {"#AMT", "", 67, "", 0},
        {"#AMT", "SSNO", 67, "", 0},
        {"$TXT", "", 0, "", 0x00},
        {"$TXT", "#NUMFMT", 69, "", 0},
        {"$TXT", "$FMT", 0, be32(108), 0x24},
        {"$TXT", "$FMT(2)", 67, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.format);
        fields({{1, {{1, repoText(c.variable)}, {2, repoText(c.format)}, {13, repoNumber("8")}}}});
        const std::string item = fieldItem(1);
        if (c.error) {
            EXPECT_EQ(item, "<failed>");
            EXPECT_TRUE(traced("ERRSysError: " + std::to_string(c.error))) << trace_;
            continue;
        }
        ASSERT_GT(item.size(), 16 + c.row5.size()) << trace_;
        EXPECT_EQ(uint8_t(item[1]), c.f1);
        EXPECT_EQ(item.substr(16, c.row5.size()), c.row5);
    }
}

TEST_F(GenInside, KindsTagsAndErrors) {
    struct Case {
        const char* what;
        std::map<int, RepoValue> values;
        int error;
    };
    const Case cases[] = {
        {"unknown kind", {{1, repoText("$A")}, {36, repoText("WHEEL")}}, 718},
        {"ActiveX without control", {{1, repoText("$A")}, {36, repoText("ACTIVEX")}}, 783},
        {"paging icon not first of an LS", {{1, repoText("$A")}, {36, repoText("PAGING_ICON")}}, 769},
        {"radio group without tag", {{1, repoText("$A")}, {36, repoText("RG")}}, 726},
        {"radio group without RBHDR", {{1, repoText("$A")}, {36, repoText("RG")}, {77, repoText("SEL")}}, 727},
        {"bad justification", {{1, repoText("$A")}, {3, repoText("MID")}}, 65},
        {"numeric validation ALPHA", {{1, repoText("#A")}, {2, repoText("3")}, {4, repoText("ALPHA")}}, 66},
        {"unknown validation logic", {{1, repoText("$A")}, {4, repoText("NOLOGIC")}}, 66},
        {"called LS above the LSs", {{1, repoText("$A")}, {33, repoNumber("2")}}, 183},
        {"a built-in tag", {{1, repoText("$A")}, {77, repoText("SESSION")}}, 801},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fields({{2, c.values}});
        EXPECT_EQ(fieldItem(2), "<failed>");
        EXPECT_TRUE(traced("ERRSysError: " + std::to_string(c.error))) << trace_;
    }
    // No FLDSPEC record.
    fields({});
    EXPECT_EQ(fieldItem(3), "<failed>");
    EXPECT_TRUE(traced("ERRSysError: 95")) << trace_;
}

TEST_F(GenInside, ChartWithoutVariable) {
    fields({{7, {{36, repoText("CHART")}}}});
    std::string item;
    int position = -1;
    inGeneration([&] {
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        int32_t events = 0;
        ASSERT_GT(genfldOne(7, &events), 0);
        GfsClose();
        item = chain('D');
        if (const SymNode* n = symFindName("$~Chart_7")) position = n->position;
    });
    ASSERT_GT(item.size(), 12u) << trace_;
    EXPECT_EQ(position, 107);
    EXPECT_EQ(item.substr(6, 4), be32(107));
    EXPECT_EQ(item.substr(12, 2), bytes({0, 250}));
    EXPECT_EQ(uint8_t(item[27]), '~');
}

TEST_F(GenInside, RadioGroups) {
    auto options = [&](int n) {
        std::vector<RepoRecord> out;
        for (int i = 1; i <= n; ++i) {
            char seq[12];
            snprintf(seq, sizeof seq, "%02d", i);
            out.push_back(RepoRecord{kFunction + padded("SEL", 32) + seq,
                                     {{1, repoText("Option " + std::to_string(i))}, {2, repoNumber(std::to_string(i))}}});
        }
        writeRepoFile(zanpath, repoFileTable[RF_RBSPEC2], out);
    };
    writeRepoFile(zanpath, repoFileTable[RF_RBHDR2],
                  {RepoRecord{kFunction + padded("SEL", 32), {{1, repoText("Y"), }, {7, repoNumber("2")}}}});
    fields({{1, {{1, repoText("$SEL")}, {13, repoNumber("1")}, {36, repoText("RG:t12")}, {77, repoText("SEL")}}}});
    for (int n : {0, 21}) {
        SCOPED_TRACE(n);
        options(n);
        EXPECT_EQ(fieldItem(1), "<failed>");
        EXPECT_TRUE(traced("ERRSysError: 728")) << trace_;
    }
    options(20);
    std::string item;
    int rbinfo = 0;
    int32_t firstLabel = 0;
    inGeneration([&] {
        ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
        int32_t events = 0;
        ASSERT_GT(genfldOne(1, &events), 0);
        GfsClose();
        item = chain('D');
        rbinfo = genState().rbinfoSize;
        firstLabel = strTabAddSz("Option 1");
    });
    ASSERT_GT(item.size(), 30u) << trace_.substr(trace_.size() > 3000 ? trace_.size() - 3000 : 0);
    EXPECT_EQ(uint8_t(item[27]), 'r');
    EXPECT_EQ(item.substr(28, 2), bytes({0, 12})) << "the attributes of the kind's extra text";
    // The items between the field item and the end word: the header, 20 options and 0.
    const std::string header = bytes({9, 0x80, 0, 2}) + be32(0) + bytes({0, 0});
    const std::string option1 = bytes({10, 1, 0}) + be32(firstLabel) + be32(0);
    const size_t at = item.size() - 2 - 1 - 20 * 11 - 10;
    EXPECT_EQ(item.substr(at, 10), header);
    EXPECT_EQ(item.substr(at + 10, 11), option1);
    EXPECT_EQ(item.substr(item.size() - 3), bytes({0, 0xFF, 0xFF}));
    EXPECT_EQ(rbinfo, 12 + 20 * 10);
}

// The function's radio-group bytes are a 16-bit size: a group that would pass 65,535 fails the
// generation (901) instead of wrapping; one that reaches it exactly passes.
TEST_F(GenInside, RadioGroupBytesStopAt65535) {
    writeRepoFile(zanpath, repoFileTable[RF_RBHDR2], {RepoRecord{kFunction + padded("SEL", 32), {}}});
    writeRepoFile(zanpath, repoFileTable[RF_RBSPEC2],
                  {RepoRecord{kFunction + padded("SEL", 32) + "01", {{1, repoText("One")}}}});
    fields({{1, {{1, repoText("$SEL")}, {13, repoNumber("1")}, {36, repoText("RG")}, {77, repoText("SEL")}}}});
    // The group takes 12 + 10 bytes.
    for (const int before : {65535 - 22, 65535 - 21}) {
        SCOPED_TRACE(before);
        int32_t size = 0;
        int after = -1;
        inGeneration([&] {
            genState().rbinfoSize = uint16_t(before);
            ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
            int32_t events = 0;
            size = genfldOne(1, &events);
            GfsClose();
            after = genState().rbinfoSize;
        });
        if (before == 65535 - 22) {
            EXPECT_GT(size, 0) << trace_;
            EXPECT_EQ(after, 65535);
        } else {
            EXPECT_EQ(size, -1);
            EXPECT_TRUE(traced("ERRSysError: 901")) << trace_;
        }
    }
}

// ---- formats ----------------------------------------------------------------------------------------

class GenFormats : public GenInside {
protected:
    void lines(const std::vector<std::map<int, RepoValue>>& records, char code = 'A') {
        std::vector<RepoRecord> out;
        for (size_t i = 0; i < records.size(); ++i) {
            char seq[12];
            snprintf(seq, sizeof seq, "%02d", int(i) + 1);
            out.push_back(RepoRecord{kFunction + code + seq, records[i]});
        }
        writeRepoFile(zanpath, repoFileTable[RF_HDR], out);
    }
    // The 'H' stream of `code` after genfh with the header codes `codes`; "<failed>" on failure.
    std::string format(const std::string& codes, char code, bool report = false,
                       const std::function<void()>& before = {}, std::function<void()> after = {}) {
        std::string out;
        inGeneration(
            [&] {
                for (char c : codes) headerCodeNum(std::string(1, c));
                if (before) before();
                int32_t events = 0;
                const int32_t size = genfh(&events);
                out = size >= 0 ? chain('H', code) : "<failed>";
                if (after) after();
            },
            report);
        return out;
    }
};

TEST_F(GenFormats, PiecesInColumnOrder) {
    lines({{{1, repoNumber("3")},
            {3, repoNumber("40")}, {5, repoText("C40")},
            {8, repoNumber("10")}, {10, repoText("C10")},
            {13, repoNumber("25")}, {15, repoText("C25")}}});
    int32_t h10 = 0, h25 = 0, h40 = 0;
    const std::string h = format("A", 'A', false, {}, [&] {
        h10 = strTabAddSz("C10");
        h25 = strTabAddSz("C25");
        h40 = strTabAddSz("C40");
    });
    auto pieceBytes = [](int column, int attribute, int32_t handle) {
        return bytes({column, attribute, 0, 0}) + be32(0) + be32(0) + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0}) +
               bytes({3}) + be32(handle) + bytes({0xFF, 0xFF});
    };
    // Piece 2 follows piece 1 in column order: no attribute of its own.
    const std::string expected = bytes({3, 0, 0}) + pieceBytes(10, 'D', h10) + pieceBytes(25, 0, h25) +
                                 pieceBytes(40, 'D', h40) + bytes({0, 255});
    EXPECT_EQ(h, expected) << trace_;
}

TEST_F(GenFormats, BoxAndLineObjects) {
    lines({{{1, repoNumber("126")}, {5, repoText("2,5,10,40")}},
           {{1, repoNumber("127")}, {5, repoText("2 20 10 20 3 \"Split\"")}}});
    int32_t title = 0;
    const std::string h = format("A", 'A', false, {}, [&] { title = strTabAddSz("Split"); });
    std::string expected = bytes({126, 2, 5, 10, 40, 0, 0, 0, 0, 0, 0}) + be32(0) + bytes({0xFF, 0xFF});
    expected += bytes({128, 2, 20, 10, 20, 0, 0, 3, 0, 0, 0}) + be32(title) + bytes({0xFF, 0xFF});
    ASSERT_GE(h.size(), expected.size() + 2) << trace_;
    EXPECT_EQ(h.substr(0, expected.size()), expected);
    // The line section: the box's verticals and the line (style 3), then the two sides.
    const std::string drawing = h.substr(expected.size());
    EXPECT_EQ(drawing.substr(0, 2), bytes({127, 5}));
    EXPECT_NE(drawing.find(bytes({0, 0, 3, 0, 20, 2, 9, 0})), std::string::npos);
    EXPECT_EQ(drawing.back(), char(255));
}

TEST_F(GenFormats, FormatErrors) {
    struct Case {
        const char* what;
        std::map<int, RepoValue> line;
        bool report;
        int error;
    };
    const Case cases[] = {
        {"static object in a report", {{1, repoNumber("126")}, {5, repoText("1,1,2,2")}}, true, 719},
        {"bad coordinates", {{1, repoNumber("126")}, {5, repoText("1;1;2;2")}}, false, 538},
        {"unknown item type", {{1, repoNumber("1")}, {3, repoNumber("2")}, {5, repoText("X")}, {74, repoText("WHEEL")}},
         false, 719},
        {"ActiveX piece without control", {{1, repoNumber("1")}, {3, repoNumber("2")}, {74, repoText("ACTIVEX")}},
         false, 783},
        {"column 0 before a piece", {{1, repoNumber("1")}, {8, repoNumber("5")}, {10, repoText("X")}}, false, 537},
        {"variable icon without name",
         {{1, repoNumber("1")}, {3, repoNumber("2")}, {5, repoText("X")}, {74, repoText("ICON")}, {155, repoText("y")}},
         false, 249},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines({c.line}, c.report ? 'P' : 'A');
        EXPECT_EQ(format(c.report ? "PF" : "A", c.report ? 'P' : 'A', c.report), "<failed>");
        EXPECT_TRUE(traced("ERRSysError: " + std::to_string(c.error))) << trace_;
    }
    // An expander whose header code is a cycle identifier.
    lines({{{1, repoNumber("1")}, {3, repoNumber("2")}, {5, repoText("X")}, {74, repoText("EXPANDER")}}});
    EXPECT_EQ(format("A", 'A', false, [] { genCycleIdentifiers().insert("A"); }, [] { genCycleIdentifiers().clear(); }),
              "<failed>");
    EXPECT_TRUE(traced("ERRSysError: 781")) << trace_;
    // A header code without lines.
    lines({});
    EXPECT_EQ(format("A", 'A'), "<failed>");
    EXPECT_TRUE(traced("ERRSysError: 68")) << trace_;
}

TEST_F(GenFormats, ReportFormats) {
    lines({{{1, repoNumber("2")}, {3, repoNumber("4")}, {5, repoText("Name")},
            {8, repoNumber("12")}, {9, repoText("Y")}, {10, repoText("$CUST")}, {11, repoNumber("6")}}},
          'P');
    int32_t name = 0;
    int fmtsiz = 0;
    std::string f;
    const std::string p = format("PF", 'P', true, {}, [&] {
        name = strTabAddSz("Name");
        fmtsiz = genState().fmtsiz;
        f = chain('H', 'F');
    });
    const std::string expected = bytes({2, 4, 4}) + be32(name) + bytes({12, 0, 0}) + be32(107) + bytes({6, 0, 255});
    EXPECT_EQ(p, expected) << trace_;
    EXPECT_EQ(f, bytes({255})) << "a header code F without lines";
    // The loader's bytes: line, two pieces (kind, text 1 + 4; kind, 0, flag, 4, length), 0, 255
    // (17); then F's 255 at the next multiple of 8.
    EXPECT_EQ(fmtsiz, 24 + 1);
}

std::vector<int> tLexKinds;  // filled on the session thread, read after it ended
void noteLexKind(int kind) { tLexKinds.push_back(kind); }

TEST_F(GenFormats, IconisedMenu) {
    std::map<int, RepoValue> menu{{1, repoNumber("9")}};
    for (int s = 1; s <= 9; ++s) {
        menu[1 + s] = repoText("FN" + std::to_string(s));
        if (s != 2) menu[42 + s] = repoText("Label " + std::to_string(s));
        menu[82 + s] = repoText("icon" + std::to_string(s));
    }
    writeRepoFile(zanpath, repoFileTable[RF_MENUDEF], {RepoRecord{"CUSTMAINT", menu}});
    // The second label comes from FN2's definition.
    definition({{1, repoText("U")}, {10, repoNumber("0")}, {157, repoText("Own label")}},
               {RepoRecord{"FN2", {{157, repoText("From FN2")}}}});
    std::string ownLabel;
    int32_t fromFn2 = 0;
    bool icons = false;
    tLexKinds.clear();
    const std::string h = format("A", 'A', false, [] {
        genState().menuType = 'I';
        lgcCompiler().seams.lexSourceInfo = noteLexKind;
    }, [&] {
        ownLabel = genRecText(1, 157);
        fromFn2 = strTabAddSz("From FN2");
        icons = genState().iconsExist;
    });
    ASSERT_EQ(h.size(), 9 * 38 + 1u) << trace_;
    EXPECT_EQ(h.substr(8 * 38, 7), bytes({6, 0, 0, 2, 0, 0, 37}));
    EXPECT_EQ(h.substr(38 + 7 + 4 + 13 + 4, 4), be32(fromFn2));
    EXPECT_EQ(h.back(), char(255));
    EXPECT_EQ(ownLabel, "Own label") << "FUNCTDEF's own record stays current";
    EXPECT_TRUE(icons);
    // The labels' lexicon sources: MENUDEF's (16), FN2's definition (1002).
    EXPECT_EQ(tLexKinds, (std::vector<int>{16, 1002, 16, 16, 16, 16, 16, 16, 16}));
}

// The format area is a 16-bit size: formats of 99 lines of ten pieces (284 bytes a line) fit
// twice, a third passes 65,535 and fails the generation (901).
TEST_F(GenFormats, FormatAreaStopsAt65535) {
    std::vector<RepoRecord> records;
    for (char code : std::string("ABC"))
        for (int seq = 1; seq <= 99; ++seq) {
            std::map<int, RepoValue> line{{1, repoNumber("1")}};
            for (int k = 0; k < 10; ++k) {
                line[5 * k + 3] = repoNumber(std::to_string(2 + 5 * k));
                line[5 * k + 5] = repoText("T" + std::to_string(k));
            }
            char number[4];
            snprintf(number, sizeof number, "%02d", seq);
            records.push_back(RepoRecord{kFunction + code + number, line});
        }
    writeRepoFile(zanpath, repoFileTable[RF_HDR], records);
    int fmtsiz = -1;
    EXPECT_NE(format("AB", 'B', false, {}, [&] { fmtsiz = genState().fmtsiz; }), "<failed>") << trace_;
    EXPECT_EQ(fmtsiz, 2 * (99 * 284 + 1));
    EXPECT_EQ(format("ABC", 'C'), "<failed>");
    EXPECT_TRUE(traced("ERRSysError: 901 format area")) << trace_;
}

// The object properties of a piece's tag: a plain piece shows its LABEL property instead of its
// text, a single blank when the tag is a text box too; a text box's empty text is a blank and its
// properties are those of a text box (250); other kinds keep their own text.
thread_local int tPieceObjectType = 0;
bool findAny(const char*, int* id) {
    *id = 1;
    return true;
}
int noteObjectType(int, int objectType) {
    tPieceObjectType = objectType;
    return 0;
}
int softNone(int) { return 0; }

TEST_F(GenFormats, LabelAndTextboxProperties) {
    struct Case {
        const char* what;
        const char* type;     // ITEM_TYPE
        const char* text;     // field 5
        const char* label;    // nullptr: no LABEL record
        bool textbox;
        std::string shown;    // the content's text ("" none: length 1, a one-byte 0)
        int objectType;
    };
    const Case cases[] = {
        {"the label replaces the text", "", "Own", "Hello", false, "Hello", 63},
        {"a label on a text box is a blank", "", "Own", "Hello", true, " ", 250},
        {"an empty text box is a blank", "", "", nullptr, true, " ", 250},
        {"an empty label keeps the text", "", "Own", "", false, "Own", 63},
        {"no properties", "", "Own", nullptr, false, "Own", 63},
        {"an empty plain piece", "", "", nullptr, false, std::string(1, '\0'), 63},
        {"a button keeps its own text", "BUTTON", "Go", "Hello", false, "Go", 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines({{{1, repoNumber("1")}, {3, repoNumber("2")}, {5, repoText(c.text)}, {74, repoText(c.type)},
                {195, repoText("T1")}}});
        std::vector<RepoRecord> props;
        const std::string key = kFunction + padded("T1", 32);
        if (c.label) props.push_back(RepoRecord{key + padded("LABEL", 32), {{1, repoText("T")}, {2, repoText(c.label)}}});
        if (c.textbox) props.push_back(RepoRecord{key + padded("TEXTBOX", 32), {{1, repoText("T")}, {2, repoText("Y")}}});
        writeRepoFile(zanpath, repoFileTable[RF_OBJPROP], props);
        int32_t handle = 0;
        int objectType = -1;
        const std::string h = format(
            "A", 'A', false,
            [] {
                tPieceObjectType = -1;
                PrpCatalogue catalogue;
                catalogue.find = findAny;
                catalogue.conversion = noteObjectType;
                catalogue.objectClass = softNone;
                prpSetCatalogue(catalogue);
            },
            [&] {
                handle = genStringTableAdd(c.shown);
                objectType = tPieceObjectType;
                prpSetCatalogue({});
            });
        const size_t at = 3 + 21 + (std::string(c.type).empty() ? 0 : 8);
        ASSERT_GT(h.size(), at + 5) << trace_;
        EXPECT_EQ(h.substr(at, 5), bytes({int(c.shown.size())}) + be32(handle));
        EXPECT_EQ(objectType, c.label || c.textbox ? c.objectType : -1) << "asked only for a tag with properties";
    }
}

// After the formats the expanders are checked against the cycles (780) and against each other
// (779, the two names as insert); either ends the generation.
TEST_F(GenFormats, ExpanderChecks) {
    lines({{{1, repoNumber("1")}, {3, repoNumber("2")}, {5, repoText("X")}}});
    struct Case {
        int cycles, overlap;
        const char* error;
    };
    const Case cases[] = {{780, 0, "ERRSysError: 780"}, {0, 779, "ERRSysError: 779 EXP1, EXP2"}, {0, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "none");
        const std::string h = format(
            "A", 'A', false, [&] { genExpanderChecks() = GenExpanderChecks{c.cycles, c.overlap, "EXP1, EXP2"}; },
            [] { genExpanderChecks() = GenExpanderChecks{}; });
        if (c.error) {
            EXPECT_EQ(h, "<failed>");
            EXPECT_TRUE(traced(c.error)) << trace_;
        } else {
            EXPECT_NE(h, "<failed>") << trace_;
        }
    }
}

// Action objects: a text property's value (ids 500 to 599) is tagged for translation unless
// field 2 begins with "N" or the value is empty; the model's other ids (the 700s) never are.
TEST_F(GenInside, ActionObjectValuesTaggedForTranslation) {
    struct Case {
        const char* property;
        const char* value;
        const char* flag;
        int id;
        bool tagged;
    };
    const Case cases[] = {
        {"CAPTION", "Save", "", 506, true},       {"GLOBALLOGIC", "GL", "", 515, true},
        {"CAPTION", "Save", "N", 506, false},     {"CAPTION", "", "", 506, false},
        {"CAPTIONONTOOLBAR", "Yes", "", 708, false}, {"VALUE", "Save", "", 711, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value + " " + c.flag);
        writeRepoFile(zanpath, repoFileTable[RF_FNACOBJ],
                      {RepoRecord{kFunction + padded("SAVE", 32) + padded("ACT1", 32) + padded(c.property, 32),
                                  {{1, repoText(c.value)}, {2, repoText(c.flag)}}}});
        std::string d;
        inGeneration([&] {
            mtAPI_IndirectSetup();
            lgcCompiler().seams.translationMode = 'Y';
            ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
            EXPECT_EQ(genActionTables(), 0);
            GfsClose();
            d = chain('D');
        });
        const std::string value = c.value;
        const int n = int(value.size());
        const std::string shown =
            c.tagged ? bytes({0xFF, n + 2}) + value + be32(n) + bytes({0, 0, 0, 0, 0, 0, 'Y', 0}) : value;
        const std::string object =
            bytes({4}) + "SAVE" + bytes({4}) + "ACT1" + bytes({c.id >> 8, c.id & 0xFF, int(shown.size())}) + shown;
        EXPECT_EQ(d, bytes({0xFF, 0xFF, 0, int(object.size())}) + object + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
            << trace_;
    }
}

// ---- whole generations: the action tables ------------------------------------------------------------

RepoRecord logicLine(const std::string& owner, const std::string& id, int line, const std::string& text) {
    return kalvo::test::logicRecord(owner, id, line, "", text);
}

class GenActions : public GenInside {
protected:
    struct Seen {
        std::string d, p, a;
        int version = -1;
        int fmtsiz = -1;
        std::string reportArea;  // the loaded report format area
        std::vector<PrpStored> stored;  // the property values the loader stored
        std::vector<FldSpec> loaded;    // the loaded field specifications
    };
    // Loads the function (an update function, or of `type`) through inpfun with the model's
    // action control ACT1 (global logic GLOGIC); `fails` when the generation must fail.
    std::map<int, RepoValue> lsExtra_;  // more LSDEF values of LS 01
    std::function<void()> before_;      // runs in the session before the load
    // `more` adds fields or values to field 1 ($F); LS 01 takes fields 1 to the last of them.
    Seen run(bool fails, const char* type = "U", const std::map<int, std::map<int, RepoValue>>& more = {}) {
        definition({{1, repoText(type)}, {10, repoNumber("0")}, {29, repoNumber("1")}});
        std::map<int, std::map<int, RepoValue>> records{{1, {{1, repoText("$F")}}}};
        for (const auto& [d, values] : more)
            for (const auto& [number, value] : values) records[d][number] = value;
        // Every function has an LS: LS 01 with its fields (a report's field 1 shows $F); a
        // screen LS adds records.
        std::map<int, RepoValue> ls{{9, repoNumber("1")}, {10, repoNumber(std::to_string(records.rbegin()->first))}};
        if (std::string("UDR").find(type[0]) == std::string::npos) ls[2] = repoText("A");
        for (const auto& [number, value] : lsExtra_) ls[number] = value;
        writeRepoFile(zanpath, repoFileTable[RF_LSDEF], {RepoRecord{kFunction + "01", ls}});
        fields(records);
        Seen seen;
        writeRepoFile(zanpath, repoFileTable[RF_LOGIC],
                      {logicLine("CUSTMAINT", "001", 1, "#A = 1"), logicLine("GLOGIC", "", 1, "#B = 2")});
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            int err = 0;
            mtAPI_IndirectSetup();
            mtAPI_Initialisation(nullptr, nullptr, &err);
            mtAPI_CreateActionControl("ACT1", &err);
            mtAPI_SetACGlobalLogicName("ACT1", "GLOGIC", &err);
            if (before_) before_();
            ASSERT_EQ(openLoadLevels(), 0);
            if (loadAsLink("CUSTMAINT") == 0 && fnspec().nonScreen && !fnspec().noFields) {
                seen.fmtsiz = fnspec().fmtsiz;
                seen.reportArea.assign(reinterpret_cast<const char*>(fnspec().fmtarea), size_t(seen.fmtsiz));
            }
            seen.stored = prpLoaderRecord().stored;
            for (int n = 1; n <= fnspec().nflds; ++n)
                if (const FldSpec* f = fieldSpec(n)) seen.loaded.push_back(*f);
            mtAPI_Shutdown(&err);
        });
        EXPECT_EQ(end.exitStatus.has_value(), fails) << end.trace;
        trace_ = end.trace;
        runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            fnLevel('I');
            ZMStrAssignSz(threadContext().pGS->fnl.cfunp, "CUSTMAINT");
            ASSERT_EQ(GfsInit(), 0);
            setErrorFlag(false);
            seen.d = chain('D');
            seen.p = chain('H', 'P');
            seen.a = chain('A');
            ASSERT_TRUE(alcfiFUNCTDEF(1));
            ASSERT_TRUE(genRecRead(1, kFunction));
            seen.version = genRecNumber(1, 10);
        });
        return seen;
    }
};

// The update function's LS 01 (fields 1 to 1) in 'D' before the action lists: six flag bytes,
// the three logic numbers, fields 1 to 1, no header code, command key 99, fields 11 to 15 (13
// as 1); its end word; no files (255, first, last, no report controls); a trailer without
// variable; no CBSPEC (255). An update function has no fields.
const std::string kUpdateLs = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 99, 0, 0, 1, 0, 0}) +
                              bytes({0xFF, 0xFF}) + bytes({0xFF, 0, 0, 0}) + be32(0) + bytes({0xFF});

TEST_F(GenActions, NoneGiveFourEndWords) {
    const Seen seen = run(false);
    ASSERT_GE(seen.d.size(), kUpdateLs.size() + 8);
    EXPECT_EQ(seen.d.substr(0, kUpdateLs.size()), kUpdateLs);
    EXPECT_EQ(seen.d.substr(kUpdateLs.size(), 8), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(seen.version, 8);
}

TEST_F(GenActions, ItemsOfTheFourLists) {
    const std::string key = kFunction + padded("SAVE", 32);
    writeRepoFile(zanpath, repoFileTable[RF_FNACTS],
                  {RepoRecord{key + padded("ACT1", 32), {{3, repoText("Save")}, {4, repoNumber("3")},
                                                         {5, repoText("Saves it")}, {6, repoText("001")}}},
                   RepoRecord{key + padded("ACT2", 32), {{7, repoText("GLOGIC")}}},
                   RepoRecord{key + padded("ACT3", 32), {}},
                   RepoRecord{padded("OTHER", 32) + padded("X", 64), {{3, repoText("not ours")}}}});
    writeRepoFile(zanpath, repoFileTable[RF_FNACOBJ],
                  {RepoRecord{key + padded("ACT1", 32) + padded("CAPTION", 32), {{1, repoText("Save")}}}});
    writeRepoFile(zanpath, repoFileTable[RF_FNCBITM],
                  {RepoRecord{key + padded("BAR1", 32) + "0001", {{1, repoText("ACT1")}}}});
    writeRepoFile(zanpath, repoFileTable[RF_FNCB], {RepoRecord{key + "TB" + "0002", {{1, repoText("On")}}}});
    const Seen seen = run(false);
    // ACT1 takes GLOGIC (logic number 2) from the model; ACT2 names it.
    std::string act1 = bytes({4}) + "SAVE" + bytes({4}) + "ACT1" + bytes({0, 0, 4}) + "Save" + bytes({0, 3, 8}) +
                       "Saves it" + bytes({0, 1, 0, 2, 0});
    std::string act2 = bytes({4}) + "SAVE" + bytes({4}) + "ACT2" + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0});
    // ACT3: the model does not know it and it names no global logic: link 0.
    std::string act3 = bytes({4}) + "SAVE" + bytes({4}) + "ACT3" + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::string expected = kUpdateLs + bytes({0, int(act1.size())}) + act1 + bytes({0, int(act2.size())}) + act2 +
                           bytes({0, int(act3.size())}) + act3 + bytes({0xFF, 0xFF});
    const std::string object = bytes({4}) + "SAVE" + bytes({4}) + "ACT1" + bytes({506 >> 8, 506 & 0xFF, 4}) + "Save";
    expected += bytes({0, int(object.size())}) + object + bytes({0xFF, 0xFF});
    const std::string item = bytes({4}) + "SAVE" + bytes({4}) + "BAR1" + bytes({4}) + "0001" + bytes({4}) + "ACT1";
    expected += bytes({0, int(item.size())}) + item + bytes({0xFF, 0xFF});
    const std::string setting = bytes({4}) + "SAVE" + bytes({2}) + "TB" + bytes({4}) + "0002" + bytes({2}) + "On";
    expected += bytes({0, int(setting.size())}) + setting + bytes({0xFF, 0xFF});
    ASSERT_GE(seen.d.size(), expected.size()) << trace_;
    EXPECT_EQ(seen.d.substr(0, expected.size()), expected);
    EXPECT_EQ(seen.version, 8);
}

TEST_F(GenActions, AnUnknownGlobalLogicStopsTheGeneration) {
    writeRepoFile(zanpath, repoFileTable[RF_FNACTS],
                  {RepoRecord{kFunction + padded("SAVE", 32) + padded("ACT9", 32), {{7, repoText("NOSUCH")}}}});
    const Seen seen = run(true);
    EXPECT_TRUE(traced("ERRSysError: 177 NOSUCH")) << trace_;
    EXPECT_EQ(seen.version, 0) << "FUNCTDEF unchanged";
    EXPECT_EQ(seen.d, "<none>") << "nothing of the function in GENFILE";
}

TEST_F(GenActions, ReportFormatsLoadBack) {
    writeRepoFile(zanpath, repoFileTable[RF_HDR],
                  {RepoRecord{kFunction + "P01", {{1, repoNumber("1")}, {3, repoNumber("12")}, {4, repoText("Y")},
                                                  {5, repoText("$CUST")}, {6, repoNumber("6")}}}});
    const Seen seen = run(false, "R");
    EXPECT_EQ(seen.version, 8) << trace_;
    // $CUST is the second own element: field 1's $F comes first.
    EXPECT_EQ(seen.p, bytes({1, 12, 0, 0, 0, 0, 0, 108, 6, 0, 255}));
    // The formats as the loader keeps them: P's line, the variable's item, 0 and 255 (11 bytes);
    // F's 255 at the next multiple of 8: the format size the generator wrote (17) holds both, and
    // the loader keeps what it used, rounded up to 8.
    ASSERT_EQ(seen.fmtsiz, 24) << trace_;
    EXPECT_EQ(seen.reportArea.substr(0, 3), bytes({1, 12, 0}));
    EXPECT_EQ(seen.reportArea.substr(8, 3), bytes({6, 0, 255}));
    EXPECT_EQ(uint8_t(seen.reportArea[16]), 255);
}

// Screen fields as the loader reads them back, field by field: position (one less on a
// screen), display length, format, justification, kind, attributes, alignment, texts, tags,
// closing bytes and the radio-group entry.
TEST_F(GenActions, ScreenFieldsLoadBack) {
    writeRepoFile(zanpath, repoFileTable[RF_RBHDR2], {RepoRecord{kFunction + padded("SEL", 32), {{7, repoNumber("2")}}}});
    writeRepoFile(zanpath, repoFileTable[RF_RBSPEC2],
                  {RepoRecord{kFunction + padded("SEL", 32) + "01", {{1, repoText("One")}, {2, repoNumber("1")}}},
                   RepoRecord{kFunction + padded("SEL", 32) + "02", {{1, repoText("Two")}, {2, repoNumber("2")}}}});
    const Seen seen = run(false, "F",
                          {{1, {{11, repoNumber("3")}, {12, repoNumber("5")}, {13, repoNumber("20")},
                                {3, repoText("RFZ")}, {38, repoText("C")}, {17, repoNumber("2")}, {18, repoNumber("3")}}},
                           {2, {{1, repoText("#AMT")}, {2, repoText("5.2")}, {11, repoNumber("4")}, {12, repoNumber("1")},
                                {13, repoNumber("8")}, {36, repoText("BUTTON")}, {44, repoText("Go")},
                                {45, repoText("Press")}, {77, repoText("BTN")}, {58, repoText("BTN")},
                                {40, repoNumber("7")}, {55, repoNumber("2")}}},
                           {3, {{1, repoText("$SEL")}, {13, repoNumber("1")}, {36, repoText("RG:t12")},
                                {77, repoText("SEL")}}}});
    ASSERT_EQ(seen.version, 8) << trace_;
    ASSERT_EQ(seen.loaded.size(), 3u) << trace_;
    struct Expect {
        int line, column, length, option, justification;
        char kind;
        int attributes, alignment, tag, assoc, byte2, height, closing0, closing1, radioGroup;
        uint8_t f1, f3;
    };
    const Expect expected[] = {
        {2, 4, 20, 0, 4, ' ', 0, 'C', 0, 0, 0, 0, 2, 3, 0, 0x00, 0x00},
        // BTN is tag 10 (the first after the built-ins) and the associated field of itself.
        {3, 0, 8, (5 << 8) | 2, 0, 'b', 0, 0, 10, 10, 7, 2, 0, 0, 0, 0x07, 0x0B},
        // The radio group's entry is the field's own (one per field).
        {0, 0, 1, 0, 0, 'r', 12, 0, 11, 0, 0, 0, 0, 0, 3, 0x00, 0x00},
    };
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const FldSpec& f = seen.loaded[size_t(n - 1)];
        const Expect& e = expected[n - 1];
        EXPECT_EQ(f.line, e.line);
        EXPECT_EQ(f.column, e.column);
        EXPECT_EQ(f.value1, e.length);
        EXPECT_EQ(f.option, e.option);
        EXPECT_EQ(f.fieldByte, e.justification);
        EXPECT_EQ(f.objType, uint8_t(e.kind));
        EXPECT_EQ(f.guiAttrs, e.attributes);
        EXPECT_EQ(f.alignCode, e.alignment);
        EXPECT_EQ(f.fldtag, e.tag);
        EXPECT_EQ(f.assocFld, e.assoc);
        EXPECT_EQ(f.byte2, e.byte2);
        EXPECT_EQ(f.height, e.height);
        EXPECT_EQ(f.closing[0], e.closing0);
        EXPECT_EQ(f.closing[1], e.closing1);
        EXPECT_EQ(f.radioGroup, e.radioGroup);
        EXPECT_EQ(f.flags[1], e.f1);
        EXPECT_EQ(f.flags[3], e.f3);
        EXPECT_EQ(f.ownerLs, 1);
    }
}

// A report's field carries its XML tag name behind its item: the pair 109 'B' (the name's
// handle) and 110 '1' (the source: field 80, field 77, the field's name), and the loader stores
// both for field 1 as the property catalogue knows them.
TEST_F(GenActions, AReportFieldsXmlNameLoadsBack) {
    struct Case {
        const char* what;
        std::map<int, RepoValue> field;
        int source;
        std::string tagItem;  // the field's tag item between the pair and the end word
    };
    const Case cases[] = {
        {"field 80", {{80, repoText("CustName")}}, 0, ""},
        {"the field's tag", {{77, repoText("CUSTTAG")}}, 1, bytes({0, 203, '3', 0, 0, 0, 10})},
        {"the field's name", {}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Seen seen = run(false, "R", {{1, c.field}});
        ASSERT_EQ(seen.version, 8) << trace_;
        int32_t handle = 0, source = -1;
        for (const PrpStored& p : seen.stored) {
            if (p.ref.kind != 4 || p.ref.index != 1) continue;
            if (p.id == 109) handle = p.value;
            if (p.id == 110) source = p.value;
        }
        EXPECT_NE(handle, 0);
        EXPECT_EQ(source, c.source);
        // Field 1's item: flags, $F (107), line, column, length and logic 0, fields 17 and 18.
        const std::string item = bytes({0, 0, 0, 0, 0, 0}) + be32(107) + bytes({0, 0, 0, 0, 0, 0, 0, 0});
        const std::string expected = item + bytes({0, 109, 'B'}) + be32(handle) + bytes({0, 110, '1'}) +
                                     be32(c.source) + c.tagItem + bytes({0xFF, 0xFF});
        EXPECT_NE(seen.d.find(expected), std::string::npos) << trace_;
    }
}

// After any error of the field, format and action steps FUNCTDEF is unchanged on disk and
// GENFILE holds nothing of the function.
TEST_F(GenActions, AnyErrorLeavesTheDefinitionAndNoChain) {
    struct Case {
        const char* what;
        const char* type;
        std::map<int, std::map<int, RepoValue>> fields;
        std::vector<RepoRecord> hdr;
        std::function<void()> before;
        const char* error;
    };
    const RepoRecord expander{kFunction + "A01", {{1, repoNumber("1")}, {3, repoNumber("2")}, {5, repoText("X")},
                                                 {74, repoText("EXPANDER")}}};
    const Case cases[] = {
        {"a report's static object", "R", {}, {{kFunction + "P01", {{1, repoNumber("126")}, {5, repoText("1,1,2,2")}}}},
         {}, "ERRSysError: 719"},
        {"an unknown field kind", "F", {{1, {{36, repoText("WHEEL")}}}}, {}, {}, "ERRSysError: 718"},
        {"a numeric field without format", "F", {{1, {{1, repoText("#N")}}}}, {}, {}, "ERRSysError: 67"},
        {"a radio group without options", "F", {{1, {{36, repoText("RG")}, {77, repoText("SEL")}}}}, {}, {},
         "ERRSysError: 727"},
        {"a missing field", "F", {{2, {{1, repoText("$G")}}}}, {}, [] {}, nullptr},
        {"an expander on a cycle identifier", "F", {}, {expander},
         [] { genCycleIdentifiers().insert("A"); }, "ERRSysError: 781"},
        {"overlapping expanders", "F", {}, {expander},
         [] { genExpanderChecks() = GenExpanderChecks{0, 779, "EXP1, EXP2"}; }, "ERRSysError: 779 EXP1, EXP2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRepoFile(zanpath, repoFileTable[RF_HDR], c.hdr);
        lsExtra_.clear();
        if (!c.hdr.empty() && std::string(c.type) != "R") lsExtra_[1] = repoText("A");
        before_ = c.before;
        std::map<int, std::map<int, RepoValue>> fields = c.fields;
        const bool missing = fields.count(2) && !c.error;
        if (missing) {
            // LS 01 takes fields 1 to 3; field 3 has no FLDSPEC record.
            lsExtra_[10] = repoNumber("3");
        }
        const Seen seen = run(true, c.type, fields);
        before_ = nullptr;
        lsExtra_.clear();
        EXPECT_TRUE(traced(c.error ? c.error : "ERRSysError: 95")) << trace_;
        EXPECT_EQ(seen.version, 0);
        EXPECT_EQ(seen.d, "<none>");
        EXPECT_EQ(seen.p, "<none>");
        EXPECT_EQ(seen.a, "<none>");
    }
}

}  // namespace
}  // namespace kalvo::test
