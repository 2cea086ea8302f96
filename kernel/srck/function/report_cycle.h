// The report cycle: the record cycle of update_cycle.h with report pages. The report's heading
// section is printed before the cycle and its footing section after it (rptsect, run by
// procfun); inside the cycle the LS heading format, the record format, the fields, the
// control-break formats and totals and the next-record formats go through the page engine
// (report_pages.h), which places them on pages with their headings and footings.
//
// A format record in the report format area (spec_formats.h): 12 bytes of header, then its lines:
//   | offset | size | field                                                                   |
//   |--------|------|-------------------------------------------------------------------------|
//   | 0      | 1    | flags: bit 7 queued with flags 4, bit 6 with flags 0 instead of 1, bit 5 |
//   |        |      | a page break before it                                                  |
//   | 1      | 1    | the format number                                                       |
//   | 2      | 2    | the before-logic (host order)                                           |
//   | 4      | 2    | the after-logic                                                         |
//   | 6      | 1    | the line to position to before it (0: none)                             |
//   | 7      | 1    | the line to position to after it (0: the caller's line count)           |
//   | 8      | 2    | the format's line count                                                 |
//
// Queue entries opened here: kind 1 a record, 2 a break level or page group, 10 a format or
// section, 11 the LS heading and next-record formats.
#pragma once

#include <stdint.h>

struct FldSpec;
struct RptFormatRef;

void procrpt();
// The report's heading (1) or footing (2) section (nothing when the function has none).
void rptsect(int section);
// Prints a report format or section (empty: nothing): its logic before, a page break first when
// its flag byte has bit 5, its start line, its fields, its end line or `lines` more lines, its
// logic after.
void rptformat(const RptFormatRef& section, int lines);
// Prints the current field's value on the current report line (in XML output as its element).
void rptPrintField();
// Positions to the current field's line and prints it with rptPrintField.
void rptFieldPrint();

// The LS heading format as a queue entry; the format number registered for the page tops, or 0.
int rptLsHeading();
void rptRecordFormat();
void rptNextFormat();
// Opens a record's queue entry (`printed`: the record's formats have started); its kind.
int rptRecordStart(bool printed);
void rptRecordEnd();
// Closes an unfinished page group.
void rptGroupEnd();

// ---- control breaks -----------------------------------------------------------------------------
// The report control-break check; answers the highest level closed (0: none).
int rptBreakCheck();
int rptBreakMode();
void rptBreakFormat();
void rptBreakClose();
void cbNextAllReport();

// ---- the steps the shared record cycle calls (update_cycle.cpp) ---------------------------------
// The report-only start; the LS heading format registered for the page tops, or 0.
int rptCycleStart(bool output);
// After the lookups of a record that stays selected.
void rptRecordBegin(bool output);
// A field whose logic moved the field number (an embedded LS): positions only.
void rptFieldMoved(const FldSpec* field);
// A field of the record: printed as the record's format state asks.
void rptRecordField();
// After writeAll: closes the record.
void rptRecordClose(bool output);
// The end of the cycle: drops the LS heading's page-top registration.
void rptCycleEnd(int heading);
