// Services: a Windows-shaped service manager of our own.
//
// Manager side (installers, starters, status queries): openSCManager, createService, openService,
// queryServiceConfig, getServiceDisplayName, changeServiceDescription, startService,
// controlService, queryServiceStatus, deleteService, closeServiceHandle.
// Service side (the started program): startServiceCtrlDispatcher, registerServiceCtrlHandler,
// setServiceStatus.
//
// Every call that fails returns false (or null) and sets the calling thread's last error
// (getLastError): an errno value, or one of the layer's own errors below.
//
// Service database: <state>/services/<folder>/, one folder per service; <folder> is
// serviceFolderName(name). The folder holds
//   record      the service's configuration (mode 0600), format below
//   output.log  the service's standard output and error, appended
// and is the service's working directory. Changes to the database are made under an exclusive
// flock of <state>/services/.lock; a record is replaced through a temporary file and a rename.
//
// Record format: text lines "<field>=<value>" ("\n" ends; "\r\n" accepted); in values "\\" is a
// backslash, "\n" and "\r" the control characters.
//   field         value
//   name          the service name as created
//   displayName   display name
//   description   description ("" until set)
//   serviceType   16 (own process)
//   startType     2 automatic, 3 on demand, 4 disabled
//   errorControl  1 (normal)
//   binaryPath    the command line; split at blanks, double quotes group ("a b" is one word)
//   startName     the account: the user who created the service (services run as whoever
//                 starts them; nothing is started at boot, "automatic" is only recorded)
//   deleted       1 when deleteService marked a running service (it goes when it stops)
//
// Status record: <run>/svc/<folder>.status, replaced atomically (temporary file and rename),
// mode 0600, lines "<field>=<decimal>":
//   pid, startTime (field 22 of /proc/<pid>/stat), state, controls, win32ExitCode,
//   specificExitCode, checkPoint, waitHint
// A query reads it and checks that the pid still runs with the same start time and is not a
// zombie; a dead or absent service reads as stopped.
//
// Control socket: <run>/svc/<16 hex digits>.sock (a hash of <folder>, short enough for the
// 108-byte socket path limit), a Unix stream socket of mode 0600 that the dispatcher serves. The
// peer (SO_PEERCRED) must be the same user or root. Request: one uint32 control code (host
// order). Reply: a ServiceStatus (7 x uint32, host order), sent after the handler has returned.
//
// Start: the command line runs detached: setsid, reparented (double fork) so no caller reaps it,
// stdin from /dev/null, output appended to output.log, working directory the service folder.
// Its environment is the caller's plus the absolute KALVO_STATE_DIR and KALVO_RUN_DIR and
// KALVO_SERVICE_NAME (the service name). The start-pending status with the child's pid is
// written before the child runs the program. ServiceMain receives argv = {service name}.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace platform::svc {

// Service states.
constexpr uint32_t kStopped = 1;
constexpr uint32_t kStartPending = 2;
constexpr uint32_t kStopPending = 3;
constexpr uint32_t kRunning = 4;
constexpr uint32_t kContinuePending = 5;
constexpr uint32_t kPausePending = 6;
constexpr uint32_t kPaused = 7;

// Start types.
constexpr uint32_t kAutoStart = 2;
constexpr uint32_t kDemandStart = 3;
constexpr uint32_t kDisabled = 4;

constexpr uint32_t kOwnProcess = 16;       // service type
constexpr uint32_t kErrorNormal = 1;       // error control
constexpr uint32_t kAcceptStop = 1;        // controls accepted
constexpr uint32_t kControlStop = 1;       // control codes
constexpr uint32_t kControlInterrogate = 4;

// The layer's own errors: numbers apart from every errno value.
constexpr uint32_t kErrorServiceDoesNotExist = 0x10001;
constexpr uint32_t kErrorServiceExists = 0x10002;
constexpr uint32_t kErrorServiceNotActive = 0x10003;
constexpr uint32_t kErrorServiceAlreadyRunning = 0x10004;
constexpr uint32_t kErrorServiceDisabled = 0x10005;
constexpr uint32_t kErrorInvalidData = 0x10006;
constexpr uint32_t kErrorInvalidHandle = 0x10007;
constexpr uint32_t kErrorCannotAcceptControl = 0x10008;

struct ServiceStatus {
    uint32_t serviceType = kOwnProcess;
    uint32_t currentState = kStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

struct ServiceConfig {
    uint32_t serviceType = kOwnProcess;
    uint32_t startType = kDemandStart;
    uint32_t errorControl = kErrorNormal;
    std::string binaryPathName;
    std::string serviceStartName;
    std::string displayName;
    std::string description;
};

struct Manager;  // an open service manager
struct Service;  // an open service
struct StatusHandle;  // the service side's handle for setServiceStatus

// The last error of the calling thread, and its fixed text (strerror for errno values).
uint32_t getLastError();
void setLastError(uint32_t error);
std::string errorText(uint32_t error);

// The folder name of a service: ASCII lower case; bytes outside [a-z0-9._-] and a leading "."
// are written "%XX". So names compare without case, may hold blanks, and cannot leave the folder.
std::string serviceFolderName(const std::string& name);

// Opens the service database (creating <state>/services). Null on failure. The caller owns the
// result and closes it with closeServiceHandle.
Manager* openSCManager();

// Creates a service; never overwrites (kErrorServiceExists). Returns an open service or null.
Service* createService(Manager* manager, const std::string& name, const std::string& displayName,
                       uint32_t startType, const std::string& binaryPathName);

// Opens an existing service (kErrorServiceDoesNotExist). Null on failure.
Service* openService(Manager* manager, const std::string& name);

// Looks up the display name of service `name`.
bool getServiceDisplayName(Manager* manager, const std::string& name, std::string* displayName);

bool queryServiceConfig(Service* service, ServiceConfig* config);
bool changeServiceDescription(Service* service, const std::string& description);

// Starts the service. Refused when it runs (kErrorServiceAlreadyRunning) or is disabled
// (kErrorServiceDisabled); fails with the errno when the program cannot be executed.
bool startService(Service* service);

// Sends a control to the running service and returns its status afterwards. Without a live
// service: kErrorServiceNotActive; a stop while stop is not accepted: kErrorCannotAcceptControl.
bool controlService(Service* service, uint32_t control, ServiceStatus* status);

// The current status, with the liveness check (a dead service reads as stopped).
bool queryServiceStatus(Service* service, ServiceStatus* status);

// The pid recorded for a live service (0 when it does not run); for tests and tools.
int servicePid(Service* service);

// Deletes the service; a running one is marked and goes when it reports stopped.
bool deleteService(Service* service);

// Closes either kind of handle (null is accepted).
bool closeServiceHandle(Manager* manager);
bool closeServiceHandle(Service* service);

// --- service side ---

using ServiceMainFunction = void (*)(int argc, char** argv);
using HandlerFunction = void (*)(uint32_t control);

// Runs `serviceMain` on a thread of its own and serves the control socket on the calling thread
// until that thread ends; then reports stopped if the service did not. Fails (false) unless
// KALVO_SERVICE_NAME names a service that is start-pending with this process's pid. `name` is
// the dispatch table's one entry (kept for the caller's records; the environment decides).
bool startServiceCtrlDispatcher(const std::string& name, ServiceMainFunction serviceMain);

// Registers the control handler of the running dispatcher. Null (kErrorServiceDoesNotExist)
// when no dispatcher runs in this process or the name is not its service.
StatusHandle* registerServiceCtrlHandler(const std::string& name, HandlerFunction handler);

// Publishes the service's status. kErrorInvalidData for a state outside 1..7,
// kErrorInvalidHandle for a handle that is not the running dispatcher's.
bool setServiceStatus(StatusHandle* handle, const ServiceStatus& status);

}  // namespace platform::svc
