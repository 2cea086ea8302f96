// The token reader of logic blocks: lgcLex gives the parser the tokens of the block being
// compiled (lgc_tokens.h), reading its LOGIC lines through the context's line provider
// (lgc_compiler.h). Under it lgcScan cuts the text into words, literals and operators.
//
// Line types (first character of field 1):
//   | type              | line                                                               |
//   |-------------------|--------------------------------------------------------------------|
//   | empty             | ordinary                                                           |
//   | *                 | comment: skipped                                                   |
//   | D d               | debug: compiled (kind letter D) only with a debugger, else skipped |
//   | :                 | continuation: its text goes on the previous line's, no line break  |
//   | A N W P X (any    | ordinary; the letter, upper-cased, is the block's kind letter      |
//   | case)             |                                                                    |
//   | anything else     | a step number 1..99 (STEP_LABEL before the line's first token);    |
//   |                   | not such a number: error 86                                        |
// A line with an empty text is skipped. A missing line 1 is error 76.
//
// Inserted tokens: the old one-line IF reads IF ( cond ) THEN ... and its line end NEWLINE ENDIF;
// ELSE reads ENDIF ELSE, WHEN ENDCASE WHEN, OTHERWISE ENDCASE OTHERWISE; MSG and FLD without
// "(" get "(" and ")" around their next token; SQL gets "(" n ")" with its statement number.
// NEWLOGIC switches the block to block syntax (IF and THEN insert nothing) and reads NEWLINE.
//
// Errors (genRaise): 76, 78, 79 (a word longer than 250 bytes; a failed SQL statement), 86, 101,
// 713, 786, 815..821, 900, 906, 910, and the symbol table's (lgc_symtab.h).
#pragma once

#include <stdint.h>

#include <string>

inline constexpr int kLexMaxWord = 250;   // the current word
inline constexpr int kLexInputStack = 20; // nested argument lists

// The reader's state (one in the compiler context).
struct LgcLexer {
    // Source.
    int line = 0;              // the line last read (" LINE: ")
    int step = 0;              // the step of that line, 0 none
    bool stepAnnounced = true;
    char kind = 0;             // the block's kind letter (A N W P X D), 0 none
    std::string text;          // the text being scanned
    size_t at = 0;             // the scanner's place in it
    bool ended = false;        // the block has no more lines
    bool lineBreak = false;    // a line break is due before `text`
    // Scanner.
    std::string word;          // the current word
    char delimiter = 0;        // what ended it (' ' or '.')
    bool split = false;        // cut a word at its "."
    int ifState = 0;           // 0 none, 1 an old IF before THEN, 2 after THEN
    int pending = 0;           // inserted tokens still due
    bool blockSyntax = false;  // NEWLOGIC seen
    bool inDefine = false;     // a DEFINE statement, to its line's end
    bool inExtern = false;     // an EXTERN list, to its ")"
    bool afterDelimiterDot = false;
    int pendingToken = 0;      // the token the implicit parentheses hold
    int32_t pendingValue = 0;
    int32_t sqlNumber = 0;
    // Argument-type strings of calls in progress.
    const unsigned char* argTypes = nullptr;
    const unsigned char* inputStack[kLexInputStack] = {};
    int inputDepth = 0;
    // Object context (after OBJECT_NAME).
    bool objectContext = false;
    int objectType = 0;
    // The last token's value; DEFINE names by handle.
    int32_t value = 0;
    std::string defineNames[16];
    int defineNext = 0;
    // The global-logic names of the input stack entries that were pushed for them.
    int lastToken = 0;
};

// The next token of the block (0 at its end); its value goes to *value when not null and to
// lgcLexer().value.
int lgcLex(int32_t* value = nullptr);
// The scanner's next item: 0 a word or literal (in the current word), a character token,
// kTokNewline for ";", 1 a line break, -1 the block's end.
int lgcScan();
// Starts the reader on the context's current block: the pending state, the IF state and the
// input stack cleared, line 0.
void lexReset();
// Pushes the argument-type bytes of a call (the current ones are saved); the 21st is error 910.
void lexPush(const unsigned char* types);
// Gives the saved argument types back; an empty stack is error 910.
void lexPop();
// The argument types of the call being read (the parser moves it along as it takes arguments;
// null when none).
const unsigned char*& lexArgTypes();
// The name behind a DEFINE_NAME's value.
const char* lexDefineName(int32_t handle);
// The reader's state.
LgcLexer& lgcLexer();
