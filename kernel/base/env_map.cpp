// The session's database map and the file-name mapping (see env.h).
#include <ctype.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <type_traits>

#include "kernel/base/env.h"
#include "kernel/base/files.h"
#include "kernel/base/lookups.h"
#include "kernel/base/neighbours.h"
#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/dirs/dirs.h"

// Table::reserve relocates slots bytewise and zero-fills new ones, with no constructor run, so a
// member that owns memory or points into itself would be broken by the first growth.
static_assert(std::is_trivially_copyable_v<DBMAP>, "the pool moves DBMAPs with realloc");

namespace {

constexpr int kTraceFile2 = TR_AREA_FILE * 16 + 2;
constexpr int kTraceFile8 = TR_AREA_FILE * 16 + 8;
constexpr int kTraceFile9 = TR_AREA_FILE * 16 + 9;
constexpr int kTraceEnv1 = TR_AREA_ENV * 16 + 1;
constexpr int kTraceEnv2 = TR_AREA_ENV * 16 + 2;
constexpr int kTraceLogic12 = TR_AREA_LOGIC * 16 + 12;

// Applies to a configured location only; connection texts and the two default settings are taken
// at full length.
constexpr size_t kLocationMax = 250;
constexpr size_t kCollationMax = 2;
// Limits findEnvStruct alone: a longer name between percent signs selects the default there, while
// parsePrefix accepts any length.
constexpr size_t kPercentNameMax = 20;
constexpr char kZanPathSetting[] = "kalvo.virtualMachine.database.default.zanpath";
constexpr char kZanDataSetting[] = "kalvo.virtualMachine.database.default.zandata";

// The standard entries, in the order bldEnvId makes them.
enum Standard { KALVODEFAULT, ZANPATH, ZANDATA, KALVOTEMP, SORTFILE, kStandardCount };
// Position s must match the enum value s, because addEntry records an entry under the index of the
// name it matches here.
constexpr const char* kStandardNames[kStandardCount] = {"KALVODEFAULT", "ZANPATH", "ZANDATA",
                                                        "KALVOTEMP", "SORTFILE"};

struct EnvEntry {
    EnvText name;  // name pool
    int32_t map;   // index into the DBMAP pool
};

// A DBMAP and what only this module needs to know of it.
struct MapSlot {
    DBMAP map;
    // Decides whether slashPath applies to a new path and whether the path is masked in the trace.
    bool sql;  // the path is a connection text
};
// isSql casts a DBMAP pointer back to its MapSlot, which works only while map is the first member.
static_assert(offsetof(MapSlot, map) == 0);

// A growable array of `itemSize`-byte items on the base heap (sizes and counts in items).
struct Table {
    // All four tables share this type; the two text pools use an item size of 1, so their counts
    // are bytes.
    size_t itemSize, initial, step, roomKept;
    char* base = nullptr;
    size_t used = 0;
    size_t size = 0;

    bool init() {
        base = static_cast<char*>(baseAlloc(initial * itemSize));
        if (!base) return false;
        memset(base, 0, initial * itemSize);
        used = 0;
        size = initial;
        return true;
    }
    // Grows by steps while the free room is below the room kept or below `needed`.
    bool reserve(size_t needed) {
        // With the name pool at size 200 and 185 used, 15 free is under the 20 kept, so it grows
        // to 300. An empty text pool of 2,500 asked for 3,000 bytes grows once, to 3,750.
        size_t grown = size;
        while (grown - used < roomKept || grown - used < needed) grown += step;
        if (grown == size) return true;
        // The result goes to a separate pointer so that a failure leaves base and size describing
        // the old table.
        char* moved = static_cast<char*>(baseRealloc(base, grown * itemSize));
        if (!moved) return false;
        // Only the added part is cleared; the items already there were moved with their contents.
        memset(moved + size * itemSize, 0, (grown - size) * itemSize);
        base = moved;
        size = grown;
        return true;
    }
    void release() {
        baseFree(base);
        base = nullptr;
        used = size = 0;
    }
};

struct EnvMap {
    Table entries{sizeof(EnvEntry), 10, 5, 1};
    Table maps{sizeof(MapSlot), 10, 5, 1};
    Table names{1, 200, 100, 20};
    Table texts{1, 2500, 1250, 500};
    // Entry index of each standard name, -1 until addEntry makes it. These are indexes and not
    // pointers, so they survive growth.
    int standard[kStandardCount] = {-1, -1, -1, -1, -1};

    // The pointer is good only until the next reserve of this table; code that reserves must look
    // it up again.
    EnvEntry* entry(int i) { return reinterpret_cast<EnvEntry*>(entries.base) + i; }
    MapSlot* slot(int i) { return reinterpret_cast<MapSlot*>(maps.base) + i; }
    int count() const { return int(entries.used); }
};

struct EnvHolder {
    EnvMap* map = nullptr;
    const void* commandLine = nullptr;
    // Releases the map when the thread ends, for a session that never called freeEnv.
    ~EnvHolder() { freeEnv(); }
};
thread_local EnvHolder tlsEnv;
// Holds the result of mapFilePath, which each call on the thread overwrites.
thread_local std::string tlsMappedPath;

EnvMap* currentMap() { return tlsEnv.map; }

EnvMap* mapOrMake() {
    // Makes empty tables only, not the standard entries; those appear when buildEnv runs or when
    // somebody asks for them by name.
    if (!tlsEnv.map && initEnvVar() != 0) return nullptr;
    return tlsEnv.map;
}

const char* poolText(const Table& pool, EnvText at) {
    return at == kNoEnvText || !pool.base ? nullptr : pool.base + at;
}

// A text of an entry: the name in the name pool, the others in the text pool.
const char* mapText(const DBMAP* map, EnvText DBMAP::*field) {
    // Offsets are resolved against the calling thread's map, so a DBMAP must be used on the thread
    // that owns it.
    EnvMap* m = currentMap();
    if (!map || !m) return nullptr;
    // The field's address chooses the pool: idString is the one text kept in the name pool.
    return poolText(field == &DBMAP::idString ? m->names : m->texts, map->*field);
}

// Copies text into a pool whose room was reserved.
EnvText putText(Table& pool, const std::string& text) {
    // The caller must have reserved size + 1 bytes, since nothing here checks the room. The offset
    // is taken before used advances and stays valid when the pool moves.
    const EnvText at = EnvText(pool.used);
    memcpy(pool.base + pool.used, text.c_str(), text.size() + 1);
    pool.used += text.size() + 1;
    return at;
}

// The text as a trace line may show it: an SQL database's connection masked by the
// configuration's own rule for connection keys (any entry's key gives the same answer).
std::string forLog(const std::string& text, bool sql) {
    if (!sql) return text;
    return std::string(configValueForLog(std::string(kLogicalDBPrefix) + "0].connection", text));
}

const char* textOr(const CfgText& t, const char* fallback) {
    // The fallback replaces an unset value only; a value set to an empty text is kept as empty.
    return t.get() ? t.get() : fallback;
}

// Everything getEnvStruct reads for a new entry.
struct NewEntry {
    // Held as own strings, so the whole entry is known, and its pool space can be summed, before a
    // table is touched.
    std::string path;
    bool hasPath = false;
    bool sql = false;
    bool hasDriver = false;
    std::string driver;
    std::string collation;
    DBMAP values{};
};

NewEntry readConfiguration(const char* name) {
    NewEntry e;
    const LogicalDBEntry* db = nullptr;
    // A negative index means the name is not configured; db then stays null and each value below
    // takes its default, so an unknown name still produces an entry.
    const int32_t index = findLogicalDB(name);
    if (index >= 0) {
        char key[160];
        // The call with a null buffer asks for the room needed; a key that would not fit in 160
        // bytes is not fetched, and the defaults apply.
        if (logicalDBKey(index, nullptr) <= int(sizeof key)) {
            logicalDBKey(index, key);
            db = getLogicalDB(key);
        }
    }
    static const CfgText kUnset;
    const char* location = db ? textOr(db->location, "") : "";
    const char* connection = db ? textOr(db->connection, "") : "";
    // A location wins over a connection: with both set, the entry is a directory and sql stays
    // false.
    if (location[0]) {
        e.path = slashPath(std::string_view(location).substr(0, kLocationMax));
        e.hasPath = true;
    } else if (connection[0]) {
        // Stored as configured, without slashPath, because a backslash in a connection text need
        // not be a path separator.
        e.path = connection;
        e.hasPath = true;
        e.sql = true;
    }
    DBMAP& v = e.values;
    // Only a first letter of capital N turns lower-casing off: "No" gives 0, while "no", an empty
    // text and no setting give 1.
    v.lowCase = textOr(db ? db->lowercase : kUnset, "Y")[0] != 'N';
    // atoi answers 0 for a text that does not start with a number, so an unset block size is 0.
    v.blockSize = atoi(textOr(db ? db->blocksize : kUnset, ""));
    const char* dbType = textOr(db ? db->dbType : kUnset, ".");
    e.collation = std::string(textOr(db ? db->collationIndicator : kUnset, "")).substr(0, kCollationMax);
    v.odbcHandleNull = db ? db->odbcHandleNull : 0;
    v.enableWaitOnLock = db ? db->enableWaitOnLock : 1;
    // dbType has two meanings: the driver name for an SQL database, a file-system type for the
    // others. db is not null in this branch, as sql is set only from its connection.
    if (e.sql) {
        e.driver = dbType;
        e.hasDriver = true;
        const char* order = textOr(db->utf16CodeUnitOrder, "");
        if (order[0] == 'Y' || order[0] == 'y') v.utfFlags |= DBMAP_UTF16_ORDER;
        // The capacity must match the ZMStrBuffer<10> in DBMAP; it allows 8 bytes. An invalid or
        // missing value leaves the text empty and the flag off.
        if (parseUtf8DefHighChar(textOr(db->utf8DefHighChar, ""), v.utf8DefHighChar.get(), 10)) {
            v.utfFlags |= DBMAP_HIGHCHAR;
        }
    } else {
        v.fileType = uint8_t(fsTypeFromName(dbType));
    }
    const bool zanPath = strcmp(name, "ZANPATH") == 0;
    if (zanPath || strcmp(name, "ZANDATA") == 0) {
        // The default setting of these two wins over a logical database of the same name.
        const char* setting = getConfigString(zanPath ? kZanPathSetting : kZanDataSetting);
        if (setting && setting[0]) {
            e.path = slashPath(setting);
            e.hasPath = true;
            // The path is now a directory, so it must no longer be treated as a connection: it is
            // traced in clear and gets no collation text.
            e.sql = false;
        }
    }
    // SQLDEFAULT carries a driver name even when it has no connection; an SQL entry already has
    // one from above.
    if (!e.hasDriver && strcmp(name, "SQLDEFAULT") == 0) {
        e.driver = dbType;
        e.hasDriver = true;
    }
    // Runs last so that it also clears the values read above: the two sort and temp databases
    // alone keep a file type and block size.
    if (strcmp(name, "KALVOTEMP") != 0 && strcmp(name, "SORTFILE") != 0) {
        v.fileType = 0;
        v.blockSize = 0;
    }
    return e;
}

// Linear search in order of creation. New entries are added only after this search fails, so a
// name occurs once for each type.
int findEntry(EnvMap& m, int type, const char* name) {
    for (int i = 0; i < m.count(); ++i) {
        const EnvEntry* e = m.entry(i);
        if (strcmp(m.names.base + e->name, name) == 0 && m.slot(e->map)->map.structType == type)
            return i;
    }
    return -1;
}

// Adds the entry; -1 when memory runs out (nothing is added).
int addEntry(EnvMap& m, int type, const char* name, const NewEntry& e) {
    const size_t nameLength = strlen(name);
    // These conditions must mirror the putText calls below, or the pool is written past its
    // reserved room. A 40-byte connection with a 6-byte driver and an empty collation needs 41 + 7
    // + 1 = 49 bytes.
    size_t textLength = 0;
    if (e.hasPath) textLength += e.path.size() + 1;
    if (e.hasDriver) textLength += e.driver.size() + 1;
    if (e.sql) textLength += e.collation.size() + 1;
    // All four reservations come before the first write. If one fails, earlier tables may have
    // grown, but their used counts are unchanged and no half-made entry shows.
    if (!m.entries.reserve(1) || !m.maps.reserve(1) || !m.names.reserve(nameLength + 1) ||
        !m.texts.reserve(textLength)) {
        return -1;
    }
    const int index = m.count();
    // Taken after the reservations, which may have moved the table.
    EnvEntry* entry = m.entry(index);
    entry->name = putText(m.names, name);
    entry->map = int32_t(m.maps.used++);
    m.entries.used++;
    MapSlot* slot = m.slot(entry->map);
    slot->map = e.values;
    slot->sql = e.sql;
    DBMAP& v = slot->map;
    v.structType = type;
    v.idString = entry->name;
    v.definedInMasterIni = 0;
    v.path = e.hasPath ? putText(m.texts, e.path) : kNoEnvText;
    v.driverName = e.hasDriver ? putText(m.texts, e.driver) : kNoEnvText;
    // An SQL entry without an indicator stores an empty text, so dbmapCollation answers "" for it
    // and null for other new entries.
    v.collationIndicator = e.sql ? putText(m.texts, e.collation) : kNoEnvText;
    // Done for every new entry, so a standard database is registered whether bldEnvId or an
    // ordinary lookup made it.
    for (int s = 0; s < kStandardCount; ++s) {
        if (strcmp(name, kStandardNames[s]) == 0) m.standard[s] = index;
    }
    return index;
}

int entryIndex(int type, const char* name) {
    if (!name) return -1;
    EnvMap* m = mapOrMake();
    if (!m) return -1;
    const int found = findEntry(*m, type, name);
    if (found >= 0) return found;
    // From here on the map changes, and texts and DBMAP pointers fetched earlier may become
    // invalid.
    trace(kTraceFile8, "getEnvStruct: '%s' not in envPtrTblP: adding entry\n", name);
    const NewEntry e = readConfiguration(name);
    if (e.hasPath && !e.path.empty()) {
        trace(kTraceFile9, "getEnvStruct: '%s' returned '%s'\n", name, forLog(e.path, e.sql).c_str());
    } else {
        trace(kTraceFile2, "getEnvStruct: '%s' null\n", name);
    }
    return addEntry(*m, type, name, e);
}

DBMAP* standardMap(Standard s) {
    EnvMap* m = currentMap();
    // Never makes an entry: before the standard one exists the answer is null, which lets the path
    // getters leave the map untouched.
    if (!m || m->standard[s] < 0) return nullptr;
    return &m->slot(m->entry(m->standard[s])->map)->map;
}

const char* standardPath(Standard s) { return dbmapPath(standardMap(s)); }

bool isSql(const DBMAP* map) {
    // Valid only for a DBMAP inside the pool; a copy held elsewhere has no sql flag behind it.
    return map && reinterpret_cast<const MapSlot*>(map)->sql;
}

// The entry whose path getDBPath answers (null when none).
DBMAP* pathEntry(const char* name, int noFallback) {
    // An entry without a path counts as found, so a name missing from the configuration gives a
    // null path and not ZANDATA's. The fallback is reached only when no entry could be made.
    if (DBMAP* map = getEnvStruct(DBMAP_DATABASE, name)) return map;
    if (noFallback) return nullptr;
    DBMAP* data = standardMap(ZANDATA);
    return dbmapPath(data) ? data : standardMap(KALVODEFAULT);
}

// Syntax of a prefix at p: the kind (0, 1, 2 or 5), and for 1 and 2 the name and the rest.
int parsePrefix(const char* p, std::string* name, const char** rest) {
    // Tested before the relative-path check: "$ABC" without a slash is taken as a complete name
    // and never mapped.
    if (p[0] == '$' && !strchr(p + 1, '/')) return DBNAME_ABSOLUTE;
    if (!isRelativePath(p)) return DBNAME_ABSOLUTE;
    const char opener = p[0];
    if (opener != '$' && opener != '%') return DBNAME_NONE;
    const char* closer = strchr(p + 1, opener == '$' ? '/' : '%');
    // An unclosed or empty name is no prefix, so "%%x" is an ordinary file name. *rest is set only
    // when a prefix is found.
    if (!closer || closer == p + 1) return DBNAME_NONE;
    // For "%WORK%a/b" the name is WORK and the rest is "a/b"; for "$WORK/a" they are WORK and "a".
    if (name) name->assign(p + 1, size_t(closer - p - 1));
    *rest = closer + 1;
    return opener == '$' ? DBNAME_DOLLAR : DBNAME_PERCENT;
}

// A missing text equals nothing, not even an empty one, so setting an empty text on an entry
// without one still stores it.
bool sameText(const char* a, const std::string& b) { return a && b == a; }

}  // namespace

// ---- DBMAP texts -------------------------------------------------------------------------------

const char* dbmapName(const DBMAP* map) { return mapText(map, &DBMAP::idString); }
const char* dbmapPath(const DBMAP* map) { return mapText(map, &DBMAP::path); }
const char* dbmapDriverName(const DBMAP* map) { return mapText(map, &DBMAP::driverName); }
const char* dbmapCollation(const DBMAP* map) { return mapText(map, &DBMAP::collationIndicator); }

bool parseUtf8DefHighChar(const char* text, ZMStr* out, int capacity) {
    // Emptied first, so each early return leaves out empty; the bytes are gathered aside and
    // copied only after the whole text has passed.
    zmlayout::strSetLength(out, 0);
    if (!text) return false;
    unsigned char bytes[256];
    int count = 0;
    int digits = 0;
    unsigned value = 0;
    bool colon = false;
    auto endGroup = [&]() {
        if (digits == 0) return true;  // an empty group adds no byte
        // Rejects a group such as "00", and with capacity 10 the ninth byte. The local array holds
        // 256 bytes, so capacity must not exceed 258.
        if (value == 0 || count >= capacity - 2) return false;
        bytes[count++] = static_cast<unsigned char>(value);
        digits = 0;
        value = 0;
        return true;
    };
    for (const char* p = text; *p; ++p) {
        if (*p == ':') {
            colon = true;
            if (!endGroup()) return false;
        } else if (isxdigit(static_cast<unsigned char>(*p))) {
            if (++digits > 2) return false;
            const char c = char(tolower(static_cast<unsigned char>(*p)));
            // For "EF" the value becomes 14, then 14 * 16 + 15 = 239.
            value = value * 16 + unsigned(c <= '9' ? c - '0' : c - 'a' + 10);
        } else {
            return false;
        }
    }
    // The last group has no colon to end it, so it is closed here. "EF:" gives one byte, "EF::BF"
    // two; "EF" fails for lack of a colon and ":" for lack of a byte.
    if (!endGroup() || !colon || count == 0) return false;
    memcpy(zmlayout::strText(out), bytes, size_t(count));
    zmlayout::strSetLength(out, count);
    return true;
}

// ---- the map -----------------------------------------------------------------------------------

int buildEnv(const void* commandLine) {
    tlsEnv.commandLine = commandLine;
    // Starts from empty tables, so calling buildEnv again drops all entries of the session and
    // every pointer into them.
    if (initEnvVar() != 0) {
        trace(kTraceEnv1, "buildEnv: initEnvVar failed\n");
        return -1;
    }
    if (bldEnvId() != 0) {
        trace(kTraceEnv1, "buildEnv: bldEnvId failed\n");
        return -1;
    }
    return 0;
}

const void* envCommandLine() { return tlsEnv.commandLine; }

int initEnvVar() {
    freeEnv();
    auto* m = static_cast<EnvMap*>(baseAlloc(sizeof(EnvMap)));
    if (!m) return -1;
    // baseAlloc gives raw memory; construction sets the table sizes and steps and the -1 marks
    // that the code below relies on.
    new (m) EnvMap();
    if (!m->entries.init() || !m->maps.init() || !m->names.init() || !m->texts.init()) {
        m->entries.release();
        m->maps.release();
        m->names.release();
        m->texts.release();
        baseFree(m);
        return -1;
    }
    // Published only when all four tables exist, so currentMap never answers a partly built map.
    tlsEnv.map = m;
    return 0;
}

void freeEnv() {
    EnvMap* m = tlsEnv.map;
    if (!m) return;
    m->entries.release();
    m->maps.release();
    m->names.release();
    m->texts.release();
    // No destructor is called, which is enough while EnvMap holds only plain numbers and pointers;
    // a member with its own cleanup would need one here.
    baseFree(m);
    // Cleared so that a second call, or the holder's destructor at thread end, finds nothing to
    // free.
    tlsEnv.map = nullptr;
}

int bldEnvId() {
    // Called for the entries it adds; the paths are ignored, and a database without one still gets
    // its entry. In a fresh map KALVODEFAULT becomes entry 0 and SORTFILE entry 4.
    for (const char* name : kStandardNames) getDBPath(name, 0);
    return 0;
}

DBMAP* getEnvStruct(int type, const char* name) {
    // The index comes first and the map is read again afterwards, since the lookup may create the
    // map or move its tables.
    const int i = entryIndex(type, name);
    return i < 0 ? nullptr : &currentMap()->slot(currentMap()->entry(i)->map)->map;
}

const char* getDBPath(const char* name, int noFallback) {
    return dbmapPath(pathEntry(name, noFallback));
}

DBMAP* getDBMap(int n) {
    EnvMap* m = currentMap();
    if (!m || n < 0 || n >= m->count()) return nullptr;
    return &m->slot(m->entry(n)->map)->map;
}

int envCount() {
    EnvMap* m = currentMap();
    return m ? m->count() : 0;
}

int envIndex(const char* name) { return entryIndex(DBMAP_DATABASE, name); }

int findEnvStruct(const char* text, const char* defaultName) {
    int index = -1;
    const char* closer = text && text[0] == '%' ? strchr(text + 1, '%') : nullptr;
    // Names of 1 to 20 characters are looked up; "%%" or a name of 21 goes to the default.
    if (closer && closer > text + 1 && size_t(closer - text - 1) <= kPercentNameMax) {
        index = envIndex(std::string(text + 1, size_t(closer - text - 1)).c_str());
    } else {
        index = envIndex(defaultName);
    }
    // An unknown name still gets an entry, so -1 here means that none could be made, and the
    // default is tried once more.
    return index == -1 ? envIndex(defaultName) : index;
}

int sysf40(int n, const char* text) {
    DBMAP* map = getDBMap(n);
    EnvMap* m = currentMap();
    if (!map || !text) {
        trace(kTraceLogic12, "sysf40: Failed to get %d database map\n", n);
        return -1;
    }
    // A local copy, so text may point into the text pool, which the reservation below can move.
    const std::string path = isSql(map) ? std::string(text) : slashPath(text);
    // Besides saving space, this keeps pointers handed out earlier valid when nothing changes.
    if (sameText(dbmapPath(map), path)) return 0;
    // Saved as an index because map may dangle once the tables are reserved.
    const int mapIndex = m->entry(n)->map;
    // A need of 0 still restores the room kept: an entry table with 10 of 10 used grows to 15.
    if (!m->entries.reserve(0) || !m->maps.reserve(0) || !m->names.reserve(0) ||
        !m->texts.reserve(path.size() + 1)) {
        trace(kTraceLogic12, "sysf40: Failed to get %d database map\n", n);
        return -1;
    }
    // The new text is appended and the offset switched; the old text stays in the pool until
    // freeEnv.
    m->slot(mapIndex)->map.path = putText(m->texts, path);
    return 0;
}

int dbmapSetCollation(int n, const char* text) {
    DBMAP* map = getDBMap(n);
    EnvMap* m = currentMap();
    if (!map || !text) return -1;
    // "ABC" is cut to "AB" before the comparison, so setting it again adds nothing.
    const std::string value = std::string(text).substr(0, kCollationMax);
    if (sameText(dbmapCollation(map), value)) return 0;
    const int mapIndex = m->entry(n)->map;
    if (!m->entries.reserve(0) || !m->maps.reserve(0) || !m->names.reserve(0) ||
        !m->texts.reserve(value.size() + 1)) {
        return -1;
    }
    // Looked up again by index, as the reservation may have moved the slot that map pointed to.
    m->slot(mapIndex)->map.collationIndicator = putText(m->texts, value);
    return 0;
}

const char* mapDBName(const char** cursor, int* lowCase, int* kind) {
    int low = 0;
    std::string name;
    const char* rest = nullptr;
    int k = parsePrefix(*cursor, &name, &rest);
    const char* path = nullptr;
    if (k == DBNAME_PERCENT || k == DBNAME_DOLLAR) {
        *cursor = rest;
        // May add an entry for a name seen for the first time, with the effect on earlier pointers
        // that any addition has.
        const DBMAP* map = pathEntry(name.c_str(), 0);
        path = dbmapPath(map);
        // A missing path is traced whatever the level; a found one only above environment level 3.
        if (!path || !path[0] || TrLevels()[TR_AREA_ENV] > 3) {
            trace(kTraceEnv2, "mapDBName: getDBPath(%s) returned pathP '%s'\n", name.c_str(),
                  path ? forLog(path, isSql(map)).c_str() : "(null)");
        }
        if (path && path[0]) {
            // map cannot be null here, as a null entry has no path.
            low = map->lowCase;
        } else {
            // An empty path is reported as no path. The cursor stays past the prefix, so
            // mapFilePath puts the rest of the name, without "%NAME%", under ZANDATA.
            path = nullptr;
            k = DBNAME_NO_DB;
        }
    }
    if (lowCase) *lowCase = low;
    if (kind) *kind = k;
    return path;
}

const char* mapFilePath(const char* name) {
    // The cursor points into this copy, which must live to the end of the function. It also allows
    // name to be the previous result of this function.
    const std::string converted = slashPath(name ? name : "");
    const char* cursor = converted.c_str();
    int lowCase = 0;
    int kind = DBNAME_NONE;
    const char* dbPath = mapDBName(&cursor, &lowCase, &kind);
    std::string out;
    bool lower = false;
    if (kind == DBNAME_PERCENT || kind == DBNAME_DOLLAR) {
        // Copied at once, because the pointer leads into the text pool.
        out = dbPath;
        lower = kind == DBNAME_PERCENT && lowCase;
    } else if (kind != DBNAME_ABSOLUTE) {
        // Reached without a prefix and for a database without a path. The lookup makes ZANDATA's
        // entry when the session has none yet.
        const DBMAP* data = getEnvStruct(DBMAP_DATABASE, "ZANDATA");
        if (const char* p = dbmapPath(data)) out = p;
        lower = data && data->lowCase;
    }
    // An absolute name leaves out empty and so gets no slash in front; a path that already ends in
    // one gets no second.
    if (!out.empty() && out.back() != '/') out += '/';
    // Only the name is lower-cased, never the database path. With ZANDATA at "/data" and lowCase
    // 1, "SUB\A.DAT " becomes "/data/sub/a.dat".
    out += lower ? platform::dirs::lowerFileName(cursor) : std::string(cursor);
    while (!out.empty() && isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    tlsMappedPath = out;
    return tlsMappedPath.c_str();
}

const char* stripDBPrefix(const char* name) {
    if (!name) return nullptr;
    const char* rest = nullptr;
    // Reads the name as given, without slashPath, so "$NAME" must be followed by "/" to count as a
    // prefix. No database is looked up and no entry is made.
    const int kind = parsePrefix(name, nullptr, &rest);
    return kind == DBNAME_PERCENT || kind == DBNAME_DOLLAR ? rest : name;
}

const char* getZanPath() { return standardPath(ZANPATH); }
const char* getZanData() { return standardPath(ZANDATA); }
const char* getTempPath() { return standardPath(KALVOTEMP); }
const char* getDefaultPath() { return standardPath(KALVODEFAULT); }

int getSortFileType() {
    for (Standard s : {SORTFILE, KALVOTEMP}) {
        // Having a path decides, not the value: a SORTFILE with a path and file type 0 answers 0
        // without looking at KALVOTEMP.
        if (const DBMAP* map = standardMap(s); map && dbmapPath(map)) return map->fileType;
    }
    return 0;
}

int getSortBlockSize() {
    for (Standard s : {SORTFILE, KALVOTEMP}) {
        // Same order and test as getSortFileType, so that type and block size come from the same
        // database.
        if (const DBMAP* map = standardMap(s); map && dbmapPath(map)) return map->blockSize;
    }
    return 0;
}
