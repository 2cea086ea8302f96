// The output-format option of the report device ("OUTFMT=") and the XML option letters.
#include <ctype.h>
#include <string.h>

#include <string>

#include "kernel/base/layout.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceOptions = TR_AREA_REPORT * 16 + 4;
constexpr char kKeyword[] = "OUTFMT=";

// A quoted delimiter from just after its opening double quote: at most four characters up to the
// closing one; backslash escapes for '"', '\', f, n, r and t, other backslashes stay.
std::string quotedDelimiter(const char* p, const char* end) {
    // The limit counts resulting bytes, so four escapes such as \t take eight characters of input
    // and still fit. A backslash as the very last character has nothing to escape and is kept.
    std::string out;
    while (p < end && *p != '"' && out.size() < 4) {
        if (*p == '\\' && p + 1 < end) {
            const char c = p[1];
            const char mapped = c == '"' ? '"' : c == '\\' ? '\\' : c == 'f' ? '\f' : c == 'n' ? '\n'
                              : c == 'r' ? '\r' : c == 't' ? '\t' : 0;
            if (mapped) {
                out.push_back(mapped);
                p += 2;
                continue;
            }
        }
        out.push_back(*p++);
    }
    return out;
}

}  // namespace

void xmlOpts(XmlState& state, const char* text, int length) {
    // Everything is reset first, so letters from an earlier option text have no lasting effect.
    // Indenting is the one setting that starts switched on, and 'i' turns it off. Letters count in
    // either case and unknown ones are skipped: "EZ" sets explicitOnly and noSeq and leaves indent
    // at 1.
    state.genericNames = state.explicitOnly = state.sourceAttr = state.noSeq = 0;
    state.indent = 1;
    state.depth = 0;
    for (int i = 0; i < length; ++i) {
        switch (tolower(static_cast<unsigned char>(text[i]))) {
        case 'a': state.genericNames = 1; break;
        case 'e': state.explicitOnly = 1; break;
        case 'i': state.indent = 0; state.depth = 0; break;
        case 's': state.sourceAttr = 1; break;
        case 'z': state.noSeq = 1; break;
        default: break;
        }
    }
}

void parseOpt2(ReportDevice& d) {
    const char* text = zmlayout::strText(d.nonSpoolOpts.get());
    const int length = zmlayout::strLength(d.nonSpoolOpts.get());
    trace(kTraceOptions, "parseOpt2: ropt2 '%.*s'\n", length, text);
    // Plain output remains in force when the keyword is absent, nothing follows it, or its first
    // letter is not recognized.
    d.outputMode = 0;
    const std::string all(text, length);
    const size_t at = all.find(kKeyword);
    if (at == std::string::npos) return;
    const char* p = text + at + strlen(kKeyword);
    const char* end = text + length;
    if (p >= end) return;
    // Only a capital D selects delimited output, whereas X is accepted in both cases.
    if (*p == 'D') {
        d.outputMode = 1;
        std::string delimiter = ",";
        const char* next = p + 1;
        if (next < end && *next != ' ') {
            if (*next == '"') {
                const std::string quoted = quotedDelimiter(next + 1, end);
                // An empty pair of quotes keeps the comma, so the delimiter never has length 0.
                if (!quoted.empty()) delimiter = quoted;
            } else if (next + 2 < end) {
                delimiter = std::string(1, next[2]);  // "D=';'": the character two places on
            } else {
                delimiter = std::string(1, *next);    // "D;": the character itself
            }
        }
        // Clears what a longer earlier delimiter left behind. At most four bytes are copied, the
        // limit set by quotedDelimiter.
        memset(d.delimiter, 0, sizeof d.delimiter);
        memcpy(d.delimiter, delimiter.data(), delimiter.size());
        d.delimiterLength = int(delimiter.size());
        trace(kTraceOptions, "parseOpt2: DSL delim len %d '%s'\n", d.delimiterLength,
              reinterpret_cast<const char*>(d.delimiter));
    } else if (*p == 'X' || *p == 'x') {
        d.outputMode = 2;
        xmlOpts(d.xml, p + 1, int(end - p - 1));
    }
}

// Returns 1 when the text holds a markup character that is not already part of one of the five
// named entities. "a&lt;b" gives 0, while "a&b" and the numeric form "&#38;" give 1.
int xmlNeedsEscape(const char* text, int length) {
    static const char* const kEntities[] = {"amp;", "lt;", "gt;", "apos;", "quot;"};
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '&') {
            int skip = 0;
            for (const char* e : kEntities) {
                const int n = int(strlen(e));
                // The length test comes first so that memcmp does not read past the end when the
                // text stops in the middle of an entity.
                if (i + 1 + n <= length && memcmp(text + i + 1, e, n) == 0) {
                    skip = n;
                    break;
                }
            }
            if (!skip) return 1;
            // Moves to the entity's semicolon; the loop's own increment then steps past it.
            i += skip;
        } else if (c == '<' || c == '>' || c == '"' || c == '\'') {
            return 1;
        }
    }
    return 0;
}
