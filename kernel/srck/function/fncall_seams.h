// What a function call needs of layers that are not here yet, each behind the name its owner
// will carry, with a recording stand-in until that owner lands: the GUI client state around a
// call (OpenAjax subscriptions, pending field visit), the property lists
// and persistent objects of a level, the single-sign-on objects, the
// closing of a level's files, the screen levels of an aborted level, the open report output,
// the active function id, the batch queue, the record buffers of the data layer, the user
// function key table and the current field's linked function.
//
// The stand-ins record one text line per call (fnSeamCalls, per thread) and answer what a test
// set through fnSeamControl. The report device's seams (the top function, the report's owner,
// the terminal mark, the client's report suspend and resume) are the real routines.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/fsi/dio.h"

struct ZMStr;

std::vector<std::string> fnSeamCalls();
void fnClearSeamCalls();
// Adds one line to the record (for the stand-ins of neighbouring layers that share it).
void fnRecordSeam(const std::string& line);

struct FnSeamControl {
    bool record = true;            // record the calls (the benchmark switches it off)
    bool guiClient = false;        // a GUI client is attached and initialised
    bool fieldVisitPending = false;
    int diobufPool = 64;           // record buffers the data layer can hand out
    int ssoCount = -1;             // the caller's SSO tag count of the interface map (-1: no map)
    // The current field's linked function (fldfncall): its name, gfunid, and whether the spec's
    // length flag is set (else the name ends at its first NUL).
    char fieldFunction[33] = {};
    int fieldGfunid = 0;
    bool fieldNameFull = true;
};
FnSeamControl& fnSeamControl();

// ---- GUI client --------------------------------------------------------------------------------
// True once the session's GUI start ran with GUI mode on (or while a test's guiClient says so).
bool guiClientActive();
// The GUI layer's own (gui/call_hints.cpp, gui/gui_hints.h), recorded here as well:
// GH_MODE_CHANGE with a 4GL mode, GH_FUNCT_NAME with the function's name, and GH_REP_SUSPEND /
// GH_REP_RESUME. They send nothing unless the session's GUI runs.
bool guiClientRunning();
void guiSendModeChange(int mode);
void guiSendFunctionName(const ZMStr* name);
void guiReportSuspend(bool suspend);
// The GUI display mode, which a call saves and sets back, and the running function's header
// groups, which a call empties (gui/gui_hints.h).
int guiGetMode();
void guiSetMode(int mode);
void guiHeaderGroupClear();
bool guiFieldVisitPending();
void guiFlushFieldVisit();                 // GH_FLD_VISIT, then GH_FLUSH reason 12
void oaeUnsubscribe();                     // the caller's OpenAjax subscriptions
void oaeSubscribe();

// ---- properties, objects, run allocations, SSO --------------------------------------------------
void prpFreeFunctionProps(int mode);
void POTResetFunctionPCBs();
void freesso(int level);
// The SSO parameter pass after an in copy: 0, or -1 after error 836.
int passSSOparms(int gfunid);

// ---- files, screens, reports, sessions --------------------------------------------------------
// Unwinds the screen levels of an aborted level: the session main's unwinder once bound
// (setScreenLevelUnwinder; it answers 1 when it sent the levels' end hints itself, which
// screenLevelUnwound, procfun_seams.h, then tells), else recorded "screenLevelUnwind <level>".
void screenLevelUnwind(int level);
// Process-wide: bind before sessions start (null: the recording stand-in).
void setScreenLevelUnwinder(int (*unwind)());
int lastScreenLevelUnwind();
// Forgets the report's top function when `level` ends it (or at the session's level 0).
void repClearTopFunction(int level);
// 'U' or 'R' while a report output is open (the device's owner kind), else 0.
int reportOutputOpener();
// Whether report output or a page eject went to the terminal of a character session (the
// screen must be repainted), and forgetting it.
bool reportOverTerminal();
void clearReportOverTerminal();
// setActiveFnId is the file layer's (kernel/fsi/sysfile.h).
void batchQueStart(const char* zandata);

// ---- record buffers of the data layer -----------------------------------------------------------
// A record buffer of the data layer's pool (dio.h), none once diobufPool buffers are in use;
// ReleaseDiobuf (dio.h) gives it back.
unsigned char* GetFreeDiobuf();

// ---- the current field ------------------------------------------------------------------------
// The linked function of the current field spec: its name (up to 32 bytes) and gfunid.
void fieldLinkedFunction(char* name, int* length, int* gfunid);
