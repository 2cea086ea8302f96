// The MEMORY driver: memory files through the file-system interface. The key occupies the first
// key-size bytes of a record buffer and the data follows it.
#include <string.h>

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

namespace {

constexpr uint16_t kFirstSlots = 25;
constexpr uint16_t kGrowSlots = 10;
constexpr char kWho[] = "fs_memory";

// Wording for one store operation: the call name goes into traces and the error record, the
// success text only into the trace of a call that worked.
struct Op {
    const char* call;
    const char* success;
};
constexpr Op kCreat{"memcreat", "Successfully created file"};
constexpr Op kClear{"memclear", "Successfully cleared file"};
constexpr Op kRead{"memread", "Successfully read record"};
constexpr Op kReadNext{"memoryread", "Successfully read record"};
constexpr Op kWrite{"memwrite", "Successfully wrote record"};
constexpr Op kDelete{"memdelet", "Successfully deleted record"};
constexpr Op kUnlink{"memunlink", "Successfully deleted file"};
constexpr Op kClose{"memclose", "Successfully closed file"};
constexpr Op kRangeRead{"memoryread", "Successfully read 'DELETE RANGE' record"};
constexpr Op kRangeDelete{"memdelete", "Successfully deleted 'DELETE RANGE' record"};

bool ordinary(uint16_t code) {
    return code == FS_EENDOFFILE || code == FS_ENOTFOUND || code == FS_EDUPLICATE ||
           code == FS_ELOCKED;
}

// Reports one store operation; failures fill and push the driver's error record.
uint16_t memoryErr(Session& s, const char* routine, const Op& op, const char* name,
                   const MEMFILE* file, uint16_t code) {
    // The name must end in a zero byte, because its length comes from strlen; a null name is shown
    // with length 0. The code passed in is returned unchanged, so callers can end with a return of
    // this call.
    SafeText shown;
    safeText(&shown, name, name ? strlen(name) : 0, 2000, false);
    if (code == 0) {
        if (file) {
            trace(fsiCode(15), "%s %-15.15s: %s(%s, file struct ptr=%p) - %s.\n", kTagDebug,
                  routine, op.call, shown.text, static_cast<const void*>(file), op.success);
        } else {
            trace(fsiCode(15), "%s %-15.15s: %s(%s) - %s.\n", kTagDebug, routine, op.call,
                  shown.text, op.success);
        }
        return 0;
    }
    // A read of a missing key is an ordinary outcome, and the FSI keeps the stack of the last
    // real failure for it: no record.
    const bool ordinaryRead = code == FS_ENOTFOUND && strcmp(routine, "readRecord") == 0;
    if (!ordinaryRead) {
        s.memory.err = FSIERRREC{"MEMORY", routine, "MEMORY", op.call, code};
        fsErrPush(&s.memory.err);
    }
    if (file) {
        trace(fsiCode(5), "%s %-15.15s: %s(%s, file struct ptr =%p) - fserr = %d .\n", kTagError,
              routine, op.call, shown.text, static_cast<const void*>(file), code);
    } else {
        trace(fsiCode(5), "%s %-15.15s: %s(%s) - fsierr = %d .\n", kTagError, routine, op.call,
              shown.text, code);
    }
    // From level 2 to 8 only codes outside the ordinary set are traced here, and from 9 on every
    // failure is. A duplicate key, for example, is silent at level 5 and traced at level 9.
    if (fileLevel() > 1 && (fileLevel() > 8 || !ordinary(code))) {
        trace(fileCode(2), "memoryErr: func %s '%s', ioerr %d->FSI err %d\n", op.call, shown.text,
              code, code);
    }
    return code;
}

// The handle is an index into this driver's own table. A handle past the end and one whose slot is
// closed both give null, which the callers turn into FS_EUNATTACHED.
MemOpenFile* openFile(Session& s, uint16_t handle) {
    return handle < s.memory.slots ? s.memory.table[handle] : nullptr;
}

uint16_t unattached(Session& s, const char* routine) {
    s.memory.err = FSIERRREC{"MEMORY", routine, "MEMORY", routine, FS_EUNATTACHED};
    fsErrPush(&s.memory.err);
    return FS_EUNATTACHED;
}

// A temporary indexed file passes too, because the FS_TEMPORARY bit is masked off before the
// comparison.
bool isIndexed(const FSIFILEINFO* info) {
    return info && (info->fileType & ~FS_TEMPORARY) == FS_INDEXED;
}

// Picks the lowest free slot and grows the table only when none is left: 25 slots at first, then
// 35, then 45. The slot isn't taken until the caller stores a pointer in it.
uint16_t allocSlot(Session& s, uint16_t* out) {
    MemoryDriverState& m = s.memory;
    for (uint16_t i = 0; i < m.slots; ++i) {
        if (!m.table[i]) {
            *out = i;
            return 0;
        }
    }
    const uint16_t grown = m.slots ? m.slots + kGrowSlots : kFirstSlots;
    const size_t bytes = sizeof(MemOpenFile*) * grown;
    const uint16_t rc = m.table ? fsRealloc(&m.table, bytes) : fsMalloc(&m.table, bytes);
    if (rc) return rc;
    // The added slots must be cleared, since any non-null entry counts as an open file. The slot
    // count is raised only after this, so a failed allocation leaves it as it was.
    for (uint16_t i = m.slots; i < grown; ++i) m.table[i] = nullptr;
    *out = m.slots;
    m.slots = grown;
    return 0;
}

// Names are byte strings with a length, not zero-terminated text. The lengths are compared first,
// so "ab" doesn't match "abc" and memcmp stays inside both names.
bool nameInUse(const Session& s, const void* name, uint16_t length) {
    for (uint16_t i = 0; i < s.memory.slots; ++i) {
        const MemOpenFile* f = s.memory.table[i];
        if (f && f->nameLength == length && memcmp(f->name, name, length) == 0) return true;
    }
    return false;
}

// Checks the file type and key description before anything is created, so a refused attach leaves
// no file behind. Then it gets the memory file from memcreat, claims a slot and reports the file's
// real sizes back through info. Only the first part of the key description sets the key size.
uint16_t attachHandle(Session& s, uint16_t length, const FSIREQ* request, uint16_t* handle,
                      FSIFILEINFO* info, FSIKEYDESC* const* keydescRef) {
    const char* routine = "attachHandle";
    if (!isIndexed(info)) return FS_EFILETYPE;
    const FSIKEYDESC* keydesc = keydescRef ? *keydescRef : nullptr;
    if (!keydesc || keydesc->partCount == 0) return FS_EKEYDESCRIP;
    char* name = nullptr;
    // The handle keeps its own copy of the name. Until the copy is stored in the MemOpenFile, each
    // error path has to free it; afterwards detachHandle does.
    if (fsCopyName(request->data, length, &name)) return FS_EMEMORY;
    const int keySize = keydesc->parts[0].length;
    MEMFILE* file = memcreat(name, length, keySize, info->recordLength, 0);
    uint16_t rc = memoryErr(s, routine, kCreat, name, file, file ? 0 : FS_EMEMORY);
    if (rc) {
        fsFree(name);
        return rc;
    }
    // A file that already existed may have another key size than the caller asks for. That is only
    // traced as a warning: the handle and info below take the size of the file, not that of the
    // description.
    if (file->keySize != keySize) {
        trace(fsiCode(5),
              "%s %-15.15s: ** Integrity check for %s Memory file key has failed -> dupes [ %s ], "
              "nparts [ %d ], type = %s, size = %d [ keylen = %d ], offset [ %d ] \n",
              kTagWarning, routine, name, keydesc->duplicates ? "** TRUE **" : "FALSE",
              keydesc->partCount,
              keydesc->parts[0].type == FS_CHARACTER ? "FS_CHARACTER" : " ** Not FS_CHARACTER **",
              keydesc->parts[0].length, file->keySize, keydesc->parts[0].offset);
    }
    uint16_t slot = 0;
    MemOpenFile* open = nullptr;
    // If the second allocation fails, the table needs no undoing, because the chosen slot still
    // holds null.
    if (allocSlot(s, &slot) || fsMalloc(&open, sizeof *open)) {
        fsFree(name);
        return FS_EMEMORY;
    }
    *open = MemOpenFile{name,
                        length,
                        nullptr,
                        file,
                        0,
                        static_cast<uint16_t>(file->dataSize),
                        static_cast<uint16_t>(file->keySize)};
    s.memory.table[slot] = open;
    s.memory.open++;
    *handle = slot;
    info->keyLength = static_cast<uint16_t>(file->keySize);
    info->recordLength = static_cast<uint16_t>(file->dataSize);
    info->capability1 = 0;
    info->capability2 = 1;
    info->keyCount = 1;
    if (fileLevel() >= 3) {
        SafeText shown;
        safeText(&shown, name, length, 2000, false);
        trace(fileCode(3), "attachHandle: path = %s,\n", shown.text);
        trace(fileCode(3), " \tpath length = %u,err = %d\n", length, 0);
    }
    return 0;
}

// Creates the file without opening a handle on it. Unlike an attach, which passes 0 as the last
// argument of memcreat, it hands on the caller's records per block.
uint16_t createFile(Session& s, uint16_t length, const FSIREQ* request, const FSIFILEINFO* info,
                    FSIKEYDESC* const* keydescs) {
    if (!info || (info->fileType & ~FS_TEMPORARY) != FS_INDEXED) return FS_EARGUMENT;
    const FSIKEYDESC* keydesc = keydescs ? keydescs[0] : nullptr;
    if (!keydesc || keydesc->partCount == 0) return FS_EKEYDESCRIP;
    const MEMFILE* file = memcreat(request->data, length, keydesc->parts[0].length,
                                   info->recordLength, info->recsPerBlock);
    SafeText shown;
    safeText(&shown, request->data, length, 2000, false);
    return memoryErr(s, "createFile", kCreat, shown.text, file, file ? 0 : FS_EMEMORY);
}

// Works by name and ignores the handles open on the file. Their current keys stay as they were, so
// a later FS_NEXT still starts from the key that was last read.
uint16_t clearFile(Session& s, uint16_t length, const FSIREQ* request) {
    const uint16_t rc = memclear(request->data, length);
    SafeText shown;
    safeText(&shown, request->data, length, 2000, false);
    if (fileLevel() >= 3) {
        trace(fileCode(3), "clearFile: path = %s,\n", shown.text);
        trace(fileCode(3), " \tpath length = %u,err = %d\n", length, rc);
    }
    return memoryErr(s, "clearFile", kClear, shown.text, nullptr, rc);
}

uint16_t removeFile(Session& s, uint16_t length, const FSIREQ* request) {
    SafeText shown;
    // The request gives the name by pointer and length, so the display copy is made first and
    // serves both reports below.
    safeText(&shown, request->data, length, 2000, false);
    // Removing a file a handle still reads would leave that handle on freed memory.
    if (nameInUse(s, request->data, length)) {
        return memoryErr(s, "removeFile", kUnlink, shown.text, nullptr, FS_EFILELOCKED);
    }
    const uint16_t rc = memunlink(request->data, length, 0, "MEMORY");
    return memoryErr(s, "removeFile", kUnlink, shown.text, nullptr, rc);
}

// Closes the handle only: the memory file and its records stay in the store for the next attach.
// The report must come before the frees because it reads the name and the file pointer.
uint16_t detachHandle(Session& s, uint16_t handle) {
    MemOpenFile* f = openFile(s, handle);
    if (!f) return unattached(s, "detachHandle");
    memoryErr(s, "detachHandle", kClose, f->name, f->file, 0);
    fsFree(f->name);
    fsFree(f->currentKey);
    fsFree(f);
    // A null slot makes later calls with this handle fail as unattached, and lets allocSlot hand
    // the number out again.
    s.memory.table[handle] = nullptr;
    s.memory.open--;
    trace(fsiCode(15), "%s %-15.15s: FS_DETACH - successful. memory handle = %d\n", kTagDebug,
          "detachHandle", handle);
    return 0;
}

// Remembers the key of the last successful read, which FS_NEXT and FS_CURR start from. The buffer
// is allocated on first use and freed by detachHandle. If that allocation fails, the read still
// succeeds but the handle has no current record, so a following FS_NEXT gets FS_ECURRENCY.
void keepCurrent(MemOpenFile* f, const unsigned char* key) {
    if (!f->currentKey && fsMalloc(&f->currentKey, f->keySize + 1u)) {
        f->currency = 0;
        return;
    }
    memcpy(f->currentKey, key, f->keySize);
    f->currentKey[f->keySize] = 0;
    f->currency = 1;
}

// Puts the starting key at the front of the caller's buffer and lets the store fill in the rest.
// With a 4-byte key and a size of 64, the data starts at offset 4 and has 60 bytes of room. The
// length returned counts key and data together.
uint16_t readRecord(Session& s, uint16_t handle, uint16_t mode, FSIREQ* request, uint16_t size,
                    uint16_t* length) {
    const char* routine = "readRecord";
    if (length) *length = 0;
    MemOpenFile* f = openFile(s, handle);
    if (!f) return unattached(s, routine);
    // Must come before the room is worked out: a size below the key size would turn negative there
    // and become a huge size_t.
    if (size < f->keySize) return FS_ERECSIZE;
    auto* buffer = static_cast<unsigned char*>(request ? request->data : nullptr);
    // A null request also ends here, as a null buffer, so request->key can be read further down.
    if (!buffer) return FS_EARGUMENT;
    // FS_LOCK and 0x4000 have no influence on which record is found.
    const uint16_t base = mode & ~(FS_LOCK | 0x4000);
    const bool fromCurrent = base == FS_NEXT || base == FS_CURR;
    if (fromCurrent && !f->currency) return FS_ECURRENCY;
    const void* start = fromCurrent ? f->currentKey : request->key;
    if (!start) return FS_EARGUMENT;
    // The request's key may lie in the same memory as the buffer, which memmove allows and memcpy
    // would not.
    memmove(buffer, start, f->keySize);
    const size_t room = size - f->keySize;
    size_t dataLength = 0;
    uint16_t rc;
    const Op* op = &kRead;
    switch (base) {
        case FS_EQ:
        case FS_CURR:
            rc = memread(f->file, buffer, buffer + f->keySize, room, &dataLength);
            break;
        // Tries the exact key first and steps to the next higher one only on a miss. In a file
        // with BBBB and DDDD, asking for BBBB is answered by the first call and CCCC by the
        // second, which returns DDDD. The operation is switched as well, so that the report names
        // the call that gave the result.
        case FS_GE:
            rc = memread(f->file, buffer, buffer + f->keySize, room, &dataLength);
            if (rc == FS_ENOTFOUND) {
                op = &kReadNext;
                rc = memreadnext(f->file, buffer, buffer + f->keySize, room, &dataLength);
            }
            break;
        // The two modes differ only in the starting key chosen above: the handle's current key for
        // FS_NEXT, the request's key for FS_GT.
        case FS_NEXT:
        case FS_GT:
            op = &kReadNext;
            rc = memreadnext(f->file, buffer, buffer + f->keySize, room, &dataLength);
            break;
        default:
            return FS_EBADMODE;
    }
    if (fileLevel() >= 3) {
        char modeText[64];
        recordModeText(mode, modeText, sizeof modeText);
        SafeText shown;
        safeText(&shown, buffer, rc == 0 ? f->keySize + dataLength : f->keySize, 2000, false);
        trace(fileCode(3), "readRecord: keylen = %u, buffer size = %u\n", f->keySize, size);
        trace(fileCode(3), "readRecord: \t mode = %s, err= %u\n", modeText, rc);
        trace(fileCode(3), "readRecord: buffer = %s\n", shown.text);
    }
    // The length is also given when the buffer was too small, so the caller learns the size
    // needed. A 5-byte record read into 4 bytes returns FS_EBUFSIZE and length 5.
    if (rc == 0 || rc == FS_EBUFSIZE) {
        if (length) *length = static_cast<uint16_t>(dataLength + f->keySize);
    }
    // Only a successful read moves the position. The key found is copied back to the request, so
    // after an FS_GE from CCCC the caller holds DDDD; any failure leaves both keys alone.
    if (rc == 0) {
        if (request->key && request->key != buffer) memmove(request->key, buffer, f->keySize);
        keepCurrent(f, buffer);
    }
    return memoryErr(s, routine, *op, f->name, f->file, rc);
}

// FS_EQ and FS_CURR replace an existing record, FS_INSERT goes straight to memwrite, and FS_FORCE
// replaces the record or adds it when missing. Writing never changes the current key; only reads
// do.
uint16_t writeRecord(Session& s, uint16_t handle, uint16_t mode, FSIREQ* request,
                     uint16_t recordLength) {
    const char* routine = "writeRecord";
    MemOpenFile* f = openFile(s, handle);
    if (!f) return unattached(s, routine);
    const uint16_t base = mode & ~FS_LOCK;
    if (base != FS_EQ && base != FS_CURR && base != FS_INSERT && base != FS_FORCE) {
        return FS_EUNEXPECTED;
    }
    if (base == FS_CURR && !f->currency) return FS_ECURRENCY;
    const void* key = base == FS_CURR ? f->currentKey : request->key;
    auto* buffer = static_cast<unsigned char*>(request->data);
    if (!key || !buffer) return FS_EARGUMENT;
    // The chosen key overwrites the start of the caller's record. With AAAA as the current key,
    // writing "ZZZZcurrent" with FS_CURR stores "AAAAcurrent".
    memmove(buffer, key, f->keySize);
    // Computed as 16 bits: a record shorter than its key becomes very long and is refused.
    const uint16_t dataLength = static_cast<uint16_t>(recordLength - f->keySize);
    const unsigned char* data = buffer + f->keySize;
    uint16_t rc;
    const Op* op = &kWrite;
    switch (base) {
        case FS_EQ:
        case FS_CURR:
            rc = memrewrite(f->file, buffer, data, dataLength);
            break;
        case FS_INSERT:
            rc = memwrite(f->file, buffer, data, dataLength);
            break;
        // Only FS_FORCE gets here, because the check at the top has refused the other modes.
        default:
            rc = memrewrite(f->file, buffer, data, dataLength);
            if (rc == FS_ENOTFOUND) rc = memwrite(f->file, buffer, data, dataLength);
            break;
    }
    if (fileLevel() >= 3) {
        char modeText[64];
        recordModeText(mode, modeText, sizeof modeText);
        SafeText shown;
        safeText(&shown, buffer, recordLength, 2000, false);
        trace(fileCode(3), "writeRecord: Buffer = %s,\n", shown.text);
        trace(fileCode(3), "writeRecord:\tkey length = %u,bytes passed in = %u,\n", f->keySize,
              recordLength);
        trace(fileCode(3), "writeRecord: \t mode = %s \n", modeText);
        trace(fileCode(3), "writeRecord: data bytes written =%u,error = %d \n",
              rc ? 0u : dataLength, rc);
    }
    return memoryErr(s, routine, *op, f->name, f->file, rc);
}

// Deletes from the first key to the second, both included. The first key is deleted on its own
// because memreadnext returns only keys above the one it is given. For BBBB to DDDD in a file of
// AAAA to EEEE, that call removes BBBB, the loop removes CCCC and DDDD, and reading EEEE ends it.
uint16_t deleteRange(Session& s, MemOpenFile* f, const FSIREQ* request) {
    const char* routine = "deleteRecord";
    if (!request->key || !request->key2) return FS_EARGUMENT;
    unsigned char* work = nullptr;
    const size_t dataRoom = static_cast<size_t>(f->file->dataSize) + 2;
    if (fsMalloc(&work, f->keySize + dataRoom)) return FS_EMEMORY;
    memcpy(work, request->key, f->keySize);
    uint16_t rc = memdelet(f->file, work);
    if (rc == 0) memoryErr(s, routine, kRangeDelete, f->name, f->file, 0);
    // The first key need not exist, so the outcome of its delete doesn't count.
    rc = 0;
    for (;;) {
        size_t length = 0;
        // Each read replaces the key in the work buffer, so the next round goes on from the record
        // just deleted. The buffer must hold the data too, or FS_EBUFSIZE would end the range
        // early.
        rc = memreadnext(f->file, work, work + f->keySize, dataRoom, &length);
        if (rc) break;
        // Inclusive range: stop at the first key above the second key.
        if (memcmp(work, request->key2, f->keySize) > 0) break;
        rc = memdelet(f->file, work);
        if (rc) break;
    }
    fsFree(work);
    trace(fsiCode(15), "%s %-15.15s: End of 'DELETE RANGE' detected.\n", kTagDebug, routine);
    // Running off the end of the file is a normal way for the range to finish, for example when
    // the second key is above the last record, so both codes count as success.
    if (rc == FS_EENDOFFILE || rc == FS_ENOTFOUND) {
        trace(fsiCode(15), "%s %-15.15s: 'DELETE RANGE' - end of file error expected.\n", kTagDebug,
              routine);
        rc = 0;
    }
    return memoryErr(s, routine, kRangeRead, f->name, f->file, rc);
}

// The handle's current key isn't touched. After its record is deleted, FS_NEXT still goes on to
// the next higher key.
uint16_t deleteRecord(Session& s, uint16_t handle, uint16_t mode, const FSIREQ* request) {
    const char* routine = "deleteRecord";
    MemOpenFile* f = openFile(s, handle);
    if (!f) return unattached(s, routine);
    const uint16_t base = mode & ~FS_LOCK;
    uint16_t rc;
    if (base == FS_EQ || base == FS_CURR) {
        if (!request->key) return FS_EARGUMENT;
        rc = memoryErr(s, routine, kDelete, f->name, f->file, memdelet(f->file, request->key));
    } else if (base == FS_RANGE) {
        rc = deleteRange(s, f, request);
    } else {
        rc = FS_EUNEXPECTED;
    }
    if (fileLevel() > 0) trace(fileCode(1), "deleteRecord: error = %d fsmemory:\n", rc);
    return rc;
}

// The arguments change meaning with the service. a0 is the handle; a1 is the name length for calls
// by name and the mode for record calls. a3 points to the buffer size or record length, a4
// receives the handle or the length read, and a5 and a6 carry the file information and key
// descriptions.
uint16_t serve(Session& s, uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3,
               void* a4, void* a5, void* a6) {
    MemoryDriverState& m = s.memory;
    if (const uint16_t refused = fsDriverStateCheck(m.state, service)) return refused;
    switch (service) {
        case FS_SETUP:
            if (m.state == FS_STARTED) return FS_ESTARTED;
            // Does its work only the first time. On a setup after FS_QUIT it returns at once, and
            // the table that memoryQuitAll left empty is used as it is.
            memoryDriverInit(s);
            m.state = FS_STARTED;
            return 0;
        case FS_PINIT:
            memoryDriverInit(s);
            return 0;
        case FS_QUIT: {
            const uint16_t rc = memoryQuitAll(s);
            // After a failed quit the driver stays started, so the quit can be repeated.
            if (rc == 0) m.state = FS_STOPPED;
            return rc;
        }
        // Writes go to the memory file at once, so there is nothing to commit or roll back, and
        // these report success.
        case FS_COMMIT:
        case FS_ROLL:
        case FS_ISMODIFIED:
            return 0;
        case FS_MSGTEXT:
        case FS_INQUIRE:
        case FS_ACCESS:
        case FS_INFO:
        case FS_UNLOCK:
            return FS_EIMPLEMENT;
        case FS_CREATE:
            return createFile(s, a1, request, static_cast<FSIFILEINFO*>(a5),
                              static_cast<FSIKEYDESC**>(a6));
        case FS_CLEAR:
            return clearFile(s, a1, request);
        case FS_ATTACH: {
            uint16_t h = 0;
            const uint16_t rc = attachHandle(s, a1, request, &h, static_cast<FSIFILEINFO*>(a5),
                                             static_cast<FSIKEYDESC**>(a6));
            // The caller's handle is written only on success and keeps its old value when the
            // attach fails.
            if (rc == 0 && a4) *static_cast<uint16_t*>(a4) = h;
            trace(fsiCode(15), "%s %-15.15s: %s: err=%d, hptr=%d, handle=%d\n", kTagDebug, kWho,
                  m.serviceName, rc, a4 ? 1 : 0, h);
            return rc;
        }
        case FS_DETACH: {
            const uint16_t rc = detachHandle(s, a0);
            trace(fsiCode(15), "%s %-15.15s: %s: err=%d, handle=%d\n", kTagDebug, kWho,
                  m.serviceName, rc, a0);
            return rc;
        }
        case FS_REMOVE:
            return removeFile(s, a1, request);
        case FS_READ:
            // A missing size counts as 0, which readRecord refuses as shorter than the key.
            return readRecord(s, a0, a1, request, a3 ? *static_cast<uint16_t*>(a3) : 0,
                              static_cast<uint16_t*>(a4));
        case FS_WRITE:
            return writeRecord(s, a0, a1, request, a3 ? *static_cast<uint16_t*>(a3) : 0);
        case FS_DELETE:
            return deleteRecord(s, a0, a1, request);
        default:
            return FS_EARGUMENT;
    }
}

}  // namespace

namespace fsi_internal {

// The flag lets this run once. A second run, say from another FS_PINIT, would drop the table and
// lose the open files in it.
void memoryDriverInit(Session& s) {
    MemoryDriverState& m = s.memory;
    if (!m.needsInit) return;
    m.needsInit = false;
    m.err = FSIERRREC{"MEMORY", "fs_memory", "MEMORY", "", 0};
    m.state = FS_STOPPED;
    m.table = nullptr;
    m.slots = 0;
    m.open = 0;
}

// Detaches the open handles, then frees the table. Resetting the pointer and the count together
// makes the next allocSlot start again with a new table of 25. The memory files themselves are not
// removed here.
uint16_t memoryQuitAll(Session& s) {
    MemoryDriverState& m = s.memory;
    uint16_t last = 0;
    for (uint16_t i = 0; i < m.slots; ++i) {
        if (m.table[i]) {
            const uint16_t rc = detachHandle(s, i);
            if (rc) last = rc;
        }
    }
    if (last) return last;
    if (m.open != 0) {
        trace(fsiCode(15), "%s %-15.15s: Integrity failure. OpenFiles != 0 [ %d ]\n", kTagDebug,
              "quit", m.open);
    }
    fsFree(m.table);
    m.table = nullptr;
    m.slots = 0;
    m.open = 0;
    return 0;
}

// Clears a file by name for callers inside the FSI. It goes straight to clearFile, past the driver
// state check in serve.
uint16_t memoryClearFile(const void* name, uint16_t length) {
    FSIREQ request{const_cast<void*>(name), "MEMORY", nullptr, nullptr};
    return clearFile(session(), length, &request);
}

MemOpenFile* memoryOpenFile(Session& s, uint16_t handle) { return openFile(s, handle); }

}  // namespace fsi_internal

// Entry point of the driver. The service name must be set before serve runs, because the attach
// and detach traces print it.
uint16_t fs_memory(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                   void* a5, void* a6) {
    Session& s = session();
    s.memory.serviceName = fsServiceText(service);
    trace(fsiCode(15), "%s %-15.15s: %s entered\n", kTagDebug, kWho, s.memory.serviceName);
    const uint16_t rc = serve(s, service, a0, a1, request, a3, a4, a5, a6);
    trace(fsiCode(15), "%s %-15.15s: %s returned %d\n", kTagDebug, kWho, s.memory.serviceName, rc);
    return rc;
}
