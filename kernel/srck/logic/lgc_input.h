// Input checks of typed values and the tests and padding they use.
//
// The input being checked is $INPUT (as typed) with #INPUT (its number); results go back into
// $INPUT and @SACC. A failed check reports its kernel error (ERRSysError, which does not stop
// the caller) and leaves $INPUT as typed.
#pragma once

#include "kernel/base/layout.h"

// Codes 1 .. 1000 run that logic block at logic point 65 (lgcCallLogic); 1001 .. 1008 are the
// built-in checks; other codes do nothing.
//   1001 date, two-digit years windowed only with kalvo.virtualMachine.vm.public.specialCheckDate50
//   (error 41); 1002 number (23); 1003 yes or no (44); 1004 yes (45); 1005 letters and blanks
//   (25); 1006 time HHMMSS (42); 1007 date, always windowed (41); 1008 not zero (52).
// Dates are typed in @DTFMT's order (1 DDMM[YY]YY, 2 [YY]YYMMDD, else MMDD[YY]YY; 2 as well when
// the GUI client enters dates itself in an 'e' field) and leave $INPUT as YYYYMMDD and #INPUT
// as the day number.
void lgcInputCheck(int code);

// 1 when every character of $INPUT is a letter or a blank.
int ZMStrIsAlpha();
// 1 when the text is not empty and its first character, upper-cased, is the affirmative or the
// negative answer (kernel message 2, "YNC").
int ZMStrIsYesNo(const ZMStr* text);
// Pads the text from `length` to `newLength` by justification type: 1 blanks in front, 2 zeros in
// front, 3 blanks behind, 4 zeros behind; other types leave it. The length becomes newLength
// (never past the capacity). A newLength below length reports error 556 and pads nothing.
void ZMStrPadJust(ZMStr* text, int length, int newLength, int type);
// Pads $INPUT (short form only) to the field length by the field's justification type.
void lgcPadInput(int fieldLength, int justification);
