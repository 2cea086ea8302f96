// Fuzz target: a stored record through the record codec (utilities/rcd.h).
//
// The input's first byte picks the key: below 128 one raw key field of (byte % 40) bytes, else
// (byte % 8) key fields whose lengths are the next bytes (% 16). The rest is the record, decoded
// from a buffer of exactly its size (the sanitizers see every byte read past it).
//
// The codec must stay inside the record, keep at most 256 fields, and give texts that are what
// the record holds: a text field's bytes appear in the record and all text fields together are
// no longer than the record; a number's text has only digits, at most one point, a leading "-"
// and an "e" exponent; an empty field is empty. Day-number texts are empty or MM-DD-YYYY.
//
// Seeds: the examples of the codec's tests (texts, numbers in both signs and forms, runs).
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/fuzz/fuzz_support.h"
#include "utilities/rcd.h"

using kalvo::fuzz::fail;

namespace {

void seed(const char* name, std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(char(b));
    kalvo::fuzz::writeSeed(name, s);
}

bool numberText(const std::string& t) {
    size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    int points = 0, digits = 0;
    for (; i < t.size() && t[i] != 'e'; ++i) {
        if (t[i] == '.') {
            if (++points > 1) return false;
        } else if (t[i] >= '0' && t[i] <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    if (i == t.size()) return true;
    ++i;
    if (i < t.size() && t[i] == '-') ++i;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    if (kalvo::fuzz::wantSeeds()) {
        seed("text", {8, 'K', 'E', 'Y', '0', '0', '0', '0', '1', 0x03, 'A', 'B', 'C'});
        seed("long-text",
             {4, 'K', '0', '0', '1', 0x80, 0x05, 'a', 'b', 'c', 'd', 'e', 0x63, 0x01, 'x'});
        seed("numbers",
             {2, 'K', '1', 0x42, 0x02, 0x12, 0x34, 0x50, 0xC0, 0x01, 0x70, 0x40, 0x0C, 0x15});
        seed("wide", {2, 'K', '1', 0x81, 0x04, 0x00, 'A', 0x00, 'B', 0x61, 0x02, 'z', 'z'});
        seed("key-fields", {130, 3, 5, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 'Q'});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t at = 1;
    int keyLength = 0;
    std::vector<int> keyFields;
    if (data[0] < 128) {
        keyLength = data[0] % 40;
    } else {
        const int count = data[0] % 8;
        for (int i = 0; i < count && at < size; ++i) keyFields.push_back(data[at++] % 16);
    }
    const size_t length = size - at;
    const unsigned char* record = data + at;  // libFuzzer's buffer ends with the input
    RcdFields fields;
    const int rc = rcdDecode(record, length, keyFields, keyLength, &fields);
    if (rc != 0 && rc != -1) fail("the decoder answers neither 0 nor -1");
    if (fields.fields.size() > size_t(kRcdMaxFields)) fail("more than 256 fields");
    const std::string whole(reinterpret_cast<const char*>(record), length);
    size_t textBytes = 0;
    for (const RcdField& f : fields.fields) {
        if (f.type == RCD_TEXT) {
            textBytes += f.text.size();
            if (!f.text.empty() && whole.find(f.text) == std::string::npos) {
                fail("a text field holds bytes the record has not");
            }
        } else if (f.type == RCD_NUMBER) {
            if (!numberText(f.text)) fail("a number renders as \"" + f.text + "\"");
        } else if (f.type == RCD_EMPTY) {
            if (!f.text.empty()) fail("an empty field has text");
        } else {
            fail("a field of an unknown type");
        }
        const std::string date = rcdDateText(f.text);
        if (!date.empty() && (date.size() != 10 || date[2] != '-' || date[5] != '-')) {
            fail("a day number renders as \"" + date + "\"");
        }
    }
    if (textBytes > length) fail("the text fields hold more bytes than the record");
    return 0;
}
