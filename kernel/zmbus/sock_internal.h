// Internals shared by the socket layer's files.
#pragma once

#include <mutex>

#include "kernel/zmbus/sock.h"

namespace zmsock {

// Trace codes of the layer: area 5 ("io") at `level`.
constexpr int io(int level) { return 5 * 16 + level; }

// Error numbers of the kernel's socket interface, by name.
enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAENOTEMPTY = 10066,
    WSAEPROCLIM = 10067,
    WSAEUSERS = 10068,
    WSAEDQUOT = 10069,
    WSAESTALE = 10070,
    WSAEREMOTE = 10071,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// The calling thread's record, or null before sockInit.
SockGlob* glob();
// Records errno (as the raw "last error" and its mapped number) for sockLastErrNo.
void setErrorFromErrno(int error);
// Records a getaddrinfo failure.
void setErrorFromAddrInfo(int result);

// The guard of the table's counters and of the rows' socket and inUse fields.
std::recursive_mutex& tableLock();
// Takes a row for `fd` (see sock_table.cpp); for type 1 also runs the handshake. Answers the
// row, or -1 (the descriptor is closed then; with the table full and a `refusal` reason, an
// accepted client gets the refusal line first).
int setupZMSOCKCONTROL(int fd, int type, int serverSide, const char* refusal = nullptr);
// Finds the listener of `port` (0: any listener not in use) and marks it in use; -1 if none.
int ZMSockFindPort(int port);
// The index of a row pointer.
int rowIndex(const ZMSOCKCONTROL* row);
// The enabled-type bits of the process.
int enabledTypes();

// A formatted line to the bus log when it is active, else to the trace at `traceCode`.
void logOrTrace(int traceCode, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True when a dump would be written: io tracing at level 8 or more, or the bus log active.
bool dumpWanted();
// A dump of `length` bytes after `header` to the trace at io(8) and to the bus log when active;
// with the thread's no-dump switch on only "(%d bytes not shown)".
void dumpBytes(const char* header, const void* bytes, int length);

// Refusals on a raw accepted descriptor (sock_refuse.cpp). refuseDescriptor sends the refusal
// line to a plain client (a TLS client is only closed), never waiting, and closes `fd`.
void refuseDescriptor(int fd, int type, const char* reason);
// The spare descriptor: opened by the first listener, closed with the table. refuseWithSpare
// frees it, accepts one client of `listenFd`, refuses it and opens the spare again; false when
// there was no spare or no client.
void keepSpareDescriptor();
bool refuseWithSpare(int listenFd, int type);
void closeSpareDescriptor();

// Is the connection on `fd` still open? Polls for hang-up and error and peeks without waiting.
bool connectionAlive(int fd);

// poll() that also watches the calling thread's call queue (platform/apc): queued calls run as
// they arrive and the wait goes on with the time left. `timeoutMs` -1 waits without limit.
// Answers as poll(); EINTR is retried.
int pollAlertable(struct pollfd* fds, unsigned long count, int timeoutMs);

}  // namespace zmsock
