// Fuzz target: a bus request as the daemon sends it, through the kernel's request readers.
//
// The input is the bytes of one message. A client row on 127.0.0.1 (the socket layer's own rows,
// one listener for the process) sends them and closes its sending side; the session side is the
// thread's bus socket and reads them as the request loop does: the code byte, the parameter count,
// the request-info block, the extra-data blocks when the revision asks for them, then for an EXEC
// the security block, the task name, the input parameters (short below revision 3, long from 3)
// and the system variables, and with more than 6 parameters the transaction id and the sequence
// number. Each reader stops the request where it fails.
//
// Checks: every text the readers keep stays terminated inside its buffer; a request-info block
// that is refused leaves the bus state as it was; the input buffer never grows beyond the bytes
// sent (and a piece of 64 KiB); a parameter's length never exceeds its buffer.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

constexpr size_t kMaxInput = 65536;

int listenerPort() {
    static const int port = [] {
        kalvo::fuzz::root();
        if (sockInit() == 0) fail("sockInit failed");
        int chosen = 0;
        if (sockListen("kalvo-fuzz", "", &chosen) < 0 || chosen <= 0) fail("no listener");
        return chosen;
    }();
    return port;
}

int fdOf(int row) {
    const ZMSOCKCONTROL* control = GetSockControl(row);
    if (!control || control->socket < 0) fail("a connection row without its socket");
    return control->socket;
}

template <size_t N>
void terminated(const char (&text)[N], const char* what) {
    if (memchr(text, 0, N) == nullptr) fail(std::string(what) + " unterminated");
}

void checkState(const BusState& b) {
    terminated(b.requestId, "the request id");
    terminated(b.clientAddress, "the client address");
    terminated(b.codeSetName, "the code-set name");
    terminated(b.sessionName, "the session name");
    terminated(b.eventName, "the event name");
    if (b.replyInfoLength < 0 || b.replyInfoLength > kBusReplyInfoMax) fail("reply info length out of range");
}

// The request as the loop reads it, up to the first reader that fails.
void readRequest(SessionRequest* req, size_t sent) {
    BusState& b = busState();
    const int code = ZMBgetNextRequest();
    if (code < 0) return;
    const int parameters = ZMBgetByteCnt();
    if (parameters < 0) return;
    const BusState before = b;
    int count = 0;
    if (ZMBgetRequestInfo(&count) != 0) {
        if (memcmp(before.requestId, b.requestId, sizeof b.requestId) != 0 || before.revision != b.revision ||
            memcmp(before.clientAddress, b.clientAddress, sizeof b.clientAddress) != 0 ||
            memcmp(before.codeSetName, b.codeSetName, sizeof b.codeSetName) != 0 ||
            before.arrivedOverTls != b.arrivedOverTls)
            fail("a refused request-info block changed the bus state");
        return;
    }
    checkState(b);
    if (b.revision > 1 && count != 7 && ZMBgetExtraData() != 0) return;
    if (code != 0) return;
    char operatorId[33], coDiv[4], password[256];
    if (ZMBgetSecurity(operatorId, coDiv, password) != 0) return;
    terminated(operatorId, "the operator id");
    terminated(coDiv, "the co/div");
    terminated(password, "the password");
    char name[kBusTaskNameBuffer];
    int length = -1;
    if (ZMBgetParam(name, sizeof name, &length) != 0) return;
    if (length < 0 || length >= int(sizeof name) || name[length] != 0) fail("a task name outside its buffer");
    int inputLength = -1;
    const int input = b.revision >= 3 ? ZMBgetLongParam(req, &inputLength)
                                      : ZMBgetParam(reinterpret_cast<char*>(req->inputBuffer), req->inputSize,
                                                    &inputLength);
    // It grows by what arrives, a piece of 64 KiB at a time, never to a claimed length at once.
    if (size_t(req->inputSize) > 2 * (sent + 65537) + kBusRequestBufferSize)
        fail("the input buffer grew beyond the bytes sent");
    if (input != 0) return;
    if (inputLength < 0 || inputLength >= req->inputSize || req->inputBuffer[inputLength] != 0)
        fail("input parameters outside their buffer");
    if (ZMBgetParam(req->sysVarBuffer, req->sysVarSize) != 0) return;
    if (parameters > 6) {
        char transaction[36], sequence[33];
        if (ZMBgetParam(transaction, sizeof transaction) != 0) return;
        ZMBgetParam(sequence, sizeof sequence);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listenerPort();
    if (kalvo::fuzz::wantSeeds()) {
        const std::string info = std::string("\x00\x1A\x00\x07", 4) + std::string("\x00\x01" "3", 3) +
                                 std::string("\x00\x02R1", 4) + std::string("\x00\x01" "0", 3) +
                                 std::string("\x00\x01" "a", 3) + std::string("\x00\x00", 2) +
                                 std::string("\x00\x01" "0", 3) + std::string("\x00\x01" "0", 3);
        const std::string security = std::string("\x00\x11\x00\x00\x04" "DEMO\x00\x03" "001\x00\x06" "secret", 19);
        kalvo::fuzz::writeSeed("exec", std::string("\x00\x00\x06", 3) + info + security +
                                           std::string("\x00\x02T1\x00\x00\x00\x03" "abc\x00\x00", 13));
        kalvo::fuzz::writeSeed("abort", std::string("\x01\x00\x01", 3) + info);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const int port = listenerPort();
    const int clientRow = sockOpen("127.0.0.1", port, 0);
    const int sessionRow = clientRow < 0 ? -1 : sockOpen(nullptr, port, 1);
    if (clientRow < 0 || sessionRow < 0) fail("no loopback connection");
    const int client = fdOf(clientRow);
    if (size > 0 && send(client, data, size, MSG_NOSIGNAL) != ssize_t(size)) fail("the bytes did not all go out");
    shutdown(client, SHUT_WR);

    BusState& b = busState();
    b = BusState{};
    b.socket = sessionRow;
    const int previous = sockSetFirstTimeout(-200);
    SessionRequest req;
    if (ZMBRequestInit(&req, kBusRequestBufferSize) != 0) fail("no request buffers");
    readRequest(&req, size);
    checkState(b);
    REQFree(&req);
    sockSetFirstTimeout(previous);
    b.socket = -1;
    sockClose(clientRow);
    sockClose(sessionRow);
    return 0;
}
