// The per-session state of the FSI and its in-memory drivers (internal to this folder).
#pragma once

#include <stddef.h>
#include <stdint.h>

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
};

// The thread's session, created (zeroed, stopped drivers) when it has none.
Session& session();
// The thread's session or null.
Session* currentSession();

// The MEMORY driver's routines that FOLDER calls directly.
void memoryDriverInit(Session& s);
uint16_t memoryQuitAll(Session& s);
uint16_t memoryClearFile(const void* name, uint16_t length);
// The open record of a MEMORY driver handle, or null.
MemOpenFile* memoryOpenFile(Session& s, uint16_t handle);

}  // namespace fsi_internal

namespace fsi_internal {
void recordModeText(uint16_t mode, char* out, size_t size);
void attachModeText(uint16_t mode, char* out, size_t size);
// One trace line per service call (fsi level 15).
void traceService(uint16_t service, uint16_t a0, uint16_t a1, const FSIREQ* request, void* a3,
                  void* a5);
}  // namespace fsi_internal
