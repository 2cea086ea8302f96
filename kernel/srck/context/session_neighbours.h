// What the session's data preparation asks of its neighbours: the SQL layer's start and end, and
// the session main's first steps as small recording stand-ins behind the names their layers will
// carry (each later layer replaces its own).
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
// The session's SQL layer: OFFLINE when the global structure is built, then started (ONLINE);
// 0, or -1 when the start failed or while the test switch is on. Its end closes every
// connection of the session (freeGlobalStructure calls it; a layer never started only traces).
int sqlSessionStart();
void sqlSessionEnd();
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
