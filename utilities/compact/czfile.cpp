// The compact engine's files: slots, file ids, locks, open, create, clear, close, errors and the
// console output.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/traceutil/traceutil.h"
#include "utilities/compact/czengine.h"

namespace {

// A directory or a name of the file ids, with the number of opens that use it.
struct IdPart {
    std::string text;
    // At 0 the entry stays in its table, so the numbers of the entries after it do not shift, and
    // partNumber may hand its place to another text.
    int uses = 0;
};

struct Engine {
    bool ready = false;
    std::unique_ptr<CzSlot[]> slots;
    std::vector<int> open;  // descriptors with a slot
    // The descriptor that czKeyLength, czMaxRecordLength and czPageSize answer for. Opening a file
    // or passing through czSlot sets it, and closing that descriptor puts it back to -1.
    int selected = -1;
    int error = 0;
    CzWriteFunction write = nullptr;
    void (*fatal)(int) = nullptr;
    // Numbers from 1 up: index + 1. The id is directory number * 65536 + name number.
    std::vector<IdPart> directories;
    std::vector<IdPart> names;
};
Engine E;

// The number of `text` in `table` (1 up), counting one use more; a freed entry is taken again.
int partNumber(std::vector<IdPart>& table, const std::string& text) {
    int freeAt = -1;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].uses > 0 && table[i].text == text) {
            ++table[i].uses;
            return static_cast<int>(i) + 1;
        }
        // The first freed place is only remembered here, since the text itself may still turn up
        // further on; two live entries with one text would give one file two ids.
        if (table[i].uses == 0 && freeAt < 0) freeAt = static_cast<int>(i);
    }
    if (freeAt < 0) {
        table.push_back({});
        freeAt = static_cast<int>(table.size()) - 1;
    }
    table[static_cast<size_t>(freeAt)] = {text, 1};
    return freeAt + 1;
}

// Takes back one use. A number outside the table or an entry already at 0 is ignored, so the count
// cannot go below zero.
void partRelease(std::vector<IdPart>& table, int number) {
    if (number >= 1 && number <= static_cast<int>(table.size()) && table[number - 1].uses > 0)
        --table[number - 1].uses;
}

// The id of a real path, counting one use of its directory and name.
int32_t takeFileId(const std::string& real) {
    // The directory part keeps its slash: "/data/a.zan" splits into "/data/" and "a.zan". As
    // directory 2 and name 3 they give the id 2 * 65536 + 3 = 131075, which releaseFileId takes
    // apart again by division and remainder.
    const size_t slash = real.rfind('/');
    const std::string dir = real.substr(0, slash + 1), name = real.substr(slash + 1);
    return partNumber(E.directories, dir) * 65536 + partNumber(E.names, name);
}

void releaseFileId(int32_t id) {
    partRelease(E.directories, id / 65536);
    partRelease(E.names, id % 65536);
}

// The id a real path would have, without taking it; 0 when its directory or name is unknown.
int32_t knownFileId(const std::string& real) {
    const size_t slash = real.rfind('/');
    const std::string dir = real.substr(0, slash + 1), name = real.substr(slash + 1);
    // Both parts can be known without the file being open, the directory from one open file and
    // the name from another. That is why callers go on to look for a slot with openSlotOf.
    int d = 0, n = 0;
    for (size_t i = 0; i < E.directories.size() && !d; ++i)
        if (E.directories[i].uses > 0 && E.directories[i].text == dir) d = static_cast<int>(i) + 1;
    for (size_t i = 0; i < E.names.size() && !n; ++i)
        if (E.names[i].uses > 0 && E.names[i].text == name) n = static_cast<int>(i) + 1;
    return d && n ? d * 65536 + n : 0;
}

int openSlotOf(int32_t id) {
    for (int fd : E.open)
        if (E.slots[fd].fileId == id) return fd;
    return -1;
}

}  // namespace

int czLockWholeFile(int fd, bool shared) {
    struct flock fl;
    // The zeroed l_start and l_len make the lock run from the first byte to the end of the file
    // however far it grows, and OFD locks require l_pid to be 0.
    memset(&fl, 0, sizeof fl);
    fl.l_type = shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? 116 : errno;
    }
    if (shared) {
        // A read lock is granted beside the read locks of others, so a write lock is probed for to
        // find them. Locks of this same description do not count as conflicts. On 116 the read
        // lock just taken is still held, and goes when the caller closes the descriptor.
        struct flock probe;
        memset(&probe, 0, sizeof probe);
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return errno;
        if (probe.l_type != F_UNLCK) return 116;
    }
    return 0;
}

namespace {

// Reads and checks the header at offsets 7 to 16. 0 or 101.
int readHeader(int fd, CzHeader& h) {
    uint8_t b[10];
    // A file too short to hold the header, an empty one included, ends here with 101, as does a
    // failed read.
    if (pread(fd, b, sizeof b, ZI_FILE_HEADER_AT) != static_cast<ssize_t>(sizeof b)) return 101;
    h.magic = ziGet16le(b);
    h.keyLength = ziGet16le(b + 2);
    h.pageSize = ziGet16le(b + 4);
    h.freeHead = ziGet16le(b + 6);
    h.height = ziGet16le(b + 8);
    if (h.magic != ZI_MAGIC || h.keyLength < 1 || h.keyLength > ZI_MAX_KEY) return 101;
    if (h.pageSize < 512 || h.pageSize > ZI_MAX_PAGE || h.pageSize % 512 != 0) return 101;
    // The height is the level of the root, and ZI_FREE_LEVEL marks free pages, so no root can have
    // that level.
    if (h.height < 1 || h.height >= ZI_FREE_LEVEL) return 101;
    return 0;
}

// Fills the slot of a newly opened descriptor.
void setUpSlot(int fd, const CzHeader& h, int32_t id, bool readOnly, uint32_t pages) {
    CzSlot& s = E.slots[fd];
    s = CzSlot{};
    s.hdr = h;
    s.flags = static_cast<uint16_t>(CZS_OPEN | (readOnly ? CZS_READONLY : 0));
    s.fileId = id;
    s.openCount = 1;
    // The first descriptor of a file is its own owner with a count of one; later opens in czOpen
    // point to it instead.
    s.owner = static_cast<int16_t>(fd);
    s.pages = pages;
    E.open.push_back(fd);
    E.selected = fd;
}

uint32_t pagesOf(int fd, int pageSize) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    // A partial page at the end is not counted: 1300 bytes in pages of 512 make 2. The cap is the
    // number of pages that a 16-bit page number can address.
    const int64_t pages = st.st_size / pageSize;
    return static_cast<uint32_t>(pages > 65536 ? 65536 : pages);
}

// Lays out the two pages of a new tree in the slot's empty file and writes them.
int format(CzSlot& s) {
    // Relies on a slot with no pages and an empty free list: the first czNewPage then gives page 0
    // and the second page 1, the number stored in the root's entry. Asking for the leaf first
    // would swap them.
    const int kl = s.hdr.keyLength;
    CzBuffer* root = czNewPage(s);
    if (!root) return czErrno();
    uint8_t* p = root->image();
    ziSetPageLevel(p, 1);
    czPutHeader(p, s.hdr);
    // The root's single entry is the child page number, big-endian unlike the header, and a key of
    // 0xFF bytes. No key sorts above it, so a search for any key finds an entry to go down by.
    ziPut16be(p + ZI_PAGE0_ENTRIES, 1);
    memset(p + ZI_PAGE0_ENTRIES + 2, 0xFF, static_cast<size_t>(kl));
    ziSetPageUsed(p, static_cast<uint16_t>(ZI_PAGE0_ENTRIES + 2 + kl));
    czUnpin(root);
    CzBuffer* leaf = czNewPage(s);
    if (!leaf) return czErrno();
    p = leaf->image();
    ziSetPageLevel(p, 0);
    // The leaf begins with one record that is nothing but the 0xFF key, its length prefix
    // therefore being the key length.
    ziPut16be(p + ZI_PAGE_HEADER, static_cast<uint16_t>(kl));
    memset(p + ZI_PAGE_HEADER + 2, 0xFF, static_cast<size_t>(kl));
    ziSetPageUsed(p, static_cast<uint16_t>(ZI_PAGE_HEADER + 2 + kl));
    czUnpin(leaf);
    return czFlushFile(s.fileId, false);
}

// Gives the emptied, locked file `fd` its slot and a new tree. The descriptor, or -1 (closed).
int formatEmpty(int fd, CzHeader h, const char* real) {
    // The old free list and upper levels went with the truncated pages, so only the magic, key
    // length and page size of the header passed in are kept.
    h.freeHead = 0;
    h.height = 1;
    setUpSlot(fd, h, takeFileId(real), false, 0);
    if (int rc = format(E.slots[fd]); rc != 0) {
        // czClose can set an error of its own, so the formatting error is set again after it.
        czClose(fd);
        return czFail(rc);
    }
    return fd;
}

// Closes a descriptor that got no slot, keeping the error.
int closeAndFail(int fd, int code) {
    // The caller's errno was copied into `code` before this call, so close() cannot overwrite the
    // reason being reported.
    close(fd);
    return czFail(code);
}

}  // namespace

// ---- slots and errors -------------------------------------------------------------------------------

CzSlot* czSlotAt(int fd) {
    if (!E.ready || fd < 0 || fd >= CZ_MAX_FILES) return nullptr;
    return &E.slots[fd];
}

CzSlot* czSlot(int fd) {
    // Setting the engine up here lets a call made before any open end with 101 or 102 instead of
    // reaching for slots that do not exist.
    czInit();
    if (fd < 0 || fd >= CZ_MAX_FILES) return czFail(101), nullptr;
    if (!(E.slots[fd].flags & CZS_OPEN)) return czFail(102), nullptr;
    E.selected = fd;
    return &E.slots[fd];
}

// The slot must be open: an unused slot has owner -1, which is no index. For an owner this gives
// back the same slot.
CzSlot& czOwner(CzSlot& s) { return E.slots[s.owner]; }

const std::vector<int>& czOpenDescriptors() { return E.open; }

// The descriptor is the slot's index in the array, so `s` must be the slot itself and not a copy.
int czFdOf(const CzSlot& s) { return static_cast<int>(&s - E.slots.get()); }

int czFail(int code) {
    // The code stays until another one is set; a successful call does not clear it, so it has
    // meaning only after a failure.
    E.error = code;
    return -1;
}

void czSetErrno(int code) { E.error = code; }

int czErrno() { return E.error; }

// ---- set-up -------------------------------------------------------------------------------------------

void czInit() {
    if (E.ready) return;
    E.slots = std::make_unique<CzSlot[]>(CZ_MAX_FILES);
    E.selected = -1;
    czPoolInit();
    E.ready = true;
}

// The last error, the output function and the fatal handler outlive the release; slots, file ids
// and page buffers do not. A later czInit starts again from empty tables.
void czRelease() {
    if (!E.ready) return;
    // Descriptors still open are closed (their locks go with them); nothing is written.
    for (int fd : E.open) close(fd);
    E.open.clear();
    czPoolRelease();
    E.slots.reset();
    E.directories.clear();
    E.names.clear();
    E.selected = -1;
    E.ready = false;
}

// ---- files --------------------------------------------------------------------------------------------

int czOpen(const char* path, int /*flags*/) {
    czInit();
    if (!path) return czFail(112);
    char real[PATH_MAX];
    if (!realpath(path, real)) return czFail(errno);
    if (const int32_t known = knownFileId(real); known != 0) {
        const int first = openSlotOf(known);
        if (first >= 0) {
            // A second open of the file: the same description (and lock), a position of its own.
            const int fd = fcntl(first, F_DUPFD_CLOEXEC, 0);
            // Duplicating matters here: a fresh open() would make a second description, and the
            // lock held by the first would refuse it with 116.
            if (fd < 0) return czFail(errno);
            if (fd >= CZ_MAX_FILES) return closeAndFail(fd, EMFILE);
            CzSlot& owner = czOwner(E.slots[first]);
            CzSlot& s = E.slots[fd];
            s = CzSlot{};
            s.hdr = E.slots[first].hdr;
            s.flags = static_cast<uint16_t>(CZS_OPEN | (owner.flags & CZS_READONLY));
            // Each open takes its own use of the directory and the name, so the id stays valid
            // until the last descriptor of the file is closed. The open count is kept in the owner
            // alone.
            s.fileId = takeFileId(real);
            s.owner = owner.owner;
            ++owner.openCount;
            E.open.push_back(fd);
            E.selected = fd;
            return fd;
        }
    }
    bool readOnly = false;
    int fd = open(real, O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        fd = open(real, O_RDONLY | O_CLOEXEC);
        readOnly = true;
    }
    if (fd < 0) return czFail(errno);
    if (fd >= CZ_MAX_FILES) return closeAndFail(fd, EMFILE);
    // The lock comes before the header is read, so the values copied into the slot are not being
    // changed by another process that takes the same lock.
    if (int rc = czLockWholeFile(fd, readOnly); rc != 0) return closeAndFail(fd, rc);
    CzHeader h;
    if (int rc = readHeader(fd, h); rc != 0) return closeAndFail(fd, rc);
    setUpSlot(fd, h, takeFileId(real), readOnly, pagesOf(fd, h.pageSize));
    return fd;
}

int czCreate(const char* path, int mode, int keyLength, int recordLength) {
    czInit();
    if (keyLength > ZI_MAX_KEY) return czFail(123);
    if (!path || keyLength < 1 || recordLength < 0) return czFail(112);
    // The smallest multiple of 512 whose record limit (P - 11) / 2 reaches the record length. For
    // 100 bytes, 211 fits a page of 512; for 400, 811 rounds up to 1024, whose limit is 506. The
    // long long arithmetic keeps the doubling from overflowing an int.
    const long long need = 2LL * recordLength + 11;
    const long long pageSize = need <= 512 ? 512 : (need + 511) / 512 * 512;
    if (pageSize > ZI_MAX_PAGE) return czFail(115);
    // There is no O_TRUNC because an existing file may be in use: its contents go only at the
    // ftruncate below, once the lock is held. With O_NOFOLLOW a symbolic link as the last part of
    // the path is refused.
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return czFail(errno);
    if (fd >= CZ_MAX_FILES) return closeAndFail(fd, EMFILE);
    if (int rc = czLockWholeFile(fd, false); rc != 0) return closeAndFail(fd, rc);
    char real[PATH_MAX];
    if (!realpath(path, real)) return closeAndFail(fd, errno);
    if (ftruncate(fd, 0) != 0) return closeAndFail(fd, errno);
    CzHeader h;
    h.magic = ZI_MAGIC;
    h.keyLength = static_cast<uint16_t>(keyLength);
    h.pageSize = static_cast<uint16_t>(pageSize);
    return formatEmpty(fd, h, real);
}

int czClear(const char* path) {
    czInit();
    if (!path) return czFail(112);
    char real[PATH_MAX];
    if (!realpath(path, real)) return czFail(errno);
    if (const int32_t known = knownFileId(real); known != 0 && openSlotOf(known) >= 0) return czFail(116);
    const int fd = open(real, O_RDWR | O_CLOEXEC);
    if (fd < 0) return czFail(errno);
    if (fd >= CZ_MAX_FILES) return closeAndFail(fd, EMFILE);
    if (int rc = czLockWholeFile(fd, false); rc != 0) return closeAndFail(fd, rc);
    CzHeader h;
    // Read before the truncation, since the new tree takes its key length and page size from here,
    // and a file without a valid header is turned away with its contents intact.
    if (int rc = readHeader(fd, h); rc != 0) return closeAndFail(fd, rc);
    if (ftruncate(fd, 0) != 0) return closeAndFail(fd, errno);
    return formatEmpty(fd, h, real);
}

int czClose(int fd) {
    CzSlot* s = czSlot(fd);
    if (!s) return -1;
    // The buffers go even when other descriptors of the file stay open: each buffer remembers the
    // descriptor it reads and writes through, which may be the one about to be closed. The others
    // read their pages again.
    const int rc = czFlushFile(s->fileId, true);
    if (s->owner == fd) {
        // The bookkeeping passes to another descriptor of the file.
        int heir = -1;
        for (int i : E.open)
            if (heir < 0 && i != fd && E.slots[i].owner == fd) heir = i;
        if (heir >= 0) {
            // With three opens the heir gets a count of 2. It also needs the page count, from
            // which czNewPage takes the number of an appended page.
            E.slots[heir].openCount = s->openCount - 1;
            E.slots[heir].pages = s->pages;
            for (int i : E.open)
                if (E.slots[i].owner == fd) E.slots[i].owner = static_cast<int16_t>(heir);
        }
    } else {
        --czOwner(*s).openCount;
    }
    releaseFileId(s->fileId);
    *s = CzSlot{};
    E.open.erase(std::find(E.open.begin(), E.open.end(), fd));
    if (E.selected == fd) E.selected = -1;
    // The lock belongs to the shared description, so it lasts until the last duplicate is closed.
    // A write error is reported afterwards; the descriptor is closed all the same and must not be
    // closed again.
    close(fd);
    return rc != 0 ? czFail(rc) : 0;
}

int czSync(int fd) {
    CzSlot* s = czSlot(fd);
    if (!s) return -1;
    // The buffers have to be written first, as fsync covers only what has already been handed to
    // the system.
    if (int rc = czFlushFile(s->fileId, false); rc != 0) return czFail(rc);
    if (fsync(fd) != 0) return czFail(errno);
    return 0;
}

std::string czReplacementPath(const char* file) {
    struct stat st;
    char real[PATH_MAX];
    // Only a link in the last part of the path is followed. When it points nowhere, realpath fails
    // and the path comes back as given.
    if (lstat(file, &st) == 0 && S_ISLNK(st.st_mode) && realpath(file, real)) return real;
    return file;
}

void czSyncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a/b" gives "a", "b" gives the current directory and "/b" the root. Failures to open or sync
    // it are not reported.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int czRemove(const char* path) {
    if (!path) return czFail(112);
    return unlink(path) == 0 ? 0 : czFail(errno);
}

int czKeyLength() {
    const CzSlot* s = czSlotAt(E.selected);
    return s && (s->flags & CZS_OPEN) ? s->hdr.keyLength : -1;
}

int czMaxRecordLength() {
    const CzSlot* s = czSlotAt(E.selected);
    if (!s || !(s->flags & CZS_OPEN)) return -1;
    // A page of 512 gives (512 - 11) / 2 = 250 bytes; larger pages are held to 16000 whatever
    // their size would allow.
    const int limit = czRecordLimit(s->hdr.pageSize);
    return limit > 16000 ? 16000 : limit;
}

int czPageSize() {
    const CzSlot* s = czSlotAt(E.selected);
    return s && (s->flags & CZS_OPEN) ? s->hdr.pageSize : -1;
}

// ---- texts and output ---------------------------------------------------------------------------------

const char* isamErrText(int code) {
    static const char* const texts[] = {
        "100 - Too many files open",
        "101 - Corrupted isam file",
        "102 - File not open",
        "103 - Read error in low level isam",
        "104 - Write error in low level isam",
        "105 - Seek error in low level isam",
        "106 - No buffer available",
        "107 - Invalid index - rebuild",
        "108 - Record not found",
        "109 - Record alread exists",
        "110 - End of file",
        "111 - ISAM internal failure",
        "112 - Illegal argument",
        "113 - No current record",
        "114 - Record or file locked",
        "115 - Record too big",
        "116 - File is in use",
        "117 - Error growing file",
        "118 - File free list is corrupted",
        "119 - Shared Memory full, can't lock record",
        "120 - ISAM internal failure #2",
        "121 - ISAM internal failure #3",
        "122 - Maximum open files limit reached",
        "123 - Key length greater than max value",
        "124 - Not Assigned                     ",
        "125 - Not Assigned                     ",
        "126 - Not Assigned                     ",
        "127 - Not Assigned                     ",
        "128 - Not Assigned                     ",
        "129 - Not Assigned                     ",
        "130 - Not Assigned                     ",
        "131 - No access permission             ",
    };
    if (code >= 100 && code <= 131) return texts[code - 100];
    // Only codes above 131 and negative ones get no text; 0 to 99 are taken as errno values.
    if (code < 0 || code >= 100) return nullptr;
    return strerror(code);
}

void czPrintError(const char* name) {
    const int code = czErrno();
    if (const char* text = isamErrText(code)) czErrPrintf("%s: %s.\n", name, text);
    else czErrPrintf("%s: Unrecognised error code %d.\n", name, code);
}

void czSetOutput(CzWriteFunction write) { E.write = write; }

void czSetFatalHandler(void (*handler)(int)) { E.fatal = handler; }

static void vout(int fd, const char* format, va_list args) {
    char small[512];
    va_list copy;
    // Formatting uses up an argument list, and a long text is formatted twice, so the first pass
    // works on a copy.
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string big;
    const char* text = small;
    // The count leaves out the closing zero: 511 characters still fit the small buffer, 512 do
    // not.
    if (n >= static_cast<int>(sizeof small)) {
        big.resize(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), format, args);
        text = big.data();
    }
    CzWriteFunction w = E.write ? E.write : ::write;
    for (size_t done = 0; done < static_cast<size_t>(n);) {
        const ssize_t k = w(fd, text + done, static_cast<size_t>(n) - done);
        if (k < 0 && errno == EINTR) continue;
        // An error or a write of nothing ends the output silently; the callers get no result to
        // look at.
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
}

void czPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vout(1, format, args);
    va_end(args);
}

void czErrPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vout(2, format, args);
    va_end(args);
}

[[noreturn]] void czFatal(const char* text) {
    czPrintf("%s", text);
    // The handler runs while the files are still open. If it returns, the release closes them
    // without writing the changed pages.
    if (E.fatal) E.fatal(1);
    czRelease();
    exit(1);
}

const char* czVersion() { return kKernelVersionText; }
const char* czBuildDate() { return kKernelBuildStamp; }
