// Task execution against the scripted daemon: framing of the input and system-variable lists,
// the operator's security block, output lists in both formats, and the final statuses.
#include "clientapi/test_util.h"

namespace kalvolink::testing {
namespace {

// Runs one execution of `input` (format `format`) and answers it with `reply`; the execute
// request as the daemon decoded it.
struct TaskRun {
    int result = -1;
    int error = 0;
    int count = 0;
    int size = 0;
    std::string output;
    // Keeps its default when no execute request arrives; BadInputListsAreRefused reads that state
    // as code -1.
    bc::Request request;
};

// Opens a session, executes once, closes, and only then searches the daemon's record. `room` is
// both the output length passed in and a lower bound for the buffer; `inCount` serves the "L"
// format, where the caller states the number of entries.
TaskRun runTask(const std::string& input, const std::string& reply, const char* format = "D,",
            int room = 256, const std::string& sysVars = "", int inCount = 0) {
    bc::ClientBusDaemon daemon(sessionScript({reply}));
    TaskRun run;
    int system = -1;
    const int k = openSession(daemon.port(), &system);
    EXPECT_GE(k, 0);
    // One buffer carries the input in and the output back, so it takes the longer of the two plus
    // a NUL: 7 bytes of input with room 5 give 8.
    std::vector<char> params(static_cast<size_t>(std::max<int>(room, input.size()) + 1), '\0');
    std::copy(input.begin(), input.end(), params.begin());
    run.count = inCount;
    run.size = room;
    run.result = zmExecTask(k, "PAY01", format, &run.count, static_cast<int>(input.size()),
                            &run.size, params.data(), 0, static_cast<int>(sysVars.size()),
                            nullptr, sysVars.c_str());
    run.error = zmGetLastError();
    // The returned size can exceed the buffer: "L" with room 4 reports the 10 bytes it needs, and
    // copying that many would read past the end.
    if (run.size > 0 && run.size <= room) run.output.assign(params.data(), static_cast<size_t>(run.size));
    zmCloseZemo(k);
    zmCloseSystem(system);
    daemon.waitScripts(1);
    for (const bc::Request& r : daemon.requests()) {
        if (r.code == 1) run.request = r;
    }
    return run;
}

// After a 2-byte count of entries, names have a 2-byte length and plain values a 4-byte one:
// "A=1,B=2" takes 2 + (3 + 5) + (3 + 5) = 18 = 0x12 bytes. Entries without a name are sent as %1
// and %2 (25 31, 25 32). An array has a 2-byte size, 8 for "(a,b)": its own count and two short
// values of 3 bytes. "B" without "=" gets an empty value.
TEST_F(ClientTest, InputListsInWireForm) {
    struct Case {
        std::string input;
        std::string wire;  // the input list parameter with its 4-byte length
    } const cases[] = {
        {"A=1,B=2", "00 00 00 12 00 02 00 01 41 00 00 00 01 31 00 01 42 00 00 00 01 32"},
        {"1,2", "00 00 00 14 00 02 00 02 25 31 00 00 00 01 31 00 02 25 32 00 00 00 01 32"},
        {"X()=(a,b),Y=c", "00 00 00 19 00 02 00 03 58 28 29 00 08 00 02 00 01 61 00 01 62 00 01 "
                          "59 00 00 00 01 63"},
        {"A(3)=x", "00 00 00 0B 00 01 00 04 41 28 33 29 00 01 78"},  // an element: short value
        {"A=1,B", "00 00 00 11 00 02 00 01 41 00 00 00 01 31 00 01 42 00 00 00 00"},
        {"", "00 00 00 02 00 00"},
    };
    for (const Case& c : cases) {
        const TaskRun run = runTask(c.input, bc::kernelStatus(0, 0, 0));
        EXPECT_EQ(run.result, 1) << c.input;
        // An ASSERT, because the lines below index into params: 2 is the task name and 3 the input
        // list.
        ASSERT_EQ(run.request.params.size(), 5u) << c.input;
        EXPECT_EQ(run.request.params[2], "PAY01");
        EXPECT_EQ(bc::hex(bc::longParam(run.request.params[3])), bc::hex(bc::unhex(c.wire)))
            << c.input;
    }
}

// Unlike plain input values, the value here has a 2-byte length: count 1, then 6 and "@RETCD",
// then 1 and "7".
TEST_F(ClientTest, SystemVariablesAreAShortList) {
    const TaskRun run = runTask("", bc::kernelStatus(0, 0, 0), "D,", 64, "@RETCD=7");
    EXPECT_EQ(bc::hex(run.request.params[4]),
              bc::hex(bc::unhex("00 01 00 06 40 52 45 54 43 44 00 01 37")));
}

// Refused are an array name whose value has no parentheses, a list left open, an element with two
// subscripts and an unknown format letter. Format "A" is told apart from "Q" by its own error
// code.
TEST_F(ClientTest, BadInputListsAreRefused) {
    struct Case {
        std::string input;
        const char* format;
        int error;
    } const cases[] = {
        {"X()=a,b", "D,", kErrBadFormat},
        {"X()=(a,b", "D,", kErrBadFormat},
        {"A(1,2)=x", "D,", kErrBadFormat},
        {"A=1", "Q", kErrBadFormat},
        {"A=1", "A", kErrNotImplemented},
    };
    for (const Case& c : cases) {
        const TaskRun run = runTask(c.input, bc::kernelStatus(0, 0, 0), c.format);
        EXPECT_EQ(run.result, 0) << c.input;
        EXPECT_EQ(run.error, c.error) << c.input;
        EXPECT_EQ(run.request.code, -1) << "nothing is sent for " << c.input;
    }
}

// With "L" the body goes out as it came, and the caller's count is put in front of it as two
// bytes, here 00 01.
TEST_F(ClientTest, ListFormatFramesTheCallersBody) {
    const std::string body = bc::shortParam("A") + bc::longParam("1");
    const TaskRun run = runTask(body, bc::kernelStatus(0, 0, 0), "L", 64, "", 1);
    EXPECT_EQ(run.request.params[3], bc::u16(1) + body);
}

// shortParam puts the 2-byte length back, 0x14 = 20, so the five bytes compared are that length
// and the first three of the block.
TEST_F(ClientTest, ExecuteSecurityBlockCarriesTheOperator) {
    const TaskRun run = runTask("", bc::kernelStatus(0, 0, 0));
    const std::string security = bc::shortParam(run.request.params[1]);
    EXPECT_EQ(bc::hex(security.substr(0, 5)), "00 14 01 17 91");
    EXPECT_EQ(bc::securityItems(run.request.params[1]),
              (std::vector<std::string>{"DEMO", "001", "secret"}));
}

// A reply list of P=1 and the array Q() of a and b. The 8 is the array's size in bytes: a 2-byte
// count and two values of 2 + 1.
std::string outputList(bool withArray = true) {
    std::string body = bc::u16(withArray ? 2 : 1) + bc::shortParam("P") + bc::longParam("1");
    if (withArray) {
        body += bc::shortParam("Q()") + bc::u16(8) + bc::u16(2) + bc::shortParam("a") +
                bc::shortParam("b");
    }
    return bc::longParam(body);
}

// The character after "D" separates entries and array values alike, and a bare "D" means a comma.
// Room 5 has space for "P=1" but not for all 13 characters, so the whole entries that fit come
// back with the error. "L" returns 3 + 5 bytes for P and 5 + 2 + 8 for Q(), 23 in all, without the
// leading count.
TEST_F(ClientTest, OutputListsInTheCallersFormat) {
    struct Case {
        const char* format;
        int room;
        int result;
        int error;
        int count;
        int size;
        std::string output;
    } const cases[] = {
        {"D;", 64, 1, 0, 2, 13, "P=1;Q()=(a;b)"},
        {"D,", 64, 1, 0, 2, 13, "P=1,Q()=(a,b)"},
        {"D", 64, 1, 0, 2, 13, "P=1,Q()=(a,b)"},
        {"D,", 5, 0, kErrBufferSmall, 1, 3, "P=1"},
        {"L", 64, 1, 0, 2, 23, ""},
    };
    for (const Case& c : cases) {
        const TaskRun run = runTask("", bc::kernelStatus(0, 0, 0, outputList()), c.format, c.room);
        EXPECT_EQ(run.result, c.result) << c.format << c.room;
        if (c.error) {
            EXPECT_EQ(run.error, c.error) << c.format;
        }
        EXPECT_EQ(run.count, c.count) << c.format << c.room;
        EXPECT_EQ(run.size, c.size) << c.format << c.room;
        if (!c.output.empty()) {
            EXPECT_EQ(run.output, c.output) << c.format;
        }
    }
    // "L" with room 4 for a 10-byte body: the needed length comes back.
    const std::string ten = bc::longParam(bc::u16(1) + bc::shortParam("AB") + bc::longParam("12"));
    // The 10 bytes are 2 + 2 for the name and 4 + 2 for the value; the count in front is not
    // included.
    const TaskRun small = runTask("", bc::kernelStatus(0, 0, 0, ten), "L", 4);
    EXPECT_EQ(small.result, 0);
    EXPECT_EQ(small.error, kErrBufferSmall);
    EXPECT_EQ(small.size, 10);
}

// When the kernel's third number is 0, the reason repeats the status and the second number moves
// to sub: 7, 5, 0 is reported as 7, 7, 5. The daemon's own 3 and 12 take the same shape, 3, 3, 12.
// For a reply with a missing status, a status that is no number or an unexpected code, the status
// is the client's error code and the rest 0.
TEST_F(ClientTest, FinalStatuses) {
    struct Case {
        std::string reply;
        int error;
        int status, reason, sub;
    } const cases[] = {
        {bc::kernelStatus(7, 99, 123), kErrKernelStatus, 7, 99, 123},
        {bc::kernelStatus(7, 5, 0), kErrKernelStatus, 7, 7, 5},
        {bc::kernelStatus(-1, 3, -1), kErrKernelFailed, -1, 3, -1},
        {bc::message(1, 3, {bc::replyInfo({"4", "0", "7"}), bc::shortParam("3"),
                            bc::shortParam("12")}),
         kErrDaemonStatus, 3, 3, 12},
        {bc::message(0, 1, {bc::replyInfo({"4", "0", "7"})}), kErrBadReply, kErrBadReply, 0, 0},
        {bc::message(0, 2, {bc::replyInfo({"4", "0", "7"}), bc::shortParam("x")}),
         kErrBadStatusNumber, kErrBadStatusNumber, 0, 0},
        {bc::message(9, 1, {bc::replyInfo({"4", "0", "7"})}), kErrUnexpectedReply,
         kErrUnexpectedReply, 0, 0},
    };
    for (const Case& c : cases) {
        const TaskRun run = runTask("", c.reply);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.error, c.error) << bc::hex(c.reply);
        // The closed session is gone: open another to read what the failed one recorded.
        bc::ClientBusDaemon daemon(sessionScript({c.reply}));
        int system = -1;
        const int k = openSession(daemon.port(), &system);
        char params[8];
        int count = 0, size = 8;
        zmExecTask(k, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, "");
        int status = 0, reason = 0, sub = 0;
        EXPECT_EQ(zmGetLastStatusCodes(&status, &reason, &sub), c.error);
        EXPECT_EQ(status, c.status) << bc::hex(c.reply);
        EXPECT_EQ(reason, c.reason) << bc::hex(c.reply);
        EXPECT_EQ(sub, c.sub) << bc::hex(c.reply);
        zmCloseZemo(k);
        zmCloseSystem(system);
    }
}

// System variables sent with a failing status stay readable through zmGetTaskStatus until the next
// execute, which here brings none and leaves the list empty.
TEST_F(ClientTest, KeptStatusVariables) {
    const std::string vars =
        bc::longParam(bc::listBody({{"@RETCD", "12"}, {"@FUNCT", "PAY01"}}));
    bc::ClientBusDaemon daemon(sessionScript({bc::kernelStatus(7, 5, 0, vars),
                                              bc::kernelStatus(0, 0, 0)}));
    const int k = openSession(daemon.port());
    char params[64] = "";
    int count = 0, size = sizeof params;
    EXPECT_EQ(zmExecTask(k, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, ""), 0);
    char status[64];
    int length = sizeof status, items = 0;
    EXPECT_EQ(zmGetTaskStatus(k, "D,", &items, 0, &length, status), 1);
    EXPECT_EQ(items, 2);
    EXPECT_EQ(std::string(status, static_cast<size_t>(length)), "@RETCD=12,@FUNCT=PAY01");
    // The length is the room on entry and the size on return, so it has to be set again before the
    // next call.
    length = sizeof status;
    EXPECT_EQ(zmGetTaskStatus(k, "D,", &items, 0, nullptr, status), 0);
    // Format "A" is refused on output as on input.
    length = sizeof status;
    EXPECT_EQ(zmGetTaskStatus(k, "A", &items, 0, &length, status), 0);
    EXPECT_EQ(zmGetLastError(), kErrNotImplemented);
    size = sizeof params;
    EXPECT_EQ(zmExecTask(k, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, ""), 1);
    length = sizeof status;
    EXPECT_EQ(zmGetTaskStatus(k, "D,", &items, 0, &length, status), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(items, 0);
    zmCloseZemo(k);
}

}  // namespace
}  // namespace kalvolink::testing
