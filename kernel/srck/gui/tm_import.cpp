#include "kernel/srck/gui/tm_import.h"

#include <string>

#include "cmdlayout/cmdlayout.h"
#include "kernel/srck/gui/gui_internal.h"

namespace {
thread_local bool tSetUp = false;
}

int tmImport(const char* text, size_t length) {
    int err = 0;
    if (!tSetUp) {
        mtAPI_Initialisation(trace, nullptr, &err);
        tSetUp = true;
    }
    mtAPI_Clear(&err);
    // The library reads a terminated text: a NUL inside the client's text ends it there.
    const std::string copy(text ? text : "", text ? length : 0);
    mtAPI_Import(copy.c_str(), &err);
    trace(gui(8), "tmImport: %zu bytes, code %d\n", length, err);
    return err;
}

void tmImportEnd() {
    if (!tSetUp) return;
    int err = 0;
    mtAPI_Shutdown(&err);
    tSetUp = false;
}
