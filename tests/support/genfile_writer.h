// The genfile fixture writer: from a description of a generated function it writes the
// function's 'A' and 'D' chains into the session's GENFILE through the record stream's put
// calls (kernel/srck/loader/gfs_stream.h), as the generator would. The loader's tests take their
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
// 'D' chain: the LS records (spec_ls.h gives their layout), the field specifications, then the
// toolbar section (four groups, each ended by
// 0xFFFF), the logic part when the function has logic (nlgc not 0), the parameter count (16 bits) and its reference list, then the global-function
// entries (number, count word, reference list or a 16-bit value).
// Reference list entry: leading word (lists with leading words), 32-bit position, 32-bit
// subscript when bit 31 of the position is set, and with a leading word of bit 15 and no (or a
// negative) subscript a 16-bit literal length with the text padded to even; a 16-bit trailer
// word ends the list.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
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

// One entry of an object's property list (revision 4 and above; the list ends with 0xFFFF): the
// id, then a data-type byte and a 32-bit value, or a 32-bit length and that many bytes (ids the
// catalogue does not know, and the ActiveX items 230 to 232 behind their length).
struct GenProp {
    uint16_t id = 0;
    bool block = false;
    uint8_t dataType = '1';
    int32_t value = 0;
    std::string bytes;
};
using GenProps = std::vector<GenProp>;
inline GenProp genValueProp(uint16_t id, uint8_t dataType, int32_t value) { return GenProp{id, false, dataType, value, {}}; }
inline GenProp genBlockProp(uint16_t id, std::string bytes) { return GenProp{id, true, 0, 0, std::move(bytes)}; }

// A literal reference: from revision 4 the 32-bit handle, below it a length byte and the text.
struct GenLit {
    int32_t handle = 0;
    std::string text;
};

// A position chain: a 32-bit position, its subscript when bit 31 is set (0: none).
struct GenChain {
    uint32_t position = 0;
    uint32_t subscript = 0;
};

// A function key: two bytes, a 16-bit value, a byte.
struct GenFnKey {
    uint8_t b0 = 0, b1 = 0;
    uint16_t value = 0;
    uint8_t b4 = 0;
};

// A report control: flags (not 255), the format, the break element, start and end, a 16-bit
// value, two bytes, two 16-bit values, a byte, from revision 2 a byte, then the text flag and
// text.
struct GenRptCtl {
    uint8_t flags = 0, format = 1;
    GenChain element;
    uint8_t spos = 0, epos = 0;
    uint16_t value = 0;
    uint8_t bytes[2] = {0, 0};
    uint16_t values[2] = {0, 0};
    uint8_t byte1 = 0, byte2 = 0;
    std::optional<std::string> text;
};

// The report control block: two bytes, a 16-bit value, the break-key parts (ended by 0), a byte.
struct GenRcb {
    uint8_t bytes[2] = {0, 0};
    uint16_t value = 0;
    std::vector<GenChain> parts;  // a part with bit 31 carries its subscript
    uint8_t last = 0;
};

// One LS record with what follows it in the 'D' chain.
struct GenLs {
    uint8_t flags[6] = {0, 0, 0, 0, 0, 0};
    uint16_t screenValue = 0;           // screen functions only
    uint16_t values[3] = {0, 0, 0};
    std::string layout;                 // 14 bytes (window LS of a screen function) or 9
    uint16_t titleValue = 0;            // window LS of a screen function
    std::string title;
    uint8_t geometry[10] = {};          // wsxy, wexy, two bytes, border start, border end
    std::string caption;
    GenLit literal1;                    // when the fifth flag byte has 0x80
    GenLit literal2;
    uint8_t windowBytes[4] = {0, 0, 0, 0};  // when the first flag byte has 0x40
    std::string files = std::string("\xFF\0\0\0", 4);  // the file entries, 255 and three bytes
    GenChain chain;
    uint8_t extLayout[7] = {};          // non-screen, extended format, revision 2+
    std::vector<GenRptCtl> reportControls;  // non-screen (ended by 255)
    std::vector<GenFnKey> fnkeys;           // screen
    std::string fnkeyNames, fnkeyUsage;
    GenRcb rcb;                         // first flag byte 0x08 or 0x10
    GenProps props;                     // revision 4 and above
};

// A radio button: a 16-bit value and two literals.
struct GenRadioButton {
    uint16_t value = 0;
    GenLit label, tooltip;
};
struct GenRadioGroup {
    uint8_t byte = 0, ignored = 0, style = 0;
    GenLit caption;
    uint16_t ignoredWord = 0;
    std::vector<GenRadioButton> buttons;
};

// One field specification record.
struct GenField {
    uint8_t flags[6] = {0, 0, 0, 0, 0, 0};
    GenChain element;
    uint8_t line = 0, column = 0;
    uint16_t value1 = 0;                // one byte below revision 2
    uint16_t value2 = 0;
    GenChain optionPosition;            // second flag byte 0x04 with 0x20
    uint8_t optionBytes[2] = {0, 0};    // second flag byte 0x04 without 0x20
    uint8_t fieldByte = 0;              // second flag byte 0x01 clear
    uint16_t ten[3] = {0, 0, 0};        // the three 16-bit values of the 10 bytes
    uint8_t tenBytes[4] = {0, 0, 0, 0};  // attribute, colour; called LS, owning LS
    char objType = 0;                   // revision 2+
    uint16_t guiAttrs = 0;
    char alignCode = ' ';
    GenChain dynVar[2];                 // fourth flag byte 0x08: a variable (fifth 0x02 / 0x08)
    GenLit dynLit[2];                   //   or a literal
    GenLit literal1, literal3;          // literal3: revision 3+
    uint8_t byte2 = 0;
    uint8_t height = 0;                 // fourth flag byte 0x01 or revision 2+
    uint8_t ignored[2] = {0, 0};
    uint16_t fldtag = 0, assocFld = 0;
    GenLit literal2;
    uint8_t byte3 = 0;
    uint8_t byte4 = 0;
    uint16_t values5[2] = {0, 0};
    std::string text;                   // written with a non-zero value word when not empty
    uint16_t textValue = 1;
    uint8_t closing[2] = {0, 0};
    uint8_t reportHeight = 0;           // extended format, non-screen, not update
    std::optional<GenRadioGroup> radio; // screen functions, revision 2+ (absent: byte 0)
    GenProps props;                     // revision 4 and above
};

// ---- 'H': screen formats --------------------------------------------------------------------
// One object of a group: alignment code, flags (a byte below revision 3), a literal, the third
// string (revision 3+), style, a further byte (flags above 0x7F or revision 2+), from revision 2
// the object flags, a value, the tag and a byte; the strings by the flags (with 0x20, 0x80 or
// 0x1000: the second string, a variable with 0x10, then the main one, a variable with 0x08);
// the value: a length byte and the text (below revision 4) or a handle (revision 4+), or with
// length 0 a field reference (revision 2+); the properties (revision 4+).
struct GenGroupObject {
    uint8_t column = 1;        // 1-based; written in front of the object
    char alignCode = ' ';
    uint16_t flags = 0;
    GenLit literal, third;
    uint8_t style = 0, further = 0;
    uint16_t objectFlags = 0, value = 0, tag = 0;
    uint8_t lastByte = 0;
    GenChain secondVar, mainVar;
    GenLit secondLit, mainLit;
    uint8_t valueLength = 0;   // revision 4+: written with the handle when not 0
    std::string valueText;     // below revision 4: its length is the length byte
    int32_t valueHandle = 0;
    GenChain valueRef;         // length 0, revision 2+
    GenProps props;
};
// An object of a screen format: a text object (object byte 126 or 128, possibly with bit 7) or
// a group (any other byte below 127, possibly with bit 7).
struct GenFormatObject {
    uint8_t objectByte = 126;
    // text object: four layout bytes, a 16-bit position, from revision 2 the flag byte, option
    // and tag and the text, from revision 4 the properties
    uint8_t layout[4] = {0, 0, 0, 0};
    uint16_t position = 0;
    uint8_t flagByte = 0, option = 0;
    uint16_t tag = 0;
    GenLit text;
    GenProps props;
    // group: the 16-bit position, then each object behind its column byte; 0 ends the group
    std::vector<GenGroupObject> objects;
};
struct GenScreenFormat {
    std::vector<GenFormatObject> objects;
    std::optional<std::string> lineTable;  // byte 127 and the table end the chain (no 255)
};

// ---- 'H': report formats ----------------------------------------------------------------------
// An item of a report line: its kind byte (not 0), then a text length byte and the text (below
// revision 4) or its handle (revision 4+); or, for a field item, length 0, the item byte, the
// element's position chain, a byte and, when the item byte has 0x04, two bytes (or with 0x20 a
// further position chain).
struct GenReportItem {
    uint8_t kind = 1;
    bool field = false;
    std::string text;
    uint8_t textLength = 0;  // revision 4+
    int32_t handle = 0;
    uint8_t itemByte = 0;
    GenChain element;
    uint8_t byte = 0;
    uint8_t extra[2] = {0, 0};
    GenChain extraRef;
};
struct GenReportLine {
    uint8_t lineByte = 1;  // bit 7: an absolute line number
    std::vector<GenReportItem> items;
};
struct GenReportFormat {
    uint8_t header[7] = {0, 0, 0, 0, 0, 0, 0};  // the extended format at revision 2+
    std::vector<GenReportLine> lines;
};

// ---- 'Y', 'O', 'Z' -------------------------------------------------------------------------
struct GenClientProp {
    uint16_t id = 0;
    uint8_t kind = 'N';
    uint8_t client = 'M';
};
struct GenSsoName {
    uint16_t recordId = 203;
    uint16_t value = 0;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    uint16_t end = 0xFFFC;
};
struct GenSsoMap {
    uint16_t recordId = 202;
    uint16_t index = 0;
    std::vector<uint16_t> params;
    uint16_t end = 0xFFFD;
};
// The 'O' chain; the ids and terminators can be set wrong on purpose. pairTotal: default the
// pairs of all names.
struct GenSso {
    uint16_t recordId = 200;
    std::vector<uint16_t> params;
    uint16_t paramsEnd = 0xFFFE;
    std::optional<uint16_t> pairTotal;
    std::vector<GenSsoName> names;
    uint16_t namesEnd = 0xFFFF;
    std::optional<uint16_t> mapsId = uint16_t(201);  // absent: the chain ends after the names
    std::vector<GenSsoMap> maps;
    uint16_t mapsEnd = 0xFFFF;
};
struct GenTagPos {
    std::string name;
    int32_t position = 0;
};

// One logic block of the 'D' chain's logic part, its code given as bytes (stored form: 32-bit
// operand words, or 16-bit ones at revision 4).
//   | item         | current layout  | revision 4      |
//   |--------------|-----------------|-----------------|
//   | block number | 16 bits         | 8 bits          |
//   | block length | 16 bits         | 16 bits         |
//   | code         | length bytes    | length bytes    |
// A block number 0 ends the list; then, for logic 1 to nlgc, a length byte and the name.
struct GenLogicBlock {
    GenLogicBlock() = default;
    GenLogicBlock(uint16_t n, std::string bytes) : number(n), code(std::move(bytes)) {}
    uint16_t number = 1;
    std::string code;
    std::optional<uint16_t> length;  // default: the code's size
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

    // 'D': the LS records and the field specifications of the function's kind come first
    bool nonScreen = true;   // kinds "R", "U" and "D"
    bool update = false;     // kind "U"
    std::vector<GenLs> lss;
    std::vector<GenField> fields;
    bool writeD = true;
    uint16_t parameterCount = 0;
    GenRefList parameters{true, {}, 0};  // entries written when parameterCount is not 0
    std::vector<GenGlobalFunction> globalFunctions;
    // the logic part (written when nlgc is not 0): the blocks, the end mark, the names
    std::vector<GenLogicBlock> logic;
    std::vector<std::string> logicNames;  // logic 1 to nlgc; missing ones are empty

    // the function's own properties (revision 4+, behind the 'A' header)
    GenProps props;
    // 'H', one chain per format, its sub-type the format's byte (formatBytes)
    std::vector<GenScreenFormat> screenFormats;
    std::vector<GenReportFormat> reportFormats;
    // 'Y' (the count is data item 4), 'O' and 'Z' when present
    std::optional<std::vector<GenClientProp>> clientProps;
    std::optional<GenSso> sso;
    std::optional<std::vector<GenTagPos>> tagNames;
};

// The bytes of each chain as the writer puts them ('A', then 'D'), without writing anything.
std::string genChainA(const GenFunction& f);
std::string genChainD(const GenFunction& f);
// The logic part alone, in the layout of the function's revision.
std::string genLogicPart(const GenFunction& f);
// The 'H' chain of format e (1-based), and the 'O' chain.
std::string genChainH(const GenFunction& f, int e);
std::string genChainO(const GenFunction& f);
// A property list as written behind an object (with its end 0xFFFF).
std::string genProps(const GenProps& props);

// Writes the function's 'A', 'D', 'H', 'Y', 'O' and 'Z' chains (those it has) into GENFILE through the record stream, with the
// function's name as their owner. Needs a prepared session whose stream is set up (GfsInit).
// Answers the number of put or close calls that failed (0 when all were written).
int writeGenfile(const GenFunction& f);

// The whole chain of `type` and `subtype` of the current function, read through the record
// stream; "<none>" when it has none.
std::string readChain(char type, char subtype = ' ');

}  // namespace kalvo::test
