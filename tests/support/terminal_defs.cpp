// CRTCTL records for the tests.
#include "tests/support/terminal_defs.h"

#include <gtest/gtest.h>

namespace kalvo::test {
namespace {

// Record fields of CRTCTL.
constexpr int kParamsField = 1;
constexpr int kFirstOutputField = 3;   // slots 1-36
constexpr int kSwitchAField = 39;
constexpr int kVariantField = 40;
constexpr int kFirstKeyField = 41;     // key ids 1-42
constexpr int kFirstInitField = 83;    // slots 269-274
constexpr int kFirstGraphicsField = 89;  // slots 275-288
constexpr int kBackgroundField = 105;
constexpr int kKindField = 106;
constexpr int kCodeSetField = 118;

// Gives 0 for a slot without a field, which crtctlRecord() skips; the test is marked failed but
// goes on. Slot 21 maps to field 23, slot 274 to 88 and slot 288 to 102.
int fieldOfSlot(int slot) {
    if (slot >= 1 && slot <= 36) return kFirstOutputField + slot - 1;
    if (slot >= 269 && slot <= 274) return kFirstInitField + slot - 269;
    if (slot >= 275 && slot <= 288) return kFirstGraphicsField + slot - 275;
    ADD_FAILURE() << "slot " << slot << " has no CRTCTL field";
    return 0;
}

}  // namespace

std::string hexText(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes from 80 hex up positive, so the shift yields 0 to 15. ESC [
    // becomes "1B5B".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TerminalSpec ansiTerminal(const std::string& type) {
    TerminalSpec t;
    t.type = type;
    t.kind = 3;
    // Fourteen bytes in fixed order: method 3, 24 rows (18 hex), 80 columns (50 hex), the eight
    // command characters, then erase, kill and end of input.
    t.params = std::string("\x03\x18\x50", 3) + "/*-+.?=!" + std::string("\x7f\x15\x04", 3);
    t.slots = {
        {1, "\a"}, {2, "\x1b[2J"}, {4, "\x1b["}, {5, ";H"}, {10, "7;"}, {11, "1;"}, {12, "5;"},
        {14, "4;"}, {16, "0"}, {19, "\x1b["}, {20, "m"}, {275, "\x1b(0"}, {276, "\x1b(B"},
    };
    for (int c = 0; c < 8; ++c) {
        // Only the digits are stored, as slots 19 and 20 hold the ESC [ and m around them: colour
        // 3 puts "33" in slot 24 and "43" in slot 32.
        t.slots[21 + c] = "3" + std::to_string(c);
        t.slots[29 + c] = "4" + std::to_string(c);
    }
    const char* lines = "xqlwktnumvj";  // codes 16 to 26
    // Code 16 lands in slot 278 and code 26 in 288; the string needs one letter per code, in code
    // order.
    for (int code = 16; code <= 26; ++code) t.slots[262 + code] = std::string(1, lines[code - 16]);
    t.keys = {{5, "\x1b[A"}, {4, "\x1b[B"}, {2, "\x1b[C"}, {3, "\x1b[D"}, {27, "\x1b[24~"},
              {1, "\x1bOP"}, {17, "\x1b[1~"}, {15, "\x1b[5~"}, {7, "\x1b[Z"}, {19, "\x1b[2~"}};
    return t;
}

RepoRecord crtctlRecord(const TerminalSpec& spec) {
    RepoRecord r;
    r.key = spec.type;
    r.fields[kParamsField] = repoText(hexText(spec.params));
    for (const auto& [slot, bytes] : spec.slots) {
        if (const int field = fieldOfSlot(slot)) r.fields[field] = repoText(hexText(bytes));
    }
    for (const auto& [id, bytes] : spec.keys) {
        // Ids 1 to 42 fill fields 41 to 82; id 43 would land in field 83, which belongs to slot
        // 269.
        if (id < 1 || id > 42) {
            ADD_FAILURE() << "key id " << id << " has no CRTCTL field";
            continue;
        }
        r.fields[kFirstKeyField + id - 1] = repoText(hexText(bytes));
    }
    r.fields[kBackgroundField] = repoText(spec.backgroundColours ? "Y" : "N");
    r.fields[kSwitchAField] = repoText(spec.switchA ? "Y" : "N");
    r.fields[kVariantField] = repoText(spec.updateVariant ? "Y" : "N");
    r.fields[kKindField] = repoNumber(std::to_string(spec.kind));
    if (!spec.codeSet.empty()) r.fields[kCodeSetField] = repoText(spec.codeSet);
    // Comes last so that a raw field replaces whatever was built above; its text goes in without
    // hex conversion, so a test can write a malformed record.
    for (const auto& [field, text] : spec.rawFields) r.fields[field] = repoText(text);
    return r;
}

void writeTerminalDefinitions(const std::string& zanpath, const std::vector<TerminalSpec>& specs) {
    std::vector<RepoRecord> records;
    for (const TerminalSpec& s : specs) records.push_back(crtctlRecord(s));
    writeRepoFile(zanpath, repoFileTable[RF_CRTCTL], records);
}

}  // namespace kalvo::test
