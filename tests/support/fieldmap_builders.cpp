// Test builders of the field map (see fieldmap_builders.h).
#include "tests/support/fieldmap_builders.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fieldconv.h"

using namespace zmlayout;

namespace kalvo::test {

// ---- DataArea --------------------------------------------------------------------------------
DataArea::DataArea(size_t bytes) : memory_((bytes + 7) / 8, 0) {}

// Lays out one field behind the used part of the area and answers its header's offset in 16-bit
// words. On an empty area, text(10, 3) has 12 value bytes and so slots of 16: the header stands at
// byte 8, the stride word holds 8, 56 bytes are used and the descriptor is 4. The next field's
// header is at byte 64, descriptor 32. Since a header never stands before byte 8, no field gets
// descriptor 0.
uint32_t DataArea::place(int valueBytes, uint8_t kind, int occurrences, uint8_t flags0,
                         uint8_t flags1, void (*init)(unsigned char*, int), int capacity) {
    const int slot = (2 + valueBytes + 7) & ~7;  // header + value, 8-aligned
    used_ = (used_ + 7) & ~size_t(7);
    const size_t header = used_ + 8;  // stride and spare words, then 4 bytes of padding
    const size_t need = header + size_t(slot) * size_t(occurrences);
    // Thrown before any slot is written, so the fields placed earlier stay usable.
    if (need > memory_.size() * 8) throw std::runtime_error("DataArea: full");
    unsigned char* base = reinterpret_cast<unsigned char*>(memory_.data());
    // Stands four bytes before the first header, where field() looks for it. A single slot stores
    // 0.
    putUint16(base + header - 4, static_cast<uint16_t>(occurrences > 1 ? slot / 2 : 0));
    for (int k = 0; k < occurrences; ++k) {
        unsigned char* f = base + header + size_t(slot) * size_t(k);
        f[0] = static_cast<unsigned char>(kind | flags0);
        f[1] = flags1;
        // `init` is a plain function pointer, so the lambdas passed in can't capture anything; the
        // capacity therefore travels as an argument.
        init(f + 2, capacity);
    }
    used_ = need;
    return uint32_t(header / 2);
}

uint32_t DataArea::text(int capacity, int occurrences, uint8_t flags0, uint8_t flags1) {
    return place(2 + capacity, FIELD_TEXT, occurrences, flags0, flags1,
                 [](unsigned char* v, int c) { strInitShort(v, c); }, capacity);
}
uint32_t DataArea::longText(int capacity, int occurrences, uint8_t flags0, uint8_t flags1) {
    return place(kLongSlotSize - kSlotString, FIELD_LONGTEXT, occurrences, flags0, flags1,
                 [](unsigned char* v, int c) {
                     // Zeroing leaves the slot without a text, which is how set() knows that it
                     // still has to allocate one.
                     memset(v, 0, size_t(kLongSlotSize - kSlotString));
                     v[0] = static_cast<unsigned char>(kLongMarker);
                     putInt32(v + kLongCapacity, c);
                 },
                 capacity);
}
uint32_t DataArea::wide(int capacity, int occurrences, uint8_t flags0, uint8_t flags1) {
    return place(2 + 2 * capacity, FIELD_WIDE, occurrences, flags0, flags1,
                 [](unsigned char* v, int c) {
                     // The capacity is kept in one byte, so it may not exceed 255; the units
                     // follow behind these two bytes.
                     v[0] = static_cast<unsigned char>(c);
                     v[1] = 0;
                 },
                 capacity);
}
uint32_t DataArea::number(int capacity, int occurrences, uint8_t flags0, uint8_t flags1) {
    return place(numSize(capacity), FIELD_NUMBER, occurrences, flags0, flags1,
                 [](unsigned char* v, int c) { numInit(v, c); }, capacity);
}

// Turns the descriptor into bytes and adds the stride for each occurrence, counted from 0:
// descriptor 4 with stride 8 and occurrence 2 gives byte 8 + 32 = 40. A single slot has stride 0,
// so every occurrence number leads to the same slot. The number is not checked against the count
// given to place().
unsigned char* DataArea::field(uint32_t d, int occurrence) {
    unsigned char* f = reinterpret_cast<unsigned char*>(base()) + 2 * size_t(d);
    return f + 2 * size_t(getUint16(f - 4)) * size_t(occurrence);
}
// The value starts behind the two header bytes.
ZMStr* DataArea::str(uint32_t d, int k) { return reinterpret_cast<ZMStr*>(field(d, k) + 2); }
ZMWStr* DataArea::wstr(uint32_t d, int k) { return reinterpret_cast<ZMWStr*>(field(d, k) + 2); }
ZMNum* DataArea::num(uint32_t d, int k) { return reinterpret_cast<ZMNum*>(field(d, k) + 2); }

void DataArea::set(uint32_t d, const std::string& text, int k) {
    // Only the first set() of a long slot allocates; later ones reuse its text. The allocation
    // takes the field's header address, not the value's.
    if (strIsLong(str(d, k)) && !strText(str(d, k)) && ZMStrAllocLong(field(d, k)) != 0) {
        throw std::runtime_error("DataArea: no long text");
    }
    ZMStrAssignN(str(d, k), text.data(), int(text.size()));
}
std::string DataArea::get(uint32_t d, int k) {
    const ZMStr* s = str(d, k);
    // A long slot that was never set has no text and reads as an empty string.
    return strText(s) ? std::string(strText(s), size_t(strLength(s))) : std::string();
}
void DataArea::setNumber(uint32_t d, const std::string& value, int k) {
    // The conversion reads a ZMStr, so the decimal text goes through a temporary one.
    ZMStrBuffer<80> s;
    ZMStrAssignN(s.get(), value.data(), int(value.size()));
    stoN(s.get(), num(d, k));
}
std::string DataArea::getNumber(uint32_t d, int k) {
    const ZMNum* n = num(d, k);
    if (numIsZero(n)) return "0";
    std::string out = numNegative(n) ? "-" : "";
    // The exponent is the number of digits before the decimal point. Digits 1 2 5 give "12.5" with
    // exponent 2 and "0.00125" with -2; digits 1 2 with exponent 4 are filled up to "1200".
    const int count = numCount(n), e = numExponent(n);
    if (e <= 0) {
        out += "0.";
        out += std::string(size_t(-e), '0');
        for (int j = 0; j < count; ++j) out += char('0' + numDigit(n, j));
        return out;
    }
    for (int j = 0; j < e; ++j) out += char('0' + (j < count ? numDigit(n, j) : 0));
    if (count > e) {
        out += '.';
        for (int j = e; j < count; ++j) out += char('0' + numDigit(n, j));
    }
    return out;
}
void DataArea::setWide(uint32_t d, const std::string& text, int k) {
    ZMWStr* w = wstr(d, k);
    int n = int(text.size());
    // Text beyond the slot's capacity is cut, not refused.
    if (n > wstrCapacity(w)) n = wstrCapacity(w);
    // The cast to unsigned keeps characters above 0x7F from being sign-extended: 0xE9 becomes unit
    // 0x00E9.
    for (int i = 0; i < n; ++i) wstrSetUnit(w, i, static_cast<unsigned char>(text[size_t(i)]));
    wstrSetLength(w, n);
}

// ---- Layout ----------------------------------------------------------------------------------
uint32_t Layout::add(int typeWord, int length, int places, int sign) {
    // Taken before the entry is appended, so the first entry answers 0 and the second 5.
    const uint32_t at = position();
    unsigned char e[kLayoutEntrySize];
    cvtPutLayout(e, typeWord, length, places, sign);
    bytes.insert(bytes.end(), e, e + kLayoutEntrySize);
    return at;
}

// ---- Program ---------------------------------------------------------------------------------
void Program::count(bool skipCount) {
    if (expectSkip_ != skipCount) {
        words.push_back(0);  // an empty count keeps the alternation
        if (expectSkip_ && !packed_) words.push_back(0);
        expectSkip_ = !expectSkip_;
    }
    expectSkip_ = !expectSkip_;
}
// Behind a control word the alternation starts over with a field count.
void Program::control() { expectSkip_ = false; }

Program& Program::fields(std::initializer_list<uint32_t> d) {
    return fields(std::vector<uint32_t>(d));
}
Program& Program::fields(const std::vector<uint32_t>& d) {
    count(false);
    words.push_back(uint32_t(d.size()));
    words.insert(words.end(), d.begin(), d.end());
    return *this;
}
Program& Program::skip(int items, int bytes) {
    count(true);
    words.push_back(uint32_t(items));
    if (!packed_) words.push_back(uint32_t(bytes));
    return *this;
}
Program& Program::encoded(std::initializer_list<uint32_t> d) {
    control();
    words.push_back(0x80000000u | uint32_t(d.size()));
    words.insert(words.end(), d.begin(), d.end());
    // A skip count is therefore due next: encoded({a}).fields({b}) puts an empty skip between the
    // two.
    expectSkip_ = true;  // it counts fields
    return *this;
}
Program& Program::literal(const std::string& bytes) {
    control();
    words.push_back(0x90000000u | uint32_t(bytes.size()));
    // The bytes are padded with zeros to whole words, while the control word keeps the true
    // length: 5 bytes give 0x90000005 and two words.
    std::vector<uint32_t> w((bytes.size() + 3) / 4, 0);
    auto* out = reinterpret_cast<unsigned char*>(w.data());
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
    words.insert(words.end(), w.begin(), w.end());
    return *this;
}
Program& Program::packed() {
    control();
    words.push_back(0xF0000000u);
    // Nothing resets this, so all later skip counts of the program go without a byte length, those
    // in nested bodies included.
    packed_ = true;
    return *this;
}
Program& Program::group(uint32_t countField, int maximum,
                        const std::function<void(Program&)>& body) {
    control();
    words.push_back(0xA0000000u | uint32_t(maximum));
    words.push_back(countField);
    // The body appends to this same program, so its words land between the control word and the
    // end word.
    body(*this);
    return end();
}
Program& Program::nested(int times, const std::function<void(Program&)>& body) {
    control();
    words.push_back(0xB0000000u | uint32_t(times));
    body(*this);
    return end();
}
// Writes the control word, the end position, the optional layout words and the selector, then for
// each alternative its value, length, optional layout, body and end word. With form 0xE at word 0
// and one alternative without a body, the words are control, end, selector, value, length, end
// word: the length is 2 and the end position 6. `stepped` wins over `fixed` when both are set.
Program& Program::selection(uint32_t selector, const std::vector<Alternative>& alternatives,
                            bool fixed, bool stepped, uint32_t layout) {
    control();
    const bool withLayout = fixed || stepped;
    words.push_back((stepped ? 0xD0000000u : fixed ? 0xC0000000u : 0xE0000000u) |
                    uint32_t(alternatives.size()));
    const size_t endWord = words.size();
    // Filled in after the last alternative, when the end is known; its index is remembered for
    // place().
    words.push_back(0);
    endPositions_.push_back(endWord);
    if (withLayout) words.push_back(layout);
    if (stepped) words.push_back(0);
    words.push_back(selector);
    for (const Alternative& a : alternatives) {
        words.push_back(a.value);
        const size_t lengthWord = words.size();
        words.push_back(0);
        if (withLayout) words.push_back(a.layout);
        const bool outerSkip = expectSkip_;
        // Each body starts with a field count due, whatever the one before it left behind.
        expectSkip_ = false;
        if (a.body) a.body(*this);
        end();
        expectSkip_ = outerSkip;
        // Counts from the length word itself through the end word, so adding it to the length
        // word's index gives the next alternative.
        words[lengthWord] = uint32_t(words.size() - lengthWord);
    }
    words[endWord] = uint32_t(words.size());  // an index until the program is placed
    return *this;
}
Program& Program::end() {
    control();
    words.push_back(0xF0000001u);
    return *this;
}

// `at` needs room for size() words and must not lie before `fcbtp`. Word indexes become distances
// from `fcbtp` in 16-bit words: with the program 256 bytes in, index 6 becomes (256 + 24) / 2 =
// 140. Only the copy is changed, so a program can be placed more than once.
uint32_t* Program::place(void* at, const char* fcbtp) const {
    auto* out = static_cast<uint32_t*>(at);
    memcpy(out, words.data(), words.size() * 4);
    const size_t base = size_t(reinterpret_cast<const char*>(at) - fcbtp);
    for (size_t w : endPositions_) out[w] = uint32_t((base + 4 * words[w]) / 2);
    return out;
}

// ---- hex -------------------------------------------------------------------------------------
std::string hexOf(const unsigned char* bytes, size_t n) {
    std::string out;
    // Just enough for a blank, two digits and the ending zero byte.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}
std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    int nibble = -1;
    for (char c : hex) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        // Other characters are passed over even between the two digits of a byte, so "7 F" reads
        // as 7F. A single digit left at the end is dropped.
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<unsigned char>(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

}  // namespace kalvo::test
