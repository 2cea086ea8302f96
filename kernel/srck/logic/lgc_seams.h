// What the interpreter calls of later layers, each behind the name its owner will carry, with a
// stand-in until that owner lands: the dynamic system variables, the built-in handlers, GUI
// object methods and properties, server-side objects, the WHERE translation and the SQL
// expression's end, the selection-list display, the monitor and profiler hooks, the memory
// statistics, the heap check and the field-input state.
//
// The stand-ins record what they are given (lgcSeamCalls: one text line per call, per thread)
// and answer what a test set through lgcSeamControl. A later layer replaces its stand-ins by
// its own definitions; the record goes with them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/base/layout.h"
// The interrupt check (intchk) is the session's (context/interrupts.h): it records its calls here
// and honours interruptAfter before it looks at the client.
#include "kernel/srck/context/interrupts.h"

// An object reference as logic pushes it (opcode 103): a 32-bit object number and a kind.
struct LgcObjRef {
    uint32_t number;
    uint16_t kind;
};

// ---- the record and the stand-ins' answers ----------------------------------------------------
std::vector<std::string> lgcSeamCalls();
void lgcClearSeamCalls();
void lgcRecordSeam(const std::string& line);

struct LgcSeamControl {
    bool record = true;           // record the calls (benchmarks switch it off)
    int whereResult = 0;          // lgcWhere: 0 translated, -1 refused
    bool sqlFile = false;         // the current file is an SQL file (driver 8..14, 32..35)
    int afterInputBlock = 0;      // the current field's after-input logic block (0 none); the
                                  // input pass keeps it while a field takes input
    LgcObjRef formatOnTop{0, 3};  // prpFindFormat's answer for a kind-10 entry
    int32_t currentFieldEntry = 0;  // object-table entry the spec names for the current field
    int interruptAfter = 0;       // intchk: the n-th call from now interrupts (restart 2); 0 never
    bool clientDateEntry = false; // lgcClientDateEntry's answer
    std::string guiSessionText;   // lgcGuiSessionText's text
};
// The calling thread's control of the stand-ins.
LgcSeamControl& lgcSeamControl();

// ---- dynamic system variables (the variable slots) ----------------------------------------------
// Makes curopnd and curtype describe system variable `number` after refreshing its value: the
// special numbers 0..14 (@DATE, @TIME, @MODE, @FLD, @LINE, @CUR_LS, @CUR_FL, @SYSPASS,
// @MODE_EXTENDED, @ZANDEF, @SACC, $INPUT, @CURFLDNAME, @CURLSNAME, @EODEXIT) and 15..106 as
// slots of the system-variable area. Numbers without a slot leave both unchanged. Function
// execution's (kernel/srck/function/fnvars.cpp).
void sysvaddr(int number);

// ---- built-ins, methods, properties ------------------------------------------------------------
// The handler of built-in `code` (0..137), reading its arguments through lgcGetArg; null does
// nothing. Installed by the Parts that own them.
using LgcBuiltinHandler = void (*)(int code);
void lgcSetBuiltin(int code, LgcBuiltinHandler handler);
LgcBuiltinHandler lgcBuiltinHandler(int code);

// Method `method` of object `ref` for opcode 25 (procedure), 26 (string) or 27 (number); the
// current frame holds its arguments.
void lgcCallMethod(int opcode, int method, const LgcObjRef& ref);
// Properties of GUI objects: the value arrives in the result registers (mode 3 number, 0 text).
void prpGetValue(const LgcObjRef& ref, int property, int mode);
void prpSetValue(const LgcObjRef& ref, int property, const unsigned char* value, uint16_t header);
// A store into a variable bound to a GUI property (header bit 0x0400).
void prpVarChanged(const unsigned char* value);
// The topmost format on the display stack, no deeper than the first modal one.
LgcObjRef prpFindFormat(const LgcObjRef& ref, int modalStop);
// Server-side (single sign-on) objects, kinds 17 and 18.
void ssoGetProperty(const LgcObjRef& ref, int property, int mode);
void ssoSetProperty(const LgcObjRef& ref, int property, const unsigned char* value, uint16_t header);

// ---- files, SQL, screens -----------------------------------------------------------------------
// Whether the current file logic's file is an SQL file (driver types 8..14, 32..35).
bool lgcCurrentFileIsSql();
// Translates the expression code from lgcpc up to `end` - 3 into the file's SQL condition;
// counts an expression build; 0, or -1 when the SQL layer refused it.
int lgcWhere(int end);
// Shows the selection list of an _lsells LS and lets the user pick (function/selection_list.cpp).
void dispSelLS();
// The current field's after-input logic block (0 none) and the text entered into it (the
// running level's inptxt).
int lgcAfterInputBlock();
ZMStr* lgcInputText();
// The current field's number (object references of kind 13).
int lgcCurrentField();

// ---- monitor, profiler, session ------------------------------------------------------------------
void zanDbgStepCheck(int block);
void zanDbgLogicEnter(int block, int offset);
void zanDbgLogicCheck();
void zanDbgLogicExit();
void zanDbgCheckBreak(int eventClass, const void* object);
// Profiler hooks of logic: numbered logic with its number's text, global logic with its name.
void profLogicEnter(bool numbered, const char* text);
void profLogicLeave(bool numbered, const char* text);
// A function-memory statistics event (6, 4 after a logic call).
void memStatEvent(int event, int kind);
// The heap check of "logic() - Entry" / "logic() - Exit"; idle unless a checker is installed.
using LgcHeapCheck = int (*)(const char* label, int mask);
void lgcSetHeapCheck(LgcHeapCheck check);
LgcHeapCheck lgcHeapCheck();

// ---- value built-ins -----------------------------------------------------------------------------
// Whether the GUI client enters dates itself (announced through the reverse hints) and the
// current field is a date field of type 'e': the date checks then take the year-month-day order.
// Idle: off (lgcSeamControl().clientDateEntry).
bool lgcClientDateEntry();
// The lexicon's translation of `text` (ML): the translated text into `out`, answering the
// lexicon's status. Idle: the text unchanged, status 0.
int lgcLexicon(const ZMStr* text, const ZMStr* kind, int number, int flag, ZMStr* out);
// The GUI session text property: its text (idle: empty), and its setter (idle: recorded as
// "guiSessionText <text>").
void lgcGuiSessionText(ZMStr* out);
void lgcSetGuiSessionText(const ZMStr* text);
// The execution mode of the request the session runs (0 outside one): the executor installs its
// getExecMode; until then 0.
int lgcExecMode();
void lgcSetExecModeSource(int (*source)());
