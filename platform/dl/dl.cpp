/*
 * Turns a module name into a shared library file and loads it through dlopen. open maps the name
 * with libraryFileName, then tries candidate paths in order until one loads, keeping the last
 * failure's text for the caller. The replacement directory list is process-wide state without a
 * lock, and open reads it by reference while it runs. Handles from open go back through close,
 * whereas moduleFileVersion loads and unloads by itself.
 */
#include "platform/dl/dl.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>


namespace platform::dl {

namespace {

std::vector<std::string>& overrideDirectories() {
    static std::vector<std::string> directories;
    return directories;
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        // Lowers the character from `text` alone, so `suffix` must be passed in lower case.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

void* openFile(const std::string& file, std::string* error) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        // dlerror clears its message once read, so it is fetched straight after the failure and
        // copied.
        const char* why = dlerror();
        *error = why ? why : "dlopen failed";
    }
    return handle;
}

}  // namespace

std::string libraryFileName(const std::string& name) {
    if (name.find('/') != std::string::npos || endsWithNoCase(name, ".so")) return name;
    // "ZanSSL.DLL" has 10 characters, so the first 6 remain and the result is "libZanSSL.so".
    std::string base = endsWithNoCase(name, ".dll") ? name.substr(0, name.size() - 4) : name;
    return "lib" + base + ".so";
}

std::string programDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, size_t(n));
    const size_t slash = path.rfind('/');
    // For "/opt/x/prog" the last slash is at 6, giving "/opt/x"; for "/prog" it is at 0 and the
    // single "/" is kept.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

void setSearchDirectories(const std::vector<std::string>& directories) {
    overrideDirectories() = directories;
}

std::vector<std::string> searchDirectories() { return overrideDirectories(); }

void* open(const std::string& name, std::string* path, std::string* error) {
    const std::string file = libraryFileName(name);
    std::string lastError;
    auto tryFile = [&](const std::string& candidate) -> void* {
        void* handle = openFile(candidate, &lastError);
        if (handle && path) *path = candidate;
        return handle;
    };
    if (file.find('/') != std::string::npos) {
        void* handle = tryFile(file);
        if (!handle && error) *error = lastError;
        return handle;
    }
    const std::vector<std::string>& overrides = overrideDirectories();
    if (!overrides.empty()) {
        for (const std::string& dir : overrides) {
            if (void* handle = tryFile(dir + "/" + file)) return handle;
        }
    } else {
        const std::string own = programDirectory();
        if (!own.empty() && access((own + "/" + file).c_str(), F_OK) == 0) {
            if (void* handle = tryFile(own + "/" + file)) return handle;
        }
        // A name without a slash makes dlopen use its own search. tryFile has then stored that
        // bare name in `path`, and it stays there if the link map gives no file name.
        if (void* handle = tryFile(file)) {
            // Found by the loader's own search: report the file it chose.
            link_map* map = nullptr;
            if (path && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
                map->l_name[0])
                *path = map->l_name;
            return handle;
        }
    }
    if (error) *error = lastError.empty() ? file + ": not found" : lastError;
    return nullptr;
}

void* symbol(void* handle, const char* symbolName) {
    if (!handle || !symbolName) return nullptr;
    return dlsym(handle, symbolName);
}

void close(void* handle) {
    if (handle) dlclose(handle);
}

bool moduleFileVersion(const std::string& path, int* major, int* minor) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    using VersionFunction = int (*)(int*, int*);
    auto version = reinterpret_cast<VersionFunction>(dlsym(handle, "kalvoModuleVersion"));
    if (!version) {
        dlclose(handle);
        return false;
    }
    int ma = 0, mi = 0;
    if (!version(&ma, &mi)) ma = mi = 0;
    // The module's code must stay mapped until the version call has returned; the two integers
    // copied out do not depend on it.
    dlclose(handle);
    if (major) *major = ma;
    if (minor) *minor = mi;
    return true;
}

}  // namespace platform::dl
