// Services of later layers that the terminal layer calls, as small stand-ins behind the names
// those layers will carry. Each later layer replaces its own.
//
//   console               the console layer          CrtInit, CrtClear, CrtBell, CrtCursor,
//                                                    CrtWriteData, CrtAttribute, CrtGetCh
//   reverse hints         the GUI client protocol    keyReverseHint (scripted answers)
//   write proxy           the session host           UTBSend
//   session end           the session host           backgroundJump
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

// ---- reverse hints ---------------------------------------------------------------------------
// The function-key decoder's reverse-hint read: the next scripted answer when a test gave one
// (scriptGuiRhint; a positive answer r leaves its r bytes, field text then a key id, at the start
// of the buffer of at least 512 bytes), else the GUI client protocol's guiRhint.
int keyReverseHint(uint8_t* buffer, int count, int inputMode, int keyFlag);
// The decoder's next answers, in order (each used once); `bytes` at most 512.
void scriptGuiRhint(int result, const std::string& bytes);

// ---- write proxy -----------------------------------------------------------------------------
// Sends the buffer on the socket, retrying while the send is "in progress": true when all of it
// went out.
bool UTBSend(int socket, const void* bytes, int length);

// ---- session end -----------------------------------------------------------------------------
// Whether the session's termination (systerm) has started: the file layer's flag
// (SysfSession::ending), read here so that the terminal layer need not know the file layer.
bool systermActive();
// Thrown where the session leaves through its background jump point.
struct BackgroundJump {
    int code;
};
[[noreturn]] void backgroundJump(int code);
