/*
 * Plays the server end of a socket protocol for tests: the encoders forward to the shared bus
 * helpers, while the decoder is separate. The acceptor thread of ClientBusDaemon starts a worker
 * for each connection, which wraps the socket in a Connection, runs the test's script and closes
 * the socket. Connection::receive() parses a request and passes it to ClientBusDaemon::record(),
 * so the workers and the test's thread share requests_ and ended_ under lock_. OneShotSender uses
 * Connection without a daemon to write fixed bytes to one client.
 */
#include "tests/support/bus_client_peer.h"

#include "tests/support/bus_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kalvo::test::busclient {

std::string unhex(const std::string& text) { return hexBytes(text); }
std::string hex(const std::string& bytes) { return spacedHex(bytes); }
std::string u16(unsigned v) { return busU16(v); }
std::string u32(uint32_t v) { return busU32(v); }
std::string shortParam(const std::string& b) { return busShort(b); }
std::string longParam(const std::string& b) { return busLong(b); }
std::string replyInfo(const std::vector<std::string>& items) { return busRequestInfo(items); }

std::string block(const std::vector<std::string>& items) { return replyInfo(items); }

std::string message(int code, int count, const std::vector<std::string>& params) {
    return busMessage(code, count, params);
}

// Numbers travel as decimal text: session 7 at revision 4 gives the items "4", "0", "7", an
// 11-byte block, so the parameter is 00 0B 00 03 00 01 34 00 01 30 00 01 37.
std::string newSession(int session, int revision) {
    return message(2, 1, {replyInfo({std::to_string(revision), "0", std::to_string(session)})});
}

std::string daemonStatus(int status, int revision) {
    return message(1, 2, {replyInfo({std::to_string(revision), "0", "1"}),
                          shortParam(std::to_string(status))});
}

std::string kernelStatus(int status, int failReason, int subError, const std::string& list,
                         int revision) {
    std::vector<std::string> params = {replyInfo({std::to_string(revision), "0", "1"}),
                                       shortParam(std::to_string(status)),
                                       shortParam(std::to_string(failReason)),
                                       shortParam(std::to_string(subError))};
    // The list goes in unwrapped because it already has its length; the message count then becomes
    // 5 instead of 4.
    if (!list.empty()) params.push_back(list);
    return message(0, static_cast<int>(params.size()), params);
}

// With short values, the single pair A=1 gives 00 01 00 01 41 00 01 31. The caller still has to
// put a length in front before using it as a parameter.
std::string listBody(const std::vector<std::pair<std::string, std::string>>& items,
                     bool longValues) {
    std::string out = u16(static_cast<unsigned>(items.size()));
    for (const auto& [name, value] : items) {
        out += shortParam(name);
        out += longValues ? longParam(value) : shortParam(value);
    }
    return out;
}

std::string unscramble(const std::string& bytes) {
    std::string out = bytes;
    unsigned k = 0xA5;
    for (size_t i = out.size(); i-- > 0;) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out[i] = static_cast<char>(c ^ k);
        // The key advances on the scrambled byte, so it must come from the input and not from the
        // restored text. A last byte E4 gives 41 with key A5, and the next key is (165 * 29 + 165
        // + 228) mod 256 = 3A.
        k = (k * 29 + 0xA5 + c) & 0xFF;
    }
    return out;
}

namespace {
// Stops at the first item that runs past the end and keeps those before it, so a cut block yields
// fewer items than count.
std::vector<std::string> shortItems(const std::string& b, size_t at, size_t count) {
    std::vector<std::string> items;
    for (size_t i = 0; i < count && at + 2 <= b.size(); ++i) {
        const size_t n = (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
        if (at + 2 + n > b.size()) break;
        items.push_back(b.substr(at + 2, n));
        at += 2 + n;
    }
    return items;
}
}  // namespace

std::vector<std::string> securityItems(const std::string& sec) {
    if (sec.empty()) return {};
    const std::string body = sec[0] == 1 ? unscramble(sec.substr(1)) : sec.substr(1);
    // A security block carries no item count, so reading runs to the end of the body, with 16
    // items as the upper limit.
    return shortItems(body, 0, 16);
}

std::vector<std::string> infoItems(const std::string& b) {
    if (b.size() < 2) return {};
    const size_t count = (static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]);
    return shortItems(b, 2, count);
}

namespace {

// One deadline covers all the partial reads of a call. A zero-length read succeeds without
// touching the socket, which lets empty parameters through.
bool readExactly(int fd, std::string* out, size_t n, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t got = 0;
    out->assign(n, '\0');
    while (got < n) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        const ssize_t r = ::recv(fd, out->data() + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

uint32_t be(const std::string& b) {
    uint32_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    return v;
}

}  // namespace

// The time limit applies to each read, not to the whole request. A request cut off midway comes
// back as an empty Request with code -1 and is not recorded.
Request Connection::receive(int ms, int asCode) {
    Request r;
    std::string head;
    if (!readExactly(fd_, &head, 3, ms)) return r;
    const int count = static_cast<int>(be(head.substr(1, 2)));
    r.raw = head;
    int revision = 4;
    for (int i = 0; i < count; ++i) {
        const int code = asCode >= 0 ? asCode : static_cast<unsigned char>(head[0]);
        // The width depends on the revision taken from parameter 0, so parameters must be decoded
        // in order. Without a readable info block the initial 4 stands, and the fourth parameter
        // of code 1 has a 4-byte length.
        const bool isLong = code == 1 && i == 3 && revision >= 3;
        std::string len, bytes;
        if (!readExactly(fd_, &len, isLong ? 4 : 2, ms) ||
            !readExactly(fd_, &bytes, be(len), ms)) {
            return Request{};
        }
        r.raw += len + bytes;
        r.params.push_back(bytes);
        if (i == 0) {
            const auto items = infoItems(bytes);
            if (!items.empty()) revision = atoi(items[0].c_str());
        }
    }
    // The code really received is stored, even when asCode chose the decoding rules.
    r.code = static_cast<unsigned char>(head[0]);
    if (daemon_) daemon_->record(r);
    return r;
}

bool Connection::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Data still arriving is read and dropped, since the end of the stream shows only after it. A
// receive error also counts as closed.
bool Connection::closed(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char scratch[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            const ssize_t r = ::recv(fd_, scratch, sizeof scratch, 0);
            if (r <= 0) return true;
        }
    }
    return false;
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless: the worker closes after the script, which may have done so
    // itself.
    fd_ = -1;
}

namespace {
int listenLoopback(int port, int* chosen) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the system picks the port at bind, so the real number has to be read back from
    // the socket.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *chosen = ntohs(a.sin_port);
    return fd;
}
}  // namespace

ClientBusDaemon::ClientBusDaemon(Script script, int port) : script_(std::move(script)) {
    listener_ = listenLoopback(port, &port_);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    acceptor_ = std::thread([this] {
        for (int index = 0;; ++index) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // The wake pipe is checked before accepting, so shutdown wins over a client that is
            // already waiting.
            if (poll(p, 2, -1) <= 0 || p[1].revents) return;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> hold(lock_);
            // The index is captured by value because the loop moves on while the script runs.
            // lock_ is held only to add the thread; the script runs without it, as receive() needs
            // it for record().
            workers_.emplace_back([this, fd, index] {
                Connection c(fd, this);
                script_(c, index);
                c.close();
                std::lock_guard<std::mutex> done(lock_);
                ++ended_;
            });
        }
    });
}

ClientBusDaemon::~ClientBusDaemon() {
    if (wake_[1] >= 0) {
        const char c = 'x';
        (void)!write(wake_[1], &c, 1);
    }
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor has ended, so workers_ can no longer grow. Joining must happen without lock_,
    // because each worker takes it to count its end.
    for (std::thread& t : workers_) t.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : wake_) if (fd >= 0) ::close(fd);
}

std::vector<Request> ClientBusDaemon::requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

void ClientBusDaemon::record(const Request& request) {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(request);
}

// Counts ended scripts, not open ones, and polls every 10 ms; the lock is released before each
// sleep so that workers can finish.
bool ClientBusDaemon::waitScripts(int n, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (ended_ >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

OneShotSender::OneShotSender(std::string bytes) {
    listener_ = listenLoopback(0, &port_);
    thread_ = std::thread([this, bytes] {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        Connection c(fd, nullptr);
        c.send(bytes);
        c.close();
    });
}

OneShotSender::~OneShotSender() {
    // May wait up to 10 seconds if no client ever connects, the limit of the thread's poll. The
    // listener must stay open until then.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

}  // namespace kalvo::test::busclient
