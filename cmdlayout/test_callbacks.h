// The two host callbacks of the model library's tests: a trace that records its lines per
// thread, and a translation that wraps a text in brackets and counts its calls.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace cmdlayout::test {

// Trace lines of the calling thread, as the host's trace function would write them.
inline std::vector<std::string>& traceLines() {
    thread_local std::vector<std::string> lines;
    return lines;
}

inline int recordTrace(int level, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    traceLines().push_back(std::to_string(level) + " " + line);
    return 0;
}

inline int& translateCalls() {
    thread_local int calls = 0;
    return calls;
}

// Translates a text T to "[T]" (short-string form), counting its calls.
inline int bracketTranslate(unsigned char* text, unsigned char* mode, int displayLength,
                            int meaningId, unsigned char** result) {
    (void)mode;
    (void)displayLength;
    (void)meaningId;
    thread_local unsigned char buffer[256];
    ++translateCalls();
    size_t length = text[1];
    if (length + 2 > 250) length = 248;
    buffer[0] = 250;
    buffer[1] = static_cast<unsigned char>(length + 2);
    buffer[2] = '[';
    std::memcpy(buffer + 3, text + 2, length);
    buffer[3 + length] = ']';
    buffer[4 + length] = 0;
    *result = buffer;
    return 0;
}

}  // namespace cmdlayout::test
