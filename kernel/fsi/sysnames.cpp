// The session's file names: kernel file names to paths, the temporary directory and sort-file
// names.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "kernel/base/env.h"
#include "kernel/base/files.h"
#include "kernel/config/config.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/dirs/dirs.h"

namespace {

// Turns kernel file names into paths and hands out names for sort files. setzanpath splits a name
// with mapDBName, chooses the directory by prefix, boot file or kind, and leaves the path in the
// session's pathBuffer; sysfFilePath builds on it to settle the extension. Pointers into that
// buffer last only until the session converts its next name, so callers copy them. sort_filename
// takes its base from sysfTempDir and places its names in a private directory shared by the whole
// process.
constexpr int kFile(int level) { return TR_AREA_FILE * 16 + level; }
constexpr char kTempDirKey[] = "kalvo.virtualMachine.vm.public.tempDir";
// Files of this kind go to the directory of sysfTempDir instead of the ZANDATA one.
constexpr int kSortKind = 6;

bool lowerEquals(const std::string& a, const char* b) {
    return platform::dirs::lowerFileName(a) == platform::dirs::lowerFileName(b);
}

// The private directories made for sort files, one per temporary directory, removed (when
// empty) at process exit.
std::mutex gSortDirsMutex;
// Maps a temporary directory to the private one made below it, under gSortDirsMutex. It is
// allocated and never deleted, so it still exists when the exit handler walks it.
std::map<std::string, std::string>* gSortDirs = nullptr;

void removeSortDirs() {
    std::lock_guard<std::mutex> lock(gSortDirsMutex);
    if (!gSortDirs) return;
    for (const auto& [base, dir] : *gSortDirs) rmdir(dir.c_str());
}

// The private directory below `base` (made with mkdtemp, mode 0700, on first use); "" when it
// cannot be made.
std::string privateSortDir(const std::string& base) {
    // Held across mkdtemp too, so two threads asking for the same base get one directory and not
    // two.
    std::lock_guard<std::mutex> lock(gSortDirsMutex);
    if (!gSortDirs) {
        gSortDirs = new std::map<std::string, std::string>;
        // Registered together with the creation of the map, hence once per process.
        atexit(removeSortDirs);
    }
    auto found = gSortDirs->find(base);
    if (found != gSortDirs->end()) {
        struct stat st;
        // A remembered directory may have been removed in the meantime; then the entry is dropped
        // and a new directory is made below.
        if (stat(found->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return found->second;
        gSortDirs->erase(found);
    }
    std::string templ = base;
    if (templ.empty() || templ.back() != '/') templ += '/';
    templ += "kalvo-sort-XXXXXX";
    // mkdtemp replaces the six X in place, so templ holds the real name afterwards; they must stay
    // the last characters.
    if (!mkdtemp(templ.data())) {
        trace(kFile(2), "sort_filename: cannot make a directory below '%s', errno %d\n",
              base.c_str(), errno);
        return "";
    }
    (*gSortDirs)[base] = templ;
    return templ;
}

}  // namespace

const char* setzanpath(const char* name, const char* extension, bool alternates, int kind,
                       bool keepCase) {
    SysfSession& s = sysfSession();
    std::string n = slashPath(name ? name : "");
    std::string hidden;
    const size_t extLength = extension ? strlen(extension) : 0;
    // The extension is set aside so that the mapping sees the bare name: with ".zan", "AB.ZAN"
    // becomes "AB" and ".ZAN". A name of four characters or fewer is left whole.
    if (extLength == 4 && n.size() > 4 && lowerEquals(n.substr(n.size() - 4), extension)) {
        hidden = n.substr(n.size() - 4);
        n.resize(n.size() - 4);
    }
    const int bootFile = isBootFile(n.c_str());
    const char* cursor = n.c_str();
    int lowCase = 0;
    int prefix = DBNAME_NONE;
    // cursor points into n and may be moved past a prefix, so n must not change until rest has
    // been copied from it.
    const char* mapped = mapDBName(&cursor, &lowCase, &prefix);
    std::string dbPath = mapped ? mapped : "";
    const std::string rest = cursor;
    trace(kFile(8), "setzanpath: mapDBName ret '%s', prefixType %d, bootfile %d, altf %d\n",
          mapped ? dbPath.c_str() : "<null>", prefix, bootFile, int(alternates));
    std::string dir;
    bool lower = !keepCase;
    if (prefix == DBNAME_PERCENT || prefix == DBNAME_DOLLAR) {
        dir = dbPath;
        // Here the mapping has a say too: the name is lowered only if lowCase is set and keepCase
        // is not.
        lower = lower && lowCase;
    } else if (prefix == DBNAME_ABSOLUTE) {
        lower = false;  // a path of its own
    } else if (bootFile) {
        const char* from = alternates ? altGetZandef() : getDBPath("ZANPATH", 1);
        if (!from || !from[0]) {
            trace(kFile(2), "%s returned %s\n", alternates ? "altGetZandef" : "zanenv",
                  from ? "->null" : "null");
        }
        dir = from ? from : "";
    } else {
        const char* from = kind == kSortKind ? sysfTempDir() : getDBPath("ZANDATA", 1);
        dir = from ? from : "";
    }
    std::string out;
    if (prefix != DBNAME_ABSOLUTE) {
        if (dir.empty()) {
            // No directory for the name: no path (the open answers "file does not exist").
            s.pathBuffer.clear();
            trace(kFile(8), "setzanpath: exit, filepath '%s'\n", "");
            return s.pathBuffer.c_str();
        }
        out = dir;
        if (out.back() != '/') out += '/';
    }
    // Only the part after the prefix is lowered; the directory and the extension set aside keep
    // their case. "/data", "AB" and ".ZAN" give "/data/ab.ZAN".
    out += lower ? platform::dirs::lowerFileName(rest) : rest;
    out += hidden;
    s.pathBuffer = out;
    trace(kFile(8), "setzanpath: exit, filepath '%s'\n", s.pathBuffer.c_str());
    return s.pathBuffer.c_str();
}

const char* sysfFilePath(const char* name, int kind, bool alternates, bool keepCase) {
    sysfEnsureSetup();
    const char* extension = fs_fext(kind);
    // A kind without an extension gives back the caller's own pointer, not the session buffer, so
    // the result lives only as long as name does.
    if (!extension || !extension[0]) return name;
    std::string path = setzanpath(name, extension, alternates, kind, keepCase);
    // Without this an extension would be added to nothing and the failed lookup would look like a
    // path.
    if (path.empty()) return sysfSession().pathBuffer.c_str();
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.b/c" has no extension and gets one,
    // while a name with any extension keeps it.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        while (!path.empty() && path.back() == ' ') path.pop_back();
        path += extension;
    } else {
        // Blanks between the name and its dot are removed: for "AB  .zan" the dot is at 4 and
        // blanks ends at 2, which leaves "AB.zan".
        size_t blanks = dot;
        while (blanks > 0 && path[blanks - 1] == ' ') --blanks;
        path.erase(blanks, dot - blanks);
    }
    SysfSession& s = sysfSession();
    s.pathBuffer = path;
    return s.pathBuffer.c_str();
}

const char* sysfTempDir() {
    const char* sort = getDBPath("SORTFILE", 1);
    const char* fallback = getDBPath("KALVODEFAULT", 1);
    // SORTFILE counts only when it differs from KALVODEFAULT. Otherwise the order is the
    // configured directory, ZANDATA, then ZANPATH, and null when all are empty.
    if (sort && sort[0] && (!fallback || strcmp(sort, fallback) != 0)) return sort;
    const char* configured = getConfigString(kTempDirKey);
    if (configured && configured[0]) return configured;
    if (const char* data = getDBPath("ZANDATA", 1); data && data[0]) return data;
    if (const char* zan = getDBPath("ZANPATH", 1); zan && zan[0]) return zan;
    return nullptr;
}

// Returns a strdup copy that the caller must free, or null when there is no directory or 10000
// names in a row were not usable. The file itself is not created.
char* sort_filename() {
    SysfSession& s = sysfSession();
    const char* base = sysfTempDir();
    if (!base) return nullptr;
    const std::string dir = privateSortDir(slashPath(base));
    if (dir.empty()) return nullptr;
    char name[4096];
    int loops = 0;
    int lastErrno = 0;
    for (;;) {
        // Thread id in hex and session counter make the name: thread 0x1f with counter 3 gives
        // "1f-3.".
        snprintf(name, sizeof name, "%s/%lx-%d.", dir.c_str(), thThreadId(), s.sortCounter);
        if (access(name, F_OK) != 0 && (errno == ENOENT || errno == EACCES)) break;
        lastErrno = errno;
        ++s.sortCounter;
        if (++loops == 10000) return nullptr;
    }
    // Steps past the name just chosen, so the next call in this session differs even if that file
    // has not been created yet.
    ++s.sortCounter;
    if (loops) {
        trace(kFile(7), "sort_filename: looped %d times to find filename, last errno %d\n", loops,
              lastErrno);
    }
    trace(kFile(7), "sort_filename: generated '%s'\n", name);
    return strdup(name);
}
