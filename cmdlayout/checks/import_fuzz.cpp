// Fuzz target: the input, as model text, is imported into a model that already holds items.
// Each run must return; an incomplete text must leave the model's export as it was; any other
// text's export must import again without being found incomplete.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmdlayout/cmdlayout.h"

namespace {

void buildModel() {
    mtAPI_CreateActionControl("SAVE", nullptr);
    mtAPI_SetACVisible("SAVE", 1, nullptr);
    mtAPI_SetACCaptionWrapper("SAVE", "Save", nullptr);
    mtAPI_CreateControlBar("MAIN", nullptr);
    mtAPI_SetCBType("MAIN", "TB", nullptr);
    mtAPI_AddCBChild("MAIN", "SAVE", nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = [] {
        mtAPI_Initialisation(nullptr, nullptr, nullptr);
        return true;
    }();
    (void)initialised;
    mtAPI_Clear(nullptr);
    buildModel();
    std::string before = mtAPI_BeginExport(1, nullptr);
    std::string text(reinterpret_cast<const char*>(data), size);  // stops at an embedded zero
    int err = -1;
    mtAPI_Import(text.c_str(), &err);
    std::string after = mtAPI_BeginExport(1, nullptr);
    if (err == MT_RC_TEXT_INCOMPLETE) {
        if (after != before) std::abort();
        return 0;
    }
    if (err != 0) std::abort();
    mtAPI_Clear(nullptr);
    mtAPI_Import(after.c_str(), &err);
    if (err != 0) std::abort();
    return 0;
}
