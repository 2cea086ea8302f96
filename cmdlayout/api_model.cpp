// Exports: lifecycle, return codes, items, children and the property getters and setters.
#include <cstring>

#include "cmdlayout/api_internal.h"

using namespace cmdlayout;

namespace cmdlayout {

// Stands in for an error text when the caller passed no code pointer. It is not empty, so a text
// getter called with a null err on a missing item returns these words rather than an empty value.
const char* const kErrorCodeNull = "Error code null";

// Returns string literals, so the pointer stays valid for the life of the program and must not be
// freed. A number outside the listed codes gets the default text, never null.
const char* returnCodeText(int code) {
    switch (code) {
    case MT_RC_SUCCESS: return "Success";
    case MT_RC_CB_EXISTS: return "Control Bar Already Exists";
    case MT_RC_AC_EXISTS: return "Action Control Already Exists";
    case MT_RC_NO_CB: return "No Control Bar With This Name Exists";
    case MT_RC_NO_AC: return "No Action Control With This Name Exists";
    case MT_RC_TEXT_INCOMPLETE: return "Model Text Incomplete";
    case MT_RC_FILE_NOT_WRITTEN: return "Viewable File Not Written";
    default: return "Couldn't find string for return code";
    }
}

}  // namespace cmdlayout

namespace {

// Selects between the two sets of items, so that one helper body can serve both the CB and the AC
// exports. The property macros pass it in.
enum class Kind { Bar, Action };

// An unknown bar gives MT_RC_NO_CB and an unknown action control gives MT_RC_NO_AC.
int missingCode(Kind kind) { return kind == Kind::Bar ? MT_RC_NO_CB : MT_RC_NO_AC; }

// Asks the exported tests rather than the manager, so each check also runs their trace macro. They
// answer 0 for a null name, which is why the helpers here need no null test of their own. The null
// err keeps the outer caller's code untouched.
bool exists(Kind kind, const char* name) {
    return kind == Kind::Bar ? mtAPI_ControlBarExists(name, nullptr) != 0
                             : mtAPI_ActionControlExists(name, nullptr) != 0;
}

// Callers dereference the result at once, so exists() must have succeeded for the same kind and
// name first.
MTItem* item(MTItemManager& im, Kind kind, const char* name) {
    return kind == Kind::Bar ? im.GetControlBar(name) : im.GetActionControl(name);
}

// The shared body of the by-name getters: existence test, then the read. Runs inside the
// caller's trace scope.
const char* getText(Kind kind, const char* name, int id, int* err) {
    // The code is reset before any return, so without an item manager the caller gets an empty
    // string and no missing-item code.
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr) return "";
    if (!exists(kind, name)) {
        setError(err, missingCode(kind));
        // With an err pointer the text explains the code: an unknown bar yields "No Control Bar
        // With This Name Exists". Without one it is "Error code null". The text alone does not
        // tell a failure from a stored value, so callers should look at the code.
        return err != nullptr ? returnCodeText(missingCode(kind)) : kErrorCodeNull;
    }
    return item(*im, kind, name)->GetString(id).c_str();
}

// A result of 0 can mean a stored zero, an unknown name or no item manager. Only the unknown name
// sets a missing-item code.
int getInt(Kind kind, const char* name, int id, int* err) {
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr) return 0;
    if (!exists(kind, name)) {
        setError(err, missingCode(kind));
        return 0;
    }
    return item(*im, kind, name)->GetInt(id);
}

int getBool(Kind kind, const char* name, int id, int* err) {
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr) return 0;
    if (!exists(kind, name)) {
        setError(err, missingCode(kind));
        return 0;
    }
    return item(*im, kind, name)->GetBool(id) ? 1 : 0;
}

// The item manager when the named item exists; null (with the missing-item code) otherwise.
MTItemManager* forSetter(Kind kind, const char* name, int* err) {
    // Resets the caller's code on behalf of the setters, which therefore do not do it themselves.
    // A null result with the code still reset means there is no item manager.
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr) return nullptr;
    if (!exists(kind, name)) {
        setError(err, missingCode(kind));
        return nullptr;
    }
    return im;
}

// Writes go through the manager by name, not straight to the MTItem as the reads do. The meaningId
// is 0 for plain texts, -1 from the caption wrappers and the caller's own number from the full
// caption setters.
void setText(Kind kind, const char* name, int id, const char* text, int meaningId, int* err) {
    MTItemManager* im = forSetter(kind, name, err);
    if (im == nullptr) return;
    // Null text stores nothing and shares the missing-item code, so for a bar it reports
    // MT_RC_NO_CB. An empty string is not null and is passed on as a value.
    if (text == nullptr) {
        setError(err, missingCode(kind));
        return;
    }
    if (kind == Kind::Bar)
        im->SetCBString(name, id, text, meaningId);
    else
        im->SetACString(name, id, text, meaningId);
}

void setInt(Kind kind, const char* name, int id, int value, int* err) {
    // When forSetter returns null it has already set any code that applies, so the value is
    // dropped with nothing more to report.
    if (MTItemManager* im = forSetter(kind, name, err)) {
        if (kind == Kind::Bar)
            im->SetCBInt(name, id, value);
        else
            im->SetACInt(name, id, value);
    }
}

// Any non-zero int counts as true: 5 is passed on as true, while getBool hands back only 1 or 0.
void setBool(Kind kind, const char* name, int id, int value, int* err) {
    if (MTItemManager* im = forSetter(kind, name, err)) {
        if (kind == Kind::Bar)
            im->SetCBBool(name, id, value != 0);
        else
            im->SetACBool(name, id, value != 0);
    }
}

}  // namespace

extern "C" {

// ---- Lifecycle ----------------------------------------------------------------------------

void mtAPI_Initialisation(MTTraceCallback trace, MTTranslateCallback translate, int* err) {
    resetError(err);
    // mtAPI_Clear repeats this sequence of four calls in the same order, so change the two
    // together.
    MTWorkspace::Initialise(trace, translate);
    container().CreateWorkspace();
    mtAPI_KeyChangeEx(MT_NO_KEY_ID, nullptr);
    mtAPI_IndirectSetup();
}

void mtAPI_Shutdown(int* err) {
    resetError(err);
    // With no workspace, as after an earlier shutdown, the call ends here with the code reset and
    // the trace macro not run.
    if (!container().HasWorkspace()) return;
    { MT_TRACE_EXPORT(); }
    // The trace macro above sits in its own braces, so anything it declares is gone before the
    // workspace is removed.
    container().RemoveWorkspace();
}

void mtAPI_Clear(int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    // Both callbacks are read before the shutdown and handed to Initialise again, so a clear
    // replaces the workspace but the host need not register its trace and translate functions a
    // second time.
    MTTraceCallback trace = MTWorkspace::m_tracePtr.load();
    MTTranslateCallback translate = MTWorkspace::m_transPtr.load();
    // The null err leaves the caller's code, already reset above, out of the nested call.
    mtAPI_Shutdown(nullptr);
    MTWorkspace::Initialise(trace, translate);
    container().CreateWorkspace();
    // The property-name tables outlive a clear, because the setup call below fills them only once
    // per process.
    mtAPI_KeyChangeEx(MT_NO_KEY_ID, nullptr);
    mtAPI_IndirectSetup();
}

long long mtAPI_GetContext(int* err) {
    resetError(err);
    return MTWorkspace::GetContext();
}

void mtAPI_PushContext(long long contextId, int* err) {
    resetError(err);
    MTWorkspace::PushContext(contextId);
}

// The id is handed on unchanged. This layer does not check that a pop matches an earlier push, and
// it does nothing with err beyond the reset.
void mtAPI_PopContext(long long contextId, int* err) {
    resetError(err);
    MTWorkspace::PopContext(contextId);
}

// Takes the code by pointer, so the address of the variable used as err can be passed back as it
// is. A null pointer is answered with text too, never with null.
const char* mtAPI_GetStringForReturnCode(const int* code) {
    return code == nullptr ? kErrorCodeNull : returnCodeText(*code);
}

// ---- Existence, creation, children --------------------------------------------------------

int mtAPI_ControlBarExists(const char* name, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    // The conditional applies to the whole chain of tests, so the result is 1 only if all three
    // hold, and the manager is never asked about a null name. Absence is an answer here, not an
    // error, so no code is set.
    return im != nullptr && name != nullptr && im->ControlBarExists(name) ? 1 : 0;
}

int mtAPI_ActionControlExists(const char* name, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    return im != nullptr && name != nullptr && im->ActionControlExists(name) ? 1 : 0;
}

void mtAPI_CreateControlBar(const char* name, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    // A null name or a missing manager creates nothing and leaves the code reset, so a reset code
    // alone does not prove that the bar now exists.
    if (im == nullptr || name == nullptr) return;
    if (im->ControlBarExists(name))
        setError(err, MT_RC_CB_EXISTS);
    else
        im->CreateControlBar(name);
}

// Only action controls are checked for a clash, so a bar and an action control may share a name. A
// second call with the same name creates nothing and reports MT_RC_AC_EXISTS.
void mtAPI_CreateActionControl(const char* name, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr || name == nullptr) return;
    if (im->ActionControlExists(name))
        setError(err, MT_RC_AC_EXISTS);
    else
        im->CreateActionControl(name);
}

// Only the bar has to exist. The child's name is not checked here against the action controls,
// which is why mtAPI_GetCBNumVisibleChildren and mtAPI_CreateControlBarStateID test each child
// before using it.
void mtAPI_AddCBChild(const char* bar, const char* child, int* err) {
    MT_TRACE_EXPORT();
    MTItemManager* im = forSetter(Kind::Bar, bar, err);
    if (im == nullptr) return;
    // The bar was found at this point, so the code names the child as the missing part.
    if (child == nullptr) {
        setError(err, MT_RC_NO_AC);
        return;
    }
    im->AddCBChild(bar, child);
}

// Counts each listed child, hidden ones and names without an action control included, so it can
// exceed mtAPI_GetCBNumVisibleChildren. Indexes for mtAPI_GetCBChildName run from 0 to this count
// less one.
int mtAPI_GetCBNumChildren(const char* bar, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr) return 0;
    if (!exists(Kind::Bar, bar)) {
        setError(err, MT_RC_NO_CB);
        return 0;
    }
    return static_cast<int>(im->GetControlBar(bar)->Children().size());
}

const char* mtAPI_GetCBChildName(const char* bar, int index, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr) return "";
    if (!exists(Kind::Bar, bar)) {
        setError(err, MT_RC_NO_CB);
        return err != nullptr ? returnCodeText(MT_RC_NO_CB) : kErrorCodeNull;
    }
    const auto& kids = im->GetControlBar(bar)->Children();
    // With three children, index 2 is the last, and 3 or -1 gives an empty string. The code stays
    // reset, since only an unknown bar counts as an error here.
    if (index < 0 || static_cast<size_t>(index) >= kids.size()) return "";
    return kids[static_cast<size_t>(index)].c_str();
}

// ---- Control-bar properties ---------------------------------------------------------------

#define MT_TEXT_PROPERTY(kind, getter, setter, id)                                            \
    const char* getter(const char* name, int* err) {                                         \
        MT_TRACE_EXPORT();                                                                    \
        return getText(kind, name, id, err);                                                  \
    }                                                                                         \
    void setter(const char* name, const char* value, int* err) {                              \
        MT_TRACE_EXPORT();                                                                    \
        setText(kind, name, id, value, 0, err);                                               \
    }
// The generated signatures must match IntGetter and IntSetter in api_numbered.cpp, whose tables
// hold these functions.
#define MT_INT_PROPERTY(kind, getter, setter, id)                                             \
    int getter(const char* name, int* err) {                                                  \
        MT_TRACE_EXPORT();                                                                    \
        return getInt(kind, name, id, err);                                                   \
    }                                                                                         \
    void setter(const char* name, int value, int* err) {                                      \
        MT_TRACE_EXPORT();                                                                    \
        setInt(kind, name, id, value, err);                                                   \
    }
// Flags travel as int in both directions, so these functions fit the same tables as the int
// properties.
#define MT_BOOL_PROPERTY(kind, getter, setter, id)                                            \
    int getter(const char* name, int* err) {                                                  \
        MT_TRACE_EXPORT();                                                                    \
        return getBool(kind, name, id, err);                                                  \
    }                                                                                         \
    void setter(const char* name, int value, int* err) {                                      \
        MT_TRACE_EXPORT();                                                                    \
        setBool(kind, name, id, value, err);                                                  \
    }
// Translatable texts: the setter takes a meaning id; its wrapper stores -1 (not translated).
#define MT_CAPTION_PROPERTY(kind, getter, setter, id)                                         \
    const char* getter(const char* name, int* err) {                                         \
        MT_TRACE_EXPORT();                                                                    \
        return getText(kind, name, id, err);                                                  \
    }                                                                                         \
    void setter(const char* name, const char* value, int meaningId, int* err) {               \
        MT_TRACE_EXPORT();                                                                    \
        setText(kind, name, id, value, meaningId, err);                                       \
    }                                                                                         \
    void setter##Wrapper(const char* name, const char* value, int* err) {                     \
        setter(name, value, -1, err);                                                         \
    }

// The macro chosen fixes the type for reading and writing alike, so changing it moves both sides
// of a property together. A new property can be reached by number only after its functions are
// entered in the tables of api_numbered.cpp.
MT_TEXT_PROPERTY(Kind::Bar, mtAPI_GetCBType, mtAPI_SetCBType, MT_Type)
MT_INT_PROPERTY(Kind::Bar, mtAPI_GetCBOrder, mtAPI_SetCBOrder, MT_Order)
MT_CAPTION_PROPERTY(Kind::Bar, mtAPI_GetCBCaption, mtAPI_SetCBCaption, MT_Caption)
MT_BOOL_PROPERTY(Kind::Bar, mtAPI_GetCBAppearance_IsFlat, mtAPI_SetCBAppearance,
                 MT_AppearanceIsFlat)
MT_BOOL_PROPERTY(Kind::Bar, mtAPI_GetCBDocked, mtAPI_SetCBDocked, MT_Docked)
MT_BOOL_PROPERTY(Kind::Bar, mtAPI_GetCBParent_IsApp, mtAPI_SetCBParent, MT_ParentIsApp)
MT_TEXT_PROPERTY(Kind::Bar, mtAPI_GetCBPersistence, mtAPI_SetCBPersistence, MT_Persistance)
MT_BOOL_PROPERTY(Kind::Bar, mtAPI_GetCBHideClipboard, mtAPI_SetCBHideClipboard,
                 MT_HideClipboard)
MT_BOOL_PROPERTY(Kind::Bar, mtAPI_GetCBIsAppMenu, mtAPI_SetCBIsAppMenu, MT_IsAppMenu)

// ---- Action-control properties ------------------------------------------------------------

MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACStyle, mtAPI_SetACStyle, MT_Style)
MT_INT_PROPERTY(Kind::Action, mtAPI_GetACOrder, mtAPI_SetACOrder, MT_Order)
MT_CAPTION_PROPERTY(Kind::Action, mtAPI_GetACCaption, mtAPI_SetACCaption, MT_Caption)
MT_BOOL_PROPERTY(Kind::Action, mtAPI_GetACCaptionOnToolbar, mtAPI_SetACCaptionOnToolbar,
                 MT_CaptionOnToolbar)
MT_CAPTION_PROPERTY(Kind::Action, mtAPI_GetACTooltip, mtAPI_SetACTooltip, MT_Tooltip)
MT_BOOL_PROPERTY(Kind::Action, mtAPI_GetACEnabled, mtAPI_SetACEnabled, MT_Enabled)
MT_BOOL_PROPERTY(Kind::Action, mtAPI_GetACVisible, mtAPI_SetACVisible, MT_Visible)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACHotkey, mtAPI_SetACHotkey, MT_Hotkey)
MT_BOOL_PROPERTY(Kind::Action, mtAPI_GetACValue_IsOn, mtAPI_SetACValue, MT_Value)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACGlobalCall, mtAPI_SetACGlobalCall, MT_GlobalCall)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACGlobalCallMap, mtAPI_SetACGlobalCallMap,
                 MT_GlobalCallMap)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACFunctionLink, mtAPI_SetACFunctionLink,
                 MT_FunctionLink)
MT_INT_PROPERTY(Kind::Action, mtAPI_GetACFunctionKey, mtAPI_SetACFunctionKey, MT_FunctionKey)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACClientAction, mtAPI_SetACClientAction,
                 MT_ClientAction)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACToolbarAction, mtAPI_SetACToolbarAction,
                 MT_ToolbarAction)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACButtonImage, mtAPI_SetACButtonImage, MT_ButtonImage)
MT_INT_PROPERTY(Kind::Action, mtAPI_GetACActionType, mtAPI_SetACActionType, MT_ActionType)
MT_INT_PROPERTY(Kind::Action, mtAPI_GetACLogic, mtAPI_SetACLogic, MT_LogicID)
MT_TEXT_PROPERTY(Kind::Action, mtAPI_GetACGlobalLogicName, mtAPI_SetACGlobalLogicName,
                 MT_GlobalLogicName)
MT_INT_PROPERTY(Kind::Action, mtAPI_GetACImageDisplayMode, mtAPI_SetACImageDisplayMode,
                MT_ImageDisplayMode)

}  // extern "C"
