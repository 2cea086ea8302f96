/*
 * Plays the kernel's end of a connection to the daemon, so that a test decides which replies the
 * daemon gets. The constructor connects and sends the ready status, after which the test
 * alternates receive and send as it likes. The socket fd_ is the one piece of state: receive, send
 * and closed wrap it in a short-lived Connection for the framing, and hangUp sets it to -1, which
 * connected() reports.
 */
#include "tests/support/scripted_kernel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace kalvo::test::busclient {

std::string kernelInfo(int revision, const std::string& requestId, const std::string& session) {
    // The revision becomes one character, so it must lie between 0 and 9.
    return replyInfo({std::string(1, static_cast<char>('0' + revision)), requestId, session});
}

std::string kernelStatusMessage(int status, int reason, int subCode, const std::string* block,
                                int revision) {
    std::vector<std::string> params = {kernelInfo(revision), shortParam(std::to_string(status)),
                                       shortParam(std::to_string(reason)),
                                       shortParam(std::to_string(subCode))};
    if (block) {
        // The block's length prefix depends on the revision, as the long form starts at 3. The
        // three extra parameters bring the count from 4 to 7, and message is given the vector's
        // own size.
        params.push_back(revision >= 3 ? longParam(*block) : shortParam(*block));
        params.push_back(shortParam(""));
        params.push_back(shortParam("0"));
    }
    return message(64, static_cast<int>(params.size()), params);
}

ScriptedKernel::ScriptedKernel(int port, const std::string& sessionName) {
    fd_ = connectLoopback(port);
    if (fd_ < 0) return;
    const std::string ready =
        message(64, 2, {kernelInfo(4, "0", sessionName), shortParam("2")});
    // A kernel that could not announce itself is of no use to a test, so hanging up makes
    // connected() false.
    if (!send(ready)) hangUp();
}

ScriptedKernel::~ScriptedKernel() { hangUp(); }

Request ScriptedKernel::receive(int ms) {
    Connection c(fd_, nullptr);
    // The daemon's EXEC has the layout of a client's execute request with code 0; reuse the
    // client face's decoder by reading under the execute code's rules.
    Request r;
    std::string head(3, '\0');
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return r;
    // MSG_PEEK leaves the byte in the socket, so the decoder below still reads the message from
    // its start. The time ms is given to the poll and again to the decoder, so a call can last
    // longer than ms.
    if (::recv(fd_, head.data(), 1, MSG_PEEK) <= 0) return r;
    const int code = static_cast<unsigned char>(head[0]);
    Request decoded = c.receive(ms, code == 0 ? 1 : -1);
    // The code read by peeking replaces the borrowed 1, so an EXEC shows as 0. A negative code is
    // kept, as it tells that nothing was decoded.
    if (decoded.code >= 0) decoded.code = code;
    return decoded;
}

bool ScriptedKernel::send(const std::string& bytes) {
    Connection c(fd_, nullptr);
    return c.send(bytes);
}

bool ScriptedKernel::closed(int ms) {
    Connection c(fd_, nullptr);
    return c.closed(ms);
}

int ScriptedKernel::readByte(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    unsigned char c = 0;
    // The byte comes back as 0 to 255, so a byte of 0xFF cannot be confused with -1.
    return ::recv(fd_, &c, 1, 0) == 1 ? c : -1;
}

void ScriptedKernel::hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kalvo::test::busclient
