/*
 * Encodes plain lines as a GUI client would and reads the token back out of a request. Both
 * directions run the same chain: the check byte is the first key, and each scrambled byte picks
 * the next key from the table. The bytes travel as pairs of letters.
 */
#include "tests/support/login_reply.h"

#include <vector>

#include "kernel/base/login_table.h"

namespace kalvo::test {

std::string encodeLoginReply(const LoginTexts& texts, uint32_t token, int32_t version) {
    return encodeLoginLines("T" + std::to_string(token) + "\n" + "V" + std::to_string(version) +
                            "\n" + "U" + texts.user + "\n" + "P" + texts.password + "\n" + "S" +
                            texts.station + "\n" + "E" + texts.environ + "\n" + "C" +
                            texts.cmdline + "\n");
}

std::string encodeLoginLines(const std::string& lines) {
    const auto& table = logininfo::kTable;
    // The check byte runs over the plain lines.
    unsigned check = 0;
    for (unsigned char c : lines) check = table[(c ^ check) & 0xFF];
    std::vector<unsigned> bytes{check};
    unsigned key = check;
    for (unsigned char c : lines) {
        const unsigned scrambled = (c ^ key) & 0xFF;
        bytes.push_back(scrambled);
        // The next key comes from the scrambled byte, not the plain one, so the reader can derive
        // it from what it received.
        key = table[scrambled];
    }
    std::string out;
    for (unsigned b : bytes) {
        // Byte 0x4F becomes "ep": 4 is 'e', 15 is 'p'.
        out += char('a' + (b >> 4));
        out += char('a' + (b & 0x0F));
    }
    return out;
}

std::optional<uint32_t> loginRequestToken(const std::string& request) {
    // At least one whole byte is needed, as bytes[0] is the first key.
    if (request.size() < 2 || request.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned> bytes;
    for (size_t i = 0; i < request.size(); i += 2) {
        const int hi = request[i] - 'a', lo = request[i + 1] - 'a';
        if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return std::nullopt;
        bytes.push_back(unsigned(hi * 16 + lo));
    }
    std::string plain;
    unsigned key = bytes[0];
    for (size_t i = 1; i < bytes.size(); ++i) {
        plain += char(bytes[i] ^ key);
        key = logininfo::kTable[bytes[i]];
    }
    size_t pos = 0;
    while (pos < plain.size()) {
        size_t end = plain.find('\n', pos);
        if (end == std::string::npos) end = plain.size();
        if (plain[pos] == 'T') {
            uint64_t value = 0;
            size_t i = pos + 1;
            // Stops as soon as the value passes 32 bits, so the 64-bit sum cannot overflow;
            // "T4294967296" is then refused below.
            for (; i < end && plain[i] >= '0' && plain[i] <= '9' && value <= 0xFFFFFFFFu; ++i)
                value = value * 10 + uint64_t(plain[i] - '0');
            // The first "T" line decides: without digits, or with anything after them, there is no
            // token.
            if (i != end || i == pos + 1 || value > 0xFFFFFFFFu) return std::nullopt;
            return uint32_t(value);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace kalvo::test
