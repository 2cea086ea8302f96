// What the LS, file, key and CB steps of the generator share: repository reads by the file
// numbers genspc opens them under (gen_records.h), byte writers and the failure exit.
#pragma once

#include <stdint.h>

#include <string>

#include "kernel/srck/generator/gen_records.h"

// Repository files of a generation.
inline constexpr int kGfFunctdef = 1, kGfLsdef = 2, kGfFilespec = 3, kGfFilehdr = 4, kGfFiledef = 5,
                     kGfCbspec = 6, kGfFldspec = 8, kGfObjprop = 21, kGfLsfun1 = 14, kGfLsfun2 = 15, kGfXmlattr = 26;
inline constexpr int kGenTrace = 56;

namespace genls_detail {

// Selects file `file` as the level's current one.
void select(int file);
// The record access of gen_records.h under the steps' short names: field text with trailing
// blanks removed ("" for none), untrimmed, a number field (0 empty), whether it holds a number.
inline std::string text(int file, int field) { return genRecText(file, field); }
inline std::string rawText(int file, int field) { return genRecRawText(file, field); }
inline int number(int file, int field) { return genRecNumber(file, field); }
inline bool hasNumber(int file, int field) { return genRecHasNumber(file, field); }
// Exact read of `key` (blank-padded to the file's key length): 1 found, 0 not found, -1 no
// such file; the error flag stays as it was.
int read(int file, const std::string& key);
// The function's name blank-padded to 32, and an LS key (name + two digits).
inline std::string functionKey() { return genFunctionKey(); }
std::string lsKey(int ls);
std::string upper(std::string s);

// A variable reference (4 or 8 bytes) appended to *out; -1 after the reference error.
int ref(const std::string& name, std::string* out);
// The position of the reference at `at` in `r` (without the subscript mark, bit 31).
inline int32_t refPosition(const std::string& r, size_t at = 0) {
    return int32_t(uint32_t(uint8_t(r[at]) & 0x7F) << 24 | uint32_t(uint8_t(r[at + 1])) << 16 |
                   uint32_t(uint8_t(r[at + 2])) << 8 | uint8_t(r[at + 3]));
}

// The session literal texts the steps read: access-mode letters, command keys, yes-letter.
std::string literal(int number, const char* fallback);

// Thrown to leave an LS step once its error is reported.
struct Failed {};
[[noreturn]] void fail();

}  // namespace genls_detail
