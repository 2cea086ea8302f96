// The messages kalvobusd reads and writes, and the translation between the client's leg and the
// kernel's. Every reader works on a byte source (a socket row, or bytes in memory for the fuzz
// target) and never reads outside the parameter it is in.
//
// Client leg (client to daemon): code, u16 count, short parameters, except the input list of an
// execute request (the fourth parameter), which is long (u32) when the client's revision (the
// first item of its request-info block) is 3 or more.
//
//   code  request  count  parameters
//   0     open     3      ReqInfoBlock, environment, SecurityBlock (user, password)
//   1     execute  5      ReqInfoBlock, SecurityBlock, task name, input list, system variables
//   2     end      >= 1   ReqInfoBlock (further parameters dropped)
//
// Replies to the client: 0 KERNELSTATUS, 1 DAEMONSTATUS, 2 NEWSESSION, 6 REPORT_HEAD,
// 7 REPORT_DATA, each with a request-info block of three items: the revision, the client's
// request id and the kernel's number (in place of a session name).
//
// Kernel leg: the daemon sends EXEC (0) and ABORT (1) with a 7-item request-info block; the
// kernel sends 64 KERNELSTATUS (short parameters, the fifth of seven long from revision 3),
// 69 ALIVESTATUS (answered with the byte '1'), 70 report header (info, report number), and
// 71 report data, which announces 2 parameters but carries the info block, then a u16 length
// and the report records.
//
// The system-variable list (u16 count, then name and value as short items) becomes the kernel's
// text "name=value,name=value"; a name or value holding "," or "=" cannot be carried (status 4).
#pragma once

#include <string>
#include <vector>

#include "clientapi/api_state.h"

namespace busd {

using kalvolink::ReplySource;

// Daemon statuses (DAEMONSTATUS).
enum : int {
    kStatusEnded = 0,
    kStatusLogonRefused = 1,
    kStatusNoKernel = 2,
    kStatusKernelLost = 3,
    kStatusMalformed = 4,
};

// Message codes.
enum : int {
    kClientOpen = 0,
    kClientExecute = 1,
    kClientEnd = 2,
    kKernelExec = 0,
    kKernelAbort = 1,
    kKernelStatus = 64,
    kKernelAlive = 69,
    kKernelReportHead = 70,
    kKernelReportData = 71,
};

struct ClientRequest {
    int code = -1;
    std::vector<std::string> params;
    std::vector<std::string> info;  // the request-info block's items
    int revision = 4;
};

// Reads one client request: 0; -1 when the connection ended or failed before a whole request;
// kStatusMalformed for a request the daemon cannot understand (its stream is then lost).
int readClientRequest(ReplySource& src, ClientRequest* request);

struct KernelMessage {
    int code = -1;
    int count = 0;
    std::vector<std::string> params;  // as received (the long fifth of a KERNELSTATUS included)
    std::vector<std::string> info;    // the reply request-info block's items
    int revision = 4;
    std::string reportData;           // the records of a report-data message
};

// Reads one kernel message: 0, -1 when the connection ended or failed, kStatusMalformed for a
// message of another code or shape.
int readKernelMessage(ReplySource& src, KernelMessage* message);

// The items of a block (u16 count, short items); false when they do not fill it exactly.
bool blockItems(const std::string& block, std::vector<std::string>* items);
// A block of these items (u16 count, short items).
std::string makeBlock(const std::vector<std::string>& items);
// The user and password of an open request's security block (unscrambled when flagged).
bool openCredentials(const std::string& security, std::string* user, std::string* password);
// The kernel's text of a system-variable list; false when a name or value cannot be carried.
bool sysVarText(const std::string& list, std::string* text);

// Messages. Parameters are given as their bytes; shortParam/longParam frame them.
std::string shortParam(const std::string& bytes);
std::string longParam(const std::string& bytes);
std::string message(int code, const std::vector<std::string>& framedParams);
// DAEMONSTATUS with the reply block [revision, request id, kernel], the status and a reason
// (none when reason is -1000).
std::string daemonStatus(const std::string& requestId, int kernel, int status,
                         int reason = -1000);
std::string newSession(const std::string& requestId, int kernel);
// EXEC for the kernel: the 7-item block and the client's parameters (the system variables
// already as text). false when the list cannot be carried.
bool execForKernel(const ClientRequest& request, int kernel, const std::string& peerAddress,
                   bool tlsClient, std::string* out);
std::string abortForKernel(int kernel);
// A kernel reply as the client reads it (codes 0, 6, 7); empty for ALIVESTATUS.
std::string replyForClient(const KernelMessage& message, const std::string& requestId,
                           int kernel);

}  // namespace busd
