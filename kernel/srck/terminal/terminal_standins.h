// Services of later layers that the terminal layer calls, as small stand-ins behind the names
// those layers will carry. Each later layer replaces its own.
//
//   console               the console layer          CrtInit, CrtClear, CrtBell, CrtCursor,
//                                                    CrtWriteData, CrtAttribute, CrtGetCh
//   character reader      the function keys          termReadChar
//   screen windows        the screen windows layer   attrStackTop, frameEdgeOption, clrcrt,
//                                                    crtFlush, crtPut
//   write proxy           the session host           UTBSend
//   session end           the file layer             systermActive, backgroundJump
//
// The console calls are recorded, in order, one text line each ("CrtCursor 2 5"), process-wide
// under a lock; CrtGetCh reads bytes the test put into the console's input.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// ---- console ---------------------------------------------------------------------------------
// The console calls made since the last clear, the latest 2,048 to 4,096 of them when there
// were more (a long-running server makes them without end).
std::vector<std::string> consoleCalls();
void clearConsoleCalls();
// Bytes CrtGetCh hands out (then -1).
void consoleInput(const std::string& bytes);
// Columns of the console (the defaults when it reports none).
int CrtInit(int columns, int rows);
void CrtClear();
void CrtBell();
void CrtCursor(int row, int column);
// Writes to standard output (and records the length).
void CrtWriteData(const void* text, int length);
void CrtAttribute(int index);
// The next console input byte, or -1.
int CrtGetCh();

// ---- character reader ------------------------------------------------------------------------
// One character from getNextByte into a per-thread buffer: a count byte, then the byte. Count 1
// a character, 64 a control byte of the client code set (csCharClass), 0 after a read time-out
// (the timed-out flag set and intchk run), 255 when the input failed.
const uint8_t* termReadChar();

// ---- screen windows --------------------------------------------------------------------------
// The attribute at the top of the session's attribute stack: 0.
int attrStackTop();
// The session's frame-edge option: off.
bool frameEdgeOption();
// Clears the session's screen: the base window cleared.
void clrcrt();
// Copies the base window into the new image, updates the screen, then the interrupt check.
// Recorded ("crtFlush") in the neighbour record of session_neighbours.h.
void crtFlush();
// Writes bytes at the cursor of the current window (none: to the terminal).
void crtPut(const uint8_t* text, int length);
// The session's yes answer character.
char yesAnswer();

// ---- write proxy -----------------------------------------------------------------------------
// Sends the buffer on the socket, retrying while the send is "in progress": true when all of it
// went out.
bool UTBSend(int socket, const void* bytes, int length);

// ---- session end -----------------------------------------------------------------------------
bool systermActive();
// Thrown where the session leaves through its background jump point.
struct BackgroundJump {
    int code;
};
[[noreturn]] void backgroundJump(int code);
