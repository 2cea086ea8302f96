// CODESET records for the tests, derived from an iconv code page: the 'H' record, the 256 'A'
// records (classes, Unicode value, case partner; collation numbers equal to the bytes), the 'B'
// and 'C' records given, and the 'X' record of the number. Each record is the 14-byte key and
// the text, as the kernel reads it (kernel/srck/context/codeset.h has the layout); writeZanFile
// puts them into "<zanpath>/codeset.zan".
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace kalvo::test {

struct CodeSetSource {
    std::string name;        // up to 8 characters
    int number = 0;          // 'H' and 'X'
    std::string iconvName;   // "CP1252", "SHIFT_JIS", "EUC-JP", "UTF-8", ...
    int maxBytes = 1;
    int defaultChar = '?';
    std::vector<std::pair<int, int>> equivalents;        // 'B': a double-byte value, its equivalent
    std::vector<std::vector<int>> combinations;          // 'C': first, second, combined
    std::vector<std::pair<int, int>> collation;          // bytes whose collation number differs
};

// The records of one code set, 'X' last.
std::vector<std::string> codeSetRecords(const CodeSetSource& source);
// The text of a record without its key, by the key (a test changes or drops records by key).
std::string codeSetKey(char type, const std::string& name, int sequence);
// The sets the tests use: CODE1252 (1), CODE0850 (2), CODE0437 (3), SHIFTJIS (18), EUC
// (19) and UTF8 (12).
std::vector<CodeSetSource> standardCodeSets();
// The records of the standard set `name` alone (none for another name).
std::vector<std::string> standardCodeSetRecords(const std::string& name);

// The bytes iconv gives for `bytes` from one of its code pages to another; false when it refuses.
bool iconvBytes(const std::string& from, const std::string& to, const std::string& bytes, std::string* out);

}  // namespace kalvo::test
