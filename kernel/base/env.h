// A session's named databases (its database map), the mapping of file names with a database
// prefix to full paths, and the machine settings read from the registry and the ini file.
//
// Database map. Each session (thread) has its own: an entry per database name with a DBMAP,
// built on demand from the configuration's logical databases
// ("kalvo.virtualMachine.database.logical[i].*"), beside five standard entries that buildEnv
// makes in this order: KALVODEFAULT, ZANPATH, ZANDATA, KALVOTEMP, SORTFILE. It is kept in four
// growable tables:
//
//   | table           | initial size | growth step  | room kept  |
//   |-----------------|--------------|--------------|------------|
//   | entries         | 10 entries   | 5 entries    | one entry  |
//   | DBMAP pool      | 10 entries   | 5 entries    | one entry  |
//   | name pool       | 200 bytes    | 100 bytes    | 20 bytes   |
//   | text pool       | 2,500 bytes  | 1,250 bytes  | 500 bytes  |
//
// A table whose free room falls below its room kept grows by its step before the next entry or
// text is added (by more steps when one text needs more). Nothing is removed before freeEnv.
// Inside the tables everything refers to everything else by index and offset, so growth breaks
// no link; but the tables themselves move when they grow:
//
//   Pointers handed out (a DBMAP*, a name, path, driver name or collation text) stay valid until
//   the next entry or text is added to the session's map (getEnvStruct of a new name, sysf40 of
//   a new path, and everything that calls them: getDBPath, envIndex, findEnvStruct,
//   mapDBName, mapFilePath). Fetch them again after such a call.
//
// File names: a prefix "%NAME%" or "$NAME/" selects database NAME; "\" is read as "/" (slashPath
// of files.h). Lower-casing uses platform::dirs::lowerFileName (ASCII A-Z only).
//
// Registry and ini. Process-wide: the global registry key, chosen once during start-up
// (setRegKey), and the ini file path. Per thread (thread-global slot 4, TH_SLOT_PROFILE): the
// profile settings, created on first use; the first creation in a process selects the user key
// when no key is chosen yet.
//
//   | service | root                              | key                                      |
//   |---------|-----------------------------------|------------------------------------------|
//   | 1       | machine root, "HKEY_LOCAL_MACHINE" | SYSTEM\CurrentControlSet\Services\Kal-VO |
//   | 0       | user root, "HKEY_CURRENT_USER"    | Software\VARN\Kal-VO                      |
//
// Secrets: an SQL database's path is its connection text, which may hold a password. Every trace
// line of this module writes it masked ("********", configValueForLog of kernel/config).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/base/layout.h"

// A text in one of the map's pools: an offset, or kNoEnvText.
using EnvText = int32_t;
inline constexpr EnvText kNoEnvText = -1;

struct DBMAP {
    int32_t structType;           // 1: database entry
    EnvText idString;             // the database name (name pool)
    EnvText path;                 // ISAM directory, or an SQL database's connection (text pool)
    int32_t lowCase;              // 1: file names are lower-cased in this database
    uint8_t fileType;             // file-system type of dbType (KALVOTEMP and SORTFILE; else 0)
    int32_t definedInMasterIni;   // always 0
    int32_t blockSize;            // "blocksize" as a number (KALVOTEMP and SORTFILE)
    int32_t odbcHandleNull;       // "odbcHandleNull"
    EnvText driverName;           // SQL driver name ("dbType"); none for other databases
    EnvText collationIndicator;   // "collationIndicator" (at most 2 characters)
    int32_t enableWaitOnLock;     // "enableWaitOnLock" (1 without an entry)
    ZMStrBuffer<10> utf8DefHighChar;  // bytes of the UTF-8 default high character
    uint16_t utfFlags;            // DBMAP_UTF16_ORDER, DBMAP_HIGHCHAR
};
enum : uint16_t { DBMAP_UTF16_ORDER = 1, DBMAP_HIGHCHAR = 2 };
enum : int32_t { DBMAP_DATABASE = 1 };

// The texts of an entry (null when it has none). Valid as the header says.
const char* dbmapName(const DBMAP* map);
const char* dbmapPath(const DBMAP* map);
const char* dbmapDriverName(const DBMAP* map);
const char* dbmapCollation(const DBMAP* map);

// Parses a "utf8DefHighChar" value into `out` (a short ZMStr of capacity `capacity`): groups of
// at most two hexadecimal digits (either case) separated by colons, at least one colon; each
// non-empty group is one non-zero byte; at most capacity - 2 bytes. Answers true when valid
// (`out` holds the bytes); false leaves `out` empty.
bool parseUtf8DefHighChar(const char* text, ZMStr* out, int capacity);

// ---- the map ---------------------------------------------------------------------------------

// Keeps the session's command-line record (not owned), then initEnvVar and bldEnvId. 0, or -1
// with the trace line "buildEnv: initEnvVar failed" or "buildEnv: bldEnvId failed".
int buildEnv(const void* commandLine);
// The record buildEnv kept (null before).
const void* envCommandLine();
// Allocates the four empty tables at their initial sizes (an existing map is freed first). 0, or
// -1 when memory runs out.
int initEnvVar();
// Frees the session's map (nothing when there is none).
void freeEnv();
// Makes the five standard entries; answers 0.
int bldEnvId();

// The DBMAP of `name` (exact, case-sensitive) of `type` (DBMAP_DATABASE), made from the
// configuration when absent (the map's tables are made too when there are none). Null when
// memory runs out.
DBMAP* getEnvStruct(int type, const char* name);
// The path of name's DBMAP. When no entry can be made and noFallback is 0: the path of ZANDATA,
// else of KALVODEFAULT. Null when there is none.
const char* getDBPath(const char* name, int noFallback);
// The DBMAP of entry n; null for n < 0 or beyond the last entry.
DBMAP* getDBMap(int n);
// The number of entries.
int envCount();
// The index of name's entry (made when absent); -1 when it cannot be made.
int envIndex(const char* name);
// envIndex of the name between two percent signs at the start of `text` (at most 20 characters),
// else of defaultName; when that answers -1, envIndex(defaultName).
int findEnvStruct(const char* text, const char* defaultName);
// Sets the path of entry n to `text` (a stored name: slashPath applies, except to an SQL
// database's connection). The same path again adds nothing. 0, or -1 with the trace line
// "sysf40: Failed to get %d database map" for an n out of range (or when memory runs out).
int sysf40(int n, const char* text);
// Sets the collation indicator of entry n to `text` (at most 2 characters kept). 0, or -1 for an
// n out of range, a null text, or when memory runs out (the entry is unchanged then).
int dbmapSetCollation(int n, const char* text);

// Prefix kinds of mapDBName.
enum : int {
    DBNAME_NONE = 0,      // no prefix
    DBNAME_PERCENT = 1,   // "%NAME%"
    DBNAME_DOLLAR = 2,    // "$NAME/"
    DBNAME_NO_DB = 3,     // a prefix whose database has no path
    DBNAME_ABSOLUTE = 5,  // not relative, or "$" without a later "/": never mapped
};
// Parses a database prefix at *cursor (a name already converted by slashPath). Answers the
// database's path (null when none), moves *cursor past a "%NAME%" or "$NAME/" prefix, and sets
// *lowCase (the database's lowCase for kinds 1 and 2, 0 otherwise) and *kind.
const char* mapDBName(const char** cursor, int* lowCase, int* kind);
// The full path of a file name: "%NAME%rest" is NAME's path, "/" and rest lower-cased when the
// database says so; "$NAME/rest" the same without lower-casing; an absolute name (kind 5) as it
// is; anything else (and a database without a path) the ZANDATA path, "/" and the name,
// lower-cased by ZANDATA's lowCase. "\" becomes "/" first; trailing white space is removed. The
// text lives in a per-thread buffer, valid until the thread's next call.
const char* mapFilePath(const char* name);
// The file name after its database prefix (a pointer into `name`).
const char* stripDBPrefix(const char* name);

// Paths of the standard entries (null when absent).
const char* getZanPath();
const char* getZanData();
const char* getTempPath();
const char* getDefaultPath();
// fileType and blockSize of SORTFILE when that database has a path, else of KALVOTEMP when it
// has one, else 0.
int getSortFileType();
int getSortBlockSize();

// ---- registry and ini ------------------------------------------------------------------------

// The thread's profile settings (thread-global slot 4), created on first use (null only when
// memory runs out).
struct ProfileSettings {
    bool bUseLocalRegKey = false;
    bool bUseLocalINIfile = false;
    char localRegKey[65] = {};    // the local registry sub-key, at most 64 characters
    char profIniPath[257] = {};   // the profile ini path, at most 256 characters
    char work[256] = {};          // scratch for the registry readers
};
ProfileSettings* profileSettings();

// Chooses the global registry key (table above) and traces at environment level 2 (and to the
// bus log) "setRegKey: using global registry key '<root>\<key>'", or "NOT FOUND --" in place of
// "using" when the key does not exist yet.
void setRegKey(int service);
// Writes the line of the last choice to the calling thread's trace again (nothing before a
// choice): for a thread whose trace file was not open yet when it chose, as at server start-up.
void traceRegKeyChoice();
// Reads value `valueName` of the global key's sub-key sub1\sub2 (either may be null or empty).
// A string (an expandable one unexpanded) is copied with its terminator, a 32-bit value as its 4
// bytes in host order. Answers the text's length (4 for a 32-bit value); 0 when no value name,
// out or size is given; -1 when the key does not exist, or when the read fails (no such value,
// or out too small: out is then emptied). `fullKey` (room for `fullKeySize`) receives
// "<root>\<key>\<valueName>" when given.
int regGetValue(const char* sub1, const char* sub2, const char* valueName, char* out, int size,
                char* fullKey, int fullKeySize);
// The ini file path <state>/zemov8.ini, computed once per process; copied (cut to size - 1) into
// buffer when given, traced "getDefaultIniPath: '%s'" at environment level 4. Answers the
// path's length (0 when the state directory cannot be made).
int getDefaultIniPath(char* buffer, int size);
// Sets up the thread's settings and the ini path when absent; with a path of at most 256
// characters stores it as the thread's profile ini path and sets bUseLocalINIfile unless
// bUseLocalRegKey is set. Traces "setProfIniPath: '%s', bUseLocalRegKey=%c,
// bUseLocalINIfile=%c" ("<null>" without a path) at environment level 4. 0, or -1 for a longer
// path (nothing stored) or without memory.
int setProfIniPath(const char* path);
// Forgets the process-wide key choice and ini path (for tests that change the state directory).
void envResetProcessSettings();
