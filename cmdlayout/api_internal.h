// Helpers shared by the export files of the library.
#pragma once

#include "cmdlayout/cmdlayout.h"
#include "cmdlayout/items.h"
#include "cmdlayout/workspace.h"

namespace cmdlayout {

// Opens the entry-and-exit trace of an export, labelled with its own name.
#define MT_TRACE_EXPORT() ::cmdlayout::MTTraceScope mtTraceScope_(MT_TRACE_CODE, "%s - ", __func__)

inline void resetError(int* err) {
    if (err != nullptr) *err = 0;
}

inline void setError(int* err, int code) {
    if (err != nullptr) *err = code;
}

// The calling context's workspace, or null.
inline MTWorkspace* workspace() { return container().GetWorkspace(); }

// The calling context's item manager, or null.
inline MTItemManager* itemManager() {
    MTWorkspace* ws = workspace();
    return ws != nullptr ? &ws->ItemManager() : nullptr;
}

// The text of a return code (fixed storage).
const char* returnCodeText(int code);
extern const char* const kErrorCodeNull;

}  // namespace cmdlayout
