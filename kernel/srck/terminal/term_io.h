// The session's byte channel to its terminal: the byte reader with a pushback buffer in front of
// it, the line input sysfinp/systinp with echo and editing characters, the interrupt check
// check_int that looks into unread input, the terminal writes, the terminal (re)initialisation
// and the terminal id. Whatever the terminal is: the client connection (telnet terminals and the
// GUI client), the console, or standard input and output.
//
// Input-mode bits of sysfinp:
//   | bit   | meaning                                                                        |
//   |-------|--------------------------------------------------------------------------------|
//   | 0x002 | characters of two or more bytes are accepted                                   |
//   | 0x004 | echo (erasing echoes backspace, space, backspace)                              |
//   | 0x008 | the input ends by itself at the maximum length                                 |
//   | 0x020 | a one-byte character only as the first one and only a command character;       |
//   |       | characters of two or more bytes are accepted                                   |
//   | 0x100 | the erase character ends the input and is returned as data                     |
//   | 0x400 | raw: in a GUI session one character, taken as it comes                         |
//   | 0x800 | no length limit                                                                |
// Results of sysfinp: n >= 0 bytes read (the ending CR or end-of-input character stored behind
// them, not counted); ~n when the input ended on a byte that is not a character (stored behind
// the data); -999 when the input failed (read error, end of connection, session termination).
//
// Everything is per session thread.
#pragma once

#include <stdint.h>

enum : int {
    IM_MULTIBYTE = 0x002, IM_ECHO = 0x004, IM_AUTOEND = 0x008, IM_COMMAND = 0x020,
    IM_ERASE_ENDS = 0x100, IM_RAW = 0x400, IM_NOLIMIT = 0x800,
};
inline constexpr int kInputFailed = -999;
inline constexpr int kPushbackSize = 256;
inline constexpr int kIntSaveSize = 128;

// ---- reading ---------------------------------------------------------------------------------
// The next input byte (0..255): from the pushback buffer while it is enabled and not empty, else
// readByte. Negative as readByte.
int getNextByte();
// One byte: the client connection in socket sessions and in bus mode (-2 read time-out, -1
// error or end), else one key of the console.
int readByte();
// Exactly `count` bytes: the client connection in socket sessions and in bus mode (a negative
// result at once), else standard input (minus the C error number on failure). Answers count.
int crtReadBytes(void* buffer, int count);
// Appends to the pushback buffer; when it is empty its positions go back to the start first.
// Bytes that do not fit behind the write position are dropped whole (traced).
void pushCharString(const void* bytes, int length);
// Sets the enabled flag; answers the previous one.
int pushbackEnable(int on);
// The session initialiser: enabled and empty.
void pushbackInit();
// Discards everything (positions at the start, contents zeroed).
void pushbackClear();
// Bytes waiting in the pushback buffer.
int pushbackCount();
// The interrupt save area: up to `count` (at most 128) input bytes taken into it; pushed back
// again (pushCharString); emptied.
void intSaveRead(int count);
void intSaveRestore();
void intSaveClear();
int intSaveLength();
// 1 when `byte` is one of the eight command characters of the terminal definition.
int isCommandChar(int byte);
// The line input (term_io.h header comment). `displayStart` negative: the buffer already holds
// -displayStart bytes. `cursor` and `displayLength` bound the echo.
int sysfinp(int maxLength, uint8_t* buffer, int displayStart, int inputMode, int cursor,
            int multibyte, int displayLength);
// The line input of the field input: sysfinp with the display length of the field, the session
// ended when the connection is gone while the exit function runs, the typed text kept in the
// current window.
int systinp(int maxLength, uint8_t* buffer, int displayStart, int inputMode, int multibyte);
// The interrupt check: a killed session ends (1); a break, an error or a gone peer signal an
// interrupt (2) or termination (15); the INTERRUPT key sequence typed ahead signals an
// interrupt, and at the front of the input it is removed; in GUI sessions a window-close or
// shutdown reverse hint typed ahead goes to the reverse-hint reader.
void check_int();

// ---- writing ---------------------------------------------------------------------------------
// The terminal and report write: converted to the client code set where the code sets differ
// (terminal and report handles), then sysfwrite.
int sysfwt(int handle, const void* bytes, int length);
// Writes to a handle: the client connection for the terminal of a socket session (a write that
// is "in progress" goes to the write proxy), else the C library (a failed terminal write tried
// 10 more times a second apart, except while the exit function runs). Bytes written, or < 0.
int sysfwrite(int handle, const void* bytes, int length);
// The GUI hint writer's terminal write: unchanged bytes; 0 writes nothing.
int sysCRTWrite(const void* bytes, int length);
// Echoes one length-prefixed character into the current window and to the terminal.
void echoChars(const uint8_t* character);
// Echoes `count` erasures (backspace, space, backspace).
void echoErase(int count);

// ---- terminal control and id -----------------------------------------------------------------
// The session's end closes its terminal output file when it has one of its own: a terminal
// handle above the standard descriptors that is not the client connection. The handles that
// named it (terminal and report) are -1 afterwards, so that nothing the end still writes reaches
// a descriptor the process has given to someone else since. Standard output, shared by every
// session of the process, is never closed.
void closeTerminalOutputFile();
int sysIoctlAllowed();
void ttyReinit();
void ttyRestore();
void sysTtyInit();
// The terminal id: "kalvo.virtualMachine.vm.public.terminal.id" when set, else the thread id in
// lower-case hexadecimal; a leading "/" skipped and only what follows a further "/" kept; the
// last 8 characters; upper case, anything but letters and digits "_". Never more than 19
// characters (a per-thread buffer of 20 bytes).
const char* sysftty();
