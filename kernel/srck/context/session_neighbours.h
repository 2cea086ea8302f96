// Services of later layers that the session's data preparation calls, as small recording
// stand-ins behind the names those layers will carry: the SQL start and the session main's first
// steps.
// Each later layer replaces its own.
//
// Every call is recorded, in order, as one text line ("POTInit"), process-wide under a
// lock, so that tests can see what the session asked of its neighbours.
#pragma once

#include <string>
#include <vector>

// ---- the record ------------------------------------------------------------------------------
std::vector<std::string> neighbourCalls();
void clearNeighbourCalls();
// Appends one line to the record (the stand-ins' own, and for tests that record releases).
void recordNeighbourCall(const std::string& line);

// ---- SQL ------------------------------------------------------------------------------------
// Initialises the session's SQL module and starts its SQL state: 0, or -1 while the test switch
// is on.
int sqlSessionStart();
void setSqlSessionStartFails(bool fail);

// ---- the session main's start ---------------------------------------------------------------
// The application profiler's hooks on (1) or off (0), and the start of a profile.
void ProfileSetHooks(int on);
void ProfileStartProfile();
// Clears the persistent object table of the GUI objects.
void POTInit();
// Starts the GUI session (step 0) or sends its second start step (1); the GUI layer's
// (kernel/srck/gui/gui_start.h).
void guiInit(int step);
