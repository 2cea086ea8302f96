// fs_serve: driver selection, the handle table, transactions and the "_FSIERR" pseudo file.
#include <stdio.h>
#include <string.h>

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

namespace {

// Growing in steps keeps reallocations rare, but each growth may move the table, so a reference to
// an entry must not be held across allocHandle.
constexpr uint16_t kGrowBy = 20;

// Records pushed here carry "FSI" and "fs_serve" as driver and routine; module and call tell which
// part failed. The session's single ownErr slot is refilled for each push.
void pushOwn(Session& s, const char* module, const char* call, uint16_t code) {
    s.ownErr = FSIERRREC{"FSI", "fs_serve", module, call, code};
    fsErrPush(&s.ownErr);
}

// Reports a driver's failure from the FSI's side. The row's name goes into the module field, not
// the driver field, so readErrorRecord later fetches the message text from the FSI and not from
// that driver.
void pushRow(Session& s, int row, uint16_t code) {
    const FSIDRIVER& d = s.drivers[row];
    pushOwn(s, d.name ? d.name : "FSI", d.entryName ? d.entryName : "fs_serve", code);
}

// The driver row named by the request's file-system name (what follows a first comma).
uint16_t recogName(Session& s, const FSIREQ* request, int* row) {
    const char* given = request && request->fsname ? request->fsname : "";
    const char* name = given;
    // The search stops at the first comma: "x,MEMORY" selects "MEMORY", "MEMORY," leaves an empty
    // name, and "a,b,c" looks for a driver called "b,c".
    if (const char* comma = strchr(given, ',')) name = comma + 1;
    uint16_t rc = FS_EARGUMENT;
    for (int i = 0; i < FS_DRIVER_ROWS; ++i) {
        const FSIDRIVER& d = s.drivers[i];
        if (!d.name || strcmp(d.name, name) != 0) continue;
        // Row 0 is the FSI itself: routing a service there would only call fs_serve again.
        if (d.entry && i != 0) {
            *row = i;
            return 0;
        }
        // A listed name without an entry point is told apart from an unknown one: the first gives
        // FS_ENODRIVER, the second keeps FS_EARGUMENT. Row 0 is answered as if its name were
        // unknown.
        rc = i == 0 ? FS_EARGUMENT : FS_ENODRIVER;
        break;
    }
    pushOwn(s, "FSI", "recogName", rc);
    trace(fileCode(2), "recogName: '%s', err %d\n", given, rc);
    return rc;
}

// Makes the entry available again. The keep flag is not touched here, so a caller giving up a kept
// file has to clear it first. The driver's file must already be closed, since no driver is called.
void freeHandle(Session& s, uint16_t index) {
    FSIHANDLE& h = s.handles[index];
    h.inUse = 0;
    fsFree(h.name);
    h.name = nullptr;
    h.keyLength = 0;
    // lowestFree moves down here and up in allocHandle. If it is 5, freeing entry 2 makes it 2,
    // while freeing entry 7 leaves it at 5.
    if (index < s.lowestFree) s.lowestFree = index;
}

// Reserves the lowest entry that is neither in use nor kept and leaves the caller to fill in
// driver, name and info. On failure a record has been pushed and *out is not set.
uint16_t allocHandle(Session& s, uint16_t* out) {
    // lowestFree equal to handleCount is the mark for a full table; an empty table, with both at
    // 0, looks the same and gets its first entries here.
    if (s.lowestFree == s.handleCount) {
        // The count can reach FS_NOHANDLE at most, so the highest index stays one below it and no
        // real handle can be mistaken for "no handle".
        if (s.handleCount > FS_NOHANDLE - kGrowBy) {
            pushOwn(s, "FSI", "allocHandle", FS_EMAXATTACH);
            return FS_EMAXATTACH;
        }
        const size_t bytes = sizeof(FSIHANDLE) * (s.handleCount + kGrowBy);
        const uint16_t rc = s.handles ? fsRealloc(&s.handles, bytes) : fsMalloc(&s.handles, bytes);
        if (rc) {
            pushOwn(s, "FSI", "allocHandle", rc);
            return rc;
        }
        // New entries are blanked because the grown memory holds no usable values. The driver is
        // set to 255 and not left at 0, as 0 is a real row, the FSI's own.
        for (uint16_t i = s.handleCount; i < s.handleCount + kGrowBy; ++i) {
            s.handles[i] = FSIHANDLE{};
            s.handles[i].driver = 255;
        }
        s.handleCount += kGrowBy;
    }
    const uint16_t index = s.lowestFree;
    s.handles[index].inUse = 1;
    // The scan starts at the entry just taken, which is now in use and so skipped. If entry 1 was
    // taken, 2 is kept and 3 is free, lowestFree becomes 3; with nothing free it ends at
    // handleCount.
    uint16_t next = index;
    while (next < s.handleCount && (s.handles[next].inUse || s.handles[next].keep)) ++next;
    s.lowestFree = next;
    *out = index;
    return 0;
}

// Opens the "_FSIERR" pseudo file on a session's first service call. The flag is cleared last, so
// if the handle or the name cannot be allocated the call in hand still goes on and the next one
// tries again.
void firstCall(Session& s) {
    if (!s.firstCall) return;
    char when[64];
    fsLocalTimeText(when, sizeof when);
    trace(fsiCode(8), "FSI-TRACE: Started logging at %s.\n", when);
    uint16_t index;
    if (allocHandle(s, &index)) return;
    char* name = nullptr;
    if (fsCopyName("_FSIERR", 7, &name)) {
        freeHandle(s, index);
        return;
    }
    FSIHANDLE& h = s.handles[index];
    h.name = name;
    // Row 0 marks the file as the FSI's own. It has no file in any driver, which is why
    // serveByHandle and serveQuit compare with errHandle before they call an entry point.
    h.driver = 0;
    h.driverHandle = 0;
    h.keyLength = 0;
    h.info = FSIFILEINFO{};
    h.info.fileType = FS_BINSEQ;
    s.errHandle = index;
    s.firstCall = false;
}

// Enlists a driver in the current transaction by copying the session's number into its row.
// serveTransaction calls the rows whose number matches, so raising s.txn releases all of them at
// once without a loop.
void stamp(Session& s, int row) {
    s.drivers[row].txn = s.txn;
    s.txnActive = 1;
}

// Writes exactly width bytes and no terminator: "FSI" in 12 bytes is three letters and nine
// blanks. Longer text is cut, and null text gives blanks.
void padField(char* out, const char* text, size_t width) {
    const size_t n = text ? strnlen(text, width) : 0;
    if (n) memcpy(out, text, n);
    memset(out + n, ' ', width - n);
}

// One record of the error stack into the caller's buffer (layout in fsi_errstack.h).
uint16_t readErrorRecord(Session& s, uint16_t mode, FSIREQ* request, void* a3, void* a4) {
    const uint16_t base = mode & ~FS_LOCK;
    if (base != FS_NEXT && base != FS_PREV && base != FS_GE) return FS_EARGUMENT;
    // On entry *a3 is the size of the caller's buffer. This is tested before the pop, so a read
    // with too small a buffer does not use up a record.
    if (!a3 || *static_cast<uint16_t*>(a3) < FS_ERRREC_SIZE || !request || !request->data) {
        return FS_ERECSIZE;
    }
    // FS_GE goes back to the newest record. FS_NEXT and FS_PREV both just pop, so either one moves
    // on to the next older record.
    if (base == FS_GE) fsErrRewind();
    const FSIERRREC* rec = fsErrPop();
    if (!rec) return FS_EENDOFFILE;
    const FSIERRREC copy = *rec;  // the text lookup below may push
    char* out = static_cast<char*>(request->data);
    // The fixed columns are 12 + 32 + 12 + 32 = 88 bytes, followed by 6 for the number, so the
    // message text starts at offset 94.
    padField(out, copy.driver, 12);
    padField(out + 12, copy.routine, 32);
    padField(out + 44, copy.module, 12);
    padField(out + 56, copy.call, 32);
    char number[8];
    // A 16-bit number has at most five digits, so the six columns end in at least one blank: 10025
    // becomes "10025 ".
    snprintf(number, sizeof number, "%-6u", static_cast<unsigned>(copy.error));
    memcpy(out + 88, number, 6);
    out[94] = '\0';
    // The message text comes from the driver that raised the error, found by the name in the
    // record. Without such a row or entry point the text stays empty.
    for (int i = 0; i < FS_DRIVER_ROWS; ++i) {
        const FSIDRIVER& d = s.drivers[i];
        if (!d.name || !copy.driver || strcmp(d.name, copy.driver) != 0) continue;
        if (d.entry) {
            FSIREQ textReq{out + 94, d.name, nullptr, nullptr};
            uint16_t size = 81, length = 0;
            // For the FSI's own records this call re-enters fs_serve. The outer call still holds
            // depth above 0, so the inner one cannot end the call being served. After a failure
            // the text is emptied again, as the driver may have written part of it.
            if (d.entry(FS_MSGTEXT, 0, copy.error, &textReq, &size, &length, nullptr, nullptr)) {
                out[94] = '\0';
            }
        }
        break;
    }
    // Bounds the strlen below, whatever the driver wrote into the text area.
    out[FS_ERRREC_SIZE - 1] = '\0';
    // The length leaves out the terminator: a text of 25 characters gives 94 + 25 = 119.
    if (a4) *static_cast<uint16_t*>(a4) = static_cast<uint16_t>(94 + strlen(out + 94));
    return 0;
}

// Treats the error stack as a file that can be read and emptied but not written. Detach and unlock
// succeed without doing anything, so the handle stays usable, and a delete must cover the whole
// range.
uint16_t serveErrorFile(Session& s, uint16_t service, uint16_t mode, FSIREQ* request, void* a3,
                        void* a4) {
    switch (service) {
        case FS_READ:
            return readErrorRecord(s, mode, request, a3, a4);
        case FS_DELETE:
            if ((mode & ~FS_LOCK) != FS_RANGE) return FS_EARGUMENT;
            fsErrReset();
            return 0;
        case FS_WRITE:
            return FS_EARGUMENT;
        default:
            return 0;  // FS_DETACH, FS_UNLOCK
    }
}

// Answers from fsErrorText without calling a driver entry, so no driver needs to be set up. An
// unknown number is not an error: it has a text of its own and the result is still 0.
uint16_t msgText(uint16_t number, FSIREQ* request, void* a3, void* a4) {
    const char* text = fsErrorText(number);
    copyMessageText(text, request, a3, a4);
    trace(fsiCode(15), "%s fs_serve       : FS_MSGTEXT -> error number %d text = '%s' \n",
          kTagDebug, number, text);
    return 0;
}

// Handles the services whose driver is chosen by the request's file-system name. When recogName
// fails it has already pushed the record, so its code is returned as it is.
uint16_t serveByName(Session& s, uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request,
                     void* a3, void* a4, void* a5, void* a6) {
    int row = 0;
    uint16_t rc = recogName(s, request, &row);
    if (rc) return rc;
    // Of the services handled here, clearing a file is the one that joins the transaction. The row
    // is stamped before the driver runs, so a clear that fails halfway is still covered by a
    // rollback.
    if (service == FS_CLEAR) stamp(s, row);
    // A driver that is already running is not asked again; the memory driver, for one, would
    // answer a second setup with FS_ESTARTED.
    if ((service == FS_SETUP || service == FS_PINIT) && s.drivers[row].started) return 0;
    // This service takes both a name and a handle. The driver knows only its own numbers, so the
    // FSI handle is exchanged for the driver's before the call.
    if (service == FS_ISMODIFIED) {
        if (a0 >= s.handleCount || !s.handles[a0].inUse) {
            pushOwn(s, "FSI", "fs_serve", FS_EUNATTACHED);
            return FS_EUNATTACHED;
        }
        a0 = s.handles[a0].driverHandle;
    }
    rc = s.drivers[row].entry(service, a0, a1, request, a3, a4, a5, a6);
    if (rc) {
        pushRow(s, row, rc);
        return rc;
    }
    // Set after success, so a failed setup can be repeated and serveQuit sends FS_QUIT just to
    // drivers whose setup worked. FS_PINIT does not count as a start.
    if (service == FS_SETUP) s.drivers[row].started = 1;
    return 0;
}

// Detaches the lowest-index kept file that is not in use; the code, or FS_EMAXATTACH when none.
uint16_t dropKeptFile(Session& s, const char* name) {
    for (uint16_t i = 0; i < s.handleCount; ++i) {
        const FSIHANDLE& h = s.handles[i];
        if (!h.keep || h.inUse) continue;
        const uint8_t drv = h.driver;
        const uint16_t rc = s.drivers[drv].entry(FS_DETACH, h.driverHandle, 0, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
        // The entry stays kept when the driver cannot close its file, and the code ends the
        // caller's retry loop.
        if (rc) {
            trace(fileCode(2), "FS_ATTACH: '%s', DETACH err %d, fsnum %d\n", name, rc, drv);
            return rc;
        }
        // keep is cleared before the entry is released, because freeHandle leaves it set. The
        // entry is indexed anew, since the driver call may have moved the table.
        s.handles[i].keep = 0;
        freeHandle(s, i);
        return 0;
    }
    // The same code the driver gave, so an attach that finds nothing to give up reports the
    // driver's own answer.
    return FS_EMAXATTACH;
}

// Serves an attach in one of two ways: it revives a kept entry without calling the driver, or it
// reserves a new entry and has the driver open the file. The handle given to the caller is the
// table index, not the driver's number.
uint16_t serveAttach(Session& s, uint16_t a0, uint16_t a1, FSIREQ* request, void* a4, void* a5,
                     void* a6) {
    const int32_t keep = (a0 & FS_OPTIMISE) ? 1 : 0;
    // FS_OPTIMISE is a wish to the FSI to keep the file open after a detach; it is removed from
    // the mode the driver receives.
    const uint16_t mode = a0 & ~FS_OPTIMISE;
    int row = 0;
    uint16_t rc = recogName(s, request, &row);
    if (rc) return rc;
    auto* info = static_cast<FSIFILEINFO*>(a5);
    const uint8_t fileType = info ? info->fileType : 0;
    const char* name = request ? static_cast<const char*>(request->data) : nullptr;
    for (uint16_t i = 0; i < s.handleCount; ++i) {
        FSIHANDLE& h = s.handles[i];
        if (h.driver != row || h.inUse || !h.keep || h.info.fileType != fileType || !h.name) {
            continue;
        }
        // The length is compared first so that a prefix does not match: "kep" has 3 bytes, the
        // stored "kept" has 4. With length 0 the bytes are not compared, so a null name is not
        // read.
        if (strlen(h.name) != a1 || (a1 && memcmp(h.name, name, a1) != 0)) continue;
        // lowestFree needs no change, as a kept entry was not counted as free. The new keep value
        // replaces the old one: without FS_OPTIMISE this time, the next detach really closes the
        // file.
        h.inUse = 1;
        h.keep = keep;
        if (a4) *static_cast<uint16_t*>(a4) = i;
        if (info) *info = h.info;
        return 0;
    }
    uint16_t index;
    // Reserved before the driver is called, so a full table is reported without leaving a file
    // open in the driver, and a nested attach cannot take the same entry.
    rc = allocHandle(s, &index);
    if (rc) return rc;
    stamp(s, row);
    // The driver writes to a local variable, because a pointer into the table would go stale if a
    // nested call made the table grow.
    uint16_t driverHandle = 0;
    SafeText shown;
    safeText(&shown, name, a1, 2000, false);
    // Each FS_EMAXATTACH costs one kept file, possibly of another driver, and then the attach is
    // tried again. With two files kept and the driver still refusing, the third refusal finds
    // nothing to drop and ends the loop. Other codes end it at once.
    for (;;) {
        rc = s.drivers[row].entry(FS_ATTACH, mode, a1, request, nullptr, &driverHandle, a5, a6);
        if (rc == 0) break;
        trace(fileCode(2), "FS_ATTACH: '%s', driver %d (%s) err %d\n", shown.text, row,
              s.drivers[row].name, rc);
        if (rc != FS_EMAXATTACH) break;
        rc = dropKeptFile(s, shown.text);
        if (rc) break;
    }
    if (rc) {
        pushRow(s, row, rc);
        freeHandle(s, index);
        return rc;
    }
    // The driver may have re-entered fs_serve and grown the table: take the entry afresh.
    FSIHANDLE& h = s.handles[index];
    h.driver = static_cast<uint8_t>(row);
    h.driverHandle = driverHandle;
    if (a4) *static_cast<uint16_t*>(a4) = index;
    FSIKEYDESC* const* keydesc = static_cast<FSIKEYDESC* const*>(a6);
    // Remembered because reads, writes and deletes by handle pass the key length to the driver,
    // while their callers do not supply it.
    h.keyLength = keydesc ? fsKeyDescLength(*keydesc) : 0;
    h.keep = keep;
    h.info = info ? *info : FSIFILEINFO{};
    if (!info) h.info.fileType = fileType;
    rc = fsCopyName(name, a1, &h.name);
    trace(fsiCode(15), "%s fs_serve       : fsi handle = %d [ driver handle = %d ].\n", kTagDebug,
          index, driverHandle);
    return rc;
}

// Exchanges the FSI handle for the driver's entry point and handle. Both are copied to locals
// before the call, as a driver that re-enters fs_serve may move the table.
uint16_t serveByHandle(Session& s, uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request,
                       void* a3, void* a4) {
    // Without a pseudo file errHandle is FS_NOHANDLE. A caller passing that value must not reach
    // the error stack, so it falls through to the range check and gets FS_EUNATTACHED.
    if (a0 == s.errHandle && s.errHandle != FS_NOHANDLE) {
        return serveErrorFile(s, service, a1, request, a3, a4);
    }
    // A kept file that has been detached is not in use either, so its old handle is refused until
    // an attach revives the entry.
    if (a0 >= s.handleCount || !s.handles[a0].inUse) {
        pushOwn(s, "FSI", "fs_serve", FS_EUNATTACHED);
        return FS_EUNATTACHED;
    }
    const int row = s.handles[a0].driver;
    const FsDriverEntry entry = s.drivers[row].entry;
    const uint16_t dh = s.handles[a0].driverHandle;
    if (service == FS_READ || service == FS_WRITE || service == FS_DELETE) stamp(s, row);
    uint16_t rc = 0;
    switch (service) {
        case FS_DETACH:
            // A kept file gives up its locks but stays open in the driver. The entry goes idle
            // without freeHandle, so its index, name and info remain for serveAttach to find.
            if (s.handles[a0].keep) {
                rc = entry(FS_UNLOCK, dh, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
                if (rc == FS_EIMPLEMENT) rc = 0;  // a driver without locks has nothing to release
                s.handles[a0].inUse = 0;
            } else {
                rc = entry(FS_DETACH, dh, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
                // Released whatever the driver answered: after a failed detach the caller gets the
                // code, but the handle is gone.
                freeHandle(s, a0);
            }
            break;
        case FS_READ: {
            uint16_t* length = static_cast<uint16_t*>(a4);
            // The same variable works both ways: the driver finds the key length in it and leaves
            // the length of the record read.
            if (length) *length = s.handles[a0].keyLength;
            rc = entry(FS_READ, dh, a1, request, a3, a4, nullptr, nullptr);
            // A missing key is an ordinary answer to a lookup. No record is pushed, so those of an
            // earlier failure can still be read.
            if (rc == FS_ENOTFOUND) return rc;
            break;
        }
        case FS_WRITE: {
            // A copy is passed, so a driver that writes through the pointer does not change the
            // entry's key length.
            uint16_t keyLength = s.handles[a0].keyLength;
            rc = entry(FS_WRITE, dh, a1, request, a3, &keyLength, nullptr, nullptr);
            break;
        }
        case FS_DELETE: {
            uint16_t keyLength = s.handles[a0].keyLength;
            rc = entry(FS_DELETE, dh, a1, request, &keyLength, &keyLength, nullptr, nullptr);
            break;
        }
        // Of the five services dispatch sends here, FS_UNLOCK is the one left.
        default:
            rc = entry(FS_UNLOCK, dh, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
    }
    if (rc) pushRow(s, row, rc);
    return rc;
}

// Sends a commit or rollback to the rows stamped with the current number. A failure does not stop
// the loop: each failing row pushes its record, and the first code in row order is returned.
uint16_t serveTransaction(Session& s, uint16_t service) {
    if (!s.txnActive) return 0;
    uint16_t first = 0;
    for (int i = 0; i < FS_DRIVER_ROWS; ++i) {
        FSIDRIVER& d = s.drivers[i];
        if (d.txn != s.txn || !d.entry || i == 0) continue;
        const uint16_t rc = d.entry(service, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc) {
            pushRow(s, i, rc);
            if (!first) first = rc;
        }
    }
    // After any other failure the number and the stamps stay, so a following rollback reaches the
    // same drivers. FS_ETWOPHASE is passed to the caller, but the transaction counts as finished.
    if (first == 0 || first == FS_ETWOPHASE) {
        s.txn++;
        s.txnActive = 0;
    }
    return first;
}

// Closes files before drivers, as a driver that has quit could no longer detach them, and frees
// the table last. Failures do not stop the work; the first code is returned.
uint16_t serveQuit(Session& s) {
    uint16_t first = 0;
    for (uint16_t i = 0; i < s.handleCount; ++i) {
        FSIHANDLE& h = s.handles[i];
        if (!h.inUse && !h.keep) continue;
        if (i != s.errHandle && h.driver < FS_DRIVER_ROWS && s.drivers[h.driver].entry) {
            const uint16_t rc = s.drivers[h.driver].entry(FS_DETACH, h.driverHandle, 0, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr);
            if (rc && !first) first = rc;
        }
        s.handles[i].keep = 0;
        freeHandle(s, i);
    }
    for (int i = 0; i < FS_DRIVER_ROWS; ++i) {
        FSIDRIVER& d = s.drivers[i];
        if (d.started && d.entry) {
            const uint16_t rc = d.entry(FS_QUIT, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (rc) {
                pushRow(s, i, rc);
                if (!first) first = rc;
            }
        }
        d.started = 0;
        // Matches no transaction, since the session's number starts again at 1 below.
        d.txn = 0;
    }
    // freeHandle sets the names it has freed to null, so this pass cannot free one twice.
    for (uint16_t i = 0; i < s.handleCount; ++i) fsFree(s.handles[i].name);
    fsFree(s.handles);
    s.handles = nullptr;
    s.handleCount = 0;
    s.lowestFree = 0;
    s.errHandle = FS_NOHANDLE;
    s.firstCall = true;  // a later call makes the pseudo file's handle again
    s.txn = 1;
    s.txnActive = 0;
    // After a failure the records are left on the stack to tell what went wrong; a quit without
    // errors empties it.
    if (first) return first;
    fsErrReset();
    return 0;
}

// Sorts the services by how they find their driver: by name in the request, by handle in a0, or
// without either. FS_MSGTEXT carries its error number in a1.
uint16_t dispatch(Session& s, uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3,
                  void* a4, void* a5, void* a6) {
    switch (service) {
        case FS_SETUP:
        case FS_INQUIRE:
        case FS_PINIT:
        case FS_ACCESS:
        case FS_INFO:
        case FS_CREATE:
        case FS_CLEAR:
        case FS_REMOVE:
        case FS_ISMODIFIED:
            return serveByName(s, service, a0, a1, request, a3, a4, a5, a6);
        case FS_ATTACH:
            return serveAttach(s, a0, a1, request, a4, a5, a6);
        case FS_DETACH:
        case FS_READ:
        case FS_WRITE:
        case FS_DELETE:
        case FS_UNLOCK:
            return serveByHandle(s, service, a0, a1, request, a3, a4);
        case FS_MSGTEXT:
            return msgText(a1, request, a3, a4);
        case FS_COMMIT:
        case FS_ROLL:
            return serveTransaction(s, service);
        case FS_QUIT:
            return serveQuit(s);
        default:
            pushOwn(s, "FSI", "fs_serve", FS_EARGUMENT);
            return FS_EARGUMENT;
    }
}

}  // namespace

// The single entrance for the wrappers and for drivers that call back. What a0 to a6 mean depends
// on the service. A successful call leaves both the earlier error records and lastError as they
// were.
uint16_t fs_serve(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                  void* a5, void* a6) {
    Session& s = session();
    firstCall(s);
    // Called for its side effect: it stores the name that fsCurrentService returns.
    fsServiceName(service);
    traceService(service, a0, a1, request, a3, a5);
    s.depth++;
    const uint16_t rc = dispatch(s, service, a0, a1, request, a3, a4, a5, a6);
    s.depth--;
    if (rc) {
        // Only the outermost return ends a failing call: a driver that re-enters fs_serve keeps
        // the inner records on the stack together with its own.
        if (s.depth == 0) {
            fsErrNextCall();
            s.lastError = rc;
        }
        trace(fsiCode(15), "%s fs_serve       : *** Returning fs error %d ***\n", kTagDebug, rc);
    }
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Wrappers.

uint16_t fs_setup(uint16_t length, FSIREQ* r) {
    // Like the other wrappers, this just places its parameters in the slots dispatch expects. For
    // services by name, a1 carries the length of the name in the request.
    return fs_serve(FS_SETUP, 0, length, r, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_quit() { return fs_serve(FS_QUIT, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }
uint16_t fs_commit() {
    return fs_serve(FS_COMMIT, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_roll() { return fs_serve(FS_ROLL, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }
uint16_t fs_msgtext(uint16_t number, FSIREQ* r, uint16_t* size, uint16_t* length) {
    return fs_serve(FS_MSGTEXT, 0, number, r, size, length, nullptr, nullptr);
}
uint16_t fs_inquire(uint16_t item, FSIREQ* r, void* result) {
    return fs_serve(FS_INQUIRE, item, 0, r, result, nullptr, nullptr, nullptr);
}
uint16_t fs_pinit(uint16_t length, FSIREQ* r) {
    return fs_serve(FS_PINIT, 0, length, r, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_access(uint16_t mode, uint16_t length, FSIREQ* r) {
    return fs_serve(FS_ACCESS, mode, length, r, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_info(uint16_t length, FSIREQ* r, FSIFILEINFO* info, FSIKEYDESC** keydesc) {
    return fs_serve(FS_INFO, 0, length, r, nullptr, nullptr, info, keydesc);
}
uint16_t fs_create(uint16_t length, FSIREQ* r, int* mode, FSIFILEINFO* info,
                   FSIKEYDESC** keydescs) {
    return fs_serve(FS_CREATE, 0, length, r, mode, nullptr, info, keydescs);
}
uint16_t fs_clear(uint16_t mode, uint16_t length, FSIREQ* r) {
    return fs_serve(FS_CLEAR, mode, length, r, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_attach(uint16_t mode, uint16_t length, FSIREQ* r, uint16_t* handle, FSIFILEINFO* info,
                   FSIKEYDESC** keydesc) {
    return fs_serve(FS_ATTACH, mode, length, r, nullptr, handle, info, keydesc);
}
uint16_t fs_detach(uint16_t handle) {
    return fs_serve(FS_DETACH, handle, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_remove(uint16_t length, FSIREQ* r) {
    return fs_serve(FS_REMOVE, 0, length, r, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_ismodified(uint16_t handle, uint16_t length, FSIREQ* r) {
    return fs_serve(FS_ISMODIFIED, handle, length, r, nullptr, nullptr, nullptr, nullptr);
}
// size is the buffer size going in, length the record length coming out; fs_write below passes the
// record length in the slot that holds size here.
uint16_t fs_read(uint16_t handle, uint16_t mode, FSIREQ* r, uint16_t* size, uint16_t* length) {
    return fs_serve(FS_READ, handle, mode, r, size, length, nullptr, nullptr);
}
uint16_t fs_write(uint16_t handle, uint16_t mode, FSIREQ* r, uint16_t* length) {
    return fs_serve(FS_WRITE, handle, mode, r, length, nullptr, nullptr, nullptr);
}
uint16_t fs_delete(uint16_t handle, uint16_t mode, FSIREQ* r) {
    return fs_serve(FS_DELETE, handle, mode, r, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_unlock(uint16_t handle) {
    return fs_serve(FS_UNLOCK, handle, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}
uint16_t fs_destroy(uint16_t length, FSIREQ* r) {
    return fs_serve(FS_DESTROY, 0, length, r, nullptr, nullptr, nullptr, nullptr);
}

// Reads the table without going through fs_serve, so a handle out of range returns a code but
// leaves no error record.
uint16_t fs_drvhandle(uint16_t handle, uint16_t* out) {
    Session& s = session();
    if (handle >= s.handleCount) return FS_ENOTFOUND;
    *out = s.handles[handle].driverHandle;
    return 0;
}

// Asking does not create the pseudo file; a pass through fs_serve does. After fs_quit this returns
// FS_NOHANDLE until the next service call.
uint16_t fs_errhandle() { return session().errHandle; }

const char* fsServiceName(uint16_t service) {
    return session().serviceName = fsServiceText(service);
}

const char* fsCurrentService() { return session().serviceName; }
