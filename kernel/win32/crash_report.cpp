// The crash report of a fault, the heap check and the process dump.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/win32/server.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/dirs/dirs.h"

namespace crash = platform::crash;

namespace {

struct ExceptionNameEntry {
    uint32_t code;
    const char* name;
};
// Searched from top to bottom by exceptionName. A code without a row is not an error: the report
// then prints the bare code in hex.
const ExceptionNameEntry kExceptionNames[] = {
    {0x80000001, "Guard Page"},
    {0x80000002, "Datatype Misalignment"},
    {0x80000003, "Breakpoint"},
    {0x80000004, "Single Step"},
    {0xC0000005, "Access Violation"},
    {0xC0000006, "In Page Error"},
    {0xC0000008, "Invalid Handle"},
    {0xC000001D, "Illegal Instruction"},
    {0xC0000025, "Noncontinuable Exception"},
    {0xC0000026, "Invalid Disposition"},
    {0xC000008C, "Array Bounds Exceeded"},
    {0xC000008D, "Flt Denormal Operand"},
    {0xC000008E, "Flt Divide By ZERO"},
    {0xC000008F, "Flt Inexact Result"},
    {0xC0000090, "Flt Invalid Operation"},
    {0xC0000091, "Flt Overflow"},
    {0xC0000092, "Flt Stack Check"},
    {0xC0000093, "Flt Underflow"},
    {0xC0000094, "Int Divide By Zero"},
    {0xC0000095, "Int Overflow"},
    {0xC0000096, "Priv Instruction"},
    {0xC00000FD, "Stack Overflow"},
};

// The folder of crash files and process dumps, made at install time.
char gCrashDirectory[1024] = {};

// 0 lets the real check run; 1 to 4 is answered by checkProcessHeap in its place.
std::atomic<int> gForcedFinding{0};

// Indexed by finding - 1, so finding 2 reads "Bad node has been found or heap is damaged." The
// number of texts must match the range that setHeapCheckFinding accepts.
const char* const kHeapFindings[] = {
    "Pointer into heap is not valid.",
    "Bad node has been found or heap is damaged.",
    "Initial header information is bad or cannot be found.",
    "Heap has not been initialized.",
};

// An empty gCrashDirectory means no folder: it is filled only after the folder was made, and users
// of the path test its first character. Once filled, later calls return at once. Doing this at
// install time keeps string building and folder creation out of the fault path.
bool prepareCrashDirectory() {
    if (gCrashDirectory[0]) return true;
    const std::string state = platform::dirs::stateDir();
    if (state.empty()) return false;
    const std::string dir = state + "/Kalvohost";
    if (!platform::dirs::makeDirs(dir, 0700)) return false;
    snprintf(gCrashDirectory, sizeof gCrashDirectory, "%s", dir.c_str());
    return true;
}

// 0 sound, else the finding (1..4): glibc's checks when its malloc debugging is preloaded.
int checkProcessHeap() {
    if (const int forced = gForcedFinding.load()) return forced;
    // RTLD_NOLOAD only finds a library that is already in the process and never brings one in, so
    // without the preload the check ends here as sound.
    void* debug = dlopen("libc_malloc_debug.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!debug) return 0;
    using CheckAll = void (*)();
    // The function returns nothing; mcheck deals with damage through its own abort handler. Coming
    // back from it therefore counts as sound, and the findings 1 to 4 arise only from a forced
    // value.
    if (auto checkAll = reinterpret_cast<CheckAll>(dlsym(debug, "mcheck_check_all"))) checkAll();
    dlclose(debug);
    return 0;
}

// One write may take only part of the text, so the rest is offered again from where it stopped. An
// error or a zero result ends the loop with the remainder unwritten.
void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

}  // namespace

const char* exceptionName(uint32_t code) {
    for (const ExceptionNameEntry& e : kExceptionNames)
        if (e.code == code) return e.name;
    return nullptr;
}

// Code 0xC0000094 at 0x401000 gives "Int Divide By Zero at 00401000:", followed by the frames.
// Everything is appended, so the order of calls is the order in the report.
void writeStackText(const crash::Fault& fault, crash::Text& text) {
    if (const char* name = exceptionName(fault.code)) {
        text.append(name);
    } else {
        text.appendf("Exception %x", fault.code);
    }
    text.appendf(" at %08lx:\n", static_cast<unsigned long>(fault.address));
    text.append("Stack Trace\n");
    crash::appendStackFrames(fault.context, text);
    text.append("\n\n");
}

void formatCrashHeader(crash::Text& text, const crash::Fault& fault, const char* kind,
                       const char* closing) {
    text.appendf("KalVO Server: %s exception: Code %x, Address %p.", kind, fault.code,
                 reinterpret_cast<void*>(fault.address));
    // Only an access violation has a data address to show. A negative access leaves the sentence
    // out, 1 reads "write" and other values read "read".
    if (fault.code == 0xC0000005 && fault.access >= 0) {
        text.appendf("\nAttempt to %s data at address %lx.", fault.access == 1 ? "write" : "read",
                     static_cast<unsigned long>(fault.dataAddress));
    }
    const ThreadContext& tc = threadContext();
    if (tc.isSessionThread && tc.clientAddress) text.appendf("\nClient address %s.", tc.clientAddress);
    if (closing) text.append(closing);
}

void formatThreadCrashHeader(crash::Text& text, const crash::Fault& fault, int fatal) {
    if (fatal) {
        formatCrashHeader(text, fault, "Unhandled",
                          "\n\nFatal error -- unable to recover.\n\nClick OK to terminate Server");
    } else {
        formatCrashHeader(text, fault, "User Thread", nullptr);
        text.appendf("\nKernel User ThreadId %lx:\n\n", thThreadId());
    }
}

// Builds one report in the thread's own text buffer, stack first, then header, then the current
// function for a session thread. It goes to the event log first, then to stderr and the crash
// file. A fault on a session thread is worded as a user thread's, on another thread as fatal. A
// buffer without data still yields an event, with empty text.
void ServerExceptionFilter(const crash::Fault& fault) {
    crash::Text& text = crash::threadText();
    ThreadContext& tc = threadContext();
    const bool session = tc.isSessionThread != 0;
    writeStackText(fault, text);
    formatThreadCrashHeader(text, fault, session ? 0 : 1);
    tc.logicPoint = 143;
    if (session) {
        char position[128];
        fmtCurFunction(position, sizeof position);
        text.append(position);
    }
    text.append("\n");
    evtReportCrash(session ? 0xC0000043u : 0xC0000044u, text.data ? text.data : "");
    if (text.data) {
        writeAll(STDERR_FILENO, text.data, text.length);
        if (gCrashDirectory[0]) crash::writeCrashFile(gCrashDirectory, text.data, text.length);
    }
}

// Both preparations come before the handler is installed, so the first fault already finds them
// done. A folder that could not be made does not stop the installation; the filter then skips the
// crash file.
bool installServerExceptionFilter() {
    evtPrepareCrashReport();
    prepareCrashDirectory();
    return crash::install(ServerExceptionFilter);
}

HeapCheckSettings& heapCheckSettings() {
    static HeapCheckSettings settings;
    return settings;
}

// A value outside 0 to 4 clears the forced finding, which keeps finding - 1 inside kHeapFindings.
void setHeapCheckFinding(int finding) { gForcedFinding = finding >= 0 && finding <= 4 ? finding : 0; }

// The level is a bit set tested against the caller's mask: level 6 checks for mask 2 but not for
// mask 1, and 9999 checks for every mask. The answer 0 means skipped or sound. With
// createProcessDump set, a finding does not return at all, because writeProcessDump aborts.
int heapCheck(const char* caller, int mask) {
    const HeapCheckSettings& s = heapCheckSettings();
    if (s.level != 9999 && (s.level & mask) == 0) return 0;
    const int finding = checkProcessHeap();
    if (finding == 0) return 0;
    char session[200] = "";
    if (GlobalStructure* gs = threadContext().pGS) {
        const ZMStr* next = gs->fnl.funp;
        const ZMStr* current = gs->fnl.cfunp;
        // The names are printed with explicit lengths, so they need no terminating zero.
        snprintf(session, sizeof session, ":p[%.*s]:c[%.*s]:", next ? zmlayout::strLength(next) : 0,
                 next ? zmlayout::strText(next) : "", current ? zmlayout::strLength(current) : 0,
                 current ? zmlayout::strText(current) : "");
    }
    char text[1032];
    snprintf(text, sizeof text, "Heap Check Failure[%s]:process[%ld] %s %s",
             kHeapFindings[finding - 1], thThreadId(), caller ? caller : "", session);
    if (s.createEventLog || s.createProcessDump) evtReport(EVT_ERROR, 0xC0000001u, 1, text);
    if (s.createProcessDump) writeProcessDump(nullptr);
    return 1;
}

// Does not return: whether or not the dump file could be written, it ends in abort(). A null fault
// is allowed and passes a null context on to the stack walk.
void writeProcessDump(const crash::Fault* fault) {
    prepareCrashDirectory();
    char name[96];
    crash::crashFileName(name, sizeof name, ".dmp");
    const std::string path = std::string(gCrashDirectory) + "/" + name;
    // Without a folder the path would start at the root, so nothing is opened. O_NOFOLLOW refuses
    // a symbolic link in the file's place, and 0600 keeps the heap and stack details to the owner.
    const int fd = gCrashDirectory[0] ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    if (fd >= 0) {
        writeAll(fd, "Heap\n", 5);
        char* heap = nullptr;
        size_t heapSize = 0;
        // malloc_info writes only to a FILE, so its output is gathered in memory first. heap and
        // heapSize are final only after fclose, and the buffer is then ours to free.
        if (FILE* memory = open_memstream(&heap, &heapSize)) {
            malloc_info(0, memory);
            fclose(memory);
            writeAll(fd, heap, heapSize);
            free(heap);
        }
        writeAll(fd, "Stack\n", 6);
        crash::prepareThread();
        crash::Text& stack = crash::threadText();
        crash::appendStackFrames(fault ? fault->context : nullptr, stack);
        if (stack.data) writeAll(fd, stack.data, stack.length);
        writeAll(fd, "Maps\n", 5);
        const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(maps, buffer, sizeof buffer)) > 0) writeAll(fd, buffer, size_t(n));
            close(maps);
        }
        close(fd);
    }
    // The memory image is the system's core dump: make sure one may be written, and keep the
    // crash handler out of this abort.
    prctl(PR_SET_DUMPABLE, 1);
    signal(SIGABRT, SIG_DFL);
    abort();
}
