// The generator's LS steps: per LS of the function `genls` writes into the open 'D' stream the
// LS item, its properties, its files (`genfil`, `genfv`), the trailer, the function keys
// (`gen_ufkeys`, screen functions) or the report controls (`genCbSpecs`, the others) and the
// sort item, in the order the loader reads them (spec_ls.h, spec_files.h).
//
// LS item (one record unit; big-endian; "logic" is the field's logic number, `genLgcNum`):
//   | row | present              | content                                                   |
//   |-----|----------------------|-----------------------------------------------------------|
//   |     | always               | six flag bytes                                            |
//   | 1   | screen               | logic of LSDEF 74                                         |
//   | 2   | always               | logic of LSDEF 73, 8, 33                                  |
//   | 3-6 | always               | fields 9, 10; header-code number of 1; command-key index  |
//   |     |                      | of 32 (99 empty); fields 11 to 15 (13, screen 15: 0 is 1) |
//   | 7   | screen, window LS    | fields 24, 25, 26, 30, 31; 16 bits of 27; text of 28      |
//   | 8-11| screen               | window 34-37; the E and Y bit bytes of 77, 78; border     |
//   |     |                      | 68-71 (66 "y": window end and bit bytes 0)                |
//   | 12  | screen               | title (LABEL of the LS tag, else 58; with a tag the texts |
//   |     |                      | of 101-103 as further pieces), at most 250 bytes          |
//   | 13  | screen, flag 4 0x80  | string handle of 96                                       |
//   | 14  | screen               | string handle of 81                                       |
//   | 15  | screen, window LS    | four window bytes (64 set: 14 - v, 30, v, 31 - 30)        |
// Then the properties (tag item 203 when LSDEF 97 holds a tag, for reports the cycle's and the
// record's XML names), the end word 0xFFFF; the file entries, 255, first and last file and a
// third byte (screen: the largest FILESPEC 6; else the CB count); the trailer (variable of
// LSDEF 80 or 0; type D: 82, 83 header codes, 30, 84-86, Y bits of 87-90); the function keys
// or CB entries; the sort item when flag 0 has 0x08 or 0x10.
//
// Errors stop the generation (error flag set, reported with the LS named): 61, 62, 96, 105,
// 112, 113, 144, 212, 217, 221, 222, 255, 633, and those of the file, key and CB steps.
#pragma once

#include "kernel/sql/qggen.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/srck/generator/gen_records.h"

// ---- per-generation LS tables -----------------------------------------------------------------
struct GenLsRange {
    uint8_t first = 0, last = 0;  // the LS's field range (LSDEF 9, 10)
    uint8_t flags1 = 0;           // its second flag byte, as finally computed
    uint8_t nested = 0;           // 1 when inside an earlier LS's range
    uint8_t enclosing = 0;        // that LS (the last such)
    uint8_t firstFile = 0, fileCount = 0;  // the LS's files (first number, how many)
    uint8_t keyLength = 0;        // the key length its first file left
};
struct GenSortEntry {
    uint8_t kind = 2;
    uint8_t keyLength = 0;
};
struct GenLsTables {
    std::vector<GenLsRange> ls;   // LS 1 .. n
    std::vector<GenSortEntry> sort;
    int highestField = 0;
    int fileCount = 0;            // files of the function so far
    int longestSortKey = 0;
    std::vector<std::string> cycleIds;  // the cycle identifiers (header codes) entered
    // The function's distinct files: name, number, write-mode flags, key length, company.
    struct File {
        std::string name;
        int number;
        uint8_t flags;
    };
    std::vector<File> files;
    bool sqlFunction = false;
};
GenLsTables& genLsTables();

// genls (genspc.h) generates every LS of the current function into the open 'D' stream and
// answers the LS area in bytes (176 per LS plus what files, keys and sorts add), or -1 with the
// error flag set.

// ---- files ------------------------------------------------------------------------------------
// The file entries of LS `ls` (LSDEF current as file 2), appended to *out as units: two per
// entry (up to its key length; from its physical name to its key table), then the trailer (255,
// first and last file number, the largest FILESPEC field 6, which the caller replaces by the CB
// count for non-screen functions). 0, 30, 213 (mode errors for the caller), or -1 after a
// reported error.
int genfil(int ls, GenPieces* out);
// The field and key table of the file whose FILEDEF records start at `fileName` "001": into
// *out. `outflag` 0: a file met before (checks and SQL declarations only, nothing written).
int genfv(const std::string& fileName, int fileType, bool outflag, int sqno, bool company, bool longAllowed,
          const std::string& specName, bool baseReached, std::string* out);
// The file kinds by FILEHDR 12 name: the code (type is code + 1), -1 unknown.
int genFileKindCode(const std::string& name);
// FILEDEF storage type name: the code, -1 unknown; its database mapping by file type.
int genStorageCode(const std::string& name);
int dbStorageType(int code, int fileType);
// The check byte of a name: sum of (n - i) * byte i, modulo 256.
uint8_t genCheckByte(const std::string& text);
// The digits of a numeric picture ("9(5)V99", "S999.99"): sign kind, integer and decimal
// digits; false (error 103 for the caller) when it cannot be read.
bool genPicture(const std::string& picture, int* sign, int* integer, int* decimals);

// ---- SQL generator -------------------------------------------------------------------------------
// The tables of SQL-mapped files go to the SQL layer's generator (kernel/sql/qggen.h:
// qgGnTabBegin, qgGnCol, qgGnTabEnd, qgGnIsTabGen).

// ---- function keys ------------------------------------------------------------------------------
// The function-key section of LS `ls` appended to *out as three units (the key table, the
// function-name list, the usage-text list); adds its words to *area. 0 or an error number
// (reported).
int gen_ufkeys(int ls, GenPieces* out, int* area);
// A key's logic: a logic id (digits) or a global logic's name. 0, or -1 after the error.
int pfklogic(const std::string& text, uint16_t* out);

// ---- report controls, XML names ---------------------------------------------------------------
// The CB entries of LS `ls` ended by 255 into *out; *count their number; *size grows in words.
// 0, or -1 after a reported error.
int genCbSpecs(int ls, std::string* out, int* count, int* size);
// The XML tag name of the function (1), the current LS's cycle (2) or record (3), the current
// field (4), or the attribute of the current XMLATTR record (7): writes the pair of property
// items into *out and answers the string handle; 0 for no tag; -1 after error 630 (reported,
// the error flag set) or an attribute's variable that is not there.
int XMLGenTagName(int kind, std::string* out);
// The XML name rule: true when `text` may stand as a tag name.
bool XMLGenChkInvalidChar(const std::string& text, const char* what);
// The XML attributes of an object (`kind` "FN" the function, "C" a cycle, "R" its record, "F" a
// field; `object` the LS or field number as the key holds it, "" for the function): each XMLATTR
// record of the object with `letter` adds its pair (XMLGenTagName 7) to *out. 0, or -1 after a
// reported error.
int setXMLAttrFileInfo(const char* kind, const std::string& object, char letter, std::string* out);
