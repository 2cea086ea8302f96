// The genfile fixture writer's file entries: the bytes of an LS's file list in the 'D' chain
// (each file's entry, then the byte 255), with its record program words and key parts. The LS
// records around the list come from the LS part of the writer; it shares no code with the
// loader.
//
// File entry (big-endian):
//   | item                                   | size      | present when                     |
//   |----------------------------------------|-----------|----------------------------------|
//   | access modes of slots 1 to 4           | 4         | always                           |
//   | key field, return field (option bytes) | 1, 1      | always                           |
//   | logic hooks                            | 8 x 2     | always                           |
//   | name length, name                      | 1 + n     | always                           |
//   | code set                               | 1         | revision 2 and above             |
//   | first flag byte, second, file type     | 1, 1, 1   | always                           |
//   | key length                             | 1         | first flag byte without 0x04     |
//   | expanded name length, name             | 1 + u     | always                           |
//   | security name length, name             | 1 + m     | always                           |
//   | required levels                        | 4         | m not 0                          |
//   | option byte, maximum record length     | 1, 2      | always                           |
//   | record program words                   | varies    | always (GenProgram below)        |
//   | key parts: position, 8 bytes; end word | 12 n + 4  | unless the layout is shared      |
//   | key option                             | 1         | unless the layout is shared      |
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kalvo::test {

// A record program's stream words, in order.
class GenProgram {
public:
    explicit GenProgram(int revision) : rev_(revision) {}
    // An element with its descriptor values (type, length: 16 bits from revision 2, else 8;
    // `extra` the three bytes of a type with bit 15, or the byte of types 28 and 29).
    GenProgram& element(uint32_t position, uint16_t type, uint16_t length, const std::string& extra = "");
    // An element while descriptors are off: its position alone.
    GenProgram& bare(uint32_t position);
    // A control word of `kind` (8 to 15) and `operand` (bits 27 to 0).
    GenProgram& control(int kind, uint32_t operand);
    // A raw 32-bit word (a literal word, a position, a value, 0 ending alternatives).
    GenProgram& word(uint32_t value);
    GenProgram& bytes(const std::string& raw);
    const std::string& str() const { return out_; }

private:
    int rev_;
    std::string out_;
};

struct GenKeyPart {
    int32_t position;
    std::string bytes;  // 8 bytes
};

struct GenFileEntry {
    uint8_t modes[4] = {1, 1, 1, 1};
    uint8_t keyField = 0, returnField = 0;
    int16_t hooks[8] = {};
    std::string name = "CUSTOMER";
    uint8_t codeset = 99;  // revision 2 and above
    uint8_t flags1 = 0, flags2 = 0, type = 1;
    uint8_t keyLength = 10;  // written unless flags1 has 0x04
    std::string expanded;
    std::string security;
    uint8_t levels[4] = {};
    uint8_t option = 0;
    uint16_t maxRecord = 100;
    std::string program;  // GenProgram::str(), ended by its kind-15 word
    bool keyParts = true;  // false when the program names an earlier file's layout
    std::vector<GenKeyPart> parts;
    int32_t partsEnd = 0;  // the first position that is not positive
    uint8_t keyOption = 0;
};

// The bytes of one file entry, and of an LS's file list (the entries and the byte 255).
std::string genFileEntry(const GenFileEntry& e, int revision);
std::string genFileList(const std::vector<GenFileEntry>& files, int revision);

}  // namespace kalvo::test
