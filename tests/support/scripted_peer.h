// A scripted peer at one end of a socketpair(AF_UNIX, SOCK_STREAM), for code that talks to
// another program through a message link.
//
// The peer reads frames of the form
//
//   offset  size    field
//   0       1       kind
//   1       2       payload length, little-endian
//   3       length  payload
//
// and answers each with the step's reply bytes, written as they are (build them with frame()).
// Every wait has a time-out, so a missing message fails a test rather than hanging it.
#pragma once

#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

namespace kalvo::test {

// One frame's bytes.
std::string frame(char kind, const std::string& payload);

// Reads one frame from fd within timeoutMs: true with kind and payload, false on time-out, end
// of stream or error.
bool readFrame(int fd, char* kind, std::string* payload, int timeoutMs);
// Reads exactly `length` bytes within timeoutMs.
bool readExact(int fd, void* out, size_t length, int timeoutMs);
// Writes all bytes (MSG_NOSIGNAL).
bool writeAll(int fd, const void* bytes, size_t length);

struct PeerStep {
    char kind;            // expected frame kind
    std::string payload;  // expected payload
    std::string reply;    // bytes written back after the frame came
    bool closeAfter = false;  // close the peer's end after the reply
};

class ScriptedPeer {
  public:
    struct Received {
        char kind;
        std::string payload;
    };

    // Starts the peer thread on a new socketpair.
    explicit ScriptedPeer(std::vector<PeerStep> script, int timeoutMs = 3000);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The end the code under test uses (owned by the peer object).
    int localFd() const { return local_; }
    // Waits for the script to end and answers what the peer received, in order.
    const std::vector<Received>& finish();
    // Whether every frame matched its step and the whole script ran.
    bool matched() const { return matched_; }
    // A readable account of the first mismatch.
    const std::string& mismatch() const { return mismatch_; }

  private:
    void run();

    std::vector<PeerStep> script_;
    int timeoutMs_;
    int local_ = -1;
    int remote_ = -1;
    std::thread thread_;
    std::vector<Received> received_;
    bool matched_ = false;
    std::string mismatch_;
};

}  // namespace kalvo::test
