// The session's end (systerm, sysexit, sysfAbort) and the small session services of
// sysf_services.h: the home directory, the host's identity, the event hook.
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "kernel/base/messages.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/srck/session/sysf_services.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr int kTraceEntry = TR_AREA_MEMALLOC * 16 + 1;
constexpr int kTraceExit = TR_AREA_MEMALLOC * 16 + 2;
constexpr int kGuiAbort = 677;
constexpr uint32_t kInvalidHandleStatus = 0xC0000008u;
constexpr int kSqlShutdownException = 0;  // the SQL layer's termination exception code
constexpr size_t kHostNameMax = 16;

SessionEndSeams fill(SessionEndSeams t) {
    if (!t.profileEnd) t.profileEnd = [] { recordNeighbourCall("ProfileEndProfile"); };
    if (!t.sqlShutdown) t.sqlShutdown = [] { recordNeighbourCall("qgSqlShutdown"); };
    if (!t.freeExternalLinks) t.freeExternalLinks = [] { recordNeighbourCall("extLinksFree"); };
    if (!t.freeDebugger) t.freeDebugger = [] { recordNeighbourCall("dbgFreeState"); };
    if (!t.memoryStatistics) t.memoryStatistics = [] { recordNeighbourCall("memStatistics"); };
    return t;
}

SessionEndSeams gSeams = fill({});

const SessionEndSeams& seams() {
    gSeams = fill(gSeams);
    return gSeams;
}

// One step of the end: a step that itself ends the session (a nested sysexit) does not keep the
// steps after it from running.
template <typename Step>
void endStep(Step step) {
    try {
        step();
    } catch (const ThreadEndException&) {
    }
}

}  // namespace

SessionEndSeams& sessionEndSeams() {
    gSeams = fill(gSeams);
    return gSeams;
}

bool systermActive() { return sysfSession().ending; }

void systerm(int status) {
    SysfSession& s = sysfSession();
    if (s.ending) return;
    s.ending = true;
    trace(kTraceEntry, "systerm: entry\n");
    // Nothing to roll back: the rollback would only clear the message line, which a GUI client
    // would be sent just before its close-down.
    if (s.pendingUpdate) endStep([] { sysfrb(); });
    endStep([] { closeTerminalOutputFile(); });
    endStep([] { dconal(); });
    endStep([] { fileLayerCloseAll(); });
    endStep([] { ttyRestore(); });
    endStep([] {
        try {
            seams().sqlShutdown();
        } catch (const ThreadEndException&) {
            throw;
        } catch (...) {
            trace(kTraceExit, "qgSqlShutdown() - EXCEPT (ERR_TERMINATE_EXCEPTION_SQLSHUTDOWN(0x%x)\n",
                  kSqlShutdownException);
        }
    });
    endStep([] { seams().memoryStatistics(); });
    endStep([] { seams().freeExternalLinks(); });
    endStep([] { seams().freeDebugger(); });
    int guiEnded = 0;
    endStep([&] { guiEnded = guiTerm(); });
    if (guiEnded == 0 && status != 0 && !s.bus && !isBusMode()) {
        static const char kBells[] = "\a\a";
        endStep([] { sysCRTWrite(kBells, 2); });
    }
    trace(kTraceExit, "systerm: exit\n");
}

void sysexit(int code) {
    ThreadContext& tc = threadContext();
    // Already on its way out (a step below ended the session again): nothing is repeated.
    if (tc.sessionExiting) throw ThreadEndException{code};
    tc.sessionExiting = 1;
    endStep([] { seams().profileEnd(); });
    endStep([&] { systerm(code); });
    endStep([] { ZANMemFree(); });
    // The bus connection, the trace, the sockets and the client's end event; the thread ends.
    krnlClientExit(code);
    throw ThreadEndException{code};
}

void sysfAbort() {
    endStep([] { crtFlush(); });
    if (guiClientActive()) ERRSysError(kGuiAbort);
    systerm(0);
    // sysexit never returns, not even when an exit is already under way: the failed-exit report
    // (534) has no road here.
    sysexit(0);
}

const char* getHomeDir() { return sessionSettings().homeDir.c_str(); }
const char* sysOsName() { return "MSDOS"; }
const char* sysHostEnvName() { return "HOSTNAME"; }

std::string sysHostId() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    host[kHostNameMax] = '\0';
    char text[64 + kHostNameMax];
    snprintf(text, sizeof text, "%ld,%ld,%s", long(getpid()), long(gettid()), host);
    return text;
}

int sysfEventHook(uint32_t status, uint32_t eventId) {
    if (status == kInvalidHandleStatus) return 0;
    evtReport(EVT_ERROR, eventId, 0);
    return 1;
}
