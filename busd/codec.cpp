/*
 * Parses and builds the messages on both legs of the daemon and turns those of one leg into those
 * of the other. The two read functions take a message from a byte source, check its shape and keep
 * its parameters without their length fields; execForKernel and replyForClient frame them again
 * with a new info block. Nothing is kept between calls, so the caller supplies the request id and
 * kernel number. A long parameter must be chosen by the same revision rule when reading and when
 * writing, or the receiver loses its place in the stream.
 */
#include "busd/codec.h"

#include "kernel/zmbus/busmsg.h"

namespace busd {

namespace {

// The largest length that still fits an int, which the block-reading calls take. readLong fails on
// a larger claim before reading any of the data.
constexpr long long kMaxLongParam = 0x7FFFFFFF;

// High byte first: the bytes 01 02 give 258. On a failed read the value is left as it was.
bool readU16(ReplySource& src, int* value) {
    unsigned char b[2];
    if (!src.read(b, 2)) return false;
    *value = (b[0] << 8) | b[1];
    return true;
}

// The result is a long long because a first byte of 0x80 or more would not fit a signed 32-bit
// int.
bool readU32(ReplySource& src, long long* value) {
    unsigned char b[4];
    if (!src.read(b, 4)) return false;
    *value = (static_cast<long long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return true;
}

// Reads `length` bytes, growing the string as they arrive (never at once to a claimed length).
bool readBytes(ReplySource& src, long long length, std::string* out) {
    out->clear();
    long long got = 0;
    while (got < length) {
        // A length of 70000 is read as 65536 and then 4464 bytes, so a large claim with little
        // data behind it costs at most one spare piece. A length of 0 succeeds without a read.
        const long long part = length - got > 65536 ? 65536 : length - got;
        out->resize(static_cast<size_t>(got + part));
        if (!src.read(out->data() + got, static_cast<int>(part))) return false;
        got += part;
    }
    return true;
}

bool readShort(ReplySource& src, std::string* out) {
    int length = 0;
    return readU16(src, &length) && readBytes(src, length, out);
}

bool readLong(ReplySource& src, std::string* out) {
    long long length = 0;
    return readU32(src, &length) && length <= kMaxLongParam && readBytes(src, length, out);
}

int revisionOf(const std::vector<std::string>& info) {
    // Nine digits at most keep the value within an int, the largest being 999999999. An empty or
    // non-numeric item gives -1, which both read functions report as malformed.
    if (info.empty() || info[0].empty() || info[0].size() > 9) return -1;
    int value = 0;
    for (char c : info[0]) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string u16(size_t v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

}  // namespace

bool blockItems(const std::string& block, std::vector<std::string>* items) {
    items->clear();
    if (block.size() < 2) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    const int count = (p[0] << 8) | p[1];
    MsgReader reader;
    msgReadBlock(&reader, p + 2, static_cast<int>(block.size()) - 2);
    // The count comes from the sender, but the loop ends at the first item that does not fit in
    // the block. After a false return, items may hold the ones read so far.
    for (int i = 0; i < count; ++i) {
        const unsigned char* bytes = nullptr;
        const int n = msgGetParam(&reader, &bytes);
        if (n < 0) return false;
        items->emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
    // Left-over bytes make the block invalid. For example, 00 01 00 01 34 is exactly one item,
    // "4"; one more byte would be refused.
    return msgReadLeft(&reader) == 0;
}

std::string makeBlock(const std::vector<std::string>& items) {
    std::string out = u16(items.size());
    for (const std::string& item : items) out += shortParam(item);
    return out;
}

std::string shortParam(const std::string& bytes) {
    // Cut at 65535 bytes, the most a u16 length can state, so that the length always agrees with
    // the bytes that follow.
    const size_t n = bytes.size() > 65535 ? 65535 : bytes.size();
    return u16(n) + bytes.substr(0, n);
}

std::string longParam(const std::string& bytes) {
    const size_t n = bytes.size();
    // The 32-bit length is written as two 16-bit halves: 70000 becomes 1 and 4464.
    return u16(n >> 16) + u16(n & 0xFFFF) + bytes;
}

std::string message(int code, const std::vector<std::string>& framedParams) {
    std::string out(1, static_cast<char>(code));
    out += u16(framedParams.size());
    for (const std::string& p : framedParams) out += p;
    return out;
}

int readClientRequest(ReplySource& src, ClientRequest* request) {
    *request = ClientRequest{};
    unsigned char head[3];
    if (!src.read(head, 3)) return -1;
    const int code = head[0];
    const int count = (head[1] << 8) | head[2];
    if (count < 1) return kStatusMalformed;
    std::string info;
    // The info block is read before the code is checked, so that even a request with an unknown
    // code leaves its request id in request->info for the status reply.
    if (!readShort(src, &info)) return -1;
    if (!blockItems(info, &request->info) || request->info.size() < 2) return kStatusMalformed;
    request->revision = revisionOf(request->info);
    if (request->revision < 0) return kStatusMalformed;
    // The undecoded block stays as params[0], which keeps the other indexes equal to the positions
    // in the message: 2 is the task name and 3 the input list.
    request->params.push_back(info);
    const bool known = (code == kClientOpen && count == 3) ||
                       (code == kClientExecute && count == 5) || code == kClientEnd;
    if (!known) return kStatusMalformed;
    for (int i = 1; i < count; ++i) {
        std::string bytes;
        const bool isLong = code == kClientExecute && i == 3 && request->revision >= 3;
        if (!(isLong ? readLong(src, &bytes) : readShort(src, &bytes))) return -1;
        // The extra parameters of an end request are still read, so that the stream stands at the
        // next message, but they are not stored.
        if (code != kClientEnd) request->params.push_back(std::move(bytes));
    }
    // Set last, so a request that failed to read keeps the code -1.
    request->code = code;
    return 0;
}

int readKernelMessage(ReplySource& src, KernelMessage* message) {
    *message = KernelMessage{};
    unsigned char head[3];
    if (!src.read(head, 3)) return -1;
    message->code = head[0];
    message->count = (head[1] << 8) | head[2];
    const int code = message->code;
    if (code != kKernelStatus && code != kKernelAlive && code != kKernelReportHead &&
        code != kKernelReportData) {
        return kStatusMalformed;
    }
    if (message->count < 1 || message->count > 16) return kStatusMalformed;
    std::string info;
    if (!readShort(src, &info)) return -1;
    if (!blockItems(info, &message->info) || message->info.empty()) return kStatusMalformed;
    message->revision = revisionOf(message->info);
    if (message->revision < 0) return kStatusMalformed;
    message->params.push_back(info);
    // Report data returns early: its bytes go to reportData, and params holds the info block
    // alone.
    if (code == kKernelReportData) {
        if (message->count != 2) return kStatusMalformed;
        int length = 0;
        if (!readU16(src, &length) || !readBytes(src, length, &message->reportData)) return -1;
        return 0;
    }
    if (code == kKernelReportHead && message->count != 2) return kStatusMalformed;
    for (int i = 1; i < message->count; ++i) {
        std::string bytes;
        // Only the seven-parameter form of the status has a long fifth parameter. replyForClient
        // repeats this test when it frames the parameters again.
        const bool isLong =
            code == kKernelStatus && message->count == 7 && i == 4 && message->revision >= 3;
        if (!(isLong ? readLong(src, &bytes) : readShort(src, &bytes))) return -1;
        message->params.push_back(std::move(bytes));
    }
    return 0;
}

bool openCredentials(const std::string& security, std::string* user, std::string* password) {
    // The first byte says how the rest is stored: 0 as it is, 1 scrambled. Other values and an
    // empty block are refused.
    if (security.empty() || (security[0] != 0 && security[0] != 1)) return false;
    std::string body = security.substr(1);
    // Unscrambling works in place on the copy in body, so the caller's block keeps its scrambled
    // form.
    if (security[0] == 1 &&
        !bufUnscramble(static_cast<int>(body.size()), reinterpret_cast<unsigned char*>(body.data()))) {
        return false;
    }
    std::vector<std::string> items;
    MsgReader reader;
    msgReadBlock(&reader, reinterpret_cast<const unsigned char*>(body.data()),
                 static_cast<int>(body.size()));
    for (int i = 0; i < 2; ++i) {
        const unsigned char* bytes = nullptr;
        const int n = msgGetParam(&reader, &bytes);
        if (n < 0) return false;
        items.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
    *user = items[0];
    *password = items[1];
    // The unscrambled copy goes with `body`; wipe it.
    std::fill(body.begin(), body.end(), '\0');
    return true;
}

// The count is of pairs, not of items: a count of 1 followed by "@RETCD" and "7" gives "@RETCD=7".
// An empty parameter means no variables and succeeds with an empty text.
bool sysVarText(const std::string& list, std::string* text) {
    text->clear();
    if (list.empty()) return true;
    if (list.size() < 2) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(list.data());
    const int count = (p[0] << 8) | p[1];
    MsgReader reader;
    msgReadBlock(&reader, p + 2, static_cast<int>(list.size()) - 2);
    for (int i = 0; i < count; ++i) {
        const unsigned char* name = nullptr;
        const unsigned char* value = nullptr;
        const int n = msgGetParam(&reader, &name);
        if (n < 0) return false;
        const int v = msgGetParam(&reader, &value);
        if (v < 0) return false;
        const std::string nameText(reinterpret_cast<const char*>(name), static_cast<size_t>(n));
        const std::string valueText(reinterpret_cast<const char*>(value), static_cast<size_t>(v));
        // The text form has no escapes, so a value such as "a,b" would be split into two entries
        // by its reader.
        if (nameText.find_first_of(",=") != std::string::npos ||
            valueText.find_first_of(",=") != std::string::npos) {
            return false;
        }
        if (i > 0) text->push_back(',');
        *text += nameText + "=" + valueText;
    }
    return msgReadLeft(&reader) == 0;
}

// For request id "5", kernel 0 and status 4 this builds the reply that
// MalformedRequestGetsItsStatus expects.
std::string daemonStatus(const std::string& requestId, int kernel, int status, int reason) {
    std::vector<std::string> params = {
        shortParam(makeBlock({"4", requestId, std::to_string(kernel)})),
        shortParam(std::to_string(status))};
    if (reason != -1000) params.push_back(shortParam(std::to_string(reason)));
    return message(1, params);
}

std::string newSession(const std::string& requestId, int kernel) {
    return message(2, {shortParam(makeBlock({"4", requestId, std::to_string(kernel)}))});
}

bool execForKernel(const ClientRequest& request, int kernel, const std::string& peerAddress,
                   bool tlsClient, std::string* out) {
    std::string sysVars;
    if (request.params.size() != 5 || !sysVarText(request.params[4], &sysVars)) return false;
    // Item 4 is optional for the client, and an empty one is sent in its place. Items 0 and 1 can
    // be used unchecked because readClientRequest refuses a block with fewer than two.
    const std::string codeSet = request.info.size() > 4 ? request.info[4] : "";
    const std::string info = makeBlock({request.info[0], request.info[1], std::to_string(kernel),
                                        peerAddress, codeSet, tlsClient ? "1" : "0", "0"});
    // The client's revision is passed on in item 0 and also decides the framing, so the kernel
    // reads the input list in the form it was written.
    const bool longInput = request.revision >= 3;
    *out = message(kKernelExec,
                   {shortParam(info), shortParam(request.params[1]), shortParam(request.params[2]),
                    longInput ? longParam(request.params[3]) : shortParam(request.params[3]),
                    shortParam(sysVars)});
    return true;
}

std::string abortForKernel(int kernel) {
    return message(kKernelAbort, {shortParam(makeBlock({"4", "0", std::to_string(kernel),
                                                        "127.0.0.1", "", "0", "0"}))});
}

std::string replyForClient(const KernelMessage& m, const std::string& requestId, int kernel) {
    // The kernel's own revision is kept as the first item because the framing of the fifth status
    // parameter depends on it. The request id and kernel number are replaced by the caller's.
    const std::string info = shortParam(makeBlock({m.info[0], requestId, std::to_string(kernel)}));
    // params[1] exists here because readKernelMessage accepts a report header only with two
    // parameters.
    if (m.code == kKernelReportHead) return message(6, {info, shortParam(m.params[1])});
    if (m.code == kKernelReportData) return message(7, {info, shortParam(m.reportData)});
    if (m.code != kKernelStatus) return "";
    std::vector<std::string> params = {info};
    for (size_t i = 1; i < m.params.size(); ++i) {
        const bool isLong = m.params.size() == 7 && i == 4 && m.revision >= 3;
        params.push_back(isLong ? longParam(m.params[i]) : shortParam(m.params[i]));
    }
    return message(0, params);
}

}  // namespace busd
