// Test support shared by every test of the project.
//
//   TempRootTest   a fixture: a fresh private directory tree per test, with KALVO_STATE_DIR and
//                  KALVO_RUN_DIR pointing into it; processes the test started are ended after it.
//   runProgram     runs a built program to its end and returns its status and output.
//   spawnProgram   starts a built program in the background (ended by the fixture's TearDown).
//                  Both start the child in the running test's temporary root (or a directory
//                  below it that the test names), never in the build tree: whatever a child
//                  writes into its current directory goes with the test's files.
//   freeLoopbackPort  a TCP port on 127.0.0.1 that was free a moment ago.
//   connectLoopback   a TCP connection to 127.0.0.1:port (connectTerminalLoopback: one that
//                     lets the server's telnet negotiation end at once).
//
// Programs are named by the compile definitions KALVO_BIN_<target> that kalvo_test(PROGRAMS ...)
// provides, never looked up on PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::test {

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProgramResult {
    int status = -1;         // exit status; 128 + signal number when a signal ended it
    bool timedOut = false;   // the child was killed at the time-out
    std::string out;         // everything it wrote to stdout
    std::string err;         // everything it wrote to stderr
};

// Runs `path` with `args` (argv[0] is `path`), the current environment changed by `env`, and
// `input` on its stdin. Kills the child after `timeoutMs`. Adds a test failure when the child's
// stderr holds a sanitizer report, or when it could not be started (status -1 then).
// The child's current directory is `workDir` below the running TempRootTest's root ("" the root
// itself; an absolute path must lie inside the root). Outside such a test it is a private
// temporary directory, removed when the child has ended.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const EnvChanges& env = {}, const std::string& input = "",
                         int timeoutMs = 30000, const std::string& workDir = "");

// Starts `path` in the background with stdin from /dev/null and stdout and stderr appended to
// `logPath` (or /dev/null when empty), in `workDir` as runProgram does (a TempRootTest is
// required). Returns its pid, or -1 with a test failure. The pid is remembered and the process
// killed at the end of the test if it still runs.
pid_t spawnProgram(const std::string& path, const std::vector<std::string>& args,
                   const EnvChanges& env = {}, const std::string& logPath = "",
                   const std::string& workDir = "");

// Runs this test binary again with `--gtest_filter=filter` (runProgram's rules), for tests that
// need a process started with a different environment.
ProgramResult runThisTestBinary(const std::string& filter, const EnvChanges& env = {},
                                int timeoutMs = 60000);

// The root of the running TempRootTest, or "" outside one.
std::string currentTestRoot();

// PAM through pam_wrapper, for tests of the logon check. makePamSandbox writes service files
// for the kernel's three PAM services ("kalvo-interactive", "kalvo-batch", "kalvo-network") into
// `dir`/services, each running pam_matrix for auth and account with passdb=`dir`/passdb, and the
// passdb file with `passdbLines` ("user:password:service"). The service files must exist when
// the process under test starts: pam_wrapper reads them at its start. No system account or
// service file of the machine is touched.
struct PamSandbox {
    std::string serviceDir;
    std::string passdb;
    // LD_PRELOAD of libpam_wrapper, PAM_WRAPPER=1, PAM_WRAPPER_SERVICE_DIR, deep binding off
    // (the sanitizers refuse it; this build of pam_wrapper reads the switch under
    // UID_WRAPPER_DISABLE_DEEPBIND) and ASAN_OPTIONS with verify_asan_link_order=0 added.
    EnvChanges env() const;
};
PamSandbox makePamSandbox(const std::string& dir, const std::vector<std::string>& passdbLines);
// True in a process started with a PamSandbox's env().
bool underPamWrapper();

// Waits up to `timeoutMs` for `pid` to end; returns its status as runProgram does, or -1 when it
// still runs.
int waitProgram(pid_t pid, int timeoutMs);

// Binds 127.0.0.1:0 and returns the port the kernel chose (the socket is closed again).
int freeLoopbackPort();

// A blocking TCP connection to 127.0.0.1:`port` (close-on-exec): the descriptor, or -1.
int connectLoopback(int port);
// connectLoopback for a terminal session that nobody drives: it refuses TERMINAL-TYPE and
// NEW-ENVIRON at once, so that the server's telnet negotiation ends and the session starts.
int connectTerminalLoopback(int port);

// True when `text` holds an AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer report.
bool hasSanitizerReport(const std::string& text);

// Evaluates each expression with the Python decimal oracle (Decimal in scope, 200 digits) and
// returns one answer per expression ("ERROR <name>" where one failed).
std::vector<std::string> pythonDecimal(const std::vector<std::string>& expressions);
// The same with the date oracle (date_eval.py: datetime, date, timedelta and ymd_or_error).
std::vector<std::string> pythonDates(const std::vector<std::string>& expressions);

// A moment in local time (month 1 to 12), as the generator tests pin their session's clock.
time_t localMoment(int year, int month, int day, int hour, int minute, int second);

// Reads a whole file; "" when it cannot be read.
std::string readFile(const std::string& path);

// The files of a directory (not its subdirectories' or hidden ones), read whole and joined in
// directory order; "" when there are none.
std::string readDirectoryFiles(const std::string& dir);

// Writes a whole file (created or truncated); fails the test when it cannot.
void writeFile(const std::string& path, const std::string& content);

// Number of lines of `text` (split at "\n") that match the POSIX extended regular expression
// `pattern` (no \d or \w: write [0-9] and [[:alnum:]]). Fails the test for a bad pattern.
int countMatchingLines(const std::string& text, const std::string& pattern);

// The fixture. Each test gets <tmp>/kalvo-test-XXXXXX with state/ and run/ (mode 0700).
class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Writes `content` to root()/relative and returns the full path.
    std::string makeFile(const std::string& relative, const std::string& content);

private:
    std::string root_;
    std::optional<std::string> savedState_;
    std::optional<std::string> savedRun_;
};

}  // namespace kalvo::test
