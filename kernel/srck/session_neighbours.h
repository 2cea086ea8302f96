// Services of later layers that the session's data preparation calls, as small recording
// stand-ins behind the names those layers will carry: the code sets, the bus status and the SQL
// start.
// Each later layer replaces its own.
//
// Every call is recorded, in order, as one text line ("csFind ASCII"), process-wide under a
// lock, so that tests can see what the session asked of its neighbours.
#pragma once

#include <string>
#include <vector>

// ---- the record ------------------------------------------------------------------------------
std::vector<std::string> neighbourCalls();
void clearNeighbourCalls();
// Appends one line to the record (the stand-ins' own, and for tests that record releases).
void recordNeighbourCall(const std::string& line);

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
