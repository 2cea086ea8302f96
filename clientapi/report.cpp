// Report output (output socket and report messages on the bus socket) and screen requests.
#include "clientapi/report.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "kernel/config/config.h"
#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/sock.h"
#include "platform/dirs/dirs.h"
#include "platform/dispatch/dispatch.h"

// Serves what a running task asks of its client: report output and a terminal client for screens.
// Report records arrive in two ways, on a separate socket that outputRequest opens and
// outputRecord reads, or in messages that reportData gathers in a session buffer and cuts into
// records. Both ways lead through deliver to the session's output function, or to defaultPrinter
// when none is set. A report head has to come before its data. GUI clients are kept in one
// process-wide object behind a mutex until closeStartedClient releases them.
extern char** environ;

namespace kalvolink {

namespace {

namespace dsp = platform::dispatch;

// Configuration keys for the client's command line and directory. Without a value, screenRequest
// falls back to "telnet %s %d" and an empty directory.
constexpr char kCommandKey[] = "kalvo.virtualMachine.vm.public.greenScreen.telnetCommandLine";
constexpr char kDirectoryKey[] = "kalvo.virtualMachine.vm.public.greenScreen.clientDirectory";
constexpr char kControlProgId[] = "KALVOCLIENTOCX.KalVOClientOCXCtrl.1";
constexpr char kObjectProgId[] = "KALVOCLIENT.KalVOClient.1";

// The client starter: one per process, made when the library is loaded.
struct CiSession {
    // Held through the whole of connectGui and closeStartedClient, so that threads opening screens
    // at the same time do not mix their machine and logon values.
    std::mutex lock;
    std::string machine = "localhost";
    int port = 23;
    int ssl = 0;
    std::string operatorId, password;
    bool localMachine = false;
    std::string bitmaps;
    std::string settingsFile;
    int connectTimeout = 20000;
    std::unique_ptr<dsp::DispatchObject> control;  // the GUI client control (parent given)
    std::unique_ptr<dsp::DispatchObject> object;   // the GUI client object

    // The working directory is read once, so a later change of directory affects neither path. A
    // settings file there wins over the one iniPath names; when neither exists the name stays
    // empty and connectGui skips loading it.
    CiSession() {
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd - 1)) cwd[0] = 0;
        bitmaps = std::string(cwd) + "/BITMAPS";
        struct stat st;
        const std::string local = std::string(cwd) + "/KalvoAPI.kvo";
        const std::string fromIni = platform::dirs::iniPath("kalvoapi.kvo");
        if (stat(local.c_str(), &st) == 0) settingsFile = local;
        else if (!fromIni.empty() && stat(fromIni.c_str(), &st) == 0) settingsFile = fromIni;
    }
};

// A function-local static is built once, on the first call, even when several threads arrive
// together.
CiSession& ciSession() {
    static CiSession session;
    return session;
}
// Made at load, so the settings file is the one of the folder the library was loaded in.
[[maybe_unused]] CiSession& gLoadedSession = ciSession();

int u16At(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// Reads a block parameter (u16 length, u16 count, short items) into its items.
int readBlock(ReplySource& src, std::vector<std::string>* items) {
    // The whole block is taken off the source before its content is checked, so a bad item leaves
    // the source at the next field. Items "23" and "N" make a block of 2 + 4 + 3 = 9 bytes.
    std::string block;
    if (recvShort(src, &block) != 0) return kErrRecv;
    if (block.size() < 2) return kErrBadReply;
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    const int count = u16At(p);
    MsgReader reader;
    msgReadBlock(&reader, p + 2, static_cast<int>(block.size()) - 2);
    for (int i = 0; i < count; ++i) {
        const unsigned char* bytes = nullptr;
        const int n = msgGetParam(&reader, &bytes);
        if (n < 0) return kErrBadReply;
        items->emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
    return 0;
}

int numberOf(const std::string& text, int* value) {
    return parseNumber(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size()), value);
}

// Hands one record to the application in the format set by the latest output request or report
// head. outputRecord acts on the result, while reportData ignores it.
int deliver(ApiThreadGlobals* g, KrnlSession* k, int type, int lineControl, int length,
            const char* data) {
    const int handle = kernelHandleOf(g, k);
    ZmOutputFunction out = k->outputFunction ? k->outputFunction : defaultPrinter;
    const int rc = out(handle, k->outputFormat, type, lineControl, length, data);
    debugLine(format("output function: type %d, line control %d, length %d: %d", type,
                     lineControl, length, rc));
    return rc;
}

// Format and type are both -1 here, which tells the function that no more records follow; its
// result has no use.
void endCall(ApiThreadGlobals* g, KrnlSession* k) {
    ZmOutputFunction out = k->outputFunction ? k->outputFunction : defaultPrinter;
    out(kernelHandleOf(g, k), -1, -1, 0, 0, nullptr);
}

// Uses the configuration only when a manager exists and its file path is not empty. An empty value
// counts as not set.
std::string configText(const char* key, const char* fallback) {
    configManager* cm = currentConfigManager();
    if (cm && getConfigFilePath() && getConfigFilePath()[0]) {
        const char* value = getConfigString(key);
        if (value && value[0]) return value;
    }
    return fallback;
}

dsp::Value textValue(const std::string& s) { return dsp::Value(s); }

// Starts the GUI client for a screen request; 0, or records error 101.
int connectGui(KrnlSession* k, SysSession* s, int port) {
    CiSession& ci = ciSession();
    std::lock_guard<std::mutex> hold(ci.lock);
    ci.machine = s->machine;
    ci.port = port;
    ci.ssl = s->socketType;
    ci.operatorId = k->operatorId;
    ci.password = k->operatorPassword;
    const bool asControl = k->parentWindow != nullptr;
    // Kept in a local pointer until the connect has worked: every early return releases the new
    // client and leaves one already held in ci alone.
    std::unique_ptr<dsp::DispatchObject> client =
        dsp::createObject(asControl ? kControlProgId : kObjectProgId);
    if (!client) {
        logError(kErrClientObject, "Connect: Unable to create KAL-VO Client Object");
        return kErrClientObject;
    }
    // The value read is not used. The read only tests whether the object answers property calls.
    dsp::Value probe;
    if (client->getProperty(15, &probe) != dsp::kOk) {
        logError(kErrClientObject, "Connect: Not OCX?");
        return kErrClientObject;
    }
    std::vector<std::pair<int, dsp::Value>> connection, target;
    // The two kinds of client number their properties differently, so each has its own tables: the
    // port is property 3 here and 4 for the object.
    if (asControl) {
        connection = {{1, textValue(ci.machine)}, {2, textValue("")}, {3, dsp::Value(ci.port)},
                      {4, dsp::Value(ci.connectTimeout)}, {5, dsp::Value(int16_t{0})},
                      {6, dsp::Value(1)}, {7, textValue("")}, {8, textValue("telnet")},
                      {9, textValue("")}, {10, textValue("Telnet - 127.0.0.1")},
                      {11, textValue("KALVO")}, {12, textValue(ci.bitmaps)}, {13, dsp::Value(true)},
                      {14, dsp::Value(false)}};
        target = {{16, textValue(ci.operatorId)}, {17, textValue(ci.password)},
                  {18, textValue("login:")}, {19, textValue("password:")}, {20, textValue("%")},
                  {21, dsp::Value(true)}, {22, dsp::Value(ci.localMachine)},
                  {27, dsp::Value(false)}};
    } else {
        connection = {{1, textValue(ci.machine)}, {2, textValue("")}, {3, textValue("")},
                      {4, dsp::Value(ci.port)}, {7, dsp::Value(false)}, {8, textValue("telnet")},
                      {9, textValue("")}, {10, textValue("Telnet - 127.0.0.1")},
                      {11, textValue("KALVO")}, {12, textValue(ci.bitmaps)},
                      {14, dsp::Value(false)}};
        target = {{16, textValue(ci.operatorId)}, {17, textValue(ci.password)},
                  {21, dsp::Value(false)}, {22, dsp::Value(false)},
                  {23, dsp::Value(ci.localMachine)}, {59, dsp::Value(ci.ssl)}};
    }
    for (const auto& [id, value] : connection) {
        if (client->putProperty(id, value) != dsp::kOk) {
            logError(kErrClientObject, "Connect: Unable to set connection attribute of client");
            return kErrClientObject;
        }
    }
    // Loaded between the two tables, so the logon values put afterwards stand over anything the
    // file sets. A failed load does not stop the connect.
    if (!ci.settingsFile.empty()) client->invoke(29, {textValue(ci.settingsFile)}, nullptr);
    for (const auto& [id, value] : target) {
        if (client->putProperty(id, value) != dsp::kOk) {
            logError(kErrClientObject, "Connect: Unable to set connection attribute of client");
            return kErrClientObject;
        }
    }
    if (asControl) {
        client->invoke(31, {}, nullptr);
        ci.control = std::move(client);
    } else {
        // Both methods take 1 to start and 0 to undo. A step has failed when the call itself
        // returns a negative code or the client answers with a negative integer.
        for (int method : {33, 34}) {
            dsp::Value result;
            const int rc = client->invoke(method, {dsp::Value(1)}, &result);
            const int32_t* value = std::get_if<int32_t>(&result);
            if (rc < 0 || (value && *value < 0)) {
                logError(kErrClientObject,
                         format("Client connect returned 0x%lx",
                                static_cast<unsigned long>(value ? *value : rc)));
                // Undoes both methods even when the first one failed and the second was never
                // started.
                for (int undo : {33, 34}) client->invoke(undo, {dsp::Value(0)}, nullptr);
                return kErrClientObject;
            }
        }
        ci.object = std::move(client);
    }
    return 0;
}

// False means that the message was malformed. True lets the task go on, even when no client could
// be started, since those failures are only logged.
bool screenRequest(ApiThreadGlobals* g, SysSession* s, KrnlSession* k, int left,
                   ReplySource& src) {
    if (left != 1) {
        // Consumes the unexpected parameters so that the next reply starts where the reader
        // expects it.
        dropParams(src, left);
        logError(kErrBadReply, "zmExecTask: NEED_SCREEN invalid parameter count");
        return false;
    }
    std::vector<std::string> items;
    int port = 0;
    if (readBlock(src, &items) != 0 || items.empty() || numberOf(items[0], &port) != 0) {
        logError(kErrRecv, "zmExecTask: NEED_SCREEN recv error");
        return false;
    }
    bool gui = true;
    // Only the first letter of the second item counts: "NO" or "n" selects text mode. A missing or
    // empty item leaves GUI mode.
    if (items.size() >= 2) {
        const std::string mode = items[1].substr(0, 20);
        gui = !(mode.size() > 0 && (mode[0] == 'n' || mode[0] == 'N'));
    }
    const std::string commandFormat = configText(kCommandKey, "telnet %s %d");
    const std::string directory = configText(kDirectoryKey, "");
    debugLine(format("NEED_SCREEN: port %d, %s mode", port, gui ? "GUI" : "text"));
    // The application's function is asked first. With 0 it has provided the client itself, and 1
    // goes on to the library's own client below.
    if (k->screenFunction) {
        const int rc = k->screenFunction(kernelHandleOf(g, k), gui ? 1 : 0, s->machine.c_str(),
                                         port, commandFormat.c_str(), directory.c_str());
        debugLine(format("screen-request function: %d", rc));
        if (rc == 0) return true;
        if (rc != 1) return true;  // failed; the kernel decides what follows
    }
    if (!gui) {
        const std::string command = fillCommand(commandFormat, s->machine, port);
        const int error = startClientProgram(command, directory);
        if (error != 0) {
            logErrorStat(kErrClientStart, kErrClientStart, error, 0,
                         format("failed to start client program: command line '%s'",
                                command.c_str()));
        }
        return true;
    }
    // Only a connected GUI client sets this flag; a program started in text mode does not.
    if (connectGui(k, s, port) == 0) g->clientStarted = 1;
    return true;
}

// The block must hold at least two numbers, the port and the output format; further items are
// ignored.
bool outputRequest(ApiThreadGlobals*, SysSession* s, KrnlSession* k, int left,
                   ReplySource& src) {
    if (left != 1) {
        dropParams(src, left);
        logError(kErrBadReply, "zmExecTask: OUTPUT_REQ invalid parameter count");
        logError(kErrBadReply, "zmExecTask: OUTPUT_REQ invalid parameter");
        return false;
    }
    std::vector<std::string> items;
    if (readBlock(src, &items) != 0 || items.size() < 2) {
        logError(kErrBadReply, format("zmExecTask: OUTPUT_REQ incorrect parameter block count %d",
                                      static_cast<int>(items.size())));
        logError(kErrBadReply, "zmExecTask: OUTPUT_REQ invalid parameter");
        return false;
    }
    int port = 0, outputFormat = 0;
    if (numberOf(items[0], &port) != 0 || numberOf(items[1], &outputFormat) != 0) {
        logError(kErrBadReply, "zmExecTask: OUTPUT_REQ invalid parameter value");
        logError(kErrBadReply, "zmExecTask: OUTPUT_REQ invalid parameter");
        return false;
    }
    // A socket that is already open is kept, and the port in the new request is then not used. A
    // failed open is logged but still answers true; outputRecord finds the negative socket and
    // returns false at once.
    if (k->outputSocket < 0) {
        k->outputSocket = typedSockOpen(s->machine.c_str(), port, s->socketType, 0);
        if (k->outputSocket < 0) {
            logSockError(kErrConnect, "outputRequired: typedSockOpen (outputSock) failed");
        }
    }
    k->outputFormat = outputFormat;
    return true;
}

// The format is read before the session is touched, so a malformed head leaves a running report as
// it was.
bool reportHead(ApiThreadGlobals* g, KrnlSession* k, int left, ReplySource& src) {
    if (left != 1) {
        dropParams(src, left);
        logError(kErrBadReply, "zmExecTask: RPT_HEAD invalid parameter count");
        logError(kErrBadReply, "zmExecTask: RPT_HEAD invalid parameter");
        return false;
    }
    int outputFormat = 0;
    if (recvNum(src, &outputFormat) != 0) {
        logError(kErrBadReply, "zmExecTask: RPT_HEAD invalid parameter value");
        logError(kErrBadReply, "zmExecTask: RPT_HEAD invalid parameter");
        return false;
    }
    // Ends a report still in progress while the old format is in place, so its function gets the
    // end call before records of the new one.
    endReport(g, k);
    k->outputFormat = outputFormat;
    // The buffer only grows here. Setting the fill to 0 drops any incomplete record the previous
    // report left behind.
    if (k->report.size() < 2048) k->report.resize(2048);
    k->reportFill = 0;
    k->reportActive = true;
    return true;
}

bool reportData(ApiThreadGlobals* g, KrnlSession* k, int left, ReplySource& src) {
    // Data outside a report is dropped and logged, but the task goes on; the malformed cases below
    // return false.
    if (!k->reportActive) {
        dropParams(src, left);
        logError(kErrBadReply, "zmExecTask: RPT_DATA received but not expected");
        return true;
    }
    if (left != 1) {
        dropParams(src, left);
        logError(kErrBadReply, "zmExecTask: RPT_DATA invalid parameter");
        return false;
    }
    std::string data;
    if (recvShort(src, &data) != 0) {
        logError(kErrRecv, "zmExecTask: RPT_DATA recv error in data body");
        logError(kErrBadReply, "zmExecTask: RPT_DATA invalid parameter");
        return false;
    }
    // The kernel sends records of up to 65,535 bytes: the buffer grows to hold them.
    const size_t need = static_cast<size_t>(k->reportFill) + data.size();
    if (k->report.size() < need) k->report.resize(need);
    memcpy(k->report.data() + k->reportFill, data.data(), data.size());
    k->reportFill = static_cast<int>(need);
    // Taken after the resize, which may have moved the buffer.
    const auto* p = reinterpret_cast<const unsigned char*>(k->report.data());
    int at = 0;
    // A record is a type byte, a line-control byte, a two-byte length and the data, and it may be
    // spread over several messages. With length 8 it needs 12 bytes: if 10 have arrived, the loop
    // stops and the next message completes it.
    while (k->reportFill - at >= 4) {
        const int length = u16At(p + at + 2);
        if (k->reportFill - at < 4 + length) break;
        // The first two bytes are signed, so 255 arrives as -1, the form-feed line control.
        deliver(g, k, static_cast<signed char>(p[at]), static_cast<signed char>(p[at + 1]),
                length, reinterpret_cast<const char*>(p + at + 4));
        at += 4 + length;
    }
    // Moves the incomplete rest to the front, where the next message is appended. The two ranges
    // can overlap, which memcpy does not allow.
    memmove(k->report.data(), k->report.data() + at, static_cast<size_t>(k->reportFill - at));
    k->reportFill -= at;
    return true;
}

}  // namespace

// Reads one record per call. True means the function wants more and the socket stays open; false
// means that there is no socket any longer, so a caller can loop on the result.
bool outputRecord(ApiThreadGlobals* g, KrnlSession* k) {
    if (k->outputSocket < 0) return false;
    unsigned char header[4];
    const int got = sockRecv(k->outputSocket, header, 4);
    bool ok = got == 4;
    // Results 0 and -2 end the stream without a logged error. Whatever the cause, an incomplete
    // header leads to the end call below.
    if (!ok && got != 0 && got != -2) {
        logError(kErrRecv, format("outputData: sock %x, hdr recv error %d", k->outputSocket, got));
    }
    std::string data;
    if (ok) {
        const int length = u16At(header + 2);
        data.resize(static_cast<size_t>(length));
        // A body cut short closes the socket without delivering the record and without an end
        // call.
        if (length > 0 && sockRecv(k->outputSocket, data.data(), length) != length) {
            logError(kErrRecv, format("outputData: sock %x, data recv error %d", k->outputSocket,
                                      sockLastErrNo()));
            sockClose(k->outputSocket);
            k->outputSocket = -1;
            return false;
        }
        // With a result of 0 or less the socket is closed and no end call follows, since the
        // function itself stopped the stream.
        if (deliver(g, k, static_cast<signed char>(header[0]), static_cast<signed char>(header[1]),
                    length, data.data()) > 0) {
            return true;
        }
    } else {
        endCall(g, k);
    }
    sockClose(k->outputSocket);
    k->outputSocket = -1;
    return false;
}

void endReport(ApiThreadGlobals* g, KrnlSession* k) {
    if (!k->reportActive) return;
    // Cleared before the function is called, so a further endReport does nothing and each report
    // gets one end call.
    k->reportActive = false;
    endCall(g, k);
}

// left is the number of parameters not yet read. Any code other than the three named ones is
// handled as report data, so the caller must pass only report and screen replies.
bool serveReportReply(ApiThreadGlobals* g, SysSession* s, KrnlSession* k,
                      const ReplyHeader& header, int left, ReplySource& src) {
    switch (header.code) {
        case kReplyNeedScreen: return screenRequest(g, s, k, left, src);
        case kReplyOutputReq: return outputRequest(g, s, k, left, src);
        case kReplyReportHead: return reportHead(g, k, left, src);
        default: return reportData(g, k, left, src);
    }
}

// Prints each record on a line of its own: a line end in the data is taken off and one newline
// added. "abc\r\n" with length 5 prints abc and returns 3. Null data counts as length 0.
int defaultPrinter(int, int format, int type, int lineControl, int length, const char* data) {
    if (format == -1 && type == -1) return 1;
    if (lineControl == -1) fputc('\f', stdout);
    for (int i = 0; i < lineControl; ++i) fputc('\n', stdout);
    int n = data ? length : 0;
    if (n > 1 && data[n - 1] == '\n') --n;
    if (n > 1 && data[n - 1] == '\r') --n;
    if (n > 0) fwrite(data, 1, static_cast<size_t>(n), stdout);
    fputc('\n', stdout);
    fflush(stdout);
    // An empty record asks for more as well: it is no reason to drop the output socket.
    return n > 0 ? n : 1;
}

// Plain text replacement, not printf: only the first %s and the first %d after it are filled, and
// other percent signs stay. "telnet %s %d" with localhost and 23 gives "telnet localhost 23". The
// search for %d starts behind the inserted name, so a name containing %d is left intact.
std::string fillCommand(const std::string& format, const std::string& machine, int port) {
    std::string out = format;
    const size_t s = out.find("%s");
    if (s != std::string::npos) out.replace(s, 2, machine);
    const size_t d = out.find("%d", s == std::string::npos ? 0 : s + machine.size());
    if (d != std::string::npos) out.replace(d, 2, std::to_string(port));
    return out;
}

// Starts the program without a shell and without waiting for it; returns 0 or an error number. The
// command is split at spaces and tabs only, so quotes do not hold words together.
int startClientProgram(const std::string& command, const std::string& dir) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < command.size()) {
        const size_t start = command.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = command.find_first_of(" \t", start);
        words.push_back(command.substr(start, end == std::string::npos ? end : end - start));
        at = end == std::string::npos ? command.size() : end;
    }
    if (words.empty()) return EINVAL;
    std::string program = words[0];
    // With a directory given, a program name that does not start with a slash is taken from there:
    // telnet with /opt/client becomes /opt/client/telnet. The first argument keeps the word as
    // written.
    if (!dir.empty() && program.find('/') != 0) {
        program = dir + (dir.back() == '/' ? "" : "/") + program;
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of words, so words must not change before the spawn.
    // The list has to end with a null pointer.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the directory in the new process only; the caller's own stays as it is.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    // Without a directory the program is searched for in PATH; with one, the path built above is
    // used as it stands.
    const int rc = dir.empty()
                       ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                       : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;
    // A detached thread waits for the program to end, so that it does not remain as a zombie while
    // the caller goes on.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return 0;
}

// Tells each client to disconnect before its object is released. With no client held, as on a
// second call, it does nothing.
void closeStartedClient() {
    CiSession& ci = ciSession();
    std::lock_guard<std::mutex> hold(ci.lock);
    if (ci.control) {
        ci.control->invoke(32, {}, nullptr);
        ci.control.reset();
    }
    if (ci.object) {
        for (int method : {33, 34}) ci.object->invoke(method, {dsp::Value(0)}, nullptr);
        ci.object.reset();
    }
}

}  // namespace kalvolink

extern "C" {

using namespace kalvolink;

// A null function brings back defaultPrinter. An unknown handle gives 0.
int zmSetOutputFunction(int kernelHandle, ZmOutputFunction function) {
    KrnlSession* k = findKernel(apiState(false), kernelHandle, nullptr);
    if (!k) return 0;
    k->outputFunction = function;
    return 1;
}

// With a null function, screen requests go straight to the library's own client.
int zmSetScreenRequestFunction(int kernelHandle, ZmScreenRequestFunction function) {
    KrnlSession* k = findKernel(apiState(false), kernelHandle, nullptr);
    if (!k) return 0;
    k->screenFunction = function;
    return 1;
}

// A window that is not null makes connectGui create the client control and not the client object,
// so it has to be set before the screen request arrives.
int zmSetOCXParent(int kernelHandle, void* parentWindow) {
    KrnlSession* k = findKernel(apiState(false), kernelHandle, nullptr);
    if (!k) return 0;
    k->parentWindow = parentWindow;
    return 1;
}

}  // extern "C"
