// Fuzz target: a terminal client's bytes through the telnet decoder.
//
// The input is what a client sends. A client connection on 127.0.0.1 (the socket layer's own rows,
// one listener for the process) sends it and closes its sending side; the session side takes it in with TelnetRead and drains the decoded ring with TelnetReadQue, in small reads so
// that the ring fills and the decoding stops and starts again, as on a slow session. What this
// side answers (negotiation, SEND requests) goes back to the client end and is discarded.
//
// Checks: every table stays in bounds (sanitizers), the terminal types and the environment stay
// terminated inside their buffers, the ring counters stay below the ring size, the decoded data
// is never longer than the input, and an input without IAC decodes to itself less the NUL that
// follows each CR.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "kernel/srck/terminal/telnet.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

constexpr size_t kMaxInput = 16384;  // what the connection's buffers take without a reader

int listenerPort() {
    static const int port = [] {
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

void drainPeer(int fd) {
    char sink[4096];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

void checkState(const TelnetState& ts) {
    if (ts.rawWrite < 0 || ts.rawWrite >= kTelnetRing || ts.rawRead < 0 ||
        ts.rawRead >= kTelnetRing || ts.decodedWrite < 0 || ts.decodedWrite >= kTelnetRing ||
        ts.decodedRead < 0 || ts.decodedRead >= kTelnetRing) {
        fail("a ring counter left the ring");
    }
    if (ts.typeCount > kTelnetTypes) fail("more terminal types than slots");
    if (memchr(ts.currentType, 0, sizeof ts.currentType) == nullptr) fail("current type unended");
    for (const auto& type : ts.types) {
        if (memchr(type, 0, sizeof type) == nullptr) fail("a terminal type unended");
    }
    if (ts.envLength < 0 || ts.envLength > kTelnetEnvSize) fail("environment length out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const int port = listenerPort();
    const int clientRow = sockOpen("127.0.0.1", port, 0);
    const int sessionRow = clientRow < 0 ? -1 : sockOpen(nullptr, port, 1);
    if (clientRow < 0 || sessionRow < 0) fail("no loopback connection");
    const int client = fdOf(clientRow);
    if (size > 0 && send(client, data, size, MSG_NOSIGNAL) != ssize_t(size)) {
        fail("the client's bytes did not all go out");
    }
    shutdown(client, SHUT_WR);

    static TelnetState ts;  // large: keep it off the stack
    TelnetInit(&ts, sessionRow, 0);
    std::string decoded;
    // The read size cycles 1..97 bytes from the input's first byte, so that some runs fill the ring.
    unsigned step = size ? data[0] : 0;
    for (int rounds = 0;; ++rounds) {
        if (rounds > int(size) * 4 + 64) fail("the decoder made no progress");
        const int status = TelnetRead(&ts);
        checkState(ts);
        char buffer[128];
        int count = 0;
        do {
            step = step * 33 + 7;
            const int want = int(step % 97) + 1;
            TelnetReadQue(&ts, buffer, want, &count);
            if (count < 0 || count > want) fail("TelnetReadQue gave a bad count");
            decoded.append(buffer, size_t(count));
        } while (count > 0);
        drainPeer(client);
        if (status < 0 && ts.rawRead == ts.rawWrite) break;
    }
    sockClose(clientRow);
    sockClose(sessionRow);

    if (decoded.size() > size) fail("more decoded bytes than received");
    if (memchr(data, telnet::IAC, size) == nullptr) {
        std::string expected;
        bool afterCr = false;
        for (size_t i = 0; i < size; ++i) {
            if (!(afterCr && data[i] == 0)) expected.push_back(char(data[i]));
            afterCr = data[i] == 13;
        }
        if (decoded != expected) fail("data without IAC did not decode to itself");
    }
    return 0;
}
