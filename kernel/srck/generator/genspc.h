// The function generator: `genspc` reads the current function's definition from the repository
// files, compiles its logic and writes its generated specification into GENFILE as the record
// chains the loader reads ('D', 'H', 'X', 'Y', 'Z', 'L', 'O', last 'A'), then rewrites the
// function's FUNCTDEF record so that the loader takes the specification as current.
//
// Road of one generation (failures set the session's error flag and go to the end steps):
//   | step | what                                                                          |
//   |------|-------------------------------------------------------------------------------|
//   | 1-4  | generation state cleared; header-code, LS and logic tables made               |
//   | 5    | string table created; SQL generation started (qgGnStart)                       |
//   | 6    | repository files 2 to 39 opened (a missing one ends the generation)           |
//   | 7-8  | soft-property definitions loaded; tags reset to the nine built-ins; system    |
//   |      | variables declared (106 positions)                                            |
//   | 10   | entry and exit logic ids of FUNCTDEF (fields 29, 30) become logic numbers     |
//   | 11   | block "000" compiled, parameters declared                                     |
//   | 12   | the function's old GENFILE records deleted; 'D' opened: LS specs (genls)       |
//   | 13   | header-logic option: each header code's HDRDEF logic ids become numbers       |
//   | 14-15| field specs (not for update functions), the four action tables; logic start   |
//   |      | noted, 'D' closed                                                             |
//   | 16-17| formats ('H'); sign-on bootstrap lists (files 34, 36); OpenAjax events ('X')  |
//   | 18-21| 'D' reopened at the logic start: logic, parameter table, call interfaces       |
//   | 22-24| 'Y' (generation-time properties), 'Z' (sign-on names), 'L' (tags), 'O'        |
//   | 25   | 'A'                                                                           |
//   | 26   | SQL generation ended (when the function uses SQL); the debugger's symbol      |
//   |      | table; FUNCTDEF rewritten: field 10 "8.0000000", field 26 "4"                 |
//   | 27   | end steps: file count 0, commit check at GEN; after a failure the record is   |
//   |      | released, @VMODES emptied and the function's GENFILE records deleted when     |
//   |      | step 12 had begun to write                                                    |
// Files 2 to 39 are closed in every case.
//
// 'A' record (big-endian; offsets from the start of the chain's data):
//   | offset | size | content                                                              |
//   |--------|------|----------------------------------------------------------------------|
//   | 0      | 8    | the stored form of the number 8.0000000 (first 8 bytes)              |
//   | 8, 16  | 8, 6 | generation date YYYYMMDD, time HHMMSS; then 2 zero bytes             |
//   | 24     | 2    | nelem: elements beyond the 106 system elements                       |
//   | 26, 30 | 4, 2 | bytes of compiled logic; bytes of the logic-name list                |
//   | 32     | 2    | logic count                                                          |
//   | 34-36  | 1 x3 | field specs, files, LSs                                              |
//   | 37, 39 | 2, 2 | entry and exit logic numbers                                         |
//   | 41     | 2    | format bytes ('H')                                                   |
//   | 43     | 2    | resvsiz: number of global values (the %/& names)                      |
//   | 45, 46 | 1, 1 | header-logic option only: the numbers of FUNCTDEF's two header codes  |
//   | then   | 11   | n_h, 0, sort-key length, SQL flags, second SQL byte, parmsz, nglfun,  |
//   |        |      | glfunsz                                                              |
//   | then   | 6    | radio-group bytes, tag-name bytes (rounded up to 8), menu flags       |
//   | then   |      | L (16 bits), LS directory (one byte per LS), the lists, header codes  |
//   | then   |      | the function's property items ending 0xFFFF                          |
//   | then   |      | element descriptors, literal values (position, length, bytes),      |
//   |        |      | FF FF FF FF, global values (position, type, length, name), 32-bit 0 |
//   | then   |      | the string table (32-bit size, then the block)                       |
//   | then   |      | options (tag, value) ending 0; the 16-bit list offset of each LS     |
#pragma once

#include "kernel/sql/qggen.h"

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "kernel/srck/generator/gen_records.h"

// Where a generation lets others add to what the compiler collected: after the logic is
// compiled and its calls taken into the call list, before the parameter and call-interface
// tables are written (tests bring generation-time properties and their own calls in here).
struct GenState;
struct GenHooks {
    void (*afterLogic)(GenState& g) = nullptr;
};
void genSetHooks(const GenHooks& hooks);

// Generates the current function (FUNCTDEF record current as file 1, GENFILE stream set up).
// Failure: the error flag, FUNCTDEF unchanged on disk.
void genspcRun();

// ---- the generation state ----------------------------------------------------------------------
// One LS of the function for the cross-reference: its nesting level and the highest level that
// still belongs to it.
struct GenLsEntry {
    uint8_t level = 0;
    uint8_t highest = 0;
};

// A node of the generation-time property list: a soft property whose value the loaded function
// must know (Part of 'Y'): its id, the value kind (1 integer, 2 text, 3 literal, 4 variable
// reference), the value and the kernel-only (MFC) flag.
struct GenPropNode {
    int32_t id = 0;
    int kind = 0;
    int32_t value = 0;
    bool kernelOnly = false;
};

// One entry of the call list. `fromGlobal`: the global logic the call is made from (its name),
// empty for a call from the function itself. `params`: the callee's parameter types by place
// (known only when `paramsKnown`); a place without a positive type is beyond its parameters.
struct GenCall {
    int number = 0;               // the interface number
    std::string callee;           // the called function or global logic
    std::string fromGlobal;
    bool paramsKnown = false;
    std::vector<int> params;
    std::string paramList;        // the callee's descriptor list, for error 805's insert
};

struct GenState {
    bool running = false;  // inside genspcRun
    std::string function;  // the function being generated
    // header-code table: codes in number order (number = place + 1)
    std::string headerCodes;
    uint8_t headerLogic[2] = {0, 0};  // numbers of FUNCTDEF's header codes (header-logic option)
    std::vector<GenLsEntry> lss;      // LS 1 .. n
    // generation flags
    bool yWritten = false;
    bool zWritten = false;
    bool oEntries = false;
    int yCount = 0;
    int oaesCount = 0;
    // sizes and counts
    int32_t lgcsiz = 0;
    uint16_t lgcnamsz = 0;
    uint16_t nlgc = 0;
    uint8_t nflds = 0, filcnt = 0;
    uint16_t entryLogic = 0, exitLogic = 0, fmtsiz = 0;
    uint8_t sortKeyLength = 0, sqlFlags = 0, sqlByte2 = 0;
    uint16_t parmsz = 0, nglfun = 0, glfunsz = 0;
    uint16_t rbinfoSize = 0;
    int32_t tagnamesSize = 0;
    char menuType = ' ';
    bool buttonsExist = false, iconsExist = false;
    // Option 1 of 'A': the sizes the field and format generators answer, with the LS area of a
    // function that has them; 0 for an update function, which has neither.
    int32_t fieldAndFormatSize = 0;
    double devVersion = 0;      // the development-environment version ("DXR Version")
    bool headerLogicOption = false;
    bool report = false;        // kind bit 0 set, bit 1 clear
    bool update = false;
    std::string date = "00000000", time = "000000";
    // The function's property items behind the 'A' counts (without the end word).
    std::string functionProps;
    // The flat string table (32-bit size included) for genAreaRecord.
    std::string stringTable = std::string(4, '\0');
    // The generation-time property list ('Y'), in the order the property generator met them.
    std::vector<GenPropNode> propKinds;
    // The call list: every call of another function or global logic that passes arguments.
    std::vector<GenCall> calls;
    // The logic numbers of each header code's four logic ids (HDRDEF), in header-code order.
    std::vector<std::array<uint16_t, 4>> headerLogicNumbers;
    bool propertyVariables = false;  // a property value names a logic variable
    // Sizes the steps add up for the trace summary.
    int32_t lsSize = 0;
    int32_t eventTableSize = 0;
};
// The generating thread's state (valid inside genspcRun; tests fill it for the 'A' pieces).
GenState& genState();
void genStateReset();

// ---- repository records of a generation -------------------------------------------------------
// Reads the record of `key` (keyLength bytes, blank-padded) of open file `file`, which becomes
// the current file: true when found.
bool genReadKey(int file, const std::string& key, int keyLength);
// Field `field` of file `file`'s record: its text without trailing blanks; a number (0 empty).
std::string genFieldText(int file, int field);
int genFieldNumber(int file, int field);
// Sets field `field` of file `file`'s record: a numeric field from the value's text, a text
// field to it; other fields and a missing file are left alone.
void genSetField(int file, int field, const char* value);
// Deletes every record of the stream's 32-byte owner in the stream's file (GENFILE for a
// function, GENFILEN for a task): 0, or -1.
int genClearChains();
// A repository key part: `text` cut or blank-padded to `width`.
std::string genKeyPart(const std::string& text, size_t width);

// Whether this thread is generating a function.
bool genRunning();
// The exact-key read of a message use for ERRMessageRef while generating: the DBSLREF record of
// `key` (39 bytes: function, kind, number; file 19 of the generation) laid out as messages.h's
// record of a message use (the key, field 1 as the object name, field 2 the location code).
// Its length, or -1 when there is none. The current file stays what it was.
int genMessageRefRead(const char* key, int keyLength, unsigned char* record, int capacity);

// ---- header codes ------------------------------------------------------------------------------
// The number of a one-character code in the header-code table, registered when new; 0 for any
// other length (or a full table of 255 codes).
int headerCodeNum(const std::string& code);

// ---- 'A' pieces ----------------------------------------------------------------------------------
// The menu flags of a menu type and its buttons/icons words.
uint16_t genMenuFlags(char menuType, bool buttonsExist, bool iconsExist);
// The LS cross-reference: L (16 bits), the directory and the lists; *offsets receives each LS's
// list offset (0 none). False when the lists would pass `limit` bytes.
bool genLsXref(const std::vector<GenLsEntry>& lss, std::string* out, std::vector<uint16_t>* offsets,
               size_t limit = 2000);
// The option list, ended by the word 0.
std::string genOptionList(const GenState& g);
// The maximum-length table over the compiler's symbol table (first own position `first`): the
// entries, literal values, FF FF FF FF, the %/& names and four zero bytes. -1 after error 74 (a
// global name over 32 characters). *globals receives their number. As pieces: the entries are
// loose 16-bit values; each literal (position, length, value) is a unit, so is each %/& name's
// entry (the first one carrying the marker; the marker alone without any) and the four zeros.
int GenMaxLengthTable(int32_t first, GenPieces* out, int* globals);
int GenMaxLengthTable(int32_t first, std::string* out, int* globals);
// The 'A' record from the state and the symbol table, before and after the string table (which
// the session's table writes into the stream between them); -1 on failure (error reported).
// *head: the stamp and the counts up to the header codes (one unit each), the function's
// property items, the end word, the maximum-length table. genAreaRecord puts the state's flat
// stringTable between the two.
int genAreaRecordParts(const GenState& g, int32_t firstOwn, GenPieces* head, std::string* tail);
int genAreaRecord(const GenState& g, int32_t firstOwn, std::string* out);

// ---- references ----------------------------------------------------------------------------------
// A parameter's or argument's reference at the end of *body: the encoded reference of `name`,
// or for a whole array its position with bit 31 and 0x80000000; *area, the place in the
// generation area, is aligned to 8 first and advanced. -1 after the encoder's error.
int genPutReference(const std::string& name, bool whole, std::string* body, size_t* area);
// A name written "X()" or "X[]" names the whole array X: true, and the name is shortened.
bool genWholeArray(std::string* name);

// ---- parameters ----------------------------------------------------------------------------------
// One GLFPARMS record: variable name, kind letter, type letter, length, dimension, interface.
struct GenParm {
    std::string variable;
    std::string kind;
    std::string type;
    int length = 0;
    int dimension = 0;
    std::string interface;
};
// Declares (declareOnly) or writes (into *out as the 'D' bytes) the function's parameters;
// `global` a global logic's table. Answers the table's length in words (parmsz), or -1 after
// error 650 / 654 / 75.
int genParmTable(const std::vector<GenParm>& parms, bool declareOnly, bool global, std::string* out);

// ---- call interfaces, 'Y' and 'Z' -----------------------------------------------------------------
// The call-interface table of the state's call list, from GLFINTFS (file 12: "F" or "G", the
// caller's name (32), the callee (32), the argument number "001".. (3)): per call its number,
// the count word (bit 15: types known), per argument its type word when known and its
// reference, then the entry's length in the generation area. Appends to *out, sets glfunsz and
// nglfun; -1 after error 805 or the encoder's (error flag set). The list is its own count.
int genCallInterfaces(GenState& g, std::string* out);
// The call list of the compiled logic: one call per entry of the compiler's global-call list,
// in its order (the entry's number is the interface number), the callee the global logic
// named, made from the global logic of the entry's block (its name from the logic list) or
// from the function itself. No callee publishes parameter descriptors: the types stay unknown.
struct LgcCompiler;
void genTakeCalls(GenState& g, const LgcCompiler& c);
// Writes the 'Y' entries of the state's property list into the open stream (id, "N"/"X",
// "M"/"X") and frees the list: 1; *count receives the number of entries.
int genPropKinds(GenState& g, int* count);
// Writes the 'Z' stream (opened and closed here) when the session's name/value table holds any
// entry: count, then per entry its name's length, the name and its 32-bit value; the table is
// released. 1, or 0 when the stream failed.
int genSSOTagNames(GenState& g);
// The symbol table for an attached debugger: one announce (name count, total name length), a
// name entry per own variable (name, position) and the end marker (0xFFFF, 0xFFFF).
struct GenDebugTable {
    void (*announce)(int count, int totalLength) = nullptr;
    void (*name)(const char* name, int length, int32_t number) = nullptr;
    void (*end)(int a, int b) = nullptr;
};
void genSetDebugTable(const GenDebugTable& table);
void writeSymTab(int32_t firstOwn);

// ---- generators of other parts (gen_standins.cpp holds what a function without them gets) ------
// The LS and field generators' shared sort table (one entry per LS).
struct GenStruct {
    unsigned char area[1188];
};
// LS specs into the open 'D' stream: the bytes of LS area the loaded function needs; failure
// sets the error flag. Fills genState().lss.
int32_t genls(GenStruct* sortTable);
// Field specs into the open 'D' stream: their size; *eventTableSize receives the sum of the
// ActiveX event-table sizes. Failure sets the error flag.
int32_t genfld(int32_t* eventTableSize, GenStruct* sortTable);
// The sort-key length over the function's LSs: for each LS of sort kind 1 its key and its longest
// field variable, at most 250 (computed from the LS steps' tables).
int genSortKeyLength(const GenStruct* sortTable);
// The formats: one 'H' stream per registered header code; their size. Failure: the error flag.
int32_t genfh(int32_t* eventTableSize);
// The four action and control-bar tables into the open 'D' stream: 0, or the error number.
int genActionTables();
// SQL generation of the function (kernel/sql/qggen.h): its start binds the SQL layer's
// neighbours and starts the section of `function`; qgGnEnd writes it. 0, or the error number to
// report.
int qgGnStart(const char* function);
// Single sign-on bootstrap lists (files 34 and 36), the OpenAjax events ('X', its count), the
// 'O' writers: 1 on success. *entries receives how many entries they hold or wrote.
int ssoBootstrapRead(int fileNumber, int* entries);
int genOAES(int* count);
int genSSOTagsnParms(int* entries);
int genInterfaceMaps(int* entries);
void ssoBootstrapFree();
