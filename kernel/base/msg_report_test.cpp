// The reporters of function, global, named and bus-task messages, field help, the built-in
// texts, the record-locked wait and the SQL busy message.
#include <gtest/gtest.h>

#include <chrono>

#include "kernel/base/containers.h"
#include "kernel/base/msg_test_util.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/sql/qgsession.h"
#include "kernel/srck/context/user_table.h"
#include "platform/apc/apc.h"

namespace kalvo::test {
namespace {

using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Builds the 36-byte key of a named message record: one blank, then the name padded with blanks or
// cut to 35 characters. "CUSTNOTFOUND" gives 13 bytes and 23 blanks of padding.
std::string keyA(const std::string& name) {
    std::string key = " " + name;
    key.resize(36, ' ');
    return key;
}

void setName(int variable, const char* text) { ZMStrAssignSz(sysVarStr(variable), text); }

class Report : public MessageTest {};

// Number 17 is in the function's own file CUSTMSG, so its text comes from there. Numbers 18 and 56
// are not, so the SYSTEM records answer, with the function file's name as %1.
TEST_F(Report, FunctionErrorsFromTheFunctionsFileElseTheSystemsWithTheFileError) {
    messages({messageRecord("CUSTMSG", 'F', 17, "Customer read failed"),
              messageRecord("SYSTEM", 'E', 18, "Write error in %1"),
              messageRecord("SYSTEM", 'E', 56, "Lock table full in %1")});
    // Of the two SYSTEM messages only 18 carries the file error, and only without a GUI client.
    // Number 56 shows no error number even though one is pending.
    struct Case {
        int number;
        bool gui;
        const char* shown;  // the text of the output
    } const cases[] = {
        {17, false, "Customer read failed "},
        {18, false, "Write error in CUSTMSG   (10001) "},
        {18, true, "Write error in CUSTMSG "},
        {56, false, "Lock table full in CUSTMSG "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + (c.gui ? " gui" : ""));
        gGuiClient = c.gui;
        // Every case gets its own session, and the call record is emptied before the body, so a
        // count of 1 belongs to that case alone.
        session([&] {
            snprintf(messageSession().functionFile, 33, "CUSTMSG");
            fsSetFileErrno(10001);
            ERRFunctionError(c.number);
            const std::string text = c.shown;
            if (c.gui) {
                // The hint carries the text's length before the text, and the trailing blank
                // counts: 'Write error in CUSTMSG ' is sent with 23.
                EXPECT_EQ(count("guiHints 6 " + std::to_string(text.size()) + " '" + text + "'"), 1);
            } else {
                EXPECT_EQ(count("crtPut " + text), 1);
            }
            EXPECT_EQ(ERRLastError().number, c.number);
            EXPECT_EQ(threadContext().logicPoint, 144);
            // The argument variable is set for number 17 too, although that text has no %1 to
            // fill.
            EXPECT_EQ(var(SV_MSGARGS), "CUSTMSG");
            EXPECT_EQ(count("rollcheck " + std::to_string(c.number)), 1);
            // The pending file error is used up by the system's message only.
            EXPECT_EQ(fsFileErrno(), c.number == 17 ? 10001 : 0);
        });
    }
}

TEST_F(Report, FunctionErrorDetailsOnlyForTheErrorLogSet) {
    messages({messageRecord("SYSTEM", 'E', 255, "Logged"), messageRecord("SYSTEM", 'E', 257, "Not logged")});
    session([] {
        errLogSetInit();  // as the session main does
        // With no file error pending, nothing can be appended to the text, so the exact detail
        // line below can be compared.
        fsSetFileErrno(0);
        ERRFunctionError(255);
        ERRClearMessage(0);
        ERRFunctionError(257);
        EXPECT_EQ(count("ERDSet  255 Logged "), 1);
        // Only the beginning is compared, so a detail entry for 257 would be caught whatever text
        // followed the number.
        EXPECT_FALSE(called("ERDSet  257"));
    });
}

// The global file's name decides where the text is read. "GLOBALS" leads to its 'G' record 3;
// "1ABC", which starts with a digit, leads to the 'E' record 3 of the current function MAINMENU.
TEST_F(Report, GlobalMessagesAndTheFunctionsOwnForANumberedGlobalFile) {
    messages({messageRecord("GLOBALS", 'G', 3, "Saved %1"), messageRecord("MAINMENU", 'E', 3, "Menu note")});
    gGuiClient = true;
    session([] {
        snprintf(messageSession().globalFile, 33, "GLOBALS");
        setName(SV_CURFUNCT, "MAINMENU");
        ERRGlobalMessage(3, {"ORDER"});
        EXPECT_EQ(ERRLastError().number, 3);
        EXPECT_EQ(threadContext().logicPoint, 135);
        // With a GUI client no crtPut appears: the text travels as hint 4, after the flush hint 20
        // with reason 9. 'Saved ORDER ' is 12 bytes with its trailing blank.
        EXPECT_EQ(calls(), (Calls{"msgWinSelect 0", "winSetCurAttr message", "scrMarkPending",
                                  "fnkStackClear", "msgWinRestore", "crtFlush", "guiHints 20 9",
                                  "guiHints 4 12 'Saved ORDER '"}));
        ERRClearMessage(0);
        snprintf(messageSession().globalFile, 33, "1ABC");
        ERRGlobalMessage(3);
        // The first message's calls are still in the record, so this looks for the one new hint
        // instead of comparing the whole list.
        EXPECT_EQ(count("guiHints 4 10 'Menu note '"), 1);
    });
}

TEST_F(Report, NamedMessagesByTheCurrentReference) {
    const std::string longName(40, 'N');
    // The byte after the key is the length of the text that follows: 0x0c for the 12 characters of
    // "No client %1", 4 for "Long". Changing a text means changing this byte as well.
    messages({keyA("CUSTNOTFOUND") + "\x0c" + "No client %1", keyA(longName.substr(0, 35)) + "\x04" + "Long"});
    session([&] {
        setName(SV_SCOM1, "CUSTNOTFOUND");
        sysVarSelect(SV_SCOM1);
        // The 9 becomes only the reported error number. The text is found by the name held in the
        // variable selected just before, so sysVarSelect has to come first.
        ERRAppMessage(9, {"C1"});
        EXPECT_EQ(ERRLastError().number, 9);
        EXPECT_STREQ(ERRLastText(), "No client C1 ");
        EXPECT_EQ(threadContext().logicPoint, 136);
        EXPECT_EQ(num(SV_MSG), 0);
        EXPECT_EQ(calls(), (Calls{"msgWinSelect 0", "winSetCurAttr message", "crtPut No client C1 ",
                                  "scrMarkPending", "fnkStackClear", "msgWinRestore", "crtFlush"}));
        // The name is cut to the key's 35 characters.
        ERRClearMessage(0);
        // A different variable holds the name this time, which shows that the lookup follows the
        // latest selection and is not tied to SV_SCOM1.
        setName(SV_SCOM10, longName.c_str());
        sysVarSelect(SV_SCOM10);
        ERRAppMessage(1);
        EXPECT_STREQ(ERRLastText(), "Long ");
    });
}

TEST_F(Report, BusTaskMessagesGoToTheErrorVariablesOnly) {
    // The length byte and the text must stay separate literals: in "\x06Eleven" the E is a hex
    // digit and would become part of the escape. The record's name has 11 characters, the part of
    // the longer reference in the first case that is used for the lookup.
    messages({keyA("CUSTNOTFOUN") + "\x06" + "Eleven", messageRecord("GLOBALS", 'G', 17, "Order %1 closed")});
    gGuiClient = true;
    session([] {
        snprintf(messageSession().globalFile, 33, "GLOBALS");
        // A reference that is a name gives error 1000; a numeric one gives 1000 plus its number,
        // so "17" gives 1017. When the first argument is "U", the second is the text itself and
        // later ones fill its %1, so nothing is looked up and no trailing blank is added.
        struct Case {
            const char* reference;
            std::vector<const char*> args;
            const char* text;
            int err;
            // Whether the text comes from a message record. It is also the expected error flag: a
            // message given with "U" leaves the flag as it was.
            bool read;
        } const cases[] = {
            {"CUSTNOTFOUND12345", {}, "Eleven ", 1000, true},
            {"17", {"A7"}, "Order A7 closed ", 1017, true},
            {"17", {"U", "own text"}, "own text", 1017, false},
            {"17", {"U", "own %1", "arg"}, "own arg", 1017, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.reference);
            // All cases share one session, so a flag raised by an earlier case would otherwise
            // still be set when the "U" cases expect false.
            setErrorFlag(false);
            Text reference(c.reference);
            const auto& a = c.args;
            // An initializer list cannot be made from a vector whose size is known only at run
            // time, so each argument count has its own call. The last branch takes exactly three;
            // a case with more needs another branch.
            if (a.empty()) ERRUserMessage(reference.get());
            else if (a.size() == 1) ERRUserMessage(reference.get(), {a[0]});
            else if (a.size() == 2) ERRUserMessage(reference.get(), {a[0], a[1]});
            else ERRUserMessage(reference.get(), {a[0], a[1], a[2]});
            EXPECT_EQ(var(SV_ERRTEXT), c.text);
            EXPECT_EQ(num(SV_ERR), c.err);
            EXPECT_EQ(ERRLastError().number, c.err);
            EXPECT_EQ(threadContext().logicPoint, 143);
            EXPECT_EQ(errorFlag(), c.read);
        }
        // The GUI client is on, yet neither a hint nor a screen call was made: these messages
        // reach the task through the variables alone.
        EXPECT_EQ(calls(), Calls{});
    });
}

TEST_F(Report, FieldHelpInTheHelpAttribute) {
    messages({messageRecord("MAINMENU", 'H', 4, "Type a code")});
    for (bool gui : {false, true}) {
        gGuiClient = gui;
        session([&] {
            setName(SV_CURFUNCT, "MAINMENU");
            // The help number selects the 'H' record of the function named in SV_CURFUNCT, so both
            // have to be set before the call.
            messageSession().helpNumber = 4;
            ERRHelpMessage();
            if (gui) {
                // Unlike an error message, help sends no flush and does not mark the screen as
                // pending. The hint's 12 is "Type a code" plus the trailing blank.
                EXPECT_EQ(calls(), (Calls{"msgWinSelect 0", "winSetCurAttr help", "msgWinRestore",
                                          "guiHints 5 12 'Type a code '"}));
            } else {
                EXPECT_EQ(calls(), (Calls{"msgWinSelect 0", "winSetCurAttr help",
                                          "crtPut Type a code ", "msgWinRestore"}));
            }
        });
    }
}

TEST_F(Report, BuiltInTextsWithTheirArguments) {
    messages({});
    for (bool gui : {false, true}) {
        SCOPED_TRACE(gui);
        gGuiClient = gui;
        session([&] {
            Text word(" - FILE: "), file("CUST");
            // The arguments are appended to the built-in text as they stand, so the word brings
            // its own " - " and spacing. The leading 3 selects the message window and comes back
            // as the last value of the GUI hint.
            ERRKernelMessage(3, 5, {word.get(), file.get()});
            const std::string text = "RECORD LOCKED - WAITING - FILE: CUST";
            if (gui) {
                // Here the flush hint follows the text, with reason 10. The message for window 0
                // further down sends its flush first, with reason 9.
                EXPECT_EQ(calls(), (Calls{"msgWinSelect 3", "msgWinRestore", "crtFlush",
                                          "guiHints 3 0 36 '" + text + "' 3", "guiHints 20 10"}));
            } else {
                EXPECT_EQ(calls(), (Calls{"msgWinSelect 3", "crtPut " + text, "winRefresh message",
                                          "crtFlush", "msgWinRestore"}));
            }
            // A message in window 3 is a passing notice and leaves no error pending.
            EXPECT_FALSE(ERRMessagePending());
            clearNeighbourCalls();
            Text missing("TERMMAST");
            ERRKernelMessage(0, 4, {missing.get()});
            const std::string four = "KAL-VO DATA FILES MISSING - TERMMAST";
            if (gui) {
                EXPECT_EQ(calls(), (Calls{"msgWinSelect 0", "winSetCurAttr message", "msgWinRestore",
                                          "crtFlush", "guiHints 20 9",
                                          "guiHints 6 36 '" + four + "'"}));
            } else {
                EXPECT_EQ(calls(), (Calls{"msgWinSelect 0", "winSetCurAttr message", "crtPut " + four,
                                          "msgWinRestore", "crtFlush"}));
            }
        });
    }
    gGuiClient = false;
    session([] {
        // Number 94 still writes one blank, while 0 and 68 make no call at all. The expected
        // "crtPut  " is the call's name, its separator and that blank.
        ERRKernelMessage(0, 94);
        EXPECT_EQ(count("crtPut  "), 1);
        clearNeighbourCalls();
        ERRKernelMessage(0, 0);
        ERRKernelMessage(0, 68);
        EXPECT_EQ(calls(), Calls{});
        // In a bus session even number 5, which has a text, draws nothing.
        threadContext().pGS->busSession = 1;
        ERRKernelMessage(0, 5);
        EXPECT_EQ(calls(), Calls{});
    });
}

// ---- the record-locked wait -------------------------------------------------------------------

void interrupt(uintptr_t) {
    // Recording the call lets the test check that the queued function ran exactly once.
    recordNeighbourCall("interrupt");
    // The lock wait looks at this flag: it then returns 0 and resets the flag.
    messageSession().interrupted = true;
}

long millisecondsSince(Clock::time_point start) {
    // The cast drops fractions of a millisecond, one reason why the lower limits in these tests
    // lie a little below the full pause, as 1990 does for two seconds.
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST_F(Report, ARecordLockedWaitShowsTheFilesMessageThenPauses) {
    messages({messageRecord("CUST", 'F', 601, "Customer in use")});
    session([] {
        Text file("CUST");
        const auto start = Clock::now();
        // A result of 1 means the pause ran to its end; 0 means an interrupt cut it short.
        EXPECT_EQ(ERRLockWait(file.get(), 0), 1);
        EXPECT_GE(millisecondsSince(start), 1990);
        // Three steps, each between selecting and restoring the message window: clear the line,
        // show the file's own message 601, and clear the line again after the pause.
        EXPECT_EQ(calls(), (Calls{"msgWinSelect 0", "clrLine", "msgWinRestore", "msgWinSelect 0",
                                  "crtPut Customer in use ", "winRefresh message", "crtFlush",
                                  "msgWinRestore", "msgWinSelect 0", "clrLine", "msgWinRestore",
                                  "crtFlush"}));
    });
}

TEST_F(Report, ARecordLockedWaitFallsBackToTheBuiltInTexts) {
    // CUST has its own message 601 here too, yet none of the cases shows it: kind 1 and the
    // lockText setting each lead to a built-in text.
    messages({messageRecord("CUST", 'F', 601, "Customer in use")});
    struct Case {
        int kind;
        bool lockText;
        MessageSession::Run run;
        const char* shown;
        const char* after;  // shown after the pause; null: the line is cleared
        // A report or update run pauses for about one second, a session without a run for about
        // two.
        long minimum;
    } const cases[] = {
        {1, false, MessageSession::kReportRun, "RECORD LOCKED, TERMINATING FILE READ - FILE: CUST",
         "REPORT IN PROGRESS - PLEASE WAIT", 990},
        {0, true, MessageSession::kUpdateRun, "RECORD LOCKED - WAITING - FILE: CUST",
         "UPDATE IN PROGRESS - PLEASE WAIT", 990},
        {0, true, MessageSession::kNoRun, "RECORD LOCKED - WAITING - FILE: CUST", nullptr, 1990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        session([&] {
            messageSession().lockText = c.lockText;
            messageSession().run = c.run;
            Text file("CUST");
            const auto start = Clock::now();
            EXPECT_EQ(ERRLockWait(file.get(), c.kind), 1);
            const long waited = millisecondsSince(start);
            EXPECT_GE(waited, c.minimum);
            if (c.run != MessageSession::kNoRun) {
                // The upper limit tells the short pause from the long one; a two-second wait would
                // also pass the lower limit of 990.
                EXPECT_LT(waited, 1900);
            }
            EXPECT_EQ(count(std::string("crtPut ") + c.shown), 1);
            if (c.after) {
                EXPECT_EQ(count(std::string("crtPut ") + c.after), 1);
            }
            // The line is cleared once before the message. The second clearing happens only when
            // no progress text is written after the pause.
            EXPECT_EQ(count("clrLine"), c.after ? 1 : 2);
        });
    }
}

TEST_F(Report, AnInterruptEndsTheWaitAndBusModeOnlyPauses) {
    messages({});
    session([] {
        Text file("CUST");
        // The call is queued to this same thread and runs only once the thread waits alertably, so
        // it is delivered inside ERRLockWait and not here.
        ASSERT_TRUE(platform::apc::apcQueue(platform::apc::currentQueue(), interrupt, 0));
        const auto start = Clock::now();
        EXPECT_EQ(ERRLockWait(file.get(), 0), 0);
        EXPECT_LT(millisecondsSince(start), 1990);
        // The flag is reset by the wait itself, so the next wait is not cut short by an old
        // interrupt.
        EXPECT_FALSE(messageSession().interrupted);
        EXPECT_EQ(count("interrupt"), 1);
        clearNeighbourCalls();
        // A bus session still waits the full time and returns 1, but makes no screen call.
        threadContext().pGS->busSession = 1;
        const auto bus = Clock::now();
        EXPECT_EQ(ERRLockWait(file.get(), 0), 1);
        EXPECT_GE(millisecondsSince(bus), 1990);
        EXPECT_EQ(calls(), Calls{});
    });
}

// ---- the SQL busy message -------------------------------------------------------------------

const std::string kAlarmOn = "kalvo.virtualMachine.database.driver.general.enableSQLAlarm=true\n";

// Adds a user table of 10 entries, since arming the timer writes its status into the calling
// thread's entry. The table is made after the base set-up and freed before the base tear-down.
class SqlTimer : public Report {
protected:
    void SetUp() override {
        Report::SetUp();
        ASSERT_EQ(UTBAllocUserTable(10), 0);
    }
    void TearDown() override {
        UTBFreeUserTable();
        Report::TearDown();
    }
};

// Waits alertably (the session's waits run the timer's call) until `call` is recorded or
// `milliseconds` pass.
bool waitFor(const std::string& call, int milliseconds) {
    const auto start = Clock::now();
    // The record is searched before each wait, so a call already made is found without delay.
    // Waiting in slices of 100 ms lets the timer's call run on this thread and bounds how far the
    // time limit is overrun.
    while (millisecondsSince(start) < milliseconds) {
        for (const std::string& c : neighbourCalls()) {
            if (c == call) return true;
        }
        platform::apc::alertableWait(100);
    }
    return false;
}

TEST_F(SqlTimer, TheBusyMessageShowsWhileTheStatementRuns) {
    messages({});
    session([] {
        // The function's name has to be set before the timer is armed, because arming puts it in
        // the entry as the status text.
        setName(SV_CURFUNCT, "ORDERS");
        const int id = UTBAllocUser(uint32_t(thThreadId()), nullptr, -1);
        ASSERT_GT(id, 0);
        const auto start = Clock::now();
        // The second argument is the delay in seconds, and 0 stops the timer. With 2 the message
        // may not appear before 1500 ms, which is checked below.
        setSqlTimer(7, 2, ERRSqlBusyFile, "CUST");
        const UserBlock* entry = UTBGetUserEntry(-1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->statusCode, UTB_STATUS_SQL);
        EXPECT_STREQ(entry->statusText, "ORDERS");
        const std::string busy = "crtPut WAITING FOR DATABASE RESPONSE - FILE: CUST";
        EXPECT_TRUE(waitFor(busy, 10000));
        EXPECT_GE(millisecondsSince(start), 1500);
        setSqlTimer(7, 0, nullptr, nullptr);
        EXPECT_EQ(entry->statusCode, 0);
        // Disarmed at once, the timer shows nothing.
        clearNeighbourCalls();
        setSqlTimer(7, 1, ERRSqlBusyFile, "CUST");
        setSqlTimer(7, 0, ERRSqlBusyFile, "CUST");
        // 2500 ms is well past the one-second delay, so a timer that had survived the stop would
        // have shown its message by then.
        EXPECT_FALSE(waitFor(busy, 2500));
        // The display state can hide the message; another text stands after the busy words.
        messageSession().hideBusy = true;
        ERRSqlBusyFile("CUST", nullptr);
        ERRSqlBusyText(" - SELECT", nullptr);
        EXPECT_EQ(calls(), Calls{});
        messageSession().hideBusy = false;
        // So does an SQL connection being opened.
        messageSession().sqlConnecting = true;
        ERRSqlBusyFile("CUST", nullptr);
        ERRSqlBusyText(" - SELECT", nullptr);
        EXPECT_EQ(calls(), Calls{});
        messageSession().sqlConnecting = false;
        ERRSqlBusyText(" - SELECT", nullptr);
        // ERRSqlBusyText appends its text unchanged, so the caller supplies the " - ";
        // ERRSqlBusyFile puts " - FILE: " before the name itself.
        EXPECT_EQ(count("crtPut WAITING FOR DATABASE RESPONSE - SELECT"), 1);
        UTBFreeUser(id);
    }, kAlarmOn);
}

TEST_F(SqlTimer, WithTheAlarmOffNothingIsArmed) {
    messages({});
    session([] {
        const int id = UTBAllocUser(uint32_t(thThreadId()), nullptr, -1);
        ASSERT_GT(id, 0);
        const UserBlock* entry = UTBGetUserEntry(-1);
        ASSERT_NE(entry, nullptr);
        // The flag has the opposite sense of the setting: 1 while the alarm is off, 0 when
        // kAlarmOn has switched it on.
        EXPECT_EQ(qgEnvFlag(1), 1) << "enableSQLAlarm is false unless set";
        setSqlTimer(7, 1, ERRSqlBusyFile, "CUST");
        EXPECT_EQ(entry->statusCode, 0) << "no timer armed";
        EXPECT_FALSE(waitFor("crtPut WAITING FOR DATABASE RESPONSE - FILE: CUST", 1500));
        UTBFreeUser(id);
    });
}

// The file layer's busy-timer seams of a session: armed around a read, stopped after it.
TEST_F(SqlTimer, AShownBusyMessageIsClearedWhenTheFileLayersTimerStops) {
    messages({});
    session([] {
        const int id = UTBAllocUser(uint32_t(thThreadId()), nullptr, -1);
        ASSERT_GT(id, 0);
        const UserBlock* entry = UTBGetUserEntry(-1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(qgEnvFlag(1), 0);
        const SysfSeams& seams = sysfSession().seams;
        ASSERT_NE(seams.sqlTimerStart, nullptr);
        ASSERT_NE(seams.sqlTimerStop, nullptr);
        seams.sqlTimerStart("CUST");
        EXPECT_EQ(entry->statusCode, UTB_STATUS_SQL);
        // This has to be fatal: unless the message is on the line, the clearing checked below
        // would have nothing to clear.
        ASSERT_TRUE(waitFor("crtPut WAITING FOR DATABASE RESPONSE - FILE: CUST", 10000));
        // Emptied so that whatever is recorded next comes from the stop alone.
        clearNeighbourCalls();
        seams.sqlTimerStop();
        EXPECT_EQ(entry->statusCode, 0);
        EXPECT_NE(calls(), Calls{}) << "the message line is cleared";
        // A timer stopped before its message showed leaves the message line alone.
        seams.sqlTimerStart("CUST");
        clearNeighbourCalls();
        seams.sqlTimerStop();
        EXPECT_EQ(entry->statusCode, 0);
        EXPECT_EQ(calls(), Calls{});
        UTBFreeUser(id);
    }, kAlarmOn);
}

}  // namespace
}  // namespace kalvo::test
