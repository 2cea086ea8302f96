// Exports: the numbered entry, numbered property setting and the property-name tables.
#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>

#include "cmdlayout/api_internal.h"

namespace {

using TextGetter = const char* (*)(const char*, int*);
using NameOp = void (*)(const char*, int*);
using TextSetter = void (*)(const char*, const char*, int*);
using IntGetter = int (*)(const char*, int*);
using IntSetter = void (*)(const char*, int, int*);

// Each table is indexed by the code's remainder; entry 0 is never a code.
const TextGetter kTextGetters[] = {
    nullptr,                  mtAPI_GetCBCaption,       mtAPI_GetCBType,
    mtAPI_GetCBPersistence,   mtAPI_GetACStyle,         mtAPI_GetACCaption,
    mtAPI_GetACTooltip,       mtAPI_GetACHotkey,        mtAPI_GetACGlobalCall,
    mtAPI_GetACGlobalCallMap, mtAPI_GetACFunctionLink,  mtAPI_GetACClientAction,
    mtAPI_GetACToolbarAction, mtAPI_GetACButtonImage,   mtAPI_GetACGlobalLogicName};
// Code 401 runs mtAPI_CreateControlBar and 404 runs mtAPI_Import. The position is the number
// callers use, so inserting an entry in the middle would renumber those after it.
const NameOp kNameOps[] = {nullptr, mtAPI_CreateControlBar, mtAPI_CreateActionControl,
                           mtAPI_CreateViewableFile, mtAPI_Import};
// The full caption and tooltip setters take a meaning id and would not fit TextSetter, so their
// wrappers stand here. The order differs from the getters: the global call map is read with 309
// but written with 514, so one number cannot be worked out from the other.
const TextSetter kTextSetters[] = {
    nullptr,                    mtAPI_AddCBChild,          mtAPI_SetCBCaptionWrapper,
    mtAPI_SetCBType,            mtAPI_SetCBPersistence,    mtAPI_SetACStyle,
    mtAPI_SetACCaptionWrapper,  mtAPI_SetACTooltipWrapper, mtAPI_SetACHotkey,
    mtAPI_SetACGlobalCall,      mtAPI_SetACFunctionLink,   mtAPI_SetACClientAction,
    mtAPI_SetACToolbarAction,   mtAPI_SetACButtonImage,    mtAPI_SetACGlobalCallMap,
    mtAPI_SetACGlobalLogicName};
// Existence tests and the child count have no setter, so the numbers drift apart from the table
// below: visibility is read with 613 and written with 710.
const IntGetter kIntGetters[] = {
    nullptr,                      mtAPI_ControlBarExists,    mtAPI_GetCBOrder,
    mtAPI_GetCBAppearance_IsFlat, mtAPI_GetCBDocked,         mtAPI_GetCBParent_IsApp,
    mtAPI_GetCBHideClipboard,     mtAPI_GetCBIsAppMenu,      mtAPI_GetCBNumChildren,
    mtAPI_ActionControlExists,    mtAPI_GetACOrder,          mtAPI_GetACCaptionOnToolbar,
    mtAPI_GetACEnabled,           mtAPI_GetACVisible,        mtAPI_GetACValue_IsOn,
    mtAPI_GetACFunctionKey,       mtAPI_GetACActionType,     mtAPI_GetACLogic};
// Bars take 701 to 706 and action controls 707 to 714. mtAPI_IndirectSetup repeats these numbers
// by hand, so moving an entry would point a property name at another setter.
const IntSetter kIntSetters[] = {
    nullptr,                  mtAPI_SetCBOrder,            mtAPI_SetCBAppearance,
    mtAPI_SetCBDocked,        mtAPI_SetCBParent,           mtAPI_SetCBHideClipboard,
    mtAPI_SetCBIsAppMenu,     mtAPI_SetACOrder,            mtAPI_SetACCaptionOnToolbar,
    mtAPI_SetACEnabled,       mtAPI_SetACVisible,          mtAPI_SetACValue,
    mtAPI_SetACFunctionKey,   mtAPI_SetACActionType,       mtAPI_SetACLogic};

// The size is deduced from the array, so a longer table needs no change here. Index 0, a negative
// index or one past the end gives null, which callers test before calling: 599 has remainder 99
// and finds nothing.
template <typename T, size_t N>
T entry(const T (&table)[N], int index) {
    return index > 0 && static_cast<size_t>(index) < N ? table[index] : nullptr;
}

using NameTable = std::map<std::string, int>;

// Two tables are needed because a name can occur in both: CAPTION is 502 for a bar and 506 for an
// action control.
struct PropertyNames {
    NameTable controlBar;
    NameTable actionControl;
};

// Filled once by mtAPI_IndirectSetup; lookups see it only after `ready` is set.
PropertyNames& propertyNames() {
    // Keeping the object alive also keeps valid the name pointers that mtAPI_GetPropertyMethodName
    // hands out from the map keys.
    static PropertyNames* names = new PropertyNames();  // never destroyed
    return *names;
}
// Initialisation and each clear call the setup again; this flag turns the repeats into no-ops, so
// the maps never change under a reader.
std::once_flag gSetupOnce;
std::atomic<bool> gNamesReady{false};

}  // namespace

extern "C" {

// The hundreds of the code choose the argument list and the remainder the table entry: 503 is
// shape 5, index 3, so it calls mtAPI_SetCBType with a name and a text. The callee's code is
// returned. An unknown code reads no arguments and returns 0.
int mtAPI_CallFunction(int code, ...) {
    int rc = 0;
    const int shape = code / 100;
    const int index = code % 100;
    va_list args;
    va_start(args, code);
    if (code == 101) {
        mtAPI_EndExport(&rc);
    } else if (code == 201) {
        const char** out = va_arg(args, const char**);
        const char* text = mtAPI_BeginExport(0, &rc);
        if (out != nullptr) *out = text;
    } else if (code == 903) {
        mtAPI_Clear(&rc);
    } else if (code == 901) {
        // The arguments are read into locals one by one, because C++ does not fix the order in
        // which the arguments of a single call are evaluated. The branches below with several
        // arguments do the same.
        const char* name = va_arg(args, const char*);
        int childIndex = va_arg(args, int);
        const char** out = va_arg(args, const char**);
        const char* text = mtAPI_GetCBChildName(name, childIndex, &rc);
        if (out != nullptr) *out = text;
    } else if (shape == 3 && entry(kTextGetters, index) != nullptr) {
        const char* name = va_arg(args, const char*);
        const char** out = va_arg(args, const char**);
        const char* text = entry(kTextGetters, index)(name, &rc);
        // A null out pointer drops only the text; the getter has still run and its code is
        // returned. For a missing item the text stored is the error description.
        if (out != nullptr) *out = text;
    } else if (shape == 4 && entry(kNameOps, index) != nullptr) {
        entry(kNameOps, index)(va_arg(args, const char*), &rc);
    } else if (shape == 5 && entry(kTextSetters, index) != nullptr) {
        const char* name = va_arg(args, const char*);
        const char* text = va_arg(args, const char*);
        entry(kTextSetters, index)(name, text, &rc);
    } else if (shape == 6 && entry(kIntGetters, index) != nullptr) {
        const char* name = va_arg(args, const char*);
        int* out = va_arg(args, int*);
        int value = entry(kIntGetters, index)(name, &rc);
        if (out != nullptr) *out = value;
    } else if (shape == 7 && entry(kIntSetters, index) != nullptr) {
        const char* name = va_arg(args, const char*);
        int value = va_arg(args, int);
        entry(kIntSetters, index)(name, value, &rc);
    }
    va_end(args);
    return rc;
}

// The type of the last argument follows from the code: a string for 5xx and an int for 7xx. Errors
// are discarded through the null err, so an unknown item name or code changes nothing and is not
// reported.
void mtAPI_SetProperty(int code, const char* name, ...) {
    const int shape = code / 100;
    const int index = code % 100;
    va_list args;
    va_start(args, name);
    // 501 adds a child, which is no property.
    if (shape == 5 && index >= 2 && entry(kTextSetters, index) != nullptr)
        entry(kTextSetters, index)(name, va_arg(args, const char*), nullptr);
    else if (shape == 7 && entry(kIntSetters, index) != nullptr)
        entry(kIntSetters, index)(name, va_arg(args, int), nullptr);
    va_end(args);
}

void mtAPI_IndirectSetup(void) {
    std::call_once(gSetupOnce, [] {
        PropertyNames& names = propertyNames();
        // Each number must match a position in the setter tables: TYPE is 503, and entry 3 of
        // kTextSetters is mtAPI_SetCBType.
        names.controlBar = {{"CAPTION", 502},
                            {"TYPE", 503},
                            {"CONTROLBARPERSISTENCE", 504},
                            {"ORDER", 701},
                            {"CONTROLBARAPPEARANCE", 702},
                            {"DOCKED", 703},
                            {"PARENT", 704},
                            {"HIDECLIPBOARDOPTIONS", 705},
                            {"APPLICATIONMENU", 706}};
        names.actionControl = {{"DROPDOWNMENU", 505}, {"CAPTION", 506},
                               {"TOOLTIP", 507},      {"HOTKEY", 508},
                               {"GLOBALCALL", 509},   {"FUNCTIONLINK", 510},
                               {"CLIENTACTION", 511}, {"TOOLBARACTION", 512},
                               {"ICON", 513},         {"GLOBALCALLMAP", 514},
                               {"GLOBALLOGIC", 515},  {"CAPTIONONTOOLBAR", 708},
                               {"ENABLE", 709},       {"VISIBLE", 710},
                               {"VALUE", 711},        {"FUNCTIONKEY", 712},
                               {"ACTIONTYPE", 713},   {"LOGIC", 714}};
        // Set last, with release order, so a thread that reads true with acquire also sees both
        // filled maps.
        gNamesReady.store(true, std::memory_order_release);
    });
}

// The lookup is exact and case-sensitive. It returns 0 for a null or unknown name and before
// setup; 0 is no code, so mtAPI_SetProperty ignores it.
int mtAPI_GetPropertyMethodID(const char* name, int isActionControl) {
    if (name == nullptr || !gNamesReady.load(std::memory_order_acquire)) return 0;
    const PropertyNames& names = propertyNames();
    const NameTable& table = isActionControl != 0 ? names.actionControl : names.controlBar;
    auto it = table.find(name);
    return it == table.end() ? 0 : it->second;
}

// Searches by number, bars first. Since no number occurs twice across the tables, at most one name
// matches: 704 gives PARENT with flag 0, and 709 gives ENABLE with flag 1.
void mtAPI_GetPropertyMethodName(int code, const char** name, int* isActionControl) {
    const char* found = nullptr;
    int flag = 0;
    if (gNamesReady.load(std::memory_order_acquire)) {
        const PropertyNames& names = propertyNames();
        for (const auto& e : names.controlBar)
            if (e.second == code) found = e.first.c_str();
        if (found == nullptr) {
            // The flag stays 1 even if this search finds nothing, so it has meaning only when the
            // name is not null.
            flag = 1;
            for (const auto& e : names.actionControl)
                if (e.second == code) found = e.first.c_str();
        }
    } else {
        flag = 1;
    }
    // Either output may be null when the caller wants just the other.
    if (name != nullptr) *name = found;
    if (isActionControl != nullptr) *isActionControl = flag;
}

}  // extern "C"
