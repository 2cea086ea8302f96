// The global registry key, the registry reader, the ini path and the thread's profile settings.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>

#include "kernel/base/env.h"
#include "kernel/base/files.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/dirs/dirs.h"
#include "platform/registry/registry.h"

namespace {

namespace reg = platform::registry;

// The level sits in the low four bits and the area above them, so adding 2 or 4 gives the level at
// which a line appears.
constexpr int kTraceEnv2 = TR_AREA_ENV * 16 + 2;
constexpr int kTraceEnv4 = TR_AREA_ENV * 16 + 4;
// Counts characters without the closing NUL, so profIniPath needs one byte more than this.
constexpr size_t kProfIniPathMax = 256;
constexpr char kIniFileName[] = "zemov8.ini";
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\Kal-VO";
constexpr char kUserKey[] = "Software\\VARN\\Kal-VO";

// Chosen during start-up and read afterwards; the lock keeps a late reader safe all the same.
struct ProcessSettings {
    // Set even if the key could not be opened, so a missing key still counts as chosen and later
    // threads do not choose again.
    bool keyChosen = false;
    reg::Root root = reg::Root::User;
    std::string key;
    bool keyFound = false;
    std::string iniPath;  // "" until known
};

std::mutex gLock;
ProcessSettings gSettings;

const char* rootName(reg::Root root) {
    return root == reg::Root::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The line of the last choice; the caller holds gLock.
std::string choiceLine() {
    char line[256];
    snprintf(line, sizeof line, "setRegKey: %s global registry key '%s\\%s'\n",
             gSettings.keyFound ? "using" : "NOT FOUND --", rootName(gSettings.root),
             gSettings.key.c_str());
    return line;
}

// setRegKey's work; the caller holds gLock.
void chooseKey(int service) {
    gSettings.root = service ? reg::Root::Machine : reg::Root::User;
    gSettings.key = service ? kServiceKey : kUserKey;
    reg::Key key;
    // Opened only to learn whether the key exists, for the message. regGetValue opens it again on
    // each call, so a key created later is still found.
    gSettings.keyFound = reg::openKey(gSettings.root, gSettings.key, &key) == reg::Status::Ok;
    reg::closeKey(&key);
    gSettings.keyChosen = true;
    const std::string line = choiceLine();
    trace(kTraceEnv2, "%s", line.c_str());
    logWrite(line.c_str(), -1);
}

// The ini path, computed on first need; the caller holds gLock.
const std::string& iniPathLocked() {
    if (gSettings.iniPath.empty()) gSettings.iniPath = platform::dirs::iniPath(kIniFileName);
    // The reference is valid only under gLock, so a caller that needs the text must copy it before
    // letting go.
    return gSettings.iniPath;
}

void releaseProfile(void* object) { delete static_cast<ProfileSettings*>(object); }

}  // namespace

ProfileSettings* profileSettings() {
    if (void* object = thGetThreadLocal(TH_SLOT_PROFILE)) return static_cast<ProfileSettings*>(object);
    static std::once_flag registered;
    std::call_once(registered, [] { thSetReleaseFunction(TH_SLOT_PROFILE, releaseProfile); });
    auto* settings = new (std::nothrow) ProfileSettings();
    if (!settings) return nullptr;
    // The slot owns the settings only if this succeeds, after which releaseProfile deletes them.
    // On failure they must be deleted here.
    if (thSetThreadLocals(TH_SLOT_PROFILE, settings) != 1) {
        delete settings;
        return nullptr;
    }
    // The first thread to set up its settings selects the user key, unless start-up already
    // chose one (the service key of a server).
    std::lock_guard<std::mutex> hold(gLock);
    // Test and choice happen under one hold of the lock, so two threads starting together cannot
    // both choose. gLock is not recursive, so nothing called here may take it.
    if (!gSettings.keyChosen) chooseKey(0);
    return settings;
}

void setRegKey(int service) {
    std::lock_guard<std::mutex> hold(gLock);
    chooseKey(service);
}

void traceRegKeyChoice() {
    std::lock_guard<std::mutex> hold(gLock);
    // Repeats the stored choice without opening the key again, and writes to the trace only, not
    // to the log.
    if (gSettings.keyChosen) trace(kTraceEnv2, "%s", choiceLine().c_str());
}

int regGetValue(const char* sub1, const char* sub2, const char* valueName, char* out, int size,
                char* fullKey, int fullKeySize) {
    // Called for its side effect: it makes sure that a key has been chosen before the settings are
    // read.
    profileSettings();
    reg::Root root;
    std::string keyText;
    {
        std::lock_guard<std::mutex> hold(gLock);
        root = gSettings.root;
        keyText = gSettings.key;
    }
    for (const char* sub : {sub1, sub2}) {
        if (sub && sub[0]) keyText = keyText + "\\" + sub;
    }
    // Filled in before the key is opened, so the caller has the name even when the call fails.
    if (fullKey && fullKeySize > 0) {
        snprintf(fullKey, size_t(fullKeySize), "%s\\%s\\%s", rootName(root), keyText.c_str(),
                 valueName ? valueName : "");
    }
    reg::Key key;
    if (reg::openKey(root, keyText, &key) != reg::Status::Ok) return -1;
    // Without a value name or a buffer the call only tells whether the key exists.
    if (!valueName || !out || size <= 0) {
        reg::closeKey(&key);
        return 0;
    }
    reg::ValueType type = reg::ValueType::String;
    uint32_t length = uint32_t(size);
    const reg::Status status = reg::queryValue(key, valueName, &type, out, &length);
    reg::closeKey(&key);
    if (status != reg::Status::Ok) {
        out[0] = '\0';
        return -1;
    }
    // A number may contain zero bytes, so its length comes from the query and not from a search
    // for a NUL.
    if (type == reg::ValueType::Dword) return int(length);
    return int(strnlen(out, size_t(size)));
}

int getDefaultIniPath(char* buffer, int size) {
    std::string path;
    {
        std::lock_guard<std::mutex> hold(gLock);
        path = iniPathLocked();
    }
    if (buffer && size > 0) snprintf(buffer, size_t(size), "%s", path.c_str());
    trace(kTraceEnv4, "getDefaultIniPath: '%s'\n", path.c_str());
    // The full length, even if the buffer took less: a result of `size` or more means the text was
    // cut.
    return int(path.size());
}

int setProfIniPath(const char* path) {
    ProfileSettings* settings = profileSettings();
    if (!settings) return -1;
    {
        std::lock_guard<std::mutex> hold(gLock);
        iniPathLocked();
    }
    int rc = 0;
    if (path) {
        const std::string converted = slashPath(path);
        if (converted.size() > kProfIniPathMax) {
            rc = -1;  // a cut path would name another file
        } else {
            memcpy(settings->profIniPath, converted.c_str(), converted.size() + 1);
        }
    }
    // Looks at the stored path, not the argument, so a null or refused path still turns the switch
    // on if an earlier one is set. Nothing here turns it off.
    if (!settings->bUseLocalRegKey && settings->profIniPath[0]) settings->bUseLocalINIfile = true;
    trace(kTraceEnv4, "setProfIniPath: '%s', bUseLocalRegKey=%c, bUseLocalINIfile=%c\n",
          path ? path : "<null>", settings->bUseLocalRegKey ? 'Y' : 'N',
          settings->bUseLocalINIfile ? 'Y' : 'N');
    return rc;
}

void envResetProcessSettings() {
    std::lock_guard<std::mutex> hold(gLock);
    // Threads that already have profile settings return early from profileSettings, so only a new
    // thread or setRegKey makes the next choice.
    gSettings = ProcessSettings{};
}
