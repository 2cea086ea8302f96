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

void repQuoteField(std::string& out, const uint8_t* text, int length, const uint8_t* delimiter,
                   int delimiterLength, bool number) {
    if (length < 0) length = 0;
    if (number) {
        while (length > 0 && text[0] == ' ') { ++text; --length; }
        while (length > 0 && text[length - 1] == ' ') --length;
    }
    bool quote = length > 0 && (text[0] == ' ' || text[length - 1] == ' ');
    for (int i = 0; !quote && i < length; ++i)
        quote = text[i] == '"' || text[i] == '\r' || text[i] == '\n';
    if (!quote) quote = holdsDelimiter(text, length, delimiter, delimiterLength);
    if (!quote) {
        out.append(reinterpret_cast<const char*>(text), length);
        return;
    }
    out.push_back('"');
    for (int i = 0; i < length; ++i) {
        if (text[i] == '"') out.push_back('"');
        out.push_back(static_cast<char>(text[i]));
    }
    out.push_back('"');
}
