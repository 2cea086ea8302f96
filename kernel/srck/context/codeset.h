// Code sets: what the session knows of each byte of a character encoding (its class, collation
// number, Unicode value, case partner and wide value), loaded on demand from the repository's
// CODESET file into a table of the session's; character classes and display widths; conversion
// of texts between code sets; and the description report.
//
// CODESET (<ZANPATH>/codeset.zan, a kernel file of the session opened on first use). The key is
// 14 bytes: the record type, the code-set name blank-padded to 8, a sequence number as 5 digits
// (blanks for 'H'); an 'X' record's key is "X", the code-set number as 6 digits and 7 blanks.
// The record's text follows the key. Positions count from the text's first byte; numbers are
// decimal, blanks around the digits are allowed and an all-blank field is 0:
//
//   | type | sequence        | text positions                                                |
//   |------|-----------------|---------------------------------------------------------------|
//   | 'H'  | blanks          | 0-5 code-set number, 6-11 default character, 12 maximum bytes |
//   | 'A'  | the byte, 0-255 | 0 'Y' displayable, 1 'Y' double-byte first, 2 'Y' double-byte |
//   |      |                 | second, 3 'Y' control, 4 'Y' alphabetic, 5 'Y' numeric,       |
//   |      |                 | 6 'Y' punctuation, 7 'U' upper case; 8-13 wide value, 14-17    |
//   |      |                 | collation number, 18-23 Unicode value, 24-29 case partner      |
//   | 'B'  | 1-99            | 0-4 a double-byte value, 6-10 its equivalent                  |
//   | 'C'  | 1-49            | 0-4 first character, 6-10 second, 12-16 the combined value    |
//   | 'X'  | (in the key)    | 0-7 the name of the code set with that number                 |
//
// A code set loads whole or not at all: its 'H' record and all 256 'A' records must be there and
// readable (a field with anything but blanks and digits, a number out of its range or a text too
// short for its fields fails the load); 'B' and 'C' records are read from 1 up to the first one
// missing. Nothing of a failed load stays.
//
// Numbers of code sets: 99 the built-in default ("ASCII": one byte, '?' as default character,
// bytes 0 to 31 and 127 control, identity tables), 12 UTF-8, 18 Shift-JIS, 19 EUC-JP; the others
// are what their 'H' records say.
//
// Per session (the calling thread's): the table of loaded code sets, the session code set (the
// system record's), the client code set (the session's unless the terminal names another), the
// request code set of a bus request, and one 50,000-byte conversion buffer: a conversion's
// result is valid until the next one. csInit starts the state afresh, csRelease frees it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

inline constexpr int kCsDefaultNumber = 99;
inline constexpr int kCsUtf8 = 12;
inline constexpr int kCsShiftJis = 18;
inline constexpr int kCsEucJp = 19;
inline constexpr int kCsBufferSize = 50000;
inline constexpr int kCsKeyLength = 14;
inline constexpr int kCsMaxEquivalents = 99;
inline constexpr int kCsMaxCombinations = 49;

// Class bits of a byte.
enum : uint8_t {
    CS_DISPLAY = 0x80,
    CS_CONTROL = 0x40,
    CS_DBCS_FIRST = 0x20,
    CS_DBCS_SECOND = 0x10,
    CS_ALPHA = 0x08,
    CS_NUMERIC = 0x04,
    CS_PUNCT = 0x02,
    CS_UPPER = 0x01,
};

struct CodeSet {
    char name[9] = {};
    uint16_t number = kCsDefaultNumber;
    uint16_t maxBytes = 1;
    uint8_t defaultChar = '?';
    uint8_t classes[256] = {};
    uint16_t wide[256] = {};
    uint16_t collation[256] = {};
    uint16_t unicode[256] = {};
    uint16_t reverse[256] = {};  // per Unicode value below 256 the byte that has it ('?' none)
    uint16_t casePartner[256] = {};
    int equivalentCount = 0;
    uint16_t equivalents[kCsMaxEquivalents][3] = {};  // a value, its equivalent, 0
    int combinationCount = 0;
    uint16_t combinations[kCsMaxCombinations][2] = {};  // first * 256 + second, the combined value
    bool nonBinary = false;  // a collation number differs from its byte
    // Unicode values above 255 and the lowest byte that has each, ascending by value.
    std::unique_ptr<uint32_t[]> high;  // value << 8 | byte
    int highCount = 0;
};

// ---- the session's code sets ----------------------------------------------------------------
// No code set loaded: session and client code set the default, no request code set.
void csInit();
// Frees the loaded code sets and the conversion buffer (csInit's state again).
void csRelease();
// The code set of that name (trailing blanks ignored; null: the default), loaded when it is not
// yet; null when the name is longer than 8 characters, CODESET cannot be opened (silently) or the
// code set cannot be read.
CodeSet* csFind(const char* name);
// The loaded code set with that number, else the one the 'X' record names (loaded); null when
// there is none.
CodeSet* csByNumber(int number);
// The number of the named code set, or 0xFFFF.
int csNumberOf(const char* name);
// The request code set of a bus request from its request-info name (a code-page number; 0 the
// default; a name that does not begin with a digit the default too), which also becomes the
// client code set. False when the number has no name or its code set cannot be had. The name of
// the previous request is remembered: the same name again keeps the code set without a lookup.
bool csLookupName(const char* requestName);
// The name csLookupName makes of a code-page number text ("" for the default, null refused).
const char* csRequestName(const char* requestName, char* out, int size);

// The session code set (never null: the default until set), the client's (the session's unless
// another was named), the bus request's (the default until a request named one).
const CodeSet* csSession();
const CodeSet* csClient();
const CodeSet* csRequest();
int csSessionNumber();
int csClientNumber();
// The session code set by name (the system record's; empty or unknown: the default). Sets the
// session's wide blank and the string layer's semantics, the file layer's session number, and
// marks the session non-binary when the code set's collation is.
void csSetSession(const char* name);
// The client code set by name (empty: the session's); false (nothing changed) when unknown.
bool csSetClient(const char* name);
// True when a loaded code set of the session has a non-binary collation.
bool csNonBinaryCollation();
// Bytes per character at most of the session code set.
int csSessionWidth();
// The session code set's wide values of 'X' and 'Y' (0 when it has none).
uint16_t csWideX();
uint16_t csWideY();

// ---- characters -----------------------------------------------------------------------------
// 64 for a control byte, else the bytes (1 to 3) of the character `byte` begins, in the code set
// of `number` (an unknown number: the default's rules).
int csCharClass(uint8_t byte, int number);
// The bytes of the character at `text` (which may be more than `length`: the caller checks) and
// in *width its display width (0 for a control character). Reads no byte at or beyond `length`.
int csCharWidth(const uint8_t* text, int length, int number, int* width);
// Characters and display width of a text in the session code set; the bytes of its leading
// characters whose widths add up to at most `width`.
int csCharCount(const uint8_t* text, int length);
int csDisplayWidth(const uint8_t* text, int length);
int csBytesForWidth(const uint8_t* text, int length, int width);
bool csIsUtf8(int number);
// Writes a blank at `place`, and a zero byte after it when the session code set is multi-byte.
void csBlankChar(unsigned char* place);
// Marks `byte` as a control byte of the code set of `number` (none: nothing).
void csMarkControl(uint8_t byte, int number);
// The length of `text` without its trailing wide blanks (UTF-8 and sets without one: `length`).
int csTrimWide(const unsigned char* text, int number, int length);

// ---- conversion -----------------------------------------------------------------------------
// Converts `length` bytes from `from` to `to` (null: the default) into the session's conversion
// buffer, at most `room` bytes (and at most kCsBufferSize - 1), terminated with a zero byte.
// Shift-JIS and EUC-JP convert arithmetically; the default, the same set or a multi-byte set on
// either side copy unchanged; other pairs go byte by byte through the Unicode values (a value
// below 256 by the target's reverse map, a larger one to the lowest byte of the target that has
// it, else the target's default character). *resultLength gets the bytes written; *cut (may be
// null) whether the result was cut. Answers the buffer, or null when it cannot be had.
unsigned char* csConvert(const unsigned char* text, int length, int room, const CodeSet* from,
                         const CodeSet* to, int* resultLength, bool* cut = nullptr);
// Converts `buffer` in place from `cs` to the session code set (csToSession) or from the session
// code set to `cs` (csFromSession), into at most `room` bytes. The new length, or minus the bytes
// written when the result was cut; -1 without a conversion buffer. A zero byte is written after
// the result when room is left.
int csToSession(unsigned char* buffer, int length, int room, const CodeSet* cs);
int csFromSession(unsigned char* buffer, int length, int room, const CodeSet* cs);

// ---- the description report -----------------------------------------------------------------
// The report of `cs` into the trace (area 0, level 9).
void csReport(const CodeSet* cs);
// The same as text (lines ended by "\n").
std::string csReportText(const CodeSet* cs);

// ---- loading --------------------------------------------------------------------------------
// Reads the record of the 14-byte `key` into `record` (at most `capacity` bytes, key first):
// its length, or -1 when there is none.
using CsRecordReader = int (*)(void* context, const char* key, unsigned char* record, int capacity);
// Builds the code set `name` from the records `read` gives; null when it cannot be loaded whole.
std::unique_ptr<CodeSet> csLoad(const char* name, CsRecordReader read, void* context);
// The 14-byte key of a record (name blank-padded to 8, the sequence as 5 digits, or blanks when
// it is negative) into `key`; 'X' takes the number as 6 digits.
void csRecordKey(char type, const char* name, int sequence, char* key);
void csNumberKey(int number, char* key);
