// The GUI client's side of the login-info block, for tests and the scripted GUI client: writes a
// reply from five texts, a token and a version, and reads the token of a kernel's request.
//
// It is written from the block's rules (check byte, scrambling, letters, lines "T", "V", "U",
// "P", "S", "E", "C") and shares nothing with the kernel's codec but the substitution table of
// kernel/base/login_table.h, so that a misreading of those rules in one of the two shows.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

namespace kalvo::test {

struct LoginTexts {
    std::string user, password, station, environ, cmdline;
};

// The encoded reply: letters 'a' to 'p', two per byte, high half first. The texts are written
// whole (a newline in one starts a new line, as a client would send it).
std::string encodeLoginReply(const LoginTexts& texts, uint32_t token, int32_t version);
// The same for any plain lines (each ending with "\n"), for replies a client should not send.
std::string encodeLoginLines(const std::string& lines);

// The token of an encoded request (its "T" line); nullopt when the text does not decode or has
// no "T" line.
std::optional<uint32_t> loginRequestToken(const std::string& request);

}  // namespace kalvo::test
