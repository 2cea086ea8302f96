// Fault handler, stack walk and crash file.
#define UNW_LOCAL_ONLY
#include "platform/crash/crash.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libunwind.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

namespace platform::crash {

namespace {

constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kNameSize = 512;
constexpr size_t kDemangleSize = 2048;
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

std::atomic<Reporter> gReporter{nullptr};
std::atomic<bool> gInstalled{false};
// Noted ahead of a fault so that crashFileName only adds a number and needs no time-zone lookup
// inside the handler.
std::atomic<long> gLocalOffset{0};

// The per-thread fault-path state, made by prepareThread and freed at the thread's end.
struct ThreadCrashState {
    void* altStack = nullptr;
    char* text = nullptr;
    size_t textCapacity = 0;
    char* name = nullptr;       // mangled name of a frame
    char* demangled = nullptr;  // its demangled form (grown by the C++ run time if needed)
    size_t demangledSize = 0;
    uintptr_t stackLow = 0;
    uintptr_t stackHigh = 0;
    size_t guardSize = 0;
    Text view;
    // Must run on the thread that owns the state, since sigaltstack acts on the calling thread.
    // The alternate stack is disabled before it is freed, or the kernel would keep a pointer to
    // released memory.
    ~ThreadCrashState() {
        if (altStack) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            free(altStack);
        }
        free(text);
        free(name);
        free(demangled);
    }
};

thread_local ThreadCrashState* tState = nullptr;
// Deletes the state when the thread ends. tState is a plain pointer with a constant start value,
// so a thread that was not prepared simply finds null in it.
thread_local struct Holder {
    ~Holder() {
        delete tState;
        tState = nullptr;
    }
} tHolder;

// Shared by the threads that have no buffer. Its null data makes append and appendf return before
// they write.
Text gEmpty;

void onFault(int sig, siginfo_t* info, void* context) {
    Fault fault;
    fault.signal = sig;
    fault.context = context;
    fault.dataAddress = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    const auto* uc = static_cast<const ucontext_t*>(context);
    fault.address = uc ? uintptr_t(uc->uc_mcontext.gregs[REG_RIP]) : 0;
    fault.code = faultCode(sig, info ? info->si_code : 0, fault.dataAddress, context, &fault.access);
    if (Reporter r = gReporter.load()) r(fault);
    // The default action has to be in place before the raise, or the raised signal would enter
    // this handler again.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Pending until the handler returns; a hardware fault would also recur on return.
    raise(sig);
}

// Turns days since 1970-01-01 into a date by arithmetic alone. Years are counted from 1 March,
// which puts the leap day last, in eras of 400 years or 146097 days. Day 0 becomes 719468: era 4,
// doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1 and year 369 + 1600 + 1 = 1970.
void civilFromDays(long days, int* year, unsigned* month, unsigned* day) {
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = int(long(yoe) + era * 400 + (*month <= 2));
}

// "ns::f(int, char**)" -> "ns::f": the frame line adds "()" itself.
void cutParameterList(char* name) {
    size_t end = strlen(name);
    while (end > 0 && name[end - 1] != ')') --end;
    if (end == 0) return;
    int depth = 0;
    // Scans backwards, counting brackets, to the '(' that matches the last ')'. In "f(void
    // (*)(int))" the depth goes 1, 2, 1, 2, 1, 0 and the cut falls right after f.
    for (size_t i = end; i-- > 0;) {
        if (name[i] == ')') ++depth;
        if (name[i] == '(' && --depth == 0) {
            // A match at index 0, as in "(anonymous namespace)::f", is no parameter list, and
            // cutting there would leave an empty name.
            if (i > 0) name[i] = '\0';
            return;
        }
    }
}

}  // namespace

void Text::append(const char* piece) {
    if (!data || capacity == 0 || !piece) return;
    while (*piece && length + 1 < capacity) data[length++] = *piece++;
    data[length] = '\0';
}

void Text::appendf(const char* format, ...) {
    if (!data || capacity == 0 || length + 1 >= capacity) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(data + length, capacity - length, format, args);
    va_end(args);
    // vsnprintf answers the length the whole text would have had, so a cut one counts only as far
    // as it fits. With capacity 16 and length 10, n = 9 gives 19 and length becomes 15.
    if (n > 0) length = length + size_t(n) < capacity ? length + size_t(n) : capacity - 1;
}

void prepareThread(size_t textCapacity) {
    if (tState) return;
    auto* s = new ThreadCrashState;
    s->altStack = malloc(kAltStackSize);
    if (s->altStack) {
        stack_t alt{};
        alt.ss_sp = s->altStack;
        alt.ss_size = kAltStackSize;
        // Without an alternate stack the thread still gets its buffers and bounds; the null
        // pointer tells the destructor that there is nothing to disable.
        if (sigaltstack(&alt, nullptr) != 0) {
            free(s->altStack);
            s->altStack = nullptr;
        }
    }
    s->text = static_cast<char*>(malloc(textCapacity));
    s->textCapacity = s->text ? textCapacity : 0;
    s->name = static_cast<char*>(malloc(kNameSize));
    s->demangled = static_cast<char*>(malloc(kDemangleSize));
    s->demangledSize = s->demangled ? kDemangleSize : 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_getguardsize(&attr, &s->guardSize);
        s->stackLow = reinterpret_cast<uintptr_t>(low);
        s->stackHigh = s->stackLow + size;
        pthread_attr_destroy(&attr);
    }
    // A guard size of 0, also left by a failed query, is taken as one page so that the overflow
    // window in faultCode reaches below the stack.
    if (s->guardSize == 0) s->guardSize = size_t(sysconf(_SC_PAGESIZE));
    // Set last, so that a fault during the steps above finds no state instead of a half-filled
    // one.
    tState = s;
    (void)&tHolder;  // makes sure the holder is constructed and its destructor runs
}

// Each call empties the thread's one buffer, so text gathered through an earlier reference is
// lost.
Text& threadText() {
    if (!tState || !tState->text) return gEmpty;
    tState->view.data = tState->text;
    tState->view.capacity = tState->textCapacity;
    tState->view.length = 0;
    tState->text[0] = '\0';
    return tState->view;
}

uint32_t faultCode(int sig, int siCode, uintptr_t dataAddress, const void* context, int* access) {
    if (access) *access = -1;
    switch (sig) {
        case SIGSEGV: {
            const auto* uc = static_cast<const ucontext_t*>(context);
            // Tested first, as a stack overflow also arrives as SIGSEGV. With stackLow 0x10000000
            // and a guard of 0x1000, addresses from 0xFFFC000 up to but not including 0x10001000
            // count as overflow, and access stays -1. Unknown bounds skip the test.
            if (tState && tState->stackLow != 0) {
                // The guard below the stack, and the page above it where a frame starts.
                const uintptr_t guardLow =
                    tState->stackLow > 4 * tState->guardSize ? tState->stackLow - 4 * tState->guardSize : 0;
                if (dataAddress >= guardLow && dataAddress < tState->stackLow + 4096) return 0xC00000FD;
            }
            // Bit 1 of the x86 page-fault error code is set for a write. Without a context the
            // access is reported as a read.
            if (access) *access = uc && (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
            return 0xC0000005;
        }
        case SIGBUS:
            if (siCode == BUS_ADRALN) return 0x80000002;
            if (siCode == BUS_OBJERR) return 0xC0000006;
            if (access) *access = 0;
            return 0xC0000005;
        case SIGFPE:
            switch (siCode) {
                case FPE_INTDIV: return 0xC0000094;
                case FPE_INTOVF: return 0xC0000095;
                case FPE_FLTDIV: return 0xC000008E;
                case FPE_FLTOVF: return 0xC0000091;
                case FPE_FLTUND: return 0xC0000093;
                case FPE_FLTRES: return 0xC000008F;
                case FPE_FLTSUB: return 0xC000008C;
                default: return 0xC0000090;
            }
        case SIGILL:
            return (siCode == ILL_PRVOPC || siCode == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
        case SIGTRAP: return siCode == TRAP_TRACE ? 0x80000004 : 0x80000003;
        case SIGABRT: return 0xC0000025;
        default: return 0xC0000025;
    }
}

bool install(Reporter reporter) {
    // The reporter, the time offset and this thread's alternate stack come before the first
    // sigaction, so that a fault right after it finds them ready.
    gReporter = reporter;
    noteLocalTime();
    prepareThread();
    struct sigaction action{};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) {
        if (sigaction(sig, &action, nullptr) != 0) return false;
    }
    gInstalled = true;
    return true;
}

bool installed() { return gInstalled.load(); }

Reporter reporter() { return gReporter.load(); }

void appendStackFrames(void* context, Text& out, int maxFrames) {
    unw_context_t local;
    unw_cursor_t cursor;
    int rc;
    if (context) {
        // The signal's ucontext_t is what libunwind's local context is on x86-64.
        memcpy(&local, context, sizeof local < sizeof(ucontext_t) ? sizeof local : sizeof(ucontext_t));
        // The flag marks the first address as the faulting instruction itself; the callers' frames
        // hold return addresses, which libunwind looks up one byte earlier.
        rc = unw_init_local2(&cursor, &local, UNW_INIT_SIGNAL_FRAME);
    } else {
        unw_getcontext(&local);
        rc = unw_init_local(&cursor, &local);
    }
    if (rc != 0) return;
    char fallbackName[128];
    // An unprepared thread makes do with 128 bytes. A name that does not fit makes
    // unw_get_proc_name fail, and the frame is then shown without it.
    char* name = tState && tState->name ? tState->name : fallbackName;
    const size_t nameSize = tState && tState->name ? kNameSize : sizeof fallbackName;
    // A run of frames at one address (a runaway recursion) is shown once with its count, so that
    // the report's closing lines still fit the event.
    unw_word_t previous = 0;
    int repeats = 0;
    long steps = 0;
    // Only printed frames advance i, so a run of 5000 equal addresses costs one of maxFrames and
    // prints "4999 more times". The limit on steps bounds the walk through such a run.
    for (int i = 0; i < maxFrames && steps++ < 1000000;) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        if (ip == previous) {
            ++repeats;
            if (unw_step(&cursor) <= 0) break;
            continue;
        }
        if (repeats > 0) out.appendf("          (the frame above %d more times)\n", repeats);
        repeats = 0;
        previous = ip;
        ++i;
        out.appendf("%08lx:", static_cast<unsigned long>(ip));
        Dl_info info{};
        const bool module = dladdr(reinterpret_cast<void*>(ip), &info) != 0 && info.dli_fname;
        if (module) {
            const char* base = strrchr(info.dli_fname, '/');
            out.append(base ? base + 1 : info.dli_fname);
        }
        unw_word_t offset = 0;
        if (unw_get_proc_name(&cursor, name, nameSize, &offset) == 0 && name[0]) {
            const char* shown = name;
            if (tState && tState->demangled && name[0] == '_' && name[1] == 'Z') {
                // __cxa_demangle may reallocate the buffer, so on success the returned pointer and
                // the size are stored back for the next frame. The reported size can be smaller
                // than the buffer, hence the larger one is kept. On failure the mangled name is
                // shown.
                size_t size = tState->demangledSize;
                int status = 0;
                char* d = abi::__cxa_demangle(name, tState->demangled, &size, &status);
                if (status == 0 && d) {
                    tState->demangled = d;
                    tState->demangledSize = size > tState->demangledSize ? size : tState->demangledSize;
                    cutParameterList(d);
                    shown = d;
                }
            }
            out.appendf(" %s() + %p\n", shown, reinterpret_cast<void*>(offset));
        } else if (module && info.dli_fbase) {
            out.appendf(": 0x%lx\n", static_cast<unsigned long>(ip - uintptr_t(info.dli_fbase)));
        } else {
            out.append("\n");
        }
        if (unw_step(&cursor) <= 0) break;
    }
    if (repeats > 0) out.appendf("          (the frame above %d more times)\n", repeats);
}

void noteLocalTime() {
    const time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    gLocalOffset = local.tm_gmtoff;
}

void crashFileName(char* out, size_t size, const char* suffix) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long t = long(ts.tv_sec) + gLocalOffset.load();
    long days = t / 86400;
    long secs = t % 86400;
    // Before 1970 the remainder is negative. With t = -1, days is 0 and secs is -1, which become
    // -1 and 86399: 23:59:59 on the day before.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    civilFromDays(days, &year, &month, &day);
    snprintf(out, size, "%04d%02u%02u-%02ld%02ld%02ld-%ld-%ld%s", year, month, day, secs / 3600,
             (secs / 60) % 60, secs % 60, long(getpid()), long(syscall(SYS_gettid)), suffix);
}

bool writeCrashFile(const char* directory, const char* text, size_t length) {
    char name[96];
    crashFileName(name, sizeof name, ".crash");
    char path[4096];
    const int n = snprintf(path, sizeof path, "%s/%s", directory, name);
    if (n <= 0 || size_t(n) >= sizeof path) return false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < length) {
        const ssize_t w = write(fd, text + done, length - done);
        // write may take only part of the text, so the loop goes on from done. An error or a zero
        // result ends it; the partial file stays and the answer is false.
        if (w <= 0) break;
        done += size_t(w);
    }
    close(fd);
    return done == length;
}

}  // namespace platform::crash
