// The crowd of telnet clients.
#include "tests/support/terminal_burst.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace kalvo::test {
namespace {

// Drives many non-blocking telnet connections from one thread through a single epoll set. open()
// starts the connections, and pump() is where they progress: it reads each ready client through
// readFrom(), which runs the bytes through takeData() and telnetByte() and sends the collected
// replies, then applies the time limits. settle() and waitServerClosed() are loops around pump().
// A client's state lives in its BurstClient, found by its index in clients_, and decide() fixes
// its outcome once. Nothing is read or timed out unless the caller keeps calling one of these
// three.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNewEnviron = 39;
constexpr uint8_t kIs = 0, kSend = 1;
// Caps the text kept per client. Bytes past it are still parsed but not stored, so a prompt, a
// screen clear or a refusal mark counts only within the first 4096 data bytes.
constexpr size_t kKeptData = 4096;
// kData must stay 0: BurstClient starts telnetState at 0, so a new client begins in plain data.
enum : uint8_t { kData, kGotIac, kGotVerb, kInSb, kSbIac };

bool clientWill(uint8_t option) {
    return option == kSga || option == kNewEnviron || option == kTtype || option == kBinary;
}
bool clientDo(uint8_t option) { return option == kSga || option == kBinary || option == kEcho; }

// The brace list keeps zero bytes, so option 0 gives three bytes too: WILL BINARY is 255 251 0.
std::string command(uint8_t verb, uint8_t option) {
    return std::string{char(kIac), char(verb), char(option)};
}

bool endsWith(const std::string& text, const char* tail) {
    const size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

int64_t TerminalBurst::nowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

const char* TerminalBurst::name(BurstOutcome outcome) {
    switch (outcome) {
        case BurstOutcome::Pending: return "pending";
        case BurstOutcome::Prompted: return "prompted";
        case BurstOutcome::LoggedOn: return "logged on";
        case BurstOutcome::Refused: return "refused";
        case BurstOutcome::Closed: return "closed";
        case BurstOutcome::Hung: return "hung";
        case BurstOutcome::Stalled: return "stalled";
    }
    // Reached only by a value outside the enum; a new outcome needs a case here and a place in the
    // list in counts().
    return "?";
}

TerminalBurst::TerminalBurst(int port, BurstOptions options)
    : port_(port), options_(std::move(options)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

TerminalBurst::~TerminalBurst() {
    closeAll();
    if (epoll_ >= 0) ::close(epoll_);
}

int TerminalBurst::open(int count) {
    const int first = size();
    clients_.reserve(clients_.size() + size_t(count));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port_));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        clients_.emplace_back();
        BurstClient& c = clients_.back();
        c.startUs = nowUs();
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0 || (connect(c.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
                         errno != EINPROGRESS)) {
            decide(c, BurstOutcome::Closed);
            continue;
        }
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        // The index is stored rather than a pointer, since a later open() may move the clients
        // when the vector grows.
        e.data.u64 = uint64_t(first + i);
        epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
    }
    return first;
}

void TerminalBurst::send(BurstClient& c, const std::string& bytes) {
    if (c.fd < 0 || bytes.empty()) return;
    // The replies are a few bytes on a fresh connection: the socket buffer always takes them.
    if (::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        decide(c, BurstOutcome::Closed);
}

void TerminalBurst::decide(BurstClient& c, BurstOutcome outcome) {
    // The first outcome wins: a logged-on client whose server closes later stays logged on and
    // keeps its time.
    if (c.outcome != BurstOutcome::Pending) return;
    c.outcome = outcome;
    const int64_t at = nowUs() - c.startUs;
    if (outcome == BurstOutcome::LoggedOn) c.logonUs = at;
    else c.endUs = at;
}

void TerminalBurst::telnetByte(BurstClient& c, uint8_t byte, std::string* reply) {
    switch (c.telnetState) {
        case kData:
            if (byte == kIac) c.telnetState = kGotIac;
            else if (c.data.size() < kKeptData) c.data += char(byte);
            return;
        case kGotIac:
            if (byte == kIac) {
                if (c.data.size() < kKeptData) c.data += char(byte);
                c.telnetState = kData;
            } else if (byte == kSb) {
                c.sub.clear();
                c.telnetState = kInSb;
            } else if (byte >= kWill) {
                c.verb = byte;
                c.telnetState = kGotVerb;
            } else {
                c.telnetState = kData;
            }
            return;
        case kGotVerb: {
            c.telnetState = kData;
            if (c.verb == kDo || c.verb == kDont) {
                // want is the state this side will be in afterwards. DO SGA (255 253 3) turns
                // will[3] from 0 to 1 and sends 255 251 3; a repeat changes nothing and gets no
                // answer, which keeps the two sides from answering each other for ever. A DO for
                // an unsupported option leaves the 0 but is still refused with WONT each time.
                const uint8_t want = c.verb == kDo && clientWill(byte);
                if (c.will[byte] != want) {
                    c.will[byte] = want;
                    *reply += command(want ? kWill : kWont, byte);
                } else if (c.verb == kDo && !want) {
                    *reply += command(kWont, byte);
                }
            } else {
                const uint8_t want = c.verb == kWill && clientDo(byte);
                if (c.doing[byte] != want) {
                    c.doing[byte] = want;
                    *reply += command(want ? kDo : kDont, byte);
                } else if (c.verb == kWill && !want) {
                    *reply += command(kDont, byte);
                }
            }
            return;
        }
        case kInSb:
            if (byte == kIac) c.telnetState = kSbIac;
            else c.sub += char(byte);
            return;
        case kSbIac:
            // Within a subnegotiation IAC SE ends it; a doubled 255 stands for one data byte, so
            // the second one is kept.
            if (byte != kSe) {
                c.sub += char(byte);
                c.telnetState = kInSb;
                return;
            }
            c.telnetState = kData;
            if (c.sub.size() >= 2 && uint8_t(c.sub[1]) == kSend) {
                const uint8_t option = uint8_t(c.sub[0]);
                if (option == kTtype) {
                    *reply += std::string{char(kIac), char(kSb), char(kTtype), char(kIs)} + "XTERM" +
                              std::string{char(kIac), char(kSe)};
                } else if (option == kNewEnviron) {
                    *reply += std::string{char(kIac), char(kSb), char(kNewEnviron), char(kIs),
                                          char(kIac), char(kSe)};
                }
            }
            return;
    }
}

void TerminalBurst::takeData(BurstClient& c, const uint8_t* bytes, int length, std::string* reply) {
    // Checking after each byte finds a prompt even when one recv brings more text after it, as
    // endsWith() looks only at the end of the data.
    for (int i = 0; i < length; ++i) {
        telnetByte(c, bytes[i], reply);
        if (c.outcome != BurstOutcome::Pending || c.telnetState != kData) continue;
        if (c.stage == 0 && endsWith(c.data, "Username: ")) {
            c.promptUs = nowUs() - c.startUs;
            if (!options_.logOn) {
                decide(c, BurstOutcome::Prompted);
                continue;
            }
            *reply += options_.user + std::string("\r\0", 2);
            c.stage = 1;
        } else if (c.stage == 1 && endsWith(c.data, "Password: ")) {
            *reply += options_.password + std::string("\r\0", 2);
            c.stage = 2;
            // Remembers where the text stood at the password prompt, so that a screen clear sent
            // before it does not count as the logon.
            c.clearFrom = c.data.size();
        } else if (c.stage == 2 && c.data.find("\x1b[2J", c.clearFrom) != std::string::npos) {
            decide(c, BurstOutcome::LoggedOn);
        }
    }
}

void TerminalBurst::readFrom(int index) {
    BurstClient& c = clients_[size_t(index)];
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            // Negotiation bytes count too, so a server that only negotiates makes a client
            // stalled, not hung.
            if (c.firstByteUs < 0) c.firstByteUs = nowUs() - c.startUs;
            std::string reply;
            takeData(c, buffer, int(n), &reply);
            send(c, reply);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        // The server closed (or the connection failed).
        decide(c, c.data.find(options_.refusalMark) != std::string::npos ? BurstOutcome::Refused
                                                                         : BurstOutcome::Closed);
        // Closing takes the socket out of epoll, which would otherwise report the ended connection
        // at every wait.
        close(index);
        return;
    }
}

void TerminalBurst::checkLimits() {
    const int64_t now = nowUs();
    for (BurstClient& c : clients_) {
        if (c.outcome != BurstOutcome::Pending) continue;
        const int64_t spent = now - c.startUs;
        // With the default limits a silent client is hung after 10 s, and one that got a byte but
        // no logon is stalled after 60 s. The socket stays open in both cases.
        if (c.firstByteUs < 0 && spent > int64_t(options_.hangMs) * 1000)
            decide(c, BurstOutcome::Hung);
        else if (spent > int64_t(options_.logonMs) * 1000)
            decide(c, BurstOutcome::Stalled);
    }
}

void TerminalBurst::pump(int ms) {
    epoll_event events[256];
    const int64_t end = nowUs() + int64_t(ms) * 1000;
    for (;;) {
        const int64_t left = (end - nowUs()) / 1000;
        // A wait lasts at most 100 ms, so limits are checked even when no client receives
        // anything. Once the time is up the wait is 0, which makes pump(0) a look at what is ready
        // now.
        const int n = epoll_wait(epoll_, events, 256, left > 0 ? int(std::min<int64_t>(left, 100)) : 0);
        for (int i = 0; i < n; ++i) readFrom(int(events[i].data.u64));
        checkLimits();
        // A full batch of 256 may have left more clients ready, so another round follows even past
        // the end.
        if (nowUs() >= end && n < 256) return;
    }
}

bool TerminalBurst::settle(int ms) {
    const int64_t end = nowUs() + int64_t(ms) * 1000;
    for (;;) {
        if (count(BurstOutcome::Pending) == 0) return true;
        if (nowUs() >= end) return false;
        // Each pump runs its full 50 ms, so the return can come that much later than the last
        // outcome or the limit.
        pump(50);
    }
}

void TerminalBurst::close(int index) {
    BurstClient& c = clients_[size_t(index)];
    if (c.fd < 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
}

void TerminalBurst::closeAll() {
    for (int i = 0; i < size(); ++i) close(i);
}

int TerminalBurst::waitServerClosed(int ms) {
    const int64_t end = nowUs() + int64_t(ms) * 1000;
    for (;;) {
        int open = 0;
        for (const BurstClient& c : clients_) open += c.fd >= 0;
        if (open == 0 || nowUs() >= end) return open;
        pump(20);
    }
}

int TerminalBurst::count(BurstOutcome outcome) const {
    return int(std::count_if(clients_.begin(), clients_.end(),
                             [&](const BurstClient& c) { return c.outcome == outcome; }));
}

std::string TerminalBurst::counts() const {
    std::string text;
    for (BurstOutcome o : {BurstOutcome::Pending, BurstOutcome::Prompted, BurstOutcome::LoggedOn,
                           BurstOutcome::Refused, BurstOutcome::Closed, BurstOutcome::Hung,
                           BurstOutcome::Stalled})
        text += std::string(name(o)) + " " + std::to_string(count(o)) + "; ";
    return text;
}

std::vector<int64_t> TerminalBurst::logonTimes(int first) const {
    std::vector<int64_t> times;
    // Passing the index open() returned limits the times to that batch and later ones; sorting
    // drops the link to the client.
    for (size_t i = size_t(first); i < clients_.size(); ++i)
        if (clients_[i].outcome == BurstOutcome::LoggedOn) times.push_back(clients_[i].logonUs);
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace kalvo::test
