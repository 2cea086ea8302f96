// The repository files the kernel knows by layout (`repoFileTable`, 54 rows) and their
// accessors: a function level opens one of them under a file number of its own with `alcfi`,
// which makes the file's FCB, reserves its key buffer and lays every field of the record out as a
// variable of the level, so that a record read through the file layer lands in those variables.
//
// Field descriptor string (the compact layout of a record; also the system-variable area's):
//   | bytes                 | meaning                                                       |
//   |-----------------------|---------------------------------------------------------------|
//   | n (< 255)             | the field count; or 255 and a 16-bit big-endian count         |
//   | then per run of fields:                                                               |
//   | 0x80 (optional)       | the run's fields are double-byte strings                      |
//   | 0x81 .. 0xFF (opt.)   | repeat: the signed byte -k applies the length to k fields     |
//   |                       | (also written for one field whose length is above 127)        |
//   | 0 .. 250              | the length: characters of a string field, 0 a numeric field   |
// Runs longer than 127 fields are written as several runs.
//
// Field variables: a numeric field is a 12-digit number slot, a double-byte field a double-byte
// slot of its length, any other field a string slot of its length; they follow one another at
// the level's data-area free pointer, and their offsets go, in field order, into the FCB's field
// table behind the key buffer (fcb.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/fsi/fcb.h"

struct RepoFileRow {
    const char* name;           // at most 32 characters
    int keyLength;              // bytes of the record key
    const uint8_t* descriptor;  // the field descriptor string
    size_t descriptorSize;
    bool next;                  // the accessor takes the level's next file number
    bool makeCurrent;           // the accessor makes the file current (kind-flag bit 0)
};

enum RepoFile : int {
    RF_FILEDEF = 0,
    RF_FILEHDR = 1,
    RF_FILESPEC = 2,
    RF_FVARDEF = 3,
    RF_GLFPARMS = 4,
    RF_FLDSPEC = 5,
    RF_GLFINTFS = 6,
    RF_LOGIC = 7,
    RF_LSFUN2 = 8,
    RF_RBHDR2 = 9,
    RF_LSDEF = 10,
    RF_LSFUN1 = 11,
    RF_RBSPEC2 = 12,
    RF_CBSPEC = 13,
    RF_FUNCTDEF = 14,
    RF_HDRDEF = 15,
    RF_OBJPROP = 16,
    RF_HDR = 17,
    RF_SECURITY = 18,
    RF_VARDEF = 19,
    RF_SYSDEF2 = 20,
    RF_CRTCTL = 21,
    RF_TERMMAST = 22,
    RF_DEVID = 23,
    RF_FRMID = 24,
    RF_MENUDEF = 25,
    RF_DBSLREF = 26,
    RF_LITERAL = 27,
    RF_LOGONF = 28,
    RF_TSKDEF = 29,
    RF_XMLATTR = 30,
    RF_PARMS = 31,
    RF_TSKMEMBR = 32,
    RF_AXCTL = 33,
    RF_AXPME = 34,
    RF_AXPARM = 35,
    RF_AXEVTBL = 36,
    RF_CBHDR = 37,
    RF_ACTRLS = 38,
    RF_CBACOBJ = 39,
    RF_CBITEMS = 40,
    RF_FNACTS = 41,
    RF_FNACOBJ = 42,
    RF_FNCBITM = 43,
    RF_FNCB = 44,
    RF_SSOHDR = 45,
    RF_SSOPM = 46,
    RF_SSOPARMS = 47,
    RF_SSOFUN = 48,
    RF_OBJINTFS = 49,
    RF_OBJPARM = 50,
    RF_OAESFUN = 51,
    RF_OAESMAP = 52,
    RF_SOFTPROP = 53,
    RF_COUNT = 54,
};

extern const RepoFileRow repoFileTable[RF_COUNT];
// The row of a file name, or null.
const RepoFileRow* repoFileRow(const char* name);

// One field of a descriptor: its length (0 numeric) and whether it is double-byte.
struct FieldDesc {
    int length;
    bool wide;
};
// Decodes a descriptor string; answers the field count, or -1 when the string is malformed
// (fewer runs than its count, a length above 250, bytes left over).
int decodeFieldDescriptor(const uint8_t* descriptor, size_t size, std::vector<FieldDesc>* fields);

// Opens a repository file for the running level as file `fileNumber`: at the level's fcbalcp
// (aligned to 8) it makes the file's FCB (initfcb: the offset table entry, curfil, fcbp), names
// it, reserves its key buffer, writes the field table and lays the fields out at the data area's
// free pointer (varalcp, or nextap when the level's work area runs in its data area and has
// passed it; both move behind the fields), clears the file kind and sets kind-flag bit 1. With
// alternate definitions active and a file whose boot class is not 3, a copy of the rcb goes
// into the data area as its alternate rcb (traced "alcfi: filno %d _altstat set '%.*s' !").
// Answers the stack position as checkmem answers it, or null (a trace line, no FCB) when the
// number lies outside the FCB offset table or the table has no room for the file. An exhausted
// block aborts with error 907 (after the fields) or 901 (after the copy); a field slot that
// would reach sp raises error 903 (varslots.h).
char* alcfi(int fileNumber, const RepoFileRow& row);
// alcfi with the row's accessor rules: the given number (or, for a "next" row, the file count
// raised by one), and the file made current with kind-flag bit 0 when the row says so.
char* alcfiOpen(int fileNumber, RepoFile row);
char* alcfiOpenNext(RepoFile row);

// The FCB serving file `fileNumber` of the running level: its twin when it has one and the twin
// flag is on, then its linked FCB when it is marked linked; null when there is none.
FCB* FILGetpFCB(int fileNumber);
// The rcb of FILGetpFCB's FCB, or, when `alternate` is asked and the FCB was found, its
// alternate rcb instead (null when it has none).
rcb* FILGetpFCBAlt(int fileNumber, bool alternate);

// Up to eight consecutive one-character fields of the current file, from field `first` (1-based):
// for i from 8 - count to 7, bit i is set when field first + (i - (8 - count)) holds exactly one
// character that is 'Y' in upper case. A count outside 1 to 8 answers 0.
int getYNBits(int first, int count);

// The field variable of field `field` (1-based) of a repository FCB: its slot header address, or
// null outside the field count.
unsigned char* repoFieldSlot(const FCB* fcb, int field);
// The text of string field `field` ("" for another kind or no such field).
std::string repoFieldText(const FCB* fcb, int field);
// A number field: true and its value when it is not empty (zero).
bool repoFieldNumber(const FCB* fcb, int field, int* value);
// The FCB's key: `text`, cut or blank-padded to `keyLength` characters (at most 250).
void repoSetKey(FCB* fcb, const char* text, int keyLength);

// One accessor per row: "given" ones take the file number, the others take the level's next
// number (the file count raised by one). Each answers what alcfi answers.
char* alcfiFILEDEF(int fileNumber);
char* alcfiFILEHDR(int fileNumber);
char* alcfiFILESPEC(int fileNumber);
char* alcfiFVARDEF(int fileNumber);
char* alcfiGLFPARMS(int fileNumber);
char* alcfiFLDSPEC(int fileNumber);
char* alcfiGLFINTFS(int fileNumber);
char* alcfiLOGIC(int fileNumber);
char* alcfiLSFUN2(int fileNumber);
char* alcfiRBHDR2(int fileNumber);
char* alcfiLSDEF(int fileNumber);
char* alcfiLSFUN1(int fileNumber);
char* alcfiRBSPEC2(int fileNumber);
char* alcfiCBSPEC(int fileNumber);
char* alcfiFUNCTDEF(int fileNumber);
char* alcfiHDRDEF(int fileNumber);
char* alcfiOBJPROP(int fileNumber);
char* alcfiHDR(int fileNumber);
char* alcfiSECURITY();
char* alcfiVARDEF();
char* alcfiSYSDEF2();
char* alcfiCRTCTL();
char* alcfiTERMMAST();
char* alcfiDEVID();
char* alcfiFRMID();
char* alcfiMENUDEF(int fileNumber);
char* alcfiDBSLREF(int fileNumber);
char* alcfiLITERAL(int fileNumber);
char* alcfiLOGONF();
char* alcfiTSKDEF(int fileNumber);
char* alcfiXMLATTR(int fileNumber);
char* alcfiPARMS(int fileNumber);
char* alcfiTSKMEMBR(int fileNumber);
char* alcfiAXCTL(int fileNumber);
char* alcfiAXPME(int fileNumber);
char* alcfiAXPARM(int fileNumber);
char* alcfiAXEVTBL(int fileNumber);
char* alcfiCBHDR();
char* alcfiACTRLS();
char* alcfiCBACOBJ();
char* alcfiCBITEMS();
char* alcfiFNACTS(int fileNumber);
char* alcfiFNACOBJ(int fileNumber);
char* alcfiFNCBITM(int fileNumber);
char* alcfiFNCB(int fileNumber);
char* alcfiSSOHDR(int fileNumber);
char* alcfiSSOPM(int fileNumber);
char* alcfiSSOPARMS(int fileNumber);
char* alcfiSSOFUN(int fileNumber);
char* alcfiOBJINTFS(int fileNumber);
char* alcfiOBJPARM(int fileNumber);
char* alcfiOAESFUN(int fileNumber);
char* alcfiOAESMAP(int fileNumber);
char* alcfiSOFTPROP(int fileNumber);
