// eventlog_crash <source> <text>: prepares the crash report of <source>, then ends by SIGSEGV
// with a handler that reports <text> as an error event and exits with status 3.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/eventlog/eventlog.h"

namespace {

const char* gText = "";

void onSegv(int) {
    const char* inserts[] = {"crash", gText};
    platform::eventlog::reportFromSignal(platform::eventlog::Type::Error, 0xC0000002, inserts, 2);
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !platform::eventlog::prepareSignalReport(argv[1])) return 2;
    gText = argv[2];
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSegv;
    sigaction(SIGSEGV, &sa, nullptr);
    raise(SIGSEGV);
    return 1;
}
