// The client face of a scripted bus daemon, for tests of the client library and jobrun: it
// listens on 127.0.0.1, runs the test's script on a thread per accepted connection, decodes the
// client's requests with a reader of its own (nothing of the library's code) and sends replies
// the test writes as bytes. Every read waits a bounded time.
//
// Client requests: code byte, u16 count, then short parameters, except the fourth of an execute
// request (code 1), the input list, which is long (u32 length) when the request-info block's
// first item (the revision) is 3 or more.
#pragma once

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::test::busclient {

// Bytes from hexadecimal pairs ("40 00 02"; blanks ignored). A bad text gives "".
std::string unhex(const std::string& text);
// Bytes as upper-case hexadecimal pairs separated by blanks.
std::string hex(const std::string& bytes);
std::string u16(unsigned value);
std::string u32(uint32_t value);
std::string shortParam(const std::string& bytes);
std::string longParam(const std::string& bytes);
// A reply request-info block: u16 count and the items as short parameters, as one short param.
std::string replyInfo(const std::vector<std::string>& items);
// A block parameter (u16 length, u16 count, short items).
std::string block(const std::vector<std::string>& items);
// A message: code byte, u16 count, the parameters as given (already encoded).
std::string message(int code, int count, const std::vector<std::string>& params);
// Common replies: request-info block of revision 4, request id 0 and session `session`.
std::string newSession(int session, int revision = 4);
std::string daemonStatus(int status, int revision = 4);
// KERNELSTATUS with status, fail reason, sub-error and (when not empty) a list parameter that
// is given whole (already with its long length).
std::string kernelStatus(int status, int failReason, int subError,
                         const std::string& list = "", int revision = 4);
// A list body: u16 count and items (name short, value u32 or u16 by `longValues`).
std::string listBody(const std::vector<std::pair<std::string, std::string>>& items,
                     bool longValues = true);
// Reverses the credentials scrambler (from the last byte to the first, c = p ^ k, k starting at
// 0xA5 and becoming (k * 29 + 0xA5 + c) mod 256 after each byte).
std::string unscramble(const std::string& bytes);
// The short items of a security block after its flag byte (unscrambled when the flag is 1).
std::vector<std::string> securityItems(const std::string& securityBlock);
// The items of a request-info block (u16 count, short items).
std::vector<std::string> infoItems(const std::string& block);

struct Request {
    int code = -1;  // -1: none came (time-out or end of the connection)
    std::vector<std::string> params;
    std::string raw;
};

class ClientBusDaemon;

class Connection {
public:
    Connection(int fd, ClientBusDaemon* daemon) : fd_(fd), daemon_(daemon) {}
    // The next request; `asCode` (when not -1) decodes it under that code's rules.
    Request receive(int ms = 10000, int asCode = -1);
    bool send(const std::string& bytes);
    // True when the client closed the connection within `ms`.
    bool closed(int ms = 10000);
    void close();
    int fd() const { return fd_; }

private:
    int fd_;
    ClientBusDaemon* daemon_;
};

class ClientBusDaemon {
public:
    using Script = std::function<void(Connection&, int index)>;
    // Listens on 127.0.0.1:port (0: one the system picks); each accepted connection runs
    // `script` (with its index from 0) on a thread of its own.
    explicit ClientBusDaemon(Script script, int port = 0);
    ~ClientBusDaemon();
    ClientBusDaemon(const ClientBusDaemon&) = delete;
    ClientBusDaemon& operator=(const ClientBusDaemon&) = delete;
    int port() const { return port_; }
    // Every request the scripts received, in order.
    std::vector<Request> requests();
    void record(const Request& request);
    // Waits until the scripts of `n` connections have ended.
    bool waitScripts(int n, int ms = 10000);

private:
    Script script_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::vector<Request> requests_;
    int ended_ = 0;
};

// A listener that accepts one connection and sends `bytes` on it, then closes (a report
// output socket of a kernel).
class OneShotSender {
public:
    explicit OneShotSender(std::string bytes);
    ~OneShotSender();
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kalvo::test::busclient
