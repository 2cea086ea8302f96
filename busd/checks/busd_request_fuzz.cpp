// Fuzz target: what kalvobusd reads from clients and kernels, from bytes in memory.
//
// Input: byte 0 picks the leg (even: a client's requests, odd: a kernel's messages), the rest is
// what arrived. Messages are read one after the other until one does not read.
// Invariants: a client request reads as 0, -1 or the malformed status 4 and nothing else; an
// execute request that reads is translated to an EXEC whose parameters the daemon's own reader
// takes back (as a kernel would see them, its system variables as text); a kernel message that
// reads is rewritten for the client with the client's request id in its request-info block.
#include <stdint.h>

#include <string>

#include "busd/codec.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kalvolink::MemorySource src(data + 1, static_cast<int>(size - 1));
    if ((data[0] & 1) == 0) {
        for (int i = 0; i < 32; ++i) {
            busd::ClientRequest request;
            const int rc = busd::readClientRequest(src, &request);
            if (rc != 0 && rc != -1 && rc != busd::kStatusMalformed) fail("unexpected status");
            if (rc != 0) break;
            if (request.code == busd::kClientOpen) {
                std::string user, password;
                busd::openCredentials(request.params[2], &user, &password);
            }
            if (request.code == busd::kClientExecute) {
                std::string exec;
                if (busd::execForKernel(request, 1, "127.0.0.1", false, &exec)) {
                    kalvolink::MemorySource back(reinterpret_cast<const unsigned char*>(exec.data()),
                                                 static_cast<int>(exec.size()));
                    busd::ClientRequest again;
                    // An EXEC has the execute request's layout under code 0.
                    std::string asExecute = exec;
                    asExecute[0] = 1;
                    kalvolink::MemorySource src2(
                        reinterpret_cast<const unsigned char*>(asExecute.data()),
                        static_cast<int>(asExecute.size()));
                    if (busd::readClientRequest(src2, &again) != 0) fail("EXEC does not read back");
                    if (again.params[3] != request.params[3]) fail("input list changed");
                    if (again.params[2] != request.params[2]) fail("task name changed");
                }
            }
        }
    } else {
        for (int i = 0; i < 32; ++i) {
            busd::KernelMessage message;
            const int rc = busd::readKernelMessage(src, &message);
            if (rc != 0) break;
            const std::string reply = busd::replyForClient(message, "4711", 3);
            if (message.code == busd::kKernelAlive) {
                if (!reply.empty()) fail("a keep-alive is relayed");
                continue;
            }
            kalvolink::MemorySource back(reinterpret_cast<const unsigned char*>(reply.data()),
                                         static_cast<int>(reply.size()));
            kalvolink::ReplyHeader header;
            if (kalvolink::recvReplyHeader(back, &header) != 0) fail("reply without a header");
            std::string info;
            if (kalvolink::recvShort(back, &info) != 0) fail("reply without its block");
            std::vector<std::string> items;
            if (!busd::blockItems(info, &items) || items.size() != 3 || items[1] != "4711") {
                fail("reply block not rewritten");
            }
        }
    }
    return 0;
}
