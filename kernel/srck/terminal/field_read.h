// The field input of the character screen and what the cycles ask of it: reading a field or a
// prompt, the key handling behind the read, the mode prompt and the mode handler.
//
// Tests that drive the field input pass put a scripted input in crtin's place with
// setCrtinScript.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct ZMStr;

// Reads the current field (1) or a plain prompt (0). The outcome is in the fnl members: inptxt,
// inplen, exitkey, crtbits and the field's value areas.
void crtin(int withField);
// Shows a prompt on the message line at `column` and reads the answer (at most `maxLength`
// characters) into inptxt.
void inprompt(const ZMStr& text, int maxLength, int column);
// The input-mode bits for the byte channel's read: `forKey` 1 for reading a key, 0 for field text.
int getInputMode(int forKey);
// Processes the current key (exitkey); `dataInput` 1 when the caller already holds the field's
// input. 0 complete as RET, 1 end with the exit flags, 2 and 4 read the field again, 3 end
// without completing.
int procfky(int dataInput);
// The same for the paging command position.
int pcmdfky();
// A pointer click; `dataInput` as for procfky.
int proc_mouse_click(int dataInput);
// The REDRAW key's window move: 0 ended, cancelled or redrawn; -1 FORWTAB; -2 DELM.
int doWindowMove();
// Applies a requested mode (after a mode key): a result as procfky's.
int modeRequest();
// Asks for and applies the mode at a screen start (`atStart` 1) or after a cycle: 1 a mode was
// applied (or one is required and the session does not prompt), 0 none.
int modePrompt(int atStart);
// Whether the screen cycle runs once more in a mode: 1 run, 0 leave.
int modeHandler(int starting);

// A scripted field input in crtin's place (tests); nullptr gives the terminal's back. Answers the
// previous one. A script leaves inptxt as the text of capacity 250 the input pass reads, or, with
// `leavesText` false, as the typed bytes the terminal's own leaves (inplen their count).
using CrtinScript = void (*)(int withField);
CrtinScript setCrtinScript(CrtinScript script, bool leavesText = true);
// Whether a scripted field input that leaves the text stands in crtin's place.
bool crtinScripted();

// ---- what the field input knows of the screen ------------------------------------------------
// A field of the current screen as the field input and the key processing see it. Field flag
// byte n bit b is switch bit 400 + 8n + b while the field is the current one.
struct CrtField {
    int number = 0;              // the field's number (0: none)
    int type = 0;                // its type letter
    int displayLength = 0;
    int row = 0, column = 0;     // absolute: the frame's origin added
    uint8_t flags[6] = {};
    int calledLs = 0, calledLogic = 0, linkedFunction = 0, inputLogic = 0;
    int intDigits = 0, decimals = 0;  // of a number field
    bool dateOrTime = false;
    bool pagingRow = false;      // the field lies in the paging row
};

// The cycle runtime's answers and services that the field input uses. The function floor
// installs them; without them the thread's FieldReadDefaults answer and every service call is
// recorded there ("help 3", "lscall 4 1", "modeLogic 74", "GH_INPUT").
struct FieldReadSeams {
    // Field `number` (0: the current one): false when there is none.
    bool (*field)(int number, CrtField* out) = nullptr;
    // Selects field `number` as the current one (its flags into the switch bits).
    void (*select)(int number) = nullptr;
    // The first and the last field of the current screen, and the paging row's head and last.
    void (*fieldRange)(int* first, int* last, int* rowFirst, int* rowLast) = nullptr;
    // The text of a date field into the field's numeric value (inpnum): 0, or a kernel error.
    int (*dateRead)(const uint8_t* text, int length) = nullptr;
    // Everything else the field input asks of the cycles, by name and number.
    int (*service)(const char* name, int a, int b) = nullptr;
    // The same with a text ("tmProcessActionControl SAVE 3", "storeValue 12.5 4").
    int (*serviceText)(const char* name, const char* text, int a) = nullptr;
};
FieldReadSeams setFieldReadSeams(const FieldReadSeams& seams);

struct FieldReadDefaults {
    std::vector<CrtField> fields;   // field n at index n - 1
    int current = 0;
    int first = 1, last = 0, rowFirst = 0, rowLast = 0;
    std::vector<std::string> calls;
    int serviceAnswer = 0;
    std::map<std::string, int> answers;  // per service name, before serviceAnswer
};
FieldReadDefaults& fieldReadDefaults();

// The session's field input state beside the fnl members.
struct FieldInputState {
    bool edit = false;            // the EDIT key: the field goes to the field editor
    bool helpOnEntry = false;
    bool dataInput = false;
    bool shorthand = false;       // number fields take the shorthand
    bool addKey = false;
    bool redrawPending = false;
    bool clearMessage = false;
    bool inputRestarted = false;
    bool secretInput = false;     // the next prompt reads a secret: no echo, no trace
    bool option40 = false;        // the session's 0x040 input option
    bool autoEnd2 = false;        // the second auto-end flag
    bool menuFunction = false;
    bool runLogicOnChange = false;
    bool pagePause = true;        // report pages shown on the terminal pause
    bool calledLsDone = false;
    bool selectState = false;
    bool parentClick = false;
    bool hotspot = false;
    bool interruptByKey = true;
    bool addAtEnd = false;
    int noModeChange = 0;         // 1 or 2: the session forbids mode changes (errors 51, 216)
    int noLeave = 0;              // 1 or 2: the session forbids leaving the paging position
    bool modePrompting = true;    // the session prompts for modes
    bool modeRequired = false;
    int functionOptions = 0;      // the function's option bits (0x001, 0x400)
    // The monitor transaction.
    char transId[80] = {};
    uint32_t sequence = 0;
    int ended = 1;
    bool endPostedDesktop = false, endPostedGui = false, endPostedCharacter = false;
    bool hooksOn = false;
    int monitorLevel = 0;         // the monitor's protocol level (above 3: transactions)
    bool menuEndsInput = false;
    bool lookLimit = false;       // the screen limits the look mode (LKPM takes no count)
    int rowOffset = 0;            // the paging row's offset in the page after a paging move
    bool mayChange = false;       // the screen's current record may be changed
};
FieldInputState& fieldInput();

// What a GUI client's click left for the field input: the pending target field and paging row,
// the second pending field, the click value and digit, the first input field of the paging row
// and whether the screen allows the key CHGM.
struct ClickState {
    int targetField = 0;
    int pagingRow = 0;
    int secondField = 0;
    std::string value;
    bool hasValue = false;
    int digit = 0;
    int firstInputField = 0;
    bool chgmAllowed = true;
    bool scrollPending = false;
    int hotspotKey = 999;         // a pending hotspot key (999: none)
    int lastTarget = 0;           // the target of the previous click
    bool doTargetsTakeClicks = false;
    bool rightInChange = false;   // the client's flag: in change mode a click moves RIGHT, not CHGM
};
ClickState& clickState();
void fieldInputReset();

// The numeric shorthand: whether `text` holds one of "FfHhTtMmBb!", and its expansion into a
// plain number for a field of `intDigits` and `decimals` (the number-error flag set, and the
// text left, on a bad one). Answers the new length.
bool numShorthandPresent(const uint8_t* text, int length);
int numShorthandExpand(uint8_t* text, int length, int capacity, int intDigits, int decimals);

// The monitor transaction around each user input: opened after an input was decoded, ended
// before the next read.
void startMFCWPXTransaction();
void endMFCWPXTransaction();
// The end-of-page pause of a report shown on the terminal.
void pagePausePrompt();
// The screen cycle's record step: the next record of the screen's file (or the end of its
// in-memory array), unpacked into the variables.
void screenRecordStep();
// The screen window's four border flags from its edges (the level's frame bits 352, 353, 383 and
// 384); with `copy` also the borders cursor placement uses.
void winBorderFlags(int copy);
// The REDRAW key's window move of a screen window: `markBase` 1 marks the base window changed.
int crtMoveWindow(int markBase);
