// 4GL string operations on both forms of ZMStr (kernel/base/layout.h), and the long strings.
//
// Byte or character semantics: a mode of 'e' forces bytes; any other mode follows the session's
// code set (bytes in single-byte sessions; in multi-byte sessions a character's byte length is its
// class, a control character counting as one byte). Positions are 1-based, ranges inclusive.
//
// Work variables: @SACC and $INPUT start on their short homes (250 bytes). When an operation's
// result needs more room, the variable switches once, for the session, to a 2,000-byte long
// string (its "current" pointer moves; the operation continues there). No other target grows:
// writes are cut at the capacity (at a character boundary in multi-byte sessions).
//
// Long texts of strings that live in data areas are allocated on their first write, tagged with
// the current function level, and freed when that level ends (lstrFreeLevel).
#pragma once

#include "kernel/base/layout.h"

// Code set of the session: kind 1 is single-byte; `charClass` gives a character's byte length
// (64 marks a control character, one byte). Until set: single-byte.
void lstrSetCodeSet(int kind, int (*charClass)(const unsigned char* character));
bool lstrByteSemantics(char mode);

// A new long string: capacity bytes, length 0, its text right behind its header. The result
// points at the form marker; free it with lstrFree. Null when memory runs out.
ZMStr* lstrAlloc(int capacity);
void lstrFree(ZMStr* s);
// Frees the long texts of level `level` and above (all of them when flag is non-zero).
void lstrFreeLevel(int flag, int level);

// Session start: the homes of @SACC and $INPUT (short strings of the system-variable area).
void lstrInitWork(ZMStr* saccHome, ZMStr* inputHome);
// Where @SACC and $INPUT live now.
ZMStr* lstrSacc();
ZMStr* lstrInput();
// Resets @SACC to its short home (length 0) for a fresh result.
ZMStr* lstrSaccReset();
// Points @SACC back at its short home, keeping the home's text (the start of every call).
ZMStr* lstrSaccHome();
void lstrResetTemps();
void lstrFreeTemp();
// The session's dynamic areas end: long blocks and temporaries go, both variables go home.
void freeWorkStrings();

void lstrConcat(ZMStr* target, const ZMStr* source);
void lstrSubstr(ZMStr* target, const ZMStr* source, int start, int end, char mode);
void lstrSubTemp(ZMStr* target, const ZMStr* source, int start, int end);
void lstrPut(ZMStr* target, int start, int end, const ZMStr* source, char mode);
// 1-based position of pattern in subject (characters in character mode), 0 when absent or when
// the pattern is empty.
int lstrIndex(const ZMStr* pattern, const ZMStr* subject, char mode);
// 0 when equal (the shorter read as blank-padded), else left byte - right byte (unsigned).
int lstrCompare(const ZMStr* left, const ZMStr* right);
void lstrMove(ZMStr* target, const ZMStr* source);
// lstrMove after translating a tagged literal source; work variables do not grow.
void lstrCopy(ZMStr* target, const ZMStr* source);
void lstrAssignSz(ZMStr* target, const char* text);
void lstrAssignN(ZMStr* target, const char* bytes, int count);

// Length of start..last without trailing blanks (0 when all blank).
int lstrTrimLen(const char* start, const char* last);
void bufUpperN(char* bytes, int count);

// Display seams of the screen layer: the window's current attribute, and marking the current
// field's text as taken. Installed by the screen layer; idle until then.
struct LstrScreenSeams {
    void (*setWindowAttribute)(void* window, int attribute) = nullptr;
    void (*markFieldTaken)() = nullptr;
};
void lstrSetScreenSeams(const LstrScreenSeams& seams);
// Sets the window's current display attribute; a null window is ignored.
void winSetCurAttr(void* window, int attribute);
void fldMarkTaken();
