// The scripted bus daemon of the tests: it listens on 127.0.0.1, takes the kernel's connection,
// sends requests the test writes as bytes, and decodes what the kernel answers with a reader of
// its own (nothing of the kernel's message code). Every read waits a bounded time.
//
// Reading a kernel message: the code byte, the u16 parameter count, then the parameters, each a
// short one (u16 length) except the fifth of a 7-parameter KERNELSTATUS (code 64) at revision 3
// and above, which is long (u32 length). The revision is the digit in the message's first
// parameter, the reply request-info block (u16 count 3, then the revision, request id and
// session name as short parameters).
//
// Keep-alives (ALIVESTATUS, code 69) that arrive while receive() waits for another message are
// counted and answered with `keepAliveAnswer` (-1: no answer).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kalvo::test {

// Bytes from hexadecimal pairs ("40 00 02"; blanks between pairs ignored). A bad text gives "".
std::string hexBytes(const std::string& text);
// Bytes as upper-case hexadecimal pairs separated by blanks.
std::string spacedHex(const std::string& bytes);

// Pieces of requests in the bus message format.
std::string busU16(unsigned value);
std::string busU32(uint32_t value);
std::string busShort(const std::string& bytes);  // u16 length, the bytes
std::string busLong(const std::string& bytes);   // u32 length, the bytes
// A request-info block of these items (a short parameter: u16 count, the items as short ones).
std::string busRequestInfo(const std::vector<std::string>& items);
// A message: the code byte, the u16 count and the parameters as given (already encoded).
std::string busMessage(int code, int count, const std::vector<std::string>& params);
// The scrambler of the security block (from the last byte to the first: c = p ^ k, k starting
// at 0xA5 and becoming (k * 29 + 0xA5 + c) mod 256 after each byte).
std::string busScramble(const std::string& bytes);
// A security block: flag 1 and the scrambled operator, co/div and password (flag 0: plain).
std::string busSecurity(const std::string& operatorId, const std::string& coDiv, const std::string& password,
                        int flag = 1);

// One message of the kernel.
struct KernelMessage {
    int code = -1;  // -1: none arrived (time-out or the connection ended)
    std::vector<std::string> params;
    std::string raw;  // all of its bytes
    // The reply request-info block's items (revision, request id, session name), or empty.
    std::vector<std::string> replyInfo() const;
};

class BusDaemon {
public:
    // Listens on 127.0.0.1:port (0: one the system picks).
    explicit BusDaemon(int port = 0);
    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    int port() const { return port_; }
    bool listening() const { return listener_ >= 0; }
    // Takes the kernel's connection: false when none came within `ms`.
    bool accept(int ms = 15000);
    bool connected() const { return connection_ >= 0; }
    // Sends bytes to the kernel: false when they did not all go out.
    bool send(const std::string& bytes);
    // The next message other than a keep-alive; code -1 when none came within `ms`.
    KernelMessage receive(int ms = 15000);
    // Exactly `n` bytes as they come (a shorter string at the time-out or end).
    std::string read(int n, int ms = 15000);
    // True when the kernel closed the connection within `ms` (what arrives meanwhile is dropped).
    bool closed(int ms = 15000);
    // Ends the connection (the listener stays).
    void hangUp();
    int keepAlives() const { return keepAlives_; }
    int keepAliveAnswer = '1';
    std::vector<KernelMessage> keepAliveMessages;

private:
    KernelMessage receiveOne(int ms);
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    int keepAlives_ = 0;
};

}  // namespace kalvo::test
