// The repair (every readable record copied into "is.fix", which then takes the damaged file's
// place) and the conversion of a file written in the other byte order.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "utilities/compact/czengine.h"
#include "utilities/compact/tabverify.h"

namespace {

// A relative name, so the repair is written in the working directory, which need not be the
// damaged file's folder; the rename at the end needs both on one file system.
constexpr const char* kFixFile = "is.fix";

// Reads a word stored high byte first: the bytes 02 00 give 512.
uint16_t swapped(const uint8_t* p) { return static_cast<uint16_t>(p[1] | (p[0] << 8)); }
void swapWord(uint8_t* p) { std::swap(p[0], p[1]); }

// pread may deliver less than asked, so the rest is read at `at + done`. End of file (0) counts as
// failure: after false the buffer may be partly filled.
bool readAll(int fd, uint8_t* to, size_t size, off_t at) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = pread(fd, to + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* from, size_t size, off_t at) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, from + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Closes the conversion's descriptor and gives up with `code` (101: the open's error stands).
bool giveUp(int fd, int code) {
    // An errno passed as `code` was read before the call, so close cannot replace it.
    if (fd >= 0) close(fd);
    czSetErrno(code);
    return false;
}

}  // namespace

// Reads the data pages in file order rather than along the index or the chains, so damaged links
// do not hide records. Once the slot is found, fd is closed on every path, success included.
bool tabverifyRebuild(const char* file, int fd) {
    czPrintf("\n%s: Rebuilding file...", file);
    CzSlot* damaged = czSlot(fd);
    if (!damaged) return false;
    if (damaged->flags & CZS_READONLY) {
        czSetErrno(131);
        czPrintError(file);
        czClose(fd);
        return false;
    }
    const CzHeader h = damaged->hdr;
    const int kl = h.keyLength;
    const int fix = czCreate(kFixFile, 0600, kl, czMaxRecordLength());
    if (fix < 0) {
        czPrintError(kFixFile);
        czClose(fd);
        return false;
    }
    struct stat st;
    const bool haveStat = fstat(fd, &st) == 0;
    const uint32_t pages = czOwner(*damaged).pages;
    std::vector<uint8_t> img(h.pageSize);
    bool ok = true;
    for (uint32_t page = 1; page < pages && ok; ++page) {
        CzBuffer* b = czGetPage(*damaged, static_cast<uint16_t>(page), true);
        if (!b) continue;
        memcpy(img.data(), b->image(), img.size());
        czUnpin(b);
        const int used = ziPageUsed(img.data());
        if (ziPageLevel(img.data()) != 0 || used <= ZI_PAGE_HEADER) continue;
        // A damaged length is cut to the page size: with 512-byte pages, a used value of 600 still
        // lets the entries up to byte 512 be read.
        const int end = used < h.pageSize ? used : h.pageSize;
        const uint8_t* lastWritten = nullptr;
        for (int at = ZI_PAGE_HEADER; at < end;) {
            // The size includes the two length bytes: an entry of size 102 holds a record of 100
            // bytes at `at + 2`. After a negative size the next entry's start is unknown, so the
            // rest of this page is given up, but later pages are still read.
            const int size = czEntrySize(h, img.data(), 0, at, end);
            if (size < 0) {
                if (lastWritten)
                    czPrintf("\n\tPossible lost data after <%.*s>", static_cast<int>(strnlen(
                                 reinterpret_cast<const char*>(lastWritten), static_cast<size_t>(kl))),
                             reinterpret_cast<const char*>(lastWritten));
                break;
            }
            const uint8_t* record = img.data() + at + 2;
            if (!czIsSentinelKey(h, record)) {
                if (czWrite(fix, record, size - 2, CZ_WRITE) != 0) {
                    ok = false;
                    break;
                }
                lastWritten = record;
            }
            at += size;
        }
    }
    // Synced before the rename, so that the file's name is not given to content still waiting to
    // be written.
    if (ok && czSync(fix) != 0) ok = false;
    if (ok && haveStat) {
        if (fchmod(fix, st.st_mode & 07777) != 0) ok = false;
        if (ok && geteuid() == 0 && fchown(fix, st.st_uid, st.st_gid) != 0) ok = false;
    }
    if (!ok) czPrintError(kFixFile);
    // czClose stands first in the condition so that is.fix is closed after a failure too; its own
    // error is printed only if none was before.
    if (czClose(fix) != 0 && ok) {
        czPrintError(kFixFile);
        ok = false;
    }
    if (!ok) {
        czClose(fd);
        return false;
    }
    // The damaged file is still open and locked; the repaired one takes its name at once.
    const std::string target = czReplacementPath(file);
    if (rename(kFixFile, target.c_str()) != 0) {
        czPrintf("\n\tRepaired file has been left in %s:\n", kFixFile);
        czClose(fd);
        return false;
    }
    czSyncDirectoryOf(target);
    czClose(fd);
    return true;
}

bool tabverifyConvert(const char* file, bool preset, bool answer) {
    bool readOnly = false;
    int fd = open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        fd = open(file, O_RDONLY | O_CLOEXEC);
        readOnly = true;
    }
    if (fd < 0) return giveUp(-1, 101);
    if (!readOnly) {
        if (int rc = czLockWholeFile(fd, false); rc != 0) return giveUp(fd, rc);
    }
    uint8_t first[ZI_FILE_HEADER_AT + 10];
    // 0x91FE is the magic 0xFE91 with its bytes exchanged; any other value keeps error 101. The
    // test precedes the read-only refusal, so 131 is given just for files with the exchanged
    // magic.
    if (!readAll(fd, first, sizeof first, 0) || ziGet16le(first + 7) != 0x91FE) return giveUp(fd, 101);
    if (readOnly) return giveUp(fd, 131);
    // The header in this machine's order must make sense before anything is asked or changed.
    const int keyLength = swapped(first + 9), pageSize = swapped(first + 11), height = swapped(first + 15);
    if (keyLength < 1 || keyLength > ZI_MAX_KEY || pageSize < 512 || pageSize > ZI_MAX_PAGE ||
        pageSize % 512 != 0 || height < 1 || height >= ZI_FREE_LEVEL)
        return giveUp(fd, 101);
    czPrintf("%s: byte swapped", file);
    if (!tabverifyAsk(file, preset, answer)) return giveUp(fd, 101);
    struct stat st;
    if (fstat(fd, &st) != 0) return giveUp(fd, errno);
    const off_t pages = st.st_size / pageSize;
    std::vector<uint8_t> page(static_cast<size_t>(pageSize));
    for (off_t n = 0; n < pages; ++n) {
        const off_t at = n * pageSize;
        if (!readAll(fd, page.data(), page.size(), at)) return giveUp(fd, 103);
        // Three words are exchanged. The level in byte 6 is a single byte, and entry lengths are
        // stored high byte first in either order, so the rest of the page stays as it is.
        for (int w = 0; w < 6; w += 2) swapWord(page.data() + w);
        if (n == 0)
            for (int w = ZI_FILE_HEADER_AT; w < ZI_FILE_HEADER_AT + 10; w += 2) swapWord(page.data() + w);
        if (!writeAll(fd, page.data(), page.size(), at)) return giveUp(fd, errno == ENOSPC ? ENOSPC : 104);
    }
    if (fsync(fd) != 0) return giveUp(fd, errno);
    close(fd);
    return true;
}
