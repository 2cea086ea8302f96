// The session's system variables, its literal message texts and its number constants.
//
// System-variable area (at the start of the session's data area, datap):
//   | offset  | size  | content                                                              |
//   |---------|-------|----------------------------------------------------------------------|
//   | 0       | 424   | sysvartab: 106 32-bit words, word n - 1 the 16-bit word offset of    |
//   |         |       | variable n's slot from datap                                         |
//   | 424     | ...   | the slots of variables 1 to 106 in number order, laid out by the     |
//   |         |       | descriptor string of the area (repo_files.h) with numbers of 20      |
//   |         |       | digits; 128 spare bytes follow variable 10 ($INPUT)                  |
// `datalen` covers both parts (5,372 bytes); variable numbers and names are in
// kernel/base/sysvars.h.
//
// Literal message table: up to 95 texts read from the message file's records "@LITERAL" of
// kind 'E' and numbers 1 to 95; each is stored in one growing buffer as a length byte, the
// text and a zero byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Lays the area out at the running level's datap, sets the count to 106 and datalen, and points
// the data area's free pointer behind the area.
void layoutSystemVariables();
// The area's descriptor string (repo_files.h): one field per variable, 1 to 106.
const uint8_t* systemVariableDescriptor(size_t* size);
// Sets the session's pointers into the area: funp (@FUNCT) and cfunp (@CURFUNCT); #INPUT,
// $INPUT, !INPUT; @SACC, @WACC, @NACC; the value seams of the string and date operations; and
// sets @PSEQ to 0.
void setSystemVariablePointers();
// The same pointers and value seams without touching @PSEQ: a function call re-points them at the
// running level's area.
void bindSystemVariablePointers();
// Makes variable `number` the level's current variable (curopnd, curtype) and answers its slot
// header; 0 when there is no such variable.
uint16_t selectSystemVariable(int number);

// Loads the literal table from the message file (MSGF): records of up to 140 bytes, the text
// behind a length byte at offset 36 (a length byte with bit 7 set is a flag: the length is the
// next byte). The first record that cannot be read ends the table.
void loadLiterals();
// Literal `number` (1 to 95) as a NUL-terminated text, or null when it was not loaded.
const char* sessionLiteral(int number);
int sessionLiteralCount();
// Replaces literal `number` (1 to 95) by `length` bytes of `text` (at most 255): false for a
// number outside 1 to 95, without a session or without memory (the literal is unchanged then).
// Literals below it that were never loaded become empty.
bool setSessionLiteral(int number, const char* text, int length);

// Sets the session's number constants 1 and -1.
void setNumberConstants();
