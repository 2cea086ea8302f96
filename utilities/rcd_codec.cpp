// The record codec: packed records into fields, numbers and day numbers into texts (rcd.h).
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "kernel/fsi/fieldmap.h"
#include "utilities/isu.h"
#include "utilities/rcd.h"

namespace {

// Copies by count, so zero bytes inside a text are kept. At 256 fields it returns false and leaves
// the record as it was.
bool addField(RcdFields* out, const unsigned char* bytes, size_t length, int type) {
    if (out->fields.size() >= size_t(kRcdMaxFields)) return false;
    RcdField field;
    field.text.assign(reinterpret_cast<const char*>(bytes), length);
    field.type = type;
    out->fields.push_back(std::move(field));
    return true;
}

bool addText(RcdFields* out, std::string text, int type) {
    if (out->fields.size() >= size_t(kRcdMaxFields)) return false;
    out->fields.push_back(RcdField{std::move(text), type});
    return true;
}

// The digits of a packed number: two a byte, a last low nibble of 0 being none. False for a
// nibble above 9.
bool numberDigits(const unsigned char* bytes, int count, std::string* digits) {
    // The digits stay in stored order, high nibble first: 12 34 50 gives 12345, the last 0 being
    // filler. A zero low nibble before the last byte is a real digit, so 10 20 gives 102.
    digits->clear();
    for (int i = 0; i < count; ++i) {
        const int high = bytes[i] >> 4, low = bytes[i] & 0x0F;
        if (high > 9 || low > 9) return false;
        digits->push_back(char('0' + high));
        if (low != 0 || i + 1 < count) digits->push_back(char('0' + low));
    }
    return true;
}

}  // namespace

int rcdDecode(const unsigned char* record, size_t length, const std::vector<int>& keyFields,
              int keyLength, RcdFields* out) {
    out->fields.clear();
    const unsigned char* at = record;
    const unsigned char* end = record + length;
    if (keyFields.empty()) {
        // A negative key length counts as 0 and a long one stops at the record's end. The field is
        // added even when it has no bytes, so items start at index 1 here.
        const size_t n = keyLength < 0 ? 0 : std::min(size_t(keyLength), length);
        addField(out, at, n, RCD_TEXT);
        at += n;
    } else {
        for (int width : keyFields) {
            // The width is compared with the bytes left before the pointer moves, so it never
            // passes the end. The sign test must come first, as a negative width would turn huge
            // in the cast.
            if (width < 0 || size_t(end - at) < size_t(width)) return -1;
            if (!addField(out, at, size_t(width), RCD_TEXT)) return -1;
            at += width;
        }
    }
    int pending = 0;  // empty fields of a run, added when another item follows
    std::string digits;
    while (at < end) {
        int items = 0;
        const int n = itemLength(at, end, &items);
        if (n < 0) return -1;
        const unsigned char b = *at;
        // The top three bits 011 mark a run of empty fields. It is only counted here, so a run
        // that no other item follows adds nothing and cannot exceed the field limit.
        if ((b & 0xE0) == 0x60) {
            pending += items;
            at += n;
            continue;
        }
        // The counted empty fields go in ahead of the item that ended the run, which keeps field
        // positions right: 63 01 7A gives three empty fields, then "z".
        for (; pending > 0; --pending) {
            if (!addText(out, std::string(), RCD_EMPTY)) return -1;
        }
        if (b < 0x40) {
            if (!addField(out, at + 1, size_t(n - 1), RCD_TEXT)) return -1;
        } else if (b == 0x80 || b == 0x81) {
            if (!addField(out, at + 2, size_t(n - 2), RCD_TEXT)) return -1;
        } else {
            // For 42 02 12 34 50 the sign bit is clear, the exponent is 2 and n - 2 leaves three
            // digit bytes, so the text is "12.345".
            const bool negative = (b & 0x80) != 0;
            // The cast makes the byte signed: 0xFE is exponent -2, not 254.
            const int exponent = static_cast<int8_t>(at[1]);
            if (!numberDigits(at + 2, n - 2, &digits)) return -1;
            if (!addText(out, rcdNumberText(digits, negative, exponent), RCD_NUMBER)) return -1;
        }
        at += n;
    }
    return 0;
}

std::string rcdNumberText(const std::string& digits, bool negative, int exponent) {
    const int n = int(digits.size());
    if (n == 0) return "";
    const bool scientific = exponent > 10 || exponent < -6;
    // The count of digits before the decimal point; if negative, the zeros needed after it.
    // Scientific form keeps one digit in front, which is why the printed exponent is one less:
    // digits 15 with exponent 12 give "1.5e11".
    const int point = scientific ? 1 : exponent;
    std::string text;
    if (negative) text += '-';
    if (point < 0) {
        text += '.';
        text.append(size_t(-point), '0');
    }
    for (int i = 0; i < n; ++i) {
        // No point is written when it would follow the last digit, so 7 with exponent 1 is "7".
        // With exponent 0 it comes before the first digit.
        if (i == point && point >= 0 && point < n) text += '.';
        text += digits[size_t(i)];
    }
    // Whole numbers longer than their digits are filled up: 12 with exponent 4 gets two zeros,
    // "1200".
    if (point > n) text.append(size_t(point - n), '0');
    if (scientific) text += "e" + std::to_string(exponent - 1);
    return text;
}

// The pointer belongs to the field's string and holds only until the fields change.
const char* rcdFieldText(const RcdFields& fields, int n) {
    if (n < 0 || size_t(n) >= fields.fields.size()) return nullptr;
    return fields.fields[size_t(n)].text.c_str();
}

void rcdPrintFields(const RcdFields& fields, FILE* out) {
    for (size_t i = 0; i < fields.fields.size(); ++i) {
        const RcdField& f = fields.fields[i];
        fprintf(out, "Field [%zu] Length [%zu] Type [%d] Data [%s]\n", i, f.text.size(), f.type,
                f.text.c_str());
    }
    fputs("\n", out);
}

std::string rcdDateText(const std::string& dayNumber) {
    // Six digits cover the largest day number and keep the sum below from overflowing.
    if (dayNumber.empty() || dayNumber.size() > 6) return "";
    long day = 0;
    for (char c : dayNumber) {
        if (c < '0' || c > '9') return "";
        day = day * 10 + (c - '0');
    }
    if (day < 1 || day > 438291) return "";
    using namespace std::chrono;
    // Day 1 is the start date itself, hence day - 1: day 60 is 59 days later, 03-01-1800.
    const year_month_day date{sys_days{year{1800} / January / 1} + days{day - 1}};
    char text[16];
    snprintf(text, sizeof text, "%2.2u-%2.2u-%4.4d", unsigned(date.month()), unsigned(date.day()),
             int(date.year()));
    return text;
}

int rcdDecodeRecord(IsuFile& file, size_t length) {
    std::vector<int> keyFields;
    if (file.layoutLoaded) {
        for (const FiledefField& f : file.layout) {
            // A layout with no "K" field leaves the list empty, and rcdDecode then takes the key
            // as one field of file.keyLength bytes.
            if (f.type.find('K') != std::string::npos) keyFields.push_back(f.length);
        }
    }
    if (rcdDecode(file.record.data(), length, keyFields, file.keyLength, &file.decoded) != 0) {
        isuReportError("Error reading %s; %s.", file.name.c_str(), "Unrecognised record format");
        return -1;
    }
    return 0;
}

int rcdReadRecord(IsuFile& file, bool decode) {
    const int n = isuRead(file, file.record.data(), file.record.size());
    if (n < 0) {
        // Both the end of the file and a missing key become 0, so a read loop can stop without
        // looking at the error code.
        return file.error.code == FS_EENDOFFILE || file.error.code == FS_ENOTFOUND ? 0 : -1;
    }
    if (decode && rcdDecodeRecord(file, size_t(n)) != 0) return -2;
    return n;
}
