// The level switch bits: the 752 bits at the head of every function level record (fnl.h), bit n
// being bit n % 8 of bits[n / 8]. Logic reaches each of them by number (ENABLE, DISABLE, BITON,
// BITOFF), so the numbers are an interface: one name per bit that the kernel reads or sets, and
// range functions for the bit groups that are indexed.
//
//   | bits        | group                                                                  |
//   |-------------|------------------------------------------------------------------------|
//   | 0 .. 63     | the application's own (carried back to the caller at a level's end)    |
//   | 96 .. 279   | level and function state (named below)                                 |
//   | 280 .. 287  | crtbits: the outcome of the last field input                           |
//   | 288 .. 295  | the current control-break spec's flag byte                             |
//   | 304 .. 351  | run-time bits of the LS level, cleared by each new LS level record;     |
//   |             | 304 + mode the current display mode (0..4, 308 beside mode 0)          |
//   | 352 .. 399  | the current LS's six option bytes: byte k, bit b is 352 + 8k + b       |
//   | 400 .. 447  | the current field's three flag words                                   |
//   | 480         | full-function SQL ran                                                  |
//   | 496 .. 751  | the LS exit set: 496 + n once LS n has had a screen pass               |
//
// One state is one bit: where two descriptions of the kernel name one state, the constant names
// it once (113, 258, 309, 318, 343, 139, 355, 356, 359). 336 is RETRY_READ's request only; the
// sort read tests 344. 338 is "field changed". 330 is shared by the lock skip of the update cycle
// and the held paging input, which never meet in one LS.
#pragma once

#include <stdint.h>

struct fnl;

enum SwitchBit : int {
    SB_ERROR = 96,              // error flag of the level (a failed conversion, load or check)
    SB_CONVERTING = 97,         // a variable is being converted from its input
    SB_QUIET_LOCK_WAIT = 99,    // lock waits only sleep
    SB_LOGGED_ON = 100,         // the user has logged on
    SB_GUI_HINTS_102 = 102,     // ENABLE/DISABLE also store into @DTFMT
    SB_DECIMAL_COMMA = 103,     // the session writes and reads "," as its decimal separator
    SB_INTERRUPT_PENDING = 104, // an interrupt request is pending
    SB_INTERRUPT_ALLOWED = 105, // the session may be interrupted
    SB_EDIT_MASK_RUNNING = 110, // a string edit mask is being applied
    SB_REPORT_OVER_SCREEN = 112,// a report wrote over the terminal screen
    SB_SCREEN_WRITTEN = 113,    // screen output written: a format is shown
    SB_INPUT_IN_PROGRESS = 115, // set after before-input logic; FNEXIT clears it
    SB_INPUT_LOOP = 116,        // repeat the input loop after an outcome
    SB_DEVICE_STARTED = 118,    // the report device's start sequence was written
    SB_FIELD_MOVED = 122,       // FLD moved the cycle to another field
    SB_FIRST_SORT_READ = 123,   // the next sort read is the first
    SB_COMMITS_SUPPRESSED = 125,// _spcom: commits are suppressed
    SB_NO_FUNCTION_YET = 126,   // the session has not yet started its first function
    SB_COUNT_UNREAD = 133,      // records without logic count as not found
    SB_EXEC_CLEARED_137 = 137,  // cleared before the exec hook; skips the lock handling
    SB_CLEAR_MESSAGE_LINE = 138,// clear the message line instead of the running message
    SB_EXITS_DISABLED = 139,    // LSEXIT, FNEXIT and CALLEXIT do nothing
    SB_OLD_RECORD_LOCK = 140,   // the older record-lock handling
    SB_IGNORE_FIELD_CHANGED = 141, // the level ignores the caller's field-changed state
    SB_FORMAT_SWITCH = 143,     // the level's format switch
    SB_OWN_BLOCK = 144,         // the level runs in its own block; the caller waits for its exit code
    SB_NO_PARMS_OUT = 145,      // no parameters are copied out
    SB_TXN_ROLLBACK = 146,      // transaction rollback is enabled
    SB_LAST_FIELD_VISITED = 147,// the LS spec's last field becomes lastvis
    SB_CALLEXIT_PENDING = 150,  // a CALLEXIT is in progress
    SB_FUNCTION_STARTED = 154,  // set when a function's cycle starts
    SB_COUNT_FOUND = 155,       // records without logic count as found (once)
    SB_DATE50 = 158,            // dates are read with the 50-year window
    SB_WIDE_DATES = 161,        // date fields are formatted wide
    SB_RIGHT_CLICK_MENUS = 169, // right-click menus
    SB_INPUT_INTERRUPTED = 184, // input interrupted (saved and restored across calls)
    SB_ATTRIBUTE_MODE = 186,    // the session's attribute mode
    SB_DOUBLED_VALUE = 192,     // a value's length was doubled for display
    SB_NO_FLUSH = 193,          // do not flush the screen
    SB_DISPLAY_CHECK_ONLY = 194,// displays only check for an interrupt
    SB_WINDOW_ARMS = 196,       // the window draws the arms of its lines
    SB_GUI_CLEARED = 197,       // the GUI screen was cleared
    SB_LEVEL_200 = 200,         // cleared for every new level
    SB_CYCLE_201 = 201,         // cleared before the screen cycle runs
    SB_LOAD_202 = 202,          // cleared before a specification loads
    SB_FUNCTION_OPTION_0 = 232, // function option bits 232 .. 239
    SB_NO_FIELD_PRINT = 234,    // fields are not printed
    SB_NO_RECORD_FORMAT = 235,  // report format 2 is not printed
    SB_NO_STD_HEADING = 236,    // the standard heading is dropped
    SB_NO_NEXT_EJECT = 237,     // the next eject is suppressed
    SB_DEVICE_KEPT_OPEN = 239,  // the report device stays open
    SB_REPORT_OPTIONS_FIXED = 240, // SET_RPTOPT does nothing
    SB_REPORT_DEVICE_SET = 241, // SET_RPTOPT stored a device
    SB_NO_SCREEN = 248,         // the function has no screen (report or update function)
    SB_NO_PAGE_BREAK = 249,     // PAGE_BREAK leaves the line count
    SB_FUNCTION_ERROR = 251,    // the function ends on a function error
    SB_LINKED_FUNCTION = 252,   // the function is linked to another
    SB_END_OF_DATA = 256,       // end of records
    SB_READ_FAILED = 257,       // end of data after a read error
    SB_FOUND = 258,             // the record was found
    SB_LOCK_RETRIED = 259,      // a locked record is read again
    SB_DESELECT = 260,          // DSEL: the record is deselected
    SB_FILE_DESELECT = 261,     // DSELF: the file is deselected
    SB_NO_TOTALS = 262,         // totals are not added
    SB_REPORT = 266,            // the function is a report (not an update function)
    SB_EXEC_RESULT = 270,       // result bit of the exec hook; a window LS was called
    SB_DISPLAY_LOGIC = 272,     // display logic is running
    SB_LINE_OUT = 273,          // a report line is put out
    SB_REPORT_PAGINATED = 274,  // the report paginates
    SB_FULL_SCREEN_REPORT = 275,// the report takes the full screen
    SB_CANCEL = 280,            // crtbits: CANCEL (commit points roll back)
    SB_EOD = 281,               // crtbits: EOD
    SB_FORWTAB = 282,           // crtbits: FORWTAB (an exit request)
    SB_BACKTAB = 283,           // crtbits: BACKTAB
    SB_HELP = 284,              // crtbits: HELP
    SB_NEXT = 285,              // crtbits: NEXT
    SB_PREV = 286,              // crtbits: PREV
    SB_CRT_BIT7 = 287,          // crtbits: bit 7
    SB_BREAK_FLAGS = 288,       // the control-break spec's flag byte, 288 .. 295
    SB_BREAK_DESELECTED = 289,  // the level's logic deselected its output (DSEL_ALL_CB)
    SB_BREAK_CLOSE = 290,       // the level may close a page group
    SB_BREAK_PENDING = 291,     // a break is pending
    SB_BREAK_TOTALS = 295,      // the break prints totals
    SB_DISPLAY_MODE_0 = 304,    // 304 + mode: the current display mode
    SB_MODE_0_INSERT = 308,     // beside mode 0: inserting
    SB_KEY_SEQUENCE_READ = 309, // records read in key sequence (sorted, or no record-number key)
    SB_PRINT_RECORD_FORMAT = 310, // print the LS's report format
    SB_EXIT_CODE_99 = 311,      // the input ended with code 99
    SB_ENTERED_BY_LSCALL = 312, // the LS was entered through lscall
    SB_PAGE_CLEAR = 313,        // the paging page is already clear
    SB_PAGE_SHORT = 314,        // the records ran out before the page was full
    SB_PAGE_RESET = 315,        // the paging list starts again
    SB_LAST_RECORD_KNOWN = 316, // the LS's last record is known
    SB_RECORD_STATE_317 = 317,  // cleared at LS start
    SB_HEADER_PENDING = 318,    // the screen pass is done; a pass ending with it set ends the LS
    SB_FIRST_PASS = 319,        // the first pass of the LS
    SB_RANGE_KEY = 320,         // the file has a range key
    SB_UPDATE_LS = 321,         // an update LS: its exits send the LS-update hint
    SB_PAGE_FILLING = 322,      // the page is being filled
    SB_RECORD_FOR_DELETE = 324, // SET_RECORD_FOR_DELETE
    SB_SORTED = 325,            // the sort phase has run in this level
    SB_READ_ONCE = 326,         // the LS's records have been read once
    SB_CALL_ROOT = 327,         // _lscalf: called as a window or call root
    SB_PAGING_CANCELLED = 328,  // the paging input was cancelled
    SB_HELD = 330,              // lock skip (update cycle) / held paging input
    SB_RESUME_FIELD = 331,      // input resumes at retfld + 1
    SB_EXIT_CODE_MINUS1 = 334,  // the input ended with code -1
    SB_ABORT_EXIT = 335,        // ABORT_EXIT
    SB_RETRY_READ = 336,        // RETRY_READ's request
    SB_SUPPRESS_RETRY = 337,    // SUPPRESS_RETRY
    SB_FIELD_CHANGED = 338,     // a field changed
    SB_FIELD_CHANGED_KEPT = 339,// a field changed (survives the entry logic)
    SB_FLD_FLAG_A = 340,        // FLD's first flag
    SB_FLD_FLAG_B = 341,        // FLD's second flag: prepare the following fields again
    SB_EVENT_MODE = 342,        // logicEvent is running a block
    SB_CYCLE_STARTED = 343,     // set at cycle start and when the header completes
    SB_SORTING = 344,           // the sort is running (its read reads the sort file)
    SB_COMMIT_LS = 345,         // the commit LS was pushed
    SB_WHERE_OK = 346,          // cleared when a WHERE translation is refused
    SB_BREAK_PAGE = 347,        // break the page after the record
    SB_DSEL_CB = 348,           // DSEL_CB
    SB_EMPTY_KEYS_ON_RESUME = 349, // empty the function-key stack on resume
    SB_SYSPASS = 350,           // @SYSPASS is "Y"
    SB_EODEXIT = 351,           // @EODEXIT is "Y"
    SB_LS_OPTIONS = 352,        // 352 + 8k + b: option byte k, bit b of the current LS
    SB_FRAME_ROW = 352,         // a row of frame before the LS area
    SB_FRAME_COLUMN = 353,      // a column of frame before the LS area
    SB_PAGE_LIMIT = 354,        // the records are held by the cycle; MAX-PAGE limits the page
    SB_LS_SORT = 355,           // LSDEF option: the LS has a sort description
    SB_LS_SORT_2 = 356,         // LSDEF option: the LS has a sort description (second form)
    SB_CLEAR_SCREEN = 357,      // the screen is cleared before the LS's format is shown
    SB_PAGING = 358,            // the LS has a paging area
    SB_KEY_READ = 359,          // LSDEF option: one record by key; a pass repeats only after a sort
    SB_LSUPD = 360,             // _lsupd: no LS-update hint
    SB_MODE_FROM_SPEC = 361,    // the display mode comes from the LS spec's mode byte
    SB_MODES_ALLOWED_0 = 363,   // 363 + mode: mode allowed by the LS's definition
    SB_COMMIT_RELEVANT = 369,   // the LS is commit-relevant
    SB_EXPANDED = 370,          // the paging area is expanded
    SB_SORT_KEY = 371,          // the LS has a sort key
    SB_NO_MODE_PROMPT = 372,    // the display mode is used without asking
    SB_VERTICAL_TOTALS = 373,   // the LS has vertical totals
    SB_NO_CONFIRM = 374,        // mode 2 asks no confirmation
    SB_WINDOW = 375,            // the LS is a window
    SB_FRAME_ROW_RIGHT = 383,   // a row of frame after the LS area
    SB_FRAME_COLUMN_RIGHT = 384,// a column of frame after the LS area
    SB_LSUPDATE = 385,          // _lsupdate
    SB_LS_HEADING = 386,        // print the LS's heading format
    SB_FORCE_PAGE_BREAK = 388,  // force a page break
    SB_KEEP_PAGE_HEADING = 389, // the pending page heading survives
    SB_LSELLS = 390,            // _lsells: the LS builds a selection list
    SB_ENHANCED_PAGING = 392,   // enhanced paging
    SB_FIELD_FLAGS = 400,       // 400 + i: bit i of the current field's three flag words
    SB_FIELD_EMBEDS_LS = 400,   // the field lists embedded LSs
    SB_FIELD_BLANK = 401,       // show the field blank
    SB_FIELD_TABSTOP = 402,     // the field stops an exit request
    SB_FIELD_403 = 403,
    SB_FIELD_404 = 404,
    SB_FIELD_405 = 405,
    SB_FIELD_407 = 407,
    SB_FIELD_VALUE_KIND = 408,  // the low bit of the value kind
    SB_FIELD_409 = 409,
    SB_FIELD_EDIT_MASK = 410,   // the value is edited through a mask
    SB_FIELD_SHOW_EMPTY = 413,  // an empty value is shown
    SB_FIELD_SHOW_EMPTY_2 = 415,// an empty value is shown
    SB_FIELD_ABSOLUTE = 416,    // the field is placed absolutely
    SB_FIELD_419 = 419,
    SB_FIELD_TO_EOL = 423,      // the field reaches the end of the line
    SB_FIELD_426 = 426,
    SB_FIELD_HIDDEN_CRT = 428,  // not shown on a character terminal
    SB_FIELD_HIDDEN_GUI = 429,  // not shown without a character terminal
    SB_FIELD_DEFER = 438,       // the field's print is deferred
    SB_FIELD_MULTILINE = 439,   // the field is multi-line
    SB_FIELD_DISPLAY_OFF = 443, // display logic does not run
    SB_FIELD_DELETE = 444,      // attribute bit of the field's DELETE property
    SB_FIELD_OVERRIDE = 445,    // display override
    SB_FIELD_HIDDEN_446 = 446,
    SB_FIELD_HIDDEN_447 = 447,
    SB_FULL_FUNCTION_SQL = 480, // SQL ran a full-function statement
    SB_LS_VISITED = 496,        // 496 + n: LS n has had a screen pass
};

inline constexpr int kSwitchBitCount = 752;

// The indexed groups.
constexpr int sbDisplayMode(int mode) { return SB_DISPLAY_MODE_0 + mode; }
constexpr int sbModeAllowed(int mode) { return SB_MODES_ALLOWED_0 + mode; }
constexpr int sbLsOption(int byte, int bit) { return SB_LS_OPTIONS + 8 * byte + bit; }
constexpr int sbFieldFlag(int index) { return SB_FIELD_FLAGS + index; }     // 0 .. 47
constexpr int sbFunctionOption(int index) { return SB_FUNCTION_OPTION_0 + index; }  // 0 .. 7
constexpr int sbLsVisited(int ls) { return SB_LS_VISITED + ls; }           // 0 .. 255

// The running level's bit n (currentFnl); false without a running level. A number outside
// 0..751 answers false, changes nothing and writes a trace line.
bool sbTest(int n);
void sbSet(int n);
void sbClear(int n);
void sbPut(int n, bool on);
// The same on a given level.
bool sbTestIn(const fnl& level, int n);
void sbPutIn(fnl& level, int n, bool on);
