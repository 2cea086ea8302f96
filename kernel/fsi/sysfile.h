// The system file layer (sysf*), the kernel's adapters of the file-system interface (fs_f*),
// alternate definition sets (alt*) and the session's file names (setzanpath, sysfFilePath,
// sysfTempDir, sort_filename).
//
// Every record operation of the kernel ends here. The system file layer takes an rcb and an
// access mode (SY_*, filelayer.h) and sends the request to the SQL layer (kernel/sql/sql.h) for
// the SQL kinds 8 to 12 and 32 to 34, and through the adapters into the file-system interface
// (fsi.h) for all others. The adapters choose the driver and file type of a kernel file kind,
// resolve the file name to a path, build the key descriptions, map the modes and turn FS errors
// into @ERR, @ERRTEXT, @SYSERR and @SYSERRTEXT.
//
// Kernel file kinds the adapters serve (convFileType):
//   | kind   | driver                                      | file type                 |
//   |--------|---------------------------------------------|---------------------------|
//   | 0      | the default database type (ZAN-ISAM)        | FS_INDEXED                |
//   | 6      | MEMORY when the sort database's type is 25, | FS_INDEXED + FS_TEMPORARY |
//   |        | else ZAN-ISAM (sort files)                  |                           |
//   | 1, 2   | C-Library                                   | FS_TEXTSEQ, FS_BINSEQ     |
//   | 16, 26 | C-ISAM (no driver here: 10096)              | FS_INDEXED                |
//   | 23     | ZANDEBUG                                    | FS_INDEXED                |
//   | 24     | C-Library (the GUI client's files)          | FS_CLIENTSTREAM in a GUI  |
//   |        |                                             | session, else the caller's|
//   | 25     | MEMORY                                      | FS_INDEXED                |
//   | 28     | FOLDER                                      | FS_INDEXED                |
// Any other kind is FS code 10005.
//
// Key description strings (fs_fcrt, sysfcrt): keys separated by ",", a key's parts by "+", a
// part is <length>@<1-based position>, both unsigned decimal numbers above 0: "10@1+5@20,8@30"
// is a primary key of two parts (offsets 0 and 19) and a secondary key of one. At most 16 keys
// of at most 16 parts; anything else is 10019.
//
// Results. The record operations answer a non-negative value on success (a read: the record's
// length; a write: the length written) and a negative one on failure, with the failure in the
// session's filerrno (FileLayerState): an FS code, or the SQL layer's negative result (-352,
// a row locked by another user, is 10014 as for files). Nothing here throws, except a failed
// rollback, which ends the session through its exit seam.
//
// All state is the calling thread's session (sysfSession()); sysfSessionStart resets it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"

// ---- session state and seams ---------------------------------------------------------------

// What the file layer needs of the rest of the session. Each member has an idle default (shown);
// the session host and function execution bind the real ones.
struct SysfSeams {
    // One wait step while a record is locked (kind 0 read): 1 retry, 0 give up (interrupted).
    // Default: ERRLockWait with the file name.
    int (*lockWait)(rcb* r, int kind) = nullptr;
    // After a lock wait gave up: a sessions without a screen shows the kernel message for a
    // locked record, others flush the screen. Default: nothing.
    void (*lockGaveUp)(rcb* r) = nullptr;
    // Tells the debugger about a file operation (logic point). Default: nothing.
    void (*monitorEvent)(rcb* r, int point) = nullptr;
    // Counts a read for the progress display. Default: nothing.
    void (*countRead)() = nullptr;
    // Holds event posting off (true) and on again (false) around a sort file's attach.
    void (*holdEvents)(bool hold) = nullptr;
    // The busy-message timer of SQL reads (armed: the file name). Default: nothing.
    void (*sqlTimerStart)(const char* name) = nullptr;
    void (*sqlTimerStop)() = nullptr;
    // Heap check with a label ("SQL - qgSqlFOpen - Entry", ...), when heap checking is on.
    void (*heapCheck)(const char* label) = nullptr;
    // The rollback message, and the failure report of a failed rollback (a bus session answers
    // its client with status 10033 and code 107, others show the message). Default: nothing.
    void (*rollbackMessage)() = nullptr;
    void (*rollbackFailed)(bool bus) = nullptr;
    // Leaves the session (zanxit). Default: throws ThreadEndException-like SysfSessionExit.
    void (*exitSession)(int status) = nullptr;
    // The session's definition caches are reset after an alternate switch. Default: nothing.
    void (*definitionsChanged)() = nullptr;
    // The usage codes of the rcb's file (its FCB's access codes per display mode): false when
    // the rcb heads no FCB. Default: the running level's FCBs.
    bool (*usageCodes)(const rcb* r, uint8_t codes[4]) = nullptr;
};

// Thrown by the default exit seam (a rollback that failed ends the session).
struct SysfSessionExit {
    int status;
};

struct SysfSession {
    // Session flags kept by function execution and the cycles (all clear by default).
    bool updateAll = false;       // updates on all files: attach read-write
    bool noScreen = false;        // no screen (batch): attach read-only unless active
    bool thirdFlag = false;       // the third attach flag: the first usage code decides
    bool lockNextRead = false;    // lock the next read (cleared by the read)
    int cyclePhase = 0;           // the current cycle phase: index of the usage code (0..3)
    bool gui = false;             // a GUI session (kind 24 is a client stream)
    bool bus = false;             // a bus session
    bool noFsiMessages = false;   // FS errors leave @ERR and its kin alone
    bool transactionCheck = false;  // an SQL update or delete checks the transaction number
    bool sqlTrace = false;        // the SQL trace hooks run
    bool heapChecks = false;      // the heap checks run around SQL calls
    bool pendingUpdate = false;   // the cycles mark an update since the last commit
    bool sqlMessage = false;      // the session's SQL-message flag
    bool sqlOption40 = false;     // the session option that adds 0x40 to SQL reads
    uint8_t inputMode = 0;        // bit 0 input mode, bit 1 its message form
    uint8_t interruptFlags = 0;   // bits 0 and 1 both set: fs_fintr answers 10000
    int traceLevel = -1;          // the file trace level this layer writes at (-1: the file area)
    // The running level's state for SQL reads.
    bool levelForUpdate = false;  // the level reads for update (0x30)
    bool levelAsks200 = false;    // the level asks for 0x200
    bool levelInputBit = false;   // the level's bit beside input mode bit 0
    bool levelPaging = false;     // the level's paging bit
    // The logical screen's scan state (switch bit 320 and its kin).
    bool partialKeyScan = false;  // scans a partial key: SY_GE gives 10
    bool keyRangeScan = false;    // a key-range scan: SY_GE gives 0x82
    int requiredKeyLength = 0;    // the screen's required key length
    bool firstLsFile = false;     // the rcb is the first file of the logical screen
    bool ignoreDefaultType = false;  // internal: the default database type was read

    // The system file layer's own.
    int32_t transactionCounter = 0;
    bool sqlUsed = false;
    bool ending = false;          // termination started
    uint16_t lastFsError = 0;     // the last FS code fs_ferr reported
    // Adapter state.
    char defaultDbType[12] = {};  // read once per session ("" until read)
    bool defaultDbTypeRead = false;
    bool ignoreAlternates = false;
    bool ignoreAlternatesFirst = true;
    bool setUp = false;           // sysfSetup ran (the kinds' drivers are started)
    bool startedFsi = false;      // sysfSessionStart started the file-system interface
    char* driverName[36] = {};    // per kernel kind: a copy of the driver name (fs_finq)
    char extension[36][9] = {};   // per kernel kind: the default extension
    // Alternates.
    char altname[21] = {};
    char altreq[21] = {};
    bool altPending = false;
    bool qualifyNames = false;    // altQualifyName appends the alternate name
    std::string work;             // altQualifyName's work string
    // Names.
    std::string pathBuffer;       // setzanpath's answer
    int32_t sortCounter = 0;
    int32_t activeFnId = 0;       // the function level whose logic runs (0 none)
    SysfSeams seams;
};

// The calling thread's session state (one per thread).
SysfSession& sysfSession();

// Session start: fsSessionStart, fs_finit, resets this layer's state (keeping the seams), points
// the five file-operation hooks at sysfrd, sysfwrt, sysfdel, sysfopn, sysfcls and binds the FSI's
// seams (file errno, interrupt test, pending-error clear). The drivers start on first use
// (sysfSetup), so a session that touches no file starts no ISAM engine.
void sysfSessionStart();
// sysfSetup when it has not run in this session (and sysfSessionStart when the thread's FSI has
// no driver table): every file entry calls it.
void sysfEnsureSetup();
// Connects the drivers of kinds 0, 16, 1, 25, 28, 6 and 23 (fs_fsetup); a kind whose driver
// answers 10096 (none here) is traced and skipped. Answers 0, or the first other failure's code.
int sysfSetup();
// Session end: fs_fqt and fsSessionEnd when this layer started the interface.
void sysfSessionEnd();

// ---- adapters --------------------------------------------------------------------------------

// The driver, file type and path of a kernel file kind (table above); any output may be null.
// `name` in: the kernel file name; out: the path the driver is given. 0, or 10005 (traced
// "convFileType: kalvotype 0x%x invalid").
int convFileType(int kind, const char** fsName, uint8_t* fileType, std::string* name,
                 bool alternates, bool keepCase);
// Parses a key description string into `keys` (at most 16), merging contiguous parts (not for
// `folder`); the primary key without duplicates, the others with. Answers the number of keys, or
// -1 for a malformed string (10019).
int fsParseKeyDesc(const char* text, FSIKEYDESC keys[16], bool folder);
// Merges parts that continue one another (both FS_CHARACTER).
void fsMergeKeyParts(FSIKEYDESC* key);

int fs_fpinit(int kind);
int fs_fsetup(int kind);
int fs_finq(int kind, const char* fsName);
const char* fs_fext(int kind);
int fs_fac2(const char* name, int kind, int mode, bool keepCase);
int fs_fac(const char* name, int kind, bool keepCase);
int fs_fclr(rcb* r, int flag);
int fs_fclr2(const char* name, int kind, bool keepCase);
// Creates a file: `temporary` (kind 26: its key length) non-zero adds FS_TEMPORARY.
int fs_fcrt(const char* name, int kind, int recordLength, const char* keyDesc, int temporary,
            bool keepCase);
// Attaches the rcb's file: answers the FSI handle (also stored in isfd), or fs_ferr's answer
// (-2 for 10003, -1 otherwise; isfd keeps it).
int fs_fopn(rcb* r);
// The attach mode of an rcb: its own access mode, else 0x33 (read and write, both shares) or
// 0x31 (read, both shares) by the session's flags and the file's usage codes (3 and 99 count
// as passive); FS_OPTIMISE added for a file kept open.
uint16_t fsAttachMode(const rcb* r);
int fs_fcls(rcb* r);
int fs_frd(rcb* r, void* buffer, int size, void* key, int mode, int noWait);
int fs_fwrt(rcb* r, const void* record, int length, void* key, int mode);
int fs_fdel(rcb* r, void* key, int mode);
int fs_fdelrange(rcb* r, const void* low, const void* high);
int fs_funl(rcb* r);
void fs_funlock(rcb* r);
int fs_fismod(rcb* r);
int fs_frem(rcb* r);
int fs_frem2(const char* name, int kind, bool keepCase);
int fs_fcm();
int fs_frb();
void fs_fqt();
void fs_finit();
uint16_t fs_fintr();
// Reports an FS error: unless messages are suppressed or the code is 10000, 10012 or 10014, the
// "_FSIERR" records fill @ERR/@ERRTEXT (the FS code) and @SYSERR/@SYSERRTEXT (the driver's own
// number, "0" and "" without one). Keeps the code as the last FS error; answers -2 for 10003,
// else -1.
int fs_ferr(uint16_t code);
// Blanks for the NUL bytes of a key before its last non-NUL byte, for kinds other than 0, 6,
// 16, 24, 26 and 28.
void fsPadKey(int kind, void* key, int length);

// ---- system file layer ----------------------------------------------------------------------

// The name of an access mode ("SY_??????" for an unknown one).
const char* syModeName(int mode);
// The FS mode of an SY mode for a read, write or delete; -1 when it has none (10021).
int syReadMode(int mode);
int syWriteMode(int mode);
int syDeleteMode(int mode);

// sysfopn, sysfcls, sysfrd, sysfwrt, sysfdel and sysfpclr are declared in filelayer.h.
int sysfunlk(rcb* r);
int sysfclr(rcb* r, int physical);
// Deletes the keys from `low` to `high` (both included). SQL kinds: the SQL clear; its failure
// is answered (negative, filerrno set).
int sysfdelrange(rcb* r, const void* low, const void* high);
int sysfismod(rcb* r);
// Creates a file: keyLength n >= 0 kind 0 with "n@1" (kind 1 for 0); -k kind k with keyDesc;
// -100*m kind 26 with key length m.
int sysfcrt(const char* name, int keyLength, int recordLength, const char* keyDesc);
int sysfcm();
int sysfrb();

// ---- alternates ------------------------------------------------------------------------------

// Asks for a switch to alternate `name` ("" leaves alternates): 0, or 674 (not defined) / 675
// (its directory is not readable), both reported as kernel errors.
int altRequest(const char* name);
// Performs a pending switch (close and reopen the alternate copies); 676 when it failed.
int altSwitchZandef();
const char* altGetZandef();
const char* altCheckPath(const char* name, int* error);
const char* getAltName();
// At most 20 characters (a longer name is not stored: false); null clears.
bool setAltName(const char* name);
void altReset();
// Rewrites "$BOOTPATH/rest" as "%ALT%rest" in place (room: `capacity` bytes with the NUL) when
// alternates are active and `allowAlternates`; a rewrite that would not fit leaves the path (and
// is traced). Answers the path's length.
int expandBootPath(char* path, int capacity, bool allowAlternates);
const char* altQualifyName(const char* name);

// ---- names -----------------------------------------------------------------------------------

// The path of a kernel file name (see the algorithm in sysnames.cpp): in the session's path
// buffer, valid until the next call.
const char* setzanpath(const char* name, const char* extension, bool alternates, int kind,
                       bool keepCase);
const char* sysfFilePath(const char* name, int kind, bool alternates, bool keepCase);
// The sort database's path when set and not the default one's, else the configured temporary
// directory, else ZANDATA, else ZANPATH; null when none.
const char* sysfTempDir();
// A new sort file name (heap copy, free()): in a private directory (0700, made once per process
// with mkdtemp below sysfTempDir), the thread id in hex, "-", the session's counter, ".". Null
// when no directory can be made.
char* sort_filename();

// ---- the monitor's object dump -----------------------------------------------------------------
// Writes the file record's name (rfname) as the element "Name" (the monitor object table's row
// 247) into `writer`: 0, or -1 when the record has no name (nothing written) or the write failed.
struct XMLWriter;
int sysfXmlName(const rcb* r, XMLWriter* writer);

// ---- the active function ----------------------------------------------------------------------
// The id of the function level whose logic runs (0: none), kept in the session state.
void setActiveFnId(int id);
// True when `id` is the active one and not 0.
bool isActiveFnId(int id);

// ---- operating-system files (sysfos.cpp) ------------------------------------------------------
// Plain paths, not kernel files. Each answers 1 for success and -1 for failure with errno left
// for the caller, and is traced at file level 8 with its name, result and errno. Create, clear,
// delete and rename refuse a file that the ISAM engine holds open (its exclusive open answers
// 116): -1 with errno EBUSY, the file untouched.

// The attribute bits of sysfAccess.
inline constexpr int kSysfDirectory = 0x10;
inline constexpr int kSysfReadable = 4;
inline constexpr int kSysfWritable = 2;
// 1 when the path exists; `attributes` (may be null) gets the bits above for the effective ids
// (0 when the path does not exist), `isDirectory` (may be null) 1 for a directory.
int sysfAccess(const char* path, int* attributes, int* isDirectory);
// Makes the missing directories along the path (0777 less the umask), then the file (0666 less
// the umask), emptying a file that exists.
int sysfCreate(const char* path);
// Empties an existing writable file that is not a directory (sysfCreate).
int sysfClear(const char* path);
// Removes a file, or an empty directory.
int sysfDelete(const char* path);
// Renames `path` to `newName` in the same directory (the new path at most 260 characters, else
// ENAMETOOLONG). Never replaces an existing file (EEXIST).
int sysfRename(const char* path, const char* newName);
// The access test of `mode` (0 exists, 2 write, 4 read, 6 both); an empty path fails.
int sysftest(const char* path, int mode);
// sysftest on the path of kernel file `name` (sysfFilePath, kind 0).
int sysfacc(const char* name, int mode);
// Delete and rename by kernel file names (kind 0; `keepCase` keeps the names' letter case); a
// failure leaves errno in filerrno. The rename never replaces an existing file.
int sysfUnlinkName(const char* name);
int sysfRenameName(const char* name, const char* newName, bool keepCase = false);
// The end offset (the size) of the plain file open through `r` (a C-Library handle, not a
// client stream); -1 for anything else. The file's own offset stays where it is.
off_t sysfSeekEnd(const rcb* r);
