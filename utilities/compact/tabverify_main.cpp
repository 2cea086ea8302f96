// tabverify {-s} {-nyv} filename(s): checks the structure of ISAM files and repairs them on
// request (tabverify.h). Options act on the file names after them. Exit status 0 when every file
// is sound (repaired ones included), else 1.
#include <string.h>

#include "utilities/compact/compact.h"
#include "utilities/compact/tabverify.h"

namespace {

void banner() {
    czPrintf("tabverify ------- KAL-VO (R) Verify internal structure of ZAN-ISAM ");
    czPrintf("files\n");
    czPrintf("\nZAN-ISAM  Version: %s  Date: %s\n\n", czVersion(), czBuildDate());
}

void usage() {
    czPrintf("usage: tabverify {-s} {-nyv} filename(s)\n\n");
    czPrintf("options;\n");
    czPrintf(" -s\tSuppress the sign-on banner\n");
    czPrintf(" -n\tAutomatically answer N(o) to 'Repair File'\n");
    czPrintf(" -y\tAutomatically answer Y(es) to 'Repair File'\n");
    czPrintf(" -v\tVerbose mode. Report page allocation and load factor\n\n");
    czPrintf("filename(s);\n");
    czPrintf(" One or more ZAN-ISAM files seperated by spaces.\n\n");
}

// `letter` is passed in lower case and its capital is computed from it, so 's' matches "-s" and
// "-S". An empty argument fails at arg[0] and a lone "-" at its terminating zero, so nothing is
// read past the end.
bool isOption(const char* arg, char letter) {
    return arg[0] == '-' && (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

}  // namespace

int main(int argc, char** argv) {
    czSetOutput(nullptr);
    // The whole line is searched before a file is touched, so --help after file names still prints
    // just the usage.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            banner();
            usage();
            return 0;
        }
    }
    int i = 1;
    // The banner can be suppressed by the first argument alone; a later "-s" falls through to the
    // loop's last branch and is checked as a file name.
    const bool quiet = argc > 1 && isOption(argv[1], 's');
    if (quiet) ++i;
    else banner();
    if (i >= argc) {
        usage();
        return 1;
    }
    bool preset = false, answer = false, verbose = false;
    int status = 0;
    // Settings carry over from left to right: in `-n a -y b`, a is answered no and b yes. A
    // failing file sets the status, and the loop goes on.
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (isOption(arg, 'n')) {
            preset = true;
            answer = false;
        } else if (strcmp(arg, "-y") == 0 || strcmp(arg, "-Y") == 0) {
            preset = true;
            answer = true;
        } else if (strcmp(arg, "-v") == 0 || strcmp(arg, "-V") == 0) {
            verbose = true;
        } else if (tabverifyCheck(arg, preset, answer, verbose) != 0) {
            status = 1;
        }
    }
    return status;
}
