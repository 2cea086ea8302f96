// Services of later layers that the session's data preparation calls, as small recording
// stand-ins behind the names those layers will carry: the terminal and window layer, the code
// sets, the bus status and the SQL start.
// Each later layer replaces its own.
//
// Every call is recorded, in order, as one text line ("systcnv 5 12"), process-wide under a
// lock, so that tests can see what the session asked of its neighbours.
#pragma once

#include <string>
#include <vector>

// ---- the record ------------------------------------------------------------------------------
std::vector<std::string> neighbourCalls();
void clearNeighbourCalls();
// Appends one line to the record (the stand-ins' own, and for tests that record releases).
void recordNeighbourCall(const std::string& line);

// ---- terminal and windows --------------------------------------------------------------------
// The session's terminal type for `configured`: the stand-in answers it unchanged.
const char* setTerminalType(const char* configured);
// Loads the terminal definition of `type`; the stand-in keeps the session's 80 by 24 and
// answers 0.
int termLoadDef(const char* type);
// The index of the physical attribute for a colour and attribute pair: 0 for the normal pair
// (0, 0), else a number per new pair counting from 1, the same for the same pair.
int systcnv(int colour, int attribute);
// Creates a text window of `rows` rows at `row`, `column` with `columns` columns; answers a
// handle (not 0).
void* winNew(int rows, int row, int column, int columns);
void winFreeAll();
// The session's terminal id: "kalvo.virtualMachine.vm.public.terminal.id", else the thread id
// in hexadecimal.
const char* sysftty();

// ---- code sets, bus, SQL --------------------------------------------------------------------
struct CodeSet;
// The code set of that name (null name: the default); the stand-in loads none and answers null.
CodeSet* csFind(const char* name);
// Sends a kernel status to the bus daemon; the stand-in answers 0.
int ZMBsendStatus(int status, int reason, int subCode);
// Initialises the session's SQL module and starts its SQL state: 0, or -1 while the test switch
// is on.
int sqlSessionStart();
void setSqlSessionStartFails(bool fail);
