// The scripted terminal client.
#include "tests/support/terminal_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace kalvo::test {
namespace {

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

TerminalClient::TerminalClient(int port) : fd_(connectLoopback(port)) {}

TerminalClient::~TerminalClient() { close(); }

void TerminalClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int TerminalClient::readByte(int timeoutMs, char* byte) {
    if (fd_ < 0 || closed_) return -1;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    ssize_t n;
    do {
        n = recv(fd_, byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
        pending_ += *byte;
        transcript_ += *byte;
        return 1;
    }
    closed_ = true;
    return -1;
}

std::optional<std::string> TerminalClient::expect(const std::string& text, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        if (pending_.size() >= text.size() &&
            pending_.compare(pending_.size() - text.size(), text.size(), text) == 0) {
            std::string got;
            got.swap(pending_);
            return got;
        }
        char byte;
        const int r = readByte(int(deadline - nowMs()), &byte);
        if (r <= 0) return std::nullopt;
    }
}

bool TerminalClient::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return fd_ >= 0;
}

std::string TerminalClient::readFor(int ms) {
    const size_t before = transcript_.size();
    const int64_t deadline = nowMs() + ms;
    char byte;
    while (nowMs() < deadline && readByte(int(deadline - nowMs()), &byte) == 1) {
    }
    return transcript_.substr(before);
}

int TerminalClient::waitClosed(int timeoutMs) {
    const int64_t start = nowMs();
    const int64_t deadline = start + timeoutMs;
    char byte;
    while (!closed_ && nowMs() < deadline) {
        if (readByte(int(deadline - nowMs()), &byte) < 0) break;
    }
    return closed_ ? int(nowMs() - start) : -1;
}

}  // namespace kalvo::test
