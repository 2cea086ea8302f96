// The body of a session thread and its small services.
//
// srck::main reads the session command line, sets up terminal or GUI mode, logs the user on,
// checks the environment, and then loops at the session restart point: entered with status 0,
// then with each RestartException's status (processInterrupt runs inside the loop, so a restart
// during it comes back to the same point). From there the interactive road hands the session to
// the request executor (LOGON as a job, then the run loop); the bus road serves task requests.
// The session ends through zanxit or the session exit, never by returning.
#pragma once

#include <string>

#include "kernel/srck/session/executor.h"

namespace srck {
[[noreturn]] void main(int argc, char** argv);
}  // namespace srck

// The session thread's body (process-wide; install before threads start): null is srck::main.
// Answers the previous one.
using SessionBody = void (*)(int argc, char** argv);
SessionBody setSessionBody(SessionBody body);
SessionBody sessionBody();

// The settings the session main reads at its start (the calling session's).
struct SessionSettings {
    bool gui = false;              // "enableGUI"
    bool guiWcrt = false;          // "guiWcrt", read only with the GUI on
    bool signedEbcdic = false;     // "signedEbcdic"
    std::string homeDir;           // "home", kept when shorter than 256 characters (getHomeDir)
    bool terminalSession = false;  // a terminal (not GUI, bus or tool) session
    bool lastSocket = false;       // client output follows the last-socket rule
    char terminalType[33] = {};    // the chosen terminal type
};
const SessionSettings& sessionSettings();
// Reads the GUI settings into the session (traced); 0.
int check_environment(int initial);
// 1 when "vm.public.home" is set and shorter than 256 characters (kept as the session's home,
// getHomeDir), else 0 (the home stays empty).
int initHomeDir();
void initSignedEbcdic();

// "9.50.14 (9.50.14.0) PR"; also sets exit_sig to 0.
const char* kernelVersion();
// Checks the data files of the current function against their access modes: 0, or -1 at the
// first file that lacks a status bit its mode needs (after logic point 116).
int fileStatusScan();
// The status bits a file of access `mode` needs (with the "Y" option bit 4 as well).
int fileStatusBitsNeeded(int mode, bool optionY);
SessionRequest* getSessionRequest();
constexpr int kReportBufferSize = 1024;
int statsEnabled();
void closeStatsClient();
void InitializeStatsDConfiguration();

// The stand-ins of the session main's neighbours, recorded in the neighbour record
// (session_neighbours.h), and their scripted answers (the calling thread's).
struct SessionMainControl {
    int defaultFsError = 0;          // the default file system's set-up answers this error
    int batchListFd = 1;             // openBatchList answers this (-1: fails with batchListErrno)
    int batchListErrno = 0;
    int (*execHook)() = nullptr;     // the session's exec hook (null: procfun)
    bool reportBufferFails = false;  // the bus report buffer cannot be had
};
SessionMainControl& sessionMainControl();
int openBatchList(char letter);
void setupWPXFunctionPointers(int on);
