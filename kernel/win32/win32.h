// The kernel server as a process: program main, the service commands and the service's life
// under the service manager (platform/svc).
//
// Command line: kalvohost {command} {options}. The command is the second argument, compared
// exactly; the options (-name:, -displayName:, -configFile:, -mode:, -description:,
// -dumpconfig) count in every argument, the program name included. Every command reports its
// failures on standard output and the program then exits 0; a command line that does not parse
// prints the usage text and exits 255.
//
// Status file "KALVOHOST.LST" (current directory), written anew by each status query through a
// temporary file in the same directory and a rename:
//   "[HOSTSTAT]\n"            always
//   "HOSTSTAT=<state>"        no final line feed; <state> STOPPED, STARTPENDING, STOPPENDING,
//                             RUNNING, CONTPENDING, PAUSEPENDING, PAUSED, or NOTEXIST when the
//                             service manager or the service cannot be opened. The quiet query
//                             writes this line only for NOTEXIST.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/svc/svc.h"

// Command codes of parseServiceArgs.
enum : int {
    CMD_INSTALL = 1,
    CMD_START = 2,
    CMD_STOP = 3,
    CMD_STATUS = 4,
    CMD_REGISTER = 5,
    CMD_REMOVE = 6,
    CMD_SCM = 7,
    CMD_DEBUG = 8,
};

// Parser errors.
enum : int {
    ARGS_INSTALL_WITHOUT_CONFIG = 1001,
    ARGS_SCM_WITHOUT_CONFIG = 1002,
    ARGS_BAD_COMMAND = 1003,
};

// The process-wide service argument block: written by the main thread before any other thread
// starts (and by the service main at start), read afterwards by every thread. Texts hold at most
// 255 characters; longer option values are cut.
struct ServiceArgs {
    std::string serviceName = "KALVO V9 Client VM";
    std::string displayName = "KALVO V9 Client VM";
    uint32_t displayNameLength = 256;
    std::string description = "Provides KALVO VM Services to MFC and Open Client.";
    std::string mode = "auto";
    std::string configPath;
    int32_t dumpConfig = 0;
    int32_t runningAsService = 0;
    platform::svc::ServiceStatus status;
    platform::svc::StatusHandle* statusHandle = nullptr;
    uint32_t exitCode = 0;
    uint32_t checkPoint = 0;
};
extern ServiceArgs gServiceArgs;

// The process entry: parses, prints the usage text and returns -1 on a parser error; otherwise
// initialises the checked allocator and the thread's trace context, blocks SIGINT, SIGTERM and
// SIGPIPE (the console and service runs hand SIGINT and SIGTERM to one signal thread), runs the
// command and returns 0.
int serviceProgramMain(int argc, char** argv, char** envp);

// Resets the argument block to its defaults and parses `argv` into it. Returns 0 with the
// command code in `command`, or one of the parser errors.
int parseServiceArgs(int argc, char** argv, int* command);

// Prints the usage text on standard output.
void printUsage();

// Runs one command; an unknown code does nothing.
void serviceCommandDispatch(int command);

void CmdInstallService(const char* startMode);
void CmdRegisterEventSource();
void CmdStartService();
void CmdStopService();
// Prints (verbose) and records the state in "KALVOHOST.LST"; returns the state (1 when the
// service does not exist), or 0 when the status file cannot be written.
int CmdServiceStatus(int verbose);
void CmdRemoveService();
// Runs under the service manager's dispatcher: 0, or -1 (logged) when the dispatcher fails.
int do_startup();
void CmdDebugService();

// The service main given to the dispatcher, and its control handler.
void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(uint32_t control);

// Reports `state` (with the exit code and wait hint) to the service manager. Controls accepted
// are "stop" except while start- or stop-pending; the check point is 0 for running and stopped
// and counts up otherwise. A failure is logged (LogServiceError); after "stopped" the status
// handle is dropped. Returns the success of the report.
bool SetServiceState(uint32_t state, uint32_t exitCode, uint32_t waitHint);

// Records the service layer's last error as the service exit code and reports event 0xC0000002
// with the inserts "<service name> error: <n>" and `text`.
void LogServiceError(const char* text);

// The text of the layer's last error as "%s (0x%x)"; "" when the text and 14 more characters do
// not fit in `size`. Returns `buffer`.
char* getLastErrorText(char* buffer, uint32_t size);

const char* getConfigPath();
const char* getServiceName();
const char* getDisplayName();

// Server start-up: the body of the service main and of the console run. Loads the configuration
// (dumps it and returns when asked), sets up the thread's trace, runs ServerStartup
// (kernel/win32/server.h) and reports event 0x40000011 with its result. Returns 0.
int ServiceStart(int argc, char** argv, int runningAsService);
// Ends the server from any thread: sets the shutdown flag and wakes the accept loop.
void ServiceStop();

// The path of the event message file "libhostevents.so": beside the program, else on PATH, else
// in the installation's library directory (<program directory>/../lib).
std::string eventMessageFilePath();
