// The window-close and shutdown requests of the client in a prepared session: they unwind the
// screens or restart the function.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/base/layout.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/gui/gui_test_util.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/terminal/screen_test_util.h"

namespace kalvo::test {
namespace {

struct Outcome {
    std::optional<int> levelJump;  // the LS-level jump's value
    std::optional<int> restart;
    int used = 0;
    std::string written;
};

// LS 2 open over LS 1 as the running level's screens while it lives.
struct TwoScreens {
    LSL outer{}, inner{};
    void* saved;
    TwoScreens() {
        outer.curls = 1;
        inner.curls = 2;
        inner.lslsv = &outer;
        fnl& f = threadContext().pGS->fnl;
        saved = f.lsl;
        f.lsl = &inner;
    }
    ~TwoScreens() { threadContext().pGS->fnl.lsl = saved; }
};

class RhintUnwind : public ScreenTest {
protected:
    // Reads `hint` whole with LS 2 current over LS 1, the running function "MENU1".
    Outcome read(const std::string& hint, const std::function<void()>& setUp, const std::string& config = "") {
        Outcome o;
        screen(config, [&](TerminalPipe&) {
            startGuiForTest();
            GuiSessionState& s = guiState();
            s.taskInfo = s.settings = true;
            s.closeSuppressedText = "Closing is not allowed";
            s.closeSuppressed = config.find("suppressCloseWin=true") != std::string::npos;
            TwoScreens screens;
            ZMStrAssignSz(threadContext().pGS->fnl.cfunp, "MENU1");
            setUp();
            guiCaptureWrites(&o.written);
            std::string copy = hint;
            copy.resize(hint.size() + 300);
            try {
                o.used = guiRhint(reinterpret_cast<uint8_t*>(copy.data()), int(hint.size()), -1, 0);
            } catch (const LevelJump& j) {
                o.levelJump = j.value;
            } catch (const RestartException& r) {
                o.restart = r.status;
            }
            guiCaptureWrites(nullptr);
            guiStateEnd();
        });
        return o;
    }
};

const std::string P = "\x1b{!";

TEST_F(RhintUnwind, AWindowCloseForAnOpenScreenThatIsNotCurrentUnwinds) {
    const Outcome open = read(P + "C001", [] {});
    EXPECT_EQ(open.levelJump, 9);
    const Outcome missing = read(P + "C005", [] {});
    EXPECT_FALSE(missing.levelJump.has_value());
    EXPECT_EQ(missing.used, 7);
    const Outcome ignored = read(P + "C-01", [] {});
    EXPECT_FALSE(ignored.levelJump.has_value());
    // the current screen, not marked by the screen input: unwound too
    EXPECT_EQ(read(P + "C002", [] {}).levelJump, 9);
    // the current screen that the screen input marked: reported as unexpected, nothing unwound
    const Outcome marked = read(P + "C002", [] { guiState().inputLs = 2; });
    EXPECT_FALSE(marked.restart.has_value());
    EXPECT_FALSE(marked.levelJump.has_value());
    EXPECT_NE(events().find("Unexpected WINCLOSE Request"), std::string::npos) << events();
}

TEST_F(RhintUnwind, ClosingSuppressedOnlyTellsTheUser) {
    const Outcome o = read(P + "C001", [] {}, "kalvo.virtualMachine.vm.private.suppressCloseWin=true\n");
    EXPECT_FALSE(o.levelJump.has_value());
    EXPECT_EQ(frames(o.written), "00 1E 06 00 16 43 6C 6F 73 69 6E 67 20 69 73 20 6E 6F 74 20 61 6C 6C 6F 77 65 64");
}

TEST_F(RhintUnwind, AShutdownRestartsTheFunctionExceptInTheExitFunction) {
    const Outcome o = read(P + "S", [] {});
    EXPECT_EQ(o.restart, 9);
    const Outcome exitFunction = read(P + "S", [] { ZMStrAssignSz(sysVarStr(SV_XFUNCT), "MENU1"); });
    EXPECT_FALSE(exitFunction.restart.has_value());
    EXPECT_EQ(exitFunction.used, 4);
}

// The GUI end closes the client's open screens, innermost first, then GH_CLOSEDOWN.
TEST_F(RhintUnwind, TheEndClosesTheOpenScreens) {
    std::string written;
    screen("", [&](TerminalPipe&) {
        startGuiForTest();
        {
            TwoScreens screens;
            guiCaptureWrites(&written);
            EXPECT_EQ(guiTerm(), 1);
            guiCaptureWrites(nullptr);
        }
        EXPECT_EQ(guiTerm(), 0);
    });
    EXPECT_EQ(frames(written), "00 08 1C 00 02 | 00 08 09 00 02 | 00 08 1C 00 01 | 00 06 02");
}

// The GUI completion in a prepared session: the client and server identities, the function keys
// and one about box with the session's operator.
TEST_F(RhintUnwind, TheCompletionSetsTheIdentitiesAndSendsTheAboutBox) {
    std::string written, client, server;
    screen("", [&](TerminalPipe&) {
        startGuiForTest();
        guiState().windowHandle = 42;
        guiCaptureWrites(&written);
        guiInit(1);
        guiHints(GH_ABOUT_INFO);  // the same values: not sent again
        guiCaptureWrites(nullptr);
        auto text = [](int n) {
            const ZMStr* v = sysVarStr(n);
            std::string t(zmlayout::strText(v), size_t(zmlayout::strLength(v)));
            return t.substr(0, t.find_last_not_of(' ') + 1);
        };
        client = text(SV_CLIENTID);
        server = text(SV_SERVERID);
        guiStateEnd();
    });
    EXPECT_EQ(client, "HWND=42");
    EXPECT_EQ(server.rfind(std::to_string(getpid()) + ",", 0), 0u) << server;
    EXPECT_LE(server.size(), 48u);
    const std::string f = frames(written);
    // The function keys: eleven entries, entry 0 the terminal's end-of-input character, then the
    // keys the terminal defines (key 1 "ESC O P" first).
    EXPECT_EQ(f.rfind("00 41 07 0B 00 01 04 01 03 1B 4F 50 ", 0), 0u) << f;
    EXPECT_NE(written.find("Operator-id: OP1"), std::string::npos);
    const size_t split = f.find(" | ");
    ASSERT_NE(split, std::string::npos) << f;
    EXPECT_EQ(f.find(" | ", split + 3), std::string::npos) << "one about box";
}

}  // namespace
}  // namespace kalvo::test
