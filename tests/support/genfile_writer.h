// The genfile fixture writer: from a description of a generated function it writes the
// function's 'A' and 'D' chains into the session's GENFILE through the record stream's put
// calls (kernel/srck/gfs_stream.h), as the generator would. The loader's tests take their
// genfiles from it; hand-written byte strings in the tests guard it, so that the writer and the
// loader cannot share one misreading of the layout. It shares no code with the loader.
//
// 'A' chain (big-endian; "rev" is the description's revision):
//   | item                         | size      | present when                                |
//   |------------------------------|-----------|---------------------------------------------|
//   | generator version text       | 8         | always                                      |
//   | generation date, time        | 8, 6      | always (ASCII digits)                       |
//   | filler                       | 2         | always                                      |
//   | element count                | 2         | always                                      |
//   | logic bytes, logic name bytes| 4, 2      | always                                      |
//   | logic count                  | 2 or 1    | 2 from rev 4 on                             |
//   | fields, files, LSs           | 1, 1, 1   | always                                      |
//   | entry, post logic, fmt bytes | 2, 2, 2   | always                                      |
//   | reserved (capacity) bytes    | 2         | rev 4 and above                             |
//   | format option bytes          | 2         | rev 2 and above with the extended format    |
//   | formats, unused, report cap  | 1, 1, 1   | always                                      |
//   | option bytes 1 and 2         | 1, 1      | always                                      |
//   | call size, global functions, | 2, 2, 2   | always                                      |
//   | global-function words        |           |                                             |
//   | skipped bytes                | 4         | below rev 4                                 |
//   | radio info, tag name bytes   | 2, 2      | rev 2 and above                             |
//   | menu flags, string-table size| 2, 2      | always                                      |
//   | LS bytes, string tables,     | n, n, n   | always                                      |
//   | format bytes                 |           |                                             |
//   | function properties          | 2         | rev 4 and above: the empty list 0xFFFF      |
//   | element descriptors          | 2 each    | then initial values (32-bit position, length|
//   |                              |           | byte, bytes), ended by 0 or -1; then global |
//   |                              |           | values (32-bit position, descriptor, name   |
//   |                              |           | length byte, name), ended by 0              |
//   | string table object          | 4 + n     | rev 4 and above: size, then the block       |
//   | data items                   | 2 + 2     | ids 1 to 7 with a value, others alone; id 0 |
//   |                              |           | ends them                                   |
//   | LS cross-reference           | 2 per LS  | always                                      |
// 'D' chain (function without LSs and fields): the toolbar section (four groups, each ended by
// 0xFFFF), the parameter count (16 bits) and its reference list, then the global-function
// entries (number, count word, reference list or a 16-bit value).
// Reference list entry: leading word (lists with leading words), 32-bit position, 32-bit
// subscript when bit 31 of the position is set, and with a leading word of bit 15 and no (or a
// negative) subscript a 16-bit literal length with the text padded to even; a 16-bit trailer
// word ends the list.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvo::test {

struct GenRef {
    uint16_t lead = 0;       // the leading word (lists with leading words only)
    uint32_t position = 0;   // bit 31: a subscript position follows
    uint32_t subscript = 0;
    std::string literal;     // written when the rule above asks for a literal
};

struct GenRefList {
    bool leading = false;
    std::vector<GenRef> entries;
    uint16_t trailer = 0;
};

struct GenInitial {
    int32_t position;
    std::string value;  // written as a length byte and the bytes
};

struct GenGlobal {
    int32_t position;
    uint16_t descriptor;  // kind in bits 15 to 12: 0 string, 2 double-byte, 3 numeric
    std::string name;
};

struct GenDataItem {
    uint16_t id;
    uint16_t value;  // written for ids 1 to 7 only
};

struct GenGlobalFunction {
    uint16_t number;
    uint16_t countWord;       // bits 14 to 0 the entry count, bit 15 leading words
    GenRefList refs;          // when the count is not 0 (its `leading` is taken from bit 15)
    uint16_t value = 0;       // when the count is 0
};

// Where the 'A' chain stops (the rest is left out, as a damaged or short genfile).
enum class GenStop {
    kAll,
    kInsideDescriptors,  // after `descriptorsWritten` descriptors
    kAfterGlobals,       // no string table object, data items or LS cross-reference
};

struct GenFunction {
    std::string name = "CUSTMAINT";
    int revision = 6;
    bool extendedFormat = false;  // the function kind "D": the format option bytes (rev >= 2)

    std::string version = "KG060000";
    std::string date = "20240131";
    std::string time = "235959";
    uint16_t filler = 0;
    std::optional<uint16_t> nelem;  // default: the number of descriptors
    int32_t lgcsiz = 0;
    uint16_t lgcnamsz = 0;
    uint16_t nlgc = 0;
    uint8_t nflds = 0, filcnt = 0, nls = 0;
    uint16_t fnAuxLgc = 0, fnPostLgc = 0, fmtsiz = 0;
    std::optional<uint16_t> resvsiz;  // default: the number of global values
    uint8_t fmtOptions[2] = {0, 0};
    uint8_t nfmt = 0, unused = 0, rptStrCap = 0, fnopt1 = 0, fnopt2 = 0;
    uint16_t parmsz = 0, nglfun = 0, glfunsz = 0;
    uint8_t skipped[4] = {0, 0, 0, 0};
    uint16_t rbinfoSize = 0, tagnameSize = 0;
    uint16_t menuFlags = 0;
    std::string lsBytes;        // nls bytes
    std::string stringTables;   // the string-table size is its length
    std::string formatBytes;    // nfmt bytes

    std::vector<uint16_t> descriptors;
    std::vector<GenInitial> initials;
    int32_t initialsEnd = 0;  // 0 or -1
    std::vector<GenGlobal> globals;
    std::string stringTableObject;  // the block behind the 32-bit size (empty: size 0)
    std::vector<GenDataItem> dataItems;  // the end id 0 is added
    std::vector<uint16_t> lsXref;         // nls values

    GenStop stop = GenStop::kAll;
    int descriptorsWritten = 0;

    // 'D'
    bool writeD = true;
    uint16_t parameterCount = 0;
    GenRefList parameters{true, {}, 0};  // entries written when parameterCount is not 0
    std::vector<GenGlobalFunction> globalFunctions;
};

// The bytes of each chain as the writer puts them ('A', then 'D'), without writing anything.
std::string genChainA(const GenFunction& f);
std::string genChainD(const GenFunction& f);

// Writes the function's 'A' and 'D' chains into GENFILE through the record stream, with the
// function's name as their owner. Needs a prepared session whose stream is set up (GfsInit).
// Answers the number of put or close calls that failed (0 when all were written).
int writeGenfile(const GenFunction& f);

}  // namespace kalvo::test
