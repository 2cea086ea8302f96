// The scripted bus daemon of the tests.
#include "tests/support/bus_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace kalvo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as endless. With 0 it still reports data
// that has already arrived.
int left(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? int(ms) : 0;
}

// Reads a big-endian number, so 01 02 gives 258. The caller must make sure that at + width lies
// within bytes.
uint32_t big(const std::string& bytes, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
    return v;
}

}  // namespace

std::string hexBytes(const std::string& text) {
    std::string out;
    // -1 means no half-read pair. In "4F" the first digit sets high to 4 and the second gives 4 <<
    // 4 | 15 = 4F. A digit left over at the end makes the whole result empty.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return "";
        if (high < 0) {
            high = v;
        } else {
            out.push_back(char(high << 4 | v));
            high = -1;
        }
    }
    return high < 0 ? out : "";
}

std::string spacedHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string busU16(unsigned value) { return {char(value >> 8 & 0xFF), char(value & 0xFF)}; }
std::string busU32(uint32_t value) {
    return {char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
}
// The length prefix holds 16 bits, so bytes must not exceed 65535.
std::string busShort(const std::string& bytes) { return busU16(unsigned(bytes.size())) + bytes; }
std::string busLong(const std::string& bytes) { return busU32(uint32_t(bytes.size())) + bytes; }

// Two lengths are nested: each item has its own, and the block with its item count is wrapped once
// more as a single parameter.
std::string busRequestInfo(const std::vector<std::string>& items) {
    std::string block = busU16(unsigned(items.size()));
    for (const std::string& item : items) block += busShort(item);
    return busShort(block);
}

// The count is written as given and not compared with params, so a message can announce more or
// fewer parameters than it carries.
std::string busMessage(int code, int count, const std::vector<std::string>& params) {
    std::string out(1, char(code));
    out += busU16(unsigned(count));
    for (const std::string& p : params) out += p;
    return out;
}

// Works from the last byte to the first, and each key depends on the scrambled byte just produced.
// A final 41 becomes E4 with key A5, after which the key is 3A. An empty string stays empty.
std::string busScramble(const std::string& bytes) {
    std::string out = bytes;
    unsigned k = 0xA5;
    for (size_t i = out.size(); i-- > 0;) {
        const unsigned char c = static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>(k);
        out[i] = char(c);
        k = (k * 29 + 0xA5 + c) & 0xFF;
    }
    return out;
}

std::string busSecurity(const std::string& operatorId, const std::string& coDiv, const std::string& password,
                        int flag) {
    const std::string parts = busShort(operatorId) + busShort(coDiv) + busShort(password);
    // The flag byte stays outside the scrambling, so a reader can tell from it how to treat the
    // rest. The three parts are scrambled as one run, not one by one.
    return busShort(std::string(1, char(flag)) + (flag == 1 ? busScramble(parts) : parts));
}

std::vector<std::string> KernelMessage::replyInfo() const {
    std::vector<std::string> items;
    if (params.empty() || params[0].size() < 2) return items;
    const std::string& b = params[0];
    const uint32_t count = big(b, 0, 2);
    size_t at = 2;
    for (uint32_t i = 0; i < count; ++i) {
        // A block that ends before its announced count is rejected whole, without returning the
        // items read so far.
        if (at + 2 > b.size()) return {};
        const uint32_t n = big(b, at, 2);
        if (at + 2 + n > b.size()) return {};
        items.push_back(b.substr(at + 2, n));
        at += 2 + n;
    }
    return items;
}

BusDaemon::BusDaemon(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    socklen_t length = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        // After any failure listener_ is -1, which makes accept() return false at once and keeps
        // the destructor from closing the socket again.
        close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
}

BusDaemon::~BusDaemon() {
    hangUp();
    if (listener_ >= 0) close(listener_);
}

bool BusDaemon::accept(int ms) {
    if (listener_ < 0) return false;
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    // Only one connection is held at a time. The old one is dropped once a new client is waiting,
    // so a time-out leaves it usable.
    hangUp();
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool BusDaemon::send(const std::string& bytes) {
    size_t sent = 0;
    while (connection_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    // False without a connection, even when there was nothing to send.
    return connection_ >= 0 && sent == bytes.size();
}

// Returns whatever came before the time-out or the end of the stream, so callers must compare the
// size with n.
std::string BusDaemon::read(int n, int ms) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (connection_ >= 0 && int(out.size()) < n) {
        pollfd p{connection_, POLLIN, 0};
        if (poll(&p, 1, left(deadline)) != 1) break;
        char buffer[4096];
        // Never asks for more than is missing, so the bytes of the following message stay in the
        // socket.
        const size_t want = std::min(sizeof buffer, size_t(n) - out.size());
        const ssize_t got = recv(connection_, buffer, want, 0);
        if (got <= 0) break;
        out.append(buffer, size_t(got));
    }
    return out;
}

// One deadline spans the header and all parameters. If a parameter is cut short, the parts already
// read are discarded.
KernelMessage BusDaemon::receiveOne(int ms) {
    KernelMessage m;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::string head = read(3, left(deadline));
    if (head.size() < 3) return m;
    m.raw = head;
    const int code = static_cast<unsigned char>(head[0]);
    const uint32_t count = big(head, 1, 2);
    for (uint32_t i = 0; i < count; ++i) {
        int revision = -1;
        const std::vector<std::string> info = m.replyInfo();
        // Only a one-digit revision is understood. A missing or longer one leaves -1, which
        // selects the 2-byte length below. The block is parameter 0, so it is known by the time i
        // reaches 4.
        if (!info.empty() && info[0].size() == 1) revision = info[0][0] - '0';
        const int width = code == 64 && count == 7 && i == 4 && revision >= 3 ? 4 : 2;
        const std::string length = read(width, left(deadline));
        if (int(length.size()) < width) return KernelMessage{};
        const std::string bytes = read(int(big(length, 0, width)), left(deadline));
        if (bytes.size() < big(length, 0, width)) return KernelMessage{};
        m.raw += length + bytes;
        m.params.push_back(bytes);
    }
    m.code = code;
    return m;
}

// Messages of code 69 are counted, kept and answered here with one byte if keepAliveAnswer is not
// negative, so the caller gets the next other message. They do not extend the deadline.
KernelMessage BusDaemon::receive(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        KernelMessage m = receiveOne(left(deadline));
        if (m.code != 69) return m;
        ++keepAlives_;
        keepAliveMessages.push_back(m);
        if (keepAliveAnswer >= 0) send(std::string(1, char(keepAliveAnswer)));
    }
}

// Pending input is discarded to reach the end of the stream. Without a connection the answer is
// true, and a found end leaves the descriptor open until hangUp().
bool BusDaemon::closed(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (connection_ >= 0) {
        pollfd p{connection_, POLLIN, 0};
        if (poll(&p, 1, left(deadline)) != 1) return false;
        char buffer[4096];
        if (recv(connection_, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return true;
}

void BusDaemon::hangUp() {
    if (connection_ >= 0) close(connection_);
    // Lets accept() and the destructor call this whether or not a connection is open.
    connection_ = -1;
}

}  // namespace kalvo::test
