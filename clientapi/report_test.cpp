// Report output and screen requests during an execution, against the scripted daemon: the
// default printer, report data on the bus socket, the output socket, terminal clients started
// by the library and the GUI client driven through the dispatch registry.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "clientapi/report.h"
#include "clientapi/test_util.h"
#include "kernel/config/config.h"
#include "platform/dispatch/dispatch.h"

namespace kalvolink::testing {
namespace {

// These tests run whole executions through the public API against a scripted bus daemon and
// compare what reached the callbacks with what the reply bytes described. The helper execute()
// opens a session, installs the callbacks, runs one task and returns its result with the last
// error. The callbacks append to the globals gRecords, gScreens and gCalls, which the tests read
// afterwards. Only gRecords is emptied by execute(), so the fixture or the test has to clear the
// other two before it starts. ScreenTest adds a configured terminal command whose start can be
// seen through a file it writes.
struct Record {
    int format, type, lineControl;
    std::string data;
    bool operator==(const Record&) const = default;
};
std::vector<Record> gRecords;
int gAnswer = 1;

// The end call passes a null data pointer, which is stored as an empty string. Otherwise the
// length decides how much is copied, so the bytes need no terminator.
int recordOutput(int, int format, int type, int lineControl, int length, const char* data) {
    gRecords.push_back({format, type, lineControl, data ? std::string(data, static_cast<size_t>(length)) : ""});
    return gAnswer;
}

// Builds the four-byte record header and its data. A line control of -1 becomes the byte FF, and
// record(0, 1, "hello") is 00 01 00 05 followed by five letters, nine bytes in all.
std::string record(int type, int lineControl, const std::string& data) {
    return std::string{static_cast<char>(type), static_cast<char>(lineControl)} +
           bc::u16(static_cast<unsigned>(data.size())) + data;
}
// Goes first in each scripted reply message below, so the parameter count given to bc::message is
// one higher than the number of parameters that carry content.
std::string info() { return bc::replyInfo({"4", "0", "7"}); }
std::string head(int format) { return bc::message(6, 2, {info(), bc::shortParam(std::to_string(format))}); }
std::string data(const std::string& bytes) { return bc::message(7, 2, {info(), bc::shortParam(bytes)}); }

// One execution answered with `reply`; the result and the last error.
std::pair<int, int> execute(const std::string& reply, ZmOutputFunction out = recordOutput,
                            ZmScreenRequestFunction screen = nullptr, void* parent = nullptr) {
    bc::ClientBusDaemon daemon(sessionScript({reply}));
    int system = -1;
    const int k = openSession(daemon.port(), &system);
    EXPECT_GE(k, 0);
    zmSetOutputFunction(k, out);
    zmSetScreenRequestFunction(k, screen);
    zmSetOCXParent(k, parent);
    // Emptied for each execution, so a test that calls execute() twice sees only the records of
    // the latest one.
    gRecords.clear();
    char params[16];
    int count = 0, size = sizeof params;
    const int rc = zmExecTask(k, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, "");
    // Has to be read before the two close calls, because a failing zmCloseZemo records its own
    // error over this one.
    const int error = zmGetLastError();
    zmCloseZemo(k);
    zmCloseSystem(system);
    return {rc, error};
}

TEST_F(ClientTest, DefaultPrinter) {
    // The result column is the length after trailing line ends are dropped, but at least 1:
    // "abc\r\n" gives 3 and an empty line gives 1. A line feed on its own is kept and gets another
    // one after it.
    struct Case {
        int lineControl;
        std::string data;
        std::string printed;
        int result;
    } const cases[] = {
        {-1, "page", "\fpage\n", 4}, {2, "abc", "\n\nabc\n", 3}, {0, "abc\r\n", "abc\n", 3},
        {1, "x\n", "\nx\n", 1}, {0, "\n", "\n\n", 1}, {0, "", "\n", 1},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const int rc = defaultPrinter(0, 0, 0, c.lineControl, static_cast<int>(c.data.size()),
                                      c.data.data());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.data;
        EXPECT_EQ(rc, c.result) << c.data;
    }
    ::testing::internal::CaptureStdout();
    // The end call, with format and type -1 and null data, must print nothing, not even the line
    // feed that an empty record produces.
    defaultPrinter(0, -1, -1, 0, 0, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ClientTest, ReportDataOnTheBusSocket) {
    // 3000 is 0B B8 in the length field, so both length bytes matter.
    const std::string big(3000, 'r');
    const std::string one = record(0, 1, "hello");
    // Message borders and record borders are independent. The nine bytes of the first record are
    // cut after its header, so one message brings 4 bytes and the next 5, while the third message
    // holds two complete records.
    const std::string reply = head(0) + data(one.substr(0, 4)) + data(one.substr(4)) +
                              data(record(0, 0, big) + record(1, -1, "")) +
                              bc::kernelStatus(0, 0, 0);
    const auto [rc, error] = execute(reply);
    EXPECT_EQ(rc, 1);
    // The format 0 comes from the head message, not from the records. The last entry is the end
    // call, made once the execution is over.
    const std::vector<Record> expected = {
        {0, 0, 1, "hello"}, {0, 0, 0, big}, {0, 1, -1, ""}, {-1, -1, 0, ""}};
    EXPECT_EQ(gRecords, expected);
}

// Data with no preceding head is reported as a bad reply, but the execution goes on to its status
// and succeeds. As no report was active, the end call is missing too.
TEST_F(ClientTest, ReportDataWithoutAHeaderIsSkipped) {
    const auto [rc, error] = execute(data(record(0, 0, "x")) + bc::kernelStatus(0, 0, 0));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(error, kErrBadReply);
    EXPECT_TRUE(gRecords.empty());
}

TEST_F(ClientTest, MalformedReportRepliesEndTheExecution) {
    // In order: a head without its format, a head whose format is no number, an output request
    // without a format, one whose port is no number, and a screen request with no items.
    const std::string cases[] = {
        bc::message(6, 1, {info()}),
        bc::message(6, 2, {info(), bc::shortParam("x")}),
        bc::message(4, 2, {info(), bc::block({"1"})}),
        bc::message(4, 2, {info(), bc::block({"p", "0"})}),
        bc::message(3, 2, {info(), bc::block({})}),
    };
    for (const std::string& c : cases) {
        const auto [rc, error] = execute(c);
        EXPECT_EQ(rc, 0) << bc::hex(c);
        // Nothing follows the malformed message in the script, so the failure may be recorded
        // either as a bad reply or as a failed receive.
        EXPECT_TRUE(error == kErrBadReply || error == kErrRecv) << error;
    }
}

TEST_F(ClientTest, OutputSocketDeliversRecordsThenTheEnd) {
    // The records arrive on a connection of their own while the final status travels on the bus
    // socket. All three must still be delivered before the end call, each with the format 3 taken
    // from the output request.
    bc::OneShotSender kernel(record(0, 0, "one") + record(0, 1, "two") + record(2, 0, "three"));
    const std::string reply =
        bc::message(4, 2, {info(), bc::block({std::to_string(kernel.port()), "3"})}) +
        bc::kernelStatus(0, 0, 0);
    const auto [rc, error] = execute(reply);
    EXPECT_EQ(rc, 1);
    const std::vector<Record> expected = {
        {3, 0, 0, "one"}, {3, 0, 1, "two"}, {3, 2, 0, "three"}, {-1, -1, 0, ""}};
    EXPECT_EQ(gRecords, expected);
}

// ---- screen requests -----------------------------------------------------------------------

struct ScreenCall {
    int gui;
    std::string machine;
    int port;
    std::string format, directory;
};
std::vector<ScreenCall> gScreens;
// With 0 the library starts nothing itself after asking the callback; with 1 it goes on to start
// the configured command.
int gScreenAnswer = 0;
int recordScreen(int, int gui, const char* machine, int port, const char* format,
                 const char* dir) {
    gScreens.push_back({gui, machine, port, format, dir});
    return gScreenAnswer;
}

class ScreenTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        clientDir_ = path("client");
        mkdir(clientDir_.c_str(), 0700);
        makeFile("client/recorder", "#!/bin/sh\necho \"$(pwd) $*\" > \"" + path("started") + "\"\n");
        chmod(path("client/recorder").c_str(), 0700);
        const std::string config = makeFile(
            "kalvo.properties",
            "kalvo.virtualMachine.vm.public.greenScreen.telnetCommandLine=recorder %s %d\n"
            "kalvo.virtualMachine.vm.public.greenScreen.clientDirectory=" + clientDir_ + "\n");
        ASSERT_EQ(loadConfig(config.c_str()), 1);
        gScreens.clear();
    }
    void TearDown() override {
        // The configuration is shared by the process, so it is released here to keep these
        // settings out of later tests.
        releaseConfigManager();
        ClientTest::TearDown();
    }
    // The program runs in its own process and may write its file after execute() has returned,
    // hence the polling. An empty result means that nothing appeared within the time, so a check
    // for absence costs the full wait.
    std::string started(int ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string text = kalvo::test::readFile(path("started"));
            if (!text.empty()) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
    std::string needScreen(const std::vector<std::string>& items) {
        return bc::message(3, 2, {info(), bc::block(items)}) + bc::kernelStatus(0, 0, 0);
    }
    std::string clientDir_;
};

TEST_F(ScreenTest, TextModeStartsTheConfiguredCommand) {
    const auto [rc, error] = execute(needScreen({"2323", "N"}));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(started(), clientDir_ + " 127.0.0.1 2323\n");
}

TEST_F(ScreenTest, TheCallersFunctionDecides) {
    gScreenAnswer = 0;
    execute(needScreen({"2323", "no"}), recordOutput, recordScreen);
    ASSERT_EQ(gScreens.size(), 1u);
    EXPECT_EQ(gScreens[0].gui, 0);
    EXPECT_EQ(gScreens[0].machine, "127.0.0.1");
    EXPECT_EQ(gScreens[0].port, 2323);
    EXPECT_EQ(gScreens[0].format, "recorder %s %d");
    EXPECT_EQ(gScreens[0].directory, clientDir_);
    EXPECT_EQ(started(300), "");
    gScreenAnswer = 1;
    execute(needScreen({"2323", "n"}), recordOutput, recordScreen);
    EXPECT_EQ(started(), clientDir_ + " 127.0.0.1 2323\n");
    gScreenAnswer = 0;
    // A request with a port and no mode text counts as GUI mode. The answer 0 keeps the library
    // from going on to create a client.
    execute(needScreen({"2324"}), recordOutput, recordScreen);
    EXPECT_EQ(gScreens.back().gui, 1);
}

TEST_F(ScreenTest, AProgramThatCannotStartIsErrorFortyFive) {
    // SetUp has already configured the command, so only the start itself can fail. That is
    // recorded as an error while the execution still returns 1.
    unlink(path("client/recorder").c_str());
    const auto [rc, error] = execute(needScreen({"2323", "N"}));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(error, kErrClientStart);
}

namespace dsp = platform::dispatch;

struct Call {
    char kind;  // 'g' get, 'p' put, 'i' invoke
    int id;
    dsp::Value value;
};
std::vector<Call> gCalls;

// Answers every call with success and logs it in order. Only the first argument of an invoke is
// kept, which is enough to tell a connect from a disconnect where both use the same method.
class RecordingClient : public dsp::DispatchObject {
public:
    int getProperty(int id, dsp::Value* value) override {
        gCalls.push_back({'g', id, {}});
        *value = dsp::Value(int32_t{1});
        return dsp::kOk;
    }
    int putProperty(int id, const dsp::Value& value) override {
        gCalls.push_back({'p', id, value});
        return dsp::kOk;
    }
    int invoke(int id, const std::vector<dsp::Value>& args, dsp::Value* result) override {
        gCalls.push_back({'i', id, args.empty() ? dsp::Value() : args[0]});
        if (result) *result = dsp::Value(int32_t{0});
        return dsp::kOk;
    }
};

// The methods the recording control saw in one GUI screen request.
std::vector<int> guiMethods(std::map<int, dsp::Value>* props) {
    dsp::registerClass("KALVOCLIENTOCX.KalVOClientOCXCtrl.1",
                       [] { return std::make_unique<RecordingClient>(); });
    gCalls.clear();
    // Only the address matters: a parent that is not null selects the control class instead of the
    // plain client object.
    int parent = 0;
    const auto [rc, error] = execute(
        bc::message(3, 2, {info(), bc::block({"2323", "Y"})}) + bc::kernelStatus(0, 0, 0),
        recordOutput, nullptr, &parent);
    // Registering a null factory takes the class away again; the test for a missing class relies
    // on this.
    dsp::registerClass("KALVOCLIENTOCX.KalVOClientOCXCtrl.1", nullptr);
    EXPECT_EQ(rc, 1);
    std::vector<int> methods;
    for (const Call& c : gCalls) {
        // A property written more than once keeps its last value here.
        if (c.kind == 'p') (*props)[c.id] = c.value;
        if (c.kind == 'i') methods.push_back(c.id);
    }
    return methods;
}

TEST_F(ScreenTest, GuiModeLoadsASettingsFileFoundAtLoad) {
    // The child process started below enters here and does the real check; the parent only
    // prepares the folder and checks the exit status.
    if (getenv("KALVO_GUI_SETTINGS_CHILD")) {
        std::map<int, dsp::Value> props;
        EXPECT_EQ(guiMethods(&props), (std::vector<int>{29, 31, 32}));
        return;
    }
    // The library looks for "KalvoAPI.kvo" in the folder it is loaded in: run this test again
    // in a folder that holds one.
    makeFile("KalvoAPI.kvo", "settings\n");
    const auto child = kalvo::test::runThisTestBinary(
        "ScreenTest.GuiModeLoadsASettingsFileFoundAtLoad", {{"KALVO_GUI_SETTINGS_CHILD", "1"}});
    EXPECT_EQ(child.status, 0) << child.out;
}

TEST_F(ScreenTest, GuiModeDrivesTheRegisteredControl) {
    dsp::registerClass("KALVOCLIENTOCX.KalVOClientOCXCtrl.1",
                       [] { return std::make_unique<RecordingClient>(); });
    gCalls.clear();
    int parent = 0;
    const auto [rc, error] = execute(needScreen({"2323", "Y"}), recordOutput, nullptr, &parent);
    dsp::registerClass("KALVOCLIENTOCX.KalVOClientOCXCtrl.1", nullptr);
    EXPECT_EQ(rc, 1);
    std::map<int, dsp::Value> props;
    std::vector<int> methods;
    for (const Call& c : gCalls) {
        if (c.kind == 'p') props[c.id] = c.value;
        if (c.kind == 'i') methods.push_back(c.id);
    }
    // The control is asked for property 15 before anything is set or invoked.
    EXPECT_EQ(gCalls.front().kind, 'g');
    EXPECT_EQ(gCalls.front().id, 15);
    EXPECT_EQ(props[1], dsp::Value(std::string("127.0.0.1")));
    EXPECT_EQ(props[3], dsp::Value(int32_t{2323}));
    EXPECT_EQ(props[4], dsp::Value(int32_t{20000}));
    EXPECT_EQ(props[8], dsp::Value(std::string("telnet")));
    EXPECT_EQ(props[10], dsp::Value(std::string("Telnet - 127.0.0.1")));
    EXPECT_EQ(props[16], dsp::Value(std::string("DEMO")));
    EXPECT_EQ(props[17], dsp::Value(std::string("secret")));
    EXPECT_EQ(props[18], dsp::Value(std::string("login:")));
    // No settings file where the library was loaded: no method 29; connect, then at the end of
    // the execution disconnect.
    EXPECT_EQ(methods, (std::vector<int>{31, 32}));
}

TEST_F(ScreenTest, GuiModeWithoutAParentDrivesTheClientObject) {
    dsp::registerClass("KALVOCLIENT.KalVOClient.1", [] { return std::make_unique<RecordingClient>(); });
    gCalls.clear();
    const auto [rc, error] = execute(needScreen({"2323", "GUI"}));
    dsp::registerClass("KALVOCLIENT.KalVOClient.1", nullptr);
    EXPECT_EQ(rc, 1);
    std::map<int, dsp::Value> props;
    std::vector<std::pair<int, dsp::Value>> invokes;
    for (const Call& c : gCalls) {
        if (c.kind == 'p') props[c.id] = c.value;
        if (c.kind == 'i') invokes.emplace_back(c.id, c.value);
    }
    EXPECT_EQ(props[3], dsp::Value(std::string("")));
    // The two classes number their properties differently: the port is 4 on this object but 3 on
    // the control.
    EXPECT_EQ(props[4], dsp::Value(int32_t{2323}));
    EXPECT_EQ(props[59], dsp::Value(int32_t{0}));
    EXPECT_EQ(props.count(18), 0u);
    // Two connection calls with 1, and with 0 when the execution ends.
    const std::vector<std::pair<int, dsp::Value>> expected = {
        {33, dsp::Value(int32_t{1})}, {34, dsp::Value(int32_t{1})},
        {33, dsp::Value(int32_t{0})}, {34, dsp::Value(int32_t{0})}};
    EXPECT_EQ(invokes, expected);
}

TEST_F(ScreenTest, GuiModeWithoutAClassIsErrorOneHundredOne) {
    // Neither class is registered at this point, so creating the client fails. The error is
    // recorded, yet the execution completes.
    const auto [rc, error] = execute(needScreen({"2323"}));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(error, kErrClientObject);
}

}  // namespace
}  // namespace kalvolink::testing
