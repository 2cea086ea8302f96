// The Oracle driver's own records and the calls its three files share (ora_driver.cpp: loading,
// connection and errors; ora_statements.cpp: commands and descriptor areas; ora_dialect.cpp:
// statement text and numbers).
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "kernel/sql/dbapi.h"
#include "shims/ocishim.h"

namespace ora {

// The shim's entries, in the order they are bound.
enum Entry : int {
    LibInit, EnvCreate, GetVersion, AttrGet, DescriptorAlloc, DescriptorFree, Logon, ServerAttach,
    ServerDetach, AttrSet, SessionBegin, SessionEnd, Logoff, HandleAlloc, HandleFree,
    StmtExecute, StmtFetch, StmtPrepare, StmtFetch2, StmtPrepare2, StmtRelease, BindByName, Break,
    Reset, DefineByPos, TransCommit, TransRollback, ErrorGet, kEntries
};
extern const char* const kEntryNames[kEntries];

struct OraApi;

struct ThreadState {
    ZemoClass api = nullptr;
    ZemoClass cmd = nullptr;
    ZemoClass sqlda = nullptr;
    void* module = nullptr;
    bool initialised = false;  // this thread's load found zmOCI8LibInit and it succeeded
    char path[4096] = "";
    char loadError[512] = "";
    void* entry[kEntries] = {};
    int major = 0;
    int minor = 0;
    OraApi* current = nullptr;  // the connection most recently opened on the thread
    uint16_t returnedLength[2] = {0, 0};
};
extern thread_local ThreadState t;
extern std::atomic<bool> gWarningsAsErrors;
extern std::mutex gBreakLock;  // the break against the deletion of its connection

inline constexpr int32_t kConnected = 0x1;

struct OraApi {
    DbApi base;
    int32_t flags;
    char collation[20];
    OCIEnv* env;
    OCIError* err;
    OCISvcCtx* svc;
    OCIServer* srv;
    OCISession* ses;
    int32_t ociLevel;
    int32_t status;
    int32_t waitOnLock;
    int16_t singleRow;
};

// Driver flags of a command.
inline constexpr int32_t kErrHandle = 0x1, kOwnStmt = 0x2, kPrepared = 0x4, kForUpdate = 0x8,
                         kOutDefined = 0x10, kInBound = 0x20, kExecuted = 0x40,
                         kRowFetched = 0x80;

struct OraCmd {
    DbCmd base;
    int32_t drvFlags;
    OCIStmt* stmt;
    OCIError* err;
    OCIRowid* rowId;
    uint32_t mode;
    int32_t iterations;
    int32_t rowsFetched;
    int32_t rowOffset;
    int32_t status;
    // The placeholders of the prepared text in order (":NAME", each terminated), which the input
    // variables take in turn when their numbers agree.
    char* markers;
    int16_t nMarkers;
};

struct OraVar {
    OCIDefine* define;
    OCIBind* bind;
    uint8_t wantsLength;
    int16_t scale;
    int16_t precision;
    union {
        float f;
        double d;
    } number;
    uint16_t returnedLength;
    int16_t type;
    int32_t length;
    void* data;
    int16_t* indicator;
    char name[32];
    unsigned char* internal;  // 16-bit length, then the text (length + 3 bytes)
};

struct OraSqlda {
    DbSqlda base;
    OraVar* vars;
    int16_t allocated;
};

static_assert(kZemoObjectType<OraApi> && kZemoObjectType<OraCmd> && kZemoObjectType<OraSqlda>);

inline OraApi* api(DbApi* h) { return reinterpret_cast<OraApi*>(h); }
inline OraCmd* cmdOf(DbCmd* c) { return reinterpret_cast<OraCmd*>(c); }
inline OraSqlda* areaOf(DbSqlda* s) { return reinterpret_cast<OraSqlda*>(s); }

// OCI results as kernel statuses: -2 -999993, other negatives -999999, success (with or without
// information) 0, OCI_NO_DATA -1403, anything else -999999.
int32_t mapOci(sword rc);
// Loads the shim into the thread when it has none; true when its library is initialised. With
// `readSettings` (a session's thread) the process-wide flags are read from its settings.
bool loadShim(bool readSettings = true);
// The path of the first shim loaded in the process ("" before).
std::string firstShimPath();
// The entry, or -373 raised ("missing entry <name>") with the status word set.
void* entryOrRaise(Entry e, int32_t* statusWord);
void* cmdEntryOrRaise(OraCmd* c, Entry e);
template <class F>
F cmdEntry(OraCmd* c, Entry e) {
    return reinterpret_cast<F>(cmdEntryOrRaise(c, e));
}
// A command's failure: the status word takes `mapped`, the error block the database's text, the
// statement its error report, `format` (when given) is traced with it; raises it.
[[noreturn]] void raiseCmd(OraCmd* c, int32_t mapped, const char* format);

// Frees the client handles of a command (ROWID descriptor, statement, error handle): before its
// connection's handles go, since those own them.
void freeCommandHandles(DbCmd* cmd);
// The Parse and Fetch operations of the thread's command class for the client's version.
void chooseStatementCalls(int major, int minor);
void fillApiStatements(ZemoClass api);
void fillApiDialect(ZemoClass api);
void fillCmd(ZemoClass cmd);
void fillSqlda(ZemoClass sqlda);

}  // namespace ora
