// Trace lines, buffering, file names, opening and rotation.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "kernel/config/config.h"
#include "kernel/traceutil/trace_context.h"
#include "kernel/zmbus/zmbus.h"

// Zero-filled for each new thread: until a context is set, levelOn finds null and trace answers 0.
thread_local TrThreadState trThread;
TrSettings trSettings;

const char kKernelVersionText[] = "9.50.14 (9.50.14.0) PR";
const char kKernelBuildStamp[] = __DATE__;

namespace {

bool endsWithTrc(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".TRC") == 0;
}

// The zero test is needed because strchr also finds the terminating zero of its string.
bool endsAsDirectory(char c) { return c != '\0' && strchr("/\\:[];<>^", c) != nullptr; }

// The time stamp of `mode` with its trailing blank; answers its length.
int formatStamp(char* out, int room, int mode) {
    timespec ts;
    if (mode == 2) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Milliseconds are kept to 31 bits, so the counter starts over after about 24.8 days.
        // 12345678 ms prints as "12345.678 ".
        const uint64_t ms = (uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000)) & 0x7fffffffu;
        return snprintf(out, size_t(room), "%u.%03u ", unsigned(ms / 1000), unsigned(ms % 1000));
    }
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    return snprintf(out, size_t(room), "%02d%02d%02d.%03d ", local.tm_hour, local.tm_min,
                    local.tm_sec, int(ts.tv_nsec / 1000000));
}

// `value` right-aligned in `width` characters (wider when it needs more), as "%*d" would.
int putNumber(char* out, int value, int width) {
    // Enough for ten digits and a sign. Digits are produced last first and copied out in reverse:
    // -1 in width 4 gives "  -1".
    char digits[12];
    int n = 0;
    // Negating as unsigned also works for the smallest int, whose positive value does not fit an
    // int.
    unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    int length = 0;
    for (int pad = width - n; pad > 0; --pad) out[length++] = ' ';
    while (n > 0) out[length++] = digits[--n];
    return length;
}

// Formats one line at the end of the buffer, in at most `room` bytes (room <= 1024). Answers the
// number of characters added.
int formatLine(TrContext* c, int code, const char* format, va_list args, int room) {
    char* line = c->buffer + c->used;
    int n = 0;
    const bool blankLine = format[0] == '\n' && format[1] == '\0';
    if (c->atLineStart && !blankLine) {
        const int mode = trSettings.stampMode.load(std::memory_order_relaxed);
        const int every = trSettings.stampEvery.load(std::memory_order_relaxed);
        if (mode != 0 && every >= 2) {
            // A stamp line of its own comes before every `every`-th line. The stamp's trailing
            // blank becomes the newline, and the counter restarts: with 3, two lines pass
            // unstamped before the next stamp.
            if (--c->stampCountdown <= 0) {
                n += formatStamp(line + n, room - n, mode);
                line[n - 1] = '\n';
                c->stampCountdown = every;
            }
            line[n++] = ' ';
        }
        if (trSettings.includeLevels.load(std::memory_order_relaxed)) {
            // Code 163 is area 10, level 3, and gives "  10| 3|". Code -1 gives "  -1| 0|".
            const bool header = code <= 0;
            n += putNumber(line + n, header ? code : code >> 4, 4);  // "%4d|%2d|"
            line[n++] = '|';
            n += putNumber(line + n, header ? 0 : code & 15, 2);
            line[n++] = '|';
        }
        if (mode != 0 && every < 2) n += formatStamp(line + n, room - n, mode);
        // The first line in an empty buffer ends its prefix with '-', so the file shows where each
        // written block began.
        if (n > 0 && c->used == 0) line[n - 1] = '-';
    }
    const int textRoom = room - n;
    if (textRoom < 8) return 0;  // only a nearly full start-up buffer comes this close
    int length;
    va_list copy;
    va_copy(copy, args);
    const int text = vsnprintf(line + n, size_t(textRoom), format, copy);
    va_end(copy);
    if (text < 0) {
        length = n;
    } else if (text >= textRoom) {
        // The last six bytes of the room take the mark and its terminating zero. With a room of
        // 1024 and an 8-character prefix, 1010 characters of text remain and the length is 1023.
        memcpy(line + room - 6, " ...\n", 6);
        length = room - 1;
    } else {
        length = n + text;
        // The format was not "\n" but its result is, as with "%s"; the prefix already written is
        // dropped.
        if (text == 1 && line[n] == '\n' && n > 0) {  // a blank line stays blank
            line[0] = '\n';
            length = 1;
        }
    }
    if (length == 0) return 0;
    c->used += length;
    // Decides whether the next call starts with a prefix or continues this line.
    c->atLineStart = line[length - 1] == '\n';
    return length;
}

// Writes straight into the buffer instead of going through vtrace, which wants 1024 free bytes:
// after the first header line the start-up buffer no longer has them, and vtrace would flush and
// open the file too early. A line is skipped when fewer than 64 bytes are left.
void formatHeaderLine(TrContext* c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int room = c->bufferBytes - c->used;
    if (room >= 64) formatLine(c, -1, format, args, room < kTrLineMax ? room : kTrLineMax);
    va_end(args);
}

void failAndSilence(TrContext* c) {
    c->openFailed = 1;
    trSetAllLevels(0);
}

// Opens rotated file `index` emptied, and writes the banner into it.
void openNextFile(TrContext* c, int index) {
    if (!c->path[0]) return;
    // Built from the configured path, since `currentFile` already holds an index. For "d/k.TRC",
    // thread id "abc" and index 2 the name is "d/kabc_2.TRC". `path` is left alone and goes on
    // naming the first file.
    std::string name = c->configuredPath;
    if (endsWithTrc(name)) name.resize(name.size() - 4);
    name += TrThreadIdText();
    if (index > 0 && c->maxFiles > 1) name += "_" + std::to_string(index);
    name += ".TRC";
    if (name.size() > size_t(kTrPathMax - 1)) name.resize(size_t(kTrPathMax - 1));
    if (!trOpenFile(c, name.c_str(), "w+")) {
        failAndSilence(c);
        return;
    }
    TrBanner();
}

// The current file reached its size limit.
void rotate(TrContext* c) {
    // Cleared before the banner is written: a flush during the banner would otherwise find the
    // limit still reached and rotate again.
    c->bytesWritten = 0;
    // A copy is needed because trOpenFile writes the name into `currentFile`.
    std::string current = c->currentFile;
    trCloseFile(c);
    if (c->maxFiles <= 1) {
        // "r+" starts at the beginning without emptying the file, so older lines stay beyond the
        // newly written ones.
        if (!trOpenFile(c, current.c_str(), "r+")) {
            failAndSilence(c);
            return;
        }
        c->suppress = 0;
        TrBanner();
        return;
    }
    // With three files the index runs 1, 2, 3, 1. Once `wrapped` is set, TrInit appends rather
    // than empties.
    if (++c->fileIndex > c->maxFiles) {
        c->fileIndex = 1;
        c->wrapped = 1;
    }
    openNextFile(c, c->fileIndex);
}

}  // namespace

void trSetAllLevels(int level) {
    for (int& l : trThread.levels) l = level;
}

// The descriptor is opened first because fopen cannot set the permissions. fdopen does not empty a
// file, so "w" needs O_TRUNC here. `file` is overwritten without being closed, so an earlier file
// must be closed first. On failure the context stays as it was.
bool trOpenFile(TrContext* c, const char* name, const char* mode) {
    int flags = O_CLOEXEC | O_CREAT;
    if (mode[0] == 'w') flags |= O_RDWR | O_TRUNC;
    if (mode[0] == 'a') flags |= O_WRONLY | O_APPEND;
    if (mode[0] == 'r') flags |= O_RDWR;
    const int fd = open(name, flags, 0600);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, mode);
    if (!f) {
        close(fd);
        return false;
    }
    c->file = f;
    snprintf(c->currentFile, sizeof c->currentFile, "%s", name);
    return true;
}

void trCloseFile(TrContext* c) {
    if (!c->file) return;
    fclose(c->file);
    c->file = nullptr;
}

// A directory gets the thread id as file name: "d/" with id "abc" gives "d/abc.TRC". A file path
// without limits is used as it is, so threads share it. With limits, id and index go in before the
// extension: "d/k.TRC" with three files, a size limit and index 1 gives "d/kabc_1.TRC". The result
// is cut to 127 bytes.
void TrBuildFileName(const char* configuredPath, const char* threadIdText, unsigned maxFiles,
                     uint64_t maxFileSize, unsigned fileIndex, char out[128]) {
    std::string name = configuredPath ? configuredPath : "";
    const std::string index = "_" + std::to_string(fileIndex);
    if (name.empty() || endsAsDirectory(name.back())) {
        name += threadIdText;
    } else if (maxFiles > 1 || maxFileSize != 0) {
        if (!endsWithTrc(name)) {
            name += threadIdText;
        } else {
            name.resize(name.size() - 4);
            // A name such as "k_1" already carries an index and is left alone.
            if (name.size() < 2 || name[name.size() - 2] != '_') {
                if (maxFiles > 1 && maxFileSize != 0) name += threadIdText;
                if (maxFiles > 1) name += index;
            }
            if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name += threadIdText;
            name += ".TRC";
        }
    }
    if (fileIndex != 0 && maxFiles > 1 && !endsWithTrc(name)) name += index;
    if (name.size() < 5 || !endsWithTrc(name)) name += ".TRC";
    snprintf(out, kTrPathMax, "%s", name.c_str());
}

namespace {
// Whether a line of `code` passes the thread's levels (a negative code always does).
inline bool levelOn(const TrThreadState& t, int code) {
    // The upper bits of a code are the area and the low four the level; the area is checked
    // against the table size before it is used as an index.
    const TrContext* c = t.context;
    if (!c) return false;
    return code < 0 ||
           !(c->suppress || (code >> 4) >= TR_AREA_COUNT || (code & 15) > t.levels[code >> 4]);
}
}  // namespace

bool TrLevelOn(int code) { return levelOn(trThread, code); }

int trace(int code, const char* format, ...) {
    // The level test comes before anything else: a disabled call costs a thread-local read.
    if (!levelOn(trThread, code)) return 0;
    va_list args;
    va_start(args, format);
    const int n = vtrace(code, format, args);
    va_end(args);
    return n;
}

int vtrace(int code, const char* format, va_list args) {
    TrThreadState& t = trThread;
    TrContext* c = t.context;
    // Callers can come here without trace(), so the level test is repeated below. These checks
    // come first and stop negative codes too.
    if (!c || !format || c->openFailed || c->terminated || !c->configuredPath[0]) return 0;
    if (!c->path[0] && !c->file) return 0;
    if (code >= 0 &&
        (c->suppress || (code >> 4) >= TR_AREA_COUNT || (code & 15) > t.levels[code >> 4])) {
        return 0;
    }
    // Kept so that a trace call between a failing system call and the check of errno does no harm.
    const int savedErrno = errno;
    const int savedSuppress = c->suppress;
    // Lines with a code of 0 or more that flushing or opening may cause are dropped; negative
    // codes still pass, which the banner and load log rely on.
    c->suppress = 1;
    int written = 0;
    // One flush may not free a full line: if it rotates, the banner lands in the buffer, and a
    // second flush has to write that out.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (c->buffer && c->bufferBytes - c->used >= kTrLineMax) break;
        TrFlush(0);
        if (c->openFailed || c->terminated) break;
    }
    if (c->buffer && c->bufferBytes - c->used >= kTrLineMax && !c->openFailed && !c->terminated) {
        written = formatLine(c, code, format, args, kTrLineMax);
        if (c->capacity == 0) TrFlush(1);
    }
    c->suppress = savedSuppress;
    errno = savedErrno;
    return written;
}

// With an open file the waiting bytes are written. With no file and no environment started they
// are discarded. With the environment started they stay in the buffer until it lacks room for a
// full line; then the file is opened, provided the misc level is at least 1.
void TrFlush(int flushFile) {
    TrContext* c = trThread.context;
    if (!c) return;
    if (c->file || !c->environmentStarted) {
        if (c->used > 0 && c->file) {
            const int block = c->used;
            if (c->crtFlag) {
                const int saved = c->suppress;
                // Keeps the copied block from being traced again as a new line.
                c->suppress = 1;
                TrDebugMessage("%.*s", block, c->buffer);
                c->suppress = saved;
            }
            const size_t done = fwrite(c->buffer, 1, size_t(block), c->file);
            c->used = 0;  // before a rotation, which writes the banner into the buffer
            if (c->maxFileSize != 0 && c->maxFiles != 0 && done == size_t(block)) {
                c->bytesWritten += uint64_t(block);
                // Tested after the write, so a file ends with the whole block that reached the
                // limit and may exceed it by part of that block.
                if (c->bytesWritten >= c->maxFileSize) rotate(c);
            }
        } else {
            c->used = 0;
        }
        if (c->closePending && c->file) {
            // A rotation just above may have put the banner of the new file into the buffer; it is
            // written before that file is closed.
            if (c->used > 0) fwrite(c->buffer, 1, size_t(c->used), c->file);
            c->used = 0;
            trCloseFile(c);
            c->closePending = 0;
        }
        if (flushFile && c->file) fflush(c->file);
        return;
    }
    if (trThread.levels[TR_AREA_MISC] >= 1 &&
        (!c->buffer || c->bufferBytes - c->used < kTrLineMax)) {
        if (TrInit(1)) TrFlush(flushFile);
    }
}

// Mode 0 sets up the start-up buffer with the header and opens nothing. Mode 1 builds the name,
// opens the file and writes the waiting lines, the load log and the banner. Mode -1 opens `path`
// as it stands. Answers 0 when nothing was set up or opened, also when modes 0 and 1 find a file
// open.
int TrInit(int mode) {
    TrContext* c = trThread.context;
    if (!c) return 0;
    if (mode >= 0 && c->file) return 0;
    if (mode == 0) {
        if (trThread.levels[TR_AREA_MISC] < 1) return 0;
        char* earlier = c->ownsBuffer ? c->buffer : nullptr;  // a restart drops the old buffer
        c->savedCapacity = c->capacity;
        c->buffer = c->startupBuffer;
        c->bufferBytes = kTrLineMax;
        c->ownsBuffer = 0;
        c->capacity = kTrLineMax;
        c->used = 0;
        c->atLineStart = 0;
        // Freed only after the context points to the start-up buffer, and with suppression on, so
        // that the free cannot add lines to the block being released.
        if (earlier) {
            const int saved = c->suppress;
            c->suppress = 1;
            xfree(earlier, __FILE__, __LINE__);
            c->suppress = saved;
        }
        const time_t now = time(nullptr);
        tm t;
        localtime_r(&now, &t);
        formatHeaderLine(c, "\n");
        formatHeaderLine(c, "\n");
        formatHeaderLine(c, "TrInit: trace initialised at %02d/%d/%d %d:%02d:%02d\n",
                         t.tm_year - 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        formatHeaderLine(c, "\n");
        formatHeaderLine(c, "TrInit: KAL-VO    Version: %s Date: %12s\n", kKernelVersionText,
                         kKernelBuildStamp);
        return 1;
    }
    char name[kTrPathMax];
    if (mode == 1) {
        TrBuildFileName(c->configuredPath, TrThreadIdText(), c->maxFiles, c->maxFileSize,
                        c->fileIndex, name);
        snprintf(c->path, sizeof c->path, "%s", name);
    } else {
        snprintf(name, sizeof name, "%s", c->path);
    }
    // Only a size-limited trace that has written nothing and never wrapped empties its file.
    // Otherwise lines are appended, which lets threads share one file and a reopened file keep its
    // text.
    const bool fresh = c->maxFileSize != 0 && c->maxFiles >= 1 && c->bytesWritten == 0 && !c->wrapped;
    if (c->terminated) return 0;
    c->justOpened = 1;
    if (!name[0] || !trOpenFile(c, name, fresh ? "w+" : "a")) {
        c->openFailed = 1;
        return 0;
    }
    if (mode == 1 && c->buffer == c->startupBuffer) {
        // The start-up buffer gives way to one of the configured size.
        const int bytes = c->savedCapacity > kTrLineMax ? c->savedCapacity : kTrLineMax;
        char* allocated = static_cast<char*>(xmalloc(size_t(bytes), __FILE__, __LINE__));
        TrFlush(0);  // the lines held in the start-up buffer come first
        if (allocated) {
            c->buffer = allocated;
            c->bufferBytes = bytes;
            c->ownsBuffer = 1;
        }
        c->capacity = c->savedCapacity;
    } else if (mode == 1) {
        TrFlush(0);
    }
    if (c->justOpened) {
        if (mode == 1) {
            // Traced line by line so that each gets its own prefix; a last line without a newline
            // is included.
            if (configManager* cm = getConfigManager()) {
                const std::string log = cm->loadLog;
                size_t pos = 0;
                while (pos < log.size()) {
                    size_t end = log.find('\n', pos);
                    if (end == std::string::npos) end = log.size();
                    trace(-1, "%.*s\n", int(end - pos), log.c_str() + pos);
                    pos = end + 1;
                }
            }
        }
        TrBanner();
        c->justOpened = 0;
    }
    return 1;
}
