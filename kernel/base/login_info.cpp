// The GUI login-info block (format in login_info.h).
#include "kernel/base/login_info.h"

#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "kernel/base/login_table.h"
#include "kernel/base/neighbours.h"

// Carries the logon texts, a version and a token between kernel and GUI client as one scrambled
// line of letters. A block is created with a fresh token, filled text by text, encoded as a
// request, and later handed to the decoder with the client's reply. The decoder undoes the
// scrambling, applies the lines to that same block and accepts it only when the reply's token
// cancels the block's own; a refused block is freed. Unset texts share one static empty string,
// recognised by its address, so the code that releases texts can tell it from heap memory.
struct LoginInfo {
    int32_t version;
    uint32_t token;
    char* texts[5];  // user, password, station, environ, cmdline: kEmpty or owned
};

namespace {

// Bits 8 to 15 hold 1, which the decoder demands, so a reply without a "V" line keeps an
// acceptable version.
constexpr int32_t kVersion = 0x100;
// The position of a letter is its index in texts; the getters use fixed indexes, so a reordering
// here must be made there too.
constexpr char kLines[5] = {'U', 'P', 'S', 'E', 'C'};
// Compared by address, not by content: a text set to "" is an owned one-byte buffer and still has
// to be freed.
char kEmpty[1] = "";

// Gives -1 for 'T' and 'V' as well, which keeps the numbers out of the text slots.
int lineIndex(char line) {
    for (int i = 0; i < 5; ++i) {
        if (kLines[i] == line) return i;
    }
    return -1;
}

void wipeAndFree(char* text, size_t length) {
    if (!text || text == kEmpty) return;
    // A plain memset just before a free may be dropped by the optimiser; explicit_bzero may not.
    explicit_bzero(text, length);
    baseFree(text);
}

void wipeText(char*& text) {
    if (text != kEmpty) wipeAndFree(text, strlen(text));
    // The slot stays readable after the free, and a second wipe finds nothing to do.
    text = kEmpty;
}

// Replaces `slot` by a copy of the n bytes at text; false when memory runs out.
bool setText(char*& slot, const char* text, size_t n) {
    // The copy is complete before the old text goes, so a failed allocation leaves the slot as it
    // was and text may even point into the old value.
    char* copy = static_cast<char*>(baseAlloc(n + 1));
    if (!copy) return false;
    memcpy(copy, text, n);
    copy[n] = '\0';
    wipeText(slot);
    slot = copy;
    return true;
}

uint16_t randomBits() {
    uint16_t value = 0;
    // An error or a short read falls back to the clock, folding the upper bits onto the lower 16:
    // 0x3B9AC9FF ns gives 0xC9FF ^ 0x3B9A = 0xF265.
    if (getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        value = uint16_t(now.tv_nsec ^ (now.tv_nsec >> 16));
    }
    return value;
}

uint16_t freshToken() {
    for (;;) {
        // A token of 0 would accept a reply without a "T" line: draw again.
        const uint16_t token = uint16_t(randomBits() ^ uint16_t(time(nullptr)));
        if (token != 0) return token;
    }
}

// 'a' gives 0 and 'p' gives 15; anything else, such as 'A' (65 - 97 = -32), gives -1.
int letterValue(char c) {
    const int v = c - logininfo::kFirstLetter;
    return v >= 0 && v < 16 ? v : -1;
}

// Reads the decimal number of a "T" or "V" line (digits only, at most 32 bits).
bool lineNumber(const char* p, size_t n, uint32_t* value) {
    // Ten digits make at most 9999999999, so the 64-bit sum below cannot overflow before the range
    // check. Leading zeros count towards the ten.
    if (n == 0 || n > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + uint64_t(p[i] - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *value = uint32_t(v);
    return true;
}

// Applies the plain lines to the block; false when the reply is malformed or memory runs out.
bool readLines(LoginInfo* block, const char* plain, size_t n) {
    size_t pos = 0;
    while (pos < n) {
        // The plain bytes have no terminator, so the search is bounded by n; a last line without a
        // newline runs to the end.
        const void* nl = memchr(plain + pos, '\n', n - pos);
        const size_t end = nl ? size_t(static_cast<const char*>(nl) - plain) : n;
        const char* line = plain + pos;
        const size_t length = end - pos;
        pos = end + 1;
        if (length == 0) continue;
        uint32_t number = 0;
        const int text = lineIndex(line[0]);
        if (text >= 0) {
            if (!setText(block->texts[text], line + 1, length - 1)) return false;
        } else if (line[0] == 'T') {
            if (!lineNumber(line + 1, length - 1, &number)) return false;
            // With token 77, "T77" leaves 0, while "T78" leaves 3 and the decoder refuses the
            // block.
            block->token ^= number;
        } else if (line[0] == 'V') {
            // The upper limit keeps the conversion to int32_t from turning negative.
            if (!lineNumber(line + 1, length - 1, &number) || number > 0x7FFFFFFFu) return false;
            block->version = int32_t(number);
        }
    }
    return true;
}

}  // namespace

LoginInfo* loginInfoNew() {
    auto* block = static_cast<LoginInfo*>(baseAlloc(sizeof(LoginInfo)));
    if (!block) return nullptr;
    block->version = kVersion;
    block->token = freshToken();
    // No slot may ever be null: encoding and wiping call strlen on whatever is here.
    for (char*& t : block->texts) t = kEmpty;
    return block;
}

char* loginInfoEncode(const LoginInfo* block) {
    if (!block) return nullptr;
    // The longest case, "T4294967295" and "V-2147483648" with their newlines, takes 25 characters
    // and the terminator.
    char numbers[40];
    const int numbersLength = snprintf(numbers, sizeof numbers, "T%u\nV%d\n",
                                       unsigned(block->token), int(block->version));
    size_t textLength[5];
    size_t plainLength = 1 + size_t(numbersLength);
    for (int i = 0; i < 5; ++i) {
        // Anything after a newline would be read back as a line of its own, so the text is cut
        // there.
        const char* nl = strchr(block->texts[i], '\n');
        textLength[i] = nl ? size_t(nl - block->texts[i]) : strlen(block->texts[i]);
        plainLength += 2 + textLength[i];
    }
    auto* plain = static_cast<unsigned char*>(baseAlloc(plainLength));
    char* out = static_cast<char*>(baseAlloc(2 * plainLength + 1));
    if (!plain || !out) {
        baseFree(plain);
        baseFree(out);
        return nullptr;
    }
    size_t n = 1;  // the check byte's place
    memcpy(plain + n, numbers, size_t(numbersLength));
    n += size_t(numbersLength);
    for (int i = 0; i < 5; ++i) {
        plain[n++] = static_cast<unsigned char>(kLines[i]);
        memcpy(plain + n, block->texts[i], textLength[i]);
        n += textLength[i];
        plain[n++] = '\n';
    }
    const auto& T = logininfo::kTable;
    uint8_t check = 0;
    // Must run on the plain bytes, before the loop below scrambles them in place. Each result
    // feeds the next lookup: the first byte 'T' (84) gives T[84] = 39.
    for (size_t i = 1; i < n; ++i) check = T[plain[i] ^ check];
    plain[0] = check;
    uint8_t key = check;
    for (size_t i = 1; i < n; ++i) {
        // With check byte 0x33, 'T' (0x54) becomes 0x67, written as "gh"; the next key is T[0x67]
        // = 0x8C, so a following '1' (0x31) becomes 0xBD, "ln".
        plain[i] = static_cast<unsigned char>(plain[i] ^ key);
        key = T[plain[i]];
    }
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = char(logininfo::kFirstLetter + (plain[i] >> 4));
        out[2 * i + 1] = char(logininfo::kFirstLetter + (plain[i] & 0x0F));
    }
    out[2 * n] = '\0';
    explicit_bzero(plain, plainLength);
    baseFree(plain);
    return out;
}

void loginInfoFreeText(char* text) {
    if (text) wipeAndFree(text, strlen(text));
}

LoginInfo* loginInfoDecode(LoginInfo* block, const char* text, int length) {
    if (!block) return nullptr;
    bool accepted = false;
    if (text && length >= 2 && length % 2 == 0) {
        const size_t n = size_t(length) / 2;
        auto* bytes = static_cast<unsigned char*>(baseAlloc(n));
        // Running out of memory takes the same path as a malformed reply: the block is freed.
        bool wellFormed = bytes != nullptr;
        for (size_t i = 0; wellFormed && i < n; ++i) {
            const int hi = letterValue(text[2 * i]);
            const int lo = letterValue(text[2 * i + 1]);
            wellFormed = hi >= 0 && lo >= 0;
            if (wellFormed) bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        if (wellFormed) {
            uint8_t key = bytes[0];
            for (size_t i = 1; i < n; ++i) {
                // The next key comes from the scrambled byte, so it is saved before the plain byte
                // overwrites it.
                const uint8_t scrambled = bytes[i];
                bytes[i] = static_cast<unsigned char>(scrambled ^ key);
                key = logininfo::kTable[scrambled];
            }
            wellFormed = readLines(block, reinterpret_cast<const char*>(bytes + 1), n - 1);
        }
        accepted = wellFormed && block->token == 0 && ((block->version >> 8) & 0xFF) == 1;
        // The buffer may hold the password in plain form, so it is wiped on refusal as well as on
        // success.
        if (bytes) {
            explicit_bzero(bytes, n);
            baseFree(bytes);
        }
    }
    if (!accepted) {
        loginInfoFree(block);
        return nullptr;
    }
    return block;
}

const char* loginInfoUser(const LoginInfo* block) { return block ? block->texts[0] : kEmpty; }
const char* loginInfoPassword(const LoginInfo* block) { return block ? block->texts[1] : kEmpty; }
const char* loginInfoStation(const LoginInfo* block) { return block ? block->texts[2] : kEmpty; }
const char* loginInfoEnviron(const LoginInfo* block) { return block ? block->texts[3] : kEmpty; }
const char* loginInfoCmdline(const LoginInfo* block) { return block ? block->texts[4] : kEmpty; }
uint32_t loginInfoToken(const LoginInfo* block) { return block ? block->token : 0; }
int32_t loginInfoVersion(const LoginInfo* block) { return block ? block->version : 0; }

int loginInfoSet(LoginInfo* block, char line, const char* text) {
    const int i = lineIndex(line);
    if (!block || i < 0) return -1;
    const char* t = text ? text : "";
    return setText(block->texts[i], t, strlen(t)) ? 0 : -1;
}

void loginInfoSetToken(LoginInfo* block, uint16_t token) {
    if (block) block->token = token;
}

void loginInfoFree(LoginInfo* block) {
    if (!block) return;
    // The texts go first, because clearing the block destroys the only pointers to them.
    for (char*& t : block->texts) wipeText(t);
    explicit_bzero(block, sizeof *block);
    baseFree(block);
}
