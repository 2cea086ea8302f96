/*
 * Gives each test a temporary directory tree of its own and cleans up what the test leaves running
 * or in shared memory. SetUp creates the tree, points KALVO_STATE_DIR and KALVO_RUN_DIR into it
 * and publishes the root under a lock, where currentTestRoot reads it. TearDown ends programs and
 * services first, then removes segments, and only after that restores the environment and deletes
 * the tree, because the earlier steps still need both. The free functions are helpers for files,
 * line counting, local times and loopback sockets.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <errno.h>
#include <ftw.h>
#include <regex.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/shm/shm.h"
#include "tests/support/support.h"

namespace kalvo::test {

void endSpawnedPrograms();

namespace {

std::mutex gRootLock;
std::string gCurrentRoot;

void setCurrentRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(gRootLock);
    gCurrentRoot = root;
}

// Keeps an unset variable apart from an empty one, so that restoreEnv can unset the first and put
// back the second. The value is copied because a later setenv may invalidate getenv's pointer.
std::optional<std::string> getEnv(const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Unlinks the shared-memory segments of namespace `ns` ("/kalvo.<uid>.<ns>.<name>").
void removeSegments(const std::string& ns) {
    if (ns.empty()) return;
    // The closing dot keeps namespace "a1" from matching the segments of "a12".
    const std::string prefix = "kalvo." + std::to_string(getuid()) + "." + ns + ".";
    DIR* dir = opendir("/dev/shm");
    if (!dir) return;
    // Names are gathered first and unlinked after the directory is closed, so it doesn't change
    // while it is being read.
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) shm_unlink(("/" + name).c_str());
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // remove() takes files and empty directories alike. A nonzero result stops the nftw walk.
    return remove(path);
}

// The start time (field 22 of /proc/<pid>/stat) of a process; "" when it does not exist.
std::string processStartTime(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name in field 2 may itself hold blanks and parentheses, so counting starts
    // behind the last ')'. Two characters further on, field 3 begins.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return "";
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// Ends the services started under this test's runtime directory: by the pid and start time in
// each status record (<run>/svc/*.status), never by name.
void endRecordedServices(const std::string& runDir) {
    DIR* dir = opendir((runDir + "/svc").c_str());
    // Without an svc directory no service was recorded, and there is nothing to end.
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 7 || name.compare(name.size() - 7, 7, ".status") != 0) continue;
        std::istringstream lines(readFile(runDir + "/svc/" + name));
        std::string line, pid, start;
        while (std::getline(lines, line)) {
            if (line.rfind("pid=", 0) == 0) pid = line.substr(4);
            if (line.rfind("startTime=", 0) == 0) start = line.substr(10);
        }
        const pid_t p = pid_t(atoi(pid.c_str()));
        // A missing or unreadable pid becomes 0 and fails the first test, which also keeps out
        // negative numbers: kill() would take 0 or those as process groups. The start time guards
        // against a pid that was reused by another process.
        if (p > 1 && !start.empty() && processStartTime(p) == start) kill(p, SIGKILL);
    }
    closedir(dir);
}

}  // namespace

std::string currentTestRoot() {
    std::lock_guard<std::mutex> guard(gRootLock);
    return gCurrentRoot;
}

time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
    tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // Lets mktime work out whether daylight saving time applies at that moment. Year and month are
    // given as people write them: 2024 and 3 become 124 and 2.
    when.tm_isdst = -1;
    return mktime(&when);
}

// A file that can't be opened gives an empty string, the same as an empty file; processStartTime
// relies on this for a process that is gone.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The contents are joined in the order readdir gives, which is not sorted. Names starting with a
// dot are left out, subdirectories are not entered, and a missing directory gives an empty string.
std::string readDirectoryFiles(const std::string& dir) {
    std::string all;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.' && e->d_type != DT_DIR) all += readFile(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return all;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Not a fatal failure: the test is marked as failed, but the caller goes on.
    if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

int countMatchingLines(const std::string& text, const std::string& pattern) {
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return -1;
    }
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline still counts, while a closing newline adds no empty line:
        // "a\nb\n" has two lines.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        n += regexec(&re, line.c_str(), 0, nullptr, 0) == 0 ? 1 : 0;
        pos = end + 1;
    }
    regfree(&re);
    return n;
}

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    // The port in `addr` is 0, so the system picks a free one and getsockname tells which. The
    // socket is closed before returning, so the port is not held for the caller.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

// The caller owns the descriptor and must close it; -1 means there is no connection.
int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectTerminalLoopback(int port) {
    const int fd = connectLoopback(port);
    // WONT TERMINAL-TYPE, WONT NEW-ENVIRON: the server's negotiation ends at once.
    static const char kRefusal[] = "\xff\xfc\x18\xff\xfc\x27";
    // Six bytes, because the array's seventh is the string's ending zero. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the test program.
    if (fd >= 0 && send(fd, kRefusal, 6, MSG_NOSIGNAL) != 6) {
        close(fd);
        return -1;
    }
    return fd;
}

void TempRootTest::SetUp() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalvo-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr) << strerror(errno);
    // Set only once the directory exists: mkdtemp fills in the name in place, and TearDown takes
    // an empty root_ to mean that there is nothing to delete.
    root_ = templ;
    ASSERT_EQ(mkdir(path("state").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("run").c_str(), 0700), 0);
    savedState_ = getEnv("KALVO_STATE_DIR");
    savedRun_ = getEnv("KALVO_RUN_DIR");
    setenv("KALVO_STATE_DIR", path("state").c_str(), 1);
    setenv("KALVO_RUN_DIR", path("run").c_str(), 1);
    setCurrentRoot(root_);
}

void TempRootTest::TearDown() {
    endSpawnedPrograms();
    setCurrentRoot("");
    if (!root_.empty()) endRecordedServices(path("run"));
    // Shared-memory segments outlive their processes; this root's (named by its run directory)
    // go with it. A test that set KALVO_INSTANCE names its own and keeps them.
    const char* instance = getenv("KALVO_INSTANCE");
    if (!root_.empty() && !(instance && *instance)) removeSegments(platform::shm::namespaceId());
    restoreEnv("KALVO_STATE_DIR", savedState_);
    restoreEnv("KALVO_RUN_DIR", savedRun_);
    // Depth first, so that directories are empty when their turn comes; symbolic links are removed
    // themselves and not followed.
    if (!root_.empty()) nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempRootTest::makeFile(const std::string& relative, const std::string& content) {
    // The directory must already exist, as none is created here. The full path is returned even
    // when writing failed.
    const std::string full = path(relative);
    writeFile(full, content);
    return full;
}

}  // namespace kalvo::test
