// 4GL strings: copy, compare and substring operations on ZMStr and ZMWStr, the data-area string
// slots and the long-form text.
//
// Layouts are in layout.h. Positions are 1-based and ranges a..b inclusive; positions beyond a
// source's length read as blanks (0x20; the thread's wide blank for wide strings). Nothing here
// fails: every copy is truncated to its target's capacity. Sources may be of either form; the
// targets of copies may be long forms with allocated text. Bytes compare unsigned.
//
// Results "in the scratch string" live in the thread's scratch string (thread_state.h) until the
// next such call on the same thread.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

// ---- copies and appends ----------------------------------------------------------------------
void ZMStrAssign(ZMStr* dst, const ZMStr* src);
void ZMStrAssignSz(ZMStr* dst, const char* text);
// Copies n bytes of text (the common step of the two above).
void ZMStrAssignN(ZMStr* dst, const char* text, int n);
void ZMStrAppend(ZMStr* dst, const ZMStr* src);
void ZMStrAppendSz(ZMStr* dst, const char* text);
void ZMStrAppendN(ZMStr* dst, const char* text, int n);
// Appends positions a..b of src (blank-padded).
void ZMStrAppendSub(ZMStr* dst, const ZMStr* src, int a, int b);
// As ZMStrAppendSub; then the leading blanks of the appended part (when it starts with a blank
// and does not end with one), or else its trailing blanks, become `fill` (key building).
void ZMStrAppendSubFill(ZMStr* dst, const ZMStr* src, int a, int b, char fill);

// ---- substrings ------------------------------------------------------------------------------
// Positions a..b of src into dst (a below 1 counts as 1), blank-padded, truncated.
void ZMStrSubstr(ZMStr* dst, const ZMStr* src, int a, int b);
// As ZMStrSubstr, then drops trailing blanks (at least one character stays).
void ZMStrSubstrTrim(ZMStr* dst, const ZMStr* src, int a, int b);
// As ZMStrSubstr, but trailing fill characters are dropped and inner fill characters become
// blanks.
void ZMStrSubstrFill(ZMStr* dst, const ZMStr* src, int a, int b, char fill);
// Overwrites positions a..b of dst with src; a gap before a and the rest of a..b after src are
// blank-filled; the length becomes at least b (cut to the capacity). A below 1 counts as 1.
// Nothing happens when a exceeds the capacity or b < a.
void ZMStrPut(ZMStr* dst, int a, int b, const ZMStr* src);
// Copies up to n characters of src's text to buffer + offset.
void ZMStrPutRaw(void* buffer, int offset, int n, const ZMStr* src);

// ---- comparisons (negative, 0, positive) -----------------------------------------------------
// The shorter string is blank-padded; the result is the difference of the first unequal bytes.
int ZMStrCompare(const ZMStr* s1, const ZMStr* s2);
// With coll set, a byte 0xEE or 0xEF counts as 0xFE or 0xFF when the other byte is above 237.
int ZMStrCompareColl(const ZMStr* s1, const ZMStr* s2, int coll);
// Compares s with positions a..b of src.
int ZMStrCmpSub(const ZMStr* s, const ZMStr* src, int a, int b);
int ZMStrCmpSubColl(const ZMStr* s, const ZMStr* src, int a, int b, int coll);
// Compares the upper-cased C text with the text of s (beyond its length s reads as a zero byte).
int ZMStrCmpSz(const char* text, const ZMStr* s);
// Byte ranges: the longer one's excess must be blanks to compare equal; else -1/1, by the first
// unequal byte or by the side that is longer and not blank.
int memcmpPadded(const void* p1, int n1, const void* p2, int n2);
int memcmpColl(const void* p1, int n1, const void* p2, int n2, int coll);

// ---- C texts and integers --------------------------------------------------------------------
// Terminated text of s: terminated in place when length < capacity, else a copy (at most 250
// characters) in the scratch string. Long forms are terminated in place when room is left.
char* ZMStrCStr(ZMStr* s);
// Copies at most size - 1 characters into buffer and terminates it; null for a null buffer or
// size below 1.
char* ZMStrToSz(char* buffer, int size, const ZMStr* s);
// Leading blanks, an optional sign, digits up to the first non-digit; 0 when there are none.
// Saturates at the 32-bit range.
int ZMStrToInt(const ZMStr* s);
// Writes value in decimal at the start of s, then blanks up to width (width below 0 or above the
// capacity means the capacity); sets the length.
void ZMStrFromInt(ZMStr* s, int value, int width);
// n decimal / upper-case hexadecimal digits of value, zero-padded (low-order digits kept), in
// the scratch string.
ZMStr* ZMStrDigits(int value, int n);
ZMStr* ZMStrHex(unsigned value, int n);
// Removes every occurrence of c.
void ZMStrRemoveChar(ZMStr* s, char c);
// Copies min(n, size) bytes, fills the rest of size with fill.
void padCopy(void* dst, const void* src, int n, int size, char fill);
// Fills n bytes; a negative n reports kernel error 556 and writes nothing.
void padFill(void* dst, int n, char fill);

// ---- wide strings ----------------------------------------------------------------------------
void ZMWStrAssign(ZMWStr* dst, const ZMWStr* src);
void ZMWStrAppend(ZMWStr* dst, const ZMWStr* src);
void ZMWStrSubstr(ZMWStr* dst, const ZMWStr* src, int a, int b);
void ZMWStrPut(ZMWStr* dst, int a, int b, const ZMWStr* src);
// The longer string's excess must be wide blanks to compare equal.
int ZMWStrCompare(const ZMWStr* s1, const ZMWStr* s2);
// Appends the bytes (high byte first) of wide positions a..b of src to the byte string dst.
void ZMWStrAppendSubBytes(ZMStr* dst, const ZMWStr* src, int a, int b);

// ---- data-area slots and long texts ----------------------------------------------------------
// Lays out a string slot at area (long forms first move to the next 8-byte boundary), records it
// with the offset table (alcvoff) and returns the address of the next slot.
unsigned char* ZMStrInitSlot(unsigned char* area, int capacity, int flagged);
// Lays out a slot at *cursor without alignment or recording, advances the cursor and returns the
// slot size (4 + capacity, or 24 for the long form).
int ZMStrLayoutSlot(unsigned char** cursor, int capacity, int flagged);
// Allocates the text of the long slot at `slot` (capacity + 9 bytes; the block goes on the front
// of the thread's long-text list with the current function level). 0, or -1 after reporting
// kernel error 900 when memory runs out.
int ZMStrAllocLong(unsigned char* slot);
// The string of a slot.
inline ZMStr* ZMStrOfSlot(unsigned char* slot) {
    return reinterpret_cast<ZMStr*>(slot + zmlayout::kSlotString);
}
// At session end: frees the dynamic data area and *recordBuffer (set to null), restores the saved
// area pointers, then frees the work strings and the BLOB buffer.
void freeDynAreas(void** recordBuffer);
// Forgets the dynamic data area without freeing it (the session memory went as a whole).
void clearDynAreas();
