// Execution points: the code of the place in a function that is now executing. The running
// thread keeps it in ThreadContext::logicPoint (the `execpoint`); every caller of logic and every
// traced cycle step sets it first, and the debugger, the application monitor and the error
// reports read it.
//
// The codes are row numbers of the application monitor's object table; each row has a name, a
// display text and the event class under which the debugger files it (kExecNoClass for none).
// The monitor's own table completes the rows the kernel never sets.
#pragma once

#include <stdint.h>

// Defines the rows as compile-time constants, gathers copies of them in one array and finds a row
// again by its number. Code that sets a point takes the number from a constant; code that holds
// only a number calls execPointRow to get the name, text and class back. Nothing here changes at
// run time, so threads can read it without a lock. A new row needs both its constant and an entry
// in the array, because the lookup sees the array alone. Each row stores its class, since the
// class can't be worked out from the range its code falls in.
enum ExecEventClass : uint8_t {
    kExecNoClass,
    kExecFileEvent,
    kExecFieldEvent,
    kExecLogicEvent,
    kExecCycleEvent,
    kExecControlBreakEvent,
    kExecHeaderControlBreakEvent,
    kExecFunctionEvent,
    kExecSystemEvent,
    kExecActiveXEvent,
    kExecTaskEvent,
    kExecErrorEvent,
};

// A plain aggregate, filled by position in the rows below: code, name, text, class. Changing the
// member order means changing each row, and name and text could be swapped without a compile error
// because both are strings.
struct ExecPoint {
    // The key of a row. The codes have gaps, so a code is not an index into the array: code 47
    // stands in its third entry.
    int32_t code;
    // Points to a string literal, so it stays valid for the whole run and is not to be freed. It
    // is not a unique key: codes 58 and 59 carry the same name.
    const char* name;
    // For display only. Two rows can show the same text, as codes 73 and 87 both show "On Entry";
    // the class or the code tells them apart.
    const char* text;
    ExecEventClass eventClass;
};

// One constant per row.
inline constexpr ExecPoint EP_FileReadOnly{8, "FileReadOnly", "Read Only", kExecFileEvent};
// The field rows are not one block: this one stands at 10, others from 63 to 68, one at 236 and
// two at 291 and 292. Select them by class, not by a range of codes.
inline constexpr ExecPoint EP_FieldOnFocus{10, "FieldOnFocus", "On Focus", kExecFieldEvent};
// The read for update has a code far from the read-only one at 8, so a test for any read has to
// name both.
inline constexpr ExecPoint EP_FileReadUpdate{47, "FileReadUpdate", "File Read Update", kExecFileEvent};
inline constexpr ExecPoint EP_FileWriteInsert{48, "FileWriteInsert", "File Write Insert", kExecFileEvent};
inline constexpr ExecPoint EP_FileWriteUpdate{49, "FileWriteUpdate", "File Write Update", kExecFileEvent};
// The display text is "File Write", not a word for deleting, so a reader of the text alone can't
// tell this row from a write; the code and the name can.
inline constexpr ExecPoint EP_FileDelete{50, "FileDelete", "File Write", kExecFileEvent};
inline constexpr ExecPoint EP_FileBeforeRead{51, "FileBeforeRead", "File Before Read", kExecFileEvent};
// Filed as a file event, as is the write error at 55. A filter on kExecErrorEvent therefore
// doesn't catch either of them.
inline constexpr ExecPoint EP_FileOnError{52, "FileOnError", "On Error", kExecFileEvent};
inline constexpr ExecPoint EP_FileAfterRead{53, "FileAfterRead", "After Read", kExecFileEvent};
inline constexpr ExecPoint EP_FileBeforeWrite{54, "FileBeforeWrite", "Before Write", kExecFileEvent};
inline constexpr ExecPoint EP_FileWriteError{55, "FileWriteError", "Write Error", kExecFileEvent};
inline constexpr ExecPoint EP_FileAfterWrite{56, "FileAfterWrite", "After Write", kExecFileEvent};
inline constexpr ExecPoint EP_FileOnLock{57, "FileOnLock", "On Lock", kExecFileEvent};
// Shares its name string with code 59 and differs from it in text, "Before Read Sort" against
// "File Sort". Whoever logs the name should log the code too.
inline constexpr ExecPoint EP_FileReadOnSortBefore{58, "FileReadOnSort", "Before Read Sort", kExecFileEvent};
inline constexpr ExecPoint EP_FileReadOnSort{59, "FileReadOnSort", "File Sort", kExecFileEvent};
// One of two logic rows; the other, for "Logic Lines", is at 205. Both have the class
// kExecLogicEvent, so a test on this code alone misses the second.
inline constexpr ExecPoint EP_LogicLine{61, "LogicLine", "Logic Line", kExecLogicEvent};
inline constexpr ExecPoint EP_FieldOnWindow{63, "FieldOnWindow", "On Window", kExecFieldEvent};
inline constexpr ExecPoint EP_FieldStandardValidation{64, "FieldStandardValidation", "Std Validation", kExecFieldEvent};
inline constexpr ExecPoint EP_FieldCustomValidation{65, "FieldCustomValidation", "Cust Validation", kExecFieldEvent};
inline constexpr ExecPoint EP_FieldOnRefresh{67, "FieldOnRefresh", "On Refresh", kExecFieldEvent};
inline constexpr ExecPoint EP_FieldLostFocus{68, "FieldLostFocus", "Lost Focus", kExecFieldEvent};
inline constexpr ExecPoint EP_CycleLink{71, "CycleLink", "Cycle Link", kExecCycleEvent};
inline constexpr ExecPoint EP_CycleCall{72, "CycleCall", "Cycle Call", kExecCycleEvent};
// Shows the same text as the function's entry row at 87, but is filed under the cycle class.
inline constexpr ExecPoint EP_CycleOnEntry{73, "CycleOnEntry", "On Entry", kExecCycleEvent};
inline constexpr ExecPoint EP_CycleMode{74, "CycleMode", "Mode", kExecCycleEvent};
inline constexpr ExecPoint EP_CycleOnSelect{75, "CycleOnSelect", "On Select", kExecCycleEvent};
inline constexpr ExecPoint EP_CycleFunctionKey{76, "CycleFunctionKey", "Function Key", kExecCycleEvent};
inline constexpr ExecPoint EP_CycleEodCancel{77, "CycleEodCancel", "Cycle Eod Cancel", kExecCycleEvent};
// Not the same point as EP_CycleExit at 271: this row shows "Cycle On Exit", that one "Cycle
// Exit". Both are cycle events, so a filter by class gets the two together.
inline constexpr ExecPoint EP_CycleOnExit{78, "CycleOnExit", "Cycle On Exit", kExecCycleEvent};
inline constexpr ExecPoint EP_ControlBreakBef{79, "ControlBreakBef", "Bef Ctl Brk Info", kExecControlBreakEvent};
inline constexpr ExecPoint EP_ControlBreakAft{80, "ControlBreakAft", "Aft Ctl Brk Info", kExecControlBreakEvent};
inline constexpr ExecPoint EP_ControlBreakNxt{81, "ControlBreakNxt", "Nxt Ctl Brk Record", kExecControlBreakEvent};
// This row and the next have a class of their own. A filter on kExecControlBreakEvent gets codes
// 79 to 81, 96 and 97, but neither of these two.
inline constexpr ExecPoint EP_HeaderControlBreakFormatOn{82, "HeaderControlBreakFormatOn", "Hdr Prnt Aft Lst Rec",
                                                         kExecHeaderControlBreakEvent};
inline constexpr ExecPoint EP_HeaderControlBreakFormatAfter{83, "HeaderControlBreakFormatAfter",
                                                            "Hdr Prnt Bef New Rec", kExecHeaderControlBreakEvent};
inline constexpr ExecPoint EP_FunctionCall{85, "FunctionCall", "Function Call", kExecFunctionEvent};
inline constexpr ExecPoint EP_FunctionLink{86, "FunctionLink", "Function Link", kExecFunctionEvent};
inline constexpr ExecPoint EP_FunctionOnEntry{87, "FunctionOnEntry", "On Entry", kExecFunctionEvent};
// The function's counterpart of code 78, and likewise separate from EP_FunctionExit at 272.
inline constexpr ExecPoint EP_FunctionOnExit{88, "FunctionOnExit", "On Exit", kExecFunctionEvent};
// Commit and roll-back are filed as system events, while the transaction's time at 296 has no
// class at all.
inline constexpr ExecPoint EP_TransactionCommit{91, "TransactionCommit", "Transaction Commit", kExecSystemEvent};
inline constexpr ExecPoint EP_TransactionRollback{92, "TransactionRollback", "Transaction Rollback", kExecSystemEvent};
// A file event between a system event at 92 and a cycle event at 94, which shows why the class is
// stored and not derived from the code's neighbours.
inline constexpr ExecPoint EP_FileDeselect{93, "FileDeselect", "File Deselect", kExecFileEvent};
inline constexpr ExecPoint EP_CycleSortSelectStart{94, "CycleSortSelectStart", "Cycle Sort Sel Strt", kExecCycleEvent};
inline constexpr ExecPoint EP_CycleSortSelectEnd{95, "CycleSortSelectEnd", "Cycle Sort Sel End", kExecCycleEvent};
// The start and end rows stand apart from the other control-break rows: 79 to 81 come before the
// header rows, and these two after the sort's select rows.
inline constexpr ExecPoint EP_ControlBreakStart{96, "ControlBreakStart", "Ctrl Brkl Strt", kExecControlBreakEvent};
inline constexpr ExecPoint EP_ControlBreakEnd{97, "ControlBreakEnd", "Ctrl Brkl End", kExecControlBreakEvent};
// From here to code 106 each start has an even-numbered end directly after it: 99 and 100, 101 and
// 102, 103 and 104, 105 and 106.
inline constexpr ExecPoint EP_SystemLinkStart{99, "SystemLinkStart", "System Link Start", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemLinkEnd{100, "SystemLinkEnd", "System Link End", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemLinkClientStart{101, "SystemLinkClientStart", "System Link Clnt Strt",
                                                    kExecSystemEvent};
inline constexpr ExecPoint EP_SystemLinkClientEnd{102, "SystemLinkClientEnd", "System Link Clnt End", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemLinkClientVarStart{103, "SystemLinkClientVarStart", "System Link CVar Strt",
                                                       kExecSystemEvent};
inline constexpr ExecPoint EP_SystemLinkClientVarEnd{104, "SystemLinkClientVarEnd", "System Link CVar End",
                                                     kExecSystemEvent};
inline constexpr ExecPoint EP_SystemLinkCrtStart{105, "SystemLinkCrtStart", "System Link Crt Start", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemLinkCrtEnd{106, "SystemLinkCrtEnd", "System Link Crt End", kExecSystemEvent};
// An end without a start: code 107 has no row, so looking it up answers null.
inline constexpr ExecPoint EP_SystemXferinEnd{108, "SystemXferinEnd", "System Xferin End", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemStart{109, "SystemStart", "System Start", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemEnd{110, "SystemEnd", "System End", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemCrtStart{111, "SystemCrtStart", "System Crt Start", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemCrtEnd{112, "SystemCrtEnd", "System Crt End", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemTimeout{113, "SystemTimeout", "System Timeout", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemInterrupt{114, "SystemInterrupt", "System Interrupt", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemFunctionSecurityViolation{115, "SystemFunctionSecurityViolation",
                                                              "System SecV Func", kExecSystemEvent};
inline constexpr ExecPoint EP_SystemFileSecurityViolation{116, "SystemFileSecurityViolation", "System SecV File",
                                                          kExecSystemEvent};
inline constexpr ExecPoint EP_SystemExitKALVO{117, "SystemExitKALVO", "System Exit KALVO", kExecSystemEvent};
inline constexpr ExecPoint EP_ActiveXControlInstantiation{119, "ActiveXControlInstantiation", "AX Ctrl Inst",
                                                          kExecActiveXEvent};
inline constexpr ExecPoint EP_ActiveXControlHandler{120, "ActiveXControlHandler", "AX Ctrl Handler", kExecActiveXEvent};
inline constexpr ExecPoint EP_ActiveXEventLogic{122, "ActiveXEventLogic", "AX Event Logic", kExecActiveXEvent};
inline constexpr ExecPoint EP_ActiveXEventEnd{123, "ActiveXEventEnd", "AX Event End", kExecActiveXEvent};
inline constexpr ExecPoint EP_ActiveXControlDelete{124, "ActiveXControlDelete", "AX Ctrl Delete", kExecActiveXEvent};
// Its end is at 150, not at the next code: 126 starts a property read. Don't find an end by adding
// one to a start.
inline constexpr ExecPoint EP_ActiveXMethodStart{125, "ActiveXMethodStart", "AX Method Start", kExecActiveXEvent};
inline constexpr ExecPoint EP_ActiveXGetPropertyStart{126, "ActiveXGetPropertyStart", "AX Get Prop Start",
                                                      kExecActiveXEvent};
inline constexpr ExecPoint EP_ActiveXGetPropertyEnd{127, "ActiveXGetPropertyEnd", "AX Get Prop End", kExecActiveXEvent};
// A single row with no start or end in its name, unlike the property read before it, which has 126
// and 127.
inline constexpr ExecPoint EP_ActiveXSetProperty{128, "ActiveXSetProperty", "AX Set Property", kExecActiveXEvent};
// This pair are file events although their neighbours, 128 and 132, belong to the ActiveX and task
// classes.
inline constexpr ExecPoint EP_FileSQLStatementStart{129, "FileSQLStatementStart", "File SQL Strt", kExecFileEvent};
inline constexpr ExecPoint EP_FileSQLStatementEnd{130, "FileSQLStatementEnd", "File SQL End", kExecFileEvent};
inline constexpr ExecPoint EP_TaskStart{132, "TaskStart", "Task Start", kExecTaskEvent};
inline constexpr ExecPoint EP_TaskEnd{133, "TaskEnd", "Task End", kExecTaskEvent};
// The error rows are 135, 136, 143, 144 and 297. Codes 137 to 142 have no row, so a span from 135
// to 144 includes numbers that the lookup answers with null.
inline constexpr ExecPoint EP_ErrorApplication{135, "ErrorApplication", "Application Error", kExecErrorEvent};
inline constexpr ExecPoint EP_ErrorKernelNonRollback{136, "ErrorKernelNonRollback", "Kernel NonRoll Error",
                                                     kExecErrorEvent};
inline constexpr ExecPoint EP_ErrorFatal{143, "ErrorFatal", "Fatal Error", kExecErrorEvent};
inline constexpr ExecPoint EP_ErrorKernelRollback{144, "ErrorKernelRollback", "Kernel Rollback Err", kExecErrorEvent};
inline constexpr ExecPoint EP_FunctionOpen{146, "FunctionOpen", "Function Open", kExecFunctionEvent};
inline constexpr ExecPoint EP_FunctionClose{147, "FunctionClose", "Function Close", kExecFunctionEvent};
// The end for the start at 125. It sits between the function's open and close rows and its method
// rows, but keeps the ActiveX class.
inline constexpr ExecPoint EP_ActiveXMethodEnd{150, "ActiveXMethodEnd", "AX Method End", kExecActiveXEvent};
inline constexpr ExecPoint EP_FunctionMethodStart{151, "FunctionMethodStart", "Function Method Strt",
                                                  kExecFunctionEvent};
inline constexpr ExecPoint EP_FunctionMethodEnd{152, "FunctionMethodEnd", "Function Method End", kExecFunctionEvent};
// Only the end of a function's property read has a row here; code 154 is the setting of a
// property, not a second half of this one.
inline constexpr ExecPoint EP_FunctionGetPropertyEnd{153, "FunctionGetPropertyEnd", "Function Get Prop End",
                                                     kExecFunctionEvent};
inline constexpr ExecPoint EP_FunctionSetProperty{154, "FunctionSetProperty", "Function Set Prop", kExecFunctionEvent};
inline constexpr ExecPoint EP_LogicLines{205, "LogicLines", "Logic Lines", kExecLogicEvent};
inline constexpr ExecPoint EP_FieldPaint{236, "FieldPaint", "Field Paint", kExecFieldEvent};
inline constexpr ExecPoint EP_SystemDeblock{237, "SystemDeblock", "System Deblock", kExecSystemEvent};
inline constexpr ExecPoint EP_FunctionInitProperty{238, "FunctionInitProperty", "Initialize Property",
                                                   kExecFunctionEvent};
inline constexpr ExecPoint EP_CycleExit{271, "CycleExit", "Cycle Exit", kExecCycleEvent};
inline constexpr ExecPoint EP_FunctionExit{272, "FunctionExit", "Function Exit", kExecFunctionEvent};
// Codes 283 to 285 alternate in class: function, cycle, function. The middle one reaches a cycle
// filter, the outer two a function filter.
inline constexpr ExecPoint EP_FunctionOnFNEXIT{283, "FunctionOnFNEXIT", "OnFNEXIT", kExecFunctionEvent};
inline constexpr ExecPoint EP_CycleOnLSEXIT{284, "CycleOnLSEXIT", "CycleOnLSEXIT", kExecCycleEvent};
inline constexpr ExecPoint EP_FunctionOnCALLEXIT{285, "FunctionOnCALLEXIT", "FunctionOnCALLEXIT", kExecFunctionEvent};
// The row for all files at once; the deselect of a single file is at 93, and both are file events.
inline constexpr ExecPoint EP_FileDeselectAll{286, "FileDeselectAll", "Deselect All Files", kExecFileEvent};
inline constexpr ExecPoint EP_FieldAwaitInput{291, "FieldAwaitInput", "Field Await Input", kExecFieldEvent};
inline constexpr ExecPoint EP_FieldInput{292, "FieldInput", "Field Input", kExecFieldEvent};
// The one row with kExecNoClass, so a filter for any of the real classes passes it by. It can
// still be found by its code.
inline constexpr ExecPoint EP_TransactionTime{296, "TransactionTime", "Transaction Time", kExecNoClass};
inline constexpr ExecPoint EP_ErrorSql{297, "ErrorSql", "SQL Error", kExecErrorEvent};

// Every row, in code order.
inline constexpr ExecPoint kExecPoints[] = {
    EP_FileReadOnly, EP_FieldOnFocus, EP_FileReadUpdate, EP_FileWriteInsert, EP_FileWriteUpdate, EP_FileDelete,
    EP_FileBeforeRead, EP_FileOnError, EP_FileAfterRead, EP_FileBeforeWrite, EP_FileWriteError, EP_FileAfterWrite,
    EP_FileOnLock, EP_FileReadOnSortBefore, EP_FileReadOnSort, EP_LogicLine, EP_FieldOnWindow,
    EP_FieldStandardValidation, EP_FieldCustomValidation, EP_FieldOnRefresh, EP_FieldLostFocus, EP_CycleLink,
    EP_CycleCall, EP_CycleOnEntry, EP_CycleMode, EP_CycleOnSelect, EP_CycleFunctionKey, EP_CycleEodCancel,
    EP_CycleOnExit, EP_ControlBreakBef, EP_ControlBreakAft, EP_ControlBreakNxt, EP_HeaderControlBreakFormatOn,
    EP_HeaderControlBreakFormatAfter, EP_FunctionCall, EP_FunctionLink, EP_FunctionOnEntry, EP_FunctionOnExit,
    EP_TransactionCommit, EP_TransactionRollback, EP_FileDeselect, EP_CycleSortSelectStart, EP_CycleSortSelectEnd,
    EP_ControlBreakStart, EP_ControlBreakEnd, EP_SystemLinkStart, EP_SystemLinkEnd, EP_SystemLinkClientStart,
    EP_SystemLinkClientEnd, EP_SystemLinkClientVarStart, EP_SystemLinkClientVarEnd, EP_SystemLinkCrtStart,
    EP_SystemLinkCrtEnd, EP_SystemXferinEnd, EP_SystemStart, EP_SystemEnd, EP_SystemCrtStart, EP_SystemCrtEnd,
    EP_SystemTimeout, EP_SystemInterrupt, EP_SystemFunctionSecurityViolation, EP_SystemFileSecurityViolation,
    EP_SystemExitKALVO, EP_ActiveXControlInstantiation, EP_ActiveXControlHandler, EP_ActiveXEventLogic,
    EP_ActiveXEventEnd, EP_ActiveXControlDelete, EP_ActiveXMethodStart, EP_ActiveXGetPropertyStart,
    EP_ActiveXGetPropertyEnd, EP_ActiveXSetProperty, EP_FileSQLStatementStart, EP_FileSQLStatementEnd, EP_TaskStart,
    EP_TaskEnd, EP_ErrorApplication, EP_ErrorKernelNonRollback, EP_ErrorFatal, EP_ErrorKernelRollback,
    EP_FunctionOpen, EP_FunctionClose, EP_ActiveXMethodEnd, EP_FunctionMethodStart, EP_FunctionMethodEnd,
    EP_FunctionGetPropertyEnd, EP_FunctionSetProperty, EP_LogicLines, EP_FieldPaint, EP_SystemDeblock,
    EP_FunctionInitProperty, EP_CycleExit, EP_FunctionExit, EP_FunctionOnFNEXIT, EP_CycleOnLSEXIT,
    EP_FunctionOnCALLEXIT, EP_FileDeselectAll, EP_FieldAwaitInput, EP_FieldInput, EP_TransactionTime, EP_ErrorSql,
};

// The row of `code`, or null for a code without one.
inline const ExecPoint* execPointRow(int32_t code) {
    // The scan goes by reference because the address of the element is handed out; a copy would be
    // gone after the return. For code 50 it stops at the sixth entry. The result points into the
    // array, not to the named constant, so compare rows by code and not by address. If two entries
    // had the same code, the first would win.
    for (const ExecPoint& p : kExecPoints)
        if (p.code == code) return &p;
    // Reached for a number in a gap, such as 9, and for 0 or a negative number. Callers have to
    // test for null before they read the name or class.
    return nullptr;
}
