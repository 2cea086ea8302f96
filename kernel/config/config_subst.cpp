// Reference substitution and the configuration dump.
//
// Substitution: in every string item whose key holds no "[", each "${name}" is replaced by the
// value of the string key `name`, else by the process environment variable `name`, else by "".
// The search starts again at the value's beginning after each replacement, so references that a
// replacement brings in are expanded too. A value gets at most kMaxReplacements replacements; any
// reference left after that becomes "" with the error line, so that a chain of references that
// comes back on itself ends.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "kernel/config/config.h"

namespace {

// Counted for each item separately. The cap matters for loops that never name the item itself:
// with a=${b} and b=${b}x, and a handled before b, each pass adds one x to a. After 100 passes the
// remaining reference becomes "" and a ends as 100 x's.
constexpr int kMaxReplacements = 100;

// Writes by length, so a zero byte inside the value does not cut the line short, and flushes so
// that each line leaves the buffer at once.
void putLine(const std::string& line) {
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// The key decides whether the value is masked, so callers pass the key of the item that receives
// the text, not the referenced name. Null is shown as empty.
std::string shown(const std::string& key, const char* value) {
    return std::string(configValueForLog(key, value ? value : ""));
}

}  // namespace

// Expands the references in place, so it has to run after the values are loaded. An item handled
// earlier supplies its expanded text; a later one supplies its raw text, whose references the
// repeated search then resolves.
void configManager::Subst() {
    for (auto& [key, base] : items) {
        if (base->getType() != CFG_TYPE_STRING || key.find('[') != std::string::npos) continue;
        auto* item = static_cast<CiStringConfigItem*>(base.get());
        std::string value = item->get();
        bool changed = false;
        for (int replacements = 0;; ++replacements) {
            const size_t open = value.find("${");
            if (open == std::string::npos) break;
            const size_t close = value.find('}', open + 2);
            // A "${" without a closing brace ends the work on this value and stays in it as plain
            // text.
            if (close == std::string::npos) break;
            // In "x/${HOME}/y", open is 2 and close is 8: the name is the 4 characters from
            // position 4, and the replacement below covers 7 characters, braces included.
            const std::string name = value.substr(open + 2, close - open - 2);
            std::string replacement;
            // A reference to the item itself would bring back the same text on each pass, so it is
            // emptied at once. Names with "[" are not looked up either, neither as a key nor in
            // the environment.
            if (replacements < kMaxReplacements && name != key &&
                name.find('[') == std::string::npos) {
                // A failed lookup here logs its own error line before the environment is asked. A
                // key that exists but yields "" still wins over an environment variable of the
                // same name.
                if (const char* fromKey = getConfigString(this, name.c_str())) {
                    replacement = fromKey;
                    loadLog += "Subst: Subtituting ${" + name + "} for " + shown(key, fromKey) +
                               " in " + key + " (OGN substition)\n";
                } else if (const char* fromEnv = getenv(name.c_str())) {
                    replacement = fromEnv;
                    putLine("DBG: got env value " + shown(key, fromEnv));
                    loadLog += "Subst: Subtituting ${" + name + "} for " + shown(key, fromEnv) +
                               " in " + key + " (Env substition)\n";
                }
            }
            // Also reached when the key or variable was found but is empty; the log then holds
            // both the substitution line and this one.
            if (replacement.empty()) {
                loadLog += "Subst: Error - No valid substitution found for ${" + name + "} in " +
                           key + ". Inserting empty string.\n";
            }
            value.replace(open, close - open + 1, replacement);
            changed = true;
        }
        // Stored once, after all replacements, and only if there were any, so items without
        // references are not set again.
        if (changed) item->set(value);
    }
}

namespace {

// Masking is decided on the full name with its suffix, so ".connection" of a database entry can be
// hidden while its ".name" is shown. A null field prints as an empty value.
void field(const std::string& entryKey, const char* suffix, const char* value) {
    const std::string key = entryKey + suffix;
    putLine(key + "=" + std::string(configValueForLog(key, value ? value : "")));
}

// For the numeric fields of an entry, which are printed without going through configValueForLog.
void field(const std::string& entryKey, const char* suffix, int32_t value) {
    putLine(entryKey + suffix + "=" + std::to_string(value));
}

}  // namespace

// Prints the items in the map's order. Plain items give one line under their own key, while an
// entry gives one line for each field, with the entry key as the common start.
void configManager::dump() {
    for (auto& [key, item] : items) {
        switch (item->getType()) {
            case CFG_TYPE_LOGICALDB: {
                const LogicalDBEntry* e = static_cast<CiLogicalDBConfigItem*>(item.get())->entry();
                field(key, ".name", e->name.get());
                field(key, ".connection", e->connection.get());
                field(key, ".collationIndicator", e->collationIndicator.get());
                field(key, ".location", e->location.get());
                field(key, ".odbcHandleNull", e->odbcHandleNull);
                field(key, ".lowercase", e->lowercase.get());
                field(key, ".blocksize", e->blocksize.get());
                field(key, ".dbType", e->dbType.get());
                field(key, ".enableWaitOnLock", e->enableWaitOnLock);
                field(key, ".utf16CodeUnitOrder", e->utf16CodeUnitOrder.get());
                field(key, ".utf8DefHighChar", e->utf8DefHighChar.get());
                break;
            }
            case CFG_TYPE_PRINTER: {
                const PrinterEntry* e = static_cast<CiPrinterConfigItem*>(item.get())->entry();
                putLine("not implemented");
                field(key, ".name", e->name.get());
                field(key, ".device", e->device.get());
                field(key, ".driver", e->driver.get());
                field(key, ".port", e->port.get());
                field(key, ".orientation", e->orientation.get());
                field(key, ".charset", e->charset.get());
                field(key, ".fontName", e->fontName.get());
                field(key, ".iniPoints", e->iniPoints.get());
                field(key, ".iniHeight", e->iniHeight.get());
                field(key, ".iniWeight", e->iniWeight.get());
                field(key, ".iniItalic", e->iniItalic.get());
                field(key, ".iniQuality", e->iniQuality.get());
                field(key, ".iniLeftMargin", e->iniLeftMargin.get());
                field(key, ".iniAutoSize", e->iniAutoSize.get());
                break;
            }
            case CFG_TYPE_USER: {
                const UserEntry* e = static_cast<CiUserConfigItem*>(item.get())->entry();
                field(key, ".name", e->name.get());
                field(key, ".coDiv", e->coDiv.get());
                // The member is called oper because operator is a reserved word in C++; the
                // printed suffix uses the full word.
                field(key, ".operator", e->oper.get());
                break;
            }
            case CFG_TYPE_USERENV: {
                const UserEnvEntry* e = static_cast<CiUserEnvConfigItem*>(item.get())->entry();
                field(key, ".name", e->name.get());
                field(key, ".value", e->value.get());
                break;
            }
            case CFG_TYPE_STRING:
                field(key, "", static_cast<CiStringConfigItem*>(item.get())->get());
                break;
            case CFG_TYPE_NUMBER:
                field(key, "", static_cast<CiNumberConfigItem*>(item.get())->text());
                break;
            case CFG_TYPE_BOOL:
                // Printed as Y or N whatever spelling the file used: includeLevels=false appears
                // as N.
                field(key, "", static_cast<CiBoolConfigItem*>(item.get())->get() ? "Y" : "N");
                break;
            default:
                break;
        }
    }
}

// Without a manager this prints an error line to stdout, where the dump would have gone, and
// returns; the caller gets no status.
void dumpConfig() {
    configManager* cm = getConfigManager();
    if (!cm) {
        fputs("Error: could not acquire configManager instance\n", stdout);
        fflush(stdout);
        return;
    }
    cm->dump();
}
