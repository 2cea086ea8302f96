/*
 * Finds and creates the directories for state and run-time files and derives file names for them.
 * stateDir, runDir and userStateDir differ only in what they pass to resolve, which takes the
 * first source that yields a path, makes it absolute and has makeDirs create it. The /tmp fallback
 * takes a stricter route of its own. Nothing is cached, and an empty string stands for failure.
 */
#include "platform/dirs/dirs.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::dirs {
namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// An unset variable and an empty one look the same to resolve, so an empty value falls through to
// the next source.
std::string envValue(const char* name) {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

std::string makeAbsolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// The /tmp fallback: accepted only when it is ours alone.
std::string privateTmpDir(std::string* error) {
    const std::string path = "/tmp/kalvo-" + std::to_string(getuid());
    // EEXIST is no error yet: the checks below judge a directory that was already there just as
    // they judge a new one.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, path + ": " + strerror(errno));
        return "";
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        setError(error, path + ": " + strerror(errno));
        return "";
    }
    // lstat described a link as itself, so even a link to a good directory fails S_ISDIR. The mask
    // takes in the sticky and set-id bits, so mode 01700 is refused as well.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700) {
        setError(error, path + ": refused: not a directory of mode 0700 owned by this user");
        return "";
    }
    return path;
}

std::string resolve(const char* overrideVar, const char* rootPath, const char* xdgVar,
                    const char* homeSuffix, bool tmpFallback, std::string* error) {
    std::string path = envValue(overrideVar);
    if (path.empty()) {
        if (rootPath && geteuid() == 0) {
            path = rootPath;
        } else if (std::string xdg = envValue(xdgVar); !xdg.empty()) {
            path = xdg + "/kalvo";
        } else if (tmpFallback) {
            // Chosen before HOME, so runDir, which passes a null homeSuffix, never reaches the
            // line that appends it.
            return privateTmpDir(error);
        } else if (std::string home = envValue("HOME"); !home.empty()) {
            path = home + homeSuffix;
        } else {
            setError(error, std::string("neither ") + overrideVar + ", " + xdgVar +
                                " nor HOME is set");
            return "";
        }
    }
    path = makeAbsolute(path);
    if (!makeDirs(path, 0700, error)) return "";
    return path;
}

}  // namespace

bool makeDirs(const std::string& path, unsigned mode, std::string* error) {
    if (path.empty()) {
        setError(error, "empty directory name");
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        setError(error, path + ": not a directory");
        errno = ENOTDIR;
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // Parents come first: if none of /a/b/c exists, the calls go down to /a, then mkdir runs for
    // /a, /a/b and /a/b/c. A slash at index 0 ends the descent, as the parent is the root.
    if (slash != std::string::npos && slash > 0 &&
        !makeDirs(path.substr(0, slash), mode, error)) {
        return false;
    }
    // EEXIST counts as success, since another process may have made the directory after the stat.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        // Building the message can change errno, so the cause is put back for the caller.
        const int err = errno;
        setError(error, path + ": " + strerror(err));
        errno = err;
        return false;
    }
    return true;
}

std::string stateDir(std::string* error) {
    return resolve("KALVO_STATE_DIR", "/var/lib/kalvo", "XDG_STATE_HOME", "/.local/state/kalvo",
                   false, error);
}

std::string runDir(std::string* error) {
    return resolve("KALVO_RUN_DIR", "/run/kalvo", "XDG_RUNTIME_DIR", nullptr, true, error);
}

std::string userStateDir(std::string* error) {
    return resolve("KALVO_STATE_DIR", nullptr, "XDG_STATE_HOME", "/.local/state/kalvo", false,
                   error);
}

std::string lowerFileName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return lower;
}

std::string upperFileName(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return upper;
}

std::string iniDir(std::string* error) { return stateDir(error); }

std::string iniPath(const std::string& fileName, std::string* error) {
    const std::string dir = iniDir(error);
    if (dir.empty()) return "";
    return dir + "/" + lowerFileName(fileName);
}

}  // namespace platform::dirs
