// Inside the client library: the per-thread state, the session tables, error recording and the
// readers of reply fields.
//
// Requests (client to daemon), every length big-endian:
//
//   code  request       parameters
//   0     open session  ReqInfoBlock (session id 0); environment; SecurityBlock (user, password)
//   1     execute task  ReqInfoBlock; SecurityBlock (operator, co/div, password); task name;
//                       input list; system-variable list
//   2     end session   ReqInfoBlock
//
// ReqInfoBlock, a short parameter: u16 item count 7, then short items: revision, request id
// (session id * 1000 + counter), session id, client address (dotted IPv4), code set, "1"/"0"
// (TLS logon), the TLS flag text. Never cut: its items need at most 128 bytes.
// SecurityBlock, a short parameter of at most 255 bytes: flag byte 1, then short items, all
// bytes after the flag scrambled (bufScramble).
//
// Replies: code byte, u16 count, then (count > 0) the reply request-info block: u16 block length
// (1 to 4 refused), u16 item count, numeric items revision, request id (dropped), session id;
// further items dropped. Reply codes: 0 KERNELSTATUS, 1 DAEMONSTATUS, 2 NEWSESSION, 3
// NEED_SCREEN, 4 OUTPUT_REQ, 6 REPORT_HEAD, 7 REPORT_DATA.
//
// Numbers are decimal text in a short parameter: length 0 reads 0; 1 to 20 characters, an
// optional sign first, digits; other lengths and values outside the int range are error 70, a
// misplaced sign or a non-digit 71. A long length is 2 bytes below revision 3, 4 from 3.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "clientapi/kalvolink.h"

namespace kalvolink {

// Error numbers (the thread's last error).
enum : int {
    kErrNone = 0,
    kErrConnect = 1,
    kErrSend = 3,
    kErrRecv = 4,
    kErrWait = 5,
    kErrMaxSystems = 10,
    kErrSystemAlloc = 11,
    kErrMaxKernels = 20,
    kErrKernelAlloc = 21,
    kErrOpenRefused = 30,
    kErrBadReply = 40,
    kErrUnexpectedReply = 41,
    kErrBadFormat = 42,
    kErrListTooLong = 43,
    kErrClientStart = 45,
    kErrKernelStatus = 46,
    kErrDaemonStatus = 47,
    kErrBufferSmall = 48,
    kErrStatusAlloc = 49,
    kErrBadStatusNumber = 50,
    kErrKernelFailed = 51,
    kErrReportAlloc = 60,
    kErrBadLength = 70,
    kErrBadDigit = 71,
    kErrParamTooLong = 72,
    kErrNoState = 98,
    kErrNotImplemented = 99,
    kErrClientObject = 101,
};

// Reply codes.
enum : int {
    kReplyKernelStatus = 0,
    kReplyDaemonStatus = 1,
    kReplyNewSession = 2,
    kReplyNeedScreen = 3,
    kReplyOutputReq = 4,
    kReplyReportHead = 6,
    kReplyReportData = 7,
};

inline constexpr int kMaxSystems = 10;
inline constexpr int kMaxKernels = 20;
inline constexpr int kDefaultPort = 5435;
inline constexpr int kRequestBufferSize = 65535;
inline constexpr int kThreadSlot = 3;

struct SysSession {
    std::string machine;  // empty: slot free
    bool used = false;
    int port = -1;
    int securityFlag = 1;
    int socketType = 0;
    std::string sslText = "0";
    int sslFlag = 0;
    int envAtLogon = 0;
    std::string userId, password, environment;
    std::string codeSet;
    unsigned generation = 0;  // advanced at each logon into the slot
};

struct KrnlSession {
    std::string operatorId, coDiv, operatorPassword, environment;
    int sessionId = -1;
    int revision = 4;
    int busSocket = -1;
    int systemIndex = -1;  // -1: slot free
    unsigned systemGeneration = 0;
    int outputSocket = -1;
    int lastStatus = 0, lastFailReason = 0, lastSubError = 0;
    int outputFormat = 0;
    ZmOutputFunction outputFunction = nullptr;
    ZmScreenRequestFunction screenFunction = nullptr;
    int statusCount = 0, statusLength = 0;
    std::string statusBuffer;  // kept status-variable list body (allocated at first need)
    bool hasStatusBuffer = false;
    std::string paramList;     // request parameter-list buffer
    std::string report;        // report buffer (its size() is the room)
    int reportFill = 0;
    void* parentWindow = nullptr;
    bool reportActive = false;
};

struct ApiThreadGlobals {
    int debug = 1;
    int clientStarted = 0;
    int lastError = 0;
    int requestBufferSize = kRequestBufferSize;
    int sockInitResult = 0;
    KrnlSession* current = nullptr;
    std::string clientAddress;  // looked up at the first request
    SysSession systems[kMaxSystems];
    KrnlSession kernels[kMaxKernels];
};

// Process-wide protocol revision and request counter.
extern std::atomic<int> gRevision;
extern std::atomic<unsigned> gRequestCounter;

// The thread's state: created when `create` (null otherwise when missing).
ApiThreadGlobals* apiState(bool create);
// Frees the thread's state (its kernel sessions' sockets closed); the next call makes it anew.
void releaseApiState();
// The system session of a handle / the kernel session of a handle with its live system, or null.
SysSession* findSystem(ApiThreadGlobals* g, int handle);
KrnlSession* findKernel(ApiThreadGlobals* g, int handle, SysSession** system);
int kernelHandleOf(ApiThreadGlobals* g, const KrnlSession* k);
// Frees a kernel slot (sockets closed, texts released).
void freeKernel(ApiThreadGlobals* g, KrnlSession* k);

// Closes the client a screen request started (report.cpp).
void closeStartedClient();
// The request-info block of a request (advances the request counter) and a security block.
std::string requestInfoBlock(ApiThreadGlobals* g, const SysSession* s, int sessionId);
std::string securityBlock(const SysSession* s, std::initializer_list<const std::string*> items);
// Sends the thread's message on `sock` with the socket layer's dumps off; false when it failed.
bool sendRequest(int sock);

// Error recording (see the library's header for the rules).
void logError(int number, const std::string& text);
void logErrorStat(int number, int status, int failReason, int subError, const std::string& text);
void logSockError(int number, const std::string& text);
// A debug line when the thread's debug flag is on.
void debugLine(const std::string& text);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Reading replies

// Where reply bytes come from: a socket row, or bytes in memory (kept status lists, fuzzing).
class ReplySource {
public:
    virtual ~ReplySource() = default;
    // Reads exactly n bytes: true, or false (closed, time-out, error, end of the bytes).
    virtual bool read(void* out, int n) = 0;
};

class SocketSource : public ReplySource {
public:
    explicit SocketSource(int sock) : sock_(sock) {}
    bool read(void* out, int n) override;
private:
    int sock_;
};

class MemorySource : public ReplySource {
public:
    MemorySource(const unsigned char* bytes, int length) : bytes_(bytes), length_(length) {}
    bool read(void* out, int n) override;
    int left() const { return length_ - offset_; }
private:
    const unsigned char* bytes_;
    int length_;
    int offset_ = 0;
};

struct ReplyHeader {
    int code = -1;
    int count = 0;
};

// Reply reading. Each answers 0 on success, or an error number (recorded with its text when
// `record` is set): kErrRecv for a failed read, kErrBadLength, kErrBadDigit.
int recvReplyHeader(ReplySource& src, ReplyHeader* header);
// The reply request-info block: sets the revision (process-wide and the session's) and the
// session id when the session has none. -1 when refused or unreadable.
int recvReplyInfo(ReplySource& src, KrnlSession* k);
// A numeric short parameter.
int recvNum(ReplySource& src, int* value);
// Parses a number's text (the rules above); 0, kErrBadLength or kErrBadDigit.
int parseNumber(const unsigned char* text, int length, int* value);
// A short parameter's bytes.
int recvShort(ReplySource& src, std::string* bytes);
// A long length by the revision (2 or 4 bytes); false on a failed read.
bool recvLongLength(ReplySource& src, int revision, long long* length);
// Reads and drops `count` short parameters; false on a failed read.
bool dropParams(ReplySource& src, int count);
// Reads and drops n bytes.
bool dropBytes(ReplySource& src, long long n);

// Output lists: decodes a list body (u16 count, items) in format "D<sep>" or "L" into `out`
// with `room` bytes. Answers 0, kErrBufferSmall (with *written the length written, or needed
// in "L"), kErrBadLength or kErrBadFormat; *count the items (whole items written in "D").
// `body` is the whole list after its long length.
int decodeOutputList(const unsigned char* body, int length, int revision, const char* format,
                     char* out, int room, int* written, int* count, std::string* error);
// Builds a "D" list (input or system variables) into wire form: u16 count and items. Long
// values (4-byte lengths) when `longValues`, short otherwise; a name ending with ")" always
// has a short value. 0, kErrBadFormat or kErrListTooLong with the message in *error.
int buildDList(const char* text, int length, char separator, bool longValues, std::string* list,
               std::string* error);

}  // namespace kalvolink
