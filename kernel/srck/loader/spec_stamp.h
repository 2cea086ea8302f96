// The generation stamp of a function specification and the word-order repair of stored texts,
// shared by the specification loader and the logic compiler.
#pragma once

// Up to 8 leading decimal digits of `text` (YYYYMMDD) become the running level's generation date
// (fnspec().gendate); no digits give 0. A null text gives 0.
void setSpecDate(const char* text);
// Up to 6 leading decimal digits (HHMMSS) become the generation time (fnspec().gentime).
void setSpecTime(const char* text);
// The value of up to `maxDigits` leading decimal digits of the first `length` bytes of `text`.
int specDigits(const char* text, int length, int maxDigits);
// When a record image longer than 6 bytes ends with three 16-bit values in the other byte order
// than the machine's (the first of them, a parameter descriptor's name link below 256, then reads
// with a zero low and a non-zero high byte), swaps the two bytes of each of those three values, so
// that the interpreter reads an array's element size and count in front of its first element.
// A record already in the machine's order is left alone. Answers 1 when it swapped, else 0.
int fixWordOrder(unsigned char* record, int length);
