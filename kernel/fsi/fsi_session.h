// The per-session state of the FSI and its in-memory drivers (internal to this folder).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/fsi/fs_clientlink.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/fsi_errstack.h"
#include "kernel/traceutil/traceutil.h"

namespace fsi_internal {

// Severity tags of the FSI trace lines.
inline constexpr const char kTagDebug[] = "... DEBUG   ...";
inline constexpr const char kTagAlloc[] = "... ALLOC   ...";
inline constexpr const char kTagInfo[] = "... INFO    ...";
inline constexpr const char kTagError[] = "*** ERROR   ***";
inline constexpr const char kTagWarning[] = "*** WARNING ***";

inline constexpr int fsiCode(int level) { return TR_AREA_FSI * 16 + level; }
inline constexpr int fileCode(int level) { return TR_AREA_FILE * 16 + level; }
int fsiLevel();
int fileLevel();
// The local time as ctime gives it, without its line end.
void fsLocalTimeText(char* out, size_t size);

// Counted bytes as a printable C string: at most `limit` characters, control characters (and,
// with `dots`, everything outside 32..126) replaced by blanks or ".".
struct SafeText {
    char text[2001];
};
void safeText(SafeText* out, const void* bytes, size_t length, size_t limit, bool dots);

struct MemOpenFile {
    char* name;  // NUL-terminated copy
    uint16_t nameLength;
    unsigned char* currentKey;  // keySize + 1 bytes, from the first successful read
    MEMFILE* file;
    int32_t currency;
    uint16_t dataSize;
    uint16_t keySize;
};

struct MemoryDriverState {
    int state;
    bool needsInit;
    FSIERRREC err;
    const char* serviceName;
    MemOpenFile** table;
    uint16_t slots;
    uint16_t open;
};

struct FolderDriverState {
    int state;
    FSIERRREC err;
};

// The routine names a driver shows in its trace lines and error records: a routine pushes its
// name on entry while fewer than eight are held and pops it on return.
struct RoutineStack {
    const char* names[8];
    int count;
    const char* top() const { return count ? names[count - 1] : "UNKNOWN"; }
};
class RoutineScope {
  public:
    RoutineScope(RoutineStack& stack, const char* name) : stack_(stack), pushed_(stack.count < 8) {
        if (pushed_) stack_.names[stack_.count++] = name;
    }
    ~RoutineScope() {
        if (pushed_) --stack_.count;
    }
    RoutineScope(const RoutineScope&) = delete;
    RoutineScope& operator=(const RoutineScope&) = delete;

  private:
    RoutineStack& stack_;
    bool pushed_;
};

struct ClibOpenFile {
    int fd;      // the descriptor; for a client stream the open exchange's value, never used
    char* path;  // NUL-terminated copy
    int32_t positioned;  // clear: the next read rewinds first
    uint8_t fileType;    // FS_TEXTSEQ, FS_BINSEQ or FS_CLIENTSTREAM
    int32_t temporary;
    // Text files: bytes read ahead of the current line (null until the first read); the file's
    // own offset is past them, the next line starts at aheadPos.
    char* ahead;
    uint16_t aheadPos;
    uint16_t aheadEnd;
};

struct ClibDriverState {
    int state;
    FSIERRREC err;
    RoutineStack routines;
    ClibOpenFile** table;
    uint16_t slots;
    uint16_t open;
};

// The session's client-stream state (one stream at a time per GUI connection).
struct ClientStreamState {
    char* readBuffer;  // grown to the largest encoded count read so far
    size_t readSize;
    char reply[150];
    FSIERRREC err;
};

struct ZnisamOpenFile {
    char* path;  // NUL-terminated copy
    int32_t temporary;
    int32_t currency;  // set by the first successful read
    uint16_t engineHandle;
    uint16_t recordLength;
    uint16_t keyLength;
};

struct ZnisamDriverState {
    int state;
    bool firstCall;
    FSIERRREC err;
    RoutineStack routines;
    ZnisamOpenFile** table;
    uint16_t slots;
    uint16_t open;
    FSIKEYDESC keydesc;  // what FS_INFO hands out
};

struct MemStoreEntry {
    MemStoreEntry* next;
    unsigned char* name;  // exactly nameLength bytes, not terminated
    size_t nameLength;
    MEMFILE* file;
};

struct MemStore {
    int defaultRecords;
    int64_t peakUsed;
    int64_t peakAllocated;
    MemStoreEntry* files;  // newest first
};

struct Session {
    FSIDRIVER drivers[FS_DRIVER_ROWS];
    FSIHANDLE* handles;
    uint16_t handleCount;
    uint16_t lowestFree;
    int32_t txn;
    int32_t txnActive;
    uint16_t errHandle;
    bool firstCall;
    int depth;  // nesting of fs_serve (FOLDER re-enters it)
    FSIERRREC ownErr;
    uint16_t lastError;
    const char* serviceName;

    FSIERRREC stack[FS_ERRSTACK_DEPTH];
    int stackCount;
    int stackHigh;
    uint16_t callSeq;
    uint16_t pushSeq;

    FsHeapCounters heap;
    MemStore store;
    MemoryDriverState memory;
    FolderDriverState folder;
    FsDirListing listing;

    ClibDriverState clib;
    ClientStreamState stream;
    ZnisamDriverState znisam;

    // Seams to the kernel's session state.
    int fileErrno;
    int32_t* fileErrnoCell;  // bound: the kernel's filerrno
    FsInterruptTest interruptTest;
    FsPendingErrorClear clearPendingError;
    FsClientLink clientLink;
};

// The thread's session, created (zeroed, stopped drivers) when it has none.
Session& session();
// The thread's session or null.
Session* currentSession();

// The MEMORY driver's routines that FOLDER calls directly.
void memoryDriverInit(Session& s);
uint16_t memoryQuitAll(Session& s);
uint16_t memoryClearFile(const void* name, uint16_t length);
// Frees what the C-Library and ZAN-ISAM drivers hold at session end (files stay as they are).
void clibSessionEnd(Session& s);
void znisamSessionEnd(Session& s);
// Client streams of the C-Library driver.
uint16_t attachGStrm(Session& s, const char* path, uint16_t flags);
uint16_t detachGStrm(Session& s);
uint16_t readGStrm(Session& s, char* buffer, uint16_t size, uint16_t* length);
uint16_t writeGStrm(Session& s, const char* buffer, uint16_t* length, uint16_t* written);
// The C runtime's error numbers as FS codes.
uint16_t clibErrnoToFs(int number);
// The ISAM engine's (and the C runtime's) error numbers as the ZAN-ISAM driver maps them.
uint16_t znisamErrorToFs(int number);
// The open record of a MEMORY driver handle, or null.
MemOpenFile* memoryOpenFile(Session& s, uint16_t handle);

// The lowest empty slot of a driver's open-file table into *out; a full table grows by `grow`
// slots (a missing one starts with `first`) and the first new slot is handed out. The FSI heap's
// code on failure, with the table as it was.
template <class T>
uint16_t takeSlot(T**& table, uint16_t& slots, uint16_t first, uint16_t grow, uint16_t* out) {
    for (uint16_t i = 0; i < slots; ++i) {
        if (!table[i]) {
            *out = i;
            return 0;
        }
    }
    const uint16_t grown = slots ? static_cast<uint16_t>(slots + grow) : first;
    const size_t bytes = sizeof(T*) * grown;
    const uint16_t rc = table ? fsRealloc(&table, bytes) : fsMalloc(&table, bytes);
    if (rc) return rc;
    for (uint16_t i = slots; i < grown; ++i) table[i] = nullptr;
    *out = slots;
    slots = grown;
    return 0;
}

// FS_MSGTEXT's copy: at most *a3 - 1 characters of text and a NUL into request.data (nothing
// when the size is 0); the length stored in *a4.
void copyMessageText(const char* text, FSIREQ* request, void* a3, void* a4);

}  // namespace fsi_internal

namespace fsi_internal {
void recordModeText(uint16_t mode, char* out, size_t size);
void attachModeText(uint16_t mode, char* out, size_t size);
// One trace line per service call (fsi level 15).
void traceService(uint16_t service, uint16_t a0, uint16_t a1, const FSIREQ* request, void* a3,
                  void* a5);
}  // namespace fsi_internal
