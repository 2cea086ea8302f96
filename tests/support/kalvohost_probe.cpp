// kalvohost_probe: the server program with the test switches of its libraries, and faults on
// request. Leading options (removed before the server's own command line):
//   --isam-error=N         the ISAM engine's start answers N
//   --open-client-fails    every session's client connection fails to open
//   --crash=KIND           once the listeners are announced (server thread) or at the start of
//                          each session (KIND session-null): null, div, recursion, session-null
//   --heap-finding=N       heap checks find damage N (1..4)
//   --user-table=N         the user table has N entries instead of 4,000
//   --no-session-thread    no session thread can be started: every client is refused
//   --heap-check=MASK      runs heapCheck("probe", MASK) on the server thread once the
//                          listeners are announced and prints "heapCheck=<result>"
//   --clock=YYYYMMDDHHMMSS every session thread's clock stands at that local time (so @DATE and
//                          @TIME, and the dates that generation stamps, are known in advance)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/win32/server.h"
#include "kernel/win32/win32.h"

namespace {

std::string gCrashKind;
int gHeapMask = -1;
time_t gClock = -1;

time_t pinnedClock() { return gClock; }

// "YYYYMMDDHHMMSS" as a local time; -1 for any other text.
time_t parseClock(const char* text) {
    if (strlen(text) != 14 || strspn(text, "0123456789") != 14) return -1;
    auto field = [&](int at, int n) { return atoi(std::string(text + at, size_t(n)).c_str()); };
    tm t{};
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(4, 2) - 1;
    t.tm_mday = field(6, 2);
    t.tm_hour = field(8, 2);
    t.tm_min = field(10, 2);
    t.tm_sec = field(12, 2);
    t.tm_isdst = -1;
    return mktime(&t);
}

// Each fault works on values the compiler cannot see through (volatile objects it must read at
// run time). A fault it could prove, such as a store through a pointer known to be null, is
// undefined behaviour that the optimizer may delete with everything that leads to it.
volatile int* volatile gNullTarget = nullptr;
volatile int gDivisor = 0;
volatile int gRecursionEnd = -1;  // a depth never reached: the recursion keeps a way back

__attribute__((noinline, no_sanitize("address", "undefined"))) void probeNullWrite() {
    *gNullTarget = 1;
}

__attribute__((noinline, no_sanitize("undefined"))) int probeIntDivide() {
    volatile int dividend = 7;
    return dividend / gDivisor;
}

// Each frame holds a page the frame itself uses after the call returns, so that the calls can
// neither be folded into a loop nor share a frame.
__attribute__((noinline, no_sanitize("address", "undefined"))) int probeRecursion(int depth) {
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth == gRecursionEnd) return 0;
    return probeRecursion(depth + 1) + frame[0];
}

void crashNow() {
    if (gCrashKind == "null" || gCrashKind == "session-null") probeNullWrite();
    if (gCrashKind == "div") printf("%d\n", probeIntDivide());
    if (gCrashKind == "recursion") printf("%d\n", probeRecursion(0));
}

void onServerReady() {
    if (gHeapMask >= 0) {
        printf("heapCheck=%d\n", heapCheck("probe", gHeapMask));
        fflush(stdout);
    }
    if (!gCrashKind.empty() && gCrashKind != "session-null") crashNow();
}

void onSessionMain(int, char**) {
    if (gClock != -1) sessionSeams().now = pinnedClock;
    if (gCrashKind == "session-null") crashNow();
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strncmp(a, "--isam-error=", 13) == 0) {
            setIsamInitError(atoi(a + 13));
        } else if (strcmp(a, "--open-client-fails") == 0) {
            setOpenClientFails(true);
        } else if (strncmp(a, "--crash=", 8) == 0) {
            gCrashKind = a + 8;
        } else if (strncmp(a, "--heap-finding=", 15) == 0) {
            setHeapCheckFinding(atoi(a + 15));
        } else if (strncmp(a, "--user-table=", 13) == 0) {
            setUserTableSize(atoi(a + 13));
        } else if (strcmp(a, "--no-session-thread") == 0) {
            setSessionThreadStartFails(true);
        } else if (strncmp(a, "--heap-check=", 13) == 0) {
            gHeapMask = atoi(a + 13);
        } else if (strncmp(a, "--clock=", 8) == 0) {
            gClock = parseClock(a + 8);
            if (gClock == -1) {
                fprintf(stderr, "kalvohost_probe: --clock wants YYYYMMDDHHMMSS, not '%s'\n", a + 8);
                return 2;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    rest.push_back(nullptr);
    setServerReadyHook(onServerReady);
    setSessionMainHook(onSessionMain);
    return serviceProgramMain(int(rest.size()) - 1, rest.data(), envp);
}
