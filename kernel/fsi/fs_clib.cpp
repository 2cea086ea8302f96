// The C-Library driver: text files read and written a line per record, binary files read in byte
// runs of the caller's buffer size, and the GUI client's files (client streams, fs_clstream.cpp).
//
// Text files are written with "\n" after each record; reads drop every carriage return, so files
// written with "\r\n" read the same.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

namespace {

// Serves file requests through one entry, fs_clib, which checks the driver state and passes the
// service to a function. Attaching stores a ClibOpenFile in the session's table, and its slot
// number is the handle that later reads, writes and detaches look up with openFile. System call
// results go through reportResult, which traces them and turns a failure into an error record and
// an FS code. It names the routine from s.clib.routines, so a RoutineScope must be open around it.
// End of file or a write clears a file's positioned field, which makes the next read of a local
// file rewind.
constexpr uint16_t kFirstSlots = 8;
constexpr uint16_t kGrowSlots = 4;
// Has to fit uint16_t, since aheadPos and aheadEnd are cast to that type; the highest position
// readLine stores is 8192 itself.
constexpr uint16_t kReadAhead = 8192;
constexpr char kWho[] = "fs_clib";

// The answered text may lie in buffer, so the pointer is good only as long as the caller's buffer
// is.
const char* errnoText(int number, char* buffer, size_t size) {
    // The GNU strerror_r answers its text (possibly a static one) rather than filling buffer.
    return strerror_r(number, buffer, size);
}

// Reports one C runtime call. A result of -1 is a failure: the driver's error record is pushed,
// the error number kept as the session's file error, and the number answered as an FS code.
uint16_t reportResult(Session& s, long result, int number, const char* call, const char* path,
                      int fd, const char* success) {
    // number counts only when result is -1, so a leftover errno does no harm after a success.
    // Opening a missing file gives -1 and ENOENT (2): the record reads C-Library, attachHandle,
    // C-RTL, open, 2, the file error becomes 2 and the answer is FS_EFILEABSENT. Any other result,
    // be it a descriptor, an offset or a byte count, answers 0.
    const char* routine = s.clib.routines.top();
    SafeText shown;
    safeText(&shown, path, path ? strlen(path) : 0, 2000, false);
    if (result != -1) {
        // Calls that work on a name alone pass -1 as fd, which leaves the descriptor out of the
        // trace line.
        if (fd >= 0) {
            trace(fsiCode(15), "%s %-15.15s: %s(%s, fd=%d) - %s.\n", kTagDebug, routine, call,
                  shown.text, fd, success);
        } else {
            trace(fsiCode(15), "%s %-15.15s: %s(%s) - %s.\n", kTagDebug, routine, call,
                  shown.text, success);
        }
        return 0;
    }
    s.clib.err = FSIERRREC{"C-Library", routine, "C-RTL", call, static_cast<uint16_t>(number)};
    fsErrPush(&s.clib.err);
    char buffer[128];
    const char* text = errnoText(number, buffer, sizeof buffer);
    if (fd >= 0) {
        trace(fsiCode(5), "%s %-15.15s: %s(%s, fd=%d) - errno = %d [%s].\n", kTagError, routine,
              call, shown.text, fd, number, text);
    } else {
        trace(fsiCode(5), "%s %-15.15s: %s(%s) - errno = %d [%s].\n", kTagError, routine, call,
              shown.text, number, text);
    }
    s.fileErrno = number;
    return clibErrnoToFs(number);
}

// Answers null both for a handle past the table and for an empty slot, so callers report a handle
// used after its detach as FS_EUNATTACHED. Without a table slots is 0, and the null table is not
// touched.
ClibOpenFile* openFile(Session& s, uint16_t handle) {
    return handle < s.clib.slots ? s.clib.table[handle] : nullptr;
}


// Strips the temporary bit so that the result can be compared with the plain types; without info
// the answer is 0xFF instead of a type.
uint8_t baseType(const FSIFILEINFO* info) {
    return info ? static_cast<uint8_t>(info->fileType & ~FS_TEMPORARY) : 0xFF;
}

bool localType(uint8_t type) { return type == FS_TEXTSEQ || type == FS_BINSEQ; }

// The client runtime's open flags of an attach mode (its low three bits).
uint16_t clientOpenFlags(uint16_t mode, uint8_t type) {
    // Modes other than 2, 3 and 4 keep this read-only value, as they do in localOpenFlags.
    uint16_t flags = CLIENT_O_RDONLY;
    switch (mode & 7) {
        case 2:
            flags = CLIENT_O_WRONLY | CLIENT_O_APPEND;
            break;
        case 3:
            flags = CLIENT_O_RDWR | CLIENT_O_APPEND;
            break;
        case 4:
            flags = CLIENT_O_WRONLY | CLIENT_O_CREAT | CLIENT_O_TRUNC;
            break;
        default:
            break;
    }
    return static_cast<uint16_t>(flags | (type == FS_TEXTSEQ ? CLIENT_O_TEXT : CLIENT_O_BINARY));
}

// The same meaning in this system's own flags.
int localOpenFlags(uint16_t mode) {
    // Modes 2 and 3 lack O_CREAT, so appending to a missing file fails with ENOENT; only mode 4
    // makes the file. O_CLOEXEC keeps the descriptor out of programs started with exec.
    switch (mode & 7) {
        case 2:
            return O_WRONLY | O_APPEND | O_CLOEXEC;
        case 3:
            return O_RDWR | O_APPEND | O_CLOEXEC;
        case 4:
            return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        default:
            return O_RDONLY | O_CLOEXEC;
    }
}

// On success the caller owns *out and releases it with fsFree; on failure the callers return
// without freeing. A null request is passed on as a null name of length 0. The failure is an FS
// code and not an errno, so its record is built here and not in reportResult.
uint16_t copyName(Session& s, const FSIREQ* request, uint16_t length, char** out) {
    const uint16_t rc = fsCopyName(request ? request->data : nullptr, request ? length : 0, out);
    if (rc) {
        s.clib.err = FSIERRREC{"C-Library", s.clib.routines.top(), "C-Library", "fsCopyName", rc};
        fsErrPush(&s.clib.err);
    }
    return rc;
}

// Creates or truncates a local file and closes it again.
uint16_t truncateFile(Session& s, const char* path) {
    // The permission 0600 matters only for a new file; an existing one keeps its mode and loses
    // its content. After a successful creat the answer is that of the close.
    errno = 0;
    const int fd = creat(path, 0600);
    const int number = errno;
    uint16_t rc = reportResult(s, fd, number, "creat", path, -1, "Successfully created file");
    if (rc) return rc;
    const int closed = close(fd);
    return reportResult(s, closed, errno, "close", path, fd, "Successfully closed file");
}

// FS_CLEAR, and FS_CREATE once the type is checked.
uint16_t truncateNamed(Session& s, uint16_t length, const FSIREQ* request) {
    // Opens no RoutineScope of its own, so traces and records carry the name its caller has
    // pushed, createFile or clearFile.
    char* path = nullptr;
    if (uint16_t rc = copyName(s, request, length, &path)) return rc;
    const uint16_t rc = truncateFile(s, path);
    fsFree(path);
    return rc;
}

uint16_t createFile(Session& s, uint16_t length, const FSIREQ* request, const FSIFILEINFO* info) {
    RoutineScope scope(s.clib.routines, "createFile");
    const uint8_t type = baseType(info);
    // The type is checked before the name is copied, so a refused type neither touches a file nor
    // leaves a path to free.
    if (type == FS_CLIENTSTREAM) return FS_EIMPLEMENT;
    if (!localType(type)) return FS_EFILETYPE;
    return truncateNamed(s, length, request);
}

uint16_t removeFile(Session& s, uint16_t length, const FSIREQ* request) {
    RoutineScope scope(s.clib.routines, "removeFile");
    char* path = nullptr;
    if (uint16_t rc = copyName(s, request, length, &path)) return rc;
    // unlink never deletes a directory, which remove(3) would.
    errno = 0;
    // On Linux a directory fails here with EISDIR, which has no case in clibErrnoToFs, so the
    // answer is FS_EUNEXPECTED. Traces and error records name the call "remove".
    const int result = unlink(path);
    const uint16_t rc =
        reportResult(s, result, errno, "remove", path, -1, "Successfully removed file");
    fsFree(path);
    return rc;
}

// The access test of a name; the share bits are no permission of their own.
uint16_t testAccess(Session& s, uint16_t mode, uint16_t length, const FSIREQ* request,
                    const char* success) {
    char* path = nullptr;
    if (uint16_t rc = copyName(s, request, length, &path)) return rc;
    // F_OK is 0, so the permission bits can be or-ed onto it, and a mode with neither access bit
    // tests existence only.
    int how = F_OK;
    if (mode & FS_RDACCESS) how |= R_OK;
    if (mode & FS_WRACCESS) how |= W_OK;
    // Starts out as a failure, so an empty name, for which access is not called, still passes
    // through reportResult and gives FS_EFILEABSENT.
    int result = -1;
    int number = ENOENT;  // an empty name is a failed test
    if (path[0]) {
        errno = 0;
        result = access(path, how);
        number = errno;
    }
    const uint16_t rc = reportResult(s, result, number, "access", path, -1, success);
    fsFree(path);
    return rc;
}

// Passes mode 0, so only existence is tested and the file is not opened. The type is therefore
// answered as FS_BINSEQ for a text file too. info may be null and is left alone on failure.
uint16_t inquireFile(Session& s, uint16_t length, const FSIREQ* request, FSIFILEINFO* info) {
    RoutineScope scope(s.clib.routines, "inquireFile");
    const uint16_t rc = testAccess(s, 0, length, request, "Successfully checked file");
    if (rc == 0 && info) {
        info->recordLength = 0;
        info->keyLength = 0;
        info->capability1 = 0;
        info->capability2 = 0;
        info->fileType = FS_BINSEQ;
        info->keyCount = 0;
    }
    return rc;
}

// Opens the file first and takes a slot second, undoing the open when there is no slot or memory,
// so the table gets an entry only when it is complete. The copied path belongs to this function
// until the ClibOpenFile takes it over, which is why the error returns after the copy free it.
// *handle is written only on success.
uint16_t attachHandle(Session& s, uint16_t mode, uint16_t length, const FSIREQ* request,
                      uint16_t* handle, FSIFILEINFO* info) {
    RoutineScope scope(s.clib.routines, "attachHandle");
    const uint8_t type = baseType(info);
    if (!localType(type) && type != FS_CLIENTSTREAM) return FS_EFILETYPE;
    char* path = nullptr;
    if (uint16_t rc = copyName(s, request, length, &path)) return rc;
    int fd = -1;
    uint16_t rc = 0;
    if (type == FS_CLIENTSTREAM) {
        rc = attachGStrm(s, path, clientOpenFlags(mode, type));
        // A client stream has no local descriptor. This 0 is a filler that must not reach close,
        // lseek, read or write, where it would mean the process's own descriptor 0.
        fd = 0;
    } else {
        errno = 0;
        fd = open(path, localOpenFlags(mode), 0600);
        rc = reportResult(s, fd, errno, "open", path, -1, "Successfully openedfile");
    }
    if (rc) {
        fsFree(path);
        return rc;
    }
    uint16_t slot = 0;
    ClibOpenFile* open = nullptr;
    rc = takeSlot(s.clib.table, s.clib.slots, kFirstSlots, kGrowSlots, &slot);
    if (rc == 0) rc = fsMalloc(&open, sizeof *open);
    if (rc) {
        if (type == FS_CLIENTSTREAM) {
            detachGStrm(s);
        } else {
            close(fd);
        }
        fsFree(path);
        return rc;
    }
    *open = ClibOpenFile{fd, path, 1, type, (info->fileType & FS_TEMPORARY) ? 1 : 0, nullptr, 0, 0};
    // From here on the table owns the entry and its path, until detachHandle or clibSessionEnd
    // frees them. A fresh open stands at offset 0, so the file already counts as positioned and
    // its first read needs no seek.
    s.clib.table[slot] = open;
    s.clib.open++;
    *handle = slot;
    // fileType stays as the caller gave it, temporary bit included.
    info->recordLength = 0;
    info->keyLength = 0;
    info->capability1 = 0;
    info->capability2 = 0;
    info->keyCount = 0;
    trace(fsiCode(15), "%s %-15.15s: service = FS_ATTACH, handle allocated = %d.\n", kTagDebug,
          s.clib.routines.top(), slot);
    return 0;
}

// The handle is given up whatever the result: after a failed close or unlink the entry is still
// freed and the slot emptied, so a second detach answers FS_EUNATTACHED.
uint16_t detachHandle(Session& s, uint16_t handle) {
    RoutineScope scope(s.clib.routines, "detachHandle");
    ClibOpenFile* f = openFile(s, handle);
    if (!f) return FS_EUNATTACHED;
    uint16_t rc = 0;
    if (f->fileType == FS_CLIENTSTREAM) {
        rc = detachGStrm(s);
    } else {
        errno = 0;
        const int result = close(f->fd);
        rc = reportResult(s, result, errno, "close", f->path, f->fd, "Successfully closed file");
    }
    // The path of a client stream is the client's: nothing local is removed for it.
    if ((rc == 0 || rc == FS_EUNEXPECTED) && f->temporary && f->fileType != FS_CLIENTSTREAM) {
        // Also reached when close failed with an errno that clibErrnoToFs has no case for, such as
        // EIO. After EBADF the code is FS_EUNATTACHED and the file stays on disk.
        trace(fsiCode(15), "%s %-15.15s: ** Temporary file. Attempting to physically remove ** \n",
              kTagDebug, s.clib.routines.top());
        errno = 0;
        const int result = unlink(f->path);
        const uint16_t removed =
            reportResult(s, result, errno, "remove", f->path, -1, "Successfully removed file");
        // A failed close keeps its own code; the result of the removal counts only after a clean
        // close.
        if (rc == 0) rc = removed;
    }
    fsFree(f->path);
    fsFree(f->ahead);
    fsFree(f);
    s.clib.table[handle] = nullptr;
    s.clib.open--;
    return rc;
}

// Reads one line: the bytes up to the line feed, carriage returns dropped, what does not fit the
// buffer dropped too; the next read starts after the line feed. *any tells whether the file had
// anything left at all (a byte or a line feed). Lines come from a read-ahead buffer, so a line
// costs no system call of its own; rewinding drops the buffer.
uint16_t readLine(Session& s, ClibOpenFile* f, char* buffer, uint16_t size, uint16_t* stored,
                  bool* any) {
    *stored = 0;
    *any = false;
    // Each turn uses up one stretch of the read-ahead buffer, so a line may span several blocks.
    // With "A\r\nBB\n" in the buffer, the line feed is found at offset 2, A is stored, and
    // aheadPos becomes 3, where the next call finds BB.
    for (;;) {
        if (f->aheadPos == f->aheadEnd) {
            if (!f->ahead) {
                if (uint16_t rc = fsMalloc(&f->ahead, kReadAhead)) return rc;
            }
            errno = 0;
            const ssize_t got = read(f->fd, f->ahead, kReadAhead);
            if (got == -1) return reportResult(s, -1, errno, "read", f->path, f->fd, "");
            // End of file is no error here. If bytes came before it, *any is already true and they
            // form a last line without a line feed; otherwise readRecord turns this into
            // FS_EENDOFFILE.
            if (got == 0) return 0;
            f->aheadPos = 0;
            f->aheadEnd = static_cast<uint16_t>(got);
        }
        *any = true;
        const char* start = f->ahead + f->aheadPos;
        const size_t available = f->aheadEnd - f->aheadPos;
        const char* lineFeed = static_cast<const char*>(memchr(start, '\n', available));
        const size_t n = lineFeed ? static_cast<size_t>(lineFeed - start) : available;
        for (size_t i = 0; i < n; ++i) {
            if (start[i] != '\r' && *stored < size) buffer[(*stored)++] = start[i];
        }
        // Moves by the bytes examined and not by those stored. With a size of 100 and a line of
        // 300 bytes, *stored stops at 100 while the position passes all 300 and the line feed.
        f->aheadPos = static_cast<uint16_t>(f->aheadPos + n + (lineFeed ? 1 : 0));
        if (lineFeed) return 0;
    }
}

// Only the low byte of mode is compared, so higher bits do not matter. A null size counts as a
// capacity of 0. Once the mode is accepted, *length stays 0 unless the read succeeds.
uint16_t readRecord(Session& s, uint16_t handle, uint16_t mode, FSIREQ* request, uint16_t* size,
                    uint16_t* length) {
    RoutineScope scope(s.clib.routines, "readRecord");
    ClibOpenFile* f = openFile(s, handle);
    if (!f) return FS_EUNATTACHED;
    if ((mode & 0xFF) != FS_NEXT) return FS_EBADMODE;
    if (length) *length = 0;
    const uint16_t capacity = size ? *size : 0;
    char* buffer = static_cast<char*>(request->data);
    // A client stream's descriptor field is no local file: a seek would move another one.
    if (!f->positioned && f->fileType != FS_CLIENTSTREAM) {
        // The read-ahead bytes have to go together with the seek, or readLine would hand out lines
        // from the old position. If lseek fails, as it does on a pipe, positioned stays 0 and the
        // next read tries again.
        errno = 0;
        const off_t at = lseek(f->fd, 0, SEEK_SET);
        f->aheadPos = f->aheadEnd = 0;
        if (uint16_t rc = reportResult(s, at, errno, "lseek", f->path, f->fd,
                                       "Successfully rewound to beginning of file")) {
            return rc;
        }
    }
    f->positioned = 1;
    uint16_t stored = 0;
    bool any = false;
    uint16_t rc = 0;
    if (f->fileType == FS_TEXTSEQ) {
        rc = readLine(s, f, buffer, capacity, &stored, &any);
    } else if (f->fileType == FS_BINSEQ) {
        errno = 0;
        // One read call makes one record, so the last run may be short: 10 bytes with a capacity
        // of 4 come as 4, 4 and 2.
        const ssize_t got = capacity ? read(f->fd, buffer, capacity) : 0;
        if (got == -1) {
            rc = reportResult(s, -1, errno, "read", f->path, f->fd, "");
        } else {
            stored = static_cast<uint16_t>(got);
            any = got > 0;
        }
    } else {
        rc = readGStrm(s, buffer, capacity, &stored);
        any = stored > 0;
    }
    if (rc) return rc;
    // Judged by any and not by stored, because an empty text line stores 0 bytes and is still a
    // record.
    if (!any) {
        // Makes the next read of a local file start over at its first record. No error record is
        // pushed for the end of a file.
        f->positioned = 0;
        trace(fsiCode(5), "%s %-15.15s: read - End-of-file reached.\n", kTagInfo,
              s.clib.routines.top());
        return FS_EENDOFFILE;
    }
    reportResult(s, 0, 0, "read", f->path, f->fd, "Successfully read record");
    if (length) *length = stored;
    return 0;
}

// In modes 2 and 3 the data lands at the end of the file however far reads have got, since
// O_APPEND moves the offset before each write.
uint16_t writeRecord(Session& s, uint16_t handle, uint16_t mode, FSIREQ* request,
                     uint16_t* recordLength) {
    RoutineScope scope(s.clib.routines, "writeRecord");
    ClibOpenFile* f = openFile(s, handle);
    if (!f) return FS_EUNATTACHED;
    if ((mode & 0xFF) != FS_INSERT) return FS_EBADMODE;
    uint16_t requested = recordLength ? *recordLength : 0;
    uint16_t written = 0;
    uint16_t rc = 0;
    if (f->fileType == FS_CLIENTSTREAM) {
        uint16_t asked = requested;
        rc = writeGStrm(s, static_cast<const char*>(request->data), &asked, &written);
        // Here the file error holds the code writeGStrm answered, whereas a failed local call
        // leaves an errno there.
        if (rc) s.fileErrno = rc;
    } else {
        errno = 0;
        const ssize_t put = write(f->fd, request->data, requested);
        rc = reportResult(s, put, errno, "write", f->path, f->fd, "Successfully appended record");
        if (rc == 0) written = static_cast<uint16_t>(put);
    }
    if (rc) return rc;
    // Cleared before the line feed goes out: the data has already moved the offset, so the next
    // read must rewind even if the second write fails.
    f->positioned = 0;
    if (f->fileType == FS_TEXTSEQ) {
        errno = 0;
        const ssize_t put = write(f->fd, "\n", 1);
        rc = reportResult(s, put, errno, "write", f->path, f->fd,
                          "Successfully appended line-feed delimiter");
        if (rc) return rc;
    }
    if (written != requested) {
        trace(fsiCode(6), "%s %-15.15s: write - Only %d bytes written (requested %d).\n",
              kTagWarning, s.clib.routines.top(), written, requested);
    }
    return 0;
}

uint16_t quit(Session& s) {
    RoutineScope scope(s.clib.routines, "quit");
    uint16_t last = 0;
    for (uint16_t i = 0; i < s.clib.slots; ++i) {
        if (!s.clib.table[i]) continue;
        // A failure does not stop the loop, so one bad file cannot keep the others open. The last
        // failing code is answered, and the state then does not change to FS_STOPPED.
        if (uint16_t rc = detachHandle(s, i)) last = rc;
    }
    fsFree(s.clib.table);
    s.clib.table = nullptr;
    s.clib.slots = 0;
    s.clib.open = 0;
    if (last == 0) s.clib.state = FS_STOPPED;
    return last;
}

// number is an errno value and not an FS code; ENOENT, for instance, gives "No such file or
// directory".
uint16_t messageText(uint16_t number, FSIREQ* request, void* a3, void* a4) {
    char buffer[128];
    copyMessageText(errnoText(number, buffer, sizeof buffer), request, a3, a4);
    return 0;
}

uint16_t kernelVersionItem() {
    utsname names;
    if (uname(&names) != 0) return 0;
    // atoi stops at the first dot, so a release of 5.15.0 gives 5 * 101 = 505.
    return static_cast<uint16_t>(atoi(names.release) * 101);
}

// What result must point to depends on item: item 11 writes an empty string, the other items a
// uint16_t.
uint16_t inquire(uint16_t item, void* result) {
    if (item > 12) return FS_EARGUMENT;
    if (!result) return FS_EARGUMENT;
    if (item == 11) {
        static_cast<char*>(result)[0] = '\0';
        return 0;
    }
    uint16_t value = 0;
    switch (item) {
        case 0:
        case 1:
            value = 100;
            break;
        case 2:
            value = kernelVersionItem();
            break;
        case 6:
        case 9:
        case 10:
        case 12:
            value = 1;
            break;
        // Items 3, 4, 5, 7 and 8 end here.
        default:
            value = 0;
            break;
    }
    *static_cast<uint16_t*>(result) = value;
    return 0;
}

// Only sets fields and closes or frees nothing, so open files have to be detached beforehand.
void resetDriver(Session& s) {
    s.clib.state = FS_STOPPED;
    s.clib.err = FSIERRREC{"C-Library", nullptr, nullptr, nullptr, 0};
    s.clib.routines.count = 0;
    s.clib.table = nullptr;
    s.clib.slots = 0;
    s.clib.open = 0;
}

}  // namespace

namespace fsi_internal {

// detachHandle relies on the default: it still removes a temporary file when close gives
// FS_EUNEXPECTED. Giving an errno its own case here therefore also changes when temporary files
// are removed.
uint16_t clibErrnoToFs(int number) {
    switch (number) {
        case ENOENT:
            return FS_EFILEABSENT;
        case EINTR:
            return FS_EINTERRUPT;
        case EBADF:
            return FS_EUNATTACHED;
        case ENOMEM:
            return FS_EMEMORY;
        case EACCES:
            return FS_EPERMISSION;
        case EEXIST:
            return FS_EFILEEXISTS;
        case EINVAL:
            return FS_EARGUMENT;
        case EMFILE:
            return FS_EMAXATTACH;
        case ENOSPC:
            return FS_EFILESPACE;
        case EDEADLK:
            return FS_EDEADLOCK;
        default:
            return FS_EUNEXPECTED;
    }
}

// Unlike quit, this closes files without trace lines or error records and leaves temporary files
// on disk. Pointers and counts are cleared afterwards, so a second call finds nothing to free.
void clibSessionEnd(Session& s) {
    for (uint16_t i = 0; i < s.clib.slots; ++i) {
        if (ClibOpenFile* f = s.clib.table[i]) {
            // The fd of a client stream is the filler 0 from attachHandle; closing it would close
            // the process's own descriptor 0.
            if (f->fileType != FS_CLIENTSTREAM) close(f->fd);
            fsFree(f->path);
            fsFree(f->ahead);
            fsFree(f);
        }
    }
    fsFree(s.clib.table);
    s.clib.table = nullptr;
    s.clib.slots = 0;
    s.clib.open = 0;
    fsFree(s.stream.readBuffer);
    s.stream.readBuffer = nullptr;
    s.stream.readSize = 0;
}

}  // namespace fsi_internal

// The meaning of a0 and a1 changes with the service: FS_ATTACH takes the mode in a0 and the length
// of the name in a1, while FS_READ and FS_WRITE take the handle in a0 and the mode in a1.
uint16_t fs_clib(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                 void* a5, void*) {
    Session& s = session();
    if (uint16_t rc = fsDriverStateCheck(s.clib.state, service)) return rc;
    switch (service) {
        case FS_SETUP:
            if (s.clib.state == FS_STARTED) return FS_ESTARTED;
            s.clib.state = FS_STARTED;
            s.clib.err.driver = "C-Library";
            return 0;
        case FS_PINIT:
            resetDriver(s);
            return 0;
        case FS_QUIT:
            return quit(s);
        // The driver keeps no transactions, so these services have nothing to do and answer 0.
        case FS_COMMIT:
        case FS_ROLL:
        case FS_ISMODIFIED:
            return 0;
        case FS_MSGTEXT:
            return messageText(a1, request, a3, a4);
        case FS_INQUIRE:
            return inquire(a0, a3);
        case FS_ACCESS: {
            // testAccess relies on its caller for the routine name. The braces are needed because
            // a switch may not jump past an initialised variable into a later case.
            RoutineScope scope(s.clib.routines, "accessFile");
            return testAccess(s, a0, a1, request, "Successfully checked file");
        }
        case FS_INFO:
            return inquireFile(s, a1, request, static_cast<FSIFILEINFO*>(a5));
        case FS_CREATE:
            return createFile(s, a1, request, static_cast<FSIFILEINFO*>(a5));
        case FS_CLEAR: {
            RoutineScope scope(s.clib.routines, "clearFile");
            return truncateNamed(s, a1, request);
        }
        case FS_ATTACH: {
            // attachHandle writes through both pointers without a check, so a null one has to be
            // refused here.
            if (!a4 || !a5) return FS_EARGUMENT;
            return attachHandle(s, a0, a1, request, static_cast<uint16_t*>(a4),
                                static_cast<FSIFILEINFO*>(a5));
        }
        case FS_DETACH:
            return detachHandle(s, a0);
        case FS_REMOVE:
            return removeFile(s, a1, request);
        case FS_READ:
            if (!request) return FS_EARGUMENT;
            return readRecord(s, a0, a1, request, static_cast<uint16_t*>(a3),
                              static_cast<uint16_t*>(a4));
        case FS_WRITE:
            if (!request) return FS_EARGUMENT;
            return writeRecord(s, a0, a1, request, static_cast<uint16_t*>(a3));
        case FS_DELETE:
            return FS_EIMPLEMENT;
        case FS_UNLOCK:
            // The driver takes no locks, so only the handle is checked.
            return openFile(s, a0) ? 0 : FS_EUNATTACHED;
        default:
            // No RoutineScope is open at this point, so kWho takes the place of the routine name.
            trace(fsiCode(15), "%s %-15.15s: unknown service %d.\n", kTagDebug, kWho, service);
            return FS_EARGUMENT;
    }
}
