// The calling thread's priority (kernel/srck/loader/sys_priority.h).
#include "kernel/srck/loader/sys_priority.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTrace = TR_AREA_MISC * 16 + 2;
constexpr int kLowestNice = 19;

int threadId() { return int(syscall(SYS_gettid)); }

// The process's nice value: its main thread's (on Linux "0" would name the calling thread).
int processNice() {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, id_t(getpid()));
    return errno ? 0 : n;
}

// Whether the thread could go from nice `lowered` back to `normal`: raising needs CAP_SYS_NICE
// (tried as root only) or an RLIMIT_NICE that reaches 20 - normal.
bool canRestore(int normal) {
    if (geteuid() == 0) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    return int(limit.rlim_cur) >= 20 - normal;
}

int setThreadNice(int value) {
    if (setpriority(PRIO_PROCESS, id_t(threadId()), value) == 0) return 0;
    trace(kTrace, "sysSetPriority: nice %d refused, errno %d\n", value, errno);
    return -1;
}

}  // namespace

int sysThreadNice() {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, id_t(threadId()));
    return errno ? 0 : n;
}

int sysSetPriority(int mode) {
    const int normal = processNice();
    switch (mode) {
        case SYS_PRIO_LOWEST:
            if (!canRestore(normal)) {
                trace(kTrace, "sysSetPriority: priority not lowered, nice %d could not be restored\n", normal);
                return -1;
            }
            return setThreadNice(kLowestNice);
        case SYS_PRIO_SESSION:
        case SYS_PRIO_NORMAL:
        default:
            if (sysThreadNice() == normal) return 0;
            return setThreadNice(normal);
    }
}
