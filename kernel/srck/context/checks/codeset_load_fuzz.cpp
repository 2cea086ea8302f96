// Fuzz target: damaged CODESET records through the code-set loader (csLoad).
//
// The records start as a whole, well-formed code set "FZ" (identity tables, two wide
// equivalents, one combination). The input then changes them, piece by piece: a piece is a
// length byte n and n bytes; a piece of 14 bytes or more is a record (its first 14 bytes the key)
// that replaces or adds the record of that key, a shorter one removes the record whose key starts
// with those bytes. Keys are mostly those of "FZ" because the pieces may begin with one of them.
//
// Checks: a load gives all or nothing: when csLoad answers a code set, every byte's 'A' record and
// the 'H' record were there and whole (30 and 13 text bytes at least), its maximum bytes are 1 to
// 3, its reverse map holds only bytes whose Unicode value is the index (or '?'), the equivalents
// and combinations are the consecutive records from 1; the report and a conversion through it stay
// in bounds.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "kernel/srck/context/codeset.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

using Records = std::map<std::string, std::string>;

std::string key(char type, int sequence) {
    char k[kCsKeyLength];
    csRecordKey(type, "FZ", sequence, k);
    return std::string(k, kCsKeyLength);
}

Records wellFormed() {
    Records r;
    r[key('H', -1)] = key('H', -1) + "    42    63" "1";
    char text[64];
    for (int b = 0; b < 256; ++b) {
        const bool control = b < 32 || b == 127;
        snprintf(text, sizeof text, "%cNN%cNNNL%6d%4d%6d%6d", control ? 'N' : 'Y', control ? 'Y' : 'N', 0, b,
                 b < 128 ? b : 0x2500 + b, 0);
        r[key('A', b)] = key('A', b) + text;
    }
    r[key('B', 1)] = key('B', 1) + "33601 33440";
    r[key('B', 2)] = key('B', 2) + "33602 33442";
    r[key('C', 1)] = key('C', 1) + "  182   222 33611";
    return r;
}

int readRecord(void* context, const char* k, unsigned char* record, int capacity) {
    const Records& r = *static_cast<const Records*>(context);
    const auto it = r.find(std::string(k, kCsKeyLength));
    if (it == r.end()) return -1;
    const int n = int(it->second.size()) < capacity ? int(it->second.size()) : capacity;
    memcpy(record, it->second.data(), size_t(n));
    return n;
}

int textLength(const Records& r, const std::string& k) {
    const auto it = r.find(k);
    return it == r.end() ? -1 : int(it->second.size()) - kCsKeyLength;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (kalvo::fuzz::wantSeeds()) {
        kalvo::fuzz::writeSeed("empty", "");
        const std::string a65 = key('A', 65) + "YNNNYNNU     0  65    65    97";
        kalvo::fuzz::writeSeed("one-record", std::string(1, char(a65.size())) + a65);
        kalvo::fuzz::writeSeed("drop-h", std::string(1, char(9)) + key('H', -1).substr(0, 9));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Records records = wellFormed();
    for (size_t at = 0; at < size;) {
        const size_t n = data[at++];
        if (at + n > size) break;
        const std::string piece(reinterpret_cast<const char*>(data + at), n);
        at += n;
        if (n >= size_t(kCsKeyLength)) {
            records[piece.substr(0, kCsKeyLength)] = piece;
        } else {
            for (auto it = records.begin(); it != records.end(); ++it)
                if (it->first.compare(0, n, piece) == 0) {
                    records.erase(it);
                    break;
                }
        }
    }
    const std::unique_ptr<CodeSet> cs = csLoad("FZ", readRecord, &records);
    if (!cs) return 0;
    if (textLength(records, key('H', -1)) < 13) fail("loaded without a whole 'H' record");
    for (int b = 0; b < 256; ++b)
        if (textLength(records, key('A', b)) < 30) fail("loaded without a whole 'A' record");
    if (cs->maxBytes < 1 || cs->maxBytes > 3) fail("maximum bytes out of range");
    for (int u = 0; u < 256; ++u)
        if (cs->reverse[u] != '?' && (cs->reverse[u] > 255 || cs->unicode[cs->reverse[u]] != u))
            fail("a reverse-map entry whose byte has another value");
    if (cs->equivalentCount < 0 || cs->equivalentCount > kCsMaxEquivalents) fail("equivalent count out of range");
    for (int i = 1; i <= cs->equivalentCount; ++i)
        if (textLength(records, key('B', i)) < 0) fail("an equivalent without its record");
    if (cs->combinationCount < 0 || cs->combinationCount > kCsMaxCombinations) fail("combination count out of range");
    for (int i = 1; i <= cs->combinationCount; ++i)
        if (textLength(records, key('C', i)) < 0) fail("a combination without its record");
    const std::string report = csReportText(cs.get());
    if (report.empty()) fail("no report of a loaded set");
    unsigned char text[256];
    for (int b = 0; b < 256; ++b) text[b] = uint8_t(b);
    int length = -1;
    const unsigned char* out = csConvert(text, 256, kCsBufferSize - 1, cs.get(), cs.get(), &length);
    if (out && (length < 0 || length > kCsBufferSize - 1)) fail("a conversion length out of range");
    csRelease();
    return 0;
}
