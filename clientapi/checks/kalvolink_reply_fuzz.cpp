// Fuzz target: what the client library reads of a daemon's replies, from bytes in memory.
//
// Input: byte 0 picks the reader, byte 1 the room (x 4) the caller gives for an output list,
// the rest is what the daemon sent:
//   0  reply header, reply request-info block, then numbers until one does not read
//   1  an output list body decoded in format "D," / "D;"  (byte 1's low bit)
//   2  an output list body decoded in format "L"
//   3  REPORT_HEAD then REPORT_DATA replies (header, request-info block, parameters) until one
//      does not read, with the records handed to a checking output function
// No read may leave the input (the sanitizers see to that); a decoded list never writes past the
// room it was given; every record reaching the output function lies whole inside what came.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "clientapi/api_state.h"
#include "clientapi/report.h"
#include "tests/support/fuzz/fuzz_support.h"

using namespace kalvolink;
using kalvo::fuzz::fail;

namespace {

int checkRecord(int, int format, int type, int, int length, const char* data) {
    if (format == -1 && type == -1) return 1;
    if (length < 0 || length > 65535) fail("record length out of range");
    if (length > 0 && !data) fail("record without data");
    volatile char sum = 0;
    for (int i = 0; i < length; ++i) sum = static_cast<char>(sum + data[i]);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 4;
    const int room = data[1] * 4;
    const unsigned char* body = data + 2;
    const int length = static_cast<int>(size - 2);
    static ApiThreadGlobals* g = apiState(true);
    if (!g) fail("no thread state");
    setDebugMode(0);
    switch (mode) {
        case 0: {
            MemorySource src(body, length);
            ReplyHeader header;
            KrnlSession k;
            if (recvReplyHeader(src, &header) != 0) break;
            if (recvReplyInfo(src, &k) != 0) break;
            int value = 0;
            while (recvNum(src, &value) == 0) {
            }
            break;
        }
        case 1:
        case 2: {
            std::vector<char> out(static_cast<size_t>(room) + 16, '\x5A');
            int written = 0, count = 0;
            std::string error;
            const char* format = mode == 2 ? "L" : (data[1] & 1) ? "D;" : "D,";
            const int rc = decodeOutputList(body, length, 4, format,
                                            out.data(), room, &written, &count, &error);
            for (size_t i = static_cast<size_t>(room); i < out.size(); ++i) {
                if (out[i] != '\x5A') fail("output list written past its room");
            }
            if (rc == 0 && (written < 0 || written > room)) fail("written length out of range");
            if (rc != 0 && error.empty()) fail("a failure without its text");
            break;
        }
        case 3: {
            MemorySource src(body, length);
            KrnlSession k;
            k.systemIndex = 0;
            k.outputFunction = checkRecord;
            SysSession s;
            for (int i = 0; i < 64; ++i) {
                ReplyHeader header;
                if (recvReplyHeader(src, &header) != 0 || header.count < 1) break;
                if (recvReplyInfo(src, &k) != 0) break;
                header.code = (header.code & 1) ? kReplyReportData : kReplyReportHead;
                if (!serveReportReply(g, &s, &k, header, header.count - 1, src)) break;
                if (k.reportFill < 0 || k.reportFill > static_cast<int>(k.report.size())) {
                    fail("report fill out of range");
                }
            }
            endReport(g, &k);
            break;
        }
    }
    gRevision.store(4);
    return 0;
}
