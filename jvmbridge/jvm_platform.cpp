#include "jvmbridge/jvm_platform.h"

#include <string.h>

#include "platform/dl/dl.h"
#include "platform/registry/registry.h"

namespace jvmplatform {

void* loadLibrary(const char* path) {
    if (!path || !*path) return nullptr;  // nothing found: never let the loader's search pick one
    return platform::dl::open(path);
}

void* findSymbol(void* library, const char* name) { return platform::dl::symbol(library, name); }

void freeLibrary(void* library) { platform::dl::close(library); }

namespace {

namespace reg = platform::registry;

// A string value read into a buffer of `capacity` bytes, as the installation's keys are read: a
// value that does not fit, is missing or is not a string counts as unreadable.
bool readText(const reg::Key& key, const char* name, uint32_t capacity, std::string& text) {
    char buffer[256];
    uint32_t size = capacity < sizeof buffer ? capacity : uint32_t(sizeof buffer);
    reg::ValueType type;
    text.clear();
    if (reg::queryValue(key, name, &type, buffer, &size) != reg::Status::Ok) return false;
    if (type != reg::ValueType::String && type != reg::ValueType::ExpandString) return false;
    text.assign(buffer, strnlen(buffer, size));
    return true;
}

}  // namespace

bool readRegisteredJvm(std::string& runtimeLib, std::string& javaHome) {
    runtimeLib.clear();
    javaHome.clear();
    const std::string installations = "SOFTWARE\\JavaSoft\\Java Runtime Environment";
    reg::Key key;
    if (reg::openKey(reg::Root::Machine, installations, &key) != reg::Status::Ok) return false;
    std::string version;
    readText(key, "CurrentVersion", 8, version);
    reg::closeKey(&key);
    if (reg::openKey(reg::Root::Machine, installations + "\\" + version, &key) != reg::Status::Ok)
        return false;
    if (readText(key, "RuntimeLib", 256, runtimeLib)) readText(key, "JavaHome", 256, javaHome);
    reg::closeKey(&key);
    return true;
}

}  // namespace jvmplatform
