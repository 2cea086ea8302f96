// What the screen levels call of layers that are not here yet, behind the names their owners will
// carry: the pending-flush state of the GUI hints, the key-change message of the toolbar model,
// the input prompt, the mode line, and the SQL layer's end-of-LS notice. The stand-ins record
// one line each in the function call's record (fnSeamCalls, fncall_seams.h).
#pragma once

#include <string>

// Records `line` ("inprompt 12", "mtAPI_KeyChange F", "dspmode 1").
void lsRecord(const std::string& line);
// The GUI hint layer's FLUSH pending flag (gui/gui_hints.h): 0 reads it, -1 reads and clears
// it, any other request sets it.
int guiFlushPending(int request);
// Sets or clears the pending flush (tests; the screen cycle sets it through guiFlushPending).
void setGuiFlushPending(bool pending);
