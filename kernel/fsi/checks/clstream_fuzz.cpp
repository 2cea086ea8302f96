// Fuzz target: a client stream of the C-Library driver against a GUI peer whose every answer
// comes from the input.
//
// The target opens a client stream through fs_attach, reads records with fs_read (FS_NEXT) into
// buffers of sizes the input picks, writes one record when the input asks, and closes the
// stream; then it reads the session's error stack to its end. The peer is scripted by the input,
// read as one stream of bytes from the front:
//   the target's choices  one byte each: the attach mode, every read's buffer size (0 ends the
//                         reads), whether to write
//   a status reply        4 bytes, a signed 32-bit number, little-endian (negative: none came)
//   a READ_STREAM reply   a kind byte, a length byte (at most 150 are kept), then the payload
//   encoded data          the bytes the reply's count asks for; the decoder copies them
// An input that runs out is a peer that went away: every further answer fails.
//
// The reader must stay inside every buffer (the sanitizers see to that), answer only 0 or an FS
// code, hand back nothing longer than the caller's buffer, and on success exactly the bytes the
// peer's decoder produced. A decoder that claims more than the buffer holds must be refused.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/fsi/fs_clientlink.h"
#include "kernel/fsi/fsi.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

struct Peer {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    bool gone = false;
    std::string produced;  // what the last decode handed over
    bool overclaimed = false;

    bool take(void* out, size_t n) {
        if (gone || size - pos < n) {
            gone = true;
            pos = size;
            return false;
        }
        memcpy(out, data + pos, n);
        pos += n;
        return true;
    }
    int byte() {
        uint8_t b = 0;
        return take(&b, 1) ? b : -1;
    }
};

Peer peer;

int sendHint(const FsClientHint* hint) {
    if (hint->length && !hint->bytes) fail("a hint announces bytes it does not carry");
    return 0;
}

int readReply(char* reply, char* kind) {
    const int k = peer.byte();
    const int n = peer.byte();
    if (k < 0 || n < 0) return -1;
    const size_t kept = std::min<size_t>(size_t(n), CLIENT_REPLY_SIZE);
    char payload[255];
    if (!peer.take(payload, size_t(n))) return -1;
    memcpy(reply, payload, kept);
    *kind = char(k);
    return int(kept);
}

int hintReply() {
    uint8_t b[4];
    if (!peer.take(b, 4)) return -1;
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
}

int readEncoded(int, char* raw, size_t count, char* out, size_t outSize, size_t* produced) {
    peer.produced.clear();
    peer.overclaimed = false;
    if (!peer.take(raw, count)) return -1;
    const size_t n = std::min(count, outSize);
    memcpy(out, raw, n);
    peer.produced.assign(raw, n);
    peer.overclaimed = count > outSize;
    *produced = count;
    return 0;
}

void checkCode(uint16_t rc, const char* call) {
    if (rc != 0 && (rc < FS_EENDOFFILE || rc > FS_EUNEXPECTED)) {
        fail(std::string(call) + " answered " + std::to_string(rc) + ", not an FS code");
    }
}

void readErrorStack() {
    uint16_t mode = FS_GE;
    for (int i = 0; i < 1000; ++i) {
        std::vector<char> buffer(FS_ERRREC_SIZE);
        FSIREQ r{buffer.data(), "FSI", nullptr, nullptr};
        uint16_t size = uint16_t(buffer.size()), length = 0;
        const uint16_t rc = fs_read(fs_errhandle(), mode, &r, &size, &length);
        if (rc) return;
        if (length > size) fail("an error record longer than its buffer");
        mode = FS_NEXT;
    }
    fail("the error stack does not end");
}

void seeds() {
    auto status = [](int32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(v) >> (8 * i));
        return s;
    };
    auto reply = [](char kind, const std::string& payload) {
        return std::string(1, kind) + char(payload.size()) + payload;
    };
    // Open for reading; read "hello", then end of file; write; close.
    kalvo::fuzz::writeSeed(
        "read-write", std::string("\x01", 1) + status(0) + "\x64" + reply('K', "100005") +
                          "hello" + "\x64" + reply('K', "000000") + status(10000) +
                          std::string("\0\x01", 2) + status(0) + status(0));
    kalvo::fuzz::writeSeed("refused", std::string("\x04", 1) + status(13));
    kalvo::fuzz::writeSeed("overlong", std::string("\x01", 1) + status(0) + "\x08" +
                                           reply('K', "300012") + "abcdefghijkl" +
                                           std::string("\0\0", 2) + status(0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    if (kalvo::fuzz::wantSeeds()) seeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    peer = Peer{};
    peer.data = data;
    peer.size = size;
    fsSessionStart();
    fsBindClientLink(FsClientLink{sendHint, readReply, hintReply, readEncoded});
    std::string fsName = "C-Library";
    FSIREQ setup{nullptr, fsName.c_str(), nullptr, nullptr};
    checkCode(fs_setup(0, &setup), "fs_setup");

    std::string path = "C:/client/data.txt";
    FSIREQ name{path.data(), fsName.c_str(), nullptr, nullptr};
    FSIFILEINFO info{};
    info.fileType = FS_CLIENTSTREAM;
    uint16_t handle = FS_NOHANDLE;
    const int mode = peer.byte();
    uint16_t rc = fs_attach(uint16_t(mode < 0 ? 1 : mode % 8), uint16_t(path.size()), &name,
                            &handle, &info, nullptr);
    checkCode(rc, "fs_attach");
    if (rc == 0) {
        for (int i = 0; i < 64; ++i) {
            const int bufferSize = peer.byte();
            if (bufferSize <= 0) break;
            std::vector<char> buffer(static_cast<size_t>(bufferSize));
            FSIREQ r{buffer.data(), fsName.c_str(), nullptr, nullptr};
            uint16_t capacity = uint16_t(bufferSize), length = 0;
            peer.produced.clear();
            peer.overclaimed = false;
            rc = fs_read(handle, FS_NEXT, &r, &capacity, &length);
            checkCode(rc, "fs_read");
            if (rc == 0) {
                if (length == 0 || length > bufferSize) fail("a record longer than the buffer");
                if (peer.overclaimed) fail("a decoder's overlong claim was accepted");
                if (std::string(buffer.data(), length) != peer.produced) {
                    fail("the record differs from what the decoder produced");
                }
            }
        }
        if (peer.byte() == 1) {
            std::string record = "written by the kernel";
            FSIREQ w{record.data(), fsName.c_str(), nullptr, nullptr};
            uint16_t length = uint16_t(record.size());
            checkCode(fs_write(handle, FS_INSERT, &w, &length), "fs_write");
        }
        checkCode(fs_detach(handle), "fs_detach");
    }
    readErrorStack();
    fsSessionEnd();
    return 0;
}
