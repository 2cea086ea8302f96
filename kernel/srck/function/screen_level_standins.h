// What the screen levels call of layers that are not here yet, behind the names their owners will
// carry: the pending-flush state of the GUI hints, the key-change message of the toolbar model,
// the input prompt, the mode line, and the SQL layer's end-of-LS notice. The stand-ins record
// one line each in the function call's record (fnSeamCalls, fncall_seams.h).
#pragma once

#include <string>

// Records `line` ("inprompt 12", "mtAPI_KeyChange F", "qgSqlExitLs 3", "dspmode 1").
void lsRecord(const std::string& line);
// Whether a flush is pending after a clrcrt or dpyfrm (0: read without clearing).
bool guiFlushPending(int clear);
// Sets the pending flush (tests; the GUI hints layer sets it).
void setGuiFlushPending(bool pending);
