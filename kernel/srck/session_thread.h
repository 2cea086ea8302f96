// The session thread: krnlClientThread runs one session (an accepted client, an automatically
// started session, a batch-queue session) from its configuration to krnlClientExit.
//
// Argument vector of krnlClientThread, one allocation made by launchClientThread (malloc), freed
// by the session at its end:
//   argv[0 .. n-1]  the session's arguments ("Kalvohost" when there are none)
//   argv[n]         points to an int inside the same allocation: the socket-table row of the
//                   client connection, -1 for none
//   argv[n + 1]     the client's address text (inside the allocation)
//   argv[n + 2]     null
// With more than two entries before the null, and a second argument that does not begin with
// "/que", the last two are taken off (argv[n] becomes null); otherwise the address is "unknown".
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

// Process-wide settings of the session host, written by server start-up before any session
// thread exists and read by them afterwards.
struct SessionHostSettings {
    std::string configPath;                        // the process's properties file
    std::string serviceName = "KALVO V9 Client VM";
    bool noExceptionFilter = false;
    std::atomic<bool> shuttingDown{false};         // set by the server's stop
};
SessionHostSettings& sessionHostSettings();

// Names the calling thread (`name`, cut to 15 characters) and gives it its fault-path state (an
// alternate signal stack and its crash buffers). Every thread the kernel starts calls it first.
void kernelThreadSetUp(const char* name);

// The thread procedure of a session; `argv` as above. Returns when the session has ended.
void* krnlClientThread(void* argv);
// Ends the calling session thread: -1 when it is already ending; otherwise frees the user-table
// entry, closes a client connection still open, ends the thread's socket use and does not return
// (the thread-end exception unwinds to krnlClientThread).
int krnlClientExit(int exitCode);
int getSessionId();
int inClientStartup();
void clearClientStartup();
// Reports `eventId` at information level with the thread id in hexadecimal as its insert.
void reportThreadEvent(uint32_t eventId);

// Session threads that have started and not yet returned.
int liveSessionThreads();
// Waits up to `milliseconds` until no session thread runs; answers true when none does.
bool waitSessionThreadsEnded(int milliseconds);

// Builds the argument vector described above (one malloc'd block), or null without memory.
char** buildSessionArgs(int socket, const char* clientAddress, int argc, char** argv);
