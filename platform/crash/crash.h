// Fault signals: the process's last-chance handler, the stack walk of a faulting context and the
// crash file, all usable from inside a signal handler.
//
// install() takes SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGTRAP with sigaction (SA_SIGINFO,
// SA_ONSTACK). On a fault the handler describes it as a Fault, with the fault code of the
// system's own numbering (the exception codes of the kernel's crash texts), and calls the
// installed reporter on the faulting thread, on that thread's alternate stack. When the reporter
// returns, the signal's default action is restored and the signal raised again, so the process
// ends as the signal would have ended it (with a core where the system enables one).
//
// Nothing on the fault path allocates: every thread calls prepareThread() when it starts, which
// gives it an alternate signal stack and its crash text buffer and notes its stack bounds (to
// tell a stack overflow from another access violation). The one exception is the demangling of
// C++ names, which asks the C++ run time and is skipped for names that do not fit.
//
// Fault codes from signal and si_code:
//   SIGSEGV           0xC0000005 access violation (access 0 read, 1 write, by the page-fault
//                     error bit); 0xC00000FD when the address lies in the thread's stack guard
//   SIGBUS            BUS_ADRALN 0x80000002, BUS_OBJERR 0xC0000006, other 0xC0000005
//   SIGFPE            FPE_INTDIV 0xC0000094, FPE_INTOVF 0xC0000095, FPE_FLTDIV 0xC000008E,
//                     FPE_FLTOVF 0xC0000091, FPE_FLTUND 0xC0000093, FPE_FLTRES 0xC000008F,
//                     FPE_FLTINV 0xC0000090, FPE_FLTSUB 0xC000008C, other 0xC0000090
//   SIGILL            ILL_PRVOPC and ILL_PRVREG 0xC0000096, other 0xC000001D
//   SIGTRAP           TRAP_TRACE 0x80000004, other 0x80000003
//   SIGABRT           0xC0000025
//
// Crash file: <directory>/<yyyymmdd-hhmmss-pid-tid>.crash, local time, mode 0600.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace platform::crash {

struct Fault {
    int signal = 0;
    uint32_t code = 0;          // fault code (above)
    uintptr_t address = 0;      // instruction address of the fault
    int access = -1;            // access violation: 0 read, 1 write; -1 otherwise
    uintptr_t dataAddress = 0;  // the address that could not be accessed
    void* context = nullptr;    // the faulting ucontext_t
};

// A text buffer of fixed capacity for the fault path: appends cut at the capacity and never
// allocate.
struct Text {
    char* data = nullptr;
    size_t capacity = 0;  // including the final zero
    size_t length = 0;
    void append(const char* text);
    void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

using Reporter = void (*)(const Fault& fault);

// Installs the handler for the six signals and prepares the calling thread. Answers false when a
// sigaction call failed (the signals already handled stay so).
bool install(Reporter reporter);
// True once install() succeeded.
bool installed();

// Gives the calling thread its alternate stack, its crash text buffer (`textCapacity` bytes) and
// its stack bounds; a second call does nothing. Released when the thread ends.
void prepareThread(size_t textCapacity = 65536);
// The calling thread's crash text buffer (emptied), or one with capacity 0 when the thread was
// not prepared.
Text& threadText();

// The fault's code for a signal (see the table); `access` and the guard test as above.
uint32_t faultCode(int signal, int siCode, uintptr_t dataAddress, const void* context,
                   int* access);

// Appends one line per frame of the faulting context `context` (a ucontext_t; null walks the
// caller's own stack): "%08lx:" with the frame's instruction address, the module's file name,
// then " %s() + %p\n" with the (demangled) function name and the displacement, or ": 0x%lx\n"
// with the offset into the module when no name is known. At most `maxFrames` frames.
void appendStackFrames(void* context, Text& out, int maxFrames = 64);

// Notes the local time offset (call before any fault; install() does).
void noteLocalTime();
// Writes `text` to the crash file in `directory` (made beforehand). Answers false when it could
// not be created or written.
bool writeCrashFile(const char* directory, const char* text, size_t length);
// Writes the crash file name ("<yyyymmdd-hhmmss-pid-tid>" + `suffix`) for now into `out`.
void crashFileName(char* out, size_t size, const char* suffix);

// Calls of the tests: the reporter that install() was given, or null.
Reporter reporter();

}  // namespace platform::crash
