// The numbered entry: every function code against the export it reaches (seen in the trace) and
// what it delivers, numbered property setting, and both property-name tables both ways.
#include <set>

#include "cmdlayout/test_session.h"

namespace cmdlayout::test {
namespace {

// Drives the model through numeric codes and checks that each code reaches the right named
// function with the right result. SetUp installs a trace callback and builds the SAVE/MAIN model,
// and firstExport takes the name of the function reached from the first recorded trace line. The
// recorded lines are shared by all calls, so a test has to clear them just before the call it
// wants to check. The last test needs neither the trace nor the model: it compares the table of
// property names with the codes in both directions.
class Numbered : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        mtAPI_Initialisation(recordTrace, nullptr, nullptr);
        buildSaveAndMain();
        // Building the model leaves trace lines of its own, so they are cleared last and a test
        // starts with none.
        traceLines().clear();
    }
    void TearDown() override {
        // The callbacks are taken out before the base class cleans up, so they do not stay
        // installed for the next test.
        mtAPI_Initialisation(nullptr, nullptr, nullptr);
        ModelTest::TearDown();
    }
    // The export a call reached: the label of its first trace line.
    static std::string firstExport() {
        // An empty result means that nothing was traced, which is different from a line without
        // the expected label; that line is returned whole.
        if (traceLines().empty()) return "";
        const std::string& line = traceLines().front();
        size_t start = line.find("Entry - ");
        if (start == std::string::npos) return line;
        // 8 is the length of "Entry - ". From "Entry - mtAPI_EndExport - x" the part between the
        // two separators is returned; if there is no second separator, the count becomes huge and
        // substr takes the rest of the line.
        start += 8;
        return line.substr(start, line.find(" - ", start) - start);
    }
};

// A code and the function name expected in the trace when that code is called.
struct Reached {
    int code;
    const char* exportName;
};

TEST_F(Numbered, TextGettersDeliverTheirText) {
    const Reached getters[] = {
        {301, "mtAPI_GetCBCaption"},        {302, "mtAPI_GetCBType"},
        {303, "mtAPI_GetCBPersistence"},    {304, "mtAPI_GetACStyle"},
        {305, "mtAPI_GetACCaption"},        {306, "mtAPI_GetACTooltip"},
        {307, "mtAPI_GetACHotkey"},         {308, "mtAPI_GetACGlobalCall"},
        {309, "mtAPI_GetACGlobalCallMap"},  {310, "mtAPI_GetACFunctionLink"},
        {311, "mtAPI_GetACClientAction"},   {312, "mtAPI_GetACToolbarAction"},
        {313, "mtAPI_GetACButtonImage"},    {314, "mtAPI_GetACGlobalLogicName"}};
    for (const auto& g : getters) {
        // Codes up to 303 read a control bar and the later ones an action control, so the name
        // passed has to change with the code.
        const char* name = g.code <= 303 ? "MAIN" : "SAVE";
        traceLines().clear();
        // Some of these texts are empty in the example model, so a preset word is used to show
        // that the pointer was really replaced.
        const char* out = "unset";
        EXPECT_EQ(mtAPI_CallFunction(g.code, name, &out), 0) << g.code;
        EXPECT_EQ(firstExport(), g.exportName) << g.code;
        EXPECT_NE(std::string(out), "unset") << g.code;
    }
    const char* out = nullptr;
    EXPECT_EQ(mtAPI_CallFunction(305, "SAVE", &out), 0);
    EXPECT_STREQ(out, "Save");
    EXPECT_EQ(mtAPI_CallFunction(302, "MAIN", &out), 0);
    EXPECT_STREQ(out, "TB");
    // For an unknown name the return value is 4 and the pointer receives the message text, so a
    // caller that ignores the code would take the message for a caption.
    EXPECT_EQ(mtAPI_CallFunction(305, "NOSAVE", &out), 4);
    EXPECT_STREQ(out, "No Action Control With This Name Exists");
}

TEST_F(Numbered, IntegerGettersAndSettersRoundTrip) {
    const Reached getters[] = {
        {601, "mtAPI_ControlBarExists"},       {602, "mtAPI_GetCBOrder"},
        {603, "mtAPI_GetCBAppearance_IsFlat"}, {604, "mtAPI_GetCBDocked"},
        {605, "mtAPI_GetCBParent_IsApp"},      {606, "mtAPI_GetCBHideClipboard"},
        {607, "mtAPI_GetCBIsAppMenu"},         {608, "mtAPI_GetCBNumChildren"},
        {609, "mtAPI_ActionControlExists"},    {610, "mtAPI_GetACOrder"},
        {611, "mtAPI_GetACCaptionOnToolbar"},  {612, "mtAPI_GetACEnabled"},
        {613, "mtAPI_GetACVisible"},           {614, "mtAPI_GetACValue_IsOn"},
        {615, "mtAPI_GetACFunctionKey"},       {616, "mtAPI_GetACActionType"},
        {617, "mtAPI_GetACLogic"}};
    const Reached setters[] = {
        {701, "mtAPI_SetCBOrder"},            {702, "mtAPI_SetCBAppearance"},
        {703, "mtAPI_SetCBDocked"},           {704, "mtAPI_SetCBParent"},
        {705, "mtAPI_SetCBHideClipboard"},    {706, "mtAPI_SetCBIsAppMenu"},
        {707, "mtAPI_SetACOrder"},            {708, "mtAPI_SetACCaptionOnToolbar"},
        {709, "mtAPI_SetACEnabled"},          {710, "mtAPI_SetACVisible"},
        {711, "mtAPI_SetACValue"},            {712, "mtAPI_SetACFunctionKey"},
        {713, "mtAPI_SetACActionType"},       {714, "mtAPI_SetACLogic"}};
    // Every setter writes 1 first, which also proves that the value ends up where the matching
    // getter reads it.
    for (const auto& s : setters) {
        const char* name = s.code <= 706 ? "MAIN" : "SAVE";
        traceLines().clear();
        EXPECT_EQ(mtAPI_CallFunction(s.code, name, 1), 0) << s.code;
        EXPECT_EQ(firstExport(), s.exportName) << s.code;
    }
    // Two values are made to differ from 1 so that a getter wired to the wrong property stands
    // out: 42 for the bar's Order and 0 for the control's Visible.
    mtAPI_CallFunction(701, "MAIN", 42);
    mtAPI_CallFunction(710, "SAVE", 0);
    // Indexed by code - 600, so entry 0 is unused, entry 2 is the 42 and entry 13 the 0. Entries
    // 1, 8 and 9 are not set by the loop: they are 1 because MAIN and SAVE exist and MAIN has one
    // child.
    int expected[18] = {0, 1, 42, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1};
    for (const auto& g : getters) {
        const char* name = g.code <= 608 ? "MAIN" : "SAVE";
        traceLines().clear();
        int out = -7;
        EXPECT_EQ(mtAPI_CallFunction(g.code, name, &out), 0) << g.code;
        EXPECT_EQ(firstExport(), g.exportName) << g.code;
        EXPECT_EQ(out, expected[g.code - 600]) << g.code;
    }
    int out = -7;
    EXPECT_EQ(mtAPI_CallFunction(610, "NOSAVE", &out), 4);
    // On an unknown name the output is overwritten with 0, not left at -7.
    EXPECT_EQ(out, 0);
}

TEST_F(Numbered, TextSettersAndNameOperations) {
    const Reached setters[] = {
        {502, "mtAPI_SetCBCaption"},       {503, "mtAPI_SetCBType"},
        {504, "mtAPI_SetCBPersistence"},   {505, "mtAPI_SetACStyle"},
        {506, "mtAPI_SetACCaption"},       {507, "mtAPI_SetACTooltip"},
        {508, "mtAPI_SetACHotkey"},        {509, "mtAPI_SetACGlobalCall"},
        {510, "mtAPI_SetACFunctionLink"},  {511, "mtAPI_SetACClientAction"},
        {512, "mtAPI_SetACToolbarAction"}, {513, "mtAPI_SetACButtonImage"},
        {514, "mtAPI_SetACGlobalCallMap"}, {515, "mtAPI_SetACGlobalLogicName"}};
    for (const auto& s : setters) {
        const char* name = s.code <= 504 ? "MAIN" : "SAVE";
        traceLines().clear();
        EXPECT_EQ(mtAPI_CallFunction(s.code, name, "v"), 0) << s.code;
        EXPECT_EQ(firstExport(), s.exportName) << s.code;
    }
    EXPECT_STREQ(mtAPI_GetACGlobalCallMap("SAVE", nullptr), "v");
    EXPECT_STREQ(mtAPI_GetACButtonImage("SAVE", nullptr), "v");
    mtAPI_CallFunction(503, "MAIN", "TB");  // a toolbar again, so SAVE is in the model text
    traceLines().clear();
    // OPEN has not been created as an action control; a bar takes the name all the same.
    EXPECT_EQ(mtAPI_CallFunction(501, "MAIN", "OPEN"), 0);
    EXPECT_EQ(firstExport(), "mtAPI_AddCBChild");
    const char* child = nullptr;
    // Child positions count from 0: SAVE is at 0, and the OPEN just added is at 1.
    EXPECT_EQ(mtAPI_CallFunction(901, "MAIN", 1, &child), 0);
    EXPECT_STREQ(child, "OPEN");
    EXPECT_EQ(mtAPI_CallFunction(401, "NEWBAR"), 0);
    // Using the name again returns 1 for a control bar and, on the next line, 2 for an action
    // control.
    EXPECT_EQ(mtAPI_CallFunction(401, "NEWBAR"), 1);
    EXPECT_EQ(mtAPI_CallFunction(402, "SAVE"), 2);
    EXPECT_EQ(mtAPI_CallFunction(403, path("view.txt").c_str()), 0);
    EXPECT_FALSE(kalvo::test::readFile(path("view.txt")).empty());
    const char* text = nullptr;
    EXPECT_EQ(mtAPI_CallFunction(201, &text), 0);
    ASSERT_NE(text, nullptr);
    // The text is copied because the calls below empty the model, and the import needs it after
    // that.
    std::string model = text;
    // Nothing has changed since the last call, so the pointer is set to null while the return
    // value remains 0.
    EXPECT_EQ(mtAPI_CallFunction(201, &text), 0);
    EXPECT_EQ(text, nullptr);
    traceLines().clear();
    EXPECT_EQ(mtAPI_CallFunction(101), 0);
    EXPECT_EQ(firstExport(), "mtAPI_EndExport");
    // After 903 SAVE no longer exists, so its return below can come only from importing the copied
    // text with 404.
    EXPECT_EQ(mtAPI_CallFunction(903), 0);
    EXPECT_EQ(mtAPI_ActionControlExists("SAVE", nullptr), 0);
    EXPECT_EQ(mtAPI_CallFunction(404, model.c_str()), 0);
    EXPECT_EQ(mtAPI_ActionControlExists("SAVE", nullptr), 1);
    EXPECT_EQ(mtAPI_CallFunction(404, "1~1e~"), 5);
}

TEST_F(Numbered, CodesOutsideTheTableReadNoArgument) {
    std::string before = exportText();
    // Most of these lie just beside a used range, such as 315 after 314 or 405 after 404; the
    // others are negative, zero or in between. Each must return 0 without a trace line, so a
    // return of 0 alone does not prove that a code is known.
    for (int code : {902, 102, 315, 800, -101, 0, 99, 1000, 300, 405, 516, 618, 715, 202}) {
        traceLines().clear();
        EXPECT_EQ(mtAPI_CallFunction(code), 0) << code;  // no argument passed at all
        EXPECT_TRUE(traceLines().empty()) << code;
    }
    EXPECT_EQ(exportText(), before);
}

TEST_F(Numbered, SetPropertyByCode) {
    mtAPI_SetProperty(710, "SAVE", 0);
    EXPECT_EQ(mtAPI_GetACVisible("SAVE", nullptr), 0);
    // A flag is stored as 0 or 1, so the 5 is read back as 1.
    mtAPI_SetProperty(710, "SAVE", 5);
    EXPECT_EQ(mtAPI_GetACVisible("SAVE", nullptr), 1);
    mtAPI_SetProperty(707, "SAVE", 3);
    EXPECT_EQ(mtAPI_GetACOrder("SAVE", nullptr), 3);
    mtAPI_Initialisation(recordTrace, bracketTranslate, nullptr);
    buildSaveAndMain();
    mtAPI_SetProperty(506, "SAVE", "Open");  // meaning id -1: not translated
    EXPECT_STREQ(mtAPI_GetACCaption("SAVE", nullptr), "Open");
    int children = mtAPI_GetCBNumChildren("MAIN", nullptr);
    traceLines().clear();
    // 501 adds a child when used with mtAPI_CallFunction but is not a property here. It is ignored
    // like 600 and 0, with no trace line and no new child.
    mtAPI_SetProperty(501, "MAIN", "SAVE");
    mtAPI_SetProperty(600, "SAVE", 1);
    mtAPI_SetProperty(0, "SAVE");
    EXPECT_TRUE(traceLines().empty());
    EXPECT_EQ(mtAPI_GetCBNumChildren("MAIN", nullptr), children);
    mtAPI_SetProperty(503, "NOBAR", "TB");  // errors are dropped
    // The failed setting must not create the bar it names.
    EXPECT_EQ(mtAPI_ControlBarExists("NOBAR", nullptr), 0);
}

TEST(PropertyNames, BothTablesBothWays) {
    mtAPI_IndirectSetup();
    // The second call checks that repeating the setup does no harm to the tables.
    mtAPI_IndirectSetup();
    struct {
        const char* name;
        int isActionControl, code;
    } cases[] = {{"CAPTION", 0, 502},          {"TYPE", 0, 503},
                 {"CONTROLBARPERSISTENCE", 0, 504}, {"ORDER", 0, 701},
                 {"CONTROLBARAPPEARANCE", 0, 702},  {"DOCKED", 0, 703},
                 {"PARENT", 0, 704},           {"HIDECLIPBOARDOPTIONS", 0, 705},
                 {"APPLICATIONMENU", 0, 706},  {"DROPDOWNMENU", 1, 505},
                 {"CAPTION", 1, 506},          {"TOOLTIP", 1, 507},
                 {"HOTKEY", 1, 508},           {"GLOBALCALL", 1, 509},
                 {"FUNCTIONLINK", 1, 510},     {"CLIENTACTION", 1, 511},
                 {"TOOLBARACTION", 1, 512},    {"ICON", 1, 513},
                 {"GLOBALCALLMAP", 1, 514},    {"GLOBALLOGIC", 1, 515},
                 {"CAPTIONONTOOLBAR", 1, 708}, {"ENABLE", 1, 709},
                 {"VISIBLE", 1, 710},          {"VALUE", 1, 711},
                 {"FUNCTIONKEY", 1, 712},      {"ACTIONTYPE", 1, 713},
                 {"LOGIC", 1, 714}};
    std::set<int> codes;
    // CAPTION is in both tables, and the flag decides between 502 and 506. Looking the code up
    // again must give back the same name and the same flag.
    for (const auto& c : cases) {
        EXPECT_EQ(mtAPI_GetPropertyMethodID(c.name, c.isActionControl), c.code) << c.name;
        const char* name = nullptr;
        int flag = -1;
        mtAPI_GetPropertyMethodName(c.code, &name, &flag);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(flag, c.isActionControl);
        codes.insert(c.code);
    }
    // The 27 rows give 27 different codes, so no two properties share one.
    EXPECT_EQ(codes.size(), 27u);
    // 0 means not found: ORDER has a name for control bars but none for action controls, and the
    // lookup depends on upper and lower case.
    EXPECT_EQ(mtAPI_GetPropertyMethodID("ORDER", 1), 0);
    EXPECT_EQ(mtAPI_GetPropertyMethodID("Caption", 0), 0);
    EXPECT_EQ(mtAPI_GetPropertyMethodID(nullptr, 0), 0);
    // 707 does set an action control's Order, but it has no name in the tables. It is answered
    // like the unknown 0, with a null name and the flag set to 1.
    for (int code : {707, 0}) {
        const char* name = "unset";
        int flag = -1;
        mtAPI_GetPropertyMethodName(code, &name, &flag);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(flag, 1);
    }
}

}  // namespace
}  // namespace cmdlayout::test
