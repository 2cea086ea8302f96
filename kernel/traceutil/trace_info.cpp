// The descriptive blocks of a trace file (levels, banner, environment, system information), the
// debug message and the buffer dump.
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "kernel/traceutil/trace_context.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Composes the header text of a trace from three sources: the calling thread's levels, machine
// data gathered once per process, and the host address. TrBanner and trEnvironmentBlock each
// combine TrLevelDump with systemInformation and send the lines through trace() with code -1, the
// code for header lines. The address shown is whatever getLocalHostName stored, so that call has
// to come first. The address is shared by all threads and guarded by gHostLock, while levels and
// context come from trThread.
std::mutex gHostLock;
bool gHostResolved = false;
char gHostAddress[64] = "";

// What the system-information lines show; read once per process.
struct MachineFacts {
    bool haveRelease = false;
    int major = 0, minor = 0, patch = 0;
    std::string version;
    // Points at string literals only, so it stays valid after the local utsname it was derived
    // from is gone.
    const char* architecture = "Unknown";
    int level = 0;
    long cpus = 0;
};

const char* architectureName(const char* machine) {
    if (strcmp(machine, "x86_64") == 0) return "AMD64";
    // The test for a second character keeps machine + 2 from passing the terminating zero. "i686"
    // leaves "86" and gives "Intel", as does "i386".
    if (machine[0] == 'i' && machine[1] != '\0' && strcmp(machine + 2, "86") == 0) return "Intel";
    if (strncmp(machine, "arm", 3) == 0 || strcmp(machine, "aarch64") == 0) return "ARM";
    return "Unknown";
}

// Takes the number from the first "cpu family" line, so "cpu family : 6" gives 6. The answer is 0
// when the file cannot be opened or has no such line.
int cpuFamily() {
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (!f) return 0;
    char line[256];
    int family = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "cpu family", 10) == 0) {
            const char* colon = strchr(line, ':');
            if (colon) family = atoi(colon + 1);
            break;
        }
    }
    fclose(f);
    return family;
}

const MachineFacts& machineFacts() {
    // The language runs this initializer once, even when several threads arrive together; later
    // callers share the result without a lock.
    static const MachineFacts facts = [] {
        MachineFacts m;
        utsname u;
        if (uname(&u) == 0) {
            // One parsed number is enough. "6.8.0-45-generic" gives 6, 8 and 0, while "6.8-rc1"
            // stops after two and leaves patch at 0.
            m.haveRelease = sscanf(u.release, "%d.%d.%d", &m.major, &m.minor, &m.patch) >= 1;
            m.version = u.version;
            m.architecture = architectureName(u.machine);
        }
        m.level = cpuFamily();
        m.cpus = sysconf(_SC_NPROCESSORS_ONLN);
        return m;
    }();
    return facts;
}

void systemInformation() {
    const MachineFacts& m = machineFacts();
    if (m.haveRelease) {
        trace(-1, "  Platform: Linux Version %d.%d, Build %d, %s\n", m.major, m.minor, m.patch,
              m.version.c_str());
    }
    trace(-1, "  SystemInfo: Processor Architecture %s, Level %d, # Cpu's %d\n", m.architecture,
          m.level, int(m.cpus));
    char cwd[512];
    trace(-1, "  HostAddress %s, CurrentDir '%s'\n", TrHostAddress(),
          getcwd(cwd, sizeof cwd) ? cwd : "Unknown");
}

void debugChannel(const char* text) {
    char line[320];
    const int n = snprintf(line, sizeof line, "KAL-VO debug message - threadId %lx: %s",
                           thThreadId(), text);
    if (n > 0) {
        // snprintf answers the length it wanted, so the count is limited to the 319 characters
        // stored. TrDebugMessage passes at most 241, which fit behind a prefix of at most 50.
        const ssize_t ignored = write(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
        (void)ignored;
    }
}

}  // namespace

void getLocalHostName() {
    // Held during the whole lookup, so a second caller waits for the result instead of starting
    // its own.
    std::lock_guard<std::mutex> lock(gHostLock);
    if (gHostResolved) return;
    // Set before the lookup, so a failure is not tried again: each early return below leaves
    // "Unknown" in place for good.
    gHostResolved = true;
    snprintf(gHostAddress, sizeof gHostAddress, "Unknown");
    char host[256];
    if (gethostname(host, sizeof host) != 0) return;
    // gethostname may leave a truncated name without its terminating zero.
    host[sizeof host - 1] = '\0';
    addrinfo hints{};
    // Restricting the answers to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
        snprintf(gHostAddress, sizeof gHostAddress, "%s", text);
    }
    freeaddrinfo(found);
}

const char* TrHostAddress() {
    // One copy per thread lets the pointer be used after the lock is released. The thread's next
    // call writes to the same array.
    thread_local char copy[64];
    std::lock_guard<std::mutex> lock(gHostLock);
    memcpy(copy, gHostAddress, sizeof copy);
    return copy;
}

const char* TrThreadIdText() {
    TrContext* c = trThread.context;
    if (!c) return "trace";
    // The text lives in the context, so the pointer is good only as long as the context is. Thread
    // 4660 gives "1234".
    snprintf(c->threadIdText, sizeof c->threadIdText, "%lx", thThreadId());
    if (!c->threadIdText[0]) snprintf(c->threadIdText, sizeof c->threadIdText, "trace");
    return c->threadIdText;
}

void TrLevelDump() {
    const int* l = trThread.levels;
    trace(-1, "TrEnv: levels: misc/crt/lgc/gen/io/file/rec/mfi/mfo/gui\n");
    // Values match the heading by position, not by index: 4, 19 and 21 are no areas and are
    // skipped, so "io" shows l[5].
    trace(-1, "                %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d\n", l[0], l[1], l[2], l[3],
          l[5], l[6], l[7], l[8], l[9], l[10]);
    trace(-1, "                mem/sql/user/rep/usrtb/daemon/task/env/prp/stk/mat/rtc/perf/wpx/fsi\n");
    trace(-1, "                %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d\n",
          l[11], l[12], l[13], l[14], l[15], l[16], l[17], l[18], l[20], l[22], l[23], l[24],
          l[25], l[26], l[27]);
}

void TrBanner() {
    trace(-1, "\n");
    trace(-1, "KAL-VO Kernel: Version: %s Date: %12s\n", kKernelVersionText, kKernelBuildStamp);
    TrLevelDump();
    // Code 88, area 5 at level 8: unlike the header lines around it, this blank line depends on
    // the thread's io level.
    trace(TR_AREA_IO * 16 + 8, "\n");
    systemInformation();
    trace(-1, "\n");
}

void trEnvironmentBlock(const char* title) {
    const unsigned long tid = thThreadId();
    trace(-1, "\n");
    trace(-1, "TrEnv: ThreadId %ld (0x%lx): %s\n", long(tid), tid, title);
    trace(-1, "\n");
    TrLevelDump();
    trace(TR_AREA_IO * 16 + 8, "\n");
    trace(-1, "System Information:\n");
    systemInformation();
    trace(-1, "\n");
}

void TrSetNoMessageBox(int on) { trSettings.noMessageBox = on != 0; }

void TrDebugMessage(const char* format, ...) {
    // Room for 240 characters, an added newline and the terminating zero.
    char text[242];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, 241, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf reports the untruncated length. A 300-character message counts as 240, its newline
    // goes to index 240 and the zero to 241.
    if (n > 240) n = 240;
    if (n == 0 || text[n - 1] != '\n') {
        text[n++] = '\n';
        text[n] = '\0';
    }
    TrContext* c = trThread.context;
    // Each message takes at most one route. debugWin comes first and ignores noMessageBox, which
    // only governs the fallback at the end.
    if (c && c->debugWin) {
        debugChannel(text);
    } else if (trThread.levels[TR_AREA_FILE] >= 1 && c && !c->suppress) {
        trace(TR_AREA_FILE * 16 + 1, "%s", text);
    } else if (!trSettings.noMessageBox) {
        debugChannel(text);
    }
}

void TrDump(const void* bytes, int length, int mode) {
    if (!bytes) {
        trace(0, "%s\n", " Null ptr");
        return;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    char line[168];
    for (int pos = 0; pos < length; pos += 32) {
        // The last line takes what is left: 70 bytes give lines of 32, 32 and 6. A length of 0 or
        // less writes nothing.
        formatDumpLine(line, p + pos, length - pos < 32 ? length - pos : 32, mode, true);
        trace(0, "%s\n", line);
    }
}
