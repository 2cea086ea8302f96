// The record writer of the repository builder: it packs field values by a `repoFileTable` row
// into repository records and writes them into real ".zan" files with the ISAM engine, and it
// writes the message file's standard literal texts.
//
// A repository record is its key region (the key, blank-padded to the row's key length), then
// one packed item per field in field order, written from the packed-record table of the
// system's field map (not from the kernel's reader, so that the two cannot share a misreading):
//   text of n bytes: n (n < 64), or 0x80 n (64 to 250), then the bytes;
//   double-byte text: 0x81, the byte count, the code units high byte first;
//   number: 0x40 | m (0xC0 | m when negative), the exponent byte, m + 1 bytes of digits two a
//   byte (value 0.d1 d2 ... x 10^exponent, m = (digits - 1) / 2, an odd count ends in a 0 nibble);
//   k empty fields: 0x60 | k (k 1 to 31; longer runs as several 0x7F); empty fields at the end
//   are not written.
// The writer decodes the row's field descriptor string itself.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/srck/repo_files.h"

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

// The packed record. A value whose kind does not match its field, a field number outside the
// row, or a text of more than 250 bytes adds a test failure (the value is then left out).
std::string packRepoRecord(const RepoFileRow& row, const RepoRecord& record);

// Creates (or empties) <zanpath>/<name in lower case>.zan with `keyLength`-byte keys and writes
// the records (each its key region first) with the ISAM engine, on a thread of its own; adds a
// test failure when the engine refuses a call. The engine must be startable in this process.
// The file takes records of up to `recordLength` bytes (0: the longest given, at least 256).
void writeZanFile(const std::string& zanpath, const std::string& name, int keyLength,
                  const std::vector<std::string>& records, int recordLength = 0);
// Packs and writes the records of a repository file.
void writeRepoFile(const std::string& zanpath, const RepoFileRow& row,
                   const std::vector<RepoRecord>& records);

// The 95 standard literal texts, literal 1 first.
extern const char* const kStandardLiterals[95];
// A message-file record: the 36-byte key ("name" blank-padded to 32, the kind letter, three
// digits), the length byte and the text.
std::string messageRecord(const std::string& file, char kind, int number, const std::string& text);
// The literal records "@LITERAL" kind 'E' 1 to `count` with the standard texts.
std::vector<std::string> standardLiteralRecords(int count = 95);

}  // namespace kalvo::test
