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

// ---- the session main's start ---------------------------------------------------------------
// The application profiler's hooks on (1) or off (0), and the start of a profile.
void ProfileSetHooks(int on);
void ProfileStartProfile();
// The session's code sets back to none loaded, session and client code set the default.
void csInit();
// Clears the persistent object table of the GUI objects.
void POTInit();
// Starts the GUI session (step 0) or sends its second start step (1).
void guiInit(int step);
