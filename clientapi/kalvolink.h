// The client library kalvolink: programs log on to a system (a bus daemon at a machine and
// port), open kernel sessions through it and run tasks there, getting output parameters, status
// variables and report output back.
//
// Every function keeps its state per calling thread (thread-global slot 3): handles are indexes
// into the calling thread's tables (10 system sessions, 20 kernel sessions) and mean nothing on
// another thread. Results are a handle or -1, or 1 for success and 0 for failure; the reason is
// the thread's last error (zmGetLastError, numbers in clientapi/api_state.h).
//
// zmSystemLogin, zmSystemLoginSSL, zmOpenZemo, zmExecTask, zmFindTask and setDebugMode create the
// thread's state when it is missing; the other calls fail on a thread without state (0, or 98
// for the two status queries).
//
// The library also exports the ten message functions of kernel/zmbus/busmsg.exports.
#pragma once

extern "C" {

// Output function: (kernel handle, output format, record type, line control, data length,
// data). A result above 0 asks for more. The end of a report stream is one call with format -1,
// type -1, line control 0, length 0 and no data.
typedef int (*ZmOutputFunction)(int handle, int format, int type, int lineControl, int length,
                                const char* data);
// Screen-request function: (kernel handle, GUI mode flag, machine, port, terminal command
// format, client directory). 0: the caller provided the client; 1: start the library's default
// client; anything else: the request failed.
typedef int (*ZmScreenRequestFunction)(int handle, int guiMode, const char* machine, int port,
                                       const char* commandFormat, const char* clientDirectory);

// Logs on (no traffic yet). Machine ".", "localhost" or "LOCALHOST" is "localhost"; a port of 0
// or less is 5435. Answers the system handle 0..9, or -1 (error 10 when all slots are in use).
int zmSystemLogin(const char* machine, int port, const char* environment, const char* userId,
                  const char* password);
// The same over TLS when sslFlag is not 0; the environment stays empty.
int zmSystemLoginSSL(const char* machine, int port, int sslFlag, const char* userId,
                     const char* password);
// Sets the code-set name later requests carry (at most 32 characters kept). 1, or 0.
int zmSetCodeSet(int systemHandle, const char* codeSet);
// Opens a kernel session: a connection of its own to the daemon and the open request. Answers
// the kernel handle 0..19, or -1.
int zmOpenZemo(int systemHandle, const char* environment, const char* operatorId,
               const char* coDiv, const char* operatorPassword);
// Ends a kernel session; the slot is freed whatever happens. 1 when the daemon confirmed with
// status 0, else 0.
int zmCloseZemo(int kernelHandle);
// Frees a system slot (its kernel sessions stay). 1, or 0 without state.
int zmCloseSystem(int systemHandle);

// Runs a task (see clientapi/exec.cpp for the formats "D<sep>" and "L"). paramCount: in "L" the
// input count, on return the output count. bufferSize: on entry the room in `params` for the
// output, on return the output's length (the needed length when it did not fit). 1 when the
// kernel returned status 0, else 0.
int zmExecTask(int kernelHandle, const char* taskName, const char* paramFormat, int* paramCount,
               int paramLength, int* bufferSize, char* params, int sysVarCount, int sysVarLength,
               int* sysVarLengthOut, const char* sysVars);
// The status variables kept from the last failed execution, in `format`. 1, or 0.
int zmGetTaskStatus(int kernelHandle, const char* format, int* count, int unused, int* length,
                    char* buffer);

int zmSetOutputFunction(int kernelHandle, ZmOutputFunction function);
int zmSetScreenRequestFunction(int kernelHandle, ZmScreenRequestFunction function);
int zmSetOCXParent(int kernelHandle, void* parentWindow);

// The thread's last error; 98 on a thread without state.
int zmGetLastError(void);
// The current kernel session's last status codes (or the last error and 97, 97). Answers the
// last error; 98 without state (outputs untouched).
int zmGetLastStatusCodes(int* status, int* failReason, int* subError);
// Not implemented by any daemon: error 99, result 0.
int zmFindTask(const char* taskName, char* machine, int* port, char* environment);
int zmInterrupt(int kernelHandle);
// Debug lines on (1) or off (0). 1, or 0 when the thread's state cannot be made.
int setDebugMode(int on);

}  // extern "C"
