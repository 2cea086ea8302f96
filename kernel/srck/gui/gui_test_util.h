// A session with the GUI layer started for the hint tests: GUI mode on, the hint buffer
// allocated, hint output on, every write captured.
#pragma once

#include <string>

#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/gui/gui_hints.h"

namespace kalvo::test {

// The GUI layer of the calling session thread as a finished GUI start leaves it: GUI mode on,
// the hint buffer allocated, the settings taken as read, hint output on.
inline void startGuiForTest() {
    guiResetState();
    guiSetModeOn(true);
    ASSERT_EQ(guiStateStart(), 0);
    guiState().initialised = true;
    guiState().hintOutput = true;
}

class GuiTest : public SessionTest {
protected:
    // Runs `body` in a session whose GUI start is taken as done at `revision`.
    SessionEnd gui(int revision, const std::function<void(std::string& out)>& body,
                   const std::string& config = "kalvo.virtualMachine.trace.level.gui=10\n") {
        return runSession(config, [&] {
            startGuiForTest();
            guiState().revision = revision;
            std::string out;
            guiCaptureWrites(&out);
            body(out);
            guiCaptureWrites(nullptr);
            guiStateEnd();
            guiResetState();
        });
    }
};

// The bytes after the prefix of every frame in `wire` as hex pairs, frames split by " | ".
inline std::string frames(const std::string& wire) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    size_t at = 0;
    while (at + 5 <= wire.size()) {
        const size_t length = (uint8_t(wire[at + 3]) << 8) | uint8_t(wire[at + 4]);
        if (length < 6 || at + length > wire.size()) return out + " <bad frame>";
        if (!out.empty()) out += " | ";
        for (size_t i = at + 3; i < at + length; ++i) {
            if (i > at + 3) out += ' ';
            out += hex[uint8_t(wire[i]) >> 4];
            out += hex[uint8_t(wire[i]) & 15];
        }
        at += length;
    }
    if (at != wire.size()) out += " <trailing bytes>";
    return out;
}

}  // namespace kalvo::test
