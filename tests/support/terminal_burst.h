// A crowd of telnet clients on one thread: many connections to a terminal server on 127.0.0.1,
// opened at once, each logging on by the same script and then staying connected, as people at
// Debian's telnet would. The load benchmark and the burst tests drive the server with it.
//
//   TerminalBurst burst(port);
//   burst.open(200);                       // 200 connects at once
//   burst.settle(60000);                   // until each is logged on, refused, closed or hung
//   burst.count(BurstOutcome::LoggedOn);
//
// Each client answers the option negotiation as Debian's telnet (inetutils 2.4) does:
//   server sends          client answers
//   DO SGA / WILL SGA     WILL SGA / DO SGA
//   DO NEW-ENVIRON        WILL NEW-ENVIRON, and to its SEND: IS with no variables
//   DO TERMINAL-TYPE      WILL TERMINAL-TYPE, and to each SEND: IS "XTERM"
//   DO BINARY / WILL BINARY  WILL BINARY / DO BINARY
//   WILL ECHO             DO ECHO
//   any other DO / WILL   WONT / DONT
// A request that leaves the option as it is gets no answer. The script: at "Username: " it
// sends the user and Enter (CR NUL), at "Password: " the password and Enter; the client is
// logged on when the screen is cleared ("ESC [2J") after the password. What comes later is read
// and dropped.
//
// Outcomes: prompted (without logOn, at "Username: "); logged on; refused (the server closed after a line holding the refusal mark);
// closed (the server closed without it, or a read failed); hung (no byte at all within the
// hang limit); stalled (bytes came, but the logon did not end within the logon limit).
// Times are from the client's connect call, in microseconds of the monotonic clock.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kalvo::test {

enum class BurstOutcome { Pending, Prompted, LoggedOn, Refused, Closed, Hung, Stalled };

struct BurstOptions {
    // false: a client stops at "Username: " (outcome prompted) and sends nothing more.
    bool logOn = true;
    std::string user = "demo";
    std::string password = "x";
    // The text a refusal line holds.
    std::string refusalMark = "KAL-VO Server cannot take this session: ";
    int hangMs = 10000;    // no byte within this: hung
    int logonMs = 60000;   // not logged on within this: stalled
};

struct BurstClient {
    int fd = -1;
    BurstOutcome outcome = BurstOutcome::Pending;
    int64_t startUs = 0;      // the connect call
    int64_t firstByteUs = -1;  // first byte received, from startUs
    int64_t promptUs = -1;     // "Username: " received
    int64_t logonUs = -1;      // logged on
    int64_t endUs = -1;        // outcome decided (refused, closed, hung, stalled)
    std::string data;          // the data bytes received (negotiation taken out), up to 4 KB
    // Telnet and script state.
    int stage = 0;  // 0 waiting for the user prompt, 1 for the password prompt, 2 for the clear
    size_t clearFrom = 0;
    uint8_t telnetState = 0, verb = 0;
    std::string sub;
    uint8_t will[256] = {}, doing[256] = {};  // 1 once this side said WILL / DO the option
};

class TerminalBurst {
public:
    explicit TerminalBurst(int port, BurstOptions options = {});
    ~TerminalBurst();
    TerminalBurst(const TerminalBurst&) = delete;
    TerminalBurst& operator=(const TerminalBurst&) = delete;

    // Starts `count` connections at once; answers the index of the first.
    int open(int count);
    // Handles what arrives for up to `ms` (0: only what is there now), deciding outcomes as
    // their limits pass.
    void pump(int ms);
    // Pumps until no client is pending, or for `ms` at most; true when none is pending.
    bool settle(int ms);
    // Closes one client's connection (its outcome stays); closeAll closes every one.
    void close(int index);
    void closeAll();
    // Waits up to `ms` until the server has closed every open connection, reading and dropping
    // what still arrives; answers the connections still open.
    int waitServerClosed(int ms);

    int size() const { return int(clients_.size()); }
    const BurstClient& client(int index) const { return clients_[size_t(index)]; }
    int count(BurstOutcome outcome) const;
    // Every outcome with its count ("pending 0; prompted 0; logged on 3; ..."), for a failure
    // message.
    std::string counts() const;
    // Logon times (microseconds) of the logged-on clients from `first` on, sorted.
    std::vector<int64_t> logonTimes(int first = 0) const;

    static int64_t nowUs();
    static const char* name(BurstOutcome outcome);

private:
    void readFrom(int index);
    void takeData(BurstClient& c, const uint8_t* bytes, int length, std::string* reply);
    void telnetByte(BurstClient& c, uint8_t byte, std::string* reply);
    void send(BurstClient& c, const std::string& bytes);
    void decide(BurstClient& c, BurstOutcome outcome);
    void checkLimits();

    int port_;
    BurstOptions options_;
    int epoll_ = -1;
    std::vector<BurstClient> clients_;
};

}  // namespace kalvo::test
