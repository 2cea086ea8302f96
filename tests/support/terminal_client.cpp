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

// Plays one scripted terminal over a single socket, taking input one byte at a time. expect(),
// readFor() and waitClosed() all read through readByte(), which in telnet mode passes each byte to
// telnetByte() to answer negotiation and sort commands from data. Data goes both to pending_,
// which expect() empties on a match, and to transcript_, which only grows. Negotiation is answered
// only while one of these reads is running.
int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

TerminalClient::TerminalClient(int port, Mode mode) : fd_(connectLoopback(port)), mode_(mode) {
    if (mode_ == Mode::Telnet) sendRaw("\xff\xfc\x18\xff\xfc\x27");
}

bool TerminalClient::telnetByte(unsigned char byte) {
    constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kWont = 252;
    switch (state_) {
        case State::Data:
            if (byte == kIac) {
                state_ = State::Iac;
                return false;
            }
            return true;
        case State::Iac:
            if (byte == kIac) {
                state_ = State::Data;
                return true;
            }
            commands_ += char(kIac);
            commands_ += char(byte);
            if (byte == kSb) state_ = State::Sb;
            else if (byte >= kWill) {
                verb_ = byte;
                state_ = State::Verb;
            } else {
                state_ = State::Data;
            }
            return false;
        case State::Verb: {
            commands_ += char(byte);
            state_ = State::Data;
            // WILL picks row 0 of answered_ and DO row 1; WONT and DONT give -1 and are recorded
            // without an answer. 255 251 1 is answered with 255 253 1.
            const int which = verb_ == kWill ? 0 : verb_ == kDo ? 1 : -1;
            if (which >= 0 && !answered_[which][byte]) {
                answered_[which][byte] = 1;
                const char reply[3] = {char(kIac), char(which == 0 ? kDo : kWont), char(byte)};
                sendRaw(std::string(reply, 3));
            }
            return false;
        }
        case State::Sb:
            commands_ += char(byte);
            if (byte == kIac) state_ = State::SbIac;
            return false;
        case State::SbIac:
            commands_ += char(byte);
            // A 255 followed by anything but SE, a doubled 255 included, continues the
            // subnegotiation.
            state_ = byte == kSe ? State::Data : State::Sb;
            return false;
    }
    return false;
}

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
        // Callers pass deadline minus now, which can fall below 0; poll would take that as no
        // limit.
        ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    ssize_t n;
    do {
        n = recv(fd_, byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
        if (mode_ == Mode::Telnet && !telnetByte(static_cast<unsigned char>(*byte))) return 2;
        pending_ += *byte;
        transcript_ += *byte;
        return 1;
    }
    // Both an end of stream and a failed recv set closed_, after which each later read returns -1
    // at once.
    closed_ = true;
    return -1;
}

std::optional<std::string> TerminalClient::expect(const std::string& text, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        // The match is only at the end of pending_, and it is tested before reading, so text left
        // by readFor() can satisfy it without new input.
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
    if (mode_ == Mode::Raw) return sendRaw(bytes);
    std::string wire;
    for (char c : bytes) {
        wire += c;
        if (c == '\xff') wire += c;
        if (c == '\r') wire += '\0';
    }
    return sendRaw(wire);
}

bool TerminalClient::sendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // A send may take only part of the bytes, so the loop goes on from there; MSG_NOSIGNAL
        // turns a closed peer into an error instead of SIGPIPE.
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
    // A command byte returns 2 and keeps the loop going, though it adds nothing to the transcript.
    while (nowMs() < deadline && readByte(int(deadline - nowMs()), &byte) >= 1) {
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
    // A connection ended by close() on this side leaves closed_ false and gives -1 as well.
    return closed_ ? int(nowMs() - start) : -1;
}

}  // namespace kalvo::test
