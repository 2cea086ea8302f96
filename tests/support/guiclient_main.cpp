// guiclient: the scripted GUI client as a program (the scenario steps are in
// guiclient_script.h). It runs one scenario against a kernel session on 127.0.0.1 and writes the
// transcript of the frames received, or compares it with a golden file.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/guiclient_script.h"

namespace {

// The figures here are repeated by hand from the code that applies them: 10000 ms comes from
// timeoutOf, 1000 ms from the quiet step of runGuiScript, and the exit status from main and
// usageError. A change there has to be made here too.
const char kUsage[] =
    "usage: guiclient --port N [--crnull] [--golden FILE | --transcript FILE] [SCRIPT]\n"
    "       guiclient --check [SCRIPT]\n"
    "\n"
    "Connects to a kernel session on 127.0.0.1:N as a GUI client, runs the scenario SCRIPT (a\n"
    "file, or standard input when it is missing or \"-\") and writes the transcript of the hint\n"
    "frames received, one line per frame, to standard output or to --transcript FILE.\n"
    "\n"
    "  --port N          the server's port (1 to 65535)\n"
    "  --crnull          the server pads CR NUL with one more NUL (its crNullPad setting)\n"
    "  --golden FILE     compare the transcript with FILE; KALVO_UPDATE_GOLDEN=1 rewrites it\n"
    "  --transcript FILE write the transcript to FILE\n"
    "  --check           check the scenario's steps without connecting\n"
    "  --help            this text\n"
    "\n"
    "Steps, one a line (\"#\" starts a comment; texts take \\r \\n \\t \\\\ \\xHH):\n"
    "  start [ms]               \"GUI START\" within ms (default 10000)\n"
    "  expect <hint> [ms]       frames up to the first of <hint> (number or name, e.g. STARTUP)\n"
    "  send taskinfo [revision=] [type=] [flags=] [instance=] [window=]\n"
    "  send settings [icon=] [revision=] [XY=value ...]\n"
    "  send model <text>        send generic <level> ...\n"
    "  send login [user=] [password=] [station=] [environ=] [cmdline=]\n"
    "  send method <seq>        send click <field> <row> <byte> [long]    send shutdown\n"
    "  send stream <encoding> <text>                send raw <code> <fields>\n"
    "  type <text>              break              close\n"
    "  key <id>                 the sequence the last FNKEY_DEFINE gave key id (0: the terminator)\n"
    "  quiet [ms]               frames until none comes for ms (default 1000)\n"
    "  closed [ms]              frames until the server closes, within ms\n"
    "\n"
    "A STREAM_STATUS frame is answered at once with status 0 (no stream open).\n"
    "\n"
    "Exit status: 0 the scenario ran (and matched the golden file), 1 a step failed or the\n"
    "transcript differs, 2 bad usage or a bad scenario.\n";

// Returns the exit status 2 itself, so that main can print the message and leave in one return
// statement.
int usageError(const std::string& what) {
    fprintf(stderr, "guiclient: %s\n(guiclient --help tells the usage)\n", what.c_str());
    return 2;
}

// Gives false only for a file that cannot be opened, and *text is then left as it was. An empty
// input gives an empty text and true, which later counts as a scenario without steps.
bool readAll(const std::string& path, std::string* text) {
    if (path == "-") {
        std::ostringstream s;
        s << std::cin.rdbuf();
        *text = s.str();
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    bool crNull = false, checkOnly = false;
    std::string golden, transcriptFile, scriptPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves i onto it, so that the loop does
        // not read it again as an option or a script. With --port at 1 and 4000 at 2, i is 2 on
        // return and the loop goes on at 3. At the last argument it gives false and moves nothing.
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--port") {
            std::string v;
            if (!value(&v)) return usageError("--port wants a number");
            char* end = nullptr;
            const long p = strtol(v.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so a non-zero *end rejects 80x. A
            // number too large for long comes back as the limit of long and fails the range test,
            // so errno is not needed.
            if (v.empty() || *end || p < 1 || p > 65535) return usageError("--port wants 1 to 65535, not '" + v + "'");
            port = int(p);
        } else if (a == "--crnull") {
            crNull = true;
        } else if (a == "--check") {
            checkOnly = true;
        } else if (a == "--golden") {
            if (!value(&golden)) return usageError("--golden wants a file");
        } else if (a == "--transcript") {
            if (!value(&transcriptFile)) return usageError("--transcript wants a file");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // A lone "-" does not come here, because its size is 1; it is kept as the script path,
            // which readAll takes as standard input.
            return usageError("unknown option '" + a + "'");
        } else if (scriptPath.empty()) {
            scriptPath = a;
        } else {
            return usageError("one scenario only");
        }
    }
    if (!golden.empty() && !transcriptFile.empty()) return usageError("--golden and --transcript exclude each other");
    if (!checkOnly && port == 0) return usageError("--port is required");
    std::string script;
    if (!readAll(scriptPath.empty() ? "-" : scriptPath, &script))
        return usageError("cannot read the scenario '" + scriptPath + "': " + strerror(errno));
    // runGuiScript makes the same check, but a fault found there would end as status 1. Found
    // here, it gives status 2 with the script's name, and --check can stop after it without a
    // connection.
    if (const std::string fault = kalvo::test::checkGuiScript(script); !fault.empty())
        return usageError((scriptPath.empty() ? std::string("-") : scriptPath) + ": " + fault);
    if (checkOnly) return 0;

    const kalvo::test::GuiScriptResult r = kalvo::test::runGuiScript(port, script, crNull);
    std::string text;
    // The same form as compareGolden writes, each line closed by one newline, so a --transcript
    // file can serve later as a golden file.
    for (const std::string& line : r.transcript) text += line + "\n";
    int status = r.ok ? 0 : 1;
    if (!r.ok) fprintf(stderr, "guiclient: %s\n", r.error.c_str());
    if (!golden.empty()) {
        // The transcript of a failed scenario is compared too, so two messages can appear.
        // Standard output stays empty in this branch.
        if (const std::string diff = kalvo::test::compareGolden(golden, r.transcript); !diff.empty()) {
            fprintf(stderr, "guiclient: %s\n", diff.c_str());
            fputs(text.c_str(), stderr);
            status = 1;
        }
    } else if (!transcriptFile.empty()) {
        std::ofstream out(transcriptFile, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            fprintf(stderr, "guiclient: cannot write %s\n", transcriptFile.c_str());
            return 1;
        }
    } else {
        fputs(text.c_str(), stdout);
    }
    return status;
}
