/*
 * Holds a scripted conversation over a socketpair, with the code under test on local_ and a thread
 * of its own on remote_. The thread takes one frame for each step, compares it, sends the reply
 * and stops at the first difference. It fills received_, matched_ and mismatch_ without a lock, so
 * a test must call finish(), which joins the thread, before it looks at them. The frame functions
 * can also be used alone on a stream socket.
 */
#include "tests/support/scripted_peer.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kalvo::test {

namespace {

// The time left is worked out again on each turn from a fixed deadline, so signals that interrupt
// poll do not lengthen the wait. Less than a millisecond left rounds to 0 and counts as a
// time-out.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            // An escape takes four characters and the terminator, as byte 10 gives "\x0a".
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string frame(char kind, const std::string& payload) {
    std::string out(1, kind);
    // The length goes low byte first, so 300 bytes give 0x2C and 0x01. Two bytes hold at most
    // 65535, which a payload must not exceed.
    out += static_cast<char>(payload.size() & 0xFF);
    out += static_cast<char>((payload.size() >> 8) & 0xFF);
    return out + payload;
}

bool readExact(int fd, void* out, size_t length, int timeoutMs) {
    // One deadline covers all the reads, so a sender that trickles bytes cannot stretch the wait.
    // On false, out may already hold part of the data.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<char*>(out);
    size_t done = 0;
    while (done < length) {
        if (!waitReadable(fd, deadline)) return false;
        const ssize_t got = read(fd, p + done, length - done);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool readFrame(int fd, char* kind, std::string* payload, int timeoutMs) {
    unsigned char head[3];
    if (!readExact(fd, head, sizeof head, timeoutMs)) return false;
    *kind = static_cast<char>(head[0]);
    // The head bytes are unsigned, so 0x2C and 0x01 join to 300 with no sign carried over.
    payload->assign(head[1] | (head[2] << 8), '\0');
    // An empty payload needs no second read. Otherwise the payload gets a timeoutMs of its own
    // after the one for the head.
    return payload->empty() || readExact(fd, payload->data(), payload->size(), timeoutMs);
}

bool writeAll(int fd, const void* bytes, size_t length) {
    const auto* p = static_cast<const char*>(bytes);
    while (length) {
        // With MSG_NOSIGNAL a closed far end gives an error here instead of a SIGPIPE that would
        // end the test program. send may take only part, so the loop goes on with the rest.
        const ssize_t put = send(fd, p, length, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script, int timeoutMs)
    : script_(std::move(script)), timeoutMs_(timeoutMs) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        mismatch_ = "socketpair failed";
        return;
    }
    local_ = fds[0];
    remote_ = fds[1];
    // The thread starts last because it uses remote_ at once. When socketpair fails no thread
    // exists, and finish() answers an empty list.
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // finish() may have joined the thread already, and a thread can be joined just once.
    if (thread_.joinable()) {
        // A peer still waiting for a frame ends at its time-out or when its end reports EOF.
        shutdown(local_, SHUT_RDWR);
        thread_.join();
    }
    if (local_ >= 0) close(local_);
    if (remote_ >= 0) close(remote_);
}

void ScriptedPeer::run() {
    for (size_t i = 0; i < script_.size(); ++i) {
        const PeerStep& step = script_[i];
        Received got{};
        if (!readFrame(remote_, &got.kind, &got.payload, timeoutMs_)) {
            mismatch_ = "step " + std::to_string(i) + ": no frame came";
            return;
        }
        // The frame is stored before it is compared, so finish() also shows the one that did not
        // match.
        received_.push_back(got);
        if (got.kind != step.kind || got.payload != step.payload) {
            mismatch_ = "step " + std::to_string(i) + ": got kind " + std::to_string(got.kind) +
                        " [" + printable(got.payload) + "], expected kind " +
                        std::to_string(step.kind) + " [" + printable(step.payload) + "]";
            return;
        }
        if (!step.reply.empty() && !writeAll(remote_, step.reply.data(), step.reply.size())) {
            mismatch_ = "step " + std::to_string(i) + ": reply not written";
            return;
        }
        // Closing ends the script, so closeAfter belongs on its last step. remote_ becomes -1 to
        // keep the destructor from closing the same number again.
        if (step.closeAfter) {
            close(remote_);
            remote_ = -1;
            break;
        }
    }
    matched_ = true;
}

const std::vector<ScriptedPeer::Received>& ScriptedPeer::finish() {
    if (thread_.joinable()) thread_.join();
    return received_;
}

}  // namespace kalvo::test
