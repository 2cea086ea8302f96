// Test builders of the field map: a data area of field slots (headers, values and array strides,
// named by 16-bit-word descriptors), field layout entries, and field-map programs written word
// by word with their selections' end positions resolved where the program is placed.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct ZMStr;
struct ZMWStr;
struct ZMNum;

namespace kalvo::test {

// A variable area. Every slot stands behind two 16-bit words: the stride of one occurrence (in
// 16-bit words; 0 for a single slot) and a spare word, so that a field's stride is the word two
// words before its header. Slots are kept 8-byte aligned.
class DataArea {
public:
    explicit DataArea(size_t bytes = 1 << 16);
    char* base() { return reinterpret_cast<char*>(memory_.data()); }

    // Header byte 0 flags (status 0x04, keep 0x10, null 0x40) and byte 1 flags (keep 0x02,
    // nullable 0x80) are or-ed into the slot's header.
    uint32_t text(int capacity, int occurrences = 1, uint8_t flags0 = 0, uint8_t flags1 = 0);
    uint32_t wide(int capacity, int occurrences = 1, uint8_t flags0 = 0, uint8_t flags1 = 0);
    // A long-form text slot (capacity above 250) without its text; set() allocates the text
    // (ZMStrAllocLong, on the thread's long-text list: the caller frees the list).
    uint32_t longText(int capacity, int occurrences = 1, uint8_t flags0 = 0, uint8_t flags1 = 0);
    uint32_t number(int capacity = 22, int occurrences = 1, uint8_t flags0 = 0,
                    uint8_t flags1 = 0);

    unsigned char* field(uint32_t descriptor, int occurrence = 0);
    ZMStr* str(uint32_t descriptor, int occurrence = 0);
    ZMWStr* wstr(uint32_t descriptor, int occurrence = 0);
    ZMNum* num(uint32_t descriptor, int occurrence = 0);

    void set(uint32_t descriptor, const std::string& text, int occurrence = 0);
    std::string get(uint32_t descriptor, int occurrence = 0);
    // Numbers as decimal text ("-12.5"); get gives the same form ("0" for zero).
    void setNumber(uint32_t descriptor, const std::string& value, int occurrence = 0);
    std::string getNumber(uint32_t descriptor, int occurrence = 0);
    // Double-byte text from/to plain characters (one unit each).
    void setWide(uint32_t descriptor, const std::string& text, int occurrence = 0);

private:
    uint32_t place(int valueBytes, uint8_t kind, int occurrences, uint8_t flags0, uint8_t flags1,
                   void (*init)(unsigned char* value, int capacity), int capacity);
    std::vector<uint64_t> memory_;
    size_t used_ = 0;  // bytes
};

// Field layout entries (5 bytes each), with each entry's byte offset for selections.
class Layout {
public:
    // Appends one entry and answers its position (byte offset).
    uint32_t add(int typeWord, int length, int places = 0, int sign = 0);
    uint32_t position() const { return uint32_t(bytes.size()); }
    std::vector<unsigned char> bytes;
};

// A field-map program. Count words alternate fields / skipped items after each control word; the
// builder inserts the zero counts the alternation needs. Skip counts carry their byte length in
// fixed and multi-value parts (not after packed()).
class Program {
public:
    struct Alternative {
        uint32_t value;      // the descriptor of the value field
        uint32_t layout;     // its layout position (fixed selections)
        std::function<void(Program&)> body;
    };

    Program& fields(std::initializer_list<uint32_t> descriptors);
    Program& fields(const std::vector<uint32_t>& descriptors);
    Program& skip(int items, int bytes = 0);
    Program& encoded(std::initializer_list<uint32_t> descriptors);
    Program& literal(const std::string& bytes);
    Program& packed();
    Program& group(uint32_t countField, int maximum, const std::function<void(Program&)>& body);
    Program& nested(int times, const std::function<void(Program&)>& body);
    // A selection: `fixed` for the layout form (0xC, with layout positions; `layout` is where the
    // layout goes on behind it), else 0xE; `stepped` the form the engine steps over (0xD).
    Program& selection(uint32_t selector, const std::vector<Alternative>& alternatives, bool fixed,
                       bool stepped = false, uint32_t layout = 0);
    Program& end();

    // Copies the program to `at` and resolves the end positions against `fcbtp`; answers `at`.
    uint32_t* place(void* at, const char* fcbtp) const;
    size_t size() const { return words.size(); }

    std::vector<uint32_t> words;

private:
    void count(bool skipCount);
    void control();
    bool expectSkip_ = false;
    bool packed_ = false;
    std::vector<size_t> endPositions_;  // words holding the index of the word after a selection
};

// Hex text of bytes ("7F 69") and back (blanks ignored).
std::string hexOf(const unsigned char* bytes, size_t n);
std::vector<unsigned char> fromHex(const std::string& hex);

}  // namespace kalvo::test
