// Task execution: the execute request, the reply loop and the output and status lists.
//
// Parameter formats ("D<sep>", default separator ","; "L"; "A" is refused with 99):
//   "D" input   items name=value (or plain values, named %1, %2, ...), X()=(a,b) an array.
//               From revision 3 the list is one long parameter with long values (an indexed
//               element such as A(3) keeps a short value); below 3 a short one with short values.
//   "L" input   the caller's list body (items only), framed with the caller's count as above.
//   system variables: always a short list with short values.
//   output      "D": name=value items joined by the separator, arrays "(a<sep>b)"; "L": the body.
// Output lists in KERNELSTATUS: a long length (by the revision), u16 count, items whose values
// have long lengths (arrays keep 16-bit ones).
#include <string.h>

#include "clientapi/api_state.h"
#include "clientapi/report.h"
#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/sock.h"
#include "kernel/zmbus/zmbus.h"

using namespace kalvolink;

namespace kalvolink {

// Reads a long-length list from the socket into *body, growing as bytes arrive.
bool readListBody(ReplySource& src, int revision, std::string* body, long long* length) {
    // The revision decides the width of the length on the wire: 2 bytes below 3, 4 bytes from 3. A
    // wrong revision here would shift each read that follows.
    if (!recvLongLength(src, revision, length)) return false;
    body->clear();
    // Callers cast the size to int, so a length beyond that range is refused before a byte of the
    // body is read. Length 0 passes and gives an empty body with true.
    if (*length < 0 || *length > 0x7FFFFFFF) return false;
    long long got = 0;
    while (got < *length) {
        // The body grows by at most 65536 bytes a step, so memory follows the bytes that came and
        // not the length announced: 150000 is read as 65536, 65536 and 18928.
        const long long part = *length - got > 65536 ? 65536 : *length - got;
        body->resize(static_cast<size_t>(got + part));
        if (!src.read(body->data() + got, static_cast<int>(part))) return false;
        got += part;
    }
    return true;
}

}  // namespace kalvolink

namespace {

// High byte first, as the wire wants it, and only the low 16 bits: 300 becomes 01 2C.
std::string u16(size_t v) {
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// The flag must match the way the list was built. A list sent as short has to fit a 16-bit length,
// which zmExecTask checks beforehand.
bool addList(const std::string& list, bool asLong) {
    return asLong ? msgSetLongParam(static_cast<int>(list.size()), list.data()) == 1
                  : msgSetParam(static_cast<int>(list.size()), list.data()) == 1;
}

}  // namespace

extern "C" {

// Sends one execute request, then serves replies until a status reply or an error ends the loop.
// Answers 1 only for kernel status 0 with its output list, if one came, decoded. *paramCount,
// *bufferSize and params serve both ways: input count, output room and input list on entry; output
// count, length and list on return. The input is copied into the request before the output
// overwrites params. A return before the reply loop leaves all three as they were.
int zmExecTask(int kernelHandle, const char* taskName, const char* paramFormat, int* paramCount,
               int paramLength, int* bufferSize, char* params, int sysVarCount, int sysVarLength,
               int* /*sysVarLengthOut*/, const char* sysVars) {
    ApiThreadGlobals* g = apiState(true);
    if (!g) return 0;
    SysSession* s = nullptr;
    KrnlSession* k = findKernel(g, kernelHandle, &s);
    if (!k || !s) return 0;
    k->statusCount = 0;
    const char* fmt = paramFormat && paramFormat[0] ? paramFormat : "D,";
    if (fmt[0] == 'A') {
        logError(kErrNotImplemented, "zmExecTask: ParamFormat 'A' not implemented");
        return 0;
    }
    if (fmt[0] != 'D' && fmt[0] != 'L') {
        logError(kErrBadFormat, format("zmExecTask: ParamFormat parameter invalid: %s", fmt));
        return 0;
    }
    // "D;" gives ';' and a bare "D" gives ','. Format "L" has no use for it.
    const char sep = fmt[1] ? fmt[1] : ',';
    // Read once, so that the list is built and framed by the same revision even if another
    // thread's reply changes the process-wide value meanwhile.
    const int revision = gRevision.load();
    const bool longList = revision >= 3;

    std::string input, sysList, error;
    if (fmt[0] == 'D') {
        int rc = buildDList(params, paramLength, sep, longList, &input, &error);
        // Built only after the input list succeeded, so error still holds the message that belongs
        // to rc.
        if (rc == 0) rc = buildDList(sysVars, sysVarLength, sep, false, &sysList, &error);
        if (rc != 0) {
            logError(rc, error);
            return 0;
        }
    } else {
        // A null list is accepted only with length 0; the copies below then take an empty text in
        // its place.
        if (paramLength < 0 || sysVarLength < 0 || (paramLength > 0 && !params) ||
            (sysVarLength > 0 && !sysVars)) {
            logError(kErrListTooLong, "zmExecTask: Parameter list not allocated");
            return 0;
        }
        // The caller's bytes follow the count unparsed: count 3 with a 20-byte body makes a
        // 22-byte list. A null paramCount sends count 0.
        input = u16(paramCount ? static_cast<size_t>(*paramCount) : 0) +
                std::string(params ? params : "", static_cast<size_t>(paramLength));
        sysList = u16(static_cast<size_t>(sysVarCount)) +
                  std::string(sysVars ? sysVars : "", static_cast<size_t>(sysVarLength));
    }
    // The two count bytes are part of the size, so a short list has room for 65533 bytes of items.
    // The input list escapes this limit when it goes out as a long parameter.
    if ((!longList && input.size() > 65535) || sysList.size() > 65535) {
        logError(kErrListTooLong, format("zmExecTask: Param List len %zu > max allowed of %d",
                                         input.size() > 65535 ? input.size() : sysList.size(),
                                         65535));
        return 0;
    }
    // The message belongs to the thread, so no other request may be started on it between here and
    // sendRequest.
    if (!msgInit(1, nullptr, g->requestBufferSize, 1)) {
        logError(-1, "zmExecTask: allocation of request block failed");
        return 0;
    }
    // A session without an id yet (-1) is sent as 0. Each call advances the request counter, so
    // the block is made once per request.
    const std::string info = requestInfoBlock(g, s, k->sessionId < 0 ? 0 : k->sessionId);
    const std::string security =
        securityBlock(s, {&k->operatorId, &k->coDiv, &k->operatorPassword});
    const std::string task = std::string(taskName ? taskName : "");
    // The calls follow the parameter order of the request, and the first one that fails stops the
    // rest. Adding a parameter also means changing the number given to msgSetNumParams.
    const bool built = msgSetParam(static_cast<int>(info.size()), info.data()) == 1 &&
                       msgSetParam(static_cast<int>(security.size()), security.data()) == 1 &&
                       msgSetParam(static_cast<int>(task.size()), task.data()) == 1 &&
                       addList(input, longList) && addList(sysList, false);
    if (!built) {
        logError(-1, "zmExecTask: allocation of request block failed");
        return 0;
    }
    msgSetNumParams(5);
    // Keeps the largest size reached, so the thread's next request starts with a buffer of that
    // size.
    if (msgLength() > g->requestBufferSize) g->requestBufferSize = msgLength();
    if (g->debug && logActive()) {
        logWrite("zmExecTask: input parameter list:\n", -1);
        logDump(input.data(), static_cast<int>(input.size()), 0);
        logWrite("zmExecTask: system variable list:\n", -1);
        logDump(sysList.data(), static_cast<int>(sysList.size()), 0);
    }
    if (!sendRequest(k->busSocket)) {
        logSockError(kErrSend, "zmExecTask: sockSend error");
        return 0;
    }
    debugLine(format("zmExecTask: EXEC '%s' sent", task.c_str()));

    SocketSource src(k->busSocket);
    // Remembered so that the end of the call closes only a client started while this task ran, not
    // one that was already there.
    const int clientBefore = g->clientStarted;
    bool outputBack = false;
    bool keptStatus = false;
    int result = 0;
    for (;;) {
        // Rebuilt each round, so a change of the output socket while the last reply or record was
        // served takes effect. Without an output socket its entry is -1 and its flag is ignored.
        int socks[2] = {k->busSocket, k->outputSocket};
        int flags[2] = {0, 0};
        if (sockWait(2, socks, flags, 0) < 0) {
            logSockError(kErrWait, "zmExecTask: sockWait error");
            break;
        }
        if (k->outputSocket >= 0 && flags[1]) {
            // A waiting output record is taken before the reply. If the daemon's socket is ready
            // too, its reply is handled in the same round.
            outputRecord(g, k);
            if (!flags[0]) continue;
        }
        if (!flags[0]) continue;
        ReplyHeader header;
        if (recvReplyHeader(src, &header) != 0) {
            logSockError(-1, "zmExecTask: error reading reply header");
            break;
        }
        // Counts the parameters still unread, so that dropParams can skip exactly the rest. The
        // request-info block is one of them: a count of 5 leaves status, fail reason, sub-error
        // and list.
        int left = header.count;
        if (left > 0) {
            if (recvReplyInfo(src, k) != 0) {
                logError(-1, "zmExecTask: error reading reply RequestInfoBlock");
                break;
            }
            --left;
        }
        debugLine(format("zmExecTask: reply code %d, %d parameters", header.code, header.count));
        if (header.code == kReplyKernelStatus) {
            endReport(g, k);
            if (header.count < 2) {
                dropParams(src, left);
                logError(kErrBadReply, "zmExecTask: ZMBCDFUN_KERNELSTATUS invalid parameter count");
                break;
            }
            // Fields the reply leaves out keep -98: with a count of 2 only the status is read, and
            // both reasons are recorded as -98.
            int status = -98, failReason = -98, subError = -98;
            const char* bad = nullptr;
            if (recvNum(src, &status) != 0) bad = "status";
            --left;
            if (!bad && header.count >= 3) {
                if (recvNum(src, &failReason) != 0) bad = "fail reason";
                --left;
            }
            if (!bad && header.count >= 4) {
                if (recvNum(src, &subError) != 0) bad = "sub-error code";
                --left;
            }
            if (bad) {
                logError(kErrBadStatusNumber,
                         format("zmExecTask: EXEC returned an invalid kernel %s parameter", bad));
                break;
            }
            bool listOk = true;
            if (header.count >= 5) {
                std::string body;
                long long length = 0;
                --left;
                // Uses the session's revision, which the request-info block of this same reply has
                // just set.
                const bool read = readListBody(src, k->revision, &body, &length);
                if (read && g->debug && logActive()) {
                    logWrite(status == 0 ? "zmExecTask: return parameter list:\n"
                                         : "zmExecTask: status variable list:\n", -1);
                    logDump(body.data(), static_cast<int>(body.size()), 0);
                }
                if (!read) {
                    logError(kErrBadLength,
                             "recvReturnParameters: invalid length for return parameter list");
                    listOk = false;
                } else if (status == 0) {
                    int written = 0, count = 0;
                    // The room is what the caller put in *bufferSize; null means no room. The
                    // value is replaced below even on failure, so after kErrBufferSmall in "L" it
                    // tells the length needed.
                    const int room = bufferSize ? *bufferSize : 0;
                    const int rc = decodeOutputList(
                        reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size()), k->revision, fmt, params, room, &written,
                        &count, &error);
                    if (paramCount) *paramCount = count;
                    if (bufferSize) *bufferSize = written;
                    outputBack = true;
                    if (rc != 0) {
                        logError(rc, error);
                        listOk = false;
                    }
                } else if (body.size() > 2 + 1024) {
                    logError(kErrBufferSmall, "recvStatusVars: status list too long to keep");
                } else if (!body.empty()) {
                    // Kept with its two count bytes, because decodeOutputList expects them in
                    // front; statusLength leaves them out. Bytes 00 03 give a count of 3.
                    k->statusBuffer = body;
                    k->hasStatusBuffer = true;
                    k->statusCount = (static_cast<unsigned char>(body[0]) << 8) |
                                     static_cast<unsigned char>(body[1]);
                    k->statusLength = static_cast<int>(body.size()) - 2;
                    keptStatus = true;
                }
            }
            if (status != 0) {
                const std::string text =
                    format("zmExecTask: EXEC '%s' returned non-zero kernel status %d, reason %d, "
                           "sub-error %d", task.c_str(), status, failReason, subError);
                // Status -1 and fail reason 99 are recorded with the three values as received.
                // Otherwise they move one place: status 5, reason 12, sub-error 3 are recorded as
                // 5, 5, 12, and the 3 appears only in the text.
                if (status == -1) {
                    logErrorStat(kErrKernelFailed, status, failReason, subError, text);
                } else if (failReason == 99) {
                    logErrorStat(kErrKernelStatus, status, failReason, subError, text);
                } else {
                    logErrorStat(kErrKernelStatus, status, status, failReason, text);
                }
            } else if (listOk) {
                result = 1;
            }
            dropParams(src, left);
            // Stored only while the held status and reason are both 0, so an earlier failure is
            // not overwritten by a later result.
            if (k->lastStatus == 0 && k->lastFailReason == 0) {
                k->lastStatus = status;
                k->lastFailReason = failReason;
                k->lastSubError = subError;
            }
            // Takes the output records still waiting before the call returns, until outputRecord
            // answers false or the socket is gone.
            while (k->outputSocket >= 0 && outputRecord(g, k)) {
            }
            break;
        }
        if (header.code == kReplyDaemonStatus) {
            endReport(g, k);
            if (header.count < 2) {
                dropParams(src, left);
                logError(kErrBadReply, "zmExecTask: ZMBCDFUN_KERNELSTATUS invalid parameter count");
                break;
            }
            int status = -97, reason = -97;
            if (recvNum(src, &status) != 0) {
                logError(kErrBadStatusNumber,
                         "zmExecTask: EXEC returned an invalid daemon status parameter");
                break;
            }
            --left;
            if (header.count >= 3) {
                if (recvNum(src, &reason) != 0) {
                    logError(kErrBadStatusNumber,
                             "zmExecTask: EXEC returned an invalid daemon fail reason parameter");
                    break;
                }
                --left;
            }
            dropParams(src, left);
            // Laid out like most kernel failures: the status fills the fail-reason place too, and
            // the reason goes into the sub-error place.
            logErrorStat(kErrDaemonStatus, status, status, reason,
                         format("zmExecTask: EXEC returned daemon status %d, reason code %d",
                                status, reason));
            break;
        }
        if (header.code == kReplyNeedScreen || header.code == kReplyOutputReq ||
            header.code == kReplyReportHead || header.code == kReplyReportData) {
            // Takes over the unread parameters. False ends the task with result 0.
            if (!serveReportReply(g, s, k, header, left, src)) break;
            continue;
        }
        dropParams(src, left);
        logError(kErrUnexpectedReply, "zmExecTask: EXEC returned an unexpected reply type");
        break;
    }
    // Needed for exits after a failed wait or read. The status replies have ended the report
    // already, so endReport must bear a second call.
    endReport(g, k);
    // Without a decoded output list the caller must not take its own input count and room for
    // results.
    if (!outputBack) {
        if (paramCount) *paramCount = 0;
        if (bufferSize) *bufferSize = 0;
    }
    // Makes zmGetTaskStatus report an empty list when this task left none; the bytes of an older
    // list may stay in the buffer.
    if (!keptStatus) {
        k->statusCount = 0;
        k->statusLength = 0;
    }
    if (g->clientStarted && !clientBefore) {
        closeStartedClient();
        g->clientStarted = 0;
    }
    return result;
}

// Decodes the list zmExecTask kept for this kernel session. The kept bytes are not changed, so a
// caller may ask again with more room or another format. *length is the room on entry and the
// decoded length on return.
int zmGetTaskStatus(int kernelHandle, const char* format, int* count, int /*unused*/, int* length,
                    char* buffer) {
    ApiThreadGlobals* g = apiState(false);
    SysSession* s = nullptr;
    KrnlSession* k = findKernel(g, kernelHandle, &s);
    if (!k || !s) return 0;
    // Set before the buffer is checked, so the count arrives even when the call then fails for a
    // missing buffer.
    if (count) *count = k->statusCount;
    if (!length || !buffer) {
        logError(-1, "zmGetTaskStatus: bad parameter (NULL pointer)");
        return 0;
    }
    // No kept list is a success with length 0, not an error.
    if (!k->hasStatusBuffer || k->statusLength == 0) {
        *length = 0;
        return 1;
    }
    int written = 0, items = 0;
    std::string error;
    const int rc = decodeOutputList(reinterpret_cast<const unsigned char*>(k->statusBuffer.data()),
                                    k->statusLength + 2, k->revision, format, buffer, *length,
                                    &written, &items, &error);
    *length = written;
    // Now the number of items decoded, which in "D" can be below the kept count when the room runs
    // out.
    if (count) *count = items;
    if (rc != 0) {
        logError(rc, error);
        return 0;
    }
    return 1;
}

}  // extern "C"
