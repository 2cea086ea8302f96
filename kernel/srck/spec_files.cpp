// The files of a loaded function (spec_files.h).
#include "kernel/srck/spec_files.h"

#include "kernel/base/thread_state.h"
#include "kernel/srck/fnspec.h"

namespace {
std::string keepName(const std::string& name) { return name; }
ExpandBootPathFn bootPathFn = keepName;
}  // namespace

ExpandBootPathFn setExpandBootPath(ExpandBootPathFn fn) {
    ExpandBootPathFn old = bootPathFn;
    bootPathFn = fn ? fn : keepName;
    return old;
}

std::string expandBootPath(const std::string& name) { return bootPathFn(name); }

// Filled in by the file loader proper.
LsFileBytes alcf(int) {
    specDamaged("file entries");
    return LsFileBytes{};
}
int32_t gtelem(uint32_t**) { return -1; }
void fileAccess(int) {}
bool sessionChecksSecurity() { return false; }
