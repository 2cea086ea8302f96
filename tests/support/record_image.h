// The record image of a repository record, shared by the record writer (repo_writer.h) and the
// repository builder (repobuild.h): the key region, then one packed item per field in field
// order, written from the packed-record table of the system's field map (not from the kernel's
// reader, so that the two cannot share a misreading):
//   | item                  | bytes                                                          |
//   |-----------------------|----------------------------------------------------------------|
//   | text of n bytes       | n (n < 64), or 0x80 n (64 to 250), then the bytes              |
//   | double-byte text      | 0x81, the byte count, the code units high byte first           |
//   | number                | 0x40 | m (0xC0 | m when negative), the exponent byte, m + 1     |
//   |                       | bytes of digits two a byte: value 0.d1 d2 ... x 10^exponent,   |
//   |                       | m = (digits - 1) / 2, an odd count ends in a 0 nibble          |
//   | k empty fields        | 0x60 | k (k 1 to 31; longer runs as several 0x7F)              |
// Empty fields (an empty text, a zero) are empty items; empty fields at the end are not written.
// The row's field descriptor string is decoded here too, for the same reason.
// Nothing here needs a test framework: the builder program links it.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/srck/context/repo_files.h"

namespace kalvo::test {

struct RepoValue {
    enum Kind { kText, kNumber, kWide } kind = kText;
    std::string text;      // kText: the bytes; kNumber: a decimal text ("-123.45", "0.5")
    std::u16string wide;   // kWide: the code units
};
inline RepoValue repoText(const std::string& text) { return {RepoValue::kText, text, {}}; }
inline RepoValue repoNumber(const std::string& decimal) { return {RepoValue::kNumber, decimal, {}}; }
inline RepoValue repoWide(const std::u16string& units) { return {RepoValue::kWide, "", units}; }

// A record: its key and the values of the fields it fills (1-based field numbers); other
// fields are empty.
struct RepoRecord {
    std::string key;
    std::map<int, RepoValue> fields;
};

// The fields of a descriptor string: length (0 numeric) and double-byte mark; empty when the
// string is malformed.
struct WriterField {
    int length;
    bool wide;
};
std::vector<WriterField> writerFields(const RepoFileRow& row);

// A decimal text ("-12.50", "+3", ".5") as its significant digits (no leading or trailing
// zeros; empty for zero) and exponent: value = 0.digits x 10^exponent. False for a text that is
// not a plain decimal number (no exponent forms, no blanks).
bool decimalDigits(const std::string& text, bool* negative, std::string* digits, int* exponent);

// The packed image of `record`: its key cut or blank-padded to the row's key length, then the
// items. A value whose kind does not match its field, a field number outside the row, a text of
// more than 250 bytes or a number that is no decimal is left out (an empty item) and described
// in `problems` (one text each, "field 7: ..."); the image is made all the same.
std::string packRecordImage(const RepoFileRow& row, const RepoRecord& record,
                            std::vector<std::string>* problems);

// The longest image a record of the row can have (every field at its full length, numbers of
// twelve digits).
int longestRecordImage(const RepoFileRow& row);

}  // namespace kalvo::test
