// The session host's process-wide settings and the calling session thread's identity: what the
// floors below the session thread (the client connection, the user table) need of it.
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

// The calling session's user-table id (0 before it has one).
int getSessionId();
// 1 while the session is starting (before its first function), else 0.
int inClientStartup();
void clearClientStartup();
// Reports `eventId` at information level with the thread id in hexadecimal as its insert.
void reportThreadEvent(uint32_t eventId);
