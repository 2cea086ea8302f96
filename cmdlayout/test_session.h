// The fixture of the model library's tests: each test runs in a fresh context.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdlayout/cmdlayout.h"
#include "cmdlayout/test_callbacks.h"
#include "tests/support/support.h"

namespace cmdlayout::test {
// A fresh context per test, without callbacks unless the test installs them.
class ModelTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mtAPI_Initialisation(nullptr, nullptr, nullptr);
        traceLines().clear();
        translateCalls() = 0;
    }
    void TearDown() override {
        mtAPI_Shutdown(nullptr);
        mtAPI_Initialisation(nullptr, nullptr, nullptr);
        mtAPI_Shutdown(nullptr);
        TempRootTest::TearDown();
    }

    static std::string exportText() {
        const char* text = mtAPI_BeginExport(1, nullptr);
        return text != nullptr ? text : "<null>";
    }

    // SAVE visible and enabled with the caption Save; MAIN of Type TB listing SAVE.
    static void buildSaveAndMain() {
        mtAPI_CreateActionControl("SAVE", nullptr);
        mtAPI_SetACVisible("SAVE", 1, nullptr);
        mtAPI_SetACEnabled("SAVE", 1, nullptr);
        mtAPI_SetACCaptionWrapper("SAVE", "Save", nullptr);
        mtAPI_CreateControlBar("MAIN", nullptr);
        mtAPI_SetCBType("MAIN", "TB", nullptr);
        mtAPI_AddCBChild("MAIN", "SAVE", nullptr);
    }
    // A visible action control listed by a toolbar of its own name plus "BAR".
    static void visibleOnToolbar(const char* ac, const char* bar) {
        mtAPI_CreateActionControl(ac, nullptr);
        mtAPI_SetACVisible(ac, 1, nullptr);
        mtAPI_CreateControlBar(bar, nullptr);
        mtAPI_SetCBType(bar, "TB", nullptr);
        mtAPI_AddCBChild(bar, ac, nullptr);
    }
};

inline const char* const kSaveMainText =
    "1~1e~1~5~7~SAVE~9~Simple~b~Save~d~~10~~12~~13~~14~~16~~17~~1f~~23~~a~0~15~0~20~0~22~0~24~1~"
    "c~0~e~1~f~1~11~0~6~3~7~MAIN~1d~SAVE~8~TB~b~~1b~CY~a~0~18~0~19~0~1a~1~1c~0~21~0~4~2~";
inline const char* const kEmptyModelText = "1~1e~1~2~";

}  // namespace cmdlayout::test
