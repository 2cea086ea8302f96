// The telnet layer of a client connection: option negotiation, a state machine that decodes every
// received byte, and the two byte rings between the socket and the session.
//
// Telnet codes (RFC 854, 855): IAC 255, DONT 254, DO 253, WONT 252, WILL 251, SB 250, SE 240,
// IP 244, BRK 243. Options: BINARY 0, ECHO 1, SUPPRESS-GO-AHEAD 3, STATUS 5, TERMINAL-TYPE 24,
// ENVIRON 36, NEW-ENVIRON 39. Subnegotiation commands IS 0, SEND 1, INFO 2; environment codes
// VAR 0, VALUE 1, ESC 2, USERVAR 3.
//
// What this side sends first (TelnetNegotiate), then waits at most 5 seconds for the client:
//   IAC DO SGA, IAC WILL SGA, IAC DO NEW-ENVIRON, IAC DO TERMINAL-TYPE
// and, once the client has told its terminal types or refused TERMINAL-TYPE
// (TelnetModeNegotiate):
//   IAC WILL BINARY, IAC DO BINARY, IAC WILL ECHO, IAC DONT ECHO
// Requests this side makes of a willing client:
//   | to                 | bytes                                                          |
//   |--------------------|----------------------------------------------------------------|
//   | STATUS             | IAC SB 5 SEND IAC SE                                           |
//   | TERMINAL-TYPE      | IAC SB 24 SEND IAC SE (once more after each new type)          |
//   | (NEW-)ENVIRON      | IAC SB opt SEND IAC SE, then IAC SB opt SEND VAR "SYSTEMTYPE"   |
//   |                    | USERVAR "ZANPATH" USERVAR "ZANDATA" <1 reversed, else 0>        |
//   |                    | USERVAR IAC SE (35 bytes)                                      |
// Its answer to a client's SEND: IAC SB opt IS ... IAC SE: for TERMINAL-TYPE "VT220", for STATUS
// the WILL and DO pairs it holds, for any other option nothing.
//
// Rings: a raw ring (bytes as received) and a decoded ring (data after decoding), 1,024 bytes
// each; waiting = (write - read) mod 1024, read = write is empty, so at most 1,023 wait. A full
// decoded ring stops the decoding until the session reads; nothing is lost.
//
// Everything runs on the session's thread (the SQL timer's one call under the context's lock
// aside, client_conn.h).
#pragma once

#include <stdint.h>

namespace telnet {
enum : uint8_t {
    IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
    IP = 244, BRK = 243,
};
enum : uint8_t {
    OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_STATUS = 5, OPT_TTYPE = 24,
    OPT_ENVIRON = 36, OPT_NEW_ENVIRON = 39,
};
enum : uint8_t { SB_IS = 0, SB_SEND = 1, SB_INFO = 2 };
enum : uint8_t { ENV_VAR = 0, ENV_VALUE = 1, ENV_ESC = 2, ENV_USERVAR = 3 };
// The remote table's mark for DO sent and the subnegotiation SEND already sent.
inline constexpr uint8_t kRemoteDoAndSend = 1;
}  // namespace telnet

inline constexpr int kTelnetRing = 1024;
inline constexpr int kTelnetTypeLength = 40;
inline constexpr int kTelnetTypes = 6;
inline constexpr int kTelnetEnvSize = 1000;

struct TelnetState;
using TelnetStateFn = void (*)(TelnetState* ts, uint8_t byte);

struct TelnetState {
    int32_t socket = -1;
    int32_t readTimeout = 0;  // seconds > 0, milliseconds < 0 (absolute value), 0 no limit
    int32_t binaryMode = 0;   // only ever cleared (WONT BINARY)
    int32_t breakFlag = 0;    // ^C, IAC IP, IAC BRK; cleared by TelnetCheckBreak
    int32_t breakTyped = 0;   // ^C in the data; the field input reads and clears it
    int32_t errorState = 0;   // 1: no further reads or writes
    uint8_t local[256] = {};  // what this side last said: 0, WILL or WONT
    uint8_t remote[256] = {}; // what this side last asked: 0, DO, DONT or kRemoteDoAndSend
    uint8_t sbOption = 0;
    uint8_t typeCount = 0;
    uint8_t typesComplete = 0;
    char currentType[kTelnetTypeLength + 1] = {};
    char types[kTelnetTypes][kTelnetTypeLength + 1] = {};
    int32_t reversedEnv = 0;  // the client uses VAR = 1, VALUE = 0
    uint8_t envItemType = 0;  // VAR, VALUE or USERVAR; bit 7 while an ESC is pending
    int32_t envLength = 0;
    char env[kTelnetEnvSize] = {};
    TelnetStateFn state = nullptr;
    TelnetStateFn returnState = nullptr;
    int32_t rawWrite = 0, decodedWrite = 0, rawRead = 0, decodedRead = 0;
    uint8_t raw[kTelnetRing] = {};
    uint8_t decoded[kTelnetRing] = {};
};

// Resets the state for `socket` with the read time-out `readTimeout` (the data state, empty rings
// and tables).
void TelnetInit(TelnetState* ts, int socket, int readTimeout);
// Sends the opening requests and waits, at most 5 seconds from the start (a monotonic clock),
// for the client's terminal types or its refusal; then TelnetModeNegotiate. 0, or -1 when the
// first send fails, the time is up or the wait fails.
int TelnetNegotiate(TelnetState* ts);
void TelnetModeNegotiate(TelnetState* ts);
// Takes in bytes: decodes what the raw ring holds, or, when it is empty, receives once (the read
// time-out as the first wait, no wait for more) and decodes that. Decoding stops while the
// decoded ring is full. 0, -2 on a receive time-out, -1 on an error or the peer's close.
int TelnetRead(TelnetState* ts);
// Copies min(length, waiting) decoded bytes into `buffer` and sets *count to their number;
// answers 0.
int TelnetReadQue(TelnetState* ts, void* buffer, int length, int* count);
// Decoded bytes waiting.
int TelnetQueueCount(const TelnetState* ts);
// Sends IAC verb option (traced with the verb's name and `name`): 0 or -1.
int TelnetSendNeg(TelnetState* ts, uint8_t verb, uint8_t option, const char* name);
// Sends negotiation bytes at once (traced, the failure with the socket layer's error text):
// 0 or -1.
int doSend(TelnetState* ts, const uint8_t* bytes, int length);
// Answers the client's SEND for the current subnegotiation option.
void TelnetSendReply(TelnetState* ts);
// Traces a command: verb and option with their names.
void TelnetTraceNeg(const char* direction, uint8_t verb, uint8_t option);
// The data state: the routine every connection starts in (for the tests).
void BaseState(TelnetState* ts, uint8_t byte);
// Passes one received byte through the state machine (tests feed bytes without a socket).
void TelnetProcessByte(TelnetState* ts, uint8_t byte);
