// The model text: export, cache, import (with its incomplete-text path) and the viewable file.
#include <sys/stat.h>

#include <random>

#include "cmdlayout/test_session.h"

namespace cmdlayout::test {
namespace {

using ModelText = ModelTest;

// The first export is compared before any item is built, so the second one also shows that new
// items replace the text of the empty model.
TEST_F(ModelText, ExportsTheTwoExampleItemsAndTheEmptyModel) {
    EXPECT_EQ(exportText(), kEmptyModelText);
    buildSaveAndMain();
    EXPECT_EQ(exportText(), kSaveMainText);
}

// Each name is missing for a different reason: HIDDEN is listed but not visible, GHOST is listed
// but does not exist, LOOSE is visible but unlisted, and EMPTY has no children. Searching for the
// bare name also rules out a child token in MAIN.
TEST_F(ModelText, ExportLeavesOutWhatNoReachableBarShows) {
    buildSaveAndMain();
    mtAPI_CreateActionControl("HIDDEN", nullptr);  // invisible
    mtAPI_AddCBChild("MAIN", "HIDDEN", nullptr);
    mtAPI_AddCBChild("MAIN", "GHOST", nullptr);  // no such action control
    mtAPI_CreateActionControl("LOOSE", nullptr);  // visible, listed by no bar
    mtAPI_SetACVisible("LOOSE", 1, nullptr);
    mtAPI_CreateControlBar("EMPTY", nullptr);
    mtAPI_SetCBType("EMPTY", "TB", nullptr);
    mtAPI_CreateActionControl("SEP", nullptr);
    mtAPI_SetACVisible("SEP", 1, nullptr);
    mtAPI_SetACStyle("SEP", "Separator", nullptr);
    // SEPS is reachable but has nothing except a separator to show. The bar is dropped, yet SEP is
    // still written because children are collected from reachable bars before any bar is dropped.
    mtAPI_CreateControlBar("SEPS", nullptr);
    mtAPI_SetCBType("SEPS", "TB", nullptr);
    mtAPI_AddCBChild("SEPS", "SEP", nullptr);
    std::string text = exportText();
    EXPECT_EQ(text.find("HIDDEN"), std::string::npos);
    EXPECT_EQ(text.find("GHOST"), std::string::npos);
    EXPECT_EQ(text.find("LOOSE"), std::string::npos);
    EXPECT_EQ(text.find("EMPTY"), std::string::npos);
    EXPECT_EQ(text.find("7~SEPS~"), std::string::npos);  // a bar of separators only
    EXPECT_NE(text.find("5~7~SEP~"), std::string::npos);  // the separator itself is listed
}

// The bars are created as B2, B1, B0 and sort by name as B0, B1, B2. The expected B1, B2, B0
// matches neither, so it can come only from Order first and name second.
TEST_F(ModelText, BarsAreWrittenByOrderThenName) {
    visibleOnToolbar("A", "B2");
    visibleOnToolbar("B", "B1");
    visibleOnToolbar("C", "B0");
    mtAPI_SetCBOrder("B2", 1, nullptr);
    mtAPI_SetCBOrder("B1", 1, nullptr);
    mtAPI_SetCBOrder("B0", 2, nullptr);
    std::string text = exportText();
    size_t b1 = text.find("3~7~B1~"), b2 = text.find("3~7~B2~"), b0 = text.find("3~7~B0~");
    // A bar that is not found has position npos, the largest size_t. Once b0 is known to be found,
    // the two comparisons below also prove that b2 and b1 were found.
    ASSERT_NE(b0, std::string::npos);
    EXPECT_LT(b1, b2);
    EXPECT_LT(b2, b0);
}

TEST_F(ModelText, MenusReachableThroughActionControlsAreWritten) {
    // OPENFILE sits on the toolbar MAIN and names FILEMENU as its toolbar action, and that link is
    // what makes the menu reachable.
    visibleOnToolbar("OPENFILE", "MAIN");
    mtAPI_SetACToolbarAction("OPENFILE", "FILEMENU", nullptr);
    mtAPI_CreateActionControl("QUIT", nullptr);
    mtAPI_SetACVisible("QUIT", 1, nullptr);
    mtAPI_CreateControlBar("FILEMENU", nullptr);  // Type DM, reached from MAIN
    mtAPI_AddCBChild("FILEMENU", "QUIT", nullptr);
    // ORPHAN lists the same visible QUIT as FILEMENU, so the missing link is the one thing that
    // can keep it out.
    mtAPI_CreateControlBar("ORPHAN", nullptr);  // Type DM, nothing leads to it
    mtAPI_AddCBChild("ORPHAN", "QUIT", nullptr);
    std::string text = exportText();
    EXPECT_NE(text.find("3~7~FILEMENU~"), std::string::npos);
    EXPECT_EQ(text.find("3~7~ORPHAN~"), std::string::npos);
    // Two menus that open each other only are both reachable.
    mtAPI_CreateActionControl("TOX", nullptr);
    mtAPI_SetACVisible("TOX", 1, nullptr);
    mtAPI_SetACToolbarAction("TOX", "X", nullptr);
    mtAPI_CreateActionControl("TOY", nullptr);
    mtAPI_SetACVisible("TOY", 1, nullptr);
    mtAPI_SetACToolbarAction("TOY", "Y", nullptr);
    // X holds TOY, which opens Y, and Y holds TOX, which opens X. No toolbar leads to either, and
    // the search has to come to an end on this loop.
    mtAPI_CreateControlBar("X", nullptr);
    mtAPI_AddCBChild("X", "TOY", nullptr);
    mtAPI_CreateControlBar("Y", nullptr);
    mtAPI_AddCBChild("Y", "TOX", nullptr);
    text = exportText();
    EXPECT_NE(text.find("3~7~X~"), std::string::npos);
    EXPECT_NE(text.find("3~7~Y~"), std::string::npos);
}

// With 0 the call returns null while the text equals the one last sent; with 1 it returns the text
// regardless.
TEST_F(ModelText, CacheAndLastSentText) {
    buildSaveAndMain();
    const char* first = mtAPI_BeginExport(0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mtAPI_BeginExport(0, nullptr), nullptr);
    EXPECT_STREQ(mtAPI_BeginExport(1, nullptr), kSaveMainText);
    // A key whose values differ rebuilds the text without any item changing.
    mtAPI_RegisterKey(1, "F", 1, "K", 1, nullptr);
    mtAPI_SetACCaptionWrapper("SAVE", "Keyed", nullptr);
    EXPECT_NE(std::string(mtAPI_BeginExport(0, nullptr)).find("b~Keyed~"), std::string::npos);
    // Without the key the original text is in effect again. It is sent although it went out
    // before, because the comparison is with the last text sent, here the one with "Keyed".
    mtAPI_KeyChangeEx(MT_NO_KEY_ID, nullptr);
    EXPECT_STREQ(mtAPI_BeginExport(0, nullptr), kSaveMainText);
    mtAPI_Clear(nullptr);
    EXPECT_STREQ(mtAPI_BeginExport(0, nullptr), kEmptyModelText);
}

TEST_F(ModelText, TildesInTextsAreCutSoTheTextStillParses) {
    buildSaveAndMain();
    mtAPI_SetACCaptionWrapper("SAVE", "Save~as", nullptr);
    mtAPI_SetACTooltipWrapper("SAVE", "~", nullptr);
    std::string text = exportText();
    // Caption (b) keeps the part before its '~' and Tooltip (d) becomes empty, so Hotkey (10)
    // still stands where the reader expects an id.
    EXPECT_NE(text.find("~b~Save~d~~10~"), std::string::npos);
    std::string before = text;
    int err = -1;
    mtAPI_Import(before.c_str(), &err);
    EXPECT_EQ(err, 0);
    // What was cut is gone for good, but the shortened text is stable: importing and exporting it
    // again changes nothing.
    EXPECT_EQ(exportText(), before);
}

TEST_F(ModelText, ExportClearImportExportGivesTheSameText) {
    buildSaveAndMain();
    std::string text = exportText();
    // Emptying the model first means that the second export can draw on nothing but the imported
    // text.
    mtAPI_Clear(nullptr);
    mtAPI_Import(text.c_str(), nullptr);
    EXPECT_EQ(exportText(), text);
}

// One import on top of the SAVE/MAIN model. The field expected is read only when modelKept is
// false, so the other rows leave it null.
struct ImportCase {
    const char* name;
    const char* text;
    int code;
    bool modelKept;         // the SAVE/MAIN model stays as it was
    const char* expected;   // export afterwards, when the model changed
};

class ImportCases : public ModelTest, public ::testing::WithParamInterface<ImportCase> {};

// Starting from a filled model lets a kept model be told from an emptied one. The preset -1 shows
// that err is written on success too.
TEST_P(ImportCases, ImportsAsTheTableSays) {
    const ImportCase& c = GetParam();
    buildSaveAndMain();
    std::string before = exportText();
    int err = -1;
    mtAPI_Import(c.text, &err);
    EXPECT_EQ(err, c.code);
    if (c.modelKept)
        EXPECT_EQ(exportText(), before);
    else
        EXPECT_EQ(exportText(), c.expected);
}

// Code 5 means that the text ran out before the model's end token; even "EndsBetweenItems", whose
// one item is complete, must then leave the old model alone. In "77~zz~2~" the 77 is skipped, zz
// reads as 0 and is skipped as well, and 2 ends the model. In "x~y~z~2~" the first three tokens
// are the unchecked leading ones. The two long rows give few properties, and their expected
// exports list the rest with default values, such as "e~0" and "1b~CY".
INSTANTIATE_TEST_SUITE_P(
    Texts, ImportCases,
    ::testing::Values(
        ImportCase{"EmptyChangesNothing", "", 0, true, nullptr},
        ImportCase{"NullChangesNothing", nullptr, 0, true, nullptr},
        ImportCase{"EmptyModelEmpties", "1~1e~1~2~", 0, false, kEmptyModelText},
        ImportCase{"EndsInsideAnItem", "1~1e~1~5~7~A~", 5, true, nullptr},
        ImportCase{"EndsInTheLeadingTokens", "1~1e~", 5, true, nullptr},
        ImportCase{"EndsBetweenItems", "1~1e~1~5~7~A~f~1~6~", 5, true, nullptr},
        ImportCase{"EndsAfterAnId", "1~1e~1~5~7~A~f~", 5, true, nullptr},
        ImportCase{"ModelEndWithoutSeparator", "1~1e~1~2", 0, false, kEmptyModelText},
        ImportCase{"BytesAfterModelEndIgnored", "1~1e~1~2~garbage", 0, false, kEmptyModelText},
        ImportCase{"UnknownTopIdsSkipped", "1~1e~1~77~zz~2~", 0, false, kEmptyModelText},
        ImportCase{"LeadingTokensUnchecked", "x~y~z~2~", 0, false, kEmptyModelText},
        ImportCase{"SecondBarOfANameWins",
                   "1~1e~1~5~7~S~f~1~6~3~7~M~1d~S~8~DM~4~3~7~M~1d~S~8~TB~4~2~", 0, false,
                   "1~1e~1~5~7~S~9~Simple~b~~d~~10~~12~~13~~14~~16~~17~~1f~~23~~a~0~15~0~20~0~22~"
                   "0~24~1~c~0~e~0~f~1~11~0~6~3~7~M~1d~S~8~TB~b~~1b~CY~a~0~18~0~19~0~1a~1~1c~0~"
                   "21~0~4~2~"},
        // 99 carries no value, so "f" after it is the next id and "1" its value.
        ImportCase{"UnknownPropertyIdReadsNoValue",
                   "1~1e~1~5~7~S~99~f~1~6~3~7~M~1d~S~8~TB~a~ffffffff~4~2~", 0, false,
                   "1~1e~1~5~7~S~9~Simple~b~~d~~10~~12~~13~~14~~16~~17~~1f~~23~~a~0~15~0~20~0~22~"
                   "0~24~1~c~0~e~0~f~1~11~0~6~3~7~M~1d~S~8~TB~b~~1b~CY~a~ffffffff~18~0~19~0~1a~1~"
                   "1c~0~21~0~4~2~"}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

TEST_F(ModelText, IntegerTokensReadAsScanfHexWouldModulo32Bits) {
    // Each token is placed as the Order (a) of S. "7g" stops at the g and gives 7; "0xg" gives 0,
    // because an x without a hexadecimal digit behind it is no prefix; "-1" and "1ffffffff" both
    // end as ffffffff, which is -1.
    struct {
        const char* token;
        int value;
    } cases[] = {{"ffffffff", -1}, {"zz", 0}, {"", 0},       {"  1f", 31},     {"0x10", 16},
                 {"-1", -1},       {"7g", 7}, {"1ffffffff", -1}, {"+a", 10}, {"0xg", 0}};
    for (const auto& c : cases) {
        std::string text = std::string("1~1e~1~5~7~S~f~1~a~") + c.token +
                           "~6~3~7~M~1d~S~8~TB~4~2~";
        mtAPI_Import(text.c_str(), nullptr);
        EXPECT_EQ(mtAPI_GetACOrder("S", nullptr), c.value) << c.token;
    }
    // Booleans follow a stricter rule than integers: a token other than "1" is false. No bar is
    // needed here, since the getter looks at the item and not at the export.
    mtAPI_Import("1~1e~1~5~7~S~f~yes~6~2~", nullptr);
    EXPECT_EQ(mtAPI_GetACVisible("S", nullptr), 0);
}

TEST_F(ModelText, ViewableFileOfTheExampleModel) {
    buildSaveAndMain();
    std::string file = path("model.txt");
    int err = -1;
    mtAPI_CreateViewableFile(file.c_str(), &err);
    EXPECT_EQ(err, 0);
    // Empty values keep the blank after "=", and the line after each end line has no indentation,
    // so the comparison is exact to the byte.
    std::string expected =
        "ModelStart\nVersion = 1\n"
        "    ActionControlStart\n        Name = SAVE\n        Style = Simple\n"
        "        Caption = Save\n        Tooltip = \n        Hotkey = \n        GlobalCall = \n"
        "        GlobalCallMap = \n        FunctionLink = \n        ClientAction = \n"
        "        ToolbarAction = \n        ButtonImage = \n        GlobalLogicName = \n"
        "        Order = 0\n        FunctionKey = 0\n        ActionType = 0\n        LogicID = 0\n"
        "        ImageDisplayMode = 1\n        CaptionOnToolbar = 0\n        Enabled = 1\n"
        "        Visible = 1\n        Value = 0\n    ActionControlEnd\n\n"
        "    ControlBarStart\n        Name = MAIN\n        AddActionControl = SAVE\n"
        "        Type = TB\n        Caption = \n        Persistance = CY\n        Order = 0\n"
        "        AppearanceIsFlat = 0\n        Docked = 0\n        ParentIsApp = 1\n"
        "        HideClipboard = 0\n        IsAppMenu = 0\n    ControlBarEnd\n\n"
        "ModelEnd\n";
    EXPECT_EQ(kalvo::test::readFile(file), expected);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits, which stat returns in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written again over a longer file: truncated, same bytes.
    kalvo::test::writeFile(file, std::string(5000, 'x'));
    mtAPI_CreateViewableFile(file.c_str(), nullptr);
    EXPECT_EQ(kalvo::test::readFile(file), expected);
}

// Opening the file does not create the directories above it, so the write fails before a file
// exists.
TEST_F(ModelText, ViewableFileThatCannotBeWrittenSetsItsCode) {
    int err = -1;
    mtAPI_CreateViewableFile(path("missing/dir/model.txt").c_str(), &err);
    EXPECT_EQ(err, MT_RC_FILE_NOT_WRITTEN);
    mtAPI_CreateViewableFile(path("missing/dir/model.txt").c_str(), nullptr);  // no err: no crash
}

// Round trip over generated models: what the export writes, the import rebuilds exactly.
TEST_F(ModelText, GeneratedModelsSurviveExportAndImport) {
    // The standard fixes the numbers this generator yields for a seed, and pick uses a plain
    // remainder, so a failing round comes back on every run.
    std::mt19937 rng(12345);
    // Yields 0 to n - 1, so n must be at least 1 and must not exceed the size of the array it
    // indexes: 9 for words, 3 for types.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const words[] = {"", "Open", "Save as", "x", "Menu", "TB", "DM", "RM", "Separator"};
    for (int round = 0; round < 40; ++round) {
        mtAPI_Clear(nullptr);
        int acs = 1 + pick(8), bars = 1 + pick(4);
        for (int b = 0; b < bars; ++b) {
            std::string bar = "BAR" + std::to_string(b);
            mtAPI_CreateControlBar(bar.c_str(), nullptr);
            const char* types[] = {"TB", "DM", "RM"};
            mtAPI_SetCBType(bar.c_str(), types[pick(3)], nullptr);
            // Gives -2 to 2, so negative Orders, which are written as large unsigned values, are
            // covered, as are bars with equal Orders.
            mtAPI_SetCBOrder(bar.c_str(), pick(5) - 2, nullptr);
            mtAPI_SetCBIsAppMenu(bar.c_str(), pick(2), nullptr);
            mtAPI_SetCBCaptionWrapper(bar.c_str(), words[pick(9)], nullptr);
            // pick(acs + 1) can return acs itself, a control that is not created below, so some
            // bars list a child that does not exist.
            for (int k = pick(4); k > 0; --k)
                mtAPI_AddCBChild(bar.c_str(), ("AC" + std::to_string(pick(acs + 1))).c_str(), nullptr);
            // A bar showing only separators is left out while its separators are written, so
            // every bar with children also shows a plain entry.
            mtAPI_AddCBChild(bar.c_str(), "ANCHOR", nullptr);
        }
        mtAPI_CreateActionControl("ANCHOR", nullptr);
        mtAPI_SetACVisible("ANCHOR", 1, nullptr);
        for (int a = 0; a < acs; ++a) {
            std::string ac = "AC" + std::to_string(a);
            mtAPI_CreateActionControl(ac.c_str(), nullptr);
            mtAPI_SetACVisible(ac.c_str(), pick(4) != 0, nullptr);
            mtAPI_SetACEnabled(ac.c_str(), pick(2), nullptr);
            bool separator = pick(4) == 0;
            mtAPI_SetACStyle(ac.c_str(), separator ? "Separator" : "Simple", nullptr);
            mtAPI_SetACCaptionWrapper(ac.c_str(), words[pick(9)], nullptr);
            // Takes the full 32-bit range, including values that turn negative as int.
            mtAPI_SetACFunctionKey(ac.c_str(), static_cast<int>(rng()), nullptr);
            // No menu link on a separator: it can make a bar reachable that the export leaves
            // out, so that another bar is reachable only before the round trip.
            if (!separator && pick(3) == 0)
                mtAPI_SetACToolbarAction(ac.c_str(), ("BAR" + std::to_string(pick(bars))).c_str(),
                                         nullptr);
            mtAPI_SetACHotkey(ac.c_str(), words[pick(9)], nullptr);
        }
        std::string text = exportText();
        mtAPI_Clear(nullptr);
        int err = -1;
        mtAPI_Import(text.c_str(), &err);
        // A failed ASSERT ends the test at that round, and the message carries the text needed to
        // reproduce it.
        ASSERT_EQ(err, 0) << text;
        ASSERT_EQ(exportText(), text);
    }
}

}  // namespace
}  // namespace cmdlayout::test
