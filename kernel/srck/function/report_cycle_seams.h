// What the page engine calls of the report cycle, which prints a report's formats and fields:
// until the cycle lands these are stand-ins that print plainly. The cycle replaces this file.
#pragma once

struct RptFormatRef;

// Prints the current field's value on the current report line: the field spec is the level's
// fldspec (its column, and its print length in value1), the value the one curopnd and curtype
// describe. The stand-in prints the value's text (a number's display form) with kind 0, not
// deferred, with the current field number as the format.
void rptPrintField();
// Prints a report format or section: a page break first when its flag byte has bit 5, then its
// start line, its fields (rptfields with 1), its end line or `lines` more lines. The stand-in
// runs no logic and tells the monitor nothing.
void rptformat(const RptFormatRef& section, int lines);
