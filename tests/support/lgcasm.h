// The logic assembler and disassembler of the tests: compiled logic written as text, in both forms
// of kernel/srck/logic/lgcformat.h (the stored section as the generator writes it, and the logic
// area as the loader leaves it), with the data area its operands name.
//
// Source, one statement a line (";" starts a comment):
//   .var NAME num|str|wstr SIZE         a variable (numbers: SIZE digits)
//   .lit NAME num|str|wstr SIZE VALUE   a literal (constant bit set): VALUE a number or "text"
//   .array NAME num|str|wstr SIZE COUNT an array of COUNT elements
//   .block N "NAME"                     starts logic block N (its name in the name table)
//   LABEL:                              a jump target
//   step N:                             a numbered step (1..99); a block with gotost or callst
//                                       gets the step table in front
//   MNEMONIC OPERANDS                   an instruction (mnemonics of lgcformat.h)
//   .byte XX XX ...                     raw code bytes
// Operands: NAME, NAME[SUBSCRIPT], @N or @NAME (system variable N), arg K and arg K[SUBSCRIPT]
// (frame word K), #0xHHHHHHHH (the word itself in both forms). Jumps take a LABEL. Calls:
// "proc CODE|NAME, ARG, ...", "proc long BLOCK, ARG, ..." (the escape form), "gproc BLOCK, ...",
// "pmethod ID, ...". aloc items: "str L", "wstr L", "num L", "array COUNT num|str|wstr L",
// "desc OPERAND", "tag 0xHHHH".
//
// Positions: system variables 1..106, the variables in declaration order from 107, frame words
// 10100 + K, subscripted + 12000. In memory, variables are words of the data image laid at byte
// `dataBase` of the data area.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace lgcasm {

struct Var {
    std::string name;
    char kind = 'n';        // 'n' number, 's' string, 'w' double-byte string
    int size = 0;           // digits or capacity
    int count = 0;          // elements of an array, 0 for a plain variable
    bool literal = false;
    std::string value;      // a literal's value
    int32_t position = 0;   // stored position
    int32_t word = 0;       // word offset from datap of the value (element 0 for arrays)
};

struct Options {
    int32_t dataBase = 0;              // byte offset from datap of the first variable (even)
    const uint32_t* sysvartab = nullptr;  // word offsets of the system-variable slots, if known
};

struct Program {
    std::vector<Var> vars;
    std::vector<unsigned char> data;            // the slots of the variables, from dataBase
    int nlgc = 0;
    std::map<int, std::string> names;           // block number -> logic name
    std::map<int, std::vector<unsigned char>> stored, memory;  // block code per form
    // The stored logic section: blocks, the 0, then the names of 1..nlgc.
    std::vector<unsigned char> storedSection() const;
    // The logic area and the offset table as the loader leaves them.
    std::vector<unsigned char> logicArea(std::vector<uint32_t>* offsets) const;
};

// Assembles `source`; on a fault answers false with the line and the reason in *error.
bool assemble(const std::string& source, const Options& options, Program* out, std::string* error);
// The listing of a program's declarations and blocks in either form; assembling it again gives
// the same bytes.
std::string disassemble(const Program& program, bool memoryForm, const Options& options);
// One block's code as a listing (declarations taken from `program`).
std::string disassembleBlock(const Program& program, const std::vector<unsigned char>& code,
                             bool memoryForm, const Options& options);
// The hex text of bytes ("01 00 0A ...").
std::string hex(const std::vector<unsigned char>& bytes, size_t count = ~size_t(0));

}  // namespace lgcasm
