// The client connection of a session thread: the accepted socket, its telnet state (telnet.h),
// its socket options, and the data calls of the terminal layer. Telnet terminal clients and the
// GUI client arrive on the same listener and use the same calls.
//
// One ClientContext per session thread, owned by the thread (made by initializeSocket, freed by
// CloseClient); its pointer is the ThreadContext's clientContext (null without a connection). The
// user-table entry keeps the same pointer for the SQL timer thread, which makes one
// ClientPendingChars call on it while the session waits in the database: the context's lock
// serialises the two threads (the timer only tries the lock, under the user-table lock), and
// CloseClient takes the entry's pointer away under the user-table lock before it frees the context.
//
// Read time-outs: seconds when positive, milliseconds when negative (the absolute value), 0 none.
#pragma once

#include <stdint.h>

#include <mutex>

#include "kernel/srck/terminal/telnet.h"

struct ClientContext {
    int32_t socket = -1;  // socket-table row; -1 once closed
    TelnetState telnet;
    std::recursive_mutex lock;
};

// ---- connection ------------------------------------------------------------------------------
// Opens the thread's connection: sockInit (failure: -1); outside bus mode AcceptClient on the
// thread's client socket. 0 when the connection is open, 1 when not (also in bus mode, where
// nothing is opened). While the test switch is on, every open fails (1) before anything is sent.
int OpenClient();
void setOpenClientFails(bool fail);
// 1 with the context made and negotiated, 0 on failure: "ServiceTerminating" while the server
// stops, else the failure of initializeSocket (traced "AcceptClient: initializeSocket failed").
int AcceptClient();
// Makes the context for `socket` (zero-filled; "initializeSocket: malloc failed" and the socket
// closed without memory), runs the negotiation and sets the socket options: SO_KEEPALIVE 1,
// TCP_NODELAY 1 only with "kalvo.virtualMachine.network.listener.interactive.enableNoDelay".
// 1, or 0 (after a failed negotiation the context stays for CloseClient).
int initializeSocket(int socket);
// Closes the connection (the bus socket in bus mode, else the client socket), takes the pointer
// away from the user-table entry and frees the context. Nothing without a context. When the
// closed socket is the thread's client socket, that becomes -1 too.
void CloseClient();
// The thread's client socket from decimal text (when not empty) and the listener kind.
void SetClientSocketArg(const char* text, int kind);
ClientContext* GetClientContext();
void SetClientContext(ClientContext* context);
// The session initialiser: LF filter on, pending read time-out 0.
void ClientInitDefaults();
void ClientSetLfFilter(int on);
// The read time-out of the context, or the one the next context starts with.
void ClientSetTimeout(int value);
// 1 when a context exists and is not in the error state.
int ClientConnected();
// The context's socket, -1 without one.
int ClientSocket();
// A plain connecting socket to host:port (the server's stop wakes its accept loop with it): the
// row, or -1.
int sockConnectPlain(const char* host, int port);

// ---- data ------------------------------------------------------------------------------------
// Reads data bytes: their number (at least 1; telnet commands alone are waited past), -2 when
// the read time-out passed (the connection stays usable), -1 on an error, the peer's close (the
// error state: every later call answers -1 at once) or without a context. A single LF read
// alone is dropped while the LF filter is on (returned as CR in a bus session in GUI mode).
int ClientRead(void* buffer, int length);
// Sends the bytes, each 255 doubled: `length`, or -1 (a lost connection or any error but "in
// progress" puts the context into the error state).
int ClientWrite(const void* bytes, int length);
// Sends the bytes unchanged: `length`, or -1.
int BinaryClientWrite(const void* bytes, int length);
// Decoded bytes waiting after taking in what the socket holds; 0 without a context or socket;
// -1 in the error state, when the socket layer fails or when a break was seen (consumed).
int ClientPendingChars();
// ClientPendingChars on another session's context from the SQL timer thread: installs it for the
// call only if its lock is free at once, else answers 0.
int ClientPendingCharsOf(ClientContext* context);
// The decoded byte `distance` places behind the read position (callers ask ClientPendingChars
// first); -1 without a connection.
int ClientPeekChar(int distance);
// Takes `count` bytes from the front of the decoded input (check_int removes what it acted on).
void ClientDiscard(int count);
// 1 once after a break was seen, else 0.
int TelnetCheckBreak();
// The session's typed-^C flag (breakTyped): read, and clear.
int ClientBreakTyped();
void ClientClearBreakTyped();
// The telnet state of the thread's connection (null without one), for traces and tests.
TelnetState* ClientTelnetState();
// Gives an empty type buffer (at least 9 bytes) the session's kind when a context exists:
// "GUICLR" for a GUI session, "DECVT220" otherwise. 1 when the buffer is not empty afterwards.
int setTerminalType(char* typeBuffer);
