// Exports: model text, function registration, keys and hashes.
#include <cstring>

#include "cmdlayout/api_internal.h"

using namespace cmdlayout;

namespace {

// A key text stands for a key only when it is exactly `length` bytes long; nothing past its
// zero (or past length + 1 bytes) is read.
bool hasLength(const char* text, int length) {
    // Looking at one byte more than the length tells an exact text from a longer one: for length
    // 3, "AB" gives 2, "ABC" gives 3 and "ABCD" gives 4. A negative length must be turned away
    // first, as the cast would make it huge.
    return text != nullptr && length >= 0 &&
           strnlen(text, static_cast<size_t>(length) + 1) == static_cast<size_t>(length);
}

// The state name goes into the id, so equal key texts of two functions normally get different ids.
// The id is a 32-bit sum, so two different keys can still share one.
long long keyId(const std::string& stateName, const char* key, int keyLength) {
    if (!hasLength(key, keyLength)) return MT_NO_KEY_ID;
    return static_cast<long long>(Hash3(stateName.c_str(), key));
}

}  // namespace

extern "C" {

// ---- Model text ---------------------------------------------------------------------------

const char* mtAPI_BeginExport(int force, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    if (ws == nullptr) return nullptr;
    // The text is built in the workspace, which also owns the returned pointer; the next export
    // overwrites it.
    ws->ItemManager().Export(ws->exportText);
    // Null means unchanged here and no workspace above, with err 0 in both cases.
    if (force == 0 && ws->exportText == ws->lastSentText) return nullptr;
    // The text counts as sent as soon as it is handed out. A second unforced call without a change
    // returns null, whether or not mtAPI_EndExport came in between.
    ws->lastSentText = ws->exportText;
    return ws->exportText.c_str();
}

void mtAPI_EndExport(int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
}

// A null text or a missing workspace leaves err at 0; only a text that Import rejects sets a code.
void mtAPI_Import(const char* text, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr || text == nullptr) return;
    if (!im->Import(text)) setError(err, MT_RC_TEXT_INCOMPLETE);
}

void mtAPI_CreateViewableFile(const char* path, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTItemManager* im = itemManager();
    if (im == nullptr) return;
    // Without a workspace err stays 0 as well, so 0 alone does not prove that a file was written.
    if (!im->CreateViewableFile(path)) setError(err, MT_RC_FILE_NOT_WRITTEN);
}

// ---- Function registration ----------------------------------------------------------------

int mtAPI_CheckRegistration(int number, const char* function, int genDate, int genTime,
                            int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    if (ws == nullptr || function == nullptr) return 0;
    std::string name = MakeStateName(number, function);
    if (!ws->ContainsFunctionState(name)) ws->AddFunctionState(name);
    MTFunctionState& state = ws->GetFunctionState(name);
    // Both date and time must match for the stored record length to count. Otherwise the whole
    // state is dropped and 0 is returned.
    if (state.GetFunGenDate() == genDate && state.GetFunGenTime() == genTime)
        return state.GetRecordLength();
    // Removes the state that the reference above points to, so it must not be used after this
    // call. Null is passed so that the caller's err is left alone.
    mtAPI_ClearFunctionCycleStates(number, function, nullptr);
    return 0;
}

void mtAPI_NewRegistration(int number, const char* function, int recordLength, int genDate,
                           int genTime, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    if (ws == nullptr || function == nullptr) return;
    std::string name = MakeStateName(number, function);
    // Nothing is stored for an unknown function. After a mismatch in mtAPI_CheckRegistration the
    // state is gone until mtAPI_RegisterKey or another check adds it.
    if (!ws->ContainsFunctionState(name)) return;
    MTFunctionState& state = ws->GetFunctionState(name);
    state.SetRecordLength(recordLength);
    state.SetFunGenDate(genDate);
    state.SetFunGenTime(genTime);
}

void mtAPI_ClearFunctionCycleStates(int number, const char* function, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    if (ws == nullptr || function == nullptr) return;
    // The registration data goes along with the keys, so the next check starts from a new state.
    ws->RemoveFunctionState(MakeStateName(number, function));
}

// ---- Keys ---------------------------------------------------------------------------------

void mtAPI_RegisterKey(int number, const char* function, int nameLength, const char* key,
                       int keyLength, int* err) {
    (void)nameLength;  // the state name is built from the zero-terminated function name
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    if (ws == nullptr || function == nullptr) return;
    std::string name = MakeStateName(number, function);
    long long id = keyId(name, key, keyLength);
    // The state is added even if the key text does not have the stated length; only the key itself
    // is then left out.
    if (!ws->ContainsFunctionState(name)) ws->AddFunctionState(name);
    MTFunctionState& state = ws->GetFunctionState(name);
    if (id != MT_NO_KEY_ID) state.RegisterKey(id);
}

int mtAPI_KeyChange(int number, const char* function, int nameLength, const char* key,
                    int keyLength, int* err) {
    (void)nameLength;
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    if (ws == nullptr || function == nullptr) return 0;
    std::string name = MakeStateName(number, function);
    long long id = keyId(name, key, keyLength);
    return ws->GetFunctionState(name).KeyChange(id) ? 1 : 0;
}

int mtAPI_KeyChangeEx(long long key, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    // The && binds before the ?:, so a missing workspace gives 0.
    return ws != nullptr && ws->KeyChange(key) ? 1 : 0;
}

long long mtAPI_PushKeys(int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    MTWorkspace* ws = workspace();
    return ws != nullptr ? ws->PushKeys() : 0;
}

void mtAPI_PopKeys(long long key, int* err) {
    MT_TRACE_EXPORT();
    resetError(err);
    if (MTWorkspace* ws = workspace()) ws->PopKeys(key);
}

const long long* mtAPI_GetActiveKeys(int* err) {
    resetError(err);
    MTWorkspace* ws = workspace();
    if (ws == nullptr) return nullptr;
    const MTKeyList& keys = ws->ActiveKeys();
    // The count comes first, then the keys: for keys 5 and 9 the array is 2, 5, 9. It belongs to
    // the workspace and is rebuilt by each call, so callers must copy what they want to keep.
    ws->activeKeysOut.assign(1, static_cast<long long>(keys.size()));
    ws->activeKeysOut.insert(ws->activeKeysOut.end(), keys.begin(), keys.end());
    return ws->activeKeysOut.data();
}

// ---- Hashes -------------------------------------------------------------------------------

unsigned int Hash(const char* text) {
    unsigned int h = 0;
    if (text == nullptr) return 0;
    // Each step multiplies by 65599 and adds the byte, modulo 2^32: "AB" gives 65 * 65599 + 66 =
    // 4264001. Bytes from 0x80 up count as negative on every platform, so 0xE4 adds -28; plain
    // char would make the hash depend on the compiler.
    for (const char* p = text; *p != '\0'; ++p)
        h = h * 65599u + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(*p)));
    return h;
}

// A wrong length gives 0, which is also the hash of an empty text.
unsigned int Hash2(const char* text, int length) {
    return hasLength(text, length) ? Hash(text) : 0;
}

// The sum wraps at 32 bits and ignores the order of the two texts.
unsigned int Hash3(const char* first, const char* second) { return Hash(first) + Hash(second); }

}  // extern "C"
