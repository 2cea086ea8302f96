// The quoting of one field of a delimited report record, shared by every writer of delimited
// report output so that all of them read back the same way.
#pragma once

#include <stdint.h>

#include <string>

// Appends `text` to `out` as one field: a text that begins or ends with a blank, or holds the
// delimiter, a double quote, a carriage return or a line feed is enclosed in double quotes with
// each inner double quote doubled; any other text is appended as it stands. The check works on
// bytes, so it holds in every code set (a multi-byte character never holds these ASCII bytes in
// the code sets the kernel supports). With `number`, the text (a number's display form) first
// loses its leading and trailing blanks.
void repQuoteField(std::string& out, const uint8_t* text, int length, const uint8_t* delimiter,
                   int delimiterLength, bool number);
// Whether repQuoteField encloses `text` (as it stands, not trimmed) in double quotes.
bool repFieldNeedsQuotes(const uint8_t* text, int length, const uint8_t* delimiter, int delimiterLength);
