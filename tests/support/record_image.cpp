// The record image of a repository record (see the header's table).
#include "tests/support/record_image.h"

#include <algorithm>

namespace kalvo::test {

namespace {

// Items with the runs of empty fields between them.
struct Items {
    // `empty` counts empty fields not written yet. Only add() flushes them, so a run at the end of
    // the record never reaches `out`.
    std::string out;
    int empty = 0;
    void flush() {
        while (empty > 0) {
            // A run of 40 becomes 0x7F (31 fields) and 0x69 (9 fields).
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

std::string textItem(const std::string& text) {
    if (text.empty()) return "";
    // 63 bytes of text get the single prefix 0x3F, 64 bytes get 0x80 0x40. The caller refuses more
    // than 250 bytes, so the length fits its byte.
    std::string item = text.size() < 64 ? std::string(1, char(text.size()))
                                        : std::string{char(0x80), char(text.size())};
    return item + text;
}

}  // namespace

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
    // The exponent starts as the number of digits before the point and drops by one for each
    // leading zero removed. "-123.45" gives 12345 and 3; "0.05" starts as 005 with 1, loses two
    // zeros and gives 5 and -1.
    int e = int(whole.size());
    size_t lead = 0;
    while (lead < all.size() && all[lead] == '0') ++lead;
    all.erase(0, lead);
    e -= int(lead);
    while (!all.empty() && all.back() == '0') all.pop_back();
    // Zero has one form, without digits, exponent or sign, so "-0.00" equals "0".
    if (all.empty()) {
        e = 0;
        *negative = false;
    }
    *digits = all;
    *exponent = e;
    return true;
}

// The string starts with the field count, where 255 announces a two-byte count, high byte first.
// Each entry is an optional 0x80 for double-byte, an optional repeat byte and a length. The bytes
// 3, 0xFE, 10, 0 give two fields of length 10 and one numeric field, as 256 - 0xFE is 2.
std::vector<WriterField> writerFields(const RepoFileRow& row) {
    std::vector<WriterField> fields;
    const uint8_t* d = row.descriptor;
    const size_t size = row.descriptorSize;
    if (size == 0) return {};
    size_t at = 0;
    int count = d[at++];
    if (count == 255) {
        if (size < 3) return {};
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
    // A repeat that overshoots the count, or bytes left over after the last field, make the whole
    // string malformed.
    if (int(fields.size()) != count || at != size) return {};
    return fields;
}

std::string packRecordImage(const RepoFileRow& row, const RepoRecord& record,
                            std::vector<std::string>* problems) {
    const auto problem = [&](int n, const std::string& what) {
        if (problems) problems->push_back("field " + std::to_string(n) + ": " + what);
    };
    const std::vector<WriterField> fields = writerFields(row);
    if (fields.empty() && problems) problems->push_back("the descriptor does not decode");
    std::string key = record.key.substr(0, size_t(row.keyLength));
    key.resize(size_t(row.keyLength), ' ');
    // The main loop looks up only numbers that exist in the row, so stray field numbers have to be
    // reported here.
    for (const auto& [n, value] : record.fields) {
        if (n < 1 || n > int(fields.size())) problem(n, "no such field");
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
        // Length 0 marks a numeric field. A refused value still counts as an empty field,
        // otherwise all later items would move to the wrong field.
        if (numeric != (v.kind == RepoValue::kNumber) || f.wide != (v.kind == RepoValue::kWide)) {
            problem(n, "value of another kind");
            ++items.empty;
            continue;
        }
        std::string item;
        if (v.kind == RepoValue::kText) {
            if (v.text.size() > 250) {
                problem(n, "text above 250 bytes");
            } else {
                item = textItem(v.text);
            }
        } else if (v.kind == RepoValue::kWide) {
            // 125 units make 250 bytes, which still fits the one-byte count.
            if (v.wide.size() > 125) {
                problem(n, "double-byte text above 125 units");
            } else if (!v.wide.empty()) {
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
                // 64 digits give m = 31, the largest value the five low bits hold; one more would
                // run into the bit that marks empty fields. The exponent has to fit a signed byte.
                problem(n, "not a number: " + v.text);
            } else if (digits.size() > 64 || exponent < -128 || exponent > 127) {
                problem(n, "number out of range: " + v.text);
            } else if (!digits.empty()) {
                // "-123.45" has the digits 12345 and exponent 3, so m is 2 and the item is 0xC2
                // 0x03 0x12 0x34 0x50.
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
        // Empty texts, zeros and values refused above all arrive here as an empty item.
        if (item.empty()) {
            ++items.empty;
        } else {
            items.add(item);
        }
    }
    return key + items.out;
}

// A row with a 10-byte key, a text field of 64 and a number gives 10 + 66 + 8 = 84. A descriptor
// that does not decode leaves just the key length.
int longestRecordImage(const RepoFileRow& row) {
    int bytes = row.keyLength;
    for (const WriterField& f : writerFields(row)) {
        if (f.length == 0) {
            bytes += 2 + 6;  // twelve digits
        } else if (f.wide) {
            bytes += 2 + 2 * f.length;
        } else {
            bytes += (f.length < 64 ? 1 : 2) + f.length;
        }
    }
    return bytes;
}

}  // namespace kalvo::test
