// Fuzz target: the input, as a properties file, is loaded by the real loader into the thread's
// fresh configuration (reloadConfig), with "${}" references to keys and to the environment
// variables set below. The load must end, and then:
//   - the lookups answer from what was loaded;
//   - the configuration dumps, and the dump, loaded into another fresh manager, gives the same
//     values wherever the dump writes a value in the loader's own terms.
// The dump is a display, not a properties writer, and some of its lines do not read back by
// design; those values are left out of the comparison:
//   - bools show "Y"/"N" (the loader takes only "TRUE" as true), the two database flags show
//     "0"/"1" (the loader takes everything but "false" as 1);
//   - secret-bearing values show the mask, which reads back as the mask itself;
//   - a printer's font and layout fields are shown under their record names;
//   - an empty value writes "key=", which keeps the default (or a new entry's initial value);
//   - a value is trimmed when read, and a substituted one may start or end with blanks;
//   - a user's ".operator" names the field only once the entry exists, so it reads back only
//     when the entry's name or co/div line comes first.
// The name indexes are not compared: an entry renamed keeps its old name in the index, and the
// dump lists entries in key order, not in the order of the lines that named them.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "kernel/config/config.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

std::string gInput, gDump, gCapture;
std::unique_ptr<configManager> gDefaults;  // a manager that loaded an empty file

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool isSecret(const std::string& key) { return configValueForLog(key, "x") != "x"; }

// Standard output goes to a file of ours: the dump and the substitution's "DBG:" lines land
// there, and the dump is read back from it.
void captureStdout() {
    const int fd = open(gCapture.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) fail("cannot capture standard output");
    close(fd);
}

std::string dumpOf(configManager& cm) {
    fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
        fail("cannot empty the captured output");
    }
    cm.dump();
    fflush(stdout);
    std::string text;
    if (!kalvo::fuzz::readFile(gCapture, &text)) fail("cannot read the dump");
    return text;
}

// What `B` must hold for a text value `a` that the dump wrote: `fallback` when the dump line
// carried no value, the mask for a secret, else the value trimmed.
void expectText(const std::string& key, const char* a, const char* b, const char* fallback) {
    const std::string shown = a ? a : "";
    std::string want;
    if (isSecret(key)) {
        want = std::string(configValueForLog(key, shown));
    } else {
        want = shown.empty() ? std::string(fallback) : trimmed(shown);
    }
    const std::string got = b ? b : "";
    if (got != want) fail(key + ": dumped \"" + shown + "\" read back as \"" + got + "\"");
}

template <typename Item>
const auto* entryOf(const configManager& cm, const std::string& key) {
    CiBaseConfigItem* item = cm.find(key);
    return item ? static_cast<Item*>(item)->entry() : nullptr;
}

void compareEntries(const std::string& key, int type, const configManager& a,
                    const configManager& b) {
    const CiBaseConfigItem* itemB = b.find(key);
    if (itemB && itemB->getType() != type) fail(key + ": read back as another type");
    switch (type) {
        case CFG_TYPE_LOGICALDB: {
            const LogicalDBEntry* x = entryOf<CiLogicalDBConfigItem>(a, key);
            static const LogicalDBEntry fresh = [] {
                LogicalDBEntry e;
                for (CfgText* t : {&e.name, &e.location, &e.lowercase, &e.blocksize,
                                   &e.utf8DefHighChar})
                    t->set("");
                e.collationIndicator.set("7");
                e.dbType.set("DEFAULT");
                e.utf16CodeUnitOrder.set("Y");
                return e;
            }();
            const LogicalDBEntry* y = itemB ? entryOf<CiLogicalDBConfigItem>(b, key) : &fresh;
            expectText(key + ".name", x->name.get(), y->name.get(), fresh.name.get());
            expectText(key + ".connection", x->connection.get(), y->connection.get(), "");
            expectText(key + ".collationIndicator", x->collationIndicator.get(),
                       y->collationIndicator.get(), fresh.collationIndicator.get());
            expectText(key + ".location", x->location.get(), y->location.get(), "");
            expectText(key + ".lowercase", x->lowercase.get(), y->lowercase.get(), "");
            expectText(key + ".blocksize", x->blocksize.get(), y->blocksize.get(), "");
            expectText(key + ".dbType", x->dbType.get(), y->dbType.get(), fresh.dbType.get());
            expectText(key + ".utf16CodeUnitOrder", x->utf16CodeUnitOrder.get(),
                       y->utf16CodeUnitOrder.get(), fresh.utf16CodeUnitOrder.get());
            expectText(key + ".utf8DefHighChar", x->utf8DefHighChar.get(),
                       y->utf8DefHighChar.get(), "");
            break;
        }
        case CFG_TYPE_PRINTER: {
            const PrinterEntry* x = entryOf<CiPrinterConfigItem>(a, key);
            const PrinterEntry* y = itemB ? entryOf<CiPrinterConfigItem>(b, key) : nullptr;
            const CfgText PrinterEntry::*fields[] = {&PrinterEntry::name,   &PrinterEntry::device,
                                                     &PrinterEntry::driver, &PrinterEntry::port,
                                                     &PrinterEntry::orientation,
                                                     &PrinterEntry::charset};
            for (auto f : fields) {
                expectText(key + " printer field", (x->*f).get(), y ? (y->*f).get() : "", "");
            }
            break;
        }
        case CFG_TYPE_USER: {
            const UserEntry* x = entryOf<CiUserConfigItem>(a, key);
            const UserEntry* y = itemB ? entryOf<CiUserConfigItem>(b, key) : nullptr;
            expectText(key + ".name", x->name.get(), y ? y->name.get() : "", "");
            expectText(key + ".coDiv", x->coDiv.get(), y ? y->coDiv.get() : "", "");
            const bool entryFirst = (x->name.get() && *x->name.get()) ||
                                    (x->coDiv.get() && *x->coDiv.get());
            if (entryFirst) {
                expectText(key + ".operator", x->oper.get(), y ? y->oper.get() : "", "");
            }
            break;
        }
        case CFG_TYPE_USERENV: {
            const UserEnvEntry* x = entryOf<CiUserEnvConfigItem>(a, key);
            const UserEnvEntry* y = itemB ? entryOf<CiUserEnvConfigItem>(b, key) : nullptr;
            expectText(key + ".name", x->name.get(), y ? y->name.get() : "", "");
            expectText(key + ".value", x->value.get(), y ? y->value.get() : "", "");
            break;
        }
        default:
            fail(key + ": an item of unknown type");
    }
}

void compare(configManager& a, configManager& b) {
    for (auto& [key, item] : a.items) {
        const int type = item->getType();
        if (type >= CFG_TYPE_LOGICALDB) {
            compareEntries(key, type, a, b);
            continue;
        }
        CiBaseConfigItem* other = b.find(key);
        if (!other || other->getType() != type) fail(key + ": missing after the round trip");
        if (type == CFG_TYPE_STRING) {
            const char* fallback = static_cast<CiStringConfigItem*>(gDefaults->find(key))->get();
            expectText(key, static_cast<CiStringConfigItem*>(item.get())->get(),
                       static_cast<CiStringConfigItem*>(other)->get(), fallback);
        } else if (type == CFG_TYPE_NUMBER) {
            const int32_t x = static_cast<CiNumberConfigItem*>(item.get())->get();
            const int32_t y = static_cast<CiNumberConfigItem*>(other)->get();
            if (x != y) fail(key + ": " + std::to_string(x) + " read back as " + std::to_string(y));
        }
    }
    for (auto& [key, item] : b.items) {
        if (!a.find(key)) fail(key + ": appeared in the round trip");
    }
}

// The getters over the thread's configuration: each entry is found by its key, and a name the
// index holds names an entry that exists.
void lookUp(configManager& cm) {
    for (auto& [key, item] : cm.items) {
        switch (item->getType()) {
            case CFG_TYPE_LOGICALDB:
                if (!getLogicalDB(key.c_str())) fail(key + ": entry not found by its key");
                break;
            case CFG_TYPE_PRINTER:
                if (!getPrinter(key.c_str())) fail(key + ": entry not found by its key");
                break;
            case CFG_TYPE_USER:
                if (!getUser(key.c_str())) fail(key + ": entry not found by its key");
                break;
            case CFG_TYPE_USERENV:
                if (!getUserEnv(key.c_str())) fail(key + ": entry not found by its key");
                break;
            default:
                if (!getConfigValue(key.c_str())) fail(key + ": no value");
        }
    }
    for (const auto& [name, index] : cm.logicalDBNames) {
        const int32_t found = findLogicalDB(name.c_str());
        char entryKey[128];
        if (found < 0 || logicalDBKey(found, entryKey) > int(sizeof entryKey) ||
            !cm.find(entryKey)) {
            fail("the database name \"" + name + "\" names no entry");
        }
    }
    (void)getUserEnvCount();
    getConfigLog(nullptr);
}

void seeds() {
    using kalvo::fuzz::writeSeed;
    std::string sample;
    if (kalvo::fuzz::readFile(KALVO_SAMPLE_PROPERTIES, &sample)) writeSeed("sample", sample);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    // References may name these; the last two lead into each other and into themselves.
    setenv("KALVO_FUZZ_HOME", "/srv/kalvo", 1);
    setenv("KALVO_FUZZ_BLANK", "  padded  ", 1);
    setenv("KALVO_FUZZ_LOOP", "${KALVO_FUZZ_NEXT}/a", 1);
    setenv("KALVO_FUZZ_NEXT", "${KALVO_FUZZ_LOOP}${KALVO_FUZZ_NEXT}", 1);
    gInput = kalvo::fuzz::path("input.properties");
    gDump = kalvo::fuzz::path("dump.properties");
    gCapture = kalvo::fuzz::path("stdout");
    captureStdout();
    seeds();
    kalvo::fuzz::writeFile(gInput, "");
    gDefaults = std::make_unique<configManager>();
    gDefaults->setConfigFilePath(gInput.c_str());
    gDefaults->load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kalvo::fuzz::writeFile(gInput, data, size)) fail("cannot write the input");
    if (reloadConfig(gInput.c_str()) != 1) fail("the load did not answer 1");
    configManager* loaded = getConfigManager();
    lookUp(*loaded);
    const std::string dump = dumpOf(*loaded);
    if (!kalvo::fuzz::writeFile(gDump, dump)) fail("cannot write the dump");
    configManager again;
    again.setConfigFilePath(gDump.c_str());
    if (again.load() != 1) fail("the dump's load did not answer 1");
    compare(*loaded, again);
    return 0;
}
