// The exports: return codes, per-key values, items and children, translation, trace, keys and
// registration, hashes, visible lists and unique names.
#include "cmdlayout/test_session.h"

#include "cmdlayout/workspace.h"

namespace cmdlayout::test {
namespace {

using Api = ModelTest;

// The code is passed by address so that null can have its own text, separate from any number.
// Codes 0 to 6 have fixed texts. 7 and -1 lie just outside that range on either side and share the
// fallback text.
TEST(ReturnCodes, TextOfEveryCode) {
    EXPECT_STREQ(mtAPI_GetStringForReturnCode(nullptr), "Error code null");
    struct {
        int code;
        const char* text;
    } cases[] = {{0, "Success"},
                 {1, "Control Bar Already Exists"},
                 {2, "Action Control Already Exists"},
                 {3, "No Control Bar With This Name Exists"},
                 {4, "No Action Control With This Name Exists"},
                 {5, "Model Text Incomplete"},
                 {6, "Viewable File Not Written"},
                 {7, "Couldn't find string for return code"},
                 {-1, "Couldn't find string for return code"}};
    for (const auto& c : cases) EXPECT_STREQ(mtAPI_GetStringForReturnCode(&c.code), c.text);
}

// A getter for a missing item takes its text from the code it delivers through err, so the same
// call without err gives "Error code null" instead. Int getters have no such channel and return 0,
// which only err tells apart from a stored 0.
TEST_F(Api, MissingItemsGiveTheirCodesAndAreNotMade) {
    int err = -1;
    EXPECT_STREQ(mtAPI_GetACCaption("NOPE", &err), "No Action Control With This Name Exists");
    EXPECT_EQ(err, 4);
    EXPECT_STREQ(mtAPI_GetACCaption("NOPE", nullptr), "Error code null");
    EXPECT_EQ(mtAPI_ActionControlExists("NOPE", nullptr), 0);
    EXPECT_EQ(mtAPI_GetACOrder("NOPE", &err), 0);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(mtAPI_GetACCaptionOnToolbar("NOPE", &err), 0);
    EXPECT_EQ(err, 4);
    EXPECT_STREQ(mtAPI_GetCBType("NOPE", &err), "No Control Bar With This Name Exists");
    EXPECT_EQ(err, 3);
    mtAPI_SetCBOrder("NOPE", 3, &err);
    EXPECT_EQ(err, 3);
    mtAPI_AddCBChild("NOPE", "X", &err);
    EXPECT_EQ(err, 3);
    EXPECT_EQ(mtAPI_GetCBNumChildren("NOPE", &err), 0);
    EXPECT_EQ(err, 3);
    EXPECT_EQ(mtAPI_ControlBarExists("NOPE", nullptr), 0);
    // Null names and texts read as missing items.
    EXPECT_STREQ(mtAPI_GetACStyle(nullptr, &err), "No Action Control With This Name Exists");
    mtAPI_CreateActionControl("A", nullptr);
    // The action control exists, yet the code is 4: a null value is rejected with the same code as
    // a missing item. The read that follows resets err to 0 and shows that the hotkey is still
    // empty.
    mtAPI_SetACHotkey("A", nullptr, &err);
    EXPECT_EQ(err, 4);
    EXPECT_STREQ(mtAPI_GetACHotkey("A", &err), "");
    EXPECT_EQ(err, 0);
}

TEST_F(Api, CreatingTwiceKeepsTheItem) {
    int err = -1;
    mtAPI_CreateControlBar("MAIN", &err);
    EXPECT_EQ(err, 0);
    // 7 differs from the default order of 0, so reading it back after the refused second create
    // proves that the bar was neither replaced nor reset to its defaults.
    mtAPI_SetCBOrder("MAIN", 7, nullptr);
    mtAPI_CreateControlBar("MAIN", &err);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(mtAPI_GetCBOrder("MAIN", nullptr), 7);
    mtAPI_CreateActionControl("MAIN", &err);  // separate name space
    EXPECT_EQ(err, 0);
    mtAPI_CreateActionControl("MAIN", &err);
    EXPECT_EQ(err, 2);
}

TEST_F(Api, DefaultsOfNewItems) {
    mtAPI_CreateActionControl("A", nullptr);
    EXPECT_STREQ(mtAPI_GetACStyle("A", nullptr), "Simple");
    EXPECT_EQ(mtAPI_GetACImageDisplayMode("A", nullptr), 1);
    EXPECT_EQ(mtAPI_GetACOrder("A", nullptr), 0);
    EXPECT_STREQ(mtAPI_GetACCaption("A", nullptr), "");
    // Each of these getters returns 0 or 1, so a sum of 0 proves that all four flags are off.
    EXPECT_EQ(mtAPI_GetACVisible("A", nullptr) + mtAPI_GetACEnabled("A", nullptr) +
                  mtAPI_GetACValue_IsOn("A", nullptr) + mtAPI_GetACCaptionOnToolbar("A", nullptr),
              0);
    EXPECT_EQ(mtAPI_ACIsSimple("A"), 1);
    mtAPI_CreateControlBar("B", nullptr);
    EXPECT_STREQ(mtAPI_GetCBType("B", nullptr), "DM");
    EXPECT_STREQ(mtAPI_GetCBPersistence("B", nullptr), "CY");
    EXPECT_EQ(mtAPI_GetCBParent_IsApp("B", nullptr), 1);
    EXPECT_EQ(mtAPI_GetCBDocked("B", nullptr) + mtAPI_GetCBIsAppMenu("B", nullptr) +
                  mtAPI_GetCBHideClipboard("B", nullptr) +
                  mtAPI_GetCBAppearance_IsFlat("B", nullptr),
              0);
    EXPECT_EQ(mtAPI_GetCBNumChildren("B", nullptr), 0);
    // Any non-zero int is stored as true, so 2 reads back as 1. Callers can rely on the result
    // being exactly 0 or 1.
    mtAPI_SetACVisible("A", 2, nullptr);
    EXPECT_EQ(mtAPI_GetACVisible("A", nullptr), 1);
}

TEST_F(Api, ValuesAreStoredPerKey) {
    mtAPI_CreateActionControl("A", nullptr);
    mtAPI_SetACCaptionWrapper("A", "A", nullptr);
    mtAPI_RegisterKey(1, "F", 1, "K", 1, nullptr);  // active [no-key, K]
    // K is now the newest active key but holds no caption yet, so the read falls back to the "A"
    // stored under the no-key id. The next write goes to K alone and hides that base value without
    // changing it.
    EXPECT_STREQ(mtAPI_GetACCaption("A", nullptr), "A");
    mtAPI_SetACCaptionWrapper("A", "B", nullptr);
    EXPECT_STREQ(mtAPI_GetACCaption("A", nullptr), "B");
    // Going back to the no-key id drops K from the active list but keeps what was stored under it.
    // The base caption shows again now, and "B" returns once K is active.
    mtAPI_KeyChangeEx(MT_NO_KEY_ID, nullptr);  // [no-key]
    EXPECT_STREQ(mtAPI_GetACCaption("A", nullptr), "A");
    EXPECT_EQ(mtAPI_KeyChange(1, "F", 1, "K", 1, nullptr), 1);  // [no-key, K] again
    EXPECT_STREQ(mtAPI_GetACCaption("A", nullptr), "B");
    // An item made under K has its defaults only under K.
    mtAPI_CreateActionControl("LATE", nullptr);
    mtAPI_KeyChangeEx(MT_NO_KEY_ID, nullptr);
    // With K inactive no active key holds a value for LATE, so the reads give the empty text and 0
    // rather than the defaults "Simple" and 1. Items that must have their defaults everywhere have
    // to be created under the no-key id.
    EXPECT_STREQ(mtAPI_GetACStyle("LATE", nullptr), "");
    EXPECT_EQ(mtAPI_GetACImageDisplayMode("LATE", nullptr), 0);
}

TEST_F(Api, ChildrenKeepOrderAndDuplicates) {
    mtAPI_CreateControlBar("MAIN", nullptr);
    int err = -1;
    mtAPI_AddCBChild("MAIN", "NOPE", &err);
    EXPECT_EQ(err, 0);
    mtAPI_AddCBChild("MAIN", "SAVE", nullptr);
    mtAPI_AddCBChild("MAIN", "SAVE", nullptr);
    EXPECT_EQ(mtAPI_GetCBNumChildren("MAIN", nullptr), 3);
    EXPECT_STREQ(mtAPI_GetCBChildName("MAIN", 0, nullptr), "NOPE");
    // Three entries have the indexes 0 to 2, so 3 and -1 are just outside on each side. A bad
    // index gives the empty text, while a missing bar gives the message of its code.
    EXPECT_STREQ(mtAPI_GetCBChildName("MAIN", 3, nullptr), "");
    EXPECT_STREQ(mtAPI_GetCBChildName("MAIN", -1, nullptr), "");
    EXPECT_STREQ(mtAPI_GetCBChildName("NONE", 0, &err), "No Control Bar With This Name Exists");
    mtAPI_CreateActionControl("SAVE", nullptr);
    mtAPI_SetACVisible("SAVE", 1, nullptr);
    // The count goes by entries, not by distinct names: SAVE is listed twice and counts twice, and
    // NOPE counts for nothing because no such action control exists. Removal also works by name,
    // so one call takes out both SAVE entries and leaves 3 - 2 = 1.
    EXPECT_EQ(mtAPI_GetCBNumVisibleChildren("MAIN"), 2);
    EXPECT_EQ(mtAPI_GetCBNumVisibleChildren("NONE"), 0);
    mtAPI_RemoveCBChild("MAIN", "SAVE");
    EXPECT_EQ(mtAPI_GetCBNumChildren("MAIN", nullptr), 1);
    // Removing from a missing bar must not create it as a side effect, which the existence test
    // after it confirms.
    mtAPI_RemoveCBChild("NONE", "SAVE");
    EXPECT_EQ(mtAPI_ControlBarExists("NONE", nullptr), 0);
}

TEST_F(Api, CaptionsAreTranslatedUnlessTheirMeaningIsMinusOne) {
    // Installing the callback also replaces the context's model by an empty one, so the items have
    // to be created after this call.
    mtAPI_Initialisation(nullptr, bracketTranslate, nullptr);
    mtAPI_CreateActionControl("A", nullptr);
    mtAPI_SetACCaption("A", "Open", 12, nullptr);
    EXPECT_STREQ(mtAPI_GetACCaption("A", nullptr), "[Open]");
    int calls = translateCalls();
    // The same text counts as a change (its translation differs), so it is stored again.
    mtAPI_SetACCaption("A", "Open", 12, nullptr);
    EXPECT_GT(translateCalls(), calls);
    mtAPI_SetACCaptionWrapper("A", "Open", nullptr);
    // The count is taken again after the setter, because setting a text may itself call the
    // translator. The unchanged count after the read then shows that the meaning id -1 skips the
    // callback altogether, not merely that the result looks untranslated.
    calls = translateCalls();
    EXPECT_STREQ(mtAPI_GetACCaption("A", nullptr), "Open");
    EXPECT_EQ(translateCalls(), calls);
    mtAPI_SetACHotkey("A", "Ctrl+O", nullptr);  // not translatable
    EXPECT_STREQ(mtAPI_GetACHotkey("A", nullptr), "Ctrl+O");
    // Over the request's 251 bytes the stored text comes back untranslated.
    std::string longText(252, 'x');
    mtAPI_SetACTooltip("A", longText.c_str(), 3, nullptr);
    EXPECT_EQ(mtAPI_GetACTooltip("A", nullptr), longText);
    mtAPI_SetACTooltip("A", std::string(251, 'y').c_str(), 3, nullptr);
    // Only the start is compared: 251 bytes is the longest text that is sent for translation, and
    // with the brackets added it no longer fits whole into a reply of at most 251 bytes.
    EXPECT_EQ(std::string(mtAPI_GetACTooltip("A", nullptr)).substr(0, 2), "[y");
    // The callbacks are shared by the whole process, so the translator is taken out again;
    // otherwise it would stay in force beyond this test.
    mtAPI_Initialisation(nullptr, nullptr, nullptr);
}

int shortLengthTranslate(unsigned char*, unsigned char*, int, int meaningId,
                         unsigned char** result) {
    // Byte 0 is the maximum length, byte 1 says 3, and five letters follow before the zero. A
    // reader that went by the zero would return "abcde"; one that keeps to the length byte returns
    // "abc". The array is static because the library reads it after the callback has returned.
    static unsigned char reply[] = {250, 3, 'a', 'b', 'c', 'd', 'e', 0};
    *result = meaningId == 1 ? reply : nullptr;  // meaning 2: no result at all
    return 0;
}

TEST_F(Api, TranslationResultIsReadNoFurtherThanItsLengthByte) {
    mtAPI_Initialisation(nullptr, shortLengthTranslate, nullptr);
    mtAPI_CreateControlBar("B", nullptr);
    mtAPI_SetCBCaption("B", "Stored", 1, nullptr);
    EXPECT_STREQ(mtAPI_GetCBCaption("B", nullptr), "abc");
    mtAPI_SetCBCaption("B", "Stored", 2, nullptr);
    // The callback sets a null result for meaning id 2, and the getter then falls back to the
    // stored text.
    EXPECT_STREQ(mtAPI_GetCBCaption("B", nullptr), "Stored");
    mtAPI_Initialisation(nullptr, nullptr, nullptr);
}

TEST_F(Api, TraceOfAGetterShowsTheNestedExistenceTest) {
    mtAPI_Initialisation(recordTrace, nullptr, nullptr);
    // Drops whatever the setup has recorded so far, so that the comparison sees just the lines of
    // the getter.
    traceLines().clear();
    mtAPI_GetACCaption("NOPE", nullptr);
    // The getter tests existence through the traced export, so that pair of lines sits inside its
    // own. Calling an untraced helper there instead would change the trace that hosts see.
    std::vector<std::string> expected = {
        "370 Entry - mtAPI_GetACCaption - \n", "370 Entry - mtAPI_ActionControlExists - \n",
        "370 Exit - mtAPI_ActionControlExists - \n", "370 Exit - mtAPI_GetACCaption - \n"};
    EXPECT_EQ(traceLines(), expected);
    traceLines().clear();
    mtAPI_Shutdown(nullptr);
    std::vector<std::string> shutdown = {"370 Entry - mtAPI_Shutdown - \n",
                                         "370 Exit - mtAPI_Shutdown - \n"};
    EXPECT_EQ(traceLines(), shutdown);
    traceLines().clear();
    // The first shutdown has removed the model, so this one finds none and returns before it
    // traces anything.
    mtAPI_Shutdown(nullptr);
    EXPECT_TRUE(traceLines().empty());
    mtAPI_Initialisation(nullptr, nullptr, nullptr);
}

TEST_F(Api, RegisteredKeysAndKeyChanges) {
    mtAPI_RegisterKey(2, "ORDERS", 6, "HEAD", 4, nullptr);
    const long long* keys = mtAPI_GetActiveKeys(nullptr);
    ASSERT_NE(keys, nullptr);
    // Element 0 is the count and the ids start at element 1, oldest first. The assertions stop the
    // test before a null pointer or a missing element would be read.
    ASSERT_EQ(keys[0], 2);
    EXPECT_EQ(keys[1], MT_NO_KEY_ID);
    EXPECT_EQ(keys[2], 661667693LL);
    EXPECT_EQ(static_cast<long long>(Hash3("ORDERS2", "HEAD")), 661667693LL);
    // HEAD is already the newest active key, so changing to it succeeds without adding a second
    // entry. The unregistered LINES then returns 0 and leaves the list as it was.
    EXPECT_EQ(mtAPI_KeyChange(2, "ORDERS", 6, "HEAD", 4, nullptr), 1);
    EXPECT_EQ(mtAPI_GetActiveKeys(nullptr)[0], 2);
    EXPECT_EQ(mtAPI_KeyChange(2, "ORDERS", 6, "LINES", 5, nullptr), 0);
    EXPECT_EQ(mtAPI_GetActiveKeys(nullptr)[0], 2);
    // A length that is not the text's own stands for the no-key id.
    EXPECT_EQ(mtAPI_KeyChange(2, "ORDERS", 6, "HEAD", 3, nullptr), 1);
    EXPECT_EQ(mtAPI_GetActiveKeys(nullptr)[0], 1);
    mtAPI_RegisterKey(2, "ORDERS", 6, "A", 1, nullptr);
    mtAPI_RegisterKey(2, "ORDERS", 6, "B", 1, nullptr);
    EXPECT_EQ(mtAPI_GetActiveKeys(nullptr)[0], 3);
    // The list is [no-key, A, B] here. Changing to an active key drops everything newer than it,
    // which leaves just the no-key id. The pointer is fetched again afterwards because a key
    // operation ends the validity of the earlier one.
    EXPECT_EQ(mtAPI_KeyChangeEx(MT_NO_KEY_ID, nullptr), 1);
    keys = mtAPI_GetActiveKeys(nullptr);
    EXPECT_EQ(keys[0], 1);
    EXPECT_EQ(keys[1], MT_NO_KEY_ID);
    // Registering a key that is registered but not active appends it.
    mtAPI_RegisterKey(2, "ORDERS", 6, "B", 1, nullptr);
    keys = mtAPI_GetActiveKeys(nullptr);
    ASSERT_EQ(keys[0], 2);
    EXPECT_EQ(keys[2], static_cast<long long>(Hash3("ORDERS2", "B")));
}

TEST_F(Api, PushAndPopKeysReturnToTheCallersState) {
    mtAPI_RegisterKey(0, "MAIN", 4, "K1", 2, nullptr);
    // The push saves MAIN0 with [no-key, K1] and returns the id of K1, which the caller has to
    // keep and hand to the pop. K2, registered in between, must be gone after the pop, so the
    // count is 2 and K1 is the newest key again.
    long long key = mtAPI_PushKeys(nullptr);
    EXPECT_EQ(key, static_cast<long long>(Hash3("MAIN0", "K1")));
    mtAPI_RegisterKey(1, "SUB", 3, "S", 1, nullptr);
    mtAPI_RegisterKey(0, "MAIN", 4, "K2", 2, nullptr);  // MAIN moves on meanwhile
    mtAPI_PopKeys(key, nullptr);
    const long long* keys = mtAPI_GetActiveKeys(nullptr);
    ASSERT_EQ(keys[0], 2);
    EXPECT_EQ(keys[2], key);
    mtAPI_PopKeys(key, nullptr);  // nothing pushed: no change
    EXPECT_EQ(mtAPI_GetActiveKeys(nullptr)[0], 2);
}

TEST_F(Api, RegistrationStamps) {
    // A fresh state carries the stamp (0, 0): checking that stamp keeps the state.
    EXPECT_EQ(mtAPI_CheckRegistration(3, "ORDERS", 0, 0, nullptr), 0);
    mtAPI_NewRegistration(3, "ORDERS", 120, 0, 0, nullptr);
    EXPECT_EQ(mtAPI_CheckRegistration(3, "ORDERS", 0, 0, nullptr), 120);
    EXPECT_EQ(mtAPI_CheckRegistration(3, "ORDERS", 0, 1300, nullptr), 0);  // removes the state
    // The failed check has just removed the state, and a stamp is recorded only in an existing
    // one, so 99 is lost. The next check makes a fresh state with the stamp (0, 0), finds that it
    // differs and returns 0.
    mtAPI_NewRegistration(3, "ORDERS", 99, 0, 1300, nullptr);
    EXPECT_EQ(mtAPI_CheckRegistration(3, "ORDERS", 0, 1300, nullptr), 0);
    // The loader's flow: a failed check, keys registered (which make the state), the stamp.
    const int date = 20261219, time = 1200;
    EXPECT_EQ(mtAPI_CheckRegistration(2, "INV", date, time, nullptr), 0);
    // This call cannot be left out or moved below the stamp: the failed check removed the state,
    // and registering a key is what makes it again. Without it the length 64 would have nowhere to
    // go.
    mtAPI_RegisterKey(2, "INV", 3, "HEAD", 4, nullptr);
    mtAPI_NewRegistration(2, "INV", 64, date, time, nullptr);
    EXPECT_EQ(mtAPI_CheckRegistration(2, "INV", date, time, nullptr), 64);
    mtAPI_ClearFunctionCycleStates(2, "INV", nullptr);
    EXPECT_EQ(mtAPI_CheckRegistration(2, "INV", date, time, nullptr), 0);
    mtAPI_NewRegistration(4, "NEVER", 10, 0, 0, nullptr);
    EXPECT_EQ(mtAPI_CheckRegistration(4, "NEVER", 0, 0, nullptr), 0);
    EXPECT_EQ(mtAPI_CheckRegistration(3, nullptr, 0, 0, nullptr), 0);
}

TEST_F(Api, StateNamesAreTheNameFollowedByTheNumberCutAt127Bytes) {
    struct {
        int number;
        std::string function, stateName;
    } cases[] = {{0, "MAINMENU", "MAINMENU0"},
                 {-1, "F", "F-1"},
                 {5, std::string(200, 'n'), std::string(127, 'n')}};
    for (const auto& c : cases) {
        // The name length is passed as 0 and the ids still match those of the full names, so the
        // state name comes from the zero-terminated text, not from this argument.
        mtAPI_RegisterKey(c.number, c.function.c_str(), 0, "K", 1, nullptr);
        const long long* keys = mtAPI_GetActiveKeys(nullptr);
        ASSERT_EQ(keys[0], 2);
        EXPECT_EQ(keys[2], static_cast<long long>(Hash3(c.stateName.c_str(), "K"))) << c.stateName;
    }
}

TEST(Hashes, KnownValues) {
    EXPECT_EQ(Hash(""), 0u);
    EXPECT_EQ(Hash("a"), 97u);
    // The hash of "a" is 97, and the next byte gives 97 * 65599 + 98 = 6363201. For "abc" the
    // product passes 2^32 and wraps round to 807794786.
    EXPECT_EQ(Hash("ab"), 6363201u);
    EXPECT_EQ(Hash("abc"), 807794786u);
    // Bytes count as signed: 0xE9 is -23, which is 0xFFFFFFE9 modulo 2^32. Reading it as unsigned
    // would give 233 and change the key id of every text with such bytes.
    EXPECT_EQ(Hash("\xE9"), 0xFFFFFFE9u);
    EXPECT_EQ(Hash2("abc", 3), Hash("abc"));
    EXPECT_EQ(Hash2("abc", 2), 0u);
    EXPECT_EQ(Hash2("abc", 4), 0u);
    EXPECT_EQ(Hash2("abc", -1), 0u);
    EXPECT_EQ(Hash2(nullptr, 0), 0u);
    EXPECT_EQ(Hash3("abc", ""), Hash("abc"));
    // The order of the two texts does not matter, so swapping a state name and a key gives the
    // same id.
    EXPECT_EQ(Hash3("x", "y"), Hash3("y", "x"));
}

TEST_F(Api, VisibleLists) {
    for (const char* name : {"B", "A", "C"}) mtAPI_CreateActionControl(name, nullptr);
    mtAPI_SetACVisible("A", 1, nullptr);
    mtAPI_SetACVisible("B", 1, nullptr);
    EXPECT_EQ(mtAPI_GetNumVisibleActionControls(), 2);
    // Created as B, A, C but listed by name; C is left out because it was never made visible.
    EXPECT_STREQ(mtAPI_GetVisibleActionControlName(0), "A");
    EXPECT_STREQ(mtAPI_GetVisibleActionControlName(1), "B");
    EXPECT_STREQ(mtAPI_GetVisibleActionControlName(2), "");
    // Top menus by Order, then name.
    for (auto [menu, order] : {std::pair{"M2", 1}, {"M1", 1}, {"M0", 5}}) {
        mtAPI_CreateControlBar(menu, nullptr);
        mtAPI_SetCBIsAppMenu(menu, 1, nullptr);
        mtAPI_SetCBOrder(menu, order, nullptr);
        mtAPI_AddCBChild(menu, "A", nullptr);
    }
    mtAPI_CreateControlBar("PLAIN", nullptr);  // DM without IsAppMenu: no top menu
    mtAPI_AddCBChild("PLAIN", "A", nullptr);
    ASSERT_EQ(mtAPI_GetNumVisibleTopMenus(1), 3);
    EXPECT_STREQ(mtAPI_GetVisibleTopMenuName(0, 1), "M1");
    EXPECT_STREQ(mtAPI_GetVisibleTopMenuName(1, 1), "M2");
    EXPECT_STREQ(mtAPI_GetVisibleTopMenuName(2, 1), "M0");
    // New bars have the application as their parent, so asking for the other kind finds none of
    // them.
    EXPECT_EQ(mtAPI_GetNumVisibleTopMenus(0), 0);
    // Toolbars: Type exactly TB with a visible non-separator child.
    mtAPI_CreateActionControl("SEP", nullptr);
    mtAPI_SetACVisible("SEP", 1, nullptr);
    mtAPI_SetACStyle("SEP", "Separator", nullptr);
    EXPECT_EQ(mtAPI_ACIsSeparator("SEP"), 1);
    for (const char* bar : {"T1", "T2", "T3"}) mtAPI_CreateControlBar(bar, nullptr);
    mtAPI_SetCBType("T1", "TB", nullptr);
    mtAPI_AddCBChild("T1", "SEP", nullptr);
    mtAPI_SetCBType("T2", "TB", nullptr);
    mtAPI_AddCBChild("T2", "B", nullptr);
    mtAPI_SetCBType("T3", "tb", nullptr);
    mtAPI_AddCBChild("T3", "B", nullptr);
    // T1 has only a separator to show and the type of T3 is in lower case, so T2 alone qualifies.
    ASSERT_EQ(mtAPI_GetNumVisibleToolbars(1), 1);
    EXPECT_STREQ(mtAPI_GetVisibleToolbarName(0, 1), "T2");
    EXPECT_EQ(mtAPI_GetNumVisibleToolbars(0), 0);
}

TEST_F(Api, ControlBarStateIdFollowsWhatTheBarShows) {
    visibleOnToolbar("A", "BAR");
    mtAPI_CreateActionControl("HIDDEN", nullptr);
    mtAPI_AddCBChild("BAR", "HIDDEN", nullptr);
    unsigned int id = mtAPI_CreateControlBarStateID("BAR");
    EXPECT_NE(id, 0u);
    mtAPI_SetACCaptionWrapper("HIDDEN", "changed", nullptr);
    // A hidden child adds nothing to the id, so changing its caption does not make the bar look
    // changed. The same change to the visible A does.
    EXPECT_EQ(mtAPI_CreateControlBarStateID("BAR"), id);
    mtAPI_SetACCaptionWrapper("A", "changed", nullptr);
    EXPECT_NE(mtAPI_CreateControlBarStateID("BAR"), id);
    EXPECT_EQ(mtAPI_CreateControlBarStateID("NOBAR"), 0u);
}

TEST_F(Api, UniqueNamesNeverOverrunTheBuffer) {
    mtAPI_CreateActionControl("NEW", nullptr);
    mtAPI_CreateActionControl("NEW1", nullptr);
    mtAPI_CreateControlBar("BAR", nullptr);
    char buf[32];
    // NEW and NEW1 are taken by action controls, so the first free number is 2. The two kinds are
    // searched separately, which is why NEW is free as a control bar and BAR as an action control.
    EXPECT_EQ(mtAPI_CreateUniqueName(0, "NEW", 32, buf), 0);
    EXPECT_STREQ(buf, "NEW2");
    EXPECT_EQ(mtAPI_CreateUniqueName(1, "NEW", 32, buf), 0);
    EXPECT_STREQ(buf, "NEW");
    EXPECT_EQ(mtAPI_CreateUniqueName(0, "BAR", 32, buf), 0);
    EXPECT_STREQ(buf, "BAR");
    char small[8];
    std::memset(small, '#', sizeof small);
    // "NEW2" needs 5 bytes with its zero and only 4 are offered, so the result is 4 + 4 = 8. The
    // marks show that the first 4 bytes are cleared and the rest stay untouched.
    EXPECT_EQ(mtAPI_CreateUniqueName(0, "NEW", 4, small), 8);
    EXPECT_EQ(std::string(small, 4), std::string(4, '\0'));
    EXPECT_EQ(std::string(small + 4, 4), "####");
    EXPECT_EQ(mtAPI_CreateUniqueName(0, "NEW", 0, small), 4);
    EXPECT_EQ(small[0], '\0');
}

TEST_F(Api, StylePredicates) {
    struct {
        const char* style;
        int check, dropDown, separator, simple, split;
    } cases[] = {{"Check", 1, 0, 0, 0, 0},     {"DropDown", 0, 1, 0, 0, 0},
                 {"Separator", 0, 0, 1, 0, 0}, {"Simple", 0, 0, 0, 1, 0},
                 {"Split", 0, 0, 0, 0, 1},     {"split", 0, 0, 0, 0, 0}};
    mtAPI_CreateActionControl("A", nullptr);
    for (const auto& c : cases) {
        mtAPI_SetACStyle("A", c.style, nullptr);
        EXPECT_EQ(mtAPI_ACIsCheck("A"), c.check) << c.style;
        EXPECT_EQ(mtAPI_ACIsDropDown("A"), c.dropDown) << c.style;
        EXPECT_EQ(mtAPI_ACIsSeparator("A"), c.separator) << c.style;
        EXPECT_EQ(mtAPI_ACIsSimple("A"), c.simple) << c.style;
        EXPECT_EQ(mtAPI_ACIsSplit("A"), c.split) << c.style;
    }
    // Simple is the default style of a new action control, but a missing one has no style at all
    // and so is not simple either.
    EXPECT_EQ(mtAPI_ACIsSimple("MISSING"), 0);
}

TEST(NoWorkspace, ExportsGiveTheirNeutralResults) {
    // This test does not use the fixture and needs a context without a model, so it first ends one
    // that an earlier test may have left on this thread.
    mtAPI_Shutdown(nullptr);
    int err = -1;
    EXPECT_EQ(mtAPI_BeginExport(1, &err), nullptr);
    // Having no model is not reported as an error: the code stays 0 and the text getter gives the
    // empty text, not the message for a missing item.
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(mtAPI_GetACCaption("A", &err), "");
    EXPECT_EQ(mtAPI_ActionControlExists("A", nullptr), 0);
    EXPECT_EQ(mtAPI_GetActiveKeys(nullptr), nullptr);
    EXPECT_EQ(mtAPI_GetNumVisibleActionControls(), 0);
    EXPECT_EQ(mtAPI_KeyChangeEx(MT_NO_KEY_ID, nullptr), 0);
    mtAPI_CreateActionControl("A", nullptr);
    mtAPI_Import("1~1e~1~2~", nullptr);
    // Clear initialises a context that has none.
    mtAPI_Clear(nullptr);
    // Even unforced, the first export of the new model is handed out, because there is no earlier
    // text that it could equal.
    EXPECT_STREQ(mtAPI_BeginExport(0, nullptr), kEmptyModelText);
    mtAPI_Shutdown(nullptr);
}

TEST(Workspaces, ACopyOwnsItsOwnItems) {
    mtAPI_Initialisation(nullptr, nullptr, nullptr);
    MTWorkspace* original = new MTWorkspace();
    MTWorkspace copy(*original);
    EXPECT_NE(&copy.ItemManager(), &original->ItemManager());
    delete original;  // the copy's items must not lead into the deleted manager
    // The temporary is destroyed at the end of this statement, so the assigned items must not
    // refer to it. The copy itself lives until the end of the test and is destroyed after the
    // context's model has been shut down.
    copy = MTWorkspace(copy);
    mtAPI_Shutdown(nullptr);
}

}  // namespace
}  // namespace cmdlayout::test
