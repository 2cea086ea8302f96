// The per-thread configuration manager and the properties-file loader.
//
// Properties file: text lines "key=value" (a CR before the line end is dropped, the last line
// needs no newline; a zero byte ends the line's text). The key is the text before the first "=",
// trimmed; the value the rest, trimmed. Lines are applied in order, so a later line wins. A key
// that begins "#" or "_" in column one is refused ("Invalid config param"), so comments are not
// allowed.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <limits>
#include <new>

#include "kernel/config/config.h"

// Only load() uses this, to tell a process without any environment from one that lacks the
// variable it looks up.
extern char** environ;

namespace {

// Each thread owns its manager and frees it at thread exit, so the code here takes no lock. A
// pointer obtained from one thread's manager must not outlive that thread or its
// releaseConfigManager().
thread_local std::unique_ptr<configManager> tlsManager;

constexpr const char kMask[] = "********";

// A fixed set of six characters, so trimming does not vary with the C locale and a negative char
// is simply not blank.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result points into the caller's text, which must outlive it. Text made only of blanks gives
// an empty view.
std::string_view trimView(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // The length test must come first: a text shorter than the suffix would make the subtraction
    // wrap and the pointer leave the buffer. The compare is bounded because a view need not end in
    // a zero byte.
    return text.size() >= suffix.size() &&
           strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) ==
               0;
}

// Decimal with optional sign after leading blanks; stops at the first other character. Saturates
// at the 64-bit limits. `digits` tells whether any digit was read.
int64_t parseDecimal(std::string_view s, bool* digits) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    bool any = false, saturated = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        any = true;
        const int d = s[i] - '0';
        // Tests before multiplying, so value * 10 + d cannot overflow. With d = 8 the limit is
        // 922337203685477579, so the last digit of 9223372036854775808 saturates. Later digits are
        // still consumed but no longer change the value.
        if (!saturated && value > (std::numeric_limits<int64_t>::max() - d) / 10) saturated = true;
        if (!saturated) value = value * 10 + d;
    }
    if (digits) *digits = any;
    if (saturated) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    // The magnitude is at most the 64-bit maximum here, so negating it cannot overflow. The 64-bit
    // minimum itself comes out of the saturated branch above.
    return negative ? -value : value;
}

// Narrows by limiting instead of wrapping: 99999999999 becomes 2147483647, where a plain cast
// would keep only the low 32 bits.
int32_t clampTo32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// One field of an entry record: the suffix that names it on the line that creates the entry and
// on later lines, its initial value, and whether setting it names the entry in the name index.
template <typename Entry>
struct FieldDef {
    // The two suffixes may differ. A line is compared with just one of them, depending on whether
    // its entry already exists.
    const char* firstSuffix;
    const char* laterSuffix;
    // Exactly one of text and flag is set, and that choice tells initEntry and applyField how to
    // store the value.
    CfgText Entry::*text;
    int32_t Entry::*flag;
    // For a text field this is the value itself; for a flag, a leading "1" means on and anything
    // else off.
    const char* initial;
    bool indexesName;
};

#define TEXT(first, later, member, init, named) \
    { first, later, &E::member, nullptr, init, named }
#define FLAG(suffix, member, init) \
    { suffix, suffix, nullptr, &E::member, init, false }

// Maps an entry record to its field table. The primary template has no body, so using a record
// without a table fails to compile.
template <typename E>
struct Fields;

template <>
struct Fields<LogicalDBEntry> {
    using E = LogicalDBEntry;
    // The kind of database is ".type" on the line that creates the entry and ".dbType" afterwards.
    // Neither suffix ends with the other, because the dot is part of the match, so the wrong one
    // for the moment sets nothing.
    static constexpr FieldDef<E> list[] = {
        TEXT(".name", ".name", name, "", true),
        TEXT(".connection", ".connection", connection, "TBD", false),
        TEXT(".collationIndicator", ".collationIndicator", collationIndicator, "7", false),
        TEXT(".location", ".location", location, "", false),
        FLAG(".odbcHandleNull", odbcHandleNull, "0"),
        TEXT(".lowercase", ".lowercase", lowercase, "", false),
        TEXT(".blocksize", ".blocksize", blocksize, "", false),
        TEXT(".type", ".dbType", dbType, "DEFAULT", false),
        FLAG(".enableWaitOnLock", enableWaitOnLock, "1"),
        TEXT(".utf16CodeUnitOrder", ".utf16CodeUnitOrder", utf16CodeUnitOrder, "Y", false),
        TEXT(".utf8DefHighChar", ".utf8DefHighChar", utf8DefHighChar, "", false),
    };
};

template <>
struct Fields<PrinterEntry> {
    using E = PrinterEntry;
    // ".font.name" comes first: it also ends in ".name".
    static constexpr FieldDef<E> list[] = {
        TEXT(".font.name", ".font.name", fontName, "", false),
        TEXT(".name", ".name", name, "", true),
        TEXT(".device", ".device", device, "", true),
        TEXT(".driver", ".driver", driver, "", false),
        TEXT(".port", ".port", port, "", false),
        TEXT(".orientation", ".orientation", orientation, "", false),
        TEXT(".charset", ".charset", charset, "", false),
        TEXT(".font.pointSize", ".font.pointSize", iniPoints, "", false),
        TEXT(".font.height", ".font.height", iniHeight, "", false),
        TEXT(".font.weight", ".font.weight", iniWeight, "", false),
        TEXT(".font.italic", ".font.italic", iniItalic, "", false),
        TEXT(".font.quality", ".font.quality", iniQuality, "", false),
        TEXT(".leftMargin", ".leftMargin", iniLeftMargin, "", false),
        TEXT(".autoSizeOrLines", ".autoSizeOrLines", iniAutoSize, "", false),
    };
};

template <>
struct Fields<UserEntry> {
    using E = UserEntry;
    // The operator field is ".oper" on the creating line and ".operator" on later ones.
    static constexpr FieldDef<E> list[] = {
        TEXT(".name", ".name", name, "", true),
        TEXT(".coDiv", ".coDiv", coDiv, "", false),
        TEXT(".oper", ".operator", oper, "", false),
    };
};

template <>
struct Fields<UserEnvEntry> {
    using E = UserEnvEntry;
    static constexpr FieldDef<E> list[] = {
        TEXT(".name", ".name", name, "", true),
        TEXT(".value", ".value", value, "", false),
    };
};

#undef TEXT
#undef FLAG

// The four families of indexed entries, in the order in which a key is classified.
struct Family {
    // Looked for anywhere in a key to choose the family, but an index is read only when the key
    // starts with it.
    const char* prefix;
    const char* successText;
    const char* errorText;
    // Points to the manager's map from a name to the index of the entry that carries it.
    configManager::NameIndex configManager::*names;
};

enum { FAMILY_LOGICALDB, FAMILY_PRINTER, FAMILY_USERENV, FAMILY_USER, FAMILY_COUNT };

// Rows are addressed by the FAMILY_ constants, so both lists must keep the same order.
const Family kFamilies[FAMILY_COUNT] = {
    {kLogicalDBPrefix, "Success : logical database entry found with index = ",
     "Error : logical database entry found with invalid index = ",
     &configManager::logicalDBNames},
    {kPrinterPrefix, "Success : logical printer entry found with index = ",
     "Error : logical printer entry found with invalid index = ", &configManager::printerNames},
    {kUserEnvPrefix, "Success : logical userenv entry found with index = ",
     "Error : logical user env entry found with invalid index = ", &configManager::userEnvNames},
    {kUserPrefix, "Success : logical user entry found with index = ",
     "Error : logical user entry found with invalid index = ", &configManager::userNames},
};

template <typename Entry>
void initEntry(Entry* entry) {
    for (const auto& f : Fields<Entry>::list) {
        if (f.text) {
            (entry->*f.text).set(f.initial);
        } else {
            entry->*f.flag = f.initial[0] == '1';
        }
    }
}

// Applies one line's field to `entry`; unknown suffixes change nothing.
template <typename Entry>
void applyField(Entry* entry, bool firstLine, const std::string& key, const std::string& value,
                configManager::NameIndex& names, int32_t index) {
    // The first matching row wins and ends the search, so a suffix that is the tail of another
    // must stand after it in the table.
    for (const auto& f : Fields<Entry>::list) {
        if (!endsWithNoCase(key, firstLine ? f.firstSuffix : f.laterSuffix)) continue;
        if (f.text) {
            (entry->*f.text).set(value);
            // A name already in the index is overwritten, so when two entries share a name, lookup
            // gives the one set last.
            if (f.indexesName) names[value] = index;
        } else {
            // Only "false", in any letter case, switches a flag off. "no" and "0" switch it on.
            entry->*f.flag = strcasecmp(value.c_str(), "false") == 0 ? 0 : 1;
        }
        return;
    }
}

template <typename Item>
void applyEntryLine(configManager& cm, int family, int32_t type, int32_t index,
                    const std::string& entryKey, const std::string& key,
                    const std::string& value) {
    configManager::NameIndex& names = cm.*kFamilies[family].names;
    // Whether the entry exists decides which suffix set applies: an existing one takes the later
    // suffixes, a new one the first.
    if (CiBaseConfigItem* existing = cm.find(entryKey)) {
        // The cast below relies on this check; an item of another type under the same key is left
        // as it is.
        if (existing->getType() == type) {
            applyField(static_cast<Item*>(existing)->entry(), false, key, value, names, index);
        }
        return;
    }
    auto item = std::make_unique<Item>();
    item->setKey(entryKey);
    item->setType(type);
    item->setMinimum(-1);
    item->setMaximum(-1);
    // Initial values go in before the line's own field, which would otherwise be overwritten. If
    // the suffix is unknown, the entry is still stored, holding just its initial values.
    initEntry(item->entry());
    applyField(item->entry(), true, key, value, names, index);
    cm.items[entryKey] = std::move(item);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view configValueForLog(std::string_view key, std::string_view value) {
    // The family prefix may stand anywhere in the key and the suffix in any letter case, so a line
    // rejected for a bad index still has its connection masked in the log. The result views either
    // the mask or the caller's value, so that value must outlive it.
    const bool secret = key == "kalvo.lexicon.dbPassword" ||
                        key == "kalvo.lexicon.dbConnectionString" ||
                        (key.find(kLogicalDBPrefix) != std::string_view::npos &&
                         endsWithNoCase(key, ".connection"));
    return secret ? std::string_view(kMask) : value;
}

// Trims in place: the text must be writable and not null. The result may point past the start of
// the buffer, so it is not the pointer to free.
char* trimSpaces(char* text) {
    while (isBlank(*text)) ++text;
    char* end = text + strlen(text);
    while (end > text && isBlank(end[-1])) --end;
    *end = '\0';
    return text;
}

// The known plain keys exist from construction on, which applyPlain needs because it sets items
// but does not create them.
configManager::configManager() { registerKeys(); }

configManager::~configManager() = default;

// Returns null for an unknown key. The manager keeps ownership, and reload() destroys the items,
// so do not hold the pointer across it.
CiBaseConfigItem* configManager::find(std::string_view key) const {
    auto it = items.find(key);
    return it == items.end() ? nullptr : it->second.get();
}

int configManager::setConfigFilePath(const char* path) {
    // Null keeps the stored path, which lets loadConfig(nullptr) read the same file again.
    if (!path) return 0;
    configFilePath = path;
    return 1;
}

// Starts over, unlike load(), which adds to what is there. The name maps are emptied with the
// items, or they would give indexes of entries that are gone. A null path stops after the defaults
// are back, with an empty log and a result of 0.
int configManager::reload(const char* path) {
    loadLog.clear();
    items.clear();
    logicalDBNames.clear();
    printerNames.clear();
    userNames.clear();
    userEnvNames.clear();
    registerKeys();
    if (!path) return 0;
    setConfigFilePath(path);
    return load();
}

// Returns -1 only when no path is set and there is no environment. A file that cannot be opened
// still gives 1, with the reason in fileOpenErrno.
int configManager::load() {
    if (configFilePath.empty()) {
        if (!environ) return -1;
        // The variable is read only while no path is stored. Its value is then kept, so later
        // loads use it without looking again.
        if (const char* env = getenv("VM_CONFIG_PATH")) configFilePath = env;
    }
    loadLog += "Using config file ";
    loadLog += configFilePath;
    loadLog += '\n';

    fileOpenErrno = 0;
    FILE* f = configFilePath.empty() ? nullptr : fopen(configFilePath.c_str(), "r");
    // errno is taken right after fopen, before another call can change it. With an empty path
    // nothing is opened and the reason stays 0.
    if (!f && !configFilePath.empty()) fileOpenErrno = errno;
    if (f) {
        // getline allocates and enlarges this one buffer across all lines, so line length has no
        // fixed limit and a single free after the loop is enough.
        char* buf = nullptr;
        size_t cap = 0;
        ssize_t n;
        while ((n = getline(&buf, &cap, f)) >= 0) {
            // A zero byte ends the line: every text the configuration hands out is read up to
            // its first zero, so a value or name kept beyond one could never be found again.
            std::string line(buf, strnlen(buf, size_t(n)));
            // The newline goes first, since in a CR LF ending the CR becomes the last character
            // only after that.
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            loadLine(std::move(line));
        }
        free(buf);
        fclose(f);
    }
    // Runs once the lines are applied, and also when no file was read.
    Subst();
    return 1;
}

void configManager::loadLine(std::string line) {
    if (line.empty()) return;
    const size_t eq = line.find('=');
    const std::string_view rawKey = std::string_view(line).substr(0, eq);
    // Tested on the untrimmed key, so "   #x=1" passes here and is later reported as the unknown
    // key "#x".
    if (!rawKey.empty() && (rawKey[0] == '#' || rawKey[0] == '_')) {
        loadLog += "Error : Invalid config param\n";
        return;
    }
    // "key" and "key=" stop here and leave the current value alone. "key= " goes on with an empty
    // value, which sets a string to "" and is parsed as 0 for a number.
    if (eq == std::string::npos || eq + 1 == line.size()) {
        loadLog += "Warning : Empty value specified. Default value will be used  [ ";
        loadLog += line;
        loadLog += " ]\n";
        return;
    }
    const std::string key(trimView(rawKey));
    const std::string value(trimView(std::string_view(line).substr(eq + 1)));
    for (int family = 0; family < FAMILY_COUNT; ++family) {
        if (key.find(kFamilies[family].prefix) != std::string::npos) {
            applyIndexed(family, key, value);
            return;
        }
    }
    applyPlain(key, value);
}

void configManager::applyIndexed(int family, const std::string& key, const std::string& value) {
    const Family& fam = kFamilies[family];
    const std::string_view prefix(fam.prefix);
    int64_t index = -1;
    bool digits = false;
    if (key.starts_with(prefix)) {
        const std::string_view rest = std::string_view(key).substr(prefix.size());
        // Digits (with an optional sign) right after the prefix: no blanks in between.
        if (!rest.empty() && !isBlank(rest[0])) index = parseDecimal(rest, &digits);
        if (!digits) index = -1;
    }
    // The range is tested in 64 bits, before narrowing: 4294967303 is 2^32 + 7 and would otherwise
    // become entry 7.
    const bool valid = digits && index >= 0 && index <= std::numeric_limits<int32_t>::max();
    loadLog += valid ? fam.successText : fam.errorText;
    loadLog += std::to_string(index);
    loadLog += " [ ";
    loadLog += key;
    loadLog += " , ";
    loadLog += configValueForLog(key, value);
    loadLog += " ] \n";
    if (!valid) return;

    const int32_t i = int32_t(index);
    // The key is rebuilt from the number, so "[007]" and "[7]" reach the same entry.
    const std::string entryKey = std::string(prefix) + std::to_string(i) + "]";
    // Each family goes with one item class and one type code. applyEntryLine casts by that type
    // code, so the pairs must stay matched.
    switch (family) {
        case FAMILY_LOGICALDB:
            applyEntryLine<CiLogicalDBConfigItem>(*this, family, CFG_TYPE_LOGICALDB, i, entryKey,
                                                  key, value);
            break;
        case FAMILY_PRINTER:
            applyEntryLine<CiPrinterConfigItem>(*this, family, CFG_TYPE_PRINTER, i, entryKey, key,
                                                value);
            break;
        case FAMILY_USERENV:
            applyEntryLine<CiUserEnvConfigItem>(*this, family, CFG_TYPE_USERENV, i, entryKey, key,
                                                value);
            break;
        case FAMILY_USER:
            applyEntryLine<CiUserConfigItem>(*this, family, CFG_TYPE_USER, i, entryKey, key,
                                             value);
            break;
    }
}

void configManager::applyPlain(const std::string& key, const std::string& value) {
    CiBaseConfigItem* item = find(key);
    if (!item) {
        loadLog += "Error : Invalid key  [ ";
        loadLog += key;
        loadLog += " ] is not recognized\n";
        return;
    }
    const std::string_view shown = configValueForLog(key, value);
    switch (item->getType()) {
        case CFG_TYPE_BOOL:
            // Only "true", in any letter case, turns a boolean on; "1" and "yes" are accepted but
            // store false.
            static_cast<CiBoolConfigItem*>(item)->set(strcasecmp(value.c_str(), "TRUE") == 0);
            loadLog += "Success : Accepted [ " + key + " , " + std::string(shown) + " , BOOLEAN ]\n";
            break;
        case CFG_TYPE_NUMBER: {
            auto* number = static_cast<CiNumberConfigItem*>(item);
            // Text without digits parses as 0, and set() then decides whether the item takes it.
            // On refusal the log shows the default, not the text from the file.
            if (number->set(clampTo32(parseDecimal(value, nullptr)))) {
                loadLog +=
                    "Success : Accepted [ " + key + " , " + std::string(shown) + " , NUMBER ]\n";
            } else {
                loadLog += "Warning : Accepted with default value [ " + key + " , " +
                           std::to_string(number->getDefault()) + " , NUMBER ]\n";
            }
            break;
        }
        case CFG_TYPE_STRING:
            static_cast<CiStringConfigItem*>(item)->set(value);
            loadLog += "Success : Accepted [ " + key + " , " + std::string(shown) + " , STRING ]\n";
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Entry points on the calling thread's manager

configManager* getConfigManager() {
    if (!tlsManager) {
        try {
            tlsManager = std::make_unique<configManager>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return tlsManager.get();
}

// Does not create a manager: null means this thread has none yet or has released it.
configManager* currentConfigManager() { return tlsManager.get(); }

// Returns 1 if there was a manager to destroy, else 0. Pointers to its items are invalid
// afterwards, and the next getConfigManager() starts from the defaults.
int releaseConfigManager() {
    if (!tlsManager) return 0;
    tlsManager.reset();
    return 1;
}

// Applies the file on top of the current values and appends to the log. Returns -1 if there is no
// manager or load() fails.
int loadConfig(const char* path) {
    buildEnvKeyMap();
    configManager* cm = getConfigManager();
    if (!cm) return -1;
    cm->setConfigFilePath(path);
    return cm->load();
}

int reloadConfig(const char* path) {
    configManager* cm = getConfigManager();
    return cm ? cm->reload(path) : -1;
}

const char* getConfigFilePath() {
    configManager* cm = getConfigManager();
    return cm ? cm->getConfigFilePath() : nullptr;
}

// Returns the size including the final zero byte. Call it with null to learn the size, then with a
// buffer at least that large; the copy has no bound of its own, so nothing may be logged between
// the two calls.
int getConfigLog(char* buffer) {
    configManager* cm = getConfigManager();
    if (!cm) return 0;
    if (buffer) memcpy(buffer, cm->loadLog.c_str(), cm->loadLog.size() + 1);
    return int(cm->loadLog.size() + 1);
}
