// The description report of a code set.
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "kernel/srck/context/codeset.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Renders a code set as a fixed-column text and, on request, sends that text to the trace line by
// line. csReportText builds the whole report through the line helper, which ends each line with a
// newline; csReport relies on that newline to split the text again. The test compares headings and
// columns literally, so a change of wording or spacing must be made there too.
void line(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void line(std::string* out, const char* format, ...) {
    // A longer line is cut to 255 characters, and the newline is still added.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *out += text;
    *out += '\n';
}

char yn(uint8_t classes, uint8_t bit) { return (classes & bit) ? 'Y' : 'N'; }

}  // namespace

std::string csReportText(const CodeSet* cs) {
    std::string out;
    if (!cs) return out;
    line(&out, "%s", std::string(80, '*').c_str());
    line(&out, "C o d e   s e t   d e s c r i p t i o n    f o r : %s ", cs->name);
    line(&out, "Code Set Number   (KAL-VO defined ) \t: %6.6d ", cs->number);
    line(&out, "Maximum number of bytes  \t\t: %x ", cs->maxBytes);
    line(&out, "Default character   \t\t\t: %c ", cs->defaultChar);
    line(&out, "Code Set Detail Information  ");
    line(&out, "Seq\t Disp  St-End Control Upper     Alpha Num Punct Wide  Collate Unicode");
    line(&out, "No \t lay   DBCS   Char    Case                      Value Number  Value");
    for (int b = 0; b < 256; ++b) {
        const uint8_t c = cs->classes[b];
        // Three blanks keep the columns aligned when a byte is not marked displayable.
        char shown[8] = "   ";
        if (c & CS_DISPLAY) snprintf(shown, sizeof shown, "[%c]", b);
        // The precision 0 in %3.0x prints nothing for byte 0, hence "[   ]". The last pair reads b
        // in two ways: unicode[b] is the value of byte b, while reverse[b] is the byte whose
        // Unicode value is b. Byte 0x80 with value 0x20AC therefore shows 20ac/3f when no byte has
        // the value 0x80.
        line(&out, "%3.3d[%3.0x] %c%s  %c-%c    %c       %c[%3.3x]  %c     %c   %c     %x  %3.3d\t%x/%x", b, b,
             yn(c, CS_DISPLAY), shown, yn(c, CS_DBCS_FIRST), yn(c, CS_DBCS_SECOND), yn(c, CS_CONTROL),
             yn(c, CS_UPPER), cs->casePartner[b], yn(c, CS_ALPHA), yn(c, CS_NUMERIC), yn(c, CS_PUNCT), cs->wide[b],
             cs->collation[b], cs->unicode[b], cs->reverse[b]);
    }
    if (cs->equivalentCount > 0) {
        line(&out, "C o d e s e t W i d e  E q i v a l e n t s   f o r : %s ", cs->name);
        line(&out, "These tables are used to Katakana characters to Hiragana Characters");
        for (int i = 0; i < cs->equivalentCount; ++i) {
            const uint16_t* e = cs->equivalents[i];
            line(&out, "[%2.2d]  %4.4x[%6.6d] is equivalent to %4.4x[%6.6d] ", i + 1, e[0], e[0], e[1], e[1]);
        }
    }
    if (cs->combinationCount > 0) {
        line(&out, "C o d e   s e t   W i d e  C o m b o s   f o r : %s ", cs->name);
        line(&out, "These tables are used to convert two Katakana characters to ");
        line(&out, "a single Kanji character");
        for (int i = 0; i < cs->combinationCount; ++i) {
            const uint16_t* e = cs->combinations[i];
            // The stored key packs both characters: 0xB6DE splits into 0xB6 and 0xDE.
            const int first = e[0] >> 8, second = e[0] & 0xFF;
            line(&out, "[%2.2d]  %4.4x[%6.6d] + %4.4x[%6.6d] = %4.4x[%6.6d] ", i + 1, first, first, second, second,
                 e[1], e[1]);
        }
    }
    return out;
}

void csReport(const CodeSet* cs) {
    const std::string text = csReportText(cs);
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        // The text goes through %.*s because a byte line can itself contain a percent sign.
        trace(TR_AREA_MISC * 16 + 9, "%.*s\n", int(end - from), text.c_str() + from);
        from = end + 1;
    }
}
