// Operating-system commands of the session (sysf_services.h): the reference check and the
// command runner.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kernel/base/env.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/hint_table.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/session/sysf_services.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

extern char** environ;

namespace {

constexpr int kTraceRun = TR_AREA_IO * 16 + 10;
constexpr int kTraceFail = TR_AREA_IO * 16 + 2;
constexpr int kUnclosedReference = 731;
constexpr int kReferenceMax = 20;

// Logic points of a command (with the screen handed over: 111 and 112).
constexpr int kPointBefore = 109;
constexpr int kPointAfter = 110;
constexpr int kPointBeforeScreen = 111;
constexpr int kPointAfterScreen = 112;

void tellMonitor(int point) {
    if (SysfSeams& s = sysfSession().seams; s.monitorEvent) s.monitorEvent(nullptr, point);
}

// The path of the database a reference names, as the database map knows it ("" when none).
std::string referencePath(const std::string& name) {
    const std::string prefixed = "%" + name + "%";
    const char* cursor = prefixed.c_str();
    int lowCase = 0, kind = 0;
    const char* path = mapDBName(&cursor, &lowCase, &kind);
    return path ? path : "";
}

// Spawns "/bin/sh -c command" with nothing of the session but its environment, and waits.
int runShell(const char* command) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&files) != 0) return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return -1;
    }
    struct Release {
        posix_spawn_file_actions_t* f;
        posix_spawnattr_t* a;
        ~Release() {
            posix_spawn_file_actions_destroy(f);
            posix_spawnattr_destroy(a);
        }
    } release{&files, &attributes};
    // The session's descriptors (client sockets, ISAM files, trace files) stay out of the child.
    int rc = posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files, 3);
    // The server blocks its stop and interrupt signals in every thread; the child starts clean.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
    if (rc == 0) rc = posix_spawn(&pid, shell, &files, &attributes, argv, environ);
    if (rc != 0) {
        trace(kTraceFail, "sysfshel() : CreateProcess failed (%d) for command %s\n", rc, command);
        return -1;
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0 || !WIFEXITED(status)) {
        const int why = done < 0 ? errno : WIFSIGNALED(status) ? WTERMSIG(status) : status;
        trace(kTraceFail, "sysfshel() : Failed (%d) to obtain exit code for command %s\n", why, command);
        return -1;
    }
    const int code = WEXITSTATUS(status);
    trace(kTraceRun, "sysfshel(): Process returned exit code (%d) for command %s\n", code, command);
    return code;
}

}  // namespace

bool sysfExpandEnv(const char* command, std::string* expanded) {
    std::string out;
    const char* p = command ? command : "";
    while (*p) {
        if (*p == '\\' && p[1]) {
            out += p[1];
            p += 2;
            continue;
        }
        if (*p != '%') {
            out += *p++;
            continue;
        }
        // A reference: its name up to the closing "%", at most kReferenceMax characters.
        const char* name = p + 1;
        const char* close = name;
        while (*close && *close != '%' && close - name <= kReferenceMax) ++close;
        if (*close != '%' || close - name > kReferenceMax) {
            ERRSysError(kUnclosedReference, command);
            return false;
        }
        out += referencePath(std::string(name, size_t(close - name)));
        p = close + 1;
    }
    if (expanded) *expanded = std::move(out);
    return true;
}

int sysfshel(const char* command, int screen) {
    if (!command) command = "";
    if (guiClientActive() && strncmp(command, "GUI ", 4) == 0) {
        // The client runs it on its own machine and tells its exit code; no process starts here.
        const char* local = command + 4;
        guiHints(GH_SYSTEM_LOCAL, hintargs::text(local, int(strlen(local))));
        int code = 0;
        return guiClientCmdWait(&code) < 0 ? -1 : code;
    }
    if (!sysfExpandEnv(command, nullptr)) return -1;
    if (strlen(command) > size_t(kShellCommandMax)) {
        trace(kTraceFail, "sysfshel() : command string too long\n");
        return -1;
    }
    tellMonitor(screen ? kPointBeforeScreen : kPointBefore);
    ttyRestore();
    const int code = runShell(command);
    ttyReinit();
    if (screen) winRedrawAll();
    tellMonitor(screen ? kPointAfterScreen : kPointAfter);
    return code;
}
