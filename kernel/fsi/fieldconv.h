// Field conversion: one value between a record image and a function variable (ZMStr, ZMWStr or
// ZMNum), in both directions, for the field map (fieldmap.h), the record keys and the SQL layer's
// column buffers.
//
// Field layout entry (5 bytes in the file's layout area `fdata`, or bytes 4 to 8 of a key part):
//   | offset | size | field                                                                   |
//   |--------|------|-------------------------------------------------------------------------|
//   | 0      | 2    | type word, big-endian: bit 15 a numeric type (0x8000 + n); bit 13 on a  |
//   |        |      | display-numeric field of a multi-value file marks a date; bits 12 and   |
//   |        |      | 13 are masked off to give the type                                      |
//   | 2      | 1    | numeric types: the sign convention; types 7, 8, 36, 37: a sub-value;    |
//   |        |      | other types: the high byte of the length                                |
//   | 3      | 1    | numeric types: integer digits; types 7, 8, 36, 37: the length; other    |
//   |        |      | types: the low byte of the length                                       |
//   | 4      | 1    | numeric types: decimal places; otherwise unused                         |
// Sign conventions: 0 none; 1 or 16 in the last digit; 2 a separate sign in front; 4 a separate
// sign behind; 8 the high bit of the first byte.
//
// A field is named by the address of its 16-bit header in the variable area; its value follows
// the header. Header byte 0: bits 0 and 1 the value kind (0 ZMStr, 1 long-form ZMStr, 2 ZMWStr,
// 3 ZMNum), bit 2 a status field, bit 4 not cleared by the walker, bit 6 the value is null.
// Header byte 1: bit 1 not cleared by the walker, bit 7 the field may be null.
//
// Image sizes are fldImageSize's, except: types 7 and 8 take 8 bytes, 36 and 37 their length,
// 16 to 18 their length; 0x8007 and 0x8008 outside files of kind 16, and 0x8024 and 0x8025,
// are the number as text in length + places + 1 (sign) + 1 (point, when there are places)
// bytes, at most 250.
//
// Byte order. "Machine order" images (types 7, 8, 0x8003, 0x800A, 0x800B and the floats of files
// of kind 16) are little-endian on every host, as the files were written; 0x8013 and 0x8014 are
// big-endian.
//
// Errors are reported where they happen (function errors 37, 38, 40 and 190 through
// ERRFunctionError, kernel error 209 through baseSysError) and returned; the caller goes on with
// the next field unless the session's error flag (errorFlag()) was set.
#pragma once

#include <stdint.h>

struct FCB;
struct ZMNum;
struct ZMStr;

// ---- layout entries --------------------------------------------------------------------------
struct FieldLayout {
    int type = 0;      // the type word with bits 12 and 13 masked off
    bool date = false; // a display-numeric date of a multi-value file (bit 13)
    int length = 0;    // the length, or the integer digits of a numeric type
    int places = 0;    // decimal places of a numeric type
    int sign = 0;      // sign convention of a numeric type
    int sub = 0;       // the sub-value of types 7, 8, 36 and 37
    char point = '.';  // the decimal character: "," in decimal-comma mode, never for SQL files
};

inline constexpr int kLayoutEntrySize = 5;

// Decodes one layout entry. `sqlFile`: the file is of an SQL kind (the point stays ".").
FieldLayout cvtLayout(const unsigned char* entry, bool sqlFile);
// Writes a layout entry (the inverse of cvtLayout for the given parts).
void cvtPutLayout(unsigned char* entry, int typeWord, int length, int places, int sign);

// The image size of a field; -1 after reporting kernel error 209 for a type with no size.
int fldImageSize(int type, int length, int places, int sign);

// ---- the record a conversion works on --------------------------------------------------------
// `at` is the cursor (rcdcp); `end` is one past the last usable byte (rcdep + 1). `delimiter`
// is the current delimiter level of a multi-value record (254 outermost, one lower per nested
// group); a delimited value ends at the first byte at or above it.
struct CvtRecord {
    unsigned char* start = nullptr;
    unsigned char* at = nullptr;
    unsigned char* end = nullptr;
    unsigned char delimiter = 254;
};

enum : int {
    CVT_FIXED = 0,      // a fixed layout: the image has its layout size
    CVT_DELIMITED = 1,  // a multi-value value: up to the next delimiter (a text at its own length)
    CVT_KEYPART = 2,    // a multi-value key part: the layout length, cut at the next delimiter
};

// The file of a conversion: code set, fill byte, kind, multi-value and the capacity-text option
// come from `fcb`; null is a plain file in the session's code set.
//
// cvtToVar: the image at rec.at, described by the entry at *entry, into the field; moves rec.at
// over the image and *entry over the entry. 0, or the error reported.
int cvtToVar(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, unsigned char* field,
             int mode);
// cvtToImage: the field into the record at rec.at (mode CVT_FIXED or CVT_DELIMITED); moves both
// cursors. 0, or the error reported (37 when the image does not fit before rec.end; 40 when the
// value does not fit its image, which keeps what was written).
int cvtToImage(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, unsigned char* field,
               int mode);
// Steps rec.at over one image (its size, or a delimited value) and *entry over its entry.
int cvtSkipImage(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, int mode);
// Writes the empty image of a skipped item by its layout (a zero number or an empty text).
int cvtEmptyImage(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, int mode);

// The byte length of the next `count` delimited values at rec.delimiter (values and the
// delimiters between and after them, up to the record's end), and in *missing how many of them
// are missing before an outer delimiter or the end.
int mvValueLength(const CvtRecord& rec, int count, int* missing);

// Day count of a multi-value date: 4GL day = count + kMvDayBase (count 1 is 1 January 1968).
inline constexpr int kMvDayBase = 61360;

// ---- EBCDIC ----------------------------------------------------------------------------------
// Code page 037 for printable ASCII, except "[" -> 0xAD, "]" -> 0xBD, "^" -> 0x5F, "|" -> 0xFA
// when writing, and 0x5F -> "^", 0x6A and 0xFA -> "|", codes with no ASCII character -> 0x00 when
// reading. Bytes 128 to 255 are written through the first half of the reading table.
unsigned char asciiToEbcdic(unsigned char c);
unsigned char ebcdicToAscii(unsigned char c);

// ---- code sets -------------------------------------------------------------------------------
// Text between a file's code set and the session's, in place. Applies only when the two differ,
// neither is 99 and the session's is not 0. The converter is the code-set layer's; until it is
// bound the bytes stay as they are (the rule for the default code set).
using CodeSetConvert = void (*)(unsigned char* text, int length, int fileCodeSet,
                                int sessionCodeSet);
void cvtBindCodeSets(CodeSetConvert toSession, CodeSetConvert fromSession);
void cvtTextToSession(unsigned char* text, int length, int fileCodeSet);
void cvtTextFromSession(unsigned char* text, int length, int fileCodeSet);
bool cvtCodeSetsDiffer(int fileCodeSet);

// ---- the session's settings ------------------------------------------------------------------
// Signed EBCDIC ("kalvo.virtualMachine.vm.public.signedEbcdic"), read once per session on first
// use; cvtSetSignedEbcdic overrides it (tests, and the session's own initialisation).
bool cvtSignedEbcdic();
void cvtSetSignedEbcdic(int on);  // 1 on, 0 off, -1 read the setting again on next use

// ---- stored decimals, dates and the session's check points -----------------------------------
// The routines of the session layer that the conversions reach through this table (the session
// fills it at session start; unset entries make those types fail with function error 40).
//   decToText: the stored decimal of n bytes into text (digits with "." and a leading "-"), at
//     most `size` - 1 characters, terminated; -1 when the bytes are not a stored decimal.
//   decFromText: `length` characters into n stored bytes; 0, or -1 (bad text or overflow).
//   dateToImage / dateFromImage: the 8 encoded bytes of a date or time type (0x8016, 0x8017,
//     0x8018, 0x801E, 0x8023, 0x8026) from and to a 4GL day or time value; 0, or -1.
struct FieldServices {
    int (*decToText)(const unsigned char* bytes, int n, char* text, int size) = nullptr;
    int (*decFromText)(const char* text, int length, unsigned char* bytes, int n) = nullptr;
    int (*dateToImage)(int type, const ZMNum* value, unsigned char* image) = nullptr;
    int (*dateFromImage)(int type, const unsigned char* image, ZMNum* value) = nullptr;
    // The field map's check points (fieldmap.h), idle when unset:
    //   heapCheck: checks the heap, naming `label`, when the heap check is switched on.
    //   debuggerStep: reports logic point `point` to the debugger when it is stepping.
    void (*heapCheck)(const char* label) = nullptr;
    void (*debuggerStep)(int point) = nullptr;
};
void cvtSetFieldServices(const FieldServices& services);
const FieldServices& cvtFieldServices();

// ---- the SQL layer's columns -----------------------------------------------------------------
// A layout entry describing a variable as a column: a number as 0x8008 (8-byte float), a text as
// type 0 with the variable's capacity, a double-byte text as 0x4000.
void cvtColumnLayout(const unsigned char* field, unsigned char* entry);
// A column value into the variable, or, with `isNull`, the variable cleared and marked null.
int cvtColumnToVar(unsigned char* field, const unsigned char* column, int length, bool isNull,
                   const unsigned char* entry);
// The variable into a column buffer of `size` bytes; answers the variable's null bit (1 null).
int cvtVarToColumn(unsigned char* field, unsigned char* column, int size,
                   const unsigned char* entry);

// ---- fields ----------------------------------------------------------------------------------
enum : int { FIELD_TEXT = 0, FIELD_LONGTEXT = 1, FIELD_WIDE = 2, FIELD_NUMBER = 3 };
inline int fieldKind(const unsigned char* field) { return field[0] & 3; }
inline bool fieldIsNull(const unsigned char* field) { return (field[0] & 0x40) != 0; }
inline void fieldSetNull(unsigned char* field, bool on) {
    field[0] = static_cast<unsigned char>(on ? field[0] | 0x40 : field[0] & ~0x40);
}
inline bool fieldIsStatus(const unsigned char* field) { return (field[0] & 0x04) != 0; }
inline bool fieldKeepOnClear(const unsigned char* field) {
    return (field[0] & 0x10) != 0 || (field[1] & 0x02) != 0;
}
inline bool fieldNullable(const unsigned char* field) { return (field[1] & 0x80) != 0; }
// The value of a field (behind its header) and the text of a ZMStr field.
inline unsigned char* fieldValue(unsigned char* field) { return field + 2; }
// Empties a field by its kind (text length 0, double-byte length 0, number zero).
void fieldClear(unsigned char* field);
