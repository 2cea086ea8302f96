// Contexts across threads: sessions never see each other's items, and an explicit context
// keeps other threads' pushes waiting until its last pop.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmdlayout/cmdlayout.h"
#include "cmdlayout/test_callbacks.h"

namespace cmdlayout::test {
namespace {

using namespace std::chrono_literals;

// One session: builds items named after its thread, exports, re-imports, and checks it sees
// only its own items. Returns an empty text on success, else what went wrong.
std::string runSession(int index) {
    // Every session stores the same two callbacks, so it does not matter which thread's call wins
    // the process-wide slot.
    mtAPI_Initialisation(recordTrace, bracketTranslate, nullptr);
    std::string own = "AC" + std::to_string(index);
    std::string bar = "BAR" + std::to_string(index);
    std::string result;
    // The loop ends after the first round that sets a result; within a round a later check
    // overwrites an earlier message.
    for (int round = 0; round < 20 && result.empty(); ++round) {
        mtAPI_Clear(nullptr);
        mtAPI_RegisterKey(index, "F", 1, "K", 1, nullptr);
        mtAPI_CreateActionControl(own.c_str(), nullptr);
        mtAPI_SetACVisible(own.c_str(), 1, nullptr);
        mtAPI_SetACCaption(own.c_str(), own.c_str(), 1, nullptr);
        mtAPI_CreateControlBar(bar.c_str(), nullptr);
        mtAPI_SetCBType(bar.c_str(), "TB", nullptr);
        mtAPI_AddCBChild(bar.c_str(), own.c_str(), nullptr);
        const char* exported = mtAPI_BeginExport(1, nullptr);
        // The text is copied because the import below reads it after mtAPI_Clear. A null export
        // becomes an empty text, which fails the search that follows.
        std::string text = exported != nullptr ? exported : "";
        // For index 3 the export must hold "7~AC3~" and "b~[AC3]~"; the brackets show that the
        // caption went through bracketTranslate. The closing "~" keeps AC1 from matching AC10.
        if (text.find("7~" + own + "~") == std::string::npos ||
            text.find("b~[" + own + "]~") == std::string::npos)
            result = "own items missing: " + text;
        if (mtAPI_GetNumVisibleActionControls() != 1) result = "foreign items seen";
        mtAPI_Clear(nullptr);
        // Starting at -1 makes an import that leaves err untouched count as a failure.
        int err = -1;
        mtAPI_Import(text.c_str(), &err);
        if (err != 0 || mtAPI_ActionControlExists(own.c_str(), nullptr) != 1) result = "import";
    }
    mtAPI_Shutdown(nullptr);
    return result;
}

TEST(Contexts, SixteenSessionsAtOnceKeepTheirModelsApart) {
    std::vector<std::future<std::string>> sessions;
    // std::launch::async gives each session a thread, and so a context, of its own; a deferred
    // call would run inside get() on the test's thread.
    for (int i = 0; i < 16; ++i) sessions.push_back(std::async(std::launch::async, runSession, i));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sessions[i].get(), "") << "session " << i;
}

TEST(Contexts, PushedContextNeedsAsManyPopsAsPushes) {
    long long own = mtAPI_GetContext(nullptr);
    mtAPI_PushContext(77, nullptr);
    mtAPI_PushContext(77, nullptr);
    mtAPI_PushContext(78, nullptr);  // refused: the owner would wait for itself
    EXPECT_EQ(mtAPI_GetContext(nullptr), 77);
    long long other = 0;
    // Joining before the checks makes the plain variable readable without a race.
    std::thread([&] { other = mtAPI_GetContext(nullptr); }).join();
    EXPECT_NE(other, 77);
    EXPECT_NE(other, 0);

    std::atomic<bool> pushed{false};
    std::promise<void> release;
    // Blocks inside its push until 77 is fully popped, then keeps 88 until released. It pops 88
    // itself because PopContext ignores threads other than the owner.
    std::thread waiter([&] {
        mtAPI_PushContext(88, nullptr);
        pushed = true;
        release.get_future().wait();
        mtAPI_PopContext(88, nullptr);
    });
    mtAPI_PopContext(78, nullptr);  // not the active id: nothing
    // First of two pops: the depth falls from 2 to 1 and the lock stays held.
    mtAPI_PopContext(77, nullptr);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(pushed.load()) << "a push went through while 77 was still held";
    EXPECT_EQ(mtAPI_GetContext(nullptr), 77);
    mtAPI_PopContext(77, nullptr);
    // Holds even if the waiter already has 88 active, since a pushed id counts only for its owner.
    EXPECT_EQ(mtAPI_GetContext(nullptr), own);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pushed.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(pushed.load());
    release.set_value();
    waiter.join();
}

TEST(Contexts, APushedContextHasItsOwnModel) {
    mtAPI_Initialisation(nullptr, nullptr, nullptr);
    mtAPI_CreateActionControl("MINE", nullptr);
    mtAPI_PushContext(1234567, nullptr);
    EXPECT_EQ(mtAPI_ActionControlExists("MINE", nullptr), 0);
    mtAPI_Initialisation(nullptr, nullptr, nullptr);
    mtAPI_CreateActionControl("PUSHED", nullptr);
    // Shuts down while 1234567 is still active. After the pop the same call would hit the thread's
    // own model, and MINE would be gone.
    mtAPI_Shutdown(nullptr);
    mtAPI_PopContext(1234567, nullptr);
    EXPECT_EQ(mtAPI_ActionControlExists("MINE", nullptr), 1);
    EXPECT_EQ(mtAPI_ActionControlExists("PUSHED", nullptr), 0);
    mtAPI_Shutdown(nullptr);
}

}  // namespace
}  // namespace cmdlayout::test
