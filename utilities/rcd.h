// The record codec and the field dictionary of the ISAM utilities.
//
// An application record as the FSI returns it: the key (one raw field of the key length, or,
// with the file's field layout loaded, one raw field per key field of the layout, each of its
// length), then packed items up to the record's end. The items are the field map's (their
// lengths are read with the field map's own reader, itemLength of kernel/fsi/fieldmap.h):
//
//   | first byte        | item                                     | decoded as               |
//   |-------------------|------------------------------------------|--------------------------|
//   | 0x00 .. 0x3F      | a text of that many bytes                | text                     |
//   | 0x80              | a text: a length byte, the bytes         | text                     |
//   | 0x81              | a double-byte text: a byte count, bytes  | one text of its bytes    |
//   | 0x40|m, 0xC0|m    | a number (0xC0 negative): an exponent    | number, rendered as text |
//   |                   | byte (signed), m + 1 bytes of digits two |                          |
//   |                   | a byte, high nibble first; a last low    |                          |
//   |                   | nibble of 0 is no digit                  |                          |
//   | 0x61 .. 0x7F      | b - 0x60 empty fields                    | empty fields             |
//   | 0x60, 0x82..0xBF, | no item                                  | the record fails         |
//   | 0xE0 .. 0xFF      |                                          |                          |
// A number's value is 0.d1 d2 ... dn x 10^exponent. Empty fields at the record's end are not
// added. A record fails ("Unrecognised record format") for a byte no item starts with, an item
// or key field past the record's end, a digit above 9 or a 257th field; nothing is read outside
// the record.
//
// The field dictionary "filedef.zan" is an ISAM file of one record per field of every file, keyed
// by the file's name (32 bytes, upper case, blank-padded) and a 3-digit sequence; the decoded
// fields it uses: 1 type (a "K" in it marks a key field), 2 name, 3 length, 4 dimension (0 or 1:
// one occurrence), 5 external format ("DATE": a day number), 10 alternate name.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct IsuFile;

enum : int { RCD_TEXT = 0, RCD_NUMBER = 1, RCD_EMPTY = 3 };
inline constexpr int kRcdMaxFields = 256;

struct RcdField {
    std::string text;  // the bytes (a number's rendered text; empty for an empty field)
    int type = RCD_TEXT;
};

// One decoded record.
struct RcdFields {
    std::vector<RcdField> fields;  // at most kRcdMaxFields
};

// One field of a file's layout (texts cut to 49, 9, 49 and 49 characters).
struct FiledefField {
    uint16_t length = 0;
    uint16_t dimension = 0;
    std::string name;
    std::string type;
    std::string alternateName;
    std::string externalFormat;
};

// Decodes `length` bytes of `record` into `out`: a key of `keyFields` raw fields (their lengths)
// or, when `keyFields` is empty, one raw field of `keyLength` bytes (cut at the record's end),
// then the items. 0, or -1 for a record that fails (no message; `out` then holds the fields
// decoded before the fault).
int rcdDecode(const unsigned char* record, size_t length, const std::vector<int>& keyFields,
              int keyLength, RcdFields* out);
// The text of a number: `digits` (the decimal digits, most significant first), its sign and
// exponent (value 0.digits x 10^exponent): scientific ("1.5e11") when the exponent is above 10 or
// below -6, else plain ("123.45", ".0012345", "1200", "-7"); empty for no digits.
std::string rcdNumberText(const std::string& digits, bool negative, int exponent);
// The text of field `n` (0 is the first key field), or null beyond the field count.
const char* rcdFieldText(const RcdFields& fields, int n);
// Writes "Field [%d] Length [%d] Type [%d] Data [%s]\n" for every field and a final "\n".
void rcdPrintFields(const RcdFields& fields, FILE* out);

// A day number (1 is 1 January 1800, Gregorian; 438291 is 31 December 2999) as "MM-DD-YYYY";
// empty for a text that is no whole number in that range.
std::string rcdDateText(const std::string& dayNumber);

// Reads the next record of `file` in its read mode into its record buffer (a read of mode GE
// uses the key at the buffer's start) and, with `decode`, decodes it into file.decoded with the
// file's layout. The record's length; 0 at the end or for a key not found; -1 for a read failure
// (the FSI's code and text in file.error, no message); -2 for a record that does not decode
// ("Error reading %s; %s." with "Unrecognised record format" queued).
int rcdReadRecord(IsuFile& file, bool decode);
// Decodes file.record (its first `length` bytes) into file.decoded. 0 or -1 (message queued).
int rcdDecodeRecord(IsuFile& file, size_t length);

// Loads the layout of `file` from "<folder>filedef.zan" (the folder text ends with "/"): the
// records whose first 32 bytes are the base name of file.storedName, blank-padded. "Error
// opening %s; %s." and "Error reading %s; %s."; the layout is marked loaded in every case (empty
// after a failure). 0 or -1.
int rcdLoadLayout(IsuFile& file, const std::string& folder);
// The dictionary key of a stored name: its base name, upper case, blank-padded to 32 (a longer
// name is cut).
std::string rcdDictionaryKey(const std::string& storedName);
// Writes the layout to `path` (created or replaced): per field, numbered from 1, "\n[%3.3d] [%s]
// Type [%s],Dimension [%d],Alternate Name [%s] Length [%d], External Format [%s]"; the file
// appears whole or not at all. 0, or -1 ("Error opening %s; %s.", "Error writing %s; %s.").
int rcdWriteLayout(const IsuFile& file, const std::string& path);
