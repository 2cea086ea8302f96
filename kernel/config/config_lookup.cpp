// Reading the configuration back: typed getters, indexed entries and legacy environment names.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "kernel/config/config.h"

namespace {

// Legacy environment-variable names and the keys (after "kalvo.virtualMachine.") they stand for.
// Six of these keys are not registered; reading them behaves as for any unknown key.
const char* const kEnvNames[][2] = {
    {"KALVO_HOME", "vm.public.home"},
    {"KALVO_PORT", "network.listener.interactive.port"},
    {"KALVO_SSL_PORT", "network.listener.interactive.secure.port"},
    {"KERNELSERVER_PORT", "network.listener.task.port"},
    {"ZANRUNTYPE", "vm.public.zanRunType"},
    {"TERMID", "vm.public.terminal.id"},
    {"ZANTERM", "vm.public.terminal.type"},
    {"TEMP", "vm.public.tempDir"},
    {"ZANTEMP", "vm.public.tempDir"},
    {"TMP", "vm.public.tempDir"},
    {"TMPDIR", "vm.public.tempDir"},
    {"FSIDEFAULT", "database.default.dbType"},
    {"ZANPATH", "database.default.zanpath"},
    {"ZANDATA", "database.default.zandata"},
    {"USERNAME_VALIDATE", "vm.public.usernameValidate"},
    {"USER_DOMAIN", "vm.public.userDomain"},
    {"LOGONTYPE", "vm.public.logonType"},
    {"USERNAME_PROMPT", "vm.public.greenScreen.noUsernamePrompt"},
    {"USERNAME_TIMEOUT", "vm.public.greenScreen.usernameTimeout"},
    {"MANDATORY_PROFILE", "vm.public.mandatoryProfile"},
    {"TP_ROLLBACK", "database.default.enableTxnRollback"},
    {"APPLICATION_PROFILER", "profiler.enabled"},
    {"APPLICATION_PROFILER_FILE_PREFIX", "profiler.filePrefix"},
    {"APPLICATION_PROFILER_PATH", "profiler.path"},
    {"RUNTIME_CACHE", "cache.mode.runtime"},
    {"GENFILE_RUNTIME_CACHE", "cache.mode.genfile"},
    {"FUNCTION_RUNTIME_CACHE", "cache.mode.function"},
    {"MSGF_RUNTIME_CACHE", "cache.mode.msgf"},
    {"VARDEF_RUNTIME_CACHE", "cache.mode.vardef"},
    {"SECURITY_RUNTIME_CACHE", "cache.mode.security"},
    {"GENFILE_RUNTIME_CACHE_SIZE", "cache.size.genfile"},
    {"FUNCTION_RUNTIME_CACHE_SIZE", "cache.size.function"},
    {"MSGF_RUNTIME_CACHE_SIZE", "cache.size.msgf"},
    {"VARDEF_RUNTIME_CACHE_SIZE", "cache.size.vardef"},
    {"SECURITY_RUNTIME_CACHE_SIZE", "cache.size.security"},
    {"SQL_CURSORS", "database.driver.general.cursors"},
    {"SQL_NOSIG", "database.driver.general.enableSQLAlarm"},
    {"SQL_TRANSACTION_ERROR", "database.driver.general.transactionError"},
    {"OCI8_CACHE_OPT ", "database.driver.oracle.oci8CacheOpt"},  // the name ends in a blank
    {"JVM_OUT", "java.stdout"},
    {"JVM_ERR", "java.stderr"},
    {"ADDITIONAL_CLASSPATH", "java.classpath.additional"},
    {"SSO_JARPATH", "java.classpath.jarpath"},
    {"JAVA_STRING_CHARSET", "java.stringCharset"},
    {"JNI_START_MEM", "java.mem.start"},
    {"JNI_MAX_MEM", "java.mem.max"},
    {"JNI_INC_GC", "java.gc.incremental"},
    {"WPX_URL", "wpx.url"},
    {"WPX_CONTROLLER_CONNECT_TIMEOUT", "wpx.connect.timeout"},
    {"WPX_CONTROLLER_CONNECT_SLEEP", "wpx.connect.sleep"},
    {"WPX_CONTROLLER_CONNECT_RETRY", "wpx.connect.retry"},
    {"WPX_CONTROLLER_STATECHECK_INTERVAL", "wpx.stateCheckInterval"},
    {"TR_PATH", "trace.path"},
    {"TR_MAX_FILE_SIZE", "trace.maxFileSizeInMB"},
    {"TR_MAX_FILES_PER_VM", "trace.maxFilesPerVM"},
    {"TIMESTAMP", "trace.timestamp"},
    {"TRACEALL", "trace.level.all"},
    {"TRACECRT", "trace.level.crt"},
    {"TRACEDAEMON", "trace.level.zemoKernelMgr"},
    {"TRACEENV", "trace.level.env"},
    {"TRACEFILE", "trace.level.file"},
    {"TRACEGEN", "trace.level.gen"},
    {"TRACEGUI", "trace.level.gui"},
    {"TRACEIO", "trace.level.io"},
    {"TRACELGC", "trace.level.logic"},
    {"TRACEMEM", "trace.level.memAlloc"},
    {"TRACEMFIN", "trace.level.mfin"},
    {"TRACEMFOUT", "trace.level.mfout"},
    {"TRACEMISC", "trace.level.misc"},
    {"TRACEREC", "trace.level.recovery"},
    {"TRACEREP", "trace.level.report"},
    {"TRACESQL", "trace.level.sqlFileInterface"},
    {"TRACETASK", "trace.level.task"},
    {"TRACEUSER", "trace.level.user"},
    {"DB2_SELECT_FOR_UPDATE", "database.driver.db2.selectForUpdate"},
    {"SQLSERVE_SELECT_FOR_UPDATE", "database.driver.sqlsrv.selectForUpdate"},
    {"POSTGRES_SELECT_FOR_UPDATE", "database.driver.postgres.selectForUpdate"},
    {"DB2_STARTUP_ARGS", "database.driver.db2.startupArgs"},
    {"SQLSERVE_STARTUP_ARGS", "database.driver.sqlsrv.startupArgs"},
    {"TRACEUSRTB", "trace.level.taskAdmin"},
    {"SQL_ROWS_RETURNED", "database.driver.general.lockedRowsReturned"},
    {"KALVO_XSL", "vm.public.xsl.path"},
    {"ZANPRINTPATH", "vm.public.printPath"},
};

// Guards the one construction of the map. call_once also makes the finished map visible to every
// thread that returns from it, so lookups need no lock.
std::once_flag gEnvMapOnce;
// Null until buildEnvKeyMap has run, so call that before reading it.
std::map<std::string, std::string, std::less<>>* gEnvMap;

// The bracket brings its own leading blank, so a head that ends in a blank shows two before "[".
// The tests compare these lines exactly, blanks included.
void appendLine(configManager* cm, const char* head, const char* key, const char* tail) {
    cm->loadLog += head;
    cm->loadLog += " [ ";
    cm->loadLog += key;
    cm->loadLog += " ]";
    cm->loadLog += tail;
    cm->loadLog += '\n';
}

// For a key that exists under another type code than the getter needs. The line names the key but
// not its value.
void wrongAccess(configManager* cm, const char* key) {
    appendLine(cm, "Error : Wrong access function used for  ", key, "");
}

// Shared lookup behind getLogicalDB, getPrinter, getUser and getUserEnv. An absent key gives null
// silently, a key of another type gives null with a log line. The record stays owned by the item,
// so a pointer to it must not be kept across a reload or a release of the manager.
template <typename Entry, int32_t Type>
Entry* getEntry(const char* key) {
    configManager* cm = getConfigManager();
    if (!cm || !key) return nullptr;
    CiBaseConfigItem* item = cm->find(key);
    if (!item) return nullptr;
    if (item->getType() != Type) {
        wrongAccess(cm, key);
        return nullptr;
    }
    // The cast itself is unchecked and relies on the type comparison above, which holds because
    // CiEntryConfigItem sets Type in its constructor.
    return static_cast<CiEntryConfigItem<Entry, Type>*>(item)->entry();
}

// The pointer to member selects one of the manager's name maps, so one body serves databases,
// printers and users. The match is exact, including letter case. No manager, a null name and an
// unknown name all give -1 without a log line.
int32_t findName(configManager::NameIndex configManager::*names, const char* name) {
    configManager* cm = getConfigManager();
    if (!cm || !name) return -1;
    const auto& index = cm->*names;
    auto it = index.find(std::string_view(name));
    return it == index.end() ? -1 : it->second;
}

// Meant to be called twice: with a null buffer to learn the size, then with a buffer of at least
// that size, which is not checked here. Index 0 with the logical database prefix gives 38 + 2 = 40
// characters, so the result is 41.
int entryKey(const char* prefix, int32_t index, char* buffer) {
    if (index < 0) return 1;
    const std::string key = prefix + std::to_string(index) + "]";
    if (buffer) memcpy(buffer, key.c_str(), key.size() + 1);
    return int(key.size() + 1);
}

}  // namespace

const char* getConfigString(const char* key) { return getConfigString(getConfigManager(), key); }

// An unknown key leaves an error line here, while getConfigInt and getConfigBool pass over it
// silently.
const char* getConfigString(configManager* cm, const char* key) {
    if (!cm || !key) return nullptr;
    CiBaseConfigItem* item = cm->find(key);
    if (!item) {
        appendLine(cm, "Error : Couldn't locate in config map ", key, "");
        return nullptr;
    }
    if (item->getType() != CFG_TYPE_STRING) {
        wrongAccess(cm, key);
        return nullptr;
    }
    return static_cast<CiStringConfigItem*>(item)->get();
}

// The -1 covers a missing manager, a null or unknown key and a wrong type, and only the wrong type
// is logged. A number key whose range admits -1 can return the same value legitimately.
int32_t getConfigInt(const char* key) {
    configManager* cm = getConfigManager();
    if (!cm || !key) return -1;
    CiBaseConfigItem* item = cm->find(key);
    if (!item) return -1;
    if (item->getType() != CFG_TYPE_NUMBER) {
        wrongAccess(cm, key);
        return -1;
    }
    return static_cast<CiNumberConfigItem*>(item)->get();
}

// An unknown key reads as off, but a key of another type gives -1, which counts as true in a plain
// condition. Compare with 1 where that difference matters.
int getConfigBool(const char* key) {
    configManager* cm = getConfigManager();
    if (!cm || !key) return 0;
    CiBaseConfigItem* item = cm->find(key);
    if (!item) return 0;
    if (item->getType() != CFG_TYPE_BOOL) {
        wrongAccess(cm, key);
        return -1;
    }
    return static_cast<CiBoolConfigItem*>(item)->get() ? 1 : 0;
}

const char* getConfigValue(const char* key) {
    if (!key) return nullptr;
    configManager* cm = getConfigManager();
    CiBaseConfigItem* item = cm ? cm->find(key) : nullptr;
    if (!item) {
        if (cm) appendLine(cm, "Warning : locating ", key, " from environment ");
        // The key is used unchanged as the variable name. The text belongs to the process
        // environment, not to the manager, so releasing the manager does not affect it but a later
        // change of the environment may.
        return getenv(key);
    }
    switch (item->getType()) {
        case CFG_TYPE_STRING:
            return static_cast<CiStringConfigItem*>(item)->get();
        case CFG_TYPE_NUMBER:
            return static_cast<CiNumberConfigItem*>(item)->text();
        case CFG_TYPE_BOOL:
            return static_cast<CiBoolConfigItem*>(item)->get() ? "Y" : "N";
        // An indexed entry has no single text, so it gives null with neither a log line nor an
        // environment lookup.
        default:
            return nullptr;
    }
}

int32_t findLogicalDB(const char* name) { return findName(&configManager::logicalDBNames, name); }
int32_t findPrinter(const char* name) { return findName(&configManager::printerNames, name); }
int32_t findUser(const char* name) { return findName(&configManager::userNames, name); }

int32_t getUserEnvCount() {
    configManager* cm = getConfigManager();
    return cm ? int32_t(cm->userEnvNames.size()) : 0;
}

int logicalDBKey(int32_t index, char* buffer) { return entryKey(kLogicalDBPrefix, index, buffer); }
int printerKey(int32_t index, char* buffer) { return entryKey(kPrinterPrefix, index, buffer); }
int userKey(int32_t index, char* buffer) { return entryKey(kUserPrefix, index, buffer); }
int userEnvKey(int32_t index, char* buffer) { return entryKey(kUserEnvPrefix, index, buffer); }

LogicalDBEntry* getLogicalDB(const char* key) {
    return getEntry<LogicalDBEntry, CFG_TYPE_LOGICALDB>(key);
}
PrinterEntry* getPrinter(const char* key) { return getEntry<PrinterEntry, CFG_TYPE_PRINTER>(key); }
UserEntry* getUser(const char* key) { return getEntry<UserEntry, CFG_TYPE_USER>(key); }
UserEnvEntry* getUserEnv(const char* key) { return getEntry<UserEnvEntry, CFG_TYPE_USERENV>(key); }

// The first caller fills the map; threads that arrive meanwhile wait until it is complete, and
// later calls return at once.
void buildEnvKeyMap() {
    std::call_once(gEnvMapOnce, [] {
        // Lives until the process ends; readers never see it change.
        static std::map<std::string, std::string, std::less<>> map;
        for (const auto& pair : kEnvNames) {
            // Several names may lead to one key, as TMP and TMPDIR both do to
            // "kalvo.virtualMachine.vm.public.tempDir". If a name stood twice in the table,
            // emplace would keep the first pair.
            map.emplace(pair[0], std::string("kalvo.virtualMachine.") + pair[1]);
        }
        gEnvMap = &map;
    });
}

const char* envToConfigKey(const char* name) {
    if (!name) return nullptr;
    buildEnvKeyMap();
    auto it = gEnvMap->find(std::string_view(name));
    return it == gEnvMap->end() ? nullptr : it->second.c_str();
}

// Tries the exact legacy names first, then the SQL names answered from the database entry called
// SQLDEFAULT, then the remaining spellings of SQL_NOSIG. The order matters because the last two
// steps ignore letter case and the first does not.
const char* getEnvConfigValue(const char* name) {
    if (!name) return nullptr;
    // A mapped name ends the search even when the answer is null. If the mapped key is not
    // registered, getConfigValue asks the environment for the full configuration key, not for
    // `name`.
    if (const char* key = envToConfigKey(name)) return getConfigValue(key);
    // None of these five names is in kEnvNames, so they arrive here in any letter case.
    for (const char* dbName : {"SQL_DBTYPE", "CONNECTION", "SQL_DBNAME", "SQL_USERNAME",
                               "SQL_PASSWORD"}) {
        if (strcasecmp(name, dbName) != 0) continue;
        char key[128];
        const int32_t index = findLogicalDB("SQLDEFAULT");
        // The size is asked for before anything is written. It already counts the terminating
        // zero, so a key of exactly 128 bytes would still fit; index 3 needs 41.
        if (index < 0 || logicalDBKey(index, nullptr) > int(sizeof key)) return nullptr;
        logicalDBKey(index, key);
        const LogicalDBEntry* db = getLogicalDB(key);
        if (!db) return nullptr;
        // The other four names all return the whole connection text, so SQL_PASSWORD with a
        // connection "u/pw@host" gives "u/pw@host", not "pw". It carries the password and must not
        // be logged unmasked. A text that was never set gives null.
        return strcasecmp(name, "SQL_DBTYPE") == 0 ? db->dbType.get() : db->connection.get();
    }
    // The exact name SQL_NOSIG was answered above through the map as "Y" or "N". Other spellings
    // such as "sql_nosig" get here and receive the inverse as a digit: "0" when the key is true,
    // "1" when it is false.
    if (strcasecmp(name, "SQL_NOSIG") == 0) {
        return getConfigBool("kalvo.virtualMachine.database.driver.general.enableSQLAlarm") != 0
                   ? "0"
                   : "1";
    }
    return nullptr;
}

// Visits the indexes 0 to count - 1, where count is the number of distinct names, so entries are
// expected to be numbered from 0 without gaps. A single entry at index 1 gives count 1; only index
// 0 is tried and the result is null.
const char* getUserEnvValue(const char* name) {
    if (!name) return nullptr;
    const int32_t count = getUserEnvCount();
    for (int32_t i = 0; i < count; ++i) {
        // The largest index, 2147483647, needs 42 prefix characters, 10 digits, the bracket and
        // the zero, 54 bytes in all.
        char key[128];
        if (userEnvKey(i, nullptr) > int(sizeof key)) continue;
        userEnvKey(i, key);
        const UserEnvEntry* env = getUserEnv(key);
        // An index without an entry, or an entry with only a name or only a value, is passed over
        // and the search goes on.
        if (!env || !env->name.get() || !env->value.get()) continue;
        if (strcmp(env->name.get(), name) == 0) return env->value.get();
    }
    return nullptr;
}
