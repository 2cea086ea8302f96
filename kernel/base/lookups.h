// The tokenizer for separator-delimited lists, binary search through sorted record indexes, the
// session's name/number tables, the small name tables, the generator's record-area save and
// restore, and the XML input trace file.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

// ---- tokenizer -------------------------------------------------------------------------------
struct Tokenizer {
    char separators[6] = {};  // up to 5; the first is written after each appended token
    char* buffer = nullptr;
    bool ownBuffer = false;
    int32_t capacity = 0;
    int32_t length = 0;
    int32_t position = 0;
    int32_t value = 0;  // kept for the caller
};

// With a buffer: reads its size bytes. Without: allocates size bytes for writing. 1, or 0 when
// more than 5 separators are given or memory runs out.
int tokInit(Tokenizer* tok, const char* separators, char* buffer, int size, int32_t value);
// Frees an own buffer.
void tokFree(Tokenizer* tok);
// The next token: *start and *length, and the separator that ended it in *ender (0 at the end of
// the buffer). A token beginning with an apostrophe or a double quote runs to the matching quote
// (without the quotes; a separator right after the closing quote is its ender). 1, or 0 at the
// end of the buffer.
int tokNext(Tokenizer* tok, const char** start, int* length, int* ender);
// Appends a token and the first separator. A token holding a separator or beginning with a quote
// is quoted with double quotes, or with apostrophes when it holds a double quote. 1, or 0 (and
// nothing written) when it holds both quote characters or does not fit.
int tokAppend(Tokenizer* tok, const char* text, int n);

// ---- binary search ---------------------------------------------------------------------------
// Searches a sorted index of record numbers (32-bit entries, or 16-bit when intIndex is null);
// entry e addresses the record field at records + e * width + fieldOffset. The key (up to
// keyLength bytes, zero-padded) is compared byte by byte as a zero-terminated text. Returns the
// matching entry, 0 when absent.
int bsearchIndex(const void* records, const int32_t* intIndex, const uint16_t* shortIndex,
                 const char* key, int count, int fieldOffset, int keyLength, int width);

// ---- name/number tables (per thread) ---------------------------------------------------------
// A 40-byte entry: a short ZMStr name of capacity 34 and a 32-bit number.
struct NameValEntry {
    unsigned char name[36];
    int32_t number;
    const ZMStr* nameStr() const { return reinterpret_cast<const ZMStr*>(name); }
};
static_assert(sizeof(NameValEntry) == 40);

// Table 1: sets the number of the name, adding the entry when absent. 0, or -1 when memory runs
// out.
int nameValSet(const char* name, int32_t number);
// Table 2: replaces the entry with the same name, or else the one with the same number, or adds
// one. 0, or -1 when memory runs out.
int nameValPut(const char* name, int32_t number);
// Table 1 entry with that number, null when none.
const NameValEntry* nameValFindByNumber(int32_t number);
// Table 1 and its count.
const NameValEntry* nameValTable1(int* count);
// Table 2 and its count.
const NameValEntry* nameValTable2(int* count);
void nameValFree1();
void nameValFree2();

// ---- items and small name tables -------------------------------------------------------------
// Arrays of 12-byte items: 16-bit key at offset 0, 32-bit value at offset 4 (host order).
// The value of the item with the key, -1 when none.
int32_t itemFindByKey(int key, const void* items, int count);
// Stores newKey as the value of the item with the key, releasing the single-sign-on object of a
// non-zero old value first. 0, or -1 when no item has the key.
int itemReplaceKey(int key, void* items, int count, int32_t newKey);
// "CISAMV" 26, "CISAM" 16, "ZAN-ISAM" 0, "DEFAULT" 0, "MEMORY" 25; any other name gives 0 and
// sets the thread's unknown-type mark.
int fsTypeFromName(const char* name);
// 1 for the Java primitive names, 2 for "objectReference" and "object", 127 for "void" and for no
// name, 0 otherwise.
int javaTypeKind(const char* name);
// *flag = 1 when s is exactly "Y", else 0; returns *flag.
int ynFlag(const ZMStr* s, int* flag);
const char* getServiceTag();
int mbTruncLen(const char* text, int n);

// ---- record areas ----------------------------------------------------------------------------
// The generator's current record area: a record type, the access mode and a 480-byte record
// (owned while it is a temporary area). Per thread.
struct RecArea {
    int32_t type = 0;
    int32_t mode = 0;
    unsigned char* buffer = nullptr;
};
constexpr int kModeRecordSize = 480;
constexpr int kFunctionRecordType = 21;

RecArea& currentRecArea();
// Saves the current area in *save and selects a fresh area of the type; 0, or -1 (nothing
// changed) when memory runs out.
int pushRecArea(int type, int mode, RecArea* save);
// Frees the temporary area and selects the saved one again.
void popRecArea(RecArea* save);
// pushRecArea for the function record type with the current function name at positions 1-32
// and name at positions 33-64 (blank-padded).
int pushFnRecArea(const char* name, RecArea* save);

// ---- XML input trace -------------------------------------------------------------------------
// Appends text to the thread's XML input trace file "<ZANTRACEINPUT or trace>_<session>.xml"
// (mode 0600), opening it and writing its header first. A text whose first element is the
// trace-point message also goes to a GUI client as GH_TRACE. 0, or -1 when the file cannot be
// opened or written.
int xmlTraceWrite(const char* text, int n);
// Writes "</TRACE>" and closes the file (nothing when it is not open).
void xmlTraceClose();
