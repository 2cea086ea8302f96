// The FOLDER driver: a directory listing read as a keyed file. Attaching lists the directory
// into a memory file of the same name (one record per entry, keyed by its first 30 characters);
// everything else goes through the FSI again to the MEMORY driver, so a FOLDER driver handle is
// an FSI handle of the MEMORY driver.
#include <stdio.h>
#include <string.h>

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

namespace {

// Each service enters through fs_folder, which traces it and hands it to serve. After a check of
// the driver's state, serve passes setup, create, attach, detach, remove and read on to MEMORY,
// and answers the rest itself. Setup has to come first, since it starts MEMORY as well. An attach
// fills the memory file anew, and handles on the same folder share that file, so a detach removes
// it only when no other open file still needs it.
constexpr char kWho[] = "fs_folder";
constexpr size_t kKeyWidth = 30;
// Room for one directory entry with its terminator, so at most 4095 characters of it are used.
constexpr size_t kEntrySize = 4096;

// Resets the MEMORY driver along with this one, so both FS_SETUP and FS_PINIT affect the two
// together.
void folderInit(Session& s) {
    s.folder.err = FSIERRREC{"FOLDER", "fs_folder", "FOLDER", "", 0};
    s.folder.state = FS_STOPPED;
    memoryDriverInit(s);
}

// Works on a copy, so the caller's request keeps its own driver name. The data and key pointers
// are shared, so MEMORY reads and fills the caller's buffers directly. A null request becomes an
// empty one.
FSIREQ onMemory(const FSIREQ* request) {
    FSIREQ inner = request ? *request : FSIREQ{};
    inner.fsname = "MEMORY";
    return inner;
}

uint16_t writeFolderRecord(Session& s, uint16_t inner, const char* entry) {
    // The key is the entry's first 30 characters, blank-padded (and blanks beyond, so that a
    // longer key size never reads past it).
    char key[256];
    memset(key, ' ', sizeof key);
    const size_t n = strlen(entry);
    memcpy(key, entry, n < kKeyWidth ? n : kKeyWidth);
    // MEMORY writes the key into the record's first bytes: give it a buffer at least a key long.
    char record[kEntrySize + kKeyWidth];
    memset(record, ' ', sizeof record);
    memcpy(record, entry, n);
    // A record is never shorter than the key: an entry of 10 characters is stored as 30 with
    // trailing blanks, one of 45 as 45.
    uint16_t length = static_cast<uint16_t>(n < kKeyWidth ? kKeyWidth : n);
    FSIREQ request{record, "MEMORY", key, nullptr};
    const uint16_t rc = fs_write(inner, FS_INSERT, &request, &length);
    trace(fsiCode(15), "%s %-15.15s: %s WriteFolderRecord: length=%d, returned %d\n", kTagDebug,
          kWho, s.serviceName, static_cast<int>(n), rc);
    return rc;
}

// Without bound listing routines, or when the listing can't start, the folder is attached as an
// empty file and not refused. A record that can't be written stops the listing, and its code makes
// the attach fail.
uint16_t listFolder(Session& s, uint16_t inner, const char* directory) {
    const FsDirListing listing = s.listing;
    if (!listing.start || !listing.next) return 0;
    char entry[kEntrySize];
    if (listing.start(directory, entry, sizeof entry) != 0) return 0;  // stays empty
    for (;;) {
        // writeFolderRecord measures the entry with strlen, so an entry that fills the whole
        // buffer needs its end set here.
        entry[sizeof entry - 1] = '\0';
        const uint16_t rc = writeFolderRecord(s, inner, entry);
        if (rc) return rc;
        if (listing.next(entry, sizeof entry) != 0) return 0;
    }
}

uint16_t attachFolder(Session& s, uint16_t mode, uint16_t length, FSIREQ* request, void* a4,
                      void* a5, void* a6) {
    SafeText name;
    safeText(&name, request ? request->data : nullptr, length, 2000, false);
    trace(fsiCode(15), "%s %-15.15s: %s: folder name=%s, length=%d, hptr=%d, handle=%d\n",
          kTagDebug, kWho, s.serviceName, name.text, length, a4 ? 1 : 0,
          a4 ? *static_cast<uint16_t*>(a4) : 0);
    if (!a4 || !request || !request->data) return FS_EARGUMENT;
    FSIREQ inner = onMemory(request);
    // The new handle stays local until the listing is complete, so the caller's handle is
    // untouched when the attach fails.
    uint16_t handle = 0;
    uint16_t rc = fs_attach(mode, length, &inner, &handle, static_cast<FSIFILEINFO*>(a5),
                            static_cast<FSIKEYDESC**>(a6));
    if (rc) return rc;
    // The file may still hold the entries of an earlier attach that is open. Listing into it
    // without clearing would add the same keys a second time.
    rc = memoryClearFile(request->data, length);
    if (rc == 0) rc = listFolder(s, handle, name.text);
    if (rc) {
        fs_detach(handle);  // a failed attach leaves nothing attached
        return rc;
    }
    *static_cast<uint16_t*>(a4) = handle;
    return 0;
}

// The name must be copied before the detach, because it belongs to the open file that the detach
// gives up. If it can't be found or copied, the handle is still detached but the memory file
// stays.
uint16_t detachFolder(Session& s, uint16_t inner) {
    uint16_t driverHandle = FS_NOHANDLE;
    uint16_t rc = fs_drvhandle(inner, &driverHandle);
    char* name = nullptr;
    uint16_t nameLength = 0;
    if (rc == 0) {
        if (const MemOpenFile* f = memoryOpenFile(s, driverHandle)) {
            if (fsCopyName(f->name, f->nameLength, &name)) name = nullptr;
            nameLength = f->nameLength;
        }
    }
    // Replaces any failure of the handle lookup: from here the result is that of the detach, or of
    // the removal if that fails.
    rc = fs_detach(inner);
    if (name) {
        bool shared = false;
        // Looks for another open file that still needs the listing. It runs after the detach so
        // that the handle just given up doesn't count.
        for (uint16_t i = 0; i < s.memory.slots && !shared; ++i) {
            const MemOpenFile* f = s.memory.table[i];
            shared = f && f->nameLength >= nameLength && memcmp(f->name, name, nameLength) == 0;
        }
        if (!shared) {
            const uint16_t removed = memunlink(name, nameLength, 0, "FOLDER");
            if (removed) rc = removed;
        }
        fsFree(name);
    }
    trace(fsiCode(15), "%s %-15.15s: %s: serverHandle=%d, driverHandle=%d, err=%d\n", kTagDebug,
          kWho, s.serviceName, inner, driverHandle, rc);
    return rc;
}

// The meaning of a0 and a1 depends on the service: for an attach they are the mode and the name
// length, for a read the handle and the read operation. The pointers a3 to a6 are cast to the
// types that the matching fs_ call takes.
uint16_t serve(Session& s, uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3,
               void* a4, void* a5, void* a6) {
    FolderDriverState& f = s.folder;
    if (const uint16_t refused = fsDriverStateCheck(f.state, service)) return refused;
    switch (service) {
        case FS_SETUP: {
            if (f.state == FS_STARTED) return FS_ESTARTED;
            folderInit(s);
            // Every folder service runs on MEMORY, so a folder session needs that row started too.
            FSIREQ memory{request ? request->data : nullptr, "MEMORY", nullptr, nullptr};
            const uint16_t rc = fs_setup(a1, &memory);
            // MEMORY may already be running in this session, which is fine here. After any other
            // failure the driver stays stopped, so a setup can be tried again.
            if (rc && rc != FS_ESTARTED) return rc;
            f.state = FS_STARTED;
            return 0;
        }
        case FS_PINIT:
            folderInit(s);
            return 0;
        case FS_QUIT: {
            const uint16_t rc = memoryQuitAll(s);
            // The state changes only when MEMORY has quit; after a failure the driver still counts
            // as started.
            if (rc == 0) f.state = FS_STOPPED;
            return rc;
        }
        // There is nothing to commit or roll back, since FS_WRITE and FS_DELETE are refused below.
        case FS_COMMIT:
        case FS_ROLL:
        case FS_ISMODIFIED:
            return 0;
        case FS_CREATE: {
            FSIREQ inner = onMemory(request);
            return fs_create(a1, &inner, static_cast<int*>(a3), static_cast<FSIFILEINFO*>(a5),
                             static_cast<FSIKEYDESC**>(a6));
        }
        case FS_ATTACH:
            return attachFolder(s, a0, a1, request, a4, a5, a6);
        case FS_DETACH:
            return detachFolder(s, a0);
        case FS_REMOVE: {
            FSIREQ inner = onMemory(request);
            return fs_remove(a1, &inner);
        }
        case FS_READ: {
            // a0 can be passed on unchanged because the attach returned the FSI handle of the
            // memory file.
            FSIREQ inner = onMemory(request);
            return fs_read(a0, a1, &inner, static_cast<uint16_t*>(a3), static_cast<uint16_t*>(a4));
        }
        // These are known services that a folder doesn't offer, kept apart from an unknown service
        // number, which gets FS_EARGUMENT.
        case FS_MSGTEXT:
        case FS_INQUIRE:
        case FS_ACCESS:
        case FS_INFO:
        case FS_CLEAR:
        case FS_WRITE:
        case FS_DELETE:
        case FS_UNLOCK:
            return FS_EIMPLEMENT;
        default:
            return FS_EARGUMENT;
    }
}

}  // namespace

uint16_t fs_folder(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                   void* a5, void* a6) {
    Session& s = session();
    const char* name = fsServiceText(service);
    trace(fsiCode(15), "%s %-15.15s: %s entered\n", kTagDebug, kWho, name);
    const uint16_t rc = serve(s, service, a0, a1, request, a3, a4, a5, a6);
    trace(fsiCode(15), "%s %-15.15s: %s returned %d\n", kTagDebug, kWho, name, rc);
    return rc;
}
