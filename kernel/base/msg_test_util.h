// A session for the message-output tests: a prepared session (real system variables and
// literals) over a real MSGF holding the standard literals and the test's messages, with the
// GUI entries of the base layer recording into the same ordered record as the stand-ins of the
// screen, debugger, detail and rollback check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "kernel/base/message_links.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_test_util.h"

namespace kalvo::test {

inline std::atomic<bool> gGuiClient{false};

// "guiHints <hint> <arguments>": numbers in decimal, texts quoted.
inline void recordHint(int hint, const GuiHintArg* args, int count) {
    std::string line = "guiHints " + std::to_string(hint);
    for (int i = 0; i < count; ++i) {
        line += ' ';
        if (args[i].text) line += "'" + std::string(args[i].text, size_t(args[i].length)) + "'";
        else line += std::to_string(args[i].number);
    }
    recordNeighbourCall(line);
}

// The message output's screen calls, recorded in the same ordered record instead of drawn (the
// screen itself is the terminal layer's and has its own tests): "msgWinSelect <value>",
// "msgWinRestore", "clrLine", "crtPut <text>", "winSetCurAttr message|help", "winRefresh
// message", "scrMarkPending", "fnkStackClear", "crtFlush", "umsgWait <wait> <text>".
inline char gRecordedWindow;
inline MessageLinks recordingScreenLinks(MessageLinks t) {
    t.msgWinSelect = [](int value) -> void* {
        recordNeighbourCall("msgWinSelect " + std::to_string(value));
        return &gRecordedWindow;
    };
    t.msgWinRestore = [](void*) { recordNeighbourCall("msgWinRestore"); };
    t.clrLine = [] { recordNeighbourCall("clrLine"); };
    t.crtPut = [](const char* text, int length) {
        recordNeighbourCall("crtPut " + std::string(text ? text : "", text && length > 0 ? size_t(length) : 0));
    };
    t.winSetCurAttr = [](MessageAttribute a) {
        recordNeighbourCall(a == MessageAttribute::kHelp ? "winSetCurAttr help" : "winSetCurAttr message");
    };
    t.msgWinCopy = [] { recordNeighbourCall("winRefresh message"); };
    t.scrMarkPending = [] { recordNeighbourCall("scrMarkPending"); };
    t.fnkStackClear = [] { recordNeighbourCall("fnkStackClear"); };
    t.crtFlush = [] { recordNeighbourCall("crtFlush"); };
    t.umsgWait = [](const char* text, int wait) {
        recordNeighbourCall("umsgWait " + std::to_string(wait) + " " + (text ? text : ""));
    };
    return t;
}

// A 4GL string of capacity 250 holding `text`.
struct Text {
    explicit Text(const std::string& text = "") { ZMStrAssignN(buffer.get(), text.data(), int(text.size())); }
    ZMStr* get() { return buffer.get(); }
    ZMStrBuffer<250> buffer;
};

// The value of a system variable as text (numbers through Ntoi).
inline std::string var(int number) { return textOf(sysVarStr(number)); }
inline int num(int number) {
    const ZMNum* n = sysVarNum(number);
    return n ? Ntoi(n) : -99999;
}

class MessageTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        gGuiClient = false;
        BaseNeighbours t = baseNeighbours();
        t.guiModeOn = [] { return gGuiClient.load(); };
        t.guiHintList = recordHint;
        setBaseNeighbours(t);
        setGeneratorAreaRecords({});
    }
    void TearDown() override {
        // The session's own entries stay: they are installed once per process.
        BaseNeighbours t = baseNeighbours();
        t.guiModeOn = nullptr;
        t.guiHintList = nullptr;
        setBaseNeighbours(t);
        SessionTest::TearDown();
    }

    // MSGF with the standard literals and `records`, and the terminal files of a preparation.
    void messages(const std::vector<std::string>& records) {
        writeSessionFiles();
        writeMessageFile(95, records);
    }

    // Runs `body` in a prepared session (operator OP1, co/div X01), the record emptied first.
    SessionEnd session(const std::function<void()>& body, const std::string& extra = "") {
        return runSession(extra, [&] {
            prepareSessionData(0, "OP1", "X01", true);
            struct Restore {
                MessageLinks links;
                ~Restore() { setMessageLinks(links); }
            } restore{setMessageLinks(recordingScreenLinks(messageLinks()))};
            clearNeighbourCalls();
            body();
        });
    }

    // The calls recorded since the body began.
    static std::vector<std::string> calls() { return neighbourCalls(); }
    static int count(const std::string& call) {
        const auto all = neighbourCalls();
        return int(std::count(all.begin(), all.end(), call));
    }
    // Whether any recorded call begins with `prefix`.
    static bool called(const std::string& prefix) {
        for (const std::string& c : neighbourCalls()) {
            if (c.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }
};

}  // namespace kalvo::test
