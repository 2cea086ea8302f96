#include "tests/support/guiclient.h"

#include <stdio.h>
#include <time.h>

#include <stdexcept>

namespace kalvo::test {
namespace {

const std::string kPrefix = "\x1b{!";

std::string dec(int64_t value, int digits) {
    char text[32];
    if (value < 0)
        snprintf(text, sizeof text, "-%0*lld", digits - 1, static_cast<long long>(-value));
    else
        snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(value));
    return text;
}

std::string hint(char code, const std::string& fields) {
    if (fields.find('\x03') != std::string::npos)
        throw std::invalid_argument("a reverse hint field holds the break byte 0x03");
    return kPrefix + code + fields;
}

long long nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

GuiClient::GuiClient(int port, bool crNullPad) : term_(port), crNullPad_(crNullPad) {}

bool GuiClient::fill(size_t count, int timeoutMs) {
    const long long end = nowMs() + timeoutMs;
    while (buffer_.size() < count) {
        if (term_.closedByServer()) return false;
        const long long left = end - nowMs();
        if (left <= 0) return false;
        const std::string got = term_.readFor(int(left < 50 ? left : 50));
        for (char c : got) {
            if (crNullPad_ && lastWasCr_ && c == '\0') {
                // the pair CR NUL arrived; the padding NUL after it is dropped
                lastWasCr_ = false;
                buffer_ += c;
                padPending_ = true;
                continue;
            }
            if (padPending_) {
                padPending_ = false;
                if (c == '\0') continue;
            }
            lastWasCr_ = c == '\r';
            buffer_ += c;
        }
    }
    return true;
}

bool GuiClient::expectStart(int timeoutMs) {
    if (!fill(10, timeoutMs)) {
        failure_ = "no \"GUI START\" line";
        return false;
    }
    if (buffer_.compare(0, 10, "GUI START\n") != 0) {
        failure_ = "the stream does not start with \"GUI START\": " + hex(buffer_.substr(0, 10));
        return false;
    }
    buffer_.erase(0, 10);
    return true;
}

std::optional<GuiFrame> GuiClient::nextFrame(int timeoutMs) {
    if (!failure_.empty()) return std::nullopt;
    if (!fill(5, timeoutMs)) {
        if (!buffer_.empty()) failure_ = "a cut frame: " + hex(buffer_);
        return std::nullopt;
    }
    if (buffer_.compare(0, 3, kPrefix) != 0) {
        failure_ = "a bad prefix: " + hex(buffer_.substr(0, 5));
        return std::nullopt;
    }
    const size_t length = (uint8_t(buffer_[3]) << 8) | uint8_t(buffer_[4]);
    if (length < 6) {
        failure_ = "a frame length below 6: " + std::to_string(length);
        return std::nullopt;
    }
    if (!fill(length, timeoutMs)) {
        failure_ = "a cut frame of " + std::to_string(length) + " bytes: " + hex(buffer_);
        return std::nullopt;
    }
    GuiFrame frame;
    frame.number = uint8_t(buffer_[5]);
    frame.payload = buffer_.substr(6, length - 6);
    buffer_.erase(0, length);
    transcript_.push_back(describe(frame));
    return frame;
}

std::optional<GuiFrame> GuiClient::expectFrame(int number, int timeoutMs) {
    const long long end = nowMs() + timeoutMs;
    for (;;) {
        const long long left = end - nowMs();
        if (left <= 0) return std::nullopt;
        auto frame = nextFrame(int(left));
        if (!frame) return std::nullopt;
        if (frame->number == number) return frame;
    }
}

std::vector<GuiFrame> GuiClient::framesUntilClosed(int timeoutMs) {
    std::vector<GuiFrame> out;
    const long long end = nowMs() + timeoutMs;
    for (;;) {
        const long long left = end - nowMs();
        if (left <= 0) break;
        auto frame = nextFrame(int(left));
        if (!frame) break;
        out.push_back(*frame);
    }
    return out;
}

std::string GuiClient::taskInfo(const TaskInfo& info) {
    std::string fields = dec(info.instance, 10) + dec(info.window, 10) + dec(info.revision, 2) +
                         dec(info.flags, 3);
    if (info.revision >= 31 || info.revision == 0) {
        if (info.revision != 0) fields += dec(info.type, 2);
    }
    return hint('A', fields);
}

std::string GuiClient::settings(const std::vector<std::pair<std::string, std::string>>& entries, char icon,
                                int revision) {
    std::string fields(1, icon);
    if (revision < 30) return hint('I', fields);
    fields += dec(int64_t(entries.size()), 3);
    for (const auto& [key, value] : entries) fields += key.substr(0, 2) + dec(int64_t(value.size()), 3) + value;
    return hint('I', fields);
}

std::string GuiClient::model(const std::string& text) { return hint('Y', dec(int64_t(text.size()), 5) + text); }

std::string GuiClient::generic(const std::vector<int>& levels) {
    std::string fields = dec(int64_t(levels.size()), 2);
    for (int level : levels) fields += dec(level, 2);
    return hint('i', fields);
}

std::string GuiClient::loginReply(const std::string& request, const LoginTexts& texts) {
    const std::optional<uint32_t> token = loginRequestToken(request);
    const std::string block = encodeLoginReply(texts, token ? *token : 0, 256);
    return kPrefix + "L" + dec(int64_t(block.size()), 5) + block;
}

std::string GuiClient::variant(const std::string& text, bool wide) {
    return wide ? "066" + dec(int64_t(text.size()), 5) + text : "065" + dec(int64_t(text.size()), 3) + text;
}

std::string GuiClient::variantKind(int kind) { return dec(kind, 3); }

std::string GuiClient::methodReply(int sequence, const std::string& value,
                                   const std::vector<std::string>& values) {
    std::string fields = dec(sequence, 5) + value + dec(int64_t(values.size()), 3);
    for (const std::string& v : values) fields += v;
    return hint('O', fields);
}

std::string GuiClient::propertyReply(int sequence, const std::string& value) {
    return hint('P', dec(sequence, 5) + value);
}

std::string GuiClient::click(int field, int row, char clickByte, bool longRow) {
    return hint('G', dec(field, 3) + dec(row, longRow ? 10 : 3) + clickByte);
}

std::string GuiClient::shutdown() { return hint('S', ""); }

std::string GuiClient::raw(char code, const std::string& fields) { return hint(code, fields); }

std::string GuiClient::encodeStream(int encoding, const std::string& bytes) {
    if (encoding == 0) return bytes;
    if (encoding != 2) throw std::invalid_argument("only encodings 0 and 2 are written");
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const int b0 = uint8_t(bytes[i]);
        const int b1 = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
        const int b2 = i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0;
        out += alphabet[b0 & 63];
        out += alphabet[(b0 >> 6) | ((b1 & 15) << 2)];
        out += i + 1 < bytes.size() ? alphabet[(b1 >> 4) | ((b2 & 3) << 4)] : '.';
        out += i + 2 < bytes.size() ? alphabet[b2 >> 2] : '.';
    }
    for (unsigned char c : out)
        if (c < 0x20) throw std::logic_error("a stream encoder wrote a control byte");
    return out;
}

std::string GuiClient::streamData(int encoding, const std::string& bytes) {
    const std::string data = encodeStream(encoding, bytes);
    return hint('K', std::to_string(encoding) + dec(int64_t(data.size()), 5) + data);
}

std::string GuiClient::describe(const GuiFrame& f) {
    const std::string& p = f.payload;
    auto byteAt = [&](size_t i) { return i < p.size() ? int(uint8_t(p[i])) : -1; };
    char line[256];
    switch (f.number) {
    case 1:
        snprintf(line, sizeof line, "01 STARTUP: rows %d, columns %d, revision %d", byteAt(0), byteAt(1), byteAt(2));
        return line;
    case 2:
        return "02 CLOSEDOWN";
    case 3:
        snprintf(line, sizeof line, "03 UMSG: display %d, text '%s'%s", int(int8_t(byteAt(0))),
                 p.size() >= 3 ? p.substr(3, size_t(f.u16(1))).c_str() : "",
                 p.size() > size_t(3 + f.u16(1)) ? (", trailing " + std::to_string(byteAt(3 + size_t(f.u16(1))))).c_str() : "");
        return line;
    case 4: case 5: case 6:
        snprintf(line, sizeof line, "%02d %s: '%s'", f.number, f.number == 4 ? "MSG" : f.number == 5 ? "HMSG" : "EMSG",
                 p.size() >= 2 ? p.substr(2, size_t(f.u16(0))).c_str() : "");
        return line;
    case 20:
        snprintf(line, sizeof line, "20 FLUSH: %d", byteAt(0));
        return line;
    case 48:
        return "48 ABOUT_INFO: <about>";
    case 69:
        return "69 REQUEST_LOGIN_INFO: <token>";
    case 72:
        snprintf(line, sizeof line, "72 RESIZE_WIN: rows %d, columns %d", byteAt(0), byteAt(1));
        return line;
    case 90:
        snprintf(line, sizeof line, "90 GENERIC_PROTOCOL: %d levels %d %d %d", byteAt(0), byteAt(1), byteAt(2), byteAt(3));
        return line;
    default:
        snprintf(line, sizeof line, "%02d: ", f.number);
        return line + hex(p);
    }
}

}  // namespace kalvo::test
