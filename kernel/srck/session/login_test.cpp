// Login validation, the user profile and the client line, on session threads of their own. The
// password checks run against pam_matrix accounts under pam_wrapper, which must be preloaded when
// a process starts: those cases run in a child of this binary.
#include "kernel/srck/session/login.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/session/client_test_util.h"
#include "kernel/srck/session/session_thread_test_util.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

using kalvo::test::SessionRun;

// The value of this key tells which configuration is in force after a login: "start" from base(),
// or "sales" or "lax" once that profile has replaced it.
constexpr char kMarkerKey[] = "kalvo.virtualMachine.vm.public.tempDir";
// The texts are written out again here instead of being shared with login.cpp, so a changed
// message makes these tests fail.
constexpr char kRequired[] = "\r\nProfile setting is required.\r\n";
constexpr char kInvalid[] = "\r\nProfile setting is invalid.\r\n";
constexpr char kNameRequired[] = "\r\nValid Username and Password required.\r\n";
constexpr char kBadLogonType[] = "\r\nConfiguration error: invalid value for 'LOGONTYPE='\r\n";
constexpr char kValidateOn[] = "kalvo.virtualMachine.vm.public.usernameValidate=true\n";

// Each entry reads name, password, PAM service. Only the interactive service is listed, so a batch
// logon finds no permission even with the right password. The bob@CORP entry has its own password,
// which shows which of the two names PAM was asked for.
const std::vector<std::string> kAccounts = {
    "bob:right:kalvo-interactive",
    "bob@CORP:domainpw:kalvo-interactive",
    "fred:fredpw:kalvo-interactive",
};

// The -1 defaults are neither a valid nor a refused answer, so a run that never reached the check
// cannot pass for one.
struct Validation {
    int valid = -1;
    std::string reason;
    std::string marker;  // the marker key's value afterwards
    int guiLevel = -1;   // the thread's trace level of the gui area afterwards
    SessionRun run;
};

class LoginTest : public kalvo::test::SessionThreadTest {
protected:
    // The base class is set up first. mkdir creates one level at a time, so "home" has to exist
    // before "home/config".
    void SetUp() override {
        SessionThreadTest::SetUp();
        ASSERT_EQ(mkdir(path("home").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(path("home/config").c_str(), 0700), 0);
        // This profile changes the marker, one trace level and the trace file, so a test can see
        // that both the configuration and the trace were replaced. The misc level must be on, or
        // the login's own last lines would not reach the new file.
        makeFile("home/config/sales.properties",
                 std::string(kMarkerKey) + "=sales\nkalvo.virtualMachine.trace.level.gui=7\n" +
                     "kalvo.virtualMachine.trace.level.misc=1\n" +
                     "kalvo.virtualMachine.trace.path=" + path("profile.TRC") + "\n");
        // This profile turns the password check off. It serves to show that the check still runs
        // when a user names it.
        makeFile("home/config/lax.properties",
                 std::string(kMarkerKey) + "=lax\n"
                 "kalvo.virtualMachine.vm.public.usernameValidate=false\n");
    }
    std::string base() const {
        return "kalvo.virtualMachine.vm.public.home=" + path("home") + "\n" + kMarkerKey +
               "=start\n";
    }
    // doValidateLoginInfo on a session thread whose login value USERNAME is `login`.
    Validation validate(const std::string& settings, const std::string& login,
                        const std::string& password, size_t bufferSize = 256) {
        // The whole login runs on the session thread and its results are copied out through
        // references, because the configuration, login values and trace levels are looked at from
        // that thread.
        Validation v;
        v.run = runSession(base() + settings, [&] {
            guiSetLoginInfo("USERNAME", login.c_str());
            // The buffer is filled with 'x', so a missing terminator shows up as extra characters
            // in `reason`. strnlen keeps the copy inside the buffer even then.
            std::vector<char> buffer(bufferSize, 'x');
            // The name is fetched back after being stored, as userid does, so "fred,sales" reaches
            // the check as "fred".
            const char* user = guiGetLoginInfo("USERNAME");
            v.valid = doValidateLoginInfo(1, user ? user : "", password.c_str(), buffer.data(),
                                          bufferSize);
            v.reason = std::string(buffer.data(), strnlen(buffer.data(), bufferSize));
            v.marker = getConfigString(kMarkerKey);
            v.guiLevel = TrLevels()[TR_AREA_GUI];
        });
        return v;
    }
};

TEST_F(LoginTest, ProfileRulesAndChecksThatNeedNoAccount) {
    struct Case {
        const char* settings;
        const char* login;
        int valid;
        const char* reason;
        const char* marker;
    };
    // The cases cover both profile modes. A missing profile refuses the login when profiles are
    // mandatory and is passed over when they are not, and in both the marker stays "start". The
    // kValidateOn cases stop at an empty name, and the last one at the lower-case "batch", so none
    // of them asks PAM.
    const Case cases[] = {
        {"kalvo.virtualMachine.vm.public.mandatoryProfile=true\n", "fred", 0, kRequired, "start"},
        {"kalvo.virtualMachine.vm.public.mandatoryProfile=true\n", "fred,", 0, kRequired, "start"},
        {"kalvo.virtualMachine.vm.public.mandatoryProfile=true\n", "fred,missing", 0, kInvalid, "start"},
        // A profile name that is no plain name counts as a missing file.
        {"kalvo.virtualMachine.vm.public.mandatoryProfile=true\n", "fred,../config/sales", 0,
         kInvalid, "start"},
        {"kalvo.virtualMachine.vm.public.mandatoryProfile=true\n", "fred,sales", 1, "", "sales"},
        {"", "fred,sales", 1, "", "sales"},
        {"", "fred,missing", 1, "", "start"},
        {"", "anyone", 1, "", "start"},
        {kValidateOn, "", 0, kNameRequired, "start"},
        {kValidateOn, ",sales", 0, kNameRequired, "start"},
        {"kalvo.virtualMachine.vm.public.usernameValidate=true\n"
         "kalvo.virtualMachine.vm.public.logonType=batch\n",
         "bob", 0, kBadLogonType, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " login " + c.login);
        const Validation v = validate(c.settings, c.login, "whatever");
        EXPECT_EQ(v.valid, c.valid);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.marker, c.marker);
        // "whatever" appears in no setting or message, so finding it in the trace could only come
        // from the password.
        EXPECT_EQ(v.run.trace.find("whatever"), std::string::npos) << "the password was traced";
    }
}

TEST_F(LoginTest, LoadedProfileReplacesTheConfigurationAndTheTrace) {
    const Validation v = validate("", "fred,sales", "pw");
    ASSERT_EQ(v.valid, 1);
    // The sales profile sets gui to 7. The level is read on the session thread after the check, so
    // it shows that the trace was set up again.
    EXPECT_EQ(v.guiLevel, 7) << "the trace reads the profile's settings";
    // These lines are traced before the switch, so they are looked for in the session's first
    // trace. The line about success comes after it and is looked for in the profile's file.
    for (const char* line : {"doValidateLoginInfo: checking path [" , "doValidateLoginInfo: path exists, replacing config\n",
                             "doValidateLoginInfo: Initialising tracing for new config file settings\n"}) {
        EXPECT_NE(v.run.trace.find(line), std::string::npos) << line;
    }
    EXPECT_NE(kalvo::test::readFile(path("profile.TRC")).find("successful exiting with bValid = 1"),
              std::string::npos)
        << "the trace went on in the profile's file";
}

TEST_F(LoginTest, TracesOfTheRulesAndNoPassword) {
    Validation v = validate("", "anyone", "pw1");
    EXPECT_NE(v.run.trace.find("doValidateLoginInfo: USERNAME_VALIDATE not defined -- not checking "
                               "username/password\n"),
              std::string::npos);
    EXPECT_NE(v.run.trace.find("doValidateLoginInfo: Checking profile USERNAME=["), std::string::npos);
    // "anyone" has no comma, so USERENV is null: glibc prints a null %p as "(nil)", and the code
    // supplies the text "NULL".
    EXPECT_NE(v.run.trace.find(",anyone] USERENV=[(nil),NULL]"), std::string::npos) << v.run.trace;
    v = validate("kalvo.virtualMachine.vm.public.mandatoryProfile=true\n", "fred,missing", "pw1");
    // The error is traced in hexadecimal; 2 is ENOENT on Linux, set by stat for the missing file.
    EXPECT_NE(v.run.trace.find("does not exist error  2\n"), std::string::npos) << v.run.trace;
    EXPECT_NE(v.run.trace.find("doValidateLoginInfo: path does not exist and mandatory profile set\n"),
              std::string::npos);
    v = validate(kValidateOn, "", "pw1");
    EXPECT_NE(v.run.trace.find("doValidateLoginInfo: null username not allowed\n"), std::string::npos);
}

// A buffer of 10 bytes holds 9 characters and the terminator, which leaves "\r\nProfile" of the
// message.
TEST_F(LoginTest, ReasonIsCutToTheBuffer) {
    const Validation v =
        validate("kalvo.virtualMachine.vm.public.mandatoryProfile=true\n", "fred", "pw", 10);
    EXPECT_EQ(v.valid, 0);
    EXPECT_EQ(v.reason, std::string(kRequired).substr(0, 9));
}

// The password cases, in a child of this binary under pam_wrapper.
TEST_F(LoginTest, PasswordChecksAgainstTheMachinesAccounts) {
    const kalvo::test::PamSandbox pam = kalvo::test::makePamSandbox(path("pam"), kAccounts);
    // The filter picks the LoginUnderPam suite only, so the child does not come back to this test
    // and start a child of its own.
    const auto r = kalvo::test::runThisTestBinary("LoginUnderPam.*", pam.env(), 120000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A zero status is not enough: googletest also exits with 0 when the test was skipped or the
    // filter matched nothing. The summary line shows that one test really passed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The suite has a name of its own so that the parent's filter can select it; the fixture is
// otherwise that of LoginTest.
class LoginUnderPam : public LoginTest {};

TEST_F(LoginUnderPam, Cases) {
    // In an ordinary run of the binary this test skips itself. It goes on only in the child
    // started with the wrapper's environment.
    if (!kalvo::test::underPamWrapper()) GTEST_SKIP() << "runs under pam_wrapper only";
    // The system's text tells the two refusals apart: "Authentication failure" is a wrong
    // password, "Permission denied" a correct one for an account that may not use the service.
    const std::string incorrect = "\r\n\nIncorrect username or password:\r\nAuthentication failure\r\n";
    const std::string denied = "\r\n\nIncorrect username or password:\r\nPermission denied\r\n";
    struct Case {
        std::string settings;
        const char* login;
        const char* password;
        int valid;
        std::string reason;
        const char* marker;
    };
    // The cases with domain CORP work as a pair: "domainpw" is accepted and bob's own "right" is
    // refused, so the domain must have been part of the name. With "*NULL" the bare bob is asked
    // for again. The two "lax" cases differ in the password alone, and the marker changes only for
    // the accepted one.
    const Case cases[] = {
        {kValidateOn, "bob", "right", 1, "", "start"},
        {kValidateOn, "bob", "wrong", 0, incorrect, "start"},
        {kValidateOn, "bob", "", 0, incorrect, "start"},
        {std::string(kValidateOn) + "kalvo.virtualMachine.vm.public.logonType=interactive\n", "bob",
         "right", 1, "", "start"},
        // bob may log on interactively only: the account check refuses a batch logon.
        {std::string(kValidateOn) + "kalvo.virtualMachine.vm.public.logonType=BATCH\n", "bob",
         "right", 0, denied, "start"},
        // With a domain PAM is asked for bob@CORP, never for the bare bob.
        {std::string(kValidateOn) + "kalvo.virtualMachine.vm.public.userDomain=CORP\n", "bob",
         "domainpw", 1, "", "start"},
        {std::string(kValidateOn) + "kalvo.virtualMachine.vm.public.userDomain=CORP\n", "bob",
         "right", 0, incorrect, "start"},
        {std::string(kValidateOn) + "kalvo.virtualMachine.vm.public.userDomain=*NULL\n", "bob",
         "right", 1, "", "start"},
        // A profile that switches the check off cannot skip it, and a refused user loads none.
        {kValidateOn, "fred,lax", "wrong", 0, incorrect, "start"},
        {kValidateOn, "fred,lax", "fredpw", 1, "", "lax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + " login " + c.login + " password " + c.password);
        const Validation v = validate(c.settings, c.login, c.password);
        EXPECT_EQ(v.valid, c.valid);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.marker, c.marker);
        // An empty password is left out because searching for an empty string succeeds at position
        // 0 in any text.
        if (c.password[0]) {
            EXPECT_EQ(v.run.trace.find(c.password), std::string::npos) << "the password was traced";
        }
        // Each refused case here has a name and a valid logon type, so it was refused by the
        // system's check, and that refusal leaves this trace line.
        if (!c.valid) {
            EXPECT_NE(v.run.trace.find("doValidateLoginInfo: >LogonUser '"), std::string::npos);
        }
    }
    // This pins the exact form of the failure line: no domain is shown as "<null>", and BATCH is
    // logon type 4.
    const Validation batch = validate(std::string(kValidateOn) +
                                          "kalvo.virtualMachine.vm.public.logonType=BATCH\n",
                                      "bob", "wrong");
    EXPECT_NE(batch.run.trace.find(">LogonUser 'bob', Domain='<null>', LogonType=4 failed:\n"),
              std::string::npos)
        << batch.run.trace;
}

// applyUserProfile over the configuration's user entries (".oper" names the operator on an
// entry's first line, ".operator" on later lines).
TEST_F(LoginTest, OperatorAndCoDivFromTheUserEntries) {
    // The entries cover each combination: "full" has both values, "noop" lacks the operator,
    // "nocodiv" lacks the co/div, and DEFAULT can supply either one.
    const std::string users =
        "kalvo.virtualMachine.users.user[0].name=DEFAULT\n"
        "kalvo.virtualMachine.users.user[0].coDiv=D01\n"
        "kalvo.virtualMachine.users.user[0].operator=DEFOP\n"
        "kalvo.virtualMachine.users.user[1].name=full\n"
        "kalvo.virtualMachine.users.user[1].coDiv=F01\n"
        "kalvo.virtualMachine.users.user[1].operator=FULLOP\n"
        "kalvo.virtualMachine.users.user[2].name=noop\n"
        "kalvo.virtualMachine.users.user[2].coDiv=N01\n"
        "kalvo.virtualMachine.users.user[3].name=nocodiv\n"
        "kalvo.virtualMachine.users.user[3].operator=NCOP\n";
    // Without a DEFAULT entry, what an entry lacks can come only from the user name, and that
    // replaces the operator id alone.
    const std::string withoutDefault =
        "kalvo.virtualMachine.users.user[0].name=noop\n"
        "kalvo.virtualMachine.users.user[0].coDiv=N01\n";
    struct Case {
        std::string config;
        const char* user;  // null: no USERNAME
        const char* coDiv;
        std::string operatorId;
    };
    // "ghost" has no entry, so both values come from DEFAULT, or without one the operator id is
    // "ghost" and the co/div stays "". The long name is cut to 32 characters, the room in
    // operatorId less its terminator.
    const Case cases[] = {
        {users, "full", "F01", "FULLOP"},
        {users, "noop", "N01", "DEFOP"},
        {users, "nocodiv", "D01", "NCOP"},
        {users, "ghost", "D01", "DEFOP"},
        {withoutDefault, "noop", "N01", "noop"},
        {withoutDefault, "ghost", "", "ghost"},
        {withoutDefault, "u234567890123456789012345678901234567890", "",
         "u2345678901234567890123456789012"},
        {withoutDefault, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "(none)");
        // Both buffers start as "?", so a case that expects "" fails if applyUserProfile leaves
        // them untouched. Their sizes are the ones that function requires.
        char coDiv[4] = "?", operatorId[33] = "?";
        runSession(c.config, [&] {
            if (c.user) guiSetLoginInfo("USERNAME", c.user);
            applyUserProfile(coDiv, operatorId);
        });
        EXPECT_STREQ(coDiv, c.coDiv);
        EXPECT_EQ(operatorId, c.operatorId);
    }
}

// The login values' rules (their stand-in keeps them per session).
TEST_F(LoginTest, LoginValuesByKeyword) {
    runSession("", [] {
        EXPECT_EQ(guiGetLoginInfo("USERNAME"), nullptr);
        // Keywords match in any case. Only the first comma separates, so the profile keeps the
        // later one as "sales,x".
        EXPECT_STREQ(guiSetLoginInfo("username", "fred,sales,x"), "fred");
        EXPECT_STREQ(guiGetLoginInfo("UserName"), "fred");
        EXPECT_STREQ(guiGetLoginInfo("USERENV"), "sales,x");
        EXPECT_STREQ(guiSetLoginInfo("USERNAME", "ann"), "ann");
        EXPECT_EQ(guiGetLoginInfo("USERENV"), nullptr) << "a name without a comma clears it";
        const std::string longName(300, 'n');
        // The name is cut to 255 after the split, so the profile behind a 300-character name
        // survives.
        EXPECT_EQ(strlen(guiSetLoginInfo("USERNAME", (longName + ",p").c_str())), 255u);
        EXPECT_STREQ(guiGetLoginInfo("USERENV"), "p");
        EXPECT_STREQ(guiSetLoginInfo("station", "T1"), "T1");
        // A null value leaves the keyword without one, and an unknown keyword such as "OTHER" is
        // not stored at all; both calls answer null.
        EXPECT_EQ(guiSetLoginInfo("PASSWORD", nullptr), nullptr);
        EXPECT_EQ(guiGetLoginInfo("PASSWORD"), nullptr);
        EXPECT_EQ(guiSetLoginInfo("OTHER", "x"), nullptr);
        EXPECT_EQ(guiGetLoginInfo("OTHER"), nullptr);
    });
}

using kalvo::test::ClientPair;

TEST_F(LoginTest, ClientLineEditing) {
    struct Case {
        std::string input;
        int echo;
        size_t size;
        // A time-out is expected as -2, while the closed connection in a later test gives -1.
        // readClientLine hands both on unchanged.
        int result;  // the line's length, or the failed read's result
        std::string line;
        std::string echoed;
    };
    const std::string longLine(300, 'L');
    // In "frx", backspace, "ed" the x is echoed and then rubbed out, so the line is "fred" but the
    // echo is "frx\b \bed". Backspaces at the start of a line leave no trace in either. Without
    // echo the editing still works: "pw", backspace, "X" gives "pX". Characters beyond the limit
    // are neither kept nor echoed.
    const Case cases[] = {
        {"fred\r", 1, 256, 4, "fred", "fred"},
        {"frx\x7f" "ed\r", 1, 256, 4, "fred", "frx\b \bed"},
        {"frx\x08" "ed\r", 1, 256, 4, "fred", "frx\b \bed"},
        {"\x08\x7f" "ab\r", 1, 256, 2, "ab", "ab"},
        {std::string("a\nb\0c\r", 6), 1, 256, 3, "abc", "abc"},
        {"secret\r", 0, 256, 6, "secret", ""},
        {"pw\x7fX\r", 0, 256, 2, "pX", ""},
        {longLine + "\r", 1, 256, 255, longLine.substr(0, 255), longLine.substr(0, 255)},
        {"abcdef\r", 1, 4, 3, "abc", "abc"},
        {"", 1, 256, -2, "", ""},  // nothing within the time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        int result = 0;
        std::string line, echoed;
        // An ASSERT inside the lambda ends only the lambda. The expectations after it still run,
        // against the initial values.
        runSession("", [&] {
            ClientPair pair;
            ASSERT_TRUE(pair.open());
            // The input is sent before the read starts, so one thread can play both ends: the
            // bytes wait in the socket. The string's size is used because one case contains a NUL.
            send(pair.peer, c.input.data(), c.input.size(), 0);
            ClientSetTimeout(-300);
            std::vector<char> buffer(c.size);
            result = readClientLine(buffer.data(), c.size, c.echo);
            line = buffer.data();
            echoed = pair.written();
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(echoed, c.echoed);
    }
}

// Of the 300 characters 255 are kept. The other 45 must be read up to the carriage return, or the
// second call would return them instead of "next".
TEST_F(LoginTest, OverLongLineIsDroppedUpToItsEndAndTheNextLineIsWhole) {
    std::string first, second;
    runSession("", [&] {
        ClientPair pair;
        ASSERT_TRUE(pair.open());
        const std::string input = std::string(300, 'L') + "\rnext\r";
        send(pair.peer, input.data(), input.size(), 0);
        ClientSetTimeout(-300);
        char buffer[256];
        readClientLine(buffer, sizeof buffer, 0);
        first = buffer;
        readClientLine(buffer, sizeof buffer, 0);
        second = buffer;
    });
    EXPECT_EQ(first, std::string(255, 'L'));
    EXPECT_EQ(second, "next");
}

TEST_F(LoginTest, ClosedClientEndsTheLineWithAFailedRead) {
    int result = 0;
    std::string line;
    runSession("", [&] {
        ClientPair pair;
        ASSERT_TRUE(pair.open());
        send(pair.peer, "ab", 2, 0);
        // Only the peer's sending side is closed. The two bytes still arrive before the end of the
        // stream, and the echo can still be written.
        shutdown(pair.peer, SHUT_WR);
        char buffer[256];
        result = readClientLine(buffer, sizeof buffer, 1);
        line = buffer;
    });
    EXPECT_EQ(result, -1);
    // What came before the failed read is kept and terminated, even though the result is negative.
    EXPECT_EQ(line, "ab");
}

// The connection is open during the call, so an empty `written` means that userid chose to write
// nothing. `result` starts at -1, so the 1 must come from userid.
TEST_F(LoginTest, NoPromptStoresTheDefaultUserAndWritesNothing) {
    int result = -1;
    std::string user, written;
    runSession("kalvo.virtualMachine.vm.public.greenScreen.noUsernamePrompt=true\n"
               "kalvo.virtualMachine.vm.public.greenScreen.defaultUsername=guest\n",
               [&] {
                   ClientPair pair;
                   ASSERT_TRUE(pair.open());
                   result = userid();
                   // A missing login value is turned into "", because building a std::string from
                   // null is not allowed.
                   user = guiGetLoginInfo("USERNAME") ? guiGetLoginInfo("USERNAME") : "";
                   written = pair.written();
               });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(user, "guest");
    EXPECT_EQ(written, "");
}

}  // namespace
