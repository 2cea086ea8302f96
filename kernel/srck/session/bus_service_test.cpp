// The bus request service on a session thread of its own: srck::main with a session name and a
// port connects to the scripted bus daemon over loopback, which sends requests written as bytes
// and reads the replies with its own decoder. Framing by revision, the failure statuses, the
// keep-alive and the operator logon (over a real LOGONF) are checked.
#include "kernel/srck/session/bus_service.h"

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/zmbus/zmbus.h"
#include "kernel/srck/session/executor_test_util.h"
#include "kernel/srck/session/session_main.h"
#include "tests/support/bus_daemon.h"
#include "tests/support/repobuild.h"
#include "tests/support/task_builder.h"

namespace kalvo::test {
namespace {

std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

struct Operator {
    Operator(std::string c, std::string i, std::string p, std::string t = "")
        : coDiv(std::move(c)), id(std::move(i)), password(std::move(p)), transparent(std::move(t)) {}
    std::string coDiv, id, password;
    std::string transparent;  // "Y": no password
    std::vector<std::string> names = {"TF", "DF", "LF", "XF"};
    std::string timeout = "30";
};

RepoRecord logonRecord(const Operator& o) {
    RepoRecord r{o.coDiv + padded(o.id, 32), {}};
    if (!o.password.empty()) r.fields[2] = repoText(scrambledPassword(o.password));
    if (!o.transparent.empty()) r.fields[3] = repoText(o.transparent);
    for (int i = 0; i < 4; ++i) r.fields[4 + i] = repoText(o.names[size_t(i)]);
    r.fields[20] = repoNumber("11");
    r.fields[21] = repoNumber("12");
    r.fields[23] = repoNumber(o.timeout);
    r.fields[26] = repoText("Y");
    return r;
}

// Items of a request-info block of 7 (no extra-data blocks follow it).
std::string info(const std::string& revision, const std::string& requestId = "R1",
                 const std::string& codeSet = "") {
    return busRequestInfo({revision, requestId, "0", "127.0.0.1", codeSet, "0", "0"});
}

struct Exec {
    std::string revision = "3";
    std::string security = busSecurity("DEMO", "001", "secret");
    std::string task = "T1";
    std::string input;
    std::string transaction, sequence;  // with either: 8 parameters
    std::string requestInfo;            // "" : info(revision)
};

std::string exec(const Exec& e) {
    const bool longInput = e.revision >= "3";
    std::vector<std::string> params = {e.requestInfo.empty() ? info(e.revision) : e.requestInfo, e.security,
                                       busShort(e.task), longInput ? busLong(e.input) : busShort(e.input),
                                       busShort("")};
    if (!e.transaction.empty() || !e.sequence.empty()) {
        params.push_back(busShort(e.transaction));
        params.push_back(busShort(e.sequence));
    }
    return busMessage(0, int(params.size()), params);
}

std::string abortRequest() { return busMessage(1, 1, {busRequestInfo({"1", ""})}); }

// The status, reason and sub-code of a KERNELSTATUS.
std::vector<std::string> statusOf(const KernelMessage& m) {
    std::vector<std::string> s;
    for (size_t i = 1; i < m.params.size() && i < 4; ++i) s.push_back(m.params[i]);
    return s;
}
using Status = std::vector<std::string>;

// The daemon's side of one session: takes the connection and the ready status, sends each
// request and reads its reply (none for a request that ends the session), then ABORT.
struct Daemon {
    BusDaemon daemon;
    std::thread thread;
    KernelMessage ready;
    std::vector<KernelMessage> replies;
    bool closedAtEnd = false;
    explicit Daemon(std::vector<std::string> requests, bool abortAtEnd = true,
                    std::function<void(BusDaemon&)> afterReady = {}) {
        thread = std::thread([this, requests, abortAtEnd, afterReady] {
            if (!daemon.accept()) return;
            ready = daemon.receive();
            if (afterReady) afterReady(daemon);
            for (const std::string& r : requests) {
                if (!daemon.send(r)) break;
                KernelMessage m = daemon.receive();
                if (m.code < 0) break;
                replies.push_back(m);
            }
            if (abortAtEnd) daemon.send(abortRequest());
            closedAtEnd = daemon.closed();
        });
    }
    ~Daemon() { join(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
    std::string port() const { return std::to_string(daemon.port()); }
};

// What the task's start function TSTART does when it runs (null: nothing).
thread_local std::function<void()> tStartBody;

void checkInterrupts(int n) {
    for (int i = 0; i < n; ++i) intchk();
}

// Sets element `element` (0 the first) of task parameter `name` of the running task.
void setTaskParam(const std::string& name, int element, const std::string& value) {
    auto* task = reinterpret_cast<TaskBlock*>(JOBGetActive());
    ASSERT_NE(task, nullptr);
    const TaskParam* p = taskParam(task, name.data(), int(name.size()));
    ASSERT_NE(p, nullptr) << name;
    taskSetValue(taskElement(task, p->position + uint32_t(element)), value);
}

class BusService : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        functions({"LOGON", "TSTART", "TEXIT", "TERR"});
        // The task's functions have no stored version: the test generator writes their records
        // when they first load (the session's stream is not at hand before the session runs).
        std::vector<RepoRecord> defs = {definition("LOGON")};
        for (const char* n : {"TSTART", "TEXIT", "TERR"}) {
            defs.push_back(definition(n));
            defs.back().fields.erase(10);
        }
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], defs);
        operators({{"001", "DEMO", "secret"}});
        // The operator may run the task's functions (their security key is empty).
        std::string key = "001DEMO";
        key.resize(3 + 32 + 1 + 8, ' ');
        writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {RepoRecord{key, {{1, repoNumber("9")}}}});
        defineT1();
    }
    // T1: TSTART, exit TEXIT, error TERR, exclusive, with `parms`; `rest` makes it a REST task.
    void defineT1(const std::vector<TaskParmRow>& parms = {}, bool rest = false) {
        taskDefs_.clear();
        taskMembers_.clear();
        taskParms_.clear();
        std::map<int, RepoValue> fields = {{1, repoText("F")},      {3, repoText("E")},
                                           {4, repoText("TSTART")}, {5, repoText("TEXIT")},
                                           {6, repoText("TERR")}};
        if (rest) fields[11] = repoText("R");
        task("T1", fields, {}, parms);
    }
    // The parameters of the examples: TOTAL, NAMES() of 2, IGNORED (input only).
    void exampleT1() {
        defineT1({{"TOTAL", "O", "N", 10, 0}, {"NAMES", "O", "A", 20, 2}, {"IGNORED", "I", "A", 5, 0}});
    }
    void operators(const std::vector<Operator>& list) {
        std::vector<RepoRecord> records;
        for (const Operator& o : list) records.push_back(logonRecord(o));
        writeRepoFile(zanpath, repoFileTable[RF_LOGONF], records);
    }
    void moneySymbol(const std::string& value) {
        RepoRecord r{"&$@MONEYSYM", {}};
        r.fields[1] = repoText(value);
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {r});
    }

    // srck::main as session "7" of the daemon's port; `before` runs on the session thread
    // first (after the stand-in task engine was reset), `inside` while the session is in the loop
    // is not possible: what the session leaves is read through `atEnd` (in ZMBclose's place).
    SessionEnd serve(Daemon& d, const std::string& extra = "", const std::function<void()>& before = {}) {
        std::vector<std::string> args = {"kalvohost", "/SESSION:7", "/PORT:" + d.port()};
        SessionEnd end = runSession("kalvo.virtualMachine.trace.level.misc=3\n"
                                    "kalvo.virtualMachine.trace.level.zemoKernelMgr=9\n"
                                    "kalvo.virtualMachine.vm.public.home=" + path("") + "\n" + extra,
                                    [&] {
                                        std::vector<char*> argv;
                                        for (std::string& a : args) argv.push_back(a.data());
                                        argv.push_back(nullptr);
                                        sessionMainControl() = SessionMainControl{};
                                        sessionMainControl().execHook = [] {
                                            if (tStartBody && currentName() == "TSTART") tStartBody();
                                            return 0;
                                        };
                                        scriptPrompt({});
                                        tStartBody = nullptr;
                                        if (before) before();
                                        srck::main(int(args.size()), argv.data());
                                    });
        d.join();
        return end;
    }
};

// The start function of the examples: TOTAL 42 and NAMES() ("a", "bc").
void exampleStart() {
    setTaskParam("TOTAL", 0, "42");
    setTaskParam("NAMES", 0, "a");
    setTaskParam("NAMES", 1, "bc");
}

TEST_F(BusService, TheDaemonsScramblerGivesTheDemoSecurityBlock) {
    EXPECT_EQ(spacedHex(busSecurity("DEMO", "001", "secret")),
              "00 14 01 17 91 82 F7 6D E2 3C 60 79 26 9E AB 86 09 A1 6C 20 42 D1");
}

// Ready status, a task that ends well at revisions 3 and 2, ABORT: exit code 0, the bus socket
// cleared.
TEST_F(BusService, ReadyThenTheFinalReplyFramedByRevision) {
    Exec r3;
    Exec r2;
    r2.revision = "2";
    Daemon d({exec(r3), exec(r2)});
    writeFile(path("run/zmbus.log"), "");
    exampleT1();
    const SessionEnd end = serve(d, "", [] { tStartBody = exampleStart; });
    // The bus log shows the traffic, but not the security blocks.
    const std::string busLog = readFile(path("run/zmbus.log"));
    EXPECT_EQ(countMatchingLines(busLog, "\\(20 bytes not shown\\)"), 2) << busLog;
    EXPECT_EQ(spacedHex(d.ready.raw), "40 00 02 00 0A 00 03 00 01 30 00 00 00 01 37 00 01 32");
    ASSERT_EQ(d.replies.size(), 2u) << end.trace;
    EXPECT_EQ(spacedHex(d.replies[0].raw),
              "40 00 07 00 0C 00 03 00 01 33 00 02 52 31 00 01 37 00 01 30 00 01 30 00 01 30 00 00 00 23 00 02 00 05 "
              "54 4F 54 41 4C 00 00 00 02 34 32 00 07 4E 41 4D 45 53 28 29 00 09 00 02 00 01 61 00 02 62 63 00 00 00 "
              "01 30");
    EXPECT_EQ(spacedHex(d.replies[1].raw),
              "40 00 07 00 0C 00 03 00 01 32 00 02 52 31 00 01 37 00 01 30 00 01 30 00 01 30 00 21 00 02 00 05 54 4F "
              "54 41 4C 00 02 34 32 00 07 4E 41 4D 45 53 28 29 00 09 00 02 00 01 61 00 02 62 63 00 00 00 01 30");
    ASSERT_TRUE(end.exitStatus.has_value());
    EXPECT_EQ(*end.exitStatus, 0) << end.trace;
    EXPECT_TRUE(d.closedAtEnd);
    for (const char* line : {"main: ZMWspInit OK", "main: ZMWspExec success -- task completed OK",
                             "main: TaskName 'T1', OperId DEMO, CoDiv 001", "main: funCode ZMBKFUN_ABORT => proxit",
                             "ZMBclose: bus connection closed"})
        EXPECT_NE(end.trace.find(line), std::string::npos) << line << "\n" << end.trace;
    EXPECT_EQ(end.trace.find("secret"), std::string::npos);
}

// A REST task's output starts with the response object's JSON, unconverted.
TEST_F(BusService, ARestTaskAnswersWithItsResponseObject) {
    Daemon d({exec(Exec{})});
    defineT1({{"TOTAL", "O", "N", 10, 0}}, true);
    const SessionEnd end = serve(d, "", [] {
        setSsoTestJson("{\"a\":1}");
        tStartBody = [] { setTaskParam("TOTAL", 0, "7"); };
    });
    ASSERT_EQ(d.replies.size(), 1u) << end.trace;
    EXPECT_EQ(spacedHex(d.replies[0].params[4]),
              spacedHex(busU16(2) + busShort("RestfulResponse") + busLong("{\"a\":1}") + busShort("TOTAL") +
                        busLong("7")));
}

// Where TLS is required, what counts is the request-info block's word on the client's own leg
// to the daemon (the daemon's leg to the kernel is plain loopback).
TEST_F(BusService, RequiredTlsIsJudgedByTheClientsLeg) {
    Exec overTls;
    overTls.requestInfo = busRequestInfo({"3", "R1", "0", "127.0.0.1", "", "1", "0"});
    Exec plain;
    Daemon d({exec(overTls), exec(plain)});
    const SessionEnd end = serve(d, "kalvo.virtualMachine.vm.public.secureConnection=true\n");
    ASSERT_EQ(d.replies.size(), 2u) << end.trace;
    EXPECT_EQ(statusOf(d.replies[0]), (Status{"0", "0", "0"}));
    EXPECT_EQ(statusOf(d.replies[1]), (Status{"-1", "5", "125"}));
}

// A failing task answers with the 14 status variables, their value lengths by revision.
TEST_F(BusService, AFailedTaskSendsTheStatusVariables) {
    for (const char* revision : {"3", "2"}) {
        SCOPED_TRACE(revision);
        Exec e;
        e.revision = revision;
        Daemon d({exec(e)});
        const SessionEnd end = serve(d, "", [] {
            // The start function fails and links to the error function.
            tStartBody = [] {
                setFailReason(5, 103);
                loadState().linkPending = true;
                ZMStrAssignSz(level().funp, "TERR");
            };
        });
        ASSERT_EQ(d.replies.size(), 1u) << end.trace;
        const KernelMessage& m = d.replies[0];
        ASSERT_EQ(m.params.size(), 7u);
        EXPECT_EQ(statusOf(m), (Status{"-1", "5", "103"}));
        // The block: the count, then name and value of each variable in order.
        const std::string& b = m.params[4];
        const int width = revision[0] == '3' ? 4 : 2;
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b.substr(0, 2), busU16(14));
        size_t at = 2;
        std::vector<std::string> names;
        std::map<std::string, std::string> values;
        for (int i = 0; i < 14 && at + 2 <= b.size(); ++i) {
            const size_t n = size_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
            names.push_back(b.substr(at + 2, n));
            at += 2 + n;
            size_t v = 0;
            for (int k = 0; k < width; ++k) v = v << 8 | uint8_t(b[at + size_t(k)]);
            values[names.back()] = b.substr(at + size_t(width), v);
            at += size_t(width) + v;
        }
        EXPECT_EQ(at, b.size());
        EXPECT_EQ(values["@FUNCT"], "TERR");  // the task's error function ran last
        EXPECT_EQ(values["@OPR"], "DEMO");
        EXPECT_EQ(values["@COMP"], "001");
        EXPECT_EQ(names, (std::vector<std::string>{"@MSG", "@MSGTEXT", "@MSGARGS", "@ERR", "@ERRTEXT", "@ERRARGS",
                                                   "@SYSERR", "@SYSERRTEXT", "@RETCD", "@FUNCT", "@PFUNCT", "@OPR",
                                                   "@COMP", "@TERM"}));
        EXPECT_NE(end.trace.find("main: ZMWspExec failed, Task 'T1'"), std::string::npos) << end.trace;
    }
}

// Refused requests: each gets its status and the next request is read where it begins.
TEST_F(BusService, RefusedRequestsAndTheRequestAfterThem) {
    Exec wrong;
    wrong.security = busSecurity("DEMO", "001", "guess");
    Exec longName;
    longName.task = std::string(256, 'T');
    Exec badFlag;
    badFlag.security = busSecurity("DEMO", "001", "secret", 2);
    Exec longOperator;
    longOperator.security = busSecurity(std::string(33, 'O'), "001", "secret");
    Exec unknownTask;
    unknownTask.task = std::string(33, 'T');
    Exec good;
    Daemon d({exec(wrong), exec(longName), exec(badFlag), exec(longOperator), exec(unknownTask), exec(good)});
    const SessionEnd end = serve(d);
    ASSERT_EQ(d.replies.size(), 6u) << end.trace;
    const Status expected[] = {{"-1", "3", "-1"}, {"-1", "4", "-1"}, {"-1", "3", "122"},
                               {"-1", "3", "122"}, {"-1", "4", "-1"}, {"0", "0", "0"}};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(statusOf(d.replies[i]), expected[i]) << i;
    EXPECT_EQ(d.replies[0].params.size(), 4u);
    EXPECT_EQ(countMatchingLines(events(), "\twarning\t0xC0000106\tT1\tDEMO\t001$"), 1) << events();
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0xC0000208\t.*\t257\t256$"), 1) << events();
    EXPECT_NE(end.trace.find("doOperatorLogon: Incorrect Password for DEMO"), std::string::npos) << end.trace;
    EXPECT_NE(end.trace.find("main: ZMSecurity failed"), std::string::npos);
    EXPECT_EQ(end.trace.find("guess"), std::string::npos);
    ASSERT_TRUE(end.exitStatus.has_value());
    EXPECT_EQ(*end.exitStatus, 0);
}

// Request-info blocks the session cannot read end it with -1 after the status.
TEST_F(BusService, RequestInfoFailuresEndTheSession) {
    struct Case {
        const char* what;
        std::string info;
        Status status;  // empty: the request runs
    } cases[] = {
        {"count 1", busRequestInfo({"3"}), {"-1", "2", "127"}},
        {"count 8", busRequestInfo({"3", "R1", "0", "a", "", "0", "0", "x"}), {"-1", "2", "127"}},
        {"address of 33", busRequestInfo({"3", "R1", "0", std::string(33, 'a'), "", "0", "0"}), {"-1", "2", "128"}},
        {"unknown code set", info("3", "R1", "1252"), {"-1", "2", "120"}},
        {"refused code-page number", info("3", "R1", "123456"), {"-1", "2", "120"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec e;
        e.requestInfo = c.info;
        Daemon d({exec(e)}, false);
        const SessionEnd end = serve(d);
        ASSERT_EQ(d.replies.size(), 1u) << end.trace;
        EXPECT_EQ(d.replies[0].params.size(), 4u);
        EXPECT_EQ(statusOf(d.replies[0]), c.status);
        ASSERT_TRUE(end.exitStatus.has_value());
        EXPECT_EQ(*end.exitStatus, -1);
        EXPECT_NE(end.trace.find("main: error"), std::string::npos) << end.trace;
    }
}

// Revision 2: a request-info block of 5 is followed by two extra-data blocks, one of 7 by none.
TEST_F(BusService, ExtraDataBlocksByTheRequestInfoCount) {
    std::string five = busMessage(0, 6,
                                  {busRequestInfo({"2", "R5", "0", "127.0.0.1", ""}), busShort("x1"), busShort("x2"),
                                   busSecurity("DEMO", "001", "secret"), busShort("T1"), busShort(""), busShort("")});
    Exec seven;
    seven.revision = "2";
    Daemon d({five, exec(seven)});
    const SessionEnd end = serve(d);
    ASSERT_EQ(d.replies.size(), 2u) << end.trace;
    EXPECT_EQ(statusOf(d.replies[0]), (Status{"0", "0", "0"}));
    EXPECT_EQ(d.replies[0].replyInfo(), (std::vector<std::string>{"2", "R5", "7"}));
    EXPECT_EQ(statusOf(d.replies[1]), (Status{"0", "0", "0"}));
}

// The process monitor's transaction: from revision 4 it is switched on and its sequence number
// advances with each event; "DISABLED" switches it off; without one the reply ends "" and "0".
TEST_F(BusService, TransactionIdAndSequenceNumber) {
    Exec on;
    on.revision = "4";
    on.transaction = "TX1";
    on.sequence = "5";
    Exec off = on;
    off.transaction = "DISABLED-x";
    Exec none;
    Daemon d({exec(on), exec(off), exec(none)});
    const SessionEnd end = serve(d, "", [] {
        tStartBody = [] {
            for (int i = 0; i < 2; ++i) wpxPostEvent("TASK_EVENT");
        };
    });
    ASSERT_EQ(d.replies.size(), 3u) << end.trace;
    EXPECT_EQ(d.replies[0].params[5], "TX1");
    EXPECT_EQ(d.replies[0].params[6], "8");
    EXPECT_EQ(d.replies[1].params[5], "");
    EXPECT_EQ(d.replies[1].params[6], "0");
    EXPECT_EQ(d.replies[2].params[5], "");
    EXPECT_EQ(d.replies[2].params[6], "0");
    for (const char* line : {"main.c: WPX function pointers set to TRUE", "wpxPostEvent: VM_START",
                             "main.c: WPX function pointers set to FALSE", "TransactionId=DISABLED-x received..."})
        EXPECT_NE(end.trace.find(line), std::string::npos) << line << "\n" << end.trace;
}

// The keep-alive: 500 interrupt checks send nothing, the 501st sends ALIVESTATUS; '1' goes on,
// '0' ends the session with exit code 1.
TEST_F(BusService, KeepAliveWhileATaskRuns) {
    for (const int answer : {'1', '0'}) {
        SCOPED_TRACE(char(answer));
        Daemon d({exec(Exec{})}, answer == '1');
        d.daemon.keepAliveAnswer = answer;
        const SessionEnd end = serve(d, "", [] { tStartBody = [] { checkInterrupts(501); }; });
        ASSERT_EQ(d.daemon.keepAliveMessages.size(), 1u) << end.trace;
        EXPECT_EQ(spacedHex(d.daemon.keepAliveMessages[0].raw), "45 00 01 00 0C 00 03 00 01 33 00 02 52 31 00 01 37");
        ASSERT_TRUE(end.exitStatus.has_value());
        if (answer == '1') {
            ASSERT_EQ(d.replies.size(), 1u);
            EXPECT_EQ(statusOf(d.replies[0]), (Status{"0", "0", "0"}));
            EXPECT_EQ(*end.exitStatus, 0);
        } else {
            EXPECT_EQ(*end.exitStatus, 1);
            EXPECT_EQ(countMatchingLines(events(), "\terror\t0xC0000206\tT1$"), 1) << events();
        }
    }
    // Silence: the answer is waited for the chunk time-out at most.
    {
        Daemon d({exec(Exec{})}, false);
        d.daemon.keepAliveAnswer = -1;
        const SessionEnd end = serve(d, "", [] {
            tStartBody = [] { checkInterrupts(501); };
            sockInit();
            sockSetChunkTimeout(-300);
        });
        ASSERT_TRUE(end.exitStatus.has_value());
        EXPECT_EQ(*end.exitStatus, 1) << end.trace;
        EXPECT_EQ(d.daemon.keepAlives(), 1);
    }
    // 500 checks: no keep-alive.
    Daemon d({exec(Exec{})});
    serve(d, "", [] { tStartBody = [] { checkInterrupts(500); }; });
    EXPECT_EQ(d.daemon.keepAlives(), 0);
}

// Ends: an idle timeout, an unknown code; an idle timeout of 0 waits on.
TEST_F(BusService, IdleTimeoutAndUnknownCode) {
    {
        Daemon d({}, false);
        const auto start = std::chrono::steady_clock::now();
        const SessionEnd end = serve(d, "kalvo.virtualMachine.vm.public.task.idleTimeout=-500\n");
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(end.exitStatus.has_value());
        EXPECT_EQ(*end.exitStatus, -1);
        EXPECT_GE(ms, 450);
        EXPECT_NE(end.trace.find("main: zmbus idle timeout \n"), std::string::npos) << end.trace;
    }
    {
        // Idle for a second with no time-out, then ABORT.
        Daemon d({}, true, [](BusDaemon&) { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); });
        const SessionEnd end = serve(d, "kalvo.virtualMachine.vm.public.task.idleTimeout=0\n");
        ASSERT_TRUE(end.exitStatus.has_value());
        EXPECT_EQ(*end.exitStatus, 0);
    }
    {
        Daemon d({busMessage(5, 1, {info("3")})}, false);
        const SessionEnd end = serve(d);
        ASSERT_TRUE(end.exitStatus.has_value());
        EXPECT_EQ(*end.exitStatus, -1);
        EXPECT_NE(end.trace.find("main: invalid funCode 5 => proxit"), std::string::npos) << end.trace;
    }
}

// The session's user-table entry: "Idle Bus Pool" and the bus socket while it waits, cleared by
// ZMBclose; a socket handed over (ZMBsetBusSocket) is taken instead of a new connection.
TEST_F(BusService, TheUserTableEntryAndTheHandedOverSocket) {
    UTBAllocUserTable(8);
    std::atomic<int> sessionId{0};
    std::string idleStatus;
    int idleBusSocket = -1;
    Daemon d({}, true, [&](BusDaemon&) {
        // The session waits for its first request now.
        for (int i = 0; i < 500; ++i) {
            if (UserBlock* e = sessionId ? UTBGetUserEntry(sessionId) : nullptr) {
                if (std::string(e->statusText) == "Idle Bus Pool") {
                    idleStatus = e->statusText;
                    idleBusSocket = e->busSocket;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const SessionEnd end = serve(d, "", [&] {
        threadContext().sessionId = UTBAllocUser(1, "bus", -1);
        sessionId = threadContext().sessionId;
    });
    EXPECT_EQ(idleStatus, "Idle Bus Pool") << end.trace;
    EXPECT_NE(idleBusSocket, -1);

    BusDaemon daemon;
    Behaviour b;
    session(b, [&] {
        threadContext().sessionId = UTBAllocUser(1, "bus", -1);
        UserBlock* e = UTBGetUserEntry(threadContext().sessionId);
        ASSERT_NE(e, nullptr);
        sockInit();
        const int row = sockOpen("127.0.0.1", daemon.port(), 0);
        ASSERT_GE(row, 0);
        ASSERT_TRUE(daemon.accept());
        ZMBsetBusSocket(row);
        ASSERT_EQ(ZMBinit(daemon.port()), 0);
        EXPECT_EQ(busState().socket, row);
        EXPECT_EQ(e->busSocket, row);
        EXPECT_TRUE(isBusMode());
        ZMBclose();
        EXPECT_EQ(e->busSocket, -1);
        EXPECT_FALSE(isBusMode());
        EXPECT_TRUE(daemon.closed());
        UTBFreeUser(threadContext().sessionId);
        threadContext().sessionId = 0;
    });    UTBFreeUserTable();
}

// The reading units on the bus socket: a parameter as long as its buffer is refused and
// drained, so the next one is read where it begins; a long parameter that claims more than
// arrives fails without taking the claimed room; a short read is event 0xC0000207.
TEST_F(BusService, ReadingUnitsDrainAndGrowOnlyWithWhatArrives) {
    BusDaemon daemon;
    Behaviour b;
    const SessionEnd end = session(b, [&] {
        sockInit();
        ASSERT_EQ(ZMBinit(daemon.port()), 0);
        ASSERT_TRUE(daemon.accept());
        ASSERT_TRUE(daemon.send(busShort("12345678") + busShort("next") + busShort("") + busU16(5) + "ab"));
        char buffer[8];
        EXPECT_EQ(ZMBgetParam(buffer, sizeof buffer), 1);
        int length = -1;
        EXPECT_EQ(ZMBgetParam(buffer, sizeof buffer, &length), 0);
        EXPECT_STREQ(buffer, "next");
        EXPECT_EQ(length, 4);
        EXPECT_EQ(ZMBgetParam(buffer, sizeof buffer, &length), 0);
        EXPECT_STREQ(buffer, "");
        SessionRequest req;
        ASSERT_EQ(ZMBRequestInit(&req, kBusRequestBufferSize), 0);
        // Five bytes claimed, two sent: the peer then stops sending.
        sockSetChunkTimeout(-300);
        EXPECT_EQ(ZMBgetParam(buffer, sizeof buffer), 1);
        ASSERT_TRUE(daemon.send(busU32(1u << 30) + std::string(100, 'x')));
        daemon.hangUp();
        EXPECT_EQ(ZMBgetLongParam(&req, &length), 1);
        EXPECT_LE(req.inputSize, 4 * 65536);
        REQFree(&req);
        ZMBclose();
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0xC0000208\t\t9\t8$"), 1) << events();
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0xC0000207"), 2) << events();
}

// The operator logon, called as the request loop calls it: transparent logon, the default
// co/div, the cache and a refused cached operator, the eleventh operator, the function names
// and the money symbol.
TEST_F(BusService, OperatorLogonStateAfterSuccessAndRefusal) {
    std::vector<Operator> list = {{"001", "DEMO", "secret"}, {"001", "OPEN", "", "Y"}, {"003", "CO3", "pw"}};
    list[0].names = {"T-DEMO", "D-DEMO", "L-DEMO", "X-DEMO"};
    list[0].timeout = "45";
    for (int i = 0; i < 10; ++i) list.push_back({"002", "OP" + std::to_string(i), "pw"});
    operators(list);
    moneySymbol("F");
    auto text = [](int number) {
        const ZMStr* s = sysVarStr(number);
        std::string t = s ? std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))) : "";
        return t.substr(0, t.find_last_not_of(' ') + 1);
    };
    Behaviour b;
    const SessionEnd end = session(b, [&] {
        GlobalStructure& g = *threadContext().pGS;
        logonCacheClear();
        fnlSetBit(g.fnl, SB_LOGGED_ON, false);
        // Unknown and wrong: nothing changes.
        EXPECT_FALSE(doOperatorLogon("NOBODY", "001", "x"));
        EXPECT_FALSE(doOperatorLogon("DEMO", "001", "secrets"));
        EXPECT_FALSE(fnlBit(g.fnl, SB_LOGGED_ON));
        EXPECT_EQ(text(SV_TFUNCT), "");
        EXPECT_EQ(g.moneySymbol, '$');

        ASSERT_TRUE(doOperatorLogon("DEMO", "001", "secret  "));  // trailing blanks ignored
        EXPECT_TRUE(fnlBit(g.fnl, SB_LOGGED_ON));
        EXPECT_EQ(text(SV_TFUNCT), "T-DEMO");
        EXPECT_EQ(text(SV_DFUNCT), "D-DEMO");
        EXPECT_EQ(text(SV_LFUNCT), "L-DEMO");
        EXPECT_EQ(text(SV_XFUNCT), "X-DEMO");
        EXPECT_EQ(text(SV_OPR), "DEMO");
        EXPECT_EQ(text(SV_COMP), "001");
        EXPECT_EQ(g.logonNumbers[0], 11);
        EXPECT_EQ(g.logonNumbers[1], 12);
        EXPECT_EQ(g.operatorFlag, 1);
        EXPECT_EQ(g.moneySymbol, 'F');

        // Cached now, and refused with a wrong password: the session stays as it was.
        ASSERT_TRUE(doOperatorLogon("OPEN", "001", "anything"));
        EXPECT_EQ(text(SV_TFUNCT), "TF");
        fnlSetBit(g.fnl, SB_LOGGED_ON, false);
        EXPECT_FALSE(doOperatorLogon("DEMO", "001", "wrong"));
        EXPECT_EQ(text(SV_TFUNCT), "TF");
        EXPECT_EQ(text(SV_LFUNCT), "LF");
        EXPECT_EQ(text(SV_OPR), "OPEN");
        EXPECT_FALSE(fnlBit(g.fnl, SB_LOGGED_ON));
        ASSERT_TRUE(doOperatorLogon("DEMO", "001", "secret"));
        EXPECT_EQ(text(SV_TFUNCT), "T-DEMO");

        // An empty co/div is @COMP's (001 here): CO3 of 003 is not found that way.
        EXPECT_FALSE(doOperatorLogon("CO3", "", "pw"));
        ASSERT_TRUE(doOperatorLogon("OPEN", "", "x"));
        // Ten more operators: the cache holds ten, the eleventh logs on uncached (twice).
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(doOperatorLogon(("OP" + std::to_string(i)).c_str(), "002", "pw")) << i;
        EXPECT_TRUE(doOperatorLogon("OP9", "002", "pw"));
        EXPECT_FALSE(doOperatorLogon("OP9", "002", "no"));
        // The operator id and co/div longer than their fields are refused by the request reader;
        // here they are simply unknown.
        EXPECT_FALSE(doOperatorLogon(std::string(33, 'D').c_str(), "001", "secret"));
    }, "kalvo.virtualMachine.trace.level.zemoKernelMgr=1\n");
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_NE(end.trace.find("doOperatorLogon: Transparent Logon enabled for OPEN"), std::string::npos) << end.trace;
    EXPECT_NE(end.trace.find(" [= Default]"), std::string::npos);
    EXPECT_NE(end.trace.find("doOperatorLogon: Unknown NOBODY"), std::string::npos);
    EXPECT_EQ(end.trace.find("secret"), std::string::npos);
}

// An empty money symbol value keeps "$".
TEST_F(BusService, AnEmptyMoneySymbolKeepsTheDollar) {
    moneySymbol("");
    Behaviour b;
    session(b, [&] {
        logonCacheClear();
        ASSERT_TRUE(doOperatorLogon("DEMO", "001", "secret"));
        EXPECT_EQ(threadContext().pGS->moneySymbol, '$');
    });
}

}  // namespace
}  // namespace kalvo::test
