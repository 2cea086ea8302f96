// A scripted character-terminal client: one TCP connection to a server on 127.0.0.1, read byte
// for byte up to each text the script expects, every read with a time-out, and written as the
// script says. It speaks no terminal protocol of its own; a later layer adds one on top.
//
//   TerminalClient term(port);
//   ASSERT_TRUE(term.expect("Username: "));
//   term.send("fred\r");
//
// Everything received is kept in order: expect() answers the bytes since the end of the
// previous expectation, up to and including the expected text, so a script can check what came
// between two prompts as well.
#pragma once

#include <optional>
#include <string>

namespace kalvo::test {

class TerminalClient {
public:
    // Connects to 127.0.0.1:port (connected() tells whether it worked).
    explicit TerminalClient(int port);
    ~TerminalClient();
    TerminalClient(const TerminalClient&) = delete;
    TerminalClient& operator=(const TerminalClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Reads until the bytes since the last expectation end with `text`; answers them (including
    // `text`). nullopt when `timeoutMs` passes without it or the server closes first; the bytes
    // read stay in pending() for the failure message.
    std::optional<std::string> expect(const std::string& text, int timeoutMs = 10000);
    // Sends all of `bytes`; false when the connection failed.
    bool send(const std::string& bytes);
    // Reads whatever arrives within `ms` (it never blocks longer) and answers it; it also joins
    // pending().
    std::string readFor(int ms);
    // Waits up to `timeoutMs` for the server to close the connection (reading and keeping what
    // still arrives). Answers the milliseconds waited, or -1 when it is still open.
    int waitClosed(int timeoutMs);
    // True once a read saw the server's close.
    bool closedByServer() const { return closed_; }
    // Bytes received since the end of the last expectation.
    const std::string& pending() const { return pending_; }
    // Every byte received so far.
    const std::string& transcript() const { return transcript_; }
    void close();

private:
    // One byte within `timeoutMs`: 1 read, 0 time-out, -1 closed or failed.
    int readByte(int timeoutMs, char* byte);

    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;
    std::string transcript_;
};

}  // namespace kalvo::test
