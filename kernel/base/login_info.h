// The GUI login-info block: the logon data (user, password, station, environment, command line)
// that the kernel asks the GUI client for, carried in both directions as a scrambled text.
//
// Plain form: one check byte, then the lines "T" token, "V" version, "U" user, "P" password,
// "S" station, "E" environment, "C" command line, in that order, each ending with "\n"; numbers
// in decimal. A text is written up to its first newline (or its end).
//
//   step            rule (T is logininfo::kTable of login_table.h)
//   check byte      r = 0; for each byte b of the lines: r = T[b ^ r]
//   scrambling      key = check byte; for each byte b: s = b ^ key, written; key = T[s]
//   letters         the check byte, then each scrambled byte, as two letters 'a' + half-byte,
//                   the high half first
//
// A reply belongs to the block when the XOR of its "T" numbers into the block's token gives 0 and
// bits 8 to 15 of its version hold 1 (256 to 511). The scrambling hides nothing from anyone who
// holds the table; it is what the GUI client speaks. The block never traces its texts, and wipes
// them before it frees them.
#pragma once

#include <stdint.h>

struct LoginInfo;

// A new block: version 256, a fresh non-zero token (16 random bits XOR the time in seconds),
// every text empty. Null when memory runs out. The caller owns it (loginInfoFree).
LoginInfo* loginInfoNew();

// The encoded text of the block (letters 'a' to 'p', even length), terminated. The caller owns
// it and frees it with loginInfoFreeText. Null when memory runs out.
char* loginInfoEncode(const LoginInfo* block);
// Wipes and frees a text of loginInfoEncode (null is allowed).
void loginInfoFreeText(char* text);

// Decodes the client's reply (`length` letters) into the block. Returns the block when the reply
// belongs to it. Otherwise -- another token, no "T" line, another version, an odd length, a
// character outside 'a' to 'p', or a "T" or "V" line that is not a decimal number -- frees the
// block and returns null. The block's texts are those of the reply's "U", "P", "S", "E" and "C"
// lines (the text after the letter, up to the line's end); other lines are ignored.
LoginInfo* loginInfoDecode(LoginInfo* block, const char* text, int length);

// The texts ("" when not set). Valid until the block changes or is freed.
const char* loginInfoUser(const LoginInfo* block);
const char* loginInfoPassword(const LoginInfo* block);
const char* loginInfoStation(const LoginInfo* block);
const char* loginInfoEnviron(const LoginInfo* block);
const char* loginInfoCmdline(const LoginInfo* block);
uint32_t loginInfoToken(const LoginInfo* block);
int32_t loginInfoVersion(const LoginInfo* block);

// Sets the text of line `line` ('U', 'P', 'S', 'E' or 'C') to a copy of `text`. 0, or -1 for
// another letter or when memory runs out (the old text stays).
int loginInfoSet(LoginInfo* block, char line, const char* text);
// Replaces the token (for tests that need a known request).
void loginInfoSetToken(LoginInfo* block, uint16_t token);

// Wipes and frees the texts and the block (null is allowed).
void loginInfoFree(LoginInfo* block);
