// Wildcard expansion of file names (isu.h): the pattern's folder is listed by path, its entries
// matched and sorted; the current directory is never changed, so other threads are not moved.
#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <algorithm>

#include "utilities/isu.h"

namespace {

bool hasWildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// "*" any run, "?" one byte, everything else itself; the last "*" backtracks, never deeper.
bool matchHere(const char* p, const char* n) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p && (*p == '?' || *p == *n)) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace

bool isuMatchName(const std::string& pattern, const std::string& name) {
    if (name == "." || name == "..") return false;
    if (matchHere(pattern.c_str(), name.c_str())) return true;
    // "NAME.*" also takes NAME without any point, as "*.*" takes every name.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos) {
        return matchHere(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    }
    return false;
}

int isuExpandNames(const std::string& pattern, std::vector<std::string>* names) {
    names->clear();
    const size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (!hasWildcards(last)) {
        names->push_back(pattern);
        return 0;
    }
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        isuReportError("%s.", isuErrnoText().c_str());
        return -1;
    }
    std::vector<std::string> found;
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        if (isuMatchName(last, entry->d_name)) found.push_back(entry->d_name);
    }
    const int listError = errno;
    closedir(dir);
    if (listError != 0) {
        errno = listError;
        isuReportError("%s.", isuErrnoText().c_str());
        return -1;
    }
    if (found.empty()) {
        errno = ENOENT;
        isuReportError("%s.", isuErrnoText().c_str());
        return -1;
    }
    std::sort(found.begin(), found.end());
    for (const std::string& n : found) names->push_back(folder + n);
    return 0;
}
