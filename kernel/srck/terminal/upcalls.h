// What the terminal layer calls of the floors above it, declared here so that this floor includes
// none of their headers. Each entry is defined, and documented, where its comment says.
#pragma once

#include <stdint.h>

// ---- session (session/bus_service.h) ----------------------------------------------------------
// Sends a kernel status to the bus daemon: 0, or -1.
int ZMBsendStatus(int status, int reason, int subCode);
// The bus keep-alive of the interrupt check: 1 while the daemon is there, 0 when it did not
// confirm.
int ZMCheckStatus();
// Closes the session's bus connection: 1 when there was one, else 0.
int busSockClose();

// ---- session (session/bus_report.h): the bus connection's report channel -----------------------
struct ReportDevice;
int zmbReportOutputOpen(const char* deviceName, const char* jobName, ReportDevice* device);
int zmbReportOutputWrite(ReportDevice* device, int handle, int type, int lineControl, const unsigned char* data,
                         int length);
int zmbReportOutputClose(ReportDevice* device);

// ---- GUI client protocol (gui/rhint.h, gui/gui_hints.h) ----------------------------------------
// Reads one reverse hint; with input mode -1 `buffer` holds the whole hint and the result is the
// bytes it used (-1: the buffer ends inside it).
int guiRhint(unsigned char* buffer, int count, int inputMode, int keyFlag);
// True while the session writes GUI hints.
bool guiHintOutput();
// The three bytes every hint and reverse hint starts with.
const unsigned char* hintPrefix();

// ---- function (function/field_editors.h): the editors the field input runs ---------------------
// The in-place editor of the EDIT key: 1 when it ended with CANCEL, else 0.
int editField();
// The text box editor: 1 when it ended with CANCEL, else 0.
int textEdit();
// The text box's stored value (up to 2,000 bytes) after textEdit.
const uint8_t* textValue(int* length);
// The choice field's selection: 1 when it ended with CANCEL, else 0.
int choiceInput();

// ---- session (session/bus_service.h): the process monitor ---------------------------------------
// Posts a monitor event of the session's transaction.
void wpxPostEvent(const char* name);
