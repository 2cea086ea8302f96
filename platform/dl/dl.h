// Run-time loading of shared libraries (dlopen and dlsym), with the system's naming rule.
//
// A module that the kernel names "Name.dll" is the file "libName.so". A name is looked for:
//   1. in the program's own directory (the directory of /proc/self/exe), then
//   2. by the dynamic loader's own search (LD_LIBRARY_PATH, the loader cache, its default
//      directories).
// Tests replace that list with setSearchDirectories; with a replacement in force only the named
// directories are searched.
//
// Our own modules export `int kalvoModuleVersion(int* major, int* minor)`, which answers non-zero
// after storing the module's version; moduleFileVersion reads it.
#pragma once

#include <string>
#include <vector>

namespace platform::dl {

// "Name.dll" (any case of ".dll") gives "libName.so"; a name that already ends in ".so" or holds
// a "/" is kept as it stands; any other name "Name" gives "libName.so".
std::string libraryFileName(const std::string& name);

// The directory of the running program ("" when /proc/self/exe cannot be read).
std::string programDirectory();

// Replaces the search (both steps above) by `directories`, in order. An empty list restores the
// normal search. Not thread-safe: call it before threads load modules.
void setSearchDirectories(const std::vector<std::string>& directories);
// The directories searched when a replacement is in force; empty otherwise.
std::vector<std::string> searchDirectories();

// Loads the module `name` (mapped by libraryFileName) with RTLD_NOW | RTLD_LOCAL. Returns the
// handle, or null with a reason in `error` (when not null). On success `path` (when not null)
// gets the file that was loaded.
void* open(const std::string& name, std::string* path = nullptr, std::string* error = nullptr);

// The address of `symbol` in `handle`, or null when the module does not export it.
void* symbol(void* handle, const char* symbolName);

// Unloads a handle of open (null is ignored).
void close(void* handle);

// Reads the version of the module file `path`: answers false when the file cannot be loaded or
// exports no kalvoModuleVersion; true otherwise, with 0.0 when that function fails.
bool moduleFileVersion(const std::string& path, int* major, int* minor);

}  // namespace platform::dl
