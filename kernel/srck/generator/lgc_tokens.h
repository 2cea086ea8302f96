// The tokens of the logic language: what the token reader (lgc_lex.h) hands the parser. One
// table for both sides; the grammar declares its terminals with these numbers.
//
//   | tokens    | what                                                                        |
//   |-----------|-----------------------------------------------------------------------------|
//   | 0         | end of input                                                                |
//   | 10        | NEWLINE: ";" (also the one inserted at the end of a one-line IF) and the    |
//   |           | keyword NEWLOGIC                                                            |
//   | 35 .. 94  | the operator characters "+-*/<>=^()," and ":" as themselves; "#" alone is   |
//   |           | inequality; "%" not followed by "$", "!" or "#" is the remainder operator;  |
//   |           | "[" reads as "(", "]" as ")", "**" as "^"                                   |
//   | 256       | the parser's error token (never returned)                                   |
//   | 258 + c   | keyword of code c (kLgcKeywords, lgc_lex.cpp): 258 .. 295 and 326 .. 337     |
//   | 296 + k   | routine name of kind k: 0 procedure, 1 number, 2 string, 3 double-byte,     |
//   |           | 4 conversion function (built-ins and global logics called by name)           |
//   | 301 .. 321| name and literal classes, steps, DEFINE names, objects and their members   |
//   | 344       | never accepted: a member name that is neither property nor method           |
//
// Semantic values (lgcLex's `value`):
//   | token                         | value                                                 |
//   |-------------------------------|-------------------------------------------------------|
//   | routine names                 | built-in code + 4096, or the global logic's link      |
//   |                               | number (its place in the logic list)                  |
//   | *_VAR, *_LIT, *_PARM, *_ARRAY | the symbol's position (lgc_symtab.h)                  |
//   | STEP_LABEL                    | the step number (also lgcLexer().step)                |
//   | DEFINE_NAME                   | a handle for lexDefineName                            |
//   | OBJECT_NAME                   | the position of the object-number literal             |
//   | NUM_ATTR, STR_ATTR            | the position of the property-id literal               |
//   | *_METHOD                      | method id + 256                                       |
//   | OBJ_METHOD_REF                | the position of the member name's literal             |
//   | others                        | 0                                                     |
#pragma once

inline constexpr int kTokEnd = 0;
inline constexpr int kTokNewline = 10;
inline constexpr int kTokKeywordBase = 258;
inline constexpr int kTokRoutineBase = 296;
inline constexpr int kTokNoMember = 344;

enum LgcToken : int {
    // keywords: 258 + code
    TOK_AND = 258,
    TOK_BREAK = 259,
    TOK_BY = 260,
    TOK_CALL = 261,
    TOK_CASE = 262,
    TOK_CHECK_INPUT = 263,
    TOK_CONTINUE = 264,
    TOK_DEFINE = 265,
    TOK_DOWNTO = 266,
    TOK_DSEL = 267,
    TOK_DSELF = 268,  // also DSEL-VT
    TOK_ELSE = 269,
    TOK_ENDCASE = 270,
    TOK_ENDFOR = 271,
    TOK_ENDIF = 272,
    TOK_ENDWHILE = 273,
    TOK_EXIT = 274,
    TOK_EXTERN = 275,
    TOK_FNEXIT = 276,
    TOK_FOR = 277,
    TOK_IF = 278,
    TOK_IN_ALPHA = 279,
    TOK_IN_RANGE = 280,
    TOK_LOOPEXIT = 281,
    TOK_LOOPNEXT = 282,
    TOK_LSEXIT = 283,
    TOK_MAXSTR = 284,
    TOK_NEWLOGIC = 285,  // never returned: the reader gives NEWLINE for it
    TOK_NOT = 286,
    TOK_OR = 287,
    TOK_OTHERWISE = 288,
    TOK_PARMS = 289,
    TOK_RETURN = 290,
    TOK_STEP = 291,
    TOK_THEN = 292,
    TOK_TO = 293,
    TOK_WHEN = 294,
    TOK_WHILE = 295,
    // routine names: 296 + kind (LgcBuiltinKind of lgc.h)
    TOK_ROUTINE_NAME = 296,
    TOK_NUMFN_NAME = 297,
    TOK_STRFN_NAME = 298,
    TOK_WIDEFN_NAME = 299,
    TOK_CONVFN_NAME = 300,
    // classes
    TOK_STR_VAR = 301,
    TOK_WIDE_VAR = 302,
    TOK_NUM_VAR = 303,
    TOK_STR_LIT = 304,
    TOK_WIDE_LIT = 305,
    TOK_NUM_LIT = 306,
    TOK_STR_PARM = 307,
    TOK_WIDE_PARM = 308,
    TOK_NUM_PARM = 309,
    TOK_STR_ARRAY = 310,
    TOK_WIDE_ARRAY = 311,
    TOK_NUM_ARRAY = 312,
    TOK_STEP_LABEL = 313,
    TOK_DEFINE_NAME = 314,
    TOK_OBJECT_NAME = 315,
    TOK_NUM_ATTR = 316,
    TOK_STR_ATTR = 317,
    TOK_CALL_METHOD = 318,
    TOK_NUM_METHOD = 319,
    TOK_STR_METHOD = 320,
    TOK_OBJ_METHOD_REF = 321,
    // keywords of codes 68 and up
    TOK_WHERE = 326,
    TOK_CALLEXIT = 327,
    TOK_NLS = 328,
    TOK_IN_ALPHA_NLS = 329,
    TOK_LITERAL_TEXT = 330,
    TOK_LITERAL_TEXT_WIDE = 331,
    TOK_LINK_CLIENT_VAR = 332,
    TOK_MODE_IN = 333,    // %IN%
    TOK_MODE_OUT = 334,   // %OUT%
    TOK_MODE_BOTH = 335,  // %BOTH%
    TOK_FLD = 336,
    TOK_LSCALL = 337,
};

// The class token of a value kind: base is TOK_STR_VAR, TOK_STR_LIT, TOK_STR_PARM or
// TOK_STR_ARRAY; typeClass 0 string, 2 double-byte, 3 number (lgc_symtab.h symTypeClass).
constexpr int lgcClassToken(int base, int typeClass) {
    return base + (typeClass == 3 ? 2 : typeClass == 2 ? 1 : 0);
}

// A printable name of a token ("IF", "STR-VAR", "(", "NEWLINE", "END"); for tests and traces.
const char* lgcTokenName(int token);
