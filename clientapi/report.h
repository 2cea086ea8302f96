// Report output and screen requests of the client library (called from the reply loop).
//
// Report output record (on the output socket, and packed in REPORT_DATA on the bus socket):
//
//   offset  size  field
//   0       1     record type (signed)
//   1       1     line control (signed): line feeds before the line; -1 a new page
//   2       2     data length, big-endian
//   4       n     data
//
// OUTPUT_REQ / NEED_SCREEN carry one block parameter: u16 length, u16 item count, short items
// (OUTPUT_REQ: port, output format; NEED_SCREEN: port, GUI mode text, GUI unless "n"/"N").
// REPORT_HEAD carries the output format, REPORT_DATA one short parameter of record bytes.
#pragma once

#include "clientapi/api_state.h"

namespace kalvolink {

// Reads one record from the output socket and hands it on; false when the stream ended.
bool outputRecord(ApiThreadGlobals* g, KrnlSession* k);
// Ends an active report on the bus socket (the end call).
void endReport(ApiThreadGlobals* g, KrnlSession* k);
// Serves NEED_SCREEN, OUTPUT_REQ, REPORT_HEAD or REPORT_DATA (`left` parameters after the
// request-info block). false when the execution must end (the error is recorded).
bool serveReportReply(ApiThreadGlobals* g, SysSession* s, KrnlSession* k,
                      const ReplyHeader& header, int left, ReplySource& src);
// The default printer: writes the record to standard output; answers 1 to go on.
int defaultPrinter(int handle, int format, int type, int lineControl, int length,
                   const char* data);
// Starts "<dir>/<program>" split from the filled command (no shell) in `dir`; 0 or errno.
int startClientProgram(const std::string& command, const std::string& dir);
// Fills the first "%s" with machine and the first "%d" with port (no other conversion).
std::string fillCommand(const std::string& format, const std::string& machine, int port);

}  // namespace kalvolink
