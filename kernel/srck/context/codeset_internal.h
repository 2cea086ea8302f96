// The session's code-set state, shared by the code-set layer's own files (codeset.cpp,
// codeset_convert.cpp, codeset_report.cpp).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/srck/context/codeset.h"

// The byte-to-byte table of the last single-byte pair converted.
struct CodeSetTable {
    const CodeSet* from = nullptr;
    const CodeSet* to = nullptr;
    bool valid = false;
    uint8_t map[256] = {};
};

struct CodeSetState {
    std::vector<std::unique_ptr<CodeSet>> sets;  // [0] the built-in default
    CodeSet* session = nullptr;
    const CodeSet* client = nullptr;   // null: the session's
    const CodeSet* request = nullptr;  // null: none yet (the default)
    std::string lastRequestName;
    std::unique_ptr<unsigned char[]> buffer;  // kCsBufferSize bytes, made on first use
    bool nonBinary = false;
    bool fileFailed = false;  // CODESET did not open: not tried again this session
    uint16_t wideX = 0, wideY = 0;
    CodeSetTable table;
};

namespace cs {
// The calling thread's state, with the built-in default in place.
CodeSetState& state();
// The built-in default code set.
void defaultCodeSet(CodeSet& c);
// A loaded code set by number (the session's first), or null; loads nothing.
CodeSet* byNumber(int number);
}  // namespace cs
