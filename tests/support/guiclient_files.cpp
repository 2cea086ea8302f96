/*
 * Serves the kernel's stream hints from one open-file state: an open loads the file into
 * contents_, reads hand it out by at_, writes append to it, and the close puts written contents on
 * disk. An error sends no report of its own; status_ holds it until hint 61 asks. In large mode a
 * read only sends the start packet, and each following hint 89 pulls one chunk of encoded_. Each
 * open resets the name, the contents and the position, so one stream is handled at a time.
 */
#include "tests/support/guiclient_files.h"

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kalvo::test {
namespace {

// Pads with zeros on the left, so dec(57, 5) gives "00057"; a value with more digits is not cut.
std::string dec(size_t value, int digits) {
    char text[32];
    snprintf(text, sizeof text, "%0*zu", digits, value);
    return text;
}

std::string status(int number) { return GuiClient::raw('T', dec(size_t(number), 8) + "00000"); }

}  // namespace

// Splits at "/" and refuses only a part that is exactly "..", so "a/../b" fails while "a..b"
// passes.
bool GuiClientFiles::safeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.size() > 255) return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..") return false;
    return true;
}

std::string GuiClientFiles::largeStart() { return GuiClient::raw('c', ""); }
std::string GuiClientFiles::largeData(int encoding, const std::string& encodedChunk) {
    return GuiClient::raw('d', std::to_string(encoding) + dec(encodedChunk.size(), 5) + encodedChunk);
}
std::string GuiClientFiles::largeEnd() { return GuiClient::raw('e', ""); }

std::string GuiClientFiles::nextChunk(size_t most) {
    const size_t n = std::min(most, contents_.size() - at_);
    std::string chunk = contents_.substr(at_, n);
    at_ += n;
    return chunk;
}

void GuiClientFiles::serve(GuiClient& client, int timeoutMs) {
    for (;;) {
        const auto frame = client.nextFrame(timeoutMs);
        if (!frame || frame->number == 2) return;
        answer(client, *frame);
    }
}

bool GuiClientFiles::answer(GuiClient& client, const GuiFrame& f) {
    const std::string& p = f.payload;
    switch (f.number) {
    case 56: {
        const int mode = p.empty() ? -1 : uint8_t(p[0]);
        const size_t length = p.size() > 1 ? uint8_t(p[1]) : 0;
        // A payload shorter than its length byte claims leaves the name empty, which safeName then
        // refuses with status 13.
        name_ = p.size() >= 2 + length ? p.substr(2, length) : std::string();
        open_ = false;
        contents_.clear();
        at_ = 0;
        if (!safeName(name_)) {
            refused_ += name_ + "\n";
            status_ = 13;
            return true;
        }
        if (mode != 0x00 && mode != 0x01 && mode != 0x09 && mode != 0x0A) {
            status_ = 22;
            return true;
        }
        writing_ = mode != 0x00;
        std::ifstream in(path(name_), std::ios::binary);
        // A missing file is an error only for mode 0x00; the other modes start from empty
        // contents. Modes 0x09 and 0x0A keep what was loaded, so later writes land behind it.
        if (in) contents_.assign(std::istreambuf_iterator<char>(in), {});
        if (mode == 0x00 && !in) {
            status_ = 2;
            return true;
        }
        if (mode == 0x01) contents_.clear();
        open_ = true;
        status_ = 0;
        return true;
    }
    case 57: {
        status_ = open_ ? 0 : 9;
        if (open_ && writing_) {
            const std::string part = path(name_) + ".part";
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out << contents_;
            // Closing before the test flushes the buffered bytes, so a failed write shows in the
            // stream state and stops the rename.
            out.close();
            if (!out || rename(part.c_str(), path(name_).c_str()) != 0) status_ = 28;
        }
        open_ = false;
        return true;
    }
    case 58:
        status_ = open_ && writing_ ? 0 : 9;
        // u16 gives -1 for a payload under two bytes, where substr(2) would throw.
        if (status_ == 0 && f.u16(0) >= 0) contents_ += p.substr(2, size_t(f.u16(0)));
        return true;
    case 59: {
        if (!open_) {
            client.send(GuiClient::raw('K', std::to_string(encoding_) + "00000"));
            status_ = 9;
            return true;
        }
        if (large_) {
            encoded_ = GuiClient::encodeStream(encoding_, contents_);
            at_ = 0;
            client.send(largeStart());
            return true;
        }
        // With chunk_ 1000 and a requested 4096, a file of 2500 bytes goes out as 1000, 1000 and
        // 500, then as an empty reply with status 10000.
        const std::string chunk = nextChunk(std::min(chunk_, size_t(std::max(f.u16(0), 0))));
        client.send(GuiClient::streamData(encoding_, chunk));
        status_ = chunk.empty() ? 10000 : 0;
        return true;
    }
    case 89: {
        // The clamp keeps substr from throwing when at_ lies beyond encoded_.
        const std::string chunk = encoded_.substr(std::min(at_, encoded_.size()), chunk_);
        at_ += chunk.size();
        client.send(chunk.empty() ? largeEnd() : largeData(encoding_, chunk));
        return true;
    }
    case 60: {
        const size_t length = p.empty() ? 0 : uint8_t(p[0]);
        const std::string name = p.size() >= 1 + length ? p.substr(1, length) : std::string();
        if (!safeName(name)) {
            refused_ += name + "\n";
            status_ = 13;
            return true;
        }
        status_ = remove(path(name).c_str()) == 0 ? 0 : 2;
        return true;
    }
    case 61:
        client.send(status(status_));
        return true;
    default:
        return false;
    }
}

}  // namespace kalvo::test
