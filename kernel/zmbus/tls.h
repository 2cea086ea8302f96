// TLS for the socket layer: the TLS module libZanSSL.so (platform/zanssl), loaded at run time
// (platform/dl) and bound by its "ZM_" entry names, and the handshake and shutdown of a row.
//
// The module is loaded by the first sockInit of the process and unloaded by the last sockTerm.
// A module that is missing, older than 1.4 or lacks an entry leaves TLS disabled (reported once
// to the event log); plain sockets work on.
//
// Server credentials: the PEM files named by "kalvo.virtualMachine.vm.private.sslServerCertificate"
// and "kalvo.virtualMachine.vm.private.rsaKey"; when a setting is empty, the installation's own
// <state>/tls/server.crt and <state>/tls/server.key (made by scripts/make-tls-credentials.sh).
// No key is built into the program. The client side checks no peer certificate (there is no CA
// setting) but, like the server, accepts nothing below TLS 1.2.
//
// A handshake may take at most 10 seconds (socket time-outs set for the handshake only), so a
// silent peer cannot hold the accepting thread.
#pragma once

// The TLS state of a socket-table row, zero-filled when made and kept with the row.
struct TlsState {
    int secured;         // the handshake is done and TLS is on
    int serverSide;      // 1 for an accepted connection, 0 for a connected one
    const void* method;  // the method the context was made from
    void* context;       // the module's context
    void* connection;    // the module's connection object
    void* certificate;   // the server certificate read from memory, released with the state
    int held;            // 1 while heldByte waits for the next receive
    unsigned char heldByte;  // a byte the connection check read ahead of the receives
};

// Seconds a handshake may take.
inline constexpr int kTlsHandshakeSeconds = 10;

// Loads and checks the module and binds its entries; 1 when TLS can be used.
int sslLoad();
// Unloads the module (nothing when it is not loaded).
void sslUnload();
// 1 while the module is loaded and bound.
int sslLoaded();
// Seeds the module's random generator for the calling thread.
void sslSeedThread();

// Handshake (on) or shutdown (off) of a row's connection on `fd`: 1 on success, 0 on failure.
int tlsSetSecure(TlsState* state, int fd, int on);
// Installs the server certificate and key in the state's context; 1 on success.
int tlsLoadServerCredentials(TlsState* state);
// Shuts a secured connection down and frees the context, certificate and connection.
void tlsFreeState(TlsState* state);

// Thin calls of the module. tlsRecv and tlsSend answer bytes, 0 when the peer closed the TLS
// session (recv only), or -1 with the error recorded for sockLastErrNo.
int tlsPending(void* connection, int fd);
int tlsRecv(void* connection, void* buffer, int size);
// Reads one byte of what the peer sent without waiting on `fd`: 1 with the byte in *byte, 0 when
// no whole record of data has arrived (a control record may have been taken), -1 when the peer
// closed the connection or it failed.
int tlsReadNoWait(void* connection, int fd, unsigned char* byte);
int tlsSend(void* connection, const void* buffer, int length);
int tlsClear(void* connection);
int tlsSetFd(void* connection, int fd);
void tlsShutdown(void* connection);

// Traces every error waiting in the module's queue under `name`.
void sslTraceErrors(const char* name);
// Reports a formatted error (at most 1,024 characters) to the event log and the trace.
void sslReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Compares the version of the module file `file` with major.minor: mode 0 true when it is that
// or later, 1 when equal, 2 when that or earlier; other modes false. A file without version
// information is false; one whose version cannot be read counts as 0.0.
int dllVersionCheck(const char* file, int major, int minor, int mode);
