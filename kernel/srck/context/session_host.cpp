// The session host's settings and the session thread's identity (session_host.h).
#include "kernel/srck/context/session_host.h"

#include <pthread.h>
#include <stdio.h>

#include "kernel/srck/context/thread_context.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/crash/crash.h"

// Holds the one settings object of the process, built at the first call, and answers questions
// about the session from the calling thread's own context.
SessionHostSettings& sessionHostSettings() {
    static SessionHostSettings settings;
    return settings;
}

void kernelThreadSetUp(const char* name) {
    // 15 characters and the NUL are the most Linux accepts as a thread name; a longer one would be
    // refused, not cut.
    char shortName[16];
    snprintf(shortName, sizeof shortName, "%s", name ? name : "kernel");
    pthread_setname_np(pthread_self(), shortName);
    platform::crash::prepareThread();
}

int getSessionId() { return threadContext().sessionId; }
int inClientStartup() { return threadContext().clientStartup; }
void clearClientStartup() { threadContext().clientStartup = 0; }

void reportThreadEvent(uint32_t eventId) {
    char id[24];
    snprintf(id, sizeof id, "%lx", thThreadId());
    evtReport(EVT_INFORMATION, eventId, 1, id);
}
