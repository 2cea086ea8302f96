// Service names, FS code texts and the service trace of fs_serve.
#include <stdio.h>
#include <string.h>

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

// Turns service numbers, FS codes and mode or type values into names, and writes the service trace
// lines at level 15. The lookups return string literals, so nobody frees the result, and an
// unknown value gets a fallback. traceService picks a line format by service, because the meaning
// of a0 and a1 changes with it. For services on a handle it also reads the handle and driver
// tables of the session, which it leaves unchanged. Names and keys pass through safeText and modes
// through the two mode formatters before they reach a line.
const char* fsServiceText(uint16_t service) {
    switch (service) {
        case FS_SETUP:
            return "FS_SETUP";
        case FS_QUIT:
            return "FS_QUIT";
        case FS_COMMIT:
            return "FS_COMMIT";
        case FS_ROLL:
            return "FS_ROLL";
        case FS_MSGTEXT:
            return "FS_MSGTEXT";
        case FS_INQUIRE:
            return "FS_INQUIRE";
        case FS_PINIT:
            return "FS_PINIT";
        case FS_ACCESS:
            return "FS_ACCESS";
        case FS_INFO:
            return "FS_INFO";
        case FS_CREATE:
            return "FS_CREATE";
        case FS_DESTROY:
            return "FS_DESTROY";
        case FS_CLEAR:
            return "FS_CLEAR";
        case FS_ATTACH:
            return "FS_ATTACH";
        case FS_DETACH:
            return "FS_DETACH";
        case FS_ADDIDX:
            return "FS_ADDIDX";
        case FS_DROPIDX:
            return "FS_DROPIDX";
        case FS_REMOVE:
            return "FS_REMOVE";
        case FS_ISMODIFIED:
            return "FS_ISMODIFIED";
        case FS_READ:
            return "FS_READ";
        case FS_WRITE:
            return "FS_WRITE";
        case FS_DELETE:
            return "FS_DELETE";
        case FS_UNLOCK:
            return "FS_UNLOCK";
        case FS_FIND:
            return "FS_FIND";
        default:
            return "UNKNOWN";
    }
}

// Matches the literal decimal code, not a symbolic constant, so a new code needs its own case
// here. Numbers in the gaps, 10027 for example, and also 0 end in the default text, so the result
// can be printed without a null check.
const char* fsErrorText(uint16_t code) {
    switch (code) {
        case 10000:
            return "FS_EENDOFFILE: End of file reached";
        case 10001:
            return "FS_EFILEABSENT: File does not exist";
        case 10002:
            return "FS_EFILEEXISTS: File already exists";
        case 10003:
            return "FS_EMAXATTACH: Too many files open";
        case 10004:
            return "FS_EPERMISSION: No access permission";
        case 10005:
            return "FS_EARGUMENT: Bad argument passed";
        case 10006:
            return "FS_EUNATTACHED: Handle not attached";
        case 10007:
            return "FS_EMEMORY: Unable to get memory";
        case 10008:
            return "FS_EFILESPACE: Not enough file space";
        case 10009:
            return "FS_EINTERRUPT: Operation interrupted";
        case 10010:
            return "FS_EBADFILE: Unrecognisable or corrupt file";
        case 10011:
            return "FS_EBADINDEX: Invalid index structure";
        case 10012:
            return "FS_ENOTFOUND: Record (key) does not exist";
        case 10013:
            return "FS_EDUPLICATE: Record (key) already exists";
        case 10014:
            return "FS_ELOCKED: Record or file is locked";
        case 10015:
            return "FS_EBADKEY: Bad key value supplied";
        case 10016:
            return "FS_ERECSIZE: Record too large or too small";
        case 10017:
            return "FS_EBUFSIZE: Supplied buffer too small";
        case 10018:
            return "FS_EPRIMEKEY: Operation must use primary key";
        case 10019:
            return "FS_EKEYDESCRIP: Key description is not valid";
        case 10020:
            return "FS_ECURRENCY: Currency required for operation";
        case 10021:
            return "FS_EBADMODE: Bad mode requested";
        case 10022:
            return "FS_ECONNECT: Error establishing connection";
        case 10023:
            return "FS_EALLOCATE: File allocation error";
        case 10024:
            return "FS_EDEALLOCATE: File deallocation error";
        case 10025:
            return "FS_EOPEN: File open error";
        case 10026:
            return "FS_ECLOSE: File close error";
        case 10028:
            return "FS_EREAD: Error reading record";
        case 10029:
            return "FS_EWRITE: Error writing record";
        case 10030:
            return "FS_EDELETE: Error deleting record";
        case 10031:
            return "FS_EFILETYPE: Incompatible file type";
        // Shares its text with 10014, so the two codes cannot be told apart by the text alone; log
        // the number as well where that matters.
        case 10034:
            return "FS_ELOCKED: Record or file is locked";
        case 10040:
            return "FS_ETRANSACT: Transaction handling error";
        case 10041:
            return "FS_EDEADLOCK: Deadlock detected";
        case 10042:
            return "FS_ETRANEXISTS: Transaction already in progress";
        case 10043:
            return "FS_ETWOPHASE: Insecure commit done (warning)";
        case 10044:
            return "FS_ELOGGING: Error using transaction logs";
        case 10045:
            return "FS_ESIGNALS: Signal handling error";
        case 10090:
            return "FS_ESTARTED: Driver already started";
        case 10091:
            return "FS_ESTOPPED: Driver has not been started";
        case 10092:
            return "FS_EBROKEN: Driver has malfunctioned";
        case 10093:
            return "FS_EBADGLS: INFORMIXDIR not set";
        case 10095:
            return "FS_EMAXUSERS: Maximum users exceeded";
        case 10096:
            return "FS_ENODRIVER: No driver for filesystem";
        case 10097:
            return "FS_EIMPLEMENT: Not supported by driver";
        case 10098:
            return "FS_EOBSOLETE: Obsolete functionality";
        case 10099:
            return "FS_EUNEXPECTED: Unexpected error conditions";
        default:
            return "FS_???: Undefined error code";
    }
}

namespace {

// Removes the lock flag before matching, so a locked and an unlocked read give the same name. An
// unknown mode answers nullptr, not a text, which lets recordModeText leave out the lock suffix in
// that case.
const char* recordModeName(uint16_t mode) {
    switch (mode & ~FS_LOCK) {
        case FS_EQ:
            return "FS_EQ";
        case FS_NEXT:
            return "FS_NEXT";
        case FS_GE:
            return "FS_GE";
        case FS_GT:
            return "FS_GT";
        case FS_RANGE:
            return "FS_RANGE";
        case FS_SEL:
            return "FS_SEL";
        case FS_CURR:
            return "FS_CURR";
        case FS_INSERT:
            return "FS_INSERT";
        case FS_FORCE:
            return "FS_FORCE";
        case FS_LT:
            return "FS_LT";
        case FS_PREV:
            return "FS_PREV";
        default:
            return nullptr;
    }
}

// Ignores the temporary flag in the match; the FS_CREATE trace prints that flag itself as a
// prefix.
const char* fileTypeName(uint8_t type) {
    switch (type & ~FS_TEMPORARY) {
        case FS_INDEXED:
            return "FS_INDEXED";
        case FS_TEXTSEQ:
            return "FS_TEXTSEQ";
        case FS_BINSEQ:
            return "FS_BINSEQ";
        case FS_RELATIVE:
            return "FS_RELATIVE";
        case FS_HASHED:
            return "FS_HASHED";
        default:
            return "UNKNOWN";
    }
}

// Counted file name of a name-routed request as a C string.
void nameText(SafeText* out, const FSIREQ* request, uint16_t length) {
    // The name in the request is counted, so the length has to come from the caller; at most 2000
    // characters are asked for. A null request is passed on as a null data pointer.
    safeText(out, request ? request->data : nullptr, length, 2000, false);
}

// The result goes straight into a %s, where a null pointer would be undefined behaviour, so a
// missing request or driver name becomes an empty string.
const char* driverText(const FSIREQ* request) {
    return request && request->fsname ? request->fsname : "";
}

// Upper limit for the key bytes put in a trace line: a key of 200 bytes is shown by its first 132.
constexpr size_t kKeyShown = 132;

}  // namespace

namespace fsi_internal {

// Writes the name and, when the lock flag is set, a suffix: FS_GE with the flag gives
// "FS_GE+FS_LOCK". An unknown mode gives plain "UNKNOWN" with or without the flag. Text too long
// for size is cut by snprintf and stays terminated.
void recordModeText(uint16_t mode, char* out, size_t size) {
    const char* name = recordModeName(mode);
    if (!name) {
        snprintf(out, size, "UNKNOWN");
        return;
    }
    snprintf(out, size, "%s%s", name, (mode & FS_LOCK) ? "+FS_LOCK" : "");
}

// Lists the set bits in table order, whatever their numeric order. Bits that are not in the table
// leave no trace, and a mode without known bits gives an empty string. The size must be at least
// 1, since the first byte is written unconditionally.
void attachModeText(uint16_t mode, char* out, size_t size) {
    static const struct {
        uint16_t bit;
        const char* name;
    } kBits[] = {{FS_RDACCESS, "FS_RDACCESS"},
                 {FS_WRACCESS, "FS_WRACCESS"},
                 {FS_RDSHARE, "FS_RDSHARE"},
                 {FS_WRSHARE, "FS_WRSHARE"},
                 {FS_OPTIMISE, "FS_OPTIMISE"}};
    size_t used = 0;
    out[0] = '\0';
    for (const auto& b : kBits) {
        // snprintf answers the length it wanted to write, so after a cut used can pass size.
        // Without this test size - used would wrap to a huge value and the next call would write
        // behind the buffer.
        if ((mode & b.bit) && used < size) {
            used += static_cast<size_t>(snprintf(out + used, size - used, "%s+", b.name));
        }
    }
    // Replaces the last plus sign by the terminator. Read and write access give
    // "FS_RDACCESS+FS_WRACCESS+", 24 characters, so byte 23 becomes the end. When used is beyond
    // size the text was cut and is already terminated, and used - 1 would lie outside the buffer.
    if (used > 0 && used <= size) out[used - 1] = '\0';
}

void traceService(uint16_t service, uint16_t a0, uint16_t a1, const FSIREQ* request, void* a3,
                  void* a5) {
    // Leaves before the session is touched or any text is built, so a call at a lower trace level
    // costs just this comparison.
    if (fsiLevel() < 15) return;
    Session& s = session();
    const char* tag = kTagDebug;
    const char* who = "traceService";
    SafeText name;
    char mode[128];
    switch (service) {
        case FS_SETUP:
        case FS_INQUIRE:
            trace(fsiCode(15), "%s %-15.15s: fs_serve (service = %s, driver = %s).\n", tag, who,
                  fsServiceText(service), driverText(request));
            return;
        case FS_QUIT:
        case FS_COMMIT:
        case FS_ROLL:
            trace(fsiCode(15), "%s %-15.15s: fs_serve (service = %s).\n", tag, who,
                  fsServiceText(service));
            return;
        // Here a1 is the message number and a3 points to the 16-bit buffer size; a null a3 is
        // shown as size 0.
        case FS_MSGTEXT:
            trace(fsiCode(15),
                  "%s %-15.15s: fs_serve (service = FS_MSGTEXT, msgnum = %d, bufsz = %d).\n", tag,
                  who, a1, a3 ? *static_cast<uint16_t*>(a3) : 0);
            return;
        case FS_ACCESS:
        case FS_INFO:
        case FS_CLEAR:
        case FS_PINIT:
        case FS_REMOVE:
        case FS_ISMODIFIED:
            // For the services routed by name, a1 carries the length of the file name.
            nameText(&name, request, a1);
            trace(fsiCode(15),
                  "%s %-15.15s: fs_serve (service = %s, driver = %s, filename = %s).\n", tag, who,
                  fsServiceText(service), driverText(request), name.text);
            return;
        case FS_CREATE: {
            nameText(&name, request, a1);
            // For a create, a5 points to the file description. It may be null, and then type 0 is
            // what gets formatted.
            const auto* info = static_cast<const FSIFILEINFO*>(a5);
            const uint8_t type = info ? info->fileType : 0;
            trace(fsiCode(15),
                  "%s %-15.15s: fs_serve (service = FS_CREATE, driver = %s, filename = %s, "
                  "filetype = "
                  "%s%s).\n",
                  tag, who, driverText(request), name.text,
                  (type & FS_TEMPORARY) ? "FS_TEMPORARY+" : "", fileTypeName(type));
            return;
        }
        case FS_ATTACH:
            nameText(&name, request, a1);
            // For an attach, a0 holds the access mode bits and not a handle. The five names with
            // their plus signs need 58 characters, so the 128 bytes of mode are enough.
            attachModeText(a0, mode, sizeof mode);
            trace(fsiCode(15),
                  "%s %-15.15s: fs_serve (service = FS_ATTACH, driver = %s, filename = %s, mode = "
                  "%s).\n",
                  tag, who, driverText(request), name.text, mode);
            return;
        default:
            break;
    }
    // For these five services a0 is an index into the handle table. Anything else that gets here,
    // FS_ADDIDX for example, is written as UNKNOWN and leaves before the lookup, so its a0 is not
    // used as an index. A new handle service has to be added to this list to get a full line.
    const bool handleService = service == FS_DETACH || service == FS_UNLOCK || service == FS_READ ||
                               service == FS_WRITE || service == FS_DELETE;
    if (!handleService) {
        trace(fsiCode(15), "%s %-15.15s: fs_serve (service = UNKNOWN).\n", tag, who);
        return;
    }
    // A read on FS_NOHANDLE produces no line at all. The other four handle services go on to the
    // next check with that value and are shown with handle -1.
    if (service == FS_READ && a0 == FS_NOHANDLE) return;
    // Must stay ahead of the table access below, since a0 comes unchecked from the caller. A
    // number at or above handleCount is printed as it is.
    if (a0 >= s.handleCount || a0 == FS_NOHANDLE) {
        trace(fsiCode(15), "%s %-15.15s: fs_serve (service = %s, fsHandle = %d\n", tag, who,
              fsServiceText(service), a0 == FS_NOHANDLE ? -1 : a0);
        return;
    }
    const FSIHANDLE& h = s.handles[a0];
    // The driver number in the handle is checked against the table size before it is used as an
    // index; a number out of range or a row without a name shows an empty driver.
    const FSIDRIVER* row = h.driver < FS_DRIVER_ROWS ? &s.drivers[h.driver] : nullptr;
    const char* drv = row && row->name ? row->name : "";
    const char* file = h.name ? h.name : "";
    // The file name is limited to 2000 characters in the format, which leaves 300 bytes for the
    // fixed text, the numbers and the driver name. Anything longer is cut by snprintf.
    char head[2300];
    snprintf(head, sizeof head,
             "fs_serve (service = %s, fsHandle = %d [driver = %s, filesystem handle = %d, "
             "filename = %.2000s]",
             fsServiceText(service), a0, drv, h.driverHandle, file);
    // Detach and unlock have no mode or key in their line, so the common head is all they need.
    if (service == FS_DETACH || service == FS_UNLOCK) {
        trace(fsiCode(15), "%s %-15.15s: %s).\n", tag, who, head);
        return;
    }
    // The key length comes from the handle, because the request carries a bare pointer without a
    // length.
    const size_t keyLen = h.keyLength < kKeyShown ? h.keyLength : kKeyShown;
    SafeText key, key2;
    safeText(&key, request ? request->key : nullptr, keyLen, kKeyShown, true);
    recordModeText(a1, mode, sizeof mode);
    // The tests below compare against the bare mode; with the lock flag left in, a locked FS_EQ
    // read would lose its key in the trace. The printed mode text still shows the flag.
    const uint16_t base = a1 & ~FS_LOCK;
    if (service == FS_READ) {
        // Just these three read modes show the key. For the others, such as FS_NEXT or FS_CURR,
        // the line ends with the mode.
        if (base == FS_EQ || base == FS_GE || base == FS_GT) {
            trace(fsiCode(15), "%s %-15.15s: %s, mode = %s, key=%s).\n", tag, who, head, mode,
                  key.text);
        } else {
            trace(fsiCode(15), "%s %-15.15s: %s, mode = %s).\n", tag, who, head, mode);
        }
    } else if (service == FS_WRITE) {
        // Temporary files must be recognised by their base type too. Lines for text and binary
        // sequential files leave out the key.
        const uint8_t type = h.info.fileType & ~FS_TEMPORARY;
        if (type == FS_TEXTSEQ || type == FS_BINSEQ) {
            trace(fsiCode(15), "%s %-15.15s: %s, mode = %s).\n", tag, who, head, mode);
        } else {
            // The key travels in the request, or in the record's first bytes.
            const void* written = request ? (request->key ? request->key : request->data) : nullptr;
            // Overwrites the text made from request->key above. With no separate key, the first
            // keyLen bytes of the record are shown, so this line assumes that the key starts the
            // record.
            safeText(&key, written, keyLen, kKeyShown, true);
            trace(fsiCode(15), "%s %-15.15s: %s, mode = %s, key=%s).\n", tag, who, head, mode,
                  key.text);
        }
    } else if (base == FS_RANGE) {
        // Only FS_DELETE is left at this point. A range delete shows both of its bounds, each cut
        // to the same key length.
        safeText(&key2, request ? request->key2 : nullptr, keyLen, kKeyShown, true);
        trace(fsiCode(15), "%s %-15.15s: %s, mode = %s, from = %s, to = %s).\n", tag, who, head,
              mode, key.text, key2.text);
    } else {
        // The remaining delete modes show the single key from the request.
        trace(fsiCode(15), "%s %-15.15s: %s, mode = %s, key =%s).\n", tag, who, head, mode,
              key.text);
    }
}

}  // namespace fsi_internal
