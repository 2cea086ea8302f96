// The sample application end to end over telnet: repobuild into a fresh state directory, the
// kernel server as a child on a copy of the sample properties, Debian's telnet client in an
// 80 x 24 tmux pane, libvterm for the screen.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/isam/isam.h"
#include "platform/shm/shm.h"
#include "tests/sample/sql_sample.h"
#include "tests/support/db_servers.h"
#include "tests/support/repo_writer.h"
#include "tests/support/support.h"
#include "tests/support/tmux_harness.h"
#include "tests/support/vterm_screen.h"

namespace kalvo::test {

inline constexpr const char kTelnet[] = "/usr/bin/inetutils-telnet";
inline const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
inline const std::string kProperties = KALVO_SOURCE_DIR "/etc/kalvohost.properties";

inline int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Sets the value of key kalvo.virtualMachine.<key> in a properties text (which must hold it).
inline void setValue(std::string* properties, const std::string& key, const std::string& value) {
    const std::string line = "\nkalvo.virtualMachine." + key + "=";
    const size_t at = properties->find(line);
    ASSERT_NE(at, std::string::npos) << key;
    const size_t from = at + line.size();
    properties->replace(from, properties->find('\n', from) - from, value);
}

class SampleEndToEnd : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        for (const char* program : {kTelnet, "/usr/bin/tmux"})
            ASSERT_EQ(access(program, X_OK), 0) << program << " (scripts/install-deps.sh installs it)";
        mkdir(path("work").c_str(), 0700);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitProgram(pid_, 15000);
        }
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            shm_unlink(platform::shm::segmentPath(name).c_str());
        TempRootTest::TearDown();
    }

    // repobuild over the sample (or `text`) into <state>/sample.
    void build(const std::string& text = "") {
        const std::string description = text.empty() ? kSample : makeFile("app.repo", text);
        const ProgramResult r = runProgram(KALVO_BIN_repobuild, {description, path("state/sample")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The server on a copy of the sample properties: both listener ports (and the task port) on
    // free ports, procfun's trace area on.
    // `extra`: more property lines.
    void startServer(const std::string& extra = "",
                     const std::function<void(std::string*)>& edit = {}) {
        port_ = freeLoopbackPort();
        std::string properties = readFile(kProperties);
        if (edit) edit(&properties);
        setValue(&properties, "network.listener.interactive.port", std::to_string(port_));
        setValue(&properties, "network.listener.task.port", std::to_string(freeLoopbackPort()));
        setValue(&properties, "trace.level.misc", "2");
        properties += "kalvo.virtualMachine.network.listener.interactive.secure.port=" + std::to_string(port_) + "\n";
        properties += extra;
        const std::string file = makeFile("work/kalvohost.properties", properties);
        pid_ = spawnProgram(KALVO_BIN_kalvohost, {"-debug", "-configFile:" + file},
                            {{"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0"}}, path("out.log"), "work");
        ASSERT_GT(pid_, 0);
        // This server's own listener: a server started before in the same test left its lines.
        const std::string listening = "Listening for plain connections on port " + std::to_string(port_);
        ASSERT_TRUE(TmuxPane::waitFor([&] { return out().find(listening) != std::string::npos; }, 15000))
            << out();
    }
    std::string out() { return readFile(path("out.log")); }
    // Stops the server with SIGINT: it ends cleanly and its output has no sanitizer report.
    void stopServer() {
        kill(pid_, SIGINT);
        EXPECT_EQ(waitProgram(pid_, 15000), 0) << out();
        pid_ = -1;
        EXPECT_FALSE(hasSanitizerReport(out())) << out();
    }
    // The trace files, which the sample writes into the state directory: one per session.
    std::vector<std::string> traceFiles() {
        std::vector<std::string> files;
        if (DIR* d = opendir(path("state").c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".TRC") == 0)
                    files.push_back(readFile(path("state/" + name)));
            }
            closedir(d);
        }
        return files;
    }
    std::string traces() {
        std::string all;
        for (const std::string& t : traceFiles()) all += t;
        return all;
    }
    // Waits until `count` sessions' traces hold `text`.
    bool waitTrace(const std::string& text, int count = 1, int ms = 15000) {
        return TmuxPane::waitFor([&] {
            int n = 0;
            for (const std::string& t : traceFiles()) n += t.find(text) != std::string::npos;
            return n >= count;
        }, ms);
    }
    // The records of a file of the sample, read beside the server.
    std::map<std::string, std::string> records(const std::string& file) {
        auto r = readZanRecords(path("state/sample/" + file + ".zan"));
        ziShutdown();
        return r;
    }
    // Logs on as demo in a new pane and waits for the cleared screen.
    void logOn(TmuxPane& pane) {
        ASSERT_TRUE(pane.start({kTelnet, "127.0.0.1", std::to_string(port_)}));
        ASSERT_TRUE(pane.waitOutput("Username: ")) << pane.output() << "\n" << out();
        pane.sendText("demo");
        pane.sendKeys({"Enter"});
        ASSERT_TRUE(pane.waitOutput("Password: ")) << pane.output();
        pane.sendText("x");
        pane.sendKeys({"Enter"});
    }
    // Whether the pane's screen (libvterm over the bytes it got) shows `text` within `ms`.
    static bool shows(TmuxPane& pane, const std::string& text, int ms = 15000) {
        return TmuxPane::waitFor([&] {
            VtermScreen screen(24, 80);
            screen.feed(pane.output());
            for (int r = 0; r < 24; ++r)
                if (screen.rowText(r).find(text) != std::string::npos) return true;
            return false;
        }, ms);
    }

    // The pane's screen as libvterm shows it.
    static void withScreen(TmuxPane& pane, const std::function<void(const VtermScreen&)>& look) {
        VtermScreen screen(24, 80);
        screen.feed(pane.output());
        look(screen);
    }
    static std::string row(TmuxPane& pane, int r) {
        std::string text;
        withScreen(pane, [&](const VtermScreen& s) { text = s.rowText(r); });
        return text;
    }
    // Whether the cursor reaches (row, column), counted from 0, within `ms`.
    static bool cursorAt(TmuxPane& pane, int r, int c, int ms = 15000) {
        return TmuxPane::waitFor([&] {
            std::pair<int, int> at;
            withScreen(pane, [&](const VtermScreen& s) { at = s.cursor(); });
            return at == std::make_pair(r, c);
        }, ms);
    }
    // Types `text` (shown first when it is not empty) and RET.
    static void enter(TmuxPane& pane, const std::string& text) {
        if (!text.empty()) {
            pane.sendText(text);
            EXPECT_TRUE(shows(pane, text)) << text << "\n" << pane.capture();
        }
        pane.sendKeys({"Enter"});
    }
    // Waits until `text` stands in the pane's output `count` times.
    static bool outputHas(TmuxPane& pane, const std::string& text, int count) {
        return TmuxPane::waitFor([&] { return countOf(pane.output(), text) >= count; }, 15000);
    }
    bool traceHas(const std::string& text, int count) {
        return TmuxPane::waitFor([&] { return countOf(traces(), text) >= count; }, 15000);
    }
    // A customer's record as the file holds it, or "" when there is none.
    std::string customer(const std::string& key) {
        const auto cust = records("cust");
        const auto at = cust.find(key);
        return at == cust.end() ? std::string() : at->second;
    }
    // Picks CUSTEDIT from the menu and waits for its mode prompt.
    void openCustEdit(TmuxPane& pane) {
        ASSERT_TRUE(shows(pane, "1  Edit")) << pane.capture() << traces();
        enter(pane, "1");
        ASSERT_TRUE(shows(pane, "MODE: ")) << pane.capture() << traces();
    }
    // A mode letter at the mode prompt: the cursor goes to the customer number.
    void mode(TmuxPane& pane, const std::string& letter) {
        enter(pane, letter);
        ASSERT_TRUE(shows(pane, "MODE: " + letter)) << pane.capture();
        ASSERT_TRUE(cursorAt(pane, kNumberRow, kFieldColumn)) << pane.capture();
    }
    // EOD at the customer number: the mode prompt again, without a mode.
    void endOfData(TmuxPane& pane) {
        enter(pane, "*");
        ASSERT_TRUE(TmuxPane::waitFor([&] { return row(pane, 0).rfind(" MODE:  ", 0) == 0; }))
            << pane.capture();
    }

    // CANCEL ("/" alone) at the mode prompt: "CUSTEDIT done", a key brings the menu back; then
    // the client goes.
    void cancelAndLeave(TmuxPane& pane) {
        enter(pane, "/");
        EXPECT_TRUE(shows(pane, "CUSTEDIT done")) << pane.capture() << traces();
        pane.sendKeys({"Enter"});
        EXPECT_TRUE(shows(pane, "1  Edit")) << pane.capture() << traces();
        ASSERT_TRUE(pane.killProgram());
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    }

    // CUSTEDIT's fields: number, name, city and balance on rows 3 to 6 from column 20.
    static constexpr int kNumberRow = 2, kFieldColumn = 19;
    const std::string kCommitted = "comcheck: point 8 (LS_ITER) COMMITTING, fnl.lsl->curls 1, commitls 1";

    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kalvo::test
