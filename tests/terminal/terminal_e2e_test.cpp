// End to end, as a person at a terminal sees it: Debian's telnet clients in an 80 x 24 tmux
// pane, connected to the kernel server (or to termprobe), the pane's bytes replayed by libvterm
// and compared with what the kernel means to show.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/eventlog/eventlog.h"
#include "platform/shm/shm.h"
#include "kernel/srck/context/codeset.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/repo_writer.h"
#include "tests/support/support.h"
#include "tests/support/terminal_defs.h"
#include "tests/support/tmux_harness.h"
#include "tests/support/vterm_screen.h"

namespace kalvo::test {
namespace {

constexpr const char kTelnet[] = "/usr/bin/inetutils-telnet";  // Debian 12's "telnet"
constexpr const char kTelnetSsl[] = "/usr/bin/telnet-ssl";

// A screen made of the pane's bytes.
VtermScreen* replay(const std::string& bytes, VtermScreen* screen) {
    screen->feed(bytes);
    return screen;
}

bool allBlank(const VtermScreen& s) {
    for (int r = 0; r < s.rows(); ++r)
        if (!s.rowText(r).empty()) return false;
    return true;
}

// tmux keeps a line-drawing cell as the DEC letter it was sent as; libvterm shows the
// box-drawing character.
std::string asDecLetters(std::string text) {
    static const std::pair<const char*, char> kLines[] = {
        {"│", 'x'}, {"─", 'q'}, {"┌", 'l'}, {"┬", 'w'}, {"┐", 'k'}, {"├", 't'},
        {"┼", 'n'}, {"┤", 'u'}, {"└", 'm'}, {"┴", 'v'}, {"┘", 'j'},
    };
    for (const auto& [box, letter] : kLines) {
        for (size_t at = text.find(box); at != std::string::npos; at = text.find(box, at + 1))
            text.replace(at, strlen(box), 1, letter);
    }
    return text;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class TerminalEndToEnd : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        for (const char* program : {kTelnet, kTelnetSsl, "/usr/bin/tmux"})
            ASSERT_EQ(access(program, X_OK), 0) << program << " (scripts/install-deps.sh installs it)";
        zanpath_ = path("zan");
        mkdir(path("trace").c_str(), 0700);
        mkdir(path("work").c_str(), 0700);
        // No function is defined: the session ends where it would run LOGON.
        build("");
    }
    // The repository of `functions` (a description) with the sample's terminal definitions
    // (TERMMAST "DEFAULT " and the ANSI definition CRTCTL "VT220") and its messages; `from` in place
    // of the sample.
    void build(const std::string& functions, const std::string& from = "") {
        const std::string sample = from.empty() ? readFile(KALVO_SOURCE_DIR "/etc/sample/app.repo") : from;
        std::string description = functions;
        for (const auto& [from, to] : {std::pair<const char*, const char*>{"# ---- terminals", "# ---- global value"},
                                       {"# ---- messages", nullptr}}) {
            const size_t at = sample.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            const size_t end = to ? sample.find(to, at) : sample.size();
            ASSERT_NE(end, std::string::npos) << to;
            description += sample.substr(at, end - at);
        }
        const ProgramResult built =
            runProgram(KALVO_BIN_repobuild, {makeFile("app.repo", description), zanpath_, "--replace"});
        ASSERT_EQ(built.status, 0) << built.err;
    }
    // The sample's terminals with SYSDEF2 and the terminal definition naming the UTF-8 code set.
    void buildUtf8() {
        std::string sample = readFile(KALVO_SOURCE_DIR "/etc/sample/app.repo");
        for (const auto& [after, field] : {std::pair<const char*, const char*>{"record SYSDEF2 DEFAULT\n", "  155 = UTF8\n"},
                                           {"record CRTCTL VT220\n", "  118 = UTF8\n"}}) {
            const size_t at = sample.find(after);
            ASSERT_NE(at, std::string::npos) << after;
            sample.insert(at + strlen(after), field);
        }
        build("", sample);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            EXPECT_EQ(waitProgram(pid_, 15000), 0) << out();
            EXPECT_FALSE(hasSanitizerReport(out())) << out();
        }
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            shm_unlink(platform::shm::segmentPath(name).c_str());
        TempRootTest::TearDown();
    }
    // termprobe running `script` into path("probe"), with a telnet client in `pane`: the probe's
    // pid, or 0 (with a failure added) when it or the client did not start.
    pid_t startProbe(const std::string& script, TmuxPane& pane, const EnvChanges& env = {}) {
        const std::string outdir = path("probe");
        const std::string file = makeFile("probe.properties", config());
        const pid_t probe = spawnProgram(KALVO_BIN_termprobe, {file, outdir, script}, {}, path("probe.log"));
        if (probe <= 0) {
            ADD_FAILURE() << "termprobe did not start";
            return 0;
        }
        if (!TmuxPane::waitFor([&] { return !readFile(outdir + "/port").empty(); })) {
            ADD_FAILURE() << readFile(path("probe.log"));
            return 0;
        }
        const std::string port = std::to_string(std::stoi(readFile(outdir + "/port")));
        if (!pane.start({kTelnet, "127.0.0.1", port}, env)) {
            ADD_FAILURE() << "telnet did not start";
            return 0;
        }
        return probe;
    }
    int probeSteps() {
        const std::string steps = readFile(path("probe") + "/steps");
        return steps.empty() ? 0 : std::stoi(steps);
    }
    // The sample's repository generated into the test's zanpath.
    void buildTheSample() {
        const ProgramResult built = runProgram(
            KALVO_BIN_repobuild, {makeFile("sample.repo", readFile(KALVO_SOURCE_DIR "/etc/sample/app.repo")), zanpath_, "--replace"});
        ASSERT_EQ(built.status, 0) << built.err;
    }
    // A probe script: CUSTEDIT loaded, its format and fields painted (customer A0000001), three
    // field inputs on field 2, then `tail`, then a second's wait.
    static std::string custEditFieldScript(const std::string& tail) {
        return "load CUSTEDIT\nclear\nls 1\nfield 1 A0000001\ndpyfrm 1 1\ndpflds 1 4\nflush\n"
               "crtin 2\ncrtin 2\ncrtin 2\n" + tail + "wait 1000\n";
    }
    // Waits until the screen that `pane`'s output draws passes `test`.
    static bool shownIn(TmuxPane& pane, const std::function<bool(VtermScreen&)>& test) {
        return TmuxPane::waitFor([&] {
            VtermScreen screen(24, 80);
            return test(*replay(pane.output(), &screen));
        });
    }
    std::string terminalType_ = "VT220";  // the session's terminal definition
    std::string config(const std::string& extra = "") {
        return "kalvo.virtualMachine.trace.level.misc=1\n"
               "kalvo.virtualMachine.trace.level.io=2\n"
               "kalvo.virtualMachine.trace.path=" + path("trace") + "/\n"
               "kalvo.virtualMachine.database.default.zanpath=" + zanpath_ + "\n"
               "kalvo.virtualMachine.vm.public.terminal.type=" + terminalType_ + "\n"
               "kalvo.virtualMachine.vm.public.enableGUI=false\n"
               "kalvo.virtualMachine.users.user[0].name=fred\n"
               "kalvo.virtualMachine.users.user[0].operator=OP1\n"
               "kalvo.virtualMachine.users.user[0].coDiv=X01\n"
               "kalvo.virtualMachine.vm.public.home=" + path("") + "\n" + extra;
    }
    // The kernel server with a plain port and a TLS port of its own.
    void startServer(const std::string& extra = "") {
        const ProgramResult made =
            runProgram("/bin/sh", {KALVO_SOURCE_DIR "/scripts/make-tls-credentials.sh", "localhost"});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        port_ = freeLoopbackPort();
        tlsPort_ = freeLoopbackPort();
        const std::string file = makeFile(
            "work/k.properties",
            config("kalvo.virtualMachine.network.listener.interactive.port=" + std::to_string(port_) +
                   "\nkalvo.virtualMachine.network.listener.interactive.secure.port=" +
                   std::to_string(tlsPort_) + "\n" + extra));
        pid_ = spawnProgram(KALVO_BIN_kalvohost, {"-debug", "-configFile:" + file},
                            {{"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0"}}, path("out.log"), "work");
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(TmuxPane::waitFor([this] { return out().find("Listening") != std::string::npos; }, 15000))
            << out();
    }
    std::string out() { return readFile(path("out.log")); }
    std::string traces() { return readDirectoryFiles(path("trace")); }
    std::string events() { return readFile(platform::eventlog::eventFilePath("KALVO V9 Client VM")); }
    // Logs fred on in `pane` (the prompt is on the screen).
    void logOn(TmuxPane& pane) {
        pane.sendText("fred");
        pane.sendKeys({"Enter"});
        ASSERT_TRUE(pane.waitOutput("Password: ")) << pane.output();
        pane.sendText("Pw0rdX7q");
        pane.sendKeys({"Enter"});
    }
    bool waitTrace(const std::string& text, int ms = 10000) {
        return TmuxPane::waitFor([&] { return traces().find(text) != std::string::npos; }, ms);
    }

    std::string zanpath_;
    int port_ = 0, tlsPort_ = 0;
    pid_t pid_ = -1;
};

// The log-on through each client: the session clears its screen, and without LOGON in FUNCTDEF
// it ends with a warning that names LOGON; the server closes the connection.
TEST_F(TerminalEndToEnd, TelnetClientsLogOnSeeACleanScreenAndTheSessionEnds) {
    startServer();
    struct Client {
        const char* name;
        std::vector<std::string> command;
    } const clients[] = {
        {"telnet", {kTelnet, "127.0.0.1", ""}},
        {"telnet-ssl", {kTelnetSsl, "127.0.0.1", ""}},
    };
    int sessions = 0;
    for (const Client& c : clients) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = c.command;
        command.back() = std::to_string(port_);
        TmuxPane pane(path(std::string("tmux-") + c.name));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(pane.start(command));
        ASSERT_TRUE(pane.waitOutput("Username: ")) << pane.output();
        ++sessions;
        // The negotiation ended well within the limit.
        const std::string t = traces();
        const std::string negotiated = "TelnetNegotiate: negotiated in ";
        std::vector<long> times;
        for (size_t at = t.find(negotiated); at != std::string::npos; at = t.find(negotiated, at + 1))
            times.push_back(std::stol(t.substr(at + negotiated.size())));
        ASSERT_EQ(int(times.size()), sessions) << t;
        EXPECT_LT(times.back(), 1000);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        const std::string banner = pane.output();
        EXPECT_NE(banner.find("KAL-VO NT Server on "), std::string::npos) << banner;
        EXPECT_NE(banner.find("KAL-VO Version 9.50.14 (9.50.14.0) PR, "), std::string::npos) << banner;

        const int ended = countOf(out(), "Client disconnected:");
        logOn(pane);
        // After the log-on the session clears its screen: 1,920 blank cells, the cursor home
        // (up to the line telnet writes when the server closes the connection).
        const std::string closedLine = "Connection closed by foreign host.";
        bool clean = TmuxPane::waitFor([&] {
            const std::string o = pane.output();
            VtermScreen screen(24, 80);
            replay(o.substr(0, o.find(closedLine)), &screen);
            return allBlank(screen) && screen.cursor() == std::make_pair(0, 0) &&
                   o.find("\x1b[2J") != std::string::npos;
        });
        EXPECT_TRUE(clean) << pane.output();
        const std::string all = pane.output();
        EXPECT_EQ(countOf(all, "fred"), 1) << "the name is echoed once";
        EXPECT_EQ(all.find("Pw0rdX7q"), std::string::npos);
        EXPECT_EQ(traces().find("Pw0rdX7q"), std::string::npos);
        // fred's user entry gives the operator and co/div.
        EXPECT_TRUE(waitTrace("main: operator 'OP1' co/div 'X01'")) << traces();
        EXPECT_NE(traces().find("main.c: WPX Function pointers set to FALSE"), std::string::npos);

        // The session ends where it would run LOGON, and the client sees the connection close.
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") > ended; }))
            << out();
        EXPECT_EQ(countMatchingLines(events(), "\twarning\t0xC000020E\t.*LOGON"), sessions) << events();
        EXPECT_TRUE(TmuxPane::waitFor([&] { return pane.output().find(closedLine) != std::string::npos; }))
            << pane.output();
    }
}

// With "secureConnection" on, a plain client is refused after its log-on (error 714, the
// session ends); a client on the TLS listener goes on to LOGON.
TEST_F(TerminalEndToEnd, SecureConnectionRefusesAPlainClientAndServesTheTlsOne) {
    startServer("kalvo.virtualMachine.vm.public.secureConnection=true\n");
    const std::string clearText = "ZMWspExec: Attempt to execute in clear text mode;\n";
    {
        TmuxPane pane(path("tmux-plain"));
        ASSERT_TRUE(pane.start({kTelnet, "127.0.0.1", std::to_string(port_)}));
        ASSERT_TRUE(pane.waitOutput("Username: ")) << pane.output();
        logOn(pane);
        ASSERT_TRUE(waitTrace(clearText)) << traces();
        EXPECT_TRUE(waitTrace(" SSL required\n"));
        EXPECT_TRUE(waitTrace("ERRSysError: 714"));
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
        EXPECT_EQ(countMatchingLines(events(), "0xC000020E"), 0) << "no LOGON was looked for";
    }
    TmuxPane pane(path("tmux-tls"));
    ASSERT_TRUE(pane.start({kTelnetSsl, "-z", "ssl", "127.0.0.1", std::to_string(tlsPort_)}));
    ASSERT_TRUE(pane.waitOutput("Username: ", 15000)) << pane.output() << "\n" << out();
    logOn(pane);
    EXPECT_TRUE(TmuxPane::waitFor([&] { return countMatchingLines(events(), "0xC000020E") == 1; }))
        << events() << traces();
    EXPECT_EQ(countOf(traces(), clearText), 1);
}

TEST_F(TerminalEndToEnd, TelnetSslReachesThePromptOnTheTlsPort) {
    startServer();
    TmuxPane pane(path("tmux"));
    ASSERT_TRUE(pane.start({kTelnetSsl, "-z", "ssl", "127.0.0.1", std::to_string(tlsPort_)}));
    ASSERT_TRUE(pane.waitOutput("Username: ", 15000)) << pane.output() << "\n" << out();
    EXPECT_NE(out().find("SSL"), std::string::npos) << "the connection came in on the TLS port";
    pane.sendText("fred");
    pane.sendKeys({"Enter"});
    EXPECT_TRUE(pane.waitOutput("Password: ")) << pane.output();
}

// termprobe's screen in the pane: the box, a reversed title, bold text and the cursor as the new
// image has them, and the line input with its echo.
// The sample's screen function CUSTEDIT, generated and loaded through the real loader inside a
// function level, painted over a telnet session: the heading, its format's texts where its HDR
// lines put them, two field values at their fields, the other fields blank; painting both again
// sends none of it.
TEST_F(TerminalEndToEnd, ASampleScreenFunctionsFormatAndFieldsInAPane) {
    ASSERT_NO_FATAL_FAILURE(buildTheSample());
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script",
                                        "load CUSTEDIT\n"
                                        "clear\n"
                                        "clock 2026 2 3\n"
                                        "ls 1\n"
                                        "bit 357 1\n"
                                        "field 1 A0000001\n"
                                        "field 2 ACME\n"
                                        "dpyfrm 1 1\n"
                                        "dpflds 1 4\n"
                                        "flush\n"
                                        "dpyfrm 1 1\n"
                                        "dpflds 1 4\n"
                                        "flush\n"
                                        "wait 3000\n");
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane);
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 10; })) << readFile(path("probe.log"));
    EXPECT_EQ(readFile(outdir + "/load.txt"), "0\n");
    // The LS clears the screen (switch bit 357) on the full screen: the heading comes first, the
    // function's name right-aligned on row 0, the clock's day at row 1, column 1, and the
    // session's company, operator and terminal right-aligned behind it (the terminal's name is
    // the connection's, checked apart).
    const std::vector<std::string> want = {
        std::string(29, ' ') + "CUSTOMER MAINTENANCE" + std::string(22, ' ') + "CUSTEDIT", " 02/03/26",
        "    Number" + std::string(9, ' ') + "A0000001",
        "    Name" + std::string(11, ' ') + "ACME",
        "    City",
        "    Balance",
    };
    std::unique_ptr<VtermScreen> s;
    const bool shown = TmuxPane::waitFor([&] {
        s = std::make_unique<VtermScreen>(24, 80);
        replay(pane.output(), s.get());
        return s->rowText(3).find("ACME") != std::string::npos;
    });
    ASSERT_TRUE(shown) << pane.capture() << readFile(path("probe.log"));
    const std::string heading = s->rowText(1);
    const size_t who = heading.find("P01/PROBE/");
    ASSERT_NE(who, std::string::npos) << heading;
    EXPECT_EQ(heading.size(), 79u) << "the right-aligned text ends at column 78";
    EXPECT_GT(heading.size(), who + 10) << "a terminal name";
    for (int r = 0; r < 24; ++r) {
        SCOPED_TRACE(r);
        const std::string text = r == 1 ? s->rowText(r).substr(0, who) : s->rowText(r);
        std::string expected = r < int(want.size()) ? want[size_t(r)] : "";
        if (r == 1) expected.resize(who, ' ');
        EXPECT_EQ(text, expected);
    }
    // Painting the format and the fields again changes no cell: the pane receives none of their
    // text again.
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 13; })) << readFile(path("probe.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countOf(pane.output(), "CUSTOMER MAINTENANCE"), 1);
    EXPECT_EQ(countOf(pane.output(), "ACME"), 1);
    EXPECT_EQ(waitProgram(probe, 15000), 0) << readFile(path("probe.log"));
}

// The field input over telnet: a loaded function's field takes typed text, a key typed after
// text completes the text and acts on the next input, and the mode prompt takes a letter.
TEST_F(TerminalEndToEnd, AFieldOfALoadedFunctionTakesTextKeysAndTheMode) {
    ASSERT_NO_FATAL_FAILURE(buildTheSample());
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script", custEditFieldScript("modeprompt\n"));
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane);
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 7; })) << readFile(path("probe.log"));
    EXPECT_EQ(readFile(outdir + "/load.txt"), "0\n");
    const auto shown = [&](const std::function<bool(VtermScreen&)>& test) { return shownIn(pane, test); };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane.sendKeys({"G", "l", "o", "b", "e", "x", "Enter"});
    ASSERT_TRUE(TmuxPane::waitFor([&] { return countOf(readFile(outdir + "/crtin.txt"), "\n") >= 1; }))
        << readFile(path("probe.log")) << pane.capture();
    EXPECT_TRUE(shown([](VtermScreen& s) { return s.rowText(3).find("Globex") != std::string::npos; }))
        << pane.capture();
    pane.sendKeys({"A", "B", "Down"});
    // The key after the text: the text is completed, then the next input moves down a field.
    ASSERT_TRUE(TmuxPane::waitFor([&] { return countOf(readFile(outdir + "/crtin.txt"), "\n") >= 3; }))
        << readFile(outdir + "/crtin.txt") << readFile(path("probe.log"));
    EXPECT_EQ(readFile(outdir + "/crtin.txt"), "text Globex key 0 bits 00\ntext AB key 4 bits 00\ntext  key 4 bits 04\n");
    EXPECT_TRUE(shown([](VtermScreen& s) { return s.rowText(23).find("MODE:") != std::string::npos; }))
        << pane.capture();
    pane.sendKeys({"c", "Enter"});
    ASSERT_TRUE(TmuxPane::waitFor([&] { return !readFile(outdir + "/mode.txt").empty(); }))
        << readFile(path("probe.log")) << pane.capture();
    EXPECT_EQ(readFile(outdir + "/mode.txt"), "1 1\n");
    std::string modeLine;
    EXPECT_TRUE(shown([&](VtermScreen& s) { return (modeLine = s.rowText(23)).rfind("Change", 0) == 0; }))
        << "[" << modeLine << "]";
    EXPECT_EQ(waitProgram(probe, 15000), 0) << readFile(path("probe.log"));
}

// A variant of the sample's terminal whose two function keys end a field: F5 is CANCEL, F6 EOD.
// A key typed after text completes the text first and acts at the next input.
TEST_F(TerminalEndToEnd, TwoFunctionKeysOfATerminalVariantEndAField) {
    ASSERT_NO_FATAL_FAILURE(buildTheSample());
    TerminalSpec variant = ansiTerminal("VT2F");
    variant.keys[9] = "\x1b[15~";
    variant.keys[10] = "\x1b[17~";
    writeTerminalDefinitions(zanpath_, {ansiTerminal("VT220"), variant});
    terminalType_ = "VT2F";
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script", custEditFieldScript(""));
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane);
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 7; })) << readFile(path("probe.log"));
    EXPECT_EQ(readFile(outdir + "/load.txt"), "0\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane.sendKeys({"G", "l", "o", "b", "e", "x", "F5"});
    ASSERT_TRUE(TmuxPane::waitFor([&] { return countOf(readFile(outdir + "/crtin.txt"), "\n") >= 2; }))
        << readFile(outdir + "/crtin.txt") << readFile(path("probe.log")) << pane.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane.sendKeys({"F6"});
    ASSERT_TRUE(TmuxPane::waitFor([&] { return countOf(readFile(outdir + "/crtin.txt"), "\n") >= 3; }))
        << readFile(outdir + "/crtin.txt") << readFile(path("probe.log")) << pane.capture();
    EXPECT_EQ(readFile(outdir + "/crtin.txt"), "text Globex key 9 bits 00\ntext  key 9 bits 01\ntext  key 10 bits 03\n");
    const auto shown = [&](const std::function<bool(VtermScreen&)>& test) { return shownIn(pane, test); };
    EXPECT_TRUE(shown([](VtermScreen& s) { return s.rowText(3).find("Globex") != std::string::npos; }))
        << pane.capture();
    EXPECT_EQ(waitProgram(probe, 15000), 0) << readFile(path("probe.log"));
}

TEST_F(TerminalEndToEnd, TheProbesScreenInAPane) {
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script",
                                        "clear\n"
                                        "box 2 1 30 6\n"
                                        "attr 07 01\n"
                                        "put 2 4 Reversed title\n"
                                        "attr 07 02\n"
                                        "put 3 4 Bold text\n"
                                        "attr 42 00\n"
                                        "put 4 4 green on blue\n"
                                        "attr 07 00\n"
                                        "put 23 0 bottom line\n"
                                        "cursor 10 5\n"
                                        "flush\n"
                                        "input 10\n"
                                        "flush\n"
                                        "wait 3000\n");
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane);
    ASSERT_GT(probe, 0);
    const auto stepsDone = [&] { return probeSteps(); };
    ASSERT_TRUE(TmuxPane::waitFor([&] { return stepsDone() >= 12; })) << readFile(path("probe.log"));

    // The image after the flush, and the pane once it shows the cursor there.
    std::istringstream image(readFile(outdir + "/image.txt"));
    std::string line;
    int cursorRow = 0, cursorColumn = 0;
    std::getline(image, line);
    ASSERT_EQ(sscanf(line.c_str(), "cursor %d %d", &cursorRow, &cursorColumn), 2);
    std::vector<std::string> rows(24), attributes(24);
    for (auto& r : rows) std::getline(image, r);
    for (auto& a : attributes) std::getline(image, a);
    VtermScreen* screen = nullptr;
    std::unique_ptr<VtermScreen> s;
    ASSERT_TRUE(TmuxPane::waitFor([&] {
        s = std::make_unique<VtermScreen>(24, 80);
        screen = replay(pane.output(), s.get());
        return screen->cursor() == std::make_pair(cursorRow, cursorColumn) && screen->rowText(2).find("title") != std::string::npos;
    })) << pane.capture();
    for (int r = 0; r < 24; ++r) {
        std::string want = rows[size_t(r)];
        while (!want.empty() && want.back() == ' ') want.pop_back();
        if (r == 23) want = "bottom line";
        EXPECT_EQ(screen->rowText(r), want) << "row " << r;
    }
    EXPECT_EQ(screen->cell(1, 2).text, "┌");
    EXPECT_EQ(screen->cell(1, 30).text, "┐");
    EXPECT_EQ(screen->cell(6, 2).text, "└");
    EXPECT_EQ(screen->cell(6, 30).text, "┘");
    EXPECT_EQ(screen->cell(1, 3).text, "─");
    EXPECT_EQ(screen->cell(3, 2).text, "│");
    const VtermCell title = screen->cell(2, 4);
    EXPECT_EQ(std::make_pair(title.fg, title.bg), std::make_pair(0, 7)) << "reverse: the colours swapped";
    EXPECT_TRUE(screen->cell(3, 4).bold);
    EXPECT_FALSE(screen->cell(2, 4).bold);
    const VtermCell green = screen->cell(4, 4);
    EXPECT_EQ(std::make_pair(green.fg, green.bg), std::make_pair(2, 4));
    EXPECT_EQ(attributes[2].substr(4 * 4, 4), "0701");
    // tmux's own view holds the same text (line-drawing cells as their DEC letters).
    std::string captured;
    for (int r = 0; r < 24; ++r) captured += screen->rowText(r) + "\n";
    while (!captured.empty() && captured.back() == '\n') captured.pop_back();
    EXPECT_EQ(pane.capture(), asDecLetters(captured));

    // The line input: "AB", erase, "C", Enter.
    pane.sendText("AB");
    pane.sendKeys({"BSpace"});
    pane.sendText("C");
    pane.sendKeys({"Enter"});
    ASSERT_TRUE(TmuxPane::waitFor([&] { return !readFile(outdir + "/input.txt").empty(); }))
        << readFile(path("probe.log"));
    EXPECT_EQ(readFile(outdir + "/input.txt"), "2 AC\n");
    EXPECT_TRUE(TmuxPane::waitFor([&] {
        VtermScreen after(24, 80);
        after.feed(pane.output());
        return after.rowText(10) == "     AC";
    })) << pane.capture();
    EXPECT_EQ(waitProgram(probe, 20000), 0) << readFile(path("probe.log"));
}

// The screen layer in a pane: a bordered window over text and its close, a mode text, a message
// that waits for Enter, and function keys as tmux sends them.
TEST_F(TerminalEndToEnd, WindowsModesMessagesAndKeysInAPane) {
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script",
                                        "clear\n"
                                        "put 5 20 UNDER THE WINDOW TEXT\n"
                                        "flush\n"
                                        "window 5 20 5 30\n"
                                        "wait 1500\n"
                                        "pop\n"
                                        "mode 1 0\n"
                                        "wait 1500\n"
                                        "message -1 Record saved\n"
                                        "keys 5\n"
                                        "wait 1000\n");
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane);
    ASSERT_GT(probe, 0);
    const auto stepsDone = [&] { return probeSteps(); };
    const auto shown = [&](const std::function<bool(VtermScreen&)>& test) { return shownIn(pane, test); };

    // The window: 7 x 32 at (4, 19) with its corners, over the text.
    ASSERT_TRUE(TmuxPane::waitFor([&] { return stepsDone() >= 4; })) << readFile(path("probe.log"));
    EXPECT_TRUE(shown([](VtermScreen& s) {
        return s.cell(4, 19).text == "┌" && s.cell(4, 50).text == "┐" && s.cell(10, 19).text == "└" &&
               s.cell(10, 50).text == "┘" && s.cell(4, 30).text == "─" && s.cell(7, 19).text == "│";
    })) << pane.capture();
    // Closed: every covered cell is back.
    EXPECT_TRUE(shown([](VtermScreen& s) {
        bool clean = s.rowText(5) == std::string(20, ' ') + "UNDER THE WINDOW TEXT";
        for (int r : {4, 10}) clean = clean && s.rowText(r).empty();
        return clean;
    })) << pane.capture();
    // The mode text from column 0 of the last row.
    EXPECT_TRUE(shown([](VtermScreen& s) { return s.rowText(23) == "Change"; })) << pane.capture();

    // The message stays until Enter; a key that is no key rings the bell first.
    EXPECT_TRUE(shown([](VtermScreen& s) { return s.rowText(23) == "Record saved"; })) << pane.capture();
    const size_t before = pane.output().size();
    pane.sendKeys({"C-a"});
    EXPECT_TRUE(TmuxPane::waitFor([&] { return pane.output().find('\a', before) != std::string::npos; }))
        << pane.output().substr(before);
    EXPECT_TRUE(readFile(outdir + "/message.txt").empty());
    pane.sendKeys({"Enter"});
    ASSERT_TRUE(TmuxPane::waitFor([&] { return !readFile(outdir + "/message.txt").empty(); }))
        << readFile(path("probe.log"));

    // Keys as tmux sends them, decoded by the terminal's key map.
    for (const char* key : {"Up", "Down", "F1", "Home", "PPage"}) {
        pane.sendKeys({key});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    ASSERT_TRUE(TmuxPane::waitFor([&] { return countOf(readFile(outdir + "/keys.txt"), "\n") >= 5; }))
        << readFile(outdir + "/keys.txt") << readFile(path("probe.log"));
    EXPECT_EQ(readFile(outdir + "/keys.txt"),
              "key 5 UP 1B5B41\nkey 4 DOWN 1B5B42\nkey 1 HELP 1B4F50\nkey 17 TOP 1B5B317E\n"
              "key 15 PREV 1B5B357E\n");
    EXPECT_EQ(waitProgram(probe, 20000), 0) << readFile(path("probe.log"));
}

// The screen painter in a pane: a box with its corners, a horizontal line crossing a vertical
// one in the middle (the cross junction), and the corner marks of two paging areas, one of them
// on the first row of a window without a top border (no top arms there).
TEST_F(TerminalEndToEnd, ThePaintersLinesAndPagingMarksInAPane) {
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script",
                                        "clear\n"
                                        "lines 1\n"
                                        "line 3 5 8 30 126 8 1 0\n"
                                        "line 2 50 10 50 124 8 1 0\n"
                                        "line 6 45 6 55 45 8 1 0\n"
                                        "mark 15 10 18 30\n"
                                        "mark 1 40 3 60\n"
                                        "flush\n"
                                        "wait 3000\n");
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane);
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 8; })) << readFile(path("probe.log"));
    std::unique_ptr<VtermScreen> s;
    ASSERT_TRUE(TmuxPane::waitFor([&] {
        s = std::make_unique<VtermScreen>(24, 80);
        replay(pane.output(), s.get());
        return s->cell(18, 30).text == "┘";
    })) << pane.capture();
    const VtermScreen& screen = *s;
    struct Cell {
        int row, column;
        const char* text;
    } const cells[] = {
        // The box: rows 3 to 8 and columns 5 to 30 (counted from 1).
        {2, 4, "┌"}, {2, 29, "┐"}, {7, 4, "└"}, {7, 29, "┘"}, {2, 10, "─"}, {7, 10, "─"}, {4, 4, "│"}, {4, 29, "│"},
        // The crossing.
        {5, 49, "┼"}, {5, 44, "─"}, {5, 54, "─"}, {1, 49, "│"}, {9, 49, "│"},
        // The paging area of rows 15 to 18 and columns 10 to 30: arms and corners around it.
        {13, 8, "┌"}, {13, 9, "─"}, {13, 10, "─"}, {13, 28, "─"}, {13, 29, "─"}, {13, 30, "┐"},
        {14, 8, "│"}, {17, 8, "│"}, {14, 30, "│"}, {17, 30, "│"},
        {18, 8, "└"}, {18, 30, "┘"}, {18, 9, "─"},
        // The area on the first row: its sides and its bottom corners only.
        {0, 38, "│"}, {0, 60, "│"}, {3, 38, "└"}, {3, 60, "┘"}, {3, 39, "─"},
    };
    for (const Cell& c : cells) EXPECT_EQ(screen.cell(c.row, c.column).text, c.text) << c.row << "," << c.column;
    for (int column = 11; column < 28; ++column) EXPECT_EQ(screen.cell(13, column).text, "") << "arms only at the ends";
    EXPECT_EQ(screen.cell(0, 39).text, "") << "no top arm on the first row";
    EXPECT_EQ(waitProgram(probe, 20000), 0) << readFile(path("probe.log"));
}

// A UTF-8 session (SYSDEF2 and the terminal definition name the UTF-8 code set of CODESET) in a
// UTF-8 pane: text with two-byte characters under a window and back after its close, a message
// of them on the last row, and a typed character that comes back as text of two bytes.
TEST_F(TerminalEndToEnd, AUtf8SessionThroughWindowsAndTheMessageLine) {
    buildUtf8();
    if (HasFatalFailure()) return;
    std::vector<std::string> records = standardCodeSetRecords("UTF8");
    ASSERT_FALSE(records.empty());
    writeZanFile(zanpath_, "CODESET", kCsKeyLength, records);

    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script",
                                        "clear\n"
                                        "put 5 20 Grüße über Straßen\n"
                                        "flush\n"
                                        "window 5 20 5 30\n"
                                        "wait 2000\n"
                                        "pop\n"
                                        "wait 1000\n"
                                        "message 0 Größe ändern\n"
                                        "keys 1\n"
                                        "wait 1000\n");
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane, {{"LC_ALL", "C.UTF-8"}});
    ASSERT_GT(probe, 0);
    const auto shown = [&](const std::function<bool(VtermScreen&)>& test) { return shownIn(pane, test); };
    // The window covers the text (which is there before it, and back after its close).
    EXPECT_TRUE(shown([](VtermScreen& s) {
        return s.cell(4, 19).text == "┌" && s.cell(10, 50).text == "┘" && s.cell(5, 19).text == "│" &&
               s.rowText(5).find("Gr") == std::string::npos;
    })) << pane.capture();
    EXPECT_TRUE(shown([](VtermScreen& s) {
        return s.rowText(5) == std::string(20, ' ') + "Grüße über Straßen" && s.rowText(4).empty() &&
               s.rowText(23) == "Größe ändern";
    })) << pane.capture();
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 8; })) << readFile(path("probe.log"));
    pane.sendText("é");
    ASSERT_TRUE(TmuxPane::waitFor([&] { return !readFile(outdir + "/keys.txt").empty(); }))
        << readFile(path("probe.log"));
    EXPECT_EQ(readFile(outdir + "/keys.txt"), "text 2 C3A9\n");
    EXPECT_EQ(waitProgram(probe, 20000), 0) << readFile(path("probe.log"));
}

// The field editors on fixture fields, the keys typed in the pane: the in-place editor (EDIT
// for insert mode, moves, a typed character, Enter), a text box with word wrap and a choice
// whose marker follows Down.
TEST_F(TerminalEndToEnd, TheFieldEditorsInAPane) {
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script",
                                        "clear\n"
                                        "fixture t 20 0 5 10 abc, def\n"
                                        "edit\n"
                                        "fixture m 10 3 8 10 hello wonderful\n"
                                        "textedit\n"
                                        "fixture r 1 0 14 10 2\n"
                                        "choice\n"
                                        "wait 500\n");
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane);
    ASSERT_GT(probe, 0);
    const auto shown = [&](const std::function<bool(VtermScreen&)>& test) { return shownIn(pane, test); };
    const std::string edited = outdir + "/edit.txt";
    const auto result = [&](const std::string& want) {
        return TmuxPane::waitFor([&] { return readFile(edited) == want; });
    };
    const std::string indent(10, ' ');

    // The in-place editor.
    EXPECT_TRUE(shown([&](VtermScreen& s) { return s.rowText(5) == indent + "abc, def"; })) << pane.capture();
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 2; })) << readFile(path("probe.log"));
    pane.sendKeys({"IC"});
    EXPECT_TRUE(shown([](VtermScreen& s) { return s.rowText(23) == "Edit With Insert"; })) << pane.capture();
    for (int i = 0; i < 5; ++i) pane.sendKeys({"Right"});
    pane.sendText("X");
    EXPECT_TRUE(shown([&](VtermScreen& s) {
        return s.rowText(5) == indent + "abc, Xdef" && s.cursor() == std::make_pair(5, 16);
    })) << pane.capture();
    pane.sendKeys({"Enter"});
    EXPECT_TRUE(result("0 0 7 abc, Xdef\n")) << readFile(edited) << readFile(path("probe.log"));

    // The text box: "hello " on its first row, "wonderful" on its second.
    EXPECT_TRUE(shown([&](VtermScreen& s) {
        return s.rowText(8) == indent + "hello" && s.rowText(9) == indent + "wonderful";
    })) << pane.capture();
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 4; })) << readFile(path("probe.log"));
    pane.sendKeys({"Enter"});
    EXPECT_TRUE(result("0 0 hello wonderful\n")) << readFile(edited) << readFile(path("probe.log"));

    // The choice: the "X" on the second entry's marker cell moves to the third.
    EXPECT_TRUE(shown([&](VtermScreen& s) {
        return s.rowText(14) == indent + " Sure?" && s.rowText(15) == indent + "  Yes" &&
               s.rowText(16) == indent + "X No" && s.rowText(17) == indent + "  Maybe";
    })) << pane.capture();
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 6; })) << readFile(path("probe.log"));
    pane.sendKeys({"Down"});
    EXPECT_TRUE(shown([](VtermScreen& s) {
        return s.cell(16, 10).text != "X" && s.cell(17, 10).text == "X" && s.cursor() == std::make_pair(17, 10);
    })) << pane.capture();
    pane.sendKeys({"Enter"});
    EXPECT_TRUE(result("0 0 3\n")) << readFile(edited) << readFile(path("probe.log"));
    EXPECT_EQ(waitProgram(probe, 20000), 0) << readFile(path("probe.log"));
}

// Typed double-width characters in a UTF-8 session: two cells each, as the terminal shows them.
TEST_F(TerminalEndToEnd, DoubleWidthCharactersTypedIntoTheEditor) {
    buildUtf8();
    if (HasFatalFailure()) return;
    writeZanFile(zanpath_, "CODESET", kCsKeyLength, standardCodeSetRecords("UTF8"));
    const std::string outdir = path("probe");
    mkdir(outdir.c_str(), 0700);
    const std::string script = makeFile("probe.script",
                                        "clear\n"
                                        "fixture t 20 0 5 10\n"
                                        "edit\n"
                                        "wait 500\n");
    TmuxPane pane(path("tmux"));
    const pid_t probe = startProbe(script, pane, {{"LC_ALL", "C.UTF-8"}});
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(TmuxPane::waitFor([&] { return probeSteps() >= 2; })) << readFile(path("probe.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane.sendText("漢字");
    EXPECT_TRUE(TmuxPane::waitFor([&] {
        VtermScreen s(24, 80);
        replay(pane.output(), &s);
        return s.cell(5, 10).text == "漢" && s.cell(5, 10).width == 2 && s.cell(5, 12).text == "字" &&
               s.cell(5, 12).width == 2 && s.cursor() == std::make_pair(5, 14);
    })) << pane.capture();
    pane.sendKeys({"Enter"});
    EXPECT_TRUE(TmuxPane::waitFor([&] { return readFile(outdir + "/edit.txt") == "0 0 5 漢字\n"; }))
        << readFile(outdir + "/edit.txt") << readFile(path("probe.log"));
    EXPECT_EQ(waitProgram(probe, 20000), 0) << readFile(path("probe.log"));
}

// A client that never answers the negotiation is let go at 5 seconds.
TEST_F(TerminalEndToEnd, ASilentClientIsRefusedAtFiveSeconds) {
    startServer();
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectLoopback(port_);
    ASSERT_GE(fd, 0);
    char buffer[256];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    }
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count());
    close(fd);
    EXPECT_EQ(n, 0);
    EXPECT_GE(ms, 4500);
    EXPECT_LE(ms, 5500);
    EXPECT_TRUE(waitTrace("krnlClientThread: User thread shutdown, Socket error"));
}

// The road through real logic: fred logs on, LOGON (whose entry logic ENABLE(&#@LOGONB) logs
// the session on, compiled by the generator when it is first loaded) links to MENU1, which runs
// next, once; MENU1 links to a name that is not defined, and the session reports it and waits
// for a function name until the client leaves.
TEST_F(TerminalEndToEnd, LogonLinksToTheMenuThroughItsOwnLogic) {
    build("record FUNCTDEF LOGON\n  1 = U\n  2 = MENU1\n  10 = 0\n  29 = 1\n"
          "record LSDEF LOGON/01\n  1 = A\n  2 = ACDL\n  9 = 1\n  10 = 1\n"
          "logic LOGON/001\n   | ENABLE(&#@LOGONB)\nend\n"
          "record FUNCTDEF MENU1\n  1 = U\n  2 = NOSUCH\n  10 = 0\n"
          "record LSDEF MENU1/01\n  1 = A\n  2 = ACDL\n  9 = 1\n  10 = 1\n");
    startServer("kalvo.virtualMachine.trace.level.misc=2\n");
    TmuxPane pane(path("tmux"));
    ASSERT_TRUE(pane.start({kTelnet, "127.0.0.1", std::to_string(port_)}));
    ASSERT_TRUE(pane.waitOutput("Username: ")) << pane.output();
    logOn(pane);
    EXPECT_TRUE(waitTrace("main: operator 'OP1' co/div 'X01'")) << traces();
    EXPECT_TRUE(waitTrace("procfun: entry 'MENU1'")) << traces();
    EXPECT_TRUE(waitTrace("ERRSysError: 1 NOSUCH")) << traces();
    ASSERT_TRUE(pane.killProgram());
    EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    const std::string t = traces();
    EXPECT_EQ(countOf(t, "procfun: entry 'LOGON'"), 1) << t;
    EXPECT_LT(t.find("procfun: entry 'LOGON'"), t.find("procfun: entry 'MENU1'"));
    EXPECT_EQ(countMatchingLines(events(), "0xC000020E"), 0) << events();
}

}  // namespace
}  // namespace kalvo::test
