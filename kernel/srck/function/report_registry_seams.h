// The report format registry and the format printer of the page engine, as the report cycle calls
// them, with recording stand-ins (fnSeamCalls) until the page engine's own are joined in:
//   rptfields: prints the fields and texts of a format record ("rptfields <format>");
//   rptRegister: registers a format for the page tops with a mode, the LS, the function level
//     and a queue kind ("rptRegister <format> <mode> <kind>");
//   rptUnregister: drops a registration ("rptUnregister <format>").
#pragma once

#include <stdint.h>

void rptfields(const uint8_t* format);
void rptRegister(int format, int mode, int ls, int level, int kind);
void rptUnregister(int format);
