// The report's open and close around the cycle of a report or update function: the function's
// side of the session's report device (kernel/srck/terminal/report_device.h).
//
// rptopen, in order:
//   1. switch bit 274 (pause at terminal pages) is cleared. A device still open is taken over when
//      switch bit 239 (device kept open) is set (GH_REP_RESUME to a GUI client), else closed;
//   2. the output format and the device opened (repDeviceOpen: "OUTFMT=" of nonSpoolOpts, then
//      syspopn); page sizes that the device leaves at 0 take the function's report layout;
//   3. delimited and XML output get the 64,000-byte output buffer and switch bits 235 and 236
//      (no record format, no standard heading); plain output starts a fresh print line;
//   4. GUI report hints by the device type: GH_REP_PRINTER for the client's printer (4) and the
//      server printer (1, 3); GH_REP_END before a screen report (5, 11), whose full-screen form
//      (switch bit 275) pauses at its pages;
//   5. logic point 146; a device that did not open answers 1 (error 140 reported once);
//   6. XML output: the document start and, inside a task (@TASK not empty), the task element.
// rptclose(force), in order: GH_REP_SUSPEND; a device kept open (switch bit 239, unless forced;
// or switch bits 240 and 232) stays open; else the task element ends, a terminal report that
// paused gets its last pause, syspcls closes the device (GH_REP_END for types 1, 3, 4, 5 and 11),
// the report handle becomes -1 at logic point 147 and, unless switch bit 240 fixes the options,
// the device name and line count are emptied and switch bit 241 cleared.
//
// Not done here: the terminal's screen handling around a screen report (limiting the LSs to the
// screen, clearing it, the terminal printer's start and end sequences) and the XSL
// transformation, which a device of type 13 or a stylesheet asks for (refused with error 140's
// path as for a device that does not open).
//
// Tests may have the open recorded instead (ProcfunControl::recordedReportOpen,
// procfun_seams.h): then "rptopen"/"rptclose" are recorded and rptopen answers
// ProcfunControl::rptopenResult without touching a device.
#pragma once

// 0 when the device is open, 1 (or a test's chosen non-zero result) when it is not.
int rptopen();
// Closes the report; `force` closes also a device that switch bit 239 keeps open.
void rptclose(int force);
// The function level that opened the report output, -1 while none is open.
int rptOpenLevel();
// Writes what the output buffer of delimited or XML output holds.
void repFlush();
// Whether the report's output is an XML document (or a test says so).
bool xmlReportActive();
// The function element of an XML document, and the document's end (its trailer lines).
void xmlWriteStartTag();
void xmlWriteEndTag();
void xmlWriteHeaderEnd();
