// The ISAM utility library: what the command-line ISAM utilities (tabdump, tabindex, tabmake,
// tabrecode) and the archive utility share.
//
// The programs carry their own build of the file-system interface (kernel/fsi) and the ISAM
// engine (kernel/isam) and share the engine's shared memory with running kernels of the same
// namespace. Their driver table (isuDriverTable) has two working drivers, "ZAN-ISAM" and
// "C-Library"; every other row answers 10096 (no driver). The FSI's kernel seams (interrupt
// test, pending-error clear, directory listing, client link) stay unbound: their idle answers are
// what a utility needs.
//
// Threads. The FSI keeps its state per thread: the driver list, every file object and every
// SeqFile operation on them belong to the thread that called isuProgramStart (or
// isuThreadStart). Only the error queue is shared (under a mutex).
//
// Failures: every call that can fail queues one message with isuReportError (the texts are the
// system's own, quoted in the comments) and answers -1, unless it says otherwise. Each program
// prints the queue at the end in its own line format.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/fsi/fsi.h"
#include "utilities/rcd.h"

// ---------------------------------------------------------------------------------------------
// Versions: the banner shows kKernelVersionText, the usage texts the engine's ZI_VERSION dated
// kKernelBuildStamp (kernel/traceutil, kernel/isam).

// The version numbers of the version query: 9, 50, 14, 0, 0 (major, minor, build, two zeros).
void isuVersion(int numbers[5]);
// Prints the banner's two notice lines and "KAL-VO Version   : <version>\n\n" to `out`.
void isuBanner(FILE* out);
// "Using ZAN-ISAM version %s dated %s\n\n" with the engine's version and the build date.
void isuUsingLine(FILE* out);

// ---------------------------------------------------------------------------------------------
// The error queue: one process-wide first-in-first-out list of message texts, under a mutex.

// Formats the message (at most 1,023 characters are kept) and appends it.
void isuReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Removes the oldest message and answers it; nullopt when the queue is empty.
std::optional<std::string> isuNextError();
// The number of messages queued now.
size_t isuErrorCount();

// ---------------------------------------------------------------------------------------------
// Texts.

// An FSI failure: its FS code and text.
struct IsuError {
    uint16_t code = 0;
    std::string text;
};
// Fills error.text for error.code from the FSI's error records of the latest failing call (the
// "_FSIERR" pseudo file, newest first): nothing for code 0; otherwise up to three lines (each a
// record's columns joined by one blank, without trailing blanks), joined as line 1, ".\n[", line
// 2, "; ", line 3, "]" (a single line stands alone). When the FSI holds no record the text is the
// code's own (fsErrorText). Answers the number of lines read.
int isuFsMsgText(IsuError& error);
// Joins up to three lines as isuFsMsgText does.
std::string isuJoinLines(const std::vector<std::string>& lines);
// The C library's text for errno, or "errno = 0" when it is 0; errno is then reset to 0.
std::string isuErrnoText();
// Lower-cases an ISAM file name in place (platform::dirs::lowerFileName).
void isuLower(std::string& text);

// ---------------------------------------------------------------------------------------------
// Drivers.

// One driver entry per file type used.
struct IsuDriver {
    std::string fileType;        // the driver name ("ZAN-ISAM", "C-Library", ...)
    bool variableLength = true;  // false only for "C-ISAM": records are written at full length
    bool ready = false;
    uint16_t usesExtension = 0;  // capability record 10: the driver appends a file extension
    std::string extension;       // capability record 11 (".zan")
};

// The program's driver list; the entries live as long as the list.
struct IsuDriverList {
    std::vector<IsuDriver*> entries;
    IsuDriverList() = default;
    IsuDriverList(const IsuDriverList&) = delete;
    IsuDriverList& operator=(const IsuDriverList&) = delete;
    ~IsuDriverList();
};

// The utilities' driver table: FSI, C-ISAM, two empty rows, ZAN-ISAM, C-Library, DECRMS,
// ZANDEBUG, MEMORY, FOLDER, one empty row; every row but ZAN-ISAM and C-Library answers 10096.
const FsDriverTable& isuDriverTable();

// The default file type: "kalvo.virtualMachine.database.default.dbType" of the configuration when
// set and not empty, else "ZAN-ISAM".
std::string isuDefaultFileType();
// The entry of `fileType` (empty: the default file type) in `list`, added when missing ("Unable
// to allocate memory for driver list entry"). Null on failure.
IsuDriver* isuDriverList(IsuDriverList& list, const std::string& fileType);
// Readies the entry once: per-type set-up and FS_SETUP (10096: "No driver for file type %s.",
// other codes "Cannot connect to %s driver; Error code %d."), then capability records 10 and 11
// ("Cannot inquire %s driver; %s."). 0 or -1.
int isuDrvReady(IsuDriver& entry);
// Releases the entries and quits the interface (FS_QUIT).
void isuFreeDrivers(IsuDriverList& list);

// Program start on the calling thread: makes `table` the FSI's driver table (null: the
// utilities'), loads the configuration from VM_CONFIG_PATH when it is set, and starts this
// thread's FSI session. isuThreadStart does the last step alone (another thread of a program).
void isuProgramStart(const FsDriverTable* table = nullptr);
void isuThreadStart();
// Program end: frees the driver list (FS_QUIT), shuts the ISAM engine down (ziShutdown) and
// ends the FSI session and the configuration of this thread.
void isuProgramEnd(IsuDriverList& list);

// ---------------------------------------------------------------------------------------------
// The ISAM file object: one per open file, used on one thread.

// Access modes of isuOpen (the FSI's attach modes, plus the creation flag).
enum : uint16_t {
    ISU_OPEN_READ = 17,        // FS_RDACCESS | FS_RDSHARE
    ISU_OPEN_UPDATE = 3,       // FS_RDACCESS | FS_WRACCESS
    ISU_OPEN_CREATE = 0x8000,  // with UPDATE: a missing file is created first
};
// Write modes (the FSI's record modes, plus the packed flag).
enum : uint16_t {
    ISU_WRITE_DELETE = 0,  // FS_EQ: restore deletes by key
    ISU_WRITE_INSERT = 7,  // FS_INSERT: a file just created
    ISU_WRITE_FORCE = 8,   // FS_FORCE: a file opened for update
    ISU_WRITE_PACKED = 0x8000,
};
// Size of the record buffer.
inline constexpr size_t kIsuRecordBuffer = 32767;

struct IsuFile {
    explicit IsuFile(IsuDriver* driver);
    ~IsuFile();  // closes (committing) and frees
    IsuFile(const IsuFile&) = delete;
    IsuFile& operator=(const IsuFile&) = delete;

    IsuDriver* driver;
    IsuError error;   // the last FSI failure
    int handle = -1;  // FSI handle, -1 when closed
    uint16_t readMode = FS_GE;
    uint16_t writeMode = ISU_WRITE_FORCE;
    bool transaction = false;
    long commitInterval = 0;  // 0: no intermediate commits
    long written = 0;         // records written through isuWrite

    // The file's description (from isuAnalyse or isuOpen, or set before isuCreate / isuOpen with
    // ISU_OPEN_CREATE). The FSI gives no minimum record length: it is the key length.
    uint8_t keyCount = 0;
    uint16_t keyLength = 0;
    uint16_t maxRecordLength = 0;
    uint16_t minRecordLength = 0;
    uint8_t kind = FS_INDEXED;
    std::vector<FSIKEYDESC> keys;  // up to 16, the primary first

    std::string name;        // as given
    std::string storedName;  // the folder kept, the base name without extension, upper case
    std::string folderPrefix;

    std::vector<unsigned char> record;  // kIsuRecordBuffer bytes
    RcdFields decoded;                  // the last record decoded (rcd.h)
    std::vector<FiledefField> layout;   // the loaded field layout (rcd.h)
    int layoutKeyFields = 0;
    bool layoutLoaded = false;

    // The key range of a dump or listing (unset: none).
    std::optional<std::string> startKey;
    std::optional<std::string> endKey;

    unsigned char keyBuffer[256] = {};  // the key of keyed reads and deletes
};

// Stores `name`, its stored name and the name the FSI gets. The extension is taken from the last
// path component ("data.v2/cust" has none; its stored name is "data.v2/CUST").
void isuSetName(IsuFile& file, const std::string& name);
void isuSetFolderPrefix(IsuFile& file, const std::string& prefix);
// Folder prefix + name; with a driver that uses an extension the extension is appended when the
// last component has none; with one that uses none the last component is cut at its first ".".
std::string isuFullName(const IsuFile& file);
// The part of `name` after the last of "/[]:\;><^".
std::string isuBaseName(const std::string& name);

// Asks the FSI for the file's description ("Error analysing %s; %s."). The FSI hands out the
// descriptions of all keyCount keys one after another, the primary first.
int isuAnalyse(IsuFile& file);
// isuAnalyse, then refuses a file that is not ISAM ("Cannot process %s; Not an Isam file.").
int isuCheckIsam(IsuFile& file);
// Attaches with `mode` (ISU_OPEN_*): with write access the write mode becomes FORCE; a file not
// found with ISU_OPEN_CREATE is created from the description and attached again (write mode
// INSERT). "Error opening %s; %s." The description is taken over and the record buffer cleared.
int isuOpen(IsuFile& file, uint16_t mode);
// Creates the file from the description ("Error creating %s; %s.").
int isuCreate(IsuFile& file);
// Empties the file ("Error clearing %s; %s.").
int isuClear(IsuFile& file);
// Reads a record in the read mode with the key at the start of `buffer` (keyed modes): its
// length, or -1 with the FSI's code in file.error and no message (callers tell 10000 and 10012
// from failures).
int isuRead(IsuFile& file, unsigned char* buffer, size_t room);
// Writes `length` bytes in the write mode (at full length for a fixed-length driver), counts it
// and commits every commitInterval records of a transaction. "Error writing %s; %s." (a
// transaction is rolled back).
int isuWrite(IsuFile& file, const unsigned char* record, size_t length);
// Deletes the record with the key at the start of `record`; a missing record is no failure
// ("Error deleting %s; %s.").
int isuDelete(IsuFile& file, const unsigned char* record);
int isuCommit(IsuFile& file);    // "Error commiting transaction; %s."
int isuRollback(IsuFile& file);  // "Error rolling back transaction; %s."
// Ends a transaction (rolled back with `rollback`, else committed) and detaches ("Error closing
// %s; %s."). 0 also when it was not open.
int isuClose(IsuFile& file, bool rollback);

// ---------------------------------------------------------------------------------------------
// Wildcards: "*" (any run) and "?" (one byte) in the last path component, case-sensitive; a
// pattern ending in ".*" also matches names without a point. Entries of the pattern's folder are
// listed by path (the current directory is never changed), folders included, never "." or "..",
// in byte order, each joined with the pattern's folder. A pattern without wildcards is the one
// name, as it stands. 0, or -1 when nothing matches ("%s." with the system's text).
int isuExpandNames(const std::string& pattern, std::vector<std::string>* names);
// Whether `name` matches the wildcard `pattern` (the rules above).
bool isuMatchName(const std::string& pattern, const std::string& name);

// ---------------------------------------------------------------------------------------------
// Output files that appear whole or not at all: written under a temporary name in the target's
// folder and renamed over the target when complete.
class IsuOutputFile {
public:
    IsuOutputFile() = default;
    ~IsuOutputFile();  // discards what was not committed
    IsuOutputFile(const IsuOutputFile&) = delete;
    IsuOutputFile& operator=(const IsuOutputFile&) = delete;

    // Starts `path` ("Error opening %s; %s."). 0 or -1.
    int open(const std::string& path);
    FILE* stream() const { return stream_; }
    // Closes and renames it into place ("Error writing %s; %s."); 0 or -1 (nothing left behind).
    int commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

private:
    FILE* stream_ = nullptr;
    std::string path_;
    std::string temporary_;
};

// ---------------------------------------------------------------------------------------------
// Command lines of the profile programs (tabdump, tabindex, tabrecode).

// One profile: a file name or pattern with the key range in force before it.
struct IsuProfile {
    std::string pattern;
    std::optional<std::string> startKey;
    std::optional<std::string> endKey;
};

struct IsuCommandLine {
    bool help = false;  // an argument exactly "--help"
    bool noBanner = false;
    bool oldFormat = false;             // -o
    bool verbose = false;               // -v
    std::string fileType;               // -f (empty: the default)
    std::optional<std::string> folder;  // -l
    std::string outFile;                // the first name, when the program takes one
    std::vector<IsuProfile> profiles;
};

// Parses argv[1..] for a program whose option letters are `flags` (no value) and `valued` (the
// rest of the argument is the value; "s" and "e" are the key options), compared without case.
// An argument starting with "-" holds letters; any other argument is a name (an absolute path
// too): the output file first when `outFile`, then the profiles. Key options apply to the
// profiles that follow: the first after a profile starts a new range (a -s then clears the end
// key, an -e the start key). Wrong: an unknown letter ("%c; Unknown command parameter." with
// `unknownSuffix` appended), an empty key value, a repeated -s or -e before a profile, a key
// option before the output file, no output file or no profile. 0, or -1 (message queued for
// the unknown letter only).
int isuParseProfiles(int argc, char** argv, const char* flags, const char* valued, bool outFile,
                     IsuCommandLine* out);
// True when some argument is exactly "--help".
bool isuWantsHelp(int argc, char** argv);

// Reads the key range of a listing into `file` for `keyLength`: the end key padded with 0xFF,
// the start key copied over zero bytes ("Cannot use supplied end key value;%sValue is too long
// (%s = %d)." with `gap` and `lengthName` between, and the same for the start key). Fills
// *start and *end (empty end: none). 0 or -1.
int isuKeyRange(const IsuFile& file, const char* gap, const char* lengthName, std::string* start,
                std::optional<std::string>* end);
// The start of a listing (tabindex, tabrecode) of `file`, open for reading, in the key range of
// `profile`: prints "%s: key length: %d   record length: %d\n", puts the start key at the
// start of the record buffer, sets the read mode to FS_GE and *end to the end key. 0, or -1 for
// a key that is too long (isuKeyRange's message, "keyl").
int isuListingStart(IsuFile& file, const IsuProfile& profile, std::optional<std::string>* end);
// Whether the key at the start of `record` is at most `end` (byte comparison over the key length).
bool isuKeyInRange(const unsigned char* record, const std::optional<std::string>& end);

// ---------------------------------------------------------------------------------------------
// One run of a utility program: its start and end, its banner, usage and messages.

struct IsuProgram {
    const char* name;         // "tabdump"
    const char* title;        // what follows "<name> -------- KAL-VO (R) " on the banner's line
    void (*usage)();          // prints the usage text to standard output
    const char* errorFormat;  // a queued message on standard error: name, then the message
};

class IsuRun {
public:
    // isuProgramStart(table).
    IsuRun(const IsuProgram& program, const FsDriverTable* table);
    IsuRun(const IsuRun&) = delete;
    IsuRun& operator=(const IsuRun&) = delete;

    // The title line and the banner (isuBanner) on standard output.
    void banner() const;
    // Prints the queued messages to standard error in the program's format, the last one's
    // line ended; whether there were any.
    bool printErrors() const;
    // --help: banner and usage; the status 0 (finished).
    int help();
    // A wrong command line: the messages, the banner (unless `noBanner`) and the usage; the
    // status 1 (finished).
    int wrong(bool noBanner);
    // The start of a profile program (tabdump, tabindex, tabrecode): --help, then the command
    // line (at least `minArgs` arguments, isuParseProfiles) and the banner. -1 when the program
    // goes on with `line`, else the status it is finished with (help 0, a wrong line 1).
    int startProfiles(int argc, char** argv, int minArgs, const char* flags, const char* valued,
                      bool outFile, IsuCommandLine* line);
    // The ready driver of `fileType` (empty: the default), or null after printing the messages.
    IsuDriver* driver(const std::string& fileType);
    // isuProgramEnd; answers `status`.
    int finish(int status);

private:
    const IsuProgram& program_;
    IsuDriverList drivers_;
};

// The usage lines of the key options and the profiles, which the profile programs end with.
void isuKeyUsage();
// The whole usage of tabindex and tabrecode (without the version line when not `usingLine`).
void isuProfileUsage(const char* program, bool usingLine);

// Expands `pattern` (isuExpandNames) and calls `each` for every name until one answers non-zero:
// 0, or -1 (the pattern matched nothing, or a name failed).
int isuForEachName(const std::string& pattern, const std::function<int(const std::string&)>& each);
