// The logical screens and field specifications of a loaded function: the LS control blocks
// (Lscb) in the spec area, the field specifications (FldSpec), the control-block memory of the
// GUI objects, the display preparation of the fields and setcba, the control-break and total
// storage of report and update functions.
//
// LS record ('D' stream), per LS: six flag bytes; (screen) a 16-bit value; three 16-bit values;
// 9 or 14 layout bytes (first and last field first; 14 for a window LS of a screen function);
// (window LS) a 16-bit value and the title (length byte, text); (screen) the window and border
// bytes, the caption, one or two literal references and (window LS) four window bytes;
// (revision 4+) the properties; the files (the file loader, ended by 255 and three bytes); a
// position chain; (extended format, revision 2+) seven layout bytes; the report controls
// (non-screen) or function keys (screen); the report control block (first flag byte 0x08 or
// 0x10).
#pragma once

#include <stdint.h>

#include "kernel/srck/loader/prp.h"

// A binding value record (an XML tag binding of the cycle or of its record): a value (a
// string-table handle or a variable position) and its source kind, 8 for none.
struct BindingValue {
    int32_t value;
    int32_t source;
};
inline constexpr int32_t kBindingNone = 8;

// An XML attribute of a cycle, its record, a field or the function, as the XMLATTRIBUTE store
// keeps it: 48 bytes of the session's, freed at its end.
// In the property stream an XMLATTRIBUTE item (id 125, type 'B', the name's string handle) is
// followed by five values, in this order: the name's source kind (byte, 9), the empty-value
// option (byte, 'N': the attribute is left out while its value is empty, else blank), the value
// kind (byte: 11 a literal, 10 a variable, 8 none), the value reference (32 bits: the literal's
// string handle, or the variable's generated position) and the value length (16 bits). Its
// XMLATTRSRC item (126) comes after them.
struct XmlAttrTail {
    uint8_t nameSource;
    uint8_t option;
    uint8_t valueKind;
    int32_t value;
    uint16_t length;
};
struct XmlAttrRec {
    XmlAttrRec* next;
    int32_t name;            // the name's string handle
    XmlAttrTail tail;
    uint8_t spare[48 - sizeof(XmlAttrRec*) - sizeof(int32_t) - sizeof(XmlAttrTail)];
};
static_assert(sizeof(XmlAttrRec) == 48, "an attribute node takes 48 bytes");

// One LS control block: 352 bytes in the spec area, 8-aligned; the LS table entry holds its
// offset in 16-bit words from the table start. Offsets below are words from the LS table.
struct LscbFields {
    uint8_t flags[6];
    uint8_t kind;            // 99 for screen functions
    uint8_t window;          // 1: a window LS (its start was given)
    uint16_t values[4];      // the LS values (values[0] screen functions only)
    uint16_t guiObjects[2];  // GUI object numbers and counts
    uint16_t xref;           // the LS cross-reference value
    uint8_t layout[14];      // layout[0] the first field, layout[1] the last
    uint16_t titleValue;
    int16_t wsx, wsy, wex, wey;  // window start and end (the start 0-based for a window)
    uint8_t lsBytes[2];
    int16_t bsx, bsy, bex, bey;  // border start and end
    uint8_t geometry;        // kLsPlaced, kLsShortRight, kLsShortBottom, kLsRowSet
    uint8_t windowBytes[4];
    uint8_t extLayout[7];
    uint8_t primaryFile;     // the LS's primary (first) file index, 0: the LS has no files
    uint8_t fileByte2;       // one past the LS's last file (while it has files)
    uint8_t nrptctl;         // report controls
    uint8_t nfnkeys;
    uint16_t titleOff, captionOff, rptIndexOff, fnkeyOff, fnkeyNamesOff, fnkeyUsageOff, rcbOff;
    uint16_t fnkeyNamesSize, fnkeyUsageSize;
    // The screen cycle's: the default display mode (a command-key index + 1; 0 chosen at run
    // time; no LSDEF field gives it yet) and the format in use (run time). The pending next
    // record number that the cycle moves into @SPSEQ is the paging block's requestedSequence.
    uint8_t defaultMode;
    uint8_t runFormat;
    int32_t literal[2];      // the two literal handles
    uint32_t poschain[2];    // the LS's commit-interval chain (0: none)
    int32_t guiObject;       // the LS's own GUI object number
    int32_t lrcdsp;          // setcba: the record counter's displacement
    int32_t cbtotd;          // setcba: the totals table's displacement (0: none)
    int16_t curfld;          // the LS's current field
    uint8_t rptInUse;        // screen functions: the LS's report control is in use
    uint8_t hdrLast;         // a paging LS: the last field before its paging area (0: no header
                             // fields)
    BindingValue bindings[2];  // the cycle's and its record's
    PagingBlock object;      // the LS's own GUI object
    int32_t objectValue;     // property 203 of the LS
    uint16_t keyLast;        // the LS's last key field: the highest key field of its files
                             // among its fields (0: none)
    uint16_t firstData;      // the first field after the key fields (the first field without)
    XmlAttrRec* attrs[2];    // the attributes of the cycle's tag and of its record's
};
struct Lscb : LscbFields {
    uint8_t spare[352 - sizeof(LscbFields)];
};
static_assert(sizeof(Lscb) == 352, "an LS control block takes 352 bytes");

inline constexpr uint8_t kLsPlaced = 0x01, kLsShortRight = 0x02, kLsShortBottom = 0x04, kLsRowSet = 0x08;

// A report control entry (a control-break level): 40 bytes, its text behind. Stream order: the
// flags, the format, the break element, start and end, the before-break logic, the lines to skip
// before and after, two more logic numbers, the next-record format, a byte (revision 2+), the
// text flag and the text.
struct RptCtl {
    uint8_t flags;           // 0x80 print the totals, 0x04/0x08/0x10 page-group and page breaks;
                             // setcba adds 0x40 for a break element in the primary key
    uint8_t format;          // the break's format number (0: none)
    uint8_t spos, epos;      // start and end position of the break (0: defaults)
    uint32_t pos[2];         // the break element's translated position chain
    uint16_t value;          // the before-break logic
    uint8_t bytes[2];        // lines to skip before and after
    uint16_t values[2];      // two further logic numbers
    uint8_t byte1, byte2;    // the next-record format; the byte of revision 2 and above
    uint8_t hasText;
    uint8_t textLength;
    int32_t prevDisp;        // setcba: displacement + 1 of the previous break value
    int32_t keyOffset;       // setcba: the key buffer's offset when in the primary key
    uint8_t keyPart[2];
    uint8_t spare[6];
};
static_assert(sizeof(RptCtl) == 40, "a report control entry takes 40 bytes");

// The report control block: 12 bytes, then per break-key part its position chain (one or two
// words) and a word whose low 16 bits hold start (high byte) and end (low byte).
// The stream's bytes are those of the LS's sort description: the descending mask (bit k for
// part k), the start byte, the sort logic number, the parts, then the sort key length.
struct RptCb {
    int32_t strDisp;         // displacement + 1 of the report control string
    uint8_t bytes[2];        // the descending mask, the start byte
    uint16_t value;          // the sort logic
    uint8_t nparts;
    uint8_t last;            // the sort key length
    uint8_t spare[2];
};
static_assert(sizeof(RptCb) == 12, "a report control block takes 12 bytes");

// One field specification: 176 bytes, field n at the field table's base + (n - 1) * 176.
struct FldSpecFields {
    uint8_t flags[6];
    uint8_t present;
    uint8_t line, column;
    uint8_t slot;            // the run-time object slot (255: none)
    uint32_t pos[2];         // the element's translated position chain
    uint16_t value1, value2;
    int32_t option;          // the second flag byte 0x04 value
    uint8_t fieldByte;
    uint8_t colour, attribute;  // read attribute first; after preparation the attribute is the
                                // attribute index and the colour 1 when it is a physical one
    uint8_t calledLs;        // the LS the field calls (0: none)
    uint8_t ownerLs;         // the LS the field belongs to
    uint8_t objType;         // fld_obj_type
    int32_t value32;
    uint16_t values10[2];
    uint16_t guiAttrs;
    uint8_t alignCode;
    uint8_t byte2;
    uint8_t height;
    uint16_t fldtag;
    uint16_t assocFld;
    int32_t literal[3];
    uint8_t byte3, byte4;
    uint16_t values5[2];
    uint16_t textValue;
    char text[32];
    uint8_t closing[2];      // tested against the display limits
    uint8_t radioGroup;      // 1-based entry in the radio-group array, 0 none
    uint8_t keyOfFile;       // the file whose key field this is
    PRP_CB* gui;             // the GUI object block (null for update functions)
    BindingValue binding;    // the field's XML tag binding
    XmlAttrRec* attrs;       // the attributes of the field's tag
    // The field input's run-time state: bit 2 of inputState the field was entered in this pass;
    // three words that a taken input or a key clears.
    uint8_t inputState;
    uint16_t runWords[3];
};
struct FldSpec : FldSpecFields {
    uint8_t spare[176 - sizeof(FldSpecFields)];
};
static_assert(sizeof(FldSpec) == 176, "a field specification takes 176 bytes");

// A radio group entry (12 bytes per field).
struct RadioGroup {
    uint8_t byte;
    uint8_t style;
    uint16_t count;
    int32_t firstButton;     // 0-based index of its first radio button block
    int32_t caption;
};
static_assert(sizeof(RadioGroup) == 12, "a radio group entry takes 12 bytes");

// Makes LS `ls` and its control block current (fnl.lsspec; the level mirrors its six flag
// bytes); until the screen levels come, the LS buffers are not switched. currentLs() answers it.
void setls(int ls);
int currentLs();
const uint8_t* currentLsFlags();

// The LS control block of LS `ls` (1 to nls), or null.
Lscb* lsControlBlock(int ls);

// The files of the current LS spec (the running level's fnl.lsspec): its first file and one past
// its last, both 0 when the LS has no files (or no LS spec is current).
void currentLsFiles(int* first, int* end);
// The current LS spec's commit interval: the first word of its commit-interval chain, a variable
// reference (0: the LS has no interval).
uint32_t lsCommitIntervalRef();
// The field specification of field `n` (1 to nflds), or null.
FldSpec* fieldSpec(int n);

// ---- the loader's entries (installed in the loader's neighbour table) -------------------------
int loadLsRecord(int ls);
int loadFieldSpecs();
int prepareFields();
void setcba();
void markTagIndex();


// ---- control-block memory --------------------------------------------------------------------
// Property control blocks: (nflds + 1) x 640 (screen) or x 32 (non-screen) bytes, grown by 6400
// when fewer than two entries are free; radio buttons (screen, revision 2+, rbinfo_size not 0):
// 5120 bytes of 128-byte blocks, grown by 5120; radio groups: nflds x 12 bytes; one 80-byte
// format block for screen functions. Answers 0, or -1 after error 900.
int allocControlBlocks();
int expandmemory(char array, int count);
struct ControlBlocks {
    unsigned char* prp = nullptr;
    int32_t prpBytes = 0, prpEntry = 0, prpUsed = 0;
    unsigned char* formats = nullptr;
    int32_t formatBytes = 0;
    unsigned char* radio = nullptr;
    int32_t radioBytes = 0, radioUsed = 0;
    RadioGroup* groups = nullptr;
    int32_t groupCount = 0;
};
ControlBlocks& controlBlocks();
PRP_CB* prpBlock(int index);      // 0-based, null beyond the blocks in use
// A radio button control block: 128 bytes.
struct RadioButtonCB {
    uint32_t flags;
    uint8_t objectKind;      // 'X'
    uint8_t unsetMask[6];
    uint8_t spare0;
    int16_t value;
    uint8_t spare1[6];
    DYNString label;
    DYNString tooltip;
    uint8_t spare[128 - 56];
};
inline constexpr int kRadioBlockBytes = 128;
static_assert(sizeof(RadioButtonCB) == kRadioBlockBytes, "a radio button block takes 128 bytes");
RadioButtonCB* radioBlock(int index);    // 0-based

// The field tag index below revision 4: {field, kind 4} per tagged field.
struct TagEntry {
    int32_t item;
    int32_t sub;
    int32_t kind;
};
std::vector<TagEntry>& tagIndex();

// The GUI object type of a field's kind code (its property values; the generator writes them by
// it, the loader types the field's object by it).
int genFieldObjType(char kind);
