// Pieces shared by the manager side and the service side of the service layer.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "platform/svc/svc.h"

namespace platform::svc {

struct Manager {
    std::string servicesDir;
};

struct Service {
    std::string name;    // as created
    std::string folder;  // serviceFolderName(name)
    std::string servicesDir;
};

namespace detail {

// Sets the last error and returns false.
bool fail(uint32_t error);

// <state>/services (created); "" with the last error set on failure.
std::string servicesDir();
// <run>/svc (created, 0700); "" with the last error set on failure.
std::string statusDir();
std::string statusPath(const std::string& folder);  // "" on failure
std::string socketPath(const std::string& folder);  // "" on failure (ENAMETOOLONG included)

// Writes `data` to `path` through a temporary file in the same directory, fsync and rename.
// False with errno as the last error.
bool writeFileAtomic(const std::string& path, const std::string& data, mode_t mode);
// Reads a whole file; false (errno kept) when it cannot be read.
bool readWholeFile(const std::string& path, std::string* data);

// "<key>=<value>" lines with "\\", "\n", "\r" escaped in values.
std::string formatFields(const std::map<std::string, std::string>& fields);
bool parseFields(const std::string& text, std::map<std::string, std::string>* fields);

// The exclusive database lock (<state>/services/.lock), held for the object's life.
class DatabaseLock {
public:
    explicit DatabaseLock(const std::string& servicesDir);
    ~DatabaseLock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct Record {
    std::string name, displayName, description, binaryPath, startName;
    uint32_t serviceType = kOwnProcess, startType = kDemandStart, errorControl = kErrorNormal;
    bool deleted = false;
};

// Loads <servicesDir>/<folder>/record. False when absent (ENOENT) or unreadable/invalid
// (kErrorInvalidData).
bool loadRecord(const std::string& servicesDir, const std::string& folder, Record* record);
bool saveRecord(const std::string& servicesDir, const std::string& folder, const Record& record);
// Removes the service folder with everything in it, its status record and socket.
void removeService(const std::string& servicesDir, const std::string& folder);

struct StatusRecord {
    pid_t pid = 0;
    unsigned long long startTime = 0;
    ServiceStatus status;
};

bool readStatusRecord(const std::string& folder, StatusRecord* record);
bool writeStatusRecord(const std::string& folder, const StatusRecord& record);

// The start time (field 22 of /proc/<pid>/stat) of a running, non-zombie process; 0 otherwise.
unsigned long long processStartTime(pid_t pid);

// The status of a service with the liveness check: stopped when dead or absent. `live` (may be
// null) tells whether a process runs for it.
ServiceStatus currentStatus(const std::string& folder, StatusRecord* record, bool* live);

}  // namespace detail
}  // namespace platform::svc
