// The tokenizer for separator-delimited lists with quoting.
#include <string.h>

#include "kernel/base/lookups.h"
#include "kernel/base/neighbours.h"

namespace {

constexpr size_t kMaxSeparators = 5;

bool isSeparator(const Tokenizer* tok, char c) {
    // strchr also finds the terminating zero, so without the first test a zero byte in the data
    // would count as a separator.
    return c != '\0' && strchr(tok->separators, c) != nullptr;
}

}  // namespace

int tokInit(Tokenizer* tok, const char* separators, char* buffer, int size, int32_t value) {
    const size_t count = separators ? strlen(separators) : 0;
    // Tested before the reset below, so a refused separator list leaves the tokenizer as it was.
    if (count > kMaxSeparators) return 0;
    *tok = Tokenizer{};
    // The terminator is not copied: isSeparator relies on the zero left by the reset.
    if (count) memcpy(tok->separators, separators, count);
    tok->value = value;
    tok->capacity = size < 0 ? 0 : size;
    // A caller's buffer is taken as full, ready for tokNext. An allocated one starts with length 0
    // and is filled by tokAppend.
    if (buffer) {
        tok->buffer = buffer;
        tok->length = tok->capacity;
        return 1;
    }
    if (tok->capacity > 0) {
        tok->buffer = static_cast<char*>(baseAlloc(static_cast<size_t>(tok->capacity)));
        if (!tok->buffer) return 0;
        tok->ownBuffer = true;
    }
    return 1;
}

void tokFree(Tokenizer* tok) {
    // Only a buffer from tokInit is freed, and clearing both fields makes a second call do
    // nothing. Position and length stay, so run tokInit again before further use.
    if (tok->ownBuffer) baseFree(tok->buffer);
    tok->buffer = nullptr;
    tok->ownBuffer = false;
}

int tokNext(Tokenizer* tok, const char** start, int* length, int* ender) {
    // A separator at the very end yields no extra empty token: "a," gives just "a". That fits
    // tokAppend, which ends each token with a separator.
    if (tok->position >= tok->length) return 0;
    const char* b = tok->buffer;
    int at = tok->position;
    *ender = 0;
    if (isSeparator(tok, b[at])) {
        *start = b + at;
        *length = 0;
        *ender = static_cast<unsigned char>(b[at]);
        tok->position = at + 1;
        return 1;
    }
    // With "," as separator, "a,b",c including its quotes gives a,b first: the closing quote is at
    // 4, the comma at 5 becomes the ender, and reading goes on at 6.
    if (b[at] == '\'' || b[at] == '"') {
        const char quote = b[at++];
        int end = at;
        while (end < tok->length && b[end] != quote) ++end;
        *start = b + at;
        *length = end - at;
        // Without a closing quote the token runs to the end of the data.
        tok->position = end < tok->length ? end + 1 : end;
        // If other text follows the closing quote directly, the ender stays 0 and that text starts
        // the next token.
        if (tok->position < tok->length && isSeparator(tok, b[tok->position]))
            *ender = static_cast<unsigned char>(b[tok->position++]);
        return 1;
    }
    int end = at;
    while (end < tok->length && !isSeparator(tok, b[end])) ++end;
    *start = b + at;
    *length = end - at;
    if (end < tok->length) *ender = static_cast<unsigned char>(b[end++]);
    tok->position = end;
    return 1;
}

int tokAppend(Tokenizer* tok, const char* text, int n) {
    if (n < 0) return 0;
    bool hasSeparator = false, hasDouble = false, hasSingle = false;
    for (int i = 0; i < n; ++i) {
        hasSeparator = hasSeparator || isSeparator(tok, text[i]);
        hasDouble = hasDouble || text[i] == '"';
        hasSingle = hasSingle || text[i] == '\'';
    }
    // Quoting has no escape, so text with both quote marks is refused, even where it would need no
    // quoting.
    if (hasDouble && hasSingle) return 0;
    // A token beginning with a quote would be read back without it: it is quoted too.
    const bool quoted = hasSeparator || (n > 0 && (text[0] == '"' || text[0] == '\''));
    const int needed = n + 1 + (quoted ? 2 : 0);
    // The 64-bit sum cannot overflow when length and needed are both large. For a,b the need is 3
    // characters, 2 quotes and 1 separator, 6 in all; if they do not fit, nothing is written.
    if (!tok->buffer || int64_t(tok->length) + needed > tok->capacity) return 0;
    char* out = tok->buffer + tok->length;
    const char quote = hasDouble ? '\'' : '"';
    if (quoted) *out++ = quote;
    memcpy(out, text, static_cast<size_t>(n));
    out += n;
    if (quoted) *out++ = quote;
    *out = tok->separators[0];
    tok->length += needed;
    return 1;
}
