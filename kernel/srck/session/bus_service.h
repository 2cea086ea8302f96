// The bus request service: a session started with a session name and a bus port connects to
// the bus daemon on 127.0.0.1 and serves one task request after another. The daemon must hold
// the port before the session starts; the daemon checks the kernels it talks to.
//
// Every message both ways is a BusMessage (kernel/zmbus/busmsg.h): a code byte, a u16 parameter
// count, then the parameters (short: u16 length and the bytes; long: u32 length and the bytes;
// all big-endian; numbers as decimal text). The kernel reads a request field by field from the
// socket; nothing it reads lands outside its buffers, and a parameter longer than its buffer is
// drained (event 0xC0000208), so the next field is read where it begins.
//
//   | code | way             | name          | parameters                                      |
//   |------|-----------------|---------------|-------------------------------------------------|
//   | 0    | daemon -> kernel| EXEC          | request-info block, [two extra-data blocks],    |
//   |      |                 |               | security block, task name, input parameters     |
//   |      |                 |               | (short below revision 3, long from 3), system   |
//   |      |                 |               | variables, [transaction id, sequence number]    |
//   | 1    | daemon -> kernel| ABORT         | request-info block, [two extra-data blocks]     |
//   | 64   | kernel -> daemon| KERNELSTATUS  | reply request-info block, status, [reason,      |
//   |      |                 |               | sub-code]; the final reply of an EXEC has 7:    |
//   |      |                 |               | those four, the output block, transaction id,   |
//   |      |                 |               | sequence number                                 |
//   | 69   | kernel -> daemon| ALIVESTATUS   | reply request-info block; the daemon answers '1'|
//
// Request-info block (a short parameter): u16 count c (2..7), then c short parameters: the
// protocol revision (decimal), the request id (<= 32), the kernel-session index (not used), the
// client address (<= 32), the code-set name (<= 32), "1" when the client reached the daemon over
// TLS, a TLS flag (not used). The extra-data blocks follow it when the revision is above 1 and c
// is not 7.
//
// Security block (a short parameter below 256 bytes): a flag byte (0 plain, 1 scrambled with
// bufScramble), then three short parameters: operator id (<= 32), co/div (<= 3), password.
//
// Output block (ZMBTskParamOut), the final reply's fifth parameter: its length (u16 below
// revision 3, u32 from 3: the bytes that follow it), u16 count, then per output parameter u16
// name length and name ("()" after an array's), then for a scalar the value with a u32 length
// from revision 3 (u16 below), for an array u16 bytes that follow (the count included), u16
// element count and each element with a u16 length. Names and values are converted from the
// session code set to the request's. Status-variable block (ZMBbuildStatusVars, after a failed
// task): the same length and count 14, then "@MSG", "@MSGTEXT", "@MSGARGS", "@ERR", "@ERRTEXT",
// "@ERRARGS", "@SYSERR", "@SYSERRTEXT", "@RETCD", "@FUNCT", "@PFUNCT", "@OPR", "@COMP", "@TERM"
// each with u16 name length, the name, the value length (u16 below revision 3, u32 from 3) and
// the value.
//
// The secrets: the security block is read with the socket layer's no-dump switch on and wiped
// after use; the password goes to no trace, event or bus log line.
#pragma once

#include <stdint.h>

#include "kernel/srck/session/executor.h"

struct TaskBlock;

inline constexpr int kBusRequestBufferSize = 10240;
inline constexpr int kBusTaskNameBuffer = 256;

// Makes the session a bus session: takes the row ZMBsetBusSocket handed over, or connects to the
// daemon on 127.0.0.1:port (plain TCP; the peer's address is traced), records the row in the
// session's user-table entry and marks the session's structure as a bus session. 0, or -1 after
// event 0xC0000203 (inserts: event name, "", port) and "ZMBinit: failed to connect to ZMBDaemon".
int ZMBinit(int port);
// At session end: closes the bus connection (event 0xC0000204 when that fails) and clears it in
// the user-table entry. Nothing without one.
void ZMBclose();
// Allocates the request's three buffers of `size` bytes each: 0, or -1 ("ZMBRequestInit: malloc
// failed").
int ZMBRequestInit(SessionRequest* req, int size);

// The idle state: user-table status 1 "Idle Bus Pool" (client address, host, function and LS
// cleared) and the idle timeout as the socket layer's first wait (read the first time from
// "kalvo.virtualMachine.vm.public.task.idleTimeout": seconds, negative milliseconds; 0 waits in
// periods of 300 seconds). ZMBsetReceiving: status 8 "Receiving Bus Request", the first wait back.
void ZMBsetIdle();
void ZMBsetReceiving();

// ---- reading ---------------------------------------------------------------------------------
// The next message's code byte; -2 when the wait ran out, -1 when the read failed (event
// 0xC0000207 while a request is served, else the information event 0x40000000).
int ZMBgetNextRequest();
// A u16 / u32; -1 after event 0xC0000207 when fewer bytes came.
int ZMBgetByteCnt();
int64_t ZMBgetDblByteCnt();
// One short parameter into `buffer` (`size` bytes), terminated: 0 (its length in *length when
// given); 1 when it could not be read, or when it is `size` bytes or longer (event 0xC0000208
// with length + 1 and size; the bytes are drained).
int ZMBgetParam(char* buffer, int size, int* length = nullptr);
// One long parameter into the request's input buffer, which grows as the bytes arrive (never at
// once to the length the parameter claims): 0 with *length, or 1 (drained when it could not be
// held).
int ZMBgetLongParam(SessionRequest* req, int* length);
// Reads one short (or long) parameter and drops it: 0, or 1.
int ZMBdropParam(bool longForm);
// Reads and drops the two extra-data blocks: 0, or -1.
int ZMBgetExtraData();
// Reads the request-info block: 0, or its error code (127 a count outside 2..7, else that of the
// first item that could not be read: 131, 130, 129, 128, 126, 130, 128). Stores the revision,
// request id, client address, code-set name and the TLS item, builds the reply request-info
// block; *count gets the block's count.
int ZMBgetRequestInfo(int* count);
// Reads the security block into operator (33 bytes), coDiv (4) and password (256): 0, or -1
// (event 0xC0000208 for a block of 256 bytes or more, which is drained; 0xC0000207 for an empty
// or short one; a flag byte other than 0 and 1, an operator id above 32 or a co/div above 3
// characters, or a part missing).
int ZMBgetSecurity(char* operatorId, char* coDiv, char* password);

// ---- replies ---------------------------------------------------------------------------------
// Sends a KERNELSTATUS: 2 parameters when reason is 0, else 4. 0, or -1 (event 0xC0000206; a
// session without a bus connection sends nothing and answers -1). Traced "ZMBsendStatus: Session
// %s status %d reason %d subCode %d".
int ZMBsendStatus(int status, int reason, int subCode);
// Sends the final 7-parameter KERNELSTATUS with `block` (the output or status-variable block,
// its own length field first): 0, or -1 (event 0xC0000205). Posts "VM_END" after taking the
// sequence number when the request has one.
int ZMBsendOutputParms(const unsigned char* block, int status, int reason, int subCode);
// The keep-alive of the interrupt check, counted only while a request is served: the 501st call
// since the last keep-alive (or the request's start) sends ALIVESTATUS and waits for the answer
// byte at most the socket layer's chunk time-out. 1 when all is well ('1', or nothing to do), 0
// after event 0xC0000206.
int ZMCheckStatus();
// Closes the bus connection (ZMBclose): 1 when there was one, else 0.
int busSockClose();
// Writes the output block of a finished task into the request's output buffer (growing it in
// steps of 10,240 bytes) and points *cursor (and the request's output cursor) at it: 0, or 4
// (cursor null) when the buffer could not grow, a length does not fit its field, or a conversion
// failed (failure reason 5/123).
int ZMBTskParamOut(TaskBlock* task, unsigned char** cursor);
// Writes the status-variable block into the request's output buffer: 0, or -1 without memory.
int ZMBbuildStatusVars(SessionRequest* req);
// An empty output block (count 0): 0, or -1.
int ZMBemptyOutput(SessionRequest* req);
// A new block of `size` bytes for a non-null pointer (the old one is freed), else null
// ("ZMBRealloc: NULL pointer passed in").
void* ZMBRealloc(void* pointer, int size);

// ---- the request loop ------------------------------------------------------------------------
// The bus road of the session main, inside its session restart point: the start of a bus session
// (ready status 2, the request buffers) and then one request after another. Ends the session
// (zanxit): 0 on ABORT, -1 on a failed read or reply, an unknown code or an idle timeout. After a
// restart it goes on with the next request (one that was cut short is answered -1/117/0).
[[noreturn]] void busRequestLoop(SessionRequest* req);

// ---- operator logon --------------------------------------------------------------------------
// Checks the request's operator against LOGONF (co/div 3 + operator 32; an empty co/div takes
// @COMP) and, only when the check passes, sets the session up as that operator: the logon
// values, @TIMEOUT, the four function names, the logged-on mark and the money symbol of VARDEF
// "&$@MONEYSYM". A refused operator changes nothing. Up to 10 operators are cached per session.
bool doOperatorLogon(const char* operatorId, const char* coDiv, const char* password);
// Empties the session's logon cache (csInit's companion at session start).
void logonCacheClear();

// ---- neighbours (stand-ins until their layers exist) -----------------------------------------
// Posts a process-monitor event: traced, and the request's sequence number advances by one when
// it has one.
void wpxPostEvent(const char* name);
// Calls a method of a server-side object: the test object (`handle` 1) answers "sizeInBytes"
// with the decimal length of its JSON and "getJSON" with the JSON; into `out` (size bytes). 0,
// or -1 for another object or method.
int ZMSSO_InvokeMethod(int handle, const char* method, char* out, int size);
// Creates a server-side object of `className`: the stand-in hands out its test object (1) for
// "RestfulRequest" and "RestfulResponse", else -1. Releasing one does nothing.
int ZMSSO_CreateInstance(const char* className);
void ZMSSO_ReleaseInstance(int handle);
// The JSON text of the stand-in's test object (empty: it answers an empty size).
void setSsoTestJson(const char* json);
// The request-end steps of the layers that keep per-request state (report devices, GUI, SQL).
void busRequestEnd();
