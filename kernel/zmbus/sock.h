// The socket layer: every TCP connection of the kernel, plain or TLS, as a row of one
// process-wide table.
//
// Callers hold row indexes, never descriptors; -1 is never a valid row. The table has at most
// 1,200 rows; freed rows are reused before it grows. A row is free (socket -1), a connection
// (port -1) or a listener (port set); listeners live until the table is cleared and are found
// again by their port from any thread. Type-1 rows carry TLS (tls.h) when the TLS module could
// be loaded; the same receive and send calls serve both types.
//
// Each thread calls sockInit before its first socket call and sockTerm at its end. The thread's
// record (slot 1) holds its time-outs and last error. The last sockTerm of the process empties
// the table and unloads the TLS module; a later sockInit builds everything again.
//
// Result codes: -1 failure; -2 connection lost (peer closed, reset or aborted; sticky for the
// thread's record once seen); -3 operation in progress.
//
// Error numbers are those of the kernel's socket interface (10004 "Interrupted system call"...):
// each errno is mapped to one by name (wsaFromErrno). Failures are reported (sockReportError) to
// the trace, the bus log, standard output and the event log (0xC0000001).
//
// Every wait is a poll(), so any descriptor works; sends never raise SIGPIPE; descriptors are
// opened close-on-exec.
#pragma once

#include <stddef.h>

struct TlsState;

// One row of the socket table.
struct ZMSOCKCONTROL {
    int port;        // port of a listener; -1 for any other row
    int socket;      // descriptor; -1 when the row is free
    int inUse;       // 1 while a thread uses the row (an accepting thread marks its listener)
    int type;        // 0 plain, 1 TLS
    TlsState* tls;   // TLS state, made the first time the row carries TLS, kept for reuse
};

// The thread's socket record (thread-global slot 1), zero-filled when made.
struct SockGlob {
    ZMSOCKCONTROL* listenRow;  // the listener this thread opened or used last
    char clientAddress[128];   // dotted address of the last accepted client
    int acceptedSocket;        // descriptor of the last accepted connection; -1 initially
    int clientPort;            // that client's port; -1 for a non-Internet family
    int acceptTimeout;         // ms doAccept waits; 0 = no limit
    int firstWaitTimeout;      // ms sockRecv waits for the first bytes; 0 = block in the receive
    int chunkTimeout;          // ms sockRecv waits for each further part; -1 = no further wait
    int checkCount;            // sockCheckConnection calls since its last probe
    int lastError;             // last layer code (sockLastErrNo); -2 stays -2
    int noDump;                // 1: traces and the bus log show "(%d bytes not shown)"
};

// Table size.
inline constexpr int kSockTableRows = 1200;
// Enabled-type bits answered by sockInit.
enum : int { SOCK_TYPE_PLAIN_BIT = 1, SOCK_TYPE_TLS_BIT = 2 };
// Event id of every failure the layer reports.
inline constexpr unsigned kSockEventId = 0xC0000001u;

// Set-up and end of a thread. sockInit answers the enabled types (bit 0 plain, bit 1 TLS), or 0
// when the thread's record cannot be made. sockTerm answers 1, or 0 without a record.
int sockInit();
int sockTerm();

// Opens the listener of *port, or finds the one already open (no new descriptor then). A port of
// 0 lets the system choose; another port is resolved by sockGetServicePort. The port used is
// written back. The listen queue is the system's maximum (SOMAXCONN, which the kernel may cap at
// net.core.somaxconn); the trace line of a new listener names it. Answers the row, or -1.
int sockListen(const char* serviceName, const char* configKey, int* port);
// The port for a listener: the value of `configKey` when that key is set (-1 unless it starts
// with a digit or "-" and a digit), else the port of `serviceName` in /etc/services, else
// `defaultPort`.
int sockGetServicePort(const char* serviceName, const char* configKey, int defaultPort);

// With `listen` set, accepts one connection on the listener of `port`; else connects to
// host:port (a null host, ".", "localhost" or "LOCALHOST" is this machine). Type 1 runs the TLS
// handshake. Answers the new row, or -1 (also when the type is not enabled).
// An accept fails without an error (sockLastErrNo 0) when the wait ran out, when the client went
// before it was taken (aborted, a protocol or network error handed on by the system), when the
// system is short of buffers, and when the client was refused: the table full, or the process
// out of descriptors (a spare descriptor, kept while a listener is open, is freed to accept the
// client, send it the refusal line and close it). Any other failure is an error.
int typedSockOpen(const char* host, int port, int type, int listen);
int sockOpen(const char* host, int port, int listen);

// Receives exactly `length` bytes unless a time-out, an error or the peer's close comes first.
// Answers the bytes received (0 when the first wait ran out), -2 when the peer closed, the
// receive's negative result on an error, -1 for a bad row or without the thread's record.
int sockRecv(int sock, void* buffer, int length);
// Sends the whole buffer: `length`, or -1 on an error (0 for length 0).
int sockSend(int sock, const void* buffer, int length);
// Waits until one of `count` rows (at most 64 used; -1 entries skipped) is readable. `flags`
// (optional, `count` entries) gets 1 for each readable row. milliseconds: -1 the thread's first
// wait, 0 no limit. Answers the number readable, 0 on time-out, -1 on an error.
int sockWait(int count, const int* socks, int* flags, int milliseconds);
// Refusals. A client that the server accepted and cannot serve (no socket row or descriptor
// left, no session thread, no user-table entry, no memory, the server stopping) is told so by
// one line before its connection closes, so that nothing is left half-open:
//   "\r\nKAL-VO Server cannot take this session: <reason>.\r\n"
inline constexpr char kSockRefusalFormat[] = "\r\nKAL-VO Server cannot take this session: %s.\r\n";
inline constexpr char kSockRefusalNoSocket[] = "no socket is free";
// Sends the refusal line on a connection row and closes the row. On a plain row it first ends
// the sending side and reads and drops what the client still sends, until the client closes or
// `lingerMs` pass (0: only what has arrived, never waiting), so that the close does not reset
// the connection under the line. Answers 1 when the line was sent, else 0; the row is closed either way (a listener or a
// free row: nothing happens, 0).
int sockRefuse(int sock, const char* reason, int lingerMs);
// Closes a connection row (a listener only loses its in-use mark); shuts TLS down first.
// Answers 1 when the row held a socket, else 0.
int sockClose(int sock);
// Bytes readable at once; 0 when none but the connection is alive; -1 when it is gone.
int sockBytesAvailable(int sock);
// 1 while the connection is believed alive; every 11th call probes it.
int sockCheckConnection(int sock);
// The address and port of the client if `sock` is the thread's last accepted connection (1);
// else "Unknown" and -1 (0).
int sockGetClientAddr(int sock, char* address, int length, int* port);
// Resolves `host` to dotted text (empty on failure); 1 on success.
int sockGetHostAddress(const char* host, char* address, int length);
// The row's descriptor / type, -1 for an invalid row.
int sockGetSocket(int sock);
int sockGetType(int sock);

// Options. level: 1 socket, 2 TCP; name: 1 SO_KEEPALIVE, 2 SO_RCVBUF, 3 SO_SNDBUF,
// 4 SO_DEBUG or TCP_NODELAY, 5 SO_LINGER, 6 SO_REUSEADDR. The setters answer 1, or 0 on failure;
// sockGetOption answers the int value or -1.
int sockSetOption(int fd, int level, int name, const void* value, int length, const char* label);
int sockSetOptionIdx(int sock, int level, int name, const void* value, int length,
                     const char* label);
int sockGetOption(int sock, int level, int name, const char* label);
// Turns SO_KEEPALIVE off on the row.
int sockSetKeepAlive(int sock);

// The thread's time-outs: t >= 0 is t seconds, t < 0 is -t ms (for the chunk time-out -1 means
// no further wait). Each answers the previous value in a form that restores it exactly when
// passed back.
int sockSetAcceptTimeout(int t);
int sockSetFirstTimeout(int t);
int sockSetChunkTimeout(int t);

// Starts (on) or ends TLS on a type-1 row; a plain row answers 1 for off and 0 for on.
int sockSetSecure(int sock, int on);

// The thread's no-dump switch: while on, no traced or logged dump shows the bytes sent or
// received. Answers the previous setting (0 without a record).
int sockSetNoDump(int on);
// The switch as it is (0 without a record).
int sockGetNoDump();

// Errors. sockLastErrNo: the layer code of the thread's last socket error (-2 for reset, abort
// and invalid argument, -3 for in progress, else the error number), stored in the record.
// sockGetLastError also gives the raw number. sockSetLastError sets the number.
int sockLastErrNo();
int sockGetLastError(int* raw);
void sockSetLastError(int error);
// The error number of an errno (0 for 0; an unmapped errno keeps its value).
int wsaFromErrno(int error);
// The error number of a getaddrinfo result (11001..11004).
int wsaFromAddrInfo(int result);
// The text of an error number, "Unknown" for any other.
const char* sockErrName(int error);
// "last WIN32 error %ld / winsock error %d: %s\n" or "No error\n"; answers the length.
int sockErrText(char* text, int length);
// Writes a message to the trace, the bus log and standard output.
void sockPrint(const char* message);
// Reports a failure: the message and the error text to sockPrint and the event log.
void sockReportError(const char* message);

// Rows ever used (the table's high-water mark); 0 before the first sockInit.
int sockTableRowCount();

// Rows (for the layer and the TLS code): the row of an index, or null (traced).
ZMSOCKCONTROL* GetSockControl(int sock);
