// Path conversion and the small path routines.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/base/files.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceFile9 = TR_AREA_FILE * 16 + 9;

// A "\" separator stands for "/", which is what slashPath makes of it in the path.
char pathSeparator(char sep) { return sep == '\\' ? '/' : sep; }

}  // namespace

std::string slashPath(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// Null and empty text count as relative.
bool isRelativePath(const char* text) {
    if (!text) return true;
    if (text[0] == '/') return false;
    if (strncmp(text, "./", 2) == 0 || strncmp(text, "../", 3) == 0) return false;
    // The test of text[0] keeps an empty string from being read past its terminator.
    return !(text[0] != '\0' && text[1] == ':');
}

// On failure *mode stays untouched. A directory the process may read and write gives 16 + 4 + 2 =
// 22.
int statMode(const char* path, int* mode) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    int m = S_ISDIR(st.st_mode) ? 16 : 0;
    if (access(path, R_OK) == 0) m += 4;
    if (access(path, W_OK) == 0) m += 2;
    if (mode) *mode = m;
    return 1;
}

// A length of 0 does not mean the end: doubled separators give empty tokens too. Only an ender of
// 0 tells that the text is used up.
int nextToken(const char** cursor, char sep, char* out, size_t size, char* ender) {
    const char* p = *cursor;
    const char* start = p;
    while (*p && *p != sep) ++p;
    const size_t length = size_t(p - start);
    if (out && size > 0) {
        const size_t n = length < size ? length : size - 1;
        memcpy(out, start, n);
        out[n] = '\0';
    }
    if (ender) *ender = *p;
    *cursor = *p ? p + 1 : p;
    return int(length);
}

// Builds the path token by token; only a token followed by the separator becomes a directory, and
// the last is the file. "a\b\c.txt" makes "a/", then "a/b/", then opens "a/b/c.txt".
int makePath(const char* path, char sep) {
    if (!path) return -1;
    const std::string converted = slashPath(path);
    const char separator = pathSeparator(sep);
    std::string built;
    const char* cursor = converted.c_str();
    for (;;) {
        const char* start = cursor;
        char ender = 0;
        const int length = nextToken(&cursor, separator, nullptr, 0, &ender);
        built.append(start, size_t(length));
        if (ender == 0) break;
        built += separator;
        if (length == 0) continue;  // the root, or a doubled separator
        // EEXIST counts as success for any existing entry; if that is a plain file, the next step
        // below it fails.
        const int rc = mkdir(built.c_str(), 0777) == 0 || errno == EEXIST ? 0 : -1;
        trace(kTraceFile9, "Create Dir (%s) = %d\n", built.c_str(), rc);
        if (rc != 0) return -1;
    }
    // No file name is left to create; directories made so far stay.
    if (built.empty() || built.back() == separator) return -1;
    // O_EXCL: an existing file is left as it is, never truncated.
    const int fd = open(built.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int rc = fd >= 0 ? 0 : -1;
    if (fd >= 0) close(fd);
    trace(kTraceFile9, "Create File (%s) = %d\n", built.c_str(), rc);
    return rc;
}

int copyTokens(const char* path, char* out, size_t size, char sep) {
    if (out && size > 0) out[0] = '\0';
    if (!path) return 0;
    const std::string converted = slashPath(path);
    const size_t last = converted.rfind(pathSeparator(sep));
    const size_t length = last == std::string::npos ? 0 : last + 1;
    // length >= size also refuses an exact fit: "a/b/" needs 5 bytes with its terminator.
    if (!out || length >= size) return -1;
    memcpy(out, converted.data(), length);
    out[length] = '\0';
    return int(length);
}
