// A scripted character-terminal client: one TCP connection to a server on 127.0.0.1, read byte
// for byte up to each text the script expects, every read with a time-out, and written as the
// script says.
//
//   TerminalClient term(port);
//   ASSERT_TRUE(term.expect("Username: "));
//   term.send("fred\r");
//
// Everything received is kept in order: expect() answers the bytes since the end of the
// previous expectation, up to and including the expected text, so a script can check what came
// between two prompts as well.
//
// Telnet mode (the default) is a minimal telnet client: on connecting it sends WONT
// TERMINAL-TYPE and WONT NEW-ENVIRON (a server's negotiation then ends at once); it answers each
// option the server offers (WILL) with DO and each it asks for (DO) with WONT, once per option;
// subnegotiations and other commands are dropped; IAC IAC is one data byte 255. Only data bytes
// reach pending() and transcript(); the commands received are in commands(). send() doubles
// 255 and sends Enter ("\r") as CR NUL. Raw mode sends and keeps every byte as it is (the tests
// of the negotiation itself).
#pragma once

#include <optional>
#include <string>

namespace kalvo::test {

class TerminalClient {
public:
    enum class Mode { Telnet, Raw };
    // Connects to 127.0.0.1:port (connected() tells whether it worked).
    explicit TerminalClient(int port, Mode mode = Mode::Telnet);
    ~TerminalClient();
    TerminalClient(const TerminalClient&) = delete;
    TerminalClient& operator=(const TerminalClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Reads until the bytes since the last expectation end with `text`; answers them (including
    // `text`). nullopt when `timeoutMs` passes without it or the server closes first; the bytes
    // read stay in pending() for the failure message.
    std::optional<std::string> expect(const std::string& text, int timeoutMs = 10000);
    // Sends all of `bytes` (in telnet mode 255 doubled, CR as CR NUL); false when the connection
    // failed.
    bool send(const std::string& bytes);
    // Sends the bytes exactly as given.
    bool sendRaw(const std::string& bytes);
    // Telnet mode: every command received, as its bytes (IAC included), in order.
    const std::string& commands() const { return commands_; }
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
    // One byte within `timeoutMs`: 1 a data byte, 2 a byte of a telnet command, 0 time-out, -1
    // closed or failed.
    int readByte(int timeoutMs, char* byte);

    // Telnet mode: takes one received byte; true when it is data.
    bool telnetByte(unsigned char byte);

    int fd_ = -1;
    Mode mode_ = Mode::Telnet;
    bool closed_ = false;
    enum class State { Data, Iac, Verb, Sb, SbIac } state_ = State::Data;
    unsigned char verb_ = 0;
    unsigned char answered_[2][256] = {};  // DO and WONT sent per option
    std::string commands_;
    std::string pending_;
    std::string transcript_;
};

}  // namespace kalvo::test
