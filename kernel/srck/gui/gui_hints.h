// The GUI hint layer of a session: the per-session hint state, the frame and its encoders, the
// one entry point guiHints through which every hint leaves, and the session's protocol levels.
//
// A hint is built in the session's 30,000-byte hint buffer (allocated by guiStateStart, freed by
// guiStateEnd) and written in one write through sysCRTWrite (the terminal write, unchanged
// bytes), so hints and terminal output share the connection. Nothing is allocated per hint.
// Everything here runs on the session's own thread; the only process-wide value is the hint
// prefix (hintPrefix), set once by the process's first GUI start.
//
// Attribute word (guiAttrBytes), 16 bits big-endian:
//   | bits       | content                                                                   |
//   |------------|---------------------------------------------------------------------------|
//   | 15, 14, 10 | 0                                                                         |
//   | 13..11     | colour bits 0, 1, 2 (bit 0 in bit 13)                                     |
//   | 9..7       | colour bits 4, 5, 6 (bit 4 in bit 9)                                      |
//   | 6, 5, 4, 3 | attribute bits 0x01, 0x02, 0x04, 0x10                                     |
//   | 2          | attribute bit 0x20, or the two colour halves equal (unless switched off)  |
//   | 1, 0       | the no-CR mark 0x100 and the no-change mark 0x200                         |
#pragma once

#include <stdint.h>

#include <string>

#include "kernel/srck/gui/hint_table.h"

inline constexpr int kHintBufferSize = 30000;
inline constexpr int kKernelRevision = 77;
inline constexpr int kKernelLevelA = 9, kKernelLevelB = 5, kKernelLevelC = 2;
inline constexpr int kMaxWriteStream = 65527;  // data of one GH_WRITE_STREAM frame

// The arguments of one hint. Each family reads the members its constructor below fills; the rest
// stay zero. Texts are not owned and need not be terminated.
struct GuiText {
    const char* text;
    int32_t length;
};
// One entry of GH_EXTENDED_ABOUT_BOX_INFO; kind 0 ends the list.
struct GuiAboutEntry {
    int32_t kind, value, number;
    GuiText label, second;
};
struct GuiHintArgs {
    int32_t n[9] = {};
    const char* text[3] = {};
    int32_t length[3] = {};
    // DDE hints: the items and their values (itemCount of each).
    const GuiText* items = nullptr;
    const GuiText* values = nullptr;
    int32_t itemCount = 0;
    // GH_EXTENDED_ABOUT_BOX_INFO: entries up to the one of kind 0.
    const GuiAboutEntry* entries = nullptr;
    // GH_FORMAT: the format item (GuiFormatItem of screen_hints.h; null: the end of the format)
    // and its object block (PRP_CB, may be null).
    const void* blocks[2] = {};
};
namespace hintargs {
inline GuiHintArgs none() { return {}; }
// Byte, Number16, LsUpdate, ModeChange, ReadStream: one number.
inline GuiHintArgs number(int32_t value) { GuiHintArgs a; a.n[0] = value; return a; }
// Text1, Text2, Message (GH_MSG, GH_HMSG, GH_EMSG), TraceText, StreamName, ReportPrinter,
// ModelImport: one text.
inline GuiHintArgs text(const char* t, int32_t length) {
    GuiHintArgs a; a.text[0] = t; a.length[0] = length; return a;
}
// GH_UMSG: display value, text, trailing byte.
inline GuiHintArgs userMessage(int32_t display, const char* t, int32_t length, int32_t trailing) {
    GuiHintArgs a = text(t, length); a.n[0] = display; a.n[1] = trailing; return a;
}
// ScreenEnd: LS number, update mode (0 ordinary, 1 and 2 the LS-update forms).
inline GuiHintArgs screenEnd(int32_t ls, int32_t mode) {
    GuiHintArgs a; a.n[0] = ls; a.n[1] = mode; return a;
}
// ClearLs: LS, first field, last field, paging record. WidgetManip: first to fourth.
inline GuiHintArgs four(int32_t a0, int32_t a1, int32_t a2, int32_t a3) {
    GuiHintArgs a; a.n[0] = a0; a.n[1] = a1; a.n[2] = a2; a.n[3] = a3; return a;
}
// StatusLine: row, column, text (length -1: send the deferred one). FieldData: field, row, text.
inline GuiHintArgs placedText(int32_t first, int32_t second, const char* t, int32_t length) {
    GuiHintArgs a = text(t, length); a.n[0] = first; a.n[1] = second; return a;
}
// QueryYesNo: text, option. LockMessage: kind, text or none. StreamOpen: mode, name.
// WpxComplete: text, value. FieldAttrs: field, occurrence, flags (n0, n1, n2).
inline GuiHintArgs textAnd(int32_t value, const char* t, int32_t length) {
    GuiHintArgs a = text(t, length); a.n[0] = value; return a;
}
// Prompt: kind, title, prompt, value.
inline GuiHintArgs prompt(int32_t kind, const char* title, int32_t titleLength, const char* p,
                          int32_t promptLength, int32_t value) {
    GuiHintArgs a = text(title, titleLength);
    a.text[1] = p; a.length[1] = promptLength; a.n[0] = kind; a.n[1] = value; return a;
}
// FunctionName: function name, title or none.
inline GuiHintArgs functionName(const char* name, int32_t nameLength, const char* title,
                                int32_t titleLength) {
    GuiHintArgs a = text(name, nameLength);
    a.text[1] = title; a.length[1] = titleLength; return a;
}
// AboutInfo: company/division code, operator id, terminal id (terminated texts).
inline GuiHintArgs about(const char* company, const char* op, const char* term) {
    GuiHintArgs a; a.text[0] = company; a.text[1] = op; a.text[2] = term; return a;
}
// GH_CLIENT_EXECUTE: request kind, second number, three texts, value.
inline GuiHintArgs clientExecute(int32_t kind, int32_t second, GuiText first, GuiText secondText,
                                 GuiText third, int32_t value) {
    GuiHintArgs a;
    a.n[0] = kind; a.n[1] = second; a.n[2] = value;
    a.text[0] = first.text; a.length[0] = first.length;
    a.text[1] = secondText.text; a.length[1] = secondText.length;
    a.text[2] = third.text; a.length[2] = third.length;
    return a;
}
// DDE: service (or topic for 63 and 64), topic, command or none, handle, items and values.
inline GuiHintArgs dde(GuiText first, GuiText topic, GuiText command, int32_t handle,
                       const GuiText* items, const GuiText* values, int32_t count) {
    GuiHintArgs a;
    a.text[0] = first.text; a.length[0] = first.length;
    a.text[1] = topic.text; a.length[1] = topic.length;
    a.text[2] = command.text; a.length[2] = command.length;
    a.n[0] = handle; a.items = items; a.values = values; a.itemCount = count;
    return a;
}
inline GuiHintArgs aboutEntries(const GuiAboutEntry* entries) {
    GuiHintArgs a; a.entries = entries; return a;
}
}  // namespace hintargs

// Builders of payloads that another module owns (field definitions, formats, properties, DLL
// calls, model hints of those modules). Until a module installs its builder, the stand-in writes
// the bytes a test handed it with guiSetBuilderPayload (none: the frame goes out without payload).
// A builder writes at `place`, at most `room` bytes, and answers the bytes written (0: nothing is
// sent; the frame's own number byte may be changed through place[-1]).
using GuiPayloadBuilder = int (*)(int hint, const GuiHintArgs& args, uint8_t* place, int room);
void guiSetPayloadBuilder(int hint, GuiPayloadBuilder builder);
void guiSetBuilderPayload(int hint, const std::string& bytes);

// Sends one hint (the steps are in gui_hints.cpp). Answers 1 for a bus session, else 0.
int guiHints(int hint, const GuiHintArgs& args = {});
// The neighbours-table form: the base layer's list of numbers and texts, mapped to the family's
// arguments in order; a list of the wrong shape is traced and dropped.
void guiHintList(int hint, const GuiHintArg* args, int count);
void guiHintText(int hint, const char* text, int length);

// Finishes a frame: length into offsets 3 and 4 (unless written already), then the write.
void guiHintSend(uint8_t* frame, int length, int hint);
// Writes bytes as they are (with the CR NUL padding); marks the current frame written.
void guiWriteHint(const void* bytes, int count);
// text1 and text2 at `place` with `room` bytes left: the bytes used (the text cut to the room).
int guiPutStr1(uint8_t* place, int length, const char* text, int room);
int guiPutStr2(uint8_t* place, int length, const char* text, int room);
// The attribute word of a colour byte and a visual attribute (plus the 0x100/0x200 marks).
int guiAttrWord(int colour, int attribute);
// Writes the word at place (2 bytes).
void guiAttrBytes(uint8_t* place, int colour, int attribute);
// The word of an index of the session's attribute map; 64 or more: traced, colour 7.
void map_to_attrs(uint8_t* place, int index);

// GUI mode: off until the session main switches it on (guiSetModeOn) and while the session's
// GlobalStructure says so.
bool guiModeOn();
void guiSetModeOn(bool on);
bool guiIsInitialised();
int guiFlushPending(int request);
int guiRepActive();
// True while hints are written to the connection.
bool guiHintOutput();
// The three prefix bytes (process-wide).
const uint8_t* hintPrefix();

// ---- per-session state ----------------------------------------------------------------------
// A method reply "O" or a property reply "P" as read: its values are variants (rhint.h).
struct GuiReplyRecord {
    int32_t code = 0;        // 'O' or 'P'; 0 before the first reply
    int32_t sequence = -1;
    std::string value;       // the one value (empty when it did not fit and was dropped)
    int32_t count = 0;       // "O": the count of further values the client gave
    std::string values;      // "O": those values, one variant after another
    bool whole = false;      // every value was read and kept
};

struct GuiSessionState {
    uint8_t* buffer = nullptr;  // kHintBufferSize bytes while the GUI runs
    int32_t revision = kKernelRevision;
    int32_t hintOffset = 5;
    int32_t currentHint = 0;
    bool frameWritten = false;
    bool traceClosed = false;
    int32_t lastHint = -1;
    int32_t repeatCount = 0;
    bool flushPending = false;
    bool repActive = false;
    bool messageShown = false;
    bool crNullPad = false;
    int32_t formatAlign = 0, numericAlign = 3;
    bool truncateSplitAlignment = false, persistentItems = false;
    bool initialised = false;
    bool closedDown = false;
    bool hintOutput = false;
    bool lsUpdate = false;         // the screen is updated without being shown
    bool equalColourBit = true;    // bit 2 for equal colour halves
    bool messageReplySuppressed = false;
    bool titleSuppressed = false;
    int32_t displayMode = -1, displayModeSent = -1;
    // deferred status line
    bool statusPending = false;
    int32_t statusRow = 0, statusColumn = 0, statusLength = -1;
    char statusText[256] = {};
    char title[80] = {};
    // about-box cache
    bool aboutValid = false;
    char aboutCompany[4] = {}, aboutOperator[33] = {}, aboutTerminal[9] = {};
    uint16_t sysAttrs[7] = {};
    // the seven system attributes (colour, attribute) as the screen layer last set them
    int32_t sysAttrColour[7] = {}, sysAttrAttribute[7] = {};
    // what the about box shows besides the kernel's own texts
    std::string company, operatorId, terminalId, serviceName, deploymentId;
    // handshake
    int32_t levelA = kKernelLevelA, levelB = kKernelLevelB, levelC = kKernelLevelC;
    int32_t clientLevelA = 0, clientLevelB = 0, clientLevelC = 0;
    int32_t clientRevision = 0, clientFlags = 0, clientType = 0, clientKind = 0;
    int64_t instanceHandle = 0, windowHandle = 0;
    bool taskInfo = false, settings = false, model = false, genericReply = false;
    bool genericSent = false;
    bool versionChecked = false, refused = false, aboutSent = false;
    std::string clientIdText;      // "HWND=..." for the client-id system variable
    int32_t shutdownReason = 0;
    int32_t screenRows = 24, screenColumns = 80;
    // reverse-hint values
    int32_t lastCode = 255;
    int32_t methodReplies = 0;
    int32_t replySequence = 0;     // of the last method or property reply
    GuiReplyRecord lastReply;
    int32_t lastStatus = -1;       // the number of the last status reply "T"
    bool dllSuccess = false;
    int64_t dllReturn = 0;
    int32_t ddeItemsRead = 0;
    int32_t parentClick = 0, childClick = 0, itemClickId = -1, fieldHeight = 0;
    int32_t clientCommand = 0, expanderKey = 0;
    bool fieldInputPending = false;  // the field input buffer holds characters
    int64_t pagingInfo[4] = {};
    bool streamHeaderOnly = false; // "K" read for the client-stream link: its header only
    char streamHeader[6] = {};
    int32_t streamHeaderLength = 0;
    char queryAnswer = 0;
    bool queryCancelled = false;
    bool iconMenuSuppressed = false;
    bool displayFlagDT = false, displayFlagSS = false;
    char clientAddress[40] = {}, clientUser[251] = {}, clientMachine[251] = {};
    char clientVersion[251] = {}, clientAgent[251] = {};
    int32_t ddeError = 0;
    char ddeErrorText[257] = {};
    std::string ddeTopic, ddeCommand;
    std::string largeModel;        // the "a" packets gathered (at most 16 MiB)
    bool largeModelOverflow = false;
    bool shutdownRequested = false;
    bool shutdownPending = false;
    bool closePending = false;
    int32_t closeRequest = -1;     // the LS of the last window-close request
    int32_t unwindTarget = 0;      // the LS the screens close down to
    int32_t inputLs = 0;           // the LS the screen input has marked as in progress
    uint16_t listValue = 0;        // the list value the last list-field display recorded
    bool closeSuppressed = false;  // ".vm.private.suppressCloseWin"
    std::string shutdownRefusedText, closeSuppressedText;
    int64_t lastModelLength = -1;  // the length of the last model text imported
    int32_t throttleWaits = 0;     // GH_FLD_DATA frames that waited for a flooded client
    bool modeOn = false;           // GUI mode switched on by the session main
    // the visit range of the current screen interaction: lowest and highest visited field and the
    // visit counter (guiFldVisit raises them, GH_FLD_VISIT and guiResetVisitMarks reset them)
    int32_t visitLow = 5000, visitHigh = -1, visitCounter = 0;
    // the running function's header groups (guiHeaderGroupStore)
    struct HeaderGroup {
        std::string* name = nullptr;
        std::string* second = nullptr;
        std::string* third = nullptr;
    };
    HeaderGroup headerGroups[99];
    // The names of the ten user function-key menus (menu 1 first) that the LS start sends for
    // the menus its keys use; nothing in the function's records names them yet, so they are
    // empty until a caller sets them.
    std::string keyMenuNames[10];
    int32_t headerGroupCount = 0;
};
// The calling thread's state.
GuiSessionState& guiState();
// Clears the visit marks of the visited fields' occurrences and resets the visit range.
void guiResetVisitMarks();
// Every value to its initial one (the buffer forgotten, not freed).
void guiResetState();
// Allocates the hint buffer and reads the hint settings; 0, or -1 without memory.
int guiStateStart();
// Frees the buffers; 1, or 0 when there was none.
int guiStateEnd();
// Tests: every write of the hint layer goes to `sink` (appended) instead of the connection while
// it is set; null restores the connection.
void guiCaptureWrites(std::string* sink);

// ---- levels, client types, display mode -----------------------------------------------------
bool guiLvlA1();
bool guiLvlA3();
bool guiLvlB0();
bool guiLvlB2();
bool guiLvlB3();
bool guiIsClientKind3();
bool guiIsClientKind5();
bool guiGreenLvlB3();
bool guiK1LvlB3();
// Type 3 or 5 and level A (or B) above n: the guiK3LvlAn / guiK5LvlAn family.
bool guiKLevelA(int type, int n);
bool guiKLevelB(int type, int n);
inline bool guiK3LvlA0() { return guiKLevelA(3, 0); }
inline bool guiK3LvlA1() { return guiKLevelA(3, 1); }
inline bool guiK3LvlA2() { return guiKLevelA(3, 2); }
inline bool guiK3LvlA4() { return guiKLevelA(3, 4); }
inline bool guiK3LvlA5() { return guiKLevelA(3, 5); }
inline bool guiK3LvlA6() { return guiKLevelA(3, 6); }
inline bool guiK3LvlA7() { return guiKLevelA(3, 7); }
inline bool guiK3LvlA8() { return guiKLevelA(3, 8); }
inline bool guiK3LvlB0() { return guiKLevelB(3, 0); }
inline bool guiK3LvlB2() { return guiKLevelB(3, 2); }
inline bool guiK3LvlB3() { return guiKLevelB(3, 3); }
inline bool guiK3LvlB4() { return guiKLevelB(3, 4); }
inline bool guiK5LvlA0() { return guiKLevelA(5, 0); }
inline bool guiK5LvlA1() { return guiKLevelA(5, 1); }
inline bool guiK5LvlA2() { return guiKLevelA(5, 2); }
inline bool guiK5LvlA4() { return guiKLevelA(5, 4); }
inline bool guiK5LvlA5() { return guiKLevelA(5, 5); }
inline bool guiK5LvlA6() { return guiKLevelA(5, 6); }
inline bool guiK5LvlA7() { return guiKLevelA(5, 7); }
inline bool guiK5LvlA8() { return guiKLevelA(5, 8); }
inline bool guiK5LvlB0() { return guiKLevelB(5, 0); }
inline bool guiK5LvlB2() { return guiKLevelB(5, 2); }
inline bool guiK5LvlB3() { return guiKLevelB(5, 3); }
inline bool guiK5LvlB4() { return guiKLevelB(5, 4); }
int guiProtocolRevision();
void guiSetMode(int mode);
int guiGetMode();
int guiAlignCode(int character);
// The alignment and field-item settings the GUI start read (".vm.private.formatAlign",
// ".numericAlign", ".truncateSplitAlignment", ".persistentItems"): the default alignment codes of
// format texts (0 when unset) and numeric fields (3 when unset), and the two flags.
int guiFormatAlign();
int guiNumericAlign();
bool guiTruncateSplitAlignment();
bool guiPersistentItems();
int guiVisitEntryCompare(const void* a, const void* b);
// The session's GUI client flag (set when its global structure is built) and the loaded
// function's column-header flag.
bool guiClientFlagSet();
bool guiColumnHeaderFlag();

// ---- header groups of the running function ----------------------------------------------------
// Up to 99 entries of three text objects (name, second, third), which the GUI property code owns:
// the table keeps pointers and frees nothing. An entry matches a name that begins with the text of
// the entry's name object (compared over that text's length; an empty name object matches all).
//
// Stores the objects: a matching entry takes those given (null ones stay as they are), else the
// first empty entry takes all three while fewer than 99 are in use. 1 when stored; 0 for a null
// or empty name object, or a full table.
int guiHeaderGroupStore(std::string* name, std::string* third, std::string* second);
// The text of the matching entry's third (guiHeaderGroupText) or second object and its length;
// null when no entry in use matches or the entry has no such object.
const char* guiHeaderGroupText(const char* name, int* length);
const char* guiHeaderGroupSecondText(const char* name, int* length);
// Set the text of the matching entry's second or third object; no match, or no such object,
// changes nothing.
void guiHeaderGroupSetSecond(const char* name, const char* text);
void guiHeaderGroupSetThird(const char* name, const char* text);
// Empties every entry (the objects are left to their owner) and sets the count to 0.
void guiHeaderGroupClear();
int guiHeaderGroupCount();
