// Helpers of the socket-layer tests: raw loopback peers and the event file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kernel/zmbus/sock.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/support.h"

namespace kalvo::test {

inline int localPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// Milliseconds since `start`.
inline long elapsedMs(std::chrono::steady_clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count());
}

// The kernel's event file.
inline std::string eventText() {
    return readFile(platform::eventlog::eventFilePath(kEventSource));
}

// Lines of the event file that contain `needle`.
inline int eventLinesWith(const std::string& needle) {
    const std::string text = eventText();
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(needle) != std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

// A test with the thread's sockets set up and ended.
class SockFixture : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ASSERT_NE(sockInit() & SOCK_TYPE_PLAIN_BIT, 0);
    }
    void TearDown() override {
        sockTerm();
        TempRootTest::TearDown();
    }

    // A listener on a port of the system's choice; answers its row and sets port_.
    int listenAnywhere() {
        port_ = 0;
        return sockListen(nullptr, nullptr, &port_);
    }

    // An accepted plain connection: answers the row and sets client_ (a raw descriptor).
    int acceptedPair() {
        if (listenAnywhere() < 0) return -1;
        client_ = connectLoopback(port_);
        if (client_ < 0) return -1;
        return sockOpen(nullptr, port_, 1);
    }

    void closeClient() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }

    int port_ = 0;
    int client_ = -1;
};

}  // namespace kalvo::test
