// Function keys: the ids of non-text keys and their names, the decoder that turns a terminal's
// byte sequence into an id by the terminal's key map, the two stacks of pending ids, the
// session's table of user function keys with its installation per screen, and the character
// reader that assembles one character from the terminal's bytes.
//
// Key ids (8 bits wherever they are stored):
//   | ids        | keys                                                                       |
//   |------------|----------------------------------------------------------------------------|
//   | 0 .. 32    | command keys: 0 RET, 1 HELP, 2 RIGHT, 3 LEFT, 4 DOWN, 5 UP, ... 31 LINENO  |
//   | 33 .. 232  | user function keys UFKEY1 .. UFKEY200                                      |
//   | 241        | go to a field: the id beneath it on the stack is the field's number         |
//   | 242        | cursor offset: the id beneath it is the offset                              |
//   | 243 .. 249 | clicks from the GUI client (field, double, action, value, hotspot), an      |
//   |            | ActiveX event handled, a menu click                                         |
//   | 250        | DUMMYKEY: the second half of a move over a double-byte character            |
//   | 251        | click on a parent object                                                    |
//   | 252 .. 255 | TABFIELD, TABCOL, MOUSE_CLICK, MOUSE_DCLICK (255 from a reverse hint: RET)  |
// The key map is the terminal definition's slots 37 to 268: the sequence of id n in slot 36 + n.
//
// Saved-keys block (setpfkeys, on the function stack, read back by restorepfkeys): a count byte,
// then `count` records upward from it, each:
//   | size          | content                                                             |
//   |---------------|---------------------------------------------------------------------|
//   | 1             | row index (0 to 199)                                                |
//   | 1             | type                                                                |
//   | 2             | number, high byte first                                             |
//   | 1             | group                                                               |
//   | n + 1         | the name, NUL-terminated                                            |
//   | m + 1         | the label (plain text, or a tagged literal's n + 12 bytes), then NUL |
// The records are written from the top of the free stack downward, the first key highest; the
// stack pointer drops by the block's size rounded up to even.
//
// Everything is the session thread's own.
#pragma once

#include <stdint.h>

enum : int {
    FK_RET = 0, FK_HELP = 1, FK_RIGHT = 2, FK_LEFT = 3, FK_DOWN = 4, FK_UP = 5, FK_CANCEL = 9,
    FK_EOD = 10, FK_LDELKY = 25, FK_DELKY = 26, FK_UFKEY1 = 33, FK_UFKEY200 = 232,
    FK_GOTO_FIELD = 241, FK_CURSOR_OFFSET = 242, FK_DUMMY = 250,
};
inline constexpr int kKeyStackSize = 20;
inline constexpr int kUfkeyRows = 200;
inline constexpr int kUfkeyNameSize = 33;
inline constexpr int kUfkeyLabelSize = 34;
inline constexpr int kTaggedLabelMax = 22;   // text bytes of a tagged literal label
inline constexpr int kPlainLabelMax = 33;

// One row of the user function key table.
struct UfkeyDef {
    uint8_t type = 0;       // low three bits the kind: 1 logic, 2 screen, 3 exit to, 5 call
    uint16_t number = 0;    // logic number, screen number or global function id
    uint8_t group = 0;      // 1 to 10: the GUI client's key group
    char name[kUfkeyNameSize] = {};
    uint8_t label[kUfkeyLabelSize] = {};
};

// The field input's state that the decoder works on.
struct FnKeyInput {
    uint8_t* buffer = nullptr;  // the length byte, then the text
    int16_t length = 0;         // negative: the last byte read may begin a key sequence
    int capacity = 0;           // text bytes the buffer holds
    uint8_t keyId = 0;
    int readMode = 0;           // input mode of a key read (term_io.h)
    bool rawKeys = false;       // the next key is wanted as its raw code in hexadecimal
    bool decoding = false;
    bool keyInput = false;
    bool pagingCommand = false;
};

struct KeyStacks {
    uint8_t internal[kKeyStackSize] = {};
    uint8_t logic[kKeyStackSize] = {};
    int32_t internalCount = 0, logicCount = 0;
    int32_t logicPending = 0;   // ids taken from the logic stack are followed by more
};

struct FunctionKeyState {
    FnKeyInput input;
    KeyStacks stacks;
    UfkeyDef ufkeys[kUfkeyRows];
    uint8_t pairedId = 255;     // the double-byte pairing memory (255: none)
    bool logonPhase = false;    // a lost connection ends the input instead of the function
    uint8_t readBuffer[4] = {};
};

FunctionKeyState& functionKeys();
FnKeyInput& fnkeyInput();
UfkeyDef* ufkeyTable();

// ---- decoding -------------------------------------------------------------------------------
// Decodes the key whose first byte ends the input (fnkeyInput().length negative): 1 a key, its id
// in keyId (text typed before it stays); 2 the bytes were text and were added; 0 nothing usable
// (unknown sequence: bell and @FNKEY 0; or the input ended). Text is added only up to the
// buffer's capacity.
int fnkey();
// The id's name ("RET", "UFKEY12", "invalid" ...). User function key names go into a per-thread
// buffer that the next call overwrites.
const char* fnkeyName(int id);

// ---- key stacks -----------------------------------------------------------------------------
// Selector 1 the logic stack, any other the internal one; a push onto a full stack is dropped.
void fnkStackPush(int id, int selector);
// 2 with the internal stack's top, else 1 with the logic stack's (logic keys pending set while
// it holds more), else 0 with id 0.
int fnkStackPop(uint8_t* id);
int fnkStackCount();
void fnkStackClear();
// 1 while logic keys are pending and the internal stack is empty.
int fnkStackDrained();

// ---- user function keys ---------------------------------------------------------------------
void ufkeyTabReset();
// Installs the current screen's keys and answers the saved-keys block (null when the function
// stack has no room: error 902 and the level's abort jump).
uint8_t* setpfkeys();
// Puts the rows saved in `block` back.
void restorepfkeys(const uint8_t* block);
// Runs a user function key: 2 when it ran something (enter the field again), else 1.
int do_ufkey(int id);

// ---- character reader -----------------------------------------------------------------------
// One character: a count byte, then up to three bytes in the session code set. Count 1 to 3 a
// character; 64 a control byte; 0 after a read time-out (the timed-out flag set, intchk run);
// 255 the input failed. A lost connection outside the log-on leaves through the function's exit
// (the exit function runs).
const uint8_t* termReadChar();

// Waits on the message line for RET: true on RET or when the input ended; false after a key
// that is not mapped (it was refused: the caller shows its message again).
bool waitForReturn();
