// 4GL dates and times. A date is a day number in a ZMNum: day 1 is 1 January 1800 (a Wednesday),
// Gregorian calendar; texts cover days 1 .. 438291 (31 December 2999) and years 1800 .. 3000 are
// accepted from text. A time of day is the fraction of a day. Weekday = day modulo 7 with 0 for
// Tuesday. Month and day names are kernel message entries 40 to 70 (English capitals by default).
// Bad pictures and texts that do not match their picture report kernel error 41.
#pragma once

#include "kernel/base/layout.h"

// target = YYYYMMDD; length 0 when the day is outside 1 .. 438291 or the capacity is below 8.
void DATDayToYMD(const ZMNum* day, ZMStr* target);
// 1 and the day number in target, or 0 with target zero. Six-digit texts take the current
// century; with `window` 1 a year 50 or more away from the current one moves by a century.
int DATYMDToDay(const ZMStr* text, int window, ZMNum* target);
int DATYMDToDayPlain(const ZMStr* text, ZMNum* target);
int DATYMDToDayWindow(const ZMStr* text, ZMNum* target);
// target = HHMMSS of the day fraction (a fraction rounding to 86400 s gives 240000).
void DATTimeToHMS(const ZMNum* time, ZMStr* target);
// 1 and the day fraction of a 6-character HHMMSS text in target, or 0.
int DATHMSToTime(const ZMStr* text, ZMNum* target);
// @SACC = the day formatted with the picture (D DD DDD M MM MMM YY YYYY; other characters copy).
void DATFormat(const ZMNum* day, const ZMStr* picture);
// @NACC = the day number read from text with the picture (zero when it does not match).
void DATParse(const ZMStr* text, const ZMStr* picture);
// A date typed with @DTFMT's separator ("1/2/2024") becomes its 8 digits in place ("01022024").
void DATGetDate(ZMStr* text);
// @DATE = today's day number and, in a session with its system variables, @TIME = "HHMMSS",
// both from the session clock plus the session's time offset, as local time.
void DATGetNow();
int DATWeekday(const ZMNum* day);
int DATIsLeap(int year);
// Appends value / 10 and value % 10 as two digits.
void DATAppend2(ZMStr* target, int value);
// The value of 2 or 4 characters, each taken by its low four bits.
int DATDigits2(const char* text);
int DATDigits4(const char* text);
// The separator of the current @DTFMT: 0 and 1 "/", 2 "-" (others "/").
char DATSeparator();

// The current field as an 8-digit date text (a non-date field gives its own value). The field
// layer installs these; idle they give an empty text.
struct DateFieldSeams {
    bool (*isDateField)() = nullptr;
    const ZMStr* (*fieldText)() = nullptr;
    const ZMNum* (*fieldDay)() = nullptr;
    void (*afterConversion)() = nullptr;  // the field layer's own follow-up on a screen
};
void DATSetFieldSeams(const DateFieldSeams& seams);
void DATFieldText(ZMStr* target);
