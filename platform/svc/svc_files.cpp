// Files of the service layer: folder names, records, status records, liveness, errors.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dirs/dirs.h"
#include "platform/svc/svc_internal.h"

namespace platform::svc {
namespace {

// One value per thread, so a failure in one does not overwrite another's. Nothing in this file
// clears it on success; it has meaning only after a call that failed.
thread_local uint32_t tLastError = 0;

// 64-bit FNV-1a; the multiplication is meant to wrap. The dispatcher and its clients must compute
// the same value for a folder, or they would look for different sockets.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Sets *ok to false on a problem but never to true, so a caller can read a run of fields with one
// flag and test it once at the end.
uint32_t toU32(const std::map<std::string, std::string>& f, const char* key, bool* ok) {
    auto it = f.find(key);
    if (it == f.end() || it->second.empty()) {
        *ok = false;
        return 0;
    }
    char* end = nullptr;
    const unsigned long long v = strtoull(it->second.c_str(), &end, 10);
    // "4294967295" passes, "4294967296" is too large and "16x" stops at the x. A number beyond 64
    // bits comes back from strtoull as its maximum, which this bound rejects too.
    if (*end != '\0' || v > 0xFFFFFFFFull) *ok = false;
    return uint32_t(v);
}

// A nonzero result stops the nftw walk, so the first entry that cannot be removed leaves the
// remaining ones in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

uint32_t getLastError() { return tLastError; }
void setLastError(uint32_t error) { tLastError = error; }

std::string errorText(uint32_t error) {
    switch (error) {
        case kErrorServiceDoesNotExist: return "The specified service does not exist";
        case kErrorServiceExists: return "The specified service already exists";
        case kErrorServiceNotActive: return "The service has not been started";
        case kErrorServiceAlreadyRunning: return "An instance of the service is already running";
        case kErrorServiceDisabled: return "The service is disabled";
        case kErrorInvalidData: return "The data is invalid";
        case kErrorInvalidHandle: return "The handle is invalid";
        case kErrorCannotAcceptControl: return "The service cannot accept control messages now";
        default: break;
    }
    char buf[256];
    // This is the GNU strerror_r, which may return a fixed string and leave buf untouched, so the
    // returned pointer is used and not buf.
    return strerror_r(int(error), buf, sizeof buf);
}

// "My Svc" becomes "my%20svc" and ".x" becomes "%2ex". A "%" in the name is itself written "%25",
// so two names share a folder only if they differ in nothing but ASCII case. A "/" becomes "%2f",
// which keeps the result a single path component.
std::string serviceFolderName(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > 0);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace detail {

// Returns false in every case, so a bool function can record the error and leave in one statement;
// functions with another result type use the comma operator.
bool fail(uint32_t error) {
    tLastError = error;
    return false;
}

namespace {
// A directory from platform::dirs; its errors become the last error (ENOTDIR, EACCES ...).
std::string dirOrFail(const std::string& base, const char* sub) {
    if (base.empty()) {
        // The callers set errno to 0 before asking for the base directory, so a nonzero value here
        // comes from that lookup; ENOENT stands in when it left none.
        fail(errno ? uint32_t(errno) : uint32_t(ENOENT));
        return "";
    }
    const std::string dir = base + "/" + sub;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return dir;
        fail(ENOTDIR);
        return "";
    }
    // EEXIST is no failure: another process may have created the directory between the stat and
    // this call.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(uint32_t(errno));
        return "";
    }
    return dir;
}
}  // namespace

std::string servicesDir() {
    errno = 0;
    return dirOrFail(dirs::stateDir(), "services");
}

std::string statusDir() {
    errno = 0;
    return dirOrFail(dirs::runDir(), "svc");
}

std::string statusPath(const std::string& folder) {
    const std::string dir = statusDir();
    return dir.empty() ? "" : dir + "/" + folder + ".status";
}

std::string socketPath(const std::string& folder) {
    const std::string dir = statusDir();
    if (dir.empty()) return "";
    char name[32];
    // The name adds 22 characters: a slash, 16 digits and ".sock".
    snprintf(name, sizeof name, "/%016llx.sock", static_cast<unsigned long long>(fnv1a(folder)));
    const std::string path = dir + name;
    // The limit of 108 includes the terminating null, so 107 is the longest path accepted, which
    // leaves 85 bytes for the directory.
    if (path.size() >= 108) {
        fail(ENAMETOOLONG);
        return "";
    }
    return path;
}

bool writeFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
    // The temporary file lies beside the target, because rename replaces atomically only within
    // one file system. A reader sees either the old contents or the new, not a mixture.
    std::string tmp = path + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(uint32_t(errno));
    bool ok = fchmod(fd, mode) == 0;
    for (size_t off = 0; ok && off < data.size();) {
        // A write may take only part of the data; the loop goes on from the offset reached.
        const ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) ok = false;
        else off += size_t(n);
    }
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    ok = ok && fsync(fd) == 0;
    // Saved here because close and unlink can change errno.
    int err = errno;
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return fail(uint32_t(err ? err : EIO));
    }
    return true;
}

// Leaves its error in errno, not in the last error, so that loadRecord can tell a missing file
// from other failures. It reads to the end without asking for the size, since files under /proc
// report a size of 0.
bool readWholeFile(const std::string& path, std::string* data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    data->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data->append(buf, size_t(n));
    const int err = errno;
    close(fd);
    errno = err;
    return n == 0;
}

// Escaping keeps each field on one line and can be undone by parseFields. Keys are written as they
// are, so they must hold no "=" or line break.
std::string formatFields(const std::map<std::string, std::string>& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        out += key + "=";
        for (char c : value) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        out += "\n";
    }
    return out;
}

bool parseFields(const std::string& text, std::map<std::string, std::string>* fields) {
    fields->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line counts even without a line break at its end.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Removes only the "\r" of a "\r\n" ending; one that belongs to a value was written as an
        // escape and is still two characters here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Splits at the first "=", so "binaryPath=/x --a=b" gives the value "/x --a=b". If a key
        // is repeated, the later line wins.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\') {
                // A lone backslash at the end of a line, or an unknown escape, makes the whole
                // text invalid; the map may then already hold earlier lines.
                if (++i >= line.size()) return false;
                c = line[i] == 'n' ? '\n' : line[i] == 'r' ? '\r' : line[i] == '\\' ? '\\' : 0;
                if (!c) return false;
            }
            value += c;
        }
        (*fields)[line.substr(0, eq)] = value;
    }
    return true;
}

DatabaseLock::DatabaseLock(const std::string& servicesDir) {
    // The lock has a file of its own because records are replaced by rename: a lock on a record
    // would stay with the old file, and the next process would lock the new one.
    fd_ = open((servicesDir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        fail(uint32_t(errno));
        return;
    }
    // Waits without limit for the current holder, and starts again when a signal interrupts the
    // wait.
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            fail(uint32_t(errno));
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

DatabaseLock::~DatabaseLock() {
    // Closing the descriptor releases the flock; a negative value means the lock was never
    // obtained.
    if (fd_ >= 0) close(fd_);
}

bool loadRecord(const std::string& servicesDir, const std::string& folder, Record* r) {
    std::string text;
    if (!readWholeFile(servicesDir + "/" + folder + "/record", &text)) {
        return fail(errno == ENOENT ? kErrorServiceDoesNotExist : uint32_t(errno));
    }
    std::map<std::string, std::string> f;
    // Only the name must be present among the text fields, the others read as empty when absent. A
    // missing or malformed number makes the record invalid through ok.
    if (!parseFields(text, &f) || !f.count("name")) return fail(kErrorInvalidData);
    bool ok = true;
    r->name = f["name"];
    r->displayName = f["displayName"];
    r->description = f["description"];
    r->binaryPath = f["binaryPath"];
    r->startName = f["startName"];
    r->serviceType = toU32(f, "serviceType", &ok);
    r->startType = toU32(f, "startType", &ok);
    r->errorControl = toU32(f, "errorControl", &ok);
    r->deleted = f["deleted"] == "1";
    return ok ? true : fail(kErrorInvalidData);
}

bool saveRecord(const std::string& servicesDir, const std::string& folder, const Record& r) {
    const std::map<std::string, std::string> f = {
        {"name", r.name},
        {"displayName", r.displayName},
        {"description", r.description},
        {"binaryPath", r.binaryPath},
        {"startName", r.startName},
        {"serviceType", std::to_string(r.serviceType)},
        {"startType", std::to_string(r.startType)},
        {"errorControl", std::to_string(r.errorControl)},
        {"deleted", r.deleted ? "1" : "0"},
    };
    // The service folder must exist already, since the temporary file is created inside it.
    return writeFileAtomic(servicesDir + "/" + folder + "/record", formatFields(f), 0600);
}

void removeService(const std::string& servicesDir, const std::string& folder) {
    // FTW_DEPTH visits the contents before their directory, which could not be removed while it
    // still held entries. FTW_PHYS removes symbolic links themselves and does not follow them out
    // of the folder.
    nftw((servicesDir + "/" + folder).c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    const std::string status = statusPath(folder);
    if (!status.empty()) unlink(status.c_str());
}

bool readStatusRecord(const std::string& folder, StatusRecord* r) {
    const std::string path = statusPath(folder);
    std::string text;
    if (path.empty() || !readWholeFile(path, &text)) return false;
    std::map<std::string, std::string> f;
    if (!parseFields(text, &f)) return false;
    bool ok = true;
    r->pid = pid_t(toU32(f, "pid", &ok));
    auto st = f.find("startTime");
    // A missing start time reads as 0, which currentStatus treats as not live.
    r->startTime = st == f.end() ? 0 : strtoull(st->second.c_str(), nullptr, 10);
    r->status.serviceType = kOwnProcess;
    r->status.currentState = toU32(f, "state", &ok);
    r->status.controlsAccepted = toU32(f, "controls", &ok);
    r->status.win32ExitCode = toU32(f, "win32ExitCode", &ok);
    r->status.serviceSpecificExitCode = toU32(f, "specificExitCode", &ok);
    r->status.checkPoint = toU32(f, "checkPoint", &ok);
    r->status.waitHint = toU32(f, "waitHint", &ok);
    return ok;
}

bool writeStatusRecord(const std::string& folder, const StatusRecord& r) {
    const std::string path = statusPath(folder);
    if (path.empty()) return false;
    const std::map<std::string, std::string> f = {
        {"pid", std::to_string(r.pid)},
        {"startTime", std::to_string(r.startTime)},
        {"state", std::to_string(r.status.currentState)},
        {"controls", std::to_string(r.status.controlsAccepted)},
        {"win32ExitCode", std::to_string(r.status.win32ExitCode)},
        {"specificExitCode", std::to_string(r.status.serviceSpecificExitCode)},
        {"checkPoint", std::to_string(r.status.checkPoint)},
        {"waitHint", std::to_string(r.status.waitHint)},
    };
    return writeFileAtomic(path, formatFields(f), 0600);
}

unsigned long long processStartTime(pid_t pid) {
    if (pid <= 0) return 0;
    std::string text;
    if (!readWholeFile("/proc/" + std::to_string(pid) + "/stat", &text)) return 0;
    // The command name stands in parentheses and may itself hold blanks or ")", as in "42 (a) b) S
    // 1", so the search is for the last one. Counting starts after it, with the state as field 3.
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    // Fields after the command: 3 state, 4 ppid, ... 22 starttime.
    size_t pos = paren + 2;
    int field = 3;
    std::string state, value;
    while (pos < text.size() && field <= 22) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        if (field == 3) state = text.substr(pos, end - pos);
        if (field == 22) value = text.substr(pos, end - pos);
        pos = end + 1;
        ++field;
    }
    // A zombie keeps its /proc entry until it is reaped, so the entry alone does not show that the
    // process runs. 0 stands for "not running" in every case.
    if (state == "Z" || state == "X" || value.empty()) return 0;
    return strtoull(value.c_str(), nullptr, 10);
}

ServiceStatus currentStatus(const std::string& folder, StatusRecord* record, bool* live) {
    StatusRecord r;
    // A pid alone could belong to a later process: if 5000 was recorded and the pid now shows
    // 9000, the service is dead. The test for 0 is needed because processStartTime returns 0 for a
    // missing process, which would equal a missing start time.
    bool alive = readStatusRecord(folder, &r) && r.startTime != 0 &&
                 processStartTime(r.pid) == r.startTime;
    if (live) *live = alive;
    // The caller gets the record as read even when the service is dead.
    if (record) *record = r;
    ServiceStatus s;
    if (alive) return r.status;
    // A dead service shows the default stopped status whatever state it last wrote, but keeps its
    // recorded exit codes, so they can be queried after the process has gone.
    s.win32ExitCode = r.status.win32ExitCode;
    s.serviceSpecificExitCode = r.status.serviceSpecificExitCode;
    return s;
}

}  // namespace detail
}  // namespace platform::svc
