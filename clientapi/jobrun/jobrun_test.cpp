// jobrun as a child process against the scripted daemon on 127.0.0.1, and its argument parser.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "clientapi/jobrun/args.h"
#include "tests/support/bus_client_peer.h"
#include "tests/support/support.h"

namespace {

namespace bc = kalvo::test::busclient;

// Answers opens with NEWSESSION, each execute with the next reply (the last one again when they
// run out), ends with status 0.
bc::ClientBusDaemon::Script script(std::vector<std::string> replies) {
    // The lambda has its own copy of the replies, and `next` starts at 0 for each connection, so a
    // sequence of different replies works only within one connection.
    return [replies](bc::Connection& c, int) {
        size_t next = 0;
        for (;;) {
            bc::Request r = c.receive();
            if (r.code < 0) return;
            if (r.code == 0) c.send(bc::newSession(1));
            if (r.code == 1) {
                // Past the end the last reply is repeated. The list must not be empty, since
                // size() - 1 would wrap.
                c.send(replies[std::min(next, replies.size() - 1)]);
                ++next;
            }
            if (r.code == 2) {
                c.send(bc::daemonStatus(0));
                return;
            }
        }
    };
}

// Shown in the "D," format this is "P=1,Q()=(a,b)", two entries and 13 characters. The 8 is the
// array's size: a 2-byte count and two values of 3 bytes.
std::string outList() {
    return bc::longParam(bc::u16(2) + bc::shortParam("P") + bc::longParam("1") +
                         bc::shortParam("Q()") + bc::u16(8) + bc::u16(2) + bc::shortParam("a") +
                         bc::shortParam("b"));
}

// Runs the built jobrun as a separate process, so these tests see only its exit status, its
// printed text and what the daemon received.
class JobrunTest : public kalvo::test::TempRootTest {
protected:
    kalvo::test::ProgramResult run(const std::vector<std::string>& args) {
        return kalvo::test::runProgram(KALVO_BIN_jobrun, args, {}, "", 30000);
    }
    // Waits for one connection's script to end before reading the requests, then leaves out the
    // open and end requests. The order is the order of sending, which lets a test index the result
    // by loop.
    std::vector<bc::Request> executes(bc::ClientBusDaemon& d) {
        d.waitScripts(1, 5000);
        std::vector<bc::Request> out;
        for (const bc::Request& r : d.requests()) {
            if (r.code == 1) out.push_back(r);
        }
        return out;
    }
    std::string task(int port, const std::string& name) {
        return "/task:127.0.0.1:" + std::to_string(port) + ":" + name;
    }
};

// Running without arguments prints the usage and ends with 255. "/TIME" is unknown because names
// are compared exactly; the blank line after the message is the newline the usage text starts
// with.
TEST_F(JobrunTest, UsageAndUnknownOptions) {
    const auto none = run({});
    EXPECT_EQ(none.status, 255);
    EXPECT_NE(none.out.find("\nUsage: jobrun [parameters]\nWhere parameters are:\n"), std::string::npos)
        << none.out;
    const auto time = run({"/TIME"});
    EXPECT_EQ(time.status, 255);
    EXPECT_NE(time.out.find("\nUnrecognized parameter 'TIME'\n\nUsage: jobrun"), std::string::npos)
        << time.out;
}

// The long and the short spelling differ: "/params" passes on everything after its ":", so A gets
// the value "1:B=2", while "-p" stops at the next ":" and A gets "1".
TEST_F(JobrunTest, TaskAndParameters) {
    struct Case {
        std::string params;
        std::string list;  // the input list the daemon received
    } const cases[] = {
        {"/params:A=1:B=2", bc::u16(1) + bc::shortParam("A") + bc::longParam("1:B=2")},
        {"-p:A=1:B=2", bc::u16(1) + bc::shortParam("A") + bc::longParam("1")},
    };
    for (const Case& c : cases) {
        bc::ClientBusDaemon d(script({bc::kernelStatus(0, 0, 0, outList())}));
        const auto r = run({task(d.port(), "PAY01"), c.params});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto ex = executes(d);
        ASSERT_EQ(ex.size(), 1u);
        EXPECT_EQ(ex[0].params[2], "PAY01");
        EXPECT_EQ(ex[0].params[3], c.list) << c.params;
        EXPECT_NE(r.out.find("zmExecTask returned: # out params 2, length 13, # out sysvars 0, "
                             "length 0:\n  P=1,Q()=(a,b)\n"),
                  std::string::npos)
            << r.out;
    }
}

// The parser turns "abc" into -1, and jobrun then connects to port 5435. The daemon has to listen
// on exactly that port, so the test is skipped when it ended up on another one.
TEST_F(JobrunTest, AnUnreadablePortIsTheDefault) {
    std::unique_ptr<bc::ClientBusDaemon> d;
    d = std::make_unique<bc::ClientBusDaemon>(script({bc::kernelStatus(0, 0, 0)}), 5435);
    if (d->port() != 5435) GTEST_SKIP() << "port 5435 is taken on this machine";
    const auto r = run({"/task:127.0.0.1:abc:PAY01"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(executes(*d).size(), 1u);
}

// Two debug switches cancel out: the first one prints the ON line, and by the time the task runs
// the setting is off again. "-T" and "-t" are different options, the time lines and the task, and
// the time is printed twice, at the start and at the end.
TEST_F(JobrunTest, SwitchesAndLetters) {
    bc::ClientBusDaemon d(script({bc::kernelStatus(0, 0, 0)}));
    const auto r = run({"/debug", "/debug", "-T", "-t:127.0.0.1:" + std::to_string(d.port()) + ":X"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("setDebugMode: Debug is ON"), std::string::npos);
    // Debug ends off: the library's step lines stop.
    EXPECT_EQ(r.out.find("zmExecTask: EXEC"), std::string::npos) << r.out;
    EXPECT_EQ(kalvo::test::countMatchingLines(r.out, "^The time is [0-9]{2}/"), 2) << r.out;
    EXPECT_EQ(executes(d)[0].params[2], "X");
    EXPECT_NE(r.out.find("  No output parameters returned\n"), std::string::npos);
}

TEST_F(JobrunTest, ArgumentFilesAndLoops) {
    bc::ClientBusDaemon d(script({bc::kernelStatus(0, 0, 0)}));
    // The first line ends in "\r\n" and the second in "\n". If the "\r" were kept, it would become
    // part of the task name.
    const std::string file = makeFile("args", task(d.port(), "X") + "\r\n/loop:3\n");
    const auto r = run({"/file:" + file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(executes(d).size(), 3u);

    bc::ClientBusDaemon none(script({bc::kernelStatus(0, 0, 0)}));
    // A loop count of 0 sends no execute request and still counts as success.
    const auto zero = run({task(none.port(), "X"), "/loop:0"});
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_EQ(executes(none).size(), 0u);
}

// The replies fail, succeed and fail again. That three requests arrive shows that jobrun goes on
// after a failure and stays on one connection, since the script would start over with its first
// reply on a new one.
TEST_F(JobrunTest, FailingRunsAndCycles) {
    const std::string vars = bc::longParam(bc::listBody({{"@RETCD", "12"}}));
    bc::ClientBusDaemon d(script({bc::kernelStatus(7, 5, 0, vars), bc::kernelStatus(0, 0, 0),
                                  bc::kernelStatus(-1, 3, -1, vars)}));
    const auto r = run({task(d.port(), "X"), "/loop:3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(executes(d).size(), 3u);
    // These numbers come from the third reply, whose -1, 3, -1 is reported unchanged.
    EXPECT_NE(r.err.find("zmExecTask failed: Last Error 51, StatusCode -1, FailReason 3, SubError -1"),
              std::string::npos)
        << r.err;
    // Two listings for three executes: the successful one in the middle prints none. The length 9
    // is that of "@RETCD=12".
    EXPECT_EQ(kalvo::test::countMatchingLines(r.out, "^ Status list returned: # sysvars 1, list length 9:"), 2)
        << r.out;
    EXPECT_NE(r.out.find("  @RETCD=12\n"), std::string::npos);

    // A file that names itself is found on its own first line, when its resolved path is already
    // among the open ones; "param 1" is that line.
    const std::string self = path("self");
    makeFile("self", "/file:" + self + "\n");
    const auto cycle = run({"/file:" + self});
    EXPECT_EQ(cycle.status, 255);
    EXPECT_NE(cycle.err.find("loadIndirectFileArgs: file '" + self + "' already open, param 1"),
              std::string::npos)
        << cycle.err;
}

// The listing counts from 0, where "/x:2" itself stands, so the user is [1] and the operator [2].
// The two checks at the end search the whole standard output, not just the listing.
TEST_F(JobrunTest, ListingMasksPasswords) {
    bc::ClientBusDaemon d(script({bc::kernelStatus(0, 0, 0)}));
    const auto r = run({"/x:2", "/user:u:pw", "/oper:DEMO:secret", task(d.port(), "X")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("jobrun: Command Line Parameters:\n"), std::string::npos);
    EXPECT_NE(r.out.find("  [1] /user:u:********\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  [2] /oper:DEMO:********\n"), std::string::npos);
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(r.out.find(":pw"), std::string::npos);
}

TEST_F(JobrunTest, ReportLinesAreWrapped) {
    const std::string text(200, 'w');
    // The braces make a string of the two bytes 00 and 01; parentheses would pick the constructor
    // for a count and a character and give an empty string.
    const std::string rec = std::string{0, 1} + bc::u16(200) + text;
    const std::string info = bc::replyInfo({"4", "0", "1"});
    // Three messages are joined into one reply, because the script sends one string per execute:
    // codes 6 and 7 come first and the final status ends the call.
    bc::ClientBusDaemon d(script({bc::message(6, 2, {info, bc::shortParam("0")}) +
                                  bc::message(7, 2, {info, bc::shortParam(rec)}) +
                                  bc::kernelStatus(0, 0, 0)}));
    const auto r = run({task(d.port(), "X")});
    EXPECT_EQ(r.status, 0);
    // The 200 characters come out as 75, 75 and 50: 125 are left after the first piece, enough for
    // another cut, and 50 are not.
    EXPECT_NE(r.out.find("\n" + text.substr(0, 75) + "\\\n" + text.substr(0, 75) + "\\\n" +
                         text.substr(0, 50) + "\n"),
              std::string::npos)
        << r.out;
}

// Drives the parser directly, without a process. An unreadable port is stored as -1, while leaving
// the port out keeps the default 0. A name of 40 characters is cut to 32. In the failing cases the
// settings compared still have their defaults.
TEST(JobrunArgs, Parsing) {
    struct Case {
        std::vector<std::string> args;
        jobrun::ParseResult result;
        std::string machine;
        int port;
        std::string task;
    } const cases[] = {
        {{"/task:host:6000:PAY01"}, jobrun::ParseResult::kOk, "host", 6000, "PAY01"},
        {{"/task:host:abc:PAY01"}, jobrun::ParseResult::kOk, "host", -1, "PAY01"},
        {{"/task:host:PAY01"}, jobrun::ParseResult::kOk, "host", 0, "PAY01"},
        {{"-t:" + std::string(40, 'T')}, jobrun::ParseResult::kOk, "", 0, std::string(32, 'T')},
        {{"/?"}, jobrun::ParseResult::kHelp, "", 0, ""},
        {{"task:X"}, jobrun::ParseResult::kFailed, "", 0, ""},
        {{"/Task:X"}, jobrun::ParseResult::kFailed, "", 0, ""},
        {{"/file:"}, jobrun::ParseResult::kFailed, "", 0, ""},
        {{"/file:/nonexistent/args"}, jobrun::ParseResult::kFailed, "", 0, ""},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // A null callback is allowed: the parser tests it before calling.
        jobrun::Parser parser(&out, &err, nullptr);
        jobrun::Settings s;
        EXPECT_EQ(parser.parse(c.args, &s), c.result) << c.args[0];
        EXPECT_EQ(s.machine, c.machine) << c.args[0];
        EXPECT_EQ(s.port, c.port) << c.args[0];
        EXPECT_EQ(s.task, c.task) << c.args[0];
    }
    std::string out, err;
    jobrun::Parser parser(&out, &err, nullptr);
    jobrun::Settings s;
    // The operator's name is cut to 32 characters, the password keeps its inner ":", and "00123"
    // is cut to its first three characters.
    EXPECT_EQ(parser.parse({"/oper:" + std::string(40, 'o') + ":p:w", "-c:00123"}, &s),
              jobrun::ParseResult::kOk);
    EXPECT_EQ(s.operatorId, std::string(32, 'o'));
    EXPECT_EQ(s.operatorPassword, "p:w");
    EXPECT_EQ(s.coDiv, "001");
}

// libkalvolink.so offers the client calls, setDebugMode and the ten message functions, and
// nothing of its inside.
TEST(Kalvolink, ExportsExactlyTheClientInterface) {
    void* lib = dlopen(KALVO_KALVOLINK_PATH, RTLD_NOW | RTLD_LOCAL);
    // The test must stop here on failure: with glibc a null handle means RTLD_DEFAULT, and the
    // lookups below would search the test program instead.
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"zmSystemLogin", "zmSystemLoginSSL", "zmSetCodeSet", "zmOpenZemo", "zmCloseZemo",
          "zmCloseSystem", "zmExecTask", "zmGetTaskStatus", "zmSetOutputFunction",
          "zmSetScreenRequestFunction", "zmSetOCXParent", "zmGetLastError", "zmGetLastStatusCodes",
          "zmFindTask", "zmInterrupt", "setDebugMode", "msgInit", "msgBuf", "msgLength",
          "msgSetNumParams", "msgSetParam", "msgSetLongParam", "msgSetParamNum", "msgStoreParam",
          "msgStoreLongParam", "msgStoreArrayParam"}) {
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    // The last name is the mangled form of a C++ function, so the check covers C++ symbols as well
    // as plain C ones. dlsym also looks in the libraries this one depends on, so the names must be
    // missing there too.
    for (const char* name : {"sockInit", "msgGetParam", "bufScramble", "getConfigString",
                             "_ZN9kalvolink8apiStateEb"}) {
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    }
    dlclose(lib);
}

// Checks both sides of the limit: 76 characters stay on one line, and 77 leave a last piece of 2.
// Empty text still yields the indent and a newline.
TEST(JobrunArgs, Wrapping) {
    EXPECT_EQ(jobrun::wrapped(std::string(76, 'a'), "  "), "  " + std::string(76, 'a') + "\n");
    EXPECT_EQ(jobrun::wrapped(std::string(77, 'a'), ""),
              std::string(75, 'a') + "\\\n" + "aa\n");
    EXPECT_EQ(jobrun::wrapped("", "  "), "  \n");
}

// The files f0 to f16 form a chain of 17, in which only the last one sets a task. Starting at f0,
// f16 would be the seventeenth level and is refused; starting at f1 makes it the sixteenth, which
// is still allowed.
TEST_F(JobrunTest, ArgumentFilesNestAtMostSixteenDeep) {
    for (int i = 0; i < 17; ++i) {
        makeFile("f" + std::to_string(i),
                 i == 16 ? "-t:X\n" : "/file:" + path("f" + std::to_string(i + 1)) + "\n");
    }
    std::string out, err;
    jobrun::Parser parser(&out, &err, nullptr);
    jobrun::Settings s;
    EXPECT_EQ(parser.parse({"/file:" + path("f0")}, &s), jobrun::ParseResult::kFailed);
    EXPECT_NE(err.find("nested deeper than 16"), std::string::npos) << err;
    // A new parser, but the same settings: the failed run never reached "-t:X", so the task found
    // below was set by this one.
    jobrun::Parser shallow(&out, &err, nullptr);
    EXPECT_EQ(shallow.parse({"/file:" + path("f1")}, &s), jobrun::ParseResult::kOk);
    EXPECT_EQ(s.task, "X");
}

}  // namespace
