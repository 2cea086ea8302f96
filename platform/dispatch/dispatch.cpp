/*
 * Keeps one map from program identifier to factory behind one mutex; registration edits it, and
 * creation looks a factory up and runs it.
 */
#include "platform/dispatch/dispatch.h"

#include <map>
#include <mutex>

namespace platform::dispatch {

namespace {
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, Factory>& registry() {
    static std::map<std::string, Factory> classes;
    return classes;
}
}  // namespace

void registerClass(const std::string& progId, Factory factory) {
    std::lock_guard<std::mutex> hold(registryLock());
    if (factory) registry()[progId] = std::move(factory);
    else registry().erase(progId);
}

std::unique_ptr<DispatchObject> createObject(const std::string& progId) {
    Factory factory;
    {
        std::lock_guard<std::mutex> hold(registryLock());
        auto it = registry().find(progId);
        if (it == registry().end()) return nullptr;
        // The copy lets the factory run after the lock is released, so it may itself call
        // createObject without deadlocking.
        factory = it->second;
    }
    return factory();
}

}  // namespace platform::dispatch
