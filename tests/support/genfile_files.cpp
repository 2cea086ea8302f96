// The genfile fixture writer's file entries (tests/support/genfile_files.h).
#include "tests/support/genfile_files.h"

namespace kalvo::test {
namespace {

// Appends the low `bytes` bytes of v, highest first: 0x1234 with bytes 2 uses shifts 8 and 0 and
// gives 0x12, 0x34. Higher bits are dropped.
void be(std::string& out, uint32_t v, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += char(v >> shift & 0xFF);
}
// The count is one byte, so it matches the text only up to 255 bytes.
void counted(std::string& out, const std::string& s) {
    out += char(s.size() & 0xFF);
    out += s;
}

}  // namespace

GenProgram& GenProgram::element(uint32_t position, uint16_t type, uint16_t length, const std::string& extra) {
    be(out_, position, 4);
    be(out_, type, 2);
    be(out_, length, rev_ >= 2 ? 2 : 1);
    out_ += extra;
    return *this;
}

GenProgram& GenProgram::bare(uint32_t position) { return word(position); }

GenProgram& GenProgram::control(int kind, uint32_t operand) {
    // Bit 31 marks a control word and the kind lands in bits 30 to 28: kind 15 with operand 0
    // gives 0xF0000000.
    return word(0x80000000u | uint32_t(kind - 8) << 28 | (operand & 0x0FFFFFFFu));
}

GenProgram& GenProgram::word(uint32_t value) {
    be(out_, value, 4);
    return *this;
}

GenProgram& GenProgram::bytes(const std::string& raw) {
    out_ += raw;
    return *this;
}

std::string genFileEntry(const GenFileEntry& e, int revision) {
    std::string out;
    for (uint8_t m : e.modes) out += char(m);
    out += char(e.keyField);
    out += char(e.returnField);
    for (int16_t h : e.hooks) be(out, uint16_t(h), 2);
    counted(out, e.name);
    if (revision >= 2) out += char(e.codeset);
    out += char(e.flags1);
    out += char(e.flags2);
    out += char(e.type);
    if (!(e.flags1 & 0x04)) out += char(e.keyLength);
    counted(out, e.expanded);
    counted(out, e.security);
    if (!e.security.empty()) out.append(reinterpret_cast<const char*>(e.levels), 4);
    out += char(e.option);
    be(out, e.maxRecord, 2);
    out += e.program;
    if (e.keyParts) {
        for (const GenKeyPart& p : e.parts) {
            be(out, uint32_t(p.position), 4);
            std::string b = p.bytes;
            // Cuts or pads with zeros, so that a part takes 12 bytes with its position.
            b.resize(8, '\0');
            out += b;
        }
        // Ends the parts in place of a position, so it must not be positive.
        be(out, uint32_t(e.partsEnd), 4);
        out += char(e.keyOption);
    }
    return out;
}

std::string genFileList(const std::vector<GenFileEntry>& files, int revision) {
    std::string out;
    for (const GenFileEntry& e : files) out += genFileEntry(e, revision);
    // This byte stands where another entry would have its first access mode, so that mode must not
    // be 255.
    out += char(0xFF);
    return out;
}

}  // namespace kalvo::test
