// The bus state of a session thread: what a session that serves task requests from the bus
// daemon keeps of its connection and of the request it serves. The bus request service
// (session/bus_service.h) fills it; every floor reads it (isBusMode above all).
//
// The reply request-info block that opens every message the kernel sends:
//   | bytes | field                                                          |
//   |-------|----------------------------------------------------------------|
//   | 2     | count 3                                                        |
//   | 2 + 1 | the protocol revision as one digit ('0' + revision)            |
//   | 2 + n | the request id (at most 32 bytes)                              |
//   | 2 + m | the session name (at most 11 bytes)                            |
// (u16 big-endian lengths). Everything here is per session thread.
#pragma once

#include <stdint.h>

inline constexpr int kBusReplyInfoMax = 2 + 3 + 34 + 13;

struct BusState {
    int32_t socket = -1;        // socket-table row of the daemon connection; -1: no bus session
    int32_t handedSocket = -1;  // a row handed over (ZMBsetBusSocket), taken by ZMBinit
    int32_t port = 0;
    char sessionName[12] = {};
    int32_t revision = 0;
    char requestId[33] = {};
    char clientAddress[33] = {};
    char codeSetName[33] = {};
    bool arrivedOverTls = false;  // the request-info block's TLS item was "1"
    unsigned char replyInfo[kBusReplyInfoMax] = {};
    int32_t replyInfoLength = 0;
    char eventName[33] = {};      // empty while idle, the task name while a request is served
    int32_t idleTimeout = -999;   // seconds, negative milliseconds; -999 until read
    int32_t idleTimer = -999;     // the first-wait time kept while idle; -999 when not idle
    bool idleTimeoutSet = false;
    bool idle = false;
    bool readySent = false;
    bool loopStarted = false;
    bool requestOpen = false;     // a request was read and has not been answered
    int32_t aliveCounter = 0;
    char transactionId[36] = {};
    int32_t sequenceNumber = 0;
};

// The calling thread's bus state.
BusState& busState();
// True when the session has a bus connection.
bool isBusMode();
// The session name of /SESSION: (at most 11 characters are kept).
void ZMBsetSessionName(const char* name);
const char* ZMBsessionName();
// The port ZMBinit was given (0 before).
int ZMBport();
// Hands a connected socket-table row to the calling thread: ZMBinit takes it as the session's
// bus connection instead of connecting to the daemon.
void ZMBsetBusSocket(int row);
// Builds the reply request-info block from the revision, the request id and the session name.
void busBuildReplyInfo();
