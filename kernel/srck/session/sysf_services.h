// The session's file services: operating-system commands (sysfshel, sysfExpandEnv), the home
// directory, the host's identity, the event hook, and the session's end (systerm, sysexit,
// sysfAbort). The plain operating-system file operations are the file layer's
// (kernel/fsi/sysfile.h).
//
// sysfshel and sysexit are declared for the lower floors in kernel/srck/context/upcalls.h and
// session_standins.h; their definitions are here.
#pragma once

#include <stdint.h>

#include <string>

// ---- commands -----------------------------------------------------------------------------------

// The longest command sysfshel runs: the command line the kernel has always built ("cmd.exe /C "
// and the command) had to stay below 32,768 characters, and applications rely on that limit.
inline constexpr int kShellCommandMax = 32768 - 11 - 1;

// Checks the references between "%" signs of a whole command: a "%" opens a reference of at most
// 20 characters that the next "%" closes and that stands for the path of the database it names;
// a "\" outside a reference takes the next character as it is. True, with the expanded text in
// `expanded` (may be null), when every reference is closed; false after kernel error 731 with the
// command when one is not. Reads nothing but the command and the database map.
bool sysfExpandEnv(const char* command, std::string* expanded);

// Runs `command` and answers its exit status. A GUI session hands a command that begins with
// "GUI " to its client (GH_SYSTEM_LOCAL) and answers the exit code the client tells
// (guiClientCmdWait, kernel/srck/gui/rhint.h; -1 when its reply tells none). Otherwise the command must pass
// sysfExpandEnv (else -1) and be at most kShellCommandMax characters (else -1, traced
// "sysfshel() : command string too long"); "/bin/sh" "-c" runs it unchanged, with /dev/null on
// descriptors 0 to 2 and no other descriptor, an empty signal mask and default signal
// dispositions, and is waited for without limit. A shell that could not start or that a signal
// ended gives -1. Around the command: logic points 109 and 110 (111 and 112 with `screen`) go to
// the file layer's monitor seam, the terminal is restored and set up again, and with `screen`
// the screen is redrawn after.
int sysfshel(const char* command, int screen);

// ---- session ------------------------------------------------------------------------------------

// The session's home directory ("kalvo.virtualMachine.vm.public.home" when it is not empty and
// shorter than 256 characters, read by initHomeDir); empty when not set.
const char* getHomeDir();
// "MSDOS": applications test the operating system's name against it.
const char* sysOsName();
// "HOSTNAME": the environment variable that holds the host's name.
const char* sysHostEnvName();
// "<pid>,<thread id>,<host name cut to 16 characters>".
std::string sysHostId();
// Writes the event `eventId` to the event log and answers 1, unless `status` is the invalid-handle
// status 0xC0000008, which writes nothing and answers 0.
int sysfEventHook(uint32_t status, uint32_t eventId);

// ---- the session's end --------------------------------------------------------------------------

// What the end of a session calls of layers that are not here yet. Each member has a recording
// default ("ProfileEndProfile", "qgSqlShutdown", "extLinksFree", "dbgFreeState", "memStatistics"
// into the neighbour record, kernel/srck/context/session_neighbours.h). Process-wide: set before
// sessions start, or in a test on its own.
struct SessionEndSeams {
    void (*profileEnd)() = nullptr;          // the application profile's end
    void (*sqlShutdown)() = nullptr;         // the SQL layer's end; an exception is traced
    void (*freeExternalLinks)() = nullptr;   // the external subroutine links
    void (*freeDebugger)() = nullptr;        // the debugger's state
    void (*memoryStatistics)() = nullptr;    // the session's memory statistics recorded
};
SessionEndSeams& sessionEndSeams();

// Ends the session's file work, once per session (SysfSession::ending; systermActive tells it):
// rolls back, closes the level's and the session's files and the file-system interface,
// restores the terminal, ends the SQL layer, frees the external links and the debugger's state
// and ends the GUI session; a session whose GUI end sent nothing rings the terminal bell twice
// for a status other than 0 (not in a bus session). A second call does nothing.
void systerm(int status);
// ends the session: declared in kernel/srck/context/session_standins.h.

// The end after a fatal terminal condition: flushes the screen, reports kernel error 677 in a GUI
// session, then systerm and sysexit (0). Does not return.
[[noreturn]] void sysfAbort();
