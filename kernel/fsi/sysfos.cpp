// The file layer's plain operating-system file services (sysfile.h): access test, create, clear,
// delete and rename of paths, and their forms by kernel file name.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi_session.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/isam/ziengine.h"
#include "kernel/isam/zithread.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Carries out operations on paths with direct system calls and reports 1 for success and -1 for
// failure, with the reason left in errno. An operation that would empty, remove or rename a file
// first asks refuseInUse, which probes the ISAM engine with an exclusive open and answers EBUSY
// when the file is held. The forms by kernel file name turn the name into a path through
// sysfFilePath, and the unlink and rename among them also copy errno into the file layer's
// filerrno on failure. Callers read errno after the trace line has been written, so tracing has to
// leave it alone.
constexpr int kTrace = TR_AREA_FILE * 16 + 8;
constexpr int kFileInUse = 116;      // the ISAM engine's answer for a file another handle holds
constexpr size_t kRenamedMax = 260;  // the longest path a rename makes

// Zero is not a possible answer, so callers must compare with 1 and not test for non-zero.
int result(bool ok) { return ok ? 1 : -1; }

// Whether the ISAM engine holds `path` open: its exclusive open answers 116. A thread without an
// engine slot takes one for the test. A path the engine cannot reach is not in use by it.
bool isamHoldsOpen(const char* path) {
    // Directories, devices and pipes are answered here, so the engine is only ever asked about
    // regular files.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The engine gets one resolved absolute path, whatever links or relative form the caller used;
    // realpath needs a buffer of PATH_MAX bytes.
    char canonical[PATH_MAX];
    if (!realpath(path, canonical)) return false;
    // The engine calls below may change errno, so every way out after this point puts it back.
    const int saved = errno;
    // A slot that the thread already had must survive the test: cleaning it up would pull the
    // engine from under the caller. Only a slot taken here is given back.
    const bool ownSlot = ziThread().handles != nullptr;
    if (!ownSlot && ziStartup() != 0) {
        errno = saved;
        return false;
    }
    // A successful open means that nobody else holds the file, and the handle is closed at once. A
    // failure with 116 gives true, and a failure with another number gives false. zierrno is read
    // before ziCleanup ends the slot it belongs to.
    const int handle = ziopen(canonical, ZI_OPEN_EXCLUSIVE);
    const bool inUse = handle < 0 && zierrno() == kFileInUse;
    if (handle >= 0) ziclose(handle);
    if (!ownSlot) ziCleanup();
    errno = saved;
    return inUse;
}

// Refuses an operation that would take a file from under the engine (Windows refuses it; here
// the engine would write on to a file without a name).
bool refuseInUse(const char* path) {
    // EBUSY is set only after the probe has restored errno, so it is the value that the caller
    // traces and returns with.
    if (!isamHoldsOpen(path)) return false;
    errno = EBUSY;
    return true;
}

// Makes the directories of `path` that are missing (each 0777 less the umask).
void makeParents(const std::string& path) {
    // The search starts at 1 so that a leading slash does not yield an empty name. For "/a/b/f" it
    // makes "/a" and then "/a/b"; the last part, "f", is left to the caller.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        // EEXIST is the normal answer for a directory already there. Any other error ends the loop
        // silently, and the open that follows in sysfCreate decides the result.
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return;
    }
}

// Only the bits 4 and 2 count: 6 asks for read and write, while 0 or 1 asks merely whether the
// path exists.
int testMode(int mode) {
    int bits = F_OK;
    if (mode & 4) bits |= R_OK;
    if (mode & 2) bits |= W_OK;
    return bits;
}

// Must run before any further call that could change errno.
void keepErrno() { fileLayer().filerrno = errno; }

}  // namespace

int sysfAccess(const char* path, int* attributes, int* isDirectory) {
    struct stat st;
    int bits = 0;
    // st is filled only when this is true, so each later look at it is guarded by exists.
    const bool exists = path && *path && stat(path, &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) bits |= kSysfDirectory;
        // AT_EACCESS tests with the effective user and group, the ones a real open would use;
        // plain access() takes the real ones.
        if (faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0) bits |= kSysfReadable;
        if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) bits |= kSysfWritable;
    }
    // Both outputs are optional, and a path that does not exist sets them to 0 rather than leaving
    // them untouched.
    if (attributes) *attributes = bits;
    if (isDirectory) *isDirectory = exists && S_ISDIR(st.st_mode) ? 1 : 0;
    const int stat = result(exists);
    trace(kTrace, "sysfAccess: '%s', stat %d, errno %d\n", path ? path : "", stat, exists ? 0 : errno);
    return stat;
}

int sysfCreate(const char* path) {
    bool ok = false;
    // The refusal has to come before the open, because O_TRUNC empties an existing file at once.
    if (path && *path && !refuseInUse(path)) {
        makeParents(path);
        const int fd = open(path, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
        ok = fd >= 0;
        if (ok) close(fd);
    } else if (path && !*path) {
        errno = ENOENT;
    }
    const int stat = result(ok);
    trace(kTrace, "sysfCreate: '%s', stat %d, errno %d\n", path ? path : "", stat, ok ? 0 : errno);
    return stat;
}

int sysfClear(const char* path) {
    struct stat st;
    bool ok = false;
    if (!path || stat(path, &st) != 0) {
        if (!path) errno = ENOENT;
    } else if (S_ISDIR(st.st_mode)) {
        // stat succeeded on this branch, so no system call has set a reason and it is set by hand.
        errno = EISDIR;
    } else if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) {
        // Going through sysfCreate brings its in-use check along; the path is known to exist, so
        // this only empties it.
        ok = sysfCreate(path) == 1;
    }
    const int stat = result(ok);
    trace(kTrace, "sysfClear: '%s', stat %d, errno %d\n", path ? path : "", stat, ok ? 0 : errno);
    return stat;
}

int sysfDelete(const char* path) {
    struct stat st;
    bool ok = false;
    // lstat looks at a symbolic link itself, so a link is unlinked, even a dangling one or one to
    // a directory, and its target stays. The in-use check does follow the link.
    if (!path || lstat(path, &st) != 0) {
        if (!path) errno = ENOENT;
    } else if (S_ISDIR(st.st_mode)) {
        ok = rmdir(path) == 0;
    } else if (!refuseInUse(path)) {
        ok = unlink(path) == 0;
    }
    const int stat = result(ok);
    trace(kTrace, "sysfDelete: '%s', stat %d, errno %d\n", path ? path : "", stat, ok ? 0 : errno);
    return stat;
}

int sysfRename(const char* path, const char* newName) {
    std::string target;
    bool ok = false;
    if (path && newName && *path && *newName) {
        const std::string old = path;
        const size_t slash = old.rfind('/');
        // The new name replaces only the last part: "/data/a" with "b" gives "/data/b", and a bare
        // "a" gives "b".
        target = (slash == std::string::npos ? std::string() : old.substr(0, slash + 1)) + newName;
        // The limit applies to the whole target in bytes: 260 passes and 261 is refused.
        if (target.size() > kRenamedMax) {
            errno = ENAMETOOLONG;
        } else if (!refuseInUse(path)) {
            // Never over an existing file: a plain rename would destroy it.
            ok = renameat2(AT_FDCWD, path, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
        }
    } else {
        errno = ENOENT;
    }
    const int stat = result(ok);
    trace(kTrace, "sysfRename: '%s'=> '%s', stat %d, errno %d\n", path ? path : "", target.c_str(), stat,
          ok ? 0 : errno);
    return stat;
}

int sysftest(const char* path, int mode) {
    const bool ok = path && *path && faccessat(AT_FDCWD, path, testMode(mode), AT_EACCESS) == 0;
    // The empty path skips faccessat above, so errno would otherwise still hold an older value.
    if (path && !*path) errno = ENOENT;
    const int stat = result(ok);
    trace(kTrace, "sysftest: '%s', stat %d, errno %d\n", path ? path : "", stat, ok ? 0 : errno);
    return stat;
}

int sysfacc(const char* name, int mode) {
    // The path is copied because sysfFilePath may return the session's shared buffer, which the
    // next name conversion overwrites.
    const std::string path = sysfFilePath(name ? name : "", 0, false, false);
    const int stat = sysftest(path.c_str(), mode);
    trace(kTrace, "sysfacc: '%s', mode %x, stat %d, errno %d\n", path.c_str(), mode, stat, stat == 1 ? 0 : errno);
    return stat;
}

int sysfUnlinkName(const char* name) {
    const std::string path = sysfFilePath(name ? name : "", 0, false, false);
    const int stat = sysfDelete(path.c_str());
    if (stat != 1) keepErrno();
    return stat;
}

int sysfRenameName(const char* name, const char* newName, bool keepCase) {
    // Both conversions can write the same session buffer, so without these copies the second would
    // replace the first. Unlike sysfRename, the target is a full path of its own and may lie in
    // another directory.
    const std::string from = sysfFilePath(name ? name : "", 0, false, keepCase);
    const std::string to = sysfFilePath(newName ? newName : "", 0, false, keepCase);
    bool ok = false;
    if (!refuseInUse(from.c_str())) {
        ok = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    }
    // Kept before the trace, so that filerrno holds the reason of the rename or of the refusal.
    if (!ok) keepErrno();
    trace(kTrace, "sysfRenameName: '%s'=> '%s', stat %d, errno %d\n", from.c_str(), to.c_str(), result(ok),
          ok ? 0 : errno);
    return result(ok);
}

void setActiveFnId(int id) { sysfSession().activeFnId = id; }
// Id 0 never counts as active, so setting 0 leaves the session with no active id.
bool isActiveFnId(int id) { return id != 0 && sysfSession().activeFnId == id; }

// Answers the size from fstat and leaves the file position where it is. Any handle that cannot be
// followed down to an open descriptor gives -1.
off_t sysfSeekEnd(const rcb* r) {
    fsi_internal::Session* s = r ? fsi_internal::currentSession() : nullptr;
    if (!s || r->isfd < 0 || r->isfd >= s->handleCount) return -1;
    const FSIHANDLE& h = s->handles[r->isfd];
    if (!h.inUse || h.driver >= FS_DRIVER_ROWS) return -1;
    const char* driver = s->drivers[h.driver].name;
    // driverHandle is an index into the table of its own driver, so it may be used on the clib
    // table only after the driver's name has matched.
    if (!driver || strcmp(driver, "C-Library") != 0 || h.driverHandle >= s->clib.slots) return -1;
    const fsi_internal::ClibOpenFile* f = s->clib.table[h.driverHandle];
    struct stat st;
    if (!f || f->fileType == FS_CLIENTSTREAM || fstat(f->fd, &st) != 0) return -1;
    return st.st_size;
}
