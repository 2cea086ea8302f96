// The report format registry and the format printer of the page engine, as the report cycle calls
// them, with recording stand-ins (fnSeamCalls) until the page engine's own are joined in:
//   rptfields (flag, format, data area): prints the lines of a format record, nothing when the flag
//     is 0; a non-null data area stands for datap ("rptfields <format number>");
//   rptRegister (format, ls, level, mode, kind): registers a format record for the page tops
//     ("rptRegister <format number> <mode> <kind>");
//   rptUnregister (format): ends its registrations ("rptUnregister <format number>").
#pragma once

#include <stdint.h>

void rptfields(int flag, const uint8_t* format, char* dataArea);
void rptRegister(const uint8_t* format, int ls, int level, int mode, int kind);
void rptUnregister(const uint8_t* format);
