// The character screen's output primitives and the message line: placing the cursor, writing
// characters and texts into the current text window (or straight to the terminal when there is
// none), clearing the screen, a line or some cells, flushing, the message window, messages with
// a wait for a key, prompts, and the attribute stack that goes with nested screen windows.
//
// The output state is the session thread's own (screenOutput). Positions count from 0; the
// cursor is relative to the inside of the current window: crtSetPos adds the top and the left
// border flag of the screen window.
//
// Attribute stack: four entries of ten bytes, entry k being the session's attribute slots
// 10k + 1 to 10k + 10 (TerminalSetup::attributes). Within the current entry byte 1 is the prompt
// attribute, byte 2 the input attribute, byte 3 the normal attribute (frames and new windows),
// byte 4 the message attribute and byte 5 the help attribute.
#pragma once

#include <stdint.h>

#include "kernel/base/neighbours.h"

struct TextWindow;
struct ZMStr;

// The GUI hints of the character screen's layer (GH_SYS_ATR, GH_MODE_CHANGE, GH_CLEAR_SCREEN,
// GH_STATLINE_TEXT) are numbered in kernel/base/neighbours.h.

// Display flags (ScreenOutput::displayFlags).
enum : uint8_t {
    DF_SKIP_CELL_ATTR = 0x01,   // the next write leaves the cell after the text alone
    DF_RIGHT_PROMPTS = 0x02,    // prompts are right-aligned
    DF_NO_PAINT = 0x04,
    DF_NO_FRAME_FILL = 0x10,    // prompts never fill their answer area with frame lines
};

// Attribute-stack entry bytes.
enum : int { AS_PROMPT = 1, AS_INPUT = 2, AS_NORMAL = 3, AS_MESSAGE = 4, AS_HELP = 5 };

struct ScreenOutput {
    int cursorRow = 0, cursorColumn = 0;
    // The screen window's borders (0 or 1 each): top and left are added by crtSetPos.
    uint8_t borderTop = 0, borderLeft = 0, borderRight = 0, borderBottom = 0;
    int currentAttr = 0;
    uint8_t displayFlags = 0;
    int attrEntry = 0;               // the current attribute-stack entry, 0 to 3
    int messageRow = 0;              // the screen's message row (0: the window's last row)
    // The mode line: its text (at most 80 characters) and length, the status-line state.
    char modeText[81] = {};
    int modeLength = 0;
    int modeIndex = 0;               // the last mode index shown by dspmode
    bool statusLineShown = false;
    int statusValues[2] = {};
    // A status-line text of the GUI client that the next prompt blanks.
    bool statusPending = false;
    int statusRow = 0, statusColumn = 0, statusLength = 0;
    // Options of the session and the current screen read by the mode line.
    bool altDisplayText = false;     // dspmode 5 shows mode text 6
    bool altMode = false;            // the screen's alternative mode: dspmode 0 shows mode text 4
    bool noMessageWait = false;      // positive message waits are dropped
    bool messageSequences = false;   // the terminal's message-enter and -leave sequences are sent
    bool menuFunction = false;
    // Message logging switches (msgLogInit).
    bool umsgLog = false, msgLog = false, logRead = false;
};

ScreenOutput& screenOutput();
// Resets the thread's output state (the session initialiser).
void screenOutputReset();

// ---- attribute stack ------------------------------------------------------------------------
// Byte `byte` (1 to 10) of the current entry: the attribute index it holds (0 without a
// session).
int attrStackByte(int byte);
// The attribute of frames and new windows: byte 3 of the current entry.
int attrStackTop();
// One entry on (after the fourth back to the first) or back (before the first to the fourth);
// both send GH_SYS_ATR.
void attrStackPush();
void attrStackPop();
// The session's frame-edge option (frames as cell edges instead of line characters): off.
bool frameEdgeOption();

// ---- primitives -----------------------------------------------------------------------------
// Without a current window: a newline to the terminal. Otherwise the current attribute becomes
// the window's and its cursor goes to (row + top border, column + left border).
void crtSetPos();
// Writes bytes at the window's cursor (without a window: to the terminal between two BELs on
// each side, none in a background session); sets the message-line-used bit.
void crtPut(const uint8_t* text, int length);
void crtPutSz(const char* text);
void crtPutStr(const ZMStr* text);
// A length byte and that many bytes (a terminal definition's capability string); null writes
// nothing.
void crtPutSpan(const uint8_t* span);
// `count` copies of `character` at the window's cursor (or to the terminal); only a character
// other than space and NUL sets the message-line-used bit.
void crtPutChars(int character, int count);
// As crtPutChars, except that with the update variant and a current field with a value the
// first character goes straight into the window's cell data.
void crtPutCharsRaw(int character, int count);
// The base window blanked in the normal attribute (the message line too when it was written).
void clrcrt();
// Cursor column 0, then clrChars over the window width less both borders.
void clrLine();
// Cursor column 0, place the cursor, fill the width less both borders with spaces.
void clrLineFill();
// Places the cursor and writes `count` spaces; 0 or less writes nothing.
void clrChars(int count);
// Nothing in bus mode; else the current window into the new image, the screen update, then the
// interrupt check.
void crtFlush();
// Without a current window rings the bell; otherwise the next update rings it.
void keyRefused();
// Every window of `chain` (count of them, innermost first): all rows changed and refreshed,
// except the base window when `all` is 0.
void winChainRefresh(TextWindow* const* chain, int count, int all);

// ---- message line ---------------------------------------------------------------------------
void msgLogInit();
bool msgLogEnabled();
// Switches output to the message window (cleared, with `clearFlag`) and answers the window that
// was current; the message sequences and GH_REP_SUSPEND when reports go to the terminal.
TextWindow* msgWindowEnter(int clearFlag);
// Output back to `previous`.
void msgWindowLeave(TextWindow* previous);
// Shows `message` on the message line: wait 0 returns at once, a positive wait sleeps that many
// seconds (ended early by a kill or interrupt), a negative one waits for RET (other keys ring the
// bell and show the message again). In bus mode only the event log is written (when user
// message logging is on).
void msgShow(const ZMStr* message, int wait);
// A user message: GH_UMSG to a GUI client, else msgShow with wait -1.
void umsgShow(const ZMStr* message, int wait);
// A prompt on the message line at `column` with its answer area cleared.
void promptWrite(const ZMStr* prompt, int column);
// The message output's calls (kernel/base/message_links.h) bound to the above.
void* msgWinSelect(int clearFlag);
void msgWinRestore(void* window);
// Marks the current window (or, without one, the whole screen) to be sent again.
void scrMarkPending();

// The session's yes answer: the first character of its yes/no answer text ('Y' without one).
char yesAnswer();
// Installs the string layer's display seams (the window attribute) over the text windows.
void linkScreenSeams();
