/* A C host of libcmdlayout.so, standing in for the kernel's glue: it loads the library with
 * dlopen, finds every export by name, and drives a session through the C interface only.
 * Exit status 0 when every check passed; each failure is printed. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "cmdlayout/cmdlayout.h"

/* Three stages test the library: each name in the table must resolve, two names must not, and then
   a short session builds one action control and one control bar and compares the exported model
   text byte for byte. Most results go through check, which counts failures without stopping, so
   one run reports as many problems as it can. The session runs only when the function pointers it
   needs were all found. main turns the shared counter into the exit status at the end. */
static const char* const kExports[] = {
    "mtAPI_Initialisation", "mtAPI_Shutdown", "mtAPI_Clear", "mtAPI_GetContext",
    "mtAPI_PushContext", "mtAPI_PopContext", "mtAPI_GetStringForReturnCode",
    "mtAPI_ControlBarExists", "mtAPI_ActionControlExists", "mtAPI_CreateControlBar",
    "mtAPI_CreateActionControl", "mtAPI_AddCBChild", "mtAPI_GetCBNumChildren",
    "mtAPI_GetCBChildName", "mtAPI_RemoveCBChild", "mtAPI_GetCBNumVisibleChildren",
    "mtAPI_CreateControlBarStateID", "mtAPI_GetCBType", "mtAPI_SetCBType", "mtAPI_GetCBOrder",
    "mtAPI_SetCBOrder", "mtAPI_GetCBCaption", "mtAPI_SetCBCaption", "mtAPI_SetCBCaptionWrapper",
    "mtAPI_GetCBAppearance_IsFlat", "mtAPI_SetCBAppearance", "mtAPI_GetCBDocked",
    "mtAPI_SetCBDocked", "mtAPI_GetCBParent_IsApp", "mtAPI_SetCBParent",
    "mtAPI_GetCBPersistence", "mtAPI_SetCBPersistence", "mtAPI_GetCBHideClipboard",
    "mtAPI_SetCBHideClipboard", "mtAPI_GetCBIsAppMenu", "mtAPI_SetCBIsAppMenu",
    "mtAPI_GetACStyle", "mtAPI_SetACStyle", "mtAPI_GetACOrder", "mtAPI_SetACOrder",
    "mtAPI_GetACCaption", "mtAPI_SetACCaption", "mtAPI_SetACCaptionWrapper",
    "mtAPI_GetACCaptionOnToolbar", "mtAPI_SetACCaptionOnToolbar", "mtAPI_GetACTooltip",
    "mtAPI_SetACTooltip", "mtAPI_SetACTooltipWrapper", "mtAPI_GetACEnabled",
    "mtAPI_SetACEnabled", "mtAPI_GetACVisible", "mtAPI_SetACVisible", "mtAPI_GetACHotkey",
    "mtAPI_SetACHotkey", "mtAPI_GetACValue_IsOn", "mtAPI_SetACValue", "mtAPI_GetACGlobalCall",
    "mtAPI_SetACGlobalCall", "mtAPI_GetACGlobalCallMap", "mtAPI_SetACGlobalCallMap",
    "mtAPI_GetACFunctionLink", "mtAPI_SetACFunctionLink", "mtAPI_GetACFunctionKey",
    "mtAPI_SetACFunctionKey", "mtAPI_GetACClientAction", "mtAPI_SetACClientAction",
    "mtAPI_GetACToolbarAction", "mtAPI_SetACToolbarAction", "mtAPI_GetACButtonImage",
    "mtAPI_SetACButtonImage", "mtAPI_GetACActionType", "mtAPI_SetACActionType",
    "mtAPI_GetACLogic", "mtAPI_SetACLogic", "mtAPI_GetACGlobalLogicName",
    "mtAPI_SetACGlobalLogicName", "mtAPI_GetACImageDisplayMode", "mtAPI_SetACImageDisplayMode",
    "mtAPI_BeginExport", "mtAPI_EndExport", "mtAPI_Import", "mtAPI_CreateViewableFile",
    "mtAPI_CheckRegistration", "mtAPI_NewRegistration", "mtAPI_ClearFunctionCycleStates",
    "mtAPI_RegisterKey", "mtAPI_KeyChange", "mtAPI_KeyChangeEx", "mtAPI_PushKeys",
    "mtAPI_PopKeys", "mtAPI_GetActiveKeys", "Hash", "Hash2", "Hash3",
    "mtAPI_GetNumVisibleActionControls", "mtAPI_GetVisibleActionControlName",
    "mtAPI_GetNumVisibleToolbars", "mtAPI_GetVisibleToolbarName", "mtAPI_GetNumVisibleTopMenus",
    "mtAPI_GetVisibleTopMenuName", "mtAPI_CreateUniqueName", "mtAPI_ACIsCheck",
    "mtAPI_ACIsDropDown", "mtAPI_ACIsSeparator", "mtAPI_ACIsSimple", "mtAPI_ACIsSplit",
    "mtAPI_CallFunction", "mtAPI_SetProperty", "mtAPI_IndirectSetup",
    "mtAPI_GetPropertyMethodID", "mtAPI_GetPropertyMethodName",
    /* the exported classes' static data */
    "_ZN11MTWorkspace10m_tracePtrE", "_ZN11MTWorkspace10m_transPtrE",
    "_ZN11MTWorkspace11s_ContextIDE", "_ZN11MTWorkspace14s_ContextOwnerE",
    "_ZN11MTWorkspace8s_nDepthE", "_ZN11MTWorkspace13s_ContextLockE"};

static int failures = 0;

/* A failed check is printed and counted but does not end the run, so the checks after it still
   execute. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "libcmdlayout.so";
    /* RTLD_NOW resolves the library's undefined functions at load, so a missing dependency fails
       here with a dlerror text and not later inside a call. RTLD_LOCAL keeps its symbols out of
       the global scope, so lookups must go through this handle. A path without a slash, like the
       default, is looked up along the loader's search path, not in the current directory. */
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
        /* Status 2 tells a library that could not be loaded from failed checks, which give 1. */
        return 2;
    }
    /* The loop continues after a miss so that all absent names are listed in one run. For the data
       symbols dlsym gives the variable's address, so a variable holding zero still passes. */
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        if (dlsym(lib, kExports[i]) == NULL) {
            fprintf(stderr, "FAILED: no export %s\n", kExports[i]);
            ++failures;
        }
    }
    check(dlsym(lib, "mtAPI_ClearKeyList") == NULL, "mtAPI_ClearKeyList is not exported");
    check(dlsym(lib, "mtAPI_AppendKey") == NULL, "mtAPI_AppendKey is not exported");

    /* A session as the kernel drives it: null error arguments throughout. */
    void (*init)(MTTraceCallback, MTTranslateCallback, int*) =
        (void (*)(MTTraceCallback, MTTranslateCallback, int*))dlsym(lib, "mtAPI_Initialisation");
    /* dlsym returns an untyped pointer, so the compiler cannot compare these casts with the
       library. Each one must be kept in step with cmdlayout.h by hand. */
    void (*create)(const char*, int*) = (void (*)(const char*, int*))dlsym(lib, "mtAPI_CreateActionControl");
    void (*createBar)(const char*, int*) = (void (*)(const char*, int*))dlsym(lib, "mtAPI_CreateControlBar");
    void (*setInt)(const char*, int, int*) = (void (*)(const char*, int, int*))dlsym(lib, "mtAPI_SetACVisible");
    void (*setBarType)(const char*, const char*, int*) =
        (void (*)(const char*, const char*, int*))dlsym(lib, "mtAPI_SetCBType");
    void (*addChild)(const char*, const char*, int*) =
        (void (*)(const char*, const char*, int*))dlsym(lib, "mtAPI_AddCBChild");
    /* The arguments after the name are variadic and unchecked: the caller must pass the type that
       the chosen method id expects, an int for ENABLE and a string for CAPTION below. */
    void (*setProperty)(int, const char*, ...) = (void (*)(int, const char*, ...))dlsym(lib, "mtAPI_SetProperty");
    int (*methodId)(const char*, int) = (int (*)(const char*, int))dlsym(lib, "mtAPI_GetPropertyMethodID");
    const char* (*beginExport)(int, int*) = (const char* (*)(int, int*))dlsym(lib, "mtAPI_BeginExport");
    void (*shutdown)(int*) = (void (*)(int*))dlsym(lib, "mtAPI_Shutdown");
    unsigned (*hash)(const char*) = (unsigned (*)(const char*))dlsym(lib, "Hash");
    /* Calling a null pointer would crash before anything was reported. The loop above has already
       printed which name is missing. */
    if (init == NULL || create == NULL || createBar == NULL || setInt == NULL ||
        setBarType == NULL || addChild == NULL || setProperty == NULL || methodId == NULL ||
        beginExport == NULL || shutdown == NULL || hash == NULL) {
        fprintf(stderr, "FAILED: exports missing, session not run\n");
        return 1;
    }
    check(hash("abc") == 807794786u, "Hash(abc)");
    init(NULL, NULL, NULL);
    /* Creation comes before the setters because the item manager ignores a setter for an item that
       does not exist. */
    create("SAVE", NULL);
    /* An action control is written to the model text only while Visible is true, so without this
       call SAVE's own block would be absent from the expected text. */
    setInt("SAVE", 1, NULL);
    setProperty(methodId("ENABLE", 1), "SAVE", 1);
    setProperty(methodId("CAPTION", 1), "SAVE", "Save");
    createBar("MAIN", NULL);
    setBarType("MAIN", "TB", NULL);
    addChild("MAIN", "SAVE", NULL);
    /* Tokens are hexadecimal property ids, each followed by its value. 5 to 6 frames the action
       control and 3 to 4 the bar; inside a frame come the strings, then the integers, then the
       booleans, each group in rising id order. So e~1 is Enabled (14) set through setProperty,
       1d~SAVE is the child (29), and an empty string leaves two adjacent tildes, as in d~~. */
    const char* text = beginExport(0, NULL);
    check(text != NULL &&
              strcmp(text, "1~1e~1~5~7~SAVE~9~Simple~b~Save~d~~10~~12~~13~~14~~16~~17~~1f~~23~~a~0~"
                           "15~0~20~0~22~0~24~1~c~0~e~1~f~1~11~0~6~3~7~MAIN~1d~SAVE~8~TB~b~~1b~CY~a~0~"
                           "18~0~19~0~1a~1~1c~0~21~0~4~2~") == 0,
          "model text of SAVE and MAIN");
    /* No setter runs between the two exports, so the second has nothing new to give. */
    check(beginExport(0, NULL) == NULL, "unchanged model gives null");
    shutdown(NULL);
    /* The repeated call tests that a second shutdown is tolerated; there is no result to check, so
       only a crash would show a problem. */
    shutdown(NULL);
    /* This may unload the library, so no pointer obtained from it can be used afterwards. */
    dlclose(lib);
    return failures == 0 ? 0 : 1;
}
