// jobrun: runs a task through the client library from the command line (see args.h for the
// options). Exit status 0 when every step and every run succeeded, else -1 (255).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "clientapi/jobrun/args.h"
#include "clientapi/kalvolink.h"

namespace {

// Parses the command line into one shared settings object, logs on to a system, opens one kernel
// session on it, registers the two callbacks and runs the task as often as asked. The settings are
// global because the library's callbacks carry no user pointer, so printReport reads its display,
// debug and qaMode choices from here. Sessions are closed in reverse order of opening. A failure
// after logon is only noted in a flag, so the closing calls still run before the exit status is
// formed.
jobrun::Settings gSettings;
// Set by the first record of a report stream and cleared by its end call, so the started line
// appears once per stream.
bool gReportStarted = false;

// The 999 start values stay visible in the message when the library leaves the outputs untouched,
// as it does on a thread without state.
void statusLine(const char* message) {
    int status = 999, reason = 999, sub = 999;
    const int last = zmGetLastStatusCodes(&status, &reason, &sub);
    fprintf(stderr, "%s: Last Error %d, StatusCode %d, FailReason %d, SubError %d\n", message,
            last, status, reason, sub);
}

// Takes off one line end, newline before carriage return: "ab\r\n" becomes "ab". Null data or a
// length of 0 or less gives an empty string, and a text of one character is kept even when it is a
// newline.
std::string trimmed(const char* data, int length) {
    std::string text(data ? data : "", data && length > 0 ? static_cast<size_t>(length) : 0);
    if (text.size() > 1 && text.back() == '\n') text.pop_back();
    if (text.size() > 1 && text.back() == '\r') text.pop_back();
    return text;
}

int printReport(int, int format, int type, int lineControl, int length, const char* data) {
    // The end call carries no data, so it is handled before anything looks at the record.
    if (format == -1 && type == -1) {
        if (gSettings.qaMode & 1) fputs("processReportOutputData: report output finished\n", stdout);
        else if (gSettings.debug) fputs("processReportOutputData: EOF\n", stdout);
        gReportStarted = false;
        return 0;
    }
    if (!gReportStarted && (gSettings.qaMode & 1)) {
        fputs("processReportOutputData: report output started\n", stdout);
    }
    gReportStarted = true;
    const std::string text = trimmed(data, length);
    // Format 0 is printed whatever the display setting says, with its line control: -1 gives a
    // form feed, 2 gives two newlines ahead of the text. Other formats print only with display on,
    // and their line control is ignored.
    if (format == 0) {
        if (lineControl == -1) fputc('\f', stdout);
        for (int i = 0; i < lineControl; ++i) fputc('\n', stdout);
        fputs(jobrun::wrapped(text, "").c_str(), stdout);
    } else if (gSettings.display && !text.empty()) {
        fputs(jobrun::wrapped(text, "").c_str(), stdout);
    }
    fflush(stdout);
    // A result above 0 keeps the library reading its output socket; 0 would make it close that
    // socket.
    return 1;
}

// GUI and text mode alike: the library starts its client (the terminal command filled with the
// machine and port, in the client directory, without a shell).
int screenRequest(int, int, const char*, int, const char*, const char*) { return 1; }

// Failure is only ever added to *failed, so a good run does not erase an earlier bad one.
int runTask(int kernel, bool* failed) {
    const jobrun::Settings& s = gSettings;
    // Room for the output: the parameters' own size when that is more than 64 KB.
    const size_t room = std::max<size_t>(65536, s.params.size() + 1);
    // The library takes the input from this buffer and puts the output in the same place, so each
    // run starts with a fresh copy of the parameters.
    std::vector<char> buffer(room, '\0');
    memcpy(buffer.data(), s.params.data(), s.params.size());
    int count = 0;
    int size = static_cast<int>(room);
    int sysOut = 0;
    const int ok = zmExecTask(kernel, s.task.c_str(), "D,", &count, static_cast<int>(s.params.size()),
                              &size, buffer.data(), 0, static_cast<int>(s.sysVars.size()), &sysOut,
                              s.sysVars.c_str());
    if (!ok) {
        *failed = true;
        statusLine("zmExecTask failed");
        const int last = zmGetLastError();
        if (last == 51 || last == 46) {
            char status[1024];
            int length = sizeof status, vars = 0;
            // length goes in as the room, 1024, and comes back as the list's size; the text is
            // then built by that size and needs no terminator.
            if (zmGetTaskStatus(kernel, "D,", &vars, 0, &length, status)) {
                printf(" Status list returned: # sysvars %d, list length %d:\n", vars, length);
                fputs(jobrun::wrapped(std::string(status, static_cast<size_t>(length)), "  ").c_str(),
                      stdout);
            } else {
                statusLine("zmGetTaskStatus failed");
            }
        }
        return 0;
    }
    if (s.display) {
        printf("zmExecTask returned: # out params %d, length %d, # out sysvars %d, length %d:\n",
               count, size, 0, 0);
        if (count > 0 && size > 0) {
            fputs(jobrun::wrapped(std::string(buffer.data(), static_cast<size_t>(size)), "  ").c_str(),
                  stdout);
        } else {
            fputs("  No output parameters returned\n", stdout);
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    setDebugMode(0);
    if (argc < 2) {
        fputs(jobrun::usage().c_str(), stdout);
        return -1;
    }
    std::string out, err;
    // The parser collects its messages in two strings, which are printed below even when parsing
    // did not succeed.
    jobrun::Parser parser(&out, &err, [](int on) { setDebugMode(on); });
    const std::vector<std::string> args(argv + 1, argv + argc);
    const jobrun::ParseResult parsed = parser.parse(args, &gSettings);
    fputs(out.c_str(), stdout);
    fputs(err.c_str(), stderr);
    if (parsed != jobrun::ParseResult::kOk) return -1;
    jobrun::Settings& s = gSettings;
    bool startPrinted = false;
    if (s.qaMode & 1) {
        printf("jobrun execution %s: %s\n", "start", jobrun::timeText().c_str());
        startPrinted = true;
    }
    if (s.qaMode & 2) {
        fputs("jobrun: Command Line Parameters:\n", stdout);
        // Index 0 is the first argument after the program name. Each one passes through masked
        // before it is printed.
        for (size_t i = 0; i < args.size(); ++i) {
            fputs(jobrun::wrapped("  [" + std::to_string(i) + "] " + jobrun::masked(args[i]), "").c_str(),
                  stdout);
        }
    }
    // Prints the end line only when a start line was printed, so the two come in pairs on the
    // paths that call it.
    const auto endLine = [&] {
        if (startPrinted) printf("jobrun execution %s: %s\n", "end", jobrun::timeText().c_str());
    };
    if (s.machine.empty()) {
        s.machine = "localhost";
        fputs("Machine name NOT specified, using localhost.\n", stderr);
    }
    bool failed = false;
    // Logon causes no traffic yet, so an unreachable machine shows up only when zmOpenZemo
    // connects.
    const int system = zmSystemLoginSSL(s.machine.c_str(), s.port, s.ssl ? 1 : 0, s.sysUser.c_str(),
                                        s.sysPassword.c_str());
    if (system < 0) {
        statusLine("zmSystemLogin failed");
        endLine();
        return -1;
    }
    // Set before the kernel session is opened because only later requests carry the name. A
    // failure here does not stop the run.
    if (!s.codeSet.empty() && !zmSetCodeSet(system, s.codeSet.c_str())) {
        statusLine("zmSetCodeSet failed");
        failed = true;
    }
    const int kernel = zmOpenZemo(system, s.environment.c_str(), s.operatorId.c_str(),
                                  s.coDiv.c_str(), s.operatorPassword.c_str());
    if (kernel < 0) {
        statusLine("zmOpenZemo failed");
        failed = true;
    } else {
        // Both callbacks belong to the kernel session, so they can be set only after it is open
        // and must be set before the first run.
        if (!zmSetScreenRequestFunction(kernel, screenRequest)) {
            statusLine("zmSetScreenRequestFunction failed");
            failed = true;
        }
        if (!zmSetOutputFunction(kernel, printReport)) {
            statusLine("zmSetOutputFunction failed");
            failed = true;
        }
        if (s.time) printf("The time is %s\n", jobrun::timeText().c_str());
        // A loop count of 0 or less runs nothing and does not count as a failure.
        for (int run = 0; run < s.loops; ++run) runTask(kernel, &failed);
        if (s.time) printf("The time is %s\n", jobrun::timeText().c_str());
        fflush(stdout);
        if (!zmCloseZemo(kernel)) {
            statusLine("zmCloseZemo failed");
            failed = true;
        }
    }
    // Closing a system leaves its kernel sessions open, which is why the kernel session is closed
    // first.
    if (!zmCloseSystem(system)) {
        statusLine("zmCloseSystem failed");
        failed = true;
    }
    endLine();
    fflush(stdout);
    return failed ? -1 : 0;
}
