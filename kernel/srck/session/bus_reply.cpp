// The kernel's messages to the bus daemon: status replies, the final reply with its output or
// status-variable block, and the keep-alive.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/session/task.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

constexpr int kTrace = TR_AREA_KERNELMGR * 16 + 1;
constexpr int kTraceData = TR_AREA_KERNELMGR * 16 + 9;
constexpr int kGrowStep = 10240;
constexpr int kAliveCalls = 500;
constexpr unsigned char kKernelStatus = 64;
constexpr unsigned char kAliveStatus = 69;

BusState& bus() { return busState(); }

void report(uint32_t event) { evtReport(EVT_ERROR, event, 1, bus().eventName); }

bool addText(const char* text) { return msgSetParam(int(strlen(text)), text) == 1; }
// The longest int text, -2147483648, takes 12 bytes with its terminator, so 16 are enough.
bool addNumber(int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return addText(text);
}

// Starts a message with the reply request-info block.
bool begin(unsigned char code, int size) {
    // The info block must be rebuilt before its length and bytes are read from the bus state. It
    // becomes the first parameter, so every caller counts it in msgSetNumParams.
    busBuildReplyInfo();
    return msgInit(code, nullptr, size, 1) && msgSetParam(bus().replyInfoLength, bus().replyInfo) == 1;
}

// A short send counts as a failure, because the daemon would be left with part of a message.
bool sendMessage() { return sockSend(bus().socket, msgBuf(), msgLength()) == msgLength(); }

// ---- the output block ------------------------------------------------------------------------

// Writes a block into the request's output buffer at growing offsets (the buffer may move).
struct BlockWriter {
    // The buffer and its size live in the request, so growth outlasts this writer and the next
    // block reuses the space. Positions are kept as offsets because a pointer into the buffer
    // would dangle after a realloc.
    SessionRequest& req;
    int at = 0;
    // Once set, room() refuses all further writes, so a block with a gap in it cannot be
    // continued.
    bool failed = false;
    const char* resizeNote = "";

    bool room(int bytes) {
        if (failed) return false;
        const int need = at + bytes;
        if (need <= req.outputSize) return true;
        const int shortfall = need - req.outputSize;
        // Grows in whole steps, rounding up with one step to spare on an exact multiple. From size
        // 0, a need of 6 gives 10240, while a shortfall of exactly 10240 gives 20480.
        const int size = req.outputSize + (shortfall / kGrowStep + 1) * kGrowStep;
        // The result goes into a local first: when realloc fails, the old buffer stays valid and
        // the request still owns it.
        void* p = realloc(req.outputBuffer, size_t(size));
        if (!p) {
            trace(kTrace, "ZMBTskParamOut: resize(%s) of output buffer failed.\n", resizeNote);
            failed = true;
            return false;
        }
        req.outputBuffer = static_cast<unsigned char*>(p);
        req.outputSize = size;
        return true;
    }
    // Writes big-endian without checking space or moving `at`, so the bytes must already be
    // reserved. This is what lets the block builders fill in lengths and counts at the front once
    // they are known.
    void putAt(int offset, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) req.outputBuffer[offset + i] = uint8_t(value >> (8 * (width - 1 - i)));
    }
    bool put(uint32_t value, int width) {
        if (!room(width)) return false;
        putAt(at, value, width);
        at += width;
        return true;
    }
    bool bytes(const void* p, int n) {
        if (!room(n)) return false;
        memcpy(req.outputBuffer + at, p, size_t(n));
        at += n;
        return true;
    }
    // A length field of `width` bytes and the bytes; refused when the length does not fit.
    bool field(const void* p, int n, int width) {
        // The check comes before anything is written, so a refused field leaves no stray length
        // behind. Only two-byte lengths are tested; 65535 still fits and 65536 does not.
        if (width == 2 && n > 0xFFFF) {
            trace(kTrace, "ZMBTskParamOut: %d bytes do not fit a 16-bit length\n", n);
            failed = true;
            return false;
        }
        return put(uint32_t(n), width) && bytes(p, n);
    }
};

// Converts a text from the session code set to the request's; false when the result was cut.
bool toRequest(const std::string& text, std::string* out) {
    // One byte less than the conversion buffer is offered as the limit. On failure `out` keeps its
    // old contents, so a shortened name or value never reaches the block.
    int n = 0;
    bool cut = false;
    const unsigned char* converted = csConvert(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()),
                                               kCsBufferSize - 1, csSession(), csRequest(), &n, &cut);
    if (!converted || cut) return false;
    out->assign(reinterpret_cast<const char*>(converted), size_t(n));
    return true;
}

const char* typeName(const unsigned char* slot) {
    // Used for trace text only. The low two bits of the slot's leading 16-bit value decide: 3 is
    // numeric, 2 is wide, and 0, 1 or a null slot are shown as string data.
    const int kind = slot ? getUint16(slot) & 3 : 0;
    return kind == 3 ? "NUM_DATA" : kind == 2 ? "WIDE_DATA" : "STR_DATA";
}

int conversionFailed() {
    // Returns the failure code itself, so a caller can record the reason and leave in one
    // statement.
    trace(kTrace, "ZMBTskParamOut: error performing codeset conversion of param name\n");
    setFailReason(5, 123);
    return 4;
}

// The RestfulResponse parameter of a REST task: 0, 1 when it has none, 4 on failure.
int restResponse(BlockWriter& w, const TaskBlock& task, int valueWidth) {
    char size[32] = {};
    // The object is asked for its size first, as decimal text. A failed call, an empty answer or a
    // size of zero or less all mean there is no response to add, which is not an error.
    if (ZMSSO_InvokeMethod(task.restResponse, "sizeInBytes", size, sizeof size) != 0 || !size[0]) return 1;
    const long n = strtol(size, nullptr, 10);
    if (n <= 0) return 1;
    // One byte more than the reported size leaves space for a terminator; the text is then trimmed
    // at its first zero byte, so the field length counts only real characters.
    std::string json(size_t(n) + 1, '\0');
    if (ZMSSO_InvokeMethod(task.restResponse, "getJSON", json.data(), int(json.size())) != 0) {
        trace(kTrace, "ZMBTskParamOut: out of memory for JSON request\n");
        return 4;
    }
    json.resize(strlen(json.c_str()));
    std::string name;
    if (!toRequest("RestfulResponse", &name)) return conversionFailed();
    w.resizeNote = "1";
    // Uses the same layout as a scalar parameter: a two-byte name length and name, then the value
    // with a length as wide as the revision asks for.
    if (!w.field(name.data(), int(name.size()), 2) || !w.field(json.data(), int(json.size()), valueWidth)) return 4;
    return 0;
}

}  // namespace

// ---- status replies --------------------------------------------------------------------------

int ZMBsendStatus(int status, int reason, int subCode) {
    BusState& b = bus();
    trace(kTrace, "ZMBsendStatus: Session %s status %d reason %d subCode %d\n", b.sessionName, status, reason,
          subCode);
    if (b.socket == -1) return -1;
    // The status always travels. Reason and subcode follow only when the reason is not 0, so a
    // subcode given with reason 0 is left out of the message.
    bool built = begin(kKernelStatus, 128) && addNumber(status);
    if (built && reason != 0) built = addNumber(reason) && addNumber(subCode);
    if (!built) {
        trace(kTrace, "ZMBsendStatus: Session %s - out of memory\n", b.sessionName);
        report(0xC0000206u);
        return -1;
    }
    // The count includes the request-info block: block and status make 2, and reason and subcode
    // bring it to 4.
    msgSetNumParams(reason != 0 ? 4 : 2);
    if (!sendMessage()) {
        report(0xC0000206u);
        return -1;
    }
    return 0;
}

int ZMBsendOutputParms(const unsigned char* block, int status, int reason, int subCode) {
    BusState& b = bus();
    const bool longBlock = b.revision >= 3;
    const int width = longBlock ? 4 : 2;
    uint32_t length = 0;
    // The block must begin with its own big-endian length, in the width that belongs to the
    // current revision, as the builders below write it. For revision 3, the bytes 00 00 00 02 give
    // a length of 2 and the payload starts at block + 4.
    for (int i = 0; i < width; ++i) length = length << 8 | block[i];
    // Without a sequence number the message still carries both parameters, as an empty transaction
    // and "0", so the count of seven holds in either case.
    char sequence[16] = "0";
    const char* transaction = "";
    const int number = b.sequenceNumber;
    if (number != 0) {
        snprintf(sequence, sizeof sequence, "%d", number);
        transaction = b.transactionId;
    }
    bool built = b.socket != -1 && begin(kKernelStatus, int(length) + 256) && addNumber(status) && addNumber(reason) &&
                 addNumber(subCode);
    if (built) {
        built = (longBlock ? msgSetLongParam(int(length), block + 4) : msgSetParam(int(length), block + 2)) == 1 &&
                addText(transaction) && addText(sequence);
    }
    if (built) msgSetNumParams(7);
    // Posted for any numbered request before the send, whether or not the message could be built.
    if (number != 0) wpxPostEvent("VM_END");
    if (!built) {
        if (b.socket != -1) trace(kTrace, "ZMBsendOutputParms: Session %s - out of memory\n", b.sessionName);
        report(0xC0000205u);
        return -1;
    }
    if (!sendMessage()) {
        report(0xC0000205u);
        return -1;
    }
    return 0;
}

int ZMCheckStatus() {
    BusState& b = bus();
    // Only while a request is served: the daemon waits for this session then.
    if (b.socket == -1 || !b.loopStarted || b.idle) return 1;
    // The first 500 counted calls return at once and the 501st sends a keep-alive. The counter is
    // cleared before the exchange, so a failed one also starts a new round.
    if (++b.aliveCounter <= kAliveCalls) return 1;
    b.aliveCounter = 0;
    bool ok = begin(kAliveStatus, 64);
    if (ok) {
        msgSetNumParams(1);
        ok = sendMessage();
    }
    if (ok) {
        // The answer waits the chunk time-out at most: a silent daemon does not hold the session.
        const auto* glob = static_cast<const SockGlob*>(thGetThreadLocal(TH_SLOT_SOCKET));
        const int chunk = glob && glob->chunkTimeout > 0 ? glob->chunkTimeout : 30000;
        // The earlier time-out is kept and put back after the receive, whatever the answer, so
        // that later reads on this thread are not bound by the keep-alive's limit.
        const int previous = sockSetFirstTimeout(-chunk);
        unsigned char answer = 0;
        ok = sockRecv(b.socket, &answer, 1) == 1 && answer == '1';
        sockSetFirstTimeout(previous);
    }
    if (!ok) {
        trace(kTrace, "ZMCheckStatus: the bus daemon did not confirm the keep-alive\n");
        report(0xC0000206u);
        return 0;
    }
    return 1;
}

// ---- output blocks ---------------------------------------------------------------------------

int ZMBTskParamOut(TaskBlock* task, unsigned char** cursor) {
    // Builds the block front to back: space for total length and count, then one entry per output
    // parameter, and last the two front values. The cursors are cleared first and set only at the
    // end, so every failure (4) leaves them null. A null task yields a block with count 0.
    SessionRequest& req = *getSessionRequest();
    *cursor = nullptr;
    req.outputCursor = nullptr;
    const int revision = bus().revision;
    const int lengthWidth = revision < 3 ? 2 : 4;
    const int valueWidth = revision < 3 ? 2 : 4;
    BlockWriter w{req};
    if (!w.room(lengthWidth + 2)) return 4;
    w.at = lengthWidth + 2;
    int count = 0;
    // The REST response goes ahead of the declared parameters and counts as one of them only when
    // it was written.
    if (task && (task->flags & TASK_FLAG_REST) && task->restResponse != -1) {
        const int r = restResponse(w, *task, valueWidth);
        if (r == 4) return 4;
        if (r == 0) ++count;
    }
    for (int i = 0; task && i < task->paramCount; ++i) {
        const TaskParam& p = task->params[i];
        // Skipped parameters are not counted, so the count matches the entries that are really in
        // the block.
        if (!(p.flags & TASK_PARAM_OUTPUT) || !p.name) continue;
        const bool array = (p.flags & TASK_PARAM_ARRAY) != 0;
        std::string name(p.name->name, p.name->length);
        if (array) name += "()";
        std::string converted;
        if (!toRequest(name, &converted)) return conversionFailed();
        trace(kTraceData, "ZMBTskParamOut: TaskParam[%d] mode %s:\n", i, (p.flags & TASK_PARAM_INPUT) ? "BOTH" : "OUT");
        w.resizeNote = "2";
        if (!w.field(converted.data(), int(converted.size()), 2)) return 4;
        w.resizeNote = "3";
        const int elements = array ? taskArrayDimension(task, p) : 1;
        // Remembers where the array's byte total belongs. Both array fields take two bytes in all
        // revisions: first a placeholder for the total, then the number of elements.
        const int totalAt = w.at;
        if (array && !w.put(0, 2)) return 4;
        if (array && !w.put(uint32_t(elements), 2)) return 4;
        for (int e = 0; e < elements; ++e) {
            // Elements lie at consecutive positions from the parameter's own; a scalar is simply
            // the single element at offset 0.
            const unsigned char* slot = taskElement(task, p.position + uint32_t(e));
            const std::string raw = taskSlotText(slot);
            trace(kTraceData, " Input data type %s, buffer: '%.*s'\n", typeName(slot), int(raw.size()), raw.c_str());
            std::string value;
            if (!toRequest(raw, &value)) return conversionFailed();
            trace(kTraceData, "  Output data, len %d: '%.*s'\n", int(value.size()), int(value.size()), value.c_str());
            if (!w.field(value.data(), int(value.size()), array ? 2 : valueWidth)) return 4;
        }
        if (array) {
            // The total covers the element count and the elements but not itself. Elements "a" and
            // "bc" give 2 + (2 + 1) + (2 + 2) = 9. As each element needs at least two bytes, this
            // limit also catches an element count too large for its own field.
            const int total = w.at - totalAt - 2;
            if (total > 0xFFFF) {
                trace(kTrace, "ZMBTskParamOut: array %s of %d bytes does not fit its length\n", name.c_str(), total);
                return 4;
            }
            w.putAt(totalAt, uint32_t(total), 2);
        }
        ++count;
    }
    // The length leaves out its own field but includes the count, so a block without parameters
    // has length 2.
    const int length = w.at - lengthWidth;
    if (w.failed || (lengthWidth == 2 && length > 0xFFFF)) {
        trace(kTrace, "ZMBTskParamOut: the output block of %d bytes does not fit revision %d\n", length, revision);
        return 4;
    }
    w.putAt(0, uint32_t(length), lengthWidth);
    w.putAt(lengthWidth, uint32_t(count), 2);
    req.outputCursor = req.outputBuffer;
    *cursor = req.outputBuffer;
    return 0;
}

int ZMBbuildStatusVars(SessionRequest* req) {
    static const struct {
        const char* name;
        int number;
    } kVars[] = {{"@MSG", SV_MSG},       {"@MSGTEXT", SV_MSGTEXT},       {"@MSGARGS", SV_MSGARGS}, {"@ERR", SV_ERR},
                 {"@ERRTEXT", SV_ERRTEXT}, {"@ERRARGS", SV_ERRARGS},     {"@SYSERR", SV_SYSERR},   {"@SYSERRTEXT", SV_SYSERRTEXT},
                 {"@RETCD", SV_RETCD},   {"@FUNCT", SV_FUNCT},           {"@PFUNCT", SV_PFUNCT},   {"@OPR", SV_OPR},
                 {"@COMP", SV_COMP},     {"@TERM", SV_TERM}};
    // Uses the layout of the scalar parameters in ZMBTskParamOut, with the variable names as
    // parameter names. The cursor stays null unless the whole block was written.
    req->outputCursor = nullptr;
    const int width = bus().revision < 3 ? 2 : 4;
    BlockWriter w{*req};
    if (!w.room(width + 2)) return -1;
    w.at = width + 2;
    for (const auto& v : kVars) {
        const std::string value = taskSlotText(sysVarSlot(v.number));
        if (!w.field(v.name, int(strlen(v.name)), 2) || !w.field(value.data(), int(value.size()), width)) return -1;
    }
    const int length = w.at - width;
    if (width == 2 && length > 0xFFFF) return -1;
    w.putAt(0, uint32_t(length), width);
    // This literal must equal the number of entries in kVars; change both together, or the reader
    // will expect more or fewer entries than were written.
    w.putAt(width, 14, 2);
    req->outputCursor = req->outputBuffer;
    return 0;
}

int ZMBemptyOutput(SessionRequest* req) {
    const int width = bus().revision < 3 ? 2 : 4;
    BlockWriter w{*req};
    // The length 2 covers just the zero count: 00 02 00 00 below revision 3, and 00 00 00 02 00 00
    // from there on.
    if (!w.put(2, width) || !w.put(0, 2)) return -1;
    req->outputCursor = req->outputBuffer;
    return 0;
}

void* ZMBRealloc(void* pointer, int size) {
    if (!pointer) {
        trace(kTrace, "ZMBRealloc: NULL pointer passed in\n");
        return nullptr;
    }
    // The new block is obtained before the old one is freed, so after a null result the caller
    // still owns `pointer`. A size of zero or less asks for one byte.
    void* fresh = malloc(size_t(size > 0 ? size : 1));
    if (fresh) free(pointer);
    return fresh;
}
