// Scenarios of the scripted GUI client (guiclient.h) and the golden files of their transcripts:
// the library side of the program guiclient (guiclient_main.cpp), which the end-to-end tests run
// against a real kalvohost.
//
// A scenario is a text, one step per line; blank lines and lines starting with "#" are skipped.
// Texts take the escapes \r, \n, \t, \\ and \xHH.
//
//   start [ms]                     "GUI START\n" within ms (default 10000)
//   expect <hint> [ms]             frames up to the first of <hint> (a number or a transcript
//                                  name such as STARTUP) within ms
//   send <reverse hint> [fields]   a reverse hint from named fields:
//        taskinfo [revision=77] [type=3] [flags=4] [instance=1] [window=2]
//        settings [icon=1] [revision=77] [XY=value ...]     (entries: two-letter key, value)
//        model <text>
//        generic <level> ...
//        login [user=] [password=] [station=] [environ=] [cmdline=]
//                                  (answers the last REQUEST_LOGIN_INFO frame's token)
//        method <sequence> | click <field> <row> <byte> [long] | shutdown
//        stream <encoding> <text>  a read reply "K"
//        raw <code> <fields>
//   type <text>                    typed characters (CR goes as CR NUL)
//   key <id>                       the input sequence that the last GH_FNKEY_DEFINE gave key
//                                  <id> (0: the field terminator)
//   break                          IAC IP
//   close                          the client closes
//   quiet [ms]                     frames until none comes for ms (default 1000)
//   closed [ms]                    frames until the server closes, which must come within ms
//
// The run stops at the first step that fails; the transcript (one line per frame received,
// GuiClient::describe) is kept up to there.
#pragma once

#include <string>
#include <vector>

#include "tests/support/guiclient.h"

namespace kalvo::test {

struct GuiScriptResult {
    bool ok = false;
    std::string error;  // "line N: ..." of the step that failed, or the script's own fault
    std::vector<std::string> transcript;
};

// Checks a scenario without running it: "" or the first fault ("line N: ...").
std::string checkGuiScript(const std::string& script);
// Connects to 127.0.0.1:port and runs the scenario.
GuiScriptResult runGuiScript(int port, const std::string& script, bool crNullPad = false);

// Compares the transcript lines with the golden file `path` (one line each, "\n" after each).
// With KALVO_UPDATE_GOLDEN=1 in the environment the file is written from the lines instead (and
// the comparison holds). Answers "" when they match, else the first difference with its line.
std::string compareGolden(const std::string& path, const std::vector<std::string>& lines);

}  // namespace kalvo::test
