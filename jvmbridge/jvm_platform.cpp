#include "jvmbridge/jvm_platform.h"

#include <dlfcn.h>

namespace jvmplatform {

void* loadLibrary(const char* path) {
    if (!path || !*path) return nullptr;  // dlopen("") would hand back the main program
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void freeLibrary(void* library) {
    if (library) dlclose(library);
}

bool readRegisteredJvm(std::string& runtimeLib, std::string& javaHome) {
    runtimeLib.clear();
    javaHome.clear();
    return false;
}

}  // namespace jvmplatform
