// What the files of the GUI layer share among themselves.
#pragma once

#include "kernel/srck/gui/gui_hints.h"
#include "kernel/traceutil/traceutil.h"

constexpr int gui(int level) { return TR_AREA_GUI * 16 + level; }

// Lays the header of `hint` in the hint buffer and starts its frame state.
void guiFrameHeader(int hint);
// The payload of `hint` from offset 6: the frame length, or 0 when nothing is to be sent.
int guiBuildPayload(int hint, const GuiHintArgs& args);
// The GUI start run by the first hint of a session that has not had one.
void guiStartFromHints();
// Sets the middle prefix byte from the setting, once per process.
void guiSetPrefixOnce(const char* setting);
// The acknowledgement of a message: bytes of the client input dropped up to CR or LF or the end.
void guiWaitMessageReply();
