// The file-system interface: the one door through which the kernel reaches every file that is not
// an SQL table.
//
// Callers name a service by number and pass a fixed set of arguments to fs_serve (or one of its
// wrappers). fs_serve picks the driver by file-system name, keeps the session's table of open
// handles (with kept files, FS_OPTIMISE), commits and rolls back over the drivers used in the
// current transaction, and records every failure on the session's error stack, which reads like a
// file ("_FSIERR", see fsi_errstack.h for its record).
//
// All state is per session: one object behind a thread_local pointer, created by fsInitDrivers
// (or by the first call that needs it) and destroyed by fsSessionEnd. Nothing is shared between
// sessions except the once-per-process heap-tracing warning.
//
// Ownership: the caller owns every FSIREQ, FSIFILEINFO, FSIKEYDESC and buffer it passes; the FSI
// never keeps a pointer to them past the call. Failures are FS codes (10000..10099); 0 is success.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/fsi/fsi_errstack.h"
#include "kernel/fsi/fsi_heap.h"
#include "kernel/fsi/keystore.h"
#include "kernel/fsi/memfile.h"

// ---------------------------------------------------------------------------------------------
// Service numbers.
enum : uint16_t {
    FS_SETUP = 17,
    FS_QUIT = 18,
    FS_COMMIT = 19,
    FS_ROLL = 20,
    FS_MSGTEXT = 21,
    FS_INQUIRE = 22,
    FS_PINIT = 23,
    FS_ACCESS = 33,
    FS_INFO = 34,
    FS_CREATE = 35,
    FS_DESTROY = 36,
    FS_CLEAR = 37,
    FS_ATTACH = 38,
    FS_DETACH = 39,
    FS_ADDIDX = 40,
    FS_DROPIDX = 41,
    FS_REMOVE = 42,
    FS_ISMODIFIED = 43,
    FS_READ = 49,
    FS_WRITE = 50,
    FS_DELETE = 51,
    FS_UNLOCK = 52,
    FS_FIND = 53,
};

// FS codes. 10000, 10012 and 10014 are ordinary outcomes rather than faults.
enum : uint16_t {
    FS_OK = 0,
    FS_EENDOFFILE = 10000,
    FS_EFILEABSENT = 10001,
    FS_EFILEEXISTS = 10002,
    FS_EMAXATTACH = 10003,
    FS_EPERMISSION = 10004,
    FS_EARGUMENT = 10005,
    FS_EUNATTACHED = 10006,
    FS_EMEMORY = 10007,
    FS_EFILESPACE = 10008,
    FS_EINTERRUPT = 10009,
    FS_EBADFILE = 10010,
    FS_EBADINDEX = 10011,
    FS_ENOTFOUND = 10012,
    FS_EDUPLICATE = 10013,
    FS_ELOCKED = 10014,
    FS_EBADKEY = 10015,
    FS_ERECSIZE = 10016,
    FS_EBUFSIZE = 10017,
    FS_EPRIMEKEY = 10018,
    FS_EKEYDESCRIP = 10019,
    FS_ECURRENCY = 10020,
    FS_EBADMODE = 10021,
    FS_ECONNECT = 10022,
    FS_EALLOCATE = 10023,
    FS_EDEALLOCATE = 10024,
    FS_EOPEN = 10025,
    FS_ECLOSE = 10026,
    FS_EREAD = 10028,
    FS_EWRITE = 10029,
    FS_EDELETE = 10030,
    FS_EFILETYPE = 10031,
    FS_EFILELOCKED = 10034,  // a file in use; its text is that of FS_ELOCKED
    FS_ETRANSACT = 10040,
    FS_EDEADLOCK = 10041,
    FS_ETRANEXISTS = 10042,
    FS_ETWOPHASE = 10043,  // a warning: the commit was done
    FS_ELOGGING = 10044,
    FS_ESIGNALS = 10045,
    FS_ESTARTED = 10090,
    FS_ESTOPPED = 10091,
    FS_EBROKEN = 10092,
    FS_EBADGLS = 10093,
    FS_EMAXUSERS = 10095,
    FS_ENODRIVER = 10096,
    FS_EIMPLEMENT = 10097,
    FS_EOBSOLETE = 10098,
    FS_EUNEXPECTED = 10099,
};

// Record modes (a1 of FS_READ, FS_WRITE, FS_DELETE), plus the lock flag.
enum : uint16_t {
    FS_EQ = 0,
    FS_NEXT = 1,
    FS_GE = 2,
    FS_GT = 3,
    FS_RANGE = 4,
    FS_SEL = 5,
    FS_CURR = 6,
    FS_INSERT = 7,
    FS_FORCE = 8,
    FS_LE = 9,
    FS_LT = 10,
    FS_PREV = 11,
    FS_LOCK = 0x1000,
};

// Attach and access modes (a0 of FS_ATTACH and FS_ACCESS): bit sets.
enum : uint16_t {
    FS_RDACCESS = 0x1,
    FS_WRACCESS = 0x2,
    FS_RDSHARE = 0x10,
    FS_WRSHARE = 0x20,
    FS_OPTIMISE = 0x100,
};

// File types (FSIFILEINFO::fileType), plus the temporary flag.
enum : uint8_t {
    FS_INDEXED = 0,
    FS_TEXTSEQ = 1,
    FS_BINSEQ = 2,
    FS_RELATIVE = 3,
    FS_HASHED = 4,
    FS_CLIENTSTREAM = 5,
    FS_TEMPORARY = 0x10,
};

enum : uint8_t { FS_CHARACTER = 0 };  // key part type; any other value is non-character

// Driver states.
enum : int { FS_STOPPED = 0, FS_STARTED = 1, FS_BROKEN = 2 };

// The driver-state rule every driver applies before a service: a stopped driver accepts only
// FS_SETUP, FS_MSGTEXT and FS_PINIT (10091 otherwise), a broken one only FS_QUIT and FS_MSGTEXT
// (10092 otherwise). Answers 0 when the service may run.
uint16_t fsDriverStateCheck(int state, uint16_t service);

// The request block every service receives (the caller owns it and what it points to).
struct FSIREQ {
    void* data;          // file name (counted by a1), record buffer, or message-text buffer
    const char* fsname;  // driver name, NUL-terminated; a prefix ending in "," is ignored
    void* key;           // key of keyed reads and deletes (lower key of a range); reads update it
    void* key2;          // upper key of a range delete
};

struct FSIFILEINFO {
    int32_t recsPerBlock;   // memory-file allocation hint (0: session default)
    uint16_t recordLength;  // maximum record length including the key
    uint16_t keyLength;
    uint16_t capability1;  // reported by the driver at attach
    uint16_t capability2;
    uint8_t fileType;  // FS_INDEXED.. plus FS_TEMPORARY
    uint8_t keyCount;
};

struct FSIKEYPART {
    uint8_t type;     // FS_CHARACTER or another type
    uint8_t length;   // bytes
    uint16_t offset;  // 0-based offset in the record
};

struct FSIKEYDESC {
    FSIKEYPART parts[16];
    uint8_t partCount;
    int16_t duplicates;
};

// Seams to the kernel's session: the file error number of the last failing file call, the
// interrupt test long services ask (10000 stops them; unbound: never), and the clear of the
// kernel's pending error text and number (unbound: nothing to clear).
void fsSetFileErrno(int number);
int fsFileErrno();
// Makes `cell` (the kernel's filerrno; null: the FSI's own) the file error number of this
// session's interface.
void fsBindFileErrno(int32_t* cell);
using FsInterruptTest = uint16_t (*)();
void fsBindInterruptTest(FsInterruptTest test);
uint16_t fsInterruptCheck();
using FsPendingErrorClear = void (*)();
void fsBindPendingErrorClear(FsPendingErrorClear clear);

// Sum of the part lengths (0 for null).
uint16_t fsKeyDescLength(const FSIKEYDESC* keydesc);

// One entry of the session's handle table; the FSI handle is the entry's index.
struct FSIHANDLE {
    uint8_t driver;  // row of the driver table; 255 in an entry never used
    uint16_t driverHandle;
    int32_t keep;   // attached with FS_OPTIMISE: kept open for reuse after a detach
    int32_t inUse;  // attached now
    char* name;     // NUL-terminated copy on the FSI heap
    uint16_t keyLength;
    FSIFILEINFO info;  // as the driver gave it back at attach
};

// A driver entry: the signature of fs_serve. a0 and a1 are 16-bit values, a3..a6 pointers whose
// meaning each service defines (see the wrappers below).
using FsDriverEntry = uint16_t (*)(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request,
                                   void* a3, void* a4, void* a5, void* a6);

struct FSIDRIVER {
    const char* name;       // null: empty row
    FsDriverEntry entry;    // null: a known file system without a driver (10096)
    const char* entryName;  // the entry routine's name for error records
    int32_t txn;            // transaction number of the last use
    int32_t started;        // FS_SETUP succeeded
};

enum : int { FS_DRIVER_ROWS = 11 };
enum : uint16_t { FS_NOHANDLE = 65535 };

// The driver table a session starts with: the row a file-system name selects, by position. Row 0
// is the FSI itself; an empty row has a null name. The program supplies it (fsUseDriverTable);
// the kernel's is the default.
struct FsDriverTableRow {
    const char* name;
    FsDriverEntry entry;
    const char* entryName;
};
struct FsDriverTable {
    FsDriverTableRow rows[FS_DRIVER_ROWS];
};

// ---------------------------------------------------------------------------------------------
// Session start and end.

// The kernel's table: FSI, C-ISAM (10096), two empty rows, ZAN-ISAM, C-Library, DECRMS (10096),
// ZANDEBUG (no driver: 10096), MEMORY, FOLDER and an empty row.
const FsDriverTable& fsKernelDriverTable();
// Makes `table` the one every later fsInitDrivers copies, process-wide (null: the kernel's). The
// table and its strings must outlive every session that uses it; call it before sessions start
// (a session that has already copied a table keeps its rows).
void fsUseDriverTable(const FsDriverTable* table);

// Fills the driver table (from the table in use, see fsUseDriverTable), empties the handle
// table, sets the transaction number to 1, resets the FSI's error record, sets the first-call
// flag, and runs fsHeapInit and fsErrInit. Creates the session state when the thread has none.
void fsInitDrivers();
// fsInitDrivers and memInit with the configured records per block; binds the directory listing
// to the kernel's folder listing (folderFirst and folderNext of kernel/base/files.h).
void fsSessionStart();
// memfileTerm, traceEnd, then frees the thread's FSI state (handles and driver tables included).
void fsSessionEnd();
// True while the thread has FSI state: from its first FSI call (or fsSessionStart) to
// fsSessionEnd. After the end every handle of the thread is gone.
bool fsSessionActive();

// Puts a driver into an empty row (2, 3 or 10) of this session's table; answers 0, or
// FS_EARGUMENT for a row that is not empty. The strings must outlive the session.
uint16_t fsSetDriverRow(int row, const char* name, FsDriverEntry entry, const char* entryName);
// The session's driver table row (null outside 0..10).
const FSIDRIVER* fsDriverRow(int row);
// The current transaction number and whether a transaction is active.
int32_t fsTransactionNumber();
int fsTransactionActive();
// The last FS code fs_serve returned to a caller (0 before any failure).
uint16_t fsLastError();

// ---------------------------------------------------------------------------------------------
// The service entry and its wrappers (the interface the rest of the kernel calls).

uint16_t fs_serve(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                  void* a5, void* a6);

uint16_t fs_setup(uint16_t length, FSIREQ* request);
uint16_t fs_quit();
uint16_t fs_commit();
uint16_t fs_roll();
// Text of FS code `number` into request->data: at most *size - 1 characters and a NUL (nothing
// when *size is 0); *length receives the text length.
uint16_t fs_msgtext(uint16_t number, FSIREQ* request, uint16_t* size, uint16_t* length);
uint16_t fs_inquire(uint16_t item, FSIREQ* request, void* result);
uint16_t fs_pinit(uint16_t length, FSIREQ* request);
uint16_t fs_access(uint16_t mode, uint16_t length, FSIREQ* request);
uint16_t fs_info(uint16_t length, FSIREQ* request, FSIFILEINFO* info, FSIKEYDESC** keydesc);
uint16_t fs_create(uint16_t length, FSIREQ* request, int* mode, FSIFILEINFO* info,
                   FSIKEYDESC** keydescs);
uint16_t fs_clear(uint16_t mode, uint16_t length, FSIREQ* request);
// Attaches the file named by request->data (length bytes). *handle receives the FSI handle; info
// carries the file type in and the lengths and capabilities out; keydesc points to a pointer to
// the primary key description (either may be null).
uint16_t fs_attach(uint16_t mode, uint16_t length, FSIREQ* request, uint16_t* handle,
                   FSIFILEINFO* info, FSIKEYDESC** keydesc);
uint16_t fs_detach(uint16_t handle);
uint16_t fs_remove(uint16_t length, FSIREQ* request);
uint16_t fs_ismodified(uint16_t handle, uint16_t length, FSIREQ* request);
// Reads into request->data (buffer size *size); *length receives the record length.
uint16_t fs_read(uint16_t handle, uint16_t mode, FSIREQ* request, uint16_t* size, uint16_t* length);
// Writes request->data of *length bytes.
uint16_t fs_write(uint16_t handle, uint16_t mode, FSIREQ* request, uint16_t* length);
uint16_t fs_delete(uint16_t handle, uint16_t mode, FSIREQ* request);
uint16_t fs_unlock(uint16_t handle);
uint16_t fs_destroy(uint16_t length, FSIREQ* request);  // always FS_EARGUMENT

// Driver handle of an FSI handle into *out; FS_ENOTFOUND when the handle is not below the table
// size.
uint16_t fs_drvhandle(uint16_t handle, uint16_t* out);
// The FSI handle of the "_FSIERR" pseudo file (FS_NOHANDLE before the first call).
uint16_t fs_errhandle();
// The session's handle-table entry (null when not below the table size). Valid until the next
// call that may grow the table.
const FSIHANDLE* fsHandleEntry(uint16_t handle);
// Size of the handle table.
uint16_t fsHandleTableSize();

// Sets the session's current service name (what drivers put into their trace lines) and
// answers it; fsCurrentService answers it ("UNKNOWN" before any call).
const char* fsServiceName(uint16_t service);
const char* fsCurrentService();
// Names of services ("UNKNOWN" for others) and the text of an FS code ("FS_???: ..." for others).
const char* fsServiceText(uint16_t service);
const char* fsErrorText(uint16_t code);

// ---------------------------------------------------------------------------------------------
// The drivers this folder carries.

// The two rows of file systems the kernel does not carry: every call answers FS_ENODRIVER.
uint16_t fs_cisam(uint16_t, uint16_t, uint16_t, FSIREQ*, void*, void*, void*, void*);
uint16_t fs_decrms(uint16_t, uint16_t, uint16_t, FSIREQ*, void*, void*, void*, void*);
// Memory files (keyed files in session memory).
uint16_t fs_memory(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                   void* a5, void* a6);
// Text files (a line per record), binary files (byte runs) and the GUI client's files (client
// streams, through the link of fs_clientlink.h).
uint16_t fs_clib(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                 void* a5, void* a6);
// The system's ISAM files (".zan") through the ISAM engine of this process.
uint16_t fs_znisam(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3,
                   void* a4, void* a5, void* a6);
// A directory listing read as a keyed memory file; its records are the listing's entry texts,
// keyed by their first 30 characters.
uint16_t fs_folder(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                   void* a5, void* a6);

// The directory listing FOLDER reads, bound per session. start lists `directory` and puts the
// first entry's text (NUL-terminated, at most size - 1 characters) in `entry`: 0, or non-zero
// when the directory cannot be listed. next gives the following entry: 0, 1 at the end (the
// listing is closed), -1 on another failure (closed too). Unbound: every directory is empty;
// fsSessionStart binds the kernel's own listing.
struct FsDirListing {
    int (*start)(const char* directory, char* entry, size_t size);
    int (*next)(char* entry, size_t size);
};
void fsBindDirListing(FsDirListing listing);
