// Client streams: files on the GUI client, read and written through hints over the session's GUI
// connection (fs_clientlink.h). Nothing here touches a local file.
#include <string.h>

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

namespace {

constexpr int kCountDigits = 5;

// The client runtime's error numbers as FS codes; FS codes pass unmapped.
uint16_t clientStatusToFs(int status) {
    if (status >= FS_EENDOFFILE) return status <= FS_EUNEXPECTED ? status : FS_EUNEXPECTED;
    switch (status) {
        case CLIENT_ENOENT:
            return FS_EFILEABSENT;
        case CLIENT_EINTR:
            return FS_EINTERRUPT;
        case CLIENT_EBADF:
            return FS_EUNATTACHED;
        case CLIENT_ENOMEM:
            return FS_EMEMORY;
        case CLIENT_EACCES:
            return FS_EPERMISSION;
        case CLIENT_EEXIST:
            return FS_EFILEEXISTS;
        case CLIENT_EINVAL:
            return FS_EARGUMENT;
        case CLIENT_EMFILE:
            return FS_EMAXATTACH;
        case CLIENT_ENOSPC:
            return FS_EFILESPACE;
        case CLIENT_EDEADLK:
            return FS_EDEADLOCK;
        default:
            return FS_EUNEXPECTED;
    }
}

// One report of a stream routine: a failure (number not 0, end of file aside) fills and pushes
// the stream's error record; everything else is a debug line.
void report(Session& s, const char* routine, const char* message, const char* path, int number) {
    if (number == 0 || number == FS_EENDOFFILE) {
        if (path) {
            trace(fsiCode(15), " %-15.15s: %s - %s - %d.\n", routine, message, path, number);
        } else {
            trace(fsiCode(15), " %-15.15s: %s - %d.\n", routine, message, number);
        }
        return;
    }
    s.stream.err = FSIERRREC{"C-Library", routine, message, routine, static_cast<uint16_t>(number)};
    fsErrPush(&s.stream.err);
    const char* text = number >= FS_EENDOFFILE ? fsErrorText(static_cast<uint16_t>(number))
                                               : "client error";
    if (path) {
        trace(fsiCode(5), "%s %-15.15s: %s - errno = %d [%s - %s].\n", kTagError, routine, message,
              number, text, path);
    } else {
        trace(fsiCode(5), "%s %-15.15s: %s - errno = %d [%s].\n", kTagError, routine, message,
              number, text);
    }
}

uint16_t sendHint(Session& s, const char* routine, const FsClientHint& hint) {
    const FsClientLink& link = s.clientLink;
    if (link.sendHint && link.sendHint(&hint) == 0) return 0;
    report(s, routine, "Hint send failed", nullptr, FS_EUNEXPECTED);
    return FS_EUNEXPECTED;
}

// Asks the client for the status of the exchange; the answer is also the session's last file
// error.
uint16_t statusExchange(Session& s, const char* routine) {
    uint16_t rc = sendHint(s, routine, FsClientHint{CLIENT_HINT_STREAM_STATUS, 0, 0, nullptr, 0});
    if (rc == 0) {
        const int status = s.clientLink.hintReply ? s.clientLink.hintReply() : -1;
        if (status < 0) {
            rc = FS_EUNEXPECTED;
            report(s, routine, "Hint read - no status received", nullptr, rc);
        } else if (status > 0) {
            rc = clientStatusToFs(status);
            report(s, routine, "Error returned by client ", nullptr, status);
            if (rc == FS_EENDOFFILE && s.clearPendingError) s.clearPendingError();
        }
    }
    s.fileErrno = rc;
    return rc;
}

bool digits(const char* text, int count) {
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

}  // namespace

namespace fsi_internal {

uint16_t attachGStrm(Session& s, const char* path, uint16_t flags) {
    const char* routine = "attachGStrm";
    const size_t length = strlen(path);
    uint16_t rc = sendHint(
        s, routine,
        FsClientHint{CLIENT_HINT_STREAM_OPEN, flags, static_cast<uint32_t>(length), path, length});
    if (rc == 0) rc = statusExchange(s, routine);
    if (rc == 0) report(s, routine, "Stream opened", path, 0);  // failures are reported already
    return rc;
}

uint16_t detachGStrm(Session& s) {
    const char* routine = "detachGStrm";
    fsFree(s.stream.readBuffer);
    s.stream.readBuffer = nullptr;
    s.stream.readSize = 0;
    uint16_t rc = sendHint(s, routine, FsClientHint{CLIENT_HINT_STREAM_CLOSE, 0, 0, nullptr, 0});
    if (rc == 0) rc = statusExchange(s, routine);
    return rc;
}

uint16_t readGStrm(Session& s, char* buffer, uint16_t size, uint16_t* length) {
    const char* routine = "readGStrm";
    *length = 0;
    uint16_t rc = sendHint(s, routine, FsClientHint{CLIENT_HINT_READ_STREAM, size, 0, nullptr, 0});
    if (rc) return rc;
    char kind = 0;
    const int got = s.clientLink.readReply ? s.clientLink.readReply(s.stream.reply, &kind) : -1;
    // The count must be five decimal digits: anything else would size the read on garbage.
    if (got < 1 + kCountDigits || kind != 'K' || !digits(s.stream.reply, 1 + kCountDigits)) {
        report(s, routine, "Failed to read the FKERN_RD hint", nullptr, FS_EUNEXPECTED);
        return FS_EUNEXPECTED;
    }
    const int encoding = s.stream.reply[0] - '0';
    size_t count = 0;
    for (int i = 1; i <= kCountDigits; ++i) count = count * 10 + (s.stream.reply[i] - '0');
    if (count == 0) {
        rc = statusExchange(s, routine);
        return rc == FS_EENDOFFILE ? 0 : rc;
    }
    // The buffer holds the whole encoded count, which may be larger than the caller's buffer.
    if (count > s.stream.readSize) {
        rc = s.stream.readBuffer ? fsRealloc(&s.stream.readBuffer, count)
                                 : fsMalloc(&s.stream.readBuffer, count);
        if (rc) {
            report(s, routine, "Read/translate failed", nullptr, rc);
            return rc;
        }
        s.stream.readSize = count;
    }
    size_t produced = 0;
    const int failed = s.clientLink.readEncoded
                           ? s.clientLink.readEncoded(encoding, s.stream.readBuffer, count, buffer,
                                                      size, &produced)
                           : -1;
    if (failed || produced > size) {
        report(s, routine, "Read/translate failed", nullptr, FS_EUNEXPECTED);
        return FS_EUNEXPECTED;
    }
    *length = static_cast<uint16_t>(produced);
    return 0;
}

uint16_t writeGStrm(Session& s, const char* buffer, uint16_t* length, uint16_t* written) {
    const char* routine = "writeGStrm";
    *written = 0;
    uint16_t rc = sendHint(s, routine,
                           FsClientHint{CLIENT_HINT_WRITE_STREAM, *length, 0, buffer, *length});
    if (rc == 0) rc = statusExchange(s, routine);
    if (rc == FS_EENDOFFILE) return 0;  // the client wrote nothing
    if (rc == 0) *written = *length;
    return rc;
}

}  // namespace fsi_internal

void fsBindClientLink(FsClientLink link) { session().clientLink = link; }
