// Numbered errors and message output: every message the kernel shows or reports is a record of a
// message file, looked up by file name, kind and number, filled with its arguments, recorded as
// the thread's last error and in the message system variables, and routed to the message line,
// the GUI client, the bus peer or the event log.
//
// Message-file key (36 bytes, the record key of every message file):
//   | positions | content                                                                 |
//   |-----------|-------------------------------------------------------------------------|
//   | 1-32      | the file name, left-aligned, blank-padded (a longer name is cut to 32)  |
//   | 33        | the kind letter (kind U is written E)                                   |
//   | 34-36     | the number modulo 1000, three digits with leading zeros                 |
// A kind-A key is a blank, then the message name, blank-padded to 36 (no kind, no number).
//
// Message-file record (at most 140 bytes are read):
//   | offset          | size | content                                                     |
//   |-----------------|------|-------------------------------------------------------------|
//   | 0               | 36   | the key                                                     |
//   | 36              | 1    | the text length n; with bit 7 set a flag byte, and n is the |
//   |                 |      | next byte                                                   |
//   | 37 (38 after a  | n    | the text, not terminated; it ends at the last byte read     |
//   | flag byte)      |      | when the record holds less                                  |
//   | after the text  | opt. | the translation tag: its third byte is the translation      |
//   |                 |      | mode; mode 'N' is never translated                          |
// A record of 36 bytes (or fewer) holds no text.
//
// Kinds: E kernel errors (file "SYSTEM"; a missing one shows its key), F function errors (the
// function's message file), H field help (the function's name), G messages of the logic (the
// level's global message file), U as G for a global file name that begins with a digit (the
// function's name), A messages by name, X and Y header and trailer lines of XML reports. Every
// kind but X and Y sets the thread's error flag.
//
// Placeholders: "%i" (i 1 to 999, no leading zeros) counts only where no digit follows it, so
// "%1" never matches the start of "%10".
//
// Everything here works on the calling thread's session; nothing fails loudly: a missing
// message is empty (kind E: its key), texts are cut to their buffers, and outside a session the
// system variables and the screen are simply not there.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include "kernel/base/message_links.h"

struct ZMStr;
struct XMLWriter;

inline constexpr int kMessageKeyLength = 36;
inline constexpr int kMessageRecordRead = 140;
inline constexpr int kMessageBuffer = 251;  // the reporters' buffers: 250 characters

// Output flags of ERROutputMessage.
enum : int {
    MSGOUT_SETMSG = 0x80,       // store the number in @MSG and the text in @MSGTEXT first
    MSGOUT_KEEP_PENDING = 0x40, // leave the screen's pending state and the key queues alone
    MSGOUT_REFRESH = 0x20,      // refresh the screen after writing
    MSGOUT_ERROR = 0x10,        // an error message (GH_FLUSH 9, GH_EMSG; the event log in bus mode)
    MSGOUT_PLAIN = 0x08,        // with MSGOUT_ERROR: a plain message (GH_FLUSH 9, GH_MSG)
    MSGOUT_HELP = 0x04,         // a help message (GH_HMSG; the help attribute)
    MSGOUT_USER = 0x02,         // a user message, kept displayed (GH_UMSG, GH_FLUSH 10)
};
// Substitution flag of ERRSubstParam: append an argument that has no placeholder without a
// separating blank. The argument's type is the overload's; other bits are not read.
enum : int { SUBST_NO_BLANK = 0x04 };

// ---- lookup and placeholders ------------------------------------------------------------
// Reads message `number` of `file` with `kind` into `buffer` (`size` bytes, terminated): the
// text cut to size - 1 and, when it is not empty, shorter than that and not ending in a blank,
// one blank appended. Kind E without a record gives the key itself. Answers the length (0 when
// there is no text). A size below 2 writes at most a terminator and answers 0. Keeps errno.
int ERRGetMessage(char* buffer, int number, const char* file, char kind, int size);
// Fills placeholder %i of the terminated `message` (a buffer of `size` bytes) with `argument`:
// an empty argument becomes as many blanks as the placeholder has characters; without the
// placeholder the argument is appended after one blank (none with SUBST_NO_BLANK). What does not
// fit is cut and the message ends after it; a message that fills its buffer stays unchanged.
// Answers the new length (0 for a size below 2, with at most a terminator written).
int ERRSubstParam(int flags, char* message, int size, int i, const char* argument);
int ERRSubstParam(int flags, char* message, int size, int i, const ZMStr* argument);
// ERRSubstParam for i = 1, 2, ... over the arguments; answers the final length.
int ERRSubstArgs(int flags, char* message, int size, std::initializer_list<const char*> args);
int ERRSubstArgs(int flags, char* message, int size, std::initializer_list<const ZMStr*> args);

// ---- output -------------------------------------------------------------------------------
// Shows `length` bytes of `text` as message `number` with the output flags; `value` is the
// user-message value. Answers 1 when the length is not zero, 0 when it is or the message was
// suppressed (a message is still displayed, or messages are off). In bus mode nothing is
// shown: before the request loop the session ends (bus status 1, 99, number; code -1).
int ERROutputMessage(int number, int length, const char* text, int flags, int value);
// Clears the message line (outside bus mode) and always the mark that a message is displayed.
void ERRClearMessage(int value);
// Sends `text` as GH_EMSG; without a GUI client writes it on the character screen.
void ERRShowError(const ZMStr* text);
// Shows `text` with its arguments (blank-separated where there is no placeholder) as a user
// message; with `wait` it waits for a key.
void ERRShowUserText(const ZMStr* text, std::initializer_list<const char*> args, int wait);
// True while a message is pending: displayed and not cleared, or messages switched off.
bool ERRMessagePending();

// ---- reporters ----------------------------------------------------------------------------
// Kernel error `number` ("SYSTEM", kind E) with its text arguments: @MSGARGS, the last error,
// logic point 135, the debugger, the error detail, the output (error 782 as a user message) and
// the rollback check. The one-text form takes a null or empty text as no argument.
void ERRSysError(int number, std::initializer_list<const char*> args = {});
void ERRSysError(int number, const char* text);
void ERRSysErrorList(int number, const char* const* args, int count);
// Error `number` of the current function (kind F of its message file; else SYSTEM's with the
// file name and, on a character screen, the pending file error). Logic point 144.
void ERRFunctionError(int number);
// Message `number` of the level's global message file (kind G, or U under the function's name
// when that file name begins with a digit). Logic point 135, flags 0x38.
void ERRGlobalMessage(int number, std::initializer_list<const char*> args = {});
// The kind-A message named by the text of the current system-variable reference. Logic point
// 136, flags 0x30.
void ERRAppMessage(int number, std::initializer_list<const char*> args = {});
// A bus task's message into @ERR and @ERRTEXT (nothing is shown): a reference holding a
// non-digit names a kind-A message (11 characters); digits are a global message number n, or,
// with "U" as the first argument, the second argument is the text itself. @ERR and the last
// error get n + 1000 (n: the reference's leading digits, 0 for none). Logic point 143.
void ERRUserMessage(const ZMStr* reference, std::initializer_list<const char*> args = {});
// The current field's help message (kind H of the function's name).
void ERRHelpMessage();
// Built-in text `index` (1 to 67 are literals 29 to 95, 94 is literal 95; others none) with its
// arguments appended or placed, as a user message with `value` (flags 0x70 for text 4, else
// 0x62). Nothing in bus mode.
void ERRKernelMessage(int value, int index, std::initializer_list<const ZMStr*> args = {});
// One wait step while a record of `fileName` is locked (`kind` 0 read, 1 update): shows the
// file's message 601 + kind (else built-in text 5 or 10 with " - FILE: " and the name), pauses
// 2 s (1 s during a report or update run), alertably. Answers 0 (and clears the interrupt mark)
// when an interrupt came, else 1 to retry.
int ERRLockWait(const ZMStr* fileName, int kind);

// ---- the last error and the error detail --------------------------------------------------
struct LastError {
    int32_t flag = 0;
    int32_t number = 0;
    int32_t length = 0;
    char text[kMessageBuffer] = {};  // terminated; the length bytes are the text
};
// The thread's last error; `text` is null when the text is empty.
const LastError& ERRLastError();
const char* ERRLastText();
void ERRSetLast(int flag, int number, const char* text, int length);
// Clears the number and the text (the flag too).
void ERRClearLastError();
// Writes <Error> with <Number> (when the flag is set) and <String> (when there is a text).
// 0, or -1 when the writer failed.
int ERRWriteLastError(XMLWriter* writer);
// Records the error in the session's error detail (made on the first error) and writes it.
void ERRSaveDetail(int number, int length, const char* text);
void ERRFreeDetail();
void ERRTouchDetail();

// ---- references of generation errors ------------------------------------------------------
// Appends to `buffer` where the current function uses message `numberText` (up to 6
// characters) of `kind` (E, F, G, or L for a literal, lowered to the next one present):
// "SUPERLAYER FUNCTION <name> " and the place by the record's location code. 0, or -1 with the
// buffer unchanged when no reference can be built.
int ERRMessageRef(char kind, const char* numberText, ZMStr* buffer);
// ERRMessageRef for literal `index` of the current function at the current literal number.
int ERRLiteralText(int index, ZMStr* buffer);

// The generator's record of a message use (record area 19), as readAreaRecord gives it:
//   | offset | size | content                                                           |
//   |--------|------|-------------------------------------------------------------------|
//   | 0      | 32   | the function's name, blank-padded                                 |
//   | 32     | 1    | the kind letter                                                   |
//   | 33     | 6    | the number text, blank-padded (kind L: 3 identifier characters,   |
//   |        |      | then the literal number as three digits)                          |
//   | 39     | 32   | the using object's name, blank-padded                             |
//   | 71     | 12   | the location code (blanks: no reference)                          |
inline constexpr int kMessageRefKey = 39;
inline constexpr int kMessageRefRecord = 83;
inline constexpr int kMessageRefArea = 19;

// ---- the SQL busy message -----------------------------------------------------------------
// Arms the session's SQL timer for `seconds` with `callback` and its `data` (the status text is
// the current function's name; `argument` the watched statement); 0 seconds or less disarms it.
// `functionNumber` names the caller's operation in the trace.
// While the SQL alarm is off (MessageLinks::sqlAlarmOff) nothing is armed.
void setSqlTimer(int functionNumber, int seconds, SqlTimerCallback callback, const char* data,
                 void* argument = nullptr);
// Disarms the SQL timer. When its busy message was shown the message line is restored: with
// `progress` the " IN PROGRESS" kernel message `index` (2 or 3) shows again, else the line is
// cleared and the screen flushed.
void restoreAfterSqlTimer(bool progress, int index);
// The busy callbacks: built-in text 8 with " - FILE: " and the file name `data` (30 characters),
// or with the text `data`; nothing while the display state hides busy messages or an SQL
// connection is being opened (MessageSession::sqlConnecting).
void ERRSqlBusyFile(const char* data, UserBlock* entry);
void ERRSqlBusyText(const char* data, UserBlock* entry);

// ---- message system variables ------------------------------------------------------------
// Each makes its variable the current system-variable reference, then assigns (texts cut to
// the variable's capacity). Outside a session they do nothing.
void setsyserr(const ZMStr* value);  // clears @MSG, @MSGTEXT and @MSGARGS first
void setsyserrtext(const ZMStr* value);
void setmsgargs(const ZMStr* value);
void setmsgargs(const char* text, int length);
void addmsgargs(const char* text);   // appends, after a blank when @MSGARGS is not empty
void setmsg(int number);
void setmsgtext(const ZMStr* value);
void setmsgtext(const char* text, int length);
void seterr(int number);
void seterrtext(const ZMStr* value);
void seterrtext(const char* text, int length);
void seterrargs(const ZMStr* value);

// The session initialiser of the message output: the last error, the suppression marks, the
// rollback guard and the rest of the session state back to their defaults.
void ERRInitSession();
