// A scripted kernel session for tests of kalvobusd: it connects to the daemon's kernel port on
// 127.0.0.1, announces itself with KERNELSTATUS 2 and decodes what the daemon sends with a
// reader of its own: EXEC (0: request-info block, security block, task name, input list (u32
// length when the block's revision is 3 or more), system-variable text) and ABORT (1). Replies
// are bytes the test writes (kernelReply helps with the usual ones). Every read is bounded.
#pragma once

#include <string>
#include <vector>

#include "tests/support/bus_client_peer.h"

namespace kalvo::test::busclient {

class ScriptedKernel {
public:
    // Connects and sends the ready status; connected() tells whether that worked.
    explicit ScriptedKernel(int port, const std::string& sessionName = "K1");
    ~ScriptedKernel();
    ScriptedKernel(const ScriptedKernel&) = delete;
    ScriptedKernel& operator=(const ScriptedKernel&) = delete;
    bool connected() const { return fd_ >= 0; }
    Request receive(int ms = 10000);
    bool send(const std::string& bytes);
    // True when the daemon closed the connection within `ms`.
    bool closed(int ms = 10000);
    void hangUp();
    // Reads one byte (the daemon's keep-alive answer); -1 when none came.
    int readByte(int ms = 10000);

private:
    int fd_ = -1;
};

// A kernel reply request-info block (revision digit, request id, session name).
std::string kernelInfo(int revision = 4, const std::string& requestId = "1",
                       const std::string& session = "K1");
// KERNELSTATUS (64) with status, reason, sub-code, and the 7-parameter form when `block` (the
// output block without its length) is given.
std::string kernelStatusMessage(int status, int reason, int subCode, const std::string* block,
                                int revision = 4);

}  // namespace kalvo::test::busclient
