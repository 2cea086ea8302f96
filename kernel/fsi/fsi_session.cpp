// Session state of the FSI: creation, the driver table, start and end, shared helpers.
#include "kernel/fsi/fsi_session.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>

#include "kernel/base/files.h"

namespace fsi_internal {

namespace {
// One session per thread, so its fields need no locking.
thread_local Session* tlsSession = nullptr;
}

// Creates the session on first use; the value initialization zeroes everything not set here. Code
// that must not bring a session to life, such as fsSessionEnd or the heap counters, goes through
// currentSession() instead.
Session& session() {
    if (!tlsSession) {
        tlsSession = new Session{};
        tlsSession->txn = 1;
        tlsSession->firstCall = true;
        tlsSession->errHandle = FS_NOHANDLE;
        tlsSession->serviceName = "UNKNOWN";
        tlsSession->memory.needsInit = true;
        tlsSession->memory.serviceName = "UNKNOWN";
        tlsSession->clib.err.driver = "C-Library";
        tlsSession->stream.err.driver = "C-Library";
        tlsSession->znisam.err.driver = "ZAN-ISAM";
        tlsSession->znisam.firstCall = true;
    }
    return *tlsSession;
}

Session* currentSession() { return tlsSession; }

int fsiLevel() { return TrLevels()[TR_AREA_FSI]; }
int fileLevel() { return TrLevels()[TR_AREA_FILE]; }

void fsLocalTimeText(char* out, size_t size) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    // strftime returns 0 when the text doesn't fit and leaves the buffer undefined, so it is made
    // an empty string, unless there is no room even for a NUL.
    if (!strftime(out, size, "%a %b %e %H:%M:%S %Y", &local) && size) out[0] = '\0';
}

void safeText(SafeText* out, const void* bytes, size_t length, size_t limit, bool dots) {
    // Keeps one byte of the 2001 for the NUL, so at most 2000 characters come through whatever the
    // caller's limit.
    if (limit > sizeof out->text - 1) limit = sizeof out->text - 1;
    if (!bytes) length = 0;
    const size_t n = length < limit ? length : limit;
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = b[i];
        if (dots) {
            out->text[i] = c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
        } else {
            // Without dots, bytes from 128 up pass unchanged; only 0..31 and 127 become blanks.
            out->text[i] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
        }
    }
    out->text[n] = '\0';
}

// A text of 8 characters with *a3 = 5 is cut to 4 plus the NUL, and *a4 becomes 4. A null a3
// counts as size 0, and whenever nothing can be copied *a4 becomes 0.
void copyMessageText(const char* text, FSIREQ* request, void* a3, void* a4) {
    const uint16_t size = a3 ? *static_cast<uint16_t*>(a3) : 0;
    size_t n = strlen(text);
    if (size == 0 || !request || !request->data) {
        n = 0;
    } else {
        // size is at least 1 here, so size - 1 cannot go negative.
        if (n > static_cast<size_t>(size - 1)) n = size - 1;
        memcpy(request->data, text, n);
        static_cast<char*>(request->data)[n] = '\0';
    }
    if (a4) *static_cast<uint16_t*>(a4) = static_cast<uint16_t>(n);
}

}  // namespace fsi_internal

using namespace fsi_internal;

uint16_t fsKeyDescLength(const FSIKEYDESC* keydesc) {
    if (!keydesc) return 0;
    unsigned total = 0;
    // Stops at 16 parts even if partCount claims more.
    for (int i = 0; i < keydesc->partCount && i < 16; ++i) total += keydesc->parts[i].length;
    return static_cast<uint16_t>(total);
}

// A stopped driver lets through only the services that can start it and FS_MSGTEXT; a broken one
// only FS_QUIT and FS_MSGTEXT. The message text passes in both states, so the error can still be
// put into words. In other states 0 lets every service through.
uint16_t fsDriverStateCheck(int state, uint16_t service) {
    if (state == FS_STOPPED && service != FS_SETUP && service != FS_MSGTEXT &&
        service != FS_PINIT) {
        return FS_ESTOPPED;
    }
    if (state == FS_BROKEN && service != FS_QUIT && service != FS_MSGTEXT) return FS_EBROKEN;
    return 0;
}

namespace {
// The position in the table is the row number that fsDriverRow and fsSetDriverRow use, so rows
// must not be moved. Those without a name are free for fsSetDriverRow.
const FsDriverTable kKernelDrivers = {{
    {"FSI", fs_serve, "fs_serve"},
    {"C-ISAM", fs_cisam, "fs_cisam"},
    {nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
    {"ZAN-ISAM", fs_znisam, "fs_znisam"},
    {"C-Library", fs_clib, "fs_clib"},
    {"DECRMS", fs_decrms, "fs_decrms"},
    {"ZANDEBUG", nullptr, "fs_zandbg"},  // the debugger's pseudo files plug in here
    {"MEMORY", fs_memory, "fs_memory"},
    {"FOLDER", fs_folder, "fs_folder"},
    {nullptr, nullptr, nullptr},
}};
// Shared by all threads, hence atomic. Null selects the kernel's own table.
std::atomic<const FsDriverTable*> gDriverTable{nullptr};
}  // namespace

const FsDriverTable& fsKernelDriverTable() { return kKernelDrivers; }

// Sessions copy the rows in fsInitDrivers, so a new table reaches a session only at its next
// initialization. The table is kept by pointer and must outlive that use.
void fsUseDriverTable(const FsDriverTable* table) { gDriverTable.store(table); }

void fsInitDrivers() {
    Session& s = session();
    const FsDriverTable* table = gDriverTable.load();
    if (!table) table = &kKernelDrivers;
    for (int i = 0; i < FS_DRIVER_ROWS; ++i) {
        const FsDriverTableRow& row = table->rows[i];
        s.drivers[i] = FSIDRIVER{row.name, row.entry, row.entryName, 0, 0};
    }
    // Handles of an earlier run are freed before fsHeapInit below, which zeroes the counters and
    // may change the mode these blocks were allocated in.
    if (s.handles) {
        for (uint16_t i = 0; i < s.handleCount; ++i) fsFree(s.handles[i].name);
        fsFree(s.handles);
    }
    s.handles = nullptr;
    s.handleCount = 0;
    s.lowestFree = 0;
    s.txn = 1;
    s.txnActive = 0;
    s.errHandle = FS_NOHANDLE;
    s.ownErr = FSIERRREC{"FSI", "fs_serve", "FSI", "fs_serve", 0};
    s.firstCall = true;
    fsHeapInit();
    fsErrInit();
}

void fsSessionStart() {
    // Goes first because it settles the heap mode for every block allocated after it.
    fsInitDrivers();
    memInit(0);
    fsBindDirListing(FsDirListing{folderFirst, folderNext});
}

bool fsSessionActive() { return currentSession() != nullptr; }

// Order matters: everything the session owns is freed before traceEnd, which would otherwise
// report it as leaked and which ends checked mode. The session itself goes last, since the heap
// counters live in it. A second call finds no session and returns.
void fsSessionEnd() {
    Session* s = currentSession();
    if (!s) return;
    // Handles still open belong to nobody now: free the FSI's and the MEMORY driver's tables.
    for (uint16_t i = 0; i < s->memory.slots; ++i) {
        // Slots of closed files are null and are skipped.
        if (MemOpenFile* f = s->memory.table[i]) {
            fsFree(f->name);
            fsFree(f->currentKey);
            fsFree(f);
        }
    }
    fsFree(s->memory.table);
    s->memory.table = nullptr;
    s->memory.slots = 0;
    s->memory.open = 0;
    for (uint16_t i = 0; i < s->handleCount; ++i) fsFree(s->handles[i].name);
    fsFree(s->handles);
    s->handles = nullptr;
    s->handleCount = 0;
    clibSessionEnd(*s);
    znisamSessionEnd(*s);
    memfileTerm();
    traceEnd();
    delete s;
    // Without this the next session() would hand out the deleted object.
    tlsSession = nullptr;
}

uint16_t fsSetDriverRow(int row, const char* name, FsDriverEntry entry, const char* entryName) {
    Session& s = session();
    // A row is filled at most once: a named one is refused until fsInitDrivers copies the table
    // again, which also drops rows added here.
    if (row < 0 || row >= FS_DRIVER_ROWS || s.drivers[row].name) return FS_EARGUMENT;
    s.drivers[row] = FSIDRIVER{name, entry, entryName, 0, 0};
    return 0;
}

const FSIDRIVER* fsDriverRow(int row) {
    if (row < 0 || row >= FS_DRIVER_ROWS) return nullptr;
    return &session().drivers[row];
}

int32_t fsTransactionNumber() { return session().txn; }
int fsTransactionActive() { return session().txnActive; }
uint16_t fsLastError() { return session().lastError; }

void fsBindDirListing(FsDirListing listing) { session().listing = listing; }

// Writes to the bound cell if there is one, otherwise to the session's own field; fsFileErrno
// chooses the same way. Binding a cell copies nothing over, and binding null brings the field's
// old value back.
void fsSetFileErrno(int number) {
    Session& s = session();
    if (s.fileErrnoCell) {
        *s.fileErrnoCell = number;
    } else {
        s.fileErrno = number;
    }
}
int fsFileErrno() {
    const Session& s = session();
    return s.fileErrnoCell ? *s.fileErrnoCell : s.fileErrno;
}
void fsBindFileErrno(int32_t* cell) { session().fileErrnoCell = cell; }
void fsBindInterruptTest(FsInterruptTest test) { session().interruptTest = test; }
uint16_t fsInterruptCheck() {
    const Session& s = session();
    // With no test bound, 0 is returned.
    return s.interruptTest ? s.interruptTest() : 0;
}
void fsBindPendingErrorClear(FsPendingErrorClear clear) { session().clearPendingError = clear; }

// The pointer leads into the handle array, which fsInitDrivers and fsSessionEnd free, so it must
// not be kept across them.
const FSIHANDLE* fsHandleEntry(uint16_t handle) {
    Session& s = session();
    return handle < s.handleCount ? &s.handles[handle] : nullptr;
}

uint16_t fsHandleTableSize() { return session().handleCount; }

// Keeps the C-ISAM row callable: whatever the service, the caller gets an error code instead of a
// null entry.
uint16_t fs_cisam(uint16_t, uint16_t, uint16_t, FSIREQ*, void*, void*, void*, void*) {
    return FS_ENODRIVER;
}

uint16_t fs_decrms(uint16_t, uint16_t, uint16_t, FSIREQ*, void*, void*, void*, void*) {
    return FS_ENODRIVER;
}
