// Engine start-up and shutdown, the registry values, and session start and end.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "kernel/isam/isam.h"
#include "kernel/isam/zifault.h"
#include "kernel/isam/ziengine.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/registry/registry.h"

namespace reg = platform::registry;

namespace {

// Brings the engine up and down for one process and puts sessions on top of it. ziinit reads the
// registry into a settings header, opens the shared segments with it, then the layers over them,
// and starts the page threads only in a serving process; ziShutdown undoes this through teardown.
// Both take startMutex before the configuration lock. ziStartup adds a session for its caller, and
// ziCleanup ends that session but leaves the engine started.
std::mutex startMutex;
// Read without a lock by ziStarted and the early returns, but written only with startMutex and the
// configuration lock held, so ziinit and ziShutdown test it again once inside.
std::atomic<bool> started{false};
bool serving = false;
// Kept per process, outside the header that ziCfgRead fills; a registry without CURRCHK leaves the
// last value in place.
int currChk = 0;
constexpr int kNotReachable = 53;

// Null and empty mean this machine. Leading backslashes are dropped before the exact comparison,
// while a name of backslashes alone ends up empty and does not count as local.
bool localMachine(const char* machine) {
    if (!machine || !*machine) return true;
    std::string m = machine;
    while (!m.empty() && m[0] == '\\') m.erase(0, 1);
    return m == "." || m == "localhost";
}

int statusCode(reg::Status s) {
    switch (s) {
    case reg::Status::Ok: return 0;
    case reg::Status::NotFound: return 2;
    case reg::Status::InvalidArgument: return 87;
    case reg::Status::MoreData: return 234;
    default: return 1;
    }
}

// One value: a string of decimal text (at most 10 bytes) or a 32-bit number's low 16 bits; any
// other type or a missing value keeps `value`. Then the minimum.
void readValue(const reg::Key& key, const char* name, int16_t& value, int minimum) {
    reg::ValueType type;
    char data[64];
    uint32_t size = sizeof data;
    if (reg::queryValue(key, name, &type, data, &size) == reg::Status::Ok) {
        // Ten characters and their terminator make 11 bytes. The zero is written regardless, as
        // stored text need not end in one.
        if ((type == reg::ValueType::String || type == reg::ValueType::ExpandString) && size <= 11) {
            data[size < sizeof data ? size : sizeof data - 1] = '\0';
            value = static_cast<int16_t>(atoi(data));
        } else if (type == reg::ValueType::Dword && size == 4) {
            uint32_t v;
            memcpy(&v, data, 4);
            // The cast can give a negative number: 0xFFFF becomes -1, which the check below lifts
            // to the minimum.
            value = static_cast<int16_t>(v & 0xFFFF);
        }
    }
    if (value < minimum) value = static_cast<int16_t>(minimum);
}

// Changes of dead writers that were going out are finished before the last process takes the
// segments away.
void finishDeadChanges() {
    for (int i = 0; i < ziCatalogCount(); ++i) {
        ZICATALOG* e = ziCatalogEntry(i);
        if (!(ziCatFlags(e) & ZICAT_CATALOGUED) || e->reserved40 == 0) continue;
        const char* dir = ziFileIdDirectory(e->fileId);
        const char* name = ziFileIdName(e->fileId);
        if (!dir || !name) continue;
        const std::string path = std::string(dir) + name;
        // A file that cannot be opened is passed over, so one bad entry does not stop the others
        // from being finished.
        if (ziDiskOpen(e->diskFile, path.c_str(), 0) != 0) continue;
        ziFinishDeadChange(e);
        ziDiskClose(e->diskFile);
    }
}

// Nobody else is alive, but the segments of the last run are still there: a writer that died
// while its finished change went out (its pages whole in their buffers) is finished from them
// before they are built afresh, so that no half-written change stays on disk.
// The layers over the main segment, in the order every process adds their mutexes: 0 or 137.
int openLayers(bool servingHere) {
    int rc = ziShmHeapOpen() == 0 ? 0 : 137;
    if (rc == 0) rc = ziCatalogBuild();
    if (rc == 0) rc = ziFileIdBuild();
    if (rc == 0) rc = ziDiskTableOpen();
    if (rc == 0) rc = ziPageBuffersOpen(servingHere);
    return rc;
}

void closeLayers() {
    ziCatalogCloseLocks();
    ziPageBuffersClose();
    ziFileIdClose();
    ziDiskTableClose();
}

// The layers are closed even if opening them stopped partway. Discarding comes last because the
// pages still to be written live in those segments.
void finishStaleChanges() {
    if (openLayers(false) == 0) {
        trace(ZI_TRACE, "ziinit: the segments of a run nobody survived are finished before they are rebuilt");
        finishDeadChanges();
    }
    closeLayers();
    ziShmDiscardStale();
}

// Used by ziShutdown and by a failed ziinit. The threads stop first, and changes are finished
// while the catalogue, file names and buffers are still open; the segments can go only after the
// layers are closed.
void teardown() {
    if (serving) ziPageThreadsStop();
    finishDeadChanges();
    ziSetWriterIdleStep(nullptr);
    closeLayers();
    ziShmRemoveIfLast();
}

}  // namespace

// On failure c keeps what the caller put in it, and a value missing from the key does too, so
// defaults must be filled in beforehand.
int ziCfgRead(ZISHMHDR& c, const char* machine) {
    if (!localMachine(machine)) return kNotReachable;
    reg::Key key;
    const reg::Status s = reg::openKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key);
    if (s != reg::Status::Ok) return statusCode(s);
    int16_t writeThread = static_cast<int16_t>(c.writeThread);
    // readValue takes an int16_t reference, so the int currChk goes through a local copy and back.
    int16_t chk = static_cast<int16_t>(currChk);
    readValue(key, "MAXFILES", c.maxFiles, 20);
    readValue(key, "MAXLOCKS", c.maxLocks, 20);
    readValue(key, "MAXUSERS", c.maxUsers, 1);
    readValue(key, "USERFILES", c.userFiles, 20);
    readValue(key, "AVGLOCK", c.avgLock, 8);
    readValue(key, "SHMRETRY", c.shmRetry, 0);
    readValue(key, "SHMDELAY", c.shmDelay, 0);
    readValue(key, "WRITETHREAD", writeThread, 0);
    readValue(key, "BUFFCOUNT", c.buffCount, 5);
    readValue(key, "CURRCHK", chk, 0);
    c.writeThread = writeThread;
    currChk = chk;
    reg::closeKey(&key);
    return 0;
}

int ziCfgWrite(const ZISHMHDR& c, const char* machine) {
    if (!localMachine(machine)) return kNotReachable;
    reg::Key key;
    reg::Status s = reg::createKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key);
    if (s != reg::Status::Ok) return statusCode(s);
    const std::pair<const char*, int> values[] = {
        {"MAXFILES", c.maxFiles}, {"MAXLOCKS", c.maxLocks},   {"USERFILES", c.userFiles},
        {"MAXUSERS", c.maxUsers}, {"AVGLOCK", c.avgLock},     {"SHMRETRY", c.shmRetry},
        {"SHMDELAY", c.shmDelay}, {"WRITETHREAD", c.writeThread == 1 ? 1 : 0},
        {"CURRCHK", currChk},     {"BUFFCOUNT", c.buffCount},
    };
    // Stops at the first failure; values already written stay, and the key is closed either way.
    for (const auto& [name, value] : values) {
        s = reg::setDword(key, name, static_cast<uint32_t>(value));
        if (s != reg::Status::Ok) break;
    }
    reg::closeKey(&key);
    return statusCode(s);
}

int ziCurrChk() { return currChk; }

bool ziStarted() { return started.load(); }

int ziinit(int mode) {
    if (started.load()) return 0;
    ziFaultArmFromEnvironment();
    std::lock_guard<std::mutex> guard(startMutex);
    if (ziCfgLock() != 0) return 137;
    if (started.load()) {
        ziCfgUnlock();
        return 0;
    }
    serving = mode == 1;
    ZISHMHDR config;
    ziConfigDefaults(config);
    ziCfgRead(config, nullptr);
    bool raised = false, stale = false;
    // ziShmOpen may change config, so the second attempt after a stale run starts again from the
    // values read here.
    const ZISHMHDR wanted = config;
    int rc = ziShmOpen(config, raised, &stale);
    if (rc == 0 && stale) {
        finishStaleChanges();
        config = wanted;
        rc = ziShmOpen(config, raised);
    }
    ZI_FAULT_POINT("config-lock-held");
    // Written back while the configuration lock is still held. If this fails the start fails too,
    // and teardown undoes the opened segments.
    if (rc == 0 && raised && ziCfgWrite(config, nullptr) != 0) {
        trace(ZI_TRACE, "ziinit: the raised values cannot be written to the registry");
        rc = 137;
    }
    if (rc == 0) rc = openLayers(serving);
    if (rc == 0 && serving) {
        // Set before the threads start, so that the step is in place when they first run.
        ziSetWriterIdleStep([] { ziCloseIdle(); });
        rc = ziPageThreadsStart();
    }
    if (rc != 0) {
        teardown();
        ziCfgUnlock();
        return 137;
    }
    if (serving) {
        const char* insert = ZI_VERSION;
        ziReportEvent(1, ZIEV_ENGINE_STARTED, 1, &insert);
    }
    ziShmHeader()->initialised = 1;
    // Stored after everything is open: a caller that sees true returns at once without taking a
    // lock.
    started.store(true);
    ziCfgUnlock();
    return 0;
}

void ziShutdown() {
    if (!started.load()) return;
    std::lock_guard<std::mutex> guard(startMutex);
    // If the configuration lock cannot be had, nothing is torn down and the engine still counts as
    // started.
    if (!started.load() || ziCfgLock() != 0) return;
    teardown();
    // serving is cleared only below, since both teardown and this report depend on it.
    if (serving) {
        const char* insert = ZI_VERSION;
        ziReportEvent(1, ZIEV_ENGINE_STOPPED, 1, &insert);
    }
    serving = false;
    started.store(false);
    ziCfgUnlock();
}

int ziStartup() {
    if (int rc = ziinit(0); rc != 0) {
        ziThread().error = rc;
        return rc;
    }
    ziShmAttach();
    if (ziSessionStart() != 0) {
        // Saved across ziCleanup, which may overwrite the thread's error, then put back for the
        // caller.
        const int rc = ziThread().error;
        ziCleanup();
        ziThread().error = rc;
        return rc;
    }
    return 0;
}

void ziCleanup() {
    ziSessionEnd();
    ziShmDetach();
}
