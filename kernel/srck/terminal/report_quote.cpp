/*
 * Decides whether a field of a delimited record needs double quotes and appends it in the right
 * form. repQuoteField trims numbers first, then asks repFieldNeedsQuotes, which searches for
 * longer delimiters through holdsDelimiter.
 */
#include "kernel/srck/terminal/report_quote.h"

#include <string.h>

namespace {

bool holdsDelimiter(const uint8_t* text, int length, const uint8_t* delimiter, int delimiterLength) {
    if (delimiterLength <= 0) return false;
    for (int i = 0; i + delimiterLength <= length; ++i)
        if (memcmp(text + i, delimiter, delimiterLength) == 0) return true;
    return false;
}

}  // namespace

bool repFieldNeedsQuotes(const uint8_t* text, int length, const uint8_t* delimiter, int delimiterLength) {
    // An empty field is written without quotes, and the return also protects the access to
    // text[length - 1].
    if (length <= 0) return false;
    bool quote = length > 0 && (text[0] == ' ' || text[length - 1] == ' ');
    // A one-byte delimiter is checked in the same pass as the other characters; other lengths need
    // a second search.
    if (delimiterLength == 1) {
        const uint8_t d = delimiter[0];
        for (int i = 0; !quote && i < length; ++i) {
            const uint8_t c = text[i];
            quote = c == '"' || c == '\r' || c == '\n' || c == d;
        }
    } else {
        for (int i = 0; !quote && i < length; ++i)
            quote = text[i] == '"' || text[i] == '\r' || text[i] == '\n';
        if (!quote) quote = holdsDelimiter(text, length, delimiter, delimiterLength);
    }
    return quote;
}

void repQuoteField(std::string& out, const uint8_t* text, int length, const uint8_t* delimiter,
                   int delimiterLength, bool number) {
    if (length < 0) length = 0;
    if (number) {
        // Trimming precedes the check, so a padded "  12 " comes out as 12 and not in quotes.
        while (length > 0 && text[0] == ' ') { ++text; --length; }
        while (length > 0 && text[length - 1] == ' ') --length;
    }
    if (!repFieldNeedsQuotes(text, length, delimiter, delimiterLength)) {
        out.append(reinterpret_cast<const char*>(text), length);
        return;
    }
    out.push_back('"');
    for (int i = 0; i < length; ++i) {
        // With a comma as delimiter, the text a"b becomes "a""b".
        if (text[i] == '"') out.push_back('"');
        out.push_back(static_cast<char>(text[i]));
    }
    out.push_back('"');
}
