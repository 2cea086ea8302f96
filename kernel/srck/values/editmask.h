// Numeric edit masks and field display formats.
//
// Edit mask: a ZMStr of mask characters. "9" a digit ("0" where the value has none), "Z"/"z" a
// digit or a blank in a leading position, "*" a digit or "*", "$" a digit or the floating
// currency symbol, "+"/"-" a sign (two or more: a floating sign), "," a thousands separator,
// "." the point, "V"/"v" an implied point (no column), a final "CR" or "DB" shown for negative
// values only; every other character is a literal. A mask whose first character is 0xFF is a
// prefixed form: its length is its next byte minus 2 and its characters follow two bytes after
// the prefix; when that length does not lie within the bytes after the prefix, it is an ordinary
// mask.
//
// The state lives in the running level (fnl group 22: maskint, maskdec, maskpoint, masksign, the
// current variable fmtvar, the format results, the work number, currency, the overflow and
// show-empty-masks bits) and in the thread's ValueWork (maskcommas, possign, thousep, decpoint,
// the 250-character formatting buffer). The decimal comma is the session mark of
// kernel/base/thread_state.h: with it "." groups thousands and "," marks the decimals.
//
// Results are in the thread's buffers, valid until the next formatting call; nothing allocates.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

struct fnl;

// The level the formatters work on: the running level, or a thread-local one outside a session.
fnl& fmtLevel();

// ---- numeric edit masks -------------------------------------------------------------------------
// Scans the mask into maskint, maskdec, maskpoint, masksign, maskcommas and possign.
void edtmask(const ZMStr* mask);
// Formats the number at fmtvar with the mask into the formatting buffer (fmtres points there);
// answers the buffer. A value with more integer digits than the mask has positions (after
// rounding to the mask's decimals) is shown as the mask's length of "*" unless the overflow
// bit is set.
ZMStr* edtnum(const ZMStr* mask);
// The same for a given number (fmtvar is set to it).
ZMStr* edtnumOf(const ZMNum* value, const ZMStr* mask);
// 1 when the mask's last two characters are "CR" or "DB".
int maskCrDb(const ZMStr* mask);

// ---- literal masks ------------------------------------------------------------------------------
// Places the ZMStr at fmtvar into the literal mask ("X"/"x" right-aligned placeholders, "Y"/"y"
// left-aligned ones); trailing blanks of a full-length value are left out (the value itself is
// not changed). Answers the formatting buffer.
ZMStr* fmtLiteralMask(const ZMStr* mask);
ZMStr* fmtLiteralMaskOf(const ZMStr* value, const ZMStr* mask);
// The double-byte form: the ZMWStr at fmtvar into `mask` (already double-byte), with the wide
// letters x, y and blank given. Answers the double-byte result (fmtwres).
ZMWStr* fmtWideLiteralMask(const ZMWStr* mask, uint16_t wideX, uint16_t wideY, uint16_t wideBlank);

// ---- field display formats ----------------------------------------------------------------------
// The built-in masks 1 .. 9.
const ZMStr* fmtBuiltinMask(int number);

// What the display format of a field reads: its flag word 1 high byte (bits 8-9 value kind,
// 11 edit type, 12 separators, 13 explicit mask, 14 trailing sign, 15 at least one digit), the
// value, its slot header, the edit type, integer digits, decimals, the field type letter, the
// explicit mask, and whether the date order is forced to year-month-day ('e' field of a
// four-digit-year screen function outside a report).
struct FmtField {
    uint16_t flags = 0;
    const unsigned char* value = nullptr;
    uint16_t header = 0;
    int editType = 0;
    int intDigits = 0;
    int decimals = 0;
    char typeLetter = 0;
    const ZMStr* mask = nullptr;
    bool forceYmd = false;
    // The double-byte letters for kind-2 masks.
    uint16_t wideX = 'X', wideY = 'Y', wideBlank = ' ';
};
enum : uint16_t {
    kFmtKindMask = 0x0300,
    kFmtNumberNoMask = 0x0100,
    kFmtWide = 0x0200,
    kFmtNumber = 0x0300,
    kFmtEditType = 0x0800,
    kFmtSeparators = 0x1000,
    kFmtExplicitMask = 0x2000,
    kFmtTrailingSign = 0x4000,
    kFmtOneDigit = 0x8000,
};
// 4 for edit type 5, 2 for edit type 1, else 0; fmtIsDateTime: that is not 0.
int fmtDateTimeKind(int editType);
bool fmtIsDateTime(int editType);
// The date order code: 2 when forced, else @DTFMT's integer value.
int fmtDateOrderCode(bool forceYmd);
// Appends the digits of `ymd` ("YYYYMMDD") to dst in the order with `years` (2 or 4) year
// digits; answers the mask number - 1 to place them into.
int fmtDateOrder(ZMStr* dst, const ZMStr* ymd, int years, bool forceYmd);
// The "YYYYMMDD" text `ymd` reordered and placed into its date mask.
ZMStr* fmtDateTimeMask(const ZMStr* ymd, int years, bool forceYmd);
// The mask of a number field without an explicit mask (from masks 8 and 9).
void fmtImplicitMask(uint16_t flags, int intDigits, int decimals, ZMStr* out);
// Formats the field (opt bit 0: a date field answers its plain "YYYYMMDD"; a date field's
// value is a day number, or its text as it stands). Answers the
// formatting buffer (fmtres), the double-byte result for kind 2 with a mask (as a ZMWStr cast),
// or null when the field is not formatted (the caller shows its text as it is).
ZMStr* fmtFieldDisplay(const FmtField& field, int opt);
