// The ZAN-ISAM driver: the system's ISAM files (".zan") through the engine's call interface.
//
// The key of every file is one character part at offset 0 of the record; requests carry it in
// request.key and the engine wants it at the start of the record buffer, so keyed calls copy it
// there first. Engine handles belong to the session's thread.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "kernel/fsi/fsi_session.h"
#include "kernel/isam/ziengine.h"

using namespace fsi_internal;

namespace {

// Slot counts handed to takeSlot by attachHandle: the first is for a table that has none yet, the
// second is the step by which a full one grows.
constexpr uint16_t kFirstSlots = 25;
constexpr uint16_t kGrowSlots = 10;
constexpr char kDriver[] = "ZAN-ISAM";

// The text of an engine or C error number for trace lines.
const char* errorText(int number, char* buffer, size_t size) {
    // The engine's own text comes first. Numbers 1 to 99 without one go to the C library, whose
    // strerror_r may answer a pointer other than buffer, so the returned pointer is what counts.
    // The text may still live in the caller's buffer, which has to outlast its use.
    if (const char* text = zierrtext(number)) return text;
    if (number > 0 && number < 100) return strerror_r(number, buffer, size);
    return "unknown error";
}

// ISAM and C error numbers as FS codes; the C numbers by name, the engine's own as numbers.
uint16_t isamErrorToFs(int number) {
    // Both switches work on one number: C error names first, then the engine's numbers. Different
    // causes can meet in one code, as EMFILE and 100 both give FS_EMAXATTACH. A number found in
    // neither, 0 included, becomes FS_EUNEXPECTED.
    switch (number) {
        case ENOENT:
        case ENODEV:
            return FS_EFILEABSENT;
        case ENOMEM:
            return FS_EMEMORY;
        case EACCES:
            return FS_EPERMISSION;
        case EMFILE:
            return FS_EMAXATTACH;
        case ENOSPC:
            return FS_EFILESPACE;
        case EDEADLK:
            return FS_EDEADLOCK;
        default:
            break;
    }
    switch (number) {
        case 148:
            return FS_EFILEABSENT;
        case 131:
            return FS_EPERMISSION;
        case 100:
            return FS_EMAXATTACH;
        case 101:
            return FS_EBADFILE;
        case 102:
            return FS_EOPEN;
        case 103:
            return FS_EREAD;
        case 104:
            return FS_EWRITE;
        case 105:
        case 107:
            return FS_EBADINDEX;
        case 108:
            return FS_ENOTFOUND;
        case 109:
            return FS_EDUPLICATE;
        case 110:
            return FS_EENDOFFILE;
        case 112:
            return FS_EARGUMENT;
        case 113:
            return FS_ECURRENCY;
        case 114:
            return FS_ELOCKED;
        case 115:
            return FS_ERECSIZE;
        case 116:
            return FS_EFILELOCKED;
        case 123:
            return FS_EBADKEY;
        default:
            return FS_EUNEXPECTED;
    }
}

// One engine call's outcome, with the operating system's error number read right after it.
struct EngineResult {
    // What the engine call answered: below 0 is a failure, otherwise a handle, a byte count or
    // plain success, depending on the call.
    int result;
    // Can be nonzero after a success too, since C code may set errno on the way; read it only when
    // result is negative.
    int osError;
    // The engine's number for a failure, 0 after a success.
    int engineError;
};

// Wraps one engine call so that its error numbers are taken before tracing, freeing or another
// call can change them. The callable must answer an int that is negative on failure.
template <class Call>
EngineResult engineCall(Call&& call) {
    // Cleared first, because library calls leave errno alone on success and an old value would
    // otherwise be taken for this call's error.
    errno = 0;
    const int result = call();
    // Copied before zierrno() runs, so that nothing in that call can disturb it.
    const int osError = errno;
    return EngineResult{result, osError, result < 0 ? zierrno() : 0};
}

// Reports one engine call: a failure pushes the driver's error record, traces, stores the
// engine's number as the session's file error and answers it as an FS code.
uint16_t znisamErr(Session& s, const EngineResult& r, const char* call, const char* name,
                   int handle, const char* success) {
    ZnisamDriverState& z = s.znisam;
    // The innermost name on the routine stack labels the traces and the error record, so callers
    // need a RoutineScope open before they report a call.
    const char* routine = z.routines.top();
    const int e = r.result < 0 ? r.engineError : 0;
    // After a success the name's copy and the error text serve trace lines alone: they are
    // built only when one of those lines is on.
    const bool traced = r.result < 0 || TrLevelOn(fsiCode(15)) || TrLevelOn(fileCode(2));
    SafeText shown;
    shown.text[0] = '\0';
    if (traced) safeText(&shown, name, name ? strlen(name) : 0, 2000, false);
    char buffer[128];
    const char* text = traced ? errorText(e, buffer, sizeof buffer) : "";
    uint16_t code = 0;
    if (r.result < 0) {
        // The error record prefers the operating system's number, while the session's file error
        // and the FS code use the engine's. With osError 13 and engine error 102 the record holds
        // 13, fileErrno becomes 102 and the answer is FS_EOPEN.
        const int recorded = r.osError ? r.osError : e;
        // The record lives in the session state, so its address outlasts this call, but the next
        // failure overwrites it.
        z.err = FSIERRREC{kDriver, routine, kDriver, call, static_cast<uint16_t>(recorded)};
        fsErrPush(&z.err);
        if (handle < 0) {
            trace(fsiCode(5), "%s %-15.15s: %s(%s) - zierrno() = %d [%s].\n", kTagError, routine,
                  call, shown.text, e, text);
        } else {
            trace(fsiCode(5), "%s %-15.15s: %s(%s, isfd=%d) - zierrno() = %d [%s].\n", kTagError,
                  routine, call, shown.text, handle, e, text);
        }
        // Set on failure alone; a later success leaves the previous number standing.
        s.fileErrno = e;
        code = isamErrorToFs(e);
    } else if (handle < 0) {
        trace(fsiCode(15), "%s %-15.15s: %s(%s) - %s.\n", kTagDebug, routine, call, shown.text,
              success);
    } else {
        trace(fsiCode(15), "%s %-15.15s: %s(%s, isfd=%d) - %s.\n", kTagDebug, routine, call,
              shown.text, handle, success);
    }
    trace(fileCode(2),
          "znisamErr: func %s '%s', ioerr %d->FSI err %d\n       zierrno %d=%s isfd = %d\n", call,
          shown.text, e, code, e, text, handle);
    return code;
}

// Turns a caller's handle, which is an index into the session's table, into its open-file record.
// Null means out of range or a free slot, and callers answer that with FS_EUNATTACHED. With no
// table, slots is 0, so the null table pointer is not indexed.
ZnisamOpenFile* getFileHandle(Session& s, uint16_t handle) {
    return handle < s.znisam.slots ? s.znisam.table[handle] : nullptr;
}


// The file type without its temporary bit, so that a temporary indexed file passes the same type
// tests as a permanent one.
uint8_t baseType(const FSIFILEINFO* info) {
    return static_cast<uint8_t>(info->fileType & ~FS_TEMPORARY);
}

// Runs `body` with the request's name as a NUL-terminated copy on the FSI heap.
template <class Body>
uint16_t withName(const FSIREQ* request, uint16_t length, Body&& body) {
    // The copy is freed as soon as body returns, so body must not keep the pointer; attachHandle
    // makes its own copy for that reason. A null request is passed on as a null name of length 0.
    char* path = nullptr;
    if (uint16_t rc = fsCopyName(request ? request->data : nullptr, request ? length : 0, &path)) {
        return rc;
    }
    const uint16_t rc = body(path);
    fsFree(path);
    return rc;
}

// Tests a path with the C library instead of the engine, then reports through znisamErr like an
// engine call. With neither access bit set in mode, the test is for existence alone.
uint16_t accessFile(Session& s, uint16_t mode, const char* path) {
    int how = F_OK;
    if (mode & FS_RDACCESS) how |= R_OK;
    if (mode & FS_WRACCESS) how |= W_OK;
    // Preset as a failure with ENOENT, so an empty path skips access() and comes out as
    // FS_EFILEABSENT.
    EngineResult r{-1, ENOENT, ENOENT};  // an empty name is a failed test
    if (path[0]) {
        errno = 0;
        r.result = access(path, how);
        r.osError = errno;
        // access() leaves nothing in zierrno(), so errno serves as both numbers; isamErrorToFs
        // knows the C values as well.
        r.engineError = r.osError;
    }
    trace(TR_AREA_MISC * 16, "ZZZZ: accessFile: access( %s, %d) => %d\n", path, mode, r.result);
    return znisamErr(s, r, "access", path, -1, "Successfully checked file");
}

// Describes a file without attaching it: opens it shared, asks the engine for key and record
// length, and closes it again. No table slot is used. If the close fails, its error is answered
// although info is already filled.
uint16_t inquireFile(Session& s, const char* path, FSIFILEINFO* info, FSIKEYDESC** keydesc) {
    const EngineResult opened = engineCall([&] { return ziopen(path, ZI_OPEN_SHARED); });
    uint16_t rc =
        znisamErr(s, opened, "ziopen", path, -1, "Successfully opened file - for inquiry");
    if (rc) return rc;
    const int h = opened.result;
    const int keyLength = zikeylen(h);
    info->fileType = FS_INDEXED;
    info->keyLength = static_cast<uint16_t>(keyLength);
    info->recordLength = static_cast<uint16_t>(zireclen(h));
    info->capability1 = 0;
    info->capability2 = 1;
    info->keyCount = 1;
    // The description is built in the session state and the caller gets a pointer to it. It needs
    // no freeing, but the next inquiry in this session overwrites it, so a caller that needs it
    // longer must copy it.
    FSIKEYDESC& kd = s.znisam.keydesc;
    kd = FSIKEYDESC{};
    kd.parts[0].type = FS_CHARACTER;
    kd.parts[0].length = static_cast<uint8_t>(keyLength);
    kd.partCount = 1;
    if (keydesc) *keydesc = &kd;
    const EngineResult closed = engineCall([&] { return ziclose(h); });
    return znisamErr(s, closed, "ziclose", path, h, "Successfully closed file - for inquiry");
}

// Creates an empty indexed file. Of the key descriptions just the first is read, and of that just
// the length of its first part. The file is not attached: a caller who wants to use it must attach
// it afterwards.
uint16_t createFile(Session& s, const char* path, const FSIFILEINFO* info,
                    FSIKEYDESC* const* keydescs) {
    if (!info || baseType(info) != FS_INDEXED) return FS_EARGUMENT;
    const FSIKEYDESC* primary = keydescs ? keydescs[0] : nullptr;
    if (!primary || primary->partCount == 0) return FS_EBADKEY;
    // Mode 0600 gives the owner alone read and write permission. A successful zicreat answers an
    // open handle, which has to be closed below or it would stay taken.
    const EngineResult made = engineCall(
        [&] { return zicreat(path, 0600, primary->parts[0].length, info->recordLength); });
    uint16_t rc = znisamErr(s, made, "zicreat", path, -1, "Successfully created file");
    if (rc) return rc;
    const EngineResult closed = engineCall([&] { return ziclose(made.result); });
    return znisamErr(s, closed, "ziclose", path, made.result, "Successfully closed file");
}

// Accepts the one key shape this driver supports: a single character part at offset 0, without
// duplicates, as long as the engine's key. For a file with a key length of 8, a part of length 8
// passes and one of length 10 fails. A null description fails too.
bool keyMatches(const FSIKEYDESC* kd, int keyLength) {
    return kd && kd->partCount == 1 && kd->duplicates == 0 && kd->parts[0].type == FS_CHARACTER &&
           kd->parts[0].length == keyLength && kd->parts[0].offset == 0;
}

// Opens a file and enters it in the session's table; the slot index becomes the caller's handle.
// The engine handle must be open before the key can be checked, so each failure after the open has
// to close it again. On success info is overwritten with the engine's real lengths.
uint16_t attachHandle(Session& s, uint16_t mode, const char* path, uint16_t* handle,
                      FSIFILEINFO* info, FSIKEYDESC* const* keydescRef) {
    const char* routine = s.znisam.routines.top();
    if (baseType(info) != FS_INDEXED) return FS_EFILETYPE;
    // Mode 0 asks for the file exclusively; a nonzero mode opens it shared.
    const int openMode = mode ? ZI_OPEN_SHARED : ZI_OPEN_EXCLUSIVE;
    const EngineResult opened = engineCall([&] { return ziopen(path, openMode); });
    uint16_t rc = znisamErr(s, opened, "ziopen", path, -1, "Successfully opened file");
    if (rc) return rc;
    const int h = opened.result;
    const int keyLength = zikeylen(h);
    const FSIKEYDESC* kd = keydescRef ? *keydescRef : nullptr;
    if (!keyMatches(kd, keyLength)) {
        // Closed without znisamErr, so the answer stays FS_EBADKEY and the session's file error is
        // untouched by this cleanup.
        ziclose(h);
        SafeText shown;
        safeText(&shown, path, strlen(path), 2000, false);
        // An empty part stands in when no description was given, so the trace below has fields to
        // print.
        const FSIKEYPART first = kd ? kd->parts[0] : FSIKEYPART{};
        trace(fsiCode(5),
              "%s %-15.15s: ** Integrity check for %s ZAN-ISAM key has failed ->dupes [ %s ], "
              "nparts [ %d ], type = %s, size = %d [ keylen = %d ], offset [ %d ] \n",
              kTagError, routine, shown.text, kd && kd->duplicates ? "** TRUE **" : "FALSE",
              kd ? kd->partCount : 0,
              first.type == FS_CHARACTER ? "FS_CHARACTER" : " ** Not FS_CHARACTER **",
              first.length, keyLength, first.offset);
        return FS_EBADKEY;
    }
    uint16_t slot = 0;
    ZnisamOpenFile* open = nullptr;
    char* copy = nullptr;
    // Three steps that can fail, each run only if the one before succeeded. The table entry is not
    // filled until all are done, so a failure leaves no half-built record behind in it.
    rc = takeSlot(s.znisam.table, s.znisam.slots, kFirstSlots, kGrowSlots, &slot);
    if (rc == 0) rc = fsMalloc(&open, sizeof *open);
    if (rc == 0) rc = fsCopyName(path, strlen(path), &copy);
    if (rc) {
        // A handle left open here would be nobody's.
        ziclose(h);
        fsFree(open);
        return rc;
    }
    const int recordLength = zireclen(h);
    *open = ZnisamOpenFile{copy,
                           (info->fileType & FS_TEMPORARY) ? 1 : 0,
                           0,
                           static_cast<uint16_t>(h),
                           info->recordLength,
                           static_cast<uint16_t>(keyLength)};
    // From here on the table owns the record and its path copy; detachHandle or znisamSessionEnd
    // frees them.
    s.znisam.table[slot] = open;
    // Has to stay in step with the decrement in detachHandle, because quit reports a count other
    // than 0 as an integrity failure.
    s.znisam.open++;
    *handle = slot;
    info->keyLength = static_cast<uint16_t>(keyLength);
    info->recordLength = static_cast<uint16_t>(recordLength);
    info->capability1 = 0;
    info->capability2 = 1;
    info->keyCount = 1;
    return 0;
}

// Closes the engine handle, removes the file if it was attached as temporary, and frees the slot.
// The handle is invalid afterwards even when an error is answered, so a retry gets FS_EUNATTACHED.
uint16_t detachHandle(Session& s, uint16_t handle) {
    RoutineScope scope(s.znisam.routines, "detachHandle");
    const char* routine = s.znisam.routines.top();
    ZnisamOpenFile* f = getFileHandle(s, handle);
    if (!f) return FS_EUNATTACHED;
    const int h = f->engineHandle;
    const EngineResult closed = engineCall([&] { return ziclose(h); });
    uint16_t rc = znisamErr(s, closed, "ziclose", f->path, h, "Successfully closed file");
    // The removal comes after the close and is tried even if the close failed. It needs f->path,
    // so the record cannot be freed earlier.
    if (f->temporary) {
        trace(fsiCode(15), "%s %-15.15s: ** Temporary file. Attempting to physically remove ** \n",
              kTagDebug, routine);
        const EngineResult removed = engineCall([&] { return ziunlink(f->path); });
        const uint16_t unlinked =
            znisamErr(s, removed, "ziunlink", f->path, -1, "Successfully removed file");
        // The first error wins: a failed close is not hidden by the outcome of the removal.
        if (rc == 0) rc = unlinked;
    }
    // The engine handle is closed and may go to the next open: the record goes in every case.
    fsFree(f->path);
    fsFree(f);
    // Clearing the entry makes getFileHandle answer null for this handle and lets a later attach
    // use the slot again.
    s.znisam.table[handle] = nullptr;
    s.znisam.open--;
    trace(fsiCode(15), rc ? "%s %-15.15s: FS_DETACH - failed. znisam handle = %d\n"
                          : "%s %-15.15s: FS_DETACH - successful. znisam handle = %d\n",
          kTagDebug, routine, handle);
    return rc;
}

// The engine's read mode of a record mode, or -1.
int readMode(uint16_t mode) {
    int engine = -1;
    // The low byte alone selects the operation; the lock flag is tested separately on the whole
    // mode and added to the engine's value.
    switch (mode & 0xFF) {
        case FS_EQ:
            engine = ZI_EQUAL;
            break;
        case FS_NEXT:
            engine = ZI_NEXT;
            break;
        case FS_GE:
            engine = ZI_GREATER_EQUAL;
            break;
        case FS_GT:
            engine = ZI_GREATER;
            break;
        case FS_CURR:
            engine = ZI_CURRENT;
            break;
        case FS_LE:
            engine = ZI_LESS_EQUAL;
            break;
        case FS_LT:
            engine = ZI_LESS;
            break;
        case FS_PREV:
            engine = ZI_PREVIOUS;
            break;
        default:
            return -1;
    }
    if (mode & FS_LOCK) engine |= ZI_LOCK_FLAG;
    return engine;
}

// True for the modes that start from the current record instead of a key. For these, readRecord
// leaves the data buffer as it is and demands an earlier successful read.
bool readNeedsCurrency(uint16_t mode) {
    const uint16_t m = mode & 0xFF;
    return m == FS_CURR || m == FS_NEXT || m == FS_PREV;
}

// Reads one record into request->data. On entry size holds the buffer's capacity, and length
// receives the bytes read. Keyed modes take the start key from request->key; the others rely on
// the file's currency. The caller has already checked that request and its data are not null.
uint16_t readRecord(Session& s, uint16_t handle, uint16_t mode, FSIREQ* request, uint16_t* size,
                    uint16_t* length) {
    RoutineScope scope(s.znisam.routines, "readRecord");
    ZnisamOpenFile* f = getFileHandle(s, handle);
    if (!f) return FS_EUNATTACHED;
    const uint16_t capacity = size ? *size : 0;
    // The key is copied into the buffer before the read, so the buffer must at least hold the key.
    // A null size counts as capacity 0.
    if (capacity < f->keyLength) return FS_ERECSIZE;
    const int engineMode = readMode(mode);
    if (engineMode < 0) return FS_EBADMODE;
    // Set before the read, so that a failing read reports no bytes instead of an old count.
    if (length) *length = 0;
    auto* data = static_cast<unsigned char*>(request->data);
    if (!readNeedsCurrency(mode)) {
        if (!request->key) return FS_EARGUMENT;
        memmove(data, request->key, f->keyLength);
    } else if (!f->currency) {
        return FS_ECURRENCY;
    }
    const int h = f->engineHandle;
    const EngineResult r = engineCall([&] { return ziread(h, data, capacity, engineMode); });
    // At trace level 0 this path bypasses znisamErr and must set fileErrno itself. At higher
    // levels a missing key goes through znisamErr, which also pushes the error record and gives
    // the same FS code.
    if (r.result < 0 && r.engineError == 108 && fsiLevel() == 0) {
        // A missing key is an ordinary outcome: no record, no trace.
        s.fileErrno = 108;
        return FS_ENOTFOUND;
    }
    if (uint16_t rc = znisamErr(s, r, "ziread", f->path, h, "Successfully read record")) return rc;
    // A successful read of whatever mode establishes the position that next, previous and current
    // reads, and the write of the current record, require.
    f->currency = 1;
    if (length) *length = static_cast<uint16_t>(r.result);
    // Except for an exact read, the record found may have another key than the one asked for, so
    // its key is handed back. Asking with FS_GE for "B" when the next record is "C" leaves "C" in
    // request->key. Sequential reads may pass no key at all.
    if ((mode & 0xFF) != FS_EQ && request->key) {
        memcpy(request->key, data, f->keyLength);
        if (fsiLevel() >= 15) {
            SafeText key;
            safeText(&key, data, f->keyLength, 2000, false);
            trace(fsiCode(15),
                  "%s %-15.15s: --- Read key updated to '%s'. (successfully read %d bytes)\n",
                  kTagDebug, s.znisam.routines.top(), key.text, r.result);
        }
    }
    return 0;
}

// Writes request->data. An exact or current write replaces, FS_INSERT inserts, and FS_FORCE uses
// the engine's ZI_WRITE. Bad modes and a missing currency are refused before the record buffer is
// touched.
uint16_t writeRecord(Session& s, uint16_t handle, uint16_t mode, FSIREQ* request,
                     const uint16_t* recordLength) {
    RoutineScope scope(s.znisam.routines, "writeRecord");
    ZnisamOpenFile* f = getFileHandle(s, handle);
    if (!f) return FS_EUNATTACHED;
    int engineMode = 0;
    const bool packed = (mode & 0x8000) != 0;
    switch (mode & 0xFF) {
        case FS_EQ:
            engineMode = ZI_REPLACE;
            break;
        case FS_CURR:
            if (!f->currency) return FS_ECURRENCY;
            engineMode = ZI_REPLACE;
            break;
        case FS_INSERT:
            engineMode = ZI_INSERT + (packed ? 0xC0 : 0);
            break;
        case FS_FORCE:
            engineMode = ZI_WRITE + (packed ? 0xC0 : 0);
            break;
        default:
            return FS_EUNEXPECTED;
    }
    // A write of the current record takes the key already in the buffer. The other modes put
    // request->key over the first keyLength bytes, which changes the caller's buffer; memmove
    // keeps that defined if the key points into the same buffer.
    if ((mode & 0xFF) != FS_CURR) {
        if (!request->key) return FS_EARGUMENT;
        memmove(request->data, request->key, f->keyLength);
    }
    const int h = f->engineHandle;
    const int bytes = recordLength ? *recordLength : 0;
    const EngineResult r =
        engineCall([&] { return ziwrite(h, request->data, bytes, engineMode); });
    return znisamErr(s, r, "ziwrite", f->path, h, "Successfully wrote record");
}

// Deletes the records whose keys lie between request->key and request->key2, both included. Each
// turn reads and locks the first record at or above the key in work, and deletes it if it is in
// range. With keys 10, 15 and 25 and the range 10 to 20, it deletes 10 and 15, reads 25, unlocks
// it and stops.
uint16_t deleteRange(Session& s, ZnisamOpenFile* f, const FSIREQ* request) {
    const int h = f->engineHandle;
    const uint16_t keyLength = f->keyLength;
    // The engine copies what fits: room for a whole record keeps the read from being cut.
    const int recordLength = zireclen(h);
    // The larger of the two lengths plus one byte: a record of 80 with a key of 8 gives a buffer
    // of 81.
    const size_t size =
        static_cast<size_t>(recordLength > keyLength ? recordLength : keyLength) + 1;
    unsigned char* work = nullptr;
    if (uint16_t rc = fsMalloc(&work, size)) return rc;
    const auto* upper = static_cast<const unsigned char*>(request->key2);
    // Only the start key is set. After that, work holds the record last read, whose key is the
    // start of the next search; since that record has been deleted, the search moves on to its
    // successor.
    memcpy(work, request->key, keyLength);
    uint16_t rc = 0;
    for (;;) {
        if (fsInterruptCheck() == FS_EENDOFFILE) {
            rc = FS_EENDOFFILE;
            break;
        }
        const EngineResult read = engineCall(
            [&] { return ziread(h, work, static_cast<int>(size), ZI_GREATER_EQUAL | ZI_LOCK_FLAG); });
        rc = znisamErr(s, read, "ziread", f->path, h, "Successfully read 'DELETE RANGE' record");
        if (rc == FS_ELOCKED) {
            // Locked by another session: inside the range that ends the delete, above it the
            // range is done.
            const EngineResult peek = engineCall(
                [&] { return ziread(h, work, static_cast<int>(size), ZI_GREATER_EQUAL); });
            rc = znisamErr(s, peek, "ziread", f->path, h, "Successfully read 'DELETE RANGE' record");
            if (rc == 0) rc = memcmp(work, upper, keyLength) <= 0 ? FS_ELOCKED : 0;
            break;
        }
        if (rc) break;
        // Keys compare as unsigned bytes, which fits the single character part that keyMatches
        // insists on at attach.
        const int order = memcmp(work, upper, keyLength);
        if (order <= 0) {
            const EngineResult gone = engineCall([&] { return zidelet(h, work); });
            rc = znisamErr(s, gone, "zidelet", f->path, h,
                           "Successfully deleted 'DELETE RANGE' record");
            if (rc) break;
        }
        // Reached after a record at the limit was deleted or one beyond it was read. The lock
        // taken by that last read has to be released, since a record past the range stays in the
        // file.
        if (order >= 0) {
            ziunlok(h);
            break;
        }
    }
    fsFree(work);
    trace(fsiCode(15), "%s %-15.15s: End of 'DELETE RANGE' detected.\n", kTagDebug,
          s.znisam.routines.top());
    // Running out of records is the usual end of a range that reaches past the last key, so both
    // codes become success. An empty range is therefore no error.
    if (rc == FS_EENDOFFILE || rc == FS_ENOTFOUND) {
        trace(fsiCode(15), "%s %-15.15s: 'DELETE RANGE' - end of file error expected.\n",
              kTagDebug, s.znisam.routines.top());
        rc = 0;
    }
    return rc;
}

// Deletes by key: one record for FS_EQ and FS_CURR, or a range. Even FS_CURR needs request->key,
// because zidelet is given a key and the file's currency is not consulted.
uint16_t deleteRecord(Session& s, uint16_t handle, uint16_t mode, const FSIREQ* request) {
    RoutineScope scope(s.znisam.routines, "deleteRecord");
    ZnisamOpenFile* f = getFileHandle(s, handle);
    if (!f) return FS_EUNATTACHED;
    const uint16_t m = mode & 0xFF;
    if (!request->key || (m == FS_RANGE && !request->key2)) return FS_EARGUMENT;
    if (m == FS_EQ || m == FS_CURR) {
        const int h = f->engineHandle;
        const EngineResult r = engineCall([&] { return zidelet(h, request->key); });
        return znisamErr(s, r, "zidelet", f->path, h, "Successfully deleted record");
    }
    if (m == FS_RANGE) return deleteRange(s, f, request);
    return FS_EUNEXPECTED;
}

// Releases the file's record locks. For an attached handle the answer is 0 whatever ziunlok
// returns.
uint16_t unlockHandle(Session& s, uint16_t handle) {
    RoutineScope scope(s.znisam.routines, "unlockHandle");
    ZnisamOpenFile* f = getFileHandle(s, handle);
    if (!f) return FS_EUNATTACHED;
    // No lock held is no failure; the engine leaves its error number alone here.
    ziunlok(f->engineHandle);
    trace(fsiCode(15), "%s %-15.15s: ziunlok(%s, isfd=%d) - %s.\n", kTagDebug,
          s.znisam.routines.top(), f->path, f->engineHandle,
          "Successfully unlocked records for file");
    return 0;
}

// Frees the array of pointers but not the records they point to, so those must be detached or
// freed first. Setting slots to 0 makes later handle lookups answer null.
void freeTable(Session& s) {
    fsFree(s.znisam.table);
    s.znisam.table = nullptr;
    s.znisam.slots = 0;
    s.znisam.open = 0;
}

// Detaches the files still open, then drops the table and cleans up the engine. One failing detach
// does not stop the others; the last error is the one answered.
uint16_t quit(Session& s) {
    RoutineScope scope(s.znisam.routines, "quit");
    uint16_t last = 0;
    for (uint16_t i = 0; i < s.znisam.slots; ++i) {
        if (!s.znisam.table[i]) continue;
        if (uint16_t rc = detachHandle(s, i)) last = rc;
    }
    if (s.znisam.open != 0) {
        trace(fsiCode(5), "%s %-15.15s: Integrity failure. OpenFiles != 0 [ %d ]\n", kTagError,
              s.znisam.routines.top(), s.znisam.open);
    }
    // Every record is gone (a failed detach frees it too), so the table goes in every case.
    freeTable(s);
    // The driver counts as stopped only if no detach failed; otherwise its state stays as it was.
    if (last == 0) s.znisam.state = FS_STOPPED;
    // Comes after the detaches, which still need the engine to close and remove files.
    ziCleanup();
    return last;
}

uint16_t messageText(uint16_t number, FSIREQ* request, void* a3, void* a4) {
    const char* text = zierrtext(number);
    copyMessageText(text ? text : "unknown error", request, a3, a4);
    return 0;
}

// Answers a numbered property of the driver. Item 11 writes the text ".zan" and its terminator, 5
// bytes, while the others write one 16-bit value, so the item decides how much room result needs.
// Items above 12 are refused.
uint16_t inquire(uint16_t item, void* result) {
    if (item > 12 || !result) return FS_EARGUMENT;
    if (item == 11) {
        strcpy(static_cast<char*>(result), ".zan");
        return 0;
    }
    uint16_t value = 1;  // 6, 8, 9, 10, 12
    switch (item) {
        case 0:
        case 1:
            value = 100;
            break;
        case 2:
            value = 48;
            break;
        case 3:
        case 4:
        case 5:
        case 7:
            value = 0;
            break;
        default:
            break;
    }
    *static_cast<uint16_t*>(result) = value;
    return 0;
}

// Puts the session's driver state back to its starting values. It frees nothing and simply drops
// the table pointer, so open files have to be detached before.
void resetDriver(Session& s) {
    s.znisam.state = FS_STOPPED;
    s.znisam.err = FSIERRREC{kDriver, nullptr, nullptr, nullptr, 0};
    s.znisam.table = nullptr;
    s.znisam.slots = 0;
    s.znisam.open = 0;
}

}  // namespace

namespace fsi_internal {

uint16_t znisamErrorToFs(int number) { return isamErrorToFs(number); }

// Releases the memory of the session's open-file records and table. Unlike quit it makes no engine
// calls: it neither closes handles nor removes temporary files.
void znisamSessionEnd(Session& s) {
    for (uint16_t i = 0; i < s.znisam.slots; ++i) {
        if (ZnisamOpenFile* f = s.znisam.table[i]) {
            fsFree(f->path);
            fsFree(f);
        }
    }
    freeTable(s);
}

}  // namespace fsi_internal

// The driver's single entry point; service decides what the other arguments mean. For services on
// a file name, the name is in request->data and a1 is its length, with a0 as the mode for access
// and attach. For record services a0 is the handle and a1 the mode. The pointers a3 to a6 carry
// sizes, results and descriptions, and are cast without a type check, so callers must match them
// to the service.
uint16_t fs_znisam(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                   void* a5, void* a6) {
    Session& s = session();
    ZnisamDriverState& z = s.znisam;
    // Empties the routine stack once per session state, before a RoutineScope first uses it.
    if (z.firstCall) {
        z.routines.count = 0;
        z.firstCall = false;
    }
    // The state check comes before the dispatch, so a service it refuses reaches neither the
    // engine nor the table.
    if (uint16_t rc = fsDriverStateCheck(z.state, service)) return rc;
    switch (service) {
        case FS_SETUP: {
            if (z.state == FS_STARTED) return FS_ESTARTED;
            RoutineScope scope(z.routines, "setup");
            // ziStartup signals failure by a nonzero value, which is turned into -1 because
            // engineCall fetches zierrno() for negative results alone.
            const EngineResult r = engineCall([] { return ziStartup() != 0 ? -1 : 0; });
            if (r.result < 0) {
                // The engine's reason (130: every session slot of the process is taken) stays
                // the session's file error, for the session start to tell its client.
                znisamErr(s, r, "ziStartup", "", -1, "");
                fsSetFileErrno(r.engineError);
                return FS_ECONNECT;
            }
            z.state = FS_STARTED;
            return 0;
        }
        case FS_QUIT:
            return quit(s);
        // Answered as success without calling the engine: this driver does nothing for commit,
        // rollback or the modified test.
        case FS_COMMIT:
        case FS_ROLL:
        case FS_ISMODIFIED:
            return 0;
        case FS_MSGTEXT:
            return messageText(a1, request, a3, a4);
        case FS_INQUIRE:
            return inquire(a0, a3);
        case FS_PINIT:
            resetDriver(s);
            return 0;
        case FS_ACCESS: {
            RoutineScope scope(z.routines, "accessFile");
            const uint16_t rc = withName(request, a1, [&](char* path) {
                const uint16_t answer = accessFile(s, a0, path);
                trace(TR_AREA_MISC * 16, "ZZZZ: fsznisam: accessFile(%d, %d,%s)=>%d\n", a0, a1,
                      path, answer);
                return answer;
            });
            return rc;
        }
        case FS_INFO: {
            RoutineScope scope(z.routines, "inquireFile");
            if (!a5) return FS_EARGUMENT;
            return withName(request, a1, [&](char* path) {
                return inquireFile(s, path, static_cast<FSIFILEINFO*>(a5),
                                   static_cast<FSIKEYDESC**>(a6));
            });
        }
        case FS_CREATE: {
            RoutineScope scope(z.routines, "createFile");
            return withName(request, a1, [&](char* path) {
                return createFile(s, path, static_cast<FSIFILEINFO*>(a5),
                                  static_cast<FSIKEYDESC**>(a6));
            });
        }
        case FS_CLEAR: {
            RoutineScope scope(z.routines, "clearFile");
            return withName(request, a1, [&](char* path) {
                const EngineResult r = engineCall([&] { return ziclear(path); });
                return znisamErr(s, r, "ziclear", path, -1, "Successfully cleared file");
            });
        }
        case FS_ATTACH: {
            RoutineScope scope(z.routines, "attachHandle");
            // The new handle goes to a4 and the file's description is read from and written to a5,
            // so neither may be null. A null a6 gets through here but fails the key check as
            // FS_EBADKEY.
            if (!a4 || !a5) return FS_EARGUMENT;
            return withName(request, a1, [&](char* path) {
                return attachHandle(s, a0, path, static_cast<uint16_t*>(a4),
                                    static_cast<FSIFILEINFO*>(a5), static_cast<FSIKEYDESC**>(a6));
            });
        }
        case FS_DETACH:
            return detachHandle(s, a0);
        case FS_REMOVE: {
            RoutineScope scope(z.routines, "removeFile");
            return withName(request, a1, [&](char* path) {
                const EngineResult r = engineCall([&] { return ziunlink(path); });
                return znisamErr(s, r, "ziunlink", path, -1, "Successfully deleted file");
            });
        }
        case FS_READ:
            // readRecord, like writeRecord, uses request and its data buffer without testing them,
            // so the test has to happen here.
            if (!request || !request->data) return FS_EARGUMENT;
            return readRecord(s, a0, a1, request, static_cast<uint16_t*>(a3),
                              static_cast<uint16_t*>(a4));
        case FS_WRITE:
            if (!request || !request->data) return FS_EARGUMENT;
            return writeRecord(s, a0, a1, request, static_cast<uint16_t*>(a3));
        case FS_DELETE:
            if (!request) return FS_EARGUMENT;
            return deleteRecord(s, a0, a1, request);
        case FS_UNLOCK:
            return unlockHandle(s, a0);
        default:
            return FS_EARGUMENT;
    }
}
