// A session thread's client connection to a raw peer on 127.0.0.1, for tests that run on a
// session thread (session_thread_test_util.h): the connection is the thread's client socket and
// its context is negotiated for real, the peer refusing TERMINAL-TYPE at once.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/zmbus/zmbus.h"
#include "tests/support/support.h"

namespace kalvo::test {

// What the server sends while it negotiates with a peer that refuses TERMINAL-TYPE: DO SGA,
// WILL SGA, DO NEW-ENVIRON, DO TERMINAL-TYPE, DONT TERMINAL-TYPE, WILL BINARY, DO BINARY,
// WILL ECHO, DONT ECHO.
inline const std::string kRefusedNegotiation(
    "\xff\xfd\x03\xff\xfb\x03\xff\xfd\x27\xff\xfd\x18\xff\xfe\x18"
    "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x01\xff\xfe\x01", 27);

struct ClientPair {
    int peer = -1;
    int ownSocket = -1;       // the thread's client socket opened here
    std::string negotiation;  // what the server sent while negotiating

    // Connects the peer, makes the thread's client socket and negotiates (`negotiate` false
    // leaves the socket without a context). True when all of it worked.
    bool open(bool negotiate = true) {
        sockInit();
        int port = 0;
        if (sockListen(nullptr, nullptr, &port) < 0) return false;
        peer = connectLoopback(port);
        if (peer < 0) return false;
        if (negotiate) send(peer, "\xff\xfc\x18", 3, MSG_NOSIGNAL);
        threadContext().clientSocket = sockOpen(nullptr, port, 1);
        if (threadContext().clientSocket == -1) return false;
        ownSocket = threadContext().clientSocket;
        if (!negotiate) return true;
        if (!initializeSocket(threadContext().clientSocket)) return false;
        // As OpenClient: the connection is the session's terminal.
        if (GlobalStructure* gs = threadContext().pGS) gs->terminal.socketSession = true;
        negotiation = read(int(kRefusedNegotiation.size()), 2000);
        return negotiation == kRefusedNegotiation;
    }
    // Up to `count` bytes the server sent, waiting at most `ms` for each part.
    std::string read(int count, int ms = 100) {
        std::string out;
        char buffer[512];
        pollfd p{peer, POLLIN, 0};
        while (int(out.size()) < count && poll(&p, 1, ms) == 1) {
            const int want = count - int(out.size()) < int(sizeof buffer) ? count - int(out.size())
                                                                          : int(sizeof buffer);
            const ssize_t n = recv(peer, buffer, size_t(want), 0);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
    // What the server wrote to the peer so far (waiting 100 ms for more each time).
    std::string written() { return read(1 << 20); }
    bool sendPeer(const std::string& bytes) {
        return send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Ends the thread's connection as the session's end would (the context, else the socket
    // opened here); runs on the thread that opened it.
    ~ClientPair() {
        ThreadContext& tc = threadContext();
        if (tc.clientContext) {
            CloseClient();
        } else if (ownSocket != -1 && tc.clientSocket == ownSocket) {
            sockClose(ownSocket);
            tc.clientSocket = -1;
        }
        if (peer >= 0) close(peer);
    }
};

}  // namespace kalvo::test
