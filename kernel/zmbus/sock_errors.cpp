// Error numbers, texts and reports of the socket layer.
#include <errno.h>
#include <netdb.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock_internal.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmsock;

namespace {

// The thread's last error: the raw errno (or getaddrinfo code) and its mapped number.
thread_local int lastRawError = 0;
// Both values belong to the calling thread, so a failure has to be read on the thread where it
// happened.
thread_local int lastWsaError = 0;

// Several errno values may share one number, EACCES and EPERM for example, so the mapping can't be
// turned round.
struct ErrnoMapping {
    int error;
    int wsa;
};

// wsaFromErrno searches this from the top and takes the first match. On Linux EAGAIN has the same
// value as EWOULDBLOCK, so that row serves both.
const ErrnoMapping kErrnoMap[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},  // a send after the peer's reset: connection lost
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

struct ErrorText {
    int wsa;
    const char* text;
};

// Keyed by the mapped number, not by errno. A number added to the mapping above needs a row here
// too, or sockErrName answers "Unknown" for it. Some rows, such as WSAEPROCLIM, have no errno
// leading to them and are reached only when that number is set directly.
const ErrorText kErrorTexts[] = {
    {WSAEINTR, "Interrupted system call"},
    {WSAEBADF, "Bad file number"},
    {WSAEACCES, "Access denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Operation would block"},
    {WSAEINPROGRESS, "Operation now in progress"},
    {WSAEALREADY, "Operation already in progress"},
    {WSAENOTSOCK, "Socket operation on non-socket"},
    {WSAEDESTADDRREQ, "Destination address required"},
    {WSAEMSGSIZE, "Message too long"},
    {WSAEPROTOTYPE, "Protocol is wrong type for socket"},
    {WSAENOPROTOOPT, "Bad protocol option"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEOPNOTSUPP, "Operation not supported on socket"},
    {WSAEPFNOSUPPORT, "Protocol family not supported"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Can't assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "ICMP network unreachable"},
    {WSAENETRESET, "Network was reset"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space is supported"},
    {WSAEISCONN, "Socket is already connected"},
    {WSAENOTCONN, "Socket is not connected"},
    {WSAESHUTDOWN, "Can't send after socket shutdown"},
    {WSAETOOMANYREFS, "Too many references"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAELOOP, "Too many levels of symbolic links"},
    {WSAENAMETOOLONG, "Name too long"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "Host is unreachable"},
    {WSAENOTEMPTY, "Directory not empty"},
    {WSAEPROCLIM, "EPROCLIM returned"},
    {WSAEUSERS, "EUSERS returned"},
    {WSAEDQUOT, "Disk quota exceeded"},
    {WSAESTALE, "ESTALE returned"},
    {WSAEREMOTE, "The object is remote"},
    {WSASYSNOTREADY, "System not ready"},
    {WSAVERNOTSUPPORTED, "Version is not supported"},
    {WSANOTINITIALISED, "Not initialized"},
    {WSAHOST_NOT_FOUND, "Host not found"},
    {WSATRY_AGAIN, "Try again"},
    {WSANO_RECOVERY, "Non-recoverable error"},
    {WSANO_DATA, "No data record available"},
};

}  // namespace

namespace zmsock {

// Pass errno straight after the failing call, before anything else can overwrite it. Passing 0
// clears both values.
void setErrorFromErrno(int error) {
    lastRawError = error;
    lastWsaError = wsaFromErrno(error);
}

void setErrorFromAddrInfo(int result) {
    // EAI_SYSTEM only says that the real cause is in errno, so errno is stored and mapped in its
    // place. Nothing that may change errno can run between the failed lookup and this call.
    lastRawError = result == EAI_SYSTEM ? errno : result;
    lastWsaError = result == EAI_SYSTEM ? wsaFromErrno(errno) : wsaFromAddrInfo(result);
}

}  // namespace zmsock

int wsaFromErrno(int error) {
    if (error == 0) return 0;
    for (const ErrnoMapping& m : kErrnoMap) {
        if (m.error == error) return m.wsa;
    }
    // An errno without a row passes through unchanged: ENOENT stays 2 on Linux, well outside the
    // 10000 range, and sockErrName calls it "Unknown".
    return error;
}

int wsaFromAddrInfo(int result) {
    switch (result) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
    // Any other lookup failure counts as non-recoverable. setErrorFromAddrInfo handles EAI_SYSTEM
    // itself, so its errno detail isn't lost here.
    default: return WSANO_RECOVERY;
    }
}

// Never answers null, and the text is a constant that the caller must not free.
const char* sockErrName(int error) {
    for (const ErrorText& t : kErrorTexts) {
        if (t.wsa == error) return t.text;
    }
    return "Unknown";
}

void sockSetLastError(int error) {
    lastWsaError = error;
    // An older errno would otherwise be printed beside the new number by sockErrText. With `error`
    // 0 both values are zero and the text becomes "No error".
    lastRawError = 0;
}

// Folds the thread's mapped number into the layer's result codes: invalid argument, aborted and
// reset become -2, in progress becomes -3, the rest stay as they are. A send failing with EPIPE is
// mapped to 10054 and so answers -2, while a time-out stays 10060. The result is also stored in
// the thread's record.
int sockLastErrNo() {
    int code = lastWsaError;
    if (code == WSAEINVAL || code == WSAECONNABORTED || code == WSAECONNRESET) code = -2;
    else if (code == WSAEINPROGRESS) code = -3;
    if (SockGlob* g = glob()) {
        // A recorded -2 sticks: later calls keep answering it whatever the newest error is, and
        // nothing here resets it. sockCheckConnection relies on this between its probes.
        if (g->lastError == -2) return -2;
        g->lastError = code;
    }
    return code;
}

int sockGetLastError(int* raw) {
    // The caller gets the mapped number before folding, not the errno: after a reset `*raw` is
    // 10054 while the result is -2.
    if (raw) *raw = lastWsaError;
    return sockLastErrNo();
}

int sockErrText(char* text, int length) {
    if (!text || length <= 0) return 0;
    int n;
    if (lastRawError == 0 && lastWsaError == 0)
        n = snprintf(text, size_t(length), "No error\n");
    else
        n = snprintf(text, size_t(length), "last WIN32 error %ld / winsock error %d: %s\n",
                     long(lastRawError), lastWsaError, sockErrName(lastWsaError));
    // snprintf answers the length the full text would need, so a cut text is reported as what
    // really fits. "No error\n" has 9 characters; with `length` 9 only 8 are stored before the
    // terminator, and 8 is returned.
    return n < length ? n : length - 1;
}

void sockPrint(const char* message) {
    if (!message) return;
    // The message goes in as an argument, never as the format, so a percent sign in it is printed
    // literally.
    trace(io(1), "%s", message);
    logWrite(message, -1);
    fputs(message, stdout);
    fflush(stdout);
}

void sockReportError(const char* message) {
    char errors[200];
    // Takes the calling thread's recorded error, so the failure must be recorded before this is
    // called.
    sockErrText(errors, sizeof errors);
    char text[256];
    snprintf(text, sizeof text, "%s\n %s", message ? message : "", errors);
    sockPrint(text);
    evtReport(EVT_ERROR, kSockEventId, 1, text);
}

namespace zmsock {

void logOrTrace(int traceCode, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The line is cut to 511 characters. When the log is active but the write fails, the line
    // still goes to the trace.
    if (logActive() && logWrite(line, -1)) return;
    trace(traceCode, "%s", line);
}

// Lets callers skip building a header that nobody would see.
bool dumpWanted() { return TrLevels()[TR_AREA_IO] >= 8 || logActive(); }

void dumpBytes(const char* header, const void* bytes, int length) {
    SockGlob* g = glob();
    // A thread without a record has no switch to consult, so its dumps show the bytes.
    const bool hidden = g && g->noDump;
    const bool toLog = logActive();
    if (hidden) {
        trace(io(8), "%s(%d bytes not shown)\n", header, length);
        if (toLog) {
            char line[256];
            snprintf(line, sizeof line, "%s(%d bytes not shown)\n", header, length);
            logWrite(line, -1);
        }
        return;
    }
    // The trace's answer to the header decides whether the rows below are formatted at all; the
    // log gets its own dump regardless.
    const bool toTrace = trace(io(8), "%s", header) > 0;
    if (toLog) {
        logWrite(header, -1);
        logDump(bytes, length, 1);
    }
    if (!toTrace || !bytes) return;
    const auto* p = static_cast<const unsigned char*>(bytes);
    char line[200];
    // Each row shows up to 32 bytes: a length of 70 gives rows of 32, 32 and 6.
    for (int off = 0; off < length; off += 32) {
        const int count = length - off < 32 ? length - off : 32;
        formatDumpLine(line, p + off, count, 1, false);
        trace(io(8), "%s\n", line);
    }
}

}  // namespace zmsock
