// Writes texts to the XML input trace file, for tests that need their own process, directory
// and environment.
//
//   xmltrace_probe DIR [--gui] [--session N] TEXT...
// Changes to DIR, writes each TEXT with xmlTraceWrite, closes the file and prints one line
// "hint <number> <text>" per GUI hint sent, and "rc <n>" per write.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kernel/base/base.h"

namespace {

bool gGui = false;
int gSession = -1;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || chdir(argv[1]) != 0) return 2;
    int i = 2;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--gui") == 0) gGui = true;
        else if (strcmp(argv[i], "--session") == 0 && i + 1 < argc) gSession = atoi(argv[++i]);
        else break;
    }
    BaseNeighbours t;
    t.guiModeOn = [] { return gGui; };
    t.sessionNumber = [] { return gSession; };
    t.guiHints = [](int hint, const char* text, int n) { printf("hint %d %.*s\n", hint, n, text); };
    setBaseNeighbours(t);
    for (; i < argc; ++i) printf("rc %d\n", xmlTraceWrite(argv[i], static_cast<int>(strlen(argv[i]))));
    xmlTraceClose();
    return 0;
}
