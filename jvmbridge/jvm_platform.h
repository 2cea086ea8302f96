// What JVM loading needs of the operating system: the library loader and the registry of Java
// installations. Kept in one place so the loader's rule and the registry layer are swapped here.
#pragma once

#include <string>

namespace jvmplatform {

// Loads the shared library at `path` (a full path). Null when it cannot be loaded.
void* loadLibrary(const char* path);
// The entry point `name` of a loaded library, or null.
void* findSymbol(void* library, const char* name);
// Unloads a library loaded by loadLibrary.
void freeLibrary(void* library);

// Reads the Java installation the machine registry names: under
// "SOFTWARE\JavaSoft\Java Runtime Environment" its "CurrentVersion", then in that version's key
// "RuntimeLib" and, only when that was read, "JavaHome". A value that cannot be read is left
// empty. Returns false (both empty) when a key cannot be opened.
bool readRegisteredJvm(std::string& runtimeLib, std::string& javaHome);

}  // namespace jvmplatform
