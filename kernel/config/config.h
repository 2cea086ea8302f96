// The kernel's configuration: a typed configuration per thread, loaded from a properties file.
//
// Every thread owns one configManager, created on its first configuration call with every
// registered key at its default, and filled by loadConfig from a file of "key=value" lines.
// Threads share nothing here but the environment-name map, which is built once per process and
// only read afterwards. All entry points act on the calling thread's manager and take no lock.
//
// Ownership: texts handed out by the getters belong to the manager's items. They stay valid until
// the item's value changes (a later load or reload, or for a number the next getConfigValue of
// the same key) or the manager is released. Callers never free them.
//
// The load log collects one line per message of a load and of the getters; the trace copies it
// into the thread's trace file. Values of secret-bearing keys (passwords, connection strings) are
// written to it masked; configValueForLog decides which keys those are.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Items

// Item type codes, kept in CiBaseConfigItem::type.
enum : int32_t {
    CFG_TYPE_STRING = 1,
    CFG_TYPE_NUMBER = 2,
    CFG_TYPE_BOOL = 3,
    CFG_TYPE_LOGICALDB = 4,
    CFG_TYPE_PRINTER = 5,
    CFG_TYPE_USER = 6,
    CFG_TYPE_USERENV = 7,
};

// A zero-terminated text owned by an entry record; null until first set.
class CfgText {
public:
    // The text, or null when it was never set.
    const char* get() const { return isSet_ ? text_.c_str() : nullptr; }
    // Replaces the text (the old one is released).
    void set(std::string_view text) {
        text_.assign(text);
        isSet_ = true;
    }

private:
    std::string text_;
    bool isSet_ = false;
};

// kalvo.virtualMachine.database.logical[i].*
struct LogicalDBEntry {
    CfgText name;
    CfgText connection;  // secret-bearing: carries the database user's password
    CfgText collationIndicator;
    CfgText location;
    int32_t odbcHandleNull = 0;
    CfgText lowercase;
    CfgText blocksize;
    CfgText dbType;
    int32_t enableWaitOnLock = 1;
    CfgText utf16CodeUnitOrder;
    CfgText utf8DefHighChar;
};

// kalvo.virtualMachine.vm.public.report.printer[i].*
struct PrinterEntry {
    CfgText name, device, driver, port, orientation, charset, fontName, iniPoints, iniHeight,
        iniWeight, iniItalic, iniQuality, iniLeftMargin, iniAutoSize;
};

// kalvo.virtualMachine.users.user[i].*  (`oper` holds the user's operator: ".oper"/".operator")
struct UserEntry {
    CfgText name, coDiv, oper;
};

// kalvo.virtualMachine.environment.variable[i].*
struct UserEnvEntry {
    CfgText name, value;
};

class CiBaseConfigItem {
public:
    CiBaseConfigItem(std::string key, int32_t minimum, int32_t maximum)
        : key_(std::move(key)), minimum_(minimum), maximum_(maximum) {}
    virtual ~CiBaseConfigItem() = default;
    CiBaseConfigItem(const CiBaseConfigItem&) = delete;
    CiBaseConfigItem& operator=(const CiBaseConfigItem&) = delete;

    const std::string& getKey() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    int32_t getType() const { return type_; }
    void setType(int32_t type) { type_ = type; }
    int32_t getMinimum() const { return minimum_; }
    void setMinimum(int32_t v) { minimum_ = v; }
    int32_t getMaximum() const { return maximum_; }
    void setMaximum(int32_t v) { maximum_ = v; }

private:
    std::string key_;
    int32_t type_ = 0;
    int32_t minimum_;
    int32_t maximum_;
};

class CiStringConfigItem : public CiBaseConfigItem {
public:
    CiStringConfigItem(std::string key, std::string_view defaultValue);
    int set(std::string_view value);  // always 1
    const char* get() const { return value_.c_str(); }
    const char* getDefault() const { return defaultValue_.c_str(); }

private:
    std::string value_;
    std::string defaultValue_;
};

class CiNumberConfigItem : public CiBaseConfigItem {
public:
    CiNumberConfigItem(std::string key, int32_t defaultValue, int32_t minimum, int32_t maximum);
    // Stores `value` and returns 1 when minimum <= value <= maximum; otherwise stores the
    // default and returns 0.
    int set(int32_t value);
    int32_t get() const { return value_; }
    int32_t getDefault() const { return defaultValue_; }
    void setDefault(int32_t v) { defaultValue_ = v; }
    // Formats the value in decimal into the item's own text and returns it.
    const char* text();

private:
    std::string text_;
    int32_t value_;
    int32_t defaultValue_;
};

class CiBoolConfigItem : public CiBaseConfigItem {
public:
    CiBoolConfigItem(std::string key, bool defaultValue);
    int set(bool value);  // always 1
    bool get() const { return value_; }
    bool getDefault() const { return defaultValue_; }
    void setDefault(bool v) { defaultValue_ = v; }

private:
    uint8_t value_;
    uint8_t defaultValue_;
};

// Base of the indexed entries; the loader sets key, type and the range (-1, -1).
class CiArrayConfigItem : public CiBaseConfigItem {
public:
    CiArrayConfigItem() : CiBaseConfigItem("", -1, -1) {}
};

// One indexed item per family; each owns its entry record, created with every text null.
template <typename Entry, int32_t Type>
class CiEntryConfigItem : public CiArrayConfigItem {
public:
    CiEntryConfigItem() : entry_(std::make_unique<Entry>()) { setType(Type); }
    Entry* entry() { return entry_.get(); }
    const Entry* entry() const { return entry_.get(); }

private:
    std::unique_ptr<Entry> entry_;
};

using CiLogicalDBConfigItem = CiEntryConfigItem<LogicalDBEntry, CFG_TYPE_LOGICALDB>;
using CiPrinterConfigItem = CiEntryConfigItem<PrinterEntry, CFG_TYPE_PRINTER>;
using CiUserConfigItem = CiEntryConfigItem<UserEntry, CFG_TYPE_USER>;
using CiUserEnvConfigItem = CiEntryConfigItem<UserEnvEntry, CFG_TYPE_USERENV>;

// ---------------------------------------------------------------------------------------------
// The manager

// Key prefixes of the four indexed families; an entry is stored under prefix + index + "]".
inline constexpr const char kLogicalDBPrefix[] = "kalvo.virtualMachine.database.logical[";
inline constexpr const char kPrinterPrefix[] = "kalvo.virtualMachine.vm.public.report.printer[";
inline constexpr const char kUserPrefix[] = "kalvo.virtualMachine.users.user[";
inline constexpr const char kUserEnvPrefix[] = "kalvo.virtualMachine.environment.variable[";

class configManager {
public:
    using ItemMap = std::map<std::string, std::unique_ptr<CiBaseConfigItem>, std::less<>>;
    using NameIndex = std::map<std::string, int32_t, std::less<>>;

    configManager();  // every key registered with its default, nothing loaded
    ~configManager();
    configManager(const configManager&) = delete;
    configManager& operator=(const configManager&) = delete;

    // Reads configFilePath (or VM_CONFIG_PATH when it is empty) over the current values.
    // Returns 1, or -1 when the path had to come from an environment that cannot be read.
    // A file that cannot be opened leaves the values as they were (keys may come from the
    // environment alone); openError() then tells why.
    int load();
    // errno of the last load's failed open of the file, or 0.
    int openError() const { return fileOpenErrno; }
    // Forgets everything, registers the keys again and, with a path, loads it (result of load);
    // with a null path returns 0.
    int reload(const char* path);
    // Stores `path`; returns 0 when given none, else 1.
    int setConfigFilePath(const char* path);
    const char* getConfigFilePath() const { return configFilePath.c_str(); }
    // Creates the registered items in an empty `items`; returns 1.
    int registerKeys();
    // Expands the references "${name}" in every plain string value (keys without "["), in key
    // order; runs at the end of every load. A reference takes the string key `name`, else the
    // environment variable `name` (with "DBG: got env value ..." on standard output), else ""
    // with an error line; the own key and indexed names give "". At most 100 replacements per
    // value; references left after that become "". "Subst:" lines go to the load log, values of
    // secret-bearing keys masked.
    void Subst();
    // Writes every item as "key=value" lines to standard output, in byte order of the keys;
    // secret-bearing values show the mask.
    void dump();

    // The item under `key`, or null.
    CiBaseConfigItem* find(std::string_view key) const;

    ItemMap items;
    std::string loadLog;
    NameIndex logicalDBNames;
    NameIndex printerNames;
    NameIndex userNames;
    NameIndex userEnvNames;
    std::string configFilePath;

private:
    int fileOpenErrno = 0;
    void loadLine(std::string line);
    void applyIndexed(int family, const std::string& key, const std::string& value);
    void applyPlain(const std::string& key, const std::string& value);
};

// The calling thread's manager, created on first use; null only when it cannot be created.
configManager* getConfigManager();
// The calling thread's manager when it has one, else null (nothing is created).
configManager* currentConfigManager();
// Destroys the calling thread's manager; non-zero when there was one.
int releaseConfigManager();
// Loads `path` (null: keep the stored path) into the thread's configuration. Returns the
// loader's result (1, or -1), or -1 when there is no manager.
int loadConfig(const char* path);
// Replaces the thread's configuration (see configManager::reload); -1 when there is no manager.
int reloadConfig(const char* path);
// The path of the thread's properties file ("" until set); null when there is no manager.
const char* getConfigFilePath();
// Returns the length of the load log plus one and, when `buffer` is not null, copies the log
// with a terminating zero into it. 0 when there is no manager.
int getConfigLog(char* buffer);

// Runs configManager::dump on the calling thread's manager; without one (and none can be made)
// writes "Error: could not acquire configManager instance" to standard output.
void dumpConfig();

// Skips leading and cuts trailing white space in place; returns the first kept character.
char* trimSpaces(char* text);

// The value as the load log and dumps may show it: "********" for a secret-bearing key.
std::string_view configValueForLog(std::string_view key, std::string_view value);

// ---------------------------------------------------------------------------------------------
// Lookup

// Typed getters of the thread's configuration (full key text).
//   getConfigString: a string key's value; null otherwise (with a log line).
//   getConfigInt:    a number key's value; -1 otherwise.
//   getConfigBool:   a bool key's value (1/0); -1 for another type, 0 for an unknown key.
//   getConfigValue:  any plain key as text ("Y"/"N" for bools); an unknown key is answered from
//                    the process environment variable of that name; null for indexed entries.
const char* getConfigString(const char* key);
// getConfigString on the manager `cm` (its load log gets the messages).
const char* getConfigString(configManager* cm, const char* key);
int32_t getConfigInt(const char* key);
int getConfigBool(const char* key);
const char* getConfigValue(const char* key);

// Index of the entry with that name (printers also by device), or -1.
int32_t findLogicalDB(const char* name);
int32_t findPrinter(const char* name);
int32_t findUser(const char* name);
// Number of distinct names among the environment-variable entries.
int32_t getUserEnvCount();

// Entry key of index `index` (prefix, index, "]"): for index < 0 returns 1 and writes nothing;
// otherwise returns its length plus one and copies it (zero-terminated) when `buffer` is not null.
int logicalDBKey(int32_t index, char* buffer);
int printerKey(int32_t index, char* buffer);
int userKey(int32_t index, char* buffer);
int userEnvKey(int32_t index, char* buffer);

// The entry record under an entry key; null when absent or of another type (with a log line).
LogicalDBEntry* getLogicalDB(const char* key);
PrinterEntry* getPrinter(const char* key);
UserEntry* getUser(const char* key);
UserEnvEntry* getUserEnv(const char* key);

// Builds the process-wide map of legacy environment names on its first call.
void buildEnvKeyMap();
// The configuration key mapped to an environment-variable name (exact), or null.
const char* envToConfigKey(const char* name);
// The configuration's answer for an environment-variable name, or null.
const char* getEnvConfigValue(const char* name);
// The value of the first environment-variable entry named `name`, or null.
const char* getUserEnvValue(const char* name);
