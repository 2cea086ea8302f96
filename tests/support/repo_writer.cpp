// The record writer of the repository builder.
#include "tests/support/repo_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/dirs/dirs.h"

namespace kalvo::test {

namespace {

// A decimal text as its digits (no leading or trailing zeros) and exponent: value =
// 0.digits x 10^exponent. False for a text that is not a number.
bool decimalDigits(const std::string& text, bool* negative, std::string* digits, int* exponent) {
    size_t i = 0;
    *negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) *negative = text[i++] == '-';
    std::string whole, fraction;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? fraction : whole) += c;
        } else {
            return false;
        }
    }
    if (whole.empty() && fraction.empty()) return false;
    std::string all = whole + fraction;
    int e = int(whole.size());
    size_t lead = 0;
    while (lead < all.size() && all[lead] == '0') ++lead;
    all.erase(0, lead);
    e -= int(lead);
    while (!all.empty() && all.back() == '0') all.pop_back();
    *digits = all;
    *exponent = e;
    return true;
}

struct Items {
    std::string out;
    int empty = 0;
    void flush() {
        while (empty > 0) {
            const int k = std::min(empty, 31);
            out += char(0x60 | k);
            empty -= k;
        }
    }
    void add(const std::string& item) {
        flush();
        out += item;
    }
};

}  // namespace

std::vector<WriterField> writerFields(const RepoFileRow& row) {
    std::vector<WriterField> fields;
    const uint8_t* d = row.descriptor;
    const size_t size = row.descriptorSize;
    if (size == 0) return {};
    size_t at = 0;
    int count = d[at++];
    if (count == 255) {
        count = d[1] * 256 + d[2];
        at = 3;
    }
    while (int(fields.size()) < count && at < size) {
        bool wide = false;
        if (d[at] == 0x80) {
            wide = true;
            ++at;
        }
        int repeat = 1;
        if (at < size && d[at] >= 0x81) repeat = 256 - d[at++];
        if (at >= size) return {};
        const int length = d[at++];
        for (int k = 0; k < repeat; ++k) fields.push_back({length, wide});
    }
    if (int(fields.size()) != count || at != size) return {};
    return fields;
}

std::string packRepoRecord(const RepoFileRow& row, const RepoRecord& record) {
    const std::vector<WriterField> fields = writerFields(row);
    EXPECT_FALSE(fields.empty()) << row.name << ": the descriptor does not decode";
    std::string key = record.key.substr(0, size_t(row.keyLength));
    key.resize(size_t(row.keyLength), ' ');
    for (const auto& [n, value] : record.fields) {
        EXPECT_TRUE(n >= 1 && n <= int(fields.size())) << row.name << ": no field " << n;
    }
    Items items;
    for (int n = 1; n <= int(fields.size()); ++n) {
        const auto it = record.fields.find(n);
        if (it == record.fields.end()) {
            ++items.empty;
            continue;
        }
        const WriterField& f = fields[size_t(n - 1)];
        const RepoValue& v = it->second;
        const bool numeric = f.length == 0;
        if (numeric != (v.kind == RepoValue::kNumber) || f.wide != (v.kind == RepoValue::kWide)) {
            ADD_FAILURE() << row.name << " field " << n << ": value of another kind";
            ++items.empty;
            continue;
        }
        std::string item;
        if (v.kind == RepoValue::kText) {
            if (v.text.size() > 250) {
                ADD_FAILURE() << row.name << " field " << n << ": text above 250 bytes";
            } else if (!v.text.empty()) {
                item = v.text.size() < 64 ? std::string(1, char(v.text.size()))
                                          : std::string{char(0x80), char(v.text.size())};
                item += v.text;
            }
        } else if (v.kind == RepoValue::kWide) {
            if (!v.wide.empty()) {
                item = {char(0x81), char(2 * v.wide.size())};
                for (char16_t u : v.wide) {
                    item += char(u >> 8);
                    item += char(u & 0xFF);
                }
            }
        } else {
            bool negative = false;
            std::string digits;
            int exponent = 0;
            if (!decimalDigits(v.text, &negative, &digits, &exponent)) {
                ADD_FAILURE() << row.name << " field " << n << ": not a number: " << v.text;
            } else if (!digits.empty()) {
                const int m = (int(digits.size()) - 1) / 2;
                item += char((negative ? 0xC0 : 0x40) | m);
                item += char(static_cast<signed char>(exponent));
                for (size_t i = 0; i < digits.size(); i += 2) {
                    const int high = digits[i] - '0';
                    const int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0;
                    item += char(high << 4 | low);
                }
            }
        }
        if (item.empty()) {
            ++items.empty;
        } else {
            items.add(item);
        }
    }
    return key + items.out;
}

void writeZanFile(const std::string& zanpath, const std::string& name, int keyLength,
                  const std::vector<std::string>& records, int recordLength) {
    const std::string path = zanpath + "/" + platform::dirs::lowerFileName(name) + ".zan";
    size_t longest = size_t(std::max(keyLength, recordLength));
    for (const std::string& r : records) longest = std::max(longest, r.size());
    if (recordLength <= 0) longest = std::max<size_t>(longest, 256);
    std::thread writer([&] {
        ASSERT_EQ(ziStartup(), 0);
        const int h = zicreat(path.c_str(), 0600, keyLength, int(longest));
        EXPECT_GE(h, 0) << path << ": " << zierrno();
        for (const std::string& r : records) {
            if (h < 0) break;
            EXPECT_EQ(ziwrite(h, r.data(), int(r.size()), ZI_WRITE), 0)
                << path << " record " << r.substr(0, size_t(keyLength)) << ": " << zierrno();
        }
        if (h >= 0) {
            EXPECT_EQ(ziclose(h), 0);
        }
        ziCleanup();
    });
    writer.join();
}

void writeRepoFile(const std::string& zanpath, const RepoFileRow& row,
                   const std::vector<RepoRecord>& records) {
    std::vector<std::string> packed;
    for (const RepoRecord& r : records) packed.push_back(packRepoRecord(row, r));
    writeZanFile(zanpath, row.name, row.keyLength, packed);
}

const char* const kStandardLiterals[95] = {
    "ACDLBRM", "ACDLIacdli", "YNC", "Add", "Change", "Delete", "Lookup", "Insert",
    "Edit With Overstrike", "Edit With Insert", "Delete Lines Selected", "MODE: ", "LINE# ",
    "HOW MANY? ", " HEADER ID: ", " FORM ID: ", " - FLD#: ", " - CYCLE: ", " - SEQ#: ",
    " - FILE: ", " - CB#: ", " LOGIC-ID: ", " VALUE = ", "ENTER SELECTION: ", "More? (y/n/c)",
    "ARE YOU SURE? ", "Password? ", "OFF",
    // built-in texts 1 to 12
    "FUNCTION RESET", "REPORT", "UPDATE", "KAL-VO DATA FILES MISSING - ",
    "RECORD LOCKED - WAITING", "ROLLBACK", "PLEASE WAIT - CONNECTING TO SQL DATABASE - ",
    "WAITING FOR DATABASE RESPONSE",
    "Relocate Window: Use arrow keys to move, press REFRESH when done",
    "RECORD LOCKED, TERMINATING FILE READ", " IN PROGRESS - PLEASE WAIT",
    "Enter Return To Continue",
    "JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY", "AUGUST", "SEPTEMBER",
    "OCTOBER", "NOVEMBER", "DECEMBER",
    "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY", "MONDAY",
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC",
    "IO", "tTbB", "Process terminating due to rollback failure",
    "Process terminating due to received signal", "PAGE", "SUPERLAYER ", "GROUP ", "FUNCTION ",
    "INPUT CHECK ", "LS CALL ", "TYPE ", "INPUT ", "OUTPUT ", "DEFAULT VALUE SETTING FOR ",
    "PARAMETER ", "Active", "Input wait", "Program exit not allowed", "Window close not allowed",
    "Field modification not allowed", "Field not available in lookup mode",
    "SQL call in progress", "Enter function name or command", " ",
};

std::string messageRecord(const std::string& file, char kind, int number, const std::string& text) {
    char key[40];
    snprintf(key, sizeof key, "%-32.32s%c%03d", file.c_str(), kind, number % 1000);
    return std::string(key, 36) + char(text.size()) + text;
}

std::vector<std::string> standardLiteralRecords(int count) {
    std::vector<std::string> records;
    for (int n = 1; n <= count && n <= 95; ++n) {
        records.push_back(messageRecord("@LITERAL", 'E', n, kStandardLiterals[n - 1]));
    }
    return records;
}

}  // namespace kalvo::test
