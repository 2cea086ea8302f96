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
// Members of single sign-on objects: "Reference" and the member list's properties; a method
// OBJ.m(a) reads as a call of @@SSOMETHOD with the method's name first: ( 'm' , a ).
// A DEFINE item is declared (symDefine) when its ")" is read, so that the very next token
// already sees the name; the grammar's action need not declare it again (doing so agrees).
//
// The statement after SQL goes to the SQL generator (kernel/sql/qggen.h, qgGnSql, or the
// compiler's sqlStatement seam), which reads it through the scanner up to the word ENDSQL outside
// quotes; its errors (78, 391, 771; 79 for the rest) end the block.
// Errors (genRaise): 76, 78, 79 (a word longer than 250 bytes; a failed SQL statement), 86, 101,
// 713, 786, 815..821, 900, 906, 910, and the symbol table's (lgc_symtab.h).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

inline constexpr int kLexMaxWord = 250;   // the current word

// The SQL generator's scanner and symbol-table entries over this reader; binding them (once).
struct SqlGenNeighbours;
SqlGenNeighbours lgcSqlScannerEntries();
void lgcBindSqlScanner();
inline constexpr int kLexInputStack = 20; // nested argument lists

// A global logic called by name (the function's link-name list).
struct LgcLinkName {
    std::string name;
    int32_t number = 0;     // its place in the logic list
    int kind = -1;          // 0 P, 1 N, 2 A, 3 W, 4 X; -1 another type letter
    std::string argTypes;   // PARMS: 1 string, 4 double-byte, 8 number; << 4 for NAME()
};

struct LgcQueued {
    int token;
    int32_t value;
};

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
    bool blockSyntax = false;  // NEWLOGIC seen
    bool inDefine = false;     // a DEFINE statement, to its line's end
    bool inExtern = false;     // an EXTERN list, to its ")"
    bool inParms = false;      // a PARMS list, to its ")"
    int listDepth = 0;         // parentheses open in the EXTERN or PARMS list
    // The DEFINE item being read: declared at its ")" (lgcLex), before the tokens after it.
    struct DefineItem {
        int state = 0;         // 0 none, 1 after the name, 2 inside its parentheses
        int32_t name = 0;      // the DEFINE_NAME handle
        int32_t literal[2] = {0, 0};
        int count = 0;
        bool comma = false, countFirst = false, negative = false;
    } defineItem;
    // Inserted tokens still due, front first (token -2: the next token read, then ")").
    std::vector<LgcQueued> queued;
    // Argument-type strings of calls in progress.
    const unsigned char* argTypes = nullptr;
    const unsigned char* inputStack[kLexInputStack] = {};
    int inputDepth = 0;
    // Object context (after OBJECT_NAME, and after a member selector's ")."): the object's
    // property or method comes next.
    bool objectContext = false;
    bool objectPath = false;
    int objectType = 0;
    // The last token's value; DEFINE names by handle.
    int32_t value = 0;
    std::string defineNames[16];
    int defineNext = 0;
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
// The global logic called `name`: from the function's link-name list, else read (its first
// LOGIC line gives the kind and the PARMS) and entered in the logic list (104 when full). Null
// when no such logic exists.
const LgcLinkName* lgcLinkName(const std::string& name);
