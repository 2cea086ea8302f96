/* The toolbar and menu model library (libcmdlayout.so): its stable C interface.
 *
 * The library keeps one toolbar and menu model per context. A context is the calling thread
 * (its id from gettid()) unless that thread pushed an explicit context with mtAPI_PushContext.
 * Each context is set up with mtAPI_Initialisation and ended with mtAPI_Shutdown; every other
 * export that reaches the model returns its neutral result (0, a null pointer or the empty text)
 * in a context that has no model.
 *
 * Shared conventions:
 *  - The last argument `err` of most exports is optional (may be null). When given it is set to
 *    0 on entry and to one of the MT_RC_ codes below on failure. No export throws.
 *  - Names are zero-terminated byte strings compared byte for byte. Control bars and action
 *    controls have separate name spaces. A null name acts as the name of a missing item.
 *  - Texts returned are owned by the library; never free or change them. A property text stays
 *    valid until that property (or child list) of that item changes, a translated text of that
 *    item is read again, or the model is replaced (mtAPI_Clear, mtAPI_Import, mtAPI_Shutdown).
 *    Fixed message texts stay valid for the life of the process.
 *  - Boolean arguments: any non-zero int is true. Boolean results are 1 or 0.
 *  - Property values are stored per key id: a read sees the value of the newest active key that
 *    has one; a write goes to the newest active key of the current function state.
 *  - Texts cannot hold "~" in the model text: the export writes a text up to its first "~".
 */
#ifndef CMDLAYOUT_CMDLAYOUT_H
#define CMDLAYOUT_CMDLAYOUT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CMDLAYOUT_BUILDING)
#define CMDLAYOUT_API __attribute__((visibility("default")))
#else
#define CMDLAYOUT_API
#endif

/* Return codes delivered through `err`; texts from mtAPI_GetStringForReturnCode. */
enum {
    MT_RC_SUCCESS = 0,              /* "Success" */
    MT_RC_CB_EXISTS = 1,            /* "Control Bar Already Exists" */
    MT_RC_AC_EXISTS = 2,            /* "Action Control Already Exists" */
    MT_RC_NO_CB = 3,                /* "No Control Bar With This Name Exists" */
    MT_RC_NO_AC = 4,                /* "No Action Control With This Name Exists" */
    MT_RC_TEXT_INCOMPLETE = 5,      /* "Model Text Incomplete" (import left the model as it was) */
    MT_RC_FILE_NOT_WRITTEN = 6      /* "Viewable File Not Written" */
};

/* The key id every function state starts with: values stored under it are the base values. */
#define MT_NO_KEY_ID 0x18181818LL

/* The trace level code every traced export uses (trace area 23, level 2). */
#define MT_TRACE_CODE 370

/* Host callbacks. The trace callback is called with (MT_TRACE_CODE, "Entry - %s\n", label) when
 * a traced export starts and with "Exit - %s\n" when it ends. The translate callback receives
 * the text as a short string (byte 0 the maximum length 251, byte 1 the length, then the bytes
 * and a zero), the mode "D" in the same form, the display length 251 and the meaning id; it sets
 * *result to a short string of the same form (the library copies it at once). */
typedef int (*MTTraceCallback)(int level, const char* format, ...);
typedef int (*MTTranslateCallback)(unsigned char* text, unsigned char* mode, int displayLength,
                                   int meaningId, unsigned char** result);

/* ---- Lifecycle ---------------------------------------------------------------------------- */

/* Stores both callbacks (process-wide; the last call wins), gives the calling context a new,
 * empty model (replacing and destroying one it had), makes the no-key id current and builds the
 * property-name tables on the first call. */
CMDLAYOUT_API void mtAPI_Initialisation(MTTraceCallback trace, MTTranslateCallback translate,
                                        int* err);
/* Destroys the calling context's model; does nothing (and traces nothing) when it has none. */
CMDLAYOUT_API void mtAPI_Shutdown(int* err);
/* Replaces the calling context's model by an empty one, with the stored callbacks. */
CMDLAYOUT_API void mtAPI_Clear(int* err);
/* The calling thread's context id. */
CMDLAYOUT_API long long mtAPI_GetContext(int* err);
/* Enter an explicit context (non-zero id) until the matching pop; pushes nest. A push of another
 * id waits while another thread has a context pushed; the owner pushing a second, different id
 * is refused (it would wait for itself). A push of 0, and a pop of an id that is not the active
 * one or by a thread that is not its owner, change nothing. */
CMDLAYOUT_API void mtAPI_PushContext(long long contextId, int* err);
CMDLAYOUT_API void mtAPI_PopContext(long long contextId, int* err);
/* The text of a return code; "Error code null" for a null pointer, "Couldn't find string for
 * return code" for an unknown code. */
CMDLAYOUT_API const char* mtAPI_GetStringForReturnCode(const int* code);

/* ---- Existence, creation and children ----------------------------------------------------- */

CMDLAYOUT_API int mtAPI_ControlBarExists(const char* name, int* err);
CMDLAYOUT_API int mtAPI_ActionControlExists(const char* name, int* err);
/* Code 1 (2) when the item exists, and nothing changes; otherwise makes it with its defaults
 * under the current key. A null name changes nothing. */
CMDLAYOUT_API void mtAPI_CreateControlBar(const char* name, int* err);
CMDLAYOUT_API void mtAPI_CreateActionControl(const char* name, int* err);
/* Appends a child name (the action control need not exist; duplicates are kept). Code 3 for a
 * missing bar. */
CMDLAYOUT_API void mtAPI_AddCBChild(const char* bar, const char* child, int* err);
/* Number of child entries; code 3 and 0 for a missing bar. */
CMDLAYOUT_API int mtAPI_GetCBNumChildren(const char* bar, int* err);
/* Child name at index (from 0); the empty text for an index out of range; for a missing bar
 * code 3 and its text ("Error code null" without err). */
CMDLAYOUT_API const char* mtAPI_GetCBChildName(const char* bar, int index, int* err);
/* Removes every entry equal to child; a missing bar is left alone. */
CMDLAYOUT_API void mtAPI_RemoveCBChild(const char* bar, const char* child);
/* Entries naming an existing, visible action control (duplicates count). 0 for a missing bar. */
CMDLAYOUT_API int mtAPI_GetCBNumVisibleChildren(const char* bar);
/* Hash of what the bar and its children contribute to the model text; 0 when nothing, or when
 * the name is no control bar. */
CMDLAYOUT_API unsigned int mtAPI_CreateControlBarStateID(const char* bar);

/* ---- Property getters and setters ---------------------------------------------------------
 * Getters of a missing item set code 3 (bar) or 4 (action control) and return 0, or for texts
 * the code's text ("Error code null" without err). Setters of a missing item, or with a null
 * text, set that code and change nothing. Caption and Tooltip reads are translated unless their
 * meaning id is -1; the Wrapper setters store the meaning id -1. */

CMDLAYOUT_API const char* mtAPI_GetCBType(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBType(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetCBOrder(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBOrder(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetCBCaption(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBCaption(const char* name, const char* value, int meaningId,
                                      int* err);
CMDLAYOUT_API void mtAPI_SetCBCaptionWrapper(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetCBAppearance_IsFlat(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBAppearance(const char* name, int value, int* err);
CMDLAYOUT_API int mtAPI_GetCBDocked(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBDocked(const char* name, int value, int* err);
CMDLAYOUT_API int mtAPI_GetCBParent_IsApp(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBParent(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetCBPersistence(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBPersistence(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetCBHideClipboard(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBHideClipboard(const char* name, int value, int* err);
CMDLAYOUT_API int mtAPI_GetCBIsAppMenu(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetCBIsAppMenu(const char* name, int value, int* err);

CMDLAYOUT_API const char* mtAPI_GetACStyle(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACStyle(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetACOrder(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACOrder(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACCaption(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACCaption(const char* name, const char* value, int meaningId,
                                      int* err);
CMDLAYOUT_API void mtAPI_SetACCaptionWrapper(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetACCaptionOnToolbar(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACCaptionOnToolbar(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACTooltip(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACTooltip(const char* name, const char* value, int meaningId,
                                      int* err);
CMDLAYOUT_API void mtAPI_SetACTooltipWrapper(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetACEnabled(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACEnabled(const char* name, int value, int* err);
CMDLAYOUT_API int mtAPI_GetACVisible(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACVisible(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACHotkey(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACHotkey(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetACValue_IsOn(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACValue(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACGlobalCall(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACGlobalCall(const char* name, const char* value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACGlobalCallMap(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACGlobalCallMap(const char* name, const char* value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACFunctionLink(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACFunctionLink(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetACFunctionKey(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACFunctionKey(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACClientAction(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACClientAction(const char* name, const char* value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACToolbarAction(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACToolbarAction(const char* name, const char* value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACButtonImage(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACButtonImage(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetACActionType(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACActionType(const char* name, int value, int* err);
CMDLAYOUT_API int mtAPI_GetACLogic(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACLogic(const char* name, int value, int* err);
CMDLAYOUT_API const char* mtAPI_GetACGlobalLogicName(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACGlobalLogicName(const char* name, const char* value, int* err);
CMDLAYOUT_API int mtAPI_GetACImageDisplayMode(const char* name, int* err);
CMDLAYOUT_API void mtAPI_SetACImageDisplayMode(const char* name, int value, int* err);

/* ---- Model text ---------------------------------------------------------------------------- */

/* The model text of the context ("~"-separated tokens, format in cmdlayout/modeltext.h), valid
 * until the next mtAPI_BeginExport, mtAPI_Clear or mtAPI_Shutdown of the context. Null when
 * force is 0 and the text equals the one handed out last. */
CMDLAYOUT_API const char* mtAPI_BeginExport(int force, int* err);
CMDLAYOUT_API void mtAPI_EndExport(int* err);
/* Replaces the model by the one the text describes. The empty or null text changes nothing. A
 * text that ends before its end token sets code 5 and leaves the model as it was. */
CMDLAYOUT_API void mtAPI_Import(const char* text, int* err);
/* Writes the model as an indented file (mode 0600 when created); code 6 when it cannot. */
CMDLAYOUT_API void mtAPI_CreateViewableFile(const char* path, int* err);

/* ---- Function registration and keys --------------------------------------------------------
 * `number` with `function` names a function state: the function name followed by the number in
 * decimal, cut at 127 bytes. A null function name changes nothing. */

/* The recorded length when the state's stamp equals (date, time); otherwise removes the state
 * and returns 0. Makes the state current (and creates it when absent). */
CMDLAYOUT_API int mtAPI_CheckRegistration(int number, const char* function, int genDate,
                                          int genTime, int* err);
/* Records the stamp in an existing state (which becomes current); nothing when absent. */
CMDLAYOUT_API void mtAPI_NewRegistration(int number, const char* function, int recordLength,
                                         int genDate, int genTime, int* err);
CMDLAYOUT_API void mtAPI_ClearFunctionCycleStates(int number, const char* function, int* err);
/* Registers Hash3(state name, key) in the state and makes it the current key. `keyLength` must
 * be the key text's length; otherwise the key stands for the no-key id. */
CMDLAYOUT_API void mtAPI_RegisterKey(int number, const char* function, int nameLength,
                                     const char* key, int keyLength, int* err);
/* Makes the state current and changes to the key: 1 when the key is registered, else 0. */
CMDLAYOUT_API int mtAPI_KeyChange(int number, const char* function, int nameLength,
                                  const char* key, int keyLength, int* err);
/* Changes the current function to key id `key`: 1 when registered, else 0. */
CMDLAYOUT_API int mtAPI_KeyChangeEx(long long key, int* err);
/* Saves the current function and its active keys; returns its current key. */
CMDLAYOUT_API long long mtAPI_PushKeys(int* err);
/* Returns to the function saved by the matching push, restores its keys, then changes to key. */
CMDLAYOUT_API void mtAPI_PopKeys(long long key, int* err);
/* The active keys of the current function: element 0 the count n, then n key ids oldest first.
 * Library storage, valid until the context's next key operation; null without a model. */
CMDLAYOUT_API const long long* mtAPI_GetActiveKeys(int* err);

/* ---- Hashes (any thread, any time) ---------------------------------------------------------- */

/* h = h * 65599 + (signed char)byte over the bytes, modulo 2^32; 0 for null. */
CMDLAYOUT_API unsigned int Hash(const char* text);
/* Hash(text) when text is non-null and its length is exactly `length`; otherwise 0. */
CMDLAYOUT_API unsigned int Hash2(const char* text, int length);
CMDLAYOUT_API unsigned int Hash3(const char* first, const char* second);

/* ---- Visible lists, names and styles -------------------------------------------------------
 * Lists are built afresh at each call; a name index out of range gives the empty text. */

CMDLAYOUT_API int mtAPI_GetNumVisibleActionControls(void);
CMDLAYOUT_API const char* mtAPI_GetVisibleActionControlName(int index);
CMDLAYOUT_API int mtAPI_GetNumVisibleToolbars(int parentIsApp);
CMDLAYOUT_API const char* mtAPI_GetVisibleToolbarName(int index, int parentIsApp);
CMDLAYOUT_API int mtAPI_GetNumVisibleTopMenus(int parentIsApp);
CMDLAYOUT_API const char* mtAPI_GetVisibleTopMenuName(int index, int parentIsApp);
/* Writes into buffer a name of the kind (control bar when isControlBar) that no item has: base,
 * or base followed by the smallest free number. Returns 0; when the name and its zero do not fit
 * in bufferLength bytes (or bufferLength <= 0) returns bufferLength + 4 and leaves the empty
 * text (nothing beyond bufferLength bytes is written). */
CMDLAYOUT_API int mtAPI_CreateUniqueName(int isControlBar, const char* base, int bufferLength,
                                         char* buffer);
CMDLAYOUT_API int mtAPI_ACIsCheck(const char* name);
CMDLAYOUT_API int mtAPI_ACIsDropDown(const char* name);
CMDLAYOUT_API int mtAPI_ACIsSeparator(const char* name);
CMDLAYOUT_API int mtAPI_ACIsSimple(const char* name);
CMDLAYOUT_API int mtAPI_ACIsSplit(const char* name);

/* ---- Numbered entry ------------------------------------------------------------------------
 * Codes (hundreds = calling shape; arguments after the code):
 *   101 EndExport ()                          201 BeginExport (const char** out), never forced
 *   301-314 text getters (name, const char** out): CBCaption CBType CBPersistence ACStyle
 *       ACCaption ACTooltip ACHotkey ACGlobalCall ACGlobalCallMap ACFunctionLink
 *       ACClientAction ACToolbarAction ACButtonImage ACGlobalLogicName
 *   401 CreateControlBar 402 CreateActionControl 403 CreateViewableFile 404 Import (text)
 *   501 AddCBChild (bar, child); 502-515 text setters (name, text): CBCaptionWrapper CBType
 *       CBPersistence ACStyle ACCaptionWrapper ACTooltipWrapper ACHotkey ACGlobalCall
 *       ACFunctionLink ACClientAction ACToolbarAction ACButtonImage ACGlobalCallMap
 *       ACGlobalLogicName
 *   601-617 int getters (name, int* out): ControlBarExists CBOrder CBAppearance_IsFlat CBDocked
 *       CBParent_IsApp CBHideClipboard CBIsAppMenu CBNumChildren ActionControlExists ACOrder
 *       ACCaptionOnToolbar ACEnabled ACVisible ACValue_IsOn ACFunctionKey ACActionType ACLogic
 *   701-714 int setters (name, int): CBOrder CBAppearance CBDocked CBParent CBHideClipboard
 *       CBIsAppMenu ACOrder ACCaptionOnToolbar ACEnabled ACVisible ACValue ACFunctionKey
 *       ACActionType ACLogic
 *   901 GetCBChildName (bar, int index, const char** out)      903 Clear ()
 * Returns the operation's return code; any other code reads no argument and returns 0. */
CMDLAYOUT_API int mtAPI_CallFunction(int code, ...);
/* Codes 502-515 take a const char* value, 701-714 an int; other codes do nothing and read no
 * value. Errors are dropped. */
CMDLAYOUT_API void mtAPI_SetProperty(int code, const char* name, ...);
/* Builds the property-name tables once per process. */
CMDLAYOUT_API void mtAPI_IndirectSetup(void);
/* Code of an upper-case property name in the action-control table (isActionControl non-zero) or
 * the control-bar table; 0 when unknown. */
CMDLAYOUT_API int mtAPI_GetPropertyMethodID(const char* name, int isActionControl);
/* Name of a property code: bar codes give flag 0, action-control codes flag 1, an unknown code a
 * null name and flag 1. Either out pointer may be null. */
CMDLAYOUT_API void mtAPI_GetPropertyMethodName(int code, const char** name, int* isActionControl);

#ifdef __cplusplus
}
#endif

#endif /* CMDLAYOUT_CMDLAYOUT_H */
