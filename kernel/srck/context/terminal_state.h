// The character terminal's part of a session's global structure: the terminal definition loaded
// from CRTCTL (term_def.h), the terminal output buffer (text_window.h) and the session's
// terminal flags. Data only.
//
// Terminal parameters (14 bytes, the decoded parameter field):
//   | byte  | what                                                      |
//   |-------|-----------------------------------------------------------|
//   | 0     | cursor-addressing method (0 to 4; 9 the console)          |
//   | 1     | screen rows                                               |
//   | 2     | screen columns                                            |
//   | 3-10  | the eight command characters                              |
//   | 11    | the erase character                                       |
//   | 12    | the kill-line character                                   |
//   | 13    | the end-of-input character                                |
//
// Sequence slots 1 to 293, each a length byte and its bytes in the definition's pool (an empty
// slot points at a zero length). Slots 37 to 268 are the function-key map: the input sequence of
// key id n is slot 36 + n.
#pragma once

#include <stdint.h>

inline constexpr int kTermSlots = 293;
inline constexpr int kTermPoolSize = 4096;
inline constexpr int kTermOutputSize = 2048;
inline constexpr int kFnKeyCount = 232;
inline constexpr int kFnKeyFirstSlot = 37;

// Parameter bytes.
enum : int {
    TP_METHOD = 0, TP_ROWS = 1, TP_COLUMNS = 2, TP_COMMANDS = 3, TP_ERASE = 11, TP_KILL = 12,
    TP_EOI = 13, TP_COUNT = 14,
};
// Output slots the character screen uses.
enum : int {
    TS_BELL = 1, TS_CLEAR = 2, TS_CURSOR_PREFIX = 4, TS_CURSOR_PARAMS = 5, TS_SCREEN_RESUME = 6,
    TS_REPORT_BEGIN = 7, TS_ATTR_START = 8, TS_ATTR_END = 9, TS_ATTR_REVERSE = 10,
    TS_ATTR_02 = 11, TS_ATTR_04 = 12, TS_ATTR_10 = 14, TS_ATTR_HIDDEN = 15, TS_ATTR_NORMAL = 16,
    TS_COLOUR_START = 19, TS_COLOUR_END = 20, TS_FOREGROUND = 21, TS_BACKGROUND = 29,
    TS_INIT1 = 269, TS_INIT2 = 270, TS_RESET1 = 271, TS_RESET2 = 272, TS_GRAPHICS_ON = 275,
    TS_GRAPHICS_OFF = 276, TS_LINE_CODES = 262,  // + code 16..26
};
// Function-key ids the byte channel knows.
inline constexpr int kKeyInterrupt = 27;
// The console's terminal kind.
inline constexpr int kKindConsole = 9;

struct TerminalDefinition {
    uint8_t params[TP_COUNT] = {};
    uint16_t slotAt[kTermSlots + 1] = {};  // pool offsets; 0 is the empty string
    uint8_t pool[kTermPoolSize] = {};
    int32_t poolUsed = 1;
    int16_t kind = 0;
    bool loaded = false;
    bool noBackgroundColours = false;
    bool switchA = false;
    bool updateVariant = false;   // the second screen-update routine, one spare cell per window
    int32_t moveCost = 10;        // bytes of a cursor move to the last row and column
    int32_t clientCodeSet = 0;    // 0: the session's own code set
    int32_t field111 = 0;
    char texts[10][11] = {};
};

struct TerminalOutput {
    uint8_t bytes[kTermOutputSize] = {};
    int32_t used = 0;
    int32_t capacity = kTermOutputSize;
};

struct TerminalSession {
    TerminalDefinition def;
    TerminalOutput out;
    int16_t terminalHandle = 1;      // standard output until a connection is the terminal
    int16_t reportHandle = -1;
    bool guiSession = false;         // a GUI terminal (kind with bit 7) or a GUI start
    bool socketSession = false;      // the terminal is the client connection
    bool backgroundSession = false;  // a batch-queue session: no terminal at all
    bool outputSuppressed = false;   // screen output is not sent
    bool wideErase = false;          // an erase over a wide character reads one more character
    bool overflowCount = false;      // count the bytes a full input refused
    int32_t sessionFlags = 0;        // bit 0: the exit function runs; bit 1: end input at once
    int32_t inputTimedOut = 0;
    int32_t lastFunctionKey = 0;
    int32_t functionInputTimeout = -1;  // minutes of the current function; -1 without one
    bool commandCharTyped = false;
    bool messageLineUsed = false;
    char osName[9] = {};
    int32_t defaultAttribute = 0;    // the attribute index of (7, 0)
    int32_t hiddenAttribute = 0;     // of (0, hidden)             // the operating-system name the terminal start stores
};
