// The bus log and the dump-line formatter it shares with the trace.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "kernel/zmbus/zmbus.h"
#include "platform/dirs/dirs.h"

namespace {

// Keeps a log per thread, in a record held in a thread-local slot, and formats bytes as dump
// lines. The log file is never created here: without an existing one the record stays in place
// with no descriptor, and writes return at once. logWrite opens the log on first use, and logDump
// passes its formatted lines through it. A failed write closes the log and drops the record, so a
// later logWrite tries to open it again.
constexpr size_t kMaxDirLength = 118;
// With CR LF this makes 256, the size of the line buffer in logWrite.
constexpr int kLineRoom = 254;  // characters of a line before its CR LF, prefix included

struct BusLogRecord {
    int state;
    int fd;  // -1 while the log is off
    char prefix[16];
    int prefixLength;
};

// Serves both as the slot's release function and as the last step of logClose. The record comes
// from calloc, hence free.
void releaseRecord(void* object) {
    auto* record = static_cast<BusLogRecord*>(object);
    if (record->fd >= 0) close(record->fd);
    free(record);
}

BusLogRecord* currentRecord() { return static_cast<BusLogRecord*>(thGetThreadLocal(TH_SLOT_BUSLOG)); }

// Opens "zmbus.log" only when it is already there as a regular file of our own user.
int openExistingLog() {
    const std::string dir = platform::dirs::runDir();
    // 118 characters plus "/zmbus.log" give a path of at most 128.
    if (dir.empty() || dir.size() > kMaxDirLength) return -1;
    const std::string path = dir + "/zmbus.log";
    // Without O_CREAT a missing file leaves the log off. O_APPEND puts each write at the end of
    // the file, even when several threads have it open.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // Checks the opened descriptor, not the path, so the answer holds for the very file that will
    // be written.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, otherwise the loop could spin forever.
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

const char kHex[] = "0123456789abcdef";

}  // namespace

void logOpen() {
    thSetReleaseFunction(TH_SLOT_BUSLOG, releaseRecord);
    if (currentRecord()) return;
    auto* record = static_cast<BusLogRecord*>(calloc(1, sizeof(BusLogRecord)));
    if (!record) return;
    record->state = 1;
    // calloc leaves 0 here, which is a valid descriptor that releaseRecord would close.
    record->fd = -1;
    record->prefixLength =
        snprintf(record->prefix, sizeof record->prefix, "%lx: ", thThreadId());
    if (!thSetThreadLocals(TH_SLOT_BUSLOG, record)) {
        free(record);
        return;
    }
    record->fd = openExistingLog();
    // The record stays in the slot, so later writes don't try to open the file again.
    if (record->fd < 0) return;
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char line[96];
    // The date is year/month/day with two digits for years from 2000 to 2099: 5 March 2024 has
    // tm_year 124 and prints as 24/3/5.
    const int n = snprintf(line, sizeof line, "\nlogOpen: threadId 0x%lx at %02d/%d/%d %d:%02d:%02d\r\n",
                           thThreadId(), t.tm_year - 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                           t.tm_min, t.tm_sec);
    if (!writeAll(record->fd, line, size_t(n))) logClose();
}

int logActive() {
    BusLogRecord* record = currentRecord();
    // No record yet counts as active, since the next logWrite will try to open the log.
    return !record || record->fd >= 0;
}

int logWrite(const char* text, int length) {
    if (!currentRecord()) logOpen();
    BusLogRecord* record = currentRecord();
    if (!record || record->fd < 0) return 0;
    if (!text) return 1;
    const size_t total = length < 0 ? strlen(text) : size_t(length);
    // A prefix of 6 characters leaves 248, so a line of 300 is written as pieces of 248 and 52,
    // each with the prefix.
    const size_t pieceRoom = size_t(kLineRoom - record->prefixLength);
    char line[256];
    memcpy(line, record->prefix, size_t(record->prefixLength));
    size_t pos = 0;
    while (pos < total) {
        const char* start = text + pos;
        const void* lf = memchr(start, '\n', total - pos);
        size_t lineLength = lf ? size_t(static_cast<const char*>(lf) - start) : total - pos;
        bool ended = lf != nullptr;  // the piece ends at a line feed or is split
        size_t consumed = lineLength + (lf ? 1 : 0);
        // In a split the line feed is not consumed; it is found again with the rest of the line.
        if (lineLength > pieceRoom) {
            lineLength = pieceRoom;
            consumed = pieceRoom;
            ended = true;
        }
        size_t n = size_t(record->prefixLength);
        memcpy(line + n, start, lineLength);
        n += lineLength;
        if (ended) {
            // A line already ending in CR gets only the LF. Text without a final line feed gets
            // neither.
            if (lineLength == 0 || start[lineLength - 1] != '\r') line[n++] = '\r';
            line[n++] = '\n';
        }
        if (!writeAll(record->fd, line, n)) {
            logClose();
            return 0;
        }
        pos += consumed;
    }
    return 1;
}

// Returns the length without the final NUL. `out` must have room for the worst case, octal: 32
// bytes take 1 + 96 + 15 characters and the NUL.
int formatDumpLine(char* out, const unsigned char* bytes, int count, int mode, bool octal) {
    int n = 0;
    out[n++] = ' ';
    const bool characters = mode == 1 || mode >= 32;
    const char fill = mode == 1 ? '~' : char(mode);
    for (int i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        if (characters) {
            if (b == ' ') {
                out[n++] = fill;
                out[n++] = ' ';
            } else if (b == (unsigned char)fill) {
                // The fill character itself is doubled to tell it from a space. In mode 1 the
                // bytes 41 20 7e 0a become " A ~ ~~0a".
                out[n++] = fill;
                out[n++] = fill;
            } else if (b > ' ' && b <= '~') {
                out[n++] = char(b);
                out[n++] = ' ';
            } else {
                out[n++] = kHex[b >> 4];
                out[n++] = kHex[b & 15];
            }
            continue;
        }
        // Number modes group bytes in pairs: 41 42 43 gives " 4142 43" in hex and " 101102 103" in
        // octal.
        if (i > 0 && i % 2 == 0) out[n++] = ' ';
        if (mode == 0 || !octal) {
            out[n++] = kHex[b >> 4];
            out[n++] = kHex[b & 15];
        } else {
            out[n++] = char('0' + (b >> 6));
            out[n++] = char('0' + ((b >> 3) & 7));
            out[n++] = char('0' + (b & 7));
        }
    }
    out[n] = '\0';
    return n;
}

int logDump(const void* bytes, int length, int mode) {
    if (!bytes) return logWrite(" Null ptr\n", -1);
    const auto* p = static_cast<const unsigned char*>(bytes);
    char line[168];
    for (int pos = 0; pos < length; pos += 32) {
        const int count = length - pos < 32 ? length - pos : 32;
        const int n = formatDumpLine(line, p + pos, count, mode, false);
        // The line feed overwrites the NUL, so the length must be passed explicitly.
        line[n] = '\n';
        if (!logWrite(line, n + 1)) return 0;
    }
    return 1;
}

void logClose() {
    BusLogRecord* record = currentRecord();
    if (!record) return;
    // The slot is cleared first so that currentRecord() cannot return the freed record.
    thSetThreadLocals(TH_SLOT_BUSLOG, nullptr);
    releaseRecord(record);
}
