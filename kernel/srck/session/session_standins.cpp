// Stand-ins of the later layers that the session host calls.
#include "kernel/srck/context/session_standins.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/session/session_thread.h"

namespace {

std::atomic<int> gOracleBreaks{0};
std::atomic<void (*)(int, char**)> gSessionMainHook{nullptr};

}  // namespace

void CrtWriteStr(const char* text) {
    fputs(text ? text : "", stdout);
    fflush(stdout);
}

void CrtInitConsole(int, int) {}

void sysexit(int code) {
    // The GUI end (the client's screens closed, GH_CLOSEDOWN) needs the session's state and its
    // connection: it runs before the session memory goes.
    guiTerm();
    ZANMemFree();
    krnlClientExit(code);
    // Already ending: the thread-end exception still has to unwind this thread.
    throw ThreadEndException{code};
}

// The session file services by kernel names, until they land: the name's path, then the
// operating system's access test, delete or rename; errno in filerrno on failure.
int sysfacc(const char* name, int mode) {
    const char* path = name && *name ? sysfFilePath(name, 0, true, false) : nullptr;
    int bits = F_OK;
    if (mode & 4) bits |= R_OK;
    if (mode & 2) bits |= W_OK;
    if (path && access(path, bits) == 0) return 0;
    fileLayer().filerrno = path ? errno : ENOENT;
    return -1;
}
int sysfUnlinkName(const char* name) {
    const char* path = name && *name ? sysfFilePath(name, 0, true, false) : nullptr;
    if (path && unlink(path) == 0) return 0;
    fileLayer().filerrno = path ? errno : ENOENT;
    return -1;
}
int sysfRenameName(const char* oldName, const char* newName) {
    if (!oldName || !*oldName || !newName || !*newName) {
        fileLayer().filerrno = ENOENT;
        return -1;
    }
    const std::string from = sysfFilePath(oldName, 0, true, false);
    const std::string to = sysfFilePath(newName, 0, true, false);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    fileLayer().filerrno = errno;
    return -1;
}

int oracleBreakCall(void*) {
    ++gOracleBreaks;
    return 0;
}
int oracleBreakCalls() { return gOracleBreaks.load(); }

void setSessionMainHook(void (*hook)(int argc, char** argv)) { gSessionMainHook = hook; }
void runSessionMainHook(int argc, char** argv) {
    if (auto hook = gSessionMainHook.load()) hook(argc, argv);
}
