// File ids: the shared tables of directory texts and file names.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/isam/zicatalog.h"
#include "kernel/isam/zievent.h"
#include "kernel/isam/zishm.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr uint32_t kDirTableFull = 0xC000003F;
constexpr uint32_t kDirAlloc = 0xC0000040;
constexpr uint32_t kDirNumbers = 0xC0000041;
constexpr uint32_t kNameTableFull = 0xC0000042;
constexpr uint32_t kNameAlloc = 0xC0000043;
constexpr uint32_t kNameSlots = 0xC0000044;
constexpr uint32_t kNameCount = 0xC0000045;

// This process's own pointer to the shared table, null before ziFileIdBuild and after
// ziFileIdClose. Links inside shared memory are offsets, which each process turns into addresses
// through ziShmAddress.
ZIFILEID* table = nullptr;

int32_t* slots(int32_t offset) { return static_cast<int32_t*>(ziShmAddress(offset)); }

uint8_t* entry(int32_t* tab, int i) {
    // Offset 0 marks an empty slot.
    return tab[i] ? static_cast<uint8_t*>(ziShmAddress(tab[i])) : nullptr;
}

// Splits the canonical form of `path` into its directory text (ending in "/") and name.
bool canonical(const char* path, std::string& dir, std::string& name) {
    // An existing file is resolved as a whole, so a symbolic link yields its target's directory
    // and name. Otherwise only the directory is resolved and the name is kept as given.
    char buf[PATH_MAX];
    if (realpath(path, buf)) {
        std::string full = buf;
        const size_t slash = full.rfind('/');
        dir = full.substr(0, slash + 1);
        name = full.substr(slash + 1);
        return !name.empty();
    }
    std::string given = path;
    const size_t slash = given.rfind('/');
    std::string d = slash == std::string::npos ? "." : given.substr(0, slash + 1);
    name = slash == std::string::npos ? given : given.substr(slash + 1);
    if (d.empty()) d = "/";
    if (realpath(d.c_str(), buf)) {
        dir = buf;
    } else if (d[0] == '/') {
        // When the directory cannot be resolved either, its text is used as written, with the
        // working directory put before a relative one.
        dir = d;
    } else {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return false;
        dir = std::string(cwd) + "/" + d;
    }
    // realpath drops the trailing slash except for the root; adding it back gives a directory the
    // same text on both branches.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return !name.empty();
}

bool textEquals(const uint8_t* stored, const std::string& text) {
    // The stored form is a length byte followed by the text. Comparing lengths first keeps memcmp
    // inside the stored entry.
    return stored[0] == text.size() && memcmp(stored + 1, text.data(), text.size()) == 0;
}

}  // namespace

int ziFileIdBuild() {
    ZISHMHDR* hdr = ziShmHeader();
    if (!hdr) return 137;
    const int index = ziMutexAdd(1);
    if (index < 0) return 137;
    // A process that finds the segment initialised only attaches to the existing table. This
    // function reads the flag but does not set it.
    if (hdr->initialised) {
        table = static_cast<ZIFILEID*>(ziShmAddress(hdr->fileIdTable));
        return table ? 0 : 137;
    }
    const int n = hdr->maxFiles;
    auto* t = static_cast<ZIFILEID*>(ziShmAlloc(sizeof(ZIFILEID)));
    auto* dirs = static_cast<int32_t*>(ziShmAlloc(n * 4));
    auto* names = static_cast<int32_t*>(ziShmAlloc(n * 4));
    if (!t || !dirs || !names) return 137;
    memset(t, 0, sizeof *t);
    // Zeroed arrays mean that every slot starts empty.
    memset(dirs, 0, static_cast<size_t>(n) * 4);
    memset(names, 0, static_cast<size_t>(n) * 4);
    ziLockInit(&t->lock, index);
    t->directories = ziShmOffset(dirs);
    t->names = ziShmOffset(names);
    t->capacity = static_cast<uint16_t>(n);
    // The offset in the header is how later processes find the table.
    hdr->fileIdTable = ziShmOffset(t);
    table = t;
    return 0;
}

void ziFileIdClose() {
    if (table) ziLockClose(&table->lock);
    // Only this process's pointer is dropped; the shared entries stay for the other processes.
    table = nullptr;
}

// Builds the id from a directory number in the high 16 bits and a name slot in the low 16:
// directory 2 and slot 5 give 2 * 65536 + 5 = 131077. Equal names in different directories share
// one slot and differ by directory number. Each successful call adds a reference to the name, to
// be given back with ziFileUnref; -1 adds none.
int32_t ziFileId(const char* path) {
    if (!table || !path || !*path) return -1;
    std::string dir, name;
    if (!canonical(path, dir, name)) {
        trace(ZI_TRACE, "ziFileId: no full path for \"%s\"", path);
        return -1;
    }
    // The length is stored in one byte, hence the limit of 255.
    if (dir.size() > 255 || name.size() > 255) {
        trace(ZI_TRACE, "ziFileId: directory or name too long to catalogue: \"%s%s\"", dir.c_str(),
              name.c_str());
        return -1;
    }
    // The lock spans search and insertion, so two callers cannot both miss the same text and enter
    // it twice.
    ziLockAcquire(&table->lock, 1);
    int32_t* dirs = slots(table->directories);
    int32_t* names = slots(table->names);
    int dirNumber = -1;
    for (int i = 0; i < table->directoriesUsed; ++i) {
        uint8_t* e = entry(dirs, i);
        if (e && textEquals(e + 2, dir)) {
            dirNumber = *reinterpret_cast<uint16_t*>(e);
            break;
        }
    }
    if (dirNumber < 0) {
        if (table->directoriesUsed >= table->capacity) {
            ziReportError(kDirTableFull, -1);
            ziLockRelease(&table->lock);
            return -1;
        }
        // A directory entry is a 2-byte number, a length byte, the text and a terminating zero.
        auto* e = static_cast<uint8_t*>(ziShmAlloc(static_cast<int>(dir.size()) + 5));
        if (!e) {
            ziReportError(kDirAlloc, -1);
            ziLockRelease(&table->lock);
            return -1;
        }
        if (table->lastDirectory > 254) ziReportError(kDirNumbers, -1);
        // Numbers start at 1, so slot 0 in the first directory gives id 65536 and not 0, which the
        // other functions reject.
        dirNumber = ++table->lastDirectory;
        *reinterpret_cast<uint16_t*>(e) = static_cast<uint16_t>(dirNumber);
        e[2] = static_cast<uint8_t>(dir.size());
        memcpy(e + 3, dir.data(), dir.size());
        e[3 + dir.size()] = 0;
        // Nothing here removes a directory, so it keeps its number, even if entering the name
        // fails below.
        dirs[table->directoriesUsed++] = ziShmOffset(e);
    }
    int slot = -1, firstEmpty = -1;
    for (int i = 0; i < table->namesUsed; ++i) {
        uint8_t* e = entry(names, i);
        if (!e) {
            // The first gap is only remembered; the search goes on because the name may stand in a
            // later slot.
            if (firstEmpty < 0) firstEmpty = i;
        } else if (textEquals(e + 4, name)) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (firstEmpty < 0 && table->namesUsed >= table->capacity) {
            ziReportError(kNameTableFull, -1);
            ziLockRelease(&table->lock);
            return -1;
        }
        // A name entry is a 2-byte slot, a 2-byte reference count, a length byte, the text and a
        // terminating zero.
        auto* e = static_cast<uint8_t*>(ziShmAlloc(static_cast<int>(name.size()) + 7));
        if (!e) {
            ziReportError(kNameAlloc, -1);
            ziLockRelease(&table->lock);
            return -1;
        }
        // Gaps are refilled before the array grows, so a full array still takes new names once one
        // has been released.
        if (firstEmpty >= 0) {
            slot = firstEmpty;
        } else {
            if (table->namesUsed > 32766) ziReportError(kNameSlots, -1);
            // The release order pairs with the acquire load in ziFileIdName, which reads this
            // count without the lock.
            slot = __atomic_fetch_add(&table->namesUsed, 1, __ATOMIC_ACQ_REL);
        }
        reinterpret_cast<uint16_t*>(e)[0] = static_cast<uint16_t>(slot);
        reinterpret_cast<uint16_t*>(e)[1] = 0;
        e[4] = static_cast<uint8_t>(name.size());
        memcpy(e + 5, name.data(), name.size());
        e[5 + name.size()] = 0;
        names[slot] = ziShmOffset(e);
    }
    // New and found names both pass here, so a new entry goes from 0 to 1.
    ++reinterpret_cast<uint16_t*>(entry(names, slot))[1];
    ziLockRelease(&table->lock);
    return static_cast<int32_t>((static_cast<uint32_t>(dirNumber) << 16) | static_cast<uint32_t>(slot));
}

void ziFileUnref(int32_t id) {
    if (!table || id <= 0) return;
    // The directory half is ignored: the count belongs to the name, whichever directory it was
    // opened in.
    const int slot = id & 0xFFFF;
    ziLockAcquire(&table->lock, 1);
    int32_t* names = slots(table->names);
    if (slot < table->namesUsed) {
        if (uint8_t* e = entry(names, slot)) {
            uint16_t& count = reinterpret_cast<uint16_t*>(e)[1];
            if (count < 1 || count > 254) ziReportError(kNameCount, -1);
            if (count <= 1) {
                // The last reference empties the slot, and a different name may take it later, so
                // an id must not be used after its reference is given back. namesUsed does not
                // shrink.
                names[slot] = 0;
                ziShmFree(e);
            } else {
                --count;
            }
        }
    }
    ziLockRelease(&table->lock);
}

const char* ziFileIdDirectory(int32_t id) {
    if (!table || id <= 0) return nullptr;
    const int number = static_cast<int>(static_cast<uint32_t>(id) >> 16);
    int32_t* dirs = slots(table->directories);
    for (int i = 0; i < table->directoriesUsed; ++i) {
        uint8_t* e = entry(dirs, i);
        // The number is matched against the one stored in the entry, not used as an index. The
        // result points into shared memory, past the 3 header bytes.
        if (e && *reinterpret_cast<uint16_t*>(e) == number) return reinterpret_cast<const char*>(e + 3);
    }
    return nullptr;
}

const char* ziFileIdName(int32_t id) {
    if (!table || id <= 0) return nullptr;
    const int slot = id & 0xFFFF;
    if (slot >= __atomic_load_n(&table->namesUsed, __ATOMIC_ACQUIRE)) return nullptr;
    uint8_t* e = entry(slots(table->names), slot);
    // The result is the shared text itself, not a copy, so it is valid only while a reference to
    // the name is held; an emptied slot gives nullptr.
    return e ? reinterpret_cast<const char*>(e + 5) : nullptr;
}
