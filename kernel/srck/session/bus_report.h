// Bus report output: the report records of a bus session's task go back over the bus socket to
// the client that asked for the task, gathered in the thread's 1,024-byte report buffer
// (ThreadContext::reportBuffer, write position reportPosition) and sent as report-data messages.
//
// Report record (in the buffer and on the bus):
//   | offset | size | field                                          |
//   |--------|------|------------------------------------------------|
//   | 0      | 1    | record type, supplied by the report device     |
//   | 1      | 1    | line control, supplied by the report device    |
//   | 2      | 2    | data length n, unsigned, big-endian (<= 65,531)|
//   | 4      | n    | data                                           |
//
// Messages (on the session's bus socket, each opening with the reply request-info block):
//   | code | name          | parameters                                                   |
//   |------|---------------|--------------------------------------------------------------|
//   | 70   | report header | the block; the device's output mode as decimal text (0 plain |
//   |      |               | with line control, 1 delimited, 2 XML)                       |
//   | 71   | report data   | the block; the count says 2, but the second comes after the  |
//   |      |               | message as raw bytes: a u16 big-endian length and that many  |
//   |      |               | bytes of report records                                      |
//
// The thread's screen socket (ThreadContext::screenSocket, -1 none) is closed when the client
// connection ends. All of it is per thread.
#pragma once

struct ReportDevice;

inline constexpr int kBusReportHandle = 1000;

// Allocates the thread's report buffer, write position 0: 0, or -1 when memory is short.
int zmbReportBufferInit();
// Frees it (the session's release).
void zmbReportBufferFree();
// Starts a bus report: a report header message; 1000, or -1 (the device's openStatus -1)
// outside bus mode or when the message cannot be built or sent.
int zmbReportOutputOpen(const char* deviceName, const char* jobName, ReportDevice* device);
// Adds one record: its length, or -1 (nothing sent) for another handle than 1000, a negative
// length or more than 65,531 data bytes, or when a send failed.
int zmbReportOutputWrite(ReportDevice* device, int handle, int type, int lineControl, const unsigned char* data,
                         int length);
// Sends what is buffered: strategy 1 only when more than 90 per cent of the buffer is in use
// (at least 922 bytes), strategy 0 always. 0 (nothing to send, or all sent), -1 on a short send.
int zmbFlushOutputWithStrategy(ReportDevice* device, int strategy);
int zmbFlushOutput(ReportDevice* device);
// Sends what is buffered; 0.
int zmbReportOutputClose(ReportDevice* device);
// The report-data message without its data: 1 sent, -1 without memory or on a failed send.
int sendReportDataHeader();
// The report-data message, the u16 length and the bytes: the last send's result, or -1.
int zmbSendReportData(const unsigned char* bytes, int length);
// Closes the thread's screen socket: the close's result, or -1 when there is none.
int zmbScreenOutputClose();
